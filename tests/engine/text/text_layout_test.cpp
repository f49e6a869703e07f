// Text layouts: options, line re-alignment, underlines, vertical CJK columns and their wrapping,
// fitting to a box, right-to-left text under absolute alignment, empty and break-only texts,
// colour glyphs with and without a colour font, bounding rectangles.

#include "engine/text/nv_font.h"
#include "engine/text/nv_emoji_runs.h"
#include "engine/text/nv_qt_text_layout.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include <limits>
#include <memory>

using namespace vantrel::test;

namespace {

// Calls Release() instead of delete, so the three pointer aliases built on it give up one
// reference when they go out of scope. unique_ptr skips its deleter for a null pointer, so the
// check matters only to direct callers.
template <typename T> struct Releaser
{
    void operator()(T* p) const
    {
        if (p)
            p->Release();
    }
};
using FontPtr = std::unique_ptr<CNvFont, Releaser<CNvFont>>;
using LayoutPtr = std::unique_ptr<CNvQtTextLayout, Releaser<CNvQtTextLayout>>;
using PlatformLayoutPtr = std::unique_ptr<CNvPlatformTextLayout, Releaser<CNvPlatformTextLayout>>;

// Sets only the family and size, so the other descriptor fields keep the defaults of SNvFontDesc.
// The font comes back through an out pointer that starts null; if CreateFont writes nothing, the
// result is an empty FontPtr that callers can test. The vertical tests pass 1 as the flags.
FontPtr Font(const char* family, float size, int flags = 0)
{
    SNvFontDesc desc;
    desc.family = QString::fromUtf8(family);
    desc.size = size;
    CNvFont* font = nullptr;
    CreateFont(desc, flags, &font);
    return FontPtr(font);
}

// Replaces the default flags outright instead of adding to them: a caller passing 4 gets no
// wrapping, although the defaults include the word wrap bit. Line spacing and tab distance keep
// their defaults. The default box is 1000 by 600, which is where the expected 500, 990 and 600 in
// the tests come from.
LayoutPtr Layout(const QString& text, CNvFont* font, uint32_t flags, float width = 1000, float height = 600,
                 int32_t layoutFlags = 1)
{
    SNvTextLayoutOptions options;
    InitTextLayoutOptions(&options);
    options.flags = flags;
    return LayoutPtr(CreateQtTextLayout(text, font, options, width, height, layoutFlags));
}

// Copies the information of each glyph in the order of the line. Underline bars count as glyphs
// too, so on an underlined line with text the last entry is the bar.
std::vector<SNvTextGlyphInfo> Glyphs(CNvPlatformTextLayout* layout, int line)
{
    std::vector<SNvTextGlyphInfo> glyphs;
    for (int i = 0; i < layout->GetGlyphCount(line); ++i) {
        SNvTextGlyphInfo info;
        EXPECT_TRUE(layout->GetGlyphInfo(line, i, &info));
        glyphs.push_back(info);
    }
    return glyphs;
}

// Takes the smallest left edge over the glyphs of every line whose box has a width; glyphs with an
// empty box would otherwise pull in positions where nothing is drawn. With no ink at all the
// result is the largest float, so a check that the text starts near the left edge fails instead of
// passing by accident.
float InkLeft(CNvPlatformTextLayout* layout)
{
    float left = std::numeric_limits<float>::max();
    for (int line = 0; line < layout->GetLineCount(); ++line)
        for (const SNvTextGlyphInfo& g : Glyphs(layout, line))
            if (g.boxW > 0)
                left = std::min(left, g.boxX);
    return left;
}

float InkRight(CNvPlatformTextLayout* layout)
{
    // lowest() is the most negative float. min() would be the smallest positive one and would hide
    // ink lying at negative positions.
    float right = std::numeric_limits<float>::lowest();
    for (int line = 0; line < layout->GetLineCount(); ++line)
        for (const SNvTextGlyphInfo& g : Glyphs(layout, line))
            if (g.boxW > 0)
                right = std::max(right, g.boxX + g.boxW);
    return right;
}

// Adds no bit; it is there to make a call state its wrapping. The wrap mode sits in the flags from
// bit 12 up.
constexpr uint32_t kNoWrap = 0;
constexpr uint32_t kWordWrap = 1 << 12;
constexpr uint32_t kUnderline = 1 << 16;

} // namespace

TEST(TextLayoutOptions, DefaultsAndRefusedBoxes)
{
    SNvTextLayoutOptions options;
    // A value other than the default, so the check on the flags proves that the initialiser
    // overwrites what was there.
    options.flags = 7;
    InitTextLayoutOptions(&options);
    // Includes 1, left alignment, and 0x1000, the same bit as kWordWrap.
    EXPECT_EQ(options.flags, 0x41001u);
    EXPECT_EQ(options.lineSpacing, 0.f);
    EXPECT_EQ(options.tabStopDistance, -1.f);
    FontPtr font = Font("DejaVu Sans", 40);
    // The refused calls are compared as raw pointers: null is expected, so there is nothing to
    // release.
    EXPECT_EQ(CreateQtTextLayout("A", nullptr, options, 100, 100, 1), nullptr);
    EXPECT_EQ(CreateQtTextLayout("A", font.get(), options, 0, 100, 1), nullptr);
    EXPECT_EQ(CreateQtTextLayout("A", font.get(), options, 100, -1, 1), nullptr);
    // NaN compares false with everything, so a guard written only as "width <= 0" would let it
    // through. This case and the one for the height below keep the guard covering it.
    EXPECT_EQ(CreateQtTextLayout("A", font.get(), options, std::nanf(""), 100, 1), nullptr);
    SNvTextRectF rect, bounds;
    // Measuring has to refuse the same input as creating a layout, but reports it by returning
    // false.
    EXPECT_FALSE(NvMeasureQtTextLayout("A", nullptr, options, 100, 100, 1, &rect, &bounds));
    EXPECT_FALSE(NvMeasureQtTextLayout("A", font.get(), options, 0, 100, 1, &rect, &bounds));
    EXPECT_FALSE(NvMeasureQtTextLayout("A", font.get(), options, 100, std::nanf(""), 1, &rect, &bounds));
    LayoutPtr layout(CreateQtTextLayout("A", font.get(), options, 100, 100, 1));
    ASSERT_NE(layout, nullptr);
    // At size 40 the bar is 2 units thick. The underline tests below use the same font and size
    // and build their expected 2 and 4 on this value.
    EXPECT_FLOAT_EQ(layout->GetUnderlineThickness(), 2.f);
    EXPECT_TRUE(layout->IsLaidOut(nullptr));
}

