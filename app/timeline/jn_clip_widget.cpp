/*
 * Keeps one timeline block's place on the timeline and its used range of the media, both in
 * milliseconds, and turns them into a widget position, a painted bar and edits of the engine's
 * timeline. The setters store times and call refresh(); the placing methods convert a time to a
 * row x and clamp it near the view. A press records a snapshot of the times, moves recompute from
 * that snapshot, and the release writes the result to the clip, filter or transition and saves an
 * undoable operation when something changed. Painting goes through pictures kept under a key of
 * the state they show. The block list, scale and screen width are shared through the widget
 * manager.
 */
#include "app/timeline/jn_clip_widget.h"

#include "app/model/jn_app_utils.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_editor_times.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_material_path.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/model/jn_transition.h"
#include "app/timeline/jn_block_painting.h"
#include "app/timeline/jn_timeline_edit_fingerprint.h"
#include "app/timeline/jn_timeline_resources.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QCache>
#include <QEvent>
#include <QHash>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Shortest media range a trim leaves. It is a double, so comparisons keep its fraction, while a
// trim point derived from it is cut down to whole milliseconds.
constexpr double kFrameMs = CJNTimelineWidgetManager::FrameDurationMs;

CJNTimelineWidgetManager* Model()
{
    return CJNTimelineWidgetManager::instance();
}

} // namespace

// Cuts the largest centred part of the image that has the proportions of w by h, then scales it.
// For 1920x1080 into 60x50 the aspect is 1.2, so 1296 columns starting at x 312 are kept and
// shrunk. Because the crop is cut to whole pixels and the scaling keeps its proportions, the
// result can come out slightly smaller than asked on one side.
QImage cropScaled(const QImage& image, int w, int h)
{
    // Keeps the division by h and by the image height below from meeting a zero; callers get a
    // null image and have to expect it.
    if (image.isNull() || w <= 0 || h <= 0)
        return QImage();
    const float aspect = float(w) / float(h);
    QRect crop;
    // The target is relatively wider than the picture: the full width stays and rows go from top
    // and bottom. Otherwise the full height stays and columns go from both sides.
    if (aspect > float(image.width()) / float(image.height())) {
        const int ch = int(image.width() / aspect);
        crop = QRect(0, (image.height() - ch) / 2, image.width(), ch);
    } else {
        const int cw = int(image.height() * aspect);
        crop = QRect((image.width() - cw) / 2, 0, cw, image.height());
    }
    return image.copy(crop).scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Gives the thumbnail in a format without alpha, so that drawing it needs no blending. Transparent
// parts come out over black, and a null frame or an empty slot gives a null image.
QImage stripThumbnail(const QImage& frame, int w, int h)
{
    // A thumbnail made at the slot's size by the icon engine is used as it comes.
    if (frame.size() == QSize(w, h) && frame.format() == QImage::Format_RGB32)
        return frame;
    const QImage image = cropScaled(frame, w, h);
    if (image.isNull() || image.format() == QImage::Format_RGB32)
        return image;
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGB32);
    QImage opaque(image.size(), QImage::Format_RGB32);
    // Has to match the source before painting: with a ratio of 1 here, a picture of ratio 2 would
    // cover just a quarter of the copy.
    opaque.setDevicePixelRatio(image.devicePixelRatio());
    opaque.fill(Qt::black);
    QPainter painter(&opaque);
    painter.drawImage(0, 0, image);
    return opaque;
}

CJNClipWidget::CJNClipWidget(const int& trackType, QWidget* parent, int clipType)
    : QWidget(parent), m_trackType(trackType), m_clipType(clipType)
{
    ensureTimelineResources();
    JNRegisterTimelineMetaTypes();
    setObjectName(QStringLiteral("CJNClipWidget"));
    setWindowTitle(QStringLiteral("Form"));
    // The family and kind are already set by the initialiser list, and handleSize() reads both.
    // The same height serves the handle pictures and the fixed height of the block, so it is
    // decided once, here.
    const QSize handle = handleSize();
    m_leftHandleImage = JNTimelineImage(QStringLiteral(":/res/images/timeline/viedeoClipLeft.png"), handle, false);
    m_rightHandleImage =
        JNTimelineImage(QStringLiteral(":/res/images/timeline/viedeoClipRight.png"), handle, false);
    resize(626, handle.height());
    setFixedHeight(handle.height());
    // From here on the block is in the editor-wide list that selection and refreshAll() walk; the
    // destructor takes it out again.
    Model()->registerBlock(this);
    // Without tracking, moves with no button down would not arrive at all. mouseMoveEvent ignores
    // those, which passes them on to the parent.
    setMouseTracking(true);
}

// Switches between the two caption kinds and refuses any other change, including one to the kind
// already set. The height and handle pictures chosen in the constructor are not computed again.
void CJNClipWidget::setCaptionKind(int kind)
{
    const auto isCaptionKind = [](int k) { return k == JNBlockKind_Caption || k == JNBlockKind_StyledCaption; };
    if (m_trackType != JNBlockFamily_Effect || !isCaptionKind(m_clipType) || !isCaptionKind(kind) ||
        kind == m_clipType)
        return;
    m_clipType = kind;
    update();
}

CJNClipWidget::~CJNClipWidget()
{
    // Not told to the row: blocks go only through the row's own operations (which let it learn
    // anew which blocks lie near the view) or with the row itself, whose IJNBlockRow part may be
    // gone already.
    // A block that goes leaves every editor-wide list (selection, hidden markers, live blocks).
    if (CJNTimelineWidgetManager* model = CJNTimelineWidgetManager::existingInstance())
        model->forgetBlock(this);
}

// Also the source of the block's fixed height, not just of the handle pictures. A family without a
// case of its own gets 76.
QSize CJNClipWidget::handleSize() const
{
    int h = 76;
    switch (m_trackType) {
    case JNBlockFamily_Video:
        h = 76;
        break;
    case JNBlockFamily_Audio:
        h = 55;
        break;
    case JNBlockFamily_Effect:
        h = JNIsEffectRowKind(m_clipType) ? 30 : 76;
        break;
    case JNBlockFamily_Transition:
        h = 50;
        break;
    default:
        break;
    }
    return QSize(HandleWidth, h);
}

