#include "batch_filter.h"

#include "batch_model.h"

TBatchFilter::TBatchFilter(TBatchListModel& model, QObject* parent)
    : QSortFilterProxyModel(parent), FModel(model) {
    // Rows are filtered when the criteria change, not each time a row's data does.
    setDynamicSortFilter(false);
    setSourceModel(&model);
}

void TBatchFilter::SetCriteria(const QString& text, TKind kind) {
    FNeedle = text.toCaseFolded();
    FMatcher.setPattern(FNeedle);
    FMatcher.setCaseSensitivity(Qt::CaseSensitive);
    FKind = kind;
}

bool TBatchFilter::Matches(int sourceRow) const {
    if (!Active()) {
        return true;
    }
    const TBatchRow& row = *FModel.Row(sourceRow);
    const TPTImageInfo* record = row.Record();
    // A row whose record has not written it yet (one being added) cannot be judged yet.
    if (record == nullptr) {
        return true;
    }
    switch (FKind) {
        case fkIncomplete:
            if (record->IsComplete()) {
                return false;
            }
            break;
        case fkWithWarnings:
            if (!FModel.RowWarnings || FModel.RowWarnings(*record).isEmpty()) {
                return false;
            }
            break;
        case fkUploaded:
            if (row.StateIcon() != siUploaded && !record->IsUploaded()) {
                return false;
            }
            break;
        case fkAll:
            break;
    }
    return FNeedle.isEmpty() || FMatcher.indexIn(row.FoldedText()) >= 0;
}

bool TBatchFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    return !sourceParent.isValid() && Matches(sourceRow);
}
