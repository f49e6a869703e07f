// Pipeline descriptions, render targets, pass rules and recording, refusals with their messages,
// program sharing and compile failures.

#include "tests/engine/render/pipeline_test_fixture.h"

#include <cmath>

using namespace vantrel::test;

namespace {

// ---- descriptions ----

TEST(PipelineDesc, InitGivesOneWriteMaskAndBlendStatePerColourFormat)
{
    // Two colour formats must produce two entries in both per-target lists. Index 1 is checked so
    // that defaults on the second target are covered too.
    SZebRenderTargetFormat f;
    f.Init({ZEB_FORMAT_RGBA8, ZEB_FORMAT_RGBA16F}, -1, -1, 0);
    SZebGraphicsPipelineDesc d;
    d.Init(f);
    ASSERT_EQ(d.colorWriteMasks.size(), 2u);
    ASSERT_EQ(d.blendStates.size(), 2u);
    EXPECT_EQ(d.colorWriteMasks[1], 15);
    EXPECT_FALSE(d.blendStates[1].enabled);
    // Topology 1 is the triangle strip in the mapping test below, so a freshly initialised
    // description draws strips.
    EXPECT_EQ(d.topology, 1);
    EXPECT_TRUE(d.depthWrite);
    EXPECT_EQ(d.stencilFront.compare, 7);

    SZebRenderTargetFormat single;
    single.InitSingle(ZEB_FORMAT_RGBA8, -1, -1, 0);
    // The second Init on the same description must shrink both lists from two entries to one;
    // nothing may remain from the earlier format.
    d.Init(single);
    SZebBlendState on;
    on.enabled = true;
    // Index 1 is now past the end. Both setters must ignore it, neither growing the lists nor
    // touching entry 0, which the checks below confirm by its unchanged defaults.
    d.SetBlendState(1, on);
    d.SetColorWriteMask(1, 3);
    ASSERT_EQ(d.blendStates.size(), 1u);
    EXPECT_FALSE(d.blendStates[0].enabled);
    EXPECT_EQ(d.colorWriteMasks[0], 15);
}

// An attribute survives only when its buffer index has a layout, its location matches a shader
// input, and its component count and number kind suit that input's type.
TEST(PipelineDesc, AttributesThatDoNotFitTheShaderInputsAreDropped)
{
    std::vector<SZebShaderVariable> inputs(3);
    inputs[0].location = 0;
    inputs[0].type = 2; // vec2
    inputs[1].location = 1;
    inputs[1].type = 3; // vec3
    inputs[2].location = 2;
    inputs[2].type = 15; // ivec2
    SZebVertexLayout layout;
    const SZebVertexBufferLayout buffers[2] = {{16, 0, 1}, {8, 1, 1}};
    // The fields used here are format, offset, buffer index and location, in that order. Four
    // entries break one rule each and two are kept.
    const SZebVertexAttribute attributes[] = {
        {1, 0, 0, 0, -1},  // vec2 at 0: kept
        {1, 8, 0, 1, -1},  // two floats where a vec3 is read: dropped
        {17, 0, 1, 2, -1}, // two ints at an ivec2: kept
        {3, 0, 2, 0, -1},  // buffer index past the layouts: dropped
        {0, 0, 0, 5, -1},  // no input at location 5: dropped
        {9, 0, 1, 2, -1},  // two unsigned shorts at an ivec2: dropped
    };
    layout.SetBuffers(buffers, buffers + 2);
    layout.SetAttributes(std::begin(attributes), std::end(attributes));
    FilterZebVertexAttributes(nullptr, layout, 2, inputs);
    // The survivors keep their relative order, so the float pair at location 0 comes first and the
    // integer pair with format 17 second.
    ASSERT_EQ(layout.attributes.size(), 2u);
    EXPECT_EQ(layout.attributes[0].location, 0);
    EXPECT_EQ(layout.attributes[1].format, 17);
}

// The values 6 and -1 lie just outside the known range of 0 to 5 on either side, and both must
// fall back to strips.
TEST(PipelineDesc, TopologiesMapToGlModesWithStripsForAnythingElse)
{
    const std::pair<int32_t, GLenum> cases[] = {
        {0, GL_TRIANGLES},  {1, GL_TRIANGLE_STRIP}, {2, GL_TRIANGLE_FAN},   {3, GL_LINES},
        {4, GL_LINE_STRIP}, {5, GL_POINTS},         {6, GL_TRIANGLE_STRIP}, {-1, GL_TRIANGLE_STRIP}};
    for (const auto& c : cases)
        EXPECT_EQ(ZebOglPrimitiveMode(c.first), c.second) << c.first;
}

// A failed load leaves the stage unfilled: the call passes 3 as its last argument, yet the option
// still reads 0 afterwards. The failure surfaces later, when the pipeline description is
// validated.
TEST(PipelineDesc, MissingShaderFileGivesAStageWithoutShaderAndALogLine)
{
    CapturedStderr captured;
    SZebShaderStage stage;
    LoadZebShaderStage(&stage, ":/shaders/NoSuchShader.vert.kvc", 0, 3);
    EXPECT_EQ(stage.shader, nullptr);
    EXPECT_EQ(stage.option, 0);
    EXPECT_NE(
        captured.Take().indexOf("Failed to open shader collection file: :/shaders/NoSuchShader.vert.kvc"),
        -1);

    // The description gets a target format but no shader stage, so validation has to fail on the
    // vertex stage.
    SZebGraphicsPipelineDesc desc;
    SZebRenderTargetFormat f;
    f.InitSingle(ZEB_FORMAT_RGBA8, -1, -1, 0);
    desc.Init(f);
    EXPECT_FALSE(ValidateZebPipelineShaders(nullptr, desc));
    EXPECT_NE(captured.Take().indexOf("Cannot build a graphics pipeline without a vertex stage!"), -1);
}

// ---- render targets ----

class RenderTargets : public PipelineFixture
{
};

// Attachment and target report different sizes. Level 1 of a 1280 by 720 texture is 640 by 360,
// but the target compares and reports the level-zero size, which is why a depth buffer of 1280 by
// 720 agrees with it.
TEST_F(RenderTargets, SizesMustAgreeAndLevelOneStillReportsTheLevelZeroSize)
{
    ResourcePtr<CZebTexture> texture(m_context->CreateTexture(
        ZEB_FORMAT_RGBA8, {1280, 720}, 1, ZEB_TEXTURE_USAGE_RENDER_TARGET | ZEB_TEXTURE_USAGE_MIPMAPPED));
    ResourcePtr<CZebRenderBuffer> depth(
        m_context->CreateRenderBuffer(1, ZEB_FORMAT_D24, -1, {1280, 720}, 1, 0));
    ResourcePtr<CZebRenderBuffer> tallDepth(
        m_context->CreateRenderBuffer(1, ZEB_FORMAT_D24, -1, {1280, 736}, 1, 0));
    SZebColorAttachment a;
    a.Init(texture.get());
    a.level = 1;
    int32_t aw = 0, ah = 0;
    ASSERT_TRUE(a.GetAttachmentSize(&aw, &ah));
    EXPECT_EQ(aw, 640);
    EXPECT_EQ(ah, 360);

    CZebGraphicsRenderTarget* good = CZebGraphicsRenderTarget::Create(a, depth.get(), 0);
    int32_t w = 0, h = 0;
    good->GetTargetSize(&w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    good->Release();

    CapturedStderr captured;
    // The depth buffer is 16 rows taller than the texture. Creation still returns an object that
    // has to be released, and asking for its size gives -1 for both values along with the logged
    // message.
    CZebGraphicsRenderTarget* bad = CZebGraphicsRenderTarget::Create(a, tallDepth.get(), 0);
    bad->GetTargetSize(&w, &h);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    EXPECT_NE(captured.Take().indexOf("Target depth/stencil render buffer size mismatch!"), -1);
    bad->Release();
    a.Release();
}

// Three comparisons separate the two criteria: another colour format fails, the same format
// passes, and the same format with option 1 against a target created with 0 fails again.
TEST_F(RenderTargets, CompatibilityComparesFormatsAndOption)
{
    ResourcePtr<CZebTexture> half(m_context->CreateTexture(ZEB_FORMAT_RGBA16F, {16, 16}, 1, 1));
    ResourcePtr<CZebTexture> rgba(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {16, 16}, 1, 1));
    SZebRenderTargetFormat f;
    f.InitSingle(ZEB_FORMAT_RGBA8, -1, -1, 0);
    SZebColorAttachment a;
    a.Init(half.get());
    CZebGraphicsRenderTarget* rt = CZebGraphicsRenderTarget::Create(a, nullptr, 0);
    EXPECT_FALSE(rt->IsCompatible(f));
    rt->Release();
    // The attachment holds a reference to its texture, so it is released before being initialised
    // with the next one.
    a.Release();
    a.Init(rgba.get());
    rt = CZebGraphicsRenderTarget::Create(a, nullptr, 0);
    EXPECT_TRUE(rt->IsCompatible(f));
    f.option = 1;
    EXPECT_FALSE(rt->IsCompatible(f));
    rt->Release();
    a.Release();
}

// From the origin (100, 20) the texture leaves 1280 - 100 = 1180 columns and 720 - 20 = 700 rows.
// The larger render buffer would leave 1820 and 1060, so the texture sets the limit.
TEST_F(RenderTargets, ResolveRegionOfWidthZeroExtendsToTheNarrowerEdge)
{
    ResourcePtr<CZebRenderBuffer> wide(
        m_context->CreateRenderBuffer(0, ZEB_FORMAT_RGBA8, -1, {1920, 1080}, 1, 0));
    ResourcePtr<CZebTexture> narrow(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {1280, 720}, 1, 1));
    SZebColorAttachment a;
    a.InitRenderBuffer(wide.get());
    a.SetResolveTexture(narrow.get());
    a.SetResolveRegion(100, 20, 0, 0);
    int32_t w = 0, h = 0;
    a.GetResolveSize(&w, &h);
    EXPECT_EQ(w, 1180);
    EXPECT_EQ(h, 700);
    CapturedStderr captured;
    // The region would end at column 1300, past the texture's 1280. The size is not clamped: the
    // width becomes 0 and the error is logged.
    a.SetResolveRegion(1200, 0, 100, 0);
    a.GetResolveSize(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_NE(captured.Take().indexOf("Resolve region out of bounds!"), -1);
    SZebColorAttachment copy;
    copy.CopyFrom(a);
    a.Release();
    EXPECT_EQ(copy.GetResolveTexture(), narrow.get()); // the copy holds its own references
    copy.Release();
}

// ---- recording and pass rules ----

class CommandRecording : public PipelineFixture
{
protected:
    // Gives each recording test a 64 by 200 target, a pipeline of the matching format and a render
    // target around the texture. The unequal sides make a mix-up of width and height visible in
    // the flipped coordinates.
    void SetUp() override
    {
        PipelineFixture::SetUp();
        // A fatal failure or a skip in the base SetUp only leaves that function, so this one has
        // to stop by itself before it uses a context that may not be there.
        if (HasFatalFailure() || IsSkipped())
            return;
        m_target.reset(MakeTexture(64, 200));
        m_pipeline.reset(MakePipeline(ZEB_FORMAT_RGBA8));
        ASSERT_TRUE(m_pipeline->IsValid());
        m_rt = CreateTextureRenderTarget(m_target.get());
    }
    // Runs even when SetUp returned early, hence the null check. The test's own objects go before
    // the base class tears down what they were created from.
    void TearDown() override
    {
        if (m_rt)
            m_rt->Release();
        m_pipeline.reset();
        m_target.reset();
        PipelineFixture::TearDown();
    }
    // The cast to the OpenGL command buffer opens up the recorded commands, which the tests
    // inspect before anything is executed. A caller must pair this with EndCommandEncoding.
    CZebOglCommandBuffer* Begin()
    {
        return static_cast<CZebOglCommandBuffer*>(m_context->BeginCommandEncoding(0));
    }
    // The comparison yields 0 or 1 and is added directly, so the result is the number of recorded
    // commands of that kind.
    static int CountKind(CZebOglCommandBuffer* cb, int32_t kind)
    {
        int n = 0;
        for (int i = 0; i < cb->CommandCount(); ++i)
            n += cb->CommandAt(i).kind == kind;
        return n;
    }
    // Searches backwards and gives null when no such command was recorded. The pointer refers to
    // the buffer's own record, so callers read it before they record anything further.
    static const SZebOglCommand* Last(CZebOglCommandBuffer* cb, int32_t kind)
    {
        for (int i = cb->CommandCount(); i-- > 0;)
            if (cb->CommandAt(i).kind == kind)
                return &cb->CommandAt(i);
        return nullptr;
    }

