// A track row as a drop target: browser items carried as a block, effects and filters dropped onto
// clips or free space, transitions dropped near a cut, and media files from the desktop.
//
// What a drag names is never followed: a browser item comes only from the registry of live drag
// records of this process (a foreign, stale or forged token is refused), and a URL is taken only
// when it names a local regular file (a FIFO or device would hang the media probe).

#include "app/timeline/jn_track_widget.h"

#include "app/browser/jn_browser_pages.h"
#include "app/model/jn_app_utils.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_editor_times.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_effect_clip_widget.h"
#include "app/timeline/jn_timeline_drag_payload.h"
#include "app/timeline/jn_timeline_packages.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_video_clip_widget.h"
#include "app/widgets/common/jn_item_type.h"
#include "app/widgets/common/jn_reminder_widget.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "app/widgets/dialogs/jn_msg_dialog.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QDebug>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QUrl>

#include <cmath>

#include <sys/stat.h>

namespace {

CJNTimelineWidgetManager* Model()
{
    return CJNTimelineWidgetManager::instance();
}

bool IsEffectOrFilterItem(int type)
{
    return type == JNItemType_Effect || type == JNItemType_Filter;
}

bool IsMediaItem(int type)
{
    return type == JNItemType_Video || type == JNItemType_Image;
}

bool IsVideoFamily(const CJNClipWidget* block)
{
    return block && block->trackType() == JNBlockFamily_Video;
}

// A block that may lie on a video track: video clips, and captions and stickers on their carriers.
bool FitsVideoTrack(const CJNClipWidget* block)
{
    return IsVideoFamily(block) ||
           (block && block->trackType() == JNBlockFamily_Effect && JNIsVideoTrackItemKind(block->clipType()));
}

// Whether the path names an existing regular file (after links). Anything else (a FIFO, a device,
// a socket, a folder) would block or mislead the media probe.
bool IsLocalRegularFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat st{};
    const QByteArray native = QFile::encodeName(path);
    return ::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The local file a drag from the desktop names (its first URL); empty for drags of this program's
// own items and for anything that is not a local file.
QString DroppedLocalFile(const QDropEvent* event)
{
    const QMimeData* mime = event ? event->mimeData() : nullptr;
    if (!mime || JNHasTimelineDragPayload(mime))
        return QString();
    const QList<QUrl> urls = mime->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return QString();
    return urls.first().toLocalFile();
}

QPoint EventPos(const QDropEvent* event, const QWidget* row, bool mapped)
{
    return mapped ? row->mapFromParent(event->pos()) : event->pos();
}

// Moves a block by dt ms, with the marker after it.
void ShiftBlock(CJNClipWidget* block, int64_t dt)
{
    block->setStartEnd(block->startTime() + dt, block->endTime() + dt);
    block->updatePosition();
    if (CJNClipWidget* marker = block->nextTransition()) {
        marker->setStartEnd(marker->startTime() + dt, marker->endTime() + dt);
        marker->updatePosition();
    }
}

// A carried block takes [t, t + d] (ms).
void PlaceCarried(CJNClipWidget* block, int64_t t, int64_t d)
{
    if (block->trackType() == JNBlockFamily_Effect)
        block->setTimes(t, t + d, d);
    else
        block->setClipTimes(t, t + d, 0, d, d);
}

bool AnyRowHoldsBlock()
{
    for (CJNTrackWidget* row : CJNTrackWidget::allRows())
        if (!row->clipWidgets().isEmpty())
            return true;
    return false;
}

// No row holds a block other than the given one.
// A file manager that sees its file moved deletes it: a drag from outside the program is only ever
// taken as a copy.
void TakeOutsideDragAsCopy(QDropEvent* event)
{
    if (event && event->isAccepted() && !event->source() && event->dropAction() != Qt::CopyAction &&
        (event->possibleActions() & Qt::CopyAction))
        event->setDropAction(Qt::CopyAction);
}

bool OnlyBlockOfEditor(const CJNClipWidget* block)
{
    for (CJNTrackWidget* row : CJNTrackWidget::allRows())
        for (CJNClipWidget* other : row->clipWidgets())
            if (other != block)
                return false;
    return true;
}

} // namespace

// ---- The item of a drag ------------------------------------------------------------------------

