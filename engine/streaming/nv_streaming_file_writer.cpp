/*
 * Feeds one export at a time: it brings frames and audio blocks into the form the file writer
 * accepts, interleaves them and hands them to the encoder's thread. The Post methods turn calls
 * from other threads into events, and customEvent handles them on the feed's thread. A start event
 * sets up the writer; pictures and sound then pass through conversion into two queues, which
 * WriteQueued empties in time order. When both streams have ended, EndStream drains the encoder,
 * flushes the file and calls Finish. A failure is only reported by Fail; Finish, reached on
 * completion or by a stop request, clears the export's state.
 */
#include "engine/streaming/nv_streaming_file_writer.h"

#include "engine/components/nv_streaming_notice_events.h"
#include "engine/effects/nv_audio_effect.h"
#include "engine/effects/nv_deferred_upload_frame.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_resizer.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/effects/nv_image_textures.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_thread_render_context.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_path.h"
#include "engine/foundation/nv_stage_clock.h"
#include "engine/media/convert/nv_image_convert.h"
#include "engine/media/frames/nv_audio_sample_utils.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/media/frames/nv_host_audio_samples.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"
#include "engine/media/readers/nv_ffmpeg_utils.h"
#include "engine/output/nv_ffmpeg_file_writer.h"
#include "engine/pipeline/nv_streaming_video_processor.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/opengl/nv_opengl_context.h"
#include "engine/streaming/nv_streaming_file_encoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>

namespace {

// The feed's own events, numbered on its receiver.
enum : uint16_t
{
    kEventStart = 1001,
    kEventVideoFrame = 1002,
    kEventAudioSamples = 1003,
    kEventVideoEnd = 1004,
    kEventAudioEnd = NV_FILE_WRITER_EVENT_SOURCE_END, // 1005
    kEventSourceAbort = 1006,                         // the video source could not start
    kEventEncoderFailed = 1007,                       // a write on the encoder's thread failed
};

// Holds a copy of the start info, so the caller's own may be gone by the time the feed's thread
// handles the event.
class CNvFileWriterStartEvent : public CNvEvent
{
public:
    explicit CNvFileWriterStartEvent(const SNvFileWriterStartInfo& info) : CNvEvent(kEventStart), info(info)
    {
    }
    SNvFileWriterStartInfo info;
};

// The event keeps its own reference to the frame until it has been handled. The time is still the
// stream's, not yet relative to the export's start; HandleVideoFrame's path subtracts m_base. The
// audio event below works the same way.
class CNvFileWriterVideoFrameEvent : public CNvEvent
{
public:
    CNvFileWriterVideoFrameEvent(INvVideoFrame* frame, int64_t time)
        : CNvEvent(kEventVideoFrame), frame(frame), time(time)
    {
    }
    CNvComPtr<INvVideoFrame> frame;
    int64_t time;
};

class CNvFileWriterAudioSamplesEvent : public CNvEvent
{
public:
    CNvFileWriterAudioSamplesEvent(INvAudioSamples* block, int64_t time)
        : CNvEvent(kEventAudioSamples), block(block), time(time)
    {
    }
    CNvComPtr<INvAudioSamples> block;
    int64_t time;
};

// Numbers of the two parameters that ConvertAudio sets on the audio copier: the sample format and
// the channel count of its output.
constexpr int32_t kCopierFormat = 100;
constexpr int32_t kCopierChannels = 200;

QString Hex(NvResult code)
{
    return QString::number(uint32_t(code), 16);
}

} // namespace

// The encoder merely stores the pointer to this object here. Its thread is started by the first
// Begin, long after construction is over.
CNvStreamingFileWriter::CNvStreamingFileWriter(INvStreamingEngineHost* engine,
                                               SZebOglContextInitParams* glParams)
    : m_engine(engine), m_glParams(glParams),
      m_encoder(std::make_unique<CNvStreamingFileEncoder>(engine, this, kEventEncoderFailed))
{
    NvcInitImageConvertContext(&m_convertContext);
}

// The order matters. Destroying the encoder joins its thread, which calls the writer and posts
// failure events to this object, so that comes first. The render context goes before the GL
// parameters, because it was set up with a pointer to them.
CNvStreamingFileWriter::~CNvStreamingFileWriter()
{
    // Runs on the feed's thread (the engine deletes it later there): the render context and the
    // writer belong to it. Nothing is queued any more: every export ended with a stop.
    m_encoder.reset();
    m_writer.Reset();
    m_videoQueue.clear();
    m_audioQueue.clear();
    m_carry.Reset();
    swr_free(&m_resampler);
    NvcReleaseImageConvertContext(&m_convertContext);
    m_renderContext.reset();
    m_glParams.reset();
}

// ---------------------------------------------------------------------------------------------
// Posts (any thread)

void CNvStreamingFileWriter::PostStart(const SNvFileWriterStartInfo& info)
{
    // Set before the event is posted, so that audio posted right after the start is not turned
    // away by PostAudioSamples.
    m_audioEnabled.store(true, std::memory_order_release);
    CNvObject::postEvent(this, new CNvFileWriterStartEvent(info));
}

void CNvStreamingFileWriter::PostVideoFrame(INvVideoFrame* frame, int64_t streamTime)
{
    CNvObject::postEvent(this, new CNvFileWriterVideoFrameEvent(frame, streamTime));
}

void CNvStreamingFileWriter::PostAudioSamples(INvAudioSamples* samples, int64_t streamTime)
{
    // With audio switched off the block never becomes an event, so its credit has to go back here.
    // A null block carries no credit, as in HandleAudioSamples.
    if (!m_audioEnabled.load(std::memory_order_acquire)) {
        if (samples)
            m_engine->ReturnAudioCredit();
        return;
    }
    CNvObject::postEvent(this, new CNvFileWriterAudioSamplesEvent(samples, streamTime));
}

void CNvStreamingFileWriter::PostVideoStreamEnd()
{
    CNvObject::postEvent(this, new CNvEvent(kEventVideoEnd));
}

void CNvStreamingFileWriter::PostSourceEndEvent()
{
    CNvObject::postEvent(this, new CNvEvent(kEventAudioEnd));
}

void CNvStreamingFileWriter::AbortWithSourceError()
{
    // Called on the GUI thread: the result belongs to the feed's thread, so the abort runs there.
    class CAbortEvent : public CNvEvent
    {
    public:
        CAbortEvent() : CNvEvent(kEventSourceAbort) {}
    };
    CNvObject::postEvent(this, new CAbortEvent);
}

// ---------------------------------------------------------------------------------------------
// Writer callback

void CNvStreamingFileWriter::OnVideoFrameReleased()
{
    // Only a pipelined writer gives frames back later; the credit went back at the write call for
    // every other one.
    if (m_pipelinedWriter.load(std::memory_order_acquire))
        m_engine->ReturnVideoCredit();
}

void CNvStreamingFileWriter::OnAudioSamplesReleased()
{
    if (m_pipelinedWriter.load(std::memory_order_acquire))
        m_engine->ReturnAudioCredit();
}

void CNvStreamingFileWriter::OnWriterError(const CNvString& path)
{
    // Writes fail on the encoder's thread: the notice and the result are the feed's, applied on its
    // thread before the failure is acted on.
    std::lock_guard<std::mutex> lock(m_writerErrorLock);
    // Only one error is kept: a second one arriving before ApplyWriterError runs replaces the
    // path, and a single notice goes out.
    m_writerErrorPending = true;
    m_writerErrorPath = path;
}

void CNvStreamingFileWriter::ApplyWriterError()
{
    // The path is copied out and the flag cleared under the lock, and the engine is called after
    // it is released. The encoder's thread can then report through OnWriterError without waiting
    // for whatever the notice sets off.
    CNvString path;
    {
        std::lock_guard<std::mutex> lock(m_writerErrorLock);
        if (!m_writerErrorPending)
            return;
        m_writerErrorPending = false;
        path = m_writerErrorPath;
        m_writerErrorPath.clear();
    }
    // The first argument is 1 for an error while writing; StartWriter passes 0 when the file could
    // not be started.
    m_engine->NotifyFileError(1, path);
    m_result = NV_COMPILE_RESULT_FAILED;
    m_resultText = path;
}

