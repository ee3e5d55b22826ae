// Uploading from the window to the local Pictarra service.

#include "window_fixture.h"

#include "app_texts.h"
#include "batch_list_un.h"
#include "metadata_panel_un.h"
#include "temporary_error_form_un.h"
#include "upload_control_un.h"
#include "upload_log.h"
#include "upload_page_un.h"

#include "image_info_un.h"
#include "local_service.h"
#include "pt_uploader_un.h"
#include "retry_countdown.h"
#include "settings_store_un.h"

#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <tuple>

namespace {

// The first line of the box that ends a batch. Counts may follow it on a second line after "\n".
const QString kCompleted = QStringLiteral("Image batch upload has been completed.");

QString readFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as an empty string, so a missing batch file simply
    // compares unequal.
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

// The log's lines without their time stamps, newest first.
QStringList logTexts(const TUploadLog& log) {
    QStringList texts;
    for (const QString& line : log.Lines()) {
        // Keeps everything after the first ": ". The time stamp's own colons have no space after
        // them, so a line "<stamp>: Upload paused" gives "Upload paused", and an error text that
        // itself contains ": " stays whole.
        texts.append(line.section(QStringLiteral(": "), 1));
    }
    return texts;
}

// A window against a fresh local service with the account demo/demo.
struct UploadFixture {
    // The service is started with the account demo/demo and allowed prices from 1 to 100. Options
    // such as --fault are appended to these.
    explicit UploadFixture(const QStringList& serviceOptions = {})
        : service(QStringList{"--account", "demo:demo", "--min-price", "1", "--max-price", "100",
                              "--quiet"} +
                  serviceOptions) {
        // service is declared before window, so it is built first. Its endpoint is handed to the
        // window once both exist.
        window.serviceEndpoint = service.endpoint();
    }

    // Adds complete pictures with these prices.
    void addPictures(const QList<double>& prices) {
        for (const double price : prices) {
            // Each picture is named after the row count at that moment: p0.jpg, p1.jpg and so on.
            const int row = window.form().BatchList().RowCount();
            files.append(window.writeJpeg(QStringLiteral("p%1.jpg").arg(row),
                                          QStringLiteral("Picture %1").arg(row)));
            window.form().BatchList().AddImageFile(files.last());
            // makeComplete fills in the row with the given price, so the batch passes the
            // completeness check.
            window.makeComplete(row, price);
        }
    }

    void setCredentials(const QString& user, const QString& password) {
        window.form().UploadPage().ebUsername->setText(user);
        window.form().UploadPage().ebPassword->setText(password);
    }

    // A box with this text, or whose first line it is.
    bool waitForBox(const QString& text, int timeoutMs = 60000) {
        // Polls until a shown box either has exactly this text or has it as its first line.
        // kCompleted matches "…completed.\n2 uploaded, 1 failed.". Returns false if the time runs
        // out.
        return QTest::qWaitFor(
            [&] {
                const QStringList texts = window.boxes.texts();
                return std::any_of(texts.begin(), texts.end(), [&text](const QString& shown) {
                    return shown == text || shown.startsWith(text + QLatin1Char('\n'));
                });
            },
            timeoutMs);
    }

    TUploadControl& control() { return window.form().UploadControl(); }

    // Presses Pause, or Resume, by one of its routes: "keys" (Ctrl+P), "toolbar" or "page".
    void pressPause(const QString& route) {
        TPTZevevUduduviMainForm& form = window.form();
        QAction* pause = form.Commands().PauseUploadAction;
        if (route == QLatin1String("keys")) {
            QWidget* log = form.UploadPage().moUploadLog;
            // The shortcut reaches the action only when a widget in the window has keyboard focus.
            // A failed QVERIFY here returns from this helper only, but the test is still marked as
            // failed.
            QVERIFY(window.focusForKeys(*log));
            QTest::keyClick(log, Qt::Key_P, Qt::ControlModifier);
        } else if (route == QLatin1String("toolbar")) {
            // The toolbar is looked up by its object name. widgetForAction returns the button that
            // Qt made for the Pause action.
            auto* toolbar = form.findChild<QToolBar*>(QStringLiteral("tbUploadActions"));
            QVERIFY(toolbar != nullptr);
            auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(pause));
            QVERIFY(button != nullptr);
            button->click();
        } else {
            form.UploadPage().bbPause->click();
        }
    }

    // What a screen reader calls the Upload page's Pause button.
    QString pauseButtonName() {
        QAccessibleInterface* accessible =
            QAccessible::queryAccessibleInterface(window.form().UploadPage().bbPause);
        // A widget with no accessible interface gives an empty name.
        return accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
    }

    // Opens the window with complete pictures of these prices and starts their upload as demo.
    bool startBatch(const QList<double>& prices) {
        // Returns false only when the window did not open. It does not wait for the upload it
        // starts.
        if (!window.open()) {
            return false;
        }
        addPictures(prices);
        setCredentials(QStringLiteral("demo"), QStringLiteral("demo"));
        window.form().Commands().UploadAction->trigger();
        return true;
    }

    // Declared before window, so the service outlives the window that talks to it.
    LocalPictarraService service;
    WindowFixture window;
    QStringList files;
};

}  // namespace

class UploadWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void logTimesFollowTheLocale();
    void logTimesAreTheLocalTime();
    // This test only does work when it is started as a child process by logTimesAreTheLocalTime.
    void logClockInIndia();
    void uploadChecksTheBatchInOrder_data();
    void uploadChecksTheBatchInOrder();
    void imagesUploadedBeforeAreTakenOutOnOk();
    void plainFailureIsLoggedAndPassedOver();
    void criticalErrorStopsTheBatchWithOneBox();
    void temporaryErrorPausesAndRestarts_data();
    void temporaryErrorPausesAndRestarts();
    void pauseCanBeCancelled_data();
    void pauseCanBeCancelled();
    void secondTemporaryErrorWhileCountingOverwritesThePause();
    void closeWhileTheEngineCallsTheServiceIsAsked();
    void closeBeforeTheFirstImageStartsNothing();
    void closeDuringATransfer_data();
    void closeDuringATransfer();
    void progressShowsTheLatestOncePerInterval();
    void progressIsEmptyWhenNothingIsSent_data();
    void progressIsEmptyWhenNothingIsSent();
    void logLinesReachTheScreenNewestFirst();
    void progressRoundsHalvesToEven_data();
    void progressRoundsHalvesToEven();
    void logStampsUseTheUsersSeparators_data();
    void logStampsUseTheUsersSeparators();
    void aPictureTakenOutDuringItsUploadLeavesWhenItEnds();
    void aCloseRefusedForItsPriceLetsTheBatchGoOn();
    void anUploadStartedByHandEndsThePause();
    void pauseHoldsAfterThePictureBeingSent_data();
    void pauseHoldsAfterThePictureBeingSent();
    void pausingTheLastPictureEndsTheBatchAsUsual();
    void resumeBeforeThePauseHeldCallsItOff();
    void aCloseWhilePausedAsksNothingAndSaves();
    void aPauseAskedForBeforeATemporaryErrorHolds();
    void resumeKeepsTheBatchHeldWhileAPictureIsIncomplete();
    void theSamePictureIsUploadedOnceInABatch();
    void aServiceThatCannotBeReachedPausesTheBatch();
    void dropsAreRefusedWhileABatchRuns();
};

