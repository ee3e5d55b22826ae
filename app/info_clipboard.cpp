/*
 * Copies the description, keywords, price, resize permission and release option of the one picture
 * the panel shows, and pastes them onto the selected pictures or appends typed keywords to them.
 * Copy stores the values in FCopied and enables the Paste action. Both paste and add go through
 * changeSelected. It applies pending panel edits first, then changes each still-living selected
 * record inside a TRecordSaveBatch, saving and redrawing each one. It commits only if every save
 * worked and no upload batch started meanwhile.
 */
#include "info_clipboard.h"

#include "app_texts.h"
#include "batch_list_un.h"
#include "message_boxes.h"
#include "metadata_panel_un.h"

#include "image_info_un.h"
#include "keyword_tidy.h"

#include <QAction>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>

#include <memory>
#include <utility>
#include <vector>

// New entries are compared case-insensitively against the existing ones and against those already
// taken from added. If the existing entries are Sea, sky and added gives SKY, sand, Sand, only
// sand is appended. When nothing is new, the original text comes back unchanged.
QString WithKeywordsAdded(const QString& keywords, const QString& added) {
    QStringList known = KeywordEntries(keywords);
    QStringList extra;
    for (const QString& keyword : KeywordEntries(added)) {
        if (!known.contains(keyword, Qt::CaseInsensitive)) {
            known.append(keyword);
            extra.append(keyword);
        }
    }
    if (extra.isEmpty()) {
        return keywords;
    }
    const QString tail = extra.join(QStringLiteral(", "));
    // If the existing text is blank or only whitespace, the new entries stand alone, so the result
    // never starts with a comma.
    return keywords.trimmed().isEmpty() ? tail : keywords + QStringLiteral(", ") + tail;
}

