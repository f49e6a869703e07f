/*
 * Blurs a picture along one direction, either with 16 samples on the input itself or with a 15-tap
 * Gaussian over two reduced copies of it. RenderEffect scales the length to the output, then picks
 * the reduced path if it was asked for and at least one level fits, and the plain path otherwise.
 * Programs and buffers are created on first need by EnsurePrograms and kept until
 * DoCleanupRenderer, while samplers come from InitRenderer, which must succeed first. Failures in
 * drawing go through FailWithCopy, so the output gets the unblurred input along with an error
 * code.
 */
#include "engine/effects/nv_dir_blur.h"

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
#include <cmath>
#include <cstring>

namespace {

constexpr double kDefaultLength = 15;
// Ten thousand full turns either way, so an animated angle can keep growing without wrapping.
constexpr double kMaxAngle = 3600000;
constexpr int32_t kPlainUniformBytes = 16;   // sampleStep, sampleCount (padded)
constexpr int32_t kMipmapUniformBytes = 256; // weights[15] at a 16-byte stride, then the step block
constexpr int32_t kQuadBytes = 96;

} // namespace

void CNvDirBlurDesc::DefineParams()
{
    DefineFloatParam(NV_DIR_BLUR_PARAM_LENGTH, kDefaultLength, 0, 1000);
    DefineFloatParam(NV_DIR_BLUR_PARAM_ANGLE, 0, -kMaxAngle, kMaxAngle);
    DefineBoolParam(NV_DIR_BLUR_PARAM_MIPMAP, false);
}

// Builds a Gaussian centred on tap 7 with sigma 3.5, as 2 * 3.5 * 3.5 = 24.5. The outermost taps,
// at distance 7, weigh exp(-2), about 0.135 of the centre. Dividing by the sum makes the weights
// add up to 1, which keeps the picture's brightness.
CNvDirBlur::CNvDirBlur()
{
    double sum = 0;
    double w[kKernelTaps];
    for (int k = 0; k < kKernelTaps; ++k) {
        const double d = k - 7;
        w[k] = std::exp(-d * d / 24.5);
        sum += w[k];
    }
    for (int k = 0; k < kKernelTaps; ++k)
        m_kernel[k] = float(w[k] / sum);
}

CNvDirBlur::~CNvDirBlur()
{
    DoCleanupRenderer();
}

// Sorts the angle into the axis along which levels are halved; angles within 30 degrees of an axis
// count as that axis. For example, -45 becomes 315, which lies in neither set of ranges and is
// diagonal.
CNvDirBlur::EDirectionClass CNvDirBlur::DirectionClass(double degrees)
{
    double a = std::fmod(degrees, 360.0);
    // fmod keeps the sign of its first argument, so a negative angle has to be lifted by one turn.
    if (a < 0)
        a += 360.0;
    // Catches NaN, which fails every comparison, and a tiny negative angle that rounds to exactly
    // 360 after the addition.
    if (!(a >= 0 && a < 360.0))
        a = 0;
    if (a <= 30 || (a >= 150 && a <= 210) || a >= 330)
        return kHorizontal;
    if ((a >= 60 && a <= 120) || (a >= 240 && a <= 300))
        return kVertical;
    return kDiagonal;
}

// The first bound keeps the narrowest level at 15 pixels or more: a width of 1920 gives 128, whose
// log2 is 7, and 1920 halved seven times is 15. The second bound comes from the blur length. A
// result below 1 sends RenderEffect to the plain path.
int CNvDirBlur::MipmapLevelCount(double length, int inputWidth)
{
    const int o = NvFloorLog2(inputWidth / 15);
    return std::min(o, NvBlurLengthLevels(length));
}

