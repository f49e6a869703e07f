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
    m_lineHeight = h - 42;
}

void CJNTimelinePreviewLine::paintEvent(QPaintEvent*) {}
