/*
 * Adds a keyword count, a Tidy keywords button and a warnings label under the metadata panel's
 * keywords column, and keeps them current. updateNotes recomputes all three from the panel's
 * fields whenever the keyword or description text changes, and again after a selection change
 * through a zero-interval timer. Warnings are checked only for the single selected record that the
 * panel shows. Per-picture facts read from the file are cached by record address and checked
 * against each record's liveness token. Tidying either edits and applies the shown picture through
 * the panel or rewrites the selected records in one save batch; finding the next warning walks the
 * rows cyclically from the selection.
 */
#include "keyword_tools_un.h"

#include "batch_list_un.h"
#include "metadata_panel_un.h"

#include "image_info_un.h"
#include "keyword_tidy.h"

#include <QAction>
#include <QDir>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Warning lines the label shows before it summarises the rest.
constexpr qsizetype kShownWarnings = 4;

QString keywordCount(qsizetype count) {
    // Singular only for exactly one, so zero reads "0 keywords".
    return count == 1 ? QStringLiteral("1 keyword") : QStringLiteral("%1 keywords").arg(count);
}

QString tidyReport(int duplicates, int empty, int changedPictures, int pictures) {
    // No picture changed: the wording depends only on whether one picture or several were tidied.
    if (changedPictures == 0) {
        return pictures == 1 ? QStringLiteral("The keywords are tidy already")
                             : QStringLiteral(
                                   "The keywords of the selected pictures are tidy "
                                   "already");
    }
    // A picture changed but no keyword was removed, for example when " sea" only lost its blank.
    QString text = duplicates == 0 && empty == 0
                       ? QStringLiteral("Tidied the blanks in the keywords")
                       : QStringLiteral("Removed %1 duplicate and %2 empty keyword(s)")
                             .arg(duplicates)
                             .arg(empty);
    // The picture count appears only for a multiple selection and counts changed pictures, e.g.
    // "of 2 picture(s)" when 2 of 5 selected changed.
    if (pictures > 1) {
        text += QStringLiteral(" of %1 picture(s)").arg(changedPictures);
    }
    return text;
}

}  // namespace

TKeywordTools::TKeywordTools(TBatchList& list, TMetadataPanel& panel, QAction& tidyAction,
                             TLoadedAgencyRules rules)
    : QObject(&panel), FList(list), FPanel(panel), FRules(std::move(rules)) {
    // The widgets belong to the panel and live as long as it does.
    lbKeywordCount = new QLabel(&panel);
    lbKeywordCount->setObjectName(QStringLiteral("lbKeywordCount"));
    bbTidyKeywords = new QPushButton(QStringLiteral("Tidy keywords"), &panel);
    bbTidyKeywords->setObjectName(QStringLiteral("bbTidyKeywords"));
    bbTidyKeywords->setToolTip(
        QStringLiteral("Trim the keywords, and remove empty and repeated ones"));
    // Enter in a field must still press Apply.
    bbTidyKeywords->setAutoDefault(false);
    lbWarnings = new QLabel(&panel);
    lbWarnings->setObjectName(QStringLiteral("lbWarnings"));
    lbWarnings->setWordWrap(true);
    lbWarnings->setTextFormat(Qt::PlainText);
    lbWarnings->setVisible(false);

    auto* row = new QHBoxLayout;
    row->addWidget(lbKeywordCount);
    row->addStretch(1);
    row->addWidget(bbTidyKeywords);
    FPanel.KeywordsColumn->addLayout(row);
    FPanel.KeywordsColumn->addWidget(lbWarnings);

    // The button only triggers the action, so the button and the action run the same
    // TidyKeywordsActionExecute.
    connect(bbTidyKeywords, &QPushButton::clicked, &tidyAction, &QAction::trigger);
    connect(FPanel.moKeywords, &QPlainTextEdit::textChanged, this, [this] { updateNotes(); });
    connect(FPanel.ebDescription, &QLineEdit::textChanged, this, [this] { updateNotes(); });
    // Once the change has run its course: a selection changes while a record is being
    // destroyed too, and the panel shows the new selection only after the list's handler.
    FLateUpdate.setSingleShot(true);
    FLateUpdate.setInterval(0);
    connect(&FLateUpdate, &QTimer::timeout, this, [this] { updateNotes(); });
    // Each selection change restarts the timer, so several changes in one pass of events lead to a
    // single update.
    connect(FList.View().selectionModel(), &QItemSelectionModel::selectionChanged, &FLateUpdate,
            qOverload<>(&QTimer::start));
    // Fills the count and the warnings for the panel as it is at construction.
    updateNotes();
}

