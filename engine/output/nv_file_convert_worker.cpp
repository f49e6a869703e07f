/*
 * Runs conversion tasks one after another on the worker's thread: it takes a task from the engine,
 * probes the source, settles picture size and audio format, and starts readers and writer by
 * posted events. Frames and blocks come back as events, and atomic credits bound how many are
 * under way. The first reported end wins; its event stops the other threads, then the task
 * finishes, restarts with changed options, or goes on to a second pass that reads reversed audio
 * from a PCM cache. m_lock guards the current task, its stage and its progress against reports
 * from other threads.
 */
#include "engine/output/nv_file_convert_worker.h"

#include "engine/audio/nv_audio_effect_members.h"
#include "engine/effects/nv_audio_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/media/frames/nv_host_audio_samples.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/media/readers/nv_ffmpeg_audio_reader.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"
#include "engine/output/nv_file_convert_events.h"
#include "engine/output/nv_file_convert_threads.h"
#include "engine/output/nv_video_frame_cache_file.h"

#include <QFile>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

namespace {

// Blocks until the receiver has replied. The receiver must live on another running thread, or the
// wait would never end.
void SendRequestAndWait(CNvObject* receiver, int32_t kind, const char* timeoutMessage)
{
    CNvWaitObject wait(true, false);
    CNvObject::postEvent(receiver, new CNvFileConvertEngineRequest(kind, &wait));
    if (!wait.Wait(5000)) {
        NvError() << timeoutMessage;
        // The wait object lives on this stack and the receiver holds its address, so returning
        // after the time-out is not possible; the time-out serves to log the delay.
        wait.Wait(NV_WAIT_INFINITE);
    }
}

bool OptionBool(const CNvFileConvertOptions& options, const char* key)
{
    return options.value(QString::fromLatin1(key)).ToBool();
}

// Asks whether the key is present, whatever its value. Defaults are filled in only where the
// caller left the key out, even if the caller gave false.
bool HasOption(const CNvFileConvertOptions& options, const char* key)
{
    return options.contains(QString::fromLatin1(key));
}

// A conversion keeps its source's samples (scaled and cropped, never taken to another matrix or
// range), so the file it writes states the source's own colour description, by FFmpeg's names, for
// the writer; what the source leaves unsaid the writer fills in as the engine reads such a source.
// Options the caller gave stay.
void StateSourceColour(const CNvString& path, SNvVideoStreamInfo stream, CNvFileConvertOptions* options)
{
    // A container may say nothing of the colours its stream's own headers describe (an MP4 without a
    // colour box): then the stream-information pass, which decodes, learns them from the stream.
    if (stream.colourMatrix == AVCOL_SPC_UNSPECIFIED && stream.colourRange == AVCOL_RANGE_UNSPECIFIED) {
        // Needs both matrix and range unsaid, so a stream that states one of them is spared the
        // second probe. The stream parameter is a copy, so the caller's description stays as it
        // was.
        SNvAVFileInfo decoded = {};
        if (NvGetAVFileInfo(path, &decoded, 0, NV_PROBE_ALWAYS_FIND_STREAM_INFO, nullptr) &&
            decoded.videoStreamCount > 0)
            stream = decoded.videoStream;
    }
    // FFmpeg returns a null name for a value it does not know; such a value is left out, as is a
    // key that already has a value.
    const auto state = [options](const char* key, const char* name) {
        if (name && !HasOption(*options, key))
            options->insert(QString::fromLatin1(key), CNvVariant(QString::fromLatin1(name)));
    };
    if (stream.colourMatrix != AVCOL_SPC_RGB && stream.colourMatrix != AVCOL_SPC_UNSPECIFIED)
        state("video-color-matrix", av_color_space_name(AVColorSpace(stream.colourMatrix)));
    if (stream.colourRange == AVCOL_RANGE_MPEG || stream.colourRange == AVCOL_RANGE_JPEG)
        state("video-color-range", av_color_range_name(AVColorRange(stream.colourRange)));
    // 0 is reserved in both tables: a stream that says 0 says nothing.
    if (stream.colourPrimaries != 0 && stream.colourPrimaries != AVCOL_PRI_UNSPECIFIED)
        state("video-color-primaries", av_color_primaries_name(AVColorPrimaries(stream.colourPrimaries)));
    if (stream.colourTransfer != 0 && stream.colourTransfer != AVCOL_TRC_UNSPECIFIED)
        state("video-color-transfer",
              av_color_transfer_name(AVColorTransferCharacteristic(stream.colourTransfer)));
}

// Sizes in the list pass unchanged, others go up to the next multiple of 16: 1080 stays 1080 where
// a plain rounding would give 1088, and 854 becomes 864. Width and height use different lists, so
// 360 is kept as a height but becomes 368 as a width.
int32_t RoundSize(int32_t value, std::initializer_list<int32_t> kept)
{
    for (int32_t k : kept) {
        if (value == k)
            return value;
    }
    return (value + 15) / 16 * 16;
}

// Atomic minimum: a failed exchange reloads the current value, and the loop ends as soon as the
// stored value is no higher than the new one, whichever thread wrote it.
void LowerCredit(std::atomic<int32_t>* lowest, int32_t value)
{
    int32_t current = lowest->load();
    while (value < current && !lowest->compare_exchange_weak(current, value)) {
    }
}

} // namespace

