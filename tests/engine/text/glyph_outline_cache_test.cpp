// The glyph outline cache: outlines equal to the raw font's own, fonts that differ in face, size,
// weight, style, stretch or hinting never share an entry, the bound clears it without changing a
// result, and layouts read the same outlines through it. Unwrapped lines laid out once stand where
// plain Qt puts them.

#include "engine/text/nv_glyph_outline_cache.h"
#include "engine/text/nv_font.h"
#include "engine/text/nv_qt_text_layout.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

QRawFont OutlineTestRawFont(const char* family, int pixelSize, int weight = QFont::Normal,
                            QFont::Style style = QFont::StyleNormal,
                            QFont::HintingPreference hinting = QFont::PreferDefaultHinting)
{
    QFont font(QString::fromUtf8(family));
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setStyle(style);
    font.setHintingPreference(hinting);
    font.setStyleStrategy(QFont::PreferOutline);
    return QRawFont::fromFont(font);
}

quint32 OutlineTestGlyph(const QRawFont& font, QChar c)
{
    const QVector<quint32> glyphs = font.glyphIndexesForString(QString(c));
    return glyphs.isEmpty() ? 0 : glyphs.front();
}

// Exact equality, element by element (QPainterPath's operator== is fuzzy).
bool SamePath(const QPainterPath& a, const QPainterPath& b)
{
    if (a.elementCount() != b.elementCount() || a.fillRule() != b.fillRule())
        return false;
    for (int i = 0; i < a.elementCount(); ++i) {
        const QPainterPath::Element x = a.elementAt(i), y = b.elementAt(i);
        if (x.type != y.type || x.x != y.x || x.y != y.y)
            return false;
    }
    return true;
}

struct SOutlineCase
{
    const char* family;
    int pixelSize;
    int weight;
    QFont::Style style;
    QFont::HintingPreference hinting;
    int stretch;
};

const SOutlineCase kOutlineCases[] = {
    {"DejaVu Sans", 40, QFont::Normal, QFont::StyleNormal, QFont::PreferDefaultHinting, 100},
    {"DejaVu Sans", 20, QFont::Normal, QFont::StyleNormal, QFont::PreferDefaultHinting, 100},
    {"DejaVu Sans", 40, QFont::Bold, QFont::StyleNormal, QFont::PreferDefaultHinting, 100},
    {"DejaVu Sans", 40, QFont::Normal, QFont::StyleItalic, QFont::PreferDefaultHinting, 100},
    {"DejaVu Sans", 40, QFont::Normal, QFont::StyleNormal, QFont::PreferNoHinting, 100},
    {"DejaVu Sans", 40, QFont::Normal, QFont::StyleNormal, QFont::PreferDefaultHinting, 150},
    {"DejaVu Sans Mono", 40, QFont::Normal, QFont::StyleNormal, QFont::PreferDefaultHinting, 100},
    {"DejaVu Serif", 40, QFont::Normal, QFont::StyleNormal, QFont::PreferDefaultHinting, 100},
    {"Noto Sans CJK SC", 40, QFont::Normal, QFont::StyleNormal, QFont::PreferDefaultHinting, 100},
};

TEST(GlyphOutlineCache, OutlinesEqualTheRawFontsAndFontsNeverShareEntries)
{
    CNvGlyphOutlineCache cache;
    const QString text = QStringLiteral("Ag&@字");
    std::vector<uint64_t> ids;
    // Twice over: the first pass fills the cache, the second is served from it; each pass visits
    // every font, so that an entry keyed too coarsely would be found under another font.
    for (int pass = 0; pass < 2; ++pass) {
        ids.clear();
        for (const SOutlineCase& row : kOutlineCases) {
            const QRawFont font = OutlineTestRawFont(row.family, row.pixelSize, row.weight, row.style, row.hinting);
            ASSERT_TRUE(font.isValid()) << row.family;
            const uint64_t id = cache.FontId(font, row.stretch);
            ASSERT_NE(id, 0u);
            EXPECT_EQ(cache.FontId(font, row.stretch), id) << "one font, one id";
            ids.push_back(id);
            for (const QChar c : text) {
                const quint32 glyph = OutlineTestGlyph(font, c);
                const QPainterPath direct = font.pathForGlyph(glyph);
                QRectF bounds;
                const QPainterPath cached = cache.Outline(id, font, glyph, &bounds);
                EXPECT_TRUE(SamePath(cached, direct))
                    << row.family << " " << row.pixelSize << " weight " << row.weight << " style " << row.style
                    << " hinting " << row.hinting << " stretch " << row.stretch << " '" << QString(c).toStdString()
                    << "' pass " << pass;
                EXPECT_EQ(bounds, direct.boundingRect());
            }
        }
        for (size_t i = 0; i < ids.size(); ++i)
            for (size_t j = i + 1; j < ids.size(); ++j)
                EXPECT_NE(ids[i], ids[j]) << "cases " << i << " and " << j << " share an id";
    }
    EXPECT_EQ(cache.FontCount(), int(std::size(kOutlineCases)));

    // Two sizes of one face: what was cached at one size is never handed out at the other.
    CNvGlyphOutlineCache sizes;
    const QRawFont small = OutlineTestRawFont("DejaVu Sans", 20);
    const QRawFont large = OutlineTestRawFont("DejaVu Sans", 40);
    const quint32 a = OutlineTestGlyph(small, QLatin1Char('A'));
    sizes.Outline(sizes.FontId(small, 100), small, a);
    const QPainterPath largeA = sizes.Outline(sizes.FontId(large, 100), large, a);
    EXPECT_TRUE(SamePath(largeA, large.pathForGlyph(a)));
    EXPECT_FALSE(SamePath(largeA, small.pathForGlyph(a)));
}

