// The layered render record: layer defaults, lookup by index and the padding each layer needs; the
// reader of "complexRender" documents, the render built from plain styles, scaled and split copies
// and the equality the text cache compares with.

#include "engine/text/nv_storyboard_caption_complex_render.h"

#include <gtest/gtest.h>

#include <vector>

TEST(CaptionComplexRender, DefaultsAndLayerLookup)
{
    // The record is given up through Release rather than delete. The checks before that call are
    // EXPECT ones, which let the test run on after a failure, so the Release at the end is still
    // reached.
    auto* render = new CNvStoryboardCaptionComplexRender();
    EXPECT_EQ(render->LayerCount(), 0);
    EXPECT_EQ(render->GetLayer(0), nullptr);
    EXPECT_FLOAT_EQ(render->baseColor[3], 1.f);
    EXPECT_FALSE(render->adjustColor);
    EXPECT_FLOAT_EQ(render->refFontHeight, 0.f);
    // A layer built without arguments carries the same defaults a document or a plain style starts
    // from when it names nothing: component 0, fill mode 0, full opacity, and a secondary colour
    // that is opaque with no red.
    const SNvCaptionRenderLayer layer;
    EXPECT_EQ(layer.component, 0);
    EXPECT_EQ(layer.fillMode, 0);
    EXPECT_FLOAT_EQ(layer.gradientAngle, 90.f);
    EXPECT_TRUE(layer.fixedColor);
    EXPECT_TRUE(layer.fixedSecondaryColor);
    EXPECT_FLOAT_EQ(layer.secondaryColor[0], 0.f);
    EXPECT_FLOAT_EQ(layer.secondaryColor[3], 1.f);
    EXPECT_FLOAT_EQ(layer.opacity, 1.f);
    // AddLayer returns the layer as the render holds it, not the caller's object, so the result
    // matches GetLayer(0) and is the one to change afterwards.
    SNvCaptionRenderLayer* added = render->AddLayer(layer);
    EXPECT_EQ(render->GetLayer(0), added);
    // An index equal to the layer count and a negative one both give null, so callers can probe
    // without checking the range first.
    EXPECT_EQ(render->GetLayer(1), nullptr);
    EXPECT_EQ(render->GetLayer(-1), nullptr);
    render->Release();
}

TEST(CaptionComplexRender, PaddingOfLayersAndRender)
{
    auto* render = new CNvStoryboardCaptionComplexRender();
    // With no layers the maxima come out as 0.
    render->UpdatePadding();
    EXPECT_FLOAT_EQ(render->maxPaddingX, 0.f);
    EXPECT_FLOAT_EQ(render->maxPaddingY, 0.f);
    SNvCaptionRenderLayer outline;
    outline.component = SNvCaptionRenderLayer::Outline;
    outline.outlineWidth = 4;
    outline.blurRadius = 2;
    // The offset is negative on purpose: padding counts its size, not its direction.
    outline.transX = -5;
    render->AddLayer(outline);
    SNvCaptionRenderLayer body;
    body.outlineWidth = 9; // a body layer has no outline
    body.transY = 3;
    render->AddLayer(body);
    // Paddings are derived values, so they are worked out here, once both layers are in place, and
    // read only afterwards.
    render->UpdatePadding();
    // The outline layer needs its width plus its blur on both axes, 4 + 2 = 6. Its offset is not
    // part of the layer's own padding.
    EXPECT_FLOAT_EQ(render->GetLayer(0)->paddingX, 6.f);
    EXPECT_FLOAT_EQ(render->GetLayer(0)->paddingY, 6.f);
    EXPECT_FLOAT_EQ(render->GetLayer(1)->paddingX, 0.f);
    // The render's maximum adds each layer's offset to that layer's padding, axis by axis. In x
    // the outline gives 6 + 5 = 11 and the body 0. In y the outline gives 6 + 0 and the body 0 +
    // 3, so 6 wins.
    EXPECT_FLOAT_EQ(render->maxPaddingX, 11.f);
    EXPECT_FLOAT_EQ(render->maxPaddingY, 6.f);
    render->Release();
}

