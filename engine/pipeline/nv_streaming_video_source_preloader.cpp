#include "engine/pipeline/nv_streaming_video_source_preloader.h"

#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_thread.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"
#include "engine/media/web/nv_web_av_file_info.h"
#include "engine/media/web/nv_web_reader_manager.h"
#include "engine/pipeline/nv_streaming_video_source.h"
#include "engine/project/descriptions/nv_engine_sizing.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/nv_clip_callback.h"

#include <QStringList>

#include <algorithm>

namespace {

constexpr uint16_t kPreloadEvent = 1000;

class CPreloadEvent : public CNvEvent
{
public:
    CPreloadEvent(std::vector<SNvPreloadRequest*> batch, std::shared_ptr<CNvWaitObject> done)
        : CNvEvent(kPreloadEvent), batch(std::move(batch)), done(std::move(done))
    {
    }
    std::vector<SNvPreloadRequest*> batch;
    std::shared_ptr<CNvWaitObject> done;
};

class CPreloadContext : public CNvRefCountedObjBase
{
};

} // namespace

class CNvStreamingVideoSourcePreloaderWorker : public CNvObject
{
public:
    CNvStreamingVideoSourcePreloaderWorker() { setObjectName(QStringLiteral("preloader worker")); }

protected:
    void timerEvent(CNvTimerEvent*) override {}
    void customEvent(CNvEvent* event) override
    {
        if (event->type() != kPreloadEvent)
            return;
        auto* preload = static_cast<CPreloadEvent*>(event);
        for (SNvPreloadRequest* request : preload->batch) {
            if (!request->path.isEmpty()) {
                if (request->isVideo)
                    CreatePreloadedVideoReader(request);
                else
                    CreatePreloadedImageReader(request);
            }
            request->progress.store(1, std::memory_order_release);
            request->done.Set();
        }
        preload->done->Set();
    }

private:
    static void CreatePreloadedImageReader(SNvPreloadRequest* request)
    {
        if (!request->imageFactory)
            return;
        CNvComPtr<INvImageFileReader> reader;
        if (NV_FAILED(
                request->imageFactory->CreateReader(request->path, 0, reader.ReleaseAndGetAddressOf())) ||
            !reader)
            return;
        // Reading once leaves the picture in the reader, so the clip's first read is a cache hit.
        CNvComPtr<INvVideoFrame> frame;
        reader->ReadImage(request->targetSize, request->rotation, frame.ReleaseAndGetAddressOf());
        request->imageReader = reader;
    }

    static bool CreatePreloadedVideoReader(SNvPreloadRequest* request)
    {
        if (!request->videoFactory)
            return false;
        CNvVideoReaderOptions options;
        if (request->preloadTime >= 0)
            options.insert(QStringLiteral("preload-time"), CNvVariant(int64_t(request->preloadTime)));
        options.insert(QStringLiteral("reader-enable-hdr-origin-video-frame"), CNvVariant(true));
        if (!request->cueTimes.isEmpty())
            options.insert(QStringLiteral("preload-cue-frame-array"), CNvVariant(request->cueTimes));
        SNvAVFileInfo info{};
        const bool hasInfo = request->clipCallback && request->clipCallback->GetAVFileInfo(&info);
        CNvComPtr<INvVideoFileReader> reader;
        request->videoFactory->CreateReader(request->path, options, nullptr, hasInfo ? &info : nullptr,
                                            reader.ReleaseAndGetAddressOf());
        request->videoReader = reader;
        return bool(reader);
    }
};

CNvStreamingVideoSourcePreloader::CNvStreamingVideoSourcePreloader(CNvStreamingVideoSource* source)
    : m_source(source),
      m_interruption(CNvComPtr<CNvInterruptionRefObject>::Adopt(new CNvInterruptionRefObject()))
{
    m_worker.Start(new CNvStreamingVideoSourcePreloaderWorker(), QStringLiteral("preloader"));
}

CNvStreamingVideoSourcePreloader::~CNvStreamingVideoSourcePreloader()
{
    ResetPreloads();
    m_worker.Stop();
    m_queue.clear();
}

void CNvStreamingVideoSourcePreloader::SetStopping(bool stopping)
{
    m_sourceStopping.store(stopping, std::memory_order_release);
    m_interruption->SetInterrupted(stopping);
}

int32_t CNvStreamingVideoSourcePreloader::StateOf(int32_t timelineId) const
{
    const auto it = m_timelines.find(timelineId);
    return it == m_timelines.end() ? -1 : it->second.state;
}

bool CNvStreamingVideoSourcePreloader::WindowOf(int32_t timelineId, int64_t* start, int64_t* end) const
{
    const auto it = m_timelines.find(timelineId);
    if (it == m_timelines.end())
        return false;
    *start = it->second.windowStart;
    *end = it->second.windowEnd;
    return true;
}

