/*
 * Turns the length, centre and mipmap settings into a blur drawn either straight from the input or
 * from two reduced copies of it. RenderEffect scales the length to the frame and takes the reduced
 * route when MipmapLevelCount gives at least one level, the plain route otherwise; both fill the
 * same uniform block through WriteUniforms. EnsurePrograms supplies the pipelines and the quad
 * buffer on demand, with one pair of pipelines for each output depth. Failures while rendering end
 * in FailWithCopy, so the output gets the unblurred input while the caller gets an error.
 */
#include "engine/effects/nv_zoom_blur.h"

#include "engine/effects/nv_blur_levels.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Shared by the parameter's definition and both reads of it, so that they cannot disagree.
constexpr double kDefaultLength = 50;
// center, texelStep, blurLength, sampleCount, interpolateParam: 28 bytes, padded for std140.
constexpr int32_t kUniformBytes = 32;
constexpr int32_t kQuadBytes = 96;

} // namespace

void CNvZoomBlurDesc::DefineParams()
{
    // The ranges here are repeated in the reads of IsPassThrough and RenderEffect and have to
    // change together with them.
    DefineFloatParam(NV_ZOOM_BLUR_PARAM_LENGTH, kDefaultLength, 0, 1000);
    DefineFloatParam(NV_ZOOM_BLUR_PARAM_CENTER_X, 0, -1, 1);
    DefineFloatParam(NV_ZOOM_BLUR_PARAM_CENTER_Y, 0, -1, 1);
    DefineBoolParam(NV_ZOOM_BLUR_PARAM_MIPMAP, false);
}

CNvZoomBlur::~CNvZoomBlur()
{
    DoCleanupRenderer();
}

// The first bound keeps the shorter side of the smallest level at 16 pixels or more: for
// 1920x1080, 1080 / 16 = 67, whose floor log2 is 6, and six halvings of 1080 leave 16. The length
// can only lower that count. A shorter side of 16 to 31 pixels gives 0, which means the plain
// rendering.
int CNvZoomBlur::MipmapLevelCount(double length, int inputWidth, int inputHeight)
{
    const int o = NvFloorLog2(std::min(inputWidth, inputHeight) / 16);
    return std::min(o, NvBlurLengthLevels(length));
}

// A length within 1e-5 of zero would streak nothing, so input 0 can stand for the result without a
// draw. Without settings the answer is no, and inputIndex may be null when the caller wants only
// the answer.
bool CNvZoomBlur::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*, int32_t,
                                int32_t* inputIndex)
{
    if (!settings ||
        std::fabs(NvReadFloatParam(settings, NV_ZOOM_BLUR_PARAM_LENGTH, kDefaultLength, 0, 1000)) > 1e-5)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvZoomBlur::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    m_samplers[0] = context->GetCachedSampler(0, linear);
    // The plain draw uses only the first sampler; the second one serves the smaller level of the
    // mipmap draw.
    m_samplers[1] = context->GetCachedSampler(1, linear);
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    if (!m_samplers[0] || !m_samplers[1] || !m_uniforms) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvZoomBlur::PreparePrograms()
{
    // Prepares the pipelines for outputs that are not half-float; the other pair is built when
    // first needed.
    EnsurePrograms(0);
}

void CNvZoomBlur::DoCleanupRenderer()
{
    for (auto& s : m_samplers)
        NvReleaseRef(s);
    NvReleaseRef(m_uniforms);
    NvReleaseRef(m_quad);
    for (int v = 0; v < 2; ++v) {
        NvReleaseRef(m_plain[v]);
        NvReleaseRef(m_mipmap[v]);
    }
}

// Creates only what is still null, so a failed item is tried again on the next frame. Both
// pipelines of the variant are required, whichever rendering is chosen: if the mipmap shaders fail
// to load, the plain rendering is refused too. The uniform buffer is only checked here, since
// InitRenderer makes it.
bool CNvZoomBlur::EnsurePrograms(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    if (!m_plain[variant])
        m_plain[variant] = NvCreateQuadProgram(
            context, variant == 1, QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc"),
            QStringLiteral(":/shaders/ZoomBlur.frag.kvc"), 2, "Failed to load the shaders of the zoom blur!", EffectName());
    if (!m_mipmap[variant])
        m_mipmap[variant] = NvCreateQuadProgram(context, variant == 1, QStringLiteral(":/shaders/SetAlphaCommon.vert.kvc"),
                                                QStringLiteral(":/shaders/ZoomBlurMipmap.frag.kvc"), 3,
                                                "Failed to load the shaders of the zoom blur!", EffectName());
    // One buffer serves both variants, and RenderMipmap rewrites it before each of its draws.
    if (!m_quad)
        m_quad = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, kQuadBytes);
    return m_plain[variant] && m_mipmap[variant] && m_quad && m_uniforms;
}

