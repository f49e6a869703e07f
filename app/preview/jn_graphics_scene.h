#pragma once
// CJNGraphicsScene: the scene over the preview monitor's picture. It holds the frame of the selected
// object, turns a click on the picture into the choice of the topmost object under the mouse, and
// accepts browser items dropped on the picture. Scene coordinates are the preview widget's pixels.

#include "app/model/jn_asset_item_info.h"
#include "app/preview/jn_preview_types.h"

#include <QGraphicsScene>
#include <QPointer>
#include <QPolygonF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QVector>

#include <cstdint>

class CNvLiveWindowWidget;
class CJNGraphicsRectItem;
class CJNTimeline;
class CJNVideoClip;

// The object behind the block at (video track index, clip index), looked up at `position` (µs; 0
// means the clip's in-point + 1); nothing when there is none.
SJNFramedObject JNFindFramedObject(CJNTimeline* timeline, int trackIndex, int clipIndex, int64_t position);

// Where and how big a frame is drawn for an object, in view pixels, with the rotation the item shows
// (clockwise degrees) and the object's scale. valid is false when no frame can be made.
struct SJNFrameGeometry
{
    bool valid = false;
    QPointF centre;
    double width = 0;
    double height = 0;
    int rotation = 0;
    double scale = 1;
};

// The frame geometry of an object of the given kind on the timeline's canvas, mapped through the
// preview widget. For a clip the positioner is made to exist and switched on.
SJNFrameGeometry JNComputeFrameGeometry(CNvLiveWindowWidget* liveWindow, CJNTimeline* timeline,
                                        QObject* object, RECTTYPE type, bool forUpdate = false);
// The media fitted into the timeline's canvas without cropping; the invalid size for a file that
// cannot be read or is neither video nor image.
QSize JNFittedMediaSize(CJNTimeline* timeline, const QString& mediaPath);
// The four canvas vertices of a clip's frame: its mask-generator crop region when it has one of four
// points, else the whole fitted media.
QVector<QPointF> JNClipFrameVertices(CJNVideoClip* clip, CJNTimeline* timeline);
// Four canvas vertices to a view rectangle whose width and height are the frame's; an empty
// rectangle and the line "vertices invalid" for any other number of points.
QRectF JNFrameRectFromVertices(CNvLiveWindowWidget* liveWindow, const QVector<QPointF>& vertices);

class CJNGraphicsScene : public QGraphicsScene
{
    Q_OBJECT
public:
    explicit CJNGraphicsScene(QObject* parent = nullptr);
    ~CJNGraphicsScene() override;

    // The preview widget used for mapping between canvas and view (not owned).
    void setLiveWindow(CNvLiveWindowWidget* liveWindow);
    CNvLiveWindowWidget* liveWindow() const;
    // The reader of the timeline editor's selection (not owned; null: the editor's own state).
    void setSelectedBlockSource(IJNSelectedBlockSource* source) { m_selection = source; }
    IJNSelectedBlockSource* selectedBlockSource() const { return m_selection; }

    // Four canvas vertices to a rectangle in view pixels whose width and height are the frame's;
    // an empty rectangle (and the line "vertices invalid") for any other number of points.
    QRectF frameRectFromVertices(const QVector<QPointF>& vertices) const;

    // The scene polygon of a frame (its bounding rectangle with the margins) for the object of
    // (track, clip index) at time `position` of the timeline, as a click tests it; empty when the
    // block has no framed object.
    QPolygonF hitPolygon(CJNTimeline* timeline, int trackIndex, int clipIndex, int64_t position);

signals:
    // (video track index, clip index) of the clicked object, or (−1, −1).
    void signalGraphisRectClick(int trackIndex, int clipIndex);
    void signalAddItem(const SJNAssetItemInfo* item);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void dragEnterEvent(QGraphicsSceneDragDropEvent* event) override;
    void dragMoveEvent(QGraphicsSceneDragDropEvent* event) override;
    void dropEvent(QGraphicsSceneDragDropEvent* event) override;

private:
    QPointer<CNvLiveWindowWidget> m_liveWindow;
    IJNSelectedBlockSource* m_selection = nullptr;
};
