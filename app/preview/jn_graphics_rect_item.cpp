#include "app/preview/jn_graphics_rect_item.h"

#include <QGraphicsSceneMouseEvent>
#include <QPainter>

JNHandleRectItem::JNHandleRectItem(int kind, int size, QGraphicsItem* parent)
    : QGraphicsRectItem(-size / 2.0, -size / 2.0, size, size, parent), m_color("#007AFF"), m_size(size), m_kind(kind)
{
}

void JNHandleRectItem::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) {}

CJNGraphicsRectItem::CJNGraphicsRectItem(QObject* object, const SJNFrameKey& key, const QSize& size)
    : m_object(object), m_frameKey(key), m_size(size)
{
}

CJNGraphicsRectItem::~CJNGraphicsRectItem() = default;

bool CJNGraphicsRectItem::setFrameGeometry(float, float, float, float, double)
{
    return false;
}

void CJNGraphicsRectItem::setTextItemOutlines(const QMap<int, QVector<QPointF>>& outlines)
{
    m_textItemOutlines = outlines;
}

bool CJNGraphicsRectItem::textItemAt(const QPointF&, int*) const
{
    return false;
}

QPointF CJNGraphicsRectItem::rotateHandleCentre() const
{
    return QPointF(0, m_size.height() / 2.0 + 10);
}

QRectF CJNGraphicsRectItem::frameRect() const
{
    return QRectF(-m_size.width() / 2.0, -m_size.height() / 2.0, m_size.width(), m_size.height());
}

QRectF CJNGraphicsRectItem::boundingRect() const
{
    return QRectF();
}

void CJNGraphicsRectItem::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) {}

void CJNGraphicsRectItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsItem::mousePressEvent(event);
}

void CJNGraphicsRectItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsItem::mouseMoveEvent(event);
}

void CJNGraphicsRectItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsItem::mouseReleaseEvent(event);
}

void CJNGraphicsRectItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsItem::mouseDoubleClickEvent(event);
}
