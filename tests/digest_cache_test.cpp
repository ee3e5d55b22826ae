// Content hashes remembered under their file's identity.

#include "digest_cache.h"
#include "md5.h"
#include "sqlite_db.h"

#include "settled_files.h"
#include "temp_dir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

// Gives the MD5 digest as uppercase hex, which is the form the tests compare ContentHash results
// against.
QString hashOf(const QByteArray& bytes) {
    return DigestToHex(MD5Buffer(bytes.constData(), static_cast<std::size_t>(bytes.size())))
        .toUpper();
}

// Opens its own connection to the cache file, so the count shows what the file holds, whatever the
// cache object in use still has in hand.
qint64 rows(const QString& cacheFile) {
    SqliteDatabase database(cacheFile, SqliteDatabase::OpenMode::ExistingOnly);
    SqliteStatement count(database.handle(), QStringLiteral("SELECT COUNT(*) FROM digests"));
    count.step();
    return count.columnInt64(0);
}

// The entries remembered under this name and identity.
qint64 rowsFor(const QString& cacheFile, const QString& file, const TFileIdentity& identity) {
    // All six columns must match, so the count drops to 0 once the entry for this exact identity
    // is gone, even if the same path has since been remembered under a newer identity.
    SqliteDatabase database(cacheFile, SqliteDatabase::OpenMode::ExistingOnly);
    SqliteStatement count(database.handle(),
                          QStringLiteral("SELECT COUNT(*) FROM digests WHERE path = ?1 AND"
                                         " device = ?2 AND inode = ?3 AND size = ?4 AND"
                                         " modified_ns = ?5 AND changed_ns = ?6"));
    count.bind(1, file);
    // Device and inode are unsigned in the identity but bound as signed 64-bit values, the only
    // integer type an SQLite column stores.
    count.bind(2, static_cast<std::int64_t>(identity.Device));
    count.bind(3, static_cast<std::int64_t>(identity.Inode));
    count.bind(4, identity.Size);
    count.bind(5, identity.ModifiedNs);
    count.bind(6, identity.ChangedNs);
    count.step();
    return count.columnInt64(0);
}

// Entries of pictures long gone from the folder given, as years of use leave them.
void rememberGoneFiles(const QString& cacheFile, const QString& folder, int count) {
    SqliteDatabase database(cacheFile, SqliteDatabase::OpenMode::ExistingOnly);
    // One transaction around the whole loop commits all inserted rows at once instead of once per
    // row.
    database.exec(QStringLiteral("BEGIN"));
    // Device, size, times and hash are the same in every row; only the inode and the path change
    // with the index, so each row is distinct and none names a file that exists.
    SqliteStatement insert(
        database.handle(),
        QStringLiteral("INSERT INTO digests (device, inode, size, modified_ns, changed_ns, path,"
                       " hash) VALUES (1, ?1, 100, 5, 5, ?2, 'AB')"));
    for (int index = 0; index < count; ++index) {
        insert.bind(1, static_cast<std::int64_t>(index + 1));
        insert.bind(2, QStringLiteral("%1/gone_%2.jpg").arg(folder).arg(index));
        insert.step();
        // Reset after each step so the same prepared statement can be bound and run again for the
        // next row.
        insert.reset();
    }
    database.exec(QStringLiteral("COMMIT"));
}

// Polls every 5 ms for up to 20 seconds, then asks done() once more, so a condition that became
// true just at the deadline still counts as met.
template <typename Done>
bool eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

class DigestCacheTest : public testing::Test {
  protected:
    // Each test starts with a new cache file in its own temporary folder and installs it with
    // SetDigestCache; the tests then expect ContentHash to read from and write to this cache.
    void SetUp() override { useCache(dir.filePath("cache/digests.db")); }
    // Clears the installed cache so that nothing after this test uses a cache whose folder is
    // about to be removed.
    void TearDown() override { SetDigestCache(nullptr); }

    void useCache(const QString& file) {
        // The cache folder does not exist yet in a fresh temporary folder, so it is made before
        // the cache opens its file there.
        QDir().mkpath(QFileInfo(file).path());
        cache = std::make_shared<TDigestCache>(file);
        SetDigestCache(cache);
    }
    // Looks the file up without hashing it; a file with no identity, such as one that was removed,
    // gives nullopt as an unknown file does.
    std::optional<QString> remembered(const QString& file) {
        const auto identity = TFileIdentity::Of(file);
        return identity ? cache->Find(file, *identity) : std::nullopt;
    }

