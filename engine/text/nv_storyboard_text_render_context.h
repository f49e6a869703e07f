#pragma once
// The text render context: the GPU toolkit with which the glyph cache paints glyph masks into
// render textures. It owns the glyph mask generator, an image cache for image and mask fills, the
// buffers, samplers and gradient ramp shared by all draws and fourteen glyph programs. Every draw
// paints one textured quad into one target in its own command encoding. It belongs to the thread
// whose render context was current when it was made.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_point.h"
#include "engine/foundation/nv_types.h"
#include "engine/text/nv_platform_text_layout.h"

#include <memory>

class CNvFont;
class CNvImageTextureCache;
class CNvQtGlyphMaskGenerator;
class CNvStoryboardCaptionComplexRender;
class CZebBuffer;
class CZebContext;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;
class INvVideoEffectResourceManager;
struct SNvGlyphCacheEntry;
struct SNvGlyphRenderItem;

constexpr int kNvTextProgramCount = 14;

class CNvStoryboardTextRenderContext
{
public:
    CNvStoryboardTextRenderContext(INvVideoEffectResourceManager* resourceManager, int32_t maxTextureSize);
    ~CNvStoryboardTextRenderContext();
    CNvStoryboardTextRenderContext(const CNvStoryboardTextRenderContext&) = delete;
    CNvStoryboardTextRenderContext& operator=(const CNvStoryboardTextRenderContext&) = delete;

    void ReleaseResources();
    void PrecompilePrograms();
    void TrimCaches();

    // Each draw answers false when it drew nothing it should have (no command buffer, no program,
    // a uniform buffer that could not be written, a missing fill image).
    bool DrawColorGlyph(CZebTexture* target, const SNvTextRectF& targetRect, const float* clearColor, int variant,
                        CZebTexture* mask, const SNvTextRectF& maskRect, const float color[4]);
    bool DrawGradientGlyph(CZebTexture* target, const SNvTextRectF& targetRect, const float* clearColor, int variant,
                           CZebTexture* mask, const SNvTextRectF& maskRect, const CNvPointF& start,
                           const CNvPointF& end);
    bool DrawImageGlyph(CZebTexture* target, const SNvTextRectF& targetRect, const float* clearColor, int variant,
                        CZebTexture* mask, const SNvTextRectF& maskRect, CZebTexture* image,
                        const SNvTextRectF& imageRect);
    bool DrawColorMaskGlyph(CZebTexture* target, const SNvTextRectF& targetRect, const float* clearColor, int variant,
                            CZebTexture* mask, const SNvTextRectF& maskRect, CZebTexture* maskImage,
                            const SNvTextRectF& imageRect, const float color[4]);
    bool DrawColorGlyphOp(CZebTexture* target, const SNvTextRectF& targetRect, bool clear, CZebTexture* mask1,
                          const SNvTextRectF& mask1Rect, CZebTexture* mask2, const SNvTextRectF& mask2Rect, int op,
                          const float color[4]);
    bool DrawGradientGlyphOp(CZebTexture* target, const SNvTextRectF& targetRect, bool clear, CZebTexture* mask1,
                             const SNvTextRectF& mask1Rect, CZebTexture* mask2, const SNvTextRectF& mask2Rect, int op,
                             const CNvPointF& start, const CNvPointF& end);
    bool DrawImageGlyphOp(CZebTexture* target, const SNvTextRectF& targetRect, bool clear, CZebTexture* mask1,
                          const SNvTextRectF& mask1Rect, CZebTexture* mask2, const SNvTextRectF& mask2Rect, int op,
                          CZebTexture* image, const SNvTextRectF& imageRect);
    bool DrawColorMaskGlyphOp(CZebTexture* target, const SNvTextRectF& targetRect, bool clear, CZebTexture* mask1,
                              const SNvTextRectF& mask1Rect, CZebTexture* mask2, const SNvTextRectF& mask2Rect, int op,
                              CZebTexture* maskImage, const SNvTextRectF& imageRect, const float color[4]);
    bool DrawShadowLayer(CZebTexture* target, CZebTexture* image, const SNvTextRectF& imageRect, float opacity,
                         bool first);
    bool SetGlyphProjection(const SNvTextRectF& rect);
    bool DrawGlyphFill(CZebTexture* target, const SNvTextRectF& targetRect, const float* clearColor, int variant,
                       CZebTexture* mask, const SNvTextRectF& maskRect, const SNvGlyphRenderItem& item);
    bool DrawGlyphFillOp(CZebTexture* target, const SNvTextRectF& targetRect, bool clear, CZebTexture* mask1,
                         const SNvTextRectF& mask1Rect, CZebTexture* mask2, const SNvTextRectF& mask2Rect, int op,
                         const SNvGlyphRenderItem& item);

