// The conversion's writer object on "File Writer Thread": makes the task's file writer, converts
// and re-blocks the audio, thins the video to a custom rate, writes both streams interleaved by
// time, reports progress and silent stretches, and finishes the file when both inputs have ended.
//
// A task that does not finish (cancelled, failed, its engine destroyed) is never flushed into a
// file: the FFmpeg writer writes under a temporary name beside the target and removes it unless it
// was finished, so no truncated target appears and a file already at the target stays untouched.

#include "engine/audio/nv_audio_copier.h"
#include "engine/effects/nv_audio_effect.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_path.h"
#include "engine/foundation/nv_rational.h"
#include "engine/media/frames/nv_audio_sample_utils.h"
#include "engine/media/frames/nv_host_audio_samples.h"
#include "engine/output/nv_ffmpeg_file_writer.h"
#include "engine/output/nv_file_convert_events.h"
#include "engine/output/nv_file_convert_worker.h"
#include "engine/output/nv_pcm_file.h"

#include <QFile>

#include <cmath>
#include <cstdlib>

namespace {

// Start compares StartWriting's result with these two codes only after its NV_FAILED test, so they
// matter when the writer answers without a plain failure. Either one, on an HDR task, sets
// m_hdrFailureKind and ends the attempt with a restart code instead of a general failure.
constexpr NvResult kHdrUnsupported = NvResult(0x8888000);
constexpr NvResult kTenBitUnsupported = NvResult(0x8888001);

} // namespace

CNvFileConvertEngineWriter::CNvFileConvertEngineWriter(CNvFileConvertEngineWorker* worker) : m_worker(worker) {}

CNvFileConvertEngineWriter::~CNvFileConvertEngineWriter()
{
    // Stops without notifying, so no end of task is reported from a destructor. An unfinished PCM
    // cache is still removed, and queued frames and blocks still give back their credits, which is
    // why m_worker must outlive this object.
    StopWriter(false);
    // The factory was given a plain pointer to this object in Start. It is cleared after the
    // writer has been let go, so a factory kept alive elsewhere does not call into a destroyed
    // object.
    if (m_factory)
        m_factory->SetCallback(nullptr);
}

// Packs the whole task into one event for customEvent, which passes it to OnStart. The arguments
// are stored in the event because the call returns before the start has been handled, so a failure
// to start shows up only through the worker's reports.
void CNvFileConvertEngineWriter::PostStart(const CNvString& target, int64_t start, int64_t duration,
                                           const SNvVideoResolution& video, const SNvRational& frameRate,
                                           const SNvAudioResolution& audio, const CNvFileConvertOptions& options,
                                           int32_t flags, INvAVFileWriter* fileWriter)
{
    auto* event = new CNvFileConvertStartEvent();
    event->target = target;
    event->start = start;
    event->duration = duration;
    event->videoResolution = video;
    event->frameRate = frameRate;
    event->audioResolution = audio;
    event->options = options;
    event->flags = flags;
    if (fileWriter) {
        // The event needs a reference of its own, as the caller may drop its writer before the
        // event is handled.
        fileWriter->AddRef();
        event->fileWriter = fileWriter;
    }
    CNvObject::postEvent(this, event);
}

// Frames and blocks take the same event route as the start and the end marks. The sender must post
// them after PostStart and before the matching end, since OnVideoFrame and OnAudioSamples discard
// what reaches them outside that span.
void CNvFileConvertEngineWriter::PostVideoFrame(INvVideoFrame* frame, int64_t time)
{
    CNvObject::postEvent(this, new CNvFileConvertVideoFrameEvent(frame, time, 0));
}

void CNvFileConvertEngineWriter::PostAudioSamples(INvAudioSamples* block, int64_t time)
{
    CNvObject::postEvent(this, new CNvFileConvertAudioSamplesEvent(block, time, 0));
}

void CNvFileConvertEngineWriter::PostVideoEnd()
{
    CNvObject::postEvent(this, new CNvEvent(NV_CONVERT_EVENT_VIDEO_END));
}

void CNvFileConvertEngineWriter::PostAudioEnd()
{
    CNvObject::postEvent(this, new CNvEvent(NV_CONVERT_EVENT_AUDIO_END));
}

// Gives one video credit back to the worker. Each frame posted here has to lead to one such call,
// whether it is written, dropped or left in the queue at a stop; a missed call would leave the
// worker one credit short for good.
void CNvFileConvertEngineWriter::OnVideoFrameReleased()
{
    m_worker->ReturnVideoCredit(true);
}

void CNvFileConvertEngineWriter::OnAudioSamplesReleased()
{
    m_worker->ReturnAudioCredit(true);
}

// Records the error code on the worker and drops the message text. The task is not ended here.
void CNvFileConvertEngineWriter::OnWriterError(const CNvString&)
{
    m_worker->SetWriterError(NV_CONVERT_CODE_WRITER_ERROR);
}

