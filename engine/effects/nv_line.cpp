/*
 * Draws the picture as a single quad whose fragment shader looks up a shift for each line in a
 * texture one texel high. RenderEffect fills that texture for the frame: SNvLineTables supplies a
 * speed and a phase per line, NvLineOffsets turns them and the progress into bytes, and the bytes
 * are uploaded next to a small uniform block before the pass is encoded. IsPassThrough filters out
 * the styles, angles and end points that RenderEffect does not handle itself, so a caller should
 * ask it first. Samplers come from InitRenderer, while buffers and the offset texture are made at
 * the first draw and kept.
 */
#include "engine/effects/nv_line.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <cmath>
#include <random>

namespace {

const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
const char* const kFragmentShader = ":/shaders/Line.frag.kvc";
constexpr int32_t kUniformBytes = 12; // blurCoeff, isHorizontal, isSwipeInverse
constexpr int32_t kVertexBytes = 64;  // four corners of position and texture coordinate
constexpr uint32_t kSeed = 20240611u;
// The lines of a frame bigger than any texture the context makes are not worth drawing.
constexpr int32_t kMostLines = 16384;
const double kPi = 3.14159265358979323846;

// The fraction is cut off, not rounded: 90.7 counts as 90, but 89.9 becomes 89 and is no known
// angle. IsPassThrough and RenderEffect both read the angle here, so they agree on the result.
int32_t Angle(INvEffectSettings* settings)
{
    const double a = NvReadFloatParam(settings, NV_LINE_PARAM_ANGLE, 0, 0, 360);
    return int32_t(a);
}

bool KnownAngle(int32_t a)
{
    return a == 0 || a == 90 || a == 180 || a == 270;
}

} // namespace

// Both vectors are resized together, so the length of speeds stands for both. An unchanged count
// returns early and keeps the values, which holds each line's motion steady from frame to frame.
void SNvLineTables::Resize(int32_t lines)
{
    if (lines < 0)
        lines = 0;
    if (int32_t(speeds.size()) == lines)
        return;
    // All speeds are drawn before the phases from one generator, so swapping the loops or adding a
    // draw in between changes the look of existing projects. A draw of 1500 gives the speed 2.5,
    // or the phase 0.0 since 1500 % 500 is 0.
    std::mt19937 generator(kSeed);
    speeds.resize(size_t(lines));
    phases.resize(size_t(lines));
    for (float& s : speeds)
        s = float(generator() % 2000u) / 1000.0f + 1.0f;
    for (float& p : phases)
        p = float(generator() % 500u) / 1000.0f;
}

// Computes one byte per entry of the tables, so Resize must have run for the current line count.
// The result depends on nothing but the arguments.
std::vector<uint8_t> NvLineOffsets(const SNvLineTables& tables, bool swipe, float progress)
{
    std::vector<uint8_t> red(tables.speeds.size());
    for (size_t i = 0; i < red.size(); ++i) {
        if (swipe) {
            // Squaring makes the shift accelerate. Speed 1.5 at progress 0.5 gives 0.75² = 0.5625,
            // stored as 143. Once the square reaches 1 the byte falls back to 0; the negated
            // comparison also sends NaN there, which keeps the cast to an integer defined.
            float f = tables.speeds[i] * progress;
            f *= f;
            if (!(f < 1.0f))
                f = 0.0f;
            red[i] = uint8_t(int(f * 255.0f));
        } else {
            // The sine is positive only for e between 0.5 and 1, so a line rests until e passes
            // 0.5, peaks at 0.75 and rests again from 1 on. The phase thus staggers when the lines
            // start.
            float e = progress * tables.speeds[i] + tables.phases[i];
            if (!(e < 1.0f))
                e = 0.0f;
            const float g = std::max(float(std::sin((e - 0.5f) * 2.0f * float(kPi))), 0.0f);
            // Odd lines to one side, even lines to the other (counting from 0).
            const float l = (i % 2) ? g : -g;
            red[i] = uint8_t(int(std::clamp((l + 1.0f) * 0.5f, 0.0f, 1.0f) * 255.0f));
        }
    }
    return red;
}