void CNvStreamingFileWriter::ReturnAudioCreditAtWrite()
{
    // A relaxed read is enough: the flag is stored by StartWriter and Finish, on the same thread
    // that calls this. The release callbacks above may run on another thread and use acquire
    // instead.
    if (!m_pipelinedWriter.load(std::memory_order_relaxed))
        m_engine->ReturnAudioCredit();
}

// ---------------------------------------------------------------------------------------------
// Events (feed thread)

void CNvStreamingFileWriter::Initialize()
{
    CNvComPtr<INvAudioSamplesAllocator> allocator;
    CNvComPtr<INvAudioEffectResourceManager> resources;
    if (NV_FAILED(NvCreateHostAudioSamplesAllocator(allocator.ReleaseAndGetAddressOf())) || !allocator ||
        NV_FAILED(NvCreateAudioEffectResourceManager(allocator.Get(), resources.ReleaseAndGetAddressOf())) ||
        !resources) {
        NvError() << "Failed to create the file writer's audio resources!";
        return;
    }
    CNvComPtr<INvVideoFrameAllocator> frames;
    if (NV_FAILED(NvCreateHostVideoFrameAllocator(0, frames.ReleaseAndGetAddressOf())) || !frames) {
        NvError() << "Failed to create the file writer's frame allocator!";
        return;
    }
    // The members are set only after all three objects exist, so a non-null m_audioResources means
    // that the whole initialization succeeded. IsRunning and the start event rely on that.
    m_audioAllocator = allocator;
    m_audioResources = resources;
    m_hostFrameAllocator = frames;
}

// True between a successful start and the export's end or first failure. A failed export is not
// idle yet, but it no longer counts as running: frames and blocks that still arrive only have
// their credits given back until the stop request clears the state.
bool CNvStreamingFileWriter::IsRunning() const
{
    return m_audioResources && !m_idle && !m_failureReported;
}

void CNvStreamingFileWriter::customEvent(CNvEvent* event)
{
    switch (event->type()) {
    case NV_FILE_WRITER_EVENT_INIT:
        Initialize();
        return;
    case kEventStart: {
        auto* start = static_cast<CNvFileWriterStartEvent*>(event);
        if (!m_audioResources) {
            NvError() << "The file writer has no resources to start an export with!";
            // Gives the stop request something to end: Finish reports a pending start as finished
            // even though no export ever ran.
            m_startPending = m_idle;
            Fail();
            return;
        }
        if (!StartWriter(start->info))
            Fail();
        return;
    }
    case kEventVideoFrame: {
        auto* frame = static_cast<CNvFileWriterVideoFrameEvent*>(event);
        HandleVideoFrame(frame->frame.Get(), frame->time);
        return;
    }
    case kEventAudioSamples: {
        auto* samples = static_cast<CNvFileWriterAudioSamplesEvent*>(event);
        HandleAudioSamples(samples->block.Get(), samples->time);
        return;
    }
    // An end is taken once per stream and only while the export runs; a late or repeated event, or
    // one for a stream the file does not have, has no effect.
    case kEventVideoEnd:
        if (IsRunning() && !m_stopping.load(std::memory_order_acquire) && HasVideo() && !m_videoEnded)
            EndStream(true);
        return;
    case kEventAudioEnd:
        if (IsRunning() && !m_stopping.load(std::memory_order_acquire) && HasAudio() && !m_audioEnded)
            EndStream(false);
        return;
    case kEventEncoderFailed:
        // Stale when the export it belonged to has ended already.
        if (IsRunning() && m_encoder->Failed())
            Fail();
        return;
    case kEventSourceAbort:
        // The first failure wins: an abort that comes after a reported one leaves its result
        // alone. Otherwise the result is set before Fail runs, because Fail replaces only a result
        // that still says completed, and it leaves the text empty for a source failure.
        if ((m_idle && !m_startPending) || m_failureReported)
            return;
        m_result = NV_COMPILE_RESULT_SOURCE_FAILED;
        m_resultText.clear();
        Fail();
        return;
    case NV_STREAMING_EVENT_SYNC_REQUEST: {
        auto* request = static_cast<CNvStreamingSyncRequestEvent*>(event);
        if (request->kind() == NV_SYNC_REQUEST_STOP) {
            Finish();
        } else if (request->kind() == NV_SYNC_REQUEST_RECLAIM && m_renderContext) {
            // Bit 0 of the flags asks for the render context's own cached resources as well; those
            // of the underlying context are released for either kind of reclaim. Before the first
            // GPU frame there is no render context and nothing to release.
            if (request->flags() & 1)
                m_renderContext->ReleaseCachedResources();
            if (CZebContext* context = m_renderContext->Context())
                context->ReleaseCachedResources();
        }
        // The reply comes last, so whoever waits for a stop finds the export ended and its state
        // cleared.
        request->Reply();
        return;
    }
    default:
        return;
    }
}

void CNvStreamingFileWriter::HandleVideoFrame(INvVideoFrame* frame, int64_t time)
{
    CNvStageTimer busy(NV_STAGE_DOWNLOAD);
    if (!frame)
        return;
    // A frame that is not going to be written still used up a credit. Without returning it, the
    // source would run short of its budget and could stall before the stop arrives.
    if (!IsRunning() || m_stopping.load(std::memory_order_acquire) || !HasVideo() || m_videoEnded) {
        m_engine->ReturnVideoCredit();
        return;
    }
    if (!PrepareVideoFrame(frame, time))
        Fail();
}

void CNvStreamingFileWriter::HandleAudioSamples(INvAudioSamples* block, int64_t time)
{
    if (!block)
        return;
    if (!IsRunning() || m_stopping.load(std::memory_order_acquire) || !HasAudio() || m_audioEnded) {
        m_engine->ReturnAudioCredit();
        return;
    }
    CNvComPtr<INvAudioSamples> converted = ConvertAudio(block);
    if (!converted) {
        // The block has not reached m_audioQueue, so neither the encoder nor Finish will give its
        // credit back. Once it is queued, that becomes their job, which is why the failure of
        // WriteQueued below returns nothing.
        m_engine->ReturnAudioCredit();
        Fail();
        return;
    }
    if (converted.Get() != block && !m_audioBlocksKept)
        KeepAudioBlocks(converted.Get());
    // From here on times count from the start of the export: with m_base at 2000000, a block
    // stamped 2500000 is queued at 500000.
    m_audioQueue.push_back({converted, time - m_base});
    if (!WriteQueued(false, false))
        Fail();
}

// ---------------------------------------------------------------------------------------------
// Start