void CNvFileConvertEngineWriter::customEvent(CNvEvent* event)
{
    switch (event->type()) {
    case NV_CONVERT_EVENT_WRITER_START:
        OnStart(static_cast<CNvFileConvertStartEvent*>(event));
        break;
    case NV_CONVERT_EVENT_VIDEO_FRAME: {
        auto* e = static_cast<CNvFileConvertVideoFrameEvent*>(event);
        OnVideoFrame(e->frame, e->time);
        break;
    }
    case NV_CONVERT_EVENT_AUDIO_SAMPLES: {
        auto* e = static_cast<CNvFileConvertAudioSamplesEvent*>(event);
        OnAudioSamples(e->samples, e->time);
        break;
    }
    case NV_CONVERT_EVENT_VIDEO_END:
    case NV_CONVERT_EVENT_AUDIO_END:
        // An end mark counts only while a task is running, so a late one that arrives after a stop
        // does not touch a writer that is gone.
        if (m_audioManager && IsRunning() && !m_stopping.load())
            OnStreamEnd(event->type() == NV_CONVERT_EVENT_VIDEO_END);
        break;
    case NV_CONVERT_EVENT_REQUEST: {
        auto* request = static_cast<CNvFileConvertEngineRequest*>(event);
        // Kind 1 stops and reports the end of the task, kind 2 stops silently, and other kinds do
        // nothing but reply. The reply comes last, so a requester that waits for it knows the
        // writer has been released by then.
        if (request->kind == 1)
            StopWriter(true);
        else if (request->kind == 2)
            StopWriter(false);
        request->Reply();
        break;
    }
    default:
        break;
    }
}

void CNvFileConvertEngineWriter::OnStart(CNvFileConvertStartEvent* start)
{
    // Allocator and effect manager are made anew for each task. The other handlers take a null
    // m_audioManager as a sign that no task was set up, so a failure to create it also keeps
    // frames and blocks out.
    m_allocator.Reset();
    m_audioManager.Reset();
    NvCreateHostAudioSamplesAllocator(m_allocator.ReleaseAndGetAddressOf());
    if (m_allocator)
        NvCreateAudioEffectResourceManager(m_allocator.Get(), m_audioManager.ReleaseAndGetAddressOf());
    // Both are cleared before Start runs, because Start sets m_hdrFailureKind and
    // ReportWriterFailure then reads it to choose the code. Clearing m_failureReported lets this
    // task report one failure of its own.
    m_failureReported = false;
    m_hdrFailureKind = 0;
    if (!m_allocator || !m_audioManager || !Start(start))
        ReportWriterFailure();
}

