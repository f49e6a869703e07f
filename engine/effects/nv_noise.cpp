/*
 * Lays grain over a picture in a short chain of GPU steps. RenderEffect draws the grain into an
 * intermediate frame, may smooth that frame with the bilateral filter sub effect, then blends it
 * with the picture into the output. Each step reads the frame the step before it left, so their
 * order is fixed. InitRenderer makes the samplers and the texture cache, while the uniform buffers
 * and any missing programs are made when a render asks for them. Once the pass has started, a
 * failed step ends in CopyInputAndFail, except for an overlay that does not load.
 */
#include "engine/effects/nv_noise.h"

#include "engine/effects/nv_bilateral_filter.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_image_texture_cache.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <algorithm>
#include <cmath>

namespace {

const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
const char* const kNoiseShader = ":/shaders/Noise.frag.kvc";
const char* const kBlendShader = ":/shaders/NoiseBlend.frag.kvc";
const char* const kBlendWithTextureShader = ":/shaders/NoiseBlendWithTex.frag.kvc";
// std140 blocks: noise (vec3 noiseGain, intensity, density, currentTime: 24), blend (mat3, grayscale:
// 52), blend with the overlay (mat3, grayscale, texIntensity, texScaleInv, rgbGain, overlayFlip: 68).
constexpr int32_t kUniformBytes[3] = {32, 64, 80};
constexpr uint32_t kCacheCapacity = 32;
constexpr int32_t kRepeatFeature = 14;

// Shared by IsPassThrough and RenderEffect, so both judge the same value with the same default and
// range.
double Intensity(INvEffectSettings* s)
{
    return NvReadFloatParam(s, NV_NOISE_PARAM_INTENSITY, 0.5, 0.0, 1.0);
}

double Density(INvEffectSettings* s)
{
    return NvReadFloatParam(s, NV_NOISE_PARAM_DENSITY, 0.5, 0.0, 1.0);
}

} // namespace

void CNvNoiseDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    // RenderEffect looks the filter up by this exact string, so the two must change together.
    names->append("bilateral filter");
}

void CNvNoiseDesc::DefineParams()
{
    // RenderEffect repeats these defaults and ranges when it reads the values; a change here has
    // to be made there too.
    DefineFloatParam(NV_NOISE_PARAM_INTENSITY, 0.5, 0, 1);
    DefineFloatParam(NV_NOISE_PARAM_DENSITY, 0.5, 0, 1);
    DefineBoolParam(NV_NOISE_PARAM_GRAYSCALE, false);
    DefineStringParam(NV_NOISE_PARAM_TEX_FILE_PATH, 2, CNvString());
    DefineFloatParam(NV_NOISE_PARAM_TEX_INTENSITY, 1, 0, 1);
    DefineFloatParam(NV_NOISE_PARAM_TEX_SCALE, 1, 0, 1000);
    DefineFloatParam(NV_NOISE_PARAM_R_GAIN, 0, -1, 1);
    DefineFloatParam(NV_NOISE_PARAM_G_GAIN, 0, -1, 1);
    DefineFloatParam(NV_NOISE_PARAM_B_GAIN, 0, -1, 1);
    DefineFloatParam(NV_NOISE_PARAM_BLUR_RADIUS, 0, 0, 10);
    DefineFloatParam(NV_NOISE_PARAM_NOISE_SIZE, 1, 1, 10);
}

CNvNoise::CNvNoise() = default;

CNvNoise::~CNvNoise()
{
    // In a destructor this call resolves to this class's own version. It can run a second time
    // after InitRenderer has failed and cleaned up.
    DoCleanupRenderer();
}

// The division truncates: a side of 1080 with grain size 7 gives 154, and a side of 5 with size 10
// gives 0, which is raised to 1 so the grain frame is never empty. The size must not be 0;
// RenderEffect reads it with a lower bound of 1.
int32_t CNvNoise::GridSide(int32_t side, double noiseSize)
{
    return std::max(1, int32_t(std::trunc(double(side) / noiseSize)));
}

// The negated comparison also sends a NaN radius to the branch that returns 0.
int32_t CNvNoise::SmoothingSamples(double blurRadius)
{
    // The filter needs three samples to smooth at all: below a radius of 1 nothing runs, above it
    // the filter gets at least three.
    if (!(blurRadius >= 1.0))
        return 0;
    // A radius of 1 or 2.7 gives 3 samples, 4.8 gives 4 and 10 gives 10.
    return std::max(3, int32_t(std::trunc(blurRadius)));
}

