#include "metadata_panel_un.h"

#include "app_texts.h"
#include "batch_list_un.h"
#include "commands_un.h"
#include "message_boxes.h"
#include "preview_un.h"

#include "image_info_un.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace {

const QString kGroupCaption = QStringLiteral(" Information: ");
const QString kKeywordsPlaceholder = QStringLiteral("(optional)");
constexpr int kCaptionPathLength = 80;
constexpr int kPriceFieldWidth = 80;

QLocale userLocale() {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

}  // namespace

TMetadataPanel::TMetadataPanel(const TMetadataPanelContext& context, QWidget* parent)
    : QGroupBox(kGroupCaption, parent), FContext(context) {
    setObjectName(QStringLiteral("gbInformation"));
    createControls();
}

void TMetadataPanel::createControls() {
    ebDescription = new QLineEdit(this);
    ebDescription->setObjectName(QStringLiteral("ebDescription"));
    auto* lbDescription = new QLabel(QStringLiteral("Description: "), this);
    lbDescription->setBuddy(ebDescription);
    ebDescription->setAccessibleName(QStringLiteral("Description"));

    moKeywords = new QPlainTextEdit(this);
    moKeywords->setObjectName(QStringLiteral("moKeywords"));
    moKeywords->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    moKeywords->setTabChangesFocus(true);
    // A real placeholder: the field's text stays empty, so that nothing reads or stores the
    // placeholder as keywords. Screen readers get it as the description, as with a line edit.
    moKeywords->setPlaceholderText(kKeywordsPlaceholder);
    moKeywords->setAccessibleName(QStringLiteral("Keywords"));
    moKeywords->setAccessibleDescription(kKeywordsPlaceholder);
    moKeywords->setFixedHeight(moKeywords->fontMetrics().lineSpacing() * 3 + 12);
    moKeywords->installEventFilter(this);
    lbKeywords = new QLabel(QStringLiteral("Keywords:"), this);
    lbKeywords->setBuddy(moKeywords);

    cbApplyKeywordsToAll = new QCheckBox(
        QStringLiteral("Apply the same description and keywords to all selected images"), this);
    cbApplyKeywordsToAll->setObjectName(QStringLiteral("cbApplyKeywordsToAll"));
    cbApplyKeywordsToAll->setVisible(false);

    ebPrice = new QLineEdit(this);
    ebPrice->setObjectName(QStringLiteral("ebPrice"));
    ebPrice->setFixedWidth(kPriceFieldWidth);
    ebPrice->setAccessibleName(QStringLiteral("Price"));
    auto* lbPrice = new QLabel(QStringLiteral("Price:"), this);
    lbPrice->setBuddy(ebPrice);

    cbAllowResized = new QCheckBox(QStringLiteral("Enable selling resizes"), this);
    cbAllowResized->setObjectName(QStringLiteral("cbAllowResized"));

    cbReleaseInfo = new QComboBox(this);
    cbReleaseInfo->setObjectName(QStringLiteral("cbReleaseInfo"));
    cbReleaseInfo->setEditable(false);
    cbReleaseInfo->setAccessibleName(QStringLiteral("Release"));
    cbReleaseInfo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* lbRelease = new QLabel(QStringLiteral("Release:"), this);
    lbRelease->setBuddy(cbReleaseInfo);

    auto* lbAfterUpdate = new QLabel(QStringLiteral("After update:"), this);
    rbSelectNextFile = new QRadioButton(QStringLiteral("Select next image"), this);
    rbSelectNextFile->setObjectName(QStringLiteral("rbSelectNextFile"));
    rbSelectNextUncompletedFile =
        new QRadioButton(QStringLiteral("Select next uncompleted image"), this);
    rbSelectNextUncompletedFile->setObjectName(QStringLiteral("rbSelectNextUncompletedFile"));
    rbSelectNextUncompletedFile->setChecked(true);
    auto* afterUpdate = new QButtonGroup(this);
    afterUpdate->addButton(rbSelectNextFile);
    afterUpdate->addButton(rbSelectNextUncompletedFile);

    bbApplyChanges = new QPushButton(QStringLiteral("Apply to selected image(s)"), this);
    bbApplyChanges->setObjectName(QStringLiteral("bbApplyChanges"));
    bbApplyChanges->setDefault(true);
    bbApplyChanges->setEnabled(false);
    bbProceedToUpload = new QPushButton(QStringLiteral("Proceed to upload >>"), this);
    bbProceedToUpload->setObjectName(QStringLiteral("bbProceedToUpload"));
    // Enter presses it when it has the focus, as Space does.
    bbProceedToUpload->setAutoDefault(true);

    auto* grid = new QGridLayout(this);
    grid->setColumnStretch(1, 1);
    grid->addWidget(lbDescription, 0, 0);
    grid->addWidget(ebDescription, 0, 1);
    grid->addWidget(lbKeywords, 1, 0, Qt::AlignTop);
    KeywordsColumn = new QVBoxLayout;
    KeywordsColumn->setSpacing(2);
    KeywordsColumn->addWidget(moKeywords);
    grid->addLayout(KeywordsColumn, 1, 1);
    grid->addWidget(cbApplyKeywordsToAll, 2, 1);

    auto* priceRow = new QHBoxLayout;
    priceRow->addWidget(ebPrice);
    priceRow->addSpacing(16);
    priceRow->addWidget(cbAllowResized);
    priceRow->addSpacing(16);
    priceRow->addWidget(lbRelease);
    priceRow->addWidget(cbReleaseInfo);
    priceRow->addStretch(1);
    grid->addWidget(lbPrice, 3, 0);
    grid->addLayout(priceRow, 3, 1);

    auto* afterRow = new QHBoxLayout;
    afterRow->addWidget(rbSelectNextFile);
    afterRow->addSpacing(16);
    afterRow->addWidget(rbSelectNextUncompletedFile);
    afterRow->addStretch(1);
    grid->addWidget(lbAfterUpdate, 4, 0);
    grid->addLayout(afterRow, 4, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bbApplyChanges);
    buttons->addWidget(bbProceedToUpload);
    grid->addLayout(buttons, 5, 0, 1, 2);
    grid->setRowStretch(6, 1);

    connect(ebDescription, &QLineEdit::textChanged, this, [this] { ResetImageInfoChanged(); });
    connect(moKeywords, &QPlainTextEdit::textChanged, this, [this] { ResetImageInfoChanged(); });
    connect(ebPrice, &QLineEdit::textChanged, this, [this] { ResetImageInfoChanged(); });
    connect(cbReleaseInfo, &QComboBox::currentIndexChanged, this,
            [this] { ResetImageInfoChanged(); });
    connect(cbAllowResized, &QCheckBox::toggled, this, [this] { ResetImageInfoChanged(); });
    connect(cbApplyKeywordsToAll, &QCheckBox::toggled, this,
            [this] { cbApplyKeywordsToAllClick(); });
    connect(bbApplyChanges, &QPushButton::clicked, this, [this] {
        if (AroundApply) {
            AroundApply([this] { bbApplyChangesClick(); });
        } else {
            bbApplyChangesClick();
        }
    });
    connect(bbProceedToUpload, &QPushButton::clicked, this, [this] { bbProceedToUploadClick(); });
    // The Apply button is the default one: Enter in a one-line field presses it.
    for (QLineEdit* field : {ebDescription, ebPrice}) {
        connect(field, &QLineEdit::returnPressed, this, [this] {
            if (bbApplyChanges->isEnabled()) {
                bbApplyChanges->click();
            }
        });
    }
    // Nothing is selected at start.
    enableFields(0);
}

