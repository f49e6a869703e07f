// The track row's pointer handling: selecting a block or seeking on a press, moving the selected
// block inside its row or to another row, the insert line announcing a new track, the live shift of
// the main row while a block is trimmed, and splitting a clip.
//
// While a block is moved only the widgets change; the release makes the one edit in the model and
// then rebuilds every row it touched from the model, so a refused placement shows the block back
// where the model keeps its clip. A move records its undo step only when the model changed.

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
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_hover_widget.h"
#include "app/timeline/jn_timeline_edit_fingerprint.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/widgets/common/jn_reminder_widget.h"
#include "app/widgets/dialogs/jn_msg_dialog.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

CJNTimelineWidgetManager* Model()
{
    return CJNTimelineWidgetManager::instance();
}

bool Holds(const CJNClipWidget* block, int64_t t)
{
    return block->startTime() <= t && t <= block->endTime();
}

int LeftEdge(const CJNClipWidget* block)
{
    return block->x() + CJNClipWidget::HandleWidth;
}

int RightEdge(const CJNClipWidget* block)
{
    return block->x() + block->width() - CJNClipWidget::HandleWidth;
}

bool IsNullRowKind(int kind)
{
    return kind == TopNullRow || kind == BottomNullRow;
}

bool IsEffectLike(const CJNClipWidget* block)
{
    return block->trackType() == JNBlockFamily_Effect && JNIsEffectRowKind(block->clipType());
}

// Video blocks and the items a video track carries.
bool FitsVideoTrack(const CJNClipWidget* block)
{
    return block->trackType() == JNBlockFamily_Video ||
           (block->trackType() == JNBlockFamily_Effect && JNIsVideoTrackItemKind(block->clipType()));
}

// The one kind of item that never leaves its row by a move.
bool StaysInRow(const CJNClipWidget* block)
{
    return block->trackType() == JNBlockFamily_Effect && block->clipType() == JNBlockKind_Caption2;
}

CJNTrackWidget* RowOf(const CJNClipWidget* block)
{
    return block ? qobject_cast<CJNTrackWidget*>(block->trackWidget()) : nullptr;
}

// A block and the marker after it move by d ms.
void ShiftBlock(CJNClipWidget* block, int64_t d)
{
    block->setStartEnd(block->startTime() + d, block->endTime() + d);
    if (CJNClipWidget* marker = block->nextTransition())
        marker->setStartEnd(marker->startTime() + d, marker->endTime() + d);
}

CJNTimeline* MainTimeline()
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    return manager ? manager->getMainTimeline(true) : nullptr;
}

// The gesture in progress, process-wide (one pointer): the model as the move began and the
// history's place then, so the release records one step, and only for a change.
struct SGestureStart
{
    QByteArray fingerprint;
    int32_t undoIndex = -1;
    int32_t undoCount = 0;
    bool taken = false;
};
SGestureStart g_gesture;

void TakeGestureStart()
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    g_gesture.fingerprint = JNTimelineEditFingerprint(MainTimeline());
    g_gesture.undoIndex = manager ? manager->undoIndex() : -1;
    g_gesture.undoCount = manager ? manager->undoCount() : 0;
    g_gesture.taken = true;
}

// Records "moveClip" when the model differs from the start of the gesture and nobody recorded a
// step for it meanwhile.
void RecordMoveStep()
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    if (!manager || !g_gesture.taken)
        return;
    g_gesture.taken = false;
    if (manager->undoIndex() != g_gesture.undoIndex || manager->undoCount() != g_gesture.undoCount)
        return;
    if (JNTimelineEditFingerprint(MainTimeline()) == g_gesture.fingerprint)
        return;
    manager->saveCurrentOperation(QStringLiteral("moveClip"));
}

QPointer<CJNTrackWidget> s_pressedRow;

} // namespace

CJNTrackWidget* CJNTrackWidget::pressedRow()
{
    return s_pressedRow.data();
}

// ---- Press ---------------------------------------------------------------------------------------

