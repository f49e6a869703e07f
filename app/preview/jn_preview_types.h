#pragma once
// The kinds the preview monitor, the edit panels and the timeline editor pass between each other:
// what a frame on the preview carries (RECTTYPE), what an edit panel just changed (EDITOPERATION)
// and which animation stretch an edit panel wants previewed (ANIMATIONTYPE); the canvas offset type
// of a frame drag; and the little the preview reads of the timeline editor's selection.

#include <QMetaType>
#include <QObject>
#include <QPointF>

// A point on the timeline's canvas (timeline pixels, origin at the canvas centre, y up).
using CNvPointF = QPointF;

// The kind of object a frame on the preview carries. No frame carries another value.
enum RECTTYPE : int
{
    RECT_CAPTION = 1,
    RECT_STICKER = 2,
    RECT_CLIP = 3,
    RECT_COMPOUND_CAPTION = 4,
};

// What an edit panel just changed (values 4, 5, 6 and 8 are not used).
enum EDITOPERATION : int
{
    EDIT_OTHER = 0,
    EDIT_CAPTION_ROTATION = 1,
    EDIT_CAPTION_POSITION = 2,
    EDIT_CAPTION_SCALE = 3,
    EDIT_CAPTION_STYLE = 7,
    EDIT_CAPTION_ALIGNMENT = 9,
    EDIT_CAPTION_TEXT = 10,
    EDIT_CAPTION_FONT = 11,
    EDIT_CAPTION_COLOR = 12,
    EDIT_CAPTION_SPACING = 13,
    EDIT_STICKER_ROTATION = 14,
    EDIT_STICKER_POSITION = 15,
    EDIT_STICKER_SCALE = 16,
    EDIT_COMPOUND_SCALE = 17,
    EDIT_COMPOUND_POSITION = 18,
    EDIT_COMPOUND_ROTATION = 19,
    EDIT_COMPOUND_TEXT = 20,
    EDIT_COMPOUND_COLOR = 21,
    EDIT_COMPOUND_FONT = 22,
    EDIT_CLIP_ROTATION = 23,
    EDIT_CLIP_SCALE = 24,
    EDIT_CLIP_POSITION = 25,
};

// Which animation of a caption or clip an edit panel just changed.
enum ANIMATIONTYPE : int
{
    ANIMATION_NONE = 0,
    ANIMATION_CAPTION_IN = 1,
    ANIMATION_CAPTION_OUT = 2,
    ANIMATION_CAPTION_LOOP = 3,
    ANIMATION_CLIP = 4,
    ANIMATION_CLIP_IN = 5,
    ANIMATION_CLIP_OUT = 6,
    ANIMATION_CLIP_LOOP = 7,
};

Q_DECLARE_METATYPE(RECTTYPE)
Q_DECLARE_METATYPE(EDITOPERATION)
Q_DECLARE_METATYPE(ANIMATIONTYPE)

// Which block produced a frame: its kind and the block's place (video track index, clip index).
struct SJNFrameKey
{
    RECTTYPE type = RECTTYPE(0);
    int trackIndex = -1;
    int clipIndex = -1;
};

// The object a frame stands for (a caption, sticker, compound caption or video clip wrapper, not
// owned) and its kind; object null when there is none.
struct SJNFramedObject
{
    QObject* object = nullptr;
    RECTTYPE type = RECTTYPE(0);
};

// The timeline editor's selected block as the preview needs it: its family (0 video, 1 audio,
// 2 effect, 3 transition), its kind within the family, and its place (video track index, clip
// index in the track).
struct SJNSelectedBlock
{
    int trackType = -1;
    int clipType = -1;
    int videoTrackIndex = -1;
    int indexInTrack = -1;
};

// The selection belongs to the timeline editor's state; the preview reads it only through this
// reader. By default it reads the editor's state (jn_player_panel_selection.h); a test may hand in
// another (not owned).
class IJNSelectedBlockSource
{
public:
    virtual ~IJNSelectedBlockSource() = default;
    // True and the block when the editor has a selected block; false when none is selected.
    virtual bool selectedBlock(SJNSelectedBlock* block) const = 0;
};
