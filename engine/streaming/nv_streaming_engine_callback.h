/*
 * Declares a stateless, purely abstract receiver for engine notices. Every notice returns void, so
 * an implementation can neither refuse nor answer one through its result. The timeline, device or
 * window concerned is passed as a plain integer id rather than as an object.
 */
#pragma once
// INvStreamingEngineCallback: how the streaming engine reports to its one receiver (the streaming
// context). Every operation but OnVideoFrameReady is called on the GUI thread; OnVideoFrameReady
// comes from the output thread (playback) or the video processor thread (seek, immediate frames).

#include "engine/foundation/nv_types.h"

#include <cstdint>

// Forward declarations are enough here because both types appear only as pointers; an
// implementation that reads a frame must include the full definitions itself.
class CNvStreamingVideoFrameInfo;
class INvVideoFrame;

class INvStreamingEngineCallback
{
public:
    // Because this one can arrive off the GUI thread, an implementation must guard whatever it
    // shares with the other notices.
    virtual void OnVideoFrameReady(INvVideoFrame* frame, int64_t streamTime, int32_t liveWindowId,
                                   const CNvStreamingVideoFrameInfo* frameInfo) = 0;
    virtual void OnPlaybackPreloadCompleted(int32_t timelineId) = 0;
    virtual void OnFirstVideoFramePresented(int32_t timelineId) = 0;
    // Capture notices (3-12): reserved, no request of this system raises them.
    virtual void OnCaptureDeviceCapability(int32_t deviceIndex) = 0;
    virtual void OnCapturePreviewResolution(int32_t deviceIndex) = 0;
    virtual void OnCaptureDeviceStarted(int32_t deviceIndex) = 0;
    virtual void OnCaptureDeviceError(int32_t deviceIndex, int32_t result) = 0;
    virtual void OnCaptureDeviceStopped(int32_t deviceIndex) = 0;
    virtual void OnCaptureDeviceNotice(bool flag, int32_t value) = 0;
    virtual void OnCaptureDeviceReserved(int32_t deviceIndex) = 0;
    virtual void OnCaptureRecordingDuration(int32_t deviceIndex, int64_t duration, int64_t start) = 0;
    virtual void OnCaptureRecordingFinished(int32_t deviceIndex) = 0;
    virtual void OnCaptureRecordingFailed(int32_t deviceIndex) = 0;
    virtual void OnPlaybackPosition(int32_t timelineId, int64_t streamTime) = 0;
    // The state manager raises this from its Reset when the state being left was playing, after
    // the engine is set to stopped but before the current ids are cleared, so timelineId still
    // names the timeline that was played.
    virtual void OnPlaybackStopped(int32_t timelineId) = 0;
    virtual void OnPlaybackReachedEnd(int32_t timelineId) = 0;
    virtual void OnCompileProgress(int32_t timelineId, int32_t percent) = 0;
    virtual void OnCompileProgressFine(int32_t timelineId, float percent) = 0;
    virtual void OnCompileFinished(int32_t timelineId, bool customWriter, int32_t result,
                                   const CNvString& text, int32_t reserved) = 0;
    virtual void OnStreamingEngineStateChanged(int32_t state) = 0;
    virtual void OnTimelineFileError(int32_t timelineId, int32_t code, const CNvString& path) = 0;
    virtual void OnFileError(int32_t kind, const CNvString& path) = 0;
    virtual void OnOutputDelay(int32_t timelineId, int64_t delayMs, bool video) = 0;
    virtual void OnSeekCompleted(int32_t timelineId, int64_t streamTime) = 0;
    virtual void OnWebDataWaiting(bool video, bool waiting) = 0;
    virtual void OnAudioPeakLevels(int32_t timelineId, float level1, float level2, int64_t time) = 0;
    // Virtual, so that deleting a receiver through this interface runs its own destructor.
    virtual ~INvStreamingEngineCallback() = default;
};