// Allocators and managers are made first, because the readers and the writer use them through this
// object once their threads deliver events.
CNvFileConvertEngineWorker::CNvFileConvertEngineWorker(CNvFileConvertEngine* engine, const CNvString& cacheFolder)
    : m_engine(engine), m_cacheFolder(cacheFolder)
{
    // The writer converts blocks with the audio copier, found by name in the audio effect table.
    NvRegisterBuiltinAudioEffects();
    NvCreateHostAudioSamplesAllocator(m_samplesAllocator.ReleaseAndGetAddressOf());
    if (m_samplesAllocator)
        NvCreateAudioEffectResourceManager(m_samplesAllocator.Get(), m_audioManager.ReleaseAndGetAddressOf());
    // Prepared and read-back pictures live a few frames each: recycled buffers spare every task
    // (and the first task of a new convertor, as each reverse command makes) the first touch of
    // fresh memory for each of them.
    NvCreateRecyclingHostVideoFrameAllocator(16, m_frameAllocator.ReleaseAndGetAddressOf());
    NvcInitImageConvertContext(&m_convertContext);

    // Created on this thread and then moved to the taken one, so that its events are handled
    // there. Kind 1 means video here and 0, below, audio.
    m_videoReader = new CNvFileConvertEngineReaderWorker(this, 1);
    m_videoReaderThread = NvTakeConvertThread(NV_CONVERT_THREAD_VIDEO_READER, m_videoReader,
                                              QStringLiteral("Video File Reader Thread"), NV_THREAD_PRIORITY_INHERIT);

    m_audioReader = new CNvFileConvertEngineReaderWorker(this, 0);
    m_audioReaderThread = NvTakeConvertThread(NV_CONVERT_THREAD_AUDIO_READER, m_audioReader,
                                              QStringLiteral("Audio File Reader Thread"), NV_THREAD_PRIORITY_INHERIT);

    m_writer = new CNvFileConvertEngineWriter(this);
    m_writer->setObjectName(QStringLiteral("file writer"));
    m_writerThread = NvTakeConvertThread(NV_CONVERT_THREAD_WRITER, m_writer, QStringLiteral("File Writer Thread"),
                                         NV_THREAD_PRIORITY_INHERIT);
}

CNvFileConvertEngineWorker::~CNvFileConvertEngineWorker()
{
    if (m_resampler)
        swr_free(&m_resampler);
    // Readers go before the writer. Each closes its file on its own thread first; returning the
    // thread then deletes the object there and waits for that, so nothing can call back into this
    // worker afterwards.
    SendRequestAndWait(m_videoReader, 3, "Unable to clean up video file reader worker");
    NvReturnConvertThread(NV_CONVERT_THREAD_VIDEO_READER, m_videoReaderThread, m_videoReader);
    SendRequestAndWait(m_audioReader, 3, "Unable to clean up audio file reader worker");
    NvReturnConvertThread(NV_CONVERT_THREAD_AUDIO_READER, m_audioReaderThread, m_audioReader);
    NvReturnConvertThread(NV_CONVERT_THREAD_WRITER, m_writerThread, m_writer);
    // Frames and blocks the stopped threads still had queued for this object give nothing back now.
    CNvObject::removePostedEvents(this);
    ReleaseCacheFiles();
    NvcReleaseImageConvertContext(&m_convertContext);
    // A task still present here is dropped without being handed to the engine as finished.
    delete m_currentTask;
    m_currentTask = nullptr;
    RemovePcmCache();
}

// One fixed name per cache folder, so workers running at the same time need folders of their own.
// An empty result means there is no folder and therefore no cache.
CNvString CNvFileConvertEngineWorker::GetPcmCachePath() const
{
    if (m_cacheFolder.isEmpty())
        return CNvString();
    return m_cacheFolder + QStringLiteral("/cachepcmaudio.pcm");
}

void CNvFileConvertEngineWorker::RemovePcmCache()
{
    const CNvString path = GetPcmCachePath();
    if (!path.isEmpty() && QFile::exists(path))
        QFile::remove(path);
}

// ---------------------------------------------------------------------------------------------
// Credits

bool CNvFileConvertEngineWorker::TakeVideoCredit()
{
    // Subtracts first and undoes it when nothing was left: from 1 the credit is taken and 0
    // remains; from 0 the counter dips to -1, is restored, and the call fails. Checking first and
    // subtracting afterwards would let two threads take the same credit.
    const int32_t before = m_videoCredits.fetch_sub(1);
    if (before < 1) {
        m_videoCredits.fetch_add(1);
        return false;
    }
    // Records what is left after a successful take; the brief dip of a failed one does not count.
    LowerCredit(&m_lowestVideoCredits, before - 1);
    return true;
}