TEST(TextLayoutHorizontal, LineAlignmentInsideTheBlock)
{
    // Three lines of different widths in a block aligned one way, its lines another.
    const QString text = QStringLiteral("AB\nABCDEFGHIJ\nABCDE");
    FontPtr font = Font("DejaVu Sans", 40);
    // The low bits align the block (1 left, 2 right, 4 centre) and the same values shifted by 8
    // align the lines inside it, so 4 | (1 << 8) is a centred block with left-aligned lines. The
    // last field picks what must coincide: 0 left edges, 1 right edges, 2 centres.
    const struct { const char* what; uint32_t flags; int edge; } rows[] = {
        {"centred text, lines left", 4 | (1 << 8), 0},
        {"right text, lines left", 2 | (1 << 8), 0},
        {"left text, lines right", 1 | (2 << 8), 1},
        {"centred text, lines right", 4 | (2 << 8), 1},
        {"left text, lines centred", 1 | (4 << 8), 2},
        {"right text, lines centred", 2 | (4 << 8), 2},
    };
    for (const auto& row : rows) {
        LayoutPtr layout = Layout(text, font.get(), row.flags);
        ASSERT_EQ(layout->GetLineCount(), 3) << row.what;
        // The ten-letter middle line is the widest and so defines the block the other two are
        // aligned in.
        const SNvTextRectF widest = layout->GetLineRect(1);
        for (int line = 0; line < 3; ++line) {
            // Works out all three offsets from the widest line, for the left edge, right edge and
            // centre; the row then selects the one that must be zero. The other two are not
            // checked, as they differ for the shorter lines.
            const SNvTextRectF r = layout->GetLineRect(line);
            const float at[] = {r.x - widest.x, (r.x + r.w) - (widest.x + widest.w),
                                (r.x + r.w * 0.5f) - (widest.x + widest.w * 0.5f)};
            EXPECT_NEAR(at[row.edge], 0.f, 0.01f) << row.what << " line " << line;
            // The glyphs move with their line.
            const auto glyphs = Glyphs(layout.get(), line);
            ASSERT_FALSE(glyphs.empty());
            // Catches a realignment that moves the line rectangles but leaves the glyphs where the
            // first alignment put them.
            EXPECT_NEAR(glyphs.front().x, r.x, 2.f) << row.what << " line " << line;
        }
    }
    // Without line alignment centred lines stay centred: their left edges differ. Unwrapped text
    // is as wide as its widest line; wrapped text is as wide as the box.
    LayoutPtr centred = Layout(text, font.get(), 4);
    // "AB" is much narrower than the ten letters, so when both are centred it starts well to the
    // right of them.
    EXPECT_GT(centred->GetLineRect(0).x - centred->GetLineRect(1).x, 50.f);
    EXPECT_NEAR(centred->GetLineRect(0).x + centred->GetLineRect(0).w * 0.5f,
                centred->GetLineRect(1).x + centred->GetLineRect(1).w * 0.5f, 0.5f);
    LayoutPtr wrapped = Layout(text, font.get(), 4 | kWordWrap);
    // With wrapping on, the centre is that of the 1000 wide box, hence 500.
    EXPECT_NEAR(wrapped->GetLineRect(0).x + wrapped->GetLineRect(0).w * 0.5f, 500.f, 0.5f);
}

TEST(TextLayoutHorizontal, VerticalPlacementInTheBox)
{
    FontPtr font = Font("DejaVu Sans", 40);
    // Without a vertical bit the text sits at the top; 0x40 moves it to the bottom and 0x80 to the
    // centre. The third layout sets both bits to fix which one has priority.
    LayoutPtr top = Layout("Ag", font.get(), 1);
    LayoutPtr bottom = Layout("Ag", font.get(), 1 | 0x40);
    LayoutPtr centre = Layout("Ag", font.get(), 1 | 0x40 | 0x80);
    SNvTextRectF t, b, c;
    top->GetLayoutRect(&t);
    bottom->GetLayoutRect(&b);
    centre->GetLayoutRect(&c);
    EXPECT_NEAR(t.y, 0.f, 0.01f);
    EXPECT_NEAR(b.y + b.h, 600.f, 0.01f);
    EXPECT_NEAR(c.y + c.h * 0.5f, 300.f, 0.01f); // the centre wins over the bottom
    // The glyph positions are in box coordinates, not relative to the layout rectangle, so they
    // have to shift by as much as the rectangle does.
    EXPECT_NEAR(Glyphs(bottom.get(), 0)[0].y - Glyphs(top.get(), 0)[0].y, b.y - t.y, 0.01f);
}

