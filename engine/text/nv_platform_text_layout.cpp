/*
 * Holds the shared part of a text layout and the search that shrinks caption text until it fits
 * its box. The base class answers as a layout with no lines, and its own methods work through the
 * virtual ones, so a subclass only has to supply rectangles, glyphs and PerformLayout. Layout
 * success and the bounding rectangle are cached on first request and not recomputed.
 * CreateFittedTextLayout makes a font and a layout for each size it tries, compares the extent
 * with the box, and hands over the one it keeps while releasing the others.
 */
#include "engine/text/nv_platform_text_layout.h"

#include "engine/text/nv_font.h"
#include "engine/text/nv_qt_text_layout.h"

#include <cmath>

void InitTextLayoutOptions(SNvTextLayoutOptions* options)
{
    if (!options)
        return;
    // By the flag word's layout this is left alignment (1), word wrap (0x1000) and the carried bit
    // 18.
    options->flags = 0x41001;
    options->lineSpacing = 0.f;
    options->tabStopDistance = -1.f;
}

CNvPlatformTextLayout::CNvPlatformTextLayout(const CNvString& text, CNvFont* font, const SNvTextLayoutOptions& options,
                                             float width, float height, int32_t layoutFlags)
    : m_text(text), m_font(font), m_options(options), m_width(width), m_height(height), m_layoutFlags(layoutFlags)
{
    // The layout holds its own count on the font, so the creator may release its own afterwards.
    // Without a font the thickness stays 0; a font of size 40 gives 2.
    if (m_font) {
        m_font->AddRef();
        m_underlineThickness = m_font->GetSize() * 0.05f;
    }
}

float CNvPlatformTextLayout::GetUnderlineGap() const
{
    // Only vertical underlines stand apart from their column: the advance is read when one asks.
    if (m_underlineGap < 0.f)
        m_underlineGap = m_font ? m_font->GetCharAdvance('X') * 0.05f : 0.f;
    return m_underlineGap;
}

CNvPlatformTextLayout::~CNvPlatformTextLayout()
{
    if (m_font)
        m_font->Release();
}

void CNvPlatformTextLayout::GetLayoutRect(SNvTextRectF* rect)
{
    if (rect)
        *rect = SNvTextRectF();
}

int CNvPlatformTextLayout::GetLineCount()
{
    return 0;
}

SNvTextRectF CNvPlatformTextLayout::GetLineRect(int)
{
    return SNvTextRectF();
}

int CNvPlatformTextLayout::GetGlyphCount(int)
{
    return 0;
}

bool CNvPlatformTextLayout::GetGlyphInfo(int, int, SNvTextGlyphInfo*)
{
    return false;
}

bool CNvPlatformTextLayout::PerformLayout(void*)
{
    return false;
}

bool CNvPlatformTextLayout::IsLaidOut(void* callerContext)
{
    // A failure is kept as well as a success, so later calls do not retry and their callerContext
    // is not used.
    if (m_laidOut == 0)
        m_laidOut = PerformLayout(callerContext) ? 1 : -1;
    return m_laidOut == 1;
}

// A rectangle with both sides positive is left alone. For vertical text the alignment bits swap
// axes: right and centre (2, 4) act down the column, bottom and vertical centre (0x40, 0x80)
// across the columns.
void CNvPlatformTextLayout::AnchorEmptyRect(SNvTextRectF* rect) const
{
    if (!rect || (rect->w > 0.f && rect->h > 0.f))
        return;
    const uint32_t flags = m_options.flags;
    // The right edge stays where it was: x 0 and w 200 moved to 100 become x 100 and w 100.
    auto moveLeft = [rect](float a) {
        rect->w -= a - rect->x;
        rect->x = a;
    };
    auto moveTop = [rect](float a) {
        rect->h -= a - rect->y;
        rect->y = a;
    };
    if (IsVertical()) {
        moveTop((flags & 2) ? m_height : (flags & 4) ? m_height * 0.5f : 0.f);
        moveLeft((flags & 0x40) ? m_width : (flags & 0x80) ? m_width * 0.5f : 0.f);
    } else {
        moveLeft((flags & 2) ? m_width : (flags & 4) ? m_width * 0.5f : 0.f);
        moveTop((flags & 0x40) ? m_height : (flags & 0x80) ? m_height * 0.5f : 0.f);
    }
}

