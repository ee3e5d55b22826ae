// Undo and redo of the batch's information, copy and paste of information and adding keywords
// to many pictures, through the real window.

#include "window_fixture.h"

#include "app_texts.h"
#include "batch_list_un.h"
#include "info_clipboard.h"
#include "metadata_panel_un.h"
#include "undo_history.h"

#include "image_info_un.h"
#include "md5.h"
#include "pt_uploader_un.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUndoStack>

#include <memory>

namespace {

// What a picture's information is in one place: the store, the record, or the row.
struct Shown {
    QString description;
    QString keywords;
    double price = 0;
    int resize = 0;
    int release = 0;

    // The defaulted comparison checks all five fields in order, so QCOMPARE can compare two Shown
    // values, or two lists of them, directly.
    bool operator==(const Shown&) const = default;
};

// QTest finds this overload by argument-dependent lookup, because it sits in the same anonymous
// namespace as Shown. Failure messages then print the fields between bars instead of an unreadable
// value.
char* toString(const Shown& shown) {
    return QTest::toString(QStringLiteral("{%1 | %2 | %3 | %4 | %5}")
                               .arg(shown.description, shown.keywords)
                               .arg(shown.price)
                               .arg(shown.resize)
                               .arg(shown.release));
}

// Reads a store entry into the common shape: AllowResized becomes resize and ReleaseOption becomes
// release. The store and the record can then be compared with one ==.
Shown shownOf(const TImageValues& values) {
    return {values.Description, values.Keywords, values.Price, values.AllowResized,
            values.ReleaseOption};
}

// The record-side twin of the overload above. It uses the same field mapping, so a mismatch
// between record and store shows up as a plain field difference.
Shown shownOf(const TPTImageInfo& record) {
    return {record.Description, record.Keywords, record.Price, record.AllowResized,
            record.ReleaseOption};
}

}  // namespace

class UndoWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void theEditMenuHasTheCommands();
    void eachStepIsUndoneAndRedone_data();
    void eachStepIsUndoneAndRedone();
    void anUndoneDeletePutsTheRowsBackInPlace();
    void undoFindsPicturesWhoseRecordsWereMadeAgain();
    void undoAndRedoAreRefusedDuringAnUpload_data();
    void undoAndRedoAreRefusedDuringAnUpload();
    void aFailedUndoLeavesEverythingAsItWas();
    void aPendingEditIsSavedBeforeAnUndo();
    void pasteGivesTheCopiedInformationToTheSelected();
    void addKeywordsLeavesOutThoseThePictureHas_data();
    void addKeywordsLeavesOutThoseThePictureHas();
    void theKeywordsDialogAsksAndACancelChangesNothing();

  private:
    // Shortcuts into the window that init opens. They are only valid between init and cleanup,
    // while fixture holds a window.
    TBatchList& list() const { return fixture->form().BatchList(); }
    TMetadataPanel& panel() const { return fixture->form().MetadataPanel(); }
    const TCommands& commands() const { return fixture->form().Commands(); }
    Shown stored(int picture) const;
    // Adds pictures a.jpg, b.jpg, ... with a description, keywords and a price of 3 each.
    void addPictures(int count);
    // The store, the records and the rows of every picture agree, and are these.
    void verifyEverywhere(const QList<Shown>& expected) const;
    QList<Shown> storedAll() const;

    // Made anew by init for every test function, so no window, store or undo history carries over
    // from one test to the next.
    std::unique_ptr<WindowFixture> fixture;
    // The paths in the order addPictures wrote them. A picture's number is its index here, and it
    // stays fixed when rows are deleted or re-added.
    QStringList files;
};

void UndoWindowTest::init() {
    fixture = std::make_unique<WindowFixture>();
    // A failing QVERIFY in init fails the test function that was about to run, so no test body
    // runs against a window that did not open.
    QVERIFY(fixture->open());
    // The list is a member that outlives each test function, so it has to be emptied here.
    files.clear();
}

void UndoWindowTest::cleanup() {
    // Destroys the window after each test, so the next init starts from nothing.
    fixture.reset();
}

// Looks a picture up in the store by the hash of its file's content, not by row. A picture with no
// stored entry reads as a default Shown: empty texts and zero numbers.
Shown UndoWindowTest::stored(int picture) const {
    return shownOf(
        fixture->form().Store().FindByHash(ContentHash(files[picture])).value_or(TImageValues{}));
}

