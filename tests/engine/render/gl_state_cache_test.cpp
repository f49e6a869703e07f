// The GL state cache: equal settings make no GL call, limits are enforced before GL, the external
// rendering phase resets and forgets the cached state.

#include "tests/engine/render/render_test_fixture.h"

#include <cmath>

using namespace vantrel::test;

namespace {

// A replacement put into the GL table is a plain function pointer, so its lambda can capture
// nothing. Whatever it records or forwards to has to live at file scope. The -1 stands for no call
// seen yet.
GLsizei g_lastDrawBufferCount = -1;
void (*g_realDrawBuffers)(GLsizei, const GLenum*) = nullptr;
int g_queuedErrors = 0;

} // namespace

using GlStateCache = RenderContextTest;

// Each row sends the same values three times: unforced, unforced, forced. The first call has to
// reach GL, the second has to be dropped by the cache, and the third has to go through although
// nothing changed.
TEST_F(GlStateCache, EqualSettingsMakeOneCallAndForceMakesAnother)
{
    CountingGlTable counting(Ogl()->GL());
    struct Row
    {
        const char* what;
        EGlFunctionId fn;
        // The bool is handed on as the setter's last argument, which forces the GL call.
        std::function<void(CZebOglContext*, bool)> set;
    };
    // A row may not use a value the cache already holds when its turn comes, or the first call
    // would be skipped and the count would be 0. Rows such as program 0 or array buffer 0
    // therefore depend on those states still being unknown here.
    const Row rows[] = {
        {"viewport", kGlViewport, [](CZebOglContext* c, bool f) { c->SetViewport(1, 2, 30, 40, f); }},
        {"clear colour", kGlClearColor,
         [](CZebOglContext* c, bool f) { c->SetClearColor(.1f, .2f, .3f, .4f, f); }},
        {"blend func", kGlBlendFuncSeparate,
         [](CZebOglContext* c, bool f) {
             c->SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO, f);
         }},
        {"blend equation", kGlBlendEquationSeparate,
         [](CZebOglContext* c, bool f) { c->SetBlendEquation(GL_FUNC_ADD, GL_MAX, f); }},
        {"depth func", kGlDepthFunc, [](CZebOglContext* c, bool f) { c->SetDepthFunc(GL_LEQUAL, f); }},
        {"stencil op back", kGlStencilOpSeparate,
         [](CZebOglContext* c, bool f) { c->SetStencilOp(false, GL_KEEP, GL_INCR, GL_KEEP, f); }},
        {"stencil func front", kGlStencilFuncSeparate,
         [](CZebOglContext* c, bool f) { c->SetStencilFunc(true, GL_EQUAL, 1, 0xFF, f); }},
        {"colour mask", kGlColorMask,
         [](CZebOglContext* c, bool f) { c->SetColorMask(true, false, true, false, f); }},
        {"array buffer", kGlBindBuffer,
         [](CZebOglContext* c, bool f) { c->BindBuffer(GL_ARRAY_BUFFER, 0, f); }},
        {"unpack alignment", kGlPixelStorei,
         [](CZebOglContext* c, bool f) { c->SetPixelStore(GL_UNPACK_ALIGNMENT, 8, f); }},
        {"active texture", kGlActiveTexture, [](CZebOglContext* c, bool f) { c->SetActiveTexture(3, f); }},
        {"sampler unit", kGlBindSampler, [](CZebOglContext* c, bool f) { c->BindSampler(2, 0, f); }},
        {"program", kGlUseProgram, [](CZebOglContext* c, bool f) { c->UseProgram(0, f); }},
        {"vertex attribute", kGlEnableVertexAttribArray,
         [](CZebOglContext* c, bool f) { c->SetVertexAttribArrayEnabled(1, true, f); }},
    };
    for (const Row& r : rows) {
        counting.Reset();
        r.set(Ogl(), false);
        r.set(Ogl(), false);
        EXPECT_EQ(counting.Count(r.fn), 1) << r.what;
        // The counter is not reset after the unforced pair, so the forced call brings the count
        // from 1 to 2.
        r.set(Ogl(), true);
        EXPECT_EQ(counting.Count(r.fn), 2) << r.what;
    }
    counting.Reset();
    // NaN compares unequal even to itself, so a cached NaN cannot match the same request, and both
    // unforced calls reach GL.
    Ogl()->SetClearColor(NAN, 0, 0, 0);
    Ogl()->SetClearColor(NAN, 0, 0, 0);
    EXPECT_EQ(counting.Count(kGlClearColor), 2) << "a NaN never equals";
}

