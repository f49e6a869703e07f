#pragma once
// "gpu_resizer": draws one GPU frame into an output GPU frame of another size, pixel aspect ratio,
// proxy scale, display rotation or pixel format. The render option chooses the placement:
// position mode (bit 0 clear) keeps the input at its image position in the canvas, optionally
// scaled about its centre; fit mode (bit 0 set) fits it into the output by display aspect ratio,
// with bits 8-9 choosing letter-box (0), pan-and-scan (1) or stretch (2, 3). Either way the input
// can be mirrored, turned by its display rotation, faded and put over a background colour. Bit 1
// asks for sampling through a mipmap chain when the copy is not one to one.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebSampler;

enum : int32_t
{
    NV_GPU_RESIZER_PARAM_SCALE = 100,
    NV_GPU_RESIZER_PARAM_PAN = 200,
    NV_GPU_RESIZER_PARAM_FILL_BLEND = 300,
    NV_GPU_RESIZER_PARAM_BACKGROUND_COLOR = 400,
    NV_GPU_RESIZER_PARAM_OPACITY = 500,
    NV_GPU_RESIZER_PARAM_MIRROR_X = 600,
    NV_GPU_RESIZER_OPTION_FIT = 0x1,
    NV_GPU_RESIZER_OPTION_MIPMAP = 0x2,
    NV_GPU_RESIZER_OPTION_VARIANT_SHIFT = 8,
};

class CNvGPUResizerDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvGPUResizerDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES; }
    void DefineParams() override;
};

class CNvGPUResizer : public CNvBaseGPUVideoEffect
{
public:
    CNvGPUResizer() = default;

    // Observer for tests: the RGB gain written with the last draw.
    float LastRgbGain() const { return m_lastRgbGain; }

protected:
    ~CNvGPUResizer() override;

    bool SkipDisplayRotationCheck() override { return true; }
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    CZebSampler* m_nearest = nullptr;
    CZebSampler* m_linear = nullptr;
    CZebSampler* m_linearMipmap = nullptr;
    float m_lastRgbGain = 0.0f;
};

NvResult NvCreateGPUResizerDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateGPUResizer(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                            uint8_t managerFlag, INvVideoEffect** effect);