TEST(GlyphOutlineCache, TheBoundClearsWithoutChangingResults)
{
    const QRawFont font = OutlineTestRawFont("DejaVu Sans", 32);
    const QRawFont other = OutlineTestRawFont("DejaVu Serif", 32);
    CNvGlyphOutlineCache cache(4, 1);
    const QString text = QStringLiteral("abcdefghij");
    for (int pass = 0; pass < 2; ++pass) {
        for (const QRawFont* f : {&font, &other}) {
            const uint64_t id = cache.FontId(*f, 100);
            for (const QChar c : text) {
                const quint32 glyph = OutlineTestGlyph(*f, c);
                EXPECT_TRUE(SamePath(cache.Outline(id, *f, glyph), f->pathForGlyph(glyph))) << pass;
                EXPECT_LE(cache.OutlineCount(), 4);
            }
            EXPECT_EQ(cache.FontCount(), 1);
        }
    }
    // An id from before a clearing is never given to another font: it only misses.
    const uint64_t old = cache.FontId(font, 100);
    const uint64_t next = cache.FontId(other, 100);
    EXPECT_NE(old, next);
    const quint32 glyph = OutlineTestGlyph(other, QLatin1Char('x'));
    EXPECT_TRUE(SamePath(cache.Outline(next, other, glyph), other.pathForGlyph(glyph)));
    // An invalid font has no id and still gets the raw font's (empty) answer.
    EXPECT_EQ(cache.FontId(QRawFont(), 100), 0u);
}

// Outlines handed out own their data. A painter drawing a path builds (and later frees) a drawable
// form inside the path's shared data without detaching, so two threads drawing copies that share
// the cache's data corrupt each other: the caption text of several storyboards drawn at once.
TEST(GlyphOutlineCache, OutlinesHandedOutShareNoData)
{
    const QRawFont font = OutlineTestRawFont("DejaVu Sans", 48);
    CNvGlyphOutlineCache cache;
    const uint64_t id = cache.FontId(font, 100);
    const quint32 glyph = OutlineTestGlyph(font, QLatin1Char('g'));
    const QPainterPath first = cache.Outline(id, font, glyph);  // a miss
    const QPainterPath second = cache.Outline(id, font, glyph); // a hit
    const QPainterPath third = cache.Outline(id, font, glyph);
    ASSERT_GT(first.elementCount(), 0);
    // A path is one pointer to its (implicitly shared) data: paths sharing data hold the same one.
    static_assert(sizeof(QPainterPath) == sizeof(void*), "a path holds one data pointer");
    const auto data = [](const QPainterPath& path) { return *reinterpret_cast<const void* const*>(&path); };
    EXPECT_NE(data(first), data(second));
    EXPECT_NE(data(second), data(third));
    EXPECT_TRUE(SamePath(second, font.pathForGlyph(glyph)));
    EXPECT_TRUE(SamePath(first, second));
}

// Four threads lay out and draw the same glyphs through the shared cache while another clears it
// (run under ThreadSanitizer too): every drawing equals the one made alone.
TEST(GlyphOutlineCache, ThreadsDrawTheSameGlyphsAtOnce)
{
    const QString text = QStringLiteral("Agy&@");
    CNvGlyphOutlineCache cache(8, 4);
    const auto draw = [&](const QRawFont& font) {
        QImage image(320, 80, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::red, 3)); // an outline as well as a fill
        painter.setBrush(Qt::white);
        const uint64_t id = cache.FontId(font, 100);
        float x = 4;
        for (const QChar c : text) {
            const quint32 glyph = OutlineTestGlyph(font, c);
            painter.drawPath(cache.Outline(id, font, glyph).translated(x, 60));
            x += 56;
        }
        painter.end();
        return image;
    };
    const QImage alone = draw(OutlineTestRawFont("DejaVu Sans", 48));
    std::atomic<bool> done{false};
    std::atomic<int> different{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            const QRawFont font = OutlineTestRawFont("DejaVu Sans", 48); // each thread its own raw font
            for (int round = 0; round < 40; ++round)
                if (draw(font) != alone)
                    ++different;
        });
    }
    std::thread clearer([&] {
        while (!done.load())
            cache.Clear();
    });
    for (std::thread& t : threads)
        t.join();
    done.store(true);
    clearer.join();
    EXPECT_EQ(different.load(), 0);
}

