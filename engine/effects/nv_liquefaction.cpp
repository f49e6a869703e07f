/*
 * Warps a frame around one point with a single GPU quad pass. Type() turns the type string into 1,
 * 0 or -1, and both the pass-through test and the render read it, so a string that names neither
 * direction makes the input the answer. RenderEffect starts the pass, packs point, radius, aspect
 * ratio and direction into one uniform block and draws. Failures after the pass has started go
 * through CopyInputAndFail with the error code.
 */
#include "engine/effects/nv_liquefaction.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <algorithm>

namespace {

const char* const kFragmentShader = ":/shaders/Liquefaction.frag.kvc";
const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
// Five 4-byte floats. The order listed here is the order of block in RenderEffect, whose size must
// stay equal to this value.
constexpr int32_t kUniformBytes = 20; // pointx, pointy, radius, hwRatio, type

// 1 for "in", 0 for "out" (letter case ignored), −1 for anything else.
int Type(INvEffectSettings* settings)
{
    // Without settings the answer is -1, which IsPassThrough takes as identity.
    if (!settings)
        return -1;
    const QString type = QString(settings->GetStringParam(NV_LIQUEFACTION_PARAM_TYPE));
    if (type.compare(QLatin1String("in"), Qt::CaseInsensitive) == 0)
        return 1;
    if (type.compare(QLatin1String("out"), Qt::CaseInsensitive) == 0)
        return 0;
    return -1;
}

} // namespace

void CNvLiquefactionDesc::DefineParams()
{
    // The defaults and ranges of the three floats are repeated in the NvReadFloatParam calls of
    // RenderEffect, so change both places together.
    DefineFloatParam(NV_LIQUEFACTION_PARAM_POINT_X, 0.5, 0, 10000);
    DefineFloatParam(NV_LIQUEFACTION_PARAM_POINT_Y, 0.5, 0, 10000);
    DefineFloatParam(NV_LIQUEFACTION_PARAM_RADIUS, 0.25, 0, 10000);
    DefineStringParam(NV_LIQUEFACTION_PARAM_TYPE, 0, CNvString());
}

CNvLiquefaction::CNvLiquefaction() : CNvOnePassGPUVideoEffect(kUniformBytes, kVertexShader, kFragmentShader) {}

bool CNvLiquefaction::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                    int32_t, int32_t* inputIndex)
{
    // 0 ("out") is a real direction, so the test is for a negative value and not for zero.
    if (Type(settings) >= 0)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvLiquefaction::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                       INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    // A pass that cannot start returns its own error directly, without going through
    // CopyInputAndFail.
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    CZebTexture* source = start.source;
    const int variant = start.variant;
    if (!EnsureQuadProgram(m_programs, variant, kVertexShader, kFragmentShader) || !m_uniforms)
        return CopyInputAndFail(input, output, NV_E_FAIL);

    // The height to width ratio comes from the output texture: 1920 × 1080 gives 0.5625. The width
    // is raised to at least 1 so that the division never meets zero.
    const SZebSize size = output->GetTexture()->Size();
    // With rows stored bottom first, 0.2 is sent as 0.8. Points beyond the picture are allowed, so
    // 3 becomes -2.
    const float pointY = float(NvReadFloatParam(settings, NV_LIQUEFACTION_PARAM_POINT_Y, 0.5, 0.0, 10000.0));
    // The formulas are symmetric under a vertical mirror: for rows stored bottom first only the
    // point moves, so that it names the same place in the picture.
    const float block[5] = {
        float(NvReadFloatParam(settings, NV_LIQUEFACTION_PARAM_POINT_X, 0.5, 0.0, 10000.0)),
        source->IsBottomUp() ? 1.0f - pointY : pointY,
        float(NvReadFloatParam(settings, NV_LIQUEFACTION_PARAM_RADIUS, 0.25, 0.0, 10000.0)),
        float(size.height) / float(std::max(size.width, 1)), Type(settings) == 1 ? 1.0f : 0.0f};
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, source, m_nearest)};
    SQuadPass pass;
    pass.pipelines = start.pipelines;
    pass.program = m_programs[variant];
    pass.oriented = source;
    pass.target = output->GetTexture();
    pass.uniforms = m_uniforms;
    // The pass keeps plain pointers to block and entries, both on this function's stack, so the
    // draw has to happen before it returns.
    pass.block = block;
    pass.blockBytes = sizeof(block);
    pass.bindings = entries;
    pass.bindingCount = 2;
    if (const NvResult drawn = DrawQuadPass(pass); NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    return NV_NOERROR;
}

NvResult NvCreateLiquefactionDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvLiquefactionDesc>(name, descriptor);
}

NvResult NvCreateLiquefactionEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                    uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvLiquefaction, CNvLiquefactionDesc>(name, manager, managerFlag,
                                                                            effect);
}
