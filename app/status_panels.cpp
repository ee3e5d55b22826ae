#include "status_panels.h"

#include <QLabel>
#include <QStatusBar>

namespace {
constexpr int kPanelWidth = 120;
}

TStatusPanels::TStatusPanels(QStatusBar& bar) {
    const char* const names[] = {"Total images", "Incomplete images", "Activity"};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(&bar);
        label->setMinimumWidth(kPanelWidth);
        label->setAccessibleName(QString::fromLatin1(names[i]));
        label->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        if (i < 2) {
            label->setFixedWidth(kPanelWidth);
            bar.addWidget(label);
        } else {
            bar.addWidget(label, 1);
        }
        FPanels[i] = label;
    }
}

void TStatusPanels::SetPanel(int index, const QString& text) {
    FPanels[index]->setText(text);
}

QString TStatusPanels::Panel(int index) const {
    return FPanels[index]->text();
}
