// The effect nodes users attach to a clip, a track or the whole timeline: check the effect is active
// at the output time, fill its settings from the project, choose the output size, render, then
// weaken the result by the effect's strength and confine it to its mask. Timeline captions and
// stickers over 360-degree video render flat and are mapped onto the panorama. An effect that cannot
// be made or that draws nothing hands the node's input on unchanged, so it never blanks the picture.

#include "engine/pipeline/nv_streaming_filter_nodes.h"

#include "engine/effects/nv_blend_with_mask.h"
#include "engine/effects/nv_custom_gpu.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/effects/nv_panoramic_mapping.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_shape_mask.h"
#include "engine/effects/nv_storyboard_desc.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_fade.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_panorama_view.h"
#include "engine/foundation/nv_pixel_helpers.h"
#include "engine/foundation/nv_rational.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/pipeline/nv_streaming_video_processor.h"
#include "engine/pipeline/nv_streaming_operation.h"
#include "engine/project/descriptions/nv_engine_sizing.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_aspect_ratio.h"
#include "engine/project/nv_clip_callback.h"
#include "engine/project/nv_fx_description.h"
#include "engine/project/nv_timeline_callback.h"
#include "engine/project/nv_track_callback.h"
#include "engine/project/nv_video_clip_property_names.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// pi / 180 and its inverse: 90 degrees become about 1.5708 radians, and the second factor turns
// them back into 90.
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.29578f;

// Empty both when the node has no such pin and when the pin carries no frame, so callers need a
// single test for a missing input.
CNvComPtr<INvVideoFrame> PinFrame(const CNvBaseStreamingGraphNode* node, uint32_t pin)
{
    return pin < node->pins.size() ? node->pins[pin].frame : CNvComPtr<INvVideoFrame>();
}

SNvEffectInfo InfoOf(INvVideoEffect* effect)
{
    SNvEffectInfo info;
    effect->GetEffectInfo(&info);
    return info;
}

// A null frame counts as not high precision, so the nodes can ask this of pins that carry no
// frame.
bool IsHighPrecision(INvVideoFrame* frame)
{
    return frame && NvIsHighPrecisionTexturePixFmt(frame->GetPixelFormat());
}

// The strength and mask stages combine two pictures as one, which needs equal size, equal position
// fields, equal pixel aspect and equal proxy scale. On a mismatch both stages leave their output
// empty, and StrengthAndMask then keeps the picture it had.
bool SameGeometry(INvVideoFrame* a, INvVideoFrame* b)
{
    SNvImagePosition pa{}, pb{};
    a->GetImagePosition(&pa);
    b->GetImagePosition(&pb);
    SNvRational aa{1, 1}, ab{1, 1}, xa{1, 1}, xb{1, 1};
    a->GetPixelAspectRatio(&aa);
    b->GetPixelAspectRatio(&ab);
    a->GetProxyScale(&xa);
    b->GetProxyScale(&xb);
    return pa.width == pb.width && pa.height == pb.height && pa.reserved1 == pb.reserved1 && pa.reserved2 == pb.reserved2 &&
           NvIsRationalEqual(aa, ab) && NvIsRationalEqual(xa, xb);
}

// Makes a frame whose last two position fields are zero. Without an allocator, or when it fails,
// the result is empty: the Reset drops whatever a failed call may have left in the pointer, so
// callers only test for an empty frame.
CNvComPtr<INvVideoFrame> Allocate(CNvStreamingVideoProcessor* processor, int32_t width, int32_t height,
                                  const SNvRational& aspect, const SNvRational& proxy, int32_t format)
{
    CNvComPtr<INvVideoFrame> frame;
    INvVideoFrameAllocator* allocator = processor->GpuAllocator();
    const SNvImagePosition position{width, height, 0, 0};
    if (!allocator || NV_FAILED(allocator->AllocateVideoFrame(format, &position, &aspect, &proxy, 0,
                                                              frame.ReleaseAndGetAddressOf())))
        frame.Reset();
    return frame;
}

// Takes over the whole position of the model frame, its reserved fields included, where Allocate
// sets them to zero. The copy therefore passes SameGeometry against its model. The mask stage
// relies on this: it compares the node's input with the frame the strength stage allocated here.
CNvComPtr<INvVideoFrame> AllocateLikeGeometry(CNvStreamingVideoProcessor* processor, INvVideoFrame* like,
                                              int32_t format)
{
    SNvImagePosition position{};
    like->GetImagePosition(&position);
    SNvRational aspect{1, 1}, proxy{1, 1};
    like->GetPixelAspectRatio(&aspect);
    like->GetProxyScale(&proxy);
    CNvComPtr<INvVideoFrame> frame;
    INvVideoFrameAllocator* allocator = processor->GpuAllocator();
    if (!allocator || NV_FAILED(allocator->AllocateVideoFrame(format, &position, &aspect, &proxy, 0,
                                                              frame.ReleaseAndGetAddressOf())))
        frame.Reset();
    return frame;
}

// The property packs a fraction into 64 bits, numerator in the upper half and denominator in the
// lower: 0x0000000100000002 reads as 1/2. A half that is zero, or that turns negative as a signed
// 32-bit number, is refused, and *scale then keeps its old value, so a caller may only use it
// after true.
bool UnpackProxyScale(const CNvVariant& value, SNvRational* scale)
{
    if (!value.IsValid())
        return false;
    const uint64_t packed = value.ToUInt64();
    const int32_t num = int32_t(uint32_t(packed >> 32));
    const int32_t den = int32_t(uint32_t(packed & 0xFFFFFFFFu));
    if (num <= 0 || den <= 0)
        return false;
    *scale = SNvRational{num, den};
    return true;
}

