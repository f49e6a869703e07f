// What 3D storyboard layers show and how the scene is drawn on GL: an image-sequence source plays its
// frames by the scene time (from the preload's decoded frames in a real-time context, decoded on
// demand in an export one), a filter on an image source runs through the storyboard filter classes
// before the layer draws it, an anti-aliased scene is multisampled and resolved into the output, and
// the multisampled buffers keep one size that only grows, rounded up to 128 except standard video
// sizes.

#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_compositor.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/storyboard/nv_storyboard3d_effect.h"
#include "engine/storyboard/nv_storyboard3d_effect_context.h"
#include "engine/storyboard/nv_storyboard_effect.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/support/caf_file_writer.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <chrono>
#include <cmath>
#include <thread>

using namespace vantrel::test;

// Named, so that helpers sharing a name with a neighbour's stay apart in a batched build.
namespace storyboard3d_sources_test {

// Small scenes are written as text, set on a 3D storyboard effect and rendered offscreen, and the
// pixels read back tell what was drawn. A run bundles the effect, its context and settings with a
// bare pointer to the renderer, from which the multisampling tests read sample count and buffers.
// MakeRun builds one, RenderAt may draw with it several times so that state kept between frames
// can be observed, and Finish must end it on the render thread. Frames and helper effects are
// dropped before the allocator shuts down.
struct SRun
{
    CNvComPtr<INvVideoEffect> effect;
    CNvComPtr<INvEffectContext> context;
    CNvComPtr<INvEffectSettings> settings;
    CNvStoryboard3D* renderer = nullptr;

