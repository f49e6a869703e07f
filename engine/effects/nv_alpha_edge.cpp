/*
 * Paints a coloured edge onto a copy of the input frame in one blended GPU pass. RenderEffect
 * picks one of four cached programs by output format and colour mode, copies the input into the
 * output, fills a uniform block from the settings and encodes the pass over that copy. The copy
 * has to come first because the blend factors read what is already in the target.
 * EnsureEdgeProgram builds the programs and the uniform buffer on demand.
 */
#include "engine/effects/nv_alpha_edge.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <cmath>

namespace {

// Eight floats of four bytes each; it must equal the size of the block array in RenderEffect.
constexpr int32_t kUniformBytes = 32;
constexpr int32_t kBlendDstAlpha = 8; // the render layer's destination-alpha factor
const float kDefaultColor[4] = {1, 1, 1, 1};

} // namespace

// The defaults and ranges of strength, threshold, width and colour are repeated where the values
// are read, so a change has to be made in both places.
void CNvAlphaEdgeDesc::DefineParams()
{
    DefineStringParam(NV_ALPHA_EDGE_PARAM_TYPE, 0, CNvString());
    DefineFloatParam(NV_ALPHA_EDGE_PARAM_STRENGTH, 0.5, 0, 1);
    DefineFloatParam(NV_ALPHA_EDGE_PARAM_THRESHOLD, 0, 0, 1);
    DefineFloatParam(NV_ALPHA_EDGE_PARAM_WIDTH, 10, 0, 10);
    DefineColorParam(NV_ALPHA_EDGE_PARAM_COLOR, 1, 1, 1, 1);
    DefineBoolParam(NV_ALPHA_EDGE_PARAM_KEEP_RGB, false);
    DefineFloatParam(NV_ALPHA_EDGE_PARAM_SHARP_INTENSITY, 0.5, 0, 1);
    DefineBoolParam(NV_ALPHA_EDGE_PARAM_SMOOTH_EDGE, false);
}

CNvAlphaEdge::~CNvAlphaEdge()
{
    DoCleanupRenderer();
}

bool CNvAlphaEdge::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*, int32_t,
                                 int32_t* inputIndex)
{
    // Missing settings count as nothing to draw. Otherwise the strength decides: 0.000005 lies
    // within the tolerance and hands the input on, while 0.001 is rendered.
    if (!settings || std::fabs(NvReadFloatParam(settings, NV_ALPHA_EDGE_PARAM_STRENGTH, 0.5, 0, 1)) > 1e-5)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvAlphaEdge::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    SZebSamplerDesc nearest;
    bool ready = true;
    for (int slot = 0; slot < 3; ++slot) {
        m_nearest[slot] = context->GetCachedSampler(slot, nearest);
        ready = ready && m_nearest[slot];
    }
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    m_linear = context->GetCachedSampler(0, linear);
    if (!ready || !m_linear) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvAlphaEdge::PreparePrograms()
{
    // Covers outputs other than RGBA16F with the colour replaced; the other three programs wait
    // for a frame that needs them. The result can be ignored because RenderEffect asks again and
    // handles a failure.
    EnsureEdgeProgram(0, 0);
}

void CNvAlphaEdge::DoCleanupRenderer()
{
    for (auto& s : m_nearest)
        NvReleaseRef(s);
    NvReleaseRef(m_linear);
    NvReleaseRef(m_uniforms);
    for (auto& variant : m_programs)
        for (auto& p : variant)
            NvReleaseRef(p);
}

// Both arguments index m_programs directly and must be 0 or 1. A slot that is still null is tried
// again on the next call, so one failed load is not final.
bool CNvAlphaEdge::EnsureEdgeProgram(int variant, int keepRgb)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    if (!m_programs[variant][keepRgb]) {
        // The destination holds the copy of the input: its alpha is kept, its colour either replaced
        // by the edge colour times the coverage or composited under the edge.
        SZebBlendState blend;
        blend.enabled = true;
        // With keepRgb a source colour of 0.5 at alpha 0.5 over 0.8 gives 0.5 + 0.8 * (1 - 0.5) =
        // 0.9, so the source colour has to be premultiplied. Without it a source colour of 1 over
        // a destination alpha of 0.25 gives 0.25, and the old colour drops out.
        blend.srcColor = keepRgb ? ZEB_BLEND_ONE : kBlendDstAlpha;
        blend.dstColor = keepRgb ? ZEB_BLEND_ONE_MINUS_SRC_ALPHA : ZEB_BLEND_ZERO;
        blend.colorOp = ZEB_BLEND_OP_ADD;
        blend.srcAlpha = ZEB_BLEND_ZERO;
        blend.dstAlpha = ZEB_BLEND_ONE;
        blend.alphaOp = ZEB_BLEND_OP_ADD;
        m_programs[variant][keepRgb] = NvCreateQuadProgram(
            context, variant == 1, QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc"),
            QStringLiteral(":/shaders/AlphaEdge.frag.kvc"), 2, "Failed to load the shaders of the alpha edge!",
            EffectName(), &blend);
    }
    // One buffer serves all four programs, since each render rewrites the whole block before its
    // pass.
    if (m_programs[variant][keepRgb] && !m_uniforms)
        m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    return m_programs[variant][keepRgb] && m_uniforms;
}

