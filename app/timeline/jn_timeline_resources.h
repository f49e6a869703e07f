#pragma once
// The timeline editor's images live in this static library's own resource file (prefix "/res");
// like every static library's resources they must be registered before first use.
void ensureTimelineResources();
