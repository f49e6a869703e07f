/*
 * Builds, for one output time, a tree of nodes that turns the source pictures of the clips showing
 * then into one finished frame, and runs it. Creation sorts the clips into normal ones and extra
 * effect inputs, gives each clip a chain, joins the chains by transitions and compositors and
 * hangs the timeline effects on the end. Running is driven by arriving frames: each one fills a
 * source pin, and a node whose pins are filled runs, passes its picture to its one downstream pin
 * and is deleted. The last node sets the graph's output and done mark. On the way the graph
 * collects the frames that need a GPU sync, which the feeding call hands to its caller.
 */
#include "engine/pipeline/nv_streaming_video_graph.h"

#include "engine/effects/nv_effect_descriptor.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_compositor.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_positioner.h"
#include "engine/effects/nv_plugin_video_effect_context.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_storyboard3d_desc.h"
#include "engine/effects/nv_storyboard_wipe_desc.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/effects/nv_video_fade.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_pixel_helpers.h"
#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_thread.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/pipeline/nv_streaming_operation.h"
#include "engine/pipeline/nv_streaming_video_processor.h"
#include "engine/project/descriptions/nv_engine_sizing.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/nv_app_fx_catalogue.h"
#include "engine/project/nv_aspect_ratio.h"
#include "engine/project/nv_clip_callback.h"
#include "engine/project/nv_fx_description.h"
#include "engine/project/nv_timeline_callback.h"
#include "engine/project/nv_track_callback.h"
#include "engine/project/nv_transition_callback.h"
#include "engine/project/nv_video_clip_property_names.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>

// ---------------------------------------------------------------------------------------------------
// Nodes

CNvBaseStreamingGraphNode::CNvBaseStreamingGraphNode(CNvStreamingVideoGraph* graph, uint32_t pinCount)
    : graph(graph), pins(pinCount)
{
}

// Clears both ends of every link, because neighbours hold plain pointers. A node is deleted as
// soon as it has run, often while its downstream node still waits for other inputs.
CNvBaseStreamingGraphNode::~CNvBaseStreamingGraphNode()
{
    // Upstream nodes lose their way down, so a node that has already been run and deleted below
    // them is not followed.
    for (SNvStreamingGraphPin& pin : pins) {
        if (pin.upstream) {
            pin.upstream->downstream = nullptr;
            pin.upstream->downstreamPin = 0;
            pin.upstream = nullptr;
        }
    }
    // The pin is cleared only if it still points back here. Its filled mark stays, so the waiting
    // node keeps the input it was given.
    if (downstream && downstreamPin < downstream->pins.size() &&
        downstream->pins[downstreamPin].upstream == this)
        downstream->pins[downstreamPin].upstream = nullptr;
    downstream = nullptr;
}

// Tests the filled marks, not the frames: a pin may be settled with no picture, and a node without
// pins is ready at once.
bool CNvBaseStreamingGraphNode::AreInputsReady() const
{
    for (const SNvStreamingGraphPin& pin : pins)
        if (!pin.filled)
            return false;
    return true;
}

// Settles an input that will get no picture, so that AreInputsReady does not wait for it. A pin
// that is already filled keeps what it has.
void CNvBaseStreamingGraphNode::FillPinWithoutFrame(uint32_t pin)
{
    if (pin >= pins.size() || pins[pin].filled)
        return;
    pins[pin].frame.Reset();
    pins[pin].filled = true;
}

// Links two nodes so that the graph stays a tree: a node feeds one pin, and a pin has one feeder.
// A null or equal node, a pin out of range or an end already taken is refused with false, before
// anything is changed.
bool ConnectNodes(CNvBaseStreamingGraphNode* upstream, CNvBaseStreamingGraphNode* downstream, uint32_t pin)
{
    if (!upstream || !downstream || upstream == downstream || upstream->downstream ||
        pin >= downstream->pins.size() || downstream->pins[pin].upstream)
        return false;
    upstream->downstream = downstream;
    upstream->downstreamPin = pin;
    downstream->pins[pin].upstream = upstream;
    return true;
}

namespace {

// An out-of-range pin and a pin filled without a picture look the same to the caller: both give
// null.
CNvComPtr<INvVideoFrame> PinFrame(const CNvBaseStreamingGraphNode* node, uint32_t pin)
{
    return pin < node->pins.size() ? node->pins[pin].frame : CNvComPtr<INvVideoFrame>();
}

SNvEffectInfo EffectInfoOf(INvVideoEffect* effect)
{
    SNvEffectInfo info;
    if (effect)
        effect->GetEffectInfo(&info);
    return info;
}

bool NeedsSettings(const SNvEffectInfo& info)
{
    return (info.flags & NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED) != 0;
}
bool NeedsContext(const SNvEffectInfo& info)
{
    return (info.flags & NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED) != 0;
}

// A missing frame counts as not high precision.
bool IsHighPrecision(INvVideoFrame* frame)
{
    return frame && NvIsHighPrecisionTexturePixFmt(frame->GetPixelFormat());
}

// Gives an invalid variant when the clip or its callback is missing, so callers must choose their
// own default, as the opacity lookup does with 1.0.
CNvVariant ClipProperty(const CNvEngineClip* clip, const char* name)
{
    if (!clip || !clip->callback)
        return CNvVariant();
    return clip->callback->GetProperty(nullptr, QString::fromLatin1(name));
}

// Like ClipProperty, answers an invalid variant without a track or callback.
CNvVariant TrackProperty(const CNvEngineTrack* track, const char* name)
{
    if (!track || !track->callback)
        return CNvVariant();
    return track->callback->GetProperty(QString::fromLatin1(name));
}

// A proxy scale packed into 64 bits: numerator high, denominator low; usable when both are positive.
bool UnpackProxyScale(const CNvVariant& value, SNvRational* scale)
{
    if (!value.IsValid())
        return false;
    // A scale of 1/2 arrives as 0x0000000100000002: the upper half gives 1, the lower half 2.
    const uint64_t packed = value.ToUInt64();
    const int32_t num = int32_t(uint32_t(packed >> 32));
    const int32_t den = int32_t(uint32_t(packed & 0xFFFFFFFFu));
    // A half with its top bit set turns negative in the cast and is refused along with zero. The
    // caller's scale is left untouched then.
    if (num <= 0 || den <= 0)
        return false;
    *scale = SNvRational{num, den};
    return true;
}

// Without a timeline the index is that of aspect flag 1.
int32_t AspectIndexOfTimeline(const CNvEngineTimeline* timeline)
{
    return NvAspectRatioFlagToIndex(timeline ? timeline->AspectRatioFlag() : 1);
}

// The geometry of a picture the graph makes at its own size, unrotated.
SNvFrameGeometry OutputGeometry(const SNvVideoResolution& size)
{
    // The rotation is left at its default; CompositeLayers overwrites it with that of its first
    // layer.
    SNvFrameGeometry g;
    g.position = SNvImagePosition{size.width, size.height, 0, 0};
    g.pixelAspectRatio = SNvRational{size.pixelAspectNum, size.pixelAspectDen};
    g.proxyScale = SNvRational{size.proxyScaleNum, size.proxyScaleDen};
    return g;
}

} // namespace

// The frame fed to pin 0 is handed on itself. RunNodeAndCollect recognises it as a pin's frame and
// records no GPU work for it.
void CNvStreamingSourceNode::Process(CNvComPtr<INvVideoFrame>* out)
{
    *out = PinFrame(this, 0);
}

// Without a nested graph this acts as a plain source. With one, the picture comes from the nested
// graph's output, and only if that graph is already done on entry.
void CNvStreamingTimelineSourceNode::Process(CNvComPtr<INvVideoFrame>* out)
{
    out->Reset();
    if (!nestedGraph) {
        *out = PinFrame(this, 0);
        return;
    }
    if (nestedGraph->done) {
        *out = nestedGraph->output;
        return;
    }
    // The nested graph is advanced as far as its sources allow; out stays empty in this call.
    if (AnySourceReady(nestedGraph))
        RunReadySources(nestedGraph);
}

