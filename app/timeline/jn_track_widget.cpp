/*
 * Runs one row of the timeline: a list of clip blocks and a list of transition markers, laid out
 * in pixels from times in milliseconds and backed by an engine track. A zoom or scroll step first
 * goes through updateClipGeometryNearView(), which may put off placing blocks out of view, and
 * then updateVisibleClipWidgets(), which shows or hides what that step visited. Code that needs
 * true positions, or changes the lists, calls placeDeferredBlocks() first, and this also makes the
 * next step visit the whole row. For reuse, blocks move into an SKeptBlocks, are drawn from it by
 * take(), and those left over go in deleteUnusedBlocks(). Selection, scale, screen width and the
 * list of hidden markers live in the shared widget manager, so a block must be dropped there
 * before it is deleted.
 */
#include "app/timeline/jn_track_widget.h"

#include "app/model/jn_clip.h"
#include "app/model/jn_editor_times.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/model/jn_transition.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_effect_clip_widget.h"
#include "app/timeline/jn_timeline_resources.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_transition_clip_widget.h"
#include "app/timeline/jn_video_clip_widget.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

CJNTimelineWidgetManager* Model()
{
    return CJNTimelineWidgetManager::instance();
}

// Kind 2 belongs neither here nor in IsEffectRowKind(), so kindRuleAllows() turns an effect-family
// block of kind 2 away from both video and effect rows.
bool IsVideoTrackItemKind(int kind)
{
    return kind == 0 || kind == 1 || kind == 3 || kind == 4 || kind == 5;
}

bool IsEffectRowKind(int kind)
{
    return kind == 6 || kind == 7 || kind == 8;
}

// Left and right edge of a block in row pixels: the bar between its two 10-pixel handles.
int LeftEdge(const CJNClipWidget* block)
{
    return block->x() + CJNClipWidget::HandleWidth;
}

int RightEdge(const CJNClipWidget* block)
{
    return block->x() + block->width() - CJNClipWidget::HandleWidth;
}

// Both ends count. For blocks 0-1000 and 1000-2000 the time 1000 is held by both, and the loops
// that use this take whichever comes first in the list.
bool Holds(const CJNClipWidget* block, int64_t t)
{
    return block->startTime() <= t && t <= block->endTime();
}

// Numbers start at 1 and are not reused, unlike widget addresses, so a serial stored in a block
// names one row for the life of the process.
quint64 NextRowSerial()
{
    static quint64 serial = 0;
    return ++serial;
}

} // namespace

// ---- Construction ------------------------------------------------------------------------------

CJNTrackWidget::CJNTrackWidget(int kind, QWidget* parent) : QFrame(parent), m_rowKind(kind), m_serial(NextRowSerial())
{
    setObjectName(QStringLiteral("trackWidget"));
    setAcceptDrops(true);
    m_videoSuffixes = QStringList{QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("avi"),
                                  QStringLiteral("m4v"), QStringLiteral("mkv"), QStringLiteral("mpg"),
                                  QStringLiteral("f4v"), QStringLiteral("flv"), QStringLiteral("rmvb")};
    Model()->registerTrackRow(this);
    // Only the main row gets a tip; m_tipWidget stays null elsewhere, which is why its users test
    // it first.
    if (kind == MainRow)
        buildTip();
    m_engineManager = CJNEngineManager::getInstance();
}

CJNTrackWidget::~CJNTrackWidget()
{
    // existingInstance() can return null, so a row may be destroyed after the manager.
    if (CJNTimelineWidgetManager* model = CJNTimelineWidgetManager::existingInstance())
        model->forgetTrackRow(this);
    releaseReverseConversion();
    // Markers go first: a video block's destructor clears its links to them, and theirs to it.
    const QList<CJNClipWidget*> markers = m_transitionWidgets;
    // The member list is emptied before the deletes, so a destructor that calls back into this row
    // finds no pointer to a deleted marker. The blocks below are handled the same way.
    m_transitionWidgets.clear();
    qDeleteAll(markers);
    const QList<CJNClipWidget*> blocks = m_clipWidgets;
    m_clipWidgets.clear();
    qDeleteAll(blocks);
}

void CJNTrackWidget::buildTip()
{
    // Comes first because the icon's style sheet below reads its image from a Qt resource path.
    ensureTimelineResources();
    m_tipWidget = new QWidget(this);
    m_tipWidget->setObjectName(QStringLiteral("widget_main_tip"));
    m_tipWidget->setFixedHeight(76);
    m_tipWidget->move(138, 0);
    auto* layout = new QHBoxLayout(m_tipWidget);
    layout->setSpacing(10);
    layout->setContentsMargins(10, 0, 0, 0);
    auto* icon = new QLabel(m_tipWidget);
    icon->setFixedSize(16, 20);
    icon->setStyleSheet(QStringLiteral("border-image: url(:/res/images/timeline/track_tip.png)"));
    auto* text = new QLabel(tr("Drag media here to start editing"), m_tipWidget);
    text->setObjectName(QStringLiteral("label_text_gray"));
    layout->addWidget(icon);
    layout->addWidget(text);
    layout->addStretch(1);
}

CJNTrack* CJNTrackWidget::track() const
{
    return m_track.data();
}

void CJNTrackWidget::setTrack(CJNTrack* track)
{
    m_track = track;
}

// Turning this off does not bring the tip back; updateEmptyTimelineState() decides that for rows
// that are not frozen copies.
void CJNTrackWidget::setFrozenCopy(bool on)
{
    m_isFrozenCopy = on;
    if (on && m_tipWidget)
        m_tipWidget->hide();
}

// Sets the flag only, without a repaint: the caller follows with update(), as
// updateEmptyTimelineState() does. The two null rows ignore the call.
void CJNTrackWidget::setHighlighted(bool on)
{
    if (m_rowKind == TopNullRow || m_rowKind == BottomNullRow)
        return;
    m_highlighted = on;
}

// ---- The block row as the blocks see it ----------------------------------------------------------

CJNTrack* CJNTrackWidget::rowTrack() const
{
    return m_track.data();
}

bool CJNTrackWidget::isMainTrackRow() const
{
    return m_isMainRow;
}

// ---- Lookups -----------------------------------------------------------------------------------

int CJNTrackWidget::indexOfClipWidget(CJNClipWidget* block) const
{
    // The position in the row's list, or -1 when absent. This is not the engine's clip index,
    // which clipIndexOfBlock() gives.
    return m_clipWidgets.indexOf(block);
}

// An index out of range, negative included, gives null.
CJNClipWidget* CJNTrackWidget::clipWidgetAt(int index) const
{
    placeDeferredBlocks();
    return m_clipWidgets.value(index, nullptr);
}

// The hit is decided on times rather than on widget geometry, so a block hidden out of view is
// found too.
CJNClipWidget* CJNTrackWidget::clipWidgetAtX(int x) const
{
    placeDeferredBlocks();
    const int64_t t = Model()->rowXToTime(x);
    for (CJNClipWidget* block : m_clipWidgets)
        if (Holds(block, t))
            return block;
    return nullptr;
}

// With lastIfAfter, a time past the end of every block gives the last block of the list. For
// blocks 0-1000 and 2000-3000, 3500 gives the second one, while 1500 lies in the gap and gives
// null either way.
CJNClipWidget* CJNTrackWidget::clipWidgetAtTime(int64_t t, bool lastIfAfter) const
{
    placeDeferredBlocks();
    int64_t greatestEnd = INT64_MIN;
    for (CJNClipWidget* block : m_clipWidgets) {
        if (Holds(block, t))
            return block;
        greatestEnd = std::max(greatestEnd, block->endTime());
    }
    if (lastIfAfter && !m_clipWidgets.isEmpty() && t > greatestEnd)
        return m_clipWidgets.last();
    return nullptr;
}