// Builds and starts the writer in local variables and fills the task's members only once
// StartWriting has succeeded. A failure on the way therefore leaves m_fileWriter null and
// m_stopped unchanged, and the local pointer lets the half-made writer go.
bool CNvFileConvertEngineWriter::Start(CNvFileConvertStartEvent* start)
{
    if (m_fileWriter) {
        NvError() << "You must stop the previous file writer before starting a new one!";
        return false;
    }
    const int32_t flags = start->flags;
    if ((flags & NV_CONVERT_FLAG_NO_VIDEO) && (flags & NV_CONVERT_FLAG_NO_AUDIO)) {
        NvError() << "Not any video or audio stream to be writed!";
        return false;
    }
    const CNvFileConvertOptions& options = start->options;
    const bool pcm = options.contains(QStringLiteral("convert_pcm_file"));
    // The factory is made on first use and kept for later tasks. A PCM cache or a supplied writer
    // does without it.
    if (!pcm && !start->fileWriter) {
        if (!m_factory) {
            const NvResult result = CreateFFmpegFileWriterFactory(m_factory.ReleaseAndGetAddressOf());
            if (NV_FAILED(result) || !m_factory) {
                NvErrorF("Failed to create ffmpeg file writer factory! errno=0x%d", int(result));
                return false;
            }
            m_factory->SetCallback(this);
        }
    }
    // The folder is made only where a file is written at the target path by this task's own
    // writer; a supplied writer looks after its own output.
    if ((pcm || !start->fileWriter) && !NvEnsureParentPath(start->target))
        return false;

    const float threshold = options.value(QStringLiteral("convert_detected_mute_threshold")).ToFloat();
    const CNvString transfer = options.value(QStringLiteral("video-color-transfer")).ToString();
    const int32_t hdrKind = transfer == "st2084" ? 1 : (transfer == "hlg" || transfer == "hlg dolby vision") ? 2 : 0;
    const bool eightBit = options.value(QStringLiteral("hevc_8bit_encode")).ToBool();
    // The writer object serves several tasks, so a map left from the last one must not reach this
    // one.
    m_channelMap.clear();

    // The audio-cache pass always writes the PCM cache, even for a task that supplies its own
    // writer: that writer is meant for the task's output, which the second pass makes.
    CNvComPtr<INvAVFileWriter> writer;
    if (pcm) {
        NvCreatePCMFileWriter(start->target, options, 0, writer.ReleaseAndGetAddressOf());
    } else if (start->fileWriter) {
        writer = CNvComPtr<INvAVFileWriter>(start->fileWriter);
    } else {
        const NvResult result = m_factory->CreateWriter(start->target, options, flags | NV_CONVERT_FLAG_CONVERT,
                                                        writer.ReleaseAndGetAddressOf());
        if (NV_FAILED(result) || !writer) {
            NvError() << "Failed to create file writer for " << start->target << ", errno=" << result;
            return false;
        }
    }
    if (!writer) {
        NvError() << "Failed to create file writer for " << start->target << ", errno=" << int(NV_E_FAIL);
        return false;
    }

    // Stays at -1 for a task without video; otherwise it becomes the format announced to the
    // writer in AddVideoStream.
    int32_t pixelFormat = -1;
    if (!(flags & NV_CONVERT_FLAG_NO_VIDEO)) {
        if (writer->AcceptsGpuFrames()) {
            pixelFormat = NV_PIXFMT_GPU_RGBA8;
        } else {
            CNvVector<int32_t> formats;
            writer->GetSupportedVideoPixelFormats(&formats);
            if (formats.isEmpty()) {
                NvError() << "Couldn't find a valid input video pixel format!";
                return false;
            }
            // Ten-bit input is asked for only when the transfer is an HDR one and eight-bit
            // encoding was not requested. With YUV420P and P010 on offer, "hlg" picks P010, while
            // "hlg" with hevc_8bit_encode picks YUV420P.
            if (hdrKind != 0 && !eightBit) {
                if (formats.contains(NV_PIXFMT_YUV420P10))
                    pixelFormat = NV_PIXFMT_YUV420P10;
                else if (formats.contains(NV_PIXFMT_P010))
                    pixelFormat = NV_PIXFMT_P010;
            }
            // Also reached by an HDR task whose writer offers neither ten-bit format. Planar 4:2:0
            // is preferred, then YUYV, then whatever the writer lists first.
            if (pixelFormat < 0) {
                if (formats.contains(NV_PIXFMT_YUV420P))
                    pixelFormat = NV_PIXFMT_YUV420P;
                else if (formats.contains(NV_PIXFMT_YUYV422))
                    pixelFormat = NV_PIXFMT_YUYV422;
                else
                    pixelFormat = formats.first();
            }
        }
        const int32_t rotation = options.value(QStringLiteral("video-stream-rotation")).ToInt();
        const NvResult result = writer->AddVideoStream(start->videoResolution, start->frameRate, pixelFormat, rotation);
        if (NV_FAILED(result)) {
            NvErrorF("Failed to add video stream for %s, errno=0x%x", qUtf8Printable(start->target), unsigned(result));
            return false;
        }
    }

    // A local copy, bent to what the writer accepts and stored in m_audioResolution at the end.
    // ConvertAudioSamples then brings each block to this format and channel count. The sample rate
    // is left as asked, so incoming blocks must already have it.
    SNvAudioResolution audio = start->audioResolution;
    if (!(flags & NV_CONVERT_FLAG_NO_AUDIO)) {
        CNvVector<int32_t> formats;
        writer->GetSupportedAudioSampleFormats(&formats);
        if (formats.isEmpty()) {
            NvError() << "Couldn't find a valid input audio sample format!";
            return false;
        }
        if (!formats.contains(audio.sampleFormat))
            audio.sampleFormat = formats.first();
        CNvVector<int32_t> counts;
        writer->GetSupportedAudioChannelCounts(&counts);
        if (counts.isEmpty()) {
            NvError() << "Couldn't find a valid input audio channel count!";
            return false;
        }
        if (!counts.contains(audio.channelCount))
            audio.channelCount = counts.first();
        const CNvString map = options.value(QStringLiteral("convert_audio_channel_map")).ToString();
        if (!map.isEmpty()) {
            // Each entry names the source channel for one output channel: "left,right" gives {0,
            // 1} and "right,right" gives {1, 1}. An unknown entry is logged and skipped, which
            // makes the map shorter.
            for (const QString& entry : map.split(',')) {
                if (entry == "left")
                    m_channelMap.append(0);
                else if (entry == "right")
                    m_channelMap.append(1);
                else
                    NvError() << "Not support audio channel map:" << entry;
            }
            if (m_channelMap.size() != audio.channelCount) {
                NvError() << "Audio channel map is not same output channel count! output ch:" << audio.channelCount;
                // Extra entries are cut off, so "left,left,right" for two channels becomes {0, 0}.
                // A short map is only logged and goes on as it is.
                if (m_channelMap.size() > audio.channelCount)
                    m_channelMap.resize(audio.channelCount);
            }
        }
        const NvResult result = writer->AddAudioStream(audio);
        if (NV_FAILED(result)) {
            NvErrorF("Failed to add audio stream for %s, errno=0x%x", qUtf8Printable(start->target), unsigned(result));
            return false;
        }
    }

    // Both streams have to be added before this call, as it starts the file with the streams known
    // by then.
    const NvResult started = writer->StartWriting();
    if (NV_FAILED(started)) {
        NvErrorF("Failed to start file writer for %s, errno=0x%x", qUtf8Printable(start->target), unsigned(started));
        // The special code is set on the worker before the failure is reported by OnStart, so it
        // is in place when the end of the task arrives.
        if (started == NV_E_OUTPUT_FILE_START_REFUSED)
            m_worker->SetWriterError(NV_CONVERT_CODE_WRITER_START_REFUSED);
        return false;
    }
    if ((started == kHdrUnsupported || started == kTenBitUnsupported) && hdrKind != 0 && !eightBit) {
        m_hdrFailureKind = started == kHdrUnsupported ? 1 : 2;
        return false;
    }

    // From here on the start can no longer fail, and the members describe the running task until
    // StopWriter resets them.
    m_target = start->target;
    m_pcmTarget = pcm;
    m_flags = flags | NV_CONVERT_FLAG_CONVERT;
    m_start = start->start;
    m_duration = start->duration;
    m_progress = 0;
    // Detach hands the local pointer's reference to m_fileWriter, a plain pointer that StopWriter
    // releases.
    m_fileWriter = writer.Detach();
    m_pipelined = m_fileWriter->IsPipelinedWriter();
    if (!(flags & NV_CONVERT_FLAG_NO_AUDIO)) {
        // A size of zero or less means the writer names none, and blocks of 1024 samples are used.
        // At 48000 Hz such a block lasts about 21333 microseconds, which becomes
        // m_audioFrameDuration.
        m_audioFrameSize = m_fileWriter->GetAudioFrameSize(0);
        if (m_audioFrameSize <= 0)
            m_audioFrameSize = 1024;
        m_audioFrameDuration =
            NvRescaleQ(m_audioFrameSize, SNvRational{1, audio.sampleRate}, SNvRational{1, 1000000});
    }
    m_videoResolution = start->videoResolution;
    m_frameRate = start->frameRate;
    const double customRate = options.value(QStringLiteral("convert_custom_frame_rate")).ToDouble();
    // Microseconds between kept frames, rounded: 24 frames a second give 41667. Zero, for a
    // missing rate or one outside the open range from 5 to 120, turns thinning off.
    m_frameInterval = (customRate > 5 && customRate < 120) ? int32_t(1000000 / customRate + 0.5) : 0;
    m_nextFrameTime = 0;
    m_videoPixelFormat.store(pixelFormat);
    m_audioResolution = audio;
    // INT64_MIN stands for "nothing written yet", because 0 is a valid time for the first frame or
    // block.
    m_lastVideoTime = INT64_MIN;
    m_lastAudioEnd = INT64_MIN;
    // A stream the task does not have counts as ended from the start, so the end of the other one
    // alone is enough for OnStreamEnd to finish the file.
    m_videoEnded = (flags & NV_CONVERT_FLAG_NO_VIDEO) != 0;
    m_audioEnded = (flags & NV_CONVERT_FLAG_NO_AUDIO) != 0;
    m_flushed = false;
    m_muteStart = INT64_MIN;
    m_muteDetection = std::fabs(threshold) > 0.001f;
    // Turns decibels below full scale into a 16-bit sample level: -40 gives 0.01 × 32767, about
    // 327.7. A threshold of about 0, which is also what a missing option gives, switches detection
    // off in the line before.
    m_muteThreshold = float(std::pow(10.0, threshold / 20.0) * 32767.0);
    // Set last, since StopWriter does nothing while this is true; only a fully started task can be
    // stopped and reported.
    m_stopped = false;
    return true;
}