// The context must not be null, as its device info is read at once; IsPassThrough tests it first.
bool CNvNoise::IsGrainlessGpu(CZebContext* context)
{
    // Family Mali, the series with the "MP" suffix, model 450.
    const SZebDeviceInfo& info = context->DeviceInfo();
    return info.value32[1] == 2 && info.value32[2] == 3 && info.value32[3] == 450;
}

// Names input 0 as the result when the grain would not show: on a grainless GPU whatever the
// settings are, or when intensity or density is practically 0. The overlay is not consulted, so a
// named texture does not keep the effect running.
bool CNvNoise::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*, int32_t,
                             int32_t* inputIndex)
{
    CZebContext* context = CZebContext::GetCurrent();
    const bool grainless = context && IsGrainlessGpu(context);
    // Both values must exceed the threshold for a render: intensity 0.5 with density 0 passes
    // through. Null settings on other GPUs answer false before either value is read.
    if (!grainless && (!settings || (std::fabs(float(Intensity(settings))) > 0.00001f &&
                                     std::fabs(float(Density(settings))) > 0.00001f)))
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvNoise::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_NO_RENDER_CONTEXT;
    // The call stands left of the && so that each sampler is still requested after an earlier one
    // has failed.
    bool made = true;
    // One nearest sampler for each texture the blend can read: the picture, the grain and the
    // overlay.
    for (int32_t slot = 0; slot < 3; ++slot)
        made = CachedSampler(&m_nearest[slot], slot, 1, 0) && made;
    made = CachedSampler(&m_linear, 0, 2, 0) && made;
    // Without the repeat feature the sampler falls back to address mode 0, so a device lacking it
    // can still run the effect.
    made = CachedSampler(&m_linearRepeat, 0, 2, NvContextHasFeature(context, kRepeatFeature) ? 1 : 0) && made;
    if (!made) {
        NvError() << "Failed to create the samplers! video effect=" << EffectName();
        // Some samplers may exist by now, so the partial set is released before failing.
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    m_textures = std::make_unique<CNvImageTextureCache>(ResourceManager(), kCacheCapacity);
    return NV_NOERROR;
}

void CNvNoise::PreparePrograms()
{
    // Only variant 0 is prepared ahead, and the results are ignored because RenderEffect asks for
    // its own variant again and handles a failure there.
    EnsureQuadProgram(m_noise, 0, kVertexShader, kNoiseShader);
    EnsureQuadProgram(m_blend, 0, kVertexShader, kBlendShader);
    EnsureQuadProgram(m_blendWithTexture, 0, kVertexShader, kBlendWithTextureShader);
}

void CNvNoise::DoCleanupRenderer()
{
    for (auto& s : m_nearest)
        NvReleaseRef(s);
    NvReleaseRef(m_linear);
    NvReleaseRef(m_linearRepeat);
    for (auto& b : m_uniforms)
        NvReleaseRef(b);
    // Each array holds one program per variant, and a variant that was never rendered is still
    // null here.
    for (auto* programs : {m_noise, m_blend, m_blendWithTexture})
        for (int v = 0; v < 2; ++v)
            NvReleaseRef(programs[v]);
    m_textures.reset();
}

// Creates only the buffers that are still missing, so a render after a partial failure retries
// just those. With no current context nothing is created, and the result depends on what already
// exists.
bool CNvNoise::EnsureUniforms()
{
    CZebContext* context = CZebContext::GetCurrent();
    for (int i = 0; i < 3; ++i)
        if (!m_uniforms[i] && context)
            m_uniforms[i] = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes[i]);
    return m_uniforms[0] && m_uniforms[1] && m_uniforms[2];
}

