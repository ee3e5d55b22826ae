/*
 * Builds an options dialog that mirrors settings held elsewhere in the window: the metadata
 * panel's next-image choice, the preview switch, the upload page's remember-password box, the
 * spelling menu's language and the keyword tools' agency rules. Each control is filled from its
 * target when the dialog is built, and a store closure is registered for it through addStore or
 * addChoice. Nothing reaches the targets until accept, which runs the closures in registration
 * order; Cancel runs none. Each closure acts only when its control differs from what it showed at
 * opening.
 */
#include "options_dialog.h"

#include "keyword_tools_un.h"
#include "metadata_panel_un.h"
#include "preview_un.h"
#include "upload_page_un.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int kChoiceIndent = 16;
constexpr int kSettingSpacing = 6;
constexpr int kMinimumWidth = 340;

}  // namespace

TOptionsDialog::TOptionsDialog(const TOptionsTargets& targets, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("OptionsDialog"));
    setWindowTitle(QStringLiteral("Options"));
    setMinimumWidth(kMinimumWidth);
    auto* layout = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    // Every column gets an equal share of the width, and addSection stacks group boxes into them.
    for (QVBoxLayout*& column : FColumns) {
        column = new QVBoxLayout;
        columns->addLayout(column, 1);
    }
    layout->addLayout(columns);

    QVBoxLayout* preparing = addSection(QStringLiteral(" Preparing images: "));
    auto* afterUpdate = new QLabel(QStringLiteral("After update:"), this);
    preparing->addWidget(afterUpdate);
    rbSelectNextFile = new QRadioButton(QStringLiteral("Select next image"), this);
    rbSelectNextFile->setObjectName(QStringLiteral("rbSelectNextFile"));
    rbSelectNextUncompletedFile =
        new QRadioButton(QStringLiteral("Select next uncompleted image"), this);
    rbSelectNextUncompletedFile->setObjectName(QStringLiteral("rbSelectNextUncompletedFile"));
    // The choices sit under their label; a screen reader hears it with each.
    auto* choiceColumn = new QVBoxLayout;
    choiceColumn->setContentsMargins(kChoiceIndent, 0, 0, 0);
    for (QRadioButton* choice : {rbSelectNextFile, rbSelectNextUncompletedFile}) {
        choice->setAccessibleDescription(afterUpdate->text());
        choiceColumn->addWidget(choice);
    }
    preparing->addLayout(choiceColumn);
    preparing->addSpacing(kSettingSpacing);
    afterUpdate->setBuddy(rbSelectNextFile);
    auto* choices = new QButtonGroup(this);
    choices->addButton(rbSelectNextFile);
    choices->addButton(rbSelectNextUncompletedFile);
    // The panel may have neither checked: the next uncompleted image is what it then selects.
    TMetadataPanel& metadata = targets.Metadata;
    (metadata.rbSelectNextFile->isChecked() ? rbSelectNextFile : rbSelectNextUncompletedFile)
        ->setChecked(true);
    // Registered after the dialog's button is checked, so the state captured for comparison is the
    // one shown at opening. When the panel has neither button checked, the dialog shows the
    // uncompleted choice, and the panel is left alone unless the user picks the other. Only the
    // first button is watched, because in their exclusive group its state decides both.
    addChoice(rbSelectNextFile, [&metadata](bool nextFile) {
        (nextFile ? metadata.rbSelectNextFile : metadata.rbSelectNextUncompletedFile)
            ->setChecked(true);
    });

    cbPreviewImages = new QCheckBox(QStringLiteral("Preview selected image"), this);
    cbPreviewImages->setObjectName(QStringLiteral("cbPreviewImages"));
    preparing->addWidget(cbPreviewImages);
    TPreviewPanel& preview = targets.Preview;
    cbPreviewImages->setChecked(preview.PreviewEnabled());
    addChoice(cbPreviewImages, [&preview](bool enabled) {
        // Compared with the preview's state at accept time, so a switch already in the chosen
        // state is not clicked back.
        if (preview.PreviewEnabled() != enabled) {
            // As a click there: the picture shows or goes at once.
            preview.PreviewCheckBox().click();
        }
    });

    QVBoxLayout* upload = addSection(QStringLiteral(" Upload: "));
    cbRememberPassword = new QCheckBox(QStringLiteral("Remember password"), this);
    cbRememberPassword->setObjectName(QStringLiteral("cbRememberPassword"));
    upload->addWidget(cbRememberPassword);
    QCheckBox* remember = targets.Upload.cbRememberPassword;
    cbRememberPassword->setChecked(remember->isChecked());
    // Unchecked, the keyring forgets the password when the settings are next saved; checked,
    // the window says at once if no keyring answers.
    addChoice(cbRememberPassword, [remember](bool checked) { remember->setChecked(checked); });

    addSpelling(targets.SpellingLanguages);
    addChecks(targets.Checks, targets.UserRulesFile);
    // A stretch under the last section of each column keeps the sections packed at the top.
    for (QVBoxLayout* column : FColumns) {
        column->addStretch(1);
    }

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(Buttons);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // OK is the default button, so Enter accepts and runs the stores.
    Buttons->button(QDialogButtonBox::Ok)->setDefault(true);
}

