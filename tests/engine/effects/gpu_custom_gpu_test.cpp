// "custom gpu": a program's renderer clears the output and uploads a YUV host frame into a texture
// the effect lends it; textures come with sampling state, are reclaimed only when they are the
// effect's own and are deleted when the effect goes with them still lent; the user object reaches
// the renderer and a render without a renderer fails.

#include "engine/effects/nv_custom_gpu.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_host_copier.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/render/abstraction/nv_zeb_resource_holders.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

using namespace vantrel::test;

namespace {

// A context must be current on the calling thread, because currentContext() returns null
// otherwise. The helpers and tests here therefore use it only within an OnRenderThread body.
QOpenGLExtraFunctions* GL()
{
    return QOpenGLContext::currentContext()->extraFunctions();
}

// RGBA bytes of a texture's level 0, read through a framebuffer.
std::vector<uint8_t> ReadTexture(uint32_t texture, int w, int h)
{
    QOpenGLExtraFunctions* f = GL();
    // RenderEffect calls this in the middle of a render, so the caller's framebuffer binding is
    // saved here and put back after the read.
    GLint previous = 0;
    f->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint fbo = 0;
    f->glGenFramebuffers(1, &fbo);
    f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<uint8_t> pixels(size_t(w * h * 4));
    // Alignment 1 writes rows without padding, so the read fills exactly w * h * 4 bytes, for
    // example 128 for an 8x4 texture.
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    f->glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    f->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    f->glDeleteFramebuffers(1, &fbo);
    return pixels;
}

// Records what it observes instead of asserting. A test sets hostFrame, hostWidth, hostHeight and
// perhaps reclaim before rendering, then reads the other fields. Instances live on the stack, so
// one must outlive every reference the effect holds to it.
class CTestRenderer : public INvCustomGpuVideoEffectRenderer
{
public:
    NvResult QueryInterface(const SNvGuid&, void**) override { return NV_E_NOT_IMPLEMENTED; }
    int32_t AddRef() override { return ++refs; }
    // Only counts and never deletes, since the object is a stack variable. The count starts at 1
    // for that owner, so balanced AddRef and Release calls bring it back to 1.
    int32_t Release() override { return --refs; }
    void Prepare() override { ++prepared; }
    void Detach() override {}

    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvUnknown* user, INvVideoFrame* output,
                          INvEffectSettings*, INvCustomGpuVideoEffectCallback* callback) override
    {
        ++renders;
        // Kept as a plain pointer without AddRef, so the test's later check of the user object's
        // count sees only references taken elsewhere.
        userObject = user;
        inputCount = count;
        (void)inputs;
        QOpenGLExtraFunctions* f = GL();
        // Clear the output to a known colour.
        GLint previous = 0;
        f->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        GLuint fbo = 0;
        f->glGenFramebuffers(1, &fbo);
        f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        // Attaching the output's own texture makes the clear below write straight into the frame
        // that the test reads back.
        f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                  NvGetFrameTextureGLName(output), 0);
        // In 8-bit channels this is 51, 102, 153, so a readback should give 0.4 for green and 0.6
        // for blue.
        f->glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
        f->glClear(GL_COLOR_BUFFER_BIT);
        f->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
        f->glDeleteFramebuffers(1, &fbo);

        // The size must match hostFrame. If 0 comes back, the block below is skipped and the
        // result flags stay false, which makes the test's expectations fail.
        texture = callback->AllocateRGBATexture(hostWidth, hostHeight);
        if (texture) {
            GLint minFilter = 0, wrapS = 0;
            // The parameters are queried before the upload, so they show the state the texture was
            // handed out with and not something the upload set.
            f->glBindTexture(GL_TEXTURE_2D, texture);
            f->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
            f->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
            f->glBindTexture(GL_TEXTURE_2D, 0);
            linearSampling = minFilter == GL_LINEAR && wrapS == GL_CLAMP_TO_EDGE;
            uploaded = callback->UploadFrameToTexture(hostFrame, texture);
            // The pixels are copied out now because the texture may be given back further down.
            pixels = ReadTexture(texture, hostWidth, hostHeight);
        }
        // A texture the effect did not make is not reclaimed.
        GLuint own = 0;
        f->glGenTextures(1, &own);
        // glGenTextures only reserves a name, and glIsTexture answers false until the name is
        // first bound. Without this bind, foreignKept would be false even if the effect left the
        // texture alone.
        f->glBindTexture(GL_TEXTURE_2D, own);
        f->glBindTexture(GL_TEXTURE_2D, 0);
        callback->ReclaimTexture(own);
        foreignKept = f->glIsTexture(own) == GL_TRUE;
        f->glDeleteTextures(1, &own);
        // With reclaim false the texture stays lent after the render, which is the state the
        // destruction test needs.
        if (reclaim && texture) {
            callback->ReclaimTexture(texture);
            reclaimedDeleted = f->glIsTexture(texture) == GL_FALSE;
        }
        return NV_NOERROR;
    }

    std::atomic<int> refs{1};
    int prepared = 0;
    int renders = 0;
    INvUnknown* userObject = nullptr;
    uint32_t inputCount = 0;
    INvVideoFrame* hostFrame = nullptr;
    int hostWidth = 0, hostHeight = 0;
    // Keeps the GL name even after the texture is gone, so a test can still ask glIsTexture about
    // it.
    uint32_t texture = 0;
    bool linearSampling = false;
    bool uploaded = false;
    bool foreignKept = false;
    bool reclaim = true;
    bool reclaimedDeleted = false;
    std::vector<uint8_t> pixels;
};

