// The frame copiers and the texture pool at 1080p.
//
// - Copier round trip: a YUV420P host frame uploaded through "host_gpu_copier" into an RGBA8 GPU
//   frame and downloaded again into YUV420P, against plain GL doing the same work in the same
//   process: three plane uploads, a YUV-to-RGB draw, a pack draw, the read-back and the host
//   de-interleave. Both end by checking that the picture came back (largest sample error).
// - Pool: GPU frames allocated and released per frame after a warm-up; counts the textures the pool
//   created during the measured loop (must stay 0).
// - Host copier: YUV420P to RGBA through "host_copier" with 1, 2, 4 and 8 slices, against one
//   thread running the same conversion.
// - Export download: a rendered 1080p picture into the 4:2:0 planes an encoder takes, through
//   BM_Yuv420Download (the copier's luma and chroma passes, read back at once) against
//   BM_PackedDownload (the 4:2:2 pack read back and split into planes on the host). The CPU time
//   column is this thread's only: the rasteriser's threads do most of the work (perf stat -e
//   task-clock counts them). Both check that the planes came out the same.
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_host_copier.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/media/convert/nv_image_convert.h"
#include "engine/media/convert/nv_layout_convert.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/nv_texture_manager.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/opengl/zeb_ogl_context.h"
#include "tests/engine/effects/test_video_effect_support.h"
#include "tests/engine/render/render_test_support.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using vantrel::test::CFakeResourceManager;

