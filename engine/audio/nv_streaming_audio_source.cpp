// The audio source as a component: its events, the block loop, timeline registration, the reader
// pool, the look-ahead of web media and the conversion of finished blocks to the output format.
// Mixing and clip reading live in their own files.

#include "engine/audio/nv_streaming_audio_source.h"
#include "engine/audio/nv_audio_sample_time.h"

#include "engine/effects/nv_audio_effect.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_object_call.h"
#include "engine/foundation/nv_rational.h"
#include "engine/media/frames/nv_audio_sample_utils.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_host_audio_samples.h"
#include "engine/media/readers/nv_audio_file_reader.h"
#include "engine/media/readers/nv_ffmpeg_audio_reader.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"
#include "engine/media/readers/nv_ffmpeg_utils.h"
#include "engine/media/web/nv_web_audio_reader.h"
#include "engine/media/web/nv_web_av_file_info.h"
#include "engine/media/web/nv_web_reader_manager.h"
#include "engine/media/web/nv_web_readers.h"
#include "engine/project/descriptions/nv_engine_timeline.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <vector>
#include <cstdlib>

namespace {

// The source runs as a loop of events on its own thread. A start event resets the old run, takes a
// reference on the timeline, picks the output format, aligns the start to the block grid and posts
// event 1003. Each 1003 takes a credit, mixes one block, converts it if playback needs that,
// delivers it and posts the next 1003. Without a credit the chain stops until a credit event picks
// it up again. Row slots hold readers that come from a pool limited in size, and a reset hands
// them back so a later run can reuse them.
constexpr int32_t kBlockSamples = 1024;

} // namespace

// Construction can't report failure, so an allocator or resource manager that could not be made is
// left null. customEvent then still answers object calls and sync requests but ignores start and
// block events.
CNvStreamingAudioSource::CNvStreamingAudioSource(INvStreamingEngineHost* engine) : m_engine(engine)
{
    setObjectName(QStringLiteral("audio source"));
    if (NV_FAILED(NvCreateHostAudioSamplesAllocator(m_allocator.ReleaseAndGetAddressOf())))
        m_allocator.Reset();
    if (m_allocator &&
        NV_FAILED(NvCreateAudioEffectResourceManager(m_allocator.Get(), m_resources.ReleaseAndGetAddressOf())))
        m_resources.Reset();
    if (const char* value = std::getenv("NV_MAX_STREAMING_AUDIO_READER")) {
        // Only ever raises the limit; anything but a number reads as 0 and leaves it alone.
        char* end = nullptr;
        const long long limit = std::strtoll(value, &end, 10);
        // It is enough that strtoll consumed a digit, so "128abc" counts as 128, while "32" stays
        // below the default 64 and changes nothing. The upper bound keeps the narrowing cast
        // exact; an overflowing number saturates in strtoll and is refused.
        if (end != value && limit > m_readerLimit && limit <= INT32_MAX)
            m_readerLimit = int32_t(limit);
    }
}

// The order matters: slots give their readers back first, so that FreeIdleAudioReaders can drop
// them and m_readersInUse counts just those still held elsewhere. The loop over m_states is needed
// besides Reset, which returns at once when the source is idle.
CNvStreamingAudioSource::~CNvStreamingAudioSource()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    Reset();
    for (auto& entry : m_states)
        for (auto& slot : entry.second.readerSlots)
            ResetReaderSlot(slot.get());
    m_states.clear();
    FreeIdleAudioReaders();
    if (m_readersInUse > 0)
        NvError() << "There are still " << m_readersInUse << " audio file readers being used by user!";
    // Readers still handed out belong to their users now.
    for (SPoolEntry& entry : m_pool)
        if (entry.inUse)
            (void)entry.reader.Detach();
    m_pool.clear();
    m_poolByReader.clear();
    m_idleReaders.clear();
    if (m_outputResampler)
        swr_free(&m_outputResampler);
    m_silence.Reset();
    m_effects.clear();
    m_webFactory.Reset();
    m_ffmpegFactory.Reset();
    // The resource manager was created on top of the allocator, so it is released before it.
    m_resources.Reset();
    m_allocator.Reset();
}

// Takes no lock, so it can be called while a mix holds m_lock; the release store pairs with the
// acquire load in Stopping(). A 1003 event dropped while the flag is set is not posted again, so
// clearing the flag does not by itself resume production: that takes a credit event or a new
// start.
void CNvStreamingAudioSource::SetStopping(bool stopping)
{
    m_stopping.store(stopping ? 1u : 0u, std::memory_order_release);
}

