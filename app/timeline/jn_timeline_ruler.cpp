#include "app/timeline/jn_timeline_ruler.h"

#include <QMouseEvent>
#include <QPainter>

CJNTimeLineRuler::CJNTimeLineRuler(QWidget* parent) : QFrame(parent) {}

CJNTimeLineRuler::~CJNTimeLineRuler() = default;

void CJNTimeLineRuler::setLength(int64_t length)
{
    m_length = length;
    rebuildTicks();
    update();
}

void CJNTimeLineRuler::rebuildTicks() {}

QVector<RulerTick> CJNTimeLineRuler::layoutTicks(int, int, int, int, int)
{
    return {};
}

QString CJNTimeLineRuler::tickLabel(double, int)
{
    return QStringLiteral("00:00");
}

int CJNTimeLineRuler::subdivisions(int)
{
    return 10;
}

void CJNTimeLineRuler::onScrolled()
{
    rebuildTicks();
    update();
}

void CJNTimeLineRuler::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
}

void CJNTimeLineRuler::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    rebuildTicks();
}

void CJNTimeLineRuler::mousePressEvent(QMouseEvent* event)
{
    handlePointer(event);
}

void CJNTimeLineRuler::mouseMoveEvent(QMouseEvent* event)
{
    handlePointer(event);
}

void CJNTimeLineRuler::mouseReleaseEvent(QMouseEvent* event)
{
    emit needleMoveStop();
    QFrame::mouseReleaseEvent(event);
}

void CJNTimeLineRuler::handlePointer(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        emit changeNeedlePos(event->globalPos().x());
}

QString formatRulerSecondsHMS(int seconds)
{
    Q_UNUSED(seconds);
    return QStringLiteral("00:00:00");
}
