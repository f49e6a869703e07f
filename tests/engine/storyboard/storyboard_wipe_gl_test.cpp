// The "storyboard wipe" transition on GL: a red clip mixed into a blue one through a generated mask
// description (a white block from half-way) and overlay (a black card peaking in the middle), with
// and without stretching the description over the transition, wipe tracks moving the clips, a
// pooled mask frame that never leaks into the mix, a portrait package mask file on a portrait
// frame, and half-float outputs.

#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_compositor.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/storyboard/nv_storyboard_effect.h"
#include "engine/storyboard/nv_storyboard_wipe_effect.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

using namespace vantrel::test;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 36;

const char kMask[] = "<storyboard sceneWidth=\"64\" sceneHeight=\"36\">"
                     "<track source=\"nothing.png\" width=\"64\" height=\"36\" clipDuration=\"1000\"/>"
                     "<track source=\"white.png\" width=\"64\" height=\"36\" clipStart=\"500\" clipDuration=\"500\"/>"
                     "</storyboard>";

const char kOverlay[] = "<storyboard sceneWidth=\"64\" sceneHeight=\"36\">"
                        "<track source=\"black.png\" width=\"64\" height=\"36\" clipDuration=\"1000\">"
                        "<effect name=\"transform\"><animation paramName=\"opacity\">"
                        "<key time=\"0\" value=\"0\"/><key time=\"300\" value=\"0\"/><key time=\"460\" value=\"1\"/>"
                        "<key time=\"540\" value=\"1\"/><key time=\"700\" value=\"0\"/><key time=\"1000\" value=\"0\"/>"
                        "</animation></effect></track></storyboard>";

// Wipe tracks sliding the source out upwards and the destination in from below over one second.
const char kSlide[] = "<storyboard sceneWidth=\"64\" sceneHeight=\"36\">"
                      "<wipeSrcTrack><effect name=\"transform\"><animation paramName=\"transY\">"
                      "<key time=\"0\" value=\"0\"/><key time=\"1000\" value=\"36\"/></animation></effect></wipeSrcTrack>"
                      "<wipeDstTrack><effect name=\"transform\"><animation paramName=\"transY\">"
                      "<key time=\"0\" value=\"-36\"/><key time=\"1000\" value=\"0\"/></animation></effect></wipeDstTrack>"
                      "<track source=\"white.png\" width=\"64\" height=\"36\" clipDuration=\"1000\">"
                      "<effect name=\"transform\"><animation paramName=\"transY\">"
                      "<key time=\"0\" value=\"-36\"/><key time=\"1000\" value=\"0\"/></animation></effect></track>"
                      "</storyboard>";

// The source track turned by 30 degrees and halved, over a mask that shows the source everywhere.
const char kTurned[] = "<storyboard sceneWidth=\"64\" sceneHeight=\"36\">"
                       "<wipeSrcTrack><effect name=\"transform\"><param name=\"rotationZ\" value=\"30\"/>"
                       "<param name=\"scaleX\" value=\"0.5\"/><param name=\"scaleY\" value=\"0.5\"/>"
                       "</effect></wipeSrcTrack>"
                       "<track source=\"black.png\" width=\"64\" height=\"36\" clipDuration=\"1000\"/>"
                       "</storyboard>";

void WriteSolid(const QString& dir, const char* name, QColor colour)
{
    QImage image(8, 8, QImage::Format_RGBA8888);
    image.fill(colour);
    ASSERT_TRUE(image.save(QDir(dir).filePath(name)));
}

struct SWipeRig
{
    CNvComPtr<INvVideoEffect> wipe;
    CNvComPtr<INvVideoEffect> storyboard;
    CNvComPtr<INvEffectContext> context;
    CNvComPtr<INvEffectSettings> settings;
};

class StoryboardWipeGlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NvRegisterStoryboardEffects();
        ASSERT_TRUE(m_dir.isValid());
        WriteSolid(m_dir.path(), "white.png", Qt::white);
        WriteSolid(m_dir.path(), "black.png", Qt::black);
        QFile overlay(QDir(m_dir.path()).filePath("wipeoverlay.xml"));
        ASSERT_TRUE(overlay.open(QIODevice::WriteOnly));
        overlay.write(kOverlay);
    }

    SWipeRig MakeWipe(CFakeResourceManager* manager)
    {
        // Images reach the GPU through the host copier; blends go through the compositor.
        EXPECT_EQ(NvCreateGpuCompositor("gpu_compositor", manager, 1, manager->compositor.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(NvCreateHostGPUCopier("host_gpu_copier", manager, 1, manager->hostGpuCopier.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        SWipeRig rig;
        EXPECT_EQ(NvCreateVideoEffect("storyboard wipe", manager, true, rig.wipe.ReleaseAndGetAddressOf()), NV_NOERROR);
        EXPECT_EQ(NvCreateVideoEffect("storyboard", manager, true, rig.storyboard.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        if (!rig.wipe || !rig.storyboard)
            return rig;
        rig.wipe->SetNamedObject("storyboard", rig.storyboard.Get());
        rig.wipe->CreateEffectContext(1, rig.context.ReleaseAndGetAddressOf());
        rig.wipe->CreateEffectSettings(rig.settings.ReleaseAndGetAddressOf());
        rig.settings->SetStringParam(700, kMask);
        rig.settings->SetStringParam(800, m_dir.path());
        rig.settings->SetStringParam(200, QDir(m_dir.path()).filePath("wipeoverlay.xml"));
        rig.wipe->PrepareRenderer();
        return rig;
    }
    static void Finish(CFakeResourceManager* manager, SWipeRig* rig)
    {
        manager->compositor.Reset();
        manager->hostGpuCopier.Reset();
        rig->context->ReleaseResourcesOnce();
        rig->wipe->CleanupRenderer();
        rig->storyboard->CleanupRenderer();
        rig->context.Reset();
        rig->settings.Reset();
        rig->wipe.Reset();
        rig->storyboard.Reset();
    }
    // The output at `ms` of a transition of `spanMs`.
    static SPicture Frame(CZebContext* c, CFakeResourceManager* manager, SWipeRig* rig, INvVideoFrame* red,
                          INvVideoFrame* blue, int32_t format, double ms, double spanMs = 1000)
    {
        rig->settings->SetTimes(int64_t(ms * 1000), 0, int64_t(spanMs * 1000));
        auto output = GpuFrame(manager, format, SizedGeometry(kWidth, kHeight));
        FillSentinel(c, output.Get());
        INvVideoFrame* inputs[2] = {red, blue};
        EXPECT_EQ(rig->wipe->Render(inputs, 2, output.Get(), rig->settings.Get(), rig->context.Get(), 0), NV_NOERROR);
        return ReadBack(c, output.Get());
    }

    QTemporaryDir m_dir;
};

bool Near(const SRgba& p, const SRgba& want, double tolerance)
{
    for (int i = 0; i < 4; ++i)
        if (!(std::fabs(p[i] - want[i]) <= tolerance))
            return false;
    return true;
}

// Every pixel of the picture near the colour.
int CountOff(const SPicture& p, const SRgba& want, double tolerance)
{
    int off = 0;
    for (const SRgba& px : p.px)
        off += Near(px, want, tolerance) ? 0 : 1;
    return off;
}

const SRgba kRed{1, 0, 0, 1};
const SRgba kBlue{0, 0, 1, 1};
const SRgba kBlack{0, 0, 0, 1};

TEST_F(StoryboardWipeGlTest, MixesThroughTheMaskUnderTheOverlay)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        {
            SWipeRig rig = MakeWipe(manager.Get());
            ASSERT_TRUE(rig.wipe && rig.context);
            for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                SCOPED_TRACE(format);
                auto red = UploadedGpuFrame(manager.Get(), c, Solid(kWidth, kHeight, kRed), format, false);
                auto blue = UploadedGpuFrame(manager.Get(), c, Solid(kWidth, kHeight, kBlue), format, false);
                CapturedStderr quiet; // "nothing.png" is missing on purpose: an empty track keeps the duration
                EXPECT_EQ(CountOff(Frame(c, manager.Get(), &rig, red.Get(), blue.Get(), format, 250), kRed, 0.02), 0);
                EXPECT_EQ(CountOff(Frame(c, manager.Get(), &rig, red.Get(), blue.Get(), format, 750), kBlue, 0.02), 0);
                EXPECT_EQ(CountOff(Frame(c, manager.Get(), &rig, red.Get(), blue.Get(), format, 500), kBlack, 0.02), 0);
                // Half-way up the card's rise the source shows through half dark.
                const SPicture rising = Frame(c, manager.Get(), &rig, red.Get(), blue.Get(), format, 380);
                EXPECT_NEAR(rising.at(10, 10).r, 0.5, 0.03);
                EXPECT_NEAR(rising.at(10, 10).b, 0.0, 0.02);

                // Stretched over two seconds the description runs at half speed; unstretched it is
                // read in real milliseconds.
                EXPECT_EQ(CountOff(Frame(c, manager.Get(), &rig, red.Get(), blue.Get(), format, 1000, 2000), kBlack, 0.02), 0);
                EXPECT_EQ(CountOff(Frame(c, manager.Get(), &rig, red.Get(), blue.Get(), format, 500, 2000), kRed, 0.02), 0);
                rig.settings->SetBoolParam(500, false);
                EXPECT_EQ(CountOff(Frame(c, manager.Get(), &rig, red.Get(), blue.Get(), format, 750, 2000), kBlue, 0.02), 0);
                EXPECT_EQ(CountOff(Frame(c, manager.Get(), &rig, red.Get(), blue.Get(), format, 500, 2000), kBlack, 0.02), 0);
                // A transition without span stretches nothing instead of dividing by it.
                rig.settings->SetBoolParam(500, true);
                EXPECT_EQ(CountOff(Frame(c, manager.Get(), &rig, red.Get(), blue.Get(), format, 250, 0), kRed, 0.02), 0);
            }
            Finish(manager.Get(), &rig);
        }
        manager->gpuAllocator->Shutdown();
    });
}

TEST_F(StoryboardWipeGlTest, WipeTracksSlideTheClips)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        {
            SWipeRig rig = MakeWipe(manager.Get());
            ASSERT_TRUE(rig.wipe && rig.context);
            rig.settings->SetStringParam(700, kSlide);
            rig.settings->SetStringParam(200, QString());
            for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                SCOPED_TRACE(format);
                auto red = UploadedGpuFrame(manager.Get(), c, Solid(kWidth, kHeight, kRed), format, false);
                auto blue = UploadedGpuFrame(manager.Get(), c, Solid(kWidth, kHeight, kBlue), format, false);
                // A quarter in: the source has moved up by a quarter, the destination (and the mask
                // following it) fills the bottom quarter.
                const SPicture quarter = Frame(c, manager.Get(), &rig, red.Get(), blue.Get(), format, 250);
                for (int y : {2, 20, 25})
                    EXPECT_TRUE(Near(quarter.at(30, y), kRed, 0.02)) << y;
                for (int y : {29, 34})
                    EXPECT_TRUE(Near(quarter.at(30, y), kBlue, 0.02)) << y;
                const SPicture done = Frame(c, manager.Get(), &rig, red.Get(), blue.Get(), format, 999);
                EXPECT_EQ(CountOff(done, kBlue, 0.02), 0);
            }
            Finish(manager.Get(), &rig);
        }
        manager->gpuAllocator->Shutdown();
    });
}