// The index buffer binding and the attribute arrays' enables and divisors belong to the vertex
// array object: once another one is bound the cache no longer knows them, so the next settings reach
// GL. (A skipped bind left core-profile indexed draws reading their indices from no buffer.)
TEST_F(GlStateCache, AnotherVertexArrayForgetsItsIndexBufferAndAttributeArrays)
{
    CZebOglContext* c = Ogl();
    CNvOpenGLFunctions* gl = c->GL();
    if (!c->HasCap(ZEB_OGL_CAP_VERTEX_ARRAY) || !gl->GenVertexArrays)
        GTEST_SKIP() << "no vertex array objects";
    GLuint arrays[2] = {};
    gl->GenVertexArrays(2, arrays);
    GLuint buffer = 0;
    gl->GenBuffers(1, &buffer);
    // Without instancing the divisor setter is still called below, but no GL call is expected from
    // it.
    const bool divisors = c->HasCap(ZEB_OGL_CAP_INSTANCING) && gl->VertexAttribDivisor;
    auto setUp = [&] {
        c->BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
        c->SetVertexAttribArrayEnabled(1, true);
        c->SetVertexAttribDivisor(1, 1);
    };
    // The first object is bound and filled before counting starts, so the cache already knows its
    // state when the block below repeats the same settings.
    c->BindVertexArray(arrays[0]);
    setUp();
    {
        CountingGlTable counting(gl);
        c->BindVertexArray(arrays[0]);
        setUp();
        EXPECT_EQ(counting.Count(kGlBindVertexArray), 0) << "the same object again";
        EXPECT_EQ(counting.Count(kGlBindBuffer), 0);
        EXPECT_EQ(counting.Count(kGlEnableVertexAttribArray), 0);
        EXPECT_EQ(counting.Count(kGlVertexAttribDivisor), 0);
        // Bound again for real (as a pass does), the same object keeps what the cache knows of it.
        c->BindVertexArray(arrays[0], true);
        setUp();
        EXPECT_EQ(counting.Count(kGlBindVertexArray), 1);
        EXPECT_EQ(counting.Count(kGlBindBuffer), 0);
        EXPECT_EQ(counting.Count(kGlEnableVertexAttribArray), 0);
        // The forced bind was counted, so the counts start again at zero before the second object
        // is bound.
        counting.Reset();

        // The values in setUp are the same as before, but they were recorded for arrays[0]. Each
        // must be sent again, or arrays[1] would stay without an index buffer and with attribute 1
        // disabled.
        c->BindVertexArray(arrays[1]);
        setUp();
        EXPECT_EQ(counting.Count(kGlBindVertexArray), 1);
        EXPECT_EQ(counting.Count(kGlBindBuffer), 1) << "index buffer";
        EXPECT_EQ(counting.Count(kGlEnableVertexAttribArray), 1);
        EXPECT_EQ(counting.Count(kGlVertexAttribDivisor), divisors ? 1 : 0);
    }
    // This asks GL itself, not the cache, so it proves that the binding really landed in the
    // second object.
    GLint bound = 0;
    gl->GetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), buffer) << "the object bound now holds the index buffer";

    // The objects are unbound and deleted through the raw table, which the cache does not see. Its
    // buffer bindings are forgotten afterwards, because GL may hand the same buffer name out again
    // and a bind of it must not be skipped.
    c->BindVertexArray(0);
    gl->DeleteVertexArrays(2, arrays);
    gl->DeleteBuffers(1, &buffer);
    c->ForgetBufferBindings();
}

TEST_F(GlStateCache, LimitsAreEnforcedBeforeGL)
{
    CountingGlTable counting(Ogl()->GL());
    CapturedStderr err;
    // Unit 8 has to be valid for the driver, so that the refusals below can only come from the
    // cache's own limit.
    ASSERT_GT(Ogl()->MaxTextureUnits(), 8) << "llvmpipe has more units than the cache tracks";
    Ogl()->SetActiveTexture(8);
    EXPECT_NE(err.Take().indexOf("Exceed maximum tracked texture units count!"), -1);
    Ogl()->BindSampler(8, 0);
    EXPECT_NE(err.Take().indexOf("Binding sampler exceed maximum tracked texture units count!"), -1);
    Ogl()->SetVertexAttribArrayEnabled(8, true);
    Ogl()->SetVertexAttribDivisor(9, 1);
    EXPECT_NE(err.Take().indexOf("Exceed maximum tracked vertex attributes count!"), -1);
    // This check has to stand before the draw buffer part, which does call GL.
    EXPECT_EQ(counting.Total(), 0);

    ASSERT_GE(Ogl()->MaxDrawBuffers(), 6);
    // The real entry is saved before it is replaced, since the replacement forwards to it.
    g_realDrawBuffers = counting.Table()->DrawBuffers;
    counting.Table()->DrawBuffers = [](GLsizei n, const GLenum* b) {
        g_lastDrawBufferCount = n;
        g_realDrawBuffers(n, b);
    };
    const GLenum six[6] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                           GL_COLOR_ATTACHMENT3, GL_COLOR_ATTACHMENT4, GL_COLOR_ATTACHMENT5};
    // Too many draw buffers are cut down, not refused: of the six passed in, four reach GL, and
    // the message is logged as well.
    Ogl()->SetDrawBuffers(6, six);
    EXPECT_EQ(g_lastDrawBufferCount, 4);
    EXPECT_NE(err.Take().indexOf("Exceed maximum tracked draw buffers count!"), -1);
}

