#include "options_dialog.h"

#include "metadata_panel_un.h"
#include "preview_un.h"
#include "upload_page_un.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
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
    FSections = new QVBoxLayout;
    layout->addLayout(FSections);
    layout->addStretch(1);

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

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(Buttons);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    Buttons->button(QDialogButtonBox::Ok)->setDefault(true);
}

QVBoxLayout* TOptionsDialog::addSection(const QString& title) {
    auto* section = new QGroupBox(title, this);
    FSections->addWidget(section);
    return new QVBoxLayout(section);
}

void TOptionsDialog::addStore(std::function<void()> store) {
    FStores.push_back(std::move(store));
}

void TOptionsDialog::addChoice(QAbstractButton* shown, std::function<void(bool)> set) {
    addStore([shown, set = std::move(set), before = shown->isChecked()] {
        if (shown->isChecked() != before) {
            set(shown->isChecked());
        }
    });
}

void TOptionsDialog::accept() {
    for (const std::function<void()>& store : FStores) {
        store();
    }
    QDialog::accept();
}
