/*
 * Registers the timeline's image resources on demand and hands out scaled pictures from a cache
 * that grows with each new path, size and mode.
 */
#include "app/timeline/jn_timeline_resources.h"

#include "app/widgets/common/jn_shell_resources.h"

#include <QHash>

int qInitResources_timeline_images();

void ensureTimelineResources()
{
    ensureShellResources();
    [[maybe_unused]] static const int registered = qInitResources_timeline_images();
}

QImage JNTimelineImage(const QString& path, const QSize& size, bool keepAspect)
{
    // Keyed by path, then size and mode: no key text to format per block.
    static QHash<QString, QHash<quint64, QImage>> cache;
    // Bit 0 holds the mode, bits 1 to 32 the height, the bits above the width: 24 by 20 with its
    // aspect kept is 24 shifted by 33, plus 40, plus 1.
    const quint64 key = (quint64(quint32(size.width())) << 33) | (quint64(quint32(size.height())) << 1) |
                        (keepAspect ? 1u : 0u);
    QHash<quint64, QImage>& sizes = cache[path];
    const auto found = sizes.constFind(key);
    if (found != sizes.constEnd())
        return found.value();
    ensureTimelineResources();
    const QImage source(path);
    QImage scaled;
    // A missing picture is cached as a null image too.
    if (source.isNull())
        scaled = source;
    else if (size.width() <= 0)
        scaled = source.scaledToHeight(size.height(), Qt::SmoothTransformation);
    else if (size.height() <= 0)
        scaled = source.scaledToWidth(size.width(), Qt::SmoothTransformation);
    else
        scaled = source.scaled(size, keepAspect ? Qt::KeepAspectRatio : Qt::IgnoreAspectRatio,
                               Qt::SmoothTransformation);
    sizes.insert(key, scaled);
    return scaled;
}
