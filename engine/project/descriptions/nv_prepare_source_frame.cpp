/*
 * Fits a decoded GPU frame to the target canvas in two passes, each drawing into a newly allocated
 * frame. NvPrepareSourceFrame decides whether work is needed, has NvConvertToSquarePixels remove
 * rotation and pixel aspect, then hands the result to NvPlaceSourceFrame, which draws it with the
 * placement computed from the description and may lay it over a blurred copy. Past the argument
 * checks, a missing effect, frame or settings object is not an error: the pass hands on the best
 * frame it has. References travel in CNvComPtr and leave through Detach().
 */
#include "engine/project/descriptions/nv_prepare_source_frame.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_compositor.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_gpu_resizer.h"
#include "engine/effects/nv_gpu_transform2d.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_pixel_helpers.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/project/descriptions/nv_source_frame_desc.h"

#include <algorithm>
#include <cmath>

namespace {

// Fit mode with pan-and-scan: the frame covers the whole output (the blurred background's source).
constexpr int32_t kCoverRenderFlags = NV_GPU_RESIZER_OPTION_FIT | (1 << NV_GPU_RESIZER_OPTION_VARIANT_SHIFT);
// Passed to the blur as it stands, not scaled to the target size.
constexpr float kBackgroundBlurRadius = 64.0f;

// Holds the input frame in an owning pointer, so that an untouched frame and a newly rendered one
// leave the functions below by the same Detach().
CNvComPtr<INvVideoFrame> Keep(INvVideoFrame* frame)
{
    return CNvComPtr<INvVideoFrame>(frame);
}

// Intermediate frames follow the input's precision: a high-precision input gets half-float
// targets, so its values are not squeezed into 8 bits between passes.
int32_t TextureFormatOf(INvVideoFrame* frame)
{
    return NvIsHighPrecisionTexturePixFmt(frame->GetPixelFormat()) ? NV_PIXFMT_GPU_RGBA16F
                                                                   : NV_PIXFMT_GPU_RGBA8;
}

// Gives null on failure, so callers test the pointer and need no result code. The frame is tagged
// with the given pixel aspect and proxy scale, which must match the size asked for.
CNvComPtr<INvVideoFrame> Allocate(INvVideoFrameAllocator* allocator, int32_t format, int32_t width,
                                  int32_t height, const SNvRational& par, const SNvRational& proxy)
{
    const SNvImagePosition pos = {width, height, 0, 0};
    CNvComPtr<INvVideoFrame> frame;
    if (NV_FAILED(
            allocator->AllocateVideoFrame(format, &pos, &par, &proxy, 0, frame.ReleaseAndGetAddressOf())))
        frame.Reset();
    return frame;
}

// Same convention as Allocate: null stands for failure. Each render gets a fresh settings object,
// so no parameter carries over from an earlier one.
CNvComPtr<INvEffectSettings> NewSettings(INvVideoEffect* effect)
{
    CNvComPtr<INvEffectSettings> settings;
    if (NV_FAILED(effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf())))
        settings.Reset();
    return settings;
}

bool Render(INvVideoEffect* effect, INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
            INvEffectSettings* settings, int32_t flags)
{
    return NV_SUCCEEDED(effect->Render(inputs, count, output, settings, nullptr, flags));
}

