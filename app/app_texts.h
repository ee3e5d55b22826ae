#pragma once

#include <QString>

// The main window's title: also the caption of most of its boxes, and the name a later start
// looks for.
inline const QString kMainWindowTitle = QStringLiteral("Pictarra Zevev Ududuvi");
// The application's own title, the program's name: the caption of the boxes that have no
// caption of their own.
inline const QString kApplicationTitle = QStringLiteral("Pictarra Batch Uploader");

// Shown when a command or an edit is refused during a file transfer.
inline const QString kBusyRefusal =
    QStringLiteral("Cannot make changes while image batch is being uploaded.");