    // The layer and shadow recipes of the glyph cache. RenderGlyphLayer sets *failed when the layer
    // should have painted and could not (a mask, texture, image or blur that could not be had).
    CZebTexture* RenderGlyphLayer(const SNvGlyphRenderItem& item, SNvTextRectF* rect, bool* failed);
    bool RenderGlyphShadow(SNvGlyphCacheEntry* entry, CNvStoryboardCaptionComplexRender* render,
                           float resolutionScale, float shadowBlur);
    void PreloadLayerImages(CNvStoryboardCaptionComplexRender* render, const CNvString& folder);

    CNvQtGlyphMaskGenerator* MaskGenerator() const { return m_maskGenerator.get(); }
    INvVideoEffectResourceManager* ResourceManager() const { return m_resourceManager.Get(); }
    CNvImageTextureCache* ImageCache() const { return m_imageCache.get(); }
    CZebTexture* GradientRamp() const { return m_gradientRamp; }
    CZebContext* Context() const { return m_context; }
    int32_t MaxTextureSize() const { return m_maxTextureSize; }
    // Draws submitted so far (each is one command encoding).
    int64_t DrawCount() const { return m_drawCount; }
    CZebGraphicsPipelineState* Program(int slot);
    // A new render-target texture of the size, or null.
    CZebTexture* CreateTarget(int32_t width, int32_t height);

private:
    struct SCoord
    {
        SNvTextRectF rect;
        bool bottomUp = false;
    };
    struct STexture
    {
        CZebTexture* texture;
        CZebSampler* sampler;
    };
    bool Draw(int slot, CZebTexture* target, const SNvTextRectF* projection, const float* clearColor, bool clear,
              const SNvTextRectF& quad, const SCoord* coords, int coordCount, const void* block, int32_t blockSize,
              const STexture* textures, int textureCount);
    CZebSampler* ImageSampler(int clampSlot) const;

    CNvComPtr<INvVideoEffectResourceManager> m_resourceManager;
    int32_t m_maxTextureSize = 2048;
    CZebContext* m_context = nullptr;
    std::unique_ptr<CNvQtGlyphMaskGenerator> m_maskGenerator;
    std::unique_ptr<CNvImageTextureCache> m_imageCache;
    CZebBuffer* m_vertexUniforms = nullptr;
    CZebBuffer* m_fragmentUniforms = nullptr;
    CZebBuffer* m_vertices = nullptr;
    CZebSampler* m_clampSamplers[3] = {};
    CZebSampler* m_repeatSampler = nullptr;
    CZebTexture* m_gradientRamp = nullptr;
    CZebGraphicsPipelineState* m_programs[kNvTextProgramCount] = {};
    bool m_programFailed[kNvTextProgramCount] = {};
    int64_t m_drawCount = 0;
};

// The gradient line through a rectangle at an angle in degrees: 0 runs left to right, 90 bottom
// to top; the end lies where the ray from the centre meets the rectangle's edge.
void NvComputeGradientLine(const SNvTextRectF& rect, float angle, CNvPointF* start, CNvPointF* end);
SNvTextRectF NvComputeGlyphCellRect(CNvFont* font, const SNvTextGlyphInfo& glyph, float padding);
SNvTextRectF NvComputeFillImageRect(CZebTexture* image, CNvFont* font, const SNvTextGlyphInfo& glyph, float padding);
CNvString NvJoinResourcePath(const CNvString& folder, const CNvString& name);
// Blurs src into dst with the resource manager's fast or Gaussian blur; false when nothing was drawn.
bool NvBlurGlyphTexture(CZebTexture* source, CZebTexture* destination, float radius, bool useFastBlur,
                        INvVideoEffectResourceManager* manager);
