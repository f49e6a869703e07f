// "Custom GPU Effect" on a clip through the streaming context: the program's renderer, put into the
// effect's context, draws the grabbed picture, and hears when the effect is taken off its clip.

#include "engine/effects/nv_custom_gpu.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/render/abstraction/nv_zeb_resource_holders.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/engine/streaming/context_fixture.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include <gtest/gtest.h>

#include <atomic>

using namespace vantrel::test;

namespace {

// Stands in for the program's own renderer. It lives on the test's stack, so Release counts down
// without deleting anything. The count starts at 1 for the test's own hold, and a count of 1 at
// the end shows that each reference taken by the engine was given back.
class CClearingRenderer : public INvCustomGpuVideoEffectRenderer
{
public:
    NvResult QueryInterface(const SNvGuid&, void**) override { return NV_E_NOT_IMPLEMENTED; }
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    void Prepare() override { ++prepared; }
    void Detach() override { ++detached; }
    NvResult RenderEffect(INvVideoFrame**, uint32_t, INvUnknown*, INvVideoFrame* output, INvEffectSettings*,
                          INvCustomGpuVideoEffectCallback*) override
    {
        ++renders;
        QOpenGLExtraFunctions* f = QOpenGLContext::currentContext()->extraFunctions();
        // The engine's framebuffer binding is remembered here and put back after the clear, so
        // drawing that follows does not land in the temporary framebuffer, which is about to be
        // deleted.
        GLint previous = 0;
        f->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        GLuint fbo = 0;
        f->glGenFramebuffers(1, &fbo);
        f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        // Attaching the output frame's texture makes the clear write straight into the effect's
        // result. The input frames are not read, so none of the clip's own colour can come
        // through.
        f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                  NvGetFrameTextureGLName(output), 0);
        f->glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
        f->glClear(GL_COLOR_BUFFER_BIT);
        f->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
        f->glDeleteFramebuffers(1, &fbo);
        return NV_NOERROR;
    }

    // The counters are atomic because the test reads them on its own thread while the engine may
    // call the renderer from another.
    std::atomic<int> refs{1};
    std::atomic<int> prepared{0};
    std::atomic<int> renders{0};
    std::atomic<int> detached{0};
};

} // namespace

TEST(CustomGpuEffect, TheProgramsRendererDrawsTheClipAndHearsItsRemoval)
{
    VANTREL_REQUIRE_GL();
    const QString colour = RequiredMediaFixture({"-f", "lavfi", "-i", "color=c=0x3070c0:size=64x48:rate=25",
                                                 "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                                                QStringLiteral("passthrough_colour_1s.mp4"));
    ASSERT_FALSE(colour.isEmpty());
    SEngineTimelineRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Open(colour));
    CNvProjVideoClip* video = rig.video;

    CClearingRenderer renderer;
    CNvProjVideoFx* fx = nullptr;
    ASSERT_TRUE(video->AppendBuiltinFx(QStringLiteral("Custom GPU Effect"), &fx, 0, -1));
    CNvComPtr<INvEffectContext> effectContext;
    fx->GetInstance()->GetEffectInstance(effectContext.ReleaseAndGetAddressOf(), true);
    ASSERT_TRUE(effectContext);
    INvCustomGpuVideoEffectContext* custom = nullptr;
    effectContext->QueryInterface(IID_INvCustomGpuVideoEffectContext, reinterpret_cast<void**>(&custom));
    ASSERT_NE(custom, nullptr);
    custom->SetCustomEffect(&renderer);
    // Gives back the reference that QueryInterface handed out; effectContext still holds the
    // effect instance.
    custom->Release();
    fx->Release();

    // Half a second into a clip of one second, so the grabbed picture lies well inside the
    // material.
    const QImage grabbed = rig.context->GrabImageFromTimeline(rig.timeline, 500000, 1, 1, 0);
    ASSERT_FALSE(grabbed.isNull());
    const QRgb p = grabbed.pixel(160, 120);
    EXPECT_GT(renderer.renders.load(), 0);
    // The clear colour 1.0, 0.5, 0.0 becomes 255, about 128 (0.5 * 255 = 127.5) and 0. The source
    // colour 0x3070c0 is 48, 112, 192, so an effect that merely passed the clip through would fail
    // on red and blue.
    EXPECT_NEAR(qRed(p), 255, 2);
    EXPECT_NEAR(qGreen(p), 128, 2);
    EXPECT_NEAR(qBlue(p), 0, 2);

    ASSERT_TRUE(video->RemoveFx(0));
    EXPECT_EQ(renderer.detached.load(), 1);
    // The test's own hold on the effect instance has to go before the reference count is compared,
    // since the instance may keep the renderer referenced for as long as it lives.
    effectContext.Reset();
    rig.Close();
    EXPECT_EQ(renderer.refs.load(), 1);
}