    ResourcePtr<CZebTexture> m_target;
    ResourcePtr<CZebGraphicsPipelineState> m_pipeline;
    // A plain pointer with a reference of its own, unlike the two members above, so TearDown has
    // to release it by hand.
    CZebGraphicsRenderTarget* m_rt = nullptr;
};

// Callers give rectangles from the top left, while OpenGL counts from the bottom left. With a
// target height of 200, the viewport's lower edge is 200 - 0 - 50 = 150 and the scissor's is 200 -
// 10 - 30 = 160.
TEST_F(CommandRecording, ViewportsAndScissorsAreFlippedToTheBottomLeftOrigin)
{
    CZebOglCommandBuffer* cb = Begin();
    cb->BeginGraphicsPass(m_rt, 0);
    cb->SetGraphicsPipelineState(m_pipeline.get());
    cb->SetViewport({0, 0, 100, 50, 0, 1});
    const SZebOglCommand* v = Last(cb, ZEB_OGL_CMD_VIEWPORT);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->f[1], 150.0f);
    cb->SetScissor({3, 10, 20, 30});
    const SZebOglCommand* s = Last(cb, ZEB_OGL_CMD_SCISSOR);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->i[1], 160);
    // A negative width or height must drop the call altogether, so the number of commands stays
    // where it was.
    const int before = cb->CommandCount();
    cb->SetViewport({0, 0, 10, -1, 0, 1});
    cb->SetScissor({0, 0, -1, 5});
    EXPECT_EQ(cb->CommandCount(), before);
    cb->EndGraphicsPass();
    m_context->EndCommandEncoding();
}

