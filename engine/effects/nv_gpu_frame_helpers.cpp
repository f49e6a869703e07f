/*
 * Draws GPU frames into other GPU frames, from a plain copy up to fitting a picture into a target
 * format. A copy checks both frames, picks a pipeline and a quad, and records its draw through
 * NvEncodeGraphicsPass, while NvAllocateLikeVideoFrameWithFormat allocates a twin frame first and
 * then copies into it. NvConformVideoFrame draws with the manager's effects instead: the resizer
 * alone for a flat background, or resizer, blur and compositor in turn for a blurred one. Copies
 * and passes need a current CZebContext on the calling thread. Frames and effects are held in
 * CNvComPtr, so an early return releases what was taken so far.
 */
#include "engine/effects/nv_gpu_frame_helpers.h"

#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_compositor.h"
#include "engine/effects/nv_gpu_resizer.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <cmath>

namespace {

// The blur's radius parameter.
// The resizer fits by display aspect ratio and pans and scans by its fill blend and pan.
constexpr int32_t kResizerFitPanAndScan =
    NV_GPU_RESIZER_OPTION_FIT | (1 << NV_GPU_RESIZER_OPTION_VARIANT_SHIFT);

// Accepts null. The texture is tested as well as the memory location, because the copy uses
// GetTexture() without another check.
bool IsGpuFrame(INvVideoFrame* frame)
{
    return frame && frame->GetMemoryLocation() == NV_MEMORY_LOCATION_GPU && frame->GetTexture();
}

// The resizer passes kResizerFitPanAndScan as the option; the blur and the compositor run with the
// default 0.
NvResult RenderEffect(INvVideoEffect* effect, INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                      INvEffectSettings* settings, int32_t option = 0)
{
    return effect->Render(inputs, count, output, settings, nullptr, option);
}

// A call that succeeds but yields no object is turned into NV_E_FAIL, so after a success code the
// caller can use the pointer without testing it. GetTool and Allocate keep the same rule.
NvResult NewSettings(INvVideoEffect* effect, CNvComPtr<INvEffectSettings>* settings)
{
    const NvResult r = effect->CreateEffectSettings(settings->ReleaseAndGetAddressOf());
    if (NV_FAILED(r))
        return r;
    return *settings ? NV_NOERROR : NV_E_FAIL;
}

// Takes the manager's getter as a member pointer, so one routine fetches the resizer, the blur and
// the compositor alike. Fresh settings are created on each call, so parameters set for one conform
// do not carry over into the next.
NvResult GetTool(INvVideoEffectResourceManager* manager,
                 NvResult (INvVideoEffectResourceManager::*get)(INvVideoEffect**),
                 CNvComPtr<INvVideoEffect>* tool, CNvComPtr<INvEffectSettings>* settings)
{
    const NvResult r = (manager->*get)(tool->ReleaseAndGetAddressOf());
    if (NV_FAILED(r))
        return r;
    if (!*tool)
        return NV_E_FAIL;
    return NewSettings(tool->Get(), settings);
}

NvResult Allocate(INvVideoFrameAllocator* allocator, int32_t format, int32_t width, int32_t height,
                  const SNvRational& par, const SNvRational& proxy, CNvComPtr<INvVideoFrame>* out)
{
    // Only the size is filled in; the two trailing fields stay 0. The 0 passed below is the
    // display rotation, so conformed frames are allocated unrotated, unlike
    // NvAllocateLikeVideoFrameWithFormat, which passes on the source's rotation.
    const SNvImagePosition pos = {width, height, 0, 0};
    const NvResult r =
        allocator->AllocateVideoFrame(format, &pos, &par, &proxy, 0, out->ReleaseAndGetAddressOf());
    if (NV_FAILED(r))
        return r;
    return *out ? NV_NOERROR : NV_E_FAIL;
}

} // namespace

void NvCopyGpuVideoFrame(INvVideoFrame* source, INvVideoFrame* destination,
                         INvVideoEffectResourceManager* manager)
{
    NvCopyGpuVideoFrameEx(source, destination, manager, false, false);
}

