#pragma once
// The host converter's routines that frames use, in one place: the frame code calls these, and
// only the source file behind them knows the converter.

#include "engine/foundation/nv_pixel_helpers.h"

#include <cstdint>

// Flip (vertical, of the source), mirror (left-right) and rotation by 0, 90, 180 or 270 degrees
// from a source to a different destination image of the same pixel format.
bool NvFrameTransformImage(const SNvImagePlanes* source, int32_t pixelFormat, int32_t width, int32_t height,
                           const SNvImagePlanes* destination, bool mirror, bool flip, int32_t degrees);
// YUV420P10 → YUV420P.
bool NvFrameConvertYuv420P10ToYuv420P(const SNvImagePlanes* source, const SNvImagePlanes* destination,
                                      int32_t width, int32_t height);
// YUV422P10 → YUV420P.
bool NvFrameConvertYuv422P10ToYuv420P(const SNvImagePlanes* source, const SNvImagePlanes* destination,
                                      int32_t width, int32_t height);
// True when the converter is part of the build (tests of the converted paths ask).
bool NvFrameHostConversionsAvailable();
