/*
 * Holds back the window's UpdateRequest events so it paints at most once per interval. A request
 * that comes too soon is swallowed, and a single-shot timer sends one request when the interval
 * ends. FPassing lets that resent request through the filter.
 */
#include "paint_throttle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

TPaintThrottle::TPaintThrottle(QWidget& window, int intervalMs)
    : FWindow(window), FIntervalMs(intervalMs) {
    FLate.setSingleShot(true);
    connect(&FLate, &QTimer::timeout, this, [this] { paintNow(); });
    FWindow.installEventFilter(this);
}

TPaintThrottle::~TPaintThrottle() {
    FWindow.removeEventFilter(this);
    // What waited is drawn now: the request held back is the one the window waits on.
    if (FLate.isActive()) {
        FLate.stop();
        paintNow();
    }
}

void TPaintThrottle::paintNow() {
    FPassing = true;
    FSincePaint.restart();
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&FWindow, &request);
    FPassing = false;
}

bool TPaintThrottle::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &FWindow || event->type() != QEvent::UpdateRequest || FPassing) {
        return QObject::eventFilter(watched, event);
    }
    if (!FSincePaint.isValid() || FSincePaint.elapsed() >= FIntervalMs) {
        FSincePaint.restart();
        return false;
    }
    if (!FLate.isActive()) {
        // Only the first held-back request starts the timer, for the time left: with a 50 ms
        // interval and 20 ms since the last paint, it fires in 30 ms.
        FLate.start(FIntervalMs - static_cast<int>(FSincePaint.elapsed()));
    }
    return true;
}
