#pragma once

#include <QList>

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
