// The clip edit panel against the wrapper writes it makes:
// - a 100-step opacity drag on a 720p clip through the panel (each step writes the positioner and
//   the host re-seeks the preview), until the engine has shown the last value, against the same 100
//   wrapper writes and one seek (target: at least 0.8 of the plain speed);
// - background apply-to-all over 500 clips through the panel (writes and its one undo snapshot),
//   against the same positioner writes made directly, with and without that snapshot (target: at
//   least 0.9 of the plain speed).
// Each checks that the work happened (the last opacity, the blur mode on every clip).
// Run under an X server: xvfb-run -a bench_panels_panels

#include "bench/bench_media.h"
#include "bench/panels/panel_bench_support.h"

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_project_xml_service.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/panels/jn_clip_edit_panel.h"
#include "app/panels/jn_edit_panel.h"
#include "app/persistence/jn_project_xml.h"
#include "app/widgets/jn_slider_pair.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "engine/streaming/nv_streaming_context_callback.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QWindow>
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

namespace {

constexpr int kSteps = 100;
constexpr int kClips = 500;

// The main timeline emptied to its background track plus a main track of `clips` clips of the file.
struct SProject
{
    CJNTimeline* timeline = nullptr;
    CJNVideoTrack* main = nullptr;

    bool Make(const QString& file, int clips, int64_t length)
    {
        timeline = Manager().getMainTimeline(true);
        if (!timeline)
            return false;
        for (int64_t i = timeline->videoTrackCount() - 1; i >= 1; --i)
            timeline->removeVideoTrack(uint32_t(i));
        main = timeline->appendVideoTrack();
        for (int i = 0; main && i < clips; ++i) {
            if (!main->appendClipWithTrim(file, 0, length))
                return false;
        }
        return main != nullptr;
    }
    CJNVideoClip* Clip(int i) const { return qobject_cast<CJNVideoClip*>(main->getClipByIndex(i)); }
};

// The time of the last seek the engine reported done.
class CSeekRecorder : public CNvDummyStreamingContextCallback
{
public:
    void OnSeekCompleted(CNvProjTimeline*, int64_t time) override { last = time; }
    std::atomic<int64_t> last{-1};
};

CSeekRecorder g_seeks;

// Seeks are handled in order: once a seek to a time nobody else asks for is done, every seek asked
// for before it is done too (or was dropped for a later one), and the frame shows the clip's
// present values.
bool SeeksDone(CJNTimeline* timeline)
{
    static int64_t marker = 1000000;
    marker = marker == 1000000 ? 1000001 : 1000000;
    if (!Manager().seekTimeline(timeline, marker, 0, 0))
        return false;
    return PumpUntil([] { return g_seeks.last == marker; });
}

struct SPlayback
{
    std::unique_ptr<CNvLiveWindowWidget> window;
    SProject project;
    const char* failure = nullptr;

    SPlayback()
    {
        const QString file =
            BenchMediaFile("panels_720p.mp4", BenchTestPatternClipArguments(1280, 720, 25, 4));
        if (file.isEmpty())
            failure = "no media";
        else if (!project.Make(file, 1, 4000000))
            failure = "no main timeline";
        if (failure)
            return;
        window = std::make_unique<CNvLiveWindowWidget>();
        window->resize(640, 360);
        window->show();
        if (!PumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }))
            failure = "the live window is not shown";
        else if (!Manager().connectTimelineWithLiveWindow(project.timeline, window.get()))
            failure = "the live window does not connect";
        else if (Manager().setStreamingContextCallback(&g_seeks) != 0 || !SeeksDone(project.timeline))
            failure = "no seek";
    }
    ~SPlayback()
    {
        static CNvDummyStreamingContextCallback quiet;
        Manager().setStreamingContextCallback(&quiet);
        if (window)
            Manager().disconnectLiveWindow(window.get());
    }
};

// Made on first use and gone before the application object.
std::unique_ptr<SPlayback> g_playback;

SPlayback& Playback()
{
    if (!g_playback)
        g_playback = std::make_unique<SPlayback>();
    return *g_playback;
}

void BM_PanelOpacityDrag(benchmark::State& state)
{
    SPlayback& playback = Playback();
    if (playback.failure) {
        state.SkipWithError(playback.failure);
        return;
    }
    CJNEditPanel host;
    SJNEditBlock block;
    block.trackType = 0;
    block.track = playback.project.main;
    block.indexInRow = 0;
    host.onBlockClicked(&block);
    auto* opacity = host.clipPage()->findChild<CJNDoubleSlider*>(QStringLiteral("slider_opacity"));
    if (!opacity) {
        state.SkipWithError("no opacity slider");
        return;
    }
    bool up = false;
    for (auto _ : state) {
        up = !up;
        for (int i = 1; i <= kSteps; ++i)
            opacity->setValue(up ? i / double(kSteps) : 1.0 - i / double(kSteps));
        if (!SeeksDone(playback.project.timeline))
            state.SkipWithError("the preview did not settle");
    }
    CJNFilter* positioner = playback.project.Clip(0)->getPositioner();
    if (!positioner || std::abs(positioner->getFloatParam("Opacity") - (up ? 1.0 : 0.0)) > 1e-6)
        state.SkipWithError("the last value was not written");
    state.SetItemsProcessed(state.iterations() * kSteps);
}

