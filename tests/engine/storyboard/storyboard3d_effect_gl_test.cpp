// Frames of the "storyboard3d" effect on GL: a plane showing ":1" under the default camera gives the
// input back, turned half round with its back drawn it gives it mirrored, a transition's ":2" layer
// shows the second input; an invalid scene clears the output to the background colour rather than
// leave it as allocated; a real-time context shows the first input until its preload is done; an
// evaluation-only call leaves the output alone; a model stored without normals draws, unlit and lit,
// the picture of the same model with unit normals.

#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/storyboard/nv_storyboard3d_effect.h"
#include "engine/storyboard/nv_storyboard3d_effect_context.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/storyboard/cge_test_writer.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <thread>

using namespace vantrel::test;

namespace {

// The index is 2 for the lower half plus 1 for the right half: red top left, green top right, blue
// bottom left, white bottom right. With four different corners, a mirrored or upside-down picture
// cannot pass for the upright one.
const SRgba kSb3DEffectColours[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};

// With swapped the index becomes 3 minus the usual one, which exchanges diagonal corners. In a 64
// × 36 picture the pixel (10, 5) has index 0, so it is red normally and white when swapped; no
// pixel keeps its colour.
SPicture Sb3DEffectQuadrants(int w, int h, bool swapped = false)
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.at(x, y) = kSb3DEffectColours[(swapped ? 3 - ((y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0))
                                                     : (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0))];
    return p;
}

struct SSb3DRun
{
    CNvComPtr<INvVideoEffect> effect;
    CNvComPtr<INvEffectContext> context;
    CNvComPtr<INvEffectSettings> settings;
};

