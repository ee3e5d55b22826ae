// The main window's life: creation, the command guard, closing, a second start.

#include "window_fixture.h"

#include "about_un.h"
#include "app_texts.h"
#include "batch_list_un.h"
#include "digest_pool.h"
#include "error_report_un.h"
#include "metadata_panel_un.h"
#include "misc_fn_un.h"
#include "single_instance.h"
#include "status_panels.h"
#include "upload_control_un.h"
#include "upload_page_un.h"

#include "FileVers.h"
#include "image_info_store.h"
#include "image_info_un.h"
#include "md5.h"
#include "pt_uploader_un.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <map>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Returns the tray menu entry whose caption matches exactly, or nullptr when none matches. An icon
// without a context menu is walked as an empty list, so it gives nullptr too instead of
// dereferencing a null menu.
QAction* trayEntry(const TPTZevevUduduviMainForm& form, const QString& text) {
    const QMenu* menu = form.TrayIcon()->contextMenu();
    for (QAction* entry : menu != nullptr ? menu->actions() : QList<QAction*>{}) {
        if (entry->text() == text) {
            return entry;
        }
    }
    return nullptr;
}

// Reads the batch file in the program folder as local 8-bit text. A file that cannot be opened
// yields an empty string, the same as an empty file, so a test that must tell the two apart checks
// QFile::exists separately.
QString batchFile(const WindowFixture& fixture) {
    QFile file(fixture.appFolder() + QStringLiteral("images.txt"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

}  // namespace

// Each private slot is one Qt Test case. A slot ending in _data fills the table of rows for the
// slot of the same name, which reads each column by name with QFETCH. Every case builds its own
// WindowFixture, so no window, batch or scripted answer carries over from one case to the next.
class MainWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void createsTheWindowAsDesigned();
    void refusesEveryCommandWhileAFileIsTransferred_data();
    void refusesEveryCommandWhileAFileIsTransferred();
    void disabledCommandsDoNothing();
    void pagesSwitchByKeyWhereverTheFocusIs_data();
    void pagesSwitchByKeyWhereverTheFocusIs();
    void aSwitchToUploadByKeyChecksTheBatch();
    void enterInThePasswordFieldUploadsAsF9Does_data();
    void enterInThePasswordFieldUploadsAsF9Does();
    void fileMenuShowsTheKeysOfTheList();
    void closeIsRefusedWhileTheBatchLoads();
    void closeDuringATransferAsks_data();
    void closeDuringATransferAsks();
    void closeWhenIdleWritesTheBatchAndReleasesEveryRecord();
    void closeDuringAFolderAddEndsTheAdd();
    void closeKeepsAnEditNotYetApplied();
    void databaseThatCannotBeOpenedEndsCleanly_data();
    void databaseThatCannotBeOpenedEndsCleanly();
    void secondStartShowsTheRunningWindow();
    void secondProgramStartEndsAtOnce();
    void staleSocketDoesNotBlockTheStart();
    void errorsNoCodeHandledAreShown();
    void aboutBoxShowsTheVersion();
    void minimisingWithoutATrayKeepsTheWindowReachable();
    void minimisingAsksWhetherTheTrayIsStillThere();
    void theTrayIconOffersRestoreAndExit();
    void theWindowFitsThePanelWhateverTheToolbarRows_data();
    void theWindowFitsThePanelWhateverTheToolbarRows();
    void programFilesLiveBesideTheProgramOrInTheUserFolder();
};

// Checks the state of a freshly opened window: title, minimum size, page captions, command
// captions, shortcuts and enabled states, the two toolbars and the empty status counts.
void MainWindowTest::createsTheWindowAsDesigned() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    TPTZevevUduduviMainForm& form = fixture.form();
    QCOMPARE(form.windowTitle(), QStringLiteral("Pictarra Zevev Ududuvi"));
    // At least the designed minimum: wider where the panels need it.
    QVERIFY(form.minimumWidth() >= 760);
    QCOMPARE(form.minimumHeight(), 650);
    QCOMPARE(form.PageControl().tabText(0), QStringLiteral("   Prepare images   "));
    QCOMPARE(form.PageControl().tabText(1), QStringLiteral("   Upload   "));
    QCOMPARE(form.PageControl().currentIndex(), 0);
    QCOMPARE(form.BatchList().title(), QStringLiteral(" Image batch: "));

    // Delete starts disabled because nothing is selected, and Pause because no upload runs. An
    // empty {} key sequence means the command has no window shortcut at all.
    const TCommands& c = form.Commands();
    struct Expected {
        QAction* action;
        const char* caption;
        QKeySequence keys;
        bool enabled;
    };
    const Expected commands[] = {
        {c.AddImageAction, "Add image...", {}, true},
        {c.AddFolderAction, "Add folder...", {}, true},
        {c.DeleteImageAction, "Delete", {}, false},
        {c.SelectAllAction, "Select all", QKeySequence(Qt::CTRL | Qt::Key_A), true},
        {c.FindIncompleteImageAction, "Find incomplete", {}, false},  // an empty batch
        {c.RefreshListAction, "Refresh", QKeySequence(Qt::Key_F5), true},
        {c.UploadAction, "Upload", QKeySequence(Qt::Key_F9), true},
        {c.PauseUploadAction, "Pause", QKeySequence(Qt::CTRL | Qt::Key_P), false},
        {c.ShowOptionsAction, "Options...", QKeySequence(Qt::CTRL | Qt::Key_O), true},
    };
    for (const Expected& expected : commands) {
        QCOMPARE(expected.action->text(), QString::fromLatin1(expected.caption));
        QCOMPARE(expected.action->shortcut(), expected.keys);
        QCOMPARE(expected.action->isEnabled(), expected.enabled);
    }

    // The index checks assume the Images toolbar is found before the Upload one; the counts are
    // the actions each toolbar holds.
    const QList<QToolBar*> toolbars = form.findChildren<QToolBar*>();
    QCOMPARE(toolbars.size(), 2);
    QCOMPARE(toolbars.at(0)->windowTitle(), QStringLiteral("Images"));
    QCOMPARE(toolbars.at(0)->actions().size(), 7);
    QCOMPARE(toolbars.at(1)->windowTitle(), QStringLiteral("Upload"));
    QCOMPARE(toolbars.at(1)->actions().size(), 4);
    // The Upload page's buttons are the same command objects.
    QCOMPARE(form.UploadPage().bbStartUpload->defaultAction(), c.UploadAction);
    QCOMPARE(form.UploadPage().bbPause->defaultAction(), c.PauseUploadAction);
    // Three release choices, with "Not specified" selected at start.
    QCOMPARE(form.MetadataPanel().cbReleaseInfo->count(), 3);
    QCOMPARE(form.MetadataPanel().cbReleaseInfo->currentText(), QStringLiteral("Not specified"));
    QCOMPARE(fixture.statusPanel(0), QStringLiteral("0 total image(s)"));
    QCOMPARE(fixture.statusPanel(1), QStringLiteral("0 incomplete"));
}

