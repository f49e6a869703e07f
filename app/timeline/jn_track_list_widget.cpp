/*
 * Keeps the timeline's rows as items of a QListWidget, with a null row at each end and the effect,
 * video, main and audio rows between them. Row signals are connected when a row is made, and the
 * list either forwards them or acts on them. renumberRows writes list positions back to the
 * tracks, which is how a later rebuild finds the same order. A second main row, the frozen copy,
 * is not a list item: it is pinned to an edge of the list while scrolling carries the main row
 * there, so code that walks the items handles it separately.
 */
#include "app/timeline/jn_track_list_widget.h"

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_hover_widget.h"
#include "app/timeline/jn_main_track_audio_switch.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_widget.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Track attachment that holds the volume from before muting. A non-empty value is also what marks
// the main track as muted.
const char* const CJNTrackListWidget::kMutedVolumeKey = "mutedVolume";

namespace {

CJNTimelineWidgetManager* Model()
{
    return CJNTimelineWidgetManager::instance();
}

} // namespace

// ---- Items -------------------------------------------------------------------------------------

CJNTrackListWidgetItem::CJNTrackListWidgetItem(int kind, QListWidget* parent)
    : QListWidgetItem(parent, QListWidgetItem::UserType), m_rowKind(kind)
{
    // Other kinds get no size hint. The hints of the two null rows are replaced later by
    // resizeNullTrackRows, which shares out the free height.
    if (kind >= 0 && kind <= 5)
        setSizeHint(QSize(1, kindHeight(kind)));
}

// Row height in pixels by row kind. Both the items' size hints and scrollMaximum use it, so a
// change here moves the scroll range as well. An unknown kind gives 0 and adds nothing to that
// range.
int CJNTrackListWidgetItem::kindHeight(int kind)
{
    switch (kind) {
    case 0:
    case 1:
        return 76;
    case 2:
        return 55;
    case 3:
        return 30;
    case 4:
    case 5:
        return 40;
    default:
        return 0;
    }
}

// ---- Construction ------------------------------------------------------------------------------

