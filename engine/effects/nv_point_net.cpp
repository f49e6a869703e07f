/*
 * Draws a tiled resource texture against the input picture in a single quad pass. RenderEffect
 * starts the pass, makes sure the program and uniform buffer exist, fetches the resource from the
 * still-image or the sequence cache, and leaves the draw to DrawPointNet. Samplers and caches come
 * from InitRenderer, while programs and the uniform buffer are made when first needed. Once the
 * pass has started, a failure copies the input to the output and still returns an error.
 */
#include "engine/effects/nv_point_net.h"

#include "engine/effects/nv_caf_texture_cache.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_image_texture_cache.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <algorithm>
#include <cstring>

namespace {

const char* const kFragmentShader = ":/shaders/PointNet.frag.kvc";
const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
// texCoordMat (mat3: 48 bytes), unitSize (vec2), intensity, rgbGain.
constexpr int32_t kUniformBytes = 64;
// Capability: repeat addressing on textures whose sides are not powers of two.
constexpr int32_t kNpotRepeat = 14;
constexpr uint32_t kCacheSize = 16;
// The frame sequence repeats.
constexpr int32_t kLoop = 1;

} // namespace

void CNvPointNetDesc::DefineParams()
{
    DefineStringParam(NV_POINT_NET_PARAM_TEX_FILE_PATH, 2, CNvString());
    // The defaults and ranges of scale and intensity are repeated where DrawPointNet reads them;
    // change both places together.
    DefineFloatParam(NV_POINT_NET_PARAM_TEX_SCALE, 0.01, 0.001, 1000);
    DefineFloatParam(NV_POINT_NET_PARAM_INTENSITY, 1, 0, 1);
}

CNvPointNet::CNvPointNet() = default;

CNvPointNet::~CNvPointNet()
{
    // Inside a destructor this call runs this class's own clean-up. NvReleaseRef nulls what it
    // releases, so running it again after an earlier clean-up does no harm.
    DoCleanupRenderer();
}

