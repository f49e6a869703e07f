#pragma once
// An audio format as timelines and outputs describe it.

#include <cstdint>

struct SNvAudioResolution
{
    int32_t sampleRate;   // Hz
    int32_t sampleFormat; // the engine's sample formats 0..9
    int32_t channelCount; // 1 or 2
};