CJNTrackListWidget::CJNTrackListWidget(QWidget* parent) : QListWidget(parent)
{
    m_engineManager = CJNEngineManager::getInstance();
    JNRegisterTimelineMetaTypes();
    // Registered so that signals carrying these types can also be delivered through queued
    // connections, which need the type's name at run time.
    qRegisterMetaType<SJNAssetItemInfo>("SJNAssetItemInfo");
    qRegisterMetaType<int64_t>("int64_t");

    m_topNullItem = new CJNTrackListWidgetItem(TopNullRow);
    m_topNullTrackRow = new CJNTrackWidget(TopNullRow);
    m_mainTrackItem = new CJNTrackListWidgetItem(MainRow);
    m_mainTrackRow = new CJNTrackWidget(MainRow);
    m_mainTrackRow->setMainRow(true);
    m_mainTrackRow->setHighlighted(true);
    m_mainAudioSwitch = new CJNMainTrackAudioSwitch(m_mainTrackRow);
    m_mainAudioSwitch->setFixedSize(128, 76);
    m_mainAudioSwitch->move(0, 0);
    // A child of the list itself, not an item widget, so it can float over the rows. rowIndexOf
    // maps it to the main row for that reason.
    m_frozenMainTrackRow = new CJNTrackWidget(MainRow, this);
    m_frozenMainTrackRow->setMainRow(true);
    m_frozenMainTrackRow->setFrozenCopy(true);
    m_frozenMainTrackRow->setObjectName(QStringLiteral("main_track_frozen"));
    m_frozenMainTrackRow->resize(width(), CJNTrackListWidgetItem::kindHeight(MainRow));
    m_frozenAudioSwitch = new CJNMainTrackAudioSwitch(m_frozenMainTrackRow);
    m_frozenAudioSwitch->setFixedSize(128, 76);
    m_frozenAudioSwitch->move(0, 0);
    // Parked 10 pixels below the list until onMainTrackPosChanged pins it to an edge.
    m_frozenMainTrackRow->move(0, height() + 10);
    m_frozenMainTrackRow->setFrozenCopyShown(false);
    m_bottomNullItem = new CJNTrackListWidgetItem(BottomNullRow);
    m_bottomNullTrackRow = new CJNTrackWidget(BottomNullRow);

    // The order of these additions fixes the layout that other methods count on: index 0 and
    // count() - 1 are the null rows, and loops from 1 to count() - 2 see the rows between them.
    addItem(m_topNullItem);
    setItemWidget(m_topNullItem, m_topNullTrackRow);
    addItem(m_mainTrackItem);
    setItemWidget(m_mainTrackItem, m_mainTrackRow);
    addItem(m_bottomNullItem);
    setItemWidget(m_bottomNullItem, m_bottomNullTrackRow);

    // The main rows stand for video track 1 of the main timeline whenever there is one.
    if (CJNTimeline* timeline = m_engineManager ? m_engineManager->getMainTimeline(true) : nullptr) {
        // The main track has index 1, so at least two video tracks must exist before it can be
        // fetched.
        if (timeline->videoTrackCount() > 1) {
            m_mainTrackRow->setTrack(timeline->getVideoTrackByIndex(1));
            m_frozenMainTrackRow->setTrack(timeline->getVideoTrackByIndex(1));
        }
    }

    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &CJNTrackListWidget::onVerScrollBarChanged);
    // The range can change while the value stays the same, for example when rows are added, and
    // the rows' visibility and the pinned copy must follow then too.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &CJNTrackListWidget::onVerScrollBarChanged);
    connect(m_mainTrackRow, &CJNTrackWidget::mainTrackPosChanged, this, &CJNTrackListWidget::onMainTrackPosChanged);
    connect(m_mainAudioSwitch, &CJNMainTrackAudioSwitch::audioMute, this, &CJNTrackListWidget::onMuteClicked);
    connect(m_frozenAudioSwitch, &CJNMainTrackAudioSwitch::audioMute, this, &CJNTrackListWidget::onMuteClicked);
    for (CJNTrackWidget* row : {m_topNullTrackRow, m_mainTrackRow, m_bottomNullTrackRow})
        connect(row, &CJNTrackWidget::noClipClickedForSeek, this, &CJNTrackListWidget::signalNoClipClickedForSeek);
    connect(m_mainTrackRow, &CJNTrackWidget::mainTrackSizeChanged, m_frozenMainTrackRow,
            &CJNTrackWidget::on_mainTrackSizeChanged);
    // The switches follow the main track whenever its blocks are rebuilt (undo, reopen).
    connect(m_mainTrackRow, &CJNTrackWidget::updateTrack, this, &CJNTrackListWidget::syncMuteSwitches);
    connect(m_frozenMainTrackRow, &CJNTrackWidget::updateTrack, this, &CJNTrackListWidget::syncMuteSwitches);

    // Has to exist before the connect calls below, which hand it to each row.
    m_hoverWidget = new CJNHoverWidget(this);
    m_hoverWidget->hide();
    connectMainSet(m_mainTrackRow);
    connectMainSet(m_frozenMainTrackRow);
    connectNullSet(m_topNullTrackRow);
    connectNullSet(m_bottomNullTrackRow);

    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(false);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    setSpacing(2);
    // The scroll range is in pixels (see scrollMaximum).
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    viewport()->setObjectName(QStringLiteral("trackListWidget"));
    verticalScrollBar()->setMinimumHeight(1);
    // mouseMoveEvent shows the preview line with no button held. Without tracking, Qt reports
    // moves only while a button is down.
    setMouseTracking(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets eventFilter pass on wheel events that land on the pinned copy.
    m_frozenMainTrackRow->installEventFilter(this);

    // The count of video rows is read from the list itself, so it can never drift.
    Model()->setVideoRowCounter([this] {
        int n = 0;
        for (int i = 0; i < count(); ++i)
            if (auto* it = static_cast<CJNTrackListWidgetItem*>(item(i)); it && it->rowKind() == VideoRow)
                ++n;
        return n;
    });
}

CJNTrackListWidget::~CJNTrackListWidget()
{
    // The counter lambda captured this list, so it must be withdrawn before the list is gone. With
    // no manager left there is nothing to withdraw.
    if (CJNTimelineWidgetManager* model = CJNTimelineWidgetManager::existingInstance())
        model->setVideoRowCounter(nullptr);
}

// ---- Row connections ---------------------------------------------------------------------------

void CJNTrackListWidget::connectGeneral(CJNTrackWidget* row)
{
    // The connections that all row kinds share, including the null rows and the frozen copy. Call
    // it once per row: connecting again would make every slot run twice for one signal.
    connect(row, &CJNTrackWidget::removeEmptyTrack, this, &CJNTrackListWidget::onRemoveEmptyTrack);
    connect(row, &CJNTrackWidget::addMainVideoClip, this, &CJNTrackListWidget::onAddMainVideoClip);
    connect(row, &CJNTrackWidget::clipAddStateChanged, this, &CJNTrackListWidget::onClipAddStateChanged);
    connect(row, &CJNTrackWidget::addClip, this, &CJNTrackListWidget::onAddClip);
    connect(row, &CJNTrackWidget::addedClip, this, &CJNTrackListWidget::addedClip);
    connect(row, &CJNTrackWidget::clipClicked, this, &CJNTrackListWidget::clipClicked);
    connect(row, &CJNTrackWidget::showInsertPosLine, this, &CJNTrackListWidget::onShowInsertPosLine);
    connect(row, &CJNTrackWidget::addNewTrack, this, &CJNTrackListWidget::onAddNewTrack);
    connect(row, &CJNTrackWidget::movetoNewTrack, this, &CJNTrackListWidget::onMoveToNewTrack);
    connect(row, &CJNTrackWidget::curEditClipChanged, this, &CJNTrackListWidget::curEditClipChanged);
    connect(row, &CJNTrackWidget::rightButtonClicked, this, &CJNTrackListWidget::rightButtonClicked);
    connect(row, &CJNTrackWidget::importClipFromLocale, this, &CJNTrackListWidget::importClipFromLocale);
}