// Describes a frame as a render size. The HDR mode is not read from the frame, so the caller has
// to supply it.
SNvVideoResolution ResolutionOfFrame(INvVideoFrame* frame, int32_t hdrMode)
{
    SNvImagePosition position{};
    frame->GetImagePosition(&position);
    SNvRational aspect{1, 1}, proxy{1, 1};
    frame->GetPixelAspectRatio(&aspect);
    frame->GetProxyScale(&proxy);
    return SNvVideoResolution{position.width, position.height, aspect.num, aspect.den, proxy.num, proxy.den,
                              hdrMode};
}

// Plain width over height, without the pixel aspect: 1920x1080 gives about 1.78. A frame of zero
// height gives 1 instead of a division by zero.
float FrameRatio(INvVideoFrame* frame)
{
    SNvImagePosition position{};
    frame->GetImagePosition(&position);
    return position.height > 0 ? float(position.width) / float(position.height) : 1.0f;
}

// The effect's output in *result; false when the effect drew nothing (logged once per effect name),
// and its node then hands its input on as it came in: a failing effect must not blank the picture.
bool RenderNodeEffect(CNvStreamingVideoProcessor* processor, INvVideoEffect* effect, const CNvByteArray& name,
                      std::vector<INvVideoFrame*>& inputs, INvEffectSettings* settings,
                      INvEffectContext* context, const SNvVideoResolution& size,
                      CNvComPtr<INvVideoFrame>* result)
{
    if (NV_SUCCEEDED(NvRenderVideoEffect(effect, inputs.data(), uint32_t(inputs.size()), settings, context, 0,
                                         &size, result->ReleaseAndGetAddressOf())) &&
        *result)
        return true;
    processor->NoteRenderFailure(name);
    return false;
}

// Strength and mask stages after the effect's render (one pin, with settings).
CNvComPtr<INvVideoFrame> StrengthAndMask(CNvStreamingVideoGraph* graph, INvVideoFrame* input,
                                         const CNvComPtr<INvVideoFrame>& result, INvVideoEffect* effect,
                                         CNvAppFxInstance* instance, INvEffectSettings* settings)
{
    // kept is the best picture so far. Each stage replaces it only when it delivers a frame, so a
    // failed strength or mask stage costs that stage alone and not the effect. Strength comes
    // first and the mask then works on the weakened picture, so both settings hold inside the
    // region.
    CNvComPtr<INvVideoFrame> kept = result;
    const float strength = settings->GetFilterIntensity();
    const bool invert = settings->GetIntensityFlag() != 0;
    // Full strength needs no blending and is skipped, within a tolerance of 0.001. Inverted
    // strength may not be skipped here: 1 inverted means progress 0, which shows only the input.
    if (!(std::fabs(strength - 1.0f) < 0.001f && !invert)) {
        CNvComPtr<INvVideoFrame> blended;
        BlendWithEffectStrength(graph, input, result.Get(), effect, strength, invert, &blended);
        if (blended)
            kept = blended;
    }
    if (settings->GetRegionEnabled()) {
        CNvComPtr<INvVideoFrame> masked;
        ApplyEffectMask(graph, input, kept.Get(), effect, instance, settings, &masked);
        if (masked)
            kept = masked;
    }
    return kept;
}

} // namespace

void BlendWithEffectStrength(CNvStreamingVideoGraph* graph, INvVideoFrame* input, INvVideoFrame* effectOutput,
                             INvVideoEffect*, float strength, bool invert, CNvComPtr<INvVideoFrame>* out)
{
    out->Reset();
    if (!input || !effectOutput || !SameGeometry(input, effectOutput))
        return;
    // At zero strength the input itself is the answer and no render is needed. Inverted, zero
    // means the full effect, so that case goes on to the fade.
    if (std::fabs(strength) < 0.001f && !invert) {
        *out = CNvComPtr<INvVideoFrame>(input);
        return;
    }
    CNvStreamingVideoProcessor* processor = graph->processor;
    CNvComPtr<INvVideoEffect> fade = processor->GetEffect("video fade");
    if (!fade)
        return;
    CNvComPtr<INvEffectSettings> settings;
    fade->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    if (!settings)
        return;
    // The target follows the precision of the effect's output, so that blending does not reduce a
    // high-precision picture. It is a new frame: both sources stay untouched, and *out is set only
    // once the render has succeeded.
    CNvComPtr<INvVideoFrame> target =
        AllocateLikeGeometry(processor, effectOutput, IsHighPrecision(effectOutput) ? 13 : 12);
    if (!target)
        return;
    // The fade shows input 0 at progress 0 and input 1 at 1. Inverted, the strength measures the
    // input's share rather than the effect's: the effect shows at 1 - strength. The premultiply switch
    // stays off: the effect's output is not weighed by the input's alpha.
    settings->SetFloatParam(NV_VIDEO_FADE_PARAM_PROGRESS, invert ? 1.0 - double(strength) : double(strength));
    // Worked through: strength 0.3 gives progress 0.3, so the effect has a 30 percent share. The
    // same strength inverted gives progress 0.7, which leaves the input 30 percent.
    settings->SetBoolParam(NV_VIDEO_FADE_PARAM_PREMULTIPLY, false);
    INvVideoFrame* inputs[] = {input, effectOutput};
    const SNvVideoResolution size = ResolutionOfFrame(target.Get(), 0);
    if (NV_FAILED(NvRenderVideoEffectToFrame(fade.Get(), inputs, 2, settings.Get(), nullptr, 0, &size,
                                             target.Get())))
        return;
    *out = target;
}

