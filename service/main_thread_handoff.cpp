#include "main_thread_handoff.h"

#include <condition_variable>

namespace {

std::mutex gErrorHandlerMutex;
TMainThreadHandOff::TErrorHandler gErrorHandler;  // guarded by gErrorHandlerMutex

// The escaped exception goes to the program's handler, or on into the event loop.
void handleEscaped(std::exception_ptr error) {
    TMainThreadHandOff::TErrorHandler handler;
    {
        std::lock_guard lock(gErrorHandlerMutex);
        handler = gErrorHandler;
    }
    if (!handler) {
        std::rethrow_exception(error);
    }
    handler(std::move(error));
}

// Counts a call as running until it ends, also when its error leaves for the event loop.
struct TRunningMark {
    explicit TRunningMark(int& count) : Count(count) { ++Count; }
    ~TRunningMark() { --Count; }
    TRunningMark(const TRunningMark&) = delete;
    TRunningMark& operator=(const TRunningMark&) = delete;
    int& Count;
};

}  // namespace

// Shared by the waiting worker and the queued call, so that either may outlive the other.
struct TMainThreadHandOff::TCall {
    std::function<void()> Function;
    std::mutex Mutex;
    std::condition_variable Finished;
    bool Done = false;       // guarded by Mutex
    bool Cancelled = false;  // guarded by Mutex

    void RunOnCreatingThread() {
        {
            std::lock_guard lock(Mutex);
            if (Cancelled) {
                return;
            }
        }
        std::exception_ptr escaped;
        try {
            Function();
        } catch (...) {
            escaped = std::current_exception();
        }
        {
            std::lock_guard lock(Mutex);
            Done = true;
        }
        Finished.notify_all();
        // The worker goes on while the error is handled, which may wait for the user.
        if (escaped) {
            handleEscaped(std::move(escaped));
        }
    }

    void MarkCancelled() {
        {
            std::lock_guard lock(Mutex);
            Cancelled = true;
        }
        Finished.notify_all();
    }
};

TMainThreadHandOff::TMainThreadHandOff() : FReceiver(std::make_unique<QObject>()) {}

TMainThreadHandOff::~TMainThreadHandOff() {
    // Destroyed from inside a call: the receiver is still delivering it, so it goes once control
    // is back in the event loop. Otherwise deleting it now discards calls still queued for it.
    if (*FRunning > 0) {
        FReceiver.release()->deleteLater();
    }
}

bool TMainThreadHandOff::Call(std::function<void()> function) {
    auto call = std::make_shared<TCall>();
    call->Function = std::move(function);
    {
        std::lock_guard lock(FMutex);
        if (FCancelled) {
            return false;
        }
        FWaiting = call;
    }
    QMetaObject::invokeMethod(
        FReceiver.get(),
        [call, running = FRunning] {
            const TRunningMark mark(*running);
            call->RunOnCreatingThread();
        },
        Qt::QueuedConnection);
    bool ran = false;
    {
        std::unique_lock lock(call->Mutex);
        call->Finished.wait(lock, [&call] { return call->Done || call->Cancelled; });
        ran = call->Done;
    }
    std::lock_guard lock(FMutex);
    FWaiting.reset();
    return ran;
}

void TMainThreadHandOff::Cancel() {
    std::shared_ptr<TCall> waiting;
    {
        std::lock_guard lock(FMutex);
        FCancelled = true;
        waiting = FWaiting;
    }
    if (waiting) {
        waiting->MarkCancelled();
    }
}

TMainThreadHandOff::TErrorHandler TMainThreadHandOff::SetErrorHandler(TErrorHandler handler) {
    std::lock_guard lock(gErrorHandlerMutex);
    std::swap(gErrorHandler, handler);
    return handler;
}
