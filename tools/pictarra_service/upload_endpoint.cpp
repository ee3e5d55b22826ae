#include "endpoints.h"
#include "http_answers.h"
#include "multipart_stream.h"
#include "operation_names.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

namespace {

constexpr const char* kRawContentType = "X-Upload-Content-Type";

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The last component of the client's name, safe as a file name here.
std::string storedName(const std::string& filename) {
    std::string name = filename.substr(filename.find_last_of("/\\") + 1);
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == ':') {
            c = '_';
        }
    }
    return name.empty() || name == "." || name == ".." ? "unnamed" : name;
}

// A part that may be the file, written to a hidden file in received/ as it arrives. The file is
// removed again unless keepAs() moved it to its stored name.
class SpooledPart {
  public:
    SpooledPart(const QString& folder, MultipartHeaders headers) : headers_(std::move(headers)) {
        static std::atomic<int> serial = 0;
        const QString prefix =
            folder + "/.incoming-" + QString::number(QCoreApplication::applicationPid()) + "-";
        // Never write into a file of someone else's, e.g. one left by a run that was killed.
        do {
            file_.setFileName(prefix + QString::number(++serial));
            created_ = file_.open(QIODevice::WriteOnly | QIODevice::NewOnly);
        } while (!created_ && file_.exists());
        written_ = created_;
    }
    ~SpooledPart() {
        if (created_ && !kept_) {
            file_.close();
            file_.remove();
        }
    }
    SpooledPart(const SpooledPart&) = delete;
    SpooledPart& operator=(const SpooledPart&) = delete;

    void write(std::string_view bytes) {
        const auto size = static_cast<qint64>(bytes.size());
        written_ = written_ && file_.write(bytes.data(), size) == size;
        md5_.addData(QByteArrayView(bytes.data(), size));
        bytes_ += size;
    }
    void close() {
        written_ = written_ && file_.flush();
        file_.close();
    }
    // Answers false when a byte could not be written or the file not moved.
    bool keepAs(const QString& path) {
        kept_ = written_ && file_.rename(path);
        return kept_;
    }

    const MultipartHeaders& headers() const { return headers_; }
    qint64 bytes() const { return bytes_; }
    std::string md5() const { return md5_.result().toHex().toStdString(); }

  private:
    MultipartHeaders headers_;
    QFile file_;
    QCryptographicHash md5_{QCryptographicHash::Md5};
    qint64 bytes_ = 0;
    bool created_ = false;
    bool written_ = false;
    bool kept_ = false;
};

// Keeps the parts that may be the file: the first part named "file" is it, else the first part
// with a filename. At most these two are written out; the others pass by.
class FileCatcher : public MultipartReceiver {
  public:
    explicit FileCatcher(QString folder) : folder_(std::move(folder)) {}

    void beginPart(const MultipartHeaders& headers) override {
        current_ = nullptr;
        if (named_) {
            return;
        }
        if (headers.name == "file") {
            withFilename_.reset();
            named_ = std::make_unique<SpooledPart>(folder_, headers);
            current_ = named_.get();
        } else if (!headers.filename.empty() && !withFilename_) {
            withFilename_ = std::make_unique<SpooledPart>(folder_, headers);
            current_ = withFilename_.get();
        }
    }
    void partContent(std::string_view bytes) override {
        if (current_ != nullptr) {
            current_->write(bytes);
        }
    }
    void endPart() override {
        if (current_ != nullptr) {
            current_->close();
        }
        current_ = nullptr;
    }

    SpooledPart* file() const { return named_ ? named_.get() : withFilename_.get(); }

  private:
    QString folder_;
    std::unique_ptr<SpooledPart> named_;
    std::unique_ptr<SpooledPart> withFilename_;
    SpooledPart* current_ = nullptr;
};

// What arrived for an upload address. A body for a known address with a multipart Content-Type
// is taken apart as it comes; any other is only counted.
struct IncomingBody {
    IncomingBody(const std::string& rawContentType, bool knownAddress, const QString& folder)
        : contentType(rawContentType),
          boundary(multipartBoundary(rawContentType)),
          catcher(folder) {
        if (knownAddress && boundary) {
            parts.emplace(*boundary, catcher);
        }
    }

    void take(const char* data, size_t size) {
        bytes += static_cast<qint64>(size);
        if (parts) {
            parts->feed(std::string_view(data, size));
        }
    }

    qint64 bytes = 0;
    std::string contentType;
    std::optional<std::string> boundary;
    FileCatcher catcher;
    std::optional<MultipartStream> parts;
};

