/*
 * Draws one quad that samples two pictures and a mask, and owns the samplers, buffers and programs
 * this takes. InitRenderer() gets the samplers and a 1×1 transparent texture, all or none.
 * PreparePrograms() builds one program early, and Program() builds the other on the first render
 * that needs it; the two buffers are shared by both. RenderEffect() rewrites both buffers for each
 * draw and then encodes a single pass. When a resource is lacking or a buffer write fails, it
 * copies input 0 to the output and still returns an error.
 */
#include "engine/effects/nv_blend_with_mask.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

namespace {

// Must equal sizeof(vertices) in RenderEffect(): 4 vertices · 8 floats · 4 bytes = 128.
constexpr int32_t kVertexBytes = 128; // four vertices {pos, bg, fg, mask}
constexpr int32_t kUniformBytes = 16; // inverseMask, padded as std140 lays out the block

} // namespace

void CNvBlendWithMaskDesc::DefineParams()
{
    DefineBoolParam(NV_BLEND_WITH_MASK_PARAM_TRANSPARENT_BACKGROUND, false);
    DefineBoolParam(NV_BLEND_WITH_MASK_PARAM_INVERT_MASK, false);
}

CNvBlendWithMask::~CNvBlendWithMask()
{
    DoCleanupRenderer();
}

NvResult CNvBlendWithMask::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    const SZebSamplerDesc nearest;
    for (int i = 0; i < 3; ++i)
        m_nearest[i] = context->GetCachedSampler(i, nearest);
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    m_linear = context->GetCachedSampler(2, linear);
    // One zeroed texel takes the place of input 0 when a transparent background is asked for, so
    // the pass keeps its three textures either way.
    m_transparent = context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{1, 1}, 1, 0);
    const uint8_t clear[4] = {0, 0, 0, 0};
    const bool ready = m_nearest[0] && m_nearest[1] && m_nearest[2] && m_linear && m_transparent &&
                       context->UploadTextureImage(m_transparent, clear, 4, 0, 0, 1, 1, 0, 0);
    // A partly made set is given back here, so the cleanup has to cope with members that are still
    // null.
    if (!ready) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvBlendWithMask::PreparePrograms()
{
    // Variant 0 serves every output format but RGBA16F; variant 1 waits for the first output of
    // that format.
    Program(0);
}

void CNvBlendWithMask::DoCleanupRenderer()
{
    // Program() and RenderEffect() take a non-null pointer as usable, so no released pointer may
    // stay behind in a member.
    for (auto& s : m_nearest)
        NvReleaseRef(s);
    NvReleaseRef(m_linear);
    NvReleaseRef(m_transparent);
    NvReleaseRef(m_vertices);
    NvReleaseRef(m_uniforms);
    for (auto& p : m_programs)
        NvReleaseRef(p);
}

CZebGraphicsPipelineState* CNvBlendWithMask::Program(int variant)
{
    // A reference to the slot, so that the assignment below keeps the program for later calls. A
    // failed build leaves the slot null, and the next call tries again.
    CZebGraphicsPipelineState*& p = m_programs[variant];
    if (p)
        return p;
    CZebContext* context = CZebContext::GetCurrent();
    p = NvCreateQuadProgram(context, variant == 1, QStringLiteral(":/shaders/BlendWithMask.vert.kvc"),
                            QStringLiteral(":/shaders/BlendWithMask.frag.kvc"), 4,
                            "Failed to load the blend-with-mask shaders!", EffectName());
    // Both variants use the same two buffers, so they are made once, and only when there is a
    // program to draw with. RenderEffect() checks them for null.
    if (p && !m_vertices)
        m_vertices = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, kVertexBytes);
    if (p && !m_uniforms)
        m_uniforms =
            context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    return p;
}

NvResult CNvBlendWithMask::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                        INvEffectSettings* s, INvEffectContext*, int32_t)
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    CZebGraphicsPipelineState* program = Program(output->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F ? 1 : 0);
    CZebContext* context = CZebContext::GetCurrent();
    // Only the texture is replaced: input 0 must still be a valid frame, because the failure paths
    // below copy it to the output.
    CZebTexture* background = s->GetBoolParam(NV_BLEND_WITH_MASK_PARAM_TRANSPARENT_BACKGROUND)
                                  ? m_transparent
                                  : inputs[0]->GetTexture();
    CZebTexture* foreground = inputs[1]->GetTexture();
    CZebTexture* mask = inputs[2]->GetTexture();
    // Nothing can be drawn without these: fail with input 0 shown rather than answer success over
    // undefined pixels.
    if (!program || !m_vertices || !m_uniforms || !context || !background || !foreground || !mask ||
        !output->GetTexture()) {
        NvError() << "The mask blend cannot be drawn! video effect=" << EffectName();
        NvCopyGpuVideoFrame(inputs[0], output, manager);
        return NV_E_FAIL;
    }
    CZebTexture* textures[3] = {background, foreground, mask};
    float vertices[4][8];
    // The flags follow the order of textures[], as each texture has its own coordinate pair: 2
    // position floats + 3 · 2 coordinates make the 8 floats of a vertex.
    const bool bottomUp[3] = {textures[0]->IsBottomUp(), textures[1]->IsBottomUp(),
                              textures[2]->IsBottomUp()};
    NvFillQuadVertices(context, bottomUp, 3, &vertices[0][0]);
    const float block[4] = {s->GetBoolParam(NV_BLEND_WITH_MASK_PARAM_INVERT_MASK) ? 1.0f : 0.0f, 0, 0, 0};
    if (!NvWriteGpuBuffer(m_vertices, vertices, sizeof(vertices)) ||
        !NvWriteGpuBuffer(m_uniforms, block, sizeof(block))) {
        NvCopyGpuVideoFrame(inputs[0], output, manager);
        return NV_E_FAIL;
    }
    SNvImagePosition maskPos = {0, 0, 0, 0}, outPos = {0, 0, 0, 0};
    inputs[2]->GetImagePosition(&maskPos);
    output->GetImagePosition(&outPos);
    // Only width and height are compared. A 960×540 mask on a 1920×1080 output is read through the
    // linear sampler; a mask of equal size needs no interpolation and takes the nearest one.
    const bool sameSize = maskPos.width == outPos.width && maskPos.height == outPos.height;
    const SZebResourceBinding entries[4] = {
        SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
        SZebResourceBinding::InitTexture(1, 3, background, m_nearest[0]),
        SZebResourceBinding::InitTexture(2, 3, foreground, m_nearest[1]),
        SZebResourceBinding::InitTexture(3, 3, mask, sameSize ? m_nearest[2] : m_linear)};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = program;
    pass.vertices = m_vertices;
    pass.bindings = entries;
    pass.bindingCount = 4;
    // Unlike the checks above, a failure here is logged and passed on without copying input 0.
    const NvResult r = NvEncodeGpuPass(pass);
    if (NV_FAILED(r))
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
    return r;
}

NvResult NvCreateBlendWithMaskDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvBlendWithMaskDesc>(name, descriptor);
}

NvResult NvCreateBlendWithMask(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                               uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvBlendWithMask, CNvBlendWithMaskDesc>(name, manager, managerFlag,
                                                                              effect);
}