// Same scheme on separate counters, so that a backlog of pictures cannot use up the credits for
// sound.
bool CNvFileConvertEngineWorker::TakeAudioCredit()
{
    const int32_t before = m_audioCredits.fetch_sub(1);
    if (before < 1) {
        m_audioCredits.fetch_add(1);
        return false;
    }
    LowerCredit(&m_lowestAudioCredits, before - 1);
    return true;
}

void CNvFileConvertEngineWorker::ReturnVideoCredit(bool wake)
{
    // The credit must be back before the step is posted. A reader that woke earlier could find
    // none, and since it does not retry it would stay idle.
    m_videoCredits.fetch_add(1);
    if (wake && m_videoReader)
        CNvObject::postEvent(m_videoReader, new CNvEvent(NV_CONVERT_EVENT_READ_STEP));
}

void CNvFileConvertEngineWorker::ReturnAudioCredit(bool wake)
{
    m_audioCredits.fetch_add(1);
    if (wake && m_audioReader)
        CNvObject::postEvent(m_audioReader, new CNvEvent(NV_CONVERT_EVENT_READ_STEP));
}

SNvFileConvertCreditState CNvFileConvertEngineWorker::CreditState() const
{
    // Four separate loads: while the threads run, the values need not belong to the same moment,
    // and a failed take may show for an instant as one credit fewer.
    return {m_videoCredits.load(), m_audioCredits.load(), m_lowestVideoCredits.load(),
            m_lowestAudioCredits.load()};
}

// ---------------------------------------------------------------------------------------------
// Reports from the other threads

void CNvFileConvertEngineWorker::ReportTaskEnd(int64_t code, int64_t value, const CNvString& message)
{
    // Callable from any thread. The exchange from 0 to 1 lets the first report through and drops
    // the later ones until the mark is reset for the next start.
    int32_t expected = 0;
    if (!m_taskEnd.compare_exchange_strong(expected, 1))
        return;
    const int32_t writerCode = m_writerCode.load();
    // For codes up to 0xFFFF a positive writer code takes precedence: if the writer left 12, a
    // report of 0 or 3 goes out as 12. Larger codes pass unchanged.
    const int64_t finalCode = (code <= 0xFFFF && writerCode > 0) ? writerCode : code;
    // Posted, not handled here: ending a task waits for the readers and the writer, and one of
    // them may be the caller.
    CNvObject::postEvent(this, new CNvFileConvertEvent(NV_CONVERT_EVENT_TASK_ENDED, finalCode, value, message));
}

void CNvFileConvertEngineWorker::ReportProgress(int32_t progress)
{
    CNvFileConvertGetter* getter = nullptr;
    int64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The pass that fills the audio cache stays silent, so the listener sees the progress of
        // the final pass alone.
        if (!m_currentTask || !m_currentTask->getter || m_currentTask->stage == 1)
            return;
        // 1.0 is said only when the task has finished well (FinishTask), and a restarted task
        // never takes the getter's progress back.
        progress = std::min(progress, 9999);
        if (progress <= m_lastProgress)
            return;
        // Starts at -1 for a new task, so a first 0 gets through; after that just rising values
        // do.
        m_lastProgress = progress;
        getter = m_currentTask->getter;
        getter->AddRef();
        id = m_currentTask->taskId;
    }
    // Called outside the lock, so the listener may call back into the engine. The extra reference
    // keeps it alive even if the task ends meanwhile. Progress counts in ten-thousandths: 2500 is
    // passed as 0.25.
    getter->OnConvertProgress(id, float(progress) / 10000.0f);
    getter->Release();
}

void CNvFileConvertEngineWorker::NotifyMuteDetected(int64_t start, int64_t end)
{
    CNvFileConvertGetter* getter = nullptr;
    int64_t id = 0;
    {
        // Same pattern as ReportProgress, but without the stage check: silence found during the
        // audio cache pass is reported too.
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_currentTask || !m_currentTask->getter)
            return;
        getter = m_currentTask->getter;
        getter->AddRef();
        id = m_currentTask->taskId;
    }
    getter->OnMuteDetected(id, start, end);
    getter->Release();
}

// ---------------------------------------------------------------------------------------------
// Events

