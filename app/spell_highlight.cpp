/*
 * Marks the words a TSpellChecker does not know and offers corrections for them, in two kinds of
 * field. In the plain text editor a syntax highlighter formats unknown words block by block. In a
 * line edit an event filter lists the unknown words whenever the text changes, then draws wavy
 * underlines after the field has painted itself. A third object filters the context-menu events of
 * both kinds of field and, when the word under the pointer is unknown, puts suggestions, "Add to
 * dictionary" and "Ignore" above the field's standard entries. All three share one checker by
 * reference and do nothing while it has no dictionary loaded.
 */
#include "spell_highlight.h"

#include "spell_checker.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <memory>

// underlinedAt below tells an underlined word by this underline style, so the two must stay the
// same.
QTextCharFormat SpellErrorFormat() {
    QTextCharFormat format;
    format.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    format.setUnderlineColor(Qt::red);
    return format;
}

TSpellHighlighter::TSpellHighlighter(QPlainTextEdit& editor, TSpellChecker& checker,
                                     bool keywordLines, QObject* parent)
    : QSyntaxHighlighter(parent),
      FChecker(checker),
      FKeywordLines(keywordLines),
      FFormat(SpellErrorFormat()) {
    // Attaching to the editor's document is what starts the highlighting; the highlighter's owner
    // is the given parent, not the editor.
    setDocument(editor.document());
}

// Only in keyword lines is the block split at commas; otherwise the whole block is one part. Words
// are found within each part, so their offsets are moved by the part's start. Example: "sea, blu
// sky" gives "sea" at 0, then " blu sky" starting at 4, where "blu" sits at 1 within the part and
// is formatted at 5.
void TSpellHighlighter::highlightBlock(const QString& text) {
    if (!FChecker.Active()) {
        return;
    }
    // A keyword line may hold several keywords, separated by commas as the field takes them.
    const QChar separator = FKeywordLines ? QLatin1Char(',') : QChar();
    qsizetype start = 0;
    // With no separator, end is the text size and start becomes size + 1, so there is exactly one
    // pass. An empty block or a trailing comma still gives one pass with an empty part.
    while (start <= text.size()) {
        qsizetype end = separator.isNull() ? -1 : text.indexOf(separator, start);
        if (end < 0) {
            end = text.size();
        }
        const QString part = text.mid(start, end - start);
        const QString keyword = part.trimmed();
        // A keyword is tested whole and trimmed, so a known keyword of several words gets no
        // underlines even when its single words are unknown.
        const bool knownKeyword = FKeywordLines && FChecker.KnownWords && !keyword.isEmpty() &&
                                  FChecker.KnownWords(keyword);
        if (!knownKeyword) {
            for (const TSpellWord& word : SpellWords(part)) {
                if (!FChecker.IsKnown(part.mid(word.Start, word.Length))) {
                    setFormat(static_cast<int>(start + word.Start), static_cast<int>(word.Length),
                              FFormat);
                }
            }
        }
        // Skips the comma; after the last part this passes the text size and ends the loop.
        start = end + 1;
    }
}

TLineEditSpellMarks::TLineEditSpellMarks(QLineEdit& edit, TSpellChecker& checker, QObject* parent)
    : QObject(parent), FTarget(&edit), FEdit(&edit), FChecker(checker) {
    // The filter catches the field's paint events so the underlines can be drawn; the recheck runs
    // on every text change, and the first Refresh marks text that is already there.
    edit.installEventFilter(this);
    connect(&edit, &QLineEdit::textChanged, this, [this] { Refresh(); });
    Refresh();
}

void TLineEditSpellMarks::Refresh() {
    // The marks are cleared first, so an inactive checker or a field that is gone leaves none;
    // update() then repaints so the underlines follow the new list.
    FMarks.clear();
    if (!FEdit) {
        return;
    }
    if (FChecker.Active()) {
        const QString text = FEdit->text();
        for (const TSpellWord& word : SpellWords(text)) {
            if (!FChecker.IsKnown(text.mid(word.Start, word.Length))) {
                FMarks.append(word);
            }
        }
    }
    FEdit->update();
}

bool TLineEditSpellMarks::eventFilter(QObject* watched, QEvent* event) {
    // The event is compared with the raw pointer, because FEdit is null once the field is being
    // destroyed. With no marks the event passes on untouched.
    if (watched == FTarget && event->type() == QEvent::Paint && FEdit && !FMarks.isEmpty()) {
        // The field paints itself first; the underlines go over its text.
        static_cast<QObject*>(FEdit.data())->event(event);
        paintMarks();
        return true;
    }
    return false;
}