void CNvStreamingVideoSourcePreloader::WaitForWorker(SNvPreloadTimelineState& state)
{
    if (!state.workerDone->Wait(0)) {
        m_interruption->SetInterrupted(true);
        CNvWebReaderManager* web = m_source->Engine() ? m_source->Engine()->GetWebReaderManager() : nullptr;
        if (web)
            web->SetAbortInterruptibleWaits(true);
        state.workerDone->Wait(NV_WAIT_INFINITE);
        m_interruption->SetInterrupted(m_sourceStopping.load(std::memory_order_acquire));
    }
}

INvVideoFileReaderFactory* CNvStreamingVideoSourcePreloader::SoftwareFactory()
{
    SNvVideoReaderPool& software = m_source->ReaderPools().Software();
    if (!m_source->UsesDefaultSoftwareFactory())
        return software.factory.Get();
    // Readers made ahead poll the preloader's own flag, which it can raise without touching the
    // readers the source is reading with.
    if (!m_softwareFactory) {
        CNvComPtr<CPreloadContext> context = CNvComPtr<CPreloadContext>::Adopt(new CPreloadContext());
        NvCreateFFmpegVideoReaderFactory(context.Get(), 0, m_interruption.Get(),
                                         m_source->Engine() ? m_source->Engine()->GetWebReaderManager()
                                                            : nullptr,
                                         m_softwareFactory.ReleaseAndGetAddressOf());
    }
    return m_softwareFactory.Get();
}

int64_t CNvStreamingVideoSourcePreloader::CollectPreloadCandidates(CNvEngineTimeline* timeline, int64_t time,
                                                                   const std::vector<CNvEngineClip*>* active,
                                                                   std::vector<CNvEngineClip*>* out,
                                                                   std::vector<CNvEngineClip*>* segment)
{
    std::vector<CNvEngineClip*> activeAtTime;
    if (!active) {
        timeline->GetVideoClipsAt(time, &activeAtTime);
        active = &activeAtTime;
    }
    segment->clear();
    const int64_t boundary = timeline->GetNextVideoSegment(time, segment);
    if (boundary < 0)
        return -1;
    for (CNvEngineClip* clip : *segment) {
        if (clip->clipType != 0 && clip->clipType != 1)
            continue;
        if (clip->path.isEmpty())
            continue;
        // Embedded resources (":/...") are files; other colon paths (":capture") are not.
        if (clip->path.startsWith(QLatin1Char(':')) && !clip->path.startsWith(QStringLiteral(":/")))
            continue;
        const bool image = clip->clipType == 1;
        const bool alreadyActive =
            std::any_of(active->begin(), active->end(), [clip, image](CNvEngineClip* other) {
                if (!other->track || !clip->track || other->track->index != clip->track->index)
                    return false;
                return other == clip || (image && other->path == clip->path);
            });
        if (alreadyActive)
            continue;
        if (image && m_source->ImageReaderCache().Contains(clip->path))
            continue;
        out->push_back(clip);
        if (out->size() >= 2)
            break;
    }
    return boundary;
}

bool CNvStreamingVideoSourcePreloader::FillPreloadRequest(CNvEngineTimeline* timeline, CNvEngineClip* clip,
                                                          int64_t boundary, SNvPreloadRequest* request)
{
    request->timelineId = timeline->EngineTimelineId();
    request->path = clip->path;
    request->clipCallback = clip->callback;
    request->isVideo = clip->clipType == 0;
    request->startTime = boundary;
    if (!request->isVideo) {
        INvImageFileReaderFactory* factory = m_source->ImageReaderCache().FactoryFor(clip->path);
        if (!factory) {
            NvWarning() << "Image Reader Factory is missing!";
            return false;
        }
        request->imageFactory = CNvComPtr<INvImageFileReaderFactory>(factory);
        const SNvVideoResolution& size = timeline->VideoResolution();
        request->targetSize = NvFitSizeTo1080p(SNvSize{size.width, size.height});
        SNvSourceTimelineState* state = m_source->TimelineState(request->timelineId);
        if (state && clip->track && size_t(clip->track->index) < state->tracks.size())
            request->rotation = state->tracks[size_t(clip->track->index)].rotation;
        return true;
    }
    m_source->EnsureVideoReaderFactories();
    const bool web = NvIsWebAVFilePath(clip->path);
    request->videoPool = web ? &m_source->ReaderPools().Web() : &m_source->ReaderPools().Software();
    INvVideoFileReaderFactory* factory = web ? request->videoPool->factory.Get() : SoftwareFactory();
    if (!factory)
        return false;
    request->videoFactory = CNvComPtr<INvVideoFileReaderFactory>(factory);
    request->preloadTime = clip->effectiveIn == clip->sequenceIn
                               ? clip->trimIn
                               : std::max<int64_t>(0, clip->GetSourcePosition(clip->effectiveIn));
    const bool fast = (clip->speedChanged && !clip->linearRamp && clip->speed > 1.0) || clip->curveSpeed;
    if ((m_source->PlaybackFlags() & NV_PLAYBACK_FLAG_FAST_PLANNING) && clip->callback && fast) {
        CNvComPtr<INvAVFileExtraInfo> keyframes;
        clip->callback->DetectVideoFileKeyframeInterval(1, keyframes.ReleaseAndGetAddressOf());
        SNvAVFileInfo info{};
        clip->callback->GetAVFileInfo(&info);
        std::vector<SNvCuePoint> cues;
        int64_t outputTime = clip->effectiveIn;
        int64_t fileTime = request->preloadTime;
        m_source->BuildCuePlan(clip, keyframes.Get(), info.videoStream, &outputTime, &fileTime, 32, &cues);
        QStringList parts;
        for (const SNvCuePoint& cue : cues) {
            parts << QString::number(cue.time);
            parts << QString::number(cue.keyframe ? 1 : 0);
        }
        request->cueTimes = parts.join(QLatin1Char('|'));
    }
    return true;
}

