/*
 * Checks what a storyboard description yields when it is evaluated at one moment: which tracks and
 * groups become layers, and with what local time, opacity, transform, blend mode and filters.
 * Tests write a scene as XML, parse it, have BuildLayerList fill a list of entries, and compare a
 * text dump or the records themselves with expected values. Groups are the recurring subject,
 * since a group either dissolves into its children or stays as an entry with children of its own.
 * The list holds raw pointers to its layers and groups, so it has to be read first and then
 * released through NvFreeStoryboardLayers. The last tests check that release, by heap use and by
 * calling the destroyers directly.
 */
#include "engine/foundation/nv_com_ptr.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_layer.h"

#include "tests/engine/storyboard/storyboard_test_support.h"

#include <QTransform>

#include <gtest/gtest.h>

#include <malloc.h>

using vantrel::test::DescriptionPtr;
using vantrel::test::DumpLayerList;
using vantrel::test::ParseDescriptionText;
using vantrel::test::Scene;

namespace {

class LayerEvaluationTest : public ::testing::Test
{
protected:
    // The dump of the layers of `xml` at `time`.
    QString Layers(const QString& xml, double time, const SNvStoryboardCaptionWindow* window = nullptr,
                   double timeScale = 1, float opacity = 1)
    {
        // Each call parses afresh, so no state cached in a description carries over between two
        // calls; RepeatedEvaluationFollowsTheTime covers reuse of one description instead.
        DescriptionPtr d = ParseDescriptionText(&m_context, xml);
        CNvList<SNvStoryboardLayerEntry> layers;
        // BuildLayerList takes opacity before timeScale, the reverse of this helper's own
        // parameters. Both are plain numbers, so swapping them would compile without complaint.
        d->BuildLayerList(time, window, opacity, timeScale, nullptr, &layers);
        const QString dump = DumpLayerList(layers);
        // The dump is a separate string taken before this call, because the entries point at
        // records that are gone afterwards.
        NvFreeStoryboardLayers(&layers);
        return dump;
    }

