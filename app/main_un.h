#pragma once

#include "commands_un.h"

#include "image_info_un.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QSystemTrayIcon>

#include <exception>
#include <functional>
#include <memory>

class QTabWidget;
class TErrorReporter;
class TBatchList;
class TCsvCommands;
class TDesktopServices;
class TImageInfoStore;
class TInfoClipboard;
class TMessageBoxes;
class TMainFormSettings;
class TKeywordTools;
class TMetadataPanel;
class TKeywordSuggestions;
class TPasswordVault;
class TSettingsStore;
class TSpelling;
class TPTUploader;
class TPreviewPanel;
class TStatusPanels;
class TTemporaryUploadErrorForm;
class TUploadControl;
class TUploadPage;
class TUndoHistory;

// What the main window is given by the program (and by tests).
struct TMainFormEnvironment {
    TMessageBoxes& Boxes;
    TDesktopServices& Desktop;
    // Makes the upload engine.
    std::function<std::unique_ptr<TPTUploader>()> MakeUploader;
    // Where the remembered password is kept; the desktop's keyring when none is given.
    TPasswordVault* Vault = nullptr;
    // The settings file; "$HOME/.ptbatch" when empty.
    QString SettingsFile{};
    // Shows the report of an error no code handled; a dialog when none is given.
    TErrorReporter* Reporter = nullptr;
};

// The program's one main window. It owns the database connection, the batch's records, the
// upload engine and the panels: the batch list, the preview, the metadata panel and the
// upload page.
class TPTZevevUduduviMainForm : public QMainWindow, public TImageRecordHost {
  public:
    explicit TPTZevevUduduviMainForm(const TMainFormEnvironment& environment);
    ~TPTZevevUduduviMainForm() override;

    // Connects to the database and creates the engine. False, after telling the user why,
    // when the database cannot be opened: the program then ends.
    bool FormCreate();

    std::unique_ptr<TPTUploader> Uploader;

    // The records' host.
    bool BatchClosing() const override { return FBatchClosing; }
    void ProcessPendingEvents() override;
    bool AskWarningYesNo(const QString& text) override;
    TImageInfoStore& Store() override;
    void RemoveRecord(TPTImageInfo& record) override;
    // True while the engine holds this record for the upload in progress.
    bool IsBeingUploaded(const TPTImageInfo& record) const;

    // A later start of the program asks this one to show itself.
    void WMShowInstance();
    // A logout, a shutdown or Ctrl+C: the program ends as a close of the window ends it, without
    // a question, as nobody may be there to answer. A transfer in progress is cut; an edit
    // pending for the image shown is saved unless its price is not a number.
    void EndWithoutQuestions();
    // The session manager's call before a logout: the settings and the batch file are saved
    // now, without a question; the program goes on.
    void CommitData();
    // Called before every command: refuses it while a file is being transferred.
    void ActionListExecute(QAction* action, bool& handled);
    void UploadActionExecute();
    // Where every error that no code handled ends: an upload error of the program's own shows
    // one "Error" box, anything else the error report; the activity text is cleared.
    void MadExceptionHandlerException(const std::exception& error);
    void ReportUnhandledError(const std::exception& error) { MadExceptionHandlerException(error); }
    // "About...": the About box, modal.
    void AboutMenuClick();
    // Taskbar button back, restored from minimised or from the tray, and visible.
    void ShowApplication();
    QSystemTrayIcon* TrayIcon() const { return FTrayIcon; }
    // Whether a tray takes the icon now; asked at every minimise, as the tray's host (a panel)
    // may come and go while the program runs.
    std::function<bool()> TrayAvailable = &QSystemTrayIcon::isSystemTrayAvailable;

    TBatchList& BatchList() const { return *FBatchList; }
    TMetadataPanel& MetadataPanel() const { return *FMetadataPanel; }
    TPreviewPanel& PreviewPanel() const { return *FPreviewPanel; }
    TUploadPage& UploadPage() const { return *FUploadPage; }
    TUploadControl& UploadControl() const { return *FUploadControl; }
    TTemporaryUploadErrorForm& TemporaryErrorForm() const { return *FTemporaryErrorForm; }
    TStatusPanels& StatusPanels() const { return *FStatusPanels; }
    QTabWidget& PageControl() const { return *FPageControl; }
    const TCommands& Commands() const { return FCommands; }
    TSettingsStore& SettingsStore() const { return *FSettingsStore; }
    TKeywordSuggestions& KeywordSuggestions() const { return *FKeywordSuggestions; }
    TUndoHistory& UndoHistory() const { return *FUndoHistory; }
    TInfoClipboard& InfoClipboard() const { return *FInfoClipboard; }

    void ShowPreparePage();
    void ShowUploadPage();

  protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void createLayout();
    void createMenusAndToolbars();
    void createTrayIcon();
    // The window is never narrower than its panels need, whatever the toolbars' rows.
    void fitMinimumSize();
    void connectCommands();
    void runCommand(QAction* action, const std::function<void()>& operation);
    void runGuarded(const std::function<void()>& operation);
    void FormActivate();
    void FormCloseQuery(bool& canClose);
    void FormClose();
    void FormDestroy();
    void PageControlChange(int index);
    // Ctrl+Tab one page on, Ctrl+Shift+Tab one back.
    void switchPageByKey(int step);
    void showPage(int index);

    TMainFormEnvironment FEnvironment;
    std::unique_ptr<TImageInfoStore> FStore;
    std::unique_ptr<TSettingsStore> FSettingsStore;
    std::unique_ptr<TPasswordVault> FOwnVault;
    std::unique_ptr<TMainFormSettings> FSettings;
    std::unique_ptr<TErrorReporter> FOwnReporter;
    QSystemTrayIcon* FTrayIcon = nullptr;
    TCommands FCommands;
    std::unique_ptr<TStatusPanels> FStatusPanels;
    TBatchList* FBatchList = nullptr;
    TPreviewPanel* FPreviewPanel = nullptr;
    TMetadataPanel* FMetadataPanel = nullptr;
    TKeywordTools* FKeywordTools = nullptr;
    TSpelling* FSpelling = nullptr;
    TKeywordSuggestions* FKeywordSuggestions = nullptr;
    TUploadPage* FUploadPage = nullptr;
    TTemporaryUploadErrorForm* FTemporaryErrorForm = nullptr;
    std::unique_ptr<TUploadControl> FUploadControl;
    std::unique_ptr<TCsvCommands> FCsvCommands;
    TUndoHistory* FUndoHistory = nullptr;
    TInfoClipboard* FInfoClipboard = nullptr;
    QTabWidget* FPageControl = nullptr;
    bool FBatchClosing = false;
    bool FSwitchingPage = false;
    QElapsedTimer FSinceEvents;
};
