#pragma once

#include "batch_model.h"
#include "batch_view.h"

#include <QElapsedTimer>
#include <QGroupBox>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class QAction;
class QComboBox;
class QItemSelection;
class QLineEdit;
class QTreeView;
class TBatchColumns;
class TBatchFilter;
class TDesktopServices;
class TDigestPool;
class TImageRecordHost;
class TMessageBoxes;
class TStatusPanels;

struct TCommands;

// Two names of the same file give the same key: absolute, without "." and ".." or doubled
// separators. Links are not followed, which would cost a look at every folder of the path.
// A picture is in the batch once by this key.
QString BatchPathKey(const QString& fileName);

// What the batch list needs of the window around it.
struct TBatchListContext {
    TImageRecordHost& Host;
    TMessageBoxes& Boxes;
    TDesktopServices& Desktop;
    TStatusPanels& Status;
    const TCommands& Commands;
    QWidget* Window;  // parent of the boxes and dialogs, brought forward on a drop
    // Lets pending window events run at once (the activity text must show).
    std::function<void()> ProcessEventsNow;
};

// The " Image batch: " group: the list of the batch's images, one row per record, and the
// operations that bring images in and take them out. It owns the records.
//
// Rows are numbered as the model holds them, whether a filter shows them or not; the view
// shows the rows the filter lets through, and only those can be selected.
class TBatchList : public QGroupBox {
  public:
    // One row changed its selection; selectedCount is the number of selected rows after this
    // change. Answers false to skip the remaining rows of the same change.
    using TSelectItemEvent = std::function<bool(int row, bool selected, int selectedCount)>;

    TBatchList(const TBatchListContext& context, QWidget* parent);
    ~TBatchList() override;

    TSelectItemEvent OnSelectItem;
    // The folder the folder dialog opens at: the last one chosen.
    QString FolderDialogStart;

    // Rows and records.
    int RowCount() const { return FModel->rowCount(); }
    TPTImageInfo* RecordAt(int row) const { return FModel->RecordAt(row); }
    int RowOf(const TPTImageInfo* record) const;
    TBatchListModel& Model() const { return *FModel; }
    QTreeView& View() const { return *FView; }
    TBatchColumns& Columns() const { return *FColumns; }

    // The filter above the list.
    TBatchFilter& Filter() const { return *FFilter; }
    QLineEdit& SearchField() const { return *FSearch; }
    QComboBox& FilterKind() const { return *FKind; }
    bool IsRowVisible(int row) const;
    // The row of the view's current index; -1 when none.
    int CurrentRow() const;
    int VisibleCount() const;
    // The first shown row after the given one, else the first shown row; -1 when none shows.
    int NextVisibleRow(int row) const;
    // Filters with what the search field and the drop-down say now, without waiting for the
    // typing to pause.
    void ApplyFilterNow();
    // Shows every row again.
    void ClearFilter();

    // Selection.
    int SelectedCount() const;
    bool IsRowSelected(int row) const;
    QList<int> SelectedRows() const;
    // The first of SelectedRows() without listing them; -1 when none is selected.
    int FirstSelectedRow() const;
    // While OnSelectItem runs: the selectedCount its next call for the same change will have,
    // or -1 when this is the change's last row. A change of many rows (Select all) passes
    // through states nobody sees; the handler may leave to the last row what only shows them.
    int NextSelectItemCount() const { return FNextSelectItemCount; }
    void SelectRow(int row);
    void ClearSelection();

    // Operations of the batch. A file already in the batch is not added again: each operation
    // says in the activity panel how many it skipped.
    void AddImageFile(const QString& fileName);
    // Adds the file with its row at this place, as a deleted picture comes back; its record, or
    // none when the file is not there or is in the batch already.
    TPTImageInfo* InsertImageFile(const QString& fileName, int row);
    // False when the user cancelled the subfolder question.
    bool AddFolder(const QString& folder);
    void AddDroppedPaths(const QStringList& paths);
    // Lines that do not become rows (files not found, lines a failed load never reached) are
    // kept and written back after the batch's own paths, until they are forgotten or added
    // again. A batch file that exists but cannot be read is never written in this run.
    void LoadImageBatch();
    void SaveImageBatch();
    // Writes "images.txt" now, or within a second when it was written less than a second ago:
    // a batch upload changes it after every picture.
    void SaveImageBatchSoon();
    // In the whole batch, shown or not.
    int FindFirstIncompleteImage() const;
    void UpdateStatusCounts();
    void SetActivityText(const QString& text);
    // Takes the record out of the batch: its row goes at once, the record itself when control
    // is back in the event loop, so that callers up the stack may still finish with it.
    void ReleaseRecord(TPTImageInfo& record);
    // Releases every record and removes every row, also rows that lost their record; the
    // selection handler is no longer called.
    void ClearImageList();
    // Ends the hashing ahead of an add in progress (the window is closing): its workers stop
    // now, and the add reads what it still needs itself until it sees the close.
    void StopHashingAhead();

