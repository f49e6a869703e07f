/*
 * Freezes the picture by drawing the input into a frame kept in the effect context, then drawing
 * that frame to the output. The descriptor defines the start time and interval and creates the
 * context, which carries the held frame and the last capture time from one render to the next.
 * RenderEffect chooses per frame between the live picture, a new capture and the old one;
 * DrawFrame does both copies with the samplers from InitRenderer, which must therefore succeed
 * first.
 */
#include "engine/effects/nv_static_frame.h"

#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

namespace {

// Every frame within this window after the start is captured anew: the one that stays is the
// picture at its end.
constexpr int64_t kCaptureWindowMs = 80;

} // namespace

void CNvStaticFrameDesc::DefineParams()
{
    DefineIntParam(NV_STATIC_FRAME_PARAM_START_TIME, 0, 0, 1000000000);
    DefineIntParam(NV_STATIC_FRAME_PARAM_INTERVAL, 0, 0, 1000000000);
}

NvResult CNvStaticFrameDesc::MakeEffectContext(CNvBaseEffectContext** context)
{
    if (!context)
        return NV_E_NULL_POINTER;
    *context = new CNvStaticFrameContext(this);
    return NV_NOERROR;
}

void CNvStaticFrameContext::ResetState()
{
    // RenderEffect reads times from 0 up, so -1 matches no real start, and a negative lastCapture
    // forces a capture on the next render at or after the start.
    startTime = -1;
    interval = 0;
    lastCapture = -1;
    heldFrame.Reset();
}

CNvStaticFrame::~CNvStaticFrame()
{
    // Released here because the base destructor can no longer dispatch to this class's override.
    DoCleanupRenderer();
}

bool CNvStaticFrame::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                   int32_t, int32_t* inputIndex)
{
    // An interval of 0, the default, turns the freeze off: input 0 is reported as the result.
    // Without settings the interval is unknown, so the answer is false.
    if (!settings || NvReadIntInRange(settings, NV_STATIC_FRAME_PARAM_INTERVAL, 0, 1000000000) != 0)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvStaticFrame::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    if (!CachedSampler(&m_nearest, 0, 1, 0) || !CachedSampler(&m_linear, 0, 2, 0)) {
        NvError() << "Failed to create the samplers! video effect=" << EffectName();
        // One of the two samplers may already be held when the other fails.
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvStaticFrame::PreparePrograms()
{
    if (INvVideoEffectResourceManager* manager = ResourceManager())
        if (CNvCommonPipelines* pipelines = manager->GetCommonPipelines())
            pipelines->GetCopyTexture2D(0);
}

void CNvStaticFrame::DoCleanupRenderer()
{
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_linear);
}

NvResult CNvStaticFrame::DrawFrame(INvVideoFrame* source, INvVideoFrame* destination)
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    CZebTexture* from = source->GetTexture();
    CZebTexture* to = destination->GetTexture();
    if (!from || !to)
        return NV_E_FAIL;
    // The variant follows the destination, since a pipeline must match the format of the target it
    // draws to.
    CZebGraphicsPipelineState* copy =
        pipelines ? pipelines->GetCopyTexture2D(IsHalfFloatGpuFrame(destination) ? 1 : 0).pipeline : nullptr;
    if (pipelines && !copy) {
        NvError() << "No copy pipeline! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    // A held frame of another size than the output is scaled smoothly.
    const bool sameSize = from->Size().width == to->Size().width && from->Size().height == to->Size().height;
    // At equal sizes texels map one to one, so nearest sampling copies them without blending
    // neighbours.
    const SZebResourceBinding entry = SZebResourceBinding::InitTexture(0, 3, from, sameSize ? m_nearest : m_linear);
    SQuadPass pass;
    pass.pipelines = pipelines;
    pass.program = copy;
    pass.oriented = from;
    pass.target = to;
    pass.bindings = &entry;
    pass.bindingCount = 1;
    return DrawQuadPass(pass);
}

NvResult CNvStaticFrame::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                      INvEffectSettings* settings, INvEffectContext* context, int32_t)
{
    INvVideoFrame* input = inputs[0];
    auto* state = dynamic_cast<CNvStaticFrameContext*>(context);
    // A null context or one of another type has nowhere to hold a frame, so the live input is
    // shown and the render still succeeds.
    if (!state) {
        NvCopyGpuVideoFrame(input, output, ResourceManager());
        return NV_NOERROR;
    }
    if (!state->heldFrame) {
        const NvResult r = NvAllocateIntermediate(ResourceManager(), output, state->heldFrame.ReleaseAndGetAddressOf(),
                                                  0, 0, IsHalfFloatGpuFrame(output) ? 13 : 12);
        if (NV_FAILED(r) || !state->heldFrame) {
            // Nothing can be held: the live picture, and the render says it is not the frozen one.
            NvError() << "Failed to allocate the held frame! video effect=" << EffectName();
            return CopyInputAndFail(input, output, NV_FAILED(r) ? r : NV_E_FAIL);
        }
    }
    const int64_t start = NvReadIntInRange(settings, NV_STATIC_FRAME_PARAM_START_TIME, 0, 1000000000);
    const int64_t interval = NvReadIntInRange(settings, NV_STATIC_FRAME_PARAM_INTERVAL, 0, 1000000000);
    if (start != state->startTime || interval != state->interval) {
        state->startTime = start;
        state->interval = interval;
    }
    int64_t now = 0, begin = 0, end = 0;
    settings->GetTimes(&now, &begin, &end);
    // The frame time is divided down to the milliseconds of the parameters: 2500900 becomes 2500.
    const int64_t t = now / 1000;
    if (t - start < 0) {
        NvCopyGpuVideoFrame(input, output, ResourceManager());
        return NV_NOERROR;
    }
    // With start 1000, interval 500 and a frame each 40 ms, 1000 and 1040 are captured; 1080 is
    // outside the window (80 < 80 fails) and keeps the picture of 1040. At 1520 the distance is
    // 480, still held; at 1560 it is 520, so a new capture is made. The absolute value does the
    // same for a jump back from 3000 to 2400.
    const int64_t sinceCapture = t - state->lastCapture;
    if (state->lastCapture < 0 || t - start < kCaptureWindowMs ||
        (sinceCapture < 0 ? -sinceCapture : sinceCapture) > interval) {
        if (const NvResult r = DrawFrame(input, state->heldFrame.Get()); NV_FAILED(r))
            return CopyInputAndFail(input, output, r);
        // Set only after a successful draw, so a failed capture does not count as one.
        state->lastCapture = t;
    }
    if (const NvResult r = DrawFrame(state->heldFrame.Get(), output); NV_FAILED(r))
        return CopyInputAndFail(input, output, r);
    return NV_NOERROR;
}

NvResult NvCreateStaticFrameDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvStaticFrameDesc>(name, descriptor);
}

NvResult NvCreateStaticFrame(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                             INvVideoEffect** effect)
{
    // The effect and descriptor types belong together: RenderEffect casts to the context that this
    // descriptor creates.
    return NvCreateBuiltinVideoEffect<CNvStaticFrame, CNvStaticFrameDesc>(name, manager, managerFlag, effect);
}
