#include "main_un.h"

#include "about_un.h"
#include "app_texts.h"
#include "batch_list_un.h"
#include "csv_commands.h"
#include "error_report_un.h"
#include "info_clipboard.h"
#include "keyword_completer.h"
#include "keyword_tools_un.h"
#include "main_settings.h"
#include "message_boxes.h"
#include "metadata_panel_un.h"
#include "misc_fn_un.h"
#include "new_version_available_form_un.h"
#include "options_dialog.h"
#include "password_vault.h"
#include "preview_un.h"
#include "spelling_ui.h"
#include "state_icons.h"
#include "status_panels.h"
#include "temporary_error_form_un.h"
#include "undo_history.h"
#include "upload_control_un.h"
#include "upload_log.h"
#include "upload_page_un.h"

#include "FileVers.h"
#include "image_info_store.h"
#include "pt_uploader_un.h"
#include "settings_store_un.h"
#include "sqlite_db.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QSessionManager>
#include <QShortcut>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kDatabaseName = QStringLiteral("imagedata.db");
// The agency rules shipped beside the program, and the user's own copy that overrides them.
const QString kShippedAgencyRules = QStringLiteral("agency-rules.default.json");
const QString kUserAgencyRules = QStringLiteral("agency-rules.json");
constexpr int kMinimumWidth = 760;
constexpr int kMinimumHeight = 650;
constexpr int kPreparePage = 0;
constexpr int kUploadPage = 1;
// Rows and lines come in far faster than the screen can show them: letting pending events run
// this often keeps the window responsive without redrawing it for every row.
constexpr qint64 kPendingEventsIntervalMs = 40;
// How often the transfer thread reports its progress to the window at most.
constexpr int kProgressReportIntervalMs = 100;
// The last log lines an error report shows.
constexpr qsizetype kReportLogLines = 20;

// Calls back whenever the watched widget's layout is to be redone: a toolbar moved to another
// row, a panel that grew.
class TLayoutWatch : public QObject {
  public:
    TLayoutWatch(QWidget& watched, std::function<void()> onLayout)
        : QObject(&watched), FOnLayout(std::move(onLayout)) {
        watched.installEventFilter(this);
    }

  private:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) {
            FOnLayout();
        }
        return QObject::eventFilter(watched, event);
    }

    std::function<void()> FOnLayout;
};

}  // namespace

TPTZevevUduduviMainForm::TPTZevevUduduviMainForm(const TMainFormEnvironment& environment)
    : FEnvironment(environment) {
    setWindowTitle(kMainWindowTitle);
    setWindowIcon(ApplicationIcon());
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    setAcceptDrops(true);
    FCommands = CreateCommands(this);
    createLayout();
    createMenusAndToolbars();
    connectCommands();
    FSinceEvents.start();
}

TPTZevevUduduviMainForm::~TPTZevevUduduviMainForm() {
    // The settings and the batch file are written while every row still exists; a batch
    // never read (the window never shown) must not overwrite the one on disk.
    if (FStore) {
        runGuarded([this] { FSettings->Save(FBatchList->BatchLoaded); });
    }
    FormDestroy();
}

