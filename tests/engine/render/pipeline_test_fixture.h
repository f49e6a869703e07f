#pragma once
// Shared set-up of the pipeline tests: the textured-quad pipeline of the embedded shaders, quad
// vertex buffers, uniform buffers, textures and one-call passes with read-back.

#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/opengl/zeb_ogl_command_buffer.h"
#include "engine/render/opengl/zeb_ogl_pipeline_state.h"
#include "engine/render/opengl/zeb_shader.h"
#include "tests/engine/render/kvc_test_writer.h"
#include "tests/engine/render/render_test_fixture.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace vantrel::test {

// A quad over the whole clip space whose texture coordinates put texel row 0 at the top of the
// render-layer image (the layer's origin is the top-left corner).
inline const float* FullQuadVertices()
{
    static const float v[16] = {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0};
    return v;
}

inline std::vector<uint8_t> Gradient(int w, int h)
{
    std::vector<uint8_t> p(size_t(w * h * 4));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = &p[size_t((y * w + x) * 4)];
            q[0] = uint8_t(x * 255 / (w - 1));
            q[1] = uint8_t(y * 255 / (h - 1));
            q[2] = uint8_t((x * 7 + y * 13) & 0xFF);
            q[3] = 255;
        }
    return p;
}

class PipelineFixture : public RenderContextTest
{
protected:
    using Tweak = std::function<void(SZebGraphicsPipelineDesc&)>;

    static SZebShaderStage LoadStage(const char* path, int32_t stage)
    {
        SZebShaderStage s;
        LoadZebShaderStage(&s, QString::fromLatin1(path), stage, 0);
        return s;
    }

    // The textured-quad pipeline for one colour format.
    CZebGraphicsPipelineState* MakePipeline(int32_t format, const Tweak& tweak = {})
    {
        SZebRenderTargetFormat rtf;
        rtf.InitSingle(format, -1, -1, 0);
        SZebGraphicsPipelineDesc desc;
        desc.Init(rtf);
        SZebShaderStage vs = LoadStage(":/shaders/DrawTexture2DCommon.vert.kvc", ZEB_STAGE_VERTEX);
        SZebShaderStage fs = LoadStage(":/shaders/DrawTexture2DCommon.frag.kvc", ZEB_STAGE_FRAGMENT);
        desc.SetShaderStage(vs);
        desc.SetShaderStage(fs);
        vs.Release();
        fs.Release();
        SZebVertexLayout layout;
        const SZebVertexBufferLayout buffer{16, 0, 1};
        const SZebVertexAttribute attributes[2] = {{1, 0, 0, 0, -1}, {1, 8, 0, 1, -1}};
        layout.SetBuffers(&buffer, &buffer + 1);
        layout.SetAttributes(attributes, attributes + 2);
        desc.SetVertexLayout(layout);
        if (tweak)
            tweak(desc);
        return m_context->CreateGraphicsPipelineState(desc);
    }

    CZebBuffer* MakeVertexBuffer(const float* v = FullQuadVertices(), int floats = 16)
    {
        CZebBuffer* b =
            m_context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_STATIC, floats * 4);
        EXPECT_TRUE(b && b->UploadData(0, v, floats * 4));
        return b;
    }

    // The uniforms of the textured-quad shaders: identity mvp and an opacity.
    CZebBuffer* MakeUniforms(float opacity)
    {
        float data[20] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, opacity, 0, 0, 0};
        CZebBuffer* b = m_context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, 80);
        EXPECT_TRUE(b && b->UploadData(0, data, 80));
        return b;
    }

    CZebTexture* MakeTexture(int w, int h, const std::vector<uint8_t>* pixels = nullptr,
                             int32_t format = ZEB_FORMAT_RGBA8,
                             int32_t usage = ZEB_TEXTURE_USAGE_RENDER_TARGET)
    {
        CZebTexture* t = m_context->CreateTexture(format, {w, h}, 1, usage);
        EXPECT_TRUE(t && t->IsValid());
        if (t && pixels) {
            EXPECT_TRUE(m_context->UploadTextureImage(t, pixels->data(), w * 4, 0, 0, w, h, 0, 0));
        }
        return t;
    }

    std::vector<uint8_t> Read(CZebTexture* t)
    {
        const int w = t->Size().width, h = t->Size().height;
        std::vector<uint8_t> out(size_t(w * h * 4), 0xCD);
        EXPECT_TRUE(m_context->DownloadTextureImage(t, out.data(), w * 4, 0, 0, w, h, 0, 0));
        // Rendered textures keep GL's bottom-up rows: turn them into the layer's top-down image.
        if (t->IsBottomUp())
            for (int y = 0; y < h / 2; ++y)
                std::swap_ranges(out.begin() + y * w * 4, out.begin() + (y + 1) * w * 4,
                                 out.begin() + (h - 1 - y) * w * 4);
        return out;
    }

    CZebShaderResourceBindings* MakeBindings(CZebBuffer* uniforms, CZebTexture* texture)
    {
        SZebSamplerDesc nearest; // nearest filtering, clamped
        CZebSampler* sampler = m_context->GetCachedSampler(0, nearest);
        std::vector<SZebResourceBinding> entries = {SZebResourceBinding::InitBuffer(0, 3, uniforms),
                                                    SZebResourceBinding::InitTexture(1, 3, texture, sampler)};
        CZebShaderResourceBindings* set = m_context->CreateShaderResourceBindings(std::move(entries));
        if (sampler)
            sampler->Release(); // the set holds its own reference
        return set;
    }

    struct SPass
    {
        CZebTexture* target = nullptr;
        CZebGraphicsPipelineState* pipeline = nullptr;
        CZebShaderResourceBindings* bindings = nullptr;
        CZebBuffer* vertices = nullptr;
        int32_t loadAction = ZEB_LOAD_LOAD;
        float clear[4] = {0, 0, 0, 0};
        SZebViewport viewport{};
        bool fullViewport = true;
        SZebScissorRect scissor{-1, -1, -1, -1};
    };

    // One effect-style pass: begin, pipeline, viewport, vertices, bindings, a 4-vertex draw, end.
    void RunPass(const SPass& p, int passes = 1)
    {
        SZebColorAttachment a;
        a.Init(p.target);
        CZebGraphicsRenderTarget* rt = CZebGraphicsRenderTarget::Create(a, nullptr, 0);
        a.Release();
        rt->colorLoadAction = p.loadAction;
        std::memcpy(rt->clearColor, p.clear, sizeof(p.clear));
        CZebCommandBuffer* cb = m_context->BeginCommandEncoding(0);
        ASSERT_NE(cb, nullptr);
        for (int i = 0; i < passes; ++i)
            RecordPass(cb, rt, p);
        m_context->EndCommandEncoding();
        rt->Release();
    }

    static void RecordPass(CZebCommandBuffer* cb, CZebGraphicsRenderTarget* rt, const SPass& p)
    {
        cb->BeginGraphicsPass(rt, 0);
        cb->SetGraphicsPipelineState(p.pipeline);
        SZebViewport vp = p.viewport;
        if (p.fullViewport)
            vp = {0, 0, float(p.target->Size().width), float(p.target->Size().height), 0, 1};
        cb->SetViewport(vp);
        if (p.scissor.width >= 0)
            cb->SetScissor(p.scissor);
        const SZebVertexBufferBinding vb{p.vertices, 0};
        cb->SetVertexBuffers(&vb, 1, nullptr, 0, false);
        cb->SetShaderResourceBindings(p.bindings);
        cb->Draw(4, 0, 1, 0);
        cb->EndGraphicsPass();
    }
};

} // namespace vantrel::test
