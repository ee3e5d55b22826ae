// The search field and the drop-down above the batch list: which rows show, and what the
// commands do with the rows a filter hides.

#include "window_fixture.h"

#include "batch_filter.h"
#include "batch_list_un.h"
#include "commands_un.h"
#include "metadata_panel_un.h"

#include "batch_file.h"
#include "image_info_un.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeView>

#include <memory>

namespace {

// Every picture without a description has a warning, and nothing else does.
const QByteArray kRules = R"({"min_megapixels": 0, "min_keywords": 0, "min_description_words": 1})";

struct TPicture {
    const char* Name;
    const char* Caption;
    QStringList Keywords;
};

// Three pictures whose texts differ in each field.
const TPicture kPictures[] = {
    {"Harbour.jpg", "Boats at dawn", {"sea", "Fishing"}},
    {"forest.jpg", "Tall PINES in the Café garden", {"trees"}},
    {"city.jpg", "", {"street", "harbour view"}},
};

}  // namespace

class BatchFilterTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void showsTheRowsWhoseTextsContainTheSearch_data();
    void showsTheRowsWhoseTextsContainTheSearch();
    void theDropDownPicksTheKind_data();
    void theDropDownPicksTheKind();
    void selectAllDeleteAndApplyTakeTheShownRowsOnly();
    void aSelectionTheFilterHidesIsDropped();
    void ctrlFGoesToTheSearchField();
    void anEditedRowStaysShownUntilTheFilterChanges();
    void findCommandsMoveAmongTheShownRows();
    void theUploadCheckCoversHiddenRows();

  private:
    void addPictures(int copies = 1);
    TBatchList& list() const { return fixture->form().BatchList(); }
    TMetadataPanel& panel() const { return fixture->form().MetadataPanel(); }
    // The file names of the rows shown, in their order.
    QStringList shown() const;
    void filter(const QString& text, TBatchFilter::TKind kind = TBatchFilter::fkAll);
    QStringList names(const QList<int>& rows) const;

    std::unique_ptr<WindowFixture> fixture;
    std::unique_ptr<QAbstractItemModelTester> tester;
    QStringList files;
};

void BatchFilterTest::init() {
    fixture = std::make_unique<WindowFixture>();
    QFile rules(fixture->appFolder() + QStringLiteral("agency-rules.json"));
    QVERIFY(rules.open(QIODevice::WriteOnly));
    rules.write(kRules);
    rules.close();
    QVERIFY(fixture->open());
    tester = std::make_unique<QAbstractItemModelTester>(
        list().View().model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void BatchFilterTest::cleanup() {
    tester.reset();
    fixture.reset();
    files.clear();
}

void BatchFilterTest::addPictures(int copies) {
    for (int copy = 0; copy < copies; ++copy) {
        for (const TPicture& picture : kPictures) {
            const QString name =
                copies == 1
                    ? QString::fromUtf8(picture.Name)
                    : QStringLiteral("%1-%2").arg(copy).arg(QString::fromUtf8(picture.Name));
            files.append(
                fixture->writeJpeg(name, QString::fromUtf8(picture.Caption), picture.Keywords));
            list().AddImageFile(files.last());
        }
    }
    list().UpdateStatusCounts();
}

QStringList BatchFilterTest::shown() const {
    QStringList result;
    QAbstractItemModel& model = *list().View().model();
    for (int row = 0; row < model.rowCount(); ++row) {
        result.append(
            QFileInfo(model.index(row, TBatchListModel::colFilename).data().toString()).fileName());
    }
    return result;
}

QStringList BatchFilterTest::names(const QList<int>& rows) const {
    QStringList result;
    for (const int row : rows) {
        result.append(QFileInfo(fixture->record(row).FileName).fileName());
    }
    return result;
}

void BatchFilterTest::filter(const QString& text, TBatchFilter::TKind kind) {
    list().FilterKind().setCurrentIndex(kind);
    list().SearchField().setText(text);
    list().ApplyFilterNow();
}

void BatchFilterTest::showsTheRowsWhoseTextsContainTheSearch_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("expected");
    const QStringList all = {"Harbour.jpg", "forest.jpg", "city.jpg"};
    QTest::newRow("nothing typed") << QString() << all;
    QTest::newRow("file name") << "FOREST" << QStringList{"forest.jpg"};
    QTest::newRow("part of a file name") << "ity.j" << QStringList{"city.jpg"};
    QTest::newRow("description") << "boats" << QStringList{"Harbour.jpg"};
    QTest::newRow("description, other case") << "pines" << QStringList{"forest.jpg"};
    QTest::newRow("non-ASCII, other case") << "CAFÉ" << QStringList{"forest.jpg"};
    QTest::newRow("keyword") << "fishing" << QStringList{"Harbour.jpg"};
    QTest::newRow("name of one, keyword of another")
        << "harbour" << QStringList{"Harbour.jpg", "city.jpg"};
    QTest::newRow("in no field") << "zebra" << QStringList{};
    // The end of the description and the start of the keywords are not one text.
    QTest::newRow("across two fields") << "dawn sea" << QStringList{};
}

void BatchFilterTest::showsTheRowsWhoseTextsContainTheSearch() {
    QFETCH(QString, typed);
    QFETCH(QStringList, expected);
    addPictures();
    QTest::keyClicks(&list().SearchField(), typed);
    // Applied once the typing pauses.
    QTRY_COMPARE(shown(), expected);
    QCOMPARE(list().VisibleCount(), expected.size());
    // The counts are the whole batch's; what the filter shows is said beside them.
    QCOMPARE(fixture->statusPanel(0), QStringLiteral("3 total image(s)"));
    QCOMPARE(fixture->statusPanel(1), QStringLiteral("3 incomplete"));
    QCOMPARE(fixture->statusPanel(3), expected.size() == 3
                                          ? QString()
                                          : QStringLiteral("Showing %1 of 3").arg(expected.size()));

    // The clear button shows every row again at once.
    list().SearchField().clear();
    list().ApplyFilterNow();
    QCOMPARE(shown().size(), 3);
    QCOMPARE(fixture->statusPanel(3), QString());
}

void BatchFilterTest::theDropDownPicksTheKind_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("all") << int(TBatchFilter::fkAll) << "All" << QString()
                         << QStringList{"Harbour.jpg", "forest.jpg", "city.jpg"};
    QTest::newRow("incomplete") << int(TBatchFilter::fkIncomplete) << "Incomplete" << QString()
                                << QStringList{"forest.jpg", "city.jpg"};
    QTest::newRow("with warnings") << int(TBatchFilter::fkWithWarnings) << "With warnings"
                                   << QString() << QStringList{"city.jpg"};
    QTest::newRow("uploaded") << int(TBatchFilter::fkUploaded) << "Uploaded" << QString()
                              << QStringList{"forest.jpg"};
    QTest::newRow("incomplete and a text") << int(TBatchFilter::fkIncomplete) << "Incomplete"
                                           << "harbour" << QStringList{"city.jpg"};
}