// Nine commands are each tried by click, and eight of them by key as well, giving 17 rows named
// like "Upload by key".
void MainWindowTest::refusesEveryCommandWhileAFileIsTransferred_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("byKey");
    for (const bool byKey : {false, true}) {
        const char* route = byKey ? "key" : "click";
        for (const char* command :
             {"AddImage", "AddFolder", "Delete", "SelectAll", "FindIncomplete", "Refresh",
              "TidyKeywords", "FindNextWarning", "Upload"}) {
            if (byKey && QByteArray(command) == "FindIncomplete") {
                continue;  // it has no key
            }
            QTest::addRow("%s by %s", command, route) << QString::fromLatin1(command) << byKey;
        }
    }
}

// Sets up a window where every command would really act: two images, row 1 selected, and a file
// and a folder scripted for the pick dialogs. Only then is Busy set, so any change seen later
// would come from a command that ignored the guard.
void MainWindowTest::refusesEveryCommandWhileAFileIsTransferred() {
    QFETCH(QString, command);
    QFETCH(bool, byKey);
    WindowFixture fixture;
    QVERIFY(fixture.open());
    TPTZevevUduduviMainForm& form = fixture.form();
    form.BatchList().AddImageFile(fixture.writeJpeg(QStringLiteral("a.jpg"), QStringLiteral("A")));
    form.BatchList().AddImageFile(fixture.writeJpeg(QStringLiteral("b.jpg"), QStringLiteral("B")));
    form.BatchList().UpdateStatusCounts();
    fixture.selectRows({1});
    fixture.desktop.filesToChoose = {fixture.writeJpeg(QStringLiteral("c.jpg"))};
    fixture.desktop.folderToChoose = fixture.filePath(QString());
    form.Uploader->Busy = true;
    // Clears earlier boxes so that exactly the boxes raised by the command under test are counted.
    fixture.boxes.asked.clear();

    const TCommands& c = form.Commands();
    QTreeView& list = form.BatchList().View();
    // Every key route below targets the list, so it needs the focus for its shortcuts to reach the
    // window.
    list.setFocus();
    // The route for each command, by key or by action. FindIncomplete has a null key target, which
    // is never used because the data table makes no key row for it.
    const struct {
        const char* name;
        QAction* action;
        QWidget* keyTarget;
        int key;
        Qt::KeyboardModifiers modifiers;
    } routes[] = {
        {"AddImage", c.AddImageAction, &list, Qt::Key_Insert, Qt::NoModifier},
        {"AddFolder", c.AddFolderAction, &list, Qt::Key_Insert, Qt::ControlModifier},
        {"Delete", c.DeleteImageAction, &list, Qt::Key_Delete, Qt::NoModifier},
        {"SelectAll", c.SelectAllAction, &list, Qt::Key_A, Qt::ControlModifier},
        {"FindIncomplete", c.FindIncompleteImageAction, nullptr, 0, {}},
        {"Refresh", c.RefreshListAction, &list, Qt::Key_F5, Qt::NoModifier},
        {"TidyKeywords", c.TidyKeywordsAction, &list, Qt::Key_T,
         Qt::ControlModifier | Qt::ShiftModifier},
        {"FindNextWarning", c.FindNextWarningAction, &list, Qt::Key_F3, Qt::NoModifier},
        {"Upload", c.UploadAction, &list, Qt::Key_F9, Qt::NoModifier},
    };
    // Only the route whose name matches the row runs, so each row sends exactly one command.
    for (const auto& route : routes) {
        if (command != QLatin1String(route.name)) {
            continue;
        }
        if (byKey) {
            QTest::keyClick(route.keyTarget, static_cast<Qt::Key>(route.key), route.modifiers);
        } else {
            route.action->trigger();
        }
    }
    // A single Information box with only OK, captioned with the window title, is the whole
    // reaction.
    QCOMPARE(fixture.boxes.asked.size(), 1);
    QCOMPARE(fixture.boxes.asked.first().text,
             QStringLiteral("Cannot make changes while image batch is being uploaded."));
    QCOMPARE(fixture.boxes.asked.first().caption, QStringLiteral("Pictarra Zevev Ududuvi"));
    QCOMPARE(fixture.boxes.asked.first().icon, TMsgIcon::Information);
    QCOMPARE(fixture.boxes.asked.first().buttons, TMsgButtons(mbOK));
    // Nothing else happened: the same rows, the same selection, no dialog, same page.
    QCOMPARE(form.BatchList().RowCount(), 2);
    QCOMPARE(form.BatchList().SelectedRows(), QList<int>{1});
    // An empty filter shows the file dialog was never opened, and an empty folder title shows the
    // same for the folder dialog.
    QVERIFY(fixture.desktop.lastFilter.isEmpty());
    QVERIFY(fixture.desktop.lastFolderTitle.isEmpty());
    QCOMPARE(form.PageControl().currentIndex(), 0);
    // Cleared so the window leaves the test idle; while Busy is set, a close first asks whether to
    // cancel the upload (see closeDuringATransferAsks).
    form.Uploader->Busy = false;
}

