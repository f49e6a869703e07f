// The track list's share of dragging: the block a browser material makes while it is carried over
// the rows, drops on the insert lines and the null rows that make new rows (and engine tracks), moves
// of existing blocks into new rows, the insert line, and drag events in the spacing between rows.

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QPaintEvent>

int CJNTrackListWidget::trackTypeOfItemType(int itemType)
{
    return JNBlockFamilyForItemType(itemType);
}

bool CJNTrackListWidget::rowAcceptsBlock(const CJNTrackWidget*, const CJNClipWidget*) const
{
    return false;
}

CJNTrackWidget* CJNTrackListWidget::trackRowAtGap(const QPoint&) const
{
    return nullptr;
}

CJNTrackWidget* CJNTrackListWidget::insertTrackRowForBlock(CJNClipWidget*, int, int, bool)
{
    return nullptr;
}

CJNTrackWidget* CJNTrackListWidget::appendTrackRowForBlock(CJNClipWidget*, int, bool)
{
    return nullptr;
}

CJNTrackWidget* CJNTrackListWidget::moveBlockToNewTrackRow(CJNClipWidget*, int, int, CJNTrackWidget*, int)
{
    return nullptr;
}

void CJNTrackListWidget::onAddNewTrack(CJNTrackWidget*, InsertPosLineRegion, QWidget*)
{
}

void CJNTrackListWidget::onAddTrackUnderTopNullTrack(QWidget*, bool)
{
}

void CJNTrackListWidget::onAddTrackUpBottomNullTrack(QWidget*, bool)
{
}

void CJNTrackListWidget::onMoveToNewTrack(CJNTrackWidget*, InsertPosLineRegion, QWidget*, CJNTrackWidget*, int)
{
}

void CJNTrackListWidget::onShowInsertPosLine(QWidget*, InsertPosLineRegion&, bool& show)
{
    m_insertLineVisible = show;
}

void CJNTrackListWidget::onHidePosLine()
{
}

void CJNTrackListWidget::onAddMainVideoClip(SJNAssetItemInfo)
{
}

void CJNTrackListWidget::onClipAddStateChanged(ClipAddState state)
{
    m_clipAddState = state;
}

void CJNTrackListWidget::onAddClip(SJNAssetItemInfo)
{
}

void CJNTrackListWidget::dragEnterEvent(QDragEnterEvent* event)
{
    QListWidget::dragEnterEvent(event);
}

void CJNTrackListWidget::dragMoveEvent(QDragMoveEvent* event)
{
    QListWidget::dragMoveEvent(event);
}

void CJNTrackListWidget::dropEvent(QDropEvent* event)
{
    QListWidget::dropEvent(event);
}

void CJNTrackListWidget::paintEvent(QPaintEvent* event)
{
    QListWidget::paintEvent(event);
}
