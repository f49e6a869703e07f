/*
 * Registers the embedded resources on the first call and does nothing afterwards.
 */
#include "app/shell/widgets/jn_shell_resources.h"

#include <QtGlobal>

static void registerShellResources()
{
    Q_INIT_RESOURCE(res);
}

void ensureShellResources()
{
    static const bool registered = (registerShellResources(), true);
    (void)registered;
}
