#include "undo_history.h"

#include "batch_list_un.h"
#include "metadata_panel_un.h"

#include "image_info_un.h"

#include <QAction>
#include <QDir>
#include <QHash>
#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

QString stepText(TStepKind kind, std::size_t count) {
    QString what;
    switch (kind) {
        case TStepKind::Apply:
            what = QStringLiteral("apply to");
            break;
        case TStepKind::Delete:
            what = QStringLiteral("delete of");
            break;
        case TStepKind::TidyKeywords:
            what = QStringLiteral("tidy keywords of");
            break;
        case TStepKind::Paste:
            what = QStringLiteral("paste to");
            break;
        case TStepKind::AddKeywords:
            what = QStringLiteral("add keywords to");
            break;
        case TStepKind::Import:
            what = QStringLiteral("import of");
            break;
    }
    return QStringLiteral("%1 %2 %3")
        .arg(what)
        .arg(count)
        .arg(count == 1 ? QStringLiteral("image") : QStringLiteral("images"));
}

// A record of the batch as it was before a step.
struct TSeen {
    TPTImageInfo* Record;
    std::weak_ptr<const void> Alive;
    TImageValues Values;
    int Row;
    QString Hash;  // taken only for the pictures the step may take out of the batch
};

}  // namespace

// The history restores a step itself before it moves the stack, so that a restore that failed
// leaves the stack where it was: the stack's own calls have nothing left to do.
class TUndoHistory::TStep : public QUndoCommand {
  public:
    TStep(const QString& text, std::vector<TStepChange> changes, std::vector<TStepRemoval> removals)
        : QUndoCommand(text), Changes(std::move(changes)), Removals(std::move(removals)) {}

    void undo() override {}
    void redo() override {}

    const std::vector<TStepChange> Changes;
    const std::vector<TStepRemoval> Removals;  // in the order of their rows
};

TUndoHistory::TUndoHistory(const TUndoHistoryContext& context, QObject* parent)
    : QObject(parent), FContext(context), FStack(new QUndoStack(this)) {
    // The session keeps every step: each holds values only.
    FStack->setUndoLimit(0);
    connect(FStack, &QUndoStack::indexChanged, this, [this] { updateActions(); });
    updateActions();
}

TUndoHistory::~TUndoHistory() = default;

void TUndoHistory::updateActions() {
    const auto name = [](QAction& action, const QString& verb, bool can, const QString& what) {
        action.setEnabled(can);
        action.setText(can ? verb + QLatin1Char(' ') + what : verb);
        action.setIconText(verb);
    };
    name(FContext.UndoAction, QStringLiteral("Undo"), FStack->canUndo(), FStack->undoText());
    name(FContext.RedoAction, QStringLiteral("Redo"), FStack->canRedo(), FStack->redoText());
}

void TUndoHistory::Record(TStepKind kind, const std::function<void()>& operation) {
    if (FBusy) {
        operation();
        return;
    }
    TBatchList& list = FContext.List;
    std::vector<TSeen> seen;
    seen.reserve(static_cast<std::size_t>(list.RowCount()));
    for (int row = 0; row < list.RowCount(); ++row) {
        TPTImageInfo* record = list.RecordAt(row);
        if (record == nullptr) {
            continue;
        }
        TSeen entry{record, record->LivenessToken(), record->StoredValues(), row, QString()};
        // A picture taken out of the batch is known afterwards by what was kept of it now.
        if (kind == TStepKind::Delete && list.IsRowSelected(row)) {
            entry.Hash = record->CurrentContentHashIfFile().value_or(QString());
        }
        seen.push_back(std::move(entry));
    }

    FBusy = true;
    const std::uint64_t change = TPTImageInfo::BeginRecordedChange();
    try {
        operation();
    } catch (...) {
        TPTImageInfo::EndRecordedChange();
        FBusy = false;
        throw;
    }
    TPTImageInfo::EndRecordedChange();
    FBusy = false;

    std::vector<TStepChange> changes;
    std::vector<TStepRemoval> removals;
    for (const TSeen& entry : seen) {
        // A released record lives on until the events run, without its row.
        if (entry.Alive.expired() || list.RowOf(entry.Record) < 0) {
            if (!entry.Hash.isEmpty()) {
                removals.push_back({entry.Hash, entry.Values.FileName, entry.Row});
            }
            continue;
        }
        TPTImageInfo& record = *entry.Record;
        TImageValues now = record.StoredValues();
        if (now == entry.Values) {
            continue;
        }
        // Saved in this change: under the hash the save looked up a moment ago.
        std::optional<QString> hash = record.HashSavedIn(change);
        if (!hash) {
            hash = record.CurrentContentHashIfFile();
        }
        if (!hash) {
            continue;
        }
        changes.push_back({std::move(*hash), record.FileName, entry.Values, std::move(now)});
    }
    if (changes.empty() && removals.empty()) {
        return;
    }
    const std::size_t count = std::max(changes.size(), removals.size());
    FStack->push(new TStep(stepText(kind, count), std::move(changes), std::move(removals)));
}

