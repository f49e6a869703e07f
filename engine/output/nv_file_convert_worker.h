/*
 * Connects three event-driven objects into one conversion pipeline. The worker starts a task by
 * posting a start to the readers and the writer; decoded video and audio then pass through the
 * worker's processing step and are posted on to the writer. Progress, errors, mute ranges and the
 * end of the task travel back through the worker's public methods. Values that cross threads
 * through the inline setters and getters, such as pause, stop and ending flags, the writer's error
 * code and its pixel format, are atomics, while the stopped and ended flags are plain members.
 */
#pragma once
// The inside of the file convert engine: the worker that runs one task at a time on
// "file convert Engine Worker", its video and audio reader objects (each on a thread of its own)
// and its writer object on "File Writer Thread". Decoded frames and blocks are paced by credits:
// 6 video and 14 audio at most are on their way between the readers and the writer; each one given
// up by the worker or the writer gives its credit back.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_object.h"
#include "engine/media/convert/nv_image_convert_context.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/media/readers/nv_video_file_reader.h"
#include "engine/output/nv_av_file_writer.h"
#include "engine/output/nv_file_convert_engine.h"
#include "engine/project/nv_audio_resolution.h"

#include <atomic>
#include <deque>
#include <list>
#include <mutex>

class CNvFileConvertEngine;
class CNvFileConvertEngineWriter;
class CNvFileConvertEngineReaderWorker;
class CNvThread;
class CNvVideoFrameCacheFile;
class INvAudioEffectResourceManager;
class INvAudioFileReader;
class INvAudioFileReaderFactory;
class INvAudioSamplesAllocator;
class INvVideoFileReader;
class INvVideoFileReaderFactory;
class INvVideoFrameAllocator;
class CNvEvent;
// Named at global scope because it is libswresample's own type; the pointer member below needs no
// more than this, so includers of this header are spared the FFmpeg headers.
struct SwrContext;

// Both the counters and their low marks in the worker start from these two constants. With 6 video
// credits, six takes without a return leave 0, and the seventh take gets false until a credit
// comes back.
constexpr int32_t NV_CONVERT_VIDEO_CREDITS = 6;
constexpr int32_t NV_CONVERT_AUDIO_CREDITS = 14;

class CNvFileConvertEngineWorker : public CNvObject
{
public:
    // cacheFolder is the engine's own folder (empty: no caches can be made).
    CNvFileConvertEngineWorker(CNvFileConvertEngine* engine, const CNvString& cacheFolder);
    // Defined out of line, so the smart pointers to interfaces that are merely named above get
    // released where the full types are known.
    ~CNvFileConvertEngineWorker() override;

    // Called from the writer and reader threads.
    void ReportTaskEnd(int64_t code, int64_t value = 0, const CNvString& message = CNvString());
    void ReportProgress(int32_t progress);
    void NotifyMuteDetected(int64_t start, int64_t end);
    // A plain store without a comparison: a later code replaces an earlier one, and storing 0
    // brings back the initial value.
    void SetWriterError(int32_t code) { m_writerCode.store(code); }
    void ReturnVideoCredit(bool wake);
    void ReturnAudioCredit(bool wake);
    // Takes one credit; false when none is left.
    bool TakeVideoCredit();
    // Video and audio have separate counters, so a stream that has used up its own credits does
    // not take any from the other. A successful take has to be matched by exactly one return, or
    // the limit shrinks or grows for good.
    bool TakeAudioCredit();
    // The counters are separate atomics, so values read one after another need not belong to the
    // same instant while other threads take and return credits.
    SNvFileConvertCreditState CreditState() const;

    CNvString GetPcmCachePath() const;
    void StopReadersAndWriter();
    void SetEnding(bool ending) { m_taskEnd.store(ending ? 1 : 0); }

    // Reader support (reader threads).
    INvVideoFileReader* CreateVideoReader(const CNvString& path, int32_t readerFlags);
    INvAudioFileReaderFactory* AudioReaderFactory();
    // Hands out a bare pointer while the worker's member keeps its own reference, so it is usable
    // as long as the worker holds the allocator.
    INvAudioSamplesAllocator* SamplesAllocator() const { return m_samplesAllocator.Get(); }

protected:
    void customEvent(CNvEvent* event) override;

private:
    void TakeNextTask();
    bool StartConvertFile(SNvFileConvertTask* task, const CNvFileConvertOptions& options);
    void OnTaskEnded(int64_t code, int64_t value);
    void OnRestart(int64_t code, int64_t value);
    void OnCancel(int64_t taskId);
    void FinishCurrentTask(int32_t code);
    void RemovePcmCache();