// Finds the block that an edge moved to t has reached. Forward, it is the first block after index
// that starts at or before t; backward, the nearest one before index that ends at or after t. With
// blocks 0-1000 and 2000-3000, index 0 and t 2500 give the second block going forward, and t 1500
// gives null. An index outside the list is tolerated in both directions.
CJNClipWidget* CJNTrackWidget::neighbourClipWidget(int index, int64_t t, bool forward) const
{
    placeDeferredBlocks();
    if (forward) {
        for (int i = index + 1; i < m_clipWidgets.size(); ++i)
            if (i >= 0 && m_clipWidgets[i]->startTime() <= t)
                return m_clipWidgets[i];
    } else {
        for (int i = std::min(index - 1, int(m_clipWidgets.size()) - 1); i >= 0; --i)
            if (m_clipWidgets[i]->endTime() >= t)
                return m_clipWidgets[i];
    }
    return nullptr;
}

// Null for a block that carries no clip index and for a row without an engine track.
CJNClip* CJNTrackWidget::clipOfBlock(const CJNClipWidget* block) const
{
    const int index = clipIndexOfBlock(block);
    if (!m_track || index < 0)
        return nullptr;
    return m_track->getClipByIndex(index);
}

int CJNTrackWidget::clipIndexOfBlock(const CJNClipWidget* block) const
{
    // Only the index recorded when the block was built from the model counts: a block placed by hand
    // (a drop not yet made in the model) stands for no clip, as the block itself sees it.
    return block ? block->clipIndex() : -1;
}

// ---- Every row of the process --------------------------------------------------------------------

QList<CJNTrackWidget*> CJNTrackWidget::allRows()
{
    QList<CJNTrackWidget*> rows;
    for (QWidget* widget : Model()->trackRows())
        if (auto* row = qobject_cast<CJNTrackWidget*>(widget))
            rows.append(row);
    return rows;
}

CJNTrackWidget* CJNTrackWidget::mainRow()
{
    for (CJNTrackWidget* row : allRows())
        if (row->isMainRow())
            return row;
    return nullptr;
}

CJNTrackWidget* CJNTrackWidget::topNullRow()
{
    for (CJNTrackWidget* row : allRows())
        if (row->rowKind() == TopNullRow)
            return row;
    return nullptr;
}

CJNTrackWidget* CJNTrackWidget::bottomNullRow()
{
    for (CJNTrackWidget* row : allRows())
        if (row->rowKind() == BottomNullRow)
            return row;
    return nullptr;
}

// The smallest uiIndex is the topmost row. Video rows without an engine track have no index to
// compare and are skipped; when none is left the main row stands in.
CJNTrackWidget* CJNTrackWidget::topVideoRow()
{
    CJNTrackWidget* top = nullptr;
    for (CJNTrackWidget* row : allRows()) {
        if (row->rowKind() != VideoRow || !row->track())
            continue;
        if (!top || row->track()->uiIndex < top->track()->uiIndex)
            top = row;
    }
    return top ? top : mainRow();
}

// A frozen copy is a direct child of the list, while other rows sit in its viewport and so are one
// level deeper. The result is null when the row has no such parent, and callers must check for it.
CJNTrackListWidget* CJNTrackWidget::trackList() const
{
    if (m_isFrozenCopy)
        return qobject_cast<CJNTrackListWidget*>(parentWidget());
    QWidget* viewport = parentWidget();
    return viewport ? qobject_cast<CJNTrackListWidget*>(viewport->parentWidget()) : nullptr;
}

int CJNTrackWidget::rowPosition() const
{
    CJNTrackListWidget* list = trackList();
    return list ? list->rowIndexOf(this) : -1;
}

// ---- Adding and taking blocks --------------------------------------------------------------------

void CJNTrackWidget::connectBlock(CJNClipWidget* block, bool all)
{
    // Unique connections let a block be connected again without its slots running twice. Markers
    // come with all set to false and do not pass on signaltrimingMaintrackClip.
    connect(block, &CJNClipWidget::posChanged, this, &CJNTrackWidget::on_updateClipPos, Qt::UniqueConnection);
    connect(block, &CJNClipWidget::triming, this, &CJNTrackWidget::on_triming, Qt::UniqueConnection);
    connect(block, &CJNClipWidget::seekOnTriming, this, &CJNTrackWidget::seekOnTriming, Qt::UniqueConnection);
    if (all)
        connect(block, &CJNClipWidget::signaltrimingMaintrackClip, this,
                &CJNTrackWidget::signaltrimingMaintrackClip, Qt::UniqueConnection);
}

void CJNTrackWidget::disconnectBlock(CJNClipWidget* block)
{
    disconnect(block, &CJNClipWidget::posChanged, this, &CJNTrackWidget::on_updateClipPos);
    disconnect(block, &CJNClipWidget::triming, this, &CJNTrackWidget::on_triming);
    disconnect(block, &CJNClipWidget::seekOnTriming, this, &CJNTrackWidget::seekOnTriming);
    disconnect(block, &CJNClipWidget::signaltrimingMaintrackClip, this, &CJNTrackWidget::signaltrimingMaintrackClip);
}

// The block goes to the end of the list whatever its start time. Code that pairs neighbours, such
// as updateTransitionWidgets(), reads the list in order, so a block added in the middle of the row
// needs sortClipWidgets() afterwards.
void CJNTrackWidget::addClipWidget(CJNClipWidget* block, bool show)
{
    placeDeferredBlocks();
    if (!block || m_clipWidgets.contains(block))
        return;
    // Re-parenting tells the block's former row (through the block's change event) to let it go.
    if (block->parentWidget() != this)
        block->setParent(this);
    // Qt hides a widget when its parent changes, so a block that came from another row stays
    // invisible unless it is shown here.
    if (show)
        block->show();
    m_clipWidgets.append(block);
    block->setTrackWidget(this);
    connectBlock(block, true);
}

// Only takes the marker into the row. Its times and its links to the two blocks come from
// fitMarkerToCut(), which updateTransitionWidgets() calls next.
void CJNTrackWidget::addTransitionWidget(CJNClipWidget* marker)
{
    placeDeferredBlocks();
    if (!marker || m_transitionWidgets.contains(marker))
        return;
    if (marker->parentWidget() != this)
        marker->setParent(this);
    marker->show();
    m_transitionWidgets.append(marker);
    marker->setTrackWidget(this);
    connectBlock(marker, false);
}

// Neither deletes nor re-parents the block. Until it gets a new parent it is still this row's
// child, and Qt destroys it along with the row.
void CJNTrackWidget::detachClipWidget(CJNClipWidget* block)
{
    placeDeferredBlocks();
    if (!block || !m_clipWidgets.contains(block))
        return;
    m_clipWidgets.removeAll(block);
    disconnectBlock(block);
}

// Works for blocks and markers alike and leaves the widget alive. The marker case is handled apart
// because detachClipWidget() looks only in the block list.
void CJNTrackWidget::takeClipWidget(CJNClipWidget* block)
{
    placeDeferredBlocks();
    if (!block)
        return;
    block->hide();
    if (m_transitionWidgets.contains(block)) {
        m_transitionWidgets.removeAll(block);
        disconnectBlock(block);
    } else {
        detachClipWidget(block);
    }
}

// Removes the list entry and nothing else: the links held by neighbouring blocks and the marker
// itself are untouched.
void CJNTrackWidget::forgetTransitionWidget(CJNClipWidget* marker)
{
    placeDeferredBlocks();
    m_transitionWidgets.removeAll(marker);
}