void BM_DirectOpacityWritesAndOneSeek(benchmark::State& state)
{
    SPlayback& playback = Playback();
    if (playback.failure) {
        state.SkipWithError(playback.failure);
        return;
    }
    CJNVideoClip* clip = playback.project.Clip(0);
    clip->setPositionerEnabled(true);
    CJNFilter* positioner = clip->getPositioner();
    if (!positioner) {
        state.SkipWithError("no positioner");
        return;
    }
    CJNTimeline* timeline = playback.project.timeline;
    bool up = false;
    for (auto _ : state) {
        up = !up;
        for (int i = 1; i <= kSteps; ++i)
            positioner->setFloatParam("Opacity", up ? i / double(kSteps) : 1.0 - i / double(kSteps));
        Manager().seekTimeline(timeline, Manager().getTimelineCurrentPosition(timeline), 0, 0);
        if (!SeeksDone(timeline))
            state.SkipWithError("the preview did not settle");
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}

struct SManyClips
{
    SProject project;
    bool ready = false;
    SManyClips()
    {
        const QString file =
            BenchMediaFile("panels_small.mp4", BenchTestPatternClipArguments(320, 180, 25, 1));
        ready = !file.isEmpty() && project.Make(file, kClips, 200000);
    }
};

SManyClips& ManyClips()
{
    static SManyClips clips;
    return clips;
}

bool AllBlurred(const SProject& project, double radius)
{
    for (int i = 1; i < project.main->clipCount(); ++i) {
        CJNFilter* positioner = project.Clip(i)->getPositioner();
        if (!positioner || positioner->getIntParam("Background Mode") != 1 ||
            positioner->getFloatParam("Background Blur Radius") != radius)
            return false;
    }
    return true;
}

void BM_PanelBackgroundApplyAll(benchmark::State& state)
{
    SManyClips& clips = ManyClips();
    if (!clips.ready) {
        state.SkipWithError("no engine or media");
        return;
    }
    CJNEditPanel host;
    SJNEditBlock block;
    block.trackType = 0;
    block.track = clips.project.main;
    block.indexInRow = 0;
    host.onBlockClicked(&block);
    CJNClipEditPanel* page = host.clipPage();
    page->findChild<QPushButton*>(QStringLiteral("btn_FrameBackgound"))->click();
    page->findChild<QComboBox*>(QStringLiteral("comboBox_backgroundType"))->setCurrentIndex(2);
    auto* blurs = page->findChild<QListWidget*>(QStringLiteral("listWidget_bkBlur"));
    auto* apply = page->findChild<QPushButton*>(QStringLiteral("btn_applyall_bk"));
    int tile = 0;
    for (auto _ : state) {
        tile = (tile + 1) % 4;
        blurs->setCurrentRow(tile);
        apply->click();
    }
    if (!AllBlurred(clips.project, (tile + 1) * 12.5))
        state.SkipWithError("the clips were not written");
    state.SetItemsProcessed(state.iterations() * (kClips - 1));
}

void DirectWrites(benchmark::State& state, bool snapshot)
{
    SManyClips& clips = ManyClips();
    if (!clips.ready) {
        state.SkipWithError("no engine or media");
        return;
    }
    int tile = 0;
    for (auto _ : state) {
        tile = (tile + 1) % 4;
        for (int i = 1; i < clips.project.main->clipCount(); ++i) {
            CJNVideoClip* clip = clips.project.Clip(i);
            clip->setPositionerEnabled(true);
            CJNFilter* positioner = clip->getPositioner();
            positioner->setMenuParam("Background Mode", 1);
            positioner->setFloatParam("Background Blur Radius", (tile + 1) * 12.5);
        }
        if (snapshot)
            Manager().saveCurrentOperation(QStringLiteral("bk setting applyall"));
    }
    if (!AllBlurred(clips.project, (tile + 1) * 12.5))
        state.SkipWithError("the clips were not written");
    state.SetItemsProcessed(state.iterations() * (kClips - 1));
}

void BM_DirectBackgroundWrites(benchmark::State& state)
{
    DirectWrites(state, false);
}

void BM_DirectBackgroundWritesAndSnapshot(benchmark::State& state)
{
    DirectWrites(state, true);
}

} // namespace

BENCHMARK(BM_PanelOpacityDrag)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectOpacityWritesAndOneSeek)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PanelBackgroundApplyAll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectBackgroundWrites)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectBackgroundWritesAndSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return RunPanelBenchmarks(argc, argv, [] { g_playback.reset(); });
}