// Binding the pipeline that is already current adds no second command. The test then looks at the
// clear that a pass records by itself as it begins.
TEST_F(CommandRecording, RepeatedPipelineIsBoundOnceAndLoadActionsDecideTheClear)
{
    CZebOglCommandBuffer* cb = Begin();
    cb->BeginGraphicsPass(m_rt, 0); // load action 0: no clear
    cb->SetGraphicsPipelineState(m_pipeline.get());
    cb->SetGraphicsPipelineState(m_pipeline.get());
    EXPECT_EQ(CountKind(cb, ZEB_OGL_CMD_BIND_GRAPHICS_PIPELINE), 1);
    EXPECT_EQ(CountKind(cb, ZEB_OGL_CMD_CLEAR), 0);
    cb->EndGraphicsPass();
    m_context->EndCommandEncoding();

    ResourcePtr<CZebRenderBuffer> depth(
        m_context->CreateRenderBuffer(1, ZEB_FORMAT_D24S8, -1, {64, 200}, 1, 0));
    // No load action is set on this target. The clear mask must hold the depth and stencil bits
    // without the colour bit, so the defaults clear the depth/stencil buffer and leave the colour
    // alone.
    CZebGraphicsRenderTarget* rt = CreateTextureRenderTarget(m_target.get(), depth.get());
    cb = Begin();
    cb->BeginGraphicsPass(rt, 0);
    const SZebOglCommand* clear = Last(cb, ZEB_OGL_CMD_CLEAR);
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->i[0], int32_t(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
    EXPECT_EQ(clear->f[4], 1.0f);
    EXPECT_EQ(clear->i[1], 0);
    cb->EndGraphicsPass();
    m_context->EndCommandEncoding();
    rt->Release();
}

// Each refusal is tied to its logged text, so changing a message means changing it here as well.
// The steps build on one another: the pass opened for one check is still open for the next.
TEST_F(CommandRecording, MisuseIsRefusedWithItsMessage)
{
    CapturedStderr captured;
    CZebOglCommandBuffer* cb = Begin();
    cb->Draw(4, 0, 1, 0);
    EXPECT_NE(
        captured.Take().indexOf("Command buffer: You can't call 'Draw' while the current pass is: NoPass"),
        -1);
    // The refused draw must leave no trace, since a recorded command would be executed at the
    // commit.
    EXPECT_EQ(cb->CommandCount(), 0);

    cb->GenerateMipmap(m_target.get());
    EXPECT_NE(captured.Take().indexOf("You can't call 'GenerateMipmap' while the current pass is: NoPass"),
              -1);

    // A blit pass is open here, so the refusal depends on the kind of pass and not merely on
    // whether there is one.
    cb->BeginBlitPass();
    cb->SetShaderResourceBindings(nullptr);
    EXPECT_NE(
        captured.Take().indexOf("Command buffer: You can't call SetShaderResourceBindings while the current "
                                "pass is not graphics or compute pass!"),
        -1);
    cb->EndBlitPass();

    cb->BeginGraphicsPass(m_rt, 0);
    ResourcePtr<CZebBuffer> vb(MakeVertexBuffer());
    cb->SetVertexBuffers(nullptr, 0, nullptr, 0, false);
    EXPECT_NE(captured.Take().indexOf(
                  "You must call SetGraphicsPipelineState() before calling SetVertexBuffers()!"),
              -1);
    cb->SetGraphicsPipelineState(m_pipeline.get());
    // One binding more than the limit of four. The call is not refused as a whole: the command is
    // recorded with its count cut to 4, and the message reports the excess.
    const SZebVertexBufferBinding five[5] = {
        {vb.get(), 0}, {vb.get(), 16}, {vb.get(), 32}, {vb.get(), 48}, {vb.get(), 64}};
    cb->SetVertexBuffers(five, 5, nullptr, 0, false);
    EXPECT_NE(captured.Take().indexOf("Too much vertex buffers!"), -1);
    const SZebOglCommand* bind = Last(cb, ZEB_OGL_CMD_BIND_VERTEX_BUFFERS);
    ASSERT_NE(bind, nullptr);
    EXPECT_EQ(bind->i[8], 4);
    // The nested begin is refused and the first pass stays open, so the single EndGraphicsPass
    // below is enough to close it.
    cb->BeginGraphicsPass(m_rt, 0);
    EXPECT_NE(
        captured.Take().indexOf("You can't call 'BeginGraphicsPass' while the current pass is: GraphicsPass"),
        -1);
    cb->EndGraphicsPass();
    m_context->EndCommandEncoding();

    // A pipeline built for another format is refused by the pass.
    ResourcePtr<CZebGraphicsPipelineState> half(MakePipeline(ZEB_FORMAT_RGBA16F));
    cb = Begin();
    cb->BeginGraphicsPass(m_rt, 0);
    // The pass targets RGBA8 and the pipeline was built for RGBA16F. The mismatch is caught while
    // recording, so no bind command appears.
    cb->SetGraphicsPipelineState(half.get());
    EXPECT_EQ(CountKind(cb, ZEB_OGL_CMD_BIND_GRAPHICS_PIPELINE), 0);
    EXPECT_NE(
        captured.Take().indexOf("Graphics pass's render target is not compatible with graphices pipeline!"),
        -1);
    // The refused pipeline was not kept, so this draw has none to use. The pass itself is still
    // valid and is ended in the usual way.
    cb->Draw(4, 0, 1, 0);
    cb->EndGraphicsPass();
    m_context->EndCommandEncoding();
    EXPECT_NE(captured.Take().indexOf("No graphics pipeline active for draw!"), -1);
}

// One caller's unfinished pass must not spoil the work of the next. All resources for the second
// pass are made first, so that only the recording separates the two.
TEST_F(CommandRecording, PassLeftOpenIsClosedAndTheNextPassDraws)
{
    ResourcePtr<CZebBuffer> vertices(MakeVertexBuffer());
    ResourcePtr<CZebBuffer> uniforms(MakeUniforms(1.0f));
    const std::vector<uint8_t> gradient = Gradient(64, 200);
    ResourcePtr<CZebTexture> source(MakeTexture(64, 200, &gradient));
    ResourcePtr<CZebShaderResourceBindings> bindings(MakeBindings(uniforms.get(), source.get()));
    CapturedStderr captured;
    CZebOglCommandBuffer* cb = Begin();
    cb->BeginGraphicsPass(m_rt, 0); // a faulty effect never ends its pass
    m_context->EndCommandEncoding();
    EXPECT_NE(captured.Take().indexOf("was still open when command encoding ended"), -1);
    // Ending the encoding also resets the pass state; otherwise the next BeginGraphicsPass would
    // be refused as nested.
    EXPECT_EQ(cb->CurrentPass(), ZEB_PASS_NONE);

    SPass pass{m_target.get(), m_pipeline.get(), bindings.get(), vertices.get()};
    RunPass(pass);
    EXPECT_EQ(captured.Take().indexOf("You can't call"), -1);
    // The exact match with the source gradient shows that the second pass really drew, beyond
    // merely being accepted without a complaint.
    EXPECT_EQ(Read(m_target.get()), gradient);
}

// Recorded commands refer to resources that the caller may release before the commit, so the
// command buffer keeps references of its own. The first check asks for at least one, as the exact
// number is not part of the rule.
TEST_F(CommandRecording, HeldResourcesLiveUntilTheCommitHasRun)
{
    CZebOglCommandBuffer* cb = Begin();
    cb->BeginGraphicsPass(m_rt, 0);
    cb->SetGraphicsPipelineState(m_pipeline.get());
    EXPECT_GE(cb->HeldResourceCount(), 1u);
    cb->EndGraphicsPass();
    m_context->EndCommandEncoding();
    EXPECT_EQ(cb->HeldResourceCount(), 0u);
}

// ---- programs ----

class PipelinePrograms : public PipelineFixture
{
};

// Blending is pipeline state and not part of a program, so two pipelines that differ only there
// must get the same program object.
TEST_F(PipelinePrograms, PipelinesWithTheSameShadersShareOneProgram)
{
    ResourcePtr<CZebGraphicsPipelineState> plain(MakePipeline(ZEB_FORMAT_RGBA8));
    // Kept as a plain pointer so that its release happens at a chosen moment, between the checks
    // of the use count.
    CZebGraphicsPipelineState* blended = MakePipeline(ZEB_FORMAT_RGBA8, [](SZebGraphicsPipelineDesc& d) {
        SZebBlendState b;
        b.enabled = true;
        d.SetBlendState(0, b);
    });
    ASSERT_TRUE(plain->IsValid() && blended->IsValid());
    auto* a = static_cast<CZebOglGraphicsPipelineState*>(plain.get());
    auto* b = static_cast<CZebOglGraphicsPipelineState*>(blended);
    EXPECT_EQ(a->Program(), b->Program());
    // The count follows the pipelines: 2 with both alive, 1 after the blended one is released, and
    // with the last one gone the program leaves the cache.
    EXPECT_EQ(a->Program()->useCount, 2);
    EXPECT_EQ(Ogl()->CachedProgramCount(), 1u);
    blended->Release();
    EXPECT_TRUE(plain->IsValid());
    EXPECT_EQ(a->Program()->useCount, 1);
    plain.reset();
    EXPECT_EQ(Ogl()->CachedProgramCount(), 0u);
}

// Both shader stages declare the block, but the linked program must list it once. With a real
// block in place no member goes through single uniform calls, so the emulated list stays empty.
TEST_F(PipelinePrograms, RealUniformBlocksAreBoundOnceForBothStages)
{
    ResourcePtr<CZebGraphicsPipelineState> p(MakePipeline(ZEB_FORMAT_RGBA8));
    SZebOglProgram* program = static_cast<CZebOglGraphicsPipelineState*>(p.get())->Program();
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->uniformBlocks.size(), 1u);
    EXPECT_TRUE(program->emulatedUniforms.empty());
    ASSERT_EQ(program->samplers.size(), 1u);
    EXPECT_EQ(program->samplers[0].binding, 1);
}

