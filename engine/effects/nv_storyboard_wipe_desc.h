#pragma once
// The "storyboard wipe" transition as the effect framework sees it: its parameters, defined here
// where the catalogue and the pipeline reach them, and the hook through which the storyboard
// library, which the framework cannot include, supplies the descriptor with its wipe context and
// sub-effects and the renderer. Without that registration the effect fails each render undrawn.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_storyboard_desc.h"

// The "storyboard wipe" transition's parameter ids.
enum ENvStoryboardWipeParam : int32_t
{
    NV_STORYBOARD_WIPE_PARAM_MASK_DESCRIPTION_FILE = 100,
    NV_STORYBOARD_WIPE_PARAM_OVERLAY_DESCRIPTION_FILE = 200,
    NV_STORYBOARD_WIPE_PARAM_FILL_MODE = 300,
    NV_STORYBOARD_WIPE_PARAM_PROGRESS = 400,
    NV_STORYBOARD_WIPE_PARAM_STRETCH_TIME = 500,
    NV_STORYBOARD_WIPE_PARAM_NO_BACKGROUND = 600,
    NV_STORYBOARD_WIPE_PARAM_MASK_DESCRIPTION_STRING = 700,
    NV_STORYBOARD_WIPE_PARAM_MASK_RESOURCE_DIR = 800,
};

class CNvStoryboardWipeParamsDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvStoryboardWipeParamsDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // Two GPU inputs matching the output, with settings and a context.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER | NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED;
    }
    int32_t GetMinInputCount() override { return 2; }
    int32_t GetMaxInputCount() override { return 2; }
    int32_t GetProgressParamId() override { return NV_STORYBOARD_WIPE_PARAM_PROGRESS; }
    void DefineParams() override;
};

// Installs (or, with nulls, removes) the storyboard library's factories of the wipe.
void NvSetStoryboardWipeEffectFactories(NvStoryboardDescriptorFactory descriptor, NvStoryboardEffectFactory effect);
