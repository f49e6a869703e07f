// A 1080p frame of the catalogue's "Dip To Black" (the "storyboard wipe" effect over its embedded
// mask and overlay documents) against a frame of "Fade" ("video fade") mixing the same two clips,
// in the same process, three quarters through the transition (the mask drawn, the card at 54 %).
// Ratio to watch: BM_FadeTransition / BM_DipToBlack >= 0.3. Every iteration reads the centre pixel
// back, which waits for the GPU, and the last one is checked against the expected mix.
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "bench/storyboard/storyboard_gl_rig.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_compositor.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/effects/nv_video_fade.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/storyboard/nv_storyboard_effect.h"
#include "tests/engine/effects/test_video_effect_support.h"
#include "tests/engine/render/render_test_support.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kProgress = 0.75;
// The two clips: flat colours, so that the centre pixel tells the mix.
const uint8_t kFrom[4] = {200, 40, 30, 255};
const uint8_t kTo[4] = {30, 60, 210, 255};

struct SBench : SStoryboardGlRig
{
    CNvComPtr<INvVideoFrame> from, to, output;
};

SBench* g = nullptr;

CNvComPtr<INvVideoFrame> Flat(const uint8_t rgba[4])
{
    CNvComPtr<INvVideoFrame> f = g->GpuFrame(kWidth, kHeight);
    if (!f)
        return f;
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    for (size_t i = 0; i < pixels.size(); i += 4)
        for (int c = 0; c < 4; ++c)
            pixels[i + size_t(c)] = rgba[c];
    g->context->UploadTextureImage(f->GetTexture(), pixels.data(), kWidth * 4, 0, 0, kWidth, kHeight, 0, 0);
    return f;
}

bool SetUp()
{
    static SBench bench;
    g = &bench;
    // The transitions blend through the compositor.
    if (!bench.Open(true))
        return false;
    bench.from = Flat(kFrom);
    bench.to = Flat(kTo);
    bench.output = bench.GpuFrame(kWidth, kHeight);
    return bench.from && bench.to && bench.output;
}

void ReadCentre(uint8_t* pixel)
{
    g->context->DownloadTextureImage(g->output->GetTexture(), pixel, 4, kWidth / 2, kHeight / 2, 1, 1, 0, 0);
}

// The centre pixel within a few levels of the expected colour.
bool Shows(const uint8_t* pixel, const double want[3])
{
    for (int c = 0; c < 3; ++c)
        if (std::abs(pixel[c] - want[c]) > 3) {
            std::fprintf(stderr, "centre reads %d %d %d, expected %.0f %.0f %.0f\n", pixel[0], pixel[1],
                         pixel[2], want[0], want[1], want[2]);
            return false;
        }
    return true;
}

void SetTransitionTimes(INvEffectSettings* settings)
{
    settings->SetTimes(int64_t(kProgress * 1000000), 0, 1000000);
}

void BM_DipToBlack(benchmark::State& state)
{
    CNvComPtr<INvVideoEffect> wipe, storyboard;
    NvCreateVideoEffect("storyboard wipe", g->manager.Get(), true, wipe.ReleaseAndGetAddressOf());
    NvCreateVideoEffect("storyboard", g->manager.Get(), true, storyboard.ReleaseAndGetAddressOf());
    if (!wipe || !storyboard) {
        state.SkipWithError("no storyboard wipe effect");
        return;
    }
    wipe->SetNamedObject("storyboard", storyboard.Get());
    CNvComPtr<INvEffectContext> context;
    CNvComPtr<INvEffectSettings> settings;
    wipe->CreateEffectContext(1, context.ReleaseAndGetAddressOf());
    wipe->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    // As the catalogue's "Dip To Black" fixes them on a 16:9 timeline.
    settings->SetStringParam(100, QStringLiteral(":/appfx/storyboard/transition/diptoblack/wipemask.xml"));
    settings->SetStringParam(200, QStringLiteral(":/appfx/storyboard/transition/diptoblack/wipeoverlay.xml"));
    SetTransitionTimes(settings.Get());
    wipe->PrepareRenderer();
    INvVideoFrame* inputs[2] = {g->from.Get(), g->to.Get()};
    uint8_t pixel[4] = {};
    bool ok = NV_SUCCEEDED(wipe->Render(inputs, 2, g->output.Get(), settings.Get(), context.Get(), 0));
    for (auto _ : state) {
        ok = NV_SUCCEEDED(wipe->Render(inputs, 2, g->output.Get(), settings.Get(), context.Get(), 0)) && ok;
        ReadCentre(pixel);
    }
    // Three quarters through: the second clip under the card, whose opacity falls from 1 at 540 ms
    // to 0 at 1000 ms.
    const double card = (1000 - kProgress * 1000) / 460;
    const double want[3] = {kTo[0] * (1 - card), kTo[1] * (1 - card), kTo[2] * (1 - card)};
    if (!ok)
        state.SkipWithError("render failed");
    else if (!Shows(pixel, want))
        state.SkipWithError("the dip did not draw");
    context->ReleaseResourcesOnce();
    wipe->CleanupRenderer();
    storyboard->CleanupRenderer();
}

void BM_FadeTransition(benchmark::State& state)
{
    CNvComPtr<INvVideoEffect> fade;
    NvCreateVideoEffect("video fade", g->manager.Get(), true, fade.ReleaseAndGetAddressOf());
    if (!fade) {
        state.SkipWithError("no fade effect");
        return;
    }
    CNvComPtr<INvEffectSettings> settings;
    fade->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    settings->SetFloatParam(NV_VIDEO_FADE_PARAM_PROGRESS, kProgress);
    SetTransitionTimes(settings.Get());
    INvVideoFrame* inputs[2] = {g->from.Get(), g->to.Get()};
    uint8_t pixel[4] = {};
    bool ok = NV_SUCCEEDED(fade->Render(inputs, 2, g->output.Get(), settings.Get(), nullptr, 0));
    for (auto _ : state) {
        ok = NV_SUCCEEDED(fade->Render(inputs, 2, g->output.Get(), settings.Get(), nullptr, 0)) && ok;
        ReadCentre(pixel);
    }
    double want[3];
    for (int c = 0; c < 3; ++c)
        want[c] = kFrom[c] * (1 - kProgress) + kTo[c] * kProgress;
    if (!ok)
        state.SkipWithError("render failed");
    else if (!Shows(pixel, want))
        state.SkipWithError("the fade did not draw");
    fade->CleanupRenderer();
}

} // namespace

BENCHMARK(BM_FadeTransition)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DipToBlack)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    NvRegisterBuiltinVideoEffects();
    NvRegisterStoryboardEffects();
    if (!SetUp()) {
        std::fprintf(stderr, "wipe_preset_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g->from.Reset();
    g->to.Reset();
    g->output.Reset();
    g->Close();
    return 0;
}
