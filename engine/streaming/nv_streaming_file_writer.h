#pragma once
// CNvStreamingFileWriter: the export side of the streaming engine ("File Writer Thread"). During a
// compile it receives the processed frames and the mixed audio blocks, brings every frame to the
// output size and pixel format and every block to the output sample format, channel count and
// rate, cuts the audio into encoder-sized frames, interleaves both by time and writes them through
// a writer of the FFmpeg export writer factory. It reports progress, the end of the export and
// failures to the engine.
//
// Threads: the feed's own thread downloads, converts, repacks and orders; the writer's encode and
// mux calls run on the encoder's thread (CNvStreamingFileEncoder) in the order the feed queued them,
// so a frame's download overlaps the encode of the one before. Progress follows what was handed to
// the encoder.
//
// Credits: every frame and block that reaches the feed carries one credit of the engine's budget.
// The export writer is not pipelined, so each credit goes back exactly once, when the frame or block
// reaches the writer's write call (or is dropped); whatever is still queued when an export ends
// gives its credit back then.
//
// Files: the writer writes under a temporary name beside the target and renames it over the target
// only when the export completed; any other end (failure, stop) leaves the target as it was.

#include "engine/components/nv_streaming_components.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_object.h"
#include "engine/media/convert/nv_image_convert_context.h"
#include "engine/output/nv_av_file_writer.h"
#include "engine/effects/nv_reused_host_frames.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class CNvStreamingFileEncoder;

class CNvThreadRenderContext;
class INvAudioEffectResourceManager;
class INvAudioSamplesAllocator;
class INvVideoFrameAllocator;
struct SwrContext;

// Results of an export as OnCompileFinished reports them.
enum : int32_t
{
    NV_COMPILE_RESULT_COMPLETED = 0,
    NV_COMPILE_RESULT_ENDED_EARLY = 1,
    NV_COMPILE_RESULT_START_FAILED = 2,
    NV_COMPILE_RESULT_FAILED = 3,
    NV_COMPILE_RESULT_SOURCE_FAILED = 4,
};

// Export flags (the compile flags word) the feed reads.
enum : uint32_t
{
    NV_EXPORT_FLAG_GIF = 0x4,
    NV_EXPORT_FLAG_NO_AUDIO = 0x10,
    NV_EXPORT_FLAG_HDR = 0x20,
    NV_EXPORT_FLAG_NO_VIDEO = 0x40,
    NV_EXPORT_FLAG_DROP_AUDIO_PAST_END = 0x400,
};