// Clears the selection when it is the given block (or, with null, any block of this row); the
// flag is left for whoever announces it.
static bool DropSelectionOf(const CJNTrackWidget* row, CJNClipWidget* block)
{
    CJNTimelineWidgetManager* model = Model();
    CJNClipWidget* selected = model->selectedClipWidget();
    if (!selected)
        return false;
    const bool ours = block ? selected == block : selected->parentWidget() == row;
    if (!ours)
        return false;
    selected->setSelected(false);
    model->setSelectedClipWidget(nullptr);
    return true;
}

void CJNTrackWidget::removeClipWidget(CJNClipWidget* block)
{
    placeDeferredBlocks();
    if (!block)
        return;
    const bool marker = m_transitionWidgets.contains(block);
    if (!marker && !m_clipWidgets.contains(block))
        return;
    // The selection goes first, as the manager holds a plain pointer to the block.
    // takeSelectionChanged() is asked only when this row really dropped the selection, so a change
    // pending from elsewhere is not used up here.
    if (DropSelectionOf(this, block) && Model()->takeSelectionChanged())
        emit curEditClipChanged();
    Model()->forgetHiddenMarker(block);
    if (marker) {
        m_transitionWidgets.removeAll(block);
        disconnectBlock(block);
    } else {
        detachClipWidget(block);
    }
    // From here on the selection, the hidden list and the row's own lists no longer refer to the
    // block, and its signals are cut. The engine track is looked at after that, then the empty
    // state of the whole timeline, which counts the blocks left in each row.
    delete block;
    removeEmptyEngineTrack();
    updateEmptyTimelineState();
    // Emitted after each removal, also when the row still has blocks, so it is no proof that the
    // row is empty.
    emit removeEmptyTrack();
}

// Applies to video and audio rows whose engine track has no clips left. The main row keeps its
// track even when empty.
void CJNTrackWidget::removeEmptyEngineTrack()
{
    if ((m_rowKind != VideoRow && m_rowKind != AudioRow) || !m_track || m_track->clipCount() > 0)
        return;
    CJNTimeline* timeline = m_engineManager ? m_engineManager->getMainTimeline(true) : nullptr;
    if (!timeline)
        return;
    if (m_rowKind == VideoRow) {
        // The search starts at 1, so video track 0 is not removed from here, whereas audio tracks
        // are searched from 0.
        for (int64_t i = 1; i < timeline->videoTrackCount(); ++i) {
            if (timeline->getVideoTrackByIndex(uint32_t(i)) == m_track.data()) {
                timeline->removeVideoTrack(uint32_t(i));
                break;
            }
        }
    } else {
        for (int64_t i = 0; i < timeline->audioTrackCount(); ++i) {
            if (timeline->getAudioTrackByIndex(uint32_t(i)) == m_track.data()) {
                timeline->removeAudioTrack(uint32_t(i));
                break;
            }
        }
    }
    // The row lets go of the track whether or not the search found it. Without a timeline the
    // method has already returned and the pointer stays.
    m_track = nullptr;
}

// Unbinds the marker from the engine, from the row's list and from its two blocks, but does not
// delete it. The caller must still call forgetHiddenMarker() and delete it, in that order, as
// removeAdjacentTransition() does.
void CJNTrackWidget::removeTransitionWidget(CJNClipWidget* marker)
{
    placeDeferredBlocks();
    if (!marker)
        return;
    CJNClipWidget* prev = marker->prevClip();
    CJNClipWidget* next = marker->nextClip();
    if (m_transitionWidgets.contains(marker)) {
        disconnect(marker, &CJNClipWidget::posChanged, this, &CJNTrackWidget::on_updateClipPos);
        disconnect(marker, &CJNClipWidget::triming, this, &CJNTrackWidget::on_triming);
        auto* videoTrack = qobject_cast<CJNVideoTrack*>(m_track.data());
        const int cut = clipIndexOfBlock(prev);
        if (videoTrack && cut >= 0 && videoTrack->getTransitionByIndex(cut))
            videoTrack->setPackagedTransition(cut, QString());
        m_transitionWidgets.removeAll(marker);
    }
    // A link is cleared only while it still points at this marker, since the block may have been
    // given another one.
    if (prev && prev->nextTransition() == marker)
        prev->setNextTransition(nullptr);
    if (next && next->prevTransition() == marker)
        next->setPrevTransition(nullptr);
}

// The full removal of one marker: unbind, leave the hidden list, delete. With after set it is the
// marker at the block's end, otherwise the one at its start; a side without a marker is left
// alone.
void CJNTrackWidget::removeAdjacentTransition(CJNClipWidget* block, bool after)
{
    placeDeferredBlocks();
    if (!block)
        return;
    CJNClipWidget* marker = after ? block->nextTransition() : block->prevTransition();
    if (!marker)
        return;
    removeTransitionWidget(marker);
    Model()->forgetHiddenMarker(marker);
    delete marker;
}

void CJNTrackWidget::clearClipWidgets()
{
    placeDeferredBlocks();
    CJNTimelineWidgetManager* model = Model();
    // The return value is ignored and no signal goes out; the change flag waits in the manager for
    // whoever calls takeSelectionChanged() next.
    DropSelectionOf(this, nullptr);
    // Every marker leaves the hidden list as it goes, also while the main rows sync each other:
    // the list must never hold a marker that no longer exists.
    const QList<CJNClipWidget*> markers = m_transitionWidgets;
    m_transitionWidgets.clear();
    for (CJNClipWidget* marker : markers) {
        model->forgetHiddenMarker(marker);
        delete marker;
    }
    const QList<CJNClipWidget*> blocks = m_clipWidgets;
    m_clipWidgets.clear();
    for (CJNClipWidget* block : blocks) {
        model->forgetHiddenMarker(block);
        delete block;
    }
    // The hidden list is shared by all rows. While the main row and its twin are being synced it
    // is not emptied as a whole, since it can hold markers of the other row.
    if ((m_rowKind == MainRow || m_rowKind == VideoRow) && !model->isMainTrackSyncing())
        model->clearHiddenMarkers();
}

// Empties the row like clearClipWidgets(), but hands over what can serve again. After this call
// kept owns those widgets in practice: markers end in placeTransitionWidgets(), blocks in take()
// or deleteUnusedBlocks().
void CJNTrackWidget::takeBlocksForReuse(SKeptBlocks* kept)
{
    CJNTimelineWidgetManager* model = Model();
    DropSelectionOf(this, nullptr);
    // Only a widget this very row built and still holds is reusable. One that was dragged in from
    // another row carries that row's serial and is deleted.
    auto ours = [this](const CJNClipWidget* w) {
        return w->builderSerial() == m_serial && w->parentWidget() == this && w->trackWidget() == this;
    };
    const QList<CJNClipWidget*> markers = m_transitionWidgets;
    m_transitionWidgets.clear();
    for (CJNClipWidget* marker : markers) {
        model->forgetHiddenMarker(marker);
        if (ours(marker) && marker->trackType() == JNBlockFamily_Transition) {
            marker->resetForReuse();
            kept->markers.append(marker);
        } else {
            delete marker;
        }
    }
    const QList<CJNClipWidget*> blocks = m_clipWidgets;
    m_clipWidgets.clear();
    for (CJNClipWidget* block : blocks) {
        model->forgetHiddenMarker(block);
        const int index = block->clipIndex();
        // One block per clip index: a second insert under the same index would replace the first,
        // and that block would then escape deleteUnusedBlocks(), which walks byIndex.
        if (ours(block) && index >= 0 && block->trackType() != JNBlockFamily_Transition &&
            !kept->byIndex.contains(index)) {
            block->resetForReuse();
            kept->byIndex.insert(index, block);
            kept->byFile[block->filePath()].append(block);
        } else {
            delete block;
        }
    }
    if ((m_rowKind == MainRow || m_rowKind == VideoRow) && !model->isMainTrackSyncing())
        model->clearHiddenMarkers();
}

