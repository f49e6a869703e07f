#pragma once
// Built-in video effects that are described but not rendered yet. Each lives in the source file
// its effect will live in (descriptor class and create-descriptor function); the renderer joins it
// there later and its row then gains a create-effect function. The public catalogue needs their
// descriptors now to name and store their parameters.

#include "engine/effects/nv_video_effect_registry.h"

// The described-only table, read by the registry after the built-in table.
const SNvBuiltinVideoEffectEntry* NvDescribedVideoEffectRows();
int32_t NvDescribedVideoEffectRowCount();

NvResult NvCreateBasicCCDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateBasicImageAdjustDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateColorOffsetDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateFillColorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateTintDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateMidtonesDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateHDRDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateLutDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateMasterKeyerDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateVignetteDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateStoryboardDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateStoryboardWipeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateStoryboard3DDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateVideoFadeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateSetAlphaDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateGpuPositionerDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreatePageCurlDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
