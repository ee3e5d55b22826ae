// The pause after a temporary server error, on its own.

#include "temporary_error_form_un.h"

#include "retry_countdown.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

// Each test builds its own form, so no state is shared between tests.
class TemporaryErrorFormTest : public QObject {
    Q_OBJECT

  private slots:
    void looksAsDesigned();
    void fitsItsReason_data();
    void fitsItsReason();
    void countdownEndRestartsOnce();
    void tryAgainNowRestartsAtOnceAndOnce();
    void cancellingNeverRestarts_data();
    void cancellingNeverRestarts();
    void withoutARestartTheEndOnlyHides();
};

void TemporaryErrorFormTest::looksAsDesigned() {
    // A freshly built form, before any countdown has started.
    TTemporaryUploadErrorForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Information"));
    QVERIFY(form.windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(form.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(form.windowFlags() & Qt::WindowMinimizeButtonHint));
    QCOMPARE(form.Label2->text(), QStringLiteral("Upload process has been temporarily paused. "));
    QCOMPARE(form.Label1->text(), QStringLiteral("Upload will automatically continue in"));
    QCOMPARE(form.lbReason->text(), QStringLiteral("Reason"));
    QVERIFY(form.lbReason->wordWrap());
    QCOMPARE(form.bbTryAgain->text(), QStringLiteral("Try again now"));
    QCOMPARE(form.bbCancelWait->text(), QStringLiteral("Stop waiting and cancel upload"));
    QVERIFY(form.Label1->font().bold());
    // Until a countdown starts, the form stays hidden and the timer does not run.
    QVERIFY(!form.isVisible());
    QVERIFY(!form.RetryTimer().Running());
}

void TemporaryErrorFormTest::fitsItsReason_data() {
    QTest::addColumn<QString>("reason");
    QTest::newRow("one line") << QStringLiteral("The service is busy.");
    // 200 repetitions make 1000 characters, which wrap onto many lines.
    QTest::newRow("many lines") << QStringLiteral("word ").repeated(200);
}

// The dialog is as large as what it shows: no blank space under a short reason, and a long
// one is shown whole with nothing cut off.
void TemporaryErrorFormTest::fitsItsReason() {
    QFETCH(QString, reason);
    TTemporaryUploadErrorForm form;
    form.lbReason->setText(reason);
    // Starting the countdown fills the time label before the layout is measured.
    form.StartCountdown(600);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Waits for the layout to settle. The label's height then equals the height its wrapped text
    // needs at its width, so there is no blank space and nothing is cut.
    QTRY_COMPARE(form.lbReason->height(), form.lbReason->heightForWidth(form.lbReason->width()));
    QVERIFY(form.lbReason->width() >= 400);
    // The countdown follows the reason at a line's distance at most.
    const int gap = form.Label1->geometry().top() - form.lbReason->geometry().bottom();
    QVERIFY2(gap <= 2 * form.fontMetrics().height(), qPrintable(QString::number(gap)));
    // Each of the other widgets gets at least its preferred width and lies wholly inside the
    // dialog.
    for (QWidget* widget :
         {static_cast<QWidget*>(form.Label1), static_cast<QWidget*>(form.lbTimeLeft),
          static_cast<QWidget*>(form.bbTryAgain), static_cast<QWidget*>(form.bbCancelWait)}) {
        QVERIFY(widget->width() >= widget->sizeHint().width());
        QVERIFY(form.rect().contains(widget->geometry()));
    }
}

void TemporaryErrorFormTest::countdownEndRestartsOnce() {
    TTemporaryUploadErrorForm form;
    int restarts = 0;
    // Counts the restarts, so the test can check there is exactly one.
    form.OnTryAgain = [&restarts](TTemporaryUploadErrorForm&) { ++restarts; };
    form.StartCountdown(2);
    form.show();
    // Two seconds show as hours:minutes:seconds.
    QCOMPARE(form.lbTimeLeft->text(), QStringLiteral("00:00:02"));
    form.RetryTimer().Tick();
    QCOMPARE(form.lbTimeLeft->text(), QStringLiteral("00:00:01"));
    QCOMPARE(restarts, 0);
    // The tick that reaches zero calls OnTryAgain once, hides the form and stops the timer.
    form.RetryTimer().Tick();
    QCOMPARE(restarts, 1);
    QVERIFY(!form.isVisible());
    QVERIFY(!form.RetryTimer().Running());
    // The last tick does not update the time label, so it still shows one second.
    QCOMPARE(form.lbTimeLeft->text(), QStringLiteral("00:00:01"));
}

void TemporaryErrorFormTest::tryAgainNowRestartsAtOnceAndOnce() {
    TTemporaryUploadErrorForm form;
    int restarts = 0;
    form.OnTryAgain = [&restarts](TTemporaryUploadErrorForm&) { ++restarts; };
    // 600 seconds show as "00:10:00".
    form.StartCountdown(600);
    form.show();
    QCOMPARE(form.lbTimeLeft->text(), QStringLiteral("00:10:00"));
    // The button restarts at once without waiting for the timer, then hides the form and stops the
    // timer.
    form.bbTryAgain->click();
    QCOMPARE(restarts, 1);
    QVERIFY(!form.isVisible());
    QVERIFY(!form.RetryTimer().Running());
}

void TemporaryErrorFormTest::cancellingNeverRestarts_data() {
    QTest::addColumn<QString>("how");
    // Each row ends the wait a different way: the button, the close box or the Escape key.
    QTest::newRow("Stop waiting") << "button";
    QTest::newRow("close box") << "close";
    QTest::newRow("Escape") << "escape";
}

void TemporaryErrorFormTest::cancellingNeverRestarts() {
    QFETCH(QString, how);
    TTemporaryUploadErrorForm form;
    int restarts = 0;
    form.OnTryAgain = [&restarts](TTemporaryUploadErrorForm&) { ++restarts; };
    form.StartCountdown(5);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    if (how == QLatin1String("button")) {
        form.bbCancelWait->click();
    } else if (how == QLatin1String("close")) {
        form.close();
    } else {
        QTest::keyClick(&form, Qt::Key_Escape);
    }
    QVERIFY(!form.isVisible());
    QVERIFY(!form.RetryTimer().Running());
    // None of the three ways calls OnTryAgain.
    QCOMPARE(restarts, 0);
}

void TemporaryErrorFormTest::withoutARestartTheEndOnlyHides() {
    TTemporaryUploadErrorForm form;
    // A negative start with no OnTryAgain set.
    form.StartCountdown(-5);
    form.show();
    // A single tick ends the wait. The form only hides, and the seconds left read 0.
    form.RetryTimer().Tick();
    QVERIFY(!form.isVisible());
    QCOMPARE(form.RetryTimer().SecondsLeft(), 0);
}

QTEST_MAIN(TemporaryErrorFormTest)
#include "temporary_error_form_test.moc"