    // Outlives every description parsed from it here, as those are locals of the test bodies and
    // helpers while this is a member of the fixture.
    CNvStoryboardParseContext m_context;
};

// Builds a transform effect from space-separated name=value pairs, so "transX=50 opacity=0.5"
// gives two param elements. A value cannot contain a space, and it goes into the XML unescaped, so
// characters such as < or & must not appear in it. The attrs text is placed inside the opening tag
// as it stands.
QString Transform(const QString& params, const QString& attrs = "")
{
    QString xml = "<effect name=\"transform\" " + attrs + ">";
    // Section 1 onwards keeps everything after the first equals sign, so an expression value may
    // itself contain one.
    for (const QString& pair : params.split(' ', Qt::SkipEmptyParts))
        xml +=
            QString("<param name=\"%1\" value=\"%2\"/>").arg(pair.section('=', 0, 0), pair.section('=', 1));
    return xml + "</effect>";
}

TEST_F(LayerEvaluationTest, GoldenListOfTracksGroupsAndPruning)
{
    // The first group has just a transform and dissolves: its scale and opacity move onto g1 and
    // g2. The second has a filter and stays, with its child indented beneath it. The far.png track
    // is centred at 5000, outside the scene, and appears in neither dump.
    const QString xml = Scene(
        "<track source=\"bg.png\" width=\"1920\" height=\"1080\" clipDuration=\"5000\"/>"
        "<track source=\"a.png\" width=\"100\" height=\"100\" clipStart=\"1000\" clipDuration=\"1000\" "
        "blendingMode=\"screen\">" +
        Transform("transX=50 opacity=0.5") +
        "<effect name=\"fastBlur\"/></track>"
        "<trackGroup>" +
        Transform("scaleX=2 scaleY=2 opacity=0.5") +
        "<track source=\"g1.png\" width=\"10\" height=\"10\" clipDuration=\"5000\"/>"
        "<track source=\"g2.png\" width=\"10\" height=\"10\" clipDuration=\"5000\">" +
        Transform("transY=5") +
        "</track></trackGroup>"
        "<trackGroup><effect name=\"fastBlur\"/><track source=\"f.png\" width=\"10\" height=\"10\" "
        "clipDuration=\"5000\"><effect name=\"alphaPattern\"><param name=\"source\" "
        "value=\"m.caf\"/></effect></track>"
        "</trackGroup>"
        "<track source=\"far.png\" width=\"10\" height=\"10\" centerX=\"5000\" clipDuration=\"5000\"/>");
    // a.png starts at 1000, hence local time 500. For g2 the track's own shift of 5 is applied
    // before the group's scale of 2, which gives 10 in the last place of the matrix.
    EXPECT_EQ(Layers(xml, 1500), "bg.png local=1500 opacity=1 [1 0 0 1 0 0]\n"
                                 "a.png local=500 opacity=0.5 [1 0 0 1 50 0] blend=3 filters=1\n"
                                 "g1.png local=1500 opacity=0.5 [2 0 0 2 0 0]\n"
                                 "g2.png local=1500 opacity=0.5 [2 0 0 2 0 10]\n"
                                 "group t=1500 opacity=1 [1 0 0 1 0 0] filters=1\n"
                                 "  f.png local=1500 opacity=1 [1 0 0 1 0 0] alpha=m.caf");
    // a.png covers 1000 up to 2000 and has dropped out by now, while the clips that last 5000
    // remain.
    EXPECT_EQ(Layers(xml, 2500), "bg.png local=2500 opacity=1 [1 0 0 1 0 0]\n"
                                 "g1.png local=2500 opacity=0.5 [2 0 0 2 0 0]\n"
                                 "g2.png local=2500 opacity=0.5 [2 0 0 2 0 10]\n"
                                 "group t=2500 opacity=1 [1 0 0 1 0 0] filters=1\n"
                                 "  f.png local=2500 opacity=1 [1 0 0 1 0 0] alpha=m.caf");
    // A top-level group whose tracks are all outside their clip ranges leaves nothing.
    EXPECT_EQ(Layers(xml, 7000), "");
}

// One row of TrackTiming: attributes pasted into a track element, the time and time scale to
// evaluate at, and the dump expected, where an empty string means the track gives no layer.
struct STimingCase
{
    const char* name;
    const char* attrs;
    double time;
    double timeScale;
    const char* expected;
};

TEST_F(LayerEvaluationTest, TrackTiming)
{
    // Clip ranges include their start and exclude their end. With a repeat, the period is the clip
    // duration plus the interval: at 2600 the track is 1600 past its start, and 1600 - 1500 = 100
    // into the second run, whereas 2200 is 1200 past it and falls in the gap between 1000 and
    // 1500. The time scale counts only with stretch set: 600 × 2 = 1200 is past the end, 600 × 0.5
    // = 300 is inside, and without stretch 600 stays 600. A time that is not a number yields no
    // layer.
    const STimingCase cases[] = {
        {"before", "clipStart=\"1000\" clipDuration=\"1000\"", 999.9, 1, ""},
        {"start", "clipStart=\"1000\" clipDuration=\"1000\"", 1000, 1,
         "t.png local=0 opacity=1 [1 0 0 1 0 0]"},
        {"end", "clipStart=\"1000\" clipDuration=\"1000\"", 2000, 1, ""},
        {"repeat", "clipStart=\"1000\" clipDuration=\"1000\" repeat=\"1\" repeatInterval=\"500\"", 2600, 1,
         "t.png local=100 opacity=1 [1 0 0 1 0 0]"},
        {"repeat gap", "clipStart=\"1000\" clipDuration=\"1000\" repeat=\"1\" repeatInterval=\"500\"", 2200,
         1, ""},
        {"repeat before", "clipStart=\"1000\" clipDuration=\"1000\" repeat=\"1\"", 500, 1, ""},
        {"stretch out", "clipDuration=\"1000\" stretch=\"1\"", 600, 2, ""},
        {"stretch in", "clipDuration=\"1000\" stretch=\"1\"", 600, 0.5,
         "t.png local=300 opacity=1 [1 0 0 1 0 0]"},
        {"no stretch", "clipDuration=\"1000\"", 600, 2, "t.png local=600 opacity=1 [1 0 0 1 0 0]"},
        {"not a time", "clipDuration=\"1000\"", std::nan(""), 1, ""},
    };
    for (const STimingCase& c : cases) {
        // Names the row in a failure message, as all rows share the one expectation below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            Layers(Scene(QString("<track source=\"t.png\" width=\"10\" height=\"10\" %1/>").arg(c.attrs)),
                   c.time, nullptr, c.timeScale),
            c.expected);
    }
}

