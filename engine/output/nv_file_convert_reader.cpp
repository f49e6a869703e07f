// The conversion's reader objects: one decodes video, one audio, each on its own thread, one frame
// or block per step while it holds a credit.

#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_rational.h"
#include "engine/media/frames/nv_audio_sample_utils.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/media/readers/nv_ffmpeg_audio_reader.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"
#include "engine/media/readers/nv_video_file_reader.h"
#include "engine/output/nv_file_convert_events.h"
#include "engine/output/nv_file_convert_worker.h"
#include "engine/output/nv_pcm_file.h"

#include <algorithm>

namespace {

// Private to the read methods: 0 asks for another step, this value ends the range without an
// error, and any other result is a failure code that ReadStep reports.
constexpr int32_t kReadDone = 8;

// Holds the video effect resource manager the FFmpeg video reader factory is made over.
class CNvConvertReaderContext : public CNvRefCountedObjBase
{
public:
    explicit CNvConvertReaderContext(INvVideoEffectResourceManager* manager) : m_manager(manager) {}

private:
    // The counted reference keeps the manager alive for as long as something still holds this
    // context.
    CNvComPtr<INvVideoEffectResourceManager> m_manager;
};

// Length of a run of samples on the microsecond time line: 48000 samples at rate 48000 give
// 1000000. The rate is a denominator and must be positive, which is why callers fall back to the
// checked rate of the stream.
int64_t SamplesToMicroseconds(int64_t samples, int32_t rate)
{
    return NvRescaleQ(samples, SNvRational{1, rate}, SNvRational{1, 1000000});
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Reader creation (worker operations, called on the reader threads)

INvVideoFileReader* CNvFileConvertEngineWorker::CreateVideoReader(const CNvString& path, int32_t readerFlags)
{
    // A second reference, held by this call: CreateReader runs after the lock is released, and the
    // member could be replaced by then.
    CNvComPtr<INvVideoFileReaderFactory> factory;
    {
        // The video and the audio reader threads both come here for their factories, so one mutex
        // covers both factories and their failure marks.
        std::lock_guard<std::mutex> lock(m_factoryLock);
        // A failed attempt is remembered, so later starts give up at once instead of trying and
        // logging again.
        if (m_videoReaderFactoryFailed)
            return nullptr;
        // Readers keep a plain pointer to their factory: the worker holds it until the next reader
        // is made (the previous reader is gone by then) or the worker ends.
        CNvComPtr<INvVideoEffectResourceManager> manager;
        NvCreateVideoEffectResourceManager(m_frameAllocator.Get(), nullptr, false, manager.ReleaseAndGetAddressOf());
        if (manager) {
            auto* context = new CNvConvertReaderContext(manager.Get());
            NvCreateFFmpegVideoReaderFactory(context, 0, nullptr, nullptr, factory.ReleaseAndGetAddressOf());
            // Drops the reference that came with new, whether or not a factory was made, so that
            // the context goes with its last other holder.
            context->Release();
        }
        if (!factory) {
            NvWarning() << "Failed to create ffmpeg video file reader factory!";
            m_videoReaderFactoryFailed = true;
            return nullptr;
        }
        m_videoReaderFactory = factory;
    }
    CNvVideoReaderOptions options;
    options.insert(QStringLiteral("icon-reader"), CNvVariant(true));
    if (readerFlags & NV_CONVERT_READER_HDR_AS_DECODED)
        options.insert(QStringLiteral("reader-enable-hdr-origin-video-frame"), CNvVariant(true));
    // Handed out as a plain pointer whose reference passes to the caller; the reader worker gives
    // it back in ReleaseReaders.
    INvVideoFileReader* reader = nullptr;
    factory->CreateReader(path, options, nullptr, nullptr, &reader);
    if (!reader)
        NvError() << "Failed to create icon video file reader for " << path;
    return reader;
}

// Makes the factory at the first call and keeps it in the worker. The returned pointer is
// borrowed, so the caller must not release it; it is null once the making has failed.
INvAudioFileReaderFactory* CNvFileConvertEngineWorker::AudioReaderFactory()
{
    std::lock_guard<std::mutex> lock(m_factoryLock);
    if (!m_audioReaderFactory && !m_audioReaderFactoryFailed) {
        if (NV_FAILED(NvCreateFFmpegAudioReaderFactory(nullptr, m_audioReaderFactory.ReleaseAndGetAddressOf())) ||
            !m_audioReaderFactory) {
            NvError() << "CreateFFmpegAudioReaderFactory() failed!";
            m_audioReaderFactoryFailed = true;
        }
    }
    return m_audioReaderFactory.Get();
}

// ---------------------------------------------------------------------------------------------

CNvFileConvertEngineReaderWorker::CNvFileConvertEngineReaderWorker(CNvFileConvertEngineWorker* worker,
                                                                   int32_t kind)
    : m_worker(worker), m_kind(kind)
{
    // Kind 1 is the video reader and every other value is treated as audio; the engine worker
    // passes 1 and 0.
    setObjectName(kind == 1 ? QStringLiteral("video file reader") : QStringLiteral("audio file reader"));
}

CNvFileConvertEngineReaderWorker::~CNvFileConvertEngineReaderWorker()
{
    ReleaseReaders();
}

// Can be called repeatedly, since the pointers are cleared. Clearing them also makes the next
// StartReader open its own path, because it creates a reader only where there is none.
void CNvFileConvertEngineReaderWorker::ReleaseReaders()
{
    if (m_videoReader) {
        m_videoReader->Release();
        m_videoReader = nullptr;
    }
    if (m_audioReader) {
        m_audioReader->Release();
        m_audioReader = nullptr;
    }
}

// Returns at once: opening and seeking happen later on the reader's own thread, so a failure comes
// back as a reported task end and not as a result of this call. Times are in microseconds.
void CNvFileConvertEngineReaderWorker::PostStart(const CNvString& path, int64_t start, int64_t end, int32_t flags,
                                                 const CNvFileConvertOptions& options)
{
    CNvObject::postEvent(this, new CNvFileConvertReaderStartEvent(path, start, end, options, flags));
}

void CNvFileConvertEngineReaderWorker::customEvent(CNvEvent* event)
{
    switch (event->type()) {
    case NV_CONVERT_EVENT_READER_START: {
        auto* start = static_cast<CNvFileConvertReaderStartEvent*>(event);
        if (StartReader(start->path, start->start, start->end, start->flags, start->options)) {
            m_firstFramePending = true;
            m_stopped = false;
            m_errorReported = false;
            // The first step starts the chain; after that a good read posts the next step itself.
            CNvObject::postEvent(this, new CNvEvent(NV_CONVERT_EVENT_READ_STEP));
        } else {
            ReportReaderError(NV_CONVERT_CODE_READER_START_FAILED);
        }
        break;
    }
    // Steps come from the reader itself and from returned credits, so several may be queued at
    // once. That is harmless, as a step without a credit ends and reads nothing.
    case NV_CONVERT_EVENT_READ_STEP:
        ReadStep();
        break;
    case NV_CONVERT_EVENT_REQUEST: {
        auto* request = static_cast<CNvFileConvertEngineRequest*>(event);
        // Stop between tasks or passes. It also clears the error mark, so that a failure in the
        // next start is reported again.
        if (request->kind == 1 || request->kind == 2) {
            ReleaseReaders();
            m_readingPcmCache = false;
            m_stopped = true;
            m_errorReported = false;
            m_backwards = false;
        } else if (request->kind == 3) {
            // Last request before the thread is given back; the file is closed here, on the thread
            // that read it.
            ReleaseReaders();
            m_stopped = true;
        }
        // Sent after the release: the sender blocks until now and may then rely on no read being
        // in progress.
        request->Reply();
        break;
    }
    default:
        break;
    }
}

// Runs on the reader thread and prepares one range. A reader still open from an earlier range is
// kept and just sought again; a new one is made only after ReleaseReaders. False means the range
// cannot be read, and the caller reports it.
bool CNvFileConvertEngineReaderWorker::StartReader(const CNvString& path, int64_t start, int64_t end, int32_t flags,
                                                   const CNvFileConvertOptions& options)
{
    m_finished = false;
    m_rangeStart = start;
    m_rangeEnd = end;
    m_backwards = (flags & NV_CONVERT_READER_BACKWARDS) != 0;
    m_noHardwareDecoder = (flags & NV_CONVERT_READER_NO_HW_DECODER) != 0;
    m_lastSegment = (flags & NV_CONVERT_READER_LAST_SEGMENT) != 0;
    if (m_kind == 1) {
        if (!m_videoReader) {
            int32_t readerFlags = 0;
            if (flags & NV_CONVERT_READER_HDR_AS_DECODED)
                readerFlags |= NV_CONVERT_READER_HDR_AS_DECODED;
            if (m_noHardwareDecoder)
                readerFlags |= NV_CONVERT_READER_NO_HW_DECODER;
            m_videoReader = m_worker->CreateVideoReader(path, readerFlags);
            if (!m_videoReader) {
                NvError() << "File convert: get video file reader error!";
                return false;
            }
        }
        // No frame carries this time, so the repeat check in ReadNextVideoFrame cannot drop the
        // first picture of the new range.
        m_lastFrameTime = INT64_MIN;
        if (m_backwards) {
            // Backwards, the range is read as a segment of at most one second before its end: an
            // end of 5000000 starts at 4000000, an end of 400000 at 0. The time of the picture
            // found there then replaces this nominal start; without a picture the nominal one
            // stays.
            start = std::max<int64_t>(0, end - 1000000);
            SNvVideoReaderRequestOptions request;
            INvVideoFrame* frame = nullptr;
            m_videoReader->GetFrameAtTime(start, 0, nullptr, 0, &request, &frame);
            if (frame) {
                start = frame->GetStreamTime();
                frame->Release();
            }
        }
        const NvResult result = m_videoReader->Seek(start, 0);
        if (NV_FAILED(result)) {
            NvErrorF("File convert: start video file reader failed! error=%d", int(result));
            return false;
        }
        return true;
    }

    // Time at which the next samples are due. If the stream yields no block at all, the silence
    // starts here, at the range start.
    m_audioTime = start;
    if (!m_audioReader) {
        m_readingPcmCache = options.value(QStringLiteral("convert_reverse_cache_audio_stream")).ToBool();
        if (m_readingPcmCache) {
            NvCreatePCMFileReader(path, options, &m_audioReader);
            // A reader object that could not open its file is treated like no reader, so the null
            // check below covers both cases.
            if (m_audioReader && !m_audioReader->IsOpened()) {
                m_audioReader->Release();
                m_audioReader = nullptr;
            }
        } else if (INvAudioFileReaderFactory* factory = m_worker->AudioReaderFactory()) {
            factory->CreateReader(path, nullptr, -1, &m_audioReader);
            if (!m_audioReader)
                NvError() << "Failed to create audio file reader for " << path;
        }
        if (!m_audioReader) {
            NvError() << "File convert: get audio file reader error!";
            return false;
        }
    }
    const NvResult result = m_audioReader->Seek(start, 0);
    if (NV_FAILED(result)) {
        NvErrorF("File convert: start audio file reader failed! error=%d", int(result));
        return false;
    }
    // Assumed until the first block states its real format; silence for a stream without blocks is
    // made in it.
    m_sampleFormat = NV_SAMPLEFMT_S16;
    if (NV_FAILED(m_audioReader->GetStreamInfo(&m_audioInfo)) || m_audioInfo.sampleRate <= 0 ||
        m_audioInfo.channelCount <= 0) {
        // Rate and channel count serve as divisors later, so neither may stay zero.
        m_audioInfo.sampleRate = 44100;
        m_audioInfo.channelCount = 2;
    }
    // Size of 1024 interleaved 16-bit samples: two channels give 4096 bytes, which the padding
    // code divides by 4 to get 1024 again.
    m_blockBytes = m_audioInfo.channelCount * 2048;
    return true;
}

// Reads one frame or block for one credit, then queues the next step instead of looping, so that a
// stop request or a new start gets its turn between two reads.
void CNvFileConvertEngineReaderWorker::ReadStep()
{
    // The pause mark is set from the worker's thread and acts on steps queued ahead of the stop
    // request. Dropped steps need no replacement, as the next start posts its own.
    if (m_stopped || m_errorReported || m_paused.load())
        return;
    if (m_finished) {
        if (m_kind == 1 && m_backwards && m_lastSegment) {
            // The empty frame that marks the end of the last segment needs a credit just as a
            // picture does. Without one the step ends, and the wake-up of a returned credit leads
            // back here.
            if (!m_worker->TakeVideoCredit())
                return;
            CNvObject::postEvent(m_worker, new CNvFileConvertVideoFrameEvent(nullptr, NV_CONVERT_NO_TIME, 0));
        }
        return;
    }
    const bool taken = m_kind == 1 ? m_worker->TakeVideoCredit() : m_worker->TakeAudioCredit();
    // No retry is queued here: returning a credit with a wake-up posts the step that goes on.
    if (!taken)
        return;
    const int32_t result = m_kind == 1 ? ReadNextVideoFrame() : ReadNextAudioSamples();
    if (result == kReadDone) {
        m_finished = true;
    } else if (result == 0) {
        CNvObject::postEvent(this, new CNvEvent(NV_CONVERT_EVENT_READ_STEP));
    } else {
        // Nothing was posted to the worker, so the credit is handed back here. The step this wakes
        // finds the error mark set and ends.
        if (m_kind == 1)
            m_worker->ReturnVideoCredit(true);
        else
            m_worker->ReturnAudioCredit(true);
        // A cache that cannot be read back is a failed cache, not a damaged source.
        ReportReaderError(m_readingPcmCache && result == NV_CONVERT_CODE_READER_FAILED ? NV_CONVERT_CODE_FAILED
                                                                                        : result);
    }
}

int32_t CNvFileConvertEngineReaderWorker::ReadNextVideoFrame()
{
    if (!m_videoReader) {
        NvError() << "File convert: video file reader is invalid!";
        return NV_CONVERT_CODE_FAILED;
    }
    const bool first = m_firstFramePending;
    m_firstFramePending = false;
    INvVideoFrame* frame = nullptr;
    NvResult result = m_videoReader->GetNextFrame(nullptr, 0, nullptr, &frame);
    // Drops up to 11 pictures that repeat the last time; a twelfth is passed on, so a stream stuck
    // at one time cannot hold the thread in this loop.
    for (int dropped = 0; frame && frame->GetStreamTime() == m_lastFrameTime && dropped < 11; ++dropped) {
        frame->Release();
        frame = nullptr;
        result = m_videoReader->GetNextFrame(nullptr, 0, nullptr, &frame);
    }
    if (frame) {
        const int64_t t = frame->GetStreamTime();
        CNvObject::postEvent(m_worker, new CNvFileConvertVideoFrameEvent(frame, t, first ? 1 : 0));
        frame->Release();
        m_lastFrameTime = t;
        // The picture at or past the range end has been posted as well: with an end of 4000000,
        // one at 3966667 continues and one at 4000000 is delivered and ends the range.
        return t < m_rangeEnd ? 0 : kReadDone;
    }
    // No picture without a failure also counts as the end. The empty event travels on the credit
    // taken for this step.
    if (result == NV_E_END_OF_STREAM || NV_SUCCEEDED(result)) {
        CNvObject::postEvent(m_worker, new CNvFileConvertVideoFrameEvent(nullptr, NV_CONVERT_NO_TIME, first ? 1 : 0));
        return kReadDone;
    }
    return NV_CONVERT_CODE_READER_FAILED;
}

int32_t CNvFileConvertEngineReaderWorker::ReadNextAudioSamples()
{
    if (!m_audioReader) {
        NvError() << "File convert: audio file reader is invalid!";
        return NV_CONVERT_CODE_FAILED;
    }
    INvAudioSamples* block = nullptr;
    const NvResult result = m_audioReader->ReadSamples(&block, 0);
    if (block) {
        const int64_t t = block->GetStreamTime();
        m_sampleFormat = block->GetSampleFormat();
        SNvAudioSamplesPlanes planes = {};
        // Bytes per plane for planar formats, bytes over all channels for interleaved ones. The
        // padding code divides by the same measure, so both must change together.
        m_blockBytes = NvBytesPerAudioSample(m_sampleFormat) * block->GetActualSampleCount() *
                       (NvIsPlanarAudioSampleFormat(m_sampleFormat) ? 1 : block->GetChannelCount());
        (void)planes;
        CNvObject::postEvent(m_worker, new CNvFileConvertAudioSamplesEvent(block, t, 0));
        const int32_t rate = block->GetSampleRate() > 0 ? block->GetSampleRate() : m_audioInfo.sampleRate;
        m_audioTime = t + SamplesToMicroseconds(block->GetActualSampleCount(), rate);
        block->Release();
        return t < m_rangeEnd ? 0 : kReadDone;
    }
    if (result == NV_E_END_OF_STREAM || NV_SUCCEEDED(result)) {
        // Each step adds one block of silence until the range is filled. With samples ending at
        // 9960000, a range end of 10000000 and rate 48000, blocks start at 9960000 and about
        // 9981333; the time then passes the end and the empty event closes the stream.
        if (m_audioTime >= m_rangeEnd) {
            CNvObject::postEvent(m_worker, new CNvFileConvertAudioSamplesEvent(nullptr, NV_CONVERT_NO_TIME, 0));
            return kReadDone;
        }
        // A stream that ends before the range does is padded with silence up to the range end.
        INvAudioSamplesAllocator* allocator = m_worker->SamplesAllocator();
        const int32_t bytesPerFrame = NvBytesPerAudioSample(m_sampleFormat) *
                                      (NvIsPlanarAudioSampleFormat(m_sampleFormat) ? 1 : m_audioInfo.channelCount);
        // Samples per channel in the last block. It merely enlarges the allocation beyond 1024;
        // the silence filled and counted is 1024 samples.
        const int32_t remembered = bytesPerFrame > 0 ? m_blockBytes / bytesPerFrame : 0;
        INvAudioSamples* silence = nullptr;
        if (!allocator || NV_FAILED(allocator->AllocateAudioSamples(m_sampleFormat, m_audioInfo.sampleRate,
                                                                    std::max(1024, remembered),
                                                                    m_audioInfo.channelCount, &silence)) ||
            !silence) {
            // Without memory for silence the audio ends early, as a normal end and not as an
            // error.
            CNvObject::postEvent(m_worker, new CNvFileConvertAudioSamplesEvent(nullptr, NV_CONVERT_NO_TIME, 0));
            return kReadDone;
        }
        SNvAudioSamplesPlanes planes = {};
        silence->GetPlanes(&planes);
        NvFillAudioSilence(planes.planes, 0, 1024, m_audioInfo.channelCount, m_sampleFormat);
        silence->SetActualSampleCount(1024);
        silence->SetStreamTime(m_audioTime);
        CNvObject::postEvent(m_worker, new CNvFileConvertAudioSamplesEvent(silence, m_audioTime, 2));
        silence->Release();
        m_audioTime += SamplesToMicroseconds(1024, m_audioInfo.sampleRate);
        return 0;
    }
    return NV_CONVERT_CODE_READER_FAILED;
}

void CNvFileConvertEngineReaderWorker::ReportReaderError(int32_t code)
{
    // One report per start is enough; the mark is cleared by a stop request or a successful start.
    if (m_errorReported)
        return;
    m_errorReported = true;
    m_worker->ReportTaskEnd(code);
}
