#include "engine/text/nv_qt_text_layout.h"

#include "engine/text/nv_emoji_runs.h"

#include "engine/text/nv_font.h"
#include "engine/text/nv_glyph_outline_cache.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>
#include <QVarLengthArray>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

constexpr float kUnwrappedColumnLimit = 131072.f;

uint32_t WrapModeBits(uint32_t flags)
{
    return (flags >> 12) & 0xF;
}

QTextOption::WrapMode QtWrapMode(uint32_t flags)
{
    switch (WrapModeBits(flags)) {
    case 1:
        return QTextOption::WordWrap;
    case 2:
        return QTextOption::ManualWrap;
    case 3:
        return QTextOption::WrapAnywhere;
    case 4:
        return QTextOption::WrapAtWordBoundaryOrAnywhere;
    default:
        return QTextOption::NoWrap;
    }
}

SNvTextRectF ToTextRect(const QRectF& r)
{
    return SNvTextRectF{float(r.x()), float(r.y()), float(r.width()), float(r.height())};
}

std::atomic<bool> g_skipUnchangedRelayout{true};

// Whether each line of the laid-out document is exactly `width` wide (line widths and the ideal
// width are both whole 1/64 pixel steps, so the comparison is exact).
bool EveryLineSpans(QTextDocument* document, qreal width)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        if (!layout)
            return false;
        for (int l = 0; l < layout->lineCount(); ++l)
            if (layout->lineAt(l).width() != width)
                return false;
    }
    return true;
}

QRectF UniteRects(const QRectF& running, const QRectF& next, bool first)
{
    return first ? next : running.united(next);
}

// Emoji. A caption's font may hold a monochrome picture for some emoji (DejaVu's smiling face), and
// font fallback then draws those as outlines while others come in colour; the joiners and variation
// selectors inside a sequence may fall to yet another font, which takes the sequence apart. Every
// emoji sequence is therefore laid out whole in the colour emoji font.
const char* const kColourEmojiFamily = "Noto Color Emoji";

bool IsPictographic(uint c)
{
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x1FC00 && c <= 0x1FFFD);
}

// Symbols that are text by default and pictures when a variation selector 16 follows.
bool IsTextDefaultSymbol(uint c)
{
    return (c >= 0x2190 && c <= 0x21FF) || (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2460 && c <= 0x24FF) ||
           (c >= 0x25A0 && c <= 0x27BF) || (c >= 0x2900 && c <= 0x297F) || (c >= 0x2B00 && c <= 0x2BFF) ||
           c == 0x00A9 || c == 0x00AE || c == 0x203C || c == 0x2049 || c == 0x2122 || c == 0x2139 ||
           c == 0x3030 || c == 0x303D || c == 0x3297 || c == 0x3299;
}

bool IsKeycapBase(uint c)
{
    return (c >= '0' && c <= '9') || c == '#' || c == '*';
}

// The parts that continue a sequence: variation selector 16, skin tones, tags, the keycap mark.
bool ContinuesEmoji(uint c)
{
    return c == 0xFE0F || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F) || c == 0x20E3;
}

QVector<uint> CodePoints(const QString& text, QVector<int>* starts)
{
    QVector<uint> points;
    for (int i = 0; i < text.size();) {
        starts->append(i);
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            points.append(QChar::surrogateToUcs4(c, text.at(i + 1)));
            i += 2;
        } else {
            points.append(c.unicode());
            i += 1;
        }
    }
    starts->append(text.size());
    return points;
}

} // namespace

void NvMarkEmojiRanges(const QString& text, QVector<QPair<int, int>>* ranges)
{
    QVector<int> starts;
    const QVector<uint> points = CodePoints(text, &starts);
    const int n = points.size();
    for (int i = 0; i < n;) {
        const uint c = points[i];
        const uint next = i + 1 < n ? points[i + 1] : 0;
        const bool startsEmoji = IsPictographic(c) || (IsTextDefaultSymbol(c) && next == 0xFE0F) ||
                                  (IsKeycapBase(c) && (next == 0x20E3 || (next == 0xFE0F && i + 2 < n && points[i + 2] == 0x20E3)));
        if (!startsEmoji) {
            ++i;
            continue;
        }
        int end = i + 1;
        // Two regional indicators are one flag.
        if (c >= 0x1F1E6 && c <= 0x1F1FF && next >= 0x1F1E6 && next <= 0x1F1FF)
            end = i + 2;
        for (;;) {
            while (end < n && ContinuesEmoji(points[end]))
                ++end;
            // A joiner binds the next picture into the same sequence.
            if (end + 1 < n && points[end] == 0x200D &&
                (IsPictographic(points[end + 1]) || IsTextDefaultSymbol(points[end + 1]))) {
                end += 2;
                continue;
            }
            break;
        }
        ranges->append({starts[i], starts[end] - starts[i]});
        i = end;
    }
}

