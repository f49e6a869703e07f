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

// Bits of an operation's flags (the video source's playback flags). A bit means one thing when the
// operation serves a seek and another when it serves playback, so each kind has its own names.
// A seek's:
enum : uint32_t
{
    // The finished frame goes to the engine's frame grabber.
    NV_SEEK_OPERATION_GRAB_FINISHED = 0x1,
    // Caption and sticker effects draw their poster pictures.
    NV_SEEK_OPERATION_CAPTION_POSTER = 0x2,
    NV_SEEK_OPERATION_STICKER_POSTER = 0x4,
    // GPU source frames are downloaded for external effects; host source frames are handed to them.
    NV_SEEK_OPERATION_DOWNLOAD_FOR_EXTERNAL = 0x10,
    NV_SEEK_OPERATION_HOST_FOR_EXTERNAL = 0x100,
};
// Playback's:
enum : uint32_t
{
    // Every prepared source frame, or the finished frame, goes to the frame grabber.
    NV_PLAYBACK_OPERATION_GRAB_PREPARED_SOURCES = 0x2,
    NV_PLAYBACK_OPERATION_GRAB_FINISHED = 0x4,
    NV_PLAYBACK_OPERATION_DOWNLOAD_FOR_EXTERNAL = 0x20,
    // The prepared source frame rides with the finished one.
    NV_PLAYBACK_OPERATION_ATTACH_PREPARED_SOURCE = 0x100,
    NV_PLAYBACK_OPERATION_HOST_FOR_EXTERNAL = 0x800,
};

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
    uint32_t flags = 0; // NV_SEEK_OPERATION_* or NV_PLAYBACK_OPERATION_*, by `seek`
    float hdrGain = 1.0f;
};
