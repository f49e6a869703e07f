#pragma once
// Built-in video effects that are described but not rendered yet. Each lives in the source file
// its effect will live in (descriptor class and create-descriptor function); the renderer joins it
// there later and its row then gains a create-effect function. The public catalogue needs their
// descriptors now to name and store their parameters.

#include "engine/effects/nv_video_effect_registry.h"

// The described-only table, read by the registry after the built-in table.
const SNvBuiltinVideoEffectEntry* NvDescribedVideoEffectRows();
int32_t NvDescribedVideoEffectRowCount();

NvResult NvCreateMidtonesDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateHDRDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateHdrEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                           INvVideoEffect** effect);
NvResult NvCreateLutDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateMasterKeyerDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateStoryboardDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateStoryboardWipeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateStoryboard3DDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
// Rendered rows whose drawing is pending (CNvPendingVideoEffect).
NvResult NvCreateStoryboard(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                            INvVideoEffect** effect);
NvResult NvCreateStoryboard3D(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                              uint8_t managerFlag, INvVideoEffect** effect);
NvResult NvCreateStoryboardWipe(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                uint8_t managerFlag, INvVideoEffect** effect);
NvResult NvCreateVideoFadeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateSetAlphaDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateGpuPositionerDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreatePageCurlDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateFastBlurDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateSurfaceBlurDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateHighpassDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateSharpenDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateDefinitionDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateDenoiseDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateBilateralFilterDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateBeautyDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateFreckleDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateInflationDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateEmptinessDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateEdgeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateCartoonDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateGridDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateMosaicDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreatePointNetDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateVideoEchoDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateLineDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateLineColorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateLineRefinerDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateLineRefinerEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                   uint8_t managerFlag, INvVideoEffect** effect);
// Whether a built-in video effect of this name renders (its row has a create-effect function): an
// effect lists an optional sub-effect only then, since one that cannot be made takes it down.
bool NvBuiltinVideoEffectRenders(const char* name);
NvResult NvCreateNoiseWaveDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateLiquefactionDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateWaterRippleDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateKaleidoDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateKaleidoEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                               INvVideoEffect** effect);
NvResult NvCreateVortexDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateShapeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateMaskGeneratorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateShapeMaskDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateVrRotationDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateXyDerivativeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateHorrorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreatePixelGapFillDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateCustomGpuDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