void TOptionsDialog::addSpelling(QMenu& languages) {
    QVBoxLayout* section = addSection(QStringLiteral(" Spelling: "));
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Spelling &language:"), this);
    cbSpellingLanguage = new QComboBox(this);
    cbSpellingLanguage->setObjectName(QStringLiteral("cbSpellingLanguage"));
    // A drop-down takes no name from its label; its value stays what it shows.
    cbSpellingLanguage->setAccessibleName(QStringLiteral("Spelling language"));
    label->setBuddy(cbSpellingLanguage);
    row->addWidget(label);
    row->addWidget(cbSpellingLanguage, 1);
    section->addLayout(row);
    // The menu's choices, as the menu shows them: choosing one here is choosing it there.
    QList<QAction*> choices;
    for (QAction* action : languages.actions()) {
        // Only checkable actions count as languages, and they are added in order, so a combo box
        // index is also an index into choices.
        if (action->isCheckable()) {
            choices.append(action);
            cbSpellingLanguage->addItem(action->text());
            // The checked language becomes current. With none checked, the first entry stays
            // current, since a combo box selects the first item added to it.
            if (action->isChecked()) {
                cbSpellingLanguage->setCurrentIndex(cbSpellingLanguage->count() - 1);
            }
        }
    }
    // With no languages, the box becomes a disabled placeholder and no store is registered, so
    // accept leaves the menu alone.
    if (choices.isEmpty()) {
        cbSpellingLanguage->addItem(QStringLiteral("No dictionaries installed"));
        cbSpellingLanguage->setEnabled(false);
        return;
    }
    // before is the index shown at opening. Triggering the action at the chosen index does what
    // choosing that language in the menu does.
    addStore([this, choices, before = cbSpellingLanguage->currentIndex()] {
        const int chosen = cbSpellingLanguage->currentIndex();
        // The range check also covers -1, the index of a combo box with nothing current.
        if (chosen != before && chosen >= 0 && chosen < choices.size()) {
            choices[chosen]->trigger();
        }
    });
}

