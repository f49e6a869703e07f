#pragma once
// The preview monitor's images (player buttons, ratio icons, the transform frame's handles) in this
// library's resource file "preview_images.qrc" (prefix "/res"); registered, with the shell's, before
// first use.
void ensurePreviewResources();