void TPTZevevUduduviMainForm::createLayout() {
    FStatusPanels = std::make_unique<TStatusPanels>(*statusBar());
    FSettingsStore = std::make_unique<TSettingsStore>(FEnvironment.SettingsFile.isEmpty()
                                                          ? TSettingsStore::DefaultIniFile()
                                                          : FEnvironment.SettingsFile);
    if (FEnvironment.Reporter == nullptr) {
        FOwnReporter = std::make_unique<TDialogErrorReporter>();
        FEnvironment.Reporter = FOwnReporter.get();
    }
    if (FEnvironment.Vault == nullptr) {
        FOwnVault = std::make_unique<TKeychainVault>();
        FEnvironment.Vault = FOwnVault.get();
    }

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    FBatchList = new TBatchList(
        TBatchListContext{*this, FEnvironment.Boxes, FEnvironment.Desktop, *FStatusPanels,
                          FCommands, this, [] { QCoreApplication::processEvents(); }},
        central);
    layout->addWidget(FBatchList, 1);

    FPageControl = new QTabWidget(central);
    FPageControl->setObjectName(QStringLiteral("PageControl"));
    auto* preparePage = new QWidget(FPageControl);
    FPreviewPanel = new TPreviewPanel(FEnvironment.Boxes, FEnvironment.Desktop, preparePage);
    FMetadataPanel = new TMetadataPanel(
        TMetadataPanelContext{
            *FBatchList, *FPreviewPanel, FEnvironment.Boxes, FCommands, this,
            [this] { return Uploader && Uploader->Busy; },
            [this](const TPTImageInfo& record) { return IsBeingUploaded(record); },
            [this] { ProcessPendingEvents(); }, [this] { ShowPreparePage(); },
            [this] { ShowUploadPage(); }},
        preparePage);
    FKeywordTools = new TKeywordTools(*FBatchList, *FMetadataPanel, *FCommands.TidyKeywordsAction,
                                      LoadAgencyRules(QCoreApplication::applicationDirPath() +
                                                          QLatin1Char('/') + kShippedAgencyRules,
                                                      AppFolderFileName(kUserAgencyRules)));
    FBatchList->Model().RowWarnings = [this](const TPTImageInfo& record) {
        return FKeywordTools->WarningsOf(record);
    };
    if (const QString& problem = FKeywordTools->Rules().Problem; !problem.isEmpty()) {
        qWarning("%s", qUtf8Printable(problem));
        FBatchList->SetActivityText(problem);
    }
    FKeywordSuggestions = new TKeywordSuggestions(this);
    new TKeywordCompleter(*FMetadataPanel->moKeywords, [this](const QString& typed) {
        return FKeywordSuggestions->Suggest(typed);
    });
    auto* prepareLayout = new QHBoxLayout(preparePage);
    prepareLayout->addWidget(FPreviewPanel);
    prepareLayout->addWidget(FMetadataPanel, 1);
    FUploadPage = new TUploadPage(FCommands, FPageControl);
    FPageControl->addTab(preparePage, QStringLiteral("   Prepare images   "));
    FPageControl->addTab(FUploadPage, QStringLiteral("   Upload   "));
    layout->addWidget(FPageControl);
    setCentralWidget(central);

    FBatchList->OnSelectItem = [this](int row, bool selected, int count) {
        return FMetadataPanel->lvImagesSelectItem(row, selected, count);
    };
    FPreviewPanel->OnPreviewWanted = [this] {
        const QList<int> rows = FBatchList->SelectedRows();
        if (rows.size() == 1) {
            if (TPTImageInfo* record = FBatchList->RecordAt(rows.first())) {
                FPreviewPanel->ShowPreview(*record);
            }
        }
    };
    connect(FPageControl, &QTabWidget::currentChanged, this,
            [this](int index) { PageControlChange(index); });

    FSettings = std::make_unique<TMainFormSettings>(
        TMainFormSettings::TParts{*this, *FBatchList, *FMetadataPanel, *FPreviewPanel, *FUploadPage,
                                  *FStatusPanels},
        *FSettingsStore, *FEnvironment.Vault);

    FCsvCommands = std::make_unique<TCsvCommands>(
        TCsvCommandsContext{*FBatchList, *FMetadataPanel, FEnvironment.Boxes, FEnvironment.Desktop,
                            this, [this] { return Uploader && Uploader->Busy; }});
    FUndoHistory =
        new TUndoHistory(TUndoHistoryContext{*FBatchList, *FMetadataPanel, *this,
                                             *FCommands.UndoAction, *FCommands.RedoAction},
                         this);
    FMetadataPanel->AroundApply = [this](const std::function<void()>& apply) {
        FUndoHistory->Record(TStepKind::Apply, apply);
    };
    FInfoClipboard =
        new TInfoClipboard(TInfoClipboardContext{*FBatchList, *FMetadataPanel, FEnvironment.Boxes,
                                                 *FCommands.PasteInformationAction, this,
                                                 [this] { return Uploader && Uploader->Busy; }},
                           this);

    FTemporaryErrorForm = new TTemporaryUploadErrorForm(this);
    FUploadControl = std::make_unique<TUploadControl>(
        TUploadControlContext{*FBatchList, *FMetadataPanel, *FUploadPage, FEnvironment.Boxes,
                              FCommands, *this, *FTemporaryErrorForm, this,
                              [this] { return Uploader.get(); }, [this] { ShowUploadPage(); },
                              [] { QCoreApplication::processEvents(); }},
        AppFolderFileName(QStringLiteral("log.txt")));
}

