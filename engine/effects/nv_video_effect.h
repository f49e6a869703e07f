#pragma once
// INvVideoEffect: the face through which every caller uses an internal video effect: validation of
// the render arguments against the descriptor's flags, the output-format queries, lazy renderer
// set-up and the render entry itself. An effect object belongs to the thread of its resource manager.

#include "engine/effects/nv_effect_descriptor.h"
#include "engine/foundation/nv_light_unknown.h"
#include "engine/foundation/nv_rational.h"
#include "engine/media/frames/nv_video_frame.h"

#include <cstdint>
#include <vector>

class INvEffectContext;
class INvEffectSettings;
class INvVideoEffectResourceManager;

// {4fe12046-871b-4234-9dc5-60c42cbd7e89}
constexpr SNvGuid IID_INvVideoEffect = {
    0x4fe12046, 0x871b, 0x4234, {0x9d, 0xc5, 0x60, 0xc4, 0x2c, 0xbd, 0x7e, 0x89}};

struct SNvFrameGeometry;

class INvVideoEffect : public INvUnknown
{
public:
    virtual NvResult GetEffectDescriptor(INvEffectDescriptor** descriptor) = 0;
    virtual NvResult GetEffectInfo(SNvEffectInfo* info) = 0;
    // Null (and success) when the effect was made without one.
    virtual NvResult GetResourceManager(INvVideoEffectResourceManager** manager) = 0;
    virtual NvResult CreateEffectSettings(INvEffectSettings** settings) = 0;
    virtual NvResult CreateEffectContext(uint8_t flag, INvEffectContext** context) = 0;
    // True with the index of an input the output would equal unchanged for these settings.
    virtual bool QueryPassThroughInput(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                                       INvEffectContext* context, int32_t renderFlags,
                                       int32_t* inputIndex) = 0;
    // The same once the render has chosen its output's geometry: true with the index of an input
    // already of that geometry that the output would equal unchanged (an effect that only places
    // its input, at rest).
    virtual bool QueryPassThroughToOutput(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                                          const SNvFrameGeometry& output, int32_t* inputIndex) = 0;
    virtual void GetSupportedInputPixelFormats(uint32_t inputIndex, std::vector<int32_t>* formats) = 0;
    virtual NvResult GetOutputPixelAspectRatio(INvVideoFrame** inputs, uint32_t count,
                                               INvEffectSettings* settings, int32_t renderFlags,
                                               SNvRational* pixelAspectRatio) = 0;
    virtual NvResult GetOutputImagePosition(INvVideoFrame** inputs, uint32_t count,
                                            INvEffectSettings* settings, int32_t renderFlags,
                                            const SNvRational* outputPixelAspectRatio,
                                            const SNvRational* outputProxyScale,
                                            SNvImagePosition* position) = 0;
    // −1 on failure.
    virtual int32_t GetOutputPixelFormat(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                                         int32_t renderFlags) = 0;
    virtual void SetResourceCacheLimit(int64_t value) = 0;
    virtual void PrepareRenderer() = 0;
    virtual void UpdateContext(INvEffectContext* context, INvEffectSettings* settings, void* argument,
                               uint8_t flag) = 0;
    virtual int64_t PreloadResources(INvEffectContext* context, INvEffectSettings* settings,
                                     uint32_t flags) = 0;
    virtual NvResult Render(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                            INvEffectSettings* settings, INvEffectContext* context, int32_t renderFlags) = 0;
    virtual void TrimCachedResources() = 0;
    virtual void CleanupRenderer() = 0;
    // A name already present keeps its first object.
    virtual void SetNamedObject(const CNvByteArray& name, INvUnknown* object) = 0;
    virtual void GetNamedObject(const CNvByteArray& name, INvUnknown** object) = 0;

protected:
    ~INvVideoEffect() override = default;
};