int CJNTrackWidget::s_fileProbes = 0;

bool CJNTrackWidget::fillAssetInfoFromFile(const QString& path, SJNAssetItemInfo* item)
{
    if (!item)
        return false;
    if (!IsLocalRegularFile(path)) {
        qDebug() << "timeline drop refused: not a regular file:" << path;
        return false;
    }
    SJNAssetItemInfo made;
    const QFileInfo file(path);
    made.filePath = path;
    made.name = file.fileName();
    // A drag from outside enters row after row, each asking about the file: the last answer is kept
    // while the file stays the same (path, size and time), so a file is probed once per drag.
    struct SLastProbe
    {
        QString path;
        qint64 size = -1;
        QDateTime modified;
        bool read = false;
        SNvAVFileInfo info{};
    };
    static SLastProbe last;
    SNvAVFileInfo info{};
    if (last.path == path && last.size == file.size() && last.modified == file.lastModified()) {
        if (!last.read) {
            qDebug() << "file is not supported: " + path;
            return false;
        }
        info = last.info;
    } else {
        ++s_fileProbes;
        const bool read = CJNEngineManager::readMediaInfo(path, &info);
        last.path = path;
        last.size = file.size();
        last.modified = file.lastModified();
        last.read = read;
        last.info = info;
        if (!read) {
            qDebug() << "file is not supported: " + path;
            return false;
        }
    }
    switch (info.mediaKind) {
    case NV_MEDIA_KIND_VIDEO:
        made.type = JNItemType_Video;
        break;
    case NV_MEDIA_KIND_AUDIO:
        made.type = JNItemType_Audio;
        ensureShellResources();
        made.cover = QPixmap(QStringLiteral(":/res/images/common/item_music.png"));
        if (!made.cover.isNull())
            made.cover = made.cover.scaledToWidth(50, Qt::SmoothTransformation);
        break;
    case NV_MEDIA_KIND_IMAGE: {
        made.type = JNItemType_Image;
        const QImage picture = readMediaPicture(path);
        if (!picture.isNull())
            made.cover = QPixmap::fromImage(picture.scaledToHeight(80, Qt::SmoothTransformation));
        break;
    }
    default:
        qDebug() << "timeline drop refused: not a media file:" << path;
        return false;
    }
    made.duration = made.type == JNItemType_Image ? 4000000 : mediaDurationInWholeFrames(info.duration);
    made.durationText = formatSecondsHMS(int(made.duration / 1000000));
    *item = made;
    return true;
}

bool CJNTrackWidget::dragItemOf(const QDropEvent* event, SJNAssetItemInfo* item, bool* fromLocalFile)
{
    if (fromLocalFile)
        *fromLocalFile = false;
    const QMimeData* mime = event ? event->mimeData() : nullptr;
    if (!mime || !item)
        return false;
    // A payload that does not resolve is refused as a whole: its URLs (if any) are not a fallback.
    if (JNHasTimelineDragPayload(mime))
        return JNDecodeTimelineDrop(event, item);
    const QList<QUrl> urls = mime->urls();
    if (urls.isEmpty()) {
        qDebug() << "timeline drop refused: neither clip data nor a file";
        return false;
    }
    const QUrl& url = urls.first();
    if (!url.isLocalFile()) {
        qDebug() << "timeline drop refused: not a local file:" << url.toString(QUrl::RemoveUserInfo);
        return false;
    }
    if (!fillAssetInfoFromFile(url.toLocalFile(), item))
        return false;
    if (fromLocalFile)
        *fromLocalFile = true;
    return true;
}

void CJNTrackWidget::showTransitionHint()
{
    (new CJNReminderWidget(tr("A transition goes between two video clips"), this))->popup();
}

void CJNTrackWidget::showUnreadableFile(const QString& path)
{
    (new CJNReminderWidget(tr("This file cannot be read: %1").arg(QFileInfo(path).fileName()), this))->popup();
}

void CJNTrackWidget::showVideoFirstMessage()
{
    // Not exec(): the drop must be answered before the message is.
    auto* message = new CJNMsgDialog(tr("Add a video clip first"), QString(), this, false);
    message->open();
}

// ---- Drag events -------------------------------------------------------------------------------