void TPTZevevUduduviMainForm::createMenusAndToolbars() {
    const TCommands& c = FCommands;
    menuBar()->setAccessibleName(QStringLiteral("Main menu"));
    QMenu* file = new TCommandMenu(QStringLiteral("&File"), this);
    menuBar()->addMenu(file);
    file->addActions({c.AddImageAction, c.AddFolderAction});
    file->addSeparator();
    file->addAction(c.DeleteImageAction);
    file->addSeparator();
    file->addActions({c.ExportCsvAction, c.ImportCsvAction});
    file->addSeparator();
    file->addAction(c.ExitAction);
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->addActions({c.UndoAction, c.RedoAction});
    edit->addSeparator();
    edit->addActions({c.CopyInformationAction, c.PasteInformationAction});
    QMenu* batch = menuBar()->addMenu(QStringLiteral("&Batch"));
    batch->addActions({c.FindIncompleteImageAction, c.SelectAllAction});
    batch->addSeparator();
    batch->addAction(c.RefreshListAction);
    batch->addAction(c.ForgetMissingPicturesAction);
    batch->addSeparator();
    batch->addActions({c.TidyKeywordsAction, c.AddKeywordsAction, c.FindNextWarningAction});
    QMenu* upload = menuBar()->addMenu(QStringLiteral("&Upload"));
    upload->addActions({c.UploadAction, c.PauseUploadAction});
    QMenu* settings = menuBar()->addMenu(QStringLiteral("&Settings"));
    settings->addAction(c.ShowOptionsAction);
    FSpelling = new TSpelling(*FSettingsStore, *FMetadataPanel->ebDescription,
                              *FMetadataPanel->moKeywords, *settings, this);
    // Place and brand names the photographer has used as keywords are not misspellings.
    const auto usedBefore = [this](const QString& word) {
        return FKeywordSuggestions->Contains(word);
    };
    FSpelling->SetKnownWords(usedBefore);
    FKeywordSuggestions->OnReady = [spelling = FSpelling, usedBefore] {
        spelling->SetKnownWords(usedBefore);
    };
    menuBar()->addMenu(QStringLiteral("&Help"))->addAction(c.AboutAction);

    QToolBar* images = addToolBar(QStringLiteral("Images"));
    images->setObjectName(QStringLiteral("tbManageFiles"));
    images->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    images->addActions({c.AddImageAction, c.AddFolderAction, c.DeleteImageAction});
    images->addSeparator();
    images->addActions({c.SelectAllAction, c.FindIncompleteImageAction, c.RefreshListAction});
    QToolBar* uploads = addToolBar(QStringLiteral("Upload"));
    uploads->setObjectName(QStringLiteral("tbUploadActions"));
    uploads->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    uploads->addActions({c.UploadAction, c.PauseUploadAction});
    uploads->addSeparator();
    uploads->addAction(c.ShowOptionsAction);
    // The toolbars can be moved within the top dock, not floated or closed.
    for (QToolBar* toolbar : {images, uploads}) {
        toolbar->setFloatable(false);
        toolbar->setAllowedAreas(Qt::TopToolBarArea);
        toolbar->toggleViewAction()->setEnabled(false);
        // The button that shows the commands a narrow window has no room for is only an arrow:
        // a screen reader needs a name for it.
        if (auto* more = toolbar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"),
                                                          Qt::FindDirectChildrenOnly)) {
            const QString name =
                QStringLiteral("More commands of the %1 toolbar").arg(toolbar->windowTitle());
            more->setAccessibleName(name);
            more->setToolTip(name);
        }
    }
    setContextMenuPolicy(Qt::NoContextMenu);
}