void NvCopyGpuVideoFrameEx(INvVideoFrame* source, INvVideoFrame* destination,
                           INvVideoEffectResourceManager* manager, bool mirror, bool flip)
{
    // Unusable arguments end the copy silently and leave the destination as it was. There is no
    // return value, so a caller that must know whether the copy took place has to check these
    // conditions itself.
    if (!IsGpuFrame(source) || !IsGpuFrame(destination) || !manager)
        return;
    CZebTexture* sourceTexture = source->GetTexture();
    CZebTexture* destinationTexture = destination->GetTexture();
    if (sourceTexture == destinationTexture)
        return; // sampling the render target of the same pass gives undefined content
    CNvCommonPipelines* pipelines = manager->GetCommonPipelines();
    CZebContext* context = CZebContext::GetCurrent();
    if (!pipelines || !context)
        return;
    // The viewport below comes from the destination's image size and the source is stretched over
    // it. A 1920x1080 source drawn into a 1280x720 frame is scaled down, and one of another shape
    // is distorted, since no aspect ratio is kept here.
    SNvImagePosition size = {0, 0, 0, 0};
    destination->GetImagePosition(&size);
    // The pipeline has to suit the format of the target it renders into, so the choice follows the
    // destination and not the source.
    const SNvCopyTexture2DPipeline& copy =
        pipelines->GetCopyTexture2D(destination->GetPixelFormat() == NV_PIXFMT_GPU_RGBA8 ? 0 : 2);
    // Orientation, flip and mirror are all settled by choosing one of the prepared vertex buffers;
    // the pipeline and the sampler stay the same.
    CZebBuffer* quad = copy.quads[CNvCommonPipelines::QuadFor(sourceTexture, flip, mirror)];
    if (!copy.pipeline || !quad)
        return;
    const SZebResourceBinding entry = SZebResourceBinding::InitTexture(0, 3, sourceTexture, copy.sampler);
    CZebShaderResourceBindings* bindings = context->CreateShaderResourceBindings(&entry, 1);
    if (!bindings)
        return;
    // The lambda captures by reference, which works because NvEncodeGraphicsPass calls it before
    // returning. The bindings must live until then, hence their release after the call.
    NvEncodeGraphicsPass(context, destinationTexture, [&](CZebCommandBuffer* cb) {
        cb->SetGraphicsPipelineState(copy.pipeline);
        cb->SetViewport({0, 0, float(size.width), float(size.height), 0, 1});
        const SZebVertexBufferBinding vb{quad, 0};
        cb->SetVertexBuffers(&vb, 1, nullptr, 0, false);
        cb->SetShaderResourceBindings(bindings);
        cb->Draw(4, 0, 1, 0);
    });
    bindings->Release();
    // The copy holds the same colour as its source.
    NvMarkSdrHalfFloat(destination, IsSdrHalfFloatGpuFrame(source));
}

bool NvEncodeGraphicsPass(CZebContext* context, CZebTexture* target,
                          const std::function<void(CZebCommandBuffer*)>& record)
{
    if (!context || !target)
        return false;
    SZebColorAttachment attachment;
    attachment.Init(target);
    // The render target is made before command encoding is opened. If it fails, no encoding is
    // begun, so there is none left open to close.
    CZebGraphicsRenderTarget* renderTarget = CZebGraphicsRenderTarget::Create(attachment, nullptr, 0);
    attachment.Release();
    CZebCommandBuffer* cb = renderTarget ? context->BeginCommandEncoding(0) : nullptr;
    if (cb) {
        cb->BeginGraphicsPass(renderTarget, 0);
        record(cb);
        cb->EndGraphicsPass();
        context->EndCommandEncoding();
    }
    if (renderTarget)
        renderTarget->Release();
    // Tells whether the pass was recorded, not whether `record` drew anything: the callback has no
    // way to report a failure.
    return cb != nullptr;
}

void NvAllocateLikeVideoFrameWithFormat(INvVideoFrame* source, INvVideoEffectResourceManager* manager,
                                        bool mirror, bool flip, INvVideoFrame** out)
{
    // The result is cleared before the other checks, so a caller that passes a valid `out` reads
    // null after a failure and not a stale pointer.
    if (!out)
        return;
    *out = nullptr;
    if (!source || !manager)
        return;
    CNvComPtr<INvVideoFrameAllocator> allocator;
    if (NV_FAILED(manager->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf())) || !allocator)
        return;
    // Defaults for the geometry queries, whose results are not checked: square pixels and a 1:1
    // proxy scale.
    SNvImagePosition pos = {0, 0, 0, 0};
    SNvRational par = {1, 1}, proxy = {1, 1};
    source->GetImagePosition(&pos);
    source->GetPixelAspectRatio(&par);
    source->GetProxyScale(&proxy);
    CNvComPtr<INvVideoFrame> frame;
    if (NV_FAILED(allocator->AllocateVideoFrame(source->GetPixelFormat(), &pos, &par, &proxy,
                                                source->GetDisplayRotation(),
                                                frame.ReleaseAndGetAddressOf())) ||
        !frame)
        return;
    // Mirroring and flipping are baked into the pixels here; the new frame's geometry is the
    // source's either way.
    NvCopyGpuVideoFrameEx(source, frame.Get(), manager, mirror, flip);
    // The allocation arguments do not include the colour transfer, so it is carried over by hand.
    // A value of 0 is not written, and the new frame then keeps whatever it was allocated with.
    const int32_t transfer = source->GetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER).ToInt();
    if (transfer != 0)
        frame->SetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER, CNvVariant(transfer));
    *out = frame.Detach();
}

