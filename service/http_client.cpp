#include "http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

namespace {

constexpr long kConnectTimeoutSeconds = 30;
// A transfer that moves less than this many bytes per second for kStallSeconds has stalled.
constexpr long kStallBytesPerSecond = 1;
constexpr long kStallSeconds = 120;
constexpr const char* kProtocols = "http,https";
const QString kClosedWithoutAnswer =
    QStringLiteral("The connection was closed before the server answered");

struct TEasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct TSlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using TEasyHandle = std::unique_ptr<CURL, TEasyCleanup>;
using THeaderList = std::unique_ptr<curl_slist, TSlistFree>;

void initCurlOnce() {
    // curl_global_init is not thread-safe itself; a function-local static runs it exactly once.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) {
        throw EHttpError(QString::fromUtf8(curl_easy_strerror(result)));
    }
}

template <typename T>
void setOption(CURL* handle, CURLoption option, T value) {
    const CURLcode result = curl_easy_setopt(handle, option, value);
    if (result != CURLE_OK) {
        throw EHttpError(QString::fromUtf8(curl_easy_strerror(result)));
    }
}

void append(THeaderList& list, const QByteArray& line) {
    curl_slist* head = curl_slist_append(list.get(), line.constData());
    if (head == nullptr) {
        throw std::bad_alloc();
    }
    if (!list) {
        list.reset(head);
    }
}

THeaderList buildHeaders(const QByteArray& contentType,
                         const QList<QPair<QByteArray, QByteArray>>& extraHeaders) {
    THeaderList list;
    // "Name:" removes curl's own header of that name; "Name;" sends one with an empty value.
    append(list,
           contentType.isEmpty() ? QByteArray("Content-Type:") : "Content-Type: " + contentType);
    // Before a large body curl would wait for a "100 Continue", which only delays it.
    append(list, "Expect:");
    for (const auto& [name, value] : extraHeaders) {
        append(list, value.isEmpty() ? name + ';' : name + ": " + value);
    }
    return list;
}

// Failures that say nothing about the request itself: the server was not there to take it.
bool isNoAnswer(CURLcode result, bool answerStarted) {
    switch (result) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return true;
        case CURLE_OPERATION_TIMEDOUT:
            return !answerStarted;
        default:
            return false;
    }
}

// One request's state, as curl's callbacks see it.
struct TExchange {
    TExchange(const QByteArray& body, std::size_t pieceSize, const std::atomic<bool>& disconnected,
              const THttpClient::TWriteProgress& onWriteProgress)
        : Body(body),
          PieceSize(pieceSize),
          Disconnected(disconnected),
          OnWriteProgress(onWriteProgress) {}

    const QByteArray& Body;
    std::size_t PieceSize;
    const std::atomic<bool>& Disconnected;
    const THttpClient::TWriteProgress& OnWriteProgress;
    std::size_t Offset = 0;      // body bytes handed to curl
    std::uint64_t Reported = 0;  // body bytes sent, as last passed to OnWriteProgress
    int RequestsStarted = 0;     // the times curl began to send this request
    bool ResendRefused = false;  // curl wanted to send the request once more
    bool AnswerStarted = false;  // a header line of the response came
    std::exception_ptr CallbackError;
    THttpResponse Response;

    std::size_t BodySize() const { return static_cast<std::size_t>(Body.size()); }
};

std::size_t readBody(char* buffer, std::size_t size, std::size_t count, void* data) {
    auto& exchange = *static_cast<TExchange*>(data);
    if (exchange.Disconnected) {
        return CURL_READFUNC_ABORT;
    }
    std::size_t piece = std::min(size * count, exchange.BodySize() - exchange.Offset);
    if (exchange.PieceSize > 0) {
        piece = std::min(piece, exchange.PieceSize);
    }
    std::memcpy(buffer, exchange.Body.constData() + exchange.Offset, piece);
    exchange.Offset += piece;
    return piece;
}

// curl rewinds the body to send the request again on a fresh connection when a kept-alive one
// closed before any answer came. The server may have read and handled it by then, so a request
// goes out at most once: the lost answer fails the POST like any network failure.
int seekBody(void* data, curl_off_t offset, int origin) {
    auto& exchange = *static_cast<TExchange*>(data);
    if (exchange.Offset > 0 || origin != SEEK_SET || offset != 0) {
        exchange.ResendRefused = exchange.Offset > 0;
        return CURL_SEEKFUNC_CANTSEEK;
    }
    return CURL_SEEKFUNC_OK;
}