void TLineEditSpellMarks::paintMarks() {
    QLineEdit& edit = *FEdit;
    const QString text = edit.displayText();
    // Any echo mode that changes the shown text makes the two strings differ, so no marks are
    // drawn.
    if (text != edit.text()) {
        return;  // a password field shows no words
    }
    // Where the cursor is drawn gives where the scrolled text starts: the field keeps its text
    // offset to itself. Its cursor rectangle reaches 5 pixels left of the cursor line.
    const QRect cursor = edit.inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const QFontMetricsF metrics(edit.font());
    // Example: a cursor rectangle at x 25, with 40 pixels of text before the cursor, gives origin
    // 25 + 5 - 40 = -10, meaning the text is scrolled 10 pixels left.
    const qreal origin =
        cursor.x() + 5 - metrics.horizontalAdvance(text.left(edit.cursorPosition()));
    const qreal baseline = cursor.y() + metrics.ascent();

    QPainter painter(&edit);
    // The clip keeps the underlines of words scrolled out of view from spilling over the frame and
    // the margins.
    painter.setClipRect(edit.contentsRect().marginsRemoved(edit.textMargins()));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::red, 1));
    // Each curve spans 2 pixels and bulges 2 pixels above or below the line, alternating. Example:
    // a word from x 10 to 15 gets curves starting at 10, 12 and 14; the last is cut short at 15 by
    // the min.
    constexpr qreal kWave = 2;
    for (const TSpellWord& word : std::as_const(FMarks)) {
        const qreal left = origin + metrics.horizontalAdvance(text.left(word.Start));
        const qreal right = origin + metrics.horizontalAdvance(text.left(word.Start + word.Length));
        // The wave runs half the font's descent plus one pixel below the baseline.
        const qreal y = baseline + metrics.descent() / 2 + 1;
        QPainterPath wave(QPointF(left, y));
        bool up = true;
        for (qreal x = left; x < right; x += kWave) {
            wave.quadTo(QPointF(x + kWave / 2, up ? y - kWave : y + kWave),
                        QPointF(std::min(x + kWave, right), y));
            up = !up;
        }
        painter.drawPath(wave);
    }
}

namespace {

// Whether the highlighter underlined the word starting there: a word of a keyword used before
// is known only within it.
bool underlinedAt(const QTextBlock& block, qsizetype start) {
    // Reads the format ranges the highlighter last put on the block's layout. Only a range that
    // starts exactly at the word counts.
    const QList<QTextLayout::FormatRange> ranges = block.layout()->formats();
    return std::any_of(ranges.cbegin(), ranges.cend(), [start](const auto& range) {
        return range.start == start &&
               range.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline;
    });
}

}  // namespace

TSpellContextMenus::TSpellContextMenus(TSpellChecker& checker, std::function<void()> changed,
                                       QObject* parent)
    : QObject(parent), FChecker(checker), FChanged(std::move(changed)) {}

void TSpellContextMenus::Watch(QLineEdit& edit) {
    // A line edit receives its own context-menu events, so the field is its own key.
    FLineEdits.insert(&edit, &edit);
    edit.installEventFilter(this);
}

void TSpellContextMenus::Watch(QPlainTextEdit& editor) {
    // The editor's context menu events reach its viewport.
    FEditors.insert(editor.viewport(), &editor);
    editor.viewport()->installEventFilter(this);
}

