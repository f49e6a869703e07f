#pragma once
// The "hueColorCorrection" storyboard filter: recolours the pixels inside a hue and saturation
// region with soft edges (hue rotation, saturation, a pull towards white or black, per-channel gain
// and offset, each weighted by how far inside the region the pixel lies). Darkening goes through a
// smoothed weight image so that it does not break up at the region's edges; everything else is one
// pass. Drawn with programs of its own on the rendering thread.

#include "engine/storyboard/nv_storyboard_filter.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;

class CNvStoryboardHueColorCorrection final : public CNvStoryboardBaseFilter
{
public:
    CNvStoryboardHueColorCorrection(const CNvStoryboardEffectType* type, INvVideoEffectResourceManager* host);
    ~CNvStoryboardHueColorCorrection() override;

    bool InitRenderer(INvVideoEffect* owner) override;
    void CleanupRenderer() override;
    void PrecompilePrograms() override;
    bool IsIdentity(CNvStoryboardEffectInstanceContext* context, const SNvStoryboardFilterRenderInfo& info,
                    INvVideoFrame* input) override;
    bool Render(CNvStoryboardEffectInstanceContext* context, INvVideoFrame* input,
                const SNvStoryboardFilterRenderInfo& info, INvVideoFrame* output) override;

    // Passes drawn since construction: one for the direct path, four for the smoothed one.
    int32_t PassesDrawn() const { return m_passesDrawn; }

private:
    enum EPass
    {
        kCorrection = 0,
        kWeight,
        kMean,
        kExecute,
        kPassCount
    };
    CZebGraphicsPipelineState* Pipeline(int32_t pass, bool halfFloat);
    bool DrawPass(int32_t pass, const void* block, int32_t blockBytes, CZebTexture* source, CZebTexture* weight,
                  INvVideoFrame* target, int32_t quad);
    bool MeanFilter(INvVideoFrame* weight, INvVideoFrame* smoothed, int32_t quad);

    CZebSampler* m_sampler = nullptr;
    CZebGraphicsPipelineState* m_pipelines[kPassCount][2] = {};
    CZebBuffer* m_uniforms[kPassCount] = {};
    int32_t m_passesDrawn = 0;
};