// Log lines are stamped with the user's own date and time marks, also after the locale changed.
void UploadWindowTest::logTimesFollowTheLocale() {
    const QDateTime time(QDate(2026, 3, 4), QTime(5, 6, 7));
    const QDateTime early(QDate(987, 11, 30), QTime(23, 0, 59));
    const std::tuple<const char*, QDateTime, QString> cases[] = {
        {"en_US", time, QStringLiteral("03/04/2026 05:06:07")},
        {"de_DE", time, QStringLiteral("03.04.2026 05:06:07")},
        {"en_US", time, QStringLiteral("03/04/2026 05:06:07")},
        {"en_US", early, QStringLiteral("11/30/0987 23:00:59")},
    };
    for (const auto& [locale, when, expected] : cases) {
        QLocale::setDefault(QLocale(QLatin1String(locale)));
        const QString stamp = TUploadLog::TimeStamp(when);
        // The locale is restored before the comparison, because a failing QCOMPARE returns at once
        // and would otherwise leave later tests in the changed locale.
        QLocale::setDefault(QLocale::c());
        QCOMPARE(stamp, expected);
    }
}

// The log's clock keeps the time zone's offset for a minute; it gives the local time all the
// same, in a zone far from UTC and at a half hour. Qt reads the zone once, so the check runs in
// a copy of this test started in that zone.
void UploadWindowTest::logTimesAreTheLocalTime() {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child gets a time zone with a half-hour offset through TZ. The rest of the environment
    // is kept.
    environment.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Kolkata"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // QTest runs only the test function named on the command line.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("logClockInIndia")});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    QVERIFY2(child.exitCode() == 0, qPrintable(output));
    // A skipped test also exits with 0. The PASS line proves the check actually ran in the child.
    QVERIFY2(output.contains(QStringLiteral("PASS   : UploadWindowTest::logClockInIndia()")),
             qPrintable(output));
}

void UploadWindowTest::logClockInIndia() {
    // In the parent, TZ is not this zone, so the test skips itself.
    if (qgetenv("TZ") != "Asia/Kolkata") {
        QSKIP("started by logTimesAreTheLocalTime");
    }
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime now = TUploadLog::LocalNow();
    const QDateTime after = QDateTime::currentDateTime();
    // An offset of 5 × 3600 + 30 × 60 = 19800 seconds proves the zone took effect.
    QCOMPARE(after.offsetFromUtc(), 5 * 3600 + 30 * 60);
    QCOMPARE(now.offsetFromUtc(), after.offsetFromUtc());
    // The two clock readings bracket the log's clock, so its time must fall between them.
    QVERIFY(before <= now && now <= after);
    const QString stamp = TUploadLog::TimeStamp(now);
    // The stamp has one-second resolution, and a second may tick over between the readings, so
    // either bracket's stamp is accepted.
    QVERIFY2(stamp == TUploadLog::TimeStamp(before) || stamp == TUploadLog::TimeStamp(after),
             qPrintable(stamp));
}

void UploadWindowTest::uploadChecksTheBatchInOrder_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("caption");
    QTest::newRow("incomplete image")
        << "incomplete"
        << "Please fill all the information for all images in the batch before proceeding to "
           "upload."
        << "Upload";
    // The captions differ: a missing price is reported under "Upload", and the other cases under
    // "Message".
    QTest::newRow("empty batch") << "empty"
                                 << "There are no images to upload in this batch."
                                 << "Message";
    QTest::newRow("no user name") << "no user"
                                  << "Please specify your Pictarra username and password to "
                                     "upload your images."
                                  << "Message";
    QTest::newRow("no password") << "no password"
                                 << "Please specify your Pictarra username and password to "
                                    "upload your images."
                                 << "Message";
}

