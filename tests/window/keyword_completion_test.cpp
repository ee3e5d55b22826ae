// Keyword suggestions while typing in the keyword editor, from the pictures saved before.

#include "window_fixture.h"

#include "batch_list_un.h"
#include "image_info_store.h"
#include "keyword_completer.h"
#include "metadata_panel_un.h"

#include <QApplication>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

// The keyword lists of pictures saved in earlier sessions.
const QStringList kHistory = {QStringLiteral("harbour, boats"), QStringLiteral("Harbour, dusk"),
                              QStringLiteral("harbour"), QStringLiteral("old harbour town"),
                              QStringLiteral("hare")};

void saveHistory(const QString& databaseFile, const QStringList& pictures) {
    TImageInfoStore store(databaseFile);
    store.BeginBatch();
    int n = 0;
    for (const QString& keywords : pictures) {
        TImageValues values;
        values.Keywords = keywords;
        store.SaveInBatch(QStringLiteral("H%1").arg(++n), values);
    }
    store.CommitBatch();
}

QStringList shown(const QListView& popup) {
    QStringList rows;
    for (int row = 0; row < popup.model()->rowCount(); ++row) {
        rows.append(popup.model()->index(row, 0).data().toString());
    }
    return rows;
}

}  // namespace

class KeywordCompletionTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void suggestsAndTakesForTheCurrentLine_data();
    void suggestsAndTakesForTheCurrentLine();
    void escapeClosesAndTabMovesOnOnlyWithTheListClosed();
    void learnsFromApply();
    void theBatchsKeywordsNotSavedCount();
    void closingWhileTheIndexIsReadEndsCleanly();

  private:
    // A window over the history, with one picture selected and the keyword editor empty and
    // focused.
    void openAndFocusKeywords(const QStringList& history);
    QPlainTextEdit& keywords() const { return *fixture->form().MetadataPanel().moKeywords; }
    QListView& popup() const {
        auto* list = keywords().findChild<QListView*>(QStringLiteral("KeywordSuggestions"));
        Q_ASSERT(list != nullptr);
        return *list;
    }

    std::unique_ptr<WindowFixture> fixture;
};

void KeywordCompletionTest::init() {
    fixture = std::make_unique<WindowFixture>();
}

void KeywordCompletionTest::cleanup() {
    fixture.reset();
}

void KeywordCompletionTest::openAndFocusKeywords(const QStringList& history) {
    saveHistory(fixture->appFolder() + QStringLiteral("imagedata.db"), history);
    QVERIFY(fixture->open());
    QTRY_VERIFY(fixture->form().KeywordSuggestions().Ready());
    fixture->form().BatchList().AddImageFile(fixture->writeJpeg(QStringLiteral("a.jpg")));
    fixture->clickRow(0);
    QVERIFY(fixture->focusForKeys(keywords()));
    keywords().clear();
}

void KeywordCompletionTest::suggestsAndTakesForTheCurrentLine_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("suggested");
    QTest::addColumn<int>("downs");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("taken");

    // "harbour": three pictures, most of them in lower case; then "hare"; then the keyword
    // with a later word that starts with the text.
    const QStringList har = {QStringLiteral("harbour"), QStringLiteral("hare"),
                             QStringLiteral("old harbour town")};
    QTest::newRow("tab takes the first") << "har" << har << 0 << int(Qt::Key_Tab) << "harbour";
    QTest::newRow("enter takes the first") << "HAR" << har << 0 << int(Qt::Key_Return) << "harbour";
    QTest::newRow("keypad enter") << "har" << har << 0 << int(Qt::Key_Enter) << "harbour";
    QTest::newRow("down then tab") << "har" << har << 1 << int(Qt::Key_Tab) << "hare";
    QTest::newRow("later word") << "tow" << QStringList{QStringLiteral("old harbour town")} << 0
                                << int(Qt::Key_Tab) << "old harbour town";
}

void KeywordCompletionTest::suggestsAndTakesForTheCurrentLine() {
    QFETCH(QString, typed);
    QFETCH(QStringList, suggested);
    QFETCH(int, downs);
    QFETCH(int, key);
    QFETCH(QString, taken);
    openAndFocusKeywords(kHistory);

    QTest::keyClicks(&keywords(), QStringLiteral("sea"));
    QTest::keyClick(&keywords(), Qt::Key_Return);
    QTest::keyClicks(&keywords(), typed);
    QVERIFY(popup().isVisible());
    QCOMPARE(shown(popup()), suggested);
    QCOMPARE(popup().accessibleName(), QStringLiteral("Keyword suggestions"));
    QCOMPARE(QApplication::focusWidget(), &keywords());

    for (int i = 0; i < downs; ++i) {
        QTest::keyClick(&keywords(), Qt::Key_Down);
    }
    QTest::keyClick(&keywords(), static_cast<Qt::Key>(key));
    QVERIFY(!popup().isVisible());
    // Only the line typed on is replaced, and the key did nothing else.
    QCOMPARE(keywords().toPlainText(), QStringLiteral("sea\n") + taken);
    QCOMPARE(QApplication::focusWidget(), &keywords());
    QVERIFY(fixture->form().MetadataPanel().ImageInfoChanged);
    // Typing goes on where the keyword ends.
    QTest::keyClicks(&keywords(), QStringLiteral("!"));
    QCOMPARE(keywords().toPlainText(), QStringLiteral("sea\n") + taken + QStringLiteral("!"));
}

