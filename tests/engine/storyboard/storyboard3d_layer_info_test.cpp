// 3D layer geometry objects: texture windows fitting a source to a cube, a bilinear rectangle and a
// model (as texture-coordinate matrices, the shared meshes untouched), culling against the view
// volume, and each geometry type built from its parameter set on the GL backend.

#include "engine/storyboard/nv_3d_geometry_cache.h"
#include "engine/storyboard/nv_storyboard3d_camera.h"
#include "engine/storyboard/nv_storyboard3d_description.h"
#include "engine/storyboard/nv_storyboard3d_layer_info.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/storyboard/cge_test_writer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <memory>

using namespace vantrel::test;

namespace {

// Each test writes a few layer elements as XML, has LayerScene wrap them in a minimal scene and
// parse it, then checks layer infos made for the parsed layers. The first two tests fill the infos
// in by hand, so they need no GL and exercise just the fitting and culling arithmetic. The last
// one sends the layers through NvStoryboard3DCreateLayerInfo on the render thread, with a geometry
// cache that has to outlive the infos because they hold uses of its models.
std::unique_ptr<CNvStoryboard3DDescription> LayerScene(CNvStoryboard3DParseContext* parse, const QString& layers)
{
    QXmlStreamReader reader(
        QString("<storyboard3d><imageSourceTable><imageSource id=\"in\" path=\":1\"/></imageSourceTable>"
                "<objectTable><camera id=\"c\"/>%1</objectTable></storyboard3d>")
            .arg(layers));
    reader.readNextStartElement();
    return std::unique_ptr<CNvStoryboard3DDescription>(CNvStoryboard3DDescription::Parse(parse, &reader, -1, false));
}

std::pair<float, float> MapUV(const CNvTransform& t, float u, float v)
{
    float x = 0, y = 0;
    t.map(u, v, &x, &y);
    return {x, y};
}

// The model cases take their crop from this layer's own attributes, a cropping mode with an
// expected aspect ratio of 1, and so crop although their fillMode is 2, the value that leaves the
// cube and the rectangle whole.
TEST(Storyboard3DLayerInfo, TextureWindows)
{
    CNvStoryboard3DParseContext parse;
    auto d = LayerScene(&parse, "<layer id=\"m\" geometryType=\"geometryLoader\" textureMappingMode=\"crop\" "
                                "expectedTextureAR=\"1\"/>");
    CNvStoryboard3DLayer* layer = d->Layers()[0];
    auto make = [&](int32_t type, int32_t fill, float boxW, float boxH, bool patch = false) {
        auto info = std::make_unique<CNvStoryboard3DLayerInfo>(layer, 0);
        info->geometryType = type;
        info->fillMode = fill;
        info->patch = patch;
        // The box is centred on the origin. Both sizes used, 1 × 1 and 2 × 2, are square, so the
        // target aspect ratio is 1 throughout.
        info->box.minX = -boxW / 2;
        info->box.maxX = boxW / 2;
        info->box.minY = -boxH / 2;
        info->box.maxY = boxH / 2;
        SNv3DSubObject sub;
        sub.desc.attribFlags = 3;
        info->subObjects.push_back(sub);
        return info;
    };
    struct SCase
    {
        const char* name;
        std::unique_ptr<CNvStoryboard3DLayerInfo> info;
        float a, b;
        // Expected images of the texture corners (0, 0) and (1, 1). For a 16:9 source on a square
        // target the window is 9/16 = 0.5625 wide, which leaves (1 − 0.5625) / 2 = 0.21875 on
        // either side: 0.21875 to 0.78125. A 9:16 source gives the same numbers in v.
        std::pair<float, float> at00, at11;
    } cases[] = {
        {"crop cube, 16:9", make(3, 0, 1, 1), 16, 9, {0.21875f, 0}, {0.78125f, 1}},
        {"crop cube, 9:16", make(3, 0, 1, 1), 9, 16, {0, 0.21875f}, {1, 0.78125f}},
        {"default cube", make(3, 2, 1, 1), 16, 9, {0, 0}, {1, 1}},
        {"crop square rectangle, 16:9", make(1, 0, 2, 2), 16, 9, {0.21875f, 0}, {0.78125f, 1}},
        {"default rectangle", make(1, 2, 2, 2), 16, 9, {0, 0}, {1, 1}},
        {"crop patch is left alone", make(1, 0, 2, 2, true), 16, 9, {0, 0}, {1, 1}},
        {"model crop, square texture, 16:9", make(5, 2, 1, 1), 16, 9, {0.21875f, 0}, {0.78125f, 1}},
        {"model, within 0.005", make(5, 2, 1, 1), 1.003f, 1, {0, 0}, {1, 1}},
        {"sphere", make(4, 0, 1, 1), 16, 9, {0, 0}, {1, 1}},
    };
    // Taken by reference because a case owns its info through a unique_ptr and cannot be copied.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CNvTransform t = c.info->FitTextureCoordinates(c.a, c.b);
        const auto p0 = MapUV(t, 0, 0), p1 = MapUV(t, 1, 1);
        // The tolerance is tight enough to show a crop that should have been skipped: a source of
        // 1.003:1 fitted exactly would start at about 0.0015 instead of 0.
        EXPECT_NEAR(p0.first, c.at00.first, 1e-6);
        EXPECT_NEAR(p0.second, c.at00.second, 1e-6);
        EXPECT_NEAR(p1.first, c.at11.first, 1e-6);
        EXPECT_NEAR(p1.second, c.at11.second, 1e-6);
    }
}

