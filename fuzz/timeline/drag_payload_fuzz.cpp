// Feeds any mime data to the timeline's drop decoder, as any X client could offer it: arbitrary
// formats and bytes (digits, addresses, a live token with changes) from arbitrary drop sources (none,
// the drag's own widget, another widget, a plain object, a widget already destroyed). Only a live
// token from its own source may decode, to an exact copy; nothing the data names is ever followed
// (the sanitizer sees any such read).

#include "app/timeline/jn_timeline_drag_payload.h"

#include "app/widgets/lists/jn_drag_payload.h"
#include "fuzz/drag_payload_world.h"

#include <QMimeData>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const dragfuzz::SWorld* w = dragfuzz::World(8, "/media/sticker.package");
    if (size < 3)
        return 0;
    const uint8_t sourceChoice = data[0] % 5;
    const uint8_t payloadChoice = data[1] % 5;
    const uint8_t formatChoice = data[2] % 3;
    const QByteArray rest(reinterpret_cast<const char*>(data + 3), int(size - 3));

    const QObject* source = w->source(sourceChoice);

    const CJNDragRecordLease lease(*w->record, w->owner.get());
    const QByteArray token = QByteArray::number(qlonglong(lease.token()));
    QByteArray bytes;
    switch (payloadChoice) {
    case 0:
        bytes = rest;
        break;
    case 1:
        bytes = token + rest;
        break;
    case 2:
        bytes = token;
        break;
    case 3:
        bytes = rest + token;
        break;
    default:
        bytes = QByteArray::number(qlonglong(reinterpret_cast<quintptr>(w->record.get())));
        break;
    }
    QMimeData mime;
    switch (formatChoice) {
    case 0:
        mime.setData(QString::fromLatin1(kClipVideoMimeFormat), bytes);
        break;
    case 1:
        // Any other format the offer may carry, named by the data itself.
        mime.setData(QString::fromLatin1(rest.left(32)), bytes);
        break;
    default:
        mime.setData(QString::fromLatin1(kClipVideoMimeFormat), bytes);
        mime.setData(QStringLiteral("text/uri-list"), rest);
        break;
    }

    SJNAssetItemInfo out;
    const bool decoded = JNDecodeTimelineDragPayload(&mime, source, &out);
    const bool hasFormat = mime.hasFormat(QString::fromLatin1(kClipVideoMimeFormat));
    // The live token, in any plain decimal spelling (leading zeros included), from its own source.
    const bool namesToken =
        dragfuzz::NamesToken(mime.data(QString::fromLatin1(kClipVideoMimeFormat)), lease.token());
    const bool mayDecode = hasFormat && namesToken && source == w->owner.get();
    if (decoded != mayDecode)
        std::abort();
    if (decoded && (out.filePath != w->record->filePath || out.duration != w->record->duration))
        std::abort();
    return 0;
}