// Sends Pause by key and by trigger, and Delete on an empty list, once idle and once busy. No box
// may appear even while busy, so a disabled command must stop before the busy guard gets to refuse
// it.
void MainWindowTest::disabledCommandsDoNothing() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    TPTZevevUduduviMainForm& form = fixture.form();
    for (const bool busy : {false, true}) {
        form.Uploader->Busy = busy;
        // Pause without a batch running.
        QTest::keyClick(&form, Qt::Key_P, Qt::ControlModifier);
        form.Commands().PauseUploadAction->trigger();
        // Delete with nothing selected is disabled too.
        QTest::keyClick(&form.BatchList().View(), Qt::Key_Delete);
    }
    form.Uploader->Busy = false;
    QVERIFY(fixture.boxes.asked.isEmpty());
    // The attempts left Pause disabled and its caption unchanged.
    QVERIFY(!form.Commands().PauseUploadAction->isEnabled());
    QCOMPARE(form.Commands().PauseUploadAction->text(), QStringLiteral("Pause"));
}

// Three focus places times three key forms give nine rows.
void MainWindowTest::pagesSwitchByKeyWhereverTheFocusIs_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {
        {"Ctrl+Tab", Qt::Key_Tab, Qt::ControlModifier},
        {"Ctrl+Shift+Tab", Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier},
        // What the desktop sends for Ctrl+Shift+Tab.
        {"Ctrl+Shift+Backtab", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier},
    };
    for (const char* focus : {"batch list", "keywords", "password"}) {
        for (const auto& key : keys) {
            QTest::addRow("%s in the %s", key.name, focus)
                << QString::fromLatin1(focus) << key.key << key.modifiers;
        }
    }
}

// One complete, selected image lets the switch to Upload pass the batch check. The keyword text
// then shows whether Tab reached the editor as typed text instead of switching pages.
void MainWindowTest::pagesSwitchByKeyWhereverTheFocusIs() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    WindowFixture fixture;
    QVERIFY(fixture.open());
    TPTZevevUduduviMainForm& form = fixture.form();
    form.BatchList().AddImageFile(fixture.writeJpeg(QStringLiteral("a.jpg"), QStringLiteral("A")));
    fixture.makeComplete(0);
    fixture.selectRows({0});
    QPlainTextEdit& keywords = *form.MetadataPanel().moKeywords;
    keywords.setPlainText(QStringLiteral("lake"));
    const std::map<QString, QWidget*> targets = {
        {QStringLiteral("batch list"), &form.BatchList().View()},
        {QStringLiteral("keywords"), &keywords},
        {QStringLiteral("password"), form.UploadPage().ebPassword},
    };
    QWidget* target = targets.at(focus);
    // The password field lives on the Upload page, so that case starts on page 1 and its first key
    // goes back to page 0.
    const int startPage = target == form.UploadPage().ebPassword ? 1 : 0;
    if (startPage == 1) {
        form.ShowUploadPage();
    }
    QVERIFY(fixture.focusForKeys(*target));

    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
    // 1 - startPage is the other page: 0 becomes 1, and 1 becomes 0.
    QCOMPARE(form.PageControl().currentIndex(), 1 - startPage);
    // And back, from wherever the focus went.
    QWidget* now = QApplication::focusWidget();
    QVERIFY(now != nullptr);
    QTest::keyClick(now, static_cast<Qt::Key>(key), modifiers);
    QCOMPARE(form.PageControl().currentIndex(), startPage);
    QCOMPARE(keywords.toPlainText(), QStringLiteral("lake"));  // no tab typed into it
    QVERIFY(fixture.boxes.asked.isEmpty());
}

// Only row 0 is complete. Ctrl+Tab to Upload must run the same check as a click on the tab, refuse
// with the fill-in message, stay on page 0 and select row 1, the incomplete one.
void MainWindowTest::aSwitchToUploadByKeyChecksTheBatch() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    TPTZevevUduduviMainForm& form = fixture.form();
    form.BatchList().AddImageFile(fixture.writeJpeg(QStringLiteral("a.jpg"), QStringLiteral("A")));
    form.BatchList().AddImageFile(fixture.writeJpeg(QStringLiteral("b.jpg"), QStringLiteral("B")));
    fixture.makeComplete(0);
    fixture.selectRows({0});
    QVERIFY(fixture.focusForKeys(form.BatchList().View()));
    QTest::keyClick(&form.BatchList().View(), Qt::Key_Tab, Qt::ControlModifier);
    // As a click on the tab: back on the first page, with the incomplete picture selected.
    QCOMPARE(form.PageControl().currentIndex(), 0);
    QCOMPARE(fixture.boxes.texts(),
             QStringList{QStringLiteral("Please fill all the information for all images in the "
                                        "batch before proceeding to upload.")});
    QCOMPARE(form.BatchList().SelectedRows(), QList<int>{1});
}

