/*
 * Turns the glyphs of a laid-out text into mask textures, each stored with the layout rectangle it
 * covers. GenerateMasks builds a job with one context per accepted glyph, gathers the stroke
 * widths the render needs, then either only measures or sends the contexts through RunOnPool.
 * There the outlines are copied on the calling thread, pool tasks paint CPU masks or just prepare
 * paths for the GPU, and textures are made back on the calling thread. The contexts carry results
 * between these stages and belong to the job, so tasks must end before GenerateMasks returns. The
 * Qt subclass supplies outlines and drawing.
 */
#include "engine/text/nv_glyph_mask_generator.h"

#include "engine/effects/nv_image_textures.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_thread_pool.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/text/nv_font.h"
#include "engine/text/nv_graphics_path.h"
#include "engine/text/nv_path_renderer.h"
#include "engine/text/nv_qt_text_layout.h"
#include "engine/text/nv_storyboard_caption_complex_render.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// NvComputeGlyphMaskGeometry doubles this on each side, so a mask has 2 pixels of margin around
// its content and 4 more pixels than the content in each direction.
constexpr int32_t kMaskPadding = 1;
// Mask sides are clamped to this before they become integers; the shrink to the maximum edge
// then brings them into range.
constexpr float kHugeMaskSide = float(1 << 24);
const float kTransparent[4] = {0.f, 0.f, 0.f, 0.f};

bool IsFiniteRect(const SNvTextRectF& r)
{
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h);
}

// Rounds up so that the content is not cut: scale 1.5 and side 3 give 4.5, hence 5 pixels. The
// negated comparison also sends NaN to 1, and infinity ends at kHugeMaskSide, so the conversion to
// an integer stays in range.
int32_t ContentPixels(float scale, float side)
{
    float pixels = std::ceil(scale * side);
    if (!(pixels >= 1.f))
        return 1;
    return int32_t(std::min(pixels, kHugeMaskSide));
}

SNvTextRectF Grown(const SNvTextRectF& r, float by)
{
    return SNvTextRectF{r.x - by, r.y - by, r.w + 2.f * by, r.h + 2.f * by};
}

// Ends the canvas's painter so that its pixels are complete before they are handed out.
void FinishPainting(CNvCanvasImage* canvas)
{
    const CNvCanvasImage copy(*canvas);
    *canvas = copy;
}

// Gives a null texture for a null canvas or a frame that could not be made. Callers store that
// null beside the rectangle instead of dropping the glyph.
CNvComPtr<CZebTexture> Upload(CNvCanvasImage* canvas, INvVideoEffectResourceManager* manager)
{
    if (canvas->IsNull())
        return CNvComPtr<CZebTexture>();
    FinishPainting(canvas);
    CNvComPtr<INvVideoFrame> frame;
    canvas->ToVideoFrame(frame.ReleaseAndGetAddressOf());
    if (!frame)
        return CNvComPtr<CZebTexture>();
    return CNvComPtr<CZebTexture>::Adopt(NvUploadVideoFrameToTexture(frame.Get(), manager));
}

// The elements include the control points of curves, so these are checked as well as the end
// points.
bool IsFinitePath(const QPainterPath& path)
{
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (!std::isfinite(e.x) || !std::isfinite(e.y))
            return false;
    }
    return true;
}

} // namespace

// Example: a 10 × 20 box at scale 2 with padding 1 has 20 × 40 content pixels and a 24 × 44 mask.
// The margin of 2 pixels is 1 layout unit, so the rectangle starts 1 unit before the box and
// measures 12 × 22. Either output pointer may be null.
void NvComputeGlyphMaskGeometry(const SNvTextRectF& r, float scale, int32_t maxEdge, int32_t padding,
                                SNvGlyphMaskPixels* pixels, SNvTextRectF* maskRect)
{
    const int32_t margin = 4 * padding;
    // Leaves room for at least one content pixel beside the margin, which keeps k below positive
    // and effective above zero for a positive scale.
    maxEdge = std::max(maxEdge, margin + 1);
    const int32_t pw = ContentPixels(scale, r.w);
    const int32_t ph = ContentPixels(scale, r.h);
    int32_t w = pw + margin;
    int32_t h = ph + margin;
    double effective = scale;
    // Only the content shrinks, by one factor for both sides; the margin keeps its pixels. For a
    // 4088 × 1000 box at scale 1 and maxEdge 2048, k is 2044 / 4088 = 0.5, the mask is 2048 × 504
    // and effective is 0.5. The 2-pixel margin then covers 4 units, so the rectangle is 4096 units
    // wide.
    if (w > maxEdge || h > maxEdge) {
        double k = 1.0;
        if (w > maxEdge)
            k = double(maxEdge - margin) / pw;
        if (h > maxEdge)
            k = std::min(k, double(maxEdge - margin) / ph);
        w = std::max(1, int32_t(pw * k + 0.5)) + margin;
        h = std::max(1, int32_t(ph * k + 0.5)) + margin;
        effective = double(scale) * k;
    }
    if (pixels)
        *pixels = SNvGlyphMaskPixels{w, h};
    if (maskRect) {
        // Divides by the scale after shrinking, not the requested one; otherwise the rectangle
        // would no longer match the pixels and the glyph would be drawn at the wrong size and
        // place.
        const double offset = 2.0 * padding / effective;
        *maskRect = SNvTextRectF{float(r.x - offset), float(r.y - offset), float(w / effective), float(h / effective)};
    }
}

