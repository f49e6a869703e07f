#pragma once
// Placing files: folders with all their parents, and the platform's standard writable folders.

#include "engine/foundation/nv_types.h"

// Creates the folder with all missing parents; true at once when it exists.
// Logs "Failed to make path <path>" and returns false on failure.
bool NvMakePath(const CNvString& folderPath);

// Creates the folder that is to hold the file (the path without its last component, as written).
bool NvEnsureParentPath(const CNvString& filePath);

// Kinds of NvGetWritableLocation.
enum ENvWritableLocation : int32_t
{
    NV_LOCATION_DOCUMENTS = 0,
    NV_LOCATION_TEMP = 1,
    NV_LOCATION_CACHE = 2,
    NV_LOCATION_GENERIC_CACHE = 3,
    NV_LOCATION_APP_DATA = 4,
};

// The standard writable folder of the kind; empty for an unknown kind or one the platform cannot tell.
CNvString NvGetWritableLocation(int32_t kind);
