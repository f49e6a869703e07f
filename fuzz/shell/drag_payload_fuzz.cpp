// Feeds arbitrary "clipvideomimedata" offers to the drop-side resolver, as any X client could make
// them: arbitrary bytes (digits, addresses, a live token with changes) and arbitrary drop sources
// (none, the drag's own list, another widget, a plain object, a widget already destroyed). Only a
// live token from its own source may resolve, to an exact copy; nothing the offer names is ever
// followed (the sanitizer sees any such read).

#include "app/shell/widgets/lists/jn_drag_payload.h"

#include <QApplication>
#include <QMimeData>
#include <QWidget>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

struct SWorld
{
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QWidget> owner;
    std::unique_ptr<QWidget> other;
    std::unique_ptr<QObject> plain;
    const QObject* destroyed = nullptr;
    // Made after the application: the record holds a pixmap.
    std::unique_ptr<SJNAssetItemInfo> record;
};

SWorld* World()
{
    static SWorld* world = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "drag_payload_fuzz";
        static char* argv[] = {name, nullptr};
        auto* w = new SWorld;
        w->app = std::make_unique<QApplication>(argc, argv);
        w->owner = std::make_unique<QWidget>();
        w->other = std::make_unique<QWidget>();
        w->plain = std::make_unique<QObject>();
        auto gone = std::make_unique<QWidget>();
        w->destroyed = gone.get();
        w->record = std::make_unique<SJNAssetItemInfo>();
        w->record->type = JNItemType(2);
        w->record->filePath = QStringLiteral("/media/clip.mp4");
        w->record->duration = 4000000;
        return w;
    }();
    return world;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SWorld* w = World();
    if (size < 2)
        return 0;
    const uint8_t sourceChoice = data[0] % 5;
    const uint8_t payloadChoice = data[1] % 4;
    const QByteArray rest(reinterpret_cast<const char*>(data + 2), int(size - 2));

    const QObject* sources[] = {nullptr, w->owner.get(), w->other.get(), w->plain.get(), w->destroyed};
    const QObject* source = sources[sourceChoice];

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
    const bool mayResolve =
        bytes == QByteArray::number(qlonglong(lease.token())) && source == w->owner.get();
    if (resolved != mayResolve)
        std::abort();
    if (resolved && (out.filePath != w->record->filePath || out.duration != w->record->duration))
        std::abort();
    return 0;
}