TEST_F(PipelinePrograms, ShaderThatFailsToCompileGivesAnInvalidPipelineAndALogLine)
{
    // The container is built by hand with an empty description and two variants, one for GLSL 150
    // and one for 120. Both hold the same invalid body, so the failure does not depend on which
    // version the context picks.
    CKvcBytes payload = KvcHeader(1, 0);
    payload.EmptyDescription().U16(2);
    payload.Variant(1, 150, 0, "#version 150\nvoid main() { this is not glsl }\n");
    payload.Variant(1, 120, 0, "#version 120\nvoid main() { this is not glsl }\n");
    payload.U16(0);
    SZebShaderStage broken;
    broken.stage = ZEB_STAGE_VERTEX;
    broken.shader = CZebShader::Deserialize(KvcWrap(payload.Data()));
    // Confirms that the container itself was readable, so the failure below comes from the GLSL
    // compiler and not from the reader.
    ASSERT_TRUE(broken.shader->HasVariants());
    CapturedStderr captured;
    ResourcePtr<CZebGraphicsPipelineState> p(
        MakePipeline(ZEB_FORMAT_RGBA8, [&](SZebGraphicsPipelineDesc& d) { d.SetShaderStage(broken); }));
    broken.Release();
    // Creation hands back an object even when compiling fails. Callers therefore have to ask
    // IsValid, since a null check would not reveal the failure.
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->IsValid());
    EXPECT_NE(captured.Take().indexOf("Failed to compile shader: "), -1);
    // A program that could not be built must not stay cached, where a later pipeline with the same
    // shaders would find it.
    EXPECT_EQ(Ogl()->CachedProgramCount(), 0u);

    // Using it is harmless: the pass ignores an invalid pipeline.
    ResourcePtr<CZebTexture> target(MakeTexture(4, 4));
    CZebGraphicsRenderTarget* rt = CreateTextureRenderTarget(target.get());
    auto* cb = static_cast<CZebOglCommandBuffer*>(m_context->BeginCommandEncoding(0));
    cb->BeginGraphicsPass(rt, 0);
    cb->SetGraphicsPipelineState(p.get());
    cb->EndGraphicsPass();
    m_context->EndCommandEncoding();
    rt->Release();
}

