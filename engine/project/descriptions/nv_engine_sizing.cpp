/*
 * Holds the arithmetic for mapping times through remap segments, sizing video frames and pools,
 * placing rotated crop rectangles and settling audio sample formats. The functions keep no state
 * between calls and work only from their arguments or, for time remapping, from the segment list
 * of the object. For audio, NvChooseDeviceSampleSize first adjusts a device's preferred format,
 * and NvDeviceFormatToAudioResolution can then translate the result, as both use the same sample
 * type codes. Bad audio formats and scales are logged and a value is still returned, so callers
 * get no separate failure signal.
 */
#include "engine/project/descriptions/nv_engine_sizing.h"

#include "engine/foundation/nv_log.h"

#include <algorithm>
#include <cmath>

// Segments are half-open: with 0 to 100 followed by 100 to 200, time 100 belongs to index 1. If
// none contains t, the result is -1 and the output segment is left untouched.
int32_t CNvTimeRemapSegments::Find(int64_t t, SNvTimeRemapSegment* segment) const
{
    for (size_t i = 0; i < m_segments.size(); ++i) {
        const SNvTimeRemapSegment& s = m_segments[i];
        if (s.inputIn <= t && t < s.inputOut) {
            if (segment)
                *segment = s;
            return int32_t(i);
        }
    }
    return -1;
}

// Needs segments sorted by inputIn, because the loop stops at the first one starting after t.
// Inside a segment the time is interpolated; past it, the offset between its output and input ends
// carries on. With input 0 to 100 mapped to output 0 to 50, time 50 gives 25 and time 150 gives
// 100. Before the first segment, or with no segments, t comes back unchanged.
int64_t CNvTimeRemapSegments::Remap(int64_t t) const
{
    int64_t shift = 0;
    for (const SNvTimeRemapSegment& s : m_segments) {
        if (s.inputIn > t)
            break;
        if (s.inputOut > t) {
            const double inputLength = double(s.inputOut - s.inputIn);
            return s.outputIn +
                   int64_t(double(t - s.inputIn) / inputLength * double(s.outputOut - s.outputIn));
        }
        shift = s.outputOut - s.inputOut;
    }
    return t + shift;
}

SNvVideoResolution NvScaleVideoResolution(const SNvVideoResolution& resolution, const SNvRational& scale)
{
    if (scale.num <= 0 || scale.den <= 0) {
        NvError() << "Invalid video resolution scale " << scale.num << "/" << scale.den;
        return resolution;
    }
    const int64_t num = scale.num;
    const int64_t den = scale.den;
    SNvVideoResolution result = resolution;
    // Adding den / 2 rounds to the nearest pixel, and the 64-bit product leaves room for large
    // sizes.
    int64_t width = (int64_t(resolution.width) * num + den / 2) / den;
    int64_t height = (int64_t(resolution.height) * num + den / 2) / den;
    // Alignment applies only to a dimension that changed, so a 1/1 scale keeps even an unaligned
    // size. Widths round up to a multiple of 16 and heights to a multiple of 4: 1920x1080 at 1/4
    // becomes 480x270, then 480x272.
    if (width != resolution.width)
        width = std::max<int64_t>((width + 15) / 16 * 16, 128);
    if (height != resolution.height)
        height = std::max<int64_t>((height + 3) / 4 * 4, 72);
    result.width = int32_t(std::min<int64_t>(width, INT32_MAX));
    result.height = int32_t(std::min<int64_t>(height, INT32_MAX));
    // Records the requested ratio, which can differ slightly from the real one after alignment and
    // the minimum sizes.
    result.proxyScaleNum = scale.num;
    result.proxyScaleDen = scale.den;
    return result;
}

SNvSize NvFitSizeTo1080p(const SNvSize& size)
{
    if (size.width <= 0 || size.height <= 0)
        return size;
    // 2073600 is 1920 times 1080, so the test compares area, not sides. A long strip such as
    // 4000x100 passes it and is shrunk to 1920x48, while 1280x720 grows to 1920x1080.
    if (int64_t(size.width) * size.height >= 2073600)
        return size;
    const bool portrait = size.width < size.height;
    const double boxWidth = portrait ? 1080 : 1920;
    const double boxHeight = portrait ? 1920 : 1080;
    const double s = std::min(boxWidth / size.width, boxHeight / size.height);
    return {int32_t(size.width * s + 0.5), int32_t(size.height * s + 0.5)};
}

uint64_t NvDefaultPoolSize(int32_t kind, uint32_t engineFlags)
{
    uint64_t width = 1920, height = 1080, count = 6;
    // The tests run from the largest frame down, so the largest wins when several flags are set.
    if (engineFlags & 0x100) {
        width = 15360, height = 8640, count = 1;
    } else if (engineFlags & 0x10) {
        width = 7680, height = 4320, count = 2;
    } else if (engineFlags & 0x4) {
        width = 3840, height = 2160, count = 4;
    }
    // Four bytes per pixel. The 64-bit type matters: with flag 0x100, kind 4 asks for five frames
    // of 530841600 bytes, more than a signed 32-bit value holds.
    const uint64_t frameBytes = width * height * 4;
    switch (kind) {
    case 1:
        return (count + 3) * frameBytes;
    case 4:
        return (engineFlags & (0x4 | 0x10 | 0x100)) ? (count + 4) * frameBytes : (count + 8) * frameBytes;
    case 8:
        return frameBytes;
    default:
        return 0;
    }
}

