#pragma once
// Conforming a decoded GPU source frame to the canvas with the thread's built-in GPU effects: first
// to square pixels (upright), then placed on a target-size frame by the 2D transform with the
// placement its description asks for, optionally over a blurred copy of itself. Everything runs on
// the thread that owns the effect resource manager, with its render context current.

#include "engine/foundation/nv_result.h"
#include "engine/media/frames/nv_video_resolution.h"

#include <cstdint>

class CNvSourceVideoFrameDesc;
class INvVideoEffectResourceManager;
class INvVideoFrame;
class INvVideoFrameAllocator;

// What making the frame square-pixelled takes: 0 nothing (square pixels, upright), 1 a quarter turn
// (the sides exchange), 2 a redraw without exchanging the sides (non-square pixels or a half turn).
int32_t NvSquarePixelResizeKind(INvVideoFrame* frame);

// The upright, square-pixel frame of the same display shape (a reference added to *out): the frame
// itself when nothing is to be done or when no effect or frame can be had.
NvResult NvConvertToSquarePixels(INvVideoFrame* frame, INvVideoEffectResourceManager* manager,
                                 INvVideoFrameAllocator* allocator, INvVideoFrame** out);

// The frame placed on a new target-size frame (a reference added to *out); the frame itself when the
// transform or the target frame cannot be had. With a blurred background the placed frame goes over
// a blurred, filled copy of the frame; without the blur or the compositor the placed frame is kept.
NvResult NvPlaceSourceFrame(INvVideoFrame* frame, const SNvVideoResolution& target,
                            INvVideoEffectResourceManager* manager, INvVideoFrameAllocator* allocator,
                            const CNvSourceVideoFrameDesc& description, bool nearEqualAspect,
                            INvVideoFrame** out);

// The conformed frame in *out, or null when the frame already conforms to the target and its
// placement leaves it where it is (no motion, no region of interest).
NvResult NvPrepareSourceFrame(INvVideoFrame* frame, const SNvVideoResolution& target,
                              INvVideoEffectResourceManager* manager, INvVideoFrameAllocator* allocator,
                              const CNvSourceVideoFrameDesc& description, INvVideoFrame** out);
