#pragma once
// Stereo gain-matrix mixing of interleaved two-channel frames, the inner loop of the mixer and the
// fader. gains = {left into left, left into right, right into right, right into left}; each is
// clamped to 0 .. 8 − 1/4096 (a NaN gain counts as 0). Without accumulate the destination is
// overwritten; with it the result is added to what the destination holds. The result of a frame
// does not depend on where it falls in the call (vector steps and the tail compute alike).

#include <cstdint>

constexpr float NV_MAX_AUDIO_MIX_GAIN = 7.999755859375f;

// 16-bit: products and sums in single precision, truncated toward zero and saturated.
void NvMixStereoS16(int32_t frameCount, const float gains[4], const int16_t* source, int16_t* destination,
                    bool accumulate);
// Float: sums in single precision, stored unsaturated.
void NvMixStereoFloat(int32_t frameCount, const float gains[4], const float* source, float* destination,
                      bool accumulate);
// Float in two planes (left, right): the same sums as the interleaved form, frame for frame.
void NvMixStereoFloatPlanar(int32_t frameCount, const float gains[4], const float* sourceLeft,
                            const float* sourceRight, float* destinationLeft, float* destinationRight,
                            bool accumulate);