bool CNvStreamingFileWriter::StartWriter(const SNvFileWriterStartInfo& info)
{
    if (!m_idle) {
        NvError() << "You must stop the previous file writer before starting a new one!";
        return false;
    }
    // Stays set on every early return below and is cleared only at the very end. A failed start
    // leaves m_idle true, so this flag is what makes Finish report the failed attempt instead of
    // taking it for nothing to do.
    m_startPending = true;
    m_failureReported = false;
    m_result = NV_COMPILE_RESULT_COMPLETED;
    m_resultText.clear();

    uint32_t flags = info.flags;
    const CNvString encoder = info.configuration.value(QStringLiteral("video-encoder-name")).ToString();
    // The encoder name alone decides this, whatever its case, and turns audio off as well.
    // Together with a caller's no-video flag it leaves no stream at all, which the next check
    // refuses.
    if (encoder.compare(QLatin1String("gif"), Qt::CaseInsensitive) == 0)
        flags |= NV_EXPORT_FLAG_GIF | NV_EXPORT_FLAG_NO_AUDIO;
    if ((flags & NV_EXPORT_FLAG_NO_AUDIO) && (flags & NV_EXPORT_FLAG_NO_VIDEO)) {
        NvError() << "Not any video or audio stream to be writed!";
        return false;
    }

    // The factory is made once and kept for later exports; this object is its callback for
    // released frames, released samples and errors. After a failure the pointer is reset, so the
    // next start tries again.
    if (!m_madeFactory) {
        const NvResult made = CreateFFmpegFileWriterFactory(m_madeFactory.ReleaseAndGetAddressOf());
        if (NV_FAILED(made) || !m_madeFactory) {
            NvError() << "Failed to create ffmpeg file writer factory! errno=0x" << Hex(made);
            m_madeFactory.Reset();
            return false;
        }
        m_madeFactory->SetCallback(this);
    }
    m_factory = m_madeFactory;

    if (!NvEnsureParentPath(info.path)) {
        NvError() << "Failed to make the folder of " << info.path;
        m_engine->NotifyFileError(0, info.path);
        m_result = NV_COMPILE_RESULT_START_FAILED;
        m_resultText = info.path;
        return false;
    }

    // HDR output.
    m_hdrInfo[0] = m_hdrInfo[1] = 0;
    m_transferKind = 0;
    m_hdrMode = 0;
    // HDR needs three things at once: a timeline whose hdrMode is not 0, an encoder that takes
    // HDR, and a transfer kind other than 0. If one is missing the export is not refused; it goes
    // on as SDR with m_hdrMode at 0.
    if (info.configuration.contains(QStringLiteral("video-color-transfer"))) {
        if (info.resolution.hdrMode == 0) {
            NvError() << "Current output only support 8bit, can not export hdr video!!";
        } else if (!NvExportEncoderTakesHdr(info.configuration)) {
            NvWarning() << "Only HEVC is written as HDR, " << info.path << " is exported as SDR";
        } else {
            m_transferKind = NvExportHdrTransferKind(info.configuration);
            if (m_transferKind != 0)
                m_hdrMode = 2;
            if (m_transferKind == 1)
                m_hdrInfo[0] = m_hdrInfo[1] = 1000.0f;
        }
    }
    // Must be settled before CreateWriter, which receives the flags as an argument.
    if (m_hdrMode != 0)
        flags |= NV_EXPORT_FLAG_HDR;

    CNvComPtr<INvAVFileWriter> writer;
    const NvResult created = m_factory->CreateWriter(info.path, info.configuration, int32_t(flags),
                                                     writer.ReleaseAndGetAddressOf());
    if (NV_FAILED(created) || !writer) {
        NvError() << "Failed to create file writer for " << info.path << ", errno=" << int32_t(created);
        return false;
    }

    CNvVector<int32_t> pixelFormats, sampleFormats, channelCounts;
    writer->GetSupportedVideoPixelFormats(&pixelFormats);
    writer->GetSupportedAudioSampleFormats(&sampleFormats);
    writer->GetSupportedAudioChannelCounts(&channelCounts);

    int32_t pixelFormat = -1;
    // Picks YUYV422 if the writer offers it, then YUV420P, then whatever comes first in its list,
    // and -1 for an empty list. It is a lambda because the choice may have to be made a second
    // time, after StartWriting.
    auto chooseSdrFormat = [&] {
        if (pixelFormats.contains(NV_PIXFMT_YUYV422))
            return int32_t(NV_PIXFMT_YUYV422);
        if (pixelFormats.contains(NV_PIXFMT_YUV420P))
            return int32_t(NV_PIXFMT_YUV420P);
        return pixelFormats.isEmpty() ? -1 : pixelFormats.first();
    };
    if (!(flags & NV_EXPORT_FLAG_NO_VIDEO)) {
        // An HDR export takes one of the two 10-bit formats, the planar one first. When the writer
        // offers neither, the mode drops to 0 and the picture is handled as SDR.
        if (m_hdrMode == 2 && pixelFormats.contains(NV_PIXFMT_YUV420P10)) {
            pixelFormat = NV_PIXFMT_YUV420P10;
        } else if (m_hdrMode == 2 && pixelFormats.contains(NV_PIXFMT_P010)) {
            pixelFormat = NV_PIXFMT_P010;
        } else {
            m_hdrMode = 0;
            pixelFormat = chooseSdrFormat();
        }
        if (pixelFormat < 0) {
            // The writer's temporary file goes with the writer; the target is never touched.
            NvError() << "Couldn't find a valid input video pixel format!";
            return false;
        }
        const int32_t rotation =
            info.configuration.value(QStringLiteral("video-stream-rotation"), CNvVariant(int32_t(0))).ToInt();
        const NvResult added = writer->AddVideoStream(info.resolution, info.frameRate, pixelFormat, rotation);
        if (NV_FAILED(added)) {
            NvError() << "Failed to add video stream for " << info.path << ", errno=0x" << Hex(added);
            return false;
        }
    }

    // A local copy, adjusted to what the encoder and the writer accept. It becomes
    // m_audioResolution below, and ConvertAudio brings every incoming block to it, so a changed
    // rate or channel count here costs a conversion and not a failed export.
    SNvAudioResolution audio = info.audioResolution;
    if (!(flags & NV_EXPORT_FLAG_NO_AUDIO)) {
        if (info.configuration.value(QStringLiteral("audio-encoder-name")).ToString() ==
            QLatin1String("amr-wb")) {
            // AMR-WB is a mono codec with a 16 kHz sampling rate, so the timeline's own settings
            // do not apply.
            audio.sampleRate = 16000;
            audio.channelCount = 1;
        }
        // A format the writer does not list is replaced by the first one it does. Only an empty
        // list is an error, and the channel count is treated in the same way.
        if (!sampleFormats.contains(audio.sampleFormat)) {
            if (sampleFormats.isEmpty()) {
                NvError() << "Couldn't find a valid input audio sample format!";
                return false;
            }
            audio.sampleFormat = sampleFormats.first();
        }
        if (!channelCounts.contains(audio.channelCount)) {
            if (channelCounts.isEmpty()) {
                NvError() << "Couldn't find a valid input audio channel count!";
                return false;
            }
            audio.channelCount = channelCounts.first();
        }
        const NvResult added = writer->AddAudioStream(audio);
        if (NV_FAILED(added)) {
            NvError() << "Failed to add audio stream for " << info.path << ", errno=0x" << Hex(added);
            return false;
        }
    }

    const NvResult started = writer->StartWriting();
    if (NV_FAILED(started)) {
        NvError() << "Failed to start file writer for " << info.path << ", errno=0x" << Hex(started);
        // Only a refused output file gets its own result and notice. After other start errors
        // m_result still says completed, and Fail turns it into a plain failure while the engine
        // is compiling.
        if (started == NV_E_OUTPUT_FILE_START_REFUSED) {
            m_engine->NotifyFileError(0, info.path);
            m_result = NV_COMPILE_RESULT_START_FAILED;
            m_resultText = info.path;
        }
        return false;
    }
    // Two success codes mean that the writer started but takes an SDR pixel format after all, so
    // the format is chosen again. With 0x8888001 m_hdrMode becomes 1, which the conversions
    // testing for a value other than 0 still treat as HDR; with the other code it becomes 0.
    if ((started == 0x8888000 || started == 0x8888001) && m_hdrMode != 0) {
        pixelFormat = chooseSdrFormat();
        m_hdrMode = started == 0x8888001 ? 1 : 0;
    }

    m_path = info.path;
    m_flags = flags;
    m_base = info.start;
    m_end = info.end;
    m_percent = 0;
    m_hundredths = 0;
    const bool pipelined = writer->IsPipelinedWriter();
    // For a pipelined writer the encoder leaves the credits alone, and they come back through the
    // release callbacks instead. On failure m_idle is still true and m_writer unset, so the local
    // reference is the one that lets the writer go.
    if (!m_encoder->Begin(writer.Get(), !pipelined))
        return false;
    m_writer = writer;
    // Read by the release callbacks, which may run on other threads; it is set before the first
    // frame of this export can be queued.
    m_pipelinedWriter.store(pipelined, std::memory_order_release);
    m_audioFrameSize = HasAudio() ? writer->GetAudioFrameSize(0) : 0;
    m_videoResolution = info.resolution;
    m_frameRate = info.frameRate;
    m_pixelFormat = pixelFormat;
    // Has to come before the next line: SamplesToMicroseconds reads the sample rate from
    // m_audioResolution and would otherwise use the value Finish left behind.
    m_audioResolution = audio;
    m_audioFrameDuration = HasAudio() ? SamplesToMicroseconds(m_audioFrameSize) : 0;
    m_carry.Reset();
    m_carryUsed = m_carryLeft = 0;
    m_carryTime = 0;
    m_videoWritten = m_audioWritten = false;
    m_lastVideoTime = m_lastAudioEnd = 0;
    // A stream the file does not have counts as ended from the beginning. EndStream can then
    // finish a video-only or audio-only export as soon as its one stream ends.
    m_videoEnded = !HasVideo();
    m_audioEnded = !HasAudio();
    m_flushed = false;
    m_completed = false;
    m_idle = false;
    m_startPending = false;
    m_audioBlocksKept = false;
    const bool hostPictures = HasVideo() && m_hdrMode == 0 && m_pixelFormat == NV_PIXFMT_YUV420P;
    if (hostPictures)
        KeepHostPictures();
    // Published last, after the pictures have been made, because TakeFreeHostPicture checks it
    // before it looks for one. Only SDR exports in planar 4:2:0 qualify, since that is the only
    // format the kept pictures have.
    m_takesHostPictures.store(hostPictures, std::memory_order_release);
    return true;
}

