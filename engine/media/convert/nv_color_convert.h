#pragma once
// Equal-size 8-bit conversions between YUV (YUV420P, NV12, NV21) and RGB (RGBA, RGB24) through a
// colour matrix, and two HSV helpers.
//
// Matrix code: 0 BT.709, 1 BT.601, 2 BT.2020 (any other value BT.601), the same in both directions.
// Full-range flag: 1 full range, any other value limited range. In full range the chroma spans
// +-127 around 128, as the engine's GPU conversions expect.

#include "engine/foundation/nv_pixel_helpers.h"

#include <cstdint>

struct alignas(16) SNvRgbToYuvCoefficients
{
    uint8_t yOffset[16];      // 0 (full range) or 16 (limited range)
    uint8_t chromaOffset[16]; // 128
    // Weights x 256, each repeated in eight 16-bit lanes: Y from R, G, B; U from R, G, B; V from R, G, B.
    int16_t weights[9][8];
};

struct alignas(16) SNvYuvToRgbCoefficients
{
    int16_t yOffset[8];
    int16_t chromaOffset[8];
    // Gains x 8192, each repeated in eight lanes: Y gain, R from V, G from U, G from V, B from U.
    int16_t gains[5][8];
};

void NvcBuildRgbToYuvCoefficients(int32_t matrixCode, int32_t fullRange,
                                  SNvRgbToYuvCoefficients* coefficients);
void NvcBuildYuvToRgbCoefficients(int32_t matrixCode, int32_t fullRange,
                                  SNvYuvToRgbCoefficients* coefficients);

// Row routines: two luma rows with their chroma row (or two RGBA rows) into two destination rows.
void NvcYuv420PToRgbaRows(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                          uint8_t* d0, uint8_t* d1, uint32_t width,
                          const SNvYuvToRgbCoefficients* coefficients);
void NvcYuv420PToRgb24Rows(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                           uint8_t* d0, uint8_t* d1, uint32_t width,
                           const SNvYuvToRgbCoefficients* coefficients);
void NvcNv12ToRgbaRows(const uint8_t* y0, const uint8_t* y1, const uint8_t* uv, uint8_t* d0, uint8_t* d1,
                       uint32_t width, const SNvYuvToRgbCoefficients* coefficients, bool nv21);
void NvcNv12ToRgb24Rows(const uint8_t* y0, const uint8_t* y1, const uint8_t* uv, uint8_t* d0, uint8_t* d1,
                        uint32_t width, const SNvYuvToRgbCoefficients* coefficients, bool nv21);
void NvcRgbaToYuv420PRows(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                          uint8_t* v, uint32_t width, const SNvRgbToYuvCoefficients* coefficients);
void NvcRgbaToNv12Rows(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* uv,
                       uint32_t width, const SNvRgbToYuvCoefficients* coefficients, bool nv21);

void NvcYuv420PToRgba(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                      uint32_t height, int32_t matrixCode, int32_t fullRange);
void NvcYuv420PToRgb24(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                       uint32_t height, int32_t matrixCode, int32_t fullRange);
void NvcNv12ToRgba(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                   uint32_t height, int32_t matrixCode, int32_t fullRange, bool nv21);
void NvcNv12ToRgb24(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                    uint32_t height, int32_t matrixCode, int32_t fullRange, bool nv21);
void NvcRgbaToYuv420P(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                      uint32_t height, int32_t matrixCode, int32_t fullRange);
void NvcRgbaToNv12(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                   uint32_t height, int32_t matrixCode, int32_t fullRange, bool nv21);

void NvcHsvToRgb(float hue, float saturation, float value, float* red, float* green, float* blue);
void NvcRgbToHsv(float red, float green, float blue, float* hue, float* saturation, float* value);
