#pragma once

#include <QTreeView>

// The batch list's view. Its rows are all one height, yet the tree view measures every cell of
// the first row again whenever that row changes; during a batch upload the first row is the
// one being sent, and it changes several times per picture.
class TBatchView : public QTreeView {
  public:
    using QTreeView::QTreeView;

  protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
};
