/*
 * Draws a coloured vignette in one quad pass over a copy of the input. The descriptor class
 * declares the parameters and their ranges, and the effect class reads them again for each frame.
 * IsPassThrough picks input 0 as the result when the degree is practically zero. Otherwise
 * RenderEffect copies the picture into the output and then draws over it, in that order, because
 * the blend needs the alpha that the copy leaves in the target. Once StartPass has succeeded, a
 * failure goes through CopyInputAndFail and still returns an error.
 */
#include "engine/effects/nv_vignette.h"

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
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <cmath>

namespace {

const char* const kFragmentShader = ":/shaders/Vignette.frag.kvc";
const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
// std140: vec3 color, float radius, vec2 alpha, float featherWidth (28 bytes, rounded to 32).
constexpr int32_t kUniformBytes = 32;
// Half the diagonal of the unit texture square: the radius plus the feather always reach the corners.
constexpr float kHalfDiagonal = 0.7071f;
const float kBlack[4] = {0, 0, 0, 1};

// The drawn colour is weighted by the picture's alpha already in the target; the alpha stays.
const SZebBlendState& VignetteBlend()
{
    // Built once on first use and kept for the life of the program, so the address handed to the
    // base class and to EnsureQuadProgram stays valid. With these factors the target ends up with
    // source colour times target alpha: a drawn 0.8 over a target alpha of 0.5 gives 0.4, and the
    // alpha remains 0.5. The colour already in the target is dropped.
    static const SZebBlendState blend = [] {
        SZebBlendState b;
        b.enabled = true;
        b.srcColor = ZEB_BLEND_DST_ALPHA;
        b.dstColor = ZEB_BLEND_ZERO;
        b.srcAlpha = ZEB_BLEND_ZERO;
        b.dstAlpha = ZEB_BLEND_ONE;
        return b;
    }();
    return blend;
}

double Degree(INvEffectSettings* settings)
{
    // Default and range repeat those in DefineParams, so change both together. IsPassThrough and
    // RenderEffect both read through here and cannot disagree about the degree.
    return NvReadFloatParam(settings, NV_VIGNETTE_PARAM_DEGREE, 0.0, 0.0, 1.0);
}

} // namespace

void CNvVignetteEffectDesc::DefineParams()
{
    DefineFloatParam(NV_VIGNETTE_PARAM_DEGREE, 0, 0, 1);
    DefineColorParam(NV_VIGNETTE_PARAM_COLOR, 0, 0, 0, 1);
    DefineFloatParam(NV_VIGNETTE_PARAM_MIN_ALPHA, 0, 0, 1);
    DefineFloatParam(NV_VIGNETTE_PARAM_MAX_ALPHA, 1, 0, 1);
}

// RenderEffect passes the same shaders and blend to EnsureQuadProgram, so a change here has to be
// made there too.
CNvVignetteEffect::CNvVignetteEffect() : CNvOnePassGPUVideoEffect(kUniformBytes, kVertexShader, kFragmentShader, &VignetteBlend()) {}

bool CNvVignetteEffect::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                      int32_t, int32_t* inputIndex)
{
    // At 0.00001 or less the feather shrinks to almost nothing and the radius reaches the corners,
    // so there is no vignette left to draw.
    if (!settings || std::fabs(Degree(settings)) > 0.00001)
        return false;
    // The index is optional: a caller that only wants the yes or no can pass null.
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvVignetteEffect::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                         INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    CZebTexture* source = start.source;
    const int variant = start.variant;
    if (!start.pipelines) {
        // Without the common pipelines there is no quad to draw: a failure, not an unwritten output.
        NvError() << "No common pipelines! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    // Checked before the copy and the draw, since the pass below uses both the program of this
    // variant and the uniform buffer.
    if (!EnsureQuadProgram(m_programs, variant, kVertexShader, kFragmentShader, &VignetteBlend()) || !m_uniforms)
        return CopyInputAndFail(input, output, NV_E_FAIL);

    // The blend reads the picture's alpha from the target.
    NvCopyGpuVideoFrame(input, output, ResourceManager());

    const float degree = float(Degree(settings));
    float colour[4];
    NvReadColorParam(settings, NV_VIGNETTE_PARAM_COLOR, kBlack, colour);
    const float hdrGain = settings->GetHdrGain();
    // Only variant 1 takes the gain, and only when it brightens: a gain of 2 turns a component of
    // 0.4 into 0.8, while a gain of 0.5 changes nothing. The fourth component is left out of the
    // scaling.
    if (variant == 1 && hdrGain > 1.0f)
        for (int i = 0; i < 3; ++i)
            colour[i] *= hdrGain;
    // The order follows the std140 layout: the radius fills the slot behind the vec3, the two
    // alphas start at byte 16, the feather sits at byte 24 and the last float is padding up to
    // kUniformBytes. A degree of 0.25 gives a radius of about 0.530 and a feather of about 0.177,
    // which again add up to kHalfDiagonal.
    const float block[8] = {colour[0],
                            colour[1],
                            colour[2],
                            (1.0f - degree) * kHalfDiagonal,
                            float(NvReadFloatParam(settings, NV_VIGNETTE_PARAM_MIN_ALPHA, 0.0, 0.0, 1.0)),
                            float(NvReadFloatParam(settings, NV_VIGNETTE_PARAM_MAX_ALPHA, 1.0, 0.0, 1.0)),
                            degree * kHalfDiagonal,
                            0.0f};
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
    // The target must be loaded rather than cleared, or the alpha copied above would be lost
    // before the blend reads it.
    pass.loadAction = ZEB_LOAD_LOAD;
    // The caller gets the error of the draw itself, not a general failure.
    if (const NvResult drawn = DrawQuadPass(pass); NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    return NV_NOERROR;
}

NvResult NvCreateVignetteDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvVignetteEffectDesc>(name, descriptor);
}

NvResult NvCreateVignette(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                          INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvVignetteEffect, CNvVignetteEffectDesc>(name, manager, managerFlag, effect);
}