bool TSpellContextMenus::eventFilter(QObject* watched, QEvent* event) {
    // Every early false lets the field show its own standard menu unchanged.
    if (event->type() != QEvent::ContextMenu || !FChecker.Active()) {
        return false;
    }
    const auto* contextEvent = static_cast<QContextMenuEvent*>(event);
    std::unique_ptr<QMenu> menu;
    if (const QPointer<QLineEdit> edit = FLineEdits.value(watched); edit) {
        const QString text = edit->text();
        // SpellWordAt counts a touching position, so a click just after a word's last letter still
        // picks that word.
        const auto word = SpellWordAt(text, edit->cursorPositionAt(contextEvent->pos()));
        if (!word || edit->isReadOnly() || edit->echoMode() != QLineEdit::Normal) {
            return false;
        }
        menu.reset(edit->createStandardContextMenu());
        // The text and the word are captured by value. The QPointer becomes null if the field is
        // destroyed before an entry is chosen.
        const auto replace = [edit, text, word](const QString& suggestion) {
            // The menu let events run: the field may show other text by now.
            if (edit && edit->text() == text) {
                edit->setSelection(static_cast<int>(word->Start), static_cast<int>(word->Length));
                edit->insert(suggestion);
            }
        };
        if (!addEntries(*menu, text.mid(word->Start, word->Length), replace)) {
            return false;
        }
    } else if (const QPointer<QPlainTextEdit> editor = FEditors.value(watched); editor) {
        const QTextCursor at = editor->cursorForPosition(contextEvent->pos());
        const QTextBlock block = at.block();
        const QString text = block.text();
        const auto word = SpellWordAt(text, at.positionInBlock());
        // The highlighter's underline is required as well as IsKnown, because a word of a known
        // keyword is known only inside that keyword, and IsKnown alone would flag it.
        if (!word || editor->isReadOnly() || !underlinedAt(block, word->Start)) {
            return false;
        }
        menu.reset(editor->createStandardContextMenu(contextEvent->pos()));
        const int blockNumber = block.blockNumber();
        // The block is found again by its number and compared with the captured text; a stale
        // QTextBlock or changed text would put the word offsets somewhere else.
        const auto replace = [editor, text, word, blockNumber](const QString& suggestion) {
            if (!editor) {
                return;
            }
            const QTextBlock now = editor->document()->findBlockByNumber(blockNumber);
            if (!now.isValid() || now.text() != text) {
                return;
            }
            QTextCursor cursor(now);
            cursor.setPosition(now.position() + static_cast<int>(word->Start));
            cursor.setPosition(now.position() + static_cast<int>(word->Start + word->Length),
                               QTextCursor::KeepAnchor);
            // The two setPosition calls select exactly the word, which insertText then replaces;
            // setTextCursor leaves the caret just after the suggestion.
            cursor.insertText(suggestion);
            editor->setTextCursor(cursor);
        };
        if (!addEntries(*menu, text.mid(word->Start, word->Length), replace)) {
            return false;
        }
    }
    // No menu is built when the watched object belongs to neither map or its field's pointer is
    // already null.
    if (!menu) {
        return false;
    }
    // Shown without a loop of its own, as the fields show theirs; its entries check the field
    // again when chosen.
    QMenu* open = menu.release();
    // Once released, the menu is owned by nothing but its close, which deletes it; popup returns
    // at once, and returning true keeps the field from opening its own menu.
    open->setAttribute(Qt::WA_DeleteOnClose);
    open->popup(contextEvent->globalPos());
    return true;
}

// The entries go in before the first existing action, in this order: suggestions, or a disabled
// "No suggestions", a separator, Add, Ignore and a closing separator. In an empty menu, first is
// null and the entries are appended.
bool TSpellContextMenus::addEntries(QMenu& menu, const QString& word,
                                    const std::function<void(const QString&)>& replace) {
    if (FChecker.IsKnown(word)) {
        return false;
    }
    QAction* first = menu.actions().value(0);
    QList<QAction*> entries;
    const QStringList suggestions = FChecker.Suggestions(word);
    for (const QString& suggestion : suggestions) {
        auto* action = new QAction(suggestion, &menu);
        // replace is copied into each lambda, because the reference parameter lives only during
        // this call; each action keeps its own suggestion.
        connect(action, &QAction::triggered, this, [replace, suggestion] { replace(suggestion); });
        entries.append(action);
    }
    if (suggestions.isEmpty()) {
        auto* none = new QAction(QStringLiteral("No suggestions"), &menu);
        none->setEnabled(false);
        entries.append(none);
    }
    auto* separator = new QAction(&menu);
    separator->setSeparator(true);
    entries.append(separator);
    auto* add = new QAction(QStringLiteral("Add to dictionary"), &menu);
    connect(add, &QAction::triggered, this, [this, word] {
        FChecker.AddToDictionary(word);
        // FChanged runs after the checker has learnt the word, so that the fields can check their
        // text again.
        FChanged();
    });
    auto* ignore = new QAction(QStringLiteral("Ignore"), &menu);
    connect(ignore, &QAction::triggered, this, [this, word] {
        FChecker.Ignore(word);
        FChanged();
    });
    auto* after = new QAction(&menu);
    after->setSeparator(true);
    entries.append({add, ignore, after});
    menu.insertActions(first, entries);
    return true;
}
