#pragma once

#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <vector>

// The batch list's view. Its rows are all one height, yet the tree view measures every cell of
// the first row again whenever that row changes or a row leaves; during a batch upload the
// first row is the one being sent, and every picture sent leaves the list.
class TBatchView : public QTreeView {
  public:
    explicit TBatchView(QWidget* parent = nullptr);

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

    void doItemsLayout() override;
    // True while the rows are laid out: the cells are then measured for the row height alone.
    bool MeasuringRows() const { return FMeasuringRows; }

  protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

  private:
    bool FKeepPlace = false;
    bool FMeasuringRows = false;
};

// Cells measured for a row's height alone are measured once per kind: a line of text is as
// high whatever it says, and laying out a text costs far more than drawing it.
class TBatchRowDelegate : public QStyledItemDelegate {
  public:
    explicit TBatchRowDelegate(TBatchView& view);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    // What a cell's height depends on, besides its text being one line.
    struct TCellKind {
        int Column;
        bool HasText;
        QSize Decoration;  // empty without one
        QFont Font;
        const QStyle* Style;
        int Height;
    };

    const TBatchView& FView;
    mutable std::vector<TCellKind> FKinds;
};

// The list's header keeps its measured size until its captions, font or style change. The
// header measures every caption again each time the rows are laid out, which happens whenever
// a row leaves.
class TBatchHeader : public QHeaderView {
  public:
    explicit TBatchHeader(QWidget* parent);

    QSize sizeHint() const override;
    void setModel(QAbstractItemModel* model) override;

  protected:
    bool event(QEvent* event) override;

  private:
    void forgetSize() { FSize = QSize(); }

    mutable QSize FSize;
    QList<QMetaObject::Connection> FModelConnections;
};