TEST_F(LayerEvaluationTest, TransformEffects)
{
    struct STransformCase
    {
        const char* name;
        const char* params;
        const char* expected;
    };
    // The dump's matrix lists the x scale first, the y scale fourth and the translation last.
    // Scaling by 2 about x = 10 maps x to 2(x - 10) + 10 = 2x - 10, hence the -10. A scale of
    // 1.0005 about 100 would shift x by -0.05, but it is treated as 1, so the shift stays exactly
    // 7. Tilting by 60 degrees multiplies heights by cos 60 = 0.5. In the last row NaN, an
    // overflowing literal and the logarithm of a negative number all leave the identity, and an
    // opacity of 2 comes out as 1.
    const STransformCase cases[] = {
        {"tiny scale is a translation", "scaleX=1.0005 anchorX=100 transX=7",
         "t.png local=0 opacity=1 [1 0 0 1 7 0]"},
        {"scale about an anchor", "scaleX=2 anchorX=10 transY=3", "t.png local=0 opacity=1 [2 0 0 1 -10 3]"},
        {"rotation", "rotationZ=90", "t.png local=0 opacity=1 [0 1 -1 0 0 0]"},
        {"tilt halves heights", "rotationX=60", "t.png local=0 opacity=1 [1 0 0 0.5 0 0]"},
        {"non-finite values take defaults", "scaleX=nan rotationZ=1e999 transX=expr:log(-1) opacity=expr:2",
         "t.png local=0 opacity=1 [1 0 0 1 0 0]"},
    };
    for (const STransformCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Layers(Scene("<track source=\"t.png\" width=\"10\" height=\"10\">" + Transform(c.params) +
                               "</track>"),
                         0),
                  c.expected);
    }
}

TEST_F(LayerEvaluationTest, CaptionWindowSelectsInAndOutEffects)
{
    // Two transforms carry opposite roles and move along different axes, so the dump shows which
    // of them applied. The in pattern stands before the pattern without a role, and it is the one
    // listed whenever both apply.
    const QString xml =
        Scene("<track source=\"t.png\" width=\"10\" height=\"10\" clipDuration=\"3000\">" +
              Transform("transX=100", "captionRole=\"in\"") + Transform("transY=100", "captionRole=\"out\"") +
              "<effect name=\"alphaPattern\" captionRole=\"in\"><param name=\"source\" value=\"in.png\"/>"
              "</effect><effect name=\"alphaPattern\"><param name=\"source\" value=\"p.png\"/></effect>"
              "</track>");
    // A caption of 3000 with 500 at either end: in effects apply below 500, and out effects from
    // 3000 - 500 = 2500 onwards. The four times below sit on both sides of each boundary.
    const SNvStoryboardCaptionWindow window{3000, 500, 500};
    EXPECT_EQ(Layers(xml, 499, &window), "t.png local=499 opacity=1 [1 0 0 1 100 0] alpha=in.png");
    EXPECT_EQ(Layers(xml, 500, &window), "t.png local=500 opacity=1 [1 0 0 1 0 0] alpha=p.png");
    EXPECT_EQ(Layers(xml, 2499, &window), "t.png local=2499 opacity=1 [1 0 0 1 0 0] alpha=p.png");
    EXPECT_EQ(Layers(xml, 2500, &window), "t.png local=2500 opacity=1 [1 0 0 1 0 100] alpha=p.png");
    // Without a window every effect applies.
    EXPECT_EQ(Layers(xml, 2500), "t.png local=2500 opacity=1 [1 0 0 1 100 100] alpha=in.png");
}