// The stage is labelled as compute while the file holds a fragment shader. The label alone must
// not be believed: the result is an invalid pipeline object and a logged message.
TEST_F(PipelinePrograms, ComputePipelineGivenAFragmentShaderIsRefused)
{
    SZebShaderStage fs = LoadStage(":/shaders/DrawTexture2DCommon.frag.kvc", ZEB_STAGE_COMPUTE);
    CapturedStderr captured;
    ResourcePtr<CZebComputePipelineState> p(m_context->CreateComputePipelineState(fs));
    fs.Release();
    EXPECT_FALSE(p->IsValid());
    EXPECT_NE(captured.Take().indexOf("Invalid compute shader passed to graphics pipeline!"), -1);
}

// The list runs from the highest version to the lowest. A desktop context outside the core profile
// ends it with 120, and from OpenGL 3.3 on a desktop list contains 330.
TEST_F(PipelinePrograms, GlslVersionListFollowsTheContext)
{
    const std::vector<int32_t>& versions = Ogl()->GlslVersions();
    ASSERT_FALSE(versions.empty());
    if (!Ogl()->IsES() && !Ogl()->IsCoreProfile()) {
        EXPECT_EQ(versions.back(), 120);
    }
    if (!Ogl()->IsES() && Ogl()->VersionAtLeast(3, 3)) {
        EXPECT_NE(std::find(versions.begin(), versions.end(), 330), versions.end());
    }
    // Walking the list backwards must give ascending numbers, which is the same as saying that it
    // descends from front to back.
    EXPECT_TRUE(std::is_sorted(versions.rbegin(), versions.rend()));
}

} // namespace

namespace {

TEST_F(PipelinePrograms, ShaderCacheIsEmptiedWhenItsHundredAndTwentyNinthShaderArrives)
{
    CNvOpenGLFunctions* gl = Ogl()->GL();
    // Shaders cached by earlier work would count towards the limit and bring the emptying forward,
    // so the test starts from empty caches.
    Ogl()->ReleaseShaderCaches();
    const GLuint program = gl->CreateProgram();
    CountingGlTable counting(gl);
    for (int i = 0; i < 129; ++i) {
        // The number in the comment line makes each source text different. Identical texts would
        // be found in the cache, and neither the cached count nor the compile count would rise.
        const QByteArray source = "#version 120\n// shader " + QByteArray::number(i) +
                                  "\nvoid main() { gl_Position = vec4(0.0); }\n";
        CKvcBytes payload = KvcHeader(1, 0);
        payload.EmptyDescription().U16(2).Variant(1, 120, 0, source).Variant(1, 150, 0, source).U16(0);
        SZebShaderStage stage;
        stage.shader = CZebShader::Deserialize(KvcWrap(payload.Data()));
        ASSERT_TRUE(Ogl()->CompileAndAttachShader(program, stage, false)) << i;
        // The container is given up in each round while the compiled shader stays cached, so the
        // cache does not depend on the stage that filled it.
        stage.Release();
        // Index 127 is the 128th shader and still fits. The next one finds the cache full, all 128
        // entries are deleted, and only the newcomer is cached, which gives the count of 1 after
        // the loop.
        if (i == 127) {
            EXPECT_EQ(Ogl()->CachedShaderCount(0), 128u);
        }
    }
    EXPECT_EQ(Ogl()->CachedShaderCount(0), 1u);
    // Counts the delete calls and not the objects that are gone: OpenGL keeps a deleted shader
    // alive while it is attached, here until the program is deleted.
    EXPECT_EQ(counting.Count(kGlDeleteShader), 128);
    EXPECT_EQ(counting.Count(kGlCompileShader), 129);
    gl->DeleteProgram(program);
}

// Attribute locations are fixed when a program is linked, so the same shader with other locations
// needs another program and must not find the first one by its key.
TEST_F(PipelinePrograms, SameVertexShaderWithOtherAttributeLocationsHasAnotherKey)
{
    SZebShaderStage vs = LoadStage(":/shaders/DrawTexture2DCommon.vert.kvc", ZEB_STAGE_VERTEX);
    ASSERT_NE(vs.shader, nullptr);
    // A copy of the inputs, so that changing a location below leaves the loaded shader's own
    // description as it was.
    std::vector<SZebShaderVariable> inputs = vs.shader->Description()->inputs;
    const CNvByteArray key = Ogl()->ComputeProgramKey(&vs, 1, false, &inputs, nullptr);
    EXPECT_EQ(key.size(), 40);
    ASSERT_FALSE(inputs.empty());
    inputs[0].location = 7;
    EXPECT_NE(Ogl()->ComputeProgramKey(&vs, 1, false, &inputs, nullptr), key);
    vs.Release();
}

} // namespace

namespace {

// Draws the fixture's quad with a white 4 by 4 source into an 8 by 8 target. A covered pixel reads
// 255 and an uncovered one shows the clear value 0, so single bytes tell whether a draw took
// effect.
class PassExecution : public QuadDrawFixture
{
protected:
    void SetUp() override
    {
        QuadDrawFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        const std::vector<uint8_t> white(4 * 4 * 4, 255);
        m_source.reset(MakeTexture(4, 4, &white));
        m_target.reset(MakeTexture(8, 8));
        m_bindings.reset(MakeBindings(m_uniforms.get(), m_source.get()));
    }
    void TearDown() override
    {
        // The bindings go first because they were made from the source texture, and the base class
        // fixture goes last.
        m_bindings.reset();
        m_target.reset();
        m_source.reset();
        QuadDrawFixture::TearDown();
    }
    // One pass into the target with a packed depth/stencil buffer; returns the centre pixel.
    uint8_t DrawWithDepthStencil(CZebGraphicsPipelineState* p, int32_t colorStore, int32_t dsStore)
    {
        // A new depth/stencil buffer for every call, so that no stencil or depth values carry over
        // from one draw to the next.
        ResourcePtr<CZebRenderBuffer> ds(
            m_context->CreateRenderBuffer(1, ZEB_FORMAT_D24S8, -1, {8, 8}, 1, 0));
        CZebGraphicsRenderTarget* rt = CreateTextureRenderTarget(m_target.get(), ds.get());
        // Without the clear, white pixels left by an earlier call would hide a draw that produced
        // nothing.
        rt->colorLoadAction = ZEB_LOAD_CLEAR;
        rt->colorStoreAction = colorStore;
        rt->depthStoreAction = rt->stencilStoreAction = dsStore;
        RunPassInto(rt, SPass{m_target.get(), p, m_bindings.get(), m_vertices.get()});
        rt->Release();
        // The index (4 * 8 + 4) * 4 = 144 is the first byte of the pixel in column 4 of row 4,
        // with eight pixels to a row and four bytes to a pixel.
        return Read(m_target.get())[size_t((4 * 8 + 4) * 4)];
    }