void CJNTrackListWidget::connectMainSet(CJNTrackWidget* row)
{
    row->setHoverWidget(m_hoverWidget);
    connectGeneral(row);
    // The constructor connects the same signal to syncMuteSwitches first. Qt runs slots in
    // connection order, so the mute switches are up to date before the list forwards updateTrack.
    connect(row, &CJNTrackWidget::updateTrack, this, &CJNTrackListWidget::updateTrack);
    connect(row, &CJNTrackWidget::updateTimelineDuration, this, &CJNTrackListWidget::updateTotalDuration);
    connect(row, &CJNTrackWidget::seekOnTriming, this, &CJNTrackListWidget::seekOnClipTriming);
    connect(row, &CJNTrackWidget::addFilterOnClip, this, &CJNTrackListWidget::addFilterOnClip);
    connect(row, &CJNTrackWidget::signalmoveMainTrackClip, this, &CJNTrackListWidget::onMoveMainTrackClip);
    connect(row, &CJNTrackWidget::signaltrimingMaintrackClip, this, &CJNTrackListWidget::signaltrimingMaintrackClip);
    connect(row, &CJNTrackWidget::selectTrack, this, &CJNTrackListWidget::onTrackUnderMouseChanged);
    connect(row, &CJNTrackWidget::clipMoving, this, &CJNTrackListWidget::clipMoving);
    connect(row, &CJNTrackWidget::clipMovingStop, this, &CJNTrackListWidget::clipMovingStop);
}

void CJNTrackListWidget::connectNullSet(CJNTrackWidget* row)
{
    // On top of the shared set, null rows get the two signals that ask for a new track at the top
    // or the bottom of the list.
    row->setHoverWidget(m_hoverWidget);
    connectGeneral(row);
    connect(row, &CJNTrackWidget::addTrackUnderTopNullTrack, this, &CJNTrackListWidget::onAddTrackUnderTopNullTrack);
    connect(row, &CJNTrackWidget::addTrackUpBottomNullTrack, this, &CJNTrackListWidget::onAddTrackUpBottomNullTrack);
}

// ---- Rows --------------------------------------------------------------------------------------

CJNTrackWidget* CJNTrackListWidget::createTrackRow(int kind, const int& position, bool withTrack)
{
    // Makes a row, connects it and inserts it at position. With withTrack it also appends an
    // engine track and renumbers the rows; rebuildRows passes false, attaches existing tracks
    // itself and renumbers once at the end.
    CJNTimeline* timeline = m_engineManager ? m_engineManager->getMainTimeline(true) : nullptr;
    auto* row = new CJNTrackWidget(kind);
    if (withTrack && timeline) {
        // An effect row gets no track even with withTrack set, because its filters belong to the
        // timeline.
        if (kind == VideoRow)
            row->setTrack(timeline->appendVideoTrack());
        else if (kind == AudioRow)
            row->setTrack(timeline->appendAudioTrack());
    }
    row->setHoverWidget(m_hoverWidget);
    auto* it = new CJNTrackListWidgetItem(kind);
    connect(row, &CJNTrackWidget::updateTimelineDuration, this, &CJNTrackListWidget::updateTotalDuration);
    connectGeneral(row);
    connect(row, &CJNTrackWidget::updateTrack, this, &CJNTrackListWidget::updateTrack);
    connect(row, &CJNTrackWidget::seekOnTriming, this, &CJNTrackListWidget::seekOnClipTriming);
    connect(row, &CJNTrackWidget::addFilterOnClip, this, &CJNTrackListWidget::addFilterOnClip);
    connect(row, &CJNTrackWidget::selectTrack, this, &CJNTrackListWidget::onTrackUnderMouseChanged);
    connect(row, &CJNTrackWidget::clipMoving, this, &CJNTrackListWidget::clipMoving);
    connect(row, &CJNTrackWidget::clipMovingStop, this, &CJNTrackListWidget::clipMovingStop);
    connect(row, &CJNTrackWidget::noClipClickedForSeek, this, &CJNTrackListWidget::signalNoClipClickedForSeek);
    // The row that was at this position moves down by one. The clamp keeps the index valid but
    // does not protect the null rows, so callers pass a position from 1 to count() - 1.
    insertItem(std::clamp(position, 0, count()), it);
    setItemWidget(it, row);
    if (withTrack)
        renumberRows();
    // Emitted on the row, so that onTrackUnderMouseChanged sees it as sender() and makes it the
    // current row. It must follow the insertion, or the row would not be found in the list.
    emit row->selectTrack();
    return row;
}

