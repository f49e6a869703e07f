/*
 * Filters a picture in two passes, along x into an intermediate texture and then along y into the
 * output, with bell-shaped tap weights and a flag for the inverse setting. The radius picks a tap
 * kernel, whose variant selects the shader program and the uniform buffer; both are made on first
 * use and kept until cleanup. Programs also depend on whether the output is half float, while
 * uniform buffers are shared between the two cases. Both passes use the same buffer, so each
 * writes its own step just before it draws.
 */
#include "engine/effects/nv_inflation.h"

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
#include <cstring>

namespace {

// weights[N] (stride 16), weightSum, theInverse, sampleStep.
int32_t UniformBytes(int variant)
{
    // Each weight takes 16 bytes and the four closing floats share the last 16. Variant 7 needs
    // 128 bytes: weights from 0, the sum at 112, the inverse flag at 116 and the step at 120.
    return 16 * variant + 16;
}

} // namespace

void CNvInflationEffectDesc::DefineParams()
{
    DefineFloatParam(NV_INFLATION_PARAM_RADIUS, 1, 0, 20);
    DefineBoolParam(NV_INFLATION_PARAM_INVERSE, false);
}

std::vector<float> CNvInflationEffect::TapWeights(int32_t variant, int32_t half)
{
    // Only the centre and one side are returned, as the kernel is symmetric, and the weights are
    // not normalised. Variant 7 with half 3 has sigma 2.25 and gives about 1, 0.91, 0.67 and 0.41.
    // The half must be above 0, since sigma is a divisor.
    const float sigma = 0.75f * float(half);
    std::vector<float> w(size_t(variant / 2 + 1));
    for (size_t k = 0; k < w.size(); ++k)
        w[k] = std::exp(-float(k * k) / (2.0f * sigma * sigma));
    return w;
}

CNvInflationEffect::~CNvInflationEffect()
{
    DoCleanupRenderer();
}

bool CNvInflationEffect::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings,
                                       INvEffectContext*, int32_t, int32_t* inputIndex)
{
    if (!settings || std::fabs(float(settings->GetFloatParam(NV_INFLATION_PARAM_RADIUS))) > 0.00001f)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvInflationEffect::InitRenderer()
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
    // If only one sampler was obtained, cleanup gives it back before the failure is reported.
    if (!m_nearest || !m_linear) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvInflationEffect::PreparePrograms()
{
    // Builds one common case ahead of the first frame. The result can be ignored, because
    // RenderEffect calls EnsureProgram again and a slot left null is retried.
    EnsureProgram(0, 7);
}

void CNvInflationEffect::DoCleanupRenderer()
{
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_linear);
    for (auto& entry : m_uniforms)
        NvReleaseRef(entry.second);
    m_uniforms.clear();
    // Must be emptied along with the buffers; otherwise a newly created buffer would be taken to
    // hold its weights already.
    m_writtenTaps.clear();
    for (auto& byIndex : m_programs) {
        for (auto& entry : byIndex)
            NvReleaseRef(entry.second);
        byIndex.clear();
    }
}

bool CNvInflationEffect::EnsureProgram(int index, int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    const QString base = QStringLiteral(":/shaders/InflationSample") + QString::number(variant);
    // A reference into the map, so the assignment below stores the program there; a variant seen
    // for the first time starts as null.
    CZebGraphicsPipelineState*& program = m_programs[index][variant];
    if (!program)
        program = NvCreateQuadProgram(context, index == 1, base + ".vert.kvc", base + ".frag.kvc", 2,
                                      "Failed to load the inflation shaders!", EffectName());
    CZebBuffer*& uniforms = m_uniforms[variant];
    if (program && !uniforms)
        uniforms =
            context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, UniformBytes(variant));
    return program && uniforms;
}