// Adding an id that is already known keeps its state and reader slots as they are. The lambda's
// lock may nest inside the one customEvent holds when it runs object calls, which is why the mutex
// is recursive.
void CNvStreamingAudioSource::AddTimeline(int32_t timelineId)
{
    NvCallOnObjectThread(this, [this, timelineId] {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (m_states.count(timelineId))
            return;
        SNvAudioTimelineState& state = m_states[timelineId];
        state.timelineId = timelineId;
    });
}

// The lambda writes to a local by reference and the result is read right after the call, so this
// relies on NvCallOnObjectThread coming back only once the lambda has run. Returns false for an
// unknown id.
bool CNvStreamingAudioSource::RemoveTimeline(int32_t timelineId)
{
    bool removed = false;
    NvCallOnObjectThread(this, [this, timelineId, &removed] {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        auto it = m_states.find(timelineId);
        if (it == m_states.end())
            return;
        // A production that halted keeps bound reader slots: their readers go back to the pool and
        // their resamplers are freed here rather than leaked with the state.
        for (auto& slot : it->second.readerSlots)
            ResetReaderSlot(slot.get());
        m_states.erase(it);
        removed = true;
    });
    return removed;
}

int32_t CNvStreamingAudioSource::GetPooledReaderCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return int32_t(m_pool.size());
}

int32_t CNvStreamingAudioSource::GetReadersInUse()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_readersInUse;
}

// Call with m_lock held. The pointer survives the insertion of other timelines, since std::map
// does not move its elements, but not the removal of this one.
SNvAudioTimelineState* CNvStreamingAudioSource::FindState(int32_t id)
{
    auto it = m_states.find(id);
    return it == m_states.end() ? nullptr : &it->second;
}

// The order of the checks is deliberate: object calls and sync requests are served even when the
// allocator is missing, and a sync request gets its Reply whatever its kind. The lock is held for
// the whole event, so a block is mixed without the state changing midway.
void CNvStreamingAudioSource::customEvent(CNvEvent* event)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (NvRunObjectCall(event))
        return;
    if (event->type() == NV_STREAMING_EVENT_SYNC_REQUEST) {
        auto* request = static_cast<CNvStreamingSyncRequestEvent*>(event);
        if (request->kind() == NV_SYNC_REQUEST_STOP) {
            Reset();
        } else if (request->kind() == NV_SYNC_REQUEST_RECLAIM) {
            // The flags combine: 4 cleans up effect renderers, 2 frees idle readers, 1 cleans the
            // allocator. A value of 5, for instance, does the first and the last and leaves the
            // pooled readers alone.
            if (request->flags() & 4)
                for (auto& effect : m_effects)
                    effect.second->CleanupRenderer();
            if (request->flags() & 2)
                FreeIdleAudioReaders();
            if ((request->flags() & 1) && m_allocator)
                m_allocator->Cleanup();
        }
        request->Reply();
        return;
    }
    if (!m_allocator || !m_resources)
        return;
    switch (event->type()) {
    case NV_AUDIO_SOURCE_EVENT_START_PLAYBACK:
        if (!Stopping()) {
            auto* start = static_cast<CNvAudioSourceStartPlaybackEvent*>(event);
            Start(start->timelineId(), start->start(), start->end());
        }
        break;
    case 1003: // produce the next block (posted to itself)
    case NV_AUDIO_SOURCE_EVENT_AUDIO_CREDIT:
        // A 1003 or credit event still queued after Reset finds m_idle set and is dropped. m_idle
        // being false also implies that Start found a timeline, so ProduceNextBlock may use
        // m_engine and m_timeline unchecked.
        if (!m_idle && !Stopping())
            ProduceNextBlock();
        break;
    default: // 1001 (initialise) and anything else
        break;
    }
}

