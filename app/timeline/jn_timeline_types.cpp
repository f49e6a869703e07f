/*
 * Translates between the numberings the timeline uses: browser item types and carrier clip types
 * become a block family and kind, and these two choose the fill colour. The functions keep no
 * state apart from a flag that makes the meta-type registration run once. The numberings overlap
 * without matching, so a value must go to the function for its own numbering: 5 is a plain caption
 * as an item type but a compound caption as a carrier type.
 */
#include "app/timeline/jn_timeline_types.h"

#include <cstdint>

void JNRegisterTimelineMetaTypes()
{
    // A function-local static is initialised once, even under concurrent calls, so later calls
    // register nothing again.
    static const bool registered = [] {
        qRegisterMetaType<AddedClipInfo>("AddedClipInfo");
        qRegisterMetaType<ClipMoveType>("ClipMoveType");
        qRegisterMetaType<InsertPosLineRegion>("InsertPosLineRegion");
        // Registered under the reference spelling as well, because a signal signature that takes
        // the region by reference is looked up by that name.
        qRegisterMetaType<InsertPosLineRegion>("InsertPosLineRegion&");
        qRegisterMetaType<ClipAddState>("ClipAddState");
        // Times cross the blocks' and rows' signals as int64_t.
        qRegisterMetaType<int64_t>("int64_t");
        return true;
    }();
    (void)registered;
}

int JNBlockFamilyForItemType(int itemType)
{
    switch (itemType) {
    case 3:
        return JNBlockFamily_Audio;
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 12:
        return JNBlockFamily_Effect;
    case 11:
        return JNBlockFamily_Transition;
    default:
        return JNBlockFamily_Video;
    }
}

int JNBlockKindForItemType(int itemType)
{
    switch (itemType) {
    case 5:
        return JNBlockKind_Caption;
    case 6:
        return JNBlockKind_StyledCaption;
    case 7:
        return JNBlockKind_CompoundCaption;
    case 8:
        return JNBlockKind_Sticker;
    case 9:
        return JNBlockKind_TimelineEffect;
    case 12:
        return JNBlockKind_Adjust;
    default:
        return JNBlockKind_TimelineFilter;
    }
}

bool JNBlockForCarrierClipType(int carrierClipType, int* family, int* kind)
{
    int f = 0;
    int k = JNBlockKind_TimelineEffect;
    switch (carrierClipType) {
    case 0:
        f = JNBlockFamily_Video;
        break;
    case 1:
        f = JNBlockFamily_Effect;
        k = JNBlockKind_Sticker;
        break;
    case 2:
    case 3:
        f = JNBlockFamily_Effect;
        k = JNBlockKind_Caption;
        break;
    case 4:
        f = JNBlockFamily_Effect;
        k = JNBlockKind_StyledCaption;
        break;
    case 5:
        f = JNBlockFamily_Effect;
        k = JNBlockKind_CompoundCaption;
        break;
    default:
        return false;
    }
    // Either pointer may be null when the caller wants just one of the two values.
    if (family)
        *family = f;
    if (kind)
        *kind = k;
    return true;
}

bool JNIsVideoTrackItemKind(int kind)
{
    return kind == 0 || kind == 1 || kind == 3 || kind == 4 || kind == 5;
}

bool JNIsVideoRowItemKind(int kind)
{
    return kind == 0 || kind == 1 || kind == 3 || kind == 5;
}

bool JNIsEffectRowKind(int kind)
{
    return kind == 6 || kind == 7 || kind == 8;
}

QColor JNBlockColor(int family, int kind)
{
    switch (family) {
    case JNBlockFamily_Video:
    case JNBlockFamily_Audio:
        return QColor(10, 34, 61);
    case JNBlockFamily_Effect:
        switch (kind) {
        case JNBlockKind_Sticker:
            return QColor(QStringLiteral("#E67392"));
        case JNBlockKind_TimelineEffect:
            return QColor(QStringLiteral("#72C646"));
        case JNBlockKind_TimelineFilter:
            return QColor(QStringLiteral("#E2585D"));
        case JNBlockKind_Adjust:
            return QColor(QStringLiteral("#46B2C6"));
        // Reached by the caption kinds 0 to 4, which share one orange.
        default:
            return QColor(QStringLiteral("#E8A019"));
        }
    case JNBlockFamily_Transition:
        // Alpha 100 of 255 lets what lies beneath a transition marker show through.
        return QColor(0, 0, 0, 100);
    default:
        return QColor(1, 74, 81);
    }
}