void CNvFileConvertEngineWorker::customEvent(CNvEvent* event)
{
    switch (event->type()) {
    case NV_CONVERT_EVENT_NEXT_TASK:
        TakeNextTask();
        break;
    case NV_CONVERT_EVENT_TASK_ENDED: {
        auto* e = static_cast<CNvFileConvertEvent*>(event);
        OnTaskEnded(e->code, e->value);
        break;
    }
    case NV_CONVERT_EVENT_RESTART_TASK: {
        auto* e = static_cast<CNvFileConvertEvent*>(event);
        OnRestart(e->code, e->value);
        break;
    }
    case NV_CONVERT_EVENT_CANCEL_TASK:
        OnCancel(static_cast<CNvFileConvertEvent*>(event)->value);
        break;
    case NV_CONVERT_EVENT_VIDEO_FRAME: {
        auto* e = static_cast<CNvFileConvertVideoFrameEvent*>(event);
        if (!m_currentTask) {
            NvError() << " current task is invalid!";
            ReturnVideoCredit(true);
            break;
        }
        // Frames of an ending task are discarded, yet their credits go back; StopReadersAndWriter
        // relies on this when it empties the queue.
        if (m_stopped || m_taskEnd.load()) {
            ReturnVideoCredit(true);
            break;
        }
        const NvResult result = ProcessVideoFrame(e->frame, e->time, e->flags);
        // Later frames of a broken conversion tend to fail as well; the mark lasts until
        // StartConvertFile begins another pass.
        if (result != 0 && !m_videoErrorReported) {
            m_videoErrorReported = true;
            ReportTaskEnd(result);
        }
        break;
    }
    case NV_CONVERT_EVENT_AUDIO_SAMPLES: {
        auto* e = static_cast<CNvFileConvertAudioSamplesEvent*>(event);
        if (!m_currentTask || m_stopped || m_taskEnd.load()) {
            ReturnAudioCredit(true);
            break;
        }
        ProcessAudioSample(e->samples, e->time);
        break;
    }
    case NV_CONVERT_EVENT_REQUEST: {
        auto* request = static_cast<CNvFileConvertEngineRequest*>(event);
        if (request->kind == 1 || request->kind == 2) {
            // Must come before the lock: it waits for threads whose reports take m_lock, and
            // holding it here could block both sides.
            StopReadersAndWriter();
            std::lock_guard<std::mutex> lock(m_lock);
            delete m_currentTask;
            m_currentTask = nullptr;
        }
        RemovePcmCache();
        // The reply comes last, so the sender continues with the threads stopped and the cache
        // file removed.
        request->Reply();
        break;
    }
    default:
        break;
    }
}

void CNvFileConvertEngineWorker::TakeNextTask()
{
    // Nothing is lost by returning: FinishCurrentTask posts this event again once the running task
    // is done.
    if (m_currentTask) {
        NvDebug() << "current task is not complete!";
        return;
    }
    // The popped task belongs to this worker until it is deleted or handed back through
    // FinishTask.
    SNvFileConvertTask* task = m_engine->PopTask();
    if (!task)
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_currentTask = task;
        m_lastProgress = -1;
    }
    m_engine->SetRunningTaskId(task->taskId);
    m_stopped = false;
    // Cleared before the start, so that a failure of the start itself can be reported below.
    m_taskEnd.store(0);

    CNvFileConvertOptions options = task->options;
    // Reversed audio takes two passes. The first writes the sound alone to the PCM cache, using a
    // changed copy of the options; the task keeps its own, which the second pass needs.
    if (OptionBool(options, "convert_reverse_cache_audio_stream") && !OptionBool(options, "convert_no_audio")) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            task->stage = 1;
        }
        options.insert(QStringLiteral("convert_no_video"), CNvVariant(true));
        options.insert(QStringLiteral("convert_pcm_file"), CNvVariant(true));
        // Switched off for this pass, or StartConvertFile would look for the cache that is yet to
        // be written.
        options.insert(QStringLiteral("convert_reverse_cache_audio_stream"), CNvVariant(false));
    }
    bool started = StartConvertFile(task, options);
    // A cache pass that cannot start falls back to the full conversion. A source without sound is
    // such a case: with video switched off it has no stream left, while the second attempt
    // converts its pictures.
    if (!started && task->stage == 1) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            task->stage = 0;
        }
        started = StartConvertFile(task, task->options);
    }
    if (!started) {
        NvError() << "File Convert: StartConvertFile failed taskid:" << task->taskId;
        // Goes through the normal end event, because a start that failed late may already have set
        // a reader running; the handler stops it.
        ReportTaskEnd(NV_CONVERT_CODE_FAILED);
    }
}

