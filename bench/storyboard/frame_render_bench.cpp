// The "storyboard" effect's frames at 1080p. Each benchmark reads one pixel back per iteration,
// which waits for the GPU, and checks that the work happened.
//  - BM_StoryboardTwentyLayers: a description of 20 image layers (256 × 256, normal blending) over a
//    cleared frame, against BM_RenderLayerTwentyQuads, the same 20 textured quads drawn through the
//    render layer's DrawTexture2D pipeline in the same process. Ratio to watch:
//    BM_RenderLayerTwentyQuads / BM_StoryboardTwentyLayers >= 0.7. After the first frame no GL
//    object may be made (the layer programs count theirs): a frame that makes one fails the run.
//  - BM_FastBlurThroughFilterManager: a fastBlur element run by the storyboard filter manager (a
//    filter class handing the element to the "fast blur" effect), against BM_FastBlurDirect, that
//    effect rendered directly with the same radius. Ratio: direct / manager >= 0.9.
//  - BM_DescriptionFileFrames: frames of an unchanged description file; the description file is
//    opened before the loop only (every open of it in the process is counted), else the run fails.
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "bench/bench_support.h"
#include "bench/storyboard/storyboard_gl_rig.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_fast_blur.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_effect.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_filter.h"
#include "engine/storyboard/nv_storyboard_instance_context.h"
#include "engine/storyboard/nv_storyboard_layer_programs.h"
#include "engine/storyboard/nv_storyboard_renderer.h"
#include "tests/engine/effects/test_video_effect_support.h"
#include "tests/engine/render/render_test_support.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <dlfcn.h>
#include <fcntl.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Every open of the watched path in the process, whichever entry point the libraries use.
namespace {
// Atomic because files may be opened on any thread of the process.
std::atomic<int> g_watchedOpens{0};
// An empty path turns the counting off; BM_DescriptionFileFrames sets it just for its measured
// loop.
std::string g_watchedPath;

// Compares the path as spelled: the same file reached through a relative path or a link is not
// counted, and the openat wrappers do not resolve their directory either. The effect must
// therefore be given the very string that is watched.
void CountOpen(const char* path)
{
    if (path && !g_watchedPath.empty() && g_watchedPath == path)
        ++g_watchedOpens;
}

// RTLD_NEXT finds the next definition after this program's own, which is the C library's. A plain
// lookup could return the wrapper itself, which would then call itself without end.
template <typename F> F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Callers pass a mode only when the flags may create a file, and reading an argument that was not
// passed is undefined. O_TMPFILE consists of several bits, one shared with O_DIRECTORY, so the
// whole mask is compared; otherwise opening a directory would look like creating a file. O_WRONLY
// | O_CREAT with 0644 gives 0644, O_RDONLY gives 0.
mode_t ModeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}
} // namespace

extern "C" {
// With C linkage and the library's name, this definition is the one that calls from shared
// libraries bind to as well. It counts the path, then forwards the arguments unchanged, so the
// result and errno are those of the real call.
int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    CountOpen(path);
    // Looked up once, on the first call; the initialisation of a local static is thread-safe.
    static auto real = Next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}
// A symbol of its own: code built for 64-bit file offsets calls this name and would bypass the
// wrapper above. Each wrapper forwards to the real function of the same name.
int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    CountOpen(path);
    static auto real = Next<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    CountOpen(path);
    static auto real = Next<int (*)(int, const char*, int, ...)>("openat");
    return real(dir, path, flags, mode);
}
int openat64(int dir, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    CountOpen(path);
    static auto real = Next<int (*)(int, const char*, int, ...)>("openat64");
    return real(dir, path, flags, mode);
}
}

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kLayers = 20;
constexpr int kSide = 256;