namespace {

// Both sizes must be even: the chroma planes are taken as kWidth / 2 by kHeight / 2, here 960 by
// 540, and the packed form joins pixels in pairs.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
const SNvRational kOne = {1, 1};

struct SBench
{
    CZebDevice* device = nullptr;
    CZebContext* context = nullptr;
    CNvComPtr<CFakeResourceManager> manager;
    CNvComPtr<INvVideoFrameAllocator> host;
    CNvComPtr<INvVideoEffect> copier;
    CNvComPtr<INvVideoFrame> source; // YUV420P test picture
    // The cast holds because SetUp creates the device with the OpenGL backend. It gives the plain
    // GL benchmark the function table and the state cache.
    CZebOglContext* Ogl() const { return static_cast<CZebOglContext*>(context); }
};

SBench* g = nullptr;

CNvComPtr<INvVideoFrame> HostFrame(int32_t format, int w = kWidth, int h = kHeight)
{
    const SNvImagePosition pos = {w, h, 0, 0};
    CNvComPtr<INvVideoFrame> f;
    g->host->AllocateVideoFrame(format, &pos, &kOne, &kOne, 0, f.ReleaseAndGetAddressOf());
    return f;
}

CNvComPtr<INvVideoFrame> GpuFrame(int32_t format)
{
    const SNvImagePosition pos = {kWidth, kHeight, 0, 0};
    CNvComPtr<INvVideoFrame> f;
    g->manager->gpuAllocator->AllocateVideoFrame(format, &pos, &kOne, &kOne, 0, f.ReleaseAndGetAddressOf());
    return f;
}

// Builds the shared objects in order of need: a current context, the manager, the two allocators,
// the copier that works through the manager, and last the test picture, which HostFrame takes from
// the host allocator.
bool SetUp()
{
    static SBench bench;
    // Set before HostFrame() is called below, as that function reads g.
    g = &bench;
    bench.device = CZebDevice::Create(ZEB_BACKEND_OPENGL);
    bench.context = vantrel::test::CreateRenderContext(bench.device);
    if (!bench.context || !bench.context->MakeCurrent())
        return false;
    bench.manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
    NvCreateGpuVideoFrameAllocator(64ull << 20, false, true,
                                   bench.manager->gpuAllocator.ReleaseAndGetAddressOf());
    NvCreateHostVideoFrameAllocator(0, bench.host.ReleaseAndGetAddressOf());
    NvCreateHostGPUCopier("host_gpu_copier", bench.manager.Get(), 1, bench.copier.ReleaseAndGetAddressOf());
    bench.source = HostFrame(NV_PIXFMT_YUV420P);
    SNvImagePlanes planes{};
    bench.source->GetPlanes(&planes);
    // A picture inside the RGB gamut with chroma constant over 2×2 blocks, so a round trip through
    // RGBA8 is lossless up to rounding.
    for (int p = 0; p < 3; ++p) {
        // Plane 0 is luma at full size; planes 1 and 2 are chroma at half size each way. The rows
        // are addressed by pitch, which may be larger than the width.
        const int w = p ? kWidth / 2 : kWidth, h = p ? kHeight / 2 : kHeight;
        // Luma runs from 60 to 179 along the diagonals and chroma from 120 to 135 in blocks of 8
        // by 8 samples. The p * 5 term keeps the chroma planes apart: their first samples are 125
        // and 130, so swapped planes would show up as an error.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                planes.planes[p][y * planes.pitches[p] + x] =
                    uint8_t(p == 0 ? 60 + (x + y) % 120 : 120 + ((x / 8 + y / 8 + p * 5) % 16));
    }
    NvSetYuvColorSpace(bench.source.Get(), 0, 0);
    return static_cast<bool>(bench.copier);
}

// Expects two YUV420P frames of the benchmark's size and returns the largest difference of any
// sample in the three planes. Each frame is walked with its own pitches, so padding is neither
// read nor compared. A sample of 100 against 103 gives 3, which the round trips still accept.
int MaxError(INvVideoFrame* a, INvVideoFrame* b)
{
    SNvImagePlanes pa{}, pb{};
    a->GetPlanes(&pa);
    b->GetPlanes(&pb);
    int worst = 0;
    for (int p = 0; p < 3; ++p) {
        const int w = p ? kWidth / 2 : kWidth, h = p ? kHeight / 2 : kHeight;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                worst = std::max(worst, std::abs(int(pa.planes[p][y * pa.pitches[p] + x]) -
                                                 int(pb.planes[p][y * pb.pitches[p] + x])));
    }
    return worst;
}

void BM_CopierRoundTrip(benchmark::State& state)
{
    auto gpu = GpuFrame(NV_PIXFMT_GPU_RGBA8);
    auto back = HostFrame(NV_PIXFMT_YUV420P);
    // Tagged like the source, so that the way back to YUV undoes the conversion of the way up
    // instead of using another matrix.
    NvSetYuvColorSpace(back.Get(), 0, 0);
    INvVideoFrame* up[1] = {g->source.Get()};
    // The GPU frame is the output of the first render and the input of the second.
    INvVideoFrame* down[1] = {gpu.Get()};
    for (auto _ : state) {
        // The same effect serves both directions; which one it takes follows from the frames
        // passed in. The second call ends in host memory, so an iteration covers the whole trip.
        g->copier->Render(up, 1, gpu.Get(), nullptr, nullptr, 0);
        g->copier->Render(down, 1, back.Get(), nullptr, nullptr, 0);
    }
    const int error = MaxError(g->source.Get(), back.Get());
    state.counters["max_error"] = error;
    // Two conversions with 8-bit rounding between them cost a few steps at most; a larger error
    // means a wrong matrix, range or plane.
    if (error > 3)
        state.SkipWithError("the picture did not come back");
}

// Plain GL: the same textures, draws and read-back, with programs of its own.
GLuint Compile(CNvOpenGLFunctions* gl, const char* vs, const char* fs)
{
    // Compiles one stage and returns its name without reading the compile status. The picture
    // check at the end of the benchmark is what tells whether the programs work.
    auto stage = [gl](GLenum type, const char* text) {
        GLuint s = gl->CreateShader(type);
        gl->ShaderSource(s, 1, &text, nullptr);
        gl->CompileShader(s);
        return s;
    };
    GLuint v = stage(GL_VERTEX_SHADER, vs), f = stage(GL_FRAGMENT_SHADER, fs);
    GLuint p = gl->CreateProgram();
    gl->AttachShader(p, v);
    gl->AttachShader(p, f);
    // Must come before the link, which is when attribute locations take effect. Location 0 is the
    // one the vertex array set up in BM_RawGLRoundTrip feeds.
    gl->BindAttribLocation(p, 0, "pos");
    gl->LinkProgram(p);
    // An attached shader is only marked for deletion here and goes away with its program.
    gl->DeleteShader(v);
    gl->DeleteShader(f);
    return p;
}

// Maps -1..1 to 0..1 without a flip. Row 0 of a texture lands on the bottom row of the target,
// which is also where ReadPixels starts, so the rows come back in their original order.
const char* kVertex = R"(#version 330
in vec2 pos;
out vec2 tc;
void main() { tc = pos * 0.5 + 0.5; gl_Position = vec4(pos, 0.0, 1.0); })";
// BT.709 with limited range. GLSL fills a mat3 column by column, so the first three numbers weight
// Y in red, green and blue, the next three U and the last three V. With Y at 235 and chroma at
// 128, (235 - 16) / 255 * 1.16438 gives 1.0 in each channel, which is white.
const char* kToRgb = R"(#version 330
in vec2 tc;
out vec4 color;
uniform sampler2D ty, tu, tv;
void main()
{
    vec3 yuv = vec3(texture(ty, tc).r - 16.0 / 255.0, texture(tu, tc).r - 0.5019608, texture(tv, tc).r - 0.5019608);
    mat3 m = mat3(1.16438, 1.16438, 1.16438, 0.0, -0.21325, 2.11240, 1.79274, -0.53291, 0.0);
    color = vec4(m * yuv, 1.0);
})";
// Each output texel packs two neighbouring pixels as Y, U, Y, V, with chroma taken from the left
// one; that loses nothing here because the test picture's chroma is the same across each pair.
// Output texel i has its centre at (2i + 1) / 1920, and half a texel either way gives the centres
// of pixels 2i and 2i + 1. White gives 0.85883 + 16 / 255, about 0.9216, or 235.
const char* kPack = R"(#version 330
in vec2 tc;
out vec4 color;
uniform sampler2D t;
uniform float halfTexel;
void main()
{
    vec3 l = texture(t, vec2(tc.x - halfTexel, tc.y)).rgb, r = texture(t, vec2(tc.x + halfTexel, tc.y)).rgb;
    vec4 ky = vec4(0.18259, 0.61423, 0.06201, 16.0 / 255.0);
    color = vec4(dot(vec4(l, 1.0), ky), dot(vec4(l, 1.0), vec4(-0.10064, -0.33857, 0.43922, 0.5019608)),
                 dot(vec4(r, 1.0), ky), dot(vec4(l, 1.0), vec4(0.43922, -0.39894, -0.04027, 0.5019608)));
})";

