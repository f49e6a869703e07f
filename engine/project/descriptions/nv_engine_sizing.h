#pragma once
// Small shared rules of the engine's playback: time remapping of a playback, the proxy scale of a
// picture format, the 1080p fit, the crop rectangle of a quarter-turned clip, the default memory
// pool sizes by resolution class, and the choice of the audio output's sample format.

#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_size_limit.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/project/nv_audio_resolution.h"

#include <cstdint>
#include <vector>

struct SNvTimeRemapSegment
{
    int64_t inputIn = 0;
    int64_t inputOut = 0;
    int64_t stepFactor = 0; // used by the video source
    int64_t outputIn = 0;
    int64_t outputOut = 0;
    // Loudness of the segment's audio in a remapped preview (1 = unchanged).
    float gain = 1.0f;

    // Input time per output time: 2 plays the segment twice as fast. 0 for an empty or inverted
    // range, which no caller may divide by.
    float Speed() const
    {
        const int64_t in = inputOut - inputIn;
        const int64_t out = outputOut - outputIn;
        return in > 0 && out > 0 ? float(double(in) / double(out)) : 0.0f;
    }
};

// The time remapping a playback request carries: input ranges of stream time mapped linearly onto
// output ranges; times between or after segments move by the shift of the last segment passed.
class CNvTimeRemapSegments : public CNvRefCountedObjBase
{
public:
    CNvTimeRemapSegments() = default;
    explicit CNvTimeRemapSegments(std::vector<SNvTimeRemapSegment> segments) : m_segments(std::move(segments))
    {
    }

    // The index of the first segment with input in ≤ t < input out (copied to `segment`), or −1.
    int32_t Find(int64_t t, SNvTimeRemapSegment* segment = nullptr) const;
    int64_t Remap(int64_t t) const;
    const std::vector<SNvTimeRemapSegment>& Segments() const { return m_segments; }

private:
    std::vector<SNvTimeRemapSegment> m_segments;
};

// Scales the picture size by `scale` (rounded to nearest); a changed width is aligned up to 16 and
// at least 128, a changed height up to 4 and at least 72. The scale is kept as the proxy scale.
// A scale part ≤ 0 leaves the resolution unchanged with a logged error.
SNvVideoResolution NvScaleVideoResolution(const SNvVideoResolution& resolution, const SNvRational& scale);

// Sizes below 1920 × 1080 pixels enlarged (or shrunk to fit) into the 1080p box of their
// orientation; larger ones, and sizes with a side ≤ 0, are returned unchanged.
SNvSize NvFitSizeTo1080p(const SNvSize& size);

// Bytes of the default frame pools: kind 1, 4 or 8, by the resolution class of the engine
// creation flags. Computed in 64 bits: the 16K class does not fit a signed 32-bit count.
uint64_t NvDefaultPoolSize(int32_t kind, uint32_t engineFlags);

// The crop rectangle of a clip turned by `quarterTurns`, reshaped to the target's picture shape and
// slid back inside [−1, 1].
CNvRectF NvRotatedCropRect(const SNvVideoResolution& target, float canvasWidth, float canvasHeight,
                           const CNvRectF& rect, int32_t quarterTurns, bool turnCentre);

// The audio output device's format as the device reports it.
struct SNvAudioDeviceFormat
{
    int32_t channelCount = 2;
    int32_t sampleSize = 16; // bits
    int32_t sampleRate = 44100;
    int32_t sampleType = 1; // 1 signed integer, 2 unsigned integer, 3 float
};

// What the choice needs from an output device: its preferred format and what it supports.
struct SNvAudioDeviceCapabilities
{
    SNvAudioDeviceFormat preferred;
    std::vector<int32_t> sampleSizes;
    std::vector<int32_t> sampleRates;
};

SNvAudioDeviceFormat NvChooseDeviceSampleSize(const SNvAudioDeviceCapabilities& device);
SNvAudioResolution NvDeviceFormatToAudioResolution(const SNvAudioDeviceFormat& format);
