/*
 * Turns one storyboard text layer into batched quads, drawn either straight on the frame or into a
 * transparent image that the caller composites. Init has to succeed under a current render context
 * before anything is drawn, and the effect context's text cache must already hold an entry for the
 * text. DrawLayer collects what it knows of the layer in one SLayerDraw, finds the visible glyphs,
 * chooses between the two targets, and queues background, shadow and glyphs between Begin and End
 * of the shared programs. Rectangles are in scene units with y up, so top is the larger y.
 */
#include "engine/storyboard/nv_storyboard_text_renderer.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_image_texture_cache.h"
#include "engine/effects/nv_storyboard_desc.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/effects/nv_zeb_texture_video_frame_wrapper.h"
#include "engine/foundation/nv_log.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_effect_catalog.h"
#include "engine/storyboard/nv_storyboard_effect_context.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_filter.h"
#include "engine/storyboard/nv_storyboard_layer.h"
#include "engine/storyboard/nv_storyboard_render_math.h"
#include "engine/storyboard/nv_storyboard_text_programs.h"
#include "engine/storyboard/nv_storyboard_text_style.h"
#include "engine/text/nv_glyph_mask_generator.h"
#include "engine/text/nv_path_renderer.h"
#include "engine/text/nv_storyboard_text_render_context.h"

#include <algorithm>
#include <cmath>

namespace {

// The arguments run row by row for a matrix that multiplies column vectors, so x becomes m11*x +
// m21*y + dx. The perspective terms m13, m23 and m33 go to the last row, where they yield w; z
// passes through unchanged.
QMatrix4x4 ToMatrix(const CNvTransform& t)
{
    return QMatrix4x4(t.m11(), t.m21(), 0, t.dx(), t.m12(), t.m22(), 0, t.dy(), 0, 0, 1, 0, t.m13(), t.m23(),
                      0, t.m33());
}

// Maps the rectangle to clip space. The correction stands on the left, so it acts on coordinates
// that are already projected.
QMatrix4x4 Projection(const QMatrix4x4& clipCorrection, const CNvRectF& r)
{
    QMatrix4x4 p;
    p.ortho(r.left, r.right, r.bottom, r.top, -1, 1);
    return clipCorrection * p;
}

// A colour counts as absent when its four components are all below 0.001 in size. Opaque black (0,
// 0, 0, 1) therefore counts as a colour, through its alpha.
bool HasColour(const SNvColor& c)
{
    return std::fabs(c.r) >= 0.001f || std::fabs(c.g) >= 0.001f || std::fabs(c.b) >= 0.001f ||
           std::fabs(c.a) >= 0.001f;
}

// With y up, growing raises top and lowers bottom; negative amounts shrink the rectangle.
CNvRectF Grown(const CNvRectF& r, float x, float y)
{
    return CNvRectF(r.left - x, r.top + y, r.right + x, r.bottom - y);
}

// An empty rectangle is left out instead of merged, otherwise a default one would stretch the
// result to the origin. Top takes the maximum and bottom the minimum because y points up.
CNvRectF Union(const CNvRectF& a, const CNvRectF& b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return CNvRectF(std::min(a.left, b.left), std::max(a.top, b.top), std::max(a.right, b.right),
                    std::min(a.bottom, b.bottom));
}

// The margin, in scene units, that a layer's filters draw beyond the text in an image of
// pixelsPerUnit: the blurs' radius or length in pixels (glows their blur radius), summed over the
// chain, since each filter spreads what the one before it spread.
float FilterPadding(const CNvStoryboardEffectList& filters, double time, CNvExpressionVarCtx* variables,
                    float pixelsPerUnit)
{
    double pixels = 0;
    for (CNvStoryboardEffectElement* e : filters) {
        if (!e || !e->EffectType())
            continue;
        const CNvString& type = e->EffectType()->Name();
        const char* name = "blurRadius";
        if (type == QLatin1String("fastBlur") || type == QLatin1String("gaussianBlur"))
            name = "radius";
        else if (type == QLatin1String("dirBlur") || type == QLatin1String("zoomBlur"))
            name = "length";
        // An effect type without the chosen parameter adds no margin.
        if (!e->EffectType()->GetParamDef(QLatin1String(name)))
            continue;
        const double v = e->GetFloatParam(QLatin1String(name), time, variables);
        // A value that is not finite is skipped so that it cannot spoil the sum. The sign is
        // dropped and one filter adds at most 4096 pixels, which bounds the image that DrawLayer
        // will ask for.
        if (std::isfinite(v))
            pixels += std::min(std::fabs(v), 4096.0);
    }
    // The sum is capped at 16384 pixels before it is converted. A radius of 10 and a length of 20
    // at 2 pixels per unit give 30 / 2 = 15 units. Without a positive density the pixel count is
    // returned as it is.
    return pixelsPerUnit > 0 ? float(std::min(pixels, 16384.0) / pixelsPerUnit) : float(pixels);
}

} // namespace

