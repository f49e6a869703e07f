// The track list's share of dragging: the block a browser material makes while it is carried over
// the rows, drops on the insert lines and the null rows that make new rows (and engine tracks), moves
// of existing blocks into new rows, the insert line, and drag events in the spacing between rows.
//
// The rows run the drag; the list only places rows. Every engine change goes through the edit model,
// and a move the engine refuses is never patched over: the rows are laid out again from the model.

#include "app/model/jn_editor_times.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_effect_clip_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "app/timeline/jn_transition_clip_widget.h"
#include "app/timeline/jn_video_clip_widget.h"
#include "app/widgets/dialogs/jn_msg_dialog.h"

#include <QDebug>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace {

CJNTimelineWidgetManager* Model()
{
    return CJNTimelineWidgetManager::instance();
}

// Null without an engine manager, so callers test the timeline before any engine call and can
// still lay out rows without one.
CJNTimeline* MainTimeline(CJNEngineManager* manager)
{
    return manager ? manager->getMainTimeline(true) : nullptr;
}

// Both tests are needed: the effect family also has kinds that do not belong on an effect row, and
// makeRowForBlock gives those a video row instead.
bool IsEffectFamily(const CJNClipWidget* block)
{
    return block->trackType() == JNBlockFamily_Effect && JNIsEffectRowKind(block->clipType());
}

// The null rows are only drop targets for making new rows. Code that looks for a neighbour to take
// a block must skip them, or the block would settle in a row that stands for no track.
bool IsNullRow(const CJNTrackWidget* row)
{
    return row && (row->rowKind() == TopNullRow || row->rowKind() == BottomNullRow);
}

const char* const kDragFormat = "clipvideomimedata";

} // namespace

// Null when no block is being carried or when the stored object is not a clip block, so callers
// must test the result.
CJNClipWidget* CJNTrackListWidget::addingBlock() const
{
    return qobject_cast<CJNClipWidget*>(m_addingBlock.data());
}

// ---- Kinds -------------------------------------------------------------------------------------

int CJNTrackListWidget::trackTypeOfItemType(int itemType)
{
    return JNBlockFamilyForItemType(itemType);
}

// Rows other than effect rows follow the row class's own rule. An effect row is judged by the
// blocks it already holds, leaving out the block itself, so an effect row with no other block
// accepts nothing here.
bool CJNTrackListWidget::rowAcceptsBlock(const CJNTrackWidget* row, const CJNClipWidget* block) const
{
    if (!row || !block)
        return false;
    if (row->rowKind() != EffectRow)
        return CJNTrackWidget::rowAcceptsKind(row, block);
    if (block->trackType() != JNBlockFamily_Effect)
        return false;
    // An effect row holds one group: adjustments, or effects and filters.
    const int ct = block->clipType();
    // One matching neighbour decides. A row holding a filter takes a timeline effect but not an
    // adjustment, and a row holding an adjustment takes only adjustments.
    for (CJNClipWidget* other : row->clipWidgets()) {
        if (other == block)
            continue;
        if (ct == JNBlockKind_Adjust && other->clipType() == JNBlockKind_Adjust)
            return true;
        if ((ct == JNBlockKind_TimelineEffect || ct == JNBlockKind_TimelineFilter) &&
            (other->clipType() == JNBlockKind_TimelineEffect || other->clipType() == JNBlockKind_TimelineFilter))
            return true;
    }
    return false;
}

// Describes a block for the addedClip signal. Block times are in milliseconds and the info carries
// microseconds, so a start of 2000 becomes an inPoint of 2000000.
AddedClipInfo CJNTrackListWidget::addedInfoFor(const CJNTrackWidget* row, const CJNClipWidget* block) const
{
    AddedClipInfo info;
    info.path = block->filePath();
    info.inPoint = JNMsToUs(block->startTime());
    info.outPoint = JNMsToUs(block->endTime());
    info.length = JNMsToUs(block->length());
    // The fields are filled one level off from the block's own terms: trackType takes the kind of
    // the row, clipType the block's family and effectType the block's kind. Receivers must read
    // them that way.
    info.trackType = row ? row->rowKind() : -1;
    info.clipType = block->trackType();
    info.effectType = block->clipType();
    info.reserved1 = -1;
    info.reserved2 = -1;
    return info;
}

