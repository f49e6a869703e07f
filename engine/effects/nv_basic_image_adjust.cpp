#include "engine/effects/nv_basic_image_adjust.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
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

struct SParamRange
{
    int32_t id;
    double minimum, maximum;
};

// The eight adjustments, each 0 by default.
const SParamRange kAdjustments[8] = {
    {NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, -1, 1},    {NV_BASIC_IMAGE_ADJUST_PARAM_HIGHLIGHT, -1, 1},
    {NV_BASIC_IMAGE_ADJUST_PARAM_SHADOW, -1, 1},      {NV_BASIC_IMAGE_ADJUST_PARAM_BRIGHTNESS, -1, 1},
    {NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST, -1, 1},    {NV_BASIC_IMAGE_ADJUST_PARAM_BLACKPOINT, -10, 10},
    {NV_BASIC_IMAGE_ADJUST_PARAM_SATURATION, -1, 1}, {NV_BASIC_IMAGE_ADJUST_PARAM_VIBRANCE, -1, 1}};

const char* const kFragmentShaders[3] = {":/shaders/BasicImageAdjust1stPass.frag.kvc",
                                         ":/shaders/BasicImageAdjust2ndPass.frag.kvc",
                                         ":/shaders/BasicImageAdjustMean.frag.kvc"};
const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
// std140 sizes: six floats; five floats; two vec2.
const int32_t kUniformBytes[3] = {24, 20, 16};

// A parameter in its declared range, NaN as 0: project files and scripts can carry anything.
float ReadAdjustment(INvEffectSettings* settings, const SParamRange& p)
{
    return float(NvReadFloatParam(settings, p.id, 0.0, p.minimum, p.maximum));
}

} // namespace

void CNvBasicImageAdjustDesc::DefineParams()
{
    for (const SParamRange& p : kAdjustments)
        DefineFloatParam(p.id, 0, p.minimum, p.maximum);
    DefineBoolParam(NV_BASIC_IMAGE_ADJUST_PARAM_VIDEO_MODE, false);
}

CNvBasicImageAdjust::~CNvBasicImageAdjust()
{
    DoCleanupRenderer();
}

std::vector<std::pair<int32_t, int32_t>> CNvBasicImageAdjust::MeanLevelSizes(int32_t width, int32_t height)
{
    std::vector<std::pair<int32_t, int32_t>> sizes;
    while (width >= 2 || height >= 2) {
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
        sizes.emplace_back(width, height);
    }
    return sizes;
}

bool CNvBasicImageAdjust::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings,
                                        INvEffectContext*, int32_t, int32_t* inputIndex)
{
    if (!settings)
        return false;
    for (const SParamRange& p : kAdjustments)
        if (std::fabs(ReadAdjustment(settings, p)) > 0.00001f)
            return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvBasicImageAdjust::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_NO_RENDER_CONTEXT;
    SZebSamplerDesc nearest;
    m_nearest[0] = context->GetCachedSampler(0, nearest);
    m_nearest[1] = context->GetCachedSampler(1, nearest);
    for (int i = 0; i < 3; ++i)
        m_uniforms[i] = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes[i]);
    if (!m_nearest[0] || !m_nearest[1] || !m_uniforms[0] || !m_uniforms[1] || !m_uniforms[2]) {
        NvError() << "Failed to create the samplers or uniform buffers! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvBasicImageAdjust::PreparePrograms()
{
    EnsurePrograms(0);
}

void CNvBasicImageAdjust::DoCleanupRenderer()
{
    for (auto& s : m_nearest)
        NvReleaseRef(s);
    for (auto& b : m_uniforms)
        NvReleaseRef(b);
    for (auto& program : m_programs)
        for (auto& p : program)
            NvReleaseRef(p);
}

bool CNvBasicImageAdjust::EnsurePrograms(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    bool all = true;
    for (int i = 0; i < kProgramCount; ++i) {
        if (!m_programs[i][variant]) {
            const QByteArray failure =
                QByteArray("Failed to build the program of ") + kFragmentShaders[i] + '!';
            m_programs[i][variant] =
                NvCreateQuadProgram(context, variant == 1, QString::fromLatin1(kVertexShader),
                                    QString::fromLatin1(kFragmentShaders[i]), 2, failure.constData(), EffectName());
            m_programBuilds += m_programs[i][variant] ? 1 : 0;
        }
        all = all && m_programs[i][variant];
    }
    return all;
}

NvResult CNvBasicImageAdjust::ReduceToMean(INvVideoFrame* frame, int variant, CNvComPtr<INvVideoFrame>* mean)
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    CZebBuffer* quad = pipelines ? pipelines->GetCopyTexture2D(0).quads[NV_QUAD_IDENTITY] : nullptr;
    if (!quad)
        return NV_E_FAIL;
    CNvComPtr<INvVideoFrame> level(frame);
    const SZebSize size = frame->GetTexture()->Size();
    for (const auto& next : MeanLevelSizes(size.width, size.height)) {
        CNvComPtr<INvVideoFrame> target;
        const NvResult allocated =
            NvAllocateIntermediate(manager, frame, target.ReleaseAndGetAddressOf(), next.first, next.second);
        if (NV_FAILED(allocated) || !target || !target->GetTexture()) {
            NvError() << "Failed to allocate a level of the picture's mean (" << next.first << "x" << next.second
                      << ")! video effect=" << EffectName();
            return NV_E_FAIL;
        }
        const SZebSize from = level->GetTexture()->Size();
        const float block[4] = {float(from.width), float(from.height), float(from.width) / float(next.first),
                                float(from.height) / float(next.second)};
        if (!NvWriteGpuBufferAt(m_uniforms[2], 0, block, sizeof(block))) {
            NvError() << "Failed to map the uniform buffer of the mean! video effect=" << EffectName();
            return NV_E_FAIL;
        }
        const SZebResourceBinding entries[2] = {
            SZebResourceBinding::InitBuffer(0, 3, m_uniforms[2]),
            SZebResourceBinding::InitTexture(1, 3, level->GetTexture(), m_nearest[0])};
        SNvGpuPassDesc pass;
        pass.target = target->GetTexture();
        pass.pipeline = m_programs[kMeanLevel][variant];
        pass.vertices = quad;
        pass.bindings = entries;
        pass.bindingCount = 2;
        if (NV_FAILED(NvEncodeGpuPass(pass))) {
            NvError() << "No command buffer for a level of the picture's mean! video effect=" << EffectName();
            return NV_E_FAIL;
        }
        level = target;
    }
    *mean = level;
    return NV_NOERROR;
}

