#pragma once
// Events exchanged between the streaming engine and its components, with their type numbers. Each
// receiving class numbers its own events from 1000 up, so equal numbers on different receivers
// mean different things; the engine's own events (2000 and up) are delivered on the GUI thread
// through its platform event handler, the components' on their threads.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_types.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/project/descriptions/nv_engine_sizing.h" // CNvTimeRemapSegments

#include <cstdint>


// Events of the streaming engine (delivered on the GUI thread) and the engine's requests to
// components that every component understands.
enum : uint16_t
{
    NV_STREAMING_EVENT_SYNC_REQUEST = 2000,       // CNvStreamingSyncRequestEvent, to a component
    NV_STREAMING_EVENT_STATUS = 2002,             // CNvStreamingStatusEvent
    NV_STREAMING_EVENT_CAPTURE_CAPS = 2003,       // reserved for capture
    NV_STREAMING_EVENT_CAPTURE_PREVIEW_RES = 2004, // reserved for capture
    NV_STREAMING_EVENT_PRELOAD_COMPLETED = 2005,  // CNvPlaybackPreloadingCompletionEvent
    NV_STREAMING_EVENT_CAPTURE_DURATION = 2006,   // reserved for capture
    NV_STREAMING_EVENT_ASYNC_STOP_FINISHED = 2007, // plain event from the Stopper
    NV_STREAMING_EVENT_AUDIO_OUTPUT = 2008,       // peak levels of a played audio block
    NV_STREAMING_EVENT_COMPILE_FINISHED = 2009,   // the file writer finished, failed or was stopped
    NV_STREAMING_EVENT_CAPTURED_FRAME = 2010,     // a capture grabber took a frame (the latest is handed on)
};

// Events of the video source.
enum : uint16_t
{
    NV_VIDEO_SOURCE_EVENT_INIT = 1000,
    NV_VIDEO_SOURCE_EVENT_START_PLAYBACK = 1011, // CNvVideoSourceStartPlaybackEvent
    NV_VIDEO_SOURCE_EVENT_VIDEO_CREDIT = 1016,   // plain: a video credit came back
    NV_VIDEO_SOURCE_EVENT_OUTPUT_DELAY = 1022,   // CNvVideoSourceVideoOutputDelayEvent
};

// Events of the video processor.
enum : uint16_t
{
    NV_VIDEO_PROCESSOR_EVENT_INIT = 1000,
    NV_VIDEO_PROCESSOR_EVENT_PRELOADING = 1001, // CNvVideoProcessorPlaybackPreloadingEvent
    NV_VIDEO_PROCESSOR_EVENT_NEW_RUN = 1002,    // plain: a playback, seek or compile starts
    NV_VIDEO_PROCESSOR_EVENT_SOURCE_END = 1005, // plain: the video source ended
};

// Events of the audio source.
enum : uint16_t
{
    NV_AUDIO_SOURCE_EVENT_INIT = 1001,
    NV_AUDIO_SOURCE_EVENT_START_PLAYBACK = 1002, // CNvAudioSourceStartPlaybackEvent
    NV_AUDIO_SOURCE_EVENT_AUDIO_CREDIT = 1004,   // plain: an audio credit came back
};

// Events of the file-writer feed.
enum : uint16_t
{
    NV_FILE_WRITER_EVENT_INIT = 1000,
    NV_FILE_WRITER_EVENT_SOURCE_END = 1005, // plain: the audio source ended
};

// Status codes of CNvStreamingStatusEvent. 0-6 are reserved for capture.
enum : int32_t
{
    NV_STREAMING_STATUS_START_FAILED = 7,     // the video source or processor could not start a run
    NV_STREAMING_STATUS_SOURCE_NOTICE = 8,    // ignored by the engine
    NV_STREAMING_STATUS_PLAYBACK_END = 9,     // the output presented the last frame of a playback
    NV_STREAMING_STATUS_SOURCE_FAILED = 10,   // aborts an export like 7
    NV_STREAMING_STATUS_POSITION = 11,        // second value: stream time of a presented frame
    NV_STREAMING_STATUS_COMPILE_PROGRESS = 12, // value: percent (or hundredths with second value 1)
    NV_STREAMING_STATUS_WRITER_FAILED = 13,
    NV_STREAMING_STATUS_FIRST_FRAME = 14,
    NV_STREAMING_STATUS_TIMELINE_FILE_ERROR = 15, // value: code, text: path
    NV_STREAMING_STATUS_FILE_ERROR = 16,          // value: kind, text: path
    NV_STREAMING_STATUS_VIDEO_DELAY = 17,         // second value: delay ms
    NV_STREAMING_STATUS_AUDIO_DELAY = 18,         // second value: delay ms
    NV_STREAMING_STATUS_SEEK_COMPLETED = 19,      // value: engine timeline id, second value: time
};

// Kinds of CNvStreamingSyncRequestEvent.
enum : int32_t
{
    NV_SYNC_REQUEST_STOP = 0,
    NV_SYNC_REQUEST_RECLAIM = 1,
};

// Type 2000: stop a component, or make it drop cached resources. The component finishes, then
// answers with Reply (or lets the event go, which answers too); the sender waits on its wait object,
// which is null when the sender does not wait. Flags: bit 0 passed on by stops (the file writer ends
// without flushing) and, for reclaims, render-context caches; bit 2 effect caches; bit 3 nothing for
// the processor.
class CNvStreamingSyncRequestEvent : public CNvReplyEvent
{
public:
    CNvStreamingSyncRequestEvent(CNvWaitObject* waitObject, int32_t kind, uint32_t flags)
        : CNvReplyEvent(NV_STREAMING_EVENT_SYNC_REQUEST, waitObject), m_kind(kind), m_flags(flags)
    {
    }
    int32_t kind() const { return m_kind; }
    uint32_t flags() const { return m_flags; }

private:
    int32_t m_kind;
    uint32_t m_flags;
};