    FreshFilesSettled settled;
    TempDir dir;
    // Declared last, so it is destroyed before dir removes the folder that holds the cache file.
    std::shared_ptr<TDigestCache> cache;
};

TEST_F(DigestCacheTest, AHashIsRememberedAndFoundWhileTheFileStaysAsItWas) {
    const QString file = dir.write("a.jpg", "first contents");
    // The later expectations about remembering mean nothing unless the cache opened, so the test
    // stops here if it did not.
    ASSERT_TRUE(cache->Usable());
    EXPECT_EQ(remembered(file), std::nullopt);
    EXPECT_EQ(ContentHash(file), hashOf("first contents"));
    EXPECT_EQ(remembered(file), hashOf("first contents"));
    EXPECT_EQ(ContentHash(file), hashOf("first contents"));
}

// How a file can change under the same name, and whether its old hash could still show.
struct Change {
    // Printed with failed expectations to tell the parameter cases apart.
    const char* name;
    // Changes the file in place under the same path.
    void (*apply)(const QString& file);
};

// Writes "FIRST" over the first five bytes of "first contents", keeping the 14-byte size, then
// restores the access and modification times; the asserts confirm that only the change time and
// the contents can tell the file apart.
void keepSizeAndModificationTime(const QString& file) {
    // What exiftool -P does: new bytes, and the old modification time to the nanosecond.
    const QByteArray path = QFile::encodeName(file);
    struct stat before {};
    ASSERT_EQ(::stat(path.constData(), &before), 0);
    QFile edit(file);
    ASSERT_TRUE(edit.open(QIODevice::ReadWrite));
    edit.write("FIRST");
    edit.close();
    // Per utimensat, element 0 is the access time and element 1 the modification time.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.constData(), &after), 0);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_EQ(after.st_size, before.st_size);
}

// Appends 9 bytes, so in the changed-file test the 14-byte file becomes 23 bytes long.
void growTheFile(const QString& file) {
    QFile edit(file);
    ASSERT_TRUE(edit.open(QIODevice::Append));
    edit.write(" and more");
}

// Writes a new file of the same length, 14 bytes, and renames it over the old one, so the path now
// names another file with its own inode and times.
void replaceUnderTheSameName(const QString& file) {
    const QString other = file + ".new";
    QFile replacement(other);
    ASSERT_TRUE(replacement.open(QIODevice::WriteOnly));
    replacement.write("FIRST contents");
    replacement.close();
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(file).constData()),
              0);
}

// Only the modification time moves, three days back; size and contents stay as they were.
void touchTheModificationTime(const QString& file) {
    setModificationTime(file, QDateTime::currentDateTime().addDays(-3));
}

class ChangedFileTest : public DigestCacheTest, public testing::WithParamInterface<Change> {};

