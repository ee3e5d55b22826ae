/*
 * Keeps the batch list's rows as a Qt table model: each TBatchRow holds the texts, state icon and
 * record that its ImageRow calls set, and tells its model when they change. The model finds a
 * row's place through IndexOf, starting at the row's remembered hint. It reports changes through
 * rowChanged, which tells the views of the first change at once and merges the rest into one span
 * until a queued call runs. Insertions and removals flush that span first. Column 0 shows the
 * state icon, and the columns after it show the row's texts in order.
 */
#include "batch_model.h"

#include "state_icons.h"

#include <algorithm>

namespace {

// Indexed by TColumn, so the entries must keep the enum's order; the state column's caption is
// empty because the column shows pictures only.
const char* const kCaptions[] = {"",      "Filename", "Description",         "Keywords",
                                 "Price", "Resize",   "Release information", "Upload result"};
// The state column shows only pictures: screen readers and tooltips get these words.
const QString kStateColumnName = QStringLiteral("State");

// Only the four upload states have words; any other icon, siNone included, gives an empty string,
// which data turns into no value.
QString stateInWords(int stateIcon) {
    switch (stateIcon) {
        case siQueued:
            return QStringLiteral("Waiting");
        case siUploading:
            return QStringLiteral("Uploading");
        case siFailed:
            return QStringLiteral("Upload failed");
        case siUploaded:
            return QStringLiteral("Uploaded");
        default:
            return {};
    }
}

}  // namespace

void TBatchRow::SetCells(const QStringList& texts) {
    // Only the cells that changed are redrawn: an upload changes its result, not the rest.
    qsizetype first = -1;
    qsizetype last = -1;
    // Compares up to the longer list, and value() gives an empty string past either end, so a list
    // that grows or shrinks also counts as a change. Example: old a,b,c and new a,x,c,d give first
    // 1 and last 3.
    for (qsizetype i = 0; i < std::max(texts.size(), FCells.size()); ++i) {
        if (texts.value(i) != FCells.value(i)) {
            first = first < 0 ? i : first;
            last = i;
        }
    }
    FCells = texts;
    if (first >= 0) {
        FFoldedValid = false;
        // Cell i shows in column colFilename + i, so the example above repaints columns 2 to 4.
        FModel.rowChanged(this, TBatchListModel::colFilename + static_cast<int>(first),
                          TBatchListModel::colFilename + static_cast<int>(last));
    }
}

// Rebuilt only after the texts change, from the first three cells alone, so the filter never
// matches price, resize, release or upload result.
const QString& TBatchRow::FoldedText() const {
    if (!FFoldedValid) {
        // A separator no one types keeps a match from spanning two fields.
        const QChar separator(0x1F);
        FFolded = (FCells.value(0) + separator + FCells.value(1) + separator + FCells.value(2))
                      .toCaseFolded();
        FFoldedValid = true;
    }
    return FFolded;
}

void TBatchRow::SetStateIcon(int index) {
    // Repeats of the same icon are dropped, so the views hear of it only when it really moves on.
    if (index == FStateIcon) {
        return;
    }
    FStateIcon = index;
    FModel.rowChanged(this, TBatchListModel::colState, TBatchListModel::colState);
}

// The model destroys this row before removeRow returns, so nothing may use the row after this
// call.
void TBatchRow::Delete() {
    FModel.removeRow(this);
}

TBatchListModel::TBatchListModel(QObject* parent)
    : QAbstractTableModel(parent), FStateIcons(StateIcons()) {}

TBatchListModel::~TBatchListModel() = default;

int TBatchListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TBatchListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : colCount;
}

QVariant TBatchListModel::data(const QModelIndex& index, int role) const {
    // Rows past the end give no value rather than reaching FRows.at.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const TBatchRow& row = *Row(index.row());
    const int column = index.column();
    if (column == colState) {
        if (role == Qt::DecorationRole && row.FStateIcon >= 0 &&
            row.FStateIcon < FStateIcons.size()) {
            return FStateIcons.at(row.FStateIcon);
        }
        if (role == Qt::AccessibleTextRole || role == Qt::ToolTipRole) {
            const QString words = stateInWords(row.FStateIcon);
            return words.isEmpty() ? QVariant() : QVariant(words);
        }
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
            // Text columns map to cells by column - colFilename; for example, colPrice (4) reads
            // cell 3. A cell the row never set shows empty.
            return row.FCells.value(column - colFilename);
        case Qt::ToolTipRole: {
            QString tip = row.FCells.value(column - colFilename);
            // Asked for on hover only, so the warnings are made then rather than on each paint.
            if (RowWarnings && row.FRecord != nullptr) {
                // The blank line parts the warnings from the cell's text only when there is text.
                const QStringList warnings = RowWarnings(*row.FRecord);
                if (!warnings.isEmpty()) {
                    tip += (tip.isEmpty() ? QString() : QStringLiteral("\n\n")) +
                           warnings.join(QLatin1Char('\n'));
                }
            }
            return tip;
        }
        case Qt::TextAlignmentRole:
            if (column == colPrice) {
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            }
            if (column == colResize) {
                return QVariant::fromValue(Qt::AlignHCenter | Qt::AlignVCenter);
            }
            return {};
        default:
            return {};
    }
}

