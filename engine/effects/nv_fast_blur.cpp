#include "engine/effects/nv_fast_blur.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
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

#include <algorithm>
#include <cmath>

namespace {

// Uniform blocks are std140: room for the padded sizes, not only the bytes written.
constexpr int32_t kFirstUniformBytes = 16;  // xStep, yStep
constexpr int32_t kSecondUniformBytes = 32; // weight1 … weight5
constexpr int32_t kSecondQuadBytes = 96;    // four vertices {pos, t1, t2}

const char* const kProgramNames[2] = {"FastBlur1stPass", "FastBlur2ndPass"};

} // namespace

void CNvFastBlurDesc::DefineParams()
{
    DefineFloatParam(NV_FAST_BLUR_PARAM_RADIUS, 64, 0, 64);
}

CNvFastBlur::~CNvFastBlur()
{
    DoCleanupRenderer();
}

void CNvFastBlur::LevelWeights(double radius, double weights[kLevels], double levelShift)
{
    const double s = radius / 64.0;
    const double e = 1.2 * std::sqrt(std::max(s, 0.0)) - 0.2;
    double base[kLevels];
    double sum = 0;
    for (int k = 0; k < kLevels; ++k) {
        const double d = std::fabs(e - (0.1 + 0.2 * k));
        base[k] = d <= 0 ? 1.0 : d >= 0.5 ? 0.0 : 1.0 - 2.0 * d;
        sum += base[k];
    }
    for (int k = 0; k < kLevels; ++k)
        base[k] = sum > 0 ? base[k] / sum : (k == 0 ? 1.0 : 0.0);
    // A frame at another scale than the timeline's picture: level k of the timeline's picture is
    // level k + levelShift of this frame (split between the two nearest when that falls between
    // levels); what falls outside the frame's levels goes to its first or last level.
    for (int k = 0; k < kLevels; ++k)
        weights[k] = 0;
    const double shift = std::isfinite(levelShift) ? levelShift : 0.0;
    for (int k = 0; k < kLevels; ++k) {
        const double at = std::clamp(k + shift, 0.0, double(kLevels - 1));
        const int low = int(std::floor(at));
        const double part = at - low;
        weights[low] += base[k] * (1.0 - part);
        if (part > 0 && low + 1 < kLevels)
            weights[low + 1] += base[k] * part;
    }
}

bool CNvFastBlur::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                int32_t, int32_t* inputIndex)
{
    if (!settings || std::fabs(settings->GetFloatParam(NV_FAST_BLUR_PARAM_RADIUS)) > 0.00001)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvFastBlur::InitRenderer()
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
    for (int i = 0; i < 5; ++i)
        m_linear[i] = context->GetCachedSampler(i, linear);
    m_placeholder = context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{1, 1}, 1, 0);
    const uint8_t black[4] = {0, 0, 0, 255};
    bool ready =
        m_nearest && m_placeholder && context->UploadTextureImage(m_placeholder, black, 4, 0, 0, 1, 1, 0, 0);
    for (CZebSampler* s : m_linear)
        ready = ready && s;
    if (!ready) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvFastBlur::PreparePrograms()
{
    EnsurePrograms(0);
}

void CNvFastBlur::DoCleanupRenderer()
{
    NvReleaseRef(m_nearest);
    for (auto& s : m_linear)
        NvReleaseRef(s);
    NvReleaseRef(m_placeholder);
    NvReleaseRef(m_firstUniforms);
    NvReleaseRef(m_secondUniforms);
    NvReleaseRef(m_secondQuad);
    for (auto& pass : m_programs)
        for (auto& p : pass)
            NvReleaseRef(p);
}

CZebGraphicsPipelineState* CNvFastBlur::BuildProgram(int pass, int variant)
{
    const QString base = QStringLiteral(":/shaders/") + QString::fromLatin1(kProgramNames[pass]);
    const QByteArray failure = QByteArray("Failed to load the shaders of ") + kProgramNames[pass] + '!';
    return NvCreateQuadProgram(CZebContext::GetCurrent(), variant == 1, base + ".vert.kvc",
                               base + ".frag.kvc", pass == 0 ? 2 : 3, failure.constData(), EffectName());
}

bool CNvFastBlur::EnsurePrograms(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    for (int pass = 0; pass < 2; ++pass)
        if (!m_programs[pass][variant])
            m_programs[pass][variant] = BuildProgram(pass, variant);
    if (!m_firstUniforms)
        m_firstUniforms =
            context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kFirstUniformBytes);
    if (!m_secondUniforms)
        m_secondUniforms =
            context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kSecondUniformBytes);
    if (!m_secondQuad)
        m_secondQuad =
            context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, kSecondQuadBytes);
    return m_programs[0][variant] && m_programs[1][variant] && m_firstUniforms && m_secondUniforms &&
           m_secondQuad;
}

NvResult CNvFastBlur::FailWithCopy(INvVideoFrame* input, INvVideoFrame* output, NvResult result)
{
    NvCopyGpuVideoFrame(input, output, ResourceManager());
    return result;
}

