#include "batch_list_un.h"

#include "app_texts.h"
#include "batch_columns.h"
#include "batch_file.h"
#include "batch_filter.h"
#include "batch_view.h"
#include "commands_un.h"
#include "desktop_services.h"
#include "message_boxes.h"
#include "misc_fn_un.h"
#include "status_panels.h"

#include "FolderScan.h"
#include "digest_pool.h"
#include "embedded_metadata.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QObject>
#include <QTreeView>
#include <QVBoxLayout>

#include <deque>
#include <utility>

namespace {

const QString kBatchFileName = QStringLiteral("images.txt");
const QString kFileDialogFilter = QStringLiteral("JPEG files (*.jpg *.jpeg)");
const QStringList kDropExtensions = {QStringLiteral("jpg"), QStringLiteral("jpeg")};
const QString kFolderMask = QStringLiteral("*.jpg");
const QString kScanningFolder = QStringLiteral("Scanning folder...");
constexpr int kBatchSaveIntervalMs = 1000;
// How long the typing in the search field pauses before the list is filtered.
constexpr int kFilterDelayMs = 150;
// Files a folder add keeps found but not yet added, so that the hashing workers have work
// ahead of the records.
constexpr std::size_t kFolderLookahead = 64;
// Found files go to the workers this many at a time, since each handing over may wake a
// worker (a system call); and at the latest half the lookahead after the first of them was
// found, so that new files among many known ones are still hashed ahead.
constexpr qsizetype kFolderHashGroup = 16;
constexpr std::size_t kFolderHashWait = kFolderLookahead / 2;

// Keeps a removed record alive until control is back in the event loop it was removed from.
class TReleasedRecord : public QObject {
  public:
    TReleasedRecord(std::unique_ptr<TPTImageInfo> record, QObject* parent)
        : QObject(parent), FRecord(std::move(record)) {}

  private:
    std::unique_ptr<TPTImageInfo> FRecord;
};

}  // namespace

QString BatchPathKey(const QString& fileName) {
    return QDir::cleanPath(QFileInfo(fileName).absoluteFilePath());
}

// What one operation that adds pictures has to say at its end.
struct TBatchList::TAddTally {
    int Skipped = 0;       // files already in the batch
    QString UnreadableIn;  // the first folder with file names that could not be decoded

    QString Text() const {
        QStringList parts;
        // A name the system cannot decode names no file that could be opened again: such
        // files were left out, and the user is told where.
        if (!UnreadableIn.isEmpty()) {
            parts.append(QStringLiteral("Files with unreadable names were skipped in ") +
                         QDir::toNativeSeparators(UnreadableIn));
        }
        if (Skipped == 1) {
            parts.append(QStringLiteral("1 picture already in the batch was skipped"));
        } else if (Skipped > 1) {
            parts.append(
                QStringLiteral("%1 pictures already in the batch were skipped").arg(Skipped));
        }
        return parts.join(QStringLiteral("; "));
    }
};

// One operation that adds pictures. The outermost one counts for every add under it (the
// folders of a drop) and reports at its end, once.
class TAddOperation {
  public:
    explicit TAddOperation(TBatchList& list) : FList(list) {
        if (FList.FTally == nullptr) {
            FList.FTally = &FTally;
            FOutermost = true;
        }
    }
    ~TAddOperation() {
        if (FOutermost) {
            FList.FTally = nullptr;
        }
    }
    TAddOperation(const TAddOperation&) = delete;
    TAddOperation& operator=(const TAddOperation&) = delete;

    bool Outermost() const { return FOutermost; }
    // Not called after a failure: the error handling clears the activity panel.
    void Report() {
        if (FOutermost) {
            FList.showAddReport(FTally.Text());
        }
    }

  private:
    TBatchList& FList;
    TBatchList::TAddTally FTally;
    bool FOutermost = false;
};

// The hashing ahead of one add: the outermost add makes the pool, one inside it (a folder of
// a drop) uses the same one. The pool's workers end with the outermost add.
class TAheadHashing {
  public:
    explicit TAheadHashing(TBatchList& list) : FList(list) {
        if (FList.FAhead == nullptr) {
            FOwned = std::make_unique<TDigestPool>(FList.HashAheadWorkers);
            FList.FAhead = FOwned.get();
        }
    }
    ~TAheadHashing() {
        if (FOwned) {
            FList.FAhead = nullptr;
        }
    }
    TAheadHashing(const TAheadHashing&) = delete;
    TAheadHashing& operator=(const TAheadHashing&) = delete;

