/*
 * Computes how a layer moves along the glyphs of a laid-out text: which glyph it is at, how far it
 * has got towards the next, where it sits and which frame of a sequence it shows. The counts from
 * CountFollowableGlyphs size the time slots in ComputeGlyphMotionProgress, and GetVisibleGlyphBox
 * numbers glyphs by the same visibility test, so an index below the visible count finds its box.
 * ComputeGlyphPlacement blends two such boxes by the progress. The functions keep no state between
 * calls, and those returning bool use false for no usable result.
 */
#include "engine/storyboard/nv_storyboard_glyph_motion.h"

#include "engine/storyboard/nv_storyboard_text_layer.h"
#include "engine/text/nv_platform_text_layout.h"

#include <algorithm>
#include <cmath>

bool ComputeGlyphMotionProgress(const SNvStoryboardGlyphTiming& timing, double time, int32_t glyphCount,
                                int32_t visibleCount, int32_t* index, double* progress)
{
    const int32_t b = visibleCount;
    if (b <= 0 || !index || !progress)
        return false;
    const bool reverse = timing.phaseMode == 4;
    // A timing list hit supplies index and fraction directly, so the phase time and its cap below
    // play no part.
    if (timing.timingListHit) {
        *index = reverse ? b - timing.timingIndex - 1 : timing.timingIndex;
        *progress = timing.timingFraction;
        return true;
    }
    double d = timing.phaseTime;
    const double c = timing.maxPhaseDiff;
    const int32_t a = glyphCount;
    // The cap limits the total time so that neighbouring steps are at most maxPhaseDiff apart.
    // With 5 glyphs, phaseTime 2 and a cap of 0.25, 0.25 < 2/4 and d becomes 1. It counts all
    // glyphs, while the slots below count visible ones.
    if (c != 0 && timing.phaseMode >= 1 && timing.phaseMode <= 12) {
        const bool central = timing.phaseMode == 5 || timing.phaseMode == 6 || timing.phaseMode == 9 ||
                             timing.phaseMode == 10;
        // Central modes have fewer steps, from the middle outwards: 5 glyphs give f = 2.
        if (central && a >= 3) {
            const int32_t f = (a + 1) / 2 - 1;
            if (f > 0 && c < d / f)
                d = f * c;
        } else if (!central && a > 1) {
            if (c < d / (a - 1))
                d = (a - 1) * c;
        }
    }
    if (!(d > 0) || !std::isfinite(time))
        return false;
    const int32_t e = timing.paddingTime;
    if (b + e <= 0)
        return false;
    // Padding adds empty slots, half of them before the first glyph. With d = 5, 4 visible glyphs
    // and padding 1, a slot lasts 1 and time 2.75 gives x = 2.25: index 2, progress 0.25, or index
    // 1 when reversed.
    const double slot = d / (b + e);
    const double x = time - e * slot / 2;
    const double whole = std::trunc(x / slot);
    // Checked before the cast, which is undefined for values outside int32_t. The index may still
    // be negative or reach past the last visible glyph during padding.
    if (whole >= double(b + e) || whole < -double(b + e))
        return false;
    const int32_t i = int32_t(whole);
    if (x >= 0) {
        *progress = (x - i * slot) / slot;
        *index = reverse ? b - i - 1 : i;
    } else {
        *progress = (x - (i - 1) * slot) / slot;
        *index = reverse ? b - i : i - 1;
    }
    return true;
}

CNvRectF ShiftEndGlyphBox(const CNvRectF& endGlyph, int32_t direction, int32_t distance)
{
    CNvRectF r = endGlyph;
    // The width is cut to a whole number before multiplying: width 20.7, direction -1 and distance
    // 2 shift the box by -40.
    const float shift = std::trunc(r.right - r.left) * float(direction) * float(distance);
    r.left += shift;
    r.right += shift;
    return r;
}

