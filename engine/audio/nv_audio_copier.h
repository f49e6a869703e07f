#pragma once
// "audio_copier": converts one block to another sample format and channel count (never another
// rate), optionally routing input channels to output channels through a channel map. It is the
// engine's one converter between sample formats; it keeps the converters of its five most recent
// conversions so the usual case (the same few conversions every block) builds none.

#include "engine/effects/nv_base_audio_effect.h"
#include "engine/effects/nv_base_effect_descriptor.h"

#include <cstdint>
#include <list>

struct SwrContext;

enum ENvAudioCopierParam : int32_t
{
    NV_AUDIO_COPIER_SAMPLE_FORMAT = 100, // menu of the ten engine sample formats, default 1
    NV_AUDIO_COPIER_CHANNEL_COUNT = 200, // 1..8, default 2
    NV_AUDIO_COPIER_CHANNEL_MAP = -100,  // int array: element j is the input channel of output j
};

class CNvAudioCopierDesc : public CNvBaseEffectDescriptor
{
public:
    using CNvBaseEffectDescriptor::CNvBaseEffectDescriptor;

protected:
    uint32_t GetEffectFlags() override { return NV_AUDIO_EFFECT_FLAG_SETTINGS_REQUIRED; }
    void DefineParams() override;
};

class CNvAudioCopier : public CNvBaseAudioEffect
{
public:
    static constexpr int kMaxCachedConverters = 5;

    // One cached conversion: everything the converter was built for.
    struct SConverterKey
    {
        int32_t sampleRate = 0;
        int32_t inputFormat = -1;
        int32_t outputFormat = -1;
        int32_t channelMap[8] = {};
        int32_t channelMapLength = 0;
        int64_t inputLayout = 0;
        int64_t outputLayout = 0;

        bool operator==(const SConverterKey& other) const;
    };

    // The cached conversions, most recently used first (for tests of the cache order).
    std::list<SConverterKey> CachedConversions() const;

protected:
    ~CNvAudioCopier() override;

    void AppendSupportedSampleFormats(CNvVector<int32_t>* formats) override;
    void AppendSupportedChannelCounts(CNvVector<int32_t>* counts) override;
    bool IsPassThrough(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                       int32_t* index) override;
    NvResult RenderEffect(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                          INvEffectContext* context, int32_t renderFlags, INvAudioSamples** output) override;

private:
    struct SEntry
    {
        SConverterKey key;
        SwrContext* converter = nullptr;
    };

    // The converter of a conversion from the cache, or a new one put at its front; null when none
    // can be made.
    SwrContext* TakeConverter(const SConverterKey& key, int32_t inputChannels, int32_t outputChannels);

    std::list<SEntry> m_cache;
};
