/*
 * Smooths skin in a GPU frame with two draws: the first blurs the input along x into an
 * intermediate frame, the second blurs that along y and mixes the result over the input into the
 * output. InitRenderer makes the uniform buffers, the second quad and the samplers that
 * RenderEffect relies on, so it has to succeed first. Pipelines and tap weights are built on first
 * use by EnsurePrograms and kept until DoCleanupRenderer. Every failure inside RenderEffect goes
 * through FailWithCopy, so the output shows the unfiltered input while the caller still gets an
 * error.
 */
#include "engine/effects/nv_basic_neat.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_param_clamp.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <cmath>

namespace {

// Four floats: two for the step, one for the factor, one for the intensity. Both passes use this
// size, and the blocks built in RenderEffect must stay equal to it.
constexpr int32_t kPassUniformBytes = 16; // sampleStep, distNormFactor, intensity
// 4 vertices × 6 floats × 4 bytes = 96, the size of the vertices array that RenderEffect uploads.
constexpr int32_t kSecondQuadBytes = 96;  // four vertices {pos, texCoord, blurTexCoord}
constexpr float kDistNormFactor = 4.0f;

} // namespace

void CNvBasicNeatEffectDesc::DefineParams()
{
    DefineFloatParam(NV_BASIC_NEAT_PARAM_INTENSITY, 0.8, 0, 1);
    DefineBoolParam(NV_BASIC_NEAT_PARAM_LOW_QUALITY, false);
}

// Samples a Gaussian at whole offsets from the centre tap and divides by the sum, so the weights
// add up to 1 and the blur keeps the overall brightness. With 7 taps sigma is 1.5 and the weights
// are about 0.037, 0.111, 0.217, 0.271, 0.217, 0.111, 0.037. With 5 taps sigma is 1 and they are
// about 0.054, 0.244, 0.403, 0.244, 0.054.
int CNvBasicNeatEffect::Weights(bool low, float weights[7])
{
    const int n = low ? 5 : 7;
    const int h = (n - 1) / 2;
    const double sigma = 0.5 * h;
    double w[7] = {};
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const int k = i - h;
        w[i] = std::exp(-double(k * k) / (2 * sigma * sigma));
        sum += w[i];
    }
    // The caller's array has seven entries in either mode, so the low mode sets the last two to
    // zero instead of leaving them undefined.
    for (int i = 0; i < 7; ++i)
        weights[i] = i < n ? float(w[i] / sum) : 0.0f;
    return n;
}

// Both steps come from the width, so the blur reaches equally far in pixels along x and y whatever
// the aspect ratio. For 1920 × 1080 a step is 1920 / 45 / 3 = 14.22 pixels, which gives 14.22 /
// 1920 = 0.0074 along x and 14.22 / 1080 = 0.0132 along y. Neither size may be zero, as both are
// divisors.
void CNvBasicNeatEffect::SampleSteps(int32_t width, int32_t height, float first[2], float second[2])
{
    const double third = double(width) * (1.0 / 45.0) / 3.0;
    first[0] = float(1.0 / width * third);
    first[1] = 0.0f;
    second[0] = 0.0f;
    second[1] = float(1.0 / height * third);
}

CNvBasicNeatEffect::~CNvBasicNeatEffect()
{
    DoCleanupRenderer();
}

// Reports input 0 as the result when the clamped intensity is at most 0.00001, since the blur
// would then add nothing visible. Null settings count as "must render", and inputIndex may be
// null.
bool CNvBasicNeatEffect::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings,
                                       INvEffectContext*, int32_t, int32_t* inputIndex)
{
    if (!settings || float(NvClampedFloatParam(settings, NV_BASIC_NEAT_PARAM_INTENSITY, 0, 1)) > 0.00001f)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvBasicNeatEffect::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    // The passes have separate uniform buffers because RenderEffect writes both before it encodes
    // the first draw; with a shared one the second write would replace the step of the first pass.
    m_firstUniforms =
        context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kPassUniformBytes);
    m_secondUniforms =
        context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kPassUniformBytes);
    m_secondQuad =
        context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, kSecondQuadBytes);
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    m_linear[0] = context->GetCachedSampler(0, linear);
    m_linear[1] = context->GetCachedSampler(1, linear);
    // One missing object fails the whole set-up, and the cleanup gives back whatever was already
    // made, so no half-built state stays behind.
    if (!m_firstUniforms || !m_secondUniforms || !m_secondQuad || !m_linear[0] || !m_linear[1]) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// Builds the full-quality pipelines for format index 0 ahead of the first frame. The other three
