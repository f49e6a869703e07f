#pragma once

// Time conversions shared by the audio source and the preview audio output: microseconds to and
// from sample counts at a rate, rounded to the nearest.

#include <cstdint>

extern "C" {
#include <libavutil/mathematics.h>
}

inline int64_t NvAudioUsToSamples(int64_t us, int32_t rate)
{
    return av_rescale_rnd(us, rate, 1000000, AV_ROUND_NEAR_INF);
}

// 0 for a rate not yet known.
inline int64_t NvAudioSamplesToUs(int64_t samples, int32_t rate)
{
    return rate > 0 ? av_rescale_rnd(samples, 1000000, rate, AV_ROUND_NEAR_INF) : 0;
}
