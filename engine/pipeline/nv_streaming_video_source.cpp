/*
 * Feeds a streaming engine with decoded clip pictures for playback, seeking and capture, mostly
 * from an event handler on the object's own thread. A playback step or a seek takes one video
 * credit, then walks the timeline and its nested timelines level by level; each level prepares the
 * clips active at that time, decodes them and posts the pictures with descriptors to the engine.
 * State is kept per timeline and video track: the open reader, the last pictures and the file-time
 * clocks, and readers go back to their pools when a clip or the run ends. Mode and idle flag
 * together say what is running, and a capture counts as mode none while not idle. Only the seek
 * queue is filled under a lock, so requests can come from other threads.
 */
#include "engine/pipeline/nv_streaming_video_source.h"

#include "engine/components/nv_streaming_component_events.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/effects/nv_video_fade.h"
#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_object_call.h"
#include "engine/foundation/nv_picture_grid.h"
#include "engine/foundation/nv_rounding.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_thread_pool.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/media/images/nv_common_image_reader.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"
#include "engine/media/readers/nv_interruption_ref_object.h"
#include "engine/media/web/nv_web_av_file_info.h"
#include "engine/media/web/nv_web_image_reader.h"
#include "engine/media/web/nv_web_reader_manager.h"
#include "engine/media/web/nv_web_readers.h"
#include "engine/media/web/nv_web_video_reader.h"
#include "engine/pipeline/nv_streaming_operation.h"
#include "engine/project/descriptions/nv_engine_sizing.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/descriptions/nv_source_frame_desc.h"
#include "engine/project/nv_clip_callback.h"
#include "engine/project/nv_fx_description.h"
#include "engine/project/nv_timeline_callback.h"
#include "engine/project/nv_track_callback.h"
#include "engine/project/nv_video_clip_property_names.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_sync_object.h"

#include <algorithm>
#include <cmath>

namespace {

// What the FFmpeg reader factory keeps alive for its readers.
class CReaderContext : public CNvRefCountedObjBase
{
};

// The timeline's frame grid: 25 fps when no rate is set; a rate without a denominator counts
// whole pictures a second.
SNvRational TimelineRate(const SNvRational& rate)
{
    if (rate.num <= 0)
        return {25, 1};
    return {rate.num, rate.den > 0 ? rate.den : 1};
}

QString Hex(NvResult result)
{
    // The cast to an unsigned 32-bit value keeps a failure code with its top bit set from being
    // printed as a negative number.
    return QString::number(uint32_t(result), 16);
}

// The start of the picture shown at file time s on the stream's frame grid counted from 0, for
// readers that answer the first picture at or after a requested time (web media): a time inside a
// picture (a slowed or reversed clip maps output times between picture starts) would otherwise bring
// the next picture. Local files are asked for the picture shown at the time itself.
int64_t PictureStartAt(int64_t s, const SNvRational& rate)
{
    return NvPictureStartAt(s, rate);
}

// Results that say the data cannot be had at the moment. Callers go on without reporting a file
// error and without marking the stream as ended, so later reads try again.
bool IsDataNotReady(NvResult result)
{
    return result == NV_E_CANCELLED || result == NV_E_INVALID_MEDIA;
}

} // namespace

// Builds the reader pools and the image cache first, then the interruption flag, then the
// preloader and the capture session, which both receive this object. Without an engine the pools
// get a reader limit of 24.
CNvStreamingVideoSource::CNvStreamingVideoSource(INvStreamingEngineHost* engine,
                                                 SZebOglContextInitParams* glParams)
    : m_engine(engine)
{
    setObjectName(QStringLiteral("video source"));
    const SNvStreamingReaderLimits limits = NvReadStreamingReaderLimits();
    m_pools = std::make_unique<CNvVideoReaderPools>(engine ? engine->GetReaderLimit() : 24, limits);
    m_imageCache = std::make_unique<CNvImageReaderCache>(limits.image);
    if (engine)
        engine->GetInterruptionObject(m_interruption.ReleaseAndGetAddressOf());
    // SetStopping and the FFmpeg reader factory both need a flag to share. When the engine is
    // absent or hands out none, the source makes its own.
    if (!m_interruption)
        m_interruption = CNvComPtr<CNvInterruptionRefObject>::Adopt(new CNvInterruptionRefObject());
    m_preloader = std::make_unique<CNvStreamingVideoSourcePreloader>(this);
    m_capture =
        std::make_unique<CNvVideoCaptureSession>(static_cast<INvVideoCaptureSessionHost&>(*this), glParams);
}

// Takes things down in the order of their dependencies: capture, preloader, waiting seeks, clip
// states, decode pool, fade effect, and the reader pools and image cache last, since everything
// before them may still hold a reader.
CNvStreamingVideoSource::~CNvStreamingVideoSource()
{
    // The capture device and every frame made with the capture render context go before it.
    if (m_engine)
        m_capture->TeardownCapture();
    m_capture.reset();
    m_preloader.reset();
    // A grab still waiting for its seek hears that none will come.
    std::deque<SNvSeekRequest> waiting;
    {
        // The queue is emptied by a swap so that the lock is free again before the grabs are
        // answered, which calls into the engine.
        std::lock_guard<std::mutex> lock(m_seekLock);
        waiting.swap(m_seekQueue);
    }
    for (const SNvSeekRequest& request : waiting)
        AnswerGrab(request);
    // Clip states hold readers of the pools and the cache: give them back before those go.
    for (auto& timeline : m_timelineStates)
        for (SNvClipSourceState& state : timeline.second.tracks)
            ReleaseClipSourceState(state);
    m_timelineStates.clear();
    m_heldTimeline.Reset();
    m_decodePool.reset();
    if (m_slowMotionFade)
        m_slowMotionFade->CleanupRenderer();
    m_slowMotionFade.Reset();
    m_pools.reset();
    m_imageCache.reset();
}

// Runs when the init event arrives. Web images get a factory only if the engine has a web reader
// manager; otherwise the cache receives a null pointer for them.
void CNvStreamingVideoSource::InitializeReaders()
{
    CNvComPtr<INvImageFileReaderFactory> common;
    NvCreateCommonImageReaderFactory(NV_IMAGE_READER_MAX_SIDE, common.ReleaseAndGetAddressOf());
    CNvComPtr<INvImageFileReaderFactory> web;
    if (m_engine && m_engine->GetWebReaderManager())
        NvCreateWebImageReaderFactory(m_engine->GetWebReaderManager(), NV_IMAGE_READER_MAX_SIDE,
                                      web.ReleaseAndGetAddressOf());
    m_imageCache->SetFactories(common.Get(), web.Get());
    m_fastSpeedBase = 4.0;
}

// InitializeReaders uses the same setter, so factories passed in before the init event is handled
// are set over by it.
void CNvStreamingVideoSource::SetImageReaderFactories(INvImageFileReaderFactory* common,
                                                      INvImageFileReaderFactory* web)
{
    m_imageCache->SetFactories(common, web);
}

// EnsureVideoReaderFactories creates a factory only where the software or web pool has none, so
// one set here stays in use. It creates none for the hardware pool, whose factory has to be set
// from outside it.
void CNvStreamingVideoSource::SetVideoReaderFactory(SNvVideoReaderPool& pool,
                                                    INvVideoFileReaderFactory* factory)
{
    pool.factory = CNvComPtr<INvVideoFileReaderFactory>(factory);
    if (&pool == &m_pools->Software())
        m_defaultSoftwareFactory = false;
}

// ---------------------------------------------------------------------------------------------
// Timelines and flags

void CNvStreamingVideoSource::RunOnOwnThread(const std::function<void()>& work)
{
    // Callers capture local variables by reference and read them right after this returns, so the
    // work must have finished by then. Calls that reach this object as events are run by
    // customEvent.
    NvCallOnObjectThread(this, work);
}

// Adding an id that is already known changes nothing, so track states with open readers survive a
// repeated call.
void CNvStreamingVideoSource::AddTimeline(int32_t id)
{
    RunOnOwnThread([this, id] {
        if (!m_timelineStates.count(id))
            m_timelineStates[id].timelineId = id;
    });
}

// Readers are handed back before the entry is erased, because erasing the states alone would not
// tell the pools that the readers are free. An unknown id gives false.
bool CNvStreamingVideoSource::RemoveTimeline(int32_t id)
{
    bool removed = false;
    RunOnOwnThread([this, id, &removed] {
        const auto it = m_timelineStates.find(id);
        if (it == m_timelineStates.end())
            return;
        for (SNvClipSourceState& state : it->second.tracks)
            ReleaseClipSourceState(state);
        m_timelineStates.erase(it);
        removed = true;
    });
    return removed;
}

bool CNvStreamingVideoSource::HasTimelineState(int32_t id)
{
    bool found = false;
    RunOnOwnThread([this, id, &found] { found = m_timelineStates.count(id) != 0; });
    return found;
}

// The result points into the map and is null for an unknown id. It is gone once RemoveTimeline
// erases the entry, so look it up again and do not keep it.
SNvSourceTimelineState* CNvStreamingVideoSource::TimelineState(int32_t id)
{
    const auto it = m_timelineStates.find(id);
    return it == m_timelineStates.end() ? nullptr : &it->second;
}

// Sets or clears the stop in three places: the source's own flag, the interruption object the
// readers poll, and the preloader. The own flag is stored first, so that a read cut short by the
// interruption finds the stop already announced.
void CNvStreamingVideoSource::SetStopping(bool stopping)
{
    m_stopping.store(stopping ? 1 : 0, std::memory_order_release);
    // The readers poll the shared interruption flag between pictures, so a long seek or read ends.
    if (m_interruption)
        m_interruption->SetInterrupted(stopping);
    if (m_preloader)
        m_preloader->SetStopping(stopping);
}

// Sets the format and mode directly, without the clocks and clip states that StartPlayback
// prepares. Here mode none makes the source idle, whereas BeginCaptureStream pairs the same mode
// with a source that is not idle.
void CNvStreamingVideoSource::SetStreamingFormat(const SNvVideoResolution& resolution,
                                                 const SNvRational& frameRate, int32_t mode,
                                                 int32_t playbackFlags)
{
    m_videoResolution = resolution;
    m_frameRate = frameRate;
    m_playbackFlags = playbackFlags;
    m_mode.store(mode, std::memory_order_release);
    m_idle.store(mode == NV_SOURCE_MODE_NONE, std::memory_order_release);
}

// Brings each track list to the length of its timeline's video tracks, since states are found by
// track index. Surplus states give back their readers before the resize destroys them; a timeline
// the engine no longer knows counts as zero tracks and loses all its states.
void CNvStreamingVideoSource::ResizeTimelineStates()
{
    for (auto& entry : m_timelineStates) {
        CNvEngineTimeline* timeline = m_engine ? m_engine->GetEngineTimeline(entry.first) : nullptr;
        const size_t count = timeline ? timeline->VideoTracks().size() : 0;
        auto& tracks = entry.second.tracks;
        for (size_t i = count; i < tracks.size(); ++i)
            ReleaseClipSourceState(tracks[i]);
        tracks.resize(count);
    }
}

// ---------------------------------------------------------------------------------------------
// Video reader pools

bool CNvStreamingVideoSource::EnsureVideoReaderFactories()
{
    // Factories are created on first use and tried again on a later call if creation failed. The
    // software factory gets the shared interruption object, which is how SetStopping reaches the
    // readers it makes.
    SNvVideoReaderPool& software = m_pools->Software();
    if (!software.factory) {
        CNvComPtr<CReaderContext> context = CNvComPtr<CReaderContext>::Adopt(new CReaderContext());
        const NvResult result = NvCreateFFmpegVideoReaderFactory(
            context.Get(), 0, m_interruption.Get(), m_engine ? m_engine->GetWebReaderManager() : nullptr,
            software.factory.ReleaseAndGetAddressOf());
        if (NV_FAILED(result) || !software.factory)
            NvError() << "CreateFFmpegVideoReaderFactory() failed!";
        // Remembers that the software factory is the built-in one. SetVideoReaderFactory clears
        // the mark when another factory is put in its place.
        m_defaultSoftwareFactory = bool(software.factory);
    }
    SNvVideoReaderPool& web = m_pools->Web();
    if (!web.factory) {
        CNvComPtr<CReaderContext> context = CNvComPtr<CReaderContext>::Adopt(new CReaderContext());
        NvCreateWebVideoReaderFactory(m_engine ? m_engine->GetWebReaderManager() : nullptr, context.Get(),
                                      m_engine && (m_engine->GetCreationFlags() & 0x8000),
                                      web.factory.ReleaseAndGetAddressOf());
        if (!web.factory)
            NvError() << "NvCreateWebVideoReaderFactory() failed!";
    }
    // Success means that local files can be opened by software or hardware. A missing web factory
    // has been logged above but does not turn the result to false.
    return software.factory || m_pools->Hardware().factory;
}

