/*
 * Displaces the red, green and blue channels by separate vectors in two GPU passes joined by an
 * optional blur. RenderEffect first has AberrationPass draw the channel differences into an
 * intermediate frame, then may send that frame through the "gaussian blur" sub-effect, and finally
 * lets BlendPass combine it with the untouched input in the output. The strength of each shift
 * travels as vertex data: CornerIntensities works it out per corner and the rasteriser
 * interpolates it over the picture. Both passes share one uniform buffer, and each writes its own
 * block just before it draws. Samplers and programs are cached in members, so InitRenderer has to
 * succeed before a render.
 */
#include "engine/effects/nv_chromatic_aberration.h"

#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gaussian_blur.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const char* const kAberrationVertex = ":/shaders/ChromaticAberration.vert.kvc";
const char* const kAberrationFragment = ":/shaders/ChromaticAberration.frag.kvc";
const char* const kBlendVertex = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
const char* const kBlendFragment = ":/shaders/ChromaticAberrationBlend.frag.kvc";
// Both passes' blocks fit: three vec2 shifts (24 bytes); vec2 mode, float grey, mat3 at 16 (64).
constexpr int32_t kUniformBytes = 64;
// Five vertices of pos, texCoord and three channel intensities; twelve 16-bit indices.
constexpr int32_t kVertexFloats = 7;
// 5 × 7 × 4 = 140 bytes, enough for the diffuse fan; the other modes fill only the first four
// vertices, 112 bytes.
constexpr int32_t kVertexBytes = 5 * kVertexFloats * 4;
constexpr int32_t kIndexBytes = 12 * 2;

// Reads one channel's vector and checks x and y separately, so a NaN in x still leaves a valid y
// in force.
void ReadShift(INvEffectSettings* settings, int32_t id, float out[2])
{
    float v[2] = {0, 0};
    settings->GetPosition2DParam(id, v);
    // No declared range: only undefined values fall back to the default (no shift).
    for (int i = 0; i < 2; ++i)
        out[i] = std::isfinite(v[i]) ? v[i] : 0.0f;
}

// Compares the whole text, so "Increment" matches "increment" but "increment " with a trailing
// blank does not.
bool Is(const CNvString& text, const char* keyword)
{
    return text.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
}

// Turns the text into the mode number CornerIntensities expects; a text that matches none of the
// three keywords gives 0, the uniform shift.
int VariationMode(INvEffectSettings* settings)
{
    const CNvString mode = settings->GetStringParam(NV_CHROMATIC_ABERRATION_PARAM_VARIATION_MODE);
    return Is(mode, "increment") ? 1 : Is(mode, "decrement") ? 2 : Is(mode, "diffuse") ? 3 : 0;
}

// The result is a column of m_samplers[0], and one less than it is the address mode given to
// CachedSampler. Column 0 holds the nearest sampler and is never returned; "clamp" and unknown
// texts both end at 1.
int WrapKind(INvEffectSettings* settings)
{
    const CNvString wrap = settings->GetStringParam(NV_CHROMATIC_ABERRATION_PARAM_WRAP_MODE);
    return Is(wrap, "repeat") ? 2 : Is(wrap, "mirror") ? 3 : 1;
}

} // namespace

void CNvChromaticAberrationDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    // RenderEffect looks the blur up by this same name, so the two strings have to change
    // together.
    names->append("gaussian blur");
}

void CNvChromaticAberrationDesc::DefineParams()
{
    // With all three shifts at zero by default, a freshly made effect is a pass-through.
    DefinePosition2DParam(NV_CHROMATIC_ABERRATION_PARAM_R_SHIFT, 0, 0);
    DefinePosition2DParam(NV_CHROMATIC_ABERRATION_PARAM_G_SHIFT, 0, 0);
    DefinePosition2DParam(NV_CHROMATIC_ABERRATION_PARAM_B_SHIFT, 0, 0);
    DefineStringParam(NV_CHROMATIC_ABERRATION_PARAM_BLENDING_MODE, 0, CNvString());
    DefineStringParam(NV_CHROMATIC_ABERRATION_PARAM_VARIATION_MODE, 0, CNvString());
    DefineStringParam(NV_CHROMATIC_ABERRATION_PARAM_WRAP_MODE, 0, CNvString("clamp"));
    // RenderEffect repeats the numbers 0, 0 and 100 when it reads the radius; keep both places
    // equal.
    DefineFloatParam(NV_CHROMATIC_ABERRATION_PARAM_BLUR_RADIUS, 0, 0, 100);
    DefineBoolParam(NV_CHROMATIC_ABERRATION_PARAM_GRAYSCALE, false);
}