void TPTZevevUduduviMainForm::connectCommands() {
    TBatchList* list = FBatchList;
    TUndoHistory* history = FUndoHistory;
    TInfoClipboard* clipboard = FInfoClipboard;
    const std::pair<QAction*, std::function<void()>> operations[] = {
        {FCommands.AddImageAction, [list] { list->AddImageActionExecute(); }},
        {FCommands.AddFolderAction, [list] { list->AddFolderActionExecute(); }},
        {FCommands.DeleteImageAction,
         [list, history] {
             history->Record(TStepKind::Delete, [list] { list->DeleteImageActionExecute(); });
         }},
        {FCommands.SelectAllAction, [list] { list->SelectAllActionExecute(); }},
        {FCommands.FindIncompleteImageAction, [list] { list->FindIncompleteImageActionExecute(); }},
        {FCommands.RefreshListAction, [list] { list->RefreshListActionExecute(); }},
        {FCommands.ForgetMissingPicturesAction,
         [list] { list->ForgetMissingPicturesActionExecute(); }},
        {FCommands.TidyKeywordsAction,
         [this] {
             FUndoHistory->Record(TStepKind::TidyKeywords,
                                  [this] { FKeywordTools->TidyKeywordsActionExecute(); });
         }},
        {FCommands.FindNextWarningAction,
         [this] { FKeywordTools->FindNextWarningActionExecute(); }},
        {FCommands.ExportCsvAction, [this] { FCsvCommands->ExportCsvActionExecute(); }},
        {FCommands.ImportCsvAction,
         [this] {
             FUndoHistory->Record(TStepKind::Import,
                                  [this] { FCsvCommands->ImportCsvActionExecute(); });
         }},
        {FCommands.UndoAction, [history] { history->Undo(); }},
        {FCommands.RedoAction, [history] { history->Redo(); }},
        {FCommands.CopyInformationAction,
         [clipboard] { clipboard->CopyInformationActionExecute(); }},
        {FCommands.PasteInformationAction,
         [clipboard, history] {
             history->Record(TStepKind::Paste,
                             [clipboard] { clipboard->PasteInformationActionExecute(); });
         }},
        {FCommands.AddKeywordsAction,
         [clipboard, history] {
             history->Record(TStepKind::AddKeywords,
                             [clipboard] { clipboard->AddKeywordsActionExecute(); });
         }},
        {FCommands.UploadAction, [this] { UploadActionExecute(); }},
        {FCommands.ShowOptionsAction,
         [this] {
             TOptionsDialog options(
                 {*FMetadataPanel, *FPreviewPanel, *FUploadPage, FSpelling->LanguageMenu(),
                  *FKeywordTools, AppFolderFileName(kUserAgencyRules)},
                 this);
             options.exec();
         }},
    };
    for (const auto& [action, operation] : operations) {
        connect(action, &QAction::triggered, this,
                [this, action, operation] { runCommand(action, operation); });
    }
    // Pause is the one command a transfer does not refuse: it waits for the transfer to end.
    connect(FCommands.PauseUploadAction, &QAction::triggered, this, [this] {
        runGuarded([this] {
            if (FCommands.PauseUploadAction->isEnabled()) {
                FUploadControl->PauseActionExecute();
            }
        });
    });
    connect(FCommands.ExitAction, &QAction::triggered, this, &QWidget::close);
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { CommitData(); });
    connect(FCommands.AboutAction, &QAction::triggered, this, [this] { AboutMenuClick(); });
    // Enter in the password field uploads, as F9 does, under the same checks.
    connect(FUploadPage->ebPassword, &QLineEdit::returnPressed, FCommands.UploadAction,
            &QAction::trigger);
    // The pages switch by key wherever the focus is, the batch list too; the page control
    // alone would only see the keys from inside a page. (Ctrl+Shift+Tab also comes as
    // Ctrl+Shift+Backtab, which the shortcut takes as well.)
    const std::pair<QKeySequence, int> pageKeys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1},
    };
    for (const auto& [keys, step] : pageKeys) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this,
                [this, step = step] { switchPageByKey(step); });
    }
}

void TPTZevevUduduviMainForm::switchPageByKey(int step) {
    const int count = FPageControl->count();
    // A switch by the user: a switch to "Upload" checks the batch, as a click on the tab does.
    FPageControl->setCurrentIndex((FPageControl->currentIndex() + step + count) % count);
}

void TPTZevevUduduviMainForm::runCommand(QAction* action, const std::function<void()>& operation) {
    runGuarded([this, action, &operation] {
        // A key or a second route must not run what the command's state forbids.
        if (!action->isEnabled()) {
            return;
        }
        bool handled = false;
        ActionListExecute(action, handled);
        if (!handled) {
            operation();
        }
    });
}

void TPTZevevUduduviMainForm::runGuarded(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const std::exception& error) {
        ReportUnhandledError(error);
    }
}

