#pragma once
// A glyph cache holds, for one laid-out caption text painted with one layered render, a ready
// image of every prepared glyph for every layer, and optionally its shadow image, as render
// textures in layout coordinates. Missing glyphs are rasterised into masks, painted layer by layer
// through the text render context and kept until the cache goes. It belongs to the thread whose
// render context was current when it was made.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_types.h"
#include "engine/text/nv_glyph_mask_generator.h"
#include "engine/text/nv_platform_text_layout.h"
#include "engine/text/nv_storyboard_caption_complex_render.h"

#include <map>
#include <memory>
#include <vector>

class CNvPathRenderer;
class CNvStoryboardTextRenderContext;
class CZebContext;
class CZebTexture;

struct SNvGlyphLayerImage
{
    SNvTextRectF rect;
    CNvComPtr<CZebTexture> texture;
};

struct SNvGlyphCacheEntry
{
    SNvTextGlyphInfo glyph;
    std::vector<SNvGlyphLayerImage> layers;
    SNvTextRectF shadowRect;
    CNvComPtr<CZebTexture> shadowTexture;
    float shadowBlur = -1.f;
    bool complete = false;
    // Paints that left a layer or the shadow missing; after a few the glyph keeps what it has, so
    // a layer that cannot be made does not cost masks and draws on every frame.
    int32_t failedPaints = 0;
    int32_t failedShadows = 0;
};

struct SNvGlyphLayerBounds
{
    std::vector<SNvTextRectF> layers;
    SNvTextRectF shadow;
};

struct SNvGlyphRenderItem
{
    CNvPlatformTextLayout* layout = nullptr;
    SNvGlyphKey key;
    SNvGlyphCacheEntry* entry = nullptr;
    SNvCaptionRenderLayer layer;
    bool isLastLayer = false;
    CNvString resourceFolder;
    float layoutScale = 1.f;
    float resolutionScale = 1.f;
    const CNvGlyphMaskMap* masks = nullptr;
};

class CNvGlyphCache : public CNvRefCountedObjBase
{
public:
    const SNvGlyphCacheEntry* FindEntry(const SNvGlyphKey& key) const;
    // Per-layer rectangles of a glyph (where its layer images are painted) and its shadow's.
    void ComputeLayerBounds(const SNvGlyphKey& key, float shadowFeather, bool drawShadow, SNvGlyphLayerBounds* out);
    // Paints the layers of the keys (every glyph when empty) that are not complete yet, and their
    // shadows when asked with another blur than they have. Masks are made only for glyphs with
    // layers to paint and no masks kept from an earlier try.
    void PrepareGlyphs(const std::vector<SNvGlyphKey>& keys, CNvStoryboardTextRenderContext* context,
                       CNvPathRenderer* pathRenderer, float shadowFeather, bool drawShadow);
    // A colour with the cache's hue, saturation and value shift.
    void AdjustLayerColor(const float in[4], float out[4]) const;

    const CNvString& ResourceFolder() const { return m_resourceFolder; }
    const float* ColorShift() const { return m_colorShift; }
    CNvPlatformTextLayout* Layout() const { return m_layout; }
    CNvStoryboardCaptionComplexRender* Render() const { return m_render; }
    size_t EntryCount() const { return m_entries.size(); }
    // Bytes of the masks kept for glyphs whose painting is to be tried again.
    int64_t KeptMaskBytes() const { return m_keptMaskBytes; }
    // Bytes of everything the cache holds on the GPU: layer images, shadows and kept masks.
    int64_t TextureBytes() const;

    // Paints a glyph may fail before it keeps what it has, and the bytes of masks a cache keeps
    // meanwhile (beyond them, masks are made again when the painting is tried again).
    static constexpr int32_t kMaxFailedPaints = 3;
    static constexpr int64_t kMaxKeptMaskBytes = 64ll << 20;

private:
    friend CNvGlyphCache* CreateGlyphCache(CNvPlatformTextLayout*, CNvStoryboardCaptionComplexRender*,
                                           const CNvString&, const float[3], float, float);
    CNvGlyphCache() = default;
    ~CNvGlyphCache() override;
    // Keeps the glyph's masks from masks for its next try, within kMaxKeptMaskBytes.
    void KeepMasks(const SNvGlyphKey& key, const CNvGlyphMaskMap* masks);
    void DropKeptMasks(const SNvGlyphKey& key);

    CNvPlatformTextLayout* m_layout = nullptr;
    CNvStoryboardCaptionComplexRender* m_render = nullptr;
    CNvString m_resourceFolder;
    float m_layoutScale = 1.f;
    float m_resolutionScale = 1.f;
    float m_colorShift[3] = {0.f, 0.f, 0.f};
    std::map<SNvGlyphKey, std::unique_ptr<SNvGlyphCacheEntry>> m_entries;
    CNvGlyphMaskMap m_keptMasks;
    int64_t m_keptMaskBytes = 0;
    bool m_reportedUnpainted = false;
    CZebContext* m_context = nullptr;
};

// A new cache (one reference), or null for a missing layout or render, a render that still holds
// solid body-and-outline layers (logged) or scales that are not positive finite numbers.
CNvGlyphCache* CreateGlyphCache(CNvPlatformTextLayout* layout, CNvStoryboardCaptionComplexRender* render,
                                const CNvString& resourceFolder, const float textColor[3], float layoutScale,
                                float resolutionScale);