void UploadWindowTest::uploadChecksTheBatchInOrder() {
    QFETCH(QString, situation);
    QFETCH(QString, message);
    QFETCH(QString, caption);
    UploadFixture f;
    QVERIFY(f.window.open());
    if (situation != QLatin1String("empty")) {
        f.addPictures({5, 6});
    }
    if (situation == QLatin1String("incomplete")) {
        // A price of 0 makes the second picture incomplete.
        f.window.record(1).SetPrice(0);
    }
    f.setCredentials(
        situation == QLatin1String("no user") ? QString() : QStringLiteral("demo"),
        situation == QLatin1String("no password") ? QString() : QStringLiteral("demo"));
    f.window.form().Commands().UploadAction->trigger();
    // Exactly one box is shown: the first failed check stops the command.
    QCOMPARE(f.window.boxes.texts(), QStringList{message});
    QCOMPARE(f.window.boxes.asked.first().caption, caption);
    // Nothing was sent and the commands stay usable.
    QCOMPARE(f.service.operations(), QStringList());
    QVERIFY(f.window.form().Commands().AddImageAction->isEnabled());
    // The incomplete case is expected on page 0 and every other case on page 1.
    QCOMPARE(f.window.form().PageControl().currentIndex(),
             situation == QLatin1String("incomplete") ? 0 : 1);
    if (situation.startsWith(QLatin1String("no "))) {
        // The batch file was written before the credentials were checked.
        QCOMPARE(readFile(f.window.appFolder() + QStringLiteral("images.txt")),
                 f.files.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    }
}

void UploadWindowTest::imagesUploadedBeforeAreTakenOutOnOk() {
    UploadFixture f;
    QVERIFY(f.window.open());
    f.addPictures({5, 6, 7});
    for (const int row : {0, 2}) {
        // Rows 0 and 2 are set up as uploaded earlier: their file time is moved back a day and
        // their result is OK.
        setModificationTime(f.files[row], QDateTime::currentDateTime().addDays(-1));
        f.window.record(row).SetUploadResult(QStringLiteral("OK"));
    }
    f.window.record(1).Failed = true;  // failed in an earlier run: tried again
    f.setCredentials(QStringLiteral("demo"), QStringLiteral("demo"));

    // Cancel leaves all three rows in place and starts nothing.
    f.window.boxes.answers = {mbCancel};
    f.window.form().Commands().UploadAction->trigger();
    QCOMPARE(f.window.form().BatchList().RowCount(), 3);
    QCOMPARE(f.window.boxes.asked.size(), 1);
    QCOMPARE(f.window.boxes.asked.first().caption, QStringLiteral("Information"));
    // The box offers OK and Cancel, and both answers are exercised below.
    QCOMPARE(f.window.boxes.asked.first().buttons, TMsgButtons(mbOK | mbCancel));
    QVERIFY(f.window.boxes.asked.first().text.startsWith(
        QStringLiteral("This batch contains images that were successfully uploaded to Pictarra "
                       "before.\n\nPlease click OK")));

    f.window.boxes.answers = {mbOK};
    f.window.form().Commands().UploadAction->trigger();
    QVERIFY(f.waitForBox(kCompleted));
    QCOMPARE(f.window.boxes.asked.size(), 3);  // asked once for both, then the end
    QCOMPARE(f.window.form().BatchList().RowCount(), 0);
    // Only the second picture is sent; the two already uploaded ones are taken out instead.
    QCOMPARE(f.service.operations().count(QStringLiteral("upload")), 1);

    // Every image uploaded before: all go, then the batch is empty.
    f.addPictures({8});
    // The new picture is marked as uploaded too, so OK removes it and nothing is left to send.
    setModificationTime(f.files.last(), QDateTime::currentDateTime().addDays(-1));
    f.window.record(0).SetUploadResult(QStringLiteral("OK"));
    f.window.boxes.asked.clear();
    f.window.boxes.answers = {mbOK};
    f.window.form().Commands().UploadAction->trigger();
    QCOMPARE(f.window.boxes.texts().last(),
             QStringLiteral("There are no images to upload in this batch."));
    // The status bar's first panel reflects the empty batch.
    QCOMPARE(f.window.statusPanel(0), QStringLiteral("0 total image(s)"));
}

void UploadWindowTest::plainFailureIsLoggedAndPassedOver() {
    UploadFixture f;
    QVERIFY(f.window.open());
    // A price of 500 is above the service's maximum of 100, so the second picture is refused.
    f.addPictures({5, 500, 7});
    f.setCredentials(QStringLiteral("demo"), QStringLiteral("demo"));
    // The batch file is written before the box tells of the end.
    QString batchFileAtTheEnd;
    // This callback runs while a box is shown. It reads the batch file at the moment the end box
    // appears, to prove the file was already written.
    f.window.boxes.whileShown = [&](const ScriptedMessageBoxes::Asked& box) {
        if (box.text.startsWith(kCompleted)) {
            batchFileAtTheEnd = readFile(f.window.appFolder() + QStringLiteral("images.txt"));
        }
    };
    f.window.form().Commands().UploadAction->trigger();
    // Adding pictures is disabled while the batch runs.
    QVERIFY(!f.window.form().Commands().AddImageAction->isEnabled());
    QVERIFY(f.waitForBox(kCompleted));
    // The end says what became of the batch.
    QCOMPARE(f.window.boxes.texts(), QStringList{kCompleted + "\n2 uploaded, 1 failed."});

    // Only the failed picture stays, with its error; the batch file follows.
    QCOMPARE(f.window.rowFileNames(), QStringList{f.files[1]});
    QVERIFY(f.window.record(0).Failed);
    QVERIFY(f.window.record(0).UploadResult.startsWith(QStringLiteral("Error: Price")));
    // Its result column was fitted by the time the batch ended, not some time after.
    const QTreeView& view = f.window.form().BatchList().View();
    // The column must be at least as wide as its cell needs, capped at 360 pixels.
    const int fitted = std::min(
        view.sizeHintForIndex(view.model()->index(0, TBatchListModel::colUploadResult)).width(),
        360);
    QVERIFY2(
        view.header()->sectionSize(TBatchListModel::colUploadResult) >= fitted,
        qPrintable(QString::number(view.header()->sectionSize(TBatchListModel::colUploadResult))));
    QCOMPARE(readFile(f.window.appFolder() + QStringLiteral("images.txt")),
             f.files[1] + QStringLiteral("\r\n"));
    QCOMPARE(batchFileAtTheEnd, f.files[1] + QStringLiteral("\r\n"));
    // The refused picture never reached the upload operation, so only two are recorded.
    QCOMPARE(f.service.operations().count(QStringLiteral("upload")), 2);
    QVERIFY(f.window.form().Commands().AddImageAction->isEnabled());
    QVERIFY(f.window.form().Commands().UploadAction->isEnabled());

    const QStringList texts = logTexts(f.control().Log());
    QCOMPARE(texts.first(), QStringLiteral("Image batch upload has been completed"));
    const QString error =
        QStringLiteral("Error uploading file (") + f.files[1] +
        QStringLiteral(
            "): Price for this image ($500.00) is not within allowed limits ($1.00 "
            "to $100.00)");
    QVERIFY2(texts.contains(error), qPrintable(texts.join('\n')));
    // Newest first: the third picture was queued after the second one failed.
    const auto at = [&texts](const QString& text) { return texts.indexOf(text); };
    QVERIFY(at(QStringLiteral("Upload complete: ") + f.files[2]) <
            at(QStringLiteral("Queueing image ") + f.files[2]));
    QVERIFY(at(QStringLiteral("Queueing image ") + f.files[2]) < at(error));
    QVERIFY(at(error) < at(QStringLiteral("Queueing image ") + f.files[1]));
    QVERIFY(at(QStringLiteral("Queueing image ") + f.files[1]) <
            at(QStringLiteral("Upload complete: ") + f.files[0]));

    // The window shows the same lines in the same order, and so does log.txt.
    QCOMPARE(f.window.form().UploadPage().moUploadLog->toPlainText(),
             f.control().Log().Lines().join('\n'));
    QCOMPARE(readFile(f.window.appFolder() + QStringLiteral("log.txt")),
             f.control().Log().Lines().join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

void UploadWindowTest::criticalErrorStopsTheBatchWithOneBox() {
    UploadFixture f;
    QVERIFY(f.window.open());
    f.addPictures({5, 6});
    // A wrong password is refused by the service's account check.
    f.setCredentials(QStringLiteral("demo"), QStringLiteral("wrong"));
    f.window.form().Commands().UploadAction->trigger();
    QVERIFY(f.waitForBox(QStringLiteral("Please check your Pictarra username and password.")));
    // The short wait gives a second box time to appear, so the count of one means something.
    QTest::qWait(200);
    QCOMPARE(f.window.boxes.asked.size(), 1);
    // The box uses the critical icon and the main window's title as its caption.
    QCOMPARE(f.window.boxes.asked.first().icon, TMsgIcon::Critical);
    QCOMPARE(f.window.boxes.asked.first().caption, kMainWindowTitle);
    QCOMPARE(f.window.form().BatchList().RowCount(), 2);
    // Nothing was uploaded, and the batch is left as it was.
    QCOMPARE(f.service.operations().count(QStringLiteral("upload")), 0);
    QVERIFY(f.window.form().Commands().UploadAction->isEnabled());
    QVERIFY(!f.window.form().Uploader->Busy);
    // A wrong password is not the picture's failure: it keeps its state and stored outcome.
    for (int row = 0; row < 2; ++row) {
        QVERIFY(!f.window.record(row).Failed);
        QCOMPARE(f.window.record(row).UploadResult, QString());
        QCOMPARE(f.window.record(row).UploadDate, 0.0);
    }
}

void UploadWindowTest::temporaryErrorPausesAndRestarts_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("timeLeft");
    // The first fault carries a duration of 30 and the countdown starts at 00:00:30. Without a
    // duration, the countdown starts at 00:10:00.
    QTest::newRow("with a duration") << "getImageUploadData#1=temporary:30:Busy, try later"
                                     << "00:00:30";
    QTest::newRow("without one") << "getImageUploadData#1=temporary"
                                 << "00:10:00";
}

void UploadWindowTest::temporaryErrorPausesAndRestarts() {
    QFETCH(QString, fault);
    QFETCH(QString, timeLeft);
    UploadFixture f({"--fault", fault});
    QVERIFY(f.window.open());
    f.addPictures({5, 6});
    f.setCredentials(QStringLiteral("demo"), QStringLiteral("demo"));
    f.window.form().Commands().UploadAction->trigger();
    TTemporaryUploadErrorForm& pause = f.window.form().TemporaryErrorForm();
    // Waits up to 30 s for the countdown window, since the fault arrives asynchronously.
    QTRY_VERIFY_WITH_TIMEOUT(pause.isVisible(), 30000);
    QCOMPARE(pause.windowTitle(), QStringLiteral("Information"));
    QCOMPARE(pause.lbTimeLeft->text(), timeLeft);
    QVERIFY(!pause.lbReason->text().isEmpty());
    // It stays on top but is not modal, so the main window remains usable under it.
    QVERIFY(pause.windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!pause.isModal());
    QCOMPARE(f.window.form().BatchList().RowCount(), 2);
    // Upload stays enabled while the countdown runs.
    QVERIFY(f.window.form().Commands().UploadAction->isEnabled());
    // The batch is stopped while the countdown runs: its dialog decides, not Pause.
    QVERIFY(!f.window.form().Commands().PauseUploadAction->isEnabled());
    QVERIFY(f.window.boxes.asked.isEmpty());

    // Try again restarts at once, without waiting out the countdown.
    pause.bbTryAgain->click();
    QVERIFY(!pause.isVisible());
    QVERIFY(f.waitForBox(kCompleted));
    QCOMPARE(f.window.form().BatchList().RowCount(), 0);
    // Exactly one restart: one faulted and two answered requests for an upload address.
    QCOMPARE(f.service.operations().count(QStringLiteral("getImageUploadData")), 3);
    QCOMPARE(f.service.operations().count(QStringLiteral("upload")), 2);
    // The countdown timer is stopped once the batch has restarted.
    QVERIFY(!pause.RetryTimer().Running());
}

void UploadWindowTest::pauseCanBeCancelled_data() {
    QTest::addColumn<bool>("byCloseBox");
    QTest::newRow("Stop waiting") << false;
    QTest::newRow("close box") << true;
}

void UploadWindowTest::pauseCanBeCancelled() {
    QFETCH(bool, byCloseBox);
    UploadFixture f({"--fault", "getImageUploadData#1=temporary:1"});
    QVERIFY(f.window.open());
    f.addPictures({5});
    f.setCredentials(QStringLiteral("demo"), QStringLiteral("demo"));
    f.window.form().Commands().UploadAction->trigger();
    TTemporaryUploadErrorForm& pause = f.window.form().TemporaryErrorForm();
    QTRY_VERIFY_WITH_TIMEOUT(pause.isVisible(), 30000);
    // Closing the window and the cancel button must have the same effect.
    if (byCloseBox) {
        pause.close();
    } else {
        pause.bbCancelWait->click();
    }
    QVERIFY(!pause.isVisible());
    QVERIFY(!pause.RetryTimer().Running());
    // Well past the one-second countdown, nothing restarted.
    QTest::qWait(1500);
    // The only request recorded is the faulted one.
    QCOMPARE(f.service.operations().count(QStringLiteral("getImageUploadData")), 1);
    QCOMPARE(f.window.form().BatchList().RowCount(), 1);
    // The picture stays in the batch and no box was shown.
    QVERIFY(f.window.boxes.asked.isEmpty());
}

void UploadWindowTest::secondTemporaryErrorWhileCountingOverwritesThePause() {
    UploadFixture f({"--fault", "getImageUploadData#1=temporary:300:First"});
    QVERIFY(f.window.open());
    f.addPictures({5});
    f.setCredentials(QStringLiteral("demo"), QStringLiteral("demo"));
    f.window.form().Commands().UploadAction->trigger();
    TTemporaryUploadErrorForm& pause = f.window.form().TemporaryErrorForm();
    QTRY_VERIFY_WITH_TIMEOUT(pause.isVisible(), 30000);
    // The first fault's 300 shows as a countdown of 00:05:00.
    QCOMPARE(pause.lbTimeLeft->text(), QStringLiteral("00:05:00"));

    // The second error is built by hand and sent straight to the control, as if the engine had
    // reported it while the countdown was running.
    TUploaderErrorInfo second;
    second.Message = QStringLiteral("Second");
    second.Temporary = true;
    second.Duration = 2;
    // The file name is passed empty.
    f.control().UploadError(QString(), second);
    QVERIFY(pause.isVisible());
    QCOMPARE(pause.lbReason->text(), QStringLiteral("Second"));
    // Its duration of 2 replaces the old countdown with 00:00:02.
    QCOMPARE(pause.lbTimeLeft->text(), QStringLiteral("00:00:02"));
    // It counts down on its own and restarts the batch.
    QVERIFY(f.waitForBox(kCompleted, 30000));
    QVERIFY(!pause.isVisible());
    // Only one upload happened, after the second countdown ran out.
    QCOMPARE(f.service.operations().count(QStringLiteral("upload")), 1);
}

void UploadWindowTest::closeWhileTheEngineCallsTheServiceIsAsked() {
    UploadFixture f;
    QVERIFY(f.window.open());
    f.addPictures({5});
    f.setCredentials(QStringLiteral("demo"), QStringLiteral("demo"));
    // The close arrives in the events the engine lets run before its service calls.
    TPTUploader& uploader = *f.window.form().Uploader;
    // The original hook is kept and wrapped, so the engine's events still run after the close is
    // scheduled.
    const std::function<void()> letEventsRun = uploader.ProcessPendingEvents;
    bool asked = false;
    uploader.ProcessPendingEvents = [&] {
        if (!asked) {
            asked = true;
            // On the first call, the close is queued with a zero delay, so it arrives among the
            // events the engine lets run before calling the service.
            QTimer::singleShot(0, &f.window.form(), [&f] { f.window.form().close(); });
        }
        // Calling the original every time keeps the engine's event processing working.
        letEventsRun();
    };
    // No declines the close, so the upload goes on.
    f.window.boxes.answers = {mbNo};
    f.window.form().Commands().UploadAction->trigger();
    QVERIFY(f.waitForBox(kCompleted));
    QCOMPARE(f.window.boxes.texts().first(),
             QStringLiteral("Image batch is currently being uploaded.\n\nAre you sure you want to "
                            "cancel uploading and close the application?"));
    // The window stays open and the picture is uploaded.
    QVERIFY(f.window.form().isVisible());
    QCOMPARE(f.service.operations().count(QStringLiteral("upload")), 1);
}

void UploadWindowTest::closeBeforeTheFirstImageStartsNothing() {
    UploadFixture f;
    QVERIFY(f.window.open());
    f.addPictures({5});
    f.setCredentials(QStringLiteral("demo"), QStringLiteral("demo"));
    // The Upload command lets events run before it hands over the first image.
    QTimer::singleShot(0, &f.window.form(), [&f] { f.window.form().close(); });
    f.window.form().Commands().UploadAction->trigger();
    QVERIFY(f.window.form().BatchClosing());
    QVERIFY(f.window.boxes.asked.isEmpty());
    // No service operation happened and no box was shown.
    QCOMPARE(f.service.operations(), QStringList());
}

void UploadWindowTest::closeDuringATransfer_data() {
    QTest::addColumn<TMsgButton>("answer");
    // Ended by a logout, a shutdown or Ctrl+C rather than by the window.
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("No: the upload goes on") << mbNo << false;
    QTest::newRow("Yes: cut and closed") << mbYes << false;
    // Nobody may be there to answer: the No it would get is never asked for.
    QTest::newRow("a signal: cut without a question") << mbNo << true;
}

void UploadWindowTest::closeDuringATransfer() {
    QFETCH(TMsgButton, answer);
    QFETCH(bool, bySignal);
    // The first upload is delayed by 1500 ms, so a transfer is in progress when the close comes.
    UploadFixture f({"--fault", "upload#1=delay:1500"});
    QVERIFY(f.window.open());
    f.addPictures({5, 6});
    f.setCredentials(QStringLiteral("demo"), QStringLiteral("demo"));
    f.window.form().Commands().UploadAction->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(
        f.service.operations().contains(QStringLiteral("upload")) || f.window.form().Uploader->Busy,
        30000);
    // Busy marks that the engine is transferring. The close must come during that time.
    QTRY_VERIFY_WITH_TIMEOUT(f.window.form().Uploader->Busy, 30000);
    f.window.boxes.answers = {answer};
    if (bySignal) {
        TPTZevevUduduviMainForm& form = f.window.form();
        // The zero delay lets QCoreApplication::exec start before the call runs.
        QTimer::singleShot(0, &form, [&form] { form.EndWithoutQuestions(); });
        // The program's event loop ends, with 0.
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(f.window.boxes.asked.isEmpty());
        QVERIFY(f.window.form().BatchClosing());
    } else {
        // close returns false when the close is refused.
        const bool closed = f.window.form().close();
        QCOMPARE(f.window.boxes.asked.first().text,
                 QStringLiteral("Image batch is currently being uploaded.\n\nAre you sure you "
                                "want to cancel uploading and close the application?"));
        // With No, the upload continues to the end and every picture leaves the batch.
        if (answer == mbNo) {
            QVERIFY(!closed);
            QVERIFY(f.waitForBox(kCompleted));
            QCOMPARE(f.window.form().BatchList().RowCount(), 0);
            return;
        }
        QVERIFY(closed);
        QVERIFY(f.window.form().BatchClosing());
    }
    // The window is destroyed before the batch file is read.
    f.window.window.reset();
    // The batch file still lists both pictures: neither upload was completed.
    QCOMPARE(readFile(f.window.appFolder() + QStringLiteral("images.txt")),
             f.files.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    // The transfer was cut, so no picture's completion was ever reported to the service.
    QCOMPARE(f.service.operations().count(QStringLiteral("completeImageUpload")), 0);
}

void UploadWindowTest::progressShowsTheLatestOncePerInterval() {
    WindowFixture window;
    QVERIFY(window.open());
    TUploadControl& control = window.form().UploadControl();
    QLabel& shown = *window.form().UploadPage().lbCurrentFileUploadProgress;
    // The first report shows at once.
    control.UploadProgress(10, 100);
    QCOMPARE(shown.text(), QStringLiteral("10%"));
    // Reports in quick succession: the window keeps up with the latest, not with each.
    control.UploadProgress(20, 100);
    control.UploadProgress(30, 100);
    // The reports that follow within the interval are held back. When the display catches up it
    // shows 30%, the latest, and 20% never appears.
    QCOMPARE(shown.text(), QStringLiteral("10%"));
    QTRY_COMPARE(shown.text(), QStringLiteral("30%"));
    control.UploadProgress(40, 100);
    // The 100% report goes past the interval and shows immediately.
    control.UploadProgress(100, 100);  // the end shows at once
    QCOMPARE(shown.text(), QStringLiteral("100%"));
    // The widest figure fits the label's one size.
    QVERIFY(shown.sizeHint().width() <= shown.width());
    QVERIFY(shown.sizeHint().height() <= shown.height());
    // The wait gives the held-back 40% report a chance to overwrite 100%, which must not happen.
    QTest::qWait(100);
    QCOMPARE(shown.text(), QStringLiteral("100%"));
    QCOMPARE(window.form().UploadPage().pbCurrentFileProgress->value(), 100);
}

void UploadWindowTest::progressIsEmptyWhenNothingIsSent_data() {
    QTest::addColumn<QList<double>>("prices");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("end");  // the first line of the box that ends the batch
    QTest::newRow("every picture sent") << QList<double>{5, 6} << "demo" << kCompleted;
    // The second picture's 500 is over the limit, so the last one is refused.
    QTest::newRow("the last one refused") << QList<double>{5, 500} << "demo" << kCompleted;
    // The wrong password stops the batch before any picture is sent.
    QTest::newRow("the login refused") << QList<double>{5} << "wrong"
                                       << "Please check your Pictarra username and password.";
}

void UploadWindowTest::progressIsEmptyWhenNothingIsSent() {
    QFETCH(QList<double>, prices);
    QFETCH(QString, password);
    QFETCH(QString, end);
    UploadFixture f;
    QVERIFY(f.window.open());
    const QProgressBar& bar = *f.window.form().UploadPage().pbCurrentFileProgress;
    const QLabel& figure = *f.window.form().UploadPage().lbCurrentFileUploadProgress;
    // Before any upload, the bar is at 0 and the figure is empty.
    QCOMPARE(bar.value(), 0);
    QCOMPARE(figure.text(), QString());

    f.addPictures(prices);
    f.setCredentials(QStringLiteral("demo"), password);
    // Looked at all along: the figure says what the bar shows, and an empty bar has none.
    QStringList disagreements;
    QStringList figures;
    QTimer watch;
    // Every millisecond, this checks that the figure is either empty with the bar at 0, or "N%"
    // where N is the bar's value. A mismatch is recorded as "bar|figure", for example "40|30%".
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString expected =
            figure.text().isEmpty() ? QString() : QString::number(bar.value()) + QLatin1Char('%');
        if (figure.text() != expected || (figure.text().isEmpty() && bar.value() != 0)) {
            disagreements.append(QString::number(bar.value()) + QLatin1Char('|') + figure.text());
        }
        // Records each new figure only when it differs from the last one recorded.
        if (figures.isEmpty() || figures.last() != figure.text()) {
            figures.append(figure.text());
        }
    });
    watch.start(1);
    f.window.form().Commands().UploadAction->trigger();
    QVERIFY(f.waitForBox(end));
    // Waits until the batch has fully wound down, so the final values are checked after the batch
    // has ended.
    QTRY_VERIFY(f.window.form().Commands().UploadAction->isEnabled());
    watch.stop();
    QCOMPARE(disagreements, QStringList());
    // At the end, the bar is back at 0 and the figure is empty again.
    QCOMPARE(bar.value(), 0);
    QCOMPARE(figure.text(), QString());
    // A figure did show while a picture was sent.
    if (password == QLatin1String("demo")) {
        QVERIFY2(figures.contains(QStringLiteral("100%")), qPrintable(figures.join(',')));
    }
}

void UploadWindowTest::logLinesReachTheScreenNewestFirst() {
    WindowFixture window;
    QVERIFY(window.open());
    TUploadControl& control = window.form().UploadControl();
    QPlainTextEdit& shown = *window.form().UploadPage().moUploadLog;
    control.AddLogLine(QStringLiteral("first"));
    control.AddLogLine(QStringLiteral("second"));
    // The lines reach the screen later, not during AddLogLine, so this waits until they appear.
    QTRY_VERIFY(!shown.toPlainText().isEmpty());
    QCOMPARE(shown.toPlainText(), control.Log().Lines().join('\n'));
    control.AddLogLine(QStringLiteral("third"));
    QTRY_COMPARE(shown.toPlainText(), control.Log().Lines().join('\n'));
    // The newest line comes first: "third" is at the top and "first" is third.
    QVERIFY(shown.toPlainText().section('\n', 0, 0).endsWith(QStringLiteral(": third")));
    QVERIFY(shown.toPlainText().section('\n', 2, 2).endsWith(QStringLiteral(": first")));
}

void UploadWindowTest::progressRoundsHalvesToEven_data() {
    QTest::addColumn<uint>("sent");
    QTest::addColumn<uint>("total");
    QTest::addColumn<int>("percent");
    // 1/3 is 33.3, which gives 33, and 2/3 is 66.7, which gives 67.
    QTest::newRow("1 of 3") << 1u << 3u << 33;
    QTest::newRow("1 of 2") << 1u << 2u << 50;
    // Exact halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    QTest::newRow("5 of 200: 2.5 to 2") << 5u << 200u << 2;
    QTest::newRow("7 of 200: 3.5 to 4") << 7u << 200u << 4;
    QTest::newRow("2 of 3") << 2u << 3u << 67;
    // The largest unsigned value over itself must give 100, without the calculation overflowing.
    QTest::newRow("all of the largest") << 4294967295u << 4294967295u << 100;
    // Zero of zero gives 0 instead of dividing by zero.
    QTest::newRow("nothing to send") << 0u << 0u << 0;
}

void UploadWindowTest::progressRoundsHalvesToEven() {
    QFETCH(uint, sent);
    QFETCH(uint, total);
    QFETCH(int, percent);
    // The rounding is checked both on its own and through the window's bar and label.
    QCOMPARE(TUploadControl::ProgressPercent(sent, total), percent);
    WindowFixture window;
    QVERIFY(window.open());
    window.form().UploadControl().UploadProgress(sent, total);
    QCOMPARE(window.form().UploadPage().pbCurrentFileProgress->value(), percent);
    // Even 0 of 0 shows as "0%" when it is reported directly.
    QCOMPARE(window.form().UploadPage().lbCurrentFileUploadProgress->text(),
             QString::number(percent) + QLatin1Char('%'));
}

void UploadWindowTest::logStampsUseTheUsersSeparators_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("stamp");
    QTest::newRow("United States") << "en_US"
                                   << "11/02/2026 07:04:05";
    QTest::newRow("Germany") << "de_DE"
                             << "11.02.2026 07:04:05";
    // In the Finnish locale, the time's separators become dots as well.
    QTest::newRow("Finland") << "fi_FI"
                             << "11.02.2026 07.04.05";
    QTest::newRow("C: a month name, no mark") << "C"
                                              << "11/02/2026 07:04:05";
}

