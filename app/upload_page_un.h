#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QToolButton;
struct TCommands;

// The "   Upload   " page: the member's credentials and the Upload and Pause commands
// (" Control: "), the progress of the current file (" Progress: ") and the upload log
// (" Log: ").
class TUploadPage : public QWidget {
  public:
    TUploadPage(const TCommands& commands, QWidget* parent);

    QLineEdit* ebUsername = nullptr;
    QLineEdit* ebPassword = nullptr;
    QToolButton* bbStartUpload = nullptr;
    QCheckBox* cbRememberPassword = nullptr;
    QToolButton* bbPause = nullptr;
    QProgressBar* pbCurrentFileProgress = nullptr;
    QLabel* lbCurrentFileUploadProgress = nullptr;
    QPlainTextEdit* moUploadLog = nullptr;
};
