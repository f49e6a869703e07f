/*
 * Draws the hue colour correction as GPU passes, with Render choosing one of two routes by the
 * sign of valueGain. Zero or a positive value takes a single kCorrection draw; a negative one
 * draws a weight image, blurs it across and then down in MeanFilter, and hands the result to
 * kExecute together with the source. Each draw goes through DrawPass, which gets its pipeline and
 * uniform buffer from the cache that Pipeline fills on demand. InitRenderer has to run first,
 * because DrawPass refuses to draw without the sampler.
 */
#include "engine/storyboard/nv_storyboard_hue_color_correction.h"

#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/storyboard/nv_storyboard_instance_context.h"

#include <QString>

#include <cmath>

namespace {

struct SPassInfo
{
    const char* vertex;
    const char* fragment;
    int32_t blockBytes; // what the pass writes
    int32_t bufferBytes; // rounded up to the std140 block size
};

// Indexed by EPass, so the rows must stay in the order correction, weight, mean, execute. std140
// blocks grow in steps of 16 bytes: 72 becomes 80, 8 becomes 16, 40 becomes 48, and 32 already
// fits.
const SPassInfo kPasses[4] = {
    {":/shaders/DrawIdentityTexture2DCommon.vert.kvc", ":/shaders/HueColorCorrection.frag.kvc", 72, 80},
    {":/shaders/DrawIdentityTexture2DCommon.vert.kvc", ":/shaders/HueColorCorrectionWeight.frag.kvc", 32, 32},
    {":/shaders/HCCMeanFilter.vert.kvc", ":/shaders/HCCMeanFilter.frag.kvc", 8, 16},
    {":/shaders/DrawIdentityTexture2DCommon.vert.kvc", ":/shaders/HueColorCorrectionExecute.frag.kvc", 40, 48},
};

// The parameters of one moment. Both regions hold their edges in the order soft left, hard left,
// hard right, soft right.
struct SParams
{
    float hueGain, saturationGain, valueGain;
    float rgbGain[3], rgbOffset[3];
    float hueRegion[4], satRegion[4];
};

// Saturation edges leave here as fractions, while saturationGain and valueGain stay in percent
// until Render packs them, so IsIdentity compares those two in percent.
SParams ReadParams(CNvStoryboardEffectInstanceContext* c, double t)
{
    const auto g = [&](const char* n) { return float(c->GetFloatParam(QLatin1String(n), t)); };
    SParams p;
    p.hueGain = g("hueGain");
    p.saturationGain = g("saturationGain");
    p.valueGain = g("valueGain");
    p.rgbGain[0] = g("rGain");
    p.rgbGain[1] = g("gGain");
    p.rgbGain[2] = g("bGain");
    p.rgbOffset[0] = g("rOffset");
    p.rgbOffset[1] = g("gOffset");
    p.rgbOffset[2] = g("bOffset");
    p.hueRegion[0] = g("softLeft");
    p.hueRegion[1] = g("hardLeft");
    p.hueRegion[2] = g("hardRight");
    p.hueRegion[3] = g("softRight");
    p.satRegion[0] = g("satSoftLeft") / 100;
    p.satRegion[1] = g("satHardLeft") / 100;
    p.satRegion[2] = g("satHardRight") / 100;
    p.satRegion[3] = g("satSoftRight") / 100;
    return p;
}

// Wraps an angle into one turn. floor rounds downwards, so negative angles wrap too: -30 gives
// floor(-0.083) = -1 and so 330.
float Mod360(float x)
{
    return x - 360.0f * std::floor(x / 360.0f);
}

// The hue region for the one-pass program: its soft left edge, then the other three edges measured
// from it (0..360), a region ending where it starts taken as the whole circle. Worked out here once
// rather than for every pixel.
void RelativeHueRegion(const float region[4], float out[4])
{
    // A region across the red seam comes out in rising order: edges 350, 10, 40, 60 become 350,
    // 20, 50, 70.
    out[0] = region[0];
    for (int i = 1; i < 4; ++i)
        out[i] = Mod360(region[i] - region[0]);
    // Edges 0, 0, 360, 360 all wrap to 0, which would leave a region without width; adding a turn
    // restores 0, 0, 360, 360.
    if (out[2] == 0 && out[3] == 0) {
        out[2] += 360;
        out[3] += 360;
    }
}

void Copy(float* to, const float* from, int n)
{
    for (int i = 0; i < n; ++i)
        to[i] = from[i];
}

} // namespace

CNvStoryboardHueColorCorrection::CNvStoryboardHueColorCorrection(const CNvStoryboardEffectType* type,
                                                                 INvVideoEffectResourceManager* host)
    : CNvStoryboardBaseFilter(type, host)
{
}

CNvStoryboardHueColorCorrection::~CNvStoryboardHueColorCorrection()
{
    CleanupRenderer();
}

// Fetches just the sampler. Pipelines and uniform buffers are made by Pipeline when first asked
// for, so success here says nothing about the shaders.
bool CNvStoryboardHueColorCorrection::InitRenderer(INvVideoEffect*)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    if (!m_sampler)
        m_sampler = context->GetCachedSampler(0, SZebSamplerDesc()); // nearest, clamp to edge
    return m_sampler != nullptr;
}