// Restarting is allowed at any time, because the previous run is reset first. An unknown timeline,
// or no engine, leaves the source idle and reports a failure.
void CNvStreamingAudioSource::Start(int32_t timelineId, int64_t start, int64_t end)
{
    Reset();
    CNvEngineTimeline* timeline = m_engine ? m_engine->GetEngineTimeline(timelineId) : nullptr;
    if (!timeline) {
        NvError() << "Invalid timeline id=" << timelineId;
        ReportFailure();
        return;
    }
    m_idle = false;
    m_timelineId = timelineId;
    // The new reference is taken before an old one is dropped, so the timeline stays alive even if
    // both are the same object.
    timeline->AddRef();
    if (m_timeline)
        m_timeline->Release();
    m_timeline = timeline;

    // Compiling renders in the timeline's own audio format; the other engine states use the
    // device's.
    const SNvAudioResolution format = m_engine->GetState() == NV_STREAMING_STATE_COMPILING
                                          ? timeline->TimelineAudioFormat()
                                          : timeline->DeviceAudioFormat();
    m_outputRate = format.sampleRate > 0 ? format.sampleRate : 44100;
    m_outputFormat = format.sampleFormat;
    m_outputChannels = format.channelCount;
    m_endTime = end;
    KeepOutputBlocks();
    // Integer division rounds the start down to a whole block. With a start of 1,000,000 µs at
    // 44100 Hz, sample 44100 lies in block 43, so production begins at sample 44032, about 998,458
    // µs. m_position is then derived from that sample, not from the requested time, and the first
    // block can begin slightly before the start.
    m_sampleCounter = NvAudioUsToSamples(start, m_outputRate) / kBlockSamples * kBlockSamples;
    m_position = NvAudioSamplesToUs(m_sampleCounter, m_outputRate);
    PrepareReaderSlots();
    CNvObject::postEvent(this, new CNvEvent(1003));
}

void CNvStreamingAudioSource::KeepOutputBlocks()
{
    // Blocks of the output's format live from here to their consumer: the credits bound them, and a
    // mix adds a few of its own for a while (a transition's crossfade, a clip's conversion). Made now
    // and given back to the allocator, which keeps them, so that a stream whose mix grows later (a
    // dissolve past its first second) makes no buffers while it runs.
    constexpr int32_t kKept = 24;
    if (!m_allocator || m_outputFormat < 0 || m_outputChannels <= 0)
        return;
    // The blocks are all held at once so that the allocator has to provide separate buffers;
    // releasing each one inside the loop could hand the same buffer out again. They go back
    // together when the vector is destroyed, and an allocation failure just ends the warm-up
    // early.
    std::vector<CNvComPtr<INvAudioSamples>> made;
    for (int32_t i = 0; i < kKept; ++i) {
        CNvComPtr<INvAudioSamples> block;
        if (NV_FAILED(m_allocator->AllocateAudioSamples(m_outputFormat, m_outputRate, kBlockSamples,
                                                        m_outputChannels, block.ReleaseAndGetAddressOf())) ||
            !block)
            return;
        made.push_back(block);
    }
}

// Covers every registered timeline, not just the one started, since a mix may reach nested ones.
// Each state ends with one slot per audio track, or none if the engine no longer knows the
// timeline. Surplus slots are reset before they are dropped, because they may hold a pooled reader
// and a resampler.
void CNvStreamingAudioSource::PrepareReaderSlots()
{
    for (auto& entry : m_states) {
        SNvAudioTimelineState& state = entry.second;
        state.lastPrefetchTime = -1;
        CNvEngineTimeline* timeline = m_engine->GetEngineTimeline(entry.first);
        const size_t rows = timeline ? timeline->AudioTracks().size() : 0;
        while (state.readerSlots.size() > rows) {
            ResetReaderSlot(state.readerSlots.back().get());
            state.readerSlots.pop_back();
        }
        while (state.readerSlots.size() < rows)
            state.readerSlots.push_back(std::make_unique<SNvAudioReaderSlot>());
    }
}

void CNvStreamingAudioSource::ProduceNextBlock()
{
    // The end is tested just at block starts, so the last block may run past m_endTime. The source
    // is already idle when the engine hears of the end.
    if (m_position >= m_endTime) {
        Reset();
        m_engine->NotifyAudioSourceEnd();
        return;
    }
    // From here on the credit is held, and each early return below has to give it back. A
    // delivered block keeps it until its consumer is done.
    if (!m_engine->TryTakeAudioCredit())
        return; // resumed by the credit's return (1004)

    // The end comes from the running sample count rather than from adding a block length to
    // m_position. A block at 44100 Hz lasts about 23,219.95 µs, so adding a rounded length each
    // time would drift away from the samples.
    const int64_t blockEnd = NvAudioSamplesToUs(m_sampleCounter + kBlockSamples, m_outputRate);
    CNvComPtr<INvAudioSamples> block = MixTimeline(m_timeline, m_position, blockEnd, 1.0);
    if (!block) {
        // A mix that yields nothing while stopping is expected and is not reported as a failure.
        if (!Stopping())
            ReportFailure();
        m_engine->ReturnAudioCredit();
        return;
    }
    // Outside playback the block goes out as mixed. If conversion fails, silence of the same
    // length takes its place, so the stream keeps its timing.
    if (m_engine->GetState() == NV_STREAMING_STATE_PLAYING &&
        (block->GetSampleFormat() != m_outputFormat || block->GetChannelCount() != m_outputChannels)) {
        CNvComPtr<INvAudioSamples> converted = ConvertToOutputFormat(block.Get());
        if (!converted)
            converted = GetSilenceBlock();
        if (!converted) {
            m_engine->ReturnAudioCredit();
            return;
        }
        block = converted;
    }
    block->SetStreamTime(m_position);
    m_engine->DeliverAudioSamples(block.Get(), m_position);
    m_sampleCounter += kBlockSamples;
    m_position = blockEnd;
    // Posting an event instead of looping releases the lock between blocks, so stop requests,
    // reclaims and timeline changes get their turn.
    CNvObject::postEvent(this, new CNvEvent(1003));
}

