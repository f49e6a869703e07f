/*
 * Draws with the shared pipelines into small textures and compares the pixels read back with
 * values worked out by hand. Uniforms and vertices are staged through WriteBuffer, and Draw then
 * records one pass whose end of encoding commits them, so a buffer has to be written before the
 * draw that uses it. Read then fetches the result. The later tests draw nothing: they look at
 * staged parameter bytes, at how the resource holders size and reuse textures and buffers, and at
 * the GL names reported for video frames.
 */
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/nv_zeb_resource_holders.h"
#include "engine/render/abstraction/zeb_buffer_upload_manager.h"
#include "engine/render/opengl/zeb_ogl_resources.h"
#include "tests/engine/render/pipeline_test_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace vantrel::test;

namespace {

// Adds the pipelines under test and the draw helpers to the fixture. Tests pick a pipeline from
// m_pipelines, fill its buffers and go through Draw or Copy.
class CommonPipelinesTest : public PipelineFixture
{
protected:
    void TearDown() override
    {
        // The pipelines go first, while the context their buffers and states were made with still
        // exists.
        m_pipelines.Release();
        PipelineFixture::TearDown();
    }

    // One pass drawing vertices (4 as a strip, or indexed) with the bindings into target.
    void Draw(CZebTexture* target, CZebGraphicsPipelineState* pipeline,
              const std::vector<SZebResourceBinding>& entries, CZebBuffer* vertices,
              CZebBuffer* indices = nullptr, int32_t indexCount = 0, const float* clear = nullptr)
    {
        // A fatal assertion in a helper returns from that helper alone. The calling test runs on,
        // so pixel checks after it may fail as well.
        ASSERT_NE(pipeline, nullptr);
        CZebShaderResourceBindings* set =
            m_context->CreateShaderResourceBindings(entries.data(), entries.size());
        ASSERT_NE(set, nullptr);
        CZebGraphicsRenderTarget* rt = CreateTextureRenderTarget(target);
        // Without a clear colour the load action stays as CreateTextureRenderTarget set it.
        // Blending tests must pass one, since their result depends on what is already in the
        // target.
        if (clear) {
            rt->colorLoadAction = ZEB_LOAD_CLEAR;
            std::memcpy(rt->clearColor, clear, sizeof(float) * 4);
        }
        CZebCommandBuffer* cb = m_context->BeginCommandEncoding(0);
        ASSERT_NE(cb, nullptr);
        cb->BeginGraphicsPass(rt, 0);
        cb->SetGraphicsPipelineState(pipeline);
        // The viewport covers the whole target, so clip coordinates from -1 to 1 span it edge to
        // edge.
        cb->SetViewport({0, 0, float(target->Size().width), float(target->Size().height), 0, 1});
        const SZebVertexBufferBinding vb{vertices, 0};
        cb->SetVertexBuffers(&vb, 1, indices, 0, false);
        cb->SetShaderResourceBindings(set);
        if (indices)
            cb->DrawIndexed(indexCount, 0, 0, 1, 0);
        else
            cb->Draw(4, 0, 1, 0);
        cb->EndGraphicsPass();
        // Ending the encoding also commits the staged buffer writes, ahead of the recorded
        // commands. The render target and the binding set are released only afterwards, as the
        // pass refers to them until then.
        m_context->EndCommandEncoding();
        rt->Release();
        set->Release();
    }

    // Draws one of the variant's four ready-made quads with the variant's own sampler, so the
    // caller chooses the orientation by index and needs no vertex data.
    void Copy(CZebTexture* source, CZebTexture* target, int32_t variant, int32_t quad,
              const float* clear = nullptr)
    {
        const SNvCopyTexture2DPipeline& copy = m_pipelines.GetCopyTexture2D(variant);
        Draw(target, copy.pipeline, {SZebResourceBinding::InitTexture(0, 3, source, copy.sampler)},
             copy.quads[quad], nullptr, 0, clear);
    }