CNvChromaticAberration::~CNvChromaticAberration()
{
    // Inside a destructor the virtual call resolves to this class's own version, which is the one
    // that knows these members.
    DoCleanupRenderer();
}

void CNvChromaticAberration::CornerIntensities(int mode, const float shift[2], const float corners[4][2],
                                               float out[4])
{
    // Uniform and diffuse both take 1 at the corners; diffuse gets its falloff from the
    // zero-intensity centre vertex that AberrationPass adds.
    if (mode != 1 && mode != 2) {
        std::fill(out, out + 4, 1.0f);
        return;
    }
    float s[2] = {shift[0], shift[1]};
    // Only the direction of the ramp is turned round for decrement; the shift the shader receives
    // keeps its sign.
    if (mode == 2) {
        s[0] = -s[0];
        s[1] = -s[1];
    }
    const float length = std::sqrt(s[0] * s[0] + s[1] * s[1]);
    // A shift shorter than 1e-5 has no usable direction, so the x axis stands in and the division
    // by a length near zero is avoided.
    const float d[2] = {length > 1e-5f ? s[0] / length : 1.0f, length > 1e-5f ? s[1] / length : 0.0f};
    float p[4];
    for (int k = 0; k < 4; ++k)
        p[k] = corners[k][0] * d[0] + corners[k][1] * d[1];
    const float lo = *std::min_element(p, p + 4), hi = *std::max_element(p, p + 4);
    // The divisor is the largest projection, so the ramp runs from 0 to twice the shift on a
    // centred frame; it is positive for every unit direction over the full-frame corners.
    for (int k = 0; k < 4; ++k)
        out[k] = hi > 1e-6f ? (p[k] - lo) / hi : 1.0f;
}

