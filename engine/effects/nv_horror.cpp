/*
 * Draws one quad per frame with a fragment shader that reads the input picture and a small grey
 * pattern texture. InitRenderer makes the samplers and the uniform buffer, PreparePrograms asks
 * for the first program early, and RenderEffect fetches the program its pass needs and has the
 * pattern built on first use. The GPU objects are counted references held in members until
 * DoCleanupRenderer gives them back, which also serves the destructor and a failed InitRenderer.
 * Once StartPass has succeeded, a failing step ends in CopyInputAndFail with the step's error.
 */
#include "engine/effects/nv_horror.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <algorithm>
#include <vector>

namespace {

const char* const kVertexShader = ":/shaders/Horror.vert.kvc";
const char* const kFragmentShader = ":/shaders/Horror.frag.kvc";
// sampleStep (vec2), patternSize (vec2), then the input's storage order.
constexpr int32_t kUniformBytes = 32;
constexpr int32_t kPatternWidth = 36, kPatternHeight = 6;

} // namespace

// clang-format off
const uint8_t kNvHorrorPattern[6][36] = {
    {128, 128, 179, 179, 204, 204,  153, 153, 128, 128, 128, 153,  153,  77,  26,  51,  26,  26,
     204, 128, 128, 179, 179, 204,  229,  77,  26,  51,  26,  26,  255, 153, 153, 128, 179, 179},
    {128,  77,  77,  77,  77, 204,  128, 128, 128, 102, 128, 153,  153,  77,  51,  51,  51,  77,
     102, 102, 102, 102, 102, 102,  153,  77,  51,  51,  51,  77,  255, 128,  51,  51,  77, 179},
    { 77,  77,  77,  77,  77, 128,  102,  77,  77, 102, 128, 179,  153,  77,  77,  77,  77, 102,
     102, 102, 102, 102, 102, 102,  128,  77,  77,  77,  77, 102,  153, 102, 102,  26,  26, 128},
    { 77,  51,  77,  77, 128,  77,   51,  26,  26,  77, 128, 128,  153,  77,  77, 102,  77, 204,
     102, 102,  51,  51,  77,  51,  128,  77,  77, 102,  77, 204,  153, 128, 102,  26,  26, 128},
    { 77,  26,  26,  77,  77,  77,   51,  51,  77, 128, 128, 179,  153, 102, 102, 102, 102, 204,
     102, 102,  77,  26,  26,  51,  153, 102, 102, 102, 102, 128,  179, 153,  77, 102,  77, 128},
    { 51,  26,  51,  77,  77, 128,  128, 128, 128, 128, 128, 179,  153, 153, 102, 102, 204, 204,
     102, 128,  77,  51,  26,  51,  153, 153, 204, 204, 229, 229,  255, 204, 102, 102, 204, 204},
};
// clang-format on

float NvHorrorCellSize(int32_t width, int32_t height)
{
    // An output of 1920 x 1080 gives 1080 / 180 = 6 pixels a cell, and so does 1080 x 1920. The
    // clamp to 1 keeps the size above zero for a zero or negative side.
    return float(std::max(1, std::min(width, height))) * 0.0055555557f;
}

CNvHorror::~CNvHorror()
{
    // Inside a destructor the call resolves to this class's own override, so the members are
    // released here, before the base class is torn down.
    DoCleanupRenderer();
}

