// Adding materials to the timeline: a click on the browser's add button and the engine item behind
// a block dropped on a row.

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"

void CJNTimeLineWidget::addItem(const SJNAssetItemInfo* item)
{
    addItemAt(item, false);
}

void CJNTimeLineWidget::addItemAt(const SJNAssetItemInfo*, bool) {}

bool CJNTimeLineWidget::prepareEmptyTimelineForMedia(const QString&)
{
    return false;
}

CJNClip* CJNTimeLineWidget::addMediaToEmptyTimeline(const QString&, int64_t)
{
    return nullptr;
}

bool CJNTimeLineWidget::applyFirstMediaVideoSize(CJNTimeline*, const QString&)
{
    return false;
}

bool CJNTimeLineWidget::firstMediaVideoSize(CNvStreamingContext*, const QString&, int*, int*)
{
    return false;
}

void CJNTimeLineWidget::addDefaultRawEffects(CJNClip*) {}

void CJNTimeLineWidget::onAddedClip(CJNTrackWidget*, CJNClipWidget*, AddedClipInfo)
{
    releaseNeedleForMouse();
}

void CJNTimeLineWidget::onClipAddCancel(JNItemType)
{
    releaseNeedleForMouse();
}

void CJNTimeLineWidget::onAddFilterOnClip() {}

void CJNTimeLineWidget::finishAddItem() {}

bool CJNTimeLineWidget::addMediaItemToMainTrack(const SJNAssetItemInfo*)
{
    return false;
}

bool CJNTimeLineWidget::addTransitionAtNeedle(const SJNAssetItemInfo*)
{
    return false;
}

bool CJNTimeLineWidget::addItemThroughPaste(const SJNAssetItemInfo*, bool)
{
    return false;
}

bool CJNTimeLineWidget::createDroppedItem(CJNTrackWidget*, CJNClipWidget*, const AddedClipInfo&)
{
    return false;
}