// Leaves out untouched when the key has no masks, so a caller must start with an empty reference
// to tell a miss from a hit. A hit may still carry a null texture.
void NvFindGlyphBodyMask(const CNvGlyphMaskMap& masks, const SNvGlyphKey& key, SNvGlyphMaskRef* out)
{
    const auto it = masks.find(key);
    if (it == masks.end() || !out)
        return;
    out->rect = it->second.bodyRect;
    out->texture = it->second.bodyTexture;
}

// The width is the full stroke width in layout units, as CollectStrokes computes it, not the
// outline width of a layer. Without a match out keeps its old content.
void NvFindGlyphStrokeMask(const CNvGlyphMaskMap& masks, const SNvGlyphKey& key, float width, SNvGlyphMaskRef* out)
{
    const auto it = masks.find(key);
    if (it == masks.end() || !out)
        return;
    for (const SNvGlyphStrokeMask& stroke : it->second.strokes) {
        // This is the tolerance with which CollectStrokes merges widths, and the two must stay
        // equal. With widths 10.0 and 10.05 only a 10.0 mask exists, and a search for 10.05 has to
        // find it.
        if (std::fabs(stroke.width - width) < 0.1f) {
            out->rect = stroke.rect;
            out->texture = stroke.texture;
            return;
        }
    }
}

// Remembers the current render context for the thread check in GenerateMasks and for creating GPU
// masks. With no current context that check is skipped and MakeGpuMasks creates no render targets.
// The edge is at least 5 pixels before the context's limit applies: 4 of margin and 1 of content.
CNvGlyphMaskGenerator::CNvGlyphMaskGenerator(int32_t maxMaskEdge)
    : m_context(CZebContext::GetCurrent()), m_maxMaskEdge(std::max(maxMaskEdge, 4 * kMaskPadding + 1))
{
    // A mask never exceeds what the render context can hold as one texture.
    if (m_context) {
        const int32_t limit = m_context->GetLimit(0);
        if (limit > 0)
            m_maxMaskEdge = std::min(m_maxMaskEdge, limit);
    }
}

CNvGlyphMaskGenerator::~CNvGlyphMaskGenerator() = default;

// Without a path renderer the CPU is the only choice. Otherwise size decides: a font size of 100
// at mask scale 3 gives 300 and stays on the CPU, while scale 4 gives 400, above the limit of 384,
// and goes to the GPU.
bool CNvGlyphMaskGenerator::PreferCpuRaster(const SNvGlyphMaskJob& job)
{
    if (!job.pathRenderer)
        return true;
    return job.pixelSize <= kNvGlyphMaskCpuPixelSizeLimit;
}

// A hook for subclasses; the base class leaves the decision to the job flag and the layers.
bool CNvGlyphMaskGenerator::DisableAntialiasing(const SNvGlyphMaskJob&)
{
    return false;
}

