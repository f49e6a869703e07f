#pragma once
// The appearance of one storyboard text track at one render scale: what decides whether two text
// layers can share a prepared layout and its rasterised glyphs. Appearances within small tolerances
// (sizes and spacings within 1, colours within 0.001, a render-scale change of at most 10/256) are
// the same, so a slightly animated caption keeps its glyphs.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_types.h"

#include <vector>

class CNvStoryboardCaptionComplexRender;
struct SNvStoryboardTextStyle;

struct SNvStoryboardTextKey
{
    CNvString text;
    CNvString fontFamily;
    float fontSize = 72;
    int32_t weight = 50;
    bool italic = false;
    bool underline = false;
    float color[4] = {0, 0, 0, 0};
    bool drawOutline = false;
    float outlineWidth = 0;
    float outlineColor[4] = {0, 0, 0, 0};
    float letterSpacing = 100;
    int32_t letterSpacingType = 0;
    float lineSpacing = 0;
    bool verticalLayout = false;
    int32_t textAlign = 0;
    int32_t textVertAlign = 5;
    int32_t innerTextAlign = 0;
    bool frameCaption = false;
    float textFrameWidth = -1;
    float textFrameHeight = -1;
    float wrapWidth = 0; // a point caption's line width, scene units
    // The track's layered render (one reference), null when the plain style settings draw it.
    CNvComPtr<CNvStoryboardCaptionComplexRender> complexRender;
    // The plain style's pattern image: glyphs filled from it differ by name and by the folder the
    // name resolves in, just as a layered render's images do.
    CNvString patternImage;
    CNvString resourceDirectory;
    float renderScale = 1;
};

// Fills the key of a text drawn in a style; the render scale is the font size over the reference
// size 256 times the output pixels per scene unit times the larger caption scale. Answers it.
float NvBuildStoryboardTextKey(const CNvString& text, const SNvStoryboardTextStyle& style, float frameScale,
                               float captionScaleX, float captionScaleY, const CNvString& resourceDirectory,
                               SNvStoryboardTextKey* key);

// Whether two keys are the same appearance within the tolerances.
bool NvIsSameTextAppearance(const SNvStoryboardTextKey& a, const SNvStoryboardTextKey& b);

// A random order of 0 … count − 1 from a Park–Miller generator whose state advances in place: the
// same state gives the same order.
void MakeRandomPermutation(int32_t count, std::vector<int32_t>* out, uint32_t* state);