void UploadWindowTest::logStampsUseTheUsersSeparators() {
    QFETCH(QString, locale);
    QFETCH(QString, stamp);
    // The default locale is set before the log is made, because its stamps follow the locale in
    // effect.
    QLocale::setDefault(QLocale(locale));
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("log.txt"));
    {
        TUploadLog log(file);
        // A fixed clock makes both stamps equal and predictable.
        log.Now = [] { return QDateTime(QDate(2026, 11, 2), QTime(7, 4, 5)); };
        log.AddLogLine(QStringLiteral("first"));
        log.AddLogLine(QStringLiteral("second"));
        // Lines() lists the newest line first.
        QCOMPARE(log.Lines(), (QStringList{stamp + ": second", stamp + ": first"}));
    }
    QLocale::setDefault(QLocale::c());
    // The file keeps the same newest-first order, with each line ending in CRLF.
    QCOMPARE(readFile(file), stamp + ": second\r\n" + stamp + ": first\r\n");
}

void UploadWindowTest::aPictureTakenOutDuringItsUploadLeavesWhenItEnds() {
    // The first picture's transfer is slow and its completion refused, so that it would stay.
    UploadFixture f(
        {"--fault", "upload#1=delay:1500", "--fault", "completeImageUpload#1=plain:Not this time"});
    QVERIFY(f.startBatch({5, 6}));
    // Waits until the first picture's transfer has begun.
    QTRY_VERIFY_WITH_TIMEOUT(f.window.record(0).Uploading, 30000);
    // Its card is pulled while it is sent; the user takes it out of the batch.
    QVERIFY(QFile::remove(f.files[0]));
    // Yes agrees to remove the missing file, and OK dismisses the note that it leaves later.
    f.window.boxes.answers = {mbYes, mbOK};
    f.window.clickRow(0);
    QCOMPARE(f.window.boxes.texts(),
             (QStringList{QStringLiteral("The selected file could not be found. Do you want to "
                                         "remove it from the image batch?"),
                          QStringLiteral("This picture is being uploaded. It leaves the batch "
                                         "when its upload ends.")}));
    QCOMPARE(f.window.boxes.asked.at(1).caption, QStringLiteral("Pictarra Batch Uploader"));
    // Both rows are still there, because the first picture leaves only when its upload ends.
    QCOMPARE(f.window.form().BatchList().RowCount(), 2);
    // Its upload ends, it leaves, and the batch goes on to the end.
    QVERIFY(f.waitForBox(kCompleted));
    // The picture that was taken out is counted neither as uploaded nor as failed.
    QCOMPARE(f.window.boxes.texts().last(), kCompleted + "\n1 uploaded, 0 failed.");
    QCOMPARE(f.window.form().BatchList().RowCount(), 0);
    // Both pictures' completions were still reported to the service.
    QCOMPARE(f.service.operations().count(QStringLiteral("completeImageUpload")), 2);
    // Once the batch ends, these commands are enabled again.
    for (QAction* action :
         {f.window.form().Commands().UploadAction, f.window.form().Commands().AddImageAction,
          f.window.form().Commands().AddFolderAction,
          f.window.form().Commands().RefreshListAction}) {
        QVERIFY2(action->isEnabled(), qPrintable(action->text()));
    }
}