void ApplyEffectMask(CNvStreamingVideoGraph* graph, INvVideoFrame* input, INvVideoFrame* effectOutput,
                     INvVideoEffect*, CNvAppFxInstance* instance, INvEffectSettings* settings,
                     CNvComPtr<INvVideoFrame>* out)
{
    out->Reset();
    if (!input || !effectOutput || !settings || !SameGeometry(input, effectOutput))
        return;
    CNvComPtr<CNvFxArbitraryData> regionData;
    settings->GetRegionData(regionData.ReleaseAndGetAddressOf());
    // The cast gives null when there is no region data or when it is of another type, and both
    // then count as no region. region is a bare pointer into regionData, which has to stay in
    // scope until the mask has been rendered.
    auto* region = dynamic_cast<CNvMaskGeneratorRegionInfo*>(regionData.Get());
    const CNvString description = settings->GetRegionStoryboardDescription();
    // With neither a shape nor a mask storyboard there is nothing to confine, so the effect's
    // output passes whole. When both are set the storyboard wins, because its branch is tested
    // first below.
    if ((!region || region->IsEmpty()) && description.isEmpty()) {
        *out = CNvComPtr<INvVideoFrame>(effectOutput);
        return;
    }
    CNvStreamingVideoProcessor* processor = graph->processor;
    const int32_t format = IsHighPrecision(effectOutput) ? 13 : 12;
    SNvImagePosition position{};
    effectOutput->GetImagePosition(&position);
    // The halved size goes together with a doubled proxy denominator, so the mask still stands for
    // the same full picture: 1920x1080 at proxy 1/1 becomes 960x540 at proxy 1/2.
    SNvRational aspect{1, 1}, proxy{1, 1};
    effectOutput->GetPixelAspectRatio(&aspect);
    effectOutput->GetProxyScale(&proxy);
    // Masks are drawn at half size.
    CNvComPtr<INvVideoFrame> mask = Allocate(processor, position.width >> 1, position.height >> 1, aspect,
                                             SNvRational{proxy.num, proxy.den * 2}, format);
    if (!mask)
        return;
    CNvComPtr<INvVideoEffect> maskEffect;
    CNvComPtr<INvEffectSettings> maskSettings;
    CNvComPtr<INvEffectContext> maskContext;
    if (!description.isEmpty()) {
        maskEffect = processor->GetEffect("storyboard");
        if (maskEffect)
            maskEffect->CreateEffectSettings(maskSettings.ReleaseAndGetAddressOf());
        // The storyboard mask needs a render context, and it comes from the effect's instance.
        // Without an instance maskContext stays empty and the test below gives up, leaving *out
        // empty. The shape mask in the other branch renders with no context.
        if (instance)
            instance->GetEffectInstance(maskContext.ReleaseAndGetAddressOf(), true);
        if (!maskEffect || !maskSettings || !maskContext)
            return;
        int64_t current = 0;
        settings->GetTimes(&current, nullptr, nullptr);
        // The mask's storyboard runs over the whole timeline.
        maskSettings->SetTimes(current, 0, std::numeric_limits<int64_t>::max());
        maskSettings->SetBoolParam(NV_STORYBOARD_PARAM_NO_BACKGROUND, true);
        maskSettings->SetStringParam(NV_STORYBOARD_PARAM_DESCRIPTION_STRING, description);
        maskSettings->SetStringParam(NV_STORYBOARD_PARAM_RESOURCE_DIR,
                                     settings->GetRegionStoryboardResourceDir());
    } else {
        maskEffect = processor->GetEffect("shape mask");
        if (maskEffect)
            maskEffect->CreateEffectSettings(maskSettings.ReleaseAndGetAddressOf());
        if (!maskEffect || !maskSettings)
            return;
        // region cannot be null here. This branch runs only with an empty description, and an
        // empty description with a missing or empty region has already returned above.
        maskSettings->SetObjectParam(NV_SHAPE_MASK_PARAM_REGION_INFO, region);
        maskSettings->SetFloatParam(NV_SHAPE_MASK_PARAM_FEATHER_WIDTH, settings->GetRegionFeatherWidth());
        maskSettings->SetStringParam(NV_SHAPE_MASK_PARAM_COORDINATE_SYSTEM,
                                     settings->GetRegionCoordinateSystemType() == 1
                                         ? QStringLiteral("timeline")
                                         : QStringLiteral("NDC"));
    }
    INvVideoFrame* maskInputs[] = {input};
    const SNvVideoResolution maskSize = ResolutionOfFrame(mask.Get(), 0);
    if (NV_FAILED(NvRenderVideoEffectToFrame(maskEffect.Get(), maskInputs, 1, maskSettings.Get(),
                                             maskContext.Get(), 0, &maskSize, mask.Get())))
        return;
    CNvComPtr<INvVideoEffect> blend = processor->GetEffect("blend with mask");
    if (!blend)
        return;
    CNvComPtr<INvEffectSettings> blendSettings;
    blend->CreateEffectSettings(blendSettings.ReleaseAndGetAddressOf());
    CNvComPtr<INvVideoFrame> target = AllocateLikeGeometry(processor, effectOutput, format);
    if (!blendSettings || !target)
        return;
    blendSettings->SetBoolParam(NV_BLEND_WITH_MASK_PARAM_TRANSPARENT_BACKGROUND,
                                settings->GetIgnoreRegionBackground() != 0);
    blendSettings->SetBoolParam(NV_BLEND_WITH_MASK_PARAM_INVERT_MASK, settings->GetReverseRegion() != 0);
    // The order of the inputs matters: the picture before the effect, the picture after it, then
    // the mask that decides between them. The mask is the only one of the three at half size, and
    // the target takes the size of the effect's output.
    INvVideoFrame* inputs[] = {input, effectOutput, mask.Get()};
    const SNvVideoResolution size = ResolutionOfFrame(target.Get(), 0);
    if (NV_FAILED(NvRenderVideoEffectToFrame(blend.Get(), inputs, 3, blendSettings.Get(), nullptr, 0, &size,
                                             target.Get())))
        return;
    *out = target;
}

