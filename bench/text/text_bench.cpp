// Text rendering against plain baselines in the same process:
//   layout      60 Latin and 60 CJK characters laid out and read back glyph by glyph, against a
//               QTextDocument of the same text whose glyph runs are walked with pathForGlyph per
//               glyph (goal: at least 0.8 of the baseline's speed);
//   body masks  the masks of 200 CJK glyphs on the four-thread pool (uploads included), against one
//               thread filling the same outlines with QPainter (goal: at least 1.0), and against
//               that thread uploading its pictures as textures too;
//   stroking    the same outlines converted and stroked at width 4 with round joins, against
//               QPainterPathStroker (goal: at least 0.5);
//   path fill   a 1,000-curve path filled at 1080p by the GPU path renderer (one pixel read back
//               per iteration, which waits for the GPU), against QPainter's raster fill of the
//               same path; the ratio is recorded. Buffers made after the warm-up are counted and
//               must stay at 0.
// Compare the *_Ours and *_Baseline times of each pair. Needs a GL context: run under xvfb-run
// with QT_QPA_PLATFORM=offscreen.

#include "bench/bench_support.h"
#include "engine/effects/nv_image_textures.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/media/images/nv_canvas_image.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/text/nv_font.h"
#include "engine/text/nv_glyph_mask_generator.h"
#include "engine/text/nv_graphics_path.h"
#include "engine/text/nv_path_renderer.h"
#include "engine/text/nv_qt_text_layout.h"
#include "engine/text/nv_storyboard_caption_complex_render.h"
#include "tests/engine/render/render_test_support.h"

#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPathStroker>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

const char* kLatin = "The quick brown fox jumps over the lazy dog by the river bank";
const char* kCjk = "天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏闰余成岁律吕调阳云腾致雨露结为霜金生丽水玉出昆冈剑号巨阙珠称夜光";

// State shared by the benchmarks, which take no fixture of their own. SetUp fills it once before
// the run and main takes it down afterwards; the benchmarks only borrow from it and release just
// what they create themselves.
struct SBench
{
    CZebDevice* device = nullptr;
    CZebContext* context = nullptr;
    // Both allocators are handed to the manager, so main shuts them down only after the manager is
    // gone.
    CNvComPtr<INvVideoFrameAllocator> host, gpu;
    CNvComPtr<INvVideoEffectResourceManager> manager;
    CNvFont* font = nullptr;
    std::vector<QPainterPath> outlines; // 200 CJK glyph outlines
    CNvQtTextLayout* maskLayout = nullptr;
};

// Points at the static object inside SetUp and is null until SetUp runs, so no benchmark may run
// before it.
SBench* g = nullptr;

// Decoding comes before the cut, so left() counts UTF-16 units rather than bytes: a Chinese
// character here takes three bytes in UTF-8 but one QChar. The Latin string has 61 characters, so
// its last word comes out as "ban". Both layout benchmarks call this and so measure the same text.
QString LayoutText()
{
    return QString::fromUtf8(kLatin).left(60) + QString::fromUtf8(kCjk).left(60);
}

// Builds the shared state in dependency order: context, allocators, manager, font, then the layout
// and its outlines. Needs a live QGuiApplication. The context stays current on this thread for the
// whole run, since the benchmarks use it without making it current again.
bool SetUp()
{
    static SBench bench;
    g = &bench;
    bench.device = CZebDevice::Create(ZEB_BACKEND_OPENGL);
    bench.context = vantrel::test::CreateRenderContext(bench.device);
    if (!bench.context || !bench.context->MakeCurrent())
        return false;
    NvCreateHostVideoFrameAllocator(0, bench.host.ReleaseAndGetAddressOf());
    NvCreateGpuVideoFrameAllocator(256 << 20, false, true, bench.gpu.ReleaseAndGetAddressOf());
    NvCreateVideoEffectResourceManager(bench.host.Get(), bench.gpu.Get(), true, bench.manager.ReleaseAndGetAddressOf());
    SNvFontDesc desc;
    desc.family = QStringLiteral("Noto Sans CJK SC");
    desc.size = 48;
    CreateFont(desc, 0, &bench.font);
    SNvTextLayoutOptions options;
    InitTextLayoutOptions(&options);
    // The source string has 56 characters, so four passes give 224, which is then cut to exactly
    // 200. Characters therefore repeat in the layout.
    QString cjk;
    while (cjk.size() < 200)
        cjk += QString::fromUtf8(kCjk);
    bench.maskLayout = CreateQtTextLayout(cjk.left(200), bench.font, options, 2400, 10000, 1);
    // The outlines are copied out once, line by line, so the painting and stroking benchmarks time
    // no layout work and all start from the same shapes.
    for (int line = 0; line < bench.maskLayout->GetLineCount(); ++line)
        for (int i = 0; i < bench.maskLayout->GetGlyphCount(line); ++i)
            bench.outlines.push_back(bench.maskLayout->GetGlyphItem(line, i)->outline);
    // The mask benchmarks compare their results with the literal 200, so a layout that yields any
    // other number of glyphs has to stop the program here.
    return bench.manager && bench.outlines.size() == 200;
}

