// Tidying keywords, their live count, and the agency warnings of the panel, the rows and
// "Find next warning", through the real window.

#include "window_fixture.h"

#include "batch_list_un.h"
#include "batch_model.h"
#include "commands_un.h"
#include "metadata_panel_un.h"
#include "options_dialog.h"

#include "agency_rules.h"
#include "image_info_un.h"
#include "md5.h"
#include "sqlite_db.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QTreeView>

#include <sqlite3.h>

#include <functional>

namespace {

// Tests tidying keywords, the live keyword count and the agency warnings by driving the real main
// window through a WindowFixture. open() builds a fresh fixture for each slot, first writing the
// user's rules file when one is given, and cleanup() drops it along with the file list.
// addPicture() keeps files in row order, so files[row] and record(row) name the same picture.
// stored() reads what the store holds for a file by its content hash, and falls back to empty
// values when no row exists. changeInOptions() edits the Options dialog from a zero-delay timer
// that fires inside the dialog's own modal loop.
TImageValues stored(WindowFixture& fixture, const QString& file) {
    return fixture.form().Store().FindByHash(ContentHash(file)).value_or(TImageValues{});
}

// Only the tail of each warning is kept, so a test can prepend the count ("1 " + text) or check
// that the warning is gone whatever its count.
const QString kAtLeastSevenKeywords = QStringLiteral("keyword(s); at least 7 are expected");
const QString kTooFewWords = QStringLiteral("word(s); at least 3 are expected");

}  // namespace

class KeywordToolsTest : public QObject {
    Q_OBJECT

  private slots:
    void cleanup();
    void tidiesTheShownPicture();
    void tidiesEverySelectedPictureInOneGo();
    void countsTheKeywordsAsTheyAreTyped();
    void panelWarningsFollowTheFields();
    void aRowsTooltipListsItsWarnings();
    void theShownPictureGoingAwayIsNotRead();
    void findNextWarningWrapsAndSaysWhenNoneHasOne();
    void theUsersRulesFileOverridesTheShippedOne();
    void aDamagedRulesFileFallsBackToTheUsualRules();
    void theChecksAreSetInOptionsAndKept();
    void checksThatCannotBeSavedStayAsTheyWere();

  private:
    // Opens Settings > Options..., runs work on the dialog and presses OK.
    void changeInOptions(const std::function<void(TOptionsDialog&)>& work);
    // Opens the window, with the user's own rules file when one is given.
    void open(const QByteArray& userRules = {});
    // Writes a JPEG carrying the caption and keywords, adds it to the batch and refreshes the
    // status counts, so the new row is counted.
    void addPicture(const QString& name, const QString& caption, const QStringList& keywords);
    TMetadataPanel& panel() const { return fixture->form().MetadataPanel(); }
    QLabel* label(const char* name) const {
        return panel().findChild<QLabel*>(QLatin1String(name));
    }

    std::unique_ptr<WindowFixture> fixture;
    // Paths in the order they were added, matching the batch rows.
    QStringList files;
};

void KeywordToolsTest::cleanup() {
    fixture.reset();
    files.clear();
}

// A null array (the default) writes no file, while any text given is written even if it is not
// valid JSON. The file is written before the window opens so that the window reads it on start.
void KeywordToolsTest::open(const QByteArray& userRules) {
    fixture = std::make_unique<WindowFixture>();
    if (!userRules.isNull()) {
        QFile file(fixture->appFolder() + QStringLiteral("agency-rules.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(userRules);
    }
    QVERIFY(fixture->open());
}

void KeywordToolsTest::addPicture(const QString& name, const QString& caption,
                                  const QStringList& keywords) {
    files.append(fixture->writeJpeg(name, caption, keywords));
    fixture->form().BatchList().AddImageFile(files.last());
    fixture->form().BatchList().UpdateStatusCounts();
}

// The timer is queued before trigger() and only runs once an event loop spins, which here is the
// dialog's modal loop. If no Options dialog is the active modal widget, opened stays false and the
// test fails. Pressing OK ends the loop, so trigger() returns with the change applied.
void KeywordToolsTest::changeInOptions(const std::function<void(TOptionsDialog&)>& work) {
    bool opened = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<TOptionsDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        opened = true;
        work(*dialog);
        dialog->Buttons->button(QDialogButtonBox::Ok)->click();
    });
    fixture->form().Commands().ShowOptionsAction->trigger();
    QVERIFY(opened);
}

