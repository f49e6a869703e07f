/*
 * Passes audio blocks to a renderer supplied by the host and kept in the effect's context.
 * SetRenderer stores it there under a lock; rendering and flushing fetch it with a reference of
 * their own, so a swap on another thread cannot destroy a renderer in use. Before rendering, a
 * block in a format the renderer does not list is converted through the audio copier. If the
 * renderer fails, its input is passed on instead.
 */
#include "engine/audio/nv_custom_audio_effect.h"

#include "engine/audio/nv_audio_copier.h"
#include "engine/effects/nv_audio_effect.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/media/frames/nv_audio_samples.h"

namespace {

// Returns an owned reference, or null when there is no context, the context is of another kind or
// no renderer has been set.
CNvComPtr<INvCustomAudioEffectRenderer> RendererOf(INvEffectContext* context)
{
    CNvComPtr<INvCustomAudioEffectRenderer> renderer;
    void* face = nullptr;
    if (!context || NV_FAILED(context->QueryInterface(IID_INvCustomAudioEffectContext, &face)) || !face)
        return renderer;
    // QueryInterface has already added a reference; Adopt takes that one over instead of adding a
    // second.
    auto custom =
        CNvComPtr<INvCustomAudioEffectContext>::Adopt(static_cast<INvCustomAudioEffectContext*>(face));
    custom->GetRenderer(renderer.ReleaseAndGetAddressOf());
    return renderer;
}

} // namespace

CNvCustomAudioEffectContext::CNvCustomAudioEffectContext(INvEffectDescriptor* descriptor)
    : CNvBaseEffectContext(descriptor)
{
}

CNvCustomAudioEffectContext::~CNvCustomAudioEffectContext()
{
    if (m_renderer)
        m_renderer->Release();
}

NvResult CNvCustomAudioEffectContext::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    if (iid == IID_INvCustomAudioEffectContext)
        return GetInterface(static_cast<INvCustomAudioEffectContext*>(this), out);
    return CNvBaseEffectContext::NonDelegatingQueryInterface(iid, out);
}

void CNvCustomAudioEffectContext::SetRenderer(INvCustomAudioEffectRenderer* renderer)
{
    // The new reference is taken before the old one is dropped, so setting the same renderer again
    // cannot destroy it.
    if (renderer)
        renderer->AddRef();
    INvCustomAudioEffectRenderer* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        old = m_renderer;
        m_renderer = renderer;
    }
    // Released outside the lock: the last release runs the host's destructor.
    if (old)
        old->Release();
}

void CNvCustomAudioEffectContext::GetRenderer(INvCustomAudioEffectRenderer** renderer)
{
    if (!renderer)
        return;
    // The pointer is copied and its reference added under one lock; otherwise SetRenderer could
    // release the renderer between the two steps.
    std::lock_guard<std::mutex> lock(m_mutex);
    *renderer = m_renderer;
    if (m_renderer)
        m_renderer->AddRef();
}

NvResult CNvCustomAudioEffectDesc::MakeEffectContext(CNvBaseEffectContext** context)
{
    *context = new CNvCustomAudioEffectContext(this);
    return NV_NOERROR;
}

void CNvCustomAudioEffect::AppendSupportedSampleFormats(CNvVector<int32_t>* formats)
{
    // The effect accepts the whole range of formats because RenderEffect converts to what the
    // renderer wants.
    for (int32_t format = NV_SAMPLEFMT_U8; format <= NV_SAMPLEFMT_LAST; ++format)
        formats->append(format);
}

void CNvCustomAudioEffect::AppendSupportedChannelCounts(CNvVector<int32_t>* counts)
{
    counts->append(1);
    counts->append(2);
}

// Returns a converted copy of the block, or null on failure, in which case the caller keeps its
// input. The copier is created on first use and kept for later blocks.
CNvComPtr<INvAudioSamples> CNvCustomAudioEffect::Convert(INvAudioSamples* input, int32_t format)
{
    CNvComPtr<INvAudioSamples> converted;
    if (!m_copier &&
        NV_FAILED(NvCreateAudioEffect("audio_copier", Allocator(), m_copier.ReleaseAndGetAddressOf())))
        return converted;
    if (!m_copier)
        return converted;
    CNvComPtr<INvEffectSettings> settings;
    if (NV_FAILED(m_copier->CreateEffectSettings(settings.ReleaseAndGetAddressOf())) || !settings)
        return converted;
    // The target channel count keeps its default: the renderer gets stereo.
    settings->SetMenuParam(NV_AUDIO_COPIER_SAMPLE_FORMAT, uint32_t(format));
    INvAudioSamples* inputs[1] = {input};
    if (NV_FAILED(
            m_copier->Render(inputs, 1, settings.Get(), nullptr, 0, converted.ReleaseAndGetAddressOf())))
        converted.Reset();
    // The copier is called directly here, so the input's stream time is carried over by hand.
    if (converted)
        converted->SetStreamTime(input->GetStreamTime());
    return converted;
}

NvResult CNvCustomAudioEffect::RenderEffect(INvAudioSamples* const* inputs, int32_t /*count*/,
                                            INvEffectSettings* settings, INvEffectContext* context,
                                            int32_t renderFlags, INvAudioSamples** output)
{
    CNvComPtr<INvAudioSamples> input(inputs[0]);
    const CNvComPtr<INvCustomAudioEffectRenderer> renderer = RendererOf(context);
    if (!renderer)
        return NV_E_FAIL;

    CNvVector<int32_t> formats;
    renderer->GetSupportedSampleFormats(&formats);
    // An empty list means no preference. A format found anywhere in the list is left alone;
    // otherwise the list's first entry is the target.
    if (!formats.isEmpty() && !formats.contains(input->GetSampleFormat())) {
        CNvComPtr<INvAudioSamples> converted = Convert(input.Get(), formats.first());
        if (converted)
            input = converted; // otherwise the renderer gets the input as it is
    }

    int64_t current = 0, start = 0, end = 0;
    settings->GetTimes(&current, &start, &end);
    INvAudioSamples* given[1] = {input.Get()};
    const NvResult result =
        renderer->Render(given, 1, uint32_t(renderFlags), output, Allocator(), current, start, end);
    // The block passed on is the converted one if a conversion took place, and the call still
    // reports success. The caller must hand in *output as null, because a non-null value left
    // there is released.
    if (NV_FAILED(result)) {
        // A failing renderer passes its input on; whatever it left in out is dropped.
        if (*output)
            (*output)->Release();
        *output = input.Detach();
    }
    return NV_NOERROR;
}

void CNvCustomAudioEffect::FlushEffect(INvEffectContext* context, int32_t argument, INvAudioSamples** output)
{
    const CNvComPtr<INvCustomAudioEffectRenderer> renderer = RendererOf(context);
    // Without a renderer, output stays untouched.
    if (renderer)
        renderer->Flush(Allocator(), argument, output);
}