void BM_RawGLRoundTrip(benchmark::State& state)
{
    CNvOpenGLFunctions* gl = g->Ogl()->GL();
    auto back = HostFrame(NV_PIXFMT_YUV420P);
    SNvImagePlanes src{}, dst{};
    g->source->GetPlanes(&src);
    back->GetPlanes(&dst);
    GLuint tex[5];
    gl->GenTextures(5, tex);
    // Textures 0 to 2 are the source planes, 3 is the RGB picture and 4 the packed picture, whose
    // RGBA texel holds two pixels and which is therefore half as wide.
    const GLenum formats[5] = {GL_R8, GL_R8, GL_R8, GL_RGBA8, GL_RGBA8};
    const int sizes[5][2] = {{kWidth, kHeight},
                             {kWidth / 2, kHeight / 2},
                             {kWidth / 2, kHeight / 2},
                             {kWidth, kHeight},
                             {kWidth / 2, kHeight}};
    for (int i = 0; i < 5; ++i) {
        gl->BindTexture(GL_TEXTURE_2D, tex[i]);
        gl->TexStorage2D(GL_TEXTURE_2D, 1, formats[i], sizes[i][0], sizes[i][1]);
        // Nearest filtering repeats a chroma sample over its 2 by 2 pixels and lets the pack
        // shader read exact pixels. Linear filtering would blend neighbours and increase the
        // error.
        gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    GLuint toRgb = Compile(gl, kVertex, kToRgb), pack = Compile(gl, kVertex, kPack);
    GLuint fbo = 0, vbo = 0, vao = 0;
    gl->GenFramebuffers(1, &fbo);
    gl->GenBuffers(1, &vbo);
    gl->GenVertexArrays(1, &vao);
    // A triangle strip over the whole target; two floats per vertex make the stride of 8 bytes
    // used below.
    const float quad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    gl->BindVertexArray(vao);
    gl->BindBuffer(GL_ARRAY_BUFFER, vbo);
    gl->BufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    gl->VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    gl->EnableVertexAttribArray(0);
    // The render layer shares this context and may have left either one enabled, which would alter
    // or clip the draws below.
    gl->Disable(GL_BLEND);
    gl->Disable(GL_SCISSOR_TEST);
    // 960 texels of 4 bytes by 1080 rows, 4,147,200 bytes, allocated once outside the loop.
    std::vector<uint8_t> packed(size_t(kWidth / 2) * 4 * kHeight);
    // Uniform calls act on the program in use, hence the UseProgram before each group. The values
    // stay with the program, so setting them once outside the loop is enough.
    gl->UseProgram(toRgb);
    gl->Uniform1i(gl->GetUniformLocation(toRgb, "ty"), 0);
    gl->Uniform1i(gl->GetUniformLocation(toRgb, "tu"), 1);
    gl->Uniform1i(gl->GetUniformLocation(toRgb, "tv"), 2);
    gl->UseProgram(pack);
    gl->Uniform1i(gl->GetUniformLocation(pack, "t"), 0);
    gl->Uniform1f(gl->GetUniformLocation(pack, "halfTexel"), 0.5f / kWidth);

    for (auto _ : state) {
        // With an alignment of 1, GL adds no padding of its own and the row length set for each
        // plane alone decides the stride.
        gl->PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int p = 0; p < 3; ++p) {
            // Plane p goes to unit p, the unit its sampler uniform was given above, and stays
            // bound there for the draw.
            gl->ActiveTexture(GL_TEXTURE0 + p);
            gl->BindTexture(GL_TEXTURE_2D, tex[p]);
            // GL counts the row length in pixels. At one byte per sample that equals the pitch in
            // bytes.
            gl->PixelStorei(GL_UNPACK_ROW_LENGTH, src.pitches[p]);
            gl->TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sizes[p][0], sizes[p][1], GL_RED, GL_UNSIGNED_BYTE,
                              src.planes[p]);
        }
        // Back to the default of tightly packed rows, so that a plane's pitch does not carry over
        // to later uploads in this context.
        gl->PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl->BindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex[3], 0);
        gl->Viewport(0, 0, kWidth, kHeight);
        gl->UseProgram(toRgb);
        gl->DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        // Attaching the packed target takes the RGB picture out of the framebuffer before the pack
        // shader samples it. Sampling a texture while it is attached as the target gives undefined
        // results.
        gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex[4], 0);
        // The packed picture is half as wide, so the viewport has to shrink with it.
        gl->Viewport(0, 0, kWidth / 2, kHeight);
        // The upload loop left unit 2 active, while the pack program's sampler reads unit 0.
        gl->ActiveTexture(GL_TEXTURE0);
        gl->BindTexture(GL_TEXTURE_2D, tex[3]);
        gl->UseProgram(pack);
        gl->DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        gl->PixelStorei(GL_PACK_ALIGNMENT, 4);
        // Reading into client memory returns only when the draws are finished, so the GPU's work
        // counts in the iteration. A row is 3,840 bytes, a multiple of 4, and so has no padding.
        gl->ReadPixels(0, 0, kWidth / 2, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, packed.data());
        // Describes the buffer as one packed plane with a pitch of 3,840 bytes, the input for the
        // split into the three planes of the host frame.
        const SNvImagePlanes packedPlanes{{packed.data(), nullptr, nullptr, nullptr}, {kWidth * 2, 0, 0, 0}};
        NvcDeinterleavePackedRows(&packedPlanes, &dst, kWidth, kHeight);
    }
    gl->BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl->BindVertexArray(0);
    gl->DeleteVertexArrays(1, &vao);
    gl->DeleteBuffers(1, &vbo);
    gl->DeleteFramebuffers(1, &fbo);
    gl->DeleteProgram(toRgb);
    gl->DeleteProgram(pack);
    gl->DeleteTextures(5, tex);
    g->Ogl()->InvalidateStateCache(); // the raw calls bypassed the cache
    // The renderer's later draws go through this context again, so its own GL state is put back
    // once the cache has been dropped.
    g->Ogl()->RestoreBackendState();
    const int error = MaxError(g->source.Get(), back.Get());
    state.counters["max_error"] = error;
    if (error > 3)
        state.SkipWithError("the picture did not come back");
}