QList<Shown> UndoWindowTest::storedAll() const {
    // The entries come out in the order of files, so index i always belongs to picture i, whatever
    // the row order is.
    QList<Shown> all;
    for (int picture = 0; picture < files.size(); ++picture) {
        all.append(stored(picture));
    }
    return all;
}

void UndoWindowTest::addPictures(int count) {
    for (int i = 0; i < count; ++i) {
        // Each name comes from its index: 0 gives a.jpg, 1 gives b.jpg, 2 gives c.jpg.
        const QString name = QStringLiteral("%1.jpg").arg(QChar(u'a' + i));
        // The keywords "kw" plus the file's own name make each picture's keywords differ, for
        // example "kw, a.jpg".
        files.append(fixture->writeJpeg(name, QStringLiteral("Caption of ") + name,
                                        {QStringLiteral("kw"), name}));
        list().AddImageFile(files.last());
        // makeComplete gives row i the price 3, so the row counts as complete.
        fixture->makeComplete(i, 3);
    }
    // Confirms that each file became its own row and none was merged or refused.
    QCOMPARE(list().RowCount(), count);
}

void UndoWindowTest::verifyEverywhere(const QList<Shown>& expected) const {
    QCOMPARE(storedAll(), expected);
    for (int row = 0; row < list().RowCount(); ++row) {
        const TPTImageInfo& record = fixture->record(row);
        // The record is matched to its expected entry by file name, not by row number, because
        // after a delete or re-add the rows no longer line up with files. An unknown name gives
        // index -1, and value(-1) returns a default Shown.
        const Shown shown = expected.value(files.indexOf(record.FileName));
        QCOMPARE(shownOf(record), shown);
        const QStringList cells = list().Model().Row(row)->Cells();
        // Cells 1, 2 and 3 hold the description, the keywords and the price.
        QCOMPARE(cells.value(1), shown.description);
        QCOMPARE(cells.value(2), shown.keywords);
        // The price is shown with two decimals, so 9 shows as "9.00". A price of zero or less
        // shows as an empty cell.
        QCOMPARE(cells.value(3),
                 shown.price > 0 ? QString::number(shown.price, 'f', 2) : QString());
    }
    // The panel shows the one selected picture as it is now, with no edit pending.
    if (const TPTImageInfo* image = panel().PanelImage(); image && list().SelectedCount() == 1) {
        QCOMPARE(panel().ebDescription->text(), image->Description);
        QCOMPARE(panel().ebPrice->text(),
                 image->Price > 0 ? QString::number(image->Price, 'f', 2) : QString());
        // If ImageInfoChanged were still set, a step would have left an edit hanging in the panel.
        QVERIFY(!panel().ImageInfoChanged);
    }
}

void UndoWindowTest::theEditMenuHasTheCommands() {
    const QList<QAction*> menus = fixture->form().menuBar()->actions();
    QStringList titles;
    for (const QAction* menu : menus) {
        titles.append(menu->text());
    }
    // The first three top-level menus must be File, Edit and Batch, in that order. The & marks
    // each menu's keyboard accelerator.
    QCOMPARE(titles.mid(0, 3), (QStringList{"&File", "&Edit", "&Batch"}));
    const TCommands& c = commands();
    // Index 1 is the Edit menu, following the title order checked just above.
    QList<QAction*> edit = menus[1]->menu()->actions();
    // Separators are dropped, so the comparison covers only which commands are in the menu and
    // their order.
    edit.removeIf([](const QAction* action) { return action->isSeparator(); });
    QCOMPARE(edit, (QList<QAction*>{c.UndoAction, c.RedoAction, c.CopyInformationAction,
                                    c.PasteInformationAction}));
    // Add keywords lives in the Batch menu, not in Edit.
    QVERIFY(menus[2]->menu()->actions().contains(c.AddKeywordsAction));
    const struct {
        QAction* action;
        QList<QKeySequence> keys;
    } expected[] = {
        {c.UndoAction, {QKeySequence(QStringLiteral("Ctrl+Z"))}},
        {c.RedoAction,
         {QKeySequence(QStringLiteral("Ctrl+Shift+Z")), QKeySequence(QStringLiteral("Ctrl+Y"))}},
        {c.CopyInformationAction, {QKeySequence(QStringLiteral("Ctrl+Shift+C"))}},
        {c.PasteInformationAction, {QKeySequence(QStringLiteral("Ctrl+Shift+V"))}},
        {c.AddKeywordsAction, {QKeySequence(QStringLiteral("Ctrl+Shift+K"))}},
    };
    for (const auto& item : expected) {
        QCOMPARE(item.action->shortcuts(), item.keys);
    }
    // Nothing to undo, redo or paste yet.
    QVERIFY(!c.UndoAction->isEnabled());
    QVERIFY(!c.RedoAction->isEnabled());
    QVERIFY(!c.PasteInformationAction->isEnabled());
    // With an empty history, the Undo command shows its bare name without naming a step.
    QCOMPARE(c.UndoAction->text(), QStringLiteral("Undo"));
}