NvResult CNvNoise::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    // A pass that cannot start returns its error directly, without the copy of the input that
    // later failures make.
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    const int variant = start.variant;
    // Both blend programs are required although a render uses one of them, so a broken program
    // shows up whether or not an overlay is named.
    if (!EnsureQuadProgram(m_noise, variant, kVertexShader, kNoiseShader) ||
        !EnsureQuadProgram(m_blend, variant, kVertexShader, kBlendShader) ||
        !EnsureQuadProgram(m_blendWithTexture, variant, kVertexShader, kBlendWithTextureShader) || !EnsureUniforms() ||
        !m_textures)
        return CopyInputAndFail(input, output, NV_E_FAIL);

    // The render record.
    SNvImagePosition position = {0, 0, 0, 0};
    output->GetImagePosition(&position);
    // An empty image position counts as 1 by 1, which keeps the grid valid.
    const int32_t w = std::max(1, position.width), h = std::max(1, position.height);
    const double size = NvReadFloatParam(settings, NV_NOISE_PARAM_NOISE_SIZE, 1.0, 1.0, 10.0);
    // A 1920 by 1080 output with grain size 2.5 gets a 768 by 432 grid, which the blend then
    // stretches back over the picture.
    const int32_t gw = GridSide(w, size), gh = GridSide(h, size);
    const float hdrGain = settings->GetHdrGain();
    // Only variant 1 can raise the gain, and it never falls below 1: an HDR gain of 0.5 leaves it
    // at 1.
    const float gain = variant == 1 && hdrGain > 1.0f ? hdrGain : 1.0f;
    int64_t now = 0, begin = 0, end = 0;
    settings->GetTimes(&now, &begin, &end);
    // The integer division comes first, so times within the same 1000 units share one grain
    // pattern: 2500000 and 2500999 both give 3500.
    const float currentTime = float(now / 1000) + 1000.0f;

    CNvComPtr<INvVideoFrame> grain;
    if (const NvResult r = NvAllocateIntermediate(ResourceManager(), output, grain.ReleaseAndGetAddressOf(), gw, gh);
        NV_FAILED(r)) {
        NvError() << "Failed to allocate the grain frame! video effect=" << EffectName();
        return CopyInputAndFail(input, output, r);
    }

    // Grain.
    {
        // In std140 a float may fill the slot after a vec3, so intensity sits directly behind the
        // three gains at byte 12.
        float block[8] = {};
        block[0] = float(NvReadFloatParam(settings, NV_NOISE_PARAM_R_GAIN, 0, -1, 1)) * gain;
        block[1] = float(NvReadFloatParam(settings, NV_NOISE_PARAM_G_GAIN, 0, -1, 1)) * gain;
        block[2] = float(NvReadFloatParam(settings, NV_NOISE_PARAM_B_GAIN, 0, -1, 1)) * gain;
        block[3] = float(Intensity(settings));
        block[4] = float(Density(settings));
        block[5] = currentTime;
        const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms[0]),
                                                SZebResourceBinding::InitTexture(1, 3, start.source, m_nearest[0])};
        SQuadPass pass;
        pass.pipelines = start.pipelines;
        pass.program = m_noise[variant];
        pass.oriented = start.source;
        pass.target = grain->GetTexture();
        pass.uniforms = m_uniforms[0];
        pass.block = block;
        // Six floats are used; the other two pad the block to the 32 bytes of its buffer.
        pass.blockBytes = 24;
        pass.bindings = entries;
        pass.bindingCount = 2;
        if (const NvResult drawn = DrawQuadPass(pass); NV_FAILED(drawn))
            return CopyInputAndFail(input, output, drawn);
    }

    // Smoothing.
    const int32_t samples =
        SmoothingSamples(NvReadFloatParam(settings, NV_NOISE_PARAM_BLUR_RADIUS, 0.0, 0.0, 10.0));
    if (samples > 0) {
        CNvComPtr<INvVideoFrame> smooth;
        // No size is passed here: the grain frame itself serves as the model for the smoothed one.
        if (const NvResult r = NvAllocateIntermediate(ResourceManager(), grain.Get(), smooth.ReleaseAndGetAddressOf());
            NV_FAILED(r)) {
            NvError() << "Failed to allocate the smoothed grain frame! video effect=" << EffectName();
            return CopyInputAndFail(input, output, r);
        }
        CNvComPtr<INvVideoEffect> filter = NvNamedSubEffect(this, "bilateral filter");
        CNvComPtr<INvEffectSettings> filterSettings = filter ? NvSubEffectSettings(filter.Get(), settings) : nullptr;
        if (!filter || !filterSettings) {
            NvError() << "No bilateral filter to smooth the grain! video effect=" << EffectName();
            return CopyInputAndFail(input, output, NV_E_FAIL);
        }
        // Intensity and norm factor are fixed; the blur radius acts through the sample count
        // alone.
        filterSettings->SetFloatParam(NV_BILATERAL_PARAM_INTENSITY, 0.5);
        filterSettings->SetFloatParam(NV_BILATERAL_PARAM_NORM_FACTOR, 1.5);
        filterSettings->SetIntParam(NV_BILATERAL_PARAM_SAMPLE_COUNT, samples);
        // The filter's own error code is not passed on; the caller sees NV_E_FAIL.
        if (NV_FAILED(NvRenderSubEffect(filter.Get(), grain.Get(), smooth.Get(), filterSettings.Get()))) {
            NvError() << "Failed to smooth the grain! video effect=" << EffectName();
            return CopyInputAndFail(input, output, NV_E_FAIL);
        }
        // From here on the blend reads the smoothed frame, and this reference keeps it alive after
        // the block ends.
        grain = smooth;
    }

    // Blend, with the overlay when one is named.
    CZebTexture* noise = grain->GetTexture();
    // A grid as large as the output maps texel to pixel and can be read with the nearest sampler;
    // a smaller one is enlarged with linear filtering.
    const bool stretched = gw != w || gh != h;
    const CNvString path = settings->GetStringParam(NV_NOISE_PARAM_TEX_FILE_PATH);
    CNvComPtr<CZebTexture> overlay;
    bool overlayMissing = false;
    if (!path.isEmpty() && !m_textures->GetOrLoadSole(path, &overlay)) {
        // The grain is still laid; the render says the look is incomplete.
        NvError() << "Failed to load the noise overlay " << path << "! video effect=" << EffectName();
        overlayMissing = true;
    }
    float block[20] = {};
    // The quad follows the grain frame's storage order, so the picture's coordinates are flipped
    // when the two orders differ. The matrix takes three padded columns, 12 floats, which puts the
    // grayscale flag at index 12.
    NvWriteTexCoordMatrix(start.source->IsBottomUp() != noise->IsBottomUp(), block);
    block[12] = settings->GetBoolParam(NV_NOISE_PARAM_GRAYSCALE) ? 1.0f : 0.0f;
    SZebResourceBinding entries[4] = {
        SZebResourceBinding::InitBuffer(0, 3, m_uniforms[overlay ? 2 : 1]),
        SZebResourceBinding::InitTexture(1, 3, start.source, m_nearest[0]),
        SZebResourceBinding::InitTexture(2, 3, noise, stretched ? m_linear : m_nearest[1]), {}};
    SQuadPass pass;
    pass.pipelines = start.pipelines;
    pass.oriented = noise;
    pass.target = output->GetTexture();
    pass.block = block;
    pass.bindings = entries;
    if (overlay) {
        const double scale = NvReadFloatParam(settings, NV_NOISE_PARAM_TEX_SCALE, 1.0, 0.0, 1000.0);
        block[13] = float(NvReadFloatParam(settings, NV_NOISE_PARAM_TEX_INTENSITY, 1.0, 0.0, 1.0));
        // A scale of 2 gives 0.5; a scale of practically 0 counts as 1 instead of dividing by
        // zero.
        block[14] = std::fabs(scale) <= 1e-5 ? 1.0f : float(1.0 / scale);
        block[15] = gain;
        // The overlay is shown upright whichever way the grain frame is stored.
        block[16] = overlay->IsBottomUp() != noise->IsBottomUp() ? 1.0f : 0.0f;
        // At a scale of 1 the nearest sampler is enough; other scales use linear filtering and,
        // where the device allows, repeat.
        entries[3] = SZebResourceBinding::InitTexture(3, 3, overlay.Get(),
                                                      std::fabs(scale - 1.0) <= 1e-5 ? m_nearest[2] : m_linearRepeat);
        pass.program = m_blendWithTexture[variant];
        pass.uniforms = m_uniforms[2];
        // 17 floats, up to and including the flip flag. The byte count, the uniform buffer and the
        // binding count must all belong to the chosen program.
        pass.blockBytes = 68;
        pass.bindingCount = 4;
    } else {
        pass.program = m_blend[variant];
        pass.uniforms = m_uniforms[1];
        pass.blockBytes = 52;
        pass.bindingCount = 3;
    }
    if (const NvResult drawn = DrawQuadPass(pass); NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    // The blended picture stays in the output even when the missing overlay turns the result into
    // a failure.
    return overlayMissing ? NV_E_FAIL : NV_NOERROR;
}

NvResult NvCreateNoiseDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvNoiseDesc>(name, descriptor);
}

NvResult NvCreateNoise(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                       INvVideoEffect** effect)
{
    // The descriptor type named here must be the one NvCreateNoiseDescriptor uses, so that
    // parameters and sub effect names agree.
    return NvCreateBuiltinVideoEffect<CNvNoise, CNvNoiseDesc>(name, manager, managerFlag, effect);
}
