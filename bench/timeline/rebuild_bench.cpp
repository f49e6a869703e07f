// The track list laid out afresh from the model (`rebuildRows`: rows made again from the saved row
// positions and every block filled in from its clip; the main row and its frozen copy keep their
// block widgets where the clip behind them is unchanged) over a 1,000-block project on every row kind
// (400 clips on the main row with a marker on every cut, 100 on each of two video rows, 200 on an
// audio row, 100 timeline effects on one effect row and 100 adjustments on another), in a shown
// 1920x1080 list, against a plain loop that throws away as many parent widgets and creates and places
// as many QWidgets in them as the rebuild makes (blocks, markers and the main row's frozen copy).
// Goal: the rebuild at most 3x the plain loop; the ratio is reported as the counter "ratio" of the
// rebuild (the plain loop runs first). Each benchmark checks that the work happened.
// Run: QT_QPA_PLATFORM=offscreen bench_timeline_rebuild

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "bench/bench_media.h"
#include "bench/bench_support.h"
#include "bench/timeline/track_list_bench_support.h"

#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kMainClips = 400;
constexpr int kVideoRowClips = 100; // on each of two video rows
constexpr int kAudioClips = 200;
constexpr int kEffects = 100;
constexpr int kAdjustments = 100;
constexpr int kBlocks = kMainClips + 2 * kVideoRowClips + kAudioClips + kEffects + kAdjustments;
constexpr int64_t kClipUs = 200000;
constexpr double kScale = 0.25; // px per ms: a clip is 50 px wide

STrackListBench g_bench;

bool BuildFixture()
{
    const QString audio =
        BenchMediaFile("bench_tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
                                          "4", "-ac", "2", "-c:a", "pcm_s16le"});
    QuietStderr quiet;
    if (audio.isEmpty() || !SetUpTrackListBench(kScale, &g_bench))
        return false;
    const QString& video = g_bench.video;
    CJNVideoTrack* main = g_bench.main;

    for (int i = 0; i < kMainClips; ++i)
        if (!main->addClip(video, i * kClipUs, (i % 10) * 100000, (i % 10) * 100000 + kClipUs))
            return false;
    // Saved row positions as the list writes them: effect rows 1 and 2, video rows 3 and 4, the
    // main row 5, the audio row 6.
    for (int r = 0; r < 2; ++r) {
        CJNVideoTrack* track = g_bench.timeline->appendVideoTrack();
        if (!track)
            return false;
        track->uiIndex = 4 - r;
        for (int i = 0; i < kVideoRowClips; ++i)
            if (!track->addClip(video, (2 * i + r) * kClipUs, 0, kClipUs))
                return false;
    }
    CJNAudioTrack* sound = g_bench.timeline->appendAudioTrack();
    if (!sound)
        return false;
    sound->uiIndex = 6;
    for (int i = 0; i < kAudioClips; ++i)
        if (!sound->addClip(audio, i * kClipUs, 0, kClipUs))
            return false;
    for (int i = 0; i < kEffects + kAdjustments; ++i) {
        const bool adjust = i >= kEffects;
        CJNTimelineFilter* filter = g_bench.timeline->addBuiltinTimelineVideoFx(
            (adjust ? i - kEffects : i) * kClipUs * 2, kClipUs, "Sharpen");
        if (!filter)
            return false;
        filter->uiIndex = adjust ? 2 : 1;
        filter->displayName = QStringLiteral("Sharpen %1").arg(i);
        if (adjust)
            filter->setAttachment(QStringLiteral("Adjust"), QStringLiteral("filter%1").arg(i));
    }
    return true;
}

