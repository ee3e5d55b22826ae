// Opening a batch of 2,000 pictures of 5 MB from "images.txt" through the main window: the
// second time, with the digest cache warm, against the first time with a fresh cache.

#include "batch_list_un.h"
#include "bench_report.h"
#include "digest_cache.h"
#include "digest_pool.h"
#include "image_info_un.h"
#include "jpeg_builder.h"
#include "main_un.h"
#include "window_harness.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr int PictureCount = 2000;
// Noise costs about 1.2 bytes a pixel at quality 95: this size gives a file of about 5 MB.
constexpr int PictureWidth = 2400;
constexpr int PictureHeight = 1800;
constexpr int Rounds = 3;
constexpr double Limit = 0.1;

QString caption(int index) {
    return QStringLiteral("Quay in the rain, picture %1").arg(index);
}

// The pictures share their pixels; the caption makes each one's contents and hash its own.
// Made once and kept.
QStringList preparePictures(const fs::path& base) {
    const fs::path folder = base / "pictures";
    QStringList files;
    for (int index = 0; index < PictureCount; ++index) {
        char name[32];
        std::snprintf(name, sizeof name, "quay_%04d.jpg", index);
        files.append(QFile::decodeName((folder / name).c_str()));
    }
    bench::makeOnce(base, [&files, &folder] {
        fs::create_directories(folder);
        const QByteArray pixels = JpegBuilder::noiseJpeg(PictureWidth, PictureHeight, 4099, 95);
        for (int index = 0; index < PictureCount; ++index) {
            const QByteArray jpeg = JpegBuilder()
                                        .iptc(2, 120, caption(index).toUtf8())
                                        .iptc(2, 25, "quay")
                                        .iptc(2, 25, "rain")
                                        .picture(pixels)
                                        .build();
            bench::writeWhole(QFile::encodeName(files[index]).constData(), jpeg);
        }
        // A file changed within the last two seconds is not remembered by the digest cache.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    });
    return files;
}

void writeBatchFile(const QString& appFolder, const QStringList& files) {
    bench::writeWhole(
        QFile::encodeName(QDir(appFolder).filePath(QStringLiteral("images.txt"))).constData(),
        files.join(QLatin1Char('\n')).toUtf8());
}

struct Opening {
    double Seconds = 0;
    double LongestTurnGapMs = 0;
};

// The window's own reading of the batch, as at its first activation.
Opening openBatch(const QString& appFolder, const QStringList& files, bool hashAhead = true) {
    bench::BenchWindow window(appFolder);
    writeBatchFile(appFolder, files);
    TBatchList& list = window.Form().BatchList();
    list.BatchLoaded = false;
    if (!hashAhead) {
        list.HashAheadWorkers = 0;
    }
    bench::EventLoopTurns turns;
    turns.Start();
    QElapsedTimer clock;
    clock.start();
    list.LoadImageBatch();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    turns.Stop();
    if (list.RowCount() != files.size()) {
        throw std::runtime_error("batch_reopen: " + std::to_string(list.RowCount()) +
                                 " rows instead of " + std::to_string(files.size()));
    }
    for (int row = 0; row < list.RowCount(); ++row) {
        const TPTImageInfo* record = list.RecordAt(row);
        if (record == nullptr || record->FileName != files[row] ||
            record->Description != caption(row)) {
            throw std::runtime_error("batch_reopen: row " + std::to_string(row) + " is wrong");
        }
    }
    return {seconds, turns.LongestTurnGapMs()};
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    const fs::path base = fs::path(bench::dataFolder(argc, argv)) / "batch_reopen";
    const QStringList files = preparePictures(base);
    const QString appFolder = QFile::decodeName((base / "app").c_str());
    const QString cacheFile = QFile::decodeName((base / "digests.db").c_str());
    std::printf(
        "batch_reopen: %d pictures of %lld KB in \"images.txt\"; cores: %d, %d hashing "
        "ahead\n",
        PictureCount, static_cast<long long>(QFile(files.front()).size() / 1024),
        QThread::idealThreadCount(), TDigestPool::DefaultWorkers());

    double first = 1e9;
    double second = 1e9;
    for (int round = 0; round < Rounds; ++round) {
        // The first opening starts from an empty cache, as on the first start after an update.
        SetDigestCache(nullptr);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            QFile::remove(cacheFile + QLatin1String(suffix));
        }
        SetDigestCache(std::make_shared<TDigestCache>(cacheFile));
        const Opening cold = openBatch(appFolder, files);
        const Opening warm = openBatch(appFolder, files);
        std::printf(
            "round %d: first opening %.3f s, second %.3f s; longest gap between two "
            "event-loop turns %.1f ms and %.1f ms\n",
            round + 1, cold.Seconds, warm.Seconds, cold.LongestTurnGapMs, warm.LongestTurnGapMs);
        first = std::min(first, cold.Seconds);
        second = std::min(second, warm.Seconds);
    }
    SetDigestCache(nullptr);
    // For comparison: every file read again, one by one, as every opening did before.
    const Opening plain = openBatch(appFolder, files, false);
    std::printf("an opening without digest cache and without hashing ahead: %.3f s\n",
                plain.Seconds);
    std::printf("digest cache file: %lld KB\n",
                static_cast<long long>(QFile(cacheFile).size() / 1024));
    std::printf("reference: the first opening of the same batch, with a fresh digest cache\n");
    std::printf("second opening (fastest of %d): %.4f s\n", Rounds, second);
    std::printf("first opening  (fastest of %d): %.4f s\n", Rounds, first);
    std::printf("RESULT batch_reopen ratio=%.3f limit=%.2f\n", second / first, Limit);
    return 0;
}