// Three keys times three states give nine rows. Idle runs Upload on an empty batch, which answers
// with the no-images box; busy gives the busy refusal; disabled gives no box at all.
void MainWindowTest::enterInThePasswordFieldUploadsAsF9Does_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("told");
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {
        {"F9", Qt::Key_F9, Qt::NoModifier},
        {"Return", Qt::Key_Return, Qt::NoModifier},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
    };
    for (const auto& key : keys) {
        QTest::addRow("%s: uploads", key.name)
            << key.key << key.modifiers << "idle"
            << QStringList{QStringLiteral("There are no images to upload in this batch.")};
        QTest::addRow("%s: refused during a transfer", key.name)
            << key.key << key.modifiers << "busy" << QStringList{kBusyRefusal};
        QTest::addRow("%s: nothing while Upload is disabled", key.name)
            << key.key << key.modifiers << "disabled" << QStringList{};
    }
}

// Only the "busy" row sets Busy, and only the "disabled" row disables Upload; the key always goes
// to the focused password field.
void MainWindowTest::enterInThePasswordFieldUploadsAsF9Does() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, state);
    QFETCH(QStringList, told);
    WindowFixture fixture;
    QVERIFY(fixture.open());
    TPTZevevUduduviMainForm& form = fixture.form();
    form.ShowUploadPage();
    QLineEdit& password = *form.UploadPage().ebPassword;
    QVERIFY(fixture.focusForKeys(password));
    form.Uploader->Busy = state == QLatin1String("busy");
    form.Commands().UploadAction->setEnabled(state != QLatin1String("disabled"));
    QTest::keyClick(&password, static_cast<Qt::Key>(key), modifiers);
    // Busy is cleared before the compare, because a failing QCOMPARE returns from the slot at once
    // and would leave it set.
    form.Uploader->Busy = false;
    QCOMPARE(fixture.boxes.texts(), told);
}

// The File menu is the menu behind the first menu bar action. The dynamic_cast gives null if that
// menu is not a TCommandMenu, which the check then reports.
void MainWindowTest::fileMenuShowsTheKeysOfTheList() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    TPTZevevUduduviMainForm& form = fixture.form();
    auto* file = dynamic_cast<TCommandMenu*>(form.menuBar()->actions().first()->menu());
    QVERIFY(file != nullptr);
    const TCommands& c = form.Commands();
    const struct {
        QAction* action;
        const char* shown;
    } items[] = {
        {c.AddImageAction, "Add image...\tIns"},
        {c.AddFolderAction, "Add folder...\tCtrl+Ins"},
        {c.DeleteImageAction, "Delete\tDel"},
        {c.ExitAction, "Exit"},
    };
    const QFontMetrics metrics = file->fontMetrics();
    for (const auto& item : items) {
        const QString shown = QString::fromLatin1(item.shown);
        // ShownText is the caption, a tab, then the key name. An item without keys, such as Exit,
        // has no tab.
        QCOMPARE(file->ShownText(item.action), shown);
        // The keys are shown, not made shortcuts of the window.
        QVERIFY(item.action->shortcut().isEmpty());
        // Room for the caption and the keys, none cut.
        QVERIFY(file->actionGeometry(item.action).width() >
                metrics.horizontalAdvance(shown.section(QLatin1Char('\t'), 0, 0)) +
                    metrics.horizontalAdvance(shown.section(QLatin1Char('\t'), 1)));
    }
}

// While the batch loads, close() returns false, the window stays shown, BatchClosing stays false
// and one Information box asks the user to wait. The flag is cleared at the end so the window can
// close later.
void MainWindowTest::closeIsRefusedWhileTheBatchLoads() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    fixture.form().BatchList().BatchLoading = true;
    QVERIFY(!fixture.form().close());
    QVERIFY(fixture.form().isVisible());
    QVERIFY(!fixture.form().BatchClosing());
    QCOMPARE(fixture.boxes.texts(),
             QStringList{QStringLiteral("Image list is being loaded at the moment - please wait "
                                        "until loading is complete.")});
    QCOMPARE(fixture.boxes.asked.first().icon, TMsgIcon::Information);
    fixture.form().BatchList().BatchLoading = false;
}

// The scripted answer to the cancel question, and whether close() is then expected to succeed.
void MainWindowTest::closeDuringATransferAsks_data() {
    QTest::addColumn<TMsgButton>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("No keeps uploading") << mbNo << false;
    QTest::newRow("Yes closes") << mbYes << true;
}

// With one image queued and Busy set, close asks a single Yes/No Question. Its answer decides
// close()'s result and BatchClosing.
void MainWindowTest::closeDuringATransferAsks() {
    QFETCH(TMsgButton, answer);
    QFETCH(bool, closes);
    WindowFixture fixture;
    QVERIFY(fixture.open());
    const QString picture = fixture.writeJpeg(QStringLiteral("a.jpg"));
    fixture.form().BatchList().AddImageFile(picture);
    fixture.form().Uploader->Busy = true;
    fixture.boxes.answers = {answer};
    QCOMPARE(fixture.form().close(), closes);
    QCOMPARE(fixture.boxes.asked.size(), 1);
    QCOMPARE(fixture.boxes.asked.first().text,
             QStringLiteral("Image batch is currently being uploaded.\n\nAre you sure you want to "
                            "cancel uploading and close the application?"));
    QCOMPARE(fixture.boxes.asked.first().icon, TMsgIcon::Question);
    QCOMPARE(fixture.boxes.asked.first().buttons, TMsgButtons(mbYes | mbNo));
    QCOMPARE(fixture.form().BatchClosing(), closes);
    fixture.form().Uploader->Busy = false;
    // Resetting the window destroys it, after which the batch file holds the one path followed by
    // CRLF.
    if (closes) {
        fixture.window.reset();
        QCOMPARE(batchFile(fixture), picture + QStringLiteral("\r\n"));
    }
}

