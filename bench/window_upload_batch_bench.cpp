// Uploading a batch of 200 pictures of 1 MB each through the main window to the local service,
// against the same 200 uploads driven through the engine without a window.
//
// The window must also stay responsive. Rounds of their own stamp every turn of its event loop
// with a repeating 0 ms timer, and every service call the engine makes on the main thread
// (where its blocking calls belong) through a wrapper around its port: the longest gap
// between two turns is given with the time of those calls taken out.

#include "batch_list_un.h"
#include "bench_report.h"
#include "image_info_store.h"
#include "image_info_un.h"
#include "jpeg_builder.h"
#include "local_service_process.h"
#include "main_un.h"
#include "pt_uploader_un.h"
#include "pt_webservice_un.h"
#include "service_config.h"
#include "sqlite_db.h"
#include "upload_page_un.h"
#include "window_harness.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int BatchSize = 200;
constexpr qint64 PictureBytes = 1024 * 1024;
// Timed rounds of each side, alternating; the figure is the median of the rounds' ratios, each
// window round against the engine round run right after it.
constexpr int Rounds = 15;
constexpr double Limit = 1.10;
constexpr double GapLimitMs = 100;
// Within the service's default limits of 1 to 100.
constexpr double PicturePrice = 25;
// A batch that has not ended by then has hung.
constexpr int RoundTimeoutMs = 180000;
const QString Username = QStringLiteral("demo");
const QString Password = QStringLiteral("demo");
const QString Completed = QStringLiteral("Image batch upload has been completed.");

// The window said only that the batch ended (its first line; the counts follow).
bool saidOnlyCompleted(const QStringList& asked) {
    return asked.size() == 1 && asked.first().section(QLatin1Char('\n'), 0, 0) == Completed;
}

QString pictureCaption(int number) {
    return QStringLiteral("Harbour at dawn, batch picture %1").arg(number);
}

QString qPath(const fs::path& path) {
    return QFile::decodeName(path.c_str());
}

// A real JPEG of random pixels with its own caption (so each has a content hash of its own),
// padded with comment segments to exactly PictureBytes.
QByteArray batchPicture(const QByteArray& noise, int number) {
    const auto builder = [&](qint64 padding) {
        JpegBuilder jpeg;
        jpeg.iptc(2, 120, pictureCaption(number).toUtf8())
            .iptc(2, 25, "harbour")
            .iptc(2, 25, "boats");
        // A segment holds at most 65,533 bytes after its marker and length; none is left
        // shorter than its own header.
        constexpr qint64 Header = 4;
        constexpr qint64 Largest = 65533 + Header;
        while (padding > 0) {
            qint64 piece = std::min(padding, Largest);
            if (padding - piece > 0 && padding - piece < Header) {
                piece -= Header;
            }
            jpeg.segment(0xFE, QByteArray(piece - Header, 'p'));
            padding -= piece;
        }
        return jpeg.picture(noise).build();
    };
    const qint64 bare = builder(0).size();
    if (PictureBytes - bare < 4) {
        throw std::logic_error("the noise picture leaves no room for padding");
    }
    QByteArray bytes = builder(PictureBytes - bare);
    if (bytes.size() != PictureBytes) {
        throw std::logic_error("a batch picture came out at " + std::to_string(bytes.size()) +
                               " bytes");
    }
    return bytes;
}

// BatchSize pictures, made once under <data>/window_upload_batch/pictures and kept for later
// runs.
QStringList preparePictures(const fs::path& base) {
    const fs::path folder = base / "pictures";
    QStringList files;
    for (int number = 0; number < BatchSize; ++number) {
        char name[32];
        std::snprintf(name, sizeof name, "batch_%03d.jpg", number);
        files.append(qPath(folder / name));
    }
    bench::makeOnce(folder, [&files, &folder] {
        // About a megapixel of noise, as large as fits with the metadata.
        QByteArray noise;
        int height = 920;
        while (noise.isEmpty() || noise.size() > PictureBytes - 4096) {
            height -= 20;
            noise = bench::noisePicture(1200, height, 104729u);
        }
        for (int number = 0; number < BatchSize; ++number) {
            bench::writeWhole(fs::path(files.at(number).toStdString()),
                              batchPicture(noise, number));
        }
        std::printf(
            "made %d pictures of %lld bytes (1200 x %d pixels, %lld bytes of picture data) in "
            "%s\n",
            BatchSize, static_cast<long long>(PictureBytes), height,
            static_cast<long long>(noise.size()), folder.c_str());
    });
    return files;
}