    // One file alone is read where it is added, as it always was.
    void Submit(const QStringList& files) {
        if (files.size() > 1) {
            FList.FAhead->Submit(files);
        }
    }
    // Files of a larger add, handed over a few at a time, however few.
    void SubmitPart(const QStringList& files) { FList.FAhead->Submit(files); }
    void Submit(const QString& file) { FList.FAhead->Submit(file); }

  private:
    TBatchList& FList;
    std::unique_ptr<TDigestPool> FOwned;
};

TBatchList::TBatchList(const TBatchListContext& context, QWidget* parent)
    : QGroupBox(QStringLiteral(" Image batch: "), parent),
      HashAheadWorkers(TDigestPool::DefaultWorkers()),
      FContext(context) {
    FModel = new TBatchListModel(this);
    FView = new TBatchView(this);
    FView->setObjectName(QStringLiteral("lvImages"));
    FView->setAccessibleName(QStringLiteral("Image batch"));
    FFilter = new TBatchFilter(*FModel, this);
    FView->setModel(FFilter);
    FView->setRootIsDecorated(false);
    FView->setItemsExpandable(false);
    FView->setUniformRowHeights(true);
    FView->setAllColumnsShowFocus(true);
    FView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FView->setSelectionBehavior(QAbstractItemView::SelectRows);
    FView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FView->setSortingEnabled(false);
    FView->setContextMenuPolicy(Qt::ActionsContextMenu);
    FView->addAction(FContext.Commands.DeleteImageAction);
    FView->installEventFilter(this);

    FColumns = new TBatchColumns(*FView);

    connect(FView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TBatchList::lvImagesSelectionChanged);
    connect(FView, &QAbstractItemView::doubleClicked, this, [this] { lvImagesDblClick(); });
    FLateBatchSave.setSingleShot(true);
    connect(&FLateBatchSave, &QTimer::timeout, this, [this] {
        // A batch not read yet, or being read, has nothing of its own to write.
        if (BatchLoaded && !BatchLoading) {
            SaveImageBatch();
        }
    });

    connect(FModel, &QAbstractItemModel::rowsInserted, this, [this] { setStartRow(); });
    connect(FView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { FAtStartRow = false; });
    connect(FView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected) {
                if (!selected.isEmpty()) {
                    FAtStartRow = false;
                }
            });

    FSearch = new QLineEdit(this);
    FSearch->setObjectName(QStringLiteral("ebSearch"));
    FSearch->setPlaceholderText(QStringLiteral("Search file name, description, keywords"));
    FSearch->setAccessibleName(QStringLiteral("Search the batch"));
    FSearch->setClearButtonEnabled(true);
    FKind = new QComboBox(this);
    FKind->setObjectName(QStringLiteral("cbShow"));
    FKind->addItems({QStringLiteral("All"), QStringLiteral("Incomplete"),
                     QStringLiteral("With warnings"), QStringLiteral("Uploaded")});
    auto* kindLabel = new QLabel(QStringLiteral("Sho&w:"), this);
    kindLabel->setBuddy(FKind);
    FKind->setAccessibleName(QStringLiteral("Show"));
    auto* find = new QAction(QStringLiteral("Find"), this);
    find->setShortcut(QKeySequence::Find);
    find->setShortcutContext(Qt::WindowShortcut);
    connect(find, &QAction::triggered, this, [this] {
        FSearch->setFocus(Qt::ShortcutFocusReason);
        FSearch->selectAll();
    });
    addAction(find);

    FFilterDelay.setSingleShot(true);
    FFilterDelay.setInterval(kFilterDelayMs);
    connect(&FFilterDelay, &QTimer::timeout, this, [this] { applyFilter(); });
    connect(FSearch, &QLineEdit::textChanged, this, [this] { FFilterDelay.start(); });
    // The clear button and Escape take effect at once, as does a kind chosen.
    connect(FSearch, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (text.isEmpty()) {
            applyFilter();
        }
    });
    connect(FKind, &QComboBox::currentIndexChanged, this, [this] { applyFilter(); });
    FShownCountLater.setSingleShot(true);
    FShownCountLater.setInterval(0);
    connect(&FShownCountLater, &QTimer::timeout, this, [this] { updateShownCount(); });
    // Rows the filter hides come and go in the list alone.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(FFilter, signal, &FShownCountLater, qOverload<>(&QTimer::start));
        connect(FModel, signal, &FShownCountLater, qOverload<>(&QTimer::start));
    }

    auto* filterBar = new QHBoxLayout;
    filterBar->addWidget(FSearch, 1);
    filterBar->addWidget(kindLabel);
    filterBar->addWidget(FKind);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filterBar);
    layout->addWidget(FView);
}

