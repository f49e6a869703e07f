/*
 * Smooths a GPU frame in two passes that share one kernel. RenderEffect scales the radius to the
 * output, derives tap count and spacing from it, then blurs along x into an intermediate and along
 * y into the output. EnsureProgram supplies the program and uniform buffer for that tap count,
 * built on first use and kept until DoCleanupRenderer. InitRenderer has to come first, since it
 * obtains the two samplers the passes choose between.
 */
#include "engine/effects/nv_surface_blur.h"

#include "engine/effects/nv_effect_param_reads.h"

#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_tap_kernel.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <cmath>

namespace {

constexpr int32_t kUniformBytes = 16; // sampleStep, distNormFactor, padded as std140 rounds the block

} // namespace

void CNvSurfaceBlurDesc::DefineParams()
{
    // RenderEffect repeats these ranges, 0 to 1 and 0 to 20, as literals and caps the kernel at
    // 20, so a changed limit has to be changed there too.
    DefineFloatParam(NV_SURFACE_BLUR_PARAM_THRESHOLD, 0.1, 0, 1);
    DefineFloatParam(NV_SURFACE_BLUR_PARAM_RADIUS, 1, 0, 20);
}

CNvSurfaceBlur::~CNvSurfaceBlur()
{
    // Called here because virtual dispatch from the base destructor would no longer reach this
    // class's override.
    DoCleanupRenderer();
}

bool CNvSurfaceBlur::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                   int32_t, int32_t* inputIndex)
{
    // Only a radius of practically zero passes through. A negative one such as -3 does not: it
    // goes to RenderEffect, which clamps it to 0.
    if (!settings || std::fabs(float(settings->GetFloatParam(NV_SURFACE_BLUR_PARAM_RADIUS))) > 0.00001f)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvSurfaceBlur::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    SZebSamplerDesc nearest, linear;
    linear.minFilter = linear.magFilter = 2;
    m_nearest = context->GetCachedSampler(0, nearest);
    m_linear = context->GetCachedSampler(0, linear);
    if (!m_nearest || !m_linear) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvSurfaceBlur::PreparePrograms()
{
    // Loads one variant ahead, five taps (a radius from 2 up to 4) for targets that are not half
    // float; the others are built when a render first needs them.
    EnsureProgram(0, 5);
}

void CNvSurfaceBlur::DoCleanupRenderer()
{
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_linear);
    for (auto& entry : m_uniforms)
        NvReleaseRef(entry.second);
    // The entries must go along with the references: EnsureProgram rebuilds only where it finds
    // null, so a released pointer left here would be used again.
    m_uniforms.clear();
    for (auto& byIndex : m_programs) {
        for (auto& entry : byIndex)
            NvReleaseRef(entry.second);
        byIndex.clear();
    }
}

bool CNvSurfaceBlur::EnsureProgram(int index, int taps)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    const QString n = QString::number(taps);
    // Indexing the map inserts null for a new tap count, and the reference lets the result be
    // stored in place. A null left by a failed load is tried again at the next call.
    CZebGraphicsPipelineState*& program = m_programs[index][taps];
    if (!program)
        program = NvCreateQuadProgram(context, index == 1,
                                      QStringLiteral(":/shaders/HighpassSample") + n + ".vert.kvc",
                                      QStringLiteral(":/shaders/Highpass1stPassSample") + n + ".frag.kvc", 2,
                                      "Failed to load the surface blur shaders!", EffectName());
    CZebBuffer*& uniforms = m_uniforms[taps];
    if (program && !uniforms)
        uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    return program && uniforms;
}