void CJNTrackWidget::mousePressEvent(QMouseEvent* event)
{
    placeDeferredBlocks();
    CJNTimelineWidgetManager* model = Model();
    grabMouse();
    if (m_hoverWidget)
        m_hoverWidget->setSnapshotTaken(false);
    emit selectTrack();
    const QPoint p = event->pos();
    CJNClipWidget* selected = model->selectedClipWidget();
    auto unselect = [&]() {
        if (!selected)
            return;
        selected->setSelected(false);
        selected->setPlaceholderVisible(true);
        model->setSelectionChanged(true);
        model->setSelectedClipWidget(nullptr);
        selected = nullptr;
    };
    if (selected && !selected->rect().contains(selected->mapFromGlobal(event->globalPos())))
        unselect();
    const int64_t t = model->rowXToTime(p.x());
    CJNClipWidget* hit = nullptr;
    for (CJNClipWidget* marker : m_transitionWidgets) {
        if (!marker->isHidden() && Holds(marker, t) && marker->geometry().contains(p)) {
            hit = marker;
            break;
        }
    }
    for (int i = 0; !hit && i < m_clipWidgets.size(); ++i) {
        CJNClipWidget* block = m_clipWidgets[i];
        if (Holds(block, t) && block->geometry().contains(p))
            hit = block;
    }
    QList<CJNClipWidget*> markers;
    if (!hit) {
        emit noClipClickedForSeek(CJNTimelineWidgetManager::nearestFrameTime(t));
        unselect();
    } else {
        if (hit != selected) {
            model->setSelectionChanged(true);
            if (selected)
                selected->setPlaceholderVisible(true);
        }
        hit->setSelected(true);
        model->setSelectedClipWidget(hit);
        s_pressedRow = this;
        if (CJNClipWidget* prev = hit->prevTransition())
            markers.append(prev);
        if (CJNClipWidget* next = hit->nextTransition())
            markers.append(next);
        m_pressPos = p;
        m_lastX = p.x();
        m_pressBlockPos = hit->pos();
        m_grabLeft = p.x() - hit->x();
        m_grabRight = hit->x() + hit->width() - p.x();
        m_pressIndex = m_clipWidgets.indexOf(hit);
        m_pressClipIndex = hit->clipIndex() >= 0 ? hit->clipIndex() : -1;
        m_pressStart = hit->startTime();
        m_pressEnd = hit->endTime();
    }
    m_moveInProgress = false;
    g_gesture.taken = false;
    if (model->takeSelectionChanged())
        emit curEditClipChanged();
    hideSelectionTransitions(markers);
}

// ---- Move ----------------------------------------------------------------------------------------

void CJNTrackWidget::mouseMoveEvent(QMouseEvent* event)
{
    // Without a button held the move only records the pointer: a hover places no block.
    if (event->buttons() != Qt::NoButton)
        placeDeferredBlocks();
    handlePointerMove(event->pos(), event->globalPos(), event->buttons());
    QFrame::mouseMoveEvent(event);
}