void BM_Layout_Ours(benchmark::State& state)
{
    const QString text = LayoutText();
    SNvTextLayoutOptions options;
    InitTextLayoutOptions(&options);
    int glyphs = 0;
    // Creating and releasing the layout both fall inside the timed loop, as the baseline also
    // builds and destroys its document on each pass.
    for (auto _ : state) {
        CNvQtTextLayout* layout = CreateQtTextLayout(text, g->font, options, 1200, 800, 1);
        // Reset on each pass, so the counter reports the glyphs of one layout and not a sum that
        // grows with the iteration count.
        glyphs = 0;
        for (int line = 0; line < layout->GetLineCount(); ++line)
            for (int i = 0; i < layout->GetGlyphCount(line); ++i) {
                SNvTextGlyphInfo info;
                glyphs += layout->GetGlyphInfo(line, i, &info) ? 1 : 0;
            }
        layout->Release();
    }
    state.counters["glyphs"] = glyphs;
    // Guards against a fast but meaningless result: a layout that drops much of the text is
    // reported as an error instead of a time.
    if (glyphs < 110)
        state.SkipWithError("too few glyphs were laid out");
}

void BM_Layout_Baseline(benchmark::State& state)
{
    const QString text = LayoutText();
    int glyphs = 0;
    for (auto _ : state) {
        QTextDocument document;
        document.setDefaultFont(g->font->GetQFont());
        // QTextDocument has a non-zero margin by default, which would narrow the lines; with 0 the
        // text gets the full 1200 width that the other layout benchmark also uses.
        document.setDocumentMargin(0);
        document.setPlainText(text);
        document.setTextWidth(1200);
        benchmark::DoNotOptimize(document.size()); // lays the document out
        glyphs = 0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            QTextLayout* layout = block.layout();
            for (int l = 0; l < layout->lineCount(); ++l)
                for (const QGlyphRun& run : layout->lineAt(l).glyphRuns()) {
                    const QRawFont raw = run.rawFont();
                    for (quint32 index : run.glyphIndexes()) {
                        // The element count is passed to DoNotOptimize so that the compiler can't
                        // drop the outline extraction, whose result is otherwise unused.
                        benchmark::DoNotOptimize(raw.pathForGlyph(index).elementCount());
                        ++glyphs;
                    }
                }
        }
    }
    state.counters["glyphs"] = glyphs;
    if (glyphs < 110)
        state.SkipWithError("too few glyphs were laid out");
}

void BM_BodyMasks_Ours(benchmark::State& state)
{
    // The generator and the caption render are made once, outside the timing. Only mask generation
    // and the life of the result map are measured.
    std::unique_ptr<CNvQtGlyphMaskGenerator> generator(CreateQtGlyphMaskGenerator(2048));
    auto* render = new CNvStoryboardCaptionComplexRender();
    render->AddLayer(SNvCaptionRenderLayer());
    size_t masks = 0;
    for (auto _ : state) {
        // A new map on each pass means that masks from the previous pass can't satisfy the count
        // below.
        CNvGlyphMaskMap map;
        generator->GenerateMasks(g->maskLayout, {}, render, 1.f, 1.f, g->manager.Get(), nullptr, kNvGlyphMaskForceCpu,
                                 &map);
        masks = map.size();
    }
    render->Release();
    // The text repeats its characters, yet 200 entries are required, so the map has to hold one
    // entry per glyph position and not one per distinct character.
    if (masks != 200)
        state.SkipWithError("not every glyph got a mask");
}