void CNvFileConvertEngineWriter::OnVideoFrame(INvVideoFrame* frame, int64_t time)
{
    // A frame that cannot be used still gives its credit back, or the worker would wait for a
    // frame that is never written.
    if (!m_audioManager || !IsRunning() || m_stopping.load() || m_videoEnded || !frame) {
        OnVideoFrameReleased();
        return;
    }
    if (frame->GetMemoryLocation() == NV_MEMORY_LOCATION_GPU) {
        NvError() << "We currently only support host input frame!";
        OnVideoFrameReleased();
        ReportWriterFailure();
        return;
    }
    // Queue and writer times count from the start of the converted range, so a range starting at
    // 5000000 gives its first frame time 0.
    int64_t t = time - m_start;
    if (m_frameInterval > 0) {
        // Drops frames that come before the next kept time, with 1000 microseconds of slack for
        // rounded timestamps. At an interval of 40000, frames at 0, 20000 and 40000 are kept,
        // dropped and kept.
        if (t < m_nextFrameTime - 1000) {
            OnVideoFrameReleased();
            return;
        }
        m_nextFrameTime += m_frameInterval;
        // After a gap the next time jumps to the first grid point beyond this frame instead of
        // letting a burst through. With an interval of 40000 and a frame at 210000, the remainder
        // is 10000 and the next time becomes 240000.
        if (m_nextFrameTime < t)
            m_nextFrameTime = t + m_frameInterval - (t % m_frameInterval);
    }
    // The queue holds its own reference; WriteQueuedVideo or StopWriter releases it.
    frame->AddRef();
    m_videoQueue.push_back({frame, t});
    if (!DrainQueues(false, false))
        ReportWriterFailure();
}

