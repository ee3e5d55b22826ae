#include "bench_report.h"
#include "digest_cache.h"
#include "image_info_store.h"
#include "image_info_un.h"
#include "jpeg_builder.h"
#include "local_service_process.h"
#include "pt_uploader_un.h"
#include "pt_webservice_un.h"
#include "service_config.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t PictureSize = 100ull * 1024 * 1024;
constexpr std::size_t ChunkSize = 8 * 1024 * 1024;
constexpr long MiB = 1024 * 1024;
// What the engine may hold beyond the body it sends.
constexpr long MemoryAllowance = 64 * MiB;
// Within the service's default limits of 1 to 100.
constexpr double PicturePrice = 25;
constexpr char Username[] = "bench";
constexpr char Password[] = "bench-secret";
constexpr char PictureName[] = "picture.jpg";

// A real JPEG with a caption, as a photo has one, followed by pseudo-random bytes that nothing
// can compress. Written under a temporary name and renamed, so a run cut short never leaves a
// file of the right size behind; the body built from an older picture goes with it.
fs::path preparePicture(const fs::path& folder) {
    const fs::path file = folder / PictureName;
    std::error_code error;
    if (fs::file_size(file, error) == PictureSize) {
        return file;
    }
    fs::create_directories(folder);
    fs::remove(folder / "body.type", error);
    const fs::path partial = folder / "picture.jpg.part";
    FILE* output = std::fopen(partial.c_str(), "wb");
    if (!output) {
        throw std::runtime_error("cannot create " + partial.string());
    }
    const QByteArray jpeg = JpegBuilder().iptc(2, 120, "Harbour at dawn").build();
    bool written = std::fwrite(jpeg.constData(), 1, jpeg.size(), output) ==
                   static_cast<std::size_t>(jpeg.size());
    std::vector<std::uint64_t> chunk(ChunkSize / sizeof(std::uint64_t));
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::uintmax_t size = jpeg.size(); written && size < PictureSize; size += ChunkSize) {
        for (std::uint64_t& word : chunk) {
            // xorshift64*
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            word = state * 0x2545F4914F6CDD1Dull;
        }
        const std::size_t piece = std::min<std::uintmax_t>(ChunkSize, PictureSize - size);
        written = std::fwrite(chunk.data(), 1, piece, output) == piece;
    }
    if (std::fclose(output) != 0 || !written) {
        throw std::runtime_error("cannot write " + partial.string());
    }
    fs::rename(partial, file);
    return file;
}

struct UploadBody {
    fs::path File;
    std::string ContentType;  // holds the boundary
    std::uintmax_t Size = 0;
};

// The body our engine sends for the picture, for curl to post, kept between runs with its
// Content-Type. The service takes the boundary from the header, so a body made for one upload
// address fits every later one. The type file is written last and marks a complete body.
UploadBody prepareBody(PictarraPort& port, const QString& sid, const fs::path& picture) {
    const fs::path typeFile = picture.parent_path() / "body.type";
    UploadBody body{picture.parent_path() / "body.bin", {}, 0};
    if (!fs::exists(typeFile)) {
        const std::optional<imageUploadRequestData> upload =
            port.getImageUploadData(sid, QString::fromLatin1(PictureName));
        if (!upload) {
            throw std::runtime_error("the service sent no upload address");
        }
        QFile file(QString::fromStdString(picture.string()));
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("cannot read " + picture.string());
        }
        bench::writeWhole(body.File,
                          BuildUploadBody(upload->data_prefix, file, upload->data_postfix));
        bench::writeWhole(typeFile, upload->upload_content_type.toUtf8());
    }
    std::ifstream type(typeFile);
    std::getline(type, body.ContentType);
    body.Size = fs::file_size(body.File);
    return body;
}

QString freshUploadUrl(PictarraPort& port, const QString& sid) {
    const std::optional<imageUploadRequestData> upload =
        port.getImageUploadData(sid, QString::fromLatin1(PictureName));
    if (!upload) {
        throw std::runtime_error("the service sent no upload address");
    }
    return upload->upload_url;
}

// Our engine turns off "Expect: 100-continue" for its bodies, and so does the reference.
std::string curlCommand(const UploadBody& body, const std::string& url) {
    return "curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: " + body.ContentType +
           "' -H 'Expect:' --data-binary @'" + body.File.string() + "' '" + url + "'";
}

// The reference posts to a fresh address each time (an address takes one upload only).
void postWithCurl(const std::string& command) {
    const std::string status = bench::outputOf(command);
    if (status != "200") {
        throw std::runtime_error("curl's upload got HTTP status " + status + ": " + command);
    }
}

// The main window as an upload sees it: the batch holds one record at a time, and an uploaded
// record removes itself from it.
class BenchHost : public TImageRecordHost {
  public:
    explicit BenchHost(const QString& databasePath) : FStore(databasePath) {}
    bool BatchClosing() const override { return false; }
    void ProcessPendingEvents() override { QCoreApplication::processEvents(); }
    // Only a failing store asks; answering would hide the failure.
    bool AskWarningYesNo(const QString& text) override {
        throw std::runtime_error("the image store failed: " + text.toStdString());
    }
    TImageInfoStore& Store() override { return FStore; }
    void RemoveRecord(TPTImageInfo& record) override {
        if (&record == FRecord.get()) {
            FRecord.reset();
        }
    }

