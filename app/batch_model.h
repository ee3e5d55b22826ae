#pragma once

#include "image_info_un.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TBatchListModel;

// One row of the batch list: the state picture and the seven texts its record wrote.
class TBatchRow : public ImageRow {
  public:
    explicit TBatchRow(TBatchListModel& model) : FModel(model) {}

    void SetCells(const QStringList& texts) override;
    void SetStateIcon(int index) override;
    void SetRecord(TPTImageInfo* record) override { FRecord = record; }
    void Delete() override;

    TPTImageInfo* Record() const { return FRecord; }
    const QStringList& Cells() const { return FCells; }
    int StateIcon() const { return FStateIcon; }
    // The file name, description and keywords case folded, kept until the texts change: the
    // list's filter reads them for every row at each key typed.
    const QString& FoldedText() const;

  private:
    friend class TBatchListModel;
    TBatchListModel& FModel;
    QStringList FCells;
    int FStateIcon = siNone;
    TPTImageInfo* FRecord = nullptr;
    mutable int FRowHint = 0;  // where the row was last seen, so finding it is cheap
    mutable QString FFolded;
    mutable bool FFoldedValid = false;
};

// The rows of the batch list, in the order they were added; never sorted. A row is destroyed
// when its record deletes it (or with the model).
class TBatchListModel : public QAbstractTableModel {
  public:
    enum TColumn : int {
        colState,
        colFilename,
        colDescription,
        colKeywords,
        colPrice,
        colResize,
        colRelease,
        colUploadResult,
        colCount
    };

    explicit TBatchListModel(QObject* parent = nullptr);
    ~TBatchListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // A new, empty row at the end.
    TBatchRow* AppendRow();
    // A new, empty row at this place (the end when past it); the rows from there move down.
    TBatchRow* InsertRow(int index);
    TBatchRow* Row(int index) const { return FRows.at(static_cast<std::size_t>(index)).get(); }
    TPTImageInfo* RecordAt(int index) const { return Row(index)->Record(); }
    // The row's index, or -1 when it is not in the list.
    int IndexOf(const TBatchRow* row) const;

    // The warnings a row's tooltip lists under its text.
    std::function<QStringList(const TPTImageInfo&)> RowWarnings;

    // Tells the views at once of the changes held until the events run, so that what reads the
    // rows' sizes now (the column fitting) sees them.
    void TellHeldChanges() { tellHeldChanges(); }

  private:
    friend class TBatchRow;
    // The first change after the window last ran its events is told to the views at once; the
    // changes that follow it before the events run again are told together then, as one change
    // of the rows between. An operation on thousands of rows (an apply, a refresh, the start of
    // an upload) so reaches the views, and a screen reader, a few times a second rather than
    // once for every row.
    void rowChanged(TBatchRow* row, int firstColumn, int lastColumn);
    void tellHeldChanges();
    void removeRow(TBatchRow* row);

    std::vector<std::unique_ptr<TBatchRow>> FRows;
    QList<QIcon> FStateIcons;
    // A change was told since the events last ran: later ones are held until they run.
    bool FHolding = false;
    // The rows and columns the held changes span; no row when none is held.
    int FHeldFirstRow = -1;
    int FHeldLastRow = -1;
    int FHeldFirstColumn = 0;
    int FHeldLastColumn = 0;
};
