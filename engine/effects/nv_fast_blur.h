#pragma once
// "fast blur": a cheap blur of any radius. Five successively halved copies of the input are made
// (each the mean of four rotated taps of the one before), and up to five of the six levels are
// blended back at full size with weights chosen by the radius: six draws whatever the radius.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;

class CNvFastBlurDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvFastBlurDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvFastBlur : public CNvBaseGPUVideoEffect
{
public:
    static constexpr int kLevels = 6; // the input and five halvings

    CNvFastBlur() = default;

    // The normalised weight of each level (0 the input … 5) at a radius.
    // levelShift: log2 of the frame's scale against the timeline's picture (0 at the timeline's size).
    static void LevelWeights(double radius, double weights[kLevels], double levelShift = 0);

protected:
    ~CNvFastBlur() override;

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
    CZebGraphicsPipelineState* BuildProgram(int pass, int variant);
    NvResult FailWithCopy(INvVideoFrame* input, INvVideoFrame* output, NvResult result);

    CZebSampler* m_nearest = nullptr;
    CZebSampler* m_linear[5] = {};
    CZebTexture* m_placeholder = nullptr;
    CZebBuffer* m_firstUniforms = nullptr;
    CZebBuffer* m_secondUniforms = nullptr;
    CZebBuffer* m_secondQuad = nullptr;
    CZebGraphicsPipelineState* m_programs[2][2] = {}; // [pass][variant]
};

NvResult NvCreateFastBlurDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateFastBlur(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                          uint8_t managerFlag, INvVideoEffect** effect);