    // The picture as adding it to the batch makes it, with a price for the upload.
    TPTImageInfo& add(const QString& fileName) {
        FRecord = std::make_unique<TPTImageInfo>(*this, nullptr);
        FRecord->SetFileName(fileName);
        FRecord->SetPrice(PicturePrice);
        return *FRecord;
    }
    bool holdsRecord() const { return FRecord != nullptr; }

  private:
    TImageInfoStore FStore;
    std::unique_ptr<TPTImageInfo> FRecord;
};

// The outcome of the upload in progress, as the engine's callbacks report it.
struct UploadWatch {
    bool Finished = false;
    std::optional<QString> Error;
};

// The engine reports on this thread, through its event loop, which waits here as the
// program's would.
void uploadAndWait(TPTUploader& uploader, TPTImageInfo& record, UploadWatch& watch) {
    watch = {};
    uploader.UploadImage(record);
    while (!watch.Finished) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (watch.Error) {
        throw std::runtime_error("the upload failed: " + watch.Error->toStdString());
    }
}

// Each upload leaves a stored copy of 100 MB in the service's folder.
void removeReceived(const LocalServiceProcess& service) {
    QDir received(service.dataFolder() + "/received");
    for (const QString& name : received.entryList(QDir::Files)) {
        received.remove(name);
    }
}

int run(int argc, char** argv) {
    const fs::path picture =
        preparePicture(fs::absolute(fs::path(bench::dataFolder(argc, argv)) / "upload"));
    const QString pictureName = QString::fromStdString(picture.string());
    const QString account = QStringLiteral("%1:%2").arg(Username, Password);
    LocalServiceProcess service(
        {"--account", account, "--token", QString::fromLatin1(SoftwareToken)});

    QTemporaryDir storeFolder;
    if (!storeFolder.isValid()) {
        throw std::runtime_error("cannot create a temporary folder for the image store");
    }
    const QString databasePath = storeFolder.filePath("imagedata.db");
    bench::createImageDatabase(databasePath);
    BenchHost host(databasePath);
    // As in the program: a picture hashed when it was added is not read again when its upload
    // is recorded.
    SetDigestCache(std::make_shared<TDigestCache>(storeFolder.filePath("digests.db")));
    if (!DigestCache()->Usable()) {
        throw std::runtime_error("cannot open the digest cache");
    }

    TPTUploader uploader(GetPictarraPort(false, service.endpoint()));
    uploader.Username = QString::fromLatin1(Username);
    uploader.Password = QString::fromLatin1(Password);
    UploadWatch watch;
    uploader.OnUploadComplete = [&watch](const QString&) { watch.Finished = true; };
    uploader.OnUploadError = [&watch](const QString&, const TUploaderErrorInfo& info) {
        watch.Finished = true;
        watch.Error = info.Message;
    };

    // The reference uses a session of its own for its upload addresses.
    const std::unique_ptr<PictarraPort> referencePort = GetPictarraPort(false, service.endpoint());
    const QString referenceSid = referencePort->startSession(QString::fromLatin1(SoftwareToken));
    if (!referencePort->loginMember(referenceSid, uploader.Username, uploader.Password)) {
        throw std::runtime_error("the service refused the login");
    }
    const UploadBody body = prepareBody(*referencePort, referenceSid, picture);
    const std::string shownCommand =
        curlCommand(body, QStringLiteral("http://127.0.0.1:%1/upload/<fresh token>")
                              .arg(service.port())
                              .toStdString());

    // The first upload starts the session; that is not what is timed. Both uploads also bring
    // the picture and the body into the page cache.
    uploadAndWait(uploader, host.add(pictureName), watch);
    postWithCurl(curlCommand(body, freshUploadUrl(*referencePort, referenceSid).toStdString()));
    removeReceived(service);

    // Measured before the benchmark library allocates anything of its own.
    TPTImageInfo& measured = host.add(pictureName);
    const bool peakReset = bench::resetPeakResident();
    uploadAndWait(uploader, measured, watch);
    const long peak = bench::statusBytes("VmHWM");
    removeReceived(service);
    std::printf("upload peak memory: %ld MB for a %ju MB body (limit: body + %ld MB)%s\n",
                peak / MiB, body.Size / MiB, MemoryAllowance / MiB,
                peakReset ? "" : ", peak since the start");

    benchmark::RegisterBenchmark(
        "upload_ours",
        [&](benchmark::State& state) {
            TPTImageInfo& record = host.add(pictureName);
            for (auto _ : state) {
                uploadAndWait(uploader, record, watch);
            }
            removeReceived(service);
            if (host.holdsRecord()) {
                throw std::runtime_error("the uploaded record did not remove itself");
            }
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(8);
    benchmark::RegisterBenchmark(
        "upload_curl",
        [&](benchmark::State& state) {
            const std::string command =
                curlCommand(body, freshUploadUrl(*referencePort, referenceSid).toStdString());
            for (auto _ : state) {
                postWithCurl(command);
            }
            removeReceived(service);
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(8);

    const int result = bench::runAndCompare(argc, argv,
                                            {.name = "upload",
                                             .oursBenchmark = "upload_ours",
                                             .referenceBenchmark = "upload_curl",
                                             .referenceCommand = shownCommand,
                                             .limit = 1.05});
    uploader.Stop();
    SetDigestCache(nullptr);
    return result;
}

}  // namespace

// The application object runs the event loop the engine reports through.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "upload: %s\n", error.what());
        return 1;
    }
}
