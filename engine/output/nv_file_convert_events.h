/*
 * Defines the messages through which the conversion threads exchange commands, frames, samples and
 * replies. Events with a reference-counted payload own one reference from construction to
 * destruction, so a message deleted unhandled does not leak its frame or samples; a receiver that
 * wants to keep the payload takes that reference out. Requests carry a wait object for senders
 * that block until they are answered. The flag constants at the end are separate bits, combined
 * with OR and passed in the start events.
 */
#pragma once
// The events that carry a conversion between the engine, its worker, its two readers and its writer.

#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_types.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/output/nv_file_convert_engine.h"
#include "engine/project/nv_audio_resolution.h"

#include <climits>
#include <utility>

enum : uint16_t
{
    NV_CONVERT_EVENT_WRITER_START = 1001,
    NV_CONVERT_EVENT_VIDEO_END = 1002,
    NV_CONVERT_EVENT_AUDIO_END = 1003,
    NV_CONVERT_EVENT_TASK_ENDED = 1100,
    NV_CONVERT_EVENT_NEXT_TASK = 1101,
    NV_CONVERT_EVENT_RESTART_TASK = 1105,
    NV_CONVERT_EVENT_CANCEL_TASK = 1106,
    NV_CONVERT_EVENT_READER_START = 1200,
    NV_CONVERT_EVENT_READ_STEP = 1201,
    NV_CONVERT_EVENT_VIDEO_FRAME = 1202,
    NV_CONVERT_EVENT_AUDIO_SAMPLES = 1203,
    NV_CONVERT_EVENT_REQUEST = 1300,
};

// "No time": end of input events carry it.
constexpr int64_t NV_CONVERT_NO_TIME = INT64_MIN;

// The meaning of code and value depends on the type. A cancel, for example, is posted with code 1
// and the id of the running task as its value.
class CNvFileConvertEvent : public CNvEvent
{
public:
    CNvFileConvertEvent(uint16_t type, int64_t code, int64_t value, const CNvString& message = CNvString())
        : CNvEvent(type), code(code), value(value), message(message)
    {
    }
    int64_t code;
    int64_t value;
    CNvString message;
};

// The sender blocks on the wait object, usually a local of its own, so it has to keep that object
// alive until the reply. The engine's destructor sends kind 2 to the worker, and frame preparation
// sends kind 0 to the writer.
class CNvFileConvertEngineRequest : public CNvReplyEvent
{
public:
    CNvFileConvertEngineRequest(int32_t kind, CNvWaitObject* wait)
        : CNvReplyEvent(NV_CONVERT_EVENT_REQUEST, wait), kind(kind)
    {
    }
    int32_t kind;
};

class CNvFileConvertVideoFrameEvent : public CNvEvent
{
public:
    CNvFileConvertVideoFrameEvent(INvVideoFrame* frame, int64_t time, int32_t flags)
        : CNvEvent(NV_CONVERT_EVENT_VIDEO_FRAME), frame(frame), time(time), flags(flags)
    {
        if (frame)
            frame->AddRef();
    }
    ~CNvFileConvertVideoFrameEvent() override
    {
        if (frame)
            frame->Release();
    }
    // Hands the payload's reference over.
    INvVideoFrame* Take() { return std::exchange(frame, nullptr); }
    INvVideoFrame* frame;
    // Look at frame before comparing this. NV_CONVERT_NO_TIME is less than any end time, so by
    // time alone an end of input would pass for a frame within the range.
    int64_t time;
    int32_t flags;
};

class CNvFileConvertAudioSamplesEvent : public CNvEvent
{
public:
    CNvFileConvertAudioSamplesEvent(INvAudioSamples* samples, int64_t time, int32_t flags)
        : CNvEvent(NV_CONVERT_EVENT_AUDIO_SAMPLES), samples(samples), time(time), flags(flags)
    {
        if (samples)
            samples->AddRef();
    }
    ~CNvFileConvertAudioSamplesEvent() override
    {
        if (samples)
            samples->Release();
    }
    // Leaves null behind, so the destructor releases nothing and the caller owes the Release().
    INvAudioSamples* Take() { return std::exchange(samples, nullptr); }
    INvAudioSamples* samples;
    int64_t time;
    int32_t flags;
};

class CNvFileConvertReaderStartEvent : public CNvEvent
{
public:
    CNvFileConvertReaderStartEvent(const CNvString& path, int64_t start, int64_t end,
                                   const CNvFileConvertOptions& options, int32_t flags)
        : CNvEvent(NV_CONVERT_EVENT_READER_START), path(path), start(start), end(end), options(options),
          flags(flags)
    {
    }
    CNvString path;
    // For a backwards read this is one segment, not the whole task: each new segment ends where
    // the first frame of the one before began.
    int64_t start;
    int64_t end;
    CNvFileConvertOptions options;
    int32_t flags;
};

class CNvFileConvertStartEvent : public CNvEvent
{
public:
    CNvFileConvertStartEvent() : CNvEvent(NV_CONVERT_EVENT_WRITER_START) {}
    // Nothing here adds a reference to fileWriter, so whoever fills the field must hand over one
    // of its own for this release.
    ~CNvFileConvertStartEvent() override
    {
        if (fileWriter)
            fileWriter->Release();
    }
    CNvString target;
    int64_t start = 0;
    int64_t duration = 0;
    SNvVideoResolution videoResolution = {};
    SNvRational frameRate = {25, 1};
    SNvAudioResolution audioResolution = {};
    CNvFileConvertOptions options;
    int32_t flags = 0;
    INvAVFileWriter* fileWriter = nullptr; // one reference
};

// Reader start flag bits.
enum : int32_t
{
    NV_CONVERT_READER_BACKWARDS = 0x1,
    NV_CONVERT_READER_NO_HW_DECODER = 0x2,
    NV_CONVERT_READER_LAST_SEGMENT = 0x4,
    NV_CONVERT_READER_HDR_AS_DECODED = 0x8,
};

// Writer flag bits.
enum : int32_t
{
    NV_CONVERT_FLAG_LOW_LATENCY = 0x1,
    NV_CONVERT_FLAG_NO_HW_ENCODER = 0x04,
    NV_CONVERT_FLAG_NO_AUDIO = 0x10,
    NV_CONVERT_FLAG_CONVERT = 0x20,
    NV_CONVERT_FLAG_NO_VIDEO = 0x40,
    NV_CONVERT_FLAG_NO_MEDIA_MUXER = 0x80,
};