void TPTZevevUduduviMainForm::MadExceptionHandlerException(const std::exception& error) {
    if (const auto* upload = dynamic_cast<const EPTException*>(&error)) {
        FEnvironment.Boxes.Show(nullptr, QStringLiteral("Error"), upload->Message(),
                                TMsgIcon::Critical, mbOK);
    } else {
        const auto* message = dynamic_cast<const EMessageError*>(&error);
        const QStringList lastLines = FUploadControl->Log().Lines().mid(0, kReportLogLines);
        FEnvironment.Reporter->ShowReport(
            BuildErrorReport(message ? message->Message() : QString::fromLocal8Bit(error.what()),
                             ErrorTypeName(error), CurrentStack(), lastLines));
    }
    FStatusPanels->SetPanel(2, QString());
}

void TPTZevevUduduviMainForm::AboutMenuClick() {
    TAboutBox box;
    try {
        box.FormCreate(OwnExecutableFile());
    } catch (const std::exception& error) {
        // The box opens all the same, with "Version".
        MadExceptionHandlerException(error);
    }
    box.exec();
}

void TPTZevevUduduviMainForm::ShowApplication() {
    if (isMinimized() || !isVisible()) {
        showNormal();
    }
    show();
    raise();
    activateWindow();
}

bool TPTZevevUduduviMainForm::FormCreate() {
    const QString database = AppFolderFileName(kDatabaseName);
    try {
        FStore = std::make_unique<TImageInfoStore>(database);
    } catch (const std::exception& error) {
        const auto* message = dynamic_cast<const EMessageError*>(&error);
        FEnvironment.Boxes.Show(
            this, kApplicationTitle,
            QStringLiteral("The image information database could not be opened:\n\n") +
                QDir::toNativeSeparators(database) + QStringLiteral("\n\n") +
                (message ? message->Message() : QString::fromLocal8Bit(error.what())),
            TMsgIcon::Critical, mbOK);
        return false;
    }
    FStore->OnKeywordsSaved = [this](const QString& before, const QString& after) {
        FKeywordSuggestions->KeywordsSaved(before, after);
    };
    FKeywordSuggestions->BatchKeywords = [this] {
        QStringList keywords;
        for (int row = 0; row < FBatchList->RowCount(); ++row) {
            if (const TPTImageInfo* record = FBatchList->RecordAt(row)) {
                keywords.append(record->Keywords);
            }
        }
        return keywords;
    };
    FKeywordSuggestions->Start(database);
    FMetadataPanel->ImageInfoChanged = false;
    FMetadataPanel->LastSelectedIndex = -1;
    createTrayIcon();
    {
        const TPTImageInfo blank(*this, nullptr);
        FMetadataPanel->FillReleaseOptions(blank.ReleaseOptions);
    }
    Uploader = FEnvironment.MakeUploader();
    FUploadControl->ConnectUploader(*Uploader);
    // The engine's service calls block: the window repaints before each.
    Uploader->ProcessPendingEvents = [this] { ProcessPendingEvents(); };
    // The window shows progress a few times a second: the transfer need not wait for it more.
    Uploader->Thread->MinProgressIntervalMs = kProgressReportIntervalMs;
    // The update check keeps its reminders in the window's settings and asks the user in its
    // own dialog.
    Uploader->SettingsStore = FSettingsStore.get();
    Uploader->CreateNewVersionDialog = NewVersionFormFactory(
        FSettingsStore->IniFile, this,
        [this](const std::exception& error) { MadExceptionHandlerException(error); });
    ShowPreparePage();
    FBatchList->BatchLoaded = false;
    FBatchList->BatchLoading = false;
    // The settings come right after the window's creation; the window opens all the same when
    // one cannot be read.
    try {
        FSettings->Load();
    } catch (const std::exception& error) {
        ReportUnhandledError(EMessageError(QStringLiteral("Could not load property: ") +
                                           QString::fromLocal8Bit(error.what())));
    }
    // The toolbars are in their rows now.
    fitMinimumSize();
    new TLayoutWatch(*this, [this] { fitMinimumSize(); });
    // First shown centred on the screen.
    if (const QScreen* screen = QApplication::primaryScreen()) {
        const QSize size = sizeHint().expandedTo(minimumSize());
        resize(size);
        move(screen->availableGeometry().center() - QPoint(size.width() / 2, size.height() / 2));
    }
    return true;
}