    // Stages the bytes without sending them: they reach the buffer at the next commit, normally
    // the one inside Draw. The mapping starts at offset 0, so size must not exceed the buffer.
    void WriteBuffer(CZebBuffer* buffer, const void* data, int32_t size)
    {
        void* mapped = m_context->MapBufferRange(buffer, 0, size);
        ASSERT_NE(mapped, nullptr);
        std::memcpy(mapped, data, size_t(size));
        m_context->UnmapBufferRange(mapped);
    }

    // Reads one channel of a tightly packed image with four bytes per pixel. For w = 4, x = 2, y =
    // 1 and c = 3 the index is (4 + 2) * 4 + 3 = 27.
    static uint8_t At(const std::vector<uint8_t>& image, int w, int x, int y, int c)
    {
        return image[size_t((y * w + x) * 4 + c)];
    }

    CNvCommonPipelines m_pipelines;
};

// Expands a 16-bit half float: one sign bit, five exponent bits, ten mantissa bits. 0x3C00 has e =
// 15 and m = 0, so 1024 * 2^-10 gives 1. Exponent 0 covers zero and the subnormals, which lack the
// implied 1024. The value must be finite, as exponent 31 has no case of its own.
double Half(uint16_t h)
{
    const int e = (h >> 10) & 31, m = h & 1023;
    const double v = e == 0 ? std::ldexp(m, -24) : std::ldexp(1024 + m, e - 25);
    return (h & 0x8000) ? -v : v;
}

// Pixel (x, y) of the source a quad shows at (x, y) of the output, for a top-down source.
std::pair<int, int> SourceOf(int quad, int x, int y, int w, int h)
{
    // The default case stands for NV_QUAD_MIRRORED, which reverses both axes. In a 13 by 7 image,
    // output pixel (0, 0) then comes from (12, 6), while NV_QUAD_IDENTITY takes it from (0, 6).
    switch (quad) {
    case NV_QUAD_FLIPPED:
        return {x, y};
    case NV_QUAD_IDENTITY:
        return {x, h - 1 - y};
    case NV_QUAD_FLIPPED_MIRRORED:
        return {w - 1 - x, y};
    default:
        return {w - 1 - x, h - 1 - y};
    }
}

} // namespace

TEST_F(CommonPipelinesTest, CopyTexture2DQuadsReadBackPixelExact)
{
    // Unequal sides make swapped axes visible. Source and target have the same size, so each
    // output pixel corresponds to one texel and exact equality can be demanded.
    const int w = 13, h = 7;
    const std::vector<uint8_t> pixels = Gradient(w, h);
    ResourcePtr<CZebTexture> source(MakeTexture(w, h, &pixels));
    // SourceOf is written for a top-down source, so its table would not apply to a bottom-up one.
    ASSERT_FALSE(source->IsBottomUp());
    for (int quad = 0; quad < 4; ++quad) {
        SCOPED_TRACE(quad);
        ResourcePtr<CZebTexture> target(MakeTexture(w, h));
        Copy(source.get(), target.get(), 0, quad);
        const std::vector<uint8_t> out = Read(target.get());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto s = SourceOf(quad, x, y, w, h);
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(At(out, w, x, y, c), At(pixels, w, s.first, s.second, c)) << x << "," << y;
            }
    }
    // The choice of quad for a source: upright unless flipped, mirrored on request.
    EXPECT_EQ(CNvCommonPipelines::QuadFor(source.get(), false, false), NV_QUAD_FLIPPED);
    // Flipping this top-down source selects the identity quad, which SourceOf reads from the last
    // row upwards. The upright choice is the flipped quad, which keeps (x, y) as it is.
    EXPECT_EQ(CNvCommonPipelines::QuadFor(source.get(), true, false), NV_QUAD_IDENTITY);
    EXPECT_EQ(CNvCommonPipelines::QuadFor(source.get(), false, true), NV_QUAD_FLIPPED_MIRRORED);
    EXPECT_EQ(CNvCommonPipelines::QuadFor(source.get(), true, true), NV_QUAD_MIRRORED);
}