// The GL rig plus what the benchmarks share: the folder with the layer pictures, the same pictures
// as GPU frames, and the 1080p input and output frames. The frames need the rig's context, so main
// drops them before it calls Close.
struct SBench : SStoryboardGlRig
{
    QTemporaryDir dir;
    CNvComPtr<INvVideoFrame> images[kLayers];
    CNvComPtr<INvVideoFrame> output;
    CNvComPtr<INvVideoFrame> input;
};

// Set by SetUp, which must have succeeded before a benchmark runs.
SBench* g = nullptr;

// Opaque, and different for each layer. Layer 0 is (40, 200, 0) and layer 19 is (230, 48, 191), so
// red and green stay within 0 to 255 for all 20 layers without wrapping.
QRgb LayerColour(int i)
{
    return qRgba(40 + i * 10, 200 - i * 8, (i * 37) % 256, 255);
}

// Layer i's centre in scene units (y up, origin at the centre): a 5 × 4 grid.
void LayerCentre(int i, float* x, float* y)
{
    *x = -kWidth / 2.0f + 192 + (i % 5) * 384;
    *y = kHeight / 2.0f - 135 - (i / 5) * 270;
}

// The scene is as large as the output frame, so one scene unit is one pixel. Layer 7, in column 2
// of row 1, gets transX 0 and transY 135. The single kSide argument fills both places marked %2,
// width and height.
QString TwentyLayers()
{
    QString xml = QString("<storyboard sceneWidth=\"%1\" sceneHeight=\"%2\">").arg(kWidth).arg(kHeight);
    for (int i = 0; i < kLayers; ++i) {
        float x = 0, y = 0;
        LayerCentre(i, &x, &y);
        xml += QString("<track source=\"layer%1.png\" width=\"%2\" height=\"%2\" clipDuration=\"100000\">"
                       "<effect name=\"transform\"><param name=\"transX\" value=\"%3\"/>"
                       "<param name=\"transY\" value=\"%4\"/></effect></track>")
                   .arg(i)
                   .arg(kSide)
                   .arg(x)
                   .arg(y);
    }
    return xml + "</storyboard>";
}

bool SetUp()
{
    // Static, so that g stays valid after SetUp returns and until the process ends.
    static SBench bench;
    g = &bench;
    if (!bench.Open() || !bench.dir.isValid())
        return false;
    for (int i = 0; i < kLayers; ++i) {
        QImage image(kSide, kSide, QImage::Format_RGBA8888);
        image.fill(QColor::fromRgba(LayerColour(i)));
        // The file is for the storyboard, which loads its pictures by name; the upload below puts
        // the same pixels into a texture for the benchmarks that draw or blur without a
        // description. Both sides thus work on equal pictures.
        if (!image.save(QDir(bench.dir.path()).filePath(QString("layer%1.png").arg(i))))
            return false;
        bench.images[i] = bench.GpuFrame(kSide, kSide);
        // An RGBA8888 row takes kSide * 4 = 1024 bytes, which is the stride passed here.
        bench.context->UploadTextureImage(bench.images[i]->GetTexture(), image.constBits(), kSide * 4, 0, 0, kSide,
                                          kSide, 0, 0);
    }
    bench.output = bench.GpuFrame(kWidth, kHeight);
    bench.input = bench.GpuFrame(kWidth, kHeight);
    return bench.output && bench.input;
}

// The pixel at the centre of layer 0 (rows of the read-back run top down).
bool LayerZeroShown(const uint8_t* pixel)
{
    const QRgb c = LayerColour(0);
    // Two levels of tolerance per channel allow for rounding in blending and sampling. Alpha is
    // printed on a mismatch but not compared.
    const bool shown =
        std::abs(pixel[0] - qRed(c)) <= 2 && std::abs(pixel[1] - qGreen(c)) <= 2 && std::abs(pixel[2] - qBlue(c)) <= 2;
    if (!shown)
        std::fprintf(stderr, "layer 0 reads %d %d %d %d\n", pixel[0], pixel[1], pixel[2], pixel[3]);
    return shown;
}