// For a block that uses its whole media: in 1000, out 5000, duration 4000 gives a trim range of 0
// to 4000 and a length of 4000. The row is told before the fields change, while the block still
// has its old times.
void CJNClipWidget::setTimes(const int64_t& in, const int64_t& out, const int64_t& duration)
{
    tellRowChanged();
    m_originStart = m_start = in;
    m_originEnd = m_end = out;
    m_trimIn = 0;
    m_trimOut = m_length = duration;
    refresh();
}

// As setTimes, but for a block that may show just a part of its media, so trim points and media
// length come separately. The values are stored as given, without checking that the trim range
// fits the length.
void CJNClipWidget::setClipTimes(const int64_t& in, const int64_t& out, const int64_t& trimIn,
                                 const int64_t& trimOut, const int64_t& length)
{
    tellRowChanged();
    m_originStart = m_start = in;
    m_originEnd = m_end = out;
    m_trimIn = trimIn;
    m_trimOut = trimOut;
    m_length = length;
    refresh();
}

// Changes the place on the timeline and nothing else: the trim range, the media length and the
// origin times stay as they were.
void CJNClipWidget::setStartEnd(int64_t in, int64_t out)
{
    tellRowChanged();
    m_start = in;
    m_end = out;
    refresh();
}

// Told on both sides of the switch, so that the row being left and the row being entered can both
// learn of it.
void CJNClipWidget::setTrackWidget(QWidget* row)
{
    tellRowChanged();
    m_trackWidget = row;
    // The interface pointer is looked up once and kept; it is null when the widget is not a block
    // row.
    m_row = dynamic_cast<IJNBlockRow*>(row);
    tellRowChanged();
}

// m_row is a plain pointer and does not notice the row's deletion, whereas m_trackWidget becomes
// null by itself. Go through this method rather than reading m_row, and expect null.
IJNBlockRow* CJNClipWidget::trackRow() const
{
    return m_trackWidget ? m_row : nullptr;
}

void CJNClipWidget::setDisplayName(const QString& name)
{
    m_displayName = name;
    update();
}

void CJNClipWidget::setDragging(bool dragging)
{
    tellRowChanged();
    m_dragging = dragging;
    update();
}

void CJNClipWidget::setPlaceholderVisible(bool visible)
{
    m_placeholderVisible = visible;
    update();
}

// Selection is exclusive over the whole editor: selecting this block clears every other selected
// one, in other rows too. Deselecting touches this block alone.
void CJNClipWidget::setSelected(bool selected)
{
    tellRowChanged();
    m_selected = selected;
    if (selected) {
        for (CJNClipWidget* other : Model()->blocks()) {
            if (other != this && other->m_selected) {
                other->m_selected = false;
                other->update();
            }
        }
    }
    update();
}

void CJNClipWidget::clearAllSelection()
{
    for (CJNClipWidget* block : Model()->blocks()) {
        block->m_selected = false;
        block->update();
    }
}

void CJNClipWidget::refreshAll()
{
    for (CJNClipWidget* block : Model()->blocks())
        block->refresh();
}

// The flag is up just for this one refresh(), so code running inside it can tell it from an
// ordinary refresh.
void CJNClipWidget::refreshInView()
{
    m_refreshingInView = true;
    refresh();
    m_refreshingInView = false;
}

QList<CJNClipWidget*> CJNClipWidget::allClipWidgets()
{
    return Model()->blocks();
}

void CJNClipWidget::setAdjustFilters(const QList<QObject*>& filters)
{
    m_adjustFilters.clear();
    for (QObject* f : filters)
        addAdjustFilter(f);
}

void CJNClipWidget::addAdjustFilter(QObject* filter)
{
    if (filter)
        m_adjustFilters.append(filter);
}

// Filters are held weakly, so those deleted since they were added are left out here. The list can
// therefore be shorter than what was set, or empty.
QList<QObject*> CJNClipWidget::adjustFilters() const
{
    QList<QObject*> out;
    for (const QPointer<QObject>& f : m_adjustFilters)
        if (f)
            out.append(f.data());
    return out;
}

// Returns 0 without a row, which is also the index of a first block; callers that need the
// difference have to check trackRow() themselves, as the trim code does.
int CJNClipWidget::indexInTrack() const
{
    IJNBlockRow* row = trackRow();
    if (!row)
        return 0;
    return row->indexOfClipWidget(const_cast<CJNClipWidget*>(this));
}

// Brings a block back to a neutral state before it stands for something else. Its times, clip
// index, file path and row are left as they are, so whoever reuses it has to set those.
void CJNClipWidget::resetForReuse()
{
    // Comes first, while the block still points to its row and the row can say where it belongs.
    placeDeferred();
    if (QWidget::mouseGrabber() == this)
        releaseMouse();
    m_displayName.clear();
    m_dragging = false;
    m_placeholderVisible = true;
    m_selected = false;
    m_pressed = false;
    m_trimmed = false;
    m_moveType = ClipMoveType_Move;
    m_extendedLeft = false;
    m_leftOverflow = 0;
    m_pressTrimIn = m_pressTrimOut = m_pressStart = m_pressEnd = m_pressLength = 0;
    m_pressGlobalX = m_pressWidth = m_pressX = 0;
    // Stands for a clip volume of 1.0, since updateVolume() stores half of the clip's volume.
    m_volumeLevel = 0.5f;
    m_adjustFilters.clear();
    setPrevTransition(nullptr);
    setNextTransition(nullptr);
    setPrevClip(nullptr);
    setNextClip(nullptr);
    setBoundObject(nullptr);
    // The placing methods keep the current y, so a vertical offset left by an earlier use would
    // otherwise stay.
    if (y() != 0)
        move(x(), 0);
    update();
}

// Looked up anew by index on each call, because track operations can re-create the wrappers. Do
// not keep the pointer across such an operation; null means no row, no track or a negative index.
CJNClip* CJNClipWidget::clip() const
{
    IJNBlockRow* row = trackRow();
    if (!row || m_clipIndex < 0)
        return nullptr;
    CJNTrack* track = row->rowTrack();
    return track ? track->getClipByIndex(m_clipIndex) : nullptr;
}

