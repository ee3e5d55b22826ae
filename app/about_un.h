#pragma once

#include <QDialog>

class QLabel;

// The About box: the program's icon, name, version and notice line.
class TAboutBox : public QDialog {
  public:
    explicit TAboutBox(QWidget* parent = nullptr);

    QLabel* ProductName = nullptr;
    QLabel* lbVersion = nullptr;

    // Fills the version line from the program's own executable file; throws when its version
    // cannot be read, leaving "Version".
    void FormCreate(const QString& executableFile);
};