// Sets up one pass, be it the first, the second or a restart. False covers what is found wrong
// here; opening errors of readers and writer arrive later as reported codes. The options are
// copied, so additions made below do not reach the task.
bool CNvFileConvertEngineWorker::StartConvertFile(SNvFileConvertTask* task, const CNvFileConvertOptions& taskOptions)
{
    CNvFileConvertOptions options = taskOptions;
    // A code left from the previous pass would otherwise override the result of this one in
    // ReportTaskEnd.
    m_writerCode.store(0);
    m_videoErrorReported = false;
    if (task->sourcePath.isEmpty() || task->targetPath.isEmpty()) {
        NvError() << "StartConvertFile current task file is invalid, src:" << task->sourcePath << " dst"
                  << task->targetPath;
        return false;
    }
    int32_t flags = 0;
    if (OptionBool(options, "convert_no_video"))
        flags |= NV_CONVERT_FLAG_NO_VIDEO;
    if (OptionBool(options, "convert_no_audio"))
        flags |= NV_CONVERT_FLAG_NO_AUDIO;
    if (OptionBool(options, "convert_disable_hardware_encoder"))
        flags |= NV_CONVERT_FLAG_NO_HW_ENCODER;
    if (OptionBool(options, "convert_disable_android_media_muxer"))
        flags |= NV_CONVERT_FLAG_NO_MEDIA_MUXER;
    m_framesInMemory = std::max(0, options.value(QStringLiteral("convert_max_cache_size_in_memory")).ToInt());

    SNvAVFileInfo info = {};
    // A source that cannot be probed (missing, unreadable) is left to the readers, whose failure to
    // open it ends the task with the reader code.
    const bool probed = NvGetAVFileInfo(task->sourcePath, &info, 0, 0, nullptr);
    // Clears whatever a failed probe may have filled in; the code below then works with zeros and
    // its own fallbacks.
    if (!probed)
        info = SNvAVFileInfo{};
    if (probed && info.mediaKind == NV_MEDIA_KIND_IMAGE) {
        NvError() << "File convert can not support image!";
        return false;
    }
    // Streams are ruled out only after a successful probe; otherwise both are attempted.
    if (probed && info.videoStreamCount <= 0)
        flags |= NV_CONVERT_FLAG_NO_VIDEO;
    if (probed && info.audioStreamCount <= 0)
        flags |= NV_CONVERT_FLAG_NO_AUDIO;
    if ((flags & NV_CONVERT_FLAG_NO_VIDEO) && (flags & NV_CONVERT_FLAG_NO_AUDIO)) {
        NvError() << "File convert: source file no valid stream!";
        return false;
    }
    if (!m_writer) {
        NvError() << "File convert: current file writer worker is null";
        return false;
    }

    // Per-task state.
    m_fromTime = task->fromTime;
    m_toTime = task->toTime;
    m_readerFlags = task->reverse ? NV_CONVERT_READER_BACKWARDS : 0;
    m_outputTime = 0;
    m_segmentRequestStart = NV_CONVERT_NO_TIME;
    m_sourcePath = task->sourcePath;
    m_videoResolution = SNvVideoResolution{};
    m_audioResolution = SNvAudioResolution{};
    m_audioSamplesWritten = 0;
    if (m_resampler)
        swr_free(&m_resampler);
    m_cropDecided = false;
    ReleaseCacheFiles();
    m_videoEnded = false;
    m_audioEnded = false;
    m_segmentRequestPending = false;
    m_pcmCacheBeingRead.clear();

    // With no probed duration the requested end serves as the limit.
    const int64_t duration = probed ? info.duration : std::max<int64_t>(m_toTime, 0);
    // Out-of-range positions are corrected, not refused: with a duration of 10000000, a start of
    // 12000000 becomes 0 and an end of 0 becomes 10000000.
    if (duration < m_fromTime || m_fromTime < 0) {
        NvWarning() << "File convert: position is invalid, chage to 0";
        m_fromTime = 0;
    }
    if (duration < m_toTime || m_toTime < 1) {
        NvWarning() << "File convert: position is invalid, chage to duration";
        m_toTime = duration;
    }
    // The container can last longer than its pictures. When video is converted, the range ends
    // with the video stream, for the sound too.
    if (!(flags & NV_CONVERT_FLAG_NO_VIDEO) && info.videoStream.duration > 0 &&
        info.videoStream.duration < m_toTime)
        m_toTime = info.videoStream.duration;
    // An empty or inverted range would run with a zero or negative duration.
    if (m_toTime <= m_fromTime) {
        NvError() << "File convert: from positon and to position is invalid";
        return false;
    }
    m_previousSourceTime = m_toTime;
    m_segmentFirstFrameTime = m_toTime;
    m_segmentEnd = m_toTime;
    m_audioFromPcmCache = false;

    // Both passes of a reversed task with reversed audio agree on the channel count: the cache
    // holds what the PCM writer takes (one or two channels) and is read back with that count.
    const bool reversedAudio = OptionBool(task->options, "convert_reverse_cache_audio_stream");

    if (!(flags & NV_CONVERT_FLAG_NO_VIDEO)) {
        if (!m_videoReader) {
            NvError() << "File convert: current file reader worker is null";
            return false;
        }
        const SNvVideoStreamInfo& stream = info.videoStream;
        // Pixel aspect is applied first, then the custom height. A 1440x1080 source with 4:3
        // pixels becomes (5760 + 1) / 3 = 1920 wide; a custom height of 720 then gives (1920 * 720
        // + 540) / 1080 = 1280.
        int32_t width = stream.width;
        int32_t height = stream.height;
        // Anamorphic sources are written at their display width with square pixels.
        if (stream.pixelAspectRatio.num > 0 && stream.pixelAspectRatio.den > 0 &&
            stream.pixelAspectRatio.num != stream.pixelAspectRatio.den)
            width = int32_t((int64_t(width) * stream.pixelAspectRatio.num + stream.pixelAspectRatio.den / 2) /
                            stream.pixelAspectRatio.den);
        m_videoResolution.pixelAspectNum = 1;
        m_videoResolution.pixelAspectDen = 1;
        m_videoResolution.proxyScaleNum = 1;
        m_videoResolution.proxyScaleDen = 1;
        m_videoResolution.hdrMode = 0;
        // HDR is kept on request only. Encoder and transfer are filled in where the caller named
        // none, and the transfer set here also decides the reader flag below.
        if (stream.hdrTransfer != NV_HDR_TRANSFER_SDR && OptionBool(options, "convert_enable_hdr_convert")) {
            if (!HasOption(options, "video-encoder-name"))
                options.insert(QStringLiteral("video-encoder-name"), CNvVariant(QStringLiteral("hevc")));
            if (!HasOption(options, "video-color-transfer"))
                options.insert(QStringLiteral("video-color-transfer"),
                               CNvVariant(stream.hdrTransfer == NV_HDR_TRANSFER_PQ ? QStringLiteral("st2084")
                                                                                  : QStringLiteral("hlg")));
            m_videoResolution.hdrMode = 1;
        }
        const uint32_t customHeight = options.value(QStringLiteral("convert_custom_video_height")).ToUInt();
        // Scales down, never up: a height at or above the source's is ignored.
        if (customHeight > 1 && int64_t(customHeight) < height && height > 0) {
            width = int32_t((int64_t(width) * customHeight + height / 2) / height);
            // Replaced after the width, whose calculation needs the old height.
            height = int32_t(customHeight);
        }
        m_videoResolution.width = RoundSize(width, {540, 640, 720, 960, 1080, 1280, 1920, 2160, 3840});
        m_videoResolution.height = RoundSize(height, {360, 480, 540, 640, 720, 960, 1080, 1920, 2160});
        if (OptionBool(options, "convert_disable_hardware_video_decoder"))
            m_readerFlags |= NV_CONVERT_READER_NO_HW_DECODER;
        // An SDR source is written as it is; an HDR one either keeps its curve through the HDR set-up
        // above or is brought to SDR by the readers, whose pictures then are the engine's own.
        if (m_videoResolution.hdrMode == 0 && stream.hdrTransfer == NV_HDR_TRANSFER_SDR)
            StateSourceColour(task->sourcePath, stream, &options);
        if (HasOption(options, "video-color-transfer")) {
            const CNvString transfer = options.value(QStringLiteral("video-color-transfer")).ToString();
            if (transfer == "st2084" || transfer == "hlg" || transfer == "hlg dolby vision")
                m_readerFlags |= NV_CONVERT_READER_HDR_AS_DECODED;
        }
        int64_t readerStart = m_fromTime;
        // A reversed task begins with its last second: an end of 10000000 starts at 9000000, but
        // not before the start of the range.
        if (task->reverse)
            readerStart = std::max(m_fromTime, m_toTime - 1000000);
        int32_t readerFlags = m_readerFlags;
        // The presence of the key counts, not its value. OnRestart adds it when the writer asks
        // for 8-bit output.
        if (HasOption(options, "hevc_8bit_encode"))
            readerFlags &= ~NV_CONVERT_READER_HDR_AS_DECODED;
        m_videoReader->PostStart(task->sourcePath, readerStart, m_toTime, readerFlags, task->options);
        if (task->reverse)
            m_firstSegmentStart = readerStart;
    }

    if (!(flags & NV_CONVERT_FLAG_NO_AUDIO)) {
        if (!m_audioReader) {
            NvError() << "File convert: current file reader worker is null";
            return false;
        }
        const SNvAudioStreamInfo& stream = info.audioStreams[0];
        m_audioResolution.sampleRate = stream.sampleRate;
        m_audioResolution.sampleFormat = -1;
        m_audioResolution.channelCount = stream.channelCount;
        const int32_t customRate = options.value(QStringLiteral("convert_custom_audio_samplerate")).ToInt();
        // Custom rates from 8001 to 127999 are taken. The checks that follow then bring the
        // source's own rate into the same span: 8000, or the 0 of an unprobed source, becomes
        // 44100, and 192000 becomes 96000.
        if (customRate > 8000 && customRate < 128000)
            m_audioResolution.sampleRate = customRate;
        if (m_audioResolution.sampleRate <= 8000)
            m_audioResolution.sampleRate = 44100;
        else if (m_audioResolution.sampleRate >= 128000)
            m_audioResolution.sampleRate = 96000;
        const int32_t customChannels = options.value(QStringLiteral("convert_custom_audio_channel")).ToInt();
        // Channels can be reduced but not added: six with a custom count of 2 become two, while a
        // mono source stays mono.
        if (customChannels > 0 && customChannels < m_audioResolution.channelCount)
            m_audioResolution.channelCount = customChannels;
        if (reversedAudio)
            m_audioResolution.channelCount = std::min(m_audioResolution.channelCount, 2);

        CNvString input = task->sourcePath;
        int64_t start = m_fromTime;
        int64_t end = m_toTime;
        CNvFileConvertOptions readerOptions;
        // True in the second pass alone, which reads the sound from the cache while the pictures
        // still come from the source.
        if (OptionBool(options, "convert_reverse_cache_audio_stream")) {
            m_audioFromPcmCache = true;
            input = GetPcmCachePath();
            if (input.isEmpty() || !QFile::exists(input)) {
                NvError() << "File convert: audio cache file is missing";
                return false;
            }
            // Remembered so that StopReadersAndWriter deletes the file once this pass is over.
            m_pcmCacheBeingRead = input;
            // The cache holds just the converted range, so its times begin at 0: a range from
            // 2000000 to 5000000 is read as 0 to 3000000.
            start = 0;
            end = m_toTime - m_fromTime;
            readerOptions.insert(QStringLiteral("convert_reverse_cache_audio_stream"), CNvVariant(true));
            // The PCM reader is told the format through its options. These values must match those
            // of the pass that wrote the cache, so both passes derive them by the same steps.
            readerOptions.insert(QStringLiteral("convert_custom_audio_samplerate"),
                                 CNvVariant(uint32_t(m_audioResolution.sampleRate)));
            readerOptions.insert(QStringLiteral("convert_custom_audio_channel"),
                                 CNvVariant(uint32_t(m_audioResolution.channelCount)));
        }
        m_audioReader->PostStart(input, start, end, 0, readerOptions);
    }

    m_writerSynchronised = false;
    if (info.videoStreamCount > 0 && info.videoStream.displayRotation != 0 &&
        !HasOption(options, "video-stream-rotation"))
        options.insert(QStringLiteral("video-stream-rotation"), CNvVariant(info.videoStream.displayRotation));

    CNvString target = task->targetPath;
    // The first pass writes to the cache, not to the task's target; an old cache is removed before
    // the writer starts.
    if (task->stage == 1) {
        target = GetPcmCachePath();
        if (target.isEmpty()) {
            NvError() << "File convert: no cache folder for the audio cache";
            return false;
        }
        if (QFile::exists(target))
            QFile::remove(target);
    }
    // Posted after the readers' start without risk to the order: what they send waits in this
    // thread's queue until this method returns. The writer's time line starts at 0, whatever the
    // position in the source.
    m_writer->PostStart(target, 0, m_toTime - m_fromTime, m_videoResolution, task->frameRate, m_audioResolution,
                        options, flags, task->fileWriter);
    return true;
}

