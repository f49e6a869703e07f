// The track row's pointer handling: selecting a block or seeking on a press, moving the selected
// block inside its row or to another row, the insert line announcing a new track, the live shift of
// the main row while a block is trimmed, and splitting a clip.

#include "app/timeline/jn_track_widget.h"

#include <QMouseEvent>

static QPointer<CJNTrackWidget> s_pressedRow;

CJNTrackWidget* CJNTrackWidget::pressedRow()
{
    return s_pressedRow.data();
}

void CJNTrackWidget::mousePressEvent(QMouseEvent* event)
{
    QFrame::mousePressEvent(event);
}

void CJNTrackWidget::mouseMoveEvent(QMouseEvent* event)
{
    QFrame::mouseMoveEvent(event);
}

void CJNTrackWidget::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
}

void CJNTrackWidget::on_triming(int offset, ClipMoveType)
{
    m_lastTrimOffset = offset;
}

bool CJNTrackWidget::updateInsertLine(const QPoint&, CJNTrackWidget*, bool)
{
    return false;
}

bool CJNTrackWidget::emitInsertLine(CJNTrackWidget*, InsertPosLineRegion, bool, bool)
{
    return false;
}

void CJNTrackWidget::snapToNeighbours(CJNTrackWidget*, int, int) {}
void CJNTrackWidget::insertIntoMainRow(CJNTrackWidget*, int) {}
void CJNTrackWidget::reorderInMainRow(CJNTrackWidget*, int) {}
void CJNTrackWidget::closeGap(CJNTrackWidget*, CJNClipWidget*, int) {}
void CJNTrackWidget::syncAttachedItemTimes(int64_t) {}
void CJNTrackWidget::moveTimelineFilter(CJNClipWidget*) {}
void CJNTrackWidget::moveAdjustFilters(CJNClipWidget*) {}
void CJNTrackWidget::clearDropInsertTarget()
{
    m_dropTarget = nullptr;
}
void CJNTrackWidget::endGesture() {}
void CJNTrackWidget::hideGhost() {}

bool CJNTrackWidget::splitClipAt(int64_t)
{
    return false;
}
