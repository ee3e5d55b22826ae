#include "end_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The pipe's writing end, for the handler; -1 when no object listens.
volatile sig_atomic_t gWriteEnd = -1;

void onEndSignal(int signal) {
    // Only what is async-signal-safe: write(2), and errno as the interrupted code had it.
    const int savedErrno = errno;
    const int fd = gWriteEnd;
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        // A full pipe already holds a request the main thread has yet to read.
        static_cast<void>(::write(fd, &byte, 1));
    }
    errno = savedErrno;
}

}  // namespace

const int TEndSignals::kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

TEndSignals::TEndSignals(QObject* parent) : QObject(parent) {
    if (::pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        FPipe[0] = FPipe[1] = -1;
        return;
    }
    gWriteEnd = FPipe[1];
    FNotifier = new QSocketNotifier(FPipe[0], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] { readSignals(); });
    struct sigaction action = {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on, so that no code elsewhere sees EINTR it never expected.
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

TEndSignals::~TEndSignals() {
    if (FNotifier == nullptr) {
        return;
    }
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) {
        ::sigaction(signal, &action, nullptr);
    }
    gWriteEnd = -1;
    ::close(FPipe[0]);
    ::close(FPipe[1]);
}

void TEndSignals::readSignals() {
    unsigned char bytes[16];
    ssize_t count = 0;
    while ((count = ::read(FPipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if (OnEndRequested) {
                OnEndRequested(bytes[i]);
            }
        }
    }
}
