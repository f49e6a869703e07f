// The camera and lights of a 3D storyboard frame and the scene time of a render: projections
// checked by where known points land, light values against the decay formulas, face-camera matrices.

#include "engine/storyboard/nv_storyboard3d_camera.h"
#include "engine/storyboard/nv_storyboard3d_description.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <QVector4D>
#include <QXmlStreamReader>

#include <cmath>
#include <memory>

using namespace vantrel::test;

namespace {

// Builds a small scene from the given cameras and lights plus one plane layer, and hands ownership
// of the parsed description to the caller.
std::unique_ptr<CNvStoryboard3DDescription> CameraScene(CNvStoryboard3DParseContext* context, const QString& objects,
                                                        const QString& rootAttrs = "sceneHeight=\"720\"")
{
    QXmlStreamReader reader(QString("<storyboard3d %1><objectTable>%2<layer id=\"l\" geometryType=\"plane\"/>"
                                    "</objectTable></storyboard3d>")
                                .arg(rootAttrs, objects));
    // Parse expects the reader to stand on the root element already.
    reader.readNextStartElement();
    return std::unique_ptr<CNvStoryboard3DDescription>(CNvStoryboard3DDescription::Parse(context, &reader, -1, false));
}

// Projects a point and divides by w, giving -1 to 1 across the visible frame. The point must not
// lie in the camera's own plane, where w is 0.
QVector3D Ndc(const CNvMatrix4x4& viewProjection, const QVector3D& p)
{
    const QVector4D c = viewProjection.map(QVector4D(p, 1));
    return c.toVector3D() / c.w();
}

TEST(Storyboard3DCamera, SceneProjections)
{
    CNvStoryboard3DParseContext context;
    struct SCase
    {
        const char* name;
        QString camera;
        QVector3D point;
        // The test compares x and y alone; the z given here is not checked.
        QVector3D ndc;
    } cases[] = {
        // 2000 · tan(10.20395°) ≈ 360: the default camera frames a 720-high plane at z = 0.
        {"default camera, top edge", "<camera id=\"c\"/>", {0, 360, 0}, {0, 1, 0}},
        {"default camera, right edge", "<camera id=\"c\"/>", {640, 0, 0}, {1, 0, 0}},
        {"orthographic, corner", "<camera id=\"c\" projectionMode=\"orthographic\"/>", {640, -360, 0}, {1, -1, 0}},
        {"moved camera",
         "<camera id=\"c\"><paramSet><param name=\"transX\" value=\"100\"/></paramSet></camera>", {100, 0, 0},
         {0, 0, 0}},
        {"camera turned 90° about y looks down −x",
         "<camera id=\"c\"><paramSet><param name=\"transZ\" value=\"0\"/><param name=\"rotY\" value=\"90\"/>"
         "</paramSet></camera>",
         {-2000, 0, 0}, {0, 0, 0}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = CameraScene(&context, c.camera);
        ASSERT_FALSE(d->IsInvalid());
        // Node transforms are evaluated for the wanted time first, and the camera is then set up
        // from the same description, time and aspect.
        d->EvaluateTransforms(0, 16.0 / 9.0, nullptr);
        SNvStoryboard3DCameraState state;
        NvStoryboard3DSetupSceneCamera(d.get(), 16.0 / 9.0, 0, QVector3D(0, 1, 0), nullptr, &state);
        // At 16:9 the 720-high plane is 1280 wide, so x 640 lands on 1. The orthographic camera
        // frames the same area, so its corner lands on (1, -1).
        const QVector3D ndc = Ndc(state.viewProjection, c.point);
        EXPECT_NEAR(ndc.x(), c.ndc.x(), 2e-3);
        EXPECT_NEAR(ndc.y(), c.ndc.y(), 2e-3);
        EXPECT_EQ(state.viewProjection, state.projection * state.view);
    }
}

TEST(Storyboard3DCamera, FaceCameraMatrices)
{
    SNvStoryboard3DFaceCameraParams params;
    params.fovY = 40;
    params.matrix1.assign(16, 0);
    // One value short of a 4 × 4 matrix. The wrong size is logged and the face matrix stays the
    // identity.
    params.matrix2.assign(15, 0);
    SNvStoryboard3DCameraState state;
    CapturedStderr err;
    NvStoryboard3DSetupFaceCamera(params, 1, &state);
    EXPECT_NE(err.Take().indexOf("Wrong face matrices data!"), -1);
    EXPECT_TRUE(state.faceMatrix.isIdentity());
    EXPECT_TRUE(state.view.isIdentity());

    CNvMatrix4x4 m1, m2;
    // M1 is a pure rotation and M2 moves and scales, so swapping the factors of M2 * M1 would give
    // a different matrix and fail the check.
    m1.rotate(30, 0, 1, 0);
    m2.translate(5, 6, 7);
    m2.scale(2);
    params.matrix1.assign(m1.constData(), m1.constData() + 16);
    params.matrix2.assign(m2.constData(), m2.constData() + 16);
    NvStoryboard3DSetupFaceCamera(params, 1, &state);
    EXPECT_EQ(state.faceMatrix, m2 * m1);
    params.ignoreMatrix1 = true;
    // A fresh state, so that nothing left over from the previous call can satisfy the checks.
    SNvStoryboard3DCameraState fresh;
    NvStoryboard3DSetupFaceCamera(params, 1, &fresh);
    EXPECT_EQ(fresh.faceMatrix, m2);
    EXPECT_TRUE(fresh.faceMatrix1.isIdentity());

    // A point light is then placed by the translation of M2 alone.
    CNvStoryboard3DParseContext context;
    // With transZ 0 the light sits at the origin, where the scale of 2 has no effect and M2 moves
    // it to exactly (5, 6, 7).
    auto d = CameraScene(&context, "<camera id=\"c\"/><light id=\"p\"><paramSet><param name=\"transZ\" value=\"0\"/>"
                                   "</paramSet></light>");
    d->EvaluateTransforms(0, 1, nullptr);
    SNvStoryboard3DLightUniforms lights;
    NvStoryboard3DComputeLightUniforms(d.get(), 0, fresh, nullptr, &lights);
    EXPECT_EQ(lights.position[0], QVector3D(5, 6, 7));
}

TEST(Storyboard3DCamera, LightValues)
{
    CNvStoryboard3DParseContext context;
    // A scene without lights still yields one entry: a black light of type 0 pointing down −z.
    auto none = CameraScene(&context, "<camera id=\"c\"/>");
    SNvStoryboard3DCameraState camera;
    SNvStoryboard3DLightUniforms fallback;
    NvStoryboard3DComputeLightUniforms(none.get(), 0, camera, nullptr, &fallback);
    EXPECT_EQ(fallback.count, 1);
    EXPECT_EQ(fallback.type[0], 0);
    EXPECT_EQ(fallback.color[0], QVector3D(0, 0, 0));
    EXPECT_EQ(fallback.direction[0], QVector3D(0, 0, -1));

    auto d = CameraScene(
        &context,
        "<camera id=\"c\"/>"
        "<light id=\"lin\"><paramSet><param name=\"decayMode\" value=\"linear\"/><param name=\"colorG\" value=\"0.5\"/>"
        "<param name=\"intensity\" value=\"2\"/></paramSet></light>"
        "<light id=\"quad\"><paramSet><param name=\"decayMode\" value=\"quadratic\"/>"
        "<param name=\"halfDecayDistance\" value=\"100\"/></paramSet></light>"
        "<light id=\"dir\" type=\"directional\"><paramSet><param name=\"rotY\" value=\"90\"/></paramSet></light>");
    d->EvaluateTransforms(0, 16.0 / 9.0, nullptr);
    NvStoryboard3DSetupSceneCamera(d.get(), 16.0 / 9.0, 0, QVector3D(0, 1, 0), nullptr, &camera);
    SNvStoryboard3DLightUniforms lights;
    NvStoryboard3DComputeLightUniforms(d.get(), 0, camera, nullptr, &lights);
    ASSERT_EQ(lights.count, 3);
    EXPECT_EQ(lights.type[0], 1);
    // Intensity multiplies each channel: red and blue default to 1 and become 2, green is 0.5 and
    // becomes 1.
    EXPECT_EQ(lights.color[0], QVector3D(2, 1, 2));
    // The default point light sits at z 1000, the camera at 2000: 1000 in front of the eye.
    EXPECT_NEAR(lights.position[0].z(), -1000, 1e-2);
    // Evaluates the three coefficients as 1 / (x * d² + y * d + z), the form the expected values
    // are written for.
    auto attenuation = [&](int i, float d) {
        const QVector3D k = lights.attenuation[i];
        return 1.0f / (k.x() * d * d + k.y() * d + k.z());
    };
    // The linear light reaches half strength at 1000 without a halfDecayDistance of its own and
    // doubles to 1 at half that distance, which fits 1 / (0.002 * d). The quadratic light has its
    // half point set to 100.
    EXPECT_NEAR(attenuation(0, 1000), 0.5f, 1e-6);
    EXPECT_NEAR(attenuation(0, 500), 1.0f, 1e-6);
    EXPECT_NEAR(attenuation(1, 100), 0.5f, 1e-6);
    // Type 0 is a directional light and type 1 a point light. Entries keep the order of the lights
    // in the scene.
    EXPECT_EQ(lights.type[2], 0);
    // −z turned 90° about y points down −x; the camera looks down −z unturned.
    EXPECT_NEAR(lights.direction[2].x(), -1, 1e-5);
    EXPECT_NEAR(lights.direction[2].z(), 0, 1e-5);
    // With these coefficients the attenuation is 1 at any distance, so a directional light does
    // not fade.
    EXPECT_EQ(lights.attenuation[2], QVector3D(0, 0, 1));
}

// Times go in as microseconds and come out as milliseconds, for a scene lasting 1000 ms.
// Stretching gives the elapsed share of the clip times that duration: (3000000 - 1000000) /
// 4000000 * 1000 = 500. When the end is unset or equals the start there is no share to take, and
// the plain elapsed time is returned: (2000000 - 1000000) / 1000 = 1000.
TEST(Storyboard3DCamera, SceneTime)
{
    struct SCase
    {
        const char* name;
        int64_t current, start, end;
        bool stretch;
        double expected;
    } cases[] = {
        {"stretched over 4 s", 2000000, 0, 4000000, true, 500},
        {"not stretched", 2000000, 0, 4000000, false, 2000},
        {"end unset", 2000000, 0, -1, true, 2000},
        {"clip of no length", 2000000, 1000000, 1000000, true, 1000},
        {"later start", 3000000, 1000000, 5000000, true, 500},
        {"past the end is not clamped", 6000000, 0, 4000000, true, 1500},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const double t = NvStoryboard3DSceneTime(c.current, c.start, c.end, c.stretch, 1000);
        // A division by a clip length of zero would show up here as infinity or NaN.
        EXPECT_TRUE(std::isfinite(t));
        EXPECT_DOUBLE_EQ(t, c.expected);
    }
}

} // namespace
