/*
 * Bends the picture around a movable centre with one quad draw through a fragment shader. Six
 * coefficients, three per axis, are multiplied by the intensity before upload, so at practically
 * zero intensity the input frame is passed on without a draw. InitRenderer must succeed first
 * because it makes the uniform buffer; programs and samplers still missing are requested by
 * RenderEffect and kept in members for later frames. If a resource is missing or the draw fails,
 * the output gets a copy of the input and the call still returns an error.
 */
#include "engine/effects/nv_camera_distortion.h"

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

const char* const kFragmentShader = ":/shaders/CameraDistortion.frag.kvc";
const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
// std140: vec2 center at 0, vec3 kx at 16, vec3 ky at 32.
constexpr int32_t kUniformBytes = 48;

// IsPassThrough and RenderEffect both read the intensity here, so the skip test and the drawn
// strength use the same default and range.
double Intensity(INvEffectSettings* settings)
{
    return NvReadFloatParam(settings, NV_CAMERA_DISTORTION_PARAM_INTENSITY, 0.5, 0.0, 1.0);
}

} // namespace

// The result also indexes m_samplers, so it must stay within 0 to 2. An empty or misspelt keyword
// ends up as 2.
int32_t NvLensWrapAddress(const CNvString& keyword)
{
    if (keyword.compare(QLatin1String("clamp"), Qt::CaseInsensitive) == 0)
        return 0;
    if (keyword.compare(QLatin1String("repeat"), Qt::CaseInsensitive) == 0)
        return 1;
    return 2;
}

void CNvCameraDistortionDesc::DefineParams()
{
    DefineFloatParam(NV_CAMERA_DISTORTION_PARAM_INTENSITY, 0.5, 0, 1);
    DefineStringParam(NV_CAMERA_DISTORTION_PARAM_WRAP_MODE, 0, CNvString("mirror"));
    DefineFloatParam(NV_CAMERA_DISTORTION_PARAM_CENTER_X, 0, -1, 1);
    DefineFloatParam(NV_CAMERA_DISTORTION_PARAM_CENTER_Y, 0, -1, 1);
    // Ids run from 500 to 1000 in steps of 100: the three x coefficients first, then the three y
    // ones. RenderEffect relies on this spacing.
    for (int32_t k = 0; k < 6; ++k)
        DefineFloatParam(NV_CAMERA_DISTORTION_PARAM_K1_X + 100 * k, 1, -1, 1);
}

CNvCameraDistortion::~CNvCameraDistortion()
{
    DoCleanupRenderer();
}

bool CNvCameraDistortion::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings,
                                        INvEffectContext*, int32_t, int32_t* inputIndex)
{
    // Without settings the effect is not skipped. The small tolerance treats a value such as
    // 0.000001 as zero.
    if (!settings || std::fabs(Intensity(settings)) > 0.00001)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvCameraDistortion::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_NO_RENDER_CONTEXT;
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    // Only the mirrored sampler, the one for the default wrap mode, is requested up front;
    // RenderEffect asks for the other two when a keyword selects them.
    if (!m_uniforms || !CachedSampler(&m_samplers[2], 0, 2, 2)) {
        NvError() << "Failed to create the sampler or the uniform buffer! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvCameraDistortion::PreparePrograms()
{
    // Prepares variant 0 only. The other variant is built by the same call in RenderEffect when a
    // frame first needs it.
    EnsureQuadProgram(m_programs, 0, kVertexShader, kFragmentShader);
}

// Runs after a failed InitRenderer and again from the destructor, so it has to cope with members
// that were never filled or are already released.
void CNvCameraDistortion::DoCleanupRenderer()
{
    for (auto& s : m_samplers)
        NvReleaseRef(s);
    NvReleaseRef(m_uniforms);
    for (auto& p : m_programs)
        NvReleaseRef(p);
}

NvResult CNvCameraDistortion::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                           INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    const int32_t address = NvLensWrapAddress(settings->GetStringParam(NV_CAMERA_DISTORTION_PARAM_WRAP_MODE));
    CZebSampler* sampler = CachedSampler(&m_samplers[address], 0, 2, address);
    // A copy of the input is not the distorted picture: the render says it failed.
    if (!EnsureQuadProgram(m_programs, start.variant, kVertexShader, kFragmentShader) || !m_uniforms || !sampler)
        return CopyInputAndFail(input, output, NV_E_FAIL);

    const float intensity = float(Intensity(settings));
    // Twelve floats make the 48 bytes of kUniformBytes. Floats 2, 3, 7 and 11 are padding and stay
    // zero.
    float block[12] = {};
    // Maps the centre from -1..1 to 0..1: -1 gives 0, 0 gives 0.5 and 1 gives 1.
    block[0] = float((NvReadFloatParam(settings, NV_CAMERA_DISTORTION_PARAM_CENTER_X, 0, -1, 1) + 1) / 2);
    block[1] = float((NvReadFloatParam(settings, NV_CAMERA_DISTORTION_PARAM_CENTER_Y, 0, -1, 1) + 1) / 2);
    for (int k = 0; k < 3; ++k) {
        // For k = 1 this reads id 600 into float 5, and the next line reads id 900 into float 9. A
        // coefficient of 0.4 at intensity 0.5 is uploaded as 0.2.
        block[4 + k] = float(NvReadFloatParam(settings, NV_CAMERA_DISTORTION_PARAM_K1_X + 100 * k, 1, -1, 1)) * intensity;
        block[8 + k] = float(NvReadFloatParam(settings, NV_CAMERA_DISTORTION_PARAM_K1_X + 300 + 100 * k, 1, -1, 1)) * intensity;
    }
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, start.source, sampler)};
    SQuadPass pass;
    pass.pipelines = start.pipelines;
    pass.program = m_programs[start.variant];
    pass.oriented = start.source;
    pass.target = output->GetTexture();
    pass.uniforms = m_uniforms;
    pass.block = block;
    pass.blockBytes = sizeof(block);
    pass.bindings = entries;
    pass.bindingCount = 2;
    if (const NvResult drawn = DrawQuadPass(pass); NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    return NV_NOERROR;
}

NvResult NvCreateCameraDistortionDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvCameraDistortionDesc>(name, descriptor);
}

NvResult NvCreateCameraDistortion(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                  uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvCameraDistortion, CNvCameraDistortionDesc>(name, manager, managerFlag,
                                                                                    effect);
}