void DrawEmojiFromTheColourFont(QTextDocument* document, const QString& text)
{
    QVector<QPair<int, int>> ranges;
    NvMarkEmojiRanges(text, &ranges);
    if (ranges.isEmpty())
        return;
    QTextCharFormat emoji;
    emoji.setFontFamily(QString::fromLatin1(kColourEmojiFamily));
    QTextCursor cursor(document);
    for (const QPair<int, int>& range : ranges) {
        cursor.setPosition(range.first);
        cursor.setPosition(range.first + range.second, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(emoji);
    }
}

void NvSetSkipUnchangedTextRelayout(bool enabled)
{
    g_skipUnchangedRelayout = enabled;
}

bool NvIsColorGlyphFont(const QRawFont& rawFont)
{
    const QString family = rawFont.familyName().split(QLatin1Char(',')).value(0);
    return family.contains(QLatin1String("Emoji"), Qt::CaseInsensitive);
}

void SNvTextGlyphItem::Translate(qreal dx, qreal dy)
{
    position += QPointF(dx, dy);
    glyphBox.translate(dx, dy);
    cellBox.translate(dx, dy);
    if (glyphRun) {
        QVector<QPointF> positions = glyphRun->positions();
        for (QPointF& p : positions)
            p += QPointF(dx, dy);
        glyphRun->setPositions(positions);
    }
    if (outlinePending)
        pendingMoves.append(QPointF(dx, dy));
    else if (!outline.isEmpty())
        outline.translate(dx, dy);
}

void SNvTextGlyphItem::ResolveOutline()
{
    if (!outlinePending)
        return;
    outlinePending = false;
    outline = pendingOutline;
    pendingOutline = QPainterPath();
    for (int i = 0; i < pendingMoves.size(); ++i) {
        if (i == 0 || !outline.isEmpty())
            outline.translate(pendingMoves[i]);
        if (i == 0)
            outline.setFillRule(Qt::WindingFill);
    }
    pendingMoves.clear();
    // The outline came shared with the outline cache, and an unmoved one still is: the item gets
    // data of its own, whose lazily kept bounds no other thread reads.
    if (outline.elementCount() > 0) {
        const QPainterPath::Element first = outline.elementAt(0);
        outline.setElementPositionAt(0, first.x, first.y);
    }
}

CNvQtTextLayout* CreateQtTextLayout(const CNvString& text, CNvFont* font, const SNvTextLayoutOptions& options,
                                    float width, float height, int32_t layoutFlags)
{
    if (!font || !(width > 0.f) || !(height > 0.f))
        return nullptr;
    return new CNvQtTextLayout(text, font, options, width, height, layoutFlags);
}

CNvString NvBreakTextAtWidth(const CNvString& text, CNvFont* font, float width)
{
    if (text.isEmpty() || !font || !font->EnsureQtFont() || !(width > 0.f) || !std::isfinite(width))
        return text;
    // The document is made as the layout makes its own (font, emoji runs, no margin), so that each
    // line found here is one the layout keeps whole.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(false);
    option.setTextDirection(Qt::LayoutDirectionAuto);
    QTextDocument document;
    document.setDefaultFont(font->GetQFont());
    document.setDefaultTextOption(option);
    document.setPlainText(text);
    document.setDocumentMargin(0);
    DrawEmojiFromTheColourFont(&document, text);
    document.setTextWidth(width);
    // The document lays itself out when asked for its size, not before.
    document.size();
    // Every character of the text, line breaks included, is one position of the document; a text
    // the document holds otherwise is left as it is rather than cut at the wrong places.
    if (document.characterCount() != text.size() + 1)
        return text;
    CNvString broken;
    int copied = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        if (!layout)
            continue;
        for (int l = 0; l + 1 < layout->lineCount(); ++l) {
            const QTextLine line = layout->lineAt(l);
            const int start = block.position() + line.textStart();
            const int end = start + line.textLength();
            int kept = end;
            while (kept > start + 1 && text.at(kept - 1).isSpace())
                --kept;
            if (kept <= copied || end > text.size())
                continue;
            broken += text.midRef(copied, kept - copied);
            broken += QLatin1Char('\n');
            copied = end;
        }
    }
    if (copied == 0)
        return text;
    broken += text.midRef(copied);
    return broken;
}