// Brings the clip's picture to the target geometry by the first way that applies: the clip's own
// positioner effect, the input itself when it already fits, or a plain conform. Without a clip,
// callback or input the output is empty.
void CNvStreamingPositionerNode::Process(CNvComPtr<INvVideoFrame>* out)
{
    out->Reset();
    CNvComPtr<INvVideoFrame> input = PinFrame(this, 0);
    if (!clip || !clip->callback || !input)
        return;
    CNvStreamingVideoProcessor* processor = graph->processor;
    SNvImagePosition position{};
    input->GetImagePosition(&position);
    SNvRational aspect{1, 1};
    SNvRational proxy{1, 1};
    input->GetPixelAspectRatio(&aspect);
    input->GetProxyScale(&proxy);
    const int32_t rotation = input->GetDisplayRotation();
    // The graph's resolution is the target unless the clip carries a usable proxy scale. The
    // timeline's resolution scaled by that proxy then takes its place.
    SNvVideoResolution target = graph->resolution;
    SNvRational clipProxy{1, 1};
    if (graph->timeline &&
        UnpackProxyScale(ClipProperty(clip, NV_VIDEOCLIP_PROPERTY_PROXY_SCALE), &clipProxy))
        target = NvScaleVideoResolution(graph->timeline->VideoResolution(), clipProxy);

    int64_t positionerId = -1;
    // The clip has a positioner effect only if the call succeeds and the id is not negative.
    // Otherwise the geometry test further down decides.
    if (clip->callback->GetPositionerFxId(&positionerId) && positionerId >= 0) {
        SNvClipFxDescription description;
        // A description that cannot be read hands the input on unplaced, unlike an effect that
        // cannot be made, which falls through to the plain conform.
        if (!clip->callback->GetFxDescription(positionerId, &description, true)) {
            *out = input;
            return;
        }
        // The effect's points count from the clip's effectiveIn, and an outPoint of -1 means up to
        // the clip's end. With a clip from 1000 to 5000 and an inPoint of 200, an outPoint of 900
        // gives 1200 to 1900, and -1 gives 1200 to 5000.
        const int64_t baseIn = clip->effectiveIn;
        const int64_t baseOut = clip->effectiveOut;
        const int64_t start = baseIn + description.inPoint;
        const int64_t end = description.outPoint == -1 ? baseOut : baseIn + description.outPoint;
        // The end is exclusive. Outside the effect's range the input goes on with its own
        // geometry, without the conform.
        if (graph->outputTime < start || graph->outputTime >= end) {
            *out = input;
            return;
        }
        // A positioner effect that cannot be made or drawn places the clip as a clip without one is
        // placed (below), rather than leaving it out of the picture.
        const CNvByteArray name = description.effectName.toUtf8();
        CNvComPtr<INvVideoEffect> effect = processor->GetEffect(name);
        CNvComPtr<INvEffectSettings> settings;
        // With no effect the settings stay empty too, so the one test below covers both failures.
        if (effect)
            effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
        if (settings) {
            settings->SetTimes(graph->outputTime, start, end);
            settings->SetAspectCode(AspectIndexOfTimeline(graph->timeline.Get()));
            if (!clip->callback->FillFxSettings(positionerId, settings.Get(), true)) {
                *out = input;
                return;
            }
            // The offset is the distance from effectiveIn to sequenceIn, and 0 when the two
            // coincide.
            NvPositionerAlignWindowsToClip(settings.Get(), clip->sequenceIn - clip->effectiveIn);
            // The gain is passed only for a high-precision input; otherwise the settings keep the
            // gain they were created with.
            if (IsHighPrecision(input.Get()))
                settings->SetHdrGain(graph->hdrGain);
            INvVideoFrame* inputs[] = {input.Get()};
            if (NV_SUCCEEDED(NvRenderVideoEffect(effect.Get(), inputs, 1, settings.Get(),
                                                 description.effect.Get(), 0, &target,
                                                 out->ReleaseAndGetAddressOf())) &&
                *out)
                return;
            // Drops whatever the failed render left, notes the failure under the effect's name and
            // goes on to the plain placement below.
            out->Reset();
            processor->NoteRenderFailure(name);
        }
    }

    // Of the image position only width and height are compared. Both ratios must agree as well,
    // and the picture must be unrotated.
    const bool matches = position.width == target.width && position.height == target.height &&
                         NvIsRationalEqual(aspect, SNvRational{target.pixelAspectNum, target.pixelAspectDen}) &&
                         NvIsRationalEqual(proxy, SNvRational{target.proxyScaleNum, target.proxyScaleDen}) &&
                         rotation == 0;
    // Handing on the input itself saves a render, and RunNodeAndCollect then adds no sync for it.
    if (matches) {
        *out = input;
        return;
    }
    // Image and region-of-interest clips are placed like any other clip here: the region renderer
    // runs where the source frame is prepared.
    SNvConformOptions options;
    // A clip without this property gives an invalid variant, whose bool conversion decides the
    // option.
    options.exactAspectOnly = ClipProperty(clip, NV_VIDEOCLIP_PROPERTY_DISABLE_AMBIGUOUS_CROP).ToBool();
    const CNvVariant opacity = ClipProperty(clip, NV_VIDEOCLIP_PROPERTY_OPACITY);
    options.resizerLevel = opacity.IsValid() ? opacity.ToFloat() : 1.0f;
    NvConformVideoFrame(input.Get(), target, processor->ResourceManager(), processor->GpuAllocator(), false,
                        &options, out->ReleaseAndGetAddressOf());
}

// Narrows a transition to the middle part of its span given by ratio, and sets show to 1 before
// that part and to 2 after it. A span of 0 to 1000 with ratio 0.5 gives m = 500 and a margin of
// 250, so the window runs from 250 up to, but not including, 750.
SNvTransitionWindow NvTransitionWindow(int64_t start, int64_t end, float ratio, int64_t time)
{
    SNvTransitionWindow window;
    window.start = start;
    window.end = end;
    // NaN passes both clamps below and an infinite ratio means the whole span: both are the plain case.
    if (!std::isfinite(ratio) || ratio == 1.0f)
        return window;
    // Also set for a ratio above 1, which is clamped to 1 and keeps the whole span. The transition
    // node then takes its match mode as on without asking the callback.
    window.ratioApplied = true;
    float r = std::min(ratio, 1.0f);
    // The window keeps at least a twentieth of the span: ratio 0.01 over 1000 becomes 0.05, hence
    // m = 50, a margin of 475 and a window from 475 to 525.
    r = std::max(r, 0.05f);
    const int64_t span = end - start;
    int64_t m = int64_t(double(r) * double(span));
    // Keeps the window at one time unit or more for tiny or empty spans.
    m = std::max<int64_t>(m, 1);
    // Integer halving lets an odd remainder fall to the window: with a span of 1000 and m = 333
    // the margin is 333 on both sides, and the window is 334 long.
    const int64_t margin = (span - m) / 2;
    window.start = start + margin;
    // Returns with the unnarrowed end still in place. That does no harm to the caller, which on
    // show 1 hands on the outgoing picture and reads no more of the window.
    if (time < window.start) {
        window.show = 1;
        return window;
    }
    // For an empty span start and end would coincide. The window is made one unit long instead, so
    // that the progress division has a positive length.
    window.end = window.start < end - margin ? end - margin : window.start + 1;
    if (time >= window.end)
        window.show = 2;
    return window;
}

// Pin 0 takes the outgoing picture and pin 1 the incoming one. A null transition gives an empty
// effect name, and Process returns before using it.
CNvStreamingTransitionNode::CNvStreamingTransitionNode(CNvStreamingVideoGraph* graph,
                                                       CNvEngineTransition* transition)
    : CNvStreamingEffectNode(graph, 2, transition ? transition->effectName.toUtf8() : CNvByteArray()),
      transition(transition)
{
}