NvResult CNvHorror::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    // The three results are tested together, so cleanup may find some members set and others still
    // null. DoCleanupRenderer drops whichever were made.
    if (!CachedSampler(&m_inputSampler, 0, 1, 0) || !CachedSampler(&m_patternSampler, 1, 1, 0) ||
        !m_uniforms) {
        NvError() << "Failed to create the samplers or the uniform buffer! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvHorror::PreparePrograms()
{
    // Only variant 0 is built ahead, and its result is ignored because RenderEffect asks again for
    // the variant of its own pass and checks that answer.
    EnsureQuadProgram(m_programs, 0, kVertexShader, kFragmentShader);
}

void CNvHorror::DoCleanupRenderer()
{
    // This can run twice for one object, after a failed InitRenderer and again from the
    // destructor.
    NvReleaseRef(m_inputSampler);
    NvReleaseRef(m_patternSampler);
    NvReleaseRef(m_uniforms);
    NvReleaseRef(m_pattern);
    for (auto& p : m_programs)
        NvReleaseRef(p);
}

// Makes the pattern texture on the first render and keeps it until cleanup. The table never
// changes, so one upload serves all later frames and both program variants.
bool CNvHorror::EnsurePattern(CZebContext* context)
{
    if (m_pattern)
        return true;
    std::vector<uint8_t> pixels(size_t(kPatternWidth * kPatternHeight * 4));
    for (int y = 0; y < kPatternHeight; ++y)
        for (int x = 0; x < kPatternWidth; ++x) {
            // Four bytes a texel: the level at row 1, column 2 goes to byte (36 + 2) * 4 = 152. It
            // is repeated in red, green and blue with an opaque alpha.
            uint8_t* p = &pixels[size_t((y * kPatternWidth + x) * 4)];
            p[0] = p[1] = p[2] = kNvHorrorPattern[y][x];
            p[3] = 255;
        }
    m_pattern = context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{kPatternWidth, kPatternHeight}, 1, 0);
    if (!m_pattern || !context->UploadTextureImage(m_pattern, pixels.data(), kPatternWidth * 4, 0, 0,
                                                   kPatternWidth, kPatternHeight, 0, 0)) {
        NvError() << "Failed to make the hatching pattern! video effect=" << EffectName();
        // A texture whose upload failed must not stay in m_pattern, as the test at the top takes
        // any texture held there for a finished pattern.
        NvReleaseRef(m_pattern);
        return false;
    }
    return true;
}

NvResult CNvHorror::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output, INvEffectSettings*,
                                 INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    CZebTexture* source = start.source;
    const int variant = start.variant;
    if (!EnsureQuadProgram(m_programs, variant, kVertexShader, kFragmentShader) || !m_uniforms ||
        !EnsurePattern(start.context))
        return CopyInputAndFail(input, output, NV_E_FAIL);

    // The cells follow each output's own size, so a preview and an export of another size hatch alike.
    const SZebSize size = output->GetTexture()->Size();
    const float w = float(std::max(1, size.width)), h = float(std::max(1, size.height));
    // The block holds sizes as fractions of the output. At 1920 x 1080 the cell is 6 pixels, so
    // patternSize is 6 / 1920 = 0.003125 across and 6 / 1080 = 0.005556 down, which keeps the cell
    // square on screen.
    const float cell = NvHorrorCellSize(size.width, size.height);
    struct
    {
        float sampleStep[2];
        float patternSize[2];
        // Cells are counted from the top of the picture whichever way the texture is stored.
        int32_t bottomUp;
        // Pads the block to the 32 bytes of the buffer: 16 for the two pairs, 4 for the flag and
        // 12 here.
        int32_t pad[3];
    } block = {{1.0f / w, 1.0f / h}, {cell / w, cell / h}, source->IsBottomUp() ? 1 : 0, {0, 0, 0}};
    static_assert(sizeof(block) == kUniformBytes, "the shader's uniform block");
    const SZebResourceBinding entries[3] = {
        SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
        SZebResourceBinding::InitTexture(1, 3, source, m_inputSampler),
        SZebResourceBinding::InitTexture(2, 3, m_pattern, m_patternSampler)};
    SQuadPass pass;
    pass.pipelines = start.pipelines;
    pass.program = m_programs[variant];
    pass.oriented = source;
    pass.target = output->GetTexture();
    pass.uniforms = m_uniforms;
    pass.block = &block;
    pass.blockBytes = sizeof(block);
    pass.bindings = entries;
    pass.bindingCount = 3;
    if (const NvResult drawn = DrawQuadPass(pass); NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    return NV_NOERROR;
}

NvResult NvCreateHorrorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvHorrorDesc>(name, descriptor);
}

NvResult NvCreateHorrorEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                              uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvHorror, CNvHorrorDesc>(name, manager, managerFlag, effect);
}