TEST_P(ChangedFileTest, IsReadAgainAndItsOldEntryDropped) {
    const QString file = dir.write("a.jpg", "first contents");
    ASSERT_EQ(ContentHash(file), hashOf("first contents"));
    // Taken after the hash was computed, so rowsFor can check for the entry that hash was stored
    // under.
    const TFileIdentity before = *TFileIdentity::Of(file);
    const QString cacheFile = dir.filePath("cache/digests.db");
    ASSERT_EQ(rowsFor(cacheFile, file, before), 1);
    // Let the clock move past the file system's time resolution.
    ::usleep(20'000);
    GetParam().apply(file);
    QFile now(file);
    ASSERT_TRUE(now.open(QIODevice::ReadOnly));
    // The expected hash comes from the bytes the file holds now, so each kind of change is judged
    // by its own new contents.
    EXPECT_EQ(ContentHash(file), hashOf(now.readAll())) << GetParam().name;
    // The entry under the old identity must be gone, not just left beside a new one.
    EXPECT_EQ(rowsFor(cacheFile, file, before), 0) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedFileTest,
    testing::Values(Change{"same size, modification time kept", keepSizeAndModificationTime},
                    Change{"grown", growTheFile},
                    Change{"replaced under the same name", replaceUnderTheSameName},
                    Change{"modification time changed", touchTheModificationTime}),
    [](const testing::TestParamInfo<Change>& info) { return std::to_string(info.index); });

TEST_F(DigestCacheTest, AFileChangedJustNowIsNotRemembered) {
    // With a 60-second settle time, a file written a moment ago is unsettled: its hash is still
    // returned but is expected not to be stored.
    TFileIdentity::SettleNs = 60'000'000'000;
    const QString file = dir.write("a.jpg", "fresh");
    EXPECT_EQ(ContentHash(file), hashOf("fresh"));
    EXPECT_EQ(remembered(file), std::nullopt);
    EXPECT_EQ(IdentifiedContentHash(file).Identity, std::nullopt)
        << "an unsettled identity vouches for nothing";
}

// A write within the file system's time resolution after the identity was taken could keep
// it: whether the identity vouches is judged at that moment, however much later it is asked.
TEST_F(DigestCacheTest, AnIdentityIsSettledOnlyIfItWasWhenTaken) {
    // Two seconds, so the cases below fall on both sides of the boundary.
    TFileIdentity::SettleNs = 2 * kSecond;
    const QString file = dir.write("a.jpg", "contents");
    const TFileIdentity taken = *TFileIdentity::Of(file);
    struct Case {
        const char* what;
        std::int64_t changedBefore;  // how long before the identity was taken
        std::int64_t modifiedBefore;
        bool settled;
    };
    // A recent change time makes the identity unsettled even when the modification time is an hour
    // old; at 2 s minus 1 ns it is unsettled and at exactly 2 s it is settled, so the bound is
    // inclusive.
    const Case cases[] = {
        {"changed just before", kSecond / 1000, kSecond / 1000, false},
        {"changed just before, modification time kept", kSecond / 1000, 3600 * kSecond, false},
        {"changed a little less than the settle time before", 2 * kSecond - 1, 2 * kSecond - 1,
         false},
        {"changed the settle time before", 2 * kSecond, 2 * kSecond, true},
        {"changed long before", 3600 * kSecond, 3600 * kSecond, true},
    };
    for (const Case& c : cases) {
        // Taken an hour ago: by now every one of these changes is old.
        TFileIdentity identity = taken;
        // Pushing ExaminedNs an hour back puts the present far past every time in the cases, so a
        // result that follows c.settled shows that Settled judges against ExaminedNs and not
        // against the clock now.
        identity.ExaminedNs = taken.ExaminedNs - 3600 * kSecond;
        identity.ChangedNs = identity.ExaminedNs - c.changedBefore;
        identity.ModifiedNs = identity.ExaminedNs - c.modifiedBefore;
        EXPECT_EQ(identity.Settled(), c.settled) << c.what;
        // Each case stores under the same path but with its own times; Find must then give a hash
        // only for the settled ones.
        cache->Remember(file, identity, QStringLiteral("REMEMBERED"));
        EXPECT_EQ(cache->Find(file, identity).has_value(), c.settled) << c.what;
    }
}

TEST_F(DigestCacheTest, WhenAnIdentityWasTakenIsNoPartOfIt) {
    const QString file = dir.write("a.jpg", "contents");
    const TFileIdentity first = *TFileIdentity::Of(file);
    ::usleep(1000);
    const TFileIdentity second = *TFileIdentity::Of(file);
    EXPECT_LT(first.ExaminedNs, second.ExaminedNs);
    // The two identities differ only in ExaminedNs and still compare equal, so equality leaves
    // that field out.
    EXPECT_EQ(first, second);
}

TEST_F(DigestCacheTest, AFileThatSettlesWhileItIsReadIsNotVouchedFor) {
    // Unsettled when its identity is taken; the settle time then shrinks to nothing while the
    // file is read, as though the read had outlasted it.
    TFileIdentity::SettleNs = 60 * kSecond;
    // Resized to 64 MiB without writing, so it reads as zeros and takes long enough to hash for
    // the main thread to act while the read goes on.
    const QString file = dir.filePath("big.jpg");
    {
        QFile big(file);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(64LL * 1024 * 1024));
    }
    // The reader is taken to have started once FilesDigested moves past this count.
    const std::uint64_t readsBefore = FilesDigested();
    // Never set, so nothing asks the read to stop.
    const std::atomic<bool> never{false};
    std::atomic<bool> finished{false};
    std::optional<TIdentifiedHash> result;
    std::thread reader([&] {
        result = CachedOrReadContentHash(file, never);
        finished = true;
    });
    // Also leaves the loop if the read has finished, so a read that ends before the counter is
    // seen cannot keep the test waiting forever.
    while (FilesDigested() == readsBefore && !finished) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Shrinks the settle time during the read; if settledness were judged after the read, the
    // identity would now pass.
    TFileIdentity::SettleNs = 0;
    const bool stillReading = !finished;
    reader.join();
    // Checked only after join, so the thread is joined even when this assertion ends the test.
    ASSERT_TRUE(stillReading) << "the read ended before the settle time changed";
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->Identity, std::nullopt);
    EXPECT_EQ(remembered(file), std::nullopt);
}