int32_t NvGlyphBackgroundImageIndex(const std::vector<int32_t>& lineGlyphCounts, int32_t line, int32_t index,
                                    int32_t imageCount)
{
    if (imageCount <= 0 || line < 0 || line >= int32_t(lineGlyphCounts.size()))
        return -1;
    // Summed in 64 bits so that large counts cannot overflow; negative counts and a negative index
    // are taken as 0.
    int64_t before = 0;
    for (int32_t i = 0; i < line; ++i)
        before += std::max(0, lineGlyphCounts[size_t(i)]);
    return int32_t((before + std::max(0, index)) % imageCount);
}

// The outputs are written only on success. A rectangle of 10000 by 5000 units at q = 1 with a
// limit of 8192 gives f = 0.8192, an image of 8192 by 4096 and a scale of 0.8192. Callers must go
// on with the returned scale, not with the q they passed in.
bool NvComputeLayerImageSize(const CNvRectF& rect, float q, int32_t maxTextureSize, bool border,
                             int32_t* width, int32_t* height, float* scale)
{
    const double w0 = double(q) * (double(rect.right) - rect.left),
                 h0 = double(q) * (double(rect.top) - rect.bottom);
    // The negated comparisons also turn away NaN, which a plain "<= 0" would let through.
    if (!std::isfinite(w0) || !std::isfinite(h0) || !(w0 > 0) || !(h0 > 0) || !(q > 0))
        return false;
    // Rounding up keeps a partly covered last pixel, and the minimum of 1 keeps a very thin
    // rectangle drawable.
    double w = std::max(1.0, std::ceil(std::min(w0, 1e9))), h = std::max(1.0, std::ceil(std::min(h0, 1e9)));
    const int32_t m = std::min(maxTextureSize > 0 ? maxTextureSize : 8192, 8192);
    const int32_t limit = border ? m - 2 : m;
    if (w > limit || h > limit) {
        // The smaller of the two ratios brings both sides within the limit with one common factor.
        // Rounding a thin side could give 0, hence the minimum of 1 again.
        const double f = std::min(limit / h, limit / w);
        w = std::max(1.0, std::floor(w * f + 0.5));
        h = std::max(1.0, std::floor(h * f + 0.5));
        q = float(q * f);
    }
    *width = int32_t(w);
    *height = int32_t(h);
    *scale = q;
    return true;
}

// The state of one DrawLayer call, shared with AddBackground and AddGlyphs. Its pointers are
// borrowed and are good for that call only.
struct CNvStoryboardTextRenderer::SLayerDraw
{
    const SNvStoryboardTextFrame* frame = nullptr;
    SNvStoryboardLayer* layer = nullptr;
    const SNvStoryboardTextStyle* style = nullptr;
    CNvStoryboardTextEntry* entry = nullptr;
    CNvStoryboardTextTransform text;
    // Owned by a local of DrawLayer; null unless the style has character animation or karaoke.
    CNvStoryboardTextLayer* textLayer = nullptr;
    std::vector<SNvGlyphKey> visible;
    // Matched to visible by index, and read only for styles with character animation.
    std::vector<SNvStoryboardGlyphPose> poses;
    CNvRectF textBounds; // background rectangle, scene units
    // Pixel size of the texture being drawn to, which the rounded background needs besides its
    // scene rectangle.
    int32_t targetWidth = 0;
    int32_t targetHeight = 0;
    // The frame's HDR gain when drawing directly, but 1 for a layer image, so that the gain is not
    // applied twice.
    float rgbGain = 1;
    double karaokeDuration = 0;
};