NvResult CNvBasicImageAdjust::MeanFrame(INvVideoFrame* frame, INvVideoFrame** mean)
{
    if (!frame || !mean || !frame->GetTexture())
        return NV_E_NULL_POINTER;
    *mean = nullptr;
    NvResult ready = NV_NOERROR;
    if (!EnsureRendererReady(&ready))
        return ready;
    const int variant = IsHalfFloatGpuFrame(frame) ? 1 : 0;
    if (!EnsurePrograms(variant))
        return NV_E_FAIL;
    CNvComPtr<INvVideoFrame> result;
    const NvResult r = ReduceToMean(frame, variant, &result);
    if (NV_SUCCEEDED(r))
        *mean = result.Detach();
    return r;
}

NvResult CNvBasicImageAdjust::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                           INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = start.pipelines;
    CZebTexture* source = start.source;
    const int variant = start.variant;
    m_hdrFlag = variant == 1 ? 1.0f : 0.0f;
    if (!EnsurePrograms(variant) || !pipelines || !m_uniforms[0] || !m_uniforms[1] || !m_uniforms[2])
        return CopyInputAndFail(input, output, NV_E_FAIL);
    float adjust[8];
    for (int i = 0; i < 8; ++i)
        adjust[i] = ReadAdjustment(settings, kAdjustments[i]);
    const bool videoMode = settings->GetBoolParam(NV_BASIC_IMAGE_ADJUST_PARAM_VIDEO_MODE);

    CNvComPtr<INvVideoFrame> intermediate;
    const NvResult allocated = NvAllocateIntermediate(manager, output, intermediate.ReleaseAndGetAddressOf());
    if (NV_FAILED(allocated) || !intermediate) {
        NvError() << "Failed to allocate an intermediate frame! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_FAILED(allocated) ? allocated : NV_E_FAIL);
    }

    // First pass: exposure, highlight, shadow, brightness, black point, in the block's order.
    const float first[6] = {adjust[0], adjust[1], adjust[2], adjust[3], adjust[5], m_hdrFlag};
    CZebBuffer* inputQuad =
        pipelines->GetCopyTexture2D(0).quads[CNvCommonPipelines::QuadFor(source, false, false)];
    if (!NvWriteGpuBufferAt(m_uniforms[0], 0, first, sizeof(first))) {
        NvError() << "Failed to map the uniform buffer of the first pass! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    const SZebResourceBinding firstEntries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms[0]),
                                                 SZebResourceBinding::InitTexture(1, 3, source, m_nearest[0])};
    SNvGpuPassDesc pass;
    pass.target = intermediate->GetTexture();
    pass.pipeline = m_programs[kFirstPass][variant];
    pass.vertices = inputQuad;
    pass.bindings = firstEntries;
    pass.bindingCount = 2;
    if (!inputQuad || NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the first pass! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }

    // The second pass pivots its contrast about the mean; without it there is nothing to draw.
    CNvComPtr<INvVideoFrame> mean;
    if (NV_FAILED(ReduceToMean(intermediate.Get(), variant, &mean)))
        return CopyInputAndFail(input, output, NV_E_FAIL);

    const float second[5] = {adjust[4], adjust[6], adjust[7], videoMode ? 1.0f : 0.0f, m_hdrFlag};
    if (!NvWriteGpuBufferAt(m_uniforms[1], 0, second, sizeof(second))) {
        NvError() << "Failed to map the uniform buffer of the second pass! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    const SZebResourceBinding secondEntries[3] = {
        SZebResourceBinding::InitBuffer(0, 3, m_uniforms[1]),
        SZebResourceBinding::InitTexture(1, 3, intermediate->GetTexture(), m_nearest[0]),
        SZebResourceBinding::InitTexture(2, 3, mean->GetTexture(), m_nearest[1])};
    pass = SNvGpuPassDesc();
    pass.target = output->GetTexture();
    pass.pipeline = m_programs[kSecondPass][variant];
    pass.vertices =
        pipelines->GetCopyTexture2D(0).quads[CNvCommonPipelines::QuadFor(intermediate->GetTexture(), false, false)];
    pass.bindings = secondEntries;
    pass.bindingCount = 3;
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the second pass! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    return NV_NOERROR;
}

NvResult NvCreateBasicImageAdjustDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvBasicImageAdjustDesc>(name, descriptor);
}

NvResult NvCreateBasicImageAdjust(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                  uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvBasicImageAdjust, CNvBasicImageAdjustDesc>(name, manager, managerFlag,
                                                                                    effect);
}
