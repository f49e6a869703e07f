/*
 * Smooths a picture while weighting taps by distance and a norm factor, as two one-dimensional
 * passes followed by a mix with the input. RenderEffect reads the settings, has EnsurePrograms
 * build what the tap count and output format need, then calls FilterPass for x and for y and
 * finally blends by the intensity. At full intensity the blend can be left out and the second pass
 * draws the output itself. Programs and uniform buffers are cached in maps between frames, and
 * m_writtenRadius remembers which weights were uploaded last, so the two must be reset together.
 */
#include "engine/effects/nv_bilateral_filter.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <cmath>
#include <vector>

namespace {

// Both defaults are used twice, when the parameters are defined and as the fallback when they are
// read, so the two places cannot drift apart.
constexpr double kIntensityDefault = 0.8;
constexpr double kNormDefault = 4.5;

// std140: N weights in 16-byte slots, then sampleStep (8 bytes) and distNormFactor (4 bytes); the
// buffer has room for the block padded to 16 bytes.
int32_t UniformBytes(int taps)
{
    // 5 taps need 96 bytes and 11 taps, the largest count, need 192.
    return taps * 16 + 16;
}

} // namespace

void CNvBilateralFilterDesc::DefineParams()
{
    DefineFloatParam(NV_BILATERAL_PARAM_INTENSITY, kIntensityDefault, 0, 1);
    DefineFloatParam(NV_BILATERAL_PARAM_NORM_FACTOR, kNormDefault, 0, 10);
    // The count may be even here; TapCount turns it into an odd one at render time.
    DefineIntParam(NV_BILATERAL_PARAM_SAMPLE_COUNT, 5, 3, 10);
}

CNvBilateralFilter::~CNvBilateralFilter()
{
    DoCleanupRenderer();
}

// Clamps to 3..10 and rounds even counts up, so that there is always a centre tap: 4 becomes 5, 7
// stays 7 and 10 becomes 11. The 11 is the upper limit that the weights array in FilterPass is
// sized for.
int CNvBilateralFilter::TapCount(int32_t sampleCount)
{
    const int r = std::clamp(sampleCount, 3, 10);
    return r % 2 ? r : r + 1;
}

// Fills in a Gaussian around the middle tap and scales it to a sum of 1. For 5 taps the centre is
// 2 and sigma 1.5, which gives about 0.120, 0.234, 0.292, 0.234, 0.120. It needs at least 2 taps,
// because a single one makes sigma 0 and the division undefined; TapCount never goes below 3.
void CNvBilateralFilter::Weights(int taps, double* weights)
{
    const double c = (taps - 1) / 2.0;
    const double sigma = 0.75 * c;
    double sum = 0;
    for (int k = 0; k < taps; ++k) {
        weights[k] = std::exp(-(k - c) * (k - c) / (2 * sigma * sigma));
        sum += weights[k];
    }
    for (int k = 0; k < taps; ++k)
        weights[k] /= sum;
}