bool CNvDirBlur::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*, int32_t,
                               int32_t* inputIndex)
{
    // Tests the length before it is scaled to the output. At zero length neither the angle nor the
    // mipmap switch matters.
    if (!settings || std::fabs(NvReadFloatParam(settings, NV_DIR_BLUR_PARAM_LENGTH, kDefaultLength, 0, 1000)) > 1e-5)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvDirBlur::InitRenderer()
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
    m_samplers[1] = context->GetCachedSampler(1, linear);
    if (!m_samplers[0] || !m_samplers[1]) {
        // One of the two samplers may have been obtained, so it is given back before failing.
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvDirBlur::PreparePrograms()
{
    // Only the variant for outputs that are not half float is built ahead; the other waits for its
    // first render. The result can be dropped because RenderEffect calls EnsurePrograms again and
    // handles failure.
    EnsurePrograms(0);
}

// Can run more than once, after a failed InitRenderer and again from the destructor, so it relies
// on NvReleaseRef leaving the pointers null. EnsurePrograms relies on the same thing to recreate
// what is gone.
void CNvDirBlur::DoCleanupRenderer()
{
    for (auto& s : m_samplers)
        NvReleaseRef(s);
    NvReleaseRef(m_plainUniforms);
    NvReleaseRef(m_mipmapUniforms);
    NvReleaseRef(m_quad);
    for (int v = 0; v < 2; ++v) {
        NvReleaseRef(m_plain[v]);
        NvReleaseRef(m_mipmap[v]);
    }
}

// Variant 1 is for half float outputs, 0 for the others. Only objects that are still null are
// created, so one that failed is tried again on the next render. Both blur programs must exist,
// even though a single render draws with just one of them.
bool CNvDirBlur::EnsurePrograms(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    if (!m_plain[variant])
        m_plain[variant] = NvCreateQuadProgram(
            context, variant == 1, QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc"),
            QStringLiteral(":/shaders/DirBlur.frag.kvc"), 2, "Failed to load the shaders of the dir blur!", EffectName());
    if (!m_mipmap[variant])
        m_mipmap[variant] = NvCreateQuadProgram(context, variant == 1, QStringLiteral(":/shaders/SetAlphaCommon.vert.kvc"),
                                                QStringLiteral(":/shaders/DirBlurMipmap.frag.kvc"), 3,
                                                "Failed to load the shaders of the dir blur!", EffectName());
    if (!m_plainUniforms)
        m_plainUniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kPlainUniformBytes);
    if (!m_mipmapUniforms)
        m_mipmapUniforms =
            context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kMipmapUniformBytes);
    if (!m_quad)
        m_quad = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, kQuadBytes);
    return m_plain[variant] && m_mipmap[variant] && m_plainUniforms && m_mipmapUniforms && m_quad;
}

// The copy's own result is not reported: the caller gets the failure code whether or not the copy
// worked.
NvResult CNvDirBlur::FailWithCopy(INvVideoFrame* input, INvVideoFrame* output)
{
    NvCopyGpuVideoFrame(input, output, ResourceManager());
    return NV_E_FAIL;
}

NvResult CNvDirBlur::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                  INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    const int variant = IsHalfFloatGpuFrame(output) ? 1 : 0;
    if (!EnsurePrograms(variant) || !input->GetTexture() || !output->GetTexture())
        return FailWithCopy(input, output);
    // The length is on the timeline's picture: a smaller preview or export streaks the same part of it.
    const double length =
        NvReadFloatParam(settings, NV_DIR_BLUR_PARAM_LENGTH, kDefaultLength, 0, 1000) * NvFrameLengthScale(output);
    const double degrees = NvReadFloatParam(settings, NV_DIR_BLUR_PARAM_ANGLE, 0, -kMaxAngle, kMaxAngle);
    if (settings->GetBoolParam(NV_DIR_BLUR_PARAM_MIPMAP)) {
        // Measured on the input's width, even for a vertical blur.
        const int count = MipmapLevelCount(length, input->GetTexture()->Size().width);
        if (count >= 1)
            return RenderMipmap(input, output, length, degrees, count, variant);
    }
    return RenderPlain(input, output, length, degrees * 0.017453292, variant);
}

