// Described-only built-in video effects, one row per effect (kept apart from the rendered table so
// the two grow without touching each other). A row gains its create-effect function when its
// renderer is built; a name must not appear in both tables.

#include "engine/effects/nv_described_video_effects.h"

namespace {

const SNvBuiltinVideoEffectEntry kDescribedVideoEffects[] = {
    // Colour effects.
    {"basic cc", &NvCreateBasicCCDescriptor, nullptr},
    {"basicimageadjust", &NvCreateBasicImageAdjustDescriptor, nullptr},
    {"color offset", &NvCreateColorOffsetDescriptor, nullptr},
    {"fill color", &NvCreateFillColorDescriptor, nullptr},
    {"tint", &NvCreateTintDescriptor, nullptr},
    {"midtones", &NvCreateMidtonesDescriptor, nullptr},
    {"hdr", &NvCreateHDRDescriptor, nullptr},
    {"lut", &NvCreateLutDescriptor, nullptr},
    {"master keyer", &NvCreateMasterKeyerDescriptor, nullptr},
    {"vignette", &NvCreateVignetteDescriptor, nullptr},
    // Storyboard effects.
    {"storyboard", &NvCreateStoryboardDescriptor, nullptr},
    {"storyboard wipe", &NvCreateStoryboardWipeDescriptor, nullptr},
    {"storyboard3d", &NvCreateStoryboard3DDescriptor, nullptr},
    // Transitions.
    {"video fade", &NvCreateVideoFadeDescriptor, nullptr},
    {"page curl", &NvCreatePageCurlDescriptor, nullptr},
    // Placement and alpha.
    {"gpu_positioner", &NvCreateGpuPositionerDescriptor, nullptr},
    {"set alpha", &NvCreateSetAlphaDescriptor, nullptr},
};

} // namespace

const SNvBuiltinVideoEffectEntry* NvDescribedVideoEffectRows()
{
    return kDescribedVideoEffects;
}

int32_t NvDescribedVideoEffectRowCount()
{
    return int32_t(sizeof(kDescribedVideoEffects) / sizeof(kDescribedVideoEffects[0]));
}