// What the engine asked of the service in a round: how many calls of each operation, and,
// while the window's event-loop turns are recorded, when each call ran on their clock.
struct ServiceCalls {
    const bench::EventLoopTurns* Clock = nullptr;
    std::vector<bench::TimeSpan> Spans;
    std::vector<qint64> CompletionEnds;  // when each completeImageUpload returned
    std::map<std::string, int> Counts;

    void Reset() {
        Clock = nullptr;
        Spans.clear();
        CompletionEnds.clear();
        Counts.clear();
    }
    int Total() const {
        int total = 0;
        for (const auto& [name, count] : Counts) {
            total += count;
        }
        return total;
    }
    int Count(const std::string& name) const {
        const auto found = Counts.find(name);
        return found == Counts.end() ? 0 : found->second;
    }
};

// The engine's port, passing every call on and noting it. The engine makes its service calls
// on the main thread and waits for the answer: these are the waits that the responsiveness
// figure leaves out, known exactly from here rather than guessed from the engine's hooks.
class TimedPort : public PictarraPort {
    // Notes the call's span also when it throws.
    class SpanGuard {
      public:
        SpanGuard(ServiceCalls& calls, bool completion)
            : FCalls(calls),
              FCompletion(completion),
              FBegin(calls.Clock ? calls.Clock->NowNs() : 0) {}
        ~SpanGuard() {
            if (FCalls.Clock) {
                FCalls.Spans.push_back({FBegin, FCalls.Clock->NowNs()});
                if (FCompletion) {
                    FCalls.CompletionEnds.push_back(FCalls.Spans.back().End);
                }
            }
        }
        SpanGuard(const SpanGuard&) = delete;
        SpanGuard& operator=(const SpanGuard&) = delete;

      private:
        ServiceCalls& FCalls;
        bool FCompletion;
        qint64 FBegin;
    };

    // Ahead of the calls that use it, for its deduced return type.
    template <typename Call>
    decltype(auto) timed(const char* operation, Call call) {
        ++FCalls.Counts[operation];
        const SpanGuard guard(FCalls, std::strcmp(operation, "completeImageUpload") == 0);
        return call();
    }

  public:
    TimedPort(std::unique_ptr<PictarraPort> inner, ServiceCalls& calls)
        : FInner(std::move(inner)), FCalls(calls) {}

