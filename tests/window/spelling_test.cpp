// The spell check of the description and the keywords, in the real window.

#include "window_fixture.h"

#include "batch_list_un.h"
#include "commands_un.h"
#include "keyword_completer.h"
#include "main_un.h"
#include "metadata_panel_un.h"
#include "options_dialog.h"
#include "spell_checker.h"
#include "spell_highlight.h"
#include "spelling_ui.h"
#include "test_dictionary.h"

#include "settings_store_un.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <functional>

namespace {

const QStringList kWords = {"hello", "world", "mountain", "lake", "color"};

// Finds the window's spelling helper by its object name among the form's children. The assert
// stops a debug run when no such child exists. The cast then gives the helper's full interface.
TSpelling& spelling(const WindowFixture& fixture) {
    auto* found = fixture.form().findChild<QObject*>(TSpelling::kObjectName);
    Q_ASSERT(found != nullptr);
    return *dynamic_cast<TSpelling*>(found);
}

// The underlined words of one keyword line.
QStringList underlined(const QPlainTextEdit& editor, int line) {
    // Reads the format ranges that the highlighter lays over this block's layout. A range counts
    // only when it has the spell-check underline in red, so other formatting on the line is never
    // taken for a mark. Range starts are offsets within the block's own text, so they slice it
    // directly.
    const QTextBlock block = editor.document()->findBlockByNumber(line);
    QStringList words;
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        if (range.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline &&
            range.format.underlineColor() == QColor(Qt::red)) {
            words.append(block.text().mid(range.start, range.length));
        }
    }
    return words;
}

// The description is a QLineEdit with no document layout to inspect. Its marks are read from the
// spelling helper instead, and each mark's start and length slice the field's current text back
// into the word.
QStringList marked(const WindowFixture& fixture) {
    const QString text = fixture.form().MetadataPanel().ebDescription->text();
    QStringList words;
    for (const TSpellWord& word : spelling(fixture).DescriptionMarks().Marks()) {
        words.append(text.mid(word.Start, word.Length));
    }
    return words;
}

// The columns of the field where the underline's red shows as it paints.
QList<int> redColumns(QWidget& field) {
    const QImage image = field.grab().toImage();
    QList<int> columns;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            // A pixel counts as the underline's red when red is high and green and blue are low.
            // The break keeps each column in the list at most once, so the columns come in
            // increasing order. The first and last entries then give the underline's left and
            // right ends.
            if (c.red() > 150 && c.green() < 100 && c.blue() < 100) {
                columns.append(x);
                break;
            }
        }
    }
    return columns;
}

// Matches the menu title exactly, ampersand mnemonic included. Returns null when no action carries
// such a submenu.
QMenu* menuNamed(const QList<QAction*>& actions, const QString& title) {
    for (QAction* action : actions) {
        if (action->menu() != nullptr && action->menu()->title() == title) {
            return action->menu();
        }
    }
    return nullptr;
}

// Walks the menu bar to Settings, then to its Spelling language submenu. Each step is asserted in
// debug runs.
QMenu& languageMenu(const WindowFixture& fixture) {
    QMenu* settings = menuNamed(fixture.form().menuBar()->actions(), QStringLiteral("&Settings"));
    Q_ASSERT(settings != nullptr);
    QMenu* languages = menuNamed(settings->actions(), QStringLiteral("Spelling &language"));
    Q_ASSERT(languages != nullptr);
    return *languages;
}

// Returns the first action whose text matches exactly, or null when none does.
QAction* actionNamed(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// Separators become "-" so that a test can compare a whole menu at once, where the separator sits
// included. For example, the languages menu reads {"en_GB", "en_US", "-", "None"}.
QStringList texts(const QMenu& menu) {
    QStringList result;
    for (const QAction* action : menu.actions()) {
        result.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return result;
}

// Opens Settings > Options..., runs work on the dialog, then presses the button. False when
// no dialog opened.
bool inOptions(WindowFixture& fixture, const std::function<void(TOptionsDialog&)>& work,
               QDialogButtonBox::StandardButton button) {
    bool opened = false;
    // A zero-delay timer fires only from an event loop, so this runs once the options action is
    // under way and the dialog has become the active modal widget. The work then sees the dialog
    // while it is open, and the click closes it. Everything is captured by reference, which holds
    // because this function waits in trigger() below.
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<TOptionsDialog*>(QApplication::activeModalWidget());
        if (dialog != nullptr) {
            opened = true;
            work(*dialog);
            dialog->Buttons->button(button)->click();
        }
    });
    fixture.form().Commands().ShowOptionsAction->trigger();
    return opened;
}