// The effect can be skipped when all six shift components lie within 0.00001 of zero; one larger
// component is enough to make it render. Only the shifts are read, and without settings the answer
// is no.
bool CNvChromaticAberration::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings,
                                           INvEffectContext*, int32_t, int32_t* inputIndex)
{
    if (!settings)
        return false;
    for (int32_t id : {NV_CHROMATIC_ABERRATION_PARAM_R_SHIFT, NV_CHROMATIC_ABERRATION_PARAM_G_SHIFT,
                       NV_CHROMATIC_ABERRATION_PARAM_B_SHIFT}) {
        float s[2];
        ReadShift(settings, id, s);
        if (std::fabs(s[0]) > 0.00001f || std::fabs(s[1]) > 0.00001f)
            return false;
    }
    // The caller may pass null when it does not need to know which input to show.
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

// Creates the buffers and the three samplers that do not depend on the wrap mode. The repeat and
// mirror samplers are left to AberrationPass, which makes them when first asked for.
NvResult CNvChromaticAberration::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_NO_RENDER_CONTEXT;
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    m_vertices = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, kVertexBytes);
    m_indices = context->CreateBuffer(ZEB_BUFFER_USAGE_INDEX, ZEB_BUFFER_UPDATE_DYNAMIC, kIndexBytes);
    // The second number is 1 for the nearest column and 2 for the linear ones. The first failure
    // stops the chain, and the cleanup below then releases whatever had already been made.
    if (!m_uniforms || !m_vertices || !m_indices || !CachedSampler(&m_samplers[0][0], 0, 1, 0) ||
        !CachedSampler(&m_samplers[0][1], 0, 2, 0) || !CachedSampler(&m_samplers[1][0], 1, 1, 0)) {
        NvError() << "Failed to create the samplers or the buffers! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// Builds variant 0 of both programs ahead of the first frame. Results are ignored here because
// each pass calls its Ensure method again and reports the failure itself; variant 1 is built by
// the first render that needs it.
void CNvChromaticAberration::PreparePrograms()
{
    EnsureAberrationProgram(0);
    EnsureQuadProgram(m_blend, 0, kBlendVertex, kBlendFragment);
}

// Also runs after a half-finished InitRenderer, so entries may still be null, as may the wrap
// samplers and variant 1 programs that were never needed. A new GPU member needs its release here.
void CNvChromaticAberration::DoCleanupRenderer()
{
    for (auto& slot : m_samplers)
        for (auto& s : slot)
            NvReleaseRef(s);
    NvReleaseRef(m_uniforms);
    NvReleaseRef(m_vertices);
    NvReleaseRef(m_indices);
    for (auto& p : m_aberration)
        NvReleaseRef(p);
    for (auto& p : m_blend)
        NvReleaseRef(p);
}

bool CNvChromaticAberration::EnsureAberrationProgram(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    // A failed build leaves the entry null, so the next call tries again.
    if (!m_aberration[variant]) {
        // Component count and byte offset of position, texture coordinate and the three
        // intensities. The last one ends at 16 + 12 = 28 bytes, which is the stride; the order
        // must match the vertex array filled in AberrationPass.
        static const SNvProgramAttribute kLayout[3] = {{2, 0}, {2, 8}, {3, 16}};
        SNvProgramDesc desc;
        desc.vertexShader = QString::fromLatin1(kAberrationVertex);
        desc.fragmentShader = QString::fromLatin1(kAberrationFragment);
        desc.stride = kVertexFloats * 4;
        desc.attributes = kLayout;
        desc.attributeCount = 3;
        // Every mode is drawn as indexed triangles: the strip's two triangles or the diffuse fan.
        desc.topology = 0;
        m_aberration[variant] =
            NvCreateEffectProgram(context, variant == 1, desc,
                                  "Failed to build the program of :/shaders/ChromaticAberration.frag.kvc!",
                                  EffectName());
    }
    return m_aberration[variant] != nullptr;
}

// Draws the signed fringes of the input into target. A failure is only reported: the fallback copy
// to the output is left to RenderEffect.
NvResult CNvChromaticAberration::AberrationPass(INvVideoFrame* input, INvVideoFrame* target,
                                                INvEffectSettings* settings)
{
    CZebContext* context = CZebContext::GetCurrent();
    CZebTexture* source = input->GetTexture();
    // The variant follows the target, since a pipeline has to fit the format it renders into.
    const int variant = IsHalfFloatGpuFrame(target) ? 1 : 0;
    // This also fails when there is no current context, so the context can be used below without
    // another test.
    if (!EnsureAberrationProgram(variant))
        return NV_E_FAIL;
    const int mode = VariationMode(settings);
    float shifts[3][2];
    ReadShift(settings, NV_CHROMATIC_ABERRATION_PARAM_R_SHIFT, shifts[0]);
    ReadShift(settings, NV_CHROMATIC_ABERRATION_PARAM_G_SHIFT, shifts[1]);
    ReadShift(settings, NV_CHROMATIC_ABERRATION_PARAM_B_SHIFT, shifts[2]);

    // The index tables below rely on corners 0 and 3 lying diagonally opposite, with the edge from
    // 1 to 2 shared by both triangles.
    float corners[4][2];
    for (int k = 0; k < 4; ++k)
        context->GetQuadCorner(k, corners[k]);
    float intensity[3][4];
    for (int ch = 0; ch < 3; ++ch)
        CornerIntensities(mode, shifts[ch], corners, intensity[ch]);
    // The corner whose clip y is up shows the picture's top row: v 0 in a top-down texture.
    const float b = source->IsBottomUp() ? 0.0f : 1.0f, c = 1.0f - b;
    float vertices[5][kVertexFloats];
    for (int k = 0; k < 4; ++k) {
        vertices[k][0] = corners[k][0];
        vertices[k][1] = corners[k][1];
        vertices[k][2] = corners[k][0] > 0 ? 1.0f : 0.0f;
        // In a bottom-up texture the upper corners get v 1 and the lower ones 0; in a top-down
        // texture it is the reverse.
        vertices[k][3] = corners[k][1] > 0 ? c : b;
        for (int ch = 0; ch < 3; ++ch)
            vertices[k][4 + ch] = intensity[ch][k];
    }
    // The midpoint of the diagonal from corner 0 to corner 3, with all intensities 0. In diffuse
    // mode the shift therefore grows from nothing at the centre to its full size along the frame's
    // border.
    const float centre[kVertexFloats] = {(corners[0][0] + corners[3][0]) / 2, (corners[0][1] + corners[3][1]) / 2,
                                         0.5f, 0.5f, 0, 0, 0};
    std::memcpy(vertices[4], centre, sizeof(centre));
    // Four triangles around vertex 4, one for each side of the frame.
    static const uint16_t kFan[12] = {4, 0, 1, 4, 0, 2, 4, 2, 3, 4, 3, 1};
    // Two triangles; the trailing zeros only fill the array up to kIndexBytes, and an index count
    // of 6 keeps them from being drawn.
    static const uint16_t kQuad[12] = {0, 1, 2, 2, 1, 3, 0, 0, 0, 0, 0, 0};
    // A shift's y points up the picture. The shader shifts texture coordinates, whose v runs up the
    // picture only in a bottom-up texture: a top-down one takes the opposite v, so that a picture
    // looks the same whatever its rows' order (preview and export store them differently).
    const float flip = source->IsBottomUp() ? 1.0f : -1.0f;
    const float block[6] = {shifts[0][0], flip * shifts[0][1], shifts[1][0],
                            flip * shifts[1][1], shifts[2][0], flip * shifts[2][1]};
    // The centre vertex is uploaded for the diffuse fan only, as the quad's indices never refer to
    // it.
    if (!NvWriteGpuBufferAt(m_vertices, 0, vertices, mode == 3 ? kVertexBytes : 4 * kVertexFloats * 4) ||
        !NvWriteGpuBufferAt(m_indices, 0, mode == 3 ? kFan : kQuad, kIndexBytes) ||
        !NvWriteGpuBufferAt(m_uniforms, 0, block, sizeof(block))) {
        NvError() << "Failed to map the uniform buffer! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    const int kind = WrapKind(settings);
    // For "repeat" kind is 2, so column 2 is used with address mode 1. Each wrap mode keeps its
    // own column, so changing the setting between frames does not discard a sampler.
    CZebSampler* sampler = CachedSampler(&m_samplers[0][kind], 0, 2, kind - 1);
    if (!sampler)
        return NV_E_FAIL;
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, source, sampler)};
    SNvGpuPassDesc pass;
    pass.target = target->GetTexture();
    pass.pipeline = m_aberration[variant];
    pass.vertices = m_vertices;
    pass.indices = m_indices;
    pass.indexCount = mode == 3 ? 12 : 6;
    pass.bindings = entries;
    pass.bindingCount = 2;
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// Combines picture and fringes in one full-frame draw. The picture is read through the nearest
// sampler and the difference through a sampler of its own slot.
NvResult CNvChromaticAberration::BlendPass(INvVideoFrame* input, INvVideoFrame* fringes, INvVideoFrame* output,
                                           INvEffectSettings* settings)
{
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    if (!EnsureQuadProgram(m_blend, start.variant, kBlendVertex, kBlendFragment))
        return NV_E_FAIL;
    CZebTexture* difference = fringes->GetTexture();
    // Compared case-sensitively: "Lighten" is plain addition.
    const CNvString blending = settings->GetStringParam(NV_CHROMATIC_ABERRATION_PARAM_BLENDING_MODE);
    float block[16] = {};
    // "lighten" sends (1, 0), "darken" (0, 1) and any other text (0, 0), so the two flags are
    // never set together.
    block[0] = blending == QLatin1String("lighten") ? 1.0f : 0.0f;
    block[1] = blending == QLatin1String("darken") ? 1.0f : 0.0f;
    block[2] = settings->GetBoolParam(NV_CHROMATIC_ABERRATION_PARAM_GRAYSCALE) ? 1.0f : 0.0f;
    // The matrix starts at float 4, byte 16, and its three padded columns take 48 bytes, ending
    // exactly at 64. The quad is oriented after the difference, so the flag is set when the
    // picture's rows run the other way.
    NvWriteTexCoordMatrix(start.source->IsBottomUp() != difference->IsBottomUp(), block + 4);
    const SZebResourceBinding entries[3] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, start.source, m_samplers[0][0]),
                                            SZebResourceBinding::InitTexture(2, 3, difference, m_samplers[1][0])};
    SQuadPass pass;
    pass.pipelines = start.pipelines;
    pass.program = m_blend[start.variant];
    pass.oriented = difference;
    pass.target = output->GetTexture();
    pass.uniforms = m_uniforms;
    pass.block = block;
    pass.blockBytes = sizeof(block);
    pass.bindings = entries;
    pass.bindingCount = 3;
    return DrawQuadPass(pass);
}