const TPictureFacts& TKeywordTools::factsOf(const TPTImageInfo& record) {
    auto found = FFacts.find(&record);
    // Another record may have been made where a removed one was.
    if (found == FFacts.end() || found->second.Alive.expired()) {
        // The entries of pictures gone from the batch go now and then.
        if (FFacts.size() > 2 * static_cast<std::size_t>(FList.RowCount()) + 16) {
            std::erase_if(FFacts, [](const auto& entry) { return entry.second.Alive.expired(); });
        }
        // insert_or_assign replaces a stale entry kept under the same address.
        found = FFacts
                    .insert_or_assign(&record, TFactsEntry{record.LivenessToken(),
                                                           ReadPictureFacts(record.FileName)})
                    .first;
    }
    return found->second.Facts;
}

bool TKeywordTools::SaveRules(const TAgencyRules& rules, const QString& userFile) {
    QSaveFile file(userFile);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so on any
    // failure the old file stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(AgencyRulesJson(rules)) < 0 ||
        !file.commit()) {
        FList.SetActivityText(QStringLiteral("The checks could not be saved in %1 (%2)")
                                  .arg(QDir::toNativeSeparators(userFile), file.errorString()));
        return false;
    }
    // FRules changes only after a successful commit.
    FRules = {rules, userFile, QString()};
    updateNotes();
    // Row tooltips are made when shown, from the rules of the moment.
    FList.View().viewport()->update();
    return true;
}

QStringList TKeywordTools::WarningsOf(const TPTImageInfo& record) {
    // Checks the record's stored fields, whereas updateNotes checks what the panel's fields hold,
    // applied or not.
    return AgencyWarnings(record.Description, record.Keywords, factsOf(record), FRules.Rules);
}

const TPTImageInfo* TKeywordTools::shownRecord() const {
    // Only a record that still has its row in the list is read: the panel may be told late
    // of one that went.
    const TPTImageInfo* shown = FPanel.PanelImage();
    // With several rows selected, or no picture in the panel, there are no warnings to show.
    if (shown == nullptr || FList.SelectedCount() != 1) {
        return nullptr;
    }
    const QList<int> rows = FList.SelectedRows();
    // The panel's record counts only when it is the record in the first selected row.
    return !rows.isEmpty() && FList.RecordAt(rows.first()) == shown ? shown : nullptr;
}

void TKeywordTools::updateNotes() {
    // The count comes from the editor text and is shown even when no single picture is shown.
    const QString count = keywordCount(KeywordEntries(FPanel.moKeywords->toPlainText()).size());
    lbKeywordCount->setText(count);
    lbKeywordCount->setAccessibleName(QStringLiteral("Keyword count: ") + count);
    bbTidyKeywords->setEnabled(FList.SelectedCount() > 0);

    const TPTImageInfo* shown = shownRecord();
    // Warnings reflect unapplied edits in the description and keyword fields.
    const QStringList warnings = shown == nullptr ? QStringList()
                                                  : AgencyWarnings(FPanel.ebDescription->text(),
                                                                   FPanel.moKeywords->toPlainText(),
                                                                   factsOf(*shown), FRules.Rules);
    // A few lines at most, so that the panel keeps its size; the tooltip holds them all.
    QStringList shownLines = warnings.mid(0, kShownWarnings);
    if (warnings.size() > kShownWarnings) {
        shownLines.append(
            QStringLiteral("%1 more warning(s)").arg(warnings.size() - kShownWarnings));
    }
    lbWarnings->setText(shownLines.join(QLatin1Char('\n')));
    lbWarnings->setToolTip(warnings.join(QLatin1Char('\n')));
    lbWarnings->setAccessibleName(QStringLiteral("Warnings: ") +
                                  warnings.join(QStringLiteral("; ")));
    lbWarnings->setVisible(!warnings.isEmpty());
}