void BM_PoolSteadyPlayback(benchmark::State& state)
{
    // The cast reaches the texture manager behind the allocator interface, whose counter is the
    // measure here.
    CNvTextureManager* pool =
        static_cast<CNvGpuVideoFrameAllocator*>(g->manager->gpuAllocator.Get())->TextureManager();
    INvVideoFrame* up[1] = {g->source.Get()};
    // One playback step: two frames are held at the same time, one of them is rendered into and
    // gets a sync object, and both are released when the lambda returns. The next step should then
    // be served from the released textures.
    auto frameStep = [&]() {
        auto a = GpuFrame(NV_PIXFMT_GPU_RGBA8), b = GpuFrame(NV_PIXFMT_GPU_RGBA8);
        g->copier->Render(up, 1, a.Get(), nullptr, nullptr, 0);
        NvAttachSyncObjectToFrame(a.Get());
    };
    for (int i = 0; i < 3; ++i)
        frameStep(); // warm-up
    // Read after the warm-up, so the textures that fill the pool at the start are not counted.
    const uint64_t created = pool->CreatedTextureCount();
    const int32_t resources = g->context->LiveResourceCount();
    for (auto _ : state)
        frameStep();
    // Averaged over the run: 5 new textures in 1,000 steps would show as 0.005. The check below
    // compares the exact counts, so even a single new texture fails the run.
    state.counters["textures_created_per_frame"] =
        benchmark::Counter(double(pool->CreatedTextureCount() - created) / double(state.iterations()));
    // Growth of the context's live resources over the loop; a rising figure would point to objects
    // other than pool textures piling up.
    state.counters["live_resources_grown"] = double(g->context->LiveResourceCount() - resources);
    if (pool->CreatedTextureCount() != created)
        state.SkipWithError("steady playback created textures");
}

