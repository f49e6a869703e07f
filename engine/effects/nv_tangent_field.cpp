/*
 * Renders an edge direction field through one of two chains of three passes, fixed at set-up by
 * m_halfFloat: a structure tensor and two further passes through half-float holders kept between
 * renders, or a direct field and two smoothing passes through textures made for each render.
 * RenderEffect runs the chain, Program loads what it needs on first use, and Draw encodes each
 * pass after rewriting the one shared uniform buffer. InitRenderer must have run first, and a
 * failure in RenderEffect is answered with an error and a copy of the input.
 */
#include "engine/effects/nv_tangent_field.h"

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

constexpr int32_t kUniformBytes = 16; // one vec2, padded as std140 rounds the block
constexpr int32_t kHalfFloatRenderTargets = 3;

struct SProgramShaders
{
    const char* vertex;
    const char* fragment;
};

// Indexed by EProgram, so the rows must keep the enum's order; a missing row would still compile
// and leave null names.
const SProgramShaders kShaders[CNvTangentField::PROGRAM_COUNT] = {
    {"TangentField", "TangentField"},
    {"DrawIdentityTexture2DCommon", "TangentFieldSmooth"},
    {"TangentField", "StructureTensor"},
    {"DrawIdentityTexture2DCommon", "TangentFieldFirstPass"},
    {"DrawIdentityTexture2DCommon", "TangentFieldSecondPass"},
};

} // namespace

CNvTangentField::~CNvTangentField()
{
    DoCleanupRenderer();
}

NvResult CNvTangentField::InitRenderer()
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    // Draw takes its quads from the common pipelines, so set-up is refused without them.
    if (!manager || !manager->GetCommonPipelines())
        return NV_E_FAIL;
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    m_nearest = context->GetCachedSampler(0, SZebSamplerDesc());
    if (!m_uniforms || !m_nearest) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    // Set after the failure exits above, so that on a first set-up a clean-up from there leaves
    // the holders, not yet initialised, alone.
    m_halfFloat = m_halfFloatAllowed && context->IsFeatureSupported(kHalfFloatRenderTargets);
    if (m_halfFloat)
        for (SNvZebTextureHolder& holder : m_holders)
            holder.Init(ZEB_FORMAT_RGBA16F, true, 1);
    return base;
}

void CNvTangentField::PreparePrograms()
{
    // The first two tensor passes draw into the half-float holders, hence index 1. The remaining
    // passes follow the output's format: index 0 is loaded ahead, and a half-float output loads
    // its own at the first render. The results are not checked here because RenderEffect asks
    // Program again and tests them.
    if (m_halfFloat) {
        Program(PROGRAM_STRUCTURE_TENSOR, 1);
        Program(PROGRAM_TENSOR_FIRST_PASS, 1);
        Program(PROGRAM_TENSOR_SECOND_PASS, 0);
    } else {
        Program(PROGRAM_TANGENT_FIELD, 0);
        Program(PROGRAM_TANGENT_SMOOTH, 0);
    }
}

void CNvTangentField::DoCleanupRenderer()
{
    for (auto& byIndex : m_programs)
        for (auto& p : byIndex)
            NvReleaseRef(p);
    NvReleaseRef(m_uniforms);
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_linear);
    if (m_halfFloat)
        for (SNvZebTextureHolder& holder : m_holders)
            holder.Release();
    // Cleared last, because the holder release above depends on it.
    m_halfFloat = false;
}

void CNvTangentField::OnTrimCachedResources()
{
    // Gives up only the intermediates, which RenderEffect asks for again through Ensure. Programs,
    // samplers and m_halfFloat stay, so rendering can go on without a new set-up.
    if (m_halfFloat)
        for (SNvZebTextureHolder& holder : m_holders)
            holder.Release();
}

CZebGraphicsPipelineState* CNvTangentField::Program(int program, int index)
{
    // A reference to the slot, so a loaded program is kept for later renders and a null from a
    // failed load is tried again.
    CZebGraphicsPipelineState*& p = m_programs[program][index];
    if (!p) {
        const QString base = QStringLiteral(":/shaders/");
        p = NvCreateQuadProgram(CZebContext::GetCurrent(), index == 1,
                                base + kShaders[program].vertex + ".vert.kvc",
                                base + kShaders[program].fragment + ".frag.kvc", 2,
                                "Failed to load the tangent field shaders!", EffectName());
    }
    return p;
}

bool CNvTangentField::Draw(CZebTexture* source, CZebTexture* target, CZebGraphicsPipelineState* program,
                           float stepX, float stepY, CZebSampler* sampler, int index)
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    // The sampler is not among these tests: RenderEffect has checked it before the first pass.
    if (!pipelines || !source || !target || !program)
        return false;
    const float step[4] = {stepX, stepY, 0, 0};
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, source, sampler)};
    SNvGpuPassDesc pass;
    pass.target = target;
    pass.pipeline = program;
    pass.vertices = pipelines->GetDrawIdentityTexture2D(2 * index)
                        .quads[CNvCommonPipelines::QuadFor(source, false, false)];
    pass.bindings = entries;
    pass.bindingCount = 2;
    return NvWriteGpuBuffer(m_uniforms, step, sizeof(step)) && NV_SUCCEEDED(NvEncodeGpuPass(pass));
}

