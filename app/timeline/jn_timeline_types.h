#pragma once
// The small vocabulary the timeline editor's widgets exchange: block families and kinds, the browser
// item kinds they come from, how a block press starts, where a new track is inserted, the phases of
// adding a browser item, and the record that announces a block dropped or added on a row.

#include "app/model/jn_caption_style_info.h"

#include <QColor>
#include <QMetaType>
#include <QString>

#include <cstdint>

// Block family: a block's `trackType`, fixed at construction.
enum JNBlockFamily : int
{
    JNBlockFamily_Video = 0,      // video or image clip on a video row
    JNBlockFamily_Audio = 1,      // audio clip on an audio row
    JNBlockFamily_Effect = 2,     // captions, stickers, timeline effects, filters, adjustments
    JNBlockFamily_Transition = 3, // transition marker between two clips of a video row
};

// Block kind: a block's `clipType`; meaningful only in family 2 (video, audio and transition blocks
// carry 6, so every test of a kind tests the family first).
enum JNBlockKind : int
{
    JNBlockKind_Caption = 0,
    JNBlockKind_StyledCaption = 1,
    JNBlockKind_SpeechCaption = 2,
    JNBlockKind_CompoundCaption = 3,
    JNBlockKind_Caption2 = 4,
    JNBlockKind_Sticker = 5,
    JNBlockKind_TimelineEffect = 6,
    JNBlockKind_TimelineFilter = 7,
    JNBlockKind_Adjust = 8,
};

// What a block press started (the block's `moveType`).
enum ClipMoveType : int
{
    ClipMoveType_LeftTrim = 0,
    ClipMoveType_Move = 1,
    ClipMoveType_RightTrim = 2,
};

// Where a new track goes relative to a target row; other values insert nothing and draw as 0.
enum InsertPosLineRegion : int
{
    InsertPosLineRegion_Above = 0,
    InsertPosLineRegion_Below = 1,
};

// Phase of adding a browser item by drag or click.
enum ClipAddState : int
{
    ClipAddState_Cancelled = 0,
    ClipAddState_Adding = 1,
    ClipAddState_Added = 2,
};

// Announces a block dropped or added on a row; note that `clipType` carries the block's family
// (`trackType`) and `effectType` the block's kind (`clipType`).
struct AddedClipInfo
{
    QString path;
    int64_t inPoint = 0;  // µs
    int64_t outPoint = 0; // µs
    int64_t length = 0;   // µs
    int trackType = 2;    // kind of the receiving row
    int clipType = 0;     // block family
    int effectType = 7;   // block kind
    int reserved1 = -1;
    int reserved2 = -1;
    SJNCaptionStyleInfo captionStyle;
};

Q_DECLARE_METATYPE(AddedClipInfo)
Q_DECLARE_METATYPE(ClipMoveType)
Q_DECLARE_METATYPE(InsertPosLineRegion)
Q_DECLARE_METATYPE(ClipAddState)

// Registers AddedClipInfo, ClipMoveType, InsertPosLineRegion and ClipAddState with the meta-type
// system under their own names, so they cross queued connections. Idempotent.
void JNRegisterTimelineMetaTypes();

// Browser item kind (JNItemType value) -> block family: 1 for 3, 2 for 5-10 and 12, 3 for 11, else 0.
int JNBlockFamilyForItemType(int itemType);
// Browser item kind -> block kind: 0, 1, 3, 5, 6, 8 for 5, 6, 7, 8, 9, 12; 7 for every other type.
int JNBlockKindForItemType(int itemType);
// Carrier clip type (a video clip's "clipType") -> the block the rows make of it. False (nothing
// written) for types that make no block.
bool JNBlockForCarrierClipType(int carrierClipType, int* family, int* kind);

// Kind sets used by the rows (family 2 only).
bool JNIsVideoTrackItemKind(int kind);   // {0, 1, 3, 4, 5}: captions and stickers on a video track
bool JNIsVideoRowItemKind(int kind);     // {0, 1, 3, 5}: items that need a video row
bool JNIsEffectRowKind(int kind);        // {6, 7, 8}: effect-like items without an engine track

// Fill colour of a block (family, kind) as the blocks paint it.
QColor JNBlockColor(int family, int kind);
