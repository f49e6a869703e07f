// Described-only built-in video effects, one row per effect (kept apart from the rendered table so
// the two grow without touching each other). A row gains its create-effect function when its
// renderer is built; a name must not appear in both tables.

#include "engine/effects/nv_described_video_effects.h"

namespace {

const SNvBuiltinVideoEffectEntry kDescribedVideoEffects[] = {
    // Colour effects.
    {"midtones", &NvCreateMidtonesDescriptor, nullptr},
    {"hdr", &NvCreateHDRDescriptor, nullptr},
    {"lut", &NvCreateLutDescriptor, nullptr},
    {"master keyer", &NvCreateMasterKeyerDescriptor, nullptr},
    // Storyboard effects.
    {"storyboard wipe", &NvCreateStoryboardWipeDescriptor, nullptr},
    // Transitions.
    {"page curl", &NvCreatePageCurlDescriptor, nullptr},
    // Placement and alpha.
    // Blur, detail, skin, glow, edge, mask, stylise, distortion and generator effects.
    {"cartoon", &NvCreateCartoonDescriptor, nullptr},
    {"glitter", &NvCreateGlitterDescriptor, nullptr},
    {"grid", &NvCreateGridDescriptor, nullptr},
    {"noise", &NvCreateNoiseDescriptor, nullptr},
    {"mosaic", &NvCreateMosaicDescriptor, nullptr},
    {"point net", &NvCreatePointNetDescriptor, nullptr},
    {"texture style", &NvCreateTextureStyleDescriptor, nullptr},
    {"video echo", &NvCreateVideoEchoDescriptor, nullptr},
    {"static frame", &NvCreateStaticFrameDescriptor, nullptr},
    {"line", &NvCreateLineDescriptor, nullptr},
    {"line color", &NvCreateLineColorDescriptor, nullptr},
    {"line refiner", &NvCreateLineRefinerDescriptor, nullptr},
    {"noise wave", &NvCreateNoiseWaveDescriptor, nullptr},
    {"liquefaction", &NvCreateLiquefactionDescriptor, nullptr},
    {"texture warp", &NvCreateTextureWarpDescriptor, nullptr},
    {"water ripple", &NvCreateWaterRippleDescriptor, nullptr},
    {"kaleido", &NvCreateKaleidoDescriptor, nullptr},
    {"vortex", &NvCreateVortexDescriptor, nullptr},
    {"chromatic aberration", &NvCreateChromaticAberrationDescriptor, nullptr},
    {"signal generator", &NvCreateSignalGeneratorDescriptor, nullptr},
    {"shape", &NvCreateShapeDescriptor, nullptr},
    {"vr rotation", &NvCreateVrRotationDescriptor, nullptr},
    {"horror", &NvCreateHorrorDescriptor, nullptr},
    {"pixel gap fill", &NvCreatePixelGapFillDescriptor, nullptr},
    {"custom gpu", &NvCreateCustomGpuDescriptor, nullptr},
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