// Walks the layers once and replaces the previous content of both outputs. Without a render the
// list stays empty and body antialiasing stays off.
void CNvGlyphMaskGenerator::CollectStrokes(const CNvStoryboardCaptionComplexRender* render, float layoutScale,
                                           std::vector<SNvGlyphStrokeEntry>* strokes, bool* bodyAntialias)
{
    strokes->clear();
    *bodyAntialias = false;
    if (!render)
        return;
    for (int i = 0; i < render->LayerCount(); ++i) {
        const SNvCaptionRenderLayer* layer = render->GetLayer(i);
        // Layers blurred by 1 or more do not ask for antialiasing; one sharp layer is enough to
        // turn it on for a mask that several layers share.
        const bool sharp = layer->blurRadius < 1.f;
        if (sharp && (layer->component == 0 || layer->component == 1 || layer->component == 3))
            *bodyAntialias = true;
        float width;
        if (layer->component == SNvCaptionRenderLayer::Body) {
            // Written as a negation so that a NaN width is skipped together with zero and negative
            // ones.
            if (!(layer->innerOutlineWidth > 0.f))
                continue;
            // A stroke is centred on the outline, so only half of it lies on the wanted side;
            // hence the doubling. An inner outline of 6 at layoutScale 4 is 1.5 layout units and
            // needs a stroke 3 units wide.
            width = layer->innerOutlineWidth / layoutScale * 2.f;
        } else if (layer->HasOutline()) {
            width = layer->outlineWidth / layoutScale * 2.f;
        } else {
            continue;
        }
        // This function can be called directly with an unchecked layoutScale. A NaN width would
        // also never compare as equal below, so it would be added again for each such layer.
        if (!std::isfinite(width))
            continue;
        auto same = std::find_if(strokes->begin(), strokes->end(),
                                 [width](const SNvGlyphStrokeEntry& e) { return std::fabs(e.width - width) < 0.1f; });
        // The first width found stands for the later ones close to it, and antialiasing is joined
        // with or, so the order of the layers cannot lose a sharp layer's request.
        if (same != strokes->end())
            same->antialias = same->antialias || sharp;
        else
            strokes->push_back({width, sharp});
    }
}

void CNvGlyphMaskGenerator::GenerateMasks(CNvPlatformTextLayout* layout, const std::vector<SNvGlyphKey>& keys,
                                          CNvStoryboardCaptionComplexRender* render, float layoutScale,
                                          float maskScale, INvVideoEffectResourceManager* manager,
                                          CNvPathRenderer* pathRenderer, int32_t flags, CNvGlyphMaskMap* output)
{
    if (!layout || !render || !manager || !output)
        return;
    if (!(layoutScale > 0.f) || !std::isfinite(layoutScale) || !(maskScale > 0.f) || !std::isfinite(maskScale)) {
        NvError() << "Glyph masks refused: scales must be positive finite numbers!";
        return;
    }
    if (m_context && CZebContext::GetCurrent() != m_context) {
        NvError() << "Glyph masks must be generated on the thread of their generator!";
        return;
    }
    SNvGlyphMaskJob job;
    job.layout = layout;
    job.render = render;
    job.layoutScale = layoutScale;
    job.maskScale = maskScale;
    const float fontSize = layout->GetFont() ? layout->GetFont()->GetSize() : 0.f;
    // Clamped while still a float, because converting an out-of-range float to an integer is
    // undefined. A layout without a font counts as size 0, which PreferCpuRaster sends to the CPU.
    job.pixelSize = int32_t(std::min(fontSize * maskScale, kHugeMaskSide));
    job.manager = manager;
    job.pathRenderer = pathRenderer;
    job.flags = flags;
    job.output = output;
    // Both hooks run before the contexts and strokes are filled in, so an override can judge only
    // by the fields set above. DisableAntialiasing already sees the final cpuRaster.
    job.cpuRaster = (flags & kNvGlyphMaskForceCpu) || PreferCpuRaster(job);
    job.antialiasingDisabled = (flags & kNvGlyphMaskNoAntialiasing) || DisableAntialiasing(job);

    // Repeated keys and keys the layout does not know are skipped silently; they add nothing to
    // the output here.
    auto addContext = [&](const SNvGlyphKey& key) {
        SNvTextGlyphInfo info;
        if (job.contexts.count(key) || !layout->GetGlyphInfo(key.line, key.index, &info))
            return;
        const SNvTextRectF box{info.boxX, info.boxY, info.boxW, info.boxH};
        // One NaN or infinite coordinate would spread into the mask rectangle and the painter's
        // transform, so the glyph is left out and the others go on.
        if (!IsFiniteRect(box)) {
            NvError() << "Glyph mask refused for a glyph with a non-finite box!";
            return;
        }
        std::unique_ptr<GlyphContext> context = CreateGlyphContext(key);
        if (!context)
            return;
        context->key = key;
        context->colorGlyph = info.colorGlyph != 0;
        context->glyphBox = box;
        job.contexts.emplace(key, std::move(context));
    };
    if (keys.empty()) {
        for (int line = 0; line < layout->GetLineCount(); ++line)
            for (int i = 0; i < layout->GetGlyphCount(line); ++i)
                addContext(SNvGlyphKey{line, i});
    } else {
        for (const SNvGlyphKey& key : keys)
            addContext(key);
    }
    CollectStrokes(render, layoutScale, &job.strokes, &job.bodyAntialias);

    // Stops before outlines are loaded or the pool is used. The output gets rectangles with null
    // textures, and m_masksMade does not move.
    if (flags & kNvGlyphMaskMeasureOnly) {
        MeasureMasks(job);
        return;
    }
    m_masksMade += int64_t(job.contexts.size());
    const bool uploaded = RunOnPool(job, job.cpuRaster);
    if (job.cpuRaster) {
        // On the CPU path RunOnPool gives false only when the layout is not laid out. The contexts
        // then have no canvases, so this adds sets without textures for their keys.
        if (!uploaded)
            UploadCpuMasks(job);
    } else if (!job.contexts.empty()) {
        // By now every pool task has ended, so the paths they prepared can be read here without a
        // lock.
        BeginGpuMasks(job);
        MakeGpuMasks(job);
        EndGpuMasks(job);
    }
}

