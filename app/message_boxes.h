#pragma once

#include <QString>

class QWidget;

// The icons and buttons a message box of the program can have.
enum class TMsgIcon { Information, Question, Warning, Critical };

enum TMsgButton : int {
    mbNone = 0,
    mbOK = 1,
    mbCancel = 2,
    mbYes = 4,
    mbNo = 8,
    mbDiscard = 16,
};
using TMsgButtons = int;  // an or-combination of TMsgButton

// Every message box the window shows goes through this one interface, so that tests can
// answer them and see what was asked.
class TMessageBoxes {
  public:
    virtual ~TMessageBoxes() = default;
    // Shows the box modally and answers the button pressed; closing the box answers its
    // escape button (Cancel, No, or OK when it has only OK).
    virtual TMsgButton Show(QWidget* parent, const QString& caption, const QString& text,
                            TMsgIcon icon, TMsgButtons buttons) = 0;
};

// The real boxes: QMessageBox.
class TQtMessageBoxes : public TMessageBoxes {
  public:
    TMsgButton Show(QWidget* parent, const QString& caption, const QString& text, TMsgIcon icon,
                    TMsgButtons buttons) override;
};

// The button a box answers when it is closed without a choice.
TMsgButton EscapeButton(TMsgButtons buttons);