TBatchList::~TBatchList() {
    ClearImageList();
}

int TBatchList::RowOf(const TPTImageInfo* record) const {
    if (record == nullptr) {
        return -1;
    }
    auto* row = dynamic_cast<const TBatchRow*>(record->ListItem);
    return row == nullptr ? -1 : FModel->IndexOf(row);
}

QModelIndex TBatchList::viewIndex(int row) const {
    if (row < 0 || row >= RowCount()) {
        return {};
    }
    return FFilter->mapFromSource(FModel->index(row, 0));
}

int TBatchList::modelRow(const QModelIndex& viewIndex) const {
    return FFilter->mapToSource(viewIndex).row();
}

bool TBatchList::IsRowVisible(int row) const {
    return viewIndex(row).isValid();
}

int TBatchList::CurrentRow() const {
    const QModelIndex current = FView->currentIndex();
    return current.isValid() ? modelRow(current) : -1;
}

int TBatchList::VisibleCount() const {
    return FFilter->rowCount();
}

int TBatchList::NextVisibleRow(int row) const {
    for (int next = std::max(row + 1, 0); next < RowCount(); ++next) {
        if (IsRowVisible(next)) {
            return next;
        }
    }
    return VisibleCount() > 0 ? modelRow(FFilter->index(0, 0)) : -1;
}

void TBatchList::ApplyFilterNow() {
    applyFilter();
}

void TBatchList::ClearFilter() {
    const QSignalBlocker searchQuiet(FSearch);
    const QSignalBlocker kindQuiet(FKind);
    FSearch->clear();
    FKind->setCurrentIndex(TBatchFilter::fkAll);
    applyFilter();
}

void TBatchList::applyFilter() {
    FFilterDelay.stop();
    FFilter->SetCriteria(FSearch->text(), static_cast<TBatchFilter::TKind>(FKind->currentIndex()));
    // Selected rows the filter is about to hide leave the selection first, as the user's
    // unselecting would: the panel takes their pending edits before they go from view.
    QItemSelection hidden;
    for (const QItemSelectionRange& range : FView->selectionModel()->selection()) {
        for (int viewRow = range.top(); viewRow <= range.bottom(); ++viewRow) {
            const QModelIndex index = FFilter->index(viewRow, 0);
            if (!FFilter->Matches(modelRow(index))) {
                hidden.select(index, index);
            }
        }
    }
    if (!hidden.isEmpty()) {
        FView->selectionModel()->select(hidden,
                                        QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    }
    // Unselecting may have let events run and changed the criteria: take them as they are now.
    FFilter->SetCriteria(FSearch->text(), static_cast<TBatchFilter::TKind>(FKind->currentIndex()));
    FFilter->Refilter();
    setStartRow();
    updateShownCount();
}

void TBatchList::updateShownCount() {
    FShownCountLater.stop();
    const int shown = VisibleCount();
    const int total = RowCount();
    FContext.Status.SetPanel(
        3, shown == total ? QString()
                          : QStringLiteral("Showing %1 of %2")
                                .arg(QLocale().toString(shown), QLocale().toString(total)));
}

int TBatchList::SelectedCount() const {
    // Rows are selected whole, so each range covers whole rows and none overlaps another:
    // counting them is cheap where listing every selected row is not (a delete of thousands
    // asks once per row).
    int count = 0;
    for (const QItemSelectionRange& range : FView->selectionModel()->selection()) {
        if (range.left() == 0) {
            count += range.height();
        }
    }
    return count;
}

bool TBatchList::IsRowSelected(int row) const {
    // Rows are selected whole, as SelectedCount counts them: the first cell tells. Asking for
    // the row would ask the filter for every column's flags, for each row of an Apply.
    const QModelIndex index = viewIndex(row);
    return index.isValid() && FView->selectionModel()->isSelected(index);
}

QList<int> TBatchList::SelectedRows() const {
    QList<int> rows;
    for (const QModelIndex& index : FView->selectionModel()->selectedRows()) {
        rows.append(modelRow(index));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

int TBatchList::FirstSelectedRow() const {
    // The filter never sorts, so the topmost selected row of the view is the first in the
    // model too.
    int top = -1;
    for (const QItemSelectionRange& range : FView->selectionModel()->selection()) {
        if (range.left() == 0 && (top < 0 || range.top() < top)) {
            top = range.top();
        }
    }
    return top < 0 ? -1 : modelRow(FFilter->index(top, 0));
}

void TBatchList::SelectRow(int row) {
    // A row the filter hides cannot be selected.
    const QModelIndex index = viewIndex(row);
    if (!index.isValid()) {
        return;
    }
    FView->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    FView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    FView->scrollTo(index);
}

void TBatchList::ClearSelection() {
    FView->selectionModel()->clearSelection();
}

void TBatchList::lvImagesSelectionChanged(const QItemSelection& selected,
                                          const QItemSelection& deselected) {
    if (!OnSelectItem) {
        return;
    }
    // The handler works row by row, as each row's change happens: unselections first.
    QList<int> gone;
    for (const QItemSelectionRange& range : deselected) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            gone.append(modelRow(FFilter->index(row, 0)));
        }
    }
    QList<int> come;
    for (const QItemSelectionRange& range : selected) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            come.append(modelRow(FFilter->index(row, 0)));
        }
    }
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    std::sort(come.begin(), come.end());
    come.erase(std::unique(come.begin(), come.end()), come.end());

    int count = SelectedCount() - static_cast<int>(come.size()) + static_cast<int>(gone.size());
    // A handler may let events run, and a change made meanwhile is handled in here too.
    struct TNextCount {
        int& next;
        const int outer;
        ~TNextCount() { next = outer; }
    } nextCount{FNextSelectItemCount, FNextSelectItemCount};
    qsizetype left = gone.size() + come.size();
    const auto nextCall = [&](int countNow) {
        if (--left == 0) {
            return -1;
        }
        return left > come.size() ? countNow - 1 : countNow + 1;
    };
    // The handler is dropped when the list is cleared (the window closing), which may happen
    // in the events a row's handling lets run: the rest of the change is then left alone.
    for (const int row : gone) {
        --count;
        FNextSelectItemCount = nextCall(count);
        if (!OnSelectItem || !OnSelectItem(row, false, count)) {
            return;
        }
    }
    for (const int row : come) {
        ++count;
        FNextSelectItemCount = nextCall(count);
        if (!OnSelectItem || !OnSelectItem(row, true, count)) {
            return;
        }
    }
}

