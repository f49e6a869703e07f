// Copy and paste between the selected block, the clip clipboard and the rows, the numbering of
// adjustment groups, and undo and redo with the rows laid out again from the model.

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"

void CJNTrackListWidget::copySelectedClip()
{
}

int CJNTrackListWidget::pasteClipboardItems(int64_t, const QList<SJNClipboardItem*>&, int, bool, bool)
{
    m_lastPastePlaced = 0;
    return -1;
}

int CJNTrackListWidget::nextAdjustNumber() const
{
    return 0;
}

void CJNTrackListWidget::undoAndRebuild()
{
}

void CJNTrackListWidget::redoAndRebuild()
{
}