void UndoWindowTest::eachStepIsUndoneAndRedone_data() {
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("undoText");
    // The expected undo text names the step and how many pictures it touched, with "image" in the
    // singular for one.
    QTest::newRow("apply to several") << "apply many"
                                      << "Undo apply to 2 images";
    QTest::newRow("apply to one") << "apply one"
                                  << "Undo apply to 1 image";
    QTest::newRow("tidy keywords") << "tidy"
                                   << "Undo tidy keywords of 2 images";
    QTest::newRow("paste") << "paste"
                           << "Undo paste to 2 images";
    QTest::newRow("add keywords") << "add keywords"
                                  << "Undo add keywords to 3 images";
    QTest::newRow("import") << "import"
                            << "Undo import of 2 images";
}

void UndoWindowTest::eachStepIsUndoneAndRedone() {
    QFETCH(QString, step);
    QFETCH(QString, undoText);
    addPictures(3);
    // Keywords to tidy, made before the history starts.
    fixture->record(1).Keywords = QStringLiteral("b, b,  c");
    fixture->record(2).Keywords = QStringLiteral("x, X");
    for (int row : {1, 2}) {
        // Saving puts the values in the store and refreshing puts them in the row. Without this,
        // storedAll and verifyEverywhere would see different values.
        fixture->record(row).SaveInformation();
        fixture->record(row).RefreshRow();
    }
    const QList<Shown> before = storedAll();

    if (step == QLatin1String("apply many")) {
        // Rows 0 and 2 get a price of 9, which produces "Undo apply to 2 images".
        fixture->selectRows({0, 2});
        panel().ebPrice->setText(QStringLiteral("9"));
        panel().bbApplyChanges->click();
    } else if (step == QLatin1String("apply one")) {
        fixture->selectRows({1});
        panel().ebDescription->setText(QStringLiteral("Typed"));
        panel().bbApplyChanges->click();
    } else if (step == QLatin1String("tidy")) {
        fixture->selectRows({0, 1, 2});
        commands().TidyKeywordsAction->trigger();
    } else if (step == QLatin1String("paste")) {
        fixture->selectRows({0});
        commands().CopyInformationAction->trigger();
        fixture->selectRows({1, 2});
        commands().PasteInformationAction->trigger();
    } else if (step == QLatin1String("add keywords")) {
        // Replacing the prompt with a function means no dialog opens, and every selected picture
        // gets "new one".
        fixture->form().InfoClipboard().AskKeywords = [] { return QStringLiteral("new one"); };
        fixture->selectRows({0, 1, 2});
        commands().AddKeywordsAction->trigger();
    } else if (step == QLatin1String("import")) {
        const QString csv = fixture->filePath(QStringLiteral("information.csv"));
        QFile file(csv);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The CSV gives the first and third pictures a price of 8. That makes the import an undo
        // step that touches 2 images.
        file.write(QStringLiteral("Filename,Price\n%1,8\n%2,8\n").arg(files[0], files[2]).toUtf8());
        file.close();
        // The scripted desktop answers the file-open prompt with this CSV, and one OK answers the
        // box that the import shows.
        fixture->desktop.fileToOpen = csv;
        fixture->boxes.answers = {mbOK};
        commands().ImportCsvAction->trigger();
    }
    const QList<Shown> after = storedAll();
    // If the step changed nothing, the undo and redo checks below would pass without proving
    // anything.
    QVERIFY(after != before);
    verifyEverywhere(after);
    QCOMPARE(commands().UndoAction->text(), undoText);
    // Making a new step leaves nothing to redo.
    QVERIFY(!commands().RedoAction->isEnabled());

    commands().UndoAction->trigger();
    verifyEverywhere(before);
    // The step was the only one in the history, so undoing it leaves Undo disabled.
    QVERIFY(!commands().UndoAction->isEnabled());
    // Swaps the first four characters, so "Undo apply to 2 images" becomes "Redo apply to 2
    // images".
    QCOMPARE(commands().RedoAction->text(),
             QString(undoText).replace(0, 4, QStringLiteral("Redo")));

    commands().RedoAction->trigger();
    verifyEverywhere(after);
    QCOMPARE(commands().UndoAction->text(), undoText);
    QVERIFY(!commands().RedoAction->isEnabled());
}

