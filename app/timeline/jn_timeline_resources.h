#pragma once
// The timeline editor's images live in this static library's own resource file (prefix "/res");
// like every static library's resources they must be registered before first use.
void ensureTimelineResources();

#include <QImage>
#include <QSize>
#include <QString>

// An image of the resources scaled to a size (keeping its aspect, smoothly), or to a height or a
// width when the other side is 0 (with `keepAspect` false: stretched to the size). Decoded and scaled
// once per request, then shared: every block shows the same few pictures, and a rebuild makes
// thousands of blocks. GUI thread only.
QImage JNTimelineImage(const QString& path, const QSize& size, bool keepAspect = true);
