#pragma once
// Shared by the benchmarks of the composite effects (glow, skin): a stand-in step that copies its
// input, the descriptor it is made with, and one full-frame draw issued straight through the render
// layer, which the direct baselines are built from.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"

#include <cstdint>

// A stand-in step's descriptor: parameter 100 in 0 … 1000 (default 1) and the given parameter in
// 0 … 1 (default 0), the ids the composite sets on its steps.
class CBenchStepDesc : public CNvBaseEffectDescriptor
{
public:
    CBenchStepDesc(const CNvByteArray& name, int32_t secondParam)
        : CNvBaseEffectDescriptor(name), m_secondParam(secondParam)
    {
    }

protected:
    uint32_t GetEffectFlags() override { return 0xC3; }
    void DefineParams() override
    {
        DefineFloatParam(100, 1, 0, 1000);
        DefineFloatParam(m_secondParam, 0, 0, 1);
    }

private:
    int32_t m_secondParam;
};

// A step that copies its input: the frame flow of the chain without the step's own cost.
class CBenchCopyStep : public CNvBaseGPUVideoEffect
{
protected:
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output, INvEffectSettings*,
                          INvEffectContext*, int32_t) override
    {
        NvCopyGpuVideoFrame(inputs[0], output, ResourceManager());
        return NV_NOERROR;
    }
};

// One draw of a four-vertex strip over the whole destination with the given bindings.
inline void EncodeFullFramePass(CZebContext* context, CZebTexture* destination,
                                CZebGraphicsPipelineState* pipeline, CZebBuffer* vertices,
                                const SZebResourceBinding* entries, int count)
{
    CZebShaderResourceBindings* bindings = context->CreateShaderResourceBindings(entries, size_t(count));
    SZebColorAttachment attachment;
    attachment.Init(destination);
    CZebGraphicsRenderTarget* target = CZebGraphicsRenderTarget::Create(attachment, nullptr, 0);
    attachment.Release();
    CZebCommandBuffer* cb = context->BeginCommandEncoding(0);
    cb->BeginGraphicsPass(target, 0);
    cb->SetGraphicsPipelineState(pipeline);
    const SZebSize size = destination->Size();
    cb->SetViewport({0, 0, float(size.width), float(size.height), 0, 1});
    const SZebVertexBufferBinding vb{vertices, 0};
    cb->SetVertexBuffers(&vb, 1, nullptr, 0, false);
    cb->SetShaderResourceBindings(bindings);
    cb->Draw(4, 0, 1, 0);
    cb->EndGraphicsPass();
    context->EndCommandEncoding();
    target->Release();
    bindings->Release();
}
