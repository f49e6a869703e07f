#pragma once
// "local highlight": brightens bright spots inside a ring-shaped region of a face. Twenty tracked
// face landmarks are projected onto the frame and joined into a ring mesh (an outer contour of 12,
// an inner one of 8); inside it, pixels brighter than a blurred copy of the frame, and bright
// themselves, are lifted. Everything outside the ring is the input.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

#include <QMatrix4x4>

#include <cstdint>
#include <vector>

class CNvStoryboard3DFakeFaceLandmarks;
class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_LOCAL_HIGHLIGHT_PARAM_STRENGTH = 100,
    NV_LOCAL_HIGHLIGHT_PARAM_FIELD_OF_VIEW = 200,
    NV_LOCAL_HIGHLIGHT_PARAM_LANDMARKS = 300,
    NV_LOCAL_HIGHLIGHT_PARAM_FLAG = 400,
    NV_LOCAL_HIGHLIGHT_PARAM_MODEL_MATRIX = -1000,
    // The object id the descriptor answers with a new, empty landmark list.
    NV_LOCAL_HIGHLIGHT_LANDMARKS_OBJECT = 1350,
};

class CNvLocalHighlightEffectDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvLocalHighlightEffectDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

    void CreateParamObject(int32_t id, CNvFxArbitraryData** object) override;

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override;
    void DefineParams() override;
};

class CNvLocalHighlightEffect : public CNvBaseGPUVideoEffect
{
public:
    static constexpr int kLandmarkCount = 104; // the highest landmark read is 103
    static constexpr int kRingVertices = 20;
    static constexpr int kRingIndices = 60;

    CNvLocalHighlightEffect() = default;

    // The ring mesh: landmark of each vertex, region value of each vertex, triangle indices.
    static const int32_t* RingLandmarks();
    static const float* RingRegions();
    static const uint16_t* RingIndices();

    // The landmark list held by the settings when it is usable (at least 104 points), else null.
    static CNvStoryboard3DFakeFaceLandmarks* Landmarks(INvEffectSettings* settings);
    // (projection · view) · model for a W / H frame: the model from 16 column-major values of the
    // array parameter, the identity for any other count.
    static QMatrix4x4 CombinedMatrix(INvEffectSettings* settings, int32_t width, int32_t height);

protected:
    ~CNvLocalHighlightEffect() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    CZebGraphicsPipelineState* Program(int formatIndex);
    NvResult FailWithCopy(INvVideoFrame* input, INvVideoFrame* output, const char* reason);

    CZebGraphicsPipelineState* m_programs[2] = {};
    CZebBuffer* m_uniforms = nullptr;
    CZebBuffer* m_vertices = nullptr;
    CZebBuffer* m_indices = nullptr;
    CZebSampler* m_nearest = nullptr;
    CZebSampler* m_linear = nullptr;
};

NvResult NvCreateLocalHighlightEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateLocalHighlightEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                      uint8_t managerFlag, INvVideoEffect** effect);
