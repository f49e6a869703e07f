#pragma once
// What the built-in float audio effects share: a descriptor that asks for settings and a per-stream
// context of the effect's own kind, and an effect on float samples in one or two channels.

#include "engine/effects/nv_base_audio_effect.h"
#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_descriptor.h"
#include "engine/media/frames/nv_audio_samples.h"

// The descriptor of an effect whose state per stream lives in a Context made for each stream.
template <class Context> class CNvAudioContextEffectDesc : public CNvBaseEffectDescriptor
{
public:
    using CNvBaseEffectDescriptor::CNvBaseEffectDescriptor;

protected:
    uint32_t GetEffectFlags() override
    {
        return NV_AUDIO_EFFECT_FLAG_SETTINGS_REQUIRED | NV_AUDIO_EFFECT_FLAG_CONTEXT_REQUIRED;
    }
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override
    {
        *context = new Context(this);
        return NV_NOERROR;
    }
};

// An effect on float samples, mono or stereo; AcceptsPlanar: planar input is taken as it comes,
// otherwise only interleaved input is.
template <bool AcceptsPlanar> class CNvFloatAudioEffect : public CNvBaseAudioEffect
{
protected:
    void AppendSupportedSampleFormats(CNvVector<int32_t>* formats) override
    {
        formats->append(NV_SAMPLEFMT_FLT);
        if (AcceptsPlanar)
            formats->append(NV_SAMPLEFMT_FLTP);
    }
    void AppendSupportedChannelCounts(CNvVector<int32_t>* counts) override
    {
        counts->append(1);
        counts->append(2);
    }
};
