// Drawing through pipelines into render targets on a real GL driver, read back pixel by pixel.

#include "tests/engine/render/pipeline_test_fixture.h"

#include <cmath>

using namespace vantrel::test;

namespace {

// Adds nothing to the base fixture, which supplies the shared quad vertices and uniforms
// (m_vertices, m_uniforms) used by these tests. Each test makes its own textures, pipeline and
// bindings, runs a pass and compares what Read returns. PipelinePlacement derives from it to add
// parameters.
class PipelineDraw : public QuadDrawFixture
{
};

TEST_F(PipelineDraw, GradientTextureIsCopiedPixelExactWithNearestSampling)
{
    const int w = 37, h = 21; // odd sizes catch half-texel and row-order mistakes
    const std::vector<uint8_t> gradient = Gradient(w, h);
    ResourcePtr<CZebTexture> source(MakeTexture(w, h, &gradient));
    ResourcePtr<CZebTexture> target(MakeTexture(w, h));
    ResourcePtr<CZebGraphicsPipelineState> pipeline(MakePipeline(ZEB_FORMAT_RGBA8));
    ASSERT_TRUE(pipeline->IsValid());
    ResourcePtr<CZebShaderResourceBindings> bindings(MakeBindings(m_uniforms.get(), source.get()));
    ASSERT_TRUE(bindings->IsValid());

    SPass pass;
    pass.target = target.get();
    pass.pipeline = pipeline.get();
    pass.bindings = bindings.get();
    pass.vertices = m_vertices.get();
    RunPass(pass);
    // The drawn target counts as bottom-up, yet Read must still return the rows in the gradient's
    // order, so a missing or doubled flip shows up in the next comparison.
    EXPECT_TRUE(target->IsBottomUp());
    EXPECT_EQ(Read(target.get()), gradient);
}

TEST_F(PipelineDraw, PremultipliedBlendingOverTheClearColour)
{
    const int w = 8, h = 4;
    std::vector<uint8_t> src(size_t(w * h * 4));
    for (int i = 0; i < w * h; ++i) {
        // With 32 pixels the largest value is 31 * 8 = 248, so alpha climbs from fully transparent
        // to nearly opaque without wrapping the byte.
        const uint8_t a = uint8_t(i * 8); // premultiplied: colour never above alpha
        src[size_t(i * 4 + 0)] = a;
        src[size_t(i * 4 + 1)] = uint8_t(a / 2);
        src[size_t(i * 4 + 2)] = 0;
        src[size_t(i * 4 + 3)] = a;
    }
    ResourcePtr<CZebTexture> source(MakeTexture(w, h, &src));
    ResourcePtr<CZebTexture> target(MakeTexture(w, h));
    ResourcePtr<CZebGraphicsPipelineState> pipeline(
        MakePipeline(ZEB_FORMAT_RGBA8, [](SZebGraphicsPipelineDesc& d) {
            SZebBlendState blend; // One, OneMinusSrcAlpha: premultiplied "over"
            blend.enabled = true;
            d.SetBlendState(0, blend);
        }));
    ASSERT_TRUE(pipeline->IsValid());
    ResourcePtr<CZebShaderResourceBindings> bindings(MakeBindings(m_uniforms.get(), source.get()));
    // The clear to opaque blue matters: the source has no blue, so the blue read back comes from
    // the destination alone and measures its blend factor.
    SPass pass{target.get(), pipeline.get(), bindings.get(), m_vertices.get(), ZEB_LOAD_CLEAR, {0, 0, 1, 1}};
    RunPass(pass);
    const std::vector<uint8_t> out = Read(target.get());
    for (int i = 0; i < w * h; ++i) {
        const float a = src[size_t(i * 4 + 3)] / 255.0f;
        // Result is source + destination * (1 - a). For i = 16 the source is (128, 64, 0, 128), so
        // blue is 255 - 128 = 127 and alpha is 128 + 127 = 255.
        const float expected[4] = {src[size_t(i * 4)] / 255.0f, src[size_t(i * 4 + 1)] / 255.0f, 1.0f - a,
                                   1.0f};
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(out[size_t(i * 4 + c)], expected[c] * 255.0f, 1.01f)
                << "pixel " << i << " channel " << c;
    }
}

struct SPlacementCase
{
    const char* name;
    // A width of 0 stands for the full viewport of the target; the test turns it into
    // fullViewport.
    SZebViewport viewport;
    SZebScissorRect scissor; // width < 0: no scissor
    int x, y, w, h;          // the white rectangle expected, origin top-left
};

class PipelinePlacement : public PipelineDraw, public ::testing::WithParamInterface<SPlacementCase>
{
};

TEST_P(PipelinePlacement, WhiteRectangleLandsWhereTheTopLeftOriginPutsIt)
{
    const SPlacementCase& c = GetParam();
    const int w = 32, h = 16;
    // With a uniformly white source, texture coordinates cannot affect the result, so a wrong
    // pixel can only mean wrong placement.
    const std::vector<uint8_t> white(size_t(4 * 4 * 4), 255);
    ResourcePtr<CZebTexture> source(MakeTexture(4, 4, &white));
    ResourcePtr<CZebTexture> target(MakeTexture(w, h));
    const bool scissor = c.scissor.width >= 0;
    // The scissor test is part of the pipeline, not of the pass, so each case builds its own
    // pipeline. When it is off, the pass still carries the -1 rectangle.
    ResourcePtr<CZebGraphicsPipelineState> pipeline(
        MakePipeline(ZEB_FORMAT_RGBA8, [&](SZebGraphicsPipelineDesc& d) { d.scissorTest = scissor; }));
    ResourcePtr<CZebShaderResourceBindings> bindings(MakeBindings(m_uniforms.get(), source.get()));
    SPass pass{target.get(), pipeline.get(), bindings.get(), m_vertices.get(), ZEB_LOAD_CLEAR, {0, 0, 0, 0}};
    pass.fullViewport = c.viewport.width == 0;
    pass.viewport = c.viewport;
    pass.scissor = c.scissor;
    RunPass(pass);
    const std::vector<uint8_t> out = Read(target.get());
    // Mismatches are counted and checked once, so a misplaced rectangle gives one failure instead
    // of up to 32 * 16 = 512.
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Right and bottom edges are exclusive: the Scissor case {2, 3, 5, 4} covers columns 2
            // to 6 and rows 3 to 6.
            const bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
            const uint8_t expected = inside ? 255 : 0;
            if (out[size_t((y * w + x) * 4)] != expected || out[size_t((y * w + x) * 4 + 3)] != expected)
                ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

// ViewportAtTheBottom tells the two origins apart: rows 10 to 15 from the top would become rows 0
// to 5 if y were counted from the bottom. ScissorInsideViewport expects the intersection: columns
// 10 to 29 cut at the viewport's edge 16 leave 6, and rows 12 and 13 leave 2. The name field
// becomes the test name suffix, so it must be unique and a valid identifier part.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipelinePlacement,
    ::testing::Values(
        SPlacementCase{"Viewport", {8, 4, 8, 8, 0, 1}, {-1, -1, -1, -1}, 8, 4, 8, 8},
        SPlacementCase{"ViewportAtTheBottom", {0, 10, 32, 6, 0, 1}, {-1, -1, -1, -1}, 0, 10, 32, 6},
        SPlacementCase{"Scissor", {0, 0, 0, 0, 0, 1}, {2, 3, 5, 4}, 2, 3, 5, 4},
        SPlacementCase{"ScissorInsideViewport", {0, 0, 16, 16, 0, 1}, {10, 12, 20, 2}, 10, 12, 6, 2}),
    [](const ::testing::TestParamInfo<SPlacementCase>& info) { return std::string(info.param.name); });

TEST_F(PipelineDraw, MultisampledRenderBufferIsResolvedIntoItsTexture)
{
    if (!m_context->IsFeatureSupported(6))
        GTEST_SKIP() << "no multisampled render buffers";
    const int w = 24, h = 12;
    const std::vector<uint8_t> gradient = Gradient(w, h);
    ResourcePtr<CZebTexture> source(MakeTexture(w, h, &gradient));
    ResourcePtr<CZebTexture> resolved(MakeTexture(w, h));
    ResourcePtr<CZebRenderBuffer> msaa(m_context->CreateRenderBuffer(0, ZEB_FORMAT_RGBA8, -1, {w, h}, 4, 0));
    ASSERT_TRUE(msaa && msaa->IsValid());
    // The pipeline's sample count has to agree with the 4 samples of the render buffer it draws
    // into.
    ResourcePtr<CZebGraphicsPipelineState> pipeline(
        MakePipeline(ZEB_FORMAT_RGBA8, [](SZebGraphicsPipelineDesc& d) { d.sampleCount = 4; }));
    ASSERT_TRUE(pipeline->IsValid());
    ResourcePtr<CZebShaderResourceBindings> bindings(MakeBindings(m_uniforms.get(), source.get()));

    SZebColorAttachment a;
    a.InitRenderBuffer(msaa.get());
    a.SetResolveTexture(resolved.get());
    // This target is built by hand because the draw goes to the render buffer while the result is
    // read from another texture. The attachment is released once the target exists; msaa and
    // resolved stay owned by their pointers above.
    CZebGraphicsRenderTarget* rt = CZebGraphicsRenderTarget::Create(a, nullptr, 0);
    a.Release();
    rt->colorLoadAction = ZEB_LOAD_CLEAR;
    // The resolve texture has the render buffer's size: the full viewport of the one is the other's.
    SPass pass{resolved.get(), pipeline.get(), bindings.get(), m_vertices.get()};
    // Only the resolved texture is read afterwards, so a pass that draws correctly but never
    // resolves still fails.
    RunPassInto(rt, pass);
    rt->Release();
    // Every sample of a pixel has the texel's colour, so the resolve is exact.
    EXPECT_EQ(Read(resolved.get()), gradient);
}

TEST_F(PipelineDraw, RepeatedPassWithTheSameBindingsIssuesNoBindingCalls)
{
    const std::vector<uint8_t> gradient = Gradient(8, 8);
    ResourcePtr<CZebTexture> source(MakeTexture(8, 8, &gradient));
    ResourcePtr<CZebTexture> target(MakeTexture(8, 8));
    ResourcePtr<CZebGraphicsPipelineState> pipeline(MakePipeline(ZEB_FORMAT_RGBA8));
    ResourcePtr<CZebShaderResourceBindings> bindings(MakeBindings(m_uniforms.get(), source.get()));
    SPass pass{target.get(), pipeline.get(), bindings.get(), m_vertices.get()};
    // The first run does the one-time work, such as selecting the program and uploading the
    // uniforms. Counting starts after it, so the numbers below describe repeated passes only.
    RunPass(pass);
    CountingGlTable counting(Ogl()->GL());
    RunPass(pass, 3);
    EXPECT_EQ(counting.Count(kGlDrawArrays), 3);
    // The unit and binding-point caches live for one commit: one bind each for three passes.
    EXPECT_EQ(counting.Count(kGlBindTexture), 1);
    EXPECT_EQ(counting.Count(kGlBindBufferRange), 1);
    // Unlike the texture and buffer bindings, the current program and its integer uniforms are
    // remembered from the earlier run, so not even the first of the three passes sets them again.
    EXPECT_EQ(counting.Count(kGlUseProgram), 0);
    EXPECT_EQ(counting.Count(kGlUniform1i), 0);
    EXPECT_EQ(counting.Count(kGlBufferSubData), 0); // the uniforms did not change
    // Checks that the calls left out were really redundant: the picture must be unchanged.
    EXPECT_EQ(Read(target.get()), gradient);
}

TEST_F(PipelineDraw, ComputeOutputIsSampledAfterABarrier)
{
    if (!Ogl()->HasCap(ZEB_OGL_CAP_COMPUTE))
        GTEST_SKIP() << "the driver has no compute shaders";
    // A compute container written here: one GLSL 430 variant filling an image with a pattern.
    const QByteArray source =
        "#version 430\n"
        "layout(local_size_x = 4, local_size_y = 4) in;\n"
        "layout(rgba8, binding = 0) writeonly uniform highp image2D outImage;\n"
        "void main() {\n"
        "  ivec2 p = ivec2(gl_GlobalInvocationID.xy);\n"
        "  imageStore(outImage, p, vec4(float(p.x) / 255.0, float(p.y) / 255.0, 1.0, 1.0));\n"
        "}\n";
    CKvcBytes payload = KvcHeader(1, 5);
    // The 430 given for the variant repeats the #version line of the source; change both together.
    payload.EmptyDescription().U16(1).Variant(1, 430, 0, source).U16(0);
    SZebShaderStage stage;
    stage.stage = ZEB_STAGE_COMPUTE;
    stage.shader = CZebShader::Deserialize(KvcWrap(payload.Data()));
    ASSERT_TRUE(stage.shader->HasVariants());
    ResourcePtr<CZebComputePipelineState> compute(m_context->CreateComputePipelineState(stage));
    stage.Release();
    ASSERT_TRUE(compute->IsValid());

    const int w = 16, h = 8;
    // The image needs load/store usage because the compute shader writes it, in addition to the
    // usage of an ordinary target.
    ResourcePtr<CZebTexture> image(MakeTexture(
        w, h, nullptr, ZEB_FORMAT_RGBA8, ZEB_TEXTURE_USAGE_RENDER_TARGET | ZEB_TEXTURE_USAGE_LOAD_STORE));
    ResourcePtr<CZebTexture> target(MakeTexture(w, h));
    SZebResourceBinding write;
    // Must equal the binding = 0 in the shader's image declaration.
    write.binding = 0;
    write.kind = 3;
    write.resource = image.get();
    write.u.mipLevel = 0;
    ResourcePtr<CZebShaderResourceBindings> imageBindings(m_context->CreateShaderResourceBindings(&write, 1));
    ResourcePtr<CZebGraphicsPipelineState> draw(MakePipeline(ZEB_FORMAT_RGBA8));
    ResourcePtr<CZebShaderResourceBindings> sampleBindings(MakeBindings(m_uniforms.get(), image.get()));

    CountingGlTable counting(Ogl()->GL());
    CZebGraphicsRenderTarget* rt = CreateTextureRenderTarget(target.get());
    auto* cb = static_cast<CZebOglCommandBuffer*>(m_context->BeginCommandEncoding(0));
    cb->BeginComputePass();
    cb->SetComputePipelineState(compute.get());
    cb->SetShaderResourceBindings(imageBindings.get());
    // Each group covers 4 by 4 pixels, so 16 by 8 needs 4 by 2 groups. Sizes that are not
    // multiples of 4 would leave a border unwritten, as the division rounds down.
    cb->Dispatch(w / 4, h / 4, 1);
    cb->EndComputePass();
    // The quad samples the image just written, in the same command buffer. The test asks for no
    // barrier itself, so the one counted below has to come from the backend.
    RecordQuadPass(cb, rt, SPass{target.get(), draw.get(), sampleBindings.get(), m_vertices.get()});
    m_context->EndCommandEncoding();
    rt->Release();
    EXPECT_GE(counting.Count(kGlMemoryBarrier), 1);
    EXPECT_EQ(counting.Count(kGlDispatchCompute), 1);

    const std::vector<uint8_t> out = Read(target.get());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &out[size_t((y * w + x) * 4)];
            // The shader stores p / 255 into 8-bit channels, so the bytes are the coordinates
            // themselves: pixel (5, 3) reads 5, 3, 255. The assertion stops at the first wrong
            // pixel.
            ASSERT_EQ(p[0], x) << x << "," << y;
            ASSERT_EQ(p[1], y) << x << "," << y;
            ASSERT_EQ(p[2], 255);
        }
}

} // namespace