void CJNTrackWidget::dragEnterEvent(QDragEnterEvent* event)
{
    emit selectTrack();
    handleDragEnter(event, false);
    TakeOutsideDragAsCopy(event);
}

void CJNTrackWidget::dragMoveEvent(QDragMoveEvent* event)
{
    handleDragMove(event, false);
    // The base handler would take the acceptance back from a drag this row refused.
    if (!m_dragItemValid && !m_refusingDrop)
        QFrame::dragMoveEvent(event);
    TakeOutsideDragAsCopy(event);
}

void CJNTrackWidget::dragLeaveEvent(QDragLeaveEvent* event)
{
    placeDeferredBlocks();
    if (m_dragFromLocalFile) {
        m_dragFromLocalFile = false;
        m_needsInsert = false;
        CJNClipWidget* carried = Model()->selectedClipWidget();
        const int index = carried ? m_clipWidgets.indexOf(carried) : -1;
        if (m_isMainRow && index >= 0) {
            const int64_t length = carried->endTime() - carried->startTime();
            for (int i = index; i < m_clipWidgets.size(); ++i) {
                ShiftBlock(m_clipWidgets[i], -length);
                sortClipWidgets();
            }
        }
        emit clipAddStateChanged(ClipAddState_Cancelled);
    }
    m_dragItemValid = false;
    m_refusingDrop = false;
    QFrame::dragLeaveEvent(event);
}

void CJNTrackWidget::dropEvent(QDropEvent* event)
{
    handleDrop(event, false);
    TakeOutsideDragAsCopy(event);
}

void CJNTrackWidget::handleDragEnter(QDragEnterEvent* event, bool mapped)
{
    placeDeferredBlocks();
    if (!event)
        return;
    SJNAssetItemInfo item;
    bool local = false;
    // A drag entering a row is read afresh; what another row read before no longer counts.
    for (CJNTrackWidget* row : allRows()) {
        row->m_dragItemValid = false;
        row->m_refusingDrop = false;
    }
    // A file from the desktop that is refused is refused at the drop, where the user is told why;
    // the browser tells of its own items when their drag ends without a taker.
    if (!dragItemOf(event, &item, &local)) {
        if (DroppedLocalFile(event).isEmpty()) {
            event->ignore();
            return;
        }
        m_refusingDrop = true;
        event->acceptProposedAction();
        return;
    }
    const int type = int(item.type);
    const bool emptyTimeline = !AnyRowHoldsBlock();
    if (emptyTimeline && !IsMediaItem(type)) {
        if (!local) {
            event->ignore();
            return;
        }
        m_refusingDrop = true;
        event->acceptProposedAction();
        return;
    }
    if (local) {
        m_dragFromLocalFile = true;
        m_needsInsert = true;
    }
    if (emptyTimeline) {
        emit addMainVideoClip(item);
    } else if (IsEffectOrFilterItem(type) && (m_rowKind == MainRow || m_rowKind == VideoRow)) {
        // Effects and filters are dropped onto clips: nothing is carried.
        emit clipAddStateChanged(ClipAddState_Cancelled);
    } else {
        emit addClip(item);
    }
    m_dragItem = item;
    m_dragItemValid = true;
    if (CJNClipWidget* carried = Model()->selectedClipWidget())
        m_carriedBlockPos = carried->pos();
    m_dropPos = EventPos(event, this, mapped);
    m_lastX = m_dropPos.x();
    event->acceptProposedAction();
}

