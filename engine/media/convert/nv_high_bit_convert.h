#pragma once
// Conversions of the 16-bit-sample formats (14 YUV420P10, 15 YUV422P10, 16 P010): down to 8-bit
// YUV420P, P010 re-packing, and splitting packed 16-bit 4:2:2 rows (Y0, U, Y1, V per pixel pair, the
// GPU read-back layout) into the three 16-bit layouts. Samples are little-endian 16-bit values; the
// biased splitters subtract 1024 (modulo 65536) first.

#include "engine/foundation/nv_pixel_helpers.h"

#include <cstdint>

// Every sample v becomes the low 8 bits of v / 4 (the top 8 of the 10 bits, rounded down).
void NvcConvertYuv420P10ToYuv420P(const SNvImagePlanes* source, const SNvImagePlanes* destination,
                                  uint32_t width, uint32_t height);
// YUV422P10 to YUV420P: Y v / 4; chroma row i (row 2i + row 2i + 1) / 8.
void NvcConvert10BitPlanarTo8Bit(const SNvImagePlanes* source, const SNvImagePlanes* destination,
                                 uint32_t width, uint32_t height);
// P010 to NV12 by the same rule: every sample v becomes v / 256 (rounded down), the top 8 of its
// 10 significant bits whatever its low 6 bits hold; U, V pairs stay in their order.
void NvcConvertP010ToNV12(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                          uint32_t height);
void NvcYuv420P10ToP010(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                        uint32_t height);
// Every P010 sample v becomes v / 64 + bias (modulo 65536), in the P010 layout.
void NvcConvertP010Rows(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                        uint32_t height, uint16_t bias);

void NvcPacked16ToYuv420P10(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                            uint32_t height);
void NvcPacked16ToYuv420P10Biased(const SNvImagePlanes* source, const SNvImagePlanes* destination,
                                  uint32_t width, uint32_t height);
void NvcPacked16ToYuv422P10(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                            uint32_t height);
void NvcPacked16ToYuv422P10Biased(const SNvImagePlanes* source, const SNvImagePlanes* destination,
                                  uint32_t width, uint32_t height);
void NvcPacked16ToP010(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                       uint32_t height);
void NvcPacked16ToP010Biased(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                             uint32_t height);

// Packed 16-bit 4:2:2 to YUV420P10.
void NvcDeinterleavePackedRowsDispatch(const SNvImagePlanes* source, const SNvImagePlanes* destination,
                                       uint32_t width, uint32_t height, bool biased);
// Packed 16-bit 4:2:2 to YUV422P10.
void NvcSplitRowsDispatchA(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                           uint32_t height, bool biased);
// Packed 16-bit 4:2:2 to P010.
void NvcSplitRowsDispatchB(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                           uint32_t height, bool biased);