CNvStoryboardTextRenderer::CNvStoryboardTextRenderer() = default;

CNvStoryboardTextRenderer::~CNvStoryboardTextRenderer()
{
    Cleanup();
}

// Fails without a current render context. Calling it again keeps the helper objects that exist and
// creates those that Cleanup destroyed, while the programs are initialised on every call.
bool CNvStoryboardTextRenderer::Init(INvVideoEffectResourceManager* manager, CNvImageTextureCache* images)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    m_manager = CNvComPtr<INvVideoEffectResourceManager>(manager);
    m_images = images;
    // A device limit that is not positive is replaced by 8192. The member keeps the full device
    // limit; the cap of 8192 is applied where it is used.
    m_maxTextureSize = context->GetLimit(0) > 0 ? context->GetLimit(0) : 8192;
    if (!m_text)
        m_text = std::make_unique<CNvStoryboardTextRenderContext>(manager, std::min(m_maxTextureSize, 8192));
    if (!m_paths)
        m_paths = std::make_unique<CNvPathRenderer>();
    if (!m_layouts)
        m_layouts = std::make_unique<CNvStoryboardTextLayoutCache>();
    if (!m_programs)
        m_programs = std::make_unique<CNvStoryboardTextPrograms>();
    return m_programs->Init();
}

// May run more than once, as the destructor calls it too. The text context gives up its resources
// before it is destroyed, and the manager it was created with is released last. The layout cache
// is emptied but kept, and DrawLayer returns NV_SB_TEXT_NOTHING until Init has run again.
void CNvStoryboardTextRenderer::Cleanup()
{
    m_programs.reset();
    if (m_layouts)
        m_layouts->Clear();
    m_paths.reset();
    if (m_text)
        m_text->ReleaseResources();
    m_text.reset();
    m_images = nullptr;
    m_manager.Reset();
}

// Gives back cached memory while keeping every helper object, so drawing can go on without another
// Init.
void CNvStoryboardTextRenderer::Trim()
{
    if (m_layouts)
        m_layouts->Clear();
    if (m_text)
        m_text->TrimCaches();
    if (m_programs)
        m_programs->TrimPools();
}

void CNvStoryboardTextRenderer::Recycle()
{
    if (m_programs)
        m_programs->Recycle();
}

// Requests each program for blend kind 1 on 8-bit targets, the kind DrawLayer sets for layer
// images. Half-float targets and other kinds are not requested here.
void CNvStoryboardTextRenderer::Precompile()
{
    if (!m_programs)
        return;
    for (int32_t program = 0; program < NV_SB_TEXT_PROGRAM_COUNT; ++program)
        m_programs->Program(program, 1, false);
}

int64_t CNvStoryboardTextRenderer::GlyphRasterDraws() const
{
    return m_text ? m_text->DrawCount() : 0;
}

int64_t CNvStoryboardTextRenderer::GlyphMasksMade() const
{
    return m_text && m_text->MaskGenerator() ? m_text->MaskGenerator()->MasksMade() : 0;
}

void CNvStoryboardTextRenderer::RefreshTextCache(CNvStoryboardEffectContext* context,
                                                 const SNvStoryboardTextScale& scale,
                                                 const CNvString& resourceDir, bool prepareGlyphs)
{
    if (!context || !context->TextCache())
        return;
    // A null text context is how the cache is told not to rasterise. DrawLayer then prepares the
    // glyphs it finds visible itself.
    context->TextCache()->Refresh(context->Description(), m_layouts.get(), scale, resourceDir,
                                  prepareGlyphs ? m_text.get() : nullptr, m_paths.get());
}

