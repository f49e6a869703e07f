#pragma once
// The on-canvas frame of the preview monitor: a white rectangle with four corner points and a rotate
// handle below it, laid over the picture of the selected caption, sticker, compound caption or clip.
// A drag inside moves, a drag of a corner scales, a drag of the handle rotates; the frame only
// reports (the object is changed by whoever listens) and follows the object when told its new
// geometry. Item coordinates: origin at the frame's centre, y down, rotated with the item.

#include "app/preview/jn_preview_types.h"

#include <QGraphicsItem>
#include <QGraphicsRectItem>
#include <QMap>
#include <QObject>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QVector>

// The rotate handle, a child of the frame that keeps its orientation while the frame rotates.
class JNHandleRectItem : public QGraphicsRectItem
{
public:
    // Kind 9 draws the anchor image, 10 the rotate image, any other value fills the rectangle.
    JNHandleRectItem(int kind, int size, QGraphicsItem* parent = nullptr);

    int kind() const { return m_kind; }
    int handleSize() const { return m_size; }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    QColor m_color;
    QPixmap m_anchorImage;
    QPixmap m_rotateImage;
    QPointF m_anchorPos;
    QPointF m_rotatePos;
    int m_size = 0;
    int m_kind = 0;
};

class CJNGraphicsRectItem : public QObject, public QGraphicsItem
{
    Q_OBJECT
    Q_INTERFACES(QGraphicsItem)
public:
    enum
    {
        Type = QGraphicsItem::UserType + 1
    };

    // The object is not owned; size in view pixels.
    CJNGraphicsRectItem(QObject* object, const SJNFrameKey& key, const QSize& size);
    ~CJNGraphicsRectItem() override;

    // Places the frame's centre at (x, y) with size w × h; the unscaled size is the size divided by
    // the object's scale. A scale that is not a positive finite number leaves the frame unchanged
    // and returns false.
    bool setFrameGeometry(float x, float y, float w, float h, double scale);
    void setTextItemOutlines(const QMap<int, QVector<QPointF>>& outlines);
    // The first text item whose outline holds the point (item coordinates).
    bool textItemAt(const QPointF& point, int* index) const;

    QObject* object() const { return m_object; }
    const SJNFrameKey& frameKey() const { return m_frameKey; }
    QSize frameSize() const { return m_size; }
    QSize unscaledSize() const { return m_unscaledSize; }
    QPointF lastScenePos() const { return m_lastScenePos; }
    bool isScaling() const { return m_scaling; }
    bool isRotating() const { return m_rotating; }
    bool isTranslating() const { return m_translating; }
    JNHandleRectItem* handle() const { return m_handle; }
    int margin() const { return m_margin; }
    // The rotate handle's centre in item coordinates (10 px below the bottom edge).
    QPointF rotateHandleCentre() const;
    // The frame rectangle in item coordinates, (−w/2, −h/2, w, h).
    QRectF frameRect() const;
    const QMap<int, QVector<QPointF>>& textItemOutlines() const { return m_textItemOutlines; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    int type() const override { return Type; }

signals:
    // New rotation in degrees, counter-clockwise as the engine counts.
    void signalRectRotateChange(int angle, RECTTYPE type);
    // The mouse's new scene position during a move.
    void signalRectTranslationChange(QPointF scenePos, RECTTYPE type);
    // The new absolute scale (both values equal: the frame keeps the object's aspect).
    void signalRectScaleChange(float sx, float sy, RECTTYPE type);
    void signalTextRectClicked(int index);
    // A press on the frame was released (whether or not it moved).
    void signalSaveCurrentOperator();

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;

private:
    // Guarded: undo and track rebuilds replace the wrappers under a frame.
    QPointer<QObject> m_object;
    SJNFrameKey m_frameKey;
    QSize m_size;
    QSize m_unscaledSize;
    bool m_scaling = false;
    bool m_rotating = false;
    bool m_translating = false;
    QPointF m_lastScenePos;
    JNHandleRectItem* m_handle = nullptr;
    int m_margin = 10;
    QRectF m_frameRect;
    QMap<int, QVector<QPointF>> m_textItemOutlines;
};
