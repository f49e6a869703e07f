#pragma once
// INvStreamingEngineHost: what the streaming engine offers its components. The engine lives above
// the components' folders, so they reach it only through this interface, which the engine
// implements. Unless noted, every call is safe from any thread (the components call from their
// own threads).

#include "engine/foundation/nv_types.h"

#include <cstdint>

class CNvEngineTimeline;
class CNvEvent;
class CNvInterruptionRefObject;
class CNvSourceVideoFrameDesc;
class CNvStreamingVideoFrameInfo; // the video pipeline's per-frame record
class CNvWebReaderManager;
class CNvAbstractAudioOutputDeviceInfo;
class INvAudioSamples;
class INvAudioSamplesAllocator;
class INvStreamingFileWriterFeed;
class INvUnknown;
class INvVideoFrame;
struct SNvStreamingOperation; // the video pipeline's unit of work

// Engine states: low 16 bits of the state word (the high 16 bits are a sub-state).
enum : int32_t
{
    NV_STREAMING_STATE_STOPPED = 0,
    NV_STREAMING_STATE_CAPTURE_PREVIEW = 1, // no request of this system enters it
    NV_STREAMING_STATE_CAPTURE_RECORDING = 2,
    NV_STREAMING_STATE_PLAYING = 3,
    NV_STREAMING_STATE_SEEKING = 4,
    NV_STREAMING_STATE_COMPILING = 5,
};

// Engine creation flags.
enum : uint32_t
{
    NV_ENGINE_FLAG_UHD_POOL_FRAMES = 0x4,      // pool sizing counts 3840×2160×4-byte frames
    NV_ENGINE_FLAG_LOW_PREVIEW_BUDGET = 0x8,   // preview keeps at most 3 frames in flight
    NV_ENGINE_FLAG_LARGE_FRAMES = 0x10,        // with 0x100: the pool-size variable is ignored
    NV_ENGINE_FLAG_ASYNC_STOP = 0x20,          // stops may run on the "Stopper" thread
    NV_ENGINE_FLAG_LARGER_FRAMES = 0x100,
    NV_ENGINE_FLAG_CAPTION_LIST = 0x400,
    NV_ENGINE_FLAG_NO_CAPTURE_DEVICES = 0x800,
    NV_ENGINE_FLAG_REPORT_LATE_FRAMES = 0x1000, // late playback frames are shown, never skipped
    NV_ENGINE_FLAG_INTERRUPT_ON_STOP = 0x20000, // synchronous stops raise the interruption flag
};

// Frame flags of OnProcessedVideoFrame.
enum : uint32_t
{
    NV_PROCESSED_FRAME_SHOW_NOW = 0x1, // playing: show at once instead of pacing it
};

// Kinds of GetPoolSize.
enum : int32_t
{
    NV_POOL_KIND_VIDEO_SOURCE = 1,
    NV_POOL_KIND_VIDEO_PROCESSOR = 4,
    NV_POOL_KIND_FILE_WRITER = 8,
};

// The engine's frame grabber (the image grabber registers one): the video processor hands it the
// result of a seek instead of showing it.
class INvStreamingVideoFrameGrabberCallback
{
public:
    // The host pixel format the grabber wants.
    virtual int32_t GetPixelFormat() = 0;
    // The seek result (null when none could be made) and its stream time.
    virtual void OnVideoFrameGrabbed(INvVideoFrame* frame, int64_t streamTime) = 0;

protected:
    ~INvStreamingVideoFrameGrabberCallback() = default;
};

class INvStreamingEngineHost
{
public:
    // Credits bound the frames and audio blocks in flight. Take fails (false) when none is left;
    // whoever finishes, drops or discards a frame or block returns its credit. A returned video
    // credit wakes the video source (its event 1016), an audio one the audio source (1004).
    virtual bool TryTakeVideoCredit() = 0;
    virtual void ReturnVideoCredit() = 0;
    virtual bool TryTakeAudioCredit() = 0;
    virtual void ReturnAudioCredit() = 0;

    // Audio source: a mixed block (the engine takes it over by reference and routes it by state:
    // the preview output, the file writer, or back as a credit) and the end of the audio stream.
    virtual void DeliverAudioSamples(INvAudioSamples* samples, int64_t streamTime) = 0;
    virtual void NotifyAudioSourceEnd() = 0;

    // Video source: the end of its stream, a decoded frame (or none) of an operation with its source
    // description, a nested timeline that settled, and a new operation for the processor (while the
    // engine is stopped the operation is deleted and its video credit returned).
    virtual void NotifyVideoSourceEnd() = 0;
    virtual void PostSourceFrame(INvVideoFrame* frame, int32_t operation, int64_t streamTime,
                                 int64_t sourceTime, CNvSourceVideoFrameDesc* description) = 0;
    virtual void PostTrackSettled(int32_t operation, int32_t parentSubOperation, int32_t subOperation,
                                  void* parentLink) = 0;
    virtual void PostStreamingOperation(SNvStreamingOperation* operation) = 0;