TEST_F(CommonPipelinesTest, VariantsBlendPremultipliedAndOutOfRangeMeansZero)
{
    // Index 7 lies outside the variants and falls back to variant 0, whereas 1 has a pipeline of
    // its own.
    EXPECT_EQ(m_pipelines.GetCopyTexture2D(7).pipeline, m_pipelines.GetCopyTexture2D(0).pipeline);
    EXPECT_NE(m_pipelines.GetCopyTexture2D(1).pipeline, m_pipelines.GetCopyTexture2D(0).pipeline);

    // A premultiplied half-transparent red over opaque blue.
    const std::vector<uint8_t> red(4 * 4 * 4, 0);
    std::vector<uint8_t> src(red);
    // Premultiplied means the colour is already scaled by alpha: full red at alpha 128 is stored
    // as red 128.
    for (size_t i = 0; i < src.size(); i += 4) {
        src[i] = 128;
        src[i + 3] = 128;
    }
    ResourcePtr<CZebTexture> source(MakeTexture(4, 4, &src));
    const float blue[4] = {0, 0, 1, 1};
    for (int variant : {0, 1}) {
        ResourcePtr<CZebTexture> target(MakeTexture(4, 4));
        Copy(source.get(), target.get(), variant, NV_QUAD_FLIPPED, blue);
        const auto out = Read(target.get());
        EXPECT_EQ(At(out, 4, 1, 1, 0), 128);
        // Blending keeps 255 * (1 - 128/255) = 127 of the blue and raises alpha to 128 + 127 =
        // 255. Variant 0 overwrites, which leaves blue 0 and alpha 128. Red is 128 either way
        // because the background has none.
        EXPECT_NEAR(At(out, 4, 1, 1, 2), variant == 1 ? 127 : 0, 1) << variant;
        EXPECT_NEAR(At(out, 4, 1, 1, 3), variant == 1 ? 255 : 128, 1) << variant;
    }
    // Half-float variants render into RGBA16F targets.
    ResourcePtr<CZebTexture> half(MakeTexture(4, 4, nullptr, ZEB_FORMAT_RGBA16F));
    Copy(source.get(), half.get(), 2, NV_QUAD_FLIPPED);
    std::vector<uint16_t> texels(4 * 4 * 4);
    // A row is 4 pixels of 8 bytes, four channels of two bytes each. Element 3 is therefore the
    // alpha of the first pixel.
    ASSERT_TRUE(m_context->DownloadTextureImage(half.get(), texels.data(), 4 * 8, 0, 0, 4, 4, 0, 0));
    EXPECT_NEAR(Half(texels[3]), 128 / 255.0, 0.001);
}

TEST_F(CommonPipelinesTest, SecondGetLoadsNoShaderAndMakesNoGLCall)
{
    ASSERT_NE(m_pipelines.GetDrawTexture2D(2).pipeline, nullptr);
    // Set up after the first Get, which is allowed to build. From here on a repeated Get must be
    // answered without a single GL call.
    CountingGlTable counting(Ogl()->GL());
    const SNvDrawTexture2DPipeline& again = m_pipelines.GetDrawTexture2D(2);
    EXPECT_NE(again.pipeline, nullptr);
    EXPECT_EQ(counting.Total(), 0);
    // Every set builds.
    EXPECT_NE(m_pipelines.GetDrawIdentityTexture2D(0).pipeline, nullptr);
    EXPECT_NE(m_pipelines.GetDrawTexture2DWithRGBGain(3).pipeline, nullptr);
    EXPECT_NE(m_pipelines.GetDrawSmoothTexture2D(0, true).pipeline, nullptr);
    EXPECT_NE(m_pipelines.GetSetAlpha(1).pipeline, nullptr);
    // Variants share one uniform buffer, so values written for one variant replace those of
    // another.
    EXPECT_EQ(m_pipelines.GetDrawTexture2D(0).uniforms, m_pipelines.GetDrawTexture2D(3).uniforms);
}

