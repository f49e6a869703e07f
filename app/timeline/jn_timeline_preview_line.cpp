/*
 * Paints a 10-pixel-wide strip with a vertical line down its middle; it starts hidden.
 */
#include "app/timeline/jn_timeline_preview_line.h"

#include <QPainter>

CJNTimelinePreviewLine::CJNTimelinePreviewLine(QWidget* parent) : QWidget(parent)
{
    setFixedWidth(10);
    move(135, 30);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

CJNTimelinePreviewLine::~CJNTimelinePreviewLine() = default;

void CJNTimelinePreviewLine::setLineHeight(int h)
{
    // A frame 456 pixels high gives 414; one under 42 gives 0, not a negative height.
    m_lineHeight = qMax(h - 42, 0);
    setFixedHeight(m_lineHeight);
    m_line = QLine(5, 0, 5, m_lineHeight);
    update();
}

void CJNTimelinePreviewLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QPen(QColor(255, 128, 0), 2));
    painter.drawLine(m_line);
}
