#pragma once
// The engine's audio file reader interfaces: a factory that opens one audio stream of a file and a
// reader that hands out blocks of samples in order after a seek.

#include "engine/foundation/nv_light_unknown.h"
#include "engine/foundation/nv_result.h"
#include "engine/foundation/nv_types.h"

#include <cstdint>

class INvAudioSamples;
struct SNvAVFileInfo;
struct SNvAudioStreamInfo;

constexpr SNvGuid IID_INvAudioFileReaderFactory = {
    0x9b359547, 0x5251, 0x4676, {0x9f, 0x6f, 0xfc, 0xcd, 0x2c, 0x1d, 0x94, 0x20}};
constexpr SNvGuid IID_INvAudioFileReader = {
    0xa851a8df, 0xa17b, 0x4b52, {0x9f, 0xb0, 0x07, 0x6e, 0xc1, 0x42, 0xdd, 0x11}};

class INvAudioFileReader : public INvUnknown
{
public:
    virtual bool IsOpened() = 0;
    virtual NvResult GetStreamInfo(SNvAudioStreamInfo* out) = 0;
    // time in microseconds of clip time.
    virtual NvResult Seek(int64_t time, int32_t flags) = 0;
    virtual NvResult ReadSamples(INvAudioSamples** out, int32_t flags) = 0;
    virtual void SetEndTime(int64_t time) = 0;
    virtual int64_t GetEndTime() = 0;
};

class INvAudioFileReaderFactory : public INvUnknown
{
public:
    // streamIndex counts audio streams from 0; a negative index asks for the default stream.
    virtual NvResult CreateReader(const CNvString& path, const SNvAVFileInfo* fileInfo, int32_t streamIndex,
                                  INvAudioFileReader** out) = 0;
};