NvResult CNvInflationEffect::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                          INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    INvVideoEffectResourceManager* manager = ResourceManager();
    // Read within the declared range: a negative radius would give fewer than three taps.
    const float radius = float(NvParamInRange(settings->GetFloatParam(NV_INFLATION_PARAM_RADIUS), 0, 20));
    const bool inverse = settings->GetBoolParam(NV_INFLATION_PARAM_INVERSE);
    const SNvTapKernel kernel = NvTapKernelForRadius(radius);
    const int index = IsHalfFloatGpuFrame(output) ? 1 : 0;
    if (!EnsureProgram(index, kernel.variant)) {
        // The output still receives the unfiltered picture, although the call reports failure.
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_E_FAIL;
    }
    CZebContext* context = CZebContext::GetCurrent();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    if (!context || !pipelines || !input->GetTexture() || !output->GetTexture())
        return NV_E_FAIL;

    CNvComPtr<INvVideoFrame> intermediate;
    const NvResult r = NvAllocateIntermediate(manager, output, intermediate.ReleaseAndGetAddressOf());
    if (NV_FAILED(r))
        return r;

    CZebTexture* source = input->GetTexture();
    CZebTexture* middle = intermediate->GetTexture();
    const SZebSize inSize = source->Size(), midSize = middle->Size(), outSize = output->GetTexture()->Size();
    const int n = kernel.variant;
    const float q = float(kernel.half);
    const bool whole = NvIsWholeTapStep(radius, kernel.half);
    CZebBuffer* uniforms = m_uniforms[n];

    // The weights are written only when the tap count of this variant's buffer changes; each pass
    // then rewrites the inverse flag and its step.
    std::vector<float> block(size_t(UniformBytes(n) / 4), 0.0f);
    const bool writeWeights = m_writtenTaps.count(n) == 0 || m_writtenTaps[n] != kernel.taps;
    if (writeWeights) {
        const std::vector<float> w = TapWeights(n, kernel.half);
        float sum = 0;
        for (int i = 0; i < n; ++i) {
            // Mirrors the half table around the centre: for n = 7 the indices run 3, 2, 1, 0, 1,
            // 2, 3. With half 3 the sum comes to about 4.98.
            const float weight = w[size_t(std::abs(i - n / 2))];
            block[size_t(4 * i)] = weight;
            sum += weight;
        }
        block[size_t(4 * n)] = sum;
    }
    auto writePass = [&](float stepX, float stepY) {
        block[size_t(4 * n + 1)] = inverse ? 1.0f : 0.0f;
        block[size_t(4 * n + 2)] = stepX;
        block[size_t(4 * n + 3)] = stepY;
        if (writeWeights) {
            if (!NvWriteGpuBuffer(uniforms, block.data(), UniformBytes(n)))
                return false;
            // Recorded only after the write succeeded, so a failed write is repeated in full on
            // the next frame.
            m_writtenTaps[n] = kernel.taps;
            return true;
        }
        // Covers just the inverse flag and the two step values, leaving the weights and their sum
        // in place. For n = 7 that is 12 bytes from offset 116, matching floats 29 to 31 of the
        // block.
        void* mapped = context->MapBufferRange(uniforms, 16 * n + 4, 12);
        if (!mapped)
            return false;
        std::memcpy(mapped, &block[size_t(4 * n + 1)], 12);
        context->UnmapBufferRange(mapped);
        return true;
    };

    const SNvCopyTexture2DPipeline& copy = pipelines->GetCopyTexture2D(2 * index);
    const bool sameAsMiddle = inSize.width == midSize.width && inSize.height == midSize.height;
    // Nearest sampling suits taps that land on whole texels. That also needs source and
    // intermediate to be the same size, because the step is measured in intermediate pixels.
    const SZebResourceBinding firstEntries[2] = {
        SZebResourceBinding::InitBuffer(0, 3, uniforms),
        SZebResourceBinding::InitTexture(1, 3, source, whole && sameAsMiddle ? m_nearest : m_linear)};
    SNvGpuPassDesc pass;
    pass.target = middle;
    pass.pipeline = m_programs[index][n];
    pass.vertices = copy.quads[CNvCommonPipelines::QuadFor(source, false, false)];
    pass.bindings = firstEntries;
    pass.bindingCount = 2;
    // Dividing by q spreads the radius over the taps on one side: radius 6 with half 3 at width
    // 1920 gives 2 / 1920, two pixels per tap. If the uniform write fails, the pass is not drawn.
    bool drawn = writePass(radius / float(midSize.width) / q, 0) && NV_SUCCEEDED(NvEncodeGpuPass(pass));

    // The intermediate is upright after pass 1.
    const SZebResourceBinding secondEntries[2] = {
        SZebResourceBinding::InitBuffer(0, 3, uniforms),
        SZebResourceBinding::InitTexture(1, 3, middle, whole ? m_nearest : m_linear)};
    // The pass description is reused, so the pipeline and binding count carry over from the first
    // pass; only the target, quad and bindings change.
    pass.target = output->GetTexture();
    pass.vertices = copy.quads[CNvCommonPipelines::QuadFor(middle, false, false)];
    pass.bindings = secondEntries;
    drawn = drawn && writePass(0, radius / float(outSize.height) / q) && NV_SUCCEEDED(NvEncodeGpuPass(pass));
    if (!drawn) {
        NvError() << "The inflation passes cannot be drawn! video effect=" << EffectName();
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

NvResult NvCreateInflationDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvInflationEffectDesc>(name, descriptor);
}

NvResult NvCreateInflation(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                           uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvInflationEffect, CNvInflationEffectDesc>(name, manager, managerFlag,
                                                                                  effect);
}
