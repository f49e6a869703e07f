/*
 * Draws one quad over the output with the picture and the matte bound side by side, using a
 * program borrowed from the resource manager's common pipelines. This class itself holds just the
 * two samplers, taken in InitRenderer and released in DoCleanupRenderer. RenderEffect checks
 * everything it needs before drawing, and up to the draw itself each failure copies the picture to
 * the output and still returns an error.
 */
#include "engine/effects/nv_set_alpha.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

void CNvSetAlphaDesc::DefineParams()
{
    DefineStringParam(100, 2, CNvString()); // alpha file
    DefineBoolParam(200, false);            // clip trim used
}

CNvSetAlpha::~CNvSetAlpha()
{
    // Called here because the base destructor can no longer reach this class's override.
    DoCleanupRenderer();
}

NvResult CNvSetAlpha::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    // Both textures are sampled with the same default description.
    const SZebSamplerDesc nearest;
    for (int i = 0; i < 2; ++i)
        m_samplers[i] = context->GetCachedSampler(i, nearest);
    // If only one sampler was obtained, the cleanup gives it back before the failure is returned.
    if (!m_samplers[0] || !m_samplers[1]) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvSetAlpha::PreparePrograms()
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    // The call is made for its effect of getting the program ready; the result is not needed. Only
    // variant 0 is prepared, and variant 2 is first asked for when a half-float output is
    // rendered.
    if (CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr)
        pipelines->GetSetAlpha(0);
}

void CNvSetAlpha::DoCleanupRenderer()
{
    for (auto& s : m_samplers)
        NvReleaseRef(s);
}

NvResult CNvSetAlpha::RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                                   INvEffectSettings*, INvEffectContext*, int32_t)
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    // The count is tested first, so inputs[1] is read only when it exists.
    if (count < 2 || !inputs[1]) {
        // Without a matte the picture passes unchanged; the caller learns it was not applied.
        NvCopyGpuVideoFrame(inputs[0], output, manager);
        return NV_E_FAIL;
    }
    CZebContext* context = CZebContext::GetCurrent();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    // These are the common pipelines' own indices: 2 for half-float output and 0 for other
    // formats.
    const int32_t variant = output->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F ? 2 : 0;
    // Points at an entry that belongs to the common pipelines, so it must not be released here.
    const SNvSetAlphaPipeline* program = pipelines ? &pipelines->GetSetAlpha(variant) : nullptr;
    CZebTexture* picture = inputs[0]->GetTexture();
    CZebTexture* matte = inputs[1]->GetTexture();
    // Nothing can be drawn without the program: fail with the picture shown rather than answer
    // success over undefined pixels.
    if (!context || !program || !program->pipeline || !program->vertices || !picture || !matte ||
        !output->GetTexture()) {
        NvError() << "The set-alpha program is not available! video effect=" << EffectName();
        NvCopyGpuVideoFrame(inputs[0], output, manager);
        return NV_E_FAIL;
    }
    float vertices[4][6];
    // Picture and matte may be stored in different row orders, for example the picture bottom-up
    // and the matte top-down. The quad is therefore filled for this pair on each render, with one
    // flag per texture.
    const bool bottomUp[2] = {picture->IsBottomUp(), matte->IsBottomUp()};
    NvFillQuadVertices(context, bottomUp, 2, &vertices[0][0]);
    // The vertex buffer belongs to the shared program and may still hold the corners of an earlier
    // draw, so it is rewritten before the pass is encoded. The block is four corners of six
    // floats, 96 bytes.
    if (!NvWriteGpuBuffer(program->vertices, vertices, sizeof(vertices))) {
        NvCopyGpuVideoFrame(inputs[0], output, manager);
        return NV_E_FAIL;
    }
    // The order matches the row-order flags above: picture first, matte second.
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitTexture(0, 3, picture, m_samplers[0]),
                                            SZebResourceBinding::InitTexture(1, 3, matte, m_samplers[1])};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = program->pipeline;
    pass.vertices = program->vertices;
    pass.bindings = entries;
    pass.bindingCount = 2;
    // From here a failure is only logged and returned; the picture is not copied.
    const NvResult r = NvEncodeGpuPass(pass);
    if (NV_FAILED(r))
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
    return r;
}

NvResult NvCreateSetAlphaDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    // Uses the same descriptor class as the effect factory below; the two must stay paired.
    return NvCreateBuiltinVideoEffectDescriptor<CNvSetAlphaDesc>(name, descriptor);
}

NvResult NvCreateSetAlpha(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                          uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvSetAlpha, CNvSetAlphaDesc>(name, manager, managerFlag, effect);
}
