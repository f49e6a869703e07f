// Text appearances of storyboard text tracks: which changes keep a prepared text (small colour and
// scale changes) and which make another (a new pattern image, or the same one in another folder, a
// different layered render), and the random character orders of the text layers.

#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_effect.h"
#include "engine/storyboard/nv_storyboard_layer.h"
#include "engine/storyboard/nv_storyboard_text_key.h"
#include "engine/storyboard/nv_storyboard_text_style.h"
#include "engine/text/nv_storyboard_caption_complex_render.h"
#include "tests/engine/storyboard/storyboard_test_support.h"

#include "engine/text/nv_font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

namespace {

// Frame scale and vertical caption scale stay at 1, so a test that changes scaleX sees nothing but
// the horizontal caption scale at work.
SNvStoryboardTextKey Key(const SNvStoryboardTextStyle& style, float scaleX = 1, const char* folder = "/pkg/a/",
                         const char* text = "Hello")
{
    SNvStoryboardTextKey key;
    NvBuildStoryboardTextKey(text, style, 1, scaleX, 1, folder, &key);
    return key;
}

// Each call parses anew, so keys built from two calls hold different objects and can match only by
// content.
CNvComPtr<CNvRefCountedObjBase> Render(const char* xml)
{
    return CNvComPtr<CNvRefCountedObjBase>::Adopt(ParseCaptionComplexRenderXml(xml));
}

TEST(StoryboardTextKey, ChangesThatKeepOrRenewTheAppearance)
{
    SNvStoryboardTextStyle base;
    // The size sets what a caption scale means in pixels: at 256, a scale of 1.03 gives 263.68,
    // within ten pixels, while 1.05 gives 268.8, which is 12.8 away.
    base.size = 256;
    struct SCase
    {
        const char* what;
        std::function<void(SNvStoryboardTextStyle&)> change;
        float scaleX;
        const char* folder;
        bool same;
    };
    // Some values have no effect until another one is set: an outline colour is ignored while no
    // outline is drawn, and the folder while no pattern or layered render is used. The row with
    // scale -1.03 shows that a mirrored caption compares by the size of its scale, not by its
    // sign.
    const SCase cases[] = {
        {"nothing", [](SNvStoryboardTextStyle&) {}, 1, "/pkg/a/", true},
        {"colour by 0.0005", [](SNvStoryboardTextStyle& s) { s.color.r -= 0.0005f; }, 1, "/pkg/a/", true},
        {"colour by 0.01", [](SNvStoryboardTextStyle& s) { s.color.r -= 0.01f; }, 1, "/pkg/a/", false},
        {"caption scale 1.03", [](SNvStoryboardTextStyle&) {}, 1.03f, "/pkg/a/", true},
        {"caption scale 1.05", [](SNvStoryboardTextStyle&) {}, 1.05f, "/pkg/a/", false},
        {"caption scale -1.03", [](SNvStoryboardTextStyle&) {}, -1.03f, "/pkg/a/", true},
        {"letter spacing by 0.5", [](SNvStoryboardTextStyle& s) { s.letterSpacing += 0.5f; }, 1, "/pkg/a/", true},
        {"weight", [](SNvStoryboardTextStyle& s) { s.weight = 75; }, 1, "/pkg/a/", false},
        {"outline colour without outline", [](SNvStoryboardTextStyle& s) { s.outlineColor.g = 1; }, 1, "/pkg/a/", true},
        {"outline on", [](SNvStoryboardTextStyle& s) { s.drawOutline = true; }, 1, "/pkg/a/", false},
        {"another folder without pattern", [](SNvStoryboardTextStyle&) {}, 1, "/pkg/b/", true},
        {"a new pattern", [](SNvStoryboardTextStyle& s) { s.patternImage = "stripes.png"; }, 1, "/pkg/a/", false},
        {"frame caption", [](SNvStoryboardTextStyle& s) { s.frameCaption = true; }, 1, "/pkg/a/", false},
        {"alignment", [](SNvStoryboardTextStyle& s) { s.textAlignment = 1; }, 1, "/pkg/a/", false},
        {"a layered render", [](SNvStoryboardTextStyle& s) { s.complexRender = Render("<complexRender><layer/></complexRender>"); },
         1, "/pkg/a/", false},
    };
    const SNvStoryboardTextKey reference = Key(base);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from the defaults and not from the previous row, so each row differs from the
        // reference by its own change alone; the size has to be set again to match the base.
        SNvStoryboardTextStyle changed;
        changed.size = 256;
        c.change(changed);
        EXPECT_EQ(NvIsSameTextAppearance(reference, Key(changed, c.scaleX, c.folder)), c.same);
        // Asked both ways round because the answer must not depend on which key comes first; a
        // tolerance measured against one side only could give two answers near the limit.
        EXPECT_EQ(NvIsSameTextAppearance(Key(changed, c.scaleX, c.folder), reference), c.same);
    }
    EXPECT_FALSE(NvIsSameTextAppearance(reference, Key(base, 1, "/pkg/a/", "World")));
    EXPECT_FLOAT_EQ(reference.renderScale, 1);
}