// Queues the images behind single glyphs first and then the coloured rectangle. The glyph poses
// are not used, so the background does not follow character animation; the caller puts the layer
// transform into mvp.
void CNvStoryboardTextRenderer::AddBackground(const SLayerDraw& d, const QMatrix4x4& mvp, float opacity)
{
    const SNvStoryboardTextStyle& s = *d.style;
    if (!s.glyphBackgroundImages.isEmpty() && m_images) {
        CNvPlatformTextLayout* layout = d.entry->Layout();
        // Glyph counts of all lines, from which the image cycle is worked out.
        std::vector<int32_t> counts;
        for (int i = 0; i < layout->GetLineCount(); ++i)
            counts.push_back(layout->GetGlyphCount(i));
        for (const SNvGlyphKey& key : d.visible) {
            const SNvGlyphCacheEntry* ge = d.entry->glyphCache->FindEntry(key);
            // Spaces and other empty outlines get no image, nor do decorations. They still count
            // in the cycle, since the number comes from the layout's counts and not from the
            // glyphs drawn.
            if (!ge || ge->glyph.emptyOutline || ge->glyph.decoration || key.line >= layout->GetLineCount())
                continue;
            const int32_t n = NvGlyphBackgroundImageIndex(counts, key.line, key.index,
                                                          int32_t(s.glyphBackgroundImages.size()));
            const CNvString path = ResolveStoryboardSource(s.glyphBackgroundImages[n], d.frame->resourceDir);
            CNvComPtr<CZebTexture> texture;
            int32_t rotation = 0;
            if (path.isEmpty() || !m_images->GetOrLoad(path, &texture, &rotation) || !texture)
                continue;
            // The glyph box supplies the horizontal centre, and the line rectangle below supplies
            // the vertical centre and the height, so the images of a line share one height
            // whatever their glyphs' shapes.
            const CNvRectF G = d.text.MapRectCorners(
                SNvTextRectF{ge->glyph.boxX, ge->glyph.boxY, ge->glyph.boxW, ge->glyph.boxH});
            const CNvRectF R = d.text.MapRectCorners(layout->GetLineRect(key.line));
            const float h0 = R.top - R.bottom;
            const SZebSize size = texture->Size();
            if (size.height <= 0 || !(h0 > 0))
                continue;
            const float w = float(size.width) * h0 / float(size.height) * s.glyphBackgroundImageScale;
            const float h = h0 * s.glyphBackgroundImageScale;
            const float cx = (G.left + G.right) * 0.5f, cy = (R.top + R.bottom) * 0.5f;
            SNvStoryboardShapeQuad quad;
            quad.rect = CNvRectF(cx - w / 2, cy + h / 2, cx + w / 2, cy - h / 2);
            quad.texture = texture.Get();
            quad.mvp = mvp;
            quad.shapeColor[3] = opacity;
            quad.rgbGain = d.rgbGain;
            m_programs->AddQuad(quad);
        }
    }
    if (HasColour(s.backgroundColor)) {
        const float colour[4] = {s.backgroundColor.r, s.backgroundColor.g, s.backgroundColor.b,
                                 s.backgroundColor.a};
        m_programs->AddRoundedRect(d.textBounds, colour, s.backgroundRadius, d.targetWidth, d.targetHeight,
                                   mvp, opacity, d.rgbGain);
    }
}

