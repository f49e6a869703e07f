/*
 * Paints the glyphs of one text layout into textures, an image per caption layer plus an optional
 * blurred shadow, and keeps them for reuse. CreateGlyphCache fixes the layout, layers, scales and
 * colour shift. PrepareGlyphs finds glyphs with work left, gets their masks, paints them layer by
 * layer and makes shadows from the layer images. Masks of a glyph that failed to paint are held,
 * within a byte budget, for the next call. FindEntry hands out the results; ComputeLayerBounds
 * works out rectangles without painting.
 */
#include "engine/text/nv_glyph_cache.h"

#include "engine/foundation/nv_log.h"
#include "engine/media/convert/nv_color_convert.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/text/nv_storyboard_text_render_context.h"
#include "engine/text/nv_vector_routines.h"

#include <algorithm>
#include <cmath>

namespace {

// The tolerance is relative, one part in 100000 of the smaller value: 10 and 10.00005 are equal,
// 10 and 10.001 are not. Zero equals only zero, and -1, the mark for a shadow still to be made,
// matches no blur from 0 up.
bool FuzzyEqual(float a, float b)
{
    return std::fabs(a - b) * 100000.f <= std::min(std::fabs(a), std::fabs(b));
}

SNvTextRectF Grown(const SNvTextRectF& r, float by)
{
    return SNvTextRectF{r.x - by, r.y - by, r.w + 2.f * by, r.h + 2.f * by};
}

// An empty rectangle is ignored rather than merged, so a layer without a picture cannot stretch
// the result to its own position.
SNvTextRectF United(const SNvTextRectF& a, const SNvTextRectF& b)
{
    const bool aEmpty = a.w <= 0.f || a.h <= 0.f, bEmpty = b.w <= 0.f || b.h <= 0.f;
    if (aEmpty)
        return b;
    if (bEmpty)
        return a;
    const float left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    const float right = std::max(a.x + a.w, b.x + b.w), bottom = std::max(a.y + a.h, b.y + b.h);
    return SNvTextRectF{left, top, right - left, bottom - top};
}

bool IsPositiveFinite(float v)
{
    return v > 0.f && std::isfinite(v);
}

} // namespace

CNvGlyphCache* CreateGlyphCache(CNvPlatformTextLayout* layout, CNvStoryboardCaptionComplexRender* render,
                                const CNvString& resourceFolder, const float textColor[3], float layoutScale,
                                float resolutionScale)
{
    // All refusals come before the first AddRef, so a null return leaves nothing to release.
    if (!layout || !render)
        return nullptr;
    for (int i = 0; i < render->LayerCount(); ++i) {
        if (render->GetLayer(i)->component == SNvCaptionRenderLayer::SolidBodyAndOutline) {
            NvError() << "Glyph Cache: SolidBodyAndOutline layer is not accepted!";
            return nullptr;
        }
    }
    // Every width, radius and offset is divided by the layout scale and every texture is sized by
    // the resolution scale: neither may be zero, negative or not a number.
    if (!IsPositiveFinite(layoutScale) || !IsPositiveFinite(resolutionScale)) {
        NvError() << "Glyph Cache: scales must be positive finite numbers!";
        return nullptr;
    }
    auto* cache = new CNvGlyphCache();
    cache->m_layout = layout;
    layout->AddRef();
    cache->m_render = render;
    render->AddRef();
    cache->m_resourceFolder = resourceFolder;
    if (cache->m_resourceFolder.endsWith(QLatin1Char('/')) || cache->m_resourceFolder.endsWith(QLatin1Char('\\')))
        cache->m_resourceFolder.chop(1);
    cache->m_layoutScale = layoutScale;
    cache->m_resolutionScale = resolutionScale;
    // Remembered so that PrepareGlyphs can refuse to run under another context. If none is current
    // here, that check is skipped.
    cache->m_context = CZebContext::GetCurrent();
    // The shift is the step in HSV from the design's base colour to the wanted text colour. Adding
    // it to the layers moves them together: with a base value of 1.0 and a text value of 0.6, a
    // layer at 0.9 goes to 0.5.
    if (render->adjustColor && textColor) {
        float bh, bs, bv, th, ts, tv;
        NvcRgbToHsv(render->baseColor[0], render->baseColor[1], render->baseColor[2], &bh, &bs, &bv);
        NvcRgbToHsv(textColor[0], textColor[1], textColor[2], &th, &ts, &tv);
        cache->m_colorShift[0] = th - bh;
        cache->m_colorShift[1] = ts - bs;
        cache->m_colorShift[2] = tv - bv;
    }
    return cache;
}