void UndoWindowTest::anUndoneDeletePutsTheRowsBackInPlace() {
    addPictures(4);
    const QList<Shown> before = storedAll();
    // Deleting rows 1 and 3 of four leaves the first and third pictures.
    fixture->selectRows({1, 3});
    // OK answers the box the delete shows before removing anything.
    fixture->boxes.answers = {mbOK};
    commands().DeleteImageAction->trigger();
    QCOMPARE(fixture->rowFileNames(), (QStringList{files[0], files[2]}));
    QCOMPARE(commands().UndoAction->text(), QStringLiteral("Undo delete of 2 images"));

    commands().UndoAction->trigger();
    // Undo puts the rows back at their old places, not at the end, so the order matches files
    // again.
    QCOMPARE(fixture->rowFileNames(), files);
    verifyEverywhere(before);

    commands().RedoAction->trigger();
    QCOMPARE(fixture->rowFileNames(), (QStringList{files[0], files[2]}));
    // Redo removes the rows again, but the stored information stays, so the store still matches
    // before.
    QCOMPARE(storedAll(), before);
}

void UndoWindowTest::undoFindsPicturesWhoseRecordsWereMadeAgain() {
    addPictures(3);
    const QList<Shown> before = storedAll();
    fixture->selectRows({0, 1, 2});
    panel().ebPrice->setText(QStringLiteral("11"));
    panel().bbApplyChanges->click();
    QCOMPARE(stored(2).price, 11.0);
    // The batch view made anew: every record goes, and all but the last picture come back.
    while (list().RowCount() > 0) {
        fixture->record(0).Remove();
    }
    // Lets queued work from the removals run before files are added again.
    QCoreApplication::processEvents();
    list().AddImageFile(files[0]);
    list().AddImageFile(files[1]);
    // The new record finds the price of 11 in the store by content, so the applied value survives
    // the rebuild.
    QCOMPARE(fixture->record(0).Price, 11.0);

    // The undo has to reach the new records for the first two pictures, and the store entry of the
    // third, which has no row.
    commands().UndoAction->trigger();
    // The rows there show it; the picture no longer in the batch has its information back too.
    verifyEverywhere(before);
    QCOMPARE(stored(2), before[2]);
}

void UndoWindowTest::undoAndRedoAreRefusedDuringAnUpload_data() {
    QTest::addColumn<bool>("redo");
    QTest::newRow("undo") << false;
    QTest::newRow("redo") << true;
}

void UndoWindowTest::undoAndRedoAreRefusedDuringAnUpload() {
    QFETCH(bool, redo);
    addPictures(2);
    fixture->selectRows({0, 1});
    panel().ebPrice->setText(QStringLiteral("9"));
    panel().bbApplyChanges->click();
    if (redo) {
        // In the redo case the step is undone first, so there is something left to redo.
        commands().UndoAction->trigger();
    }
    const QList<Shown> now = storedAll();
    // The history's position is recorded, so the check below can prove the refused command moved
    // nothing.
    const int index = fixture->form().UndoHistory().Stack().index();
    fixture->boxes.asked.clear();
    // Busy is set only around the trigger, to stand for an upload in progress. It is cleared again
    // before the checks and before the window is torn down.
    fixture->form().Uploader->Busy = true;
    (redo ? commands().RedoAction : commands().UndoAction)->trigger();
    fixture->form().Uploader->Busy = false;
    // Exactly one box is shown, and it carries the busy refusal text.
    QCOMPARE(fixture->boxes.texts(), QStringList{kBusyRefusal});
    QCOMPARE(fixture->form().UndoHistory().Stack().index(), index);
    verifyEverywhere(now);
}

