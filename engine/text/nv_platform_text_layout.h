#pragma once
// A text layout places the glyphs of one caption text inside a layout box (origin at its
// top-left, y down) and answers questions about lines, glyph boxes and outlines. The only
// implementation shapes with Qt (nv_qt_text_layout.h); this file holds the abstract layout, its
// options and the caption entry points (caption fonts and text fitted to its box).

#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_types.h"

#include <algorithm>
#include <vector>

class CNvFont;
struct SNvCaptionFontSettings;

// Flag word: bits 0-7 Qt alignment (1 left, 2 right, 4 centre, 8 justify, 0x40 bottom, 0x80
// vertical centre); bits 8-11 line alignment inside the block (0 same as the text, 1 left, 4
// centre, other values right); bits 12-15 wrap mode (0 none, 1 word, 2 manual, 3 anywhere, 4 word
// or anywhere); bit 16 underline; bits 17-18 carried.
struct SNvTextLayoutOptions
{
    uint32_t flags = 0;
    float lineSpacing = 0.f;
    float tabStopDistance = -1.f;
};

void InitTextLayoutOptions(SNvTextLayoutOptions* options);

// Layout flags given at construction: bit 1 vertical text (bits 0 and 2 are the callers').
constexpr int32_t kNvTextLayoutVertical = 2;

struct SNvTextRectF
{
    float x = 0.f, y = 0.f, w = 0.f, h = 0.f;
};

struct SNvTextGlyphInfo
{
    float x = 0.f, y = 0.f;          // origin on the baseline
    float boxX = 0.f, boxY = 0.f, boxW = 0.f, boxH = 0.f; // ink box
    uint8_t colorGlyph = 0;
    uint8_t emptyOutline = 0;
    uint8_t decoration = 0;          // an underline bar
    int32_t sequence = 0;            // creation order within the layout
};

// The least span holding every [a, b] added: the ink's extent across the lines of a layout.
struct SNvTextInkSpan
{
    bool empty = true;
    float low = 0.f, high = 0.f;
    void Add(float a, float b)
    {
        low = empty ? a : std::min(low, a);
        high = empty ? b : std::max(high, b);
        empty = false;
    }
};

class CNvPlatformTextLayout : public CNvRefCountedObjBase
{
public:
    virtual void GetLayoutRect(SNvTextRectF* rect);
    virtual int GetLineCount();
    virtual SNvTextRectF GetLineRect(int line);
    virtual int GetGlyphCount(int line);
    virtual bool GetGlyphInfo(int line, int index, SNvTextGlyphInfo* info);
    virtual bool PerformLayout(void* callerContext);

    // Runs PerformLayout once and keeps its answer.
    bool IsLaidOut(void* callerContext);
    // The layout rectangle with the cross axis taken from the glyph boxes; computed once.
    void GetBoundingRect(SNvTextRectF* rect);
    // Moves the leading edges of an empty rectangle to the alignment anchor of the box.
    void AnchorEmptyRect(SNvTextRectF* rect) const;

    const CNvString& GetText() const { return m_text; }
    CNvFont* GetFont() const { return m_font; }
    const SNvTextLayoutOptions& GetOptions() const { return m_options; }
    float GetWidth() const { return m_width; }
    float GetHeight() const { return m_height; }
    int32_t GetLayoutFlags() const { return m_layoutFlags; }
    bool IsVertical() const { return (m_layoutFlags & kNvTextLayoutVertical) != 0; }
    float GetUnderlineThickness() const { return m_underlineThickness; }
    float GetUnderlineGap() const;

protected:
    CNvPlatformTextLayout(const CNvString& text, CNvFont* font, const SNvTextLayoutOptions& options, float width,
                          float height, int32_t layoutFlags);
    ~CNvPlatformTextLayout() override;

    CNvString m_text;
    CNvFont* m_font = nullptr; // counted
    SNvTextLayoutOptions m_options;
    float m_width = 0.f;
    float m_height = 0.f;
    int32_t m_layoutFlags = 0;
    float m_underlineThickness = 0.f;
    mutable float m_underlineGap = -1.f; // read on first use
    int32_t m_laidOut = 0; // 0 not asked, 1 ready, -1 failed
    SNvTextRectF m_boundingRect;
    bool m_boundingRectValid = false;
};

// Builds a caption font from the settings at a size; vertical fonts leave the spacing to the layout.
void CreateCaptionFont(const SNvCaptionFontSettings& settings, float size, bool vertical, CNvFont** font);

// The first estimate of a fitted size: max(1, trunc(start × √(box ÷ extent) × 0.9)).
int NvEstimateFittedFontSize(int startSize, float box, float extent);

// A layout of the text at the largest font size (at most startSize) that fits the box on the
// constrained axis (height, or width for vertical text); null when a font cannot be made, the box
// has a non-positive side or the text lays out to nothing. sizesTried, when given, receives the
// sizes laid out in order.
CNvPlatformTextLayout* CreateFittedTextLayout(const CNvString& text, const SNvCaptionFontSettings& settings,
                                              int startSize, const SNvTextLayoutOptions& options, float width,
                                              float height, int32_t layoutFlags, CNvFont** font,
                                              std::vector<int>* sizesTried = nullptr);
