/*
 * Runs a video effect on frames that may lie in host or GPU memory and differ in geometry and
 * format. One entry point returns a frame, the other fills the caller's; both go through Prepare,
 * which asks about pass-through, settles the output geometry and makes the inputs acceptable. The
 * upload and download functions move pictures through the manager's copiers, with a host
 * conversion in between where a format needs it. Frame properties record what is known of the
 * pixels, such as opaque or one colour, and have to be cleared and set in step with each draw.
 */
#include "engine/effects/nv_render_video_effect.h"

#include "engine/effects/nv_deferred_upload_frame.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_result.h"
#include "engine/media/convert/nv_image_convert.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <cstring>
#include <vector>

namespace {

// What a frame said of its pixels (all opaque, all one colour, where its content lies) is taken back
// when anything is drawn or uploaded into it; the maker of the new pixels says it again.
void ForgetWhatTheFrameHeld(INvVideoFrame* frame)
{
    // Written just when set, so a frame without the mark is not given the property needlessly.
    if (frame->GetProperty(NV_FRAME_PROPERTY_OPAQUE).ToBool())
        frame->SetProperty(NV_FRAME_PROPERTY_OPAQUE, CNvVariant(false));
    // A negative value means "no single colour": NvSolidRgba8Colour refuses it.
    if (frame->GetProperty(NV_FRAME_PROPERTY_SOLID_RGBA8).IsValid())
        frame->SetProperty(NV_FRAME_PROPERTY_SOLID_RGBA8, CNvVariant(int64_t(-1)));
    NvSetFrameContentRect(frame, nullptr);
}

using Frames = CNvComPtr<INvVideoFrame>[NV_MAX_VIDEO_EFFECT_INPUTS];

bool IsGpu(INvVideoFrame* frame)
{
    return frame->GetMemoryLocation() == NV_MEMORY_LOCATION_GPU;
}

bool Contains(const std::vector<int32_t>& list, int32_t value)
{
    for (int32_t v : list)
        if (v == value)
            return true;
    return false;
}

NvResult Allocate(INvVideoFrameAllocator* allocator, int32_t format, const SNvFrameGeometry& g,
                  INvVideoFrame** out)
{
    // The geometry's parts must all reach the allocator, since later steps compare the new frame's
    // geometry with NvIsSameFrameGeometry.
    if (!allocator)
        return NV_E_FAIL;
    return allocator->AllocateVideoFrame(format, &g.position, &g.pixelAspectRatio, &g.proxyScale, g.rotation,
                                         out);
}

NvResult HostAllocator(INvVideoEffectResourceManager* manager, CNvComPtr<INvVideoFrameAllocator>* allocator)
{
    const NvResult r = manager->GetHostVideoFrameAllocator(allocator->ReleaseAndGetAddressOf());
    if (NV_FAILED(r))
        return r;
    // Success without an allocator counts as a failure, so callers can use the pointer after
    // testing the result alone.
    return *allocator ? NV_NOERROR : NV_E_FAIL;
}

NvResult GpuAllocator(INvVideoEffectResourceManager* manager, CNvComPtr<INvVideoFrameAllocator>* allocator)
{
    const NvResult r = manager->GetGpuVideoFrameAllocator(allocator->ReleaseAndGetAddressOf());
    if (NV_FAILED(r))
        return r;
    return *allocator ? NV_NOERROR : NV_E_FAIL;
}

// Renders a one-input tool effect (copier, resizer) from source into target.
NvResult RenderTool(INvVideoEffect* tool, INvVideoFrame* source, INvVideoFrame* target,
                    INvEffectSettings* settings = nullptr)
{
    // Tools run without a context and with render flags 0; null settings leave the tool to its own
    // defaults.
    INvVideoFrame* inputs[1] = {source};
    return tool->Render(inputs, 1, target, settings, nullptr, 0);
}

NvResult SupportedFormats(INvVideoEffect* effect, uint32_t index, std::vector<int32_t>* formats)
{
    effect->GetSupportedInputPixelFormats(index, formats);
    // An empty list is refused here, which is what lets the callers take formats.front() without a
    // test.
    if (formats->empty()) {
        NvError() << "Failed to query supported pixel formats";
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// What the output will be, as the effect's flags choose it.
struct SOutput
{
    SNvFrameGeometry geometry;
    uint32_t flags = 0;
};

// Each part of the geometry starts from the requested resolution and is replaced when the effect's
// matching flag is set. Pixel aspect and proxy scale are settled first because
// GetOutputImagePosition is given both to work out the position.
NvResult ChooseOutput(INvVideoEffect* effect, INvVideoFrame** inputs, uint32_t count,
                      INvEffectSettings* settings, int32_t renderFlags, const SNvVideoResolution& resolution,
                      uint32_t flags, SNvFrameGeometry* out)
{
    out->pixelAspectRatio = {resolution.pixelAspectNum, resolution.pixelAspectDen};
    if (flags & NV_VIDEO_EFFECT_FLAG_SAME_PIXEL_ASPECT) {
        const NvResult r =
            effect->GetOutputPixelAspectRatio(inputs, count, settings, renderFlags, &out->pixelAspectRatio);
        if (NV_FAILED(r))
            return r;
    }
    out->proxyScale = {resolution.proxyScaleNum, resolution.proxyScaleDen};
    if (flags & NV_VIDEO_EFFECT_FLAG_SAME_PROXY_SCALE) {
        // The first input that is present gives the proxy scale; if all are null, the requested
        // scale stays.
        for (uint32_t i = 0; i < count; ++i) {
            if (inputs[i]) {
                inputs[i]->GetProxyScale(&out->proxyScale);
                break;
            }
        }
    }
    // The requested picture has its origin offset at 0, 0; an effect with the position flag may
    // replace size and offset together.
    out->position = {resolution.width, resolution.height, 0, 0};
    if (flags & NV_VIDEO_EFFECT_FLAG_SAME_IMAGE_POSITION) {
        const NvResult r = effect->GetOutputImagePosition(
            inputs, count, settings, renderFlags, &out->pixelAspectRatio, &out->proxyScale, &out->position);
        if (NV_FAILED(r))
            return r;
    }
    // With no inputs there is no first input to take the rotation from.
    out->rotation = count > 0 && inputs[0] ? inputs[0]->GetDisplayRotation() : 0;
    return NV_NOERROR;
}

// Brings the input's geometry to what the output wants; conformed is set to the input itself when
// nothing has to change.
NvResult ConformGeometry(INvVideoFrame* input, const SNvFrameGeometry& output, uint32_t flags,
                         INvVideoEffectResourceManager* manager, CNvComPtr<INvVideoFrame>* conformed)
{
    const SNvFrameGeometry own = NvFrameGeometryOf(input);
    // Parts whose flag is not set stay the input's own, so they cause no redraw. Rotation has no
    // flag: it follows the output, which took it from input 0, so a second input turned
    // differently from the first is redrawn here.
    SNvFrameGeometry want = own;
    if (flags & NV_VIDEO_EFFECT_FLAG_SAME_PIXEL_ASPECT)
        want.pixelAspectRatio = output.pixelAspectRatio;
    if (flags & NV_VIDEO_EFFECT_FLAG_SAME_PROXY_SCALE)
        want.proxyScale = output.proxyScale;
    if (flags & NV_VIDEO_EFFECT_FLAG_SAME_IMAGE_POSITION)
        want.position = output.position;
    want.rotation = output.rotation;
    if (NvIsSameFrameGeometry(own, want)) {
        *conformed = CNvComPtr<INvVideoFrame>(input);
        return NV_NOERROR;
    }

    CNvComPtr<INvVideoFrame> gpu;
    NvResult r = NV_NOERROR;
    // The resizer works on GPU frames, so a host frame goes up first, even for a host effect.
    // ConvertInput then brings the result back down, which is why it has to run after this step.
    if (IsGpu(input))
        gpu = CNvComPtr<INvVideoFrame>(input);
    else if (NV_FAILED(r = NvUploadVideoFrameToGpu(input, manager, gpu.ReleaseAndGetAddressOf())))
        return r;
    CNvComPtr<INvVideoEffect> resizer;
    if (NV_FAILED(r = manager->GetGpuResizer(resizer.ReleaseAndGetAddressOf())))
        return r;
    CNvComPtr<INvVideoFrameAllocator> allocator;
    if (NV_FAILED(r = GpuAllocator(manager, &allocator)))
        return r;
    // Half-float pictures stay half-float to keep their range; other formats come out of the
    // resizer as RGBA8.
    const int32_t format =
        gpu->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F ? NV_PIXFMT_GPU_RGBA16F : NV_PIXFMT_GPU_RGBA8;
    CNvComPtr<INvVideoFrame> resized;
    if (NV_FAILED(r = Allocate(allocator.Get(), format, want, resized.ReleaseAndGetAddressOf()))) {
        NvWarning() << "Failed to allocate GPU video frame!";
        return r;
    }
    if (NV_FAILED(r = RenderTool(resizer.Get(), gpu.Get(), resized.Get())))
        return r;
    *conformed = resized;
    return NV_NOERROR;
}

// Brings the input to the effect's memory location and to a pixel format it accepts.
NvResult ConvertInput(INvVideoEffect* effect, uint32_t index, INvVideoFrame* input, bool gpuEffect,
                      INvVideoEffectResourceManager* manager, CNvComPtr<INvVideoFrame>* converted)
{
    const bool gpuInput = IsGpu(input);
    // A GPU frame goes to a GPU effect as it is, whatever its pixel format; the list of supported
    // formats is consulted just for host effects.
    if (gpuInput && gpuEffect) {
        *converted = CNvComPtr<INvVideoFrame>(input);
        return NV_NOERROR;
    }
    if (!gpuInput && gpuEffect)
        return NvUploadVideoFrameToGpu(input, manager, converted->ReleaseAndGetAddressOf());

    std::vector<int32_t> formats;
    NvResult r = SupportedFormats(effect, index, &formats);
    if (NV_FAILED(r))
        return r;
    // The first format on the effect's list is the one it gets when a download or a host
    // conversion is needed, so the order of that list matters.
    if (gpuInput)
        return NvDownloadVideoFrameToHost(input, manager, formats.front(), 0, 0, nullptr,
                                          converted->ReleaseAndGetAddressOf());
    if (Contains(formats, input->GetPixelFormat())) {
        *converted = CNvComPtr<INvVideoFrame>(input);
        return NV_NOERROR;
    }
    CNvComPtr<INvVideoEffect> copier;
    if (NV_FAILED(r = manager->GetHostCopier(copier.ReleaseAndGetAddressOf())))
        return r;
    CNvComPtr<INvVideoFrameAllocator> allocator;
    if (NV_FAILED(r = HostAllocator(manager, &allocator)))
        return r;
    CNvComPtr<INvVideoFrame> frame;
    if (NV_FAILED(r = Allocate(allocator.Get(), formats.front(), NvFrameGeometryOf(input),
                               frame.ReleaseAndGetAddressOf())))
        return r;
    // The new frame gets the source's colour space before the copier runs, so it is in place while
    // the pixels are written.
    NvCopyYuvColorSpace(input, frame.Get());
    if (NV_FAILED(r = RenderTool(copier.Get(), input, frame.Get())))
        return r;
    *converted = frame;
    return NV_NOERROR;
}

// Steps shared by both render functions: the manager, the pass-through question, the output's
// geometry and the inputs made acceptable to the effect. passThrough is set (and nothing else
// done) when the effect hands an input on.
struct SPrepared
{
    SNvEffectInfo info;
    CNvComPtr<INvVideoEffectResourceManager> manager;
    // Stays -1 when no input is handed on; otherwise it is an index into the caller's array, not
    // into the prepared one, which is still empty at that point.
    int32_t passThrough = -1;
    SNvFrameGeometry output;
    int32_t outputFormat = NV_PIXFMT_NONE;
    // Holds the references to the frames the effect will read. The plain pointers in the array
    // below borrow from it, so this struct must live until the effect has rendered.
    Frames converted;
    INvVideoFrame* inputs[NV_MAX_VIDEO_EFFECT_INPUTS] = {};
};

NvResult Prepare(INvVideoEffect* effect, INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                 INvEffectContext* context, int32_t renderFlags, const SNvVideoResolution& resolution,
                 SPrepared* prepared)
{
    NvResult r = effect->GetEffectInfo(&prepared->info);
    if (NV_FAILED(r))
        return r;
    // The manager is fetched before the pass-through question because NvRenderVideoEffectToFrame
    // needs it to copy the input it hands on.
    effect->GetResourceManager(prepared->manager.ReleaseAndGetAddressOf());
    INvVideoEffectResourceManager* manager = prepared->manager.Get();
    if (!manager) {
        NvError() << "Couldn't find resource manager for effect: " << prepared->info.name;
        return NV_E_INVALID_ARGUMENT;
    }

    int32_t index = -1;
    // The effect's answer counts just when it names an existing, non-null input; otherwise the
    // render goes on as if it had said no.
    if (effect->QueryPassThroughInput(inputs, count, settings, context, renderFlags, &index) && index >= 0 &&
        uint32_t(index) < count && inputs[index]) {
        prepared->passThrough = index;
        return NV_NOERROR;
    }

    const uint32_t flags = prepared->info.flags;
    if (NV_FAILED(r = ChooseOutput(effect, inputs, count, settings, renderFlags, resolution, flags,
                                   &prepared->output)))
        return r;

    const bool gpuEffect = (flags & NV_VIDEO_EFFECT_FLAG_GPU_FRAMES) != 0;
    // A missing input stays null in its slot, so the others keep their index: with inputs {A,
    // null, B} the effect still finds B at 2. Geometry comes before memory and format, because
    // conforming can turn a host frame into a GPU one.
    for (uint32_t i = 0; i < count; ++i) {
        if (!inputs[i])
            continue;
        CNvComPtr<INvVideoFrame> conformed;
        if (NV_FAILED(r = ConformGeometry(inputs[i], prepared->output, flags, manager, &conformed)))
            return r;
        if (NV_FAILED(
                r = ConvertInput(effect, i, conformed.Get(), gpuEffect, manager, &prepared->converted[i])))
            return r;
        prepared->inputs[i] = prepared->converted[i].Get();
    }

    // Asked last and with the prepared inputs, so the effect chooses from the formats it will
    // really read and not from those the caller passed.
    prepared->outputFormat = effect->GetOutputPixelFormat(prepared->inputs, count, settings, renderFlags);
    if (prepared->outputFormat == NV_PIXFMT_NONE) {
        NvError() << "Invalid output pixel format!";
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// Checks what both entry points rely on. The limit on count protects the fixed-size arrays in
// SPrepared, and a missing input array is accepted when count is 0.
NvResult CheckArguments(INvVideoEffect* effect, INvVideoFrame** inputs, uint32_t count,
                        const SNvVideoResolution* resolution, const void* output)
{
    if (!effect || !resolution || !output)
        return NV_E_NULL_POINTER;
    if (count > NV_MAX_VIDEO_EFFECT_INPUTS)
        return NV_E_INVALID_ARGUMENT;
    if (count > 0 && !inputs)
        return NV_E_NULL_POINTER;
    return NV_NOERROR;
}

// These formats are asked of the host-GPU copier directly; NvDownloadVideoFrameToHost reaches
// others through a YUV420P frame and a second conversion on the host.
bool IsDirectDownloadFormat(int32_t format)
{
    switch (format) {
    case NV_PIXFMT_YUV420P:
    case NV_PIXFMT_YUYV422:
    case NV_PIXFMT_RGBA:
    case NV_PIXFMT_YUV420P10:
    case NV_PIXFMT_YUV422P10:
    case NV_PIXFMT_P010:
        return true;
    default:
        return false;
    }
}

} // namespace

// Looks for ways to avoid a draw before it makes one: an input handed on, an effect at rest, a
// colour transform carried by an undrawn picture, a frame drawn on use, and last the render
// itself. On success the caller owns one reference to the frame, which may be one of its own
// inputs.
NvResult NvRenderVideoEffect(INvVideoEffect* effect, INvVideoFrame** inputs, uint32_t count,
                             INvEffectSettings* settings, INvEffectContext* context, int32_t renderFlags,
                             const SNvVideoResolution* outputResolution, INvVideoFrame** out)
{
    // Tested ahead of CheckArguments so that the result can be cleared first; each later failure
    // then leaves the caller with null.
    if (!effect || !outputResolution || !out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    NvResult r = CheckArguments(effect, inputs, count, outputResolution, out);
    if (NV_FAILED(r))
        return r;

    SPrepared prepared;
    if (NV_FAILED(
            r = Prepare(effect, inputs, count, settings, context, renderFlags, *outputResolution, &prepared)))
        return r;
    // An effect at rest over an input already in the new frame's place and format hands that input
    // on: the pass would copy it texel for texel.
    int32_t still = -1;
    // The prepared pointer equals the caller's just when neither conforming nor converting
    // replaced the frame. Format and geometry must match too, because the caller gets this input
    // in place of a newly allocated output.
    if (prepared.passThrough < 0 &&
        effect->QueryPassThroughToOutput(prepared.inputs, count, settings, prepared.output, &still) &&
        still >= 0 && uint32_t(still) < count && inputs[still] && prepared.inputs[still] == inputs[still] &&
        inputs[still]->GetPixelFormat() == prepared.outputFormat &&
        NvIsSameFrameGeometry(NvFrameGeometryOf(inputs[still]), prepared.output))
        prepared.passThrough = still;
    if (prepared.passThrough >= 0) {
        // This takes a reference of its own and Detach passes it to the caller, so the caller
        // releases the result in the same way whether it is new or an input.
        CNvComPtr<INvVideoFrame> same(inputs[prepared.passThrough]);
        *out = same.Detach();
        return NV_NOERROR;
    }
    // A colour transform over a decoded picture nothing has drawn yet, in the new frame's place:
    // the picture stays undrawn and carries the transform, and its upload draws both in one pass.
    if (count == 1 && prepared.inputs[0] == inputs[0] && prepared.outputFormat == NV_PIXFMT_GPU_RGBA8 &&
        NvPendingDeferredFrame(inputs[0]) && NvIsSameFrameGeometry(NvFrameGeometryOf(inputs[0]), prepared.output)) {
        float transform[12];
        CNvComPtr<INvVideoFrame> carried;
        // The effect must offer a transform for these settings and the carrying frame must be
        // made. If either fails, nothing is reported and the normal render below does the work.
        if (auto* colour = dynamic_cast<INvColourTransformEffect*>(effect);
            colour && colour->ColourTransform(settings, transform) &&
            NV_SUCCEEDED(NvCreateColourTransformedFrame(inputs[0], transform, carried.ReleaseAndGetAddressOf())) &&
            carried) {
            *out = carried.Detach();
            return NV_NOERROR;
        }
    }

    const bool gpuEffect = (prepared.info.flags & NV_VIDEO_EFFECT_FLAG_GPU_FRAMES) != 0;
    CNvComPtr<INvVideoFrameAllocator> allocator;
    // The output lies in the memory the effect works in, the same choice that decided where its
    // inputs were brought.
    if (NV_FAILED(r = gpuEffect ? GpuAllocator(prepared.manager.Get(), &allocator)
                                : HostAllocator(prepared.manager.Get(), &allocator)))
        return r;
    CNvComPtr<INvVideoFrame> output;
    if (NV_FAILED(r = Allocate(allocator.Get(), prepared.outputFormat, prepared.output,
                               output.ReleaseAndGetAddressOf())))
        return r;
    // Such an effect is given the allocated output and may return a frame to be drawn later. If it
    // declines or returns nothing, the output is still unused and is rendered now.
    if (auto* onUse = dynamic_cast<INvDrawOnUseEffect*>(effect)) {
        CNvComPtr<INvVideoFrame> later;
        if (onUse->DrawOnUse(prepared.inputs, count, output.Get(), settings, later.ReleaseAndGetAddressOf()) &&
            later) {
            *out = later.Detach();
            return NV_NOERROR;
        }
    }
    // A failed render leaves a pooled frame with whatever it held before: it is not handed out.
    if (NV_FAILED(r = effect->Render(prepared.inputs, count, output.Get(), settings, context, renderFlags))) {
        NvWarning() << "Failed to render effect!";
        return r;
    }
    *out = output.Detach();
    return NV_NOERROR;
}

// Draws into a frame the caller owns, so the shortcuts that return another frame do not apply
// here. Inputs are conformed to the geometry worked out from outputResolution; the output frame's
// own geometry is not consulted.
NvResult NvRenderVideoEffectToFrame(INvVideoEffect* effect, INvVideoFrame** inputs, uint32_t count,
                                    INvEffectSettings* settings, INvEffectContext* context,
                                    int32_t renderFlags, const SNvVideoResolution* outputResolution,
                                    INvVideoFrame* output)
{
    NvResult r = CheckArguments(effect, inputs, count, outputResolution, output);
    if (NV_FAILED(r))
        return r;
    // Done before anything can fail in Prepare or the draw, so the frame never keeps a claim such
    // as "opaque" about pixels that are being replaced.
    ForgetWhatTheFrameHeld(output);
    SPrepared prepared;
    if (NV_FAILED(
            r = Prepare(effect, inputs, count, settings, context, renderFlags, *outputResolution, &prepared)))
        return r;
    if (prepared.passThrough >= 0) {
        // The caller looks for the result in its own frame, so an input that passes through has to
        // be copied into it.
        NvCopyGpuVideoFrame(inputs[prepared.passThrough], output, prepared.manager.Get());
        return NV_NOERROR;
    }
    r = effect->Render(prepared.inputs, count, output, settings, context, renderFlags);
    if (NV_FAILED(r))
        NvWarning() << "Failed to render effect!";
    return r;
}

// Makes a GPU frame with the host frame's geometry and fills it, applying the frame's HDR gain
// where the target can hold it. If the upload fails, the new frame is released and the caller gets
// null.
NvResult NvUploadVideoFrameToGpu(INvVideoFrame* frame, INvVideoEffectResourceManager* manager,
                                 INvVideoFrame** out)
{
    if (!frame || !manager || !out)
        return NV_E_NULL_POINTER;
    if (IsGpu(frame))
        return NV_E_INVALID_ARGUMENT;
    *out = nullptr;
    CNvComPtr<INvVideoFrameAllocator> allocator;
    NvResult r = GpuAllocator(manager, &allocator);
    if (NV_FAILED(r))
        return r;
    // The frame's own property asks for half-float storage; without it the picture goes into 8
    // bits a channel.
    const int32_t format = frame->GetProperty(NV_FRAME_PROPERTY_UPLOAD_HALF_FLOAT).ToBool()
                               ? NV_PIXFMT_GPU_RGBA16F
                               : NV_PIXFMT_GPU_RGBA8;
    CNvComPtr<INvVideoFrame> gpu;
    if (NV_FAILED(
            r = Allocate(allocator.Get(), format, NvFrameGeometryOf(frame), gpu.ReleaseAndGetAddressOf())))
        return r;
    if (NV_FAILED(r = NvUploadVideoFrameToGpuWithHdrGain(frame, manager, gpu.Get())))
        return r;
    *out = gpu.Detach();
    return NV_NOERROR;
}

void NvLumaChromaTransform(const double scale[3], const double shift[3], float transform[12])
{
    // The looks' shaders' matrices: to Y'U'V' and back.
    const double toYuv[3][3] = {
        {0.2126, 0.7152, 0.0722}, {-0.09991, -0.33609, 0.436}, {0.615, -0.55861, -0.05639}};
    const double fromYuv[3][3] = {{1.0, 0.0, 1.28033}, {1.0, -0.21482, -0.38059}, {1.0, 2.12798, 0.0}};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k)
                sum += fromYuv[row][k] * scale[k] * toYuv[k][column];
            // Factors are stored column by column: what green adds to red (row 0, column 1) lands
            // at index 3.
            transform[column * 3 + row] = float(sum);
        }
        double offset = 0.0;
        for (int k = 0; k < 3; ++k)
            offset += fromYuv[row][k] * shift[k];
        // The shifts go through the inverse matrix alone and fill 9 to 11. A luma shift of 0.1
        // becomes 0.1 on red, green and blue, since the matrix's first column is all ones.
        transform[9 + row] = float(offset);
    }
}

// Uploads a host frame and applies the colour transform in the same pass, into a new RGBA8 frame.
// The twelve floats are handed to the copier as they are.
NvResult NvUploadVideoFrameToGpuTransformed(INvVideoFrame* frame, INvVideoEffectResourceManager* manager,
                                            const float transform[12], INvVideoFrame** out)
{
    if (!frame || !manager || !transform || !out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    CNvComPtr<INvVideoEffect> copier;
    CNvComPtr<INvVideoFrameAllocator> allocator;
    NvResult r = manager->GetHostGpuCopier(copier.ReleaseAndGetAddressOf());
    if (NV_FAILED(r) || NV_FAILED(r = GpuAllocator(manager, &allocator)))
        return r;
    // UploadTransformed belongs to this concrete copier and not to the effect interface. Another
    // kind of copier gives "not implemented", which a caller can tell apart from a failed upload.
    auto* gpuCopier = dynamic_cast<CNvHostGPUCopier*>(copier.Get());
    if (!gpuCopier)
        return NV_E_NOT_IMPLEMENTED;
    CNvComPtr<INvVideoFrame> gpu;
    if (NV_FAILED(r = Allocate(allocator.Get(), NV_PIXFMT_GPU_RGBA8, NvFrameGeometryOf(frame),
                               gpu.ReleaseAndGetAddressOf())))
        return r;
    r = gpuCopier->UploadTransformed(frame, gpu.Get(), transform);
    // The frame may come from a pool and still carry claims about an earlier picture. They are
    // cleared before the opaque mark is set, since the reverse order would take the new mark back.
    ForgetWhatTheFrameHeld(gpu.Get());
    if (NV_FAILED(r))
        return r;
    gpu->SetProperty(NV_FRAME_PROPERTY_OPAQUE, CNvVariant(true));
    *out = gpu.Detach();
    return NV_NOERROR;
}

// Brings a host frame into an existing GPU frame. The source goes to the GPU copier directly if it
// can, otherwise through a host conversion into a format that suits the copier and the target, and
// the gain is applied during the upload.
NvResult NvUploadVideoFrameToGpuWithHdrGain(INvVideoFrame* source, INvVideoEffectResourceManager* manager,
                                            INvVideoFrame* target)
{
    if (!source || !manager || !target)
        return NV_E_NULL_POINTER;
    if (IsGpu(source) || !IsGpu(target))
        return NV_E_INVALID_ARGUMENT;
    CNvComPtr<INvVideoEffect> copier;
    NvResult r = manager->GetHostGpuCopier(copier.ReleaseAndGetAddressOf());
    if (NV_FAILED(r))
        return r;
    // A frame without the property has gain 1, which changes nothing.
    const CNvVariant gainValue = source->GetProperty(NV_FRAME_PROPERTY_SDR_TO_HDR_GAIN);
    const float gain = gainValue.IsValid() ? gainValue.ToFloat() : 1.0f;

    std::vector<int32_t> formats;
    if (NV_FAILED(r = SupportedFormats(copier.Get(), 0, &formats)))
        return r;
    const int32_t sourceFormat = source->GetPixelFormat();
    const int32_t targetFormat = target->GetPixelFormat();
    const bool yuv = NvIsYuvPixFmt(sourceFormat);
    // Direct means the copier lists the format and, for a source that is not YUV, that source and
    // target agree on having alpha. YUV sources skip the alpha comparison.
    const bool direct = Contains(formats, sourceFormat) &&
                        (yuv || NvIsAlphaCapablePixFmt(sourceFormat) == NvIsAlphaCapablePixFmt(targetFormat));
    int32_t hostFormat = sourceFormat;
    if (!direct) {
        // Picks the format to convert to on the host: grey becomes YUV420P, other YUV takes the
        // first YUV format the copier lists (or its very first format if it lists none), and RGB
        // gets RGBA or RGB24 according to the target's alpha.
        if (sourceFormat == NV_PIXFMT_GRAY8) {
            hostFormat = NV_PIXFMT_YUV420P;
        } else if (yuv) {
            hostFormat = formats.front();
            for (int32_t f : formats) {
                if (NvIsYuvPixFmt(f)) {
                    hostFormat = f;
                    break;
                }
            }
        } else {
            hostFormat = NvIsAlphaCapablePixFmt(targetFormat) ? NV_PIXFMT_RGBA : NV_PIXFMT_RGB24;
        }
    }
    // The host conversions start from no packed RGB format without alpha; the GPU copier itself
    // makes such a source opaque RGBA, so it goes up as it is rather than failing.
    const bool convert =
        !direct && !(Contains(formats, sourceFormat) && !NvcHasConversionPath(sourceFormat, hostFormat));
    // Starts as the source and is replaced once a conversion has succeeded; from here on the
    // copier reads this frame and not the source.
    CNvComPtr<INvVideoFrame> upload(source);
    if (convert) {
        CNvComPtr<INvVideoEffect> hostCopier;
        if (NV_FAILED(r = manager->GetHostCopier(hostCopier.ReleaseAndGetAddressOf())))
            return r;
        CNvComPtr<INvVideoFrameAllocator> allocator;
        if (NV_FAILED(r = HostAllocator(manager, &allocator)))
            return r;
        CNvComPtr<INvVideoFrame> converted;
        if (NV_FAILED(r = Allocate(allocator.Get(), hostFormat, NvFrameGeometryOf(source),
                                   converted.ReleaseAndGetAddressOf())))
            return r;
        // A grey source is given a fixed colour space, while other sources pass theirs on. Either
        // is set before the conversion below writes the pixels.
        if (sourceFormat == NV_PIXFMT_GRAY8)
            NvSetYuvColorSpace(converted.Get(), 0, 1);
        else
            NvCopyYuvColorSpace(source, converted.Get());
        if (NV_FAILED(r = RenderTool(hostCopier.Get(), source, converted.Get())))
            return r;
        upload = converted;
    }

    // The gain lifts 8-bit material into the HDR range: only a half-float target can hold it.
    CNvComPtr<INvEffectSettings> settings;
    // A gain of 2 on an RGBA8 target is ignored, as is a gain of 1 or less on any target; the
    // settings then stay null and the copier runs without them.
    if (targetFormat == NV_PIXFMT_GPU_RGBA16F && gain > 1.0f) {
        if (NV_FAILED(r = copier->CreateEffectSettings(settings.ReleaseAndGetAddressOf())))
            return r;
        settings->SetHdrGain(gain);
    }
    r = RenderTool(copier.Get(), upload.Get(), target, settings.Get());
    // Cleared even after a failed copy, because the target may be partly written by then. The
    // opaque mark has to follow this call, which would otherwise remove it.
    ForgetWhatTheFrameHeld(target);
    // YUV pictures carry no alpha. The format tested is that of the uploaded frame, so a grey
    // source converted to YUV420P is marked opaque too.
    if (NV_SUCCEEDED(r) && NvIsYuvPixFmt(upload->GetPixelFormat()))
        target->SetProperty(NV_FRAME_PROPERTY_OPAQUE, CNvVariant(true));
    return r;
}

// Reads the rectangle as left, top, width and height. It is written to the caller's array before
// it is checked, so the values may be used just when the result is true.
bool NvFrameContentRect(INvVideoFrame* frame, int32_t rect[4])
{
    if (!frame)
        return false;
    const CNvVariant value = frame->GetProperty(NV_FRAME_PROPERTY_CONTENT_RECT);
    // A cleared property has another type and ends here, so "never set" and "taken back" look the
    // same to the caller.
    if (value.Type() != NV_VARIANT_INT4)
        return false;
    float r[4];
    // The integers pass through floats, which hold whole numbers exactly up to 16777216, far
    // beyond usual picture sides.
    value.ToRectF(r);
    SNvImagePosition position{};
    frame->GetImagePosition(&position);
    for (int k = 0; k < 4; ++k)
        rect[k] = int32_t(r[k]);
    // The rectangle must lie inside the picture: in one 1920 wide, left 100 with width 1820 passes
    // and width 1821 does not. The 64-bit sums keep large values from overflowing.
    return rect[0] >= 0 && rect[1] >= 0 && rect[2] >= 0 && rect[3] >= 0 &&
           int64_t(rect[0]) + rect[2] <= position.width && int64_t(rect[1]) + rect[3] <= position.height;
}

void NvSetFrameContentRect(INvVideoFrame* frame, const int32_t* rect)
{
    if (!frame)
        return;
    // A null rectangle clears the property, and just when there is one to clear.
    if (rect)
        frame->SetProperty(NV_FRAME_PROPERTY_CONTENT_RECT, CNvVariant(rect[0], rect[1], rect[2], rect[3]));
    else if (frame->GetProperty(NV_FRAME_PROPERTY_CONTENT_RECT).IsValid())
        frame->SetProperty(NV_FRAME_PROPERTY_CONTENT_RECT, CNvVariant());
}

// Gives the rectangle and the colour recorded for a surround, for the two GPU formats named here.
// Both properties must be present and valid; as with the content rectangle, the arrays are filled
// before the last check.
bool NvFrameSurround(INvVideoFrame* frame, int32_t rect[4], uint8_t rgba[4])
{
    if (!frame ||
        (frame->GetPixelFormat() != NV_PIXFMT_GPU_RGBA8 && frame->GetPixelFormat() != NV_PIXFMT_GPU_RGBA16F))
        return false;
    const CNvVariant value = frame->GetProperty(NV_FRAME_PROPERTY_SURROUND_RECT);
    if (value.Type() != NV_VARIANT_INT4)
        return false;
    bool ok = false;
    const int64_t packed = frame->GetProperty(NV_FRAME_PROPERTY_SURROUND_RGBA8).ToInt64(&ok);
    if (!ok || packed < 0)
        return false;
    float r[4];
    value.ToRectF(r);
    SNvImagePosition position{};
    frame->GetImagePosition(&position);
    for (int k = 0; k < 4; ++k) {
        rect[k] = int32_t(r[k]);
        // Byte k of the number is channel k, red lowest, the reverse of the packing in
        // NvSetFrameSurround.
        rgba[k] = uint8_t((packed >> (8 * k)) & 0xFF);
    }
    return rect[0] >= 0 && rect[1] >= 0 && rect[2] >= 0 && rect[3] >= 0 &&
           int64_t(rect[0]) + rect[2] <= position.width && int64_t(rect[1]) + rect[3] <= position.height;
}

void NvSetFrameSurround(INvVideoFrame* frame, const int32_t* rect, const uint8_t* rgba)
{
    if (!frame)
        return;
    if (rect && rgba) {
        // Red goes into the lowest byte: {255, 128, 0, 255} packs to 0xFF0080FF. The 64-bit type
        // keeps this positive; in 32 signed bits an alpha of 128 or more would turn it negative,
        // which the readers take as "no colour".
        const int64_t packed =
            int64_t(rgba[0]) | int64_t(rgba[1]) << 8 | int64_t(rgba[2]) << 16 | int64_t(rgba[3]) << 24;
        frame->SetProperty(NV_FRAME_PROPERTY_SURROUND_RGBA8, CNvVariant(packed));
        frame->SetProperty(NV_FRAME_PROPERTY_SURROUND_RECT, CNvVariant(rect[0], rect[1], rect[2], rect[3]));
    } else if (frame->GetProperty(NV_FRAME_PROPERTY_SURROUND_RECT).IsValid()) {
        // Removing the rectangle is enough: NvFrameSurround tests it first and does not reach a
        // colour left behind.
        frame->SetProperty(NV_FRAME_PROPERTY_SURROUND_RECT, CNvVariant());
    }
}

bool NvSolidRgba8Colour(INvVideoFrame* frame, uint8_t rgba[4])
{
    if (!frame || frame->GetPixelFormat() != NV_PIXFMT_GPU_RGBA8)
        return false;
    bool ok = false;
    const int64_t packed = frame->GetProperty(NV_FRAME_PROPERTY_SOLID_RGBA8).ToInt64(&ok);
    // Negative is the mark ForgetWhatTheFrameHeld writes when new pixels replace a solid picture.
    if (!ok || packed < 0)
        return false;
    for (int c = 0; c < 4; ++c)
        rgba[c] = uint8_t((packed >> (8 * c)) & 0xFF);
    return true;
}

// Reads the whole texture back and compares its pixels, so it needs a current render context and
// costs a full download. When the pixels differ or the download fails it returns false and leaves
// an earlier mark as it was.
bool NvMarkSolidRgba8Frame(INvVideoFrame* frame)
{
    CZebContext* context = CZebContext::GetCurrent();
    CZebTexture* texture = frame ? frame->GetTexture() : nullptr;
    if (!context || !texture || frame->GetPixelFormat() != NV_PIXFMT_GPU_RGBA8 ||
        texture->Format() != ZEB_FORMAT_RGBA8)
        return false;
    const SZebSize size = texture->Size();
    if (size.width <= 0 || size.height <= 0)
        return false;
    // One 32-bit value a pixel: a 1920 × 1080 frame takes 8294400 bytes here, with rows packed at
    // width × 4.
    std::vector<uint32_t> pixels(size_t(size.width) * size_t(size.height));
    if (!context->DownloadTextureImage(texture, pixels.data(), size.width * 4, 0, 0, size.width, size.height,
                                       0, 0))
        return false;
    const uint32_t first = pixels.front();
    // Whole pixels are compared, alpha included, so two equal colours with different alpha are not
    // one solid colour.
    for (const uint32_t p : pixels)
        if (p != first)
            return false;
    uint8_t bytes[4];
    // Copying the bytes in memory order puts red first whatever the machine's byte order; the
    // packing then matches what NvSolidRgba8Colour unpacks.
    std::memcpy(bytes, &first, 4);
    const int64_t packed =
        int64_t(bytes[0]) | int64_t(bytes[1]) << 8 | int64_t(bytes[2]) << 16 | int64_t(bytes[3]) << 24;
    frame->SetProperty(NV_FRAME_PROPERTY_SOLID_RGBA8, CNvVariant(packed));
    return true;
}

// Copies a GPU frame into a new host frame of the wanted format and the same geometry, in one step
// or by way of YUV420P. A non-null hdrInfo must point to two floats.
NvResult NvDownloadVideoFrameToHost(INvVideoFrame* frame, INvVideoEffectResourceManager* manager,
                                    int32_t pixelFormat, int32_t yuvColorMatrix, int32_t colorTransfer,
                                    const float* hdrInfo, INvVideoFrame** out)
{
    if (!frame || !manager || !out)
        return NV_E_NULL_POINTER;
    if (!IsGpu(frame))
        return NV_E_INVALID_ARGUMENT;
    *out = nullptr;
    // A request for RGB24, for example, is not in the direct list: the GPU copier writes YUV420P
    // and the host copier makes RGB24 from it.
    const int32_t direct = IsDirectDownloadFormat(pixelFormat) ? pixelFormat : NV_PIXFMT_YUV420P;
    CNvComPtr<INvVideoFrameAllocator> allocator;
    NvResult r = HostAllocator(manager, &allocator);
    if (NV_FAILED(r))
        return r;
    const SNvFrameGeometry geometry = NvFrameGeometryOf(frame);
    CNvComPtr<INvVideoFrame> host;
    if (NV_FAILED(r = Allocate(allocator.Get(), direct, geometry, host.ReleaseAndGetAddressOf())))
        return r;
    CNvComPtr<INvVideoEffect> copier;
    if (NV_FAILED(r = manager->GetHostGpuCopier(copier.ReleaseAndGetAddressOf())))
        return r;
    // Matrix, transfer and HDR information go onto the host frame before the copier runs, so they
    // are there while it writes. A transfer of 0 leaves that property unset.
    if (NvIsYuvPixFmt(direct))
        NvSetYuvColorMatrix(host.Get(), yuvColorMatrix);
    if (colorTransfer != 0)
        host->SetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER, CNvVariant(colorTransfer));
    if (hdrInfo)
        host->SetProperty(
            NV_FRAME_PROPERTY_HDR_INFO,
            CNvVariant(CNvByteArray(reinterpret_cast<const char*>(hdrInfo), 2 * sizeof(float))));
    if (NV_FAILED(r = RenderTool(copier.Get(), frame, host.Get())))
        return r;
    // The frame already has the wanted format, so the second conversion is skipped.
    if (direct == pixelFormat) {
        *out = host.Detach();
        return NV_NOERROR;
    }

    CNvComPtr<INvVideoEffect> hostCopier;
    if (NV_FAILED(r = manager->GetHostCopier(hostCopier.ReleaseAndGetAddressOf())))
        return r;
    CNvComPtr<INvVideoFrame> asked;
    if (NV_FAILED(r = Allocate(allocator.Get(), pixelFormat, geometry, asked.ReleaseAndGetAddressOf())))
        return r;
    // Recorded before the copy, so the copier sees the colour space it is asked to write.
    if (NvIsYuvPixFmt(pixelFormat))
        NvSetYuvColorMatrix(asked.Get(), yuvColorMatrix);
    if (NV_FAILED(r = RenderTool(hostCopier.Get(), host.Get(), asked.Get())))
        return r;
    // Read back from the intermediate frame and not from the hdrInfo argument, so information the
    // frame holds after the copy reaches the caller as well.
    const CNvByteArray info = host->GetProperty(NV_FRAME_PROPERTY_HDR_INFO).ToByteArray();
    if (!info.isEmpty())
        asked->SetProperty(NV_FRAME_PROPERTY_HDR_INFO, CNvVariant(info));
    *out = asked.Detach();
    return NV_NOERROR;
}

NvResult NvDownloadVideoFrameToHostSimple(INvVideoFrame* frame, INvVideoEffectResourceManager* manager,
                                          int32_t pixelFormat, INvVideoFrame** out)
{
    // Matrix 0, no transfer and no HDR information, the same values ConvertInput uses for its
    // downloads.
    return NvDownloadVideoFrameToHost(frame, manager, pixelFormat, 0, 0, nullptr, out);
}

void NvSetYuvColorMatrix(INvVideoFrame* frame, int32_t value)
{
    if (frame)
        frame->SetProperty(NV_FRAME_PROPERTY_YUV_COLOR_MATRIX, CNvVariant(value));
}

bool NvIsExternalGpuEffectName(const CNvByteArray& name)
{
    // The comparison is exact, so the name must match in case and spacing.
    return name == "ar scene" || name == "face unity" || name == "sense time" || name == "custom gpu";
}

SNvFrameGeometry NvFrameGeometryOf(INvVideoFrame* frame)
{
    SNvFrameGeometry g;
    frame->GetImagePosition(&g.position);
    frame->GetPixelAspectRatio(&g.pixelAspectRatio);
    frame->GetProxyScale(&g.proxyScale);
    g.rotation = frame->GetDisplayRotation();
    return g;
}

// A match lets ConformGeometry skip the resizer and lets NvRenderVideoEffect return an input as
// its output. A part added to the geometry must therefore be compared here too, or frames that
// differ in it would be taken as equal.
bool NvIsSameFrameGeometry(const SNvFrameGeometry& a, const SNvFrameGeometry& b)
{
    return a.rotation == b.rotation && a.position == b.position &&
           NvIsRationalEqual(a.pixelAspectRatio, b.pixelAspectRatio) &&
           NvIsRationalEqual(a.proxyScale, b.proxyScale);
}