// The checks are EXPECT because ASSERT needs a function returning void. Parameter 125 carries the
// scene text itself, not a file name.
SSb3DRun MakeSb3D(CFakeResourceManager* manager, const QString& scene, uint8_t contextFlag = 0)
{
    SSb3DRun run;
    EXPECT_EQ(NvCreateStoryboard3DEffect("storyboard3d", manager, 1, run.effect.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_EQ(run.effect->CreateEffectContext(contextFlag, run.context.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_EQ(run.effect->CreateEffectSettings(run.settings.ReleaseAndGetAddressOf()), NV_NOERROR);
    run.settings->SetTimes(0, 0, 1000000);
    run.settings->SetStringParam(125, scene);
    return run;
}

// The context gives up its resources and the effect cleans up its renderer while both objects
// still exist, so the pointers are reset last. Callers are on the render thread and have read the
// output back by then.
void FinishSb3D(SSb3DRun* run)
{
    run->context->ReleaseResourcesOnce();
    run->effect->CleanupRenderer();
    run->context.Reset();
    run->settings.Reset();
    run->effect.Reset();
}

// The camera is part of the fixed text, so a scene without one is made by cutting that tag out of
// the result. Both strings go into a single arg call, so a "%2" inside sources would not be taken
// for a place marker.
QString Sb3DScene(const QString& layers, const QString& sources = "<imageSource id=\"in\" path=\":1\"/>")
{
    return QString("<storyboard3d><imageSourceTable>%1</imageSourceTable><objectTable><camera id=\"c\"/>%2"
                   "</objectTable></storyboard3d>")
        .arg(sources, layers);
}

// Returns the number of wrong channel values, not pixels: a pixel off in three channels counts
// three. The loops follow the size of got, so want must be at least as large.
int CompareInterior(const SPicture& got, const SPicture& want)
{
    int failures = 0;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
            // Distance to the nearest of the left edge, the right edge and the middle line. For
            // width 64 the columns 0, 1, 31, 32, 33, 62 and 63 come out below 2 and are skipped.
            const int dx = std::min({x, got.width - 1 - x, std::abs(x - got.width / 2)});
            const int dy = std::min({y, got.height - 1 - y, std::abs(y - got.height / 2)});
            if (dx < 2 || dy < 2)
                continue;
            // The increment stands after the &&, so it runs only for a value more than 0.03 off.
            // The first six are reported in detail, later ones just raise the count.
            for (int ch = 0; ch < 4; ++ch)
                if (std::abs(got.at(x, y)[ch] - want.at(x, y)[ch]) > 0.03 && failures++ < 6)
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << ch << ": got " << got.at(x, y)[ch]
                                  << " want " << want.at(x, y)[ch];
        }
    return failures;
}

SPicture MirroredX(const SPicture& p)
{
    SPicture out = p;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            out.at(x, y) = p.at(p.width - 1 - x, y);
    return out;
}

TEST(Storyboard3DEffectGl, ScenesOverTheInputs)
{
    VANTREL_REQUIRE_GL();
    NvRegisterStoryboard3DEffect();
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        const int W = 64, H = 36;
        const SPicture picture = Sb3DEffectQuadrants(W, H), other = Sb3DEffectQuadrants(W, H, true);
        auto input = UploadedGpuFrame(manager.Get(), c, picture, NV_PIXFMT_GPU_RGBA8, false);
        // Uploaded bottom-up, unlike the first input, so the transition case also checks that the
        // stored row order does not turn the picture over.
        auto second = UploadedGpuFrame(manager.Get(), c, other, NV_PIXFMT_GPU_RGBA8, true);
        struct SCase
        {
            // The inputs field is the count handed to Render and also decides whether
            // UpdateContext gets the array or null. The lit case expects alpha 1: the plane is
            // still drawn, just without light.
            const char* name;
            QString scene;
            int inputs;
            SPicture want;
        } cases[] = {
            {"plane showing the input", Sb3DScene("<layer id=\"l\" geometryType=\"plane\" source=\"in\"/>"), 1,
             picture},
            {"turned with its back drawn",
             Sb3DScene("<layer id=\"l\" geometryType=\"plane\" source=\"in\" drawBack=\"1\"><paramSet>"
                       "<param name=\"rotY\" value=\"180\"/></paramSet></layer>"),
             1, MirroredX(picture)},
            {"lit plane under no light is black",
             Sb3DScene("<layer id=\"l\" geometryType=\"plane\" source=\"in\" shadingMode=\"standard\"/>"), 1,
             Solid(W, H, {0, 0, 0, 1})},
            {"transition showing the second input",
             Sb3DScene("<layer id=\"l\" geometryType=\"plane\" source=\"b\"/>",
                       "<imageSource id=\"b\" path=\":2\"/>"),
             2, other},
        };
        for (const SCase& k : cases) {
            SCOPED_TRACE(k.name);
            SSb3DRun run = MakeSb3D(manager.Get(), k.scene);
            auto output = GpuFrame(manager.Get(), NV_PIXFMT_GPU_RGBA8, SizedGeometry(W, H));
            // The magenta sentinel matches none of the expected pictures, so a Render that reports
            // success without drawing fails the comparison.
            FillSentinel(c, output.Get());
            INvVideoFrame* inputs[2] = {input.Get(), second.Get()};
            run.effect->UpdateContext(run.context.Get(), run.settings.Get(), k.inputs == 2 ? inputs : nullptr, 0);
            ASSERT_EQ(run.effect->Render(inputs, k.inputs, output.Get(), run.settings.Get(), run.context.Get(), 0),
                      NV_NOERROR);
            EXPECT_EQ(CompareInterior(ReadBack(c, output.Get()), k.want), 0);
            FinishSb3D(&run);
        }
        // Both frames are released before the allocator shuts down; the outputs went with their
        // loop iterations.
        input.Reset();
        second.Reset();
        manager->gpuAllocator->Shutdown();
    });
}

// A 1280 × 720 quad facing the camera, as a triangle list with texture coordinates; with normals,
// (0, 0, 1) at every vertex.
SCgeFrame Sb3DScreenQuad(bool normals)
{
    // Vertices run top left, bottom left, top right, bottom right, with v = 1 along the top.
    // Triangles 0-1-2 and 2-1-3 both wind counter-clockwise seen from positive z, which agrees
    // with the normal (0, 0, 1). The box lists minimum and maximum for x, then y, then z.
    SCgeFrame f;
    f.positions = {-640, 360, 0, -640, -360, 0, 640, 360, 0, 640, -360, 0};
    f.texCoords = {0, 1, 0, 0, 1, 1, 1, 0};
    if (normals)
        f.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    f.indices = {0, 1, 2, 2, 1, 3};
    const float box[6] = {-640, 640, -360, 360, 0, 0};
    std::copy(box, box + 6, f.box);
    return f;
}

TEST(Storyboard3DEffectGl, ModelWithoutNormalsDrawsAsWithUnitNormals)
{
    VANTREL_REQUIRE_GL();
    NvRegisterStoryboard3DEffect();
    // Declared outside the render thread's lambda, so the model files last until the test ends;
    // the directory is deleted with this object.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (bool normals : {false, true}) {
        SCgeFile file;
        file.frames.push_back(Sb3DScreenQuad(normals));
        ASSERT_TRUE(WriteCgeFile(dir.filePath(normals ? "normals.cge" : "flat.cge"), CgeBytes(file)));
    }
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        const int W = 64, H = 36;
        const SPicture picture = Sb3DEffectQuadrants(W, H);
        auto input = UploadedGpuFrame(manager.Get(), c, picture, NV_PIXFMT_GPU_RGBA8, false);
        INvVideoFrame* inputs[1] = {input.Get()};
        auto draw = [&](const char* model, bool lit) {
            // The light stands in front of the quad, towards its upper left. The pixel checked
            // below, (16, 9), lies near (-310, 170, 0) on the quad, about 854 units away and so
            // close to the decay distance of 900.
            const QString light =
                lit ? "<light id=\"p\"><paramSet><param name=\"transX\" value=\"-500\"/>"
                      "<param name=\"transY\" value=\"400\"/><param name=\"transZ\" value=\"800\"/>"
                      "<param name=\"decayMode\" value=\"linear\"/>"
                      "<param name=\"halfDecayDistance\" value=\"900\"/></paramSet></light>"
                    : "";
            SSb3DRun run = MakeSb3D(
                manager.Get(),
                Sb3DScene(QString("<layer id=\"m\" geometryType=\"geometryLoader\" source=\"in\"%1>"
                                  "<geometryParamSet><param name=\"modelFile\" value=\"%2\"/></geometryParamSet>"
                                  "</layer>%3")
                              .arg(lit ? " shadingMode=\"standard\"" : "", model, light)));
            // The scene names the model by its bare file name; parameter 150 supplies the
            // directory it lies in.
            run.settings->SetStringParam(150, dir.path());
            auto output = GpuFrame(manager.Get(), NV_PIXFMT_GPU_RGBA8, SizedGeometry(W, H));
            FillSentinel(c, output.Get());
            run.effect->UpdateContext(run.context.Get(), run.settings.Get(), nullptr, 0);
            EXPECT_EQ(run.effect->Render(inputs, 1, output.Get(), run.settings.Get(), run.context.Get(), 0),
                      NV_NOERROR);
            SPicture got = ReadBack(c, output.Get());
            FinishSb3D(&run);
            return got;
        };
        {
            SCOPED_TRACE("unlit");
            const SPicture flat = draw("flat.cge", false);
            EXPECT_EQ(CompareInterior(flat, picture), 0) << "the quad fills the frame with the input";
            // Both draws share geometry and input, so one 8-bit step is allowed here instead of
            // the 0.03 granted against the uploaded picture.
            EXPECT_EQ(ComparePictureValues(flat, draw("normals.cge", false), 1.0 / 255, "unlit"), 0);
        }
        {
            SCOPED_TRACE("lit by a point light");
            const SPicture flat = draw("flat.cge", true);
            const SPicture withNormals = draw("normals.cge", true);
            // Two black frames would also compare equal. These bounds first show that the light
            // acts on the model: the red would be 1 unlit and 0 if no light reached it.
            EXPECT_GT(withNormals.at(W / 4, H / 4).r, 0.1) << "the light reaches the red quadrant";
            EXPECT_LT(withNormals.at(W / 4, H / 4).r, 0.99) << "the light falls off";
            EXPECT_EQ(ComparePictureValues(flat, withNormals, 1.0 / 255, "lit"), 0);
        }
        // The array holds a plain pointer without a reference, so it is cleared before the frame
        // it points to is released.
        inputs[0] = nullptr;
        input.Reset();
        manager->gpuAllocator->Shutdown();
    });
}

