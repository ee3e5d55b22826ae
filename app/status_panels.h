#pragma once

#include <QString>

class QLabel;
class QStatusBar;

// The status bar's panels: the total count, the incomplete count, the activity text and, while
// a filter hides rows of the list, how many it shows (panel 3, hidden when empty).
class TStatusPanels {
  public:
    explicit TStatusPanels(QStatusBar& bar);

    void SetPanel(int index, const QString& text);
    QString Panel(int index) const;

  private:
    QLabel* FPanels[4] = {};
};
