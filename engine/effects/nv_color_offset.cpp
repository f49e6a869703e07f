/*
 * Recolours a frame with a single colour: converted to YUV, its first value scales the luma and
 * the other two shift the chroma. RenderEffect uploads the three values and draws one full-frame
 * quad, while ColourTransform expresses the same operation as twelve numbers without drawing.
 * IsPassThrough decides from the colour's alpha alone whether there is anything to do. The sampler
 * and uniform buffer come from InitRenderer, and the programs are built per variant when needed.
 */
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
// A vec3 holds 12 bytes, but the block is rounded up to 16.
constexpr int32_t kUniformBytes = 16; // one std140 vec3
// Same value as the declared default, so a colour that falls back to it has alpha 0 and counts as
// no effect.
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

// Alpha acts as the on switch: black with alpha 1 still renders, whereas bright red with alpha 0
// passes the input on.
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

// Returns false and leaves transform untouched when either pointer is null. Alpha is not tested
// here, and no HDR gain is applied.
bool CNvColorOffset::ColourTransform(INvEffectSettings* settings, float transform[12])
{
    if (!settings || !transform)
        return false;
    float colour[4];
    NvReadColorParam(settings, NV_COLOR_OFFSET_PARAM_COLOR, kNoColour, colour);
    float yuv[3];
    NvColourToYuv(colour, yuv);
    // The luma times yuv[0], the chroma plus yuv[1..2].
    const double scale[3] = {yuv[0], 1.0, 1.0};
    // For yuv (0.5, 0.1, −0.2) the scales are (0.5, 1, 1) and the shifts (0, 0.1, −0.2): luma is
    // halved, chroma only moved.
    const double shift[3] = {0.0, yuv[1], yuv[2]};
    NvLumaChromaTransform(scale, shift, transform);
    return true;
}

NvResult CNvColorOffset::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    const NvResult made = InitNearestSamplerAndUniforms(&m_nearest, &m_uniforms, kUniformBytes);
    // One of the two objects may already exist when the helper fails, so both are released before
    // the error is returned.
    if (NV_FAILED(made))
        DoCleanupRenderer();
    return made;
}

// Prepares variant 0 only; RenderEffect asks again for the variant it needs and handles a failure
// there.
void CNvColorOffset::PreparePrograms()
{
    EnsureQuadProgram(m_programs, 0, kVertexShader, kFragmentShader);
}

void CNvColorOffset::DoCleanupRenderer()
{
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_uniforms);
    for (auto& p : m_programs)
        NvReleaseRef(p);
}

NvResult CNvColorOffset::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                      INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    CZebTexture* source = start.source;
    const int variant = start.variant;
    // Without a program or uniform buffer the input is copied to the output, yet the error is
    // still returned.
    if (!EnsureQuadProgram(m_programs, variant, kVertexShader, kFragmentShader) || !m_uniforms)
        return CopyInputAndFail(input, output, NV_E_FAIL);

    float colour[4];
    NvReadColorParam(settings, NV_COLOR_OFFSET_PARAM_COLOR, kNoColour, colour);
    float yuv[3];
    NvColourToYuv(colour, yuv);
    const float hdrGain = settings->GetHdrGain();
    // Applies to variant 1 alone, and a gain of 1 or less changes nothing. All three values are
    // scaled: gain 2 turns (0.5, 0.1, −0.2) into (1, 0.2, −0.4).
    if (variant == 1 && hdrGain > 1.0f)
        for (float& v : yuv)
            v *= hdrGain;
    // The fourth float is padding that brings the block to kUniformBytes.
    const float block[4] = {yuv[0], yuv[1], yuv[2], 0.0f};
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
    if (const NvResult drawn = DrawQuadPass(pass); NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    return NV_NOERROR;
}

NvResult NvCreateColorOffsetDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvColorOffsetDesc>(name, descriptor);
}

NvResult NvCreateColorOffset(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                             uint8_t managerFlag, INvVideoEffect** effect)
{
    // Takes the same descriptor class as the function above, which keeps the defined and the read
    // parameters in step.
    return NvCreateBuiltinVideoEffect<CNvColorOffset, CNvColorOffsetDesc>(name, manager, managerFlag, effect);
}