void KeywordToolsTest::tidiesTheShownPicture() {
    open();
    addPicture(QStringLiteral("a.jpg"), QStringLiteral("Boats"), {QStringLiteral("x")});
    fixture->clickRow(0);
    QCOMPARE(panel().PanelImage(), &fixture->record(0));
    // Splitting on commas and lines gives "sea", " Sea", "", " new   york ", "", "", " SEA". That
    // is 2 duplicates regardless of case (the first spelling kept), 3 empties, and inner spaces
    // squeezed to one.
    panel().moKeywords->setPlainText(QStringLiteral("sea, Sea,, new   york ,\n\n SEA"));
    fixture->form().Commands().TidyKeywordsAction->trigger();

    QCOMPARE(panel().moKeywords->toPlainText(), QStringLiteral("sea, new york"));
    QCOMPARE(stored(*fixture, files[0]).Keywords, QStringLiteral("sea, new york"));
    QCOMPARE(fixture->record(0).Keywords, QStringLiteral("sea, new york"));
    QCOMPARE(fixture->statusPanel(2), QStringLiteral("Removed 2 duplicate and 3 empty keyword(s)"));
    // The tidied keywords are saved straight to the store and the record, so the panel is left
    // with nothing unapplied.
    QVERIFY(!panel().ImageInfoChanged);

    // Nothing left to tidy: said so, nothing saved.
    panel().bbApplyChanges->setFocus();
    fixture->form().Commands().TidyKeywordsAction->trigger();
    QCOMPARE(fixture->statusPanel(2), QStringLiteral("The keywords are tidy already"));
    QCOMPARE(panel().PanelImage(), &fixture->record(0));
    // One keyword a line is stored the same way: the editor is left as it is.
    panel().moKeywords->setPlainText(QStringLiteral("sea\nnew york"));
    fixture->form().Commands().TidyKeywordsAction->trigger();
    QCOMPARE(fixture->statusPanel(2), QStringLiteral("The keywords are tidy already"));
    QCOMPARE(panel().moKeywords->toPlainText(), QStringLiteral("sea\nnew york"));
    QVERIFY(fixture->boxes.asked.isEmpty());
}

// Rows 0 to 2 are selected and row 3 is not, so "g, G" must stay as it is.
void KeywordToolsTest::tidiesEverySelectedPictureInOneGo() {
    open();
    const QStringList before = {QStringLiteral("a, A, b"), QStringLiteral("c, d,"),
                                QStringLiteral("e, f"), QStringLiteral("g, G")};
    for (int row = 0; row < before.size(); ++row) {
        addPicture(QStringLiteral("p%1.jpg").arg(row), QStringLiteral("Caption"), {});
        TPTImageInfo& record = fixture->record(row);
        record.SetKeywords(before[row]);
        // An earlier upload outcome is set, so the test can see which pictures count as changed.
        record.UploadResult = QStringLiteral("Error: earlier");
        record.SaveInformation();
        record.RefreshRow();
    }
    fixture->clickRow(0);
    fixture->clickRow(2, Qt::ShiftModifier);
    QCOMPARE(fixture->form().BatchList().SelectedRows(), QList<int>({0, 1, 2}));
    auto* button = panel().findChild<QPushButton*>(QStringLiteral("bbTidyKeywords"));
    QVERIFY(button != nullptr && button->isEnabled());
    int commits = 0;
    sqlite3* connection = fixture->form().Store().Database().handle();
    // The hook runs on each commit, and returning 0 lets the commit go ahead. Tidying three
    // pictures must cost a single transaction. The hook is removed before commits leaves scope,
    // since it writes to that stack variable.
    sqlite3_commit_hook(
        connection,
        [](void* counter) {
            ++*static_cast<int*>(counter);
            return 0;
        },
        &commits);
    button->click();
    sqlite3_commit_hook(connection, nullptr, nullptr);
    QCOMPARE(commits, 1);

    const QStringList after = {QStringLiteral("a, b"), QStringLiteral("c, d"),
                               QStringLiteral("e, f"), QStringLiteral("g, G")};
    for (int row = 0; row < after.size(); ++row) {
        const TImageValues values = stored(*fixture, files[row]);
        QCOMPARE(values.Keywords, after[row]);
        // A changed picture counts as not uploaded; the others keep their outcome.
        QCOMPARE(values.UploadResult.isEmpty(), row < 2);
        // Column 2 of the batch model shows the keywords.
        QCOMPARE(fixture->form().BatchList().Model().Row(row)->Cells().value(2), after[row]);
    }
    QCOMPARE(fixture->statusPanel(2),
             QStringLiteral("Removed 1 duplicate and 1 empty keyword(s) of 2 picture(s)"));
    QVERIFY(fixture->boxes.asked.isEmpty());
}

