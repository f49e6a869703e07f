/*
 * Carries notices about playback, seeking, compiling, capture and errors from the streaming
 * context to the application. The engine names a timeline by integer id, while the methods here
 * take a CNvProjTimeline pointer, and CNvStreamingContext sits between the two as receiver of the
 * engine's callbacks and holder of the application's one. An application class derives from the
 * dummy, whose bodies are empty, and overrides only the notices it wants. The last interface
 * points the other way: the context itself implements it to receive captured frames.
 */
#pragma once
// INvStreamingContextCallback: what the application hears from the engine, always on the GUI
// thread. The application implements it (through CNvDummyStreamingContextCallback, overriding what it
// needs) and installs it with CNvStreamingContext::SetCallback.

#include "engine/foundation/nv_types.h"

#include <cstdint>

// Both types appear only as pointers, so declarations are enough here; a receiver that uses the
// objects has to include their headers itself.
class CNvProjTimeline;
class INvVideoFrame;

class INvStreamingContextCallback
{
public:
    virtual void OnPlaybackPreloadCompleted(CNvProjTimeline* timeline) = 0;
    virtual void OnFirstVideoFramePresented(CNvProjTimeline* timeline) = 0;
    // Capture notices (2-12): reserved, never raised in this system.
    virtual void OnCaptureDeviceCapability(int32_t deviceIndex) = 0;
    virtual void OnCapturePreviewResolution(int32_t deviceIndex) = 0;
    virtual void OnCaptureDeviceStarted(int32_t deviceIndex) = 0;
    virtual void OnCaptureDeviceError(int32_t deviceIndex, int32_t result) = 0;
    virtual void OnCaptureDeviceStopped(int32_t deviceIndex) = 0;
    // The value comes before the flag here, the reverse of the engine-side callback of the same
    // name. Since bool and int32_t convert to each other implicitly, a forwarding call with the
    // arguments in the wrong order would still compile.
    virtual void OnCaptureDeviceNotice(int32_t value, bool flag) = 0;
    virtual void OnCaptureDeviceReserved(int32_t deviceIndex) = 0;
    virtual void OnCaptureRecordingDuration(int32_t deviceIndex, int64_t duration, int64_t start) = 0;
    virtual void OnCaptureRecordingFinished(int32_t deviceIndex) = 0;
    virtual void OnCaptureRecordingFailed(int32_t deviceIndex) = 0;
    virtual void OnCapturedVideoFrameGrabbed(INvVideoFrame* frame, int64_t streamTime,
                                             int32_t deviceIndex) = 0;
    virtual void OnPlaybackPosition(CNvProjTimeline* timeline, int64_t streamTime) = 0;
    virtual void OnPlaybackStopped(CNvProjTimeline* timeline) = 0;
    virtual void OnPlaybackReachedEnd(CNvProjTimeline* timeline) = 0;
    virtual void OnCompileProgress(CNvProjTimeline* timeline, int32_t percent) = 0;
    virtual void OnCompileProgressFine(CNvProjTimeline* timeline, float percent) = 0;
    // The text is passed by reference, so a receiver that needs it after returning should copy it.
    virtual void OnCompileFinished(CNvProjTimeline* timeline, bool customWriter, int32_t result,
                                   const CNvString& text, int32_t reserved) = 0;
    // Carries no timeline, unlike the playback and compile notices, so the receiver gets only the
    // engine-wide state.
    virtual void OnStreamingEngineStateChanged(int32_t state) = 0;
    // The receiver owns its copy of the path.
    virtual void OnTimelineFileError(CNvProjTimeline* timeline, int32_t code, CNvString path) = 0;
    virtual void OnFileError(int32_t kind, const CNvString& path) = 0;
    virtual void OnOutputDelay(CNvProjTimeline* timeline, int64_t delayMs, bool video) = 0;
    virtual void OnSeekCompleted(CNvProjTimeline* timeline, int64_t streamTime) = 0;
    virtual void OnAudioPeakLevels(CNvProjTimeline* timeline, float level1, float level2, int64_t time) = 0;

protected:
    // Protected and non-virtual, so nobody can delete a receiver through this interface. The
    // context keeps just a raw pointer, which leaves the receiver's lifetime to whoever installed
    // it.
    ~INvStreamingContextCallback() = default;
};

// A pure method added to the interface needs an empty body here too, or this class and the
// receivers that don't implement it become abstract.
class CNvDummyStreamingContextCallback : public INvStreamingContextCallback
{
public:
    // Public and virtual, so a derived receiver may be deleted through a pointer to this class.
    virtual ~CNvDummyStreamingContextCallback() = default;
    void OnPlaybackPreloadCompleted(CNvProjTimeline*) override {}
    void OnFirstVideoFramePresented(CNvProjTimeline*) override {}
    void OnCaptureDeviceCapability(int32_t) override {}
    void OnCapturePreviewResolution(int32_t) override {}
    void OnCaptureDeviceStarted(int32_t) override {}
    void OnCaptureDeviceError(int32_t, int32_t) override {}
    void OnCaptureDeviceStopped(int32_t) override {}
    void OnCaptureDeviceNotice(int32_t, bool) override {}
    void OnCaptureDeviceReserved(int32_t) override {}
    void OnCaptureRecordingDuration(int32_t, int64_t, int64_t) override {}
    void OnCaptureRecordingFinished(int32_t) override {}
    void OnCaptureRecordingFailed(int32_t) override {}
    void OnCapturedVideoFrameGrabbed(INvVideoFrame*, int64_t, int32_t) override {}
    void OnPlaybackPosition(CNvProjTimeline*, int64_t) override {}
    void OnPlaybackStopped(CNvProjTimeline*) override {}
    void OnPlaybackReachedEnd(CNvProjTimeline*) override {}
    void OnCompileProgress(CNvProjTimeline*, int32_t) override {}
    void OnCompileProgressFine(CNvProjTimeline*, float) override {}
    void OnCompileFinished(CNvProjTimeline*, bool, int32_t, const CNvString&, int32_t) override {}
    void OnStreamingEngineStateChanged(int32_t) override {}
    void OnTimelineFileError(CNvProjTimeline*, int32_t, CNvString) override {}
    void OnFileError(int32_t, const CNvString&) override {}
    void OnOutputDelay(CNvProjTimeline*, int64_t, bool) override {}
    void OnSeekCompleted(CNvProjTimeline*, int64_t) override {}
    void OnAudioPeakLevels(CNvProjTimeline*, float, float, int64_t) override {}
};

// The context's receiver of captured frames (capture is reserved in this system).
class INvStreamingCapturedVideoFrameGrabberCallback
{
public:
    // Same signature as the application's notice, but in an unrelated base; a class deriving from
    // both would answer both with one override.
    virtual void OnCapturedVideoFrameGrabbed(INvVideoFrame* frame, int64_t streamTime,
                                             int32_t deviceIndex) = 0;

protected:
    // As above, the implementer can't be destroyed through this interface.
    ~INvStreamingCapturedVideoFrameGrabberCallback() = default;
};
