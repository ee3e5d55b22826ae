#pragma once

#include <QKeySequence>
#include <QList>
#include <QMenu>

class QAction;
class QObject;

// The window's commands. Each is one object shared by its menu item, toolbar button and page
// button, so that enabling and running are the same everywhere.
struct TCommands {
    QAction* AddImageAction = nullptr;
    QAction* AddFolderAction = nullptr;
    QAction* DeleteImageAction = nullptr;
    QAction* SelectAllAction = nullptr;
    QAction* FindIncompleteImageAction = nullptr;
    QAction* RefreshListAction = nullptr;
    // Drops the lines of the batch file whose pictures could not be loaded.
    QAction* ForgetMissingPicturesAction = nullptr;
    // The keywords of the shown or selected pictures, trimmed and without repeats.
    QAction* TidyKeywordsAction = nullptr;
    // Selects the next picture that breaks an agency rule.
    QAction* FindNextWarningAction = nullptr;
    // The batch's information to and from a spreadsheet file.
    QAction* ExportCsvAction = nullptr;
    QAction* ImportCsvAction = nullptr;
    // Takes back the last change of the batch's information, and makes it again.
    QAction* UndoAction = nullptr;
    QAction* RedoAction = nullptr;
    // The shown picture's information, kept to be given to the selected pictures.
    QAction* CopyInformationAction = nullptr;
    QAction* PasteInformationAction = nullptr;
    QAction* AddKeywordsAction = nullptr;
    QAction* UploadAction = nullptr;
    QAction* PauseUploadAction = nullptr;
    QAction* ShowOptionsAction = nullptr;
    QAction* ExitAction = nullptr;
    QAction* AboutAction = nullptr;

    // Every command of the command list, the ones the upload guard covers.
    QList<QAction*> All() const;
};

// Creates the commands with their captions, keys, pictures and initial states.
TCommands CreateCommands(QObject* owner);

// The keys of a command that acts only while the batch list has the focus, on key release;
// empty for the others. They are no shortcut of the window: typing them in a field runs
// nothing.
QKeySequence ListKeys(const QAction* action);

// A menu of the window: it shows each command's list keys beside its caption, where a
// shortcut shows.
class TCommandMenu : public QMenu {
  public:
    TCommandMenu(const QString& title, QWidget* parent);

    // What the menu shows for a command: its caption and, after a tab, its keys if it has any.
    QString ShownText(const QAction* action) const;

  protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
};