void TMetadataPanel::FillReleaseOptions(const QStringList& options) {
    cbReleaseInfo->clear();
    cbReleaseInfo->addItems(options);
    if (cbReleaseInfo->count() > 0) {
        cbReleaseInfo->setCurrentIndex(0);
    }
}

void TMetadataPanel::RecordGone(const TPTImageInfo& record) {
    if (FPanelImage == &record) {
        FPanelImage = nullptr;
    }
}

void TMetadataPanel::RecordChanged(const TPTImageInfo& record) {
    if (FPanelImage != &record) {
        return;
    }
    fillFromRecord(record);
    // Filling the fields is no edit of the user's.
    ImageInfoChanged = false;
}

bool TMetadataPanel::SelectNextUncompleted() const {
    return rbSelectNextUncompletedFile->isChecked();
}

void TMetadataPanel::SetSelectNextUncompleted(bool uncompleted) {
    (uncompleted ? rbSelectNextUncompletedFile : rbSelectNextFile)->setChecked(true);
}

void TMetadataPanel::ResetImageInfoChanged() {
    ImageInfoChanged = true;
}

void TMetadataPanel::moKeywordsEnter() {
    // The placeholder goes while the field has the focus, and comes back when it leaves.
    moKeywords->setPlaceholderText(QString());
    // Earlier versions kept the placeholder as the text, and some pictures were stored with it
    // as their keywords: it goes the same way.
    const QString text = moKeywords->toPlainText();
    if (!text.isEmpty() &&
        text.section(QLatin1Char('\n'), 0, 0).trimmed() == kKeywordsPlaceholder) {
        moKeywords->clear();
    }
}