// Some file systems (vfat, network shares) give a gone file's inode number to a new one, which
// can have the same size and times.
TEST_F(DigestCacheTest, AHashIsFoundOnlyUnderTheNameItWasRememberedFor) {
    const QString file = dir.write("a.jpg", "first");
    ASSERT_EQ(ContentHash(file), hashOf("first"));
    const TFileIdentity identity = *TFileIdentity::Of(file);
    // Same identity, other path: the lookup must miss, since a reused inode can carry a matching
    // size and times.
    EXPECT_EQ(cache->Find(dir.filePath("b.jpg"), identity), std::nullopt);
    EXPECT_EQ(cache->Find(file, identity), hashOf("first"));
}

TEST_F(DigestCacheTest, AFileThatCannotBeReadIsNeverRemembered) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    const QString file = dir.write("locked.jpg", "contents");
    // Mode 0 removes every permission, so the owner cannot open the file either.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0), 0);
    // What reading gives is the digest of nothing; it must not stand for the contents later.
    EXPECT_EQ(ContentHash(file), hashOf(""));
    EXPECT_EQ(remembered(file), std::nullopt);
    // A failed read also yields no identity, so nothing upstream can store the empty digest for
    // this file.
    EXPECT_EQ(IdentifiedContentHash(file).Identity, std::nullopt);
}

TEST_F(DigestCacheTest, OpeningLooksAtNoFileItRemembers) {
    const QString cacheFile = dir.filePath("cache/digests.db");
    // Writes 1000 entries whose files do not exist, directly into the file the fixture's cache
    // already made.
    rememberGoneFiles(cacheFile, dir.filePath("gone"), 1000);
    // Releases both owners of the old cache before a new one opens the same file.
    cache.reset();
    SetDigestCache(nullptr);
    useCache(cacheFile);
    EXPECT_TRUE(cache->Usable());
    // All 1000 entries remain after opening, so opening dropped none of them even though none of
    // their files exist.
    EXPECT_EQ(rows(cacheFile), 1000);
}

TEST_F(DigestCacheTest, LookingUpAGoneFileDropsItsEntry) {
    const QString kept = dir.write("kept.jpg", "kept");
    const QString gone = dir.write("gone.jpg", "gone");
    ContentHash(kept);
    ContentHash(gone);
    const QString cacheFile = dir.filePath("cache/digests.db");
    // One entry for each hashed file.
    ASSERT_EQ(rows(cacheFile), 2);
    ASSERT_TRUE(QFile::remove(gone));
    // Asking for the hash of the removed file is what drops its entry; the test expects 2 rows to
    // become 1.
    ContentHash(gone);
    EXPECT_EQ(rows(cacheFile), 1);
    EXPECT_EQ(remembered(kept), hashOf("kept"));
}