CNvGlyphCache::~CNvGlyphCache()
{
    m_entries.clear();
    if (m_render)
        m_render->Release();
    if (m_layout)
        m_layout->Release();
}

// Null for a glyph that has no entry yet; an entry that is found may still be incomplete.
const SNvGlyphCacheEntry* CNvGlyphCache::FindEntry(const SNvGlyphKey& key) const
{
    const auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : it->second.get();
}

// Input and output may be the same array, as PrepareGlyphs passes them: the colour is read in full
// before anything is written. Alpha passes through unchanged.
void CNvGlyphCache::AdjustLayerColor(const float in[4], float out[4]) const
{
    float h, s, v;
    NvcRgbToHsv(in[0], in[1], in[2], &h, &s, &v);
    float r, g, b;
    NvcHsvToRgb(h + m_colorShift[0], s + m_colorShift[1], v + m_colorShift[2], &r, &g, &b);
    out[0] = std::clamp(r, 0.f, 1.f);
    out[1] = std::clamp(g, 0.f, 1.f);
    out[2] = std::clamp(b, 0.f, 1.f);
    out[3] = in[3];
}

// Expects a fresh structure: the rectangles of skipped layers, and all of them for a glyph without
// ink, are left as they were.
void CNvGlyphCache::ComputeLayerBounds(const SNvGlyphKey& key, float shadowFeather, bool drawShadow,
                                       SNvGlyphLayerBounds* out)
{
    if (!out)
        return;
    const int layers = m_render->LayerCount();
    out->layers.resize(size_t(layers));
    SNvTextGlyphInfo info;
    if (!m_layout->GetGlyphInfo(key.line, key.index, &info) || info.emptyOutline || info.boxW <= 0.f || info.boxH <= 0.f)
        return;
    const float s = m_layoutScale;
    for (int i = 0; i < layers; ++i) {
        // A colour glyph has bounds in the last layer only; its other layers are skipped and add
        // nothing to the shadow.
        if (info.colorGlyph && i != layers - 1)
            continue;
        const SNvCaptionRenderLayer* layer = m_render->GetLayer(i);
        SNvTextRectF r{info.boxX, info.boxY, info.boxW, info.boxH};
        // Layer widths are divided by the layout scale to reach layout units: an outline of 6 at
        // scale 2 adds 3 on each side, so a box 20 wide becomes 26. A blur of 4 then makes it 30.
        if (layer->component == 1 || layer->component == 2 || layer->component == 4)
            r = Grown(r, layer->outlineWidth / s);
        if (layer->blurRadius > 0.f)
            r = Grown(r, layer->blurRadius / s);
        // The same sign as the painted layer image: a positive transY moves the layer up.
        r.x += layer->transX / s;
        r.y -= layer->transY / s;
        out->layers[size_t(i)] = r;
    }
    if (drawShadow) {
        SNvTextRectF shadow;
        for (const SNvTextRectF& r : out->layers)
            shadow = United(shadow, r);
        out->shadow = Grown(shadow, std::max(0.f, std::isfinite(shadowFeather) ? shadowFeather / s : 0.f));
    }
}

namespace {

// Counts four bytes a pixel whatever the format. The cast on the first factor keeps the product in
// 64 bits.
int64_t TextureBytes(const CNvComPtr<CZebTexture>& texture)
{
    if (!texture)
        return 0;
    const SZebSize size = texture->Size();
    return int64_t(std::max(0, size.width)) * std::max(0, size.height) * 4;
}

int64_t MaskSetBytes(const SNvGlyphMaskSet& set)
{
    int64_t bytes = TextureBytes(set.bodyTexture);
    for (const SNvGlyphStrokeMask& stroke : set.strokes)
        bytes += TextureBytes(stroke.texture);
    return bytes;
}

} // namespace

int64_t CNvGlyphCache::TextureBytes() const
{
    int64_t bytes = m_keptMaskBytes;
    for (const auto& [key, entry] : m_entries) {
        for (const SNvGlyphLayerImage& layer : entry->layers)
            bytes += ::TextureBytes(layer.texture);
        bytes += ::TextureBytes(entry->shadowTexture);
    }
    return bytes;
}

