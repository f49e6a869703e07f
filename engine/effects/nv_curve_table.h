#pragma once
// Curve strings of the colour-remap and distortion effects sampled into lookup tables on the host.
// Curve strings come from storyboard descriptions and presets: whatever the text, every table entry
// is in range (a value that is no finite number reads as 0).

#include "engine/foundation/nv_types.h"

#include <cstdint>
#include <functional>

// The string that stands for the identity curve of a colour-remap channel (compared exactly).
extern const char* const kNvIdentityCurveString;

// Calls `sample`(i, y) for i = 0 … count − 1 with y the curve's value at x = i / (count − 1), or x
// itself for an empty string; a y that is no finite number is given as 0.
void NvSampleCurveString(const CNvString& text, int count, const std::function<void(int, double)>& sample);

// The 256-entry byte table of a colour-remap curve: entry i is the curve at i / 255, clamped to
// 0 … 1, times 255, rounded; the identity for the identity string and for an empty string.
void NvBuildColorRemapCurveTable(const CNvString& text, uint8_t table[256]);

// The 256 entries of 4 bytes of a distortion curve: the value at i / 255 (x itself for an empty
// string), clamped to −1 … 1, as a 16-bit magnitude (high byte, low byte) and a sign byte (255 for
// values >= 0, else 0).
void NvBuildDistortionCurveTable(const CNvString& text, uint8_t table[1024]);

// The slope and intercept (on the 0 … 255 scale of the output, per input step) of the all-channel
// levels (a → c, b → d) followed by a channel's levels (e → g, f → h); equal input ends are moved
// 0.0001 apart instead of dividing by zero.
void NvComposeLevelMaps(float a, float b, float c, float d, float e, float f, float g, float h, float* slope,
                        float* intercept);