void TMetadataPanel::cbApplyKeywordsToAllClick() {
    enableFields(FContext.List.SelectedCount());
}

void TMetadataPanel::enableFields(int selectedCount) {
    // With nothing selected, nothing would take what is typed.
    const bool any = selectedCount > 0;
    setTextFieldsEnabled(selectedCount == 1 || (any && cbApplyKeywordsToAll->isChecked()));
    ebPrice->setEnabled(any);
    cbAllowResized->setEnabled(any);
    cbReleaseInfo->setEnabled(any);
}

void TMetadataPanel::setTextFieldsEnabled(bool enabled) {
    ebDescription->setEnabled(enabled);
    moKeywords->setEnabled(enabled);
    lbKeywords->setEnabled(enabled);
}

void TMetadataPanel::fillFromRecord(const TPTImageInfo& record) {
    ebDescription->setText(record.Description);
    moKeywords->setPlainText(record.Keywords);
    ebPrice->setText(record.Price > 0 ? userLocale().toString(record.Price, 'f', 2) : QString());
    cbAllowResized->setChecked(record.AllowResized == 1);
    switch (record.ReleaseOption) {
        case 1:
            cbReleaseInfo->setCurrentIndex(1);
            break;
        case 3:
            cbReleaseInfo->setCurrentIndex(2);
            break;
        default:
            cbReleaseInfo->setCurrentIndex(record.ReleaseOption <= 0 ? 0 : -1);
            break;
    }
}

void TMetadataPanel::clearFields() {
    ebDescription->clear();
    moKeywords->clear();
    ebPrice->clear();
    cbReleaseInfo->setCurrentIndex(cbReleaseInfo->count() > 0 ? 0 : -1);
}

bool TMetadataPanel::lvImagesSelectItem(int row, bool selected, int selectedCount) {
    if (FRestoringSelection) {
        return true;
    }
    if (FInSelectItem) {
        // Handled while an earlier change let events run (a preview being decoded, a question):
        // that handling shows the selection as it is once it is back.
        FSelectionChangedMeanwhile = true;
        return true;
    }
    FInSelectItem = true;
    FRestorePending = false;
    struct TLeaving {
        bool& inSelectItem;
        ~TLeaving() { inSelectItem = false; }
    } leaving{FInSelectItem};

    TBatchList& list = FContext.List;
    // The row may move or go while this runs (a removal asked for below).
    const TPTImageInfo* changed = row < list.RowCount() ? list.RecordAt(row) : nullptr;
    const std::weak_ptr<const void> changedAlive =
        changed != nullptr ? changed->LivenessToken() : std::weak_ptr<const void>();
    FSelectionChangedMeanwhile = false;
    int count = selectedCount;
    int nextCount = list.NextSelectItemCount();
    for (;;) {
        // Pending edits belong to the image the panel showed, wherever its row is now.
        if (ImageInfoChanged && FPanelImage != nullptr) {
            if (!ApplyChangesToImage(*FPanelImage, true)) {
                restoreSelectionToPanelImage();
                return false;
            }
        }
        showSelection(count, nextCount);
        if (!std::exchange(FSelectionChangedMeanwhile, false)) {
            break;
        }
        count = list.SelectedCount();
        nextCount = -1;
    }

    ImageInfoChanged = false;
    if (selected && !changedAlive.expired()) {
        // Where it was, unless events moved it.
        const int now =
            row < list.RowCount() && list.RecordAt(row) == changed ? row : list.RowOf(changed);
        if (now >= 0) {
            LastSelectedIndex = now;
        }
    }
    return true;
}