    // Frames and blocks.
    NvResult ProcessVideoFrame(INvVideoFrame* frame, int64_t time, int32_t flags);
    NvResult PreprocessVideoFrame(INvVideoFrame* frame, INvVideoFrame** out);
    void ProcessAudioSample(INvAudioSamples* block, int64_t time);
    INvAudioSamples* ResampleAudioSamples(INvAudioSamples* block, int32_t rate);

    // Backwards tasks.
    NvResult ProcessReverseSegment(INvVideoFrame* frame, int64_t time, int32_t flags);
    // Counterpart of PopReversedFrame: frames of a backwards segment are stored here first and
    // fetched from there afterwards. The pop result keeps "nothing left" (1) apart from "could not
    // be read back" (2), so that a failure is not mistaken for the normal end of a segment.
    bool PushVideoFrameToCache(INvVideoFrame* frame, int64_t time);
    // 0 a frame, 1 nothing, 2 a failed read-back.
    int32_t PopReversedFrame(INvVideoFrame** out, int64_t* time);
    void ReleaseCacheFiles();

    CNvFileConvertEngine* m_engine;
    CNvString m_cacheFolder;
    std::mutex m_lock;
    SNvFileConvertTask* m_currentTask = nullptr;
    // Atomic because the writer reports from its own thread; 0 stands for no error so far.
    std::atomic<int32_t> m_writerCode{0};
    std::atomic<int32_t> m_taskEnd{0};
    bool m_stopped = true;
    bool m_videoEnded = false;
    bool m_audioEnded = false;
    CNvString m_sourcePath;
    // Starts below 0 so that a first progress of 0 already counts as higher than the last one.
    int32_t m_lastProgress = -1; // highest progress given to the getter for the current task

    CNvComPtr<INvAudioSamplesAllocator> m_samplesAllocator;
    CNvComPtr<INvAudioEffectResourceManager> m_audioManager;
    CNvComPtr<INvVideoFrameAllocator> m_frameAllocator;
    // A second mutex besides m_lock, for the reader factories. Neither std::mutex is recursive, so
    // code holding one must not call a method that locks the same one again.
    std::mutex m_factoryLock;
    CNvComPtr<INvAudioFileReaderFactory> m_audioReaderFactory;
    // Kept beside the pointer because a null factory alone cannot tell "not created yet" from
    // "creation failed".
    bool m_audioReaderFactoryFailed = false;
    bool m_videoReaderFactoryFailed = false;
    CNvComPtr<INvVideoFileReaderFactory> m_videoReaderFactory;

    std::atomic<int32_t> m_videoCredits{NV_CONVERT_VIDEO_CREDITS};
    std::atomic<int32_t> m_audioCredits{NV_CONVERT_AUDIO_CREDITS};
    // Low marks begin at the full count, so the first credit taken can already lower them, for
    // video from 6 to 5.
    std::atomic<int32_t> m_lowestVideoCredits{NV_CONVERT_VIDEO_CREDITS};
    std::atomic<int32_t> m_lowestAudioCredits{NV_CONVERT_AUDIO_CREDITS};

    // A bare pointer without a destructor of its own; a libswresample context has to be freed
    // explicitly with swr_free.
    SwrContext* m_resampler = nullptr;
    SNvImageConvertContext m_convertContext = {};
    // Needed because four zeros in m_crop are also a valid result, "no crop", and could not show
    // whether the decision has been made.
    bool m_cropDecided = false;
    int32_t m_crop[4] = {0, 0, 0, 0};
    SNvVideoResolution m_videoResolution = {};
    SNvAudioResolution m_audioResolution = {};
    int64_t m_audioSamplesWritten = 0;

    CNvFileConvertEngineReaderWorker* m_videoReader = nullptr;
    CNvThread* m_videoReaderThread = nullptr;
    CNvFileConvertEngineReaderWorker* m_audioReader = nullptr;
    CNvThread* m_audioReaderThread = nullptr;
    CNvFileConvertEngineWriter* m_writer = nullptr;
    CNvThread* m_writerThread = nullptr;
    bool m_writerSynchronised = false;
    bool m_videoErrorReported = false;

