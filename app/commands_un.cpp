/*
 * Builds the window's commands as QActions owned by one object, with captions, theme icons that
 * fall back to style pictures, window shortcuts and initial enabled states. Commands that should
 * act only in the batch list carry their keys as a "listKeys" property instead of a shortcut, so
 * typing them elsewhere triggers nothing. TCommandMenu reads that property when it styles each
 * item and appends the keys after a tab, the way a real shortcut is shown. It also widens the keys
 * column to fit the widest list keys in the menu.
 */
#include "commands_un.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QStyle>
#include <QStyleOptionMenuItem>

#include <algorithm>

namespace {

const char* const kListKeysProperty = "listKeys";

// A dynamic property, not a shortcut: the action does not respond to these keys on its own, and
// the batch list reads them through ListKeys.
void setListKeys(QAction* action, const QKeySequence& keys) {
    action->setProperty(kListKeysProperty, keys);
}

QAction* command(QObject* owner, const QString& caption, const QString& themeIcon,
                 QStyle::StandardPixmap fallback) {
    auto* action = new QAction(caption, owner);
    // The theme's icon is used when the theme has one; otherwise the current style's standard
    // picture is used.
    action->setIcon(QIcon::fromTheme(themeIcon, QApplication::style()->standardIcon(fallback)));
    // The caption's "..." and blanks are not part of the toolbar text.
    action->setIconText(QString(caption).remove(QStringLiteral("...")).trimmed());
    return action;
}

}  // namespace

QList<QAction*> TCommands::All() const {
    return {AddImageAction,
            AddFolderAction,
            DeleteImageAction,
            SelectAllAction,
            FindIncompleteImageAction,
            RefreshListAction,
            ForgetMissingPicturesAction,
            TidyKeywordsAction,
            FindNextWarningAction,
            ExportCsvAction,
            ImportCsvAction,
            UndoAction,
            RedoAction,
            CopyInformationAction,
            PasteInformationAction,
            AddKeywordsAction,
            UploadAction,
            PauseUploadAction,
            ShowOptionsAction};
}