    ResourcePtr<CZebTexture> m_source, m_target;
    ResourcePtr<CZebShaderResourceBindings> m_bindings;
};

TEST_F(PassExecution, EachStencilFaceRecordAppliesToItsOwnFaces)
{
    auto make = [&](int32_t front, int32_t back) {
        return MakePipeline(ZEB_FORMAT_RGBA8, [&](SZebGraphicsPipelineDesc& d) {
            // The pipeline's depth format has to match the D24S8 buffer of the pass, or the pass
            // would refuse the pipeline and nothing would be drawn in either case.
            d.renderTargetFormat.depthFormat = ZEB_FORMAT_D24S8;
            d.stencilTest = true;
            d.stencilFront.compare = front;
            d.stencilBack.compare = back;
        });
    };
    // The quad is counter-clockwise: front faces.
    ResourcePtr<CZebGraphicsPipelineState> frontNever(make(0, 7));
    ResourcePtr<CZebGraphicsPipelineState> backNever(make(7, 0));
    // Comparison 0 lets no pixel through and 7 lets them pass. Refusing front faces removes the
    // quad and leaves 0; refusing only back faces does not touch it and leaves 255. Swapped face
    // records would exchange the two results.
    EXPECT_EQ(DrawWithDepthStencil(frontNever.get(), ZEB_STORE_STORE, ZEB_STORE_STORE), 0);
    EXPECT_EQ(DrawWithDepthStencil(backNever.get(), ZEB_STORE_STORE, ZEB_STORE_STORE), 255);
}

TEST_F(PassExecution, StoreActionsDecideWhatIsInvalidated)
{
    // The function pointer is null when the driver does not offer the call, and then there is
    // nothing to count.
    if (!Ogl()->GL()->InvalidateFramebuffer)
        GTEST_SKIP() << "no framebuffer invalidation";
    ResourcePtr<CZebGraphicsPipelineState> p(MakePipeline(ZEB_FORMAT_RGBA8, [](SZebGraphicsPipelineDesc& d) {
        d.renderTargetFormat.depthFormat = ZEB_FORMAT_D24S8;
    }));
    // Counting starts once the pipeline exists, so the numbers cover the two draws alone.
    CountingGlTable counting(Ogl()->GL());
    EXPECT_EQ(DrawWithDepthStencil(p.get(), ZEB_STORE_STORE, ZEB_STORE_STORE), 255);
    EXPECT_EQ(counting.Count(kGlInvalidateFramebuffer), 0);
    counting.Reset();
    // Colour is still stored, so the pixel must stay white while the depth/stencil contents are
    // given up.
    EXPECT_EQ(DrawWithDepthStencil(p.get(), ZEB_STORE_STORE, ZEB_STORE_DONT_CARE), 255);
    EXPECT_EQ(counting.Count(kGlInvalidateFramebuffer), 1); // depth and stencil together
}

// No vertex or index buffers are set at all. The draw must be reported without crashing, and the
// log is read only after the encoding has ended.
TEST_F(PassExecution, IndexedDrawWithoutIndexBufferIsReported)
{
    ResourcePtr<CZebGraphicsPipelineState> p(MakePipeline(ZEB_FORMAT_RGBA8));
    CZebGraphicsRenderTarget* rt = CreateTextureRenderTarget(m_target.get());
    CapturedStderr captured;
    CZebCommandBuffer* cb = m_context->BeginCommandEncoding(0);
    cb->BeginGraphicsPass(rt, 0);
    cb->SetGraphicsPipelineState(p.get());
    cb->DrawIndexed(6, 0, 0, 1, 0);
    cb->EndGraphicsPass();
    m_context->EndCommandEncoding();
    rt->Release();
    EXPECT_NE(captured.Take().indexOf("No attached index buffer!"), -1);
}

TEST_F(PassExecution, IndexedDrawsWithSixteenAndThirtyTwoBitIndices)
{
    // Topology 0 draws separate triangles, which the six indices need. They split the quad's four
    // corners into the triangles 0, 1, 2 and 2, 1, 3.
    ResourcePtr<CZebGraphicsPipelineState> p(
        MakePipeline(ZEB_FORMAT_RGBA8, [](SZebGraphicsPipelineDesc& d) { d.topology = 0; }));
    const uint16_t i16[6] = {0, 1, 2, 2, 1, 3};
    const uint32_t i32[6] = {0, 1, 2, 2, 1, 3};
    for (bool wide : {false, true}) {
        // Six indices take 12 bytes at 16 bits and 24 bytes at 32 bits. The same flag tells
        // SetVertexBuffers how wide to read them.
        const int bytes = wide ? 24 : 12;
        ResourcePtr<CZebBuffer> indices(
            m_context->CreateBuffer(ZEB_BUFFER_USAGE_INDEX, ZEB_BUFFER_UPDATE_STATIC, bytes));
        indices->UploadData(0, wide ? static_cast<const void*>(i32) : static_cast<const void*>(i16), bytes);
        CZebGraphicsRenderTarget* rt = CreateTextureRenderTarget(m_target.get());
        // The second round must not pass on pixels that the first one left in the target.
        rt->colorLoadAction = ZEB_LOAD_CLEAR;
        CZebCommandBuffer* cb = m_context->BeginCommandEncoding(0);
        cb->BeginGraphicsPass(rt, 0);
        cb->SetGraphicsPipelineState(p.get());
        cb->SetViewport({0, 0, 8, 8, 0, 1});
        const SZebVertexBufferBinding vb{m_vertices.get(), 0};
        cb->SetVertexBuffers(&vb, 1, indices.get(), 0, wide);
        cb->SetShaderResourceBindings(m_bindings.get());
        cb->DrawIndexed(6, 0, 0, 1, 0);
        cb->EndGraphicsPass();
        m_context->EndCommandEncoding();
        rt->Release();
        const std::vector<uint8_t> out = Read(m_target.get());
        // All 256 bytes of the 8 by 8 image must be 255, so a triangle missing because of misread
        // indices shows up at once.
        EXPECT_EQ(std::count(out.begin(), out.end(), uint8_t(255)), 8 * 8 * 4) << wide;
    }
}

TEST_F(PassExecution, CommitWithoutTheGlContextCurrentDiscardsTheRecords)
{
    ResourcePtr<CZebGraphicsPipelineState> p(MakePipeline(ZEB_FORMAT_RGBA8));
    CZebGraphicsRenderTarget* rt = CreateTextureRenderTarget(m_target.get());
    CapturedStderr captured;
    auto* cb = static_cast<CZebOglCommandBuffer*>(m_context->BeginCommandEncoding(0));
    cb->BeginGraphicsPass(rt, 0);
    cb->SetGraphicsPipelineState(p.get());
    cb->EndGraphicsPass();
    // The context is taken away after recording and before the commit, which is the moment at
    // which the commands would need it.
    Ogl()->GLContext()->DoneCurrent();
    m_context->EndCommandEncoding();
    EXPECT_NE(captured.Take().indexOf("OpengGL context is not ready when commiting commands!"), -1);
    // The commands are dropped and not kept for a later commit, so they cannot run by surprise
    // once the context is current again.
    EXPECT_EQ(cb->CommandCount(), 0);
    // Made current again before the render target and the pipeline are released, since giving up
    // OpenGL objects needs the context.
    ASSERT_TRUE(m_context->MakeCurrent());
    rt->Release();
}

} // namespace

