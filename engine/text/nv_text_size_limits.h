#pragma once
// The sizes text is drawn at, whatever a package or a draft asks for. Every glyph is rasterised into
// masks of about its size grown by its outline and blur on each side, so an unbounded size or
// outline costs gigabytes and minutes a frame while showing nothing a picture could hold.

#include <algorithm>
#include <cmath>

// The largest font height, in pixels (or scene units), text is laid out at.
constexpr float kNvMaxFontSize = 16384.f;
// Outlines, blurs and shadow feathers may reach the glyph's own size, and never less than this.
constexpr float kNvMinGlyphEffectLimit = 100.f;

// A font height within (0, kNvMaxFontSize]; `fallback` for a value that is not a positive number.
inline float NvClampFontSize(float size, float fallback)
{
    if (!(size > 0.f))
        return fallback;
    return std::min(size, kNvMaxFontSize);
}

// An outline width, blur radius or shadow feather for glyphs `fontSize` high: at most the larger
// of the glyph's size and kNvMinGlyphEffectLimit; 0 for a value that is not a finite number.
inline float NvClampGlyphEffectSize(float value, float fontSize)
{
    if (!std::isfinite(value))
        return 0.f;
    const float glyph = std::isfinite(fontSize) ? std::min(fontSize, kNvMaxFontSize) : kNvMaxFontSize;
    return std::min(value, std::max(glyph, kNvMinGlyphEffectLimit));
}
