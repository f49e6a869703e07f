#pragma once
// Folders only this user may use: install staging and zip copies must not be reachable through a
// link or a folder another user made (the temporary folder is shared by every user).

#include "engine/foundation/nv_types.h"

// Makes `path` and, for the last `levels` components (the folder itself counted), checks each one:
// a real folder (not a link) owned by this user, made owner-only (0700) when it had wider rights.
// False, with a logged error naming the folder, when a component is a link, another user's, or cannot
// be made.
bool NvMakePrivateFolder(const CNvString& path, int levels = 1);

// A new, empty, owner-only folder inside `parent` named from the prefix and random characters; empty
// on failure.
CNvString NvMakeUniqueFolder(const CNvString& parent, const CNvString& prefix);
