#include "app/timeline/jn_timeline_resources.h"

#include "app/shell/widgets/common/jn_shell_resources.h"

#include <QHash>

int qInitResources_timeline_images();

void ensureTimelineResources()
{
    ensureShellResources();
    [[maybe_unused]] static const int registered = qInitResources_timeline_images();
}

QImage JNTimelineImage(const QString& path, const QSize& size, bool keepAspect)
{
    static QHash<QString, QImage> cache;
    const QString key = QStringLiteral("%1|%2x%3|%4").arg(path).arg(size.width()).arg(size.height()).arg(keepAspect);
    const auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return found.value();
    ensureTimelineResources();
    const QImage source(path);
    QImage scaled;
    if (source.isNull())
        scaled = source;
    else if (size.width() <= 0)
        scaled = source.scaledToHeight(size.height(), Qt::SmoothTransformation);
    else if (size.height() <= 0)
        scaled = source.scaledToWidth(size.width(), Qt::SmoothTransformation);
    else
        scaled = source.scaled(size, keepAspect ? Qt::KeepAspectRatio : Qt::IgnoreAspectRatio,
                               Qt::SmoothTransformation);
    cache.insert(key, scaled);
    return scaled;
}
