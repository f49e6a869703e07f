/*
 * Turns a timeline block into the frame drawn over the preview picture, and turns mouse presses
 * and drops on that picture into signals. The free functions form a chain: JNFindFramedObject
 * picks the object behind a block, and JNComputeFrameGeometry takes its corners in canvas units
 * and maps them to view pixels through the live window. hitPolygon runs the same chain for a
 * click, so the area that can be hit follows the frame that is drawn. The scene changes no
 * timeline selection itself: a press goes either to the selected frame item or out as a signal.
 * Without a live window no geometry comes out valid.
 */
#include "app/preview/jn_graphics_scene.h"

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/preview/jn_graphics_rect_item.h"
#include "app/preview/jn_player_panel_selection.h"
#include "app/timeline/jn_timeline_drag_payload.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QDebug>
#include <QGraphicsSceneDragDropEvent>
#include <QGraphicsSceneMouseEvent>
#include <QLineF>
#include <QMimeData>
#include <QTransform>

#include <cmath>
#include <utility>

namespace {

// The frame margin and handle hit radius; the frame's own value, needed here for click polygons.
constexpr int kFrameMargin = 10;

// Writes *size only on success. Rotation values 1 and 3 swap the sides, so the result is the size
// as displayed: a 1920 × 1080 stream with rotation 1 gives 1080 × 1920.
bool readMediaSize(const QString& path, QSize* size)
{
    SNvAVFileInfo info{};
    if (!CJNEngineManager::readMediaInfo(path, &info)) {
        qDebug().noquote() << "file is not supported: " + path;
        return false;
    }
    if (info.mediaKind != NV_MEDIA_KIND_VIDEO && info.mediaKind != NV_MEDIA_KIND_IMAGE) {
        qDebug().noquote() << "file type is not supported: " + QString::number(info.mediaKind);
        return false;
    }
    int w = info.videoStream.width;
    int h = info.videoStream.height;
    if (info.videoStream.displayRotation == 1 || info.videoStream.displayRotation == 3)
        std::swap(w, h);
    *size = QSize(w, h);
    return true;
}

// Scales are used as divisors, so zero, negative, infinite and NaN values are all turned away
// here.
bool usableScale(double scale)
{
    return std::isfinite(scale) && scale > 0;
}

QPointF midpoint(const QPointF& a, const QPointF& b)
{
    return QPointF((a.x() + b.x()) / 2, (a.y() + b.y()) / 2);
}

} // namespace

// The clip type decides which lookup runs. Type 0 is the clip itself; types 1 to 5 stand for a
// sticker or caption that the track must find by time, and the first one found there wins.
SJNFramedObject JNFindFramedObject(CJNTimeline* timeline, int trackIndex, int clipIndex, int64_t position)
{
    SJNFramedObject found;
    if (!timeline || trackIndex < 0 || clipIndex < 0 || trackIndex >= timeline->videoTrackCount())
        return found;
    CJNVideoTrack* track = timeline->getVideoTrackByIndex(uint32_t(trackIndex));
    if (!track || clipIndex >= track->clipCount())
        return found;
    CJNVideoClip* clip = qobject_cast<CJNVideoClip*>(track->getClipByIndex(clipIndex));
    if (!clip)
        return found;
    // Time 0 is moved just inside the clip: for a clip starting at 5000000 the lookup runs at
    // 5000001. A caller whose real time is 0 can therefore get an object that is not on screen yet
    // and has to check the time span itself.
    if (position == 0)
        position = clip->getInPoint() + 1;
    switch (clip->getClipType()) {
    case 0:
        found = {clip, RECT_CLIP};
        break;
    case 1: {
        QVector<CJNTrackSticker*> stickers;
        track->getStickersByTimelinePosition(position, stickers);
        if (!stickers.isEmpty())
            found = {stickers.first(), RECT_STICKER};
        break;
    }
    case 2:
    case 3:
    case 4: {
        QVector<CJNTrackCaption*> captions;
        track->getCaptionsByTimelinePosition(position, captions);
        if (!captions.isEmpty())
            found = {captions.first(), RECT_CAPTION};
        break;
    }
    case 5: {
        QVector<CJNTrackCompoundCaption*> captions;
        track->getCompoundCaptionsByTimelinePosition(position, captions);
        if (!captions.isEmpty())
            found = {captions.first(), RECT_COMPOUND_CAPTION};
        break;
    }
    default:
        break;
    }
    return found;
}

