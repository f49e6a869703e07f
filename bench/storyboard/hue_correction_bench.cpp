// The storyboard's hue colour correction filter at 1080p (RGBA8) in its one-pass form (hue 40 in a
// red region, saturation and channel gains) against an identity copy of the same frame through the
// common copy program, in the same process, on frames made once (target: the copy's frame time is
// at least 0.5 of the filter's). The darkening form with its weight image and two mean passes is
// measured beside it. Every iteration reads one pixel back, which waits for the GPU. The counters
// give the passes drawn per frame and the render context's resources made after the first frame
// (must be 0). Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "bench/effects/effect_bench_rig.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_effect_catalog.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_hue_color_correction.h"
#include "engine/storyboard/nv_storyboard_instance_context.h"
#include "tests/engine/render/render_test_support.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QXmlStreamReader>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct SBench : SEffectBenchRig
{
    CNvComPtr<INvVideoFrame> input, output;
    CNvStoryboardParseContext parse;
    CNvExpressionVarCtx* variables = nullptr;
};

SBench* g = nullptr;

bool SetUp()
{
    static SBench bench;
    g = &bench;
    if (!bench.Open())
        return false;
    bench.input = g->GpuFrame();
    bench.output = g->GpuFrame();
    if (!bench.input || !bench.output)
        return false;
    bench.UploadPattern(bench.input.Get());
    bench.variables = new CNvExpressionVarCtx;
    return true;
}

void Sync()
{
    uint8_t pixel[4];
    g->context->DownloadTextureImage(g->output->GetTexture(), pixel, 4, kWidth / 2, kHeight / 2, 1, 1, 0, 0);
}

void RunFilter(benchmark::State& state, const char* params)
{
    QXmlStreamReader reader(QString("<effect name=\"hueColorCorrection\">%1</effect>").arg(QLatin1String(params)));
    while (!reader.atEnd() && !reader.isStartElement())
        reader.readNext();
    CNvStoryboardEffectElement element(g->parse.Catalog());
    element.ParseStoryboardEffectElement(&reader, 0);
    CNvStoryboardEffectInstanceContext context(&element, nullptr, g->variables);
    CNvStoryboardHueColorCorrection filter(g->parse.Catalog()->FindType("hueColorCorrection"), g->manager.Get());
    if (!filter.InitRenderer(nullptr)) {
        state.SkipWithError("no render context");
        return;
    }
    filter.PrecompilePrograms();
    if (!filter.RenderChecked(&context, 0, 1, g->input.Get(), g->output.Get())) {
        state.SkipWithError("render failed");
        return;
    }
    Sync();
    const int32_t afterFirstFrame = g->context->LiveResourceCount();
    const int32_t passesBefore = filter.PassesDrawn();
    int64_t frames = 0;
    for (auto _ : state) {
        if (!filter.RenderChecked(&context, 0, 1, g->input.Get(), g->output.Get())) {
            state.SkipWithError("render failed");
            break;
        }
        Sync();
        ++frames;
    }
    state.counters["passes per frame"] = frames ? double(filter.PassesDrawn() - passesBefore) / double(frames) : 0;
    state.counters["resources made after the first frame"] = g->context->LiveResourceCount() - afterFirstFrame;
    filter.CleanupRenderer();
}

void BM_PlainCopy(benchmark::State& state)
{
    for (auto _ : state) {
        NvCopyGpuVideoFrame(g->input.Get(), g->output.Get(), g->manager.Get());
        Sync();
    }
}

void BM_HueCorrectionOnePass(benchmark::State& state)
{
    RunFilter(state, "<param name=\"hueGain\" value=\"40\"/><param name=\"softLeft\" value=\"-40\"/>"
                     "<param name=\"hardLeft\" value=\"-20\"/><param name=\"hardRight\" value=\"20\"/>"
                     "<param name=\"softRight\" value=\"40\"/><param name=\"saturationGain\" value=\"20\"/>"
                     "<param name=\"rGain\" value=\"1.1\"/>");
}

void BM_HueCorrectionDarkening(benchmark::State& state)
{
    RunFilter(state, "<param name=\"valueGain\" value=\"-50\"/><param name=\"softLeft\" value=\"-40\"/>"
                     "<param name=\"hardLeft\" value=\"-20\"/><param name=\"hardRight\" value=\"20\"/>"
                     "<param name=\"softRight\" value=\"40\"/>");
}

} // namespace

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HueCorrectionOnePass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HueCorrectionDarkening)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!SetUp()) {
        std::fprintf(stderr, "hue_correction_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g->variables->Release();
    g->input.Reset();
    g->output.Reset();
    g->Close();
    return 0;
}
