/*
 * Draws the picture through a second texture, either a still image or a frame of a sequence, with
 * a shift vector handed to the shader. InitRenderer makes the samplers, the uniform buffer and the
 * two texture caches, and RenderEffect refuses to draw while the buffer or a cache is absent. A
 * render fetches the texture, writes the uniforms and then draws one quad, in that order.
 * OnTrimCachedResources only empties the caches, while DoCleanupRenderer gives up all GPU objects,
 * so InitRenderer has to run again before the next draw.
 */
#include "engine/effects/nv_caf_texture_cache.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_image_texture_cache.h"
#include "engine/effects/nv_texture_style.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <cmath>

namespace {

const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
const char* const kFragmentShader = ":/shaders/TextureWarp.frag.kvc";
// std140: vec2 shift at 0, mat3 texCoordMatrix at 16: 64 bytes.
constexpr int32_t kUniformBytes = 64;
constexpr uint32_t kImageCapacity = 2;
constexpr uint32_t kSequenceFrames = 16;
// Frame sequences loop.
constexpr int32_t kLoopMode = 1;

} // namespace

void CNvTextureWarpDesc::DefineParams()
{
    DefineStringParam(NV_TEXTURE_WARP_PARAM_TEX_FILE_PATH, 2, CNvString());
    // RenderEffect repeats this default of (0.05, 0) as its own fallback, so the two places must
    // change together.
    DefinePosition2DParam(NV_TEXTURE_WARP_PARAM_SHIFT_BY_LUMA, 0.05, 0);
}

CNvTextureWarp::CNvTextureWarp() = default;

CNvTextureWarp::~CNvTextureWarp()
{
    // Inside a destructor the virtual call binds to this class's version, which the base
    // destructor could no longer reach.
    DoCleanupRenderer();
}

bool CNvTextureWarp::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                   int32_t, int32_t* inputIndex)
{
    // With an empty path there is no texture to draw through, so input 0 is handed on without a
    // pass.
    if (!settings || !settings->GetStringParam(NV_TEXTURE_WARP_PARAM_TEX_FILE_PATH).isEmpty())
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvTextureWarp::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_NO_RENDER_CONTEXT;
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    if (!m_uniforms || !CachedSampler(&m_nearest, 0, 1, 0) || !CachedSampler(&m_linear, 0, 2, 0)) {
        NvError() << "Failed to create the samplers or the uniform buffer! video effect=" << EffectName();
        // Releases whichever of the three objects were made before the failure; the caches do not
        // exist yet at this point.
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    m_textures = std::make_unique<CNvImageTextureCache>(ResourceManager(), kImageCapacity);
    m_sequences = std::make_unique<CNvCafTextureCache>(ResourceManager(), kSequenceFrames);
    return NV_NOERROR;
}

void CNvTextureWarp::PreparePrograms()
{
    // Builds variant 0 ahead of time. The result can be ignored because RenderEffect ensures the
    // variant it needs and checks it.
    EnsureQuadProgram(m_programs, 0, kVertexShader, kFragmentShader);
}

// Can run after a failed InitRenderer and again from the destructor, so each step has to accept
// members that are already null.
void CNvTextureWarp::DoCleanupRenderer()
{
    if (m_sequences)
        m_sequences->Clear();
    m_sequences.reset();
    m_textures.reset();
    for (auto& p : m_programs)
        NvReleaseRef(p);
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_linear);
    NvReleaseRef(m_uniforms);
}

// The cache objects themselves stay, since RenderEffect fails without them; the next render loads
// its texture again.
void CNvTextureWarp::OnTrimCachedResources()
{
    if (m_sequences)
        m_sequences->Clear();
    if (m_textures)
        m_textures->Clear();
}

NvResult CNvTextureWarp::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                      INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    if (!start.pipelines) {
        NvError() << "No common pipelines! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    if (!EnsureQuadProgram(m_programs, start.variant, kVertexShader, kFragmentShader) || !m_uniforms ||
        !m_textures || !m_sequences)
        return CopyInputAndFail(input, output, NV_E_FAIL);

    // Only now is used. It goes to the sequence cache as it is, without begin subtracted.
    int64_t now = 0, begin = 0, end = 0;
    settings->GetTimes(&now, &begin, &end);
    float shift[2] = {0.05f, 0.0f};
    settings->GetPosition2DParam(NV_TEXTURE_WARP_PARAM_SHIFT_BY_LUMA, shift);
    // One bad component resets both, so (NaN, 0.2) becomes (0.05, 0) and the 0.2 is dropped.
    if (!std::isfinite(shift[0]) || !std::isfinite(shift[1])) {
        shift[0] = 0.05f;
        shift[1] = 0.0f;
    }
    const CNvString path = settings->GetStringParam(NV_TEXTURE_WARP_PARAM_TEX_FILE_PATH);
    // This reference keeps the texture alive until the draw. It stays null when either cache
    // fails, and the check below relies on that.
    CNvComPtr<CZebTexture> texture;
    // Only the lower-case extension names a frame sequence; ".CAF" is read as an image.
    if (path.endsWith(QLatin1String(".caf"), Qt::CaseSensitive)) {
        SNvCafTextureResult result;
        if (m_sequences->GetTextureAtTime(path, now, kLoopMode, &result))
            texture = result.texture;
    } else {
        m_textures->GetOrLoadSole(path, &texture);
    }
    if (!texture) {
        NvError() << "Failed to get the warp texture " << path << "! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    // Floats 0 and 1 hold the shift, 2 and 3 are padding, and the matrix starts at float 4, which
    // is byte 16.
    float block[16] = {};
    block[0] = shift[0];
    block[1] = shift[1];
    // The flag is true only when picture and texture have opposite row orders; two bottom-up
    // textures give false.
    NvWriteTexCoordMatrix(start.source->IsBottomUp() != texture->IsBottomUp(), block + 4);
    if (!NvWriteGpuBufferAt(m_uniforms, 0, block, sizeof(block))) {
        NvError() << "Can't map ubo buffer for render texture warp effect.";
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    const SZebResourceBinding entries[3] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, start.source, m_nearest),
                                            SZebResourceBinding::InitTexture(2, 3, texture.Get(), m_linear)};
    SQuadPass pass;
    pass.pipelines = start.pipelines;
    pass.program = m_programs[start.variant];
    // The quad follows the warp texture's orientation, and the matrix above carries the difference
    // to the picture's.
    pass.oriented = texture.Get();
    pass.target = output->GetTexture();
    pass.bindings = entries;
    pass.bindingCount = 3;
    if (const NvResult drawn = DrawQuadPass(pass); NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    return NV_NOERROR;
}

NvResult NvCreateTextureWarpDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvTextureWarpDesc>(name, descriptor);
}

NvResult NvCreateTextureWarp(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                             INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvTextureWarp, CNvTextureWarpDesc>(name, manager, managerFlag, effect);
}
