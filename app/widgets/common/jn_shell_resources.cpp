/*
 * Registers the embedded resources by calling the function that Qt's resource compiler generates.
 */
#include "app/widgets/common/jn_shell_resources.h"

#include <QtGlobal>

int qInitResources_res();

void ensureShellResources()
{
    // The static initialiser runs on the first call only, so repeated calls cost next to nothing.
    [[maybe_unused]] static const int registered = qInitResources_res();
}
