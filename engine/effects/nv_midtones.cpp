/*
 * Turns a frame into a matte of a grey band with a single shader pass from the input texture to
 * the output texture. The descriptor declares the limits, the tolerance and the inverse switch,
 * and the effect reads them back by the same ids when it runs. IsPassThrough decides from the two
 * limits whether drawing is needed; RenderEffect packs the settings into a uniform block and draws
 * a quad, using the program and uniform buffer held by the base class.
 */
#include "engine/effects/nv_midtones.h"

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

const char* const kFragmentShader = ":/shaders/MidTones.frag.kvc";
const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
constexpr int32_t kUniformBytes = 16; // thresMin, thresMax, tolerance, inverseMidTones

// Reads a float setting with the same 0, 0 and 1 that DefineParams gives for the tolerance and
// both limits, so a changed default or range must be changed in both places.
float Param(INvEffectSettings* settings, int32_t id)
{
    return float(NvReadFloatParam(settings, id, 0.0, 0.0, 1.0));
}

} // namespace

void CNvMidTonesDesc::DefineParams()
{
    DefineFloatParam(NV_MIDTONES_PARAM_TOLERANCE, 0, 0, 1);
    DefineFloatParam(NV_MIDTONES_PARAM_GRAY_MIN, 0, 0, 1);
    DefineFloatParam(NV_MIDTONES_PARAM_GRAY_MAX, 0, 0, 1);
    DefineBoolParam(NV_MIDTONES_PARAM_INVERSE, false);
}

CNvMidTones::CNvMidTones() : CNvOnePassGPUVideoEffect(kUniformBytes, kVertexShader, kFragmentShader) {}

// Only a minimum strictly above the maximum passes the input through. With 0.6 and 0.4 no grey
// level fits and input 0 is named as the result; with equal limits, such as the defaults 0 and 0,
// the pass is still drawn.
bool CNvMidTones::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                int32_t, int32_t* inputIndex)
{
    // An empty band is no matte at all: the picture goes through.
    if (!settings ||
        !(Param(settings, NV_MIDTONES_PARAM_GRAY_MIN) > Param(settings, NV_MIDTONES_PARAM_GRAY_MAX)))
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvMidTones::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                   INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    // An error from StartPass is returned as it stands, while the later failures go through
    // CopyInputAndFail.
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    CZebTexture* source = start.source;
    const int variant = start.variant;
    if (!EnsureQuadProgram(m_programs, variant, kVertexShader, kFragmentShader) || !m_uniforms)
        return CopyInputAndFail(input, output, NV_E_FAIL);

    // The order must match the shader's block: minimum, maximum, tolerance, inverse. Four floats
    // fill the 16 bytes of kUniformBytes; limits 0.2 and 0.6 with tolerance 0.1, inverted, give
    // {0.2, 0.6, 0.1, 1}.
    const float block[4] = {Param(settings, NV_MIDTONES_PARAM_GRAY_MIN),
                            Param(settings, NV_MIDTONES_PARAM_GRAY_MAX),
                            Param(settings, NV_MIDTONES_PARAM_TOLERANCE),
                            settings->GetBoolParam(NV_MIDTONES_PARAM_INVERSE) ? 1.0f : 0.0f};
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, source, m_nearest)};
    SQuadPass pass;
    pass.pipelines = start.pipelines;
    pass.program = m_programs[variant];
    pass.oriented = source;
    pass.target = output->GetTexture();
    pass.uniforms = m_uniforms;
    // The pass holds pointers to the local block and entries, so both arrays have to stay alive
    // until DrawQuadPass returns.
    pass.block = block;
    pass.blockBytes = sizeof(block);
    pass.bindings = entries;
    pass.bindingCount = 2;
    if (const NvResult drawn = DrawQuadPass(pass); NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    return NV_NOERROR;
}

NvResult NvCreateMidtonesDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvMidTonesDesc>(name, descriptor);
}

NvResult NvCreateMidTonesEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvMidTones, CNvMidTonesDesc>(name, manager, managerFlag, effect);
}