float CJNClipWidget::speed() const
{
    CJNClip* c = clip();
    return c ? c->getSpeed() : 1.0f;
}

// Finds the row's track by comparing pointers with the timeline's video tracks. 0 is returned both
// for the first track and when nothing matches.
int CJNClipWidget::videoTrackIndex(CJNTimeline* timeline) const
{
    IJNBlockRow* row = trackRow();
    if (!row || !timeline || !row->rowTrack())
        return 0;
    const int64_t count = timeline->videoTrackCount();
    for (int64_t i = 0; i < count; ++i) {
        if (timeline->getVideoTrackByIndex(uint32_t(i)) == row->rowTrack())
            return int(i);
    }
    return 0;
}

bool CJNClipWidget::holdsMediaFile() const
{
    // A built-in material's path names an effect the engine makes, not a file: the media reader
    // has nothing to open there.
    return !m_filePath.isEmpty() && !JNIsBuiltinMaterial(m_filePath);
}

// -1 means unknown: no file, a built-in material or a failed read. isImage() takes any negative
// value as a reason to probe again.
int CJNClipWidget::probeMediaType()
{
    if (!holdsMediaFile())
        return -1;
    SNvAVFileInfo info{};
    if (!CJNEngineManager::readMediaInfo(m_filePath, &info))
        return -1;
    return info.mediaKind;
}

// The answer is remembered after the first successful probe. A failed one leaves m_mediaType
// negative, so the next call reads the file again.
bool CJNClipWidget::isImage()
{
    if (m_filePath.isEmpty())
        return false;
    if (m_mediaType < 0)
        m_mediaType = probeMediaType();
    return m_mediaType == NV_MEDIA_KIND_IMAGE;
}

// Asks the media reader on each call instead of using m_mediaType, since the audio stream count is
// not kept; the kind it finds is stored along the way. A still picture or a sound file gives
// false.
bool CJNClipWidget::videoHasAudio()
{
    if (!holdsMediaFile())
        return false;
    if (!CJNEngineManager::engineContext())
        return false;
    SNvAVFileInfo info{};
    if (!CJNEngineManager::readMediaInfo(m_filePath, &info)) {
        m_mediaType = -1;
        return false;
    }
    m_mediaType = info.mediaKind;
    return info.mediaKind == NV_MEDIA_KIND_VIDEO && info.audioStreamCount > 0;
}

void CJNClipWidget::setFilePath(const QString& path)
{
    m_filePath = path;
    m_mediaType = probeMediaType();
    if (m_mediaType == NV_MEDIA_KIND_IMAGE) {
        CJNEngineManager* manager = CJNEngineManager::getInstance();
        // Prefers a thumbnail the manager already has and reads the file otherwise, also when
        // there is no manager.
        const QImage image = manager && manager->hasImageThumbnail(path) ? manager->imageThumbnail(path)
                                                                         : readMediaPicture(path);
        m_imageThumbnail = cropScaled(image, 60, 50);
    }
    refresh();
}

// Maps the clip's volume to half its value, so 1.0 becomes 0.5 and 2.0 becomes 1.0. Without a clip
// the last level stays.
void CJNClipWidget::updateVolume()
{
    if (CJNClip* c = clip())
        m_volumeLevel = c->getVolume() * 0.5f;
}

void CJNClipWidget::updatePosition()
{
    updatePosition(Model()->screenWidth());
}

void CJNClipWidget::updatePosition(int screenWidth)
{
    updatePositionAt(Model()->timeToRowX(m_start), screenWidth);
}

// The widget begins HandleWidth left of its start time, so that the bar inside it begins exactly
// at rowX. The x is held at one screen width left of the row's origin: with a 1920 wide screen, a
// rowX of -5000 gives x -1920 and sets m_clippedLeft. Any pending deferral ends here.
void CJNClipWidget::updatePositionAt(int rowX, int screenWidth)
{
    m_positionDeferred = false;
    int x = rowX - HandleWidth;
    const int bound = -screenWidth;
    if (x < bound) {
        x = bound;
        m_clippedLeft = true;
    } else {
        m_clippedLeft = false;
    }
    if (x != this->x())
        move(x, y());
}

// Width of the bar once its left end is held one screen width before the row's origin. If the bar
// runs from row x -5000 to 1000 on a 1920 wide screen, the full 6000 shrinks to 1000 + 1920 =
// 2920. It has to follow the same bound as updatePositionAt(), or the right end would miss the end
// time.
int CJNClipWidget::innerWidthInView() const
{
    const CJNTimelineWidgetManager* model = Model();
    const int innerWidth = int(model->scale() * double(m_end - m_start));
    return std::min(innerWidth, model->timeToRowX(m_end) + model->screenWidth());
}

// With an unchanged width a plain move is enough. Otherwise place and size go in one setGeometry
// call, and the two flags that updatePositionAt() would have set are set by hand.
void CJNClipWidget::updateGeometryAt(int rowX, int screenWidth)
{
    const int w = refreshedWidth();
    if (w == width()) {
        updatePositionAt(rowX, screenWidth);
        return;
    }
    m_positionDeferred = false;
    m_clippedLeft = rowX - HandleWidth < -screenWidth;
    setGeometry(placedX(rowX, screenWidth), y(), w, height());
}

// Remembers where the block stood, so placeDeferred() can tell a block still waiting for its place
// from one moved in the meantime.
void CJNClipWidget::startDeferring()
{
    m_positionDeferred = true;
    m_deferredFrom = pos();
}

void CJNClipWidget::placeDeferred()
{
    if (!m_positionDeferred)
        return;
    // Cleared before the checks, so the deferral is over even when the row has no place to give.
    m_positionDeferred = false;
    IJNBlockRow* row = trackRow();
    int rowX = 0;
    int screen = 0;
    if (!row || !row->deferredPlaceOf(this, &rowX, &screen) || pos() != m_deferredFrom)
        return; // moved by hand since: that is its place
    updatePositionAt(rowX, screen);
}

void CJNClipWidget::setVisible(bool visible)
{
    // A block is never shown away from its place.
    if (visible)
        placeDeferred();
    tellRowChanged();
    QWidget::setVisible(visible);
}