void CJNTrackWidget::handlePointerMove(const QPoint& pos, const QPoint& global, Qt::MouseButtons buttons)
{
    CJNTimelineWidgetManager* model = Model();
    m_movingLeft = pos.x() - m_lastX <= 0;
    m_lastX = pos.x();
    CJNClipWidget* sel = model->selectedClipWidget();
    if ((pos - m_pressPos).manhattanLength() < QApplication::startDragDistance() || !sel ||
        sel->trackType() == JNBlockFamily_Transition || !(buttons & Qt::LeftButton))
        return;
    if (!m_moveInProgress && !g_gesture.taken)
        TakeGestureStart();
    m_moveInProgress = true;

    CJNTrackListWidget* list = trackList();
    CJNTrackWidget* frozen = list ? list->frozenMainTrackRow() : nullptr;
    const bool frozenShown = frozen && frozen->frozenCopyShown();
    const int screen = model->screenWidth();
    bool decided = false;
    const QList<CJNTrackWidget*> rows = allRows();
    for (CJNTrackWidget* row : rows) {
        if (row->isHidden() || !row->isVisible())
            continue;
        if (frozenShown && list && row == list->mainTrackRow())
            continue;
        const QPoint P = row->mapFromGlobal(global);
        const QRect wide = row->rect().adjusted(-2 * screen, 0, 2 * screen, 0);
        const int sx = sel->x();
        const int64_t t = model->rowXToTime(sx + CJNClipWidget::HandleWidth);
        int probe = -1;
        const int dys[3] = {0, 3, -3};
        for (int k = 0; k < 3 && probe < 0; ++k)
            if (wide.contains(QPoint(sx, P.y() + dys[k])))
                probe = k;
        if (probe >= 0) {
            if (!decided && (!row->canPlaceClip(t, sel) || IsNullRowKind(row->rowKind()))) {
                updateInsertLine(P + QPoint(0, dys[probe]), row, true);
                decided = true;
            }
        } else if (!decided && row->parentWidget()) {
            const QPoint inParent = row->parentWidget()->mapFromGlobal(global);
            if (inParent.y() < 6) {
                if (CJNTrackWidget* top = topNullRow()) {
                    updateInsertLine(top->mapFromGlobal(global), top, true);
                    decided = true;
                }
            } else if (inParent.y() > row->parentWidget()->height() - 6) {
                if (CJNTrackWidget* bottom = bottomNullRow()) {
                    updateInsertLine(QPoint(0, bottom->mapFromGlobal(global).y()), bottom, true);
                    decided = true;
                }
            }
        }
        bool over = false;
        for (int dy : dys)
            if (wide.contains(P + QPoint(0, dy)))
                over = true;
        if (!over)
            continue;
        CJNTrackWidget* current = RowOf(sel);
        if (row == current) {
            if (row->canPlaceClip(t, sel) && !sel->isVisible() && !IsNullRowKind(row->rowKind())) {
                sel->show();
                sel->setPlaceholderVisible(true);
                sel->update();
            }
        } else if (!(IsNullRowKind(row->rowKind()) && sel->trackType() == JNBlockFamily_Effect &&
                     sel->clipType() == JNBlockKind_Caption2)) {
            m_needsInsert = true;
            const int oldIndex = current ? current->indexOfClipWidget(sel) : -1;
            const bool show = row->canPlaceClip(t, sel) || row->isMainRow();
            row->addClipWidget(sel, show);
            if (current)
                current->detachClipWidget(sel);
            emit row->selectTrack();
            if (current && current->isMainRow() && oldIndex >= 0)
                closeGap(current, sel, oldIndex);
        }
        break;
    }
    if (!decided)
        emitInsertLine(nullptr, InsertPosLineRegion_Above, false, true);

    // o: the left edge the block would have, following the pointer on the frame grid and never
    // left of time 0. The edge is the block's x plus its handle, so a grab without motion leaves
    // the block where it is.
    const double g = model->pixelsPerFrame();
    const double phase = std::fmod(double(model->rowMargin()), g);
    const double edge = double(m_pressBlockPos.x() + CJNClipWidget::HandleWidth + pos.x() - m_pressPos.x());
    int o = int(phase + std::floor((edge - phase) / g + 0.5) * g);
    o = std::max(o, model->rowMargin());
    if (m_hoverWidget && m_hoverWidget->parentWidget()) {
        QWidget* host = m_hoverWidget->parentWidget();
        const QPoint at = host->mapFromGlobal(mapToGlobal(QPoint(o - CJNClipWidget::HandleWidth, 0)));
        const int y = host->mapFromGlobal(global).y() + m_pressBlockPos.y() - m_pressPos.y();
        m_hoverWidget->showSnapshot(sel, QPoint(at.x(), y));
        m_hoverWidget->raise();
    }
    sel->setDragging(true);
    emit clipMoving(global);

    CJNTrackWidget* R = RowOf(sel);
    if (!R)
        return;
    auto mainSteps = [&](CJNTrackWidget* row) {
        if (m_needsInsert) {
            m_needsInsert = false;
            insertIntoMainRow(row, o);
        } else {
            reorderInMainRow(row, pos.x());
        }
    };
    auto freeSteps = [&](CJNTrackWidget* row) {
        if (m_rowKind == VideoRow && FitsVideoTrack(sel) && model->isMagnetOn())
            snapToNeighbours(row, o - CJNClipWidget::HandleWidth, sel->y());
        else
            sel->move(o - CJNClipWidget::HandleWidth, sel->y());
    };
    if (R == this) {
        if (m_isMainRow)
            mainSteps(R);
        else
            freeSteps(R);
    } else if (R->isMainRow() && sel->trackType() == JNBlockFamily_Video) {
        mainSteps(R);
    } else {
        freeSteps(R);
    }
}

// ---- Insert line ---------------------------------------------------------------------------------

bool CJNTrackWidget::emitInsertLine(CJNTrackWidget* target, InsertPosLineRegion region, bool show, bool moving)
{
    InsertPosLineRegion r = region;
    bool s = show;
    emit showInsertPosLine(target, r, s);
    if (CJNClipWidget* sel = Model()->selectedClipWidget())
        sel->setPlaceholderVisible(!s);
    if (moving) {
        m_moveTarget = s ? target : nullptr;
        m_moveTargetRegion = r;
    } else {
        m_dropTarget = s ? target : nullptr;
        m_dropTargetRegion = r;
    }
    return s;
}

