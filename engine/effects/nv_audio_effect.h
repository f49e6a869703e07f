#pragma once
// INvAudioEffect: one internal audio effect as its callers see it (the audio source, the writers,
// the waveform and convert engines), and INvAudioEffectResourceManager, the per-component holder of
// the samples allocator and of the shared copier and mixer that format conversion and mixing use.

#include "engine/effects/nv_effect_descriptor.h"
#include "engine/foundation/nv_light_unknown.h"

class INvAudioSamples;
class INvAudioSamplesAllocator;
class INvEffectSettings;
class INvEffectContext;

// {6ed93624-d098-45bb-b828-ce4d27cd433a}
constexpr SNvGuid IID_INvAudioEffect = {
    0x6ed93624, 0xd098, 0x45bb, {0xb8, 0x28, 0xce, 0x4d, 0x27, 0xcd, 0x43, 0x3a}};
// {e5f6e736-3c11-4a73-a00f-32bd25a7fb49}
constexpr SNvGuid IID_INvAudioEffectResourceManager = {
    0xe5f6e736, 0x3c11, 0x4a73, {0xa0, 0x0f, 0x32, 0xbd, 0x25, 0xa7, 0xfb, 0x49}};

// The most inputs one audio render takes (the mixer sums every row of a timeline in one call).
constexpr int32_t NV_MAX_AUDIO_EFFECT_INPUTS = 512;

class INvAudioEffect : public INvUnknown
{
public:
    virtual NvResult GetEffectDescriptor(INvEffectDescriptor** descriptor) = 0;
    virtual NvResult GetEffectInfo(SNvEffectInfo* info) = 0;
    virtual NvResult CreateEffectSettings(INvEffectSettings** settings) = 0;
    virtual NvResult CreateEffectContext(INvEffectContext** context) = 0;
    // True when rendering would hand one of the inputs on unchanged; its index goes to *index
    // (left as the caller preset it when the effect does not say). The context is the stream's own
    // (or null): an effect that still holds samples of that stream is no identity.
    virtual bool QueryPassThroughInput(INvAudioSamples* const* inputs, int32_t count,
                                       INvEffectSettings* settings, INvEffectContext* context,
                                       int32_t* index) = 0;
    virtual void GetSupportedSampleFormats(CNvVector<int32_t>* formats) = 0;
    virtual void GetSupportedChannelCounts(CNvVector<int32_t>* counts) = 0;
    virtual NvResult Render(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                            INvEffectContext* context, int32_t renderFlags, INvAudioSamples** output) = 0;
    // What the effect still holds at the end of a stream (null when nothing).
    virtual NvResult Flush(INvEffectContext* context, int32_t argument, INvAudioSamples** output) = 0;
    virtual void CleanupRenderer() = 0;

protected:
    ~INvAudioEffect() override = default;
};

class INvAudioEffectResourceManager : public INvUnknown
{
public:
    virtual NvResult GetAllocator(INvAudioSamplesAllocator** allocator) = 0;
    virtual NvResult GetAudioCopier(INvAudioEffect** copier) = 0;
    virtual NvResult GetAudioMixer(INvAudioEffect** mixer) = 0;

protected:
    ~INvAudioEffectResourceManager() override = default;
};

// Creation by internal name through the audio effect table (see nv_audio_effect_registry.h).
NvResult NvCreateAudioEffectDescriptor(const char* name, INvEffectDescriptor** descriptor);
NvResult NvCreateAudioEffect(const char* name, INvAudioSamplesAllocator* allocator, INvAudioEffect** effect);
NvResult NvCreateAudioEffectResourceManager(INvAudioSamplesAllocator* allocator,
                                            INvAudioEffectResourceManager** manager);

// Renders an effect after bringing every input to a sample format and channel count the effect
// accepts (through the manager's copier); an effect that would pass an input through hands it on
// with one more reference, without rendering.
NvResult NvRenderAudioEffect(INvAudioEffect* effect, INvAudioEffectResourceManager* manager,
                             INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                             INvEffectContext* context, int32_t renderFlags, INvAudioSamples** output);
