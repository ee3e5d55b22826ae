/*
 * Builds a non-modal, always-on-top dialog that shows a pause reason and a countdown driven by a
 * TRetryCountdown owned as a child. The countdown writes its text into lbTimeLeft. When it runs
 * out, it takes the same path as the "Try again now" button. Every way the dialog goes away stops
 * the countdown: either button, Escape, the close box or a plain hide. A hidden form therefore
 * never fires a retry. Callers call StartCountdown and then show the form; OnTryAgain runs only
 * after the form has stopped and hidden itself.
 */
#include "temporary_error_form_un.h"

#include "retry_countdown.h"

#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The reason's width; the dialog takes the height its texts need.
constexpr int kReasonWidth = 410;
constexpr int kButtonWidth = 180;
constexpr int kButtonHeight = 25;

// Takes the label's own font and only makes it bold, so the family and size still follow the
// style.
QLabel* boldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

// CustomizeWindowHint with only the title and close hints leaves the window with no minimise or
// maximise buttons.
TTemporaryUploadErrorForm::TTemporaryUploadErrorForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      FCountdown(new TRetryCountdown(this)) {
    setWindowTitle(QStringLiteral("Information"));
    setModal(false);

    Label2 = boldLabel(QStringLiteral("Upload process has been temporarily paused. "), this);
    lbReason = new QLabel(QStringLiteral("Reason"), this);
    lbReason->setObjectName(QStringLiteral("lbReason"));
    lbReason->setWordWrap(true);
    lbReason->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A word-wrapped label needs a width to work out its height; with this minimum, a long reason
    // grows the dialog downwards rather than sideways.
    lbReason->setMinimumWidth(kReasonWidth);
    lbReason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Label1 = boldLabel(QStringLiteral("Upload will automatically continue in"), this);
    lbTimeLeft = boldLabel(QString(), this);
    lbTimeLeft->setObjectName(QStringLiteral("lbTimeLeft"));
    // A screen reader reads the time itself as the label's name; the description says what
    // it is.
    lbTimeLeft->setAccessibleDescription(QStringLiteral("Time left"));
    auto* bevel = new QFrame(this);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bbTryAgain = new QPushButton(QStringLiteral("Try again now"), this);
    bbTryAgain->setObjectName(QStringLiteral("bbTryAgain"));
    bbCancelWait = new QPushButton(QStringLiteral("Stop waiting and cancel upload"), this);
    bbCancelWait->setObjectName(QStringLiteral("bbCancelWait"));
    for (QPushButton* button : {bbTryAgain, bbCancelWait}) {
        // A caption wider than 180 pixels keeps its own width: a size hint of 230 gives a minimum
        // of 230.
        button->setMinimumSize(std::max(kButtonWidth, button->sizeHint().width()), kButtonHeight);
        // Enter then does not press whichever button has the focus.
        button->setAutoDefault(false);
    }

    auto* timeRow = new QHBoxLayout;
    timeRow->addWidget(Label1);
    timeRow->addWidget(lbTimeLeft);
    timeRow->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bbTryAgain);
    buttons->addSpacing(12);
    buttons->addWidget(bbCancelWait);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    // The dialog is as large as its contents, and follows a longer or shorter reason.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setContentsMargins(16, 20, 16, 16);
    layout->addWidget(Label2);
    layout->addSpacing(12);
    layout->addWidget(lbReason);
    layout->addSpacing(12);
    layout->addLayout(timeRow);
    layout->addSpacing(12);
    layout->addWidget(bevel);
    layout->addLayout(buttons);

    FCountdown->OnShowTimeLeft = [this](const QString& text) { lbTimeLeft->setText(text); };
    // An elapsed countdown reuses the click handler, so an automatic restart stops, hides and
    // calls OnTryAgain exactly as a click does.
    FCountdown->OnElapsed = [this] { bbTryAgainClick(); };
    connect(bbTryAgain, &QPushButton::clicked, this, [this] { bbTryAgainClick(); });
    connect(bbCancelWait, &QPushButton::clicked, this, [this] { bbCancelWaitClick(); });

    // The layout is activated first so that rect() already has the fixed size when the dialog is
    // centred.
    layout->activate();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres the dialog on the primary screen's available area; with no screen, the position
        // is left as it is.
        move(screen->availableGeometry().center() - rect().center());
    }
}

TTemporaryUploadErrorForm::~TTemporaryUploadErrorForm() = default;

void TTemporaryUploadErrorForm::StartCountdown(std::int32_t seconds) {
    FCountdown->StartCountdown(seconds);
}

void TTemporaryUploadErrorForm::bbTryAgainClick() {
    // Stopping and hiding come before OnTryAgain, so a callback that starts a new countdown and
    // shows the form again is not undone afterwards.
    FCountdown->Stop();
    hide();
    if (OnTryAgain) {
        OnTryAgain(*this);
    }
}

void TTemporaryUploadErrorForm::bbCancelWaitClick() {
    FCountdown->Stop();
    hide();
}

// Covers hides that do not go through either button, such as a caller hiding the form directly.
void TTemporaryUploadErrorForm::hideEvent(QHideEvent* event) {
    FCountdown->Stop();
    QDialog::hideEvent(event);
}

void TTemporaryUploadErrorForm::closeEvent(QCloseEvent* event) {
    FCountdown->Stop();
    QDialog::closeEvent(event);
}

void TTemporaryUploadErrorForm::reject() {
    // Escape, like the close box, cancels the wait.
    bbCancelWaitClick();
}
