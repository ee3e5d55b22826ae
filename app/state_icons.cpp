/*
 * Draws every icon with QPainter onto transparent pixmaps while the program runs. The four state
 * icons are 16-pixel pixmaps: a grey clock face, a blue upward arrow, and two filled discs drawn
 * by roundIcon, one red with a cross and one green with a tick. ApplicationIcon draws one design
 * laid out on a 64-unit grid at five sizes. It scales the painter so that the same coordinates
 * fill each pixmap, and collects them in one QIcon.
 */
#include "state_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace {

constexpr int kIconSize = 16;

// A new QPixmap's contents are undefined, so it is filled with transparency first; the corners
// outside the drawn shapes then stay see-through.
QPixmap blank(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QIcon queuedIcon() {
    QPixmap pixmap = blank(kIconSize);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x45, 0x5a, 0x64), 1.5));
    p.setBrush(QColor(0xec, 0xef, 0xf1));
    // The 1.5-pixel pen is centred on the circle's edge, so the stroke reaches from 0.75 to 15.25
    // and stays inside the 16-pixel pixmap.
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    // Both hands start at the centre (8, 8): one points straight up, the other towards the lower
    // right.
    p.drawLine(QPointF(8, 8), QPointF(8, 4));
    p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
    return QIcon(pixmap);
}

QIcon uploadingIcon() {
    QPixmap pixmap = blank(kIconSize);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x19, 0x76, 0xd2));
    QPainterPath arrow;
    // The tip is at (8, 1), the head spans 1.5 to 14.5, and the shaft is 5 pixels wide, from 5.5
    // to 10.5.
    arrow.moveTo(8, 1);
    arrow.lineTo(14.5, 8);
    arrow.lineTo(10.5, 8);
    arrow.lineTo(10.5, 15);
    arrow.lineTo(5.5, 15);
    arrow.lineTo(5.5, 8);
    arrow.lineTo(1.5, 8);
    arrow.closeSubpath();
    p.drawPath(arrow);
    return QIcon(pixmap);
}

QIcon roundIcon(const QColor& colour, const std::function<void(QPainter&)>& mark) {
    QPixmap pixmap = blank(kIconSize);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(1, 1, 14, 14));
    // The white round-capped pen is set only after the penless disc is drawn, so every stroke the
    // mark lambda makes uses it.
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    mark(p);
    return QIcon(pixmap);
}

}  // namespace

QList<QIcon> StateIcons() {
    return {queuedIcon(), uploadingIcon(),
            roundIcon(QColor(0xd3, 0x2f, 0x2f),
                      [](QPainter& p) {
                          p.drawLine(QPointF(5, 5), QPointF(11, 11));
                          p.drawLine(QPointF(11, 5), QPointF(5, 11));
                      }),
            roundIcon(QColor(0x38, 0x8e, 0x3c), [](QPainter& p) {
                p.drawPolyline(QPolygonF({QPointF(4.5, 8.5), QPointF(7, 11), QPointF(11.5, 5.5)}));
            })};
}

QIcon ApplicationIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128}) {
        QPixmap pixmap = blank(size);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // The design is drawn in 64-unit coordinates; at size 16 the factor is 0.25, so the
        // arrow's tip at (48, 30) lands at (12, 7.5).
        p.scale(size / 64.0, size / 64.0);
        // Two stacked photographs with a sky and a hill, and an arrow going up.
        p.setPen(QPen(QColor(0x37, 0x47, 0x4f), 2));
        p.setBrush(QColor(0xcf, 0xd8, 0xdc));
        p.drawRoundedRect(QRectF(14, 6, 44, 34), 3, 3);
        p.setBrush(QColor(0x81, 0xd4, 0xfa));
        // The front photograph is drawn after the back one, offset by 8 units down and left, so it
        // covers their overlap.
        p.drawRoundedRect(QRectF(6, 14, 44, 34), 3, 3);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x43, 0xa0, 0x47));
        QPainterPath hill;
        hill.moveTo(7, 47);
        hill.lineTo(20, 30);
        hill.lineTo(30, 40);
        hill.lineTo(38, 33);
        hill.lineTo(49, 47);
        hill.closeSubpath();
        p.drawPath(hill);
        p.setBrush(QColor(0xff, 0xca, 0x28));
        p.drawEllipse(QPointF(39, 23), 4, 4);
        p.setBrush(QColor(0x19, 0x76, 0xd2));
        QPainterPath arrow;
        arrow.moveTo(48, 30);
        arrow.lineTo(62, 44);
        arrow.lineTo(53, 44);
        arrow.lineTo(53, 62);
        arrow.lineTo(43, 62);
        arrow.lineTo(43, 44);
        arrow.lineTo(34, 44);
        arrow.closeSubpath();
        // A white outline keeps the arrow apart from the photographs it overlaps.
        p.setPen(QPen(Qt::white, 2));
        p.drawPath(arrow);
        // Painting ends before the pixmap is added to the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
