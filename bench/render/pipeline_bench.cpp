// Pipeline builds and one-quad passes through the render layer on a real GL driver:
// - cold build: compile, link and store the program binary (no program map entry, no compiled
//   shader and no cache file left from the previous iteration; Mesa's own shader cache is off);
// - warm build: the program binary is loaded from the disk cache (no compile, no link);
// - shared build: another pipeline with the same shaders is alive (program map hit);
// - a one-quad pass after warm-up, with the GL calls per draw counted through the GL function table.
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "engine/render/opengl/zeb_ogl_pipeline_state.h"
#include "engine/render/opengl/zeb_ogl_program_binary_cache.h"
#include "tests/engine/render/render_test_support.h"
#include "tests/engine/render/textured_quad_pass.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct SBench
{
    CZebDevice* device = nullptr;
    CZebContext* context = nullptr;
    // Counts every call made through the context's GL function table, for the whole run.
    std::unique_ptr<vantrel::test::CountingGlTable> glCalls;
    CZebOglContext* Ogl() const { return static_cast<CZebOglContext*>(context); }
} g;

// The pipeline the pipeline tests draw with, so that the figures measure what they check.
CZebGraphicsPipelineState* BuildPipeline()
{
    SZebGraphicsPipelineDesc desc;
    vantrel::test::DescribeTexturedQuadPipeline(desc, ZEB_FORMAT_RGBA8);
    return g.context->CreateGraphicsPipelineState(desc);
}

QString CacheFileOf(CZebGraphicsPipelineState* p)
{
    return CZebOglProgramBinaryCache::Instance()->FilePath(
        static_cast<CZebOglGraphicsPipelineState*>(p)->Program()->key);
}

void BM_PipelineBuildCold(benchmark::State& state)
{
    CZebGraphicsPipelineState* probe = BuildPipeline();
    const QString file = CacheFileOf(probe);
    probe->Release();
    for (auto _ : state) {
        state.PauseTiming();
        g.context->ReleaseBackendCaches(); // compiled shaders
        QFile::remove(file);               // the stored binary
        state.ResumeTiming();
        CZebGraphicsPipelineState* p = BuildPipeline();
        g.Ogl()->GL()->Finish();
        if (!p->IsValid())
            state.SkipWithError("the pipeline did not build");
        p->Release();
    }
}
BENCHMARK(BM_PipelineBuildCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PipelineBuildWarm(benchmark::State& state)
{
    BuildPipeline()->Release(); // leaves the binary on disk
    for (auto _ : state) {
        state.PauseTiming();
        g.context->ReleaseBackendCaches();
        state.ResumeTiming();
        CZebGraphicsPipelineState* p = BuildPipeline();
        g.Ogl()->GL()->Finish();
        if (!p->IsValid())
            state.SkipWithError("the pipeline did not build");
        p->Release();
    }
}
BENCHMARK(BM_PipelineBuildWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PipelineBuildShared(benchmark::State& state)
{
    CZebGraphicsPipelineState* keeper = BuildPipeline();
    for (auto _ : state) {
        CZebGraphicsPipelineState* p = BuildPipeline();
        if (!p->IsValid())
            state.SkipWithError("the pipeline did not build");
        p->Release();
    }
    keeper->Release();
}
BENCHMARK(BM_PipelineBuildShared)->Unit(benchmark::kMicrosecond);

void BM_OneQuadPass(benchmark::State& state)
{
    CZebContext* c = g.context;
    CZebGraphicsPipelineState* pipeline = BuildPipeline();
    const int quadBytes = 16 * sizeof(float);
    CZebBuffer* vertices = c->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_STATIC, quadBytes);
    vertices->UploadData(0, vantrel::test::FullQuadVertices(), quadBytes);
    float uniforms[20] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0};
    CZebBuffer* ubuf = c->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, 80);
    ubuf->UploadData(0, uniforms, 80);
    std::vector<uint8_t> pixels(64 * 64 * 4, 200);
    CZebTexture* source = c->CreateTexture(ZEB_FORMAT_RGBA8, {64, 64}, 1, 0);
    c->UploadTextureImage(source, pixels.data(), 256, 0, 0, 64, 64, 0, 0);
    CZebTexture* target = c->CreateTexture(ZEB_FORMAT_RGBA8, {256, 256}, 1, ZEB_TEXTURE_USAGE_RENDER_TARGET);
    CZebSampler* sampler = c->GetCachedSampler(0, SZebSamplerDesc());
    std::vector<SZebResourceBinding> entries = {SZebResourceBinding::InitBuffer(0, 3, ubuf),
                                                SZebResourceBinding::InitTexture(1, 3, source, sampler)};
    CZebShaderResourceBindings* bindings = c->CreateShaderResourceBindings(std::move(entries));
    // Loads what is there and covers the whole target, as a one-quad effect pass does.
    const vantrel::test::SQuadPass quadPass{target, pipeline, bindings, vertices, ZEB_LOAD_LOAD};
    auto pass = [&] {
        CZebGraphicsRenderTarget* rt = vantrel::test::CreateTextureRenderTarget(target);
        rt->colorLoadAction = quadPass.loadAction;
        vantrel::test::RecordQuadPass(c->BeginCommandEncoding(0), rt, quadPass);
        c->EndCommandEncoding();
        rt->Release();
    };
    pass(); // warm-up: buffers made, state cached
    const int64_t before = g.glCalls->Total();
    for (auto _ : state)
        pass();
    g.Ogl()->GL()->Finish();
    state.counters["gl_calls_per_draw"] =
        benchmark::Counter(double(g.glCalls->Total() - before) / double(state.iterations()));
    bindings->Release();
    sampler->Release();
    target->Release();
    source->Release();
    ubuf->Release();
    vertices->Release();
    pipeline->Release();
}
BENCHMARK(BM_OneQuadPass)->Unit(benchmark::kMicrosecond);

bool SetUpGL()
{
    g.device = CZebDevice::Create(ZEB_BACKEND_OPENGL);
    g.context = vantrel::test::CreateRenderContext(g.device);
    if (!g.context || !g.context->MakeCurrent())
        return false;
    g.glCalls = std::make_unique<vantrel::test::CountingGlTable>(g.Ogl()->GL());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Mesa keeps compiled shaders on disk too; a cold build must not be served from there.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!SetUpGL()) {
        std::fprintf(stderr, "pipeline_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