TEST(Storyboard3DLayerInfo, CullingAgainstTheViewVolume)
{
    CNvStoryboard3DParseContext parse;
    auto d = LayerScene(&parse, "<layer id=\"l\" geometryType=\"plane\" source=\"in\"/>");
    d->EvaluateTransforms(0, 16.0 / 9.0, nullptr);
    SNvStoryboard3DCameraState camera;
    NvStoryboard3DSetupSceneCamera(d.get(), 16.0 / 9.0, 0, QVector3D(0, 1, 0), nullptr, &camera);
    // Built directly instead of from a source, so the bounds must be set by hand. The 1280 × 720
    // box has the 16:9 shape that the transforms and the camera were given.
    CNvStoryboard3DLayerInfo info(d->Layers()[0], 0);
    GetPlaneBounds(1280, 720, &info.box);
    struct SCase
    {
        const char* name;
        QVector3D at;
        // The cases at z 1999.5 and 1998.9 bracket the near plane: moving the layer 0.6 units
        // turns it from culled to visible.
        bool visible;
    } cases[] = {
        {"in front of the camera", {0, 0, 0}, true},
        {"far off to the side", {5000, 0, 0}, false},
        {"between the camera and its near plane", {0, 0, 1999.5f}, false},
        {"behind the camera", {0, 0, 2500}, false},
        {"across the near plane, seen", {0, 0, 1998.9f}, true},
        {"beyond the far plane", {0, 0, -9000}, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CNvMatrix4x4 model;
        model.translate(c.at);
        // The product applies the model matrix first and then the view, so the box is taken into
        // eye space; the projection is passed separately.
        EXPECT_EQ(NvStoryboard3DIsLayerVisible(info, camera.view * model, camera.projection, 1), c.visible);
    }
}

TEST(Storyboard3DLayerInfoGl, EachGeometryTypeFromItsParameters)
{
    VANTREL_REQUIRE_GL();
    QTemporaryDir dir;
    SCgeFile model;
    model.frames.push_back(CgeQuad(50));
    ASSERT_TRUE(WriteCgeFile(dir.filePath("m.cge"), CgeBytes(model)));
    // The lambda captures the temporary folder by reference, and the folder is deleted when the
    // test returns, so the model has to be loaded before then.
    OnRenderThread([&](CZebContext*) {
        CNvStoryboard3DParseContext parse;
        auto d = LayerScene(
            &parse,
            "<layer id=\"p\" geometryType=\"plane\" source=\"in\"/>"
            "<layer id=\"q\" geometryType=\"plane\"/>"
            "<layer id=\"r\" geometryType=\"bilinearSurface\"/>"
            "<layer id=\"s\" geometryType=\"bilinearSurface\"><geometryParamSet>"
            "<param name=\"upperLeftZ\" value=\"50\"/></geometryParamSet></layer>"
            "<layer id=\"t\" geometryType=\"bicubicSurface\"/>"
            "<layer id=\"u\" geometryType=\"cube\"><geometryParamSet><param name=\"width\" value=\"200\"/>"
            "</geometryParamSet></layer>"
            "<layer id=\"v\" geometryType=\"sphere\"/>"
            "<layer id=\"w\" geometryType=\"geometryLoader\"><geometryParamSet><param name=\"modelFile\" "
            "value=\"m.cge\"/></geometryParamSet></layer>"
            "<layer id=\"x\" geometryType=\"geometryLoader\"><geometryParamSet><param name=\"modelFile\" "
            "value=\"../m.cge\"/></geometryParamSet></layer>");
        // The checks below index the infos by layer order, p at 0 to x at 8. A failed ASSERT in
        // here leaves the lambda only.
        ASSERT_EQ(d->Layers().size(), 9u);
        // Declared before the infos so that it is destroyed after them, also when an ASSERT
        // returns early: an info gives its model use back to this cache.
        CNv3DGeometryCache cache;
        SNvStoryboard3DLayerInfoInput input;
        input.cache = &cache;
        input.inputRectHeight = 1080;
        input.sourceWidth = 960;
        input.sourceHeight = 540; // half the input's height: half the scene height
        input.resourcePrefix = dir.path() + "/";
        std::vector<std::unique_ptr<CNvStoryboard3DLayerInfo>> infos;
        // Null results are stored too, which keeps each info at the index of its layer.
        for (CNvStoryboard3DLayer* layer : d->Layers())
            infos.push_back(NvStoryboard3DCreateLayerInfo(layer, 0, input));
        ASSERT_TRUE(infos[0]);
        // The source covers 540 / 1080 of the 720-unit scene height, so 360 units, and 360 × 960 /
        // 540 = 640 units across. The box holds half of each: 180 and 320.
        EXPECT_FLOAT_EQ(infos[0]->box.maxY, 180);
        EXPECT_FLOAT_EQ(infos[0]->box.maxX, 320);
        EXPECT_FALSE(infos[1]) << "a plane without a source";
        ASSERT_TRUE(infos[2]);
        EXPECT_FALSE(infos[2]->patch) << "the default bilinear surface is a rectangle";
        // The size sits in the sub-object's matrix: the unit rectangle's corner (0.5, 0.5) lands
        // on the corner of a 1280 × 720 surface.
        EXPECT_EQ(infos[2]->subObjects[0].modelMatrix.map(QVector3D(0.5f, 0.5f, 0)), QVector3D(640, 360, 0));
        ASSERT_TRUE(infos[3]);
        EXPECT_TRUE(infos[3]->patch);
        // Point 0 is the upper-left end point and component 2 its z. Moving this one corner out of
        // the plane is enough to turn the rectangle into a patch.
        EXPECT_FLOAT_EQ(infos[3]->patchPoints.points[0][2], 50);
        ASSERT_TRUE(infos[4]);
        EXPECT_TRUE(infos[4]->patch);
        // Point 1 lies on the top edge, 425 units from the corner at x = −640, so at −215. That is
        // slightly less than a third of the 1280-unit edge.
        EXPECT_FLOAT_EQ(infos[4]->patchPoints.points[1][0], -640 + 425) << "backward control point of upper-left";
        ASSERT_TRUE(infos[5]);
        // Width 200 gives a half extent of 100; the height is not set and keeps its default of
        // 100, hence 50.
        EXPECT_FLOAT_EQ(infos[5]->box.maxX, 100);
        EXPECT_FLOAT_EQ(infos[5]->box.maxY, 50);
        ASSERT_TRUE(infos[6]);
        EXPECT_FLOAT_EQ(infos[6]->box.maxZ, 100);
        ASSERT_TRUE(infos[7]);
        // The count is looked up by full path, the resource prefix joined to the layer's
        // modelFile.
        EXPECT_EQ(cache.UseCount(dir.filePath("m.cge")), 1);
        EXPECT_FALSE(infos[8]) << "a model outside the resource folder";
        // Destroying the infos is what releases the model, so the cache must still be alive here.
        infos.clear();
        EXPECT_EQ(cache.UseCount(dir.filePath("m.cge")), 0) << "the model's use given back";
    });
}

} // namespace