// combinations wait until a frame needs them, and a failure here is not reported because
// RenderEffect calls EnsurePrograms again.
void CNvBasicNeatEffect::PreparePrograms()
{
    EnsurePrograms(false, 0);
}

void CNvBasicNeatEffect::DoCleanupRenderer()
{
    for (auto& p : m_firstPass)
        NvReleaseRef(p);
    for (auto& p : m_secondPass)
        NvReleaseRef(p);
    for (auto& b : m_weights)
        NvReleaseRef(b);
    NvReleaseRef(m_firstUniforms);
    NvReleaseRef(m_secondUniforms);
    NvReleaseRef(m_secondQuad);
    for (auto& s : m_linear)
        NvReleaseRef(s);
}

// Builds what is still missing for one quality and format and returns true once both pipelines and
// the weights exist. Calls after the first successful one find everything in place and create
// nothing.
bool CNvBasicNeatEffect::EnsurePrograms(bool low, int formatIndex)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context || formatIndex < 0 || formatIndex > 1)
        return false;
    // Slots 0 and 1 are full quality, 2 and 3 low quality; the odd ones are for RGBA16F output.
    // Low quality into RGBA16F gives 2 * 1 + 1 = 3.
    const int slot = 2 * (low ? 1 : 0) + formatIndex;
    const QString suffix = low ? QStringLiteral("Low") : QString();
    if (!m_firstPass[slot])
        m_firstPass[slot] = NvCreateQuadProgram(
            context, formatIndex == 1, QStringLiteral(":/shaders/BasicNeat1stPass") + suffix + ".vert.kvc",
            QStringLiteral(":/shaders/BasicNeat1stPass") + suffix + ".frag.kvc", 2,
            "Failed to load the basic neat first-pass shaders!", EffectName());
    if (!m_secondPass[slot])
        m_secondPass[slot] = NvCreateQuadProgram(
            context, formatIndex == 1, QStringLiteral(":/shaders/BasicNeat2ndPass") + suffix + ".vert.kvc",
            QStringLiteral(":/shaders/BasicNeat2ndPass") + suffix + ".frag.kvc", 3,
            "Failed to load the basic neat second-pass shaders!", EffectName());
    // The weights depend on the quality alone, so both formats share one buffer. They wait for the
    // pipelines, as they are of no use without them.
    CZebBuffer*& weights = m_weights[low ? 1 : 0];
    if (!weights && m_firstPass[slot] && m_secondPass[slot]) {
        // Written once: std140 gives each array element a 16-byte stride.
        float w[7];
        const int n = Weights(low, w);
        float block[7 * 4] = {};
        for (int i = 0; i < n; ++i)
            block[i * 4] = w[i];
        // The size follows the tap count: 7 taps take 112 bytes, 5 taps take 80. Only the first
        // float of each slot carries a weight.
        weights = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, n * 16);
        // A buffer whose upload failed is released, so that it is not taken for a filled one.
        if (weights && !NvWriteGpuBuffer(weights, block, n * 16))
            NvReleaseRef(weights);
    }
    return m_firstPass[slot] && m_secondPass[slot] && weights;
}

// Copying the input keeps a valid picture in the output, while the error code still tells the
// caller that the effect was not applied.
NvResult CNvBasicNeatEffect::FailWithCopy(INvVideoFrame* input, INvVideoFrame* output, const char* reason)
{
    NvError() << reason << " video effect=" << EffectName();
    NvCopyGpuVideoFrame(input, output, ResourceManager());
    return NV_E_FAIL;
}