int CJNTrackListWidget::renumberRows()
{
    // Writes list positions into the model, starting at 1 because 0 is the top null row. These are
    // the values rebuildRows later sorts by.
    for (int i = 1; i < count() - 1; ++i) {
        CJNTrackWidget* row = trackRowAt(i);
        if (!row)
            continue;
        if (CJNTrack* track = row->track())
            track->uiIndex = i;
        // Effect rows have no track to carry the number, so the row itself is told its position.
        row->setEffectRowIndex(i);
    }
    // The index of the bottom null row, one past the last numbered row.
    return count() - 1;
}

void CJNTrackListWidget::resizeNullTrackRows()
{
    // The null rows are left out of the sum because their own height is what is being worked out.
    int sum = 0;
    for (int i = 0; i < count(); ++i) {
        QListWidgetItem* it = item(i);
        if (it != m_topNullItem && it != m_bottomNullItem)
            sum += it->sizeHint().height();
    }
    const int total = height();
    // Splits the free height, less 40 pixels, between the two null rows to centre the others. With
    // a list height of 600 and rows adding up to 300, each null row gets (600 - 300 - 40) / 2 =
    // 130. Once sum + 80 reaches the list height, the fixed 40 applies.
    const int h = sum + 80 < total ? int((total - sum - 40) * 0.5) : 40;
    m_topNullItem->setSizeHint(QSize(width() - 4, h));
    m_bottomNullItem->setSizeHint(QSize(width() - 4, h));
}

// Returns -1 for null and for a row that is not in the list. Only addresses are compared, so even
// a pointer to a deleted row can be asked about.
int CJNTrackListWidget::rowIndexOf(const CJNTrackWidget* row) const
{
    if (!row)
        return -1;
    // The copy has no place of its own in the list, so it answers with the main row's position.
    if (row == m_frozenMainTrackRow)
        row = m_mainTrackRow;
    for (int i = 0; i < count(); ++i)
        if (itemWidget(item(i)) == row)
            return i;
    return -1;
}

// Returns null for an index out of range and for an item without a row widget. Callers can
// therefore probe neighbouring positions, as the paste does below the main row.
CJNTrackWidget* CJNTrackListWidget::trackRowAt(int i) const
{
    if (i < 0 || i >= count())
        return nullptr;
    return qobject_cast<CJNTrackWidget*>(itemWidget(item(i)));
}

// Because effect rows sit directly under the top null row, this is also the position of the last
// one, and the next position is where video rows begin.
int CJNTrackListWidget::effectRowCount() const
{
    int n = 0;
    for (int i = 0; i < count(); ++i)
        if (static_cast<CJNTrackListWidgetItem*>(item(i))->rowKind() == EffectRow)
            ++n;
    return n;
}

bool CJNTrackListWidget::containsRow(const CJNTrackWidget* row) const
{
    // Index 0 fails as well as -1, so the top null row does not count as contained. The frozen
    // copy does, through the main row.
    return rowIndexOf(row) > 0;
}

void CJNTrackListWidget::onRemoveEmptyTrack()
{
    const int before = count();
    for (int i = 0; i < count();) {
        auto* it = static_cast<CJNTrackListWidgetItem*>(item(i));
        CJNTrackWidget* row = trackRowAt(i);
        const int kind = it->rowKind();
        // The main row and the null rows stay even without blocks.
        if ((kind == VideoRow || kind == AudioRow || kind == EffectRow) && row && row->clipWidgets().isEmpty()) {
            if (m_currentTrackRow == row)
                m_currentTrackRow = nullptr;
            // takeItem hands the item to the caller, hence the delete. The next row slides into
            // index i, so i does not advance on this path.
            delete takeItem(i);
            emit updateTrack();
            continue;
        }
        ++i;
    }
    // Also catches a current row that left the list in some other way before this call.
    if (m_currentTrackRow && !containsRow(m_currentTrackRow))
        m_currentTrackRow = nullptr;
    resizeNullTrackRows();
    // Positions have shifted only if a row went, so the tracks' saved positions are rewritten only
    // then.
    if (count() != before)
        renumberRows();
}