// The row pointer is a local because rebuilding may replace this very block; nothing of the block
// is touched after the first call.
void CJNClipWidget::rebuildRow()
{
    if (IJNBlockRow* row = trackRow()) {
        row->rebuildClipWidgets();
        row->syncMainRowTwin();
    }
}

// Such blocks stand for timeline filters and not for a clip in a track, so trims write to the
// filters' in and out points instead of going through clip().
bool CJNClipWidget::isEffectLike() const
{
    return m_trackType == JNBlockFamily_Effect && JNIsEffectRowKind(m_clipType);
}

// False for effect family blocks and still pictures: they have no source that can run out, so a
// trim may lengthen them freely. May read the media file through isImage().
bool CJNClipWidget::hasMediaBounds()
{
    return !(m_trackType == JNBlockFamily_Effect || isImage());
}

bool CJNClipWidget::isMainRow() const
{
    IJNBlockRow* row = trackRow();
    return row && row->isMainTrackRow();
}

// Decides which gesture begins and takes the snapshot that the moves work from. A cursor other
// than the arrow is taken as the split tool, and that click ends here without starting a gesture.
void CJNClipWidget::mousePressEvent(QMouseEvent* event)
{
    // The gesture reads and moves the row's other blocks: each at its place.
    if (IJNBlockRow* placing = trackRow())
        placing->placeDeferredBlocks();
    grabMouse();
    IJNBlockRow* row = trackRow();
    if (cursor().shape() != Qt::ArrowCursor) {
        // The split tool: the row splits its block under the click; this block may be rebuilt away.
        releaseMouse();
        m_pressed = false;
        if (row) {
            const int x = mapTo(m_trackWidget.data(), event->pos()).x();
            const int64_t t = Model()->rowXToTime(x);
            // A refused split (too short a part, no block there) changed nothing to record.
            if (row->splitClipAt(t)) {
                if (CJNEngineManager* manager = CJNEngineManager::getInstance())
                    manager->saveCurrentOperation(QStringLiteral("splite clip"));
            }
        }
        return;
    }
    const bool main = isMainRow();
    const bool opens = !(m_trackType == JNBlockFamily_Transition || isEffectLike());
    // Taken before a trim handle opens the clip to its full media, so the release can tell whether
    // the trim changed anything at all.
    {
        CJNEngineManager* manager = CJNEngineManager::getInstance();
        m_pressFingerprint = JNTimelineEditFingerprint(manager ? manager->getMainTimeline(true) : nullptr);
    }
    const int x = event->pos().x();
    // The handles a selected block shows inside its bar trim too.
    const int insideLeft = m_selected ? leftHandleRect().width() : 0;
    const int insideRight = m_selected ? rightHandleRect().width() : 0;
    // The right end is tested first, so it wins where the two zones meet on a very narrow block.
    if (x >= width() - HandleWidth - insideRight) {
        if (opens) {
            // The engine clip is opened to its whole length for the drag, while m_trimOut keeps
            // the value in use. mouseReleaseEvent writes the real trim point back, even if the
            // mouse did not move.
            if (CJNClip* c = clip())
                c->changeTrimOutPoint(JNMsToUs(m_length), main);
        }
        m_moveType = ClipMoveType_RightTrim;
        event->accept();
    } else if (x < HandleWidth + insideLeft) {
        if (opens) {
            if (CJNClip* c = clip())
                c->changeTrimInPoint(0, main);
        }
        m_moveType = ClipMoveType_LeftTrim;
        event->accept();
    } else {
        // QWidget's handler leaves the event ignored, so the press goes on to the parent; the two
        // trims above accept it and keep it to themselves.
        m_moveType = ClipMoveType_Move;
        QWidget::mousePressEvent(event);
    }
    // Moves add the whole distance since the press to these values, so rounding does not add up
    // over a long drag.
    m_pressEnd = m_end;
    m_pressStart = m_start;
    m_pressTrimIn = m_trimIn;
    m_pressTrimOut = m_trimOut;
    m_pressLength = m_length;
    m_pressX = pos().x();
    m_pressGlobalX = event->globalPos().x();
    m_pressWidth = width();
    m_pressed = true;
    m_trimmed = false;
}

void CJNClipWidget::mouseMoveEvent(QMouseEvent* event)
{
    // A hover reads no other block: only a gesture places the row's blocks (which also makes the
    // row's next zoom or scroll step visit every block).
    if (!m_pressed || (event->buttons() == Qt::NoButton && event->modifiers() == Qt::NoModifier)) {
        event->ignore();
        return;
    }
    if (IJNBlockRow* placing = trackRow())
        placing->placeDeferredBlocks();
    if (m_moveType == ClipMoveType_Move) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    CJNTimelineWidgetManager* model = Model();
    const double q = model->pixelsPerFrame();
    // Snaps the distance to whole frames before turning it into time. With 4 pixels per frame, 9
    // pixels round to 2 frames, so d is 8; at 0.12 pixels per millisecond dt is 66.
    const int d = int(std::round(double(event->globalPos().x() - m_pressGlobalX) / q) * q);
    const int64_t dt = int64_t(d / model->scale());
    if (m_trackType == JNBlockFamily_Transition)
        moveTransition(d, dt);
    else if (m_moveType == ClipMoveType_RightTrim)
        moveRightTrim(d, dt);
    else
        moveLeftTrim(d);
}