// Mixes the two inputs at the progress that the output time has within the transition's window. A
// missing effect, settings object, progress parameter or plug-in instance, and a failed render,
// all end in the cut.
void CNvStreamingTransitionNode::Process(CNvComPtr<INvVideoFrame>* out)
{
    out->Reset();
    if (!transition || !transition->callback)
        return;
    CNvStreamingVideoProcessor* processor = graph->processor;
    CNvComPtr<INvVideoFrame> from = PinFrame(this, 0);
    CNvComPtr<INvVideoFrame> to = PinFrame(this, 1);
    // A transition that cannot be made or drawn becomes a cut to the incoming picture (the outgoing
    // one when the incoming clip gave none) rather than a blank.
    const CNvComPtr<INvVideoFrame> cut = to ? to : from;
    CNvComPtr<INvVideoEffect> effect = processor->GetEffect(effectName);
    if (!effect) {
        *out = cut;
        return;
    }
    // A side without a picture is replaced by black. The cut was chosen before this, so a failure
    // later on shows the real picture rather than the black one.
    if (!from)
        from = processor->GetBlackFrame(graph->resolution, 12);
    if (!to)
        to = processor->GetBlackFrame(graph->resolution, 12);
    // Reached when a black frame could not be had either; the cut may itself be empty.
    if (!from || !to) {
        *out = cut;
        return;
    }
    const SNvEffectInfo info = EffectInfoOf(effect.Get());
    const bool plugin = effectName == "plugin video fx";
    // Parameter id 0 counts as no progress parameter. Plug-in transitions are exempt, since their
    // progress goes to the instance.
    if (!plugin && info.progressParamId == 0) {
        NvError() << "Invalid progress parameter id!";
        *out = cut;
        return;
    }
    if (!NeedsSettings(info)) {
        NvError() << "Transtion effect has no effect settings!";
        *out = cut;
        return;
    }
    CNvComPtr<INvEffectSettings> settings;
    effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    if (!settings) {
        *out = cut;
        return;
    }
    // The window is taken inside effectIn to effectOut, and its length comes from the callback's
    // ratio.
    const SNvTransitionWindow window = NvTransitionWindow(transition->effectIn, transition->effectOut,
                                                          transition->callback->GetEffectRatio(), graph->outputTime);
    // Outside the narrowed window one side is shown alone. These returns come before the settings
    // are filled, so nothing is drawn.
    if (window.show == 1) {
        *out = from;
        return;
    }
    if (window.show == 2) {
        *out = to;
        return;
    }
    // A narrowed window forces the match; otherwise the callback's match mode decides.
    const bool match = window.ratioApplied ? true : transition->callback->GetMatchMode() != 0;
    // The effect is given the narrowed window, not the full transition range, so its own timing
    // agrees with the progress below.
    settings->SetTimes(graph->outputTime, window.start, window.end);
    settings->SetAspectCode(AspectIndexOfTimeline(graph->timeline.Get()));
    // Must come before the progress is written below, so that the computed progress is the value
    // that stands.
    transition->callback->FillEffectSettings(settings.Get());
    // For a window from 250 to 750, time 500 gives 0.5 and time 749 gives 0.998. A window without
    // length gives 0 rather than a division by zero.
    const double progress =
        window.end > window.start ? double(graph->outputTime - window.start) / double(window.end - window.start)
                                  : 0.0;
    if (plugin) {
        // A plug-in transition reads its progress from its instance, not from the settings.
        INvPluginVideoEffectContext* pluginContext = nullptr;
        // The instance is reached through the transition's effect object. A missing object or one
        // without this interface leaves pluginContext null and leads to the cut.
        if (transition->effect)
            transition->effect->QueryInterface(IID_INvPluginVideoEffectContext,
                                               reinterpret_cast<void**>(&pluginContext));
        INvPluginEffectInstance* instance = pluginContext ? pluginContext->GetPluginInstance() : nullptr;
        // QueryInterface added a reference, which is given back as soon as the instance has been
        // fetched. The instance carries its own, released after the progress is set.
        if (pluginContext)
            pluginContext->Release();
        if (!instance) {
            *out = cut;
            return;
        }
        instance->SetTransitionProgress(progress);
        instance->Release();
    } else {
        settings->SetFloatParam(info.progressParamId, progress);
    }
    // Only the two storyboard effects act on the match; for other effects it changes nothing.
    if (match) {
        if (effectName == "storyboard wipe")
            settings->SetBoolParam(NV_STORYBOARD_WIPE_PARAM_STRETCH_TIME, true);
        else if (effectName == "storyboard3d")
            settings->SetBoolParam(NV_STORYBOARD3D_PARAM_STRETCH_TIME, true);
    }
    // The fade of two decoded pictures nothing has drawn yet is mixed in their own planes: exact,
    // and a picture the export writes as it is.
    if (effectName == "video fade" && !settings->GetBoolParam(NV_VIDEO_FADE_PARAM_PREMULTIPLY))
        if (CNvComPtr<INvVideoFrame> mixed =
                processor->FadePendingPictures(from.Get(), to.Get(), progress, graph->resolution)) {
            *out = mixed;
            return;
        }
    // The transition's effect object goes along only for effects that declare they need a context.
    INvEffectContext* context = NeedsContext(info) ? transition->effect.Get() : nullptr;
    // The gain is set when exactly one of the two pictures is high precision. For two of the same
    // kind it is left alone.
    if (IsHighPrecision(from.Get()) != IsHighPrecision(to.Get()))
        settings->SetHdrGain(graph->hdrGain);
    // The order is fixed: outgoing first, incoming second, as on the pins.
    INvVideoFrame* inputs[] = {from.Get(), to.Get()};
    if (NV_SUCCEEDED(NvRenderVideoEffect(effect.Get(), inputs, 2, settings.Get(), context, 0,
                                         &graph->resolution, out->ReleaseAndGetAddressOf())) &&
        *out)
        return;
    processor->NoteRenderFailure(effectName);
    *out = cut;
}

// An index beyond the transition's sub-effects, or a null transition, gives an empty name instead
// of reading past the list.
CNvStreamingTransitionFilterNode::CNvStreamingTransitionFilterNode(CNvStreamingVideoGraph* graph,
                                                                   CNvEngineTransition* transition,
                                                                   uint32_t filterIndex)
    : CNvStreamingEffectNode(graph, 1,
                             transition && int(filterIndex) < transition->subEffectNames.size()
                                 ? transition->subEffectNames[int(filterIndex)].toUtf8()
                                 : CNvByteArray()),
      transition(transition), filterIndex(filterIndex)
{
}

// Draws one sub-effect over the transition's picture. Once the input is known to exist it is
// stored in out, so each early return below passes it on unchanged.
void CNvStreamingTransitionFilterNode::Process(CNvComPtr<INvVideoFrame>* out)
{
    out->Reset();
    if (!transition || !transition->callback)
        return;
    CNvStreamingVideoProcessor* processor = graph->processor;
    CNvComPtr<INvVideoFrame> input = PinFrame(this, 0);
    if (!input)
        return;
    // A filter of the transition that cannot be made or drawn leaves the transition's picture as is.
    *out = input;
    CNvComPtr<INvVideoEffect> effect = processor->GetEffect(effectName);
    if (!effect)
        return;
    const SNvEffectInfo info = EffectInfoOf(effect.Get());
    CNvComPtr<INvEffectSettings> settings;
    if (NeedsSettings(info)) {
        effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
        if (!settings)
            return;
        // A sub-effect runs over the whole range from effectIn to effectOut, even where the
        // transition itself uses a narrowed window.
        settings->SetTimes(graph->outputTime, transition->effectIn, transition->effectOut);
        transition->callback->FillSubEffectSettings(int32_t(filterIndex), settings.Get());
    }
    INvEffectContext* context = nullptr;
    if (NeedsContext(info)) {
        // The list of context objects may be shorter than the list of names, so the index is
        // checked against it separately.
        if (filterIndex >= transition->subEffects.size() || !transition->subEffects[filterIndex])
            return;
        context = transition->subEffects[filterIndex].Get();
    }
    // An effect that needs no settings still gets a settings object for a high-precision input,
    // because the gain can only travel in one. If none can be made, the render goes on without the
    // gain.
    if (IsHighPrecision(input.Get())) {
        if (!settings)
            effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
        if (settings)
            settings->SetHdrGain(graph->hdrGain);
    }
    INvVideoFrame* inputs[] = {input.Get()};
    // Drawn into its own pointer so that out keeps the input until the render has succeeded.
    CNvComPtr<INvVideoFrame> result;
    if (NV_SUCCEEDED(NvRenderVideoEffect(effect.Get(), inputs, 1, settings.Get(), context, 0,
                                         &graph->resolution, result.ReleaseAndGetAddressOf())) &&
        result) {
        *out = result;
        return;
    }
    processor->NoteRenderFailure(effectName);
}

namespace {

// One render of the compositor over at most its input limit of layers (blends empty: every layer
// drawn in normal mode at full opacity).
void CompositeLayers(CNvStreamingVideoGraph* graph, INvVideoEffect* effect, std::vector<INvVideoFrame*>& layers,
                     std::vector<int32_t>& blends, bool highPrecision, CNvComPtr<INvVideoFrame>* out)
{
    out->Reset();
    CNvComPtr<INvEffectSettings> settings;
    // One opacity for each layer. The blends are either empty or as long as the layers, so both
    // arrays line up with the inputs.
    std::vector<float> opacities(layers.size(), 1.0f);
    if (!blends.empty()) {
        effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
        // Out is still empty here, which the compositor node takes as a failed turn.
        if (!settings)
            return;
        if (highPrecision)
            settings->SetHdrGain(graph->hdrGain);
        // The range from 0 to the largest time leaves the composite without an end of its own.
        settings->SetTimes(graph->outputTime, 0, std::numeric_limits<int64_t>::max());
        settings->SetIntArray(NV_GPU_COMPOSITOR_PARAM_MODES, blends.data(), int32_t(blends.size()));
        settings->SetFloatArray(NV_GPU_COMPOSITOR_PARAM_OPACITIES, opacities.data(), int32_t(opacities.size()));
    }
    // When the composite would be one layer's pixels as they are (a lone layer, or a top layer that
    // hides the rest), that layer is handed on itself. The output the render would make has the
    // graph's size and input 0's rotation and format.
    const SNvVideoResolution& size = graph->resolution;
    SNvFrameGeometry geometry = OutputGeometry(size);
    // Input 0 is read here, so layers must hold at least one frame.
    geometry.rotation = layers.front()->GetDisplayRotation();
    uint32_t shown = 0;
    if (NvGpuCompositorPassesLayerThrough(layers.data(), uint32_t(layers.size()), settings.Get(), geometry,
                                          &shown)) {
        *out = CNvComPtr<INvVideoFrame>(layers[shown]);
        // Drawn by this thread's upload: the receiver waits on the frame's sync object.
        graph->gpuWorkDone = true;
        return;
    }
    // Settings are null when there are no blend modes. The caller finds out about a failure from
    // an empty out.
    NvRenderVideoEffect(effect, layers.data(), uint32_t(layers.size()), settings.Get(), nullptr, 0,
                        &graph->resolution, out->ReleaseAndGetAddressOf());
}

} // namespace