// Picks the pool by path and clip: web paths go to the web pool, other files try hardware first
// and fall back to software. The clip's file info and keyframe interval travel along so that the
// pool can pass them to the reader. An empty result means that no reader could be had; the failure
// callback has then had its chance to report why.
CNvComPtr<INvVideoFileReader> CNvStreamingVideoSource::AcquireVideoReader(CNvEngineClip* clip, int32_t flags)
{
    if (!EnsureVideoReaderFactories() || !clip)
        return {};
    // Zeroed on purpose: when the callback gives no file info, IsFastClip below sees a size of 0 x
    // 0 and applies the undivided speed threshold. The pointer passed to the pools stays null
    // then, and also for clips on an effect media track.
    SNvAVFileInfo info{};
    const SNvAVFileInfo* infoPointer = nullptr;
    CNvVideoReaderOptions options;
    options.insert(QStringLiteral("reader-enable-hdr-origin-video-frame"), CNvVariant(true));
    if (clip->callback) {
        if (!clip->IsOnEffectMediaTrack() && clip->callback->GetAVFileInfo(&info))
            infoPointer = &info;
        int32_t interval = 0;
        // A fast clip takes the interval from a detected keyframe index, other clips take the
        // value the callback reports. An interval of zero or less is left out of the options
        // altogether.
        if (IsFastClip(clip, info.videoStream.width, info.videoStream.height)) {
            CNvComPtr<INvAVFileExtraInfo> index;
            if (clip->callback->DetectVideoFileKeyframeInterval(1, index.ReleaseAndGetAddressOf()) && index)
                interval = index->GetKeyframeInterval();
        } else {
            interval = int32_t(clip->callback->GetVideoFileKeyframeInterval());
        }
        if (interval > 0)
            options.insert(QStringLiteral("key-interval"), CNvVariant(interval));
    }
    // Each failed open posts a file-error status with the path. Only a refused open is also
    // notified as a reader creation error.
    const auto onFailure = [this](const CNvString& path, NvResult result) {
        if (!m_engine)
            return;
        m_engine->PostStatus(NV_STREAMING_STATUS_TIMELINE_FILE_ERROR, 0, 0, path);
        if (result == NV_E_MEDIA_OPEN_REFUSED)
            m_engine->NotifyFileError(NV_FILE_ERROR_READER_CREATION, path);
    };
    if (NvIsWebAVFilePath(clip->path))
        return m_pools->Take(m_pools->Web(), clip->path, infoPointer, flags, options, onFailure);
    // Bit 0 of the creation flags and reversed playback both rule out hardware readers. The gif
    // test below lower-cases the path first, so "A.GIF" goes to software as well.
    const bool softwareOnly = (m_engine && (m_engine->GetCreationFlags() & 1)) || clip->IsReversed();
    if (!softwareOnly && !clip->path.toLower().endsWith(QStringLiteral("gif"))) {
        CNvComPtr<INvVideoFileReader> reader =
            m_pools->Take(m_pools->Hardware(), clip->path, infoPointer, flags, options, onFailure);
        if (reader)
            return reader;
    }
    return m_pools->Take(m_pools->Software(), clip->path, infoPointer, flags, options, onFailure);
}

void CNvStreamingVideoSource::ReleaseVideoReader(INvVideoFileReader* reader)
{
    if (reader)
        m_pools->Release(reader);
}

// Gives up readers that no clip holds, for video and images alike. The reclaim request calls it
// when bit 2 of its flags is set.
void CNvStreamingVideoSource::PurgeIdleReaders()
{
    m_pools->PurgeAll();
    m_imageCache->EvictUnused(-1);
}

// ---------------------------------------------------------------------------------------------
// Image readers

CNvComPtr<INvImageFileReader> CNvStreamingVideoSource::AcquireImageReader(const CNvString& path)
{
    // The cache calls back with the failed path, and the engine hears of it as a file-error
    // status. The caller sees an empty reader in that case.
    return m_imageCache->Acquire(path, [this](const CNvString& failed) {
        if (m_engine)
            m_engine->PostStatus(NV_STREAMING_STATUS_TIMELINE_FILE_ERROR, 0, 0, failed);
    });
}

void CNvStreamingVideoSource::ReleaseImageReader(INvImageFileReader* reader)
{
    m_imageCache->Release(reader);
}

// Without HDR output nothing is converted. With it, hdrMode 1 converts each clip, hdrMode 0 none,
// and other modes only streams that carry an HDR transfer. Image clips pass false, so they are
// converted at hdrMode 1 alone.
bool CNvStreamingVideoSource::NeedsHdrConversion(bool hdrStream) const
{
    if (!m_hdrOutput)
        return false;
    return m_videoResolution.hdrMode == 1 || (hdrStream && m_videoResolution.hdrMode != 0);
}

// On failure the state keeps its clip but has no reader. PrepareActiveClips then takes the clip as
// already prepared, and ReadImageFrame answers with no picture until the state is released.
bool CNvStreamingVideoSource::OpenClipImageReader(SNvClipSourceState& state)
{
    if (!state.clip)
        return false;
    state.imageReader = AcquireImageReader(state.clip->path);
    if (!state.imageReader)
        return false;
    state.hdrConvert = NeedsHdrConversion(false);
    return true;
}

CNvComPtr<INvVideoFrame> CNvStreamingVideoSource::ReadImageFrame(SNvClipSourceState& state,
                                                                 bool keepHostFrame, bool attachHostFrame)
{
    // Reads the still, marks it for HDR conversion if needed and uploads it to the GPU. Memory
    // location 1 stands for a frame that is already there, which is returned as it is, as is any
    // frame when the caller wants it in host memory.
    if (!state.imageReader)
        return {};
    // The size stays at -1 x -1 when no timeline is set. Otherwise the still is read at the
    // timeline's size fitted to 1080p, not at the size of the image file.
    SNvSize target{-1, -1};
    if (m_timeline) {
        const SNvVideoResolution& size = m_timeline->VideoResolution();
        target = NvFitSizeTo1080p(SNvSize{size.width, size.height});
    }
    CNvComPtr<INvVideoFrame> frame;
    const NvResult result =
        state.imageReader->ReadImage(target, state.rotation, frame.ReleaseAndGetAddressOf());
    if (!frame) {
        // A cancelled read is not a fault of the file, so it ends without a status.
        if (result != NV_E_CANCELLED && m_engine)
            m_engine->PostStatus(NV_STREAMING_STATUS_TIMELINE_FILE_ERROR, 0, 0, state.imageReader->GetPath());
        return {};
    }
    // These marks belong on the host frame before the upload below receives it; set afterwards on
    // the host frame, they would come too late for the upload.
    if (state.hdrConvert) {
        frame->SetProperty(NV_FRAME_PROPERTY_UPLOAD_HALF_FLOAT, CNvVariant(true));
        frame->SetProperty(NV_FRAME_PROPERTY_SDR_TO_HDR_GAIN, CNvVariant(m_sdrToHdrGain));
    }
    if (keepHostFrame || frame->GetMemoryLocation() == 1)
        return frame;
    CNvComPtr<INvVideoFrame> uploaded;
    if (!m_resourceManager ||
        NV_FAILED(
            NvUploadVideoFrameToGpu(frame.Get(), m_resourceManager, uploaded.ReleaseAndGetAddressOf())) ||
        !uploaded) {
        NvError() << "Failed to upload image frame to GPU!";
        return {};
    }
    // The uploaded picture is a new frame object, so the subimage mark is carried over by hand.
    if (frame->GetProperty(NV_FRAME_PROPERTY_SUBIMAGE).ToBool())
        uploaded->SetProperty(NV_FRAME_PROPERTY_SUBIMAGE, CNvVariant(true));
    if (attachHostFrame)
        uploaded->SetObject(NV_FRAME_OBJECT_SOURCE_HOST_FRAME, frame.Get());
    return uploaded;
}

// ---------------------------------------------------------------------------------------------
// Clip states

int64_t CNvStreamingVideoSource::MapClipFileTime(const CNvEngineClip* clip, int64_t t, int64_t duration,
                                                 int64_t endMargin)
{
    // An unknown or zero duration cannot be wrapped or clamped from above: only the lower bound holds.
    const bool known = duration > 0;
    // The margin keeps the time inside the stream: with a duration of 1000000 and a margin of 1, a
    // value of 1200000 becomes 999999. The outer maximum covers streams shorter than the margin: a
    // duration of 5 with a margin of 10 would give -5 and is lifted to 0.
    const auto clampToStream = [&](int64_t value, int64_t margin) {
        value = std::max<int64_t>(0, value);
        return known ? std::max<int64_t>(0, std::min(value, duration - margin)) : value;
    };
    // Repeat mode 1 holds one picture: the position is taken at the clip's start in the sequence,
    // whatever t is.
    if (clip->repeatMode == 1)
        return clampToStream(clip->GetSourcePosition(clip->sequenceIn), 1);
    // Repeat mode 2 wraps around the file. The remainder is taken twice because C++ keeps the sign
    // of a negative value: with a duration of 1000000, a position of 2300000 gives 300000 and
    // -200000 gives 800000.
    if (clip->repeatMode == 2) {
        const int64_t m = clip->GetSourcePosition(t);
        if (!known)
            return std::max<int64_t>(0, m);
        return std::max<int64_t>(0, ((m % duration) + duration) % duration);
    }
    // Other clips run on and then hold near the end. ReadClipFrame passes a margin of 1,
    // PrepareActiveClips one of 10 for its starting seek.
    return clampToStream(clip->GetSourcePosition(t), endMargin);
}

// Counts from the start instead of adding one step after another, so rounding does not pile up
// over a long run. Times are in microseconds: at 25 fps picture 3 lies at start + 120000.
int64_t CNvStreamingVideoSource::FrameTimeOf(int64_t start, int64_t frameNumber, const SNvRational& frameRate)
{
    return start + NvTimeOfPicture(frameNumber, TimelineRate(frameRate));
}

// Gives the readers back first and then resets the whole state. Overwriting a state without this
// call would leave the pool or the cache counting a reader as still in use. The cleared clip
// pointer makes PrepareActiveClips open the clip afresh.
void CNvStreamingVideoSource::ReleaseClipSourceState(SNvClipSourceState& state)
{
    if (state.videoReader) {
        ReleaseVideoReader(state.videoReader.Get());
        state.videoReader.Reset();
    }
    if (state.imageReader) {
        ReleaseImageReader(state.imageReader.Get());
        state.imageReader.Reset();
    }
    state = SNvClipSourceState();
}

// Track lists are emptied but the timeline entries stay, so HasTimelineState still answers true
// afterwards. ResizeTimelineStates or DecodeLevel gives the lists their length again.
void CNvStreamingVideoSource::ReleaseAllClipSourceStates()
{
    for (auto& timeline : m_timelineStates) {
        for (SNvClipSourceState& state : timeline.second.tracks)
            ReleaseClipSourceState(state);
        timeline.second.tracks.clear();
    }
}

// Logs a code once as long as it keeps coming back for the same state: the same error on ten seeks
// in a row gives one line, a different code gives a new one. An interruption is stored in
// lastError, where DecodeStates looks for it.
void CNvStreamingVideoSource::NoteFrameSeekFailure(SNvClipSourceState& state, NvResult result, const char* what,
                                                   const CNvString& path)
{
    if (result == NV_E_INTERRUPTED) {
        // A newer request or a stop cut the read short: the normal course of scrubbing, not a fault.
        state.lastError = result;
        return;
    }
    if (result == state.loggedSeekError)
        return;
    state.loggedSeekError = result;
    NvError() << what << path << ", errno=0x" << Hex(result);
}

// Marks the stream as ended for any failure, so that ReadClipFrame repeats the picture it holds
// and does not go on reading from a position that was never reached.
void CNvStreamingVideoSource::ReportSeekFailure(SNvClipSourceState& state, NvResult result, const char* what)
{
    const CNvString path = state.clip ? state.clip->path : CNvString();
    state.endOfStream = true;
    if (result == NV_E_INTERRUPTED) {
        // The engine stopped the read (an export whose output could not be written, a stop): nothing
        // is wrong with the file, and whoever stopped it says why.
        NvDebug() << "Interrupted start playback for file " << path;
        state.lastError = result;
        return;
    }
    NvError() << what << path << "! errno=0x" << Hex(result);
    if (m_engine)
        m_engine->NotifyFileError(NV_FILE_ERROR_READ, path);
}