TEST_F(CommonPipelinesTest, OpacityGainAndAlphaPictureDraws)
{
    // Alpha is 200 as well as the colours, so a draw that scales colour but not alpha can be told
    // apart.
    std::vector<uint8_t> grey(4 * 4 * 4, 200);
    ResourcePtr<CZebTexture> source(MakeTexture(4, 4, &grey));

    const SNvDrawIdentityTexture2DPipeline& identity = m_pipelines.GetDrawIdentityTexture2D(0);
    const float half = 0.5f;
    // The whole uniform data is a single float, the opacity: 200 * 0.5 gives the 100 expected
    // below.
    WriteBuffer(identity.uniforms, &half, 4);
    ResourcePtr<CZebTexture> a(MakeTexture(4, 4));
    ResourcePtr<CZebSampler> sampler(m_context->GetCachedSampler(0, SZebSamplerDesc()));
    Draw(a.get(), identity.pipeline,
         {SZebResourceBinding::InitBuffer(0, 3, identity.uniforms),
          SZebResourceBinding::InitTexture(1, 3, source.get(), sampler.get())},
         identity.quads[0]);
    EXPECT_NEAR(At(Read(a.get()), 4, 2, 2, 0), 100, 1);

    // RGB gain 2 into half float: colour above 1, alpha unchanged.
    const SNvDrawTexture2DPipeline& gain = m_pipelines.GetDrawTexture2DWithRGBGain(2);
    // Eighteen floats, 72 bytes: an identity matrix in the first sixteen and the gain of 2 in the
    // last.
    float uniforms[18] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1.0f, 2.0f};
    WriteBuffer(gain.uniforms, uniforms, 72);
    WriteBuffer(gain.vertices, FullQuadVertices(), 64);
    ResourcePtr<CZebTexture> b(MakeTexture(4, 4, nullptr, ZEB_FORMAT_RGBA16F));
    Draw(b.get(), gain.pipeline,
         {SZebResourceBinding::InitBuffer(0, 3, gain.uniforms),
          SZebResourceBinding::InitTexture(1, 3, source.get(), sampler.get())},
         gain.vertices);
    std::vector<uint16_t> texels(64);
    ASSERT_TRUE(m_context->DownloadTextureImage(b.get(), texels.data(), 32, 0, 0, 4, 4, 0, 0));
    // 2 * 200 / 255 is about 1.57. An 8-bit target would cut it off at 1, which is why this draw
    // goes into RGBA16F.
    EXPECT_NEAR(Half(texels[0]), 2 * 200 / 255.0, 0.002);
    EXPECT_NEAR(Half(texels[3]), 200 / 255.0, 0.001);

    // SetAlpha: the picture times the alpha picture's red channel.
    std::vector<uint8_t> mask(4 * 4 * 4, 0);
    // Only the red channel is filled, 255 in the two left columns and 0 in the two right ones, so
    // a shader reading another channel would get 0 everywhere.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            mask[size_t((y * 4 + x) * 4)] = x < 2 ? 255 : 0;
    ResourcePtr<CZebTexture> alpha(MakeTexture(4, 4, &mask));
    const SNvSetAlphaPipeline& setAlpha = m_pipelines.GetSetAlpha(0);
    // Position, texture coordinate and alpha coordinate: both pictures upright.
    const float v[24] = {-1, -1, 0, 1, 0, 1, 1, -1, 1, 1, 1, 1, -1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0};
    // Four vertices of six floats make 96 bytes.
    WriteBuffer(setAlpha.vertices, v, 96);
    ResourcePtr<CZebTexture> c(MakeTexture(4, 4));
    Draw(c.get(), setAlpha.pipeline,
         {SZebResourceBinding::InitTexture(0, 3, source.get(), setAlpha.samplers[0]),
          SZebResourceBinding::InitTexture(1, 3, alpha.get(), setAlpha.samplers[1])},
         setAlpha.vertices);
    const auto out = Read(c.get());
    EXPECT_EQ(At(out, 4, 0, 1, 0), 200);
    // Column 3 lies under the zero half of the mask, and colour vanishes together with alpha, as
    // premultiplied output requires.
    EXPECT_EQ(At(out, 4, 3, 1, 0), 0);
    EXPECT_EQ(At(out, 4, 3, 1, 3), 0);
}

