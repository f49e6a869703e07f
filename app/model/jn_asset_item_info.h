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

// The kind of a browser item (0 none, 1 a plain built-in entry, 2 video, 3 audio, 4 image,
// 5 caption, 6 caption material, 7 compound caption, 8 sticker, 9 effect, 10 filter,
// 11 transition, 12 adjustment). The record only carries it: the widgets that tell the kinds apart
// define the named values (app/widgets/common/jn_item_type.h).
enum JNItemType : int;

struct SJNAssetItemInfo
{
    // The material's service id (library audio: its music id); empty for local files.
    QString id;
    JNItemType type = JNItemType(0);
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