bool CNvStreamingVideoSource::OpenClipVideoReader(SNvClipSourceState& state, bool seek, bool hostBuffers)
{
    // Opens the reader and fills in what later steps take from the state: stream info, speed
    // class, keyframe index, HDR conversion and cue clocks. On each failure path after the reader
    // was acquired, it goes back to the pool before false is returned.
    CNvEngineClip* clip = state.clip;
    // Host buffers are requested either by the caller or because an effect of the clip was
    // recognised as an external GPU effect. PrepareActiveClips therefore has to look at the
    // effects before it comes here.
    state.videoReader = AcquireVideoReader(clip, (hostBuffers || state.externalGpuEffect) ? 1 : 0);
    if (!state.videoReader)
        return false;
    if (state.videoReader->GetStreamCount() < 1) {
        NvError() << "File " << clip->path << " doesn't contain video stream!";
        ReleaseVideoReader(state.videoReader.Get());
        state.videoReader.Reset();
        return false;
    }
    if (NV_FAILED(state.videoReader->GetStreamInfo(0, &state.streamInfo))) {
        NvError() << "Failed to get video stream information fro file " << clip->path;
        ReleaseVideoReader(state.videoReader.Get());
        state.videoReader.Reset();
        // Clears whatever the failed call may have written, so that no duration or size from it is
        // used later.
        state.streamInfo = SNvVideoStreamInfo{};
        return false;
    }
    // A zero denominator falls back to 25 pictures a second. A constant speed change raises the
    // rate at which file pictures are used up; curves and linear ramps have no single factor and
    // are left out.
    const SNvRational fileRate = state.streamInfo.frameRate;
    double rate = fileRate.den != 0 ? double(fileRate.num) / double(fileRate.den) : 25.0;
    if (clip->speedChanged && !clip->curveSpeed && !clip->linearRamp)
        rate *= clip->speed;
    const double outputRate = m_frameRate.den != 0 && m_frameRate.num > 0
                                  ? double(m_frameRate.num) / double(m_frameRate.den)
                                  : 25.0;
    // More than two source pictures for each output picture count as fast. A 60 fps file at speed
    // 2 gives 120 against an output of 30, a ratio of 4; a 30 fps file at speed 2 gives exactly
    // 2.0 and does not count.
    state.fastSource = rate / outputRate > 2.0;
    // The index serves PlanFastPlayback, which ReadClipFrame calls in playback but not for a seek,
    // so seeks do not pay for the detection.
    if (!seek && IsFastClip(clip, state.streamInfo.width, state.streamInfo.height) && clip->callback) {
        state.keyframeIndex.Reset();
        clip->callback->DetectVideoFileKeyframeInterval(1, state.keyframeIndex.ReleaseAndGetAddressOf());
    }
    state.hdrConvert = NeedsHdrConversion(state.streamInfo.hdrTransfer != 0);
    // INT64_MIN means that no cue has been planned yet. PlanFastPlayback then begins at the
    // current output time and plans a longer stretch than on later calls.
    state.cueStartTime = INT64_MIN;
    state.lastCueTime = 0;
    return true;
}

// Ties each active clip to the state of its track and opens what the clip needs. A state that
// already holds the clip is left alone, so calling this at each step costs little. The clip
// pointer is set before the open, hence a failed open is not repeated until the state is released
// or the track shows another clip.
void CNvStreamingVideoSource::PrepareActiveClips(const std::vector<CNvEngineClip*>& clips,
                                                 std::vector<SNvClipSourceState>& states, int64_t time,
                                                 bool seek, bool hostBuffers)
{
    // A seek can land anywhere, so tracks without a clip at the new time give up their readers
    // here. In playback DecodeStates does this as a clip reaches its end.
    if (seek) {
        for (size_t i = 0; i < states.size(); ++i) {
            const bool active = std::any_of(clips.begin(), clips.end(), [i](CNvEngineClip* clip) {
                return clip->track && size_t(clip->track->index) == i;
            });
            if (!active && states[i].clip)
                ReleaseClipSourceState(states[i]);
        }
    }
    for (CNvEngineClip* clip : clips) {
        if (!clip->track || clip->track->index < 0 || size_t(clip->track->index) >= states.size())
            continue;
        SNvClipSourceState& state = states[size_t(clip->track->index)];
        if (state.clip == clip)
            continue;
        if (state.clip)
            ReleaseClipSourceState(state);
        state.clip = clip;
        state.externalGpuEffect = false;

        // Effects are registered with the engine in playback only, but their names are checked for
        // seeks too, since the external effect mark decides the buffer type of the reader opened
        // below.
        if (clip->callback) {
            CNvVector<int64_t> ids;
            clip->callback->GetFxIds(&ids, true);
            for (int64_t id : ids) {
                SNvClipFxDescription description;
                if (!clip->callback->GetFxDescription(id, &description, true))
                    continue;
                if (!seek && m_engine && description.effect)
                    m_engine->RegisterSourceObject(description.effect.Get());
                if (NvIsExternalGpuEffectName(description.effectName.toUtf8()))
                    state.externalGpuEffect = true;
            }
        }

        if (clip->clipType == 1) {
            OpenClipImageReader(state);
            continue;
        }
        if (clip->clipType == 3) {
            // A nested timeline has no reader. Its duration and size stand in for the stream info,
            // so that MapClipFileTime can wrap or clamp its times like those of a file.
            CNvEngineTimeline* nested =
                m_engine ? m_engine->GetEngineTimeline(clip->nestedTimelineId) : nullptr;
            if (!nested)
                continue;
            state.streamInfo.duration = nested->Duration();
            state.streamInfo.width = nested->VideoResolution().width;
            state.streamInfo.height = nested->VideoResolution().height;
            state.streamInfo.pixelAspectRatio = {nested->VideoResolution().pixelAspectNum,
                                                 nested->VideoResolution().pixelAspectDen};
        } else if (!OpenClipVideoReader(state, seek, hostBuffers)) {
            continue;
        }
        // The clocks begin at the trim point. The loop test and the fast planner compare against
        // them, and a leftover zero would make the first step of a trimmed clip look like a long
        // jump.
        state.lastSourceTime = state.plannedSourceTime = state.lastCueTime = clip->trimIn;

        // Forward playback needs the reader placed at the first picture. Seeks and reversed clips
        // ask for each picture by its time, and nested timelines have nothing to place.
        if (seek || clip->IsReversed() || clip->clipType != 0)
            continue;
        const int64_t start = MapClipFileTime(clip, time, state.streamInfo.duration, 10);
        const NvResult result = state.videoReader->Seek(start, 0);
        // Data that is not there yet is left to the later reads and not reported as a failed
        // start.
        if (NV_SUCCEEDED(result) || IsDataNotReady(result))
            continue;
        if (result == NV_E_END_OF_STREAM) {
            state.endOfStream = true;
            continue;
        }
        ReportSeekFailure(state, result, "Failed to start playback to video file ");
    }
}

// Reads the clip's current settings before each picture, so edits made during playback or between
// seeks take effect. If one changed, the held pictures are dropped: rotation and request size went
// into their decoding, and for an image the empty slot makes ReadClipFrame read it again.
void CNvStreamingVideoSource::RefreshClipRenderState(SNvClipSourceState& state)
{
    SNvClipCallback* callback = state.clip ? state.clip->callback : nullptr;
    if (!callback)
        return;
    const int32_t rotation = callback->GetExtraVideoRotation();
    const bool originalRender =
        callback->GetProperty(nullptr, QLatin1String(NV_VIDEOCLIP_PROPERTY_ORIGINAL_RENDER)).ToBool() ||
        callback->GetProperty(nullptr, QLatin1String(NV_VIDEOCLIP_PROPERTY_HAS_RAW_FILTER)).ToBool();
    const CNvVariant opacityValue =
        callback->GetProperty(nullptr, QLatin1String(NV_VIDEOCLIP_PROPERTY_OPACITY));
    const float opacity = opacityValue.IsValid() ? float(opacityValue.ToDouble()) : 1.0f;
    const CNvVariant proxyValue =
        callback->GetProperty(nullptr, QLatin1String(NV_VIDEOCLIP_PROPERTY_PROXY_SCALE));
    // 0/1 means that no proxy scale is set; RequestResolution uses the scale only if both parts
    // are above zero.
    SNvRational proxy{0, 1};
    if (proxyValue.IsValid()) {
        // The property packs the numerator into the upper 32 bits and the denominator into the
        // lower: 0x0000000100000002 is 1/2.
        const uint64_t packed = proxyValue.ToUInt64();
        proxy = {int32_t(packed >> 32), int32_t(packed & 0xffffffffu)};
    }
    int64_t positionerId = -1;
    const bool positioner = callback->GetPositionerFxId(&positionerId) && positionerId >= 0;
    // Cross multiplication treats 1/2 and 2/4 as equal. With a zero denominator the products can
    // agree by accident, as for 0/0 against 1/2 where both are 0, so a change to or from such a
    // scale is tested on its own.
    const bool proxyChanged =
        int64_t(proxy.num) * state.proxyScale.den != int64_t(state.proxyScale.num) * proxy.den ||
        (proxy.den == 0) != (state.proxyScale.den == 0);
    // Opacity is compared with a tolerance of 0.001, so tiny float differences do not throw away
    // decoded pictures.
    const bool changed = rotation != state.rotation || originalRender != state.originalRender ||
                         std::fabs(opacity - state.opacity) > 0.001f || proxyChanged ||
                         positioner != state.positionerEnabled;
    if (!changed)
        return;
    state.DropFrames();
    state.rotation = rotation;
    state.originalRender = originalRender;
    state.opacity = opacity;
    state.proxyScale = proxy;
    state.positionerEnabled = positioner;
}

// A proxy scale applies to the timeline set for the run, not to a nested one: m_timeline stays the
// outermost while inner levels are decoded. Without a scale the output format is requested.
SNvVideoResolution CNvStreamingVideoSource::RequestResolution(const SNvClipSourceState& state) const
{
    if (state.proxyScale.num > 0 && state.proxyScale.den > 0 && m_timeline)
        return NvScaleVideoResolution(m_timeline->VideoResolution(), state.proxyScale);
    return m_videoResolution;
}

void CNvStreamingVideoSource::FillVideoDescriptor(const SNvClipSourceState& state, int64_t time,
                                                  bool nativeSize, CNvSourceVideoFrameDesc* descriptor) const
{
    // Copies the clip's settings next to the picture, for whoever draws it. ReadClipFrame comes
    // here only for clips with a video reader; image clips fill the descriptor themselves.
    const CNvEngineClip* clip = state.clip;
    descriptor->flipValues[0] = state.flipValues[0];
    descriptor->flipValues[1] = state.flipValues[1];
    if (state.flipFlag)
        descriptor->flags |= NV_SOURCE_FRAME_FLIP;
    descriptor->extraRotation = state.rotation;
    descriptor->sourceKind = 2;
    descriptor->regionMode = state.regionMode;
    std::copy(std::begin(state.region), std::end(state.region), std::begin(descriptor->region));
    descriptor->opacity = state.opacity;
    descriptor->originalRender = state.originalRender;
    descriptor->positionerEnabled = state.positionerEnabled;
    descriptor->proxyScaleNum = state.proxyScale.num;
    descriptor->proxyScaleDen = state.proxyScale.den;
    descriptor->hdrGain = state.hdrConvert ? m_sdrToHdrGain : 1.0f;
    const bool roi =
        clip->callback &&
        clip->callback->GetProperty(nullptr, QLatin1String(NV_VIDEOCLIP_PROPERTY_ENABLE_ROI)).ToBool();
    if (roi)
        descriptor->flags |= NV_SOURCE_FRAME_ROI;
    // Any one of these cases sets the mark. GetClipFrame adds it later as well, when the picture
    // that came back differs from the output in size or proxy scale.
    if (nativeSize || roi || state.originalRender || state.positionerEnabled)
        descriptor->flags |= NV_SOURCE_FRAME_DECODING;
    // A clip without length gets progress 0, which avoids a division by zero.
    const int64_t length = clip->sequenceOut - clip->sequenceIn;
    descriptor->progress = length > 0 ? float(double(time - clip->sequenceIn) / double(length)) : 0.0f;
}

// Wraps ReadClipFrame and compares what came back with the output format. It can run on a decode
// thread, so it leaves blending, copying and sync objects to FinishClipFrame. The held picture may
// be in out even when the result is a failure.
NvResult CNvStreamingVideoSource::GetClipFrame(SNvClipSourceState& state, int64_t time, int64_t nextTime,
                                               bool seek, int32_t flags, CNvComPtr<INvVideoFrame>* out,
                                               CNvSourceVideoFrameDesc* descriptor,
                                               std::vector<SNvNestedTimelineRequest>* nested)
{
    const NvResult result = ReadClipFrame(state, time, nextTime, seek, flags, out, descriptor, nested);
    INvVideoFrame* frame = out->Get();
    if (!frame)
        return result;
    SNvImagePosition position{};
    frame->GetImagePosition(&position);
    SNvRational proxy{1, 1};
    frame->GetProxyScale(&proxy);
    const SNvVideoResolution& output = m_videoResolution;
    // Proxy scales are compared by cross multiplication, so that equal fractions written
    // differently match.
    if (position.width != output.width || position.height != output.height ||
        int64_t(proxy.num) * output.proxyScaleDen != int64_t(output.proxyScaleNum) * proxy.den)
        descriptor->flags |= NV_SOURCE_FRAME_DECODING;
    // Memory location 0 is host memory, where the picture still has an upload ahead of it. The SDR
    // gain is added only if the colour transfer is 0; a stream with a transfer of its own keeps
    // its levels.
    if (frame->GetMemoryLocation() == 0 && state.hdrConvert) {
        frame->SetProperty(NV_FRAME_PROPERTY_UPLOAD_HALF_FLOAT, CNvVariant(true));
        if (frame->GetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER).ToInt() == 0)
            frame->SetProperty(NV_FRAME_PROPERTY_SDR_TO_HDR_GAIN, CNvVariant(m_sdrToHdrGain));
    }
    return result;
}