void CJNTrackWidget::handleDragMove(QDragMoveEvent* event, bool mapped)
{
    placeDeferredBlocks();
    if (!event)
        return;
    if (m_refusingDrop) {
        event->acceptProposedAction();
        return;
    }
    if (!m_dragItemValid) {
        // Over the spacing between rows the list hands the drag to the row nearest the pointer,
        // which may not be the one it entered: the item read at that enter holds.
        for (CJNTrackWidget* row : allRows()) {
            if (row != this && row->m_dragItemValid) {
                m_dragItem = row->m_dragItem;
                m_dragItemValid = true;
                break;
            }
        }
    }
    if (!m_dragItemValid) {
        event->ignore();
        return;
    }
    CJNTimelineWidgetManager* model = Model();
    const QPoint p = EventPos(event, this, mapped);
    m_movingLeft = p.x() - m_lastX <= 0;
    m_lastX = p.x();
    CJNTrackListWidget* list = trackList();
    CJNClipWidget* S = model->selectedClipWidget();
    // Only a block the list is adding is carried; a block selected before the drag stays put.
    if (list && list->clipAddState() != ClipAddState_Adding)
        S = nullptr;
    if (S && !model->isAllTrackEmpty()) {
        if (S->trackWidget() != this) {
            m_needsInsert = true;
            auto* old = qobject_cast<CJNTrackWidget*>(S->trackWidget());
            const int oldIndex = old ? old->indexOfClipWidget(S) : -1;
            if (S->trackType() == JNBlockFamily_Transition)
                addTransitionWidget(S);
            else
                addClipWidget(S, true);
            if (old && old != this && old->isMainRow() && IsVideoFamily(S))
                closeGap(old, S, oldIndex);
        }
        const double g = model->pixelsPerFrame();
        const int margin = model->rowMargin();
        const int x = int(std::fmod(double(margin), g) + std::ceil(p.x() / g) * g);
        const int y = S->trackType() == JNBlockFamily_Transition ? 13 : 0;
        if (x < margin + CJNClipWidget::HandleWidth) {
            S->move(margin - CJNClipWidget::HandleWidth, y);
            if (m_isMainRow && m_needsInsert && IsVideoFamily(S)) {
                m_needsInsert = false;
                const int64_t length = S->endTime() - S->startTime();
                for (CJNClipWidget* block : m_clipWidgets)
                    if (block != S)
                        ShiftBlock(block, length);
                S->setStartEnd(0, length);
                sortClipWidgets();
            }
        } else if (!m_isMainRow) {
            if (m_rowKind == VideoRow && FitsVideoTrack(S) && model->isMagnetOn())
                snapToNeighbours(this, x - CJNClipWidget::HandleWidth, y);
            else
                S->move(x - CJNClipWidget::HandleWidth, y);
        } else if (!IsVideoFamily(S)) {
            S->move(x - CJNClipWidget::HandleWidth, y);
        } else if (m_needsInsert) {
            m_needsInsert = false;
            insertIntoMainRow(this, x);
        } else {
            reorderInMainRow(this, p.x());
        }
        updateInsertLine(p, this, false);
    } else if (S) {
        emitInsertLine(nullptr, InsertPosLineRegion_Above, false, false);
    } else if (IsEffectOrFilterItem(int(m_dragItem.type)) && (m_rowKind == MainRow || m_rowKind == VideoRow)) {
        emitInsertLine(topVideoRow(), InsertPosLineRegion_Above, true, false);
    }
    event->acceptProposedAction();
}

// ---- The drop ----------------------------------------------------------------------------------

void CJNTrackWidget::refuseDrop(QDropEvent* event)
{
    emit clipAddStateChanged(ClipAddState_Cancelled);
    if (event)
        event->ignore();
}

void CJNTrackWidget::handleDrop(QDropEvent* event, bool mapped)
{
    placeDeferredBlocks();
    if (!event)
        return;
    m_lastX = 0;
    // The drag ends here, whichever rows it crossed.
    for (CJNTrackWidget* row : allRows()) {
        row->m_dragItemValid = false;
        row->m_refusingDrop = false;
    }
    // The item is read again from the drop itself: the drag may have come from elsewhere since.
    SJNAssetItemInfo item;
    bool local = false;
    if (!dragItemOf(event, &item, &local)) {
        const QString file = DroppedLocalFile(event);
        if (!file.isEmpty())
            showUnreadableFile(file);
        refuseDrop(event);
        return;
    }
    if (local && !IsMediaItem(int(item.type)) && !AnyRowHoldsBlock()) {
        qDebug() << "timeline drop refused: a sound needs a video clip first:" << item.filePath;
        showVideoFirstMessage();
        refuseDrop(event);
        return;
    }
    if (local)
        emit importClipFromLocale(item.filePath);
    CJNClipWidget* S = Model()->selectedClipWidget();
    CJNTrackListWidget* list = trackList();
    if (list && list->clipAddState() != ClipAddState_Adding)
        S = nullptr;
    if (S && S->trackType() != JNBlockFamily_Transition) {
        dropCarriedBlock(event, S, item);
    } else if (S) {
        dropTransitionMarker(event, S, item);
    } else if (IsEffectOrFilterItem(int(item.type))) {
        dropEffectWithoutBlock(event, EventPos(event, this, mapped), item);
    } else {
        refuseDrop(event);
    }
}