    int64_t m_fromTime = 0;
    int64_t m_toTime = 0;
    int32_t m_readerFlags = 0;
    int64_t m_previousSourceTime = 0;
    int64_t m_outputTime = 0;
    int64_t m_segmentRequestStart = 0;
    int64_t m_firstSegmentStart = 0; // start of the first segment's request, which records none
    int64_t m_segmentFirstFrameTime = 0;
    int64_t m_segmentEnd = 0;
    bool m_segmentRequestPending = false;
    int32_t m_framesInMemory = 0;
    bool m_audioFromPcmCache = false;
    CNvVideoFrameCacheFile* m_currentCacheFile = nullptr;
    // The lists hold bare pointers: clearing or destroying a list drops the pointers but not the
    // cache file objects, which need explicit deletion. A file in use is held in
    // m_currentCacheFile, so cleaning up has to cover that member as well as both lists.
    std::list<CNvVideoFrameCacheFile*> m_freeCacheFiles;
    std::list<CNvVideoFrameCacheFile*> m_filledCacheFiles;
    CNvString m_pcmCacheBeingRead;

    // Lets the engine reach the private task state and steps directly; a change to those members
    // can therefore affect the engine too.
    friend class CNvFileConvertEngine;
};

// One class serves both streams; the kind given at construction selects between the video and the
// audio path, and each instance has its own range, pause flag and end state.
class CNvFileConvertEngineReaderWorker : public CNvObject
{
public:
    // kind 1 video, 0 audio.
    CNvFileConvertEngineReaderWorker(CNvFileConvertEngineWorker* worker, int32_t kind);
    ~CNvFileConvertEngineReaderWorker() override;

    void PostStart(const CNvString& path, int64_t start, int64_t end, int32_t flags,
                   const CNvFileConvertOptions& options);
    // Callable from another thread because the flag is atomic; it sets a state and by itself posts
    // nothing to the reader.
    void SetPaused(bool paused) { m_paused.store(paused ? 1 : 0); }

protected:
    void customEvent(CNvEvent* event) override;

private:
    bool StartReader(const CNvString& path, int64_t start, int64_t end, int32_t flags,
                     const CNvFileConvertOptions& options);
    void ReadStep();
    int32_t ReadNextVideoFrame();
    int32_t ReadNextAudioSamples();
    void ReportReaderError(int32_t code);
    void ReleaseReaders();

    CNvFileConvertEngineWorker* m_worker;
    int32_t m_kind;
    std::atomic<int32_t> m_paused{0};
    bool m_stopped = true;
    int64_t m_rangeStart = 0;
    int64_t m_rangeEnd = 0;
    bool m_backwards = false;
    bool m_noHardwareDecoder = false;
    bool m_firstFramePending = false;
    bool m_lastSegment = false;
    // INT64_MIN lies below every real frame time, so even a first frame at 0 compares as later.
    // Compare with it but do not subtract it: 0 - INT64_MIN already overflows.
    int64_t m_lastFrameTime = INT64_MIN;
    int64_t m_audioTime = 0;
    SNvAudioStreamInfo m_audioInfo = {};
    int32_t m_sampleFormat = 1;
    int32_t m_blockBytes = 0;
    bool m_errorReported = false;
    bool m_finished = false;
    bool m_readingPcmCache = false;
    INvVideoFileReader* m_videoReader = nullptr;
    INvAudioFileReader* m_audioReader = nullptr;
};

// Also implements the file writer's callback interface, so the file writer can tell it directly
// that a frame or block has been released or that writing failed.
class CNvFileConvertEngineWriter : public CNvObject, public INvAVFileWriterCallback
{
public:
    explicit CNvFileConvertEngineWriter(CNvFileConvertEngineWorker* worker);
    ~CNvFileConvertEngineWriter() override;

    void PostStart(const CNvString& target, int64_t start, int64_t duration, const SNvVideoResolution& video,
                   const SNvRational& frameRate, const SNvAudioResolution& audio,
                   const CNvFileConvertOptions& options, int32_t flags, INvAVFileWriter* fileWriter);
    void PostVideoFrame(INvVideoFrame* frame, int64_t time);
    void PostAudioSamples(INvAudioSamples* block, int64_t time);
    void PostVideoEnd();
    void PostAudioEnd();
    // Atomic so that another thread can raise it while the writer is still busy with queued work;
    // m_stopped is the separate, plain record of the writer's running state.
    void SetStopping(bool stopping) { m_stopping.store(stopping ? 1 : 0); }
    // Read by the worker after its first-frame synchronisation.
    int32_t GetVideoPixelFormat() const { return m_videoPixelFormat.load(); }