    QString startSession(const QString& software_token) override {
        return timed("startSession", [&] { return FInner->startSession(software_token); });
    }
    bool checkSession(const QString& sid) override {
        return timed("checkSession", [&] { return FInner->checkSession(sid); });
    }
    bool loginMember(const QString& sid, const QString& username,
                     const QString& password) override {
        return timed("loginMember", [&] { return FInner->loginMember(sid, username, password); });
    }
    bool logoutMember(const QString& sid) override {
        return timed("logoutMember", [&] { return FInner->logoutMember(sid); });
    }
    bool checkMemberLogin(const QString& sid) override {
        return timed("checkMemberLogin", [&] { return FInner->checkMemberLogin(sid); });
    }
    bool checkPhotographerSubmissionAgreement(const QString& sid) override {
        return timed("checkPhotographerSubmissionAgreement",
                     [&] { return FInner->checkPhotographerSubmissionAgreement(sid); });
    }
    bool isReadyToUploadImages(const QString& sid) override {
        return timed("isReadyToUploadImages", [&] { return FInner->isReadyToUploadImages(sid); });
    }
    std::optional<imageUploadRequestData> getImageUploadData(const QString& sid,
                                                             const QString& filename) override {
        return timed("getImageUploadData",
                     [&] { return FInner->getImageUploadData(sid, filename); });
    }
    bool completeImageUpload(const QString& sid, const QString& upload_response,
                             const imageUploadCompletionData& image_info) override {
        return timed("completeImageUpload",
                     [&] { return FInner->completeImageUpload(sid, upload_response, image_info); });
    }
    std::optional<imagePriceLimits> getMinMaxImagePrices(const QString& sid) override {
        return timed("getMinMaxImagePrices", [&] { return FInner->getMinMaxImagePrices(sid); });
    }
    std::optional<clientVersionUpdateResponse> isClientUpdateAvailable(
        const QString& sid, const QString& current_version) override {
        return timed("isClientUpdateAvailable",
                     [&] { return FInner->isClientUpdateAvailable(sid, current_version); });
    }
    imageCategoryInfoArray getImageCategories(const QString& sid) override {
        return timed("getImageCategories", [&] { return FInner->getImageCategories(sid); });
    }
    void setImageSearchParams(const QString& sid, const imageSearchParams& search_params) override {
        timed("setImageSearchParams", [&] { FInner->setImageSearchParams(sid, search_params); });
    }
    std::optional<imageSearchResult> searchImagesByCategory(const QString& sid,
                                                            std::int32_t amount_per_page,
                                                            std::int32_t page_num,
                                                            std::int32_t category_id) override {
        return timed("searchImagesByCategory", [&] {
            return FInner->searchImagesByCategory(sid, amount_per_page, page_num, category_id);
        });
    }
    std::optional<imageSearchResult> getAllImagesInSet(const QString& sid,
                                                       std::int32_t amount_per_page,
                                                       std::int32_t page_num,
                                                       const QString& image_tag) override {
        return timed("getAllImagesInSet", [&] {
            return FInner->getAllImagesInSet(sid, amount_per_page, page_num, image_tag);
        });
    }
    std::optional<imageLongInfo> getImageInfo(const QString& sid,
                                              const QString& image_tag) override {
        return timed("getImageInfo", [&] { return FInner->getImageInfo(sid, image_tag); });
    }
    std::optional<imageSearchResult> searchImagesByKeywords(const QString& sid,
                                                            std::int32_t amount_per_page,
                                                            std::int32_t page_num,
                                                            const QString& keywords) override {
        return timed("searchImagesByKeywords", [&] {
            return FInner->searchImagesByKeywords(sid, amount_per_page, page_num, keywords);
        });
    }
    bool addImageToCart(const QString& sid, const QString& image_tag,
                        std::int32_t resize_type) override {
        return timed("addImageToCart",
                     [&] { return FInner->addImageToCart(sid, image_tag, resize_type); });
    }
    bool removeImageFromCart(const QString& sid, const QString& image_tag) override {
        return timed("removeImageFromCart",
                     [&] { return FInner->removeImageFromCart(sid, image_tag); });
    }
    std::optional<cartTotalInfo> getCartTotal(const QString& sid) override {
        return timed("getCartTotal", [&] { return FInner->getCartTotal(sid); });
    }
    std::optional<cartImagesResult> getCartImages(const QString& sid, std::int32_t amount_per_page,
                                                  std::int32_t page_num) override {
        return timed("getCartImages",
                     [&] { return FInner->getCartImages(sid, amount_per_page, page_num); });
    }
    QString getCheckoutURL(const QString& sid, std::int32_t callback_port) override {
        return timed("getCheckoutURL", [&] { return FInner->getCheckoutURL(sid, callback_port); });
    }
    purchasedImageLinkArray getPurchasedImageLinks(const QString& sid) override {
        return timed("getPurchasedImageLinks", [&] { return FInner->getPurchasedImageLinks(sid); });
    }
    void finalizeCheckout(const QString& sid) override {
        timed("finalizeCheckout", [&] { FInner->finalizeCheckout(sid); });
    }

  private:
    std::unique_ptr<PictarraPort> FInner;
    ServiceCalls& FCalls;
};

