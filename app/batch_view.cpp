/*
 * Trims the per-row work a tree view does on a list whose rows are all one height. The view sets a
 * flag while it lays out rows, and the delegate reads that flag to answer height queries from a
 * cache of cell kinds. The view also skips the tree's own reaction to data changes when
 * uniformRowHeights is set, and it can keep its scroll place while TKeepPlace is alive. The header
 * caches its size hint and forgets it when its model, captions, font or style change.
 */
#include "batch_view.h"

#include <QEvent>

#include <utility>

TBatchView::TBatchView(QWidget* parent) : QTreeView(parent) {
    setHeader(new TBatchHeader(this));
    setItemDelegate(new TBatchRowDelegate(*this));
}

void TBatchView::doItemsLayout() {
    // The previous value is restored rather than false, so nested layouts keep the flag set until
    // the outermost one ends.
    const bool was = std::exchange(FMeasuringRows, true);
    QTreeView::doItemsLayout();
    FMeasuringRows = was;
}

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
    // Auto-scroll is turned off only around the base call and turned back on, because it was on to
    // reach here.
    setAutoScroll(false);
    QTreeView::currentChanged(current, previous);
    setAutoScroll(true);
}

TBatchRowDelegate::TBatchRowDelegate(TBatchView& view) : QStyledItemDelegate(&view), FView(view) {}

QSize TBatchRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    // Outside row layout, or with rows of varying height, every cell is measured in full.
    if (!FView.MeasuringRows() || !FView.uniformRowHeights()) {
        return QStyledItemDelegate::sizeHint(option, index);
    }
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // Multi-line text changes the height, so it is never cached.
    if (cell.text.contains(QLatin1Char('\n')) || cell.text.contains(QChar::LineSeparator)) {
        return QStyledItemDelegate::sizeHint(option, index);
    }
    const bool hasDecoration = cell.features.testFlag(QStyleOptionViewItem::HasDecoration);
    const QSize decoration = hasDecoration ? cell.decorationSize : QSize();
    const bool hasText = !cell.text.isEmpty();
    const QStyle* style = FView.style();
    for (const TCellKind& kind : FKinds) {
        if (kind.Column == index.column() && kind.HasText == hasText &&
            kind.Decoration == decoration && kind.Style == style && kind.Font == cell.font) {
            // The width is not asked for while the rows are laid out.
            return {0, kind.Height};
        }
    }
    const QSize size = QStyledItemDelegate::sizeHint(option, index);
    // A new kind is measured once and kept; the cache is never cleared.
    FKinds.push_back({index.column(), hasText, decoration, cell.font, style, size.height()});
    return size;
}

TBatchHeader::TBatchHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    // What the tree view gives the header it makes itself.
    setSectionsMovable(true);
    setStretchLastSection(true);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A changed number of columns changes the captions to measure.
    connect(this, &QHeaderView::sectionCountChanged, this, [this] { forgetSize(); });
}

void TBatchHeader::setModel(QAbstractItemModel* model) {
    if (model == this->model()) {
        return;
    }
    // Connections to the previous model are dropped, so its signals no longer clear the size.
    for (const QMetaObject::Connection& connection : std::exchange(FModelConnections, {})) {
        disconnect(connection);
    }
    forgetSize();
    QHeaderView::setModel(model);
    if (model != nullptr) {
        const auto forget = [this] { forgetSize(); };
        FModelConnections = {connect(model, &QAbstractItemModel::headerDataChanged, this, forget),
                             connect(model, &QAbstractItemModel::modelReset, this, forget),
                             connect(model, &QAbstractItemModel::layoutChanged, this, forget)};
    }
}

QSize TBatchHeader::sizeHint() const {
    if (!FSize.isValid()) {
        FSize = QHeaderView::sizeHint();
    }
    return FSize;
}

bool TBatchHeader::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::LayoutDirectionChange:
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
            forgetSize();
            break;
        default:
            break;
    }
    return QHeaderView::event(event);
}