// Gives an empty result only when the clip, its callback or the first input is missing. From the
// moment the input is known, each early return hands it on, so a missing effect, a time outside
// the span or failed settings leave the clip visible without this effect. Otherwise the order is:
// description, settings, output size, render, then strength and mask.
void CNvStreamingFilterNode::Process(CNvComPtr<INvVideoFrame>* out)
{
    out->Reset();
    if (!clip || !clip->callback)
        return;
    CNvComPtr<INvVideoFrame> input = PinFrame(this, 0);
    if (!input)
        return;
    CNvStreamingVideoProcessor* processor = graph->processor;
    CNvComPtr<INvVideoEffect> effect = processor->GetEffect(effectName);
    if (!effect) {
        *out = input;
        return;
    }
    const SNvEffectInfo info = InfoOf(effect.Get());
    SNvClipFxDescription description;
    if (!clip->callback->GetFxDescription(fxId, &description, true)) {
        *out = input;
        return;
    }
    // Offsets count from the clip's extended span (its transitions included).
    const int64_t baseIn = clip->effectiveIn;
    const int64_t baseOut = clip->effectiveOut;
    const int64_t start = baseIn + description.inPoint;
    // An out point of -1 means up to the end of the clip. With baseIn 1000, baseOut 5000, an in
    // point of 200 and an out point of 700, the effect runs from 1200 to 1700; with -1 it runs
    // from 1200 to 5000.
    const int64_t end = description.outPoint == -1 ? baseOut : baseIn + description.outPoint;
    // The end is exclusive: an effect ending at 1700 is not drawn at 1700, so one that starts
    // there takes over without a shared frame. An effect that needs a context is also passed over
    // when the description brings none.
    if (graph->outputTime < start || graph->outputTime >= end ||
        ((info.flags & NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED) && !description.effect)) {
        *out = input;
        return;
    }
    std::vector<INvVideoFrame*> inputs;
    bool highPrecision = false;
    // Each pin adds one entry, even if its frame is null, so input numbers stay equal to pin
    // numbers. The pointers are borrowed: the pins keep the frames alive during the render. One
    // high-precision pin is enough to set the flag.
    for (const SNvStreamingGraphPin& pin : pins) {
        inputs.push_back(pin.frame.Get());
        highPrecision = highPrecision || IsHighPrecision(pin.frame.Get());
    }
    const bool originalRender =
        clip->callback->GetProperty(nullptr, QLatin1String(NV_VIDEOCLIP_PROPERTY_ORIGINAL_RENDER)).ToBool();
    const bool raw = description.raw;
    CNvComPtr<INvEffectSettings> settings;
    if (info.flags & NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED) {
        effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
        if (!settings) {
            *out = input;
            return;
        }
        // The aspect code normally follows the timeline, with flag 1 when there is none. A raw
        // effect, or a clip rendered at its original size, follows the shape of its own picture
        // instead. The output size further down makes the same choice, and the two must agree.
        int32_t flag = graph->timeline ? graph->timeline->AspectRatioFlag() : 1;
        if (originalRender || raw)
            flag = NvAspectRatioFlagOfRatio(FrameRatio(input.Get()));
        settings->SetAspectCode(NvAspectRatioFlagToIndex(flag));
        settings->SetTimes(graph->outputTime, start, end);
        // The times are set before this call, so they are already in the settings when the project
        // fills in its values. A refusal drops the effect for this frame rather than rendering it
        // half configured.
        if (!clip->callback->FillFxSettings(fxId, settings.Get(), true)) {
            *out = input;
            return;
        }
    }
    // Three sources, the later one winning: the graph's resolution, then the timeline's resolution
    // scaled by the clip's own proxy scale if it has a valid one, then the input's own size for
    // original or raw rendering. The HDR mode in the last case still comes from the graph.
    SNvVideoResolution size = graph->resolution;
    SNvRational clipProxy{1, 1};
    if (graph->timeline && UnpackProxyScale(clip->callback->GetProperty(
                                                nullptr, QLatin1String(NV_VIDEOCLIP_PROPERTY_PROXY_SCALE)),
                                            &clipProxy))
        size = NvScaleVideoResolution(graph->timeline->VideoResolution(), clipProxy);
    if (originalRender || raw)
        size = ResolutionOfFrame(input.Get(), graph->resolution.hdrMode);
    // High-precision input needs the HDR gain, so settings are made here even for an effect that
    // did not ask for them. They are optional: if they cannot be made, the effect renders without
    // the gain. Once they exist, a one-pin effect also goes on to StrengthAndMask.
    if (highPrecision) {
        if (!settings)
            effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
        if (settings)
            settings->SetHdrGain(graph->hdrGain);
    }
    if (effectName == "custom gpu" && description.effect) {
        // The program's renderer gets the object attached to this chain with the frame.
        INvCustomGpuVideoEffectContext* custom = nullptr;
        // The query gives a pointer only if the context supports this interface, and the pointer
        // comes with a reference of its own, hence the Release. The object has to be set before
        // the render below, which is when the context is used.
        description.effect->QueryInterface(IID_INvCustomGpuVideoEffectContext, reinterpret_cast<void**>(&custom));
        if (custom) {
            custom->SetUserObject(externalObject.Get());
            custom->Release();
        }
    }
    CNvComPtr<INvVideoFrame> result;
    if (!RenderNodeEffect(processor, effect.Get(), effectName, inputs, settings.Get(),
                          description.effect.Get(), size, &result)) {
        *out = input;
        return;
    }
    // An effect with several inputs has no single picture to fade back to or to show outside a
    // mask, so its result is final. Without settings there is no strength or region to read
    // either.
    if (pins.size() > 1 || !settings) {
        *out = result;
        return;
    }
    *out = StrengthAndMask(graph, input.Get(), result, effect.Get(), description.instance.Get(), settings.Get());
}