// Names input 0 as the result when the intensity is practically 0, as the mix would return the
// input anyway. Without settings the effect has to render.
bool CNvBilateralFilter::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings,
                                       INvEffectContext*, int32_t, int32_t* inputIndex)
{
    if (!settings || std::fabs(NvReadFloatParam(settings, NV_BILATERAL_PARAM_INTENSITY, kIntensityDefault,
                                                  0, 1)) > 0.00001)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvBilateralFilter::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    SZebSamplerDesc nearest;
    // The mix pass binds two textures at once, hence nearest samplers for two slots. Linear is
    // needed only for the first filter pass, which may read an input of another size.
    m_nearest[0] = context->GetCachedSampler(0, nearest);
    m_nearest[1] = context->GetCachedSampler(1, nearest);
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    m_linear = context->GetCachedSampler(0, linear);
    if (!m_nearest[0] || !m_nearest[1] || !m_linear) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// Prepares the variant for outputs that are not half float with 5 taps, which is what the default
// sample count of 5 leads to. Other combinations are built by the first frame that needs them.
void CNvBilateralFilter::PreparePrograms()
{
    EnsurePrograms(0, 5);
}

void CNvBilateralFilter::DoCleanupRenderer()
{
    for (auto& s : m_nearest)
        NvReleaseRef(s);
    NvReleaseRef(m_linear);
    for (auto& variant : m_filterPrograms) {
        for (auto& p : variant)
            NvReleaseRef(p.second);
        // The entries go together with the references, so no released pointer can be found in the
        // map later.
        variant.clear();
    }
    for (auto& u : m_filterUniforms)
        NvReleaseRef(u.second);
    m_filterUniforms.clear();
    for (auto& p : m_mixPrograms)
        NvReleaseRef(p);
    NvReleaseRef(m_mixUniforms);
    // No sample count is -1, so the next filter pass uploads its weights in full. With the old
    // value kept, a new buffer could receive the step and factor but never its weights.
    m_writtenRadius = -1;
}

// Creates what is missing for one format variant and tap count. Filter programs are kept per
// variant and tap count, filter uniforms per tap count, mix programs per variant, and one mix
// buffer serves all. The map lookups insert a null entry on first use, so a build that failed is
// tried again on the next call.
bool CNvBilateralFilter::EnsurePrograms(int variant, int taps)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    CZebGraphicsPipelineState*& filter = m_filterPrograms[variant][taps];
    if (!filter) {
        const QString base = QStringLiteral(":/shaders/BilateralFilterSample") + QString::number(taps);
        filter = NvCreateQuadProgram(context, variant == 1, base + ".vert.kvc", base + ".frag.kvc", 2,
                                     "Failed to load the bilateral filter shaders!", EffectName());
        // Counts successful builds only.
        m_programBuilds += filter ? 1 : 0;
    }
    CZebBuffer*& uniforms = m_filterUniforms[taps];
    if (!uniforms)
        uniforms =
            context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, UniformBytes(taps));
    if (!m_mixPrograms[variant]) {
        m_mixPrograms[variant] = NvCreateQuadProgram(
            context, variant == 1, QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc"),
            QStringLiteral(":/shaders/Mix.frag.kvc"), 2, "Failed to load the mix shaders!", EffectName());
        m_programBuilds += m_mixPrograms[variant] ? 1 : 0;
    }
    if (!m_mixUniforms)
        m_mixUniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, 16);
    return filter && uniforms && m_mixPrograms[variant] && m_mixUniforms;
}

// Leaves the unfiltered input in the output and hands the given error back, so the caller sees the
// original cause.
NvResult CNvBilateralFilter::FailWithCopy(INvVideoFrame* input, INvVideoFrame* output, NvResult result)
{
    NvCopyGpuVideoFrame(input, output, ResourceManager());
    return result;
}

// Draws one direction of the filter from source into target. EnsurePrograms must have succeeded
// for the same variant and taps, because the program and the buffer are taken from the maps
// without a check.
bool CNvBilateralFilter::FilterPass(int variant, int taps, int radius, float normFactor, bool horizontal,
                                    CZebTexture* source, CZebSampler* sampler, CZebTexture* target)
{
    CNvCommonPipelines* pipelines = ResourceManager()->GetCommonPipelines();
    CZebBuffer* uniforms = m_filterUniforms[taps];
    const SZebSize size = target->Size();
    // Both directions share the block of their tap count; each pass is its own command buffer,
    // committed with the uploads made before it, so every draw reads the step written for it.
    const float tail[3] = {horizontal ? 2.0f / float(size.width) : 0.0f,
                           horizontal ? 0.0f : 2.0f / float(size.height), normFactor};
    // Weights are uploaded only when the sample count differs from the last one written; otherwise
    // 12 bytes of step and factor are enough. With 5 taps the first pass writes 23 floats (92
    // bytes) and the second just 12 bytes at offset 80. Counts 4 and 5 share the same buffer and
    // weights, yet switching between them still writes the full block.
    if (radius != m_writtenRadius) {
        std::vector<float> block(size_t(taps) * 4 + 3, 0.0f);
        double weights[11];
        Weights(taps, weights);
        for (int k = 0; k < taps; ++k)
            block[size_t(k) * 4] = float(weights[k]);
        // The tail starts at float taps * 4, which is byte taps * 16, the same offset the short
        // upload uses.
        std::copy(tail, tail + 3, block.begin() + taps * 4);
        if (!NvWriteGpuBufferAt(uniforms, 0, block.data(), int32_t(block.size() * sizeof(float))))
            return false;
        // Set only after the upload worked, so a failed one is repeated by the next pass.
        m_writtenRadius = radius;
        ++m_weightUploads;
    } else if (!NvWriteGpuBufferAt(uniforms, taps * 16, tail, sizeof(tail))) {
        return false;
    }
    // The plain quad whatever the source's storage: the intermediates keep the input's orientation.
    CZebBuffer* quad = pipelines ? pipelines->GetCopyTexture2D(0).quads[NV_QUAD_IDENTITY] : nullptr;
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, source, sampler)};
    SNvGpuPassDesc pass;
    pass.target = target;
    pass.pipeline = m_filterPrograms[variant][taps];
    pass.vertices = quad;
    pass.bindings = entries;
    pass.bindingCount = 2;
    if (!quad || NV_FAILED(NvEncodeGpuPass(pass)))
        return false;
    ++m_passCount;
    return true;
}