// Gathers the pictures that are present, from the bottom pin up, and stacks them in as many
// renders as the effect's input limit demands. One failed render gives up the whole composite.
void CNvStreamingCompositorNode::Process(CNvComPtr<INvVideoFrame>* out)
{
    out->Reset();
    CNvComPtr<INvVideoEffect> effect = graph->processor->GetEffect(effectName);
    if (!effect)
        return;
    std::vector<INvVideoFrame*> layers;
    std::vector<int32_t> blends;
    bool highPrecision = false;
    for (uint32_t i = 0; i < pins.size(); ++i) {
        INvVideoFrame* frame = pins[i].frame.Get();
        // A pin without a picture is skipped together with its blend mode, so modes and layers
        // stay in step.
        if (!frame)
            continue;
        layers.push_back(frame);
        if (i < blendModes.size())
            blends.push_back(blendModes[i]);
        // One high-precision layer is enough to send the gain with every turn, including turns
        // whose own layers are not.
        highPrecision = highPrecision || IsHighPrecision(frame);
    }
    if (layers.empty())
        return;
    const SNvEffectInfo info = EffectInfoOf(effect.Get());
    const size_t limit = size_t(std::max<int64_t>(int64_t(info.maxInputCount), 0));
    // Stacking needs at least two inputs. After the first turn one slot goes to the picture below,
    // so a limit of 1 would add no layer and the loop would not end.
    if (limit < 2 && layers.size() > 1) {
        NvError() << "Exceed input frame count limit of compositor!";
        return;
    }
    // More layers than one render takes are stacked in turns from the bottom: each turn's picture is
    // the bottom layer of the next (its blend mode is not used, it is drawn at full opacity), so every
    // track shows whatever the count.
    CNvComPtr<INvVideoFrame> below;
    size_t next = 0;
    // With a limit of 4 and nine layers, the first turn takes layers 0 to 3, the second the
    // picture so far and 4 to 6, the third the picture so far and 7 and 8.
    do {
        std::vector<INvVideoFrame*> batch;
        std::vector<int32_t> batchBlends;
        if (below) {
            // The picture so far must come first, as the bottom layer. Its entry in the modes
            // keeps that list as long as the batch.
            batch.push_back(below.Get());
            if (!blends.empty())
                batchBlends.push_back(0);
        }
        while (next < layers.size() && batch.size() < limit) {
            batch.push_back(layers[next]);
            // Layers beyond the end of the mode list get mode 0. When there are no modes at all
            // the list stays empty and CompositeLayers makes no settings.
            if (!blends.empty())
                batchBlends.push_back(next < blends.size() ? blends[next] : 0);
            ++next;
        }
        CNvComPtr<INvVideoFrame> result;
        CompositeLayers(graph, effect.Get(), batch, batchBlends, highPrecision, &result);
        if (!result)
            return;
        // Replacing the previous picture only now keeps it alive through the render that read it
        // by raw pointer.
        below = result;
    } while (next < layers.size());
    *out = below;
}

// ---------------------------------------------------------------------------------------------------
// Graph

void CNvStreamingVideoGraph::AddNode(CNvBaseStreamingGraphNode* node)
{
    if (!node)
        return;
    // The set owns the node from here on: it is deleted after its run in FeedNodePin or together
    // with the graph.
    nodes.insert(node);
    const int type = node->GetNodeType();
    if (type == NV_GRAPH_NODE_TYPE_SOURCE || type == NV_GRAPH_NODE_TYPE_TIMELINE_SOURCE) {
        auto* source = static_cast<CNvStreamingSourceNode*>(node);
        // Frames are routed by track index, so two sources of one graph must not share an index.
        sources.emplace(source->trackIndex, source);
    }
}

// The last node is the one without a downstream. An empty graph and a graph with several loose
// ends both answer null.
CNvBaseStreamingGraphNode* CNvStreamingVideoGraph::LastNode() const
{
    CNvBaseStreamingGraphNode* last = nullptr;
    for (CNvBaseStreamingGraphNode* node : nodes) {
        if (node->downstream)
            continue;
        if (last)
            return nullptr;
        last = node;
    }
    return last;
}

namespace {

void DeleteAllNodes(CNvStreamingVideoGraph* graph)
{
    // Unlinking in the destructors touches neighbours: detach every link first, then delete.
    for (CNvBaseStreamingGraphNode* node : graph->nodes) {
        node->downstream = nullptr;
        for (SNvStreamingGraphPin& pin : node->pins)
            pin.upstream = nullptr;
    }
    // With the links gone, the destructors touch nothing but their own node, so the order within
    // the set does not matter.
    for (CNvBaseStreamingGraphNode* node : graph->nodes)
        delete node;
    graph->nodes.clear();
    graph->sources.clear();
}

} // namespace

// Frees a graph in whatever state it is, half built or partly run: nodes that have run are no
// longer in the set. Null is accepted.
void DeleteStreamingVideoGraph(CNvStreamingVideoGraph* graph)
{
    if (!graph)
        return;
    DeleteAllNodes(graph);
    graph->output.Reset();
    graph->syncFrames.clear();
    graph->timeline.Reset();
    delete graph;
}

// ---------------------------------------------------------------------------------------------------
// Building

namespace {

// Extra-input clips wait here until an effect claims them.
using ExtraClips = std::vector<CNvEngineClip*>;

// Claims the first waiting clip whose track names this effect and input, and removes it so that no
// second pin can take it. Null means that the input has no clip.
CNvEngineClip* TakeExtraClip(ExtraClips* extras, int32_t ownerKind, const CNvEngineClip* owner, int64_t fxId,
                             int32_t inputIndex)
{
    for (auto it = extras->begin(); it != extras->end(); ++it) {
        const CNvEngineTrack* track = (*it)->track;
        if (!track || track->ownerKind != ownerKind || track->effectId != fxId || track->mediaIndex != inputIndex)
            continue;
        // The owning clip is compared for clip effects only (kind 0). Track and timeline effects
        // ask with kind 2 and a null owner and are matched by effect id.
        if (ownerKind == 0 && track->owningClip != owner)
            continue;
        CNvEngineClip* clip = *it;
        extras->erase(it);
        return clip;
    }
    return nullptr;
}

// Wires the pins after the first one: pin 0 is the main picture, and pin p belongs to extra input
// p - 1, so pin 2 looks for media index 1.
void ConnectExtraPins(CNvStreamingVideoGraph* graph, CNvStreamingEffectNode* node, int32_t ownerKind,
                      const CNvEngineClip* owner, int64_t fxId, ExtraClips* extras)
{
    for (uint32_t pin = 1; pin < node->PinCount(); ++pin) {
        CNvEngineClip* extra = TakeExtraClip(extras, ownerKind, owner, fxId, int32_t(pin) - 1);
        if (!extra) {
            // Without this the effect would wait for an input that no source feeds, and the graph
            // would not finish.
            node->FillPinWithoutFrame(pin);
            continue;
        }
        // The clip's track is known to exist, since TakeExtraClip passes over clips without one.
        auto* source = new CNvStreamingSourceNode(graph, extra->track->index, true);
        ConnectNodes(source, node, pin);
        graph->AddNode(source);
    }
}

// Clip type 3 gets a timeline source instead of a plain one, and a positioner around its effects.
bool IsNested(const CNvEngineClip* clip) { return clip && clip->clipType == 3; }

// The project's post-composite mark of a track effect (bit 0 of its reserved flag).
bool IsPostComposite(const SNvFxDescription& description) { return (description.reservedFlag & 1u) != 0; }

} // namespace

// Makes the clip's source, its effects in order and the positioners between them, and returns the
// end of the chain. For effects raw, raw, plain the chain is source, raw, raw, positioner, plain;
// for a lone raw effect the positioner follows it. A clip without a track gives null.
CNvBaseStreamingGraphNode* BuildClipChain(CNvStreamingVideoGraph* graph, CNvEngineClip* clip, ExtraClips* extras)
{
    if (!clip || !clip->track)
        return nullptr;
    CNvStreamingSourceNode* source =
        IsNested(clip) ? new CNvStreamingTimelineSourceNode(graph, clip->track->index)
                       : new CNvStreamingSourceNode(graph, clip->track->index, clip->track->effectMedia);
    graph->AddNode(source);
    CNvBaseStreamingGraphNode* end = source;
    // Without a callback no effects can be asked for, and the source alone is the chain.
    if (!clip->callback)
        return end;
    // In this mode no positioner is put into the chain. CreateClipPositioner supplies one after
    // the track effects instead.
    const bool originalRender = ClipProperty(clip, NV_VIDEOCLIP_PROPERTY_ORIGINAL_RENDER).ToBool();
    CNvVector<int64_t> ids;
    clip->callback->GetFxIds(&ids, true);
    int prevStage = 0;
    for (int64_t id : qAsConst(ids)) {
        SNvClipFxDescription description;
        // An effect whose description cannot be read is left out, and the chain closes over the
        // gap.
        if (!clip->callback->GetFxDescription(id, &description, true))
            continue;
        const int stage = description.raw ? 2 : 1;
        // The first effect sets the starting stage itself, so an ordinary clip gets no positioner
        // ahead of it.
        if (prevStage == 0)
            prevStage = stage;
        // One pin for the picture and one for each auxiliary file.
        auto* filter = new CNvStreamingFilterNode(graph, 1 + uint32_t(description.auxiliaryFiles.size()),
                                                  description.effectName.toUtf8(), clip, id);
        graph->AddNode(filter);
        // A change between raw and plain effects puts the positioner between them. For a nested
        // clip the test holds before every effect.
        if ((prevStage != stage || IsNested(clip)) && !originalRender) {
            auto* positioner = new CNvStreamingPositionerNode(graph, clip);
            ConnectNodes(end, positioner, 0);
            graph->AddNode(positioner);
            end = positioner;
        }
        ConnectNodes(end, filter, 0);
        ConnectExtraPins(graph, filter, 0, clip, id, extras);
        end = filter;
        prevStage = stage;
    }
    // After a final raw effect the picture has yet to be placed, and so has a nested clip's. A
    // chain ending in a plain effect, or an ordinary clip without effects, gets nothing here.
    if ((prevStage == 2 || IsNested(clip)) && !originalRender) {
        auto* positioner = new CNvStreamingPositionerNode(graph, clip);
        ConnectNodes(end, positioner, 0);
        graph->AddNode(positioner);
        end = positioner;
    }
    return end;
}