namespace {

TEST_F(PassExecution, DynamicVertexBufferIsUploadedIntoItsOtherCopyAfterEachWrite)
{
    ResourcePtr<CZebGraphicsPipelineState> p(MakePipeline(ZEB_FORMAT_RGBA8));
    ResourcePtr<CZebBuffer> dynamic(
        m_context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, 16 * 4));
    ASSERT_TRUE(dynamic->IsValid());
    // The left half of the target: x from -1 to 0.
    const float left[16] = {-1, -1, 0, 1, 0, -1, 1, 1, -1, 1, 0, 0, 0, 1, 1, 0};
    // The half quad stands between two full ones, so every write changes the picture. If the third
    // draw used the old contents, columns 4 to 7 would stay black.
    const struct
    {
        const float* quad;
        int whiteColumns;
    } steps[] = {{FullQuadVertices(), 8}, {left, 4}, {FullQuadVertices(), 8}};
    m_context->CommitBufferUploads(); // the fixture's own buffers
    for (const auto& step : steps) {
        ASSERT_TRUE(dynamic->UploadData(0, step.quad, 16 * 4));
        // The counter is created after UploadData and still sees one upload, so the write itself
        // only stores the data and the transfer happens when the pass is committed.
        CountingGlTable counting(Ogl()->GL());
        SPass pass{m_target.get(), p.get(), m_bindings.get(), dynamic.get(), ZEB_LOAD_CLEAR};
        RunPass(pass, 2);
        EXPECT_EQ(counting.Count(kGlBufferSubData), 1) << step.whiteColumns; // once per commit, not per draw
        const std::vector<uint8_t> out = Read(m_target.get());
        // Row 3 is read across all columns. The left quad spans x from -1 to 0, half of the clip
        // range, and so covers 4 of the 8 columns.
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(out[size_t((3 * 8 + x) * 4)], x < step.whiteColumns ? 255 : 0) << x;
    }
}

} // namespace

namespace {

// A fragment stage whose block is declared as a plain struct uniform (no real uniform block), so
// its members reach the program one glUniform call at a time: arrays repacked from their 16-byte
// strides, a mat3 repacked from 16-byte columns, scalars and vectors through the value cache.
SZebShaderStage EmulatedFragmentStage()
{
    // The shader gives each member its own part in the result: the array sum goes to red, the
    // matrix to green, k to blue, and tint scales them all. A wrong value can so be traced to the
    // member that was sent badly.
    const QByteArray source = "#version 150\n"
                              "struct Params { vec2 offs[3]; mat3 m; float k; vec4 tint; };\n"
                              "uniform Params fbuf;\n"
                              "out vec4 fragColor;\n"
                              "void main() {\n"
                              "  vec2 s = fbuf.offs[0] + fbuf.offs[1] + fbuf.offs[2];\n"
                              "  vec3 c = fbuf.m * vec3(0.0, 1.0, 0.0);\n"
                              "  fragColor = vec4(s.x, c.y, fbuf.k, 1.0) * fbuf.tint;\n"
                              "}\n";
    CKvcBytes b = KvcHeader(1, 4);
    b.U16(0).U16(1).Variable("fragColor", 4, 0, 0xFFFF); // no inputs; one output
    // The block takes 128 bytes at binding 2 and has four members. The array fills bytes 0 to 47,
    // the matrix 48 to 95, k starts at 96, and tint begins at 112, the next multiple of 16 after
    // k.
    b.U16(1).Str("Params").Str("fbuf").I32(128).U16(2).U16(0).U16(4);
    // One dimension of 3 elements at a stride of 16. A vec2 needs only 8 bytes, so half of each
    // element is padding that has to be removed before the array is sent.
    b.Str("offs").U16(2).I32(0).I32(48).U16(1).I32(3).U16(16).U16(0).U8(0).U16(0);
    // The 16 stands in the matrix stride field and not in the array stride. Three columns of 16
    // bytes make 48, while a mat3 sent to OpenGL holds 36.
    b.Str("m").U16(8).I32(48).I32(48).U16(0).U16(0).U16(16).U8(0).U16(0);
    b.Member("k", 1, 96, 4);
    b.Member("tint", 4, 112, 16);
    b.U16(0).U16(0).U16(0).U16(0).I32(0).I32(0).I32(0); // the other tables, work-group size
    b.U16(1).Variant(1, 150, 0, source).U16(0);
    SZebShaderStage stage;
    stage.stage = ZEB_STAGE_FRAGMENT;
    stage.shader = CZebShader::Deserialize(KvcWrap(b.Data()));
    return stage;
}

TEST_F(PassExecution, EmulatedUniformsRepackArraysAndMatricesAndSkipUnchangedValues)
{
    SZebShaderStage fs = EmulatedFragmentStage();
    ASSERT_TRUE(fs.shader->HasVariants());
    ASSERT_EQ(fs.shader->Description()->uniformBlocks.size(), 1u);
    // The emulated fragment stage is used together with the fixture's vertex stage, so one program
    // mixes a real uniform block with members sent singly.
    ResourcePtr<CZebGraphicsPipelineState> p(
        MakePipeline(ZEB_FORMAT_RGBA8, [&](SZebGraphicsPipelineDesc& d) { d.SetShaderStage(fs); }));
    fs.Release();
    ASSERT_TRUE(p->IsValid());
    SZebOglProgram* program = static_cast<CZebOglGraphicsPipelineState*>(p.get())->Program();
    EXPECT_EQ(program->uniformBlocks.size(), 1u);    // the vertex stage's real block
    EXPECT_EQ(program->emulatedUniforms.size(), 4u); // offs, m, k, tint

    // The 32 floats mirror the 128-byte block, so a float's index is its byte offset divided by 4:
    // k at 96 becomes 24 and tint at 112 becomes 28.
    float params[32] = {};
    params[0] = 0.1f;                                         // offs[0].x
    params[4] = 0.2f;                                         // offs[1].x
    params[8] = 0.2f;                                         // offs[2].x
    params[17] = 0.25f;                                       // m column 1, row 1 (offset 64 + 4)
    params[24] = 0.75f;                                       // k
    params[28] = params[29] = params[30] = params[31] = 1.0f; // tint
    ResourcePtr<CZebBuffer> fbuf(
        m_context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, 128));
    ASSERT_TRUE(fbuf->UploadData(0, params, 128));
    // Binding 0 feeds the vertex stage's real block and binding 2 the emulated one, matching the
    // binding written in the hand-made description. This fragment shader reads no texture, so no
    // sampler is bound.
    std::vector<SZebResourceBinding> entries = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms.get()),
                                                SZebResourceBinding::InitBuffer(2, 3, fbuf.get())};
    ResourcePtr<CZebShaderResourceBindings> bindings(
        m_context->CreateShaderResourceBindings(std::move(entries)));
    SPass pass{m_target.get(), p.get(), bindings.get(), m_vertices.get()};
    RunPass(pass);
    const std::vector<uint8_t> out = Read(m_target.get());
    // Red is 0.1 + 0.2 + 0.2 = 0.5, or 127.5 of 255. Read as if tightly packed, the array would
    // sum floats 0, 2 and 4 to 0.3 instead. Multiplying by (0, 1, 0) picks matrix column 1, whose
    // second row gives 0.25 for green.
    EXPECT_NEAR(out[0], 127.5, 1.0);
    EXPECT_NEAR(out[1], 63.75, 1.0);
    EXPECT_NEAR(out[2], 191.25, 1.0);
    EXPECT_EQ(out[3], 255);

    // The first pass has filled the value cache, so counting begins with the second run, in which
    // no value has changed.
    CountingGlTable counting(Ogl()->GL());
    RunPass(pass);
    EXPECT_EQ(counting.Count(kGlUniform1f), 0);        // k unchanged
    EXPECT_EQ(counting.Count(kGlUniform4fv), 0);       // tint unchanged
    EXPECT_EQ(counting.Count(kGlUniform2fv), 1);       // arrays are always sent
    EXPECT_EQ(counting.Count(kGlUniformMatrix3fv), 1); // so are matrices

    // NaN compares unequal even to itself, so a value comparison never finds it unchanged and k is
    // sent in both rounds.
    params[24] = std::nanf("");
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(fbuf->UploadData(0, params, 128));
        counting.Reset();
        RunPass(pass);
        EXPECT_EQ(counting.Count(kGlUniform1f), 1) << "NaN never equals the cached value";
    }
}

} // namespace

