#include "engine/effects/nv_fill_color.h"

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

namespace {

const char* const kFragmentShader = ":/shaders/ColorOffset.frag.kvc";
const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
constexpr int32_t kUniformBytes = 16; // one std140 vec3
const float kNoColour[4] = {0, 0, 0, 0};

} // namespace

void CNvColorOffsetDesc::DefineParams()
{
    DefineColorParam(NV_COLOR_OFFSET_PARAM_COLOR, 0, 0, 0, 0);
}

CNvColorOffset::~CNvColorOffset()
{
    DoCleanupRenderer();
}

bool CNvColorOffset::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                   int32_t, int32_t* inputIndex)
{
    if (!settings)
        return false;
    float colour[4];
    NvReadColorParam(settings, NV_COLOR_OFFSET_PARAM_COLOR, kNoColour, colour);
    if (std::fabs(colour[3]) > 0.00001f)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvColorOffset::InitRenderer()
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

void CNvColorOffset::PreparePrograms()
{
    EnsureProgram(0);
}

void CNvColorOffset::DoCleanupRenderer()
{
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_uniforms);
    for (auto& p : m_programs)
        NvReleaseRef(p);
}

bool CNvColorOffset::EnsureProgram(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    if (!m_programs[variant])
        m_programs[variant] = NvCreateQuadProgram(context, variant == 1, QString::fromLatin1(kVertexShader),
                                                  QString::fromLatin1(kFragmentShader), 2,
                                                  "Failed to build the program of :/shaders/ColorOffset.frag.kvc!",
                                                  EffectName());
    return m_programs[variant] != nullptr;
}

NvResult CNvColorOffset::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                      INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    CNvCommonPipelines* pipelines = start.pipelines;
    CZebTexture* source = start.source;
    const int variant = start.variant;
    CZebBuffer* quad =
        pipelines ? pipelines->GetCopyTexture2D(0).quads[CNvCommonPipelines::QuadFor(source, false, false)] : nullptr;
    if (!EnsureProgram(variant) || !quad || !m_uniforms)
        return CopyInputAndFail(input, output, NV_E_FAIL);

    float colour[4];
    NvReadColorParam(settings, NV_COLOR_OFFSET_PARAM_COLOR, kNoColour, colour);
    float yuv[3];
    NvColourToYuv(colour, yuv);
    const float hdrGain = settings->GetHdrGain();
    if (variant == 1 && hdrGain > 1.0f)
        for (float& v : yuv)
            v *= hdrGain;
    const float block[4] = {yuv[0], yuv[1], yuv[2], 0.0f};
    if (!NvWriteGpuBufferAt(m_uniforms, 0, block, sizeof(block))) {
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
        // Nothing was drawn: a failure, not success with an unwritten output.
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    return NV_NOERROR;
}

NvResult NvCreateColorOffsetDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvColorOffsetDesc>(name, descriptor);
}

NvResult NvCreateColorOffset(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                             uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvColorOffset, CNvColorOffsetDesc>(name, manager, managerFlag, effect);
}