// The blurred, filled copy of the frame under the placed one; null when any step cannot be made
// (the getters log what is missing).
CNvComPtr<INvVideoFrame> OverBlurredBackground(INvVideoFrame* frame, INvVideoFrame* placed,
                                               INvVideoEffectResourceManager* manager,
                                               INvVideoFrameAllocator* allocator, const SNvRational& par,
                                               const SNvRational& proxy, int32_t width, int32_t height)
{
    // The placed frame's format was chosen by the same rule from the same input, so both layers
    // and the composite agree.
    const int32_t format = TextureFormatOf(frame);
    CNvComPtr<INvVideoEffect> resizer, blur, compositor;
    if (NV_FAILED(manager->GetGpuResizer(resizer.ReleaseAndGetAddressOf())) || !resizer)
        return {};
    CNvComPtr<INvEffectSettings> resizerSettings = NewSettings(resizer.Get());
    CNvComPtr<INvVideoFrame> filled = Allocate(allocator, format, width, height, par, proxy);
    if (!resizerSettings || !filled)
        return {};
    resizerSettings->SetFloatParam(NV_GPU_RESIZER_PARAM_PAN, 0);
    resizerSettings->SetFloatParam(NV_GPU_RESIZER_PARAM_FILL_BLEND, 1);
    INvVideoFrame* source[1] = {frame};
    // Starts from the unplaced frame, so neither the motion nor the source rectangle of the
    // placement affects the background.
    if (!Render(resizer.Get(), source, 1, filled.Get(), resizerSettings.Get(), kCoverRenderFlags))
        return {};

    if (NV_FAILED(manager->GetFastBlur(blur.ReleaseAndGetAddressOf())) || !blur)
        return {};
    CNvComPtr<INvEffectSettings> blurSettings = NewSettings(blur.Get());
    CNvComPtr<INvVideoFrame> blurred = Allocate(allocator, format, width, height, par, proxy);
    if (!blurSettings || !blurred)
        return {};
    blurSettings->SetFloatParam(NV_FAST_BLUR_PARAM_RADIUS, kBackgroundBlurRadius);
    // The blur reads one frame and writes another; filled has to stay alive until this render has
    // been issued.
    INvVideoFrame* toBlur[1] = {filled.Get()};
    if (!Render(blur.Get(), toBlur, 1, blurred.Get(), blurSettings.Get(), 0))
        return {};

    if (NV_FAILED(manager->GetGpuCompositor(compositor.ReleaseAndGetAddressOf())) || !compositor)
        return {};
    CNvComPtr<INvEffectSettings> compositorSettings = NewSettings(compositor.Get());
    CNvComPtr<INvVideoFrame> composite = Allocate(allocator, format, width, height, par, proxy);
    if (!compositorSettings || !composite)
        return {};
    // Both layers drawn normally and opaque: an unset array would read as opacity 0.
    const int32_t modes[2] = {0, 0};
    const float opacities[2] = {1.0f, 1.0f};
    compositorSettings->SetIntArray(NV_GPU_COMPOSITOR_PARAM_MODES, modes, 2);
    compositorSettings->SetFloatArray(NV_GPU_COMPOSITOR_PARAM_OPACITIES, opacities, 2);
    // Bottom layer first. The placed frame's background colour is black at alpha 0.2 in this case,
    // not opaque, which lets the blurred layer show around the picture.
    INvVideoFrame* layers[2] = {blurred.Get(), placed};
    if (!Render(compositor.Get(), layers, 2, composite.Get(), compositorSettings.Get(), 0))
        return {};
    return composite;
}

// Whether a frame that already has the target's format is still moved by its placement (an image
// motion, a region of interest or a source rectangle).
bool MovesOnItsOwnCanvas(INvVideoFrame* frame, const SNvVideoResolution& target,
                         const CNvSourceVideoFrameDesc& d)
{
    // The same rectangle serves as frame and target, so the fitting scale is 1 and what remains
    // comes from the description. Zooming in at progress 0 gives scale 1 and counts as still; at
    // progress 0.5 it gives 1.05 and counts as moved.
    const CNvRectF canvas = NvFrameCanvasRect(frame);
    const SNvSourcePlacement p = NvComputeSourcePlacement(d, target, canvas, canvas, false);
    constexpr float kStill = 1e-4f;
    const float width = canvas.right - canvas.left;
    // identity covers only aspect and source rectangle, so scale and offsets need their own tests.
    // The offset tolerance grows with the canvas: 0.192 units for a width of 1920.
    return !p.identity || std::fabs(p.scaleX - 1) > kStill || std::fabs(p.scaleY - 1) > kStill ||
           std::fabs(p.offsetX) > kStill * width || std::fabs(p.offsetY) > kStill * width;
}

} // namespace

int32_t NvSquarePixelResizeKind(INvVideoFrame* frame)
{
    if (!frame)
        return 0;
    // Preset to square, so a getter that writes nothing leaves the frame counted as square.
    SNvRational par = {1, 1};
    frame->GetPixelAspectRatio(&par);
    // The mask brings the turn into 0 to 3, so 5 quarter turns count as 1.
    const int32_t rotation = frame->GetDisplayRotation() & 3;
    // Tested before the pixel aspect: a turned frame with non-square pixels must report 1, or its
    // sides would not be exchanged. The aspect is still applied, through the width computed in
    // NvConvertToSquarePixels.
    if (rotation == 1 || rotation == 3)
        return 1;
    // A ratio with a zero or negative term is ignored and treated as square.
    if (rotation == 2 || (par.num != par.den && par.num > 0 && par.den > 0))
        return 2;
    return 0;
}

