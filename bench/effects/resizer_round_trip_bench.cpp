// One 1080p frame through the engine's render road: a host RGBA frame uploaded to the GPU
// (NvUploadVideoFrameToGpu), drawn mirrored by "gpu_resizer" into a new GPU frame
// (NvRenderVideoEffect) and downloaded into a new host RGBA frame (NvDownloadVideoFrameToHostSimple),
// with the engine's own resource manager lending the copier, the resizer and the frames. Against it,
// in the same process, the same work through the render layer directly on textures made once: the
// texture upload, one pass of the common textured-quad pipeline the resizer draws with, and the
// read-back (flipped on the host when the texture is stored bottom-up, as the copier does). Both
// check at the end that every byte came back mirrored. The figure to watch is the ratio
// BM_RenderLayerRoundTrip / BM_EffectRoundTrip (target at least 0.9).
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "bench/bench_gl_quad.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_resizer.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_panorama_view.h"
#include "engine/foundation/nv_pixel_helpers.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "tests/engine/render/render_test_support.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
const SNvRational kOne = {1, 1};
const SNvVideoResolution k1080p = {kWidth, kHeight, 1, 1, 1, 1, 0};

struct SBench
{
    CZebDevice* device = nullptr;
    CZebContext* context = nullptr;
    CNvComPtr<INvVideoFrameAllocator> host, gpu;
    CNvComPtr<INvVideoEffectResourceManager> manager;
    CNvComPtr<INvVideoEffect> resizer;
    CNvComPtr<INvVideoFrame> source; // host RGBA, opaque
};

SBench* g = nullptr;

bool SetUp()
{
    static SBench bench;
    g = &bench;
    bench.device = CZebDevice::Create(ZEB_BACKEND_OPENGL);
    bench.context = vantrel::test::CreateRenderContext(bench.device);
    if (!bench.context || !bench.context->MakeCurrent())
        return false;
    NvCreateHostVideoFrameAllocator(0, bench.host.ReleaseAndGetAddressOf());
    NvCreateGpuVideoFrameAllocator(256ull << 20, false, true, bench.gpu.ReleaseAndGetAddressOf());
    NvCreateVideoEffectResourceManager(bench.host.Get(), bench.gpu.Get(), true,
                                       bench.manager.ReleaseAndGetAddressOf());
    if (!bench.manager || NV_FAILED(bench.manager->GetGpuResizer(bench.resizer.ReleaseAndGetAddressOf())))
        return false;
    const SNvImagePosition pos = {kWidth, kHeight, 0, 0};
    bench.host->AllocateVideoFrame(NV_PIXFMT_RGBA, &pos, &kOne, &kOne, 0,
                                   bench.source.ReleaseAndGetAddressOf());
    if (!bench.source)
        return false;
    SNvImagePlanes planes{};
    bench.source->GetPlanes(&planes);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = planes.planes[0] + y * planes.pitches[0] + x * 4;
            p[0] = uint8_t(x * 7 + y);
            p[1] = uint8_t(y * 3 + x / 5);
            p[2] = uint8_t(x ^ y);
            p[3] = 255;
        }
    return true;
}

// Every byte of the result is the source's, mirrored left to right.
bool IsMirroredSource(const uint8_t* rows, int32_t pitch)
{
    SNvImagePlanes planes{};
    g->source->GetPlanes(&planes);
    for (int y = 0; y < kHeight; ++y) {
        const uint8_t* s = planes.planes[0] + y * planes.pitches[0];
        const uint8_t* d = rows + y * pitch;
        for (int x = 0; x < kWidth; ++x)
            if (std::memcmp(d + x * 4, s + (kWidth - 1 - x) * 4, 4) != 0)
                return false;
    }
    return true;
}

void BM_EffectRoundTrip(benchmark::State& state)
{
    CNvComPtr<INvEffectSettings> settings;
    g->resizer->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    settings->SetBoolParam(NV_GPU_RESIZER_PARAM_MIRROR_X, true);
    CNvComPtr<INvVideoFrame> back;
    for (auto _ : state) {
        CNvComPtr<INvVideoFrame> uploaded, drawn;
        if (NV_FAILED(NvUploadVideoFrameToGpu(g->source.Get(), g->manager.Get(),
                                              uploaded.ReleaseAndGetAddressOf()))) {
            state.SkipWithError("upload failed");
            return;
        }
        INvVideoFrame* inputs[1] = {uploaded.Get()};
        if (NV_FAILED(NvRenderVideoEffect(g->resizer.Get(), inputs, 1, settings.Get(), nullptr, 0, &k1080p,
                                          drawn.ReleaseAndGetAddressOf()))) {
            state.SkipWithError("render failed");
            return;
        }
        if (NV_FAILED(NvDownloadVideoFrameToHostSimple(drawn.Get(), g->manager.Get(), NV_PIXFMT_RGBA,
                                                       back.ReleaseAndGetAddressOf()))) {
            state.SkipWithError("download failed");
            return;
        }
    }
    SNvImagePlanes planes{};
    back->GetPlanes(&planes);
    if (!IsMirroredSource(planes.planes[0], planes.pitches[0]))
        state.SkipWithError("the frame did not come back mirrored");
}