void UploadWindowTest::aCloseRefusedForItsPriceLetsTheBatchGoOn() {
    UploadFixture f({"--fault", "upload#1=delay:1500"});
    QVERIFY(f.startBatch({5, 6}));
    QTRY_VERIFY_WITH_TIMEOUT(f.window.form().Uploader->Busy, 30000);
    // A price that is no number is pending for the second picture when the window is closed.
    f.window.clickRow(1);
    f.window.form().MetadataPanel().ebPrice->setText(QStringLiteral("abc"));
    // The first picture's upload ends while the price box is open.
    bool uploadEndedMeanwhile = false;
    f.window.boxes.whileShown = [&f,
                                 &uploadEndedMeanwhile](const ScriptedMessageBoxes::Asked& box) {
        if (box.text.startsWith(QStringLiteral("Please enter correct price"))) {
            // While the price error is shown, this waits up to 30 s for the first upload to
            // finish. It proves the engine keeps working under the box.
            uploadEndedMeanwhile = QTest::qWaitFor(
                [&f] {
                    return f.service.operations().contains("upload") &&
                           !f.window.form().Uploader->Busy;
                },
                30000);
        }
    };
    f.window.boxes.answers = {mbOK};
    // The invalid price stops the close.
    QVERIFY(!f.window.form().close());
    QVERIFY(uploadEndedMeanwhile);
    QVERIFY(f.window.form().isVisible());
    // The batch is not marked as closing, so it goes on to the end.
    QVERIFY(!f.window.form().BatchClosing());
    QVERIFY(f.waitForBox(kCompleted));
    QCOMPARE(f.service.operations().count(QStringLiteral("upload")), 2);
    QCOMPARE(f.window.form().BatchList().RowCount(), 0);
    QVERIFY(f.window.form().Commands().UploadAction->isEnabled());
}