// After the null checks this returns NV_NOERROR even if the resize fails, with the original frame
// in *out. A caller that must know whether the frame was converted has to compare the pointers.
NvResult NvConvertToSquarePixels(INvVideoFrame* frame, INvVideoEffectResourceManager* manager,
                                 INvVideoFrameAllocator* allocator, INvVideoFrame** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    if (!frame)
        return NV_E_NULL_POINTER;
    CNvComPtr<INvVideoFrame> result = Keep(frame);
    const int32_t kind = NvSquarePixelResizeKind(frame);
    if (kind != 0 && manager && allocator) {
        SNvImagePosition pos = {0, 0, 0, 0};
        SNvRational par = {1, 1}, proxy = {1, 1};
        frame->GetImagePosition(&pos);
        frame->GetPixelAspectRatio(&par);
        frame->GetProxyScale(&proxy);
        const double p = par.num > 0 && par.den > 0 ? double(par.num) / par.den : 1.0;
        // Square pixels keep the display shape: the width carries the pixel aspect ratio, and a
        // quarter turn exchanges the sides.
        const int32_t displayWidth = std::max(1, int32_t(std::floor(pos.width * p + 0.5)));
        // Example: 1440x1080 at pixel aspect 4:3 has a display width of 1920, giving 1920x1080
        // upright and 1080x1920 after a quarter turn. The lower bound of 1 keeps a tiny or empty
        // frame from asking for a zero-sized target.
        const int32_t width = kind == 1 ? std::max(1, pos.height) : displayWidth;
        const int32_t height = kind == 1 ? displayWidth : std::max(1, pos.height);
        CNvComPtr<INvVideoEffect> resizer;
        CNvComPtr<INvVideoFrame> square;
        if (NV_SUCCEEDED(manager->GetGpuResizer(resizer.ReleaseAndGetAddressOf())) && resizer)
            square = Allocate(allocator, TextureFormatOf(frame), width, height, SNvRational{1, 1}, proxy);
        CNvComPtr<INvEffectSettings> settings =
            resizer ? NewSettings(resizer.Get()) : CNvComPtr<INvEffectSettings>();
        INvVideoFrame* inputs[1] = {frame};
        // The target already has the display shape, so fitting needs no bars. Rotation is not
        // passed here; the resizer has only the input frame to take it from.
        if (square && settings &&
            Render(resizer.Get(), inputs, 1, square.Get(), settings.Get(), NV_GPU_RESIZER_OPTION_FIT))
            result = square;
    }
    *out = result.Detach();
    return NV_NOERROR;
}

