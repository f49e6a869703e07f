/*
 * Ripples the picture over time with one of two shaders, chosen anew for each frame. If the
 * settings name a pattern image and it loads, RenderPatternRipple draws with the picture and the
 * pattern. Without a path, or when loading fails, RenderHeartRiver draws from the picture alone.
 * InitRenderer creates the samplers, the buffers and the image cache that both ways rely on, and
 * RenderEffect refuses to run until that has happened. Programs are built when first needed,
 * except for one that PreparePrograms makes ahead.
 */
#include "engine/effects/nv_water_ripple.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_image_texture_cache.h"
#include "engine/effects/nv_noise_wave.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

namespace {

const char* const kPatternVertexShader = ":/shaders/SetAlphaCommon.vert.kvc";
const char* const kPatternFragmentShader = ":/shaders/WaterRipple.frag.kvc";
const char* const kHeartVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
const char* const kHeartFragmentShader = ":/shaders/WaterRippleHeartRiver.frag.kvc";
// resolution (vec2), time, and the input's storage order (so the picture ripples the same way).
constexpr int32_t kPatternUniformBytes = 16;
// resolution (vec2), time, YReverse.
constexpr int32_t kHeartUniformBytes = 16;
// Four corners of position, input texture coordinate and pattern texture coordinate.
constexpr int32_t kPatternVertexBytes = 4 * 6 * 4;
// The pattern images of the effect: only the current one is kept in practice, a miss empties it.
constexpr uint32_t kPatternCacheCapacity = 32;

// The texture coordinate that shows a texture upright at a corner of the clip-space quad.
void CornerTexCoord(const float corner[2], bool bottomUp, float* uv)
{
    // Clip space runs from -1 to 1 with y upwards, texture space from 0 to 1. The top left corner
    // (-1, 1) becomes (0, 0) for a texture stored top row first and (0, 1) for one stored bottom
    // row first, so both show their top row there.
    uv[0] = (corner[0] + 1.0f) * 0.5f;
    uv[1] = bottomUp ? (corner[1] + 1.0f) * 0.5f : (1.0f - corner[1]) * 0.5f;
}

} // namespace

void CNvWaterRippleDesc::DefineParams()
{
    DefineStringParam(NV_WATER_RIPPLE_PARAM_PATTERN_PATH, 2, CNvString());
}

CNvWaterRipple::CNvWaterRipple() = default;

CNvWaterRipple::~CNvWaterRipple()
{
    // Within a destructor the call reaches this class's own version. The base destructor could no
    // longer reach it, so the resources have to be released here.
    DoCleanupRenderer();
}

NvResult CNvWaterRipple::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    m_patternUniforms =
        context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kPatternUniformBytes);
    m_heartUniforms =
        context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kHeartUniformBytes);
    m_patternVertices =
        context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, kPatternVertexBytes);
    // Some of these may exist when another is missing, so the cleanup releases whatever was made
    // before the failure is returned.
    if (!CachedSampler(&m_inputSampler, 0, 2, 0) || !CachedSampler(&m_patternSampler, 1, 2, 0) ||
        !m_patternUniforms || !m_heartUniforms || !m_patternVertices) {
        NvError() << "Failed to create the samplers or the buffers! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    // Created last, so a non-null m_images also tells RenderEffect that the samplers and buffers
    // exist.
    m_images = std::make_unique<CNvImageTextureCache>(ResourceManager(), kPatternCacheCapacity);
    return NV_NOERROR;
}

void CNvWaterRipple::PreparePrograms()
{
    // Only variant 0 of the shader without a pattern is built ahead. Its other variant and both
    // pattern programs wait until a frame needs them.
    EnsureQuadProgram(m_heartPrograms, 0, kHeartVertexShader, kHeartFragmentShader);
}

bool CNvWaterRipple::EnsurePatternProgram(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    // The variant indexes an array of two, so anything but 0 or 1 is turned away before the
    // lookup.
    if (!context || variant < 0 || variant > 1)
        return false;
    // Built once per variant and reused. A failed build leaves the slot null, so the next frame
    // that needs it tries again.
    if (!m_patternPrograms[variant]) {
        // Held in a local so that the characters behind constData stay valid during the call.
        const QByteArray failure =
            QByteArray("Failed to build the program of ") + kPatternFragmentShader + "!";
        // Position, input texture coordinate and pattern texture coordinate.
        m_patternPrograms[variant] = NvCreateQuadProgram(
            context, variant == 1, QString::fromLatin1(kPatternVertexShader),
            QString::fromLatin1(kPatternFragmentShader), 3, failure.constData(), EffectName());
    }
    return m_patternPrograms[variant] != nullptr;
}

void CNvWaterRipple::DoCleanupRenderer()
{
    // Dropping the cache also makes RenderEffect fail until InitRenderer runs again. This cleanup
    // can run twice, after a failed InitRenderer and again from the destructor, so it has to cope
    // with members that are already released.
    m_images.reset();
    NvReleaseRef(m_inputSampler);
    NvReleaseRef(m_patternSampler);
    NvReleaseRef(m_patternUniforms);
    NvReleaseRef(m_heartUniforms);
    NvReleaseRef(m_patternVertices);
    for (auto& p : m_patternPrograms)
        NvReleaseRef(p);
    for (auto& p : m_heartPrograms)
        NvReleaseRef(p);
}

void CNvWaterRipple::OnTrimCachedResources()
{
    // The cache is emptied, not destroyed: the next frame can load its pattern again, whereas a
    // null m_images would make every later render fail.
    if (m_images)
        m_images->Clear();
}

