#pragma once
// The set-up the track-list benchmarks share: the main timeline with its main track, a shown
// 1920x1080 track list at a fixed zoom, and clips of one short generated video.

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "bench/bench_media.h"

#include <memory>

struct STrackListBench
{
    QString video; // a 4 s 320x240 H.264 clip
    CJNTimeline* timeline = nullptr;
    CJNVideoTrack* main = nullptr;
    std::unique_ptr<CJNTrackListWidget> list;
};

// False when the clip or the timeline cannot be made.
inline bool SetUpTrackListBench(double pixelsPerMs, STrackListBench* out)
{
    out->video = BenchMediaFile("bench_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4", "-c:v",
                                                   "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    if (out->video.isEmpty())
        return false;
    out->timeline = CJNEngineManager::getInstance()->getMainTimeline(true);
    if (!out->timeline)
        return false;
    out->main = out->timeline->videoTrackCount() > 1 ? out->timeline->getVideoTrackByIndex(1)
                                                     : out->timeline->appendVideoTrack();
    if (!out->main)
        return false;
    CJNTimelineWidgetManager* model = CJNTimelineWidgetManager::instance();
    model->setUiScale(1.0f);
    model->setScale(pixelsPerMs);
    out->list = std::make_unique<CJNTrackListWidget>();
    out->list->resize(1920, 1080);
    out->list->show();
    return true;
}