void TPTZevevUduduviMainForm::createTrayIcon() {
    FTrayIcon = new QSystemTrayIcon(windowIcon(), this);
    FTrayIcon->setToolTip(kApplicationTitle);
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("Restore"), this, [this] { ShowApplication(); });
    menu->addAction(QStringLiteral("Exit"), this, [this] {
        // The close may be refused (a price to correct, an upload to finish): the window then
        // shows why.
        if (!close()) {
            ShowApplication();
            return;
        }
        // A window closed while hidden in the tray does not end the program by itself.
        QCoreApplication::quit();
    });
    FTrayIcon->setContextMenu(menu);
    connect(FTrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && !isVisible()) {
                    ShowApplication();
                }
            });
    if (TrayAvailable()) {
        FTrayIcon->show();
    }
}

void TPTZevevUduduviMainForm::fitMinimumSize() {
    // The release drop-down keeps its longest choice whole: the minimum Qt keeps for it was
    // measured before it had any choice.
    QComboBox* release = FMetadataPanel->cbReleaseInfo;
    release->setMinimumWidth(release->sizeHint().width());
    // An explicit minimum stops the layout from setting its own: the larger of the two.
    setMinimumSize(QSize(kMinimumWidth, kMinimumHeight).expandedTo(layout()->totalMinimumSize()));
}

void TPTZevevUduduviMainForm::ProcessPendingEvents() {
    if (FSinceEvents.elapsed() < kPendingEventsIntervalMs) {
        return;
    }
    QCoreApplication::processEvents();
    FSinceEvents.restart();
}

bool TPTZevevUduduviMainForm::AskWarningYesNo(const QString& text) {
    return FEnvironment.Boxes.Show(this, kMainWindowTitle, text, TMsgIcon::Warning, mbYes | mbNo) ==
           mbYes;
}

TImageInfoStore& TPTZevevUduduviMainForm::Store() {
    return *FStore;
}

void TPTZevevUduduviMainForm::RemoveRecord(TPTImageInfo& record) {
    if (!FBatchClosing && IsBeingUploaded(record)) {
        // The engine still holds the picture it is sending: it leaves once the upload ended.
        FUploadControl->RemoveWhenUploadEnds(record);
        return;
    }
    FMetadataPanel->RecordGone(record);
    FBatchList->ReleaseRecord(record);
}

bool TPTZevevUduduviMainForm::IsBeingUploaded(const TPTImageInfo& record) const {
    return Uploader && Uploader->Busy && Uploader->CurrentImage == &record;
}

void TPTZevevUduduviMainForm::WMShowInstance() {
    ShowApplication();
}

void TPTZevevUduduviMainForm::ActionListExecute(QAction*, bool& handled) {
    if (Uploader && Uploader->Busy) {
        FEnvironment.Boxes.Show(this, kMainWindowTitle, kBusyRefusal, TMsgIcon::Information, mbOK);
        handled = true;
    }
}

void TPTZevevUduduviMainForm::UploadActionExecute() {
    FUploadControl->UploadActionExecute();
}

void TPTZevevUduduviMainForm::ShowPreparePage() {
    showPage(kPreparePage);
}

void TPTZevevUduduviMainForm::ShowUploadPage() {
    showPage(kUploadPage);
}

void TPTZevevUduduviMainForm::showPage(int index) {
    FSwitchingPage = true;
    FPageControl->setCurrentIndex(index);
    FSwitchingPage = false;
}

void TPTZevevUduduviMainForm::PageControlChange(int index) {
    // Only a switch by the user checks the batch.
    if (FSwitchingPage || index != kUploadPage) {
        return;
    }
    runGuarded([this] { FMetadataPanel->CheckImagesComplete(); });
}

void TPTZevevUduduviMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Minimised, the program leaves the taskbar for the tray; without a tray it stays there, so
    // that it can always be reached again. The icon stays "visible" after the tray's host went
    // away: the tray is asked now.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && FTrayIcon != nullptr &&
        TrayAvailable()) {
        FTrayIcon->show();
        QTimer::singleShot(0, this, [this] {
            if (isMinimized()) {
                hide();
            }
        });
    }
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        FormActivate();
    }
}

void TPTZevevUduduviMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A desktop that keeps new windows from taking the focus never activates this one: the
    // batch is read once it shows, all the same.
    FormActivate();
}