NvResult CNvFastBlur::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                   INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    CZebContext* context = CZebContext::GetCurrent();
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    if (!context || !input->GetTexture() || !output->GetTexture())
        return NV_E_FAIL;
    const int variant = output->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F ? 1 : 0;
    // The levels keep the input's format, so the halving passes render in that format.
    const int levelVariant = input->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F ? 1 : 0;
    if (!EnsurePrograms(variant) || !EnsurePrograms(levelVariant) || !pipelines)
        return FailWithCopy(input, output, NV_E_FAIL);
    const SNvCopyTexture2DPipeline& copy = pipelines->GetCopyTexture2D(0);

    // The radius is read within its declared range; settings keep whatever was set.
    double radius = settings->GetFloatParam(NV_FAST_BLUR_PARAM_RADIUS);
    radius = std::isnan(radius) ? 64.0 : std::clamp(radius, 0.0, 64.0);
    // The radius is a length on the timeline's picture: a smaller preview or export blurs the same
    // part of the picture. Each halving level of a frame at scale s shows what the level log2(1/s)
    // further down shows at the timeline's size, so the weights move by that many levels (and the
    // tap steps, counted in a level's texels, stay as they are).
    const double levelShift = std::log2(NvFrameLengthScale(output));

    // Without the levels nothing can be drawn: the input stands in, and the render fails.
    CNvComPtr<INvVideoFrameAllocator> allocator;
    if (NV_FAILED(manager->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf())) || !allocator) {
        NvError() << "No GPU frame allocator! video effect=" << EffectName();
        return FailWithCopy(input, output, NV_E_FAIL);
    }
    SNvRational par = {1, 1}, proxy = {1, 1};
    output->GetPixelAspectRatio(&par);
    output->GetProxyScale(&proxy);

    CNvComPtr<INvVideoFrame> levels[kLevels];
    levels[0] = CNvComPtr<INvVideoFrame>(input);
    for (int i = 1; i < kLevels; ++i) {
        CZebTexture* source = levels[i - 1]->GetTexture();
        const SZebSize sourceSize = source->Size();
        const SNvImagePosition pos = {std::max(sourceSize.width / 2, 1), std::max(sourceSize.height / 2, 1),
                                      0, 0};
        if (NV_FAILED(allocator->AllocateVideoFrame(input->GetPixelFormat(), &pos, &par, &proxy, 0,
                                                    levels[i].ReleaseAndGetAddressOf())) ||
            !levels[i] || !levels[i]->GetTexture()) {
            NvError() << "Failed to allocate a blur level! video effect=" << EffectName();
            return FailWithCopy(input, output, NV_E_FAIL);
        }
        CZebBuffer* quad = copy.quads[CNvCommonPipelines::QuadFor(source, false, false)];
        // A source stored top row first is read through the mirrored quad; turning yStep round keeps
        // the tap pattern the same on the picture, so both storages blur alike.
        const double ySign = source->IsBottomUp() ? 1.0 : -1.0;
        const float steps[2] = {float(radius / 32.0 / pos.width), float(ySign * radius / 32.0 / pos.height)};
        if (!quad || !NvWriteGpuBuffer(m_firstUniforms, steps, sizeof(steps)))
            return FailWithCopy(input, output, NV_E_FAIL);
        const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_firstUniforms),
                                                SZebResourceBinding::InitTexture(1, 3, source, m_linear[0])};
        SNvGpuPassDesc pass;
        pass.target = levels[i]->GetTexture();
        pass.pipeline = m_programs[0][levelVariant];
        pass.vertices = quad;
        pass.bindings = entries;
        pass.bindingCount = 2;
        if (NV_FAILED(NvEncodeGpuPass(pass))) {
            NvError() << "No command buffer for the draw! video effect=" << EffectName();
            return FailWithCopy(input, output, NV_E_FAIL);
        }
    }

    double weights[kLevels];
    LevelWeights(radius, weights, levelShift);
    int kept[5] = {-1, -1, -1, -1, -1};
    float keptWeights[8] = {};
    int keptCount = 0;
    for (int k = 0; k < kLevels && keptCount < 5; ++k)
        if (weights[k] > 0) {
            kept[keptCount] = k;
            keptWeights[keptCount] = float(weights[k]);
            ++keptCount;
        }

    // t2 maps the output's top to v = 1 (the levels are drawn upright); t1 is the same unless the
    // first kept level is the input stored top row first.
    const bool mirrorFirst = kept[0] == 0 && !input->GetTexture()->IsBottomUp();
    float vertices[4][6];
    const bool bottomUp[2] = {!mirrorFirst, true};
    NvFillQuadVertices(context, bottomUp, 2, &vertices[0][0]);
    if (!NvWriteGpuBuffer(m_secondUniforms, keptWeights, sizeof(keptWeights)) ||
        !NvWriteGpuBuffer(m_secondQuad, vertices, sizeof(vertices)))
        return FailWithCopy(input, output, NV_E_FAIL);
    SZebResourceBinding entries[6];
    entries[0] = SZebResourceBinding::InitBuffer(0, 3, m_secondUniforms);
    for (int slot = 0; slot < 5; ++slot)
        entries[slot + 1] =
            kept[slot] >= 0 ? SZebResourceBinding::InitTexture(slot + 1, 3, levels[kept[slot]]->GetTexture(),
                                                               m_linear[slot])
                            : SZebResourceBinding::InitTexture(slot + 1, 3, m_placeholder, m_nearest);
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = m_programs[1][variant];
    pass.vertices = m_secondQuad;
    pass.bindings = entries;
    pass.bindingCount = 6;
    const NvResult r = NvEncodeGpuPass(pass);
    if (NV_FAILED(r))
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
    return r;
}

NvResult NvCreateFastBlurDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvFastBlurDesc>(name, descriptor);
}

NvResult NvCreateFastBlur(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                          uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvFastBlur, CNvFastBlurDesc>(name, manager, managerFlag, effect);
}
