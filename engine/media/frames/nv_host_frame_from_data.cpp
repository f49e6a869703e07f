/*
 * Turns a raw pixel buffer into an upright, cropped host frame. The fit size is computed first, in
 * the orientation after rotation, and a frame of that size is allocated. The crop is then mapped
 * back to the unrotated source, whose plane pointers are advanced to the crop's corner. One
 * transform call copies, mirrors, flips and rotates from there, so the crop needs no intermediate
 * image.
 */
#include "engine/media/frames/nv_host_frame_from_data.h"

#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_frame_host_conversions.h"

#include <algorithm>
#include <utility>

namespace {

// Nearest integer, then up to the next even number.
int32_t RoundToEvenUp(float x)
{
    // Adding 0.5 before truncation rounds to nearest for the positive sizes used here: 607.5
    // becomes 608 and stays 608, while 1013.2 becomes 1013 and then 1014.
    const int32_t n = int32_t(x + 0.5f);
    return (n + 1) & ~1;
}

} // namespace

void NvComputeFitSize(int32_t sourceWidth, int32_t sourceHeight, int32_t displayRotation,
                      const SNvRational* targetAspectRatio, SNvVideoResolution* out)
{
    if (!out)
        return;
    int32_t w = sourceWidth;
    int32_t h = sourceHeight;
    if (displayRotation == 1 || displayRotation == 3)
        std::swap(w, h);
    if (targetAspectRatio && targetAspectRatio->num > 0 && targetAspectRatio->den > 0 && w > 0 && h > 0) {
        const float r = float(targetAspectRatio->num) / float(targetAspectRatio->den);
        // Only the side that is too long for the ratio is cut. For 1920x1080 and 9:16, 1.78 is at
        // least 0.5625, so the width becomes 1080 * 0.5625 = 607.5, rounded to 608. The min keeps
        // the rounding from growing an odd side past the source.
        if (float(w) / float(h) >= r)
            w = std::min(w, RoundToEvenUp(float(h) * r));
        else
            h = std::min(h, RoundToEvenUp(float(w) / r));
    }
    *out = {w, h, 1, 1, 1, 1, 0};
}

void NvCreateHostVideoFrameFromData(const SNvVideoFramePlanes* sourcePlanes, int32_t pixelFormat,
                                    int32_t sourceWidth, int32_t sourceHeight, int32_t rotation, bool mirror,
                                    bool flip, const SNvRational* targetAspectRatio,
                                    INvVideoFrameAllocator* allocator, INvVideoFrame** out)
{
    if (!out)
        return;
    *out = nullptr;
    if (!sourcePlanes || !sourcePlanes->planes[0] || !allocator || sourceWidth <= 0 || sourceHeight <= 0)
        return;
    int32_t bytesPerSample = 0;
    switch (pixelFormat) {
    case NV_PIXFMT_YUV420P:
    case NV_PIXFMT_NV12:
    case NV_PIXFMT_NV21:
        bytesPerSample = 1;
        break;
    case NV_PIXFMT_YUV420P10:
        bytesPerSample = 2;
        break;
    case NV_PIXFMT_RGBA:
    case NV_PIXFMT_BGRA:
        bytesPerSample = 4;
        break;
    default:
        return;
    }
    if (rotation < 0 || rotation > 3)
        return;

    SNvVideoResolution fit{};
    NvComputeFitSize(sourceWidth, sourceHeight, rotation, targetAspectRatio, &fit);
    if (fit.width <= 0 || fit.height <= 0)
        return;

    const SNvImagePosition position = {fit.width, fit.height, 0, 0};
    const SNvRational one = {1, 1};
    CNvComPtr<INvVideoFrame> frame;
    // The frame is declared with display rotation 0 because the transform below turns the pixels
    // themselves.
    if (NV_FAILED(allocator->AllocateVideoFrame(pixelFormat, &position, &one, &one, 0,
                                                frame.ReleaseAndGetAddressOf())) ||
        !frame)
        return;

    // The fit size is upright, but the crop is read from the unrotated source, so a quarter turn
    // swaps the sides back. A 1920x1080 source with rotation 1 and ratio 9:16 fits 1080x1920,
    // which is a 1920x1080 region again.
    const bool quarterTurn = rotation == 1 || rotation == 3;
    const int32_t regionWidth = quarterTurn ? fit.height : fit.width;
    const int32_t regionHeight = quarterTurn ? fit.width : fit.height;
    if (regionWidth > sourceWidth || regionHeight > sourceHeight)
        return;
    const int32_t degrees = rotation * 90;

    // Centre the region; offsets stay even so that the chroma planes start on a whole sample.
    const int32_t columns = ((sourceWidth - regionWidth) / 2) & ~1;
    const int32_t rows = ((sourceHeight - regionHeight) / 2) & ~1;
    SNvVideoFramePlanes source = *sourcePlanes;
    source.planes[0] += int64_t(rows) * source.pitches[0] + int64_t(columns) * bytesPerSample;
    if (pixelFormat == NV_PIXFMT_YUV420P || pixelFormat == NV_PIXFMT_YUV420P10) {
        for (int i = 1; i < 3; ++i)
            source.planes[i] += int64_t(rows / 2) * source.pitches[i] + int64_t(columns / 2) * bytesPerSample;
    } else if (pixelFormat == NV_PIXFMT_NV12 || pixelFormat == NV_PIXFMT_NV21) {
        // Chroma pairs are interleaved here: columns / 2 pairs of two bytes each make exactly
        // columns bytes, as columns is even.
        source.planes[1] += int64_t(rows / 2) * source.pitches[1] + columns;
    }

    SNvVideoFramePlanes destination{};
    frame->GetPlanes(&destination);
    // On failure the smart pointer drops the frame and *out stays null; Detach passes the
    // reference on only after success.
    if (!NvFrameTransformImage(&source, pixelFormat, regionWidth, regionHeight, &destination, mirror, flip,
                               degrees))
        return;
    *out = frame.Detach();
}