// Looks for a kept block for the clip now at index. The one that had this index is tried first,
// then those with the same file. With old clips a, b, c and a new clip x put in front, index 1 now
// wants a: the old block 1 is b and does not fit, so the file list yields old block 0. For x
// nothing fits and the result is null.
CJNClipWidget* CJNTrackWidget::SKeptBlocks::take(int index, const QString& path, int family, int kind)
{
    auto fits = [&](CJNClipWidget* b) {
        return !used.contains(b) && b->trackType() == family && b->clipType() == kind && b->filePath() == path;
    };
    CJNClipWidget* block = byIndex.value(index, nullptr);
    if (!block || !fits(block)) {
        block = nullptr;
        const auto list = byFile.constFind(path);
        if (list != byFile.constEnd()) {
            // The cursor only moves forward, so over a whole rebuild each file's list is walked
            // once at most, however many clips share that file. A candidate passed over as unfit
            // can still be taken through its index.
            int& cursor = fileCursor[path];
            while (!block && cursor < list->size()) {
                CJNClipWidget* candidate = list->at(cursor++);
                if (fits(candidate))
                    block = candidate;
            }
        }
    }
    if (block)
        used.insert(block);
    return block;
}

// Must follow the last take(). byIndex holds each kept block exactly once and byFile repeats the
// same pointers, so deleting through byIndex alone avoids a double delete.
void CJNTrackWidget::deleteUnusedBlocks(SKeptBlocks* kept)
{
    for (CJNClipWidget* block : qAsConst(kept->byIndex))
        if (!kept->used.contains(block))
            delete block;
    kept->byIndex.clear();
    kept->byFile.clear();
    kept->fileCursor.clear();
    kept->used.clear();
}

// Deletes each direct child widget, the tip included, hence the pointer reset at the end. The two
// lists are emptied first so that they never hold a deleted child.
void CJNTrackWidget::deleteChildWidgets()
{
    placeDeferredBlocks();
    m_clipWidgets.clear();
    m_transitionWidgets.clear();
    const QList<QWidget*> children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        if (auto* block = qobject_cast<CJNClipWidget*>(child)) {
            if (Model()->selectedClipWidget() == block)
                Model()->setSelectedClipWidget(nullptr);
            Model()->forgetHiddenMarker(block);
        }
        delete child;
    }
    m_tipWidget = nullptr;
}

// A stable sort, so blocks with equal start times keep their order. It ends with a full layout,
// since list order does not move widgets by itself.
void CJNTrackWidget::sortClipWidgets()
{
    std::stable_sort(m_clipWidgets.begin(), m_clipWidgets.end(), [](CJNClipWidget* a, CJNClipWidget* b) {
        return a->startTime() < b->startTime();
    });
    updateClipGeometry();
}

// A full layout at the current scale. Markers are reached through the block before them, so a
// marker that is no block's nextTransition() is not moved. A dragged block stays under the mouse
// unless this is the main row.
void CJNTrackWidget::updateClipGeometry()
{
    placeDeferredBlocks();
    const int screen = Model()->screenWidth();
    for (CJNClipWidget* block : m_clipWidgets) {
        if (!block->isDragging() || m_isMainRow)
            block->updatePosition(screen);
        if (CJNClipWidget* marker = block->nextTransition())
            marker->updatePosition(screen);
    }
}

// Uses the margin and scale recorded by the last layout step, not the manager's present ones, so
// put-off widgets are measured in the same view as the placed ones. With a margin of 20 and a
// scale of 0.1 pixel per millisecond, 1500 ms lies at 170.
int CJNTrackWidget::stepRowX(int64_t timeMs) const
{
    return CJNTimelineWidgetManager::roundToInt(m_stepMargin + double(timeMs) * m_stepScale);
}

// The x a widget has, or would have if it were placed, without forcing the placement.
int CJNTrackWidget::stepX(const CJNClipWidget* widget) const
{
    if (!widget->isPositionDeferred())
        return widget->x();
    return CJNClipWidget::placedX(stepRowX(widget->startTime()), m_stepScreen);
}

// Asking for this place also ends what the row knows about the blocks near the view, so the next
// step visits the whole row again.
bool CJNTrackWidget::deferredPlaceOf(const CJNClipWidget* block, int* rowX, int* screenWidth) const
{
    m_nearViewKnown = false;
    *rowX = stepRowX(block->startTime());
    *screenWidth = m_stepScreen;
    return true;
}

// Changes caused by the row's own layout passes do not count; otherwise each step would throw away
// the knowledge it had just gathered.
void CJNTrackWidget::blockChanged() const
{
    if (!m_inOwnPass)
        m_nearViewKnown = false;
}

// Returns true when the widget now has its place and false when placing was put off, which needs a
// widget out of view, already hidden or put off, and neither selected nor pressed. One that has
// just left the view is therefore still placed in this step, hidden by updateVisibleClipWidgets(),
// and put off only from the next step on.
bool CJNTrackWidget::layOutForStep(CJNClipWidget* widget, bool marker, int screen, double scale,
                                   const CJNClipWidget* selected)
{
    if (!marker && widget->isDragging() && !m_isMainRow)
        return true; // a dragged block of another row lies where the drag puts it
    CJNTimelineWidgetManager* model = Model();
    // A block's right side follows from its end time, but a marker's is told from the width it
    // will be drawn with, because its present width may still be that of an older scale.
    const int rowX = model->timeToRowX(widget->startTime());
    const int x = CJNClipWidget::placedX(rowX, screen);
    const bool out =
        marker ? screen < x ||
                     x + CJNTransitionClipWidget::widthInView(widget->startTime(), widget->endTime(), scale, screen) < 0
               : screen < x || model->timeToRowX(widget->endTime()) < 0;
    // Whatever is shown is placed, whether or not it stays in view (it is hidden there at its new
    // place), and so is what the user holds.
    if (out && widget != selected && !widget->isPressed() && (widget->isPositionDeferred() || widget->isHidden())) {
        widget->deferPosition();
        m_hasDeferredBlocks = true;
        return false;
    }
    // One that stays in view takes its new width with its new place (its refresh, which follows,
    // then finds it at its size).
    if (!out && widget->isVisible())
        widget->updateGeometryAt(rowX, screen);
    else
        widget->updatePositionAt(rowX, screen);
    return true;
}

