#pragma once

#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>

// Lets a worker thread run a function on the thread that created this object (which runs a Qt
// event loop) and wait until it has returned. The creating thread can release a waiting worker
// with Cancel, so that it can join the worker without first returning to its event loop. It
// may be destroyed from inside one of the functions it runs.
class TMainThreadHandOff {
  public:
    // Receives, on the creating thread, an exception that escaped a function run there.
    using TErrorHandler = std::function<void(std::exception_ptr)>;

    TMainThreadHandOff();
    ~TMainThreadHandOff();
    TMainThreadHandOff(const TMainThreadHandOff&) = delete;
    TMainThreadHandOff& operator=(const TMainThreadHandOff&) = delete;

    // Worker thread: queues the function on the creating thread and waits for it. True when it
    // ran, also when it threw: the worker is released first and never sees the exception, which
    // goes to the error handler (below); false when the hand-off was cancelled first.
    bool Call(std::function<void()> function);

    // Creating thread: a Call waiting now returns at once and its function never runs, nor does
    // any later one.
    void Cancel();

    // The program's handler for exceptions escaping a function of any hand-off; answers the one
    // it replaces. Without one, such an exception goes on into the event loop that ran the
    // function, where the application object's notify() is the last to see it.
    static TErrorHandler SetErrorHandler(TErrorHandler handler);

  private:
    struct TCall;
    std::unique_ptr<QObject> FReceiver;
    // How many calls run on the creating thread right now. Shared with the queued calls and
    // touched only on the creating thread: a call may destroy this object, the owner closing
    // from inside one of its callbacks.
    std::shared_ptr<int> FRunning = std::make_shared<int>(0);
    std::mutex FMutex;
    std::shared_ptr<TCall> FWaiting;  // guarded by FMutex
    bool FCancelled = false;          // guarded by FMutex
};
