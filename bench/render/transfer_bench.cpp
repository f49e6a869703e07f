// 1080p RGBA8 texture upload and download through the render layer (validation, row layout,
// state cache, the context framebuffer) against raw GL calls doing the same transfer on the same
// context, in the same process. Each run ends with a read-back compared against what was uploaded,
// so the work must really have happened. Needs a GL context: run under xvfb-run with
// QT_QPA_PLATFORM=offscreen.

#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/opengl/nv_opengl_context.h"
#include "engine/render/opengl/zeb_ogl_context.h"
#include "engine/render/opengl/zeb_ogl_resources.h"
#include "tests/engine/render/render_test_support.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Bytes in one tightly packed row: 1920 * 4 = 7680, so the whole image takes 7680 * 1080 =
// 8,294,400 bytes.
constexpr int kPitch = kWidth * 4;

// State shared by the benchmarks: one texture, the image uploaded to it and a buffer for reading
// it back. They run one after another on the same context, so each must leave GL state that the
// layer can go on using.
struct SBenchGL
{
    CZebDevice* device = nullptr;
    CZebContext* context = nullptr;
    CZebTexture* texture = nullptr;
    std::vector<uint8_t> image;
    std::vector<uint8_t> readBack;

    // The unchecked downcasts here and in Name() hold because SetUpGL asks for the OpenGL backend.
    CZebOglContext* Ogl() const { return static_cast<CZebOglContext*>(context); }
    CNvOpenGLFunctions* GL() const { return Ogl()->GL(); }
    GLuint Name() const { return static_cast<CZebOglTexture*>(texture)->Name(); }
};

SBenchGL* g_gl = nullptr;

bool SetUpGL()
{
    static SBenchGL gl;
    gl.device = CZebDevice::Create(ZEB_BACKEND_OPENGL);
    gl.context = vantrel::test::CreateRenderContext(gl.device);
    if (!gl.context || !gl.context->MakeCurrent())
        return false;
    gl.texture = gl.context->CreateTexture(ZEB_FORMAT_RGBA8, {kWidth, kHeight}, 1, 0);
    if (!gl.texture->IsValid())
        return false;
    gl.image.resize(static_cast<size_t>(kPitch) * kHeight);
    // The i * 31 term repeats every 256 bytes, and a row is exactly 30 * 256 bytes, so alone it
    // would make all rows identical. The shift adds one per 4096 bytes: rows 0, 1 and 2 start with
    // 0, 1 and 3, which lets the comparison notice displaced rows.
    for (size_t i = 0; i < gl.image.size(); ++i)
        gl.image[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
    gl.readBack.resize(gl.image.size());
    // Set only once everything above has succeeded; the benchmarks dereference it without a check.
    g_gl = &gl;
    return true;
}

// Runs after the timed loop, so its download is not measured. It reads the texture through the
// layer, which therefore has to match the real GL state by then.
void CheckRoundTrip(benchmark::State& state)
{
    // Clears what an earlier download left, so that a download writing nothing cannot pass the
    // comparison.
    std::fill(g_gl->readBack.begin(), g_gl->readBack.end(), 0);
    g_gl->context->DownloadTextureImage(g_gl->texture, g_gl->readBack.data(), kPitch, 0, 0, kWidth, kHeight,
                                        0, 0);
    if (g_gl->readBack != g_gl->image)
        state.SkipWithError("the texture does not hold the uploaded image");
    // Counts image bytes only, without row padding, which keeps the rates of different pitches
    // comparable.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(g_gl->image.size()));
}

void BM_LayerUpload(benchmark::State& state)
{
    for (auto _ : state) {
        g_gl->context->UploadTextureImage(g_gl->texture, g_gl->image.data(), kPitch, 0, 0, kWidth, kHeight, 0,
                                          0);
        // Waits for the GL to complete the upload, so the time covers the transfer and not just
        // its queueing. The raw loop does the same.
        g_gl->GL()->Finish();
    }
    CheckRoundTrip(state);
}

// The padded pitch takes the row-length path; the unaligned one copies through scratch memory.
void BM_LayerUploadPitch(benchmark::State& state)
{
    const int pitch = static_cast<int>(state.range(0));
    // The bytes past kPitch in each row stay zero and are not part of the image; reading rows at a
    // wrong pitch would bring them into the texture and fail the check.
    std::vector<uint8_t> padded(static_cast<size_t>(pitch) * kHeight);
    for (int r = 0; r < kHeight; ++r)
        std::memcpy(&padded[static_cast<size_t>(r) * pitch], &g_gl->image[static_cast<size_t>(r) * kPitch],
                    kPitch);
    for (auto _ : state) {
        g_gl->context->UploadTextureImage(g_gl->texture, padded.data(), pitch, 0, 0, kWidth, kHeight, 0, 0);
        g_gl->GL()->Finish();
    }
    CheckRoundTrip(state);
}

void BM_RawUpload(benchmark::State& state)
{
    CNvOpenGLFunctions* gl = g_gl->GL();
    for (auto _ : state) {
        // With an unpack buffer bound, TexSubImage2D would take the image pointer as an offset
        // into that buffer.
        gl->BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        gl->PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl->PixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl->ActiveTexture(GL_TEXTURE0);
        gl->BindTexture(GL_TEXTURE_2D, g_gl->Name());
        gl->TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                          g_gl->image.data());
        gl->Finish();
    }
    g_gl->Ogl()->InvalidateStateCache(); // raw calls bypassed the cache
    CheckRoundTrip(state);
}