TInfoClipboard::TInfoClipboard(const TInfoClipboardContext& context, QObject* parent)
    : QObject(parent), FContext(context) {
    // This is the default asker, kept in a member so it can be replaced. A cancelled dialog gives
    // nullopt; otherwise the raw typed text is returned.
    AskKeywords = [this]() -> std::optional<QString> {
        QInputDialog dialog(FContext.Window);
        dialog.setWindowTitle(QStringLiteral("Add keywords"));
        dialog.setLabelText(
            QStringLiteral("Keywords to add to the selected pictures,\n"
                           "separated by commas:"));
        dialog.setInputMode(QInputDialog::TextInput);
        dialog.setObjectName(QStringLiteral("AddKeywordsDialog"));
        if (auto* field = dialog.findChild<QLineEdit*>()) {
            field->setAccessibleName(QStringLiteral("Keywords to add"));
        }
        if (dialog.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        return dialog.textValue();
    };
}

void TInfoClipboard::CopyInformationActionExecute() {
    TBatchList& list = FContext.List;
    // What is typed for the shown picture is part of what it shows.
    if (!FContext.Panel.CheckAndApplyPendingEdits()) {
        return;
    }
    const TPTImageInfo* shown = FContext.Panel.PanelImage();
    const QList<int> rows = list.SelectedRows();
    // Copying needs exactly one selected row, and it must be the record the panel shows, so what
    // is copied is what the user sees.
    if (shown == nullptr || rows.size() != 1 || list.RecordAt(rows.first()) != shown) {
        list.SetActivityText(QStringLiteral("Select one picture to copy its information"));
        return;
    }
    FCopied = TCopiedInformation{shown->Description, shown->Keywords, shown->Price,
                                 shown->AllowResized, shown->ReleaseOption};
    FContext.PasteAction.setEnabled(true);
    list.SetActivityText(QStringLiteral("Copied the information of ") +
                         QFileInfo(shown->FileName).fileName());
}

void TInfoClipboard::PasteInformationActionExecute() {
    if (!FCopied) {
        return;
    }
    // The lambda reads this local copy, so the values stay fixed for the whole paste even if
    // events that run meanwhile replace FCopied.
    const TCopiedInformation copied = *FCopied;
    changeSelected(QStringLiteral("Pasting information..."), [&copied](TPTImageInfo& record) {
        record.Description = copied.Description;
        record.Keywords = copied.Keywords;
        record.Price = copied.Price;
        record.AllowResized = copied.AllowResized;
        record.ReleaseOption = copied.ReleaseOption;
    });
}

void TInfoClipboard::AddKeywordsActionExecute() {
    if (FContext.List.SelectedCount() == 0) {
        FContext.List.SetActivityText(QStringLiteral("Select the pictures to add keywords to"));
        return;
    }
    const std::optional<QString> added = AskKeywords();
    // A cancelled dialog, or text that yields no keyword entries, does nothing and shows no
    // message.
    if (!added || KeywordEntries(*added).isEmpty()) {
        return;
    }
    // The dialog let events run: a batch may have started meanwhile.
    if (FContext.UploaderBusy()) {
        FContext.Boxes.Show(FContext.Window, kMainWindowTitle, kBusyRefusal, TMsgIcon::Information,
                            mbOK);
        return;
    }
    changeSelected(QStringLiteral("Adding keywords..."), [&added](TPTImageInfo& record) {
        // A record that already holds every added keyword is left as it is, so changeSelected sees
        // no change and neither saves it nor marks it as not uploaded.
        const QString keywords = WithKeywordsAdded(record.Keywords, *added);
        if (keywords != record.Keywords) {
            record.SetKeywords(keywords);
        }
    });
}

void TInfoClipboard::changeSelected(const QString& activity,
                                    const std::function<void(TPTImageInfo&)>& change) {
    TBatchList& list = FContext.List;
    if (!FContext.Panel.CheckAndApplyPendingEdits()) {
        return;
    }
    // Each record is paired with a weak liveness token, so that a record that goes away while
    // events run is skipped instead of used.
    std::vector<std::pair<TPTImageInfo*, std::weak_ptr<const void>>> selected;
    for (const int row : list.SelectedRows()) {
        if (TPTImageInfo* record = list.RecordAt(row)) {
            selected.emplace_back(record, record->LivenessToken());
        }
    }
    if (selected.empty()) {
        list.SetActivityText(QStringLiteral("Select the pictures to change"));
        return;
    }
    list.SetActivityText(activity);
    bool uploadStarted = false;
    try {
        TRecordSaveBatch batch;
        bool saved = true;
        for (const auto& [record, alive] : selected) {
            // Rows are redrawn as they change, which runs events: a picture may have left.
            if (alive.expired()) {
                continue;
            }
            // The record is remembered before it changes, so an uncommitted batch has its old
            // values to restore.
            batch.Remember(*record);
            const TImageValues before = record->StoredValues();
            change(*record);
            // An unchanged record is not saved and keeps its upload state.
            if (record->StoredValues() == before) {
                continue;
            }
            // As after an Apply, a picture whose information changed counts as not uploaded.
            record->UploadResult.clear();
            record->UploadDate = 0;
            if (!batch.Save(*record)) {
                saved = false;
                break;
            }
            record->RefreshRow();
            // A batch started meanwhile: the change is one or none, so the batch going out of
            // scope uncommitted takes back what was done.
            if (FContext.UploaderBusy()) {
                uploadStarted = true;
                break;
            }
        }
        if (saved && !uploadStarted) {
            batch.Commit();
        }
    } catch (...) {
        // The activity text is cleared before rethrowing, so it does not stay stuck on the message
        // set above.
        list.SetActivityText(QString());
        throw;
    }
    // A failed batch has put the records back; either way the panel shows what they hold.
    for (const auto& [record, alive] : selected) {
        if (!alive.expired()) {
            FContext.Panel.RecordChanged(*record);
        }
    }
    // Counts are recomputed because changed records lost their upload results.
    list.UpdateStatusCounts();
    list.SetActivityText(QString());
    if (uploadStarted) {
        FContext.Boxes.Show(FContext.Window, kMainWindowTitle, kBusyRefusal, TMsgIcon::Information,
                            mbOK);
    }
}
