// Measuring caption text in the scene, the caption constraints evaluated against the measured
// rectangle, and the caption's rectangles and corners. Sizes of zero or not finite measure as
// nothing; constraint results that are not finite are never written.

#include "engine/captions/nv_caption_description_edit.h"
#include "engine/captions/nv_caption_text_bounds.h"
#include "engine/storyboard/nv_storyboard_expression.h"
#include "engine/text/nv_qt_text_layout.h"
#include "tests/engine/captions/caption_test_support.h"
#include "tests/support/capture_stderr.h"

#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

using namespace vantrel::test;

namespace {

// Checks that measured caption text yields the right rectangles and that constraint expressions
// evaluated against them are written back into storyboard XML. The first tests call the measuring
// functions directly, and the next feed hand-made rectangles to the constraint functions so that
// results can be compared with plain arithmetic. The last group drives a whole caption object,
// where setting a text leads to measuring, rewriting the description and moving the corners.
// Faster paths are compared with their slower counterparts and must agree exactly. Some tests flip
// process-wide switches for those paths, so they have to leave them on for the tests that follow.
SNvCaptionTextStyle PointStyle(float fontSize = 72)
{
    SNvCaptionTextStyle s;
    s.fontSize = fontSize;
    return s;
}

// Compares the four edges with exact zeros instead of calling isEmpty(). The tests seed their
// output rectangles with ones, and a seed of (1, 1, 1, 1) has no width or height either, so only
// exact zeros prove that the rectangle was really reset.
bool IsEmptyRect(const CNvRectF& r)
{
    return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0;
}

} // namespace

TEST(CaptionMeasure, PointCaptionIsPlacedByItsAlignment)
{
    // useTypographicConstraint chooses which of the two measured rectangles is pinned to the
    // position: the returned layout rectangle when true, the bounding rectangle passed out by
    // pointer when false. Both choices must meet the same expectations.
    for (bool typographic : {false, true}) {
        SCOPED_TRACE(typographic ? "layout rectangle placed" : "bounding rectangle placed");
        SNvCaptionTextStyle style = PointStyle();
        style.useTypographicConstraint = typographic;
        style.posX = 100;
        style.posY = 50;
        style.alignX = 1;
        style.alignY = 2;
        CNvRectF bounds;
        const CNvRectF layout = NvMeasureCaptionText("Hello 世界", style, 0, &bounds);
        const CNvRectF& placed = typographic ? layout : bounds;
        ASSERT_FALSE(placed.isEmpty());
        // Alignment values 1 and 2 put the left edge at posX and the top edge at posY, so the text
        // extends right from 100 and down from 50. Scene y grows upwards, which is why the bottom
        // has to be less than 50.
        EXPECT_FLOAT_EQ(placed.left, 100);
        EXPECT_FLOAT_EQ(placed.top, 50);
        EXPECT_GT(placed.right, 100);
        EXPECT_LT(placed.bottom, 50);
        // The other rectangle keeps its place relative to the placed one.
        EXPECT_NEAR(bounds.left, layout.left, 20);
        // Vertically the layout rectangle encloses the bounding one, whichever of them was placed.
        // The 0.01 allows for rounding.
        EXPECT_LE(layout.bottom, bounds.bottom + 0.01f);
        EXPECT_GE(layout.top, bounds.top - 0.01f);
    }
}

