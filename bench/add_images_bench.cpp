#include "adding_host.h"
#include "bench_report.h"
#include "digest_pool.h"
#include "image_info_store.h"
#include "image_info_un.h"
#include "jpeg_builder.h"
#include "md5.h"
#include "sqlite_db.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>
#include <QStringList>
#include <QThread>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int FileCount = 1000;
// Every tenth file already has a row, so lookups that find one and lookups that do not
// are both timed.
constexpr int StoredEvery = 10;
constexpr int StoreRows = 100000;
// Noise costs about 1.2 bytes a pixel at quality 95: this size gives a file of about 1 MB.
constexpr int PictureWidth = 1088;
constexpr int PictureHeight = 816;
constexpr double StoredPrice = 12.5;

QString fileCaption(int index) {
    return QStringLiteral("Harbour at dawn, picture %1").arg(index);
}

QString storedDescription(int index) {
    return QStringLiteral("Typed earlier for picture %1").arg(index);
}

QStringList filePaths(const fs::path& folder) {
    QStringList paths;
    for (int index = 0; index < FileCount; ++index) {
        paths.append(QFile::decodeName((folder / "img_").c_str()) +
                     QStringLiteral("%1.jpg").arg(index, 4, 10, QLatin1Char('0')));
    }
    return paths;
}

// The caption differs from file to file, so every file has a hash of its own.
void writeFiles(const QStringList& paths) {
    const QByteArray picture = JpegBuilder::noiseJpeg(PictureWidth, PictureHeight, 20240601, 95);
    for (int index = 0; index < paths.size(); ++index) {
        const QByteArray jpeg = JpegBuilder()
                                    .iptc(2, 120, fileCaption(index).toUtf8())
                                    .iptc(2, 25, "harbour")
                                    .iptc(2, 25, "boats")
                                    .iptc(2, 25, "morning")
                                    .picture(picture)
                                    .build();
        bench::writeWhole(QFile::encodeName(paths[index]).constData(), jpeg);
    }
}

void createStore(const QString& databasePath, const QStringList& paths) {
    bench::createImageDatabase(databasePath);
    TImageInfoStore store(databasePath);
    store.Database().exec(QStringLiteral("BEGIN"));
    int rows = 0;
    for (int index = 0; index < paths.size(); index += StoredEvery, ++rows) {
        TImageValues values;
        values.FileName = paths[index];
        values.Description = storedDescription(index);
        values.Keywords = QStringLiteral("typed, earlier");
        values.Price = StoredPrice;
        values.AllowResized = 2;
        values.ReleaseOption = 1;
        store.InsertImageRow(ContentHash(paths[index]), values);
    }
    // The rest stand for pictures handled long ago, with the information an upload leaves.
    for (int filler = 0; rows < StoreRows; ++filler, ++rows) {
        const QByteArray key = "filler " + QByteArray::number(filler);
        TImageValues values;
        values.FileName = QStringLiteral("/photos/old/filler_%1.jpg").arg(filler);
        values.Description = QStringLiteral("Stored picture %1").arg(filler);
        values.Keywords = QStringLiteral("stored, old");
        values.Price = 5;
        values.AllowResized = 1;
        values.ReleaseOption = 3;
        values.UploadDate = 45000.5;
        values.UploadResult = QStringLiteral("OK");
        store.InsertImageRow(DigestToHex(MD5Buffer(key.constData(), key.size())).toUpper(), values);
    }
    store.Database().exec(QStringLiteral("COMMIT"));
}

struct TestData {
    QStringList Files;
    QString Database;
    std::string Folder;
};

// Makes the files and the database once and keeps them for later runs.
TestData prepareData(const std::string& dataFolder) {
    const fs::path base = fs::path(dataFolder) / "add_images";
    const fs::path images = base / "images";
    TestData data{filePaths(images), QFile::decodeName((base / "imagedata.db").c_str()),
                  images.string()};
    bench::makeOnce(base, [&] {
        fs::create_directories(images);
        writeFiles(data.Files);
        createStore(data.Database, data.Files);
    });
    return data;
}

// One record after another, each file read as its record is made (as on a single core)
// unless a pool of this thread hashed it ahead.
void makeRecords(bench::AddingHost& host, const QStringList& files) {
    for (const QString& file : files) {
        TPTImageInfo record(host, nullptr);
        record.SetFileName(file);
        benchmark::DoNotOptimize(record.Description);
    }
}

// As the window adds many files at once: their hashes computed ahead on every core, the
// records made one by one in order.
void addImages(bench::AddingHost& host, const QStringList& files) {
    TDigestPool ahead;
    ahead.Submit(files);
    makeRecords(host, files);
}

// Stored files must take the typed information, the others their own caption, with the
// hashes read one by one and ahead alike; reading every file also brings it into the cache
// before anything is timed.
void checkRecords(bench::AddingHost& host, const QStringList& files, int aheadWorkers) {
    TDigestPool ahead(aheadWorkers);
    ahead.Submit(files);
    for (int index = 0; index < files.size(); ++index) {
        TPTImageInfo record(host, nullptr);
        record.SetFileName(files[index]);
        const bool stored = index % StoredEvery == 0;
        const QString expected = stored ? storedDescription(index) : fileCaption(index);
        if (record.Description != expected || (record.Price == StoredPrice) != stored) {
            throw std::runtime_error("add_images: " + files[index].toStdString() +
                                     " gave the description \"" + record.Description.toStdString() +
                                     "\" instead of \"" + expected.toStdString() + "\"");
        }
    }
}

}  // namespace

// The application object is needed for Qt's JPEG encoder plugin, which makes the files.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);

    const TestData data = prepareData(bench::dataFolder(argc, argv));
    bench::AddingHost host(data.Database);
    checkRecords(host, data.Files, 0);
    checkRecords(host, data.Files, TDigestPool::DefaultWorkers());
    const std::string reference = "md5sum '" + data.Folder + "'/*.jpg > /dev/null";

    std::printf("add_images: %d files of %lld KB each, %d of them among the %d stored rows\n",
                FileCount, static_cast<long long>(QFile(data.Files.front()).size() / 1024),
                FileCount / StoredEvery, StoreRows);
    std::printf("cores: %d; hashing ahead with %d worker threads\n", QThread::idealThreadCount(),
                TDigestPool::DefaultWorkers());

    bench::registerRepeated(
        "add_images_ours", [&host, &data] { addImages(host, data.Files); }, /*iterations=*/1,
        /*repetitions=*/5);
    bench::registerRepeated(
        "add_images_one_by_one", [&host, &data] { makeRecords(host, data.Files); },
        /*iterations=*/1, /*repetitions=*/5);
    bench::registerRepeated(
        "add_images_md5sum", [&reference] { bench::runShell(reference); }, /*iterations=*/1,
        /*repetitions=*/5);

    return bench::runAndCompare(argc, argv,
                                {.name = "add_images",
                                 .oursBenchmark = "add_images_ours",
                                 .referenceBenchmark = "add_images_md5sum",
                                 .referenceCommand = reference,
                                 .limit = 0.75});
}