// The layout for one zoom or scroll step. If the previous step found the row in time order, only
// widgets placed then, plus those within a screen of the view, are visited; otherwise the whole
// row is, and that pass checks whether the next one may be short. updateVisibleClipWidgets() must
// follow, as it uses m_visited and the scale, margin and screen width stored here.
void CJNTrackWidget::updateClipGeometryNearView()
{
    CJNTimelineWidgetManager* model = Model();
    const int screen = model->screenWidth();
    const double scale = model->scale();
    const CJNClipWidget* selected = model->selectedClipWidget();
    m_stepScale = scale;
    m_stepMargin = model->rowMargin();
    m_stepScreen = screen;
    // The selection lies where its times put it at every step: one of this row's that the last
    // step did not visit sends this step over every block.
    bool nearOnly = m_nearViewKnown && scale * double(m_longestMarkerMs) + 40 < screen &&
                    !(selected && selected->trackRow() == this &&
                      (selected->visitMark() != m_visitMark || selected->isPositionDeferred()));
    // Must come after the test above, which compares the selection's mark with that of the
    // previous step. Zero is skipped when the counter wraps, so it is never the mark of a step.
    if (++m_visitMark == 0)
        ++m_visitMark;
    m_inOwnPass = true;
    m_visited.clear();
    const int n = m_clipWidgets.size();
    if (nearOnly) {
        // The same widget can be reached through the last step's list and through the time search;
        // the mark lets it into m_visited once.
        const auto visit = [this](CJNClipWidget* widget, bool marker) {
            if (widget && widget->visitMark() != m_visitMark) {
                widget->setVisitMark(m_visitMark);
                m_visited.append({widget, marker});
            }
        };
        // Widgets placed in the last step are visited even if a zoom has now thrown them far out,
        // since they may still be shown at their old place.
        for (const SNearEntry& e : m_placedNearView)
            visit(e.widget, e.marker);
        // The blocks within a screen of the view, told by their times (in time order): the first
        // one ending at most a screen left of the view and the last one starting at most a screen
        // right of it.
        int lo = 0;
        int hi = n;
        // Halving works because the full pass checked that both start and end times rise along the
        // list. With a screen of 1000 pixels this finds the first block ending at -1000 or later.
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (model->timeToRowX(m_clipWidgets[mid]->endTime()) < -screen)
                lo = mid + 1;
            else
                hi = mid;
        }
        const int first = lo;
        hi = n;
        // Continues from the first block found and stops at the first one starting beyond two
        // screen widths, 2000 in the same example. If none qualifies, last ends up as first - 1.
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (CJNClipWidget::placedX(model->timeToRowX(m_clipWidgets[mid]->startTime()), screen) <= 2 * screen)
                lo = mid + 1;
            else
                hi = mid;
        }
        const int last = lo - 1;
        // Starts one block early because the marker after that block lies over the cut and can
        // reach into the next one. No earlier marker matters: the full pass made sure a marker
        // ends no later than the block following its own, and those blocks end more than a screen
        // to the left.
        for (int k = std::max(first - 1, 0); k <= last; ++k) {
            visit(m_clipWidgets[k], false);
            visit(m_clipWidgets[k]->nextTransition(), true);
        }
        // Cleared only now, after the loop above has read it, and refilled for the next step with
        // the widgets that really got a place.
        m_placedNearView.clear();
        for (const SNearEntry& e : m_visited)
            if (layOutForStep(e.widget, e.marker, screen, scale, selected))
                m_placedNearView.append(e);
        m_inOwnPass = false;
        return;
    }
    // Every block and marker, and whether the next steps may visit only those near the view.
    bool ordered = true;
    int attached = 0;
    int64_t longest = 0;
    m_placedNearView.clear();
    for (int k = 0; k < n; ++k) {
        CJNClipWidget* block = m_clipWidgets[k];
        block->setVisitMark(m_visitMark);
        m_visited.append({block, false});
        // A dragged block lies where the mouse puts it and not where its times say, so a search by
        // time could miss it.
        if (block->isDragging() && !m_isMainRow)
            ordered = false;
        if (layOutForStep(block, false, screen, scale, selected))
            m_placedNearView.append({block, false});
        // Either start or end times going backwards would break the two searches.
        if (k > 0 && (block->startTime() < m_clipWidgets[k - 1]->startTime() ||
                      block->endTime() < m_clipWidgets[k - 1]->endTime()))
            ordered = false;
        CJNClipWidget* marker = block->nextTransition();
        if (!marker)
            continue;
        ++attached;
        marker->setVisitMark(m_visitMark);
        m_visited.append({marker, true});
        if (layOutForStep(marker, true, screen, scale, selected))
            m_placedNearView.append({marker, true});
        // The short step relies on each marker lying between the start of its block and the end of
        // the next. A marker hidden without being marked off view was hidden beside the selection,
        // and that too calls for full passes.
        if (k + 1 >= n || marker->startTime() < block->startTime() ||
            marker->endTime() > m_clipWidgets[k + 1]->endTime() || (marker->isHidden() && !marker->isOffView()))
            ordered = false;
        longest = std::max(longest, marker->endTime() - marker->startTime());
    }
    // A marker that no block links to would never be reached by the short step.
    if (attached != m_transitionWidgets.size())
        ordered = false;
    // The next step multiplies this by its scale: 2000 ms at 0.1 pixel per millisecond is 200
    // pixels, and with the 40 added it must stay under the screen width. Zooming in far enough
    // thus leads back to full passes.
    m_longestMarkerMs = longest;
    // Set after the loop, since a widget asking deferredPlaceOf() while it is being placed clears
    // the flag.
    m_nearViewKnown = ordered;
    m_inOwnPass = false;
}

// Brings put-off widgets to their real place before anyone reads or changes the row. The near-view
// knowledge is dropped even when nothing was put off, because the caller may be about to alter the
// blocks. Calling it in every scroll step would undo the saving of the short pass.
void CJNTrackWidget::placeDeferredBlocks() const
{
    m_nearViewKnown = false;
    if (!m_hasDeferredBlocks)
        return;
    m_hasDeferredBlocks = false;
    for (CJNClipWidget* block : m_clipWidgets)
        block->placeDeferred();
    for (CJNClipWidget* marker : m_transitionWidgets)
        marker->placeDeferred();
}

void CJNTrackWidget::updateVisibleBlock(CJNClipWidget* block, int screen)
{
    // A block whose placement is put off is hidden and is told from the place it will take
    // (showing it places it).
    if (screen < stepX(block) || Model()->timeToRowX(block->endTime()) < 0) {
        if (!block->isPositionDeferred() && !block->isHidden())
            block->hide();
    } else {
        // Showing comes before refreshing, because showing is what places a put-off block.
        block->show();
        block->refreshInView();
    }
}

void CJNTrackWidget::updateVisibleMarker(CJNClipWidget* marker, int screen, bool rescaled)
{
    // Markers out of view are hidden too (thousands of shown markers make every zoom and scroll
    // step pay for their repaint bookkeeping); a marker is shown again only when it was hidden
    // here, never one hidden beside the selection. One hidden here keeps its old width until it
    // comes back into view (its place is kept up to date by the layout): whether it is in view is
    // told from the width it will have.
    if (marker->isOffView() && (marker->isPositionDeferred() || marker->isHidden())) {
        const int x = stepX(marker);
        if (screen < x ||
            x + CJNTransitionClipWidget::widthInView(marker->startTime(), marker->endTime(), m_markerScale, screen) < 0)
            return;
        marker->setOffView(false);
        marker->refreshInView();
        marker->show();
        return;
    }
    // The refresh must precede the test below, which reads the marker's width: after a zoom the
    // old width could give the wrong answer.
    if (rescaled || marker->isOffView())
        marker->refreshInView();
    const int x = stepX(marker);
    const bool out = screen < x || x + marker->width() < 0;
    // A marker hidden beside the selection is hidden but not off view, so neither branch touches
    // it and it stays hidden while the row scrolls.
    if (out && !marker->isHidden()) {
        marker->hide();
        marker->setOffView(true);
    } else if (!out && marker->isOffView()) {
        marker->setOffView(false);
        marker->show();
    }
}