// Closing an idle window asks nothing and writes each path in the batch, in the order added, each
// ending in CRLF. The file's own folder is not written into the line format.
void MainWindowTest::closeWhenIdleWritesTheBatchAndReleasesEveryRecord() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    const QString a = fixture.writeJpeg(QStringLiteral("a.jpg"));
    const QString b = fixture.writeJpeg(QStringLiteral("sub/b.jpg"));
    fixture.form().BatchList().AddImageFile(a);
    fixture.form().BatchList().AddImageFile(b);
    QVERIFY(fixture.close());
    QVERIFY(fixture.boxes.asked.isEmpty());
    QCOMPARE(batchFile(fixture), a + "\r\n" + b + "\r\n");

    // The next start shows the same batch; an empty batch writes an empty file.
    QVERIFY(fixture.open());
    QCOMPARE(fixture.rowFileNames(), (QStringList{a, b}));
    QCOMPARE(fixture.statusPanel(0), QStringLiteral("2 total image(s)"));
    fixture.form().BatchList().SelectAllActionExecute();
    fixture.boxes.answers = {mbOK};
    fixture.form().Commands().DeleteImageAction->trigger();
    QVERIFY(fixture.close());
    QCOMPARE(batchFile(fixture), QString());
    QVERIFY(QFile::exists(fixture.appFolder() + QStringLiteral("images.txt")));
}

// The 150 files are named p000 to p149 by zero-padding i to three digits.
void MainWindowTest::closeDuringAFolderAddEndsTheAdd() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    // More files than an add keeps waiting, so that the close comes while the folder is still
    // being searched.
    constexpr int kFiles = 150;
    for (int i = 0; i < kFiles; ++i) {
        fixture.writeJpeg(QStringLiteral("folder/p%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
    }
    // The user closes the window while the folder is coming in (the events the add lets run
    // deliver the close); the workers hashing ahead stop with the close, not with the add.
    int added = 0;
    int workersBefore = -1;
    int workersAfter = -1;
    TPTZevevUduduviMainForm* form = &fixture.form();
    // Fixes the hash-ahead count at 2, so the before-count of 2 is exact.
    form->BatchList().HashAheadWorkers = 2;
    QObject::connect(&form->BatchList().Model(), &QAbstractItemModel::rowsInserted, form,
                     [&, form] {
                         if (++added == 5) {
                             workersBefore = TDigestPool::RunningWorkers();
                             form->close();
                             workersAfter = TDigestPool::RunningWorkers();
                         }
                     });
    fixture.boxes.answers = {mbYes};
    form->BatchList().AddFolder(fixture.filePath(QStringLiteral("folder")));
    QVERIFY(form->BatchClosing());
    QCOMPARE(workersBefore, 2);
    QCOMPARE(workersAfter, 0);
    QVERIFY(!form->isVisible());
    QVERIFY2(form->BatchList().RowCount() == 5, "the add went on after the close");
    fixture.window.reset();  // every record and row released (the sanitizer checks leaks)
    QVERIFY(!batchFile(fixture).isEmpty());
}

// The description typed after "Sea" is only in the panel, and the price "1O" is not a number. The
// first close is refused with a box naming the file and the price rule.
void MainWindowTest::closeKeepsAnEditNotYetApplied() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    const QString picture = fixture.writeJpeg(QStringLiteral("a.jpg"), QStringLiteral("Sea"));
    fixture.form().BatchList().AddImageFile(picture);
    fixture.clickRow(0);
    TMetadataPanel& panel = fixture.form().MetadataPanel();
    QTest::keyClicks(panel.ebDescription, QStringLiteral(" at dawn"));
    panel.ebPrice->setText(QStringLiteral("1O"));  // a letter O: not a number
    QVERIFY(!fixture.form().close());
    QVERIFY(!fixture.form().BatchClosing());
    QCOMPARE(fixture.boxes.texts(),
             QStringList{QStringLiteral("Please enter correct price for the following image:\n\n") +
                         picture +
                         QStringLiteral("\n\nA price is an amount in dollars with at most two "
                                        "decimals, for example 12.50.")});

    // With a valid price the close succeeds and applies the pending edit. The database, looked up
    // by the file's content hash, then holds "Sea at dawn" and 10.
    panel.ebPrice->setText(QStringLiteral("10"));
    QVERIFY(fixture.close());
    const std::optional<TImageValues> saved =
        TImageInfoStore(fixture.appFolder() + QStringLiteral("imagedata.db"))
            .FindByHash(ContentHash(picture));
    QVERIFY(saved.has_value());
    QCOMPARE(saved->Description, QStringLiteral("Sea at dawn"));
    QCOMPARE(saved->Price, 10.0);
}

// An empty contents value means the database is removed and not written again. 4096 bytes of 'x'
// make a file that exists but cannot be read as a database.
void MainWindowTest::databaseThatCannotBeOpenedEndsCleanly_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QByteArray() << QStringLiteral("does not exist");
    QTest::newRow("not a database")
        << QByteArray(4096, 'x') << QStringLiteral("file is not a database");
}