// ---- The spacing between rows ------------------------------------------------------------------

CJNTrackWidget* CJNTrackListWidget::trackRowAtGap(const QPoint& point) const
{
    // Answers only for a point between rows. A point on an item gives null, because that row gets
    // its drag events itself, and an empty timeline gives null as well.
    if (Model()->isAllTrackEmpty() || itemAt(point))
        return nullptr;
    // The probe below comes first, so the lower row wins when both are in reach. With a gap from y
    // 40 to 43 and the pointer at 41, the probe at 45 lands in the lower row. Only if it misses is
    // the point 2 pixels higher tried.
    if (QListWidgetItem* below = itemAt(point + QPoint(4, 4)))
        return qobject_cast<CJNTrackWidget*>(itemWidget(below));
    if (QListWidgetItem* above = itemAt(point + QPoint(4, -2)))
        return qobject_cast<CJNTrackWidget*>(itemWidget(above));
    return nullptr;
}

void CJNTrackListWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData() && event->mimeData()->hasFormat(QString::fromLatin1(kDragFormat))) {
        // The row under the gap handles the event as if the pointer were on it; the second
        // argument tells it that the event came through the list. The drop action is set
        // afterwards, whether or not a row was found.
        if (CJNTrackWidget* row = trackRowAtGap(event->pos()))
            row->handleDragEnter(event, true);
        event->setDropAction(event->proposedAction());
        event->accept();
    } else {
        event->ignore();
    }
    QListWidget::dragEnterEvent(event);
}

void CJNTrackListWidget::dragMoveEvent(QDragMoveEvent* event)
{
    if (!Model()->isAllTrackEmpty())
        if (CJNTrackWidget* row = trackRowAtGap(event->pos()))
            row->handleDragMove(event, true);
    QListWidget::dragMoveEvent(event);
}

void CJNTrackListWidget::dropEvent(QDropEvent* event)
{
    if (event->mimeData() && event->mimeData()->hasFormat(QString::fromLatin1(kDragFormat))) {
        if (CJNTrackWidget* row = trackRowAtGap(event->pos()))
            row->handleDrop(event, true);
    } else {
        event->ignore();
    }
    QListWidget::dropEvent(event);
}

// ---- Insert line -------------------------------------------------------------------------------

void CJNTrackListWidget::onShowInsertPosLine(QWidget* row, InsertPosLineRegion& region, bool& show)
{
    // The flag is stored even when the row is not in the list. The line then keeps its earlier
    // place, since only a found row moves it.
    m_insertLineVisible = show;
    QListWidgetItem* found = nullptr;
    if (row)
        for (int i = 0; i < count(); ++i)
            if (itemWidget(item(i)) == row)
                found = item(i);
    if (found) {
        const QRect r = visualItemRect(found);
        // Places the line in the spacing beside the row. For a row with top 100 and height 40,
        // bottom() is 139, so the line lies at 141 for the region below and at 97 for any other
        // region.
        const int y = region == InsertPosLineRegion_Below ? r.bottom() + 2 : r.top() - 3;
        m_insertLine = QLine(0, y, r.right(), y);
    }
    // Needed for hiding as well as showing: paintEvent reads the flag, and without a repaint an
    // old line would stay on screen.
    viewport()->update();
}

void CJNTrackListWidget::onHidePosLine() {}

