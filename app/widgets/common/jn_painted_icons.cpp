/*
 * Paints the alignment and switch pictures into transparent pixmaps and packs them into QIcons by
 * mode and state. Alignment() and Switch() each draw one picture for one look; the two public
 * functions call them once per look. A button has to be checkable for the On pictures to appear.
 */
#include "app/widgets/common/jn_painted_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

const QColor kLine(0xED, 0xED, 0xED);
const QColor kDim(0x8A, 0x8A, 0x8E);
const QColor kLit(0x14, 0x8D, 0xFE);

QPixmap Alignment(EJNAlignmentIcon kind, const QColor& colour)
{
    const int size = 36; // drawn at twice the shown size, for sharp edges on any screen
    QPixmap pixmap(size, size);
    // A new pixmap starts with undefined contents, so it has to be cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const int bar = 4;
    const int gap = 5;
    const int full = 28;
    const int left = (size - full) / 2;
    switch (kind) {
    case EJNAlignmentIcon::Left:
    case EJNAlignmentIcon::HorizontalCentre:
    case EJNAlignmentIcon::Right: {
        const int lengths[] = {full, 18, 24, 14};
        // Four bars and three gaps take 31 of 36 pixels, so the rows start at y = 2, 11, 20 and
        // 29.
        int y = (size - (4 * bar + 3 * gap)) / 2;
        for (int length : lengths) {
            // For the 18-pixel bar, x is 4 when left-aligned, 9 when centred and 14 when
            // right-aligned, where it ends at 32 like the full bar.
            int x = left;
            if (kind == EJNAlignmentIcon::HorizontalCentre)
                x = (size - length) / 2;
            else if (kind == EJNAlignmentIcon::Right)
                x = left + full - length;
            painter.drawRoundedRect(QRectF(x, y, length, bar), 1.5, 1.5);
            y += bar + gap;
        }
        break;
    }
    case EJNAlignmentIcon::Top:
    case EJNAlignmentIcon::VerticalCentre:
    case EJNAlignmentIcon::Bottom: {
        // The frame the text is placed in, and the text's block against its edge or in its middle.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(colour, 2.5));
        painter.drawRoundedRect(QRectF(left, left, full, full), 3, 3);
        // The pen must go again, or the block would get an outline and grow by half the pen's
        // width on each side.
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        const int block = 8;
        // The block stays 5 pixels from the frame's edge: y is 9 at the top, 14 in the middle and
        // 19 at the bottom, where it ends at 27 against the edge at 32.
        int y = left + 5;
        if (kind == EJNAlignmentIcon::VerticalCentre)
            y = (size - block) / 2;
        else if (kind == EJNAlignmentIcon::Bottom)
            y = left + full - 5 - block;
        painter.drawRoundedRect(QRectF(left + 6, y, full - 12, block), 1.5, 1.5);
        break;
    }
    }
    return pixmap;
}

QPixmap Switch(bool on)
{
    const QSize size(80, 40);
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? kLit : kDim);
    painter.drawRoundedRect(QRectF(2, 6, 76, 28), 14, 14);
    painter.setBrush(Qt::white);
    const qreal knob = 22;
    // The knob keeps 3 pixels from the track's ends, which lie at 2 and 78: x is 5 when off and 53
    // when on.
    const qreal x = on ? 78 - 3 - knob : 2 + 3;
    painter.drawEllipse(QRectF(x, 9, knob, knob));
    return pixmap;
}

} // namespace

QIcon JNAlignmentIcon(EJNAlignmentIcon kind)
{
    QIcon icon;
    // Only an unchecked button without the pointer over it is dim; hovering or checking lights it.
    // No Disabled picture is added, so Qt derives one.
    icon.addPixmap(Alignment(kind, kDim), QIcon::Normal, QIcon::Off);
    icon.addPixmap(Alignment(kind, kLine), QIcon::Normal, QIcon::On);
    icon.addPixmap(Alignment(kind, kLine), QIcon::Active, QIcon::Off);
    icon.addPixmap(Alignment(kind, kLine), QIcon::Active, QIcon::On);
    return icon;
}

QIcon JNSwitchIcon()
{
    QIcon icon;
    icon.addPixmap(Switch(false), QIcon::Normal, QIcon::Off);
    icon.addPixmap(Switch(true), QIcon::Normal, QIcon::On);
    return icon;
}