// Stack-owned and counted like the renderer. The tests use only its address and its reference
// count.
class CUserObject : public INvUnknown
{
public:
    NvResult QueryInterface(const SNvGuid&, void**) override { return NV_E_NOT_IMPLEMENTED; }
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    std::atomic<int> refs{1};
};

// A mid-grey limited-range YUV 4:2:0 frame.
CNvComPtr<INvVideoFrame> GreyYuvFrame(int w, int h)
{
    CNvComPtr<INvVideoFrameAllocator> allocator;
    EXPECT_EQ(NvCreateHostVideoFrameAllocator(0, allocator.ReleaseAndGetAddressOf()), NV_NOERROR);
    const SNvImagePosition position{w, h, 0, 0};
    const SNvRational one{1, 1};
    CNvComPtr<INvVideoFrame> frame;
    EXPECT_EQ(allocator->AllocateVideoFrame(NV_PIXFMT_YUV420P, &position, &one, &one, 0,
                                            frame.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    // Rows are filled one at a time because the pitch may be larger than the width. Luma 126 in
    // limited range becomes (126 - 16) * 255 / 219, about 128 in RGB.
    for (int y = 0; y < h; ++y)
        std::memset(planes.planes[0] + y * planes.pitches[0], 126, size_t(w));
    // Chroma planes are half size both ways, 4x2 for an 8x4 frame, so w and h should be even. The
    // value 128 is neutral chroma, which leaves red, green and blue equal.
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < h / 2; ++y)
            std::memset(planes.planes[p] + y * planes.pitches[p], 128, size_t(w / 2));
    return frame;
}

// Adds a context and settings to the base rig. As members of the derived struct they are released
// before the base's own members.
struct SCustomRig : SGpuEffectRig
{
    CNvComPtr<INvEffectContext> context;
    CNvComPtr<INvEffectSettings> settings;
    explicit SCustomRig(CZebContext* c) : SGpuEffectRig(c)
    {
        // The host copier converts with a worker.
        manager->gpuAllocator->Shutdown();
        // The base's manager is replaced before Create runs, so the effect is created with the
        // manager that holds the host copier.
        manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(1));
        EXPECT_EQ(NvCreateGpuVideoFrameAllocator(64 << 20, false, true, manager->gpuAllocator.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(NvCreateHostVideoFrameAllocator(0, manager->hostAllocator.ReleaseAndGetAddressOf()), NV_NOERROR);
        EXPECT_EQ(NvCreateHostCopier("host_copier", manager.Get(), 1, manager->hostCopier.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        Create(NvCreateCustomGpu, "custom gpu");
        effect->CreateEffectContext(0, context.ReleaseAndGetAddressOf());
        effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    }
    // Returns a borrowed pointer, valid only while the rig's context lives, or null if the context
    // lacks the interface. Callers must not release it.
    INvCustomGpuVideoEffectContext* Face()
    {
        INvCustomGpuVideoEffectContext* face = nullptr;
        context->QueryInterface(IID_INvCustomGpuVideoEffectContext, reinterpret_cast<void**>(&face));
        if (face)
            face->Release(); // the rig's context keeps it
        return face;
    }
    NvResult Render(INvVideoFrame* in, INvVideoFrame* out)
    {
        INvVideoFrame* inputs[1] = {in};
        return effect->Render(inputs, 1, out, settings.Get(), context.Get(), 0);
    }
};

TEST(CustomGpu, TheRendererDrawsAndUploadsThroughTheEffectsTextures)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        // The renderer, host frame and user object are declared outside the inner scope so that
        // they outlive the rig and their counts can be checked after it is destroyed.
        CTestRenderer renderer;
        CNvComPtr<INvVideoFrame> yuv = GreyYuvFrame(8, 4);
        renderer.hostFrame = yuv.Get();
        renderer.hostWidth = 8;
        renderer.hostHeight = 4;
        CUserObject userObject;
        CUserObject* user = &userObject;
        {
            SCustomRig rig(c);
            ASSERT_TRUE(rig.context);
            INvCustomGpuVideoEffectContext* face = rig.Face();
            ASSERT_NE(face, nullptr);
            face->SetCustomEffect(&renderer);
            face->SetUserObject(user);
            // The input is red and 6x4 while the host frame is 8x4, so the lent texture's size
            // differs from the output's.
            CNvComPtr<INvVideoFrame> in = UploadedGpuFrame(rig.manager.Get(), c, Solid(6, 4, {1, 0, 0, 1}),
                                                           NV_PIXFMT_GPU_RGBA8, false);
            CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, SizedGeometry(6, 4));
            CapturedStderr err;
            ASSERT_EQ(rig.Render(in.Get(), out.Get()), NV_NOERROR);
            EXPECT_EQ(renderer.renders, 1);
            EXPECT_EQ(renderer.inputCount, 1u);
            EXPECT_EQ(renderer.userObject, static_cast<INvUnknown*>(user));
            const SPicture got = ReadBack(c, out.Get());
            EXPECT_NEAR(got.at(2, 2).g, 0.4, 0.01);
            EXPECT_NEAR(got.at(2, 2).b, 0.6, 0.01);
            EXPECT_TRUE(renderer.linearSampling) << "allocated textures must carry sampling state";
            EXPECT_TRUE(renderer.uploaded);
            // Stops the test before the indexing below if no texture was allocated, as pixels
            // would then be empty.
            ASSERT_EQ(renderer.pixels.size(), 8u * 4u * 4u);
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(renderer.pixels[size_t(ch)], 128, 8) << "channel " << ch;
            EXPECT_EQ(renderer.pixels[3], 255);
            // The message is provoked by the renderer's attempt to reclaim the texture it
            // generated itself.
            EXPECT_TRUE(err.Take().contains("which is not allocated by us!"));
            EXPECT_TRUE(renderer.foreignKept);
            EXPECT_TRUE(renderer.reclaimedDeleted);
            face->SetCustomEffect(nullptr);
            face->SetUserObject(nullptr);
        }
        // Back to the initial 1, so each reference taken through the context has been given up.
        EXPECT_EQ(renderer.refs.load(), 1);
        EXPECT_EQ(user->refs.load(), 1);
    });
}