    // Video processor: a finished frame (null is ignored), routed by engine state; frame info may be
    // null and is only read during the call. The end of the processed video stream.
    virtual void OnProcessedVideoFrame(INvVideoFrame* frame, int64_t streamTime, CNvEngineTimeline* timeline,
                                       int32_t liveWindowId, const CNvStreamingVideoFrameInfo* frameInfo,
                                       uint32_t frameFlags) = 0;
    virtual void NotifyVideoStreamEnd() = 0;
    // The frame grabber's wanted pixel format, or -1 when none is registered; and the hand-over of
    // a seek result to it (false when none is registered), both under the engine's grabber lock.
    virtual int32_t GetGrabberPixelFormat() = 0;
    virtual bool HandSeekResultToGrabber(INvVideoFrame* frame, int64_t streamTime) = 0;

    // Streaming output: a paced frame to show now, the last frame of a playback shown, late video
    // (ms, stream time) and audio (ms), and the peak levels (16-byte record) of a played block.
    virtual void PresentVideoFrame(INvVideoFrame* frame, int64_t streamTime,
                                   const CNvStreamingVideoFrameInfo* frameInfo) = 0;
    virtual void NotifyPlaybackEnd() = 0;
    virtual void NotifyVideoOutputDelay(int64_t delayMs, int64_t streamTime) = 0;
    virtual void NotifyAudioOutputDelay(int64_t delayMs) = 0;
    virtual void NotifyAudioPeakLevels(const void* levels16Bytes, int64_t time) = 0;

    // Any component: a file error (kind 0 export file not created, 1 writing failed, 3 a source file
    // failed during playback) and a status notice for the GUI thread (CNvStreamingStatusEvent).
    virtual void NotifyFileError(int32_t kind, const CNvString& path) = 0;
    virtual void PostStatus(int32_t code, int64_t value, int64_t value2, const CNvString& text = CNvString()) = 0;
    // Posts an engine event (the preload completion, 2005) for delivery on the GUI thread; the
    // engine owns it from now on.
    virtual void PostEngineEvent(CNvEvent* event) = 0;

    // Keeps a reference to an effect context used while streaming, until the streaming stops.
    virtual void RegisterSourceObject(INvUnknown* object) = 0;
    // Video processor, as the streaming stops (every source has stopped by then): every registered
    // effect context forgets what it kept from the frames and blocks of this run (delay lines, frame
    // histories), so that the next run renders as if it were the first; the registry is emptied.
    virtual void ResetSourceObjects() {}

    // Bytes of a frame pool (kinds above).
    virtual uint64_t GetPoolSize(int32_t kind) = 0;
    // The registered engine timeline (no reference added) or null.
    virtual CNvEngineTimeline* GetEngineTimeline(int32_t id) = 0;
    // The low 16 bits of the state word; the sub-state goes to the out argument when given.
    virtual int32_t GetState(int32_t* subState = nullptr) = 0;
    virtual int32_t GetCurrentTimelineId() = 0;
    virtual int32_t GetCurrentLiveWindowId() = 0;
    virtual uint32_t GetCreationFlags() = 0;
    // The size limit of the video source's reader pool (24).
    virtual int32_t GetReaderLimit() = 0;

    // The engine's interruption object, copied out with one added reference (nothing for null).
    virtual void GetInterruptionObject(CNvInterruptionRefObject** object) = 0;
    virtual CNvWebReaderManager* GetWebReaderManager() = 0;
    // The default audio output device's description (no reference added), or null without one.
    virtual CNvAbstractAudioOutputDeviceInfo* GetAudioOutputDeviceInfo() = 0;
    // The host audio-samples allocator the components share (no reference added).
    virtual INvAudioSamplesAllocator* GetHostAudioSamplesAllocator() = 0;

    // Capture mode (the video source). The file-writer feed a capture recording writes through
    // (null when none was prepared); while the source records through it, the engine passes every
    // processed capture frame from startTime on to it besides showing it. A frame taken by a capture device's frame
    // grabber (any thread) is kept as the latest captured frame and handed to the engine's callback.
    virtual INvStreamingFileWriterFeed* GetCaptureFileWriter() { return nullptr; }
    virtual void SetCaptureFileWriterRecording(bool /*recording*/, int64_t /*startTime*/) {}
    virtual void OnCaptureFrameGrabbed(INvVideoFrame* /*frame*/, int64_t /*timestamp*/) {}

protected:
    ~INvStreamingEngineHost() = default;
};
