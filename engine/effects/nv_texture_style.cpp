/*
 * Draws the input together with a style image in a single quad pass. InitRenderer creates the
 * uniform buffer, sampler and image cache; RenderEffect then starts the pass, gets the program for
 * the variant StartPass reports and the image for the path parameter, fills the uniform block and
 * draws. Failures after the pass has started copy the input to the output and return an error.
 * Trimming empties the image cache, while clean-up also releases the programs, sampler and buffer.
 */
#include "engine/effects/nv_texture_style.h"

#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_image_texture_cache.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <cmath>

namespace {

const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
const char* const kFragmentShader = ":/shaders/TextureStyle.frag.kvc";
// std140: mat3 texCoordMatrix (48), floats intensity, texScaleInv, rgbGain: 60 bytes.
constexpr int32_t kUniformBytes = 64;
constexpr uint32_t kCacheCapacity = 16;

double Intensity(INvEffectSettings* settings)
{
    // Read here for both IsPassThrough and RenderEffect, so the skip test and the drawn value
    // agree. The default and range repeat those in DefineParams.
    return NvReadFloatParam(settings, NV_TEXTURE_STYLE_PARAM_INTENSITY, 0.5, 0.0, 1.0);
}

} // namespace

void CNvTextureStyleDesc::DefineParams()
{
    DefineFloatParam(NV_TEXTURE_STYLE_PARAM_INTENSITY, 0.5, 0, 1);
    DefineStringParam(NV_TEXTURE_STYLE_PARAM_TEX_FILE_PATH, 2, CNvString());
    DefineFloatParam(NV_TEXTURE_STYLE_PARAM_TEX_SCALE, 1, 0, 1000);
}

CNvTextureStyle::CNvTextureStyle() = default;

CNvTextureStyle::~CNvTextureStyle()
{
    DoCleanupRenderer();
}

bool CNvTextureStyle::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                    int32_t, int32_t* inputIndex)
{
    if (!settings)
        return false;
    // Drawing takes both an intensity above practically zero and an image path: 0.5 without a path
    // passes the input through, and so does 0 with one.
    if (std::fabs(float(Intensity(settings))) > 0.00001f &&
        !settings->GetStringParam(NV_TEXTURE_STYLE_PARAM_TEX_FILE_PATH).isEmpty())
        return false;
    (void)inputIndex; // the caller's preset input stands
    return true;
}

NvResult CNvTextureStyle::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_NO_RENDER_CONTEXT;
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    if (!m_uniforms || !CachedSampler(&m_nearest, 0, 1, 0)) {
        NvError() << "Failed to create the sampler or the uniform buffer! video effect=" << EffectName();
        // One of the two may exist without the other, so clean-up releases whichever was obtained.
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    m_textures = std::make_unique<CNvImageTextureCache>(ResourceManager(), kCacheCapacity);
    return NV_NOERROR;
}

void CNvTextureStyle::PreparePrograms()
{
    // Readies variant 0 only; RenderEffect makes the same call with its own variant and builds any
    // other on first need.
    EnsureQuadProgram(m_programs, 0, kVertexShader, kFragmentShader);
}

void CNvTextureStyle::DoCleanupRenderer()
{
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_uniforms);
    for (auto& p : m_programs)
        NvReleaseRef(p);
    m_textures.reset();
}

void CNvTextureStyle::OnTrimCachedResources()
{
    // Drops the images but keeps the cache object, so the next render can load its image again.
    // The pointer is null before InitRenderer and after clean-up.
    if (m_textures)
        m_textures->Clear();
}

NvResult CNvTextureStyle::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                       INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    if (!EnsureQuadProgram(m_programs, start.variant, kVertexShader, kFragmentShader) || !m_uniforms || !m_textures)
        return CopyInputAndFail(input, output, NV_E_FAIL);
    const CNvString path = settings->GetStringParam(NV_TEXTURE_STYLE_PARAM_TEX_FILE_PATH);
    CNvComPtr<CZebTexture> texture;
    // Success with a null texture also counts as a failed load.
    if (!m_textures->GetOrLoadSole(path, &texture) || !texture) {
        NvError() << "Failed to load the style texture " << path << "! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    // Sixteen floats are 64 bytes, equal to kUniformBytes. The matrix takes 0 to 11, as std140
    // pads each of its three columns to four floats; the scalars follow at 12, 13 and 14, and 15
    // is padding.
    float block[16] = {};
    // The quad is oriented by the style image (pass.oriented), so the matrix depends on whether
    // the input's rows run the other way: true for a bottom-up input with a top-down image.
    NvWriteTexCoordMatrix(start.source->IsBottomUp() != texture->IsBottomUp(), block);
    block[12] = float(Intensity(settings));
    // The texture coordinates are multiplied by the scale itself: 2 shows the image at half size.
    block[13] = float(NvReadFloatParam(settings, NV_TEXTURE_STYLE_PARAM_TEX_SCALE, 1.0, 0.0, 1000.0));
    block[14] = 1.0f;
    const SZebResourceBinding entries[3] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, start.source, m_nearest),
                                            SZebResourceBinding::InitTexture(2, 3, texture.Get(), m_nearest)};
    SQuadPass pass;
    pass.pipelines = start.pipelines;
    pass.program = m_programs[start.variant];
    pass.oriented = texture.Get();
    pass.target = output->GetTexture();
    pass.uniforms = m_uniforms;
    pass.block = block;
    pass.blockBytes = sizeof(block);
    pass.bindings = entries;
    pass.bindingCount = 3;
    // The draw's own error code is passed on rather than a general failure.
    if (const NvResult drawn = DrawQuadPass(pass); NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    return NV_NOERROR;
}

NvResult NvCreateTextureStyleDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvTextureStyleDesc>(name, descriptor);
}

NvResult NvCreateTextureStyle(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                              INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvTextureStyle, CNvTextureStyleDesc>(name, manager, managerFlag, effect);
}