// Mixes the two held pictures of a slowed clip with the fade effect, created on first use. Each
// way of failing returns an empty frame, and FinishClipFrame then keeps the earlier picture.
CNvComPtr<INvVideoFrame> CNvStreamingVideoSource::BlendSlowMotionFrame(SNvClipSourceState& state, float share)
{
    if (!m_resourceManager || !state.previousFrame || !state.currentFrame)
        return {};
    // The missing mark makes a failed creation final, so it is neither retried nor logged for each
    // picture.
    if (!m_slowMotionFade && !m_slowMotionFadeMissing) {
        if (NV_FAILED(NvCreateVideoEffect("video fade", m_resourceManager, true,
                                          m_slowMotionFade.ReleaseAndGetAddressOf())) ||
            !m_slowMotionFade) {
            m_slowMotionFadeMissing = true;
            NvError() << "Slow-motion blending is not available: no \"video fade\" effect";
        }
    }
    if (!m_slowMotionFade)
        return {};
    CNvComPtr<INvEffectSettings> settings;
    m_slowMotionFade->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    if (!settings)
        return {};
    // The share is how far the wanted time lies between the two pictures, 0 at the previous one
    // and nearing 1 at the current one. The input order below, previous then current, has to match
    // that.
    settings->SetFloatParam(NV_VIDEO_FADE_PARAM_PROGRESS, double(share));
    SNvImagePosition position{};
    state.currentFrame->GetImagePosition(&position);
    SNvRational aspect{1, 1};
    SNvRational proxy{1, 1};
    state.currentFrame->GetPixelAspectRatio(&aspect);
    state.currentFrame->GetProxyScale(&proxy);
    const SNvVideoResolution resolution{position.width, position.height, aspect.num, aspect.den,
                                        proxy.num,      proxy.den,       0};
    INvVideoFrame* inputs[] = {state.previousFrame.Get(), state.currentFrame.Get()};
    CNvComPtr<INvVideoFrame> blended;
    if (NV_FAILED(NvRenderVideoEffect(m_slowMotionFade.Get(), inputs, 2, settings.Get(), nullptr, 0,
                                      &resolution, blended.ReleaseAndGetAddressOf())))
        return {};
    // The mix is shown in place of the previous picture and so takes over its stream time.
    if (blended)
        blended->SetStreamTime(state.previousFrame->GetStreamTime());
    return blended;
}

// Last step for a picture, run by DecodeStates on its own thread after the decode threads are done
// with it. Host pictures pass through unchanged; GPU pictures get a sync object and the "posted"
// mark.
CNvComPtr<INvVideoFrame> CNvStreamingVideoSource::FinishClipFrame(SNvClipSourceState& state,
                                                                  INvVideoFrame* frame,
                                                                  CNvSourceVideoFrameDesc*)
{
    CNvComPtr<INvVideoFrame> result(frame);
    const float share = state.pendingBlend;
    // Cleared whether or not the mix works out, so that a share never carries over to a later
    // picture.
    state.pendingBlend = -1.0f;
    if (share >= 0.0f && frame) {
        // Without the mix the earlier picture stays.
        CNvComPtr<INvVideoFrame> blended = BlendSlowMotionFrame(state, share);
        if (blended)
            result = blended;
        frame = result.Get();
    }
    if (!frame || frame->GetMemoryLocation() != 1)
        return result;
    // GPU work of the source belongs to the source thread's render context, never to a decode
    // thread. A picture handed out before may still be read by the processor: hand out a copy of
    // its pixels (the copy is drawn before the sync object is attached, so the sync covers it).
    if (frame->GetProperty("posted").ToBool()) {
        // The copy needs the resource manager. Without one, or if the allocation fails, no picture
        // is returned, since the posted one cannot be given out a second time.
        CNvComPtr<INvVideoFrame> copy;
        if (m_resourceManager)
            NvAllocateLikeVideoFrame(frame, m_resourceManager, copy.ReleaseAndGetAddressOf());
        if (!copy) {
            NvError() << "Failed to copy a posted video frame!";
            return {};
        }
        // Colour transfer, the attached host frame and the stream time are put on the copy
        // explicitly, as the consumer reads the copy and not the original.
        const int32_t transfer = frame->GetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER).ToInt();
        if (transfer != 0)
            copy->SetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER, CNvVariant(transfer));
        CNvComPtr<INvUnknown> host;
        if (NV_SUCCEEDED(
                frame->GetObject(NV_FRAME_OBJECT_SOURCE_HOST_FRAME, host.ReleaseAndGetAddressOf())) &&
            host) {
            CNvComPtr<INvVideoFrame> hostFrame;
            if (NV_SUCCEEDED(host->QueryInterface(
                    IID_INvVideoFrame, reinterpret_cast<void**>(hostFrame.ReleaseAndGetAddressOf()))))
                copy->SetObject(NV_FRAME_OBJECT_SOURCE_HOST_FRAME, hostFrame.Get());
        }
        copy->SetStreamTime(frame->GetStreamTime());
        result = copy;
    }
    NvAttachSyncObjectToFrame(result.Get());
    // The clip state may go on holding this very frame object. The mark tells a later call, such
    // as for a slowed clip that shows one picture twice, to take the copy branch above.
    result->SetProperty("posted", CNvVariant(true));
    return result;
}

// Three ways lead through here: an image is read once and held, a nested timeline becomes a
// request for the caller, and a video is read either by time (seek, reverse) or forward picture by
// picture. On problems the held picture is mostly still handed out, so the image does not go
// blank.
NvResult CNvStreamingVideoSource::ReadClipFrame(SNvClipSourceState& state, int64_t time, int64_t nextTime,
                                                bool seek, int32_t flags, CNvComPtr<INvVideoFrame>* out,
                                                CNvSourceVideoFrameDesc* descriptor,
                                                std::vector<SNvNestedTimelineRequest>* nested)
{
    out->Reset();
    CNvEngineClip* clip = state.clip;
    if (!clip)
        return NV_E_NOT_READY;
    RefreshClipRenderState(state);
    const int64_t length = clip->sequenceOut - clip->sequenceIn;
    // Progress runs from 0 at the clip's start to 1 at its end: a clip from 2000000 to 6000000 has
    // 0.25 at time 3000000.
    descriptor->progress = length > 0 ? float(double(time - clip->sequenceIn) / double(length)) : 0.0f;
    const SNvVideoResolution request = RequestResolution(state);

    if (clip->clipType == 1) {
        // An image has no file time, so the picture is read once and reused until
        // RefreshClipRenderState drops it. Without a resource manager it stays in host memory.
        if (!state.currentFrame) {
            state.currentFrame = ReadImageFrame(state, m_resourceManager == nullptr, false);
            state.currentTime = 0;
        }
        descriptor->flags |= NV_SOURCE_FRAME_IMAGE;
        if (clip->callback) {
            descriptor->sourceKind = clip->callback->GetImageMotionMode();
            descriptor->imageMotionMode = descriptor->sourceKind;
            if (clip->callback->IsImageMotionDisabled())
                descriptor->flags |= NV_SOURCE_FRAME_NO_MOTION;
            clip->callback->GetImageMotionROI(&descriptor->startRegion, &descriptor->endRegion);
            // The picture comes turned by the clip's extra rotation; its regions turn with it.
            descriptor->extraRotation = state.rotation;
            if (clip->callback->IsImageMotionROIRotated())
                descriptor->flags |= NV_SOURCE_FRAME_TURN_REGION_CENTRES;
            CNvRectF rect{-1, 1, 1, -1};
            clip->callback->GetImageSourceRect(&rect);
            descriptor->sourceRect[0] = rect.left;
            descriptor->sourceRect[1] = rect.top;
            descriptor->sourceRect[2] = rect.right;
            descriptor->sourceRect[3] = rect.bottom;
            // A photo is placed by its clip's placement like any other clip: without the switch the
            // picture was only fitted, and its transform and animations never showed. A photo drawn
            // at its own size first (raw effects) is placed after them by the graph instead.
            descriptor->positionerEnabled = state.positionerEnabled && !state.originalRender;
            // A photo in motion is placed anew at every time, even one that has the output's size.
            if (state.originalRender || state.positionerEnabled ||
                !(descriptor->flags & NV_SOURCE_FRAME_NO_MOTION))
                descriptor->flags |= NV_SOURCE_FRAME_DECODING;
        } else {
            NvError() << "Clip callback interface pointer is missing!";
        }
        *out = state.currentFrame;
        return NV_NOERROR;
    }

    const int64_t duration = state.streamInfo.duration;
    // The margin of 1 keeps the time below the end of the stream. The mapped next time is needed
    // for nested timelines alone, whose inner step length follows from it.
    int64_t s = MapClipFileTime(clip, time, duration, 1);
    const int64_t sNext = clip->sequenceOut < 1 ? 0 : MapClipFileTime(clip, nextTime, duration, 1);
    if (clip->clipType == 3) {
        CNvEngineTimeline* timeline =
            m_engine ? m_engine->GetEngineTimeline(clip->nestedTimelineId) : nullptr;
        // No picture comes back for a nested clip. The request carries the inner times, and the
        // level walk decodes that timeline as a level of its own.
        if (timeline && nested)
            nested->push_back({timeline, s, sNext, clip->track ? clip->track->index : 0});
        return NV_NOERROR;
    }
    if (!state.videoReader)
        return NV_E_NOT_READY;

    // A reader whose type lacks bit 0 always counts as native size. For the others the flags
    // decide, with one bit for seeks and another for playback.
    const bool nativeSize = !(state.videoReader->GetReaderType() & 1) ||
                            (seek ? (flags & 0x40) != 0 : (flags & NV_PLAYBACK_FLAG_NATIVE_SIZE) != 0);
    FillVideoDescriptor(state, time, nativeSize, descriptor);
    const CNvString& path = clip->path;

    // In forward playback the mapped time falls only when the loop begins again, for instance from
    // 980000 to 20000. Seeks may go back freely and are left out.
    if (clip->repeatMode == 2 && !seek && s < state.lastSourceTime) {
        // The loop wrapped: start the file again.
        state.DropFrames();
        state.endOfStream = false;
        state.plannedSourceTime = state.lastCueTime = clip->trimIn;
        state.cueStartTime = INT64_MIN;
        if (!clip->IsReversed()) {
            const NvResult result = state.videoReader->Seek(s, 0);
            // Returning here leaves lastSourceTime as it was, so the next call still sees the wrap
            // and tries the seek again.
            if (result == NV_E_CANCELLED)
                return result;
            if (NV_FAILED(result) && !IsDataNotReady(result)) {
                if (result == NV_E_END_OF_STREAM)
                    state.endOfStream = true;
                else
                    ReportSeekFailure(state, result, "Failed to start playback to video file ");
            }
        }
    }

    // The local file reader (kind bit 2) answers the picture shown at a time.
    const bool answersShownAt = (state.videoReader->GetReaderType() & 4) != 0;
    SNvVideoReaderRequestOptions options;
    if (answersShownAt)
        options.flags |= NV_VIDEO_READER_REQUEST_SHOWN_AT;
    // Tells the reader that pictures will be asked for in falling order. A seek is a single
    // request and does not set it, even on a reversed clip.
    if (!seek && clip->IsReversed())
        options.flags |= NV_VIDEO_READER_REQUEST_REVERSE;
    // The planner may replace s with an earlier file time. The mapped time is kept because both
    // the loop test and the planner's next distance are measured from it.
    const int64_t unplanned = s;
    if (!seek && (flags & NV_PLAYBACK_FLAG_FAST_PLANNING)) {
        int64_t planned = s;
        const NvResult plan = PlanFastPlayback(state, time, &planned);
        if (plan == NV_E_CANCELLED) {
            *out = state.currentFrame;
            return plan;
        }
        // For a result of 1 the planned time still equals s, so this assignment then changes
        // nothing.
        if (NV_SUCCEEDED(plan))
            s = planned;
    }
    // Stored after the planner has run, since PlanFastPlayback reads the previous value to see how
    // far the clip moved in this step.
    state.lastSourceTime = unplanned;

    if (seek || clip->IsReversed()) {
        // Bit 0x8 of the seek flags asks for the exact picture, so the tolerance drops to 0.
        // Reversed playback uses the normal tolerance.
        const int64_t tolerance = seek && (flags & 0x8) ? 0 : NV_SOURCE_SEEK_TOLERANCE;
        // The file reader answers the picture shown at the file time (the last one starting at or
        // before it), wherever the stream's pictures lie: a start delay, a late start or a variable
        // frame rate puts them off any grid the source could snap the time to. Only the same time
        // again is answered from the held picture here; a time near it may already show the next one.
        if (!answersShownAt)
            s = PictureStartAt(s, state.streamInfo.frameRate);
        if (state.currentFrame &&
            (answersShownAt ? state.currentTime == s : std::llabs(state.currentTime - s) <= tolerance)) {
            *out = state.currentFrame;
            return NV_NOERROR;
        }
        CNvComPtr<INvVideoFrame> frame;
        const NvResult result = state.videoReader->GetFrameAtTime(s, tolerance, &request, state.rotation,
                                                                  &options, frame.ReleaseAndGetAddressOf());
        // The error goes back with the held picture. The end of the stream and a cancelled request
        // are expected outcomes and are not logged.
        if (NV_FAILED(result) || !frame) {
            if (result != NV_E_END_OF_STREAM && result != NV_E_CANCELLED)
                NoteFrameSeekFailure(state, result, "Failed to seek video frame to file ", path);
            *out = state.currentFrame;
            return result;
        }
        state.currentFrame = frame;
        // Keeps the time that was asked for, not the picture's own start, because the reuse test
        // above compares one request with the next.
        state.currentTime = s;
        *out = frame;
        return NV_NOERROR;
    }

    // Once the stream has ended or a start failed, the last picture stays up for the rest of the
    // clip.
    if (state.endOfStream) {
        *out = state.currentFrame;
        return NV_NOERROR;
    }
    int32_t backwards = 0;
    int32_t failures = 0;
    // Reads ahead until the current picture starts after s; the one before it is then the picture
    // shown at s. With pictures at 0, 40000 and 80000 and s = 50000, reading stops at 80000 and
    // the picture from 40000 is handed out. If s lies before the first picture, that first one is
    // used.
    for (;;) {
        if (state.currentFrame && s < state.currentTime) {
            *out = state.previousFrame ? state.previousFrame : state.currentFrame;
            // Only a constant speed below 1 is blended. The share is noted here and mixed later by
            // FinishClipFrame: for s = 50000 between 40000 and 80000 it is 10000 / 40000 = 0.25.
            const bool slowed =
                clip->speedChanged && !clip->curveSpeed && !clip->linearRamp && clip->speed < 1.0;
            if (state.previousFrame && slowed && state.previousFrame->GetMemoryLocation() == 1 &&
                clip->callback &&
                clip->callback
                    ->GetProperty(nullptr, QLatin1String(NV_VIDEOCLIP_PROPERTY_ENABLE_BLEND_SLOW_MOTION))
                    .ToBool() &&
                state.currentTime > state.previousTime)
                state.pendingBlend =
                    float(double(s - state.previousTime) / double(state.currentTime - state.previousTime));
            return NV_NOERROR;
        }
        // Tested after the answer from held pictures, so a stop does not prevent a picture that
        // needs no reading. DecodeStates recognises the unfinished step by lastError.
        if (IsStopping()) {
            state.lastError = NV_E_INTERRUPTED;
            break;
        }
        CNvComPtr<INvVideoFrame> frame;
        const NvResult result = state.videoReader->GetNextFrame(&request, state.rotation, nullptr,
                                                                frame.ReleaseAndGetAddressOf());
        if (frame) {
            const int64_t frameTime = frame->GetStreamTime();
            // A picture that does not start later than the current one would break the order the
            // search relies on. It is skipped, and after too many of them in one call the current
            // picture is used.
            if (state.currentFrame && frameTime <= state.currentTime) {
                NvError() << "video frame's timestamp has go backward for file " << path;
                if (++backwards > NV_SOURCE_MAX_BACKWARD_FRAMES)
                    break;
                continue;
            }
            // Two neighbouring pictures are kept: the later one proves that the earlier is still
            // being shown at s, and the blend needs both.
            state.previousFrame = state.currentFrame;
            state.previousTime = state.currentTime;
            state.currentFrame = frame;
            state.currentTime = frameTime;
            continue;
        }
        if (result == NV_E_END_OF_STREAM) {
            state.endOfStream = true;
            break;
        }
        if (result == NV_E_CANCELLED)
            break;
        // An interruption counts as a stop only while the source is stopping. Otherwise it falls
        // through to the failures below.
        if (result == NV_E_INTERRUPTED && IsStopping()) {
            state.lastError = result;
            break;
        }
        if (m_engine) {
            m_engine->PostStatus(NV_STREAMING_STATUS_TIMELINE_FILE_ERROR, 0, 0, path);
            if (result == NV_E_MEDIA_READ_REFUSED)
                m_engine->NotifyFileError(NV_FILE_ERROR_READ, path);
        }
        NvError() << "Failed to get next video frame for playback to file " << path << ", errno=0x"
                  << Hex(result);
        // Failures add up over this call, even if pictures are read in between. At the limit the
        // stream is marked as ended, so later steps repeat the held picture and do not try again.
        if (++failures >= NV_SOURCE_MAX_READ_FAILURES) {
            if (m_engine)
                m_engine->NotifyFileError(NV_FILE_ERROR_READ, path);
            NvError() << "We have encounter two many errors while getting next video frame for file " << path;
            state.endOfStream = true;
            break;
        }
    }
    *out = state.currentFrame;
    // Success is returned even when the loop was left early. The signs of trouble are in the
    // state: endOfStream or lastError.
    return NV_NOERROR;
}

