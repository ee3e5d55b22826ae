#pragma once

#include <QTreeView>

// The batch list's view. Its rows are all one height, yet the tree view measures every cell of
// the first row again whenever that row changes; during a batch upload the first row is the
// one being sent, and it changes several times per picture.
class TBatchView : public QTreeView {
  public:
    using QTreeView::QTreeView;

    // While it lives, a current row taken out of the list hands on to the next row without
    // scrolling the view to it: uploaded pictures leave the list one by one, and the user's
    // place in it stays where it was.
    class TKeepPlace {
      public:
        explicit TKeepPlace(TBatchView& view) : FView(view), FWas(view.FKeepPlace) {
            view.FKeepPlace = true;
        }
        ~TKeepPlace() { FView.FKeepPlace = FWas; }
        TKeepPlace(const TKeepPlace&) = delete;
        TKeepPlace& operator=(const TKeepPlace&) = delete;

      private:
        TBatchView& FView;
        bool FWas;
    };

  protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

  private:
    bool FKeepPlace = false;
};