// Runs the passes in a fixed order: fringes, blur, blend. The input is only read, so it is still
// available for the fallback copy at each step.
NvResult CNvChromaticAberration::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                              INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    // Checks that the frames can be drawn before anything is allocated; BlendPass starts its own
    // pass again later, so start is not used further here.
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    // Every failure below shows the unchanged picture and says so: a copy is not the fringed picture.
    CNvComPtr<INvVideoFrame> fringes;
    if (const NvResult r = NvAllocateIntermediate(ResourceManager(), output, fringes.ReleaseAndGetAddressOf());
        NV_FAILED(r)) {
        NvError() << "Failed to allocate the difference frame! video effect=" << EffectName();
        return CopyInputAndFail(input, output, r);
    }
    if (NV_FAILED(AberrationPass(input, fringes.Get(), settings)))
        return CopyInputAndFail(input, output, NV_E_FAIL);

    const double radius = NvReadFloatParam(settings, NV_CHROMATIC_ABERRATION_PARAM_BLUR_RADIUS, 0, 0, 100);
    // At radius 0 the sub-effect is not even looked up, so a missing blur cannot fail an effect
    // that does not need it.
    if (radius > 1e-12) {
        CNvComPtr<INvVideoFrame> blurred;
        CNvComPtr<INvVideoEffect> blur = NvNamedSubEffect(this, "gaussian blur");
        CNvComPtr<INvEffectSettings> blurSettings = blur ? NvSubEffectSettings(blur.Get(), settings) : nullptr;
        // Covers a missing sub-effect, missing settings and a failed allocation alike. The blur
        // needs a second frame because it reads the fringes while it writes.
        if (!blur || !blurSettings ||
            NV_FAILED(NvAllocateIntermediate(ResourceManager(), output, blurred.ReleaseAndGetAddressOf()))) {
            NvError() << "No blur for the fringes! video effect=" << EffectName();
            return CopyInputAndFail(input, output, NV_E_FAIL);
        }
        blurSettings->SetFloatParam(NV_GAUSSIAN_BLUR_PARAM_RADIUS, radius);
        if (NV_FAILED(NvRenderSubEffect(blur.Get(), fringes.Get(), blurred.Get(), blurSettings.Get()))) {
            NvError() << "Failed to blur the fringes! video effect=" << EffectName();
            return CopyInputAndFail(input, output, NV_E_FAIL);
        }
        // From here on the blend sees only the blurred frame, and this reference to the sharp one
        // is dropped.
        fringes = blurred;
    }
    if (NV_FAILED(BlendPass(input, fringes.Get(), output, settings)))
        return CopyInputAndFail(input, output, NV_E_FAIL);
    return NV_NOERROR;
}

NvResult NvCreateChromaticAberrationDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvChromaticAberrationDesc>(name, descriptor);
}

NvResult NvCreateChromaticAberration(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                     uint8_t managerFlag, INvVideoEffect** effect)
{
    // The descriptor class named here must be the one used by the function above, so that the
    // parameters defined are the ones the effect reads.
    return NvCreateBuiltinVideoEffect<CNvChromaticAberration, CNvChromaticAberrationDesc>(name, manager,
                                                                                          managerFlag, effect);
}