void BM_BodyMasks_Baseline(benchmark::State& state)
{
    int painted = 0;
    for (auto _ : state) {
        painted = 0;
        for (const QPainterPath& outline : g->outlines) {
            const QRectF box = outline.boundingRect();
            // Leaves two pixels around the rounded-up box for antialiased edges. A box 41.3 wide
            // and 44.6 high gives a 46 by 49 image.
            QImage image(int(std::ceil(box.width())) + 4, int(std::ceil(box.height())) + 4,
                         QImage::Format_RGBA8888_Premultiplied);
            // A QImage made from a size has uninitialised pixels, so it must be cleared before
            // anything is blended onto it.
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::white);
            // Moves the top left corner of the box to (2, 2). With box.x() = 3.5 and box.y() =
            // -40.2 the shift is (-1.5, 42.2).
            painter.translate(2 - box.x(), 2 - box.y());
            painter.drawPath(outline);
            ++painted;
        }
    }
    if (painted != 200)
        state.SkipWithError("not every glyph was painted");
}

// The baseline above plus the upload of each picture as a texture, which the masks include.
void BM_BodyMasks_BaselineWithUpload(benchmark::State& state)
{
    int uploaded = 0;
    for (auto _ : state) {
        uploaded = 0;
        for (const QPainterPath& outline : g->outlines) {
            const QRectF box = outline.boundingRect();
            CNvCanvasImage canvas = CNvCanvasImage::Create(int(std::ceil(box.width())) + 4, int(std::ceil(box.height())) + 4);
            canvas.MutableImage().fill(Qt::transparent);
            {
                QPainter painter(&canvas.MutableImage());
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(Qt::NoPen);
                painter.setBrush(Qt::white);
                painter.translate(2 - box.x(), 2 - box.y());
                painter.drawPath(outline);
            }
            CNvComPtr<INvVideoFrame> frame;
            canvas.ToVideoFrame(frame.ReleaseAndGetAddressOf());
            CNvComPtr<CZebTexture> texture =
                CNvComPtr<CZebTexture>::Adopt(NvUploadVideoFrameToTexture(frame.Get(), g->manager.Get()));
            // A null texture adds nothing, so one failed upload leaves the total below 200 and the
            // run is reported as an error.
            uploaded += texture ? 1 : 0;
        }
    }
    if (uploaded != 200)
        state.SkipWithError("not every glyph was uploaded");
}

void BM_Stroke_Ours(benchmark::State& state)
{
    size_t elements = 0;
    for (auto _ : state) {
        elements = 0;
        for (const QPainterPath& outline : g->outlines) {
            // The conversion is part of the timed work. Path and stroke are separate objects, and
            // each needs its own Release on every pass.
            CNvGraphicsPath* path = CNvGraphicsPath::FromQPainterPath(outline);
            CNvGraphicsPath* stroke = path->StrokeOutline(4.f, CNvGraphicsPath::RoundJoin);
            elements += stroke->Commands().size();
            stroke->Release();
            path->Release();
        }
    }
    if (elements == 0)
        state.SkipWithError("nothing was stroked");
}

void BM_Stroke_Baseline(benchmark::State& state)
{
    QPainterPathStroker stroker;
    stroker.setWidth(4);
    stroker.setJoinStyle(Qt::RoundJoin);
    size_t elements = 0;
    for (auto _ : state) {
        elements = 0;
        // The element total only proves that something was stroked. QPainterPath counts a cubic
        // curve as three elements, so this number need not match the command count of the other
        // stroking benchmark.
        for (const QPainterPath& outline : g->outlines)
            elements += size_t(stroker.createStroke(outline).elementCount());
    }
    if (elements == 0)
        state.SkipWithError("nothing was stroked");
}

// Builds a seven-lobed closed-looking shape whose radius swings between 100 and 500 around the
// centre of a 1920 by 1080 picture. The caller owns the returned path and must release it.
CNvGraphicsPath* ThousandCurves()
{
    auto* path = new CNvGraphicsPath();
    path->MoveTo({960, 540});
    for (int i = 0; i < 1000; ++i) {
        // Angle a places the end point and b, half a step further on, the control point at radius
        // 520. For i = 0 the curve runs from the centre to (1260, 540) with its control point near
        // (1480, 541.6). All points keep y between 20 and 1060, so nothing is clipped.
        const double a = 2 * M_PI * i / 1000, b = 2 * M_PI * (i + 0.5) / 1000;
        const double r = 300 + 200 * std::sin(7 * a);
        path->QuadTo({float(960 + 520 * std::cos(b)), float(540 + 520 * std::sin(b))},
                     {float(960 + r * std::cos(a)), float(540 + r * std::sin(a))});
    }
    return path;
}

