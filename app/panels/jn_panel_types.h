#pragma once
// The kinds the edit panels exchange with the player and the timeline: the on-canvas frame kind
// (RECTTYPE), what changed on a frame (EDITOPERATION), which animation changed (ANIMATIONTYPE) and
// the canvas offset (CNvPointF). The preview monitor owns them; until its header is part of the
// build the panels carry the same names and values here, so signals keep one signature.

#if __has_include("app/preview/jn_preview_types.h")
#include "app/preview/jn_preview_types.h"
#else
#include <QMetaType>

enum RECTTYPE
{
    RECTTYPE_NONE = 0,
    RECTTYPE_CAPTION = 1,
    RECTTYPE_STICKER = 2,
    RECTTYPE_CLIP = 3,
    RECTTYPE_COMPOUNDCAPTION = 4,
};

enum EDITOPERATION
{
    EDITOPERATION_NONE = 0,
    EDITOPERATION_CLIP_ROTATION = 23,
    EDITOPERATION_CLIP_SCALE = 24,
    EDITOPERATION_CLIP_POSITION = 25,
};

enum ANIMATIONTYPE
{
    ANIMATIONTYPE_CAPTION_NONE = 0,
    ANIMATIONTYPE_CAPTION_IN = 1,
    ANIMATIONTYPE_CAPTION_OUT = 2,
    ANIMATIONTYPE_CAPTION_LOOP = 3,
    ANIMATIONTYPE_CLIP_NONE = 4,
    ANIMATIONTYPE_CLIP_IN = 5,
    ANIMATIONTYPE_CLIP_OUT = 6,
    ANIMATIONTYPE_CLIP_LOOP = 7,
};

struct CNvPointF
{
    float x = 0.0f;
    float y = 0.0f;
};

Q_DECLARE_METATYPE(RECTTYPE)
Q_DECLARE_METATYPE(EDITOPERATION)
Q_DECLARE_METATYPE(ANIMATIONTYPE)
Q_DECLARE_METATYPE(CNvPointF)
#endif