// Returns a block in the writer's format and channel count, or null on failure. The caller owns
// one reference either way: a block that already fits is returned itself with an added reference,
// another is rendered by the audio copier into a new one.
INvAudioSamples* CNvFileConvertEngineWriter::ConvertAudioSamples(INvAudioSamples* block)
{
    // The copier is set up below for format and channels only, so a block at another rate is
    // refused here.
    if (block->GetSampleRate() != m_audioResolution.sampleRate) {
        NvError() << "Audio samples sample rate don't match that of audio resolution!";
        return nullptr;
    }
    if (block->GetSampleFormat() == m_audioResolution.sampleFormat &&
        block->GetChannelCount() == m_audioResolution.channelCount) {
        block->AddRef();
        return block;
    }
    CNvComPtr<INvAudioEffect> copier;
    if (NV_FAILED(m_audioManager->GetAudioCopier(copier.ReleaseAndGetAddressOf())) || !copier)
        return nullptr;
    CNvComPtr<INvEffectSettings> settings;
    if (NV_FAILED(copier->CreateEffectSettings(settings.ReleaseAndGetAddressOf())) || !settings)
        return nullptr;
    settings->SetMenuParam(NV_AUDIO_COPIER_SAMPLE_FORMAT, uint32_t(m_audioResolution.sampleFormat));
    settings->SetIntParam(NV_AUDIO_COPIER_CHANNEL_COUNT, m_audioResolution.channelCount);
    if (!m_channelMap.isEmpty())
        settings->SetIntArray(NV_AUDIO_COPIER_CHANNEL_MAP, m_channelMap.constData(), m_channelMap.size());
    INvAudioSamples* inputs[1] = {block};
    INvAudioSamples* output = nullptr;
    if (NV_FAILED(copier->Render(inputs, 1, settings.Get(), nullptr, 0, &output)))
        return nullptr;
    return output;
}

void CNvFileConvertEngineWriter::OnAudioSamples(INvAudioSamples* block, int64_t time)
{
    if (!m_audioManager || !IsRunning() || m_stopping.load() || (m_flags & NV_CONVERT_FLAG_NO_AUDIO) ||
        m_audioEnded || !block) {
        OnAudioSamplesReleased();
        return;
    }
    INvAudioSamples* converted = ConvertAudioSamples(block);
    // The credit goes back before the failure is reported, because the block will not enter the
    // queue.
    if (!converted) {
        OnAudioSamplesReleased();
        ReportWriterFailure();
        return;
    }
    // The queue takes over the reference from ConvertAudioSamples, so there is no further AddRef.
    m_audioQueue.push_back({converted, time - m_start});
    if (!DrainQueues(false, false))
        ReportWriterFailure();
}

// Writes queued items in time order, one at a time, until the stream whose turn it is has nothing
// ready. It then stops even if the other queue holds items: writing those would run one stream
// ahead of the other in the file.
bool CNvFileConvertEngineWriter::DrainInterleaved()
{
    const bool hasVideo = !(m_flags & NV_CONVERT_FLAG_NO_VIDEO);
    const bool hasAudio = !(m_flags & NV_CONVERT_FLAG_NO_AUDIO);
    for (;;) {
        // Video goes first; audio gets its turn while its written end lies behind the last frame.
        // With frames each 40000 and blocks of about 21333, the order is video 0, audio to 21333,
        // video 40000, audio to 42666, video 80000. Equal times go to video.
        const bool chooseAudio =
            !hasVideo || (hasAudio && m_lastVideoTime != INT64_MIN &&
                          (m_lastAudioEnd == INT64_MIN || m_lastAudioEnd < m_lastVideoTime));
        const int32_t written = chooseAudio ? WriteQueuedAudio(false) : WriteQueuedVideo();
        if (written < 0)
            return false;
        if (written == 0)
            return true;
    }
}

// Writes what can be written now. The two flags say that a stream has ended and that its rest must
// go out without waiting for the other one; allAudio also lets a last, partly filled block
// through.
bool CNvFileConvertEngineWriter::DrainQueues(bool allVideo, bool allAudio)
{
    if (!m_pipelined && (m_flags & NV_CONVERT_FLAG_LOW_LATENCY))
        return true;
    if (!m_pipelined) {
        if (!DrainInterleaved())
            return false;
        if (!allVideo && !allAudio)
            return true;
    }
    // A pipelined writer gets all queued frames at once and takes no part in the interleaving
    // above.
    if (allVideo || m_pipelined) {
        while (!m_videoQueue.empty()) {
            if (WriteQueuedVideo() < 0)
                return false;
        }
    }
    if (allAudio || m_pipelined) {
        // Passing allAudio on as the flush flag matters: without it, samples short of a full block
        // stay behind for the next incoming block.
        for (;;) {
            const int32_t written = WriteQueuedAudio(allAudio);
            if (written < 0)
                return false;
            if (written == 0)
                break;
        }
    }
    return true;
}

