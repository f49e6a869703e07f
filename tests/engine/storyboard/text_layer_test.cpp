// Storyboard text without drawing: which text tracks share a prepared text (tolerances, pattern
// images, caption scales), what a refresh keeps, which glyphs of a text layer the output can show,
// the layout cache's recency, and the character timing of the text layer (phase modes, single
// mode, timing lists, karaoke) including the degenerate counts that must not divide by zero.

#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_text_cache.h"
#include "engine/storyboard/nv_storyboard_text_layer.h"
#include "engine/storyboard/nv_storyboard_text_style.h"
#include "engine/text/nv_qt_text_layout.h"
#include "tests/engine/storyboard/storyboard_test_support.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel::test;

namespace {

// The two-argument arg fills both places in one pass, so a %2 inside the text is left alone. The
// text goes into the XML unescaped: a double quote, < or & in it would break the attribute.
QString TextTrack(const QString& text, const QString& attrs = QString())
{
    return QString("<textTrack source=\"%1\" height=\"256\" fontFamily=\"DejaVu Sans\" %2/>")
        .arg(text, attrs);
}

// Gives the style inside the description itself, so a change made through it is what the next
// refresh sees. The track must exist, since at() throws otherwise, and must have a text style.
SNvStoryboardTextStyle& StyleAt(CNvStoryboardDescription* d, size_t i)
{
    return *d->textTracks.at(i)->textStyle;
}

// Holds what a refresh needs over several calls. The member order matters: the constructor parses
// with the context declared above the description, and destruction runs the other way, so the
// cache goes before the layouts and the description it was filled from.
struct STextRig
{
    CNvStoryboardParseContext parse;
    DescriptionPtr description;
    CNvStoryboardTextLayoutCache layouts;
    CNvStoryboardTextCache cache;

    explicit STextRig(const QString& tracks) : description(ParseDescriptionText(&parse, Scene(tracks))) {}
    void Refresh(const SNvStoryboardTextScale& scale = SNvStoryboardTextScale(), const QString& dir = "/res/")
    {
        cache.Refresh(description.get(), &layouts, scale, dir, nullptr, nullptr);
    }
};

} // namespace

TEST(StoryboardTextCache, SharingFollowsTheAppearanceTolerances)
{
    struct SCase
    {
        const char* name;
        void (*change)(SNvStoryboardTextStyle* second);
        size_t entries;
    };
    const SCase cases[] = {
        {"same look", [](SNvStoryboardTextStyle*) {}, 1},
        {"colour within 0.001", [](SNvStoryboardTextStyle* s) { s->color.r -= 0.0005f; }, 1},
        {"colour 0.01 apart", [](SNvStoryboardTextStyle* s) { s->color.r -= 0.01f; }, 2},
        {"letter spacing within 1", [](SNvStoryboardTextStyle* s) { s->letterSpacing += 0.5f; }, 1},
        {"another pattern", [](SNvStoryboardTextStyle* s) { s->patternImage = "other.png"; }, 2},
        {"bold", [](SNvStoryboardTextStyle* s) { s->weight = 75; }, 2},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        STextRig rig(TextTrack("Hi", "patternImage=\"fill.png\"") +
                     TextTrack("Hi", "patternImage=\"fill.png\""));
        ASSERT_EQ(rig.description->textTracks.size(), 2u);
        c.change(&StyleAt(rig.description.get(), 1));
        rig.Refresh();
        EXPECT_EQ(rig.cache.Size(), c.entries);
        const SNvStoryboardTextScale scale;
        CNvStoryboardTextEntry* a = rig.cache.Find("Hi", StyleAt(rig.description.get(), 0), scale, "/res/");
        CNvStoryboardTextEntry* b = rig.cache.Find("Hi", StyleAt(rig.description.get(), 1), scale, "/res/");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // Sharing means the same object: with a colour only 0.0005 apart, both styles find one and
        // the same entry.
        EXPECT_EQ(a == b, c.entries == 1);
    }
}

