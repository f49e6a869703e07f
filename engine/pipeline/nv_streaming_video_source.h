#pragma once
// CNvStreamingVideoSource: the engine component that turns an engine timeline into decoded source
// pictures. It keeps one clip state per track of every engine timeline, opens and reuses video
// readers from three bounded pools and image readers from a small cache, maps each output time to
// the file time each active clip shows, and reads that picture exactly.
//
// Threads: everything here runs on the source's own thread ("Video Source Thread"), except that
// the picture of a clip read by a pooled FFmpeg reader is decoded on "DecodePool"; those tasks only
// decode into their own clip state. GPU steps (copies, sync objects) run back on the source thread
// once the tasks have joined. `stopping`, `mode` and `idle` are read across threads and are atomic;
// timelines are added and removed on the source thread (callers from other threads wait for it).

#include "engine/components/nv_capture_events.h"
#include "engine/components/nv_streaming_components.h"
#include "engine/components/nv_streaming_engine_host.h"
#include "engine/effects/nv_audio_effect.h"
#include "engine/effects/nv_thread_render_context.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_rational.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/pipeline/capture/nv_video_capture_device.h"
#include "engine/pipeline/nv_clip_source_state.h"
#include "engine/pipeline/nv_image_reader_cache.h"
#include "engine/pipeline/nv_streaming_video_source_preloader.h"
#include "engine/pipeline/nv_video_capture_session.h"
#include "engine/pipeline/nv_video_reader_pools.h"
#include "engine/project/descriptions/nv_source_frame_desc.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class CNvEngineClip;
class CNvEngineTimeline;
class CNvSourceVideoFrameDesc;
class CNvThreadPool;
struct SZebOglContextInitParams;
class INvVideoEffect;
class INvVideoEffectResourceManager;

// File-error kinds the source reports through the engine.
constexpr int32_t NV_FILE_ERROR_READER_CREATION = 2;
constexpr int32_t NV_FILE_ERROR_READ = 3;

// Playback flags the source reads.
constexpr int32_t NV_PLAYBACK_FLAG_NO_PRELOAD = 0x40;
constexpr int32_t NV_PLAYBACK_FLAG_SEEK_HOST_BUFFERS = 0x100;
constexpr int32_t NV_PLAYBACK_FLAG_FAST_PLANNING = 0x200;
constexpr int32_t NV_PLAYBACK_FLAG_NATIVE_SIZE = 0x400;
constexpr int32_t NV_PLAYBACK_FLAG_HOST_BUFFERS = 0x800;

// Tolerances of a picture asked for by time.
constexpr int64_t NV_SOURCE_SEEK_TOLERANCE = 10000;
// Failures of one read that end a clip's stream.
constexpr int32_t NV_SOURCE_MAX_READ_FAILURES = 3;
// Pictures whose time goes backwards that one read skips.
constexpr int32_t NV_SOURCE_MAX_BACKWARD_FRAMES = 6;

struct SNvSourceTimelineState
{
    int32_t timelineId = 0;
    std::vector<SNvClipSourceState> tracks;
};

// One planned (file time, key-frame mark) pair of a fast clip.
struct SNvCuePoint
{
    int64_t time = 0;
    bool keyframe = false;
    bool operator==(const SNvCuePoint& o) const { return time == o.time && keyframe == o.keyframe; }
};

// Events of the video source beyond those the engine numbers.
enum : uint16_t
{
    NV_VIDEO_SOURCE_EVENT_PAUSE = 1012,
    NV_VIDEO_SOURCE_EVENT_RESUME = 1013,
    NV_VIDEO_SOURCE_EVENT_SEEK_PENDING = 1014,
    NV_VIDEO_SOURCE_EVENT_NEXT_FRAME = 1015,
};

// Seek flag bit 0: the seek serves an image grab, whose receiver must hear back in every case.
constexpr uint32_t NV_SEEK_FLAG_IMAGE_GRAB = 1;
// At most this many seek requests wait; older ones are dropped.
constexpr size_t NV_MAX_QUEUED_SEEKS = 2;

struct SNvSeekRequest
{
    int32_t timelineId = 0;
    int64_t streamTime = 0;
    int32_t streamingNumber = 0;
    SNvVideoResolution resolution{};
    uint32_t flags = 0;
};