TEST(TextLayoutHorizontal, UnderlineAddsOneBarPerNonEmptyLine)
{
    FontPtr font = Font("DejaVu Sans", 40);
    LayoutPtr plain = Layout("Ag\n\nXY", font.get(), 1);
    LayoutPtr underlined = Layout("Ag\n\nXY", font.get(), 1 | kUnderline);
    ASSERT_EQ(underlined->GetLineCount(), 3);
    // Glyphs added by the underline on each line: one bar under "Ag", none on the empty middle
    // line, one under "XY".
    const int expectedExtra[] = {1, 0, 1};
    for (int line = 0; line < 3; ++line) {
        const auto glyphs = Glyphs(underlined.get(), line);
        ASSERT_EQ(int(glyphs.size()), plain->GetGlyphCount(line) + expectedExtra[line]) << line;
        if (expectedExtra[line]) {
            const SNvTextGlyphInfo& bar = glyphs.back();
            EXPECT_EQ(bar.decoration, 1);
            // The bar continues the numbering of the text. A line here holds two letters and the
            // bar, so size() - 2 is index 1, the last letter.
            EXPECT_EQ(bar.sequence, glyphs[glyphs.size() - 2].sequence + 1);
            const SNvTextRectF r = underlined->GetLineRect(line);
            EXPECT_NEAR(bar.boxX, r.x, 0.01f);
            EXPECT_NEAR(bar.boxW, r.w, 0.01f);
            EXPECT_NEAR(bar.boxH, 2.f, 0.01f);
            // A glyph's y is its baseline, so the top of the bar lies one descent below it.
            EXPECT_NEAR(bar.boxY, glyphs[0].y + font->GetDescent(), 0.01f);
        }
    }
    SNvTextRectF a, b;
    plain->GetLayoutRect(&a);
    underlined->GetLayoutRect(&b);
    // Underlining widens the layout rectangle by the bar thickness at both the top and the bottom:
    // it starts 2 higher and is 4 taller, while the width stays the same. Code that places
    // underlined text by this rectangle has to expect the shift.
    EXPECT_NEAR(b.y, a.y - 2.f, 0.01f);
    EXPECT_NEAR(b.h, a.h + 4.f, 0.01f);
    EXPECT_NEAR(b.w, a.w, 0.01f);
}

TEST(TextLayoutHorizontal, EmptyAndBreakOnlyTexts)
{
    FontPtr font = Font("DejaVu Sans", 40);
    // The corner or centre of the 1000 by 600 box that the alignment points at: top left, bottom
    // right, and the middle at 500, 300.
    const struct { uint32_t flags; float x, y; } anchors[] = {{1, 0, 0}, {2 | 0x40, 1000, 600}, {4 | 0x80, 500, 300}};
    for (const auto& row : anchors) {
        LayoutPtr empty = Layout(QString(), font.get(), row.flags);
        EXPECT_EQ(empty->GetLineCount(), 0);
        SNvTextRectF r;
        empty->GetLayoutRect(&r);
        EXPECT_FLOAT_EQ(r.x, row.x) << row.flags;
        EXPECT_FLOAT_EQ(r.y, row.y) << row.flags;
        // The size is therefore negative whenever the anchor is not at zero: bottom right gives x
        // 1000 and w -1000. Whoever uses the rectangle of an empty text must not take w and h for
        // an extent.
        EXPECT_FLOAT_EQ(r.x + r.w, 0.f) << row.flags; // the far edges stay
        EXPECT_FLOAT_EQ(r.y + r.h, 0.f) << row.flags;
    }
    // Two breaks make three lines. Unlike the empty text, they have a proper rectangle, with a
    // nominal width of 1 on each line.
    LayoutPtr breaks = Layout("\n\n", font.get(), 1 | kUnderline);
    ASSERT_EQ(breaks->GetLineCount(), 3);
    SNvTextRectF all;
    breaks->GetLayoutRect(&all);
    for (int line = 0; line < 3; ++line) {
        EXPECT_EQ(breaks->GetGlyphCount(line), 0);
        EXPECT_FLOAT_EQ(breaks->GetLineRect(line).w, 1.f);
    }
    EXPECT_FLOAT_EQ(all.w, 1.f);
    // From the top of the first line to the bottom of the last, plus the thickness of 2 above and
    // below. The underline flag alone causes that growth, even though no line received a bar.
    EXPECT_NEAR(all.h, breaks->GetLineRect(2).y + breaks->GetLineRect(2).h - breaks->GetLineRect(0).y + 2 * 2.f, 0.01f);
    SNvTextGlyphInfo info;
    // Indexes out of range are answered, not asserted on: glyph information returns false for a
    // missing glyph or line, and a line rectangle comes back with zero width.
    EXPECT_FALSE(breaks->GetGlyphInfo(0, 0, &info));
    EXPECT_FALSE(breaks->GetGlyphInfo(7, 0, &info));
    EXPECT_EQ(breaks->GetLineRect(-1).w, 0.f);
}

TEST(TextLayoutHorizontal, RightToLeftTextKeepsTheAbsoluteAlignment)
{
    FontPtr font = Font("DejaVu Sans", 40);
    const QString texts[] = {QString::fromUtf8("שלום עולם"), QString::fromUtf8("سلام عليكم")};
    for (const QString& text : texts) {
        // Qt mirrors left and right alignment for right-to-left paragraphs unless the alignment is
        // absolute, so flag 1 could easily end up at the right edge. Wrapping is on because only
        // then is the text as wide as the box; unwrapped, it would be as wide as its own line and
        // the paragraph would have no room to be mirrored in.
        LayoutPtr left = Layout(text, font.get(), 1 | kWordWrap);
        LayoutPtr right = Layout(text, font.get(), 2 | kWordWrap);
        ASSERT_EQ(left->GetLineCount(), 1);
        EXPECT_GT(left->GetGlyphCount(0), 4);
        EXPECT_LT(InkLeft(left.get()), 10.f) << text.toStdString();
        EXPECT_GT(InkRight(right.get()), 990.f) << text.toStdString();
        // Shows that the text fills less than half the box. Without this, a line stretched across
        // the whole width would meet both edge checks above.
        EXPECT_LT(InkRight(left.get()), 500.f) << text.toStdString();
    }
}

