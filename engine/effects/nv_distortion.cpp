/*
 * Redraws the input through one quad pass whose shader reads a curve texture, shifting rows
 * sideways or columns up and down. InitRenderer obtains the samplers; programs, buffers and curve
 * textures are made when first needed and stay in the object until DoCleanupRenderer.
 * IsPassThrough reports near-zero intensity as nothing to do; otherwise RenderEffect picks a
 * program variant, fetches the curve from a small cache, writes the vertices and describes the
 * pass. All these resources belong to the GPU context, so cleanup drops them together.
 */
#include "engine/effects/nv_distortion.h"

#include "engine/effects/nv_curve_table.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <cmath>

namespace {

const char* const kVertexShader = ":/shaders/Distortion.vert.kvc";
const char* const kFragmentShader = ":/shaders/Distortion.frag.kvc";
const char* const kDefaultCurve =
    "(0,0),(0,0),(0.118,0.118),(0.5,0),(0.382,0.118),(0.618,-0.118)(1,0),(0.882,-0.118),(1,0)";
constexpr int32_t kUniformBytes = 16; // vec2 dir, float intensity
constexpr int kVertexFloats = 5;      // position, texture coordinate, line progress
// Four corners of five 4-byte floats: 4 * 5 * 4 = 80 bytes, the size of the vertices array in
// RenderEffect.
constexpr int32_t kVertexBytes = 4 * kVertexFloats * 4;
constexpr float kIdentityIntensity = 0.00001f;

// Default and range repeat those in DefineParams, so the two have to change together.
// IsPassThrough and RenderEffect both read through here and so judge the same number.
float Intensity(INvEffectSettings* settings)
{
    return float(NvReadFloatParam(settings, NV_DISTORTION_PARAM_INTENSITY, 1.0, -100.0, 100.0));
}

} // namespace

void CNvDistortionDesc::DefineParams()
{
    DefineStringParam(NV_DISTORTION_PARAM_CURVE, 0, QString::fromLatin1(kDefaultCurve));
    DefineBoolParam(NV_DISTORTION_PARAM_IS_VERTICAL, false);
    DefineFloatParam(NV_DISTORTION_PARAM_INTENSITY, 1, -100, 100);
    DefineStringParam(NV_DISTORTION_PARAM_WARP_MODE, 0, QStringLiteral("repeat"));
}

CNvDistortion::~CNvDistortion()
{
    DoCleanupRenderer();
    ClearCurveTextures();
}

// The magnitude counts, so -0.5 needs rendering as much as 0.5, while 0 or 0.000005 hands on input
// 0. inputIndex is optional and is written only when the answer is true.
bool CNvDistortion::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                  int32_t, int32_t* inputIndex)
{
    if (!settings || std::fabs(Intensity(settings)) > kIdentityIntensity)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvDistortion::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    // Wrapping a texture whose sides are not powers of two needs the context's support; without it
    // the wrapping modes read the edge pixels instead.
    const bool wraps = NvContextHasFeature(context, kNvNonPowerOfTwoRepeatFeature);
    // The curve lookup keeps the descriptor's default settings; the three picture samplers share
    // filter 2 and differ only in addressing: 0 clamps, 1 repeats, 2 mirrors.
    SZebSamplerDesc lookup;
    SZebSamplerDesc clamp;
    clamp.minFilter = clamp.magFilter = 2;
    SZebSamplerDesc repeat = clamp;
    repeat.addressU = repeat.addressV = wraps ? 1 : 0;
    SZebSamplerDesc mirror = clamp;
    mirror.addressU = mirror.addressV = wraps ? 2 : 0;
    m_lookup = context->GetCachedSampler(0, lookup);
    m_clamp = context->GetCachedSampler(0, clamp);
    m_repeat = context->GetCachedSampler(0, repeat);
    m_mirror = context->GetCachedSampler(0, mirror);
    // All four are requested before the check, so some members may still be null when
    // DoCleanupRenderer runs; its releases have to accept null.
    if (!m_lookup || !m_clamp || !m_repeat || !m_mirror) {
        NvError() << "Failed to create the samplers! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// Builds variant 0 ahead of rendering. The result can be ignored, because RenderEffect calls
// EnsureProgram again and handles failure there; variant 1 waits for the first frame that needs
// it.
void CNvDistortion::PreparePrograms()
{
    EnsureProgram(0);
}

void CNvDistortion::DoCleanupRenderer()
{
    NvReleaseRef(m_lookup);
    NvReleaseRef(m_clamp);
    NvReleaseRef(m_repeat);
    NvReleaseRef(m_mirror);
    NvReleaseRef(m_vertices);
    NvReleaseRef(m_uniforms);
    for (auto& p : m_programs)
        NvReleaseRef(p);
    // The curve textures belong to this context as well: kept past it they would outlive it.
    ClearCurveTextures();
}

// Also serves OnTrimCachedResources: an emptied cache costs only a rebuild, since GetCurveTexture
// makes each texture again from its text.
void CNvDistortion::ClearCurveTextures()
{
    for (auto& entry : m_curves)
        NvReleaseRef(entry.second);
    m_curves.clear();
}

// Creates what is missing and returns true only when the program and both buffers exist. Whatever
// could not be created stays null, so a later call tries again. The two buffers serve both
// variants.
bool CNvDistortion::EnsureProgram(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    if (!m_programs[variant]) {
        // Each pair is a float count and a byte offset: position at 0, texture coordinate at 8,
        // progress at 16, in a stride of 20 bytes.
        static const SNvProgramAttribute attributes[3] = {{2, 0}, {2, 8}, {1, 16}};
        SNvProgramDesc program;
        program.vertexShader = QString::fromLatin1(kVertexShader);
        program.fragmentShader = QString::fromLatin1(kFragmentShader);
        program.stride = kVertexFloats * 4;
        program.attributes = attributes;
        program.attributeCount = 3;
        m_programs[variant] = NvCreateEffectProgram(
            context, variant == 1, program, "Failed to build the program of :/shaders/Distortion.frag.kvc!",
            EffectName());
    }
    if (m_programs[variant] && !m_vertices)
        m_vertices = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, kVertexBytes);
    if (m_programs[variant] && !m_uniforms)
        m_uniforms =
            context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    return m_programs[variant] != nullptr && m_vertices && m_uniforms;
}

// A least-recently-used cache keyed by the exact curve text, so the same curve spelled with an
// extra space gets its own entry. The list owns the reference; the caller borrows the pointer and
// must not release it or keep it past a cleanup or trim.
CZebTexture* CNvDistortion::GetCurveTexture(const CNvString& text)
{
    for (auto it = m_curves.begin(); it != m_curves.end(); ++it)
        if (it->first == text) {
            // splice relinks the node at the back without copying it, so the entry becomes the
            // most recent and its texture reference is untouched.
            m_curves.splice(m_curves.end(), m_curves, it);
            return m_curves.back().second;
        }
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return nullptr;
    uint8_t table[1024];
    NvBuildDistortionCurveTable(text, table);
    CZebTexture* texture = context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{256, 1}, 1, 0);
    if (!texture || !context->UploadTextureImage(texture, table, 1024, 0, 0, 256, 1, 0, 0)) {
        NvError() << "Try to insert a null object!";
        NvReleaseRef(texture);
        return nullptr;
    }
    m_curves.emplace_back(text, texture);
    // The new entry sits at the back, so evicting from the front never drops the texture about to
    // be returned: a 17th curve pushes out the one unused the longest.
    while (int(m_curves.size()) > kCacheCapacity) {
        NvReleaseRef(m_curves.front().second);
        m_curves.pop_front();
    }
    return texture;
}

