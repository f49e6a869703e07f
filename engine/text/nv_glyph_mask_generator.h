#pragma once
// The glyph mask generator turns the glyphs of a text layout into coverage masks for the glyph
// cache: one body mask per glyph and one stroke mask per stroke width the layered render needs.
// Masks are white shapes with coverage in alpha on transparent (colour glyphs in their own
// colours), rasterised with QPainter on a pool of four threads, or drawn by the GPU path renderer
// for large text. Each mask is a texture plus the rectangle, in layout units, that it covers.
//
// The generator belongs to the thread whose render context was current when it was made; pool
// tasks touch only their own glyph context (copied outline, stroked paths, canvases).

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_types.h"
#include "engine/media/images/nv_canvas_image.h"
#include "engine/text/nv_platform_text_layout.h"

#include <QPainterPath>

#include <map>
#include <memory>
#include <vector>

class CNvGraphicsPath;
class CNvPathRenderer;
class CNvPlatformTextLayout;
class CNvStoryboardCaptionComplexRender;
class CNvThreadPool;
class CZebContext;
class CZebTexture;
class INvVideoEffectResourceManager;

struct SNvGlyphKey
{
    int32_t line = 0;
    int32_t index = 0;

    bool operator<(const SNvGlyphKey& o) const { return line != o.line ? line < o.line : index < o.index; }
    bool operator==(const SNvGlyphKey& o) const { return line == o.line && index == o.index; }
};

struct SNvGlyphStrokeMask
{
    float width = 0.f;
    SNvTextRectF rect;
    CNvComPtr<CZebTexture> texture;
};

struct SNvGlyphMaskSet
{
    SNvTextRectF bodyRect;
    CNvComPtr<CZebTexture> bodyTexture;
    std::vector<SNvGlyphStrokeMask> strokes;
};

using CNvGlyphMaskMap = std::map<SNvGlyphKey, SNvGlyphMaskSet>;

struct SNvGlyphMaskRef
{
    SNvTextRectF rect;
    CNvComPtr<CZebTexture> texture;
};

// Job flags.
constexpr int32_t kNvGlyphMaskForceCpu = 1;
constexpr int32_t kNvGlyphMaskNoAntialiasing = 2;
constexpr int32_t kNvGlyphMaskMeasureOnly = 4;
// Text whose pixel size is above this goes to the GPU path renderer when there is one.
constexpr int32_t kNvGlyphMaskCpuPixelSizeLimit = 384;

struct SNvGlyphStrokeEntry
{
    float width = 0.f;
    bool antialias = false;
};

class CNvGlyphMaskGenerator
{
public:
    struct GlyphContext
    {
        virtual ~GlyphContext() = default;
        SNvGlyphKey key;
        bool colorGlyph = false;
        SNvTextRectF glyphBox;
        SNvTextRectF bodyRect;
        CNvCanvasImage bodyCanvas;
        std::vector<SNvTextRectF> strokeRects;
        std::vector<std::pair<float, CNvCanvasImage>> strokeCanvases;
        bool masksMade = false;
    };

    struct SNvGlyphMaskJob
    {
        CNvPlatformTextLayout* layout = nullptr;
        CNvStoryboardCaptionComplexRender* render = nullptr;
        float layoutScale = 1.f;
        float maskScale = 1.f;
        int32_t pixelSize = 0;
        bool antialiasingDisabled = false;
        INvVideoEffectResourceManager* manager = nullptr;
        CNvPathRenderer* pathRenderer = nullptr;
        int32_t flags = 0;
        CNvGlyphMaskMap* output = nullptr;
        bool cpuRaster = true;
        bool bodyAntialias = false;
        std::vector<SNvGlyphStrokeEntry> strokes;
        std::map<SNvGlyphKey, std::unique_ptr<GlyphContext>> contexts;
    };

    explicit CNvGlyphMaskGenerator(int32_t maxMaskEdge);
    virtual ~CNvGlyphMaskGenerator();
    CNvGlyphMaskGenerator(const CNvGlyphMaskGenerator&) = delete;
    CNvGlyphMaskGenerator& operator=(const CNvGlyphMaskGenerator&) = delete;

    // Fills output with the masks of the keys (every glyph of the layout when keys is empty).
    // Nothing without a layout, a render or a resource manager; nothing, logged, for scales that
    // are not positive finite numbers.
    void GenerateMasks(CNvPlatformTextLayout* layout, const std::vector<SNvGlyphKey>& keys,
                       CNvStoryboardCaptionComplexRender* render, float layoutScale, float maskScale,
                       INvVideoEffectResourceManager* manager, CNvPathRenderer* pathRenderer, int32_t flags,
                       CNvGlyphMaskMap* output);