// Does nothing when already idle, so it can be called repeatedly. It clears the slots of all
// timelines but keeps the states themselves, the pool, the output resampler and the silence block
// for the next start.
void CNvStreamingAudioSource::Reset()
{
    if (m_idle)
        return;
    m_timelineId = 0;
    if (m_timeline)
        m_timeline->Release();
    m_timeline = nullptr;
    m_endTime = m_position = m_sampleCounter = 0;
    for (auto& entry : m_states) {
        entry.second.lastPrefetchTime = -1;
        for (auto& slot : entry.second.readerSlots)
            ResetReaderSlot(slot.get());
        entry.second.readerSlots.clear();
    }
    m_idle = true;
}

void CNvStreamingAudioSource::ReportFailure()
{
    if (m_engine)
        m_engine->PostStatus(NV_STREAMING_STATUS_SOURCE_FAILED, 0, 0);
}

// Changes sample format and channel count only; both rates are set to m_outputRate. Returns null
// on failure, which the caller covers with silence.
CNvComPtr<INvAudioSamples> CNvStreamingAudioSource::ConvertToOutputFormat(INvAudioSamples* block)
{
    CNvComPtr<INvAudioSamples> out;
    if (NV_FAILED(m_allocator->AllocateAudioSamples(m_outputFormat, m_outputRate, kBlockSamples, m_outputChannels,
                                                    out.ReleaseAndGetAddressOf())) ||
        !out)
        return nullptr;
    const int32_t key[5] = {m_outputRate, block->GetSampleFormat(), m_outputFormat, block->GetChannelCount(),
                            m_outputChannels};
    // The resampler is kept from block to block and rebuilt when the rate, either format or either
    // channel count changes. The key is stored only after swr_init succeeds; after a failed build
    // m_outputResampler is null, so the next block tries again.
    if (!m_outputResampler || !std::equal(key, key + 5, m_outputResamplerKey)) {
        if (m_outputResampler)
            swr_free(&m_outputResampler);
        SwrContext* swr = swr_alloc();
        if (!swr)
            return nullptr;
        NvSwrSetDefaultChannelLayout(swr, "in", block->GetChannelCount());
        NvSwrSetDefaultChannelLayout(swr, "out", m_outputChannels);
        av_opt_set_int(swr, "in_sample_rate", m_outputRate, 0);
        av_opt_set_int(swr, "out_sample_rate", m_outputRate, 0);
        av_opt_set_sample_fmt(swr, "in_sample_fmt", AVSampleFormat(block->GetSampleFormat()), 0);
        av_opt_set_sample_fmt(swr, "out_sample_fmt", AVSampleFormat(m_outputFormat), 0);
        AVChannelLayout layout;
        av_channel_layout_default(&layout, block->GetChannelCount());
        // The custom mix levels apply only when the input's default layout has a front centre, as
        // 5.1 does. Stereo input has none and keeps the library's own levels. Like the options
        // above, they have to be set before swr_init.
        if (av_channel_layout_index_from_channel(&layout, AV_CHAN_FRONT_CENTER) >= 0) {
            av_opt_set_double(swr, "center_mix_level", 1.414, 0);
            av_opt_set_double(swr, "surround_mix_level", 0.5, 0);
        }
        av_channel_layout_uninit(&layout);
        NvSwrNormaliseSurroundDownmix(swr, block->GetChannelCount(), m_outputChannels);
        const int result = swr_init(swr);
        if (result < 0) {
            NvError() << "swr_init() failed due to " << NvFFMpegErrorText(result);
            swr_free(&swr);
            return nullptr;
        }
        m_outputResampler = swr;
        std::copy(key, key + 5, m_outputResamplerKey);
    }
    SNvAudioSamplesPlanes in{}, dst{};
    block->GetPlanes(&in);
    out->GetPlanes(&dst);
    const int got = swr_convert(m_outputResampler, dst.planes, kBlockSamples,
                                const_cast<const uint8_t**>(in.planes), block->GetActualSampleCount());
    if (got < 0) {
        NvError() << "swr_convert failed!";
        return nullptr;
    }
    out->SetActualSampleCount(kBlockSamples);
    return out;
}

