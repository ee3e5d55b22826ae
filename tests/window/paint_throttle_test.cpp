// A window drawn at most once per interval, with nothing it was asked to draw left out.

#include "paint_throttle.h"

#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

namespace {

class CountingWidget : public QWidget {
  public:
    using QWidget::QWidget;
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// A shown window with a child that counts its paints, drawn once already.
struct ShownWindow {
    ShownWindow() : child(new CountingWidget(&window)) {
        child->resize(50, 50);
        window.resize(100, 100);
        window.show();
    }
    bool drawn() {
        return QTest::qWaitForWindowExposed(&window) &&
               QTest::qWaitFor([this] { return child->paints > 0; });
    }

    QWidget window;
    CountingWidget* child;
};

}  // namespace

class PaintThrottleTest : public QObject {
    Q_OBJECT

  private slots:
    void changesInOneIntervalAreDrawnTogether();
    void whatWaitsIsDrawnWhenTheThrottleGoes();
};

void PaintThrottleTest::changesInOneIntervalAreDrawnTogether() {
    ShownWindow shown;
    QVERIFY(shown.drawn());
    CountingWidget* child = shown.child;
    TPaintThrottle throttle(shown.window, 300);
    const int before = child->paints;
    // Changes every few milliseconds for half a second: without the throttle, dozens of paints.
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 500) {
        child->update();
        QTest::qWait(5);
    }
    const int during = child->paints - before;
    QVERIFY2(during >= 1 && during <= 3, qPrintable(QString::number(during)));
}

void PaintThrottleTest::whatWaitsIsDrawnWhenTheThrottleGoes() {
    ShownWindow shown;
    QVERIFY(shown.drawn());
    CountingWidget* child = shown.child;
    int before = 0;
    {
        TPaintThrottle throttle(shown.window, 10'000);
        child->update();
        QTest::qWait(20);  // drawn: the first change of an interval goes through
        before = child->paints;
        child->update();
        QTest::qWait(50);
        QCOMPARE(child->paints, before);  // held back
    }
    QTRY_VERIFY(child->paints > before);
    // And the window draws as usual afterwards.
    const int after = child->paints;
    child->update();
    QTRY_VERIFY(child->paints > after);
}

QTEST_MAIN(PaintThrottleTest)
#include "paint_throttle_test.moc"
