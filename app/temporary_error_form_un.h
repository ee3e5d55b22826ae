#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>

class QLabel;
class QPushButton;
class TRetryCountdown;

// The pause after a temporary server error: the reason, the time left until the upload starts
// again by itself, "Try again now" and "Stop waiting and cancel upload". Always on top, shown
// without blocking the main window, and reused for every pause.
class TTemporaryUploadErrorForm : public QDialog {
  public:
    explicit TTemporaryUploadErrorForm(QWidget* parent = nullptr);
    ~TTemporaryUploadErrorForm() override;

    // The restart; may be unassigned.
    std::function<void(TTemporaryUploadErrorForm& sender)> OnTryAgain;

    // Sets the seconds left and starts counting; the caller shows the form afterwards.
    void StartCountdown(std::int32_t seconds);

    QLabel* Label2 = nullptr;
    QLabel* lbReason = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* lbTimeLeft = nullptr;
    QPushButton* bbTryAgain = nullptr;
    QPushButton* bbCancelWait = nullptr;
    TRetryCountdown& RetryTimer() const { return *FCountdown; }

    void bbTryAgainClick();
    void bbCancelWaitClick();

  protected:
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    TRetryCountdown* FCountdown = nullptr;
};