NvResult CNvDistortion::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                     INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    CZebTexture* source = start.source;
    const int variant = start.variant;
    if (!start.pipelines) {
        NvError() << "No common pipelines! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    if (!EnsureProgram(variant))
        return CopyInputAndFail(input, output, NV_E_FAIL);
    CZebTexture* curve = GetCurveTexture(settings->GetStringParam(NV_DISTORTION_PARAM_CURVE));
    if (!curve)
        return CopyInputAndFail(input, output, NV_E_FAIL);

    const bool vertical = settings->GetBoolParam(NV_DISTORTION_PARAM_IS_VERTICAL);
    const bool flipped = source->IsBottomUp();
    float quad[16];
    NvFillQuadVertices(start.context, &flipped, 1, quad);
    float vertices[4 * kVertexFloats];
    // Widens each corner from four floats to five. For rows, y = 1 gives progress 0 and y = -1
    // gives 1; interpolation across the quad then gives each pixel its place along the curve.
    for (int c = 0; c < 4; ++c) {
        const float* q = quad + c * 4;
        float* v = vertices + c * kVertexFloats;
        v[0] = q[0];
        v[1] = q[1];
        v[2] = q[2];
        v[3] = q[3];
        // Rows: from the top edge to the bottom one; columns: from the left edge to the right one.
        v[4] = vertical ? (q[0] + 1.0f) * 0.5f : (1.0f - q[1]) * 0.5f;
    }
    if (!NvWriteGpuBuffer(m_vertices, vertices, sizeof(vertices))) {
        NvError() << "Failed to map the vertex buffer! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    const QString mode = settings->GetStringParam(NV_DISTORTION_PARAM_WARP_MODE);
    CZebSampler* sampler = m_clamp; // also for a mode the effect does not know
    if (mode.compare(QLatin1String("repeat"), Qt::CaseInsensitive) == 0)
        sampler = m_repeat;
    else if (mode.compare(QLatin1String("mirror"), Qt::CaseInsensitive) == 0)
        sampler = m_mirror;
    // Rows shift along x, (1, 0); columns shift along y, with a sign that follows the source's
    // storage so that both storages move the picture the same way. The last float is padding.
    const float block[4] = {vertical ? 0.0f : 1.0f, vertical ? (flipped ? 1.0f : -1.0f) : 0.0f,
                            Intensity(settings), 0.0f};
    const SZebResourceBinding entries[3] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, source, sampler),
                                            SZebResourceBinding::InitTexture(2, 3, curve, m_lookup)};
    SQuadPass pass;
    pass.pipelines = start.pipelines;
    pass.program = m_programs[variant];
    pass.target = output->GetTexture();
    pass.vertices = m_vertices;
    pass.uniforms = m_uniforms;
    pass.block = block;
    pass.blockBytes = sizeof(block);
    pass.bindings = entries;
    pass.bindingCount = 3;
    if (const NvResult drawn = DrawQuadPass(pass); NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    return NV_NOERROR;
}

NvResult NvCreateDistortionEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvDistortionDesc>(name, descriptor);
}

NvResult NvCreateDistortionEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                  uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvDistortion, CNvDistortionDesc>(name, manager, managerFlag, effect);
}
