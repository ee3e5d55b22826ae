/*
 * Serves keyword suggestions and shows them while the user types. TKeywordSuggestions reads a
 * TKeywordIndex from the database file on one worker thread and hands it back to its own thread
 * through a queued call. It then replays the saves recorded meanwhile, adds the batch's unknown
 * keywords and calls OnReady; until then Suggest and Contains answer nothing. TKeywordCompleter
 * watches a QPlainTextEdit: each text change asks its suggest function about the current line and
 * shows a focusless list under it. While that list is visible, the event filter routes Tab, Enter,
 * Escape and the arrow keys to it. Taking a row replaces the whole line, and FTaking keeps that
 * edit from reopening the list.
 */
#include "keyword_completer.h"

#include "sqlite_db.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QKeyEvent>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringListModel>
#include <QTextBlock>

#include <algorithm>

TKeywordSuggestions::TKeywordSuggestions(QObject* parent) : QObject(parent) {}

TKeywordSuggestions::~TKeywordSuggestions() {
    // Set before the join so that FromDatabase, which is given this flag, can stop early; the
    // thread then returns without posting anything.
    FCancel = true;
    if (FRead.joinable()) {
        FRead.join();
    }
}

void TKeywordSuggestions::Start(const QString& databaseFile) {
    // One read per object: a thread that has ended stays joinable until the destructor joins it,
    // so a second Start does nothing even after the first read is done.
    if (FRead.joinable()) {
        return;
    }
    // The finished index comes back as an event of this object, which is destroyed only after
    // the thread has ended; the event then goes with it.
    FRead = std::thread([this, databaseFile] {
        try {
            // Only FCancel is shared with the worker; the index is built here and touched by no
            // one else until it is posted.
            TKeywordIndex index = TKeywordIndex::FromDatabase(databaseFile, &FCancel);
            if (FCancel) {
                return;
            }
            // The index is moved into the functor, so the worker keeps no copy once it has posted.
            QMetaObject::invokeMethod(
                this, [this, index = std::move(index)]() mutable { finished(std::move(index)); },
                Qt::QueuedConnection);
        } catch (const ESqliteError&) {
            // No suggestions; the window's own connection reports what is wrong with the file.
        }
    });
}

void TKeywordSuggestions::finished(TKeywordIndex index) {
    // The saves recorded while there was no index are applied in the order they came, and the
    // exchange leaves the list empty for any later use.
    FIndex = std::move(index);
    for (const auto& [before, after] : std::exchange(FSavedMeanwhile, {})) {
        FIndex->Change(before, after);
    }
    // The batch's keywords go in before OnReady, so whatever OnReady triggers already sees them.
    addBatchKeywords();
    if (OnReady) {
        OnReady();
    }
}

void TKeywordSuggestions::addBatchKeywords() {
    if (!BatchKeywords) {
        return;
    }
    // Known means known from the database: all are sorted out before any is added.
    QStringList unknown;
    // Each picture's list is reduced to keywords the index counts no use of. Example: with "sea"
    // known and "dune" not, "sea,dune" becomes "dune". A picture with nothing new still adds an
    // empty string.
    for (const QString& keywords : BatchKeywords()) {
        QStringList notSaved;
        for (const QStringView keyword : QStringView(keywords).tokenize(u',')) {
            if (FIndex->Uses(keyword) == 0) {
                notSaved.append(keyword.toString());
            }
        }
        unknown.append(notSaved.join(QLatin1Char(',')));
    }
    for (const QString& keywords : unknown) {
        FIndex->AddPicture(keywords);
    }
}

QStringList TKeywordSuggestions::Suggest(const QString& typed) const {
    // An empty list until the read is done.
    return FIndex ? FIndex->Suggest(typed) : QStringList();
}

bool TKeywordSuggestions::Contains(const QString& word) const {
    return FIndex && FIndex->Contains(word);
}

// Before the index exists, the change is queued and applied by finished.
void TKeywordSuggestions::KeywordsSaved(const QString& before, const QString& after) {
    if (FIndex) {
        FIndex->Change(before, after);
    } else {
        FSavedMeanwhile.emplace_back(before, after);
    }
}

namespace {

// The most rows the list's height is sized for; further suggestions are reached by scrolling.
constexpr int kMostRowsShown = 10;

}  // namespace

TKeywordCompleter::TKeywordCompleter(QPlainTextEdit& editor, TSuggest suggest)
    : QObject(&editor), FEditor(editor), FSuggest(std::move(suggest)) {
    // A window of its own that is never activated and takes no focus, so that typing goes on
    // in the editor while it is shown.
    FPopup = new QListView(&editor);
    FPopup->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    FPopup->setAttribute(Qt::WA_ShowWithoutActivating);
    FPopup->setFocusPolicy(Qt::NoFocus);
    FPopup->setObjectName(QStringLiteral("KeywordSuggestions"));
    FPopup->setAccessibleName(QStringLiteral("Keyword suggestions"));
    FPopup->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FPopup->setSelectionMode(QAbstractItemView::SingleSelection);
    FPopup->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FPopup->setUniformItemSizes(true);
    // The model belongs to the popup and the popup to the editor, so both go when the editor goes.
    FModel = new QStringListModel(FPopup);
    FPopup->setModel(FModel);
    FPopup->hide();

    connect(FPopup, &QListView::clicked, this,
            [this](const QModelIndex& index) { take(index.row()); });
    connect(&editor, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
    // Moving to another line closes the list, since take would replace the line under the cursor,
    // not the one the suggestions were made for.
    connect(&editor, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (FPopup->isVisible() && FEditor.textCursor().blockNumber() != FLine) {
            hidePopup();
        }
    });
    // Installed after the panel's own filter, and so asked before it: Tab is taken here while
    // the list is shown, before it moves the focus on.
    editor.installEventFilter(this);
}

