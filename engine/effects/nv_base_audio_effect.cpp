/*
 * Runs the common part of an audio effect around the hooks that a derived class supplies. Init
 * must come first: it binds the descriptor and allocator and caches the effect information and
 * format lists that later calls check against. Render then validates the inputs, prepares the
 * renderer if that has not yet succeeded, and hands over to RenderEffect, which can obtain its
 * output block through AllocateOutput or AllocateOutputLike. Settings and contexts are made by the
 * bound descriptor, and Flush lets effects with a context emit what they still hold.
 */
#include "engine/effects/nv_base_audio_effect.h"

#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_audio_samples.h"

CNvBaseAudioEffect::CNvBaseAudioEffect() = default;

CNvBaseAudioEffect::~CNvBaseAudioEffect() = default;

NvResult CNvBaseAudioEffect::Init(INvEffectDescriptor* descriptor, INvAudioSamplesAllocator* allocator)
{
    if (!descriptor)
        return NV_E_NULL_POINTER;
    m_descriptor = CNvComPtr<INvEffectDescriptor>(descriptor);
    // A null allocator is accepted here; it shows up later, when AllocateOutput returns
    // NV_E_NOT_READY.
    m_allocator = CNvComPtr<INvAudioSamplesAllocator>(allocator);
    SNvEffectInfo info;
    // The information is read into a local first, so a failure leaves m_info and both lists as
    // they were.
    const NvResult result = descriptor->GetEffectInfo(&info);
    if (NV_FAILED(result))
        return result;
    m_info = info;
    // The hooks append, so the lists are emptied first; otherwise a second Init would add the
    // entries again.
    m_sampleFormats.clear();
    m_channelCounts.clear();
    AppendSupportedSampleFormats(&m_sampleFormats);
    AppendSupportedChannelCounts(&m_channelCounts);
    return NV_NOERROR;
}

NvResult CNvBaseAudioEffect::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    if (iid == IID_INvAudioEffect)
        return GetInterface(static_cast<INvAudioEffect*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

NvResult CNvBaseAudioEffect::GetEffectDescriptor(INvEffectDescriptor** descriptor)
{
    // The caller receives its own reference. Before Init this succeeds and yields a null
    // descriptor.
    return NvCopyEffectDescriptor(m_descriptor, descriptor);
}

NvResult CNvBaseAudioEffect::GetEffectInfo(SNvEffectInfo* info)
{
    if (!info)
        return NV_E_NULL_POINTER;
    *info = m_info;
    return NV_NOERROR;
}

NvResult CNvBaseAudioEffect::CreateEffectSettings(INvEffectSettings** settings)
{
    if (!settings)
        return NV_E_NULL_POINTER;
    *settings = nullptr;
    if (!m_descriptor)
        return NV_E_NOT_READY;
    return m_descriptor->CreateEffectSettings(settings);
}

NvResult CNvBaseAudioEffect::CreateEffectContext(INvEffectContext** context)
{
    if (!context)
        return NV_E_NULL_POINTER;
    *context = nullptr;
    // Effects without the context flag have nothing to create, so callers should expect
    // NV_E_NOT_IMPLEMENTED from them rather than treat it as a broken effect.
    if (!(m_info.flags & NV_AUDIO_EFFECT_FLAG_CONTEXT_REQUIRED) || !m_descriptor)
        return NV_E_NOT_IMPLEMENTED;
    return m_descriptor->CreateEffectContext(0, context);
}

bool CNvBaseAudioEffect::QueryPassThroughInput(INvAudioSamples* const* inputs, int32_t count,
                                               INvEffectSettings* settings, INvEffectContext* context,
                                               int32_t* index)
{
    if (!index)
        return false;
    // False covers both "must be rendered" and "inputs not usable", so a caller that gets false
    // goes on to Render, which reports the precise error code. Sample formats and a missing
    // context are not checked here, so the hook has to cope with a null context.
    if (count < m_info.minInputCount || count > m_info.maxInputCount) {
        NvError() << "Invalid input samples number!";
        return false;
    }
    if (!inputs)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        if (!inputs[i]) {
            NvErrorF("The %dth input samples is null! audio effect=%s", i, m_info.name.constData());
            return false;
        }
    }
    if ((m_info.flags & NV_AUDIO_EFFECT_FLAG_SETTINGS_REQUIRED) && !settings) {
        NvError() << "Effect settings object is missing! audio effect=" << m_info.name;
        return false;
    }
    return IsPassThroughInContext(inputs, count, settings, context, index);
}

void CNvBaseAudioEffect::GetSupportedSampleFormats(CNvVector<int32_t>* formats)
{
    if (formats)
        *formats = m_sampleFormats;
}

void CNvBaseAudioEffect::GetSupportedChannelCounts(CNvVector<int32_t>* counts)
{
    if (counts)
        *counts = m_channelCounts;
}

