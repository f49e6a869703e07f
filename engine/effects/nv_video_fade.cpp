/*
 * Draws two input frames into the output in a single pass, controlled by a progress value from 0
 * to 1. RenderEffect collects the pipeline, the effect's own uniform buffer and a vertex buffer
 * shared through the resource manager, fills both buffers and encodes the draw. Program makes the
 * uniform buffer along with the first pipeline, so it has to run before m_uniforms is checked.
 * When a resource is missing or a buffer cannot be written, the output receives input 0 and the
 * caller an error.
 */
#include "engine/effects/nv_video_fade.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kUniformBytes = 16; // progress, preMultiply, srcRGBGain, dstRGBGain

} // namespace

void CNvVideoFadeDesc::DefineParams()
{
    DefineFloatParam(NV_VIDEO_FADE_PARAM_PROGRESS, 0, 0, 1);
    DefineBoolParam(NV_VIDEO_FADE_PARAM_PREMULTIPLY, false);
}

CNvVideoFade::~CNvVideoFade()
{
    DoCleanupRenderer();
}

NvResult CNvVideoFade::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    const SZebSamplerDesc nearest;
    for (int i = 0; i < 2; ++i)
        m_samplers[i] = context->GetCachedSampler(i, nearest);
    if (!m_samplers[0] || !m_samplers[1]) {
        // One of the two samplers may have been obtained, so it is released before the failure is
        // reported.
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// Builds only variant 0 ahead of time; the variant for half-float output is built by the first
// render that needs it.
void CNvVideoFade::PreparePrograms()
{
    Program(0);
}

void CNvVideoFade::DoCleanupRenderer()
{
    for (auto& s : m_samplers)
        NvReleaseRef(s);
    NvReleaseRef(m_uniforms);
    for (auto& p : m_programs)
        NvReleaseRef(p);
}

CZebGraphicsPipelineState* CNvVideoFade::Program(int variant)
{
    // A reference to the array element, so the assignment below also caches the pipeline for later
    // calls.
    CZebGraphicsPipelineState*& p = m_programs[variant];
    if (p)
        return p;
    CZebContext* context = CZebContext::GetCurrent();
    p = NvCreateQuadProgram(context, variant == 1, QStringLiteral(":/shaders/SetAlphaCommon.vert.kvc"),
                            QStringLiteral(":/shaders/VideoFade.frag.kvc"), 3,
                            "Failed to load the fade shaders!", EffectName());
    // Both variants use the same uniform buffer, so whichever is built first creates it.
    if (p && !m_uniforms)
        m_uniforms =
            context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    return p;
}

NvResult CNvVideoFade::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                    INvEffectSettings* s, INvEffectContext*, int32_t)
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    // The output format alone picks the pipeline: variant 1 for RGBA16F, variant 0 for the rest.
    const bool halfOutput = output->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F;
    CZebGraphicsPipelineState* program = Program(halfOutput ? 1 : 0);
    CZebContext* context = CZebContext::GetCurrent();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    CZebBuffer* vertexBuffer = pipelines ? pipelines->GetSetAlpha(0).vertices : nullptr;
    CZebTexture* first = inputs[0]->GetTexture();
    CZebTexture* second = inputs[1]->GetTexture();
    // Without the program or the shared vertex buffer nothing can be drawn: fail with input 0 shown
    // rather than answer success over undefined pixels.
    if (!program || !m_uniforms || !context || !vertexBuffer || !first || !second || !output->GetTexture()) {
        NvError() << "The fade cannot be drawn! video effect=" << EffectName();
        NvCopyGpuVideoFrame(inputs[0], output, manager);
        return NV_E_FAIL;
    }

    float vertices[4][6];
    // Each input has its own orientation, as one may be stored bottom-up and the other not. The
    // vertices depend on both and the buffer is shared, so they are written again for every draw.
    const bool bottomUp[2] = {first->IsBottomUp(), second->IsBottomUp()};
    NvFillQuadVertices(context, bottomUp, 2, &vertices[0][0]);
    // The progress is read within its declared range (settings keep whatever was set).
    double progress = s->GetFloatParam(NV_VIDEO_FADE_PARAM_PROGRESS);
    // NaN is handled first because std::clamp would return it unchanged, all its comparisons being
    // false. A progress of 1.7 becomes 1 and NaN becomes 0.
    progress = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    const float gain = s->GetHdrGain();
    // The HDR gain applies only to an input that is not RGBA16F while the output is. With a gain
    // of 2, an RGBA16F output, input 0 in another format and input 1 in RGBA16F, srcRGBGain is 2
    // and dstRGBGain is 1. For any other output format both are 1. The src gain belongs to input 0
    // and the dst gain to input 1.
    struct
    {
        float progress;
        // A 32-bit integer rather than a bool, so that the two gains keep their offsets of 8 and
        // 12 bytes.
        int32_t preMultiply;
        float srcRGBGain;
        float dstRGBGain;
    } block = {float(progress), s->GetBoolParam(NV_VIDEO_FADE_PARAM_PREMULTIPLY) ? 1 : 0,
               halfOutput && inputs[0]->GetPixelFormat() != NV_PIXFMT_GPU_RGBA16F ? gain : 1.0f,
               halfOutput && inputs[1]->GetPixelFormat() != NV_PIXFMT_GPU_RGBA16F ? gain : 1.0f};
    static_assert(sizeof(block) == kUniformBytes, "the fade's uniform block");
    // Both buffers must hold this frame's data before the pass is encoded; if the vertices cannot
    // be written, the uniform write is not tried.
    if (!NvWriteGpuBuffer(vertexBuffer, vertices, sizeof(vertices)) ||
        !NvWriteGpuBuffer(m_uniforms, &block, sizeof(block))) {
        NvCopyGpuVideoFrame(inputs[0], output, manager);
        return NV_E_FAIL;
    }
    const SZebResourceBinding entries[3] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, first, m_samplers[0]),
                                            SZebResourceBinding::InitTexture(2, 3, second, m_samplers[1])};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = program;
    pass.vertices = vertexBuffer;
    pass.bindings = entries;
    pass.bindingCount = 3;
    const NvResult r = NvEncodeGpuPass(pass);
    if (NV_FAILED(r))
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
    return r;
}

NvResult NvCreateVideoFadeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvVideoFadeDesc>(name, descriptor);
}

NvResult NvCreateVideoFade(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                           uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvVideoFade, CNvVideoFadeDesc>(name, manager, managerFlag, effect);
}
