// The basic colour effects at 1080p (RGBA8), in the same process, on textures made once:
//   "basicimageadjust" against a plain copy of the picture through the common copy program, the
//     least a pass over the picture costs: case 0 exposure 0.3, contrast 0.4 and vibrance 0.2 (the
//     mean and the second pass, both reading the input through the exposure curve's table, one
//     drawing); cases 1-4 exposure 0.3, contrast 0.4, highlight -0.4 and saturation 0.5
//     each alone (the adjust panel's one-slider case); case 5 exposure 0.3 and saturation 0.5 (the
//     exposure curve read by the second pass, one drawing); cases 6-13 the other sliders alone:
//     highlight 0.4, shadow 0.4 and -0.4, brightness 0.4 and -0.4, black point 2, vibrance 0.4,
//     and contrast 0.4 about the fixed video centre (no mean). Goal: each one-slider case, and case 5,
//     at most 3 times the copy's frame time (BM_EffectBasicImageAdjust…/BM_PlainCopy <= 3; the ratios
//     are printed after the runs). Case 0, three sliders at once, is reported beside them: its exact
//     mean through the curve is a sweep of the picture of its own before the second pass can start
//     (about 1.3 copies), and the second pass reading the curve's table and encoding costs about 2.1
//     copies before any contrast or vibrance, so it cannot come within 3 copies on a software
//     rasteriser while the mean stays exact;
//   "tint" (temperature 0.5, tint -0.3)                 vs its pass with the same matrix (>= 0.9);
//   "basic cc" (saturation 1.2, offset 0.05, tones on)  vs its tone pass drawn directly (>= 0.9).
// Every iteration reads one pixel back, which waits for the GPU. Each effect reports its program
// builds, and the render context's live resources are counted after the first frame and at the end:
// "resources made after the first frame" must be 0. The adjustment and the copy also report the
// process's CPU time a frame (every thread, the rasteriser's too), less swayed by a busy machine
// than the wall time; its ratio is printed beside the frame time's. For tint and basic cc the figures
// to watch are the ratios BM_Plain…/BM_Effect… of the frame times. The machine's speed drifts: run
// with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true (without
// --benchmark_report_aggregates_only, which keeps the runs from the ratios). Needs a GL context: run
// under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "bench/effects/effect_bench_rig.h"
#include "engine/effects/nv_basic_cc.h"
#include "engine/effects/nv_basic_image_adjust.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_tint.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "tests/engine/render/render_test_support.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <QGuiApplication>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct SBench : SEffectBenchRig
{
    CNvComPtr<INvVideoFrame> input, output;
    CZebSampler* nearest[2] = {};
    CZebTexture* toneWeights = nullptr;
};

SBench* g = nullptr;

// The process's CPU time in ms, every thread (the software rasteriser's too).
double ProcessCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Reports the process's CPU time a frame over the timed loop: less swayed by other work on the
// machine than the wall time.
void CountCpu(benchmark::State& state, double startMs)
{
    if (state.iterations() > 0)
        state.counters["cpu ms a frame"] = (ProcessCpuMs() - startMs) / double(state.iterations());
}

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
    SZebSamplerDesc nearest;
    bench.nearest[0] = bench.context->GetCachedSampler(0, nearest);
    bench.nearest[1] = bench.context->GetCachedSampler(1, nearest);
    bench.toneWeights = CNvBasicCC::CreateToneWeightTexture(128, 0.2, 0.2);
    return bench.nearest[0] && bench.nearest[1] && bench.toneWeights;
}

void Sync()
{
    uint8_t pixel[4];
    g->context->DownloadTextureImage(g->output->GetTexture(), pixel, 4, kWidth / 2, kHeight / 2, 1, 1, 0, 0);
}

CZebGraphicsPipelineState* Program(const char* fragment)
{
    return NvCreateQuadProgram(g->context, false, QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc"),
                               QStringLiteral(":/shaders/") + QLatin1String(fragment) + QStringLiteral(".frag.kvc"),
                               2, "bench", "bench");
}

CZebBuffer* Uniforms(int bytes)
{
    return g->context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, bytes);
}

bool Pass(CZebGraphicsPipelineState* program, CZebTexture* target, CZebBuffer* quad,
          std::initializer_list<SZebResourceBinding> bindings)
{
    SNvGpuPassDesc pass;
    pass.target = target;
    pass.pipeline = program;
    pass.vertices = quad;
    std::vector<SZebResourceBinding> list(bindings);
    pass.bindings = list.data();
    pass.bindingCount = int32_t(list.size());
    return NV_SUCCEEDED(NvEncodeGpuPass(pass));
}

CZebBuffer* Quad(CZebTexture* source)
{
    return g->manager->GetCommonPipelines()->GetCopyTexture2D(0).quads[CNvCommonPipelines::QuadFor(source, false, false)];
}