// A cache with files kept, gone and changed, and many entries of files long gone.
class BackgroundPruneTest : public DigestCacheTest {
  protected:
    // Leaves 1005 entries, of which only the two kept files still match: gone is removed, grown
    // and replaced are changed after hashing, and the 1000 made-up entries name no files.
    void SetUp() override {
        DigestCacheTest::SetUp();
        kept = {dir.write("kept1.jpg", "kept 1"), dir.write("kept2.jpg", "kept 2")};
        gone = dir.write("gone.jpg", "gone");
        grown = dir.write("grown.jpg", "grown");
        replaced = dir.write("replaced.jpg", "replaced");
        for (const QString& file : {kept[0], kept[1], gone, grown, replaced}) {
            ContentHash(file);
        }
        rememberGoneFiles(cacheFile, dir.filePath("gone"), longGone);
        ASSERT_TRUE(QFile::remove(gone));
        ::usleep(20'000);
        growTheFile(grown);
        replaceUnderTheSameName(replaced);
        ASSERT_EQ(rows(cacheFile), 5 + longGone);
    }

    const QString cacheFile = dir.filePath("cache/digests.db");
    const int longGone = 1000;
    QStringList kept;
    QString gone;
    QString grown;
    QString replaced;
};

TEST_F(BackgroundPruneTest, DropsEveryEntryNoLongerMatchingAndKeepsTheOthers) {
    TDigestCache::TPruning pruning;
    pruning.SliceSize = 7;
    // Runs on another thread; the test waits on Pruning() before counting.
    cache->PruneInBackground(pruning);
    ASSERT_TRUE(eventually([this] { return !cache->Pruning(); }));
    // 1005 rows become 2: the entries of the removed, grown and replaced files and all 1000
    // made-up ones are dropped.
    EXPECT_EQ(rows(cacheFile), 2);
    EXPECT_EQ(remembered(kept[0]), hashOf("kept 1"));
    EXPECT_EQ(remembered(kept[1]), hashOf("kept 2"));
}

TEST_F(BackgroundPruneTest, AnEntryRememberedAgainWhileItsFileIsExaminedStays) {
    const TFileIdentity now = *TFileIdentity::Of(grown);
    TDigestCache::TPruning pruning;
    pruning.SliceSize = 500;
    // Shared, so every copy of the hook refers to one flag and Remember happens only on the first
    // call for the grown file.
    auto hashed = std::make_shared<bool>(false);
    // Stands in for how the prune looks at each file; it returns the real identity, after a
    // Remember for the grown file on its first visit.
    pruning.Examine = [this, now, hashed](const QString& file) {
        // A worker hashes the grown file between the prune's reading and its dropping.
        if (file == grown && !*hashed) {
            *hashed = true;
            cache->Remember(grown, now, hashOf("grown and more"));
        }
        return TFileIdentity::Of(file);
    };
    cache->PruneInBackground(pruning);
    ASSERT_TRUE(eventually([this] { return !cache->Pruning(); }));
    // Three rows: the two kept files plus the grown file's new entry; the grown file's old entry
    // is still dropped.
    EXPECT_EQ(rows(cacheFile), 3);
    EXPECT_EQ(cache->Find(grown, now), hashOf("grown and more"));
}

// How a prune can be ended while a file's examination hangs (a network share that is gone).
enum class Ending { Stopped, CacheDestroyed };

class EndedPruneTest : public BackgroundPruneTest, public testing::WithParamInterface<Ending> {};

TEST_P(EndedPruneTest, WaitsForNoHangingFileAndDropsNothingMore) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int calls = 0;
    };
    // Shared between the test and the hook, so it outlives whichever of them ends last.
    auto gate = std::make_shared<Gate>();
    // Lives as long as the pruning thread holds its way of examining files.
    auto token = std::make_shared<int>(0);
    // Expires once every copy of the hook, and so of the token, is gone.
    const std::weak_ptr<int> threadHoldsOn = token;
    TDigestCache::TPruning pruning;
    pruning.SliceSize = 100;
    // Counts each call, wakes the test, then blocks until the gate opens, and reports the file as
    // having no identity.
    pruning.Examine = [gate, token](const QString&) -> std::optional<TFileIdentity> {
        std::unique_lock lock(gate->mutex);
        ++gate->calls;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&gate] { return gate->open; });
        return std::nullopt;
    };
    // Drops the test's own reference, so only the hook's copies keep the token alive.
    token.reset();
    cache->PruneInBackground(std::move(pruning));
    {
        std::unique_lock lock(gate->mutex);
        // Waits up to 20 s for the first examination, so the prune is surely stuck inside the hook
        // before it is ended.
        ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(20),
                                           [&gate] { return gate->calls == 1; }));
    }
    // Returns while the examination still hangs.
    if (GetParam() == Ending::Stopped) {
        cache->StopPruning();
        // Pruning() still reports true, since the thread is still blocked in the hook.
        EXPECT_TRUE(cache->Pruning());
    } else {
        // Releasing both owners destroys the cache while the thread is still blocked in the hook.
        cache.reset();
        SetDigestCache(nullptr);
    }
    {
        const std::lock_guard lock(gate->mutex);
        // Set under the lock so the hook's wait predicate cannot miss it.
        gate->open = true;
    }
    gate->changed.notify_all();
    // When the cache was destroyed it is null, so only the token's expiry can end the wait; when
    // the prune was stopped, either signal will do.
    ASSERT_TRUE(eventually([&threadHoldsOn, this] {
        return threadHoldsOn.expired() || (cache && !cache->Pruning());
    }));
    // One call only: after the ending, no other file was examined.
    EXPECT_EQ(gate->calls, 1);
    // Still 1005 rows: the nullopt the hook returned after the ending dropped nothing.
    EXPECT_EQ(rows(cacheFile), 5 + longGone);
}