    bool BatchLoaded = false;
    bool BatchLoading = false;
    // Threads that hash the files of a large add ahead of their records: one per core, none on
    // a single core (then every file is read as its record is made).
    int HashAheadWorkers;

    // Command handlers.
    void AddImageActionExecute();
    void AddFolderActionExecute();
    void DeleteImageActionExecute();
    void SelectAllActionExecute();
    void FindIncompleteImageActionExecute();
    void RefreshListActionExecute();
    void ForgetMissingPicturesActionExecute();

  private:
    int FNextSelectItemCount = -1;
    friend class TAheadHashing;
    friend class TAddOperation;

    struct TAddTally;
    struct TOwnedRecord {
        std::unique_ptr<TPTImageInfo> Record;
        QString PathKey;  // its file name, normalised
    };

    TPTImageInfo* addImageFile(const QString& fileName, int at = -1);
    void showAddReport(const QString& text);
    void keepLine(const QString& line);
    void dropKeptLine(const QString& pathKey);
    void updateForgetCommand();
    // Writes the batch file within a second of a change of the batch.
    void batchChanged();
    void tellMissingPictures();

    void applyFilter();
    void updateShownCount();
    QModelIndex viewIndex(int row) const;
    int modelRow(const QModelIndex& viewIndex) const;

    void lvImagesSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    // A key of the list is decided on when it is pressed, with the modifiers held then, and
    // acted on when it is released: letting Ctrl go first must not turn Ctrl+Insert into Insert.
    void lvImagesKeyDown(int key, Qt::KeyboardModifiers modifiers);
    bool lvImagesKeyUp(int key);
    // The first row becomes the current one as soon as the list has rows, without being
    // selected.
    void setStartRow();
    // From there the first move selects that row rather than moving past it; true when the key
    // was taken so.
    bool moveFromStartRow(int key, Qt::KeyboardModifiers modifiers);
    void lvImagesDblClick();
    bool eventFilter(QObject* watched, QEvent* event) override;

    TBatchListContext FContext;
    TBatchListModel* FModel = nullptr;
    TBatchView* FView = nullptr;
    TBatchColumns* FColumns = nullptr;
    TBatchFilter* FFilter = nullptr;
    QLineEdit* FSearch = nullptr;
    QComboBox* FKind = nullptr;
    // The search text is applied once the typing pauses.
    QTimer FFilterDelay;
    // The filter takes a row out before the list does: the count shown is made once both
    // agree, after the change.
    QTimer FShownCountLater;
    std::unordered_map<const TPTImageInfo*, TOwnedRecord> FRecords;
    // The normalised file names of the records: a file is in the batch once at most.
    QSet<QString> FPaths;
    // Lines of the batch file without a row, in their order; an emptied one was added again.
    std::vector<QString> FKeptLines;
    // Normalised file name of each kept line to its place in FKeptLines.
    QHash<QString, std::size_t> FKeptAt;
    // "images.txt" exists but could not be read: it is left as it is.
    bool FBatchFileUnreadable = false;
    // What the activity panel was last given at the end of an add.
    QString FAddReportShown;
    // What the outermost add in progress skipped; null when no add is in progress.
    TAddTally* FTally = nullptr;
    bool FSaveFailureShown = false;
    QElapsedTimer FSinceBatchSaved;
    QTimer FLateBatchSave;
    // Hashes the files of the add in progress ahead of their records; made by the outermost add.
    TDigestPool* FAhead = nullptr;
    // The command of the list key pressed, run when that key is released.
    QAction* FPressedCommand = nullptr;
    int FPressedKey = 0;
    // The current row is the start row set by the list, not yet moved from or selected.
    bool FAtStartRow = false;
};
