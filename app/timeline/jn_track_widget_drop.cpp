// A track row as a drop target: browser items carried as a block, effects and filters dropped onto
// clips or free space, transitions dropped near a cut, and media files from the desktop.

#include "app/timeline/jn_track_widget.h"

#include "app/model/jn_track.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

void CJNTrackWidget::dragEnterEvent(QDragEnterEvent* event)
{
    event->ignore();
}

void CJNTrackWidget::dragMoveEvent(QDragMoveEvent* event)
{
    event->ignore();
}

void CJNTrackWidget::dragLeaveEvent(QDragLeaveEvent* event)
{
    QFrame::dragLeaveEvent(event);
}

void CJNTrackWidget::dropEvent(QDropEvent* event)
{
    event->ignore();
}

void CJNTrackWidget::handleDragEnter(QDragEnterEvent*, bool) {}
void CJNTrackWidget::handleDragMove(QDragMoveEvent*, bool) {}
void CJNTrackWidget::handleDrop(QDropEvent*, bool) {}

bool CJNTrackWidget::fillAssetInfoFromFile(const QString&, SJNAssetItemInfo*)
{
    return false;
}

bool CJNTrackWidget::dragItemOf(const QDropEvent*, SJNAssetItemInfo*, bool*)
{
    return false;
}

void CJNTrackWidget::showTransitionHint() {}

bool CJNTrackWidget::dropCarriedBlock(QDropEvent*, CJNClipWidget*, const SJNAssetItemInfo&)
{
    return false;
}

bool CJNTrackWidget::dropTransitionMarker(QDropEvent*, CJNClipWidget*, const SJNAssetItemInfo&)
{
    return false;
}

bool CJNTrackWidget::dropEffectWithoutBlock(QDropEvent*, const QPoint&, const SJNAssetItemInfo&)
{
    return false;
}

void CJNTrackWidget::finishDrop(const SJNAssetItemInfo&) {}
void CJNTrackWidget::refuseDrop(QDropEvent* event)
{
    event->ignore();
}
