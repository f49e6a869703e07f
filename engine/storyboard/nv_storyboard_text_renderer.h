#pragma once
// What the storyboard effect needs to show text tracks: the text render context and path renderer
// that rasterise glyphs, the layout cache, the text programs, and the drawing of one text layer
// (background, shadow, glyphs, karaoke, character animation). A layer is drawn glyph by glyph
// straight onto the frame when it can be; when its filters, alpha pattern, blend mode or a
// translucent multi-layer look need the text as a whole, it is drawn into a layer image that the
// storyboard then composites like a picture. Glyphs are rasterised when the effect context is
// updated; a frame only rasterises glyphs that update missed. Render thread only.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_transform.h"
#include "engine/foundation/nv_types.h"
#include "engine/storyboard/nv_storyboard_text_cache.h"

#include <QMatrix4x4>

#include <memory>

class CNvImageTextureCache;
class CNvPathRenderer;
class CNvStoryboardDescription;
class CNvStoryboardEffectContext;
class CNvStoryboardFilterManager;
class CNvStoryboardTextPrograms;
class CNvStoryboardTextRenderContext;
class CZebContext;
class CZebTexture;
class INvEffectSettings;
class INvVideoEffectResourceManager;
class INvVideoFrame;
struct SNvStoryboardLayer;

// The frame values a text layer is drawn with.
struct SNvStoryboardTextFrame
{
    CNvStoryboardEffectContext* effectContext = nullptr;
    INvEffectSettings* settings = nullptr;
    QMatrix4x4 clipCorrection;
    CNvRectF view;
    int32_t outputWidth = 0;
    int32_t outputHeight = 0;
    bool halfFloat = false;
    float hdrGain = 1;
    CNvString resourceDir;
    double effectTime = 0;   // ms
    double clipDuration = 0; // ms
    SNvStoryboardTextScale scale;
};

// A text layer drawn into an image of its own: the image covers rect (scene units, before the layer
// transform) and has the layer's filters applied.
struct SNvStoryboardTextImage
{
    CNvComPtr<INvVideoFrame> frame;
    CNvRectF rect;
};

enum ENvStoryboardTextDrawResult : int32_t
{
    NV_SB_TEXT_NOTHING = 0, // no entry, nothing visible or nothing could be drawn
    NV_SB_TEXT_DRAWN = 1,   // drawn onto the target
    NV_SB_TEXT_IMAGE = 2,   // drawn into the image for the caller to composite
};

// Where background images sit in the cycle: the glyph's number counted over the lines before it.
int32_t NvGlyphBackgroundImageIndex(const std::vector<int32_t>& lineGlyphCounts, int32_t line, int32_t index,
                                    int32_t imageCount);
// The size of a layer image of a scene rectangle at q pixels per unit, scaled down uniformly to the
// limit (8192, or a smaller device maximum; two less with a border). False for a rectangle that is
// not finite or has no extent.
bool NvComputeLayerImageSize(const CNvRectF& rect, float q, int32_t maxTextureSize, bool border,
                             int32_t* width, int32_t* height, float* scale);

class CNvStoryboardTextRenderer
{
public:
    CNvStoryboardTextRenderer();
    ~CNvStoryboardTextRenderer();
    CNvStoryboardTextRenderer(const CNvStoryboardTextRenderer&) = delete;
    CNvStoryboardTextRenderer& operator=(const CNvStoryboardTextRenderer&) = delete;

    bool Init(INvVideoEffectResourceManager* manager, CNvImageTextureCache* images);
    void Cleanup();
    void Trim();
    void Recycle();
    void Precompile();

    // Keeps the context's text entries in step with its description; with prepareGlyphs the glyphs
    // of every entry are rasterised too.
    void RefreshTextCache(CNvStoryboardEffectContext* context, const SNvStoryboardTextScale& scale,
                          const CNvString& resourceDir, bool prepareGlyphs);

    // Draws one text layer. directTarget is the frame's texture when the layer may be drawn straight
    // onto it (a blend the programs do, no alpha pattern), else null.
    ENvStoryboardTextDrawResult DrawLayer(const SNvStoryboardTextFrame& frame, SNvStoryboardLayer* layer,
                                          CNvStoryboardFilterManager* filters, CZebTexture* directTarget,
                                          SNvStoryboardTextImage* image);

    CNvStoryboardTextLayoutCache* Layouts() const { return m_layouts.get(); }
    const CNvStoryboardTextRenderContext* RenderContext() const { return m_text.get(); }
    const CNvStoryboardTextPrograms* Programs() const { return m_programs.get(); }
    // Glyph layer draws of the text render context so far: what rasterising glyphs costs.
    int64_t GlyphRasterDraws() const;
    // Glyphs whose masks the text render context's generator has made.
    int64_t GlyphMasksMade() const;
    int64_t LayerImagesMade() const { return m_layerImages; }

private:
    struct SLayerDraw;
    void AddBackground(const SLayerDraw& d, const QMatrix4x4& mvp, float opacity);
    void AddGlyphs(const SLayerDraw& d, const QMatrix4x4& base, const CNvTransform& layerTransform,
                   float opacity, bool shadow, bool intoImage);

    CNvComPtr<INvVideoEffectResourceManager> m_manager;
    CNvImageTextureCache* m_images = nullptr; // the storyboard's
    std::unique_ptr<CNvStoryboardTextRenderContext> m_text;
    std::unique_ptr<CNvPathRenderer> m_paths;
    std::unique_ptr<CNvStoryboardTextLayoutCache> m_layouts;
    std::unique_ptr<CNvStoryboardTextPrograms> m_programs;
    int32_t m_maxTextureSize = 8192;
    int64_t m_layerImages = 0;
};