NvResult CNvBilateralFilter::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                          INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    if (!CZebContext::GetCurrent() || !input->GetTexture() || !output->GetTexture())
        return NV_E_FAIL;
    // Programs are picked by the output's format, because that is what they draw into.
    const int variant = IsHalfFloatGpuFrame(output) ? 1 : 0;
    // Despite its name this is the sample count setting, limited to 3..10; the taps follow from
    // it.
    const int radius = NvReadIntInRange(settings, NV_BILATERAL_PARAM_SAMPLE_COUNT, 3, 10);
    const int taps = TapCount(radius);
    if (!EnsurePrograms(variant, taps) || !pipelines)
        return FailWithCopy(input, output, NV_E_FAIL);
    const float intensity =
        float(NvReadFloatParam(settings, NV_BILATERAL_PARAM_INTENSITY, kIntensityDefault, 0, 1));
    const float normFactor =
        float(NvReadFloatParam(settings, NV_BILATERAL_PARAM_NORM_FACTOR, kNormDefault, 0, 10));

    // At full intensity the mix pass would copy the filtered picture unchanged (mix(x, y, 1) = y), so
    // the second pass draws straight into the output when the input's storage order needs no turn on
    // the way there: one pass and one intermediate less per render.
    CZebTexture* source = input->GetTexture();
    const ENvQuadOrientation quadKind = CNvCommonPipelines::QuadFor(source, false, false);
    const bool direct = intensity >= 1.0f && quadKind == NV_QUAD_IDENTITY;
    CNvComPtr<INvVideoFrame> a, b;
    NvResult r = NvAllocateIntermediate(manager, output, a.ReleaseAndGetAddressOf());
    // The second intermediate exists only for the mix, so the direct path does without it.
    if (NV_SUCCEEDED(r) && !direct)
        r = NvAllocateIntermediate(manager, output, b.ReleaseAndGetAddressOf());
    if (NV_FAILED(r)) {
        NvError() << "Failed to allocate an intermediate frame! video effect=" << EffectName();
        return FailWithCopy(input, output, r);
    }
    // At equal sizes the two-texel steps land on texel centres, so nearest reads exact values.
    // When the input has another size, the first pass also scales it and needs linear filtering.
    CZebSampler* first = source->Size().width == a->GetTexture()->Size().width &&
                                 source->Size().height == a->GetTexture()->Size().height
                             ? m_nearest[0]
                             : m_linear;
    CZebTexture* filtered = direct ? output->GetTexture() : b->GetTexture();
    // The order matters: the vertical pass reads the frame that the horizontal pass has just
    // drawn. If the first fails, the second is not attempted.
    if (!FilterPass(variant, taps, radius, normFactor, true, source, first, a->GetTexture()) ||
        !FilterPass(variant, taps, radius, normFactor, false, a->GetTexture(), m_nearest[0], filtered)) {
        NvError() << "A filter pass could not draw! video effect=" << EffectName();
        return FailWithCopy(input, output, NV_E_FAIL);
    }
    if (direct)
        return NV_NOERROR;

    // The intermediates hold the input's storage order, so one quad serves both textures.
    CZebBuffer* quad = pipelines->GetCopyTexture2D(0).quads[quadKind];
    if (!quad || !NvWriteGpuBuffer(m_mixUniforms, &intensity, sizeof(intensity)))
        return FailWithCopy(input, output, NV_E_FAIL);
    // The input goes in before the filtered picture, and the intensity is the share of the latter:
    // at 0.8 the output is 0.2 of the input plus 0.8 of the filtered picture.
    const SZebResourceBinding entries[3] = {
        SZebResourceBinding::InitBuffer(0, 3, m_mixUniforms),
        SZebResourceBinding::InitTexture(1, 3, source, m_nearest[0]),
        SZebResourceBinding::InitTexture(2, 3, b->GetTexture(), m_nearest[1])};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = m_mixPrograms[variant];
    pass.vertices = quad;
    pass.bindings = entries;
    pass.bindingCount = 3;
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    // A render with the mix adds 3 to the count in total, a direct one adds 2.
    ++m_passCount;
    return NV_NOERROR;
}

// Both factories name the same descriptor class, so the descriptor handed out here matches the
// parameters the effect reads.
NvResult NvCreateBilateralFilterDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvBilateralFilterDesc>(name, descriptor);
}

NvResult NvCreateBilateralFilter(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                 uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvBilateralFilter, CNvBilateralFilterDesc>(name, manager, managerFlag,
                                                                                  effect);
}
