// A zoom step and a scroll step of the timeline frame with 2,000 clips on the main track, against a
// plain loop that moves and resizes as many child widgets to the same geometries (and the same
// shown/hidden states). Goal: each step within one 60 Hz frame (16.7 ms), and at most twice the
// plain loop. Each measured step includes the event processing that follows it (layout and paint
// requests), in both the frame and the plain loop.
//
// Run: QT_QPA_PLATFORM=offscreen bench_timeline_timeline_zoom (it sets offscreen when unset).

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "bench/bench_media.h"
#include "bench/bench_support.h"

#include <QApplication>
#include <QLayout>
#include <QScrollBar>
#include <QSlider>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kClips = 2000;
constexpr int64_t kClipLength = 1000000; // µs

class NotPlaying : public IJNTimelineWidgetHost
{
public:
    bool isPlaying() const override { return false; }
};

struct Geometry
{
    QVector<QRect> rects;
    QVector<bool> shown;
};

struct Frame
{
    NotPlaying host;
    std::unique_ptr<CJNTimeLineWidget> widget;
    CJNTrackWidget* row = nullptr;
    bool ready = false;

    // Every child of the main row: the blocks and the markers at their cuts.
    Geometry capture() const
    {
        Geometry g;
        for (QWidget* child : row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            g.rects.append(child->geometry());
            g.shown.append(!child->isHidden());
        }
        return g;
    }
};

Frame& TheFrame()
{
    static Frame frame;
    if (frame.ready)
        return frame;
    QuietStderr quiet;
    const QString video = BenchMediaFile("zoom_bench_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=4",
                                                                 "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                                                 "yuv420p"});
    CJNTimeline* timeline = CJNEngineManager::getInstance()->getMainTimeline(true);
    if (video.isEmpty() || !timeline)
        return frame;
    CJNVideoTrack* main = timeline->appendVideoTrack();
    main->uiIndex = 1;
    for (int i = 0; i < kClips; ++i)
        main->appendClipWithTrim(video, (i % 3) * 1000000, (i % 3) * 1000000 + kClipLength);
    frame.widget = std::make_unique<CJNTimeLineWidget>(nullptr, &frame.host);
    frame.widget->resize(1144, 600);
    frame.widget->show();
    frame.widget->layout()->activate();
    QApplication::processEvents();
    frame.widget->setTotalDuration(timeline->getDuration());
    frame.widget->initViewport();
    frame.widget->setTimeline(timeline);
    frame.row = frame.widget->trackListWidget()->mainTrackRow();
    frame.row->setTrack(main);
    frame.row->rebuildClipWidgets();
    CJNTimelineWidgetManager::instance()->setAllTrackEmpty(false);
    frame.widget->onSaveOpration();
    QApplication::processEvents();
    frame.ready = frame.row->clipWidgets().size() == kClips;
    if (!frame.ready)
        std::fprintf(stderr, "zoom bench: %d blocks instead of %d\n", int(frame.row->clipWidgets().size()), kClips);
    return frame;
}

// A mid zoom, about ten clips in view, and the view in the middle of the content (the editable
// length runs on past the content).
void MidView(Frame& frame)
{
    QSlider* zoom = frame.widget->zoomSlider();
    zoom->setValue(zoom->minimum() + int((zoom->maximum() - zoom->minimum()) * 0.42));
    QScrollBar* scroll = frame.widget->horizontalScrollBar();
    const double middleMs = kClips * kClipLength / 1000 / 2;
    scroll->setValue(int(middleMs * CJNTimelineWidgetManager::instance()->scale()) - 500);
    QApplication::processEvents();
}

int Shown(const Geometry& g)
{
    int n = 0;
    for (bool shown : g.shown)
        n += shown;
    return n;
}

int Differing(const Geometry& a, const Geometry& b)
{
    int n = 0;
    for (int i = 0; i < a.rects.size(); ++i)
        n += a.rects[i] != b.rects[i] || a.shown[i] != b.shown[i];
    return n;
}

// The two states a step alternates between, and a plain parent with as many children.
struct Plain
{
    Geometry a, b;
    std::unique_ptr<QWidget> parent;
    QVector<QWidget*> children;

    void build()
    {
        parent = std::make_unique<QWidget>();
        parent->resize(1144, 600);
        for (int i = 0; i < a.rects.size(); ++i)
            children.append(new QWidget(parent.get()));
        apply(a);
        parent->show();
        QApplication::processEvents();
    }
    void apply(const Geometry& g)
    {
        for (int i = 0; i < children.size(); ++i) {
            children[i]->setGeometry(g.rects[i]);
            if (children[i]->isHidden() == g.shown[i])
                children[i]->setVisible(g.shown[i]);
        }
    }
};

template <typename Step> void Run(benchmark::State& state, Step step)
{
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        step(flip);
        QApplication::processEvents();
    }
}