// Returns only after every task it started is done, because the tasks hold a reference to job,
// which lives on the stack of GenerateMasks. In GPU mode the tasks only prepare paths, and colour
// glyphs are still painted here.
bool CNvGlyphMaskGenerator::RunOnPool(SNvGlyphMaskJob& job, bool uploadWhenDone)
{
    if (!job.layout->IsLaidOut(nullptr))
        return false;
    // All outlines are copied before the first task starts, so that the tasks need not read the
    // layout.
    for (auto& entry : job.contexts)
        LoadGlyphOutline(job, entry.second.get());
    // Each glyph with the task that processes it (none for colour glyphs). A task takes a run of
    // glyphs: one task per glyph cost a wake-up of a pool thread and of this one per glyph, more
    // than a small glyph's painting; short texts still spread over the whole pool.
    const size_t glyphsPerTask = std::clamp<size_t>(job.contexts.size() / 16, 1, 8);
    std::vector<std::pair<GlyphContext*, CNvRunnable*>> order;
    order.reserve(job.contexts.size());
    std::vector<GlyphContext*> run;
    auto startRun = [&] {
        if (run.empty())
            return;
        // Made on first need and kept for later jobs; a job with only colour glyphs never starts
        // it.
        if (!m_pool)
            m_pool = std::make_unique<CNvThreadPool>(4, QStringLiteral("Glyph Mask Generator"));
        // The lambda takes its own copy of run, since run is cleared and refilled while the task
        // may still be working.
        auto* task = new CNvSimpleRunnable(
            [this, &job, glyphs = run](void*) {
                for (GlyphContext* glyph : glyphs)
                    ProcessGlyph(job, glyph);
                return 0;
            },
            nullptr);
        m_pool->Start(task);
        // Glyphs enter the order only when their task starts, all in a row. With 6 glyphs per task
        // and glyph 2 coloured, the order is 2, 0, 1, 3, 4, 5, 6, so the colour glyph does not
        // split the run.
        for (GlyphContext* glyph : run)
            order.emplace_back(glyph, task);
        run.clear();
    };
    for (auto& entry : job.contexts) {
        GlyphContext* context = entry.second.get();
        if (context->colorGlyph) {
            order.emplace_back(context, nullptr);
            continue;
        }
        // The mask pictures are made here and the pool only paints them: made on a pool thread and
        // freed on this one, they had the threads contend for the allocator.
        if (job.cpuRaster)
            MakeCpuMasks(job, context);
        run.push_back(context);
        if (run.size() == glyphsPerTask)
            startRun();
    }
    // Starts the last run, which may be shorter than glyphsPerTask; without this its glyphs would
    // get no masks.
    startRun();
    // Colour glyphs are drawn by Qt's text machinery, which stays on this thread.
    for (auto& [context, task] : order)
        if (!task)
            ProcessGlyph(job, context);
    // The glyphs of a task are uploaded as soon as it is done, while the pool works on the others;
    // a task's glyphs stand together in the order.
    CNvRunnable* done = nullptr;
    for (size_t i = 0; i < order.size(); ++i) {
        CNvRunnable* task = order[i].second;
        // Waiting is needed in GPU mode too, although nothing is uploaded here, because
        // MakeGpuMasks reads what the tasks wrote.
        if (task && task != done) {
            task->WaitForDone(NV_WAIT_INFINITE);
            done = task;
        }
        if (uploadWhenDone)
            UploadCpuMask(job, order[i].first);
        // The task is released at its last glyph, when the next entry has another task. Releasing
        // it earlier would leave the comparisons and the wait above with a pointer that may be
        // dead.
        if (task && (i + 1 == order.size() || order[i + 1].second != task))
            task->Release();
    }
    return uploadWhenDone;
}

namespace {

// A pool thread's painting surface, kept from glyph to glyph with its painter: making a painter
// (and its raster engine) for every mask and freeing it on the uploading thread cost more than the
// painting itself, and the frees fought the painting threads for the allocator.
struct SScratchSurface
{
    CNvCanvasImage canvas;
    int32_t width = 0;
    int32_t height = 0;

