#include "batch_view.h"

#include <QEvent>

#include <utility>

namespace {

// Enough of a text for the height of its line: the glyphs it starts with still choose the
// fonts, as they do when the whole text is drawn.
constexpr qsizetype kMeasuredLetters = 16;

}  // namespace

TBatchView::TBatchView(QWidget* parent) : QTreeView(parent) {
    setHeader(new TBatchHeader(this));
    setItemDelegate(new TBatchRowDelegate(*this));
}

void TBatchView::doItemsLayout() {
    FMeasuringRows = true;
    QTreeView::doItemsLayout();
    FMeasuringRows = false;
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
    setAutoScroll(false);
    QTreeView::currentChanged(current, previous);
    setAutoScroll(true);
}

TBatchRowDelegate::TBatchRowDelegate(TBatchView& view) : QStyledItemDelegate(&view), FView(view) {}

void TBatchRowDelegate::initStyleOption(QStyleOptionViewItem* option,
                                        const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    QString& text = option->text;
    if (!FView.MeasuringRows() || !FView.uniformRowHeights() || text.size() <= kMeasuredLetters ||
        text.contains(QLatin1Char('\n')) || text.contains(QChar::LineSeparator)) {
        return;
    }
    qsizetype kept = kMeasuredLetters;
    if (text.at(kept - 1).isHighSurrogate()) {
        ++kept;
    }
    text.truncate(kept);
}

TBatchHeader::TBatchHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    // What the tree view gives the header it makes itself.
    setSectionsMovable(true);
    setStretchLastSection(true);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(this, &QHeaderView::sectionCountChanged, this, [this] { forgetSize(); });
}

void TBatchHeader::setModel(QAbstractItemModel* model) {
    if (model == this->model()) {
        return;
    }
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