void BM_LayerDownload(benchmark::State& state)
{
    // Fills the texture first, so the result does not depend on which benchmarks ran before.
    g_gl->context->UploadTextureImage(g_gl->texture, g_gl->image.data(), kPitch, 0, 0, kWidth, kHeight, 0, 0);
    for (auto _ : state)
        g_gl->context->DownloadTextureImage(g_gl->texture, g_gl->readBack.data(), kPitch, 0, 0, kWidth,
                                            kHeight, 0, 0);
    CheckRoundTrip(state);
}

void BM_RawDownload(benchmark::State& state)
{
    CNvOpenGLFunctions* gl = g_gl->GL();
    g_gl->context->UploadTextureImage(g_gl->texture, g_gl->image.data(), kPitch, 0, 0, kWidth, kHeight, 0, 0);
    GLuint fbo = 0;
    gl->GenFramebuffers(1, &fbo);
    for (auto _ : state) {
        gl->BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        gl->FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_gl->Name(), 0);
        gl->ReadBuffer(GL_COLOR_ATTACHMENT0);
        // With no pack buffer bound, ReadPixels writes to client memory and returns once the
        // pixels are there, so this loop needs no Finish.
        gl->BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        gl->PixelStorei(GL_PACK_ROW_LENGTH, 0);
        gl->PixelStorei(GL_PACK_ALIGNMENT, 4);
        gl->ReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, g_gl->readBack.data());
        gl->FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    }
    gl->DeleteFramebuffers(1, &fbo);
    // Has to follow the deletion, which resets the read binding to 0, and precede the check's
    // download through the layer.
    g_gl->Ogl()->RestoreBackendState(); // rebinds the context's own framebuffers
    CheckRoundTrip(state);
}

} // namespace

// Wall time is used because waiting for the driver or GPU may cost little CPU time.
BENCHMARK(BM_RawUpload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayerUpload)->Unit(benchmark::kMillisecond)->UseRealTime();
// The pitches are 7936 bytes, a whole 1984 pixels, and 7682 bytes, which is 1920.5 pixels and so
// cannot be given as a row length in pixels.
BENCHMARK(BM_LayerUploadPitch)
    ->Arg(kPitch + 256)
    ->Arg(kPitch + 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RawDownload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayerDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Qt requires this attribute to be set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!SetUpGL()) {
        std::fprintf(stderr, "transfer_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
