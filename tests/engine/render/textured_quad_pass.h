#pragma once
// The textured-quad drawing that the pipeline tests and the pipeline benchmark both measure: the
// pipeline of the embedded textured-quad shaders, a quad over the whole clip space and the
// recording of one draw pass. Kept free of GoogleTest so that the benchmark draws exactly what the
// tests check.

#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <cstdint>

namespace vantrel::test {

// A quad over the whole clip space whose texture coordinates put texel row 0 at the top of the
// render-layer image (the layer's origin is the top-left corner).
inline const float* FullQuadVertices()
{
    static const float v[16] = {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0};
    return v;
}

// The textured-quad pipeline for one colour format: both embedded stages and the layout of
// FullQuadVertices (position and texture coordinate, two floats each, in one buffer).
inline void DescribeTexturedQuadPipeline(SZebGraphicsPipelineDesc& desc, int32_t format)
{
    SZebRenderTargetFormat rtf;
    rtf.InitSingle(format, -1, -1, 0);
    desc.Init(rtf);
    SZebShaderStage vs, fs;
    LoadZebShaderStage(&vs, QStringLiteral(":/shaders/DrawTexture2DCommon.vert.kvc"), ZEB_STAGE_VERTEX, 0);
    LoadZebShaderStage(&fs, QStringLiteral(":/shaders/DrawTexture2DCommon.frag.kvc"), ZEB_STAGE_FRAGMENT, 0);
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
}

// A render target drawing into one texture, with an optional depth/stencil buffer.
inline CZebGraphicsRenderTarget* CreateTextureRenderTarget(CZebTexture* texture,
                                                           CZebRenderBuffer* depthStencil = nullptr)
{
    SZebColorAttachment a;
    a.Init(texture);
    CZebGraphicsRenderTarget* rt = CZebGraphicsRenderTarget::Create(a, depthStencil, 0);
    a.Release(); // the render target holds its own references
    return rt;
}

struct SQuadPass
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
inline void RecordQuadPass(CZebCommandBuffer* cb, CZebGraphicsRenderTarget* rt, const SQuadPass& p)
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

} // namespace vantrel::test