TEST_F(StoryboardWipeGlTest, APooledMaskNeverReachesTheMix)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        {
            SWipeRig rig = MakeWipe(manager.Get());
            ASSERT_TRUE(rig.wipe && rig.context);
            auto red = UploadedGpuFrame(manager.Get(), c, Solid(kWidth, kHeight, kRed), NV_PIXFMT_GPU_RGBA8, false);
            auto blue = UploadedGpuFrame(manager.Get(), c, Solid(kWidth, kHeight, kBlue), NV_PIXFMT_GPU_RGBA8, false);
            // No mask description: a mask text without folder draws from the embedded resources,
            // none at all leaves the mask empty; a frame of the pool filled with the sentinel (its
            // red channel 1 would show the destination) must not decide the mix.
            struct SCase
            {
                const char* maskText;
                const char* what;
            };
            for (const SCase& k : {SCase{"", "no mask"}, SCase{kMask, "mask text alone"}}) {
                SCOPED_TRACE(k.what);
                rig.settings->SetStringParam(700, k.maskText);
                rig.settings->SetStringParam(800, QString());
                rig.settings->SetStringParam(200, QString());
                for (int i = 0; i < 4; ++i) {
                    auto stale = GpuFrame(manager.Get(), NV_PIXFMT_GPU_RGBA8, SizedGeometry(kWidth, kHeight));
                    FillSentinel(c, stale.Get());
                }
                CapturedStderr quiet; // the mask's images are not in the embedded resources
                EXPECT_EQ(CountOff(Frame(c, manager.Get(), &rig, red.Get(), blue.Get(), NV_PIXFMT_GPU_RGBA8, 750), kRed,
                                   0.02),
                          0);
            }
            Finish(manager.Get(), &rig);
        }
        manager->gpuAllocator->Shutdown();
    });
}