void CNvFileConvertEngineWorker::OnTaskEnded(int64_t code, int64_t value)
{
    // Stopping comes first on every path, because a restart, a second pass and the next task all
    // reuse the same readers and writer.
    StopReadersAndWriter();
    if (!m_currentTask)
        return;
    if (code == NV_CONVERT_RESTART_OPERATING_RATE || code == NV_CONVERT_RESTART_8BIT ||
        code == NV_CONVERT_RESTART_NO_HDR) {
        CNvObject::postEvent(this, new CNvFileConvertEvent(NV_CONVERT_EVENT_RESTART_TASK, code, value));
        return;
    }
    bool secondPass = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The second pass reads the cache the first one wrote; a first pass that failed (a short
        // write, a read error) left no usable cache, so the task ends with its code instead.
        if (m_currentTask->stage == 1 && code == 0) {
            m_currentTask->stage = 0;
            secondPass = true;
        }
    }
    if (secondPass) {
        // Code 0 marks the second pass: OnRestart then changes no option and uses the task's own,
        // which still ask for the cached sound.
        CNvObject::postEvent(this, new CNvFileConvertEvent(NV_CONVERT_EVENT_RESTART_TASK, 0, 0));
        return;
    }
    FinishCurrentTask(int32_t(code));
}

void CNvFileConvertEngineWorker::FinishCurrentTask(int32_t code)
{
    SNvFileConvertTask* task = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Taken out under the lock, so a late progress report finds no task instead of one about
        // to be handed over.
        task = std::exchange(m_currentTask, nullptr);
    }
    RemovePcmCache();
    if (task) {
        task->completionCode = code;
        m_engine->FinishTask(task);
    }
    // Posted even if there was no task, so the queue keeps moving.
    CNvObject::postEvent(this, new CNvEvent(NV_CONVERT_EVENT_NEXT_TASK));
}