// Returns null without an allocator, for a count of zero or less, or when allocation fails. The
// format is passed to the fill because silence is not zero bytes in unsigned formats.
CNvComPtr<INvAudioSamples> CNvStreamingAudioSource::MakeSilence(int32_t format, int32_t rate, int32_t channels,
                                                                int32_t count)
{
    CNvComPtr<INvAudioSamples> block;
    if (!m_allocator || count <= 0 ||
        NV_FAILED(m_allocator->AllocateAudioSamples(format, rate, count, channels, block.ReleaseAndGetAddressOf())) ||
        !block)
        return nullptr;
    SNvAudioSamplesPlanes planes{};
    block->GetPlanes(&planes);
    NvFillAudioSilence(planes.planes, 0, count, channels, format);
    block->SetActualSampleCount(count);
    return block;
}

// The cached block is rebuilt when format, rate or channel count differs. Deliveries share this
// one object, so its samples must not be modified. A failed build leaves m_silence null and is
// tried again on the next call.
CNvComPtr<INvAudioSamples> CNvStreamingAudioSource::GetSilenceBlock()
{
    if (m_silence && m_silence->GetSampleFormat() == m_outputFormat && m_silence->GetSampleRate() == m_outputRate &&
        m_silence->GetChannelCount() == m_outputChannels)
        return m_silence;
    m_silence = MakeSilence(m_outputFormat, m_outputRate, m_outputChannels, kBlockSamples);
    return m_silence;
}

// ---- reader pool -----------------------------------------------------------------------------

CNvComPtr<INvAudioFileReader> CNvStreamingAudioSource::AcquireAudioReader(const CNvString& path,
                                                                          const SNvAVFileInfo* info,
                                                                          int32_t streamIndex)
{
    if (!m_ffmpegFactory) {
        CNvWebReaderManager* manager = m_engine ? m_engine->GetWebReaderManager() : nullptr;
        if (NV_FAILED(NvCreateFFmpegAudioReaderFactory(manager, m_ffmpegFactory.ReleaseAndGetAddressOf())) ||
            !m_ffmpegFactory) {
            m_ffmpegFactory.Reset();
            NvError() << "CreateFFmpegAudioReaderFactory() failed!";
            return nullptr;
        }
        // Without a web factory just the web paths fail below; local files need only the FFmpeg
        // one.
        if (manager)
            NvCreateWebAudioReaderFactory(manager, m_webFactory.ReleaseAndGetAddressOf());
    }

    // The stream index is part of the key, so a reader opened on one stream of a file is never
    // handed out for another.
    auto idle = m_idleReaders.find({path, streamIndex});
    if (idle != m_idleReaders.end()) {
        PoolList::iterator entry = idle->second;
        m_idleReaders.erase(idle);
        entry->inUse = true;
        ++m_readersInUse;
        // splice moves the entry to the back without invalidating its iterator, so m_poolByReader
        // stays correct and the front of the list remains the oldest acquisition.
        m_pool.splice(m_pool.end(), m_pool, entry);
        return entry->reader;
    }

    // A full pool gives up its oldest idle reader. With a limit of 64 and 64 pooled, dropping one
    // leaves 63 and the new reader makes 64 again; if all are in use nothing is dropped and the
    // check below refuses the request.
    if (int32_t(m_pool.size()) >= m_readerLimit) {
        for (auto it = m_pool.begin(); it != m_pool.end(); ++it) {
            if (it->inUse)
                continue;
            // Entries are matched by iterator, not by key, because several idle readers may share
            // the same path and stream. Both indexes must forget the entry before the list erases
            // it, or they would keep dangling iterators.
            for (auto i = m_idleReaders.begin(); i != m_idleReaders.end(); ++i)
                if (i->second == it) {
                    m_idleReaders.erase(i);
                    break;
                }
            m_poolByReader.erase(it->reader.Get());
            m_pool.erase(it);
            break;
        }
    }
    if (int32_t(m_pool.size()) >= m_readerLimit)
        return nullptr;

    CNvComPtr<INvAudioFileReader> reader;
    if (NvIsWebAVFilePath(path)) {
        if (!m_webFactory ||
            NV_FAILED(m_webFactory->CreateReader(path, info, streamIndex, reader.ReleaseAndGetAddressOf())) || !reader)
            return nullptr;
    } else if (NV_FAILED(m_ffmpegFactory->CreateReader(path, info, streamIndex, reader.ReleaseAndGetAddressOf())) ||
               !reader) {
        NvError() << "Failed to create audio file reader for " << path;
        return nullptr;
    }
    reader->SetEndTime(-1); // sample format not detected yet
    // An entry is in m_poolByReader for as long as it is pooled, and in m_idleReaders only while
    // it is not in use.
    m_pool.push_back({path, streamIndex, true, reader});
    m_poolByReader[reader.Get()] = std::prev(m_pool.end());
    ++m_readersInUse;
    return reader;
}

