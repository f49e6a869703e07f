// Effect plug-ins at 1080p. BM_PluginBridgeCopy renders through "plugin video fx" with a plug-in
// whose Render copies its source into its output on the GPU; BM_BuiltinCopy draws the same frame
// with the built-in copy. Both read one pixel back each iteration (which waits for the GPU) and end
// by checking that the output holds the source. The ratio to watch is BM_BuiltinCopy /
// BM_PluginBridgeCopy (>= 0.9). The plug-in's copy is a plain texture copy, cheaper than the
// built-in's draw on a software rasteriser, so BM_DirectTextureCopy issues that same copy without
// the bridge: BM_DirectTextureCopy / BM_PluginBridgeCopy is what the bridge itself costs (pins,
// frame loans, actions, the external rendering scope).
// BM_LoadBundleWithProbe and BM_LoadBundleWithoutProbe report what loading one bundle costs with
// and without its probe process (a fork that loads and describes it first); reported, not compared.
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "bench/bench_support.h"
#include "bench/effects/effect_bench_rig.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_plugin_video_effect_context.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/plugins/nv_plugin_video_effect.h"
#include "engine/plugins/plux_host.h"
#include "engine/render/abstraction/nv_zeb_resource_holders.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QGuiApplication>
#include <QOpenGLContext>

#include <cstdio>
#include <cstring>