TEST(GlyphOutlineCache, LayoutsGiveTheRawFontsOutlinesAtTheirPositions)
{
    SNvFontDesc desc;
    desc.family = QStringLiteral("DejaVu Sans");
    desc.size = 36;
    CNvFont* font = nullptr;
    CreateFont(desc, 0, &font);
    ASSERT_NE(font, nullptr);
    SNvTextLayoutOptions options;
    InitTextLayoutOptions(&options);
    const QString text = QStringLiteral("Typing typing 字幕");
    for (int round = 0; round < 2; ++round) {
        for (int32_t vertical : {0, 1}) {
            CNvQtTextLayout* layout =
                CreateQtTextLayout(text, font, options, 2000, 2000, vertical ? kNvTextLayoutVertical : 1);
            ASSERT_NE(layout, nullptr);
            int checked = 0;
            for (int line = 0; line < layout->GetLineCount(); ++line) {
                for (int i = 0; i < layout->GetGlyphCount(line); ++i) {
                    const SNvTextGlyphItem* item = layout->GetGlyphItem(line, i);
                    if (item->decoration || item->colorGlyph)
                        continue;
                    QPainterPath expected = item->rawFont.pathForGlyph(item->glyphIndex);
                    expected.translate(item->position);
                    expected.setFillRule(Qt::WindingFill);
                    EXPECT_TRUE(SamePath(item->outline, expected)) << "round " << round << " line " << line
                                                                   << " glyph " << i << " vertical " << vertical;
                    ++checked;
                }
            }
            EXPECT_GE(checked, text.size() - 3);
            layout->Release();
        }
    }
    font->Release();
}

} // namespace

namespace {

// Glyph positions of plain Qt laying the text out at its ideal width, as the layout's options say.
std::vector<QPointF> IdealWidthPositions(const QString& text, const QFont& font, Qt::Alignment alignment)
{
    QTextDocument document;
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setUseDesignMetrics(false);
    option.setTextDirection(Qt::LayoutDirectionAuto);
    option.setAlignment(Qt::AlignAbsolute | alignment);
    document.setDefaultFont(font);
    document.setDefaultTextOption(option);
    document.setDocumentMargin(0);
    document.setPlainText(text);
    document.setTextWidth(document.idealWidth());
    (void)document.size();
    std::vector<QPointF> positions;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextLayout* layout = block.layout();
        for (int l = 0; layout && l < layout->lineCount(); ++l)
            for (const QGlyphRun& run : layout->lineAt(l).glyphRuns())
                for (const QPointF& p : run.positions())
                    positions.push_back(layout->position() + p);
    }
    return positions;
}

} // namespace

// Unwrapped lines are laid out once when they start at the left; whatever the alignment, every
// glyph stands where plain Qt puts it at the text's ideal width.
TEST(TextLayoutPlacement, UnwrappedLinesStandWhereTheIdealWidthPutsThem)
{
    SNvFontDesc desc;
    desc.family = QStringLiteral("DejaVu Sans");
    desc.size = 30;
    CNvFont* font = nullptr;
    CreateFont(desc, 0, &font);
    ASSERT_NE(font, nullptr);
    const struct
    {
        uint32_t flags;
        Qt::Alignment alignment;
    } alignments[] = {{1, Qt::AlignLeft}, {4, Qt::AlignHCenter}, {2, Qt::AlignRight}};
    const QString texts[] = {QStringLiteral("Short\nA much longer second line"),
                             QStringLiteral("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd\nabc def"),
                             QStringLiteral("one\u2028two lines in one block, manually")};
    for (const auto& a : alignments) {
        for (const QString& text : texts) {
            for (uint32_t wrap : {0u, 2u}) {
                SNvTextLayoutOptions options;
                InitTextLayoutOptions(&options);
                options.flags = a.flags | (wrap << 12);
                CNvQtTextLayout* layout = CreateQtTextLayout(text, font, options, 2000, 2000, 1);
                ASSERT_NE(layout, nullptr);
                std::vector<QPointF> positions;
                for (int line = 0; line < layout->GetLineCount(); ++line)
                    for (int i = 0; i < layout->GetGlyphCount(line); ++i) {
                        SNvTextGlyphInfo info;
                        ASSERT_TRUE(layout->GetGlyphInfo(line, i, &info));
                        if (!info.decoration)
                            positions.emplace_back(info.x, info.y);
                    }
                const std::vector<QPointF> expected = IdealWidthPositions(text, font->GetQFont(), a.alignment);
                ASSERT_EQ(positions.size(), expected.size()) << text.toStdString();
                for (size_t i = 0; i < positions.size(); ++i) {
                    EXPECT_FLOAT_EQ(float(positions[i].x()), float(expected[i].x()))
                        << text.toStdString() << " alignment " << a.flags << " wrap " << wrap << " glyph " << i;
                    EXPECT_FLOAT_EQ(float(positions[i].y()), float(expected[i].y())) << text.toStdString();
                }
                layout->Release();
            }
        }
    }
    font->Release();
}