// How long an image database ran its statements, from SQLite's own profile of each one, and,
// given the clock of the event-loop turns, when (the end of each, less how long it ran).
class DatabaseStatements {
  public:
    DatabaseStatements(sqlite3* database, const bench::EventLoopTurns* clock)
        : FDatabase(database), FClock(clock) {
        sqlite3_trace_v2(FDatabase, SQLITE_TRACE_PROFILE, &DatabaseStatements::profiled, this);
    }
    ~DatabaseStatements() { sqlite3_trace_v2(FDatabase, 0, nullptr, nullptr); }
    DatabaseStatements(const DatabaseStatements&) = delete;
    DatabaseStatements& operator=(const DatabaseStatements&) = delete;

    double Ms() const { return static_cast<double>(FTotalNs) / 1e6; }
    const std::vector<bench::TimeSpan>& Spans() const { return FSpans; }

  private:
    static int profiled(unsigned type, void* context, void*, void* nanoseconds) {
        auto* self = static_cast<DatabaseStatements*>(context);
        if (type == SQLITE_TRACE_PROFILE) {
            const qint64 took = *static_cast<sqlite3_int64*>(nanoseconds);
            self->FTotalNs += took;
            if (self->FClock) {
                const qint64 end = self->FClock->NowNs();
                self->FSpans.push_back({end - took, end});
            }
        }
        return 0;
    }

    sqlite3* FDatabase;
    const bench::EventLoopTurns* FClock;
    qint64 FTotalNs = 0;
    std::vector<bench::TimeSpan> FSpans;
};

qint64 overlapNs(qint64 from, qint64 to, const std::vector<bench::TimeSpan>& spans) {
    qint64 inside = 0;
    for (const bench::TimeSpan& span : spans) {
        inside += std::max<qint64>(0, std::min(span.End, to) - std::max(span.Begin, from));
    }
    return inside;
}

std::unique_ptr<TPTUploader> makeUploader(const QString& endpoint, ServiceCalls& calls) {
    return std::make_unique<TPTUploader>(
        std::make_unique<TimedPort>(GetPictarraPort(false, endpoint), calls));
}

// As the user makes a picture ready: description (the caption it came with), price, resizing
// allowed and no release needed, then saved.
void makeComplete(TPTImageInfo& record) {
    if (record.Description.isEmpty() && record.Keywords.isEmpty()) {
        throw std::runtime_error(record.FileName.toStdString() + " lost its caption");
    }
    record.SetPrice(PicturePrice);
    record.SetAllowResized(1);
    record.SetReleaseOption(3);
    record.SaveInformation();
}

// The batch without a window: the records are held here, and an uploaded record that leaves
// the batch is destroyed once control is back with the caller, as the window does it.
class EngineHost : public TImageRecordHost {
  public:
    explicit EngineHost(const QString& database) : FStore(database) {}
    bool BatchClosing() const override { return false; }
    // No window to repaint.
    void ProcessPendingEvents() override {}
    // Only a failing store asks; answering would hide the failure.
    bool AskWarningYesNo(const QString& text) override {
        throw std::runtime_error("the image store failed: " + text.toStdString());
    }
    TImageInfoStore& Store() override { return FStore; }
    void RemoveRecord(TPTImageInfo& record) override {
        const auto found = FRecords.find(&record);
        if (found != FRecords.end()) {
            FReleased.push_back(std::move(found->second));
            FRecords.erase(found);
        }
    }

    TPTImageInfo& Add(const QString& fileName) {
        auto record = std::make_unique<TPTImageInfo>(*this, nullptr);
        TPTImageInfo* added = record.get();
        FRecords.emplace(added, std::move(record));
        added->SetFileName(fileName);
        return *added;
    }
    void DropReleased() { FReleased.clear(); }
    int Held() const { return static_cast<int>(FRecords.size()); }

  private:
    TImageInfoStore FStore;
    std::unordered_map<const TPTImageInfo*, std::unique_ptr<TPTImageInfo>> FRecords;
    std::vector<std::unique_ptr<TPTImageInfo>> FReleased;
};

// Ends the wait of a round that has hung; it also wakes the waiting event loop.
class RoundDeadline {
  public:
    RoundDeadline() {
        FTimer.setSingleShot(true);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { FExpired = true; });
        FTimer.start(RoundTimeoutMs);
    }
    void Check(const char* who) const {
        if (FExpired) {
            throw std::runtime_error(std::string(who) + ": the batch did not end within " +
                                     std::to_string(RoundTimeoutMs / 1000) + " s");
        }
    }

  private:
    QTimer FTimer;
    bool FExpired = false;
};

