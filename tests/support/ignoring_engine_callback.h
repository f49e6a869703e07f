/*
 * Gives every engine notice an empty body, so a derived class compiles with overrides for just the
 * notices it checks. Control returns to the caller at once: nothing is stored, no state is shared
 * between notices, and no order of calls is needed.
 */
#pragma once
// A streaming engine callback that lets every notice pass unheard, for tests and benchmarks that
// listen for one or two of them: they derive and override only those.

#include "engine/streaming/nv_streaming_engine_callback.h"

namespace vantrel::test {

// The override on each method makes the compiler reject a signature that no longer matches the
// interface, so a changed notice cannot silently become a separate function here.
class IgnoringEngineCallback : public INvStreamingEngineCallback
{
public:
    // The frame and its info are neither read, kept nor released, so their ownership stays as the
    // caller left it.
    void OnVideoFrameReady(INvVideoFrame*, int64_t, int32_t, const CNvStreamingVideoFrameInfo*) override {}
    void OnPlaybackPreloadCompleted(int32_t) override {}
    void OnFirstVideoFramePresented(int32_t) override {}
    void OnCaptureDeviceCapability(int32_t) override {}
    void OnCapturePreviewResolution(int32_t) override {}
    void OnCaptureDeviceStarted(int32_t) override {}
    void OnCaptureDeviceError(int32_t, int32_t) override {}
    void OnCaptureDeviceStopped(int32_t) override {}
    void OnCaptureDeviceNotice(bool, int32_t) override {}
    void OnCaptureDeviceReserved(int32_t) override {}
    void OnCaptureRecordingDuration(int32_t, int64_t, int64_t) override {}
    void OnCaptureRecordingFinished(int32_t) override {}
    void OnCaptureRecordingFailed(int32_t) override {}
    void OnPlaybackPosition(int32_t, int64_t) override {}
    void OnPlaybackStopped(int32_t) override {}
    void OnPlaybackReachedEnd(int32_t) override {}
    void OnCompileProgress(int32_t, int32_t) override {}
    void OnCompileProgressFine(int32_t, float) override {}
    // A test that waits for a compile to end must override this, since nothing is recorded here
    // for it to poll.
    void OnCompileFinished(int32_t, bool, int32_t, const CNvString&, int32_t) override {}
    void OnStreamingEngineStateChanged(int32_t) override {}
    void OnTimelineFileError(int32_t, int32_t, const CNvString&) override {}
    void OnFileError(int32_t, const CNvString&) override {}
    void OnOutputDelay(int32_t, int64_t, bool) override {}
    void OnSeekCompleted(int32_t, int64_t) override {}
    void OnWebDataWaiting(bool, bool) override {}
    void OnAudioPeakLevels(int32_t, float, float, int64_t) override {}
};

} // namespace vantrel::test