class CNvStreamingFileWriter : public CNvObject,
                               public INvStreamingFileWriterFeed,
                               public INvAVFileWriterCallback
{
public:
    // Takes the GL parameter record over; its context is created on the feed's thread, and only
    // when a GPU frame has to be downloaded.
    CNvStreamingFileWriter(INvStreamingEngineHost* engine, SZebOglContextInitParams* glParams);
    ~CNvStreamingFileWriter() override;

    // INvStreamingFileWriterFeed (any thread: they only post events).
    CNvObject* Object() override { return this; }
    void PostStart(const SNvFileWriterStartInfo& info) override;
    void PostVideoFrame(INvVideoFrame* frame, int64_t streamTime) override;
    bool TakesHostPictures() const override { return m_takesHostPictures.load(std::memory_order_acquire); }
    bool TakeFreeHostPicture(INvVideoFrame* like, INvVideoFrame** out) override;
    void PostAudioSamples(INvAudioSamples* samples, int64_t streamTime) override;
    void PostVideoStreamEnd() override;
    void PostSourceEndEvent() override;
    void SetAudioEnabled(bool enabled) override { m_audioEnabled.store(enabled, std::memory_order_release); }
    void SetStoppingFlag(bool stopping) override { m_stopping.store(stopping, std::memory_order_release); }
    void AbortWithSourceError() override;

    // INvAVFileWriterCallback (the feed's or the encoder's thread: whichever drives the writer).
    void OnVideoFrameReleased() override;
    void OnAudioSamplesReleased() override;
    void OnWriterError(const CNvString& path) override;

protected:
    void customEvent(CNvEvent* event) override;

private:
    struct SQueuedFrame
    {
        CNvComPtr<INvVideoFrame> frame;
        int64_t time;
    };
    struct SQueuedBlock
    {
        CNvComPtr<INvAudioSamples> block;
        int64_t time;
    };

    void Initialize();
    bool IsRunning() const;
    bool StartWriter(const SNvFileWriterStartInfo& info);
    void HandleVideoFrame(INvVideoFrame* frame, int64_t time);
    void HandleAudioSamples(INvAudioSamples* block, int64_t time);
    bool PrepareVideoFrame(INvVideoFrame* frame, int64_t time);
    bool EnsureRenderContext();
    CNvComPtr<INvVideoFrame> FitVideoFrame(INvVideoFrame* frame);
    CNvComPtr<INvVideoFrame> DownloadVideoFrame(INvVideoFrame* frame);
    // An 8-bit 4:2:0 download into a frame of m_downloadFrames nobody else holds any more (or a
    // new one kept there): a fresh 1080p frame per picture costs more in page faults than the copy.
    CNvComPtr<INvVideoFrame> DownloadIntoKeptFrame(INvVideoFrame* frame);
    // A kept 8-bit 4:2:0 picture of that geometry nobody holds (one made and kept when none is).
    CNvComPtr<INvVideoFrame> KeptHostPicture(const SNvFrameGeometry& geometry);
    // A decoded picture handed on undrawn (another colour description or an opacity to apply):
    // converted straight into the stream's 8-bit 4:2:0 on this thread's GPU context; null when the
    // stream takes other pictures or the conversion cannot be made (DrawPendingPicture then).
    // transform: the picture's colour transform, or null.
    CNvComPtr<INvVideoFrame> ConvertPendingPicture(INvVideoFrame* source, float level, const float* transform);
    // Such a picture drawn on this thread's context, as its maker would have drawn it.
    CNvComPtr<INvVideoFrame> DrawPendingPicture(INvVideoFrame* source, float level, const float* transform);
    CNvComPtr<INvVideoFrame> ConformHostFrame(INvVideoFrame* frame);
    // Fills m_downloadFrames with the pictures an export of host pictures keeps in flight at most.
    void KeepHostPictures();
    // Has the audio allocator keep as many blocks like this converted one as can be in flight.
    void KeepAudioBlocks(INvAudioSamples* like);
    CNvComPtr<INvAudioSamples> ConvertAudio(INvAudioSamples* block);
    CNvComPtr<INvAudioSamples> ResampleAudio(INvAudioSamples* block);
    bool WriteQueued(bool drainVideo, bool drainAudio);
    bool WriteNextVideo(bool* needsInput);
    bool WriteNextAudio(bool drain, bool* needsInput);
    bool WriteRepackedAudio(bool drain, bool* needsInput);
    bool WriteAudioFrame(INvAudioSamples* block, int64_t time, int32_t credits);
    void ApplyWriterError();
    void EndStream(bool video);
    void Finish();
    void Fail();
    void ReportFinished(bool endedEarly);
    void UpdateProgress(int64_t time);
    void NotifyProgress(int32_t value, bool fine);
    void ReturnAudioCreditAtWrite();
    int64_t SamplesToMicroseconds(int64_t samples) const;
    bool HasVideo() const { return !(m_flags & NV_EXPORT_FLAG_NO_VIDEO); }
    bool HasAudio() const { return !(m_flags & NV_EXPORT_FLAG_NO_AUDIO); }

    INvStreamingEngineHost* const m_engine;
    std::unique_ptr<SZebOglContextInitParams> m_glParams;
    std::unique_ptr<CNvThreadRenderContext> m_renderContext; // made at the first GPU frame
    // Written by the state manager's thread around its stop request, read here.
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_audioEnabled{true};
    bool m_idle = true;
    bool m_startPending = false;

    CNvComPtr<INvAudioSamplesAllocator> m_audioAllocator;
    CNvComPtr<INvAudioEffectResourceManager> m_audioResources;
    CNvComPtr<INvVideoFrameAllocator> m_hostFrameAllocator;
    SNvImageConvertContext m_convertContext{};

    CNvComPtr<INvAVFileWriterFactory> m_madeFactory;
    CNvComPtr<INvAVFileWriterFactory> m_factory;

    CNvString m_path;
    uint32_t m_flags = 0;
    int64_t m_base = 0;
    int64_t m_end = 0;
    int32_t m_percent = 0;
    int32_t m_hundredths = 0;
    int32_t m_result = NV_COMPILE_RESULT_COMPLETED;
    CNvString m_resultText;

    CNvComPtr<INvAVFileWriter> m_writer;
    std::unique_ptr<CNvStreamingFileEncoder> m_encoder;
    // Read by the writer's callbacks on the encoder's thread.
    std::atomic<bool> m_pipelinedWriter{false};
    std::atomic<bool> m_takesHostPictures{false};
    // A write failure the writer reported, kept for the feed's thread (the callback may come on the
    // encoder's thread).
    std::mutex m_writerErrorLock;
    bool m_writerErrorPending = false;
    CNvString m_writerErrorPath;
    int32_t m_audioFrameSize = 0;
    int64_t m_audioFrameDuration = 0;

    SNvVideoResolution m_videoResolution{};
    SNvRational m_frameRate{25, 1};
    int32_t m_pixelFormat = -1;
    SNvAudioResolution m_audioResolution{};

    float m_hdrInfo[2] = {0, 0};
    int32_t m_transferKind = 0;
    int32_t m_hdrMode = 0;

    std::deque<SQueuedFrame> m_videoQueue;
    std::deque<SQueuedBlock> m_audioQueue;

    // A block partly written: samples used, samples left, time of its first unused sample.
    CNvComPtr<INvAudioSamples> m_carry;
    int32_t m_carryUsed = 0;
    int32_t m_carryLeft = 0;
    int64_t m_carryTime = 0;

    bool m_videoEnded = false;
    bool m_audioEnded = false;
    bool m_flushed = false;
    bool m_completed = false; // the writer finished the file
    bool m_failureReported = false;
    bool m_videoWritten = false;
    bool m_audioWritten = false;
    int64_t m_lastVideoTime = 0;
    int64_t m_lastAudioEnd = 0;

    SwrContext* m_resampler = nullptr;

    // 8-bit 4:2:0 host frames the downloads (and the processor's host-made pictures) write into,
    // reused once the encoder lets go of them (more than the credits and the encoder hold).
    CNvReusedHostFrames m_downloadFrames{24};
    bool m_audioBlocksKept = false; // this export's converted blocks are kept by the allocator
};