QStringList CJNTrackListWidget::usedAssetPaths() const
{
    // One entry per block, duplicates included: a file used by three blocks appears three times,
    // so a receiver can count uses.
    QStringList paths;
    for (int i = 1; i < count() - 1; ++i) {
        CJNTrackWidget* row = trackRowAt(i);
        if (!row || row->rowKind() > AudioRow)
            continue;
        for (CJNClipWidget* block : row->clipWidgets()) {
            // On an audio row, a block whose file has a video suffix is left out. The comparison
            // ignores case.
            if (row->rowKind() == AudioRow &&
                row->videoSuffixes().contains(QFileInfo(block->filePath()).suffix().toLower()))
                continue;
            paths.append(block->filePath());
        }
    }
    return paths;
}

// Finds the block edge before or after t, over the rows between the null rows. Each row offers at
// most one candidate; forward takes the smallest and backward the largest. The blocks of a row
// must be in time order for the scan to work.
int64_t CJNTrackListWidget::neighbourEdgeTime(int64_t t, bool forward) const
{
    // An edge less than 100 ms from t counts as reached, so a repeated jump moves on instead of
    // landing on the same edge. For an edge at 1000, t = 1099 still matches and 1100 does not.
    const auto at = [t](int64_t e) { return std::llabs(t - e) < 100; };
    QList<int64_t> candidates;
    for (int i = 1; i < count() - 1; ++i) {
        CJNTrackWidget* row = trackRowAt(i);
        if (!row)
            continue;
        const QList<CJNClipWidget*> blocks = row->clipWidgets();
        if (blocks.isEmpty())
            continue;
        int j = 0;
        // Stops at the first block that has an edge at t or ends after it. That is the block t
        // touches, lies in, or comes before.
        while (j < blocks.size() && !(at(blocks[j]->startTime()) || at(blocks[j]->endTime()) || t < blocks[j]->endTime()))
            ++j;
        // t lies past the row's last block: backward offers that block's end, and forward has
        // nothing to offer from this row.
        if (j == blocks.size()) {
            if (!forward)
                candidates.append(blocks.last()->endTime());
            continue;
        }
        const CJNClipWidget* b = blocks[j];
        const CJNClipWidget* next = j + 1 < blocks.size() ? blocks[j + 1] : nullptr;
        const CJNClipWidget* prev = j > 0 ? blocks[j - 1] : nullptr;
        if (forward) {
            if (at(b->startTime()))
                candidates.append(b->endTime());
            else if (at(b->endTime())) {
                // With blocks 0-2000 and 2000-5000 and t = 1950, the first block ends at t and the
                // second starts there, so the jump goes to 5000. If the next block started at
                // 3000, the jump would stop at 3000.
                if (next)
                    candidates.append(at(next->startTime()) ? next->endTime() : next->startTime());
            } else if (b->startTime() < t && t < b->endTime())
                candidates.append(b->endTime());
            else
                candidates.append(b->startTime());
        } else {
            // True when t lies in the gap ahead of this block, so the edge looked for belongs to
            // the previous one.
            const bool before = t < b->startTime() && !at(b->endTime());
            if (at(b->startTime()) || before) {
                // With blocks 0-2000 and 5000-8000 and t = 3000, this offers 2000. If the previous
                // block's end is itself at t, its start is offered instead.
                if (prev)
                    candidates.append(at(prev->endTime()) ? prev->startTime() : prev->endTime());
            } else {
                candidates.append(b->startTime());
            }
        }
    }
    // With no edge in the requested direction the time comes back unchanged, so the caller stays
    // where it is.
    if (candidates.isEmpty())
        return t;
    std::sort(candidates.begin(), candidates.end());
    return forward ? candidates.first() : candidates.last();
}

// ---- Horizontal scrolling and zoom -------------------------------------------------------------

void CJNTrackListWidget::setHorizontalScrollValue(const int& v)
{
    Model()->setScrollOffset(v);
    // The switches are child widgets at the rows' left edge, so they are shifted by hand to move
    // away with the scrolled content.
    m_mainAudioSwitch->move(-v, 0);
    m_frozenAudioSwitch->move(-v, 0);
    // Blocks are refreshed by refreshBlockVisibility, which follows, once each and only in view.
    relayoutRows();
}

void CJNTrackListWidget::relayoutRows()
{
    // Blocks out of view are placed when they come into view or are read.
    for (int i = 0; i < count(); ++i)
        if (CJNTrackWidget* row = trackRowAt(i))
            row->updateClipGeometryNearView();
    // The frozen copy is laid out while it is shown, and when it comes into view.
    if (m_frozenMainTrackRow->frozenCopyShown())
        m_frozenMainTrackRow->updateClipGeometryNearView();
}