// One call queues either the shadows or the glyph layers, so a shadowed text takes two calls,
// shadows first. The glyph pass goes layer by layer over all visible glyphs, which puts a glyph's
// upper layer above the lower layers of its neighbours as well.
void CNvStoryboardTextRenderer::AddGlyphs(const SLayerDraw& d, const QMatrix4x4& base,
                                          const CNvTransform& layerTransform, float opacity, bool shadow,
                                          bool intoImage)
{
    const SNvStoryboardTextStyle& s = *d.style;
    CNvGlyphCache* cache = d.entry->glyphCache.Get();
    CNvStoryboardCaptionComplexRender* render = cache->Render();
    const bool animated = s.charAnimation;
    // Leaves the caller's default pose alone for text without character animation. If there are
    // fewer poses than visible glyphs, the mismatch is logged and the glyph is drawn with the
    // default pose.
    const auto poseOf = [&](size_t k, SNvStoryboardGlyphPose* pose) {
        if (!animated)
            return;
        if (k < d.poses.size()) {
            *pose = d.poses[k];
            return;
        }
        NvError() << "DrawVisibleGlyphsInTextLayer visible glyph transform count error!!";
    };
    if (shadow) {
        // DrawLayer moves the shadow's share of the image rectangle by the same offset; the two
        // must stay in step or the shadow is cut off.
        const CNvTransform offset = CNvTransform::fromTranslate(s.shadowOffsetX, s.shadowOffsetY);
        for (size_t k = 0; k < d.visible.size(); ++k) {
            const SNvGlyphCacheEntry* ge = cache->FindEntry(d.visible[k]);
            if (!ge || !ge->shadowTexture)
                continue;
            SNvStoryboardGlyphPose pose;
            poseOf(k, &pose);
            SNvStoryboardShapeQuad quad;
            quad.rect = d.text.MapRectCorners(ge->shadowRect);
            quad.texture = ge->shadowTexture.Get();
            quad.mvp = base * ToMatrix(pose.transform * layerTransform * offset);
            quad.shapeColor[0] = s.shadowColor.r;
            quad.shapeColor[1] = s.shadowColor.g;
            quad.shapeColor[2] = s.shadowColor.b;
            // Shadow colour, layer and pose each contribute a factor: 0.5 * 0.8 * 0.5 gives an
            // alpha of 0.2.
            quad.shapeColor[3] = s.shadowColor.a * opacity * pose.opacity;
            quad.useShapeColor = true;
            quad.rgbGain = d.rgbGain;
            m_programs->AddQuad(quad);
        }
        return;
    }
    const int layers = render ? render->LayerCount() : 0;
    // The progress comes from the text layer, so karaoke is off without one; DrawLayer creates it
    // whenever karaokeMode is not 0.
    const bool karaoke = s.karaokeMode != 0 && d.textLayer;
    // In a layer image an "opaque fill" karaoke keeps the sung part of every layer opaque: an
    // opaque layer shows only its sung part, and a translucent one is drawn faded and then once
    // more, at full opacity, over its sung part.
    const bool opaqueFill = karaoke && intoImage && s.karaokeMode == 2;
    // Queues layer i of visible glyph k. A glyph without a cache entry or without a texture for
    // that layer is passed over.
    const auto add = [&](int i, size_t k, float alpha, bool onlyKaraoke) {
        const SNvGlyphKey& key = d.visible[k];
        const SNvGlyphCacheEntry* ge = cache->FindEntry(key);
        if (!ge || size_t(i) >= ge->layers.size() || !ge->layers[size_t(i)].texture)
            return;
        SNvStoryboardGlyphPose pose;
        poseOf(k, &pose);
        SNvStoryboardShapeQuad quad;
        quad.rect = d.text.MapRectCorners(ge->layers[size_t(i)].rect);
        quad.texture = ge->layers[size_t(i)].texture.Get();
        quad.mvp = base * ToMatrix(pose.transform * layerTransform);
        quad.shapeColor[3] = opacity * pose.opacity * alpha;
        quad.rgbGain = d.rgbGain;
        if (karaoke) {
            quad.karaoke = true;
            // The difference from the main to the secondary colour, not the secondary colour
            // itself: red going from 0.2 to 1.0 is passed as 0.8.
            quad.karaokeColorDiff[0] = s.secondaryColor.r - s.color.r;
            quad.karaokeColorDiff[1] = s.secondaryColor.g - s.color.g;
            quad.karaokeColorDiff[2] = s.secondaryColor.b - s.color.b;
            // In mode 3 the progress goes to the last layer alone and the layers under it stay at
            // 0. A text with a single layer still progresses, as its layer is also the last.
            quad.karaokeFactor =
                s.karaokeMode == 3 && i != layers - 1
                    ? 0.0f
                    : d.textLayer->ComputeKaraokeProgress(key.line, key.index, d.karaokeDuration);
            quad.onlyDrawKaraoke = onlyKaraoke;
        }
        m_programs->AddQuad(quad);
    };
    for (int i = 0; i < layers; ++i) {
        const float layerOpacity = render->GetLayer(i)->opacity;
        // Opacities within 0.05 of 1 count as opaque, so 0.96 is opaque and 0.9 translucent.
        // DrawLayer uses the same threshold to choose the target, and the two should change
        // together.
        const bool translucent = std::fabs(layerOpacity - 1) >= 0.05f;
        for (size_t k = 0; k < d.visible.size(); ++k)
            add(i, k, layerOpacity, opaqueFill && !translucent);
        // Runs after the whole layer has been drawn faded: at opacity 0.5 the glyphs are queued
        // once with 0.5 and then again with 1 for the sung part.
        if (opaqueFill && translucent)
            for (size_t k = 0; k < d.visible.size(); ++k)
                add(i, k, 1, true);
    }
}

