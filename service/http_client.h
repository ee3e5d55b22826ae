#pragma once

#include "message_error.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

// A failed HTTP exchange: no connection, a time-out, a refused scheme, a disconnect. The
// message is the transport's own error text.
class EHttpError : public EMessageError {
  public:
    explicit EHttpError(const QString& message, bool noAnswer = false)
        : EMessageError(message), NoAnswer(noAnswer) {}

    // The server was never reached, or never began to answer: the connection was refused, the
    // name did not resolve, or the wait timed out before a status line came.
    bool NoAnswer;
};

struct THttpResponse {
    long Status = 0;         // e.g. 200
    QString StatusText;      // the reason phrase of the status line, e.g. "Internal Server Error"
    QByteArray ContentType;  // the Content-Type header as received, empty when none
    QByteArray Body;
};

// One HTTP connection (kept alive between requests) that posts a body and returns the
// response, whatever its status. Only "http" and "https" are spoken; certificates are
// verified; redirects are not followed; no cookies; the system's proxy settings (the
// http_proxy/https_proxy/no_proxy variables) apply. A connection attempt gives up after
// 30 seconds and a transfer in which no byte moves for 120 seconds is aborted. A request goes
// out at most once: when a kept-alive connection closes before its answer, the Post fails.
// Used from one thread at a time, except Disconnect.
class THttpClient {
  public:
    // Called while the body is being written: body bytes sent on the connection so far, and
    // the body's size.
    using TWriteProgress = std::function<void(std::uint64_t written, std::uint64_t total)>;

    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    // Posts the body. Throws EHttpError when no HTTP response was received.
    THttpResponse Post(const QString& url, const QByteArray& contentType,
                       const QList<QPair<QByteArray, QByteArray>>& extraHeaders,
                       const QByteArray& body, const TWriteProgress& onWriteProgress = {});

    // From any thread: a Post in progress fails, and so does every later one.
    void Disconnect();

    // Hands the body to the connection in pieces of at most this many bytes (0: as large as
    // the connection takes). Lets tests see fine-grained progress.
    void SetWritePieceSize(std::size_t bytes) { FWritePieceSize = bytes; }

  private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    std::atomic<bool> FDisconnected{false};
    std::size_t FWritePieceSize = 0;
};

// The HTTP library's version, for error reports.
QString HttpLibraryVersion();