void CNvFileConvertEngineWorker::OnRestart(int64_t code, int64_t value)
{
    if (!m_currentTask) {
        NvError() << "current restart task is invalid!";
        CNvObject::postEvent(this, new CNvEvent(NV_CONVERT_EVENT_NEXT_TASK));
        return;
    }
    CNvFileConvertOptions options = m_currentTask->options;
    if (code == NV_CONVERT_RESTART_OPERATING_RATE) {
        int32_t rate = 0;
        // Picks the highest candidate strictly below the reported value: 240 gives 180, 180 gives
        // 120, and 120 or less switches the setting off. Repeated restarts thus step down and come
        // to an end.
        for (int32_t candidate : {120, 180, 240}) {
            if (candidate < value)
                rate = candidate;
        }
        if (rate > 0) {
            NvWarningF("Re-compile timeline with operating-rate=%d", rate);
            options.insert(QStringLiteral("use-operating-rate"), CNvVariant(true));
            options.insert(QStringLiteral("operating-rate"), CNvVariant(rate));
        } else {
            NvWarning() << "Re-compile timeline with operating-rate disabled";
            options.insert(QStringLiteral("use-operating-rate"), CNvVariant(false));
        }
    } else if (code == NV_CONVERT_RESTART_8BIT) {
        NvWarning() << "File writer not support 10bit, switch to 8Bit";
        options.insert(QStringLiteral("hevc_8bit_encode"), CNvVariant(true));
    } else if (code == NV_CONVERT_RESTART_NO_HDR) {
        options.insert(QStringLiteral("convert_enable_hdr_convert"), CNvVariant(false));
    }
    // A restart keeps its adjustments for any later restart of the same task.
    if (code != 0)
        m_currentTask->options = options;
    // Both marks must be cleared before the start, or the frames of the new pass would be
    // discarded on arrival.
    m_stopped = false;
    m_taskEnd.store(0);
    if (!StartConvertFile(m_currentTask, options))
        FinishCurrentTask(NV_CONVERT_CODE_FAILED);
}

