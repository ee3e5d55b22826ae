// Content hashes computed ahead by worker threads and handed to ContentHash.

#include "digest_pool.h"
#include "md5.h"

#include "settled_files.h"
#include "temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

QString hashOf(const QByteArray& bytes) {
    return DigestToHex(MD5Buffer(bytes.constData(), static_cast<std::size_t>(bytes.size())))
        .toUpper();
}

QByteArray patterned(qsizetype size, char seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(seed + i * 7 + (i >> 9));
    }
    return bytes;
}

// The hash the pool hands out for the file, if any.
std::optional<QString> taken(TDigestPool& pool, const QString& file) {
    const std::optional<TIdentifiedHash> found = pool.Take(file);
    return found ? std::optional<QString>(found->Hash) : std::nullopt;
}

// A file of this many bytes that takes no room on disk but seconds to hash.
QString sparseFile(const TempDir& dir, const QString& name, qint64 size) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
    return path;
}

class DigestPoolTest : public testing::Test {
  protected:
    void SetUp() override { SetDigestCache(nullptr); }
    void TearDown() override { EXPECT_EQ(TDigestPool::RunningWorkers(), 0); }

    FreshFilesSettled settled;
    TempDir dir;
};

TEST_F(DigestPoolTest, HandsOutWhatHashingOneByOneGives) {
    // Several sizes around the reading pieces, an empty file, a missing one, a folder, a FIFO
    // and a file that cannot be read: whatever ContentHash makes of each, the pool gives too.
    struct Entry {
        const char* name;
        QByteArray bytes;
    };
    const Entry entries[] = {
        {"empty.jpg", QByteArray()},
        {"small.jpg", "JPEG"},
        {"block.jpg", patterned(64, 'b')},
        {"one-piece.jpg", patterned(1024 * 1024, 'o')},
        {"pieces.jpg", patterned(3 * 1024 * 1024 + 17, 'p')},
    };
    QStringList files;
    for (const Entry& entry : entries) {
        files.append(dir.write(entry.name, entry.bytes));
    }
    const QString fifo = dir.filePath("pipe.jpg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString locked = dir.write("locked.jpg", "secret");
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    files << dir.filePath("missing.jpg") << dir.path() << fifo << locked;

    QStringList oneByOne;
    for (const QString& file : files) {
        oneByOne.append(ContentHash(file));
    }
    EXPECT_EQ(oneByOne[1], hashOf("JPEG"));

    TDigestPool pool(2);
    pool.Submit(files);
    pool.WaitForAll();
    QStringList pooled;
    for (const QString& file : files) {
        pooled.append(ContentHash(file));
    }
    EXPECT_EQ(pooled, oneByOne);
    // The regular files readable here came from the workers.
    for (int i = 0; i < static_cast<int>(std::size(entries)); ++i) {
        EXPECT_EQ(taken(pool, files[i]), oneByOne[i]) << files[i].toStdString();
    }
}

TEST_F(DigestPoolTest, AFileChangedAfterItsHashIsReadAgain) {
    const QString file = dir.write("a.jpg", "first contents");
    TDigestPool pool(1);
    pool.Submit(file);
    pool.WaitForAll();
    ASSERT_EQ(taken(pool, file), hashOf("first contents"));
    // New bytes of the same size, the modification time put back: the change time moved.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);
    ::usleep(20'000);
    dir.write("a.jpg", "FIRST contents");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);

    EXPECT_EQ(taken(pool, file), std::nullopt);
    EXPECT_EQ(ContentHash(file), hashOf("FIRST contents"));
}

TEST_F(DigestPoolTest, AFileNoWorkerReachedIsLeftToTheCaller) {
    const QString big = sparseFile(dir, "big.jpg", 1024LL * 1024 * 1024);
    const QString next = dir.write("next.jpg", "next");
    TDigestPool pool(1);
    pool.Submit({big, next});
    // The only worker is busy with the big file for a second or more.
    EXPECT_EQ(taken(pool, next), std::nullopt);
    EXPECT_EQ(ContentHash(next), hashOf("next"));
    EXPECT_EQ(taken(pool, dir.filePath("never submitted.jpg")), std::nullopt);
}

TEST_F(DigestPoolTest, StopAbandonsTheFileInHandAndEveryOneQueued) {
    const QString big = sparseFile(dir, "big.jpg", 2048LL * 1024 * 1024);
    const QString next = dir.write("next.jpg", "next");
    const std::uint64_t readsBefore = FilesDigested();
    TDigestPool pool(1);
    pool.Submit({big, next});
    // Once the worker has started on the big file, which takes seconds to read whole.
    for (int waited = 0; FilesDigested() == readsBefore && waited < 10'000; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(FilesDigested(), readsBefore);
    pool.Stop();
    EXPECT_EQ(TDigestPool::RunningWorkers(), 0);
    EXPECT_EQ(taken(pool, big), std::nullopt) << "the big file was hashed to its end";
    EXPECT_EQ(taken(pool, next), std::nullopt);
    pool.Submit(next);
    EXPECT_EQ(taken(pool, next), std::nullopt) << "nothing is hashed after a stop";
    EXPECT_EQ(ContentHash(next), hashOf("next"));
}

TEST_F(DigestPoolTest, AFileChangedTooRecentlyIsNotVouchedFor) {
    // A second write within the file system's time resolution could keep the identity.
    TFileIdentity::SettleNs = 60'000'000'000;
    const QString file = dir.write("fresh.jpg", "fresh");
    TDigestPool pool(1);
    pool.Submit(file);
    pool.WaitForAll();
    EXPECT_EQ(taken(pool, file), std::nullopt);
    EXPECT_EQ(ContentHash(file), hashOf("fresh"));
}

TEST_F(DigestPoolTest, DestroyingAPoolEndsItsWorkers) {
    const QString big = sparseFile(dir, "big.jpg", 2048LL * 1024 * 1024);
    {
        TDigestPool pool(2);
        pool.Submit({big, dir.write("a.jpg", "a")});
        EXPECT_EQ(TDigestPool::RunningWorkers(), 2);
    }
    EXPECT_EQ(TDigestPool::RunningWorkers(), 0);
}

TEST_F(DigestPoolTest, WithoutWorkersNothingIsHandedOut) {
    const QString file = dir.write("a.jpg", "a");
    TDigestPool pool(0);
    pool.Submit(file);
    EXPECT_EQ(TDigestPool::RunningWorkers(), 0);
    EXPECT_EQ(taken(pool, file), std::nullopt);
    EXPECT_EQ(ContentHash(file), hashOf("a"));
}

TEST_F(DigestPoolTest, ContentHashAsksThePoolOfItsOwnThreadOnly) {
    EXPECT_EQ(TDigestPool::Current(), nullptr);
    {
        TDigestPool outer(1);
        EXPECT_EQ(TDigestPool::Current(), &outer);
        {
            TDigestPool inner(1);
            EXPECT_EQ(TDigestPool::Current(), &inner);
            TDigestPool* seenElsewhere = &inner;
            std::thread([&seenElsewhere] { seenElsewhere = TDigestPool::Current(); }).join();
            EXPECT_EQ(seenElsewhere, nullptr);
        }
        EXPECT_EQ(TDigestPool::Current(), &outer);
    }
    EXPECT_EQ(TDigestPool::Current(), nullptr);
}

TEST_F(DigestPoolTest, WorkersRememberTheirHashesInTheDigestCache) {
    auto cache = std::make_shared<TDigestCache>(dir.filePath("digests.db"));
    SetDigestCache(cache);
    const QString file = dir.write("a.jpg", "contents");
    {
        TDigestPool pool(1);
        pool.Submit(file);
        pool.WaitForAll();
        EXPECT_EQ(taken(pool, file), hashOf("contents"));
    }
    EXPECT_EQ(cache->Find(file, *TFileIdentity::Of(file)), hashOf("contents"));
    SetDigestCache(nullptr);
}

TEST(FileDigestUnlessStopped, GivesNothingOnceStoppedAndTheDigestOtherwise) {
    TempDir dir;
    const QString file = dir.write("a.jpg", "abc");
    std::atomic<bool> stop{false};
    EXPECT_EQ(FileDigestUnlessStopped(file, stop), FileDigest(file));
    stop = true;
    EXPECT_EQ(FileDigestUnlessStopped(file, stop), std::nullopt);
    // A file with nothing to read has nothing to stop.
    EXPECT_EQ(FileDigestUnlessStopped(dir.write("empty.jpg", ""), stop), MD5Buffer("", 0));
}

}  // namespace
