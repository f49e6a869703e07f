#pragma once
// Equal-size conversions that only move or fill 8-bit samples (planar, semi-planar, packed 4:2:2,
// byte orders of 32-bit RGB), and multiplication by an 8-bit mask.
//
// 4:2:0 results and sources pair rows 2i and 2i + 1 with chroma row i from the first row given; an
// odd height ends with the last row alone, an odd width with one pixel that goes with its pair's
// chroma. Exactly width luma samples and half(width) x half(height) chroma samples are touched.

#include "engine/foundation/nv_pixel_helpers.h"

#include <cstdint>

void NvcYuv420PToNv12(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                      uint32_t height, bool nv21);
void NvcNv12ToYuv420P(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                      uint32_t height, bool nv21);
void NvcSwapNv12Chroma(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                       uint32_t height);
// YUYV422 to YUV420P.
void NvcDeinterleavePackedRows(const SNvImagePlanes* source, const SNvImagePlanes* destination,
                               uint32_t width, uint32_t height);
void NvcYuyvToSemiPlanar(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                         uint32_t height, bool nv21);
void NvcYuyvToNv12(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                   uint32_t height);
void NvcYuyvToNv21(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                   uint32_t height);
void NvcYuv422PToYuv420P(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                         uint32_t height);
// One pair of UYVY422 rows (the second may be null for a last row alone) into two Y rows and one U
// and one V row taken from the first source row.
void NvcUyvyRowsToYuv420P(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                          uint8_t* v, uint32_t width);
void NvcUyvyToYuv420P(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                      uint32_t height);
void NvcGray8ToYuv420P(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                       uint32_t height, int32_t fullRange);
void NvcRgbaToRgb24(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                    uint32_t height);
void NvcRgbaToArgb(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                   uint32_t height);
// RGBA to BGRA and back.
void NvcSwapRedBlue(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                    uint32_t height);

// Every byte x of a 32-bit pixel becomes x * m / 255 (rounded) with m the mask byte at the same
// position; the destination may be the source.
void NvcMultiplyByMask(const SNvImagePlanes* source, const SNvImagePlanes* destination, const uint8_t* mask,
                       int32_t maskPitch, uint32_t width, uint32_t height);
