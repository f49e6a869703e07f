/*
 * Paints a dashed shaft with a solid head pointing right, over whatever the label itself draws.
 */
#include "app/panels/jn_speed_arrow_label.h"

#include <QPainter>
#include <QPen>

CJNSpeedArrowLabel::CJNSpeedArrowLabel(QWidget* parent)
    : QLabel(parent)
{
}

void CJNSpeedArrowLabel::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int w = width();
    const int h = height();
    QPen pen(QColor(160, 160, 160, 255), 2, Qt::DashLine);
    painter.setPen(pen);
    painter.drawLine(0, h / 2, w - 2, h / 2);
    // The painter holds a copy of the pen, so the solid style needs a second setPen.
    pen.setStyle(Qt::SolidLine);
    painter.setPen(pen);
    painter.drawLine(w - 2, h / 2, w - 8, h / 2 - 5);
    painter.drawLine(w - 2, h / 2, w - 8, h / 2 + 5);
}
