#pragma once
// CNvQtTextLayout: the text layout over Qt's text engine. Horizontal text is shaped by a
// QTextDocument and re-aligned on first query; vertical text (one column per line, columns from
// right to left) is placed by the layout itself at construction. Glyph outlines, raw fonts and
// colour glyph runs are read back once and kept; the document is dropped as soon as they are.

#include "engine/text/nv_platform_text_layout.h"

#include <QGlyphRun>
#include <QPainterPath>
#include <QRawFont>
#include <QRectF>
#include <QVarLengthArray>

#include <memory>
#include <vector>

class QTextDocument;

struct SNvTextGlyphItem
{
    SNvTextGlyphItem() = default;
    // Shares the font; a default-constructed QRawFont would allocate only to be replaced.
    explicit SNvTextGlyphItem(const QRawFont& font) : rawFont(font) {}

    QRawFont rawFont;
    QRectF glyphBox;
    QRectF cellBox; // vertical text: the glyph box widened to its column; decorations: the bar
    QPointF position;
    uint32_t glyphIndex = 0;
    uint8_t colorGlyph = 0;
    uint8_t emptyOutline = 0;
    uint8_t decoration = 0;
    std::unique_ptr<QGlyphRun> glyphRun; // colour glyphs only: this one glyph at its position
    // Layout coordinates, winding fill; empty for colour glyphs. Filled when the item is read
    // through CNvQtTextLayout::GetGlyphItem: a layout that is only measured never copies outlines.
    QPainterPath outline;
    int32_t sequence = 0;

    void Translate(qreal dx, qreal dy);

    // The outline at the glyph's origin (shared with the outline cache) and the moves to apply to
    // it, in order: the first places it at the glyph's position, the others are the Translate
    // calls. Applied one by one, so that the outline is exactly what moving it each time gives.
    QPainterPath pendingOutline;
    QVarLengthArray<QPointF, 4> pendingMoves;
    bool outlinePending = false;
    void ResolveOutline();
};

class CNvQtTextLayout : public CNvPlatformTextLayout
{
public:
    void GetLayoutRect(SNvTextRectF* rect) override;
    int GetLineCount() override;
    SNvTextRectF GetLineRect(int line) override;
    int GetGlyphCount(int line) override;
    bool GetGlyphInfo(int line, int index, SNvTextGlyphInfo* info) override;
    bool PerformLayout(void* callerContext) override;

    // The item with its outline (GetGlyphInfo gives the rest without copying outlines).
    const SNvTextGlyphItem* GetGlyphItem(int line, int index);

private:
    friend CNvQtTextLayout* CreateQtTextLayout(const CNvString&, CNvFont*, const SNvTextLayoutOptions&, float, float,
                                               int32_t);
    friend bool NvMeasureQtTextLayout(const CNvString&, CNvFont*, const SNvTextLayoutOptions&, float, float, int32_t,
                                      SNvTextRectF*, SNvTextRectF*);
    CNvQtTextLayout(const CNvString& text, CNvFont* font, const SNvTextLayoutOptions& options, float width, float height,
                    int32_t layoutFlags, bool measureOnly = false);
    ~CNvQtTextLayout() override;

    SNvTextGlyphItem* FindGlyphItem(int line, int index);
    // A horizontal layout made only to be measured: GetBoundingRect's answer from its ink boxes.
    void GetInkBoundingRect(SNvTextRectF* rect);
    void BuildTextDocument();
    void EnsureLayout();
    void PlaceVertically();
    std::unique_ptr<SNvTextGlyphItem> MakeGlyphItem(const QGlyphRun& run, const QRawFont& rawFont, uint32_t glyph,
                                                    const QRectF& box, const QPointF& position, bool color,
                                                    const QPainterPath& outline);
    std::unique_ptr<SNvTextGlyphItem> MakeDecoration(const QRectF& bar);

    std::unique_ptr<QTextDocument> m_document;
    std::vector<std::vector<std::unique_ptr<SNvTextGlyphItem>>> m_lines;
    // A layout made only to be measured keeps the ink box of each glyph and underline bar, in item
    // order, instead of items: its glyph answers carry those boxes and nothing else.
    bool m_measureOnly = false;
    std::vector<std::vector<QRectF>> m_inkBoxes;
    std::vector<QRectF> m_lineRects;
    QRectF m_layoutRect;
    bool m_computed = false;
    int32_t m_nextSequence = 0;
};

// A new layout (one reference), or null without a font or with a non-positive box side.
CNvQtTextLayout* CreateQtTextLayout(const CNvString& text, CNvFont* font, const SNvTextLayoutOptions& options,
                                    float width, float height, int32_t layoutFlags);

// The layout and bounding rectangles that CreateQtTextLayout's layout of the same arguments
// answers, found without making the glyph items (raw fonts, outlines) that measuring never reads.
// False, the rectangles untouched, where that function makes no layout.
bool NvMeasureQtTextLayout(const CNvString& text, CNvFont* font, const SNvTextLayoutOptions& options, float width,
                           float height, int32_t layoutFlags, SNvTextRectF* layoutRect, SNvTextRectF* boundingRect);

// The text with a line break put where a line of it laid out in the font would pass `width` (layout
// units): at a word boundary, or inside a word too long for a line of its own; the spaces at each
// break give way to it. Line breaks of the text stay. The text itself, unchanged, when every line
// fits (or without a font or a usable width), so that a text that fits lays out as before.
CNvString NvBreakTextAtWidth(const CNvString& text, CNvFont* font, float width);

// Whether a raw font draws colour glyphs (its family's first part names an emoji font).
bool NvIsColorGlyphFont(const QRawFont& rawFont);

// Whether a document whose unwrapped lines are all as wide as the widest skips the second layout
// pass at that width, which cannot move them. On by default; tests compare both ways.
void NvSetSkipUnchangedTextRelayout(bool enabled);
