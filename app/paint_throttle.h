#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

// While installed, a window repaints at most once per interval: the changes in between are
// drawn together. A batch upload changes the window several times per picture, and drawing each
// change would take longer than the upload.
class TPaintThrottle : public QObject {
  public:
    TPaintThrottle(QWidget& window, int intervalMs);
    ~TPaintThrottle() override;

  private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintNow();

    QWidget& FWindow;
    int FIntervalMs;
    QElapsedTimer FSincePaint;
    QTimer FLate;
    bool FPassing = false;
};