NvResult CNvBaseAudioEffect::ValidateInputs(INvAudioSamples* const* inputs, int32_t count,
                                            INvEffectSettings* settings, INvEffectContext* context)
{
    const char* name = m_info.name.constData();
    if (count < m_info.minInputCount || count > m_info.maxInputCount) {
        NvError() << "Invalid input samples number!";
        return NV_E_INVALID_ARGUMENT;
    }
    // A null array is acceptable only with a count of zero, which passes the check above only if
    // the descriptor's minimum allows it.
    if (count > 0 && !inputs)
        return NV_E_NULL_POINTER;
    for (int32_t i = 0; i < count; ++i) {
        INvAudioSamples* input = inputs[i];
        if (!input) {
            NvErrorF("The %dth input samples is null! audio effect=%s", i, name);
            return NV_E_INVALID_ARGUMENT;
        }
        if (!m_sampleFormats.contains(input->GetSampleFormat())) {
            NvErrorF("The %dth input samples' audio sample format is not supported! audio effect=%s", i,
                     name);
            return NV_E_INVALID_ARGUMENT;
        }
        // The first input is the reference for the others and has nothing to be compared with.
        if (i == 0)
            continue;
        INvAudioSamples* first = inputs[0];
        const char* mismatch = nullptr;
        // Only the first difference is reported: an input at 44100 with 512 samples against a
        // first input at 48000 with 1024 is logged as a sample rate mismatch.
        if (input->GetSampleFormat() != first->GetSampleFormat())
            mismatch = "format";
        else if (input->GetSampleRate() != first->GetSampleRate())
            mismatch = "sample rate";
        else if (input->GetActualSampleCount() != first->GetActualSampleCount())
            mismatch = "sample count";
        else if (input->GetChannelCount() != first->GetChannelCount())
            mismatch = "channel count";
        if (mismatch) {
            NvErrorF("The %dth input samples' %s is not matching! audio effect=%s", i, mismatch, name);
            return NV_E_INVALID_ARGUMENT;
        }
    }
    if ((m_info.flags & NV_AUDIO_EFFECT_FLAG_SETTINGS_REQUIRED) && !settings) {
        NvError() << "Effect settings object is missing! audio effect=" << m_info.name;
        return NV_E_NULL_POINTER;
    }
    if ((m_info.flags & NV_AUDIO_EFFECT_FLAG_CONTEXT_REQUIRED) && !context) {
        NvError() << "Effect context object is missing! audio effect=" << m_info.name;
        return NV_E_NULL_POINTER;
    }
    return NV_NOERROR;
}

NvResult CNvBaseAudioEffect::Render(INvAudioSamples* const* inputs, int32_t count,
                                    INvEffectSettings* settings, INvEffectContext* context,
                                    int32_t renderFlags, INvAudioSamples** output)
{
    if (!output)
        return NV_E_NULL_POINTER;
    *output = nullptr;
    NvResult result = ValidateInputs(inputs, count, settings, context);
    if (NV_FAILED(result))
        return result;
    // Preparation waits until inputs have passed validation. The flag is set only on success, so
    // after a failed InitRenderer the next Render tries again.
    if (!m_rendererReady) {
        result = InitRenderer();
        if (NV_FAILED(result)) {
            NvError() << "InitRenderer() failed for audio effect " << m_info.name;
            return result;
        }
        m_rendererReady = true;
    }
    return RenderEffect(inputs, count, settings, context, renderFlags, output);
}

NvResult CNvBaseAudioEffect::Flush(INvEffectContext* context, int32_t argument, INvAudioSamples** output)
{
    // Flushing reports success in every case. The caller learns whether there was any remaining
    // audio from *output, which stays null unless FlushEffect fills it.
    if (!output)
        return NV_NOERROR;
    *output = nullptr;
    if ((m_info.flags & NV_AUDIO_EFFECT_FLAG_CONTEXT_REQUIRED) && context)
        FlushEffect(context, argument, output);
    return NV_NOERROR;
}

NvResult CNvBaseAudioEffect::AllocateOutputLike(INvAudioSamples* like, INvAudioSamples** output)
{
    // The capacity comes from the actual sample count of `like`, which must not be null.
    return AllocateOutput(like->GetSampleFormat(), like->GetSampleRate(), like->GetActualSampleCount(),
                          like->GetChannelCount(), output);
}

NvResult CNvBaseAudioEffect::AllocateOutput(int32_t format, int32_t rate, int32_t capacity, int32_t channels,
                                            INvAudioSamples** output)
{
    *output = nullptr;
    NvResult result = NV_E_NOT_READY;
    // Presetting the result to NV_E_NOT_READY lets a missing allocator share the failure path
    // below.
    if (m_allocator)
        result = m_allocator->AllocateAudioSamples(format, rate, capacity, channels, output);
    // Both halves of the result are checked. A failure code that came with a block releases the
    // block, and a success code without one becomes NV_E_OUT_OF_MEMORY, so callers can rely on
    // success meaning a non-null output.
    if (NV_FAILED(result) || !*output) {
        if (*output) {
            (*output)->Release();
            *output = nullptr;
        }
        NvWarning() << "Failed to allocate output audio samples!";
        return NV_FAILED(result) ? result : NV_E_OUT_OF_MEMORY;
    }
    return NV_NOERROR;
}