void TOptionsDialog::addChecks(TKeywordTools& checks, const QString& userFile) {
    // The checks section goes in column 1, beside the others.
    QVBoxLayout* section = addSection(QStringLiteral(" Checks before upload: "), 1);
    auto* note = new QLabel(
        QStringLiteral("A picture that breaks one of these rules gets a warning; nothing is "
                       "refused for it."),
        this);
    note->setWordWrap(true);
    section->addWidget(note);
    auto* form = new QFormLayout;
    section->addLayout(form);
    constexpr int kManyItems = 100000;
    // Count fields run from least (0, or 1 for a length) up to 100000.
    const auto count = [&](const QString& label, const char* name, int least) {
        auto* box = new QSpinBox(this);
        box->setObjectName(QLatin1String(name));
        box->setRange(least, kManyItems);
        form->addRow(label, box);
        return box;
    };
    // Size fields take one decimal, step by 0.5, and run from 0 up to most.
    const auto size = [&](const QString& label, const char* name, double most) {
        auto* box = new QDoubleSpinBox(this);
        box->setObjectName(QLatin1String(name));
        box->setDecimals(1);
        box->setRange(0, most);
        box->setSingleStep(0.5);
        form->addRow(label, box);
        return box;
    };
    seMinKeywords = count(QStringLiteral("&Fewest keywords:"), "seMinKeywords", 0);
    seMaxKeywords = count(QStringLiteral("&Most keywords:"), "seMaxKeywords", 0);
    seMaxKeywordBytes = count(QStringLiteral("Longest &keyword (bytes):"), "seMaxKeywordBytes", 1);
    seMinDescriptionWords =
        count(QStringLiteral("Fewest &words in a description:"), "seMinDescriptionWords", 0);
    seMaxDescriptionChars =
        count(QStringLiteral("Longest &description (characters):"), "seMaxDescriptionChars", 1);
    seMinMegapixels =
        size(QStringLiteral("Smallest &picture (megapixels):"), "seMinMegapixels", 10000);
    seMaxFileMegabytes = size(QStringLiteral("Largest f&ile (MB):"), "seMaxFileMegabytes", 1e6);
    // The fewest can never pass the most.
    connect(seMinKeywords, &QSpinBox::valueChanged, seMaxKeywords, &QSpinBox::setMinimum);
    // Each change narrows the other field's range: with the fewest at 5, the most cannot go below
    // 5, and a most of 8 caps the fewest at 8.
    connect(seMaxKeywords, &QSpinBox::valueChanged, seMinKeywords, &QSpinBox::setMaximum);

    const auto show = [this](const TAgencyRules& rules) {
        // The ranges are opened first so the new values are not clipped by the old ones. For
        // example, with fewest 5, most 10, and new rules of 20 and 50, setting the fewest to 20
        // would otherwise be held at 10. Here it becomes 20, pushing the most's minimum to 20, and
        // then the most is set to 50.
        seMinKeywords->setMaximum(kManyItems);
        seMaxKeywords->setMinimum(0);
        seMinKeywords->setValue(rules.MinKeywords);
        seMaxKeywords->setValue(rules.MaxKeywords);
        seMaxKeywordBytes->setValue(rules.MaxKeywordBytes);
        seMinDescriptionWords->setValue(rules.MinDescriptionWords);
        seMaxDescriptionChars->setValue(rules.MaxDescriptionChars);
        seMinMegapixels->setValue(rules.MinMegapixels);
        seMaxFileMegabytes->setValue(rules.MaxFileMegabytes);
    };
    // The rules in force at opening, used to fill the fields and copied into the store for
    // comparison.
    const TAgencyRules current = checks.Rules().Rules;
    show(current);
    auto* usual = new QPushButton(QStringLiteral("&Usual rules"), this);
    usual->setObjectName(QStringLiteral("bbUsualRules"));
    usual->setToolTip(QStringLiteral("The rules most stock agencies ask for"));
    // Not auto-default, so Enter still goes to OK instead of resetting the rules.
    usual->setAutoDefault(false);
    // Fills the fields with default-constructed rules; like any edit here, they are saved only if
    // OK is pressed.
    connect(usual, &QPushButton::clicked, this, [show] { show(TAgencyRules{}); });
    bbUsualRules = usual;
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(usual);
    section->addLayout(buttonRow);

    // checks is captured by reference, so the tools must still exist when the dialog is accepted;
    // current and userFile are copies.
    addStore([this, &checks, userFile, current] {
        TAgencyRules rules;
        rules.MinKeywords = seMinKeywords->value();
        rules.MaxKeywords = seMaxKeywords->value();
        rules.MaxKeywordBytes = seMaxKeywordBytes->value();
        rules.MinDescriptionWords = seMinDescriptionWords->value();
        rules.MaxDescriptionChars = seMaxDescriptionChars->value();
        rules.MinMegapixels = seMinMegapixels->value();
        rules.MaxFileMegabytes = seMaxFileMegabytes->value();
        // Shown with one decimal: what was not touched keeps its exact value.
        if (qFuzzyCompare(rules.MinMegapixels + 1, current.MinMegapixels + 1)) {
            rules.MinMegapixels = current.MinMegapixels;
        }
        if (qFuzzyCompare(rules.MaxFileMegabytes + 1, current.MaxFileMegabytes + 1)) {
            rules.MaxFileMegabytes = current.MaxFileMegabytes;
        }
        // Rules that equal those in force at opening write nothing to the user's file.
        if (rules != current) {
            checks.SaveRules(rules, userFile);
        }
    });
}

// Each section is a titled group box placed in the given column. The returned layout belongs to
// that box and takes the section's controls.
QVBoxLayout* TOptionsDialog::addSection(const QString& title, int column) {
    auto* section = new QGroupBox(title, this);
    FColumns[column]->addWidget(section);
    return new QVBoxLayout(section);
}

void TOptionsDialog::addStore(std::function<void()> store) {
    FStores.push_back(std::move(store));
}

void TOptionsDialog::addChoice(QAbstractButton* shown, std::function<void(bool)> set) {
    // The captured state is the one the control shows at registration, so callers fill the control
    // first. set is called with the new state only when it differs.
    addStore([shown, set = std::move(set), before = shown->isChecked()] {
        if (shown->isChecked() != before) {
            set(shown->isChecked());
        }
    });
}

void TOptionsDialog::accept() {
    // The stores run before the dialog closes, in the order they were registered: panel choice,
    // preview, password, spelling, and then the checks.
    for (const std::function<void()>& store : FStores) {
        store();
    }
    QDialog::accept();
}
