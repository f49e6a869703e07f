#pragma once
// "beauty": smooths skin ("basic neat"), optionally applies the default beauty look ("lut"), whitens
// ("basic cc" or the whitening look), reddens (the reddening look) and sharpens ("sharpen"), passing
// intermediate frames between its sub-effects. It draws nothing itself. Its three looks are built-in
// LUT assets under ":/videoeffect/assets/".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

enum : int32_t
{
    NV_BEAUTY_PARAM_STRENGTH = 100,
    NV_BEAUTY_PARAM_WHITENING = 200,
    NV_BEAUTY_PARAM_REDDENING = 300,
    NV_BEAUTY_PARAM_DEFAULT_ENABLED = 400,
    NV_BEAUTY_PARAM_DEFAULT_INTENSITY = 500,
    NV_BEAUTY_PARAM_SHARPEN_ENABLED = 600,
    NV_BEAUTY_PARAM_DEFAULT_LUT_FILE = 700,
    NV_BEAUTY_PARAM_WHITENING_LUT_FILE = 800,
    NV_BEAUTY_PARAM_REDDENING_LUT_FILE = 900,
    NV_BEAUTY_PARAM_WHITENING_LUT_ENABLED = 1000,
    NV_BEAUTY_PARAM_FAST_MODE = 1100,
};

class CNvBeautyDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvBeautyDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}
    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override;

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvBeauty : public CNvBaseGPUVideoEffect
{
public:
    static const char* const kPreprocessLut;
    static const char* const kWhitenLut;
    static const char* const kReddenLut;

protected:
    ~CNvBeauty() override = default;

    NvResult InitRenderer() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    enum
    {
        kNeat,
        kCC,
        kLut,
        kSharpen,
        kSubEffectCount
    };
    bool LookUpSubEffects();
    NvResult RenderLut(int kind, INvVideoFrame* current, INvVideoFrame* target, INvEffectSettings* settings);

    CNvComPtr<INvVideoEffect> m_subEffects[kSubEffectCount];
};

NvResult NvCreateBeautyDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateBeauty(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                        INvVideoEffect** effect);