void CJNTrackListWidget::refreshBlockVisibility()
{
    // Meant to follow relayoutRows: geometry first, then which blocks show. The pinned copy is no
    // list item and is handled after the loop, while it is shown.
    for (int i = 0; i < count(); ++i)
        if (CJNTrackWidget* row = trackRowAt(i))
            row->updateVisibleClipWidgets();
    if (m_frozenMainTrackRow->frozenCopyShown())
        m_frozenMainTrackRow->updateVisibleClipWidgets();
}

void CJNTrackListWidget::refreshAllBlocks()
{
    CJNClipWidget::refreshAll();
}

// ---- Vertical scrolling and the frozen copy ----------------------------------------------------

void CJNTrackListWidget::onVerScrollBarChanged()
{
    const int total = height();
    for (int i = 0; i < count(); ++i) {
        CJNTrackWidget* row = trackRowAt(i);
        // Rows without blocks keep their visibility, since there is nothing in them to save
        // drawing for.
        if (!row || row->clipWidgetCount() == 0)
            continue;
        const int r = row->y() - y();
        const int h = row->height();
        // A row is hidden only when it is a full row height beyond the edge, so it is ready before
        // it scrolls in. With h = 55 and total = 400, that is r below -110 or above 455.
        if (r + 2 * h < 0 || r > total + h) {
            if (row->isVisible())
                row->hide();
        } else {
            if (row->isHidden())
                row->show();
            row->updateVisibleClipWidgets();
        }
    }
    onMainTrackPosChanged();
}

void CJNTrackListWidget::onMainTrackPosChanged()
{
    // Decides whether the main row or its copy is on show. At y <= 0 the copy is pinned to the
    // top, and from total - h down to the bottom: for a height of 400 and a row of 76, from y =
    // 324.
    const int y = m_mainTrackRow->y();
    const int total = height();
    const int h = m_mainTrackRow->height();
    // Read before the branches change it, so that the layout below runs only when the copy comes
    // into view.
    const bool wasShown = m_frozenMainTrackRow->frozenCopyShown();
    if (y <= 0) {
        m_frozenMainTrackRow->show();
        m_frozenMainTrackRow->setFrozenCopyShown(true);
        m_frozenMainTrackRow->move(m_mainTrackRow->x(), 0);
    } else if (y >= total - h) {
        m_frozenMainTrackRow->show();
        m_frozenMainTrackRow->setFrozenCopyShown(true);
        m_frozenMainTrackRow->move(m_mainTrackRow->x(), total - h);
    } else {
        m_frozenMainTrackRow->move(0, total + 10);
        m_frozenMainTrackRow->setFrozenCopyShown(false);
    }
    if (!wasShown && m_frozenMainTrackRow->frozenCopyShown()) {
        // Scroll and zoom steps skip the copy while it is out of view.
        m_frozenMainTrackRow->updateClipGeometry();
        m_frozenMainTrackRow->updateVisibleClipWidgets();
    }
    CJNClipWidget* selected = Model()->selectedClipWidget();
    CJNTrack* track = m_mainTrackRow->track();
    if (!selected || !track)
        return;
    const QWidget* owner = selected->parentWidget();
    if (owner != m_mainTrackRow && owner != m_frozenMainTrackRow)
        return;
    // Different counts mean that blocks and clips do not match at this moment, as in the middle of
    // a rebuild, so the selection is left alone.
    if (track->clipCount() != m_mainTrackRow->clipWidgetCount())
        return;
    CJNTrackWidget* inView = m_frozenMainTrackRow->frozenCopyShown() ? m_frozenMainTrackRow : m_mainTrackRow;
    // The main row and its copy have separate block widgets for the same clip. The selection is
    // moved to the one in view, matched by start time.
    inView->selectClipWidgetAtTime(selected->startTime());
}

void CJNTrackListWidget::scrollRowIntoView(CJNTrackWidget* row)
{
    // A row that is not in the list is ignored, and the frozen copy counts as the main row.
    const int position = rowIndexOf(row);
    QListWidgetItem* listItem = position >= 0 ? item(position) : nullptr;
    if (!listItem)
        return;
    // A row just made has no place yet: the view lays its items out when it next paints.
    executeDelayedItemsLayout();
    // Moves the row widgets to their new places, so that onMainTrackPosChanged reads a current y
    // from the main row.
    updateEditorGeometries();
    onMainTrackPosChanged();
    QScrollBar* bar = verticalScrollBar();
    // The pinned copy takes a band of the view away, and where it is pinned (if at all) depends on
    // the scroll itself: a few steps settle it.
    for (int step = 0; step < 4; ++step) {
        const QRect rect = visualItemRect(listItem);
        int top = 0;
        int bottom = viewport()->height();
        // The pinned copy narrows the usable band for other rows only. When the main row is the
        // target, the copy does not count as an obstacle.
        if (row != m_mainTrackRow && row != m_frozenMainTrackRow && m_frozenMainTrackRow->frozenCopyShown()) {
            // The copy's geometry is in list coordinates and visualItemRect in viewport
            // coordinates, so it is shifted before the two are compared.
            const QRect pinned = m_frozenMainTrackRow->geometry().translated(-viewport()->pos());
            if (pinned.center().y() < bottom / 2)
                top = std::max(top, pinned.bottom() + 1);
            else
                bottom = std::min(bottom, pinned.top());
        }
        int delta = 0;
        if (rect.top() < top)
            delta = rect.top() - top;
        else if (rect.bottom() + 1 > bottom)
            delta = std::min(rect.bottom() + 1 - bottom, rect.top() - top);
        if (delta == 0)
            break;
        const int before = bar->value();
        bar->setValue(before + delta);
        // The bar is at the end of its range, so further steps would change nothing.
        if (bar->value() == before)
            break;
    }
}