// Compares the aspect ratios to see which side touches the canvas first. On a 1280 × 720 canvas,
// 1000 × 1000 media has ratio 1, below 1.78, and becomes 720 × 720; 1440 × 720 media has ratio 2
// and becomes 1280 × 640.
QSize JNFittedMediaSize(CJNTimeline* timeline, const QString& mediaPath)
{
    if (!timeline)
        return QSize();
    QSize media;
    if (!readMediaSize(mediaPath, &media) || media.width() <= 0 || media.height() <= 0)
        return QSize();
    const int W = timeline->getVideoResolution().width;
    const int H = timeline->getVideoResolution().height;
    if (W <= 0 || H <= 0)
        return QSize();
    const float g = float(media.width()) / float(media.height());
    if (g < float(W) / float(H))
        return QSize(int(H * g), H);
    return QSize(W, int(W / g));
}

QVector<QPointF> JNClipFrameVertices(CJNVideoClip* clip, CJNTimeline* timeline)
{
    if (!clip || !timeline)
        return {};
    // A crop made with the mask generator: the frame follows the kept region.
    QVector<float> region;
    // The first mask generator that delivers region info ends the search, even if its region list
    // is empty; one without info is passed over.
    for (int32_t i = 0; i < clip->getRawFxCount(); ++i) {
        CJNVideoClipFilter* fx = clip->getRawFxByIndex(i);
        if (!fx || fx->getName() != QLatin1String("Mask Generator"))
            continue;
        CNvMaskGeneratorRegionInfo* raw = nullptr;
        fx->getRegionInfo("Region Info", &raw);
        CNvComPtr<CNvMaskGeneratorRegionInfo> info = CNvComPtr<CNvMaskGeneratorRegionInfo>::Adopt(raw);
        if (!info)
            continue;
        if (!info->Regions().isEmpty()) {
            const auto& vertices = info->Regions().first().vertices;
            for (int k = 0; k < int(vertices.size()); ++k)
                region.append(vertices[k]);
        }
        break;
    }
    // Eight floats are four x, y pairs. Any other count, or a size that is not positive, falls
    // through to the whole fitted media below.
    if (region.size() == 8) {
        QSize media;
        const float W = float(timeline->getVideoResolution().width);
        const float H = float(timeline->getVideoResolution().height);
        if (readMediaSize(clip->getPath(), &media) && media.width() > 0 && media.height() > 0 && W > 0 &&
            H > 0) {
            const float d = float(media.width());
            const float e = float(media.height());
            float fw, fh;
            if (W / H >= d / e) {
                fw = (d / e) * H;
                fh = H;
            } else {
                fw = W;
                fh = W / (d / e);
            }
            const float hw = fw * 0.5f;
            const float hh = fh * 0.5f;
            // Region coordinates are fractions of half the fitted size, while the crop translation
            // is scaled by t from media to canvas pixels. For 1000 × 1000 media on a 1280 × 720
            // canvas, hw is 360 and t is 0.72, so a region x of −0.5 with a crop x of 100 gives 72
            // − 180 = −108.
            const float t = std::min(W / d, H / e);
            const QPointF crop = clip->getCropTranslation();
            const auto X = [&](float a) { return t * float(crop.x()) + hw * a; };
            const auto Y = [&](float b) { return t * float(crop.y()) + hh * b; };
            // The region is treated as an upright rectangle, so two x and two y values are enough.
            // They are put into the same corner order as the fallback below: first and second
            // share an x, first and fourth share a y. JNFrameRectFromVertices depends on that
            // order.
            const float p0x = region[0], p0y = region[1], p1x = region[2], p2y = region[5];
            return {QPointF(X(p0x), Y(p0y)), QPointF(X(p0x), Y(p2y)), QPointF(X(p1x), Y(p2y)),
                    QPointF(X(p1x), Y(p0y))};
        }
    }
    const QSize fitted = JNFittedMediaSize(timeline, clip->getPath());
    if (!fitted.isValid())
        return {};
    const double w = fitted.width();
    const double h = fitted.height();
    return {QPointF(-w / 2, h / 2), QPointF(-w / 2, -h / 2), QPointF(w / 2, -h / 2), QPointF(w / 2, h / 2)};
}

// Width and height are distances between mapped corners, so they stay right for a turned frame:
// corners 0 and 3 mapped to (0, 0) and (30, 40) give a width of 50. Left and top come from single
// corners and describe the frame only while it is upright.
QRectF JNFrameRectFromVertices(CNvLiveWindowWidget* liveWindow, const QVector<QPointF>& vertices)
{
    if (vertices.size() != 4) {
        qDebug() << "vertices invalid";
        return QRectF();
    }
    if (!liveWindow)
        return QRectF();
    const QPointF p1 = liveWindow->MapCanvasToView(vertices[0]);
    const QPointF p2 = liveWindow->MapCanvasToView(vertices[1]);
    const QPointF p4 = liveWindow->MapCanvasToView(vertices[3]);
    QRectF rect;
    rect.setLeft(p2.x());
    rect.setTop(p4.y());
    rect.setWidth(float(QLineF(p1, p4).length()));
    rect.setHeight(float(QLineF(p1, p2).length()));
    return rect;
}