void TPTZevevUduduviMainForm::FormActivate() {
    if (!FStore || FBatchList->BatchLoaded) {
        return;
    }
    // Reading the batch lets events run; the load must not start inside the activation.
    QTimer::singleShot(0, this, [this] { runGuarded([this] { FBatchList->LoadImageBatch(); }); });
}

void TPTZevevUduduviMainForm::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TPTZevevUduduviMainForm::FormCloseQuery(bool& canClose) {
    if (FBatchList->BatchLoading) {
        canClose = false;
        FEnvironment.Boxes.Show(this, kMainWindowTitle,
                                QStringLiteral("Image list is being loaded at the moment - please "
                                               "wait until loading is complete."),
                                TMsgIcon::Information, mbOK);
        return;
    }
    // What was typed for the image shown is kept, as leaving that image would keep it. A price
    // that is not a number keeps the window open so that it can be corrected, and is found
    // before anything of the close starts: a batch running meanwhile goes on as it was.
    if (!FMetadataPanel->CanApplyPendingEdits()) {
        canClose = false;
        return;
    }
    if (Uploader && Uploader->Busy) {
        canClose = FEnvironment.Boxes.Show(
                       this, kMainWindowTitle,
                       QStringLiteral("Image batch is currently being uploaded.\n\nAre you sure "
                                      "you want to cancel uploading and close the application?"),
                       TMsgIcon::Question, mbYes | mbNo) == mbYes;
        if (!canClose) {
            return;
        }
    }
    if (!FMetadataPanel->ApplyPendingEdits()) {
        canClose = false;
        return;
    }
    FBatchClosing = true;
}

void TPTZevevUduduviMainForm::EndWithoutQuestions() {
    // Every event loop ends, a box's too, and any box opened from now on returns at once: the
    // main loop's end then destroys the window, which saves the settings and the batch once.
    QCoreApplication::exit(0);
    if (FBatchClosing) {
        return;
    }
    // What was typed for the image shown is kept, as a close keeps it; a price that is not a
    // number cannot be, and nobody may be there to correct it: that edit is left unsaved.
    if (FMetadataPanel->PendingEditsReadable()) {
        runGuarded([this] { FMetadataPanel->ApplyPendingEdits(); });
    }
    FBatchClosing = true;
    FormClose();
}

void TPTZevevUduduviMainForm::CommitData() {
    // The session may end right after this: nothing is asked, and nothing is applied that
    // would need an answer.
    if (!FStore) {
        return;
    }
    // During a transfer the picture shown may be the one being sent: its fields wait.
    const bool transferring = Uploader && Uploader->Busy;
    if (!transferring && !FBatchList->BatchLoading && FMetadataPanel->PendingEditsReadable()) {
        runGuarded([this] { FMetadataPanel->ApplyPendingEdits(); });
    }
    try {
        FSettings->Save(FBatchList->BatchLoaded);
    } catch (const std::exception& error) {
        const auto* message = dynamic_cast<const EMessageError*>(&error);
        FStatusPanels->SetPanel(
            2, message ? message->Message() : QString::fromLocal8Bit(error.what()));
    }
}

void TPTZevevUduduviMainForm::FormClose() {
    FBatchList->StopHashingAhead();
    if (Uploader) {
        Uploader->Stop();
    }
}

void TPTZevevUduduviMainForm::FormDestroy() {
    FBatchList->ClearImageList();
    Uploader.reset();
}

void TPTZevevUduduviMainForm::dragEnterEvent(QDragEnterEvent* event) {
    // While a batch runs nothing can be added: the pointer says so before the drop.
    if (event->mimeData()->hasUrls() && FCommands.AddImageAction->isEnabled()) {
        event->acceptProposedAction();
    }
}

void TPTZevevUduduviMainForm::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            paths.append(QDir::toNativeSeparators(url.toLocalFile()));
        }
    }
    event->acceptProposedAction();
    if (paths.isEmpty()) {
        return;
    }
    // The file manager waits until the drop returns: add the files (and ask about subfolders)
    // once it has.
    QTimer::singleShot(0, this, [this, paths] {
        raise();
        activateWindow();
        // A drop adds like the Add commands do, under the same rules: nothing while a file is
        // transferred or a batch runs.
        runCommand(FCommands.AddImageAction, [this, &paths] {
            if (!FBatchClosing) {
                FBatchList->AddDroppedPaths(paths);
            }
        });
    });
}
