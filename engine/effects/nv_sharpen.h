#pragma once
// "sharpen": an unsharp mask. The input is blurred by a separable seven-tap Gaussian whose spread is a
// third of the radius, and every pixel is pushed away from its blurred value by the amount. Beauty
// runs it as its last stage.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_SHARPEN_PARAM_RADIUS = 100,
    NV_SHARPEN_PARAM_AMOUNT = 200,
};

class CNvSharpenDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvSharpenDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvSharpen : public CNvBaseGPUVideoEffect
{
public:
    CNvSharpen() = default;

    // The seven normalised weights for the offsets -3 … 3 at a radius (> 1e-5).
    static void Weights(double radius, double weights[7]);

    // How often the weights were written (a constant radius writes them once).
    int WeightUploads() const { return m_weightUploads; }
    int ProgramBuilds() const { return m_programBuilds; }

protected:
    ~CNvSharpen() override;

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
    NvResult FailWithCopy(INvVideoFrame* input, INvVideoFrame* output, NvResult result);

    CZebSampler* m_nearest[2] = {};
    CZebBuffer* m_uniforms = nullptr;
    CZebBuffer* m_secondQuad = nullptr;
    CZebGraphicsPipelineState* m_programs[2][2] = {}; // [pass][variant]
    float m_weights[7] = {};
    // The radius the buffer's weights belong to; forgotten with the buffer, so that a buffer made
    // after a cleanup gets its weights again.
    double m_weightsRadius = -1.0;
    int m_weightUploads = 0;
    int m_programBuilds = 0;
};

NvResult NvCreateSharpenDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateSharpen(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                         uint8_t managerFlag, INvVideoEffect** effect);