// Resizes a transition evenly about its centre: the edge not being dragged goes the opposite way
// by the same amount. From 10000..11000, pulling the right edge by 300 gives 9700..11300.
void CJNClipWidget::moveTransition(int d, int64_t dt)
{
    // Both neighbours and the engine transition between them, or nothing.
    CJNClipWidget* prev = prevClip();
    CJNClipWidget* next = nextClip();
    if (!prev || !next)
        return;
    IJNBlockRow* prevRow = prev->trackRow();
    CJNTrack* track = prevRow ? prevRow->rowTrack() : nullptr;
    // The transition is found under the index of the clip before it; without one the gesture
    // changes nothing and m_trimmed stays false.
    if (!track || prev->clipIndex() < 0 || !qobject_cast<CJNVideoTransition*>(track->getTransitionByIndex(prev->clipIndex())))
        return;
    const double scale = Model()->scale();
    const bool right = m_moveType == ClipMoveType_RightTrim;
    auto apply = [&](int64_t h) {
        if (right) {
            m_start = m_pressStart - h;
            m_end = m_pressEnd + h;
        } else {
            m_start = m_pressStart + h;
            m_end = m_pressEnd - h;
        }
    };
    apply(dt);
    // Holds the length at 100 ms or more by solving for the shift. From 10000..11000 with the
    // right edge, h is (10000 - 11000 + 100) / 2 = -450, giving 10450..10550. d is recomputed so
    // the widget agrees with the times.
    if (m_end - m_start < 100) {
        const int64_t h = right ? (m_pressStart - m_pressEnd + 100) / 2 : (m_pressEnd - m_pressStart - 100) / 2;
        apply(h);
        d = int(scale * h);
    }
    const int64_t m =
        std::min({prev->trimOut() - prev->trimIn(), next->trimOut() - next->trimIn(), int64_t(2500)});
    // Each half may be no longer than the shorter neighbour's used range, and no longer than 2500
    // ms. With long neighbours, 10000..11000 can thus grow to 8000..13000 at most.
    if (m_end - m_start > 2 * m) {
        const int64_t h = right ? (m_pressStart - m_pressEnd + 2 * m) / 2 : (m_pressEnd - m_pressStart - 2 * m) / 2;
        apply(h);
        d = int(scale * h);
    }
    // Places the left edge, which runs against the mouse when the right edge is dragged; refresh()
    // then follows with the new times.
    move(right ? m_pressX - d : m_pressX + d, y());
    refresh();
    m_trimmed = true;
}

// Works out the new out point in media time, derives the timeline end from it, then applies the
// limits in turn: smallest width, one frame, the next block and the end of the media. Each limit
// that bites also corrects d, which the main row receives.
void CJNClipWidget::moveRightTrim(int d, int64_t dt)
{
    CJNTimelineWidgetManager* model = Model();
    const double scale = model->scale();
    // The floor keeps the divisions by speed below from dividing by zero.
    const double s = std::max(double(speed()), 1e-6);
    const bool main = isMainRow();
    if (m_pressWidth + d < MinimumWidth) {
        d = MinimumWidth - m_pressWidth;
        dt = int64_t(d / scale);
    }
    // Timeline time times speed is media time: at speed 2, 500 ms on the timeline uses 1000 ms
    // more of the media, and the end below gets the 500 back by dividing.
    m_trimOut = m_pressTrimOut + int64_t(dt * s);
    if (m_trimOut - m_trimIn < kFrameMs) {
        m_trimOut = int64_t(m_trimIn + kFrameMs);
        if (m_trimOut <= 0) {
            m_trimIn = 0;
            m_trimOut = 33;
        }
    }
    // Timeline end follows the media change (speed and the one-frame minimum included).
    int64_t end = m_pressEnd + int64_t(std::llround((m_trimOut - m_pressTrimOut) / s));
    IJNBlockRow* row = trackRow();
    // Outside the main row a block may not run over the next one, so its end stops at that block's
    // start. The main row skips this check and is sent the pixel distance through triming()
    // instead.
    CJNClipWidget* neighbour = (!main && row) ? row->neighbourClipWidget(indexInTrack(), end, true) : nullptr;
    if (neighbour && neighbour != this) {
        end = neighbour->startTime();
        m_trimOut = m_pressTrimOut + int64_t((end - m_pressEnd) * s);
        d = int(scale * (end - m_pressEnd));
    }
    m_end = end;
    // Without a source that can run out, the length simply follows the out point. Otherwise the
    // excess is taken back from both: with length 10000, out point 10600 and speed 2, the end goes
    // back by 300 and the out point to 10000.
    if (!hasMediaBounds()) {
        m_length = m_trimOut;
    } else if (m_trimOut > m_length) {
        m_end -= int64_t(std::llround((m_trimOut - m_length) / s));
        m_trimOut = m_length;
        d = int(scale * (m_end - m_pressEnd));
    }
    // A slot of the signal below can lead to this block's deletion; the guarded pointer is checked
    // before a member is touched again.
    QPointer<CJNClipWidget> self(this);
    refresh();
    if (main)
        emit triming(d, ClipMoveType(m_moveType));
    if (!self)
        return;
    m_trimmed = true;
    emit seekOnTriming(m_end);
}

// Mirror of moveRightTrim() with two more limits, the row's left bound and time 0. It takes no dt
// because d can be clamped first and the time has to follow the clamped distance.
void CJNClipWidget::moveLeftTrim(int d)
{
    CJNTimelineWidgetManager* model = Model();
    const double scale = model->scale();
    const double s = std::max(double(speed()), 1e-6);
    const bool main = isMainRow();
    if (m_pressWidth - d < MinimumWidth)
        d = m_pressWidth - MinimumWidth;
    if (m_pressX + d < LeftBound)
        d = LeftBound - m_pressX;
    const int64_t dt = int64_t(d / scale);
    m_trimIn = m_pressTrimIn + int64_t(dt * s);
    if (m_trimOut - m_trimIn < kFrameMs) {
        m_trimIn = int64_t(m_trimOut - kFrameMs);
        if (m_trimIn < 0) {
            m_trimIn = 0;
            m_trimOut = 33;
        }
    }
    int64_t start = m_pressStart + int64_t(std::llround((m_trimIn - m_pressTrimIn) / s));
    IJNBlockRow* row = trackRow();
    CJNClipWidget* neighbour = (!main && row) ? row->neighbourClipWidget(indexInTrack(), start, false) : nullptr;
    if (neighbour && neighbour != this) {
        start = neighbour->endTime();
        m_trimIn = m_pressTrimIn + int64_t((start - m_pressStart) * s);
        d = int(scale * (start - m_pressStart));
    }
    m_start = start;
    // Stops at time 0 and gives up just as much media as there was timeline before the block:
    // start 500, in point 2000 and speed 1 end at start 0, in point 1500.
    if (m_start < 0) {
        m_start = 0;
        m_trimIn = m_pressTrimIn - int64_t(m_pressStart * s);
        d = int(scale * -m_pressStart);
    }
    if (hasMediaBounds()) {
        // The media has no more to give on the left, so the start is pushed back. Pressed at start
        // 1000 with in point 200 and pulled 500 left at speed 1, the in point would be -300; the
        // start becomes 800 and the in point 0.
        if (m_trimIn < 0) {
            m_leftOverflow = -m_trimIn;
            m_start += int64_t(std::llround(m_leftOverflow / s));
            d = int(scale * (m_start - m_pressStart));
            m_trimIn = 0;
        }
    } else {
        // Without media bounds the range is rebased to begin at 0, and length and out point take
        // up the change. A 3000 ms picture pulled 500 left has an overflow of 500 and becomes 3500
        // long; pulled 500 right, the overflow is -500 and it becomes 2500.
        m_extendedLeft = true;
        m_leftOverflow = -m_trimIn;
        m_length = m_pressLength + m_leftOverflow;
        m_trimOut = m_pressTrimOut + m_leftOverflow;
        m_trimIn = 0;
    }
    move(m_pressX + d, y());
    QPointer<CJNClipWidget> self(this);
    refresh();
    if (main)
        emit triming(d, ClipMoveType(m_moveType));
    if (!self)
        return;
    m_trimmed = true;
    emit seekOnTriming(m_start);
}