bool TUndoHistory::Undo() {
    if (FBusy || !FStack->canUndo() || !FContext.Panel.CheckAndApplyPendingEdits()) {
        return false;
    }
    // Saving the pending edit let events run: the history is read again.
    if (FBusy || !FStack->canUndo()) {
        return false;
    }
    const auto* step = static_cast<const TStep*>(FStack->command(FStack->index() - 1));
    if (!restore(*step, true)) {
        return false;
    }
    FStack->undo();
    return true;
}

bool TUndoHistory::Redo() {
    if (FBusy || !FStack->canRedo() || !FContext.Panel.CheckAndApplyPendingEdits()) {
        return false;
    }
    if (FBusy || !FStack->canRedo()) {
        return false;
    }
    const auto* step = static_cast<const TStep*>(FStack->command(FStack->index()));
    if (!restore(*step, false)) {
        return false;
    }
    FStack->redo();
    return true;
}

bool TUndoHistory::restore(const TStep& step, bool before) {
    FBusy = true;
    try {
        bool done = saveValues(step.Changes, before);
        TBatchList& list = FContext.List;
        if (done && !step.Removals.empty()) {
            if (before) {
                // In the order of their rows, each goes back where it was.
                for (const TStepRemoval& removal : step.Removals) {
                    list.InsertImageFile(removal.Path, std::min(removal.Row, list.RowCount()));
                }
            } else {
                std::vector<std::pair<TPTImageInfo*, std::weak_ptr<const void>>> gone;
                for (int row = 0; row < list.RowCount(); ++row) {
                    TPTImageInfo* record = list.RecordAt(row);
                    if (record == nullptr) {
                        continue;
                    }
                    const QString key = BatchPathKey(record->FileName);
                    const bool removed = std::any_of(step.Removals.begin(), step.Removals.end(),
                                                     [&](const TStepRemoval& removal) {
                                                         return BatchPathKey(removal.Path) == key;
                                                     });
                    if (removed) {
                        gone.emplace_back(record, record->LivenessToken());
                    }
                }
                for (const auto& [record, alive] : gone) {
                    if (!alive.expired() && list.RowOf(record) >= 0) {
                        record->Remove();
                    }
                }
            }
            list.UpdateStatusCounts();
        }
        FBusy = false;
        return done;
    } catch (...) {
        FBusy = false;
        throw;
    }
}

bool TUndoHistory::saveValues(const std::vector<TStepChange>& changes, bool before) {
    if (changes.empty()) {
        return true;
    }
    TBatchList& list = FContext.List;
    // The records that show the pictures now: the one at the picture's path when it still holds
    // the same picture, else any of the same content.
    QHash<QString, TPTImageInfo*> atPath;
    for (int row = 0; row < list.RowCount(); ++row) {
        if (TPTImageInfo* record = list.RecordAt(row)) {
            atPath.insert(BatchPathKey(record->FileName), record);
        }
    }
    const auto showing = [&](const TStepChange& change) -> TPTImageInfo* {
        TPTImageInfo* record = atPath.value(BatchPathKey(change.Path));
        if (record != nullptr && record->CurrentContentHashIfFile() == change.Hash) {
            return record;
        }
        for (TPTImageInfo* other : atPath) {
            if (other->CurrentContentHashIfFile() == change.Hash) {
                return other;
            }
        }
        return nullptr;
    };
    struct TTarget {
        TPTImageInfo* Record;
        std::weak_ptr<const void> Alive;
        const TImageValues* Values;
    };
    std::vector<TTarget> targets;
    for (const TStepChange& change : changes) {
        if (TPTImageInfo* record = showing(change)) {
            targets.push_back(
                {record, record->LivenessToken(), before ? &change.Before : &change.After});
        }
    }

    // Every picture in one transaction, written before any record changes: a failure leaves
    // the store, the rows and the panel as they were.
    TImageInfoStore& store = FContext.Host.Store();
    if (store.InBatch()) {
        return false;
    }
    try {
        store.BeginBatch();
        for (const TStepChange& change : changes) {
            store.SaveInBatch(change.Hash, before ? change.Before : change.After);
        }
        store.CommitBatch();
    } catch (const ESqliteError& error) {
        try {
            store.RollbackBatch();
        } catch (const ESqliteError&) {
            // The question is about the store failing; the transaction ends with the connection.
        }
        AskAboutStoreFailure(FContext.Host, error);
        return false;
    }

    for (const TTarget& target : targets) {
        // Rows are redrawn as they change, which runs events: a picture may have left.
        if (!target.Alive.expired()) {
            target.Record->SetStoredValues(*target.Values);
            target.Record->RefreshRow();
        }
    }
    for (const TTarget& target : targets) {
        if (!target.Alive.expired()) {
            FContext.Panel.RecordChanged(*target.Record);
        }
    }
    list.UpdateStatusCounts();
    return true;
}