// Works like the clip's node, with the track's callback as the source of description and settings.
// Here a missing callback is logged, and it gives an empty result just as a missing input does;
// after that the input is handed on whenever the effect cannot run.
void CNvStreamingTrackFilterNode::Process(CNvComPtr<INvVideoFrame>* out)
{
    out->Reset();
    if (!track || !track->callback) {
        NvError() << "Callback is missing!";
        return;
    }
    CNvComPtr<INvVideoFrame> input = PinFrame(this, 0);
    if (!input)
        return;
    CNvStreamingVideoProcessor* processor = graph->processor;
    CNvComPtr<INvVideoEffect> effect = processor->GetEffect(effectName);
    if (!effect) {
        *out = input;
        return;
    }
    const SNvEffectInfo info = InfoOf(effect.Get());
    SNvFxDescription description;
    // The description is read only after the call has succeeded, so the order of these tests
    // matters. Its in and out points are compared with the output time directly, with no clip
    // start added and no special meaning for -1; the out point is exclusive.
    if (!track->callback->GetFxDescription(fxId, &description) || graph->outputTime < description.inPoint ||
        graph->outputTime >= description.outPoint ||
        ((info.flags & NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED) && !description.effect)) {
        *out = input;
        return;
    }
    std::vector<INvVideoFrame*> inputs;
    bool highPrecision = false;
    for (const SNvStreamingGraphPin& pin : pins) {
        inputs.push_back(pin.frame.Get());
        highPrecision = highPrecision || IsHighPrecision(pin.frame.Get());
    }
    CNvComPtr<INvEffectSettings> settings;
    if (info.flags & NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED) {
        effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
        if (!settings) {
            *out = input;
            return;
        }
        // originalRender belongs to the node here and is not asked of the callback. It picks the
        // aspect of the input picture over that of the timeline, in step with the output size
        // chosen below.
        const int32_t flag = originalRender ? NvAspectRatioFlagOfRatio(FrameRatio(input.Get()))
                                            : (graph->timeline ? graph->timeline->AspectRatioFlag() : 1);
        settings->SetAspectCode(NvAspectRatioFlagToIndex(flag));
        settings->SetTimes(graph->outputTime, description.inPoint, description.outPoint);
        track->callback->FillFxSettings(fxId, settings.Get());
        if (description.captionFlag) {
            // The flags are read as seek flags only while the graph is serving a seek, so playback
            // never switches to the poster picture. Captions and stickers have separate flags and
            // separate parameters.
            if (graph->seek && (graph->flags & NV_SEEK_OPERATION_CAPTION_POSTER))
                settings->SetBoolParam(NV_STORYBOARD_PARAM_CAPTION_POSTER, true);
        } else if (description.stickerFlag) {
            if (graph->seek && (graph->flags & NV_SEEK_OPERATION_STICKER_POSTER))
                settings->SetBoolParam(NV_STORYBOARD_PARAM_STICKER_POSTER, true);
        }
    }
    // The same order of precedence as for clips: graph resolution, then the timeline's resolution
    // scaled by a valid track proxy, and last the input's own size, which overrides both.
    SNvVideoResolution size = graph->resolution;
    SNvRational trackProxy{1, 1};
    if (graph->timeline &&
        UnpackProxyScale(track->callback->GetProperty(QStringLiteral("videotrack-proxy-scale")), &trackProxy))
        size = NvScaleVideoResolution(graph->timeline->VideoResolution(), trackProxy);
    if (originalRender)
        size = ResolutionOfFrame(input.Get(), graph->resolution.hdrMode);
    // Settings may be created at this point just to carry the gain. If that fails, settings stays
    // null, which the render accepts and the test after it checks again.
    if (highPrecision) {
        if (!settings)
            effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
        if (settings)
            settings->SetHdrGain(graph->hdrGain);
    }
    CNvComPtr<INvVideoFrame> result;
    if (!RenderNodeEffect(processor, effect.Get(), effectName, inputs, settings.Get(),
                          description.effect.Get(), size, &result)) {
        *out = input;
        return;
    }
    // Strength and mask apply to effects with one input only: they mix the result with that input,
    // and they read their values from the settings.
    if (pins.size() > 1 || !settings) {
        *out = result;
        return;
    }
    *out = StrengthAndMask(graph, input.Get(), result, effect.Get(), description.instance.Get(), settings.Get());
}

CNvStreamingTimelineFilterNode::CNvStreamingTimelineFilterNode(CNvStreamingVideoGraph* graph, uint32_t pinCount,
                                                               const CNvByteArray& name, CNvEngineTimeline* timeline,
                                                               int64_t fxId, bool inPlace)
    : CNvStreamingEffectNode(graph, pinCount, name), timeline(timeline), fxId(fxId), inPlace(inPlace)
{
}

CNvStreamingTimelineFilterNode::~CNvStreamingTimelineFilterNode() = default;