void ReadLayerZero(uint8_t* pixel)
{
    float x = 0, y = 0;
    LayerCentre(0, &x, &y);
    // Turns scene units with y up into pixels counted from the top left: the centre (-768, 405)
    // becomes column 192, row 135. For a texture that is not bottom up, the row passed on is 1079
    // - 135 = 944.
    const int px = int(x + kWidth / 2.0f);
    const int py = int(kHeight / 2.0f - y);
    // Read-back rows follow the texture's storage: the first row is the bottom one unless the
    // texture says it is stored top down.
    const bool bottomUp = g->output->GetTexture()->IsBottomUp();
    g->context->DownloadTextureImage(g->output->GetTexture(), pixel, 4, px, bottomUp ? py : kHeight - 1 - py, 1, 1,
                                     0, 0);
}

// One storyboard effect with its context and settings, set up for the folder of layer pictures.
// The caller still has to supply the description, as text in parameter 110 or as a file path in
// parameter 100, before the first Render. Settings exist only if the effect was created, so a
// check of settings covers both.
struct SStoryboardRun
{
    CNvComPtr<INvVideoEffect> effect;
    CNvComPtr<INvEffectContext> context;
    CNvComPtr<INvEffectSettings> settings;

    SStoryboardRun()
    {
        NvCreateStoryboardEffect("storyboard", g->manager.Get(), 1, effect.ReleaseAndGetAddressOf());
        if (effect) {
            effect->CreateEffectContext(1, context.ReleaseAndGetAddressOf());
            effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
        }
        if (settings) {
            settings->SetTimes(40000, 0, 100000000);
            // The folder into which SetUp saved the pictures; the descriptions name them without a
            // path.
            settings->SetStringParam(120, g->dir.path());
            settings->SetBoolParam(300, true);
        }
    }
    // The context gives up its resources before the effect cleans up its renderer; the members
    // release their references only after this body has run.
    ~SStoryboardRun()
    {
        if (context)
            context->ReleaseResourcesOnce();
        if (effect)
            effect->CleanupRenderer();
    }
    bool Render()
    {
        INvVideoFrame* inputs[1] = {g->input.Get()};
        return NV_SUCCEEDED(effect->Render(inputs, 1, g->output.Get(), settings.Get(), context.Get(), 0));
    }
    // The count kept by the layer programs, or -1 if the effect is not a CNvStoryboard or has no
    // programs yet. It is meant to be read after a first frame.
    int32_t ObjectsMade() const
    {
        auto* storyboard = dynamic_cast<CNvStoryboard*>(effect.Get());
        return storyboard && storyboard->Programs() ? storyboard->Programs()->ObjectsMade() : -1;
    }
};

void BM_StoryboardTwentyLayers(benchmark::State& state)
{
    SStoryboardRun run;
    if (!run.settings) {
        state.SkipWithError("no storyboard effect");
        return;
    }
    run.settings->SetStringParam(110, TwentyLayers());
    uint8_t pixel[4] = {};
    // The first frame loads the pictures and builds the programs.
    if (!run.Render()) {
        state.SkipWithError("render failed");
        return;
    }
    // Taken after the untimed first frame, so the loop must leave the count exactly as it is here.
    const int32_t made = run.ObjectsMade();
    for (auto _ : state) {
        run.Render();
        ReadLayerZero(pixel);
    }
    // The pixel is the one read after the last frame. A negative count means there were no
    // programs to ask, so it fails the run just like a changed count.
    if (!LayerZeroShown(pixel))
        state.SkipWithError("layer 0 is not drawn");
    else if (made < 0 || run.ObjectsMade() != made)
        state.SkipWithError("a frame made GL objects");
    state.counters["gl_objects"] = double(run.ObjectsMade());
}

