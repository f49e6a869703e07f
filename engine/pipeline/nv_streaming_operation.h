#pragma once
// SNvStreamingOperation: announces one output time, or one timeline nested in it, to the video
// processor. The video source builds it, the engine carries it to the processor, which owns it from
// then on; destroying it releases its timeline reference.

#include "engine/media/frames/nv_video_resolution.h"
#include "engine/project/descriptions/nv_engine_timeline.h"

#include <cstdint>

// The nested-timeline notice (the engine's PostTrackSettled) carries the nested clip's track in the
// parent timeline as its link argument.
inline void* NvNestedTrackLink(int32_t trackIndex) { return reinterpret_cast<void*>(intptr_t(trackIndex)); }
inline int32_t NvNestedTrackOfLink(void* link) { return int32_t(reinterpret_cast<intptr_t>(link)); }

struct SNvStreamingOperation
{
    SNvStreamingOperation() = default;
    SNvStreamingOperation(const SNvStreamingOperation&) = delete;
    SNvStreamingOperation& operator=(const SNvStreamingOperation&) = delete;
    ~SNvStreamingOperation() { ReleaseOperationTimeline(); }

    void SetTimeline(CNvEngineTimeline* value)
    {
        if (value)
            value->AddRef();
        ReleaseOperationTimeline();
        timeline = value;
    }
    void ReleaseOperationTimeline()
    {
        if (timeline)
            timeline->Release();
        timeline = nullptr;
    }

    CNvEngineTimeline* timeline = nullptr; // one reference held
    bool root = false;
    uint64_t operationNumber = 0;
    uint64_t subOperationNumber = 0;
    int64_t time = 0;
    int32_t streamingNumber = 0;
    SNvVideoResolution resolution{};
    int32_t seek = 0;
    uint32_t flags = 0;
    float hdrGain = 1.0f;
};