// A batch file with one path is written first, so the test can show that a failed start leaves it
// untouched.
void MainWindowTest::databaseThatCannotBeOpenedEndsCleanly() {
    QFETCH(QByteArray, contents);
    QFETCH(QString, reason);
    WindowFixture fixture;
    const QString database = fixture.appFolder() + QStringLiteral("imagedata.db");
    QFile::remove(database);
    if (!contents.isEmpty()) {
        QFile file(database);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    QFile batch(fixture.appFolder() + QStringLiteral("images.txt"));
    QVERIFY(batch.open(QIODevice::WriteOnly));
    batch.write("/some/picture.jpg\r\n");
    batch.close();

    // open() fails, and exactly one Critical box names both the database path and the reason from
    // the data row.
    QVERIFY(!fixture.open());
    QCOMPARE(fixture.boxes.asked.size(), 1);
    const ScriptedMessageBoxes::Asked& box = fixture.boxes.asked.first();
    QCOMPARE(box.icon, TMsgIcon::Critical);
    QCOMPARE(box.caption, QStringLiteral("Pictarra Batch Uploader"));
    QVERIFY2(box.text.contains(database), qPrintable(box.text));
    QVERIFY2(box.text.contains(reason), qPrintable(box.text));
    fixture.window.reset();
    // The batch of the last run is left as it was.
    QCOMPARE(batchFile(fixture), QStringLiteral("/some/picture.jpg\r\n"));
}

// The first instance's callback shows the window. A second instance with the same title and
// runtime folder reaches it and restores the minimised window.
void MainWindowTest::secondStartShowsTheRunningWindow() {
    QTemporaryDir runtime;
    WindowFixture fixture;
    QVERIFY(fixture.open());
    TSingleInstance first(kMainWindowTitle, runtime.path());
    QVERIFY(first.Listen([&fixture] { fixture.form().WMShowInstance(); }));
    fixture.form().showMinimized();
    QTRY_VERIFY(fixture.form().isMinimized());

    TSingleInstance second(kMainWindowTitle, runtime.path());
    QVERIFY(second.NotifyRunningInstance());
    QTRY_VERIFY(!fixture.form().isMinimized());
    QVERIFY(fixture.form().isVisible());

    // Another title is another program.
    TSingleInstance other(QStringLiteral("Another window"), runtime.path());
    QVERIFY(!other.NotifyRunningInstance());
}

// Holds the lock and listens here, then starts the real program with its runtime folder pointed at
// the same directory. That second program must deliver exactly one show request and exit normally
// with code 0. The folder is made owner-only because Qt expects XDG_RUNTIME_DIR to have those
// permissions.
void MainWindowTest::secondProgramStartEndsAtOnce() {
    QTemporaryDir runtime;
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    int showRequests = 0;
    TSingleInstance first(kMainWindowTitle, runtime.path());
    QVERIFY(first.TakeLock());
    QVERIFY(first.Listen([&showRequests] { ++showRequests; }));

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(PTBATCH_PROGRAM), {});
    QVERIFY(second.waitForStarted());
    // Its connection arrives while this process runs its event loop.
    QTRY_COMPARE_WITH_TIMEOUT(showRequests, 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
}

// Binds a Unix socket at the server path and closes it without listening. This leaves the socket
// file on disk with no one behind it.
void MainWindowTest::staleSocketDoesNotBlockTheStart() {
    QTemporaryDir runtime;
    TSingleInstance instance(kMainWindowTitle, runtime.path());
    // A socket file nobody listens on, as a crashed instance leaves it.
    const QByteArray path = QFile::encodeName(instance.ServerName());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address is zero-initialised, so the strict less-than leaves at least one zero byte after the
    // copied path to end it.
    QVERIFY(static_cast<std::size_t>(path.size()) < sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    QVERIFY(QFile::exists(instance.ServerName()));

    // A notify to a file with no listener fails. Listen must still succeed over the leftover file,
    // and a later instance must then reach it.
    QVERIFY(!instance.NotifyRunningInstance());
    int showRequests = 0;
    QVERIFY(instance.Listen([&showRequests] { ++showRequests; }));
    TSingleInstance later(kMainWindowTitle, runtime.path());
    QVERIFY(later.NotifyRunningInstance());
    QTRY_COMPARE(showRequests, 1);
}

// Dropping the images table makes the add fail inside the database layer. The failure must reach
// the general handler, which shows no box and writes one report. That report carries the SQLite
// message, the error type, a stack, the Qt version and the upload log written before.
void MainWindowTest::errorsNoCodeHandledAreShown() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    fixture.form().UploadControl().AddLogLine(QStringLiteral("A line before the error"));
    // A database that fails under an add reaches the general error handling: a report, and the
    // window goes on.
    fixture.form().Store().Database().exec(QStringLiteral("DROP TABLE images"));
    fixture.desktop.filesToChoose = {fixture.writeJpeg(QStringLiteral("a.jpg"))};
    fixture.form().StatusPanels().SetPanel(2, QStringLiteral("Scanning folder..."));
    fixture.form().Commands().AddImageAction->trigger();
    QVERIFY(fixture.boxes.asked.isEmpty());
    QCOMPARE(fixture.reporter.reports.size(), 1);
    const QString report = fixture.reporter.reports.first();
    QVERIFY2(report.contains(QStringLiteral("no such table: images")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("Type: ESqliteError")), qPrintable(report));
    QVERIFY(report.contains(QStringLiteral("Stack:")));
    QVERIFY(report.contains(QStringLiteral("Qt ") + QString::fromLatin1(qVersion())));
    QVERIFY(report.contains(QStringLiteral("A line before the error")));
    // The handler also clears the status panel set before the add, and no row was added.
    QCOMPARE(fixture.statusPanel(2), QString());
    QCOMPARE(fixture.form().BatchList().RowCount(), 0);
    QVERIFY(fixture.form().isVisible());

    // The program's own upload errors show one plain box, and no report.
    fixture.form().StatusPanels().SetPanel(2, QStringLiteral("Applying changes..."));
    // An EPTFatalException goes the other way: one plain Critical box titled "Error" with its
    // message, no new report, and the status panel cleared again.
    fixture.form().MadExceptionHandlerException(
        EPTFatalException(QStringLiteral("Please check your Pictarra username and password.")));
    QCOMPARE(fixture.boxes.asked.size(), 1);
    QCOMPARE(fixture.boxes.asked.first().caption, QStringLiteral("Error"));
    QCOMPARE(fixture.boxes.asked.first().text,
             QStringLiteral("Please check your Pictarra username and password."));
    QCOMPARE(fixture.boxes.asked.first().icon, TMsgIcon::Critical);
    QCOMPARE(fixture.reporter.reports.size(), 1);
    QCOMPARE(fixture.statusPanel(2), QString());
}

// On a file with no version record, FormCreate throws EGetVersionError and leaves the label as it
// was. On the program itself it writes "Version …", containing " release " and ending in ")".
void MainWindowTest::aboutBoxShowsTheVersion() {
    TAboutBox box;
    QCOMPARE(box.windowTitle(), QStringLiteral("About"));
    QCOMPARE(box.size(), QSize(277, 166));
    QCOMPARE(box.ProductName->text(), QStringLiteral("Pictarra Zevev Ududuvi"));
    QCOMPARE(box.lbVersion->text(), QStringLiteral("Version"));
    // A file without a version record leaves "Version" and says why.
    QVERIFY_THROWS_EXCEPTION(EGetVersionError, box.FormCreate(QStringLiteral("/bin/true")));
    QCOMPARE(box.lbVersion->text(), QStringLiteral("Version"));
    box.FormCreate(QStringLiteral(PTBATCH_PROGRAM));
    QVERIFY2(box.lbVersion->text().startsWith(QStringLiteral("Version ")) &&
                 box.lbVersion->text().contains(QStringLiteral(" release ")) &&
                 box.lbVersion->text().endsWith(QLatin1Char(')')),
             qPrintable(box.lbVersion->text()));
}

void MainWindowTest::minimisingWithoutATrayKeepsTheWindowReachable() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    // Under the offscreen platform there is no tray, so a minimised window must stay visible and
    // reachable, and ShowApplication must restore it.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());  // offscreen has none
    fixture.form().showMinimized();
    QTest::qWait(50);
    QVERIFY(fixture.form().isVisible());
    fixture.form().ShowApplication();
    QTRY_VERIFY(!fixture.form().isMinimized());
}