void TBatchList::AddImageFile(const QString& fileName) {
    TAddOperation adding(*this);
    addImageFile(fileName);
    adding.Report();
}

TPTImageInfo* TBatchList::InsertImageFile(const QString& fileName, int row) {
    // No report of its own: the caller says what came back.
    return addImageFile(fileName, row);
}

TPTImageInfo* TBatchList::addImageFile(const QString& fileName, int at) {
    if (!QFileInfo(fileName).isFile()) {
        return nullptr;
    }
    QString key = BatchPathKey(fileName);
    if (FPaths.contains(key)) {
        if (FTally != nullptr) {
            ++FTally->Skipped;
        }
        return nullptr;
    }
    auto owned = std::make_unique<TPTImageInfo>(FContext.Host, nullptr);
    TPTImageInfo& record = *owned;
    // Taken at once: drawing the new row lets events run, and they may add the same file.
    FPaths.insert(key);
    FRecords.emplace(&record, TOwnedRecord{std::move(owned), key});
    try {
        record.SetFileName(fileName);
    } catch (...) {
        FRecords.erase(&record);
        FPaths.remove(key);
        throw;
    }
    dropKeptLine(key);
    if (FContext.Host.BatchClosing()) {
        // The window is going: the record is released with the others, and needs no row.
        return nullptr;
    }
    record.AttachRow(FModel->InsertRow(at));
    batchChanged();
    return &record;
}