void CJNTrackListWidget::paintEvent(QPaintEvent* event)
{
    // The rows are painted first so that the line lies over them. The painter has to be opened on
    // the viewport, because a scroll area's paint events are for its viewport and not for the
    // widget itself.
    QListWidget::paintEvent(event);
    if (!m_insertLineVisible)
        return;
    QPainter painter(viewport());
    painter.setPen(QPen(QColor(QStringLiteral("#4388FF")), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawLine(m_insertLine);
}

// ---- Adding a browser material -----------------------------------------------------------------

void CJNTrackListWidget::startAdd(CJNTrackWidget* row, const SJNAssetItemInfo& item, bool mainRow)
{
    // Set before the block is built. Both add slots return while this state holds, so one block at
    // a time is carried; onClipAddStateChanged replaces the state when the add ends.
    m_clipAddState = ClipAddState_Adding;
    const int family = trackTypeOfItemType(int(item.type));
    CJNClipWidget* block = nullptr;
    // An add to the main row makes a video block whatever the item's family is. Audio items use
    // the same class and are told apart by the family passed in.
    if (mainRow || family == JNBlockFamily_Video || family == JNBlockFamily_Audio)
        block = new CJNVideoClipWidget(family);
    else if (family == JNBlockFamily_Effect)
        block = new CJNEffectClipWidget(family, JNBlockKindForItemType(int(item.type)));
    else
        block = new CJNTransitionClipWidget(JNBlockFamily_Transition);
    // A row keeps its transitions in a list apart from its clips, and the cancel branch of
    // onClipAddStateChanged looks in both when it takes the block out again.
    if (!mainRow && block->trackType() == JNBlockFamily_Transition)
        row->addTransitionWidget(block);
    else
        row->addClipWidget(block, true);
    if (mainRow)
        block->move(CJNClipWidget::LeftBound, 0);
    block->setDisplayName(item.name);
    block->setDragging(true);
    block->refresh();
    block->setFilePath(item.filePath);
    const int64_t d = JNUsToMs(item.duration);
    // The block first stands at time zero with its whole length: an item of 5000000 microseconds
    // gets start 0, end 5000 and length 5000.
    block->setTimes(0, d, d);
    block->setSelected(true);
    Model()->setSelectedClipWidget(block);
    // Remembered last, once the block is complete. addingBlock() finds it from here when the add
    // is confirmed or cancelled.
    m_addingBlock = block;
}

void CJNTrackListWidget::onAddClip(SJNAssetItemInfo item)
{
    if (m_clipAddState == ClipAddState_Adding)
        return;
    // The row is known only as the sender of the signal. A direct call, or a signal from a row
    // that is no longer in the list, adds nothing.
    if (auto* row = qobject_cast<CJNTrackWidget*>(sender()); row && rowIndexOf(row) >= 0)
        startAdd(row, item, false);
    if (Model()->takeSelectionChanged())
        emit curEditClipChanged();
}

void CJNTrackListWidget::onAddMainVideoClip(SJNAssetItemInfo item)
{
    emit changeTotalDuration(item.duration);
    if (m_clipAddState == ClipAddState_Adding)
        return;
    // Unlike onAddClip, a missing or unsuitable sender does not stop the add: the block then goes
    // to the main row.
    auto* row = qobject_cast<CJNTrackWidget*>(sender());
    if (!row || !row->isMainRow())
        row = m_mainTrackRow;
    startAdd(row, item, true);
    if (Model()->takeSelectionChanged())
        emit curEditClipChanged();
}

// Ends an add. Cancelled undoes whatever the carried block caused in the rows and the engine,
// while Added turns it into an ordinary block. With no carried block, either state is merely
// stored and a pending selection change announced.
void CJNTrackListWidget::onClipAddStateChanged(ClipAddState state)
{
    CJNTimelineWidgetManager* model = Model();
    m_clipAddState = state;
    CJNClipWidget* block = addingBlock();
    if (state == ClipAddState_Cancelled && block) {
        // The carried block stood for nothing in the model: it goes, and its row shows the model again
        // (the main row's later blocks were shifted to make room for it).
        auto* row = qobject_cast<CJNTrackWidget*>(block->trackWidget());
        if (row) {
            if (row->transitionWidgets().contains(block))
                row->forgetTransitionWidget(block);
            else
                row->detachClipWidget(block);
        }
        // The selection, the hidden marker and m_addingBlock must let go of the block before it is
        // deleted, or they would be left pointing to freed memory.
        if (model->selectedClipWidget() == block)
            model->setSelectedClipWidget(nullptr);
        model->forgetHiddenMarker(block);
        m_addingBlock = nullptr;
        delete block;
        // Effect rows are named separately because they have no engine track, yet still have
        // blocks to rebuild. Null rows have nothing to show.
        if (row && (row->track() || row->rowKind() == EffectRow) && !IsNullRow(row)) {
            row->rebuildClipWidgets();
            row->syncMainRowTwin();
        }
        // Rows made for the add go again, with the engine tracks made for them (the rows of the
        // model's empty tracks are gone after every rebuild, so an empty row here was made for it).
        CJNTimeline* timeline = MainTimeline(m_engineManager);
        // Stays true only if the scan meets no row with clips, and then becomes the "all tracks
        // empty" flag below.
        bool reachedEnd = true;
        for (int i = 0; i < count();) {
            CJNTrackWidget* r = trackRowAt(i);
            const int kind = static_cast<CJNTrackListWidgetItem*>(item(i))->rowKind();
            if (r && !r->clipWidgets().isEmpty()) {
                reachedEnd = false;
                ++i;
                continue;
            }
            if (r && (kind == VideoRow || kind == AudioRow || kind == EffectRow)) {
                CJNTrack* track = r->track();
                if (timeline && track && track->clipCount() == 0) {
                    // The index is read from the track at the moment of removal, because each
                    // earlier removal can have shifted the tracks after it.
                    const int32_t index = track->getIndex();
                    // The main video track is number 1, so the test keeps it from being removed.
                    // Audio tracks count from 0 and have no such exception.
                    if (kind == VideoRow && index > 1)
                        timeline->removeVideoTrack(uint32_t(index));
                    else if (kind == AudioRow && index >= 0)
                        timeline->removeAudioTrack(uint32_t(index));
                }
                if (m_currentTrackRow == r)
                    m_currentTrackRow = nullptr;
                // takeItem hands the item over to the caller, so it has to be deleted here. The
                // index is not raised, since the next row moves into this place: after row 3 goes,
                // the old row 4 is row 3.
                delete takeItem(i);
                continue;
            }
            ++i;
        }
        // Positions have changed, so the rows are renumbered before the null rows are fitted to
        // the space left.
        renumberRows();
        resizeNullTrackRows();
        model->setAllTrackEmpty(reachedEnd);
    } else if (state == ClipAddState_Added && block) {
        // The block stays where it was dropped. Clearing m_addingBlock matters, because a later
        // cancel would otherwise find this block and delete it.
        block->setSelected(true);
        block->setDragging(false);
        model->setAllTrackEmpty(false);
        m_addingBlock = nullptr;
        if (QWidget* tip = m_mainTrackRow->tipWidget(); tip && tip->isVisible())
            tip->hide();
    }
    if (model->takeSelectionChanged())
        emit curEditClipChanged();
}

// ---- New rows ----------------------------------------------------------------------------------

bool CJNTrackListWidget::refuseSixthVideoRow(const CJNClipWidget* block)
{
    // Only a block that would need a video row can be refused, so audio and effect blocks pass
    // even when the video rows are full.
    if (Model()->videoRowCount() < CJNTimelineWidgetManager::MaxVideoRows ||
        !CJNTrackWidget::fitsVideoRow(block))
        return false;
    // The add is cancelled before the dialog opens, since exec() runs its own event loop and the
    // rows must be settled by then. Cancelling deletes a carried block, so on true the caller has
    // to return without touching it.
    onClipAddStateChanged(ClipAddState_Cancelled);
    // The dialog deletes itself when it closes.
    auto* dialog = new CJNMsgDialog(tr("There are already 5 video tracks"), QString(), this, false);
    dialog->exec();
    return true;
}

void CJNTrackListWidget::moveFiltersOfBlock(CJNClipWidget* block, int rowPosition)
{
    // The filters follow the block's start, as the rows move them, and belong to the row now.
    QList<QObject*> filters;
    // An adjustment block can carry several filters, other effect blocks one bound object. The
    // cast in the loop below skips a null or foreign object.
    if (block->clipType() == JNBlockKind_Adjust) {
        m_mainTrackRow->moveAdjustFilters(block);
        filters = block->adjustFilters();
    } else {
        m_mainTrackRow->moveTimelineFilter(block);
        filters.append(block->boundObject());
    }
    for (QObject* object : filters)
        if (auto* filter = qobject_cast<CJNTimelineFilter*>(object))
            filter->uiIndex = rowPosition;
}

// Makes a row of the kind the block needs, with an engine track for video and audio, and puts the
// block in it. Position and engineIndex are wishes: both are clamped, and a video row ignores
// engineIndex and append. Returns null, with nothing made, for families that have no row of their
// own, such as transitions. The caller still has to move the clip in the engine or announce the
// block.
CJNTrackWidget* CJNTrackListWidget::makeRowForBlock(CJNClipWidget* block, int position, int engineIndex,
                                                    bool append)
{
    if (!block)
        return nullptr;
    const int tt = block->trackType();
    int kind = -1;
    if (tt == JNBlockFamily_Video)
        kind = VideoRow;
    else if (tt == JNBlockFamily_Audio)
        kind = AudioRow;
    else if (tt == JNBlockFamily_Effect)
        kind = JNIsEffectRowKind(block->clipType()) ? EffectRow : VideoRow;
    else
        return nullptr;

    // Each kind of row keeps to its band of the list: effect rows on top, video rows above the main
    // row, audio rows below it.
    const int mainPos = rowIndexOf(m_mainTrackRow);
    // Take a top null row at 0, effects at 1 and 2, videos at 3 and 4, main at 5, audio at 6 and
    // bottom null at 7. An effect row may then go to 1 to 3, a video row to 3 to 5 and an audio
    // row to 6 or 7. The row already at that position moves down, so 5 still means above the main
    // row.
    const int effects = effectRowCount();
    if (kind == EffectRow)
        position = std::clamp(position, 1, effects + 1);
    else if (kind == VideoRow)
        position = std::clamp(position, effects + 1, mainPos);
    else
        position = std::clamp(position, mainPos + 1, count() - 1);

    CJNTrack* track = nullptr;
    if (CJNTimeline* timeline = MainTimeline(m_engineManager)) {
        if (kind == VideoRow) {
            // The engine draws higher tracks over lower ones: the new track goes just above the track of
            // the nearest video row below it (the main track at least), whatever was asked.
            int below = 1;
            // Runs before the new row exists, so the row now at this position is the one that will
            // lie just beneath it. Rows without a track are passed over.
            for (int i = position; i < count(); ++i) {
                CJNTrackWidget* r = trackRowAt(i);
                if (r && (r->rowKind() == VideoRow || r->rowKind() == MainRow) && r->track()) {
                    below = r->track()->getIndex();
                    break;
                }
            }
            // With 5 video tracks and the row below on track 3, the new track is inserted as 4.
            // With the row below on track 4 the result is 5, equal to the count, so the track is
            // appended. The lower limit of 2 keeps the main track underneath.
            const int64_t n = std::clamp<int64_t>(below + 1, 2, timeline->videoTrackCount());
            track = n == timeline->videoTrackCount() ? static_cast<CJNTrack*>(timeline->appendVideoTrack())
                                                     : timeline->insertVideoTrack(uint32_t(n));
        } else if (kind == AudioRow) {
            // An engineIndex of -1 becomes 0 here, so a caller that wants the track at the end
            // must pass append or an index at least as high as the count.
            const int64_t n = std::clamp<int64_t>(engineIndex, 0, timeline->audioTrackCount());
            track = append || n == timeline->audioTrackCount()
                        ? static_cast<CJNTrack*>(timeline->appendAudioTrack())
                        : timeline->insertAudioTrack(uint32_t(n));
        }
    }
    CJNTrackWidget* row = createTrackRow(kind, position, false);
    // Without a timeline the row is still made but has no track, and callers that need one must
    // check for it.
    if (track)
        row->setTrack(track);
    renumberRows();
    row->addClipWidget(block, true);
    return row;
}

// A block just put into a row made for it: an effect block carrying filters takes them to the row,
// any other block announces itself as added (when asked); the row becomes the current one.
CJNTrackWidget* CJNTrackListWidget::settleBlockInNewRow(CJNTrackWidget* row, CJNClipWidget* block, bool emitAdded)
{
    // An adjustment without filters, or an effect without a bound object, is newly added and so is
    // announced like any other block. One that already carries filters only has them moved.
    const bool movedFilters =
        IsEffectFamily(block) && (block->clipType() == JNBlockKind_Adjust ? !block->adjustFilters().isEmpty()
                                                                          : block->boundObject() != nullptr);
    if (movedFilters)
        moveFiltersOfBlock(block, rowIndexOf(row));
    else if (emitAdded)
        emit addedClip(row, block, addedInfoFor(row, block));
    emit row->selectTrack();
    return row;
}

CJNTrackWidget* CJNTrackListWidget::insertTrackRowForBlock(CJNClipWidget* block, int position,
                                                           int engineIndex, bool emitAdded)
{
    CJNTrackWidget* row = makeRowForBlock(block, position, engineIndex, false);
    if (!row)
        return nullptr;
    return settleBlockInNewRow(row, block, emitAdded);
}

// Differs from insertTrackRowForBlock only in the engine: a new audio track goes to the end
// instead of to a given index.
CJNTrackWidget* CJNTrackListWidget::appendTrackRowForBlock(CJNClipWidget* block, int position, bool emitAdded)
{
    CJNTrackWidget* row = makeRowForBlock(block, position, -1, true);
    if (!row)
        return nullptr;
    return settleBlockInNewRow(row, block, emitAdded);
}

// Handles a carried block dropped on an insert line. The neighbouring row on that side takes the
// block if it has room at the block's start; otherwise a new row is made there.
void CJNTrackListWidget::onAddNewTrack(CJNTrackWidget* target, InsertPosLineRegion region, QWidget* widget)
{
    auto* block = qobject_cast<CJNClipWidget*>(widget);
    if (!target || !block)
        return;
    const int i = rowIndexOf(target);
    if (i < 0)
        return;
    m_insertLineVisible = false;
    viewport()->update();

    if (region == InsertPosLineRegion_Above) {
        CJNTrackWidget* row = trackRowAt(i - 1);
        if (row && !IsNullRow(row) && rowAcceptsBlock(row, block) &&
            row->canPlaceClip(block->startTime(), block)) {
            row->addClipWidget(block, true);
            emit addedClip(row, block, addedInfoFor(row, block));
            return;
        }
    } else if (region == InsertPosLineRegion_Below) {
        CJNTrackWidget* row = trackRowAt(i + 1);
        if (row && !IsNullRow(row) && row->canPlaceClip(block->startTime(), block)) {
            // Copied before the block is added, so that the search for the last block below cannot
            // find the new block itself.
            const QList<CJNClipWidget*> before = row->clipWidgets();
            row->addClipWidget(block, true);
            AddedClipInfo info = addedInfoFor(row, block);
            CJNTrack* track = row->track();
            // If the main track lasts 8000000 microseconds and a block of 3000 ms is dropped at
            // 12000 ms, the info gets 8000000 to 11000000. The block itself is set to 8000 to
            // 11000 when the last block ends at 8000. A start equal to the duration is already the
            // end and needs no change.
            if (row->isMainRow() && track && track->getDuration() != JNMsToUs(block->startTime())) {
                // The main row is gapless: the block goes to its end.
                const int64_t duration = track->getDuration();
                const int64_t len = block->endTime() - block->startTime();
                info.inPoint = duration;
                info.outPoint = duration + JNMsToUs(len);
                CJNClipWidget* last = nullptr;
                for (CJNClipWidget* b : before)
                    if (!last || b->endTime() > last->endTime())
                        last = b;
                if (last) {
                    block->move(last->x() + last->width() - 20, last->y());
                    block->setStartEnd(last->endTime(), last->endTime() + len);
                } else {
                    block->move(CJNClipWidget::LeftBound, 0);
                    block->setStartEnd(0, len);
                }
            }
            if (row->rowKind() == MainRow || row->rowKind() == VideoRow)
                row->updateTransitionWidgets();
            emit addedClip(row, block, info);
            return;
        }
    }

    // Asked only now, because a block that fitted into a neighbouring row needs no new one and is
    // welcome even when the video rows are full.
    if (refuseSixthVideoRow(block))
        return;
    int n = -1;
    int p = 0;
    const int trackIndex = target->track() ? target->track()->getIndex() : -1;
    if (region == InsertPosLineRegion_Below) {
        if (!IsEffectFamily(block))
            n = block->trackType() == JNBlockFamily_Audio ? 0 : trackIndex;
        // A new row pushes down whatever is at its position, so i + 1 puts it under the target and
        // i, for the region above, puts it over the target. makeRowForBlock then clamps the
        // position to the band of the row's kind.
        p = i + 1;
    } else if (region == InsertPosLineRegion_Above) {
        if (!IsEffectFamily(block))
            n = trackIndex + 1;
        p = i;
    } else {
        return;
    }
    insertTrackRowForBlock(block, p, n, true);
}

void CJNTrackListWidget::onAddTrackUnderTopNullTrack(QWidget* widget, bool isMove)
{
    auto* block = qobject_cast<CJNClipWidget*>(widget);
    if (!block)
        return;
    m_insertLineVisible = false;
    viewport()->update();
    // The block leaves the null row before it joins the new one, so that it is not listed in two
    // rows.
    m_topNullTrackRow->detachClipWidget(block);
    // Effects go straight under the top null row. Other blocks go below the effect rows: with 2
    // effect rows, at position 3. For those, a move is not announced as an add.
    if (IsEffectFamily(block))
        appendTrackRowForBlock(block, 1, true);
    else
        appendTrackRowForBlock(block, effectRowCount() + 1, !isMove);
    onRemoveEmptyTrack();
}

void CJNTrackListWidget::onAddTrackUpBottomNullTrack(QWidget* widget, bool isMove)
{
    auto* block = qobject_cast<CJNClipWidget*>(widget);
    if (!block || !m_bottomNullItem)
        return;
    m_insertLineVisible = false;
    viewport()->update();
    // The new row takes the null row's place and pushes it down. A video block dropped here does
    // not stay at the bottom, because the clamp brings its row up to just above the main row.
    appendTrackRowForBlock(block, row(m_bottomNullItem), !isMove);
    m_bottomNullTrackRow->detachClipWidget(block);
    onRemoveEmptyTrack();
}

// ---- Moving an existing block into an adjacent or a new row ------------------------------------

void CJNTrackListWidget::onMoveToNewTrack(CJNTrackWidget* target, InsertPosLineRegion region, QWidget* widget,
                                          CJNTrackWidget* source, int sourceIndex)
{
    auto* block = qobject_cast<CJNClipWidget*>(widget);
    if (!block)
        return;
    m_insertLineVisible = false;
    viewport()->update();
    const int i = rowIndexOf(target);
    if (i < 0)
        return;
    CJNTimeline* timeline = MainTimeline(m_engineManager);

    CJNTrackWidget* adjacent = nullptr;
    if (region == InsertPosLineRegion_Above)
        adjacent = trackRowAt(i - 1);
    else if (region == InsertPosLineRegion_Below)
        adjacent = trackRowAt(i + 1);
    // The main row is left out because it is gapless and cannot take a block at a free start time.
    // The source is left out because the block would only return to where it came from.
    if (adjacent && rowAcceptsBlock(adjacent, block) && !adjacent->isMainRow() && adjacent != source &&
        !IsNullRow(adjacent) && adjacent->canPlaceClip(block->startTime(), block)) {
        adjacent->addClipWidget(block, true);
        if (IsEffectFamily(block)) {
            moveFiltersOfBlock(block, rowIndexOf(adjacent));
        } else {
            // Effect blocks have no engine clip to move, so only the others come here. The engine
            // is called only with a timeline, both tracks and a valid clip index; if one is
            // missing, it counts as a refusal.
            CJNTrack* from = source ? source->track() : nullptr;
            const bool moved =
                timeline && from && adjacent->track() && sourceIndex >= 0 &&
                timeline->moveClipToTrackAtTime(from, uint32_t(sourceIndex), adjacent->track(),
                                                JNMsToUs(block->startTime()), !source->isMainRow(),
                                                source->rowKind() != AudioRow, true);
            if (!moved) {
                // The engine kept the clip where it was: show the model, nothing else.
                qWarning().noquote() << "track list: moving clip" << sourceIndex
                                     << "to another row was refused";
                // The block widget already sits in the neighbouring row although its clip does
                // not, so the rows are laid out from the model again. Nothing after this call uses
                // the block or either row.
                rebuildRows(timeline);
                return;
            }
        }
        // The edit position is stored while the block still carries its new start; the block is
        // not used after the rebuild that follows.
        Model()->setLastEditPosition(rowIndexOf(adjacent), block->startTime());
        adjacent->rebuildClipWidgets();
        rebuildSourceRow(source);
        onRemoveEmptyTrack();
        return;
    }

    if (refuseSixthVideoRow(block))
        return;
    int n = -1;
    int p = 0;
    const int trackIndex = target->track() ? target->track()->getIndex() : -1;
    if (region == InsertPosLineRegion_Below) {
        // With 3 audio tracks, an audio block moved under the main row gets index 3, equal to the
        // count, so its track is appended. Other blocks take the target's own index.
        if (!IsEffectFamily(block))
            n = block->trackType() == JNBlockFamily_Audio && target->isMainRow() && timeline
                    ? int(timeline->audioTrackCount())
                    : trackIndex;
        p = i + 1;
    } else if (region == InsertPosLineRegion_Above) {
        if (!IsEffectFamily(block))
            n = trackIndex + 1;
        p = i;
    } else {
        onRemoveEmptyTrack();
        return;
    }
    moveBlockToNewTrackRow(block, p, n, source, sourceIndex);
    onRemoveEmptyTrack();
}

void CJNTrackListWidget::rebuildSourceRow(CJNTrackWidget* source)
{
    // The clips left behind were renumbered (or their track removed): the source row shows the model.
    if (!source || !containsRow(source))
        return;
    // Effect rows have no track but still need rebuilding. The twin is brought into line
    // afterwards, so that it follows the rebuilt row.
    if (source->track() || source->rowKind() == EffectRow)
        source->rebuildClipWidgets();
    source->syncMainRowTwin();
}

CJNTrackWidget* CJNTrackListWidget::moveBlockToNewTrackRow(CJNClipWidget* block, int position,
                                                           int engineIndex, CJNTrackWidget* source,
                                                           int sourceIndex)
{
    // The row and its track come first, because the engine needs a destination track before it can
    // move the clip.
    CJNTrackWidget* row = makeRowForBlock(block, position, engineIndex, false);
    if (!row)
        return nullptr;
    CJNTimeline* timeline = MainTimeline(m_engineManager);
    // An effect row has no engine track: its filters are moved to the block's start and given the
    // new row's position, and that completes the move.
    if (row->rowKind() == EffectRow) {
        moveFiltersOfBlock(block, rowIndexOf(row));
    } else {
        CJNTrack* from = source ? source->track() : nullptr;
        const bool moved = timeline && from && row->track() && sourceIndex >= 0 &&
                           timeline->moveClipToTrackAtTime(from, uint32_t(sourceIndex), row->track(),
                                                           JNMsToUs(block->startTime()), !source->isMainRow(),
                                                           source->rowKind() != AudioRow, true);
        if (!moved) {
            qWarning().noquote() << "track list: moving clip" << sourceIndex << "to a new row was refused";
            // The new track holds nothing: it goes again, and the rows show the model.
            if (CJNTrack* made = row->track(); timeline && made && made->clipCount() == 0) {
                // Only a track without clips gets here, and as in the cancelled add, the index
                // test spares the main video track.
                const int32_t index = made->getIndex();
                if (row->rowKind() == VideoRow && index > 1)
                    timeline->removeVideoTrack(uint32_t(index));
                else if (row->rowKind() == AudioRow && index >= 0)
                    timeline->removeAudioTrack(uint32_t(index));
            }
            rebuildRows(timeline);
            return nullptr;
        }
    }
    Model()->setLastEditPosition(rowIndexOf(row), block->startTime());
    row->rebuildClipWidgets();
    rebuildSourceRow(source);
    onRemoveEmptyTrack();
    // Removing empty rows may have changed the list, so the row is signalled as current only if it
    // is still there.
    if (containsRow(row))
        emit row->selectTrack();
    return row;
}
