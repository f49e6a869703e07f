#pragma once
// "basic cc": a three-way colour corrector. Saturation, contrast about mid-grey, a balance push (hue
// and strength), per-channel gains and offsets, once for the whole picture ("master") and, when
// asked, again for shadows, midtones and highlights, weighted per pixel by a small texture of tone
// weights indexed by luma. It works in Y'UV with BT.709 luma weights. The catalogue reaches it as
// "CC Basic" and "Color Property"; beauty whitens through it. At its defaults, without the tone
// groups, it passes its input through.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_render_video_effect.h"

#include <cstdint>
#include <vector>

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;

// The tone groups and, within each, the twelve controls in their id order.
enum ENvBasicCCGroup : int32_t
{
    NV_BASIC_CC_MASTER = 0,
    NV_BASIC_CC_SHADOWS = 1,
    NV_BASIC_CC_MIDTONES = 2,
    NV_BASIC_CC_HIGHLIGHTS = 3,
};

enum ENvBasicCCControl : int32_t
{
    NV_BASIC_CC_SATURATION = 0,
    NV_BASIC_CC_CONTRAST,
    NV_BASIC_CC_BALANCE_HUE,
    NV_BASIC_CC_BALANCE_STRENGTH,
    NV_BASIC_CC_GAIN_MASTER,
    NV_BASIC_CC_GAIN_RED,
    NV_BASIC_CC_GAIN_GREEN,
    NV_BASIC_CC_GAIN_BLUE,
    NV_BASIC_CC_OFFSET_MASTER,
    NV_BASIC_CC_OFFSET_RED,
    NV_BASIC_CC_OFFSET_GREEN,
    NV_BASIC_CC_OFFSET_BLUE,
    NV_BASIC_CC_CONTROL_COUNT
};

enum : int32_t
{
    // Runs the shadows, midtones and highlights groups too.
    NV_BASIC_CC_PARAM_PROCESS_TONES = 6000,
};

// The parameter id of a control of a group (the shadows group skips 2000 and 2100).
int32_t NvBasicCCParamId(ENvBasicCCGroup group, ENvBasicCCControl control);

// Y'UV with BT.709 luma weights, as the colour correction uses it: rows of the matrices from RGB and
// back to RGB.
extern const double kNvBasicCCRgbToYuv[3][3];
extern const double kNvBasicCCYuvToRgb[3][3];

// The (U, V) push of a balance: the fully saturated colour of the hue (degrees, taken modulo 360)
// minus its luma, scaled into U and V and by the strength.
void NvBasicCCBalanceOffset(double hueDegrees, double strength, double* u, double* v);

// The tone-weight table: `count` texels of (shadow, midtone, highlight, 255) bytes for luma i/(count−1).
std::vector<uint8_t> NvBasicCCToneWeightBytes(int32_t count, double a, double b);

class CNvBasicCCDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvBasicCCDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvBasicCC : public CNvBaseGPUVideoEffect, public INvColourTransformEffect
{
public:
    CNvBasicCC() = default;

    // Without tones the correction is affine in RGB (nothing is clamped between its steps).
    bool ColourTransform(INvEffectSettings* settings, float transform[12]) override;

    // Builds and uploads the tone-weight texture in the current render context (one reference for the
    // caller); null without a current context.
    static CZebTexture* CreateToneWeightTexture(int32_t count, double a, double b);

    int ProgramBuilds() const { return m_programBuilds; }

protected:
    // A colour look: each pixel keeps its alpha.
    bool KeepsInputOpacity() const override { return true; }
    ~CNvBasicCC() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    enum
    {
        kMaster,
        kTones,
        kProgramCount
    };
    bool EnsurePrograms(int variant);

    CZebSampler* m_nearest[2] = {};
    CZebTexture* m_toneWeights = nullptr;
    CZebBuffer* m_uniforms[kProgramCount] = {};
    CZebGraphicsPipelineState* m_programs[kProgramCount][2] = {}; // [program][variant]
    int m_programBuilds = 0;
};

NvResult NvCreateBasicCCDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateBasicCC(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                         INvVideoEffect** effect);