// ---- Current row -------------------------------------------------------------------------------

void CJNTrackListWidget::onTrackUnderMouseChanged()
{
    // The row that emitted selectTrack. If this is called without a sender, s is null and the
    // current row is cleared.
    auto* s = qobject_cast<CJNTrackWidget*>(sender());
    if (m_currentTrackRow && !containsRow(m_currentTrackRow))
        m_currentTrackRow = nullptr;
    // Null rows do not become the current row, so moving over them keeps the previous choice.
    if (s && (s->rowKind() == TopNullRow || s->rowKind() == BottomNullRow))
        return;
    if (s != m_currentTrackRow) {
        if (m_currentTrackRow) {
            m_currentTrackRow->setHighlighted(false);
            m_currentTrackRow->update();
        }
        if (s) {
            s->setHighlighted(true);
            s->update();
        }
        m_currentTrackRow = s;
    }
    // If the row just chosen is not in the list, the selected block's row takes its place.
    if (m_currentTrackRow && !containsRow(m_currentTrackRow)) {
        if (CJNClipWidget* selected = Model()->selectedClipWidget()) {
            if (auto* row = qobject_cast<CJNTrackWidget*>(selected->parentWidget())) {
                m_currentTrackRow = row;
                row->setHighlighted(true);
            }
        }
    }
}

// ---- Mute --------------------------------------------------------------------------------------

CJNTrackWidget* CJNTrackListWidget::mainRowWithTrack() const
{
    // Returns null while no main track exists. onMuteClicked then changes the switches and leaves
    // volumes alone.
    for (int i = 1; i < count() - 1; ++i) {
        CJNTrackWidget* row = trackRowAt(i);
        if (row && row->isMainRow() && row->track())
            return row;
    }
    return nullptr;
}

void CJNTrackListWidget::onMuteClicked(bool mute)
{
    auto* from = qobject_cast<CJNMainTrackAudioSwitch*>(sender());
    // A checked switch means sound on, the opposite of mute. Without a sending switch the argument
    // decides.
    const bool soundOn = from ? from->isChecked() : !mute;
    // Keeps the two switches alike. Without a sender this picks the frozen one, and the main one
    // is set just below.
    CJNMainTrackAudioSwitch* other = from == m_frozenAudioSwitch ? m_mainAudioSwitch : m_frozenAudioSwitch;
    other->setMuteState(soundOn);
    if (!from)
        m_mainAudioSwitch->setMuteState(soundOn);

    CJNTrackWidget* row = mainRowWithTrack();
    if (!row)
        return;
    CJNTrack* track = row->track();
    const QString key = QString::fromLatin1(kMutedVolumeKey);
    // The volume before muting lives on the track itself, so it is saved with the project and
    // restored by undo: the switches and unmute follow the track, not this widget's memory.
    const QString saved = track->getAttachment(key);
    if (mute) {
        // Stored only if nothing is saved yet: a second mute would otherwise record 0 and lose the
        // real volume. Nine significant digits are enough to read the same float back.
        if (saved.isEmpty())
            track->setAttachment(key, QString::number(double(track->getVolume()), 'g', 9));
        track->setVolume(0.0f);
    } else if (!saved.isEmpty()) {
        bool ok = false;
        const float volume = saved.toFloat(&ok);
        // A saved text that is not a finite number of 0 or more falls back to full volume, 1.0.
        track->setVolume(ok && std::isfinite(volume) && volume >= 0 ? volume : 1.0f);
        // Clearing the key ends the muted state, since syncMuteSwitches goes by the key and not by
        // the volume.
        track->setAttachment(key, QString());
    }
    row->setClipsMuted(mute);
    m_frozenMainTrackRow->setClipsMuted(mute);
}