TCommands CreateCommands(QObject* owner) {
    TCommands c;
    c.AddImageAction = command(owner, QStringLiteral("Add image..."),
                               QStringLiteral("document-open"), QStyle::SP_FileIcon);
    // Insert is only a list key, so pressing it in a text field does not add an image.
    setListKeys(c.AddImageAction, QKeySequence(Qt::Key_Insert));
    c.AddFolderAction = command(owner, QStringLiteral("Add folder..."),
                                QStringLiteral("folder-open"), QStyle::SP_DirOpenIcon);
    setListKeys(c.AddFolderAction, QKeySequence(Qt::CTRL | Qt::Key_Insert));
    c.DeleteImageAction = command(owner, QStringLiteral("Delete"), QStringLiteral("edit-delete"),
                                  QStyle::SP_TrashIcon);
    setListKeys(c.DeleteImageAction, QKeySequence(Qt::Key_Delete));
    // Disabled until something enables it, as with the other commands created disabled below.
    c.DeleteImageAction->setEnabled(false);
    c.SelectAllAction = command(owner, QStringLiteral("Select all"),
                                QStringLiteral("edit-select-all"), QStyle::SP_FileDialogListView);
    c.SelectAllAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    c.FindIncompleteImageAction =
        command(owner, QStringLiteral("Find incomplete"), QStringLiteral("edit-find"),
                QStyle::SP_FileDialogContentsView);
    c.RefreshListAction = command(owner, QStringLiteral("Refresh"), QStringLiteral("view-refresh"),
                                  QStyle::SP_BrowserReload);
    c.RefreshListAction->setShortcut(QKeySequence(Qt::Key_F5));
    // A menu command alone; enabled while the batch file keeps pictures that could not be
    // loaded.
    c.ForgetMissingPicturesAction = new QAction(QStringLiteral("Forget missing pictures"), owner);
    c.ForgetMissingPicturesAction->setObjectName(QStringLiteral("ForgetMissingPicturesAction"));
    c.ForgetMissingPicturesAction->setStatusTip(
        QStringLiteral("Take the pictures that could not be found out of the batch file"));
    c.ForgetMissingPicturesAction->setEnabled(false);
    c.TidyKeywordsAction = new QAction(QStringLiteral("Tidy keywords"), owner);
    c.TidyKeywordsAction->setObjectName(QStringLiteral("TidyKeywordsAction"));
    c.TidyKeywordsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
    c.FindNextWarningAction = new QAction(QStringLiteral("Find next warning"), owner);
    c.FindNextWarningAction->setObjectName(QStringLiteral("FindNextWarningAction"));
    c.FindNextWarningAction->setShortcut(QKeySequence(Qt::Key_F3));
    c.ExportCsvAction = new QAction(QStringLiteral("Export information as CSV..."), owner);
    c.ExportCsvAction->setObjectName(QStringLiteral("ExportCsvAction"));
    c.ExportCsvAction->setStatusTip(
        QStringLiteral("Write the information of every picture of the batch to a CSV file"));
    c.ImportCsvAction = new QAction(QStringLiteral("Import information from CSV..."), owner);
    c.ImportCsvAction->setObjectName(QStringLiteral("ImportCsvAction"));
    c.ImportCsvAction->setStatusTip(
        QStringLiteral("Give the batch's pictures the information of a CSV file"));
    c.UndoAction =
        command(owner, QStringLiteral("Undo"), QStringLiteral("edit-undo"), QStyle::SP_ArrowBack);
    c.UndoAction->setObjectName(QStringLiteral("UndoAction"));
    c.UndoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    c.UndoAction->setEnabled(false);
    c.RedoAction = command(owner, QStringLiteral("Redo"), QStringLiteral("edit-redo"),
                           QStyle::SP_ArrowForward);
    c.RedoAction->setObjectName(QStringLiteral("RedoAction"));
    // Both key combinations trigger Redo.
    c.RedoAction->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    c.RedoAction->setEnabled(false);
    c.CopyInformationAction = new QAction(QStringLiteral("Copy information"), owner);
    c.CopyInformationAction->setObjectName(QStringLiteral("CopyInformationAction"));
    c.CopyInformationAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    c.CopyInformationAction->setStatusTip(QStringLiteral(
        "Keep the description, keywords, price, resize and release of the shown picture"));
    c.PasteInformationAction = new QAction(QStringLiteral("Paste information"), owner);
    c.PasteInformationAction->setObjectName(QStringLiteral("PasteInformationAction"));
    c.PasteInformationAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    c.PasteInformationAction->setStatusTip(
        QStringLiteral("Give the selected pictures the information copied"));
    // Enabled once something was copied.
    c.PasteInformationAction->setEnabled(false);
    c.AddKeywordsAction = new QAction(QStringLiteral("Add keywords to selected..."), owner);
    c.AddKeywordsAction->setObjectName(QStringLiteral("AddKeywordsAction"));
    c.AddKeywordsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    c.AddKeywordsAction->setStatusTip(
        QStringLiteral("Add keywords to those each selected picture has"));
    c.UploadAction =
        command(owner, QStringLiteral("Upload"), QStringLiteral("go-up"), QStyle::SP_ArrowUp);
    c.UploadAction->setShortcut(QKeySequence(Qt::Key_F9));
    c.PauseUploadAction = command(owner, QStringLiteral("Pause"),
                                  QStringLiteral("media-playback-pause"), QStyle::SP_MediaPause);
    c.PauseUploadAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    // Enabled while a batch runs.
    c.PauseUploadAction->setEnabled(false);
    c.ShowOptionsAction =
        command(owner, QStringLiteral("Options..."), QStringLiteral("preferences-system"),
                QStyle::SP_FileDialogDetailedView);
    c.ShowOptionsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    // Exit and About are left out of All(), so the loop below does not set their shortcut context.
    c.ExitAction = new QAction(QStringLiteral("Exit"), owner);
    c.AboutAction = new QAction(QStringLiteral("About..."), owner);
    for (QAction* action : c.All()) {
        // Each command's shortcut works anywhere in its window, not only when a particular widget
        // has focus.
        action->setShortcutContext(Qt::WindowShortcut);
    }
    return c;
}

QKeySequence ListKeys(const QAction* action) {
    // An action without the property gives an empty sequence, which callers treat as having no
    // list keys.
    return action->property(kListKeysProperty).value<QKeySequence>();
}

TCommandMenu::TCommandMenu(const QString& title, QWidget* parent) : QMenu(title, parent) {}

QString TCommandMenu::ShownText(const QAction* action) const {
    QStyleOptionMenuItem option;
    // Uses the same styling as painting, so the text matches what is drawn, tab and keys included.
    initStyleOption(&option, action);
    return option.text;
}

void TCommandMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const {
    QMenu::initStyleOption(option, action);
    const QKeySequence keys = ListKeys(action);
    // No list keys, or text that already has a tab (a real shortcut), leaves the item as QMenu
    // made it.
    if (keys.isEmpty() || option->text.contains(QLatin1Char('\t'))) {
        return;
    }
    option->text += QLatin1Char('\t') + keys.toString(QKeySequence::NativeText);
    // The keys' column is as wide as the widest keys of the menu, so that they line up and
    // none is cut.
    int widest = option->reservedShortcutWidth;
    for (const QAction* other : actions()) {
        const QKeySequence otherKeys = ListKeys(other);
        if (!otherKeys.isEmpty()) {
            widest = std::max(widest, option->fontMetrics.horizontalAdvance(
                                          otherKeys.toString(QKeySequence::NativeText)));
        }
    }
    option->reservedShortcutWidth = widest;
}