bool CJNTrackWidget::updateInsertLine(const QPoint& point, CJNTrackWidget* row, bool moving)
{
    placeDeferredBlocks();
    CJNClipWidget* S = Model()->selectedClipWidget();
    if (!row || !S)
        return false;
    const int tt = S->trackType();
    const bool effectLike = IsEffectLike(S);
    auto line = [&](CJNTrackWidget* target, InsertPosLineRegion region) {
        return emitInsertLine(target, region, true, moving);
    };
    if (row->isMainRow()) {
        if (tt == JNBlockFamily_Video) {
            S->setPlaceholderVisible(true);
            return false;
        }
        S->setPlaceholderVisible(false);
        if (tt == JNBlockFamily_Audio)
            return line(mainRow(), InsertPosLineRegion_Below);
        if (rowAcceptsKind(row, S))
            return false;
        return effectLike ? line(topVideoRow(), InsertPosLineRegion_Above)
                          : line(mainRow(), InsertPosLineRegion_Above);
    }
    if (IsNullRowKind(row->rowKind())) {
        S->setPlaceholderVisible(false);
        if (tt == JNBlockFamily_Transition)
            return false;
        if (row->rowKind() == TopNullRow) {
            if (tt == JNBlockFamily_Audio)
                return line(mainRow(), InsertPosLineRegion_Below);
            if (effectLike)
                return line(topNullRow(), InsertPosLineRegion_Below);
            return line(topVideoRow(), InsertPosLineRegion_Above);
        }
        if (tt == JNBlockFamily_Video)
            return line(mainRow(), InsertPosLineRegion_Above);
        if (effectLike)
            return line(topVideoRow(), InsertPosLineRegion_Above);
        if (tt == JNBlockFamily_Effect)
            return line(mainRow(), InsertPosLineRegion_Above);
        return line(bottomNullRow(), InsertPosLineRegion_Above);
    }
    CJNTimelineWidgetManager* model = Model();
    const int64_t t = moving ? model->rowXToTime(S->x() + CJNClipWidget::HandleWidth) : model->rowXToTime(point.x());
    const bool videoRow = row->rowKind() == VideoRow;
    if (row->canPlaceClip(t, S) && !(videoRow && effectLike)) {
        S->setPlaceholderVisible(true);
        emitInsertLine(videoRow ? nullptr : row, InsertPosLineRegion_Below, false, moving);
        return false;
    }
    S->setPlaceholderVisible(false);
    if (rowAcceptsKind(row, S))
        return line(row, point.y() < row->height() / 2 ? InsertPosLineRegion_Above : InsertPosLineRegion_Below);
    const int kind = row->rowKind();
    if (tt == JNBlockFamily_Audio)
        return line(mainRow(), InsertPosLineRegion_Below);
    if (tt == JNBlockFamily_Video) {
        if (kind == AudioRow)
            return line(mainRow(), InsertPosLineRegion_Above);
        if (kind == EffectRow)
            return line(topVideoRow(), InsertPosLineRegion_Above);
        return false;
    }
    if (tt == JNBlockFamily_Effect && kind == AudioRow)
        return effectLike ? line(topVideoRow(), InsertPosLineRegion_Above)
                          : line(mainRow(), InsertPosLineRegion_Above);
    if (tt == JNBlockFamily_Effect && !effectLike && videoRow)
        return false;
    return line(topVideoRow(), InsertPosLineRegion_Above);
}

void CJNTrackWidget::clearDropInsertTarget()
{
    m_dropTarget = nullptr;
}

// ---- Placement steps -----------------------------------------------------------------------------

void CJNTrackWidget::snapToNeighbours(CJNTrackWidget* row, int x, int y)
{
    placeDeferredBlocks();
    CJNClipWidget* S = Model()->selectedClipWidget();
    if (!row || !S)
        return;
    CJNTimelineWidgetManager* model = Model();
    const QList<CJNClipWidget*> blocks = row->clipWidgets();
    auto holder = [&](int px) -> CJNClipWidget* {
        const int64_t t = model->rowXToTime(px);
        for (CJNClipWidget* b : blocks)
            if (b != S && Holds(b, t))
                return b;
        return nullptr;
    };
    if (holder(x)) {
        S->move(x, y);
        return;
    }
    if (CJNClipWidget* left = holder(x - 8)) {
        S->move(left->x() + left->width() - 2 * CJNClipWidget::HandleWidth, y);
        return;
    }
    const int xr = x + S->width() + 12;
    CJNClipWidget* right = holder(xr);
    if (right && std::abs(right->x() - xr + CJNClipWidget::HandleWidth) < 10) {
        S->move(right->x() + 2 * CJNClipWidget::HandleWidth - S->width(), y);
        return;
    }
    S->move(x, y);
}

void CJNTrackWidget::reorderInMainRow(CJNTrackWidget* row, int pointerX)
{
    placeDeferredBlocks();
    CJNClipWidget* S = Model()->selectedClipWidget();
    if (!row || !S)
        return;
    QList<CJNClipWidget*>& blocks = row->m_clipWidgets;
    const int i = blocks.indexOf(S);
    if (i < 0 || blocks.isEmpty())
        return;
    const int64_t len = S->endTime() - S->startTime();
    const int left = pointerX - m_grabLeft;
    const int right = pointerX + m_grabRight;
    CJNClipWidget* W = row->clipWidgetAtX(m_movingLeft ? left : right);
    int f = -1;
    if (W == S) {
        f = i;
    } else if (W) {
        f = blocks.indexOf(W);
        const int middle = W->x() + W->width() / 2;
        if (m_movingLeft && f < i && middle < left)
            f += 1;
        else if (!m_movingLeft && f > i && middle >= right)
            f -= 1;
    }
    if (f < 0) {
        f = Model()->viewMargin() < left ? int(blocks.size()) - 1 : 0;
        W = blocks[f];
    } else {
        W = blocks[f];
    }
    if (W == S || f == i)
        return;
    if (f < i) {
        const int64_t start = blocks[f]->startTime();
        for (int k = f; k < i; ++k)
            ShiftBlock(blocks[k], len);
        S->setStartEnd(start, start + len);
    } else {
        for (int k = i + 1; k <= f; ++k)
            ShiftBlock(blocks[k], -len);
        const int64_t start = blocks[f]->endTime();
        S->setStartEnd(start, start + len);
    }
    row->updateClipGeometry();
    row->sortClipWidgets();
}

