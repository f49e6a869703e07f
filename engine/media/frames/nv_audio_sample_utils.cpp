/*
 * Lays out, copies, silences and meters blocks of audio samples without state of its own. Much of
 * it turns on one split: a packed format interleaves its channels in plane 0, a planar one gives
 * each channel a plane. The computed plane size places the plane pointers, copying and silencing
 * share a helper that turns sample positions into byte ranges, and metering reduces the formats to
 * a strided scan whose result becomes decibels. Callers must keep offset plus count within the
 * planes, as no function here is told their length.
 */
#include "engine/media/frames/nv_audio_sample_utils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

int32_t NvBytesPerAudioSample(int32_t format)
{
    switch (format) {
    case NV_SAMPLEFMT_U8:
    case NV_SAMPLEFMT_U8P:
        return 1;
    case NV_SAMPLEFMT_S16:
    case NV_SAMPLEFMT_S16P:
        return 2;
    case NV_SAMPLEFMT_DBL:
    case NV_SAMPLEFMT_DBLP:
        return 8;
    case NV_SAMPLEFMT_S32:
    case NV_SAMPLEFMT_FLT:
    case NV_SAMPLEFMT_S32P:
    case NV_SAMPLEFMT_FLTP:
        return 4;
    default:
        return 0;
    }
}

bool NvIsPlanarAudioSampleFormat(int32_t format)
{
    // Unknown values such as NV_SAMPLEFMT_NONE count as planar here, so the zero from
    // NvBytesPerAudioSample has to rule them out.
    return !(format >= NV_SAMPLEFMT_U8 && format <= NV_SAMPLEFMT_DBL);
}

int32_t NvGetAudioBufferSize(int32_t channels, int32_t samples, int32_t format, int32_t* planeSize)
{
    if (planeSize)
        *planeSize = 0;
    const int64_t bytes = NvBytesPerAudioSample(format);
    if (channels <= 0 || samples <= 0 || bytes == 0)
        return 0;
    const bool planar = NvIsPlanarAudioSampleFormat(format);
    int64_t plane = int64_t(samples) * bytes * (planar ? 1 : channels);
    // Rounding each plane up to 32 bytes makes the next one start at a multiple of 32 from the
    // buffer start: 1001 stereo samples in FLTP take 4004 bytes, rounded to 4032 per plane and
    // 8064 in total.
    plane = (plane + 31) / 32 * 32;
    const int64_t total = planar ? plane * channels : plane;
    // A total that does not fit the 32-bit result is reported as 0; planeSize is set after this
    // test, so it stays 0 too.
    if (total > INT32_MAX)
        return 0;
    if (planeSize)
        *planeSize = int32_t(plane);
    return int32_t(total);
}

void NvFillAudioPlanes(SNvAudioSamplesPlanes* out, uint8_t* buffer, int32_t channels, int32_t samples,
                       int32_t format)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof(*out));
    int32_t planeSize = 0;
    NvGetAudioBufferSize(channels, samples, format, &planeSize);
    // The plane size is reported even without a buffer, so the layout can be asked for before
    // memory exists.
    out->planeSize = planeSize;
    if (!buffer || planeSize == 0)
        return;
    if (!NvIsPlanarAudioSampleFormat(format)) {
        out->planes[0] = buffer;
        return;
    }
    // The pointer array has eight entries; without this limit more channels would write past its
    // end.
    const int32_t planes = std::min(channels, NV_MAX_AUDIO_CHANNELS);
    for (int32_t i = 0; i < planes; ++i)
        out->planes[i] = buffer + int64_t(i) * planeSize;
}

namespace {

// Calls fn(plane pointer, byte offset, byte count) for every region the addressing touches.
template <typename Fn>
void ForEachRegion(int32_t offset, int32_t count, int32_t channels, int32_t format, Fn&& fn)
{
    const int64_t bytes = NvBytesPerAudioSample(format);
    if (count <= 0 || channels <= 0 || offset < 0 || bytes == 0)
        return;
    if (!NvIsPlanarAudioSampleFormat(format)) {
        // For stereo S16, offset 10 and count 5 become byte offset 40 and length 20.
        fn(0, int64_t(offset) * channels * bytes, int64_t(count) * channels * bytes);
        return;
    }
    const int32_t planes = std::min(channels, NV_MAX_AUDIO_CHANNELS);
    for (int32_t i = 0; i < planes; ++i)
        fn(i, int64_t(offset) * bytes, int64_t(count) * bytes);
}

} // namespace