bool NvMeasureQtTextLayout(const CNvString& text, CNvFont* font, const SNvTextLayoutOptions& options, float width,
                           float height, int32_t layoutFlags, SNvTextRectF* layoutRect, SNvTextRectF* boundingRect)
{
    if (!font || !(width > 0.f) || !(height > 0.f))
        return false;
    // Vertical text places its glyph items itself as it builds them: it is measured through them.
    const bool measureOnly = (layoutFlags & kNvTextLayoutVertical) == 0;
    CNvQtTextLayout* layout = new CNvQtTextLayout(text, font, options, width, height, layoutFlags, measureOnly);
    layout->GetLayoutRect(layoutRect);
    if (measureOnly)
        layout->GetInkBoundingRect(boundingRect);
    else
        layout->GetBoundingRect(boundingRect);
    layout->Release();
    return true;
}

void CNvQtTextLayout::GetInkBoundingRect(SNvTextRectF* rect)
{
    // GetBoundingRect's answer for horizontal text, read from the kept boxes without a glyph query
    // for each: the layout's width, and the glyphs' ink from the highest to the lowest.
    SNvTextRectF layout;
    GetLayoutRect(&layout);
    SNvTextRectF result;
    result.x = layout.x;
    result.w = layout.w;
    SNvTextInkSpan ink;
    for (const std::vector<QRectF>& line : m_inkBoxes) {
        for (const QRectF& box : line) {
            const SNvTextRectF r = ToTextRect(box);
            ink.Add(r.y, r.y + r.h);
        }
    }
    if (!ink.empty) {
        result.y = ink.low;
        result.h = ink.high - ink.low;
    }
    if (rect)
        *rect = result;
}

CNvQtTextLayout::CNvQtTextLayout(const CNvString& text, CNvFont* font, const SNvTextLayoutOptions& options, float width,
                                 float height, int32_t layoutFlags, bool measureOnly)
    : CNvPlatformTextLayout(text, font, options, width, height, layoutFlags), m_measureOnly(measureOnly)
{
    BuildTextDocument();
}

CNvQtTextLayout::~CNvQtTextLayout() = default;

void CNvQtTextLayout::BuildTextDocument()
{
    if (!m_font || !m_font->EnsureQtFont() || m_text.isEmpty())
        return;
    const uint32_t flags = m_options.flags;
    QTextOption option;
    option.setWrapMode(QtWrapMode(flags));
    option.setUseDesignMetrics(false);
    option.setTextDirection(Qt::LayoutDirectionAuto);
    Qt::Alignment alignment = Qt::AlignAbsolute;
    if (flags & 1)
        alignment |= Qt::AlignLeft;
    else if (flags & 2)
        alignment |= Qt::AlignRight;
    else if (flags & 4)
        alignment |= Qt::AlignHCenter;
    if (flags & 8)
        alignment |= Qt::AlignJustify;
    option.setAlignment(alignment);
    if (m_options.tabStopDistance > 0.f)
        option.setTabStopDistance(m_options.tabStopDistance);

    m_document = std::make_unique<QTextDocument>();
    m_document->setDefaultFont(m_font->GetQFont());
    m_document->setDefaultTextOption(option);
    m_document->setPlainText(m_text);
    // After the text: setting the text makes the document's root frame afresh, and the margin set
    // before would go to a frame made only to be thrown away (the one made now keeps it).
    m_document->setDocumentMargin(0);
    DrawEmojiFromTheColourFont(m_document.get(), m_text);
    // Each block keeps the glyphs its layout shaped: the glyph runs read from its lines afterwards
    // would otherwise shape the whole text once more.
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next())
        if (QTextLayout* layout = block.layout())
            layout->setCacheEnabled(true);
    // A non-finite spacing would give every line a NaN position: such a spacing is left out.
    if (m_options.lineSpacing != 0.f && std::isfinite(m_options.lineSpacing)) {
        QTextCursor cursor(m_document.get());
        cursor.select(QTextCursor::Document);
        QTextBlockFormat format;
        format.setLineHeight(m_options.lineSpacing, QTextBlockFormat::LineDistanceHeight);
        cursor.mergeBlockFormat(format);
    }
    const uint32_t wrap = WrapModeBits(flags);
    const bool unwrapped = wrap == 0 || wrap == 2;
    // Lines that are never wrapped and start at the absolute left stand where they stand whatever
    // the document's width: laying the text out a second time at its ideal width (which centred,
    // right-aligned and justified lines need) would change nothing but its cost, for every
    // caption measured at each keystroke.
    const bool leftAligned = (flags & 1) != 0 && !(flags & 8);
    if (IsVertical() || (unwrapped && !leftAligned)) {
        const qreal ideal = m_document->idealWidth();
        // Unwrapped lines break only where the text does; when every one of them is already as wide
        // as the widest, the second pass at the ideal width would align each line in the width it
        // already has and give back the same layout. That is every single-line caption, measured
        // again at each keystroke.
        if (!(unwrapped && !(flags & 8) && g_skipUnchangedRelayout && EveryLineSpans(m_document.get(), ideal)))
            m_document->setTextWidth(ideal);
    } else if (!unwrapped)
        m_document->setTextWidth(m_width);
    if (IsVertical()) {
        PlaceVertically();
        m_computed = true;
        m_document.reset();
    }
}

