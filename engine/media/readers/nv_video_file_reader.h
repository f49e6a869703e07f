#pragma once
// The engine's video file reader interfaces: a factory that opens files and a reader that answers
// decoded pictures by time or one after another.

#include "engine/foundation/nv_light_unknown.h"
#include "engine/foundation/nv_result.h"
#include "engine/foundation/nv_types.h"
#include "engine/foundation/nv_variant.h"

#include <cstdint>

class INvVideoFrame;
struct SNvAVFileInfo;
struct SNvVideoStreamInfo;

constexpr SNvGuid IID_INvVideoFileReaderFactory = {
    0x0203b673, 0x0398, 0x4599, {0xa1, 0x9e, 0xed, 0x0e, 0x1b, 0x2b, 0x84, 0x9f}};
constexpr SNvGuid IID_INvVideoFileReader = {
    0x18d5778d, 0xcfbe, 0x4eb7, {0xaf, 0xf3, 0x9c, 0x2d, 0xa3, 0x9a, 0xa6, 0x5f}};

// Bits of the request options' flags word.
constexpr int32_t NV_VIDEO_READER_REQUEST_REVERSE = 1;     // served by the decode-ahead worker
constexpr int32_t NV_VIDEO_READER_REQUEST_KEY_PICTURE = 2; // stop at the first key picture
// Answer the picture shown at the time (the last one starting at or before it) rather than the first
// one at or after it within the tolerance; the tolerance is then not used.
constexpr int32_t NV_VIDEO_READER_REQUEST_SHOWN_AT = 0x100;

// The caller's request record; the reader reads only the flags word.
struct SNvVideoReaderRequestOptions
{
    int32_t flags = 0;
};

using CNvVideoReaderOptions = CNvHash<CNvString, CNvVariant>;

class INvVideoFileReader : public INvUnknown
{
public:
    virtual int32_t GetStreamCount() = 0;
    virtual NvResult GetStreamInfo(int32_t index, SNvVideoStreamInfo* out) = 0;
    // time and tolerance in microseconds of clip time (0 is the first picture).
    virtual NvResult GetFrameAtTime(int64_t time, int64_t tolerance, const void* descriptor,
                                    int32_t rotationOffset, const SNvVideoReaderRequestOptions* options,
                                    INvVideoFrame** out) = 0;
    virtual NvResult Seek(int64_t time, int64_t tolerance) = 0;
    virtual NvResult GetNextFrame(const void* descriptor, int32_t rotationOffset, void* unused,
                                  INvVideoFrame** out) = 0;
    virtual NvResult QueueCueTime(int64_t time, int32_t skip) = 0;
    virtual int32_t GetReaderType() = 0;
};

class INvVideoFileReaderFactory : public INvUnknown
{
public:
    virtual NvResult CreateReader(const CNvString& path, const CNvVideoReaderOptions& options, void* unused,
                                  const SNvAVFileInfo* fileInfo, INvVideoFileReader** out) = 0;
};