// Differs from the clip and track nodes in three ways: it keeps the caption cache alive, it can
// publish a caption's camera to the graph, and it sends panoramic captions and stickers down a
// separate path. Without a timeline callback the result is empty and an error is logged. Other
// effects render at the graph's resolution.
void CNvStreamingTimelineFilterNode::Process(CNvComPtr<INvVideoFrame>* out)
{
    out->Reset();
    SNvTimelineCallback* callback = timeline ? timeline->TimelineCallback() : nullptr;
    if (!callback) {
        NvError() << "Timeline call is missing!";
        return;
    }
    CNvComPtr<INvVideoFrame> input = PinFrame(this, 0);
    SNvFxDescription description;
    if (!callback->GetFxDescription(fxId, &description)) {
        *out = input;
        return;
    }
    CNvStreamingVideoProcessor* processor = graph->processor;
    // Done before the time test and before the check for an input, so the cache entry is touched
    // for a caption that is not showing at this time too. Moving it below those returns would
    // change which captions are touched.
    if (description.captionFlag)
        processor->TouchCaptionCache(fxId, callback);
    if (graph->outputTime < description.inPoint || graph->outputTime >= description.outPoint) {
        *out = input;
        return;
    }
    // The two returns above hand on whatever the pin held, possibly nothing. From here on the
    // input is needed, both as the picture to draw on and as the fallback.
    if (!input)
        return;
    CNvComPtr<INvVideoEffect> effect = processor->GetEffect(effectName);
    if (!effect) {
        *out = input;
        return;
    }
    const SNvEffectInfo info = InfoOf(effect.Get());
    if ((info.flags & NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED) && !description.effect) {
        *out = input;
        return;
    }
    std::vector<INvVideoFrame*> inputs;
    for (const SNvStreamingGraphPin& pin : pins)
        inputs.push_back(pin.frame.Get());
    bool panoramicCaption = false;
    bool panoramicSticker = false;
    CNvComPtr<INvEffectSettings> settings;
    if (info.flags & NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED) {
        effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
        if (!settings) {
            *out = input;
            return;
        }
        settings->SetTimes(graph->outputTime, description.inPoint, description.outPoint);
        if (!callback->FillFxSettings(fxId, settings.Get())) {
            *out = input;
            return;
        }
        // The times are set a second time so that the description's span holds whatever the fill
        // has written. The parameters read below, such as the panoramic and camera switches, have
        // their values only after the fill.
        settings->SetTimes(graph->outputTime, description.inPoint, description.outPoint);
        if (description.captionFlag) {
            panoramicCaption = settings->GetBoolParam(NV_STORYBOARD_PARAM_PANORAMIC_CAPTION);
            if (graph->seek && (graph->flags & NV_SEEK_OPERATION_CAPTION_POSTER))
                settings->SetBoolParam(NV_STORYBOARD_PARAM_CAPTION_POSTER, true);
            if (settings->GetBoolParam(NV_STORYBOARD_PARAM_CAPTION_CAMERA)) {
                // The order of this table is the layout of graph->camera: 0 and 1 anchor, 2 and 3
                // scale, 4 rotation, 5 and 6 translation. Readers of the camera depend on it. The
                // array is shared by the graph, so if several captions carry a camera, the one
                // processed last stays, and cameraSet marks the values as filled.
                const int32_t ids[7] = {
                    NV_STORYBOARD_PARAM_CAPTION_ANCHOR_X, NV_STORYBOARD_PARAM_CAPTION_ANCHOR_Y,
                    NV_STORYBOARD_PARAM_CAPTION_SCALE_X,  NV_STORYBOARD_PARAM_CAPTION_SCALE_Y,
                    NV_STORYBOARD_PARAM_CAPTION_ROTATION, NV_STORYBOARD_PARAM_CAPTION_TRANS_X,
                    NV_STORYBOARD_PARAM_CAPTION_TRANS_Y};
                for (int i = 0; i < 7; ++i)
                    graph->camera[i] = float(settings->GetFloatParam(ids[i]));
                graph->cameraSet = true;
            }
        } else if (description.stickerFlag) {
            panoramicSticker = settings->GetBoolParam(NV_STORYBOARD_PARAM_PANORAMIC_STICKER);
            if (graph->seek && (graph->flags & NV_SEEK_OPERATION_STICKER_POSTER))
                settings->SetBoolParam(NV_STORYBOARD_PARAM_STICKER_POSTER, true);
        }
    }
    // Only the first input decides here, while the clip and track nodes look at each pin.
    if (IsHighPrecision(input.Get())) {
        if (!settings)
            effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
        if (settings)
            settings->SetHdrGain(graph->hdrGain);
    }
    // A caption or sticker that cannot be drawn onto the panorama leaves the panorama as it is.
    if (panoramicCaption && settings) {
        // This path ends in its own return, so panoramic captions and stickers skip the in-place
        // render as well as the strength and mask stages.
        PanoramicCaption(input.Get(), effect.Get(), settings.Get(), description.effect.Get(), out);
        if (!*out)
            *out = input;
        return;
    }
    if (panoramicSticker && settings) {
        PanoramicSticker(input.Get(), effect.Get(), settings.Get(), description.effect.Get(), out);
        if (!*out)
            *out = input;
        return;
    }
    CNvComPtr<INvVideoFrame> result;
    // In place, the effect draws into the input frame itself, which spares a new frame; the result
    // is then the same frame as the input. On failure result stays empty, the failure is noted
    // under the effect's name, and the test below hands the input on.
    if (inPlace) {
        if (NV_SUCCEEDED(NvRenderVideoEffectToFrame(effect.Get(), inputs.data(), uint32_t(inputs.size()),
                                                    settings.Get(), description.effect.Get(), 0,
                                                    &graph->resolution, input.Get()))) {
            result = input;
        } else {
            processor->NoteRenderFailure(effectName);
        }
    } else {
        RenderNodeEffect(processor, effect.Get(), effectName, inputs, settings.Get(),
                         description.effect.Get(), graph->resolution, &result);
    }
    if (!result) {
        *out = input;
        return;
    }
    if (pins.size() > 1 || !settings) {
        *out = result;
        return;
    }
    *out = StrengthAndMask(graph, input.Get(), result, effect.Get(), description.instance.Get(), settings.Get());
}