void BM_HostCopier(benchmark::State& state)
{
    // A manager of its own for each run, because the slice count from the benchmark's argument is
    // fixed when the manager is constructed. The shared one was made with 0.
    auto manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(int(state.range(0))));
    CNvComPtr<INvVideoEffect> copier;
    NvCreateHostCopier("host_copier", manager.Get(), 1, copier.ReleaseAndGetAddressOf());
    auto out = HostFrame(NV_PIXFMT_RGBA);
    INvVideoFrame* in[1] = {g->source.Get()};
    for (auto _ : state)
        copier->Render(in, 1, out.Get(), nullptr, nullptr, 0);
    SNvImagePlanes planes{};
    out->GetPlanes(&planes);
    // Byte 3 is the alpha of the first RGBA pixel. YUV420P has no alpha, so a converted picture is
    // opaque and holds 255 there.
    if (planes.planes[0][3] != 255)
        state.SkipWithError("nothing was converted");
}

void BM_OneThreadConversion(benchmark::State& state)
{
    auto out = HostFrame(NV_PIXFMT_RGBA);
    SNvImagePlanes src{}, dst{};
    g->source->GetPlanes(&src);
    out->GetPlanes(&dst);
    // Starts empty, is passed to every conversion and is released once after the loop, so whatever
    // the converter keeps in it lasts across iterations.
    SNvImageConvertBuffers buffers{{nullptr, nullptr}, {0, 0}};
    for (auto _ : state)
        NvcDirectConvertImage(&buffers, &src, NV_PIXFMT_YUV420P, kWidth, kHeight, &dst, NV_PIXFMT_RGBA, 0, 0);
    NvcReleaseConvertBuffers(&buffers);
    if (dst.planes[0][3] != 255)
        state.SkipWithError("nothing was converted");
}

// The source picture uploaded through the copier's conversion draw: a rendered frame, as an export
// gets them.
CNvComPtr<INvVideoFrame> RenderedPicture()
{
    auto picture = GpuFrame(NV_PIXFMT_GPU_RGBA8);
    INvVideoFrame* inputs[1] = {g->source.Get()};
    // Any failure becomes an empty pointer, which both download benchmarks test before they start
    // measuring.
    if (!picture || NV_FAILED(g->copier->Render(inputs, 1, picture.Get(), nullptr, nullptr, 0)))
        return CNvComPtr<INvVideoFrame>();
    return picture;
}