void CJNTrackWidget::updateVisibleClipWidgets()
{
    CJNTimelineWidgetManager* model = Model();
    const int screen = model->screenWidth();
    // A marker's width follows the zoom and the screen only: after a scroll step none changes.
    const bool rescaled = model->scale() != m_markerScale || screen != m_markerScreen;
    // Updated after the comparison above but before the loops, since updateVisibleMarker()
    // measures with m_markerScale.
    m_markerScale = model->scale();
    m_markerScreen = screen;
    // After a step that knew what lies near the view, at the view that step laid out, only what
    // it visited can change: the rest is put off, out of view and hidden.
    const bool nearOnly = m_nearViewKnown && model->scale() == m_stepScale && model->rowMargin() == m_stepMargin &&
                          screen == m_stepScreen;
    // Showing and refreshing widgets must not count as outside changes; see blockChanged().
    m_inOwnPass = true;
    if (nearOnly) {
        for (const SNearEntry& e : m_visited)
            if (!e.marker)
                updateVisibleBlock(e.widget, screen);
        for (const SNearEntry& e : m_visited)
            if (e.marker)
                updateVisibleMarker(e.widget, screen, rescaled);
    } else {
        for (CJNClipWidget* block : m_clipWidgets)
            updateVisibleBlock(block, screen);
        for (CJNClipWidget* marker : m_transitionWidgets)
            updateVisibleMarker(marker, screen, rescaled);
    }
    m_inOwnPass = false;
}

void CJNTrackWidget::raiseTransitionWidgets()
{
    // Hidden markers are skipped, so after being shown again one may lie under a block until the
    // next raise.
    for (CJNClipWidget* marker : m_transitionWidgets)
        if (!marker->isHidden())
            marker->raise();
}

void CJNTrackWidget::setClipsMuted(bool muted)
{
    // Changes only how the blocks look. The family is tested as well as the class, so a block of
    // the video class from another family is left as it is.
    for (CJNClipWidget* block : m_clipWidgets) {
        if (auto* video = qobject_cast<CJNVideoClipWidget*>(block)) {
            if (video->trackType() != JNBlockFamily_Video)
                continue;
            video->setMuted(muted);
            video->update();
        }
    }
}

void CJNTrackWidget::selectClipWidgetAtTime(int64_t t)
{
    placeDeferredBlocks();
    CJNTimelineWidgetManager* model = Model();
    // One millisecond is added so that a cut selects the later block. With blocks 0-1000 and
    // 1000-2000, t 1000 looks up 1001 and finds the second; looking up 1000 would find the first.
    CJNClipWidget* block = clipWidgetAtTime(t + 1);
    if (block)
        block->setSelected(true);
    else if (model->selectedClipWidget())
        model->selectedClipWidget()->setSelected(false);
    model->setSelectedClipWidget(block);
    model->clearLastEditPosition();
    if (model->takeSelectionChanged())
        emit curEditClipChanged();
}

// The main row and its frozen copy show the same clips, and each is the other's twin. Any other
// row returns without doing anything.
void CJNTrackWidget::syncMainRowTwin()
{
    placeDeferredBlocks();
    CJNTrackListWidget* list = trackList();
    if (!list)
        return;
    CJNTrackWidget* twin = nullptr;
    if (this == list->mainTrackRow())
        twin = list->frozenMainTrackRow();
    else if (this == list->frozenMainTrackRow())
        twin = list->mainTrackRow();
    if (!twin)
        return;
    // Set before the rebuild so that the twin, on giving up its old blocks, does not empty the
    // shared list of hidden markers.
    Model()->setMainTrackSyncing(true);
    twin->rebuildClipWidgets();
}

// ---- Transition markers --------------------------------------------------------------------------

void CJNTrackWidget::updateTransitionWidgets()
{
    // Brings the markers into line with the present order of the blocks: each pair of neighbouring
    // video blocks that touch ends up with a marker, and an existing one is kept where possible.
    placeDeferredBlocks();
    if ((m_rowKind != MainRow && m_rowKind != VideoRow) || !m_track || m_clipWidgets.size() < 2)
        return;
    CJNTimelineWidgetManager* model = Model();
    for (int i = 0; i + 1 < m_clipWidgets.size(); ++i) {
        CJNClipWidget* a = m_clipWidgets[i];
        CJNClipWidget* b = m_clipWidgets[i + 1];
        if (a->trackType() != JNBlockFamily_Video || b->trackType() != JNBlockFamily_Video)
            continue;
        CJNClipWidget* marker = a->nextTransition();
        // The block after the cut has changed, for instance through an insertion or a move. If the
        // new neighbour touches, the marker is linked to it; if there is a gap, the marker goes.
        if (marker && marker->nextClip() != b) {
            if (CJNClipWidget* oldNext = marker->nextClip())
                oldNext->setPrevTransition(nullptr);
            if (b->startTime() != a->endTime()) {
                removeTransitionWidget(marker);
                model->forgetHiddenMarker(marker);
                delete marker;
                marker = nullptr;
            } else {
                marker->setNextClip(b);
            }
        }
        if (marker) {
            // The marker is centred on the cut and keeps its exact length also when that is odd: a
            // cut at 5000 and a length of 1001 give 4500 to 5501.
            const int64_t length = marker->trimOut() - marker->trimIn();
            const int64_t start = a->endTime() - length / 2;
            marker->setStartEnd(start, start + length);
            // A widget's x includes the handle on its left, so the bar starts at the row x only
            // when the widget lies one handle width before it: 160 for a row x of 170.
            marker->move(model->timeToRowX(start) - CJNClipWidget::HandleWidth, 13);
            continue;
        }
        if (b->startTime() != a->endTime())
            continue;
        auto* made = new CJNTransitionClipWidget(JNBlockFamily_Transition, this);
        addTransitionWidget(made);
        fitMarkerToCut(made, a, b);
    }
    raiseTransitionWidgets();
}

// A marker laid over the cut between blocks a and b: bound to the engine's transition at that cut
// (both blocks must stand for neighbouring clips for it to be theirs) and as long as it, else a
// second long, or shorter beside a clip under a second.
void CJNTrackWidget::fitMarkerToCut(CJNClipWidget* marker, CJNClipWidget* a, CJNClipWidget* b)
{
    auto* videoTrack = qobject_cast<CJNVideoTrack*>(m_track.data());
    marker->setDragging(false);
    const int cut = clipIndexOfBlock(a);
    // Stays null when the blocks do not stand for clips next to each other in the engine, for
    // example when one was placed by hand. The marker then shows a cut without a transition.
    CJNTransition* transition = nullptr;
    if (videoTrack && cut >= 0 && clipIndexOfBlock(b) == cut + 1)
        transition = videoTrack->getTransitionByIndex(cut);
    int64_t d = 1000000;
    marker->setBoundObject(transition);
    if (transition) {
        d = transition->getDuration();
    } else {
        // Half the marker lies over each clip, so beside a short clip it is twice that clip's
        // length. Clips of 300 and 3000 ms give 600 ms, which is 300 on either side and covers the
        // short clip exactly.
        const int64_t la = a->trimOut() - a->trimIn();
        const int64_t lb = b->trimOut() - b->trimIn();
        if (la < 1000 || lb < 1000)
            d = JNMsToUs(2 * std::min(la, lb));
    }
    const int64_t start = a->endTime() - JNUsToMs(d) / 2;
    // Durations arrive from the engine in microseconds, while blocks count in milliseconds; the
    // conversion happens here.
    marker->setTimes(start, start + JNUsToMs(d), JNUsToMs(d));
    marker->setPrevClip(a);
    marker->setNextClip(b);
    marker->move(Model()->timeToRowX(start) - CJNClipWidget::HandleWidth, 13);
    marker->refresh();
}