bool CJNTrackWidget::dropCarriedBlock(QDropEvent* event, CJNClipWidget* carried, const SJNAssetItemInfo& item)
{
    CJNTimelineWidgetManager* model = Model();
    QPointer<CJNClipWidget> S(carried);
    QPointer<CJNTrackWidget> self(this);
    const int tt = S->trackType();
    const int ct = S->clipType();
    if (m_isMainRow && m_clipWidgets.size() == 1 && m_clipWidgets.first() == S && tt != JNBlockFamily_Video) {
        refuseDrop(event);
        return false;
    }
    bool newTrack = false;
    if (tt == JNBlockFamily_Video) {
        const bool onlyBlock = OnlyBlockOfEditor(S);
        newTrack = m_rowKind != MainRow && m_rowKind != VideoRow && m_rowKind != TopNullRow && !onlyBlock;
    } else if (tt == JNBlockFamily_Audio) {
        newTrack = m_rowKind != AudioRow && m_rowKind != BottomNullRow;
    } else if (tt == JNBlockFamily_Effect) {
        if (JNIsVideoRowItemKind(ct))
            newTrack = m_rowKind != VideoRow && m_rowKind != TopNullRow;
        else if (JNIsEffectRowKind(ct))
            newTrack = m_rowKind != EffectRow && m_rowKind != TopNullRow;
    }
    int64_t t = model->rowXToTime(S->x() + CJNClipWidget::HandleWidth);
    const int64_t d = JNUsToMs(item.duration);
    const bool nullRow = m_rowKind == TopNullRow || m_rowKind == BottomNullRow;
    bool done = false;
    if (newTrack) {
        PlaceCarried(S, t, d);
        if (m_rowKind == BottomNullRow && tt == JNBlockFamily_Audio)
            emit addTrackUpBottomNullTrack(S, false);
        else if (m_dropTarget)
            emit addNewTrack(m_dropTarget, m_dropTargetRegion, S);
        done = true;
    } else if (!m_isMainRow) {
        PlaceCarried(S, t, d);
        if (!nullRow && !canPlaceClip(t, S)) {
            if (m_dropTarget)
                emit addNewTrack(m_dropTarget, m_dropTargetRegion, S);
            done = true;
        }
    }
    if (!done && S) {
        for (CJNClipWidget* other : m_clipWidgets) {
            if (other != S && other->startTime() <= t && t <= other->endTime()) {
                t = other->endTime();
                break;
            }
        }
        const bool empty = model->isAllTrackEmpty();
        if (empty || !nullRow) {
            auto* holder = qobject_cast<CJNTrackWidget*>(S->trackWidget());
            if (!holder)
                holder = this;
            AddedClipInfo info;
            info.path = item.filePath;
            info.inPoint = JNMsToUs(t);
            info.outPoint = info.inPoint + item.duration;
            info.length = item.duration;
            info.trackType = holder->rowKind();
            info.clipType = tt;
            info.effectType = ct;
            info.captionStyle = item.captionStyle;
            const bool holderIsMain = holder->isMainRow();
            emit holder->addedClip(holder, S, info);
            if (S) {
                if (empty)
                    emit signalmoveMainTrackClip(S);
                else if (holderIsMain)
                    emit holder->signalmoveMainTrackClip(S);
            }
        } else if (m_rowKind == TopNullRow) {
            const bool needsVideoRow = tt == JNBlockFamily_Video || (tt == JNBlockFamily_Effect && JNIsVideoRowItemKind(ct));
            if (needsVideoRow && model->videoRowCount() >= CJNTimelineWidgetManager::MaxVideoRows) {
                refuseDrop(event);
                return false;
            }
            emit addTrackUnderTopNullTrack(S, false);
        } else {
            if (tt != JNBlockFamily_Audio) {
                refuseDrop(event);
                return false;
            }
            emit addTrackUpBottomNullTrack(S, false);
        }
    }
    if (!self)
        return true;
    sortClipWidgets();
    emit clipAddStateChanged(ClipAddState_Added);
    if (m_rowKind == MainRow || m_rowKind == VideoRow)
        updateTransitionWidgets();
    on_curEditClipChanged();
    event->acceptProposedAction();
    finishDrop(item);
    return true;
}

