#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl+C in the terminal) reach the main
// thread as a call of OnEndRequested instead of ending the process where it stands. The
// handler only writes the signal's number into a pipe; its reading end wakes the event loop.
// One object at a time: the handlers go back to the default when it is destroyed.
class TEndSignals : public QObject {
  public:
    explicit TEndSignals(QObject* parent = nullptr);
    ~TEndSignals() override;
    TEndSignals(const TEndSignals&) = delete;
    TEndSignals& operator=(const TEndSignals&) = delete;

    // False when the pipe could not be made: the signals then end the program as they would.
    bool Installed() const { return FNotifier != nullptr; }

    std::function<void(int signal)> OnEndRequested;

    static const int kSignals[3];

  private:
    void readSignals();

    int FPipe[2] = {-1, -1};
    QSocketNotifier* FNotifier = nullptr;
};
