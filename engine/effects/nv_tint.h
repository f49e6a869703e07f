#pragma once
// "tint": white balance. Temperature moves the white point along the black-body curve (positive warms
// towards 4000 K, negative cools towards 40000 K) and tint scales the medium-wavelength cone response
// (positive towards magenta). The CPU turns the two into a chromatic adaptation matrix in CIE XYZ
// (Bradford cone space) for every frame, and one pass applies it in linear light. Both at 0 pass the
// input through.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/foundation/nv_panorama_view.h" // CNvMatrix4x4

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_TINT_PARAM_TEMPERATURE = 100,
    NV_TINT_PARAM_TINT = 200,
};

class CNvTintDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvTintDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvTint : public CNvOnePassGPUVideoEffect
{
public:
    CNvTint();

    // Rows of the black-body table: 1000 K + 100 K · row, row 0 … 390.
    static constexpr int kBlackBodyRows = 391;
    // The table's chromaticity (x, y) of a row; false for a row outside the table.
    static bool BlackBodyChromaticity(int row, double* x, double* y);
    // The XYZ white point (Y = 1) of a temperature position s in −1 … 1 (0: 6500 K, 1: 40000 K,
    // −1: 4000 K).
    static void WhitePoint(double s, double xyz[3]);
    // The adaptation matrix of a temperature and a tint (each clamped to −1 … 1, NaN read as 0).
    static CNvMatrix4x4 TransformMatrix(double temperature, double tint);

    int ProgramBuilds() const { return m_programBuilds; }

protected:
    // A colour look: each pixel keeps its alpha.
    bool KeepsInputOpacity() const override { return true; }

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    void PreparePrograms() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsureProgram(int variant);

    int m_programBuilds = 0;
};

NvResult NvCreateTintDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateTint(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                      INvVideoEffect** effect);
