/*
 * Gives a GPU picture the chroma of one colour in a single full-frame pass. IsPassThrough skips
 * the work when the colour's alpha is practically zero. Otherwise RenderEffect splits the colour
 * into luma and chroma, turns the luma into a scale for the picture's own, and hands the three
 * numbers to the fragment shader through m_uniforms. With the fill-luma option on, MeanLumaFactor
 * first shrinks the input to one pixel along the ReductionSizes chain and reads that pixel on the
 * CPU. InitRenderer has to make the samplers and the buffer before a render.
 */
#include "engine/effects/nv_fill_color.h"

#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace {

const char* const kFragmentShader = ":/shaders/FillColor.frag.kvc";
const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
// One std140 vec3, rounded up to its 16-byte slot.
constexpr int32_t kUniformBytes = 16;
// Below this mean luma (one 8-bit step) the picture counts as black and its luma is not scaled.
constexpr float kBlackMeanLuma = 1.0f / 255.0f;

const float kNoColour[4] = {0, 0, 0, 0};

} // namespace

void NvColourToYuv(const float rgb[3], float yuv[3])
{
    // These are the BT.709 luma weights, which sum to 1, while each chroma row sums to 0, so a
    // grey has no chroma: white gives (1, 0, 0) and pure red (0.2126, -0.09991, 0.615).
    // MeanLumaFactor repeats the luma weights; the two must agree for its ratio to mean anything.
    yuv[0] = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
    yuv[1] = -0.09991f * rgb[0] - 0.33609f * rgb[1] + 0.436f * rgb[2];
    yuv[2] = 0.615f * rgb[0] - 0.55861f * rgb[1] - 0.05639f * rgb[2];
}

void CNvFillColorDesc::DefineParams()
{
    DefineColorParam(NV_FILL_COLOR_PARAM_COLOR, 0, 0, 0, 0);
    DefineBoolParam(NV_FILL_COLOR_PARAM_FILL_LUMA, false);
}

CNvFillColor::~CNvFillColor()
{
    DoCleanupRenderer();
}

std::vector<std::pair<int32_t, int32_t>> CNvFillColor::ReductionSizes(int32_t width, int32_t height)
{
    // Halving both sides together would reach a height (or width) of 0 first on a narrow picture
    // and never arrive at 1 × 1; each side stops at 1 instead.
    std::vector<std::pair<int32_t, int32_t>> sizes;
    width = std::max(1, width);
    height = std::max(1, height);
    // Odd sides round down: 5 × 2 goes to 2 × 1 and then 1 × 1, and 1920 × 1080 takes ten steps.
    while (width > 1 || height > 1) {
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
        sizes.emplace_back(width, height);
    }
    // A 1 × 1 picture skips the loop but still gets one entry, so MeanLumaFactor downloads a frame
    // it allocated itself.
    if (sizes.empty())
        sizes.emplace_back(1, 1);
    return sizes;
}