// Glyphs rasterised for one size are stretched to draw another. Small text, as a preview draws it,
// keeps them only for a change of a few hundredths of its size (or a pixel), not for the ten pixels large text may
// change by unseen: a 20-pixel title shown at 25 pixels gets glyphs of its own.
TEST(StoryboardTextKey, SmallTextKeepsItsGlyphsOnlyForASmallShareOfItsSize)
{
    SNvStoryboardTextStyle style;
    style.size = 40;
    // Only the frame scale varies, so the pixel height is 40 times the argument: at(0.5f) stands
    // for 20 pixels.
    const auto at = [&](float frameScale) {
        SNvStoryboardTextKey key;
        NvBuildStoryboardTextKey("TITLE", style, frameScale, 1, 1, "/pkg/a/", &key);
        return key;
    };
    struct SCase
    {
        float from, to; // frame scales: 40-unit text at 0.5 is 20 pixels high
        bool same;
    };
    // Three limits meet here. From 20 to 25.4 is under ten pixels yet too large a share of the
    // size; 4 to 4.8 is a fifth of the size but under a pixel, so it passes; 512 to 524 is only
    // about 2.3 percent, less than the 3.1 percent of 256 to 264 that passes, and fails on the
    // ten-pixel limit.
    const SCase cases[] = {
        {0.5f, 0.5f, true},     {0.5f, 0.51f, true},   // 20 -> 20.4 pixels
        {0.5f, 0.635f, false},  {0.5f, 0.4f, false},   // 20 -> 25.4, 20 -> 16
        {0.1f, 0.12f, true},    {0.1f, 0.14f, false},  // 4 -> 4.8, 4 -> 5.6: a pixel at least
        {6.4f, 6.6f, true},     {6.4f, 6.72f, false},  // 256 -> 264, 256 -> 268.8: ten pixels at most
        {12.8f, 13.0f, true},   {12.8f, 13.1f, false}, // 512 -> 520, 512 -> 524
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        EXPECT_EQ(NvIsSameTextAppearance(at(c.from), at(c.to)), c.same);
        EXPECT_EQ(NvIsSameTextAppearance(at(c.to), at(c.from)), c.same);
    }
}

TEST(StoryboardTextKey, PatternsAndLayeredRendersAreKeyedWithTheirFolder)
{
    SNvStoryboardTextStyle patterned, other;
    patterned.patternImage = "stripes.png";
    other.patternImage = "dots.png";
    EXPECT_TRUE(NvIsSameTextAppearance(Key(patterned), Key(patterned)));
    EXPECT_FALSE(NvIsSameTextAppearance(Key(patterned), Key(other)));
    EXPECT_FALSE(NvIsSameTextAppearance(Key(patterned, 1, "/pkg/a/"), Key(patterned, 1, "/pkg/b/")));

    SNvStoryboardTextStyle layered, near, far, otherHeight;
    layered.complexRender = Render("<complexRender><layer transX=\"1\"/></complexRender>");
    near.complexRender = Render("<complexRender><layer transX=\"1.05\"/></complexRender>");
    far.complexRender = Render("<complexRender><layer transX=\"2\"/></complexRender>");
    // Layer widths are measured against the reference font height: another one is another look.
    otherHeight.complexRender = Render("<complexRender refFontHeight=\"30\"><layer transX=\"1\"/></complexRender>");
    EXPECT_TRUE(NvIsSameTextAppearance(Key(layered), Key(near)));
    EXPECT_FALSE(NvIsSameTextAppearance(Key(layered), Key(far)));
    EXPECT_FALSE(NvIsSameTextAppearance(Key(layered), Key(otherHeight)));
    // A layered render brings the folder into the comparison even though this layer names no
    // image, unlike the plain text of the first test, which keeps its look in another folder.
    EXPECT_FALSE(NvIsSameTextAppearance(Key(layered, 1, "/pkg/a/"), Key(layered, 1, "/pkg/b/")));
}