// Renders the effect once per iteration; counts its program builds and the context's resources made
// after the first frame.
void RunEffect(benchmark::State& state, const char* name, const std::function<void(INvEffectSettings*)>& fill,
               const std::function<int(INvVideoEffect*)>& programBuilds)
{
    CNvComPtr<INvVideoEffect> effect;
    if (NV_FAILED(NvCreateVideoEffect(name, g->manager.Get(), true, effect.ReleaseAndGetAddressOf()))) {
        state.SkipWithError("no effect");
        return;
    }
    CNvComPtr<INvEffectSettings> settings;
    effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    fill(settings.Get());
    INvVideoFrame* inputs[1] = {g->input.Get()};
    if (NV_FAILED(effect->Render(inputs, 1, g->output.Get(), settings.Get(), nullptr, 0))) {
        state.SkipWithError("render failed");
        return;
    }
    Sync();
    const int32_t afterFirstFrame = g->context->LiveResourceCount();
    const double cpuStart = ProcessCpuMs();
    for (auto _ : state) {
        if (NV_FAILED(effect->Render(inputs, 1, g->output.Get(), settings.Get(), nullptr, 0))) {
            state.SkipWithError("render failed");
            return;
        }
        Sync();
    }
    CountCpu(state, cpuStart);
    state.counters["program builds"] = programBuilds(effect.Get());
    state.counters["resources made after the first frame"] = g->context->LiveResourceCount() - afterFirstFrame;
}

template <class T> T* As(INvVideoEffect* e)
{
    return static_cast<T*>(static_cast<CNvBaseVideoEffect*>(e));
}

// The settings of each "basicimageadjust" case, by the benchmark's argument: the adjustments it
// sets (the others stay 0) and whether the contrast pivots about the fixed video centre.
struct SAdjustCase
{
    std::vector<std::pair<int32_t, double>> values;
    bool videoMode = false;
};

const std::vector<SAdjustCase>& AdjustCases()
{
    static const std::vector<SAdjustCase> cases = {
        {{{NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, 0.3},
          {NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST, 0.4},
          {NV_BASIC_IMAGE_ADJUST_PARAM_VIBRANCE, 0.2}}},
        {{{NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, 0.3}}},
        {{{NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST, 0.4}}},
        {{{NV_BASIC_IMAGE_ADJUST_PARAM_HIGHLIGHT, -0.4}}},
        {{{NV_BASIC_IMAGE_ADJUST_PARAM_SATURATION, 0.5}}},
        {{{NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, 0.3}, {NV_BASIC_IMAGE_ADJUST_PARAM_SATURATION, 0.5}}},
        // The other sliders alone, and the other side of each signed tone step.
        {{{NV_BASIC_IMAGE_ADJUST_PARAM_HIGHLIGHT, 0.4}}},
        {{{NV_BASIC_IMAGE_ADJUST_PARAM_SHADOW, 0.4}}},
        {{{NV_BASIC_IMAGE_ADJUST_PARAM_SHADOW, -0.4}}},
        {{{NV_BASIC_IMAGE_ADJUST_PARAM_BRIGHTNESS, 0.4}}},
        {{{NV_BASIC_IMAGE_ADJUST_PARAM_BRIGHTNESS, -0.4}}},
        {{{NV_BASIC_IMAGE_ADJUST_PARAM_BLACKPOINT, 2}}},
        {{{NV_BASIC_IMAGE_ADJUST_PARAM_VIBRANCE, 0.4}}},
        {{{NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST, 0.4}}, true},
    };
    return cases;
}

void FillAdjustCase(INvEffectSettings* s, int64_t which)
{
    const SAdjustCase& c = AdjustCases()[size_t(which)];
    for (const auto& value : c.values)
        s->SetFloatParam(value.first, value.second);
    s->SetBoolParam(NV_BASIC_IMAGE_ADJUST_PARAM_VIDEO_MODE, c.videoMode);
}

void BM_EffectBasicImageAdjust(benchmark::State& state)
{
    const int64_t which = state.range(0);
    RunEffect(
        state, "basicimageadjust", [which](INvEffectSettings* s) { FillAdjustCase(s, which); },
        [](INvVideoEffect* e) { return As<CNvBasicImageAdjust>(e)->ProgramBuilds(); });
}

// The least a pass over the picture costs: the common copy program from the input into the output.
void BM_PlainCopy(benchmark::State& state)
{
    const SNvCopyTexture2DPipeline& copy = g->manager->GetCommonPipelines()->GetCopyTexture2D(0);
    CZebTexture* in = g->input->GetTexture();
    const double cpuStart = ProcessCpuMs();
    for (auto _ : state) {
        if (!copy.pipeline || !Pass(copy.pipeline, g->output->GetTexture(), Quad(in),
                                    {SZebResourceBinding::InitTexture(0, 3, in, g->nearest[0])})) {
            state.SkipWithError("the copy failed");
            break;
        }
        Sync();
    }
    CountCpu(state, cpuStart);
}

void BM_EffectTint(benchmark::State& state)
{
    RunEffect(
        state, "tint",
        [](INvEffectSettings* s) {
            s->SetFloatParam(NV_TINT_PARAM_TEMPERATURE, 0.5);
            s->SetFloatParam(NV_TINT_PARAM_TINT, -0.3);
        },
        [](INvVideoEffect* e) { return As<CNvTint>(e)->ProgramBuilds(); });
}