// ---------------------------------------------------------------------------------------------
// Fast clips

double CNvStreamingVideoSource::GetFastSpeedThreshold(int32_t width, int32_t height)
{
    // Larger pictures count as fast at lower speeds. With a base of 4, a 1920 x 1080 picture gives
    // k = 1 and a threshold of 4, 3200 x 1800 gives k = 2 and 2.0, and 3840 x 2160 or more gives
    // 1.0. An unknown size of 0 x 0 keeps the base.
    const int64_t pixels = int64_t(width) * height;
    const int64_t k = pixels / 2073600;
    // Decode threads reach this through PlanFastPlayback, hence the atomic. The value stands alone
    // and orders no other data, so relaxed access is enough.
    const double base = m_fastSpeedBase.load(std::memory_order_relaxed);
    if (base <= 0) {
        m_fastSpeedBase.store(4.0, std::memory_order_relaxed);
        return k > 1 ? 4.0 / double(k) : 4.0;
    }
    if (pixels >= 8294400)
        return 1.0;
    return k > 1 ? base / double(k) : base;
}

// A speed curve always counts as fast and a linear ramp never does, unless the clip also has a
// curve. A constant speed must lie above the threshold: at 1920 x 1080 and a base of 4, speed 4 is
// not fast and 4.5 is.
bool CNvStreamingVideoSource::IsFastClip(const CNvEngineClip* clip, int32_t width, int32_t height)
{
    if (!clip)
        return false;
    if (clip->curveSpeed)
        return true;
    return clip->speedChanged && !clip->linearRamp && clip->speed > GetFastSpeedThreshold(width, height);
}

// Lists the file times a reader should prepare for the next count output pictures. Where the clip
// runs faster than the threshold, the file time advances at a reduced pace and jumps to a keyframe
// when one lies in between. Both clocks are passed in and written back, so the next call continues
// where this one ended.
void CNvStreamingVideoSource::BuildCuePlan(const CNvEngineClip* clip, INvAVFileExtraInfo* keyframeIndex,
                                           const SNvVideoStreamInfo& info, int64_t* outputTime,
                                           int64_t* emittedTime, int32_t count, std::vector<SNvCuePoint>* out)
{
    int64_t a = *outputTime;
    int64_t c = *emittedTime;
    int64_t d = std::max<int64_t>(0, clip->GetSourcePosition(a));
    const double threshold = GetFastSpeedThreshold(info.width, info.height);
    for (int32_t i = 0; i < count; ++i) {
        // Finds the output picture nearest to a, then takes the following one. Working in picture
        // numbers keeps the plan on the same grid that playback uses.
        const int64_t frameOfA =
            std::max<int64_t>(0, NvNearestPicture(a - m_startTime, TimelineRate(m_frameRate)));
        const int64_t e = FrameTimeOf(m_startTime, frameOfA + 1, m_frameRate);
        if (e >= clip->sequenceOut)
            break;
        const int64_t f = std::max<int64_t>(0, clip->GetSourcePosition(e));
        // Pictures past the end of the file get no cue, yet the clock still moves on. A duration
        // of zero or less is unknown and sets no limit.
        if (info.duration <= 0 || f < info.duration) {
            // The rate is file time per output time: 320000 of file in a step of 40000 is 8.
            const double rate = e > a ? double(f - d) / double(e - a) : 0.0;
            if (f > d && e > a && d >= 0 && rate >= threshold) {
                int64_t k = -1;
                int64_t next = -1;
                if (keyframeIndex && keyframeIndex->GetKeyframesAround(f, &k, &next)) {
                    k = std::max<int64_t>(0, k);
                    // A keyframe between the last position and f allows a jump. The rest of the
                    // way is shortened by threshold / rate: with f = 320000, k = 200000, threshold
                    // 4 and rate 8 the cue is 200000 + 120000 * 4 / 8 = 260000.
                    if (d < k) {
                        out->push_back({k, true});
                        c = k + NvRoundSaturating<int64_t>(double(f - k) * threshold / rate);
                    } else {
                        // With no keyframe to jump to, the clock moves by the shortened step:
                        // 320000 * 4 / 8 = 160000. It falls behind the true position until a later
                        // keyframe lets it catch up.
                        c = c + NvRoundSaturating<int64_t>(double(f - d) * threshold / rate);
                    }
                    out->push_back({c, false});
                } else {
                    NvError() << "Find keyframe failed!";
                    c = f;
                    out->push_back({f, false});
                }
            } else {
                // Stretches at ordinary speed, such as the slow part of a curve, are cued at their
                // exact time, which also brings the clock back in line.
                out->push_back({f, false});
                c = f;
            }
        }
        a = e;
        d = f;
    }
    *outputTime = a;
    *emittedTime = c;
}

// Adjusts the file time of a fast clip so that decoding can keep up, and prepares the reader for
// it by cues or a seek. A result of 1 means that nothing was planned and the file time is
// untouched; a cancelled seek is passed back with the time unchanged too.
NvResult CNvStreamingVideoSource::PlanFastPlayback(SNvClipSourceState& state, int64_t outputTime,
                                                   int64_t* fileTime)
{
    CNvEngineClip* clip = state.clip;
    const int64_t s = *fileTime;
    if (!clip || clip->clipType != 0 || !clip->callback || !state.videoReader || clip->repeatMode == 1 ||
        clip->IsFreezeFrame() || !IsFastClip(clip, state.streamInfo.width, state.streamInfo.height))
        return 1;
    const double threshold = GetFastSpeedThreshold(state.streamInfo.width, state.streamInfo.height);
    int64_t planned = s;
    bool jump = false;
    bool keyframesOnly = false;
    bool throttled = false;
    const bool playing = m_engine && m_engine->GetState() == 3;
    if (playing && s > clip->trimIn && state.keyframeIndex) {
        // The distance is measured from the mapped time of the previous step. If the clip did not
        // move forward there is nothing to shorten.
        const int64_t c = std::max<int64_t>(0, state.lastSourceTime);
        if (s > c) {
            // The output time of this step. It relies on AdvanceAndRequestFrame raising
            // m_frameCounter only after the request: for picture 10 at 25 fps from 0 this is
            // 440000 - 400000 = 40000.
            const int64_t e = FrameTimeOf(m_startTime, m_frameCounter + 1, m_frameRate) - outputTime;
            const int32_t n = state.keyframeIndex->GetKeyframeInterval();
            // When the speed is at least the keyframe interval, as with speed 10 and interval 8,
            // the cues are restricted to keyframes. The planned time stays the mapped one.
            if (!clip->curveSpeed && n > 0 && clip->speed >= double(n)) {
                keyframesOnly = true;
                throttled = true;
            } else if (e > 0 && s >= 0 && double(s - c) / double(e) >= threshold) {
                const double rate = double(s - c) / double(e);
                int64_t k = -1;
                int64_t next = -1;
                if (state.keyframeIndex->GetKeyframesAround(s, &k, &next)) {
                    k = std::max<int64_t>(0, k);
                    // The same shortening as in BuildCuePlan, for the picture wanted now. With a
                    // keyframe in between, the plan starts from it; without one it goes on from
                    // the last planned time.
                    if (c < k) {
                        jump = true;
                        planned = k + NvRoundSaturating<int64_t>(double(s - k) * threshold / rate);
                    } else {
                        planned = state.plannedSourceTime +
                                  NvRoundSaturating<int64_t>(double(s - c) * threshold / rate);
                    }
                    throttled = true;
                } else {
                    NvError() << "Find keyframe failed!";
                }
            }
        }
    }
    // A clip with constant speed that needs no shortening puts both clocks back to the mapped
    // time. Curve clips go on, because their cues are queued ahead for faster stretches still to
    // come.
    if (!throttled && !clip->curveSpeed) {
        state.plannedSourceTime = state.lastCueTime = s;
        return 1;
    }
    if (state.videoReader->GetReaderType() & 4) {
        std::vector<SNvCuePoint> cues;
        // The first call plans 32 output pictures, later ones add a single picture, so the queue
        // stays ahead of playback by about that stretch.
        int64_t a = state.cueStartTime == INT64_MIN ? outputTime : state.cueStartTime;
        int64_t c = state.lastCueTime;
        BuildCuePlan(clip, state.keyframeIndex.Get(), state.streamInfo, &a, &c,
                     state.cueStartTime == INT64_MIN ? 32 : 1, &cues);
        state.cueStartTime = a;
        state.lastCueTime = c;
        for (const SNvCuePoint& cue : cues) {
            if (keyframesOnly && !cue.keyframe)
                continue;
            state.videoReader->QueueCueTime(cue.time, cue.keyframe ? 1 : 0);
        }
    } else if (jump) {
        // Readers without cue support are moved directly, and only when a keyframe makes the jump
        // worthwhile.
        const NvResult result = state.videoReader->Seek(planned, 0);
        if (result == NV_E_CANCELLED)
            return result;
        if (result == NV_E_END_OF_STREAM) {
            state.endOfStream = true;
        } else if (NV_FAILED(result)) {
            state.endOfStream = true;
            NoteFrameSeekFailure(state, result, "Failed to restart playback to video file ", clip->path);
        } else {
            // Held pictures from before the jump no longer neighbour what is read next, so neither
            // the search nor a blend may use them.
            state.DropFrames();
        }
    }
    // Reached only if the seek was not cancelled, so a cancelled step leaves the planned time as
    // it was for the retry.
    state.plannedSourceTime = planned;
    *fileTime = planned;
    return NV_NOERROR;
}

