#include "bench_report.h"
#include "image_info_store.h"
#include "image_info_un.h"
#include "jpeg_builder.h"
#include "md5.h"
#include "sqlite_db.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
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

// A real picture that does not compress away, like a photograph's detail.
QByteArray NoisePicture() {
    QImage Image(PictureWidth, PictureHeight, QImage::Format_RGB32);
    std::mt19937 Random(20240601);
    for (int Y = 0; Y < Image.height(); ++Y) {
        auto* Line = reinterpret_cast<std::uint32_t*>(Image.scanLine(Y));
        for (int X = 0; X < Image.width(); ++X) {
            Line[X] = 0xff000000u | (Random() & 0x00ffffffu);
        }
    }
    QByteArray Bytes;
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    if (!Image.save(&Buffer, "JPEG", 95)) {
        throw std::runtime_error("Qt's JPEG encoder is not available");
    }
    return Bytes;
}

QString FileCaption(int Index) {
    return QStringLiteral("Harbour at dawn, picture %1").arg(Index);
}

QString StoredDescription(int Index) {
    return QStringLiteral("Typed earlier for picture %1").arg(Index);
}

QStringList FilePaths(const fs::path& Folder) {
    QStringList Paths;
    for (int Index = 0; Index < FileCount; ++Index) {
        Paths.append(QFile::decodeName((Folder / "img_").c_str()) +
                     QStringLiteral("%1.jpg").arg(Index, 4, 10, QLatin1Char('0')));
    }
    return Paths;
}

// The caption differs from file to file, so every file has a hash of its own.
void WriteFiles(const QStringList& Paths) {
    const QByteArray Picture = NoisePicture();
    for (int Index = 0; Index < Paths.size(); ++Index) {
        const QByteArray Jpeg = JpegBuilder()
                                    .iptc(2, 120, FileCaption(Index).toUtf8())
                                    .iptc(2, 25, "harbour")
                                    .iptc(2, 25, "boats")
                                    .iptc(2, 25, "morning")
                                    .picture(Picture)
                                    .build();
        QFile File(Paths[Index]);
        if (!File.open(QIODevice::WriteOnly) || File.write(Jpeg) != Jpeg.size()) {
            throw std::runtime_error("cannot write " + Paths[Index].toStdString());
        }
    }
}

void CreateStore(const QString& DatabasePath, const QStringList& Paths) {
    QFile Schema(QStringLiteral(PT_SCHEMA_FILE));
    if (!Schema.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read the schema " PT_SCHEMA_FILE);
    }
    SqliteDatabase(DatabasePath, SqliteDatabase::OpenMode::CreateIfMissing)
        .exec(QString::fromUtf8(Schema.readAll()));

    TImageInfoStore Store(DatabasePath);
    Store.Database().exec(QStringLiteral("BEGIN"));
    int Rows = 0;
    for (int Index = 0; Index < Paths.size(); Index += StoredEvery, ++Rows) {
        TImageValues Values;
        Values.FileName = Paths[Index];
        Values.Description = StoredDescription(Index);
        Values.Keywords = QStringLiteral("typed, earlier");
        Values.Price = StoredPrice;
        Values.AllowResized = 2;
        Values.ReleaseOption = 1;
        Store.InsertImageRow(ContentHash(Paths[Index]), Values);
    }
    // The rest stand for pictures handled long ago, with the information an upload leaves.
    for (int Filler = 0; Rows < StoreRows; ++Filler, ++Rows) {
        const QByteArray Key = "filler " + QByteArray::number(Filler);
        TImageValues Values;
        Values.FileName = QStringLiteral("/photos/old/filler_%1.jpg").arg(Filler);
        Values.Description = QStringLiteral("Stored picture %1").arg(Filler);
        Values.Keywords = QStringLiteral("stored, old");
        Values.Price = 5;
        Values.AllowResized = 1;
        Values.ReleaseOption = 3;
        Values.UploadDate = 45000.5;
        Values.UploadResult = QStringLiteral("OK");
        Store.InsertImageRow(DigestToHex(MD5Buffer(Key.constData(), Key.size())).toUpper(), Values);
    }
    Store.Database().exec(QStringLiteral("COMMIT"));
}

