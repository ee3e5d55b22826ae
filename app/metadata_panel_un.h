#pragma once

#include <QGroupBox>
#include <QStringList>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class TBatchList;
class TMessageBoxes;
class TPTImageInfo;
class TPreviewPanel;
class TRecordSaveBatch;
struct TCommands;

// What the metadata panel needs of the window around it.
struct TMetadataPanelContext {
    TBatchList& List;
    TPreviewPanel& Preview;
    TMessageBoxes& Boxes;
    const TCommands& Commands;
    QWidget* Window;
    std::function<bool()> UploaderBusy;
    // True while the engine holds this record for its upload.
    std::function<bool(const TPTImageInfo&)> IsBeingUploaded;
    // Lets pending window events run between two images of a multi-image apply.
    std::function<void()> ProcessPendingEvents;
    std::function<void()> ShowPreparePage;
    std::function<void()> ShowUploadPage;
};

// The " Information: " group: the description, keywords, price, resize and release of the
// selected images, and applying them.
class TMetadataPanel : public QGroupBox {
  public:
    TMetadataPanel(const TMetadataPanelContext& context, QWidget* parent);

    // Runs the Apply button's work; the window wraps it to keep it as one step of its history.
    std::function<void(const std::function<void()>&)> AroundApply;

    // The user changed a field since the panel was last filled.
    bool ImageInfoChanged = false;
    // The row last selected or last applied; -1 at start.
    int LastSelectedIndex = -1;

    // The entries of the release drop-down, selecting the first one.
    void FillReleaseOptions(const QStringList& options);
    // The record whose values the panel shows and whose pending edits it holds; none when it
    // shows no single image.
    TPTImageInfo* PanelImage() const { return FPanelImage; }
    // A record leaves the batch: edits pending for it go with it.
    void RecordGone(const TPTImageInfo& record);
    // A record's information was changed from elsewhere: the panel shows it anew if it shows
    // that record.
    void RecordChanged(const TPTImageInfo& record);
    // True when "Select next uncompleted image" is chosen.
    bool SelectNextUncompleted() const;
    void SetSelectNextUncompleted(bool uncompleted);

    // The batch list's selection change; false stops the handling of the rest of the change.
    bool lvImagesSelectItem(int row, bool selected, int selectedCount);
    void ResetImageInfoChanged();
    void moKeywordsEnter();
    void cbApplyKeywordsToAllClick();
    void bbApplyChangesClick();
    void bbProceedToUploadClick();
    // Writes the fields into one record and saves it, within the batch when one is given; false
    // when the operation calling it must stop (a transfer in progress, a price that is not a
    // number, the batch failed).
    bool ApplyChangesToImage(TPTImageInfo& record, bool withDescriptionAndKeywords,
                             TRecordSaveBatch* batch = nullptr);
    // False, with the first incomplete image selected, while the batch has one.
    bool CheckImagesComplete();
    // Saves an edit still pending for the panel's image, as leaving the image would; false
    // when it cannot be saved (the price is not a number), after saying so.
    bool ApplyPendingEdits();
    // False, after saying so, when an edit pending for the panel's image could not be saved
    // (the price is not a number); nothing is saved.
    bool CanApplyPendingEdits();
    // Whether an edit pending for the panel's image can be saved, without saying anything.
    bool PendingEditsReadable() const;
    // Both of the above: checks, then saves the pending edit; false, after saying so, when it
    // could not be saved, and then nothing was.
    bool CheckAndApplyPendingEdits() { return CanApplyPendingEdits() && ApplyPendingEdits(); }

    // The controls, for the window's layout, its settings and tests.
    QLineEdit* ebDescription = nullptr;
    QLabel* lbKeywords = nullptr;
    QPlainTextEdit* moKeywords = nullptr;
    QCheckBox* cbApplyKeywordsToAll = nullptr;
    QLineEdit* ebPrice = nullptr;
    QCheckBox* cbAllowResized = nullptr;
    QComboBox* cbReleaseInfo = nullptr;
    QRadioButton* rbSelectNextFile = nullptr;
    QRadioButton* rbSelectNextUncompletedFile = nullptr;
    QPushButton* bbApplyChanges = nullptr;
    QPushButton* bbProceedToUpload = nullptr;
    // The keyword editor and what goes under it.
    QVBoxLayout* KeywordsColumn = nullptr;

  private:
    void createControls();
    // Shows what the list has selected: the fields of one image, or nothing of several or none.
    // `nextCount` is the count of the same change's next row, -1 after its last: what that
    // row's call shows again, or clears, is left to it.
    void showSelection(int selectedCount, int nextCount = -1);
    // A pending edit was refused: the list selects the panel's image again, once the change
    // that was refused has run its course.
    void restoreSelectionToPanelImage();
    void fillFromRecord(const TPTImageInfo& record);
    void clearFields();
    void setTextFieldsEnabled(bool enabled);
    // The fields that take what is typed for the selected images.
    void enableFields(int selectedCount);
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool applyFields(TPTImageInfo& record, bool withDescriptionAndKeywords,
                     TRecordSaveBatch* batch);
    // The price typed, none when the field is empty; false, after saying so, when it is no
    // price (see parsePrice).
    bool readPrice(const TPTImageInfo& record, std::optional<double>& price);

    TMetadataPanelContext FContext;
    TPTImageInfo* FPanelImage = nullptr;
    bool FApplyingMany = false;
    // A selection change is being handled; a change made in the events it lets run only marks
    // FSelectionChangedMeanwhile, and the outer handling shows the selection once it is back.
    bool FInSelectItem = false;
    bool FSelectionChangedMeanwhile = false;
    // The list is being given back the panel's image, or will be soon.
    bool FRestoringSelection = false;
    bool FRestorePending = false;
};
