#pragma once
// Mirroring, vertical flips and quarter-turn rotations of host images, combined into one pass by
// NvcTransformImage. Source and destination are always different images. Element kinds: 0 four-byte
// pixels, 1 two-byte pixels (NV12/NV21 chroma pairs, moved as a unit), 2 one-byte samples.

#include "engine/foundation/nv_pixel_helpers.h"

#include <cstdint>

// Optional vertical flip of the source, optional left-right mirror, then a rotation by 0, 90, 180 or
// 270 degrees (clockwise); the destination of 90 and 270 is height x width.
bool NvcTransformImage(const SNvImagePlanes* source, int32_t pixelFormat, uint32_t width, uint32_t height,
                       const SNvImagePlanes* destination, bool mirror, bool flip, int32_t degrees);
bool NvcRotateImage(const SNvImagePlanes* source, int32_t pixelFormat, uint32_t width, uint32_t height,
                    const SNvImagePlanes* destination, int32_t degrees);
bool NvcMirrorImage(const SNvImagePlanes* source, int32_t pixelFormat, uint32_t width, uint32_t height,
                    const SNvImagePlanes* destination);
// 90: D(u, v) = S(v, h - 1 - u); any other value: D(u, v) = S(w - 1 - v, u).
void NvcRotatePlane(const uint8_t* source, int32_t sourcePitch, uint8_t* destination,
                    int32_t destinationPitch, uint32_t sourceWidth, uint32_t sourceHeight, int32_t degrees,
                    int32_t elementKind);
void NvcMirrorRow8(const uint8_t* source, uint8_t* destination, uint32_t count);
void NvcMirrorRow16(const uint8_t* source, uint8_t* destination, uint32_t count);
void NvcMirrorRow32(const uint8_t* source, uint8_t* destination, uint32_t count);
// Each column of a strip of 8 source rows (4 for the 32-bit form) becomes a destination row.
void NvcTransposeBlock8(const uint8_t* source, int32_t sourcePitch, uint8_t* destination,
                        int32_t destinationPitch, uint32_t sourceWidth);
void NvcTransposeBlock16(const uint8_t* source, int32_t sourcePitch, uint8_t* destination,
                         int32_t destinationPitch, uint32_t sourceWidth);
void NvcTransposeBlock32(const uint8_t* source, int32_t sourcePitch, uint8_t* destination,
                         int32_t destinationPitch, uint32_t sourceWidth);