void UploadWindowTest::anUploadStartedByHandEndsThePause() {
    UploadFixture f({"--fault", "getImageUploadData#1=temporary:2:Busy, try later"});
    QVERIFY(f.startBatch({5, 6}));
    TTemporaryUploadErrorForm& pause = f.window.form().TemporaryErrorForm();
    // Waits for the countdown window.
    QTRY_VERIFY_WITH_TIMEOUT(pause.isVisible(), 30000);
    // The user does not wait for the countdown.
    f.window.form().Commands().UploadAction->trigger();
    QVERIFY(!pause.isVisible());
    QVERIFY(!pause.RetryTimer().Running());
    QVERIFY(f.waitForBox(kCompleted));
    // Well past the countdown, nothing started the batch a second time.
    QTest::qWait(2500);
    QCOMPARE(f.window.boxes.texts(), QStringList{kCompleted + "\n2 uploaded, 0 failed."});
    const QStringList texts = logTexts(f.control().Log());
    for (const QString& file : f.files) {
        QCOMPARE(texts.count(QStringLiteral("Upload complete: ") + file), 1);
    }
    // One faulted request, then one for each picture.
    QCOMPARE(f.service.operations().count(QStringLiteral("getImageUploadData")), 3);
    // The first picture is queued twice, before the fault and after the hand start; the second
    // only once.
    QCOMPARE(texts.count(QStringLiteral("Queueing image ") + f.files[0]), 2);
    QCOMPARE(texts.count(QStringLiteral("Queueing image ") + f.files[1]), 1);
}

void UploadWindowTest::pauseHoldsAfterThePictureBeingSent_data() {
    QTest::addColumn<QString>("route");
    QTest::newRow("Ctrl+P") << "keys";
    QTest::newRow("toolbar") << "toolbar";
    QTest::newRow("Upload page") << "page";
}

