#pragma once
// "xy derivative": the structure-tensor terms of a picture in one pass, from the Sobel gradients
// over RGB: (gx·gx, gx·gy, (gy·gy + 1) / 2, 1), so a flat picture gives (0, 0, 0.5, 1).

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

class CNvXYDerivativeDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvXYDerivativeDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames without settings; the input keeps the output's pixel aspect and proxy scale.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES | NV_VIDEO_EFFECT_FLAG_SAME_PIXEL_ASPECT |
               NV_VIDEO_EFFECT_FLAG_SAME_PROXY_SCALE;
    }
};

class CNvXYDerivative : public CNvBaseGPUVideoEffect
{
public:
    CNvXYDerivative() = default;

protected:
    ~CNvXYDerivative() override;

    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    CZebGraphicsPipelineState* Program(int index);

    CZebSampler* m_nearest = nullptr;
    CZebSampler* m_linear = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};
};

NvResult NvCreateXyDerivativeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateXYDerivative(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                              uint8_t managerFlag, INvVideoEffect** effect);