bool TKeywordCompleter::eventFilter(QObject* watched, QEvent* event) {
    // Only the editor's own events are handled; everything passes on, except the keys taken below.
    if (watched != &FEditor) {
        return false;
    }
    switch (event->type()) {
        case QEvent::KeyPress: {
            // Without a visible list, every key reaches the editor and the panel untouched.
            if (!FPopup->isVisible()) {
                return false;
            }
            const auto* key = static_cast<QKeyEvent*>(event);
            const int rows = FModel->rowCount();
            // No current row counts as the first.
            const int current = std::max(0, FPopup->currentIndex().row());
            switch (key->key()) {
                case Qt::Key_Tab:
                case Qt::Key_Return:
                case Qt::Key_Enter:
                    // Any modifier other than the keypad one, such as Shift+Tab or Ctrl+Enter,
                    // lets the key go on as usual.
                    if (key->modifiers() & ~Qt::KeypadModifier) {
                        return false;
                    }
                    take(current);
                    return true;
                case Qt::Key_Escape:
                    hidePopup();
                    return true;
                case Qt::Key_Down:
                    // The selection wraps: with 3 rows, Down on row 2 gives (2+1)%3 = 0, and Up on
                    // row 0 gives (0+3-1)%3 = 2.
                    FPopup->setCurrentIndex(FModel->index((current + 1) % rows));
                    return true;
                case Qt::Key_Up:
                    FPopup->setCurrentIndex(FModel->index((current + rows - 1) % rows));
                    return true;
                default:
                    return false;
            }
        }
        case QEvent::FocusOut:
        // Returns false, so the editor still handles its own focus loss or hiding.
        case QEvent::Hide:
            hidePopup();
            return false;
        default:
            return false;
    }
}

void TKeywordCompleter::refresh() {
    // insertText in take emits textChanged; this guard keeps that edit from reopening the list.
    if (FTaking) {
        return;
    }
    // Text the program puts in (another picture shown) asks for nothing.
    if (!FEditor.hasFocus() || FEditor.isReadOnly() || !FEditor.isEnabled()) {
        hidePopup();
        return;
    }
    const QTextCursor cursor = FEditor.textCursor();
    const QString line = cursor.block().text();
    // The whole line is what counts as typed, not just the text before the cursor.
    const QStringList suggestions = FSuggest(line);
    // The line already holds the one keyword there is to offer.
    if (suggestions.isEmpty() ||
        (suggestions.size() == 1 && suggestions.first() == line.trimmed())) {
        hidePopup();
        return;
    }
    // Remembered so that the cursor handler can tell when the cursor leaves this line.
    FLine = cursor.blockNumber();
    FModel->setStringList(suggestions);
    // The first row is preselected, so that Tab or Enter takes it at once.
    FPopup->setCurrentIndex(FModel->index(0));

    const int rows = std::min<int>(static_cast<int>(suggestions.size()), kMostRowsShown);
    const int frame = 2 * FPopup->frameWidth();
    int width =
        FPopup->sizeHintForColumn(0) + frame + FPopup->verticalScrollBar()->sizeHint().width();
    width = std::max(width, FEditor.width() / 2);
    // Width fits the widest entry plus frame and scroll bar, and is at least half the editor.
    // Height is, for example, 25 suggestions with 18-pixel rows and a 1-pixel frame: 10*18+2 =
    // 182.
    const int height = FPopup->sizeHintForRow(0) * rows + frame;
    // Under the line, lined up with its text.
    QTextCursor lineStart = cursor;
    lineStart.movePosition(QTextCursor::StartOfBlock);
    const QRect at = FEditor.cursorRect(lineStart);
    // cursorRect is in viewport coordinates; it is mapped to global ones because the popup is a
    // window of its own.
    FPopup->setGeometry(
        QRect(FEditor.viewport()->mapToGlobal(at.bottomLeft()), QSize(width, height)));
    FPopup->show();
}

void TKeywordCompleter::take(int row) {
    // Rows outside the model are ignored.
    if (row < 0 || row >= FModel->rowCount()) {
        return;
    }
    // The whole block is selected and replaced, so both the typed prefix and anything after the
    // cursor on that line give way to the keyword.
    const QString keyword = FModel->index(row).data().toString();
    hidePopup();
    FTaking = true;
    QTextCursor cursor = FEditor.textCursor();
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(keyword);
    // Applying the cursor leaves it at the end of the inserted keyword.
    FEditor.setTextCursor(cursor);
    FTaking = false;
}

void TKeywordCompleter::hidePopup() {
    FPopup->hide();
    // -1 means that no list is shown for any line.
    FLine = -1;
}