void CNvLineDesc::DefineParams()
{
    // Progress starts at 0, so an effect with untouched parameters answers identity.
    DefineStringParam(NV_LINE_PARAM_STYLE, 0, CNvString("swipe"));
    DefineFloatParam(NV_LINE_PARAM_ANGLE, 0, 0, 360);
    DefineFloatParam(NV_LINE_PARAM_SKEW, 0, -90, 90);
    DefineFloatParam(NV_LINE_PARAM_PROGRESS, 0, 0, 1);
}

CNvLineEffect::~CNvLineEffect()
{
    // A virtual call in a destructor runs this class's own override, so the members declared here
    // are released before the base is destroyed.
    DoCleanupRenderer();
}

bool CNvLineEffect::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                  int32_t, int32_t* inputIndex)
{
    // Without settings nothing can be read, so the effect does not claim identity.
    if (!settings)
        return false;
    const float p = float(NvReadFloatParam(settings, NV_LINE_PARAM_PROGRESS, 0, 0, 1));
    const CNvString style = settings->GetStringParam(NV_LINE_PARAM_STYLE);
    // At both ends the offsets are at rest: progress 0 gives a swipe of 0 and a blur phase below
    // 0.5, and at progress 1 every speed is at least 1, which triggers the reset to 0. The style
    // test matters as well, because RenderEffect treats whatever is not "swipe" as blur.
    const bool identity = std::abs(p) <= 1e-5f || std::abs(p - 1.0f) <= 1e-5f ||
                          !KnownAngle(Angle(settings)) ||
                          (style != QLatin1String("swipe") && style != QLatin1String("blur"));
    if (identity && inputIndex)
        *inputIndex = 0;
    return identity;
}

NvResult CNvLineEffect::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    // Lines shifted beyond the frame's edge come back in from the other side where the context
    // can repeat a texture.
    const int32_t inputAddress = NvContextHasFeature(context, 14) ? 1 : 0;
    if (!CachedSampler(&m_inputSampler, 0, 1, inputAddress) || !CachedSampler(&m_offsetSampler, 0, 1, 0)) {
        NvError() << "Failed to create the samplers! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// Creates whichever buffer is still null, so after a partial failure the next draw retries just
// the missing one.
bool CNvLineEffect::EnsureBuffers(CZebContext* context)
{
    if (!m_vertices)
        m_vertices = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, kVertexBytes);
    if (!m_uniforms)
        m_uniforms =
            context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    return m_vertices && m_uniforms;
}

void CNvLineEffect::PreparePrograms()
{
    // Builds variant 0 ahead of time; RenderEffect builds the variant StartPass reports if it is
    // not there yet.
    EnsureQuadProgram(m_programs, 0, kVertexShader, kFragmentShader);
}

void CNvLineEffect::DoCleanupRenderer()
{
    NvReleaseRef(m_inputSampler);
    NvReleaseRef(m_offsetSampler);
    NvReleaseRef(m_vertices);
    NvReleaseRef(m_uniforms);
    NvReleaseRef(m_offsets);
    for (auto& p : m_programs)
        NvReleaseRef(p);
}