void CNvStoryboardHueColorCorrection::CleanupRenderer()
{
    NvReleaseRef(m_sampler);
    for (auto& pair : m_pipelines)
        for (auto& p : pair)
            NvReleaseRef(p);
    for (auto& u : m_uniforms)
        NvReleaseRef(u);
}

// Builds the 8-bit variants and the uniform buffers ahead of time; a half-float variant is still
// built at the first draw into such a target.
void CNvStoryboardHueColorCorrection::PrecompilePrograms()
{
    for (int32_t pass = 0; pass < kPassCount; ++pass)
        Pipeline(pass, false);
}

// Returns the cached pipeline of a pass for one target format, creating it when absent. The
// uniform buffer belongs to the pass and serves both formats.
CZebGraphicsPipelineState* CNvStoryboardHueColorCorrection::Pipeline(int32_t pass, bool halfFloat)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return nullptr;
    // A reference to the cache slot, so the assignment below fills the cache; a failed creation
    // leaves it null and the next call tries again.
    CZebGraphicsPipelineState*& p = m_pipelines[pass][halfFloat ? 1 : 0];
    if (!p)
        p = NvCreateQuadProgram(context, halfFloat, QString::fromLatin1(kPasses[pass].vertex),
                                QString::fromLatin1(kPasses[pass].fragment), 2,
                                "Failed to load the hue colour correction shaders!", "hueColorCorrection");
    if (p && !m_uniforms[pass])
        m_uniforms[pass] =
            context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kPasses[pass].bufferBytes);
    // A non-null result guarantees that the pass's uniform buffer exists too, which DrawPass
    // relies on.
    return m_uniforms[pass] ? p : nullptr;
}

bool CNvStoryboardHueColorCorrection::IsIdentity(CNvStoryboardEffectInstanceContext* context,
                                                 const SNvStoryboardFilterRenderInfo& info, INvVideoFrame*)
{
    // Only settings that change nothing whatever the region: no hue, saturation or value change,
    // unit gains and zero offsets.
    if (!context)
        return false;
    const SParams p = ReadParams(context, info.time);
    // The tolerance absorbs float noise: a gain of 1.0005 counts as 1. A NaN fails the comparison,
    // so it is not taken for identity.
    const auto near = [](float v, float to) { return std::fabs(v - to) < 0.001f; };
    if (!near(p.hueGain, 0) || !near(p.saturationGain, 0) || !near(p.valueGain, 0))
        return false;
    for (int i = 0; i < 3; ++i)
        if (!near(p.rgbGain[i], 1) || !near(p.rgbOffset[i], 0))
            return false;
    return true;
}

// Encodes one pass from source, and optionally weight, into target. False means nothing was
// encoded or the encoding failed, and the callers give up on the frame.
bool CNvStoryboardHueColorCorrection::DrawPass(int32_t pass, const void* block, int32_t blockBytes,
                                               CZebTexture* source, CZebTexture* weight, INvVideoFrame* target,
                                               int32_t quad)
{
    // The target's format, not the source's, selects both the pipeline variant and the matching
    // set of quads.
    const bool halfFloat = IsHalfFloatGpuFrame(target);
    CZebGraphicsPipelineState* pipeline = Pipeline(pass, halfFloat);
    INvVideoEffectResourceManager* host = RenderHost();
    CNvCommonPipelines* common = host ? host->GetCommonPipelines() : nullptr;
    CZebTexture* to = target ? target->GetTexture() : nullptr;
    if (!pipeline || !common || !source || !to || !m_sampler)
        return false;
    CZebBuffer* vertices = common->GetCopyTexture2D(halfFloat ? 2 : 0).quads[quad];
    if (!vertices || !NvWriteGpuBuffer(m_uniforms[pass], block, blockBytes))
        return false;
    // The weight entry is filled in even when weight is null; bindingCount then stops at 2 so that
    // it is not bound.
    SZebResourceBinding entries[3] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms[pass]),
                                      SZebResourceBinding::InitTexture(1, 3, source, m_sampler),
                                      SZebResourceBinding::InitTexture(2, 3, weight, m_sampler)};
    SNvGpuPassDesc desc;
    desc.target = to;
    desc.pipeline = pipeline;
    desc.vertices = vertices;
    desc.bindings = entries;
    desc.bindingCount = weight ? 3 : 2;
    if (NV_FAILED(NvEncodeGpuPass(desc)))
        return false;
    ++m_passesDrawn;
    return true;
}