bool CNvFillColor::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                 int32_t, int32_t* inputIndex)
{
    if (!settings)
        return false;
    float colour[4];
    NvReadColorParam(settings, NV_FILL_COLOR_PARAM_COLOR, kNoColour, colour);
    // Alpha is just a switch: RenderEffect passes on only the first three components, so 0.5 gives
    // the same picture as 1.
    if (std::fabs(colour[3]) > 0.00001f)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvFillColor::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_NO_RENDER_CONTEXT;
    SZebSamplerDesc nearest;
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    m_nearest = context->GetCachedSampler(0, nearest);
    m_linear = context->GetCachedSampler(0, linear);
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    if (!m_nearest || !m_linear || !m_uniforms) {
        NvError() << "Failed to create the samplers or the uniform buffer! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvFillColor::PreparePrograms()
{
    // RenderEffect asks for its own variant again, so variant 1 is built when a frame first needs
    // it.
    EnsureQuadProgram(m_programs, 0, kVertexShader, kFragmentShader);
}

// Runs after a failed InitRenderer and again from the destructor, so it has to cope with members
// that were never made or are already released.
void CNvFillColor::DoCleanupRenderer()
{
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_linear);
    NvReleaseRef(m_uniforms);
    for (auto& p : m_programs)
        NvReleaseRef(p);
}

// Draws the input into ever smaller frames, downloads the last and inverts its luma. A failure
// returns 1 and not an error, so the render goes on with the colour's own luma as the scale.
float CNvFillColor::MeanLumaFactor(INvVideoFrame* input, INvVideoFrame* output)
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    if (!input || !output || !input->GetTexture() || !pipelines || !m_nearest || !m_linear)
        return 1.0f;
    const bool half = IsHalfFloatGpuFrame(input);
    // The levels keep a half-float input's precision; only the final download is 8-bit.
    const int32_t format = half ? NV_PIXFMT_GPU_RGBA16F : NV_PIXFMT_GPU_RGBA8;
    const SNvCopyTexture2DPipeline& copy = pipelines->GetCopyTexture2D(half ? 2 : 0);
    if (!copy.pipeline) {
        NvError() << "No copy pass for the picture's mean luma! video effect=" << EffectName();
        return 1.0f;
    }
    CNvComPtr<INvVideoFrame> level(input);
    for (const auto& next : ReductionSizes(input->GetTexture()->Size().width, input->GetTexture()->Size().height)) {
        CNvComPtr<INvVideoFrame> target;
        const NvResult allocated =
            NvAllocateIntermediate(manager, output, target.ReleaseAndGetAddressOf(), next.first, next.second, format);
        if (NV_FAILED(allocated) || !target || !target->GetTexture()) {
            NvError() << "Failed to allocate a level of the picture's mean luma (" << next.first << "x"
                      << next.second << ")! video effect=" << EffectName();
            return 1.0f;
        }
        const SZebSize from = level->GetTexture()->Size();
        // The sizes are equal just for a 1 × 1 input. Otherwise the linear filter does the
        // averaging: where both sides halve evenly, one fetch falls between four texels and weighs
        // them equally.
        CZebSampler* sampler = from.width == next.first && from.height == next.second ? m_nearest : m_linear;
        const SZebResourceBinding binding = SZebResourceBinding::InitTexture(0, 3, level->GetTexture(), sampler);
        SNvGpuPassDesc pass;
        pass.target = target->GetTexture();
        pass.pipeline = copy.pipeline;
        pass.vertices = copy.quads[CNvCommonPipelines::QuadFor(level->GetTexture(), false, false)];
        pass.bindings = &binding;
        pass.bindingCount = 1;
        if (!pass.vertices || NV_FAILED(NvEncodeGpuPass(pass))) {
            NvError() << "No command buffer for the picture's mean luma! video effect=" << EffectName();
            return 1.0f;
        }
        level = target;
    }
    CNvComPtr<INvVideoFrame> host;
    SNvVideoFramePlanes planes{};
    if (NV_FAILED(NvDownloadVideoFrameToHostSimple(level.Get(), manager, NV_PIXFMT_RGBA, host.ReleaseAndGetAddressOf())) ||
        !host || NV_FAILED(host->GetPlanes(&planes)) || !planes.planes[0]) {
        NvError() << "Failed to download the picture's mean luma! video effect=" << EffectName();
        return 1.0f;
    }
    const uint8_t* p = planes.planes[0];
    // A mean of (64, 64, 64) gives 0.251 and a factor of about 3.98. Bytes cap the luma at 1 and
    // the black test cuts in below 1 / 255, so the factor stays between 1 and about 255.
    const float luma = (0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) / 255.0f;
    // A black picture has no brightness to match: its luma stays as it is.
    return luma < kBlackMeanLuma ? 1.0f : 1.0f / luma;
}

NvResult CNvFillColor::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                    INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    CZebTexture* source = start.source;
    const int variant = start.variant;
    if (!EnsureQuadProgram(m_programs, variant, kVertexShader, kFragmentShader) || !m_uniforms)
        return CopyInputAndFail(input, output, NV_E_FAIL);

    float colour[4];
    NvReadColorParam(settings, NV_FILL_COLOR_PARAM_COLOR, kNoColour, colour);
    float yuv[3];
    NvColourToYuv(colour, yuv);
    // The scale is the colour's luma over the picture's mean: orange (1, 0.5, 0) has luma 0.5702,
    // so a picture with mean 0.25 is scaled by 2.28. With the option off, a scale of 1 keeps each
    // texel's luma.
    if (settings->GetBoolParam(NV_FILL_COLOR_PARAM_FILL_LUMA))
        yuv[0] *= MeanLumaFactor(input, output);
    else
        yuv[0] = 1.0f;
    const float hdrGain = settings->GetHdrGain();
    // The luma scale and both chroma parts grow together, so the balance between them holds: a
    // gain of 2 with the luma option off gives a scale of 2 and doubled chroma.
    if (variant == 1 && hdrGain > 1.0f)
        for (float& v : yuv)
            v *= hdrGain;
    const float block[4] = {yuv[0], yuv[1], yuv[2], 0.0f};
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, source, m_nearest)};
    SQuadPass pass;
    pass.pipelines = start.pipelines;
    pass.program = m_programs[variant];
    pass.oriented = source;
    pass.target = output->GetTexture();
    pass.uniforms = m_uniforms;
    pass.block = block;
    pass.blockBytes = sizeof(block);
    pass.bindings = entries;
    pass.bindingCount = 2;
    if (const NvResult drawn = DrawQuadPass(pass); NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    return NV_NOERROR;
}

NvResult NvCreateFillColorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvFillColorDesc>(name, descriptor);
}

NvResult NvCreateFillColor(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                           INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvFillColor, CNvFillColorDesc>(name, manager, managerFlag, effect);
}