// Returns the text of the first checked language action, or an empty string when none is checked.
QString checkedLanguage(const WindowFixture& fixture) {
    for (const QAction* action : languageMenu(fixture).actions()) {
        if (action->isChecked()) {
            return action->text();
        }
    }
    return {};
}

// Opens the context menu of a field where the user right-clicks, notes its entries and
// chooses the one named (none: closes it).
QStringList useContextMenu(QWidget& target, QPoint at, const QString& choose,
                           const std::function<void()>& meanwhile = {}) {
    QStringList entries;
    // The menu appears only after the event is delivered, so a timer polls for the active popup
    // every 10 ms.
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            return;
        }
        // Stopping first lets the handler act only once. Stopping also ends the wait below.
        timer.stop();
        entries = texts(*menu);
        // The action is picked before meanwhile runs. A text change made there therefore lands
        // while the menu is up, just as a user edit between opening the menu and choosing from it
        // would. An empty or unknown choice leaves the action null, so the menu only closes.
        QAction* action = choose.isEmpty() ? nullptr : actionNamed(*menu, choose);
        if (meanwhile) {
            meanwhile();
        }
        // The menu is closed before the chosen action fires, so the action runs with no popup
        // active.
        menu->close();
        if (action != nullptr) {
            action->trigger();
        }
    });
    timer.start();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, target.mapToGlobal(at));
    QApplication::sendEvent(&target, &event);
    // The menu pops up without a loop of its own.
    if (!QTest::qWaitFor([&] { return !timer.isActive(); }, 5000)) {
        qWarning("no context menu");
    }
    return entries;
}

QPoint keywordWordAt(QPlainTextEdit& editor, int line, int column) {
    QTextCursor cursor(editor.document()->findBlockByNumber(line));
    cursor.setPosition(cursor.position() + column);
    return editor.cursorRect(cursor).center();
}

}  // namespace

// Qt Test runs each private slot as a test, with init() before it and cleanup() after it. Each
// test therefore gets a fresh dictionary folder and a fresh window.
class SpellingTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void unknownKeywordsAreUnderlinedLineByLine();
    void unknownWordsOfTheDescriptionAreUnderlined();
    void contextMenuReplacesTheWord_data();
    void contextMenuReplacesTheWord();
    void knownWordsKeepTheStandardMenu();
    void aSuggestionLeavesTextChangedMeanwhile();
    void addedWordsStayKnownAfterARestart();
    void ignoredWordsComeBackAfterARestart();
    void keywordsUsedBeforeAreKnown();
    void keywordsStoredBeforeAreKnownOnceRead();
    void theDefaultLanguageFollowsTheLocale_data();
    void theDefaultLanguageFollowsTheLocale();
    void theChosenLanguageComesBack();
    void theLanguageIsChosenInOptionsToo();
    void withoutDictionariesNothingIsUnderlined();
    void checkingAgainIsNoEdit();

  private:
    void open();
    void restart();

    // Holds the en_US test dictionary, plus any others a test writes.
    std::unique_ptr<TempDir> dictionaries;
    // The window under test. It is destroyed before the dictionary folder.
    std::unique_ptr<WindowFixture> fixture;
};

void SpellingTest::init() {
    // The dictionary folder and the default locale are set before the fixture is built, so the
    // window starts with them in place. Tests that write more dictionaries do so before open().
    dictionaries = std::make_unique<TempDir>();
    writeTestDictionary(*dictionaries, QStringLiteral("en_US"), kWords);
    SetSpellingDictionaryFolder(dictionaries->path());
    // en_US as the locale gives en_US as the default language. theDefaultLanguageFollowsTheLocale
    // changes the locale again before opening.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    fixture = std::make_unique<WindowFixture>();
}

void SpellingTest::cleanup() {
    // The window goes first, then the locale is set back so later tests do not inherit it, and
    // last the folder is removed.
    fixture.reset();
    QLocale::setDefault(QLocale::c());
    dictionaries.reset();
}

