/*
 * Blurs a frame with two one-dimensional draws. A render scales the radius to output pixels, picks
 * a tap row and spacing, refreshes the cached weights, then encodes a horizontal pass into an
 * intermediate frame and a vertical pass into the output. Both passes share the uniform buffer of
 * their tap row, so the order of write, encode, rewrite step, encode matters. Samplers and buffers
 * come from InitRenderer, while a missing program is built by the render that needs it.
 */
#include "engine/effects/nv_gaussian_blur.h"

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

#include <cmath>
#include <cstring>

namespace {

// Must stay ascending, because ChooseTaps takes the first row that fits, and no entry may exceed
// kMaxHalfTaps, which sizes the weight arrays. Row i belongs to shader GaussianBlurSample(i + 1).
constexpr int kHalfTaps[CNvGaussianBlur::kRows] = {3, 6, 9, 15};
constexpr double kDefaultRadius = 5.0;

// weights[n + 1] at a 16-byte stride, then sampleStep.
int32_t UniformBytes(int n)
{
    // The n + 1 weights take 16(n + 1) bytes and the two-float step 8 more. For n = 3 the step
    // starts at byte 64 and the block is 72 bytes long.
    return 16 * n + 24;
}

// Overwrites part of a buffer and leaves the rest to the earlier write. Answers false without a
// current context, without a buffer or when mapping fails.
bool WriteAt(CZebBuffer* buffer, int32_t offset, const void* data, int32_t size)
{
    CZebContext* context = CZebContext::GetCurrent();
    void* mapped = context && buffer ? context->MapBufferRange(buffer, offset, size) : nullptr;
    if (!mapped)
        return false;
    std::memcpy(mapped, data, size_t(size));
    context->UnmapBufferRange(mapped);
    return true;
}

} // namespace

void CNvGaussianBlurDesc::DefineParams()
{
    DefineFloatParam(NV_GAUSSIAN_BLUR_PARAM_RADIUS, kDefaultRadius, 0, 1000);
}

CNvGaussianBlur::~CNvGaussianBlur()
{
    // Inside a destructor the virtual call resolves to this class's own version, which releases
    // the members declared here.
    DoCleanupRenderer();
}

CNvGaussianBlur::STaps CNvGaussianBlur::ChooseTaps(double radius)
{
    STaps taps;
    // The last row is the fallback for radii above 18.75, which no row accepts in the loop.
    taps.row = kRows - 1;
    // Each row is stretched by up to a quarter before the next takes over, giving limits of 3.75,
    // 7.5, 11.25 and 18.75.
    for (int i = 0; i < kRows; ++i)
        if (radius <= 1.25 * kHalfTaps[i]) {
            taps.row = i;
            break;
        }
    taps.halfTaps = kHalfTaps[taps.row];
    const double n = taps.halfTaps;
    if (radius <= n) {
        taps.spacing = 1;
        taps.linear = false;
        taps.u = radius;
    } else {
        // Spacing times u equals the radius, so the deviation stays radius / 2 in pixels. Radius 7
        // takes row 1 with n = 6, spacing 7/6 and u = 6; radius 30 takes the last row with spacing
        // 2 and u = 15.
        taps.spacing = radius / n;
        taps.linear = true;
        taps.u = n;
    }
    return taps;
}

void CNvGaussianBlur::Weights(int halfTaps, double u, float weights[kMaxHalfTaps + 1])
{
    // u must be above zero, or the centre weight becomes 0/0. RenderEffect ensures this by
    // returning early for radii up to 0.1.
    const double sigma = u / 2.0;
    double w[kMaxHalfTaps + 1];
    double sum = 0;
    for (int k = 0; k <= halfTaps; ++k) {
        w[k] = std::exp(-double(k * k) / (2.0 * sigma * sigma));
        // Off-centre weights count twice because the kernel uses them on both sides. With halfTaps
        // = 3 and u = 2 the sum is about 2.506, giving weights of about 0.399, 0.242, 0.054 and
        // 0.004.
        sum += k == 0 ? w[k] : 2.0 * w[k];
    }
    for (int k = 0; k <= kMaxHalfTaps; ++k)
        weights[k] = k <= halfTaps ? float(w[k] / sum) : 0.0f;
}