bool ComputeGlyphPlacement(const SNvStoryboardGlyphMotion& motion, const CNvRectF& g1, const CNvRectF& l1,
                           const CNvRectF& g2, const CNvRectF& l2, float lineHeight, float w, float h,
                           double progress, CNvTransform* placement)
{
    // A layer without extent has no size to map onto the line: it is not placed.
    if (!(w != 0) || !(h != 0) || !std::isfinite(w) || !std::isfinite(h))
        return false;
    const float lh = lineHeight;
    // A positive heightMap sets the drawn height as a share of the line height and keeps the
    // aspect: a 200x100 layer on a line of 50 with heightMap 1 is drawn 100 wide, scale 0.5.
    const float e = motion.heightMap > 0 ? (w / h) * (lh * motion.heightMap) : w;
    const float f = motion.offset > 0 ? lh * motion.offset : 0;
    float mc = (g1.left + g1.right) / 2;
    float mn = (g2.left + g2.right) / 2;
    // The x values are layer centres, so aligning to a glyph edge moves them in by half the drawn
    // width.
    if (motion.horizontalAlign == 0) {
        mc = g1.left + e / 2;
        mn = g2.left + e / 2;
    } else if (motion.horizontalAlign == 2) {
        mc = g1.right - e / 2;
        mn = g2.right - e / 2;
    }
    float yc = l1.top;
    float yn = l2.top;
    const float half = (motion.heightMap > 0 ? lh * motion.heightMap : h) / 2;
    if (motion.verticalAlign == 3) {
        yc -= half;
        yn -= half;
    } else if (motion.verticalAlign == 4) {
        yc += half;
        yn += half;
    }
    const float p = float(progress);
    float x = mc;
    float y = yc + f;
    const auto liner = [&] {
        x = mc + (mn - mc) * p;
        y = yc + f + (yn - yc) * p;
    };
    switch (motion.mode) {
    case 1:
        liner();
        break;
    case 2:
        // Mode 2 stays at the first glyph and only grows the offset with progress.
        y = yc + f * p;
        break;
    case 3:
        // Three points on one vertical admit no parabola: the move is a straight line then.
        if (f > 10 && mc != mn) {
            x = mc + (mn - mc) * p;
            const double x1 = mc, y1 = yc, x2 = mn, y2 = yn, x3 = (mc + mn) / 2.0;
            const double y3 = std::max(yc, yn) + f;
            // Lagrange weights of the parabola through both end points and a midpoint f beyond the
            // larger y. For ends (0,0) and (100,0) with f = 20, x = 25 gives y = 15. Unlike the
            // straight line, the ends carry no offset.
            const double l1v = (x - x2) * (x - x3) / ((x1 - x2) * (x1 - x3));
            const double l2v = (x - x1) * (x - x3) / ((x2 - x1) * (x2 - x3));
            const double l3v = (x - x1) * (x - x2) / ((x3 - x1) * (x3 - x2));
            y = float(y1 * l1v + y2 * l2v + y3 * l3v);
        } else {
            liner();
        }
        break;
    default:
        break;
    }
    if (placement) {
        CNvTransform r;
        r.translate(x, y);
        const float s = e / w;
        r.scale(s, s);
        *placement = r;
    }
    return std::isfinite(x) && std::isfinite(y);
}

int64_t GlyphMotionFrameNumber(int32_t frameInterval, int32_t index, double progress)
{
    const double share = std::trunc(double(frameInterval) * progress);
    // Interval 24, index 2 and progress 0.5 give frame 60. A negative index can give a negative
    // number, which GlyphMotionSequenceTime wraps.
    return int64_t(frameInterval) * index + (std::isfinite(share) ? int64_t(share) : 0);
}

void CountFollowableGlyphs(CNvPlatformTextLayout* layout, int32_t* glyphCount, int32_t* visibleCount)
{
    int32_t all = 0, visible = 0;
    const int lines = layout ? layout->GetLineCount() : 0;
    for (int i = 0; i < lines; ++i)
        for (int j = 0; j < layout->GetGlyphCount(i); ++j) {
            SNvTextGlyphInfo info;
            if (!layout->GetGlyphInfo(i, j, &info))
                continue;
            ++all;
            // Glyphs without an outline, or marked as decoration, count towards the total but are
            // never followed.
            if (!info.emptyOutline && !info.decoration)
                ++visible;
        }
    *glyphCount = all;
    *visibleCount = visible;
}

bool GetVisibleGlyphBox(CNvPlatformTextLayout* layout, const CNvStoryboardTextTransform& text, int32_t n,
                        CNvRectF* glyph, CNvRectF* line)
{
    if (glyph)
        *glyph = CNvRectF();
    if (line)
        *line = CNvRectF();
    if (!layout || n < 0)
        return false;
    int32_t seen = 0;
    const int lines = layout->GetLineCount();
    for (int i = 0; i < lines; ++i)
        for (int j = 0; j < layout->GetGlyphCount(i); ++j) {
            SNvTextGlyphInfo info;
            if (!layout->GetGlyphInfo(i, j, &info) || info.emptyOutline || info.decoration)
                continue;
            if (seen++ < n)
                continue;
            if (glyph)
                *glyph = text.MapRectCorners(SNvTextRectF{info.boxX, info.boxY, info.boxW, info.boxH});
            if (line) {
                const SNvTextRectF r = layout->GetLineRect(i);
                // A line without a usable rectangle takes the union of its glyph boxes, invisible
                // ones included.
                if (r.w > 0 && r.h > 0) {
                    *line = text.MapRectCorners(r);
                } else {
                    CNvRectF all;
                    for (int k = 0; k < layout->GetGlyphCount(i); ++k) {
                        SNvTextGlyphInfo other;
                        if (layout->GetGlyphInfo(i, k, &other))
                            all = all.united(text.MapRectCorners(
                                SNvTextRectF{other.boxX, other.boxY, other.boxW, other.boxH}));
                    }
                    *line = all;
                }
            }
            return true;
        }
    return false;
}

bool GlyphMotionSequenceTime(int64_t frameNumber, uint32_t frameCount, SNvRational rate, int64_t* timeUs)
{
    if (frameCount == 0 || rate.den == 0 || rate.num <= 0 || rate.den < 0 || !timeUs)
        return false;
    const double d = 1000000.0 * double(rate.den) / double(rate.num);
    // The sequence loops; the remainder keeps the sign of frameNumber, so -1 of 10 frames becomes
    // 9.
    int64_t k = frameNumber % int64_t(frameCount);
    if (k < 0)
        k += int64_t(frameCount);
    *timeUs = int64_t(std::llround(double(k) * d + d / 2));
    return true;
}
