#include "app/timeline/jn_timeline_resources.h"

#include "app/shell/widgets/common/jn_shell_resources.h"

int qInitResources_timeline_images();

void ensureTimelineResources()
{
    ensureShellResources();
    [[maybe_unused]] static const int registered = qInitResources_timeline_images();
}