TEST(Storyboard3DEffectGl, NothingToDrawAndRealtimePreload)
{
    VANTREL_REQUIRE_GL();
    NvRegisterStoryboard3DEffect();
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        const int W = 32, H = 18;
        const SPicture picture = Sb3DEffectQuadrants(W, H);
        auto input = UploadedGpuFrame(manager.Get(), c, picture, NV_PIXFMT_GPU_RGBA8, false);
        INvVideoFrame* inputs[1] = {input.Get()};
        // At half size the plane covers the middle 16 × 9 pixels of the 32 × 18 frame: columns 8
        // to 23, and rows from halfway through 4 to halfway through 13.
        const QString plane = Sb3DScene("<layer id=\"l\" geometryType=\"plane\" source=\"in\"><paramSet>"
                                        "<param name=\"scaleX\" value=\"0.5\"/><param name=\"scaleY\" value=\"0.5\"/>"
                                        "</paramSet></layer>");
        {
            // No camera: invalid. Without "Draw Background Image" the output is cleared, not left.
            SSb3DRun run = MakeSb3D(manager.Get(), Sb3DScene("").replace("<camera id=\"c\"/>", ""));
            // In 8 bits these are 51, 102 and 153, so exchanged channels would exceed the
            // tolerance of two steps.
            run.settings->SetColorParam(200, 0.2f, 0.4f, 0.6f, 1);
            auto output = GpuFrame(manager.Get(), NV_PIXFMT_GPU_RGBA8, SizedGeometry(W, H));
            FillSentinel(c, output.Get());
            ASSERT_EQ(run.effect->Render(inputs, 1, output.Get(), run.settings.Get(), run.context.Get(), 0), NV_NOERROR);
            EXPECT_EQ(ComparePictureValues(ReadBack(c, output.Get()), Solid(W, H, {0.2, 0.4, 0.6, 1}), 2.0 / 255,
                                           "cleared"),
                      0);
            FinishSb3D(&run);
        }
        {
            SSb3DRun run = MakeSb3D(manager.Get(), plane, 1);
            // The preload state is read through the concrete class. The pointer is borrowed from
            // run.context and is good until FinishSb3D resets it.
            auto* context = dynamic_cast<CNvStoryboard3DEffectContext*>(run.context.Get());
            ASSERT_NE(context, nullptr);
            auto output = GpuFrame(manager.Get(), NV_PIXFMT_GPU_RGBA8, SizedGeometry(W, H));
            // Evaluation only: the preload starts, the output stays as it was.
            FillSentinel(c, output.Get());
            ASSERT_EQ(run.effect->Render(inputs, 1, output.Get(), run.settings.Get(), run.context.Get(), -1),
                      NV_NOERROR);
            // Compared with NONE rather than a running state, because a quick preload may already
            // have finished by now.
            EXPECT_NE(context->GetPreloadState(), NV_SB3D_PRELOAD_NONE);
            const SPicture untouched = ReadBack(c, output.Get());
            EXPECT_EQ(untouched.at(5, 5).g, 0) << "sentinel magenta left";
            // Polls up to 2000 times at 5 ms, so it waits at least ten seconds before giving up;
            // the ASSERT after it turns a timeout into a failure.
            for (int i = 0; i < 2000 && context->GetPreloadState() != NV_SB3D_PRELOAD_DONE; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(context->GetPreloadState(), NV_SB3D_PRELOAD_DONE);
            // Preloaded: the half-size plane over a black background.
            ASSERT_EQ(run.effect->Render(inputs, 1, output.Get(), run.settings.Get(), run.context.Get(), 0), NV_NOERROR);
            const SPicture drawn = ReadBack(c, output.Get());
            // (1, 1) lies outside columns 8 to 23. The next point, (12, 6), is inside the plane,
            // left of and above the centre (16, 9), hence red.
            EXPECT_NEAR(drawn.at(1, 1).r, 0, 0.02) << "outside the half-size plane";
            EXPECT_NEAR(drawn.at(W / 2 - 4, H / 2 - 3).r, 1, 0.02) << "the plane's red quadrant";
            FinishSb3D(&run);
        }
        inputs[0] = nullptr;
        input.Reset();
        manager->gpuAllocator->Shutdown();
    });
}

} // namespace
