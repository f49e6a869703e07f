#pragma once
// SJNAssetItemInfo: the material browser's record of one item (a local media file, a downloaded
// material, a built-in entry), passed by value in the browser's, the track rows' and the edit
// panels' signals and carried by an item dragged to the timeline. The engine manager's preview
// timelines read only the file path.

#include "app/model/jn_caption_style_info.h"

#include <QMetaType>
#include <QPixmap>
#include <QString>

#include <cstdint>

// The kinds of browser items.
enum JNItemType : int32_t
{
    JNItemNone = 0,            // the import tile of the local media and audio pages
    JNItemPlain = 1,           // a built-in entry of an edit panel's own list ("none" and the like)
    JNItemVideo = 2,           // a video file
    JNItemAudio = 3,           // local audio, library music or a library sound
    JNItemImage = 4,           // an image file
    JNItemCaption = 5,         // the caption page's plain caption
    JNItemCaptionStyle = 6,    // a caption material
    JNItemCompoundCaption = 7, // a compound-caption material
    JNItemSticker = 8,         // a sticker material
    JNItemEffect = 9,          // a video-effect package (categories 2 and 3)
    JNItemFilter = 10,         // a video-effect package (category 1)
    JNItemTransition = 11,     // a transition material
    JNItemAdjust = 12,         // the adjust page's item
};

struct SJNAssetItemInfo
{
    // The material's service id (library audio: its music id); empty for local files.
    QString id;
    JNItemType type = JNItemNone;
    // A state flag the browser never sets.
    bool state = false;
    // Display name and text: a local file's name with suffix, a material's display name, "Text"
    // for a caption material.
    QString name;
    // Internal name of a built-in effect in an edit panel's own list; empty in browser items.
    QString fxName;
    QString artist;
    // A local media file, or the package file of a downloaded material; empty for items without a
    // file (such an item has nothing to add to the timeline).
    QString filePath;
    // The length the item gets on the timeline, µs: media cut down to whole 30 fps frames; images
    // 4000000.
    int64_t duration = 0;
    // The length as the tile shows it (hours:minutes:seconds).
    QString durationText;
    QPixmap cover;
    QString coverPath;
    // The display name kept beside `name` (caption tiles show it; a local audio file's base name).
    QString title;
    // The media file did not exist when the tile was made.
    bool missing = false;
    // The caption look copied from a caption material.
    SJNCaptionStyleInfo captionStyle;
};

Q_DECLARE_METATYPE(SJNAssetItemInfo)