bool CJNTrackWidget::dropTransitionMarker(QDropEvent* event, CJNClipWidget* marker, const SJNAssetItemInfo& item)
{
    if (!m_engineManager || !m_engineManager->mainTimelinePointer()) {
        refuseDrop(event);
        return false;
    }
    CJNTimelineWidgetManager* model = Model();
    marker->setDisplayName(item.name);
    const int64_t l = model->rowXToTime(marker->x() + CJNClipWidget::HandleWidth);
    auto videoAt = [&](int64_t t) -> CJNClipWidget* {
        for (CJNClipWidget* block : m_clipWidgets)
            if (block->startTime() <= t && t <= block->endTime())
                return block;
        return nullptr;
    };
    CJNClipWidget* P = videoAt(l);
    CJNClipWidget* A = nullptr;
    CJNClipWidget* B = nullptr;
    if (P && IsVideoFamily(P)) {
        if (P->startTime() > 0 && l <= (P->startTime() + P->endTime()) / 2) {
            CJNClipWidget* Q = videoAt(P->startTime() - 1);
            if (IsVideoFamily(Q) && Q->endTime() == P->startTime()) {
                A = Q;
                B = P;
            }
        } else {
            CJNClipWidget* Q = videoAt(P->endTime() + 1);
            if (IsVideoFamily(Q) && Q->startTime() == P->endTime()) {
                A = P;
                B = Q;
            }
        }
    }
    if (!A || !B) {
        showTransitionHint();
        refuseDrop(event);
        return false;
    }
    emit clipAddStateChanged(ClipAddState_Added);
    const int64_t d = item.duration;
    const int64_t start = A->endTime() - JNUsToMs(d) / 2;
    marker->setTimes(start, start + JNUsToMs(d), JNUsToMs(d));
    // A marker already on the cut stays until the engine has made the new transition: the rows are
    // then laid out from the model, which replaces it; a failed add leaves it as it was.
    marker->setPrevClip(A);
    marker->setNextClip(B);
    marker->move(model->timeToRowX(start) - CJNClipWidget::HandleWidth, 13);
    auto* holder = qobject_cast<CJNTrackWidget*>(marker->trackWidget());
    if (!holder)
        holder = this;
    AddedClipInfo info;
    info.path = item.filePath;
    info.inPoint = JNMsToUs(start);
    info.outPoint = info.inPoint + item.duration;
    info.length = item.duration;
    info.trackType = holder->rowKind();
    info.clipType = marker->trackType();
    info.effectType = marker->clipType();
    info.captionStyle = item.captionStyle;
    QPointer<CJNTrackWidget> self(this);
    emit holder->addedClip(holder, marker, info);
    if (!self)
        return true;
    event->acceptProposedAction();
    finishDrop(item);
    return true;
}