NvResult CNvBasicNeatEffect::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                          INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    // The output's format decides, since a pipeline has to match the format it draws into. The
    // intermediate is allocated in that same format, so one slot serves both passes.
    const int formatIndex = output->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F ? 1 : 0;
    const bool low = settings->GetBoolParam(NV_BASIC_NEAT_PARAM_LOW_QUALITY);
    const int slot = 2 * (low ? 1 : 0) + formatIndex;
    const float intensity = float(NvClampedFloatParam(settings, NV_BASIC_NEAT_PARAM_INTENSITY, 0, 1));
    CZebContext* context = CZebContext::GetCurrent();
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    // The common pipelines can be non-null only when the manager is, so getting past this check
    // also covers the use of manager below.
    if (!EnsurePrograms(low, formatIndex) || !context || !pipelines || !input->GetTexture() ||
        !output->GetTexture())
        return FailWithCopy(input, output, "The basic neat programs cannot be built!");

    // Thumbnail and convert workers have no GPU frame allocator.
    CNvComPtr<INvVideoFrameAllocator> allocator;
    if (NV_FAILED(manager->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf())) || !allocator)
        return FailWithCopy(input, output, "No GPU frame allocator!");
    SNvImagePosition pos = {0, 0, 0, 0};
    SNvRational par = {1, 1}, proxy = {1, 1};
    output->GetImagePosition(&pos);
    output->GetPixelAspectRatio(&par);
    output->GetProxyScale(&proxy);
    CNvComPtr<INvVideoFrame> blur;
    // The intermediate copies the output's format, position, pixel aspect and proxy scale, so the
    // second pass meets a picture of the same geometry.
    if (NV_FAILED(allocator->AllocateVideoFrame(output->GetPixelFormat(), &pos, &par, &proxy, 0,
                                                blur.ReleaseAndGetAddressOf())) ||
        !blur || !blur->GetTexture())
        return FailWithCopy(input, output, "Failed to allocate the basic neat intermediate frame!");

    float first[2], second[2];
    SampleSteps(pos.width, pos.height, first, second);
    // The order is step x, step y, distance factor, intensity. The first pass gets 0 in the last
    // place because the mix happens in the second.
    const float firstBlock[4] = {first[0], first[1], kDistNormFactor, 0.0f};
    const float secondBlock[4] = {second[0], second[1], kDistNormFactor, intensity};
    CZebBuffer* quad = pipelines->GetCopyTexture2D(formatIndex == 1 ? 2 : 0)
                           .quads[CNvCommonPipelines::QuadFor(input->GetTexture(), false, false)];
    if (!quad || !NvWriteGpuBuffer(m_firstUniforms, firstBlock, sizeof(firstBlock)) ||
        !NvWriteGpuBuffer(m_secondUniforms, secondBlock, sizeof(secondBlock)))
        return FailWithCopy(input, output, "Failed to write the basic neat pass buffers!");
    CZebBuffer* weights = m_weights[low ? 1 : 0];

    // Pass 1: the input, read upright, into the intermediate along x.
    const SZebResourceBinding firstEntries[3] = {
        SZebResourceBinding::InitBuffer(0, 3, weights),
        SZebResourceBinding::InitBuffer(1, 3, m_firstUniforms),
        SZebResourceBinding::InitTexture(2, 3, input->GetTexture(), m_linear[0])};
    SNvGpuPassDesc pass;
    pass.target = blur->GetTexture();
    pass.pipeline = m_firstPass[slot];
    pass.vertices = quad;
    pass.bindings = firstEntries;
    pass.bindingCount = 3;
    // The previous content of the target is not loaded, as the quad draws over it. The second pass
    // reuses this descriptor and keeps the setting.
    pass.loadAction = ZEB_LOAD_DONT_CARE;
    if (NV_FAILED(NvEncodeGpuPass(pass)))
        return FailWithCopy(input, output, "No command buffer for the draw!");

    // Pass 2: along y over the intermediate, mixed over the input by the skin key.
    CZebTexture* textures[2] = {input->GetTexture(), blur->GetTexture()};
    // Each vertex carries two texture coordinates because the input and the intermediate may be
    // stored in opposite row orders. The quad is refilled for every render, since the order can
    // change with the input.
    float vertices[4][6];
    const bool bottomUp[2] = {textures[0]->IsBottomUp(), textures[1]->IsBottomUp()};
    NvFillQuadVertices(context, bottomUp, 2, &vertices[0][0]);
    if (!NvWriteGpuBuffer(m_secondQuad, vertices, sizeof(vertices)))
        return FailWithCopy(input, output, "Failed to write the basic neat pass buffers!");
    const SZebResourceBinding secondEntries[4] = {
        SZebResourceBinding::InitBuffer(0, 3, weights),
        SZebResourceBinding::InitBuffer(1, 3, m_secondUniforms),
        SZebResourceBinding::InitTexture(2, 3, textures[0], m_linear[0]),
        SZebResourceBinding::InitTexture(3, 3, textures[1], m_linear[1])};
    pass.target = output->GetTexture();
    pass.pipeline = m_secondPass[slot];
    pass.vertices = m_secondQuad;
    pass.bindings = secondEntries;
    pass.bindingCount = 4;
    if (NV_FAILED(NvEncodeGpuPass(pass)))
        return FailWithCopy(input, output, "No command buffer for the draw!");
    return NV_NOERROR;
}

NvResult NvCreateBasicNeatEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvBasicNeatEffectDesc>(name, descriptor);
}

NvResult NvCreateBasicNeatEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                 uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvBasicNeatEffect, CNvBasicNeatEffectDesc>(name, manager, managerFlag,
                                                                                  effect);
}