TEST_F(LayerEvaluationTest, PruningByOpacityAndScene)
{
    // A row says whether the track survives, not what its layer looks like. The words OPACITY and
    // MOVE in the track text are placeholders that the loop replaces with effects.
    struct SPruneCase
    {
        const char* name;
        const char* track;
        // Whether a caption window is passed, which is what keeps nearly invisible text in the
        // list.
        bool window;
        bool kept;
    };
    // Multiply and difference layers are kept at an opacity where normal and screen ones are
    // dropped. The edge rows place the scene's left side at -960: a width of 10 centred at -965
    // ends exactly there and is dropped, while one centred at -964 reaches -959 and is kept. A
    // caption constraint or a rectangle without height exempts a track from the position test.
    const SPruneCase cases[] = {
        {"faint normal", "<track source=\"t.png\" width=\"10\" height=\"10\">OPACITY</track>", false, false},
        {"faint multiply",
         "<track source=\"t.png\" width=\"10\" height=\"10\" blendingMode=\"multiply\">OPACITY</track>",
         false, true},
        {"faint difference",
         "<track source=\"t.png\" width=\"10\" height=\"10\" blendingMode=\"difference\">OPACITY</track>",
         false, true},
        {"faint screen",
         "<track source=\"t.png\" width=\"10\" height=\"10\" blendingMode=\"screen\">OPACITY</track>", false,
         false},
        {"faint text in caption mode", "<textTrack source=\"hi\">OPACITY</textTrack>", true, true},
        {"faint text", "<textTrack source=\"hi\">OPACITY</textTrack>", false, false},
        {"touching the left edge", "<track source=\"t.png\" width=\"10\" height=\"10\" centerX=\"-965\"/>",
         false, false},
        {"overlapping the left edge", "<track source=\"t.png\" width=\"10\" height=\"10\" centerX=\"-964\"/>",
         false, true},
        {"outside but constrained",
         "<track source=\"t.png\" width=\"10\" height=\"10\" centerX=\"-2000\" captionConstraint=\"1\"/>",
         false, true},
        {"outside with an empty rectangle",
         "<track source=\"t.png\" width=\"10\" height=\"0\" centerX=\"-2000\"/>", false, true},
        {"moved outside", "<track source=\"t.png\" width=\"10\" height=\"10\">MOVE</track>", false, false},
    };
    for (const SPruneCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString track = c.track;
        // The replacement is case sensitive, so it leaves the lower-case opacity parameter that it
        // inserts alone. Rows without a placeholder pass through unchanged.
        track.replace("OPACITY", Transform("opacity=0.0005")).replace("MOVE", Transform("transY=600"));
        // Zero lengths for in and out make the window switch on caption mode without opening an in
        // or out phase at time 0.
        const SNvStoryboardCaptionWindow window{10000, 0, 0};
        EXPECT_EQ(!Layers(Scene(track), 0, c.window ? &window : nullptr).isEmpty(), c.kept);
    }
}

TEST_F(LayerEvaluationTest, GroupsStayWhenTheyNeedAPassOfTheirOwn)
{
    // The two tracks disagree on anti-aliasing, so a group around them cannot pass one setting on
    // to both and stays. Its shift of 5 is then recorded on the group alone; the children keep the
    // identity, or the shift would be applied twice.
    const QString tracks = "<track source=\"a.png\" width=\"10\" height=\"10\"/>"
                           "<track source=\"b.png\" width=\"10\" height=\"10\" disableAntiAliasing=\"1\"/>";
    EXPECT_EQ(Layers(Scene("<trackGroup>" + Transform("transX=5") + tracks + "</trackGroup>"), 0),
              "group t=0 opacity=1 [1 0 0 1 5 0]\n"
              "  a.png local=0 opacity=1 [1 0 0 1 0 0]\n"
              "  b.png local=0 opacity=1 [1 0 0 1 0 0]");
    // Here the group and its child have the same anti-aliasing setting, and nothing else calls for
    // a separate pass, so the group dissolves.
    EXPECT_EQ(
        Layers(
            Scene("<trackGroup disableAntiAliasing=\"1\"><track source=\"a.png\" width=\"10\" height=\"10\" "
                  "disableAntiAliasing=\"1\"/></trackGroup>"),
            0),
        "a.png local=0 opacity=1 [1 0 0 1 0 0]");
    // An alpha pattern on the group is enough to keep it, and the pattern is reported on the
    // group's line, not on the child's.
    EXPECT_EQ(
        Layers(
            Scene(
                "<trackGroup><effect name=\"alphaPattern\"><param name=\"source\" value=\"m.png\"/></effect>"
                "<track source=\"a.png\" width=\"10\" height=\"10\"/></trackGroup>"),
            0),
        "group t=0 opacity=1 [1 0 0 1 0 0] alpha=m.png\n"
        "  a.png local=0 opacity=1 [1 0 0 1 0 0]");
    // A stretching group records the scaled time; its effects take the unscaled one.
    EXPECT_EQ(
        Layers(
            Scene("<trackGroup stretch=\"1\"><effect name=\"fastBlur\"/>"
                  "<track source=\"a.png\" width=\"10\" height=\"10\" clipDuration=\"5000\"/></trackGroup>"),
            1000, nullptr, 2),
        "group t=2000 opacity=1 [1 0 0 1 0 0] filters=1\n"
        "  a.png local=2000 opacity=1 [1 0 0 1 0 0]");
}