// The counterpart of the original-render case in BuildClipChain, and null for other clips. The new
// node is not in the graph yet: the caller must add and connect it, or it leaks.
CNvStreamingPositionerNode* CreateClipPositioner(CNvStreamingVideoGraph* graph, CNvEngineClip* clip)
{
    if (!clip || !clip->callback || !ClipProperty(clip, NV_VIDEOCLIP_PROPERTY_ORIGINAL_RENDER).ToBool())
        return nullptr;
    return new CNvStreamingPositionerNode(graph, clip);
}

// Appends the track effects active at the output time and returns the new end. Phase 0 stops at
// the first active effect with the post-composite mark and reports it through post; phase 1 takes
// only marked ones. With A plain and B and C marked, phase 0 adds A, and phase 1 adds B and C.
CNvBaseStreamingGraphNode* AppendTrackEffects(CNvStreamingVideoGraph* graph, CNvEngineTrack* track,
                                              bool originalRender, int phase, CNvBaseStreamingGraphNode* end,
                                              ExtraClips* extras, bool* post)
{
    // This return leaves post as the caller set it, so the caller has to start it at false.
    if (!track || !end || !track->callback)
        return end;
    if (post)
        *post = false;
    CNvVector<int64_t> ids;
    track->callback->GetFxIds(&ids);
    for (int64_t id : qAsConst(ids)) {
        SNvFxDescription description;
        if (!track->callback->GetFxDescription(id, &description))
            continue;
        // The time test comes before the mark test, so a marked effect that is not active neither
        // ends phase 0 nor sets post. The outPoint is exclusive.
        if (graph->outputTime < description.inPoint || graph->outputTime >= description.outPoint)
            continue;
        if (phase == 0 && IsPostComposite(description)) {
            if (post)
                *post = true;
            break;
        }
        if (phase == 1 && !IsPostComposite(description))
            continue;
        auto* node = new CNvStreamingTrackFilterNode(graph, 1 + uint32_t(description.auxiliaryFilePaths.size()),
                                                     description.name.toUtf8(), track, id, originalRender);
        ConnectNodes(end, node, 0);
        graph->AddNode(node);
        // Kind 2 with no owner: the extra inputs are found by effect id.
        ConnectExtraPins(graph, node, 2, nullptr, id, extras);
        end = node;
    }
    return end;
}

namespace {

// Start inclusive, end exclusive, so of two transitions that touch only one contains the shared
// time. A null transition contains nothing.
bool Contains(const CNvEngineTransition* transition, int64_t time)
{
    return transition && transition->effectIn <= time && time < transition->effectOut;
}

// Puts the transition over two chains, the outgoing one on pin 0 and the incoming one on pin 1,
// and strings its sub-effects behind it in order. The transition must not be null, as its name
// list is read.
CNvBaseStreamingGraphNode* AppendTransition(CNvStreamingVideoGraph* graph, CNvEngineTransition* transition,
                                            CNvBaseStreamingGraphNode* from, CNvBaseStreamingGraphNode* to)
{
    auto* node = new CNvStreamingTransitionNode(graph, transition);
    graph->AddNode(node);
    ConnectNodes(from, node, 0);
    ConnectNodes(to, node, 1);
    CNvBaseStreamingGraphNode* end = node;
    for (int i = 0; i < transition->subEffectNames.size(); ++i) {
        auto* filter = new CNvStreamingTransitionFilterNode(graph, transition, uint32_t(i));
        graph->AddNode(filter);
        ConnectNodes(end, filter, 0);
        end = filter;
    }
    return end;
}

CNvBaseStreamingGraphNode* Composite(CNvStreamingVideoGraph* graph,
                                     const std::vector<CNvBaseStreamingGraphNode*>& layers,
                                     const std::vector<int32_t>& blends)
{
    // A lone layer goes on without a compositor, and its blend mode is then not used.
    if (layers.size() == 1)
        return layers.front();
    auto* compositor = new CNvStreamingCompositorNode(graph, uint32_t(layers.size()), blends);
    graph->AddNode(compositor);
    // Layer k goes to pin k, so the list runs from bottom to top and shares its index with the
    // blend modes.
    for (size_t k = 0; k < layers.size(); ++k)
        ConnectNodes(layers[k], compositor, uint32_t(k));
    return compositor;
}

// Reads the clips two by two, sorts each pair into an outgoing and an incoming side, composites
// each side and puts one transition over the two composites. On false the nodes made so far stay
// in the graph, and BuildVideoGraph deletes them.
bool BuildPairs(CNvStreamingVideoGraph* graph, const std::vector<CNvEngineClip*>& mains, ExtraClips* extras,
                CNvBaseStreamingGraphNode** end)
{
    const size_t pairs = mains.size() / 2;
    if (pairs == 0) {
        // A lone clip has nothing to pair with: it plays as in the ordinary layout.
        return false;
    }
    std::vector<CNvBaseStreamingGraphNode*> a, b;
    CNvEngineTransition* transition = nullptr;
    for (size_t p = 0; p < pairs; ++p) {
        CNvEngineClip* c = mains[2 * p];
        CNvEngineClip* l = mains[2 * p + 1];
        CNvBaseStreamingGraphNode* chainC = BuildClipChain(graph, c, extras);
        CNvBaseStreamingGraphNode* chainL = BuildClipChain(graph, l, extras);
        if (!chainC || !chainL)
            return false;
        // If the first clip's outgoing transition is running, that clip is the outgoing side.
        // Otherwise its incoming transition is taken and the two change places.
        if (Contains(c->outgoingTransition, graph->outputTime)) {
            a.push_back(chainC);
            b.push_back(chainL);
            transition = c->outgoingTransition;
        } else {
            a.push_back(chainL);
            b.push_back(chainC);
            // Each pair overwrites the choice, so the transition of the last pair is the one
            // drawn.
            transition = c->incomingTransition;
        }
    }
    // No transition to draw: the caller turns to the ordinary layout.
    if (!transition)
        return false;
    auto makeCompositor = [graph](const std::vector<CNvBaseStreamingGraphNode*>& list) {
        // Unlike Composite this makes a compositor even for a single layer. It has no blend modes,
        // so the layers are drawn in normal mode.
        auto* compositor = new CNvStreamingCompositorNode(graph, uint32_t(list.size()), {});
        graph->AddNode(compositor);
        for (size_t i = 0; i < list.size(); ++i)
            ConnectNodes(list[i], compositor, uint32_t(i));
        return compositor;
    };
    *end = AppendTransition(graph, transition, makeCompositor(a), makeCompositor(b));
    return true;
}

// Walks the clips from the bottom up, makes one layer of each clip or transition pair, and
// composites the layers. It needs the two clips of a running transition to be neighbours in mains.
bool BuildNormal(CNvStreamingVideoGraph* graph, const std::vector<CNvEngineClip*>& mains, ExtraClips* extras,
                 CNvBaseStreamingGraphNode** end)
{
    const int64_t t = graph->outputTime;
    std::vector<CNvBaseStreamingGraphNode*> layers;
    std::vector<int32_t> blends;
    size_t i = 0;
    while (i < mains.size()) {
        CNvEngineClip* p = mains[i];
        size_t next = i + 1;
        CNvEngineClip* from = nullptr;
        CNvEngineClip* to = nullptr;
        CNvEngineTransition* transition = nullptr;
        // The clip is leaving: its partner is looked for in the next entry and must be coming in
        // at the same time. Only then is the transition built.
        if (Contains(p->outgoingTransition, t)) {
            from = p;
            if (next < mains.size()) {
                CNvEngineClip* partner = mains[next++];
                if (Contains(partner->incomingTransition, t)) {
                    to = partner;
                    transition = p->outgoingTransition;
                }
            }
        } else if (Contains(p->incomingTransition, t)) {
            // The pair may also stand the other way round, with the incoming clip first. From and
            // to are set so that the pins still get the right sides.
            to = p;
            if (next < mains.size()) {
                CNvEngineClip* partner = mains[next++];
                if (Contains(partner->outgoingTransition, t)) {
                    from = partner;
                    transition = p->incomingTransition;
                }
            }
        } else {
            from = p;
        }
        // Without its partner the clip that is present plays on its own.
        CNvEngineClip* lead = from ? from : to;
        // The track exists, because mains admits no clip without one. In a transition the outgoing
        // clip leads, so its track and blend mode speak for the layer.
        CNvEngineTrack* track = lead->track;
        // This mark sets the order: the track effects run on each clip's picture before the clip
        // is positioned. Without it they run once, on the finished layer after any transition.
        const bool trackOriginal = TrackProperty(track, "videotrack-original-render").ToBool();
        CNvBaseStreamingGraphNode* chain = nullptr;
        if (transition) {
            CNvBaseStreamingGraphNode* chainFrom = BuildClipChain(graph, from, extras);
            CNvBaseStreamingGraphNode* chainTo = BuildClipChain(graph, to, extras);
            if (!chainFrom || !chainTo)
                return false;
            if (trackOriginal) {
                // Each side gets its own nodes for the track effects, since a node has a single
                // output.
                chainFrom = AppendTrackEffects(graph, from->track, true, 0, chainFrom, extras, nullptr);
                chainTo = AppendTrackEffects(graph, to->track, true, 0, chainTo, extras, nullptr);
            }
            // Has to follow the track effects and come before the transition, which mixes both
            // pictures at the graph's resolution.
            if (CNvStreamingPositionerNode* positioner = CreateClipPositioner(graph, from)) {
                graph->AddNode(positioner);
                ConnectNodes(chainFrom, positioner, 0);
                chainFrom = positioner;
            }
            if (CNvStreamingPositionerNode* positioner = CreateClipPositioner(graph, to)) {
                graph->AddNode(positioner);
                ConnectNodes(chainTo, positioner, 0);
                chainTo = positioner;
            }
            chain = AppendTransition(graph, transition, chainFrom, chainTo);
        } else {
            chain = BuildClipChain(graph, lead, extras);
            if (!chain)
                return false;
            if (trackOriginal)
                chain = AppendTrackEffects(graph, track, true, 0, chain, extras, nullptr);
            // Same order as in the pair case: clip effects, track effects, then the positioner if
            // the clip asks for original render.
            if (CNvStreamingPositionerNode* positioner = CreateClipPositioner(graph, lead)) {
                graph->AddNode(positioner);
                ConnectNodes(chain, positioner, 0);
                chain = positioner;
            }
        }
        const int32_t blend = ClipProperty(lead, NV_VIDEOCLIP_PROPERTY_BLENDING_MODE).ToInt();
        if (!trackOriginal) {
            bool post = false;
            chain = AppendTrackEffects(graph, track, false, 0, chain, extras, &post);
            // The effects marked post-composite work on everything stacked so far. The layers up
            // to this one are flattened, the effects run on the result, and it becomes the bottom
            // layer for the tracks above. With the mark on the second of three tracks, the third
            // is laid over the treated composite of the first two.
            if (post) {
                layers.push_back(chain);
                blends.push_back(blend);
                CNvBaseStreamingGraphNode* composite = Composite(graph, layers, blends);
                layers.clear();
                blends.clear();
                chain = AppendTrackEffects(graph, track, false, 1, composite, extras, nullptr);
            }
        }
        layers.push_back(chain);
        // Pushed for the flattened picture too, so both lists keep the same length.
        blends.push_back(blend);
        i = next;
    }
    if (layers.empty())
        return false;
    *end = Composite(graph, layers, blends);
    return true;
}

// Strings the active timeline effects behind the composite. If the callback has a request for the
// picture that enters one of them, the node just before that effect is marked to deliver it.
void AppendTimelineEffects(CNvStreamingVideoGraph* graph, CNvBaseStreamingGraphNode* end, ExtraClips* extras)
{
    SNvTimelineCallback* callback = graph->timeline ? graph->timeline->TimelineCallback() : nullptr;
    if (!callback)
        return;
    int64_t requestFxId = -1;
    int64_t requestTime = INT64_MIN;
    CNvComPtr<INvVideoFrame> cached;
    // A negative id means no request. The cached frame may be null, in which case FeedNodePin
    // makes it when the marked node runs.
    const int64_t requestId = callback->GetCachedFrame(&requestFxId, &requestTime, cached.ReleaseAndGetAddressOf());
    CNvVector<int64_t> ids;
    callback->GetFxIds(&ids);
    bool prevFlag = false;
    for (int64_t id : qAsConst(ids)) {
        SNvFxDescription description;
        if (!callback->GetFxDescription(id, &description))
            continue;
        if (graph->outputTime < description.inPoint || graph->outputTime >= description.outPoint)
            continue;
        // Placed after the time test, so a request for an effect that is not active now is left as
        // it is.
        if (requestId >= 0 && requestFxId == id) {
            if (requestTime == graph->outputTime) {
                // At this point end is still the node before the effect, so its output is the
                // effect's input.
                end->grabId = requestId;
                end->grabFrame = cached;
                graph->grabPointSet = true;
            } else {
                // The request belongs to another time, so its cached frame is replaced by null.
                callback->SetCachedFrame(requestId, nullptr);
            }
        }
        const bool flag = description.captionFlag || description.stickerFlag;
        // The last argument is true only for a caption or sticker effect that directly follows
        // another active one: caption, sticker, blur, caption gives false, true, false, false.
        auto* node = new CNvStreamingTimelineFilterNode(
            graph, 1 + uint32_t(description.auxiliaryFilePaths.size()), description.name.toUtf8(),
            graph->timeline.Get(), id, flag && prevFlag);
        ConnectNodes(end, node, 0);
        graph->AddNode(node);
        ConnectExtraPins(graph, node, 2, nullptr, id, extras);
        end = node;
        prevFlag = flag;
    }
}

} // namespace

