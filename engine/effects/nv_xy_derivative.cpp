/*
 * Computes a picture's gradient terms with one full-frame GPU draw from input to output.
 * InitRenderer makes the samplers and the uniform buffer that later draws share, and RenderEffect
 * gets its pipeline from Program, uploads the neighbour step and encodes the quad. When the
 * pipeline is missing or the pass cannot be drawn, the input is copied to the output and the call
 * still returns an error.
 */
#include "engine/effects/nv_xy_derivative.h"

#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

namespace {

// Equals the size of the four-float step array in RenderEffect, so one upload fills the buffer
// exactly.
constexpr int32_t kUniformBytes = 16; // sampleStep, padded as std140 rounds the block

} // namespace

CNvXYDerivative::~CNvXYDerivative()
{
    // Must happen here: once the base destructor runs, a virtual call no longer reaches this
    // override.
    DoCleanupRenderer();
}

NvResult CNvXYDerivative::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    m_nearest = context->GetCachedSampler(0, SZebSamplerDesc());
    m_linear = context->GetCachedSampler(0, linear);
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    // All or nothing: if one resource is missing, those already obtained are given back before
    // failing.
    if (!m_nearest || !m_linear || !m_uniforms) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvXYDerivative::PreparePrograms()
{
    // Builds only slot 0 ahead of time; the half-float pipeline waits for the first output that
    // needs it.
    Program(0);
}

void CNvXYDerivative::DoCleanupRenderer()
{
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_linear);
    NvReleaseRef(m_uniforms);
    for (auto& p : m_programs)
        NvReleaseRef(p);
}

// Builds the pipeline on first use and keeps it in its slot: 1 for half-float outputs, 0 for the
// others. A null result stays in the slot, so the next call tries again.
CZebGraphicsPipelineState* CNvXYDerivative::Program(int index)
{
    CZebGraphicsPipelineState*& p = m_programs[index];
    if (!p)
        p = NvCreateQuadProgram(CZebContext::GetCurrent(), index == 1,
                                QStringLiteral(":/shaders/XYDerivative.vert.kvc"),
                                QStringLiteral(":/shaders/XYDerivative.frag.kvc"), 2,
                                "Failed to load the XY derivative shaders!", EffectName());
    return p;
}

NvResult CNvXYDerivative::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                       INvEffectSettings*, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    INvVideoEffectResourceManager* manager = ResourceManager();
    // The pipeline has to suit the target it draws into, so the output's format decides, not the
    // input's.
    const int index = IsHalfFloatGpuFrame(output) ? 1 : 0;
    CZebGraphicsPipelineState* program = Program(index);
    if (!program) {
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_E_FAIL;
    }
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    CZebTexture* source = input->GetTexture();
    CZebTexture* target = output->GetTexture();
    bool drawn = false;
    if (pipelines && source && target) {
        // The step is one output pixel in texture coordinates: a 1920x1080 target gives 1/1920
        // across and 1/1080 vertically.
        const SZebSize inSize = source->Size(), outSize = target->Size();
        // "Top" neighbours lie up the picture in either row order.
        const float step[4] = {1.0f / float(outSize.width),
                               (source->IsBottomUp() ? 1.0f : -1.0f) / float(outSize.height), 0, 0};
        // At equal sizes the samples land on texels and need no filtering; otherwise they fall
        // between texels and are interpolated.
        const bool sameSize = inSize.width == outSize.width && inSize.height == outSize.height;
        const SZebResourceBinding entries[2] = {
            SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
            SZebResourceBinding::InitTexture(1, 3, source, sameSize ? m_nearest : m_linear)};
        SNvGpuPassDesc pass;
        pass.target = target;
        pass.pipeline = program;
        pass.vertices =
            pipelines->GetCopyTexture2D(2 * index).quads[CNvCommonPipelines::QuadFor(source, false, false)];
        pass.bindings = entries;
        pass.bindingCount = 2;
        // The upload comes first, and its failure skips the draw, which would otherwise use an
        // earlier frame's step.
        drawn = NvWriteGpuBuffer(m_uniforms, step, sizeof(step)) && NV_SUCCEEDED(NvEncodeGpuPass(pass));
    }
    // Also reached without a resource manager or when either frame has no texture.
    if (!drawn) {
        // Success over an unwritten output would pass garbage on: show the input and fail.
        NvError() << "The XY derivative cannot be drawn! video effect=" << EffectName();
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

NvResult NvCreateXyDerivativeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvXYDerivativeDesc>(name, descriptor);
}

NvResult NvCreateXYDerivative(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                              uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvXYDerivative, CNvXYDerivativeDesc>(name, manager, managerFlag,
                                                                            effect);
}