std::unique_ptr<SNvTextGlyphItem> CNvQtTextLayout::MakeGlyphItem(const QGlyphRun& run, const QRawFont& rawFont,
                                                                 uint32_t glyph, const QRectF& box,
                                                                 const QPointF& position, bool color,
                                                                 const QPainterPath& outline)
{
    auto item = std::make_unique<SNvTextGlyphItem>(rawFont);
    item->glyphBox = box;
    item->position = position;
    item->glyphIndex = glyph;
    item->colorGlyph = color ? 1 : 0;
    item->sequence = m_nextSequence++;
    if (color) {
        item->glyphRun = std::make_unique<QGlyphRun>(run);
        item->glyphRun->setGlyphIndexes({quint32(glyph)});
        item->glyphRun->setPositions({position});
    } else {
        item->pendingOutline = outline;
        item->pendingMoves.append(position);
        item->outlinePending = true;
        item->emptyOutline = outline.elementCount() == 0 ? 1 : 0;
    }
    return item;
}

namespace {

// The box of an underline bar's outline, as the bar's item carries it.
QRectF DecorationBox(const QRectF& bar)
{
    QPainterPath outline;
    outline.addRect(bar);
    return outline.boundingRect();
}

} // namespace

std::unique_ptr<SNvTextGlyphItem> CNvQtTextLayout::MakeDecoration(const QRectF& bar)
{
    auto item = std::make_unique<SNvTextGlyphItem>();
    item->outline.addRect(bar);
    item->outline.setFillRule(Qt::WindingFill);
    item->glyphBox = item->cellBox = item->outline.boundingRect();
    item->position = bar.topLeft();
    item->decoration = 1;
    item->sequence = m_nextSequence++;
    return item;
}

namespace {

// The ink box of a glyph at the origin: colour glyphs by their bitmap box grown by one pixel,
// others by their outline (from the shared outline cache, for the box and the item).
QRectF GlyphBox(const QRawFont& rawFont, uint64_t fontId, uint32_t glyph, bool color, QPainterPath* outline)
{
    if (color)
        return rawFont.boundingRect(glyph).adjusted(-1, -1, 1, 1);
    QRectF bounds;
    *outline = CNvGlyphOutlineCache::Shared().Outline(fontId, rawFont, glyph, &bounds);
    return bounds;
}

// The outline cache's id and the colour check of each raw font met in one layout: a text's runs
// alternate between a few fonts, and naming a font to the cache reads its tables.
class CRunFonts
{
public:
    explicit CRunFonts(int stretch) : m_stretch(stretch) {}
    // The font's outline cache id (0 for colour fonts, which have no outlines) and whether it
    // draws colour glyphs.
    uint64_t Lookup(const QRawFont& font, bool* color)
    {
        for (const SFont& known : m_fonts) {
            if (known.font == font) {
                *color = known.color;
                return known.id;
            }
        }
        SFont added;
        added.font = font;
        added.color = NvIsColorGlyphFont(font);
        added.id = added.color ? 0 : CNvGlyphOutlineCache::Shared().FontId(font, m_stretch);
        m_fonts.push_back(added);
        *color = added.color;
        return added.id;
    }

private:
    struct SFont
    {
        QRawFont font;
        uint64_t id = 0;
        bool color = false;
    };
    std::vector<SFont> m_fonts;
    int m_stretch;
};

} // namespace