TEST(CustomGpu, TexturesLeftAtDestructionAreReportedAndDeleted)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        CTestRenderer renderer;
        CNvComPtr<INvVideoFrame> yuv = GreyYuvFrame(4, 2);
        renderer.hostFrame = yuv.Get();
        renderer.hostWidth = 4;
        renderer.hostHeight = 2;
        renderer.reclaim = false;
        // Capturing starts outside the rig's scope because the expected message is printed while
        // the rig is being destroyed.
        CapturedStderr err;
        {
            SCustomRig rig(c);
            rig.Face()->SetCustomEffect(&renderer);
            CNvComPtr<INvVideoFrame> in = UploadedGpuFrame(rig.manager.Get(), c, Solid(4, 2, {1, 0, 0, 1}),
                                                           NV_PIXFMT_GPU_RGBA8, false);
            CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, SizedGeometry(4, 2));
            ASSERT_EQ(rig.Render(in.Get(), out.Get()), NV_NOERROR);
            ASSERT_NE(renderer.texture, 0u);
            EXPECT_EQ(GL()->glIsTexture(renderer.texture), GL_TRUE);
            rig.Face()->SetCustomEffect(nullptr);
        }
        EXPECT_TRUE(err.Take().contains("Custom Effect: Found un-released textures!"));
        // Asked inside the render thread body, where the context is still current, using the name
        // the renderer saved.
        EXPECT_EQ(GL()->glIsTexture(renderer.texture), GL_FALSE);
    });
}

// Both frames are valid and SetCustomEffect is never called, so the absent renderer is the
// condition under test.
TEST(CustomGpu, ARenderWithoutARendererFails)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SCustomRig rig(c);
        CNvComPtr<INvVideoFrame> in = UploadedGpuFrame(rig.manager.Get(), c, Solid(4, 2, {1, 0, 0, 1}),
                                                       NV_PIXFMT_GPU_RGBA8, false);
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, SizedGeometry(4, 2));
        EXPECT_EQ(rig.Render(in.Get(), out.Get()), NV_E_FAIL);
    });
}

} // namespace
