#pragma once
// The effect instance of a packaged video effect, as clips and the timeline make it.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_types.h"

class CNvAppFxInstance;
class CNvProjContext;
class CNvVideoFxAssetPackage;

// The instance the package `packageId` describes, set up for the aspect class `aspect` (its
// description file and background). Null when the package is missing, unusable or names no effect
// (each logged), or when its effect cannot be made. *package: the package found, when asked for.
CNvComPtr<CNvAppFxInstance> NvMakePackagedVideoFxInstance(CNvProjContext* context, const CNvString& packageId,
                                                          int32_t aspect, CNvVideoFxAssetPackage** package);
