/*
 * Builds the Upload page as three boxes: Control, with the credential fields and the two command
 * buttons; Progress, with a bar and a percent label for the current file; and Log, a read-only
 * text view. Each widget is created with a parent inside the page, and the pointers are kept in
 * public fields for other code to use. The buttons take their caption, picture and enabled state
 * from the actions in TCommands, so Upload and Pause are switched on and off through those
 * actions, not through the buttons.
 */
#include "upload_page_un.h"

#include "commands_un.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Both credential fields share this width so they line up in the grid's second column.
constexpr int kCredentialFieldWidth = 180;

// setDefaultAction makes the button show the action's text and icon, follow its enabled state and
// trigger it when clicked, so Pause's caption change to Resume shows here too.
QToolButton* commandButton(QAction* command, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setDefaultAction(command);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setMinimumWidth(90);
    return button;
}

}  // namespace

TUploadPage::TUploadPage(const TCommands& commands, QWidget* parent) : QWidget(parent) {
    auto* control = new QGroupBox(QStringLiteral(" Control: "), this);
    ebUsername = new QLineEdit(control);
    ebUsername->setObjectName(QStringLiteral("ebUsername"));
    ebUsername->setFixedWidth(kCredentialFieldWidth);
    auto* lbUsername = new QLabel(QStringLiteral("Username: "), control);
    lbUsername->setBuddy(ebUsername);
    ebUsername->setAccessibleName(QStringLiteral("Username"));
    ebPassword = new QLineEdit(control);
    ebPassword->setObjectName(QStringLiteral("ebPassword"));
    // Password echo mode hides the typed characters.
    ebPassword->setEchoMode(QLineEdit::Password);
    ebPassword->setFixedWidth(kCredentialFieldWidth);
    ebPassword->setAccessibleName(QStringLiteral("Password"));
    auto* lbPassword = new QLabel(QStringLiteral("Password: "), control);
    lbPassword->setBuddy(ebPassword);
    bbStartUpload = commandButton(commands.UploadAction, control);
    bbStartUpload->setObjectName(QStringLiteral("bbStartUpload"));
    bbPause = commandButton(commands.PauseUploadAction, control);
    bbPause->setObjectName(QStringLiteral("bbPause"));
    cbRememberPassword = new QCheckBox(QStringLiteral("Remember password"), control);
    cbRememberPassword->setObjectName(QStringLiteral("cbRememberPassword"));

    auto* controlGrid = new QGridLayout(control);
    controlGrid->addWidget(lbUsername, 0, 0);
    controlGrid->addWidget(ebUsername, 0, 1);
    controlGrid->addWidget(bbStartUpload, 0, 2);
    controlGrid->addWidget(lbPassword, 1, 0);
    controlGrid->addWidget(ebPassword, 1, 1);
    controlGrid->addWidget(bbPause, 1, 2);
    // The checkbox spans columns 1 and 2 under the fields, and row 3 takes all spare height so the
    // rows above keep to the top of the box.
    controlGrid->addWidget(cbRememberPassword, 2, 1, 1, 2);
    controlGrid->setRowStretch(3, 1);

    auto* progress = new QGroupBox(QStringLiteral(" Progress: "), this);
    pbCurrentFileProgress = new QProgressBar(progress);
    pbCurrentFileProgress->setObjectName(QStringLiteral("pbCurrentFileProgress"));
    // The range 0 to 100 takes whole percents, and the bar's own text is off because the label
    // beside it shows the figure.
    pbCurrentFileProgress->setRange(0, 100);
    pbCurrentFileProgress->setValue(0);
    pbCurrentFileProgress->setTextVisible(false);
    pbCurrentFileProgress->setAccessibleName(QStringLiteral("Current file progress"));
    auto* lbCurrentFile = new QLabel(QStringLiteral("Current file: "), progress);
    lbCurrentFile->setBuddy(pbCurrentFileProgress);
    lbCurrentFileUploadProgress = new QLabel(QStringLiteral("0%"), progress);
    lbCurrentFileUploadProgress->setObjectName(QStringLiteral("lbCurrentFileUploadProgress"));
    // One size for every figure: a label of fixed size changes its text without laying out
    // the page again, several times for every picture of a batch.
    lbCurrentFileUploadProgress->setText(QStringLiteral("100%"));
    lbCurrentFileUploadProgress->setFixedSize(lbCurrentFileUploadProgress->sizeHint());
    lbCurrentFileUploadProgress->setText(QStringLiteral("0%"));
    auto* progressRow = new QHBoxLayout(progress);
    progressRow->addWidget(lbCurrentFile);
    progressRow->addWidget(pbCurrentFileProgress, 1);
    progressRow->addWidget(lbCurrentFileUploadProgress);

    auto* log = new QGroupBox(QStringLiteral(" Log: "), this);
    moUploadLog = new QPlainTextEdit(log);
    moUploadLog->setObjectName(QStringLiteral("moUploadLog"));
    moUploadLog->setReadOnly(true);
    // With no wrapping and both scroll bars always shown, a long log line scrolls sideways instead
    // of breaking, and the view's width never jumps as bars come and go.
    moUploadLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    moUploadLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    moUploadLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    moUploadLog->setAccessibleName(QStringLiteral("Upload log"));
    auto* logLayout = new QVBoxLayout(log);
    logLayout->addWidget(moUploadLog);

    auto* left = new QVBoxLayout;
    // Control takes the left column's spare height while Progress keeps its natural height, and
    // the log box takes the page's spare width.
    left->addWidget(control, 1);
    left->addWidget(progress);
    auto* page = new QHBoxLayout(this);
    page->addLayout(left);
    page->addWidget(log, 1);
}
