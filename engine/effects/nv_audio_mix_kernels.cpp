/*
 * Mixes stereo audio through a two-by-two gain matrix, for interleaved 16-bit, interleaved float
 * and planar float samples. Each entry point returns without writing on a null pointer or a
 * non-positive frame count, clamps the four gains once, then computes left = l * g0 + r * g3 and
 * right = l * g1 + r * g2 for each frame. The interleaved forms take SSE2 steps first and finish
 * in a scalar loop that continues from the same frame index. No state is kept between calls.
 */
#include "engine/effects/nv_audio_mix_kernels.h"

#include <emmintrin.h>

namespace {

// A comparison with NaN is false, so a NaN gain ends up as 0 here rather than reaching the
// float-to-integer conversion.
inline float ClampGain(float gain)
{
    if (!(gain > 0.0f))
        return 0.0f;
    // The cap also bounds the 16-bit sums: two full-scale samples at almost 8 plus an accumulated
    // one stay below 557,057 in magnitude, far inside the int32 range the vector conversion needs.
    return gain < NV_MAX_AUDIO_MIX_GAIN ? gain : NV_MAX_AUDIO_MIX_GAIN;
}

inline int16_t SaturateS16(float value)
{
    // The limits are tested before the cast because converting a float outside the int16_t range
    // is undefined. 40000.0 gives 32767, 100.9 gives 100 and -100.9 gives -100.
    if (value >= 32767.0f)
        return 32767;
    if (value <= -32768.0f)
        return -32768;
    return int16_t(value); // truncation toward zero
}

// Interleaved pairs [L0 R0 L1 R1] → [L0 L0 L1 L1] and [R0 R0 R1 R1].
inline __m128 Lefts(__m128 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 0, 0));
}
inline __m128 Rights(__m128 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 1, 1));
}

} // namespace

void NvMixStereoS16(int32_t frameCount, const float gains[4], const int16_t* source, int16_t* destination,
                    bool accumulate)
{
    if (frameCount <= 0 || !gains || !source || !destination)
        return;
    const float g0 = ClampGain(gains[0]), g1 = ClampGain(gains[1]), g2 = ClampGain(gains[2]),
                g3 = ClampGain(gains[3]);

    // Four frames (eight samples) per step: the same single-precision products, sum order,
    // truncation (cvtt) and saturation (packs) as the tail loop.
    const __m128 leftGains = _mm_setr_ps(g0, g1, g0, g1);
    // Lanes alternate left output and right output, hence g3 before g2. With gains {0.5, 0.25, 1,
    // 0}, a frame of 1000 and 2000 gives left 500 + 0 = 500 and right 250 + 2000 = 2250.
    const __m128 rightGains = _mm_setr_ps(g3, g2, g3, g2);
    int32_t frame = 0;
    // With 10 frames this loop handles 0 to 7 and leaves 8 and 9 to the tail, so no load or store
    // passes the end of a buffer.
    for (; frame + 4 <= frameCount; frame += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * frame));
        // Pairing each sample with itself and shifting right arithmetically by 16 widens it with
        // its sign: 0xFFFE becomes 0xFFFEFFFE, then 0xFFFFFFFE, still -2.
        const __m128 lo = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(in, in), 16));
        const __m128 hi = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(in, in), 16));
        __m128 outLo = _mm_add_ps(_mm_mul_ps(Lefts(lo), leftGains), _mm_mul_ps(Rights(lo), rightGains));
        __m128 outHi = _mm_add_ps(_mm_mul_ps(Lefts(hi), leftGains), _mm_mul_ps(Rights(hi), rightGains));
        __m128i* out = reinterpret_cast<__m128i*>(destination + 2 * frame);
        if (accumulate) {
            const __m128i existing = _mm_loadu_si128(out);
            outLo = _mm_add_ps(outLo,
                               _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(existing, existing), 16)));
            outHi = _mm_add_ps(outHi,
                               _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(existing, existing), 16)));
        }
        _mm_storeu_si128(out, _mm_packs_epi32(_mm_cvttps_epi32(outLo), _mm_cvttps_epi32(outHi)));
    }
    for (; frame < frameCount; ++frame) {
        const float l = source[2 * frame];
        const float r = source[2 * frame + 1];
        float left = l * g0 + r * g3;
        float right = l * g1 + r * g2;
        if (accumulate) {
            left += float(destination[2 * frame]);
            right += float(destination[2 * frame + 1]);
        }
        destination[2 * frame] = SaturateS16(left);
        destination[2 * frame + 1] = SaturateS16(right);
    }
}

void NvMixStereoFloat(int32_t frameCount, const float gains[4], const float* source, float* destination,
                      bool accumulate)
{
    if (frameCount <= 0 || !gains || !source || !destination)
        return;
    const float g0 = ClampGain(gains[0]), g1 = ClampGain(gains[1]), g2 = ClampGain(gains[2]),
                g3 = ClampGain(gains[3]);

    const __m128 leftGains = _mm_setr_ps(g0, g1, g0, g1);
    const __m128 rightGains = _mm_setr_ps(g3, g2, g3, g2);
    int32_t frame = 0;
    // Four floats hold two frames, so at most one frame is left for the tail.
    for (; frame + 2 <= frameCount; frame += 2) {
        const __m128 in = _mm_loadu_ps(source + 2 * frame);
        __m128 out = _mm_add_ps(_mm_mul_ps(Lefts(in), leftGains), _mm_mul_ps(Rights(in), rightGains));
        if (accumulate)
            out = _mm_add_ps(_mm_loadu_ps(destination + 2 * frame), out);
        _mm_storeu_ps(destination + 2 * frame, out);
    }
    for (; frame < frameCount; ++frame) {
        const float l = source[2 * frame];
        const float r = source[2 * frame + 1];
        float left = l * g0 + r * g3;
        float right = l * g1 + r * g2;
        if (accumulate) {
            left = destination[2 * frame] + left;
            right = destination[2 * frame + 1] + right;
        }
        destination[2 * frame] = left;
        destination[2 * frame + 1] = right;
    }
}

void NvMixStereoFloatPlanar(int32_t frameCount, const float gains[4], const float* sourceLeft,
                            const float* sourceRight, float* destinationLeft, float* destinationRight,
                            bool accumulate)
{
    if (frameCount <= 0 || !gains || !sourceLeft || !sourceRight || !destinationLeft || !destinationRight)
        return;
    const float g0 = ClampGain(gains[0]), g1 = ClampGain(gains[1]), g2 = ClampGain(gains[2]),
                g3 = ClampGain(gains[3]);
    // Both inputs are read before either output is written, so each plane can be mixed in place.
    for (int32_t frame = 0; frame < frameCount; ++frame) {
        const float l = sourceLeft[frame];
        const float r = sourceRight[frame];
        const float left = l * g0 + r * g3;
        const float right = l * g1 + r * g2;
        destinationLeft[frame] = accumulate ? destinationLeft[frame] + left : left;
        destinationRight[frame] = accumulate ? destinationRight[frame] + right : right;
    }
}