NvResult CNvLineEffect::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                     INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    if (!ResourceManager()) {
        NvError() << "No resource manager to draw with! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    CZebContext* context = start.context;
    CZebTexture* source = start.source;
    const int variant = start.variant;
    if (!EnsureQuadProgram(m_programs, variant, kVertexShader, kFragmentShader) || !EnsureBuffers(context))
        return CopyInputAndFail(input, output, NV_E_FAIL);
    if (!start.pipelines) {
        NvError() << "No common pipelines! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }

    // The lower bound of 1 keeps the division by w below defined and guarantees at least one line.
    const SZebSize size = output->GetTexture()->Size();
    const int32_t w = std::max(1, size.width), h = std::max(1, size.height);
    const bool bottomUp = source->IsBottomUp();
    const int32_t angle = Angle(settings);
    const bool horizontal = angle == 0 || angle == 180;
    const bool swipe = settings->GetStringParam(NV_LINE_PARAM_STYLE) == QLatin1String("swipe");
    const float progress = float(NvReadFloatParam(settings, NV_LINE_PARAM_PROGRESS, 0, 0, 1));

    // The top of the picture is sampled k further along x than its bottom.
    const double skew = NvReadFloatParam(settings, NV_LINE_PARAM_SKEW, 0, -90, 90);
    // The factor h / w turns a slope in pixels into a fraction of the width: 45 degrees on 1920 x
    // 1080 gives 0.5625.
    const float k = float(std::tan(skew * kPi / 180.0) * double(h) / double(w));
    float vertices[16];
    for (int i = 0; i < 4; ++i) {
        float* v = vertices + i * 4;
        context->GetQuadCorner(i, v);
        const bool top = v[1] > 0.0f;
        v[2] = (v[0] + 1.0f) * 0.5f + (top && std::isfinite(k) ? k : 0.0f);
        // Position y = 1 is the top of the picture, which lies at v = 1 in a texture stored bottom
        // row first and at v = 0 otherwise.
        v[3] = bottomUp ? (v[1] + 1.0f) * 0.5f : (1.0f - v[1]) * 0.5f;
    }

    // One texel per line, in the texture's own order: a texture stored bottom row first has its
    // rows the other way round.
    const int32_t lines = std::min(horizontal ? h : w, kMostLines);
    m_tables.Resize(lines);
    std::vector<uint8_t> red = NvLineOffsets(m_tables, swipe, progress);
    std::vector<uint8_t> texels(size_t(lines) * 4, 0);
    for (int32_t i = 0; i < lines; ++i) {
        const int32_t j = horizontal && bottomUp ? lines - 1 - i : i;
        texels[size_t(j) * 4] = red[size_t(i)];
    }
    // The texture is reused while the line count stays the same. The creation below relies on
    // NvReleaseRef leaving the pointer null.
    if (m_offsets && m_offsets->Size().width != lines)
        NvReleaseRef(m_offsets);
    if (!m_offsets)
        m_offsets = context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{lines, 1}, 1, 0);
    if (!m_offsets ||
        !context->UploadTextureImage(m_offsets, texels.data(), lines * 4, 0, 0, lines, 1, 0, 0)) {
        NvError() << "Failed to upload the line offsets! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }

    // Angles 180 and 270 move the other way in the picture; columns of a texture stored bottom row
    // first move the other way in the texture.
    const bool pictureInverse = angle == 180 || angle == 270;
    struct
    {
        float blurCoeff;
        int32_t isHorizontal;
        // The two conditions cancel out: 270 on a texture stored bottom row first gives 0, while
        // 90 on the same texture gives 1. For rows the storage order plays no part here.
        int32_t isSwipeInverse;
    } block = {swipe ? 1.0f : 0.05f, horizontal ? 1 : 0,
               (pictureInverse != (!horizontal && bottomUp)) ? 1 : 0};
    // This checks the size alone; the order of the members must also match the shader's block.
    static_assert(sizeof(block) == kUniformBytes, "the shader's uniform block");
    if (!NvWriteGpuBufferAt(m_vertices, 0, vertices, sizeof(vertices)) ||
        !NvWriteGpuBufferAt(m_uniforms, 0, &block, sizeof(block))) {
        NvError() << "Failed to map the uniform buffer! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    const SZebResourceBinding entries[3] = {
        SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
        SZebResourceBinding::InitTexture(1, 3, source, m_inputSampler),
        SZebResourceBinding::InitTexture(2, 3, m_offsets, m_offsetSampler)};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = m_programs[variant];
    pass.vertices = m_vertices;
    pass.bindings = entries;
    pass.bindingCount = 3;
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    return NV_NOERROR;
}

NvResult NvCreateLineDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvLineDesc>(name, descriptor);
}

NvResult NvCreateLineEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                            uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvLineEffect, CNvLineDesc>(name, manager, managerFlag, effect);
}