namespace {

// The first layer of a render read from one "layer" element.
struct SParsed
{
    CNvStoryboardCaptionComplexRender* render = nullptr;
    // Releasing here gives the reference back even when a failed ASSERT leaves the test early. The
    // null check covers a parse that gave no render.
    ~SParsed()
    {
        if (render)
            render->Release();
    }
    // The pointer from GetLayer is dereferenced unchecked, so the index must lie within the layer
    // count; tests assert the count first where it is in question.
    const SNvCaptionRenderLayer& layer(int i = 0) const { return *render->GetLayer(i); }
};

// Returns void because ASSERT_NE leaves the function with a plain return. Pass a fresh SParsed
// each time: the pointer is overwritten without releasing an earlier render.
void Parse(const QString& xml, SParsed* out)
{
    out->render = ParseCaptionComplexRenderXml(xml);
    ASSERT_NE(out->render, nullptr);
}

// Copies the four floats into a vector so that EXPECT_EQ compares the contents and not the array
// addresses. The comparison is exact, without the tolerance of EXPECT_FLOAT_EQ.
std::vector<float> Colour(const float c[4])
{
    return std::vector<float>(c, c + 4);
}

} // namespace

TEST(CaptionComplexRender, ReadsLayersWithTheirComponentRules)
{
    SParsed solid;
    // A solid layer drops what would make it other than solid: the gradient fill, the blur, the
    // opacity of 0.2 and the alphas of both colours. The base colour keeps its alpha of 0.5. The
    // layer inside the unknown element is skipped with its parent, which leaves one layer.
    Parse("<complexRender baseColor=\"0.5,0.5,0.5,0.5\" adjustColor=\"true\" refFontHeight=\"40\">"
          "<layer component=\"solidBodyAndOutline\" color=\"1,0,0,0.5\" opacity=\"0.2\" blurRadius=\"4\" "
          "secondaryColor=\"0,0,1,0.3\" outlineWidth=\"3\" fillMode=\"gradient\"/>"
          "<unknown><layer component=\"outline\"/></unknown></complexRender>",
          &solid);
    ASSERT_EQ(solid.render->LayerCount(), 1);
    EXPECT_EQ(Colour(solid.render->baseColor), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_TRUE(solid.render->adjustColor);
    EXPECT_FLOAT_EQ(solid.render->refFontHeight, 40);
    // This refers into the render held by solid, so it is good only while that render lives.
    const SNvCaptionRenderLayer& l = solid.layer();
    EXPECT_EQ(l.component, SNvCaptionRenderLayer::SolidBodyAndOutline);
    EXPECT_EQ(l.fillMode, SNvCaptionRenderLayer::FillColor);
    EXPECT_EQ(Colour(l.color), (std::vector<float>{1, 0, 0, 1}));
    EXPECT_FLOAT_EQ(l.blurRadius, 0);
    EXPECT_FLOAT_EQ(l.opacity, 1);
    EXPECT_FLOAT_EQ(l.outlineWidth, 3);
    EXPECT_EQ(Colour(l.secondaryColor), (std::vector<float>{0, 0, 1, 1}));

    // Splitting makes a separate render with its own reference to release. The single solid layer
    // becomes two, the outline first with the secondary colour and then the body with the main
    // colour.
    CNvStoryboardCaptionComplexRender* split = CNvStoryboardCaptionComplexRender::SplitSolidBodyAndOutline(solid.render);
    ASSERT_NE(split, solid.render);
    ASSERT_EQ(split->LayerCount(), 2);
    EXPECT_EQ(split->GetLayer(0)->component, SNvCaptionRenderLayer::SplitOutline);
    EXPECT_EQ(Colour(split->GetLayer(0)->color), (std::vector<float>{0, 0, 1, 1}));
    EXPECT_EQ(split->GetLayer(1)->component, SNvCaptionRenderLayer::Body);
    EXPECT_EQ(Colour(split->GetLayer(1)->color), (std::vector<float>{1, 0, 0, 1}));
    EXPECT_FLOAT_EQ(split->maxPaddingX, 3); // the split outline keeps its width
    split->Release();

    struct SCase
    {
        // Attribute text placed inside one layer element; the other fields are what the reader
        // should make of it.
        const char* layer;
        int component;
        int fillMode;
        float outlineWidth;
        size_t stops;
        float opacity;
    };
    // A gradient without colours gets two stops. A negative outline width becomes 0, and a body
    // layer ignores its width. Names are case sensitive: "Outline" and "Mask" fall back to 0, and
    // with the first goes the outline width too. Opacity is held to 0 to 1, so 7 gives 1 and -1
    // gives 0, while text that is no number gives 0.
    const SCase cases[] = {
        {"fillMode=\"gradient\"", 0, 1, 0, 2, 1},
        {"fillMode=\"gradient\" gradientColors=\"1,0,0,1|0.2|0,1,0,1\"", 0, 1, 0, 1, 1},
        {"component=\"outline\" outlineWidth=\"-3\"", 1, 0, 0, 0, 1},
        {"component=\"body\" outlineWidth=\"5\"", 0, 0, 0, 0, 1},
        {"component=\"Outline\" outlineWidth=\"5\" opacity=\"7\"", 0, 0, 0, 0, 1},
        {"component=\"bodyAndOutline\" outlineWidth=\"2.5\" fillMode=\"Mask\" opacity=\"-1\"", 2, 0, 2.5f, 0, 0},
        {"fillMode=\"mask\" masks=\"a.png,,b.png\" opacity=\"x\"", 0, 3, 0, 0, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.layer);
        // Declared inside the loop so that each case's render is released before the next is read.
        SParsed p;
        Parse(QString("<complexRender><layer %1/></complexRender>").arg(c.layer), &p);
        ASSERT_EQ(p.render->LayerCount(), 1);
        EXPECT_EQ(p.layer().component, c.component);
        EXPECT_EQ(p.layer().fillMode, c.fillMode);
        EXPECT_FLOAT_EQ(p.layer().outlineWidth, c.outlineWidth);
        EXPECT_EQ(p.layer().gradientStops.size(), c.stops);
        EXPECT_FLOAT_EQ(p.layer().opacity, c.opacity);
    }
    SParsed gradient;
    // The first colour and the position 0.2 make one stop; the colour after them adds none. The
    // stop's alpha is 1 although 0.5 was written.
    Parse("<complexRender><layer fillMode=\"gradient\" gradientColors=\"1,0,0,0.5|0.2|0,1,0,1\"/></complexRender>",
          &gradient);
    ASSERT_EQ(gradient.layer().gradientStops.size(), 1u);
    EXPECT_FLOAT_EQ(gradient.layer().gradientStops[0].red, 1);
    EXPECT_FLOAT_EQ(gradient.layer().gradientStops[0].alpha, 1);
    EXPECT_FLOAT_EQ(gradient.layer().gradientStops[0].position, 0.2f);
    EXPECT_FLOAT_EQ(gradient.layer().gradientAngle, 90);
    SParsed masks;
    // The empty entry between the two commas is dropped, so the list holds two names and not
    // three.
    Parse("<complexRender><layer fillMode=\"mask\" masks=\"a.png,,b.png\"/></complexRender>", &masks);
    EXPECT_EQ(masks.layer().masks, (CNvStringList{"a.png", "b.png"}));
}

TEST(CaptionComplexRender, DocumentsWithoutARenderGiveNone)
{
    // Only a top-level element counts; a truncated or broken document gives none, never a hang.
    for (const char* text : {"<doc><complexRender/></doc>", "", "<complexRender", "not xml", "<a><b></a>"}) {
        SCOPED_TRACE(text);
        // Calls the reader directly, since the Parse helper treats a null result as a failure.
        EXPECT_EQ(ParseCaptionComplexRenderXml(text), nullptr);
    }
    // The XML declaration and the comment before the root are passed over. Of the three layer
    // elements only the two directly under the root count; the one inside x does not.
    CNvStoryboardCaptionComplexRender* render = ParseCaptionComplexRenderXml(
        "<?xml version=\"1.0\"?><!-- a style --><complexRender><layer/><x><layer/></x><layer/></complexRender>");
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(render->LayerCount(), 2);
    render->Release();
}

TEST(CaptionComplexRender, PlainStylesBuildOutlineAndBody)
{
    struct SCase
    {
        bool drawOutline;
        float outlineWidth;
        float textAlpha;
        const char* pattern;
        // Expected components in layer order; the body is last in every row.
        std::vector<int> components;
        float bodyOpacity;
        int bodyFill;
    };
    // An outline layer needs both drawOutline and a width above 0. It has component 4 when the
    // text is opaque and plainly coloured, but component 1 when the text is translucent or filled
    // with a pattern. A pattern also switches the body to fill mode 2.
    const SCase cases[] = {
        {true, 6, 1, "", {4, 0}, 1, 0},
        {true, 6, 0.5f, "", {1, 0}, 0.5f, 0},
        {true, 6, 1, "p.png", {1, 0}, 1, 2},
        {true, 0, 1, "", {0}, 1, 0},
        {false, 6, 1, "", {0}, 1, 0},
    };
    for (const SCase& c : cases) {
        SNvCaptionPlainStyle style;
        style.textColor[0] = 0.2f;
        style.textColor[3] = c.textAlpha;
        style.drawOutline = c.drawOutline;
        style.outlineWidth = c.outlineWidth;
        style.outlineColor[2] = 1;
        style.outlineColor[3] = 0.25f;
        style.patternImage = c.pattern;
        CNvStoryboardCaptionComplexRender* render = BuildComplexRenderFromCaptionStyle(style);
        std::vector<int> components;
        for (int i = 0; i < render->LayerCount(); ++i)
            components.push_back(render->GetLayer(i)->component);
        EXPECT_EQ(components, c.components);
        // The body is the last layer whether or not an outline comes before it, so this index
        // suits one layer as well as two.
        const SNvCaptionRenderLayer* body = render->GetLayer(render->LayerCount() - 1);
        EXPECT_FLOAT_EQ(body->opacity, c.bodyOpacity);
        EXPECT_EQ(body->fillMode, c.bodyFill);
        if (c.components.size() == 2) {
            // The style's width of 6 becomes 3 on the layer, half of it. The outline's alpha of
            // 0.25 moves into the layer's opacity, and the layer colour itself stays opaque.
            EXPECT_FLOAT_EQ(render->GetLayer(0)->outlineWidth, 3);
            EXPECT_FLOAT_EQ(render->GetLayer(0)->opacity, 0.25f);
            EXPECT_EQ(Colour(render->GetLayer(0)->color), (std::vector<float>{0, 0, 1, 1}));
            EXPECT_FLOAT_EQ(render->maxPaddingX, 3);
        }
        if (c.bodyFill == 2) {
            EXPECT_EQ(body->images, CNvStringList{"p.png"});
        }
        // Without solid layers a split hands back the render itself.
        CNvStoryboardCaptionComplexRender* split = CNvStoryboardCaptionComplexRender::SplitSolidBodyAndOutline(render);
        EXPECT_EQ(split, render);
        // Though it is the same object, the split result carries a reference of its own, so both
        // this Release and the next are needed.
        split->Release();
        render->Release();
    }
    // Null passes straight through, so callers need not test for a render first.
    EXPECT_EQ(CNvStoryboardCaptionComplexRender::SplitSolidBodyAndOutline(nullptr), nullptr);
    EXPECT_EQ(CNvStoryboardCaptionComplexRender::Scaled(nullptr, 2), nullptr);
}

TEST(CaptionComplexRender, ScaledCopiesAndEquality)
{
    SParsed a;
    Parse("<complexRender refFontHeight=\"20\"><layer component=\"outline\" outlineWidth=\"4\" blurRadius=\"2\" "
          "transX=\"-5\" opacity=\"0.5\"/><layer embossX=\"1\" embossY=\"2\" embossBlurRadius=\"3\" transY=\"3\" "
          "secondaryColor=\"1,1,0\"/></complexRender>",
          &a);
    // The factor applies to lengths, including blurs, offsets and the reference height, but not to
    // opacity.
    CNvStoryboardCaptionComplexRender* scaled = CNvStoryboardCaptionComplexRender::Scaled(a.render, 2);
    EXPECT_FLOAT_EQ(scaled->refFontHeight, 40);
    EXPECT_FLOAT_EQ(scaled->GetLayer(0)->outlineWidth, 8);
    EXPECT_FLOAT_EQ(scaled->GetLayer(0)->blurRadius, 4);
    EXPECT_FLOAT_EQ(scaled->GetLayer(0)->transX, -10);
    EXPECT_FLOAT_EQ(scaled->GetLayer(0)->opacity, 0.5f);
    EXPECT_FLOAT_EQ(scaled->GetLayer(1)->embossY, 4);
    EXPECT_FLOAT_EQ(scaled->GetLayer(1)->embossBlurRadius, 6);
    // Padding follows the scaled lengths: 8 + 4 from the outline plus the offset of 10 gives 22 in
    // x. In y the outline has no offset, which leaves 12.
    EXPECT_FLOAT_EQ(scaled->maxPaddingX, 22);
    EXPECT_FLOAT_EQ(scaled->maxPaddingY, 12);
    EXPECT_FALSE(CNvStoryboardCaptionComplexRender::IsEqual(a.render, scaled));
    scaled->Release();

    struct SCase
    {
        // The rest of the opening tag, including its closing bracket, then %1 where the shared
        // layers go. This lets a row change the root's attributes or append a layer.
        const char* other;
        bool equal;
    };
    const char* base = "<layer component=\"outline\" outlineWidth=\"4\" blurRadius=\"2\" transX=\"-5\" "
                       "opacity=\"0.5\"/><layer embossX=\"1\" embossY=\"2\" embossBlurRadius=\"3\" transY=\"3\" "
                       "secondaryColor=\"1,1,0\"/>";
    const SCase cases[] = {
        // Widths are measured against the reference height: a different one is a different look.
        {"refFontHeight=\"99\">%1", false},
        {">%1", false},
        {"refFontHeight=\"20\">%1", true},
        {">%1<layer/>", false},
        {"baseColor=\"1,1,1,0.5\">%1", false},
        {"adjustColor=\"1\">%1", false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.other);
        SParsed b;
        Parse(QString("<complexRender ") + QString(c.other).arg(base) + "</complexRender>", &b);
        EXPECT_EQ(CNvStoryboardCaptionComplexRender::IsEqual(a.render, b.render), c.equal);
    }
    struct SLayerCase
    {
        const char* layer;
        bool equal;
    };
    // Offsets compare with some slack: -5.05 passes for -5, but -5.2 does not. Widths are held
    // tighter, as 4.01 already differs from 4. In the last row the alpha of 0.2 makes no
    // difference against a layer that names no colour.
    const SLayerCase layers[] = {
        {"<layer component=\"outline\" outlineWidth=\"4\" blurRadius=\"2\" transX=\"-5.05\" opacity=\"0.5\"/>", true},
        {"<layer component=\"outline\" outlineWidth=\"4\" blurRadius=\"2\" transX=\"-5.2\" opacity=\"0.5\"/>", false},
        {"<layer component=\"outline\" outlineWidth=\"4.01\" blurRadius=\"2\" transX=\"-5\" opacity=\"0.5\"/>", false},
        {"<layer component=\"outline\" outlineWidth=\"4\" blurRadius=\"2\" transX=\"-5\" opacity=\"0.6\"/>", false},
        {"<layer component=\"outline\" outlineWidth=\"4\" blurRadius=\"2\" useFastBlur=\"true\" transX=\"-5\" "
         "opacity=\"0.5\"/>",
         false},
        {"<layer component=\"outline\" outlineWidth=\"4\" blurRadius=\"2\" transX=\"-5\" opacity=\"0.5\" "
         "color=\"1,1,1,0.2\"/>",
         true},
    };
    for (const SLayerCase& c : layers) {
        SCOPED_TRACE(c.layer);
        SParsed x, y;
        Parse("<complexRender><layer component=\"outline\" outlineWidth=\"4\" blurRadius=\"2\" transX=\"-5\" "
              "opacity=\"0.5\"/></complexRender>",
              &x);
        Parse(QString("<complexRender>%1</complexRender>").arg(c.layer), &y);
        EXPECT_EQ(CNvStoryboardCaptionComplexRender::IsEqual(x.render, y.render), c.equal);
    }
}

// Outlines, blurs, emboss and offsets that would grow each glyph's masks beyond anything a picture
// shows are brought to the glyph's size (never less than 100); a render already within is shared.
TEST(CaptionComplexRender, BoundedCopiesKeepGlyphEffectsWithinTheGlyph)
{
    SParsed within;
    // For a size of 50 the limit is still 100. The blur and the offset sit exactly on it, which
    // counts as within.
    Parse(
        "<complexRender><layer component=\"outline\" outlineWidth=\"90\" blurRadius=\"100\" transX=\"-100\"/>"
        "</complexRender>",
        &within);
    CNvStoryboardCaptionComplexRender* same = CNvStoryboardCaptionComplexRender::Bounded(within.render, 50);
    EXPECT_EQ(same, within.render);
    // The shared render was handed out with an extra reference, released here; the SParsed
    // releases its own.
    same->Release();

    SParsed hostile;
    // 3e38 is close to the largest finite float, so the bound has to cope with extreme values.
    // embossY is small and must come through unchanged.
    Parse("<complexRender refFontHeight=\"20\"><layer component=\"outline\" outlineWidth=\"1e6\" "
          "blurRadius=\"3e38\" "
          "transX=\"-1e30\" opacity=\"0.5\"/><layer innerOutlineWidth=\"5000\"/><layer embossX=\"1e9\" "
          "embossY=\"2\" embossBlurRadius=\"1e9\" transY=\"700\"/></complexRender>",
          &hostile);
    CNvStoryboardCaptionComplexRender* bounded =
        CNvStoryboardCaptionComplexRender::Bounded(hostile.render, 400);
    ASSERT_NE(bounded, hostile.render);
    ASSERT_EQ(bounded->LayerCount(), 3);
    // These references point into the bounded copy, so they are used only before its Release.
    const SNvCaptionRenderLayer& outline = *bounded->GetLayer(0);
    EXPECT_FLOAT_EQ(outline.outlineWidth, 400);
    EXPECT_FLOAT_EQ(outline.blurRadius, 400);
    // An offset is limited by size and keeps its sign, so -1e30 becomes -400.
    EXPECT_FLOAT_EQ(outline.transX, -400);
    EXPECT_FLOAT_EQ(outline.opacity, 0.5f);
    EXPECT_FLOAT_EQ(bounded->GetLayer(1)->innerOutlineWidth, 400);
    const SNvCaptionRenderLayer& body = *bounded->GetLayer(2);
    EXPECT_FLOAT_EQ(body.embossX, 400);
    EXPECT_FLOAT_EQ(body.embossY, 2);
    EXPECT_FLOAT_EQ(body.embossBlurRadius, 400);
    EXPECT_FLOAT_EQ(body.transY, 400);
    EXPECT_FLOAT_EQ(bounded->refFontHeight, 20);
    // Padding is worked out from the bounded values: width 400, blur 400 and offset 400 make 1200.
    EXPECT_FLOAT_EQ(bounded->maxPaddingX, 1200);
    // The original is left as it was read.
    EXPECT_FLOAT_EQ(hostile.render->GetLayer(0)->outlineWidth, 1e6f);
    bounded->Release();
    EXPECT_EQ(CNvStoryboardCaptionComplexRender::Bounded(nullptr, 10), nullptr);
}