NvResult CNvWaterRipple::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                      INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    // Tested before StartPass, so nothing has been set up when the render is refused.
    if (!m_images)
        return NV_E_FAIL;
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;

    const CNvString path =
        settings ? settings->GetStringParam(NV_WATER_RIPPLE_PARAM_PATTERN_PATH) : CNvString();
    // This reference keeps the pattern alive until the draw has been encoded, whatever happens to
    // the cache entry meanwhile.
    CNvComPtr<CZebTexture> pattern;
    // The result of the load is judged by the pointer alone: a file that cannot be loaded leaves
    // it null and the frame falls through to the other shader instead of failing.
    if (!path.isEmpty())
        m_images->GetOrLoadSole(path, &pattern);

    // Both programs are ensured here because the two render methods index their program arrays
    // without checking.
    if (pattern) {
        if (!EnsurePatternProgram(start.variant))
            return CopyInputAndFail(input, output, NV_E_FAIL);
        return RenderPatternRipple(start, input, pattern.Get(), output, settings);
    }
    if (!EnsureQuadProgram(m_heartPrograms, start.variant, kHeartVertexShader, kHeartFragmentShader))
        return CopyInputAndFail(input, output, NV_E_FAIL);
    return RenderHeartRiver(start, input, output, settings);
}

NvResult CNvWaterRipple::RenderPatternRipple(const SPassStart& start, INvVideoFrame* input,
                                             CZebTexture* pattern, INvVideoFrame* output,
                                             INvEffectSettings* settings)
{
    CZebTexture* source = start.source;
    CZebTexture* target = output->GetTexture();
    const SZebSize size = target->Size();

    // Six floats for each of four corners make 96 bytes, the size of m_patternVertices. Another
    // attribute would need a larger kPatternVertexBytes and a higher attribute count in
    // EnsurePatternProgram.
    float vertices[4 * 6];
    for (int i = 0; i < 4; ++i) {
        float* v = vertices + i * 6;
        // Writes the corner's position into v[0] and v[1]. It has to come first, as both calls
        // below work out their coordinates from that position.
        start.context->GetQuadCorner(i, v);
        CornerTexCoord(v, source->IsBottomUp(), v + 2);
        // The pattern gets coordinates of its own because it may be stored the other way up from
        // the picture. With a shared pair, one of the two would then appear upside down.
        CornerTexCoord(v, pattern->IsBottomUp(), v + 4);
    }
    struct
    {
        float resolution[2];
        float time;
        int32_t bottomUp;
    } block = {
        {float(size.width), float(size.height)}, NvDistortionClock(settings), source->IsBottomUp() ? 1 : 0};
    static_assert(sizeof(block) == kPatternUniformBytes, "the shader's uniform block");
    // Both writes must succeed before the pass is encoded, otherwise the draw would use vertices
    // or a time left from an earlier frame.
    if (!NvWriteGpuBufferAt(m_patternVertices, 0, vertices, sizeof(vertices)) ||
        !NvWriteGpuBufferAt(m_patternUniforms, 0, &block, sizeof(block))) {
        NvError() << "Failed to map the ripple's buffers! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    const SZebResourceBinding entries[3] = {
        SZebResourceBinding::InitBuffer(0, 3, m_patternUniforms),
        SZebResourceBinding::InitTexture(1, 3, source, m_inputSampler),
        SZebResourceBinding::InitTexture(2, 3, pattern, m_patternSampler)};
    SNvGpuPassDesc pass;
    pass.target = target;
    pass.pipeline = m_patternPrograms[start.variant];
    pass.vertices = m_patternVertices;
    pass.bindings = entries;
    pass.bindingCount = 3;
    // The status of the encoding is replaced by NV_E_FAIL, while RenderHeartRiver passes on the
    // error of its draw.
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    return NV_NOERROR;
}

NvResult CNvWaterRipple::RenderHeartRiver(const SPassStart& start, INvVideoFrame* input,
                                          INvVideoFrame* output, INvEffectSettings* settings)
{
    CZebTexture* source = start.source;
    const SZebSize size = output->GetTexture()->Size();
    // The storage order goes out as a float here but as an integer in RenderPatternRipple. The
    // bits of 1 and 1.0f differ, so the two blocks are not interchangeable although both take 16
    // bytes.
    const float block[4] = {float(size.width), float(size.height), NvDistortionClock(settings),
                            source->IsBottomUp() ? 1.0f : 0.0f};
    static_assert(sizeof(block) == kHeartUniformBytes, "the shader's uniform block");
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_heartUniforms),
                                            SZebResourceBinding::InitTexture(1, 3, source, m_inputSampler)};
    // The quad pass shared with other effects is enough here, since only one texture has to be
    // oriented. RenderPatternRipple brings its own vertices because it has two.
    SQuadPass pass;
    pass.pipelines = start.pipelines;
    pass.program = m_heartPrograms[start.variant];
    pass.oriented = source;
    pass.target = output->GetTexture();
    pass.uniforms = m_heartUniforms;
    pass.block = block;
    pass.blockBytes = sizeof(block);
    pass.bindings = entries;
    pass.bindingCount = 2;
    if (const NvResult drawn = DrawQuadPass(pass); NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    return NV_NOERROR;
}

NvResult NvCreateWaterRippleDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvWaterRippleDesc>(name, descriptor);
}

NvResult NvCreateWaterRippleEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                   uint8_t managerFlag, INvVideoEffect** effect)
{
    // Ties the effect to the descriptor class that declares the pattern path it reads.
    return NvCreateBuiltinVideoEffect<CNvWaterRipple, CNvWaterRippleDesc>(name, manager, managerFlag, effect);
}
