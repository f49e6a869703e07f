#pragma once
// The built-in looks and wipes of the public catalogue are storyboard documents embedded under
// ":/appfx/storyboard/". Registering them is idempotent and cheap.

void NvRegisterStoryboardPresets();