// Called each time curl is about to send the request; a second time means a resend, which
// a request with no body bytes to rewind would otherwise get.
int startRequest(void* data, char*, char*, int, int) {
    auto& exchange = *static_cast<TExchange*>(data);
    if (++exchange.RequestsStarted > 1) {
        exchange.ResendRefused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

std::size_t storeBody(char* buffer, std::size_t size, std::size_t count, void* data) {
    static_cast<TExchange*>(data)->Response.Body.append(buffer, size * count);
    return size * count;
}

std::size_t readHeaderLine(char* buffer, std::size_t size, std::size_t count, void* data) {
    static_cast<TExchange*>(data)->AnswerStarted = true;
    const QByteArray line = QByteArray(buffer, size * count).trimmed();
    // Every status line replaces the previous one's phrase, so an interim 1xx response does not
    // leave its "Continue" behind. HTTP/2 has no reason phrase.
    if (line.startsWith("HTTP/")) {
        const qsizetype codeStart = line.indexOf(' ');
        const qsizetype phraseStart = codeStart < 0 ? -1 : line.indexOf(' ', codeStart + 1);
        static_cast<TExchange*>(data)->Response.StatusText =
            phraseStart < 0 ? QString() : QString::fromLatin1(line.mid(phraseStart + 1));
    }
    return size * count;
}

// Called after every step of the transfer and about once a second while waiting for the
// response. Progress counts the body bytes actually sent, not those copied into curl's buffer,
// which runs up to 64 KB ahead of the connection.
int followTransfer(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t bytesSent) {
    auto& exchange = *static_cast<TExchange*>(data);
    if (exchange.Disconnected) {
        return 1;
    }
    const auto sent = static_cast<std::uint64_t>(std::max<curl_off_t>(bytesSent, 0));
    if (sent <= exchange.Reported || !exchange.OnWriteProgress) {
        return 0;
    }
    exchange.Reported = sent;
    // An exception must not unwind through curl's C frames; Post rethrows it.
    try {
        exchange.OnWriteProgress(sent, exchange.BodySize());
    } catch (...) {
        exchange.CallbackError = std::current_exception();
        return 1;
    }
    return 0;
}

}  // namespace

struct THttpClient::TImpl {
    TEasyHandle Handle;
    THeaderList Headers;  // curl reads the list during the transfer without copying it
    char ErrorText[CURL_ERROR_SIZE] = {};
};

THttpClient::THttpClient() : FImpl(std::make_unique<TImpl>()) {
    initCurlOnce();
    FImpl->Handle.reset(curl_easy_init());
    CURL* handle = FImpl->Handle.get();
    if (handle == nullptr) {
        throw EHttpError(QStringLiteral("Cannot create an HTTP connection"));
    }
    setOption(handle, CURLOPT_NOSIGNAL, 1L);
    setOption(handle, CURLOPT_ERRORBUFFER, FImpl->ErrorText);
    setOption(handle, CURLOPT_POST, 1L);
    setOption(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // HTTP/2 status lines carry no reason phrase, and failures are reported with it.
    setOption(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    setOption(handle, CURLOPT_PROTOCOLS_STR, kProtocols);
    setOption(handle, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    setOption(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    setOption(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    setOption(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    setOption(handle, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
    setOption(handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    setOption(handle, CURLOPT_READFUNCTION, readBody);
    setOption(handle, CURLOPT_SEEKFUNCTION, seekBody);
    setOption(handle, CURLOPT_PREREQFUNCTION, startRequest);
    setOption(handle, CURLOPT_WRITEFUNCTION, storeBody);
    setOption(handle, CURLOPT_HEADERFUNCTION, readHeaderLine);
    setOption(handle, CURLOPT_XFERINFOFUNCTION, followTransfer);
    setOption(handle, CURLOPT_NOPROGRESS, 0L);
}

THttpClient::~THttpClient() = default;

THttpResponse THttpClient::Post(const QString& url, const QByteArray& contentType,
                                const QList<QPair<QByteArray, QByteArray>>& extraHeaders,
                                const QByteArray& body, const TWriteProgress& onWriteProgress) {
    if (FDisconnected) {
        throw EHttpError(QStringLiteral("Disconnected"));
    }
    CURL* handle = FImpl->Handle.get();
    FImpl->Headers = buildHeaders(contentType, extraHeaders);
    TExchange exchange(body, FWritePieceSize, FDisconnected, onWriteProgress);
    setOption(handle, CURLOPT_URL, url.toUtf8().constData());
    setOption(handle, CURLOPT_HTTPHEADER, FImpl->Headers.get());
    setOption(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    setOption(handle, CURLOPT_READDATA, &exchange);
    setOption(handle, CURLOPT_SEEKDATA, &exchange);
    setOption(handle, CURLOPT_PREREQDATA, &exchange);
    setOption(handle, CURLOPT_WRITEDATA, &exchange);
    setOption(handle, CURLOPT_HEADERDATA, &exchange);
    setOption(handle, CURLOPT_XFERINFODATA, &exchange);
    FImpl->ErrorText[0] = '\0';

    const CURLcode result = curl_easy_perform(handle);
    if (exchange.CallbackError) {
        std::rethrow_exception(exchange.CallbackError);
    }
    if (exchange.ResendRefused) {
        throw EHttpError(kClosedWithoutAnswer);
    }
    if (result != CURLE_OK) {
        throw EHttpError(
            QString::fromUtf8(FImpl->ErrorText[0] != '\0' ? FImpl->ErrorText
                                                          : curl_easy_strerror(result)),
            isNoAnswer(result, exchange.AnswerStarted));
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &exchange.Response.Status);
    const char* receivedType = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &receivedType);
    exchange.Response.ContentType = QByteArray(receivedType);
    return std::move(exchange.Response);
}

void THttpClient::Disconnect() {
    FDisconnected = true;
}

QString HttpLibraryVersion() {
    return QString::fromLatin1(curl_version_info(CURLVERSION_NOW)->version);
}
