#pragma once
// The interfaces of the custom audio effect, through which a host program processes audio blocks
// with code of its own: the effect's context (INvCustomAudioEffectContext, asked for with its
// interface id) holds the renderer the host installed (INvCustomAudioEffectRenderer). The project
// model tells the renderer to clean up when the clip effect that owns the context leaves its clip.

#include "engine/foundation/nv_light_unknown.h"

class INvAudioSamples;
class INvAudioSamplesAllocator;

// {F35D7771-7571-47AC-BBB6-1BE360108A76}
constexpr SNvGuid IID_INvCustomAudioEffectContext = {
    0xF35D7771, 0x7571, 0x47AC, {0xBB, 0xB6, 0x1B, 0xE3, 0x60, 0x10, 0x8A, 0x76}};

class INvCustomAudioEffectRenderer : public INvUnknown
{
public:
    // Appends the engine sample formats the renderer accepts; an empty list means any.
    virtual void GetSupportedSampleFormats(CNvVector<int32_t>* formats) = 0;
    // Renders one block into a new block allocated through the allocator (a reference for the caller).
    virtual NvResult Render(INvAudioSamples** inputs, int32_t inputCount, uint32_t flags, INvAudioSamples** output,
                            INvAudioSamplesAllocator* allocator, int64_t currentTime, int64_t effectStart,
                            int64_t effectEnd) = 0;
    // Tail output at the end of a stream.
    virtual NvResult Flush(INvAudioSamplesAllocator* allocator, int32_t value, INvAudioSamples** output) = 0;
    // The clip effect owning the context left its clip.
    virtual void Cleanup() = 0;

protected:
    ~INvCustomAudioEffectRenderer() override = default;
};

class INvCustomAudioEffectContext : public INvUnknown
{
public:
    // Keeps a reference to the new renderer (or none) and releases the old one.
    virtual void SetRenderer(INvCustomAudioEffectRenderer* renderer) = 0;
    // The renderer with a reference for the caller, or null.
    virtual void GetRenderer(INvCustomAudioEffectRenderer** renderer) = 0;

protected:
    ~INvCustomAudioEffectContext() override = default;
};