void SpellingTest::open() {
    // A failed QVERIFY here returns from this helper only. The failure is recorded, but the
    // calling test carries on.
    QVERIFY(fixture->open());
    const QString file = fixture->writeJpeg(QStringLiteral("p.jpg"));
    // One picture is added and selected so that the metadata fields hold a picture and are enabled
    // for editing.
    fixture->form().BatchList().AddImageFile(file);
    fixture->selectRows({0});
    QVERIFY(fixture->form().MetadataPanel().moKeywords->isEnabled());
}

void SpellingTest::restart() {
    // Closing and reopening the same fixture is how tests check what the window keeps between
    // runs.
    QVERIFY(fixture->close());
    QVERIFY(fixture->open());
}

void SpellingTest::unknownKeywordsAreUnderlinedLineByLine() {
    open();
    QPlainTextEdit& keywords = *fixture->form().MetadataPanel().moKeywords;
    keywords.setPlainText(QStringLiteral("hello world\nmountian lake\nHello"));
    QCOMPARE(underlined(keywords, 0), QStringList());
    QCOMPARE(underlined(keywords, 1), QStringList{"mountian"});
    QCOMPARE(underlined(keywords, 2), QStringList());

    // Typing at the end of a line checks it as it changes.
    QVERIFY(fixture->focusForKeys(keywords));
    keywords.moveCursor(QTextCursor::End);
    // Appends to the last line, making "Hello wrld".
    QTest::keyClicks(&keywords, QStringLiteral(" wrld"));
    QCOMPARE(underlined(keywords, 2), QStringList{"wrld"});
    // Three backspaces remove "rld", leaving "Hello w". The next keys then complete "Hello world".
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(&keywords, Qt::Key_Backspace);
    }
    QTest::keyClicks(&keywords, QStringLiteral("orld"));
    QCOMPARE(keywords.document()->findBlockByNumber(2).text(), QStringLiteral("Hello world"));
    QCOMPARE(underlined(keywords, 2), QStringList());
    QCOMPARE(underlined(keywords, 1), QStringList{"mountian"});
}

void SpellingTest::unknownWordsOfTheDescriptionAreUnderlined() {
    open();
    QLineEdit& description = *fixture->form().MetadataPanel().ebDescription;
    QVERIFY(fixture->focusForKeys(description));
    // Typing "hello wrld" puts "wrld" at characters 6 to 9.
    QTest::keyClicks(&description, QStringLiteral("hello wrld"));
    QCOMPARE(marked(*fixture), QStringList{"wrld"});
    // Under "wrld" only: from its first letter to its last.
    const QList<int> columns = redColumns(description);
    QVERIFY(!columns.isEmpty());
    const int middle = description.height() / 2;
    // The leftmost red column falls at cursor position 6, just before "w". The rightmost falls at
    // 10, just after "d", so the underline covers exactly "wrld".
    QCOMPARE(description.cursorPositionAt(QPoint(columns.first(), middle)), 6);
    QCOMPARE(description.cursorPositionAt(QPoint(columns.last(), middle)), 10);
    // Replacing the text rechecks it. With both words known, the marks and the painted red
    // disappear.
    description.setText(QStringLiteral("hello world"));
    QCOMPARE(marked(*fixture), QStringList());
    QVERIFY(redColumns(description).isEmpty());
}

void SpellingTest::contextMenuReplacesTheWord_data() {
    // Each row runs the same menu check in one field: the keyword editor or the description.
    QTest::addColumn<bool>("inKeywords");
    QTest::newRow("keywords") << true;
    QTest::newRow("description") << false;
}