void BM_RenderLayerRoundTrip(benchmark::State& state)
{
    CZebContext* context = g->context;
    CNvCommonPipelines* pipelines = g->manager->GetCommonPipelines();
    const SNvDrawTexture2DPipeline& p = pipelines->GetDrawTexture2DWithRGBGain(0);
    SZebSamplerDesc nearest;
    CZebSampler* sampler = context->GetCachedSampler(0, nearest);
    const SNvImagePosition pos = {kWidth, kHeight, 0, 0};
    CNvComPtr<INvVideoFrame> in, out;
    g->gpu->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &pos, &kOne, &kOne, 0, in.ReleaseAndGetAddressOf());
    g->gpu->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &pos, &kOne, &kOne, 0, out.ReleaseAndGetAddressOf());
    CZebTexture* inTexture = in->GetTexture();
    CZebTexture* outTexture = out->GetTexture();
    SNvImagePlanes source{};
    g->source->GetPlanes(&source);
    std::vector<uint8_t> back(size_t(kWidth) * kHeight * 4);
    const SNvImagePlanes backPlanes{{back.data(), nullptr, nullptr, nullptr}, {kWidth * 4, 0, 0, 0}};
    // The canvas projection of the frame (with the context's clip-space correction), mirrored about
    // its vertical axis; opacity 1, gain 1.
    CNvMatrix4x4 mvp;
    mvp.ortho(-kWidth / 2, kWidth / 2, -kHeight / 2, kHeight / 2, -1, 1);
    mvp.scale(-1, 1);
    mvp = context->GetClipSpaceCorrection() * mvp;
    float uniforms[18];
    std::memcpy(uniforms, mvp.constData(), 16 * sizeof(float));
    uniforms[16] = uniforms[17] = 1.0f;
    const float l = -kWidth / 2, r = kWidth / 2, t = kHeight / 2, b = -kHeight / 2;
    for (auto _ : state) {
        context->UploadTextureImage(inTexture, source.planes[0], source.pitches[0], 0, 0, kWidth, kHeight, 0,
                                    0);
        // The row order of the texture is known once it holds the picture.
        const float top = inTexture->IsBottomUp() ? 1.0f : 0.0f, bottom = 1.0f - top;
        const float quad[16] = {l, t, 0, top, l, b, 0, bottom, r, t, 1, top, r, b, 1, bottom};
        void* mapped = context->MapBufferRange(p.uniforms, 0, sizeof(uniforms));
        std::memcpy(mapped, uniforms, sizeof(uniforms));
        context->UnmapBufferRange(mapped);
        mapped = context->MapBufferRange(p.vertices, 0, sizeof(quad));
        std::memcpy(mapped, quad, sizeof(quad));
        context->UnmapBufferRange(mapped);
        const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, p.uniforms),
                                                SZebResourceBinding::InitTexture(1, 2, inTexture, sampler)};
        CZebShaderResourceBindings* bindings = context->CreateShaderResourceBindings(entries, 2);
        BenchDrawQuadPass(context, outTexture, p.pipeline, p.vertices, bindings, kWidth, kHeight);
        bindings->Release();
        context->DownloadTextureImage(outTexture, back.data(), kWidth * 4, 0, 0, kWidth, kHeight, 0, 0);
        if (outTexture->IsBottomUp())
            NvFlipImageVertically(&backPlanes, NV_PIXFMT_RGBA, kWidth, kHeight);
    }
    sampler->Release();
    if (!IsMirroredSource(back.data(), kWidth * 4))
        state.SkipWithError("the frame did not come back mirrored");
}

} // namespace

BENCHMARK(BM_RenderLayerRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EffectRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!SetUp()) {
        std::fprintf(stderr, "resizer_round_trip_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g->resizer.Reset();
    g->source.Reset();
    g->manager->Shutdown();
    g->manager.Reset();
    g->gpu->Shutdown();
    g->context->DoneCurrent();
    delete g->context;
    return 0;
}
