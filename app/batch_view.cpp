#include "batch_view.h"

void TBatchView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                             const QList<int>& roles) {
    if (!uniformRowHeights()) {
        QTreeView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // A flat list of rows of one height: no row's height or children can change with its
    // texts, so only the repaint and the accessibility news are left.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void TBatchView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    if (!FKeepPlace || !hasAutoScroll()) {
        QTreeView::currentChanged(current, previous);
        return;
    }
    setAutoScroll(false);
    QTreeView::currentChanged(current, previous);
    setAutoScroll(true);
}
