#pragma once
// CNvBaseAudioEffect: the base of every internal audio effect. It binds the effect to its
// descriptor and samples allocator, checks the inputs of every render against the descriptor's
// limits and the member's sample-format list, initialises the member's renderer on the first render
// and forwards to the member's hooks. An instance is used by one thread at a time and takes no lock.

#include "engine/effects/nv_audio_effect.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_result.h"

class INvAudioSamplesAllocator;

class CNvBaseAudioEffect : public CNvLightUnknown, public INvAudioEffect
{
public:
    NV_DECLARE_IUNKNOWN

    CNvBaseAudioEffect();

    // Takes references to both (dropping earlier ones), copies the descriptor's information and asks
    // the member once for its sample-format and channel-count lists.
    NvResult Init(INvEffectDescriptor* descriptor, INvAudioSamplesAllocator* allocator);

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    NvResult GetEffectDescriptor(INvEffectDescriptor** descriptor) override;
    NvResult GetEffectInfo(SNvEffectInfo* info) override;
    NvResult CreateEffectSettings(INvEffectSettings** settings) override;
    NvResult CreateEffectContext(INvEffectContext** context) override;
    bool QueryPassThroughInput(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                               INvEffectContext* context, int32_t* index) override;
    void GetSupportedSampleFormats(CNvVector<int32_t>* formats) override;
    void GetSupportedChannelCounts(CNvVector<int32_t>* counts) override;
    NvResult Render(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                    INvEffectContext* context, int32_t renderFlags, INvAudioSamples** output) override;
    NvResult Flush(INvEffectContext* context, int32_t argument, INvAudioSamples** output) override;
    void CleanupRenderer() override { CleanupRendererHook(); }

protected:
    ~CNvBaseAudioEffect() override;

    // What every member supplies: the formats (engine sample formats 0..9) and channel counts its
    // inputs may have, and the render itself (inputs already checked).
    virtual void AppendSupportedSampleFormats(CNvVector<int32_t>* formats) = 0;
    virtual void AppendSupportedChannelCounts(CNvVector<int32_t>* counts) = 0;
    virtual bool IsPassThrough(INvAudioSamples* const* /*inputs*/, int32_t /*count*/,
                               INvEffectSettings* /*settings*/, int32_t* /*index*/)
    {
        return false;
    }
    // The same question for members whose answer depends on the stream's context.
    virtual bool IsPassThroughInContext(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                                        INvEffectContext* /*context*/, int32_t* index)
    {
        return IsPassThrough(inputs, count, settings, index);
    }
    virtual NvResult InitRenderer() { return 0; }
    virtual NvResult RenderEffect(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                                  INvEffectContext* context, int32_t renderFlags,
                                  INvAudioSamples** output) = 0;
    virtual void FlushEffect(INvEffectContext* /*context*/, int32_t /*argument*/,
                             INvAudioSamples** /*output*/)
    {
    }
    virtual void CleanupRendererHook() {}

    // An output block like `like` (format, rate, capacity = its sample count, channels), or the
    // allocator's failure with the warning every member logs.
    NvResult AllocateOutputLike(INvAudioSamples* like, INvAudioSamples** output);
    NvResult AllocateOutput(int32_t format, int32_t rate, int32_t capacity, int32_t channels,
                            INvAudioSamples** output);

    const SNvEffectInfo& Info() const { return m_info; }
    INvAudioSamplesAllocator* Allocator() const { return m_allocator.Get(); }

private:
    NvResult ValidateInputs(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                            INvEffectContext* context);

    CNvComPtr<INvEffectDescriptor> m_descriptor;
    SNvEffectInfo m_info;
    CNvComPtr<INvAudioSamplesAllocator> m_allocator;
    CNvVector<int32_t> m_sampleFormats;
    CNvVector<int32_t> m_channelCounts;
    bool m_rendererReady = false;
};

// The two factories of a member, for its row of the audio effect table: a new descriptor of class
// TDesc initialised as an audio descriptor, and a new effect of class TEffect bound to a new one.
template <typename TDesc>
NvResult NvCreateAudioDescriptorOf(const char* name, INvEffectDescriptor** descriptor)
{
    if (!name || !descriptor)
        return NV_E_NULL_POINTER;
    auto* made = new TDesc(CNvByteArray(name));
    made->Initialize(false);
    *descriptor = made; // the construction reference goes to the caller
    return NV_NOERROR;
}

template <typename TDesc, typename TEffect>
NvResult NvCreateAudioEffectOf(const char* name, INvAudioSamplesAllocator* allocator, INvAudioEffect** effect)
{
    if (!effect)
        return NV_E_NULL_POINTER;
    *effect = nullptr;
    CNvComPtr<INvEffectDescriptor> descriptor;
    NvResult result = NvCreateAudioDescriptorOf<TDesc>(name, descriptor.ReleaseAndGetAddressOf());
    if (NV_FAILED(result))
        return result;
    CNvComPtr<TEffect> made = CNvComPtr<TEffect>::Adopt(new TEffect());
    result = made->Init(descriptor.Get(), allocator);
    if (NV_FAILED(result))
        return result;
    *effect = static_cast<INvAudioEffect*>(made.Detach());
    return NV_NOERROR;
}
