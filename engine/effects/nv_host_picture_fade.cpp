/*
 * Cross-fades two planar 4:2:0 host pictures on the CPU by mixing their Y, U and V samples
 * directly. One query fetches the host picture behind a frame whose upload is still pending, and
 * another tells whether two such frames can be mixed sample for sample. The mix repeats the format
 * and size checks but not those of level and colour description, so these must be settled before
 * it is called.
 */
#include "engine/effects/nv_host_picture_fade.h"

#include "engine/effects/nv_deferred_upload_frame.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kWeightBits = 15;
constexpr uint32_t kWeightOne = 1u << kWeightBits;

// One row: (a (1 - w) + b w) with w in 1/32768 steps, rounded to nearest. The sums stay below 2^24,
// so the loop runs in 32-bit lanes.
void FadeRow(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t count, uint32_t weight)
{
    // The two weights add up to 32768, so equal samples come out unchanged. With a = 100, b = 200
    // and weight 8192, the sum 4096000 shifts down to 125.
    const uint32_t keep = kWeightOne - weight;
    for (int32_t x = 0; x < count; ++x)
        out[x] =
            uint8_t((uint32_t(a[x]) * keep + uint32_t(b[x]) * weight + (kWeightOne >> 1)) >> kWeightBits);
}

bool IsPlanar420(INvVideoFrame* frame)
{
    return frame && frame->GetMemoryLocation() != NV_MEMORY_LOCATION_GPU &&
           frame->GetPixelFormat() == NV_PIXFMT_YUV420P;
}

} // namespace

INvVideoFrame* NvPendingPictureOf(INvVideoFrame* frame)
{
    CNvDeferredUploadFrame* deferred = NvPendingDeferredFrame(frame);
    return deferred ? deferred->PendingHostFrame() : nullptr;
}

bool NvCanFadePendingPictures(INvVideoFrame* from, INvVideoFrame* to)
{
    CNvDeferredUploadFrame* first = NvPendingDeferredFrame(from);
    CNvDeferredUploadFrame* second = NvPendingDeferredFrame(to);
    // The mix reads raw samples and applies no level, so a picture with another level would lose
    // it.
    if (!first || !second || std::fabs(first->Level() - 1.0f) > 0.001f ||
        std::fabs(second->Level() - 1.0f) > 0.001f)
        return false;
    INvVideoFrame* a = first->PendingHostFrame();
    INvVideoFrame* b = second->PendingHostFrame();
    if (!IsPlanar420(a) || !IsPlanar420(b) ||
        !NvIsSameFrameGeometry(NvFrameGeometryOf(a), NvFrameGeometryOf(b)))
        return false;
    // Samples mix without conversion, so both pictures must share matrix and range.
    int32_t matrixA = 0, rangeA = 0, matrixB = 0, rangeB = 0;
    NvGetYuvColorSpace(a, &matrixA, &rangeA);
    NvGetYuvColorSpace(b, &matrixB, &rangeB);
    return matrixA == matrixB && rangeA == rangeB;
}

bool NvFadeHostPictures(INvVideoFrame* from, INvVideoFrame* to, double progress, INvVideoFrame* target)
{
    if (!IsPlanar420(from) || !IsPlanar420(to) || !IsPlanar420(target))
        return false;
    SNvImagePosition a = {}, b = {}, t = {};
    from->GetImagePosition(&a);
    to->GetImagePosition(&b);
    target->GetImagePosition(&t);
    if (a.width <= 0 || a.height <= 0 || a.width != b.width || a.height != b.height || a.width != t.width ||
        a.height != t.height)
        return false;
    SNvVideoFramePlanes pa = {}, pb = {}, pt = {};
    if (NV_FAILED(from->GetPlanes(&pa)) || NV_FAILED(to->GetPlanes(&pb)) || NV_FAILED(target->GetPlanes(&pt)))
        return false;
    // The last check before writing: a false return leaves the target's samples untouched.
    for (int plane = 0; plane < 3; ++plane)
        if (!pa.planes[plane] || !pb.planes[plane] || !pt.planes[plane])
            return false;
    // NaN would pass through the clamp, so any non-finite progress, infinity included, counts as 0
    // and gives `from`.
    const double p = std::clamp(std::isfinite(progress) ? progress : 0.0, 0.0, 1.0);
    const uint32_t weight = uint32_t(std::lround(p * double(kWeightOne)));
    // Odd sizes round up: a width of 1921 has 961 chroma samples.
    const int32_t chromaWidth = (a.width + 1) / 2, chromaHeight = (a.height + 1) / 2;
    for (int plane = 0; plane < 3; ++plane) {
        const int32_t width = plane ? chromaWidth : a.width, height = plane ? chromaHeight : a.height;
        for (int32_t y = 0; y < height; ++y)
            FadeRow(pa.planes[plane] + int64_t(y) * pa.pitches[plane],
                    pb.planes[plane] + int64_t(y) * pb.pitches[plane],
                    pt.planes[plane] + int64_t(y) * pt.pitches[plane], width, weight);
    }
    // The target takes `from`'s colour description even if `to` has another.
    NvCopyYuvColorSpace(from, target);
    return true;
}