TEST(StoryboardTextCache, PatternImagesAreKeyedWithTheirFolder)
{
    STextRig rig(TextTrack("Hi", "patternImage=\"fill.png\""));
    rig.Refresh(SNvStoryboardTextScale(), "/one/");
    // EntriesMade counts the entries built so far, while Size counts those in use, so an entry
    // that was replaced still shows in the first number but not in the second.
    ASSERT_EQ(rig.cache.EntriesMade(), 1);
    rig.Refresh(SNvStoryboardTextScale(), "/one/");
    EXPECT_EQ(rig.cache.EntriesMade(), 1);
    // The same name in another package is another picture: the old glyphs must not be reused.
    rig.Refresh(SNvStoryboardTextScale(), "/two/");
    EXPECT_EQ(rig.cache.EntriesMade(), 2);
    EXPECT_EQ(rig.cache.Size(), 1u);
    StyleAt(rig.description.get(), 0).patternImage = "fill2.png";
    rig.Refresh(SNvStoryboardTextScale(), "/two/");
    EXPECT_EQ(rig.cache.EntriesMade(), 3);
    ASSERT_NE(rig.cache.Find("Hi", StyleAt(rig.description.get(), 0), SNvStoryboardTextScale(), "/two/"),
              nullptr);
    EXPECT_EQ(rig.cache.Find("Hi", StyleAt(rig.description.get(), 0), SNvStoryboardTextScale(), "/one/"),
              nullptr);
}

TEST(StoryboardTextCache, CaptionScaleChangesWithinTenReferenceUnitsKeepTheEntry)
{
    STextRig rig(TextTrack("Hi"));
    rig.Refresh();
    ASSERT_EQ(rig.cache.EntriesMade(), 1);
    // At the reference height of 256, 1.03 is 7.68 units away from 1.
    rig.Refresh(SNvStoryboardTextScale{1, 1.03f, 1});
    EXPECT_EQ(rig.cache.EntriesMade(), 1);
    // This is 12.8 units from the first scale but only 5.12 from 1.03. That a new entry is made
    // shows that the kept one still carries the scale it was made at, so small steps cannot add up
    // unnoticed.
    rig.Refresh(SNvStoryboardTextScale{1, 1.05f, 1});
    EXPECT_EQ(rig.cache.EntriesMade(), 2);
    // The old appearance is no longer used and is dropped.
    EXPECT_EQ(rig.cache.Size(), 1u);
    EXPECT_NEAR(
        rig.cache.Find("Hi", StyleAt(rig.description.get(), 0), {1, 1.05f, 1}, "/res/")->key.renderScale,
        1.05f, 1e-5f);
}

// Frames drawn at two output sizes in turn (a preview and an export of one context), or a text
// switched back, find their earlier entries (with their glyphs) aside instead of making them again;
// only the most recently dropped few are kept.
TEST(StoryboardTextCache, AppearancesThatComeBackAreRevived)
{
    STextRig rig(TextTrack("Hi"));
    // The first number is the frame scale, so the 256-unit text is 256 pixels high for one output
    // and 512 for the other, far enough apart to need two entries.
    const SNvStoryboardTextScale small{1, 1, 1}, large{2, 1, 1};
    rig.Refresh(small);
    rig.Refresh(large);
    ASSERT_EQ(rig.cache.EntriesMade(), 2);
    for (int i = 0; i < 3; ++i) {
        rig.Refresh(small);
        rig.Refresh(large);
    }
    EXPECT_EQ(rig.cache.EntriesMade(), 2);
    EXPECT_EQ(rig.cache.Size(), 1u);
    EXPECT_EQ(rig.cache.SpareCount(), 1u);
    // A dropped appearance is not found until a refresh revives it.
    EXPECT_EQ(rig.cache.Find("Hi", StyleAt(rig.description.get(), 0), small, "/res/"), nullptr);
    // Nine other sizes later the small one is gone.
    for (int i = 0; i < 9; ++i)
        rig.Refresh(SNvStoryboardTextScale{3.f + float(i), 1, 1});
    // By now ten looks have been dropped: small, large and the scales 3 to 10, with 11 in use. The
    // small one was dropped before the others, so the limit pushes it out first.
    EXPECT_EQ(rig.cache.SpareCount(), CNvStoryboardTextCache::kMaxSpareEntries);
    const int64_t made = rig.cache.EntriesMade();
    rig.Refresh(small);
    EXPECT_EQ(rig.cache.EntriesMade(), made + 1);
    rig.cache.Clear();
    EXPECT_EQ(rig.cache.SpareCount(), 0u);
}