// The panel that held the tray was restarted: the icon still counts as shown, but no tray takes
// it any more.
void MainWindowTest::minimisingAsksWhetherTheTrayIsStillThere() {
    // TrayAvailable is replaced by a lambda that reads trayThere. This lets the test take the tray
    // away while the icon still reports itself visible.
    bool trayThere = true;
    WindowFixture fixture;
    QVERIFY(fixture.open());
    TPTZevevUduduviMainForm& form = fixture.form();
    form.TrayAvailable = [&trayThere] { return trayThere; };
    form.TrayIcon()->show();  // as the start shows it where there is a tray

    // With a tray the window leaves the taskbar for it.
    form.showMinimized();
    QTRY_VERIFY(!form.isVisible());
    QVERIFY(form.TrayIcon()->isVisible());
    form.ShowApplication();
    QTRY_VERIFY(form.isVisible() && !form.isMinimized());

    // Without a tray the window stays minimised but visible. This shows that the tray is asked at
    // each minimise, not judged by whether the icon is shown.
    trayThere = false;
    QVERIFY(form.TrayIcon()->isVisible());
    form.showMinimized();
    QTRY_VERIFY(form.isMinimized());
    QTest::qWait(50);
    QVERIFY(form.isVisible());
    form.ShowApplication();
    QTRY_VERIFY(!form.isMinimized());
}

// The tray icon's tooltip is the application title, and its menu holds exactly Restore and Exit,
// in that order.
void MainWindowTest::theTrayIconOffersRestoreAndExit() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    TPTZevevUduduviMainForm& form = fixture.form();
    QCOMPARE(form.TrayIcon()->toolTip(), kApplicationTitle);
    QVERIFY(form.TrayIcon()->contextMenu() != nullptr);
    QStringList entries;
    for (const QAction* entry : form.TrayIcon()->contextMenu()->actions()) {
        entries.append(entry->text());
    }
    QCOMPARE(entries, (QStringList{QStringLiteral("Restore"), QStringLiteral("Exit")}));

    // Forces the tray as present, so minimising hides the window and only Restore brings it back.
    form.TrayAvailable = [] { return true; };
    form.showMinimized();
    QTRY_VERIFY(!form.isVisible());
    trayEntry(form, QStringLiteral("Restore"))->trigger();
    QTRY_VERIFY(form.isVisible() && !form.isMinimized());

    // Exit closes as the window's own close does: a price that is no number keeps it open,
    // and the window comes back to say so.
    const QString picture = fixture.writeJpeg(QStringLiteral("a.jpg"), QStringLiteral("Sea"));
    form.BatchList().AddImageFile(picture);
    fixture.clickRow(0);
    QTest::keyClicks(form.MetadataPanel().ebPrice, QStringLiteral("abc"));
    form.showMinimized();
    QTRY_VERIFY(!form.isVisible());
    trayEntry(form, QStringLiteral("Exit"))->trigger();
    QCOMPARE(fixture.boxes.asked.size(), 1);
    QVERIFY(!form.BatchClosing());
    QTRY_VERIFY(form.isVisible() && !form.isMinimized());

    // With a valid price Exit closes and hides the window without a new box, and the batch file
    // holds the one path.
    form.MetadataPanel().ebPrice->setText(QStringLiteral("10"));
    form.showMinimized();
    QTRY_VERIFY(!form.isVisible());
    trayEntry(form, QStringLiteral("Exit"))->trigger();
    QVERIFY(form.BatchClosing());
    QVERIFY(!form.isVisible());
    QCOMPARE(fixture.boxes.asked.size(), 1);
    fixture.window.reset();
    QCOMPARE(batchFile(fixture), picture + QStringLiteral("\r\n"));
}

