#pragma once

#include "batch_model.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <vector>

class QTreeView;
class QWidget;

// The widths of the batch list's columns. The narrow ones (file name, price, resize, release,
// upload result) fit their texts; Description and Keywords share the rest of the list's width,
// each keeping a minimum, so that a horizontal scroll bar appears only when the list is too
// narrow for all of them.
class TBatchColumns : public QObject {
  public:
    explicit TBatchColumns(QTreeView& view);

    // Fits the columns whose texts changed since they were last fitted, then shares out the
    // width. Fitting looks at a limited number of rows, never at every row of a large batch:
    // those around the visible ones, and the first rows that changed.
    void FitChanged();
    // While a batch uploads, a result changes with every picture: fitting after each would
    // cost more than it shows, so fitting waits a little, takes the changes together and only
    // widens a column for the rows that changed. Turning it off fits what waited or was only
    // widened at once.
    void SetFitLater(bool later);

  private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void fitNow();
    void markChanged(int firstColumn, int lastColumn);
    void markRowsChanged(int firstRow, int lastRow);
    int fittedWidth(int column) const;
    // The width now, or more for the rows that changed.
    int widenedWidth(int column) const;
    int changedRowsWidth(int column) const;
    // Gives Description and Keywords what the other columns leave of the list's width.
    void shareWidth();

    QTreeView& FView;
    QWidget* FViewport;
    // Per column: its texts changed since it was last fitted.
    std::array<bool, TBatchListModel::colCount> FChanged{};
    // Per column: only widened for its changes while fitting waited, not fitted whole.
    std::array<bool, TBatchListModel::colCount> FWidenedOnly{};
    // Rows whose texts changed since the last fit, the first ones only: an edited row may lie
    // far from the rows on screen.
    std::vector<int> FChangedRows;
    // What Description and Keywords would need to show their texts whole.
    int FDescriptionWanted = 0;
    int FKeywordsWanted = 0;
    bool FFitLater = false;
    QTimer FLateFit;
};
