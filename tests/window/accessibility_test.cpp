// What a screen reader reads of the window: the accessible names, values and descriptions of
// its controls, and how few changes a bulk operation on the list tells it of.

#include "window_fixture.h"

#include "batch_list_un.h"
#include "batch_model.h"
#include "metadata_panel_un.h"
#include "status_panels.h"
#include "temporary_error_form_un.h"

#include "image_info_un.h"
#include "retry_countdown.h"

#include <QAccessible>
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

namespace {

QString accessibleText(QObject* object, QAccessible::Text text) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    return accessible != nullptr ? accessible->text(text) : QStringLiteral("<no interface>");
}

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void statusPanelsReadTheirValue_data();
    void statusPanelsReadTheirValue();
    void countdownReadsTheTimeLeft();
    void stateColumnReadsInWords_data();
    void stateColumnReadsInWords();
    void keywordEditorHasAPlaceholderNotText();
    void toolbarExtensionButtonsHaveNames();
    void bulkChangesReachTheViewsInFewNotifications();

  private:
    void addImages(int count);

    std::unique_ptr<WindowFixture> fixture;
};

void AccessibilityTest::init() {
    fixture = std::make_unique<WindowFixture>();
    QVERIFY(fixture->open());
}

void AccessibilityTest::cleanup() {
    fixture.reset();
}

void AccessibilityTest::addImages(int count) {
    for (int i = 0; i < count; ++i) {
        fixture->form().BatchList().AddImageFile(fixture->writeJpeg(
            QStringLiteral("p%1.jpg").arg(i), QStringLiteral("Caption %1").arg(i)));
    }
    fixture->form().BatchList().UpdateStatusCounts();
}

void AccessibilityTest::statusPanelsReadTheirValue_data() {
    QTest::addColumn<int>("panel");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("value");
    QTest::newRow("total") << 0 << "Total images"
                           << "3 total image(s)";
    QTest::newRow("incomplete") << 1 << "Incomplete images"
                                << "3 incomplete";
    QTest::newRow("activity") << 2 << "Activity"
                              << "Applying changes...";
}

// The name a screen reader reads is the panel's text; what the panel is, is its description.
void AccessibilityTest::statusPanelsReadTheirValue() {
    QFETCH(int, panel);
    QFETCH(QString, role);
    QFETCH(QString, value);
    addImages(3);
    fixture->form().StatusPanels().SetPanel(2, QStringLiteral("Applying changes..."));
    auto* label =
        fixture->form().statusBar()->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(panel));
    QVERIFY(label != nullptr);
    QCOMPARE(label->text(), value);
    QCOMPARE(accessibleText(label, QAccessible::Name), value);
    QCOMPARE(accessibleText(label, QAccessible::Description), role);
    // Each panel has a frame of its own, and a large count still fits in it.
    QVERIFY(label->frameShape() != QFrame::NoFrame);
    fixture->form().StatusPanels().SetPanel(panel, QStringLiteral("12000 total image(s)"));
    QVERIFY2(
        label->sizeHint().width() <= label->width(),
        qPrintable(QStringLiteral("%1 > %2").arg(label->sizeHint().width()).arg(label->width())));
    QVERIFY2(
        label->sizeHint().height() <= label->height(),
        qPrintable(QStringLiteral("%1 > %2").arg(label->sizeHint().height()).arg(label->height())));
}

void AccessibilityTest::countdownReadsTheTimeLeft() {
    TTemporaryUploadErrorForm& pause = fixture->form().TemporaryErrorForm();
    pause.StartCountdown(39);
    QCOMPARE(accessibleText(pause.lbTimeLeft, QAccessible::Name), QStringLiteral("00:00:39"));
    QCOMPARE(accessibleText(pause.lbTimeLeft, QAccessible::Description),
             QStringLiteral("Time left"));
    pause.RetryTimer().Tick();
    QCOMPARE(accessibleText(pause.lbTimeLeft, QAccessible::Name), QStringLiteral("00:00:38"));
    pause.RetryTimer().Stop();
}

void AccessibilityTest::stateColumnReadsInWords_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("words");
    QTest::newRow("waiting") << int(siQueued) << "Waiting";
    QTest::newRow("uploading") << int(siUploading) << "Uploading";
    QTest::newRow("failed") << int(siFailed) << "Upload failed";
    QTest::newRow("uploaded") << int(siUploaded) << "Uploaded";
    QTest::newRow("no picture") << int(siNone) << "";
}

