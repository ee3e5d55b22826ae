/*
 * A repeating one-second QTimer drives the count: each tick takes one second off, shows the new
 * "hh:mm:ss" text, and at 0 stops and calls OnElapsed once.
 */
#include "retry_countdown.h"

TRetryCountdown::TRetryCountdown(QObject* parent) : QObject(parent) {
    FTimer.setInterval(kTickIntervalMs);
    FTimer.setSingleShot(false);
    connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
}

void TRetryCountdown::StartCountdown(std::int32_t seconds) {
    FSecondsLeft = seconds;
    showTimeLeft();
    FTimer.start();
}

void TRetryCountdown::Stop() {
    FTimer.stop();
}

void TRetryCountdown::Tick() {
    // Stopping first leaves the timer stopped at 0, so OnElapsed may call StartCountdown to begin
    // a fresh run.
    FTimer.stop();
    FSecondsLeft -= kTickIntervalMs / 1000;
    if (FSecondsLeft > 0) {
        FTimer.start();
        showTimeLeft();
        return;
    }
    // The label keeps the last time it showed.
    FSecondsLeft = 0;
    if (OnElapsed) {
        OnElapsed();
    }
}

QString TRetryCountdown::FormatTimeLeft(std::int32_t seconds) {
    const std::int32_t hours = seconds / 3600;
    const std::int32_t minutes = (seconds % 3600) / 60;
    const std::int32_t rest = seconds % 60;
    // 3725 seconds gives 1 hour, 2 minutes and 5 seconds: "01:02:05".
    return QString::asprintf("%02d:%02d:%02d", hours, minutes, rest)
        .replace(QLatin1Char(' '), QLatin1Char('0'));
}

void TRetryCountdown::showTimeLeft() {
    if (OnShowTimeLeft) {
        OnShowTimeLeft(FormatTimeLeft(FSecondsLeft));
    }
}
