/*
 * Blurs a frame in two one-dimensional passes and lets the second combine the result with the
 * input. RenderEffect clamps the parameters, derives a tap kernel from the radius, and asks
 * EnsurePrograms for the shaders of that kernel and output format. It then draws input to
 * intermediate and intermediate plus input to output, so the order of the passes is fixed.
 * Programs and uniform buffers are kept by variant between frames, which means a radius that
 * changes the variant may cost a shader build once.
 */
#include "engine/effects/nv_highpass.h"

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

// sampleStep, distNormFactor: 12 bytes, padded as std140 rounds the block.
constexpr int32_t kUniformBytes = 16;

} // namespace

void CNvHighpassDesc::DefineParams()
{
    // RenderEffect repeats these limits and those of the threshold when it reads the values, so a
    // wider range here has no effect until it is changed there too.
    DefineFloatParam(NV_HIGHPASS_PARAM_RADIUS, 5, 0, 20);
    DefineFloatParam(NV_HIGHPASS_PARAM_THRESHOLD, 0.15, 0, 1);
}

CNvHighpass::~CNvHighpass()
{
    DoCleanupRenderer();
}

// Only the radius decides: within 0.00001 of zero, input 0 is handed on, whatever the threshold.
// Null settings answer false.
bool CNvHighpass::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                int32_t, int32_t* inputIndex)
{
    if (!settings || std::fabs(float(settings->GetFloatParam(NV_HIGHPASS_PARAM_RADIUS))) > 0.00001f)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvHighpass::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    SZebSamplerDesc nearest, linear;
    // The two descriptions differ only in their filters; everything else keeps the defaults.
    linear.minFilter = linear.magFilter = 2;
    // One sampler of each kind per texture slot, because the second pass binds two textures at
    // once and may need a different filter for each.
    for (int slot = 0; slot < 2; ++slot) {
        m_nearest[slot] = context->GetCachedSampler(slot, nearest);
        m_linear[slot] = context->GetCachedSampler(slot, linear);
    }
    // All four or none: RenderEffect picks among them without a null check, so a partial set is
    // given back and initialisation fails.
    if (!m_nearest[0] || !m_nearest[1] || !m_linear[0] || !m_linear[1]) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// Builds variant 7 for outputs that are not half-float ahead of time. RenderEffect builds the
// others when a radius or format first asks for them.
void CNvHighpass::PreparePrograms()
{
    EnsurePrograms(0, 7);
}

void CNvHighpass::DoCleanupRenderer()
{
    for (int slot = 0; slot < 2; ++slot) {
        NvReleaseRef(m_nearest[slot]);
        NvReleaseRef(m_linear[slot]);
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (auto& entry : m_uniforms[pass])
            NvReleaseRef(entry.second);
        // The entries must go as well as the references, since EnsurePrograms takes any non-null
        // pointer in these maps as ready to use.
        m_uniforms[pass].clear();
        for (auto& byIndex : m_programs[pass]) {
            for (auto& entry : byIndex)
                NvReleaseRef(entry.second);
            byIndex.clear();
        }
    }
}

// The variant is part of the shader names: 7 loads HighpassSample7.vert.kvc for both passes, with
// Highpass1stPassSample7.frag.kvc and Highpass2ndPassSample7.frag.kvc. A kernel variant without
// such files therefore fails here.
bool CNvHighpass::EnsurePrograms(int index, int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    const QString n = QString::number(variant);
    const QString vertex = QStringLiteral(":/shaders/HighpassSample") + n + ".vert.kvc";
    const QString fragments[2] = {QStringLiteral(":/shaders/Highpass1stPassSample") + n + ".frag.kvc",
                                  QStringLiteral(":/shaders/Highpass2ndPassSample") + n + ".frag.kvc"};
    bool ready = true;
    for (int pass = 0; pass < 2; ++pass) {
        // Indexing the map inserts a null entry for a new variant, and the reference lets the
        // result be stored in place. An entry still null after a failure is tried again on the
        // next call.
        CZebGraphicsPipelineState*& program = m_programs[pass][index][variant];
        if (!program)
            program = NvCreateQuadProgram(context, index == 1, vertex, fragments[pass], 2,
                                          "Failed to load the highpass shaders!", EffectName());
        // Uniform buffers are kept by pass and variant but not by format index, since the block is
        // the same for both formats.
        CZebBuffer*& uniforms = m_uniforms[pass][variant];
        if (program && !uniforms)
            uniforms =
                context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
        ready = ready && program && uniforms;
    }
    return ready;
}

NvResult CNvHighpass::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                   INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    INvVideoEffectResourceManager* manager = ResourceManager();
    // Values are read within their declared ranges: settings keep whatever was set, and a radius
    // below 0 would give fewer than three taps and a shader variant that does not exist.
    const float radius = float(NvParamInRange(settings->GetFloatParam(NV_HIGHPASS_PARAM_RADIUS), 0, 20));
    const double threshold = NvParamInRange(settings->GetFloatParam(NV_HIGHPASS_PARAM_THRESHOLD), 0, 1);
    const SNvTapKernel kernel = NvTapKernelForRadius(radius);
    // The output's format selects the programs, and through 2 * index below also the copy pipeline
    // whose quads are drawn.
    const int index = IsHalfFloatGpuFrame(output) ? 1 : 0;
    if (!EnsurePrograms(index, kernel.variant)) {
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_E_FAIL;
    }
    CZebContext* context = CZebContext::GetCurrent();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    if (!context || !pipelines || !input->GetTexture() || !output->GetTexture())
        return NV_E_FAIL;

    // The smart pointer gives the intermediate back on every way out of this method, including the
    // early returns.
    CNvComPtr<INvVideoFrame> intermediate;
    const NvResult r = NvAllocateIntermediate(manager, output, intermediate.ReleaseAndGetAddressOf());
    if (NV_FAILED(r))
        return r;

    CZebTexture* source = input->GetTexture();
    CZebTexture* middle = intermediate->GetTexture();
    // Sizes are read from the textures themselves: each pass scales its step by its own target,
    // and the filter choice depends on whether the sizes agree.
    const SZebSize inSize = source->Size(), midSize = middle->Size(), outSize = output->GetTexture()->Size();
    // The taps on one side share the radius evenly, so the step is radius / q texels, divided by
    // the width or height for texture coordinates. With radius 6, q 3 and a width of 1000, the
    // step is 6 / 1000 / 3 = 0.002, or two texels.
    const float q = float(kernel.half);
    const bool whole = NvIsWholeTapStep(radius, kernel.half);
    const float factor = NvDistNormFactor(threshold);
    const SNvCopyTexture2DPipeline& copy = pipelines->GetCopyTexture2D(2 * index);

    // Pass 1 keeps the input's row order; pass 2 reads the intermediate and the input through the
    // same quad, so the detail layer lines up with the input and ends upright.
    const float first[4] = {radius / float(midSize.width) / q, 0, factor, 0};
    CZebBuffer* firstUniforms = m_uniforms[0][kernel.variant];
    // Nearest filtering in pass 1 needs both a whole tap step and equal sizes. If the input is
    // scaled on the way, the samples can fall between texels and linear filtering is used.
    const bool sameAsMiddle = inSize.width == midSize.width && inSize.height == midSize.height;
    const SZebResourceBinding firstEntries[2] = {
        SZebResourceBinding::InitBuffer(0, 3, firstUniforms),
        SZebResourceBinding::InitTexture(1, 3, source, whole && sameAsMiddle ? m_nearest[0] : m_linear[0])};
    // The same description serves both passes. Pass 2 replaces the target, pipeline, vertices,
    // bindings and binding count, so a field set for pass 1 alone would carry over unless it is
    // reset.
    SNvGpuPassDesc pass;
    pass.target = middle;
    pass.pipeline = m_programs[0][index][kernel.variant];
    pass.vertices = copy.quads[NV_QUAD_IDENTITY];
    pass.bindings = firstEntries;
    pass.bindingCount = 2;
    // The uniforms are written before the pass is encoded, and a failed write skips the draw.
    bool drawn = NvWriteGpuBuffer(firstUniforms, first, sizeof(first)) && NV_SUCCEEDED(NvEncodeGpuPass(pass));

    const float second[4] = {0, radius / float(outSize.height) / q, factor, 0};
    // Pass 2 has a uniform buffer of its own, so writing the vertical step cannot disturb the
    // values that the already encoded pass 1 reads.
    CZebBuffer* secondUniforms = m_uniforms[1][kernel.variant];
    const bool sameAsOutput = inSize.width == outSize.width && inSize.height == outSize.height;
    // The blur's taps read the intermediate, so their filter depends only on the step. The input
    // is read beside it through slot 1, and nearest filtering suffices there when input and output
    // have the same size.
    const SZebResourceBinding secondEntries[3] = {
        SZebResourceBinding::InitBuffer(0, 3, secondUniforms),
        SZebResourceBinding::InitTexture(1, 3, middle, whole ? m_nearest[0] : m_linear[0]),
        SZebResourceBinding::InitTexture(2, 3, source, sameAsOutput ? m_nearest[1] : m_linear[1])};
    pass.target = output->GetTexture();
    pass.pipeline = m_programs[1][index][kernel.variant];
    pass.vertices = copy.quads[CNvCommonPipelines::QuadFor(source, false, false)];
    pass.bindings = secondEntries;
    pass.bindingCount = 3;
    // A failed first pass skips the second, which would otherwise read an intermediate that was
    // not drawn.
    drawn = drawn && NvWriteGpuBuffer(secondUniforms, second, sizeof(second)) &&
            NV_SUCCEEDED(NvEncodeGpuPass(pass));
    if (!drawn) {
        // A pass that could not be drawn leaves the input shown, not a half-made picture.
        NvError() << "The highpass passes cannot be drawn! video effect=" << EffectName();
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

NvResult NvCreateHighpassDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvHighpassDesc>(name, descriptor);
}

NvResult NvCreateHighpass(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                          uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvHighpass, CNvHighpassDesc>(name, manager, managerFlag, effect);
}
