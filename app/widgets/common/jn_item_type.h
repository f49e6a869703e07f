#pragma once
// JNItemType: the kinds of browser items, as SJNAssetItemInfo::itemType holds them.

#include <QMetaType>

enum JNItemType : int
{
    JNItemType_None = 0,
    // A plain item without media or package: the panels' "none" tiles and slot-clearing items.
    JNItemType_Plain = 1,
    JNItemType_Video = 2,
    JNItemType_Audio = 3,
    JNItemType_Image = 4,
    JNItemType_Caption = 5,
    JNItemType_CaptionStyle = 6,
    JNItemType_CompoundCaption = 7,
    JNItemType_Sticker = 8,
    JNItemType_Effect = 9,
    JNItemType_Filter = 10,
    JNItemType_Transition = 11,
    JNItemType_Adjustment = 12,
};

Q_DECLARE_METATYPE(JNItemType)