// The two states each step alternates between, as the frame's own benchmark met them. The frame's
// view drifts from one benchmark to the next (a zoom step can lengthen the editable length, which
// moves the mid view), so the plain loop takes the very geometries the frame's step moved between.
struct StepStates
{
    Geometry before, after;
    bool taken = false;
};

StepStates& ZoomStates()
{
    static StepStates states;
    return states;
}

StepStates& ScrollStates()
{
    static StepStates states;
    return states;
}

void ZoomStep(Frame& frame, bool in)
{
    if (in)
        frame.widget->on_smallSlider_clicked();
    else
        frame.widget->on_bigSlider_clicked();
}

void ScrollStep(Frame& frame, bool right)
{
    QScrollBar* scroll = frame.widget->horizontalScrollBar();
    scroll->setValue(scroll->value() + (right ? 120 : -120));
}

using StepFunction = void (*)(Frame&, bool);

// Brings the frame to the mid view and records the two states one step moves it between.
void TakeStates(Frame& frame, StepStates& states, StepFunction step)
{
    MidView(frame);
    states.before = frame.capture();
    step(frame, true);
    states.after = frame.capture();
    step(frame, false);
    states.taken = true;
}

void Count(benchmark::State& state, const StepStates& states)
{
    state.counters["widgets_changed"] = Differing(states.before, states.after);
    state.counters["widgets_shown"] = Shown(states.before);
}

void RunFrameStep(benchmark::State& state, StepStates& states, StepFunction step)
{
    Frame& frame = TheFrame();
    if (!frame.ready) {
        state.SkipWithError("no timeline");
        return;
    }
    TakeStates(frame, states, step);
    Count(state, states);
    Run(state, [&](bool forth) { step(frame, forth); });
}

void RunPlainStep(benchmark::State& state, StepStates& states, StepFunction step)
{
    Frame& frame = TheFrame();
    if (!frame.ready) {
        state.SkipWithError("no timeline");
        return;
    }
    if (!states.taken)
        TakeStates(frame, states, step);
    Plain plain;
    plain.a = states.before;
    plain.b = states.after;
    plain.build();
    Count(state, states);
    Run(state, [&](bool forth) { plain.apply(forth ? plain.b : plain.a); });
}

void BM_ZoomStep(benchmark::State& state)
{
    RunFrameStep(state, ZoomStates(), ZoomStep);
}

void BM_PlainZoomStep(benchmark::State& state)
{
    RunPlainStep(state, ZoomStates(), ZoomStep);
}

void BM_ScrollStep(benchmark::State& state)
{
    RunFrameStep(state, ScrollStates(), ScrollStep);
}

void BM_PlainScrollStep(benchmark::State& state)
{
    RunPlainStep(state, ScrollStates(), ScrollStep);
}

} // namespace

BENCHMARK(BM_ZoomStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainZoomStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainScrollStep)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TheFrame().widget.reset();
    delete CJNEngineManager::getInstance();
    return 0;
}