void TKeywordTools::TidyKeywordsActionExecute() {
    const QList<int> rows = FList.SelectedRows();
    if (rows.isEmpty()) {
        FList.SetActivityText(QStringLiteral("Select the pictures whose keywords to tidy"));
        return;
    }
    TPTImageInfo* shown = FPanel.PanelImage();
    // The shown picture is tidied in the editor, so its unapplied edits to other fields are saved
    // along with it; any other selection is tidied from the stored records.
    if (rows.size() == 1 && shown != nullptr && FList.RowOf(shown) == rows.first()) {
        tidyShown(*shown);
    } else {
        tidySelected(rows);
    }
}

void TKeywordTools::tidyShown(TPTImageInfo& shown) {
    const QString text = FPanel.moKeywords->toPlainText();
    const TKeywordTidy tidy = TidyKeywords(text);
    // Keywords that are tidy already are neither set nor saved; the report then says so.
    const bool changed = tidy.Changed(text);
    if (changed) {
        FPanel.moKeywords->setPlainText(JoinKeywords(tidy.Keywords));
        // Saved as Apply saves it, with the picture's other fields; a refusal has been said.
        if (!FPanel.ApplyChangesToImage(shown, true)) {
            return;
        }
    }
    FList.SetActivityText(
        tidyReport(tidy.DuplicatesRemoved, tidy.EmptyRemoved, changed ? 1 : 0, 1));
}

void TKeywordTools::tidySelected(const QList<int>& rows) {
    int duplicates = 0;
    int empty = 0;
    int changedPictures = 0;
    bool saved = true;
    {
        // One transaction: a failure leaves every picture as it was.
        TRecordSaveBatch batch;
        for (const int row : rows) {
            // A selected row past the end, or one without a record, is skipped.
            TPTImageInfo* record = row < FList.RowCount() ? FList.RecordAt(row) : nullptr;
            if (record == nullptr) {
                continue;
            }
            const TKeywordTidy tidy = TidyKeywords(record->Keywords);
            // An unchanged record is neither remembered nor saved.
            if (!tidy.Changed(record->Keywords)) {
                continue;
            }
            batch.Remember(*record);
            record->SetKeywords(JoinKeywords(tidy.Keywords));
            // Changed information counts as not uploaded, as after Apply.
            record->UploadResult.clear();
            record->UploadDate = 0;
            // A failed save asks the user, which runs events: nothing held is used after it.
            if (!batch.Save(*record)) {
                saved = false;
                // Stops at the first failed save; the counts so far are not reported.
                break;
            }
            record->RefreshRow();
            duplicates += tidy.DuplicatesRemoved;
            empty += tidy.EmptyRemoved;
            ++changedPictures;
        }
        // Commit runs only when every save succeeded.
        if (saved && !batch.Commit()) {
            saved = false;
        }
    }
    // The batch's scope has ended here; the counts and the message follow either outcome.
    FList.UpdateStatusCounts();
    FList.SetActivityText(
        saved ? tidyReport(duplicates, empty, changedPictures, static_cast<int>(rows.size()))
              : QStringLiteral("The keywords could not be saved; nothing "
                               "was changed"));
}

void TKeywordTools::FindNextWarningActionExecute() {
    const int count = FList.RowCount();
    const QList<int> selected = FList.SelectedRows();
    // The search starts after the last selected row, or after the current row when nothing is
    // selected.
    const int start = !selected.isEmpty() ? selected.last() : FList.CurrentRow();
    for (int step = 1; step <= count; ++step) {
        // Each row is visited once, starting just after start and ending on start itself: with
        // start 2 and 5 rows the order is 3, 4, 0, 1, 2; with start -1 it is 0 to 4.
        const int row = (start + step + count) % count;
        const TPTImageInfo* record = FList.RecordAt(row);
        // Among the rows shown.
        if (record == nullptr || !FList.IsRowVisible(row) || WarningsOf(*record).isEmpty()) {
            continue;
        }
        FList.SetActivityText(QString());
        // Clearing the selection first lets the panel leave its picture before the new row is
        // selected.
        FList.ClearSelection();
        // Leaving the shown picture may have asked something, and the batch changed meanwhile.
        if (row < FList.RowCount() && FList.RecordAt(row) == record) {
            FList.SelectRow(row);
        }
        return;
    }
    // Also the message for an empty batch, where the loop never runs.
    FList.SetActivityText(QStringLiteral("No picture in the batch has a warning"));
}