// ---------------------------------------------------------------------------------------------
// A decode step

bool CNvStreamingVideoSource::DecodeStates(CNvEngineTimeline* timeline,
                                           std::vector<SNvClipSourceState>& states,
                                           const std::vector<CNvEngineClip*>& clips, int64_t time,
                                           int64_t nextTime, int32_t flags,
                                           std::vector<SNvDecodedClipFrame>* frames,
                                           std::vector<SNvNestedTimelineRequest>* nested)
{
    // Works in three stages: one task is built for each prepared clip, suitable tasks run on the
    // decode pool while this thread does the rest, and then all pool tasks are waited for.
    // Pictures are finished on this thread in the order of the clips.
    const bool seek = Mode() == NV_SOURCE_MODE_SEEK;
    // Each task has its own picture, descriptor and nested list, so clips decoded at the same time
    // do not write to shared results.
    struct STask
    {
        SNvClipSourceState* state;
        CNvComPtr<CNvSourceVideoFrameDesc> descriptor;
        CNvComPtr<INvVideoFrame> frame;
        std::vector<SNvNestedTimelineRequest> nested;
        CNvComPtr<CNvRunnable> runnable;
        bool pooled = false;
    };
    std::vector<STask> tasks;
    tasks.reserve(clips.size());
    for (CNvEngineClip* clip : clips) {
        // A negative index becomes a huge value in the cast and is skipped by the same test.
        if (!clip->track || size_t(clip->track->index) >= states.size())
            continue;
        SNvClipSourceState& state = states[size_t(clip->track->index)];
        // The state belongs to another clip, so this one was not prepared and has nothing to
        // decode.
        if (state.clip != clip)
            continue;
        STask task;
        task.state = &state;
        task.descriptor = CNvComPtr<CNvSourceVideoFrameDesc>::Adopt(
            new CNvSourceVideoFrameDesc(clip->clipType == 1, seek, false, clip->track->index, 0, nullptr));
        if (seek)
            task.descriptor->flags |= NV_SOURCE_FRAME_SEEK;
        if (clip->callback) {
            const CNvVariant crop = clip->callback->GetProperty(
                nullptr, QLatin1String(NV_VIDEOCLIP_PROPERTY_DISABLE_AMBIGUOUS_CROP));
            if (crop.IsValid() && crop.ToBool())
                task.descriptor->flags |= NV_SOURCE_FRAME_NO_AMBIGUOUS_CROP;
        }
        // Bit 1 of the reader type marks readers that may run on the pool. Images, nested
        // timelines and other readers stay on this thread.
        task.pooled = clip->clipType == 0 && state.videoReader && (state.videoReader->GetReaderType() & 2);
        tasks.push_back(std::move(task));
    }
    if (!m_decodePool)
        m_decodePool =
            std::make_unique<CNvThreadPool>(QStringLiteral("DecodePool"), std::min(NvCpuCount(), 2));
    for (STask& task : tasks) {
        if (!task.pooled)
            continue;
        // The runnable keeps a pointer into the vector, which must therefore not grow once the
        // first task has started. That is why the tasks are complete before any of them is run.
        STask* t = &task;
        task.runnable = CNvComPtr<CNvRunnable>::Adopt(new CNvSimpleRunnable(
            [this, t, time, nextTime, seek, flags](void*) {
                // Returning 0 tells the wait below that the picture was not made, and the step
                // then counts as unfinished.
                if (!seek && IsStopping())
                    return 0;
                GetClipFrame(*t->state, time, nextTime, seek, flags, &t->frame, t->descriptor.Get(),
                             &t->nested);
                return 1;
            },
            nullptr));
        m_decodePool->Start(task.runnable.Get());
    }
    bool completed = true;
    for (STask& task : tasks) {
        if (task.pooled)
            continue;
        if (!seek && IsStopping()) {
            completed = false;
            // Leaves the loop but not the function: pool tasks may still be writing into this
            // vector and have to be waited for first.
            break;
        }
        GetClipFrame(*task.state, time, nextTime, seek, flags, &task.frame, task.descriptor.Get(),
                     &task.nested);
        if (task.state->lastError == NV_E_INTERRUPTED && IsStopping()) {
            completed = false;
            break;
        }
    }
    // Waits for each started runnable even after a stop, since the tasks they point to are
    // destroyed on return.
    for (STask& task : tasks) {
        if (!task.runnable)
            continue;
        int32_t ran = 0;
        task.runnable->WaitForDone(NV_WAIT_INFINITE, &ran);
        if (!ran || (task.state->lastError == NV_E_INTERRUPTED && IsStopping()))
            completed = false;
    }
    // A stopped step hands out nothing, not even the pictures that were finished, so the caller
    // never posts half a level.
    if (!completed)
        return false;
    // Clip order is kept, and RequestFramesForTime relies on it when it posts from the back.
    // Nested clips add their requests and no entry of their own.
    for (STask& task : tasks) {
        if (task.state->clip && task.state->clip->clipType == 3) {
            nested->insert(nested->end(), task.nested.begin(), task.nested.end());
            continue;
        }
        SNvDecodedClipFrame decoded;
        decoded.timelineId = timeline->EngineTimelineId();
        decoded.trackIndex = task.state->clip ? task.state->clip->track->index : 0;
        decoded.frame = FinishClipFrame(*task.state, task.frame.Get(), task.descriptor.Get());
        decoded.descriptor = task.descriptor;
        frames->push_back(std::move(decoded));
    }
    // Releases clips that end at or before the next step, so the reader is free for the clip that
    // follows: with sequenceOut 5000000 and a next time of 5000000 it goes now. A negative next
    // time releases all clips of this step. Seeks keep readers for the next seek.
    if (!seek) {
        for (CNvEngineClip* clip : clips) {
            if (!clip->track || size_t(clip->track->index) >= states.size())
                continue;
            if (nextTime < 0 || clip->sequenceOut <= nextTime)
                ReleaseClipSourceState(states[size_t(clip->track->index)]);
        }
    }
    return true;
}

// Decodes one timeline without going into nested ones; these are returned as requests. It looks up
// the states, adjusts them to the track count, prepares the clips and hands them to DecodeStates.
bool CNvStreamingVideoSource::DecodeLevel(CNvEngineTimeline* timeline, int64_t time, int64_t nextTime,
                                          int32_t flags, std::vector<SNvDecodedClipFrame>* frames,
                                          std::vector<SNvNestedTimelineRequest>* nested)
{
    const bool seek = Mode() == NV_SOURCE_MODE_SEEK;
    // Seek and playback have separate flags for host buffers, so the mode decides which one is
    // read.
    const bool hostBuffers = seek ? (flags & NV_PLAYBACK_FLAG_SEEK_HOST_BUFFERS) != 0
                                  : (flags & NV_PLAYBACK_FLAG_HOST_BUFFERS) != 0;
    const int32_t id = timeline->EngineTimelineId();
    SNvSourceTimelineState* state = TimelineState(id);
    // Nested timelines may not have been added through AddTimeline. They get their entry on first
    // use, because readers need somewhere to stay open between steps.
    if (!state) {
        m_timelineStates[id].timelineId = id;
        state = TimelineState(id);
    }
    const size_t trackCount = timeline->VideoTracks().size();
    // The track count may have changed since the last step. Surplus states give back their readers
    // before the list shrinks.
    for (size_t i = trackCount; i < state->tracks.size(); ++i)
        ReleaseClipSourceState(state->tracks[i]);
    state->tracks.resize(trackCount);
    const bool informPreloader = !(flags & NV_PLAYBACK_FLAG_NO_PRELOAD);
    // UsePreloads runs before PrepareActiveClips, which opens a reader for each clip that its
    // state does not hold yet. The next preload is scheduled after that.
    if (informPreloader)
        m_preloader->UsePreloads(id, time);
    std::vector<CNvEngineClip*> clips;
    timeline->GetVideoClipsAt(time, &clips);
    PrepareActiveClips(clips, state->tracks, time, seek, hostBuffers);
    if (informPreloader)
        m_preloader->SchedulePreload(timeline, time);
    return DecodeStates(timeline, state->tracks, clips, time, nextTime, flags, frames, nested);
}