// A point caption with a line width: a text wider than it is measured in lines no wider than the
// width (words kept whole where they fit, a word longer than a line cut), a text's own line breaks
// stay, and a text that fits measures as without the width.
TEST(CaptionMeasure, ALineWidthBreaksTheTextIntoLinesNoWiderThanIt)
{
    struct SCase
    {
        const char* name;
        const char* text;
        // True when the line width has to add line breaks. A break the text already contains does
        // not count: "Short\nlines" has two lines with or without the width, so its rectangles
        // must not change.
        bool breaks;
    };
    const SCase cases[] = {
        {"a sentence", "A long caption that runs far wider than the frame", true},
        {"a word too long for a line", "Supercalifragilisticexpialidocious", true},
        {"the text's own line break", "Short\nlines", false},
        {"a text that fits", "Hello 世界", false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SNvCaptionTextStyle style = PointStyle();
        style.textAlign = 1;
        CNvRectF freeBounds;
        // Measured before wrapWidth is set, this is the reference for both branches: the text that
        // has to break must be wider than 400 here, and the text that fits must keep exactly this
        // rectangle.
        const CNvRectF free = NvMeasureCaptionText(QString::fromUtf8(c.text), style, 0, &freeBounds);
        ASSERT_FALSE(free.isEmpty());
        style.wrapWidth = 400;
        CNvRectF bounds;
        const CNvRectF layout = NvMeasureCaptionText(QString::fromUtf8(c.text), style, 0, &bounds);
        ASSERT_FALSE(layout.isEmpty());
        if (c.breaks) {
            EXPECT_GT(free.right - free.left, 400) << "the text is wider than the line width";
            // Half a unit of tolerance on the width of 400, since the layout's edges need not fall
            // on whole units.
            EXPECT_LE(layout.right - layout.left, 400.5f);
            // Two lines are about twice as high as one. The factor 1.8 leaves room for line
            // spacing and still cannot be met by a single line.
            EXPECT_GT(layout.top - layout.bottom, 1.8f * (free.top - free.bottom)) << "two lines or more";
        } else {
            // Left and right are compared as well as the height, so a line width that merely
            // shifted the aligned text within 400 units would be noticed.
            EXPECT_FLOAT_EQ(layout.left, free.left);
            EXPECT_FLOAT_EQ(layout.right, free.right);
            EXPECT_FLOAT_EQ(layout.top, free.top);
            EXPECT_FLOAT_EQ(layout.bottom, free.bottom);
            EXPECT_FLOAT_EQ(bounds.top, freeBounds.top);
            EXPECT_FLOAT_EQ(bounds.bottom, freeBounds.bottom);
        }
    }
    // Vertical text keeps its columns whole.
    SNvCaptionTextStyle vertical = PointStyle();
    vertical.verticalLayout = true;
    const CNvRectF column = NvMeasureCaptionText("A long caption", vertical, 0, nullptr);
    // A width of 100 would matter if it were applied to the vertical text, so equal width and
    // height in both measurements show that it is ignored for columns.
    vertical.wrapWidth = 100;
    const CNvRectF still = NvMeasureCaptionText("A long caption", vertical, 0, nullptr);
    EXPECT_FLOAT_EQ(still.right - still.left, column.right - column.left);
    EXPECT_FLOAT_EQ(still.top - still.bottom, column.top - column.bottom);
}

// The padding argument is a full outline width, of which half falls outside the text on each side.
// A value of 4 therefore moves each edge by 2: left and bottom go down by 2, top and right go up
// by 2, in both the layout and the bounding rectangle.
TEST(CaptionMeasure, OutlineOrLayeredPaddingGrowsBothRectangles)
{
    SNvCaptionTextStyle style = PointStyle();
    CNvRectF bounds0;
    const CNvRectF layout0 = NvMeasureCaptionText("Hi", style, 0, &bounds0);
    CNvRectF bounds4;
    const CNvRectF layout4 = NvMeasureCaptionText("Hi", style, 4, &bounds4);
    EXPECT_FLOAT_EQ(layout4.left, layout0.left - 2);
    EXPECT_FLOAT_EQ(layout4.top, layout0.top + 2);
    EXPECT_FLOAT_EQ(bounds4.right, bounds0.right + 2);
    EXPECT_FLOAT_EQ(bounds4.bottom, bounds0.bottom - 2);
    CNvRectF boundsNaN;
    // A NaN that took part in the arithmetic would make every edge NaN, and the comparison would
    // fail. It has to be treated as zero padding.
    const CNvRectF layoutNaN = NvMeasureCaptionText("Hi", style, std::nanf(""), &boundsNaN);
    EXPECT_FLOAT_EQ(layoutNaN.left, layout0.left) << "an outline that is no number adds nothing";
}

// Each case spoils either the font size or the frame and keeps the other usable, so an empty
// result can be traced to one cause. A padding of 2 is passed throughout, because growing an empty
// rectangle by it would give a non-empty one.
TEST(CaptionMeasure, NothingToMeasureGivesEmptyRectangles)
{
    const float kInf = std::numeric_limits<float>::infinity();
    struct
    {
        const char* what;
        float fontSize;
        CNvRectF frame;
    } cases[] = {
        {"no size", 0, CNvRectF(-200, 50, 200, -50)},
        {"size not a number", std::nanf(""), CNvRectF(-200, 50, 200, -50)},
        {"infinite size", kInf, CNvRectF(-200, 50, 200, -50)},
        {"negative size", -10, CNvRectF(-200, 50, 200, -50)},
        {"frame without width", 72, CNvRectF(10, 50, 10, -50)},
        {"frame upside down", 72, CNvRectF(-200, -50, 200, 50)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SNvCaptionTextStyle style = PointStyle(c.fontSize);
        style.frameCaption = true;
        style.textFrame = c.frame;
        // The seed of ones shows that the function writes the output rectangle even when there is
        // nothing to measure, so callers do not read a stale one.
        CNvRectF bounds(1, 1, 1, 1);
        EXPECT_TRUE(IsEmptyRect(NvMeasureFramedCaptionText("Hello", style, c.frame, 2, &bounds)));
        EXPECT_TRUE(IsEmptyRect(bounds));
        // The two frame cases have a valid size of 72 and would measure normally as point
        // captions, so only the size cases are repeated without a frame. Writing !(x > 0) also
        // catches NaN, which fails every comparison, while infinity passes it and needs its own
        // test.
        if (!(c.fontSize > 0) || std::isinf(c.fontSize)) {
            bounds = CNvRectF(1, 1, 1, 1);
            style.frameCaption = false;
            EXPECT_TRUE(IsEmptyRect(NvMeasureCaptionText("Hello", style, 2, &bounds)));
            EXPECT_TRUE(IsEmptyRect(bounds));
        }
    }
}

// The frame is 600 wide and 200 high around the origin. The text is long enough to wrap in it, and
// each edge of the layout may pass the frame by no more than half a unit.
TEST(CaptionMeasure, FrameCaptionFitsInsideItsFrameAndWeightsStayInQtsRange)
{
    SNvCaptionTextStyle style = PointStyle();
    style.frameCaption = true;
    style.textFrame = CNvRectF(-300, 100, 300, -100);
    CNvRectF bounds;
    const CNvRectF layout = NvMeasureFramedCaptionText("Hello 世界, a longer line that wraps", style,
                                                       style.textFrame, 0, &bounds);
    ASSERT_FALSE(layout.isEmpty());
    EXPECT_GE(layout.left, -300.5f);
    EXPECT_LE(layout.right, 300.5f);
    EXPECT_LE(layout.top, 100.5f);
    EXPECT_GE(layout.bottom, -100.5f);

    // Weights beyond Qt's 0..99 measure as the heaviest.
    SNvCaptionTextStyle heavy = PointStyle();
    heavy.weight = 99;
    SNvCaptionTextStyle beyond = PointStyle();
    beyond.weight = 100;
    const CNvRectF a = NvMeasureCaptionText("Wide words", heavy, 0, nullptr);
    const CNvRectF b = NvMeasureCaptionText("Wide words", beyond, 0, nullptr);
    EXPECT_FLOAT_EQ(a.right - a.left, b.right - b.left);
}

// Captions are measured at every keystroke, so a text whose lines need no second layout pass skips
// it; the rectangles must be exactly those of the full layout for every kind of caption.
TEST(CaptionMeasure, MeasuringWithoutTheSecondPassGivesTheFullLayoutsRectangles)
{
    // The texts vary what could make a second pass matter: a single line, lines of different
    // width, two lines of equal width, mixed scripts, and spaces at the outer ends.
    const QString texts[] = {QStringLiteral("Hello 世界"), QStringLiteral("one line of caption text, typed"),
                             QStringLiteral("two\nlines here"), QStringLiteral("same\nsame"),
                             QStringLiteral("  spaced  ")};
    int compared = 0;
    for (bool framed : {false, true}) {
        for (bool vertical : {false, true}) {
            for (int32_t align : {0, 1, 2}) {
                for (float size : {24.0f, 72.0f, 300.0f}) {
                    for (const QString& text : texts) {
                        SCOPED_TRACE(testing::Message() << (framed ? "framed" : "point")
                                                        << (vertical ? " vertical" : "") << " align " << align
                                                        << " size " << size << " '" << text.toStdString() << "'");
                        SNvCaptionTextStyle style = PointStyle(size);
                        style.verticalLayout = vertical;
                        style.textAlign = align;
                        style.innerTextAlign = align;
                        // Only the size of 300 is italic, which covers slanted glyphs without
                        // doubling the number of combinations.
                        style.italic = size > 100;
                        style.posX = 30;
                        style.alignX = align;
                        CNvRectF fullBounds;
                        CNvRectF fastBounds;
                        CNvRectF fullLayout;
                        CNvRectF fastLayout;
                        // The switch is global and not part of the style, so it is set right
                        // before each measurement. The full layout runs first as the reference,
                        // and everything else about the two calls is identical.
                        NvSetSkipUnchangedTextRelayout(false);
                        fullLayout = framed ? NvMeasureFramedCaptionText(text, style, style.textFrame, 2, &fullBounds)
                                            : NvMeasureCaptionText(text, style, 2, &fullBounds);
                        NvSetSkipUnchangedTextRelayout(true);
                        fastLayout = framed ? NvMeasureFramedCaptionText(text, style, style.textFrame, 2, &fastBounds)
                                            : NvMeasureCaptionText(text, style, 2, &fastBounds);
                        // An empty pair of rectangles would compare equal and prove nothing. The
                        // switch is already back on at this point, so leaving the test here does
                        // not affect later ones.
                        ASSERT_FALSE(fullLayout.isEmpty());
                        for (auto [fast, full] : {std::pair{fastLayout, fullLayout}, std::pair{fastBounds, fullBounds}}) {
                            // Exact equality on purpose: skipping the pass has to give the same
                            // floats, not just close ones, or rectangles could change slightly
                            // depending on the path taken.
                            EXPECT_EQ(fast.left, full.left);
                            EXPECT_EQ(fast.top, full.top);
                            EXPECT_EQ(fast.right, full.right);
                            EXPECT_EQ(fast.bottom, full.bottom);
                        }
                        ++compared;
                    }
                }
            }
        }
    }
    NvSetSkipUnchangedTextRelayout(true);
    // Two kinds, two directions, three alignments, three sizes and five texts make 180
    // comparisons. The count fails if a combination is ever skipped.
    EXPECT_EQ(compared, 2 * 2 * 3 * 3 * 5);
}

// Parsing succeeds only if the text splits at colons into exactly the requested number of parts
// and each part parses. Too few parts, semicolons as separators and a lone parenthesis among valid
// parts are all refused.
TEST(CaptionConstraints, ExpressionsParseByCount)
{
    std::shared_ptr<CNvStoryboardExpression> e[4];
    EXPECT_FALSE(NvParseConstraintExpressions("", 1, e));
    EXPECT_FALSE(NvParseConstraintExpressions("cl:cr:cb", 4, e));
    EXPECT_FALSE(NvParseConstraintExpressions("cl;cr;cb;ct", 4, e));
    EXPECT_FALSE(NvParseConstraintExpressions("cl:cr:(:ct", 4, e));
    ASSERT_TRUE(NvParseConstraintExpressions("cl:cr:cb:ct*2", 4, e));
    const CNvRectF r(-100, 20, 100, -20);
    EXPECT_FLOAT_EQ(NvEvaluateCaptionConstraint(e[0], r, r), -100);
    // The top of the rectangle is 20, so ct*2 gives 40. Being the last of four, it also shows that
    // the expressions are stored in the order they are written.
    EXPECT_FLOAT_EQ(NvEvaluateCaptionConstraint(e[3], r, r), 40);
    // A missing expression evaluates to 0, so callers can pass an empty slot of the array.
    EXPECT_FLOAT_EQ(NvEvaluateCaptionConstraint(nullptr, r, r), 0);
    ASSERT_TRUE(NvParseConstraintExpressions("cw+ch+chc+cvc+ccw+cch+cchc+ccvc+TIME", 1, e));
    // The first rectangle gives cw 200 and ch 40, and its centre at the origin makes chc and cvc
    // 0. The second gives 10 for ccw and cch and 5 for cchc and ccvc. TIME adds 0, so the sum is
    // 270.
    EXPECT_FLOAT_EQ(NvEvaluateCaptionConstraint(e[0], r, CNvRectF(0, 10, 10, 0)), 200 + 40 + 10 + 10 + 5 + 5);
}

// Constraints that apply and that fail: outside a constrained transform, a track of three parts,
// one that does not parse, a constrained transform's param and key, another effect's param.
const char kMixedConstraints[] =
    "<effect name=\"transform\"><param name=\"a\" value=\"1\" captionConstraint=\"cw*0.5\"/></effect>"
    "<track captionConstraint=\"cl:cr:cb:ct\" width=\"1\" source=\"s\"/>"
    "<track captionConstraint=\"cl:cr:cb\" width=\"7\"/>"
    "<track captionConstraint=\"cl:cr:cb:(\" width=\"8\"/>"
    "<effect name=\"transform\" hasConstraint=\"1\"><param name=\"b\" value=\"2\" "
    "captionConstraint=\"cw*0.5\"/><key time=\"0\" value=\"3\" captionConstraint=\"ch\"/></effect>"
    "<effect name=\"blur\"><param name=\"c\" value=\"4\" captionConstraint=\"cw\"/></effect>";

// Output is compared as a whole string, because the order of attributes matters too. A constrained
// value is removed from its place and added at the end of the tag, so width moves behind source
// and value behind captionConstraint. Tags whose constraint does not apply or does not parse keep
// their attributes as they were. An XML declaration and a final newline are added as well.
TEST(CaptionConstraints, TracksAndConstrainedValuesAreWritten)
{
    const QString in = QString("<storyboard>") + kMixedConstraints + "</storyboard>";
    const QString expected =
        "<?xml version=\"1.0\"?><storyboard>"
        "<effect name=\"transform\"><param name=\"a\" value=\"1\" captionConstraint=\"cw*0.5\"/></effect>"
        "<track captionConstraint=\"cl:cr:cb:ct\" source=\"s\" centerX=\"0\" centerY=\"0\" width=\"200\" "
        "height=\"40\"/>"
        "<track captionConstraint=\"cl:cr:cb\" width=\"7\"/>"
        "<track captionConstraint=\"cl:cr:cb:(\" width=\"8\"/>"
        "<effect name=\"transform\" hasConstraint=\"1\"><param name=\"b\" captionConstraint=\"cw*0.5\" "
        "value=\"100\"/><key time=\"0\" captionConstraint=\"ch\" value=\"40\"/></effect>"
        "<effect name=\"blur\"><param name=\"c\" value=\"4\" captionConstraint=\"cw\"/></effect>"
        "</storyboard>\n";
    const CNvRectF r(-100, 20, 100, -20);
    EXPECT_EQ(NvApplyCaptionConstraints(in, r, r).toStdString(), expected.toStdString());

    // An empty rectangle is widened to one unit before evaluation.
    const QString one = NvApplyCaptionConstraints("<track captionConstraint=\"cl:cr:cb:ct\"/>",
                                                  CNvRectF(10, 5, 10, 5), CNvRectF(10, 5, 10, 5));
    // The rectangle at left 10 and bottom 5 has no extent, so its right edge becomes 11 and its
    // top 6. That gives the centre 10.5 and 5.5 and a size of 1 by 1, which keeps a track from
    // getting a size of zero.
    EXPECT_TRUE(one.contains("centerX=\"10.5\" centerY=\"5.5\" width=\"1\" height=\"1\""))
        << one.toStdString();
}

// Eight factors of 100000 multiply to 1e40, beyond the largest float of about 3.4e38, so cl at -1
// and cw at 2 both overflow to infinity.
TEST(CaptionConstraints, NonFiniteResultsAndMalformedXmlChangeNothing)
{
    CapturedStderr err;
    const QString in = "<storyboard><track "
                       "captionConstraint=\"cl*100000*100000*100000*100000*100000*100000*100000*100000:cr:cb:"
                       "ct\" width=\"3\"/>"
                       "<effect name=\"transform\" hasConstraint=\"1\"><param name=\"p\" value=\"2\" "
                       "captionConstraint=\"cw*100000*100000*100000*100000*100000*100000*100000*100000\"/></"
                       "effect></storyboard>";
    const QString out = NvApplyCaptionConstraints(in, CNvRectF(-1, 1, 1, -1), CNvRectF(-1, 1, 1, -1));
    // One overflowing part is enough to leave the whole track alone: cr, cb and ct are finite
    // here, yet neither a centre nor a height is written and the width stays 3.
    EXPECT_TRUE(out.contains(
        "<track captionConstraint=\"cl*100000*100000*100000*100000*100000*100000*100000*100000:cr:cb:ct\" "
        "width=\"3\"/>"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("value=\"2\"")) << out.toStdString();
    EXPECT_FALSE(out.contains("inf")) << out.toStdString();
    EXPECT_FALSE(out.contains("nan")) << out.toStdString();
    EXPECT_TRUE(err.Take().contains("not a finite number"));

    // The track is never closed, so the XML cannot be read to its end. The input has to come back
    // unchanged, not cut off at the point of the error, and the failure is logged.
    const QString broken = "<storyboard><track captionConstraint=\"cl:cr:cb:ct\"></storyboard>";
    EXPECT_EQ(NvApplyCaptionConstraints(broken, CNvRectF(-1, 1, 1, -1), CNvRectF(-1, 1, 1, -1)), broken);
    EXPECT_TRUE(err.Take().contains("constraints not applied"));
}

// A description the rewrite wrote, changed since only by the attribute setters, has only its
// constrained tags written again: for every such text and rectangle the answer must be exactly the
// whole rewrite's, logs and failures alike.
TEST(CaptionConstraints, RewritingWrittenDescriptionsInPlaceGivesTheWholeRewrite)
{
    const std::vector<QString> descriptions = {
        // as a caption style carries them
        "<storyboard sceneWidth=\"1280\" sceneHeight=\"720\"><textTrack source=\"x\" height=\"40\" "
        "hasConstraint=\"1\" clipStart=\"0\" clipDuration=\"3000\"/><track captionConstraint=\"cl:cr:cb:ct\" "
        "source=\"bg.png\"/><effect name=\"transform\" hasConstraint=\"1\"><param name=\"transX\" "
        "captionConstraint=\"cw*0.5\" value=\"0\"/></effect></storyboard>",
        // parts that fail, a transform without constraints, one elsewhere, keys
        QString("<storyboard>") + kMixedConstraints + "<param name=\"d\" value=\"5\" captionConstraint=\"cw\"/>" +
            "</storyboard>",
        // an empty transform still marks what follows; text, comments, instructions, CDATA, prefixes,
        // escaped and spaced values, nested tracks, a text track with children
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- a comment --><storyboard xmlns:a=\"urn:a\">\n"
        "  <textTrack source=\"a &lt;b&gt; &amp; &quot;c&quot;&#9;&#10;\" a:x='1'><key "
        "time=\"0\"/></textTrack>\n"
        "  <effect name=\"transform\" hasConstraint=\"true\"/><param name=\"f\" value=\"1\" "
        "captionConstraint=\"cw\"/><?pi data?>\n"
        "  <track captionConstraint=\"cl + 1 : cr:cb : ct\" centerX=\"9\" height=\"3\" a:y=\"&gt;\">"
        "<![CDATA[<raw> & text]]><track captionConstraint=\"ccl:ccr:ccb:cct\"/></track>\n"
        "  <effect name=\"transform\"><key time=\"1\" value=\"2\" captionConstraint=\"cvc*2\"/></effect>\n"
        "  <effect name=\"trans&#x66;orm\" hasConstraint=\"1\"><param name=\"e\" value=\"1\" "
        "captionConstraint=\"ch&gt;10?1:2\"/></effect>\n"
        "</storyboard>\n",
        // constraints that overflow are logged and left
        "<storyboard><track "
        "captionConstraint=\"cl*100000*100000*100000*100000*100000*100000*100000*100000:cr:cb:"
        "ct\" width=\"3\"/><effect name=\"transform\" hasConstraint=\"0\"><param name=\"p\" value=\"2\" "
        "captionConstraint=\"cw\"/></effect><effect name=\"transform\" hasConstraint=\"1\"><param name=\"p\" "
        "value=\"2\" "
        "captionConstraint=\"cw*100000*100000*100000*100000*100000*100000*100000*100000\"/></effect>"
        "</storyboard>",
        // nothing to constrain
        "<storyboard><textTrack source=\"x\"/></storyboard>",
    };
    // The first pair uses one rectangle for both roles. The second has different ones, so
    // expressions on the text and on the caption give different values. The third has no extent
    // and goes through the widening to one unit.
    const std::vector<std::pair<CNvRectF, CNvRectF>> rects = {
        {CNvRectF(-100, 20, 100, -20), CNvRectF(-100, 20, 100, -20)},
        {CNvRectF(-37.25f, 11.5f, 58, -13), CNvRectF(-320, 180, 320, -180)},
        {CNvRectF(10, 5, 10, 5), CNvRectF(10, 5, 10, 5)},
    };
    // What typing and the other setters do to a written description between two rewrites.
    const std::vector<std::pair<const char*, std::function<QString(const QString&)>>> edits = {
        {"none", [](const QString& d) { return d; }},
        {"text", [](const QString& d) { return NvSetDescriptionTextSource(d, "Caption text 字幕 b"); }},
        {"escaped text",
         [](const QString& d) { return NvSetDescriptionTextSource(d, "<a> & \"b\" 'c'\t\n\r\x01 😀 end"); }},
        {"font size", [](const QString& d) { return NvSetDescriptionFontSize(d, 51.5f); }},
        {"text and colour",
         [](const QString& d) {
             return NvSetDescriptionTextColor(NvSetDescriptionTextSource(d, "x y"), SNvColor{1, 0.5f, 0, 1});
         }},
    };
    CapturedStderr err;
    int compared = 0;
    for (const QString& description : descriptions) {
        bool written = false;
        // The in-place rewrite is meant for text this function wrote, so each description goes
        // through it once before the edits. Constraints that fail inside it do not clear the
        // written flag; only XML that cannot be read does.
        const QString first =
            NvApplyCaptionConstraints(description, rects[0].first, rects[0].second, &written);
        ASSERT_TRUE(written) << description.toStdString();
        for (const auto& edit : edits) {
            const QString edited = edit.second(first);
            for (const auto& r : rects) {
                SCOPED_TRACE(std::string(edit.first) + ": " + edited.toStdString());
                // Take() empties the captured log, so what the edit or the previous round logged
                // is not counted towards the whole rewrite's messages.
                err.Take();
                bool wholeWritten = false;
                const QString whole = NvApplyCaptionConstraints(edited, r.first, r.second, &wholeWritten);
                const QString wholeLog = err.Take();
                bool inPlaceWritten = false;
                const QString inPlace =
                    NvReapplyCaptionConstraints(edited, r.first, r.second, &inPlaceWritten);
                // Both calls start from the same edited text. Comparing the logs as well ensures
                // that the shorter path still reports each failing constraint, in the same order.
                EXPECT_EQ(inPlace.toStdString(), whole.toStdString());
                EXPECT_EQ(err.Take().toStdString(), wholeLog.toStdString());
                EXPECT_TRUE(wholeWritten);
                EXPECT_TRUE(inPlaceWritten);
                ++compared;
            }
        }
    }
    // Five descriptions, five edits and three pairs of rectangles make 75 comparisons.
    EXPECT_EQ(compared, int(descriptions.size() * edits.size() * rects.size()));
    // The rewrite really changed values in place: the track and the param moved with the rectangle.
    const QString d = NvApplyCaptionConstraints(descriptions[0], rects[0].first, rects[0].second);
    const QString moved = NvReapplyCaptionConstraints(d, rects[1].first, rects[1].second);
    // The text rectangle runs from -37.25 to 58 and from 11.5 down to -13. Its width is 95.25 and
    // its height 24.5, the centre is (-37.25 + 58) / 2 = 10.375 and (11.5 - 13) / 2 = -0.75, and
    // half the width is 47.625. All of these are exact in binary, so they can be compared as text.
    EXPECT_TRUE(moved.contains("centerX=\"10.375\" centerY=\"-0.75\" width=\"95.25\" height=\"24.5\""))
        << moved.toStdString();
    EXPECT_TRUE(moved.contains("captionConstraint=\"cw*0.5\" value=\"47.625\"")) << moved.toStdString();

    // A text the writer never writes is rewritten whole.
    const QString foreign = "<storyboard><track  captionConstraint=\"cl:cr:cb:ct\"/><!-- c --></storyboard>";
    EXPECT_EQ(NvReapplyCaptionConstraints(foreign, rects[0].first, rects[0].second).toStdString(),
              NvApplyCaptionConstraints(foreign, rects[0].first, rects[0].second).toStdString());
    const QString broken = "<storyboard><track captionConstraint=\"cl:cr:cb:ct\" a='1'></storyboard>";
    // Starts as true so that the check below proves the call sets it to false on failure.
    bool written = true;
    EXPECT_EQ(NvReapplyCaptionConstraints(broken, rects[0].first, rects[0].second, &written), broken);
    EXPECT_FALSE(written);
    EXPECT_TRUE(err.Take().contains("constraints not applied"));
}

// Each distinct expression text is parsed once and kept; texts that differ only in spacing, a digit
// or the order of the parts must still evaluate on their own, and a warm store must give exactly
// what fresh parses give.
TEST(CaptionConstraints, KeptExpressionsGiveWhatFreshParsesGive)
{
    // The texts are chosen to be mixed up easily: "cw*0.5", "cw*0.50" and "cw * 0.5" have equal
    // values but different spelling, while "cw*5" and "ch*0.5" differ by a character or two. "("
    // does not parse, and "cw*0.5:ch" has two parts where a param takes one.
    const std::vector<QString> constraints = {
        "cw*0.5", "cw*0.50", "cw * 0.5", "ch*0.5", "cw*0.5+1", "cw*5", "ccw-cw", "(", "cw*0.5:ch",
    };
    const std::vector<QString> tracks = {
        "cl:cr:cb:ct", "cr:cl:ct:cb", "cl:cr:cb:ct+1", "cl :cr:cb:ct", "cl:cr:cb", "ccl:ccr:ccb:cct",
    };
    std::vector<QString> descriptions;
    // Each description uses the first part of the track's constraint again as the key's single
    // expression. The same text is thus asked for both as one of four parts and alone, and must
    // evaluate correctly in each use.
    for (const QString& p : constraints)
        for (const QString& t : tracks)
            descriptions.push_back("<storyboard><track captionConstraint=\"" + t +
                                   "\" width=\"1\"/><effect name=\"transform\" hasConstraint=\"1\">"
                                   "<param name=\"p\" value=\"0\" captionConstraint=\"" +
                                   p + "\"/><key time=\"0\" value=\"0\" captionConstraint=\"" + t.section(':', 0, 0) +
                                   "\"/></effect></storyboard>");
    const std::vector<std::pair<CNvRectF, CNvRectF>> rects = {
        {CNvRectF(-100, 20, 100, -20), CNvRectF(-640, 360, 640, -360)},
        {CNvRectF(-37, 11, 58, -13), CNvRectF(-320, 180, 320, -180)},
    };

    CapturedStderr err; // the texts that do not parse are logged each time
    std::vector<QString> fresh;
    // With the store off, each call parses its expressions anew, which gives reference values that
    // no earlier test can have influenced.
    NvSetCaptionConstraintCacheEnabled(false);
    for (const auto& r : rects)
        for (const QString& d : descriptions)
            fresh.push_back(NvApplyCaptionConstraints(d, r.first, r.second));
    NvSetCaptionConstraintCacheEnabled(true);
    // Twice over: the first round fills the store, the second reads only from it.
    for (int round = 0; round < 2; ++round) {
        // The index runs along with the loops, so rectangles and descriptions have to be visited
        // in the same order as when fresh was filled.
        size_t i = 0;
        for (const auto& r : rects)
            for (const QString& d : descriptions) {
                EXPECT_EQ(NvApplyCaptionConstraints(d, r.first, r.second).toStdString(), fresh[i].toStdString())
                    << "round " << round << ": " << d.toStdString();
                ++i;
            }
    }
    // The values really depend on the texts: spot checks against the arithmetic.
    EXPECT_TRUE(fresh[0].contains("<param name=\"p\" captionConstraint=\"cw*0.5\" value=\"100\"/>"))
        << fresh[0].toStdString();
    // Descriptions are ordered by constraint first and track second, so index 3 * tracks.size() is
    // the fourth constraint, "ch*0.5", with the first track. The height of 40 gives 20.
    EXPECT_TRUE(fresh[3 * tracks.size()].contains("captionConstraint=\"ch*0.5\" value=\"20\""))
        << fresh[3 * tracks.size()].toStdString();
    // The second track swaps its parts: left and right become 100 and -100, bottom and top 20 and
    // -20. The negative width and height are written as they come out, which shows that parts are
    // taken by position and not sorted.
    EXPECT_TRUE(fresh[1].contains("centerX=\"0\" centerY=\"0\" width=\"-200\" height=\"-40\""))
        << fresh[1].toStdString();
}

// A caption's text rectangle is the bounding rectangle from measuring, grown on each side by the
// padding ratio times the font size. The expected values are computed here from the caption's own
// style, so the test does not depend on the default ratio.
TEST_F(CaptionObjectTest, TextRectanglesGrowByPaddingAndTurnWithTheCaption)
{
    MakeCaption("Hello");
    const SNvCaptionTextStyle& style = caption->GetStyle();
    CNvRectF bounds;
    NvMeasureCaptionText("Hello", style, 0, &bounds);
    const float p = style.paddingFontSizeRatio * style.fontSize;
    const CNvRectF text = caption->GetTextRect(CNvCaption::RECT_TEXT);
    EXPECT_FLOAT_EQ(text.left, bounds.left - p);
    EXPECT_FLOAT_EQ(text.top, bounds.top + p);
    EXPECT_FLOAT_EQ(text.right, bounds.right + p);
    EXPECT_FLOAT_EQ(text.bottom, bounds.bottom - p);
    // This is a point caption without a text frame, so that rectangle is empty.
    EXPECT_TRUE(IsEmptyRect(caption->GetTextRect(CNvCaption::RECT_UNTRANSFORMED_TEXT_FRAME)));

    CNvVector<QPointF> corners;
    caption->GetSceneBoundingVertices(CNvCaption::RECT_TEXT, &corners);
    ASSERT_EQ(corners.size(), 4);
    // The corners run from top left down to bottom left, then to bottom right and top right.
    // Callers that index into the list rely on this order.
    EXPECT_EQ(corners[0], QPointF(text.left, text.top));
    EXPECT_EQ(corners[1], QPointF(text.left, text.bottom));
    EXPECT_EQ(corners[2], QPointF(text.right, text.bottom));
    EXPECT_EQ(corners[3], QPointF(text.right, text.top));

    const CNvRectF pixels = caption->GetBoundingRect(true);
    const CNvRectF scene = caption->GetSceneBoundingRect(CNvCaption::RECT_TEXT);
    // Passing true gives pixels, and this caption has 1.5 of them for each scene unit. The scene
    // rectangle is multiplied by that factor without moving its origin.
    EXPECT_FLOAT_EQ(pixels.left, scene.left * 1.5f);
    EXPECT_FLOAT_EQ(pixels.top, scene.top * 1.5f);

    ASSERT_TRUE(instance->SetParamFloat("Caption RotZ", 90));
    const CNvRectF turned = caption->GetSceneBoundingRect(CNvCaption::RECT_TEXT);
    // A quarter turn exchanges width and height. The rectangle taken before the turn serves as the
    // reference, with a tolerance for the rounding of sine and cosine.
    EXPECT_NEAR(turned.right - turned.left, text.top - text.bottom, 1e-3);
    EXPECT_NEAR(turned.top - turned.bottom, text.right - text.left, 1e-3);

    // The quad the owner reports is the frame's, in pixels.
    CNvVector<QPointF> quad;
    caption->GetBoundingRectangleVertices(&quad);
    ASSERT_EQ(quad.size(), 4);
}

// Two sets of expressions act on different rectangles. The track's captionConstraint follows the
// bare measured bounds, while frameBounding on the text track is applied to the text rectangle,
// which already includes the padding.
TEST_F(CaptionObjectTest, ConstrainedStyleFitsItsTracksToTheText)
{
    host.styles["fit"] = {
        "<storyboard sceneWidth=\"1280\" sceneHeight=\"720\"><textTrack source=\"x\" height=\"50\" "
        "hasConstraint=\"1\" frameBounding=\"cl-10:cr+10:cb-10:ct+10\" clipStart=\"0\" "
        "clipDuration=\"1000\"/><track captionConstraint=\"cl:cr:cb:ct\" source=\"bg.png\"/>"
        "</storyboard>",
        "/packages/captionstyle/fit", 0};
    MakeCaption("Hello", VideoResolution(1280, 720), false, "fit");
    ExpectConsistent();
    const QString d = Description();
    CNvString trackTag;
    NvFindXmlElement(trackTag, d, "track");
    CNvHash<CNvString, CNvString> a;
    NvParseXmlElementAttributes(a, trackTag, {"width", "height"});
    CNvRectF bounds;
    NvMeasureCaptionText("Hello", caption->GetStyle(), 0, &bounds);
    EXPECT_NEAR(a.value("width").toFloat(), bounds.right - bounds.left, 0.01) << d.toStdString();
    // The frame is the evaluated bounding expressions around the text rectangle.
    const CNvRectF text = caption->GetTextRect(CNvCaption::RECT_TEXT);
    const CNvRectF frame = caption->GetTextRect(CNvCaption::RECT_FRAME);
    // The expression cl-10 moves the left edge out by 10 and ct+10 raises the top by 10, both from
    // the padded text rectangle.
    EXPECT_FLOAT_EQ(frame.left, text.left - 10);
    EXPECT_FLOAT_EQ(frame.top, text.top + 10);

    // A new text is measured again and the tracks follow it.
    caption->SetText("Hello, a longer text");
    NvFindXmlElement(trackTag, Description(), "track");
    NvParseXmlElementAttributes(a, trackTag, {"width"});
    // The margin of one unit makes sure the track really followed the longer text and did not just
    // change by rounding.
    EXPECT_GT(a.value("width").toFloat(), bounds.right - bounds.left + 1);
    ExpectConsistent();
}

// Typing rewrites only the constrained tags of the description the last rewrite wrote: after each
// keystroke (and after other edits in between) the description must be exactly what setting the
// text and rewriting the whole description against the measured text gives.
TEST_F(CaptionObjectTest, TypingIntoAConstrainedCaptionWritesWhatTheWholeRewriteWrites)
{
    host.styles["typed"] = {
        "<storyboard sceneWidth=\"1280\" sceneHeight=\"720\"><!-- a style --><textTrack source=\"x\" "
        "height=\"40\" hasConstraint=\"1\" clipStart=\"0\" clipDuration=\"3000\"/><track "
        "captionConstraint=\"cl:cr:cb:ct\" source=\"bg.png\"/><effect name=\"transform\" hasConstraint=\"1\">"
        "<param name=\"transX\" captionConstraint=\"cw*0.5\" value=\"0\"/><key time=\"0\" value=\"1\" "
        "captionConstraint=\"ch+cvc\"/></effect></storyboard>",
        "/packages/captionstyle/typed", 0};
    MakeCaption("Hello", VideoResolution(1920, 1080), false, "typed");
    const QString texts[] = {
        "Hello!", "Caption text 字幕 Caption", "a <b> & \"c\"\tand\nanother line", "", "x", "colour 😀",
        "Hello?"};
    QString previousTrack;
    int moved = 0;
    for (int round = 0; round < 2; ++round) {
        for (const QString& text : texts) {
            SCOPED_TRACE(text.toStdString());
            // Taken before SetText, because the expected result is built from the description as
            // it stood when the text changed, including everything earlier rounds left in it.
            const QString before = Description();
            caption->SetText(text);
            CNvRectF bounds;
            NvMeasureCaptionText(text, caption->GetStyle(), 0, &bounds);
            bool written = false;
            // The reference follows the long way: set the source, then rewrite the whole document.
            // The measured bounds are passed for both rectangles, and they are measured with no
            // outline.
            const QString expected =
                NvApplyCaptionConstraints(NvSetDescriptionTextSource(before, text), bounds, bounds, &written);
            EXPECT_TRUE(written);
            EXPECT_EQ(Description().toStdString(), expected.toStdString());
            ExpectConsistent();
            CNvString track;
            NvFindXmlElement(track, Description(), "track");
            // Counts how often the track's tag differs from the one before. Without this the
            // comparison could pass even if neither path ever updated the track.
            moved += track != previousTrack;
            previousTrack = track;
        }
        // Another edit between keystrokes: typing goes on from the description it leaves.
        caption->SetFontSize(caption->GetFontSize() * 1.5f);
    }
    // Two rounds of seven texts give fourteen steps, of which at least nine must have changed the
    // track.
    EXPECT_GT(moved, 8);
}

// The transform inside the text track shifts the drawn text by 30 in x, but the text rectangle
// itself does not include it. Only the corners do, so they are compared with the rectangle plus
// the offset.
TEST_F(CaptionObjectTest, TextLayersOwnTransformMovesTheCorners)
{
    host.styles["moved"] = {"<storyboard sceneWidth=\"1280\" sceneHeight=\"720\"><textTrack source=\"x\" "
                            "height=\"50\" clipStart=\"0\" clipDuration=\"1000\"><effect name=\"transform\">"
                            "<param name=\"transX\" value=\"30\"/></effect></textTrack></storyboard>",
                            "/packages/captionstyle/moved", 0};
    MakeCaption("Hello", VideoResolution(1280, 720), false, "moved");
    const CNvRectF text = caption->GetTextRect(CNvCaption::RECT_TEXT);
    CNvVector<QPointF> corners;
    caption->GetSceneBoundingVertices(CNvCaption::RECT_TEXT, &corners);
    ASSERT_EQ(corners.size(), 4);
    EXPECT_NEAR(corners[0].x(), text.left + 30, 1e-3);
    EXPECT_NEAR(corners[0].y(), text.top, 1e-3);
    // Without a text layer the transform is the identity.
    EXPECT_TRUE(NvEvaluateTextTrackTransform("<storyboard><track/></storyboard>", 1000, 0, 0, nullptr).dx() ==
                0);
    // Text that is not XML gives the identity as well, so a caller always gets a transform it can
    // apply.
    EXPECT_TRUE(NvEvaluateTextTrackTransform("not xml", 1000, 0, 0, nullptr).dx() == 0);
}

// The text layer's own transform may be written as expressions: they read the caption effect's
// expression variables (a name the effect does not hold reads 0) and TIME, the poster time of the
// text, as the drawing does, so the corners land where the text is drawn.
TEST_F(CaptionObjectTest, TextTransformExpressionsReadTheEffectsVariables)
{
    struct SCase
    {
        const char* expression;
        std::vector<std::pair<const char*, double>> variables;
        // The expected shift in x. With a poster time of 400, for instance, TIME/10 gives 40, and
        // offset+other gives 10 + 5.5 = 15.5.
        double dx;
    };
    const SCase cases[] = {
        {"offset*2", {{"offset", 15}}, 30},
        {"offset*2", {}, 0},
        {"offset+other", {{"offset", 10}, {"other", 5.5}}, 15.5},
        {"missing+3", {{"offset", 15}}, 3},
        {"TIME/10", {}, 40},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.expression);
        // Variables stay with the effect instance. Without a new one, the second case would still
        // see offset at 15 from the first and give 30 instead of 0. Ending with SetUp leaves the
        // fixture ready for the framework's own TearDown.
        TearDown(); // a fresh effect instance for each case
        SetUp();
        for (const auto& v : c.variables)
            instance->SetExpressionVariable(CNvByteArray(v.first), CNvVariant(v.second));
        // The "expr:" prefix marks the value as an expression rather than a number. The poster
        // time of 400 differs from both the clip's start and its end, so TIME cannot be taken from
        // either by mistake.
        host.styles["expr"] = {QStringLiteral("<storyboard sceneWidth=\"1280\" sceneHeight=\"720\"><textTrack "
                                              "source=\"x\" height=\"50\" posterTimeHint=\"400\" clipStart=\"0\" "
                                              "clipDuration=\"1000\"><effect name=\"transform\"><param "
                                              "name=\"transX\" value=\"expr:%1\"/></effect></textTrack></storyboard>")
                                   .arg(QString::fromLatin1(c.expression)),
                               "/packages/captionstyle/expr", 0};
        MakeCaption("Hello", VideoResolution(1280, 720), false, "expr");
        const CNvRectF text = caption->GetTextRect(CNvCaption::RECT_TEXT);
        CNvVector<QPointF> corners;
        caption->GetSceneBoundingVertices(CNvCaption::RECT_TEXT, &corners);
        ASSERT_EQ(corners.size(), 4);
        // Opposite corners must move by the same amount, which shows that the text is shifted and
        // not stretched. The y coordinate stays where it was, since only transX is set.
        EXPECT_NEAR(corners[0].x() - text.left, c.dx, 1e-3);
        EXPECT_NEAR(corners[2].x() - text.right, c.dx, 1e-3);
        EXPECT_NEAR(corners[0].y(), text.top, 1e-3);
    }
}
