#pragma once
// Web AV files: small M3U playlists with tags of the engine's own ("#EXT-X-KORVEL-...") that stand
// for one video, audio or image asset whose media lie on an HTTP server, cut into slice files.
// The playlist describes the asset (so probing needs only its header), names the slice host and
// gives the asset a unique id, which also names the asset's folder in the local slice cache.
//
// Because the asset id and the slice URLs' suffixes end up in local file paths, and the host in
// network requests, they are trusted only when they pass the checks below: an asset id must be a
// plain name (letters, digits, '-' and '_'), a suffix a short plain extension, a host an http or
// https URL. A playlist with a hostile asset id or host is refused, and so is one with a slice line
// before its host (that slice's URL would be a bare path).

#include "engine/foundation/nv_types.h"

#include <memory>
#include <vector>

class QIODevice;

// True when the path ends with ".m3u8" or ".m3u", letter case ignored.
bool NvIsWebAVFilePath(const CNvString& path);

// True when the asset id may name a folder: 1 to 128 characters, each a letter, digit, '-' or '_'.
bool NvIsSafeWebAssetId(const CNvString& assetId);

// True when the slice host is an absolute http or https URL with a host name.
bool NvIsSafeWebSliceHost(const CNvString& host);

// The file suffix of a slice URL for the local cache: the URL from its last dot to the end, cut
// before the first '?' in it, kept only when it is a dot followed by 1 to 8 letters or digits;
// otherwise empty (the slice is cached without a suffix).
CNvString NvGetWebSliceSuffix(const CNvString& url);

class CNvWebAVFileInfo
{
public:
    enum EMediaType : int32_t
    {
        MediaTypeUnknown = -1,
        MediaTypeVideo = 0,
        MediaTypeAudio = 1,
        MediaTypeImage = 2,
    };

    // Layout of the engine's rational (numerator, denominator; signed 32-bit each).
    struct SRational
    {
        int32_t num;
        int32_t den;
    };

    struct SSlice
    {
        int64_t start = 0;    // microseconds: the sum of the durations of the slices before it
        int64_t duration = 0; // microseconds
        CNvString url;
    };

    // The state handed to each tag handler while a playlist is read.
    struct ParseContext
    {
        CNvWebAVFileInfo* info = nullptr;
        int64_t nextSliceStart = 0;       // running sum of the slice durations, microseconds
        int64_t pendingSliceDuration = 0; // from the last "#EXTINF"; 0 when none
    };

    // Reads and checks a playlist. With headerOnly, slice lines are skipped and reading stops at the
    // first "#EXTINF" (the result has no slices). Null on failure, with a warning logged.
    static std::unique_ptr<CNvWebAVFileInfo> Load(const CNvString& path, bool headerOnly);
    // The same over an open device; path only names the file in warnings.
    static std::unique_ptr<CNvWebAVFileInfo> LoadFromDevice(QIODevice& device, const CNvString& path,
                                                            bool headerOnly);

    // The index of the slice that contains the time (microseconds), or -1.
    int32_t FindSliceIndex(int64_t time) const;

    bool live = false;
    int32_t mediaType = MediaTypeUnknown;
    int64_t duration = 0; // microseconds
    int32_t videoStreamCount = 0;
    int32_t width = 0;
    int32_t height = 0;
    SRational pixelAspectRatio = {1, 1};
    SRational frameRate = {0, 0};
    int32_t gopSize = 0;
    int32_t displayRotation = 0; // 0 none, 1 = 90°, 2 = 180°, 3 = 270°
    int32_t audioStreamCount = 0;
    int32_t sampleRate = 0;
    int32_t channelCount = 0;
    CNvString host;
    CNvString assetUuid;
    std::vector<SSlice> slices;
};