namespace {

// Where and how large a flat drawing sits on the panorama. The angles stay in degrees:
// RenderPanoramic converts them to radians for the view calculation but gives the mapping effect
// polar, azimuth and rotation as they are.
struct SPanoramicPlacement
{
    float polar, azimuth, range; // degrees
    float contentWidth, contentHeight;
    float scaleX, scaleY, rotation;
};

// Works in three steps: find the part of the sphere the content covers, render the caption or
// sticker into a flat frame sized for it, then let the mapping effect bend that frame onto the
// panorama. *out is set only after the last step succeeds; both callers in Process replace an
// empty result with the input.
void RenderPanoramic(CNvStreamingVideoGraph* graph, INvVideoFrame* panorama, INvVideoEffect* effect,
                     INvEffectSettings* settings, INvEffectContext* context, const CNvByteArray& mappingName,
                     const SPanoramicPlacement& p, CNvComPtr<INvVideoFrame>* out)
{
    out->Reset();
    CNvStreamingVideoProcessor* processor = graph->processor;
    // A content size of zero would give an empty view and NaN sizes: at least one pixel each way.
    const float w = std::max(p.contentWidth, 1.0f);
    const float h = std::max(p.contentHeight, 1.0f);
    // The view takes its height from the angular range and its shape from the content: content of
    // 600 by 200 gives an aspect of 3. w and h are at least 1, so the division is defined.
    const SNvPanoramaView view = NvPanoramaSetupView(p.polar * kDegreesToRadians, p.azimuth * kDegreesToRadians,
                                                     p.range * kDegreesToRadians, w / h);
    SNvImagePosition position{};
    panorama->GetImagePosition(&position);
    int32_t flatWidth = 0, flatHeight = 0;
    NvPanoramaViewPixelSize(view, position.width, position.height, &flatWidth, &flatHeight);
    // The flat frame grows with the larger of the two scales, so an enlarged caption is drawn with
    // more pixels and not stretched afterwards. It never shrinks below the view's size. A flat
    // size of 400x200 with scales 1.5 and 2 gives k = 2 and 800x400. The absolute value lets a
    // negative scale count by its size.
    const float k = std::max({1.0f, std::fabs(p.scaleX), std::fabs(p.scaleY)});
    flatWidth = std::max(1, int32_t(float(flatWidth) * k));
    flatHeight = std::max(1, int32_t(float(flatHeight) * k));
    // The flat frame may not exceed the panorama in either direction, and both sides shrink by one
    // factor to keep the shape. For a 4000x2000 panorama, a flat size of 5000x1000 gives the
    // smaller of 0.8 and 2, hence 4000x800. The lower bound of 1 keeps a very thin frame from
    // rounding to nothing.
    if (flatWidth > position.width || flatHeight > position.height) {
        const double fit = std::min(double(position.width) / flatWidth, double(position.height) / flatHeight);
        flatWidth = std::max(1, int32_t(std::lround(flatWidth * fit)));
        flatHeight = std::max(1, int32_t(std::lround(flatHeight * fit)));
    }
    SNvRational aspect{1, 1}, proxy{1, 1};
    panorama->GetPixelAspectRatio(&aspect);
    panorama->GetProxyScale(&proxy);
    const int32_t format = IsHighPrecision(panorama) ? 13 : 12;
    CNvComPtr<INvVideoFrame> flat = Allocate(processor, flatWidth, flatHeight, aspect, proxy, format);
    if (!flat)
        return;
    // The scene is made wider than the content by the cosine of half the field of view, in
    // radians: a width of 600 at 60 degrees gives 600 / 0.866, about 693. The height stays as it
    // is. These values must be set after the project has filled the settings, or the fill could
    // replace them.
    settings->SetFloatParam(NV_STORYBOARD_PARAM_SCENE_WIDTH, w / std::cos(view.fieldOfView / 2));
    settings->SetFloatParam(NV_STORYBOARD_PARAM_SCENE_HEIGHT, h);
    settings->SetBoolParam(NV_STORYBOARD_PARAM_NO_BACKGROUND, true);
    const SNvVideoResolution flatSize{flatWidth,
                                      flatHeight,
                                      graph->resolution.pixelAspectNum,
                                      graph->resolution.pixelAspectDen,
                                      graph->resolution.proxyScaleNum,
                                      graph->resolution.proxyScaleDen,
                                      graph->resolution.hdrMode};
    // The flat frame is the effect's only input here, in place of the panorama, and the drawing
    // arrives in a new frame. The status is not looked at: an empty caption is the sign of failure
    // and ends the method with *out empty.
    INvVideoFrame* flatInputs[] = {flat.Get()};
    CNvComPtr<INvVideoFrame> caption;
    NvRenderVideoEffect(effect, flatInputs, 1, settings, context, 0, &flatSize,
                        caption.ReleaseAndGetAddressOf());
    if (!caption)
        return;
    CNvComPtr<INvVideoEffect> mapping = processor->GetEffect(mappingName);
    if (!mapping)
        return;
    CNvComPtr<INvEffectSettings> mappingSettings;
    mapping->CreateEffectSettings(mappingSettings.ReleaseAndGetAddressOf());
    if (!mappingSettings)
        return;
    // The rectangle's Y axis points up: bottom is passed as the minimum and top as the maximum.
    // Swapping them would turn the mapped area over.
    const CNvRectF rect = NvPanoramaVisibleRect(view, p.scaleX, p.scaleY, false);
    mappingSettings->SetFloatParam(NV_PANORAMIC_MAPPING_PARAM_MIN_X, rect.left);
    mappingSettings->SetFloatParam(NV_PANORAMIC_MAPPING_PARAM_MIN_Y, rect.bottom);
    mappingSettings->SetFloatParam(NV_PANORAMIC_MAPPING_PARAM_MAX_X, rect.right);
    mappingSettings->SetFloatParam(NV_PANORAMIC_MAPPING_PARAM_MAX_Y, rect.top);
    mappingSettings->SetFloatParam(NV_PANORAMIC_MAPPING_PARAM_POLAR_ANGLE, p.polar);
    mappingSettings->SetFloatParam(NV_PANORAMIC_MAPPING_PARAM_AZIMUTH, p.azimuth);
    // The view holds its spans in radians while the mapping effect is given degrees, so these two
    // are converted back. The spans come from the computed view and not from p.range, since the
    // view also depends on the content's shape.
    mappingSettings->SetFloatParam(NV_PANORAMIC_MAPPING_PARAM_POLAR_RANGE,
                                   view.verticalSpan * kRadiansToDegrees);
    mappingSettings->SetFloatParam(NV_PANORAMIC_MAPPING_PARAM_ORTHO_RANGE,
                                   view.horizontalSpan * kRadiansToDegrees);
    mappingSettings->SetFloatParam(NV_PANORAMIC_MAPPING_PARAM_SCALE_X, p.scaleX);
    mappingSettings->SetFloatParam(NV_PANORAMIC_MAPPING_PARAM_SCALE_Y, p.scaleY);
    mappingSettings->SetFloatParam(NV_PANORAMIC_MAPPING_PARAM_ROLL, p.rotation);
    CNvComPtr<INvVideoFrame> gpuPanorama(panorama);
    // The mapping needs the panorama in GPU memory, so a frame held elsewhere is uploaded first.
    // Only the copy in gpuPanorama goes to the render; panorama itself still supplies the geometry
    // for the target below.
    if (panorama->GetMemoryLocation() != 1) {
        gpuPanorama.Reset();
        if (NV_FAILED(NvUploadVideoFrameToGpu(panorama, processor->ResourceManager(),
                                              gpuPanorama.ReleaseAndGetAddressOf())) ||
            !gpuPanorama)
            return;
    }
    // A separate target keeps the incoming panorama intact, so the caller can still hand it on if
    // the mapping fails.
    CNvComPtr<INvVideoFrame> target = AllocateLikeGeometry(processor, panorama, format);
    if (!target)
        return;
    if (format == 13)
        mappingSettings->SetHdrGain(graph->hdrGain);
    // The panorama is input 0 and the flat drawing input 1. They are not interchangeable, as the
    // angles and the rectangle set above describe where the second lies on the first.
    INvVideoFrame* inputs[] = {gpuPanorama.Get(), caption.Get()};
    const SNvVideoResolution size = ResolutionOfFrame(target.Get(), graph->resolution.hdrMode);
    if (NV_FAILED(NvRenderVideoEffectToFrame(mapping.Get(), inputs, 2, mappingSettings.Get(), nullptr, 0, &size,
                                             target.Get())))
        return;
    *out = target;
}

} // namespace