// The state column shows pictures only: its header and cells read in words.
void AccessibilityTest::stateColumnReadsInWords() {
    QFETCH(int, state);
    QFETCH(QString, words);
    addImages(2);
    fixture->record(1).SetStateIcon(state);
    QTreeView& view = fixture->form().BatchList().View();
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&view);
    QVERIFY(table != nullptr && table->tableInterface() != nullptr);
    // The header row comes first among the list's children.
    QAccessibleInterface* header = table->child(TBatchListModel::colState);
    QVERIFY(header != nullptr);
    QCOMPARE(header->role(), QAccessible::ColumnHeader);
    QCOMPARE(header->text(QAccessible::Name), QStringLiteral("State"));
    // The picture stays; only the words are added.
    QCOMPARE(view.header()->model()->headerData(TBatchListModel::colState, Qt::Horizontal),
             QVariant(QString()));
    QAccessibleInterface* cell = table->tableInterface()->cellAt(1, TBatchListModel::colState);
    QVERIFY(cell != nullptr);
    QCOMPARE(cell->text(QAccessible::Name), words);
    const QModelIndex index = view.model()->index(1, TBatchListModel::colState);
    QCOMPARE(index.data(Qt::ToolTipRole).toString(), words);
    QCOMPARE(index.data(Qt::DecorationRole).isNull(), state == siNone);
}

// An empty keyword editor reads no text; its placeholder is a placeholder.
void AccessibilityTest::keywordEditorHasAPlaceholderNotText() {
    QPlainTextEdit* keywords = fixture->form().MetadataPanel().moKeywords;
    QCOMPARE(keywords->toPlainText(), QString());
    QCOMPARE(keywords->placeholderText(), QStringLiteral("(optional)"));
    QCOMPARE(accessibleText(keywords, QAccessible::Name), QStringLiteral("Keywords"));
    QCOMPARE(accessibleText(keywords, QAccessible::Value), QString());
    QCOMPARE(accessibleText(keywords, QAccessible::Description), QStringLiteral("(optional)"));
}

void AccessibilityTest::toolbarExtensionButtonsHaveNames() {
    const QList<QToolBar*> toolbars = fixture->form().findChildren<QToolBar*>();
    QCOMPARE(toolbars.size(), 2);
    for (QToolBar* toolbar : toolbars) {
        auto* more = toolbar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"),
                                                      Qt::FindDirectChildrenOnly);
        QVERIFY(more != nullptr);
        const QString name = accessibleText(more, QAccessible::Name);
        QVERIFY2(name.contains(toolbar->windowTitle()), qPrintable(name));
        QCOMPARE(more->toolTip(), name);
    }
}

// Select all is one selection change, and a change of every row (as at the start of an
// upload) is told once at once and once more when events run: a screen reader hears of a
// few changes, not of one for each row.
void AccessibilityTest::bulkChangesReachTheViewsInFewNotifications() {
    constexpr int rows = 12;
    addImages(rows);
    TBatchList& list = fixture->form().BatchList();
    QCoreApplication::processEvents();

    QSignalSpy selection(list.View().selectionModel(), &QItemSelectionModel::selectionChanged);
    fixture->form().Commands().SelectAllAction->trigger();
    QCOMPARE(selection.count(), 1);
    const auto selected = selection.first().first().value<QItemSelection>();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().height(), rows);
    list.ClearSelection();
    QCoreApplication::processEvents();

    // What the views are told, in order: the rows each change covers, and removals.
    QStringList told;
    // Ends the connections with this function, also when a check returns early.
    const QObject listening;
    TBatchListModel& model = list.Model();
    connect(&model, &QAbstractItemModel::dataChanged, &listening,
            [&told](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                told.append(QStringLiteral("rows %1-%2 columns %3-%4")
                                .arg(topLeft.row())
                                .arg(bottomRight.row())
                                .arg(topLeft.column())
                                .arg(bottomRight.column()));
            });
    connect(&model, &QAbstractItemModel::rowsRemoved, &listening,
            [&told](const QModelIndex&, int first) {
                told.append(QStringLiteral("removed %1").arg(first));
            });
    for (int row = 0; row < rows; ++row) {
        fixture->record(row).ResetUploadState();
    }
    QCOMPARE(told, QStringList{QStringLiteral("rows 0-0 columns 0-0")});
    QCoreApplication::processEvents();
    QCOMPARE(told, (QStringList{QStringLiteral("rows 0-0 columns 0-0"),
                                QStringLiteral("rows 1-11 columns 0-0")}));
    for (int row = 0; row < rows; ++row) {
        QCOMPARE(model.index(row, TBatchListModel::colState).data(Qt::AccessibleTextRole),
                 QVariant(QStringLiteral("Waiting")));
    }

    // Changes held when a row goes are told first, while their rows are where they were.
    told.clear();
    QCoreApplication::processEvents();
    fixture->record(3).SetStateIcon(siFailed);
    fixture->record(5).SetStateIcon(siFailed);
    fixture->record(6).SetStateIcon(siFailed);
    fixture->record(0).Remove();
    QCoreApplication::processEvents();
    QCOMPARE(told,
             (QStringList{QStringLiteral("rows 3-3 columns 0-0"),
                          QStringLiteral("rows 5-6 columns 0-0"), QStringLiteral("removed 0")}));
}

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