TEST_F(CommonPipelinesTest, SmoothEdgeFadesOverItsFringeAlsoAfterAForeignVertexArray)
{
    // At 64 pixels one pixel is 2/64 of clip space. The half-size quad spans -0.5 to 0.5, that is
    // pixels 16 to 48, and the 8-pixel fringe on the left starts at 8.
    const int w = 64, h = 64;
    std::vector<uint8_t> white(size_t(w * h * 4), 255);
    ResourcePtr<CZebTexture> source(MakeTexture(w, h, &white));
    const SNvDrawSmoothTexture2DPipeline& smooth = m_pipelines.GetDrawSmoothTexture2D(0, false);
    // mvp scales the unit quad to half the target; 8 pixels of fringe.
    struct
    {
        float mvp[16];
        float pixelSize[2];
        float edgeSize;
        float opacity;
        float texMat[12]; // mat3 in std140: three vec4 columns
    } u = {{0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
           {2.0f / w, 2.0f / h},
           8.0f,
           1.0f,
           {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}};
    // 64 + 8 + 4 + 4 + 48 bytes add up to 128 with no gaps. Padding slipped in by a changed field
    // would shift everything after it in the block.
    static_assert(sizeof(u) == 128, "the smooth-edge uniform block is 128 bytes");
    WriteBuffer(smooth.uniforms, &u, 128);
    // Inner quad 0-3 at the corners of the unit quad; ring 4-11 at the same corners with offsets.
    const float corners[4][2] = {{-1, 1}, {-1, -1}, {1, 1}, {1, -1}};
    const float tex[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    // Twelve vertices of six floats: position, texture coordinate and fringe offset, 288 bytes in
    // all.
    float v[72];
    // The inner vertices carry a zero offset and so stay on the quad's edge.
    for (int i = 0; i < 4; ++i) {
        float* p = &v[i * 6];
        p[0] = corners[i][0], p[1] = corners[i][1], p[2] = tex[i][0], p[3] = tex[i][1], p[4] = 0, p[5] = 0;
    }
    // Ring, as the index list pairs them: 4 above and 5 left of corner 0, 6 left of and 7 below
    // corner 1, 8 above and 9 right of corner 2, 10 right of and 11 below corner 3.
    const float ringOffsets[8][2] = {{0, 1}, {-1, 0}, {-1, 0}, {0, -1}, {0, 1}, {1, 0}, {1, 0}, {0, -1}};
    // Two ring vertices share each corner, one pushed out along x and one along y. They repeat the
    // corner's position and texture coordinate and differ in the offset alone.
    const int ringCorners[8] = {0, 0, 1, 1, 2, 2, 3, 3};
    for (int i = 0; i < 8; ++i) {
        float* p = &v[(4 + i) * 6];
        const int c = ringCorners[i];
        p[0] = corners[c][0], p[1] = corners[c][1], p[2] = tex[c][0], p[3] = tex[c][1];
        p[4] = ringOffsets[i][0], p[5] = ringOffsets[i][1];
    }
    WriteBuffer(smooth.vertices, v, 288);
    ResourcePtr<CZebTexture> target(MakeTexture(w, h));
    ResourcePtr<CZebSampler> sampler(m_context->GetCachedSampler(0, SZebSamplerDesc()));
    // Transparent black makes everything beyond the fringe read as 0, and it wipes the first
    // round's picture before the second is drawn.
    const float clear[4] = {0, 0, 0, 0};
    // The second time GL code outside the engine has bound a vertex array object of its own
    // (without the index buffer) behind the engine's state cache: the pass must not draw through it.
    CNvOpenGLFunctions* gl = Ogl()->GL();
    // The capability flag and the function pointer are both required. Without them the second
    // round is skipped and the first still counts.
    const bool arrays = Ogl()->HasCap(ZEB_OGL_CAP_VERTEX_ARRAY) && gl->GenVertexArrays;
    for (bool foreignArray : {false, true}) {
        SCOPED_TRACE(foreignArray ? "after a foreign vertex array" : "engine state");
        GLuint foreign = 0;
        if (foreignArray) {
            if (!arrays)
                continue;
            gl->GenVertexArrays(1, &foreign);
            // Bound directly through the GL function table, so the engine is not told about it.
            gl->BindVertexArray(foreign);
        }
        Draw(target.get(), smooth.pipeline,
             {SZebResourceBinding::InitBuffer(0, 3, smooth.uniforms),
              SZebResourceBinding::InitTexture(1, 3, source.get(), sampler.get())},
             smooth.vertices, smooth.indices, 42, clear);
        if (foreign)
            gl->DeleteVertexArrays(1, &foreign);
        const auto out = Read(target.get());
        // Inner quad: pixels 16..47; fringe: 8 pixels outside it, fading; beyond: empty.
        EXPECT_EQ(At(out, w, 32, 32, 3), 255);
        EXPECT_EQ(At(out, w, 17, 32, 3), 255);
        // The centre of pixel 12 is 3.5 pixels outside the edge at 16, so a linear fade over 8
        // pixels would give about 143. The wide bounds leave the exact curve to the shader.
        const int fringe = At(out, w, 12, 32, 3);
        EXPECT_GT(fringe, 60);
        EXPECT_LT(fringe, 200);
        // Pixel 14 is nearer the quad than pixel 10, so it has to be the more opaque one.
        EXPECT_GT(At(out, w, 14, 32, 3), At(out, w, 10, 32, 3));
        EXPECT_EQ(At(out, w, 4, 32, 3), 0);
        EXPECT_EQ(At(out, w, 32, 4, 3), 0);
    }
}

TEST_F(CommonPipelinesTest, DrawParamsBufferContents)
{
    // Inputs come first, then the expected code, a and b. Outside mode 1 both floats are 1000,
    // even when values are passed. In mode 1 they are the values themselves, but with the flag set
    // the first fills both, so {203, 10} becomes 203 and 203.
    struct
    {
        int32_t mode;
        bool withValues;
        float values[2];
        bool flag;
        int32_t code;
        float a, b;
    } cases[] = {
        {2, true, {50, 0}, true, 2, 1000, 1000},
        {1, true, {400, 300}, false, 1, 400, 300},
        {5, false, {0, 0}, false, 0, 1000, 1000},
        {1, true, {203, 10}, true, 1, 203, 203},
    };
    for (const auto& c : cases) {
        CZebBuffer* buffer =
            m_pipelines.UpdateDrawParamsBuffer(c.mode, c.withValues ? c.values : nullptr, c.flag);
        ASSERT_NE(buffer, nullptr);
        ASSERT_FALSE(m_context->UploadManager()->PendingUploads().empty());
        // The parameters are read from the staging block while the upload is still pending, so no
        // GPU read-back is needed. The newest record is the last in the list.
        const SZebUploadRecord& record = m_context->UploadManager()->PendingUploads().back();
        ASSERT_EQ(record.buffer, buffer);
        int32_t code, flag;
        float a, b, hundred;
        std::memcpy(&code, record.block->memory, 4);
        std::memcpy(&a, record.block->memory + 4, 4);
        std::memcpy(&b, record.block->memory + 8, 4);
        std::memcpy(&hundred, record.block->memory + 12, 4);
        std::memcpy(&flag, record.block->memory + 16, 4);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
        EXPECT_EQ(hundred, 100.0f);
        EXPECT_EQ(flag, c.flag ? 1 : 0);
        // Done after the last use of record, since the commit empties the list it refers to.
        m_context->CommitBufferUploads();
    }
}

TEST_F(CommonPipelinesTest, HoldersGrowAsTheirRulesSay)
{
    SNvZebTextureHolder holder;
    holder.Init(ZEB_FORMAT_RGBA8, true, 128);
    // Sizes round up to multiples of 128: 1000 becomes 1024 and 500 becomes 512.
    ASSERT_TRUE(holder.Ensure(1000, 500, false));
    EXPECT_EQ(holder.texture->Size().width, 1024);
    EXPECT_EQ(holder.texture->Size().height, 512);
    CZebTexture* kept = holder.texture;
    // A smaller request keeps the same texture object, so pointers to it remain usable.
    ASSERT_TRUE(holder.Ensure(900, 300, false));
    EXPECT_EQ(holder.texture, kept);
    // 1280 exceeds the current width and forces a new texture. It is already 10 * 128, while 400
    // rounds up to 512.
    ASSERT_TRUE(holder.Ensure(1280, 400, false));
    EXPECT_EQ(holder.texture->Size().width, 1280);
    EXPECT_EQ(holder.texture->Size().height, 512);
    // With the last argument true the size must match exactly, so the larger texture is replaced
    // by one 1000 wide.
    ASSERT_TRUE(holder.Ensure(1000, 500, true));
    EXPECT_EQ(holder.texture->Size().width, 1000);
    holder.Release();
    // Works after Release without another Init. The size comes out as asked, although steps of 128
    // would have turned 1080 into 1152.
    ASSERT_TRUE(holder.Ensure(1920, 1080, false));
    EXPECT_EQ(holder.texture->Size().width, 1920);
    EXPECT_EQ(holder.texture->Size().height, 1080);
    holder.Release();

    SNvZebBufferHolder buffer;
    buffer.Init(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC);
    ASSERT_TRUE(buffer.Ensure(256, false));
    CZebBuffer* first = buffer.buffer;
    ASSERT_TRUE(buffer.Ensure(128, false));
    EXPECT_EQ(buffer.buffer, first);
    // The buffer holder follows the same rule: 128 fits into the 256 bytes already there, but an
    // exact request shrinks the buffer.
    ASSERT_TRUE(buffer.Ensure(128, true));
    EXPECT_EQ(buffer.buffer->ByteSize(), 128);
    buffer.Release();

    {
        // The last argument is the number of free buffers TrimFree keeps. Handing out 20 leaves
        // four for it to drop.
        CNvZebBufferPool pool(64, ZEB_BUFFER_USAGE_UNIFORM, 16);
        std::vector<CZebBuffer*> handed;
        for (int i = 0; i < 20; ++i)
            handed.push_back(pool.Acquire());
        // The references handed out are given back before RecycleAll, after which all 20 buffers
        // count as free.
        for (CZebBuffer* b : handed) {
            ASSERT_NE(b, nullptr);
            b->Release();
        }
        pool.RecycleAll();
        EXPECT_EQ(pool.FreeCount(), 20u);
        pool.TrimFree();
        EXPECT_EQ(pool.FreeCount(), 16u);
    }

    int created = 0;
    // The factory captures the counter and the fixture by reference, so the array must not call it
    // after either is gone.
    CNvZebTextureArray array(
        3,
        [&](int32_t, int32_t w, int32_t h) {
            ++created;
            return m_context->CreateRenderBuffer(0, ZEB_FORMAT_RGBA8, -1, SZebSize{w, h}, 1, 0);
        },
        128);
    // The last argument picks the sizing: 1 rounds up to steps of 128, so 700 becomes 768, 2 takes
    // over a larger size from another slot, and 0 uses the size as given.
    ASSERT_TRUE(array.EnsureTexture(0, 1000, 700, 1));
    EXPECT_EQ(array.GetTexture(0)->Size().width, 1024);
    EXPECT_EQ(array.GetTexture(0)->Size().height, 768);
    ASSERT_TRUE(array.EnsureTexture(0, 1000, 700, 1));
    EXPECT_EQ(created, 1);
    ASSERT_TRUE(array.EnsureTexture(1, 500, 500, 2)); // shares slot 0's larger size
    EXPECT_EQ(array.GetTexture(1)->Size().width, 1024);
    // Stays 64 wide, neither rounded to 128 nor matched to the 1024 of the other slots.
    ASSERT_TRUE(array.EnsureTexture(2, 64, 64, 0));
    EXPECT_EQ(array.GetTexture(2)->Size().width, 64);
    // Three slots means indices 0 to 2. A bad index or a zero side is refused with false, and
    // looking up a missing slot gives null.
    EXPECT_FALSE(array.EnsureTexture(3, 64, 64, 0));
    EXPECT_FALSE(array.EnsureTexture(0, 0, 64, 0));
    EXPECT_EQ(array.GetTexture(7), nullptr);
    array.ReleaseAll();
    EXPECT_EQ(array.GetTexture(0), nullptr);
}

TEST_F(CommonPipelinesTest, TextureQueriesReadGLNamesOfGpuFramesOnly)
{
    CNvComPtr<INvVideoFrameAllocator> host;
    ASSERT_EQ(NvCreateHostVideoFrameAllocator(0, host.ReleaseAndGetAddressOf()), NV_NOERROR);
    const SNvImagePosition pos = {8, 8, 0, 0};
    const SNvRational one = {1, 1};
    CNvComPtr<INvVideoFrame> hostFrame;
    ASSERT_EQ(
        host->AllocateVideoFrame(NV_PIXFMT_RGBA, &pos, &one, &one, 0, hostFrame.ReleaseAndGetAddressOf()),
        NV_NOERROR);
    // 0 means there is no GL texture to name, and a host frame and a null frame both get that
    // answer.
    EXPECT_EQ(NvGetFrameTextureGLName(hostFrame.Get()), 0u);
    EXPECT_FALSE(NvIsFrameTextureUpsideDown(hostFrame.Get()));
    EXPECT_EQ(NvGetFrameTextureGLName(nullptr), 0u);

    CNvComPtr<INvVideoFrameAllocator> gpu;
    ASSERT_EQ(NvCreateGpuVideoFrameAllocator(1 << 20, false, true, gpu.ReleaseAndGetAddressOf()), NV_NOERROR);
    CNvComPtr<INvVideoFrame> gpuFrame;
    ASSERT_EQ(gpu->AllocateVideoFrame(12, &pos, &one, &one, 0, gpuFrame.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    // The reported name must be that of the very texture the frame holds, and the next check makes
    // sure it is a real one.
    EXPECT_EQ(NvGetFrameTextureGLName(gpuFrame.Get()),
              Ogl()->GL() ? static_cast<CZebOglTexture*>(gpuFrame->GetTexture())->Name() : 0u);
    EXPECT_NE(NvGetFrameTextureGLName(gpuFrame.Get()), 0u);
    EXPECT_FALSE(NvIsFrameTextureUpsideDown(gpuFrame.Get())); // pool textures are bottom-up
    const std::vector<uint8_t> pixels = Gradient(4, 4);
    ResourcePtr<CZebTexture> uploaded(MakeTexture(4, 4, &pixels)); // uploaded rows are top-down
    EXPECT_TRUE(NvTextureOrientationFlagIsZero(uploaded.get()));
    // The frame goes back before its allocator is shut down.
    gpuFrame.Reset();
    gpu->Shutdown();
}
