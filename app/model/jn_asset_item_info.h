#pragma once
// SJNAssetItemInfo: the material browser's record of one item (a local media file or a downloaded
// material), passed by value in the browser's and the track rows' signals. The engine manager's
// preview timelines read only the file path.

#include <QMetaType>
#include <QPixmap>
#include <QString>

#include <cstdint>

struct SJNAssetItemInfo
{
    // The timeline editor's item kind: 2 video, 3 audio, 4 image, 5 caption, 6 styled caption,
    // 7 compound caption, 8 sticker, 9 effect, 10 filter, 11 transition, 12 adjustment.
    int itemType = 0;
    QString displayName;
    // A media file, or the package file of a material.
    QString filePath;
    // Media durations cut down to whole 30 fps frames; images 4000000.
    int64_t duration = 0;
    QString durationText;
    QPixmap icon;
    // 1 when the file does not exist.
    int missing = 0;
    // Caption-style fields of a styled caption, copied into the caption style record.
    QString captionStyleText1;
    QString captionStyleText2;
    QString captionStyleText3;
    QString captionStyleText4;
    int captionStyleNumber1 = 0;
    int captionStyleNumber2 = 0;
    int captionStyleNumber3 = 0;
    int captionStyleNumber4 = 0;
};

Q_DECLARE_METATYPE(SJNAssetItemInfo)