// Writes the outcome of the gesture to the edit model. During the drag just the widget's own
// fields changed, so a trim that is not applied here exists on screen alone.
void CJNClipWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (IJNBlockRow* placing = trackRow())
        placing->placeDeferredBlocks();
    releaseMouse();
    if (!m_pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    const bool main = isMainRow();
    const int moveType = m_moveType;
    const bool opens = !(m_trackType == JNBlockFamily_Transition || isEffectLike());
    QPointer<CJNClipWidget> self(this);
    if (m_trimmed) {
        m_trimmed = false;
        // A block whose edit-model object is gone applies nothing and records nothing.
        if (isEffectLike()) {
            // An adjustment block drives several filters, which all have to get the same times;
            // other effect blocks have the one bound object.
            const QList<QObject*> filters =
                m_clipType == JNBlockKind_Adjust ? adjustFilters() : QList<QObject*>{boundObject()};
            bool applied = false;
            for (QObject* o : filters) {
                if (auto* filter = qobject_cast<CJNTimelineFilter*>(o)) {
                    filter->changeInPoint(JNMsToUs(m_start));
                    filter->changeOutPoint(JNMsToUs(m_end));
                    applied = true;
                }
            }
            if (!applied)
                return;
        } else if (m_trackType == JNBlockFamily_Transition) {
            auto* transition = qobject_cast<CJNVideoTransition*>(boundObject());
            if (!transition)
                return;
            transition->setDuration(JNMsToUs(m_end - m_start), 1);
        } else {
            CJNClip* c = clip();
            if (!c)
                return;
            if (moveType == ClipMoveType_LeftTrim) {
                if (!hasMediaBounds() && m_extendedLeft) {
                    m_extendedLeft = false;
                    // The order keeps the clip off its right neighbour. Shrinking 1000..4000 to
                    // 1500..4000 shortens first and then moves; moved first it would reach 4500.
                    // Growing it to 500..4000 moves first and then lengthens; lengthened first it
                    // would reach 4500 as well.
                    if (m_leftOverflow <= 0)
                        c->changeTrimOutPoint(JNMsToUs(m_length), main);
                    IJNBlockRow* row = trackRow();
                    if (!main && row && row->rowTrack())
                        row->rowTrack()->moveClipToPosition(m_clipIndex, JNMsToUs(m_start), false, true);
                    if (m_leftOverflow > 0) {
                        // The move re-created the track's wrappers: fetch the clip again.
                        if (CJNClip* moved = clip())
                            moved->changeTrimOutPoint(JNMsToUs(m_length), main);
                    }
                } else {
                    c->changeTrimInPoint(JNMsToUs(m_trimIn), main);
                }
            } else if (moveType == ClipMoveType_RightTrim) {
                c->changeTrimOutPoint(JNMsToUs(m_trimOut), main);
            }
            emit posChanged();
            if (!self)
                return;
        }
        refresh();
        // -1 is not a timeline time: it follows the seeks sent during the drag, once the trim has
        // been written.
        emit seekOnTriming(-1);
        if (!self)
            return;
        if ((moveType == ClipMoveType_LeftTrim || moveType == ClipMoveType_RightTrim) && main)
            emit signaltrimingMaintrackClip(this);
        // A trim pulled back to where it started (or clamped there) is no edit.
        if (CJNEngineManager* manager = CJNEngineManager::getInstance()) {
            if (JNTimelineEditFingerprint(manager->getMainTimeline(true)) != m_pressFingerprint)
                manager->saveCurrentOperation(QStringLiteral("trimClip"));
        }
        return;
    }
    if (opens) {
        if (CJNClip* c = clip()) {
            // Close what the press opened.
            if (moveType == ClipMoveType_LeftTrim) {
                if (!(!hasMediaBounds() && m_extendedLeft))
                    c->changeTrimInPoint(JNMsToUs(m_trimIn), main);
            } else if (moveType == ClipMoveType_RightTrim) {
                c->changeTrimOutPoint(JNMsToUs(m_trimOut), main);
            }
        }
    }
    if (moveType == ClipMoveType_Move)
        QWidget::mouseReleaseEvent(event);
}

// Cuts the left side off at a timeline time and records it as one operation. Nothing is clamped
// here, so timeMs has to lie within the block.
void CJNClipWidget::trimInTo(int64_t timeMs)
{
    tellRowChanged();
    const bool main = isMainRow();
    // Has to come before m_start changes, since it measures from the old start: at speed 2, going
    // from 1000 to 1500 moves the in point by 1000.
    m_trimIn += int64_t((timeMs - m_start) * double(speed()));
    m_start = timeMs;
    if (isEffectLike()) {
        const QList<QObject*> filters =
            m_clipType == JNBlockKind_Adjust ? adjustFilters() : QList<QObject*>{boundObject()};
        for (QObject* o : filters)
            if (auto* filter = qobject_cast<CJNTimelineFilter*>(o))
                filter->changeInPoint(JNMsToUs(m_start));
    } else {
        CJNClip* c = clip();
        if (!c)
            return;
        c->changeTrimInPoint(JNMsToUs(m_trimIn), main);
    }
    QPointer<CJNClipWidget> self(this);
    emit posChanged();
    if (!self)
        return;
    refresh();
    if (CJNEngineManager* manager = CJNEngineManager::getInstance())
        manager->saveCurrentOperation(QStringLiteral("trim left Clip"));
}