// Type 2002: a status notice for the GUI thread (codes above).
class CNvStreamingStatusEvent : public CNvEvent
{
public:
    CNvStreamingStatusEvent(int32_t code, int64_t value, int64_t value2, const CNvString& text = CNvString())
        : CNvEvent(NV_STREAMING_EVENT_STATUS), m_code(code), m_value(value), m_value2(value2), m_text(text)
    {
    }
    int32_t code() const { return m_code; }
    int64_t value() const { return m_value; }
    int64_t value2() const { return m_value2; }
    const CNvString& text() const { return m_text; }

private:
    int32_t m_code;
    int64_t m_value;
    int64_t m_value2;
    CNvString m_text;
};

// What a playback request carries to the component that starts it; shared by the preload request
// and its completion so the engine can check that the completion belongs to the running playback.
struct SNvPlaybackStartInfo
{
    int32_t timelineId = 0;
    int64_t start = 0;
    int64_t end = 0;
    int32_t liveWindowId = 0;
    SNvVideoResolution resolution{};
    CNvComPtr<CNvTimeRemapSegments> timeRemap; // may be null
    uint32_t flags = 0;                        // playback flags
};

// Type 1001 to the video processor: prepare the effects of a playback, then answer with
// CNvPlaybackPreloadingCompletionEvent (2005) to the engine, carrying the same information.
class CNvVideoProcessorPlaybackPreloadingEvent : public CNvEvent
{
public:
    explicit CNvVideoProcessorPlaybackPreloadingEvent(const SNvPlaybackStartInfo& info)
        : CNvEvent(NV_VIDEO_PROCESSOR_EVENT_PRELOADING), m_info(info)
    {
    }
    const SNvPlaybackStartInfo& info() const { return m_info; }

private:
    SNvPlaybackStartInfo m_info;
};

// Type 2005 to the engine: preloading of a playback finished.
class CNvPlaybackPreloadingCompletionEvent : public CNvEvent
{
public:
    explicit CNvPlaybackPreloadingCompletionEvent(const SNvPlaybackStartInfo& info)
        : CNvEvent(NV_STREAMING_EVENT_PRELOAD_COMPLETED), m_info(info)
    {
    }
    const SNvPlaybackStartInfo& info() const { return m_info; }

private:
    SNvPlaybackStartInfo m_info;
};

// Type 1011 to the video source: start decoding a playback or an export. `hdrOutput`: an export
// written as HDR, whose pictures the source marks to stay in half floats up to the writer.
class CNvVideoSourceStartPlaybackEvent : public CNvEvent
{
public:
    CNvVideoSourceStartPlaybackEvent(int32_t timelineId, int64_t start, int64_t end,
                                     const SNvVideoResolution& resolution, const SNvRational& frameRate,
                                     CNvTimeRemapSegments* timeRemap, uint32_t flags, bool hdrOutput = false)
        : CNvEvent(NV_VIDEO_SOURCE_EVENT_START_PLAYBACK), m_timelineId(timelineId), m_start(start),
          m_end(end), m_resolution(resolution), m_frameRate(frameRate), m_timeRemap(timeRemap),
          m_flags(flags), m_hdrOutput(hdrOutput)
    {
    }
    int32_t timelineId() const { return m_timelineId; }
    int64_t start() const { return m_start; }
    int64_t end() const { return m_end; }
    const SNvVideoResolution& resolution() const { return m_resolution; }
    const SNvRational& frameRate() const { return m_frameRate; }
    CNvTimeRemapSegments* timeRemap() const { return m_timeRemap.Get(); }
    uint32_t flags() const { return m_flags; }
    bool hdrOutput() const { return m_hdrOutput; }

private:
    int32_t m_timelineId;
    int64_t m_start;
    int64_t m_end;
    SNvVideoResolution m_resolution;
    SNvRational m_frameRate;
    CNvComPtr<CNvTimeRemapSegments> m_timeRemap;
    uint32_t m_flags;
    bool m_hdrOutput;
};

// Type 1002 to the audio source: start a playback or an export.
class CNvAudioSourceStartPlaybackEvent : public CNvEvent
{
public:
    CNvAudioSourceStartPlaybackEvent(int32_t timelineId, int64_t start, int64_t end)
        : CNvEvent(NV_AUDIO_SOURCE_EVENT_START_PLAYBACK), m_timelineId(timelineId), m_start(start), m_end(end)
    {
    }
    int32_t timelineId() const { return m_timelineId; }
    int64_t start() const { return m_start; }
    int64_t end() const { return m_end; }

private:
    int32_t m_timelineId;
    int64_t m_start;
    int64_t m_end;
};

// Type 1022 to the video source: a playback frame was presented late.
class CNvVideoSourceVideoOutputDelayEvent : public CNvEvent
{
public:
    CNvVideoSourceVideoOutputDelayEvent(int64_t delayUs, int64_t streamTime)
        : CNvEvent(NV_VIDEO_SOURCE_EVENT_OUTPUT_DELAY), m_delayUs(delayUs), m_streamTime(streamTime)
    {
    }
    int64_t delayUs() const { return m_delayUs; }
    int64_t streamTime() const { return m_streamTime; }

private:
    int64_t m_delayUs;
    int64_t m_streamTime;
};
