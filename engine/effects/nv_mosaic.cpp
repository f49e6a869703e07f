/*
 * Draws the picture as square cells in one shader pass, with the cell width given as a fraction of
 * the picture width. The descriptor declares the cell size and the centre alignment switch; the
 * effect reads both at render time. IsPassThrough skips the draw when the cell is vanishingly
 * small, and otherwise RenderEffect works out the cell height from the output texture's shape and
 * sends it with the flags to the shader.
 */
#include "engine/effects/nv_mosaic.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <algorithm>
#include <cmath>

namespace {

const char* const kFragmentShader = ":/shaders/Mosaic.frag.kvc";
const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
// unitSize (vec2), the align flag, and 1 when the input's rows are stored bottom first.
constexpr int32_t kUniformBytes = 16;
// At or below this cell width no cell covers a pixel.
constexpr float kIdentityUnit = 0.00001f;

// The default 0.05 and the range 0 to 1 repeat those in DefineParams; keep the two in step, or a
// missing value would be read differently from the declared one.
float UnitSize(INvEffectSettings* settings)
{
    return float(NvReadFloatParam(settings, NV_MOSAIC_PARAM_UNIT_SIZE, 0.05, 0.0, 1.0));
}

} // namespace

void CNvMosaicEffectDesc::DefineParams()
{
    DefineFloatParam(NV_MOSAIC_PARAM_UNIT_SIZE, 0.05, 0, 1);
    DefineBoolParam(NV_MOSAIC_PARAM_ALIGN_CENTER, false);
}

CNvMosaicEffect::CNvMosaicEffect() : CNvOnePassGPUVideoEffect(kUniformBytes, kVertexShader, kFragmentShader) {}

// A width of 0.00001 is far below one pixel: on a 3840 pixel wide picture it is about 0.04 pixel.
// Such a size names input 0 as the result, if the caller asked for the index.
bool CNvMosaicEffect::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                    int32_t, int32_t* inputIndex)
{
    if (!settings || std::fabs(UnitSize(settings)) > kIdentityUnit)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvMosaicEffect::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                       INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    CZebTexture* source = start.source;
    const int variant = start.variant;
    if (!EnsureQuadProgram(m_programs, variant, kVertexShader, kFragmentShader) || !m_uniforms)
        return CopyInputAndFail(input, output, NV_E_FAIL);

    // Cells are square in pixels: the cell height in texture units follows the output's shape.
    const SZebSize size = output->GetTexture()->Size();
    // At 1920 by 1080 a unit of 0.05 gives a height of 0.05 * 1920 / 1080, about 0.089. That is 96
    // pixels both ways, since 0.05 * 1920 and 0.089 * 1080 agree. The height is held to at least 1
    // so that the division can't be by zero.
    const float unit = UnitSize(settings);
    const float block[4] = {unit, unit * float(size.width) / float(std::max(size.height, 1)),
                            settings->GetBoolParam(NV_MOSAIC_PARAM_ALIGN_CENTER) ? 1.0f : 0.0f,
                            source->IsBottomUp() ? 1.0f : 0.0f};
    // The binding slots, 0 for the uniforms and 1 for the picture, have to agree with the fragment
    // shader, and bindingCount below with the length of this array.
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
    // If the draw fails, the draw's own error code is passed on, not the general NV_E_FAIL used
    // when the program or the uniform buffer is absent.
    if (const NvResult drawn = DrawQuadPass(pass); NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    return NV_NOERROR;
}

NvResult NvCreateMosaicDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvMosaicEffectDesc>(name, descriptor);
}

NvResult NvCreateMosaicEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                              uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvMosaicEffect, CNvMosaicEffectDesc>(name, manager, managerFlag,
                                                                            effect);
}