// Tries the pairs layout when asked and falls back to the ordinary one, then adds the timeline
// effects to whichever was built. On false the caller has to delete the graph.
bool BuildVideoGraph(CNvStreamingVideoGraph* graph, const std::vector<CNvEngineClip*>& mains, ExtraClips* extras)
{
    CNvBaseStreamingGraphNode* end = nullptr;
    bool built = false;
    if (graph->pairsMode)
        built = BuildPairs(graph, mains, extras, &end);
    if (!built) {
        // A pairs segment with a single clip, or without a transition to take, plays in the
        // ordinary layout.
        if (graph->pairsMode)
            DeleteAllNodes(graph);
        // The ordinary layout starts from an empty node set, so sources left by a failed pairs
        // attempt cannot hold the same track indices.
        built = BuildNormal(graph, mains, extras, &end);
    }
    if (!built || !end)
        return false;
    AppendTimelineEffects(graph, end, extras);
    return true;
}

// Sorts the clips, copies what the operation says into a new graph and builds the nodes. Null
// means no clips, no normal clip or a failed build. The caller owns the result and frees it with
// DeleteStreamingVideoGraph.
CNvStreamingVideoGraph* CreateStreamingVideoGraph(CNvStreamingVideoProcessor* processor,
                                                  const SNvStreamingOperation& operation,
                                                  const std::vector<CNvEngineClip*>& clips, bool pairsMode)
{
    if (clips.empty())
        return nullptr;
    std::vector<CNvEngineClip*> mains;
    ExtraClips extras;
    for (CNvEngineClip* clip : clips) {
        // Clips on effect-media tracks are inputs of effects, not layers. A null clip or one
        // without a track goes into neither list.
        if (clip && clip->track && clip->track->effectMedia)
            extras.push_back(clip);
        else if (clip && clip->track)
            mains.push_back(clip);
    }
    if (mains.empty()) {
        NvError() << "Couldn't found normal clip!";
        return nullptr;
    }
    // The fields must be set before BuildVideoGraph, which reads the output time, the timeline and
    // the pairs mode.
    auto* graph = new CNvStreamingVideoGraph;
    graph->processor = processor;
    graph->subOperationNumber = operation.subOperationNumber;
    graph->timeline = CNvComPtr<CNvEngineTimeline>(operation.timeline);
    graph->operationNumber = operation.operationNumber;
    graph->outputTime = operation.time;
    graph->streamingNumber = operation.streamingNumber;
    graph->resolution = operation.resolution;
    graph->seek = operation.seek != 0;
    graph->pairsMode = pairsMode;
    graph->flags = operation.flags;
    graph->hdrGain = operation.hdrGain;
    if (!BuildVideoGraph(graph, mains, &extras)) {
        DeleteStreamingVideoGraph(graph);
        return nullptr;
    }
    return graph;
}

// ---------------------------------------------------------------------------------------------------
// Running

namespace {

// A frame needs a sync when its texture belongs to a thread other than the current one. Without a
// texture control there is no owner to wait for.
bool NeedsSync(INvVideoFrame* frame)
{
    if (!frame || frame->GetMemoryLocation() != 1)
        return false;
    CNvComPtr<INvVideoFrameTextureControl> control;
    if (NV_FAILED(frame->QueryInterface(IID_INvVideoFrameTextureControl,
                                        reinterpret_cast<void**>(control.ReleaseAndGetAddressOf()))) ||
        !control)
        return false;
    return control->GetOwnerThread() != CNvThread::currentThread();
}

void AddSync(CNvStreamingVideoGraph* graph, INvVideoFrame* frame)
{
    if (!NeedsSync(frame))
        return;
    // Keeps each frame once, compared by pointer. The list holds a reference, so a frame outlives
    // the pins that carried it.
    for (const auto& held : graph->syncFrames)
        if (held.Get() == frame)
            return;
    graph->syncFrames.emplace_back(frame);
}

// Makes a frame with the geometry and rotation of another one and a pixel format of its own. The
// pixels are not copied, and null tells of a missing allocator or a failed allocation.
CNvComPtr<INvVideoFrame> AllocateLike(CNvStreamingVideoGraph* graph, INvVideoFrame* like, int32_t pixelFormat)
{
    CNvComPtr<INvVideoFrame> frame;
    INvVideoFrameAllocator* allocator = graph->processor ? graph->processor->GpuAllocator() : nullptr;
    if (!like || !allocator)
        return frame;
    SNvImagePosition position{};
    like->GetImagePosition(&position);
    SNvRational aspect{1, 1};
    SNvRational proxy{1, 1};
    like->GetPixelAspectRatio(&aspect);
    like->GetProxyScale(&proxy);
    if (NV_FAILED(allocator->AllocateVideoFrame(pixelFormat, &position, &aspect, &proxy,
                                                like->GetDisplayRotation(), frame.ReleaseAndGetAddressOf())))
        frame.Reset();
    return frame;
}

// The finished frame at the precision the output asks for.
CNvComPtr<INvVideoFrame> FinalPrecision(CNvStreamingVideoGraph* graph, const CNvComPtr<INvVideoFrame>& out)
{
    if (!out)
        return out;
    const bool hp = out->GetPixelFormat() == 13;
    const bool wantHp = graph->resolution.hdrMode != 0;
    // Nothing is converted when the precision already fits or the gain is within 0.01 of 1, so a
    // gain of 1.005 leaves the frame alone.
    if (hp == wantHp || std::fabs(graph->hdrGain - 1.0f) < 0.01f)
        return out;
    CNvComPtr<INvVideoFrame> converted = AllocateLike(graph, out.Get(), 13);
    // From here on each failure returns the unconverted frame, so the graph still delivers a
    // picture.
    if (!converted)
        return out;
    INvVideoEffectResourceManager* manager = graph->processor->ResourceManager();
    CNvComPtr<INvVideoEffect> resizer;
    if (!manager || NV_FAILED(manager->GetGpuResizer(resizer.ReleaseAndGetAddressOf())) || !resizer) {
        NvError() << "Failed to get GPU Resizer effect!";
        return out;
    }
    CNvComPtr<INvEffectSettings> settings;
    resizer->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    if (!settings)
        return out;
    settings->SetHdrGain(graph->hdrGain);
    INvVideoFrame* inputs[] = {out.Get()};
    SNvImagePosition position{};
    converted->GetImagePosition(&position);
    SNvRational aspect{1, 1}, proxy{1, 1};
    converted->GetPixelAspectRatio(&aspect);
    converted->GetProxyScale(&proxy);
    // The size comes from the new frame itself, so the render fills exactly that frame; only the
    // HDR mode is the graph's.
    const SNvVideoResolution size{position.width, position.height, aspect.num, aspect.den,
                                  proxy.num,      proxy.den,       graph->resolution.hdrMode};
    if (NV_FAILED(NvRenderVideoEffectToFrame(resizer.Get(), inputs, 1, settings.Get(), nullptr, 0, &size,
                                             converted.Get())))
        return out;
    graph->gpuWorkDone = true;
    // The source was read and the new frame written by GPU work, so both may need a sync.
    AddSync(graph, out.Get());
    AddSync(graph, converted.Get());
    return converted;
}

} // namespace

