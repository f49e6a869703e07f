/*
 * Keeps copies of dragged records in a process-wide hash under random tokens. A lease adds its
 * entry when built and removes it when destroyed, so it has to live until the drop has been
 * handled. The payload carries the token as text; resolving it parses the text, finds the entry
 * and compares the drag source before anything is copied out.
 */
#include "app/widgets/lists/jn_drag_payload.h"

#include <QDebug>
#include <QHash>
#include <QMimeData>
#include <QRandomGenerator>

const char* const kClipVideoMimeFormat = "clipvideomimedata";

namespace {

struct SLiveRecord
{
    SJNAssetItemInfo record;
    // Turns null when the source widget is destroyed, and the token is then refused even while its
    // lease lives.
    QPointer<QWidget> source;
};

QHash<int64_t, SLiveRecord>& registry()
{
    static QHash<int64_t, SLiveRecord> records;
    return records;
}

// Strict decimal: an optional minus sign and 1..19 digits, nothing else.
bool parseToken(const QByteArray& text, int64_t* token)
{
    int digits = 0;
    // Checked by hand because toLongLong() also accepts surrounding spaces and a plus sign. It
    // still catches 19-digit numbers too large for 64 bits.
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '-' && i == 0)
            continue;
        if (c < '0' || c > '9')
            return false;
        ++digits;
    }
    if (digits == 0 || digits > 19)
        return false;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok)
        return false;
    *token = value;
    return true;
}

} // namespace

CJNDragRecordLease::CJNDragRecordLease(const SJNAssetItemInfo& record, QWidget* source)
{
    auto& records = registry();
    // Random tokens: a stale or foreign offer cannot name a live record by counting.
    do {
        // The shift clears the sign bit, so tokens are never negative. Zero is drawn again, and so
        // is a token in use, since inserting it would replace another lease's record.
        m_token = int64_t(QRandomGenerator::global()->generate64() >> 1);
    } while (m_token == 0 || records.contains(m_token));
    records.insert(m_token, SLiveRecord{record, QPointer<QWidget>(source)});
}

CJNDragRecordLease::~CJNDragRecordLease()
{
    registry().remove(m_token);
}

QMimeData* makeClipVideoMimeData(int64_t token)
{
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kClipVideoMimeFormat), QByteArray::number(qlonglong(token), 10));
    return mime;
}

bool resolveClipVideoMimeData(const QMimeData* mime, const QObject* source, SJNAssetItemInfo* record)
{
    const QString format = QString::fromLatin1(kClipVideoMimeFormat);
    if (!mime || !mime->hasFormat(format)) {
        qDebug() << "drag payload refused: no clip data";
        return false;
    }
    if (!source) {
        qDebug() << "drag payload refused: not dragged from this program";
        return false;
    }
    int64_t token = 0;
    if (!parseToken(mime->data(format), &token)) {
        qDebug() << "drag payload refused: malformed clip data";
        return false;
    }
    const auto it = registry().constFind(token);
    if (it == registry().constEnd()) {
        qDebug() << "drag payload refused: no such drag";
        return false;
    }
    if (it->source.isNull() || static_cast<const QObject*>(it->source.data()) != source) {
        qDebug() << "drag payload refused: dragged by another source";
        return false;
    }
    // A null record is allowed, for a caller that only asks whether the payload would be accepted.
    if (record)
        *record = it->record;
    return true;
}

int liveDragRecordCount()
{
    return registry().size();
}