INSTANTIATE_TEST_SUITE_P(Endings, EndedPruneTest,
                         testing::Values(Ending::Stopped, Ending::CacheDestroyed),
                         [](const testing::TestParamInfo<Ending>& info) {
                             return info.param == Ending::Stopped ? "Stopped" : "CacheDestroyed";
                         });

// Ways a cache file can be of no use as it is; each is made afresh and then works.
struct Unfit {
    const char* what;
    // Spoils the cache file, which holds the hash of the file given.
    void (*spoil)(const QString& cacheFile, const QString& hashedFile);
};

// Writes the bytes at the given offset; the asserts make a short or failed write end the test.
void overwrite(const QString& cacheFile, qint64 at, const QByteArray& bytes) {
    QFile file(cacheFile);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(at));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

class UnfitCacheTest : public DigestCacheTest, public testing::WithParamInterface<Unfit> {};

TEST_P(UnfitCacheTest, IsMadeAfresh) {
    const QString cacheFile = dir.filePath("cache/digests.db");
    const QString before = dir.write("before.jpg", "hashed before");
    ASSERT_EQ(ContentHash(before), hashOf("hashed before"));
    // Both owners are released first so that no open connection is holding the file while it is
    // spoiled.
    cache.reset();
    SetDigestCache(nullptr);
    GetParam().spoil(cacheFile, before);

    useCache(cacheFile);
    EXPECT_TRUE(cache->Usable()) << GetParam().what;
    // The entry from before the spoiling is not found, even though its file is unchanged.
    EXPECT_EQ(remembered(before), std::nullopt) << GetParam().what;
    const QString file = dir.write("a.jpg", "contents");
    EXPECT_EQ(ContentHash(file), hashOf("contents"));
    EXPECT_EQ(remembered(file), hashOf("contents")) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnfitCacheTest,
    testing::Values(
        Unfit{"not a database at all",
              [](const QString& cacheFile, const QString&) {
                  // The file is removed and 8192 'x' bytes are written in its place.
                  ASSERT_TRUE(QFile::remove(cacheFile));
                  QFile file(cacheFile);
                  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                  file.write(QByteArray(8192, 'x'));
              }},
        // The header stays whole; the pages after it are garbage.
        Unfit{"damaged pages",
              [](const QString& cacheFile, const QString&) {
                  // 512 + 3584 = 4096 and 4096 + 8192 = 12288, so bytes 512 through 12287 all
                  // become 'x' with no gap.
                  overwrite(cacheFile, 512, QByteArray(3584, 'x'));
                  overwrite(cacheFile, 4096, QByteArray(8192, 'x'));
              }},
        // Written under an earlier rule: its entries are not trusted, even of unchanged files.
        Unfit{"an earlier format",
              [](const QString& cacheFile, const QString&) {
                  // The temporary database closes at the end of the statement, before the test
                  // opens the cache again.
                  SqliteDatabase(cacheFile, SqliteDatabase::OpenMode::ExistingOnly)
                      .exec(QStringLiteral("PRAGMA user_version = 1"));
              }},
        Unfit{"a table of other columns",
              [](const QString& cacheFile, const QString&) {
                  SqliteDatabase database(cacheFile, SqliteDatabase::OpenMode::ExistingOnly);
                  // The replacement table has one column and user_version is 0, and the test
                  // expects this too to be made afresh.
                  database.exec(
                      QStringLiteral("DROP TABLE digests; CREATE TABLE digests (x);"
                                     " PRAGMA user_version = 0"));
              }}),
    [](const testing::TestParamInfo<Unfit>& info) { return std::to_string(info.index); });