void BM_PathFill_Ours(benchmark::State& state)
{
    CNvPathRenderer renderer;
    renderer.PrecompilePrograms();
    CNvGraphicsPath* path = ThousandCurves();
    CZebTexture* target =
        g->context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{1920, 1080}, 1, ZEB_TEXTURE_USAGE_RENDER_TARGET);
    QMatrix4x4 ortho;
    // Bottom is 1080 and top is 0, which puts the origin at the top left with y pointing down, as
    // in QPainter. The point (960, 540) lands on (0, 0) in clip space, before the backend's
    // correction, which is multiplied on the left and so applied last.
    ortho.ortho(0, 1920, 1080, 0, -1, 1);
    const QMatrix4x4 projection = g->context->GetClipSpaceCorrection() * ortho;
    const SNvPathFillStyle white;
    // Starts at zero, so a read back that writes nothing leaves alpha at 0 and fails the check
    // after the loop.
    uint8_t pixel[4] = {};
    auto draw = [&] {
        renderer.DrawPath(target, {0, 0, 1920, 1080}, projection, 0, kNvPathClear | kNvPathMultisample, path,
                          CNvTransform(), white);
        g->context->DownloadTextureImage(target, pixel, 4, 960, 540, 1, 1, 0, 0);
    };
    draw(); // warm-up: programs, pooled buffers and render buffers
    // Taken after the untimed first draw, so the difference below counts only buffers made by the
    // repeated draws.
    const int made = renderer.BuffersMade();
    for (auto _ : state)
        draw();
    state.counters["buffers_after_warm_up"] = renderer.BuffersMade() - made;
    if (renderer.BuffersMade() != made)
        state.SkipWithError("buffers were made after the warm-up");
    if (pixel[3] < 250)
        state.SkipWithError("the centre was not filled");
    target->Release();
    path->Release();
    renderer.ReleaseResources();
}

void BM_PathFill_Baseline(benchmark::State& state)
{
    CNvGraphicsPath* path = ThousandCurves();
    QPainterPath q = path->ToQPainterPath();
    // QPainterPath defaults to odd-even filling, under which an area the path winds around twice
    // would become a hole.
    q.setFillRule(Qt::WindingFill);
    QImage image(1920, 1080, QImage::Format_RGBA8888_Premultiplied);
    for (auto _ : state) {
        // Clearing is timed here because the GPU version also passes its clear flag on every draw.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawPath(q);
    }
    if (qAlpha(image.pixel(960, 540)) < 250)
        state.SkipWithError("the centre was not filled");
    path->Release();
}

} // namespace

BENCHMARK(BM_Layout_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layout_Baseline)->Unit(benchmark::kMillisecond);
// By default the library judges by the CPU time of the main thread, which misses work done on pool
// threads and time spent waiting for the GPU. Wall time covers both, and the baselines use it too
// so that each pair is measured by the same clock.
BENCHMARK(BM_BodyMasks_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BodyMasks_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BodyMasks_BaselineWithUpload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stroke_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stroke_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathFill_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PathFill_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Qt requires this attribute to be set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Takes Qt's own options out of argv first, so the benchmark library parses what remains.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!SetUp()) {
        std::fprintf(stderr, "text_bench: no OpenGL context or fonts (run under xvfb-run)\n");
        return 1;
    }
    {
        // Lives only while the benchmarks run, so the setup message above is printed outside its
        // scope.
        QuietStderr quiet;
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    // Teardown runs against the order of creation: the layout before its font, the manager before
    // the allocators it was given. The context goes last, because deleting OpenGL objects needs a
    // current context.
    g->maskLayout->Release();
    g->font->Release();
    g->manager->Shutdown();
    g->manager.Reset();
    g->gpu->Shutdown();
    g->host->Shutdown();
    g->context->DoneCurrent();
    delete g->context;
    return 0;
}