struct TestData {
    QStringList Files;
    QString Database;
    std::string Folder;
};

// Makes the files and the database once and keeps them for later runs. The marker is
// written last, so a run cut short leaves none and the next run makes everything anew.
TestData PrepareData(const std::string& DataFolder) {
    const fs::path Base = fs::path(DataFolder) / "add_images";
    const fs::path Images = Base / "images";
    const fs::path Marker = Base / "complete";
    TestData Data{FilePaths(Images), QFile::decodeName((Base / "imagedata.db").c_str()),
                  Images.string()};
    if (fs::exists(Marker)) {
        return Data;
    }
    fs::remove_all(Base);
    fs::create_directories(Images);
    WriteFiles(Data.Files);
    CreateStore(Data.Database, Data.Files);
    FILE* MarkerFile = std::fopen(Marker.c_str(), "w");
    if (!MarkerFile) {
        throw std::runtime_error("cannot create " + Marker.string());
    }
    std::fclose(MarkerFile);
    return Data;
}

class BenchHost : public TImageRecordHost {
  public:
    explicit BenchHost(TImageInfoStore& Store) : FStore(Store) {}
    bool BatchClosing() const override { return false; }
    void ProcessPendingEvents() override {}
    bool AskWarningYesNo(const QString&) override { return false; }
    TImageInfoStore& Store() override { return FStore; }
    // Only saving an upload outcome removes a record, and nothing is uploaded here.
    void RemoveRecord(TPTImageInfo&) override {
        throw std::logic_error("a record asked to be removed while being added");
    }

  private:
    TImageInfoStore& FStore;
};

void AddImages(BenchHost& Host, const QStringList& Files) {
    for (const QString& File : Files) {
        TPTImageInfo Record(Host, nullptr);
        Record.SetFileName(File);
        benchmark::DoNotOptimize(Record.Description);
    }
}

// Stored files must take the typed information, the others their own caption; reading
// every file also brings it into the cache before anything is timed.
void CheckRecords(BenchHost& Host, const QStringList& Files) {
    for (int Index = 0; Index < Files.size(); ++Index) {
        TPTImageInfo Record(Host, nullptr);
        Record.SetFileName(Files[Index]);
        const bool Stored = Index % StoredEvery == 0;
        const QString Expected = Stored ? StoredDescription(Index) : FileCaption(Index);
        if (Record.Description != Expected || (Record.Price == StoredPrice) != Stored) {
            throw std::runtime_error("add_images: " + Files[Index].toStdString() +
                                     " gave the description \"" + Record.Description.toStdString() +
                                     "\" instead of \"" + Expected.toStdString() + "\"");
        }
    }
}

}  // namespace

// The application object is needed for Qt's JPEG encoder plugin, which makes the files.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication Application(argc, argv);

    const TestData Data = PrepareData(bench::dataFolder(argc, argv));
    TImageInfoStore Store(Data.Database);
    BenchHost Host(Store);
    CheckRecords(Host, Data.Files);
    const std::string Reference = "md5sum '" + Data.Folder + "'/*.jpg > /dev/null";

    std::printf("add_images: %d files of %lld KB each, %d of them among the %d stored rows\n",
                FileCount, static_cast<long long>(QFile(Data.Files.front()).size() / 1024),
                FileCount / StoredEvery, StoreRows);

    benchmark::RegisterBenchmark("add_images_ours",
                                 [&Host, &Data](benchmark::State& State) {
                                     for (auto _ : State) {
                                         AddImages(Host, Data.Files);
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(5);
    benchmark::RegisterBenchmark("add_images_md5sum",
                                 [&Reference](benchmark::State& State) {
                                     for (auto _ : State) {
                                         bench::runShell(Reference);
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(5);

    return bench::runAndCompare(argc, argv,
                                {.name = "add_images",
                                 .oursBenchmark = "add_images_ours",
                                 .referenceBenchmark = "add_images_md5sum",
                                 .referenceCommand = Reference,
                                 .limit = 1.5});
}