    // INvAVFileWriterCallback
    void OnVideoFrameReleased() override;
    void OnAudioSamplesReleased() override;
    void OnWriterError(const CNvString& path) override;

protected:
    void customEvent(CNvEvent* event) override;

private:
    // Pairs a frame with its time while it waits. The entry is a plain struct, so removing it from
    // the queue does not release the frame; whoever removes it has to deal with the frame.
    struct SQueuedVideo
    {
        INvVideoFrame* frame;
        int64_t time;
    };
    struct SQueuedAudio
    {
        INvAudioSamples* block;
        int64_t time;
    };

    // The "class" in the parameter also declares the event type at namespace scope, which is why
    // it has no forward declaration of its own.
    void OnStart(class CNvFileConvertStartEvent* start);
    bool Start(class CNvFileConvertStartEvent* start);
    void OnVideoFrame(INvVideoFrame* frame, int64_t time);
    void OnAudioSamples(INvAudioSamples* block, int64_t time);
    INvAudioSamples* ConvertAudioSamples(INvAudioSamples* block);
    // Separate switches per stream, since one stream can end while the other is still delivering.
    bool DrainQueues(bool allVideo, bool allAudio);
    bool DrainInterleaved();
    // 1 written, 0 nothing to write, -1 failure.
    int32_t WriteQueuedVideo();
    // The write results have three values, so callers should compare numbers: as a bool, the
    // failure value -1 would be true just like 1.
    int32_t WriteQueuedAudio(bool flush);
    int32_t WriteRebufferedAudio(bool flush);
    void UpdateProgress(int64_t time);
    void OnStreamEnd(bool video);
    void Finish();
    void StopWriter(bool notify);
    void ReportWriterFailure();
    void DetectedAudioSamplesMute(INvAudioSamples* block, int64_t time);
    bool IsRunning() const { return !m_stopped; }

    CNvFileConvertEngineWorker* m_worker;
    std::atomic<int32_t> m_stopping{0};
    bool m_stopped = true;
    CNvString m_target;
    bool m_pcmTarget = false;
    int32_t m_flags = 0;
    int64_t m_start = 0;
    int64_t m_duration = 0;
    int32_t m_progress = 0;
    INvAVFileWriter* m_fileWriter = nullptr;
    bool m_pipelined = false;
    int32_t m_audioFrameSize = 0;
    int64_t m_audioFrameDuration = 0;
    SNvVideoResolution m_videoResolution = {};
    SNvRational m_frameRate = {25, 1};
    SNvAudioResolution m_audioResolution = {};
    int32_t m_frameInterval = 0;
    int64_t m_nextFrameTime = 0;
    // Stays -1 until a format is stored; atomic because the worker reads it from a different
    // thread.
    std::atomic<int32_t> m_videoPixelFormat{-1};
    std::deque<SQueuedVideo> m_videoQueue;
    std::deque<SQueuedAudio> m_audioQueue;
    // The block, its offset, count and time describe one partly used block together and have to
    // change together, or the remaining samples would be read from the wrong place or get the
    // wrong time.
    INvAudioSamples* m_leftover = nullptr;
    int32_t m_leftoverOffset = 0;
    int32_t m_leftoverCount = 0;
    int64_t m_leftoverTime = 0;
    CNvVector<int32_t> m_channelMap;
    // Both start at INT64_MIN, meaning no time yet, so that 0 remains an ordinary time; the same
    // start value is used for m_muteStart.
    int64_t m_lastVideoTime = INT64_MIN;
    int64_t m_lastAudioEnd = INT64_MIN;
    // Tracked per stream because the two end notices arrive separately and in no fixed order.
    bool m_videoEnded = false;
    bool m_audioEnded = false;
    bool m_flushed = false;
    bool m_failureReported = false;
    int32_t m_hdrFailureKind = 0;
    CNvComPtr<INvAudioSamplesAllocator> m_allocator;
    CNvComPtr<INvAudioEffectResourceManager> m_audioManager;
    CNvComPtr<INvAVFileWriterFactory> m_factory;
    bool m_muteDetection = false;
    float m_muteThreshold = 0.0f;
    int64_t m_muteStart = INT64_MIN;
};
