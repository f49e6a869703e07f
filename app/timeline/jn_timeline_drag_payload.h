#pragma once
// The one drop decoder of the "clipvideomimedata" payload for the track rows, the player and the
// canvas. The payload names a token of the common widgets' registry of live drag records; a drop is
// accepted only when it comes from a widget of this process (the drop event's source) and the token
// resolves among the live records of that source. Anything else (another process's offer, a stale or
// forged token, a former in-process address) is refused and logged; nothing the data names is
// followed. GUI thread only.

#include "app/model/jn_asset_item_info.h"

class QDropEvent;
class QMimeData;
class QObject;

// The data offers the payload's format (a cheap test for drag enter and move).
bool JNHasTimelineDragPayload(const QMimeData* mime);
// Fills `item` with a copy of the dragged record and returns true only for a live drag started by
// `source` in this process; otherwise logs why and returns false (`item` untouched).
bool JNDecodeTimelineDragPayload(const QMimeData* mime, const QObject* source, SJNAssetItemInfo* item);
// The same for a drop, drag-enter or drag-move event (its mimeData() and source()).
bool JNDecodeTimelineDrop(const QDropEvent* event, SJNAssetItemInfo* item);