// Returns NV_SB_TEXT_DRAWN after drawing on directTarget and NV_SB_TEXT_IMAGE after filling image.
// On NV_SB_TEXT_NOTHING the image is left untouched, so callers must check the result before
// reading it.
ENvStoryboardTextDrawResult CNvStoryboardTextRenderer::DrawLayer(const SNvStoryboardTextFrame& frame,
                                                                 SNvStoryboardLayer* layer,
                                                                 CNvStoryboardFilterManager* filters,
                                                                 CZebTexture* directTarget,
                                                                 SNvStoryboardTextImage* image)
{
    if (!layer || !layer->textStyle || !frame.effectContext || !frame.effectContext->TextCache() ||
        !m_programs || !frame.settings)
        return NV_SB_TEXT_NOTHING;
    SLayerDraw d;
    d.frame = &frame;
    d.layer = layer;
    d.style = layer->textStyle;
    const SNvStoryboardTextStyle& s = *d.style;
    // The entry stays with the effect context's cache. Source, style, scale and resource directory
    // all take part in the lookup, so they should be the ones the cache was refreshed with.
    d.entry = frame.effectContext->TextCache()->Find(layer->source, s, frame.scale, frame.resourceDir);
    if (!d.entry || !d.entry->glyphCache || !d.entry->Layout())
        return NV_SB_TEXT_NOTHING;
    // Has to come before the rectangles are mapped and before the text layer is created, which
    // receives a pointer to this transform.
    d.text.Init(s, kNvStoryboardTextReferenceSize, d.entry->layoutRect);
    d.rgbGain = frame.hdrGain;
    CNvExpressionVarCtx* variables = frame.effectContext->ExpressionVariables();

    SNvStoryboardCaptionTimes times;
    times.effectTime = frame.effectTime;
    times.clipDuration = frame.clipDuration;
    times.inDuration = frame.settings->GetIntParam(NV_STORYBOARD_PARAM_CAPTION_IN_DURATION);
    times.outDuration = frame.settings->GetIntParam(NV_STORYBOARD_PARAM_CAPTION_OUT_DURATION);
    const SNvStoryboardCharAnimationDesc* active =
        s.charAnimation ? FindActiveCharAnimationDesc(&s, times) : nullptr;
    std::unique_ptr<CNvStoryboardTextLayer> textLayer;
    // Kept in a local because d holds only the raw pointer; it must live until the last AddGlyphs
    // call.
    if (s.charAnimation || s.karaokeMode != 0)
        textLayer = std::make_unique<CNvStoryboardTextLayer>(
            d.entry->Layout(), &d.entry->orders, layer->localTime, variables,
            frame.settings->GetStringParam(NV_STORYBOARD_PARAM_ANIMATION_TIME_REMAP), &d.text);
    d.textLayer = textLayer.get();
    // In a modular caption the karaoke runs over the in duration, otherwise over the whole clip.
    d.karaokeDuration = frame.settings->GetBoolParam(NV_STORYBOARD_PARAM_IS_MODULAR_CAPTION)
                            ? times.inDuration
                            : frame.clipDuration;

    SNvStoryboardTextPlacement placement;
    placement.layerTransform = layer->transform;
    placement.view = frame.view;
    placement.outputWidth = frame.outputWidth;
    placement.outputHeight = frame.outputHeight;
    placement.hasFilters = !layer->filterEffects.isEmpty();
    // Fills visible and, for animated text, the poses that belong to it; everything below draws
    // from these lists.
    NvLayoutTextLayer(*d.entry, s, placement, d.textLayer, active, &d.visible, &d.poses);
    if (d.visible.empty())
        return NV_SB_TEXT_NOTHING;
    // Glyphs the context update did not reach (a text that appeared since) are rasterised now.
    d.entry->glyphCache->PrepareGlyphs(d.visible, m_text.get(), m_paths.get(), s.shadowFeather, s.drawShadow);

    CNvStoryboardCaptionComplexRender* render = d.entry->Render();
    const float px = render ? render->maxPaddingX : 0, py = render ? render->maxPaddingY : 0;
    // The style's largest padding is added so that layers reaching beyond the glyph outlines, such
    // as strokes, fit in the rectangle.
    const CNvRectF textRect = Grown(d.text.MapRectCorners(d.entry->boundingRect), px, py);
    const bool hasBackground = HasColour(s.backgroundColor) || !s.glyphBackgroundImages.isEmpty();
    // The background margin follows the font size: size 72 with a ratio of 0.25 adds 18 units on
    // each side.
    const float pad = float(s.size) * s.paddingFontSizeRatio;
    d.textBounds = hasBackground ? Grown(textRect, pad, pad) : textRect;

    const double layerOpacity = std::clamp(layer->opacity, 0.0, 1.0);
    bool translucentLook = false;
    for (int i = 0; render && i < render->LayerCount(); ++i)
        translucentLook = translucentLook || std::fabs(render->GetLayer(i)->opacity - 1) >= 0.05f;
    // Stacked layers blended one by one at a reduced layer opacity would show through each other,
    // for example an outline through its fill at 0.5. Drawing them opaque into an image and fading
    // that image avoids it; a single layer has nothing beneath it to show.
    translucentLook =
        translucentLook || (render && render->LayerCount() >= 2 && std::fabs(layerOpacity - 1) >= 0.05);
    // Without a direct target an image is the only way. With one, filters or a translucent look
    // call for the image, except for character animation, which stays on the direct path.
    const bool needsImage =
        !directTarget || (!s.charAnimation && (!layer->filterEffects.isEmpty() || translucentLook));

    if (!needsImage) {
        const SZebSize size = directTarget->Size();
        d.targetWidth = size.width;
        d.targetHeight = size.height;
        const QMatrix4x4 base = Projection(frame.clipCorrection, frame.view);
        m_programs->Begin(directTarget, frame.halfFloat, 1);
        m_programs->SetKind(SelectStoryboardDrawProgram(layer->blendingMode, frame.halfFloat));
        // Queued from back to front: background, shadow, glyphs. The layer's transform and opacity
        // go into the draws here because no composite follows.
        AddBackground(d, base * ToMatrix(layer->transform), float(layerOpacity));
        if (s.drawShadow)
            AddGlyphs(d, base, layer->transform, float(layerOpacity), true, false);
        AddGlyphs(d, base, layer->transform, float(layerOpacity), false, false);
        return m_programs->End() ? NV_SB_TEXT_DRAWN : NV_SB_TEXT_NOTHING;
    }

    // The whole text at full opacity in layer units; the storyboard composites it with the layer's
    // transform, opacity, alpha pattern and blend.
    if (!image)
        return NV_SB_TEXT_NOTHING;
    CNvRectF rect = Union(textRect, d.textBounds);
    if (!s.glyphBackgroundImages.isEmpty() && s.glyphBackgroundImageScale > 1 && m_images) {
        // Glyph background images larger than their line reach beyond the text: by half the growth
        // of the first line's height (times the images' aspect) at the sides and of the first and
        // last lines' heights at the top and bottom.
        float aspect = 1;
        // The aspect stays 1 when none of the images can be loaded.
        for (const CNvString& name : s.glyphBackgroundImages) {
            const CNvString path = ResolveStoryboardSource(name, frame.resourceDir);
            CNvComPtr<CZebTexture> texture;
            int32_t rotation = 0;
            if (!path.isEmpty() && m_images->GetOrLoad(path, &texture, &rotation) && texture &&
                texture->Size().height > 0)
                aspect = float(texture->Size().width) / float(texture->Size().height);
        }
        CNvPlatformTextLayout* layout = d.entry->Layout();
        const int lines = layout->GetLineCount();
        if (lines > 0) {
            const CNvRectF first = d.text.MapRectCorners(layout->GetLineRect(0));
            const CNvRectF last = d.text.MapRectCorners(layout->GetLineRect(lines - 1));
            const float grow = (s.glyphBackgroundImageScale - 1) * 0.5f;
            const float side = (first.top - first.bottom) * aspect * grow;
            rect = CNvRectF(rect.left - side, rect.top + (first.top - first.bottom) * grow, rect.right + side,
                            rect.bottom - (last.top - last.bottom) * grow);
        }
    }
    // The feather widens the shadow on every side before the offset moves it. The union keeps the
    // text's own area however far the shadow is moved.
    if (s.drawShadow) {
        const CNvRectF shadow = Grown(textRect, s.shadowFeather, s.shadowFeather);
        rect = Union(rect, CNvRectF(shadow.left + s.shadowOffsetX, shadow.top + s.shadowOffsetY,
                                    shadow.right + s.shadowOffsetX, shadow.bottom + s.shadowOffsetY));
    }
    const float viewHeight = frame.view.top - frame.view.bottom;
    const float pixelsPerUnit = viewHeight > 0 ? float(frame.outputHeight) / viewHeight : 1.0f;
    // Pixels per scene unit of the image: a view 1080 units high on 2160 output rows gives 2, and
    // a caption scale of 1.5 raises it to 3. The larger axis decides, so neither one is
    // undersampled.
    const float q =
        std::max(std::fabs(frame.scale.captionScaleX), std::fabs(frame.scale.captionScaleY)) * pixelsPerUnit;
    if (!layer->filterEffects.isEmpty()) {
        // The margin has to be added before the image is sized, or blurs would be cut at its edge.
        const float f = FilterPadding(layer->filterEffects, layer->localTime, variables, q);
        rect = Grown(rect, f, f);
    }
    int32_t w = 0, h = 0;
    float scale = q;
    // A rectangle that is not finite (a degenerate transform or scale) gets no layer image.
    if (!NvComputeLayerImageSize(rect, q, m_maxTextureSize, false, &w, &h, &scale))
        return NV_SB_TEXT_NOTHING;
    // Refits the rectangle to whole pixels, with left and bottom fixed. At scale 2 a width of
    // 100.3 units needs 201 pixels and so becomes 100.5 units; without this the image would be
    // slightly squeezed when composited.
    rect.right = rect.left + float(w) / scale;
    rect.top = rect.bottom + float(h) / scale;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_SB_TEXT_NOTHING;
    // Adopt takes over the reference that CreateTexture returns, so each early return below
    // releases the texture.
    CNvComPtr<CZebTexture> texture = CNvComPtr<CZebTexture>::Adopt(
        context->CreateTexture(frame.halfFloat ? ZEB_FORMAT_RGBA16F : ZEB_FORMAT_RGBA8, SZebSize{w, h}, 1,
                               ZEB_TEXTURE_USAGE_RENDER_TARGET));
    if (!texture)
        return NV_SB_TEXT_NOTHING;
    ++m_layerImages;
    d.rgbGain = 1; // the composite of the image applies the gain
    d.targetWidth = w;
    d.targetHeight = h;
    const QMatrix4x4 base = Projection(frame.clipCorrection, rect);
    const float clear[4] = {0, 0, 0, 0};
    m_programs->Begin(texture.Get(), frame.halfFloat, 2, clear);
    m_programs->SetKind(1);
    // Identity transform and full opacity, since the caller's composite applies the layer's own;
    // applying them here as well would count them twice.
    AddBackground(d, base, 1);
    if (s.drawShadow)
        AddGlyphs(d, base, CNvTransform(), 1, true, true);
    AddGlyphs(d, base, CNvTransform(), 1, false, true);
    // The pass has to be encoded before the filters below read the texture.
    if (!m_programs->End())
        return NV_SB_TEXT_NOTHING;
    INvVideoFrame* out = nullptr;
    // With a filter manager even an empty filter list goes through it. Without one, an unfiltered
    // image is wrapped directly, while a layer that has filters leaves out null and ends as
    // NV_SB_TEXT_NOTHING.
    if (filters)
        filters->ApplyFiltersToLayerImage(layer->filterEffects, frame.effectContext->InstanceContexts(),
                                          layer->localTime, frame.hdrGain, frame.resourceDir, texture.Get(),
                                          rect, nullptr, &out);
    else if (layer->filterEffects.isEmpty())
        NvWrapTextureAsVideoFrame(texture.Get(), SNvRational{1, 1}, &out);
    if (!out)
        return NV_SB_TEXT_NOTHING;
    // Takes over the reference in out. The rectangle stored with it is the refitted one, which
    // matches the image's pixels.
    image->frame = CNvComPtr<INvVideoFrame>::Adopt(out);
    image->rect = rect;
    return NV_SB_TEXT_IMAGE;
}
