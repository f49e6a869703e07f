// 3D storyboard documents: root attributes, image sources, objects and their attributes, what each
// refusal logs and leaves out, links (cycles refused), and the world transforms evaluated from the
// parameter sets through the parent links.

#include "engine/storyboard/nv_storyboard3d_description.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include <cmath>
#include <functional>
#include <memory>

using namespace vantrel::test;

namespace {

// Feeds small 3D storyboard documents, written inline as XML, to the description parser and checks
// what it keeps, what it logs and which world transforms it evaluates. Doc wraps a body in the
// root element, and ParseSb3D moves a stream reader to that element and returns the parsed
// description in an owning pointer. The table-driven test runs its cases through one loop, while
// the later tests build larger documents to reach limits or to trace transforms by number. In each
// test the parse context is declared before the descriptions, so it outlives them.
struct SSb3DDeleter
{
    void operator()(CNvStoryboard3DDescription* d) const { delete d; }
};
using Sb3DPtr = std::unique_ptr<CNvStoryboard3DDescription, SSb3DDeleter>;

// Returns null when no storyboard3d element is found, so callers assert on the pointer before
// using it. The reader is handed to Parse while it still stands on the start element, whose
// attributes can then be read.
Sb3DPtr ParseSb3D(CNvStoryboard3DParseContext* context, const QString& xml, bool twoInputs = false,
                  double clipDuration = -1)
{
    QXmlStreamReader reader(xml);
    // The end is tested before each step, so when the loop stops without atEnd the reader stands
    // on the wanted start element.
    while (!reader.atEnd() && !(reader.isStartElement() && reader.name() == QLatin1String("storyboard3d")))
        reader.readNext();
    // QXmlStreamReader also reports atEnd after a syntax error, so text that breaks before the
    // root gives null as well. An error further on is left to Parse.
    if (reader.atEnd())
        return nullptr;
    return Sb3DPtr(CNvStoryboard3DDescription::Parse(context, &reader, clipDuration, twoInputs));
}

// Just enough for a valid scene: one camera to view through and one layer. Cases built on it vary
// the root attributes and leave the objects alone.
const char* kCameraAndLayer = "<objectTable><camera id=\"cam\"/><layer id=\"l\" geometryType=\"plane\"/></objectTable>";

// Passing rootAttrs replaces the default string as a whole, so such cases have no sceneHeight
// unless they name it. Both values go into one arg call, which substitutes them in a single pass
// and leaves a percent sequence inside the body untouched.
QString Doc(const QString& body, const QString& rootAttrs = "sceneHeight=\"720\"")
{
    return QString("<storyboard3d %1>%2</storyboard3d>").arg(rootAttrs, body);
}

struct SDocCase
{
    const char* name;
    QString xml;
    bool twoInputs;
    // Substrings that must each occur somewhere in the captured log. Order, repeats and further
    // lines are not checked, so an empty list does not demand a silent parse.
    std::vector<const char*> messages;
    // Runs after the pointer has been asserted. A failing ASSERT inside one of these lambdas
    // leaves the lambda alone, and the loop goes on with the next case.
    std::function<void(const CNvStoryboard3DDescription&)> check;
};

TEST(Storyboard3DDescription, DocumentCases)
{
    // One context serves all the cases, and they reuse ids such as "l" and "a", so objects
    // registered by one document must not show up in the next.
    CNvStoryboard3DParseContext context;
    const SDocCase cases[] = {
        {"minimal scene", Doc(kCameraAndLayer), false, {},
         [](const CNvStoryboard3DDescription& d) {
             EXPECT_FALSE(d.IsInvalid());
             EXPECT_EQ(d.SceneHeight(), 720);
             // No duration attribute is given and the clip duration is the helper's -1, which
             // yields 1000.
             EXPECT_EQ(d.Duration(), 1000);
             EXPECT_TRUE(d.ZBuffer());
             EXPECT_FALSE(d.AntiAliasing());
             EXPECT_FALSE(d.Stretch());
             EXPECT_EQ(d.ViewCamera(), d.FindObject("cam"));
         }},
        {"stretch without duration", Doc(kCameraAndLayer, "stretch=\"true\""), false, {},
         [](const CNvStoryboard3DDescription& d) { EXPECT_FALSE(d.Stretch()); }},
        {"stretch with duration", Doc(kCameraAndLayer, "stretch=\"yes\" duration=\"2500\" sceneWidth=\"9\""), false,
         {},
         [](const CNvStoryboard3DDescription& d) {
             // "yes" counts as true, but the flag holds because a duration is present: the case
             // above asks for stretch without one and reads false.
             EXPECT_TRUE(d.Stretch());
             EXPECT_EQ(d.Duration(), 2500);
             EXPECT_EQ(d.SceneHeight(), 720);
         }},
        {"not-a-number scene height", Doc(kCameraAndLayer, "sceneHeight=\"nan\" zBuffer=\"0\""), false, {},
         [](const CNvStoryboard3DDescription& d) {
             // "nan" falls back to 720, the same value as a missing attribute. The text "abc" in
             // the next case is not replaced that way and makes the scene invalid.
             EXPECT_EQ(d.SceneHeight(), 720);
             EXPECT_FALSE(d.ZBuffer());
         }},
        {"zero scene height", Doc(kCameraAndLayer, "sceneHeight=\"abc\""), false, {},
         [](const CNvStoryboard3DDescription& d) { EXPECT_TRUE(d.IsInvalid()); }},
        {"viewed from the top", Doc(kCameraAndLayer, "viewFrom=\"top\""), false, {"has no render camera"},
         [](const CNvStoryboard3DDescription& d) {
             EXPECT_EQ(d.ViewMode(), 1);
             // The camera is still read and listed when the scene is viewed from the top, but it
             // is not chosen as the view camera, and that makes the description invalid.
             EXPECT_EQ(d.ViewCamera(), nullptr);
             EXPECT_EQ(d.Cameras().size(), 1u);
             EXPECT_TRUE(d.IsInvalid());
         }},
        {"unknown viewFrom", Doc(kCameraAndLayer, "viewFrom=\"sideways\""), false,
         {"Unknow storyboard 3d view from viewFrom = sideways"},
         [](const CNvStoryboard3DDescription& d) { EXPECT_EQ(d.ViewMode(), 0); }},
        {"two view cameras; the id is free again",
         Doc("<objectTable><camera id=\"a\"/><camera id=\"b\"/><axis id=\"b\"/></objectTable>"), false,
         {"We can't have more than one view camera!"},
         [](const CNvStoryboard3DDescription& d) {
             // The first camera wins. The second is refused without keeping its id, which is why
             // the axis that follows can be registered as "b".
             EXPECT_EQ(d.ViewCamera()->Id(), "a");
             ASSERT_NE(d.FindObject("b"), nullptr);
             EXPECT_EQ(d.FindObject("b")->GetKind(), NV_SB3D_OBJECT_AXIS);
             EXPECT_TRUE(d.IsInvalid()) << "no layer";
         }},
        {"four lights",
         Doc("<objectTable><light id=\"1\"/><light id=\"2\" type=\"directional\"/><light id=\"3\"/>"
             "<light id=\"4\"/><light id=\"5\" type=\"\"/></objectTable>"),
         false, {"We can't have more than 3 lights!", "Invalid light type "},
         [](const CNvStoryboard3DDescription& d) {
             // Lights 1 to 3 fill the limit and 4 is turned away. Light 5 is still reported for
             // its empty type although the limit is already reached; leaving the type out, as 1
             // and 3 do, is accepted.
             ASSERT_EQ(d.Lights().size(), 3u);
             EXPECT_EQ(d.Lights()[1]->lightType, 1);
             EXPECT_EQ(d.FindObject("4"), nullptr);
             EXPECT_EQ(d.FindObject("5"), nullptr);
         }},
        {"image sources",
         Doc("<imageSourceTable><imageSource id=\"in2\" path=\":2\"/><imageSource id=\"seq\" path=\"a/B.CAF\" "
             "cafLoopMode=\"bounce\"/><imageSource id=\"m\" path=\"x.caf\" cafLoopMode=\"mirror\"/>"
             "<imageSource id=\"img\" path=\"p.png\"><effect name=\"camera\"/><effect name=\"nosuch\"/></imageSource>"
             "<imageSource id=\"img\" path=\"q.png\"/><imageSource id=\"\" path=\"r.png\"/>"
             "<imageSource id=\"e\" path=\"\"/></imageSourceTable>"
             "<objectTable><layer id=\"l\" geometryType=\"cube\" source=\"in2\"/><layer id=\"k\" "
             "geometryType=\"sphere\" source=\"img\"/></objectTable>"),
         false,
         {"Invalid effect category 1", "Invalid effect name nosuch", "Image source with id=img already existed!",
          "Id is empty!", "Path is empty!"},
         [](const CNvStoryboard3DDescription& d) {
             EXPECT_FALSE(d.ImageSources().contains("in2")) << ":2 in a one-input scene";
             // The kind follows from the file extension, compared without regard to case: "B.CAF"
             // is a sequence too.
             EXPECT_EQ(d.ImageSources().value("seq")->kind, NV_SB3D_SOURCE_IMAGE_SEQUENCE);
             EXPECT_EQ(d.ImageSources().value("seq")->loopMode, 1);
             EXPECT_EQ(d.ImageSources().value("m")->loopMode, 2);
             // A repeated id keeps the first source, so "q.png" is dropped.
             EXPECT_EQ(d.ImageSources().value("img")->path, "p.png");
             // Both filters are refused, "camera" for its category and "nosuch" for its name, yet
             // the source that holds them stays.
             EXPECT_TRUE(d.ImageSources().value("img")->filters.isEmpty());
             // A layer whose source was left out is still kept, with a null image source that
             // users of the layer must expect.
             EXPECT_EQ(d.Layers()[0]->imageSource, nullptr);
             EXPECT_EQ(d.Layers()[1]->imageSource, d.ImageSources().value("img"));
         }},
        {"second input in a transition",
         Doc("<imageSourceTable><imageSource id=\"in2\" path=\":2\"/><imageSource id=\"in1\" path=\":1\"/>"
             "</imageSourceTable>"),
         true, {},
         [](const CNvStoryboard3DDescription& d) {
             // The same ":2" path is dropped in the case above; the twoInputs flag is what lets it
             // through here.
             EXPECT_EQ(d.ImageSources().value("in2")->kind, NV_SB3D_SOURCE_INPUT2);
             EXPECT_EQ(d.ImageSources().value("in1")->kind, NV_SB3D_SOURCE_INPUT1);
         }},
        {"camera planes",
         Doc("<objectTable><camera id=\"c\" nearPlane=\"0.01\" farPlane=\"0.05\" projectionMode=\"orthographic\"/>"
             "</objectTable>"),
         false, {},
         [](const CNvStoryboard3DDescription& d) {
             const CNvStoryboard3DCamera* c = d.ViewCamera();
             // The near plane is raised from 0.01 to 0.1, and the far plane from 0.05 to 1.1, one
             // unit beyond the raised near plane.
             EXPECT_FLOAT_EQ(c->nearPlane, 0.1f);
             EXPECT_FLOAT_EQ(c->farPlane, 1.1f);
             EXPECT_EQ(c->projectionMode, 1);
         }},
        {"layer attributes",
         Doc("<objectTable><layer id=\"a\" geometryType=\"plane\" polygonOffset=\"1,2,3\" expectedTextureAR=\"-2\" "
             "textureMappingMode=\"crop\" blendingMode=\"screen\" drawFront=\"\" drawBack=\"1\"/>"
             "<layer id=\"b\" geometryType=\"plane\" polygonOffset=\"4,,5\" expectedTextureAR=\"-2\" "
             "expectedAR=\"9v16\" blendingMode=\"glow\" shadingMode=\"standard\"/>"
             "<layer id=\"c\" geometryType=\"hexagon\"/><layer id=\"d\"/></objectTable>"),
         false, {"Invalid blending mode glow", "Invalid geometry type hexagon", "Invalid geometry type!"},
         [](const CNvStoryboard3DDescription& d) {
             // Layers "c" and "d" are dropped because a layer needs a known geometry type. An
             // unknown blending mode is milder: "b" stays and falls back to mode 0.
             ASSERT_EQ(d.Layers().size(), 2u);
             const CNvStoryboard3DLayer* a = d.Layers()[0];
             const CNvStoryboard3DLayer* b = d.Layers()[1];
             // The offset needs exactly two numbers: "1,2,3" has three and leaves both at 0. In
             // "4,,5" the empty part is skipped, so 4 and 5 remain.
             EXPECT_EQ(std::make_pair(a->polygonOffsetFactor, a->polygonOffsetUnits), std::make_pair(0.f, 0.f));
             EXPECT_EQ(std::make_pair(b->polygonOffsetFactor, b->polygonOffsetUnits), std::make_pair(4.f, 5.f));
             // The same negative ratio gives 1 for "a", which maps its texture with crop, and 0
             // for "b", which names no mapping mode.
             EXPECT_EQ(a->expectedTextureAR, 1.f);
             EXPECT_EQ(b->expectedTextureAR, 0.f);
             EXPECT_EQ(a->blendingMode, 3);
             EXPECT_EQ(b->blendingMode, 0);
             // An empty attribute reads as false, while a missing one keeps the default of true,
             // as "b" shows.
             EXPECT_FALSE(a->drawFront);
             EXPECT_TRUE(a->drawBack);
             EXPECT_TRUE(b->drawFront);
             EXPECT_EQ(b->shadingMode, 1);
             // 9v16 is read as 9 / 16 = 0.5625.
             EXPECT_FLOAT_EQ(b->expectedAR, 0.5625f);
             EXPECT_EQ(d.FindObject("d"), nullptr);
         }},
        {"two parameter sets",
         Doc("<objectTable><layer id=\"l\" geometryType=\"cube\"><paramSet><param name=\"transX\" value=\"5\"/>"
             "</paramSet><paramSet><param name=\"transX\" value=\"9\"/></paramSet><geometryParamSet/>"
             "<geometryParamSet/></layer></objectTable>"),
         false, {"You can't have more than one internal effect!", "You can't have more than one geometry effect!"},
         [](const CNvStoryboard3DDescription& d) {
             // The first set counts: 5 is kept and the 9 of the second set is ignored. The
             // geometry set takes its effect name from the layer's geometryType, as the element
             // itself names none.
             EXPECT_EQ(d.Layers()[0]->FloatParam("transX", 0, nullptr), 5);
             EXPECT_EQ(d.Layers()[0]->GeometryParamSet()->GetEffectName(), "cube");
         }},
        {"linkers",
         Doc("<objectTable><axis id=\"ax\"/><layer id=\"l\" geometryType=\"plane\"/><layer id=\"m\" "
             "geometryType=\"plane\"/></objectTable><linkTable><linker id=\"ax\"><target id=\"ax\"/>"
             "<target id=\"l\"/><target id=\"ghost\"/></linker><linker id=\"nobody\"><target id=\"l\"/></linker>"
             "<linker id=\"\"/></linkTable>"),
         false,
         {"Linker id and target id have the same name ax", "Failed to find target with id=ghost",
          "Failed to find linker with id=nobody", "Linker id is empty!"},
         [](const CNvStoryboard3DDescription& d) {
             // The linker becomes the parent of its targets. The refused targets "ax" and "ghost"
             // stand on either side of "l" and do not stop it from being linked.
             EXPECT_EQ(d.FindObject("l")->Parent(), d.FindObject("ax"));
             EXPECT_EQ(d.FindObject("m")->Parent(), nullptr);
             EXPECT_EQ(d.FindObject("ax")->Parent(), nullptr);
         }},
        {"a cycle of three is cut at its closing link",
         Doc("<objectTable><axis id=\"a\"/><axis id=\"b\"/><axis id=\"c\"/></objectTable><linkTable>"
             "<linker id=\"a\"><target id=\"b\"/></linker><linker id=\"b\"><target id=\"c\"/></linker>"
             "<linker id=\"c\"><target id=\"a\"/></linker></linkTable>"),
         false, {"would close a cycle"},
         [](const CNvStoryboard3DDescription& d) {
             // The links a to b and b to c are made first, so c to a is the one that would lead
             // back to its start. It alone is refused, and "a" stays a root.
             EXPECT_EQ(d.FindObject("b")->Parent(), d.FindObject("a"));
             EXPECT_EQ(d.FindObject("c")->Parent(), d.FindObject("b"));
             EXPECT_EQ(d.FindObject("a")->Parent(), nullptr);
         }},
        {"syntax error keeps what was read",
         Doc("<objectTable><camera id=\"c\"/><layer id=\"l\" geometryType=\"plane\"/><layer id=\"x\" ").left(120),
         false, {},
         [](const CNvStoryboard3DDescription& d) { EXPECT_EQ(d.ViewCamera()->Id(), "c"); }},
    };
    for (const SDocCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture per case, in place before parsing, keeps one case's messages from
        // satisfying another's list.
        CapturedStderr err;
        Sb3DPtr d = ParseSb3D(&context, c.xml, c.twoInputs);
        const QByteArray log = err.Take();
        // A null description ends the whole test here, since the check below dereferences it.
        ASSERT_TRUE(d);
        for (const char* m : c.messages) {
            EXPECT_NE(log.indexOf(m), -1) << "missing \"" << m << "\" in " << log.constData();
        }
        c.check(*d);
    }
}

TEST(Storyboard3DDescription, OnlyTheStoryboard3DRootIsRead)
{
    CNvStoryboard3DParseContext context;
    // The null comes from ParseSb3D, which reaches the end of the text without meeting the element
    // and never calls Parse.
    EXPECT_FALSE(ParseSb3D(&context, "<storyboard><camera id=\"c\"/></storyboard>"));
    // An index outside the list falls back to "plane" instead of reading out of range.
    EXPECT_EQ(CNvStoryboard3DParseContext::GetGeometryTypeName(-1), "plane");
    EXPECT_EQ(CNvStoryboard3DParseContext::GetGeometryTypeName(5), "geometryLoader");
}

TEST(Storyboard3DDescription, DocumentSizesAreBounded)
{
    CNvStoryboard3DParseContext context;
    QString axes, targets, filters;
    for (int i = 0; i < kNvSb3DMaxObjects + 5; ++i)
        axes += QString("<axis id=\"a%1\"/>").arg(i);
    // None of these targets exists as an object, and the limit message is still expected, so the
    // bound applies to targets as listed, not to links made.
    for (int i = 0; i < kNvSb3DMaxLinkTargets + 5; ++i)
        targets += QString("<target id=\"t%1\"/>").arg(i);
    // Every name here is unknown, so the filter bound likewise has to count the elements and not
    // the filters accepted.
    for (int i = 0; i < kNvSb3DMaxFiltersPerSource + 3; ++i)
        filters += "<effect name=\"nosuch\"/>";
    CapturedStderr err;
    Sb3DPtr d = ParseSb3D(&context, Doc("<imageSourceTable><imageSource id=\"s\" path=\"a.png\">" + filters +
                                        "</imageSource></imageSourceTable><objectTable>" + axes +
                                        "</objectTable><linkTable><linker id=\"a0\">" + targets +
                                        "</linker></linkTable>"));
    const QByteArray log = err.Take();
    ASSERT_TRUE(d);
    // Exactly the limit is kept: the five surplus axes go, and those before them remain.
    EXPECT_EQ(d->Objects().size(), kNvSb3DMaxObjects);
    EXPECT_NE(log.indexOf("objects, the rest is left out"), -1);
    EXPECT_NE(log.indexOf("link targets, the rest is left out"), -1);
    EXPECT_NE(log.indexOf("filters, the rest is left out"), -1);
}

// Thousands of missing linkers or targets give a few lines, not one each.
TEST(Storyboard3DDescription, LinkerProblemsAreCountedBeyondTheFirstFew)
{
    CNvStoryboard3DParseContext context;
    QString linkers;
    for (int i = 0; i < 100; ++i)
        linkers += QString("<linker id=\"missing%1\"><target id=\"a\"/></linker>").arg(i);
    CapturedStderr err;
    Sb3DPtr d = ParseSb3D(&context, Doc("<objectTable><axis id=\"a\"/></objectTable><linkTable>" + linkers +
                                        "<linker id=\"a\"><target id=\"ghost\"/></linker></linkTable>"));
    const QByteArray log = err.Take();
    ASSERT_TRUE(d);
    // Linkers are taken in the order of their ids: "a" (its missing target) first.
    EXPECT_EQ(log.count("Failed to find target with id=ghost"), 1) << log.constData();
    // There are 101 problems: 100 missing linkers and one missing target. Eight get a line of
    // their own, the target and the first seven linkers, which leaves 101 - 8 = 93 for the summary
    // line.
    EXPECT_EQ(log.count("Failed to find linker with id="), 7) << log.constData();
    EXPECT_EQ(log.count("93 more linker problems in the same 3D storyboard description"), 1)
        << log.constData();
}

// Linkers without an id are said once, the rest counted in one more line.
TEST(Storyboard3DDescription, LinkersWithoutAnIdAreCountedBeyondTheFirst)
{
    CNvStoryboard3DParseContext context;
    QString linkers;
    for (int i = 0; i < 5000; ++i)
        linkers += QStringLiteral("<linker><target id=\"a\"/></linker>");
    CapturedStderr err;
    Sb3DPtr d = ParseSb3D(
        &context, Doc("<objectTable><axis id=\"a\"/></objectTable><linkTable>" + linkers + "</linkTable>"));
    const QByteArray log = err.Take();
    ASSERT_TRUE(d);
    EXPECT_EQ(log.count("Linker id is empty!"), 1) << log.left(400).constData();
    // 5000 linkers less the one reported by itself.
    EXPECT_EQ(log.count("4999 more linkers without an id in the same 3D storyboard description"), 1)
        << log.left(400).constData();
    // Leaves room for a few unrelated lines about the scene, whereas a line per linker would give
    // thousands.
    EXPECT_LT(log.count('\n'), 5) << log.left(400).constData();
}

// Maps a point from the object's own space into the scene. The id must exist, as the lookup is
// dereferenced unchecked, and EvaluateTransforms must have run before.
QVector3D WorldPoint(const CNvStoryboard3DDescription& d, const char* id, const QVector3D& p)
{
    return d.FindObject(id)->WorldTransform().map(p);
}

// Rotations by 90 degrees leave small float remainders, so points are compared per axis within
// 0.001.
void ExpectNear(const QVector3D& a, const QVector3D& b)
{
    EXPECT_NEAR(a.x(), b.x(), 1e-3);
    EXPECT_NEAR(a.y(), b.y(), 1e-3);
    EXPECT_NEAR(a.z(), b.z(), 1e-3);
}

TEST(Storyboard3DDescription, WorldTransforms)
{
    CNvStoryboard3DParseContext context;
    Sb3DPtr d = ParseSb3D(
        &context,
        Doc("<objectTable><camera id=\"cam\"/>"
            "<layer id=\"plain\" geometryType=\"plane\"/>"
            "<layer id=\"anchored\" geometryType=\"plane\"><paramSet><param name=\"scaleX\" value=\"2\"/>"
            "<param name=\"scaleY\" value=\"2\"/><param name=\"scaleZ\" value=\"2\"/>"
            "<param name=\"anchorX\" value=\"10\"/></paramSet></layer>"
            "<layer id=\"tiny\" geometryType=\"plane\"><paramSet><param name=\"rotZ\" value=\"0.005\"/>"
            "<param name=\"transX\" value=\"1000\"/></paramSet></layer>"
            "<axis id=\"ax\"><paramSet><param name=\"rotY\" value=\"90\"/></paramSet></axis>"
            "<layer id=\"child\" geometryType=\"plane\"><paramSet><param name=\"transX\" value=\"100\"/></paramSet></layer>"
            "<layer id=\"child2\" geometryType=\"plane\"/>"
            "<layer id=\"wide\" geometryType=\"plane\" expectedAR=\"16v9\"><paramSet><param name=\"transX\" "
            "value=\"100\"/></paramSet></layer>"
            "<light id=\"pl\"><paramSet><param name=\"rotX\" value=\"90\"/></paramSet></light>"
            "<light id=\"dl\" type=\"directional\"><paramSet><param name=\"rotX\" value=\"90\"/></paramSet></light>"
            "<camera id=\"cam2\"/></objectTable>"
            "<linkTable><linker id=\"ax\"><target id=\"child\"/><target id=\"child2\"/></linker></linkTable>"));
    ASSERT_TRUE(d);
    // The second argument is the aspect ratio that "wide" is measured against; 9/16 is far from
    // its expected 16/9, so its translation gets scaled.
    d->EvaluateTransforms(0, 9.0 / 16.0, nullptr);
    EXPECT_TRUE(d->FindObject("plain")->WorldTransform().isIdentity());
    // Scaling happens about the anchor: x = 10 stays at (10 - 10) * 2 + 10 = 10, and x = 0 goes to
    // (0 - 10) * 2 + 10 = -10.
    ExpectNear(WorldPoint(*d, "anchored", {10, 0, 0}), {10, 0, 0});
    ExpectNear(WorldPoint(*d, "anchored", {0, 0, 0}), {-10, 0, 0});
    // 0.005° is left out: the point 1000 units out would otherwise move by 0.087.
    EXPECT_EQ(WorldPoint(*d, "tiny", {1000, 0, 0}), QVector3D(2000, 0, 0));
    // The child's own translation to x = 100 is applied first, then the parent's 90 degree turn
    // about y carries it to z = -100.
    ExpectNear(WorldPoint(*d, "child", {0, 0, 0}), {0, 0, -100});
    EXPECT_EQ(d->FindObject("ax")->EvaluationCount(), 1) << "evaluated once for two children";
    // The factor is the given ratio over the expected one: 0.5625 / (16 / 9) = 0.31640625.
    ExpectNear(WorldPoint(*d, "wide", {0, 0, 0}), {100 * 0.31640625f, 0, 0});
    ExpectNear(WorldPoint(*d, "pl", {0, 1, 0}), {0, 1, 1000}); // a point light ignores rotations
    // Turning 90 degrees about x takes (0, 1, 0) to (0, 0, 1), and the light's default distance of
    // 1000 along z makes it 1001.
    ExpectNear(WorldPoint(*d, "dl", {0, 1, 0}), {0, 0, 1001});
    // A camera without parameters stands at z = 2000.
    EXPECT_EQ(d->FindObject("cam")->WorldTransform().map(QVector3D(0, 0, 0)), QVector3D(0, 0, 2000));

    d->EvaluateTransforms(0, 1.78, nullptr);
    // The count adds up over calls: a second evaluation computes the shared parent once more, not
    // once per child.
    EXPECT_EQ(d->FindObject("ax")->EvaluationCount(), 2);
    // 1.78 differs from 16/9 by about 0.002, so no scaling is applied. Scaling would give about
    // 100.125, well outside the tolerance of ExpectNear.
    ExpectNear(WorldPoint(*d, "wide", {0, 0, 0}), {100, 0, 0}); // within 0.005 of 16/9
}

} // namespace
