#pragma once
// The arithmetic of drawing a storyboard frame, kept apart from the GPU work so that it can be
// checked on its own: blend kinds and colour gains of the layer programs, the alpha-pattern window,
// the pattern texture's corner mapping, the scene view of a fill mode, caption and sticker
// transforms, the description time of a frame, frame-sequence times and byte estimates, and where
// layer sources may be read from.

#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_transform.h"
#include "engine/foundation/nv_types.h"

#include <cstdint>

// Fixed-function blend kind (0 replace, 1 over, 2 multiply, 3 subtract, 4 screen, 5 add,
// 6 exclusion) for a blending mode; the modes blending cannot do, and multiply, screen and
// exclusion on half-float targets, get 0 and go through the compositor.
int32_t SelectStoryboardDrawProgram(int32_t blendMode, bool halfFloat);
// Whether a layer of that mode is drawn straight onto the target.
bool StoryboardDrawsDirect(int32_t blendMode, bool halfFloat);

// The colour gain of a layer's program. Input video (kinds 3 and 5) and group images (kind -1),
// whose layers carry the gain already, take 1 in every program; the plain image program also
// gives 1 to any kind that is not a picture of its own.
float StoryboardLayerRgbGain(int32_t sourceKind, bool plainImageProgram, float hdrGain);

// How far from the view a layer's placed box may reach, in view sizes.
constexpr double kNvStoryboardLayerReach = 10000.0;
// Whether a layer's box, placed by its transform in the scene, can be drawn: its corners and the
// transform finite, and (for a transform without perspective) every placed corner within
// kNvStoryboardLayerReach view sizes of the view. Values no picture can show (a translation of
// 1e300, sizes near the float limit) give boxes beyond that, which would fill the frame with the
// layer's colour; such layers are left out.
bool NvStoryboardLayerBoxIsDrawable(const CNvRectF& rect, const CNvTransform& transform,
                                    const CNvRectF& view);

void ComputeSoftProgressRange(float progress, float softness, float* start, float* end);

struct SNvStoryboardPatternWindow
{
    float low = 0;
    float middle = 0;
    float high = 0;
    float solidBorder = 0;
    float softBorder = 0;
};
SNvStoryboardPatternWindow ComputeAlphaPatternWindow(float progress, float border, float softness);

struct SNvStoryboardPatternTransform
{
    float anchorX = 0, anchorY = 0, scaleX = 1, scaleY = 1, rotationZ = 0, transX = 0, transY = 0;
    bool intuitive = false;
};
// Maps the layer's unit corners (x, y) in place into the pattern texture; points holds four (x, y)
// pairs: left-top, left-bottom, right-top, right-bottom.
void MapStoryboardPatternCorners(const SNvStoryboardPatternTransform& t, float aspect, int32_t orientation,
                                 float points[8]);

// The output's area in scene units for a fill mode (0 pan and scan, 1 letter box, 2 stretch).
CNvRectF ComputeSceneViewRect(const CNvRectF& output, double sceneWidth, double sceneHeight, int32_t fillMode);

struct SNvStoryboardCaptionParams
{
    float anchorX = 0, anchorY = 0, scaleX = 1, scaleY = 1, rotation = 0, transX = 0, transY = 0;
};
// False (and the identity) when neither scale, rotation nor translation counts.
bool ComputeCaptionTransform(const SNvStoryboardCaptionParams& p, CNvTransform* out);

struct SNvStoryboardStickerParams
{
    float scale = 1;
    bool flipHorizontal = false;
    bool flipVertical = false;
    float rotation = 0;
    float transX = 0, transY = 0, offsetX = 0, offsetY = 0;
    float centreX = 0, centreY = 0; // the description's sticker centre
};
CNvTransform ComputeStickerTransform(const SNvStoryboardStickerParams& p);

struct SNvStoryboardTimeInputs
{
    int64_t current = INT64_MIN; // µs; INT64_MIN means unset
    int64_t start = INT64_MIN;
    int64_t end = INT64_MIN;
    double duration = 0;   // the description's, ms
    bool stretchTime = false;
    bool captionPoster = false; // caption mode with its poster flag
    bool stickerMode = false;
    bool stickerPoster = false;
    double posterTime = 0;
    double stickerPosterTime = 0;
};
struct SNvStoryboardFrameTime
{
    bool valid = false;
    double time = 0;          // ms, where the description is evaluated
    double stretchFactor = 1; // for the tracks that stretch
};
// An effect span of zero or less (end at or before start) stretches nothing.
SNvStoryboardFrameTime ComputeStoryboardFrameTime(const SNvStoryboardTimeInputs& in);

// Completes an empty side of a rectangle to the aspect (width / height) around its centre.
CNvRectF AdjustRectToAspect(const CNvRectF& rect, double aspect);

// Frame-sequence bytes (width × height × frames × 4 summed), saturated at the int32 maximum.
int32_t SaturatedSequenceBytes(const int64_t* widths, const int64_t* heights, const int64_t* counts, int32_t n);

// The folder relative sources resolve against, ending in "/": parameter 120, else the description
// file's folder in file mode, else ":/".
CNvString GetStoryboardResourceDir(const CNvString& resourceParam, bool fromFile, const CNvString& directory);

// Descriptions come from downloaded packages: a source names a file only inside the resource folder,
// an extra allowed root (the package install root) or the embedded resources. Absolute sources,
// ".." escapes and platform asset schemes are refused. The answer is the canonical path, empty
// when refused.
CNvString ResolveStoryboardSource(const CNvString& source, const CNvString& resourceDir,
                                  const CNvString& extraRoot = CNvString());