// Counterpart of trimInTo() for the right side, with the same demand on timeMs and the same need
// to compute the media change from the old m_end first.
void CJNClipWidget::trimOutTo(int64_t timeMs)
{
    tellRowChanged();
    const bool main = isMainRow();
    m_trimOut += int64_t((timeMs - m_end) * double(speed()));
    m_end = timeMs;
    if (isEffectLike()) {
        const QList<QObject*> filters =
            m_clipType == JNBlockKind_Adjust ? adjustFilters() : QList<QObject*>{boundObject()};
        for (QObject* o : filters)
            if (auto* filter = qobject_cast<CJNTimelineFilter*>(o))
                filter->changeOutPoint(JNMsToUs(m_end));
    } else {
        CJNClip* c = clip();
        if (!c)
            return;
        c->changeTrimOutPoint(JNMsToUs(m_trimOut), main);
        // Sticker and caption blocks have a clip and also a bound object with an out point of its
        // own, which has to end at the same time as the clip.
        if (m_trackType == JNBlockFamily_Effect) {
            QObject* bound = boundObject();
            if (m_clipType == JNBlockKind_Sticker) {
                if (auto* sticker = qobject_cast<CJNTrackSticker*>(bound))
                    sticker->changeOutPoint(JNMsToUs(m_end));
            } else if (m_clipType == 0 || m_clipType == 1 || m_clipType == 4) {
                if (auto* caption = qobject_cast<CJNTrackCaption*>(bound))
                    caption->changeOutPoint(JNMsToUs(m_end));
            } else if (m_clipType == JNBlockKind_CompoundCaption) {
                if (auto* compound = qobject_cast<CJNTrackCompoundCaption*>(bound))
                    compound->changeOutPoint(JNMsToUs(m_end));
            }
        }
    }
    QPointer<CJNClipWidget> self(this);
    emit posChanged();
    if (!self)
        return;
    refresh();
    if (CJNEngineManager* manager = CJNEngineManager::getInstance())
        manager->saveCurrentOperation(QStringLiteral("trim right Clip"));
}

void CJNClipWidget::paintEvent(QPaintEvent*)
{
    // The key has to cover whatever the painting reads: a field missing from barKey() would leave
    // an old picture on screen after it changes.
    paintThroughLayer(barKey(), [this](QPaintDevice* device) {
        QPainter painter;
        beginPainter(painter, device);
        paintBar(painter);
        paintHandles(painter);
    });
}

void CJNClipWidget::paintBar(QPaintDevice* device)
{
    QPainter painter;
    beginPainter(painter, device);
    paintBar(painter);
}

// The bar leaves HandleWidth free on both sides of the widget, where the outer trim zones lie. A
// dragged block shows a grey placeholder, or nothing at all when the placeholder is switched off.
void CJNClipWidget::paintBar(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF bar(HandleWidth, 0, width() - 2 * HandleWidth, height());
    if (m_dragging) {
        if (!m_placeholderVisible)
            return;
        painter.setBrush(QColor(80, 80, 80));
        painter.drawRoundedRect(bar, 5, 5);
        return;
    }
    const QColor fill = JNBlockColor(m_trackType, m_clipType);
    if (m_selected) {
        painter.setPen(QPen(QColor(20, 141, 254), 4));
        painter.setBrush(fill);
        // The pen is centred on the bar's edge, so half of its 4 pixels fall outside; at the top
        // and bottom the widget cuts those off.
        painter.drawRect(bar);
    } else {
        const double radius = m_trackType == JNBlockFamily_Transition ? 2 : 5;
        JNFillRoundedRect(painter, bar.toRect(), fill, radius);
    }
}

// At most a third of the bar, so two handles still leave a part in the middle to move the block
// by. Hit testing and painting share this rectangle, which keeps the clickable area equal to the
// drawn one. A bar under 3 pixels gives an empty one.
QRect CJNClipWidget::leftHandleRect() const
{
    const int bar = std::max(0, width() - 2 * HandleWidth);
    return QRect(HandleWidth, 0, std::min(HandleWidth, bar / 3), height());
}

QRect CJNClipWidget::rightHandleRect() const
{
    const int bar = std::max(0, width() - 2 * HandleWidth);
    const int w = std::min(HandleWidth, bar / 3);
    return QRect(width() - HandleWidth - w, 0, w, height());
}

void CJNClipWidget::paintHandles(QPainter& painter)
{
    if (!m_selected || m_dragging)
        return;
    const QRect left = leftHandleRect();
    const QRect right = rightHandleRect();
    if (left.isEmpty() || right.isEmpty())
        return;
    painter.drawImage(left, m_leftHandleImage);
    painter.drawImage(right, m_rightHandleImage);
}

// `more` is just a hint of how many bytes the caller will append, to save reallocations; a
// negative value counts as 0. The image cache keys stand for the handle pictures' content.
QByteArray CJNClipWidget::barKey(int more) const
{
    QByteArray key;
    // The bar's own fields, what a block adds, and the size and ratio the layer adds.
    key.reserve(64 + std::max(0, more) + 32);
    addToKey(key, m_dragging);
    addToKey(key, m_placeholderVisible);
    addToKey(key, m_selected);
    addToKey(key, m_trackType);
    addToKey(key, m_clipType);
    addToKey(key, m_leftHandleImage.cacheKey());
    addToKey(key, m_rightHandleImage.cacheKey());
    return key;
}

void CJNClipWidget::addToKey(QByteArray& key, const QString& text)
{
    // The length goes first so that neighbouring texts cannot run together: "ab" then "c" would
    // otherwise give the same bytes as "a" then "bc".
    addToKey(key, text.size());
    key.append(reinterpret_cast<const char*>(text.constData()), int(text.size() * sizeof(QChar)));
}