    // The surface with at least w × h pixels, its painter ready; null when the pixels cannot be had.
    CNvCanvasImage* Reserve(int32_t w, int32_t h)
    {
        if (w > width || h > height) {
            // Grows each side separately and never shrinks: 100 × 20 followed by 20 × 100 ends at
            // 100 × 100, and both shapes then fit without a new surface.
            const int32_t newWidth = std::max(w, width), newHeight = std::max(h, height);
            canvas = CNvCanvasImage(); // ends the old painter first
            canvas = CNvCanvasImage::Create(newWidth, newHeight);
            // After a failed allocation the size falls back to 0, so the next call tries again
            // instead of trusting a size it does not have.
            width = canvas.IsNull() ? 0 : newWidth;
            height = canvas.IsNull() ? 0 : newHeight;
        }
        if (canvas.IsNull() || !canvas.GetPainter())
            return nullptr;
        return &canvas;
    }
};

// One surface per painting thread, so PaintMask needs no lock. It lasts until its thread ends, at
// the largest size that thread has needed.
thread_local SScratchSurface t_scratch;

} // namespace

// Paints into the top left corner of the shared surface and copies that part to the mask. The
// rectangle must have positive sides, which holds for masks made by MakeCpuMasks, as glyphs with
// an empty box get no canvas there.
template <typename Draw>
void CNvGlyphMaskGenerator::PaintMask(CNvCanvasImage* mask, const SNvTextRectF& rect, const Draw& draw)
{
    if (mask->IsNull())
        return;
    const int32_t width = mask->Image().width(), height = mask->Image().height();
    CNvCanvasImage* scratch = t_scratch.Reserve(width, height);
    if (!scratch) {
        // Without a surface the mask gets a painter of its own.
        mask->Fill(kTransparent);
        mask->Transform(rect.x, rect.y, rect.w, rect.h);
        draw(mask);
        mask->FillBorder(kTransparent);
        return;
    }
    QImage& pixels = scratch->MutableImage();
    uchar* surface = pixels.bits();
    const qsizetype surfaceStride = pixels.bytesPerLine();
    // Four bytes per pixel. The surface may be wider than the mask, so the two strides differ and
    // rows are cleared and copied one by one.
    const size_t rowBytes = size_t(width) * 4;
    // Only the part used now is cleared. Remains of larger glyphs outside it do no harm, as they
    // are not copied.
    for (int32_t y = 0; y < height; ++y)
        std::memset(surface + y * surfaceStride, 0, rowBytes);
    QPainter* painter = scratch->Painter();
    painter->save(); // each mask starts from the painter's defaults
    QTransform transform;
    // Qt applies the later call to the points first: move, then scale. For a 24 × 44 mask of the
    // rectangle at (-1, -1) sized 12 × 22, the layout point (0, 0) moves to (1, 1) and lands on
    // pixel (2, 2), just inside the margin.
    transform.scale(double(width) / rect.w, double(height) / rect.h);
    transform.translate(-rect.x, -rect.y);
    painter->setWorldTransform(transform, false);
    draw(scratch);
    painter->restore();
    QImage& out = mask->MutableImage();
    uchar* target = out.bits();
    const qsizetype targetStride = out.bytesPerLine();
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(target + y * targetStride, surface + y * surfaceStride, rowBytes);
    // A shape that spills over its box could leave coverage on the edge, and clamped sampling
    // would then smear it outwards.
    mask->FillBorder(kTransparent);
}

void CNvGlyphMaskGenerator::MakeCpuMasks(const SNvGlyphMaskJob& job, GlyphContext* context) const
{
    // RunOnPool calls this ahead for ordinary glyphs, and RasterizeOnCpu calls it again. Without
    // the check the second call would append every stroke twice and allocate on the pool thread.
    // For colour glyphs the call from RasterizeOnCpu is the first.
    if (context->masksMade)
        return;
    context->masksMade = true;
    const SNvTextRectF& box = context->glyphBox;
    const bool hasBox = box.w > 0.f && box.h > 0.f;
    if (hasBox) {
        SNvGlyphMaskPixels pixels;
        NvComputeGlyphMaskGeometry(box, job.maskScale, m_maxMaskEdge, kMaskPadding, &pixels, &context->bodyRect);
        context->bodyCanvas = CNvCanvasImage::Create(pixels.width, pixels.height);
    }
    if (context->colorGlyph)
        return;
    // An empty box, such as a space may have, still adds an empty rectangle and a null canvas for
    // each stroke, so that indices keep matching job.strokes.
    for (const SNvGlyphStrokeEntry& stroke : job.strokes) {
        SNvTextRectF rect;
        CNvCanvasImage canvas;
        if (hasBox) {
            SNvGlyphMaskPixels pixels;
            // Half of the stroke lies outside the outline: a stroke 3 units wide grows a box 10
            // units wide by 1.5 on each side, to 13.
            NvComputeGlyphMaskGeometry(Grown(box, stroke.width * 0.5f), job.maskScale, m_maxMaskEdge, kMaskPadding,
                                       &pixels, &rect);
            canvas = CNvCanvasImage::Create(pixels.width, pixels.height);
        }
        context->strokeRects.push_back(rect);
        context->strokeCanvases.emplace_back(stroke.width, canvas);
    }
}

