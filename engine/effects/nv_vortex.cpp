#include "engine/effects/nv_vortex.h"

#include "engine/effects/nv_effect_param_reads.h"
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
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

namespace {

const char* const kFragmentShader = ":/shaders/Vortex.frag.kvc";
const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
constexpr int32_t kUniformBytes = 8; // float radius, float angle
// At or below this radius the disc covers no pixel worth drawing.
constexpr float kIdentityRadius = 0.001f;

float Radius(INvEffectSettings* settings)
{
    return float(NvReadFloatParam(settings, NV_VORTEX_PARAM_RADIUS, 0.5, 0.0, 1.0));
}

} // namespace

void CNvVortexDesc::DefineParams()
{
    DefineFloatParam(NV_VORTEX_PARAM_ANGLE, 0, -360, 360);
    DefineFloatParam(NV_VORTEX_PARAM_RADIUS, 0.5, 0, 1);
}

CNvVortex::~CNvVortex()
{
    DoCleanupRenderer();
}

bool CNvVortex::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                              int32_t, int32_t* inputIndex)
{
    if (!settings || Radius(settings) > kIdentityRadius)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvVortex::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_NO_RENDER_CONTEXT;
    SZebSamplerDesc nearest;
    m_nearest = context->GetCachedSampler(0, nearest);
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    if (!m_nearest || !m_uniforms) {
        NvError() << "Failed to create the sampler or the uniform buffer! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvVortex::PreparePrograms()
{
    EnsureProgram(0);
}

void CNvVortex::DoCleanupRenderer()
{
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_uniforms);
    for (auto& p : m_programs)
        NvReleaseRef(p);
}

bool CNvVortex::EnsureProgram(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    if (!m_programs[variant])
        m_programs[variant] = NvCreateQuadProgram(
            context, variant == 1, QString::fromLatin1(kVertexShader), QString::fromLatin1(kFragmentShader),
            2, "Failed to build the program of :/shaders/Vortex.frag.kvc!", EffectName());
    return m_programs[variant] != nullptr;
}

NvResult CNvVortex::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                 INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    CZebTexture* source = start.source;
    const int variant = start.variant;
    CZebBuffer* quad =
        start.pipelines
            ? start.pipelines->GetCopyTexture2D(0).quads[CNvCommonPipelines::QuadFor(source, false, false)]
            : nullptr;
    if (!quad) {
        NvError() << "No common pipelines! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    if (!EnsureProgram(variant) || !m_uniforms)
        return CopyInputAndFail(input, output, NV_E_FAIL);

    // The twist is worked out in texture coordinates: a texture stored bottom row first turns the
    // other way there, so its angle is negated to twist the picture itself the same way.
    const float angle = float(NvReadFloatParam(settings, NV_VORTEX_PARAM_ANGLE, 0.0, -360.0, 360.0));
    const float block[2] = {Radius(settings), source->IsBottomUp() ? -angle : angle};
    if (!NvWriteGpuBuffer(m_uniforms, block, sizeof(block))) {
        NvError() << "Failed to map the uniform buffer! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, source, m_nearest)};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = m_programs[variant];
    pass.vertices = quad;
    pass.bindings = entries;
    pass.bindingCount = 2;
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    return NV_NOERROR;
}

NvResult NvCreateVortexDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvVortexDesc>(name, descriptor);
}

NvResult NvCreateVortexEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                              uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvVortex, CNvVortexDesc>(name, manager, managerFlag, effect);
}
