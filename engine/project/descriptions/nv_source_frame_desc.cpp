/*
 * Turns a source frame's description into the numbers for a 2D transform, without touching the
 * GPU. NvComputeSourcePlacement either moves from one region of the picture to another or zooms
 * about its centre, both driven by the description's progress. Regions start out normalised and
 * are turned, mapped to canvas units and clamped, in that order. The identity flag is settled from
 * aspect and source rectangle before it decides on the blurred background.
 */
#include "engine/project/descriptions/nv_source_frame_desc.h"

#include "engine/foundation/nv_centered_rect.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/project/descriptions/nv_engine_sizing.h"

#include <algorithm>
#include <cmath>

// Sets only these three bits; the others start clear and are added to flags later. data is a bare
// pointer that this class does not free.
CNvSourceVideoFrameDesc::CNvSourceVideoFrameDesc(bool image, bool seek, bool ownsCredit, int32_t trackIndex,
                                                 int32_t subOperation, void* data)
    : flags((image ? NV_SOURCE_FRAME_IMAGE : 0u) | (seek ? NV_SOURCE_FRAME_SEEK : 0u) |
            (ownsCredit ? NV_SOURCE_FRAME_OWNS_CREDIT : 0u)),
      trackIndex(trackIndex), subOperation(subOperation), data(data)
{
}

namespace {

// With y up, bottom is the lower limit. A rectangle wholly outside collapses onto an edge: left
// 1000 and right 1200 within -960 to 960 both become 960.
CNvRectF ClampInto(const CNvRectF& r, const CNvRectF& bounds)
{
    const auto clamp = [](float v, float lo, float hi) { return std::min(std::max(v, lo), hi); };
    return CNvRectF(clamp(r.left, bounds.left, bounds.right), clamp(r.top, bounds.bottom, bounds.top),
                    clamp(r.right, bounds.left, bounds.right), clamp(r.bottom, bounds.bottom, bounds.top));
}

// A rectangle in a picture's normalised coordinates (-1 to 1, y up) in the picture's canvas units.
CNvRectF OnCanvas(const CNvRectF& r, const CNvRectF& picture)
{
    return CNvRectF(NvNdcToX(r.left, picture), NvNdcToY(r.top, picture), NvNdcToX(r.right, picture),
                    NvNdcToY(r.bottom, picture));
}

float AspectOf(const CNvRectF& r)
{
    const float h = r.top - r.bottom;
    // A flat rectangle yields 0 instead of a division by zero.
    return h != 0 ? (r.right - r.left) / h : 0.0f;
}

} // namespace

SNvSourcePlacement NvComputeSourcePlacement(const CNvSourceVideoFrameDesc& d,
                                            const SNvVideoResolution& target, const CNvRectF& frameRect,
                                            const CNvRectF& targetRect, bool nearEqualAspect)
{
    SNvSourcePlacement p;
    p.mode = d.imageMotionMode;
    // Region motion falls back to zooming in when only the zoom modes are allowed.
    if ((d.flags & NV_SOURCE_FRAME_ZOOM_MODES_ONLY) && p.mode > 1)
        p.mode = 0;
    const bool noMotion = (d.flags & NV_SOURCE_FRAME_NO_MOTION) != 0;
    const float frameWidth = frameRect.right - frameRect.left;
    const float frameHeight = frameRect.top - frameRect.bottom;
    const float targetWidth = targetRect.right - targetRect.left;
    const float targetHeight = targetRect.top - targetRect.bottom;

    if (p.mode == 2) {
        CNvRectF start = d.startRegion;
        CNvRectF end = d.endRegion;
        if (d.extraRotation != 0) {
            const bool turnCentre = (d.flags & NV_SOURCE_FRAME_TURN_REGION_CENTRES) != 0;
            start = NvRotatedCropRect(target, targetWidth, targetHeight, start, d.extraRotation, turnCentre);
            end = NvRotatedCropRect(target, targetWidth, targetHeight, end, d.extraRotation, turnCentre);
        }
        // The regions are the picture's own normalised coordinates (as the project keeps them):
        // mapped onto its canvas rectangle before they are placed.
        start = ClampInto(OnCanvas(start, frameRect), frameRect);
        end = ClampInto(OnCanvas(end, frameRect), frameRect);
        bool clipped = false;
        // With motion off, progress 0 holds the picture at its start region.
        NvComputeRectMapping(frameRect, start, targetRect, end, noMotion ? 0.0f : d.progress, &p.scaleX,
                             &p.scaleY, &p.centreX, &p.centreY, &p.offsetX, &p.offsetY, &clipped);
    } else if (frameWidth > 0 && frameHeight > 0) {
        // The smaller ratio shows the whole picture, the larger covers the target. For 1920x1080
        // onto 1920x1060 they are 0.981 and 1, so covering cuts 20 units of height.
        float k = std::min(targetHeight / frameHeight, targetWidth / frameWidth);
        if (nearEqualAspect && !(d.flags & NV_SOURCE_FRAME_NO_AMBIGUOUS_CROP)) {
            k = std::max(targetHeight / frameHeight, targetWidth / frameWidth);
            p.fill = true;
        }
        float scale = k;
        // The zoom is linear over 10%: with k = 1 and progress 0.25, mode 0 gives 1.025 and mode 1
        // gives 1.075. Progress is not clamped here.
        if (!noMotion) {
            const float from = p.mode == 0 ? k : 1.1f * k;
            const float to = p.mode == 0 ? 1.1f * k : k;
            scale = from + (to - from) * d.progress;
        }
        p.scaleX = p.scaleY = scale;
        p.centreX = (frameRect.left + frameRect.right) / 2;
        p.centreY = (frameRect.top + frameRect.bottom) / 2;
    }

    if (std::fabs(AspectOf(frameRect) - AspectOf(targetRect)) > 0.001f)
        p.identity = false;
    const float full[4] = {-1, 1, 1, -1};
    for (int i = 0; i < 4; ++i) {
        p.sourceRect[i] = d.sourceRect[i];
        if (std::fabs(d.sourceRect[i] - full[i]) > 0.001f)
            p.identity = false;
    }
    // Has to follow the tests above. A picture of the target's aspect with a full source rectangle
    // gets no blur, even while zooming.
    p.blurredBackground = !p.identity && d.backgroundMode == 1;
    if (p.blurredBackground) {
        p.background[0] = p.background[1] = p.background[2] = 0;
        // Replaces the description's colour, since an opaque one would hide the blurred layer.
        p.background[3] = 0.2f;
    } else {
        std::copy(d.backgroundColor, d.backgroundColor + 4, p.background);
    }
    p.transformParameter = d.transformParameter;
    return p;
}