void UploadWindowTest::pauseHoldsAfterThePictureBeingSent() {
    QFETCH(QString, route);
    UploadFixture f({"--fault", "upload#1=delay:1500"});
    QVERIFY(f.window.open());
    QAction* pause = f.window.form().Commands().PauseUploadAction;
    // Pause is enabled only while a batch runs.
    QVERIFY(!pause->isEnabled());
    f.addPictures({5, 6, 7});
    f.setCredentials(QStringLiteral("demo"), QStringLiteral("demo"));
    f.window.form().Commands().UploadAction->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(f.window.form().Uploader->Busy, 30000);
    QVERIFY(pause->isEnabled());
    f.pressPause(route);
    // A transfer refuses every other command, not this one.
    QVERIFY(f.window.boxes.asked.isEmpty());
    // The same action toggles to Resume, and the button's accessible name follows it.
    QCOMPARE(pause->text(), QStringLiteral("Resume"));
    QCOMPARE(f.pauseButtonName(), QStringLiteral("Resume"));

    // The picture being sent finishes; the next is not queued.
    QTRY_VERIFY_WITH_TIMEOUT(f.control().Held(), 30000);
    QTest::qWait(500);
    QStringList texts = logTexts(f.control().Log());
    QCOMPARE(texts.first(), QStringLiteral("Upload paused"));
    QVERIFY(texts.contains(QStringLiteral("Upload complete: ") + f.files[0]));
    QVERIFY(!texts.contains(QStringLiteral("Queueing image ") + f.files[1]));
    QCOMPARE(f.service.operations().count(QStringLiteral("upload")), 1);
    // The rows and the batch file keep the two pictures still to send.
    QCOMPARE(f.window.rowFileNames(), (QStringList{f.files[1], f.files[2]}));
    QCOMPARE(readFile(f.window.appFolder() + QStringLiteral("images.txt")),
             f.files[1] + QStringLiteral("\r\n") + f.files[2] + QStringLiteral("\r\n"));
    QVERIFY(!f.window.form().Uploader->Busy);
    // Held, the commands stay as during a batch, and nothing was asked.
    QVERIFY(pause->isEnabled());
    // While held, the commands that a batch disables stay disabled.
    QVERIFY(!f.window.form().Commands().UploadAction->isEnabled());
    QVERIFY(!f.window.form().Commands().AddImageAction->isEnabled());
    QVERIFY(!f.window.form().Commands().DeleteImageAction->isEnabled());
    QVERIFY(f.window.boxes.asked.isEmpty());

    // Resume goes on with the next picture, and the batch ends as usual.
    f.pressPause(route);
    QCOMPARE(pause->text(), QStringLiteral("Pause"));
    QCOMPARE(f.pauseButtonName(), QStringLiteral("Pause"));
    QVERIFY(f.waitForBox(kCompleted));
    QCOMPARE(f.window.boxes.texts(), QStringList{kCompleted + "\n3 uploaded, 0 failed."});
    QCOMPARE(f.service.operations().count(QStringLiteral("upload")), 3);
    texts = logTexts(f.control().Log());
    QCOMPARE(texts.count(QStringLiteral("Upload paused")), 1);
    QCOMPARE(texts.count(QStringLiteral("Upload resumed")), 1);
    // The log is newest first, so "Upload resumed" comes after "Upload paused", and the next
    // picture is queued after the resume.
    QVERIFY(texts.indexOf(QStringLiteral("Upload resumed")) <
            texts.indexOf(QStringLiteral("Upload paused")));
    QVERIFY(texts.indexOf(QStringLiteral("Queueing image ") + f.files[1]) <
            texts.indexOf(QStringLiteral("Upload resumed")));
    // After the batch ends, Pause is disabled and shows its name again.
    QVERIFY(!pause->isEnabled());
    QCOMPARE(pause->text(), QStringLiteral("Pause"));
}

void UploadWindowTest::pausingTheLastPictureEndsTheBatchAsUsual() {
    UploadFixture f({"--fault", "upload#1=delay:1500"});
    QVERIFY(f.startBatch({5}));
    QAction* pause = f.window.form().Commands().PauseUploadAction;
    QTRY_VERIFY_WITH_TIMEOUT(f.window.form().Uploader->Busy, 30000);
    pause->trigger();
    QCOMPARE(pause->text(), QStringLiteral("Resume"));
    // Nothing is left to hold: the batch ends with its box, and Pause is reset.
    QVERIFY(f.waitForBox(kCompleted));
    QCOMPARE(f.window.boxes.texts(), QStringList{kCompleted + "\n1 uploaded, 0 failed."});
    // With no picture left, the batch never held, so "Upload paused" was never logged.
    QVERIFY(!logTexts(f.control().Log()).contains(QStringLiteral("Upload paused")));
    QVERIFY(!f.control().Held());
    QVERIFY(!pause->isEnabled());
    QCOMPARE(pause->text(), QStringLiteral("Pause"));
    QVERIFY(f.window.form().Commands().UploadAction->isEnabled());
}

void UploadWindowTest::resumeBeforeThePauseHeldCallsItOff() {
    UploadFixture f({"--fault", "upload#1=delay:1500"});
    QVERIFY(f.startBatch({5, 6}));
    QAction* pause = f.window.form().Commands().PauseUploadAction;
    QTRY_VERIFY_WITH_TIMEOUT(f.window.form().Uploader->Busy, 30000);
    pause->trigger();
    QCOMPARE(pause->text(), QStringLiteral("Resume"));
    // A second press before the current picture finishes calls the pause off. The transfer is
    // still running.
    pause->trigger();
    QVERIFY(f.window.form().Uploader->Busy);
    QCOMPARE(pause->text(), QStringLiteral("Pause"));
    // The batch never held: each picture is sent once, in one go.
    QVERIFY(f.waitForBox(kCompleted));
    QCOMPARE(f.window.boxes.texts(), QStringList{kCompleted + "\n2 uploaded, 0 failed."});
    QCOMPARE(f.service.operations().count(QStringLiteral("upload")), 2);
    const QStringList texts = logTexts(f.control().Log());
    QVERIFY(!texts.contains(QStringLiteral("Upload paused")));
    // Neither "Upload paused" nor "Upload resumed" is logged.
    QVERIFY(!texts.contains(QStringLiteral("Upload resumed")));
    QCOMPARE(texts.count(QStringLiteral("Queueing image ") + f.files[1]), 1);
}

void UploadWindowTest::aCloseWhilePausedAsksNothingAndSaves() {
    UploadFixture f({"--fault", "upload#1=delay:1500"});
    QVERIFY(f.startBatch({5, 6}));
    QTRY_VERIFY_WITH_TIMEOUT(f.window.form().Uploader->Busy, 30000);
    f.window.form().Commands().PauseUploadAction->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(f.control().Held(), 30000);
    // The user name typed while held must be saved when the window closes.
    f.window.form().UploadPage().ebUsername->setText(QStringLiteral("ann"));
    // Nothing is being sent: the window closes as an idle one does, without a question.
    QVERIFY(f.window.close());
    QVERIFY(f.window.boxes.asked.isEmpty());
    QCOMPARE(f.service.operations().count(QStringLiteral("upload")), 1);
    QCOMPARE(readFile(f.window.appFolder() + QStringLiteral("images.txt")),
             f.files[1] + QStringLiteral("\r\n"));
    // The user name is read back from the settings file, under the form's section and the field's
    // key.
    QCOMPARE(TSettingsStore(f.window.settingsFile())
                 .ReadString(QStringLiteral("PTZevevUduduviMainForm"),
                             QStringLiteral("ebUsername.Text"), QString()),
             QStringLiteral("ann"));
    // Nothing was sent after the close either.
    QTest::qWait(300);
    QCOMPARE(f.service.operations().count(QStringLiteral("upload")), 1);
}

