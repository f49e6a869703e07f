#pragma once
// The fade between two decoded pictures that nothing has drawn yet, made in their own 8-bit 4:2:0
// planes on the host instead of on the GPU: each sample is from + (to - from) x progress, rounded.
// Through the GPU the two pictures would be converted to 8-bit RGB (which clips every YUV value
// outside the RGB cube: saturated colours, their 4:2:0 edges), mixed there and converted back; the
// planes give the fade's own values, and the result stays a decoded picture, which an export writes
// as it is and a preview draws in one conversion.

#include "engine/media/frames/nv_video_frame.h"

// Whether the fade of two frames can be made on the host: both are deferred pictures not drawn yet
// at full level, in 8-bit planar 4:2:0 of one geometry and one colour description.
bool NvCanFadePendingPictures(INvVideoFrame* from, INvVideoFrame* to);
// The host picture behind such a frame (no reference added), or null.
INvVideoFrame* NvPendingPictureOf(INvVideoFrame* frame);
// Mixes two host 8-bit planar 4:2:0 pictures of one size into target (the same format and size) by
// progress, clamped to [0, 1]; target takes from's colour description. False, with target
// untouched, when the formats or sizes differ or a plane is missing.
bool NvFadeHostPictures(INvVideoFrame* from, INvVideoFrame* to, double progress, INvVideoFrame* target);
