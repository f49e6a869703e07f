#pragma once
// Where a video file's key frames lie. A seek costs up to one group of pictures of decoding, so some
// decisions depend on the key-frame interval of a clip or on the key frames around a time. Only the
// demuxer header and its packet index are read: nothing is decoded.

#include "engine/foundation/nv_light_unknown.h"
#include "engine/foundation/nv_types.h"

#include <cstdint>
#include <map>

struct AVFormatContext;
struct AVStream;

constexpr SNvGuid IID_INvAVFileExtraInfo = {
    0xe75e4fdf, 0xc6d8, 0x428a, {0xb6, 0x51, 0xb1, 0xd2, 0x86, 0x2c, 0xc2, 0x25}};

class INvAVFileExtraInfo : public INvUnknown
{
public:
    // previous: the greatest key-frame time ≤ t; next: the smallest one > t (each −1 when none).
    // False, with both −1, when no key-frame times are held.
    virtual bool GetKeyframesAround(int64_t t, int64_t* previous, int64_t* next) = 0;
    // In index entries; 0 without a usable index; −1 for a web AV file without a GOP size.
    virtual int32_t GetKeyframeInterval() = 0;
    virtual bool HasKeyframeTimes() = 0;
};

class CNvAVFileExtraInfo : public CNvLightUnknown, public INvAVFileExtraInfo
{
public:
    NV_DECLARE_IUNKNOWN
    CNvAVFileExtraInfo() = default;

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;
    bool GetKeyframesAround(int64_t t, int64_t* previous, int64_t* next) override;
    int32_t GetKeyframeInterval() override { return m_interval; }
    bool HasKeyframeTimes() override { return m_timesRequested; }

    bool Fill(const CNvString& path, bool collectTimes);

    // The key-frame times (µs) and the index entries since the previous key frame, for tests.
    const std::map<int64_t, int32_t>& KeyframeTimes() const { return m_keyframeTimes; }

protected:
    ~CNvAVFileExtraInfo() override = default;

private:
    int32_t m_interval = 0;
    std::map<int64_t, int32_t> m_keyframeTimes;
    bool m_timesRequested = false;
};

bool NvGetAVFileExtraInfo(const CNvString& path, bool collectTimes, INvAVFileExtraInfo** out);
void NvReleaseAVFileExtraInfo(INvAVFileExtraInfo** info);
// What to add to the index's decoding times to get presentation times, in stream time-base units.
int64_t NvGetKeyframePtsOffset(AVFormatContext* demuxer, AVStream* stream);