TEST(StoryboardTextCache, RefreshDropsWhatNoTextTrackUses)
{
    STextRig rig(TextTrack("One") + TextTrack("Two"));
    rig.Refresh();
    EXPECT_EQ(rig.cache.Size(), 2u);
    // A null description is allowed and counts as one that uses no text.
    rig.cache.Refresh(nullptr, &rig.layouts, SNvStoryboardTextScale(), "/res/", nullptr, nullptr);
    EXPECT_EQ(rig.cache.Size(), 0u);
    // Fills the cache again, so that the empty result below comes from the description without
    // text tracks and not from the refresh before.
    rig.Refresh();
    CNvStoryboardParseContext parse;
    DescriptionPtr empty = ParseDescriptionText(&parse, Scene("<track source=\"a.png\"/>"));
    rig.cache.Refresh(empty.get(), &rig.layouts, SNvStoryboardTextScale(), "/res/", nullptr, nullptr);
    EXPECT_EQ(rig.cache.Size(), 0u);
}

TEST(StoryboardTextLayoutCache, NinthFormatEvictsTheLeastRecentlyUsed)
{
    CNvStoryboardTextLayoutCache cache;
    SNvStoryboardTextStyle style;
    style.fontFamily = "DejaVu Sans";
    std::vector<SNvCaptionTextFormat> formats(9);
    for (int i = 0; i < 9; ++i) {
        BuildCaptionTextFormat(QString("text %1").arg(i), style, 1, &formats[size_t(i)]);
        CNvFont* font = nullptr;
        CreateCaptionFont(formats[size_t(i)].font, 256, false, &font);
        ASSERT_NE(font, nullptr);
        SNvTextLayoutOptions options;
        int32_t flags = 1;
        NvCaptionTextLayoutOptions(formats[size_t(i)], &options, &flags);
        CNvQtTextLayout* layout = CreateQtTextLayout(formats[size_t(i)].text, font, options, 1, 1, flags);
        font->Release();
        ASSERT_NE(layout, nullptr);
        // Entries 0 to 7 fill the cache here and 0 is the oldest. The look-up makes 0 the most
        // recent, so inserting 8 pushes out 1 instead.
        if (i == 8) {
            ASSERT_NE(cache.Find(formats[0]), nullptr); // a look-up protects the oldest
        }
        cache.Insert(formats[size_t(i)], layout);
        layout->Release();
    }
    EXPECT_EQ(cache.Size(), 8u);
    // These look-ups change the recency too, which does not matter as nothing is inserted after
    // them.
    EXPECT_NE(cache.Find(formats[0]), nullptr);
    EXPECT_EQ(cache.Find(formats[1]), nullptr);
    EXPECT_NE(cache.Find(formats[8]), nullptr);
}

