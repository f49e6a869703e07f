#pragma once
// Separable bilinear scaling in 16.16 fixed point for the scalable formats 0 YUV420P, 4 NV12, 5 NV21,
// 6 GRAY8, 9 ARGB, 10 RGBA and 11 BGRA, plane by plane. Element kinds: 0 four-byte pixels, 1 two-byte
// pixels (NV12/NV21 chroma pairs), 2 one-byte samples; multi-byte pixels are filtered byte by byte.

#include "engine/foundation/nv_pixel_helpers.h"

#include <cstddef>
#include <cstdint>

struct SNvImageConvertContext;

// The formats NvcScaleImage accepts.
bool NvcIsScalablePixFmt(int32_t pixelFormat);
// The context is not used; it is there for callers that hold one.
bool NvcScaleImage(SNvImageConvertContext* context, const SNvImagePlanes* source, int32_t pixelFormat,
                   uint32_t sourceWidth, uint32_t sourceHeight, const SNvImagePlanes* destination,
                   uint32_t destinationWidth, uint32_t destinationHeight);
void NvcScalePlaneBilinear(const uint8_t* source, int32_t sourcePitch, uint32_t sourceWidth,
                           uint32_t sourceHeight, uint8_t* destination, int32_t destinationPitch,
                           uint32_t destinationWidth, uint32_t destinationHeight, int32_t elementKind);
// Blends `byteCount` bytes of a row with the row `secondRowOffset` bytes away; weight 0-255 on the
// second row.
void NvcInterpolateRow(const uint8_t* firstRow, ptrdiff_t secondRowOffset, uint32_t byteCount,
                       uint32_t weight, uint8_t* destination);
// Horizontal resampling: element i takes source position start + i * step (16.16, modulo 2^32).
void NvcScaleFilterCols8(const uint8_t* source, uint32_t count, uint32_t start, uint32_t step,
                         uint8_t* destination);
void NvcScaleFilterCols16(const uint8_t* source, uint32_t count, uint32_t start, uint32_t step,
                          uint8_t* destination);
void NvcScaleFilterCols32(const uint8_t* source, uint32_t count, uint32_t start, uint32_t step,
                          uint8_t* destination);
