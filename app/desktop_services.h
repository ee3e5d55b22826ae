#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The desktop's file dialogs and its default programs: behind an interface so that tests can
// choose files and see what would have been opened.
class TDesktopServices {
  public:
    virtual ~TDesktopServices() = default;
    // Several existing files, in the order the dialog gives them; empty when cancelled.
    virtual QStringList ChooseImageFiles(QWidget* parent, const QString& filter) = 0;
    // A folder, starting at startFolder; empty when cancelled.
    virtual QString ChooseFolder(QWidget* parent, const QString& title,
                                 const QString& startFolder) = 0;
    // Opens the file with the desktop's default program for it.
    virtual void OpenDocument(const QString& fileName) = 0;
    // A file to write, offered as suggestedName; empty when cancelled.
    virtual QString ChooseFileToSave(QWidget* parent, const QString& title, const QString& filter,
                                     const QString& suggestedName) = 0;
    // One existing file to read; empty when cancelled.
    virtual QString ChooseFileToOpen(QWidget* parent, const QString& title,
                                     const QString& filter) = 0;
};

class TQtDesktopServices : public TDesktopServices {
  public:
    QStringList ChooseImageFiles(QWidget* parent, const QString& filter) override;
    QString ChooseFolder(QWidget* parent, const QString& title,
                         const QString& startFolder) override;
    void OpenDocument(const QString& fileName) override;
    QString ChooseFileToSave(QWidget* parent, const QString& title, const QString& filter,
                             const QString& suggestedName) override;
    QString ChooseFileToOpen(QWidget* parent, const QString& title, const QString& filter) override;
};