TEST(TextLayoutHorizontal, ColourGlyphsFromTheColourFont)
{
    FontPtr font = Font("Noto Color Emoji", 64);
    LayoutPtr layout = Layout(QString::fromUtf8("A😀"), font.get(), 1);
    ASSERT_EQ(layout->GetLineCount(), 1);
    // The emoji is a surrogate pair, so the string has three UTF-16 units but the line has two
    // glyphs.
    ASSERT_EQ(layout->GetGlyphCount(0), 2);
    const SNvTextGlyphItem* a = layout->GetGlyphItem(0, 0);
    const SNvTextGlyphItem* emoji = layout->GetGlyphItem(0, 1);
    ASSERT_TRUE(a && emoji);
    // A glyph is carried in one of two forms. The letter has an outline and no colour mark; the
    // emoji has an empty outline and a glyph run of exactly one glyph, placed at the item's own
    // position. A renderer that draws outlines only would leave the emoji out.
    EXPECT_EQ(a->colorGlyph, 0);
    EXPECT_FALSE(a->outline.isEmpty());
    EXPECT_EQ(emoji->colorGlyph, 1);
    EXPECT_TRUE(emoji->outline.isEmpty());
    ASSERT_NE(emoji->glyphRun, nullptr);
    EXPECT_EQ(emoji->glyphRun->glyphIndexes().size(), 1);
    EXPECT_EQ(emoji->glyphRun->positions().value(0), emoji->position);
    EXPECT_GT(emoji->glyphBox.width(), 10);
    EXPECT_EQ(layout->GetGlyphItem(0, 2), nullptr);
}

// Every emoji in a caption comes from the colour emoji font, whatever the caption's font holds (DejaVu
// draws its own monochrome smiling face), and joined sequences stay one picture: each is the colour
// font's own glyph for the whole sequence.
TEST(TextLayoutHorizontal, EveryEmojiIsTheColourFontsOwnGlyphAndSequencesStayWhole)
{
    // Covers the ways an emoji is composed: a single code point, a skin tone modifier, joiner
    // sequences, a variation selector, a keycap and a pair of regional indicators.
    const char* const table[] = {"😀", "🎉", "👍", "👍🏽", "👨‍👩‍👧‍👦", "🏳️‍🌈", "❤️", "1️⃣", "🇬🇧"};
    FontPtr caption = Font("DejaVu Sans", 64);
    FontPtr colour = Font("Noto Color Emoji", 64);
    ASSERT_TRUE(caption && colour);
    // The colour pictures of a line, and the outlines drawn beside them.
    const auto pictures = [](CNvQtTextLayout* layout, int* outlines) {
        // Returns the glyph indexes of the colour items in line order and counts the items with an
        // outline. The counter is reset on each call so that one variable serves both layouts
        // below. Items with neither colour nor outline go into neither result.
        std::vector<uint32_t> glyphs;
        *outlines = 0;
        for (int i = 0; i < layout->GetGlyphCount(0); ++i) {
            const SNvTextGlyphItem* item = layout->GetGlyphItem(0, i);
            if (!item)
                continue;
            if (item->colorGlyph)
                glyphs.push_back(item->glyphIndex);
            else if (!item->outline.isEmpty())
                ++*outlines;
        }
        return glyphs;
    };
    for (const char* emoji : table) {
        SCOPED_TRACE(emoji);
        int outlines = 0;
        // The emoji alone in the colour font supplies the expected indexes. Nothing is hard-coded,
        // so the test holds for whichever version of the font is installed.
        LayoutPtr own = Layout(QString::fromUtf8(emoji), colour.get(), 1);
        const std::vector<uint32_t> expected = pictures(own.get(), &outlines);
        // An empty list would also equal the result of a caption that drew no emoji in colour.
        ASSERT_FALSE(expected.empty());
        // The family is one picture in the colour font (the rainbow flag is two in Debian's version).
        if (QString::fromUtf8(emoji).contains(QChar(0x200D)) && QString::fromUtf8(emoji).startsWith(QChar(0xD83D)))
            EXPECT_EQ(expected.size(), 1u) << "the colour font draws the family as one picture";

        LayoutPtr layout =
            Layout(QStringLiteral("A") + QString::fromUtf8(emoji) + QStringLiteral("B"), caption.get(), 1);
        ASSERT_EQ(layout->GetLineCount(), 1);
        // Glyph indexes mean something only within one font. Equal lists show that the whole
        // sequence was shaped at once: a sequence cut into its parts would give other indexes or
        // more of them.
        EXPECT_EQ(pictures(layout.get(), &outlines), expected) << "not the colour font's picture, or apart";
        // A third outline would mean that some part of the sequence had been drawn from the
        // caption's own font beside the picture.
        EXPECT_EQ(outlines, 2) << "only the letters are outlines";
    }
}