// Every picture of the batch must have reached the service once, whole, and been completed;
// the stored copies are then removed, so the next round starts with none.
void checkAndClearReceived(const LocalServiceProcess& service, const QStringList& pictures,
                           const char* who) {
    std::multiset<QString> received;
    int completions = 0;
    QDir folder(service.dataFolder() + "/received");
    for (const QFileInfo& file : folder.entryInfoList(QDir::Files)) {
        if (file.fileName().endsWith(QStringLiteral(".json"))) {
            ++completions;
        } else {
            if (file.size() != PictureBytes) {
                throw std::runtime_error(std::string(who) + ": the service received " +
                                         file.fileName().toStdString() + " with " +
                                         std::to_string(file.size()) + " bytes");
            }
            // Stored as "N-NAME".
            received.insert(file.fileName().section(QLatin1Char('-'), 1));
        }
        folder.remove(file.fileName());
    }
    if (completions != pictures.size() || received.size() != std::size_t(pictures.size())) {
        throw std::runtime_error(std::string(who) + ": the service received " +
                                 std::to_string(received.size()) + " pictures and " +
                                 std::to_string(completions) + " completions instead of " +
                                 std::to_string(pictures.size()));
    }
    for (const QString& picture : pictures) {
        if (received.count(QFileInfo(picture).fileName()) != 1) {
            throw std::runtime_error(std::string(who) + ": " + picture.toStdString() +
                                     " did not arrive exactly once");
        }
    }
}

// Every round must have made one session and, for every picture, one upload address and one
// completion; and the rounds of one side the same calls (the window may add calls of its own
// to a session, such as the update check).
void checkCalls(const ServiceCalls& calls, const char* who, std::optional<int>& sideTotal) {
    if (calls.Count("getImageUploadData") != BatchSize ||
        calls.Count("completeImageUpload") != BatchSize || calls.Count("startSession") != 1) {
        throw std::runtime_error(std::string(who) + ": " + std::to_string(calls.Total()) +
                                 " service calls, not one session and " +
                                 std::to_string(BatchSize) + " uploads");
    }
    if (!sideTotal) {
        sideTotal = calls.Total();
    } else if (*sideTotal != calls.Total()) {
        throw std::runtime_error(std::string(who) + ": " + std::to_string(calls.Total()) +
                                 " service calls, another round made " +
                                 std::to_string(*sideTotal));
    }
}

struct TurnFigures {
    // The longest gap between two turns once the service calls in it are taken out, where it
    // began (seconds into the batch, pictures uploaded by then) and how much of it the image
    // database took.
    double GapOutsideCallsMs = 0;
    double GapAtSeconds = 0;
    int GapAfterUploads = 0;
    double GapInDatabaseMs = 0;
    int GapsOver50Ms = 0;          // gaps of more than 50 ms, service calls taken out
    int GapsOverLimit = 0;         // and over the limit
    double GapWithoutCallsMs = 0;  // the longest gap that overlaps no service call at all
    double GapRawMs = 0;           // everything counted
    double Seconds = 0;            // the batch, the recorder running
    int Turns = 0;
    int Paints = 0;
    int Calls = 0;
    double CallsMs = 0;  // all service calls together
    double LongestCallMs = 0;
    double DatabaseMs = 0;  // all statements of the image database together
};

struct Context {
    QStringList Pictures;
    const LocalServiceProcess* Service = nullptr;
    QString AppFolder;
    QString EngineFolder;
    ServiceCalls Calls;
    std::optional<int> WindowCalls;  // service calls of a window round
    std::optional<int> EngineCalls;
    std::vector<TurnFigures> Turns;
};

