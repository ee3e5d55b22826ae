// Starting the window with a digest cache of 100,000 entries of pictures gone since, against
// starting it with an empty cache. Opening the cache looks at none of the files it remembers:
// their entries are dropped by a prune that starts once the window is up.

#include "bench_report.h"
#include "digest_cache.h"
#include "main_un.h"
#include "sqlite_db.h"
#include "window_harness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int GoneEntries = 100'000;
// An odd number of rounds makes the median one measured value: with 7 sorted times, median takes
// index 3.
constexpr int Rounds = 7;
constexpr double Limit = 1.5;

// A fresh cache file holding entries of files that are not there, as years of pictures
// imported from cards and disks since deleted or unplugged leave it.
void makeCache(const QString& cacheFile, const QString& goneFolder, int entries) {
    // The shared cache is released first, so no cache object from the previous round still refers
    // to the files that are deleted next.
    SetDigestCache(nullptr);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile::remove(cacheFile + QLatin1String(suffix));
    }
    {
        // Building a TDigestCache and letting it go out of scope lays out the file, including the
        // digests table the inserts below need; ExistingOnly then requires that file to be there.
        const TDigestCache made(cacheFile);
        if (!made.Usable()) {
            throw std::runtime_error("digest_cache_start: cannot make " + cacheFile.toStdString());
        }
    }
    SqliteDatabase database(cacheFile, SqliteDatabase::OpenMode::ExistingOnly);
    // All the inserts go into one transaction, so the 100,000 rows are committed once instead of
    // once each.
    database.exec(QStringLiteral("BEGIN"));
    SqliteStatement insert(
        database.handle(),
        QStringLiteral("INSERT INTO digests (device, inode, size, modified_ns, changed_ns, path,"
                       " hash) VALUES (2049, ?1, 5000000, ?2, ?2, ?3, ?4)"));
    for (int index = 0; index < entries; ++index) {
        // Every row gets device 2049 and size 5,000,000 from the SQL; the inode and both times (?2
        // is used twice) count up from fixed bases, so index 7 gets inode 1,000,007 and both times
        // 1,600,000,000,000,000,007.
        insert.bind(1, static_cast<std::int64_t>(1'000'000 + index));
        insert.bind(2, static_cast<std::int64_t>(1'600'000'000'000'000'000 + index));
        // Paths go 1000 to a subfolder and are padded with zeros to five digits: index 12345 gives
        // goneFolder/12/IMG_12345.JPG, and index 42 gives goneFolder/0/IMG_00042.JPG.
        insert.bind(3, QStringLiteral("%1/%2/IMG_%3.JPG")
                           .arg(goneFolder)
                           .arg(index / 1000)
                           .arg(index, 5, 10, QLatin1Char('0')));
        // The hash is the index as 32 uppercase hex digits padded with zeros, e.g. 255 becomes
        // thirty zeros followed by FF.
        insert.bind(4, QStringLiteral("%1").arg(index, 32, 16, QLatin1Char('0')).toUpper());
        insert.step();
        // Resetting after each step lets the same prepared statement run again with new bindings.
        insert.reset();
    }
    database.exec(QStringLiteral("COMMIT"));
}

qint64 entriesIn(const QString& cacheFile) {
    SqliteDatabase database(cacheFile, SqliteDatabase::OpenMode::ExistingOnly);
    // Used after the start with the full cache, to prove that the prune emptied the table.
    SqliteStatement count(database.handle(), QStringLiteral("SELECT COUNT(*) FROM digests"));
    count.step();
    return count.columnInt64(0);
}

struct Start {
    double WindowUp = 0;
    double Pruned = 0;
    bool PruningWhenUp = false;
};

// As the program starts: the cache opened, the window made and shown, then the prune.
Start start(const QString& appFolder, const QString& cacheFile) {
    Start result;
    QElapsedTimer clock;
    // The clock starts before the cache is opened, so WindowUp covers opening the cache as well as
    // making and showing the window.
    clock.start();
    SetDigestCache(std::make_shared<TDigestCache>(cacheFile));
    {
        bench::BenchWindow window(appFolder);
        window.Form().show();
        // One pass of the event loop lets the show take effect before visibility is checked and
        // the time is taken.
        QCoreApplication::processEvents();
        if (!window.Form().isVisible()) {
            throw std::runtime_error("digest_cache_start: the window is not shown");
        }
        result.WindowUp = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        // The prune starts only after WindowUp is taken, so its cost stays out of the compared
        // time; PruningWhenUp tells whether it was still running right after it started.
        DigestCache()->PruneInBackground();
        result.PruningWhenUp = DigestCache()->Pruning();
        // Waits at most five minutes, pumping events with 1 ms sleeps between passes; if the
        // deadline passes, Pruned is simply the time at the deadline, and the count in main may
        // then find entries left.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (DigestCache()->Pruning() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        result.Pruned = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    }
    // The window is destroyed at the end of the inner block, before the cache is released.
    SetDigestCache(nullptr);
    return result;
}

double median(std::vector<double> values) {
    // Sorts its own copy; for an even count the upper of the two middle values would be taken.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    const fs::path base = fs::path(bench::dataFolder(argc, argv)) / "digest_cache_start";
    fs::create_directories(base);
    const QString appFolder = QFile::decodeName((base / "app").c_str());
    const QString cacheFile = QFile::decodeName((base / "digests.db").c_str());
    // Never made: every entry's file is gone.
    const QString goneFolder = QFile::decodeName((base / "unplugged").c_str());
    std::printf("digest_cache_start: a cache of %d entries of gone files, against an empty one\n",
                GoneEntries);

    std::vector<double> full;
    std::vector<double> empty;
    for (int round = 0; round < Rounds; ++round) {
        // Each round times an empty cache and a full one back to back, so both see similar machine
        // conditions; the empty start is the reference.
        makeCache(cacheFile, goneFolder, 0);
        const Start plain = start(appFolder, cacheFile);
        makeCache(cacheFile, goneFolder, GoneEntries);
        const Start crowded = start(appFolder, cacheFile);
        const qint64 left = entriesIn(cacheFile);
        // None of the entries' files exist, so after the full start every one of the 100,000
        // entries must have been pruned.
        if (left != 0) {
            throw std::runtime_error("digest_cache_start: " + std::to_string(left) +
                                     " entries of gone files left after pruning");
        }
        std::printf(
            "round %d: window up after %.3f s with an empty cache, %.3f s with the full one; "
            "pruning %s when it was up, over after %.3f s\n",
            round + 1, plain.WindowUp, crowded.WindowUp,
            crowded.PruningWhenUp ? "still going" : "already over", crowded.Pruned);
        empty.push_back(plain.WindowUp);
        full.push_back(crowded.WindowUp);
    }
    std::printf("reference: the window up with an empty digest cache\n");
    std::printf("window up, %d gone entries (median of %d): %.4f s\n", GoneEntries, Rounds,
                median(full));
    std::printf("window up, empty cache        (median of %d): %.4f s\n", Rounds, median(empty));
    // The ratio is the median of the full starts over the median of the empty ones, e.g. 0.33 s
    // against 0.30 s gives 1.100, printed beside the limit 1.5.
    std::printf("RESULT digest_cache_start ratio=%.3f limit=%.2f\n", median(full) / median(empty),
                Limit);
    return 0;
}
