#include "uploader_thread_un.h"

#include "main_thread_handoff.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

// A POST handed over by StartUpload and not yet taken by the thread.
struct TPendingUpload {
    QString Url;
    QByteArray ContentType;
    QByteArray Body;
};

bool isSuccess(long status) {
    return status >= 200 && status <= 299;
}

}  // namespace

// The percentage of a body sent whole: always reported.
constexpr int kWholeBody = 100;

struct TPTUploaderThread::TState {
    explicit TState(TPTUploaderThread& owner) : Owner(owner) {}

    void Run();
    QString Send(TPendingUpload upload);

    // Read only by the callbacks running on the creating thread, never by the worker.
    TPTUploaderThread& Owner;
    THttpClient Http;
    TMainThreadHandOff HandOff;
    TUploadProgress Progress;  // the worker's own

    std::mutex Mutex;
    std::condition_variable Wake;
    std::optional<TPendingUpload> Pending;  // guarded by Mutex
    bool Terminated = false;                // guarded by Mutex

    std::thread Worker;
};

void TPTUploaderThread::TState::Run() {
    std::unique_lock lock(Mutex);
    for (;;) {
        Wake.wait(lock, [this] { return Terminated || Pending.has_value(); });
        if (Terminated) {
            return;
        }
        TPendingUpload upload = std::move(*Pending);
        Pending.reset();
        lock.unlock();

        // The body is freed when Send returns, before the callback runs.
        const QString response = Send(std::move(upload));
        HandOff.Call([&owner = Owner, response] {
            if (owner.OnComplete) {
                owner.OnComplete(response);
            }
        });
        lock.lock();
    }
}

QString TPTUploaderThread::TState::Send(TPendingUpload upload) {
    std::chrono::steady_clock::time_point lastReport{};
    const auto reportProgress = [this, &lastReport](std::uint64_t written, std::uint64_t total) {
        if (!Progress.Advance(written)) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        const auto interval = std::chrono::milliseconds(Owner.MinProgressIntervalMs.load());
        if (Progress.LastPercent() < kWholeBody &&
            lastReport != std::chrono::steady_clock::time_point{} && now - lastReport < interval) {
            return;
        }
        lastReport = now;
        HandOff.Call([&owner = Owner, written, total] {
            if (owner.OnProgress) {
                owner.OnProgress(static_cast<std::uint32_t>(written),
                                 static_cast<std::uint32_t>(total));
            }
        });
    };
    // Whatever went wrong, the caller learns only that this POST failed: an empty response.
    try {
        Progress.Begin(static_cast<std::uint64_t>(upload.Body.size()));
        const THttpResponse response =
            Http.Post(upload.Url, upload.ContentType, {}, upload.Body, reportProgress);
        return isSuccess(response.Status) ? QString::fromUtf8(response.Body) : QString();
    } catch (const std::exception&) {
        return {};
    }
}

TPTUploaderThread::TPTUploaderThread() : FState(std::make_unique<TState>(*this)) {
    FState->Worker = std::thread([state = FState.get()] { state->Run(); });
}

TPTUploaderThread::~TPTUploaderThread() {
    Stop();
    // The creating thread runs no queued callback while it waits here for the join, so a worker
    // waiting for one must give up.
    FState->HandOff.Cancel();
    FState->Worker.join();
}

void TPTUploaderThread::StartUpload(const QString& url, const QByteArray& contentType,
                                    QByteArray body) {
    {
        std::lock_guard lock(FState->Mutex);
        // Replacing a body the thread has not taken yet would leave its upload without an end.
        if (FState->Pending.has_value()) {
            throw std::logic_error("An upload is already waiting to be sent");
        }
        FState->Pending = TPendingUpload{url, contentType, std::move(body)};
    }
    FState->Wake.notify_one();
}

void TPTUploaderThread::Stop() {
    {
        std::lock_guard lock(FState->Mutex);
        FState->Terminated = true;
    }
    FState->Http.Disconnect();
    FState->Wake.notify_one();
}

THttpClient& TPTUploaderThread::HTTP() {
    return FState->Http;
}

void TUploadProgress::Begin(std::uint64_t bytesTotal) {
    FBytesTotal = bytesTotal;
    FLastPercent = 0;
}

bool TUploadProgress::Advance(std::uint64_t bytesSent) {
    if (FBytesTotal == 0) {
        return false;
    }
    const std::uint64_t scaled = bytesSent * 100;
    std::uint64_t percent = scaled / FBytesTotal;
    const std::uint64_t twiceRemainder = (scaled % FBytesTotal) * 2;
    // Nearest whole number, an exact half going to the even neighbour.
    if (twiceRemainder > FBytesTotal || (twiceRemainder == FBytesTotal && percent % 2 == 1)) {
        ++percent;
    }
    if (percent <= static_cast<std::uint64_t>(FLastPercent)) {
        return false;
    }
    FLastPercent = static_cast<int>(percent);
    return true;
}