bool TBatchList::AddFolder(const QString& folder) {
    if (!QFileInfo(folder).isDir()) {
        return true;
    }
    SetActivityText(kScanningFolder);
    const TMsgButton answer = FContext.Boxes.Show(
        FContext.Window, kMainWindowTitle,
        QStringLiteral("Adding folder:\n\n") + folder +
            QStringLiteral("\n\nDo you want to include files from subfolders as well?"),
        TMsgIcon::Question, mbYes | mbNo | mbCancel);
    if (answer != mbYes && answer != mbNo) {
        SetActivityText(QString());
        return false;
    }
    TAddOperation adding(*this);
    TAheadHashing ahead(*this);
    // Files found wait in order for their record while the workers hash them.
    std::deque<QString> found;
    QStringList toHash;
    std::size_t foundCount = 0;
    std::size_t firstToHash = 0;  // when the first of toHash was found
    const auto handOver = [&ahead, &toHash] {
        if (!toHash.isEmpty()) {
            ahead.SubmitPart(toHash);
            toHash.clear();
        }
    };
    const auto addOldest = [this, &found] {
        const QString fileName = found.front();
        found.pop_front();
        addImageFile(fileName);
    };
    TFolderScan scan;
    // A close accepted meanwhile ends the search; otherwise every file found is added.
    scan.OnCurrentSearchFolderChange = [this](TFolderScan&, const QString&, bool& goOn) {
        goOn = !FContext.Host.BatchClosing();
    };
    scan.OnFileFound = [&](TFolderScan&, const QString& fileName, bool& goOn) {
        found.push_back(fileName);
        ++foundCount;
        if (!FPaths.contains(BatchPathKey(fileName))) {
            if (toHash.isEmpty()) {
                firstToHash = foundCount;
            }
            toHash.append(fileName);
        }
        if (toHash.size() == kFolderHashGroup ||
            (!toHash.isEmpty() && foundCount - firstToHash >= kFolderHashWait)) {
            handOver();
        }
        if (found.size() > kFolderLookahead) {
            addOldest();
        }
        goOn = !FContext.Host.BatchClosing();
    };
    scan.OnUnreadableName = [this](TFolderScan&, const QString& folderName) {
        if (FTally->UnreadableIn.isEmpty()) {
            FTally->UnreadableIn = folderName;
        }
    };
    try {
        scan.Search(folder, kFolderMask, answer == mbYes);
        handOver();
        while (!found.empty() && !FContext.Host.BatchClosing()) {
            addOldest();
        }
    } catch (...) {
        SetActivityText(QString());
        UpdateStatusCounts();
        throw;
    }
    // A folder of a drop leaves what was skipped to the drop's report.
    if (adding.Outermost()) {
        adding.Report();
    } else {
        SetActivityText(QString());
    }
    UpdateStatusCounts();
    return true;
}

void TBatchList::AddDroppedPaths(const QStringList& paths) {
    TAddOperation adding(*this);
    TAheadHashing ahead(*this);
    QStringList files;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.isDir() && kDropExtensions.contains(info.suffix().toLower()) &&
            !FPaths.contains(BatchPathKey(path))) {
            files.append(path);
        }
    }
    ahead.Submit(files);
    for (const QString& path : paths) {
        if (FContext.Host.BatchClosing()) {
            break;
        }
        const QFileInfo info(path);
        if (info.isDir()) {
            if (!AddFolder(path)) {
                break;
            }
        } else if (kDropExtensions.contains(info.suffix().toLower())) {
            addImageFile(path);
        }
    }
    adding.Report();
    UpdateStatusCounts();
}

void TBatchList::LoadImageBatch() {
    if (BatchLoaded) {
        return;
    }
    BatchLoaded = true;
    BatchLoading = true;
    struct TLoadingDone {
        TBatchList& list;
        ~TLoadingDone() { list.BatchLoading = false; }
    } done{*this};

    const QString fileName = AppFolderFileName(kBatchFileName);
    if (!QFileInfo::exists(fileName)) {
        BatchLoading = false;
        UpdateStatusCounts();
        return;
    }
    const std::optional<QStringList> read = ReadBatchFile(fileName);
    if (!read) {
        // Whatever this run wrote would take the place of a batch it never saw.
        FBatchFileUnreadable = true;
        FContext.Status.SetPanel(2, QStringLiteral("The batch file could not be read and is left "
                                                   "as it is: ") +
                                        QDir::toNativeSeparators(fileName));
        BatchLoading = false;
        UpdateStatusCounts();
        return;
    }
    const QStringList& lines = *read;
    // Every line is kept until it becomes a row: the files not found, and whatever an error
    // keeps the load from reaching, go back into the file at the next save.
    for (const QString& line : lines) {
        keepLine(line);
    }
    FContext.Status.SetPanel(0, QStringLiteral("Loading images:"));
    const auto total = lines.size();
    TAddOperation adding(*this);
    TAheadHashing ahead(*this);
    ahead.Submit(lines);
    try {
        for (qsizetype i = 0; i < total && !FContext.Host.BatchClosing(); ++i) {
            addImageFile(lines.at(i));
            FContext.Status.SetPanel(1, QStringLiteral("%1 of %2").arg(i + 1).arg(total));
            FContext.Host.ProcessPendingEvents();
        }
    } catch (...) {
        FContext.Status.SetPanel(0, QString());
        FContext.Status.SetPanel(1, QString());
        BatchLoading = false;
        UpdateStatusCounts();
        throw;
    }
    FContext.Status.SetPanel(0, QString());
    FContext.Status.SetPanel(1, QString());
    BatchLoading = false;
    adding.Report();
    UpdateStatusCounts();
    // The file now says what the list holds, before a box may wait for the user.
    batchChanged();
    if (!FKeptAt.isEmpty() && !FContext.Host.BatchClosing()) {
        tellMissingPictures();
    }
}

