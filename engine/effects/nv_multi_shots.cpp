/*
 * Repeats the picture in a grid of columns and rows with one shader pass. RenderEffect reads the
 * two counts, lets Crop work out which part of the source fits a tile without stretching, and
 * sends that region and the counts to the shader in one uniform block. The descriptor limits both
 * counts to 1 to 3, and the effect applies the same limits again when it reads them.
 */
#include "engine/effects/nv_multi_shots.h"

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

#include <cstring>

namespace {

const char* const kFragmentShader = ":/shaders/MultiShots.frag.kvc";
const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
// std140: four floats (top, bottom, left, right), then two ints (columns, rows): 24 bytes.
constexpr int32_t kUniformBytes = 32;

} // namespace

void CNvMultiShotsDesc::DefineParams()
{
    DefineIntParam(NV_MULTI_SHOTS_PARAM_HORIZONTAL, 1, 1, 3);
    DefineIntParam(NV_MULTI_SHOTS_PARAM_VERTICAL, 1, 1, 3);
}

CNvMultiShots::CNvMultiShots() : CNvOnePassGPUVideoEffect(kUniformBytes, kVertexShader, kFragmentShader) {}

void CNvMultiShots::Crop(int32_t h, int32_t v, double crop[4])
{
    if (h < v) {
        crop[0] = 0.5 - double(h) / (2.0 * v);
        crop[1] = 0.5 + double(h) / (2.0 * v);
        crop[2] = 0;
        crop[3] = 1;
    } else {
        crop[0] = 0;
        crop[1] = 1;
        crop[2] = 0.5 - double(v) / (2.0 * h);
        crop[3] = 0.5 + double(v) / (2.0 * h);
    }
}

// The index is left unset, as the answer is the same whatever the settings are.
bool CNvMultiShots::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings*, INvEffectContext*, int32_t,
                                  int32_t*)
{
    // Even 1 × 1 is drawn: the output's geometry need not be the input's.
    return false;
}

NvResult CNvMultiShots::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                     INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    CZebTexture* source = start.source;
    const int variant = start.variant;
    // Made without a resource manager there is no quad to draw with: the pass says so and fails.
    if (!EnsureQuadProgram(m_programs, variant, kVertexShader, kFragmentShader) || !m_uniforms)
        return CopyInputAndFail(input, output, NV_E_FAIL);

    // Counts below 1 would divide by zero in the crop.
    const int32_t h = NvReadIntInRange(settings, NV_MULTI_SHOTS_PARAM_HORIZONTAL, 1, 3);
    const int32_t v = NvReadIntInRange(settings, NV_MULTI_SHOTS_PARAM_VERTICAL, 1, 3);
    double crop[4];
    Crop(h, v, crop);
    // The block mixes floats and ints, so it is built as bytes at fixed offsets: the crop at 0 to
    // 15, columns at 16, rows at 20. The crop is narrowed from double first because the shader
    // reads 4-byte floats. Only these 24 bytes are passed on, although the uniform buffer is 32
    // bytes long.
    uint8_t block[24];
    for (int i = 0; i < 4; ++i) {
        const float f = float(crop[i]);
        std::memcpy(block + 4 * i, &f, 4);
    }
    // The counts are copied as integers; converting them to float here would give the shader the
    // wrong bit patterns.
    std::memcpy(block + 16, &h, 4);
    std::memcpy(block + 20, &v, 4);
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

NvResult NvCreateMultiShotsDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvMultiShotsDesc>(name, descriptor);
}

NvResult NvCreateMultiShots(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                            INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvMultiShots, CNvMultiShotsDesc>(name, manager, managerFlag, effect);
}