bool CJNTrackWidget::dropEffectWithoutBlock(QDropEvent* event, const QPoint& pos, const SJNAssetItemInfo& item)
{
    CJNTimelineWidgetManager* model = Model();
    const bool filter = item.type == JNItemType_Filter;
    CJNTimeline* timeline = m_engineManager ? m_engineManager->mainTimelinePointer().data() : nullptr;
    if (!timeline) {
        refuseDrop(event);
        return false;
    }
    if (m_rowKind == MainRow || m_rowKind == VideoRow) {
        CJNClipWidget* P = clipWidgetAtX(pos.x());
        auto* block = qobject_cast<CJNVideoClipWidget*>(P);
        auto* clip = IsVideoFamily(P) ? qobject_cast<CJNVideoClip*>(clipOfBlock(P)) : nullptr;
        if (block && clip) {
            // The new fx is made first; the one it replaces goes only once it exists.
            const QString id = JNInstallTimelinePackage(item.filePath, 0);
            CJNVideoClipFilter* fx = id.isEmpty() ? nullptr : clip->appendPackagedFx(id);
            if (!fx) {
                qDebug() << "timeline drop refused: effect not made:" << item.filePath;
                refuseDrop(event);
                return false;
            }
            const QString tag = filter ? QStringLiteral("TagFilter") : QStringLiteral("TagEffect");
            for (int i = clip->getFxCount() - 1; i >= 0; --i) {
                CJNVideoClipFilter* old = clip->getFxByIndex(i);
                if (old && old != fx && !old->getAttachment(tag).isEmpty())
                    clip->removeFx(i);
            }
            fx->setAttachment(tag, item.name);
            fx->setAttachment(tag + QStringLiteral("Src"), item.filePath);
            fx->setAttachment(tag + QStringLiteral("UUid"), id);
            if (filter)
                block->setHasFilter(true);
            else
                block->setHasEffect(true);
            block->update();
            if (CJNClipWidget* previous = model->selectedClipWidget())
                previous->setSelected(false);
            block->setSelected(true);
            model->setSelectedClipWidget(block);
            model->takeSelectionChanged();
            emitInsertLine(nullptr, InsertPosLineRegion_Above, false, false);
            event->acceptProposedAction();
            emit addFilterOnClip();
            finishDrop(item);
            return true;
        }
    }
    // Free space: a timeline effect of its own.
    const QString id = JNInstallTimelinePackage(item.filePath, 0);
    if (id.isEmpty()) {
        qDebug() << "timeline drop refused: effect package not installed:" << item.filePath;
        refuseDrop(event);
        return false;
    }
    const int64_t t = std::max<int64_t>(model->rowXToTime(pos.x()), 0);
    CJNTimelineFilter* made = timeline->addPackagedTimelineVideoFx(JNMsToUs(t), item.duration, id);
    if (!made) {
        qDebug() << "timeline drop refused: timeline effect not made:" << item.filePath;
        refuseDrop(event);
        return false;
    }
    const int32_t stepsBefore = m_engineManager->undoIndex();
    const int32_t countBefore = m_engineManager->undoCount();
    auto* S = new CJNEffectClipWidget(JNBlockFamily_Effect,
                                      filter ? JNBlockKind_TimelineFilter : JNBlockKind_TimelineEffect, this);
    addClipWidget(S, true);
    S->setDisplayName(item.name);
    S->setDragging(false);
    S->refresh();
    S->setFilePath(item.filePath);
    const int64_t d = JNUsToMs(item.duration);
    S->setTimes(t, t + d, d);
    if (CJNClipWidget* previous = model->selectedClipWidget())
        previous->setSelected(false);
    S->setSelected(true);
    model->setSelectedClipWidget(S);
    S->setBoundObject(made);
    made->displayName = item.name;
    made->uiType = filter ? 1 : 0;
    CJNTrackListWidget* list = trackList();
    // Its own layer: an effect row takes it, any other row hands it to a new effect row.
    made->uiIndex = list ? (m_rowKind == EffectRow ? list->rowIndexOf(this) : list->rowIndexOf(topVideoRow())) : 1;
    const double g = model->pixelsPerFrame();
    const int margin = model->rowMargin();
    const int x = int(std::fmod(double(margin), g) + std::ceil(pos.x() / g) * g) - CJNClipWidget::HandleWidth;
    S->move(std::max(x, margin - CJNClipWidget::HandleWidth), S->y());
    QPointer<CJNTrackWidget> self(this);
    if (m_dropTarget)
        emit movetoNewTrack(m_dropTarget, m_dropTargetRegion, S, this, -1);
    // The new effect is one step, whether or not a new row was made for it.
    if (m_engineManager->undoIndex() == stepsBefore && m_engineManager->undoCount() == countBefore)
        m_engineManager->saveCurrentOperation(QStringLiteral("createClip"));
    if (list)
        list->rebuildRows(timeline);
    if (!self)
        return true;
    event->acceptProposedAction();
    finishDrop(item);
    return true;
}

void CJNTrackWidget::finishDrop(const SJNAssetItemInfo& item)
{
    if (IsMediaItem(int(item.type)))
        syncMainRowTwin();
    emit updateTrack();
    emit updateTimelineDuration();
    emit curEditClipChanged();
    emitInsertLine(nullptr, InsertPosLineRegion_Below, false, false);
    emitInsertLine(nullptr, InsertPosLineRegion_Below, false, true);
}