void TMetadataPanel::showSelection(int selectedCount, int nextCount) {
    TBatchList& list = FContext.List;
    if (selectedCount >= 2 && nextCount >= 2) {
        // The next row of a change of many (Select all) shows the same.
        FPanelImage = nullptr;
        return;
    }
    cbApplyKeywordsToAll->setVisible(selectedCount > 1);
    bbApplyChanges->setEnabled(selectedCount > 0);
    FContext.Commands.DeleteImageAction->setEnabled(selectedCount > 0);
    if (selectedCount > 0) {
        FContext.ShowPreparePage();
    }

    enableFields(selectedCount);
    if (selectedCount >= 2) {
        FPanelImage = nullptr;
        FContext.Preview.ClearPicture();
        setTitle(kGroupCaption);
        return;
    }
    if (selectedCount <= 0) {
        FPanelImage = nullptr;
        clearFields();
        FContext.Preview.ClearPicture();
        setTitle(kGroupCaption);
        ImageInfoChanged = false;
        return;
    }
    FPanelImage = nullptr;
    const int first = list.FirstSelectedRow();
    TPTImageInfo* record = first < 0 ? nullptr : list.RecordAt(first);
    if (record == nullptr) {
        return;
    }
    setTitle(kGroupCaption + record->FileName.left(kCaptionPathLength) + QLatin1Char(' '));
    if (QFileInfo(record->FileName).isFile()) {
        // The fields and the panel's image first: whatever is typed while the preview is
        // decoded belongs to this image.
        fillFromRecord(*record);
        FPanelImage = record;
        ImageInfoChanged = false;
        // A row more of the same change clears the picture again: it is not decoded for that,
        // but a click on the preview still opens this picture, as after a decode.
        if (FContext.Preview.PreviewEnabled()) {
            if (nextCount < 0) {
                FContext.Preview.ShowPreview(*record);
            } else {
                FContext.Preview.PreviewFileName = record->FileName;
            }
        }
        return;
    }
    const std::weak_ptr<const void> alive = record->LivenessToken();
    if (FContext.Boxes.Show(FContext.Window, QStringLiteral("Question"),
                            QStringLiteral("The selected file could not be found. Do you want to "
                                           "remove it from the image batch?"),
                            TMsgIcon::Question, mbYes | mbNo) != mbYes ||
        alive.expired()) {
        return;
    }
    // The picture being sent leaves the batch once its upload has ended.
    const bool inTransfer = FContext.IsBeingUploaded && FContext.IsBeingUploaded(*record);
    record->Remove();
    list.UpdateStatusCounts();
    if (inTransfer) {
        FContext.Boxes.Show(FContext.Window, kApplicationTitle,
                            QStringLiteral("This picture is being uploaded. It leaves the batch "
                                           "when its upload ends."),
                            TMsgIcon::Information, mbOK);
    }
}