// Returns 1 when a frame was written, 0 when the queue is empty and -1 on failure.
// WriteQueuedAudio uses the same three answers, which the drain loops rely on.
int32_t CNvFileConvertEngineWriter::WriteQueuedVideo()
{
    if (m_videoQueue.empty())
        return 0;
    const SQueuedVideo item = m_videoQueue.front();
    m_videoQueue.pop_front();
    // Without a pipeline the frame is done with once the write returns, so its credit goes back
    // here. With one, this method returns the credit only if the write fails.
    if (!m_pipelined)
        OnVideoFrameReleased();
    const NvResult result = m_fileWriter->WriteVideoFrame(item.frame, item.time);
    item.frame->Release();
    if (NV_FAILED(result)) {
        NvError() << "WriteVideoFrame() failed! errno" << result;
        if (m_pipelined)
            OnVideoFrameReleased();
        return -1;
    }
    m_lastVideoTime = item.time;
    UpdateProgress(item.time);
    return 1;
}

// Takes the short way when the front block already has exactly the writer's frame size and no
// samples are left over from an earlier block. Otherwise the samples go through
// WriteRebufferedAudio; skipping a leftover would put sounds out of order.
int32_t CNvFileConvertEngineWriter::WriteQueuedAudio(bool flush)
{
    if (!m_audioQueue.empty() && !m_leftover &&
        m_audioQueue.front().block->GetActualSampleCount() == m_audioFrameSize) {
        const SQueuedAudio item = m_audioQueue.front();
        m_audioQueue.pop_front();
        // Tells a pipelined writer how many queued blocks, and so how many credits, this block
        // stands for. WriteRebufferedAudio sets the same property to the number of blocks it used
        // up.
        if (m_pipelined)
            item.block->SetProperty("pipe-res-cnt", CNvVariant(int32_t(1)));
        else
            OnAudioSamplesReleased();
        INvAudioSamples* blocks[1] = {item.block};
        const int64_t times[1] = {item.time};
        const NvResult result = m_fileWriter->WriteAudioSamples(blocks, times);
        if (NV_FAILED(result)) {
            NvErrorF("WriteAudioSamples() failed! errno=0x%x", unsigned(result));
            item.block->Release();
            return -1;
        }
        DetectedAudioSamplesMute(item.block, item.time);
        item.block->Release();
        m_lastAudioEnd = item.time + m_audioFrameDuration;
        if (m_flags & NV_CONVERT_FLAG_NO_VIDEO)
            UpdateProgress(m_lastAudioEnd);
        return 1;
    }
    return WriteRebufferedAudio(flush);
}