// No tolerance, unlike the round trips: both download paths start from the same rendered picture
// and must agree to the last bit.
bool SamePlanes(INvVideoFrame* a, INvVideoFrame* b)
{
    return MaxError(a, b) == 0;
}

// Two steps: the copier renders into a packed 4:2:2 host frame, then the host splits its rows into
// three planes. The caller supplies both frames so that their allocation stays out of the time.
// BM_PackedDownload measures this function, and BM_Yuv420Download calls it once for its reference.
void PackedDownload(INvVideoFrame* picture, INvVideoFrame* packed, INvVideoFrame* planar)
{
    INvVideoFrame* inputs[1] = {picture};
    g->copier->Render(inputs, 1, packed, nullptr, nullptr, 0);
    SNvImagePlanes source{}, destination{};
    packed->GetPlanes(&source);
    planar->GetPlanes(&destination);
    NvcDeinterleavePackedRows(&source, &destination, kWidth, kHeight);
}

void BM_PackedDownload(benchmark::State& state)
{
    auto picture = RenderedPicture();
    if (!picture) {
        state.SkipWithError("no rendered picture");
        return;
    }
    // The packed and the planar frame are allocated once and overwritten by every iteration.
    auto packed = HostFrame(NV_PIXFMT_YUYV422);
    auto planar = HostFrame(NV_PIXFMT_YUV420P);
    for (auto _ : state)
        PackedDownload(picture.Get(), packed.Get(), planar.Get());
    // The direct download runs once outside the loop as the reference for the last packed result.
    auto direct = HostFrame(NV_PIXFMT_YUV420P);
    INvVideoFrame* inputs[1] = {picture.Get()};
    g->copier->Render(inputs, 1, direct.Get(), nullptr, nullptr, 0);
    if (!SamePlanes(planar.Get(), direct.Get()))
        state.SkipWithError("the two downloads differ");
}

void BM_Yuv420Download(benchmark::State& state)
{
    auto picture = RenderedPicture();
    if (!picture) {
        state.SkipWithError("no rendered picture");
        return;
    }
    auto planar = HostFrame(NV_PIXFMT_YUV420P);
    INvVideoFrame* inputs[1] = {picture.Get()};
    for (auto _ : state)
        g->copier->Render(inputs, 1, planar.Get(), nullptr, nullptr, 0);
    // The mirror image of the check in BM_PackedDownload: here the packed path runs once,
    // unmeasured, as the reference.
    auto packed = HostFrame(NV_PIXFMT_YUYV422);
    auto reference = HostFrame(NV_PIXFMT_YUV420P);
    PackedDownload(picture.Get(), packed.Get(), reference.Get());
    if (!SamePlanes(planar.Get(), reference.Get()))
        state.SkipWithError("the two downloads differ");
}

} // namespace

// UseRealTime makes wall-clock time decide the number of iterations. CPU time of this thread would
// leave out the GPU and any worker threads.
BENCHMARK(BM_RawGLRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopierRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PoolSteadyPlayback)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneThreadConversion)->Unit(benchmark::kMillisecond)->UseRealTime();
// Each Arg becomes state.range(0), the number of slices. Compare them with BM_OneThreadConversion,
// registered just above.
BENCHMARK(BM_HostCopier)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackedDownload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Yuv420Download)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Runs after the application object exists, since Qt's OpenGL contexts need one. A false
    // result ends the program before any benchmark can use the missing objects.
    if (!SetUp()) {
        std::fprintf(stderr, "copiers_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Everything that may own GPU objects is released while the context is current: the copier
    // first, then the source frame, the GPU allocator and the manager. After that the context is
    // released from the thread and deleted.
    g->copier->CleanupRenderer();
    g->copier.Reset();
    g->source.Reset();
    g->manager->gpuAllocator->Shutdown();
    g->manager->Shutdown();
    g->context->DoneCurrent();
    delete g->context;
    return 0;
}