void TMetadataPanel::restoreSelectionToPanelImage() {
    TPTImageInfo* image = FPanelImage;
    if (image == nullptr) {
        return;
    }
    FRestorePending = true;
    // Not from inside the change being refused: the list would finish that change afterwards
    // and move its current row to the refused one.
    QTimer::singleShot(0, this, [this, image, alive = image->LivenessToken()] {
        // A later change that was not refused (the edit corrected) made this one moot.
        if (!std::exchange(FRestorePending, false) || alive.expired() || image != FPanelImage) {
            return;
        }
        TBatchList& list = FContext.List;
        const int row = list.RowOf(image);
        if (row < 0) {
            return;
        }
        FRestoringSelection = true;
        list.ClearSelection();
        list.SelectRow(row);
        FRestoringSelection = false;
    });
}

bool TMetadataPanel::ApplyChangesToImage(TPTImageInfo& record, bool withDescriptionAndKeywords,
                                         TRecordSaveBatch* batch) {
    if (FContext.UploaderBusy()) {
        FContext.Boxes.Show(FContext.Window, kMainWindowTitle, kBusyRefusal, TMsgIcon::Information,
                            mbOK);
        return false;
    }
    return applyFields(record, withDescriptionAndKeywords, batch);
}

bool TMetadataPanel::ApplyPendingEdits() {
    // The transfer is being cut when this runs during one: the fields go into the record all
    // the same.
    if (!ImageInfoChanged || FPanelImage == nullptr) {
        return true;
    }
    return applyFields(*FPanelImage, true, nullptr);
}

namespace {

std::optional<QChar> singleChar(const QString& text) {
    return text.size() == 1 ? std::optional<QChar>(text.front()) : std::nullopt;
}

// A price as typed, in dollars; none when it is not one. "12.50" and "12,50" are both read
// whatever the locale, as the window is in English and people type what they are used to: a
// '.' or ',' followed by one or two digits at the end is the decimal separator. Before it the
// digits may be grouped in threes by a space or an apostrophe, the other of '.' and ',', or
// the locale's own group separator. A lone "1,250" is refused: it is 1250 in English but a
// price with three decimals in German. There is no sign, no exponent, no third decimal and
// nothing too large to keep to the cent. The locale's own digits and separators, with which
// the field shows a stored price, are read too.
std::optional<double> parsePrice(QStringView text, const QLocale& locale) {
    const auto eitherWay = [](QChar mark) { return mark == u'.' || mark == u','; };
    std::optional<QChar> localeDecimal = singleChar(locale.decimalPoint());
    if (localeDecimal && eitherWay(*localeDecimal)) {
        localeDecimal.reset();
    }
    std::optional<QChar> localeGroup = singleChar(locale.groupSeparator());
    if (localeGroup && eitherWay(*localeGroup)) {
        localeGroup.reset();
    }

    qsizetype decimals = 0;
    while (decimals < text.size() && text[text.size() - 1 - decimals].isDigit()) {
        ++decimals;
    }
    QStringView whole = text;
    QStringView fraction;
    std::optional<QChar> decimalMark;
    if ((decimals == 1 || decimals == 2) && decimals < text.size()) {
        const QChar mark = text[text.size() - 1 - decimals];
        if (eitherWay(mark) || mark == localeDecimal) {
            decimalMark = mark;
            whole = text.first(text.size() - 1 - decimals);
            fraction = text.last(decimals);
        }
    }
    const auto isGroupMark = [&](QChar mark) {
        return mark.isSpace() || mark == u'\'' || mark == u'\u2019' || mark == localeGroup ||
               (decimalMark && eitherWay(mark) && mark != *decimalMark);
    };

    // Cents up to 2^53 are whole numbers a double holds exactly.
    constexpr std::uint64_t kMaxCents = std::uint64_t{1} << 53;
    std::uint64_t cents = 0;
    const auto addDigit = [&cents](QChar digit) {
        cents = cents * 10 + static_cast<std::uint64_t>(digit.digitValue());
        return cents <= kMaxCents;
    };
    std::optional<QChar> groupMark;
    qsizetype groupLength = 0;
    for (const QChar character : whole) {
        if (character.isDigit()) {
            if (!addDigit(character)) {
                return std::nullopt;
            }
            ++groupLength;
            continue;
        }
        // One kind of group mark, between groups of three digits; the first may be shorter.
        const bool firstGroup = !groupMark;
        if (!isGroupMark(character) || (groupMark && character != *groupMark) || groupLength == 0 ||
            groupLength > 3 || (!firstGroup && groupLength != 3)) {
            return std::nullopt;
        }
        groupMark = character;
        groupLength = 0;
    }
    if (groupMark && groupLength != 3) {
        return std::nullopt;
    }
    if (whole.isEmpty() && fraction.isEmpty()) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < 2; ++i) {
        if (!addDigit(i < fraction.size() ? fraction[i] : QChar(u'0'))) {
            return std::nullopt;
        }
    }
    return static_cast<double>(cents) / 100;
}

}  // namespace

