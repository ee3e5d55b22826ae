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

namespace {

QString hashOf(const QByteArray& bytes) {
    return DigestToHex(MD5Buffer(bytes.constData(), static_cast<std::size_t>(bytes.size())))
        .toUpper();
}

qint64 rows(const QString& cacheFile) {
    SqliteDatabase database(cacheFile, SqliteDatabase::OpenMode::ExistingOnly);
    SqliteStatement count(database.handle(), QStringLiteral("SELECT COUNT(*) FROM digests"));
    count.step();
    return count.columnInt64(0);
}

class DigestCacheTest : public testing::Test {
  protected:
    void SetUp() override { useCache(dir.filePath("cache/digests.db")); }
    void TearDown() override { SetDigestCache(nullptr); }

    void useCache(const QString& file) {
        QDir().mkpath(QFileInfo(file).path());
        cache = std::make_shared<TDigestCache>(file);
        SetDigestCache(cache);
    }
    std::optional<QString> remembered(const QString& file) {
        const auto identity = TFileIdentity::Of(file);
        return identity ? cache->Find(file, *identity) : std::nullopt;
    }

    FreshFilesSettled settled;
    TempDir dir;
    std::shared_ptr<TDigestCache> cache;
};

TEST_F(DigestCacheTest, AHashIsRememberedAndFoundWhileTheFileStaysAsItWas) {
    const QString file = dir.write("a.jpg", "first contents");
    ASSERT_TRUE(cache->Usable());
    EXPECT_EQ(remembered(file), std::nullopt);
    EXPECT_EQ(ContentHash(file), hashOf("first contents"));
    EXPECT_EQ(remembered(file), hashOf("first contents"));
    EXPECT_EQ(ContentHash(file), hashOf("first contents"));
}

// How a file can change under the same name, and whether its old hash could still show.
struct Change {
    const char* name;
    void (*apply)(const QString& file);
};

void keepSizeAndModificationTime(const QString& file) {
    // What exiftool -P does: new bytes, and the old modification time to the nanosecond.
    const QByteArray path = QFile::encodeName(file);
    struct stat before {};
    ASSERT_EQ(::stat(path.constData(), &before), 0);
    QFile edit(file);
    ASSERT_TRUE(edit.open(QIODevice::ReadWrite));
    edit.write("FIRST");
    edit.close();
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.constData(), &after), 0);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_EQ(after.st_size, before.st_size);
}

void growTheFile(const QString& file) {
    QFile edit(file);
    ASSERT_TRUE(edit.open(QIODevice::Append));
    edit.write(" and more");
}

void replaceUnderTheSameName(const QString& file) {
    const QString other = file + ".new";
    QFile replacement(other);
    ASSERT_TRUE(replacement.open(QIODevice::WriteOnly));
    replacement.write("FIRST contents");
    replacement.close();
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(file).constData()),
              0);
}

void touchTheModificationTime(const QString& file) {
    setModificationTime(file, QDateTime::currentDateTime().addDays(-3));
}

class ChangedFileTest : public DigestCacheTest, public testing::WithParamInterface<Change> {};

TEST_P(ChangedFileTest, IsReadAgain) {
    const QString file = dir.write("a.jpg", "first contents");
    ASSERT_EQ(ContentHash(file), hashOf("first contents"));
    // Let the clock move past the file system's time resolution.
    ::usleep(20'000);
    GetParam().apply(file);
    QFile now(file);
    ASSERT_TRUE(now.open(QIODevice::ReadOnly));
    EXPECT_EQ(ContentHash(file), hashOf(now.readAll())) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedFileTest,
    testing::Values(Change{"same size, modification time kept", keepSizeAndModificationTime},
                    Change{"grown", growTheFile},
                    Change{"replaced under the same name", replaceUnderTheSameName},
                    Change{"modification time changed", touchTheModificationTime}),
    [](const testing::TestParamInfo<Change>& info) { return std::to_string(info.index); });

TEST_F(DigestCacheTest, AFileChangedJustNowIsNotRemembered) {
    TFileIdentity::SettleNs = 60'000'000'000;
    const QString file = dir.write("a.jpg", "fresh");
    EXPECT_EQ(ContentHash(file), hashOf("fresh"));
    EXPECT_EQ(remembered(file), std::nullopt);
    EXPECT_EQ(IdentifiedContentHash(file).Identity, std::nullopt)
        << "an unsettled identity vouches for nothing";
}

TEST_F(DigestCacheTest, AFileThatCannotBeReadIsNeverRemembered) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    const QString file = dir.write("locked.jpg", "contents");
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0), 0);
    // What reading gives is the digest of nothing; it must not stand for the contents later.
    EXPECT_EQ(ContentHash(file), hashOf(""));
    EXPECT_EQ(remembered(file), std::nullopt);
    EXPECT_EQ(IdentifiedContentHash(file).Identity, std::nullopt);
}

TEST_F(DigestCacheTest, EntriesOfFilesGoneOrChangedArePrunedAtOpening) {
    const QString kept = dir.write("kept.jpg", "kept");
    const QString gone = dir.write("gone.jpg", "gone");
    const QString changed = dir.write("changed.jpg", "changed");
    for (const QString& file : {kept, gone, changed}) {
        ContentHash(file);
    }
    const QString cacheFile = dir.filePath("cache/digests.db");
    cache.reset();
    SetDigestCache(nullptr);
    ASSERT_EQ(rows(cacheFile), 3);
    ASSERT_TRUE(QFile::remove(gone));
    ::usleep(20'000);
    growTheFile(changed);
    useCache(cacheFile);
    EXPECT_EQ(rows(cacheFile), 1);
    EXPECT_EQ(remembered(kept), hashOf("kept"));
}

TEST_F(DigestCacheTest, ACorruptCacheIsReplaced) {
    const QString cacheFile = dir.write("cache/corrupt.db", QByteArray(8192, 'x'));
    useCache(cacheFile);
    EXPECT_TRUE(cache->Usable());
    const QString file = dir.write("a.jpg", "contents");
    EXPECT_EQ(ContentHash(file), hashOf("contents"));
    EXPECT_EQ(remembered(file), hashOf("contents"));
}

TEST_F(DigestCacheTest, ACacheThatCannotBeMadeMeansHashingAsBefore) {
    // Its folder is a file: nothing can be created there.
    dir.write("blocked", "a file");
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
    useCache(cacheFile);
    cache.reset();
    SetDigestCache(nullptr);
    ASSERT_EQ(::chmod(QFile::encodeName(cacheFile).constData(), 0444), 0);
    useCache(cacheFile);
    const QString file = dir.write("a.jpg", "contents");
    EXPECT_EQ(ContentHash(file), hashOf("contents"));
    EXPECT_EQ(ContentHash(file), hashOf("contents"));
}

TEST(DigestCacheAbsent, EveryFileIsRead) {
    SetDigestCache(nullptr);
    TempDir dir;
    const QString file = dir.write("a.jpg", "abc");
    EXPECT_EQ(ContentHash(file), "900150983CD24FB0D6963F7D28E17F72");
}

}  // namespace
