/*
 * Runs the external rendering scope over GPU and host video frames and checks what foreign GL code
 * is handed and what it leaves behind. Begin turns the given frames into lists of wrappers that
 * carry GL texture names and an orientation mark; End empties the lists and leaves the context
 * idle. The second scenario upsets GL state between the two calls, then draws through the render
 * context again and compares pixels and texture parameter calls. The fixture adds a GPU frame
 * allocator and the common pipelines, and gives both back before the base fixture is torn down.
 */
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/nv_zeb_resource_holders.h"
#include "engine/render/abstraction/zeb_external_rendering.h"
#include "engine/render/abstraction/zeb_sync_object.h"
#include "tests/engine/render/pipeline_test_fixture.h"

#include <gtest/gtest.h>

using namespace vantrel::test;

namespace {

class ExternalRenderingTest : public PipelineFixture
{
protected:
    void SetUp() override
    {
        PipelineFixture::SetUp();
        // A fatal failure or a skip in the base SetUp ends just that function, so it has to be
        // checked here before anything is built on top of it.
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_EQ(NvCreateGpuVideoFrameAllocator(1 << 22, false, true, m_gpu.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped or failed SetUp, when the allocator may still be
        // null.
        if (m_gpu)
            m_gpu->Shutdown();
        m_gpu.Reset();
        m_pipelines.Release();
        PipelineFixture::TearDown();
    }

    CNvComPtr<INvVideoFrame> GpuFrame(int w, int h)
    {
        const SNvImagePosition pos = {w, h, 0, 0};
        const SNvRational one = {1, 1};
        CNvComPtr<INvVideoFrame> f;
        // Pixel format 12 is the value the wrapper must report back in the scope test. A failure
        // here is not fatal, so the test body goes on with whatever frame it got.
        EXPECT_EQ(m_gpu->AllocateVideoFrame(12, &pos, &one, &one, 0, f.ReleaseAndGetAddressOf()), NV_NOERROR);
        return f;
    }

    // Copies source into target through the common copy pass, upright.
    void CopyPass(CZebTexture* source, CZebTexture* target)
    {
        const SNvCopyTexture2DPipeline& copy = m_pipelines.GetCopyTexture2D(0);
        SQuadPass p;
        p.target = target;
        p.pipeline = copy.pipeline;
        p.vertices = copy.quads[CNvCommonPipelines::QuadFor(source, false, false)];
        const SZebResourceBinding entry = SZebResourceBinding::InitTexture(0, 3, source, copy.sampler);
        p.bindings = m_context->CreateShaderResourceBindings(&entry, 1);
        p.loadAction = ZEB_LOAD_CLEAR;
        RunPass(p);
        // The bindings were created for this one pass, and this function holds the reference to
        // drop.
        p.bindings->Release();
    }

    CNvComPtr<INvVideoFrameAllocator> m_gpu;
    CNvCommonPipelines m_pipelines;
};

} // namespace

TEST_F(ExternalRenderingTest, ScopeListsWrappersWithNamesAndOrientation)
{
    auto rendered = GpuFrame(8, 4);
    const std::vector<uint8_t> pixels = Gradient(8, 4);
    auto uploaded = GpuFrame(8, 4);
    // The row stride is 32 bytes: 8 pixels of 4 bytes. Having been uploaded to is what later sets
    // this frame apart from the rendered one, which gets no pixels from the CPU.
    ASSERT_TRUE(m_context->UploadTextureImage(uploaded->GetTexture(), pixels.data(), 32, 0, 0, 8, 4, 0, 0));
    CNvComPtr<INvVideoFrameAllocator> host;
    ASSERT_EQ(NvCreateHostVideoFrameAllocator(0, host.ReleaseAndGetAddressOf()), NV_NOERROR);
    const SNvImagePosition pos = {8, 4, 0, 0};
    const SNvRational one = {1, 1};
    CNvComPtr<INvVideoFrame> hostFrame;
    ASSERT_EQ(
        host->AllocateVideoFrame(NV_PIXFMT_RGBA, &pos, &one, &one, 0, hostFrame.ReleaseAndGetAddressOf()),
        NV_NOERROR);

    // No inputs, one output.
    INvVideoFrame* outputs[1] = {rendered.Get()};
    SNvExternalRenderingScope s = NvBeginExternalGpuRendering(nullptr, 0, outputs, 1);
    ASSERT_TRUE(s.success);
    EXPECT_TRUE(NvExternalRenderingInputTextures(s.scope).empty());
    ASSERT_EQ(NvExternalRenderingOutputTextures(s.scope).size(), 1u);
    INvVideoFrame* out = NvExternalRenderingOutputTextures(s.scope)[0];
    // The wrapper is a different frame object but names the same GL texture, so foreign code draws
    // straight into the caller's frame.
    EXPECT_EQ(NvGetFrameTextureGLName(out), NvGetFrameTextureGLName(rendered.Get()));
    EXPECT_NE(NvGetFrameTextureGLName(out), 0u);
    EXPECT_FALSE(out->GetProperty(NV_FRAME_PROPERTY_OGL_TEX_UPSIDE_DOWN).IsValid()); // bottom-up: rendered
    EXPECT_EQ(out->GetPixelFormat(), 12);
    EXPECT_EQ(out->GetMemoryLocation(), NV_MEMORY_LOCATION_GPU);
    // The wrapper hands out no render texture, so fencing it is harmless.
    EXPECT_EQ(out->GetTexture(), nullptr);
    NvAttachSyncObjectToFrame(out);

    // A second Begin while active is refused and leaves the lists alone.
    INvVideoFrame* inputs[2] = {uploaded.Get(), hostFrame.Get()};
    EXPECT_FALSE(s.scope->Begin(inputs, 2, outputs, 1));
    EXPECT_TRUE(NvExternalRenderingInputTextures(s.scope).empty());
    EXPECT_EQ(NvExternalRenderingOutputTextures(s.scope).size(), 1u);
    NvEndExternalGpuRendering(s.scope);
    // The scope pointer is still good after End; it is the lists that are emptied.
    EXPECT_TRUE(NvExternalRenderingOutputTextures(s.scope).empty());
    EXPECT_EQ(m_context->CommandState(), ZEB_COMMAND_IDLE);

    // An uploaded texture is upside down to GL; a host frame has no name.
    s = NvBeginExternalGpuRendering(inputs, 2, nullptr, 0);
    ASSERT_TRUE(s.success);
    const auto& in = NvExternalRenderingInputTextures(s.scope);
    ASSERT_EQ(in.size(), 2u);
    EXPECT_TRUE(in[0]->GetProperty(NV_FRAME_PROPERTY_OGL_TEX_UPSIDE_DOWN).ToBool());
    EXPECT_TRUE(NvIsFrameTextureUpsideDown(in[0]));
    EXPECT_EQ(NvGetFrameTextureGLName(in[1]), 0u);
    SNvVideoFramePlanes planes;
    // Filling the struct with 0xFF first means a null plane pointer below can only come from
    // GetPlanes having written it.
    std::memset(&planes, 0xFF, sizeof(planes));
    EXPECT_EQ(in[1]->GetPlanes(&planes), NV_NOERROR);
    EXPECT_EQ(planes.planes[0], nullptr);
    NvEndExternalGpuRendering(s.scope);

    // Refusals keep nothing; End after them and with no scope does nothing.
    s = NvBeginExternalGpuRendering(nullptr, 1, nullptr, 0);
    EXPECT_FALSE(s.success);
    EXPECT_TRUE(NvExternalRenderingInputTextures(s.scope).empty());
    NvEndExternalGpuRendering(s.scope);
    NvEndExternalGpuRendering(nullptr);
    EXPECT_TRUE(NvExternalRenderingInputTextures(nullptr).empty());
    EXPECT_EQ(m_context->CommandState(), ZEB_COMMAND_IDLE);
    // AddRef returns the new count: 1 held by the test's own pointer plus this one makes 2. A
    // higher number would mean a finished or refused scope still holds the frame.
    EXPECT_EQ(uploaded->AddRef(), 2);
    uploaded->Release();
}

TEST_F(ExternalRenderingTest, ForeignGLStateIsTakenBackAndSamplingParamsResent)
{
    const int w = 8, h = 4;
    const std::vector<uint8_t> pixels = Gradient(w, h);
    ResourcePtr<CZebTexture> source(MakeTexture(w, h, &pixels));
    auto target = GpuFrame(w, h);
    CopyPass(source.get(), target->GetTexture());
    // Drawing into the same texture again sends no texture parameter: they are cached.
    CountingGlTable counting(Ogl()->GL());
    // The first pass has already sent the parameters, so this identical one must find them cached
    // and count 0.
    CopyPass(source.get(), target->GetTexture());
    EXPECT_EQ(counting.Count(kGlTexParameteri), 0);

    // Foreign code messes with blend, viewport, framebuffer and program and leaves an error behind.
    INvVideoFrame* outputs[1] = {target.Get()};
    SNvExternalRenderingScope s = NvBeginExternalGpuRendering(nullptr, 0, outputs, 1);
    ASSERT_TRUE(s.success);
    CNvOpenGLFunctions* gl = counting.Table();
    gl->Enable(GL_BLEND);
    // Factors of zero for the source and one for the destination leave the target as it was, so a
    // later draw with this blending still on would change no pixel.
    gl->BlendFuncSeparate(GL_ZERO, GL_ONE, GL_ZERO, GL_ONE);
    // A viewport left at 1x1 would confine later draws to a single pixel.
    gl->Viewport(0, 0, 1, 1);
    GLuint fbo = 0;
    gl->GenFramebuffers(1, &fbo);
    gl->BindFramebuffer(GL_FRAMEBUFFER, fbo);
    const GLuint program = gl->CreateProgram();
    gl->UseProgram(program); // not linked: GL_INVALID_OPERATION stays pending
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    NvEndExternalGpuRendering(s.scope);

    // The target's cached texture parameters are forgotten: the next use sends them again.
    counting.Reset();
    CopyPass(source.get(), target->GetTexture());
    EXPECT_GT(counting.Count(kGlTexParameteri), 0);
    // And draws after the foreign code are correct.
    ResourcePtr<CZebTexture> after(MakeTexture(w, h));
    // Reading back through a second copy covers both directions: the draw into the target after
    // the scope, and sampling from the target whose parameters were forgotten.
    CopyPass(target->GetTexture(), after.get());
    EXPECT_EQ(Read(after.get()), pixels);

    gl->DeleteProgram(program);
    gl->DeleteFramebuffers(1, &fbo);
}
