#pragma once
// "gpu_transform2d": draws one GPU frame into the output canvas under a 2D transform (scale,
// rotation, anchor and translation of the picture, a tilt about the X and Y axes without
// perspective), with an opacity, a second transform of the texture coordinates inside the picture
// (clamped, repeated or mirrored), a crop rectangle of the output, a background colour and a
// half-pixel soft edge around the transformed outline.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebContext;
class CZebSampler;

enum : int32_t
{
    NV_GPU_TRANSFORM2D_PARAM_SCALE_X = 100,
    NV_GPU_TRANSFORM2D_PARAM_SCALE_Y = 200,
    NV_GPU_TRANSFORM2D_PARAM_ROTATION = 300,
    NV_GPU_TRANSFORM2D_PARAM_ROTATION_X = 310,
    NV_GPU_TRANSFORM2D_PARAM_ROTATION_Y = 320,
    NV_GPU_TRANSFORM2D_PARAM_ANCHOR_X = 400,
    NV_GPU_TRANSFORM2D_PARAM_ANCHOR_Y = 500,
    NV_GPU_TRANSFORM2D_PARAM_TRANS_X = 600,
    NV_GPU_TRANSFORM2D_PARAM_TRANS_Y = 700,
    NV_GPU_TRANSFORM2D_PARAM_OPACITY = 800,
    NV_GPU_TRANSFORM2D_PARAM_WRAP_MODE = 900,
    NV_GPU_TRANSFORM2D_PARAM_TEX_ANCHOR_X = 1000,
    NV_GPU_TRANSFORM2D_PARAM_TEX_ANCHOR_Y = 1100,
    NV_GPU_TRANSFORM2D_PARAM_TEX_SCALE_X = 1200,
    NV_GPU_TRANSFORM2D_PARAM_TEX_SCALE_Y = 1300,
    NV_GPU_TRANSFORM2D_PARAM_TEX_ROTATION = 1400,
    NV_GPU_TRANSFORM2D_PARAM_TEX_TRANS_X = 1500,
    NV_GPU_TRANSFORM2D_PARAM_TEX_TRANS_Y = 1600,
    NV_GPU_TRANSFORM2D_PARAM_BACKGROUND_COLOR = 1700,
    NV_GPU_TRANSFORM2D_PARAM_CROP_LEFT = 1800,
    NV_GPU_TRANSFORM2D_PARAM_CROP_TOP = 1900,
    NV_GPU_TRANSFORM2D_PARAM_CROP_RIGHT = 2000,
    NV_GPU_TRANSFORM2D_PARAM_CROP_BOTTOM = 2100,
    NV_GPU_TRANSFORM2D_PARAM_MIPMAP = 2200,
    NV_GPU_TRANSFORM2D_PARAM_NORMALIZED = 2300,
};

class CNvGpuTransform2DDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvGpuTransform2DDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES | NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED;
    }
    void DefineParams() override;
};

class CNvGpuTransform2D : public CNvBaseGPUVideoEffect
{
public:
    CNvGpuTransform2D() = default;

    // The scissor rectangle (x, y from the top, width, height) a crop gives on a width × height
    // output; false when the crop leaves the whole output.
    static bool CropScissor(double left, double top, double right, double bottom, int32_t width,
                            int32_t height, int32_t rect[4]);

protected:
    ~CNvGpuTransform2D() override;

    // At rest (no scale, rotation, tilt, translation, fade, texture transform, crop or background
    // colour) the picture is drawn texel for texel where its canvas rectangle lies, over transparent
    // black: input 0, which carries that rectangle, is handed on without a pass.
    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;

    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;
    // At rest (every placement, texture and crop parameter at its default, full opacity, no
    // mipmaps, a transparent background) over an input already in the output's place the pass
    // copies the picture: its soft edge lies outside the picture.
    bool IsPassThroughAtOutput(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                               int32_t* inputIndex) override;
    // Whether the context can repeat and mirror textures (a seam for tests of reduced drivers).
    virtual bool HasRepeatCapability(CZebContext* context);

private:
    // Clamp, mirrored repeat, repeat; without and with mipmaps.
    CZebSampler* m_samplers[3][2] = {};
};

NvResult NvCreateGpuTransform2DDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateGpuTransform2D(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                uint8_t managerFlag, INvVideoEffect** effect);