void NvAllocateLikeVideoFrame(INvVideoFrame* source, INvVideoEffectResourceManager* manager,
                              INvVideoFrame** out)
{
    NvAllocateLikeVideoFrameWithFormat(source, manager, false, false, out);
}

NvResult NvConformVideoFrame(INvVideoFrame* frame, const SNvVideoResolution& target,
                             INvVideoEffectResourceManager* manager, INvVideoFrameAllocator* allocator,
                             bool force, const SNvConformOptions* options, INvVideoFrame** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    // No frame is not an error: the call succeeds with a null result, so callers must test `out`
    // as well as the code.
    if (!frame)
        return NV_NOERROR;
    const SNvConformOptions defaults;
    const SNvConformOptions& o = options ? *options : defaults;

    bool near = false;
    // `near` counts only when conforming is needed, so it is reset for a frame that already
    // matches. A matching frame that is still rendered, because of `force`, opacity or mirroring,
    // therefore starts from fill 0 and may take the blurred background.
    if (!NvFrameNeedsConforming(frame, target, o.exactAspectOnly, &near)) {
        near = false;
        // An opacity within 0.001 of 1 counts as opaque: 1.0005 returns the frame itself, 0.99
        // goes on to a render. Placement, gain and background do not force a render, so a matching
        // frame ignores them here.
        if (!force && std::fabs(o.resizerLevel - 1.0f) <= 0.001f && o.mirror == 0) {
            frame->AddRef();
            *out = frame;
            return NV_NOERROR;
        }
    }
    // Checked this late because handing back the frame itself needs neither of them.
    if (!manager || !allocator)
        return NV_E_NULL_POINTER;

    // Near-equal aspects start from fill 1, which crops a sliver instead of leaving thin bars;
    // others start from 0, the whole picture. A given placement replaces both values, even when
    // the aspects are near-equal.
    float offset = 0.0f, fill = near ? 1.0f : 0.0f;
    if (o.useGivenPlacement) {
        offset = o.placementOffset;
        fill = o.fillFactor;
    }
    CNvComPtr<INvVideoEffect> resizer;
    CNvComPtr<INvEffectSettings> settings;
    NvResult r = GetTool(manager, &INvVideoEffectResourceManager::GetGpuResizer, &resizer, &settings);
    if (NV_FAILED(r))
        return r;
    settings->SetFloatParam(NV_GPU_RESIZER_PARAM_PAN, offset);
    settings->SetFloatParam(NV_GPU_RESIZER_PARAM_FILL_BLEND, fill);
    settings->SetFloatParam(NV_GPU_RESIZER_PARAM_OPACITY, o.resizerLevel);
    settings->SetBoolParam(NV_GPU_RESIZER_PARAM_MIRROR_X, o.mirror != 0);

    const int32_t frameFormat = frame->GetPixelFormat();
    // Half-float is kept once the frame has it, and is also chosen when the target's hdrMode is 1.
    // An RGBA8 frame thus gives RGBA8 for hdrMode 0 and RGBA16F for hdrMode 1, while an RGBA16F
    // frame stays RGBA16F in both cases.
    const int32_t outputFormat = frameFormat == NV_PIXFMT_GPU_RGBA16F || target.hdrMode == 1
                                     ? NV_PIXFMT_GPU_RGBA16F
                                     : NV_PIXFMT_GPU_RGBA8;
    const SNvRational par = {target.pixelAspectNum, target.pixelAspectDen};
    const SNvRational proxy = {target.proxyScaleNum, target.proxyScaleDen};
    INvVideoFrame* inputs[1] = {frame};
    // Near-equal aspects take this single pass even in background mode 1, and the background
    // colour applies to them too.
    if (o.backgroundMode != 1 || near) {
        CNvComPtr<INvVideoFrame> output;
        if (NV_FAILED(
                r = Allocate(allocator, outputFormat, target.width, target.height, par, proxy, &output)))
            return r;
        const float* c = o.backgroundColor;
        settings->SetColorParam(NV_GPU_RESIZER_PARAM_BACKGROUND_COLOR, c[0], c[1], c[2], c[3]);
        settings->SetHdrGain(o.rgbGain);
        if (NV_FAILED(r = RenderEffect(resizer.Get(), inputs, 1, output.Get(), settings.Get(),
                                       kResizerFitPanAndScan)))
            return r;
        *out = output.Detach();
        return NV_NOERROR;
    }

    // The picture fitted over a blurred copy of itself that fills the frame. Both tools are taken
    // before anything is drawn: without one every frame would be drawn twice for nothing.
    CNvComPtr<INvVideoEffect> blur, compositor;
    CNvComPtr<INvEffectSettings> blurSettings, compositorSettings;
    if (NV_FAILED(r = GetTool(manager, &INvVideoEffectResourceManager::GetFastBlur, &blur, &blurSettings)) ||
        NV_FAILED(r = GetTool(manager, &INvVideoEffectResourceManager::GetGpuCompositor, &compositor,
                              &compositorSettings)))
        return r;
    // `output` serves twice: first it holds the filled picture that the blur reads, then it is the
    // compositor's target. That saves a fourth frame and works because the blur has moved its
    // content into `blurred` by then.
    CNvComPtr<INvVideoFrame> output, fitted, blurred;
    if (NV_FAILED(r = Allocate(allocator, outputFormat, target.width, target.height, par, proxy, &output)) ||
        NV_FAILED(r = Allocate(allocator, outputFormat, target.width, target.height, par, proxy, &fitted)))
        return r;
    // The veil darkens the blurred background where the fitted picture leaves it visible.
    settings->SetColorParam(NV_GPU_RESIZER_PARAM_BACKGROUND_COLOR, 0, 0, 0, 0.2f);
    settings->SetHdrGain(o.rgbGain);
    if (NV_FAILED(
            r = RenderEffect(resizer.Get(), inputs, 1, fitted.Get(), settings.Get(), kResizerFitPanAndScan)))
        return r;
    // Second pass with the same settings object: pan and fill are replaced to cover the frame,
    // centred. Opacity and mirroring keep their values, so the background is mirrored and faded
    // like the picture in front of it.
    settings->SetFloatParam(NV_GPU_RESIZER_PARAM_PAN, 0);
    settings->SetFloatParam(NV_GPU_RESIZER_PARAM_FILL_BLEND, 1);
    settings->SetHdrGain(1.0f);
    if (NV_FAILED(
            r = RenderEffect(resizer.Get(), inputs, 1, output.Get(), settings.Get(), kResizerFitPanAndScan)))
        return r;

    // Follows the frame's own format and not the target's, so an RGBA8 frame is blurred in RGBA8
    // even when the output is RGBA16F.
    const int32_t blurFormat =
        frameFormat == NV_PIXFMT_GPU_RGBA16F ? NV_PIXFMT_GPU_RGBA16F : NV_PIXFMT_GPU_RGBA8;
    if (NV_FAILED(r = Allocate(allocator, blurFormat, target.width, target.height, par, proxy, &blurred)))
        return r;
    blurSettings->SetFloatParam(NV_FAST_BLUR_PARAM_RADIUS, 64);
    INvVideoFrame* filled[1] = {output.Get()};
    if (NV_FAILED(r = RenderEffect(blur.Get(), filled, 1, blurred.Get(), blurSettings.Get())))
        return r;

    // Both layers whole and in normal mode: the compositor reads a missing opacity as 0.
    const int32_t modes[2] = {0, 0};
    const float opacities[2] = {1.0f, 1.0f};
    compositorSettings->SetIntArray(NV_GPU_COMPOSITOR_PARAM_MODES, modes, 2);
    compositorSettings->SetFloatArray(NV_GPU_COMPOSITOR_PARAM_OPACITIES, opacities, 2);
    // Order matters: the blurred copy comes first and lies underneath, the fitted picture second
    // and on top. The entries of `modes` and `opacities` belong to the layers in this same order.
    INvVideoFrame* layers[2] = {blurred.Get(), fitted.Get()};
    if (NV_FAILED(r = RenderEffect(compositor.Get(), layers, 2, output.Get(), compositorSettings.Get())))
        return r;
    *out = output.Detach();
    return NV_NOERROR;
}
