#pragma once
// The drag payload "clipvideomimedata" by which a dragged item reaches the timeline or the preview
// monitor. The data is decimal text, as drop targets expect, but it names a token of a registry of
// live drag records rather than a memory address: any X client can offer data in this format, so a
// drop target asks the resolver for a copy of the record and gets one only for a drag started by a
// widget of this process that is still running. GUI thread only.

#include "app/model/jn_asset_item_info.h"

#include <QByteArray>
#include <QPointer>
#include <QWidget>

#include <cstdint>

class QMimeData;

// The one format of the payload.
extern const char* const kClipVideoMimeFormat;

// Holds a record copy in the registry for as long as it lives: the drag source keeps one for the
// duration of its drag. The token is what the payload carries.
class CJNDragRecordLease
{
public:
    CJNDragRecordLease(const SJNAssetItemInfo& record, QWidget* source);
    ~CJNDragRecordLease();
    CJNDragRecordLease(const CJNDragRecordLease&) = delete;
    CJNDragRecordLease& operator=(const CJNDragRecordLease&) = delete;

    int64_t token() const { return m_token; }

private:
    int64_t m_token = 0;
};

// The payload for a token: one format, its decimal text.
QMimeData* makeClipVideoMimeData(int64_t token);

// For a drop: fills `record` with a copy of the dragged record and returns true only when the mime
// data holds a well-formed token of a live drag whose source is `source` (the drop event's
// source(), null for a drag from another process). Otherwise logs why and returns false. The source
// pointer is only compared, never followed.
bool resolveClipVideoMimeData(const QMimeData* mime, const QObject* source, SJNAssetItemInfo* record);

// Number of live drag records (for tests).
int liveDragRecordCount();