void CNvStreamingFileWriter::KeepHostPictures()
{
    // A picture lives from the processor's output to the end of the encoder's write call: the
    // credits bound them (two or three for an export), the one being written may add one. Made now,
    // so that a fade or a read-back that starts late in the export finds its pictures; their memory
    // is only touched when they are first filled.
    constexpr int32_t kKept = 6;
    const SNvImagePosition position = {m_videoResolution.width, m_videoResolution.height, 0, 0};
    const SNvRational aspect = {m_videoResolution.pixelAspectNum, m_videoResolution.pixelAspectDen};
    const SNvRational proxy = {m_videoResolution.proxyScaleNum, m_videoResolution.proxyScaleDen};
    // Starts from the number already kept, so a call only tops the set up to six.
    for (int32_t i = int32_t(m_downloadFrames.Count()); i < kKept; ++i) {
        CNvComPtr<INvVideoFrame> made;
        if (NV_FAILED(m_hostFrameAllocator->AllocateVideoFrame(NV_PIXFMT_YUV420P, &position, &aspect, &proxy, 0,
                                                               made.ReleaseAndGetAddressOf())) ||
            !made)
            return; // the pictures are made when needed instead
        m_downloadFrames.Keep(made.Get());
    }
}

void CNvStreamingFileWriter::KeepAudioBlocks(INvAudioSamples* like)
{
    // Converted blocks live from here to the encoder's write call: the audio credits bound them, the
    // carried block and the one being written may add two. Made (and given back to the allocator,
    // which keeps them) at the first conversion, so that the export makes none while it runs.
    constexpr int32_t kKept = 16;
    m_audioBlocksKept = true;
    // Holding all the blocks at once forces the allocator to make separate ones; releasing each
    // inside the loop could hand the same block out again. They are released together on return. A
    // failed allocation merely ends the loop early, as blocks can still be allocated later.
    std::vector<CNvComPtr<INvAudioSamples>> made;
    for (int32_t i = 0; i < kKept; ++i) {
        CNvComPtr<INvAudioSamples> block;
        if (NV_FAILED(m_audioAllocator->AllocateAudioSamples(like->GetSampleFormat(), like->GetSampleRate(),
                                                             like->GetActualSampleCount(), like->GetChannelCount(),
                                                             block.ReleaseAndGetAddressOf())) ||
            !block)
            break;
        made.push_back(block);
    }
}

// Offers a kept picture for another component to fill, if one of the same geometry is free. On
// success the caller owns the reference stored in out. False is not an error: out is null, and the
// caller has to get its picture elsewhere.
bool CNvStreamingFileWriter::TakeFreeHostPicture(INvVideoFrame* like, INvVideoFrame** out)
{
    if (!out)
        return false;
    *out = nullptr;
    if (!like || !TakesHostPictures() || like->GetMemoryLocation() == NV_MEMORY_LOCATION_GPU ||
        like->GetPixelFormat() != NV_PIXFMT_YUV420P)
        return false;
    // Every kept picture is 8-bit 4:2:0; those of another geometry stay (the feed's read-backs).
    CNvComPtr<INvVideoFrame> free = m_downloadFrames.TakeFree(NvFrameGeometryOf(like), false);
    if (!free)
        return false;
    *out = free.Detach();
    return true;
}

int64_t CNvStreamingFileWriter::SamplesToMicroseconds(int64_t samples) const
{
    if (m_audioResolution.sampleRate <= 0)
        return 0;
    // Rounds to the nearest microsecond: 1024 samples at 44100 Hz are 23219.95 and give 23220.
    return av_rescale_rnd(samples, 1000000, m_audioResolution.sampleRate, AV_ROUND_NEAR_INF);
}

// ---------------------------------------------------------------------------------------------
// Video

bool CNvStreamingFileWriter::PrepareVideoFrame(INvVideoFrame* frame, int64_t time)
{
    // Three routes lead to a host picture of the stream's format and size: a decoded picture taken
    // directly, a GPU frame downloaded, or a host frame conformed. Each leaves host null on
    // failure, so one check below covers them all.
    CNvComPtr<INvVideoFrame> host;
    // An undrawn decoded picture sent before this writer had said it takes decoded pictures is taken
    // as the processor takes them since: as it is, with no GPU work here.
    CNvComPtr<INvVideoFrame> direct = TakesHostPictures()
                                          ? NvTakeDirectExportPicture(frame, m_videoResolution)
                                          : CNvComPtr<INvVideoFrame>();
    if (direct) {
        host = ConformHostFrame(direct.Get());
    } else if (frame->GetMemoryLocation() == NV_MEMORY_LOCATION_GPU) {
        // Waiting on the producer's fence needs this thread's GL context current, which the first
        // GPU frame of the feed's life sets up: without it the wait fails and the frame is read
        // before its rendering is known to be done.
        if (EnsureRenderContext()) {
            NvWaitVideoFrameSync(frame);
            host = DownloadVideoFrame(frame);
        }
    } else {
        host = ConformHostFrame(frame);
    }
    // The frame never reached m_videoQueue, so its credit is returned here. After the push it
    // belongs to the encoder or to Finish.
    if (!host) {
        m_engine->ReturnVideoCredit();
        return false;
    }
    m_videoQueue.push_back({host, time - m_base});
    return WriteQueued(false, false);
}

// Brings a host frame to the stream's format, size and colour description. A frame that already
// matches is returned itself, with one more reference; others are converted in one step, or in two
// through RGBA when the YUV colours must change.
CNvComPtr<INvVideoFrame> CNvStreamingFileWriter::ConformHostFrame(INvVideoFrame* frame)
{
    SNvImagePosition position = {};
    frame->GetImagePosition(&position);
    const int32_t format = frame->GetPixelFormat();
    // YUV pictures are written as the stream's tags say (limited-range BT.709, BT.2020 for HDR, as
    // the GPU downloads write them); a YUV frame of another matrix or range goes through RGB.
    const bool yuvOut = NvIsYuvPixelFormat(m_pixelFormat);
    const int32_t exportMatrix = m_hdrMode != 0 ? 2 : 0;
    int32_t matrix = 0, fullRange = 0;
    NvGetYuvColorSpace(frame, &matrix, &fullRange);
    const bool yuvIn = NvIsYuvPixelFormat(format);
    // Only YUV to YUV needs the detour. For an SDR export a full-range source has fullRange other
    // than 0 and is recoloured, even if its pixel format and size already fit; an RGB source goes
    // straight to the stream's matrix.
    const bool recolour = yuvOut && yuvIn && (matrix != exportMatrix || fullRange != 0);
    if (format == m_pixelFormat && !recolour && position.width == m_videoResolution.width &&
        position.height == m_videoResolution.height)
        return CNvComPtr<INvVideoFrame>(frame);

    SNvImagePosition target = {m_videoResolution.width, m_videoResolution.height, 0, 0};
    const SNvRational aspect = {m_videoResolution.pixelAspectNum, m_videoResolution.pixelAspectDen};
    const SNvRational proxy = {m_videoResolution.proxyScaleNum, m_videoResolution.proxyScaleDen};
    auto allocate = [&](int32_t pixelFormat, const SNvImagePosition* size) {
        CNvComPtr<INvVideoFrame> made;
        if (NV_FAILED(m_hostFrameAllocator->AllocateVideoFrame(pixelFormat, size, &aspect, &proxy, 0,
                                                               made.ReleaseAndGetAddressOf())) ||
            !made) {
            NvError() << "Failed to allocate a frame for the file writer!";
            return CNvComPtr<INvVideoFrame>();
        }
        return made;
    };
    CNvComPtr<INvVideoFrame> out = allocate(m_pixelFormat, &target);
    if (!out)
        return nullptr;
    SNvVideoFramePlanes source = {}, destination = {};
    if (NV_FAILED(frame->GetPlanes(&source)) || NV_FAILED(out->GetPlanes(&destination)))
        return nullptr;
    int32_t sourceFormat = format;
    // Declared outside the branch because source later points into this frame's planes; it has to
    // stay alive until the second conversion is done.
    CNvComPtr<INvVideoFrame> rgb;
    if (recolour) {
        // The intermediate keeps the source's size, so the picture is scaled once, in the second
        // conversion.
        const SNvImagePosition size = {position.width, position.height, 0, 0};
        rgb = allocate(NV_PIXFMT_RGBA, &size);
        SNvVideoFramePlanes rgbPlanes = {};
        if (!rgb || NV_FAILED(rgb->GetPlanes(&rgbPlanes)))
            return nullptr;
        if (!NvcConvertImage(&m_convertContext, &source, format, uint32_t(position.width),
                             uint32_t(position.height), &rgbPlanes, NV_PIXFMT_RGBA, uint32_t(position.width),
                             uint32_t(position.height), matrix, fullRange)) {
            NvError() << "Failed to convert a frame for the file writer!";
            return nullptr;
        }
        source = rgbPlanes;
        sourceFormat = NV_PIXFMT_RGBA;
    }
    // Into YUV as the stream is tagged; YUV into RGB (GIF) with the frame's own colour.
    if (yuvOut) {
        matrix = exportMatrix;
        fullRange = 0;
    }
    if (!NvcConvertImage(&m_convertContext, &source, sourceFormat, uint32_t(position.width),
                         uint32_t(position.height), &destination, m_pixelFormat, uint32_t(target.width),
                         uint32_t(target.height), matrix, fullRange)) {
        NvError() << "Failed to convert a frame for the file writer!";
        return nullptr;
    }
    // Records the colours actually written, so that a later look at the frame does not read the
    // description of an earlier use.
    if (yuvOut)
        NvSetYuvColorSpace(out.Get(), matrix, fullRange);
    return out;
}