TurnFigures turnFigures(const bench::EventLoopTurns& turns, const ServiceCalls& calls,
                        const std::vector<bench::TimeSpan>& databaseSpans) {
    constexpr double Ms = 1e6;
    TurnFigures figures;
    const std::vector<bench::TurnGap> gaps = turns.TurnGaps(calls.Spans);
    const bench::TurnGap* longest = nullptr;
    for (const bench::TurnGap& gap : gaps) {
        if (longest == nullptr || gap.Outside() > longest->Outside()) {
            longest = &gap;
        }
        if (gap.Inside == 0) {
            figures.GapWithoutCallsMs =
                std::max(figures.GapWithoutCallsMs, static_cast<double>(gap.To - gap.From) / Ms);
        }
        figures.GapsOver50Ms += gap.Outside() > 50 * Ms;
        figures.GapsOverLimit += gap.Outside() > GapLimitMs * Ms;
    }
    if (longest != nullptr) {
        figures.GapOutsideCallsMs = static_cast<double>(longest->Outside()) / Ms;
        figures.GapAtSeconds = static_cast<double>(longest->From) / 1e9;
        figures.GapAfterUploads =
            static_cast<int>(std::upper_bound(calls.CompletionEnds.begin(),
                                              calls.CompletionEnds.end(), longest->From) -
                             calls.CompletionEnds.begin());
        figures.GapInDatabaseMs =
            static_cast<double>(overlapNs(longest->From, longest->To, databaseSpans)) / Ms;
    }
    // The last gap ends at Stop.
    figures.Seconds = gaps.empty() ? 0 : static_cast<double>(gaps.back().To) / 1e9;
    figures.GapRawMs = turns.LongestTurnGapMs();
    figures.Turns = turns.Turns();
    figures.Paints = turns.Paints();
    figures.Calls = static_cast<int>(calls.Spans.size());
    for (const bench::TimeSpan& span : calls.Spans) {
        const double ms = static_cast<double>(span.End - span.Begin) / Ms;
        figures.CallsMs += ms;
        figures.LongestCallMs = std::max(figures.LongestCallMs, ms);
    }
    for (const bench::TimeSpan& span : databaseSpans) {
        figures.DatabaseMs += static_cast<double>(span.End - span.Begin) / Ms;
    }
    return figures;
}