// Lets the same painting code run on the widget and on a picture with the same outcome. On the
// widget Qt sets up pen, background and font itself; on an image they have to be copied over.
void CJNClipWidget::beginPainter(QPainter& painter, QPaintDevice* device)
{
    painter.begin(device);
    if (device == this)
        return;
    // What a painter on the widget starts with.
    const QPalette& pal = palette();
    painter.setPen(QPen(pal.brush(foregroundRole()), 1));
    painter.setBackground(pal.brush(backgroundRole()));
    // Tied to the widget so that the text gets the widget's resolution and not the image's.
    painter.setFont(QFont(font(), this));
}

// Returns the size in device pixels, rounded: 101x30 at ratio 1.5 is 152x45. The ratio goes into
// the key as well, since equal pixel sizes at different ratios show different pictures.
QSize CJNClipWidget::addPixelsToKey(QByteArray& key) const
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = size() * ratio;
    addToKey(key, pixels.width());
    addToKey(key, pixels.height());
    addToKey(key, ratio);
    return pixels;
}

// Paints a state straight the first time, into a picture the second time, and copies that picture
// from then on. `state` comes by value because the size and ratio are appended to it.
void CJNClipWidget::paintThroughLayer(QByteArray state, const std::function<void(QPaintDevice*)>& paint)
{
    // Past this size the block is always painted straight (a very wide block when zoomed far in).
    constexpr qint64 kLargestLayer = 4096 * 128;
    const QSize pixels = addPixelsToKey(state);
    if (!m_layer.isNull() && state == m_layerKey) {
        QPainter painter(this);
        painter.drawImage(QPoint(0, 0), m_layer);
        return;
    }
    m_layer = QImage();
    // The limit is 524288 device pixels, which a block 76 high passes at a width of 6899. The
    // product is taken in 64 bits so that a huge width cannot overflow it.
    if (state != m_layerKey || pixels.isEmpty() || qint64(pixels.width()) * pixels.height() > kLargestLayer) {
        // A state shown for the first time is painted straight: a zoom step changes every block,
        // and a picture pays only when the same state is painted again (scroll steps, repaints).
        m_layerKey = std::move(state);
        paint(this);
        return;
    }
    m_layer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    m_layer.setDevicePixelRatio(devicePixelRatioF());
    m_layer.fill(Qt::transparent);
    paint(&m_layer);
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), m_layer);
}

// Blocks of different kinds share this cache, so `state` has to hold everything the painting
// depends on besides size, ratio and palette. Otherwise one block would be given another's look.
void CJNClipWidget::paintThroughSharedPicture(QByteArray state,
                                              const std::function<void(QPaintDevice*)>& paint)
{
    // Blocks alike share one picture per look: a zoom step that gives every marker a new width
    // draws the first and copies it onto the others. Bounded by the toolkit's cost-bounded cache.
    static QCache<QByteArray, QImage> pictures(2 * 1024 * 1024);
    const QSize pixels = addPixelsToKey(state);
    // The painter a block begins starts with the palette's pen and background.
    addToKey(state, palette().cacheKey());
    // Bytes at 4 per pixel. A picture over an eighth of the 2 MB budget, 65536 pixels, is painted
    // straight, so one wide block cannot push out many small ones.
    const int cost = pixels.width() * pixels.height() * 4;
    if (pixels.isEmpty() || cost > pictures.maxCost() / 8) {
        paint(this);
        return;
    }
    const QImage* picture = pictures.object(state);
    if (!picture) {
        auto* made = new QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        made->setDevicePixelRatio(devicePixelRatioF());
        made->fill(Qt::transparent);
        paint(made);
        // The cache owns the picture from here. Using it afterwards is sound because its cost is
        // well under the limit, so insert() keeps it, and nothing else is inserted before it is
        // drawn.
        pictures.insert(state, made, cost);
        picture = made;
    }
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), *picture);
}

bool CJNClipWidget::event(QEvent* event)
{
    // A shown block, or one asking to be repainted from its paint, gets a deferred repaint of its
    // whole rectangle. A row holds thousands of blocks, and a block whose rectangle reaches past
    // the view (one at either edge) has the toolkit compare it with every block above it in the
    // row before painting; asking for the part that shows finds it already in the repaint of the
    // zoom or scroll step that showed it, and paints the same pixels. (The toolkit's visible
    // region would walk the siblings again: the part is the rectangle cut by the parents'.)
    if (event->type() == QEvent::UpdateLater) {
        QRect shown = rect();
        QPoint offset;
        // Climbs to the window, with offset holding the block's position in the current ancestor,
        // and cuts the rectangle by each one. A 2000 wide block at x -300 in a 1000 wide row keeps
        // x 300 to 1299. It stops early once nothing is left, and then no repaint is asked for.
        for (const QWidget* w = this; !w->isWindow() && w->parentWidget() && !shown.isEmpty();) {
            offset += w->pos();
            w = w->parentWidget();
            shown &= QRect(-offset, w->size());
        }
        if (!shown.isEmpty())
            update(shown);
        return true;
    }
    return QWidget::event(event);
}

void CJNClipWidget::hideEvent(QHideEvent* event)
{
    // Pictures are kept for shown blocks only.
    m_layer = QImage();
    // With the key gone too, the first paint after showing goes straight to the widget again.
    m_layerKey.clear();
    QWidget::hideEvent(event);
}

void CJNClipWidget::changeEvent(QEvent* event)
{
    // Only a move to another parent takes a block out of the row it still points to; palette, font
    // and language changes leave it where it is.
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::LanguageChange:
        // Font and palette are not part of the key. Emptying it makes the next state differ, so
        // paintThroughLayer() drops the old picture and paints anew.
        m_layerKey.clear();
        break;
    default:
        break;
    }
    if (event->type() == QEvent::ParentChange && m_trackWidget && parentWidget() != m_trackWidget.data()) {
        // hide() runs through this class's setVisible(), so the row is told of the change before
        // it gives the block up.
        hide();
        if (IJNBlockRow* row = trackRow())
            row->takeClipWidget(this);
    }
    QWidget::changeEvent(event);
}