void BM_PlainTint(benchmark::State& state)
{
    CZebGraphicsPipelineState* program = Program("Tint");
    CZebBuffer* uniforms = Uniforms(48);
    const CNvMatrix4x4 m = CNvTint::TransformMatrix(0.5, -0.3);
    float block[12] = {};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            block[c * 4 + r] = m(r, c);
    CZebTexture* in = g->input->GetTexture();
    for (auto _ : state) {
        if (!NvWriteGpuBuffer(uniforms, block, sizeof(block)) ||
            !Pass(program, g->output->GetTexture(), Quad(in),
                  {SZebResourceBinding::InitBuffer(0, 3, uniforms),
                   SZebResourceBinding::InitTexture(1, 3, in, g->nearest[0])})) {
            state.SkipWithError("the plain pass failed");
            break;
        }
        Sync();
    }
    if (program)
        program->Release();
    if (uniforms)
        uniforms->Release();
}

void BM_EffectBasicCC(benchmark::State& state)
{
    RunEffect(
        state, "basic cc",
        [](INvEffectSettings* s) {
            s->SetFloatParam(NvBasicCCParamId(NV_BASIC_CC_MASTER, NV_BASIC_CC_SATURATION), 1.2);
            s->SetFloatParam(NvBasicCCParamId(NV_BASIC_CC_MASTER, NV_BASIC_CC_OFFSET_MASTER), 0.05);
            s->SetBoolParam(NV_BASIC_CC_PARAM_PROCESS_TONES, true);
        },
        [](INvVideoEffect* e) { return As<CNvBasicCC>(e)->ProgramBuilds(); });
}

void BM_PlainBasicCC(benchmark::State& state)
{
    CZebGraphicsPipelineState* program = Program("BasicToneCC");
    CZebBuffer* uniforms = Uniforms(188);
    float block[47] = {1, 1, 1, 1.2f, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0,
                       1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.05f, 0.05f, 0.05f};
    CZebTexture* in = g->input->GetTexture();
    for (auto _ : state) {
        if (!NvWriteGpuBuffer(uniforms, block, sizeof(block)) ||
            !Pass(program, g->output->GetTexture(), Quad(in),
                  {SZebResourceBinding::InitBuffer(0, 3, uniforms),
                   SZebResourceBinding::InitTexture(1, 3, in, g->nearest[0]),
                   SZebResourceBinding::InitTexture(2, 3, g->toneWeights, g->nearest[1])})) {
            state.SkipWithError("the plain pass failed");
            break;
        }
        Sync();
    }
    if (program)
        program->Release();
    if (uniforms)
        uniforms->Release();
}

// Keeps each run's frame time by name (the mean over the repetitions when there are several) and
// prints the adjustment's ratios to the copy at the end.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                SSum& sum = m_times[run.run_name.str()];
                sum.total += run.GetAdjustedRealTime();
                const auto cpu = run.counters.find("cpu ms a frame");
                if (cpu != run.counters.end())
                    sum.cpu += cpu->second.value;
                ++sum.count;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const
    {
        double copy = 0, copyCpu = 0;
        for (const auto& entry : m_times)
            if (entry.first.rfind("BM_PlainCopy", 0) == 0) {
                copy = entry.second.total / entry.second.count;
                copyCpu = entry.second.cpu / entry.second.count;
            }
        if (copy <= 0)
            return;
        // In the order of the cases (the names sort 10 before 2).
        const std::string prefix = "BM_EffectBasicImageAdjust/";
        std::vector<std::pair<int, const std::pair<const std::string, SSum>*>> cases;
        for (const auto& entry : m_times)
            if (entry.first.rfind(prefix, 0) == 0)
                cases.emplace_back(std::atoi(entry.first.c_str() + prefix.size()), &entry);
        std::sort(cases.begin(), cases.end());
        for (const auto& c : cases) {
            const SSum& sum = c.second->second;
            std::printf("%s / copy: %.2f (%s), process CPU a frame / copy's: %.2f\n", c.second->first.c_str(),
                        sum.total / sum.count / copy, c.first == 0 ? "three sliders: reported" : "goal <= 3",
                        copyCpu > 0 ? sum.cpu / sum.count / copyCpu : 0.0);
        }
    }

private:
    struct SSum
    {
        double total = 0;
        double cpu = 0; // process CPU ms a frame, summed over the repetitions
        int count = 0;
    };
    std::map<std::string, SSum> m_times;
};


} // namespace

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EffectBasicImageAdjust)->DenseRange(0, 13)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainTint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EffectTint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainBasicCC)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EffectBasicCC)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!SetUp()) {
        std::fprintf(stderr, "colour_basic_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    for (CZebSampler* s : g->nearest)
        s->Release();
    g->toneWeights->Release();
    g->input.Reset();
    g->output.Reset();
    g->Close();
    return 0;
}