bool CNvStreamingFileWriter::EnsureRenderContext()
{
    if (m_renderContext)
        return m_renderContext->IsReady();
    // The object is created before anything can fail, so the setup is attempted once for the life
    // of the feed. After a failure later calls find the object and answer with IsReady instead of
    // trying again for every frame.
    m_renderContext = std::make_unique<CNvThreadRenderContext>();
    if (!m_glParams) {
        NvError() << "The file writer has no GL parameters to download GPU frames with!";
        return false;
    }
    // The engine hands over a context that shares with its root but is made on this thread.
    if (m_glParams->glContext && !m_glParams->glContext->IsValid() && !m_glParams->glContext->Create(0)) {
        NvError() << "Failed to create OpenGL context for file writer!";
        return false;
    }
    const bool lowBudget = (m_engine->GetCreationFlags() & NV_ENGINE_FLAG_LOW_PREVIEW_BUDGET) != 0;
    if (!m_renderContext->Setup(m_glParams.get(), m_engine->GetPoolSize(NV_POOL_KIND_FILE_WRITER),
                                lowBudget)) {
        NvError() << "Failed to set up the file writer's render context!";
        return false;
    }
    return true;
}

// Returns the frame itself when it already has the stream's geometry; otherwise the GPU resizer
// draws it, in fit mode, into a new texture of the output size. The render context must be ready,
// so DownloadVideoFrame ensures that first.
CNvComPtr<INvVideoFrame> CNvStreamingFileWriter::FitVideoFrame(INvVideoFrame* frame)
{
    if (!NvFrameNeedsConforming(frame, m_videoResolution, true, nullptr))
        return CNvComPtr<INvVideoFrame>(frame);
    INvVideoEffectResourceManager* manager = m_renderContext->ResourceManager();
    CNvComPtr<INvVideoEffect> resizer;
    CNvComPtr<INvEffectSettings> settings;
    if (NV_FAILED(manager->GetGpuResizer(resizer.ReleaseAndGetAddressOf())) || !resizer ||
        NV_FAILED(resizer->CreateEffectSettings(settings.ReleaseAndGetAddressOf())) || !settings) {
        NvError() << "Failed to get the GPU resizer!";
        return nullptr;
    }
    // A half-float source stays half-float, so values outside the 8-bit range survive the resize
    // and reach the download intact. Everything else is resized in RGBA8.
    const int32_t format =
        frame->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F ? NV_PIXFMT_GPU_RGBA16F : NV_PIXFMT_GPU_RGBA8;
    SNvImagePosition target = {m_videoResolution.width, m_videoResolution.height, 0, 0};
    const SNvRational aspect = {m_videoResolution.pixelAspectNum, m_videoResolution.pixelAspectDen};
    const SNvRational proxy = {m_videoResolution.proxyScaleNum, m_videoResolution.proxyScaleDen};
    CNvComPtr<INvVideoFrame> out;
    if (NV_FAILED(m_renderContext->GpuAllocator()->AllocateVideoFrame(format, &target, &aspect, &proxy, 0,
                                                                      out.ReleaseAndGetAddressOf())) ||
        !out)
        return nullptr;
    INvVideoFrame* inputs[1] = {frame};
    if (NV_FAILED(NvRenderVideoEffectToFrame(resizer.Get(), inputs, 1, settings.Get(), nullptr,
                                             NV_GPU_RESIZER_OPTION_FIT, &m_videoResolution, out.Get())))
        return nullptr;
    return out;
}

// Turns a GPU frame into a host picture. A picture that was handed on undrawn is first tried as
// planes, which saves drawing it, and is drawn only if that gives nothing. Whatever is on the GPU
// by then is fitted to the output size and read back, either through the 4:2:0 passes into a kept
// picture or through the general download, which also handles HDR.
CNvComPtr<INvVideoFrame> CNvStreamingFileWriter::DownloadVideoFrame(INvVideoFrame* frame)
{
    if (!EnsureRenderContext())
        return nullptr;
    // A decoded picture the processor handed on undrawn is made here from its planes, or drawn here
    // when the stream takes other pictures.
    CNvComPtr<INvVideoFrame> drawn(frame);
    if (auto* deferred = dynamic_cast<CNvDeferredUploadFrame*>(frame)) {
        float transform[12];
        bool transformed = false;
        // When this yields no planes the frame goes on below as an ordinary GPU frame.
        if (CNvComPtr<INvVideoFrame> source = deferred->HoldUndrawnPlanes(transform, &transformed)) {
            const float* colour = transformed ? transform : nullptr;
            // A null result is not a failure, it only means that the shortcut does not apply. The
            // picture is drawn next, and a failure there does end the attempt.
            if (CNvComPtr<INvVideoFrame> converted = ConvertPendingPicture(source.Get(), deferred->Level(), colour))
                return converted;
            drawn = DrawPendingPicture(source.Get(), deferred->Level(), colour);
            if (!drawn)
                return nullptr;
        }
    }
    CNvComPtr<INvVideoFrame> fitted = FitVideoFrame(drawn.Get());
    if (!fitted)
        return nullptr;
    // An 8-bit 4:2:0 encoder gets the copier's 4:2:0 passes, read back into the planes it encodes.
    // On an SDR timeline a half-float picture holds SDR colour too (a placement that kept colours
    // outside the RGB cube): the same passes convert it as it is, where the HDR download would
    // tone-map it.
    const bool sdrHalf = fitted->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F && m_videoResolution.hdrMode == 0;
    if (m_pixelFormat == NV_PIXFMT_YUV420P && m_hdrMode == 0 &&
        (fitted->GetPixelFormat() == NV_PIXFMT_GPU_RGBA8 || sdrHalf))
        return DownloadIntoKeptFrame(fitted.Get());
    CNvComPtr<INvVideoFrame> host;
    // The transfer kind and the HDR values are passed on only while m_hdrMode is not 0, so what an
    // HDR setup left in those members has no effect on an SDR download.
    const NvResult downloaded =
        NvDownloadVideoFrameToHost(fitted.Get(), m_renderContext->ResourceManager(), m_pixelFormat,
                                   m_hdrMode != 0 ? 2 : 0, m_hdrMode != 0 ? m_transferKind : 0,
                                   m_hdrMode != 0 ? m_hdrInfo : nullptr, host.ReleaseAndGetAddressOf());
    if (NV_FAILED(downloaded) || !host) {
        NvError() << "Failed to download a frame for the file writer!";
        return nullptr;
    }
    return host;
}

