#pragma once
// Frame helpers many stages share: the YUV colour description a frame carries in its properties,
// whether a frame already has a target video format, and the scale/centre/offset mapping between
// rectangles that animated placement blends over time.

#include "engine/foundation/nv_rect.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/frames/nv_video_resolution.h"

// Matrix 0 BT.709, 1 BT.601, 2 BT.2020; fullRange 1 or 0. Null frames and out pointers are passed over.
void NvGetYuvColorSpace(INvVideoFrame* frame, int32_t* matrix, int32_t* fullRange);
void NvSetYuvColorSpace(INvVideoFrame* frame, int32_t matrix, int32_t fullRange);
// Only between two frames of YUV pixel formats.
void NvCopyYuvColorSpace(INvVideoFrame* source, INvVideoFrame* destination);
bool NvIsYuvPixelFormat(int32_t pixelFormat);

// False when the frame has exactly the target's size, pixel aspect ratio and proxy scale and no
// display rotation. Otherwise true, with *nearEqualAspect set when the display aspect ratios differ
// by at most 0.05 and exactAspect is false.
bool NvFrameNeedsConforming(INvVideoFrame* frame, const SNvVideoResolution& target, bool exactAspect,
                            bool* nearEqualAspect);

// Scale, centre and offset that map the source rectangle onto the target (y up); with a non-zero
// progress the result is blended towards the mapping of the second source. *clipped is set when a
// source reaches more than one unit outside the bounds.
void NvComputeRectMapping(const CNvRectF& bounds, const CNvRectF& source, const CNvRectF& target,
                          const CNvRectF& secondSource, float progress, float* scaleX, float* scaleY,
                          float* centreX, float* centreY, float* offsetX, float* offsetY, bool* clipped);