bool TMetadataPanel::readPrice(const TPTImageInfo& record, std::optional<double>& price) {
    price.reset();
    const QString priceText = ebPrice->text().trimmed();
    if (priceText.isEmpty()) {
        return true;
    }
    const std::optional<double> value = parsePrice(priceText, QLocale());
    if (!value) {
        FContext.Boxes.Show(
            FContext.Window, QStringLiteral("Error"),
            QStringLiteral("Please enter correct price for the following image:\n\n") +
                record.FileName +
                QStringLiteral("\n\nA price is an amount in dollars with at most two decimals, "
                               "for example 12.50."),
            TMsgIcon::Warning, mbOK);
        return false;
    }
    price = value;
    return true;
}

bool TMetadataPanel::CanApplyPendingEdits() {
    if (!ImageInfoChanged || FPanelImage == nullptr) {
        return true;
    }
    std::optional<double> price;
    return readPrice(*FPanelImage, price);
}

bool TMetadataPanel::PendingEditsReadable() const {
    if (!ImageInfoChanged || FPanelImage == nullptr) {
        return true;
    }
    const QString priceText = ebPrice->text().trimmed();
    return priceText.isEmpty() || parsePrice(priceText, QLocale()).has_value();
}

bool TMetadataPanel::applyFields(TPTImageInfo& record, bool withDescriptionAndKeywords,
                                 TRecordSaveBatch* batch) {
    if (batch != nullptr) {
        batch->Remember(record);
    }
    if (withDescriptionAndKeywords) {
        record.SetDescription(ebDescription->text());
        QString keywords = moKeywords->toPlainText();
        keywords.replace(QStringLiteral("\r\n"), QStringLiteral(","));
        keywords.replace(QLatin1Char('\n'), QLatin1Char(','));
        record.SetKeywords(keywords);
    }
    std::optional<double> price;
    if (!readPrice(record, price)) {
        return false;
    }
    if (price) {
        record.SetPrice(*price);
    }
    record.SetAllowResized(cbAllowResized->isChecked() ? 1 : 2);
    record.SetReleaseOption(IndexToReleaseOption(cbReleaseInfo->currentIndex()));
    // The image counts as not uploaded again; one save keeps that and the fields.
    record.UploadResult.clear();
    record.UploadDate = 0;
    if (batch == nullptr) {
        record.SaveInformation();
    } else if (!batch->Save(record)) {
        return false;
    }
    ImageInfoChanged = false;
    record.RefreshRow();
    if (!FApplyingMany) {
        FContext.List.UpdateStatusCounts();
    }
    return true;
}

