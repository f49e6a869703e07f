#pragma once
// Host frames made from raw camera-style pixel buffers: turned upright by a rotation, optionally
// mirrored or flipped, and cropped around the centre to a target aspect ratio.

#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/frames/nv_video_resolution.h"

// The picture size after the rotation (1 and 3 exchange the sides) and a centred crop to the target
// ratio (null, or a ratio with a term ≤ 0, means no crop); cropped sides are rounded to even.
// Pixel aspect ratio and proxy scale of the result are 1:1, its HDR mode 0.
void NvComputeFitSize(int32_t sourceWidth, int32_t sourceHeight, int32_t displayRotation,
                      const SNvRational* targetAspectRatio, SNvVideoResolution* out);

// Pixel formats 0, 4, 5, 10, 11 and 14 only; *out is null when no frame was made.
void NvCreateHostVideoFrameFromData(const SNvVideoFramePlanes* sourcePlanes, int32_t pixelFormat,
                                    int32_t sourceWidth, int32_t sourceHeight, int32_t rotation, bool mirror,
                                    bool flip, const SNvRational* targetAspectRatio,
                                    INvVideoFrameAllocator* allocator, INvVideoFrame** out);