    // The GPU resources go first, through the context and the effect, and then the references. The
    // renderer pointer belongs to the effect and is not cleared, so it must not be used
    // afterwards.
    void Finish()
    {
        context->ReleaseResourcesOnce();
        effect->CleanupRenderer();
        context.Reset();
        settings.Reset();
        effect.Reset();
    }
};

// The flag picks the kind of context: 0 for export, 1 for real-time playback. The checks are
// EXPECT because gtest's ASSERT needs a function returning void.
SRun MakeRun(CFakeResourceManager* manager, const QString& scene, uint8_t contextFlag = 0)
{
    SRun run;
    EXPECT_EQ(NvCreateStoryboard3DEffect("storyboard3d", manager, 1, run.effect.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_EQ(run.effect->CreateEffectContext(contextFlag, run.context.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_EQ(run.effect->CreateEffectSettings(run.settings.ReleaseAndGetAddressOf()), NV_NOERROR);
    // This is a view into the effect, not a reference of its own, and null if the effect is of
    // another class; tests that use it assert it first.
    run.renderer = dynamic_cast<CNvStoryboard3D*>(run.effect.Get());
    // Times are in microseconds: the scene lasts one second, and RenderAt multiplies its
    // milliseconds by 1000.
    run.settings->SetTimes(0, 0, 1000000);
    // This parameter takes the text of the scene itself, not a path to it.
    run.settings->SetStringParam(125, scene);
    return run;
}

QString Scene(const QString& sources, const QString& layers, const QString& rootAttributes = QString())
{
    // The camera stands first in the object table, so callers pass just their layers. All three
    // parts are filled in by one arg call, so a percent sign inside one of them is not taken for a
    // placeholder.
    return QString("<storyboard3d %1><imageSourceTable>%2</imageSourceTable><objectTable><camera id=\"c\"/>%3"
                   "</objectTable></storyboard3d>")
        .arg(rootAttributes, sources, layers);
}

SPicture RenderAt(SRun* run, CZebContext* c, CFakeResourceManager* manager, INvVideoFrame* input, int w, int h,
                  double ms)
{
    // Rounding matters near frame borders: 39.9 * 1000 may fall a hair below 39900, and a plain
    // cast would then lose a microsecond.
    run->settings->SetTimes(int64_t(std::llround(ms * 1000)), 0, 1000000);
    auto output = GpuFrame(manager, NV_PIXFMT_GPU_RGBA8, SizedGeometry(w, h));
    // The new frame is filled first, so that pixels the effect leaves untouched do not depend on
    // what the memory held before.
    FillSentinel(c, output.Get());
    INvVideoFrame* inputs[1] = {input};
    // The context is brought up to the settings' new time before it is used for drawing. The input
    // is handed over in Render, so none is given here.
    run->effect->UpdateContext(run->context.Get(), run->settings.Get(), nullptr, 0);
    EXPECT_EQ(run->effect->Render(inputs, 1, output.Get(), run->settings.Get(), run->context.Get(), 0), NV_NOERROR);
    return ReadBack(c, output.Get());
}

bool Near(const SRgba& got, const SRgba& want, double tolerance = 0.03)
{
    // Alpha is left out of the comparison. The negated test also makes a NaN fail, where a plain
    // "greater than" would let it through.
    for (int ch = 0; ch < 3; ++ch)
        if (!(std::fabs(got[ch] - want[ch]) <= tolerance))
            return false;
    return true;
}

// A sequence of solid frames at 25 fps, as large as the input, so that the layer covers the frame.
void WriteSolidSequence(const QString& path, int w, int h, const std::vector<QColor>& colours)
{
    // Each colour becomes one PNG item, in playing order, so the index in the vector is the frame
    // number.
    CafFileSpec spec;
    spec.width = uint32_t(w);
    spec.height = uint32_t(h);
    for (const QColor& colour : colours) {
        QImage image(w, h, QImage::Format_RGBA8888);
        image.fill(colour);
        spec.items.append(EncodeImage(image, "PNG"));
    }
    // A failure here leaves this helper only; the calling test goes on and then fails on its
    // pixels.
    ASSERT_TRUE(WriteCafFile(path, spec));
}

class Storyboard3DSourcesGl : public ::testing::Test
{
protected:
    // Runs before each test body, so the effects are registered before a test creates one by name.
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        NvRegisterStoryboardEffects();
    }
};

TEST_F(Storyboard3DSourcesGl, AnImageSequencePlaysItsFramesByTheSceneTime)
{
    const QString folder = MakeTempDir(QStringLiteral("sb3d-sequence"));
    const int W = 64, H = 36;
    // The scene names the file without a folder; the folder is given to the settings separately,
    // below.
    WriteSolidSequence(QDir(folder).filePath("seq.caf"), W, H, {Qt::red, Qt::green, Qt::blue});
    const QString scene = Scene("<imageSource id=\"s\" path=\"seq.caf\"/>",
                                "<layer id=\"l\" geometryType=\"plane\" source=\"s\"/>");
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        // Sequence frames reach the GPU through the host copier.
        ASSERT_EQ(NvCreateHostGPUCopier("host_gpu_copier", manager.Get(), 1,
                                        manager->hostGpuCopier.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        // Grey is none of the sequence's colours, so a layer showing the input by mistake would
        // fail the checks.
        auto input = UploadedGpuFrame(manager.Get(), c, Solid(W, H, {0.5, 0.5, 0.5, 1}), NV_PIXFMT_GPU_RGBA8, false);
        // Export (decoded when drawn) and playback (decoded by the preload first).
        for (uint8_t flag : {uint8_t(0), uint8_t(1)}) {
            SCOPED_TRACE(flag ? "real-time" : "export");
            SRun run = MakeRun(manager.Get(), scene, flag);
            run.settings->SetStringParam(150, folder);
            // Only the real-time context decodes ahead of drawing. One frame is rendered to set
            // the preload going, and its picture is not looked at.
            if (flag) {
                auto* context = dynamic_cast<CNvStoryboard3DEffectContext*>(run.context.Get());
                ASSERT_NE(context, nullptr);
                RenderAt(&run, c, manager.Get(), input.Get(), W, H, 0);
                // The wait is bounded at 2000 * 5 ms, about 10 seconds plus overhead. The loop
                // also ends when that runs out, hence the check of the state after it.
                for (int i = 0; i < 2000 && context->GetPreloadState() != NV_SB3D_PRELOAD_DONE; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ASSERT_EQ(context->GetPreloadState(), NV_SB3D_PRELOAD_DONE);
            }
            // Frames of 40 ms, repeating: 0 red, 1 green, 2 blue, then red again.
            const struct
            {
                double ms;
                SRgba want;
            } cases[] = {{0, {1, 0, 0, 1}},   {39.9, {1, 0, 0, 1}},  {40, {0, 1, 0, 1}},
                         {95, {0, 0, 1, 1}},  {120, {1, 0, 0, 1}}, {165, {0, 1, 0, 1}}};
            // The frame shown is floor(ms / 40) modulo 3: 39.9 is still frame 0, 95 / 40 = 2.4
            // gives frame 2, 120 gives 3 and wraps to 0, and 165 gives 4 and wraps to 1. The times
            // around 40 test the border itself.
            for (const auto& k : cases) {
                SCOPED_TRACE(k.ms);
                const SPicture p = RenderAt(&run, c, manager.Get(), input.Get(), W, H, k.ms);
                EXPECT_TRUE(Near(p.at(W / 2, H / 2), k.want))
                    << p.at(W / 2, H / 2).r << " " << p.at(W / 2, H / 2).g << " " << p.at(W / 2, H / 2).b;
                // A point near the corner shows that the layer covers the frame and not just its
                // middle.
                EXPECT_TRUE(Near(p.at(3, 3), k.want)) << "the sequence fills the frame";
            }
            run.Finish();
        }
        input.Reset();
        // The copier hangs on the manager, not on a run, so it is dropped here, after both runs
        // and before the allocator shuts down.
        manager->hostGpuCopier.Reset();
        manager->gpuAllocator->Shutdown();
    });
}

TEST_F(Storyboard3DSourcesGl, AFilterOnAnImageSourceRunsBeforeTheLayerDrawsIt)
{
    const int W = 64, H = 36;
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        ASSERT_EQ(NvCreateGpuCompositor("gpu_compositor", manager.Get(), 1,
                                        manager->compositor.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        ASSERT_EQ(NvCreateHostGPUCopier("host_gpu_copier", manager.Get(), 1,
                                        manager->hostGpuCopier.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        // The colour is not fully saturated and has no channel at 0 or 1, so a change in either
        // direction can be seen.
        const SRgba red{0.8, 0.2, 0.2, 1};
        auto input = UploadedGpuFrame(manager.Get(), c, Solid(W, H, red), NV_PIXFMT_GPU_RGBA8, false);
        // The identity case sends the picture through the filter and expects it unchanged, which
        // tells a fault in passing it on from one in the saturation step.
        struct
        {
            const char* name;
            const char* filter;
            bool grey;
        } cases[] = {
            {"no filter", "", false},
            {"saturation 0", "<effect name=\"basicCC\"><param name=\"saturation\" value=\"0\"/></effect>", true},
            {"saturation 1 (identity)", "<effect name=\"basicCC\"><param name=\"saturation\" value=\"1\"/></effect>",
             false},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(k.name);
            // Two layers showing the same filtered input: both draw it filtered.
            SRun run = MakeRun(
                manager.Get(),
                Scene(QString("<imageSource id=\"in\" path=\":1\">%1</imageSource>").arg(k.filter),
                      "<layer id=\"left\" geometryType=\"plane\" source=\"in\"><paramSet><param name=\"scaleX\" "
                      "value=\"0.5\"/><param name=\"transX\" value=\"-320\"/></paramSet></layer>"
                      "<layer id=\"right\" geometryType=\"plane\" source=\"in\"><paramSet><param name=\"scaleX\" "
                      "value=\"0.5\"/><param name=\"transX\" value=\"320\"/></paramSet></layer>"));
            CNvComPtr<INvVideoEffect> basicCC;
            ASSERT_EQ(NvCreateVideoEffect("basic cc", manager.Get(), true, basicCC.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            // Each case makes a new effect, so the colour correction has to be given to it again,
            // before its first render.
            run.effect->SetNamedObject("basic cc", basicCC.Get());
            // Capturing starts after the setup, so it covers the render: a message logged there
            // fails the case even if the pixels are right.
            CapturedStderr err;
            const SPicture p = RenderAt(&run, c, manager.Get(), input.Get(), W, H, 0);
            EXPECT_EQ(QString::fromUtf8(err.Take()), QString());
            // The layers are half as wide and moved to either side, so column 16 lies in the
            // middle of the left one and column 48 in the middle of the right one.
            for (int x : {W / 4, 3 * W / 4}) {
                const SRgba& px = p.at(x, H / 2);
                if (k.grey) {
                    // How the channels are weighted into grey is left open: they must agree with
                    // each other, and the result must not be black.
                    EXPECT_NEAR(px.r, px.g, 0.02) << x;
                    EXPECT_NEAR(px.g, px.b, 0.02) << x;
                    EXPECT_GT(px.r, 0.1) << x;
                } else {
                    EXPECT_TRUE(Near(px, red)) << x << ": " << px.r << " " << px.g << " " << px.b;
                }
            }
            run.Finish();
        }
        input.Reset();
        manager->compositor.Reset();
        manager->hostGpuCopier.Reset();
        manager->gpuAllocator->Shutdown();
    });
}

// Pixels of a frame that are neither the background (black) nor the white plane: the partly covered
// pixels along its edges.
int MixedPixels(const SPicture& p)
{
    // Red alone is enough for a picture of black and white. With 4 samples, an edge pixel covered
    // by one of them is about 0.25, well inside the limits, while 0 and 1 are left out.
    int mixed = 0;
    for (const SRgba& px : p.px)
        mixed += px.r > 0.08 && px.r < 0.92 ? 1 : 0;
    return mixed;
}

TEST_F(Storyboard3DSourcesGl, AnAntiAliasedSceneIsMultisampledAndResolvedIntoTheOutput)
{
    const int W = 160, H = 90;
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        auto input = UploadedGpuFrame(manager.Get(), c, Solid(W, H, {1, 1, 1, 1}), NV_PIXFMT_GPU_RGBA8, false);
        // A white plane turned in the frame: its edges cross pixels.
        const QString layer = "<layer id=\"l\" geometryType=\"plane\" source=\"in\"><paramSet><param name=\"scaleX\" "
                              "value=\"0.5\"/><param name=\"scaleY\" value=\"0.5\"/><param name=\"rotZ\" "
                              "value=\"30\"/></paramSet></layer>";
        // Index 0 counts the mixed pixels without anti-aliasing and index 1 those with it.
        int mixed[2] = {0, 0};
        // Overwritten in both rounds; after the loop it holds the count of the anti-aliased run,
        // which comes second.
        int32_t samples = 1;
        for (int aa = 0; aa < 2; ++aa) {
            SRun run = MakeRun(manager.Get(), Scene("<imageSource id=\"in\" path=\":1\"/>", layer,
                                                    aa ? "antiAliasing=\"true\"" : ""));
            ASSERT_NE(run.renderer, nullptr);
            const SPicture p = RenderAt(&run, c, manager.Get(), input.Get(), W, H, 0);
            // Read after the render but before Finish, which leaves the renderer pointer unusable.
            samples = run.renderer->MultisampleCount();
            mixed[aa] = MixedPixels(p);
            // The plane's middle and the corners are drawn either way.
            EXPECT_TRUE(Near(p.at(W / 2, H / 2), {1, 1, 1, 1}));
            EXPECT_TRUE(Near(p.at(1, 1), {0, 0, 0, 1}));
            EXPECT_TRUE(Near(p.at(W - 2, H - 2), {0, 0, 0, 1}));
            run.Finish();
        }
        EXPECT_LT(mixed[0], 5) << "without anti-aliasing the edges are hard";
        // The sample count depends on the device. With fewer than 4 the number of smoothed pixels
        // is not judged; the checks on the middle and the corners still hold.
        if (samples >= 4)
            EXPECT_GT(mixed[1], 60) << "with 4 samples the edges are smoothed";
        {
            // With "Draw Background Image" the input drawn behind the scene reaches the output too:
            // it is drawn into the multisampled buffer that the last layer resolves.
            auto red = UploadedGpuFrame(manager.Get(), c, Solid(W, H, {1, 0, 0, 1}), NV_PIXFMT_GPU_RGBA8, false);
            SRun run = MakeRun(manager.Get(), Scene("<imageSource id=\"in\" path=\":1\"/>", layer,
                                                    "antiAliasing=\"true\""));
            run.settings->SetBoolParam(250, true);
            // The colour set is blue and the input is red, so red in the corners can only have
            // come from the input.
            run.settings->SetColorParam(200, 0, 0, 1, 1);
            const SPicture p = RenderAt(&run, c, manager.Get(), red.Get(), W, H, 0);
            // The two corners lie outside the turned plane, where the runs above gave black, and
            // show the background. The middle lies on the plane, which draws the same red input.
            for (const auto& at : {std::make_pair(1, 1), std::make_pair(W - 2, H - 2), std::make_pair(W / 2, H / 2)})
                EXPECT_TRUE(Near(p.at(at.first, at.second), {1, 0, 0, 1}))
                    << at.first << "," << at.second << ": " << p.at(at.first, at.second).r << " "
                    << p.at(at.first, at.second).g << " " << p.at(at.first, at.second).b;
            run.Finish();
        }
        input.Reset();
        manager->gpuAllocator->Shutdown();
    });
}

TEST_F(Storyboard3DSourcesGl, MultisampledBuffersKeepOneSizeThatOnlyGrows)
{
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        const QString scene = Scene("<imageSource id=\"in\" path=\":1\"/>",
                                    "<layer id=\"l\" geometryType=\"plane\" source=\"in\"/>", "antiAliasing=\"1\"");
        // A missing buffer counts as 0 by 0, so it would fail the comparison instead of being
        // dereferenced.
        auto sizeOf = [](CZebRenderBuffer* b) { return b ? std::make_pair(b->Size().width, b->Size().height)
                                                         : std::make_pair(0, 0); };
        // The renders of a case run in order on one renderer. 1000 by 500 rounds up to 8 * 128 =
        // 1024 by 4 * 128 = 512. 1080 would round to 1152, but 1920 by 1080 is kept as a video
        // size and stays when a smaller frame follows. From 640 by 360 the buffers must grow to
        // 1024 by 512.
        struct
        {
            std::vector<std::pair<int, int>> renders;
            std::pair<int, int> want;
        } cases[] = {
            {{{1000, 500}}, {1024, 512}},
            {{{1920, 1080}}, {1920, 1080}},
            {{{1920, 1080}, {1000, 500}}, {1920, 1080}},
            {{{640, 360}, {1000, 500}}, {1024, 512}},
        };
        for (const auto& k : cases) {
            // A new run per case starts without buffers, so sizes reached in one case do not carry
            // over into the next.
            SRun run = MakeRun(manager.Get(), scene);
            ASSERT_NE(run.renderer, nullptr);
            for (const auto& size : k.renders) {
                SCOPED_TRACE(size.first);
                // The input has the size of the output, so the plane showing it fills the frame
                // and the middle pixel must be red.
                auto input = UploadedGpuFrame(manager.Get(), c, Solid(size.first, size.second, {1, 0, 0, 1}),
                                              NV_PIXFMT_GPU_RGBA8, false);
                const SPicture p = RenderAt(&run, c, manager.Get(), input.Get(), size.first, size.second, 0);
                EXPECT_TRUE(Near(p.at(size.first / 2, size.second / 2), {1, 0, 0, 1})) << "drawn and resolved";
            }
            // Asked after the renders, when the sample count in use is known. GTEST_SKIP returns
            // from the lambda at once, so the run is finished before it.
            if (run.renderer->MultisampleCount() < 2 || !NvContextHasFeature(c, 6) || NvContextHasFeature(c, 7)) {
                // No multisampled buffers, or multisampling straight into the texture: nothing to keep.
                run.Finish();
                GTEST_SKIP() << "this device does not multisample through render buffers";
            }
            CZebRenderBuffer* colour = run.renderer->RenderBufferSlot(0);
            ASSERT_NE(colour, nullptr);
            // The buffer is compared after the last render of the case, so this is the size kept
            // over all of them.
            EXPECT_EQ(sizeOf(colour), k.want);
            // The multisampled depth buffer of the scene shares the size.
            int depths = 0;
            // The depth buffer may sit in any of these three slots, so all are searched, and the
            // count below demands that exactly one is filled.
            for (int slot : {3, 5, 7})
                if (CZebRenderBuffer* depth = run.renderer->RenderBufferSlot(slot)) {
                    ++depths;
                    EXPECT_EQ(sizeOf(depth), k.want) << slot;
                }
            EXPECT_EQ(depths, 1);
            run.Finish();
        }
        manager->gpuAllocator->Shutdown();
    });
}

} // namespace storyboard3d_sources_test
