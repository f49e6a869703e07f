#pragma once
// "custom_audio_effect": hands each block to a renderer the host program installed in the stream's
// context, converted to a sample format the renderer accepts. The effect does no signal processing
// itself; when the renderer fails the input passes unchanged.

#include "engine/effects/nv_base_audio_effect.h"
#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/project/nv_custom_audio_effect_context.h"

#include <mutex>

class CNvCustomAudioEffectContext : public CNvBaseEffectContext, public INvCustomAudioEffectContext
{
public:
    NV_DECLARE_IUNKNOWN

    explicit CNvCustomAudioEffectContext(INvEffectDescriptor* descriptor);

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    // The host may replace the renderer from any thread while the audio thread renders: the
    // pointer is guarded, and a render works on a reference of its own taken through GetRenderer,
    // so a replaced renderer lives until that render is done.
    void SetRenderer(INvCustomAudioEffectRenderer* renderer) override;
    void GetRenderer(INvCustomAudioEffectRenderer** renderer) override;

protected:
    ~CNvCustomAudioEffectContext() override;
    // A reset leaves the renderer in place.

private:
    std::mutex m_mutex;
    INvCustomAudioEffectRenderer* m_renderer = nullptr;
};

class CNvCustomAudioEffectDesc : public CNvBaseEffectDescriptor
{
public:
    using CNvBaseEffectDescriptor::CNvBaseEffectDescriptor;

protected:
    uint32_t GetEffectFlags() override
    {
        return NV_AUDIO_EFFECT_FLAG_SETTINGS_REQUIRED | NV_AUDIO_EFFECT_FLAG_CONTEXT_REQUIRED;
    }
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override;
};

class CNvCustomAudioEffect : public CNvBaseAudioEffect
{
protected:
    void AppendSupportedSampleFormats(CNvVector<int32_t>* formats) override;
    void AppendSupportedChannelCounts(CNvVector<int32_t>* counts) override;
    NvResult RenderEffect(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                          INvEffectContext* context, int32_t renderFlags, INvAudioSamples** output) override;
    void FlushEffect(INvEffectContext* context, int32_t argument, INvAudioSamples** output) override;

private:
    // Converts `input` into `format` (stereo) through the private copier; null when it cannot.
    CNvComPtr<INvAudioSamples> Convert(INvAudioSamples* input, int32_t format);

    CNvComPtr<INvAudioEffect> m_copier; // made on first need, used by the rendering thread only
};