// Stores the file the body held and answers the receipt.
void receive(httplib::Response& response, const std::string& token, const UploadSlot& slot,
             ServiceContext& context, IncomingBody& body, QJsonObject& entry) {
    entry.insert("body_bytes", body.bytes);
    if (!body.boundary) {
        answerText(response, 400, "Content-Type is not multipart/form-data with a boundary\n");
        entry.insert("error", "bad Content-Type: " + qs(body.contentType));
        return;
    }
    if (!body.parts->finish()) {
        const std::string& error = body.parts->error();
        answerText(response, 400, "Malformed multipart body: " + error + "\n");
        entry.insert("error", qs(error));
        return;
    }
    SpooledPart* part = body.catcher.file();
    if (part == nullptr) {
        answerText(response, 400, "The body holds no file\n");
        entry.insert("error", "no file part");
        return;
    }
    const std::string stored = "received/" + std::to_string(context.state.nextPictureNumber()) +
                               "-" + storedName(slot.filename);
    const QString path = QDir(qs(context.state.config().dataDir)).filePath(qs(stored));
    if (!part->keepAs(path)) {
        answerText(response, 500, "Cannot store the file\n");
        entry.insert("error", "cannot write " + path);
        return;
    }
    ReceivedUpload upload;
    upload.sessionId = slot.sessionId;
    upload.filename = slot.filename;
    upload.storedPath = stored;
    upload.bytes = part->bytes();
    upload.md5 = part->md5();
    const std::string receipt = context.state.acceptUpload(token, upload);
    answerText(response, 200, receipt);
    entry.insert("part_filename", qs(part->headers().filename));
    entry.insert("part_content_type", qs(part->headers().contentType));
    entry.insert("bytes", static_cast<qint64>(upload.bytes));
    entry.insert("md5", qs(upload.md5));
    entry.insert("stored", qs(stored));
    entry.insert("receipt", qs(receipt));
}

// Answers true when the rule answered the upload itself.
bool applyRule(const FaultRule& rule, httplib::Response& response) {
    switch (rule.kind) {
        case FaultKind::Delay:
            std::this_thread::sleep_for(std::chrono::milliseconds(rule.number));
            return false;
        case FaultKind::Refuse:
            answerText(response, rule.number < 0 ? 403 : rule.number, "Upload refused\n");
            return true;
        case FaultKind::Empty:
            answerText(response, 200, "");
            return true;
        default:
            return false;
    }
}

void handleUpload(ServiceContext& context, const httplib::Request& request,
                  httplib::Response& response, const httplib::ContentReader& reader) {
    const std::string token = request.matches[1];
    const std::optional<UploadSlot> slot = context.state.uploadSlot(token);
    IncomingBody body(request.get_header_value(kRawContentType), slot.has_value(),
                      QDir(qs(context.state.config().dataDir)).filePath("received"));
    // The whole body is read before anything is decided or answered, as when httplib read it
    // for us: whatever the answer, the connection stays in step for the next request, and a
    // client that gives up halfway leaves no call behind.
    const bool arrived = reader([&body](const char* data, size_t size) {
        body.take(data, size);
        return true;
    });
    if (!arrived) {
        return;
    }
    QJsonObject entry{{"operation", qs(std::string(kUploadOperation))},
                      {"params", QJsonObject{{"token", qs(token)}}}};
    const FaultPlan::Decision decision = context.faults.next(std::string(kUploadOperation));
    entry.insert("call", decision.callNumber);
    entry.insert("session", slot ? qs(slot->sessionId) : "");
    if (slot) {
        entry.insert("filename", qs(slot->filename));
    }
    bool answered = false;
    if (decision.rule) {
        entry.insert("injected", qs(decision.rule->source));
        if (decision.rule->kind == FaultKind::Drop) {
            dropAfterRecording(request, response, context, entry);
            return;
        }
        answered = applyRule(*decision.rule, response);
    }
    if (!answered) {
        if (slot) {
            receive(response, token, *slot, context, body, entry);
        } else {
            answerText(response, 404, "Unknown upload address\n");
        }
    }
    entry.insert("http_status", response.status);
    context.calls.record(entry);
}

}  // namespace

void registerUploadEndpoint(httplib::Server& server, ServiceContext& context) {
    server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
        if (request.path.rfind("/upload/", 0) == 0 && request.has_header("Content-Type")) {
            // httplib takes a multipart body apart by itself, strictly, even for a handler that
            // reads the body as it comes. Hiding the header hands the body on as it arrived. The
            // request is the server's own object; only the handler's view of it is const.
            auto& headers = const_cast<httplib::Request&>(request).headers;
            const std::string contentType = request.get_header_value("Content-Type");
            headers.erase("Content-Type");
            headers.emplace(kRawContentType, contentType);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Uploads may be large: the body goes into its file as it arrives instead of into memory.
    server.Post("/upload/(.*)",
                [&context](const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader& reader) {
                    handleUpload(context, request, response, reader);
                });
}