// Each early return hands back a geometry whose valid is still false. Rotation is negated because
// the objects count their angle the opposite way to a QGraphicsItem.
SJNFrameGeometry JNComputeFrameGeometry(CNvLiveWindowWidget* liveWindow, CJNTimeline* timeline,
                                        QObject* object, RECTTYPE type, bool forUpdate)
{
    SJNFrameGeometry g;
    if (!liveWindow || !object)
        return g;
    QVector<QPointF> vertices;
    QPointF centreCanvas;
    double sizeFactor = 1;
    double rotation = 0;
    double scale = 1;
    switch (type) {
    case RECT_CAPTION: {
        auto* caption = qobject_cast<CJNTrackCaption*>(object);
        if (!caption)
            return g;
        caption->getBoundingVertices(vertices);
        rotation = -caption->getRotation();
        scale = caption->getScaleY();
        break;
    }
    case RECT_STICKER: {
        auto* sticker = qobject_cast<CJNTrackSticker*>(object);
        if (!sticker)
            return g;
        sticker->getBoundingVertices(vertices);
        rotation = -sticker->getRotation();
        scale = sticker->getScale();
        break;
    }
    case RECT_COMPOUND_CAPTION: {
        auto* caption = qobject_cast<CJNTrackCompoundCaption*>(object);
        if (!caption)
            return g;
        caption->getBoundingVertices(2, nullptr, vertices);
        rotation = -caption->getRotation();
        // forUpdate matters only here: a new frame takes the vertical scale, an update of an
        // existing one the horizontal scale.
        scale = forUpdate ? caption->getScaleX() : caption->getScaleY();
        break;
    }
    case RECT_CLIP: {
        auto* clip = qobject_cast<CJNVideoClip*>(object);
        if (!clip)
            return g;
        // This changes the clip, not just reads it. hitPolygon comes through here too, so a click
        // that tests a clip also switches its positioner on.
        clip->setPositionerEnabled(true);
        CJNVideoClipFilter* positioner = clip->getPositioner();
        if (!positioner)
            return g;
        vertices = JNClipFrameVertices(clip, timeline);
        scale = positioner->getFloatParam("Scale X");
        rotation = -positioner->getFloatParam("Rotation");
        if (vertices.size() == 4) {
            // With Trans X 100, crop x 20 and corners at x −360 and 360 the centre is 80. The size
            // check only guards the indexing; a wrong count is refused further down.
            const QPointF crop = clip->getCropTranslation();
            centreCanvas = QPointF(
                positioner->getFloatParam("Trans X") - crop.x() + (vertices[0].x() + vertices[2].x()) / 2,
                positioner->getFloatParam("Trans Y") - crop.y() + (vertices[0].y() + vertices[2].y()) / 2);
        }
        // Clip corners are computed without the positioner's scale, so it is applied to the size
        // here. The other kinds keep a factor of 1.
        sizeFactor = scale;
        break;
    }
    default:
        return g;
    }
    // Four corners and a usable scale, or no frame: the centre is read from the first and third
    // corner, and the unscaled size divides by the scale.
    if (vertices.size() != 4) {
        qDebug() << "vertices invalid";
        return g;
    }
    if (!usableScale(scale)) {
        qDebug() << "frame scale invalid:" << scale;
        return g;
    }
    if (type != RECT_CLIP)
        centreCanvas = midpoint(vertices[0], vertices[2]);
    const QRectF rect = JNFrameRectFromVertices(liveWindow, vertices);
    g.centre = liveWindow->MapCanvasToView(centreCanvas);
    g.width = rect.width() * sizeFactor;
    g.height = rect.height() * sizeFactor;
    // Truncation goes towards zero: −12.7 becomes −12. The edit panel slots of CJNPlayerPanel
    // round the same way, so the frame does not jump between the two paths.
    g.rotation = int(std::trunc(rotation));
    g.scale = scale;
    // Callers cast these values to int, which is undefined for NaN or infinity, so they must test
    // valid first.
    g.valid = std::isfinite(g.centre.x()) && std::isfinite(g.centre.y()) && std::isfinite(g.width) &&
              std::isfinite(g.height);
    return g;
}

CJNGraphicsScene::CJNGraphicsScene(QObject* parent) : QGraphicsScene(parent)
{
    // No index means no search tree to rebuild whenever the frame moves; items are searched one by
    // one instead.
    setItemIndexMethod(QGraphicsScene::NoIndex);
}

CJNGraphicsScene::~CJNGraphicsScene() = default;