NvResult CNvSurfaceBlur::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                      INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    INvVideoEffectResourceManager* manager = ResourceManager();
    // Read within the declared ranges: a negative radius would name a variant that does not exist.
    // The radius is a length on the timeline's picture: a smaller preview or export smooths the same
    // part of the picture. The tap count stops at the declared largest radius's; beyond it (a frame
    // larger than the timeline) the taps are spread further apart.
    const float radius = float(NvParamInRange(settings->GetFloatParam(NV_SURFACE_BLUR_PARAM_RADIUS), 0, 20) *
                               NvFrameLengthScale(output));
    const double threshold = NvParamInRange(settings->GetFloatParam(NV_SURFACE_BLUR_PARAM_THRESHOLD), 0, 1);
    // With radius 20 and a length scale of 1.5 the radius is 30: the kernel stays at 23 taps with
    // half 11, and the spacing grows from 20/11 to 30/11 texels.
    const SNvTapKernel kernel = NvTapKernelForRadius(std::min(radius, 20.0f));
    const int index = IsHalfFloatGpuFrame(output) ? 1 : 0;
    if (!EnsureProgram(index, kernel.taps)) {
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_E_FAIL;
    }
    CZebContext* context = CZebContext::GetCurrent();
    if (!context || !input->GetTexture() || !output->GetTexture())
        return NV_E_FAIL;

    CNvComPtr<INvVideoFrame> intermediate;
    const NvResult r = NvAllocateIntermediate(manager, output, intermediate.ReleaseAndGetAddressOf());
    if (NV_FAILED(r))
        return r;

    CZebTexture* source = input->GetTexture();
    CZebTexture* middle = intermediate->GetTexture();
    const SZebSize inSize = source->Size(), outSize = output->GetTexture()->Size();
    const float k = float(kernel.half);
    // Radius 2 gives 5 taps, half 2 and a spacing of 1 texel, so this is true. Radius 6 gives 9
    // taps, half 4 and a spacing of 1.5, so taps fall between texels and need the linear sampler.
    const bool whole = NvIsWholeTapStep(radius, kernel.half);
    const float factor = NvDistNormFactor(threshold);
    CZebBuffer* uniforms = m_uniforms[kernel.taps];
    CNvCommonPipelines* pipelines = manager->GetCommonPipelines();
    const SNvCopyTexture2DPipeline* copy = pipelines ? &pipelines->GetCopyTexture2D(2 * index) : nullptr;

    // The step is counted in output texels, so whole steps meet source texel centres only when the
    // sizes agree. The second pass reads the intermediate, allocated from the output, and tests
    // the step alone.
    const bool sameSize = inSize.width == outSize.width && inSize.height == outSize.height;
    // Step x, step y, weighting factor, padding. Steps are in texture coordinates: radius 2 on a
    // width of 1920 gives 2 / 1920 / 2, one texel.
    const float first[4] = {radius / float(outSize.width) / k, 0, factor, 0};
    const SZebResourceBinding firstEntries[2] = {
        SZebResourceBinding::InitBuffer(0, 3, uniforms),
        SZebResourceBinding::InitTexture(1, 3, source, whole && sameSize ? m_nearest : m_linear)};
    SNvGpuPassDesc pass;
    pass.target = middle;
    pass.pipeline = m_programs[index][kernel.taps];
    pass.vertices = copy ? copy->quads[CNvCommonPipelines::QuadFor(source, false, false)] : nullptr;
    pass.bindings = firstEntries;
    pass.bindingCount = 2;
    // Both passes use the same buffer, so each writes its values just before its own encode; a
    // failed write skips the draw.
    bool drawn = NvWriteGpuBuffer(uniforms, first, sizeof(first)) && NV_SUCCEEDED(NvEncodeGpuPass(pass));

    const float second[4] = {0, radius / float(outSize.height) / k, factor, 0};
    const SZebResourceBinding secondEntries[2] = {
        SZebResourceBinding::InitBuffer(0, 3, uniforms),
        SZebResourceBinding::InitTexture(1, 3, middle, whole ? m_nearest : m_linear)};
    // The pipeline and binding count carry over from the first pass.
    pass.target = output->GetTexture();
    pass.vertices = copy ? copy->quads[CNvCommonPipelines::QuadFor(middle, false, false)] : nullptr;
    pass.bindings = secondEntries;
    drawn =
        drawn && NvWriteGpuBuffer(uniforms, second, sizeof(second)) && NV_SUCCEEDED(NvEncodeGpuPass(pass));
    if (!drawn) {
        // A skipped pass would leave the output half-made: show the input and say so.
        NvError() << "The surface blur passes cannot be drawn! video effect=" << EffectName();
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

NvResult NvCreateSurfaceBlurDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvSurfaceBlurDesc>(name, descriptor);
}

NvResult NvCreateSurfaceBlur(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                             uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvSurfaceBlur, CNvSurfaceBlurDesc>(name, manager, managerFlag, effect);
}