void CJNTrackWidget::insertIntoMainRow(CJNTrackWidget* row, int x)
{
    placeDeferredBlocks();
    CJNClipWidget* S = Model()->selectedClipWidget();
    if (!row || !S || S->trackType() != JNBlockFamily_Video)
        return;
    QList<CJNClipWidget*>& blocks = row->m_clipWidgets;
    const int64_t len = S->endTime() - S->startTime();
    auto insertBefore = [&](CJNClipWidget* Y) {
        const int from = blocks.indexOf(Y);
        S->move(Y->pos());
        S->setStartEnd(Y->startTime(), Y->startTime() + len);
        for (int k = from; k < blocks.size(); ++k)
            if (blocks[k] != S)
                ShiftBlock(blocks[k], len);
        row->sortClipWidgets();
        row->updateClipGeometry();
    };
    CJNClipWidget* W = row->clipWidgetAtX(x);
    if (W && W != S) {
        if (W->x() + W->width() / 2 >= x) {
            if (RightEdge(S) != LeftEdge(W))
                insertBefore(W);
            return;
        }
        CJNClipWidget* V = nullptr;
        for (CJNClipWidget* b : blocks)
            if (Holds(b, W->endTime() + 1)) {
                V = b;
                break;
            }
        if (V && V != S) {
            if (S->startTime() != W->endTime())
                insertBefore(V);
            return;
        }
        if (S->startTime() == W->endTime())
            return;
    }
    // Appended after the last block other than S.
    CJNClipWidget* L = nullptr;
    for (CJNClipWidget* b : blocks)
        if (b != S && (!L || b->endTime() > L->endTime()))
            L = b;
    if (L) {
        S->move(L->x() + L->width() - 2 * CJNClipWidget::HandleWidth, L->y());
        S->setStartEnd(L->endTime(), L->endTime() + len);
    } else {
        S->move(CJNClipWidget::LeftBound, 0);
        S->setStartEnd(0, len);
    }
    row->sortClipWidgets();
    row->updateClipGeometry();
}

void CJNTrackWidget::closeGap(CJNTrackWidget* row, CJNClipWidget* block, int index)
{
    placeDeferredBlocks();
    if (!row || !block)
        return;
    const int64_t len = block->endTime() - block->startTime();
    QList<CJNClipWidget*>& blocks = row->m_clipWidgets;
    for (int k = std::max(index, 0); k < blocks.size(); ++k)
        if (blocks[k] != block)
            ShiftBlock(blocks[k], -len);
    row->sortClipWidgets();
    row->updateClipGeometry();
}

// ---- Items and filters that follow their blocks --------------------------------------------------

void CJNTrackWidget::syncAttachedItemTimes(int64_t offsetMs)
{
    placeDeferredBlocks();
    for (CJNClipWidget* block : m_clipWidgets) {
        if (block->trackType() != JNBlockFamily_Effect)
            continue;
        const int ct = block->clipType();
        const int64_t in = JNMsToUs(block->startTime() - offsetMs);
        const int64_t out = JNMsToUs(block->endTime() - offsetMs);
        QObject* bound = block->boundObject();
        // In never passes out: the end moves first when the item moves right.
        auto apply = [&](auto* item) {
            if (!item)
                return;
            if (item->getInPoint() < in) {
                item->changeOutPoint(out);
                item->changeInPoint(in);
            } else {
                item->changeInPoint(in);
                item->changeOutPoint(out);
            }
        };
        if (ct == JNBlockKind_Sticker)
            apply(qobject_cast<CJNTrackSticker*>(bound));
        else if (ct == JNBlockKind_Caption || ct == JNBlockKind_StyledCaption || ct == JNBlockKind_Caption2)
            apply(qobject_cast<CJNTrackCaption*>(bound));
        else if (ct == JNBlockKind_CompoundCaption)
            apply(qobject_cast<CJNTrackCompoundCaption*>(bound));
    }
}

void CJNTrackWidget::moveTimelineFilter(CJNClipWidget* block)
{
    placeDeferredBlocks();
    auto* filter = block ? qobject_cast<CJNTimelineFilter*>(block->boundObject()) : nullptr;
    if (!filter)
        return;
    filter->movePosition(JNMsToUs(block->startTime()) - filter->getInPoint());
}

void CJNTrackWidget::moveAdjustFilters(CJNClipWidget* block)
{
    placeDeferredBlocks();
    if (!block)
        return;
    for (QObject* object : block->adjustFilters())
        if (auto* filter = qobject_cast<CJNTimelineFilter*>(object))
            filter->movePosition(JNMsToUs(block->startTime()) - filter->getInPoint());
}

