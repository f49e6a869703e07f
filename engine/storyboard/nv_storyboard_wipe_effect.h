#pragma once
// The "storyboard wipe" transition: mixes the outgoing clip (input 0) into the incoming one (input 1)
// through a grey-level mask drawn by an internal "storyboard" effect from a mask description, moves
// and fades the two clips by the description's wipe tracks, and draws an optional overlay
// description over the mix. Its state lives in the wipe effect context; everything here runs on the
// thread that owns the render context.

#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_storyboard_wipe_desc.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;
class CNvStoryboardWipeEffectContext;

class CNvStoryboardWipeDesc : public CNvStoryboardWipeParamsDesc
{
public:
    explicit CNvStoryboardWipeDesc(const CNvByteArray& name) : CNvStoryboardWipeParamsDesc(name) {}

protected:
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override;
    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override;
};

class CNvStoryboardWipe : public CNvBaseGPUVideoEffect
{
public:
    CNvStoryboardWipe() = default;


protected:
    ~CNvStoryboardWipe() override;

    NvResult InitRenderer() override;
    void DoCleanupRenderer() override;
    void PreparePrograms() override;
    void OnUpdateContext(INvEffectContext* context, INvEffectSettings* settings, void* argument,
                         uint8_t flag) override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output, INvEffectSettings* settings,
                          INvEffectContext* context, int32_t renderFlags) override;

private:
    struct SFrame;
    bool EnsureTrackProgram(int32_t variant);
    bool EnsureWipeProgram(int32_t variant);
    // Settings for the internal storyboard: the mask's or (overlay) the overlay's; null when the
    // wipe names no such description.
    CNvComPtr<INvEffectSettings> BuildStoryboardSettings(INvEffectSettings* settings, bool overlay);
    void LoadMask(CNvStoryboardWipeEffectContext* context, INvEffectSettings* settings);
    void PrepareFrame(INvVideoFrame* output, INvEffectSettings* settings, CNvStoryboardWipeEffectContext* context,
                      SFrame* frame);
    CNvComPtr<INvVideoFrame> DrawTrackImage(int32_t variant, SFrame* frame, INvVideoFrameAllocator* allocator,
                                            INvVideoFrame* image, bool source);
    bool DrawWipe(int32_t variant, SFrame* frame, INvVideoFrame* source, INvVideoFrame* destination,
                  INvVideoFrame* mask, INvVideoFrame* output);

    CZebSampler* m_wipeSamplers[3] = {nullptr, nullptr, nullptr};
    CZebSampler* m_trackSampler = nullptr;
    CZebGraphicsPipelineState* m_wipePrograms[2] = {nullptr, nullptr};
    CZebBuffer* m_wipeVertices = nullptr;
    CZebBuffer* m_wipeUniforms = nullptr;
    INvVideoEffect* m_storyboard = nullptr;
};

NvResult NvCreateStoryboardWipeEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateStoryboardWipeEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                      uint8_t managerFlag, INvVideoEffect** effect);