void SpellingTest::contextMenuReplacesTheWord() {
    QFETCH(bool, inKeywords);
    open();
    TMetadataPanel& panel = fixture->form().MetadataPanel();
    QStringList entries;
    if (inKeywords) {
        panel.moKeywords->setPlainText(QStringLiteral("lake\nhelo world"));
        entries = useContextMenu(*panel.moKeywords->viewport(),
                                 keywordWordAt(*panel.moKeywords, 1, 2), QStringLiteral("hello"));
        QCOMPARE(panel.moKeywords->toPlainText(), QStringLiteral("lake\nhello world"));
        QCOMPARE(underlined(*panel.moKeywords, 1), QStringList());
    } else {
        panel.ebDescription->setText(QStringLiteral("helo world"));
        // With the cursor at 10, the end of "helo world", the cursor rectangle's x marks the right
        // end of the text.
        panel.ebDescription->setCursorPosition(10);
        const int x = panel.ebDescription->inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
        // Somewhere in "helo": left of the end of the text.
        const QPoint at(panel.ebDescription->contentsRect().left() + 8,
                        panel.ebDescription->height() / 2);
        // The point is 8 pixels into the contents. Checking that it lies left of the text's end
        // makes sure it hits a letter and not blank space.
        QVERIFY(at.x() < x);
        entries = useContextMenu(*panel.ebDescription, at, QStringLiteral("hello"));
        QCOMPARE(panel.ebDescription->text(), QStringLiteral("hello world"));
        QCOMPARE(marked(*fixture), QStringList());
    }
    // A spelling menu holds at least one suggestion, a separator, "Add to dictionary" and
    // "Ignore", followed by the field's standard entries.
    QVERIFY2(entries.size() > 4, qPrintable(entries.join('|')));
    QCOMPARE(entries.first(), QStringLiteral("hello"));
    const qsizetype add = entries.indexOf(QStringLiteral("Add to dictionary"));
    // add > 1 means at least one suggestion and a separator come before it. add <= kMaxSuggestions
    // + 1 caps the suggestions. For example, a single suggestion gives "hello", "-", "Add to
    // dictionary", so add is 2.
    QVERIFY(add > 1 && add <= TSpellChecker::kMaxSuggestions + 1);
    QCOMPARE(entries.at(add - 1), QStringLiteral("-"));
    QCOMPARE(entries.at(add + 1), QStringLiteral("Ignore"));
    // The field's own entries stay.
    QVERIFY(entries.filter(QStringLiteral("Paste")).size() == 1);
    // Replacing a word through the menu counts as an edit of the picture's metadata.
    QVERIFY(panel.ImageInfoChanged);
}

void SpellingTest::knownWordsKeepTheStandardMenu() {
    open();
    QPlainTextEdit& keywords = *fixture->form().MetadataPanel().moKeywords;
    keywords.setPlainText(QStringLiteral("hello"));
    const QStringList entries =
        useContextMenu(*keywords.viewport(), keywordWordAt(keywords, 0, 2), QString());
    QVERIFY(!entries.isEmpty());
    QVERIFY(!entries.contains(QStringLiteral("Add to dictionary")));
    QVERIFY(!entries.contains(QStringLiteral("Ignore")));
}

void SpellingTest::aSuggestionLeavesTextChangedMeanwhile() {
    open();
    TMetadataPanel& panel = fixture->form().MetadataPanel();
    panel.moKeywords->setPlainText(QStringLiteral("helo"));
    // The text changes while the menu is open. Choosing "hello" afterwards must not write into the
    // new text.
    useContextMenu(*panel.moKeywords->viewport(), keywordWordAt(*panel.moKeywords, 0, 2),
                   QStringLiteral("hello"),
                   [&] { panel.moKeywords->setPlainText(QStringLiteral("mountain helo")); });
    QCOMPARE(panel.moKeywords->toPlainText(), QStringLiteral("mountain helo"));

    // The same check in the description. Here the whole field receives the event.
    panel.ebDescription->setText(QStringLiteral("helo"));
    useContextMenu(
        *panel.ebDescription,
        QPoint(panel.ebDescription->contentsRect().left() + 8, panel.ebDescription->height() / 2),
        QStringLiteral("hello"), [&] { panel.ebDescription->setText("helo lake"); });
    QCOMPARE(panel.ebDescription->text(), QStringLiteral("helo lake"));
}

void SpellingTest::addedWordsStayKnownAfterARestart() {
    open();
    QPlainTextEdit* keywords = fixture->form().MetadataPanel().moKeywords;
    // "Reykjavik" is missing from kWords, so it starts out underlined.
    keywords->setPlainText(QStringLiteral("Reykjavik"));
    QCOMPARE(underlined(*keywords, 0), QStringList{"Reykjavik"});
    useContextMenu(*keywords->viewport(), keywordWordAt(*keywords, 0, 3),
                   QStringLiteral("Add to dictionary"));
    QCOMPARE(underlined(*keywords, 0), QStringList());
    // Adding a word writes the user's word list into the application folder. That file is what
    // outlasts the restart.
    QVERIFY(QFile::exists(fixture->appFolder() + QStringLiteral("spelling_words.txt")));

    restart();
    keywords = fixture->form().MetadataPanel().moKeywords;
    // After the restart, "Reykjavik" is known but "Akureyri" is still marked. So the stored list
    // is read back, rather than every word being let through.
    keywords->setPlainText(QStringLiteral("Reykjavik Akureyri"));
    QCOMPARE(underlined(*keywords, 0), QStringList{"Akureyri"});
}

