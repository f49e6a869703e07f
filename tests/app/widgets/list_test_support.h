/*
 * Gives tests a timeline view model that registers itself when built and registers null, not its
 * predecessor, when destroyed, plus item records filled from a kind, a duration and a path.
 */
#pragma once
// Helpers of the tile-list tests: a timeline model stand-in and item records.

#include "app/model/jn_asset_item_info.h"
#include "app/widgets/common/jn_item_type.h"
#include "app/widgets/jn_timeline_view_model.h"

namespace {

struct FakeTimeline : IJNTimelineViewModel
{
    double pxPerMs = 0.1;
    float ui = 1.0f;
    bool empty = true;
    FakeTimeline() { setTimelineViewModel(this); }
    ~FakeTimeline() override { setTimelineViewModel(nullptr); }
    double scale() const override { return pxPerMs; }
    float uiScale() const override { return ui; }
    bool isAllTrackEmpty() const override { return empty; }
};

inline SJNAssetItemInfo record(JNItemType type, int64_t durationUs, const QString& path = "/media/a.mp4")
{
    SJNAssetItemInfo r;
    r.type = type;
    r.duration = durationUs;
    r.name = "a.mp4";
    // Fixed text: it stays at ten seconds even when the duration argument says otherwise.
    r.durationText = "00:00:10";
    r.filePath = path;
    return r;
}

} // namespace