// Another program (a second copy of this one) holds the cache's write lock while it opens.
struct Busy {
    const char* what;
    // When true, the version is set to 1 before opening; otherwise the busy opening is tested with
    // a removed file's entry.
    bool earlierFormat;  // else the entry of a gone file is to be dropped
};

class BusyCacheTest : public DigestCacheTest, public testing::WithParamInterface<Busy> {};

TEST_P(BusyCacheTest, IsLeftAsItIsAndNotUsed) {
    const QString cacheFile = dir.filePath("cache/digests.db");
    const QString kept = dir.write("kept.jpg", "kept");
    const QString gone = dir.write("gone.jpg", "gone");
    ContentHash(kept);
    ContentHash(gone);
    cache.reset();
    SetDigestCache(nullptr);
    ASSERT_EQ(rows(cacheFile), 2);
    if (GetParam().earlierFormat) {
        SqliteDatabase(cacheFile, SqliteDatabase::OpenMode::ExistingOnly)
            .exec(QStringLiteral("PRAGMA user_version = 1"));
    }
    ASSERT_TRUE(QFile::remove(gone));

    {
        // A separate connection holds the write lock from BEGIN EXCLUSIVE until the rollback
        // below.
        SqliteDatabase holder(cacheFile, SqliteDatabase::OpenMode::ExistingOnly);
        holder.exec(QStringLiteral("BEGIN EXCLUSIVE"));
        useCache(cacheFile);
        // While the lock is held, the cache is expected not to be usable, yet ContentHash still
        // returns the right hash.
        EXPECT_FALSE(cache->Usable()) << GetParam().what;
        EXPECT_EQ(ContentHash(kept), hashOf("kept"));
        ContentHash(gone);
        // The cache is released while the lock is still held, so it cannot write anything after
        // the lock is lifted.
        cache.reset();
        SetDigestCache(nullptr);
        holder.exec(QStringLiteral("ROLLBACK"));
    }
    // The same file, with what it held.
    EXPECT_EQ(rows(cacheFile), 2) << GetParam().what;
    // In the earlier-format case the test ends here; the other case goes on to check the cache
    // still works once the lock is gone.
    if (!GetParam().earlierFormat) {
        useCache(cacheFile);
        EXPECT_EQ(remembered(kept), hashOf("kept"));
        ContentHash(gone);
        // With the lock gone, the removed file's entry is dropped as usual, leaving the one for
        // the kept file.
        EXPECT_EQ(rows(cacheFile), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Openings, BusyCacheTest,
                         testing::Values(Busy{"dropping a gone file's entry", false},
                                         Busy{"emptying an earlier format", true}),
                         [](const testing::TestParamInfo<Busy>& info) {
                             return std::to_string(info.index);
                         });

TEST_F(DigestCacheTest, ACacheThatCannotBeMadeMeansHashingAsBefore) {
    // Its folder is a file: nothing can be created there.
    dir.write("blocked", "a file");
    // The folder path names a regular file, so neither the folder nor the database can be made.
    useCache(dir.filePath("blocked/digests.db"));
    EXPECT_FALSE(cache->Usable());
    const QString file = dir.write("a.jpg", "contents");
    EXPECT_EQ(ContentHash(file), hashOf("contents"));
}

TEST_F(DigestCacheTest, AReadOnlyCacheMeansHashingAsBefore) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes to read-only files";
    }
    const QString cacheFile = dir.filePath("cache/readonly.db");
    // Opened once to create the file, then released so its mode can be changed and it can be
    // opened again.
    useCache(cacheFile);
    cache.reset();
    SetDigestCache(nullptr);
    ASSERT_EQ(::chmod(QFile::encodeName(cacheFile).constData(), 0444), 0);
    useCache(cacheFile);
    const QString file = dir.write("a.jpg", "contents");
    // Both calls must give the right hash even though the cache cannot write to its file.
    EXPECT_EQ(ContentHash(file), hashOf("contents"));
    EXPECT_EQ(ContentHash(file), hashOf("contents"));
}

TEST(DigestCacheAbsent, EveryFileIsRead) {
    SetDigestCache(nullptr);
    TempDir dir;
    const QString file = dir.write("a.jpg", "abc");
    // Compared with a fixed hex string rather than hashOf, so this check of the no-cache path does
    // not depend on the helper.
    EXPECT_EQ(ContentHash(file), "900150983CD24FB0D6963F7D28E17F72");
}

}  // namespace
