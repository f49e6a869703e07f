#pragma once
// SNvStoryboardTextStyle: how a "textTrack" of a storyboard description draws its text (font,
// placement, alignment, colours, shadow, outline, background, karaoke) and its character
// animations: "charAnimationDesc" children holding "charAnimation" elements whose transform effects
// act on the characters a rule selects, staggered by a phase mode. Read with the track; read-only
// afterwards; destroyed with the track.
//
// Two pieces belong to the text renderer, which sits above this library and registers them at
// engine start: the mapping of CSS font weights to the toolkit's scale and the reader of a
// "complexRender" child. Until they are registered a "weight" attribute keeps the "bold" rule and
// "complexRender" children are skipped.

#include "engine/foundation/nv_color.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_types.h"

#include <QXmlStreamReader>

#include <memory>
#include <vector>

class CNvStoryboardEffectElement;
struct SNvStoryboardTrack;

struct SNvStoryboardCharAnimation
{
    int32_t charMatchRule =
        0; // 0 periodic index, 1 left region, 2 right region, 3 centre line, 4 top, 5 bottom lines
    int32_t firstIndex = 0;
    int32_t period = 1;
    std::vector<std::unique_ptr<CNvStoryboardEffectElement>> transformEffects;

    SNvStoryboardCharAnimation();
    ~SNvStoryboardCharAnimation();
};

struct SNvStoryboardCharAnimationDesc
{
    int32_t phaseMode = 0;
    int32_t phaseTime = 0;
    int32_t maxPhaseDiff = 0;
    int32_t animationRefDuration = 0;
    int32_t paddingTime = 1;
    int32_t applyMode = 0; // 1 "single"
    std::vector<std::unique_ptr<SNvStoryboardCharAnimation>> animations;
    int32_t captionRole = 0;
};

struct SNvStoryboardTextStyle
{
    CNvString fontFamily;
    bool useTypographicConstraint = false;
    bool frameCaption = false;
    int32_t size = 72;
    float posX = 0, posY = 0;
    int32_t horizontalAnchor = 0; // "alignX": center 0, left 1, right 2
    int32_t verticalAnchor = 0;   // "alignY": center 0, bottom 1, top 2
    // "wrapWidth" of a point caption laid out in rows: the width (scene units) its lines break at,
    // so that a long text stays inside the frame; 0 keeps each line whole.
    float wrapWidth = 0;
    CNvRectF frame{-200, 50, 200, -50};
    CNvRectF textFrame{-200, 50, 200, -50};
    bool verticalLayout = false;
    int32_t textAlignment = 0;         // left 0, center 1, right 2
    int32_t verticalTextAlignment = 5; // top 3, bottom 4, vcenter 5
    int32_t innerTextAlignment = 0;
    int32_t weight = 50;
    bool italic = false;
    bool underline = false;
    int32_t letterSpacingType = 0; // 1 absolute
    float letterSpacing = 100;
    float lineSpacing = 0;
    SNvColor color{1, 1, 1, 1};
    bool drawShadow = false;
    SNvColor shadowColor{0.5f, 0.5f, 0.5f, 0.5f};
    float shadowOffsetX = 10, shadowOffsetY = -10;
    float shadowFeather = 5;
    bool drawOutline = false;
    float outlineWidth = 2;
    SNvColor outlineColor{0, 0, 0, 1};
    SNvColor backgroundColor{0, 0, 0, 0};
    float backgroundRadius = 10;
    float paddingFontSizeRatio = 0.15f;
    CNvString patternImage;
    CNvStringList glyphBackgroundImages;
    float glyphBackgroundImageScale = 1;
    // The layered look of the caption, one reference held (a CNvStoryboardCaptionComplexRender of the
    // caption text renderer).
    CNvComPtr<CNvRefCountedObjBase> complexRender;
    SNvColor secondaryColor{0, 0, 1, 1};
    bool charAnimation = false;
    int32_t karaokeMode = 0; // 0 none, 1 karaoke, 2 opaque fill, 3 render on last layer
    std::vector<std::unique_ptr<SNvStoryboardCharAnimationDesc>> charAnimationDescs;
};

// Reads the text attributes of the "textTrack" start element the reader stands on into a new style
// of the track; consumes nothing from the stream.
void ReadTextTrackStyle(SNvStoryboardTrack* track, QXmlStreamReader* reader);
// Reads a "charAnimationDesc" element up to its end and appends it to the track's style (skipped
// whole when the track has no style or its "charAnimation" is false).
void ReadCharAnimationDesc(SNvStoryboardTrack* track, QXmlStreamReader* reader, double referenceDuration);
void ReadCharAnimation(SNvStoryboardTrack* track, SNvStoryboardCharAnimation* animation,
                       QXmlStreamReader* reader, double referenceDuration);

// CSS weight (100..900) to the toolkit's weight; registered by the text renderer.
using NvStoryboardFontWeightMapper = int32_t (*)(int32_t cssWeight);
void NvSetStoryboardFontWeightMapper(NvStoryboardFontWeightMapper mapper);
// Reads a "complexRender" element (the reader stands on its start) up to its end and answers a new
// render holding one reference for the caller, never null; registered by the caption layer.
using NvStoryboardComplexRenderReader = CNvRefCountedObjBase* (*)(QXmlStreamReader* reader);
void NvSetStoryboardComplexRenderReader(NvStoryboardComplexRenderReader reader);
NvStoryboardComplexRenderReader NvGetStoryboardComplexRenderReader();