void CJNGraphicsScene::setLiveWindow(CNvLiveWindowWidget* liveWindow)
{
    // Kept in a QPointer that turns null when the widget is destroyed, which the null checks on it
    // then catch.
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

// For a 200 × 100 frame the bounds are x −110, y −70, 220 wide and 140 high: one margin left and
// right, two above and below.
QPolygonF CJNGraphicsScene::hitPolygon(CJNTimeline* timeline, int trackIndex, int clipIndex, int64_t position)
{
    const SJNFramedObject found = JNFindFramedObject(timeline, trackIndex, clipIndex, position);
    if (!found.object)
        return {};
    const SJNFrameGeometry g = JNComputeFrameGeometry(m_liveWindow, timeline, found.object, found.type);
    if (!g.valid)
        return {};
    // The frame an item would be: placed at its integer centre, turned by its rotation, with the
    // margins of its bounding rectangle.
    const int w = int(g.width);
    const int h = int(g.height);
    const int m = kFrameMargin;
    const QRectF bounds(-w / 2.0 - m, -h / 2.0 - 2 * m, w + 2 * m, h + 4 * m);
    // QTransform applies the last call first, so the rectangle turns about its own centre and is
    // then moved into place. Swapping the calls would swing it around the scene's origin.
    QTransform transform;
    transform.translate(int(g.centre.x()), int(g.centre.y()));
    transform.rotate(g.rotation);
    return transform.map(QPolygonF(bounds));
}

// A press is tried first on the selected frame item, then on the blocks from the top track down,
// and otherwise reported as a click on nothing.
void CJNGraphicsScene::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF p = event->scenePos();
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNTimeline* timeline = manager->mainTimelinePointer().data();
    if (!timeline || !m_liveWindow)
        return;
    const int64_t b = manager->getTimelineCurrentPosition(timeline);

    int c = -1;
    int d = -1;
    SJNSelectedBlock block;
    IJNSelectedBlockSource* selection = m_selection ? m_selection : CJNEditorBlockSelection::shared();
    if (selection->selectedBlock(&block)) {
        c = block.videoTrackIndex;
        d = block.indexInTrack;
        // The selected frame gets the press even where an object on a higher track covers it, so
        // it can still be dragged.
        for (QGraphicsItem* item : selectedItems()) {
            auto* frame =
                item->type() == CJNGraphicsRectItem::Type ? static_cast<CJNGraphicsRectItem*>(item) : nullptr;
            if (!frame || frame->frameKey().type < RECT_CAPTION ||
                frame->frameKey().type > RECT_COMPOUND_CAPTION)
                continue;
            if (frame->mapToScene(frame->boundingRect()).containsPoint(p, Qt::OddEvenFill)) {
                QGraphicsScene::mousePressEvent(event);
                return;
            }
        }
    }

    // The topmost track first; track 0 holds the background and is never chosen.
    for (int64_t track = timeline->videoTrackCount() - 1; track >= 1; --track) {
        CJNVideoTrack* videoTrack = timeline->getVideoTrackByIndex(uint32_t(track));
        if (!videoTrack)
            continue;
        for (int32_t index = 0; index < videoTrack->clipCount(); ++index) {
            auto* clip = qobject_cast<CJNVideoClip*>(videoTrack->getClipByIndex(index));
            // The span is half open: when one clip ends and the next starts at 2000000, that time
            // belongs to the second.
            if (!clip || b < clip->getInPoint() || b >= clip->getOutPoint())
                continue;
            const QPolygonF polygon = hitPolygon(timeline, int(track), index, b);
            if (polygon.isEmpty() || !polygon.containsPoint(p, Qt::OddEvenFill))
                continue;
            // Only a press on the block already selected reaches the frame item; on another block
            // the first press just reports the choice. An unset c of −1 cannot match, since the
            // loop stops at track 1.
            if (int(track) == c && index == d)
                QGraphicsScene::mousePressEvent(event);
            else
                emit signalGraphisRectClick(int(track), index);
            return;
        }
    }
    emit signalGraphisRectClick(-1, -1);
}

void CJNGraphicsScene::dragEnterEvent(QGraphicsSceneDragDropEvent* event)
{
    event->setDropAction(Qt::MoveAction);
    event->setAccepted(JNHasTimelineDragPayload(event->mimeData()));
}

void CJNGraphicsScene::dragMoveEvent(QGraphicsSceneDragDropEvent* event)
{
    // The base class would refuse the drag wherever no item under the mouse accepts drops, so it
    // is not called.
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void CJNGraphicsScene::dropEvent(QGraphicsSceneDragDropEvent* event)
{
    // The payload names a live drag of this process; a foreign or finished drag is refused.
    SJNAssetItemInfo record;
    if (!JNDecodeTimelineDragPayload(event->mimeData(), event->source(), &record)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The pointer refers to a local record that is gone once this returns: receivers must use or
    // copy it inside a direct connection.
    emit signalAddItem(&record);
}
