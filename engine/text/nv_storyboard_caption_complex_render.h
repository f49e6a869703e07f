#pragma once
// The layered look of caption text: a stack of layers, each painting the glyphs (their body,
// outline or both) with a colour, a gradient, an image or a mask, optionally blurred, embossed,
// offset and faded. The first layer lies lowest. A render is immutable once made and shared by
// counted references between the text track, the storyboard's text cache and the glyph cache.

#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_types.h"
#include "engine/text/nv_vector_routines.h"

#include <vector>

class QXmlStreamReader;

struct SNvCaptionRenderLayer
{
    enum EComponent : int32_t
    {
        Body = 0,
        Outline = 1,
        BodyAndOutline = 2,
        SolidBodyAndOutline = 3,
        SplitOutline = 4,
    };
    enum EFillMode : int32_t
    {
        FillColor = 0,
        FillGradient = 1,
        FillImage = 2,
        FillMask = 3,
    };

    int32_t component = Body;
    float outlineWidth = 0.f;
    int32_t fillMode = FillColor;
    float color[4] = {1.f, 1.f, 1.f, 1.f};
    std::vector<SNvGradientStop> gradientStops;
    float gradientAngle = 90.f;
    CNvStringList images;
    CNvStringList masks;
    bool fixedColor = true;
    float blurRadius = 0.f;
    bool useFastBlur = false;
    float innerOutlineWidth = 0.f;
    float embossX = 0.f;
    float embossY = 0.f;
    float embossBlurRadius = 0.f;
    float secondaryColor[4] = {0.f, 0.f, 0.f, 1.f};
    bool fixedSecondaryColor = true;
    float transX = 0.f;
    float transY = 0.f;
    float opacity = 1.f;
    float paddingX = 0.f;
    float paddingY = 0.f;

    // Components 1 to 4 draw an outline of outlineWidth.
    bool HasOutline() const { return component >= Outline && component <= SplitOutline; }
    bool HasEmboss() const { return embossX != 0.f || embossY != 0.f; }
};

class CNvStoryboardCaptionComplexRender : public CNvRefCountedObjBase
{
public:
    CNvStoryboardCaptionComplexRender() = default;

    float baseColor[4] = {1.f, 1.f, 1.f, 1.f};
    bool adjustColor = false;
    float refFontHeight = 0.f;
    std::vector<SNvCaptionRenderLayer*> layers; // owned
    float maxPaddingX = 0.f;
    float maxPaddingY = 0.f;

    int LayerCount() const { return int(layers.size()); }
    // The layer at index, null outside the list; it stays owned by the render.
    SNvCaptionRenderLayer* GetLayer(int index) const;
    // Appends a layer (owned from now on) and returns it.
    SNvCaptionRenderLayer* AddLayer(const SNvCaptionRenderLayer& layer);
    // The margin each layer needs around a glyph (blur plus outline) and the largest margin of the
    // render with the layer offsets.
    void UpdatePadding();

    // A new render with every size (outline, blur, inner outline, emboss, offsets, reference
    // height) times the factor; null for a null render.
    static CNvStoryboardCaptionComplexRender* Scaled(const CNvStoryboardCaptionComplexRender* render, float factor);
    // The render with every outline, blur, emboss and offset of its layers within what glyphs
    // `fontSize` high may have (NvClampGlyphEffectSize): the render itself (one more reference)
    // when all are within already, a new one otherwise; null for a null render.
    static CNvStoryboardCaptionComplexRender* Bounded(CNvStoryboardCaptionComplexRender* render,
                                                      float fontSize);
    // The render with each solid body-and-outline layer replaced by a split outline in its
    // secondary colour under a body: the render itself (one more reference) when it has none, a
    // new one otherwise; null for a null render.
    static CNvStoryboardCaptionComplexRender* SplitSolidBodyAndOutline(CNvStoryboardCaptionComplexRender* render);
    // Whether two renders paint alike, reference height included.
    static bool IsEqual(const CNvStoryboardCaptionComplexRender* a, const CNvStoryboardCaptionComplexRender* b);

protected:
    ~CNvStoryboardCaptionComplexRender() override;
};

// The plain style of a text track without a layered render.
struct SNvCaptionPlainStyle
{
    float textColor[4] = {1.f, 1.f, 1.f, 1.f};
    bool drawOutline = false;
    float outlineWidth = 0.f;
    float outlineColor[4] = {0.f, 0.f, 0.f, 1.f};
    CNvString patternImage; // empty: no image fill
};

// Reads the "complexRender" element the reader stands on, up to its end; always a new render.
CNvStoryboardCaptionComplexRender* ParseCaptionComplexRender(QXmlStreamReader* reader);
// The first top-level "complexRender" of the text as a new render; null when it holds none.
CNvStoryboardCaptionComplexRender* ParseCaptionComplexRenderXml(const CNvString& text);
// Reads the attributes of the "layer" element the reader stands on into the layer.
void ParseCaptionRenderLayer(QXmlStreamReader* reader, SNvCaptionRenderLayer* layer);
// An outline layer (when the style draws one) under a body layer, as a new render.
CNvStoryboardCaptionComplexRender* BuildComplexRenderFromCaptionStyle(const SNvCaptionPlainStyle& style);