// Expects an empty marker list and blocks in time order. Unlike updateTransitionWidgets() it keeps
// no marker in place but gives one to each cut afresh, from the kept ones first. A row that has no
// cuts to mark still deletes the kept markers.
void CJNTrackWidget::placeTransitionWidgets(SKeptBlocks* kept)
{
    const bool cuts = (m_rowKind == MainRow || m_rowKind == VideoRow) && m_track;
    for (int i = 0; cuts && i + 1 < m_clipWidgets.size(); ++i) {
        CJNClipWidget* a = m_clipWidgets[i];
        CJNClipWidget* b = m_clipWidgets[i + 1];
        if (a->trackType() != JNBlockFamily_Video || b->trackType() != JNBlockFamily_Video ||
            b->startTime() != a->endTime())
            continue;
        // Any kept marker will do for any cut, because fitMarkerToCut() sets its times, links and
        // bound object anew.
        CJNClipWidget* made = kept->markers.isEmpty() ? nullptr : kept->markers.takeLast();
        if (!made) {
            // Made hidden: the layout that ends the rebuild shows the markers in view (showing
            // and hiding again the thousands out of view is most of a rebuild's cost).
            made = new CJNTransitionClipWidget(JNBlockFamily_Transition, this);
            // A kept marker already has these settings, since takeBlocksForReuse() passes on only
            // markers with this row's serial, parent and row.
            made->setBuilderSerial(m_serial);
            made->setTrackWidget(this);
            connectBlock(made, false);
            made->setOffView(true);
        } else if (made->isHidden() && !made->isOffView()) {
            // Hidden beside the old selection: back to the layout's care, as a new marker.
            made->setOffView(true);
        }
        m_transitionWidgets.append(made);
        fitMarkerToCut(made, a, b);
    }
    qDeleteAll(kept->markers);
    kept->markers.clear();
    if (m_transitionWidgets.isEmpty())
        return;
    // Every marker over every block, as when all are new: a new block lies over the markers kept,
    // and so does a kept block that was raised (the old selection, a dragged block).
    CJNClipWidget* lowest = nullptr;
    QList<CJNClipWidget*> over;
    // Qt keeps child widgets in children() from bottom to top. For the order A, marker, B the
    // marker is the lowest one and B lies over it; moving B under the marker gives A, B, marker.
    for (QObject* child : children()) {
        auto* w = qobject_cast<CJNClipWidget*>(child);
        if (!w || w->trackWidget() != this)
            continue;
        if (w->trackType() == JNBlockFamily_Transition) {
            if (!lowest)
                lowest = w;
        } else if (lowest) {
            over.append(w);
        }
    }
    // Done in a second loop because stackUnder() reorders the very list the first loop walks.
    for (CJNClipWidget* block : qAsConst(over))
        block->stackUnder(lowest);
}

void CJNTrackWidget::hideSelectionTransitions(const QList<CJNClipWidget*>& markers)
{
    Model()->hideSelectionTransitions(markers);
}

// Hides the markers on both sides of the selected block; with no selection an empty list is passed
// on. Raising comes afterwards, so the markers just hidden are left out of it. The frozen copy is
// raised apart from the loop over the list's rows.
void CJNTrackWidget::on_curEditClipChanged()
{
    placeDeferredBlocks();
    QList<CJNClipWidget*> markers;
    if (CJNClipWidget* selected = Model()->selectedClipWidget()) {
        if (CJNClipWidget* prev = selected->prevTransition())
            markers.append(prev);
        if (CJNClipWidget* next = selected->nextTransition())
            markers.append(next);
    }
    hideSelectionTransitions(markers);
    CJNTrackListWidget* list = trackList();
    if (!list)
        return;
    // The first and last positions of the list are left out.
    for (int i = 1; i < list->count() - 1; ++i) {
        CJNTrackWidget* row = list->trackRowAt(i);
        if (row && (row->rowKind() == MainRow || row->rowKind() == VideoRow))
            row->raiseTransitionWidgets();
    }
    if (CJNTrackWidget* frozen = list->frozenMainTrackRow())
        frozen->raiseTransitionWidgets();
}

// Counts the blocks of all registered rows, not just this one, and shows the tip in the main row
// only while there are none. The frozen copy's tip is left alone.
void CJNTrackWidget::updateEmptyTimelineState()
{
    bool empty = true;
    const QList<CJNTrackWidget*> rows = allRows();
    for (CJNTrackWidget* row : rows) {
        if (!row->m_clipWidgets.isEmpty()) {
            empty = false;
            break;
        }
    }
    Model()->setAllTrackEmpty(empty);
    for (CJNTrackWidget* row : rows) {
        if (!row->isMainRow())
            continue;
        if (row->m_tipWidget && !row->isFrozenCopy())
            row->m_tipWidget->setVisible(empty);
        // The highlight is only switched on here; a timeline that stops being empty keeps whatever
        // highlight it had.
        if (empty) {
            row->setHighlighted(true);
            row->update();
        }
    }
}

// ---- Placement rules -----------------------------------------------------------------------------

bool CJNTrackWidget::kindRuleAllows(int rowKind, int trackType, int clipType, const QList<CJNClipWidget*>& others,
                                    const CJNClipWidget* self)
{
    // Judges by kind alone, without regard to time or space. The two null rows divide the families
    // between them: audio goes to the bottom one, the rest to the top one.
    switch (rowKind) {
    case MainRow:
        return trackType == JNBlockFamily_Video;
    case VideoRow:
        return trackType == JNBlockFamily_Video ||
               (trackType == JNBlockFamily_Effect && IsVideoTrackItemKind(clipType));
    case AudioRow:
        return trackType == JNBlockFamily_Audio;
    case EffectRow: {
        if (trackType != JNBlockFamily_Effect || !IsEffectRowKind(clipType))
            return false;
        // Adjust blocks and effect or filter blocks never share a row.
        const bool adjust = clipType == JNBlockKind_Adjust;
        for (const CJNClipWidget* other : others) {
            // The block being moved is in the row's own list and must not be compared with itself.
            if (other == self)
                continue;
            if ((other->clipType() == JNBlockKind_Adjust) != adjust)
                return false;
        }
        return true;
    }
    case TopNullRow:
        return trackType != JNBlockFamily_Audio;
    case BottomNullRow:
        return trackType == JNBlockFamily_Audio;
    default:
        return true;
    }
}

// Tells whether a block fits when dropped at t. It mixes times with pixels: the overlap is found
// by time, but touching is judged by where the widgets lie, so the block must have been moved to
// the matching x beforehand. A time below zero counts as zero.
bool CJNTrackWidget::canPlaceClip(int64_t t, CJNClipWidget* block) const
{
    placeDeferredBlocks();
    if (!block || !kindRuleAllows(m_rowKind, block->trackType(), block->clipType(), m_clipWidgets, block))
        return false;
    const int64_t t0 = std::max<int64_t>(t, 0);
    const int64_t e = t0 + (block->trimOut() - block->trimIn());
    bool result = true;
    CJNClipWidget* hit = nullptr;
    // Looks for another block holding the new start. Meeting the block itself ends the search
    // without a hit, so a small move within its own old span is not blocked by itself.
    for (CJNClipWidget* x : m_clipWidgets) {
        if (Holds(x, t0)) {
            if (x != block) {
                hit = x;
                result = false;
            }
            break;
        }
    }
    if (!hit) {
        for (CJNClipWidget* x : m_clipWidgets) {
            if (Holds(x, e)) {
                if (x != block) {
                    hit = x;
                    // On the main row, an end that falls inside another block passes this step if
                    // the block at present lies wholly before it.
                    result = m_rowKind == MainRow ? block->endTime() <= x->startTime() : false;
                }
                break;
            }
        }
    }
    if (!hit) {
        // Neither edge lies in another block, but a long one could still cover a shorter one
        // entirely: 0-5000 over 1000-2000 is refused.
        for (CJNClipWidget* x : m_clipWidgets)
            if (x != block && x->startTime() >= t0 && x->endTime() <= e)
                return false;
        return true;
    }
    // Touching is decided on the widgets' pixels: the caller has moved the block to the x tested.
    if (RightEdge(hit) == LeftEdge(block) || RightEdge(block) == LeftEdge(hit))
        result = true;
    else if (!result)
        return false;
    // Touching the hit block is not enough, since the one after it may be too near. Dropping 500
    // ms at 1000, right behind a block 0-1000, fails if the next one starts at 1300.
    const int next = m_clipWidgets.indexOf(hit) + 1;
    if (next < m_clipWidgets.size() && m_clipWidgets[next] != block)
        return RightEdge(block) <= LeftEdge(m_clipWidgets[next]);
    return result;
}