// Blocks and markers of every row of the list, the frozen copy of the main row included.
int WidgetsShown(int* blocks)
{
    int n = 0;
    *blocks = 0;
    QList<CJNTrackWidget*> rows;
    for (int i = 1; i < g_bench.list->count() - 1; ++i)
        rows << g_bench.list->trackRowAt(i);
    rows << g_bench.list->frozenMainTrackRow();
    for (CJNTrackWidget* row : rows) {
        if (row != g_bench.list->frozenMainTrackRow())
            *blocks += row->clipWidgets().size();
        n += row->clipWidgets().size() + row->transitionWidgets().size();
    }
    return n;
}

int g_widgets = 0; // what one rebuild makes

void BM_PlainWidgetsInAsManyRows(benchmark::State& state)
{
    QWidget top;
    top.resize(1920, 1080);
    top.show();
    // One parent per row of the list (the null rows and the frozen copy aside: they are kept).
    const int parents = 7;
    const int perParent = g_widgets / parents;
    std::vector<QWidget*> rows;
    for (auto _ : state) {
        qDeleteAll(rows);
        rows.clear();
        for (int p = 0; p < parents; ++p) {
            auto* row = new QWidget(&top);
            row->setGeometry(0, p * 80, 1920, 76);
            for (int i = 0; i < (p == 0 ? g_widgets - perParent * (parents - 1) : perParent); ++i) {
                auto* w = new QWidget(row);
                w->resize(70, 76);
                w->move(i * 50 - 10, 0);
                // As the rows do: only what lies in view is shown.
                if (i * 50 < 1920)
                    w->show();
            }
            row->show();
            rows.push_back(row);
        }
        benchmark::DoNotOptimize(rows.front()->children().size());
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    qDeleteAll(rows);
    state.counters["widgets"] = g_widgets;
}

void BM_RebuildRows(benchmark::State& state)
{
    QuietStderr quiet;
    int blocks = 0;
    int widgets = 0;
    for (auto _ : state) {
        g_bench.list->rebuildRows(g_bench.timeline);
        // The rows taken out of the list go with deleteLater: their deletion is part of the rebuild.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.PauseTiming();
        widgets = WidgetsShown(&blocks);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    if (blocks != kBlocks)
        state.SkipWithError("the rows do not hold a block per clip and filter");
    state.counters["blocks"] = blocks;
    state.counters["widgets"] = widgets;
}

// Times the plain loop first, then the rebuild, and reports their ratio.
void RunAndCompare()
{
    struct SReporter : benchmark::ConsoleReporter
    {
        double plain = 0;
        double rebuild = 0;
        void ReportRuns(const std::vector<Run>& runs) override
        {
            for (const Run& run : runs) {
                const double perIteration = run.GetAdjustedRealTime();
                if (run.benchmark_name().find("Plain") != std::string::npos)
                    plain = perIteration;
                else if (run.benchmark_name().find("RebuildRows") != std::string::npos)
                    rebuild = perIteration;
            }
            ConsoleReporter::ReportRuns(runs);
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.plain > 0 && reporter.rebuild > 0)
        std::printf("rebuildRows / plain widgets: %.2f (goal <= 3)\n", reporter.rebuild / reporter.plain);
}

} // namespace

BENCHMARK(BM_PlainWidgetsInAsManyRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RebuildRows)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ensureShellResources();
    benchmark::Initialize(&argc, argv);
    if (!BuildFixture()) {
        std::fprintf(stderr, "rebuild_bench: the 1,000-block project could not be built\n");
        return 1;
    }
    {
        // One rebuild first: it tells the plain loop how many widgets to make.
        QuietStderr quiet;
        g_bench.list->rebuildRows(g_bench.timeline);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        int blocks = 0;
        g_widgets = WidgetsShown(&blocks);
        if (blocks != kBlocks) {
            std::fprintf(stderr, "rebuild_bench: %d blocks for %d clips and filters\n", blocks, kBlocks);
            return 1;
        }
    }
    RunAndCompare();
    benchmark::Shutdown();
    {
        QuietStderr quiet;
        g_bench.list.reset();
        CJNTimelineWidgetManager::destroyInstance();
        delete CJNEngineManager::getInstance();
    }
    return 0;
}