TEST_F(GlStateCache, MultisampledAttachmentNeedsTheRenderToTextureExtension)
{
    if (Ogl()->MultisampleSupport() & ZEB_OGL_MS_RENDER_TO_TEXTURE)
        GTEST_SKIP() << "driver has multisampled render to texture";
    CountingGlTable counting(Ogl()->GL());
    CapturedStderr err;
    // The last argument asks for 4 samples. Without the extension the call must end with the
    // message and make no GL call.
    Ogl()->FramebufferTexture2D(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0, 4);
    EXPECT_NE(err.Take().indexOf("EXT_multisampled_render_to_texture is not supported in this device!"), -1);
    EXPECT_EQ(counting.Total(), 0);
}

TEST_F(GlStateCache, AttachmentRecordsSkipRepeatsAndForgetDeletedTextures)
{
    ResourcePtr<CZebTexture> texture(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {4, 4}, 1, 0));
    const GLuint name = static_cast<GLuint>(texture->GetNativeHandle().handle);
    CountingGlTable counting(Ogl()->GL());
    Ogl()->FramebufferTexture2D(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0, 1);
    Ogl()->FramebufferTexture2D(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0, 1);
    EXPECT_EQ(counting.Count(kGlFramebufferTexture2D), 1);
    // Releasing the texture has to drop its attachment record too. The count of 2 below holds
    // whether or not the driver reuses the name: a new name differs from the record, and a reused
    // one finds no record.
    texture.reset();
    // A new texture may get the same name: the record of the deleted one must not match it.
    ResourcePtr<CZebTexture> reuse(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {4, 4}, 1, 0));
    Ogl()->FramebufferTexture2D(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                static_cast<GLuint>(reuse->GetNativeHandle().handle), 0, 1);
    EXPECT_EQ(counting.Count(kGlFramebufferTexture2D), 2);
    Ogl()->FramebufferRenderbuffer(GL_DEPTH_ATTACHMENT, 0);
    Ogl()->FramebufferRenderbuffer(GL_DEPTH_ATTACHMENT, 0);
    EXPECT_EQ(counting.Count(kGlFramebufferRenderbuffer), 1);
}

TEST_F(GlStateCache, ResetTwiceMakesOnlyTheUncachedCalls)
{
    // The forced reset comes before counting and leaves the tracked states known, so the second
    // reset has nothing to change.
    ASSERT_TRUE(Ogl()->ResetGLState(true));
    CountingGlTable counting(Ogl()->GL());
    ASSERT_TRUE(Ogl()->ResetGLState(false));
    EXPECT_EQ(counting.Count(kGlBindRenderbuffer), 1);
    // Comparing the total with the sum of these two counts rules out any other GL call, whichever
    // function it might be.
    EXPECT_EQ(counting.Total(), counting.Count(kGlBindRenderbuffer) + counting.Count(kGlGetError));
    EXPECT_EQ(counting.Count(kGlGetError), 1);
}

TEST_F(GlStateCache, ExternalPhaseResetsThenForgetsTheCache)
{
    ASSERT_TRUE(Ogl()->ResetGLState(false)); // every tracked state now known
    // Blending is the one state moved away from its default that the phase must put back, hence
    // the single Disable expected on entry.
    Ogl()->SetBlendEnabled(true);
    Ogl()->SetViewport(0, 0, 7, 7);
    CountingGlTable counting(Ogl()->GL());
    ASSERT_TRUE(m_context->EnterExternalRenderingPhase());
    EXPECT_EQ(counting.Count(kGlDisable), 1) << "blending differed from GL's default";
    EXPECT_EQ(counting.Count(kGlViewport), 0) << "the viewport is left as it is";
    // Foreign code may do anything with GL now.
    counting.Table()->Disable(GL_BLEND);
    m_context->LeaveExternalRenderingPhase();
    // The foreign Disable went through the counted table, so it has to be cleared from the counts
    // first.
    counting.Reset();
    // GL already has blending off, but the cache cannot know that and must send the call. The
    // repeat after it is skipped because the state is known again.
    Ogl()->SetBlendEnabled(false);
    EXPECT_EQ(counting.Count(kGlDisable), 1) << "after the restore the cache knows nothing";
    Ogl()->SetBlendEnabled(false);
    EXPECT_EQ(counting.Count(kGlDisable), 1);
}

TEST_F(GlStateCache, FlushGLErrorsStopsAfterTen)
{
    CountingGlTable counting(Ogl()->GL());
    // One error more than the limit: ten are taken and logged, and 11 - 10 = 1 stays behind.
    g_queuedErrors = 11;
    counting.Table()->GetError = []() -> GLenum {
        if (g_queuedErrors == 0)
            return GL_NO_ERROR;
        --g_queuedErrors;
        return GL_INVALID_ENUM;
    };
    CapturedStderr err;
    Ogl()->FlushGLErrors();
    const QByteArray log = err.Take();
    EXPECT_EQ(log.count("Flushed GL error 0x500"), 10);
    EXPECT_EQ(log.count("Two many GL errors!"), 1);
    EXPECT_EQ(g_queuedErrors, 1) << "the eleventh error stays queued";
    g_queuedErrors = 0;
}
