#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>

// The countdown of a paused upload: a number of seconds counted down once a second, shown as
// "hh:mm:ss", that runs its action when it reaches 0. It needs no window: the pause dialog shows
// its text and offers its two actions.
class TRetryCountdown : public QObject {
  public:
    static constexpr int kTickIntervalMs = 1000;

    explicit TRetryCountdown(QObject* parent = nullptr);

    // The time left changed: the text to show.
    std::function<void(const QString& timeLeft)> OnShowTimeLeft;
    // The countdown reached 0: hide the pause and restart ("Try again now").
    std::function<void()> OnElapsed;

    // Sets the seconds left, shows them and starts ticking.
    void StartCountdown(std::int32_t seconds);
    void Stop();
    bool Running() const { return FTimer.isActive(); }
    std::int32_t SecondsLeft() const { return FSecondsLeft; }

    // One tick of the timer; public so that tests need not wait a second.
    void Tick();

    // "%02d:%02d:%02d" of hours, minutes and seconds: 600 gives "00:10:00", 360000 gives
    // "100:00:00".
    static QString FormatTimeLeft(std::int32_t seconds);

  private:
    void showTimeLeft();

    QTimer FTimer;
    std::int32_t FSecondsLeft = 0;
};
