// Feeds arbitrary "clipvideomimedata" offers to the drop-side resolver, as any X client could make
// them: arbitrary bytes (digits, addresses, a live token with changes) and arbitrary drop sources
// (none, the drag's own list, another widget, a plain object, a widget already destroyed). Only a
// live token from its own source may resolve, to an exact copy; nothing the offer names is ever
// followed (the sanitizer sees any such read).

#include "app/widgets/lists/jn_drag_payload.h"
#include "fuzz/drag_payload_world.h"

#include <QMimeData>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const dragfuzz::SWorld* w = dragfuzz::World(2, "/media/clip.mp4");
    if (size < 2)
        return 0;
    const uint8_t sourceChoice = data[0] % 5;
    const uint8_t payloadChoice = data[1] % 4;
    const QByteArray rest(reinterpret_cast<const char*>(data + 2), int(size - 2));

    const QObject* source = w->source(sourceChoice);

    const CJNDragRecordLease lease(*w->record, w->owner.get());
    QByteArray bytes;
    switch (payloadChoice) {
    case 0: // raw bytes
        bytes = rest;
        break;
    case 1: // the live token with bytes after it
        bytes = QByteArray::number(qlonglong(lease.token())) + rest;
        break;
    case 2: // the live token exactly
        bytes = QByteArray::number(qlonglong(lease.token()));
        break;
    default: // an address in this process, as the old form carried
        bytes = QByteArray::number(qlonglong(reinterpret_cast<quintptr>(w->record.get())));
        break;
    }
    QMimeData mime;
    mime.setData(QString::fromLatin1(kClipVideoMimeFormat), bytes);

    SJNAssetItemInfo out;
    const bool resolved = resolveClipVideoMimeData(&mime, source, &out);
    const bool mayResolve = dragfuzz::NamesToken(bytes, lease.token()) && source == w->owner.get();
    if (resolved != mayResolve)
        std::abort();
    if (resolved && (out.filePath != w->record->filePath || out.duration != w->record->duration))
        std::abort();
    return 0;
}
