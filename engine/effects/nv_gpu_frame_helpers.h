#pragma once
// GPU frame helpers of the effect layer: copying one GPU frame into another with the common copy
// pass (how an effect passes its input through), allocating a copy of a frame, and conforming a
// frame to a target video format with the thread's resizer (optionally over a blurred copy of
// itself). They run on the thread whose render context is current, with its resource manager.

#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/media/frames/nv_video_frame.h"

class INvVideoEffectResourceManager;

struct SNvConformOptions
{
    bool useGivenPlacement = false;
    bool exactAspectOnly = false;
    float placementOffset = 0.0f;
    float fillFactor = 0.0f;
    float resizerLevel = 1.0f;
    float rgbGain = 1.0f;
    int32_t mirror = 0;
    int32_t backgroundMode = 0; // 1: the picture over a blurred, filled copy of itself
    float backgroundColor[4] = {0, 0, 0, 0};
};

// Parameter ids of the resizer and the blur as the conform step sets them.
enum : int32_t
{
    NV_GPU_RESIZER_PARAM_PLACEMENT = 200,
    NV_GPU_RESIZER_PARAM_FILL = 300,
    NV_GPU_RESIZER_PARAM_BACKGROUND = 400,
    NV_GPU_RESIZER_PARAM_LEVEL = 500,
    NV_GPU_RESIZER_PARAM_MIRROR = 600,
    NV_FAST_BLUR_PARAM_RADIUS = 100,
};

// Draws the source into the whole destination (upright, optionally mirrored and flipped). Does
// nothing without a free command buffer, for non-GPU frames, or when both frames share one texture
// (a pass cannot sample the texture it renders into).
void NvCopyGpuVideoFrame(INvVideoFrame* source, INvVideoFrame* destination,
                         INvVideoEffectResourceManager* manager);
void NvCopyGpuVideoFrameEx(INvVideoFrame* source, INvVideoFrame* destination,
                           INvVideoEffectResourceManager* manager, bool mirror, bool flip);

// A new GPU frame like the source (format, geometry, rotation) holding a copy of it; null on failure.
void NvAllocateLikeVideoFrame(INvVideoFrame* source, INvVideoEffectResourceManager* manager,
                              INvVideoFrame** out);
void NvAllocateLikeVideoFrameWithFormat(INvVideoFrame* source, INvVideoEffectResourceManager* manager,
                                        bool mirror, bool flip, INvVideoFrame** out);

// The frame itself (a reference added) when it already matches and nothing forces a render;
// otherwise a new frame of the target format from the allocator.
NvResult NvConformVideoFrame(INvVideoFrame* frame, const SNvVideoResolution& target,
                             INvVideoEffectResourceManager* manager, INvVideoFrameAllocator* allocator,
                             bool force, const SNvConformOptions* options, INvVideoFrame** out);