// Whether the Upload toolbar is moved onto a second row below the Images toolbar.
void MainWindowTest::theWindowFitsThePanelWhateverTheToolbarRows_data() {
    QTest::addColumn<bool>("twoRows");
    QTest::newRow("toolbars in one row") << false;
    QTest::newRow("toolbars in two rows") << true;
}

void MainWindowTest::theWindowFitsThePanelWhateverTheToolbarRows() {
    QFETCH(bool, twoRows);
    WindowFixture fixture;
    QVERIFY(fixture.open());
    // A toolbar break before the Upload toolbar puts it on a new row; it is shown again after
    // being re-added.
    if (twoRows) {
        QToolBar* upload = fixture.form().findChild<QToolBar*>(QStringLiteral("tbUploadActions"));
        fixture.form().removeToolBar(upload);
        fixture.form().addToolBarBreak();
        fixture.form().addToolBar(upload);
        upload->show();
    }
    // Counts rows by position: the Upload toolbar sitting lower than the Images one means two
    // rows.
    const auto rows = [&fixture] {
        const QToolBar* images =
            fixture.form().findChild<QToolBar*>(QStringLiteral("tbManageFiles"));
        const QToolBar* upload =
            fixture.form().findChild<QToolBar*>(QStringLiteral("tbUploadActions"));
        return upload->y() > images->y() ? 2 : 1;
    };
    QTRY_COMPARE(rows(), twoRows ? 2 : 1);
    QVERIFY(fixture.close());

    // Reopened with the toolbars where they were left, then made as small as it goes.
    QVERIFY(fixture.open());
    TPTZevevUduduviMainForm& form = fixture.form();
    QTRY_COMPARE(rows(), twoRows ? 2 : 1);
    const QComboBox& release = *form.MetadataPanel().cbReleaseInfo;
    // First at its opened size, then resized to 1×1, which the window clamps to its minimum size.
    // The release combo must never be narrower than its size hint, nor the metadata panel than its
    // minimum size hint.
    for (const bool smallest : {false, true}) {
        if (smallest) {
            form.resize(1, 1);
        }
        QTRY_VERIFY2(
            release.width() >= release.sizeHint().width(),
            qPrintable(
                QStringLiteral("%1 of %2").arg(release.width()).arg(release.sizeHint().width())));
        if (smallest) {
            QCOMPARE(form.size(), form.minimumSize());
        }
        QVERIFY(form.MetadataPanel().width() >= form.MetadataPanel().minimumSizeHint().width());
    }
    // Never below the designed minimum, nor below what the layout needs.
    QCOMPARE(form.minimumSize(), form.minimumSize()
                                     .expandedTo(QSize(760, 650))
                                     .expandedTo(form.layout()->totalMinimumSize()));
}

// When the program's folder is writable, it is returned with a trailing slash, and the data folder
// is not created.
void MainWindowTest::programFilesLiveBesideTheProgramOrInTheUserFolder() {
    QTemporaryDir executable;
    QTemporaryDir user;
    const QString dataFolder = user.filePath(QStringLiteral("share/ptbatch"));
    QCOMPARE(ResolveAppFolder(executable.path(), dataFolder), executable.path() + '/');
    QVERIFY(!QFileInfo::exists(dataFolder));

    // An installed copy.
    QCOMPARE(ResolveAppFolder(QStringLiteral("/usr/bin"), dataFolder), dataFolder + '/');
    QVERIFY(QFileInfo(dataFolder).isDir());

    // After SetAppFolder, file names are joined to that folder with a slash.
    SetAppFolder(executable.path());
    QCOMPARE(AppFolderFileName(QStringLiteral("images.txt")),
             executable.path() + QStringLiteral("/images.txt"));

    // Skipped under root, since root can write to the folder made read-only below, and that branch
    // would not be reached.
    if (::geteuid() == 0) {
        return;  // root may write anywhere: no folder is read-only to it
    }
    // A folder the user cannot write to: its shipped database is copied once, and a copy the
    // user already has is kept.
    QFile shipped(executable.filePath(QStringLiteral("imagedata.db")));
    QVERIFY(shipped.open(QIODevice::WriteOnly));
    shipped.write("shipped");
    shipped.close();
    QVERIFY(QFile::setPermissions(executable.path(), QFile::ReadOwner | QFile::ExeOwner));
    const QString own = user.filePath(QStringLiteral("own"));
    QCOMPARE(ResolveAppFolder(executable.path(), own), own + '/');
    QFile copy(own + QStringLiteral("/imagedata.db"));
    QVERIFY(copy.open(QIODevice::ReadWrite));
    QCOMPARE(copy.readAll(), QByteArray("shipped"));
    copy.write(" and changed");
    copy.close();
    QCOMPARE(ResolveAppFolder(executable.path(), own), own + '/');
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("shipped and changed"));
    // Write permission is restored so QTemporaryDir can delete the folder.
    QFile::setPermissions(executable.path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// QTEST_MAIN builds the application object and runs every slot. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