// ---- Release -------------------------------------------------------------------------------------

void CJNTrackWidget::hideGhost()
{
    if (m_hoverWidget)
        m_hoverWidget->hide();
}

void CJNTrackWidget::endGesture()
{
    releaseMouse();
    hideGhost();
    emitInsertLine(nullptr, InsertPosLineRegion_Below, false, true);
    m_moveInProgress = false;
    m_needsInsert = false;
    m_lastX = 0;
}

bool CJNTrackWidget::showFiveVideoRowsDialog()
{
    auto* dialog = new CJNMsgDialog(tr("There are already 5 video tracks"), QString(), this, false);
    QPointer<CJNMsgDialog> guard(dialog);
    dialog->exec();
    delete guard.data();
    return true;
}

void CJNTrackWidget::mouseReleaseEvent(QMouseEvent* event)
{
    placeDeferredBlocks();
    handlePointerRelease(event->pos(), event->button());
    QFrame::mouseReleaseEvent(event);
}

void CJNTrackWidget::handlePointerRelease(const QPoint& pos, Qt::MouseButton button)
{
    CJNTimelineWidgetManager* model = Model();
    // Rows and blocks may be rebuilt away below; everything held across an edit is guarded.
    QPointer<CJNTrackWidget> self(this);
    emit clipMovingStop();
    QPointer<CJNClipWidget> S = model->selectedClipWidget();
    CJNTimeline* timeline = MainTimeline();
    CJNTrackListWidget* list = trackList();
    auto rowIndex = [list](const CJNTrackWidget* row) { return list && row ? list->rowIndexOf(row) : -1; };
    const int videoRows = model->videoRowCount();

    if (!S)
        CJNClipWidget::clearAllSelection();

    // Blocks let go on a null row.
    const bool far = (pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance();
    CJNTrackWidget* O = S ? RowOf(S) : nullptr;
    if (S && m_moveInProgress && far && O && IsNullRowKind(O->rowKind())) {
        const int64_t len = S->trimOut() - S->trimIn();
        const int64_t t0 = std::max<int64_t>(model->rowXToTime(S->x() + CJNClipWidget::HandleWidth), 0);
        S->setStartEnd(t0, t0 + len);
        auto stop = [&]() {
            if (CJNTrackWidget* top = topNullRow())
                top->clearClipWidgets();
            if (CJNTrackWidget* bottom = bottomNullRow())
                bottom->clearClipWidgets();
            endGesture();
        };
        const int tt = S->trackType();
        if (O->rowKind() == TopNullRow) {
            if (StaysInRow(S)) {
                // goes on below, to be put back by the rebuild
            } else if (tt == JNBlockFamily_Audio && m_moveTarget) {
                emit movetoNewTrack(m_moveTarget.data(), m_moveTargetRegion, S, this, m_pressClipIndex);
                stop();
                rebuildClipWidgets();
                RecordMoveStep();
                return;
            } else if (tt != JNBlockFamily_Audio && videoRows >= CJNTimelineWidgetManager::MaxVideoRows &&
                       fitsVideoRow(S)) {
                O->clearClipWidgets();
                rebuildClipWidgets();
                syncMainRowTwin();
                stop();
                g_gesture.taken = false;
                showFiveVideoRowsDialog();
                return;
            } else if (tt != JNBlockFamily_Audio) {
                emit O->addTrackUnderTopNullTrack(S, true);
            }
        } else {
            if (tt == JNBlockFamily_Audio) {
                emit O->addTrackUpBottomNullTrack(S, true);
            } else {
                if (m_moveTarget)
                    emit movetoNewTrack(m_moveTarget.data(), m_moveTargetRegion, S, this, m_pressClipIndex);
                if (!self)
                    return;
                rebuildClipWidgets();
                hideGhost();
                if (CJNTrackWidget* bottom = bottomNullRow())
                    bottom->clearClipWidgets();
                syncMainRowTwin();
                RecordMoveStep();
                stop();
                return;
            }
        }
        if (!self)
            return;
    }

    if (S && m_moveInProgress) {
        CJNTrackWidget* R = RowOf(S);
        const int64_t len = S->trimOut() - S->trimIn();
        // The time a block let go at x takes on a free row: on the end of a block holding it.
        auto placeTime = [&](CJNTrackWidget* row, bool* ok) {
            int64_t t = std::max<int64_t>(model->rowXToTime(S->x() + CJNClipWidget::HandleWidth), 0);
            *ok = row->canPlaceClip(t, S);
            if (*ok)
                for (CJNClipWidget* b : row->m_clipWidgets)
                    if (b != S && Holds(b, t)) {
                        t = b->endTime();
                        break;
                    }
            return t;
        };
        auto fiveRowRelease = [&]() {
            if (videoRows >= CJNTimelineWidgetManager::MaxVideoRows && fitsVideoRow(S)) {
                hideGhost();
                releaseMouse();
            }
        };
        if (R == this && m_isMainRow) {
            const int k = m_clipWidgets.indexOf(S);
            // A refused reorder changes nothing: the rebuild below shows the model's order.
            if (m_track && k >= 0 && m_pressClipIndex >= 0 && k != m_pressClipIndex)
                m_track->moveClip(m_pressClipIndex, k);
            if (k != m_pressIndex)
                emit signalmoveMainTrackClip(S);
            model->setLastEditPosition(rowIndex(this), S ? S->startTime() : m_pressStart);
        } else if (R == this) {
            S->setDragging(false);
            bool ok = false;
            const int64_t t = placeTime(this, &ok);
            S->setStartEnd(t, t + len);
            if (ok) {
                const int ct = S->clipType();
                if (S->trackType() == JNBlockFamily_Effect &&
                    (ct == JNBlockKind_TimelineEffect || ct == JNBlockKind_TimelineFilter)) {
                    moveTimelineFilter(S);
                } else if (S->trackType() == JNBlockFamily_Effect && ct == JNBlockKind_Adjust) {
                    moveAdjustFilters(S);
                } else if (m_track && m_pressClipIndex >= 0) {
                    if (m_track->moveClipToPosition(m_pressClipIndex, JNMsToUs(S->startTime()), false, true))
                        syncAttachedItemTimes(0);
                }
                model->setLastEditPosition(rowIndex(this), S->startTime());
            } else if (!StaysInRow(S)) {
                fiveRowRelease();
                if (m_moveTarget)
                    emit movetoNewTrack(m_moveTarget.data(), m_moveTargetRegion, S, this, m_pressClipIndex);
                if (!self)
                    return;
                model->setLastEditPosition(rowIndex(this), m_pressStart);
            }
        } else if (R && !StaysInRow(S) && R->isMainRow()) {
            const bool ok = R->canPlaceClip(S->startTime() + 1, S);
            auto* from = qobject_cast<CJNVideoTrack*>(m_track.data());
            auto* to = qobject_cast<CJNVideoTrack*>(R->track());
            if (ok && timeline && from && to && m_pressClipIndex >= 0) {
                timeline->moveClipToTrack(from, uint32_t(m_pressClipIndex), to, uint32_t(R->indexOfClipWidget(S)), true);
                emit R->signalmoveMainTrackClip(S);
                model->setLastEditPosition(rowIndex(R), S->startTime());
            } else {
                fiveRowRelease();
                if (S->trackType() != JNBlockFamily_Video) {
                    const int64_t t = std::max<int64_t>(model->rowXToTime(S->x() + CJNClipWidget::HandleWidth), 0);
                    S->setStartEnd(t, t + len);
                }
                if (m_moveTarget)
                    emit R->movetoNewTrack(m_moveTarget.data(), m_moveTargetRegion, S, this, m_pressClipIndex);
                model->setLastEditPosition(rowIndex(this), m_pressStart);
            }
        } else if (R && R != this && !StaysInRow(S)) {
            S->setDragging(false);
            bool ok = false;
            const int64_t t = placeTime(R, &ok);
            S->setStartEnd(t, t + len);
            const int ct = S->clipType();
            if (ok) {
                if (S->trackType() == JNBlockFamily_Effect &&
                    (ct == JNBlockKind_TimelineEffect || ct == JNBlockKind_TimelineFilter)) {
                    moveTimelineFilter(S);
                    if (auto* filter = qobject_cast<CJNTimelineFilter*>(S->boundObject()))
                        filter->uiIndex = rowIndex(R);
                } else if (S->trackType() == JNBlockFamily_Effect && ct == JNBlockKind_Adjust) {
                    moveAdjustFilters(S);
                    for (QObject* object : S->adjustFilters())
                        if (auto* filter = qobject_cast<CJNTimelineFilter*>(object))
                            filter->uiIndex = rowIndex(R);
                } else if (timeline && m_track && R->track() && m_pressClipIndex >= 0) {
                    timeline->moveClipToTrackAtTime(m_track.data(), uint32_t(m_pressClipIndex), R->track(),
                                                    JNMsToUs(S->startTime()), !m_isMainRow,
                                                    m_rowKind != AudioRow, true);
                }
            } else {
                fiveRowRelease();
                if (m_moveTarget)
                    emit R->movetoNewTrack(m_moveTarget.data(), m_moveTargetRegion, S, this, m_pressClipIndex);
            }
            if (!self)
                return;
            if (m_isMainRow && S)
                emit signalmoveMainTrackClip(S);
            if (ok && videoRows <= CJNTimelineWidgetManager::MaxVideoRows && S)
                model->setLastEditPosition(rowIndex(R), S->startTime());
            else
                model->setLastEditPosition(rowIndex(this), m_pressStart);
        }
        if (!self)
            return;

        // Every row the move touched is rebuilt from the model.
        QPointer<CJNTrackWidget> other = (R && R != this) ? R : nullptr;
        if (other) {
            other->rebuildClipWidgets();
            if (other)
                other->on_curEditClipChanged();
        }
        rebuildClipWidgets();
        if (!other)
            on_curEditClipChanged();
        emit removeEmptyTrack();
        if (other)
            other->syncMainRowTwin();
        if (!self)
            return;
        // The frozen copy of the main row follows once (rebuilding it is as dear as the row).
        syncMainRowTwin();
        RecordMoveStep();
        if (CJNClipWidget* now = model->selectedClipWidget()) {
            now->setDragging(false);
            now->setSelected(true);
            now->update();
        }
        m_moveInProgress = false;
        emit updateTimelineDuration();
    }
    g_gesture.taken = false;

    // Common end.
    if (CJNTrackWidget* top = topNullRow())
        top->clearClipWidgets();
    if (CJNTrackWidget* bottom = bottomNullRow())
        bottom->clearClipWidgets();
    m_needsInsert = false;
    hideGhost();
    m_lastX = 0;
    releaseMouse();
    emitInsertLine(nullptr, InsertPosLineRegion_Below, false, true);
    m_moveInProgress = false;
    QPointer<CJNClipWidget> now = model->selectedClipWidget();
    if (button == Qt::RightButton) {
        const QPoint global =
            now && now->parentWidget() ? now->parentWidget()->mapToGlobal(now->pos()) : QCursor::pos();
        // A receiver may edit the model, which can rebuild this row away or the block with it.
        QPointer<CJNTrackWidget> self(this);
        emit rightButtonClicked(global);
        if (!self)
            return;
    }
    emit clipClicked(now.data());
}

// ---- Live trim shift -----------------------------------------------------------------------------

void CJNTrackWidget::on_triming(int offset, ClipMoveType type)
{
    placeDeferredBlocks();
    if (offset == 0 || type == ClipMoveType_Move)
        return;
    auto* trimmed = qobject_cast<CJNClipWidget*>(sender());
    const int index = trimmed ? m_clipWidgets.indexOf(trimmed) : -1;
    if (index < 0)
        return;
    // The commit re-reads this row from the model (posChanged reaches on_updateClipPos first, as
    // it was connected first); the frozen copy must follow it.
    connect(trimmed, &CJNClipWidget::posChanged, this, &CJNTrackWidget::onMainRowTrimCommitted,
            Qt::UniqueConnection);
    const int d = offset - m_lastTrimOffset;
    auto shift = [d](CJNClipWidget* block) {
        block->move(block->x() + d, block->y());
        if (CJNClipWidget* marker = block->nextTransition())
            marker->move(marker->x() + d, marker->y());
    };
    if (type == ClipMoveType_LeftTrim) {
        for (int i = 0; i < index; ++i)
            shift(m_clipWidgets[i]);
    } else if (type == ClipMoveType_RightTrim) {
        for (int i = index + 1; i < m_clipWidgets.size(); ++i)
            shift(m_clipWidgets[i]);
    }
    m_lastTrimOffset = offset;
}

void CJNTrackWidget::onMainRowTrimCommitted()
{
    placeDeferredBlocks();
    if (auto* block = qobject_cast<CJNClipWidget*>(sender()))
        disconnect(block, &CJNClipWidget::posChanged, this, &CJNTrackWidget::onMainRowTrimCommitted);
    if (m_isMainRow && !m_isFrozenCopy)
        syncMainRowTwin();
}

// ---- Split ---------------------------------------------------------------------------------------

bool CJNTrackWidget::splitClipAt(int64_t t)
{
    CJNClipWidget* block = nullptr;
    for (CJNClipWidget* b : m_clipWidgets)
        if (Holds(b, t)) {
            block = b;
            break;
        }
    if (!block)
        return false;
    const int tt = block->trackType();
    if ((tt != JNBlockFamily_Video && tt != JNBlockFamily_Audio) || t == block->startTime() ||
        t == block->endTime() || !m_track)
        return false;
    const int64_t start = block->startTime();
    const int64_t end = block->endTime();
    if (end - start > 99 && end - t > 99 && t - start > 99) {
        const int index = clipIndexOfBlock(block);
        const bool selected = Model()->selectedClipWidget() == block;
        const bool ok = index >= 0 && m_track->splitClip(index, JNMsToUs(t));
        if (ok && selected)
            Model()->setLastEditPosition(rowPosition(), start);
        rebuildClipWidgets();
        syncMainRowTwin();
        if (ok && m_isMainRow)
            on_curEditClipChanged();
        return ok;
    }
    auto* toast = new CJNReminderWidget(tr("The segment is too short to split!"), this);
    toast->popup();
    return false;
}