void TBatchList::keepLine(const QString& line) {
    // A blank line names no picture.
    if (line.trimmed().isEmpty()) {
        return;
    }
    QString key = BatchPathKey(line);
    if (FPaths.contains(key) || FKeptAt.contains(key)) {
        return;
    }
    FKeptAt.insert(std::move(key), FKeptLines.size());
    FKeptLines.push_back(line);
}

void TBatchList::dropKeptLine(const QString& pathKey) {
    const auto found = FKeptAt.constFind(pathKey);
    if (found == FKeptAt.cend()) {
        return;
    }
    FKeptLines[found.value()].clear();
    FKeptAt.erase(found);
    if (FKeptAt.isEmpty()) {
        FKeptLines.clear();
        updateForgetCommand();
    }
}

void TBatchList::updateForgetCommand() {
    FContext.Commands.ForgetMissingPicturesAction->setEnabled(!BatchLoading && !FKeptAt.isEmpty());
}

void TBatchList::tellMissingPictures() {
    const auto first = std::find_if(FKeptLines.cbegin(), FKeptLines.cend(),
                                    [](const QString& line) { return !line.isEmpty(); });
    if (first == FKeptLines.cend()) {
        return;
    }
    const QString path = QDir::toNativeSeparators(*first);
    const QString text =
        FKeptAt.size() == 1
            ? QStringLiteral("1 picture of the batch could not be found:\n\n") + path +
                  QStringLiteral(
                      "\n\nIt stays in the batch file and comes back when it can be "
                      "found again. Batch > Forget missing pictures takes it out.")
            : QStringLiteral("%1 pictures of the batch could not be found, the first one:\n\n")
                      .arg(FKeptAt.size()) +
                  path +
                  QStringLiteral(
                      "\n\nThey stay in the batch file and come back when they can "
                      "be found again. Batch > Forget missing pictures takes them "
                      "out.");
    FContext.Boxes.Show(FContext.Window, kApplicationTitle, text, TMsgIcon::Information, mbOK);
}

void TBatchList::batchChanged() {
    // The program may end without its window being closed (a logout, a kill): the file follows
    // the batch as it changes. Not before the batch was read, nor while it is being read or the
    // window goes (the window's close writes it then), nor when the file could not be read.
    if (!BatchLoaded || BatchLoading || FBatchFileUnreadable || FContext.Host.BatchClosing()) {
        return;
    }
    SaveImageBatchSoon();
}

void TBatchList::SaveImageBatchSoon() {
    if (!FSinceBatchSaved.isValid() || FSinceBatchSaved.elapsed() >= kBatchSaveIntervalMs) {
        SaveImageBatch();
    } else if (!FLateBatchSave.isActive()) {
        FLateBatchSave.start(kBatchSaveIntervalMs - static_cast<int>(FSinceBatchSaved.elapsed()));
    }
}

void TBatchList::SaveImageBatch() {
    FLateBatchSave.stop();
    FSinceBatchSaved.restart();
    if (FBatchFileUnreadable) {
        return;
    }
    QStringList paths;
    paths.reserve(RowCount() + static_cast<qsizetype>(FKeptAt.size()));
    for (int row = 0; row < RowCount(); ++row) {
        if (const TPTImageInfo* record = RecordAt(row)) {
            paths.append(record->FileName);
        }
    }
    // The lines without a row follow, so that their pictures come back when they are found.
    for (const QString& line : FKeptLines) {
        if (!line.isEmpty()) {
            paths.append(line);
        }
    }
    if (WriteBatchFile(AppFolderFileName(kBatchFileName), paths)) {
        FSaveFailureShown = false;
        return;
    }
    // The previous file stays as it was; say so once rather than at every save.
    if (!FSaveFailureShown) {
        FSaveFailureShown = true;
        FContext.Status.SetPanel(2,
                                 QStringLiteral("The batch could not be saved to ") +
                                     QDir::toNativeSeparators(AppFolderFileName(kBatchFileName)));
    }
}

int TBatchList::FindFirstIncompleteImage() const {
    for (int row = 0; row < RowCount(); ++row) {
        const TPTImageInfo* record = RecordAt(row);
        if (record != nullptr && !record->IsComplete()) {
            return row;
        }
    }
    return -1;
}