void KeywordToolsTest::countsTheKeywordsAsTheyAreTyped() {
    open();
    addPicture(QStringLiteral("a.jpg"), QStringLiteral("Boats"), {});
    fixture->clickRow(0);
    QLabel* count = label("lbKeywordCount");
    QVERIFY(count != nullptr);
    QCOMPARE(count->text(), QStringLiteral("0 keywords"));
    QVERIFY(fixture->focusForKeys(*panel().moKeywords));
    QTest::keyClicks(panel().moKeywords, QStringLiteral("sea"));
    QCOMPARE(count->text(), QStringLiteral("1 keyword"));
    QTest::keyClick(panel().moKeywords, Qt::Key_Return);
    // Return only starts an empty line, and empty entries are not counted.
    QCOMPARE(count->text(), QStringLiteral("1 keyword"));
    QTest::keyClicks(panel().moKeywords, QStringLiteral("sky, sun"));
    // Commas and lines both separate keywords, so "sea" plus "sky, sun" makes 3.
    QCOMPARE(count->text(), QStringLiteral("3 keywords"));
    QCOMPARE(count->accessibleName(), QStringLiteral("Keyword count: 3 keywords"));
}

void KeywordToolsTest::panelWarningsFollowTheFields() {
    open();
    addPicture(QStringLiteral("a.jpg"), QStringLiteral("Boats"), {QStringLiteral("x")});
    fixture->clickRow(0);
    QLabel* warnings = label("lbWarnings");
    QVERIFY(warnings != nullptr);
    QTRY_VERIFY(warnings->isVisible());
    // The fixture's pictures are tiny.
    QVERIFY(warnings->text().contains(QStringLiteral("megapixels are expected")));
    QVERIFY(warnings->text().contains(QStringLiteral("1 ") + kAtLeastSevenKeywords));
    QVERIFY(warnings->text().contains(QStringLiteral("1 ") + kTooFewWords));

    QVERIFY(fixture->focusForKeys(*panel().ebDescription));
    // "Boats in harbour" reaches the 3 words expected.
    QTest::keyClicks(panel().ebDescription, QStringLiteral(" in harbour"));
    QVERIFY(!warnings->text().contains(kTooFewWords));
    panel().moKeywords->moveCursor(QTextCursor::End);
    QTest::keyClicks(panel().moKeywords, QStringLiteral(", b, c, d, e, f"));
    // "x" plus b to f makes 6 keywords, and adding g reaches 7.
    QVERIFY(warnings->text().contains(QStringLiteral("6 ") + kAtLeastSevenKeywords));
    QTest::keyClicks(panel().moKeywords, QStringLiteral(", g"));
    QVERIFY(!warnings->text().contains(kAtLeastSevenKeywords));
    QVERIFY(warnings->accessibleName().contains(QStringLiteral("megapixels are expected")));

    // Many warnings: a few lines and how many more, all of them in the tooltip.
    QStringList longKeywords;
    for (int i = 0; i < 5; ++i) {
        // Five keywords of 65 letters, a to e, each one byte over the 64 the usual rules allow.
        // That gives 7 warnings: megapixels, 5 keywords below 7, and 5 too long. The label shows 4
        // of them and a "3 more" line, and the tooltip holds all 7.
        longKeywords.append(QString(65, QLatin1Char('a' + i)));
    }
    panel().moKeywords->setPlainText(longKeywords.join(QStringLiteral(", ")));
    const QStringList lines = warnings->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.last(), QStringLiteral("3 more warning(s)"));
    QCOMPARE(warnings->toolTip().split(QLatin1Char('\n')).size(), 7);
    QVERIFY(warnings->toolTip().contains(longKeywords.last()));

    // Several pictures shown: no single picture's warnings.
    addPicture(QStringLiteral("b.jpg"), QStringLiteral("Boats"), {});
    fixture->form().BatchList().SelectRow(1);
    QTRY_VERIFY(!warnings->isVisible());
}