// The same 20 textured quads through the render layer: the common DrawTexture2D pipeline with
// premultiplied blending, one pass per quad, the first one clearing the frame.
void BM_RenderLayerTwentyQuads(benchmark::State& state)
{
    CNvCommonPipelines* pipelines = g->manager->GetCommonPipelines();
    CZebSampler* sampler = g->LinearSampler();
    uint8_t pixel[4] = {};
    const SNvDrawTexture2DPipeline& p = pipelines->GetDrawTexture2D(1);
    for (auto _ : state) {
        for (int i = 0; i < kLayers; ++i) {
            float x = 0, y = 0;
            LayerCentre(i, &x, &y);
            // Scene units to clip space, by dividing by half the frame. Layer 0 spans x from -896
            // to -640, which gives l = -0.933 and r = -0.667; its y from 277 to 533 gives 0.513 to
            // 0.987 before the flip.
            const float l = (x - kSide / 2.0f) / (kWidth / 2.0f), r = (x + kSide / 2.0f) / (kWidth / 2.0f);
            // Rows of a top-down target run the other way in clip space.
            const float flip = g->output->GetTexture()->IsBottomUp() ? 1.0f : -1.0f;
            const float t = flip * (y + kSide / 2.0f) / (kHeight / 2.0f);
            const float b = flip * (y - kSide / 2.0f) / (kHeight / 2.0f);
            // Four vertices of x, y, u, v: left top, left bottom, right top, right bottom. v is 0
            // on the top edge, where the picture's first uploaded row belongs.
            const float quad[16] = {l, t, 0, 0, l, b, 0, 1, r, t, 1, 0, r, b, 1, 1};
            // The last argument is true for the first quad only; clearing on a later one would
            // wipe the layers already drawn.
            g->DrawQuad(p, g->images[i]->GetTexture(), sampler, quad, g->output.Get(), kWidth, kHeight, i == 0);
        }
        ReadLayerZero(pixel);
    }
    // The reference from LinearSampler is held in a plain pointer, so it has to be given back by
    // hand.
    if (sampler)
        sampler->Release();
    if (!LayerZeroShown(pixel))
        state.SkipWithError("layer 0 is not drawn");
}

// Hands a fastBlur element to the owner's "fast blur" effect, as a blur filter class does.
class CBenchBlurFilter : public CNvStoryboardBaseFilter
{
public:
    using CNvStoryboardBaseFilter::CNvStoryboardBaseFilter;
    // Asks for the effect by the name under which the benchmark attached it to the owner, and
    // returns false when there is none. The settings are made on the first call and refilled on
    // each one, so a frame pays for filling them but not for creating them.
    bool Render(CNvStoryboardEffectInstanceContext* context, INvVideoFrame* input,
                const SNvStoryboardFilterRenderInfo& info, INvVideoFrame* output) override
    {
        CNvComPtr<INvVideoEffect> blur;
        GetInternalEffect("fast blur", blur.ReleaseAndGetAddressOf());
        if (!blur)
            return false;
        if (!m_settings)
            blur->CreateEffectSettings(m_settings.ReleaseAndGetAddressOf());
        if (!m_settings)
            return false;
        FillEffectSettings(context, info, m_settings.Get());
        INvVideoFrame* inputs[1] = {input};
        return NV_SUCCEEDED(blur->Render(inputs, 1, output, m_settings.Get(), nullptr, 0));
    }
    // Reads the radius at the given time and passes it on under the effect's own parameter id. The
    // name must match the param in the element's XML.
    void ApplyParams(CNvStoryboardEffectInstanceContext* context, double time, INvEffectSettings* settings) override
    {
        settings->SetFloatParam(NV_FAST_BLUR_PARAM_RADIUS, context->GetFloatParam("radius", time));
    }

private:
    CNvComPtr<INvEffectSettings> m_settings;
};

// Used by both blur benchmarks, so that their ratio shows the manager's overhead and not a
// different amount of blurring.
constexpr double kBlurRadius = 24;

