#pragma once
// SNvCaptionTextStyle: the typographic settings a caption description's first text track carries
// (font, size, weight, alignment, frame or point, spacing, the layered render), parsed once after
// every rewrite of the description so that geometry, getters and the next rewrite consult one
// record. Also the small readers of single text-track attributes used while a description is
// rebuilt. Values follow engine/foundation/nv_value_parsers.h.

#include "engine/foundation/nv_color.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_transform.h"
#include "engine/foundation/nv_types.h"

#include <memory>

class CNvStoryboardCaptionComplexRender;
class CNvStoryboardExpression;

struct SNvCaptionTextStyle
{
    int32_t sceneWidth = 1280;
    int32_t sceneHeight = 720;
    CNvString fontFamily;
    bool hasConstraint = false;
    bool useTypographicConstraint = false;
    bool frameCaption = false;
    float fontSize = 72.0f;
    float paddingFontSizeRatio = 0.15f;
    float posX = 0.0f;
    float posY = 0.0f;
    int32_t alignX = 0; // 0 centre, 1 left edge at posX, 2 right edge
    int32_t alignY = 0; // 0 centre, 1 bottom edge at posY, 2 top edge
    // A point caption's line width in scene units ("wrapWidth"; 0: lines break only where the text
    // does). The caption object writes it from the frame the caption shows in.
    float wrapWidth = 0.0f;
    CNvString frameBounding;
    CNvRectF frame{-200.0f, 50.0f, 200.0f, -50.0f};
    CNvRectF textFrame{-200.0f, 50.0f, 200.0f, -50.0f};
    bool verticalLayout = false;
    int32_t textAlign = 0;
    int32_t textVertAlign = 5;
    int32_t innerTextAlign = 0;
    bool lockTextAlign = false;
    int32_t weight = 50; // Qt weight
    bool italic = false;
    bool underline = false;
    int32_t letterSpacingType = 0; // 0 percentage, 1 absolute
    float letterSpacing = 100.0f;
    float lineSpacing = 0.0f;
    bool posSensitive = false;
    bool charAnimation = false;
    CNvComPtr<CNvStoryboardCaptionComplexRender> complexRender;
    // Set by the caption object, never by the parser: the frame expressions (left, right, bottom,
    // top) and the text layer's transform at its poster time.
    std::shared_ptr<CNvStoryboardExpression> boundingExpressions[4];
    CNvTransform textTransform;

    SNvCaptionTextStyle();
    ~SNvCaptionTextStyle();
    SNvCaptionTextStyle(const SNvCaptionTextStyle&);
    SNvCaptionTextStyle& operator=(const SNvCaptionTextStyle&);

    // Every parsed field equal (the complex renders compared by content); the caption object's own
    // expressions and transform are not part of what a description says.
    bool SameParsedFields(const SNvCaptionTextStyle& other) const;
};

// Resets every parsed field to its default and fills it from the description; the bounding
// expressions and the text transform keep their values. Without a storyboard or text-track tag the
// record keeps its defaults.
void NvParseCaptionStyleDescription(const CNvString& description, SNvCaptionTextStyle* style);

// Single attributes of the first text track; an absent or empty value gives the default named.
SNvColor NvParseCaptionTextColor(const CNvString& description);     // (1, 1, 1, 1)
SNvColor NvGetCaptionSecondaryColor(const CNvString& description);  // (0, 0, 1, 1)
SNvColor NvGetCaptionBackgroundColor(const CNvString& description); // (0, 0, 0, 0)
float NvGetCaptionBackgroundRadius(const CNvString& description);   // 10
// "letterSpacing"; without it 100 for percentage spacing (or no type), 0 for absolute.
float NvGetCaptionLetterSpacing(const CNvString& description);

// The outline and shadow attributes; each output is optional. Absent attributes give the defaults
// (no outline, (0,0,0,1), width 2; no shadow, (0.5,0.5,0.5,0.5), offset (10, -10), feather 5); a
// present but empty value is parsed (0).
void NvParseCaptionOutline(const CNvString& description, bool* draw, SNvColor* color, float* width);
void NvParseCaptionShadow(const CNvString& description, bool* draw, SNvColor* color, float* offsetX,
                          float* offsetY, float* feather);