CNvRectF NvRotatedCropRect(const SNvVideoResolution& target, float canvasWidth, float canvasHeight,
                           const CNvRectF& rect, int32_t quarterTurns, bool turnCentre)
{
    // The remainder of a negative number is negative or zero in C++, so 4 is added before the
    // second modulo: -1 becomes 3.
    const int32_t turns = ((quarterTurns % 4) + 4) % 4;
    if (turns == 0)
        return rect;
    float width = rect.right - rect.left;
    float height = rect.top - rect.bottom;
    float cx = (rect.left + rect.right) / 2;
    float cy = (rect.top + rect.bottom) / 2;
    if (turnCentre) {
        // A rotation by (4 − turns) quarter turns about Z, exact for quarter turns.
        for (int32_t i = 0; i < 4 - turns; ++i) {
            const float x = cx;
            cx = -cy;
            cy = x;
        }
    }
    // Only odd quarter turns change the shape; the other tests prevent division by zero.
    if ((turns == 1 || turns == 3) && target.height > 0 && target.pixelAspectDen != 0 && canvasHeight != 0 &&
        canvasWidth != 0) {
        const double r = double(target.width) * target.pixelAspectNum / target.pixelAspectDen / target.height;
        const double canvasRatio = double(canvasWidth) / canvasHeight;
        // Sides are fractions of the canvas, so the canvas ratio enters the conversion. For a full
        // 2x2 rectangle on 1920x1080 and a 1080x1920 target with square pixels, r is 0.5625 and
        // the width becomes about 0.633.
        if (r >= canvasRatio)
            height = float(width / r * canvasWidth / canvasHeight);
        else
            width = float(r * height * canvasHeight / canvasWidth);
    }
    float left = cx - width / 2, right = cx + width / 2;
    float bottom = cy - height / 2, top = cy + height / 2;
    // Moves the rectangle back inside the -1 to 1 range without resizing it: -1.2 to 0.4 becomes
    // -1 to 0.6.
    if (left < -1) {
        const float d = -1 - left;
        left += d, right += d;
    } else if (right > 1) {
        const float d = right - 1;
        left -= d, right -= d;
    }
    if (bottom < -1) {
        const float d = -1 - bottom;
        bottom += d, top += d;
    } else if (top > 1) {
        const float d = top - 1;
        bottom -= d, top -= d;
    }
    return CNvRectF(left, top, right, bottom);
}

namespace {

bool Supports(const std::vector<int32_t>& sizes, int32_t size)
{
    return std::find(sizes.begin(), sizes.end(), size) != sizes.end();
}

} // namespace

// Only the sample size may change. A preferred size that suits its type is kept without consulting
// the device's list; signed 24-bit tries 16 first, then 32. If nothing fits, the preferred size is
// returned as it was.
SNvAudioDeviceFormat NvChooseDeviceSampleSize(const SNvAudioDeviceCapabilities& device)
{
    SNvAudioDeviceFormat format = device.preferred;
    switch (format.sampleType) {
    case 1:
        if (format.sampleSize == 16 || format.sampleSize == 32)
            break;
        if (Supports(device.sampleSizes, 16))
            format.sampleSize = 16;
        else if (Supports(device.sampleSizes, 32))
            format.sampleSize = 32;
        else
            NvError() << "Failed to find a proper sample size of signed integer type!";
        break;
    case 2:
        if (format.sampleSize == 8)
            break;
        if (Supports(device.sampleSizes, 8))
            format.sampleSize = 8;
        else
            NvError() << "Failed to find a proper sample size of unsigned integer type!";
        break;
    case 3:
        if (format.sampleSize == 32)
            break;
        if (Supports(device.sampleSizes, 32))
            format.sampleSize = 32;
        else
            NvError() << "Failed to find a proper sample size of float type!";
        break;
    default:
        NvError() << "Invalid sample type!";
        break;
    }
    return format;
}

SNvAudioResolution NvDeviceFormatToAudioResolution(const SNvAudioDeviceFormat& format)
{
    SNvAudioResolution result{format.sampleRate, 0, format.channelCount};
    switch (format.sampleType) {
    case 2:
        if (format.sampleSize != 8)
            NvError() << "Unsupported sample size " << format.sampleSize << " of unsigned integer type!";
        result.sampleFormat = 0;
        break;
    case 3:
        if (format.sampleSize != 32)
            NvError() << "Unsupported sample size " << format.sampleSize << " of float type!";
        result.sampleFormat = 3;
        break;
    // Every type other than 2 and 3 is handled as signed integer, and a size other than 32 ends up
    // as format 1, after a log message unless it is 16.
    default:
        if (format.sampleSize == 32) {
            result.sampleFormat = 2;
        } else {
            if (format.sampleSize != 16)
                NvError() << "Unsupported sample size " << format.sampleSize << " of signed integer type!";
            result.sampleFormat = 1;
        }
        break;
    }
    return result;
}