void BatchFilterTest::theDropDownPicksTheKind() {
    QFETCH(int, kind);
    QFETCH(QString, item);
    QFETCH(QString, typed);
    QFETCH(QStringList, expected);
    addPictures();
    fixture->makeComplete(0);
    // Uploaded, and incomplete: the kinds are not exclusive.
    QVERIFY(!fixture->record(1).SetUploadResult(QStringLiteral("OK")));
    QVERIFY(fixture->record(1).IsUploaded());

    QComboBox& kinds = list().FilterKind();
    QCOMPARE(kinds.count(), 4);
    QCOMPARE(kinds.itemText(kind), item);
    list().SearchField().setText(typed);
    // A kind chosen shows at once.
    kinds.setCurrentIndex(kind);
    QCOMPARE(shown(), expected);
}

void BatchFilterTest::selectAllDeleteAndApplyTakeTheShownRowsOnly() {
    addPictures(2);  // 0-Harbour, 0-forest, 0-city, 1-Harbour, 1-forest, 1-city
    filter(QStringLiteral("forest"));
    QCOMPARE(shown(), (QStringList{"0-forest.jpg", "1-forest.jpg"}));

    fixture->form().Commands().SelectAllAction->trigger();
    QCOMPARE(list().SelectedRows(), (QList<int>{1, 4}));
    QCOMPARE(list().SelectedCount(), 2);

    // Apply: the price of the two shown pictures, not of the hidden ones.
    panel().ebPrice->setText(QStringLiteral("6.5"));
    panel().bbApplyChanges->click();
    for (int row = 0; row < list().RowCount(); ++row) {
        QCOMPARE(fixture->record(row).Price, row == 1 || row == 4 ? 6.5 : 0.0);
    }

    fixture->form().Commands().SelectAllAction->trigger();
    fixture->boxes.answers = {mbOK};
    fixture->form().Commands().DeleteImageAction->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(names({0, 1, 2, 3}),
             (QStringList{"0-Harbour.jpg", "0-city.jpg", "1-Harbour.jpg", "1-city.jpg"}));
    QCOMPARE(list().RowCount(), 4);
    QCOMPARE(shown(), QStringList{});
    QCOMPARE(fixture->statusPanel(0), QStringLiteral("4 total image(s)"));
    QCOMPARE(fixture->statusPanel(3), QStringLiteral("Showing 0 of 4"));
    // The batch file keeps the hidden pictures.
    list().SaveImageBatch();
    const std::optional<QStringList> saved =
        ReadBatchFile(fixture->appFolder() + QStringLiteral("images.txt"));
    QVERIFY(saved.has_value());
    QCOMPARE(*saved, (QStringList{files[0], files[2], files[3], files[5]}));

    // With nothing shown, Select all selects nothing.
    fixture->form().Commands().SelectAllAction->trigger();
    QCOMPARE(list().SelectedCount(), 0);
}