void CNvQtTextLayout::EnsureLayout()
{
    if (m_computed || !m_document)
        return;
    m_computed = true;
    const uint32_t flags = m_options.flags;
    const QFont& qfont = m_font->GetQFont();
    const bool spaced = m_font->IsAbsoluteLetterSpacing() ? m_font->GetLetterSpacing() > 0.f
                                                           : m_font->GetLetterSpacing() > 100.f;
    const qreal shift = spaced ? std::floor(0.5 * qfont.letterSpacing()) : 0.0;
    const bool underline = (flags & 0x10000) != 0;
    // Only underlines stand on the descent: the metrics are asked only for them.
    const float descent = underline ? m_font->GetDescent() : 0.f;

    qreal maxWidth = 0;
    qreal bottom = 0;
    CRunFonts runFonts(qfont.stretch());
    m_document->documentLayout(); // lays the document out
    (void)m_document->size();
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        QTextLayout* layout = block.layout();
        if (!layout)
            continue;
        const QPointF origin = layout->position();
        for (int l = 0; l < layout->lineCount(); ++l) {
            const QTextLine line = layout->lineAt(l);
            std::vector<std::unique_ptr<SNvTextGlyphItem>> items;
            std::vector<QRectF> boxes;
            bool placed = false;
            qreal firstY = 0;
            for (const QGlyphRun& run : line.glyphRuns()) {
                const QRawFont rawFont = run.rawFont();
                bool color = false;
                const uint64_t fontId = runFonts.Lookup(rawFont, &color);
                const QVector<quint32> glyphs = run.glyphIndexes();
                const QVector<QPointF> positions = run.positions();
                const int count = std::min(glyphs.size(), positions.size());
                // Measuring reads only the boxes: the run's outline boxes come in one look-up.
                QVarLengthArray<QRectF, 64> outlineBoxes;
                if (m_measureOnly && !color) {
                    outlineBoxes.resize(count);
                    CNvGlyphOutlineCache::Shared().Bounds(fontId, rawFont, glyphs.constData(), count,
                                                          outlineBoxes.data());
                }
                for (int g = 0; g < count; ++g) {
                    const QPointF position = origin + positions[g] + QPointF(shift, 0);
                    if (!placed) {
                        firstY = position.y();
                        placed = true;
                    }
                    QPainterPath outline;
                    const QRectF box =
                        (outlineBoxes.isEmpty() ? GlyphBox(rawFont, fontId, glyphs[g], color, &outline)
                                                : outlineBoxes[g])
                            .translated(position);
                    if (m_measureOnly)
                        boxes.push_back(box);
                    else
                        items.push_back(MakeGlyphItem(run, rawFont, glyphs[g], box, position, color, outline));
                }
            }
            QRectF rect = line.naturalTextRect().translated(origin);
            if (rect.width() <= 0)
                rect.setWidth(1);
            maxWidth = std::max(maxWidth, rect.width());
            if (underline && placed) {
                const qreal y0 = firstY + descent;
                const QRectF bar(QPointF(float(rect.left()), y0), QPointF(float(rect.right()), y0 + m_underlineThickness));
                if (m_measureOnly)
                    boxes.push_back(DecorationBox(bar));
                else
                    items.push_back(MakeDecoration(bar));
            }
            m_lines.push_back(std::move(items));
            m_inkBoxes.push_back(std::move(boxes));
            m_lineRects.push_back(rect);
        }
        if (!m_lineRects.empty())
            bottom = m_lineRects.back().bottom();
    }

    qreal h = 0;
    if (flags & 0x80)
        h = (m_height - bottom) * 0.5;
    else if (flags & 0x40)
        h = m_height - bottom;
    const uint32_t lineAlign = (flags >> 8) & 0xF;
    const bool realign = lineAlign != 0 && lineAlign != (flags & 7);
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const qreal w = m_lineRects[i].width();
        qreal dx = 0;
        if (realign) {
            if (lineAlign == 1)
                dx = (flags & 4) ? (w - maxWidth) * 0.5 : (flags & 2) ? w - maxWidth : 0;
            else if (lineAlign == 4)
                dx = (flags & 1) ? (maxWidth - w) * 0.5 : (flags & 2) ? (w - maxWidth) * 0.5 : 0;
            else
                dx = (flags & 1) ? maxWidth - w : (flags & 4) ? (maxWidth - w) * 0.5 : 0;
        }
        if (h != 0 || std::isnan(h) || realign) {
            for (auto& item : m_lines[i])
                item->Translate(dx, h);
            for (QRectF& box : m_inkBoxes[i])
                box.translate(dx, h);
            m_lineRects[i].translate(dx, h);
        }
    }
    for (size_t i = 0; i < m_lineRects.size(); ++i)
        m_layoutRect = UniteRects(m_layoutRect, m_lineRects[i], i == 0);
    if (underline && !m_layoutRect.isEmpty())
        m_layoutRect.adjust(0, -m_underlineThickness, 0, m_underlineThickness);
    m_document.reset();
}

