#pragma once
// SNvClipSourceState: what the video source keeps per engine track while a clip of that track is
// active: the clip, its reader, the last two decoded pictures with their file times, the clip's
// render attributes and the planning state of fast clips.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_result.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/images/nv_image_file_reader.h"
#include "engine/media/readers/nv_av_file_extra_info.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/media/readers/nv_video_file_reader.h"
#include "engine/project/descriptions/nv_source_frame_desc.h"

#include <climits>
#include <cstdint>

class CNvEngineClip;
class CNvEngineTimeline;

struct SNvClipSourceState
{
    CNvEngineClip* clip = nullptr;
    int32_t rotation = 0;
    bool flipFlag = false;
    float flipValues[2] = {0, 0};
    int32_t regionMode = 0;
    float region[4] = {0, 0, 0, 1};
    float opacity = 1.0f;
    bool fastSource = false;
    bool originalRender = false;
    bool positionerEnabled = false;
    SNvRational proxyScale{0, 1};
    CNvComPtr<INvVideoFileReader> videoReader;
    CNvComPtr<INvImageFileReader> imageReader;
    bool hdrConvert = false;
    SNvVideoStreamInfo streamInfo{};
    bool endOfStream = false;
    CNvComPtr<INvAVFileExtraInfo> keyframeIndex;
    int64_t plannedSourceTime = 0;
    int64_t cueStartTime = INT64_MIN;
    int64_t lastCueTime = 0;
    CNvComPtr<INvVideoFrame> previousFrame;
    int64_t previousTime = INT64_MIN;
    CNvComPtr<INvVideoFrame> currentFrame;
    int64_t currentTime = INT64_MIN;
    int64_t lastSourceTime = 0;
    NvResult lastError = NV_NOERROR;
    // The last seek failure written to the log for this clip: scrubbing over a bad stretch fails
    // the same way at every step, and one line says it.
    NvResult loggedSeekError = NV_NOERROR;
    bool externalGpuEffect = false;
    // Set by a read of a slowed clip whose two held GPU pictures are to be mixed (the share of the
    // later one); the mix itself is drawn on the source thread. Negative: no mix.
    float pendingBlend = -1.0f;

    void DropFrames()
    {
        previousFrame.Reset();
        currentFrame.Reset();
        previousTime = currentTime = INT64_MIN;
    }
};

// A nested timeline met while decoding a time: read again with its own times.
struct SNvNestedTimelineRequest
{
    CNvEngineTimeline* timeline = nullptr;
    int64_t time = 0;
    int64_t nextTime = 0;
    int32_t trackIndex = 0;
};

// One clip's picture of a decode step, as it goes to the processor.
struct SNvDecodedClipFrame
{
    int32_t timelineId = 0;
    int32_t trackIndex = 0;
    CNvComPtr<INvVideoFrame> frame;
    CNvComPtr<CNvSourceVideoFrameDesc> descriptor;
};