// Maps the corners of a rectangle through the row-vector product of the transforms, in order.
QPolygonF HostCorners(const QRectF& rect, const std::vector<QTransform>& chain)
{
    // A polygon made from a rectangle has five points, the last repeating the first, so callers
    // compare just the first four.
    QPolygonF corners(rect);
    for (const QTransform& t : chain)
        corners = t.map(corners);
    return corners;
}

// Does the same as HostCorners with the engine's own transform type. It works in single precision,
// which is why the comparison of the two allows a tolerance.
QPolygonF LayerCorners(const QRectF& rect, const std::vector<CNvTransform>& chain)
{
    QPolygonF out;
    for (const QPointF& p : QPolygonF(rect)) {
        float x = float(p.x()), y = float(p.y());
        for (const CNvTransform& t : chain)
            t.map(x, y, &x, &y);
        out.append(QPointF(x, y));
    }
    return out;
}

// When a group dissolves around one that stays, its transform and opacity must go to the surviving
// group and not further down to that group's tracks. The test compares where the track's corners
// land with an independent calculation in QTransform.
TEST_F(LayerEvaluationTest, SurvivingNestedGroupTakesTheDissolvedGroupsTransform)
{
    // outer (dissolved: translate and scale, half opacity) › nested (kept: a filter; rotation) › track
    // (translation).
    const QString xml =
        Scene("<trackGroup>" + Transform("transX=100 scaleX=2 scaleY=3 opacity=0.5") +
              "<trackGroup><effect name=\"fastBlur\"/>" + Transform("rotationZ=30 anchorX=4 opacity=0.8") +
              "<track source=\"t.png\" width=\"20\" height=\"10\" centerX=\"5\">" +
              Transform("transX=10 transY=-3") +
              "</track></trackGroup>"
              "<track source=\"u.png\" width=\"10\" height=\"10\"/></trackGroup>");
    DescriptionPtr d = ParseDescriptionText(&m_context, xml);
    CNvList<SNvStoryboardLayerEntry> layers;
    d->BuildLayerList(0, nullptr, 1, 1, nullptr, &layers);
    // The outer group leaves no entry of its own: what remains is the nested group and u.png.
    ASSERT_EQ(layers.size(), 2);
    ASSERT_TRUE(layers[0].IsGroup());
    const SNvStoryboardLayerGroup* nested = layers[0].group;
    ASSERT_EQ(nested->children.size(), 1);
    // Borrowed from the list, like nested above, and valid until the list is freed at the end of
    // the test.
    const SNvStoryboardLayer* track = nested->children[0].layer;
    // The outer 0.5 is folded in once, giving 0.4 on the nested group. Its track stays at 1, while
    // u.png, a direct child of the dissolved group, takes the 0.5 itself.
    EXPECT_NEAR(nested->opacity, 0.5 * 0.8, 1e-6);
    EXPECT_DOUBLE_EQ(track->opacity, 1);
    EXPECT_DOUBLE_EQ(layers[1].layer->opacity, 0.5);

    // The host's computation: the track's own transform, then the nested group's, then the outer one's.
    QTransform trackHost = QTransform::fromTranslate(10, -3);
    // QTransform applies the operation added last to a point first: a corner is moved by -4,
    // rotated, then moved back by 4, which is a rotation about x = 4.
    QTransform nestedHost = QTransform::fromTranslate(4, 0);
    nestedHost.rotate(30);
    nestedHost.translate(-4, 0);
    // By the same rule the scale acts before the shift, so x = 1 lands on 102 and not on 202.
    QTransform outerHost = QTransform::fromTranslate(100, 0);
    outerHost.scale(2, 3);
    // The track is 20 by 10 and centred at x = 5, so it spans -5 to 15 across and -5 to 5 down.
    const QRectF rect(-5, -5, 20, 10);
    // The order of the chain matters. Corner (-5, -5) goes to (5, -8) by the track, to about
    // (8.87, -6.43) by the nested group and to about (117.73, -19.28) by the outer one.
    const QPolygonF expected = HostCorners(rect, {trackHost, nestedHost, outerHost});
    // Just two steps are needed on this side, because the nested group's transform already
    // contains the outer group's.
    const QPolygonF drawn = LayerCorners(rect, {track->transform, nested->transform});
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(drawn[i].x(), expected[i].x(), 1e-3) << i;
        EXPECT_NEAR(drawn[i].y(), expected[i].y(), 1e-3) << i;
    }
    NvFreeStoryboardLayers(&layers);
}