// Reports failure whatever becomes of the copy, so callers can return its result directly.
NvResult CNvZoomBlur::FailWithCopy(INvVideoFrame* input, INvVideoFrame* output)
{
    NvCopyGpuVideoFrame(input, output, ResourceManager());
    return NV_E_FAIL;
}

// Maps the centre from -1..1 to texture coordinates 0..1. The vertical direction follows the row
// order of the texture being sampled, not that of the output: cy = 0.5 becomes 0.75 in a bottom-up
// texture and 0.25 in a top-down one, while cx = 0.5 gives 0.75 in both.
bool CNvZoomBlur::WriteUniforms(INvVideoFrame* sampled, INvVideoFrame* output, double length, double cx, double cy,
                                double crossFade)
{
    const SZebSize size = output->GetTexture()->Size();
    const bool upright = sampled->GetTexture()->IsBottomUp();
    // Eight fields of 4 bytes make 32, the size m_uniforms was created with; a larger block needs
    // kUniformBytes raised as well.
    struct
    {
        float center[2];
        float texelStep[2];
        float blurLength;
        int32_t sampleCount;
        float interpolateParam;
        float pad;
    } block = {{float((cx + 1) / 2), float(upright ? (cy + 1) / 2 : (1 - cy) / 2)},
               {1.0f / float(size.width), 1.0f / float(size.width)},
               float(length),
               16,
               float(crossFade),
               0.0f};
    return NvWriteGpuBuffer(m_uniforms, &block, sizeof(block));
}

NvResult CNvZoomBlur::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                   INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    const int variant = IsHalfFloatGpuFrame(output) ? 1 : 0;
    // The texture checks have to come first, because the size queries below and WriteUniforms use
    // both textures without checking them.
    if (!EnsurePrograms(variant) || !input->GetTexture() || !output->GetTexture())
        return FailWithCopy(input, output);
    // The length is on the timeline's picture: a smaller preview or export streaks the same part of it.
    const double length =
        NvReadFloatParam(settings, NV_ZOOM_BLUR_PARAM_LENGTH, kDefaultLength, 0, 1000) * NvFrameLengthScale(output);
    const double cx = NvReadFloatParam(settings, NV_ZOOM_BLUR_PARAM_CENTER_X, 0, -1, 1);
    const double cy = NvReadFloatParam(settings, NV_ZOOM_BLUR_PARAM_CENTER_Y, 0, -1, 1);
    if (settings->GetBoolParam(NV_ZOOM_BLUR_PARAM_MIPMAP)) {
        const SZebSize size = input->GetTexture()->Size();
        // Takes the scaled length and the input's real size, so a small preview can use fewer
        // levels than a full-size export with the same settings. A count below 1 falls through to
        // the plain draw.
        const int count = MipmapLevelCount(length, size.width, size.height);
        if (count >= 1)
            return RenderMipmap(input, output, length, cx, cy, count, variant);
    }
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    // Only the vertex quad is borrowed from the shared copy pipeline; the shaders are the blur's
    // own.
    CZebBuffer* quad =
        pipelines ? pipelines->GetCopyTexture2D(0).quads[CNvCommonPipelines::QuadFor(input->GetTexture(), false, false)]
                  : nullptr;
    // There is no second level to blend with here, so the cross-fade is 0.
    if (!quad || !WriteUniforms(input, output, length, cx, cy, 0))
        return FailWithCopy(input, output);
    const SZebResourceBinding bindings[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                             SZebResourceBinding::InitTexture(1, 3, input->GetTexture(), m_samplers[0])};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = m_plain[variant];
    pass.vertices = quad;
    pass.bindings = bindings;
    pass.bindingCount = 2;
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        return FailWithCopy(input, output);
    }
    return NV_NOERROR;
}