void NvCopyAudioSamples(uint8_t* const* sourcePlanes, uint8_t* const* destinationPlanes, int32_t sourceOffset,
                        int32_t destinationOffset, int32_t count, int32_t channels, int32_t format)
{
    // The destination offset is tested here because ForEachRegion sees just the source offset.
    if (!sourcePlanes || !destinationPlanes || count <= 0 || channels <= 0 || destinationOffset < 0)
        return;
    // The helper yields source positions, and the shift moves them to the destination. For stereo
    // S16 from sample 100 to 20, byte 400 becomes 400 + (-80) * 4 = 80.
    const int64_t shift = int64_t(destinationOffset) - sourceOffset;
    const int64_t bytes = NvBytesPerAudioSample(format);
    const int64_t unit = NvIsPlanarAudioSampleFormat(format) ? bytes : bytes * channels;
    ForEachRegion(sourceOffset, count, channels, format, [&](int32_t plane, int64_t at, int64_t length) {
        if (!sourcePlanes[plane] || !destinationPlanes[plane])
            return;
        // memmove keeps the samples intact when both ranges overlap in one plane, as when the rest
        // of a block moves to its start.
        std::memmove(destinationPlanes[plane] + at + shift * unit, sourcePlanes[plane] + at, size_t(length));
    });
}

void NvFillAudioSilence(uint8_t* const* planes, int32_t offset, int32_t count, int32_t channels,
                        int32_t format)
{
    if (!planes)
        return;
    // Unsigned 8-bit samples rest at 128; for the signed and floating formats all-zero bytes are
    // the value 0.
    const int silence = (format == NV_SAMPLEFMT_U8 || format == NV_SAMPLEFMT_U8P) ? 0x80 : 0;
    ForEachRegion(offset, count, channels, format, [&](int32_t plane, int64_t at, int64_t length) {
        if (planes[plane])
            std::memset(planes[plane] + at, silence, size_t(length));
    });
}

namespace {

inline double Normalised(uint8_t v)
{
    // The divisor maps 255 to 1.0, so the lowest value, 0, gives 128 / 127, slightly above 1.
    return std::fabs((int(v) - 128) / 127.0);
}
inline double Normalised(int16_t v)
{
    return std::fabs(v / 32767.0);
}
inline double Normalised(int32_t v)
{
    return std::fabs(v / 2147483647.0);
}
inline double Normalised(float v)
{
    return std::fabs(double(v));
}
inline double Normalised(double v)
{
    return std::fabs(v);
}

// Largest normalised magnitude of count values read every `stride` elements, four at a time.
template <typename T> double ScanStrided(const T* data, int32_t count, int32_t stride)
{
    // Four separate maxima spare each comparison from waiting for the one before it; they are
    // merged at the end, so it does not matter which one sees a value. A NaN fails the comparison
    // in std::max and is passed over.
    double m0 = 0, m1 = 0, m2 = 0, m3 = 0;
    int32_t i = 0;
    const int64_t s = stride;
    for (; i + 4 <= count; i += 4) {
        const T* p = data + i * s;
        m0 = std::max(m0, Normalised(p[0]));
        m1 = std::max(m1, Normalised(p[s]));
        m2 = std::max(m2, Normalised(p[2 * s]));
        m3 = std::max(m3, Normalised(p[3 * s]));
    }
    for (; i < count; ++i)
        m0 = std::max(m0, Normalised(data[i * s]));
    return std::max(std::max(m0, m1), std::max(m2, m3));
}

template <typename T> void ScanPeak(const T* data, int32_t count, bool mono, float* left, float* right)
{
    // The outputs are cleared first, so missing data reads as silence and a mono scan leaves right
    // at 0.
    if (left)
        *left = 0;
    if (right)
        *right = 0;
    if (!data || count <= 0)
        return;
    if (mono) {
        if (left)
            *left = float(ScanStrided(data, count, 1));
        return;
    }
    if (left)
        *left = float(ScanStrided(data, count, 2));
    // count is in pairs, so data must hold 2 * count values; starting one value later picks the
    // second of each pair.
    if (right)
        *right = float(ScanStrided(data + 1, count, 2));
}

// Packed data of any channel count: channel 0 and channel 1 (when present).
template <typename T>
void ScanPacked(const uint8_t* plane, int32_t count, int32_t channels, float* left, float* right)
{
    // The plane must be aligned for T, as it is read through a cast pointer, and unlike in
    // ScanPeak both outputs must be given.
    const T* data = reinterpret_cast<const T*>(plane);
    *left = float(ScanStrided(data, count, channels));
    *right = channels > 1 ? float(ScanStrided(data + 1, count, channels)) : 0.0f;
}

template <typename T> float ScanPlane(const uint8_t* plane, int32_t count)
{
    return float(ScanStrided(reinterpret_cast<const T*>(plane), count, 1));
}

float ToDecibels(float level)
{
    // Level 1.0 gives 0 dB and 0.5 about -6 dB. Zero needs its own value because its logarithm is
    // minus infinity; -100 is not a floor, as a level of 0.000001 gives -120.
    return level > 0 ? float(20.0 * std::log10(double(level))) : -100.0f;
}

} // namespace

