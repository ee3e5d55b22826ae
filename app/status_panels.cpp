#include "status_panels.h"

#include <QLabel>
#include <QStatusBar>

#include <algorithm>

namespace {
constexpr int kPanelWidth = 120;
constexpr int kPanelIndent = 4;
// The longest count a panel is made wide enough for.
const QString kWidestCount = QStringLiteral("00000 total image(s)");
}  // namespace

TStatusPanels::TStatusPanels(QStatusBar& bar) {
    // A screen reader reads a label's name; the name is left to the text, so that the value is
    // read, and what the panel is goes into its description.
    const char* const roles[] = {"Total images", "Incomplete images", "Activity"};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(&bar);
        // Each panel in its own sunken box, so that the texts do not run together.
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setIndent(kPanelIndent);
        // The frame and the indent take room from the text: the counts still fit.
        const int width =
            std::max(kPanelWidth, label->fontMetrics().horizontalAdvance(kWidestCount) +
                                      2 * (label->frameWidth() + kPanelIndent));
        label->setMinimumWidth(width);
        label->setAccessibleDescription(QString::fromLatin1(roles[i]));
        label->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        if (i < 2) {
            // Fixed in both directions, so that a new count is drawn without laying out the
            // window again: during a batch the counts change with every picture.
            label->setText(kWidestCount);
            label->setFixedSize(width, label->sizeHint().height());
            label->clear();
            bar.addWidget(label);
        } else {
            bar.addWidget(label, 1);
        }
        FPanels[i] = label;
    }
    auto* shown = new QLabel(&bar);
    shown->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    shown->setIndent(kPanelIndent);
    shown->setAccessibleDescription(QStringLiteral("Images shown"));
    shown->setObjectName(QStringLiteral("StatusPanel3"));
    bar.insertWidget(2, shown);
    shown->hide();
    FPanels[3] = shown;
}

void TStatusPanels::SetPanel(int index, const QString& text) {
    FPanels[index]->setText(text);
    if (index == 3) {
        FPanels[index]->setVisible(!text.isEmpty());
    }
}

QString TStatusPanels::Panel(int index) const {
    return FPanels[index]->text();
}