CNvComPtr<INvVideoFrame> CNvStreamingFileWriter::KeptHostPicture(const SNvFrameGeometry& geometry)
{
    // Reuses a free picture of exactly this geometry. When there is none a new one is allocated
    // and kept as well, so the set grows to what the export really needs; Finish clears it.
    CNvComPtr<INvVideoFrame> host = m_downloadFrames.TakeFree(geometry);
    if (!host) {
        if (NV_FAILED(m_hostFrameAllocator->AllocateVideoFrame(
                NV_PIXFMT_YUV420P, &geometry.position, &geometry.pixelAspectRatio, &geometry.proxyScale,
                geometry.rotation, host.ReleaseAndGetAddressOf())) ||
            !host) {
            NvError() << "Failed to allocate a frame for the file writer!";
            return nullptr;
        }
        m_downloadFrames.Keep(host.Get());
    }
    // The colour description the download writes with (and the writer tags the stream with): both
    // parts, since a kept picture may come back from a host-made picture of another description.
    NvSetYuvColorSpace(host.Get(), 0, 0);
    return host;
}

CNvComPtr<INvVideoFrame> CNvStreamingFileWriter::DownloadIntoKeptFrame(INvVideoFrame* frame)
{
    CNvComPtr<INvVideoFrame> host = KeptHostPicture(NvFrameGeometryOf(frame));
    if (!host)
        return nullptr;
    CNvComPtr<INvVideoEffect> copier;
    INvVideoFrame* inputs[1] = {frame};
    if (NV_FAILED(m_renderContext->ResourceManager()->GetHostGpuCopier(copier.ReleaseAndGetAddressOf())) ||
        !copier) {
        NvError() << "Failed to download a frame for the file writer!";
        return nullptr;
    }
    // A half-float picture (of SDR colour, see DownloadVideoFrame) takes the 4:2:0 passes as it is.
    NvResult r = NV_E_NOT_IMPLEMENTED;
    auto* gpuCopier = dynamic_cast<CNvHostGPUCopier*>(copier.Get());
    if (frame->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F && gpuCopier)
        r = gpuCopier->DownloadSdrYuv420(frame, host.Get());
    // r still says not implemented for an 8-bit picture, for a copier of another class, and when
    // the direct passes decline. All three take the ordinary render; a real error skips it and
    // goes to the check below.
    if (r == NV_E_NOT_IMPLEMENTED)
        r = copier->Render(inputs, 1, host.Get(), nullptr, nullptr, 0);
    if (NV_FAILED(r)) {
        NvError() << "Failed to download a frame for the file writer!";
        return nullptr;
    }
    return host;
}

// Converts the decoded planes straight into a kept host picture, without drawing an RGB picture
// first. Null tells DownloadVideoFrame to draw instead, so every obstacle here is soft.
CNvComPtr<INvVideoFrame> CNvStreamingFileWriter::ConvertPendingPicture(INvVideoFrame* source, float level,
                                                                      const float* transform)
{
    // The shortcut does no scaling and knows one format: source and stream must both be planar
    // 8-bit 4:2:0, the export SDR, and the geometry already right.
    if (m_pixelFormat != NV_PIXFMT_YUV420P || m_hdrMode != 0 ||
        source->GetPixelFormat() != NV_PIXFMT_YUV420P ||
        NvFrameNeedsConforming(source, m_videoResolution, true, nullptr))
        return nullptr;
    CNvComPtr<INvVideoEffect> effect;
    m_renderContext->ResourceManager()->GetHostGpuCopier(effect.ReleaseAndGetAddressOf());
    // A failed lookup needs no check of its own: the cast of a null pointer gives null, no host
    // picture is taken, and the picture is drawn.
    auto* copier = dynamic_cast<CNvHostGPUCopier*>(effect.Get());
    CNvComPtr<INvVideoFrame> host = copier ? KeptHostPicture(NvFrameGeometryOf(source)) : nullptr;
    if (!host)
        return nullptr;
    const NvResult result = copier->ConvertYuv420Picture(source, level, host.Get(), transform);
    if (NV_FAILED(result)) {
        // Without programs for it (older contexts) the picture is drawn instead, quietly.
        if (result != NV_E_NOT_IMPLEMENTED)
            NvWarning() << "Failed to convert a frame's planes for the file writer, it is drawn instead";
        return nullptr;
    }
    return host;
}

CNvComPtr<INvVideoFrame> CNvStreamingFileWriter::DrawPendingPicture(INvVideoFrame* source, float level,
                                                                   const float* transform)
{
    // As the picture's maker would have drawn it.
    CNvComPtr<INvVideoFrame> drawn =
        NvDrawUndrawnPicture(source, m_renderContext->ResourceManager(), level, transform);
    if (!drawn)
        NvError() << "Failed to upload a frame for the file writer!";
    return drawn;
}

// ---------------------------------------------------------------------------------------------
// Audio

CNvComPtr<INvAudioSamples> CNvStreamingFileWriter::ConvertAudio(INvAudioSamples* block)
{
    // A block that matches in format, channels and rate is passed on without a copy. If only the
    // layout differs, the audio copier converts it; a different rate needs the resampler, which
    // changes format and channels in the same step.
    const bool sameLayout = block->GetSampleFormat() == m_audioResolution.sampleFormat &&
                            block->GetChannelCount() == m_audioResolution.channelCount;
    const bool sameRate = block->GetSampleRate() == m_audioResolution.sampleRate;
    if (sameLayout && sameRate)
        return CNvComPtr<INvAudioSamples>(block);
    if (!sameRate)
        return ResampleAudio(block);
    CNvComPtr<INvAudioEffect> copier;
    CNvComPtr<INvEffectSettings> settings;
    // Without a copier the resampler does the work too, with equal input and output rates.
    if (NV_FAILED(m_audioResources->GetAudioCopier(copier.ReleaseAndGetAddressOf())) || !copier ||
        NV_FAILED(copier->CreateEffectSettings(settings.ReleaseAndGetAddressOf())) || !settings)
        return ResampleAudio(block);
    settings->SetIntParam(kCopierFormat, m_audioResolution.sampleFormat);
    settings->SetIntParam(kCopierChannels, m_audioResolution.channelCount);
    CNvComPtr<INvAudioSamples> out;
    INvAudioSamples* inputs[1] = {block};
    if (NV_FAILED(NvRenderAudioEffect(copier.Get(), m_audioResources.Get(), inputs, 1, settings.Get(),
                                      nullptr, 0, out.ReleaseAndGetAddressOf())) ||
        !out) {
        NvError() << "Audio copier render failed!";
        return nullptr;
    }
    return out;
}