TEST_F(LayerEvaluationTest, WipeTracksAndVariables)
{
    // The two effects each move one axis, one from the evaluation time and one from a named
    // variable, so both inputs of an expression can be checked separately.
    DescriptionPtr d =
        ParseDescriptionText(&m_context,
                             Scene("<wipeSrcTrack>" + Transform("transX=expr:TIME/10 opacity=0.5") +
                                   Transform("transY=expr:shift") + "</wipeSrcTrack>"),
                             NV_SB_PARSE_WIPE);
    auto vars = CNvComPtr<CNvExpressionVarCtx>::Adopt(new CNvExpressionVarCtx());
    vars->SetVariable("shift", CNvVariant(7.0));
    // The returned layer belongs to the caller, so a unique_ptr holds it; no list is involved
    // here.
    std::unique_ptr<SNvStoryboardLayer> src(d->EvaluateWipeSrcTrack(300, vars.Get()));
    ASSERT_TRUE(src);
    EXPECT_EQ(src->sourceKind, -1);
    EXPECT_EQ(src->externalIndex, -1);
    // TIME is the 300 passed in, and 300 / 10 = 30.
    EXPECT_FLOAT_EQ(src->transform.dx(), 30);
    EXPECT_FLOAT_EQ(src->transform.dy(), 7);
    EXPECT_DOUBLE_EQ(src->opacity, 0.5);
    // The scene has no destination track, and that is reported as null rather than as an empty
    // layer.
    EXPECT_EQ(d->EvaluateWipeDstTrack(300, vars.Get()), nullptr);
}

} // namespace

namespace {

// One description evaluated at several times: static transforms are computed once and reused,
// animated and computed ones follow the time.
TEST_F(LayerEvaluationTest, RepeatedEvaluationFollowsTheTime)
{
    // Three kinds of transform sit on one track: constants, an expression of the time, and key
    // frames. The scale comes first in the chain, so the later shifts are not doubled by it.
    DescriptionPtr d = ParseDescriptionText(
        &m_context,
        Scene("<track source=\"t.png\" width=\"10\" height=\"10\" clipDuration=\"5000\">" +
              Transform("scaleX=2 opacity=0.5") + Transform("transY=expr:TIME/100") +
              "<effect name=\"transform\"><animation paramName=\"transX\"><key time=\"0\" value=\"0\"/>"
              "<key time=\"1000\" value=\"100\"/></animation></effect></track>"));
    // Going back to 500 after 1000 would expose a value kept from the previous evaluation. At 500
    // the shifts are 500 / 10 = 50 across and 500 / 100 = 5 down.
    for (double t : {0.0, 500.0, 1000.0, 500.0}) {
        SCOPED_TRACE(t);
        CNvList<SNvStoryboardLayerEntry> layers;
        d->BuildLayerList(t, nullptr, 1, 1, nullptr, &layers);
        EXPECT_EQ(DumpLayerList(layers), QString("t.png local=%1 opacity=0.5 [2 0 0 1 %2 %3]")
                                             .arg(t)
                                             .arg(t / 10)
                                             .arg(t / 100));
        NvFreeStoryboardLayers(&layers);
    }
}

} // namespace

// Heap bytes in use over all of the allocator's arenas.
static int64_t HeapBytesInUse()
{
    // Cast to a signed type so that the difference of two readings can be negative when the heap
    // has shrunk.
    return int64_t(mallinfo2().uordblks);
}