TEST_F(StoryboardWipeGlTest, APortraitPackageMaskFileFitsAPortraitFrame)
{
    VANTREL_REQUIRE_GL();
    // A package's 9:16 mask: white over the lower half of a 360 × 640 scene (a block of 360 × 320
    // moved down by a quarter of the scene).
    QFile mask(QDir(m_dir.path()).filePath("wipemask9v16.xml"));
    ASSERT_TRUE(mask.open(QIODevice::WriteOnly));
    mask.write("<storyboard sceneWidth=\"360\" sceneHeight=\"640\">"
               "<track source=\"white.png\" width=\"360\" height=\"320\" clipDuration=\"1000\">"
               "<effect name=\"transform\"><param name=\"transY\" value=\"-160\"/></effect></track></storyboard>");
    mask.close();
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        {
            SWipeRig rig = MakeWipe(manager.Get());
            ASSERT_TRUE(rig.wipe && rig.context);
            rig.settings->SetStringParam(100, mask.fileName());
            rig.settings->SetStringParam(700, QString());
            rig.settings->SetStringParam(200, QString());
            for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                SCOPED_TRACE(format);
                auto red = UploadedGpuFrame(manager.Get(), c, Solid(18, 32, kRed), format, false);
                auto blue = UploadedGpuFrame(manager.Get(), c, Solid(18, 32, kBlue), format, false);
                rig.settings->SetTimes(500000, 0, 1000000);
                auto output = GpuFrame(manager.Get(), format, SizedGeometry(18, 32));
                FillSentinel(c, output.Get());
                INvVideoFrame* inputs[2] = {red.Get(), blue.Get()};
                ASSERT_EQ(rig.wipe->Render(inputs, 2, output.Get(), rig.settings.Get(), rig.context.Get(), 0),
                          NV_NOERROR);
                const SPicture got = ReadBack(c, output.Get());
                for (int y = 0; y < 32; ++y)
                    for (int x = 0; x < 18; x += 5)
                        EXPECT_TRUE(Near(got.at(x, y), y < 16 ? kRed : kBlue, 0.02)) << x << "," << y;
            }
            Finish(manager.Get(), &rig);
        }
        manager->gpuAllocator->Shutdown();
    });
}

} // namespace

// A turned wipe track is drawn with a soft outline: along its slanted edges pixels take part of the
// picture (neither all of it nor none), as the storyboard's own layers do; a hard-edged quad leaves
// only whole or empty pixels there, a staircase.
TEST_F(StoryboardWipeGlTest, ATurnedWipeTrackHasSoftEdges)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        {
            SWipeRig rig = MakeWipe(manager.Get());
            ASSERT_TRUE(rig.wipe && rig.context);
            rig.settings->SetStringParam(700, kTurned);
            rig.settings->SetStringParam(200, QString());
            for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                SCOPED_TRACE(format);
                auto red = UploadedGpuFrame(manager.Get(), c, Solid(kWidth, kHeight, kRed), format, false);
                auto blue = UploadedGpuFrame(manager.Get(), c, Solid(kWidth, kHeight, kBlue), format, false);
                const SPicture turned = Frame(c, manager.Get(), &rig, red.Get(), blue.Get(), format, 500);
                EXPECT_TRUE(Near(turned.at(kWidth / 2, kHeight / 2), kRed, 0.02)) << "the picture's middle";
                EXPECT_TRUE(Near(turned.at(1, 1), SRgba{0, 0, 0, 0}, 0.02)) << "outside the turned picture";
                int partial = 0;
                for (const SRgba& px : turned.px) {
                    // Premultiplied: a partly covered pixel is a share of the red with the same alpha.
                    if (px.a > 0.15 && px.a < 0.85) {
                        ++partial;
                        EXPECT_NEAR(px.r, px.a, 0.02);
                    }
                }
                // The outline is about 100 pixels long; a soft one has a partly covered pixel on a good
                // share of it.
                EXPECT_GE(partial, 20);
            }
            Finish(manager.Get(), &rig);
        }
        manager->gpuAllocator->Shutdown();
    });
}
