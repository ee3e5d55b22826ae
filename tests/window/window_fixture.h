#pragma once

#include "desktop_services.h"
#include "error_report_un.h"
#include "main_un.h"
#include "message_boxes.h"
#include "password_vault.h"
#include "temp_dir.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TPTImageInfo;

// Answers the window's message boxes from a script and keeps what was asked.
class ScriptedMessageBoxes : public TMessageBoxes {
  public:
    struct Asked {
        QString caption;
        QString text;
        TMsgIcon icon;
        TMsgButtons buttons;
    };

    TMsgButton Show(QWidget* parent, const QString& caption, const QString& text, TMsgIcon icon,
                    TMsgButtons buttons) override;

    // The answers to give, in order; with none left a box answers its escape button.
    QList<TMsgButton> answers;
    QList<Asked> asked;
    // Runs while a box is "open", like the events a real modal box lets through.
    std::function<void(const Asked&)> whileShown;

    QStringList texts() const;
};

// Chooses files and folders for the window's dialogs and records what would have been opened.
class FakeDesktop : public TDesktopServices {
  public:
    QStringList ChooseImageFiles(QWidget* parent, const QString& filter) override;
    QString ChooseFolder(QWidget* parent, const QString& title,
                         const QString& startFolder) override;
    void OpenDocument(const QString& fileName) override;
    QString ChooseFileToSave(QWidget* parent, const QString& title, const QString& filter,
                             const QString& suggestedName) override;
    QString ChooseFileToOpen(QWidget* parent, const QString& title, const QString& filter) override;

    QStringList filesToChoose;
    // What the save and open dialogs answer; empty is a cancel.
    QString fileToSave;
    QString fileToOpen;
    // The title and filter of the last save or open dialog, and the name the save one offered.
    QString lastFileTitle;
    QString lastFileFilter;
    QString lastSuggestedName;
    QString folderToChoose;
    QString lastFilter;
    QString lastFolderTitle;
    QStringList opened;
};

// The keyring, in memory; it can be made unreachable.
class MemoryVault : public TPasswordVault {
  public:
    std::optional<QString> Read() override;
    bool Write(const QString& password) override;
    bool Clear() override;

    std::optional<QString> stored;  // the remembered password, if any
    bool reachable = true;
    int reads = 0;
};

// Keeps the error reports instead of showing them.
class RecordingReporter : public TErrorReporter {
  public:
    void ShowReport(const QString& report) override { reports.append(report); }
    QStringList reports;
};

// A real main window over a fresh database in a temporary program folder, with its settings
// in a file of that folder.
class WindowFixture {
  public:
    WindowFixture();
    ~WindowFixture();

    // Creates the window, shows it and waits until the batch file has been read. False
    // when FormCreate failed.
    bool open();
    // The two halves of open().
    bool create();
    bool showAndLoad();
    // Closes the window the way the user does and destroys it when the close was accepted.
    bool close();

    TPTZevevUduduviMainForm& form() const { return *window; }
    QString appFolder() const { return folder.path() + QLatin1Char('/'); }
    QString filePath(const QString& name) const { return pictures.filePath(name); }
    QString settingsFile() const { return folder.filePath(QStringLiteral("ptbatch.ini")); }
    // A real JPEG with an IPTC caption and keywords (none when empty).
    QString writeJpeg(const QString& name, const QString& caption = {},
                      const QStringList& keywords = {}) const;
    // The batch list's record of a row.
    TPTImageInfo& record(int row) const;
    // Gives a record everything an upload needs, and saves it.
    void makeComplete(int row, double price = 5) const;
    QStringList rowFileNames() const;
    QString statusPanel(int index) const;
    // Selects exactly these rows, one selection change each.
    void selectRows(const QList<int>& rows) const;
    // A mouse click on a row of the batch list, as the user makes it.
    void clickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const;
    // Makes the window the active one and gives the widget the focus, where the user's keys
    // find it; false when either did not happen.
    bool focusForKeys(QWidget& widget) const;

    ScriptedMessageBoxes boxes;
    FakeDesktop desktop;
    MemoryVault vault;
    RecordingReporter reporter;
    // The SOAP endpoint the window's engine talks to; by default one where nobody listens.
    QString serviceEndpoint = QStringLiteral("http://127.0.0.1:9/");
    std::unique_ptr<TPTZevevUduduviMainForm> window;

  private:
    TempDir folder;
    TempDir pictures;
};