// Runs a node, notes the frames its GPU work touched and empties its pins. Emptying them at once
// lets input pictures go as soon as they have been used.
void RunNodeAndCollect(CNvBaseStreamingGraphNode* node, CNvComPtr<INvVideoFrame>* out)
{
    node->Process(out);
    bool isPinFrame = false;
    // An output that is one of the input frames means the node passed it through and drew nothing
    // new.
    for (const SNvStreamingGraphPin& pin : node->pins)
        if (out->Get() && pin.frame.Get() == out->Get())
            isPinFrame = true;
    if (node->pins.empty() || !isPinFrame) {
        CNvStreamingVideoGraph* graph = node->graph;
        graph->gpuWorkDone = true;
        // Must happen before the pins are reset below, while they still hold the frames.
        for (const SNvStreamingGraphPin& pin : node->pins)
            AddSync(graph, pin.frame.Get());
        AddSync(graph, out->Get());
    }
    for (SNvStreamingGraphPin& pin : node->pins)
        pin.frame.Reset();
}

// Puts a frame into a pin and, once the node's last pin is filled, runs the node, feeds the result
// downstream by recursion and deletes the node. True means that the node is gone and must not be
// touched again; false means that it still waits or the frame was refused.
bool FeedNodePin(CNvStreamingVideoGraph* graph, CNvBaseStreamingGraphNode* node, uint32_t pin,
                 INvVideoFrame* frame, bool grabMode, CNvComPtr<INvVideoFrame>* callerSlot)
{
    if (!node || pin >= node->pins.size() || node->pins[pin].filled)
        return false;
    node->pins[pin].frame = CNvComPtr<INvVideoFrame>(frame);
    // Set for a null frame too, so a missing picture does not hold the node up.
    node->pins[pin].filled = true;
    if (!node->AreInputsReady())
        return false;
    // The pin has its own reference by now. Dropping the caller's lets the frame be freed once
    // this node has used it, not only after the recursion returns.
    if (callerSlot)
        callerSlot->Reset();

    CNvComPtr<INvVideoFrame> out;
    // In grab mode the nodes ahead of the cached picture are not run: they drop their inputs and
    // pass nothing on. At the marked node a copy of the cached picture enters the chain.
    if (grabMode) {
        if (node->grabId >= 0 && node->grabFrame) {
            out = AllocateLike(graph, node->grabFrame.Get(), node->grabFrame->GetPixelFormat());
            if (out) {
                NvCopyGpuVideoFrame(node->grabFrame.Get(), out.Get(), graph->processor->ResourceManager());
                graph->gpuWorkDone = true;
            }
            // The nodes after this one run in the normal way.
            grabMode = false;
        }
        for (SNvStreamingGraphPin& p : node->pins)
            p.frame.Reset();
    } else {
        RunNodeAndCollect(node, &out);
        if (node->grabId >= 0 && out) {
            // A marked node that really ran has its output copied for the request, while the
            // original goes on downstream.
            CNvComPtr<INvVideoFrame> copy = AllocateLike(graph, out.Get(), out->GetPixelFormat());
            if (copy) {
                node->grabFrame = copy;
                NvCopyGpuVideoFrame(out.Get(), copy.Get(), graph->processor->ResourceManager());
                if (SNvTimelineCallback* callback = graph->timeline ? graph->timeline->TimelineCallback() : nullptr)
                    callback->SetCachedFrame(node->grabId, copy.Get());
                graph->gpuWorkDone = true;
                // The copy read from out, so out has to be synced as well.
                AddSync(graph, out.Get());
            }
        }
    }

    if (node->downstream) {
        // This may delete the downstream node, whose destructor then clears node->downstream.
        // Nothing below uses that pointer.
        FeedNodePin(graph, node->downstream, node->downstreamPin, out.Get(), grabMode, &out);
    } else {
        graph->output = FinalPrecision(graph, out);
        graph->done = true;
    }
    // Taken out of the set before the delete, so the graph keeps no pointer to freed memory.
    graph->nodes.erase(node);
    const int type = node->GetNodeType();
    if (type == NV_GRAPH_NODE_TYPE_SOURCE || type == NV_GRAPH_NODE_TYPE_TIMELINE_SOURCE) {
        auto it = graph->sources.find(static_cast<CNvStreamingSourceNode*>(node)->trackIndex);
        // The entry is removed only if it is really this node's.
        if (it != graph->sources.end() && it->second == node)
            graph->sources.erase(it);
    }
    delete node;
    return true;
}

// Entry point for a prepared source picture: routes it by track index and runs whatever becomes
// ready. A finished graph ignores it, and an unknown or already used track is logged. Frames that
// need a sync are appended to syncList.
void FeedSourceFrame(CNvStreamingVideoGraph* graph, INvVideoFrame* frame, int32_t trackIndex, bool grabMode,
                     std::vector<CNvComPtr<INvVideoFrame>>* syncList)
{
    if (!graph || graph->done)
        return;
    auto it = graph->sources.find(trackIndex);
    if (it == graph->sources.end()) {
        NvError() << "Can't find source node whose track index is " << trackIndex;
        return;
    }
    FeedNodePin(graph, it->second, 0, frame, grabMode, nullptr);
    // A vector must not be inserted into itself, hence the test for the graph's own list.
    if (syncList && syncList != &graph->syncFrames)
        syncList->insert(syncList->end(), graph->syncFrames.begin(), graph->syncFrames.end());
    // Emptied after each feed, so the caller gets only the frames this feed has added.
    graph->syncFrames.clear();
}

// Runs the sources that report themselves ready although pin 0 has not been fed. False means that
// it stopped at a source which still waits.
bool RunReadySources(CNvStreamingVideoGraph* graph)
{
    for (auto it = graph->sources.begin(); it != graph->sources.end();) {
        CNvStreamingSourceNode* source = it->second;
        if (source->pins[0].filled) {
            ++it;
            continue;
        }
        if (!source->AreInputsReady())
            return false;
        const int32_t track = it->first;
        // Moved on before feeding, because FeedNodePin erases this source's entry and would leave
        // the iterator invalid.
        ++it;
        CNvComPtr<INvVideoFrame> out;
        RunNodeAndCollect(source, &out);
        // Has to be asked before the feed, which deletes the source the search starts from.
        const bool grab = graph->grabPointSet && HasGrabbedFrameDownstream(graph, track);
        // The source's picture goes into its own pin 0, like one that came in through
        // FeedSourceFrame.
        FeedNodePin(graph, source, 0, out.Get(), grab, &out);
        if (graph->done)
            return true;
    }
    return true;
}

bool AnySourceReady(CNvStreamingVideoGraph* graph)
{
    // With no sources left nothing is waited for, so the answer is true.
    if (graph->sources.empty())
        return true;
    for (const auto& entry : graph->sources)
        if (!entry.second->pins[0].filled && entry.second->AreInputsReady())
            return true;
    return false;
}

// Tells whether a cached picture waits further down the track's chain, so that the nodes before it
// can be skipped. A mark without a frame does not count, as that picture has yet to be made.
bool HasGrabbedFrameDownstream(CNvStreamingVideoGraph* graph, int32_t trackIndex)
{
    if (!graph->grabPointSet)
        return false;
    auto it = graph->sources.find(trackIndex);
    if (it == graph->sources.end())
        return false;
    for (CNvBaseStreamingGraphNode* node = it->second; node; node = node->downstream)
        if (node->grabFrame)
            return true;
    return false;
}