void CNvQtTextLayout::PlaceVertically()
{
    const uint32_t flags = m_options.flags;
    const float column = 2.f * m_font->GetCharAdvance('X');
    const float fontHeight = m_font->GetHeight();
    const float spacing = m_font->GetLetterSpacing();
    const float step = m_font->IsAbsoluteLetterSpacing() ? fontHeight + spacing : fontHeight * spacing / 100.f;
    const uint32_t wrap = WrapModeBits(flags);
    const bool wrapping = wrap != 0 && wrap != 2;
    const float limit = wrapping ? (m_height > 0.f ? m_height : 0.f) : kUnwrappedColumnLimit;
    const float ascent = m_font->GetAscent();
    const float lineSpacing = std::isfinite(m_options.lineSpacing) ? m_options.lineSpacing : 0.f;

    struct SColumn
    {
        std::vector<std::unique_ptr<SNvTextGlyphItem>> items;
        float left = 0.f;
    };
    std::vector<SColumn> columns;
    SColumn current;
    float columnLeft = m_width - column;
    float columnCentre = m_width - column * 0.5f;
    float y = ascent;
    float total = 0.f;
    float maxBottom = 0.f;
    float columnBottom = 0.f;
    current.left = columnLeft;
    auto closeColumn = [&] {
        maxBottom = std::max(maxBottom, columnBottom);
        columnBottom = 0.f;
        y = ascent;
        total += column + (columns.empty() ? 0.f : lineSpacing);
        columns.push_back(std::move(current));
        current = SColumn();
        columnLeft -= column + lineSpacing;
        columnCentre -= column + lineSpacing;
        current.left = columnLeft;
    };

    CRunFonts runFonts(m_font->GetQFont().stretch());
    (void)m_document->size();
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        QTextLayout* layout = block.layout();
        if (!layout)
            continue;
        for (int l = 0; l < layout->lineCount(); ++l) {
            const QTextLine line = layout->lineAt(l);
            for (const QGlyphRun& run : line.glyphRuns()) {
                const QRawFont rawFont = run.rawFont();
                bool color = false;
                const uint64_t fontId = runFonts.Lookup(rawFont, &color);
                const QVector<quint32> glyphs = run.glyphIndexes();
                for (int g = 0; g < glyphs.size(); ++g) {
                    QPainterPath outline;
                    QRectF box = GlyphBox(rawFont, fontId, glyphs[g], color, &outline);
                    if (wrapping && !current.items.empty() && box.bottom() + y > limit)
                        closeColumn();
                    const QPointF position(columnCentre - box.center().x(), y);
                    box.translate(position);
                    columnBottom = float(box.bottom());
                    auto item = MakeGlyphItem(run, rawFont, glyphs[g], box, position, color, outline);
                    item->cellBox = QRectF(QPointF(columnLeft, box.top()), QPointF(columnLeft + column, box.bottom()));
                    current.items.push_back(std::move(item));
                    y += step;
                }
            }
            closeColumn();
        }
    }

    float dx = 0.f, dy = 0.f;
    if (flags & 0x40)
        dx = total - m_width;
    else if (flags & 0x80)
        dx = (total - m_width) * 0.5f;
    if (flags & 2)
        dy = m_height - maxBottom;
    else if (flags & 4)
        dy = (m_height - maxBottom) * 0.5f;
    uint32_t lineAlign = (flags >> 8) & 0xF;
    if (lineAlign == 0)
        lineAlign = flags & 7;
    bool first = true;
    for (SColumn& c : columns) {
        const float m = c.items.empty() ? 0.f : float(c.items.back()->glyphBox.bottom());
        float offsetY = dy;
        if (lineAlign & 2)
            offsetY = maxBottom - m + dy;
        else if (lineAlign & 4)
            offsetY = (maxBottom - m) * 0.5f + dy;
        QRectF rect;
        for (size_t i = 0; i < c.items.size(); ++i) {
            c.items[i]->Translate(dx, offsetY);
            rect = UniteRects(rect, c.items[i]->cellBox, i == 0);
        }
        if (c.items.empty()) {
            float top = dy;
            if (lineAlign & 2)
                top = dy + maxBottom - 1.f;
            else if (lineAlign & 4)
                top = dy + std::max(maxBottom * 0.5f - 1.f, 0.f);
            rect = QRectF(c.left + dx, top, column, 1.0);
        } else if (flags & 0x10000) {
            const qreal right = rect.left() - GetUnderlineGap();
            c.items.push_back(MakeDecoration(QRectF(QPointF(right - m_underlineThickness, rect.top()),
                                                    QPointF(right, rect.bottom()))));
        }
        m_lineRects.push_back(rect);
        m_layoutRect = UniteRects(m_layoutRect, rect, first);
        first = false;
        m_lines.push_back(std::move(c.items));
    }
    if ((flags & 0x10000) && !m_layoutRect.isEmpty())
        m_layoutRect.adjust(-m_underlineThickness, 0, m_underlineThickness, 0);
}