NvResult CNvDirBlur::RenderPlain(INvVideoFrame* input, INvVideoFrame* output, double length, double radians,
                                 int variant)
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    if (!pipelines)
        return FailWithCopy(input, output);
    const SZebSize size = output->GetTexture()->Size();
    // A texture stored top row first runs the picture's y the other way.
    const double s = input->GetTexture()->IsBottomUp() ? 1.0 : -1.0;
    // Must match the shader's 16-byte uniform block. Sixteen samples have 15 gaps, hence the
    // division by 15: a length of 150 on an output 1500 wide gives a step of 0.00667, or 10
    // pixels. Each axis is divided by its own size because texture coordinates run from 0 to 1 on
    // both.
    struct
    {
        float step[2];
        int32_t count;
        int32_t pad;
    } block = {{float(std::cos(radians) * length / size.width / 15.0),
                float(s * std::sin(radians) * length / size.height / 15.0)},
               16,
               0};
    // The quad belongs to the shared pipelines and is picked for the way the input texture is
    // stored; it is not released here.
    CZebBuffer* quad = pipelines->GetCopyTexture2D(0).quads[CNvCommonPipelines::QuadFor(input->GetTexture(), false, false)];
    if (!quad || !NvWriteGpuBuffer(m_plainUniforms, &block, sizeof(block)))
        return FailWithCopy(input, output);
    const SZebResourceBinding bindings[2] = {SZebResourceBinding::InitBuffer(0, 3, m_plainUniforms),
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

NvResult CNvDirBlur::RenderMipmap(INvVideoFrame* input, INvVideoFrame* output, double length, double degrees,
                                  int count, int variant)
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    CZebContext* context = CZebContext::GetCurrent();
    CNvComPtr<INvVideoFrameAllocator> allocator;
    if (!pipelines || !context || NV_FAILED(manager->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf())) ||
        !allocator) {
        NvError() << "No GPU frame allocator! video effect=" << EffectName();
        return FailWithCopy(input, output);
    }
    // Follows the input, unlike the program variant, which follows the output, because the levels
    // are allocated in the input's pixel format.
    const int levelVariant = IsHalfFloatGpuFrame(input) ? 2 : 0;
    const SNvCopyTexture2DPipeline& copy = pipelines->GetCopyTexture2D(levelVariant);
    SNvRational par = {1, 1}, proxy = {1, 1};
    input->GetPixelAspectRatio(&par);
    input->GetProxyScale(&proxy);
    const int rotation = input->GetDisplayRotation();
    const EDirectionClass direction = DirectionClass(degrees);

    // Draws `from` into a new frame of the given size with the common copy pass.
    auto shrink = [&](INvVideoFrame* from, int w, int h, CNvComPtr<INvVideoFrame>* to) {
        const SNvImagePosition pos = {w, h, 0, 0};
        if (NV_FAILED(allocator->AllocateVideoFrame(input->GetPixelFormat(), &pos, &par, &proxy, rotation,
                                                    to->ReleaseAndGetAddressOf())) ||
            !*to || !(*to)->GetTexture())
            return false;
        CZebBuffer* quad = copy.quads[CNvCommonPipelines::QuadFor(from->GetTexture(), false, false)];
        const SZebResourceBinding binding = SZebResourceBinding::InitTexture(0, 3, from->GetTexture(), m_samplers[0]);
        SNvGpuPassDesc pass;
        pass.target = (*to)->GetTexture();
        pass.pipeline = copy.pipeline;
        pass.vertices = quad;
        pass.bindings = &binding;
        pass.bindingCount = 1;
        return copy.pipeline && quad && NV_SUCCEEDED(NvEncodeGpuPass(pass));
    };

    // After the loop b is the smallest level and a the one before it. With count 1, a is still the
    // input and b is level 1; with count 3 they are levels 2 and 3.
    CNvComPtr<INvVideoFrame> a(input), b;
    for (int level = 1; level <= count; ++level) {
        const SZebSize size = (b ? b : a)->GetTexture()->Size();
        // Only the blur's own axis loses detail: a horizontal blur of 1920x1080 makes 960x1080,
        // then 480x1080. A diagonal one halves both sides, and neither side drops below 1.
        const int w = direction == kVertical ? size.width : std::max(size.width / 2, 1);
        const int h = direction == kHorizontal ? size.height : std::max(size.height / 2, 1);
        CNvComPtr<INvVideoFrame> next;
        if (!shrink((b ? b : a).Get(), w, h, &next)) {
            NvError() << "Failed to make a blur level! video effect=" << EffectName();
            return FailWithCopy(input, output);
        }
        // Skipped on the first pass, when b is still empty and a must go on holding the input.
        if (b)
            a = b;
        b = next;
    }
    // The step's vertical sign follows the first level's storage but applies to both levels: an
    // input stored top row first is read through an upright copy so that both run alike.
    if (!a->GetTexture()->IsBottomUp()) {
        const SZebSize size = a->GetTexture()->Size();
        CNvComPtr<INvVideoFrame> upright;
        if (!shrink(a.Get(), size.width, size.height, &upright))
            return FailWithCopy(input, output);
        a = upright;
    }

    const SZebSize size = output->GetTexture()->Size();
    const double radians = degrees * 0.017453292;
    // Each weight takes the first of four floats, giving the 16-byte stride. The last weight sits
    // at index 56, so the step block starts at 60, and the 64 floats fill the 256 bytes exactly.
    float block[kMipmapUniformBytes / 4] = {};
    for (int k = 0; k < kKernelTaps; ++k)
        block[4 * k] = m_kernel[k];
    // Uses the output's size, not a level's: in 0 to 1 coordinates the same step covers the same
    // part of the picture on both levels.
    block[60] = float(std::cos(radians) * length / size.width / 15.0);
    block[61] = float(std::sin(radians) * length / size.height / 15.0);
    const int32_t taps = kKernelTaps;
    // Copies the integer's bits, since a plain assignment would store 15 as a float.
    std::memcpy(&block[62], &taps, 4);
    block[63] = float(NvBlurLevelCrossFade(length, count));
    // The quad is rewritten for each render because its orientation depends on how the larger
    // level is stored.
    if (!NvWriteGpuBuffer(m_mipmapUniforms, block, sizeof(block)) ||
        !NvWriteTwoCoordinateQuad(context, m_quad, !a->GetTexture()->IsBottomUp()))
        return FailWithCopy(input, output);
    // The larger level takes slot 1 and the smaller slot 2, each with its own sampler. Swapping
    // them would reverse the cross-fade stored in the block.
    const SZebResourceBinding bindings[3] = {SZebResourceBinding::InitBuffer(0, 3, m_mipmapUniforms),
                                             SZebResourceBinding::InitTexture(1, 3, a->GetTexture(), m_samplers[0]),
                                             SZebResourceBinding::InitTexture(2, 3, b->GetTexture(), m_samplers[1])};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = m_mipmap[variant];
    pass.vertices = m_quad;
    pass.bindings = bindings;
    pass.bindingCount = 3;
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        return FailWithCopy(input, output);
    }
    return NV_NOERROR;
}

NvResult NvCreateDirBlurDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvDirBlurDesc>(name, descriptor);
}

NvResult NvCreateDirBlur(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                         INvVideoEffect** effect)
{
    // Pairs the effect with the same descriptor class that NvCreateDirBlurDescriptor uses, so both
    // see the same parameters and defaults.
    return NvCreateBuiltinVideoEffect<CNvDirBlur, CNvDirBlurDesc>(name, manager, managerFlag, effect);
}