void CNvStreamingVideoSourcePreloader::MakeRoomForPreloads()
{
    CNvVideoReaderPools& pools = m_source->ReaderPools();
    for (SNvVideoReaderPool* pool : {&pools.Software(), &pools.Hardware(), &pools.Web()}) {
        int32_t queued = 0;
        for (const auto& request : m_queue)
            queued += request->isVideo && request->videoPool == pool;
        if (queued == 0)
            continue;
        const int32_t d = pool->Total() + queued - pool->maxReaders;
        for (int32_t i = 0, n = std::min(pool->IdleCount(), d); i < n; ++i)
            pools.EvictOneIdle(*pool);
    }
    int32_t images = 0;
    for (const auto& request : m_queue)
        images += !request->isVideo;
    if (images > 0) {
        const int32_t excess = images + m_source->ImageReaderCache().Size() - NV_PRELOAD_IMAGE_READER_LIMIT;
        if (excess > 0)
            m_source->ImageReaderCache().EvictUnused(excess);
    }
}

void CNvStreamingVideoSourcePreloader::StartPreloadWorker(int32_t timelineId, int64_t time)
{
    const auto it = m_timelines.find(timelineId);
    if (it == m_timelines.end())
        return;
    SNvPreloadTimelineState& state = it->second;
    if (state.state != NV_PRELOAD_PLANNED || time < state.windowStart)
        return;
    std::vector<SNvPreloadRequest*> batch;
    for (const auto& request : m_queue)
        if (request->timelineId == timelineId && request->progress.load(std::memory_order_acquire) == 0)
            batch.push_back(request.get());
    // A fresh completion object per batch: a late signal of an abandoned batch cannot be taken for it.
    state.workerDone = std::make_shared<CNvWaitObject>(true, false);
    CNvObject::postEvent(m_worker.Worker(), new CPreloadEvent(std::move(batch), state.workerDone));
    state.state = NV_PRELOAD_RUNNING;
}