const float* CNvGaussianBlur::CachedWeights(const STaps& taps)
{
    // The comparison is with the u the weights were made for, not that of the previous render, so
    // a slowly animated radius cannot drift more than 0.1 from them. The initial count of 0
    // matches no row and forces the first computation.
    if (m_weightCount != taps.halfTaps + 1 || std::fabs(taps.u - m_weightU) > 0.1) {
        Weights(taps.halfTaps, taps.u, m_weights);
        m_weightCount = taps.halfTaps + 1;
        m_weightU = taps.u;
        ++m_weightComputations;
    }
    return m_weights;
}

// Tests the radius before the proxy scale, so RenderEffect must test again: 0.15 is not passed
// through here, but at scale 1/2 it becomes 0.075 and is copied there.
bool CNvGaussianBlur::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                    int32_t, int32_t* inputIndex)
{
    // NaN reads as the default radius, which blurs.
    if (!settings || NvReadFloatParam(settings, NV_GAUSSIAN_BLUR_PARAM_RADIUS, kDefaultRadius, -1, 1000) > 0.1)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvGaussianBlur::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    SZebSamplerDesc nearest;
    m_nearest = context->GetCachedSampler(0, nearest);
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    m_linear = context->GetCachedSampler(0, linear);
    bool ready = m_nearest && m_linear;
    for (int i = 0; i < kRows && ready; ++i) {
        // Each row gets its own buffer, since the block length and the offset of the step depend
        // on the tap count.
        m_uniforms[i] =
            context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, UniformBytes(kHalfTaps[i]));
        ready = m_uniforms[i] != nullptr;
    }
    if (!ready) {
        // Drops whatever was created before the failure, so no half-built set remains.
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvGaussianBlur::PreparePrograms()
{
    // Only the variant for other formats than RGBA16F is prepared ahead; the RGBA16F one is built
    // at the first render into such a frame.
    for (int row = 0; row < kRows; ++row)
        EnsureProgram(row, 0);
}

void CNvGaussianBlur::DoCleanupRenderer()
{
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_linear);
    for (auto& buffer : m_uniforms)
        NvReleaseRef(buffer);
    for (auto& row : m_programs)
        for (auto& p : row)
            NvReleaseRef(p);
}

// A failed build leaves the entry null, so the next call tries again.
bool CNvGaussianBlur::EnsureProgram(int row, int variant)
{
    if (!m_programs[row][variant]) {
        const QString fragment = QStringLiteral(":/shaders/GaussianBlurSample%1.frag.kvc").arg(row + 1);
        m_programs[row][variant] =
            NvCreateQuadProgram(CZebContext::GetCurrent(), variant == 1,
                                QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc"), fragment, 2,
                                "Failed to load the shaders of the Gaussian blur!", EffectName());
    }
    return m_programs[row][variant] != nullptr;
}