void SpellingTest::ignoredWordsComeBackAfterARestart() {
    open();
    QLineEdit* description = fixture->form().MetadataPanel().ebDescription;
    description->setText(QStringLiteral("Tromso"));
    // Ignoring a word in the description also clears it in the keywords during this run.
    useContextMenu(*description,
                   QPoint(description->contentsRect().left() + 8, description->height() / 2),
                   QStringLiteral("Ignore"));
    QCOMPARE(marked(*fixture), QStringList());
    QPlainTextEdit* keywords = fixture->form().MetadataPanel().moKeywords;
    keywords->setPlainText(QStringLiteral("Tromso"));
    QCOMPARE(underlined(*keywords, 0), QStringList());
    // Not kept as a keyword at the close: a keyword used before is a known word.
    keywords->clear();

    restart();
    keywords = fixture->form().MetadataPanel().moKeywords;
    keywords->setPlainText(QStringLiteral("Tromso"));
    // Ignored words are not stored, so "Tromso" is marked again in the new run.
    QCOMPARE(underlined(*keywords, 0), QStringList{"Tromso"});
}

void SpellingTest::keywordsUsedBeforeAreKnown() {
    open();
    QPlainTextEdit& keywords = *fixture->form().MetadataPanel().moKeywords;
    // One keyword a line, or several separated by commas, as the field shows a picture's.
    keywords.setPlainText(
        QStringLiteral("Nikon\nHallgrimskirkja church\nwrld\nwrld, Hallgrimskirkja church,Nikon"));
    // Before any known words are set, "Nikon" is only a dictionary miss.
    QCOMPARE(underlined(keywords, 0), QStringList{"Nikon"});
    // The predicate receives whole keyword texts, such as "Hallgrimskirkja church", not single
    // words.
    spelling(*fixture).SetKnownWords([](const QString& text) {
        return text == QStringLiteral("Nikon") || text == QStringLiteral("Hallgrimskirkja church");
    });
    QCOMPARE(underlined(keywords, 0), QStringList());
    // A whole keyword used before is not looked into.
    QCOMPARE(underlined(keywords, 1), QStringList());
    QCOMPARE(underlined(keywords, 2), QStringList{"wrld"});
    // On the comma-separated line, "church,Nikon" without a space still splits into two known
    // keywords. Only "wrld" keeps its mark.
    QCOMPARE(underlined(keywords, 3), QStringList{"wrld"});
    // Its words offer nothing to correct either.
    const QStringList entries =
        useContextMenu(*keywords.viewport(), keywordWordAt(keywords, 1, 3), QString());
    QVERIFY(!entries.isEmpty());
    QVERIFY(!entries.contains(QStringLiteral("Add to dictionary")));
}

// The window's own list of keywords used before is what the check asks.
void SpellingTest::keywordsStoredBeforeAreKnownOnceRead() {
    open();
    fixture->form().MetadataPanel().moKeywords->setPlainText(QStringLiteral("Hallgrimskirkja"));
    // Applying stores the keyword with the picture, so it is among the keywords used before in the
    // next run.
    fixture->form().MetadataPanel().bbApplyChanges->click();
    restart();
    TMetadataPanel& panel = fixture->form().MetadataPanel();
    fixture->form().BatchList().AddImageFile(fixture->writeJpeg(QStringLiteral("q.jpg")));
    // Selects the newly added picture at row 1.
    fixture->selectRows({1});
    // Waits until the list of keywords used before has been read. Only then can the check know
    // "Hallgrimskirkja".
    QTRY_VERIFY(fixture->form().KeywordSuggestions().Ready());
    // In the description, the stored keyword and the dictionary word "lake" pass. Only
    // "Thingvelir" is marked, and the comma is not part of any word.
    panel.ebDescription->setText(QStringLiteral("Hallgrimskirkja lake, Thingvelir"));
    QCOMPARE(marked(*fixture), QStringList{"Thingvelir"});
    panel.moKeywords->setPlainText(QStringLiteral("Hallgrimskirkja\nThingvelir"));
    QCOMPARE(underlined(*panel.moKeywords, 0), QStringList());
    QCOMPARE(underlined(*panel.moKeywords, 1), QStringList{"Thingvelir"});
}

