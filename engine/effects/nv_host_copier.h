#pragma once
// "host_copier": the built-in effect that copies one host frame into another of the same size,
// converting the pixel format on the way. The rows of the output are split into slices converted
// at once on the thread's workers, each with its own scratch buffers.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_host_video_effect.h"

#include <memory>
#include <vector>

struct SNvImageConvertBuffers;

class CNvHostCopierDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvHostCopierDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_SAME_GEOMETRY; }
};

class CNvHostCopier : public CNvBaseHostVideoEffect
{
public:
    CNvHostCopier() = default;

protected:
    ~CNvHostCopier() override;

    void GetSupportedPixelFormats(uint32_t inputIndex, std::vector<int32_t>* formats) override;
    NvResult PrepareRender(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                           INvEffectSettings* settings, INvEffectContext* context, int32_t renderFlags,
                           int32_t sliceCount) override;
    NvResult RenderEffectInThread(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                                  INvEffectSettings* settings, INvEffectContext* context, int32_t renderFlags,
                                  int32_t sliceIndex, int32_t sliceCount) override;
    void DoCleanupRenderer() override;
    void OnTrimCachedResources() override;

private:
    std::vector<std::unique_ptr<SNvImageConvertBuffers>> m_scratch;
};

NvResult NvCreateHostCopierDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateHostCopier(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                            uint8_t managerFlag, INvVideoEffect** effect);