// Reads the placement from the caption's settings, so these must already be filled. The braces
// fill SPanoramicPlacement by position and every field is a float, so a changed order of fields or
// lines would compile and put the caption in the wrong place. Captions have separate scales for X
// and Y.
void CNvStreamingTimelineFilterNode::PanoramicCaption(INvVideoFrame* input, INvVideoEffect* effect,
                                                      INvEffectSettings* s, INvEffectContext* context,
                                                      CNvComPtr<INvVideoFrame>* out)
{
    const SPanoramicPlacement p{float(s->GetFloatParam(NV_STORYBOARD_PARAM_CAPTION_POLAR_ANGLE)),
                                float(s->GetFloatParam(NV_STORYBOARD_PARAM_CAPTION_AZIMUTH)),
                                float(s->GetFloatParam(NV_STORYBOARD_PARAM_CAPTION_FIELD_OF_VIEW)),
                                float(s->GetFloatParam(NV_STORYBOARD_PARAM_CAPTION_CONTENT_WIDTH)),
                                float(s->GetFloatParam(NV_STORYBOARD_PARAM_CAPTION_CONTENT_HEIGHT)),
                                float(s->GetFloatParam(NV_STORYBOARD_PARAM_CAPTION_PANORAMIC_SCALE_X)),
                                float(s->GetFloatParam(NV_STORYBOARD_PARAM_CAPTION_PANORAMIC_SCALE_Y)),
                                float(s->GetFloatParam(NV_STORYBOARD_PARAM_CAPTION_PANORAMIC_ROTATION))};
    RenderPanoramic(graph, input, effect, s, context, mappingEffectName, p, out);
}

void CNvStreamingTimelineFilterNode::PanoramicSticker(INvVideoFrame* input, INvVideoEffect* effect,
                                                      INvEffectSettings* s, INvEffectContext* context,
                                                      CNvComPtr<INvVideoFrame>* out)
{
    // A sticker has a single panoramic scale, used for both axes, so it keeps its proportions; a
    // scale of 1.5 also gives a flat frame 1.5 times the view's size. The rest follows the
    // caption's path with the sticker's own parameters.
    const float scale = float(s->GetFloatParam(NV_STORYBOARD_PARAM_STICKER_PANORAMIC_SCALE));
    const SPanoramicPlacement p{float(s->GetFloatParam(NV_STORYBOARD_PARAM_STICKER_POLAR_ANGLE)),
                                float(s->GetFloatParam(NV_STORYBOARD_PARAM_STICKER_AZIMUTH)),
                                float(s->GetFloatParam(NV_STORYBOARD_PARAM_STICKER_FIELD_OF_VIEW)),
                                float(s->GetFloatParam(NV_STORYBOARD_PARAM_STICKER_CONTENT_WIDTH)),
                                float(s->GetFloatParam(NV_STORYBOARD_PARAM_STICKER_CONTENT_HEIGHT)),
                                scale,
                                scale,
                                float(s->GetFloatParam(NV_STORYBOARD_PARAM_STICKER_PANORAMIC_ROTATION))};
    RenderPanoramic(graph, input, effect, s, context, mappingEffectName, p, out);
}