// An empty resource path leaves nothing to tile, so input 0 is named as the one to hand on.
bool CNvPointNet::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                int32_t, int32_t* inputIndex)
{
    if (!settings || !settings->GetStringParam(NV_POINT_NET_PARAM_TEX_FILE_PATH).isEmpty())
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvPointNet::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    // Tiling relies on repeat addressing, which is asked for here just where the context supports
    // it for sides that are not powers of two.
    const bool repeat = NvContextHasFeature(context, kNpotRepeat);
    if (!CachedSampler(&m_inputSampler, 0, 1, 0) ||
        !CachedSampler(&m_resourceSampler, 0, 2, repeat ? 1 : 0)) {
        // One sampler may already exist when the other fails; the clean-up releases it, so a
        // failed start leaves nothing half made.
        NvError() << "Failed to create the samplers! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    m_images = std::make_unique<CNvImageTextureCache>(ResourceManager(), kCacheSize);
    m_sequences = std::make_unique<CNvCafTextureCache>(ResourceManager(), kCacheSize);
    return NV_NOERROR;
}

void CNvPointNet::PreparePrograms()
{
    // Variant 0 is built ahead; the other program is built by the first render whose pass asks for
    // it.
    PrepareProgram(0);
}

bool CNvPointNet::PrepareProgram(int variant)
{
    if (!EnsureQuadProgram(m_programs, variant, kVertexShader, kFragmentShader))
        return false;
    // Both program variants share this one buffer. Without a current context it stays null, the
    // call returns false, and a later call tries again.
    if (!m_uniforms) {
        if (CZebContext* context = CZebContext::GetCurrent())
            m_uniforms =
                context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    }
    return m_uniforms != nullptr;
}

void CNvPointNet::OnTrimCachedResources()
{
    // The caches exist between InitRenderer and the clean-up, hence the tests. They are emptied,
    // not destroyed, so the next render can load its resource again.
    if (m_images)
        m_images->Clear();
    if (m_sequences)
        m_sequences->Clear();
}

void CNvPointNet::DoCleanupRenderer()
{
    NvReleaseRef(m_inputSampler);
    NvReleaseRef(m_resourceSampler);
    NvReleaseRef(m_uniforms);
    for (auto& p : m_programs)
        NvReleaseRef(p);
    m_images.reset();
    m_sequences.reset();
}

NvResult CNvPointNet::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                   INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    if (!PrepareProgram(start.variant))
        return CopyInputAndFail(input, output, NV_E_FAIL);
    // DoCleanupRenderer destroys both caches, so a render without a successful InitRenderer before
    // it ends here.
    if (!m_images || !m_sequences)
        return CopyInputAndFail(input, output, NV_E_FAIL);

    int64_t now = 0, begin = 0, end = 0;
    settings->GetTimes(&now, &begin, &end);
    const CNvString path = settings->GetStringParam(NV_POINT_NET_PARAM_TEX_FILE_PATH);
    CNvComPtr<CZebTexture> resource;
    // The match is case-sensitive: "dots.caf" is read as a sequence at the current time,
    // "dots.CAF" as a still image.
    if (path.endsWith(QLatin1String(".caf"), Qt::CaseSensitive)) {
        SNvCafTextureResult frame;
        if (m_sequences->GetTextureAtTime(path, now, kLoop, &frame))
            resource = frame.texture;
    } else if (!m_images->Find(path, &resource, nullptr, nullptr)) {
        // One image at a time: a new path empties the cache before it loads.
        m_images->Clear();
        // The result is not looked at here: a failed load shows as a null resource, which the test
        // below handles for both kinds.
        m_images->GetOrLoad(path, &resource, nullptr);
    }
    // Without its resource the pattern cannot be drawn; the picture is not left stale behind it.
    if (!resource) {
        NvError() << "Failed to get the resource " << path << "! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    if (const NvResult drawn = DrawPointNet(start, resource.Get(), output, settings); NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    return NV_NOERROR;
}

NvResult CNvPointNet::DrawPointNet(const SPassStart& start, CZebTexture* resource, INvVideoFrame* output,
                                   INvEffectSettings* settings)
{
    // Sixteen floats fill the 64 uniform bytes: 0 to 11 hold the matrix as three padded columns,
    // 12 and 13 the tile size, 14 the intensity and 15 the gain. The order must match the shader's
    // block.
    float block[16] = {};
    // The quad follows the resource's storage order; the input is read through the flip when its
    // rows run the other way.
    NvWriteTexCoordMatrix(start.source->IsBottomUp() != resource->IsBottomUp(), block);
    const SZebSize out = output->GetTexture()->Size();
    const SZebSize tile = resource->Size();
    // Scale is the tile's width as a fraction of the frame's; the height is corrected by both
    // aspects so that the tile keeps its shape. With scale 0.01, a 1920 × 1080 frame and a square
    // tile, the sizes are 0.01 and 0.01778, which is 19.2 pixels each way.
    const float scale = float(NvReadFloatParam(settings, NV_POINT_NET_PARAM_TEX_SCALE, 0.01, 0.001, 1000.0));
    const float frameAspect = float(out.width) / float(std::max(out.height, 1));
    const float tileAspect = float(tile.width) / float(std::max(tile.height, 1));
    block[12] = scale;
    block[13] = scale * frameAspect / tileAspect;
    block[14] = float(NvReadFloatParam(settings, NV_POINT_NET_PARAM_INTENSITY, 1.0, 0.0, 1.0));
    const float gain = settings->GetHdrGain();
    // The gain reaches the shader for program variant 1 and values above 1; in other cases the
    // neutral 1 is sent.
    block[15] = start.variant == 1 && gain > 1.0f ? gain : 1.0f;
    const SZebResourceBinding entries[3] = {
        SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
        SZebResourceBinding::InitTexture(1, 3, start.source, m_inputSampler),
        SZebResourceBinding::InitTexture(2, 3, resource, m_resourceSampler)};
    SQuadPass pass;
    pass.pipelines = start.pipelines;
    pass.program = m_programs[start.variant];
    pass.oriented = resource;
    pass.target = output->GetTexture();
    pass.uniforms = m_uniforms;
    pass.block = block;
    pass.blockBytes = sizeof(block);
    pass.bindings = entries;
    pass.bindingCount = 3;
    return DrawQuadPass(pass);
}

NvResult NvCreatePointNetDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvPointNetDesc>(name, descriptor);
}

NvResult NvCreatePointNetEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvPointNet, CNvPointNetDesc>(name, manager, managerFlag, effect);
}
