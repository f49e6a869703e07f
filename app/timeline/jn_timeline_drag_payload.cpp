#include "app/timeline/jn_timeline_drag_payload.h"

#include "app/widgets/lists/jn_drag_payload.h"

#include <QDebug>
#include <QDropEvent>
#include <QMimeData>

bool JNHasTimelineDragPayload(const QMimeData* mime)
{
    return mime && mime->hasFormat(QString::fromLatin1(kClipVideoMimeFormat));
}

bool JNDecodeTimelineDragPayload(const QMimeData* mime, const QObject* source, SJNAssetItemInfo* item)
{
    if (!item)
        return false;
    if (!JNHasTimelineDragPayload(mime)) {
        qDebug() << "timeline drop refused: no clip data";
        return false;
    }
    // A drag from another process has no source at all. The source is only compared with the live
    // records' sources, never followed: it may name anything.
    if (!source) {
        qDebug() << "timeline drop refused: not dragged from a widget of this program";
        return false;
    }
    SJNAssetItemInfo copy;
    if (!resolveClipVideoMimeData(mime, source, &copy)) {
        qDebug() << "timeline drop refused: no live drag of this source";
        return false;
    }
    *item = copy;
    return true;
}

bool JNDecodeTimelineDrop(const QDropEvent* event, SJNAssetItemInfo* item)
{
    if (!event)
        return false;
    return JNDecodeTimelineDragPayload(event->mimeData(), event->source(), item);
}
