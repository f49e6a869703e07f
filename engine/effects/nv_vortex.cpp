/*
 * Twists the picture in a single quad pass that samples the input and writes the output directly,
 * without copying the picture first. Radius and angle are read from the settings for each frame
 * and sent to the fragment shader as two floats. IsPassThrough looks at the radius alone and hands
 * back input 0 when the disc is too small to matter. RenderEffect needs StartPass to succeed
 * first, as that supplies the source texture, the program variant and the pipelines for the draw.
 */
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
    // Shared by IsPassThrough and RenderEffect so that both judge the same value. The default of
    // 0.5 and the range 0 to 1 match DefineParams and must be kept in step with it.
    return float(NvReadFloatParam(settings, NV_VORTEX_PARAM_RADIUS, 0.5, 0.0, 1.0));
}

} // namespace

void CNvVortexDesc::DefineParams()
{
    DefineFloatParam(NV_VORTEX_PARAM_ANGLE, 0, -360, 360);
    DefineFloatParam(NV_VORTEX_PARAM_RADIUS, 0.5, 0, 1);
}

// No blend state is given, unlike an effect that draws over a copy: the quad's output does not
// depend on what the target held.
CNvVortex::CNvVortex() : CNvOnePassGPUVideoEffect(kUniformBytes, kVertexShader, kFragmentShader) {}

bool CNvVortex::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                              int32_t, int32_t* inputIndex)
{
    // The limit itself counts as no disc: a radius of 0.001 passes the input through, while 0.002
    // is drawn.
    if (!settings || Radius(settings) > kIdentityRadius)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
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
    // Fills the slot of m_programs that the pass uses below, so it has to come before the draw. A
    // missing program or uniform buffer ends in the fallback copy and an error.
    if (!EnsureQuadProgram(m_programs, variant, kVertexShader, kFragmentShader) || !m_uniforms)
        return CopyInputAndFail(input, output, NV_E_FAIL);

    // The twist is worked out in texture coordinates: a texture stored bottom row first turns the
    // other way there, so its angle is negated to twist the picture itself the same way.
    const float angle = float(NvReadFloatParam(settings, NV_VORTEX_PARAM_ANGLE, 0.0, -360.0, 360.0));
    // The radius needs no such change, because flipping the rows does not alter a distance from
    // the centre. With an angle of 90, a top-first texture gets 90 and a bottom-first one gets
    // -90. The two floats fill exactly the 8 bytes of kUniformBytes, in the order radius, angle.
    const float block[2] = {Radius(settings), source->IsBottomUp() ? -angle : angle};
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, source, m_nearest)};
    SQuadPass pass;
    pass.pipelines = start.pipelines;
    pass.program = m_programs[variant];
    pass.oriented = source;
    pass.target = output->GetTexture();
    pass.uniforms = m_uniforms;
    pass.block = block;
    pass.blockBytes = sizeof(block);
    pass.bindings = entries;
    pass.bindingCount = 2;
    // On failure the input is put forward as the output's picture, but the error of the draw is
    // still returned.
    if (const NvResult drawn = DrawQuadPass(pass); NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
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