void TBatchList::UpdateStatusCounts() {
    int incomplete = 0;
    for (int row = 0; row < RowCount(); ++row) {
        const TPTImageInfo* record = RecordAt(row);
        if (record != nullptr && !record->IsComplete()) {
            ++incomplete;
        }
    }
    FContext.Status.SetPanel(0, QStringLiteral("%1 total image(s)").arg(RowCount()));
    FContext.Status.SetPanel(1, QStringLiteral("%1 incomplete").arg(incomplete));
    FContext.Commands.FindIncompleteImageAction->setEnabled(RowCount() > 0);
    updateForgetCommand();
    updateShownCount();
    FModel->TellHeldChanges();
    FColumns->FitChanged();
}

void TBatchList::showAddReport(const QString& text) {
    const QString shown = FContext.Status.Panel(2);
    // Having nothing to say clears only what an add put there: other news (a failed save)
    // stays.
    const bool fromAnAdd = shown == FAddReportShown || shown == kScanningFolder;
    if (shown != text && (!text.isEmpty() || fromAnAdd)) {
        SetActivityText(text);
    }
    FAddReportShown = text;
}

void TBatchList::SetActivityText(const QString& text) {
    FContext.Status.SetPanel(2, text);
    FContext.ProcessEventsNow();
}

void TBatchList::ReleaseRecord(TPTImageInfo& record) {
    auto found = FRecords.find(&record);
    if (found == FRecords.end()) {
        return;
    }
    std::unique_ptr<TPTImageInfo> owned = std::move(found->second.Record);
    FPaths.remove(found->second.PathKey);
    FRecords.erase(found);
    if (ImageRow* row = owned->ListItem) {
        owned->ListItem = nullptr;
        const TBatchView::TKeepPlace keep(*FView);
        row->Delete();
    }
    (new TReleasedRecord(std::move(owned), this))->deleteLater();
    batchChanged();
}

void TBatchList::ClearImageList() {
    // Rows that go now are not selection changes the window should act on.
    OnSelectItem = nullptr;
    while (RowCount() > 0) {
        if (TPTImageInfo* record = RecordAt(0)) {
            FRecords.erase(record);  // destroying the record deletes its row
        }
        if (RowCount() > 0 && RecordAt(0) == nullptr) {
            FModel->Row(0)->Delete();
        }
    }
    FRecords.clear();
    FPaths.clear();
}

void TBatchList::StopHashingAhead() {
    if (FAhead != nullptr) {
        FAhead->Stop();
    }
}

void TBatchList::AddImageActionExecute() {
    const QStringList files = FContext.Desktop.ChooseImageFiles(FContext.Window, kFileDialogFilter);
    if (files.isEmpty()) {
        return;
    }
    TAddOperation adding(*this);
    TAheadHashing ahead(*this);
    QStringList fresh;
    for (const QString& file : files) {
        if (!FPaths.contains(BatchPathKey(file))) {
            fresh.append(file);
        }
    }
    ahead.Submit(fresh);
    for (const QString& file : files) {
        if (FContext.Host.BatchClosing()) {
            break;
        }
        addImageFile(file);
    }
    adding.Report();
    UpdateStatusCounts();
}

void TBatchList::AddFolderActionExecute() {
    const QString folder = FContext.Desktop.ChooseFolder(
        FContext.Window, QStringLiteral("Select a folder containing images to add"),
        FolderDialogStart);
    if (folder.isEmpty()) {
        return;
    }
    FolderDialogStart = folder;
    AddFolder(folder);
}

void TBatchList::DeleteImageActionExecute() {
    if (SelectedCount() == 0) {
        return;
    }
    if (FContext.Boxes.Show(FContext.Window, QStringLiteral("Question"),
                            QStringLiteral("Are you sure you want to delete selected images?"),
                            TMsgIcon::Question, mbOK | mbCancel) != mbOK) {
        return;
    }
    int row = 0;
    while (row < RowCount()) {
        if (!IsRowSelected(row)) {
            ++row;
            continue;
        }
        if (TPTImageInfo* record = RecordAt(row)) {
            record->Remove();
        } else {
            FModel->Row(row)->Delete();
        }
    }
    UpdateStatusCounts();
    batchChanged();
}

void TBatchList::SelectAllActionExecute() {
    // The rows shown, not those the filter hides.
    const int shown = VisibleCount();
    if (shown == 0) {
        return;
    }
    FView->selectionModel()->select(
        QItemSelection(FFilter->index(0, 0),
                       FFilter->index(shown - 1, TBatchListModel::colCount - 1)),
        QItemSelectionModel::Select);
}