void SpellingTest::theDefaultLanguageFollowsTheLocale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("language");
    // A dictionary for the locale's language is chosen. Without one, French in this case, en_US is
    // used.
    QTest::newRow("the locale's") << "de_DE"
                                  << "de_DE";
    QTest::newRow("English otherwise") << "fr_FR"
                                       << "en_US";
}

void SpellingTest::theDefaultLanguageFollowsTheLocale() {
    QFETCH(QString, locale);
    QFETCH(QString, language);
    // The extra dictionary has to exist before open() for the window to offer it.
    writeTestDictionary(*dictionaries, QStringLiteral("de_DE"), {"Haus"});
    QLocale::setDefault(QLocale(locale));
    open();
    QCOMPARE(checkedLanguage(*fixture), language);
    // The menu's checked entry and the checker's language must agree.
    QCOMPARE(spelling(*fixture).Checker().Language(), language);
}

void SpellingTest::theChosenLanguageComesBack() {
    writeTestDictionary(*dictionaries, QStringLiteral("en_GB"), {"colour"});
    open();
    // Each dictionary in the folder appears as an entry, followed by a separator and "None".
    QCOMPARE(texts(languageMenu(*fixture)), (QStringList{"en_GB", "en_US", "-", "None"}));
    QPlainTextEdit* keywords = fixture->form().MetadataPanel().moKeywords;
    keywords->setPlainText(QStringLiteral("colour"));
    // Under en_US, only "color" is known, so "colour" is marked.
    QCOMPARE(underlined(*keywords, 0), QStringList{"colour"});
    actionNamed(languageMenu(*fixture), QStringLiteral("en_GB"))->trigger();
    QCOMPARE(underlined(*keywords, 0), QStringList());
    QCOMPARE(checkedLanguage(*fixture), QStringLiteral("en_GB"));

    restart();
    QCOMPARE(checkedLanguage(*fixture), QStringLiteral("en_GB"));
    keywords = fixture->form().MetadataPanel().moKeywords;
    keywords->setPlainText(QStringLiteral("colour color"));
    // The en_GB choice came back after the restart. Its dictionary lacks "color", so that word is
    // now the marked one.
    QCOMPARE(underlined(*keywords, 0), QStringList{"color"});

    actionNamed(languageMenu(*fixture), QStringLiteral("None"))->trigger();
    // "None" switches checking off, and that choice is also kept across a restart.
    QCOMPARE(underlined(*keywords, 0), QStringList());
    restart();
    QCOMPARE(checkedLanguage(*fixture), QStringLiteral("None"));
    keywords = fixture->form().MetadataPanel().moKeywords;
    keywords->setPlainText(QStringLiteral("colour color wrld"));
    QCOMPARE(underlined(*keywords, 0), QStringList());
}

void SpellingTest::theLanguageIsChosenInOptionsToo() {
    writeTestDictionary(*dictionaries, QStringLiteral("en_GB"), {"colour"});
    open();
    QStringList offered;
    QString shown;
    // The dialog's list has no separator. Cancel must leave the menu on en_US even though the
    // combo box was changed.
    QVERIFY(inOptions(
        *fixture,
        [&](TOptionsDialog& dialog) {
            for (int i = 0; i < dialog.cbSpellingLanguage->count(); ++i) {
                offered.append(dialog.cbSpellingLanguage->itemText(i));
            }
            shown = dialog.cbSpellingLanguage->currentText();
            dialog.cbSpellingLanguage->setCurrentText(QStringLiteral("en_GB"));
        },
        QDialogButtonBox::Cancel));
    QCOMPARE(offered, (QStringList{"en_GB", "en_US", "None"}));
    QCOMPARE(shown, QStringLiteral("en_US"));
    QCOMPARE(checkedLanguage(*fixture), QStringLiteral("en_US"));

    // With Ok, the choice takes effect at once, in both the menu and the underlines.
    QVERIFY(inOptions(
        *fixture,
        [](TOptionsDialog& dialog) {
            dialog.cbSpellingLanguage->setCurrentText(QStringLiteral("en_GB"));
        },
        QDialogButtonBox::Ok));
    QCOMPARE(checkedLanguage(*fixture), QStringLiteral("en_GB"));
    QPlainTextEdit* keywords = fixture->form().MetadataPanel().moKeywords;
    keywords->setPlainText(QStringLiteral("colour color"));
    QCOMPARE(underlined(*keywords, 0), QStringList{"color"});
    restart();
    // After a restart, the dialog shows the stored choice.
    QVERIFY(inOptions(
        *fixture, [&](TOptionsDialog& dialog) { shown = dialog.cbSpellingLanguage->currentText(); },
        QDialogButtonBox::Ok));
    QCOMPARE(shown, QStringLiteral("en_GB"));
    QCOMPARE(checkedLanguage(*fixture), QStringLiteral("en_GB"));
}