TEST(StoryboardTextVisibility, GlyphsTheOutputCanShow)
{
    // "ABC" at height 100 centred at posX; the view is the 1920×1080 scene on a 1920×1080 output.
    struct SCase
    {
        const char* name;
        float posX;
        QString extra;
        bool filters;
        int expected; // -1: some but not all
    };
    // The view ends at 960 on the right. At 960 the text is centred on that edge, so half of it is
    // out. At 1110 the centre is 150 units past the edge; the shadow, 80 further left, is centred
    // 70 past it and brings part of the text into view. At 3000 a shadow offset of 10 changes
    // nothing, but filters keep all three glyphs wherever the text stands.
    const SCase cases[] = {
        {"inside", 0, "", false, 3},
        {"outside", 3000, "", false, 0},
        {"outside with filters", 3000, "", true, 3},
        {"crossing the right edge", 960, "", false, -1},
        {"shadow brought inside", 1110,
         "drawShadow=\"1\" shadowOffsetX=\"-80\" shadowOffsetY=\"0\" shadowFeather=\"0\"", false, -1},
        {"shadow left outside", 3000, "drawShadow=\"1\" shadowOffsetX=\"-10\" shadowOffsetY=\"0\"", false, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        STextRig rig(
            QString("<textTrack source=\"ABC\" height=\"100\" fontFamily=\"DejaVu Sans\" posX=\"%1\" %2/>")
                .arg(c.posX)
                .arg(c.extra));
        rig.Refresh();
        const SNvStoryboardTextStyle& style = StyleAt(rig.description.get(), 0);
        CNvStoryboardTextEntry* entry = rig.cache.Find("ABC", style, SNvStoryboardTextScale(), "/res/");
        ASSERT_NE(entry, nullptr);
        SNvStoryboardTextPlacement placement;
        // The y axis points up, so the top is 540 and the bottom -540; with 1920 units over 1920
        // pixels, one scene unit is one pixel.
        placement.view = CNvRectF(-960, 540, 960, -540);
        placement.outputWidth = 1920;
        placement.outputHeight = 1080;
        placement.hasFilters = c.filters;
        std::vector<SNvGlyphKey> visible;
        std::vector<SNvStoryboardGlyphPose> poses;
        NvLayoutTextLayer(*entry, style, placement, nullptr, nullptr, &visible, &poses);
        if (c.expected >= 0) {
            EXPECT_EQ(int(visible.size()), c.expected);
        } else {
            EXPECT_GT(visible.size(), 0u);
            EXPECT_LT(visible.size(), 3u);
        }
        EXPECT_TRUE(poses.empty());
        // Strictly rising keys mean the list is sorted and has no glyph twice.
        for (size_t i = 1; i < visible.size(); ++i)
            EXPECT_TRUE(visible[i - 1] < visible[i]);
    }
}

namespace {

// A layout of the text at the reference size with DejaVu Sans, for the timing tests.
struct SLayoutRig
{
    CNvPlatformTextLayout* layout = nullptr;
    explicit SLayoutRig(const QString& text)
    {
        SNvStoryboardTextStyle style;
        style.fontFamily = "DejaVu Sans";
        SNvCaptionTextFormat format;
        BuildCaptionTextFormat(text, style, 1, &format);
        CNvFont* font = nullptr;
        CreateCaptionFont(format.font, 256, false, &font);
        SNvTextLayoutOptions options;
        int32_t flags = 1;
        NvCaptionTextLayoutOptions(format, &options, &flags);
        layout = font ? CreateQtTextLayout(text, font, options, 1, 1, flags) : nullptr;
        if (font)
            font->Release();
    }
    // The rig owns one reference to the layout, so it must not be copied: two rigs would release
    // the same one.
    ~SLayoutRig()
    {
        if (layout)
            layout->Release();
    }
    SNvTextGlyphInfo Glyph(int line, int index) const
    {
        SNvTextGlyphInfo info;
        layout->GetGlyphInfo(line, index, &info);
        return info;
    }
};

// A maxPhaseDiff of 0 means no cap on the step between characters, and an applyMode of 1 selects
// the single mode used further down.
SNvStoryboardCharAnimationDesc Desc(int32_t mode, int32_t phaseTime, int32_t maxPhaseDiff = 0,
                                    int32_t applyMode = 0, int32_t padding = 1)
{
    SNvStoryboardCharAnimationDesc d;
    d.phaseMode = mode;
    d.phaseTime = phaseTime;
    d.maxPhaseDiff = maxPhaseDiff;
    d.applyMode = applyMode;
    d.paddingTime = padding;
    return d;
}

// How late each glyph of each line starts at layer time T.
std::vector<double> Delays(const QString& text, const SNvStoryboardCharAnimationDesc& desc, double T = 2000)
{
    SLayoutRig rig(text);
    std::vector<double> out;
    // An empty list fails the callers' size checks, so a missing font is not taken for a pass.
    if (!rig.layout)
        return out;
    // T is 2000 by default, past the longest delay used in these tests (1000), so each character
    // has started and T minus its local time is its delay.
    CNvStoryboardTextLayer layer(rig.layout, nullptr, T, nullptr, QString(), nullptr);
    for (int i = 0; i < rig.layout->GetLineCount(); ++i)
        for (int j = 0; j < rig.layout->GetGlyphCount(i); ++j)
            out.push_back(T - layer.ComputeCharLocalTime(i, j, rig.Glyph(i, j), &desc));
    return out;
}

} // namespace

TEST(StoryboardTextLayerTiming, PhaseModesStaggerTheCharacters)
{
    struct SCase
    {
        const char* name;
        QString text;
        SNvStoryboardCharAnimationDesc desc;
        std::vector<double> delays;
    };
    // A phase time of 1000 is spread over the gaps: five characters have four, so the step is 250,
    // or 100 when capped. Towards or away from the centre only two steps lie between edge and
    // middle, 500 each, as with three lines. One character has no gap to divide by and starts at
    // once.
    const SCase cases[] = {
        {"leftToRight", "ABCDE", Desc(1, 1000), {0, 250, 500, 750, 1000}},
        {"leftToRight capped", "ABCDE", Desc(1, 1000, 100), {0, 100, 200, 300, 400}},
        {"rightToLeft", "ABCDE", Desc(2, 1000), {1000, 750, 500, 250, 0}},
        {"towardHozCenter", "ABCDE", Desc(5, 1000), {0, 500, 1000, 500, 0}},
        {"awayFromHozCenter", "ABCDE", Desc(6, 1000), {1000, 500, 0, 500, 1000}},
        {"bottomToTop", "A\nB\nC", Desc(8, 1000), {1000, 500, 0}},
        {"topToBottom", "A\nB\nC", Desc(7, 1000), {0, 500, 1000}},
        {"one glyph has no stagger", "A", Desc(1, 1000), {0}},
        {"no phase mode", "AB", Desc(0, 1000), {0, 0}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> got = Delays(c.text, c.desc);
        ASSERT_EQ(got.size(), c.delays.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.delays[i], 1e-6) << i;
    }
}

TEST(StoryboardTextLayerTiming, RandomOrdersRepeatAndDifferByLine)
{
    const SNvStoryboardCharAnimationDesc desc = Desc(11, 600);
    const std::vector<double> first = Delays("ABCDEFG\nABCDEFG", desc);
    EXPECT_EQ(Delays("ABCDEFG\nABCDEFG", desc), first);
    EXPECT_EQ(Delays("HIJKLMN\nOPQRSTU", desc), first); // the same line lengths, the same order
    ASSERT_EQ(first.size(), 14u);
    // Equal text on both lines still gets two different orders, so the order does not come from
    // the characters.
    EXPECT_NE(std::vector<double>(first.begin(), first.begin() + 7),
              std::vector<double>(first.begin() + 7, first.end()));
    // Sorting removes the order and leaves 0 to 600 in hundreds: seven characters have six gaps to
    // share 600, and each delay is used once in the line.
    std::vector<double> sorted(first.begin(), first.begin() + 7);
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR(sorted[size_t(i)], 100.0 * i, 1e-6);
}

TEST(StoryboardTextLayerTiming, SingleModeSlotsAndDegenerateCounts)
{
    SLayoutRig rig("ABC");
    ASSERT_NE(rig.layout, nullptr);
    {
        // Single mode gives each character its own turn. At 400 the middle one is running and the
        // last one has not begun, which -1 reports; the first is past its turn, with a local time
        // of 1600 that runs ahead of the layer time itself.
        const SNvStoryboardCharAnimationDesc desc = Desc(1, 1000, 0, 1, 1);
        CNvStoryboardTextLayer layer(rig.layout, nullptr, 400, nullptr, QString(), nullptr);
        EXPECT_NEAR(layer.ComputeCharLocalTime(0, 1, rig.Glyph(0, 1), &desc), 100, 1e-3);
        EXPECT_EQ(layer.ComputeCharLocalTime(0, 2, rig.Glyph(0, 2), &desc), -1);
        EXPECT_NEAR(layer.ComputeCharLocalTime(0, 0, rig.Glyph(0, 0), &desc), 1600, 1e-3);
    }
    // Edge cases that would divide by zero: the character runs at the layer time.
    const SNvStoryboardCharAnimationDesc noPhase = Desc(1, 0, 0, 1, 1);
    const SNvStoryboardCharAnimationDesc noSlots = Desc(1, 1000, 0, 1, 0);
    CNvStoryboardTextLayer layer(rig.layout, nullptr, 400, nullptr, QString(), nullptr);
    // Without padding the test asks only for a finite time, as opposed to the exact layer time
    // that a phase time of 0 gives.
    for (int j = 0; j < 3; ++j) {
        const double a = layer.ComputeCharLocalTime(0, j, rig.Glyph(0, j), &noPhase);
        EXPECT_EQ(a, 400) << j;
        EXPECT_TRUE(std::isfinite(layer.ComputeCharLocalTime(0, j, rig.Glyph(0, j), &noSlots))) << j;
    }
    // Spaces can have glyphs in the layout but none of them counts as visible, so a division by
    // the visible count would be by zero; the layer time of 400 has to come back unchanged.
    SLayoutRig blank("   ");
    ASSERT_NE(blank.layout, nullptr);
    CNvStoryboardTextLayer blankLayer(blank.layout, nullptr, 400, nullptr, QString(), nullptr);
    EXPECT_EQ(blankLayer.VisibleCount(), 0);
    const SNvStoryboardCharAnimationDesc zeroPadding = Desc(1, 1000, 0, 1, 0);
    for (int j = 0; j < blank.layout->GetGlyphCount(0); ++j)
        EXPECT_EQ(blankLayer.ComputeCharLocalTime(0, j, blank.Glyph(0, j), &zeroPadding), 400);
}

TEST(StoryboardTextLayerTiming, TimingLists)
{
    struct SCase
    {
        const char* list;
        double t;
        bool ok;
        int32_t index;
        double fraction;
    };
    // The list holds pairs of index and time. In the first row 650 is 150 into the 300 between 500
    // and 800, so the result is index 0 and 0.5; at 900, past the last time, it is the last index
    // with 0. Lists without a full pair or without numbers are refused, and an index too large for
    // 32 bits comes out as INT32_MAX.
    const SCase cases[] = {
        {"0,500,1,800", 650, true, 0, 0.5},
        {"0,500,1,800", 900, true, 1, 0},
        {"-1,300,0,500", 150, true, -1, 0.75},
        {"", 100, false, 0, 0},
        {"7", 100, false, 0, 0},
        {"x,y", 100, false, 0, 0},
        {"0,0,1,0", 100, true, 1, 0},
        {"-1,0,0,500", -100, true, -1, 0}, // a lead-in of no length before the time: no division
        {"0,500,9999999999999,800", 650, true, INT32_MAX, 0.5},
        {"-9223372036854775808,0,9223372036854775807,10", 5, true, INT32_MAX, 0},
        // Before the first end: the first span's start, never an index below the lead-in's.
        {"0,500,1,800", -50, true, -1, 0},
        {"9223372036854775807,100", -1000, true, -1, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.list);
        int32_t index = 99;
        double fraction = 99;
        EXPECT_EQ(MapTimeToFrameByTimingList(c.t, c.list, &index, &fraction), c.ok);
        if (c.ok) {
            EXPECT_EQ(index, c.index);
            EXPECT_NEAR(fraction, c.fraction, 1e-9);
        }
    }
}

TEST(StoryboardTextLayerTiming, KaraokeProgress)
{
    SLayoutRig rig("ABCD");
    ASSERT_NE(rig.layout, nullptr);
    CNvStoryboardTextLayer layer(rig.layout, nullptr, 600, nullptr, QString(), nullptr);
    // The duration of 1000 is shared equally by four characters, 250 each. 600 / 250 = 2.4, so two
    // are done, the third is at 0.4 and the last has not begun.
    const float expected[4] = {1, 1, 0.4f, 0};
    for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(layer.ComputeKaraokeProgress(0, j, 1000), expected[j], 1e-5) << j;
    // No duration: nothing sung, and nothing divided by zero.
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(layer.ComputeKaraokeProgress(0, j, 0), 0) << j;
    // With a valid list the times come from it and not from the duration: at 650 the first
    // character is half done, where equal shares would have it finished by 250.
    CNvStoryboardTextLayer timed(rig.layout, nullptr, 650, nullptr, "0,500,1,800", nullptr);
    EXPECT_TRUE(timed.TimingValid());
    EXPECT_NEAR(timed.ComputeKaraokeProgress(0, 0, 1000), 0.5f, 1e-5);
    EXPECT_EQ(timed.ComputeKaraokeProgress(0, 1, 1000), 0);
    SLayoutRig blank("  ");
    CNvStoryboardTextLayer blankLayer(blank.layout, nullptr, 600, nullptr, QString(), nullptr);
    EXPECT_EQ(blankLayer.ComputeKaraokeProgress(0, 0, 1000), 0);
}

TEST(StoryboardTextLayerAnimation, MatchedAnimationsMoveGlyphsAndUnmatchedOnesWarn)
{
    CNvStoryboardParseContext parse;
    DescriptionPtr d = ParseDescriptionText(
        &parse,
        Scene("<textTrack source=\"ABCD\" height=\"256\" fontFamily=\"DejaVu Sans\" charAnimation=\"1\">"
              "<charAnimationDesc phaseMode=\"none\"><charAnimation charMatchRule=\"leftRegion\">"
              "<effect name=\"transform\"><param name=\"transX\" value=\"30\"/>"
              "<param name=\"opacity\" value=\"0.5\"/></effect>"
              "</charAnimation></charAnimationDesc></textTrack>"));
    ASSERT_EQ(d->textTracks.size(), 1u);
    const SNvStoryboardTextStyle& style = *d->textTracks[0]->textStyle;
    ASSERT_EQ(style.charAnimationDescs.size(), 1u);
    const SNvStoryboardCharAnimationDesc* desc =
        FindActiveCharAnimationDesc(&style, SNvStoryboardCaptionTimes());
    ASSERT_NE(desc, nullptr);
    SLayoutRig rig("ABCD");
    CNvStoryboardTextTransform transform;
    SNvTextRectF rect;
    rig.layout->GetBoundingRect(&rect);
    transform.Init(style, 256, rect);
    CNvStoryboardTextLayer layer(rig.layout, nullptr, 0, nullptr, QString(), &transform);
    CNvTransform t;
    float opacity = 0;
    layer.ComputeGlyphTransform(0, 0, desc, &t, &opacity);
    EXPECT_FLOAT_EQ(t.dx(), 30);
    EXPECT_FLOAT_EQ(opacity, 0.5f);
    // Capture starts after the matched glyph, so the text checked below can only come from the
    // unmatched one.
    CapturedStderr err;
    // t and opacity still hold 30 and 0.5 from the first glyph; that they end as no transform and
    // 1 shows that an unmatched glyph writes the neutral values and does not leave its outputs
    // alone.
    layer.ComputeGlyphTransform(0, 3, desc, &t, &opacity);
    EXPECT_EQ(t.type(), CNvTransform::TxNone);
    EXPECT_FLOAT_EQ(opacity, 1);
    EXPECT_TRUE(err.Take().contains("No matched animation for character row=0, col=3"));
}