// The copied set holds references to the mask textures, so they outlive the caller's map. A set
// that would exceed the budget is not kept, and the next try generates its masks again.
void CNvGlyphCache::KeepMasks(const SNvGlyphKey& key, const CNvGlyphMaskMap* masks)
{
    if (m_keptMasks.count(key))
        return;
    const auto it = masks->find(key);
    if (it == masks->end())
        return;
    const int64_t bytes = MaskSetBytes(it->second);
    if (m_keptMaskBytes + bytes > kMaxKeptMaskBytes)
        return;
    m_keptMasks.emplace(key, it->second);
    m_keptMaskBytes += bytes;
}

void CNvGlyphCache::DropKeptMasks(const SNvGlyphKey& key)
{
    const auto it = m_keptMasks.find(key);
    if (it == m_keptMasks.end())
        return;
    // The size is read from the set itself, so it is subtracted before the set is erased.
    m_keptMaskBytes -= MaskSetBytes(it->second);
    m_keptMasks.erase(it);
}

// An empty request means every glyph of the layout. Keys are not deduplicated: an unpainted glyph
// listed twice is painted twice.
void CNvGlyphCache::PrepareGlyphs(const std::vector<SNvGlyphKey>& requested, CNvStoryboardTextRenderContext* context,
                                  CNvPathRenderer* pathRenderer, float shadowFeather, bool drawShadow)
{
    if (!context)
        return;
    if (m_context && CZebContext::GetCurrent() != m_context) {
        NvError() << "Glyph Cache: prepared on a thread other than its own!";
        return;
    }
    const float shadowBlur = std::max(0.f, std::isfinite(shadowFeather) ? shadowFeather / m_layoutScale : 0.f);
    auto needsPaint = [&](const SNvGlyphKey& key) {
        const SNvGlyphCacheEntry* entry = FindEntry(key);
        return !entry || !entry->complete;
    };
    auto needsWork = [&](const SNvGlyphKey& key) {
        // Testing this first guarantees that an entry exists when its shadow blur is read below.
        if (needsPaint(key))
            return true;
        return drawShadow && !FuzzyEqual(FindEntry(key)->shadowBlur, shadowBlur);
    };
    std::vector<SNvGlyphKey> keys;
    if (requested.empty()) {
        for (int line = 0; line < m_layout->GetLineCount(); ++line)
            for (int i = 0; i < m_layout->GetGlyphCount(line); ++i)
                if (needsWork(SNvGlyphKey{line, i}))
                    keys.push_back(SNvGlyphKey{line, i});
    } else {
        for (const SNvGlyphKey& key : requested)
            if (needsWork(key))
                keys.push_back(key);
    }
    // Text with nothing left to paint leaves here, before any mask or texture work.
    if (keys.empty())
        return;

    // Masks are made only for glyphs that still have layers to paint and kept none from an earlier
    // try: a shadow is made from the layer images, never from the masks.
    CNvGlyphMaskMap masks;
    std::vector<SNvGlyphKey> missing;
    for (const SNvGlyphKey& key : keys) {
        if (!needsPaint(key))
            continue;
        const auto kept = m_keptMasks.find(key);
        if (kept != m_keptMasks.end())
            masks.emplace(key, kept->second);
        else
            missing.push_back(key);
    }
    if (!missing.empty() && context->MaskGenerator())
        context->MaskGenerator()->GenerateMasks(m_layout, missing, m_render, m_layoutScale, m_resolutionScale,
                                                context->ResourceManager(), pathRenderer, 0, &masks);
    context->PreloadLayerImages(m_render, m_resourceFolder);

    // The raw pointers stay good while more entries are added, because the map owns each entry
    // through a unique_ptr.
    std::vector<std::pair<SNvGlyphKey, SNvGlyphCacheEntry*>> taken;
    const int layerCount = m_render->LayerCount();
    for (const SNvGlyphKey& key : keys) {
        auto it = m_entries.find(key);
        if (it == m_entries.end()) {
            auto entry = std::make_unique<SNvGlyphCacheEntry>();
            if (!m_layout->GetGlyphInfo(key.line, key.index, &entry->glyph))
                continue;
            entry->layers.resize(size_t(layerCount));
            it = m_entries.emplace(key, std::move(entry)).first;
        }
        taken.emplace_back(key, it->second.get());
    }

    // A glyph is complete when every layer painted or had nothing to paint: a layer whose mask,
    // texture, image or blur could not be had is painted again by a later call, from the masks kept
    // for it, up to kMaxFailedPaints tries; then the glyph keeps what it has, so that an unchanged
    // text costs no masks and draws from the second frame on.
    std::vector<bool> allPainted(taken.size(), true);
    // A shift below 0.1 in all three components is ignored and the designed colours are used
    // exactly.
    const bool shift = m_render->adjustColor && (std::fabs(m_colorShift[0]) >= 0.1f ||
                                                 std::fabs(m_colorShift[1]) >= 0.1f || std::fabs(m_colorShift[2]) >= 0.1f);
    // Layers form the outer loop because the gradient ramp is one shared texture: it is uploaded
    // once for a layer, then serves that layer's glyphs before the next gradient layer overwrites
    // it.
    for (int i = 0; i < layerCount; ++i) {
        // A copy, since the shift changes colours in place and the shared render must keep its own
        // for the next call.
        SNvCaptionRenderLayer layer = *m_render->GetLayer(i);
        if (shift) {
            if (!layer.fixedColor) {
                AdjustLayerColor(layer.color, layer.color);
                for (SNvGradientStop& stop : layer.gradientStops) {
                    float c[4] = {stop.red, stop.green, stop.blue, stop.alpha};
                    AdjustLayerColor(c, c);
                    stop.red = c[0], stop.green = c[1], stop.blue = c[2];
                }
            }
            if (!layer.fixedSecondaryColor)
                AdjustLayerColor(layer.secondaryColor, layer.secondaryColor);
        }
        if (layer.fillMode == SNvCaptionRenderLayer::FillGradient && context->GradientRamp() && context->Context()) {
            uint8_t ramp[kNvGradientRampBytes];
            BuildGradientRamp(layer.gradientStops, false, ramp);
            context->Context()->UploadTextureImage(context->GradientRamp(), ramp, kNvGradientRampBytes, 0, 0,
                                                   kNvGradientRampTexels, 1, 0, 0);
        }
        for (size_t k = 0; k < taken.size(); ++k) {
            SNvGlyphCacheEntry* entry = taken[k].second;
            if (entry->complete)
                continue;
            SNvGlyphRenderItem item;
            item.layout = m_layout;
            item.key = taken[k].first;
            item.entry = entry;
            item.layer = layer;
            item.isLastLayer = i == layerCount - 1;
            item.resourceFolder = m_resourceFolder;
            item.layoutScale = m_layoutScale;
            item.resolutionScale = m_resolutionScale;
            item.masks = &masks;
            SNvGlyphLayerImage& image = entry->layers[size_t(i)];
            bool failed = false;
            // Only the flag asks for a retry; a null texture alone counts as nothing to paint. A
            // retry paints every layer of the glyph again and replaces what the earlier try left.
            image.texture = CNvComPtr<CZebTexture>::Adopt(context->RenderGlyphLayer(item, &image.rect, &failed));
            if (failed)
                allPainted[k] = false;
        }
    }
    for (size_t k = 0; k < taken.size(); ++k) {
        SNvGlyphCacheEntry* entry = taken[k].second;
        if (entry->complete)
            continue;
        const SNvGlyphKey& key = taken[k].first;
        // The count rises only when a layer failed. With a limit of 3, say, the first two failures
        // keep the masks for a later call, and the third falls through and completes the glyph as
        // it is.
        if (!allPainted[k] && ++entry->failedPaints < kMaxFailedPaints) {
            KeepMasks(key, &masks);
            continue;
        }
        if (!allPainted[k] && !m_reportedUnpainted) {
            NvWarning() << "Glyph Cache: a glyph layer could not be painted; the glyph is drawn without it";
            m_reportedUnpainted = true;
        }
        entry->complete = true;
        DropKeptMasks(key);
    }

    if (drawShadow) {
        for (auto& [key, entry] : taken) {
            if (FuzzyEqual(entry->shadowBlur, shadowBlur))
                continue;
            // Let go first, so a failed remake cannot leave a shadow with the old blur in place.
            entry->shadowTexture.Reset();
            // A shadow that could not be made keeps no blur, so the next call makes it again, a few
            // times at most.
            const bool made = context->RenderGlyphShadow(entry, m_render, m_resolutionScale, shadowBlur);
            entry->failedShadows = made ? 0 : entry->failedShadows + 1;
            // At the limit the blur is recorded as if made, which stops repeats until another blur
            // is asked for. That one gets a single try, unless it succeeds and clears the count.
            // Before the limit, -1 forces another attempt.
            entry->shadowBlur = made || entry->failedShadows >= kMaxFailedPaints ? shadowBlur : -1.f;
        }
    }
}
