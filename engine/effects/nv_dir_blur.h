#pragma once
// "dir blur": smears the picture along one direction. The plain rendering averages 16 taps spanning
// the length; the "mipmap" rendering first shrinks the picture along the direction and takes 15
// Gaussian-weighted taps from the two smallest copies, cross-faded by the length, which keeps long
// blurs cheap and smooth.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_DIR_BLUR_PARAM_LENGTH = 100,
    NV_DIR_BLUR_PARAM_ANGLE = 200,
    NV_DIR_BLUR_PARAM_MIPMAP = 300,
};

class CNvDirBlurDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvDirBlurDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvDirBlur : public CNvBaseGPUVideoEffect
{
public:
    static constexpr int kKernelTaps = 15;

    enum EDirectionClass
    {
        kHorizontal,
        kVertical,
        kDiagonal,
    };
    // By the angle reduced to [0°, 360°): horizontal within 30° of the x axis, vertical within 30°
    // of the y axis, diagonal otherwise.
    static EDirectionClass DirectionClass(double degrees);
    // The shrunk levels of the mipmap rendering for a length and an input width (below 1: the plain
    // rendering), and the cross-fade between the last two.
    static int MipmapLevelCount(double length, int inputWidth);

    CNvDirBlur();

    const float* KernelWeights() const { return m_kernel; }

protected:
    ~CNvDirBlur() override;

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
    NvResult RenderPlain(INvVideoFrame* input, INvVideoFrame* output, double length, double radians, int variant);
    NvResult RenderMipmap(INvVideoFrame* input, INvVideoFrame* output, double length, double degrees, int count,
                          int variant);
    NvResult FailWithCopy(INvVideoFrame* input, INvVideoFrame* output);

    float m_kernel[kKernelTaps] = {};
    CZebSampler* m_samplers[2] = {};
    CZebBuffer* m_plainUniforms = nullptr;
    CZebBuffer* m_mipmapUniforms = nullptr;
    CZebBuffer* m_quad = nullptr;
    CZebGraphicsPipelineState* m_plain[2] = {};
    CZebGraphicsPipelineState* m_mipmap[2] = {};
};

NvResult NvCreateDirBlurDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateDirBlur(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                         INvVideoEffect** effect);