// Runs on a pool thread for ordinary glyphs and writes only to the glyph's own context, so tasks
// do not need to lock against each other. PaintMask skips null canvases.
void CNvGlyphMaskGenerator::RasterizeOnCpu(const SNvGlyphMaskJob& job, GlyphContext* context)
{
    MakeCpuMasks(job, context);
    const SNvTextRectF& r = context->bodyRect;
    CNvCanvasImage& body = context->bodyCanvas;
    if (context->colorGlyph) {
        // Colour glyphs are drawn on the calling thread by Qt's text machinery, on a painter of
        // their own.
        if (!body.IsNull()) {
            body.Fill(kTransparent);
            body.Transform(r.x, r.y, r.w, r.h);
            DrawColorGlyph(job, context, &body);
            body.FillBorder(kTransparent);
        }
        return;
    }
    const bool bodyAntialias = job.bodyAntialias && !job.antialiasingDisabled;
    PaintMask(&body, r, [&](CNvCanvasImage* canvas) { DrawGlyphBody(job, context, bodyAntialias, canvas); });
    for (size_t i = 0; i < job.strokes.size() && i < context->strokeCanvases.size(); ++i) {
        const bool antialias = job.strokes[i].antialias && !job.antialiasingDisabled;
        PaintMask(&context->strokeCanvases[i].second, context->strokeRects[i], [&](CNvCanvasImage* target) {
            DrawGlyphStroke(job, context, int(i), antialias, target);
        });
    }
}

void CNvGlyphMaskGenerator::UploadCpuMask(SNvGlyphMaskJob& job, GlyphContext* context)
{
    SNvGlyphMaskSet set;
    set.bodyTexture = Upload(&context->bodyCanvas, job.manager);
    set.bodyRect = context->bodyRect;
    for (size_t i = 0; i < context->strokeCanvases.size(); ++i) {
        SNvGlyphStrokeMask stroke;
        stroke.width = context->strokeCanvases[i].first;
        stroke.rect = i < context->strokeRects.size() ? context->strokeRects[i] : SNvTextRectF();
        stroke.texture = Upload(&context->strokeCanvases[i].second, job.manager);
        set.strokes.push_back(stroke);
    }
    // emplace does not replace: if the output already holds this key, the old set stays and the
    // new one is dropped.
    job.output->emplace(context->key, std::move(set));
}

void CNvGlyphMaskGenerator::UploadCpuMasks(SNvGlyphMaskJob& job)
{
    for (auto& entry : job.contexts)
        UploadCpuMask(job, entry.second.get());
}

void CNvGlyphMaskGenerator::MakeGpuMasks(SNvGlyphMaskJob& job)
{
    for (auto& entry : job.contexts) {
        GlyphContext* context = entry.second.get();
        SNvGlyphMaskSet set;
        // ProcessGlyph has already painted the colour glyph with QPainter, even in a GPU job, so
        // only its upload remains.
        if (context->colorGlyph) {
            set.bodyTexture = Upload(&context->bodyCanvas, job.manager);
            set.bodyRect = context->bodyRect;
            job.output->emplace(entry.first, std::move(set));
            continue;
        }
        // Index -1 means the body, others index job.strokes. The rectangle is set even when no
        // texture results, and ContentPixels gives an empty box one content pixel, so its mask is
        // 5 × 5.
        auto draw = [&](const SNvTextRectF& box, int strokeIndex, SNvTextRectF* rect) {
            SNvGlyphMaskPixels pixels;
            NvComputeGlyphMaskGeometry(box, job.maskScale, m_maxMaskEdge, kMaskPadding, &pixels, rect);
            CNvComPtr<CZebTexture> texture;
            if (m_context) {
                texture = CNvComPtr<CZebTexture>::Adopt(m_context->CreateTexture(
                    ZEB_FORMAT_RGBA8, SZebSize{pixels.width, pixels.height}, 1, ZEB_TEXTURE_USAGE_RENDER_TARGET));
            }
            // A target that was not drawn has undefined content, so it is dropped and the mask
            // stays null.
            if (texture && !DrawMaskOnGpu(job, context, strokeIndex, *rect, texture.Get()))
                texture.Reset();
            return texture;
        };
        set.bodyTexture = draw(context->glyphBox, -1, &set.bodyRect);
        for (size_t i = 0; i < job.strokes.size(); ++i) {
            SNvGlyphStrokeMask stroke;
            stroke.width = job.strokes[i].width;
            stroke.texture = draw(Grown(context->glyphBox, stroke.width * 0.5f), int(i), &stroke.rect);
            set.strokes.push_back(stroke);
        }
        job.output->emplace(entry.first, std::move(set));
    }
}