QVariant TBatchListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= colCount) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return QString::fromLatin1(kCaptions[section]);
    }
    if (section == colState && (role == Qt::AccessibleTextRole || role == Qt::ToolTipRole)) {
        return kStateColumnName;
    }
    if (role == Qt::TextAlignmentRole && section == colPrice) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

Qt::ItemFlags TBatchListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

TBatchRow* TBatchListModel::AppendRow() {
    const int index = rowCount();
    beginInsertRows({}, index, index);
    auto& row = FRows.emplace_back(std::make_unique<TBatchRow>(*this));
    // Exact for a new row; it goes stale when rows above move, and IndexOf corrects it.
    row->FRowHint = index;
    endInsertRows();
    return row.get();
}

TBatchRow* TBatchListModel::InsertRow(int index) {
    // A negative index or one at or past the end appends instead; appending needs no flush because
    // no row moves.
    if (index < 0 || index >= rowCount()) {
        return AppendRow();
    }
    // The held changes name rows by their place, which the insertion changes.
    tellHeldChanges();
    beginInsertRows({}, index, index);
    auto& row = *FRows.insert(FRows.begin() + index, std::make_unique<TBatchRow>(*this));
    row->FRowHint = index;
    endInsertRows();
    return row.get();
}

int TBatchListModel::IndexOf(const TBatchRow* row) const {
    const int count = rowCount();
    const int hint = row->FRowHint;
    // When rows moved, the search goes down from the hint to 0, then up past it. Example: a hint
    // of 5 for a row now at 4 fails the check, then finds it at 4 and stores 4. An empty list
    // gives -1.
    if (hint >= 0 && hint < count && FRows[static_cast<std::size_t>(hint)].get() == row) {
        return hint;
    }
    // Rows move up when rows above them leave; look just above the hint first.
    for (int i = std::min(hint, count - 1); i >= 0; --i) {
        if (FRows[static_cast<std::size_t>(i)].get() == row) {
            row->FRowHint = i;
            return i;
        }
    }
    for (int i = std::max(hint + 1, 0); i < count; ++i) {
        if (FRows[static_cast<std::size_t>(i)].get() == row) {
            row->FRowHint = i;
            return i;
        }
    }
    return -1;
}

void TBatchListModel::rowChanged(TBatchRow* row, int firstColumn, int lastColumn) {
    const int index = IndexOf(row);
    if (index < 0) {
        return;
    }
    // FHolding stays set until the queued call runs, so only the first change of each pass of the
    // event loop is emitted at once.
    if (!FHolding) {
        FHolding = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                FHolding = false;
                tellHeldChanges();
            },
            Qt::QueuedConnection);
        emit dataChanged(this->index(index, firstColumn), this->index(index, lastColumn));
        return;
    }
    // The first held change sets the span, and later ones widen it. Example: row 10, columns 7 to
    // 7, then row 3, columns 0 to 0, give rows 3 to 10 and columns 0 to 7, sent as one
    // dataChanged.
    if (FHeldFirstRow < 0) {
        FHeldFirstRow = FHeldLastRow = index;
        FHeldFirstColumn = firstColumn;
        FHeldLastColumn = lastColumn;
        return;
    }
    FHeldFirstRow = std::min(FHeldFirstRow, index);
    FHeldLastRow = std::max(FHeldLastRow, index);
    FHeldFirstColumn = std::min(FHeldFirstColumn, firstColumn);
    FHeldLastColumn = std::max(FHeldLastColumn, lastColumn);
}

void TBatchListModel::tellHeldChanges() {
    if (FHeldFirstRow < 0) {
        return;
    }
    const int first = FHeldFirstRow;
    // Rows may have left since they were held, so the span is clipped to the last row and dropped
    // when nothing is left.
    const int last = std::min(FHeldLastRow, rowCount() - 1);
    FHeldFirstRow = FHeldLastRow = -1;
    if (first <= last) {
        emit dataChanged(index(first, FHeldFirstColumn), index(last, FHeldLastColumn));
    }
}

void TBatchListModel::removeRow(TBatchRow* row) {
    const int index = IndexOf(row);
    if (index < 0) {
        return;
    }
    // The held changes name rows by their place, which the removal changes.
    tellHeldChanges();
    beginRemoveRows({}, index, index);
    // Moved out before the erase, so the row is destroyed only when this method returns, after
    // endRemoveRows has told the views.
    std::unique_ptr<TBatchRow> gone = std::move(FRows[static_cast<std::size_t>(index)]);
    FRows.erase(FRows.begin() + index);
    endRemoveRows();
}
