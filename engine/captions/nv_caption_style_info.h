#pragma once
// What a caption style package says about itself ("/info.xml") and the caption text a style
// description carries: the readers that packages and captions share.

#include "engine/foundation/nv_types.h"

#include <QUuid>

struct SNvCaptionStyleInfo
{
    QUuid uuid;
    int32_t version = 0;
    CNvString supportedAspectRatio;
    CNvString minSdkVersion;
};

// Reads the "captionStyleInfo" root element of the file; true when a valid uuid was read. Logs
// "Failed to open <path>" when the file cannot be read and "Invalid uuid!" for a bad uuid.
bool NvReadCaptionStyleInfo(const CNvString& path, SNvCaptionStyleInfo* info);

// The "source" attribute of the description's first "textTrack" element; empty when absent.
CNvString NvGetCaptionTextSource(const CNvString& description);