namespace {

SEffectBenchRig g_rig;
CNvComPtr<INvVideoFrame> g_input, g_output;

CNvString BundlePath()
{
    return QDir(QStringLiteral(VANTREL_BENCH_BUNDLE_DIR)).canonicalPath() + QStringLiteral("/bench_plux_gpu_copy.so");
}

// The output holds the source: the texel read at one point equals the source's there (or, drawn
// the other way up, at the mirrored row).
bool OutputHoldsSource()
{
    const int x = SEffectBenchRig::kFrameWidth / 2 + 17, y = SEffectBenchRig::kFrameHeight / 3 + 5;
    uint8_t out[4] = {}, same[4] = {}, mirrored[4] = {};
    g_rig.context->DownloadTextureImage(g_output->GetTexture(), out, 4, x, y, 1, 1, 0, 0);
    g_rig.context->DownloadTextureImage(g_input->GetTexture(), same, 4, x, y, 1, 1, 0, 0);
    g_rig.context->DownloadTextureImage(g_input->GetTexture(), mirrored, 4, x, SEffectBenchRig::kFrameHeight - 1 - y,
                                        1, 1, 0, 0);
    return std::memcmp(out, same, 4) == 0 || std::memcmp(out, mirrored, 4) == 0;
}

void ClearOutput()
{
    std::vector<uint8_t> zero(size_t(SEffectBenchRig::kFrameWidth) * SEffectBenchRig::kFrameHeight * 4, 0);
    g_rig.context->UploadTextureImage(g_output->GetTexture(), zero.data(), SEffectBenchRig::kFrameWidth * 4, 0, 0,
                                      SEffectBenchRig::kFrameWidth, SEffectBenchRig::kFrameHeight, 0, 0);
}

void BM_PluginBridgeCopy(benchmark::State& state)
{
    CNvComPtr<CPluxHost> host = CNvComPtr<CPluxHost>::Adopt(new CPluxHost);
    host->LoadPluginBundles({BundlePath()});
    if (host->GetPluginCount() != 1) {
        state.SkipWithError("the GPU copy plug-in did not load");
        return;
    }
    CNvComPtr<INvEffectDescriptor> descriptor;
    CNvComPtr<INvVideoEffect> effect;
    CNvComPtr<INvEffectContext> context;
    CNvComPtr<INvEffectSettings> settings;
    NvCreateVideoEffectDescriptor("plugin video fx", descriptor.ReleaseAndGetAddressOf());
    NvCreateVideoEffect("plugin video fx", g_rig.manager.Get(), true, effect.ReleaseAndGetAddressOf());
    if (!descriptor || !effect) {
        state.SkipWithError("no plugin video fx");
        return;
    }
    descriptor->CreateEffectContext(0, context.ReleaseAndGetAddressOf());
    effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    INvPluginVideoEffectContext* face = nullptr;
    if (context)
        context->QueryInterface(IID_INvPluginVideoEffectContext, reinterpret_cast<void**>(&face));
    INvPluginEffectInstance* instance = host->CreateVideoEffectInstance(0, 1, nullptr);
    if (!face || !instance) {
        state.SkipWithError("no plug-in instance");
        return;
    }
    face->SetPluginInstance(instance);
    instance->Release();
    face->Release();

    ClearOutput();
    INvVideoFrame* inputs[1] = {g_input.Get()};
    uint8_t pixel[4] = {};
    for (auto _ : state) {
        if (NV_FAILED(effect->Render(inputs, 1, g_output.Get(), settings.Get(), context.Get(), 0))) {
            state.SkipWithError("render failed");
            break;
        }
        g_rig.context->DownloadTextureImage(g_output->GetTexture(), pixel, 4, 960, 540, 1, 1, 0, 0);
    }
    if (!OutputHoldsSource())
        state.SkipWithError("the bridge's output is not the source");
    // The context gives its instance back to the host (CleanupInstance, DestroyInstance).
    context->ReleaseResourcesOnce();
    context.Reset();
    effect->CleanupRenderer();
    host->DeliverPendingCloses();
}

void BM_BuiltinCopy(benchmark::State& state)
{
    ClearOutput();
    uint8_t pixel[4] = {};
    for (auto _ : state) {
        NvCopyGpuVideoFrame(g_input.Get(), g_output.Get(), g_rig.manager.Get());
        g_rig.context->DownloadTextureImage(g_output->GetTexture(), pixel, 4, 960, 540, 1, 1, 0, 0);
    }
    if (!OutputHoldsSource())
        state.SkipWithError("the copy's output is not the source");
}

void BM_DirectTextureCopy(benchmark::State& state)
{
    using CopyImage = void (*)(uint32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, int32_t,
                               int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
    QOpenGLContext* gl = QOpenGLContext::currentContext();
    auto copy = gl ? reinterpret_cast<CopyImage>(gl->getProcAddress("glCopyImageSubData")) : nullptr;
    if (!copy) {
        state.SkipWithError("no glCopyImageSubData");
        return;
    }
    constexpr uint32_t kTexture2D = 0x0DE1;
    ClearOutput();
    const uint32_t in = NvGetFrameTextureGLName(g_input.Get());
    const uint32_t out = NvGetFrameTextureGLName(g_output.Get());
    uint8_t pixel[4] = {};
    for (auto _ : state) {
        copy(in, kTexture2D, 0, 0, 0, 0, out, kTexture2D, 0, 0, 0, 0, SEffectBenchRig::kFrameWidth,
             SEffectBenchRig::kFrameHeight, 1);
        g_rig.context->DownloadTextureImage(g_output->GetTexture(), pixel, 4, 960, 540, 1, 1, 0, 0);
    }
    if (!OutputHoldsSource())
        state.SkipWithError("the direct copy's output is not the source");
}

void LoadBundle(benchmark::State& state, int32_t probeTimeout)
{
    const int32_t saved = NvPluginProbeTimeout();
    NvSetPluginProbeTimeout(probeTimeout);
    const CNvStringList paths = {BundlePath()};
    QuietStderr quiet;
    for (auto _ : state) {
        CNvComPtr<CPluxHost> host = CNvComPtr<CPluxHost>::Adopt(new CPluxHost);
        host->LoadPluginBundles(paths);
        if (host->GetPluginCount() != 1) {
            state.SkipWithError("the bundle did not load");
            break;
        }
    }
    NvSetPluginProbeTimeout(saved);
}

void BM_LoadBundleWithProbe(benchmark::State& state)
{
    LoadBundle(state, 10000);
}

void BM_LoadBundleWithoutProbe(benchmark::State& state)
{
    LoadBundle(state, 0);
}

} // namespace

BENCHMARK(BM_BuiltinCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PluginBridgeCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectTextureCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadBundleWithProbe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadBundleWithoutProbe)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!g_rig.Open()) {
        std::fprintf(stderr, "bridge_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    NvRegisterPluginVideoEffect();
    g_input = g_rig.GpuFrame();
    g_output = g_rig.GpuFrame();
    if (!g_input || !g_output)
        return 1;
    g_rig.UploadPattern(g_input.Get());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_input.Reset();
    g_output.Reset();
    g_rig.manager->Shutdown();
    g_rig.gpu->Shutdown();
    g_rig.context->DoneCurrent();
    delete g_rig.context;
    return 0;
}