// Null, a reader the pool doesn't know and a second release are all ignored, so m_readersInUse
// can't be decremented twice for one acquisition. The reader stays open for reuse and keeps its
// place in the list: eviction goes by when it was acquired, not released.
void CNvStreamingAudioSource::ReleaseAudioReader(INvAudioFileReader* reader)
{
    auto it = m_poolByReader.find(reader);
    if (it == m_poolByReader.end() || !it->second->inUse)
        return;
    PoolList::iterator entry = it->second;
    entry->inUse = false;
    m_idleReaders.insert({{entry->path, entry->streamIndex}, entry});
    --m_readersInUse;
}

void CNvStreamingAudioSource::FreeIdleAudioReaders()
{
    for (auto& idle : m_idleReaders) {
        // The reader's address is read from the entry, so this lookup has to go before the list
        // erases it. The iterators left in m_idleReaders are dangling until the clear below and
        // must not be followed.
        m_poolByReader.erase(idle.second->reader.Get());
        m_pool.erase(idle.second);
    }
    m_idleReaders.clear();
}

// Requests the first needed slice of web clips in the next audio segment before the mix gets
// there. It never waits for data, and clips in `active` are skipped.
void CNvStreamingAudioSource::PrefetchWebMedia(SNvAudioTimelineState* state, CNvEngineTimeline* timeline,
                                               int64_t time, const std::vector<CNvEngineClip*>& active)
{
    if (!state || !timeline || time == state->lastPrefetchTime)
        return;
    state->lastPrefetchTime = time;
    // Once a segment has been handled, calls return early until its start is reached; then the
    // mark is cleared and the segment after it is looked up.
    if (state->nextPrefetchTime != INT64_MIN) {
        if (time < state->nextPrefetchTime)
            return;
        state->nextPrefetchTime = INT64_MIN;
    }
    std::vector<CNvEngineClip*> next;
    const int64_t start = timeline->GetNextAudioSegment(time, &next);
    // Looks five seconds ahead at most. For a segment starting at 12 s, a call at 6 s does nothing
    // and leaves no mark, so later calls ask again; at 7 s the distance is exactly 5 s and the
    // requests go out.
    if (next.empty() || start < 0 || start - time > 5000000)
        return;
    state->nextPrefetchTime = start;
    CNvWebReaderManager* manager = m_engine ? m_engine->GetWebReaderManager() : nullptr;
    if (!manager)
        return;
    for (CNvEngineClip* clip : next) {
        if (!NvIsWebAVFilePath(clip->path) || std::find(active.begin(), active.end(), clip) != active.end())
            continue;
        CNvComPtr<CNvSliceFilesWebReader> reader = manager->GetSliceFilesReader(clip->path);
        if (!reader)
            continue;
        // A clip that becomes audible at its own sequence start is read from its trim point.
        // Otherwise the source position is worked out from the effective start and clamped, so
        // that a negative result reads from the beginning.
        const int64_t position = clip->effectiveIn == clip->sequenceIn
                                     ? clip->trimIn
                                     : std::max<int64_t>(0, clip->GetSourcePosition(clip->effectiveIn));
        const int32_t slice = reader->Playlist().FindSliceIndex(position);
        uint32_t generation = 0;
        // A position outside the playlist gives a negative index and is skipped, and a slice that
        // is already there is not requested again.
        if (slice >= 0 && !reader->IsSliceReady(slice))
            reader->RequestSlice(slice, true, &generation);
    }
}