// A list holding groups that keep a pass of their own (a filter, an alpha pattern), nested, with
// strings on every entry: freeing it gives back every layer, group and string, so building and
// freeing it many times leaves the heap as it was.
TEST_F(LayerEvaluationTest, FreedListsGiveBackEveryLayerAndGroup)
{
    // At 1500 every clip is running. The top level holds bg.png and the outer group, and that
    // group holds the inner group and f.png, so freeing has to descend two levels of groups.
    const QString xml = Scene(
        "<track source=\"bg.png\" width=\"100\" height=\"100\" clipDuration=\"5000\">"
        "<effect name=\"fastBlur\"/></track>"
        "<trackGroup><effect name=\"fastBlur\"/>"
        "<trackGroup><effect name=\"alphaPattern\"><param name=\"source\" value=\"m.png\"/></effect>"
        "<track source=\"inner.png\" width=\"10\" height=\"10\" clipDuration=\"5000\"/>"
        "<track source=\"inner2.png\" width=\"10\" height=\"10\" clipDuration=\"5000\"/></trackGroup>"
        "<track source=\"f.png\" width=\"10\" height=\"10\" clipDuration=\"5000\"><effect "
        "name=\"alphaPattern\"><param name=\"source\" value=\"m.caf\"/></effect></track>"
        "</trackGroup>");
    DescriptionPtr d = ParseDescriptionText(&m_context, xml);
    ASSERT_TRUE(d);
    const auto buildAndFree = [&] {
        CNvList<SNvStoryboardLayerEntry> layers;
        d->BuildLayerList(1500, nullptr, 1, 1, nullptr, &layers);
        EXPECT_EQ(layers.size(), 2);
        // The size is tested first within the condition, so a wrong count fails the test without
        // indexing past the end of the list.
        EXPECT_TRUE(layers.size() == 2 && layers[1].IsGroup() && layers[1].group->children.size() == 2);
        NvFreeStoryboardLayers(&layers);
        EXPECT_TRUE(layers.isEmpty());
    };
    // Two runs before the first reading let allocations that are made once and then kept happen
    // outside the measurement.
    buildAndFree();
    buildAndFree();
    const int64_t before = HeapBytesInUse();
    for (int i = 0; i < 500; ++i)
        buildAndFree();
    // The margin of 16384 bytes absorbs noise in the allocator yet is only about 32 bytes per run,
    // so losing even one small record each time would exceed it.
    EXPECT_LT(HeapBytesInUse() - before, 16 * 1024) << "bytes kept by 500 freed lists";
}

// The destroyers release what an entry holds and leave the record to its owner: a group's
// children are destroyed and freed with it, its strings and effect list are emptied.
TEST_F(LayerEvaluationTest, DestroyersEmptyTheEntryButLeaveTheRecord)
{
    // The test owns this record throughout; nested and inner pass to it once they are appended as
    // children, and must not be deleted here.
    auto* group = new SNvStoryboardLayerGroup;
    group->alphaPatternSource = "mask.png";
    group->alphaChannelSource = "alpha.png";
    auto* nested = new SNvStoryboardLayerGroup;
    auto* inner = new SNvStoryboardLayer;
    inner->source = "inner.png";
    // An entry has two pointers, the layer first and the group second, and a filled entry sets
    // just one of them.
    nested->children.append(SNvStoryboardLayerEntry{inner, nullptr});
    group->children.append(SNvStoryboardLayerEntry{nullptr, nested});
    group->children.append(SNvStoryboardLayerEntry{nullptr, nullptr}); // a null entry is skipped
    // Frees nested and inner along the way, so neither pointer may be used after this call. The
    // group itself can still be read, as the checks below do.
    NvDestroyStoryboardTrackGroupNode(group);
    EXPECT_TRUE(group->children.isEmpty());
    EXPECT_TRUE(group->alphaPatternSource.isEmpty());
    EXPECT_TRUE(group->alphaChannelSource.isEmpty());
    delete group;

    // Lives on the stack, which works because the destroyer empties the record without freeing it.
    SNvStoryboardLayer layer;
    layer.source = "a.png";
    layer.sourceGroupName = "g";
    layer.alphaPatternSource = "m.png";
    // A null effect pointer must be tolerated when the effect list is released.
    layer.filterEffects.append(nullptr);
    NvDestroyStoryboardTrackNode(&layer);
    EXPECT_TRUE(layer.source.isEmpty());
    EXPECT_TRUE(layer.sourceGroupName.isEmpty());
    EXPECT_TRUE(layer.alphaPatternSource.isEmpty());
    EXPECT_TRUE(layer.filterEffects.isEmpty());
}