// Uses the same boxes, growth and edge limit as MakeGpuMasks, so a measured rectangle equals the
// one of the mask drawn there.
void CNvGlyphMaskGenerator::MeasureMasks(SNvGlyphMaskJob& job)
{
    for (auto& entry : job.contexts) {
        GlyphContext* context = entry.second.get();
        SNvGlyphMaskSet set;
        NvComputeGlyphMaskGeometry(context->glyphBox, job.maskScale, m_maxMaskEdge, kMaskPadding, nullptr, &set.bodyRect);
        if (!context->colorGlyph) {
            for (const SNvGlyphStrokeEntry& entryStroke : job.strokes) {
                SNvGlyphStrokeMask stroke;
                stroke.width = entryStroke.width;
                NvComputeGlyphMaskGeometry(Grown(context->glyphBox, stroke.width * 0.5f), job.maskScale, m_maxMaskEdge,
                                           kMaskPadding, nullptr, &stroke.rect);
                set.strokes.push_back(stroke);
            }
        }
        job.output->emplace(entry.first, std::move(set));
    }
}

// Gives back the references made in ProcessGlyph. It runs when the job's contexts go, after the
// pool tasks have ended.
CNvQtGlyphMaskGenerator::QtGlyphContext::~QtGlyphContext()
{
    if (glyphPath)
        glyphPath->Release();
    for (CNvGraphicsPath* path : strokeOutlines)
        if (path)
            path->Release();
}

CNvQtGlyphMaskGenerator::CNvQtGlyphMaskGenerator(int32_t maxMaskEdge) : CNvGlyphMaskGenerator(maxMaskEdge) {}

CNvQtGlyphMaskGenerator* CreateQtGlyphMaskGenerator(int32_t maxMaskEdge)
{
    return new CNvQtGlyphMaskGenerator(maxMaskEdge);
}

std::unique_ptr<CNvGlyphMaskGenerator::GlyphContext> CNvQtGlyphMaskGenerator::CreateGlyphContext(const SNvGlyphKey& key)
{
    auto context = std::make_unique<QtGlyphContext>();
    context->key = key;
    return context;
}

// When the layout is of another type, the item is missing or the points are not finite, the
// outline stays empty. The glyph keeps its context, and its CPU mask comes out transparent.
void CNvQtGlyphMaskGenerator::LoadGlyphOutline(const SNvGlyphMaskJob& job, GlyphContext* context)
{
    if (context->colorGlyph)
        return;
    auto* layout = dynamic_cast<CNvQtTextLayout*>(job.layout);
    const SNvTextGlyphItem* item = layout ? layout->GetGlyphItem(context->key.line, context->key.index) : nullptr;
    if (!item)
        return;
    if (!IsFinitePath(item->outline)) {
        NvError() << "Glyph outline refused: it has non-finite points!";
        return;
    }
    static_cast<QtGlyphContext*>(context)->outline = item->outline;
}

// The caller owns the returned reference; ProcessGlyph stores it in the context, whose destructor
// releases it.
CNvGraphicsPath* CNvQtGlyphMaskGenerator::ConvertOutline(GlyphContext* context)
{
    return CNvGraphicsPath::FromQPainterPath(static_cast<QtGlyphContext*>(context)->outline);
}

void CNvQtGlyphMaskGenerator::ProcessGlyph(const SNvGlyphMaskJob& job, GlyphContext* context)
{
    auto* c = static_cast<QtGlyphContext*>(context);
    if (!c->colorGlyph) {
        // CPU bodies are painted straight from the Qt outline, so the conversion is needed only
        // for strokes or for GPU drawing.
        if (!job.cpuRaster || !job.strokes.empty())
            c->glyphPath = ConvertOutline(c);
        if (c->glyphPath) {
            for (const SNvGlyphStrokeEntry& stroke : job.strokes)
                c->strokeOutlines.push_back(c->glyphPath->StrokeOutline(stroke.width, CNvGraphicsPath::RoundJoin));
        } else {
            // Keeps one entry per stroke even without a path, so an index into job.strokes is also
            // valid here.
            c->strokeOutlines.resize(job.strokes.size(), nullptr);
        }
    }
    // In a GPU job ordinary glyphs stop here with their paths ready; MakeGpuMasks draws them later
    // on the calling thread.
    if (job.cpuRaster || c->colorGlyph)
        RasterizeOnCpu(job, c);
}

