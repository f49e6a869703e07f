#pragma once
// What a storyboard description shows at one moment: the ordered layers (bottom first) that
// CNvStoryboardDescription::BuildLayerList makes, one per visible track with its transform and
// opacity composed from the track's transform effects at the track's local time, and group layers
// for track groups that need a pass of their own (a filter, an alpha pattern or mixed
// anti-aliasing); other groups dissolve into their children. Layers borrow the description's text
// styles and effect elements, so the description outlives every list built from it.

#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_transform.h"
#include "engine/foundation/nv_types.h"
#include "engine/storyboard/nv_storyboard_description.h"

class CNvExpressionVarCtx;
class CNvStoryboardEffectElement;
struct SNvStoryboardLayerGroup;
struct SNvStoryboardTextStyle;

struct SNvStoryboardLayer
{
    CNvString source;
    CNvString sourceGroupName;
    int32_t sourceKind = 0; // the track's; -1 on a wipe layer
    int32_t externalIndex = 0;
    int32_t cafLoopMode = 0;
    CNvRectF rect{0, 0, 0, 0};
    bool roiPresent = false;
    int32_t roiMode = 2;
    CNvRectF startRoi{-1, 1, 1, -1};
    CNvRectF endRoi{-1, 1, 1, -1};
    float roiWidth = 0;
    float roiHeight = 0;
    float roiDuration = 0;
    CNvTransform transform;
    double opacity = 1;
    int32_t blendingMode = 0;
    bool disableAntiAliasing = false;
    const SNvStoryboardTextStyle* textStyle = nullptr;
    bool captionConstraint = false;
    bool hasGlyphMotion = false;
    int32_t vertAlignToGlyph = 5;
    int32_t horAlignToGlyph = 1;
    int32_t glyphMotionMode = 0;
    float offsetToGlyph = 0;
    float heightMapToGlyph = 0;
    int32_t frameIntervalPerGlyphInCaf = -1;
    int32_t captionRole = 0;
    double localTime = 0;
    CNvStoryboardEffectElement* alphaPatternEffect = nullptr;
    CNvString alphaPatternSource;
    CNvString alphaChannelSource;
    bool alphaPatternSourceIsFrameSequence = false;
    bool alphaChannelSourceIsFrameSequence = false;
    CNvStoryboardEffectList filterEffects;
};

// One entry of a layer list: a track layer or a group layer, owned by the list's owner.
struct SNvStoryboardLayerEntry
{
    SNvStoryboardLayer* layer = nullptr;
    SNvStoryboardLayerGroup* group = nullptr;
    bool IsGroup() const { return group != nullptr; }
};

struct SNvStoryboardLayerGroup
{
    double time = 0;
    bool disableAntiAliasing = false;
    CNvList<SNvStoryboardLayerEntry> children; // owned
    CNvTransform transform;
    double opacity = 1;
    CNvStoryboardEffectElement* alphaPatternEffect = nullptr;
    CNvString alphaPatternSource;
    CNvString alphaChannelSource;
    bool alphaPatternSourceIsFrameSequence = false;
    bool alphaChannelSourceIsFrameSequence = false;
    CNvRectF bounds{0, 0, 0, 0};
    CNvStoryboardEffectList filterEffects;

    SNvStoryboardLayerGroup() = default;
    ~SNvStoryboardLayerGroup();
    SNvStoryboardLayerGroup(const SNvStoryboardLayerGroup&) = delete;
    SNvStoryboardLayerGroup& operator=(const SNvStoryboardLayerGroup&) = delete;
};

// Deletes every layer and group layer of the list (groups with their children) and empties it.
void NvFreeStoryboardLayers(CNvList<SNvStoryboardLayerEntry>* layers);

// Release what one entry holds, leaving the record itself to its owner. A layer gives up its
// strings and the storage of its effect list (the effects belong to the description); a group
// destroys and frees every child entry first, then gives up its own strings and effect list.
void NvDestroyStoryboardTrackNode(SNvStoryboardLayer* layer);
void NvDestroyStoryboardTrackGroupNode(SNvStoryboardLayerGroup* group);

// The 2D transform of one "transform" effect at time `time` (ms).
CNvTransform EvaluateTransformEffect(CNvStoryboardEffectElement* effect, double time,
                                     CNvExpressionVarCtx* variables);
