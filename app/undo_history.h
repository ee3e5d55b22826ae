#pragma once

#include "image_info_store.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QAction;
class QUndoStack;
class TBatchList;
class TImageRecordHost;
class TMetadataPanel;

// What the history needs of the window around it.
struct TUndoHistoryContext {
    TBatchList& List;
    TMetadataPanel& Panel;
    TImageRecordHost& Host;
    QAction& UndoAction;
    QAction& RedoAction;
};

// The kinds of change the history takes back; each names its steps.
enum class TStepKind { Apply, Delete, TidyKeywords, Paste, AddKeywords, Import };

// One picture's stored information before and after a step. Pictures are known by their
// content hash and path, not by their records: a record may be made anew meanwhile, and the
// store keeps the information of a picture that left the batch.
struct TStepChange {
    QString Hash;
    QString Path;
    TImageValues Before;
    TImageValues After;
};

// A picture a step took out of the batch, and the row it had.
struct TStepRemoval {
    QString Hash;
    QString Path;
    int Row = 0;
};

// The changes of the batch's information made in this session, to be taken back and made
// again, step by step. Only values are kept, never pictures or records.
class TUndoHistory : public QObject {
  public:
    TUndoHistory(const TUndoHistoryContext& context, QObject* parent);
    ~TUndoHistory() override;

    // Runs the operation and keeps what it changed in the batch's pictures as one step; none
    // when it changed nothing.
    void Record(TStepKind kind, const std::function<void()>& operation);

    // Each applies what the panel holds first, as leaving the picture would. False when
    // nothing was done: no step, a pending edit that cannot be saved, or a failed save, after
    // which every picture is as it was.
    bool Undo();
    bool Redo();

    QUndoStack& Stack() const { return *FStack; }

  private:
    class TStep;

    // Gives every picture of the step its before or after values in one transaction, and the
    // batch its rows back or takes them out again.
    bool restore(const TStep& step, bool before);
    bool saveValues(const std::vector<TStepChange>& changes, bool before);
    void updateActions();

    TUndoHistoryContext FContext;
    QUndoStack* FStack;
    // A step is being recorded or restored: what runs inside it is part of it.
    bool FBusy = false;
};