void CNvPlatformTextLayout::GetBoundingRect(SNvTextRectF* rect)
{
    if (!m_boundingRectValid) {
        SNvTextRectF layout;
        GetLayoutRect(&layout);
        SNvTextRectF result;
        const bool vertical = IsVertical();
        if (vertical) {
            result.y = layout.y;
            result.h = layout.h;
        } else {
            result.x = layout.x;
            result.w = layout.w;
        }
        // Ink boxes of all lines are merged on the cross axis: spans 2 to 10 and 14 to 24 give a
        // start of 2 and a size of 22. If no glyph reports a box, that axis stays zero.
        SNvTextInkSpan ink;
        const int lines = GetLineCount();
        for (int line = 0; line < lines; ++line) {
            const int count = GetGlyphCount(line);
            for (int i = 0; i < count; ++i) {
                SNvTextGlyphInfo info;
                if (!GetGlyphInfo(line, i, &info))
                    continue;
                const float a = vertical ? info.boxX : info.boxY;
                ink.Add(a, a + (vertical ? info.boxW : info.boxH));
            }
        }
        if (!ink.empty) {
            if (vertical) {
                result.x = ink.low;
                result.w = ink.high - ink.low;
            } else {
                result.y = ink.low;
                result.h = ink.high - ink.low;
            }
        }
        m_boundingRect = result;
        m_boundingRectValid = true;
    }
    if (rect)
        *rect = m_boundingRect;
}

void CreateCaptionFont(const SNvCaptionFontSettings& settings, float size, bool vertical, CNvFont** font)
{
    SNvFontDesc desc;
    desc.family = settings.family;
    desc.size = size;
    desc.weight = settings.weight;
    desc.style = settings.italic ? 1 : 0;
    desc.letterSpacingType = settings.letterSpacingType != 0 ? 1 : 0;
    if (settings.letterSpacingType == 0) {
        // Type 0 passes through unscaled. Other types shrink with the font: spacing 2 at reference
        // size 40 becomes 1 at size 20.
        desc.letterSpacing = settings.letterSpacing;
    } else if (settings.referenceSize > 0.f && std::isfinite(settings.referenceSize)) {
        desc.letterSpacing = settings.letterSpacing * size / settings.referenceSize;
    } else {
        // Without a reference size the absolute spacing cannot be scaled: it is used as given.
        desc.letterSpacing = settings.letterSpacing;
    }
    desc.stretch = 0;
    desc.ignorePitch = 1;
    desc.styleStrategy = 1;
    desc.styleHint = 5;
    desc.wordSpacing = 0.f;
    desc.capitalization = 0;
    CreateFont(desc, vertical ? 1 : 0, font);
}

int NvEstimateFittedFontSize(int startSize, float box, float extent)
{
    // Smaller glyphs lower the lines and also let more fit on each, so the extent falls roughly
    // with the square of the size; hence the root. Start 40, box 50 and extent 200 give 40 × 0.5 ×
    // 0.9 = 18.
    const float ratio = box / extent;
    const float estimate = float(startSize) * (std::sqrt(ratio) * 0.9f);
    // Written as a negation so that a NaN estimate also ends at 1.
    if (!(estimate >= 1.f))
        return 1;
    if (estimate >= float(startSize))
        return startSize;
    return int(estimate);
}

namespace {

// One size tried. It owns a count on both pointers, but copying it adds none, so only one copy may
// be released or finished.
struct SFitted
{
    CNvPlatformTextLayout* layout = nullptr;
    CNvFont* font = nullptr;
    float extent = 0.f;
    bool usable = false;

