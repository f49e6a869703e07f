/*
 * Registers the timeline frame's images once, through a static initialiser, after calling the
 * shell's registration.
 */
#include "app/timeline/jn_timeline_widget_resources.h"

#include "app/widgets/common/jn_shell_resources.h"

int qInitResources_timeline_frame_images();

void ensureTimelineFrameResources()
{
    ensureShellResources();
    [[maybe_unused]] static const int registered = qInitResources_timeline_frame_images();
}