    int32_t MaxMaskEdge() const { return m_maxMaskEdge; }
    CZebContext* Context() const { return m_context; }
    // Glyphs whose masks were made (measuring makes none), since the generator was made.
    int64_t MasksMade() const { return m_masksMade; }
    // The pool, once a job has rasterised; for tests and benchmarks.
    CNvThreadPool* Pool() const { return m_pool.get(); }
    // The stroke list and body antialiasing a render asks for (each layer gives at most one width).
    static void CollectStrokes(const CNvStoryboardCaptionComplexRender* render, float layoutScale,
                               std::vector<SNvGlyphStrokeEntry>* strokes, bool* bodyAntialias);

protected:
    virtual bool PreferCpuRaster(const SNvGlyphMaskJob& job);
    virtual bool DisableAntialiasing(const SNvGlyphMaskJob& job);
    virtual std::unique_ptr<GlyphContext> CreateGlyphContext(const SNvGlyphKey& key) = 0;
    virtual void LoadGlyphOutline(const SNvGlyphMaskJob& job, GlyphContext* context) = 0;
    virtual void ProcessGlyph(const SNvGlyphMaskJob& job, GlyphContext* context) = 0;
    virtual CNvGraphicsPath* ConvertOutline(GlyphContext* context) = 0;
    virtual void DrawColorGlyph(const SNvGlyphMaskJob& job, GlyphContext* context, CNvCanvasImage* canvas) = 0;
    virtual void DrawGlyphBody(const SNvGlyphMaskJob& job, GlyphContext* context, bool antialias,
                               CNvCanvasImage* canvas) = 0;
    virtual void DrawGlyphStroke(const SNvGlyphMaskJob& job, GlyphContext* context, int strokeIndex, bool antialias,
                                 CNvCanvasImage* canvas) = 0;
    virtual void BeginGpuMasks(const SNvGlyphMaskJob&) {}
    virtual void EndGpuMasks(const SNvGlyphMaskJob&) {}
    virtual bool DrawMaskOnGpu(const SNvGlyphMaskJob& job, GlyphContext* context, int strokeIndex,
                               const SNvTextRectF& rect, CZebTexture* texture) = 0;

    void RasterizeOnCpu(const SNvGlyphMaskJob& job, GlyphContext* context);
    // The glyph's mask rectangles and (unpainted) pictures, once.
    void MakeCpuMasks(const SNvGlyphMaskJob& job, GlyphContext* context) const;
    // Makes the mask transparent and has draw paint rect (layout units) scaled to the whole mask,
    // with a transparent border; painted on the calling thread's reusable surface.
    template <typename Draw>
    static void PaintMask(CNvCanvasImage* mask, const SNvTextRectF& rect, const Draw& draw);

private:
    // Processes every glyph (non-colour ones on the pool); with uploadWhenDone each glyph's CPU
    // masks are uploaded as soon as it is done. True when it uploaded.
    bool RunOnPool(SNvGlyphMaskJob& job, bool uploadWhenDone);
    void UploadCpuMasks(SNvGlyphMaskJob& job);
    void UploadCpuMask(SNvGlyphMaskJob& job, GlyphContext* context);
    void MakeGpuMasks(SNvGlyphMaskJob& job);
    void MeasureMasks(SNvGlyphMaskJob& job);

    CZebContext* m_context = nullptr;
    int32_t m_maxMaskEdge = 2048;
    int64_t m_masksMade = 0;
    std::unique_ptr<CNvThreadPool> m_pool;
};

class CNvQtGlyphMaskGenerator : public CNvGlyphMaskGenerator
{
public:
    struct QtGlyphContext : GlyphContext
    {
        ~QtGlyphContext() override;
        CNvGraphicsPath* glyphPath = nullptr;            // counted
        std::vector<CNvGraphicsPath*> strokeOutlines;     // counted, entries may be null
        QPainterPath outline;
    };

    explicit CNvQtGlyphMaskGenerator(int32_t maxMaskEdge);

protected:
    std::unique_ptr<GlyphContext> CreateGlyphContext(const SNvGlyphKey& key) override;
    void LoadGlyphOutline(const SNvGlyphMaskJob& job, GlyphContext* context) override;
    void ProcessGlyph(const SNvGlyphMaskJob& job, GlyphContext* context) override;
    CNvGraphicsPath* ConvertOutline(GlyphContext* context) override;
    void DrawColorGlyph(const SNvGlyphMaskJob& job, GlyphContext* context, CNvCanvasImage* canvas) override;
    void DrawGlyphBody(const SNvGlyphMaskJob& job, GlyphContext* context, bool antialias,
                       CNvCanvasImage* canvas) override;
    void DrawGlyphStroke(const SNvGlyphMaskJob& job, GlyphContext* context, int strokeIndex, bool antialias,
                         CNvCanvasImage* canvas) override;
    bool DrawMaskOnGpu(const SNvGlyphMaskJob& job, GlyphContext* context, int strokeIndex, const SNvTextRectF& rect,
                       CZebTexture* texture) override;
};

CNvQtGlyphMaskGenerator* CreateQtGlyphMaskGenerator(int32_t maxMaskEdge);

void NvFindGlyphBodyMask(const CNvGlyphMaskMap& masks, const SNvGlyphKey& key, SNvGlyphMaskRef* out);
void NvFindGlyphStrokeMask(const CNvGlyphMaskMap& masks, const SNvGlyphKey& key, float width, SNvGlyphMaskRef* out);

struct SNvGlyphMaskPixels
{
    int32_t width = 0;
    int32_t height = 0;
};
// The pixel size and layout rectangle of the mask of rect at scale pixels per unit with a margin
// of 2 × padding pixels, shrunk to fit maxEdge. Sides are at least one content pixel; a
// non-finite or huge side is clamped before it becomes an integer.
void NvComputeGlyphMaskGeometry(const SNvTextRectF& rect, float scale, int32_t maxEdge, int32_t padding,
                                SNvGlyphMaskPixels* pixels, SNvTextRectF* maskRect);