TEST(StoryboardTextKey, RandomPermutationsAreOrdersOfTheirStates)
{
    // The vector starts filled, so the empty result below proves that old contents are removed and
    // not appended to.
    std::vector<int32_t> out{7, 7};
    uint32_t state = 42;
    // No characters means no draw, so the state stays where it was.
    MakeRandomPermutation(0, &out, &state);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(state, 42u);
    // One character has only one possible order, but it still costs a draw: 42 becomes 42 * 16807
    // = 705894.
    MakeRandomPermutation(1, &out, &state);
    EXPECT_EQ(out, std::vector<int32_t>{0});
    EXPECT_EQ(state, 42u * 16807u); // one draw, below the modulus

    uint32_t a = 12345, b = 12345;
    std::vector<int32_t> first, again, next;
    MakeRandomPermutation(20, &first, &a);
    MakeRandomPermutation(20, &again, &b);
    EXPECT_EQ(first, again);
    EXPECT_EQ(a, b);
    // Twenty distinct values with 19 as the largest are 0 to 19 once each, given that indices are
    // not negative.
    EXPECT_EQ(std::set<int32_t>(first.begin(), first.end()).size(), 20u);
    EXPECT_EQ(*std::max_element(first.begin(), first.end()), 19);
    MakeRandomPermutation(20, &next, &a);
    EXPECT_NE(first, next); // the state moved on

    uint32_t s = 1;
    std::vector<int32_t> small;
    // Three characters take three draws, and the state ends as the last of them; ordering
    // positions by rising draws leaves them as they are.
    MakeRandomPermutation(3, &small, &s);
    // Draws 16807, 282475249, 1622650073: already ascending.
    EXPECT_EQ(small, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(s, 1622650073u);
}

TEST(StoryboardTextKey, TextTracksReadLayeredRendersOnceTheReadersAreRegistered)
{
    // Has to run before the parse: the description reader gets the layered render and the weight
    // mapping through these hooks.
    NvRegisterStoryboardTextReaders();
    CNvStoryboardParseContext parse;
    {
        vantrel::test::DescriptionPtr d = vantrel::test::ParseDescriptionText(
            &parse, vantrel::test::Scene("<textTrack source=\"Hello\" weight=\"700\"><complexRender "
                                         "refFontHeight=\"40\"><layer component=\"outline\" outlineWidth=\"3\"/>"
                                         "<layer/></complexRender></textTrack>"));
        ASSERT_FALSE(d->textTracks.empty());
        const SNvStoryboardTextStyle* style = d->textTracks.front()->textStyle.get();
        ASSERT_NE(style, nullptr);
        auto* render = dynamic_cast<CNvStoryboardCaptionComplexRender*>(style->complexRender.Get());
        ASSERT_NE(render, nullptr);
        EXPECT_EQ(render->LayerCount(), 2);
        EXPECT_FLOAT_EQ(render->refFontHeight, 40);
        EXPECT_EQ(style->weight, NvFontWeightToQtWeight(700));
        SNvStoryboardTextKey key;
        NvBuildStoryboardTextKey("Hello", *style, 1, 1, 1, "/pkg/", &key);
        // The key refers to the style's own render object, not to a copy.
        EXPECT_EQ(key.complexRender.Get(), render);
    }
    // The block above has already ended the description's life, so nothing parsed is left when the
    // hooks are taken away; without this step they would stay set for tests that run later in the
    // same process.
    NvSetStoryboardComplexRenderReader(nullptr);
    NvSetStoryboardFontWeightMapper(nullptr);
}

} // namespace
