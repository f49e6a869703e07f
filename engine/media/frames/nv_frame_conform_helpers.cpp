/*
 * Supplies the decisions and arithmetic for fitting a frame to a target. One group reads, writes
 * and copies the YUV matrix and range kept as frame properties; NvFrameNeedsConforming compares a
 * frame's geometry with a target resolution; NvComputeRectMapping derives scale, centre and offset
 * between rectangles. Nothing here touches pixels or keeps state between calls.
 */
#include "engine/media/frames/nv_frame_conform_helpers.h"

#include <cmath>

namespace {

// Applied on both reading and writing, so an unknown code such as 7 becomes 0 on either side.
int32_t NormalisedMatrix(int32_t matrix)
{
    return matrix == 1 || matrix == 2 ? matrix : 0;
}

bool Outside(const CNvRectF& bounds, const CNvRectF& r)
{
    // The y axis points up, so top is the larger value. One unit of overshoot is tolerated: with
    // bounds.left at -960, -960.5 is inside and -962 is outside.
    return r.left < bounds.left - 1 || r.right > bounds.right + 1 || r.top > bounds.top + 1 ||
           r.bottom < bounds.bottom - 1;
}

struct SMapping
{
    float scaleX, scaleY, centreX, centreY, offsetX, offsetY;
};

// Source 0 to 100 onto target 50 to 250 gives scaleX 2, centreX 50 and offsetX 100: scaling about
// the centre and then shifting takes 0 to 50 and 100 to 250. The source needs a width and height
// other than zero, as both are divisors.
SMapping Map(const CNvRectF& source, const CNvRectF& target)
{
    SMapping m;
    m.scaleX = (target.right - target.left) / (source.right - source.left);
    m.scaleY = (target.top - target.bottom) / (source.top - source.bottom);
    m.centreX = (source.left + source.right) * 0.5f;
    m.centreY = (source.top + source.bottom) * 0.5f;
    m.offsetX = (target.left + target.right) * 0.5f - m.centreX;
    m.offsetY = (target.top + target.bottom) * 0.5f - m.centreY;
    return m;
}

double Ratio(const SNvRational& r)
{
    return r.den ? double(r.num) / double(r.den) : 0.0;
}

} // namespace

bool NvIsYuvPixelFormat(int32_t f)
{
    // Relies on the order of the format codes: a new YUV format must be numbered inside one of
    // these two ranges to be recognised.
    return (f >= NV_PIXFMT_YUV420P && f <= NV_PIXFMT_NV21) ||
           (f >= NV_PIXFMT_YUV420P10 && f <= NV_PIXFMT_P010);
}

void NvGetYuvColorSpace(INvVideoFrame* frame, int32_t* matrix, int32_t* fullRange)
{
    if (!frame)
        return;
    if (matrix)
        *matrix = NormalisedMatrix(frame->GetProperty(NV_FRAME_PROPERTY_YUV_COLOR_MATRIX).ToInt());
    if (fullRange)
        *fullRange = frame->GetProperty(NV_FRAME_PROPERTY_FULL_RANGE_YUV).ToBool() ? 1 : 0;
}

void NvSetYuvColorSpace(INvVideoFrame* frame, int32_t matrix, int32_t fullRange)
{
    if (!frame)
        return;
    frame->SetProperty(NV_FRAME_PROPERTY_YUV_COLOR_MATRIX, CNvVariant(NormalisedMatrix(matrix)));
    // Only exactly 1 means full range; any other value is stored as false.
    frame->SetProperty(NV_FRAME_PROPERTY_FULL_RANGE_YUV, CNvVariant(fullRange == 1));
}

void NvCopyYuvColorSpace(INvVideoFrame* source, INvVideoFrame* destination)
{
    if (!source || !destination || !NvIsYuvPixelFormat(source->GetPixelFormat()) ||
        !NvIsYuvPixelFormat(destination->GetPixelFormat()))
        return;
    int32_t matrix = 0, fullRange = 0;
    NvGetYuvColorSpace(source, &matrix, &fullRange);
    NvSetYuvColorSpace(destination, matrix, fullRange);
}

bool NvFrameNeedsConforming(INvVideoFrame* frame, const SNvVideoResolution& target, bool exactAspect,
                            bool* nearEqualAspect)
{
    if (nearEqualAspect)
        *nearEqualAspect = false;
    if (!frame)
        return false;
    SNvImagePosition pos = {0, 0, 0, 0};
    SNvRational par = {1, 1}, proxy = {1, 1};
    frame->GetImagePosition(&pos);
    frame->GetPixelAspectRatio(&par);
    frame->GetProxyScale(&proxy);
    const int32_t rotation = frame->GetDisplayRotation();
    const SNvRational targetPar = {target.pixelAspectNum, target.pixelAspectDen};
    const SNvRational targetProxy = {target.proxyScaleNum, target.proxyScaleDen};
    // A rotated frame needs conforming even when size and ratios all match.
    if (pos.width == target.width && pos.height == target.height && NvIsRationalEqual(par, targetPar) &&
        NvIsRationalEqual(proxy, targetProxy) && rotation == 0)
        return false;
    // Display aspect is pixel aspect times width over height: 720x576 at 16:15 gives 1.333. A
    // quarter turn swaps the sides, so 1.778 becomes 0.5625.
    double frameAspect = pos.height ? Ratio(par) * pos.width / pos.height : 0.0;
    if ((rotation == 1 || rotation == 3) && frameAspect != 0.0)
        frameAspect = 1.0 / frameAspect;
    const double targetAspect = target.height ? Ratio(targetPar) * target.width / target.height : 0.0;
    // 1280x720 against 1920x1088, both with square pixels, differs by about 0.013 and counts as
    // near. exactAspect turns this hint off but does not change the return value.
    if (std::fabs(frameAspect - targetAspect) <= 0.05 && !exactAspect && nearEqualAspect)
        *nearEqualAspect = true;
    return true;
}

void NvComputeRectMapping(const CNvRectF& bounds, const CNvRectF& source, const CNvRectF& target,
                          const CNvRectF& secondSource, float progress, float* scaleX, float* scaleY,
                          float* centreX, float* centreY, float* offsetX, float* offsetY, bool* clipped)
{
    bool isClipped = Outside(bounds, source);
    SMapping m = Map(source, target);
    // At 0 secondSource is ignored, even for clipping; otherwise either source being outside sets
    // the flag. Each component is blended linearly, so scales 1 and 3 at progress 0.25 give 1.5.
    if (progress != 0.0f) {
        isClipped = isClipped || Outside(bounds, secondSource);
        const SMapping second = Map(secondSource, target);
        auto blend = [progress](float a, float b) { return a + (b - a) * progress; };
        m.scaleX = blend(m.scaleX, second.scaleX);
        m.scaleY = blend(m.scaleY, second.scaleY);
        m.centreX = blend(m.centreX, second.centreX);
        m.centreY = blend(m.centreY, second.centreY);
        m.offsetX = blend(m.offsetX, second.offsetX);
        m.offsetY = blend(m.offsetY, second.offsetY);
    }
    // Each output is optional; a null pointer skips it.
    if (scaleX)
        *scaleX = m.scaleX;
    if (scaleY)
        *scaleY = m.scaleY;
    if (centreX)
        *centreX = m.centreX;
    if (centreY)
        *centreY = m.centreY;
    if (offsetX)
        *offsetX = m.offsetX;
    if (offsetY)
        *offsetY = m.offsetY;
    if (clipped)
        *clipped = isClipped;
}