void CNvQtTextLayout::GetLayoutRect(SNvTextRectF* rect)
{
    EnsureLayout();
    if (!rect)
        return;
    *rect = ToTextRect(m_layoutRect);
    AnchorEmptyRect(rect);
}

int CNvQtTextLayout::GetLineCount()
{
    EnsureLayout();
    return int(m_measureOnly ? m_inkBoxes.size() : m_lines.size());
}

SNvTextRectF CNvQtTextLayout::GetLineRect(int line)
{
    EnsureLayout();
    if (line < 0 || size_t(line) >= m_lineRects.size())
        return SNvTextRectF();
    return ToTextRect(m_lineRects[size_t(line)]);
}

int CNvQtTextLayout::GetGlyphCount(int line)
{
    EnsureLayout();
    if (m_measureOnly)
        return line < 0 || size_t(line) >= m_inkBoxes.size() ? 0 : int(m_inkBoxes[size_t(line)].size());
    if (line < 0 || size_t(line) >= m_lines.size())
        return 0;
    return int(m_lines[size_t(line)].size());
}

SNvTextGlyphItem* CNvQtTextLayout::FindGlyphItem(int line, int index)
{
    EnsureLayout();
    if (line < 0 || size_t(line) >= m_lines.size())
        return nullptr;
    const auto& items = m_lines[size_t(line)];
    if (index < 0 || size_t(index) >= items.size())
        return nullptr;
    return items[size_t(index)].get();
}

const SNvTextGlyphItem* CNvQtTextLayout::GetGlyphItem(int line, int index)
{
    SNvTextGlyphItem* item = FindGlyphItem(line, index);
    if (item)
        item->ResolveOutline();
    return item;
}

bool CNvQtTextLayout::GetGlyphInfo(int line, int index, SNvTextGlyphInfo* info)
{
    if (m_measureOnly) {
        if (!info || index < 0 || index >= GetGlyphCount(line))
            return false;
        const SNvTextRectF box = ToTextRect(m_inkBoxes[size_t(line)][size_t(index)]);
        *info = SNvTextGlyphInfo();
        info->boxX = box.x;
        info->boxY = box.y;
        info->boxW = box.w;
        info->boxH = box.h;
        return true;
    }
    const SNvTextGlyphItem* item = FindGlyphItem(line, index);
    if (!item || !info)
        return false;
    info->x = float(item->position.x());
    info->y = float(item->position.y());
    const SNvTextRectF box = ToTextRect(item->glyphBox);
    info->boxX = box.x;
    info->boxY = box.y;
    info->boxW = box.w;
    info->boxH = box.h;
    info->colorGlyph = item->colorGlyph;
    info->emptyOutline = item->emptyOutline;
    info->decoration = item->decoration;
    info->sequence = item->sequence;
    return true;
}

bool CNvQtTextLayout::PerformLayout(void*)
{
    EnsureLayout();
    return true;
}
