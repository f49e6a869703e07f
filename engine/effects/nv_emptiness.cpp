/*
 * Blurs a GPU frame along x into an intermediate frame, then along y into the output, running the
 * same fragment shader twice with a different step vector. The weights are worked out once in the
 * constructor. InitRenderer makes the sampler and uniform buffer that both passes share, so it has
 * to succeed before RenderEffect draws. Programs are built on demand and kept per target format. A
 * length near zero skips rendering through IsPassThrough, and a failed draw leaves a copy of the
 * input in the output together with an error code.
 */
#include "engine/effects/nv_emptiness.h"

#include "engine/effects/nv_effect_param_reads.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_tap_kernel.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <cmath>

namespace {

// weights[5] at a 16-byte stride, then sampleStep at 80: 88 bytes, padded as std140 rounds the block.
constexpr int32_t kUniformBytes = 96;

} // namespace

void CNvEmptinessDesc::DefineParams()
{
    // RenderEffect repeats the bounds 0 and 1000 when it reads the value, so change both places
    // together.
    DefineFloatParam(NV_EMPTINESS_PARAM_LENGTH, 40, 0, 1000);
}

CNvEmptiness::CNvEmptiness()
{
    // The centre tap counts once and the other four twice, once per side: 1 + 2 * (0.5 + 0.25 +
    // 0.125 + 0.0625) = 2.875. The stored weights therefore run from about 0.348 at the centre to
    // 0.022 at the ends, and overall brightness is kept.
    double sum = 0;
    for (int k = 0; k < 5; ++k)
        sum += (k == 0 ? 1 : 2) * std::pow(0.5, k);
    for (int k = 0; k < 5; ++k)
        m_weights[k] = float(std::pow(0.5, k) / sum);
}

CNvEmptiness::~CNvEmptiness()
{
    // Inside a destructor this virtual call resolves to this class's own version, so it releases
    // only what this class holds.
    DoCleanupRenderer();
}

bool CNvEmptiness::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                 int32_t, int32_t* inputIndex)
{
    // The comparison is false for a NaN length too, so NaN counts as pass-through. Without
    // settings the effect is not skipped.
    if (!settings || std::fabs(settings->GetFloatParam(NV_EMPTINESS_PARAM_LENGTH)) > 0.001)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvEmptiness::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    m_nearest = context->GetCachedSampler(0, SZebSamplerDesc());
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    // Either object may be missing on its own, so the cleanup drops the one that was obtained
    // before failing.
    if (!m_nearest || !m_uniforms) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvEmptiness::PreparePrograms()
{
    // Only the variant for targets that are not half-float is built ahead; the half-float one
    // waits for the first draw that needs it.
    Program(0);
}

void CNvEmptiness::DoCleanupRenderer()
{
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_uniforms);
    for (auto& p : m_programs)
        NvReleaseRef(p);
}

CZebGraphicsPipelineState* CNvEmptiness::Program(int index)
{
    // A reference to the cache slot, so the assignment below fills the cache. After a failed build
    // the slot stays null and the next call tries again.
    CZebGraphicsPipelineState*& p = m_programs[index];
    if (!p)
        p = NvCreateQuadProgram(CZebContext::GetCurrent(), index == 1,
                                QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc"),
                                QStringLiteral(":/shaders/Emptiness.frag.kvc"), 2,
                                "Failed to load the emptiness shaders!", EffectName());
    return p;
}

bool CNvEmptiness::DrawPass(INvVideoFrame* source, INvVideoFrame* destination, double length, bool horizontal,
                            bool* programMissing)
{
    CZebGraphicsPipelineState* program = Program(IsHalfFloatGpuFrame(destination) ? 1 : 0);
    *programMissing = !program;
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    CZebTexture* from = source->GetTexture();
    CZebTexture* to = destination->GetTexture();
    if (!program || !pipelines || !from || !to)
        return false;
    const SZebSize size = to->Size();
    float block[kUniformBytes / 4] = {};
    // Each weight sits in the first float of its own 16-byte slot, at indices 0, 4, 8, 12 and 16.
    // The step follows at index 20, which is byte 80.
    for (int k = 0; k < 5; ++k)
        block[4 * k] = m_weights[k];
    // One eighth of the length per tap, as a fraction of the target's size: length 40 at width
    // 1920 gives 5 / 1920, so the fourth tap lies 20 pixels out, half the length. The other axis
    // stays 0.
    block[20] = horizontal ? float(length / size.width * 0.125) : 0.0f;
    block[21] = horizontal ? 0.0f : float(length / size.height * 0.125);
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, from, m_nearest)};
    SNvGpuPassDesc pass;
    pass.target = to;
    pass.pipeline = program;
    // Only the quad comes from the shared copy pipeline; the program is this effect's own.
    pass.vertices = pipelines->GetCopyTexture2D(IsHalfFloatGpuFrame(destination) ? 2 : 0)
                        .quads[CNvCommonPipelines::QuadFor(from, false, false)];
    pass.bindings = entries;
    pass.bindingCount = 2;
    // Both passes reuse this buffer, so the values must be written before each pass is encoded. If
    // the write fails, nothing is encoded.
    return NvWriteGpuBuffer(m_uniforms, block, sizeof(block)) && NV_SUCCEEDED(NvEncodeGpuPass(pass));
}

NvResult CNvEmptiness::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                    INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    INvVideoEffectResourceManager* manager = ResourceManager();
    // Read within the declared range: a NaN length would place every tap nowhere.
    // A length on the timeline's picture: a smaller preview or export spreads the same part of it.
    const double length =
        NvParamInRange(settings->GetFloatParam(NV_EMPTINESS_PARAM_LENGTH), 0, 1000) * NvFrameLengthScale(output);

    CNvComPtr<INvVideoFrameAllocator> allocator;
    NvResult r = manager ? manager->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf()) : NV_E_FAIL;
    // A call that reports success but yields no allocator is turned into NV_E_FAIL, so the caller
    // never sees success without a drawn output.
    if (NV_FAILED(r) || !allocator)
        return NV_FAILED(r) ? r : NV_E_FAIL;
    SNvImagePosition pos = {0, 0, 0, 0};
    SNvRational par = {1, 1}, proxy = {1, 1};
    input->GetImagePosition(&pos);
    input->GetPixelAspectRatio(&par);
    input->GetProxyScale(&proxy);
    CNvComPtr<INvVideoFrame> intermediate;
    // The geometry follows the input but the pixel format follows the output, so the horizontal
    // result is stored in the format the final pass writes.
    r = allocator->AllocateVideoFrame(output->GetPixelFormat(), &pos, &par, &proxy, 0,
                                      intermediate.ReleaseAndGetAddressOf());
    if (NV_FAILED(r) || !intermediate)
        return NV_FAILED(r) ? r : NV_E_FAIL;

    bool programMissing = false;
    // The vertical pass reads what the horizontal one wrote, and the short-circuit keeps it from
    // running after a failure. The flag then describes the last pass tried; a missing program
    // skips the log here because Program supplies its own failure message.
    if (!DrawPass(input, intermediate.Get(), length, true, &programMissing) ||
        !DrawPass(intermediate.Get(), output, length, false, &programMissing)) {
        // Whichever pass failed, the output shows the input rather than a half-blurred picture.
        if (!programMissing)
            NvError() << "The emptiness passes cannot be drawn! video effect=" << EffectName();
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

NvResult NvCreateEmptinessDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvEmptinessDesc>(name, descriptor);
}

NvResult NvCreateEmptiness(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                           uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvEmptiness, CNvEmptinessDesc>(name, manager, managerFlag, effect);
}