void UploadWindowTest::aPauseAskedForBeforeATemporaryErrorHolds() {
    UploadFixture f({"--fault", "getImageUploadData#1=temporary:1:Busy, try later"});
    QVERIFY(f.window.open());
    f.addPictures({5});
    f.setCredentials(QStringLiteral("demo"), QStringLiteral("demo"));
    // Pause is pressed while the engine talks to the service about the picture.
    QAction* pause = f.window.form().Commands().PauseUploadAction;
    TPTUploader& uploader = *f.window.form().Uploader;
    const std::function<void()> letEventsRun = uploader.ProcessPendingEvents;
    bool pressed = false;
    // On the first call, Pause is pressed from inside the engine's event processing, before the
    // faulted request has been answered.
    uploader.ProcessPendingEvents = [&] {
        if (!pressed) {
            pressed = true;
            pause->trigger();
        }
        letEventsRun();
    };
    f.window.form().Commands().UploadAction->trigger();
    // The pause that was asked for wins: the batch is held instead of showing a countdown.
    QTRY_VERIFY_WITH_TIMEOUT(f.control().Held(), 30000);
    // The pause the user asked for stands: no countdown restarts the batch.
    TTemporaryUploadErrorForm& countdown = f.window.form().TemporaryErrorForm();
    QVERIFY(!countdown.isVisible());
    // The wait runs past the fault's one-second countdown, to show that no countdown restarts the
    // batch.
    QTest::qWait(1500);
    QCOMPARE(f.service.operations().count(QStringLiteral("getImageUploadData")), 1);
    QVERIFY(f.window.boxes.asked.isEmpty());
    const QStringList texts = logTexts(f.control().Log());
    QCOMPARE(texts.first(), QStringLiteral("Upload paused"));
    QVERIFY(texts.filter(QStringLiteral("Busy, try later")).size() == 1);
    QCOMPARE(pause->text(), QStringLiteral("Resume"));
    // While held, Upload stays disabled.
    QVERIFY(!f.window.form().Commands().UploadAction->isEnabled());

    // Resume tries the same picture again.
    pause->trigger();
    QVERIFY(f.waitForBox(kCompleted));
    QCOMPARE(f.window.boxes.texts(), QStringList{kCompleted + "\n1 uploaded, 0 failed."});
    // The resume asks again for the same picture, which makes two requests in all.
    QCOMPARE(f.service.operations().count(QStringLiteral("getImageUploadData")), 2);
    QCOMPARE(f.service.operations().count(QStringLiteral("upload")), 1);
}

void UploadWindowTest::resumeKeepsTheBatchHeldWhileAPictureIsIncomplete() {
    UploadFixture f({"--fault", "upload#1=delay:1500"});
    QVERIFY(f.startBatch({5, 6}));
    QAction* pause = f.window.form().Commands().PauseUploadAction;
    QTRY_VERIFY_WITH_TIMEOUT(f.window.form().Uploader->Busy, 30000);
    pause->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(f.control().Held(), 30000);
    // While it held, the picture still to send lost its price.
    QCOMPARE(f.window.rowFileNames(), QStringList{f.files[1]});
    f.window.record(0).SetPrice(0);
    // The resume is refused with the incompleteness message, and the batch stays held.
    pause->trigger();
    QCOMPARE(f.window.boxes.texts(),
             QStringList{QStringLiteral("Please fill all the information for all images in the "
                                        "batch before proceeding to upload.")});
    QVERIFY(f.control().Held());
    QCOMPARE(pause->text(), QStringLiteral("Resume"));
    QTest::qWait(300);
    // The short wait shows that nothing was sent after the refused resume.
    QCOMPARE(f.service.operations().count(QStringLiteral("upload")), 1);
    QVERIFY(!logTexts(f.control().Log()).contains(QStringLiteral("Upload resumed")));

    // With a price of 6, the picture is complete again, and the resume is accepted.
    f.window.makeComplete(0, 6);
    pause->trigger();
    QVERIFY(f.waitForBox(kCompleted));
    QCOMPARE(f.window.boxes.texts().last(), kCompleted + "\n2 uploaded, 0 failed.");
    QCOMPARE(f.service.operations().count(QStringLiteral("upload")), 2);
}

void UploadWindowTest::theSamePictureIsUploadedOnceInABatch() {
    UploadFixture f;
    QVERIFY(f.window.open());
    f.addPictures({5, 6});
    // A copy of the first picture under another name.
    const QString copy = QFileInfo(f.files[0]).absolutePath() + QStringLiteral("/copy.jpg");
    QVERIFY(QFile::copy(f.files[0], copy));
    f.window.form().BatchList().AddImageFile(copy);
    QCOMPARE(f.window.form().BatchList().RowCount(), 3);
    // Because its content matches, the copy is complete as soon as it is added, without
    // makeComplete.
    QVERIFY(f.window.record(2).IsComplete());
    f.setCredentials(QStringLiteral("demo"), QStringLiteral("demo"));
    f.window.form().Commands().UploadAction->trigger();
    QVERIFY(f.waitForBox(kCompleted));
    QCOMPARE(f.window.boxes.texts().last(),
             kCompleted +
                 "\n2 uploaded, 0 failed. 1 not sent again: the same picture was "
                 "uploaded in this batch.");
    // The duplicate is not sent, so only two uploads happen.
    QCOMPARE(f.service.operations().count(QStringLiteral("upload")), 2);
    // The copy stays in the batch, untouched, and the log says why.
    QCOMPARE(f.window.rowFileNames(), QStringList{copy});
    QVERIFY(!f.window.record(0).Failed);
    QVERIFY(logTexts(f.control().Log())
                .contains(QStringLiteral("Not uploaded: ") + copy +
                          QStringLiteral(" is the same picture as ") + f.files[0] +
                          QStringLiteral(", uploaded in this batch")));
}

void UploadWindowTest::aServiceThatCannotBeReachedPausesTheBatch() {
    // No local service is started for this fixture.
    WindowFixture window;  // its service address has nobody listening
    QVERIFY(window.open());
    QStringList files;
    for (int row = 0; row < 3; ++row) {
        files.append(window.writeJpeg(QStringLiteral("p%1.jpg").arg(row),
                                      QStringLiteral("Picture %1").arg(row)));
        window.form().BatchList().AddImageFile(files.last());
        // makeComplete is called with its default price.
        window.makeComplete(row);
    }
    window.form().UploadPage().ebUsername->setText(QStringLiteral("demo"));
    window.form().UploadPage().ebPassword->setText(QStringLiteral("demo"));
    window.form().Commands().UploadAction->trigger();
    TTemporaryUploadErrorForm& pause = window.form().TemporaryErrorForm();
    QTRY_VERIFY_WITH_TIMEOUT(pause.isVisible(), 30000);
    // An unreachable service gives a countdown of one minute.
    QCOMPARE(pause.lbTimeLeft->text(), QStringLiteral("00:01:00"));
    QVERIFY(pause.lbReason->text().startsWith(
        QStringLiteral("The Pictarra service could not be reached: ")));
    QVERIFY(window.boxes.asked.isEmpty());
    // No picture is marked or stored as failed.
    QCOMPARE(window.form().BatchList().RowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        QVERIFY(!window.record(row).Failed);
        QCOMPARE(window.record(row).UploadResult, QString());
    }
    const QStringList texts = logTexts(window.form().UploadControl().Log());
    // The connection failure is logged exactly once.
    QCOMPARE(texts.filter(QStringLiteral("Error")).size(), 1);
    // Stops the countdown before the window is destroyed.
    pause.bbCancelWait->click();
}

void UploadWindowTest::dropsAreRefusedWhileABatchRuns() {
    UploadFixture f({"--fault", "upload#1=delay:1500"});
    QVERIFY(f.window.open());
    f.addPictures({5});
    f.setCredentials(QStringLiteral("demo"), QStringLiteral("demo"));
    const QString dropped = f.window.writeJpeg(QStringLiteral("dropped.jpg"));
    f.window.form().Commands().UploadAction->trigger();
    // Drops are tried only once the transfer has begun.
    QTRY_VERIFY_WITH_TIMEOUT(f.window.form().Uploader->Busy, 30000);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(dropped)});
    const QPoint centre = f.window.form().rect().center();
    // The drag is sent straight to the form, and it is not accepted while the batch runs.
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&f.window.form(), &enter);
    QVERIFY(!enter.isAccepted());
    // A drop that comes all the same (taken before the batch started) adds nothing either.
    QDropEvent drop(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // A drop that arrives anyway must be ignored as well.
    QCoreApplication::sendEvent(&f.window.form(), &drop);
    QVERIFY(f.waitForBox(kCompleted));
    QCOMPARE(f.window.form().BatchList().RowCount(), 0);
    // The dropped file was never added, so it was never queued.
    QVERIFY(!logTexts(f.control().Log()).contains(QStringLiteral("Queueing image ") + dropped));
}

// QTEST_MAIN makes the program's entry point. The .moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(UploadWindowTest)
#include "upload_window_test.moc"
