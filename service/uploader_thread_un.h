#pragma once

#include "http_client.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// Posts one prepared request body at a time on a background thread and reports progress and
// the end of each transfer on the thread that created it (the main thread), waiting there
// until the callback has returned. Idle until StartUpload; the same HTTP connection serves
// the whole life of the program.
class TPTUploaderThread {
  public:
    // Body bytes written so far and the body's size.
    using TProgressEvent = std::function<void(std::uint32_t bytesSent, std::uint32_t bytesTotal)>;
    // The response body text; empty when the POST failed.
    using TCompleteEvent = std::function<void(const QString& response)>;

    TPTUploaderThread();
    // Stops the thread and waits for it to end.
    ~TPTUploaderThread();
    TPTUploaderThread(const TPTUploaderThread&) = delete;
    TPTUploaderThread& operator=(const TPTUploaderThread&) = delete;

    TProgressEvent OnProgress;
    TCompleteEvent OnComplete;
    // Reports that come sooner than this after the one before are left out, but for the one
    // of 100 %. Each report makes the transfer wait for the main thread; a window that
    // shows progress a few times a second need not stop it a hundred times per file. 0: every
    // report of the whole-percentage rule.
    std::atomic<int> MinProgressIntervalMs{0};

    // Main thread only, while the thread is idle or inside OnComplete: hands over one POST.
    // The thread owns the body from now on. Throws std::logic_error, and takes nothing, while
    // an earlier body still waits to be taken.
    void StartUpload(const QString& url, const QByteArray& contentType, QByteArray body);

    // Main thread: ends the thread; a POST in progress is aborted and still completes (with
    // an empty response).
    void Stop();

    // The connection, for tests that want to see small write pieces.
    THttpClient& HTTP();

  private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// The progress rule: a report each time the whole percentage (rounded half to even) rises.
class TUploadProgress {
  public:
    // Work begins: a new body of this size.
    void Begin(std::uint64_t bytesTotal);
    // Bytes written so far; true when this reaches a higher whole percentage than before.
    bool Advance(std::uint64_t bytesSent);
    int LastPercent() const { return FLastPercent; }

  private:
    std::uint64_t FBytesTotal = 0;
    int FLastPercent = 0;
};
