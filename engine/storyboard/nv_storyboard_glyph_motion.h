#pragma once
// Layers that follow the glyphs of a caption: which glyph's turn it is and how far the move to the
// next one has come, where the layer sits relative to the two glyph boxes, and which frame of its
// sequence it shows. The glyph boxes come from the caption's text layout, mapped to scene units
// (y up); the storyboard renderer finds the caption and applies the placement.

#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_transform.h"

#include <cstdint>

class CNvPlatformTextLayout;
class CNvStoryboardTextTransform;

struct SNvStoryboardGlyphTiming
{
    int32_t phaseMode = 0;     // 1 leftToRight … 4 lastToFirst … 12 globalRandom
    double phaseTime = 0;      // ms
    double maxPhaseDiff = 0;   // ms
    int32_t paddingTime = 1;   // extra glyph slots
    // The timing list's answer for the time, when a timing list maps it.
    bool timingListHit = false;
    int32_t timingIndex = 0;
    double timingFraction = 0;
};

// False when the timing gives no slot for the time (no phase time, or past the last slot).
bool ComputeGlyphMotionProgress(const SNvStoryboardGlyphTiming& timing, double time, int32_t glyphCount,
                                int32_t visibleCount, int32_t* index, double* progress);

struct SNvStoryboardGlyphMotion
{
    int32_t verticalAlign = 5;   // 3 top, 4 bottom, 5 centre
    int32_t horizontalAlign = 1; // 0 left, 1 centre, 2 right
    int32_t mode = 0;            // 0 none, 1 liner, 2 linerUp, 3 parabolaDown
    float offset = 0;            // line heights
    float heightMap = 0;         // line heights; 0 or less keeps the layer's size
};

// Where the layer goes: translate (x, y), then scale uniformly. False for a layer without extent
// (width or height 0), which has no placement.
bool ComputeGlyphPlacement(const SNvStoryboardGlyphMotion& motion, const CNvRectF& glyph, const CNvRectF& line,
                           const CNvRectF& nextGlyph, const CNvRectF& nextLine, float lineHeight, float layerWidth,
                           float layerHeight, double progress, CNvTransform* placement);

// The glyph box of an index outside the visible range: the end glyph's box moved by whole widths.
CNvRectF ShiftEndGlyphBox(const CNvRectF& endGlyph, int32_t direction, int32_t distance);

// Frame interval · index + the interval's share of the progress.
int64_t GlyphMotionFrameNumber(int32_t frameInterval, int32_t index, double progress);

// The number of glyph records of a layout over all its lines, and of those that are neither empty
// outlines nor decorations (the glyphs a layer can follow).
void CountFollowableGlyphs(CNvPlatformTextLayout* layout, int32_t* glyphCount, int32_t* visibleCount);

// The scene boxes of the n-th followable glyph (counted in line order from 0) and of its line; the
// line box is the layout's, or the union of its glyphs' boxes when the layout's has no extent. Both
// are cleared first; false without a layout or such a glyph.
bool GetVisibleGlyphBox(CNvPlatformTextLayout* layout, const CNvStoryboardTextTransform& text, int32_t n,
                        CNvRectF* glyph, CNvRectF* line);

// The play time (µs) at which a sequence of frameCount frames at rate shows frame frameNumber: the
// middle of frame frameNumber mod frameCount (a negative number counts back from the end). False
// for an empty sequence or a rate without frames.
bool GlyphMotionSequenceTime(int64_t frameNumber, uint32_t frameCount, SNvRational rate, int64_t* timeUs);