// Decodes a timeline with everything nested in it and collects the pictures in one list.
// RequestFramesForTime makes the same walk but posts each level to the engine. On an unfinished
// level it returns false, and the list may already hold pictures of earlier levels.
bool CNvStreamingVideoSource::DecodeTimelineStep(CNvEngineTimeline* timeline, int64_t time, int64_t nextTime,
                                                 int32_t flags, std::vector<SNvDecodedClipFrame>* frames)
{
    if (!timeline)
        return false;
    // Stays on the outermost timeline during the walk, so stills and proxy sizes in nested levels
    // are measured by it.
    m_timeline = timeline;
    std::deque<SNvNestedTimelineRequest> pending{{timeline, time, nextTime, 0}};
    while (!pending.empty()) {
        const SNvNestedTimelineRequest level = pending.front();
        pending.pop_front();
        std::vector<SNvNestedTimelineRequest> nested;
        if (!DecodeLevel(level.timeline, level.time, level.nextTime, flags, frames, &nested))
            return false;
        pending.insert(pending.end(), nested.begin(), nested.end());
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Events, playback and seeking

size_t CNvStreamingVideoSource::SeekQueuePeak()
{
    // Requests can be queued from other threads while this is read, hence the lock.
    std::lock_guard<std::mutex> lock(m_seekLock);
    return m_seekQueuePeak;
}

size_t CNvStreamingVideoSource::SeekQueueLength()
{
    std::lock_guard<std::mutex> lock(m_seekLock);
    return m_seekQueue.size();
}

// Called after m_seekLock has been released, with requests already taken out of the queue, so the
// engine is not entered under the lock.
void CNvStreamingVideoSource::AnswerGrab(const SNvSeekRequest& request)
{
    // A grab waits for its answer: a seek that will never be served answers with no picture.
    if ((request.flags & NV_SEEK_FLAG_IMAGE_GRAB) && m_engine)
        m_engine->HandSeekResultToGrabber(nullptr, request.streamTime);
}

// Adds a seek and keeps the queue short: at the limit the oldest requests are thrown out, as the
// newest position matters most while scrubbing. Dropped grabs still get their empty answer.
void CNvStreamingVideoSource::QueueSeekRequest(int32_t timelineId, int64_t streamTime,
                                               int32_t streamingNumber, const SNvVideoResolution& resolution,
                                               uint32_t seekFlags)
{
    std::vector<SNvSeekRequest> dropped;
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> lock(m_seekLock);
        wasEmpty = m_seekQueue.empty();
        while (m_seekQueue.size() >= NV_MAX_QUEUED_SEEKS) {
            dropped.push_back(m_seekQueue.front());
            m_seekQueue.pop_front();
        }
        m_seekQueue.push_back({timelineId, streamTime, streamingNumber, resolution, seekFlags});
        m_seekQueuePeak = std::max(m_seekQueuePeak, m_seekQueue.size());
    }
    for (const SNvSeekRequest& request : dropped)
        AnswerGrab(request);
    // One event is enough for a queue that was empty. HandleSeekRequest posts the next one itself
    // as long as requests remain.
    if (wasEmpty)
        CNvObject::postEvent(this, new CNvEvent(NV_VIDEO_SOURCE_EVENT_SEEK_PENDING));
    // Ends waits for web data that an older request may be stuck in, so that the new one gets its
    // turn. HandleSeekRequest allows such waits again when it serves a seek.
    CNvWebReaderManager* web = m_engine ? m_engine->GetWebReaderManager() : nullptr;
    if (web)
        web->SetAbortInterruptibleWaits(true);
}

// Entry point for work on the source's thread. Most requests are refused until the init event has
// set m_ready, and a refused start is answered with a status. Events left over from an earlier run
// are filtered by the mode, idle and stop checks.
void CNvStreamingVideoSource::customEvent(CNvEvent* event)
{
    switch (event->type()) {
    case NV_EVENT_OBJECT_CALL:
        NvRunObjectCall(event);
        return;
    case NV_VIDEO_SOURCE_EVENT_INIT:
        InitializeReaders();
        m_ready = true;
        return;
    case NV_VIDEO_SOURCE_EVENT_START_PLAYBACK: {
        if (!IsReady()) {
            if (m_engine)
                m_engine->PostStatus(NV_STREAMING_STATUS_START_FAILED, 0, 0);
            return;
        }
        auto* start = static_cast<CNvVideoSourceStartPlaybackEvent*>(event);
        StopStreaming();
        // The stop ended any earlier run's HDR output; this run's comes with its start.
        SetHdrOutput(start->hdrOutput(), m_sdrToHdrGain);
        StartPlayback(start->timelineId(), start->start(), start->end(), start->resolution(),
                      start->frameRate(), start->timeRemap(), start->flags());
        return;
    }
    // Pausing only sets a flag, and DeliverNextFrame then stops posting its follow-up event.
    case NV_VIDEO_SOURCE_EVENT_PAUSE:
        if (IsReady() && Mode() == NV_SOURCE_MODE_PLAYBACK && !m_paused)
            m_paused = true;
        else if (!IsReady() && m_engine)
            m_engine->PostStatus(NV_STREAMING_STATUS_START_FAILED, 0, 0);
        return;
    case NV_VIDEO_SOURCE_EVENT_RESUME:
        // Resuming has to post a new event, because the chain of next-frame events broke off
        // during the pause.
        if (IsReady() && Mode() == NV_SOURCE_MODE_PLAYBACK && m_paused) {
            m_paused = false;
            CNvObject::postEvent(this, new CNvEvent(NV_VIDEO_SOURCE_EVENT_NEXT_FRAME));
        } else if (!IsReady() && m_engine) {
            m_engine->PostStatus(NV_STREAMING_STATUS_START_FAILED, 0, 0);
        }
        return;
    case NV_VIDEO_SOURCE_EVENT_SEEK_PENDING:
        if (!IsReady()) {
            if (m_engine)
                m_engine->PostStatus(NV_STREAMING_STATUS_SOURCE_NOTICE, 0, 0);
            return;
        }
        // While stopping, the request stays in the queue; the stop request takes care of it.
        if (!IsStopping())
            HandleSeekRequest();
        return;
    case NV_VIDEO_SOURCE_EVENT_NEXT_FRAME:
        if (IsReady() && !IsIdle() && !IsStopping() && Mode() == NV_SOURCE_MODE_PLAYBACK)
            DeliverNextFrame();
        return;
    // Playback and seeks both end quietly when no credit is free. This event picks up the one that
    // matches the current mode.
    case NV_VIDEO_SOURCE_EVENT_VIDEO_CREDIT:
        if (!IsReady() || IsIdle() || IsStopping())
            return;
        if (Mode() == NV_SOURCE_MODE_PLAYBACK)
            DeliverNextFrame();
        else if (Mode() == NV_SOURCE_MODE_SEEK)
            HandleSeekRequest();
        return;
    case NV_VIDEO_SOURCE_EVENT_OUTPUT_DELAY: {
        auto* delay = static_cast<CNvVideoSourceVideoOutputDelayEvent*>(event);
        if (IsReady() && Mode() == NV_SOURCE_MODE_PLAYBACK && !IsIdle() && !IsStopping())
            HandleOutputDelay(delay->delayUs(), delay->streamTime());
        return;
    }
    case NV_VIDEO_SOURCE_EVENT_START_CAPTURE: {
        auto* start = static_cast<CNvVideoSourceStartCaptureEvent*>(event);
        if (!IsReady()) {
            if (m_engine)
                m_engine->PostStatus(NV_CAPTURE_STATUS_DEVICE_FAILED, start->deviceIndex, NvResult(0x86667002));
            return;
        }
        // Ends a running playback, seek or earlier capture first, so its clip states and device
        // are released before a new device is opened.
        StopStreaming();
        m_capture->OpenCaptureDevice(start->deviceIndex, start->resolutionGrade, start->flags,
                                     start->fxDesc.Get(), start->width, start->height);
        return;
    }
    case NV_VIDEO_SOURCE_EVENT_START_BUFFER_CAPTURE: {
        if (!IsReady()) {
            if (m_engine)
                m_engine->PostStatus(NV_CAPTURE_STATUS_DEVICE_FAILED, 0, NvResult(0x86667002));
            return;
        }
        StopStreaming();
        m_capture->OpenBufferCaptureDevice(*static_cast<CNvVideoSourceStartBufferCaptureEvent*>(event));
        return;
    }
    case NV_VIDEO_SOURCE_EVENT_START_RECORDING: {
        auto* start = static_cast<CNvVideoSourceStartRecordingEvent*>(event);
        if (!IsReady()) {
            if (m_engine)
                m_engine->PostStatus(NV_CAPTURE_STATUS_RECORDING_FAILED, m_capture->CaptureDeviceIndex(), 0);
            return;
        }
        m_capture->StartCaptureRecording(start->path, start->bitrateMultiplier, start->options, start->flags);
        return;
    }
    case NV_VIDEO_SOURCE_EVENT_STOP_RECORDING: {
        auto* stop = static_cast<CNvVideoSourceStopRecordingSyncEvent*>(event);
        // The reply comes after the recording has been stopped, so a caller that waits can rely on
        // it being over.
        m_capture->StopCaptureRecording(stop->HasWaitObject());
        stop->Reply();
        return;
    }
    case NV_VIDEO_SOURCE_EVENT_FOCUS_RECT:
    case NV_VIDEO_SOURCE_EVENT_CANCEL_AUTO_FOCUS:
    case NV_VIDEO_SOURCE_EVENT_CONTINUOUS_FOCUS:
    case NV_VIDEO_SOURCE_EVENT_EXPOSURE_RECT:
    case NV_VIDEO_SOURCE_EVENT_ZOOM:
    case NV_VIDEO_SOURCE_EVENT_TORCH:
    case NV_VIDEO_SOURCE_EVENT_EXPOSURE_COMPENSATION:
    case NV_VIDEO_SOURCE_EVENT_STABILIZATION:
    case NV_VIDEO_SOURCE_EVENT_FLASH:
        // Device controls count only while capture runs, which shows as mode none on a source that
        // is not idle.
        if (IsReady() && !IsIdle() && !IsStopping() && Mode() == NV_SOURCE_MODE_NONE &&
            m_capture->HasCaptureDevice())
            m_capture->HandleCaptureControl(*static_cast<CNvVideoSourceCaptureControlEvent*>(event));
        return;
    case NV_VIDEO_SOURCE_EVENT_CAPTURE_FX:
        m_capture->SetCaptureFxDesc(static_cast<CNvVideoSourceChangeCaptureFxDescEvent*>(event)->fxDesc);
        return;
    case NV_VIDEO_SOURCE_EVENT_ROTATION_VARIANTS:
        m_capture->SetRotationVariants(
            std::move(static_cast<CNvVideoSourceCaptureRotationVariantsEvent*>(event)->variants));
        return;
    case NV_STREAMING_EVENT_SYNC_REQUEST: {
        auto* request = static_cast<CNvStreamingSyncRequestEvent*>(event);
        if (request->kind() == NV_SYNC_REQUEST_STOP) {
            // The newest seek is served directly below, so its pending event must not arrive again
            // after the stop.
            CNvObject::removePostedEvents(this, NV_VIDEO_SOURCE_EVENT_SEEK_PENDING);
            std::vector<SNvSeekRequest> dropped;
            bool serve = false;
            {
                std::lock_guard<std::mutex> lock(m_seekLock);
                // Older seeks are given up and only the last is kept, so that stopping after a
                // scrub still shows the final position.
                while (m_seekQueue.size() > 1) {
                    dropped.push_back(m_seekQueue.front());
                    m_seekQueue.pop_front();
                }
                serve = !m_seekQueue.empty();
            }
            for (const SNvSeekRequest& dropped1 : dropped)
                AnswerGrab(dropped1);
            // Called outside the lock, because HandleSeekRequest takes the same non-recursive
            // mutex. If no credit is free the request stays queued, and the stop below answers it
            // if it is a grab.
            if (serve)
                HandleSeekRequest();
            StopStreaming();
        } else if (request->kind() == NV_SYNC_REQUEST_RECLAIM) {
            // Bit 2 asks for idle readers to be dropped, bit 1 for cached render resources; both
            // can be set in one request.
            if (request->flags() & 2)
                PurgeIdleReaders();
            // The thread's render objects (made for capture) give back the frames and textures
            // they keep for reuse.
            if (request->flags() & 1)
                m_capture->RenderContext().ReleaseCachedResources();
            if (CZebContext* context = m_capture->RenderContext().Context())
                context->ReleaseCachedResources();
        }
        // Sent when the stop or the reclaiming is complete, since the other side may be waiting
        // for exactly that.
        request->Reply();
        return;
    }
    default:
        return;
    }
}

// Registers the effects of the timeline and its video tracks at the start of a run. Effects of
// clips are registered by PrepareActiveClips as each clip is opened.
void CNvStreamingVideoSource::RegisterTimelineEffects()
{
    if (!m_engine || !m_heldTimeline)
        return;
    if (SNvTimelineCallback* callback = m_heldTimeline->TimelineCallback()) {
        CNvVector<int64_t> ids;
        callback->GetFxIds(&ids);
        for (int64_t id : ids) {
            SNvFxDescription description;
            if (callback->GetFxDescription(id, &description) && description.effect)
                m_engine->RegisterSourceObject(description.effect.Get());
        }
    }
    for (const auto& track : m_heldTimeline->VideoTracks()) {
        if (!track->callback)
            continue;
        CNvVector<int64_t> ids;
        track->callback->GetFxIds(&ids);
        for (int64_t id : ids) {
            SNvFxDescription description;
            if (track->callback->GetFxDescription(id, &description) && description.effect)
                m_engine->RegisterSourceObject(description.effect.Get());
        }
    }
}

// Sets up a run and posts the first next-frame event; no picture is decoded in here. An unknown
// timeline gives a start-failed status and leaves the state untouched. The caller has stopped any
// earlier run before.
void CNvStreamingVideoSource::StartPlayback(int32_t timelineId, int64_t start, int64_t end,
                                            const SNvVideoResolution& resolution,
                                            const SNvRational& frameRate, CNvTimeRemapSegments* timeRemap,
                                            uint32_t flags)
{
    CNvEngineTimeline* timeline = m_engine ? m_engine->GetEngineTimeline(timelineId) : nullptr;
    if (!timeline) {
        NvError() << "Invalid timeline id=" << timelineId;
        if (m_engine)
            m_engine->PostStatus(NV_STREAMING_STATUS_START_FAILED, 0, 0);
        return;
    }
    m_idle.store(false, std::memory_order_release);
    m_mode.store(NV_SOURCE_MODE_PLAYBACK, std::memory_order_release);
    m_paused = false;
    m_videoResolution = resolution;
    m_frameRate = frameRate;
    m_timelineId = timelineId;
    // Holds the timeline for the whole run, as later events work with it without asking the engine
    // again.
    m_heldTimeline = CNvComPtr<CNvEngineTimeline>(timeline);
    m_timeline = timeline;
    m_startTime = m_currentTime = start;
    m_frameCounter = 0;
    m_endTime = end;
    m_timeRemap = CNvComPtr<CNvTimeRemapSegments>(timeRemap);
    m_playbackFlags = int32_t(flags);
    // Track lists have to fit the timeline before the first step, because states are addressed by
    // track index.
    ResizeTimelineStates();
    RegisterTimelineEffects();
    CNvObject::postEvent(this, new CNvEvent(NV_VIDEO_SOURCE_EVENT_NEXT_FRAME));
}

// Makes one picture and posts an event for the next instead of looping, so pause, stop and seek
// events get handled between pictures.
void CNvStreamingVideoSource::DeliverNextFrame()
{
    if (m_paused || !m_engine || !m_heldTimeline)
        return;
    // Without a free credit the chain ends here. The credit event calls this method again once the
    // engine has room.
    if (!m_engine->TryTakeVideoCredit())
        return;
    AdvanceAndRequestFrame(m_engine->GetCurrentLiveWindowId());
    // The request calls into the engine, so the mode is looked at again before another picture is
    // scheduled.
    if (Mode() != NV_SOURCE_MODE_PLAYBACK)
        return;
    if (m_currentTime < m_endTime) {
        CNvObject::postEvent(this, new CNvEvent(NV_VIDEO_SOURCE_EVENT_NEXT_FRAME));
    } else {
        // The run is cleared before the engine is told, so an answer to the notice finds an idle
        // source.
        StopStreaming();
        m_engine->NotifyVideoSourceEnd();
    }
}

// Works out the time of the next picture, requests the current one and then moves the clocks. The
// next time is needed already now, since DecodeStates uses it to release clips that end.
void CNvStreamingVideoSource::AdvanceAndRequestFrame(int32_t streamingNumber)
{
    const int64_t nextFrame = m_frameCounter + 1;
    int64_t nextTime;
    SNvTimeRemapSegment segment;
    if (!m_timeRemap) {
        nextTime = FrameTimeOf(m_startTime, nextFrame, m_frameRate);
    } else if (m_timeRemap->Find(m_currentTime, &segment) < 0) {
        // Outside the remapped segments playback moves by one normal picture from the current
        // time, as a remapped stretch may have left the grid.
        nextTime = m_currentTime + FrameTimeOf(0, 1, m_frameRate);
    } else {
        // Inside a segment the step is scaled: at 25 fps a stepFactor of 2 gives 0.04 * 2 *
        // 1000000 = 80000. At least 1 is added, so time moves on even for a factor of 0 and
        // playback can reach its end.
        const double frameSeconds =
            m_frameRate.num > 0 ? double(m_frameRate.den > 0 ? m_frameRate.den : 1) / double(m_frameRate.num)
                                : 0.04;
        nextTime = m_currentTime +
                   std::max<int64_t>(
                       1, NvRoundSaturating<int64_t>(frameSeconds * double(segment.stepFactor) * 1000000.0));
    }
    // Fast-clip planning reads the clock of the frame being made.
    RequestFramesForTime(m_heldTimeline.Get(), m_currentTime, nextTime, streamingNumber, m_videoResolution,
                         false, true, m_playbackFlags);
    // Moved only now: PlanFastPlayback reads the counter and the posted pictures carry
    // m_currentTime while the request is running.
    m_frameCounter = nextFrame;
    m_currentTime = nextTime;
}

// Posts one operation for each timeline level, followed by the pictures of that level. The levels
// share an operation number and differ in their sub-operation number. The result is false if a
// level was cut short; what was posted for earlier levels stays posted.
bool CNvStreamingVideoSource::RequestFramesForTime(CNvEngineTimeline* timeline, int64_t time,
                                                   int64_t nextTime, int32_t streamingNumber,
                                                   const SNvVideoResolution& resolution, bool seek,
                                                   bool decode, int32_t flags)
{
    const uint64_t operationNumber = m_nextOperationNumber++;
    uint64_t subOperation = 0;
    struct SLevel
    {
        SNvNestedTimelineRequest request;
        uint64_t parentSubOperation;
    };
    std::deque<SLevel> pending{{{timeline, time, nextTime, 0}, 0}};
    bool root = true;
    while (!pending.empty()) {
        const SLevel level = pending.front();
        pending.pop_front();
        // Numbers follow the order of the walk: the outer timeline is 0, two timelines nested in
        // it are 1 and 2, and one inside the first of those is 3 with parent 1.
        const uint64_t ownSubOperation = subOperation++;
        auto* operation = new SNvStreamingOperation;
        operation->SetTimeline(level.request.timeline);
        operation->root = root;
        operation->operationNumber = operationNumber;
        operation->subOperationNumber = ownSubOperation;
        operation->time = level.request.time;
        operation->streamingNumber = streamingNumber;
        operation->resolution = resolution;
        operation->seek = seek ? 1 : 0;
        operation->flags = uint32_t(flags);
        operation->hdrGain = m_sdrToHdrGain;
        // The operation goes out before its pictures, so that the engine knows the numbers they
        // refer to. It is not used or freed here after the post.
        m_engine->PostStreamingOperation(operation);
        // Ties the nested level to the track of the parent level it fills. The outer timeline has
        // no parent and is skipped.
        if (!root)
            m_engine->PostTrackSettled(int32_t(operationNumber), int32_t(level.parentSubOperation),
                                       int32_t(ownSubOperation), NvNestedTrackLink(level.request.trackIndex));
        root = false;

        std::vector<SNvDecodedClipFrame> frames;
        std::vector<SNvNestedTimelineRequest> nested;
        const bool completed = DecodeLevel(level.request.timeline, level.request.time, level.request.nextTime,
                                           flags, &frames, &nested);
        (void)decode;
        // The top track first: a layer that hides the ones under it is then known before they are
        // prepared, and they need not be.
        for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
            SNvDecodedClipFrame& frame = *it;
            frame.descriptor->subOperation = int32_t(ownSubOperation);
            m_engine->PostSourceFrame(frame.frame.Get(), int32_t(operationNumber), level.request.time,
                                      m_currentTime, frame.descriptor.Get());
        }
        // An unfinished level has no pictures to post, and the nested levels still waiting are
        // abandoned with it.
        if (!completed)
            return false;
        for (const SNvNestedTimelineRequest& request : nested)
            pending.push_back({request, ownSubOperation});
    }
    return true;
}