// Samples levels count - 1 and count. With count 3, a 1920x1080 input gives a = 480x270 and b =
// 240x135; with count 1, a is the input itself and b is half its size.
NvResult CNvZoomBlur::RenderMipmap(INvVideoFrame* input, INvVideoFrame* output, double length, double cx,
                                   double cy, int count, int variant)
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    CZebContext* context = CZebContext::GetCurrent();
    CNvComPtr<INvVideoFrameAllocator> allocator;
    CNvComPtr<INvVideoEffect> resizer;
    if (!manager || !context || NV_FAILED(manager->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf())) ||
        !allocator || NV_FAILED(manager->GetGpuResizer(resizer.ReleaseAndGetAddressOf())) || !resizer) {
        NvError() << "No GPU frame allocator or resizer! video effect=" << EffectName();
        return FailWithCopy(input, output);
    }
    // Both start at 1:1 so that they hold a usable ratio should a getter leave them unwritten.
    SNvRational par = {1, 1}, proxy = {1, 1};
    input->GetPixelAspectRatio(&par);
    input->GetProxyScale(&proxy);
    const SZebSize inputSize = input->GetTexture()->Size();

    // Level k: the input's size halved k times, its proxy scale's denominator doubled k times so that
    // the resizer, drawing the input at its display size, fills the level.
    auto level = [&](int k, CNvComPtr<INvVideoFrame>* out) {
        int w = inputSize.width, h = inputSize.height;
        for (int i = 0; i < k; ++i) {
            // Odd sizes round down, 135 to 67, and the lower bound keeps a very thin picture from
            // reaching a size of zero.
            w = std::max(w / 2, 1);
            h = std::max(h / 2, 1);
        }
        const SNvImagePosition pos = {w, h, 0, 0};
        // Computed in 64 bits so that the doubling cannot wrap before the range check. A proxy
        // scale of 1/2 at k = 3 becomes 1/16.
        const int64_t den = int64_t(proxy.den) * (int64_t(1) << k);
        if (den <= 0 || den > INT32_MAX)
            return false;
        const SNvRational levelProxy = {proxy.num, int32_t(den)};
        if (NV_FAILED(allocator->AllocateVideoFrame(input->GetPixelFormat(), &pos, &par, &levelProxy,
                                                    input->GetDisplayRotation(), out->ReleaseAndGetAddressOf())) ||
            !*out || !(*out)->GetTexture())
            return false;
        CNvComPtr<INvEffectSettings> settings;
        if (NV_FAILED(resizer->CreateEffectSettings(settings.ReleaseAndGetAddressOf())) || !settings)
            return false;
        // Each level is drawn from the full input rather than from the level before it, so the two
        // can be made independently.
        INvVideoFrame* inputs[1] = {input};
        return NV_SUCCEEDED(resizer->Render(inputs, 1, out->Get(), settings.Get(), nullptr, 0));
    };

    // Level 0 would only duplicate the input, so a starts as the input and is replaced from count
    // 2 upwards.
    CNvComPtr<INvVideoFrame> a(input), b;
    if (count >= 2 && !level(count - 1, &a)) {
        NvError() << "Failed to make a blur level! video effect=" << EffectName();
        return FailWithCopy(input, output);
    }
    if (!level(count, &b)) {
        NvError() << "Failed to make a blur level! video effect=" << EffectName();
        return FailWithCopy(input, output);
    }
    // The centre's vertical position follows the first level's storage but serves both levels: an
    // input stored top row first is read through an upright copy so that both run alike.
    if (!a->GetTexture()->IsBottomUp()) {
        CNvComPtr<INvVideoFrame> upright;
        NvAllocateLikeVideoFrame(a.Get(), manager, upright.ReleaseAndGetAddressOf());
        if (!upright || !upright->GetTexture() || !upright->GetTexture()->IsBottomUp())
            return FailWithCopy(input, output);
        a = upright;
    }
    // Both uploads must succeed before the draw is encoded, or it would run with an earlier
    // frame's block or quad.
    if (!WriteUniforms(a.Get(), output, length, cx, cy, NvBlurLevelCrossFade(length, count)) ||
        !NvWriteTwoCoordinateQuad(context, m_quad, !a->GetTexture()->IsBottomUp()))
        return FailWithCopy(input, output);
    // The larger level goes to slot 1 and the smaller to slot 2; exchanging them would reverse the
    // cross-fade.
    const SZebResourceBinding bindings[3] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                             SZebResourceBinding::InitTexture(1, 3, a->GetTexture(), m_samplers[0]),
                                             SZebResourceBinding::InitTexture(2, 3, b->GetTexture(), m_samplers[1])};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = m_mipmap[variant];
    pass.vertices = m_quad;
    pass.bindings = bindings;
    pass.bindingCount = 3;
    // Nothing has reached the output at this point, so returning success would hand on an undrawn
    // frame.
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        return FailWithCopy(input, output);
    }
    return NV_NOERROR;
}

NvResult NvCreateZoomBlurDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvZoomBlurDesc>(name, descriptor);
}

// Pairs the effect with the same descriptor type that NvCreateZoomBlurDescriptor uses, so both
// expose the same parameters.
NvResult NvCreateZoomBlur(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                          INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvZoomBlur, CNvZoomBlurDesc>(name, manager, managerFlag, effect);
}
