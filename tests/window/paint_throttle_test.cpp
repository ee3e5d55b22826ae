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

}  // namespace

class PaintThrottleTest : public QObject {
    Q_OBJECT

  private slots:
    void changesInOneIntervalAreDrawnTogether();
    void whatWaitsIsDrawnWhenTheThrottleGoes();
};

void PaintThrottleTest::changesInOneIntervalAreDrawnTogether() {
    QWidget window;
    auto* child = new CountingWidget(&window);
    child->resize(50, 50);
    window.resize(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(child->paints > 0);
    TPaintThrottle throttle(window, 300);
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
    QWidget window;
    auto* child = new CountingWidget(&window);
    child->resize(50, 50);
    window.resize(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(child->paints > 0);
    int before = 0;
    {
        TPaintThrottle throttle(window, 10'000);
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