void KeywordCompletionTest::escapeClosesAndTabMovesOnOnlyWithTheListClosed() {
    openAndFocusKeywords(kHistory);
    QTest::keyClicks(&keywords(), QStringLiteral("har"));
    QVERIFY(popup().isVisible());
    QTest::keyClick(&keywords(), Qt::Key_Escape);
    QVERIFY(!popup().isVisible());
    QCOMPARE(keywords().toPlainText(), QStringLiteral("har"));
    QCOMPARE(QApplication::focusWidget(), &keywords());
    // The next key typed asks again.
    QTest::keyClicks(&keywords(), QStringLiteral("b"));
    QVERIFY(popup().isVisible());
    QCOMPARE(shown(popup()),
             (QStringList{QStringLiteral("harbour"), QStringLiteral("old harbour town")}));
    QTest::keyClick(&keywords(), Qt::Key_Escape);
    // With the list closed, Tab moves the focus on as before.
    QTest::keyClick(&keywords(), Qt::Key_Tab);
    QTRY_VERIFY(!keywords().hasFocus());
    QCOMPARE(keywords().toPlainText(), QStringLiteral("harb"));
    // A line that already holds the only keyword to offer shows no list.
    QVERIFY(fixture->focusForKeys(keywords()));
    keywords().clear();
    QTest::keyClicks(&keywords(), QStringLiteral("dusk"));
    QVERIFY(!popup().isVisible());
}

void KeywordCompletionTest::learnsFromApply() {
    openAndFocusKeywords({});
    QTest::keyClicks(&keywords(), QStringLiteral("lig"));
    QVERIFY(!popup().isVisible());
    keywords().setPlainText(QStringLiteral("Lighthouse\ncliff"));
    fixture->form().MetadataPanel().bbApplyChanges->click();

    QVERIFY(fixture->focusForKeys(keywords()));
    keywords().clear();
    QTest::keyClicks(&keywords(), QStringLiteral("lig"));
    QVERIFY(popup().isVisible());
    QCOMPARE(shown(popup()), QStringList{QStringLiteral("Lighthouse")});

    // The picture's keywords change: the old one is no longer offered.
    QTest::keyClick(&keywords(), Qt::Key_Escape);
    keywords().setPlainText(QStringLiteral("beacon\ncliff"));
    fixture->form().MetadataPanel().bbApplyChanges->click();
    QVERIFY(fixture->focusForKeys(keywords()));
    keywords().clear();
    QTest::keyClicks(&keywords(), QStringLiteral("lig"));
    QVERIFY(!popup().isVisible());
    keywords().clear();
    QTest::keyClicks(&keywords(), QStringLiteral("bea"));
    QCOMPARE(shown(popup()), QStringList{QStringLiteral("beacon")});
}

// The batch's pictures that were never saved bring the keywords of their files; those
// already counted through a saved row are not counted twice.
void KeywordCompletionTest::theBatchsKeywordsNotSavedCount() {
    const QString database = fixture->appFolder() + QStringLiteral("imagedata.db");
    saveHistory(database, {QStringLiteral("hare"), QStringLiteral("hare")});
    TKeywordSuggestions suggestions;
    suggestions.BatchKeywords = [] {
        return QStringList{QStringLiteral("harbour"), QStringLiteral("harbour, hare"),
                           QStringLiteral("harbour, hare")};
    };
    QCOMPARE(suggestions.Suggest(QStringLiteral("har")), QStringList());
    suggestions.Start(database);
    QTRY_VERIFY(suggestions.Ready());
    // harbour: three pictures of the batch; hare: two saved rows, the batch's copies not
    // counted again, so it stays behind.
    QCOMPARE(suggestions.Suggest(QStringLiteral("har")),
             (QStringList{QStringLiteral("harbour"), QStringLiteral("hare")}));
    QVERIFY(suggestions.Contains(QStringLiteral("Harbour")));
}

void KeywordCompletionTest::closingWhileTheIndexIsReadEndsCleanly() {
    QStringList many;
    for (int n = 0; n < 20000; ++n) {
        many.append(QStringLiteral("k%1, common, word%2").arg(n).arg(n % 97));
    }
    saveHistory(fixture->appFolder() + QStringLiteral("imagedata.db"), many);
    QVERIFY(fixture->open());
    QVERIFY(fixture->close());
    QVERIFY(fixture->reporter.reports.isEmpty());
}

QTEST_MAIN(KeywordCompletionTest)
#include "keyword_completion_test.moc"
