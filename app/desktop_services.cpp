/*
 * Carries out the desktop interface with Qt's file dialogs and QDesktopServices; every chooser
 * gives an empty result when its dialog is cancelled, which is how callers tell that nothing was
 * chosen.
 */
#include "desktop_services.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

// A dialog object instead of the static helper lets the size grip be set; only an accepted dialog
// hands back its selected paths.
QStringList TQtDesktopServices::ChooseImageFiles(QWidget* parent, const QString& filter) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(filter);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.selectedFiles();
}

QString TQtDesktopServices::ChooseFolder(QWidget* parent, const QString& title,
                                         const QString& startFolder) {
    return QFileDialog::getExistingDirectory(parent, title, startFolder, QFileDialog::ShowDirsOnly);
}

void TQtDesktopServices::OpenDocument(const QString& fileName) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(fileName));
}

QString TQtDesktopServices::ChooseFileToSave(QWidget* parent, const QString& title,
                                             const QString& filter, const QString& suggestedName) {
    // The dialog asks before a file is overwritten.
    return QFileDialog::getSaveFileName(parent, title, suggestedName, filter);
}

QString TQtDesktopServices::ChooseFileToOpen(QWidget* parent, const QString& title,
                                             const QString& filter) {
    // An empty start folder leaves the dialog to choose where it opens.
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}
