#include "endpoints.h"
#include "http_answers.h"
#include "multipart_body.h"
#include "operation_names.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>

#include <chrono>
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

const MultipartPart* filePart(const std::vector<MultipartPart>& parts) {
    for (const MultipartPart& part : parts) {
        if (part.name == "file") {
            return &part;
        }
    }
    for (const MultipartPart& part : parts) {
        if (!part.filename.empty()) {
            return &part;
        }
    }
    return nullptr;
}

// Takes the file out of the body, stores it and answers the receipt.
void receive(const httplib::Request& request, httplib::Response& response, const std::string& token,
             const UploadSlot& slot, ServiceContext& context, QJsonObject& entry) {
    entry.insert("body_bytes", static_cast<qint64>(request.body.size()));
    const std::string contentType = request.get_header_value(kRawContentType);
    const std::optional<std::string> boundary = multipartBoundary(contentType);
    if (!boundary) {
        answerText(response, 400, "Content-Type is not multipart/form-data with a boundary\n");
        entry.insert("error", "bad Content-Type: " + qs(contentType));
        return;
    }
    std::vector<MultipartPart> parts;
    std::string error;
    if (!parseMultipart(request.body, *boundary, parts, error)) {
        answerText(response, 400, "Malformed multipart body: " + error + "\n");
        entry.insert("error", qs(error));
        return;
    }
    const MultipartPart* part = filePart(parts);
    if (part == nullptr) {
        answerText(response, 400, "The body holds no file\n");
        entry.insert("error", "no file part");
        return;
    }
    const std::string stored = "received/" + std::to_string(context.state.nextPictureNumber()) +
                               "-" + storedName(slot.filename);
    QFile file(QDir(qs(context.state.config().dataDir)).filePath(qs(stored)));
    const QByteArrayView bytes(part->content.data(), static_cast<qsizetype>(part->content.size()));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(bytes.data(), bytes.size()) != bytes.size()) {
        answerText(response, 500, "Cannot store the file\n");
        entry.insert("error", "cannot write " + file.fileName());
        return;
    }
    file.close();
    ReceivedUpload upload;
    upload.sessionId = slot.sessionId;
    upload.filename = slot.filename;
    upload.storedPath = stored;
    upload.bytes = bytes.size();
    upload.md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
    const std::string receipt = context.state.acceptUpload(token, upload);
    answerText(response, 200, receipt);
    entry.insert("part_filename", qs(part->filename));
    entry.insert("part_content_type", qs(part->contentType));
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
                  httplib::Response& response) {
    const std::string token = request.matches[1];
    QJsonObject entry{{"operation", qs(std::string(kUploadOperation))},
                      {"params", QJsonObject{{"token", qs(token)}}}};
    const FaultPlan::Decision decision = context.faults.next(std::string(kUploadOperation));
    entry.insert("call", decision.callNumber);
    const std::optional<UploadSlot> slot = context.state.uploadSlot(token);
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
            receive(request, response, token, *slot, context, entry);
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
            // httplib takes a multipart body apart by itself, strictly and before any handler.
            // Hiding the header keeps the body as it arrived. The request is the server's own
            // object; only the handler's view of it is const.
            auto& headers = const_cast<httplib::Request&>(request).headers;
            const std::string contentType = request.get_header_value("Content-Type");
            headers.erase("Content-Type");
            headers.emplace(kRawContentType, contentType);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Post("/upload/(.*)",
                [&context](const httplib::Request& request, httplib::Response& response) {
                    handleUpload(context, request, response);
                });
}