// One batch through the window: the pictures added and made complete (not timed), then the
// Upload command, timed until the window says the batch is complete. With recordTurns the
// event-loop turns and the service calls are stamped too.
void windowRound(benchmark::State& state, Context& context, bool recordTurns) {
    QFile::remove(QDir(context.AppFolder).filePath(QStringLiteral("log.txt")));
    context.Calls.Reset();
    const QString endpoint = context.Service->endpoint();
    bench::BenchWindow window(context.AppFolder, {},
                              [&] { return makeUploader(endpoint, context.Calls); });
    TPTZevevUduduviMainForm& form = window.Form();
    TBatchList& list = form.BatchList();
    for (const QString& picture : context.Pictures) {
        list.AddImageFile(picture);
    }
    for (int row = 0; row < list.RowCount(); ++row) {
        TPTImageInfo* record = list.RecordAt(row);
        if (record == nullptr) {
            throw std::runtime_error("a row of the window has no record");
        }
        makeComplete(*record);
        record->RefreshRow();
    }
    list.UpdateStatusCounts();
    if (list.RowCount() != BatchSize) {
        throw std::runtime_error("the window holds " + std::to_string(list.RowCount()) +
                                 " rows instead of " + std::to_string(BatchSize));
    }
    form.UploadPage().ebUsername->setText(Username);
    form.UploadPage().ebPassword->setText(Password);
    bench::runEventsFor(50);

    std::optional<bench::EventLoopTurns> turns;
    if (recordTurns) {
        turns.emplace();
    }
    const DatabaseStatements statements(form.Store().Database().handle(),
                                        turns ? &*turns : nullptr);
    if (turns) {
        turns->Start();
        context.Calls.Clock = &*turns;
    }
    for (auto _ : state) {
        const RoundDeadline deadline;
        form.Commands().UploadAction->trigger();
        while (!saidOnlyCompleted(window.Boxes.Asked)) {
            if (!window.Boxes.Asked.isEmpty()) {
                throw std::runtime_error("the window said: " +
                                         window.Boxes.Asked.join(" | ").toStdString());
            }
            deadline.Check("window");
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    if (turns) {
        turns->Stop();
        context.Calls.Clock = nullptr;
    }

    if (!saidOnlyCompleted(window.Boxes.Asked) || list.RowCount() != 0) {
        throw std::runtime_error("window: " + std::to_string(list.RowCount()) +
                                 " pictures left in the batch; it said " +
                                 window.Boxes.Asked.join(" | ").toStdString());
    }
    checkCalls(context.Calls, "window", context.WindowCalls);
    checkAndClearReceived(*context.Service, context.Pictures, "window");
    if (turns) {
        context.Turns.push_back(turnFigures(*turns, context.Calls, statements.Spans()));
        state.counters["gap_ms"] = context.Turns.back().GapOutsideCallsMs;
        state.counters["paints"] = turns->Paints();
    }
    state.counters["db_ms"] = statements.Ms();
}

// The same batch through the engine alone: records made and completed with a host of their
// own over a fresh database (not timed), then uploaded one after another, each waited for.
void engineRound(benchmark::State& state, Context& context) {
    context.Calls.Reset();
    QDir().mkpath(context.EngineFolder);
    const QString database = QDir(context.EngineFolder).filePath(QStringLiteral("imagedata.db"));
    QFile::remove(database);
    bench::createImageDatabase(database);
    EngineHost host(database);
    std::vector<TPTImageInfo*> batch;
    for (const QString& picture : context.Pictures) {
        TPTImageInfo& record = host.Add(picture);
        makeComplete(record);
        batch.push_back(&record);
    }

    const DatabaseStatements statements(host.Store().Database().handle(), nullptr);
    const std::unique_ptr<TPTUploader> uploader =
        makeUploader(context.Service->endpoint(), context.Calls);
    uploader->Username = Username;
    uploader->Password = Password;
    bool finished = false;
    std::optional<QString> error;
    uploader->OnUploadComplete = [&finished](const QString&) { finished = true; };
    uploader->OnUploadError = [&](const QString& fileName, const TUploaderErrorInfo& info) {
        finished = true;
        error = fileName + QStringLiteral(": ") + info.Message;
    };

    for (auto _ : state) {
        const RoundDeadline deadline;
        for (TPTImageInfo* record : batch) {
            finished = false;
            uploader->UploadImage(*record);
            while (!finished) {
                deadline.Check("engine");
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
            if (error) {
                throw std::runtime_error("engine: the upload failed: " + error->toStdString());
            }
            host.DropReleased();
        }
    }
    uploader->Stop();
    state.counters["db_ms"] = statements.Ms();

    if (host.Held() != 0) {
        throw std::runtime_error("engine: " + std::to_string(host.Held()) +
                                 " uploaded records did not leave the batch");
    }
    checkCalls(context.Calls, "engine", context.EngineCalls);
    checkAndClearReceived(*context.Service, context.Pictures, "engine");
}

// Every timed round has a name of its own, so that each one's time is kept.
std::string roundName(const char* side, int round) {
    return std::string("window_upload_batch_") + side + "/" + std::to_string(round + 1);
}

// The middle value; of an even number, the mean of the two middle ones.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void registerRound(const std::string& name, std::function<void(benchmark::State&)> round) {
    benchmark::RegisterBenchmark(name.c_str(), std::move(round))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
}

int run(int argc, char** argv) {
    const fs::path base =
        fs::absolute(fs::path(bench::dataFolder(argc, argv))) / "window_upload_batch";
    Context context;
    context.Pictures = preparePictures(base);
    context.AppFolder = qPath(base / "app");
    context.EngineFolder = qPath(base / "engine");
    const LocalServiceProcess service({"--account", Username + QLatin1Char(':') + Password,
                                       "--token", QString::fromLatin1(SoftwareToken)});
    context.Service = &service;
    std::printf("window_upload_batch: %d pictures of %lld bytes to the local service at %s\n",
                BatchSize, static_cast<long long>(PictureBytes), qPrintable(service.endpoint()));

    // The rounds that record the window's event-loop turns come first and last: their 0 ms
    // timer keeps the main thread busy, so they are not timed against the engine. The first
    // also warms the page cache and the service up for the timed rounds.
    const auto turnsRound = [&context](benchmark::State& state) {
        windowRound(state, context, true);
    };
    registerRound("window_upload_batch_turns", turnsRound);
    // Alternating, so that a busy moment of the machine does not fall on one side only.
    for (int round = 0; round < Rounds; ++round) {
        registerRound(roundName("window", round),
                      [&context](benchmark::State& state) { windowRound(state, context, false); });
        registerRound(roundName("engine", round),
                      [&context](benchmark::State& state) { engineRound(state, context); });
    }
    registerRound("window_upload_batch_turns", turnsRound);

    benchmark::Initialize(&argc, argv);
    bench::FastestRunReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::vector<double> windowSeconds;
    std::vector<double> engineSeconds;
    std::vector<double> ratios;
    for (int round = 0; round < Rounds; ++round) {
        const auto window = reporter.fastest.find(roundName("window", round));
        const auto engine = reporter.fastest.find(roundName("engine", round));
        if (window == reporter.fastest.end() || engine == reporter.fastest.end()) {
            break;
        }
        windowSeconds.push_back(window->second);
        engineSeconds.push_back(engine->second);
        ratios.push_back(window->second / engine->second);
    }
    if (ratios.size() != static_cast<std::size_t>(Rounds) || context.Turns.empty()) {
        std::fprintf(stderr, "RESULT window_upload_batch missing: a benchmark did not run\n");
        return 1;
    }
    std::printf(
        "reference: the same %d uploads through the engine without a window (TPTUploader::"
        "UploadImage one after another, each waited for until OnUploadComplete)\n",
        BatchSize);
    std::printf("service calls per batch: window %d, engine %d\n", *context.WindowCalls,
                *context.EngineCalls);
    std::printf("round   window s   engine s   ratio\n");
    for (int round = 0; round < Rounds; ++round) {
        std::printf("%5d   %8.4f   %8.4f   %.3f\n", round + 1, windowSeconds[round],
                    engineSeconds[round], ratios[round]);
    }
    std::printf("window median %.4f s, engine median %.4f s\n", median(windowSeconds),
                median(engineSeconds));
    std::printf("ratio = median over %d rounds of (window round / the engine round after it)\n",
                Rounds);
    std::printf(
        "responsiveness, from %zu window batches of their own: the event loop's turns are "
        "stamped by a repeating 0 ms timer, every service call the engine makes on the main "
        "thread by a wrapper around its port, and the image database's statements by SQLite's "
        "profile\n",
        context.Turns.size());
    double longestGapMs = 0;
    for (const TurnFigures& turns : context.Turns) {
        longestGapMs = std::max(longestGapMs, turns.GapOutsideCallsMs);
        std::printf(
            "  batch of %.4f s: longest gap between two turns, service calls taken out, %.1f ms "
            "(%.1f s into the batch, after %d uploads; %.1f ms of it in the image database); "
            "gaps over 50 ms: %d, over %.0f ms: %d; longest gap with no service call in it "
            "%.1f ms; longest gap, service calls included, %.1f ms; %d turns, %d paint events; "
            "%d service calls, %.1f ms in all, the longest %.1f ms; image database %.1f ms\n",
            turns.Seconds, turns.GapOutsideCallsMs, turns.GapAtSeconds, turns.GapAfterUploads,
            turns.GapInDatabaseMs, turns.GapsOver50Ms, GapLimitMs, turns.GapsOverLimit,
            turns.GapWithoutCallsMs, turns.GapRawMs, turns.Turns, turns.Paints, turns.Calls,
            turns.CallsMs, turns.LongestCallMs, turns.DatabaseMs);
    }
    std::printf(
        "longest gap between two event-loop turns during a window batch, service calls taken "
        "out: %.1f ms (limit %.0f ms)\n",
        longestGapMs, GapLimitMs);
    std::printf("RESULT window_upload_batch ratio=%.3f limit=%.2f\n", median(ratios), Limit);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "window_upload_batch: %s\n", error.what());
        return 1;
    }
}