void BM_FastBlurDirect(benchmark::State& state)
{
    CNvComPtr<INvVideoEffect> blur;
    CNvComPtr<INvEffectSettings> settings;
    NvCreateFastBlur("fast blur", g->manager.Get(), 1, blur.ReleaseAndGetAddressOf());
    if (!blur || NV_FAILED(blur->CreateEffectSettings(settings.ReleaseAndGetAddressOf()))) {
        state.SkipWithError("no fast blur");
        return;
    }
    settings->SetFloatParam(NV_FAST_BLUR_PARAM_RADIUS, kBlurRadius);
    INvVideoFrame* inputs[1] = {g->images[0].Get()};
    CNvComPtr<INvVideoFrame> out = g->GpuFrame(kSide, kSide);
    uint8_t pixel[4] = {};
    blur->Render(inputs, 1, out.Get(), settings.Get(), nullptr, 0); // builds the programs
    for (auto _ : state) {
        blur->Render(inputs, 1, out.Get(), settings.Get(), nullptr, 0);
        // The picture is one flat colour and the pixel lies at its centre, so it makes no
        // difference here which way the rows run.
        g->context->DownloadTextureImage(out->GetTexture(), pixel, 4, kSide / 2, kSide / 2, 1, 1, 0, 0);
    }
    blur->CleanupRenderer();
    const QRgb c = LayerColour(0);
    // Blurring a flat colour must give the same colour back, so the centre should still read 40
    // and 200, within two levels.
    if (std::abs(pixel[0] - qRed(c)) > 2 || std::abs(pixel[1] - qGreen(c)) > 2)
        state.SkipWithError("the blur of a solid picture changed its colour");
}

// Sends layer 0's picture through a chain of one fastBlur element. The filter class is registered
// first, then the manager is created for an owner effect that carries the real blur as a named
// object, and ApplyFilters runs the chain for each iteration. The library may call this function
// several times to settle the iteration count, so each run builds everything anew and takes it
// down again.
void BM_FastBlurThroughFilterManager(benchmark::State& state)
{
    // Has to come before the manager is created, which reports the names that have no class.
    NvRegisterStoryboardFilterClass("fastBlur", [](const CNvStoryboardEffectType* type,
                                                   INvVideoEffectResourceManager* host) {
        return new CBenchBlurFilter(type, host);
    });
    CNvComPtr<INvVideoEffect> owner, blur;
    NvCreateFastBlur("fast blur", g->manager.Get(), 1, owner.ReleaseAndGetAddressOf());
    NvCreateFastBlur("fast blur", g->manager.Get(), 1, blur.ReleaseAndGetAddressOf());
    if (!owner || !blur) {
        state.SkipWithError("no fast blur");
        return;
    }
    // The name must be the one that CBenchBlurFilter asks for. The owner itself is not rendered
    // here; it only carries the blur.
    owner->SetNamedObject("fast blur", blur.Get());
    CNvStoryboardParseContext parse;
    std::unique_ptr<CNvStoryboardFilterManager> filters;
    {
        QuietStderr quiet; // the table's names without a class here are reported once
        filters.reset(CNvStoryboardFilterManager::Create(owner.Get(), parse.Catalog(), g->manager.Get()));
    }
    QXmlStreamReader reader(
        QString("<effect name=\"fastBlur\"><param name=\"radius\" value=\"%1\"/></effect>").arg(kBlurRadius));
    // Skips to the effect element, on which the element's parser has to start; atEnd stops the
    // loop if the text holds no element.
    while (!reader.atEnd() && !reader.isStartElement())
        reader.readNext();
    auto element = std::make_unique<CNvStoryboardEffectElement>(parse.Catalog());
    element->ParseStoryboardEffectElement(&reader, 0);
    auto* variables = new CNvExpressionVarCtx;
    auto cache = std::make_unique<CNvStoryboardInstanceContextCache>(0, nullptr, variables);
    // Drops the reference from new; from here on the cache keeps the variables alive.
    variables->Release();
    // The chain holds a plain pointer, so element must live until the last ApplyFilters call.
    const CNvList<CNvStoryboardEffectElement*> chain = {element.get()};
    // Left, top, right, bottom with y up and the origin at the picture's centre: -128, 128, 128,
    // -128.
    const CNvRectF bounding(-kSide / 2.0f, kSide / 2.0f, kSide / 2.0f, -kSide / 2.0f);
    uint8_t pixel[4] = {};
    bool blurred = true;
    {
        INvVideoFrame* out = nullptr; // builds the programs
        filters->ApplyFilters(chain, cache.get(), 0, 1, QString(), g->images[0].Get(), bounding, &out);
        NvReleaseRef(out);
    }
    for (auto _ : state) {
        INvVideoFrame* out = nullptr;
        filters->ApplyFilters(chain, cache.get(), 0, 1, QString(), g->images[0].Get(), bounding, &out);
        // ApplyFilters hands over a reference with the frame. Adopt takes it without adding
        // another, so the frame is released at the end of each iteration; adding one would leak a
        // frame every time.
        auto result = CNvComPtr<INvVideoFrame>::Adopt(out);
        // Getting the input frame itself back means that no filter ran. Once false, the flag stays
        // false, so a single such iteration fails the run.
        blurred = blurred && result && result.Get() != g->images[0].Get();
        if (result)
            g->context->DownloadTextureImage(result->GetTexture(), pixel, 4, kSide / 2, kSide / 2, 1, 1, 0, 0);
    }
    cache.reset();
    element.reset();
    // The manager and its filters go before the blur cleans up, because a filter holds settings
    // made by that effect. Unregistering comes last and leaves the name free for the next run.
    filters.reset();
    blur->CleanupRenderer();
    NvUnregisterStoryboardFilterClass("fastBlur");
    const QRgb c = LayerColour(0);
    if (!blurred)
        state.SkipWithError("the chain did not run the blur");
    else if (std::abs(pixel[0] - qRed(c)) > 2 || std::abs(pixel[1] - qGreen(c)) > 2)
        state.SkipWithError("the blur of a solid picture changed its colour");
}

