#include "app/timeline/jn_timeline_needle.h"

#include <QDragEnterEvent>
#include <QMouseEvent>
#include <QPainter>

CJNTimelineNeedle::CJNTimelineNeedle(QWidget* parent) : QWidget(parent)
{
    setFixedWidth(10);
    move(135, 32);
    setAcceptDrops(true);
}

CJNTimelineNeedle::~CJNTimelineNeedle() = default;

void CJNTimelineNeedle::setNeedleHeight(int h)
{
    m_needleHeight = h - 30;
}

QImage CJNTimelineNeedle::loadHead(bool)
{
    return QImage();
}

void CJNTimelineNeedle::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
}

void CJNTimelineNeedle::paintEvent(QPaintEvent*) {}

void CJNTimelineNeedle::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
}

void CJNTimelineNeedle::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
}

void CJNTimelineNeedle::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
}

void CJNTimelineNeedle::dragEnterEvent(QDragEnterEvent* event)
{
    QWidget::dragEnterEvent(event);
}