void TBatchList::FindIncompleteImageActionExecute() {
    ClearSelection();
    // Among the rows shown.
    for (int viewRow = 0; viewRow < VisibleCount(); ++viewRow) {
        const int row = modelRow(FFilter->index(viewRow, 0));
        const TPTImageInfo* record = RecordAt(row);
        if (record != nullptr && !record->IsComplete()) {
            SelectRow(row);
            return;
        }
    }
    const bool hiddenIncomplete = FindFirstIncompleteImage() >= 0;
    FContext.Boxes.Show(
        FContext.Window, kMainWindowTitle,
        hiddenIncomplete
            ? QStringLiteral("All images shown are completed. Incomplete images are hidden by "
                             "the filter.")
            : QStringLiteral("All images are completed and ready to upload."),
        TMsgIcon::Information, mbOK);
}

void TBatchList::RefreshListActionExecute() {
    for (int row = 0; row < RowCount(); ++row) {
        if (TPTImageInfo* record = RecordAt(row)) {
            record->RefreshRow();
        }
    }
}

void TBatchList::ForgetMissingPicturesActionExecute() {
    if (FKeptAt.isEmpty()) {
        return;
    }
    FKeptLines.clear();
    FKeptAt.clear();
    updateForgetCommand();
    SaveImageBatch();
}

namespace {

Qt::KeyboardModifiers keyModifiers(Qt::KeyboardModifiers modifiers) {
    return modifiers &
           (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
}

}  // namespace

void TBatchList::lvImagesKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    FPressedCommand = nullptr;
    FPressedKey = 0;
    const QKeySequence pressed(QKeyCombination(keyModifiers(modifiers), Qt::Key(key)));
    for (QAction* command : {FContext.Commands.AddImageAction, FContext.Commands.AddFolderAction,
                             FContext.Commands.DeleteImageAction}) {
        if (ListKeys(command) == pressed) {
            FPressedCommand = command;
            FPressedKey = key;
            return;
        }
    }
}

bool TBatchList::lvImagesKeyUp(int key) {
    if (FPressedCommand == nullptr || key != FPressedKey) {
        return false;
    }
    QAction* command = std::exchange(FPressedCommand, nullptr);
    FPressedKey = 0;
    command->trigger();
    return true;
}

void TBatchList::setStartRow() {
    if (FView->currentIndex().isValid() || RowCount() == 0) {
        return;
    }
    if (VisibleCount() == 0) {
        return;
    }
    FView->selectionModel()->setCurrentIndex(FFilter->index(0, 0), QItemSelectionModel::NoUpdate);
    FAtStartRow = true;
}

bool TBatchList::moveFromStartRow(int key, Qt::KeyboardModifiers modifiers) {
    if (!FAtStartRow || keyModifiers(modifiers) != Qt::NoModifier) {
        return false;
    }
    switch (key) {
        case Qt::Key_Down:
        case Qt::Key_Up:
        case Qt::Key_Home:
        case Qt::Key_PageUp:
            break;
        default:
            // End and Page Down move on from the start row, Space selects it.
            return false;
    }
    SelectRow(modelRow(FView->currentIndex()));
    return true;
}

void TBatchList::lvImagesDblClick() {
    const QList<int> rows = SelectedRows();
    if (rows.size() != 1) {
        return;
    }
    const TPTImageInfo* record = RecordAt(rows.first());
    if (record != nullptr && QFileInfo(record->FileName).isFile()) {
        FContext.Desktop.OpenDocument(record->FileName);
    }
}

bool TBatchList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FView) {
        switch (event->type()) {
            case QEvent::KeyPress: {
                auto* key = static_cast<QKeyEvent*>(event);
                if (!key->isAutoRepeat()) {
                    lvImagesKeyDown(key->key(), key->modifiers());
                    if (moveFromStartRow(key->key(), key->modifiers())) {
                        return true;
                    }
                }
                break;
            }
            case QEvent::KeyRelease: {
                auto* key = static_cast<QKeyEvent*>(event);
                if (!key->isAutoRepeat() && lvImagesKeyUp(key->key())) {
                    return true;
                }
                break;
            }
            case QEvent::FocusOut:
                // A key pressed here and released elsewhere runs nothing.
                FPressedCommand = nullptr;
                FPressedKey = 0;
                break;
            default:
                break;
        }
    }
    return QGroupBox::eventFilter(watched, event);
}