// Builds one block of m_audioFrameSize samples from the leftover and the queue. With frames of
// 1024 and input blocks of 1000, the first call writes nothing; after the second block it takes
// 1000 + 24 and keeps 976 samples from offset 24.
int32_t CNvFileConvertEngineWriter::WriteRebufferedAudio(bool flush)
{
    if (m_audioQueue.empty() && !m_leftover)
        return 0;
    int64_t available = m_leftover ? m_leftoverCount : 0;
    for (const SQueuedAudio& item : m_audioQueue) {
        if (available >= m_audioFrameSize)
            break;
        available += item.block->GetActualSampleCount();
    }
    // Too few samples wait for more input, unless the stream has ended and the rest must go out
    // now.
    if (available < m_audioFrameSize && !flush)
        return 0;

    const int32_t format = m_audioResolution.sampleFormat;
    const int32_t channels = m_audioResolution.channelCount;
    INvAudioSamples* out = nullptr;
    if (NV_FAILED(m_allocator->AllocateAudioSamples(format, m_audioResolution.sampleRate, m_audioFrameSize, channels,
                                                    &out)) ||
        !out)
        return -1;
    SNvAudioSamplesPlanes outPlanes = {};
    out->GetPlanes(&outPlanes);
    int32_t filled = 0;
    int64_t blockTime = INT64_MIN;
    int32_t usedBlocks = 0;
    if (m_leftover) {
        // The block's time is that of its first sample: the leftover's time if there is one, else
        // that of the first queued block used. Times of later blocks merged into it are not looked
        // at.
        blockTime = m_leftoverTime;
        const int32_t take = std::min(m_leftoverCount, m_audioFrameSize);
        SNvAudioSamplesPlanes planes = {};
        m_leftover->GetPlanes(&planes);
        NvCopyAudioSamples(planes.planes, outPlanes.planes, m_leftoverOffset, 0, take, channels, format);
        // The leftover may be longer than a whole frame: 3000 samples at a frame size of 1024
        // serve several calls, each moving the offset on, before the block is released.
        filled = take;
        m_leftoverCount -= take;
        m_leftoverOffset += take;
        m_leftoverTime += m_audioFrameDuration;
        if (m_leftoverCount <= 0) {
            m_leftover->Release();
            m_leftover = nullptr;
        }
    }
    while (filled < m_audioFrameSize && !m_audioQueue.empty()) {
        const SQueuedAudio item = m_audioQueue.front();
        m_audioQueue.pop_front();
        // Counts only blocks taken off the queue in this call. The count is 0 when the leftover
        // alone fills the frame, since that block was counted when it was taken.
        ++usedBlocks;
        if (!m_pipelined)
            OnAudioSamplesReleased();
        if (blockTime == INT64_MIN)
            blockTime = item.time;
        const int32_t count = item.block->GetActualSampleCount();
        const int32_t take = std::min(count, m_audioFrameSize - filled);
        SNvAudioSamplesPlanes planes = {};
        item.block->GetPlanes(&planes);
        NvCopyAudioSamples(planes.planes, outPlanes.planes, 0, filled, take, channels, format);
        filled += take;
        if (take < count) {
            m_leftover = item.block; // keeps the queue's reference
            m_leftoverOffset = take;
            m_leftoverCount = count - take;
        } else {
            item.block->Release();
        }
    }
    // The PCM cache keeps exactly the samples it was given: padding its last block would put
    // silence at the start of the reversed audio and shift every sample after it.
    if (m_pcmTarget) {
        out->SetActualSampleCount(filled);
    } else {
        if (filled < m_audioFrameSize)
            NvFillAudioSilence(outPlanes.planes, filled, m_audioFrameSize - filled, channels, format);
        out->SetActualSampleCount(m_audioFrameSize);
    }
    if (m_pipelined)
        out->SetProperty("pipe-res-cnt", CNvVariant(usedBlocks));
    if (blockTime == INT64_MIN)
        blockTime = m_lastAudioEnd == INT64_MIN ? 0 : m_lastAudioEnd;
    // The block carries the same time that is passed to the writer, so the two agree.
    out->SetStreamTime(blockTime);
    INvAudioSamples* blocks[1] = {out};
    const int64_t times[1] = {blockTime};
    const NvResult result = m_fileWriter->WriteAudioSamples(blocks, times);
    if (NV_FAILED(result)) {
        NvErrorF("WriteAudioSamples() failed! errno=0x%x", unsigned(result));
        if (m_pipelined) {
            for (int32_t i = 0; i < usedBlocks; ++i)
                OnAudioSamplesReleased();
        }
        out->Release();
        return -1;
    }
    DetectedAudioSamplesMute(out, blockTime);
    out->Release();
    // The next block's leftover samples take this end as their time, which keeps re-blocked audio
    // continuous.
    m_lastAudioEnd = blockTime + m_audioFrameDuration;
    if (m_flags & NV_CONVERT_FLAG_NO_VIDEO)
        UpdateProgress(m_lastAudioEnd);
    if (m_leftover)
        m_leftoverTime = m_lastAudioEnd;
    return 1;
}

// Turns a stream time into ten-thousandths of the duration: 2500000 of 10000000 gives 2500. An
// unknown duration gives 0, times outside the range are clamped, and a report goes out only when
// the value changes.
void CNvFileConvertEngineWriter::UpdateProgress(int64_t time)
{
    double p = m_duration > 0 ? double(time) / double(m_duration) : 0.0;
    p = std::clamp(p, 0.0, 1.0);
    const int32_t value = int32_t(p * 10000 + 0.5);
    if (value != m_progress) {
        m_progress = value;
        m_worker->ReportProgress(value);
    }
}

// Writes out the ended stream's queue, flushes that stream, and finishes the file once the other
// has ended too. Marking the stream as ended first also makes OnVideoFrame or OnAudioSamples turn
// away anything that comes later.
void CNvFileConvertEngineWriter::OnStreamEnd(bool video)
{
    bool ok = true;
    if (video) {
        if (m_flags & NV_CONVERT_FLAG_NO_VIDEO)
            return;
        m_videoEnded = true;
        ok = DrainQueues(true, false);
        if (ok)
            m_fileWriter->FlushVideoStream();
        if (ok && m_audioEnded)
            Finish();
    } else {
        if (m_flags & NV_CONVERT_FLAG_NO_AUDIO)
            return;
        m_audioEnded = true;
        if (!(!m_pipelined && (m_flags & NV_CONVERT_FLAG_LOW_LATENCY))) {
            if (!m_pipelined) {
                // Interleaves as far as both queues allow, then forces out the remaining audio,
                // including a last short block.
                ok = DrainInterleaved();
                while (ok) {
                    const int32_t written = WriteQueuedAudio(true);
                    if (written < 0)
                        ok = false;
                    if (written <= 0)
                        break;
                }
            } else {
                ok = DrainQueues(true, true);
            }
        }
        if (ok)
            m_fileWriter->FlushAudioStreams();
        if (ok && m_videoEnded)
            Finish();
    }
    if (!ok)
        ReportWriterFailure();
}

void CNvFileConvertEngineWriter::Finish()
{
    const NvResult result = m_fileWriter->FlushWriter();
    // Set before StopWriter runs, which takes a clear flag to mean an abandoned task and would
    // report a cancellation.
    m_flushed = true;
    if (NV_FAILED(result)) {
        NvError() << "FlushWriter() failed! errno=" << result;
        ReportWriterFailure();
        return;
    }
    StopWriter(true);
}