void BatchFilterTest::aSelectionTheFilterHidesIsDropped() {
    addPictures();
    fixture->selectRows({0, 2});
    filter(QStringLiteral("harbour.jpg"));
    QCOMPARE(shown(), QStringList{"Harbour.jpg"});
    QCOMPARE(list().SelectedRows(), QList<int>{0});
    QCOMPARE(list().SelectedCount(), 1);
    QVERIFY(!list().IsRowSelected(2));
    // Shown again, it is not selected again behind the user's back.
    filter(QString());
    QCOMPARE(list().SelectedRows(), QList<int>{0});
    // A hidden row cannot be selected.
    filter(QStringLiteral("forest"));
    list().SelectRow(0);
    QCOMPARE(list().SelectedCount(), 0);
}

void BatchFilterTest::ctrlFGoesToTheSearchField() {
    addPictures();
    QLineEdit& search = list().SearchField();
    QCOMPARE(search.accessibleName(), QStringLiteral("Search the batch"));
    QCOMPARE(search.placeholderText(), QStringLiteral("Search file name, description, keywords"));
    QVERIFY(search.isClearButtonEnabled());
    QVERIFY(!list().FilterKind().accessibleName().isEmpty());
    QVERIFY(search.isVisible());
    QVERIFY(list().FilterKind().isVisible());

    QVERIFY(fixture->focusForKeys(list().View()));
    QTest::keyClick(&list().View(), Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(search.hasFocus());
    QTest::keyClicks(&search, QStringLiteral("city"));
    QTRY_COMPARE(shown(), QStringList{"city.jpg"});
}

void BatchFilterTest::anEditedRowStaysShownUntilTheFilterChanges() {
    addPictures();
    filter(QStringLiteral("boats"));
    QCOMPARE(shown(), QStringList{"Harbour.jpg"});
    list().SelectRow(0);
    QCOMPARE(panel().PanelImage(), &fixture->record(0));
    panel().ebDescription->setText(QStringLiteral("Cars at noon"));
    panel().bbApplyChanges->click();
    QCOMPARE(fixture->record(0).Description, QStringLiteral("Cars at noon"));
    // No longer a match, but it stays where the user works on it.
    QCOMPARE(shown(), QStringList{"Harbour.jpg"});
    // Typing on shows what matches now.
    QTest::keyClick(&list().SearchField(), Qt::Key_Space);
    QTRY_COMPARE(shown(), QStringList{});
    filter(QStringLiteral("cars"));
    QCOMPARE(shown(), QStringList{"Harbour.jpg"});

    // An edit not yet applied is kept when the filter hides its picture.
    list().ClearSelection();
    list().SelectRow(0);
    panel().ebDescription->setText(QStringLiteral("Vans at dusk"));
    filter(QStringLiteral("forest"));
    QCOMPARE(fixture->record(0).Description, QStringLiteral("Vans at dusk"));
}

void BatchFilterTest::findCommandsMoveAmongTheShownRows() {
    addPictures(2);  // 0-Harbour, 0-forest, 0-city, 1-Harbour, 1-forest, 1-city
    filter(QStringLiteral("1-"));
    // Find incomplete: the first shown incomplete picture, not row 0.
    fixture->form().Commands().FindIncompleteImageAction->trigger();
    QCOMPARE(list().SelectedRows(), QList<int>{3});

    // Find next warning (a picture without a description): the one shown, again and again,
    // never the hidden one.
    fixture->form().Commands().FindNextWarningAction->trigger();
    QCOMPARE(list().SelectedRows(), QList<int>{5});
    fixture->form().Commands().FindNextWarningAction->trigger();
    QCOMPARE(list().SelectedRows(), QList<int>{5});

    // After an apply, the next picture shown: from the last one, the first one shown.
    panel().rbSelectNextFile->setChecked(true);
    panel().ebPrice->setText(QStringLiteral("3"));
    panel().bbApplyChanges->click();
    QCOMPARE(list().SelectedRows(), QList<int>{3});
    panel().ebPrice->setText(QStringLiteral("3"));
    panel().bbApplyChanges->click();
    QCOMPARE(list().SelectedRows(), QList<int>{4});

    // With every shown picture complete, Find incomplete says the others are hidden.
    for (const int row : {3, 4, 5}) {
        fixture->makeComplete(row);
    }
    fixture->boxes.asked.clear();
    fixture->form().Commands().FindIncompleteImageAction->trigger();
    QCOMPARE(list().SelectedCount(), 0);
    QCOMPARE(fixture->boxes.texts(),
             QStringList{"All images shown are completed. Incomplete images are hidden by the "
                         "filter."});
}

void BatchFilterTest::theUploadCheckCoversHiddenRows() {
    addPictures();
    fixture->makeComplete(0);
    fixture->makeComplete(2);
    filter(QString(), TBatchFilter::fkWithWarnings);
    QCOMPARE(shown(), QStringList{"city.jpg"});
    // Every picture shown is complete, a hidden one is not: the upload is refused, and the
    // filter gives way to show that picture.
    QVERIFY(!panel().CheckImagesComplete());
    QCOMPARE(list().SelectedRows(), QList<int>{1});
    QCOMPARE(shown().size(), 3);
    QCOMPARE(list().SearchField().text(), QString());
    QCOMPARE(list().FilterKind().currentIndex(), int(TBatchFilter::fkAll));
}

QTEST_MAIN(BatchFilterTest)
#include "batch_filter_test.moc"
