#pragma once
// "spiral blur": smears the picture along arcs around a centre point (a rotational blur), optionally
// only inside a radius, after turning the whole picture about the centre (the uncovered corners
// filled with mirrored picture). The "mipmap" rendering, where the render context samples explicit
// mipmap levels, makes the blur grow with the distance from the centre.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebContext;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_SPIRAL_BLUR_PARAM_CENTER_X = 100,
    NV_SPIRAL_BLUR_PARAM_CENTER_Y = 200,
    NV_SPIRAL_BLUR_PARAM_RADIUS = 300,
    NV_SPIRAL_BLUR_PARAM_ANGLE = 400,
    NV_SPIRAL_BLUR_PARAM_ROTATION = 500,
    NV_SPIRAL_BLUR_PARAM_FULL_SCREEN = 600,
    NV_SPIRAL_BLUR_PARAM_MIPMAP = 700,
};

class CNvSpiralBlurDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvSpiralBlurDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvSpiralBlur : public CNvBaseGPUVideoEffect
{
public:
    // Whether a render takes the mipmap spiral pass: asked for, explicit levels can be sampled, and
    // the frame's mipmap chain can be made (a power-of-two size, or full non-power-of-two support).
    static bool UsesMipmapPass(bool asked, bool explicitLevels, bool fullNonPowerOfTwo, int width, int height);

    CNvSpiralBlur() = default;

protected:
    ~CNvSpiralBlur() override;

    // The render context's answer for a capability (14: full non-power-of-two support, 30: explicit
    // mipmap levels in fragment programs); a subclass may answer for a driver that lacks one.
    virtual bool ContextSupports(CZebContext* context, int32_t capability);

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsurePrograms(int variant);
    NvResult TurnPass(INvVideoFrame* input, INvVideoFrame* target, double cx, double cy, double rotation,
                      int variant);
    NvResult SpiralPass(INvVideoFrame* turned, INvVideoFrame* output, INvEffectSettings* settings, double cx,
                        double cy, bool mipmap, int variant);

    bool m_explicitLevels = false;
    bool m_fullNonPowerOfTwo = false;
    CZebSampler* m_plainSampler = nullptr;
    CZebSampler* m_fillSampler = nullptr;
    CZebSampler* m_mipmapSampler = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_spiral[2] = {};
    CZebGraphicsPipelineState* m_spiralMipmap[2] = {};
};

NvResult NvCreateSpiralBlurDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateSpiralBlur(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                            INvVideoEffect** effect);
