/*
 * Turns mouse drags on a selectable, centre-origin rectangle into move, scale and rotate signals,
 * and redraws that rectangle when new geometry is given to it. A press picks the drag mode by
 * distance to the corners and the rotate handle, each move acts on that mode, and the release
 * clears it and signals a save. Size, handle position and bounding area all derive from m_size, so
 * they have to change together. Corner drags work only after setFrameGeometry has succeeded with a
 * size that gives a non-zero unscaled size.
 */
#include "app/preview/jn_graphics_rect_item.h"

#include "app/preview/jn_preview_resources.h"

#include <QDebug>
#include <QGraphicsSceneMouseEvent>
#include <QLineF>
#include <QPainter>
#include <QPolygonF>
#include <QStyle>
#include <QStyleOptionGraphicsItem>

#include <cmath>

namespace {

constexpr double kDegreesPerRadian = 57.29577952383886;

} // namespace

JNHandleRectItem::JNHandleRectItem(int kind, int size, QGraphicsItem* parent)
    : QGraphicsRectItem(-size / 2.0, -size / 2.0, size, size, parent), m_color("#007AFF"), m_size(size),
      m_kind(kind)
{
    // The handle keeps its pixel size and stays upright while its position still follows the
    // frame. The rectangle is centred on the item's origin, so setPos places its centre.
    setFlag(QGraphicsItem::ItemIgnoresTransformations);
    setAcceptHoverEvents(true);
    ensurePreviewResources();
    m_anchorImage = QPixmap(QStringLiteral(":/res/images/common/handle_anchor.png"));
    const QPixmap rotate(QStringLiteral(":/res/images/common/handle_rotate.png"));
    // If the image fails to load, m_rotateImage stays null with width 0, and painting kind 10
    // draws nothing.
    if (!rotate.isNull())
        m_rotateImage = rotate.scaledToWidth(20, Qt::SmoothTransformation);
    const QRectF r = rect();
    m_anchorPos = r.center() - QPointF(m_anchorImage.width() / 2.0, m_anchorImage.height() / 2.0);
    m_rotatePos = r.center() - QPointF(m_rotateImage.width() / 2.0, m_rotateImage.height() / 2.0);
}

void JNHandleRectItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_color);
    painter->setRenderHint(QPainter::Antialiasing, false);
    if (m_kind == 9)
        painter->drawPixmap(m_anchorPos, m_anchorImage);
    else if (m_kind == 10)
        painter->drawPixmap(m_rotatePos, m_rotateImage);
    else
        painter->drawRect(rect());
}

// m_unscaledSize stays empty here, so corner drags are ignored until setFrameGeometry supplies a
// scale. The handle is a child item and is deleted with the frame.
CJNGraphicsRectItem::CJNGraphicsRectItem(QObject* object, const SJNFrameKey& key, const QSize& size)
    : m_object(object), m_frameKey(key), m_size(size)
{
    setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable | QGraphicsItem::ItemIsFocusable |
             QGraphicsItem::ItemSendsGeometryChanges);
    setAcceptHoverEvents(true);
    m_handle = new JNHandleRectItem(10, 20, this);
    m_handle->setPos(rotateHandleCentre());
    m_frameRect = frameRect();
}

CJNGraphicsRectItem::~CJNGraphicsRectItem() = default;

bool CJNGraphicsRectItem::setFrameGeometry(float x, float y, float w, float h, double scale)
{
    // The unscaled size divides by the scale: a frame of an object without a usable scale would
    // carry a meaningless size and make every later scale drag divide by zero.
    if (!std::isfinite(scale) || scale <= 0 || !std::isfinite(w) || !std::isfinite(h)) {
        qDebug() << "frame scale invalid:" << scale;
        return false;
    }
    // Has to run before m_size changes, because boundingRect is computed from it and the scene
    // must still know the old area.
    prepareGeometryChange();
    setPos(x, y);
    m_size = QSize(int(w), int(h));
    // Example: 200 × 100 at scale 2 gives 100 × 50, the base against which a corner drag measures
    // its absolute scale.
    m_unscaledSize = QSize(int(double(w) / scale), int(double(h) / scale));
    m_frameRect = frameRect();
    m_handle->setPos(rotateHandleCentre());
    update();
    return true;
}

void CJNGraphicsRectItem::setTextItemOutlines(const QMap<int, QVector<QPointF>>& outlines)
{
    m_textItemOutlines = outlines;
    update();
}

// The map is walked in ascending key order, so where outlines overlap the lowest key wins. On a
// miss, index is left untouched; it may be null.
bool CJNGraphicsRectItem::textItemAt(const QPointF& point, int* index) const
{
    for (auto it = m_textItemOutlines.cbegin(); it != m_textItemOutlines.cend(); ++it) {
        if (QPolygonF(it.value()).containsPoint(point, Qt::OddEvenFill)) {
            if (index)
                *index = it.key();
            return true;
        }
    }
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
    const double m = m_margin;
    const double w = m_size.width();
    const double h = m_size.height();
    // Leaves room for the handle below the frame: 200 × 100 with margin 10 gives (-110, -70, 220,
    // 140), whose bottom at 70 is the handle's centre at 60 plus its half height of 10.
    return QRectF(-w / 2 - m, -h / 2 - 2 * m, w + 2 * m, h + 4 * m);
}

void CJNGraphicsRectItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*)
{
    // An unselected frame paints nothing but still receives presses inside its bounding area, so a
    // click can select it.
    if (!(option->state & QStyle::State_Selected)) {
        m_handle->hide();
        return;
    }
    m_handle->show();
    painter->setRenderHint(QPainter::Antialiasing, true);
    m_frameRect = frameRect();
    painter->setPen(QPen(Qt::white));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(m_frameRect);
    painter->setPen(QPen(Qt::white, 7));
    painter->drawPoint(m_frameRect.topLeft());
    painter->drawPoint(m_frameRect.topRight());
    painter->drawPoint(m_frameRect.bottomLeft());
    painter->drawPoint(m_frameRect.bottomRight());
    m_handle->setPos(rotateHandleCentre());
    if (!m_textItemOutlines.isEmpty()) {
        painter->setPen(QPen(Qt::gray, 1, Qt::DashLine));
        for (const QVector<QPointF>& outline : m_textItemOutlines)
            painter->drawPolygon(QPolygonF(outline));
    }
    painter->setRenderHint(QPainter::Antialiasing, false);
}

void CJNGraphicsRectItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // The base class handles selection, which mouseMoveEvent requires; it runs before the hit
    // tests because corner and handle presses return early.
    QGraphicsItem::mousePressEvent(event);
    const QPointF p = event->pos();
    const QRectF r = frameRect();
    // With margin 10, a press must be within 5 of a corner, and corners are tested before the
    // handle's radius of 10.
    const double cornerRadius = m_margin / 2;
    for (const QPointF& corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) {
        if (QLineF(p, corner).length() < cornerRadius) {
            m_scaling = true;
            return;
        }
    }
    if (QLineF(p, rotateHandleCentre()).length() < m_margin) {
        m_rotating = true;
        return;
    }
    m_translating = true;
    m_lastScenePos = event->scenePos();
    QGraphicsItem::mousePressEvent(event);
}

void CJNGraphicsRectItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (!isSelected())
        return;
    const RECTTYPE type = m_frameKey.type;
    if (m_translating) {
        // Listeners read the previous position from lastScenePos while the signal runs.
        const QPointF scenePos = event->scenePos();
        const QPointF before = pos();
        // A slot may delete the frame during the signal, after which no member may be touched.
        const QPointer<CJNGraphicsRectItem> alive(this);
        emit signalRectTranslationChange(scenePos, type);
        if (!alive)
            return;
        m_lastScenePos = scenePos;
        // A listener that moved the object has already moved the frame onto it; moving it by the
        // mouse as well would count the step twice.
        if (pos() == before)
            QGraphicsItem::mouseMoveEvent(event);
        return;
    }
    if (m_scaling) {
        // Without an unscaled size there is no aspect to keep and no scale to report.
        if (m_unscaledSize.width() <= 0 || m_unscaledSize.height() <= 0) {
            qDebug() << "frame scale drag ignored: no unscaled size";
            return;
        }
        const QPointF p = event->pos();
        prepareGeometryChange();
        // The origin is the centre, so the pointer's horizontal distance is half the width; its
        // vertical position is ignored. Example: unscaled 200 × 100 with x = 150 gives 300 × 150
        // and scale 1.5.
        const double newW = 2 * std::abs(p.x());
        const double aspect = double(m_unscaledSize.width()) / double(m_unscaledSize.height());
        const double newH = newW / aspect;
        const float sx = float(newW / m_unscaledSize.width());
        const float sy = float(newH / m_unscaledSize.height());
        // Dragging onto the centre line would collapse the frame, so such a step leaves the size
        // as it was and sends nothing.
        if (sx <= 0.01f || sy <= 0.01f)
            return;
        m_size = QSize(int(newW), int(newH));
        m_frameRect = frameRect();
        m_handle->setPos(rotateHandleCentre());
        update();
        emit signalRectScaleChange(sy, sy, type);
        return;
    }
    if (m_rotating) {
        const QPointF p = event->pos();
        const double a = std::fmod(std::atan2(p.y(), p.x()) * kDegreesPerRadian + 360, 360);
        const double b = std::fmod(std::atan2(m_size.height() / 2.0, 0.0) * kDegreesPerRadian + 360, 360);
        // The pointer position is already in rotated item coordinates, so a - b is only the step
        // to add to the current rotation. For a positive height b is 90, the direction of the
        // handle.
        double c = a - b + rotation();
        if (c > 360) {
            do
                c -= 360;
            while (c >= 360);
        } else if (c < 0) {
            do
                c += 360;
            while (c <= 0);
        }
        setRotation(c);
        // Qt rotates clockwise for positive angles, hence the inversion. From rotation 0, a
        // pointer straight right of the centre gives 0 - 90, wrapped to 270, and 90 is sent.
        emit signalRectRotateChange(int(360 - c), type);
        return;
    }
    QGraphicsItem::mouseMoveEvent(event);
}

void CJNGraphicsRectItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    const int ended = int(m_translating) + int(m_scaling) + int(m_rotating);
    // Cleared before the signal, so a listener that queries the frame sees no drag in progress.
    m_translating = m_scaling = m_rotating = false;
    // A listener may take the frame away (an undo step re-frames the selection).
    const QPointer<CJNGraphicsRectItem> alive(this);
    for (int i = 0; i < ended && alive; ++i)
        emit signalSaveCurrentOperator();
    if (alive)
        QGraphicsItem::mouseReleaseEvent(event);
}

void CJNGraphicsRectItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        int index = -1;
        if (textItemAt(event->pos(), &index))
            emit signalTextRectClicked(index);
    }
    // Qt's default double-click handler calls mousePressEvent, so a drag mode is set again and the
    // following release signals a save.
    QGraphicsItem::mouseDoubleClickEvent(event);
}
