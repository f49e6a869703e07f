/*
 * Registers the preview's images once per process, after the shell's resources have been
 * registered.
 */
#include "app/preview/jn_preview_resources.h"

#include "app/widgets/common/jn_shell_resources.h"

int qInitResources_preview_images();

void ensurePreviewResources()
{
    ensureShellResources();
    [[maybe_unused]] static const int registered = qInitResources_preview_images();
}