void CNvQtGlyphMaskGenerator::DrawColorGlyph(const SNvGlyphMaskJob& job, GlyphContext* context, CNvCanvasImage* canvas)
{
    auto* layout = dynamic_cast<CNvQtTextLayout*>(job.layout);
    const SNvTextGlyphItem* item = layout ? layout->GetGlyphItem(context->key.line, context->key.index) : nullptr;
    if (!item || !item->glyphRun || !canvas->GetPainter())
        return;
    QPainter* painter = canvas->Painter();
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    // Drawn at the origin because the canvas transform already maps layout coordinates to the
    // mask's pixels.
    painter->drawGlyphRun(QPointF(0, 0), *item->glyphRun);
}

namespace {

void FillWhite(CNvCanvasImage* canvas, const QPainterPath& path, bool antialias)
{
    if (path.isEmpty() || !canvas->GetPainter())
        return;
    QPainter* painter = canvas->Painter();
    // QPainter starts with a thin black pen, which would draw a dark rim around the shape and
    // widen it.
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::white);
    painter->setRenderHint(QPainter::Antialiasing, antialias);
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    painter->drawPath(path);
}

} // namespace

void CNvQtGlyphMaskGenerator::DrawGlyphBody(const SNvGlyphMaskJob&, GlyphContext* context, bool antialias,
                                            CNvCanvasImage* canvas)
{
    FillWhite(canvas, static_cast<QtGlyphContext*>(context)->outline, antialias);
}

void CNvQtGlyphMaskGenerator::DrawGlyphStroke(const SNvGlyphMaskJob& job, GlyphContext* context, int strokeIndex,
                                              bool antialias, CNvCanvasImage* canvas)
{
    auto* c = static_cast<QtGlyphContext*>(context);
    if (strokeIndex < 0 || size_t(strokeIndex) >= job.strokes.size() || size_t(strokeIndex) >= c->strokeOutlines.size())
        return;
    CNvGraphicsPath* path = c->strokeOutlines[size_t(strokeIndex)];
    if (!path)
        return;
    QPainterPath q = path->ToQPainterPath();
    // A stroked outline can overlap itself where it turns. With Qt's default odd-even rule such
    // overlaps would become holes.
    q.setFillRule(Qt::WindingFill);
    FillWhite(canvas, q, antialias);
}

bool CNvQtGlyphMaskGenerator::DrawMaskOnGpu(const SNvGlyphMaskJob& job, GlyphContext* context, int strokeIndex,
                                            const SNvTextRectF& rect, CZebTexture* texture)
{
    if (!job.pathRenderer || !texture || !Context())
        return false;
    auto* c = static_cast<QtGlyphContext*>(context);
    QMatrix4x4 ortho;
    // Bottom and top are swapped since layout y grows downwards: rect.y maps to +1 and rect.y +
    // rect.h to -1. The clip space correction then adapts this to the graphics backend.
    ortho.ortho(rect.x, rect.x + rect.w, rect.y + rect.h, rect.y, -1.f, 1.f);
    const QMatrix4x4 projection = Context()->GetClipSpaceCorrection() * ortho;
    CNvGraphicsPath* path = nullptr;
    bool antialias = job.bodyAntialias;
    if (strokeIndex < 0) {
        path = c->glyphPath;
    } else {
        // An index out of range leaves the path null and antialiasing off instead of reading past
        // the lists.
        if (size_t(strokeIndex) < c->strokeOutlines.size())
            path = c->strokeOutlines[size_t(strokeIndex)];
        antialias = size_t(strokeIndex) < job.strokes.size() && job.strokes[size_t(strokeIndex)].antialias;
    }
    antialias = antialias && !job.antialiasingDisabled;
    SNvPathFillStyle white;
    // The viewport is the whole texture, margin included, because rect already contains the
    // margin.
    const SNvPathViewport viewport{0, 0, texture->Size().width, texture->Size().height};
    const uint32_t flags = kNvPathClear | kNvPathKeepBorder | (antialias ? kNvPathMultisample : 0u);
    job.pathRenderer->DrawPath(texture, viewport, projection, 0, flags, path, CNvTransform(), white);
    return true;
}
