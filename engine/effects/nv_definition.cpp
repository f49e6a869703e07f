/*
 * Renders a local-contrast adjustment as a chain of GPU passes over two grids sized from the
 * output. RenderEffect draws a grey copy of the input on the large grid, reduces and smooths it
 * into a local mean, derives a spread map from both, and combines these into a contrast map that
 * steers the last pass over the input. The passes go through Draw, Reduce and Smooth, which share
 * the samplers and the single uniform buffer made in InitRenderer, so that must have succeeded
 * first. Pipelines are built on demand for 8-bit or half-float targets, and a step that fails
 * after the initial texture checks leaves a copy of the input in the output.
 */
#include "engine/effects/nv_definition.h"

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

#include <algorithm>
#include <cmath>

namespace {

// Indexed by the program enum in the class, so the order here must follow kGrey to kPostprocess; a
// swapped entry would load another pass's shader without any error.
const char* const kFragments[] = {
    "Grey", "Sqrt", "Variance", "DefinitionContrastMat", "DefinitionContrastAdjust", "DefinitionPostprocess"};

// Decides between the nearest and the linear sampler. Both dimensions count, because equal widths
// can still need a vertical stretch.
bool SameSize(CZebTexture* a, CZebTexture* b)
{
    return a->Size().width == b->Size().width && a->Size().height == b->Size().height;
}

} // namespace

void CNvDefinitionDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    // Smooth looks the filter up by this same string, so the two must change together.
    names->append("bilateral filter");
}

// RenderEffect repeats these numbers when it reads both parameters, and IsPassThrough does so for
// the intensity, so a new default or range has to be changed there too.
void CNvDefinitionDesc::DefineParams()
{
    DefineFloatParam(NV_DEFINITION_PARAM_INTENSITY, 0.5, 0, 1);
    DefineFloatParam(NV_DEFINITION_PARAM_HIGHLIGHT_BOOST, 0.5, 0, 1);
}

CNvDefinition::~CNvDefinition()
{
    // Called here because a base destructor can no longer reach this class's override.
    DoCleanupRenderer();
}

// For 1280 × 720, e stops at 2048 and f is 64, so the small grid is 16 × 11 and the large one 1024
// × 704. For 720 × 1280 the same numbers come out with the sides swapped.
CNvDefinition::SGrids CNvDefinition::Grids(int width, int height)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    int e = 16;
    while (e < std::max(width, height))
        e *= 2;
    // A power of two, since e is 16 doubled some number of times. Reduce can therefore halve the
    // large width exactly onto the small one.
    const int f = std::max(e / 2, 16) / 16;
    SGrids g;
    if (width > height) {
        g.smallWidth = 16;
        // A very flat picture would divide to zero: 4000 × 20 gives f = 128 and 20 / 128 = 0,
        // which is raised to 1.
        g.smallHeight = std::max(height / f, 1);
    } else {
        g.smallWidth = std::max(width / f, 1);
        g.smallHeight = 16;
    }
    g.largeWidth = g.smallWidth * f;
    g.largeHeight = g.smallHeight * f;
    return g;
}

