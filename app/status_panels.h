#pragma once

#include <QString>

class QLabel;
class QStatusBar;

// The status bar's three panels: the total count, the incomplete count and the activity text.
class TStatusPanels {
  public:
    explicit TStatusPanels(QStatusBar& bar);

    void SetPanel(int index, const QString& text);
    QString Panel(int index) const;

  private:
    QLabel* FPanels[3] = {};
};