NvResult CNvAlphaEdge::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                    INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    INvVideoEffectResourceManager* manager = ResourceManager();
    const int variant = output->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F ? 1 : 0;
    const int keepRgb = settings->GetBoolParam(NV_ALPHA_EDGE_PARAM_KEEP_RGB) ? 1 : 0;
    if (!EnsureEdgeProgram(variant, keepRgb)) {
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_E_FAIL;
    }
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    if (!pipelines || !input->GetTexture() || !output->GetTexture())
        return NV_E_FAIL;
    NvCopyGpuVideoFrame(input, output, manager);

    const SZebSize size = output->GetTexture()->Size();
    float color[4];
    NvReadColorParam(settings, NV_ALPHA_EDGE_PARAM_COLOR, kDefaultColor, color);
    const double width = NvReadFloatParam(settings, NV_ALPHA_EDGE_PARAM_WIDTH, 10, 0, 10);
    // The order has to match what AlphaEdge.frag reads. The strength takes the fourth slot, so the
    // colour's own alpha is not sent. Dividing the width by each side turns pixels into texture
    // coordinates: 10 on a 1920 x 1080 target gives about 0.0052 and 0.0093, the same distance in
    // pixels both ways.
    const float block[8] = {color[0],
                            color[1],
                            color[2],
                            float(NvReadFloatParam(settings, NV_ALPHA_EDGE_PARAM_STRENGTH, 0.5, 0, 1)),
                            float(width / size.width),
                            float(width / size.height),
                            float(NvReadFloatParam(settings, NV_ALPHA_EDGE_PARAM_THRESHOLD, 0, 0, 1)),
                            settings->GetBoolParam(NV_ALPHA_EDGE_PARAM_SMOOTH_EDGE) ? 1.0f : 0.0f};
    const SNvCopyTexture2DPipeline& copy = pipelines->GetCopyTexture2D(0);
    CZebBuffer* quad = copy.quads[CNvCommonPipelines::QuadFor(input->GetTexture(), false, false)];
    if (!quad || !NvWriteGpuBuffer(m_uniforms, block, kUniformBytes))
        return NV_E_FAIL;
    // The shader samples the input and not the copy, because the copy is the target being drawn
    // to.
    const SZebResourceBinding bindings[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                             SZebResourceBinding::InitTexture(1, 3, input->GetTexture(), m_linear)};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = m_programs[variant][keepRgb];
    pass.vertices = quad;
    pass.bindings = bindings;
    pass.bindingCount = 2;
    // Loading keeps the copied pixels; a clear would wipe the destination alpha and colour that
    // the blend uses.
    pass.loadAction = ZEB_LOAD_LOAD;
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the edge pass! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

NvResult NvCreateAlphaEdgeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvAlphaEdgeDesc>(name, descriptor);
}

NvResult NvCreateAlphaEdge(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                           INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvAlphaEdge, CNvAlphaEdgeDesc>(name, manager, managerFlag, effect);
}