NvResult CNvGaussianBlur::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                       INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    INvVideoEffectResourceManager* manager = ResourceManager();
    // The radius is a length on the timeline's picture: a frame made smaller or larger than the
    // timeline (a preview, a grab or an export of another size) blurs the same part of the picture.
    SNvRational scale = {1, 1};
    output->GetProxyScale(&scale);
    // A zero or negative proxy scale counts as 1.
    const double toOutput = scale.num > 0 && scale.den > 0 ? double(scale.num) / scale.den : 1.0;
    const double radius =
        NvReadFloatParam(settings, NV_GAUSSIAN_BLUR_PARAM_RADIUS, kDefaultRadius, 0, 1000) * toOutput;
    // No deviation to weigh taps by: a caller rendering the identity anyway gets the input.
    if (radius <= 0.1) {
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_NOERROR;
    }
    const STaps taps = ChooseTaps(radius);
    const int variant = output->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F ? 1 : 0;
    if (!EnsureProgram(taps.row, variant)) {
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_E_FAIL;
    }
    CZebContext* context = CZebContext::GetCurrent();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    // The pipelines pointer is null when the manager is, so this check also covers the manager
    // calls below.
    if (!context || !pipelines || !input->GetTexture() || !output->GetTexture())
        return NV_E_FAIL;
    const SNvCopyTexture2DPipeline& copy = pipelines->GetCopyTexture2D(0);

    CNvComPtr<INvVideoFrameAllocator> allocator;
    NvResult r = manager->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf());
    if (NV_FAILED(r) || !allocator) {
        NvError() << "No GPU frame allocator! video effect=" << EffectName();
        return NV_FAILED(r) ? r : NV_E_FAIL;
    }
    SNvImagePosition pos = {0, 0, 0, 0};
    SNvRational par = {1, 1}, proxy = {1, 1};
    output->GetImagePosition(&pos);
    output->GetPixelAspectRatio(&par);
    output->GetProxyScale(&proxy);
    CNvComPtr<INvVideoFrame> middle;
    // The intermediate frame takes the output's format, position and scales, so the vertical pass
    // reads and writes frames of the same layout.
    r = allocator->AllocateVideoFrame(output->GetPixelFormat(), &pos, &par, &proxy, 0,
                                      middle.ReleaseAndGetAddressOf());
    if (NV_FAILED(r) || !middle || !middle->GetTexture()) {
        NvError() << "Failed to allocate the intermediate frame! video effect=" << EffectName();
        return NV_FAILED(r) ? r : NV_E_FAIL;
    }

    const SZebSize size = output->GetTexture()->Size();
    const float* weights = CachedWeights(taps);
    const int n = taps.halfTaps;
    // One weight fills the first float of each four-float slot; the step follows at float 4(n +
    // 1).
    float block[4 * (kMaxHalfTaps + 1) + 2] = {};
    for (int k = 0; k <= n; ++k)
        block[4 * k] = weights[k];
    // The step is in texture coordinates: a spacing of 2 texels at width 1000 gives 0.002.
    block[4 * (n + 1)] = float(taps.spacing / size.width);
    block[4 * (n + 1) + 1] = 0.0f;
    CZebBuffer* uniforms = m_uniforms[taps.row];
    // Stretched taps fall between texels and need linear filtering; at spacing 1 nearest sampling
    // suffices.
    CZebSampler* sampler = taps.linear ? m_linear : m_nearest;
    // A quad is picked for the texture being sampled, so each pass needs its own.
    CZebBuffer* inputQuad = copy.quads[CNvCommonPipelines::QuadFor(input->GetTexture(), false, false)];
    CZebBuffer* middleQuad = copy.quads[CNvCommonPipelines::QuadFor(middle->GetTexture(), false, false)];
    if (!inputQuad || !middleQuad || !NvWriteGpuBuffer(uniforms, block, UniformBytes(n)))
        return NV_E_FAIL;

    const SZebResourceBinding first[2] = {SZebResourceBinding::InitBuffer(0, 3, uniforms),
                                          SZebResourceBinding::InitTexture(1, 3, input->GetTexture(), sampler)};
    SNvGpuPassDesc pass;
    pass.target = middle->GetTexture();
    pass.pipeline = m_programs[taps.row][variant];
    pass.vertices = inputQuad;
    pass.bindings = first;
    pass.bindingCount = 2;
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the horizontal pass! video effect=" << EffectName();
        return NV_E_FAIL;
    }

    // Only the step changes; the horizontal draw was encoded with its own contents already.
    const float vertical[2] = {0.0f, float(taps.spacing / size.height)};
    if (!WriteAt(uniforms, 16 * (n + 1), vertical, sizeof(vertical)))
        return NV_E_FAIL;
    const SZebResourceBinding second[2] = {
        SZebResourceBinding::InitBuffer(0, 3, uniforms),
        SZebResourceBinding::InitTexture(1, 3, middle->GetTexture(), sampler)};
    // The pipeline and binding count carry over from the first pass; target, quad and bindings are
    // replaced.
    pass.target = output->GetTexture();
    pass.vertices = middleQuad;
    pass.bindings = second;
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the vertical pass! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

NvResult NvCreateGaussianBlurDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvGaussianBlurDesc>(name, descriptor);
}

NvResult NvCreateGaussianBlur(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                              uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvGaussianBlur, CNvGaussianBlurDesc>(name, manager, managerFlag,
                                                                           effect);
}