void KeywordToolsTest::aRowsTooltipListsItsWarnings() {
    // With the megapixel check off, row 0's only warning is too few keywords, set after a blank
    // line below the caption. Row 1 has 7 keywords and a 3-word caption, so its tooltip is the
    // caption alone.
    open(R"({"min_megapixels": 0})");
    addPicture(QStringLiteral("a.jpg"), QStringLiteral("Boats in harbour"), {QStringLiteral("x")});
    addPicture(QStringLiteral("b.jpg"), QStringLiteral("Boats in harbour"),
               {"a", "b", "c", "d", "e", "f", "g"});
    const TBatchListModel& model = fixture->form().BatchList().Model();
    const QString tip =
        model.index(0, TBatchListModel::colDescription).data(Qt::ToolTipRole).toString();
    QCOMPARE(tip, QStringLiteral("Boats in harbour\n\n1 keyword(s); at least 7 are expected"));
    QCOMPARE(model.index(1, TBatchListModel::colDescription).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Boats in harbour"));
}

void KeywordToolsTest::theShownPictureGoingAwayIsNotRead() {
    open();
    addPicture(QStringLiteral("a.jpg"), QStringLiteral("Boats"), {});
    addPicture(QStringLiteral("b.jpg"), QStringLiteral("Boats"), {});
    fixture->clickRow(1);
    QTRY_VERIFY(label("lbWarnings")->isVisible());
    // As when the window closes: the records go, and their rows with them, before the panel
    // hears of it. The selection changes while the shown record is being destroyed.
    fixture->form().BatchList().ClearImageList();
    QTRY_VERIFY(!label("lbWarnings")->isVisible());
    QCOMPARE(label("lbKeywordCount")->text(), QStringLiteral("0 keywords"));
}

void KeywordToolsTest::findNextWarningWrapsAndSaysWhenNoneHasOne() {
    // The rules are loosened so that only a missing description warns.
    open(R"({"min_megapixels": 0, "min_keywords": 1, "min_description_words": 1})");
    for (int row = 0; row < 4; ++row) {
        // Rows 1 and 3 have no description.
        addPicture(QStringLiteral("p%1.jpg").arg(row),
                   row % 2 == 1 ? QString() : QStringLiteral("Caption"), {QStringLiteral("k")});
    }
    TBatchList& list = fixture->form().BatchList();
    QAction* findNext = fixture->form().Commands().FindNextWarningAction;
    fixture->clickRow(0);
    // Starting from row 0, F3 goes to 1, then 3, then wraps past the end back to 1.
    const QList<int> expected = {1, 3, 1};
    for (const int row : expected) {
        QTest::keyClick(&list.View(), Qt::Key_F3);
        QCOMPARE(list.SelectedRows(), QList<int>{row});
    }
    for (const int row : {1, 3}) {
        TPTImageInfo& record = fixture->record(row);
        record.SetDescription(QStringLiteral("Fixed"));
        record.SaveInformation();
    }
    // Once no row warns, the selection stays where it was and the status line says why.
    fixture->clickRow(2);
    findNext->trigger();
    QCOMPARE(list.SelectedRows(), QList<int>{2});
    QCOMPARE(fixture->statusPanel(2), QStringLiteral("No picture in the batch has a warning"));
    QVERIFY(fixture->boxes.asked.isEmpty());
}

void KeywordToolsTest::theUsersRulesFileOverridesTheShippedOne() {
    // Only the minimum keyword count and the megapixel check change. With a 3-word caption and one
    // keyword, the single warning left is the count.
    open(R"({"min_keywords": 2, "min_megapixels": 0})");
    addPicture(QStringLiteral("a.jpg"), QStringLiteral("Boats in harbour"), {QStringLiteral("x")});
    fixture->clickRow(0);
    QTRY_COMPARE(label("lbWarnings")->text(),
                 QStringLiteral("1 keyword(s); at least 2 are expected"));
}

void KeywordToolsTest::aDamagedRulesFileFallsBackToTheUsualRules() {
    // Cut-off JSON: the window reports it at start, uses the usual minimum of 7 and files no error
    // report.
    open("{\"min_keywords\": ");
    QVERIFY2(fixture->statusPanel(2).contains(QStringLiteral("could not be used")),
             qPrintable(fixture->statusPanel(2)));
    addPicture(QStringLiteral("a.jpg"), QStringLiteral("Boats in harbour"), {QStringLiteral("x")});
    fixture->clickRow(0);
    QTRY_VERIFY(label("lbWarnings")->text().contains(QStringLiteral("1 ") + kAtLeastSevenKeywords));
    QVERIFY(fixture->reporter.reports.isEmpty());
}

void KeywordToolsTest::theChecksAreSetInOptionsAndKept() {
    open();
    addPicture(QStringLiteral("a.jpg"), QStringLiteral("Boats in harbour"),
               {QStringLiteral("sea"), QStringLiteral("boat"), QStringLiteral("quay")});
    fixture->clickRow(0);
    QTRY_VERIFY(label("lbWarnings")->text().contains(QStringLiteral("3 ") + kAtLeastSevenKeywords));

    // The dialog shows the rules in use; a lower least number takes the warning away at once.
    int shownLeast = 0;
    changeInOptions([&](TOptionsDialog& dialog) {
        shownLeast = dialog.seMinKeywords->value();
        // Three keywords now meet the minimum, while "boat" at 4 bytes passes the new 3-byte
        // limit, so the warning changes at once.
        dialog.seMinKeywords->setValue(3);
        dialog.seMaxKeywordBytes->setValue(3);
    });
    QCOMPARE(shownLeast, 7);
    QTRY_VERIFY2(
        label("lbWarnings")
            ->text()
            .contains(QStringLiteral("The keyword \"boat\" is 4 bytes long; at most 3 fit")),
        qPrintable(label("lbWarnings")->text()));
    QVERIFY2(!label("lbWarnings")->text().contains(kAtLeastSevenKeywords),
             qPrintable(label("lbWarnings")->text()));
    const QString userFile = fixture->appFolder() + QStringLiteral("agency-rules.json");
    TAgencyRules expected;
    expected.MinKeywords = 3;
    expected.MaxKeywordBytes = 3;
    // The dialog writes the user's rules file. Loading it with no shipped rules gives back exactly
    // the values set.
    QCOMPARE(LoadAgencyRules({}, userFile).Rules, expected);

    // Kept across a restart; the most can never drop below the least.
    QVERIFY(fixture->close());
    QVERIFY(fixture->open());
    changeInOptions([&](TOptionsDialog& dialog) {
        shownLeast = dialog.seMinKeywords->value();
        // The maximum is held at the minimum of 3, which was kept across the restart.
        dialog.seMaxKeywords->setValue(1);
        QCOMPARE(dialog.seMaxKeywords->value(), 3);
        // The usual rules are one click away.
        dialog.bbUsualRules->click();
        QCOMPARE(dialog.seMinKeywords->value(), 7);
        QCOMPARE(dialog.seMaxKeywordBytes->value(), 64);
    });
    QCOMPARE(shownLeast, 3);
    QCOMPARE(LoadAgencyRules({}, userFile).Rules, TAgencyRules{});
    // The row is clicked again to show its warnings under the restored rules.
    fixture->clickRow(0);
    QTRY_VERIFY(label("lbWarnings")->text().contains(QStringLiteral("3 ") + kAtLeastSevenKeywords));
    QVERIFY(fixture->boxes.asked.isEmpty());
}

void KeywordToolsTest::checksThatCannotBeSavedStayAsTheyWere() {
    open();
    // A folder where the file would go: it cannot be written.
    const QString userFile = fixture->appFolder() + QStringLiteral("agency-rules.json");
    // A folder at the file's path makes the write fail. The status line reports this, and both the
    // warnings and the dialog keep the minimum of 7.
    QVERIFY(QDir().mkpath(userFile));
    addPicture(QStringLiteral("a.jpg"), QStringLiteral("Boats in harbour"), {QStringLiteral("x")});
    fixture->clickRow(0);
    changeInOptions([](TOptionsDialog& dialog) { dialog.seMinKeywords->setValue(1); });
    QVERIFY2(fixture->statusPanel(2).startsWith(QStringLiteral("The checks could not be saved")),
             qPrintable(fixture->statusPanel(2)));
    QTRY_VERIFY(label("lbWarnings")->text().contains(QStringLiteral("1 ") + kAtLeastSevenKeywords));
    int shownLeast = 0;
    changeInOptions([&](TOptionsDialog& dialog) { shownLeast = dialog.seMinKeywords->value(); });
    QCOMPARE(shownLeast, 7);
}

QTEST_MAIN(KeywordToolsTest)
#include "keyword_tools_test.moc"
