#include "app/preview/jn_graphics_scene.h"

#include "engine/streaming/nv_live_window_widget.h"

#include <QGraphicsSceneMouseEvent>

SJNFramedObject JNFindFramedObject(CJNTimeline*, int, int, int64_t)
{
    return {};
}

SJNFrameGeometry JNComputeFrameGeometry(CNvLiveWindowWidget*, CJNTimeline*, QObject*, RECTTYPE, bool)
{
    return {};
}

QSize JNFittedMediaSize(CJNTimeline*, const QString&)
{
    return QSize();
}

QVector<QPointF> JNClipFrameVertices(CJNVideoClip*, CJNTimeline*)
{
    return {};
}

QRectF JNFrameRectFromVertices(CNvLiveWindowWidget*, const QVector<QPointF>&)
{
    return QRectF();
}

CJNGraphicsScene::CJNGraphicsScene(QObject* parent) : QGraphicsScene(parent)
{
    setItemIndexMethod(QGraphicsScene::NoIndex);
}

CJNGraphicsScene::~CJNGraphicsScene() = default;

void CJNGraphicsScene::setLiveWindow(CNvLiveWindowWidget* liveWindow)
{
    m_liveWindow = liveWindow;
}

CNvLiveWindowWidget* CJNGraphicsScene::liveWindow() const
{
    return m_liveWindow;
}

QRectF CJNGraphicsScene::frameRectFromVertices(const QVector<QPointF>& vertices) const
{
    return JNFrameRectFromVertices(m_liveWindow, vertices);
}

QPolygonF CJNGraphicsScene::hitPolygon(CJNTimeline*, int, int, int64_t)
{
    return {};
}

void CJNGraphicsScene::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsScene::mousePressEvent(event);
}

void CJNGraphicsScene::dragEnterEvent(QGraphicsSceneDragDropEvent*) {}
void CJNGraphicsScene::dragMoveEvent(QGraphicsSceneDragDropEvent*) {}
void CJNGraphicsScene::dropEvent(QGraphicsSceneDragDropEvent*) {}