TEST(TextLayoutEmoji, SequencesAreMarkedWholeAndTextSymbolsAreLeftAlone)
{
    const struct
    {
        const char* text;
        // Start and length in UTF-16 units, not in characters. The family is four surrogate pairs
        // and three joiners, 4 * 2 + 3 = 11. The rainbow flag is 2 + 1 + 1 + 2 = 6 and starts at
        // 1, after the x. Of the two hearts only the one followed by a variation selector is
        // marked, at 13 with length 2. Two flags in a row are two ranges of four units, while a
        // lone regional indicator still gets a range of two.
        QVector<QPair<int, int>> ranges;
    } cases[] = {
        {"plain text", {}},
        {"a😀b", {{1, 2}}},
        {"👨‍👩‍👧‍👦!", {{0, 11}}},
        {"x🏳️‍🌈", {{1, 6}}},
        {"© 2024 ❤ and ❤️", {{13, 2}}},
        {"#️⃣ 5", {{0, 3}}},
        {"🇬🇧🇫🇷", {{0, 4}, {4, 4}}},
        {"🇬", {{0, 2}}},
        {"👍🏽👍", {{0, 4}, {4, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QVector<QPair<int, int>> ranges;
        NvMarkEmojiRanges(QString::fromUtf8(c.text), &ranges);
        EXPECT_EQ(ranges, c.ranges);
    }
}

TEST(TextLayoutHorizontal, ColourGlyphsWithoutTheColourFont)
{
    // fontconfig reads its configuration once per process: a child sees only DejaVu.
    const QString dir = MakeTempDir();
    QFile config(dir + "/fonts.conf");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // Lists the DejaVu directory as the only source of fonts and keeps the cache inside the
    // temporary directory, so the child neither reads nor changes the user's font cache.
    config.write(QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>"
                                "<dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>%1/cache</cachedir></fontconfig>\n")
                     .arg(dir)
                     .toUtf8());
    // QFile buffers its writes; closing puts the configuration on disk before the child reads it.
    config.close();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FONTCONFIG_FILE", dir + "/fonts.conf");
    // Tells the child test that it was started from here, with the reduced set of fonts.
    env.insert("VANTREL_TEXT_CHILD", "1");
    // A leak report at exit would change the child's exit code, which is checked below.
    env.insert("LSAN_OPTIONS", "detect_leaks=0");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Runs this same test binary again. The child test carries the DISABLED_ prefix, so it needs
    // the extra switch as well as the filter.
    child.start(SelfExecutablePath(), {"--gtest_also_run_disabled_tests",
                                       "--gtest_filter=TextLayoutChild.DISABLED_EmojiWithoutTheColourFont"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    // The exit code alone is not enough: a filter that matches nothing, say after the child test
    // is renamed, can also end with 0.
    EXPECT_NE(output.indexOf("[  PASSED  ] 1 test"), -1) << output.constData();
}

// The child half of the test above. The prefix keeps it out of normal runs, where the colour font
// may be present and the expectations would not hold.
TEST(TextLayoutChild, DISABLED_EmojiWithoutTheColourFont)
{
    // Stops at once when someone runs the disabled tests by hand without the reduced font
    // configuration.
    ASSERT_EQ(qgetenv("VANTREL_TEXT_CHILD"), "1");
    // Asks for a family the child cannot see, so fontconfig substitutes DejaVu. The emoji must
    // then fall back to the outline form and have no glyph run.
    FontPtr font = Font("Noto Color Emoji", 64);
    LayoutPtr layout = Layout(QString::fromUtf8("A😀"), font.get(), 1);
    ASSERT_EQ(layout->GetGlyphCount(0), 2);
    const SNvTextGlyphItem* emoji = layout->GetGlyphItem(0, 1);
    ASSERT_NE(emoji, nullptr);
    EXPECT_EQ(emoji->colorGlyph, 0);
    EXPECT_FALSE(emoji->outline.isEmpty()); // DejaVu's monochrome face
    EXPECT_EQ(emoji->glyphRun, nullptr);
}

TEST(TextLayoutVertical, ColumnsFromRightToLeftAndWrapping)
{
    const QString text = QString::fromUtf8("竖排文字");
    FontPtr font = Font("Noto Sans CJK SC", 40, 1);
    // A column is twice the advance of 'X' wide, whatever glyphs stand in it.
    const float column = 2.f * font->GetCharAdvance('X');
    const float step = font->GetHeight(); // percentage spacing 100
    {
        LayoutPtr layout = Layout(text, font.get(), kNoWrap | 1, 400, 100, kNvTextLayoutVertical);
        ASSERT_EQ(layout->GetLineCount(), 1); // no wrapping: the box height does not matter
        const auto glyphs = Glyphs(layout.get(), 0);
        ASSERT_EQ(glyphs.size(), 4u);
        for (size_t i = 0; i < glyphs.size(); ++i) {
            // The first column ends at the right edge of the 400 wide box, and each glyph's box is
            // centred across it.
            EXPECT_NEAR(glyphs[i].boxX + glyphs[i].boxW * 0.5f, 400.f - column * 0.5f, 0.01f) << i;
            // The baselines go down from one ascent below the top, by one font height per glyph.
            EXPECT_NEAR(glyphs[i].y, font->GetAscent() + float(i) * step, 0.01f) << i;
        }
        const SNvTextRectF r = layout->GetLineRect(0);
        EXPECT_NEAR(r.x, 400.f - column, 0.01f);
        EXPECT_NEAR(r.w, column, 0.01f);
    }
    // Two glyphs fit a column whose height passes the second glyph's bottom but not the third's.
    const float two = font->GetAscent() + step + 0.5f * step;
    // The height of 10 is less than a single glyph needs. Each column still takes one, so wrapping
    // always moves on and four glyphs give four columns.
    const struct { float height; int columns; } wraps[] = {{two, 2}, {10.f, 4}, {1000.f, 1}};
    for (const auto& row : wraps) {
        LayoutPtr layout = Layout(text, font.get(), kWordWrap | 1, 400, row.height, kNvTextLayoutVertical);
        ASSERT_EQ(layout->GetLineCount(), row.columns) << row.height;
        int glyphs = 0;
        for (int c = 0; c < row.columns; ++c) {
            EXPECT_GE(layout->GetGlyphCount(c), 1);
            glyphs += layout->GetGlyphCount(c);
            if (c > 0) {
                // Each further column lies exactly one column width to the left of the one before.
                EXPECT_NEAR(layout->GetLineRect(c).x, layout->GetLineRect(c - 1).x - column, 0.01f);
            }
        }
        // Wrapping must neither drop a glyph nor place it in two columns.
        EXPECT_EQ(glyphs, 4);
    }
    // Line breaks start columns; an empty line keeps its column.
    LayoutPtr lines = Layout(QString::fromUtf8("竖排\n\n文字"), font.get(), 1, 400, 600, kNvTextLayoutVertical);
    ASSERT_EQ(lines->GetLineCount(), 3);
    EXPECT_EQ(lines->GetGlyphCount(1), 0);
    // The nominal extent of 1 lies along the text, so here it is the height; in horizontal text it
    // is the width.
    EXPECT_FLOAT_EQ(lines->GetLineRect(1).h, 1.f);
    SNvTextRectF bounds;
    lines->GetBoundingRect(&bounds);
    SNvTextRectF rect;
    lines->GetLayoutRect(&rect);
    // Along the column the bounding rectangle repeats the layout rectangle; only across it does
    // the ink decide. Horizontal text has the axes the other way round.
    EXPECT_FLOAT_EQ(bounds.y, rect.y);
    EXPECT_FLOAT_EQ(bounds.h, rect.h);
    EXPECT_LT(bounds.w, rect.w); // glyph ink is narrower than the columns
}

TEST(TextLayoutVertical, UnderlineBarsLeftOfTheColumns)
{
    const QString text = QString::fromUtf8("竖排\n文字");
    FontPtr font = Font("Noto Sans CJK SC", 40, 1);
    LayoutPtr layout = Layout(text, font.get(), 1 | kUnderline, 400, 600, kNvTextLayoutVertical);
    ASSERT_EQ(layout->GetLineCount(), 2);
    for (int c = 0; c < 2; ++c) {
        const auto glyphs = Glyphs(layout.get(), c);
        ASSERT_EQ(glyphs.size(), 3u);
        const SNvTextGlyphInfo& bar = glyphs.back();
        EXPECT_EQ(bar.decoration, 1);
        const SNvTextRectF r = layout->GetLineRect(c);
        // The bar's right edge lies one underline gap to the left of the column, and its thickness
        // is now its width.
        EXPECT_NEAR(bar.boxX + bar.boxW, r.x - layout->GetUnderlineGap(), 0.01f);
        EXPECT_NEAR(bar.boxW, layout->GetUnderlineThickness(), 0.01f);
    }
}

TEST(TextLayoutFitting, TextTwiceItsBoxIsShrunkToFit)
{
    SNvCaptionFontSettings settings;
    settings.family = QStringLiteral("DejaVu Sans");
    SNvTextLayoutOptions options;
    InitTextLayoutOptions(&options);
    options.flags = 1 | kNoWrap;
    // The extent at the start size, measured first.
    FontPtr probe;
    {
        // The factory writes to a plain pointer, so the font is passed to probe straight away to
        // be released at the end.
        CNvFont* f = nullptr;
        CreateCaptionFont(settings, 256, false, &f);
        probe.reset(f);
    }
    // The width of 4000 leaves plenty of room for two letters, so the height alone decides the
    // fit.
    LayoutPtr full = Layout("Ag", probe.get(), options.flags, 4000, 1000);
    SNvTextRectF rect;
    full->GetLayoutRect(&rect);
    // Half the height measured at size 256, which makes the text exactly twice as tall as its box.
    const float box = rect.h * 0.5f;
    // The estimate does not shrink in proportion: half the height would give 128, but the first
    // step goes only to 162. The fitting below must try this size second.
    EXPECT_EQ(NvEstimateFittedFontSize(256, box, rect.h), 162);

    std::vector<int> sizes;
    CNvFont* fontOut = nullptr;
    PlatformLayoutPtr fitted(CreateFittedTextLayout("Ag", settings, 256, options, 4000, box, 0, &fontOut, &sizes));
    // The caller owns the returned font, so it is wrapped before the first ASSERT, which could
    // leave the function and leak it.
    FontPtr fittedFont(fontOut);
    ASSERT_NE(fitted, nullptr);
    // The list records each size tried, in order. Only the first two are fixed; how many follow is
    // left open.
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_EQ(sizes[0], 256);
    EXPECT_EQ(sizes[1], 162);
    SNvTextRectF result;
    fitted->GetLayoutRect(&result);
    EXPECT_NEAR(result.h, box, 1.f);
    ASSERT_NE(fittedFont, nullptr);
    // The font handed out is the very one the layout uses, not an equal copy.
    EXPECT_EQ(fitted->GetFont(), fittedFont.get());

    // A text that fits is laid out once at the start size; bad boxes give nothing.
    sizes.clear();
    // The font pointer may be null when the caller has no use for the font.
    PlatformLayoutPtr fits(CreateFittedTextLayout("Ag", settings, 40, options, 4000, 1000, 0, nullptr, &sizes));
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(sizes, std::vector<int>{40});
    EXPECT_EQ(CreateFittedTextLayout("Ag", settings, 40, options, 0, 1000, 0, nullptr), nullptr);
    EXPECT_EQ(CreateFittedTextLayout(QString(), settings, 40, options, 100, 100, 0, nullptr), nullptr);

    // Vertical text is fitted on its width.
    sizes.clear();
    // Four columns at size 100 are too wide for 200, while the height of 4000 sets no limit. A
    // second size in the list shows that the width drove the shrinking.
    PlatformLayoutPtr vertical(CreateFittedTextLayout(QString::fromUtf8("竖排\n文字\n竖排\n文字"), settings, 100, options,
                                                      200, 4000, kNvTextLayoutVertical, nullptr, &sizes));
    ASSERT_NE(vertical, nullptr);
    vertical->GetLayoutRect(&result);
    EXPECT_LE(result.w, 200.f);
    EXPECT_GT(sizes.size(), 1u);
}

TEST(TextLayoutFitting, CaptionFontsScaleAbsoluteSpacing)
{
    SNvCaptionFontSettings settings;
    settings.family = QStringLiteral("DejaVu Sans");
    settings.weight = 75;
    settings.italic = 1;
    settings.letterSpacingType = 1;
    settings.letterSpacing = 10;
    settings.referenceSize = 50;
    CNvFont* raw = nullptr;
    CreateCaptionFont(settings, 100, false, &raw);
    FontPtr font(raw);
    EXPECT_TRUE(font->IsAbsoluteLetterSpacing());
    // An absolute spacing is given for the reference size and scaled to the real one: 10 * 100 /
    // 50 = 20.
    EXPECT_FLOAT_EQ(font->GetLetterSpacing(), 20.f);
    EXPECT_EQ(font->GetWeight(), 75);
    EXPECT_EQ(font->GetStyle(), 1);
    EXPECT_FALSE(font->IgnoresLetterSpacing());
    settings.referenceSize = 0; // cannot be scaled: kept as given rather than divided by zero
    // The raw pointer can be reused because the first font already belongs to its FontPtr. The
    // third argument asks for a vertical font, which ignores letter spacing but still reports the
    // value.
    CreateCaptionFont(settings, 100, true, &raw);
    FontPtr vertical(raw);
    EXPECT_FLOAT_EQ(vertical->GetLetterSpacing(), 10.f);
    EXPECT_TRUE(vertical->IgnoresLetterSpacing());
}

TEST(TextLayoutHorizontal, BoundingRectTakesTheCrossAxisFromTheGlyphs)
{
    FontPtr font = Font("DejaVu Sans", 40);
    LayoutPtr layout = Layout("ace", font.get(), 1);
    SNvTextRectF rect, bounds;
    layout->GetLayoutRect(&rect);
    layout->GetBoundingRect(&bounds);
    EXPECT_FLOAT_EQ(bounds.x, rect.x);
    EXPECT_FLOAT_EQ(bounds.w, rect.w);
    EXPECT_GT(bounds.y, rect.y + 5.f); // x-height letters start well below the line top
    // None of these letters rises above the x-height or drops below the baseline, so the ink takes
    // up well under the full line height.
    EXPECT_LT(bounds.h, rect.h * 0.7f);
}

namespace {

// Everything a layout answers about where its text lands.
struct SLayoutAnswers
{
    SNvTextRectF layoutRect;
    SNvTextRectF boundingRect;
    std::vector<SNvTextRectF> lineRects;
    std::vector<std::vector<SNvTextGlyphInfo>> glyphs;
    // Indexed by line and then by glyph, in step with the glyphs vector above.
    std::vector<std::vector<QRectF>> outlineBounds;
};

// Copies every answer out of the layout, so that two layouts made under different settings can be
// compared afterwards.
SLayoutAnswers Answers(CNvQtTextLayout* layout)
{
    SLayoutAnswers a;
    layout->GetLayoutRect(&a.layoutRect);
    layout->GetBoundingRect(&a.boundingRect);
    for (int line = 0; line < layout->GetLineCount(); ++line) {
        a.lineRects.push_back(layout->GetLineRect(line));
        a.glyphs.push_back(Glyphs(layout, line));
        std::vector<QRectF> outlines;
        for (int i = 0; i < layout->GetGlyphCount(line); ++i)
            outlines.push_back(layout->GetGlyphItem(line, i)->outline.boundingRect());
        a.outlineBounds.push_back(outlines);
    }
    return a;
}

// Compares exactly, without a tolerance: the shortcut has to give the same numbers, not merely
// close ones.
void ExpectSameRect(const SNvTextRectF& a, const SNvTextRectF& b, const char* what)
{
    EXPECT_EQ(a.x, b.x) << what;
    EXPECT_EQ(a.y, b.y) << what;
    EXPECT_EQ(a.w, b.w) << what;
    EXPECT_EQ(a.h, b.h) << what;
}

void ExpectSameAnswers(const SLayoutAnswers& fast, const SLayoutAnswers& full)
{
    ExpectSameRect(fast.layoutRect, full.layoutRect, "layout rectangle");
    ExpectSameRect(fast.boundingRect, full.boundingRect, "bounding rectangle");
    // The sizes are asserted before anything is indexed. A failure leaves only this function, so
    // the caller goes on to the next combination.
    ASSERT_EQ(fast.lineRects.size(), full.lineRects.size());
    for (size_t line = 0; line < full.lineRects.size(); ++line) {
        SCOPED_TRACE(testing::Message() << "line " << line);
        ExpectSameRect(fast.lineRects[line], full.lineRects[line], "line rectangle");
        ASSERT_EQ(fast.glyphs[line].size(), full.glyphs[line].size());
        for (size_t i = 0; i < full.glyphs[line].size(); ++i) {
            const SNvTextGlyphInfo& f = fast.glyphs[line][i];
            const SNvTextGlyphInfo& g = full.glyphs[line][i];
            EXPECT_EQ(f.x, g.x) << "glyph " << i;
            EXPECT_EQ(f.y, g.y) << "glyph " << i;
            EXPECT_EQ(f.boxX, g.boxX) << "glyph " << i;
            EXPECT_EQ(f.boxY, g.boxY) << "glyph " << i;
            EXPECT_EQ(f.boxW, g.boxW) << "glyph " << i;
            EXPECT_EQ(f.boxH, g.boxH) << "glyph " << i;
            EXPECT_EQ(f.colorGlyph, g.colorGlyph) << "glyph " << i;
            EXPECT_EQ(f.decoration, g.decoration) << "glyph " << i;
            EXPECT_EQ(fast.outlineBounds[line][i], full.outlineBounds[line][i]) << "glyph " << i;
        }
    }
}

} // namespace

// Unwrapped text whose lines are all as wide as the widest is laid out once; every answer must be
// what the second pass at the ideal width gives, and lines of other widths must still be aligned
// in the widest one. Measuring without glyph items must give the full layout's rectangles.
TEST(TextLayoutRelayout, SkippedSecondPassGivesTheSameLayout)
{
    // Mixes texts with a single line or equal lines, where one pass is enough, with texts whose
    // lines differ in width and need the second. Edge spaces, tabs, bare breaks, mixed directions
    // and colour glyphs are added because they can make the measured width differ from the drawn
    // one.
    const QString texts[] = {
        QStringLiteral("Caption text 字幕 Caption text"),
        QStringLiteral("x"),
        QStringLiteral("trailing   "),
        QStringLiteral("   leading"),
        QStringLiteral("same\nsame"),
        QStringLiteral("a\nmuch longer line\n  mid  "),
        QStringLiteral("\n\nabc\n"),
        QStringLiteral("عربى text שלום"),
        QStringLiteral("tab\there"),
        QStringLiteral("\n"),
        QStringLiteral(" "),
        QStringLiteral("colour 😀 glyphs 😀"),
    };
    const struct
    {
        const char* what;
        uint32_t flags;
    } alignments[] = {
        {"left", 0x01},   {"right", 0x02},          {"centre", 0x04},
        {"justify", 0x09}, {"centre, lines left", 0x104}, {"right, bottom", 0x42},
    };
    const uint32_t wraps[] = {kNoWrap, 2u << 12, kWordWrap};
    struct SFontCase
    {
        const char* family;
        float size;
        bool italic;
        float spacing;
    };
    const SFontCase fonts[] = {{"DejaVu Sans", 40, false, 100},
                               {"DejaVu Sans", 256, true, 100},
                               {"Noto Sans CJK SC", 77.5f, false, 130}};
    int compared = 0;
    int differing = 0;
    for (const SFontCase& fc : fonts) {
        for (int32_t layoutFlags : {1, 1 | kNvTextLayoutVertical}) {
            SNvFontDesc desc;
            desc.family = QString::fromUtf8(fc.family);
            desc.size = fc.size;
            desc.style = fc.italic ? 1 : 0;
            desc.letterSpacing = fc.spacing;
            CNvFont* raw = nullptr;
            // The font's own vertical flag has to match the direction of the layout, as in the
            // vertical tests above.
            CreateFont(desc, (layoutFlags & kNvTextLayoutVertical) ? 1 : 0, &raw);
            FontPtr font(raw);
            ASSERT_NE(font, nullptr);
            for (const QString& text : texts) {
                for (const auto& alignment : alignments) {
                    for (uint32_t wrap : wraps) {
                        // Both elements must have the same type for the braced list to be deduced,
                        // hence 0u and not 0.
                        for (uint32_t underline : {0u, kUnderline}) {
                            SCOPED_TRACE(testing::Message()
                                         << fc.family << " " << fc.size << (fc.italic ? " italic" : "")
                                         << ((layoutFlags & kNvTextLayoutVertical) ? " vertical" : "") << " '"
                                         << text.toStdString() << "' " << alignment.what << " wrap "
                                         << (wrap >> 12) << (underline ? " underlined" : ""));
                            const uint32_t flags = alignment.flags | wrap | underline;
                            // The switch takes no layout argument, so it has to be set before each
                            // layout is created. This one always runs the second pass and serves
                            // as the reference.
                            NvSetSkipUnchangedTextRelayout(false);
                            LayoutPtr full = Layout(text, font.get(), flags, 700, 500, layoutFlags);
                            const SLayoutAnswers fullAnswers = Answers(full.get());
                            NvSetSkipUnchangedTextRelayout(true);
                            LayoutPtr fast = Layout(text, font.get(), flags, 700, 500, layoutFlags);
                            const SLayoutAnswers fastAnswers = Answers(fast.get());
                            ExpectSameAnswers(fastAnswers, fullAnswers);
                            // Measuring alone, without glyph items, answers the same rectangles.
                            SNvTextRectF measuredLayout{-1, -1, -1, -1};
                            // Values a real rectangle would not have, so one that is left
                            // unwritten shows up as a mismatch.
                            SNvTextRectF measuredBounds{-1, -1, -1, -1};
                            // Built in the same steps as in Layout(), so that measuring answers
                            // the very same request.
                            SNvTextLayoutOptions options;
                            InitTextLayoutOptions(&options);
                            options.flags = flags;
                            // Runs with the shortcut switched on, yet is compared with the answers
                            // of the full two-pass layout.
                            ASSERT_TRUE(NvMeasureQtTextLayout(text, font.get(), options, 700, 500, layoutFlags,
                                                              &measuredLayout, &measuredBounds));
                            ExpectSameRect(measuredLayout, fullAnswers.layoutRect, "measured layout rectangle");
                            ExpectSameRect(measuredBounds, fullAnswers.boundingRect, "measured bounding rectangle");
                            ++compared;
                            // Counts the layouts that start away from x = 0. If there were none,
                            // the alignments would have had nothing to shift and equal answers
                            // would prove little.
                            if (fastAnswers.layoutRect.x != 0)
                                ++differing;
                        }
                    }
                }
            }
        }
    }
    // Leaves the shortcut on for the tests that follow in this process. The assertion inside the
    // loop can return early only after the switch has been turned on again.
    NvSetSkipUnchangedTextRelayout(true);
    // Fonts, directions, texts, alignments, wraps and underline: 2592 combinations. A new table
    // entry needs its factor changed here; the check reveals a loop that was cut short.
    EXPECT_EQ(compared, 3 * 2 * 12 * 6 * 3 * 2);
    EXPECT_GT(differing, 0) << "the table holds lines aligned away from the left edge";
}
