/*
 * A dialog that tells of a newer version, shows what is new in a read-only box, and returns the
 * user's choice: download now, or be reminded after some days, or not at all. The constructor
 * builds the controls with their designed values, then reads the stored choice over them from a
 * settings store on the ini file. The destructor writes the choice back. A form is therefore
 * created, shown once with ShowModal, read through RemindAgain and RemindDays, and saves when
 * destroyed. NewVersionFormFactory makes a fresh form for each showing, so each one loads what the
 * previous one saved.
 */
#include "new_version_available_form_un.h"

#include "settings_store_un.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kClientWidth = 396;
constexpr int kClientHeight = 312;
constexpr int kButtonWidth = 100;
// The reminder may be set from one to ten days, and is two when nothing is stored.
constexpr int kFewestRemindDays = 1;
constexpr int kMostRemindDays = 10;
constexpr int kDefaultRemindDays = 2;

// Section and entry names under which the choice is kept in the ini file; renaming them leaves the
// values users already stored unread.
const QString kSection = QStringLiteral("PTZevevUduduviNewVersionForm");
const QString kRemindDaysEntry = QStringLiteral("seRemindDays.Value");
const QString kRemindAgainEntry = QStringLiteral("cbRemindAgain.Checked");

}  // namespace

// The window flags leave a title bar with only a close box, with no minimize or maximize button,
// and the size is fixed.
TPTZevevUduduviNewVersionForm::TPTZevevUduduviNewVersionForm(const QString& iniFile,
                                                             QWidget* parent,
                                                             const TLoadErrorEvent& onLoadError)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      FStorage(std::make_unique<TSettingsStore>(iniFile)) {
    setObjectName(QStringLiteral("PTZevevUduduviNewVersionForm"));
    setWindowTitle(QStringLiteral("Zevev Ududuvi update"));
    setFixedSize(kClientWidth, kClientHeight);

    Label1 = new QLabel(
        QStringLiteral("A new version of Pictarra Zevev Ududuvi has been released. "), this);
    Label2 = new QLabel(QStringLiteral("More about this update:"), this);
    moNewFeatures = new QPlainTextEdit(this);
    moNewFeatures->setObjectName(QStringLiteral("moNewFeatures"));
    moNewFeatures->setReadOnly(true);
    moNewFeatures->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    moNewFeatures->setAccessibleName(QStringLiteral("More about this update"));
    Label3 = new QLabel(QStringLiteral("Would you like to download the new version?"), this);
    cbRemindAgain = new QCheckBox(QStringLiteral("Remind me again in "), this);
    cbRemindAgain->setObjectName(QStringLiteral("cbRemindAgain"));
    seRemindDays = new QSpinBox(this);
    seRemindDays->setObjectName(QStringLiteral("seRemindDays"));
    seRemindDays->setRange(kFewestRemindDays, kMostRemindDays);
    seRemindDays->setValue(kDefaultRemindDays);
    seRemindDays->setAccessibleName(QStringLiteral("Days until the reminder"));
    Label4 = new QLabel(QStringLiteral("days"), this);
    bbOK = new QPushButton(QStringLiteral("Download now"), this);
    bbOK->setObjectName(QStringLiteral("bbOK"));
    bbOK->setDefault(true);
    bbCancel = new QPushButton(QStringLiteral("Cancel"), this);
    bbCancel->setObjectName(QStringLiteral("bbCancel"));
    bbCancel->setAutoDefault(false);
    for (QPushButton* button : {bbOK, bbCancel}) {
        // Each button is at least 100 pixels wide, and wider when its text needs more.
        button->setMinimumWidth(std::max(kButtonWidth, button->sizeHint().width()));
    }

    auto* reminderRow = new QHBoxLayout;
    reminderRow->addWidget(cbRemindAgain);
    reminderRow->addWidget(seRemindDays);
    reminderRow->addWidget(Label4);
    reminderRow->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bbOK);
    buttons->addWidget(bbCancel);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addSpacing(6);
    layout->addWidget(Label2);
    layout->addWidget(moNewFeatures, 1);
    layout->addSpacing(6);
    layout->addWidget(Label3);
    layout->addLayout(reminderRow);
    layout->addSpacing(6);
    layout->addLayout(buttons);

    // Escape and the close box reject the dialog as "Cancel" does.
    connect(bbOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Centred on the primary screen's free area; when there is no screen, the window keeps
    // whatever position it would otherwise get.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    // Loaded last, after every control has its designed value, because those values are the
    // defaults the store falls back to.
    loadSettings(onLoadError);
}

// Saving on destruction stores the choice whether the dialog was accepted or cancelled.
TPTZevevUduduviNewVersionForm::~TPTZevevUduduviNewVersionForm() {
    saveSettings();
}

void TPTZevevUduduviNewVersionForm::loadSettings(const TLoadErrorEvent& onLoadError) {
    try {
        // The days are read as a number, with the spin box's present value as the default when the
        // entry is absent.
        const double days = FStorage->ReadFloat(kSection, kRemindDaysEntry, seRemindDays->value());
        // The spin field keeps whole days within its range; a value beyond any day is ignored.
        if (std::isfinite(days)) {
            // Clamped first, then rounded to the nearest day: a stored 12.6 gives 10, 0.2 gives 1,
            // and 2.5 gives 3.
            seRemindDays->setValue(static_cast<int>(
                std::lround(std::clamp(days, double{kFewestRemindDays}, double{kMostRemindDays}))));
        }
        // Reached only when reading the days threw nothing; a failure there leaves the check box
        // at its designed state.
        cbRemindAgain->setChecked(
            FStorage->ReadBool(kSection, kRemindAgainEntry, cbRemindAgain->isChecked()));
    } catch (const std::exception& error) {
        if (onLoadError) {
            onLoadError(EMessageError(QStringLiteral("Could not load property: ") +
                                      QString::fromUtf8(error.what())));
        }
    }
}

void TPTZevevUduduviNewVersionForm::saveSettings() {
    // Days are written as a float entry, the same kind loadSettings reads back.
    FStorage->WriteFloat(kSection, kRemindDaysEntry, seRemindDays->value());
    FStorage->WriteBool(kSection, kRemindAgainEntry, cbRemindAgain->isChecked());
    // Written now rather than whenever the store goes; a file that cannot be written only
    // loses the choice for next time.
    FStorage->Flush();
}

void TPTZevevUduduviNewVersionForm::SetNewFeatures(const QStringList& lines) {
    moNewFeatures->setPlainText(lines.join(QLatin1Char('\n')));
}

bool TPTZevevUduduviNewVersionForm::ShowModal() {
    // Blocks until the dialog closes; true only for "Download now".
    return exec() == QDialog::Accepted;
}

bool TPTZevevUduduviNewVersionForm::RemindAgain() const {
    return cbRemindAgain->isChecked();
}

int TPTZevevUduduviNewVersionForm::RemindDays() const {
    return seRemindDays->value();
}

TPTUploader::TNewVersionDialogFactory NewVersionFormFactory(
    const QString& iniFile, QWidget* parent,
    const TPTZevevUduduviNewVersionForm::TLoadErrorEvent& onLoadError) {
    // iniFile, parent and onLoadError are copied into the factory, so it does not depend on the
    // caller's variables; every call builds a new form that owns its own store.
    return [iniFile, parent, onLoadError]() -> std::unique_ptr<TNewVersionDialog> {
        return std::make_unique<TPTZevevUduduviNewVersionForm>(iniFile, parent, onLoadError);
    };
}