void SpellingTest::withoutDictionariesNothingIsUnderlined() {
    // Without its .aff file, the en_US dictionary is not offered, so the folder holds no usable
    // dictionary.
    QFile::remove(dictionaries->filePath(QStringLiteral("en_US.aff")));
    open();
    QCOMPARE(texts(languageMenu(*fixture)), QStringList{"No dictionaries installed"});
    // The only entry is a disabled notice, so no language can be picked.
    QVERIFY(!languageMenu(*fixture).actions().first()->isEnabled());
    QString offered;
    bool choosable = true;
    QVERIFY(inOptions(
        *fixture,
        [&](TOptionsDialog& dialog) {
            offered = dialog.cbSpellingLanguage->currentText();
            choosable = dialog.cbSpellingLanguage->isEnabled();
        },
        QDialogButtonBox::Ok));
    QCOMPARE(offered, QStringLiteral("No dictionaries installed"));
    QVERIFY(!choosable);
    TMetadataPanel& panel = fixture->form().MetadataPanel();
    panel.moKeywords->setPlainText(QStringLiteral("wrld"));
    QCOMPARE(underlined(*panel.moKeywords, 0), QStringList());
    panel.ebDescription->setText(QStringLiteral("wrld"));
    QCOMPARE(marked(*fixture), QStringList());
    const QStringList entries = useContextMenu(*panel.moKeywords->viewport(),
                                               keywordWordAt(*panel.moKeywords, 0, 2), QString());
    QVERIFY(!entries.isEmpty());
    QVERIFY(!entries.contains(QStringLiteral("Ignore")));
    // Missing dictionaries put nothing into the fixture's boxes.asked.
    QVERIFY(fixture->boxes.asked.isEmpty());
}

void SpellingTest::checkingAgainIsNoEdit() {
    writeTestDictionary(*dictionaries, QStringLiteral("en_GB"), {"colour"});
    // Opens the window without a picture. This way the list of keywords used before can be ready
    // before the picture is added, and its own keywords do not count as used.
    QVERIFY(fixture->open());
    // Keywords of the batch read before the list of those used is ready count as used; this
    // picture comes after.
    QTRY_VERIFY(fixture->form().KeywordSuggestions().Ready());
    const QString file = fixture->writeJpeg(QStringLiteral("p.jpg"), QStringLiteral("wrld colour"),
                                            {QStringLiteral("colour"), QStringLiteral("wrld")});
    fixture->form().BatchList().AddImageFile(file);
    fixture->selectRows({0});
    TMetadataPanel& panel = fixture->form().MetadataPanel();
    // The picture's keywords are shown on one line, joined by commas.
    QCOMPARE(panel.moKeywords->toPlainText(), QStringLiteral("colour, wrld"));
    QCOMPARE(underlined(*panel.moKeywords, 0), (QStringList{"colour", "wrld"}));
    // Loading a picture and marking its words is not an edit.
    QVERIFY(!panel.ImageInfoChanged);
    // The underlines change, the text does not: nothing is pending for the picture.
    actionNamed(languageMenu(*fixture), QStringLiteral("en_GB"))->trigger();
    QCOMPARE(underlined(*panel.moKeywords, 0), QStringList{"wrld"});
    // Marking "wrld" as a known keyword clears the last mark. This recheck leaves the picture
    // unchanged as well.
    spelling(*fixture).SetKnownWords([](const QString& word) { return word == "wrld"; });
    QCOMPARE(underlined(*panel.moKeywords, 0), QStringList());
    QVERIFY(!panel.ImageInfoChanged);
}

QTEST_MAIN(SpellingTest)
#include "spelling_test.moc"
