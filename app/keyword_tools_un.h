#pragma once

#include "agency_rules.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <unordered_map>

class QAction;
class QLabel;
class QPushButton;
class TBatchList;
class TMetadataPanel;
class TPTImageInfo;

// The keyword editor's helpers: its live count, the agency warnings of the shown picture,
// tidying the keywords of the selected pictures and finding the next picture with a warning.
class TKeywordTools : public QObject {
  public:
    TKeywordTools(TBatchList& list, TMetadataPanel& panel, QAction& tidyAction,
                  TLoadedAgencyRules rules);

    const TLoadedAgencyRules& Rules() const { return FRules; }
    // Keeps the rules in the user's own rules file and checks by them from now on. False, with
    // the reason in the status bar, when the file cannot be written; the rules then stay.
    bool SaveRules(const TAgencyRules& rules, const QString& userFile);
    // The warnings of a picture's stored values.
    QStringList WarningsOf(const TPTImageInfo& record);

    void TidyKeywordsActionExecute();
    void FindNextWarningActionExecute();

    QLabel* lbKeywordCount = nullptr;
    QLabel* lbWarnings = nullptr;
    QPushButton* bbTidyKeywords = nullptr;

  private:
    struct TFactsEntry {
        std::weak_ptr<const void> Alive;
        TPictureFacts Facts;
    };

    // The panel's picture when it is the one selected row's record; none otherwise.
    const TPTImageInfo* shownRecord() const;
    // The count and the warnings, from what the fields hold now.
    void updateNotes();
    // Read from the file once per picture: the header and the size do not change under it
    // while it is in the batch.
    const TPictureFacts& factsOf(const TPTImageInfo& record);
    // The shown picture's keywords, tidied in the editor and saved with its other fields.
    void tidyShown(TPTImageInfo& shown);
    void tidySelected(const QList<int>& rows);

    TBatchList& FList;
    TMetadataPanel& FPanel;
    TLoadedAgencyRules FRules;
    std::unordered_map<const TPTImageInfo*, TFactsEntry> FFacts;
    QTimer FLateUpdate;
};