void CNvStreamingVideoSourcePreloader::SchedulePreload(CNvEngineTimeline* timeline, int64_t time)
{
    if (!timeline || m_source->Mode() != NV_SOURCE_MODE_PLAYBACK)
        return;
    const int32_t id = timeline->EngineTimelineId();
    const auto it = m_timelines.find(id);
    if (it == m_timelines.end())
        return;
    SNvPreloadTimelineState& state = it->second;
    switch (state.state) {
    case NV_PRELOAD_PLANNED:
        if (time < state.windowEnd)
            StartPreloadWorker(id, time);
        else
            ResetPreloads();
        return;
    case NV_PRELOAD_RUNNING:
        if (time < state.windowEnd) {
            if (!state.workerDone->Wait(0))
                return;
        } else {
            WaitForWorker(state);
        }
        state.state = NV_PRELOAD_FINISHED;
        return;
    case NV_PRELOAD_FINISHED:
    case NV_PRELOAD_INSTALLED:
        if (time >= state.windowEnd)
            ResetPreloads();
        return;
    default:
        break;
    }

    std::vector<CNvEngineClip*> candidates;
    std::vector<CNvEngineClip*> segment;
    int64_t boundary = CollectPreloadCandidates(timeline, time, nullptr, &candidates, &segment);
    if (candidates.empty() && !segment.empty()) {
        const std::vector<CNvEngineClip*> treatedAsActive = segment;
        boundary = CollectPreloadCandidates(timeline, boundary, &treatedAsActive, &candidates, &segment);
    }
    if (candidates.empty() || boundary < 0)
        return;
    std::vector<SPair> pairs;
    for (CNvEngineClip* clip : candidates)
        pairs.push_back({clip, boundary});
    if (pairs.size() <= 1) {
        std::vector<CNvEngineClip*> more;
        std::vector<CNvEngineClip*> moreSegment;
        const std::vector<CNvEngineClip*> treatedAsActive = segment;
        const int64_t next =
            CollectPreloadCandidates(timeline, boundary, &treatedAsActive, &more, &moreSegment);
        if (next >= 0 && next - boundary < NV_PRELOAD_SECOND_BOUNDARY)
            for (CNvEngineClip* clip : more)
                pairs.push_back({clip, next});
    }
    std::vector<SPair> kept;
    for (const SPair& pair : pairs) {
        const bool repeatedImage =
            pair.clip->clipType == 1 && std::any_of(kept.begin(), kept.end(), [&](const SPair& k) {
                return k.clip->clipType == 1 && k.clip->path == pair.clip->path;
            });
        if (!repeatedImage)
            kept.push_back(pair);
    }
    const int64_t windowStart = std::max(time, kept.front().boundary - NV_PRELOAD_LOOKAHEAD);
    const int64_t windowEnd = kept.back().boundary;
    if (windowEnd - windowStart < NV_PRELOAD_MIN_WINDOW)
        return;
    for (const SPair& pair : kept) {
        auto request = std::make_unique<SNvPreloadRequest>();
        if (FillPreloadRequest(timeline, pair.clip, pair.boundary, request.get()))
            m_queue.push_back(std::move(request));
    }
    MakeRoomForPreloads();
    state.windowStart = windowStart;
    state.windowEnd = windowEnd;
    state.state = NV_PRELOAD_PLANNED;
    StartPreloadWorker(id, time);
}

void CNvStreamingVideoSourcePreloader::UsePreloads(int32_t timelineId, int64_t time)
{
    SNvPreloadTimelineState& state = m_timelines[timelineId];
    if (state.state == NV_PRELOAD_RUNNING) {
        if (time < state.windowEnd) {
            InstallReadyPreloads(timelineId, time);
            return;
        }
        WaitForWorker(state);
        state.state = NV_PRELOAD_FINISHED;
    }
    if (state.state != NV_PRELOAD_FINISHED)
        return;
    if (InstallReadyPreloads(timelineId, time)) {
        state.state = NV_PRELOAD_INSTALLED;
        m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                     [timelineId](const std::unique_ptr<SNvPreloadRequest>& request) {
                                         return request->timelineId == timelineId;
                                     }),
                      m_queue.end());
    }
}

bool CNvStreamingVideoSourcePreloader::InstallReadyPreloads(int32_t timelineId, int64_t time)
{
    if (!m_timelines.count(timelineId))
        return true;
    bool nothingLeft = true;
    for (auto it = m_queue.rbegin(); it != m_queue.rend(); ++it) {
        SNvPreloadRequest* request = it->get();
        if (request->timelineId != timelineId)
            continue;
        const int32_t progress = request->progress.load(std::memory_order_acquire);
        if (progress == 2)
            continue;
        if (request->startTime > time) {
            nothingLeft = false;
            continue;
        }
        if (progress == 0) {
            // The clip starts now: its open is what the source would do itself, so wait for it,
            // unless the source is stopping.
            if (m_sourceStopping.load(std::memory_order_acquire))
                m_interruption->SetInterrupted(true);
            request->done.Wait(NV_WAIT_INFINITE);
        }
        InstallPreloadedReader(request);
        request->progress.store(2, std::memory_order_release);
    }
    return nothingLeft;
}

void CNvStreamingVideoSourcePreloader::InstallPreloadedReader(SNvPreloadRequest* request)
{
    if (request->isVideo) {
        if (!request->videoReader || !request->videoPool)
            return;
        CNvVideoReaderPools& pools = m_source->ReaderPools();
        SNvVideoReaderPool& pool = *request->videoPool;
        if (pool.Total() >= pool.maxReaders)
            pools.EvictOneIdle(pool);
        if (pool.Total() >= pool.maxReaders) {
            NvWarning()
                << "There is no enough room in video reader manager for the preloaded video file reader!";
            request->videoReader.Reset();
            return;
        }
        pools.InstallIdle(pool, request->path, request->videoReader.Get());
        request->videoReader.Reset();
        return;
    }
    if (request->imageReader)
        m_source->ImageReaderCache().InstallPreloaded(request->path, request->imageReader.Get());
    request->imageReader.Reset();
}

void CNvStreamingVideoSourcePreloader::ResetPreloads()
{
    for (auto& entry : m_timelines)
        if (entry.second.state == NV_PRELOAD_RUNNING)
            WaitForWorker(entry.second);
    m_queue.clear();
    m_timelines.clear();
}