// Blurs in two one-directional passes through a temporary frame, which takes its geometry from
// smoothed and its precision from weight.
bool CNvStoryboardHueColorCorrection::MeanFilter(INvVideoFrame* weight, INvVideoFrame* smoothed, int32_t quad)
{
    INvVideoFrameAllocator* allocator = FrameAllocator();
    SNvImagePosition position{0, 0, 0, 0};
    SNvRational aspect{1, 1};
    SNvRational proxy{1, 1};
    smoothed->GetImagePosition(&position);
    smoothed->GetPixelAspectRatio(&aspect);
    smoothed->GetProxyScale(&proxy);
    CNvComPtr<INvVideoFrame> temporary;
    if (!allocator || NV_FAILED(allocator->AllocateVideoFrame(
                          IsHalfFloatGpuFrame(weight) ? NV_PIXFMT_GPU_RGBA16F : NV_PIXFMT_GPU_RGBA8, &position,
                          &aspect, &proxy, 0, temporary.ReleaseAndGetAddressOf())) ||
        !temporary)
        return false;
    // Steps of four pixels as a share of the image: a width of 1920 gives 4 / 1920, about 0.0021.
    // The lower bound of 1 keeps an empty size from dividing by zero.
    const float horizontal[2] = {4.0f / float(std::max(1, position.width)), 0};
    const float vertical[2] = {0, 4.0f / float(std::max(1, position.height))};
    // The weight image was drawn with this same quad, so a flip there is undone by the flip here,
    // and the identity quad of the second pass keeps the rows in the input's order.
    return DrawPass(kMean, horizontal, 8, weight->GetTexture(), nullptr, temporary.Get(), quad) &&
           DrawPass(kMean, vertical, 8, temporary->GetTexture(), nullptr, smoothed, NV_QUAD_IDENTITY);
}

bool CNvStoryboardHueColorCorrection::Render(CNvStoryboardEffectInstanceContext* context, INvVideoFrame* input,
                                             const SNvStoryboardFilterRenderInfo& info, INvVideoFrame* output)
{
    if (!context || !input || !output)
        return false;
    CZebTexture* source = input->GetTexture();
    if (!source)
        return false;
    // An input stored top row first is drawn through the quad that turns it upright; the weight
    // images then follow the input's orientation so that one coordinate reads both.
    const int32_t quad = source->IsBottomUp() ? NV_QUAD_IDENTITY : NV_QUAD_FLIPPED;
    const SParams p = ReadParams(context, info.time);

    // Written as a negated comparison, so a NaN also takes the one-pass route.
    if (!(p.valueGain < 0)) {
        // Floats 0-3 hold the hue region, 4-7 the saturation region, 8-10 the gains and 12-14 the
        // offsets. Float 11 is padding, since a std140 vec3 starts on 16 bytes, while a scalar
        // such as hueGain may fill the fourth place. The last value is float 17, hence 18 * 4 = 72
        // bytes.
        float block[20] = {};
        RelativeHueRegion(p.hueRegion, block);
        Copy(block + 4, p.satRegion, 4);
        Copy(block + 8, p.rgbGain, 3);
        Copy(block + 12, p.rgbOffset, 3);
        block[15] = p.hueGain;
        block[16] = p.saturationGain / 100;
        block[17] = p.valueGain / 100;
        // A pass that cannot draw leaves the output undefined: the chain must not take it.
        return DrawPass(kCorrection, block, 72, source, nullptr, output, quad);
    }

    INvVideoFrameAllocator* allocator = FrameAllocator();
    SNvRational proxy{1, 1};
    output->GetProxyScale(&proxy);
    // The caller's image position and pixel aspect are preferred; the output's own stand in when
    // those have no extent or no valid ratio.
    SNvImagePosition position = info.imagePosition;
    SNvRational aspect = info.pixelAspectRatio;
    if (position.width <= 0 || position.height <= 0)
        output->GetImagePosition(&position);
    if (aspect.num <= 0 || aspect.den <= 0)
        output->GetPixelAspectRatio(&aspect);
    CNvComPtr<INvVideoFrame> weight, smoothed;
    if (!allocator ||
        NV_FAILED(allocator->AllocateVideoFrame(output->GetPixelFormat(), &position, &aspect, &proxy, 0,
                                                weight.ReleaseAndGetAddressOf())) ||
        !weight)
        return false;
    // This program gets the hue edges as absolute angles, unlike the one-pass program, which gets
    // them relative to the first.
    float weightBlock[8] = {};
    Copy(weightBlock + 0, p.hueRegion, 4);
    Copy(weightBlock + 4, p.satRegion, 4);
    if (!DrawPass(kWeight, weightBlock, 32, source, nullptr, weight.Get(), quad))
        return false;
    if (NV_FAILED(allocator->AllocateVideoFrame(output->GetPixelFormat(), &position, &aspect, &proxy, 0,
                                                smoothed.ReleaseAndGetAddressOf())) ||
        !smoothed)
        return false;
    if (!MeanFilter(weight.Get(), smoothed.Get(), quad))
        return false;
    // The final pass reads just the smoothed image, so the reference to the raw weight frame can
    // go before it.
    weight.Reset();
    // Gains in floats 0-2, offsets in 4-6 with hueGain packed behind them, then the two
    // percentages as fractions: ten floats, 40 bytes.
    float block[12] = {};
    Copy(block + 0, p.rgbGain, 3);
    Copy(block + 4, p.rgbOffset, 3);
    block[7] = p.hueGain;
    block[8] = p.saturationGain / 100;
    block[9] = p.valueGain / 100;
    return DrawPass(kExecute, block, 40, source, smoothed->GetTexture(), output, quad);
}