// Serves one seek for each call and credit. Further requests get an event of their own, so newer
// seeks can push out old ones in between.
void CNvStreamingVideoSource::HandleSeekRequest()
{
    // Leaving playback for seeking keeps the waiting seeks: they are what is to be served now.
    if (Mode() != NV_SOURCE_MODE_SEEK)
        StopStreaming(true);
    m_idle.store(false, std::memory_order_release);
    m_mode.store(NV_SOURCE_MODE_SEEK, std::memory_order_release);
    SNvSeekRequest request;
    bool taken = false;
    bool remaining = false;
    {
        std::lock_guard<std::mutex> lock(m_seekLock);
        // The order of the tests matters: a credit is taken only when there is a request to spend
        // it on.
        if (!m_seekQueue.empty() && m_engine && m_engine->TryTakeVideoCredit()) {
            request = m_seekQueue.front();
            m_seekQueue.pop_front();
            taken = true;
            remaining = !m_seekQueue.empty();
        }
    }
    // Without a credit the request is still in the queue, and the credit event leads back here
    // because the mode is already set to seek.
    if (!taken)
        return;
    CNvEngineTimeline* timeline =
        request.timelineId != 0 ? m_engine->GetEngineTimeline(request.timelineId) : nullptr;
    if (timeline) {
        if (CNvWebReaderManager* web = m_engine->GetWebReaderManager()) {
            web->SetAbortInterruptibleWaits(false);
            web->PostResetRequestUsage();
        }
        // Seeks within one timeline keep their readers open, which makes scrubbing quick. A
        // different timeline gives them all back first.
        if (request.timelineId != m_timelineId) {
            ReleaseAllClipSourceStates();
            m_timelineId = request.timelineId;
            m_heldTimeline = CNvComPtr<CNvEngineTimeline>(timeline);
            m_timeline = timeline;
            ResizeTimelineStates();
        }
        m_currentTime = request.streamTime;
        m_videoResolution = request.resolution;
        // Past the end there is no picture to post, so the credit is returned by hand; otherwise
        // it would be lost for later requests. A time equal to the duration is still served.
        if (request.streamTime > timeline->Duration()) {
            AnswerGrab(request);
            m_engine->ReturnVideoCredit();
        } else {
            // A seek has no next picture, so the same time is passed twice.
            RequestFramesForTime(timeline, request.streamTime, request.streamTime, request.streamingNumber,
                                 request.resolution, true, false, int32_t(request.flags));
        }
    } else {
        NvError() << "Invalid timeline id=" << request.timelineId;
        AnswerGrab(request);
        m_engine->PostStatus(NV_STREAMING_STATUS_SOURCE_NOTICE, 0, 0);
        m_engine->ReturnVideoCredit();
    }
    if (remaining)
        CNvObject::postEvent(this, new CNvEvent(NV_VIDEO_SOURCE_EVENT_SEEK_PENDING));
}

// Skips pictures when the output reports that it lags: if the source is less than the delay ahead
// of the output time, the clock jumps forward. The pictures in between are never requested.
void CNvStreamingVideoSource::HandleOutputDelay(int64_t delay, int64_t outputTime)
{
    if (outputTime >= m_currentTime) {
        NvError() << "currentTime is less then output time!!";
        return;
    }
    if (m_currentTime - outputTime >= delay)
        return;
    const SNvRational rate = TimelineRate(m_frameRate);
    // At 25 fps from 0, with output time 900000, delay 380000 and current time 1000000, the source
    // is 100000 ahead, which is too little. Picture 32 lies at 1280000, so playback goes on with
    // picture 33 at 1320000.
    const int64_t n = NvNearestPicture(outputTime + delay - m_startTime, rate);
    // The target lies behind the pictures already made, and the clock must not go back.
    if (n < m_frameCounter)
        return;
    int64_t duration = m_heldTimeline ? m_heldTimeline->Duration() : m_endTime;
    // Nor past the end the playback was asked to stop at: the pictures beyond it are not wanted.
    if (m_endTime > m_startTime && m_endTime < duration)
        duration = m_endTime;
    const int64_t jumped = FrameTimeOf(m_startTime, n + 1, m_frameRate);
    if (jumped < duration) {
        m_frameCounter = n + 1;
        m_currentTime = jumped;
    } else {
        // The jump would pass the end, so the clock goes to the last picture before it: with an
        // end of 1200000 at 25 fps from 0 that is picture 29 at 1160000. Playback then shows it
        // and finishes normally.
        m_frameCounter = NvNearestPicture(duration - m_startTime, rate);
        m_currentTime = FrameTimeOf(m_startTime, m_frameCounter - 1, m_frameRate);
    }
}

// Ends playback, seeking or capture and brings the source back to idle. With keepSeeks the waiting
// seeks survive, which HandleSeekRequest needs when it changes over from another mode.
void CNvStreamingVideoSource::StopStreaming(bool keepSeeks)
{
    // HDR output lasts one export: previews and seeks after it draw as before.
    m_hdrOutput = false;
    if (IsIdle())
        return;
    // A source that is not idle but has no mode is capturing, so the device has to be torn down as
    // well.
    if (Mode() == NV_SOURCE_MODE_NONE)
        m_capture->TeardownCapture();
    m_preloader->ResetPreloads();
    m_timelineId = 0;
    m_startTime = m_frameCounter = m_endTime = 0;
    m_playbackFlags = 0;
    std::deque<SNvSeekRequest> dropped;
    // Taken out under the lock and answered after it, like the other dropped seeks.
    if (!keepSeeks) {
        std::lock_guard<std::mutex> lock(m_seekLock);
        dropped.swap(m_seekQueue);
    }
    for (const SNvSeekRequest& request : dropped)
        AnswerGrab(request);
    m_heldTimeline.Reset();
    m_timeline = nullptr;
    m_currentTime = 0;
    m_timeRemap.Reset();
    // Gives the readers back to the pools, so the next run or a reclaim request can make use of
    // them.
    ReleaseAllClipSourceStates();
    m_idle.store(true, std::memory_order_release);
    m_mode.store(NV_SOURCE_MODE_NONE, std::memory_order_release);
    m_paused = false;
}

// ---------------------------------------------------------------------------------------------
// What the capture session reaches of the source

void CNvStreamingVideoSource::BeginCaptureStream()
{
    // This pair of values marks a running capture. StopStreaming and the device controls in
    // customEvent recognise it by the combination.
    m_idle.store(false, std::memory_order_release);
    m_mode.store(NV_SOURCE_MODE_NONE, std::memory_order_release);
}

void CNvStreamingVideoSource::ResetPreloads()
{
    m_preloader->ResetPreloads();
}

// Prepares states that the capture session passes in, by the same path as playback: readers are
// opened and forward clips are placed at the given time.
void CNvStreamingVideoSource::PrepareClipStates(const std::vector<CNvEngineClip*>& clips,
                                                std::vector<SNvClipSourceState>& states, int64_t time)
{
    PrepareActiveClips(clips, states, time, false, false);
}

bool CNvStreamingVideoSource::DecodeClipStates(CNvEngineTimeline* timeline,
                                               std::vector<SNvClipSourceState>& states,
                                               const std::vector<CNvEngineClip*>& clips, int64_t time,
                                               std::vector<SNvDecodedClipFrame>* frames,
                                               std::vector<SNvNestedTimelineRequest>* nested)
{
    // The time is passed as the next time too, so during capture a clip is released once its end
    // is at or before the current time. With flags of 0 there is no fast planning.
    return DecodeStates(timeline, states, clips, time, time, 0, frames, nested);
}