// Tells whether a layer above covers this track's picture completely, so that it could be left out
// with the same result. Whatever cannot be decided yet, such as an upper pin not yet filled,
// answers false.
bool IsTrackHiddenInComposite(CNvStreamingVideoGraph* graph, int32_t trackIndex, INvVideoFrame* frame)
{
    auto it = graph->sources.find(trackIndex);
    if (!frame || frame->GetDisplayRotation() != 0 || it == graph->sources.end())
        return false;
    CNvBaseStreamingGraphNode* node = it->second;
    if (node->GetNodeType() != NV_GRAPH_NODE_TYPE_SOURCE)
        return false;
    uint32_t pin = 0;
    for (;;) {
        // A request on the way needs this picture even if the composite would hide it.
        if (node->grabId >= 0 || node->grabFrame)
            return false;
        pin = node->downstreamPin;
        node = node->downstream;
        // Only positioners may lie between the source and the compositor; the first other node
        // ends the walk and is tested below.
        if (!node || !dynamic_cast<CNvStreamingPositionerNode*>(node))
            break;
    }
    if (!node || node->GetNodeKind() != NV_GRAPH_NODE_KIND_COMPOSITOR)
        return false;
    const auto* compositor = static_cast<const CNvStreamingCompositorNode*>(node);
    // The format the picture would reach the compositor in: a GPU picture keeps its own, an upload
    // makes half floats when the picture asks for them.
    const int32_t format = frame->GetMemoryLocation() == NV_MEMORY_LOCATION_GPU ? frame->GetPixelFormat()
                           : frame->GetProperty(NV_FRAME_PROPERTY_UPLOAD_HALF_FLOAT).ToBool()
                               ? NV_PIXFMT_GPU_RGBA16F
                               : NV_PIXFMT_GPU_RGBA8;
    const SNvVideoResolution& size = graph->resolution;
    const SNvFrameGeometry output = OutputGeometry(size);
    // The composite takes its format and rotation from its lowest layer: with this one left out, a
    // layer above may become the lowest, so every layer above must be there and agree with this one.
    const std::vector<int32_t>& modes = compositor->blendModes;
    bool hidden = false;
    // Pins above this one are the layers drawn over it. For the lowest of three tracks, pins 1 and
    // 2 must both be filled and agree with it, and either one may do the hiding.
    for (uint32_t above = pin + 1; above < compositor->pins.size(); ++above) {
        INvVideoFrame* layer = compositor->pins[above].frame.Get();
        if (!compositor->pins[above].filled)
            return false;
        if (!layer)
            continue;
        if (layer->GetPixelFormat() != format || layer->GetDisplayRotation() != 0)
            return false;
        // The compositor node gives every layer full opacity and the mode of its pin.
        if (!modes.empty() && above >= modes.size())
            continue;
        // One covering layer is enough, but the loop goes on because the remaining layers must
        // still pass the checks. A mode of -1 stands for a compositor without modes.
        hidden = hidden || NvGpuCompositorLayerHides(layer, modes.empty() ? -1 : modes[above], 1.0f, output);
    }
    return hidden;
}

namespace {

// Follows the chain below a track's source; the visitor answers (result, stop).
bool WalkChainDownstream(CNvStreamingVideoGraph* graph, int32_t trackIndex,
                         const std::function<bool(CNvStreamingEffectNode*, uint32_t, bool*)>& visitor)
{
    // The visitor gets each effect node with the pin through which the chain enters it. Its result
    // counts only when it sets stop; reaching the end of the chain gives false.
    auto it = graph->sources.find(trackIndex);
    if (it == graph->sources.end())
        return false;
    CNvBaseStreamingGraphNode* node = it->second;
    uint32_t pin = 0;
    while (node) {
        if (node->GetNodeType() == NV_GRAPH_NODE_TYPE_EFFECT) {
            bool stop = false;
            const bool result = visitor(static_cast<CNvStreamingEffectNode*>(node), pin, &stop);
            if (stop)
                return result;
        }
        pin = node->downstreamPin;
        node = node->downstream;
    }
    return false;
}

} // namespace

// Looks for an external GPU effect between the track's source and the first compositor. Effects
// behind a compositor work on the joined picture and are not counted for the track.
bool TrackHasExternalGpuEffect(CNvStreamingVideoGraph* graph, int32_t trackIndex)
{
    return WalkChainDownstream(graph, trackIndex, [](CNvStreamingEffectNode* node, uint32_t, bool* stop) {
        if (node->GetNodeKind() == NV_GRAPH_NODE_KIND_COMPOSITOR) {
            *stop = true;
            return false;
        }
        if (NvIsExternalGpuEffectName(node->effectName)) {
            *stop = true;
            return true;
        }
        return false;
    });
}

// Gives the object to every external effect on the track's own stretch of the graph, not just the
// first. A null object changes nothing.
void AttachExternalEffectObject(CNvStreamingVideoGraph* graph, int32_t trackIndex, INvUnknown* object)
{
    if (!object)
        return;
    WalkChainDownstream(graph, trackIndex, [object](CNvStreamingEffectNode* node, uint32_t pin, bool* stop) {
        const int kind = node->GetNodeKind();
        // A transition is passed through from the outgoing side only. The incoming clip's walk
        // stops at pin 1, so its object does not replace the outgoing clip's on the effects behind
        // the transition.
        if (kind == NV_GRAPH_NODE_KIND_COMPOSITOR || (kind == NV_GRAPH_NODE_KIND_TRANSITION && pin == 1)) {
            *stop = true;
            return false;
        }
        if (NvIsExternalGpuEffectName(node->effectName))
            node->externalObject = CNvComPtr<INvUnknown>(object);
        return false;
    });
}

// ---------------------------------------------------------------------------------------------------
// Description: "source(1)" chains printed from the last node upwards, pins in order.

namespace {

// Prints a node and, by recursion, what feeds it. A fade between tracks 0 and 1 reads "trans:video
// fade(src0, src1)".
CNvString DescribeNode(const CNvBaseStreamingGraphNode* node)
{
    CNvString text;
    switch (node->GetNodeKind()) {
    case NV_GRAPH_NODE_KIND_SOURCE:
        text = QStringLiteral("src%1").arg(static_cast<const CNvStreamingSourceNode*>(node)->trackIndex);
        break;
    case NV_GRAPH_NODE_KIND_TIMELINE_SOURCE:
        text = QStringLiteral("tl%1").arg(static_cast<const CNvStreamingSourceNode*>(node)->trackIndex);
        break;
    case NV_GRAPH_NODE_KIND_TRANSITION:
        text = QStringLiteral("trans:") + QString::fromUtf8(static_cast<const CNvStreamingEffectNode*>(node)->effectName);
        break;
    case NV_GRAPH_NODE_KIND_COMPOSITOR: {
        const auto* compositor = static_cast<const CNvStreamingCompositorNode*>(node);
        text = QStringLiteral("comp");
        if (!compositor->blendModes.empty()) {
            QStringList modes;
            for (int32_t mode : compositor->blendModes)
                modes << QString::number(mode);
            // The modes stand in pin order, so a compositor with modes 0 and 3 starts with
            // "comp[0,3]".
            text += QStringLiteral("[") + modes.join(QLatin1Char(',')) + QStringLiteral("]");
        }
        break;
    }
    default: {
        // The cast relies on each kind not listed above being an effect node.
        const auto* effect = static_cast<const CNvStreamingEffectNode*>(node);
        if (dynamic_cast<const CNvStreamingPositionerNode*>(node))
            text = QStringLiteral("pos");
        else if (dynamic_cast<const CNvStreamingTrackFilterNode*>(node))
            text = QStringLiteral("track:") + QString::fromUtf8(effect->effectName);
        else if (const auto* timeline = dynamic_cast<const CNvStreamingTimelineFilterNode*>(node))
            text = (timeline->inPlace ? QStringLiteral("tl*:") : QStringLiteral("tl:")) +
                   QString::fromUtf8(effect->effectName);
        else
            text = QString::fromUtf8(effect->effectName);
        break;
    }
    }
    if (node->grabId >= 0)
        text += QStringLiteral("@grab");
    QStringList inputs;
    bool any = false;
    for (const SNvStreamingGraphPin& pin : node->pins) {
        // Without an upstream node, "-" is a pin already settled, with or without a picture, and
        // "?" is one still waiting. A node that has run leaves its pin in the first state, because
        // its destructor clears the link.
        if (pin.upstream) {
            inputs << DescribeNode(pin.upstream);
            any = true;
        } else {
            inputs << (pin.filled ? QStringLiteral("-") : QStringLiteral("?"));
        }
    }
    // A single unconnected pin prints no brackets, which keeps a source down to its plain name.
    if (any || node->pins.size() > 1)
        text += QStringLiteral("(") + inputs.join(QStringLiteral(", ")) + QStringLiteral(")");
    return text;
}

} // namespace

// Answers "none" for a null graph, and "?" when there is no single last node, as in a graph that
// has finished and is empty.
CNvString NvDescribeGraph(const CNvStreamingVideoGraph* graph)
{
    if (!graph)
        return QStringLiteral("none");
    const CNvBaseStreamingGraphNode* last = graph->LastNode();
    return last ? DescribeNode(last) : QStringLiteral("?");
}