class CNvStreamingVideoSource : public CNvObject,
                                public INvStreamingVideoSource,
                                private INvVideoCaptureSessionHost
{
public:
    // glParams (taken over, may be null) name the GL context the source renders with in capture
    // mode (handed to its capture session); it is made on the source's thread when a capture
    // device is first opened.
    explicit CNvStreamingVideoSource(INvStreamingEngineHost* engine, SZebOglContextInitParams* glParams = nullptr);
    ~CNvStreamingVideoSource() override;

    // INvStreamingVideoSource. QueueSeekRequest is safe from any thread.
    CNvObject* Object() override { return this; }
    void QueueSeekRequest(int32_t timelineId, int64_t streamTime, int32_t streamingNumber,
                          const SNvVideoResolution& resolution, uint32_t seekFlags) override;
    // The longest the seek queue has been, and its length now (diagnostics).
    size_t SeekQueuePeak();
    size_t SeekQueueLength();
    // Runs work on the source's thread and waits for it (at once when called there or when the
    // source has no running thread).
    void CallOnSourceThread(const std::function<void()>& work) { RunOnOwnThread(work); }

    // Creates the image reader factories (the source's initialisation on its thread).
    void InitializeReaders();

    // Timelines: safe from any thread; run on the source's thread when it has one running.
    void AddTimeline(int32_t id) override;
    bool RemoveTimeline(int32_t id) override;
    bool HasTimelineState(int32_t id);

    // Raised by the state manager while it stops the pipeline; readers see it as an interruption.
    void SetStopping(bool stopping) override;
    bool IsStopping() const { return m_stopping.load(std::memory_order_acquire) != 0; }
    int32_t Mode() const { return m_mode.load(std::memory_order_acquire); }
    bool IsIdle() const { return m_idle.load(std::memory_order_acquire); }

    // The output format and flags of the current playback or seek.
    void SetStreamingFormat(const SNvVideoResolution& resolution, const SNvRational& frameRate, int32_t mode,
                            int32_t playbackFlags);
    void SetResourceManager(INvVideoEffectResourceManager* manager) { m_resourceManager = manager; }
    // HDR output: frames of clips that need converting are marked with the SDR-to-HDR gain.
    void SetHdrOutput(bool enabled, float sdrToHdrGain)
    {
        m_hdrOutput = enabled;
        m_sdrToHdrGain = sdrToHdrGain;
    }

    // Reader pools (source thread).
    CNvComPtr<INvVideoFileReader> AcquireVideoReader(CNvEngineClip* clip, int32_t flags);
    bool EnsureVideoReaderFactories();
    void ReleaseVideoReader(INvVideoFileReader* reader);
    void PurgeIdleReaders();
    CNvVideoReaderPools& ReaderPools() { return *m_pools; }

    // Image readers (source thread).
    CNvComPtr<INvImageFileReader> AcquireImageReader(const CNvString& path);
    void ReleaseImageReader(INvImageFileReader* reader);
    void EvictUnusedImageReaders(int32_t count) { m_imageCache->EvictUnused(count); }
    bool OpenClipImageReader(SNvClipSourceState& state);
    CNvComPtr<INvVideoFrame> ReadImageFrame(SNvClipSourceState& state, bool keepHostFrame,
                                            bool attachHostFrame);
    CNvImageReaderCache& ImageReaderCache() { return *m_imageCache; }
    void SetImageReaderFactories(INvImageFileReaderFactory* common, INvImageFileReaderFactory* web);
    // Replaces a pool's reader factory (the engine's web factory, test doubles).
    void SetVideoReaderFactory(SNvVideoReaderPool& pool, INvVideoFileReaderFactory* factory);

    // Clip states (source thread).
    void PrepareActiveClips(const std::vector<CNvEngineClip*>& clips, std::vector<SNvClipSourceState>& states,
                            int64_t time, bool seek, bool hostBuffers);
    bool OpenClipVideoReader(SNvClipSourceState& state, bool seek, bool hostBuffers);
    void ReleaseClipSourceState(SNvClipSourceState& state);
    void ReleaseAllClipSourceStates();
    void ResizeTimelineStates();
    // Decoding only: safe on a "DecodePool" thread for the state it is given.
    NvResult GetClipFrame(SNvClipSourceState& state, int64_t time, int64_t nextTime, bool seek, int32_t flags,
                          CNvComPtr<INvVideoFrame>* out, CNvSourceVideoFrameDesc* descriptor,
                          std::vector<SNvNestedTimelineRequest>* nested);
    // The GPU steps of a decoded picture, on the source thread.
    CNvComPtr<INvVideoFrame> FinishClipFrame(SNvClipSourceState& state, INvVideoFrame* frame,
                                             CNvSourceVideoFrameDesc* descriptor);

    // Decodes every clip of the timeline active at the time (nested timelines included) into
    // `frames`; false when a read was interrupted by a stop.
    bool DecodeTimelineStep(CNvEngineTimeline* timeline, int64_t time, int64_t nextTime, int32_t flags,
                            std::vector<SNvDecodedClipFrame>* frames);
    SNvSourceTimelineState* TimelineState(int32_t id);

    // The file time a clip shows at output time t, within a stream of duration D: repeat mode 1
    // holds the clip's first picture, 2 loops, 0 clamps to the last picture. A duration that is
    // unknown (D ≤ 0) neither wraps nor clamps from above.
    static int64_t MapClipFileTime(const CNvEngineClip* clip, int64_t t, int64_t duration, int64_t endMargin);
    // The output time of frame n of a playback from start at the rate (rounded, no accumulation).
    static int64_t FrameTimeOf(int64_t start, int64_t frameNumber, const SNvRational& frameRate);

    // Fast clips.
    double GetFastSpeedThreshold(int32_t width, int32_t height);
    bool IsFastClip(const CNvEngineClip* clip, int32_t width, int32_t height);
    NvResult PlanFastPlayback(SNvClipSourceState& state, int64_t outputTime, int64_t* fileTime);
    void BuildCuePlan(const CNvEngineClip* clip, INvAVFileExtraInfo* keyframeIndex,
                      const SNvVideoStreamInfo& info, int64_t* outputTime, int64_t* emittedTime,
                      int32_t count, std::vector<SNvCuePoint>* out);
    void SetPlaybackClock(int64_t startTime, int64_t frameCounter)
    {
        m_startTime = startTime;
        m_frameCounter = frameCounter;
    }
    double FastSpeedBase() const { return m_fastSpeedBase.load(std::memory_order_relaxed); }

    INvStreamingEngineHost* Engine() const { return m_engine; }
    int32_t PlaybackFlags() const { return m_playbackFlags; }
    bool UsesDefaultSoftwareFactory() const { return m_defaultSoftwareFactory; }
    CNvStreamingVideoSourcePreloader& Preloader() { return *m_preloader; }

protected:
    void customEvent(CNvEvent* event) override;

    INvStreamingEngineHost* m_engine;

public:
    // Playback and seeking (source thread; driven by the events above).
    void StartPlayback(int32_t timelineId, int64_t start, int64_t end, const SNvVideoResolution& resolution,
                       const SNvRational& frameRate, CNvTimeRemapSegments* timeRemap, uint32_t flags);
    void DeliverNextFrame();
    void HandleSeekRequest();
    void StopStreaming(bool keepSeeks = false);
    void HandleOutputDelay(int64_t delay, int64_t outputTime);
    int64_t CurrentTime() const { return m_currentTime; }
    int64_t FrameCounter() const { return m_frameCounter; }

    // Capture mode: the session owns the devices, recordings and the capture timeline (source
    // thread, except the session's atomics and SendBufferCaptureFrame).
    CNvVideoCaptureSession& Capture() { return *m_capture; }
    const CNvVideoCaptureSession& Capture() const { return *m_capture; }
    // Any thread: hands a host frame to the open buffer capture device.
    NvResult SendBufferCaptureFrame(INvVideoFrame* hostFrame, int64_t timestamp) override
    {
        return m_capture->SendBufferCaptureFrame(hostFrame, timestamp);
    }
    // The output resolution (the capture device's while capturing).
    const SNvVideoResolution& VideoResolution() const { return m_videoResolution; }

private:
    void RunOnOwnThread(const std::function<void()>& work);
    bool IsReady() const { return m_ready; }
    void AdvanceAndRequestFrame(int32_t streamingNumber);
    bool RequestFramesForTime(CNvEngineTimeline* timeline, int64_t time, int64_t nextTime,
                              int32_t streamingNumber, const SNvVideoResolution& resolution, bool seek,
                              bool decode, int32_t flags);
    bool DecodeLevel(CNvEngineTimeline* timeline, int64_t time, int64_t nextTime, int32_t flags,
                     std::vector<SNvDecodedClipFrame>* frames, std::vector<SNvNestedTimelineRequest>* nested);
    void RegisterTimelineEffects();
    void AnswerGrab(const SNvSeekRequest& request);
    NvResult ReadClipFrame(SNvClipSourceState& state, int64_t time, int64_t nextTime, bool seek,
                           int32_t flags, CNvComPtr<INvVideoFrame>* out, CNvSourceVideoFrameDesc* descriptor,
                           std::vector<SNvNestedTimelineRequest>* nested);
    void RefreshClipRenderState(SNvClipSourceState& state);
    // The mix of the state's two held GPU pictures, `share` of the later one (source thread).
    CNvComPtr<INvVideoFrame> BlendSlowMotionFrame(SNvClipSourceState& state, float share);
    void ReportSeekFailure(SNvClipSourceState& state, NvResult result, const char* what);
    // A failed frame seek: an interrupted one is only remembered, any other logged once per clip
    // and cause.
    void NoteFrameSeekFailure(SNvClipSourceState& state, NvResult result, const char* what,
                              const CNvString& path);
    bool NeedsHdrConversion(bool hdrStream) const;
    SNvVideoResolution RequestResolution(const SNvClipSourceState& state) const;
    void FillVideoDescriptor(const SNvClipSourceState& state, int64_t time, bool nativeSize,
                             CNvSourceVideoFrameDesc* descriptor) const;
    bool DecodeStates(CNvEngineTimeline* timeline, std::vector<SNvClipSourceState>& states,
                      const std::vector<CNvEngineClip*>& clips, int64_t time, int64_t nextTime, int32_t flags,
                      std::vector<SNvDecodedClipFrame>* frames,
                      std::vector<SNvNestedTimelineRequest>* nested);

    bool m_ready = false;
    bool m_paused = false;
    int32_t m_timelineId = 0;
    CNvComPtr<CNvEngineTimeline> m_heldTimeline; // while playing or seeking
    CNvComPtr<CNvTimeRemapSegments> m_timeRemap;
    int64_t m_currentTime = 0;
    int64_t m_endTime = 0;
    uint64_t m_nextOperationNumber = 0;
    std::mutex m_seekLock;
    std::deque<SNvSeekRequest> m_seekQueue;
    size_t m_seekQueuePeak = 0;
    std::atomic<int32_t> m_stopping{0};
    std::atomic<int32_t> m_mode{NV_SOURCE_MODE_NONE};
    std::atomic<bool> m_idle{true};
    SNvVideoResolution m_videoResolution{1280, 720, 1, 1, 1, 1, 0};
    SNvRational m_frameRate{30, 1};
    int32_t m_playbackFlags = 0;
    CNvEngineTimeline* m_timeline = nullptr; // the root timeline being streamed (not held here)
    int64_t m_startTime = 0;
    int64_t m_frameCounter = 0;
    // Read by decode tasks of several clips at once; set once to its value.
    std::atomic<double> m_fastSpeedBase{-1.0};
    bool m_hdrOutput = false;
    float m_sdrToHdrGain = 1.0f;
    CNvComPtr<CNvInterruptionRefObject> m_interruption;
    INvVideoEffectResourceManager* m_resourceManager = nullptr;
    std::map<int32_t, SNvSourceTimelineState> m_timelineStates;
    std::unique_ptr<CNvVideoReaderPools> m_pools;
    std::unique_ptr<CNvImageReaderCache> m_imageCache;
    std::unique_ptr<CNvThreadPool> m_decodePool;
    CNvComPtr<INvVideoEffect> m_slowMotionFade;
    bool m_slowMotionFadeMissing = false; // logged once
    bool m_defaultSoftwareFactory = false;
    std::unique_ptr<CNvStreamingVideoSourcePreloader> m_preloader;

    // INvVideoCaptureSessionHost (source thread, except the atomics).
    INvStreamingEngineHost* SourceEngine() const override { return m_engine; }
    bool SourceIdle() const override { return IsIdle(); }
    int32_t SourceMode() const override { return Mode(); }
    bool SourceStopping() const override { return IsStopping(); }
    int64_t StreamTime() const override { return m_currentTime; }
    void SetStreamTime(int64_t time) override { m_currentTime = time; }
    const SNvVideoResolution& OutputResolution() const override { return m_videoResolution; }
    void SetOutputResolution(const SNvVideoResolution& resolution) override
    {
        m_videoResolution = resolution;
    }
    void BeginCaptureStream() override;
    uint64_t TakeOperationNumber() override { return m_nextOperationNumber++; }
    float OutputHdrGain() const override { return m_sdrToHdrGain; }
    void ResetPreloads() override;
    void PrepareClipStates(const std::vector<CNvEngineClip*>& clips, std::vector<SNvClipSourceState>& states,
                           int64_t time) override;
    bool DecodeClipStates(CNvEngineTimeline* timeline, std::vector<SNvClipSourceState>& states,
                          const std::vector<CNvEngineClip*>& clips, int64_t time,
                          std::vector<SNvDecodedClipFrame>* frames,
                          std::vector<SNvNestedTimelineRequest>* nested) override;
    void ReleaseClipState(SNvClipSourceState& state) override { ReleaseClipSourceState(state); }

    // Made with the source and dropped first in its destructor: the session's teardown reaches back
    // into the source's readers.
    std::unique_ptr<CNvVideoCaptureSession> m_capture;
};