NvResult CNvTangentField::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                       INvEffectSettings*, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    INvVideoEffectResourceManager* manager = ResourceManager();
    CZebContext* context = CZebContext::GetCurrent();
    CZebTexture* source = input->GetTexture();
    CZebTexture* target = output->GetTexture();
    // A render that cannot be finished shows the input and fails, rather than answering success over
    // an unwritten or half-written output.
    auto fail = [&](const char* why) {
        NvError() << why << " video effect=" << EffectName();
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_E_FAIL;
    };
    if (!context || !source || !target)
        return fail("No render context or texture for the tangent field!");
    const int index = IsHalfFloatGpuFrame(output) ? 1 : 0;
    const SZebSize inSize = source->Size(), outSize = target->Size();
    const int w = outSize.width, h = outSize.height;
    CZebSampler* sampler = m_nearest;
    // Input texels line up with output texels only at equal size; otherwise, as with 1920x1080
    // drawn to 960x540, the source needs filtering. The linear sampler is fetched at the first
    // such render, kept, and used for all three passes.
    if (inSize.width != w || inSize.height != h) {
        if (!m_linear) {
            SZebSamplerDesc linear;
            linear.minFilter = linear.magFilter = 2;
            m_linear = context->GetCachedSampler(0, linear);
        }
        sampler = m_linear;
    }
    if (!sampler)
        return fail("No sampler for the tangent field!");
    // "Top" neighbours lie up the picture in either row order.
    const float sobelY = (source->IsBottomUp() ? 1.0f : -1.0f) / float(h);

    if (m_halfFloat) {
        CZebGraphicsPipelineState* tensor = Program(PROGRAM_STRUCTURE_TENSOR, 1);
        CZebGraphicsPipelineState* first = Program(PROGRAM_TENSOR_FIRST_PASS, 1);
        CZebGraphicsPipelineState* second = Program(PROGRAM_TENSOR_SECOND_PASS, index);
        if (!tensor || !first || !second || !m_holders[0].Ensure(w, h, true) ||
            !m_holders[1].Ensure(w, h, true))
            return fail("The tangent field programs or intermediates cannot be made!");
        // Source to first holder, to second holder, to output. The tensor pass gets a step on both
        // axes, the other two on one each: for 1920x1080, 1/1920 along x, then 1/1080 along y. The
        // last pass alone takes the output's index, as the holders are half float whatever the
        // output is. A failed pass stops the chain.
        if (!Draw(source, m_holders[0].texture, tensor, 1.0f / float(w), sobelY, sampler, 1) ||
            !Draw(m_holders[0].texture, m_holders[1].texture, first, 1.0f / float(w), 0, sampler, 1) ||
            !Draw(m_holders[1].texture, target, second, 0, 1.0f / float(h), sampler, index))
            return fail("The tangent field passes cannot be drawn!");
        return NV_NOERROR;
    }

    CZebGraphicsPipelineState* field = Program(PROGRAM_TANGENT_FIELD, index);
    CZebGraphicsPipelineState* smooth = Program(PROGRAM_TANGENT_SMOOTH, index);
    // The format has to agree with the program variant chosen by index, because these textures are
    // the targets of the first two passes.
    const int32_t format = index == 1 ? ZEB_FORMAT_RGBA16F : ZEB_FORMAT_RGBA8;
    // Adopt takes over the new reference, so the texture is released on each way out of this
    // render.
    CNvComPtr<CZebTexture> t1 = CNvComPtr<CZebTexture>::Adopt(
        context->CreateTexture(format, SZebSize{w, h}, 1, ZEB_TEXTURE_USAGE_RENDER_TARGET));
    CNvComPtr<CZebTexture> t2 = CNvComPtr<CZebTexture>::Adopt(
        context->CreateTexture(format, SZebSize{w, h}, 1, ZEB_TEXTURE_USAGE_RENDER_TARGET));
    if (!field || !smooth || !t1 || !t2)
        return fail("The tangent field programs or intermediates cannot be made!");
    // One smoothing program serves both directions; only the step tells the x pass from the y
    // pass.
    if (!Draw(source, t1.Get(), field, 1.0f / float(w), sobelY, sampler, index) ||
        !Draw(t1.Get(), t2.Get(), smooth, 1.0f / float(w), 0, sampler, index) ||
        !Draw(t2.Get(), target, smooth, 0, 1.0f / float(h), sampler, index))
        return fail("The tangent field passes cannot be drawn!");
    return NV_NOERROR;
}

NvResult NvCreateTangentFieldDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvTangentFieldDesc>(name, descriptor);
}

NvResult NvCreateTangentField(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                              uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvTangentField, CNvTangentFieldDesc>(name, manager, managerFlag,
                                                                            effect);
}