void BM_DescriptionFileFrames(benchmark::State& state)
{
    const QString path = QDir(g->dir.path()).filePath("scene.xml");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(TwentyLayers().toUtf8()) <= 0) {
        state.SkipWithError("cannot write the description");
        return;
    }
    // Closing writes out the buffered text, so the effect finds the complete file.
    file.close();
    SStoryboardRun run;
    run.settings->SetStringParam(100, path);
    uint8_t pixel[4] = {};
    // The first frame reads the file, so it has to come before the watch starts.
    run.Render();
    // The same path as in parameter 100, since opens are matched by exact spelling.
    g_watchedPath = path.toStdString();
    g_watchedOpens = 0;
    for (auto _ : state) {
        run.Render();
        ReadLayerZero(pixel);
    }
    // Copied before the watch is switched off by clearing the path, so the counter and the check
    // below use the same number.
    const int opens = g_watchedOpens;
    g_watchedPath.clear();
    state.counters["file_opens"] = opens;
    if (!LayerZeroShown(pixel))
        state.SkipWithError("layer 0 is not drawn");
    else if (opens != 0)
        state.SkipWithError("an unchanged description file was opened again");
}

} // namespace

// Real time is used because waiting for the GPU in the read-back may take little CPU time, which
// would make the frames look cheaper than they are.
BENCHMARK(BM_RenderLayerTwentyQuads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoryboardTwentyLayers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastBlurDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastBlurThroughFilterManager)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DescriptionFileFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Qt requires this attribute to be set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Comes before the benchmarks, which create the storyboard effect by its name.
    NvRegisterStoryboardEffects();
    if (!SetUp()) {
        std::fprintf(stderr, "frame_render_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The bench object is static and is destroyed only at exit, after Close. Its frames are
    // therefore released here, while the GL context still exists.
    for (auto& i : g->images)
        i.Reset();
    g->output.Reset();
    g->input.Reset();
    g->Close();
    return 0;
}
