#pragma once
// Text work on animated-sticker descriptions: reading a package's sticker geometry, duration and
// sound; computing "stickerConstraint" values of animation packages from the sticker's rectangle;
// rewriting an animation package's fragment for the sticker's timing and folder; and splicing the
// fragments into the sticker's own description. All are stateless functions of their inputs.
//
// Package files are outside input: a malformed fragment is never cut short and spliced in (the
// functions log it and report failure, the caller keeps what it had), a path must resolve inside
// its package folder or the install root, and no time or value written is out of range or not
// finite.

#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_types.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/project/nv_proj_track_sticker.h"

// Reads the root "storyboard" start tag's geometry and duration and the "audioTrack" sound into
// *info; attributes that are absent keep the caller's values. The sound is joined to the resource
// folder and dropped (logged) when it would resolve outside it. False, info untouched, without a
// root tag.
bool NvReadAnimatedStickerDescription(const CNvString& description, const CNvString& resourceDir,
                                      SNvAnimatedStickerInfo* info);

enum ENvStickerAnchor : int32_t
{
    NV_STICKER_ANCHOR_LEFT = 0,
    NV_STICKER_ANCHOR_RIGHT = 1,
    NV_STICKER_ANCHOR_BOTTOM = 2,
    NV_STICKER_ANCHOR_TOP = 3,
    NV_STICKER_ANCHOR_HCENTER = 4,
    NV_STICKER_ANCHOR_VCENTER = 5,
    NV_STICKER_ANCHOR_WIDTH = 6,
    NV_STICKER_ANCHOR_HEIGHT = 7,
};

enum ENvStickerOperator : int32_t
{
    NV_STICKER_OP_ADD = 0,
    NV_STICKER_OP_SUBTRACT = 1,
    NV_STICKER_OP_MULTIPLY = 2,
    NV_STICKER_OP_DIVIDE = 3,
};

struct SNvStickerConstraintTerm
{
    int32_t anchor = NV_STICKER_ANCHOR_LEFT;
    int32_t op = NV_STICKER_OP_ADD;
    float operand = 0.0f;
};

// "sl+10", "sw/2", or four such terms joined by ':' for a track. False unless the value splits into
// exactly `termCount` valid terms.
bool NvParseStickerConstraint(const CNvString& value, int32_t termCount, SNvStickerConstraintTerm* terms);
// The term's value on the rectangle (left, top, right, bottom; y up), in single precision.
float NvEvalStickerAnchor(const SNvStickerConstraintTerm& term, const CNvRectF& rectangle);

// Writes values marked with "stickerConstraint" (keys and params inside a transform effect that
// has constraints, and tracks) from the sticker's rectangle. A constraint whose value would not be
// finite counts as invalid. Malformed XML: logged, *ok false, the input returned unchanged.
// `fragment` reads the text as sibling elements, as animation packages describe their animation.
CNvString NvApplyStickerConstraints(const CNvString& text, const CNvRectF& rectangle, bool* ok = nullptr,
                                    bool fragment = false);

struct SNvStickerFragmentRewrite
{
    bool rescale = false;
    double scale = 1.0;    // key times are multiplied by it when rescale is on
    int64_t offset = 0;    // and then moved by it (ms)
    CNvString prefix;      // prepended to track and param sources
    CNvString installRoot; // prefixed sources must resolve inside it
};

// The relative prefix that leads from a sticker's own folder (two levels below the install root)
// to `packageFolder`, ending with a slash.
CNvString NvStickerRelativePrefix(const CNvString& installRoot, const CNvString& packageFolder);

// Rewrites an animation fragment (sibling elements) for the sticker: key times stretched and moved
// (clamped to the int range), sources prefixed; a source that would resolve outside the install
// root is dropped, logged. Malformed XML: logged, false, *out untouched.
bool NvRewriteStickerAnimationFragment(const CNvString& fragment, const SNvStickerFragmentRewrite& rewrite,
                                       CNvString* out);

// The base description with its whole content wrapped in one "trackGroup" right inside the root
// "storyboard" element, `fragments` its last children. False (logged, *out untouched) when the root
// start or end tag is missing or the result is not well-formed.
bool NvWrapStickerDescription(const CNvString& base, const CNvString& fragments, CNvString* out);

// The factor from description scene units to timeline pixels for the "Fill Mode" menu value: the
// vertical factor of fitting the scene into the timeline. A scene size that is not a positive
// finite number keeps the factor 1 (logged).
float NvComputeStickerFillFactor(const CNvString& fillMode, float sceneWidth, float sceneHeight,
                                 const SNvVideoResolution& resolution);

// The timing of in- and out-animations once they are brought within the sticker's duration.
struct SNvStickerAnimationTiming
{
    int32_t period = 0;
    int32_t in = 0;
    int32_t out = 0;
};
SNvStickerAnimationTiming NvBoundStickerAnimationTiming(int32_t durationMs, int32_t period, int32_t in, int32_t out);

// True when the text is well-formed XML.
bool NvIsWellFormedXml(const CNvString& text);