void CNvFileConvertEngineWorker::OnCancel(int64_t taskId)
{
    // The task may have finished while the cancel event was queued; the next one must not be
    // stopped in its place.
    if (!m_currentTask || m_currentTask->taskId != taskId)
        return;
    // Set before stopping, so that reports from the threads are dropped and cannot end the task
    // with another code.
    m_taskEnd.store(1);
    StopReadersAndWriter();
    FinishCurrentTask(NV_CONVERT_CODE_CANCELLED);
}

// Brings the three threads to rest in the order of the data: readers, then what they had queued
// here, then the writer. It waits for each, so it has to run on the worker's own thread.
void CNvFileConvertEngineWorker::StopReadersAndWriter()
{
    // Acts at once on steps queued ahead of the request, which would otherwise each read another
    // frame. It can be lifted after the reply, as the reader is marked stopped by then.
    m_videoReader->SetPaused(true);
    SendRequestAndWait(m_videoReader, 1, "Unable to stop video file reader ");
    m_videoReader->SetPaused(false);
    m_audioReader->SetPaused(true);
    SendRequestAndWait(m_audioReader, 2, "Unable to stop audio file reader ");
    m_audioReader->SetPaused(false);

    // What the readers posted before they stopped: dropped, credits back.
    const int32_t taskEnd = m_taskEnd.exchange(1);
    // Delivers the queued frames now, while the end mark makes customEvent discard them. Left in
    // the queue, they would reach the next pass as if they were its own.
    CNvObject::sendPostedEvents(this, NV_CONVERT_EVENT_VIDEO_FRAME);
    CNvObject::sendPostedEvents(this, NV_CONVERT_EVENT_AUDIO_SAMPLES);
    m_taskEnd.store(taskEnd);

    m_writer->SetStopping(true);
    SendRequestAndWait(m_writer, 2, "Unable to stop file writer ");
    m_writer->SetStopping(false);

    // Anything that still arrives is dropped until TakeNextTask or OnRestart clears this.
    m_stopped = true;
    m_taskEnd.store(0);
    m_cropDecided = false;
    ReleaseCacheFiles();
    // Empty after the pass that writes the cache, so that file survives for the second pass; it is
    // set while the cache is being read.
    if (!m_pcmCacheBeingRead.isEmpty()) {
        if (QFile::exists(m_pcmCacheBeingRead))
            QFile::remove(m_pcmCacheBeingRead);
        m_pcmCacheBeingRead.clear();
    }
}

// Covers the file in use and both lists, giving up one reference for each. Everything is cleared
// afterwards, so start, stop and destructor can all call it.
void CNvFileConvertEngineWorker::ReleaseCacheFiles()
{
    if (m_currentCacheFile) {
        m_currentCacheFile->Close();
        m_currentCacheFile->Release();
        m_currentCacheFile = nullptr;
    }
    for (CNvVideoFrameCacheFile* file : m_freeCacheFiles) {
        file->ClearIndex();
        file->FreeScratch();
        file->Close();
        file->Release();
    }
    m_freeCacheFiles.clear();
    for (CNvVideoFrameCacheFile* file : m_filledCacheFiles) {
        file->Close();
        file->Release();
    }
    m_filledCacheFiles.clear();
}