void CJNTrackListWidget::syncMuteSwitches()
{
    CJNTrack* track = m_mainTrackRow->track();
    // Without a main track nothing counts as muted, and both switches show sound on.
    const bool muted = track && !track->getAttachment(QString::fromLatin1(kMutedVolumeKey)).isEmpty();
    m_mainAudioSwitch->setMuteState(!muted);
    m_frozenAudioSwitch->setMuteState(!muted);
    if (muted) {
        m_mainTrackRow->setClipsMuted(true);
        m_frozenMainTrackRow->setClipsMuted(true);
    }
}

// ---- Free area of the list ---------------------------------------------------------------------

void CJNTrackListWidget::mousePressEvent(QMouseEvent* event)
{
    // Compares the whole set of held buttons, so a left click with another button down is ignored
    // too.
    if (event->buttons() != Qt::LeftButton)
        return;
    CJNTimelineWidgetManager* model = Model();
    const double frame = CJNTimelineWidgetManager::FrameDurationMs;
    const int x = viewport()->mapTo(this, event->pos()).x();
    const int64_t t = int64_t((x - model->viewMargin()) / model->scale());
    // Rounds to the nearest whole frame. With a frame of 40 ms, 1010 is 25.25 frames, rounds to 25
    // and gives 1000.
    const int64_t snapped = int64_t(std::round(double(t) / frame) * frame);
    emit signalNoClipClickedForSeek(snapped);
}

void CJNTrackListWidget::mouseMoveEvent(QMouseEvent* event)
{
    const int x = viewport()->mapTo(this, event->pos()).x();
    const QScrollBar* bar = verticalScrollBar();
    // The scroll bar covers the right side only while it is visible; otherwise the list's full
    // width counts.
    const int limit = (bar && bar->isVisible() ? bar->geometry().x() : width()) - 4;
    // The preview follows the mouse only with no button and no modifier key, to the right of the
    // view margin less 5 pixels. A move that fails one of these tests hides it again.
    if (event->buttons() == Qt::NoButton && event->modifiers() == Qt::NoModifier &&
        Model()->viewMargin() - 5 < x && x < limit)
        emit showPreviewLineAndSeekCurTime(x - 4);
    else
        emit hidePreviewLineAndSeekOldTime();
}

void CJNTrackListWidget::leaveEvent(QEvent* event)
{
    emit hidePreviewLineAndSeekOldTime();
    QListWidget::leaveEvent(event);
}

void CJNTrackListWidget::wheelEvent(QWheelEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Ctrl or Shift alone is ignored, which passes the event to the parent widget instead of
    // scrolling the rows.
    if (modifiers == Qt::ControlModifier || modifiers == Qt::ShiftModifier) {
        event->ignore();
        return;
    }
    QListWidget::wheelEvent(event);
}

namespace {
// Pixels per scroll step (a wheel notch is three): a fraction of the shortest row.
constexpr int kVerticalStepPx = 10;
} // namespace

int CJNTrackListWidget::scrollMaximum() const
{
    double total = 0;
    for (int i = 0; i < count(); ++i) {
        auto* it = static_cast<CJNTrackListWidgetItem*>(item(i));
        if (!itemWidget(it))
            continue;
        // Each row counts as its height times 1.15, and the fraction is dropped after every
        // addition. Heights 76, 55 and 30 give 87, 150 and 184; with a list height of 100 the
        // maximum is 84.
        total = std::trunc(total + CJNTrackListWidgetItem::kindHeight(it->rowKind()) * 1.15);
    }
    // When the rows fit into the list the difference is negative, and 0 turns scrolling off.
    return std::max(0, int(total) - height());
}

void CJNTrackListWidget::resizeEvent(QResizeEvent*)
{
    // Both the scroll range and the null rows' heights depend on the list height, so both are
    // worked out again here.
    verticalScrollBar()->setMaximum(scrollMaximum());
    resizeNullTrackRows();
}

void CJNTrackListWidget::updateGeometries()
{
    // The view's own layout would put back a range of its own; the list's range is the rows'.
    QListWidget::updateGeometries();
    verticalScrollBar()->setMaximum(scrollMaximum());
    // Its step would be a whole row: a wheel notch (three steps) then jumped further than a short
    // list shows, past the rows above the pinned main row, which no rest position showed whole.
    verticalScrollBar()->setSingleStep(kVerticalStepPx);
}

bool CJNTrackListWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The pinned copy lies over the rows, so without this the wheel would do nothing while the
    // mouse is on it. The event takes the list's own path, including the Ctrl and Shift rule.
    if (watched == m_frozenMainTrackRow && event->type() == QEvent::Wheel)
        wheelEvent(static_cast<QWheelEvent*>(event));
    return QListWidget::eventFilter(watched, event);
}

void CJNTrackListWidget::onMoveMainTrackClip(CJNClipWidget* block)
{
    emit signalmoveMainTrackClip(block);
}
