#pragma once
// The plain baselines' textured-quad pass: a four-vertex strip drawn with a pipeline, its vertex
// buffer and its resource bindings into a texture, the way the engine's own passes draw theirs.

#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

// `load` is the target's colour load action (ZEB_LOAD_CLEAR, ZEB_LOAD_LOAD...), or -1 to keep the
// render target's default.
inline void BenchDrawQuadPass(CZebContext* context, CZebTexture* target, CZebGraphicsPipelineState* pipeline,
                              CZebBuffer* vertices, CZebShaderResourceBindings* bindings, int width, int height,
                              int32_t load = -1)
{
    SZebColorAttachment attachment;
    attachment.Init(target);
    CZebGraphicsRenderTarget* renderTarget = CZebGraphicsRenderTarget::Create(attachment, nullptr, 0);
    attachment.Release();
    if (load >= 0)
        renderTarget->colorLoadAction = load;
    CZebCommandBuffer* cb = context->BeginCommandEncoding(0);
    cb->BeginGraphicsPass(renderTarget, 0);
    cb->SetGraphicsPipelineState(pipeline);
    cb->SetViewport({0, 0, float(width), float(height), 0, 1});
    const SZebVertexBufferBinding vb{vertices, 0};
    cb->SetVertexBuffers(&vb, 1, nullptr, 0, false);
    cb->SetShaderResourceBindings(bindings);
    cb->Draw(4, 0, 1, 0);
    cb->EndGraphicsPass();
    context->EndCommandEncoding();
    renderTarget->Release();
}
