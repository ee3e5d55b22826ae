#include "main_thread_handoff.h"

#include <condition_variable>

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
        try {
            Function();
        } catch (...) {
        }
        {
            std::lock_guard lock(Mutex);
            Done = true;
        }
        Finished.notify_all();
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
            ++*running;
            call->RunOnCreatingThread();
            --*running;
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