// Lets the writer go, reports the outcome if asked, and resets the members for the next Start. The
// outcome follows m_flushed alone, so a stop before Finish counts as cancelled. A second call does
// nothing, which lets the destructor call it after a normal end.
void CNvFileConvertEngineWriter::StopWriter(bool notify)
{
    if (m_stopped)
        return;
    // Only a file whose inputs both ended is finished; anything else is abandoned, so the target
    // never receives a truncated file.
    const bool forced = !m_flushed;
    if (m_fileWriter) {
        m_fileWriter->Release();
        m_fileWriter = nullptr;
    }
    // Comes after the release, so the cache is removed when this object no longer holds its
    // writer. Only the PCM cache is removed by name here.
    if (forced && m_pcmTarget && !m_target.isEmpty())
        QFile::remove(m_target);
    if (notify) {
        // Rounding or a last frame that starts before the end can leave progress short of 10000; a
        // finished task is brought to full before its end is reported.
        if (!forced && m_progress < 10000)
            m_worker->ReportProgress(10000);
        m_worker->ReportTaskEnd(forced ? NV_CONVERT_CODE_CANCELLED : NV_CONVERT_CODE_SUCCESS);
    }
    m_target.clear();
    m_pcmTarget = false;
    m_flags = 0;
    m_start = 0;
    m_duration = 0;
    m_progress = 0;
    m_audioFrameSize = 0;
    m_audioFrameDuration = 0;
    m_videoResolution = SNvVideoResolution{};
    m_audioResolution = SNvAudioResolution{};
    m_frameRate = {25, 1};
    m_videoPixelFormat.store(-1);
    // Items still queued have not given their credits back yet, so each returns its credit as well
    // as its reference.
    for (const SQueuedVideo& item : m_videoQueue) {
        OnVideoFrameReleased();
        item.frame->Release();
    }
    m_videoQueue.clear();
    for (const SQueuedAudio& item : m_audioQueue) {
        OnAudioSamplesReleased();
        item.block->Release();
    }
    m_audioQueue.clear();
    if (m_leftover) {
        m_leftover->Release();
        m_leftover = nullptr;
    }
    m_leftoverCount = 0;
    m_leftoverOffset = 0;
    m_lastVideoTime = INT64_MIN;
    m_lastAudioEnd = INT64_MIN;
    m_videoEnded = false;
    m_audioEnded = false;
    m_flushed = false;
    m_stopped = true;
}

// Reports at most one failure for each task; m_failureReported is cleared by OnStart. An HDR
// refusal noted in Start becomes a restart code, with kind 1 asking for no HDR and kind 2 for
// eight bits.
void CNvFileConvertEngineWriter::ReportWriterFailure()
{
    if (m_failureReported)
        return;
    m_failureReported = true;
    int64_t code = NV_CONVERT_CODE_FAILED;
    if (m_hdrFailureKind == 1)
        code = NV_CONVERT_RESTART_NO_HDR;
    else if (m_hdrFailureKind == 2)
        code = NV_CONVERT_RESTART_8BIT;
    m_worker->ReportTaskEnd(code);
}

// Follows silent stretches over successive written blocks. m_muteStart holds the start of the open
// stretch, or INT64_MIN when there is none, and the worker is told when a block that is not silent
// closes it.
void CNvFileConvertEngineWriter::DetectedAudioSamplesMute(INvAudioSamples* block, int64_t time)
{
    if (!m_muteDetection)
        return;
    if (block->GetSampleFormat() != NV_SAMPLEFMT_S16) {
        NvError() << "DetectedAudioSamplesMute dont support current format:" << block->GetSampleFormat();
        return;
    }
    if (block->GetChannelCount() >= 2) {
        NvError() << "DetectedAudioSamplesMute only support mono channel" << block->GetChannelCount();
        return;
    }
    const int32_t count = block->GetActualSampleCount();
    // A shorter block, such as the last one of a PCM cache, is left out of the detection.
    if (count != m_audioFrameSize) {
        NvError() << "DetectedAudioSamplesMute sample count is not the frame size:" << count;
        return;
    }
    SNvAudioSamplesPlanes planes = {};
    if (NV_FAILED(block->GetPlanes(&planes)) || !planes.planes[0])
        return;
    const auto* samples = reinterpret_cast<const int16_t*>(planes.planes[0]);
    int32_t quiet = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Widening to 32 bits first keeps the lowest sample, -32768, correct, as its magnitude
        // does not fit in 16 bits.
        if (std::abs(int32_t(samples[i])) <= m_muteThreshold)
            ++quiet;
    }
    // One sample above the threshold is enough to make the whole block count as sound.
    const bool silent = quiet >= m_audioFrameSize;
    if (silent && m_muteStart == INT64_MIN) {
        m_muteStart = time;
    } else if (!silent && m_muteStart != INT64_MIN) {
        m_worker->NotifyMuteDetected(m_muteStart, time + m_audioFrameDuration);
        m_muteStart = INT64_MIN;
    }
}
