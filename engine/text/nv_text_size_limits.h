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

// Letter and line spacing move glyphs apart without drawing more, but a text stretched over
// billions of units still has its whole path stroked and its extent measured: spacing reaches ten
// glyph sizes either way, which spreads a line further than any frame shows.
constexpr float kNvMaxSpacingInGlyphs = 10.f;

inline float NvSpacingLimit(float fontSize)
{
    const float glyph = std::isfinite(fontSize) ? std::min(fontSize, kNvMaxFontSize) : kNvMaxFontSize;
    return kNvMaxSpacingInGlyphs * std::max(glyph, kNvMinGlyphEffectLimit);
}

// A letter spacing for glyphs `fontSize` high: an absolute one (in the size's units) within
// ±NvSpacingLimit, a percentage one (100 = normal) within 100 ± 100 x kNvMaxSpacingInGlyphs;
// a value that is not a number becomes the type's normal spacing (0 or 100).
inline float NvClampLetterSpacing(float value, bool absolute, float fontSize)
{
    const float normal = absolute ? 0.f : 100.f;
    if (std::isnan(value))
        return normal;
    const float reach = absolute ? NvSpacingLimit(fontSize) : 100.f * kNvMaxSpacingInGlyphs;
    return std::clamp(value, normal - reach, normal + reach);
}

// The extra distance between lines (or columns) of glyphs `fontSize` high, within
// ±NvSpacingLimit; 0 for a value that is not a number.
inline float NvClampLineSpacing(float value, float fontSize)
{
    if (std::isnan(value))
        return 0.f;
    const float reach = NvSpacingLimit(fontSize);
    return std::clamp(value, -reach, reach);
}
