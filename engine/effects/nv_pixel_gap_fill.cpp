/*
 * Redraws the input into the output in one quad pass, with a shader that is told the picture's
 * size and the order in which the rows are stored. RenderEffect starts the pass, makes sure the
 * program for the variant exists and leaves the uniforms and bindings to DrawGapFill. Once the
 * pass has started, a failure goes through CopyInputAndFail.
 */
#include "engine/effects/nv_pixel_gap_fill.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

namespace {

const char* const kFragmentShader = ":/shaders/PixelGapFill.frag.kvc";
const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
// height, width, and 1 when the input's rows are stored bottom first.
constexpr int32_t kUniformBytes = 12;

} // namespace

// The base class gets the size of the uniform buffer here; it has to match the three floats
// DrawGapFill writes, 3 × 4 = 12 bytes.
CNvPixelGapFill::CNvPixelGapFill() : CNvOnePassGPUVideoEffect(kUniformBytes, kVertexShader, kFragmentShader) {}

NvResult CNvPixelGapFill::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                       INvEffectSettings*, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    // The shader paths repeat those given to the constructor, so both places should keep using the
    // same constants.
    if (!EnsureQuadProgram(m_programs, start.variant, kVertexShader, kFragmentShader) || !m_uniforms)
        return CopyInputAndFail(input, output, NV_E_FAIL);
    // The error code from the draw is passed on rather than replaced by a general failure.
    if (const NvResult drawn = DrawGapFill(start, input, output); NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    return NV_NOERROR;
}

// Relies on RenderEffect having checked the program and the uniform buffer; it does not test them
// again.
NvResult CNvPixelGapFill::DrawGapFill(const SPassStart& start, INvVideoFrame* input, INvVideoFrame* output)
{
    // The rows are counted from the picture's top whichever way the input stores them, so the
    // checkerboard does not shift by a row between rendered and uploaded frames.
    const SZebSize size = output->GetTexture()->Size();
    // Height comes before width: a 1920 × 1080 output with an input stored bottom row first gives
    // 1080, 1920, 1.
    const float block[3] = {float(size.height), float(size.width), start.source->IsBottomUp() ? 1.0f : 0.0f};
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, start.source, m_nearest)};
    SQuadPass pass;
    pass.pipelines = start.pipelines;
    pass.program = m_programs[start.variant];
    pass.oriented = start.source;
    pass.target = output->GetTexture();
    pass.uniforms = m_uniforms;
    // This points at a local array, which stays valid because DrawQuadPass is called before the
    // method returns.
    pass.block = block;
    pass.blockBytes = sizeof(block);
    pass.bindings = entries;
    pass.bindingCount = 2;
    return DrawQuadPass(pass);
}

NvResult NvCreatePixelGapFillDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvPixelGapFillDesc>(name, descriptor);
}

NvResult NvCreatePixelGapFillEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                    uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvPixelGapFill, CNvPixelGapFillDesc>(name, manager, managerFlag,
                                                                            effect);
}