    void Release()
    {
        if (layout)
            layout->Release();
        if (font)
            font->Release();
        layout = nullptr;
        font = nullptr;
    }
};

// The result may be partial, for example a font without a layout, so callers release it on failure
// too. A size is recorded before anything can fail.
SFitted LayOutAt(const CNvString& text, const SNvCaptionFontSettings& settings, int size,
                 const SNvTextLayoutOptions& options, float lineSpacing0, int startSize, float width, float height,
                 int32_t layoutFlags, std::vector<int>* sizesTried)
{
    SFitted result;
    if (sizesTried)
        sizesTried->push_back(size);
    const bool vertical = (layoutFlags & kNvTextLayoutVertical) != 0;
    CreateCaptionFont(settings, float(size), vertical, &result.font);
    if (!result.font)
        return result;
    SNvTextLayoutOptions scaled = options;
    // Spacing follows the font from the original value, not from the previous try: 20 at start
    // size 40 becomes 9 at size 18.
    scaled.lineSpacing = float(size) / float(startSize) * lineSpacing0;
    result.layout = CreateQtTextLayout(text, result.font, scaled, width, height, layoutFlags);
    if (!result.layout)
        return result;
    SNvTextRectF rect;
    result.layout->GetLayoutRect(&rect);
    result.usable = rect.w > 0.f && rect.h > 0.f;
    result.extent = vertical ? rect.w : rect.h;
    return result;
}

} // namespace

CNvPlatformTextLayout* CreateFittedTextLayout(const CNvString& text, const SNvCaptionFontSettings& settings,
                                              int startSize, const SNvTextLayoutOptions& options, float width,
                                              float height, int32_t layoutFlags, CNvFont** font,
                                              std::vector<int>* sizesTried)
{
    // The negated tests also reject NaN sides, and startSize is a divisor later.
    if (!(width > 0.f) || !(height > 0.f) || startSize < 1)
        return nullptr;
    const bool vertical = (layoutFlags & kNvTextLayoutVertical) != 0;
    const float box = vertical ? width : height;
    const float lineSpacing0 = options.lineSpacing;
    auto fits = [box](const SFitted& f) { return box >= f.extent; };
    // The layout's count goes to the caller. The font's count goes too if a pointer was given;
    // otherwise it is dropped and the layout's own count keeps the font alive. On a null return
    // *font is not written.
    auto finish = [font](SFitted& f) {
        if (font) {
            *font = f.font;
            f.font = nullptr;
        }
        CNvPlatformTextLayout* layout = f.layout;
        f.layout = nullptr;
        f.Release();
        return layout;
    };

    SFitted first = LayOutAt(text, settings, startSize, options, lineSpacing0, startSize, width, height, layoutFlags,
                             sizesTried);
    if (!first.layout || !first.usable) {
        first.Release();
        return nullptr;
    }
    if (fits(first))
        return finish(first);
    const int n = NvEstimateFittedFontSize(startSize, box, first.extent);
    // The first try overflowed, so the estimate is below 0.9 × startSize; only a start size of 1
    // gets here, and it is returned although it overflows.
    if (n >= startSize)
        return finish(first);
    first.Release();

    SFitted best = LayOutAt(text, settings, n, options, lineSpacing0, startSize, width, height, layoutFlags, sizesTried);
    if (!best.layout || !best.usable) {
        best.Release();
        return nullptr;
    }
    int lo = n;
    if (!fits(best)) {
        best.Release();
        // One step down if the estimate is still too large: 18 becomes 9, and 1 stays 1. If this
        // overflows too, it is returned as it is.
        const int half = std::max(1, int(float(n) * 0.5f));
        best = LayOutAt(text, settings, half, options, lineSpacing0, startSize, width, height, layoutFlags, sizesTried);
        if (!best.layout) {
            best.Release();
            return nullptr;
        }
        if (!fits(best))
            return finish(best);
        lo = half;
    }
    int hi = startSize;
    // Bisection: best always holds the layout of size lo, and hi counts as too large. From lo 18
    // and hi 40 the first try is 29. It stops when the two are neighbours.
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        SFitted trial =
            LayOutAt(text, settings, mid, options, lineSpacing0, startSize, width, height, layoutFlags, sizesTried);
        if (!trial.layout) {
            trial.Release();
            // A failed try ends the search but not the call: the best size so far is still
            // returned.
            break;
        }
        // Within one unit of the box on either side is close enough, which saves further layouts.
        if (std::fabs(trial.extent - box) <= 1.f) {
            best.Release();
            return finish(trial);
        }
        if (fits(trial)) {
            // The old best must be released before it is overwritten, as the assignment only
            // copies pointers.
            best.Release();
            best = trial;
            lo = mid;
        } else {
            trial.Release();
            hi = mid;
        }
    }
    return finish(best);
}
