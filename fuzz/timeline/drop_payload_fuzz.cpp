// Feeds any drop to the track rows' drop decoder, as any X client could offer it: payload bytes in
// the clip format (digits, a live token with changes, a record's address) and URL lists (text the
// data spells, and file URLs naming a FIFO, a folder, a missing file, a broken media file) in drop
// events without a drag source, the way a drop from another process arrives. Such a drop never
// yields a browser record; a URL yields an item only for a local regular file the engine can read
// (never for the FIFO, whose probe would block); nothing the data names is followed (the sanitizer
// sees any such read). A payload from the drag's own source decodes only for the live token.

#include "app/timeline/jn_timeline_drag_payload.h"
#include "app/timeline/jn_track_widget.h"

#include "app/widgets/common/jn_item_type.h"
#include "app/widgets/lists/jn_drag_payload.h"
#include "fuzz/drag_payload_world.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdint>
#include <cstdlib>

#include <sys/stat.h>

namespace {

// Files a URL may name: none of them is a media file the engine reads.
struct SFiles
{
    QTemporaryDir dir;
    QString fifo;
    QString folder;
    QString missing;
    QString broken;
};

SFiles* Files()
{
    static SFiles* files = [] {
        auto* f = new SFiles;
        f->fifo = f->dir.filePath(QStringLiteral("pipe.mp4"));
        if (::mkfifo(QFile::encodeName(f->fifo).constData(), 0600) != 0)
            std::abort();
        f->folder = f->dir.filePath(QStringLiteral("folder.mp4"));
        QDir().mkpath(f->folder);
        f->missing = f->dir.filePath(QStringLiteral("missing.mp4"));
        f->broken = f->dir.filePath(QStringLiteral("broken.mp4"));
        QFile broken(f->broken);
        if (!broken.open(QIODevice::WriteOnly) || broken.write(QByteArray(4096, '\x5a')) != 4096)
            std::abort();
        return f;
    }();
    return files;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const dragfuzz::SWorld* w = dragfuzz::World(JNItemType_Effect, "/media/effect.videofx");
    SFiles* files = Files();
    if (size < 3)
        return 0;
    const uint8_t payloadChoice = data[0] % 6;
    const uint8_t urlChoice = data[1] % 6;
    const uint8_t sourceChoice = data[2] % 5;
    const QByteArray rest(reinterpret_cast<const char*>(data + 3), int(size - 3));

    const CJNDragRecordLease lease(*w->record, w->owner.get());
    const QByteArray token = QByteArray::number(qlonglong(lease.token()));
    QMimeData mime;
    switch (payloadChoice) {
    case 0:
        break; // no payload: the URLs decide
    case 1:
        mime.setData(QString::fromLatin1(kClipVideoMimeFormat), rest);
        break;
    case 2:
        mime.setData(QString::fromLatin1(kClipVideoMimeFormat), token);
        break;
    case 3:
        mime.setData(QString::fromLatin1(kClipVideoMimeFormat), token + rest);
        break;
    case 4:
        mime.setData(QString::fromLatin1(kClipVideoMimeFormat),
                     QByteArray::number(qulonglong(reinterpret_cast<quintptr>(w->record.get()))));
        break;
    default:
        mime.setData(QString::fromLatin1(kClipVideoMimeFormat), rest.left(rest.size() / 2));
        break;
    }
    const QString named[] = {files->fifo, files->folder, files->missing, files->broken};
    switch (urlChoice) {
    case 0:
        break;
    case 1:
        // The URL list exactly as the data spells it.
        mime.setData(QStringLiteral("text/uri-list"), rest);
        break;
    case 2:
        mime.setUrls({QUrl::fromLocalFile(named[rest.size() % 4]), QUrl::fromUserInput(QString::fromUtf8(rest))});
        break;
    case 3:
        mime.setUrls({QUrl::fromUserInput(QString::fromUtf8(rest)), QUrl::fromLocalFile(files->broken)});
        break;
    case 4:
        mime.setUrls({QUrl::fromLocalFile(QString::fromUtf8(rest))});
        break;
    default:
        mime.setUrls({QUrl::fromLocalFile(named[rest.size() % 4])});
        break;
    }

    // A drop event made here has no drag source, as a drop from another process.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    SJNAssetItemInfo item;
    item.name = QStringLiteral("untouched");
    bool local = true;
    const bool decoded = CJNTrackWidget::dragItemOf(&drop, &item, &local);
    const bool hasPayload = mime.hasFormat(QString::fromLatin1(kClipVideoMimeFormat));
    if (hasPayload && decoded)
        std::abort(); // a record without a source
    if (!decoded && (local || item.name != QLatin1String("untouched")))
        std::abort(); // a refusal changed the item
    if (decoded) {
        // Only a local regular file the engine read: none of the world's files, nothing else.
        const QUrl first = mime.urls().value(0);
        const QString path = first.toLocalFile();
        struct stat st{};
        if (!local || !first.isLocalFile() || ::stat(QFile::encodeName(path).constData(), &st) != 0 ||
            !S_ISREG(st.st_mode) || path == files->broken || item.filePath != path)
            std::abort();
    }

    // The same payload from a source of this process: only the live token from its own source.
    SJNAssetItemInfo fromSource;
    const QObject* source = w->source(sourceChoice);
    const bool resolved = JNDecodeTimelineDragPayload(&mime, source, &fromSource);
    const bool mayResolve = hasPayload && source == w->owner.get() &&
                            dragfuzz::NamesToken(mime.data(QString::fromLatin1(kClipVideoMimeFormat)), lease.token());
    if (resolved != mayResolve)
        std::abort();
    if (resolved && fromSource.filePath != w->record->filePath)
        std::abort();
    return 0;
}