void TMetadataPanel::bbApplyChangesClick() {
    // The list is about to select the panel's image again after a refused edit: until then it
    // does not show what the panel shows.
    if (FRestorePending) {
        return;
    }
    // Pressed again while events run between two images of an Apply: that one goes on.
    if (FApplyingMany) {
        return;
    }
    TBatchList& list = FContext.List;
    if (list.SelectedCount() == 0 && FContext.Window->isVisible()) {
        list.View().setFocus();
        FContext.Boxes.Show(FContext.Window, kMainWindowTitle,
                            QStringLiteral("Please select one or more images to apply changes to "
                                           "before making changes to these fields."),
                            TMsgIcon::Information, mbOK);
    }
    LastSelectedIndex = 0;
    list.SetActivityText(QStringLiteral("Applying changes..."));
    bool completed = true;
    const int selectedCount = list.SelectedCount();
    if (const int first = list.FirstSelectedRow(); selectedCount == 1 && first >= 0) {
        if (TPTImageInfo* record = list.RecordAt(first)) {
            completed = ApplyChangesToImage(*record, true);
            LastSelectedIndex = list.RowOf(record);
        }
    } else if (selectedCount > 1) {
        // The counts are redrawn once at the end rather than after every image.
        FApplyingMany = true;
        const bool withText = cbApplyKeywordsToAll->isChecked();
        try {
            // All images in one transaction: one sync of the database rather than one each, and
            // a failure leaves every image as it was.
            TRecordSaveBatch batch;
            QStringList fileNames;
            for (int row = 0; row < list.RowCount(); ++row) {
                if (list.IsRowSelected(row)) {
                    if (const TPTImageInfo* record = list.RecordAt(row)) {
                        fileNames.append(record->FileName);
                    }
                }
            }
            batch.ExamineAhead(std::move(fileNames));
            // The selection is read anew at each row: the user may act between two images.
            for (int row = 0; row < list.RowCount(); ++row) {
                if (!list.IsRowSelected(row)) {
                    continue;
                }
                TPTImageInfo* record = list.RecordAt(row);
                if (record == nullptr) {
                    continue;
                }
                if (!ApplyChangesToImage(*record, withText, &batch)) {
                    completed = false;
                    break;
                }
                FContext.ProcessPendingEvents();
                LastSelectedIndex = row;
            }
            // Images done before a refusal (a transfer started meanwhile, a price edited into
            // something else) keep what they took, as saved one by one they would.
            if (!batch.Commit()) {
                completed = false;
            }
        } catch (...) {
            FApplyingMany = false;
            list.UpdateStatusCounts();
            throw;
        }
        FApplyingMany = false;
        list.UpdateStatusCounts();
    }
    list.SetActivityText(QString());
    if (!completed) {
        return;
    }
    if (rbSelectNextFile->isChecked()) {
        list.ClearSelection();
        // The next row shown, or the first one after the last.
        list.SelectRow(list.NextVisibleRow(LastSelectedIndex));
    } else {
        FContext.Commands.FindIncompleteImageAction->trigger();
    }
    // The fields are disabled for a moment while the selection moves on, which takes the focus
    // from them: it goes to the next image's fields once they are there.
    if (ebDescription->isEnabled()) {
        ebDescription->setFocus();
    } else if (ebPrice->isEnabled()) {
        ebPrice->setFocus();
    }
}

void TMetadataPanel::bbProceedToUploadClick() {
    FContext.ShowUploadPage();
}

bool TMetadataPanel::CheckImagesComplete() {
    TBatchList& list = FContext.List;
    const int row = list.FindFirstIncompleteImage();
    if (row < 0) {
        return true;
    }
    FContext.ShowPreparePage();
    FContext.Boxes.Show(FContext.Window, QStringLiteral("Upload"),
                        QStringLiteral("Please fill all the information for all images in the "
                                       "batch before proceeding to upload."),
                        TMsgIcon::Information, mbOK);
    list.ClearSelection();
    // The upload needs the whole batch complete: a filter hiding the picture gives way.
    if (!list.IsRowVisible(row)) {
        list.ClearFilter();
    }
    list.SelectRow(row);
    rbSelectNextUncompletedFile->setChecked(true);
    return false;
}

bool TMetadataPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == moKeywords && event->type() == QEvent::FocusIn) {
        moKeywordsEnter();
    } else if (watched == moKeywords && event->type() == QEvent::FocusOut) {
        moKeywords->setPlaceholderText(kKeywordsPlaceholder);
    }
    return QGroupBox::eventFilter(watched, event);
}
