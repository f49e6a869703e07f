#pragma once
// GPU frame helpers of the effect layer: copying one GPU frame into another with the common copy
// pass (how an effect passes its input through), allocating a copy of a frame, and conforming a
// frame to a target video format with the thread's resizer (optionally over a blurred copy of
// itself). They run on the thread whose render context is current, with its resource manager.

#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/media/frames/nv_video_frame.h"

#include <functional>

class CZebCommandBuffer;
class CZebContext;
class CZebTexture;
class INvVideoEffectResourceManager;

struct SNvConformOptions
{
    bool useGivenPlacement = false;
    bool exactAspectOnly = false;
    float placementOffset = 0.0f; // pan along the cropped axis, -1..1
    float fillFactor = 0.0f;      // 0 fits the whole picture in, 1 fills the frame
    // The picture's opacity (the resizer's), 0..1; away from 1 it forces a render.
    float resizerLevel = 1.0f;
    float rgbGain = 1.0f; // applied to 8-bit pictures drawn into half-float frames
    int32_t mirror = 0;
    int32_t backgroundMode = 0; // 1: the picture over a blurred, filled copy of itself
    float backgroundColor[4] = {0, 0, 0, 0};
};

// The fast blur's radius parameter, as conforming and source-frame preparation set it; it moves to
// the blur's own header when the blur is built.
enum : int32_t
{
    NV_FAST_BLUR_PARAM_RADIUS = 100,
};

// Draws the source into the whole destination (upright, optionally mirrored and flipped). Does
// nothing without a free command buffer, for non-GPU frames, or when both frames share one texture
// (a pass cannot sample the texture it renders into).
void NvCopyGpuVideoFrame(INvVideoFrame* source, INvVideoFrame* destination,
                         INvVideoEffectResourceManager* manager);

// Records one graphics pass into the whole of `target`: a render target on it, the context's
// command encoding and the pass opened, `record` setting the pass's state and drawing, then all
// closed and released. False, with nothing recorded, when no render target or command buffer
// could be had.
bool NvEncodeGraphicsPass(CZebContext* context, CZebTexture* target,
                          const std::function<void(CZebCommandBuffer*)>& record);
void NvCopyGpuVideoFrameEx(INvVideoFrame* source, INvVideoFrame* destination,
                           INvVideoEffectResourceManager* manager, bool mirror, bool flip);

// A new GPU frame like the source (format, geometry, rotation) holding a copy of it; null on failure.
void NvAllocateLikeVideoFrame(INvVideoFrame* source, INvVideoEffectResourceManager* manager,
                              INvVideoFrame** out);
void NvAllocateLikeVideoFrameWithFormat(INvVideoFrame* source, INvVideoEffectResourceManager* manager,
                                        bool mirror, bool flip, INvVideoFrame** out);

// The frame itself (a reference added) when it already matches and nothing forces a render;
// otherwise a new frame of the target format from the allocator: the picture fitted in by display
// aspect ratio (whole when the aspects differ, filling the frame when they are near-equal, or by
// the given fill and pan), faded by the level, over the background colour; in background mode 1
// over a blurred copy of itself that fills the frame. Fails with the first failing step's code.
NvResult NvConformVideoFrame(INvVideoFrame* frame, const SNvVideoResolution& target,
                             INvVideoEffectResourceManager* manager, INvVideoFrameAllocator* allocator,
                             bool force, const SNvConformOptions* options, INvVideoFrame** out);