void NvScanPeakU8(const uint8_t* data, int32_t count, bool mono, float* left, float* right)
{
    ScanPeak(data, count, mono, left, right);
}
void NvScanPeakS16(const int16_t* data, int32_t count, bool mono, float* left, float* right)
{
    ScanPeak(data, count, mono, left, right);
}
void NvScanPeakS32(const int32_t* data, int32_t count, bool mono, float* left, float* right)
{
    ScanPeak(data, count, mono, left, right);
}
void NvScanPeakFloat(const float* data, int32_t count, bool mono, float* left, float* right)
{
    ScanPeak(data, count, mono, left, right);
}
void NvScanPeakDouble(const double* data, int32_t count, bool mono, float* left, float* right)
{
    ScanPeak(data, count, mono, left, right);
}

void NvComputeAudioPeakLevel(uint8_t* const* planes, int32_t count, int32_t channels, int32_t format,
                             float* out)
{
    if (!planes || !out)
        return;
    // Both stay 0 when there is nothing to scan, so out still receives four values, each -100 dB.
    float left = 0, right = 0;
    if (count > 0 && channels > 0 && NvBytesPerAudioSample(format) > 0) {
        if (!NvIsPlanarAudioSampleFormat(format)) {
            // The data holds `channels` interleaved values per sample: a mono block is read once,
            // and blocks of more than two channels step over the extra ones.
            if (planes[0]) {
                switch (format) {
                case NV_SAMPLEFMT_U8:
                    ScanPacked<uint8_t>(planes[0], count, channels, &left, &right);
                    break;
                case NV_SAMPLEFMT_S16:
                    ScanPacked<int16_t>(planes[0], count, channels, &left, &right);
                    break;
                case NV_SAMPLEFMT_S32:
                    ScanPacked<int32_t>(planes[0], count, channels, &left, &right);
                    break;
                case NV_SAMPLEFMT_FLT:
                    ScanPacked<float>(planes[0], count, channels, &left, &right);
                    break;
                // Just NV_SAMPLEFMT_DBL arrives here, as the tests above let through no other
                // packed format without a case.
                default:
                    ScanPacked<double>(planes[0], count, channels, &left, &right);
                    break;
                }
            }
        } else {
            const int32_t planeCount = std::min(channels, NV_MAX_AUDIO_CHANNELS);
            for (int32_t i = 0; i < planeCount; ++i) {
                if (!planes[i])
                    continue;
                float level = 0;
                switch (format) {
                case NV_SAMPLEFMT_U8P:
                    level = ScanPlane<uint8_t>(planes[i], count);
                    break;
                case NV_SAMPLEFMT_S16P:
                    level = ScanPlane<int16_t>(planes[i], count);
                    break;
                case NV_SAMPLEFMT_S32P:
                    level = ScanPlane<int32_t>(planes[i], count);
                    break;
                case NV_SAMPLEFMT_FLTP:
                    level = ScanPlane<float>(planes[i], count);
                    break;
                default:
                    level = ScanPlane<double>(planes[i], count);
                    break;
                }
                if (i == 0)
                    left = level;
                else
                    right = level;
            }
        }
    }
    const float l = ToDecibels(left);
    const float r = ToDecibels(right);
    out[0] = l;
    out[1] = r;
    out[2] = l;
    out[3] = r;
}