bool CNvDefinition::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                  int32_t, int32_t* inputIndex)
{
    // Only the intensity decides; the highlight boost has no say. Without settings the effect is
    // rendered, not skipped.
    if (!settings || NvReadFloatParam(settings, NV_DEFINITION_PARAM_INTENSITY, 0.5, 0, 1) > 0.00001)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvDefinition::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    SZebSamplerDesc nearest;
    // Each sampler takes its own index, because a single draw can bind up to three nearest
    // samplers or two linear ones.
    for (int i = 0; i < 3; ++i)
        m_nearest[i] = context->GetCachedSampler(i, nearest);
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    for (int i = 0; i < 2; ++i)
        m_linear[i] = context->GetCachedSampler(i, linear);
    // Holds one float at a time: RenderEffect writes the boost for the contrast map and later the
    // intensity for the last pass.
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, 16);
    if (!m_nearest[0] || !m_nearest[1] || !m_nearest[2] || !m_linear[0] || !m_linear[1] || !m_uniforms) {
        // Some of the objects may already exist, so whatever was obtained is given back before
        // failing.
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvDefinition::PreparePrograms()
{
    // Prepares the 8-bit variant only. The half-float pipelines are built by the first
    // RenderEffect whose output needs them.
    EnsurePrograms(0);
}

// Runs after a failed InitRenderer and again from the destructor, so it depends on NvReleaseRef
// accepting null and clearing the pointer it is given.
void CNvDefinition::DoCleanupRenderer()
{
    for (auto& s : m_nearest)
        NvReleaseRef(s);
    for (auto& s : m_linear)
        NvReleaseRef(s);
    NvReleaseRef(m_uniforms);
    for (auto& program : m_programs)
        for (auto& p : program)
            NvReleaseRef(p);
}

// Fills the empty slots of one variant and keeps the pipelines already there. A failed load leaves
// its slot null, so the next call tries again, and the loop goes on to the other programs before
// returning false.
bool CNvDefinition::EnsurePrograms(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    bool ready = true;
    for (int program = 0; program < kProgramCount; ++program) {
        CZebGraphicsPipelineState*& p = m_programs[program][variant];
        if (!p) {
            const QString fragment = QStringLiteral(":/shaders/") + QString::fromLatin1(kFragments[program]) +
                                     QStringLiteral(".frag.kvc");
            const QByteArray failure =
                QByteArray("Failed to load the shaders of ") + kFragments[program] + '!';
            p = NvCreateQuadProgram(context, variant == 1,
                                    QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc"),
                                    fragment, 2, failure.constData(), EffectName());
        }
        ready = ready && p;
    }
    return ready;
}

// The new frame belongs to the caller's pointer, so RenderEffect's intermediate maps are released
// when it returns, on failure as well.
NvResult CNvDefinition::Allocate(INvVideoFrame* output, int32_t format, int width, int height,
                                 CNvComPtr<INvVideoFrame>* out)
{
    const NvResult r = NvAllocateIntermediate(ResourceManager(), output, out->ReleaseAndGetAddressOf(), width,
                                              height, format);
    if (NV_FAILED(r))
        NvError() << "Failed to allocate an intermediate frame! video effect=" << EffectName();
    return r;
}

// A negative program means a plain copy, whose pipeline follows the target's format; variant is
// then ignored. Otherwise EnsurePrograms must already have succeeded for that variant.
NvResult CNvDefinition::Draw(int program, int variant, CZebTexture* target, CZebTexture* const* sources,
                             CZebSampler* const* samplers, int sourceCount, bool withUniform, int quad)
{
    CNvCommonPipelines* pipelines = ResourceManager()->GetCommonPipelines();
    CZebBuffer* vertices = pipelines ? pipelines->GetCopyTexture2D(0).quads[quad] : nullptr;
    // Also covers missing common pipelines, which the copy branch below dereferences without
    // another check.
    if (!vertices)
        return NV_E_FAIL;
    // Room for the uniform buffer and three textures, the most that RenderEffect binds.
    SZebResourceBinding entries[4];
    int count = 0;
    if (withUniform)
        entries[count++] = SZebResourceBinding::InitBuffer(0, 3, m_uniforms);
    // Textures are numbered after the uniform buffer: with it they take bindings 1 to 3, without
    // it they start at 0. The order of sources must match what the shader expects.
    for (int i = 0; i < sourceCount; ++i, ++count)
        entries[count] = SZebResourceBinding::InitTexture(count, 3, sources[i], samplers[i]);
    SNvGpuPassDesc pass;
    pass.target = target;
    pass.pipeline = program >= 0 ? m_programs[program][variant] : nullptr;
    pass.vertices = vertices;
    pass.bindings = entries;
    pass.bindingCount = count;
    if (program < 0) {
        const SNvCopyTexture2DPipeline& copy =
            pipelines->GetCopyTexture2D(target->Format() == ZEB_FORMAT_RGBA16F ? 2 : 0);
        pass.pipeline = copy.pipeline;
    }
    const NvResult r = NvEncodeGpuPass(pass);
    if (NV_FAILED(r))
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
    return r;
}

// Halves the source level by level (each level the 2 × 2 box mean of the one before, read bilinearly)
// while the halved width stays above the target's, then always draws the last level into the target:
// a copy when the sizes already match, a bilinear stretch when the widths do not halve onto it.
NvResult CNvDefinition::Reduce(INvVideoFrame* source, INvVideoFrame* target)
{
    CZebTexture* targetTexture = target->GetTexture();
    CNvComPtr<INvVideoFrame> current(source);
    int w = source->GetTexture()->Size().width / 2, h = source->GetTexture()->Size().height / 2;
    // From 1024 to 16 wide this draws levels of 512, 256, 128, 64 and 32, and the draw after the
    // loop makes the 16. With equal widths the loop is skipped.
    while (w > targetTexture->Size().width) {
        CNvComPtr<INvVideoFrame> level;
        // The height can reach zero before the width is done, as when a 16 × 1 map is reduced to 1
        // × 1, so it is held at 1.
        NvResult r = Allocate(target, target->GetPixelFormat(), w, std::max(h, 1), &level);
        if (NV_FAILED(r))
            return r;
        CZebTexture* from = current->GetTexture();
        // At an exact halving each target pixel centre falls on the corner shared by four source
        // texels, so one linear read weighs them equally.
        CZebSampler* sampler = SameSize(from, level->GetTexture()) ? m_nearest[0] : m_linear[0];
        r = Draw(-1, 0, level->GetTexture(), &from, &sampler, 1, false, NV_QUAD_IDENTITY);
        if (NV_FAILED(r))
            return r;
        current = level;
        w /= 2;
        h /= 2;
    }
    CZebTexture* from = current->GetTexture();
    CZebSampler* sampler = SameSize(from, targetTexture) ? m_nearest[0] : m_linear[0];
    return Draw(-1, 0, targetTexture, &from, &sampler, 1, false, NV_QUAD_IDENTITY);
}

NvResult CNvDefinition::Smooth(INvVideoFrame* source, INvVideoFrame* target, INvEffectSettings* settings)
{
    CNvComPtr<INvVideoEffect> filter = NvNamedSubEffect(this, "bilateral filter");
    CNvComPtr<INvEffectSettings> sub = NvSubEffectSettings(filter.Get(), settings);
    if (!sub) {
        NvError() << "The bilateral filter sub-effect is missing! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    // Set before every run, so the mean and the contrast map are filtered with the same strength
    // and sample count.
    sub->SetFloatParam(NV_BILATERAL_PARAM_INTENSITY, 1.0);
    sub->SetFloatParam(NV_BILATERAL_PARAM_NORM_FACTOR, 4.5);
    sub->SetIntParam(NV_BILATERAL_PARAM_SAMPLE_COUNT, 5);
    const NvResult r = NvRenderSubEffect(filter.Get(), source, target, sub.Get());
    if (NV_FAILED(r))
        NvError() << "The bilateral filter failed! video effect=" << EffectName();
    return r;
}

NvResult CNvDefinition::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                     INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    // Without both textures there is nothing to copy from or to, so this exit skips the fallback
    // below.
    if (!CZebContext::GetCurrent() || !input->GetTexture() || !output->GetTexture())
        return NV_E_FAIL;
    auto fail = [&](NvResult r) {
        // A step that cannot be drawn would leave undefined maps behind: the input is shown instead.
        NvCopyGpuVideoFrame(input, output, ResourceManager());
        return r;
    };
    // The output's format picks the variant, and every map is allocated in the matching format, so
    // one set of pipelines fits all the passes.
    const int variant = IsHalfFloatGpuFrame(output) ? 1 : 0;
    const int32_t format = variant == 1 ? NV_PIXFMT_GPU_RGBA16F : NV_PIXFMT_GPU_RGBA8;
    if (!EnsurePrograms(variant) || !ResourceManager() || !ResourceManager()->GetCommonPipelines())
        return fail(NV_E_FAIL);
    const float intensity = float(NvReadFloatParam(settings, NV_DEFINITION_PARAM_INTENSITY, 0.5, 0, 1));
    const float boost = float(NvReadFloatParam(settings, NV_DEFINITION_PARAM_HIGHLIGHT_BOOST, 0.5, 0, 1));
    CZebTexture* source = input->GetTexture();
    const SGrids grids = Grids(output->GetTexture()->Size().width, output->GetTexture()->Size().height);

    // Every map keeps the input's storage order (plain quads throughout), so that the last pass reads
    // the input and the maps with the same coordinates whichever way the input is stored.
    CNvComPtr<INvVideoFrame> large, mean, spread, contrast;
    // From here each step runs only while r is still a success, so the first failure falls through
    // to the single exit at the end.
    NvResult r = Allocate(output, format, grids.largeWidth, grids.largeHeight, &large);
    if (NV_SUCCEEDED(r)) {
        CZebSampler* sampler = SameSize(source, large->GetTexture()) ? m_nearest[0] : m_linear[0];
        r = Draw(kGrey, variant, large->GetTexture(), &source, &sampler, 1, false, NV_QUAD_IDENTITY);
    }
    CNvComPtr<INvVideoFrame> reduced;
    if (NV_SUCCEEDED(r))
        r = Allocate(output, format, grids.smallWidth, grids.smallHeight, &mean);
    if (NV_SUCCEEDED(r))
        r = Allocate(output, format, grids.smallWidth, grids.smallHeight, &reduced);
    if (NV_SUCCEEDED(r))
        r = Reduce(large.Get(), reduced.Get());
    if (NV_SUCCEEDED(r))
        r = Smooth(reduced.Get(), mean.Get(), settings);

    CNvComPtr<INvVideoFrame> variance, reducedVariance;
    if (NV_SUCCEEDED(r))
        r = Allocate(output, format, grids.smallWidth, grids.smallHeight, &spread);
    if (NV_SUCCEEDED(r))
        r = Allocate(output, format, grids.largeWidth, grids.largeHeight, &variance);
    if (NV_SUCCEEDED(r)) {
        CZebTexture* sources[2] = {large->GetTexture(), mean->GetTexture()};
        // The grey map has the target's size and is read texel for texel; the mean is on the small
        // grid and is interpolated up to it.
        CZebSampler* samplers[2] = {m_nearest[0], m_linear[1]};
        r = Draw(kVariance, variant, variance->GetTexture(), sources, samplers, 2, false, NV_QUAD_IDENTITY);
    }
    if (NV_SUCCEEDED(r))
        r = Allocate(output, format, grids.smallWidth, grids.smallHeight, &reducedVariance);
    // The reduction comes before the square root: averaging roots would give a different spread
    // from the root of the average.
    if (NV_SUCCEEDED(r))
        r = Reduce(variance.Get(), reducedVariance.Get());
    if (NV_SUCCEEDED(r)) {
        CZebTexture* from = reducedVariance->GetTexture();
        r = Draw(kSqrt, variant, spread->GetTexture(), &from, &m_nearest[0], 1, false, NV_QUAD_IDENTITY);
    }

    CNvComPtr<INvVideoFrame> meanSpread, map;
    if (NV_SUCCEEDED(r))
        r = Allocate(output, format, grids.smallWidth, grids.smallHeight, &contrast);
    if (NV_SUCCEEDED(r))
        r = Allocate(output, format, 1, 1, &meanSpread);
    // Brings the spread down to one value for the whole picture. A 16 × 11 map goes through 8 × 5,
    // 4 × 2 and 2 × 1 to 1 × 1.
    if (NV_SUCCEEDED(r))
        r = Reduce(spread.Get(), meanSpread.Get());
    if (NV_SUCCEEDED(r))
        r = Allocate(output, format, grids.smallWidth, grids.smallHeight, &map);
    if (NV_SUCCEEDED(r) && !NvWriteGpuBuffer(m_uniforms, &boost, sizeof(boost)))
        r = NV_E_FAIL;
    if (NV_SUCCEEDED(r)) {
        CZebTexture* sources[3] = {mean->GetTexture(), spread->GetTexture(), meanSpread->GetTexture()};
        // Nearest reads suffice: the mean and the spread have the map's own size, and the third
        // source is a single texel.
        r = Draw(kContrastMap, variant, map->GetTexture(), sources, m_nearest, 3, true, NV_QUAD_IDENTITY);
    }
    if (NV_SUCCEEDED(r))
        r = Smooth(map.Get(), contrast.Get(), settings);

    // The contrast map's draw was committed before this write, so each draw reads its own value.
    if (NV_SUCCEEDED(r) && !NvWriteGpuBuffer(m_uniforms, &intensity, sizeof(intensity)))
        r = NV_E_FAIL;
    if (NV_SUCCEEDED(r)) {
        CZebTexture* sources[3] = {source, mean->GetTexture(), contrast->GetTexture()};
        // The small maps are read linearly so that their cells blend into each other across the
        // picture instead of showing as blocks.
        CZebSampler* samplers[3] = {m_nearest[0], m_linear[0], m_linear[1]};
        r = Draw(kContrastAdjust, variant, output->GetTexture(), sources, samplers, 3, true,
                 CNvCommonPipelines::QuadFor(source, false, false));
    }
    // The caller still receives the failure code, although the output then holds a copy of the
    // input.
    return NV_FAILED(r) ? fail(r) : NV_NOERROR;
}

NvResult NvCreateDefinitionDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvDefinitionDesc>(name, descriptor);
}

NvResult NvCreateDefinition(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                            uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvDefinition, CNvDefinitionDesc>(name, manager, managerFlag, effect);
}