// The same question as canPlaceClip(), for an item that has no widget yet, so it is answered from
// times alone. The hit is the first block that holds the start, else one that holds the end, else
// one covered entirely.
bool CJNTrackWidget::canPlaceItem(int64_t t, int64_t len, int trackType, int clipType) const
{
    placeDeferredBlocks();
    if (!kindRuleAllows(m_rowKind, trackType, clipType, m_clipWidgets, nullptr))
        return false;
    const int64_t t0 = std::max<int64_t>(t, 0);
    const int64_t e = t0 + len;
    int hit = -1;
    for (int i = 0; i < m_clipWidgets.size() && hit < 0; ++i)
        if (Holds(m_clipWidgets[i], t0))
            hit = i;
    for (int i = 0; i < m_clipWidgets.size() && hit < 0; ++i)
        if (Holds(m_clipWidgets[i], e))
            hit = i;
    for (int i = 0; i < m_clipWidgets.size() && hit < 0; ++i)
        if (m_clipWidgets[i]->startTime() >= t0 && m_clipWidgets[i]->endTime() <= e)
            hit = i;
    if (hit < 0)
        return true;
    const CJNClipWidget* x = m_clipWidgets[hit];
    // Only exact touching is allowed. Against a block 1000-2000, an item of 500 ms fits at 500 or
    // at 2000, but at 600 it would end at 1100 and is refused.
    if (t0 != x->endTime() && e != x->startTime())
        return false;
    // Relies on the list being in time order, so that the next entry is the nearest obstacle to
    // the right.
    if (hit + 1 < m_clipWidgets.size())
        return e <= m_clipWidgets[hit + 1]->startTime();
    return true;
}

// Stricter than kindRuleAllows() in one way, as both null rows give false, and looser in another,
// as the blocks already in an effect row are not looked at.
bool CJNTrackWidget::rowAcceptsKind(const CJNTrackWidget* row, const CJNClipWidget* block)
{
    if (!row || !block)
        return false;
    const int tt = block->trackType();
    const int ct = block->clipType();
    switch (row->rowKind()) {
    case MainRow:
        return tt == JNBlockFamily_Video;
    case VideoRow:
        return tt == JNBlockFamily_Video || (tt == JNBlockFamily_Effect && JNIsVideoRowItemKind(ct));
    case AudioRow:
        return tt == JNBlockFamily_Audio;
    case EffectRow:
        return tt == JNBlockFamily_Effect && IsEffectRowKind(ct);
    default:
        return false;
    }
}

// The VideoRow case of rowAcceptsKind(), for when there is no row to ask.
bool CJNTrackWidget::fitsVideoRow(const CJNClipWidget* block)
{
    if (!block)
        return false;
    return block->trackType() == JNBlockFamily_Video ||
           (block->trackType() == JNBlockFamily_Effect && JNIsVideoRowItemKind(block->clipType()));
}

// ---- Block positions from the engine track -------------------------------------------------------

void CJNTrackWidget::on_updateClipPos()
{
    // Carries times from the engine track to the blocks, then to their markers and to the captions
    // or stickers bound to them. Without an engine track there is nothing to copy.
    placeDeferredBlocks();
    if (!m_track)
        return;
    const int clipCount = m_track->clipCount();
    bool whole = true;
    for (int i = 0; i < m_clipWidgets.size(); ++i) {
        CJNClipWidget* block = m_clipWidgets[i];
        const int index = clipIndexOfBlock(block);
        // A block without a valid clip stops the loop. Those before it keep their new times, but
        // the row is not laid out again and updateTrack() is not sent.
        CJNClip* clip = index >= 0 && index < clipCount ? m_track->getClipByIndex(index) : nullptr;
        if (!clip) {
            whole = false;
            break;
        }
        const int64_t start = JNUsToMs(clip->getInPoint());
        const int64_t end = JNUsToMs(clip->getOutPoint());
        block->setStartEnd(start, end);
        if (CJNClipWidget* marker = block->nextTransition()) {
            const int64_t length = marker->endTime() - marker->startTime();
            // The marker keeps its length and is centred on the new end: 1000 ms at an end of 5000
            // becomes 4500 to 5500.
            marker->setStartEnd(end - length / 2, end + length / 2);
        }
        if (block->trackType() != JNBlockFamily_Effect)
            continue;
        // Captions and stickers are objects with in and out points of their own, which must follow
        // the clip. The values are converted back from the block's milliseconds so that block and
        // item agree. The casts leave out a bound object of another type.
        QObject* bound = block->boundObject();
        const int ct = block->clipType();
        if (ct == JNBlockKind_Sticker) {
            if (auto* sticker = qobject_cast<CJNTrackSticker*>(bound)) {
                sticker->changeInPoint(JNMsToUs(start));
                sticker->changeOutPoint(JNMsToUs(end));
            }
        } else if (ct == JNBlockKind_Caption || ct == JNBlockKind_StyledCaption || ct == JNBlockKind_Caption2) {
            if (auto* caption = qobject_cast<CJNTrackCaption*>(bound)) {
                caption->changeInPoint(JNMsToUs(start));
                caption->changeOutPoint(JNMsToUs(end));
            }
        } else if (ct == JNBlockKind_CompoundCaption) {
            if (auto* compound = qobject_cast<CJNTrackCompoundCaption*>(bound)) {
                compound->changeInPoint(JNMsToUs(start));
                compound->changeOutPoint(JNMsToUs(end));
            }
        }
    }
    // A model that gained clips since the blocks were built is stale: the blocks take what they
    // can, and nobody is told the row is in step.
    if (!whole || (m_builtClipCount >= 0 && clipCount != m_builtClipCount) ||
        (m_builtClipCount < 0 && m_clipWidgets.size() < clipCount))
        return;
    // Reached only when each block found its clip and the clip count matches the one recorded at
    // the build. A negative record means there is none, and then it is enough that there are at
    // least as many blocks as clips.
    updateClipGeometry();
    m_lastTrimOffset = 0;
    emit updateTrack();
}

// ---- Size and position ---------------------------------------------------------------------------

void CJNTrackWidget::on_mainTrackSizeChanged(int width)
{
    // The receiving end of mainTrackSizeChanged(). Only the frozen copy follows and only the row
    // that is not one sends, so the two cannot set each other off in a loop.
    if (m_isFrozenCopy)
        resize(width, height());
}

void CJNTrackWidget::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    // Catches a tip that was shown again after setFrozenCopy() had hidden it.
    if (m_isFrozenCopy && m_tipWidget && !m_tipWidget->isHidden())
        m_tipWidget->hide();
}

void CJNTrackWidget::moveEvent(QMoveEvent* event)
{
    QFrame::moveEvent(event);
    // The frozen copy stays silent, so its own moves are not taken for those of the main row.
    if (m_isMainRow && !m_isFrozenCopy)
        emit mainTrackPosChanged();
}

void CJNTrackWidget::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    if (m_isMainRow && !m_isFrozenCopy)
        emit mainTrackSizeChanged(event->size().width());
    // The tip takes four fifths of the row's width, 800 of 1000 pixels, and its height is asked to
    // follow the row's.
    if (m_tipWidget)
        m_tipWidget->resize(int(event->size().width() * 0.8), event->size().height());
}