NvResult NvPlaceSourceFrame(INvVideoFrame* frame, const SNvVideoResolution& target,
                            INvVideoEffectResourceManager* manager, INvVideoFrameAllocator* allocator,
                            const CNvSourceVideoFrameDesc& d, bool nearEqualAspect, INvVideoFrame** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    if (!frame)
        return NV_E_NULL_POINTER;
    CNvComPtr<INvVideoFrame> result = Keep(frame);
    const SNvRational par = {target.pixelAspectNum, target.pixelAspectDen};
    const SNvRational proxy = {target.proxyScaleNum, target.proxyScaleDen};
    CNvComPtr<INvVideoEffect> transform;
    CNvComPtr<INvVideoFrame> placed;
    if (manager && allocator &&
        NV_SUCCEEDED(manager->GetGpuTransform2D(transform.ReleaseAndGetAddressOf())) && transform)
        placed = Allocate(allocator, TextureFormatOf(frame), target.width, target.height, par, proxy);
    // Settings exist only if the transform and the target frame do, so the single test of s below
    // covers all three.
    CNvComPtr<INvEffectSettings> s = placed ? NewSettings(transform.Get()) : CNvComPtr<INvEffectSettings>();
    if (!s) {
        *out = result.Detach();
        return NV_NOERROR;
    }

    // The target rectangle is read from the allocated frame, which is why allocation comes before
    // the placement is computed.
    const SNvSourcePlacement p = NvComputeSourcePlacement(d, target, NvFrameCanvasRect(frame),
                                                          NvFrameCanvasRect(placed.Get()), nearEqualAspect);
    s->SetColorParam(NV_GPU_TRANSFORM2D_PARAM_BACKGROUND_COLOR, p.background[0], p.background[1],
                     p.background[2], p.background[3]);
    if (NvIsHighPrecisionTexturePixFmt(frame->GetPixelFormat()))
        s->SetHdrGain(d.highPrecisionParameter);
    s->SetBoolParam(NV_GPU_TRANSFORM2D_PARAM_MIPMAP, p.fill);
    s->SetFloatParam(NV_GPU_TRANSFORM2D_PARAM_SCALE_X, p.scaleX);
    s->SetFloatParam(NV_GPU_TRANSFORM2D_PARAM_SCALE_Y, p.scaleY);
    // The frame should arrive upright, since NvPrepareSourceFrame converts it first. The
    // description's extraRotation turns only the motion regions, inside the placement.
    s->SetFloatParam(NV_GPU_TRANSFORM2D_PARAM_ROTATION, 0);
    // For the zoom modes the anchor is the picture's centre and the translation stays 0, so the
    // picture grows and shrinks in place. Region motion fills in all of these values.
    s->SetFloatParam(NV_GPU_TRANSFORM2D_PARAM_ANCHOR_X, p.centreX);
    s->SetFloatParam(NV_GPU_TRANSFORM2D_PARAM_ANCHOR_Y, p.centreY);
    s->SetFloatParam(NV_GPU_TRANSFORM2D_PARAM_TRANS_X, p.offsetX);
    s->SetFloatParam(NV_GPU_TRANSFORM2D_PARAM_TRANS_Y, p.offsetY);
    s->SetFloatParam(NV_GPU_TRANSFORM2D_PARAM_CROP_LEFT, p.sourceRect[0]);
    s->SetFloatParam(NV_GPU_TRANSFORM2D_PARAM_CROP_TOP, p.sourceRect[1]);
    s->SetFloatParam(NV_GPU_TRANSFORM2D_PARAM_CROP_RIGHT, p.sourceRect[2]);
    s->SetFloatParam(NV_GPU_TRANSFORM2D_PARAM_CROP_BOTTOM, p.sourceRect[3]);
    s->SetFloatParam(NV_GPU_TRANSFORM2D_PARAM_OPACITY, p.transformParameter);
    INvVideoFrame* inputs[1] = {frame};
    // Each stage replaces result only once it has succeeded: a failed transform leaves the input
    // frame, which may not have the target's size, and a failed background leaves the placed
    // frame.
    if (Render(transform.Get(), inputs, 1, placed.Get(), s.Get(), 0)) {
        result = placed;
        if (p.blurredBackground) {
            CNvComPtr<INvVideoFrame> composite = OverBlurredBackground(
                frame, placed.Get(), manager, allocator, par, proxy, target.width, target.height);
            if (composite)
                result = composite;
        }
    }
    *out = result.Detach();
    return NV_NOERROR;
}

// Success with a null *out means that the caller goes on with its own frame. Otherwise *out holds
// a reference that the caller must release, possibly to the input frame itself if the effects
// could not be had.
NvResult NvPrepareSourceFrame(INvVideoFrame* frame, const SNvVideoResolution& target,
                              INvVideoEffectResourceManager* manager, INvVideoFrameAllocator* allocator,
                              const CNvSourceVideoFrameDesc& description, INvVideoFrame** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    if (!frame)
        return NV_E_NULL_POINTER;
    bool nearEqualAspect = false;
    if (!NvFrameNeedsConforming(frame, target, false, &nearEqualAspect) &&
        !MovesOnItsOwnCanvas(frame, target, description))
        return NV_NOERROR;
    // Checked only once there is work to do, so a frame that already conforms passes without a
    // manager or an allocator.
    if (!manager || !allocator)
        return NV_E_NULL_POINTER;
    CNvComPtr<INvVideoFrame> square;
    // The result needs no check: with a non-null frame and output pointer the call always succeeds
    // and sets square. nearEqualAspect was measured on the original frame, before this conversion.
    NvConvertToSquarePixels(frame, manager, allocator, square.ReleaseAndGetAddressOf());
    return NvPlaceSourceFrame(square.Get(), target, manager, allocator, description, nearEqualAspect, out);
}
