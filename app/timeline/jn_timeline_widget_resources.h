#pragma once
// The timeline frame's own images (needle head, cursor modes, toolbar buttons) in this library's resource
// file "timeline_frame_images.qrc" (prefix "/res"); registered, with the shell's, before first use.
void ensureTimelineFrameResources();