void UndoWindowTest::aFailedUndoLeavesEverythingAsItWas() {
    addPictures(3);
    fixture->selectRows({0, 1, 2});
    panel().ebPrice->setText(QStringLiteral("7"));
    panel().bbApplyChanges->click();
    const QList<Shown> applied = storedAll();
    QCOMPARE(applied[0].price, 7.0);
    // The last picture cannot be written.
    fixture->form().Store().Database().exec(
        QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON images "
                       "WHEN NEW.filename LIKE '%c.jpg' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    fixture->boxes.asked.clear();
    // No declines the offer to send a bug report, which the check below expects to be shown.
    fixture->boxes.answers = {mbNo};
    commands().UndoAction->trigger();

    QCOMPARE(fixture->boxes.texts(),
             QStringList{QStringLiteral("Error accessing file information database.\n\nDo you "
                                        "want to send a bug report about this issue?")});
    // The first two pictures also keep the applied price of 7, so the part of the undo that had
    // already been written was rolled back.
    verifyEverywhere(applied);
    // The step is still there to be undone.
    QCOMPARE(commands().UndoAction->text(), QStringLiteral("Undo apply to 3 images"));
    QVERIFY(!commands().RedoAction->isEnabled());
}

void UndoWindowTest::aPendingEditIsSavedBeforeAnUndo() {
    addPictures(2);
    fixture->selectRows({1});
    panel().ebPrice->setText(QStringLiteral("9"));
    panel().bbApplyChanges->click();
    QCOMPARE(stored(1).price, 9.0);
    // Typed for the first picture and not applied.
    fixture->selectRows({0});
    // The description is typed for the first picture and not applied, so the panel holds a pending
    // edit.
    panel().ebDescription->setText(QStringLiteral("Typed, not applied"));
    QVERIFY(panel().ImageInfoChanged);
    // The undo first saves the pending edit and then undoes the apply. The first picture keeps the
    // typed description, and the second goes back to a price of 3.
    commands().UndoAction->trigger();
    QCOMPARE(stored(0).description, QStringLiteral("Typed, not applied"));
    QCOMPARE(stored(1).price, 3.0);

    // A price that is no number: the undo is refused, after saying why.
    commands().RedoAction->trigger();
    // The first picture is still selected, so the text that is not a number is pending for it.
    panel().ebPrice->setText(QStringLiteral("abc"));
    fixture->boxes.asked.clear();
    commands().UndoAction->trigger();
    QCOMPARE(fixture->boxes.asked.size(), 1);
    QVERIFY(
        fixture->boxes.texts().first().startsWith(QStringLiteral("Please enter correct price")));
    // The refused undo left the second picture's price at 9.
    QCOMPARE(stored(1).price, 9.0);
    // The step is still available after the refusal.
    QVERIFY(commands().UndoAction->isEnabled());
}

void UndoWindowTest::pasteGivesTheCopiedInformationToTheSelected() {
    addPictures(3);
    // The first picture gets distinctive values in every field, so the paste can be told apart
    // from the pictures' own values.
    fixture->record(0).Keywords = QStringLiteral("sea, sand");
    fixture->record(0).Price = 12.5;
    fixture->record(0).AllowResized = 2;
    fixture->record(0).ReleaseOption = 1;
    fixture->record(0).SaveInformation();
    fixture->record(0).RefreshRow();
    // Nothing to paste before a copy: the command does nothing.
    fixture->selectRows({1});
    // Nothing has been copied yet, so Paste is disabled and triggering it changes nothing.
    QVERIFY(!commands().PasteInformationAction->isEnabled());
    commands().PasteInformationAction->trigger();
    QCOMPARE(stored(1).price, 3.0);

    fixture->selectRows({0});
    // The list view needs keyboard focus for the Ctrl+Shift+C shortcut to reach the copy command.
    QVERIFY(fixture->focusForKeys(list().View()));
    QTest::keyClick(&list().View(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(commands().PasteInformationAction->isEnabled());
    fixture->selectRows({1, 2});
    commands().PasteInformationAction->trigger();
    // The description is carried over as well, so every pasted picture shows the first picture's
    // caption.
    const Shown copied{QStringLiteral("Caption of a.jpg"), QStringLiteral("sea, sand"), 12.5, 2, 1};
    QCOMPARE(stored(1), copied);
    QCOMPARE(stored(2), copied);
    QCOMPARE(fixture->record(2).UploadResult, QString());
    // After the paste, all three pictures hold the same values in the store, the records and the
    // rows.
    verifyEverywhere({copied, copied, copied});
    QCOMPARE(commands().UndoAction->text(), QStringLiteral("Undo paste to 2 images"));
}

void UndoWindowTest::addKeywordsLeavesOutThoseThePictureHas_data() {
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    // The existing keywords come first and the new ones are appended after them.
    QTest::newRow("new ones at the end") << "sea, sand"
                                         << "sun, sky"
                                         << "sea, sand, sun, sky";
    // Matching ignores case, and the existing spelling is kept, so "sea" counts as present and
    // only "sun" is added.
    QTest::newRow("one there in another case") << "Sea, sand"
                                               << "sea, sun"
                                               << "Sea, sand, sun";
    // Repeats in the typed text collapse to the first occurrence, so "sun" is added only once.
    QTest::newRow("repeated in what is typed") << "sea"
                                               << "sun, SUN, sun"
                                               << "sea, sun";
    // When every typed word is already present, the keywords come out unchanged.
    QTest::newRow("all there already") << "sea, sand"
                                       << "SAND"
                                       << "sea, sand";
    // Starting from empty, the surrounding spaces are trimmed and the words are joined by ", ".
    QTest::newRow("none before") << ""
                                 << " sun ,sky"
                                 << "sun, sky";
}

void UndoWindowTest::addKeywordsLeavesOutThoseThePictureHas() {
    QFETCH(QString, keywords);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    addPictures(2);
    TPTImageInfo& record = fixture->record(0);
    // Only the store and the record are set; the row is not refreshed, because this test checks
    // only those two.
    record.Keywords = keywords;
    record.SaveInformation();
    const Shown otherBefore = stored(1);
    // The lambda captures typed by value, so it does not depend on the local after the test
    // function returns.
    fixture->form().InfoClipboard().AskKeywords = [typed] { return typed; };
    // Both pictures are selected. Only the second picture's description and price are compared,
    // because its keywords change as well.
    fixture->selectRows({0, 1});
    commands().AddKeywordsAction->trigger();
    QCOMPARE(stored(0).keywords, expected);
    QCOMPARE(fixture->record(0).Keywords, expected);
    // Every other field stays.
    QCOMPARE(stored(0).description, QStringLiteral("Caption of a.jpg"));
    QCOMPARE(stored(0).price, 3.0);
    QCOMPARE(stored(1).description, otherBefore.description);
    QCOMPARE(stored(1).price, otherBefore.price);
}

void UndoWindowTest::theKeywordsDialogAsksAndACancelChangesNothing() {
    addPictures(2);
    const QList<Shown> before = storedAll();
    fixture->selectRows({0, 1});
    QString accessibleName;
    // Answers the dialog once it is open.
    QTimer answering;
    answering.setInterval(10);
    bool accept = false;
    connect(&answering, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        // Ticks that come before the dialog is visible are ignored.
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        // The timer is stopped first, so each armed answer handles exactly one dialog.
        answering.stop();
        auto* field = dialog->findChild<QLineEdit*>();
        accessibleName = field->accessibleName();
        field->setText(QStringLiteral("harbour"));
        accept ? dialog->accept() : dialog->reject();
    });
    // Arms the timer with the chosen answer. It has to run before trigger, because trigger does
    // not return until the dialog closes.
    const auto answer = [&](bool yes) {
        accept = yes;
        answering.start();
    };
    // A cancelled dialog must leave the store unchanged and add no undo step.
    answer(false);
    commands().AddKeywordsAction->trigger();
    QCOMPARE(accessibleName, QStringLiteral("Keywords to add"));
    QCOMPARE(storedAll(), before);
    QVERIFY(!commands().UndoAction->isEnabled());

    answer(true);
    commands().AddKeywordsAction->trigger();
    // "harbour" is appended after each picture's own keywords.
    QCOMPARE(stored(0).keywords, QStringLiteral("kw, a.jpg, harbour"));
    QCOMPARE(stored(1).keywords, QStringLiteral("kw, b.jpg, harbour"));
    QCOMPARE(commands().UndoAction->text(), QStringLiteral("Undo add keywords to 2 images"));
}

// QTEST_MAIN makes the program's entry point. The .moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(UndoWindowTest)
#include "undo_window_test.moc"