namespace {

// A texture copy right after a pass with a depth buffer of another size than the copy's source.
// Without image copies and without framebuffer blit (OpenGL ES 2) the source is read through the
// context's framebuffer, where that pass left its depth buffer; attachments of different sizes make
// that framebuffer incomplete there, so the copy has to detach it first.
class TextureCopy : public PipelineFixture
{
public:
    void CopyAfterAPassWithDepth()
    {
        ResourcePtr<CZebTexture> target(MakeTexture(8, 8));
        ResourcePtr<CZebRenderBuffer> depth(
            m_context->CreateRenderBuffer(1, ZEB_FORMAT_D24S8, -1, {8, 8}, 1, 0));
        ASSERT_TRUE(depth && depth->IsValid());
        // The source is 16 by 8 and the pass's depth buffer 8 by 8. This difference in width is
        // what would make a shared framebuffer incomplete.
        const std::vector<uint8_t> gradient = Gradient(16, 8);
        ResourcePtr<CZebTexture> source(MakeTexture(16, 8, &gradient));
        ResourcePtr<CZebTexture> destination(MakeTexture(16, 8));
        CZebGraphicsRenderTarget* rt = CreateTextureRenderTarget(target.get(), depth.get());
        rt->colorLoadAction = ZEB_LOAD_CLEAR;
        CZebCommandBuffer* cb = m_context->BeginCommandEncoding(0);
        ASSERT_NE(cb, nullptr);
        // The pass draws nothing. Beginning and ending it is enough to have the depth buffer
        // attached when the copy follows in the same encoding.
        cb->BeginGraphicsPass(rt, 0);
        cb->EndGraphicsPass();
        cb->BeginBlitPass();
        cb->CopyTexture(source.get(), 0, 0, 0, 0, 16, 8, destination.get(), 0, 0, 0, 0);
        cb->EndBlitPass();
        m_context->EndCommandEncoding();
        rt->Release();
        // Comparing with a gradient catches shifted or flipped copies as well as missing ones,
        // which a single colour would not.
        EXPECT_EQ(Read(destination.get()), gradient);
    }
};

// Run in a child process on the X11 platform (which gives OpenGL ES contexts) with the driver held to
// OpenGL ES 2.0.
TEST_F(TextureCopy, DISABLED_ChildCopiesThroughTheFramebufferOnES2)
{
    // The fixture's context is replaced in place, so the shared copy routine and the inherited
    // teardown work with the OpenGL ES one from here on.
    m_context->DoneCurrent();
    delete m_context;
    m_context = CreateRenderContext(m_device.get(), NV_GL_CONTEXT_OPENGL_ES);
    ASSERT_NE(m_context, nullptr);
    ASSERT_TRUE(m_context->MakeCurrent());
    // These three checks establish that neither framebuffer blits nor image copies are available.
    // Otherwise the copy could take another path and the test would pass without covering this
    // one.
    ASSERT_TRUE(Ogl()->IsES2());
    ASSERT_FALSE(Ogl()->HasCap(ZEB_OGL_CAP_BLIT));
    ASSERT_FALSE(Ogl()->HasCap2(ZEB_OGL_CAP2_COPY_IMAGE));
    CopyAfterAPassWithDepth();
}

TEST_F(TextureCopy, CopyGivesTheSourcePixelsAfterAPassWithDepthOfAnotherSize)
{
    CopyAfterAPassWithDepth(); // the way this context copies (image copies on the test driver)
    // The first copy has already been checked at this point, and a failure there still counts as
    // one even when the rest is skipped.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no X display for an OpenGL ES context";
    // The child test is named by text and carries the DISABLED_ prefix that keeps it out of
    // ordinary runs, so renaming it means changing this string too. The two variables select the
    // X11 platform and the OpenGL ES version.
    RunChild(MakeTempDir("texturecopyhome"), "TextureCopy.DISABLED_ChildCopiesThroughTheFramebufferOnES2",
             {"QT_QPA_PLATFORM=xcb", "MESA_GLES_VERSION_OVERRIDE=2.0"});
}

} // namespace
