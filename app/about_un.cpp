/*
 * Builds the About dialog, a fixed-size window with a sunken panel above a single OK button that
 * accepts it. The panel holds the program icon, the bold product name, a version line and a
 * wrapped notice. The constructor only lays out the widgets, so the version line reads "Version"
 * until FormCreate is given an executable path. FormCreate then reads that file's version
 * information and writes into lbVersion the text AboutVersionText makes of it.
 */
#include "about_un.h"

#include "app_texts.h"
#include "state_icons.h"

#include "FileVers.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The dialog's size in pixels; setFixedSize keeps the user from resizing it.
constexpr int kClientWidth = 277;
constexpr int kClientHeight = 166;
constexpr int kIconSize = 32;
}  // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(kClientWidth, kClientHeight);

    auto* panel = new QFrame(this);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Sunken);
    auto* programIcon = new QLabel(panel);
    programIcon->setPixmap(ApplicationIcon().pixmap(kIconSize, kIconSize));
    programIcon->setFixedSize(kIconSize, kIconSize);
    programIcon->setAccessibleName(QStringLiteral("Program icon"));
    ProductName = new QLabel(kMainWindowTitle, panel);
    QFont bold = ProductName->font();
    bold.setBold(true);
    ProductName->setFont(bold);
    lbVersion = new QLabel(QStringLiteral("Version"), panel);
    lbVersion->setObjectName(QStringLiteral("lbVersion"));
    auto* notice = new QLabel(
        QStringLiteral("Prepares and uploads batches of pictures to the Pictarra stock-photo "
                       "service."),
        panel);
    notice->setWordWrap(true);

    auto* grid = new QGridLayout(panel);
    // The icon spans rows 0 and 1 beside the name and version; the notice takes row 2 across both
    // columns, and column 1 gets all the extra width.
    grid->addWidget(programIcon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(ProductName, 0, 1);
    grid->addWidget(lbVersion, 1, 1);
    grid->addWidget(notice, 2, 0, 1, 2);
    grid->setColumnStretch(1, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    QPushButton* okButton = buttons->button(QDialogButtonBox::Ok);
    okButton->setObjectName(QStringLiteral("OKButton"));
    // As the default button, OK is pressed by Enter, and its accepted signal closes the dialog
    // through accept.
    okButton->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel, 1);
    layout->addWidget(buttons);
}

void TAboutBox::FormCreate(const QString& executableFile) {
    TFileVersion version;
    // If reading throws, setText is never reached and the label keeps "Version".
    version.ReadVersionInfo(executableFile);
    lbVersion->setText(AboutVersionText(version));
}
