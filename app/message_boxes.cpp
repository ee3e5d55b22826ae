/*
 * Shows a program message box through QMessageBox: the icon is mapped directly, and one table of
 * button flags and standard buttons is used three ways: to build the box's buttons, to pick its
 * escape button, and to turn the pressed button back into a flag.
 */
#include "message_boxes.h"

#include <QMessageBox>

// Prefers Cancel, then No; for example mbYes | mbNo answers mbNo, and mbOK or mbNone answers mbOK.
TMsgButton EscapeButton(TMsgButtons buttons) {
    if (buttons & mbCancel) {
        return mbCancel;
    }
    if (buttons & mbNo) {
        return mbNo;
    }
    return mbOK;
}

TMsgButton TQtMessageBoxes::Show(QWidget* parent, const QString& caption, const QString& text,
                                 TMsgIcon icon, TMsgButtons buttons) {
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    switch (icon) {
        case TMsgIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case TMsgIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case TMsgIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case TMsgIcon::Critical:
            box.setIcon(QMessageBox::Critical);
            break;
    }
    struct Choice {
        TMsgButton button;
        QMessageBox::StandardButton standard;
    };
    static constexpr Choice kChoices[] = {{mbYes, QMessageBox::Yes},
                                          {mbNo, QMessageBox::No},
                                          {mbOK, QMessageBox::Ok},
                                          {mbCancel, QMessageBox::Cancel},
                                          {mbDiscard, QMessageBox::Discard}};
    QMessageBox::StandardButtons standardButtons;
    for (const Choice& choice : kChoices) {
        if (buttons & choice.button) {
            standardButtons |= choice.standard;
        }
    }
    // With no known flag set (mbNone), the box still gets an OK button so it can be dismissed.
    box.setStandardButtons(standardButtons == QMessageBox::NoButton ? QMessageBox::Ok
                                                                    : standardButtons);
    const TMsgButton escape = EscapeButton(buttons);
    for (const Choice& choice : kChoices) {
        if (choice.button == escape) {
            box.setEscapeButton(choice.standard);
        }
    }
    // A result matching no table entry ends at the escape button below.
    const auto answer = static_cast<QMessageBox::StandardButton>(box.exec());
    for (const Choice& choice : kChoices) {
        if (choice.standard == answer) {
            return choice.button;
        }
    }
    return escape;
}