// Converts one block with a resampler that lives as long as the export. The library keeps a tail
// of samples between calls, so making a new one for each block would break the sound at every
// seam. Null means failure, and the caller then returns the block's credit.
CNvComPtr<INvAudioSamples> CNvStreamingFileWriter::ResampleAudio(INvAudioSamples* block)
{
    const int32_t inRate = block->GetSampleRate();
    if (inRate <= 0 || block->GetChannelCount() <= 0)
        return nullptr;
    // The input side is fixed by the first block that gets here. Later blocks of the same export
    // have to share its format, rate and channel count; Finish frees the resampler, so the next
    // export starts anew.
    if (!m_resampler) {
        AVChannelLayout inLayout, outLayout;
        av_channel_layout_default(&inLayout, block->GetChannelCount());
        av_channel_layout_default(&outLayout, m_audioResolution.channelCount);
        int made =
            swr_alloc_set_opts2(&m_resampler, &outLayout, AVSampleFormat(m_audioResolution.sampleFormat),
                                m_audioResolution.sampleRate, &inLayout,
                                AVSampleFormat(block->GetSampleFormat()), inRate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (made >= 0) {
            // Has to stand between allocation and swr_init, which is where the resampler takes its
            // settings over.
            NvSwrNormaliseSurroundDownmix(m_resampler, block->GetChannelCount(),
                                          m_audioResolution.channelCount);
            made = swr_init(m_resampler);
        }
        if (made < 0) {
            NvError() << "swr_init() failed due to " << NvFFMpegErrorText(made);
            // swr_free also sets the pointer to null, so a half-made resampler is not mistaken for
            // a working one at the next block.
            swr_free(&m_resampler);
            return nullptr;
        }
    }
    const int32_t samples = block->GetActualSampleCount();
    const int64_t capacity = std::max<int64_t>(
        1, av_rescale_rnd(swr_get_delay(m_resampler, m_audioResolution.sampleRate) + samples,
                          m_audioResolution.sampleRate, inRate, AV_ROUND_UP));
    CNvComPtr<INvAudioSamples> out;
    if (NV_FAILED(m_audioAllocator->AllocateAudioSamples(
            m_audioResolution.sampleFormat, m_audioResolution.sampleRate, int32_t(capacity),
            m_audioResolution.channelCount, out.ReleaseAndGetAddressOf())) ||
        !out)
        return nullptr;
    SNvAudioSamplesPlanes in = {}, outPlanes = {};
    if (NV_FAILED(block->GetPlanes(&in)) || NV_FAILED(out->GetPlanes(&outPlanes)))
        return nullptr;
    const int converted = swr_convert(m_resampler, outPlanes.planes, int(capacity),
                                      const_cast<const uint8_t**>(in.planes), samples);
    if (converted < 0) {
        NvError() << "swr_convert failed!";
        return nullptr;
    }
    // The library reports how many samples per channel it really wrote. That can be below the
    // capacity, because some are held back for the next call, so the block has to carry the real
    // count.
    out->SetActualSampleCount(converted);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Writing

bool CNvStreamingFileWriter::WriteQueued(bool drainVideo, bool drainAudio)
{
    // Each pass picks one stream and hands over one item of it. The loop stops as soon as the
    // picked stream has nothing ready, even if the other queue is not empty: waiting for the late
    // stream is what keeps the file interleaved.
    for (;;) {
        // Audio follows the video written so far, so that the muxer interleaves without buffering;
        // once either stream has ended the other is written freely (its credits would run out
        // waiting for the ended one).
        bool audio;
        // With both streams open the first item is always video. After that the stream that lags
        // behind is next: with video at 80000 and audio ending at 64000 audio follows, and once a
        // block ends at 85333 it is video's turn again.
        if (!HasVideo() || m_videoEnded)
            audio = HasAudio();
        else if (!HasAudio() || m_audioEnded)
            audio = false;
        else
            audio = m_videoWritten && (!m_audioWritten || m_lastAudioEnd < m_lastVideoTime);
        bool needsInput = false;
        const bool ok = audio ? WriteNextAudio(false, &needsInput) : WriteNextVideo(&needsInput);
        if (!ok)
            return false;
        if (needsInput)
            break;
    }
    // At a stream's end the order no longer holds its items back: everything left in the queue
    // goes out, whatever the other stream has reached.
    while (drainVideo && !m_videoQueue.empty()) {
        bool needsInput = false;
        if (!WriteNextVideo(&needsInput))
            return false;
    }
    // Passing true lets the last, incomplete audio frame go out padded with silence. The loop ends
    // when both the carry and the queue are empty.
    while (drainAudio) {
        bool needsInput = false;
        if (!WriteNextAudio(true, &needsInput))
            return false;
        if (needsInput)
            break;
    }
    return true;
}

bool CNvStreamingFileWriter::WriteNextVideo(bool* needsInput)
{
    // needsInput is set only when nothing could be done for lack of items. The return value stays
    // true then, since an empty queue is not a failure.
    if (m_videoQueue.empty()) {
        *needsInput = true;
        return true;
    }
    SQueuedFrame entry = std::move(m_videoQueue.front());
    m_videoQueue.pop_front();
    // The credit goes back when the encoder's thread makes the write call.
    if (!m_encoder->QueueVideoFrame(entry.frame.Get(), entry.time))
        return false;
    // Written means handed to the encoder's thread, not yet encoded. That thread keeps the queue's
    // order, so interleaving and progress can both count from here.
    m_videoWritten = true;
    m_lastVideoTime = entry.time;
    UpdateProgress(entry.time);
    return true;
}

bool CNvStreamingFileWriter::WriteAudioFrame(INvAudioSamples* block, int64_t time, int32_t credits)
{
    // The blocks' credits go back when the encoder's thread makes the write call.
    if (!m_encoder->QueueAudioBlock(block, time, credits))
        return false;
    m_audioWritten = true;
    m_lastAudioEnd = time + m_audioFrameDuration;
    // Progress follows the video when there is any; reporting from both streams would make the
    // value jump back and forth between them.
    if (!HasVideo())
        UpdateProgress(m_lastAudioEnd);
    return true;
}

bool CNvStreamingFileWriter::WriteNextAudio(bool drain, bool* needsInput)
{
    // A block that is exactly one encoder frame long goes on as it is, without a copy. While a
    // carry exists this is not allowed, because the carried samples are older and have to go out
    // first.
    if (!m_carry && !m_audioQueue.empty() &&
        m_audioQueue.front().block->GetActualSampleCount() == m_audioFrameSize) {
        SQueuedBlock entry = std::move(m_audioQueue.front());
        m_audioQueue.pop_front();
        // A block that would reach past the export's end is left out whole. With a length of
        // 1000000 and a frame of 21333, a block at 980000 would end at 1001333 and is dropped,
        // while one at 978000 ends at 999333 and stays.
        if ((m_flags & NV_EXPORT_FLAG_DROP_AUDIO_PAST_END) &&
            entry.time + m_audioFrameDuration > m_end - m_base) {
            ReturnAudioCreditAtWrite();
            return true;
        }
        return WriteAudioFrame(entry.block.Get(), entry.time, 1);
    }
    return WriteRepackedAudio(drain, needsInput);
}

// Builds one encoder frame from the carried rest and as many queued blocks as it takes; what is
// left of the last block becomes the new carry. With frames of 1024 and blocks of 1600, the first
// frame leaves 576. The second takes those and 448 of the next block, leaving 1152. The third
// comes from the carry alone and leaves 128. The frames bring 1, 1 and 0 credits with them.
bool CNvStreamingFileWriter::WriteRepackedAudio(bool drain, bool* needsInput)
{
    if (!m_carry && m_audioQueue.empty()) {
        *needsInput = true;
        return true;
    }
    // Counts what is there before anything is taken, and stops as soon as one frame is covered.
    // Too little leaves the carry and the queue untouched until more arrives, unless the stream is
    // being drained.
    int64_t available = m_carry ? m_carryLeft : 0;
    for (const SQueuedBlock& entry : m_audioQueue) {
        if (available >= m_audioFrameSize)
            break;
        available += entry.block->GetActualSampleCount();
    }
    if (available < m_audioFrameSize && !drain) {
        *needsInput = true;
        return true;
    }

    const int32_t format = m_audioResolution.sampleFormat;
    const int32_t channels = m_audioResolution.channelCount;
    CNvComPtr<INvAudioSamples> frame;
    if (NV_FAILED(m_audioAllocator->AllocateAudioSamples(format, m_audioResolution.sampleRate,
                                                         m_audioFrameSize, channels,
                                                         frame.ReleaseAndGetAddressOf())) ||
        !frame) {
        NvError() << "Failed to allocate an audio frame for the file writer!";
        return false;
    }
    SNvAudioSamplesPlanes target = {};
    frame->GetPlanes(&target);

    int32_t filled = 0;
    int32_t popped = 0;
    int64_t time = 0;
    bool timed = false;
    if (m_carry) {
        const int32_t take = std::min(m_carryLeft, m_audioFrameSize);
        SNvAudioSamplesPlanes source = {};
        m_carry->GetPlanes(&source);
        NvCopyAudioSamples(source.planes, target.planes, m_carryUsed, 0, take, channels, format);
        // A frame is stamped with the time of its first sample: the carry's if there is one,
        // otherwise that of the first block taken below.
        time = m_carryTime;
        timed = true;
        filled = take;
        m_carryUsed += take;
        m_carryLeft -= take;
        // Moves the carry's time along with its samples, so a rest that feeds several frames gives
        // each its own start.
        m_carryTime += SamplesToMicroseconds(take);
        if (m_carryLeft == 0)
            m_carry.Reset();
    }
    while (filled < m_audioFrameSize && !m_audioQueue.empty()) {
        SQueuedBlock entry = std::move(m_audioQueue.front());
        m_audioQueue.pop_front();
        // A block's credit travels with the first frame that uses any of it. The carry is
        // therefore not counted again when its rest goes into later frames.
        ++popped;
        if (!timed) {
            time = entry.time;
            timed = true;
        }
        const int32_t count = entry.block->GetActualSampleCount();
        const int32_t take = std::min(count, m_audioFrameSize - filled);
        SNvAudioSamplesPlanes source = {};
        entry.block->GetPlanes(&source);
        NvCopyAudioSamples(source.planes, target.planes, 0, filled, take, channels, format);
        filled += take;
        // Can only happen on the block that fills the frame, so the loop ends right after it. An
        // earlier carry is used up by then, because one with samples left would have filled the
        // frame alone and kept the loop from running.
        if (take < count) {
            m_carry = entry.block;
            m_carryUsed = take;
            m_carryLeft = count - take;
            m_carryTime = entry.time + SamplesToMicroseconds(take);
        }
    }
    // Reached only while draining, as otherwise a whole frame was known to be available. The
    // silence completes the last frame, so the encoder gets the frame size it asked for.
    if (filled < m_audioFrameSize)
        NvFillAudioSilence(target.planes, filled, m_audioFrameSize - filled, channels, format);
    frame->SetActualSampleCount(m_audioFrameSize);

    if ((m_flags & NV_EXPORT_FLAG_DROP_AUDIO_PAST_END) && time + m_audioFrameDuration > m_end - m_base) {
        for (int32_t i = 0; i < popped; ++i)
            ReturnAudioCreditAtWrite();
        return true;
    }
    return WriteAudioFrame(frame.Get(), time, popped);
}

// ---------------------------------------------------------------------------------------------
// Progress

void CNvStreamingFileWriter::UpdateProgress(int64_t time)
{
    const int64_t length = m_end - m_base;
    if (length <= 0)
        return;
    // Clamped because an audio end or a late frame can lie beyond the export's length. At 1234567
    // of 10000000 the share is 0.1234567, which gives 1235 hundredths of a percent and 12 percent.
    const double p = std::clamp(double(time) / double(length), 0.0, 1.0);
    const int32_t hundredths = int32_t(std::lround(p * 10000));
    const int32_t percent = int32_t(std::lround(p * 100));
    // The two values are followed separately and each is sent only when it changes, so many frames
    // of a long export cause no whole-percent notice.
    if (hundredths != m_hundredths) {
        m_hundredths = hundredths;
        NotifyProgress(hundredths, true);
    }
    if (percent != m_percent) {
        m_percent = percent;
        NotifyProgress(percent, false);
    }
}

void CNvStreamingFileWriter::NotifyProgress(int32_t value, bool fine)
{
    // Progress means something only while the engine is compiling; in other states it is dropped.
    if (m_engine->GetState() == NV_STREAMING_STATE_COMPILING)
        m_engine->PostStatus(NV_STREAMING_STATUS_COMPILE_PROGRESS, value, fine ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------
// Ends

void CNvStreamingFileWriter::EndStream(bool video)
{
    bool ok;
    if (video) {
        // Set before WriteQueued runs, because its choice of stream looks at the flag: the other
        // stream no longer has to wait for this one. The end marker is queued after this stream's
        // last item, so the writer flushes its encoder only when everything before it has been
        // written.
        m_videoEnded = true;
        ok = WriteQueued(true, false) && m_encoder->QueueStreamEnd(true);
    } else {
        m_audioEnded = true;
        ok = WriteQueued(false, true) && m_encoder->QueueStreamEnd(false);
    }
    if (!ok) {
        Fail();
        return;
    }
    // The first of two streams to end stops here; the file is finished by the call for the second.
    if (!m_videoEnded || !m_audioEnded)
        return;
    // Whatever the other stream still queued goes out before the file is finished; the encoder's
    // thread is then done with the writer, which finishes the file here.
    if (!WriteQueued(true, true) || !m_encoder->Drain()) {
        Fail();
        return;
    }
    const NvResult flushed = m_writer->FlushWriter();
    m_flushed = true;
    if (NV_FAILED(flushed)) {
        NvError() << "FlushWriter() failed for " << m_path << ", errno=0x" << Hex(flushed);
        Fail();
        return;
    }
    // Set before Finish, which takes its absence for an export that ended early.
    m_completed = true;
    Finish();
}

// Ends an export that completed, failed or was stopped, and also a start that failed. The encoder
// is stopped first, then the result is settled, the writer released and the end reported, and only
// then are the members reset. A stop that follows a completed export finds m_idle set and does
// nothing.
void CNvStreamingFileWriter::Finish()
{
    if (m_startPending) {
        // The last start failed: its export ends here, with the result the failure set.
        m_startPending = false;
        ApplyWriterError();
        ReportFinished(true);
        return;
    }
    if (m_idle)
        return;
    // What still waits for the encoder is dropped; the write under way ends first, and a failure
    // it reported counts before the export's end is.
    m_encoder->End();
    ApplyWriterError();
    // Only a complete export keeps its file: releasing an unfinished writer removes its temporary
    // file and leaves the target as it was.
    const bool endedEarly = !m_completed;
    // The encoder let go of its own reference in End. Releasing this one before the report settles
    // what becomes of the file before the finished event is posted.
    m_writer.Reset();
    ReportFinished(endedEarly);

    m_takesHostPictures.store(false, std::memory_order_release);
    m_path.clear();
    m_flags = 0;
    m_base = m_end = 0;
    m_percent = m_hundredths = 0;
    m_audioFrameSize = 0;
    m_audioFrameDuration = 0;
    m_videoResolution = {};
    m_frameRate = {25, 1};
    m_pixelFormat = -1;
    m_audioResolution = {};
    // Items still in these queues never got to the encoder, so each one's credit is returned here.
    // The carry has none left to return: its credit went along with the frame that first used the
    // block.
    for (size_t i = 0; i < m_videoQueue.size(); ++i)
        m_engine->ReturnVideoCredit();
    for (size_t i = 0; i < m_audioQueue.size(); ++i)
        m_engine->ReturnAudioCredit();
    m_videoQueue.clear();
    m_audioQueue.clear();
    swr_free(&m_resampler);
    m_downloadFrames.Clear();
    m_carry.Reset();
    m_carryUsed = m_carryLeft = 0;
    m_carryTime = 0;
    m_videoEnded = m_audioEnded = m_flushed = m_completed = false;
    m_videoWritten = m_audioWritten = false;
    m_lastVideoTime = m_lastAudioEnd = 0;
    // Cleared only after the writer has been released, so that release callbacks made in the
    // course of it still give their credits back.
    m_pipelinedWriter.store(false, std::memory_order_release);
    m_idle = true;
}

// Reports an export's first failure and settles its result, but tears nothing down: the queues,
// the writer and the encoder stay as they are until Finish. Once m_failureReported is set
// IsRunning is false, so further frames and ends are ignored, and repeated calls post nothing
// more.
void CNvStreamingFileWriter::Fail()
{
    ApplyWriterError();
    if (m_failureReported)
        return;
    m_failureReported = true;
    // A more exact result, such as a refused start or a failed source, is kept; only one that
    // still says completed is replaced.
    if (m_engine->GetState() == NV_STREAMING_STATE_COMPILING && m_result == NV_COMPILE_RESULT_COMPLETED)
        m_result = NV_COMPILE_RESULT_FAILED;
    if (m_result != NV_COMPILE_RESULT_SOURCE_FAILED && m_resultText.isEmpty())
        m_resultText = m_path;
    m_engine->PostStatus(NV_STREAMING_STATUS_WRITER_FAILED, 0, 0);
}

// Posts the export's outcome and then puts the result back to its starting values for the next
// one. Outside the compiling state nothing is posted, but the reset still happens.
void CNvStreamingFileWriter::ReportFinished(bool endedEarly)
{
    if (m_engine->GetState() == NV_STREAMING_STATE_COMPILING) {
        if (!endedEarly) {
            // Rounding, or a last frame that starts before the export's end, can leave the
            // progress below the top. A complete export is brought to 10000 and 100 before the
            // finished event, and a value already sent is not repeated.
            if (m_hundredths != 10000) {
                m_hundredths = 10000;
                NotifyProgress(10000, true);
            }
            if (m_percent != 100) {
                m_percent = 100;
                NotifyProgress(100, false);
            }
        }
        // A failure that a writer reported never ends as a success.
        if (endedEarly && m_result == NV_COMPILE_RESULT_COMPLETED)
            m_result = NV_COMPILE_RESULT_ENDED_EARLY;
        m_engine->PostEngineEvent(new CNvStreamingCompileFinishedEvent(m_factory.Get() != m_madeFactory.Get(),
                                                                       m_result, m_resultText));
    }
    m_result = NV_COMPILE_RESULT_COMPLETED;
    m_resultText.clear();
    m_failureReported = false;
}
