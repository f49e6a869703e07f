// A storyboard text of height 2000 (three glyphs of DejaVu Sans filling a 1080p frame, with a
// feathered shadow) drawn frame after frame with unchanged text, in an export context (creation
// flag 0, no context update: the first frame rasterises) against the same text in a real-time
// context (creation flag 1, rasterised by the context update), in one process. The shadow's
// Gaussian blur is missing from this engine set-up, so a part of the look cannot be made, as when a
// caption's fill image is missing: that used to make every glyph's masks again on every frame.
// Each frame reads one pixel row back, which waits for the GPU. Goal: the export frame costs at most
// 1.5x the real-time frame (BM_ExportContextTextFrame / BM_RealtimeContextTextFrame <= 1.5) and
// neither makes glyph masks again: the counter "masks_per_frame" (glyph masks made by the effect's
// text render context, over the timed frames) must be 0 in both; "ink" > 0 shows the text drawn.
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "bench/bench_support.h"
#include "bench/storyboard/storyboard_text_rig.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/storyboard/nv_storyboard_effect.h"
#include "engine/storyboard/nv_storyboard_renderer.h"
#include "engine/storyboard/nv_storyboard_text_renderer.h"
#include "engine/text/nv_storyboard_text_render_context.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

SStoryboardTextRig* g = nullptr;

QString Description()
{
    return QString("<storyboard sceneWidth=\"%1\" sceneHeight=\"%2\"><textTrack source=\"WAV\" height=\"2000\" "
                   "fontFamily=\"DejaVu Sans\" clipDuration=\"100000\" drawShadow=\"1\" shadowFeather=\"10\"/>"
                   "</storyboard>")
        .arg(kWidth)
        .arg(kHeight);
}

bool SetUp()
{
    static SStoryboardTextRig bench;
    g = &bench;
    return bench.OpenWithFrames(kWidth, kHeight);
}

// One storyboard effect with one context made with the given creation flag, as the engine makes
// them: 0 for an export, non-zero for playback.
struct SRun
{
    CNvComPtr<INvVideoEffect> effect;
    CNvComPtr<INvEffectContext> context;
    CNvComPtr<INvEffectSettings> settings;
    int64_t time = 0;

    explicit SRun(uint8_t creationFlag)
    {
        NvCreateStoryboardEffect("storyboard", g->manager.Get(), 1, effect.ReleaseAndGetAddressOf());
        if (effect) {
            effect->CreateEffectContext(creationFlag, context.ReleaseAndGetAddressOf());
            effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
        }
        if (settings) {
            settings->SetTimes(0, 0, 100000000);
            settings->SetStringParam(110, Description());
            settings->SetStringParam(120, ":/");
        }
        if (effect && context && settings) {
            effect->PrepareRenderer();
            SNvVideoResolution resolution{kWidth, kHeight, 1, 1, 1, 1, 0};
            effect->UpdateContext(context.Get(), settings.Get(), &resolution, 0);
        }
    }
    ~SRun()
    {
        if (context)
            context->ReleaseResourcesOnce();
        if (effect)
            effect->CleanupRenderer();
    }
    bool Frame()
    {
        time += 40000;
        settings->SetTimes(time, 0, 100000000);
        return g->RenderFrame(effect.Get(), settings.Get(), context.Get());
    }
    int64_t Masks() const
    {
        auto* storyboard = dynamic_cast<CNvStoryboard*>(effect.Get());
        return storyboard && storyboard->TextRenderer() ? storyboard->TextRenderer()->GlyphMasksMade() : -1;
    }
};

void RunFrames(benchmark::State& state, uint8_t creationFlag)
{
    SRun run(creationFlag);
    // A few frames first: a look part that cannot be made is tried again a few times.
    if (!run.settings || !run.Frame() || !run.Frame() || !run.Frame() || !run.Frame()) {
        state.SkipWithError("no storyboard text");
        return;
    }
    const int64_t masks = run.Masks();
    int ink = 0;
    for (auto _ : state) {
        run.Frame();
        ink = g->InkAcrossTheMiddle();
    }
    if (ink < 100)
        state.SkipWithError("the text is not drawn");
    state.counters["ink"] = ink;
    state.counters["masks_per_frame"] =
        double(run.Masks() - masks) / double(std::max<int64_t>(1, state.iterations()));
}

void BM_ExportContextTextFrame(benchmark::State& state)
{
    RunFrames(state, 0);
}

void BM_RealtimeContextTextFrame(benchmark::State& state)
{
    RunFrames(state, 1);
}

} // namespace

BENCHMARK(BM_RealtimeContextTextFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportContextTextFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    NvRegisterStoryboardEffects();
    if (!SetUp()) {
        std::fprintf(stderr, "text_export_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g->CloseWithFrames();
    return 0;
}
