#pragma once

#include <QSortFilterProxyModel>
#include <QString>
#include <QStringMatcher>

class TBatchListModel;

// Which rows of the batch list show: those whose file name, description or keywords contain a
// text (letter case ignored), of one kind. Never sorts. Rows are kept or hidden when the filter
// changes, not when a row's texts change: a row being edited does not vanish under the user,
// and a row just added shows until the filter is changed again.
class TBatchFilter : public QSortFilterProxyModel {
  public:
    enum TKind : int { fkAll, fkIncomplete, fkWithWarnings, fkUploaded };

    TBatchFilter(TBatchListModel& model, QObject* parent);

    // Takes the new text and kind; the rows follow at the next Refilter.
    void SetCriteria(const QString& text, TKind kind);
    void Refilter() { invalidateFilter(); }
    bool Active() const { return FKind != fkAll || !FNeedle.isEmpty(); }
    // Whether the source row passes the criteria as they are now.
    bool Matches(int sourceRow) const;

  protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

  private:
    TBatchListModel& FModel;
    QString FNeedle;  // case folded
    QStringMatcher FMatcher;
    TKind FKind = fkAll;
};
