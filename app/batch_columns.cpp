#include "batch_columns.h"

#include <QEvent>
#include <QHeaderView>
#include <QTreeView>

#include <algorithm>
#include <utility>

namespace {

constexpr int kStateColumnWidth = 22;
// Fitting a column to its texts looks at this many rows, not at all of a large batch.
constexpr std::size_t kRowsLooked = 200;
// Description and Keywords keep this much however narrow the list is: a scroll bar shows the
// rest.
constexpr int kSharedColumnMinWidth = 90;
// A fitted column grows no wider: a longer text (an upload error) is read in its tooltip.
constexpr int kFittedColumnMaxWidth = 360;
// How long fitting waits while a batch uploads.
constexpr int kLateFitMs = 1000;

bool isShared(int column) {
    return column == TBatchListModel::colDescription || column == TBatchListModel::colKeywords;
}

}  // namespace

TBatchColumns::TBatchColumns(QTreeView& view)
    : QObject(&view), FView(view), FViewport(view.viewport()) {
    QHeaderView* header = view.header();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    // The width left over goes to Description and Keywords, not to the last column.
    header->setStretchLastSection(false);
    header->setResizeContentsPrecision(static_cast<int>(kRowsLooked));
    header->setMinimumSectionSize(kStateColumnWidth);
    header->resizeSection(TBatchListModel::colState, kStateColumnWidth);
    header->setSectionResizeMode(TBatchListModel::colState, QHeaderView::Fixed);

    const QAbstractItemModel* model = view.model();
    const auto allChanged = [this] {
        markChanged(TBatchListModel::colFilename, TBatchListModel::colCount - 1);
    };
    // Rows that go leave the widths as they are: an upload takes out every picture it sent,
    // and fitting after each would cost more than it shows.
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this, allChanged](const QModelIndex&, int first, int last) {
                allChanged();
                markRowsChanged(first, last);
            });
    connect(model, &QAbstractItemModel::modelReset, this, allChanged);
    connect(model, &QAbstractItemModel::layoutChanged, this, allChanged);
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                markChanged(topLeft.column(), bottomRight.column());
                markRowsChanged(topLeft.row(), bottomRight.row());
            });
    // A column the user widens or narrows takes its width from the two that share.
    connect(header, &QHeaderView::sectionResized, this, [this](int column) {
        if (!isShared(column)) {
            shareWidth();
        }
    });
    FViewport->installEventFilter(this);
    FLateFit.setSingleShot(true);
    FLateFit.setInterval(kLateFitMs);
    connect(&FLateFit, &QTimer::timeout, this, [this] { fitNow(); });
    // The headers' own widths, until there are rows.
    allChanged();
    FitChanged();
}

void TBatchColumns::markChanged(int firstColumn, int lastColumn) {
    for (int column = std::max(firstColumn, int{TBatchListModel::colFilename});
         column <= std::min(lastColumn, TBatchListModel::colCount - 1); ++column) {
        FChanged[static_cast<std::size_t>(column)] = true;
    }
}

void TBatchColumns::markRowsChanged(int firstRow, int lastRow) {
    for (int row = firstRow; row <= lastRow && FChangedRows.size() < kRowsLooked; ++row) {
        FChangedRows.push_back(row);
    }
}

void TBatchColumns::FitChanged() {
    if (!FFitLater) {
        fitNow();
    } else if (!FLateFit.isActive()) {
        FLateFit.start();
    }
}

void TBatchColumns::SetFitLater(bool later) {
    FFitLater = later;
    if (later) {
        return;
    }
    // What was only widened while the batch ran is fitted whole now, narrower too.
    for (std::size_t column = 0; column < FChanged.size(); ++column) {
        FChanged[column] = FChanged[column] || std::exchange(FWidenedOnly[column], false);
    }
    FLateFit.stop();
    if (std::find(FChanged.begin(), FChanged.end(), true) != FChanged.end()) {
        fitNow();
    }
}

void TBatchColumns::fitNow() {
    QHeaderView* header = FView.header();
    bool fitted = false;
    for (int column = TBatchListModel::colFilename; column < TBatchListModel::colCount; ++column) {
        const auto at = static_cast<std::size_t>(column);
        if (!std::exchange(FChanged[at], false)) {
            continue;
        }
        fitted = true;
        // While a batch runs, only the rows that changed are measured, and a column only
        // widens: measuring the column's other rows each time would cost more than it shows.
        if (FFitLater) {
            FWidenedOnly[at] = true;
        }
        const int wanted = FFitLater ? widenedWidth(column) : fittedWidth(column);
        if (column == TBatchListModel::colDescription) {
            FDescriptionWanted = std::max(wanted, kSharedColumnMinWidth);
        } else if (column == TBatchListModel::colKeywords) {
            FKeywordsWanted = std::max(wanted, kSharedColumnMinWidth);
        } else {
            header->resizeSection(column, std::min(wanted, kFittedColumnMaxWidth));
        }
    }
    FChangedRows.clear();
    if (fitted) {
        shareWidth();
    }
}

int TBatchColumns::fittedWidth(int column) const {
    // The tree view's own hint (it looks at the rows set by the header's precision) is public
    // only as the item view's.
    const QAbstractItemView& view = FView;
    return std::max({view.sizeHintForColumn(column), FView.header()->sectionSizeHint(column),
                     changedRowsWidth(column)});
}

int TBatchColumns::widenedWidth(int column) const {
    int now = FView.header()->sectionSize(column);
    if (column == TBatchListModel::colDescription) {
        now = FDescriptionWanted;
    } else if (column == TBatchListModel::colKeywords) {
        now = FKeywordsWanted;
    }
    return std::max(now, changedRowsWidth(column));
}

int TBatchColumns::changedRowsWidth(int column) const {
    const QAbstractItemView& view = FView;
    const QAbstractItemModel& model = *FView.model();
    int width = 0;
    for (const int row : FChangedRows) {
        // A row that went since it changed names no row or another one: either is harmless.
        if (row < model.rowCount()) {
            width = std::max(width, view.sizeHintForIndex(model.index(row, column)).width());
        }
    }
    return width;
}

void TBatchColumns::shareWidth() {
    QHeaderView* header = FView.header();
    int others = 0;
    for (int column = 0; column < TBatchListModel::colCount; ++column) {
        if (!isShared(column)) {
            others += header->sectionSize(column);
        }
    }
    const int left = FViewport->width() - others;
    int description = 0;
    if (left >= FDescriptionWanted + FKeywordsWanted) {
        // Both show their texts whole; what is left over is split evenly.
        description = FDescriptionWanted + (left - FDescriptionWanted - FKeywordsWanted) / 2;
    } else {
        // The wider one gives way first, so that a short text column stays whole.
        description = std::min(FDescriptionWanted, std::max(left / 2, left - FKeywordsWanted));
    }
    const int keywords = left - description;
    header->resizeSection(TBatchListModel::colDescription,
                          std::max(description, kSharedColumnMinWidth));
    header->resizeSection(TBatchListModel::colKeywords, std::max(keywords, kSharedColumnMinWidth));
}

bool TBatchColumns::eventFilter(QObject* watched, QEvent* event) {
    // The view is not asked which widget this is: the viewport still has events while the view
    // is being destroyed.
    if (event->type() == QEvent::Resize && watched == FViewport) {
        shareWidth();
    }
    return QObject::eventFilter(watched, event);
}
