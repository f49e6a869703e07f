#pragma once
// CNvStreamingAudioSource: the streaming engine's audio component. On "Audio Source Thread" it mixes
// the audio rows of the running engine timeline into blocks of exactly 1024 samples (clip effects,
// gains, transitions, nested timelines, resampling for rates and speeds) and hands each to the
// engine under one audio credit. Production runs ahead of its consumer by as many blocks as the
// engine has credits and resumes when a credit comes back.
//
// Source state (reader slots, pool, effect cache, the timeline states) is touched only while the
// source's lock is held: the source's own thread holds it for each event it handles. Timeline
// registration from the streaming context runs on the source's thread as such an event (as the video
// source's does), so a timeline never changes under a mix.

#include "engine/components/nv_streaming_components.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_types.h"
#include "engine/effects/nv_audio_effect.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/readers/nv_audio_file_reader.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class CNvEngineClip;
class CNvEngineTimeline;
class CNvEngineTransition;
class INvAudioEffect;
class INvAudioEffectResourceManager;
class INvAudioFileReader;
class INvAudioFileReaderFactory;
class INvAudioSamples;
class INvAudioSamplesAllocator;
struct SNvAVFileInfo;
struct SwrContext;

// One audio row's reading state.
struct SNvAudioReaderSlot
{
    CNvEngineClip* clip = nullptr;
    CNvComPtr<INvAudioFileReader> reader;
    int64_t duration = 0; // µs
    int32_t sampleRate = 0; // the source's rate
    int32_t channelCount = 0;
    int32_t sampleFormat = -1;
    bool endOfStream = false;
    SwrContext* resampler = nullptr;
    int32_t resamplerOutRate = 0;
    int64_t position = 0; // source-rate samples
    CNvComPtr<INvAudioSamples> pending;
    int64_t pendingStart = 0;
    int64_t pendingEnd = 0;
    CNvComPtr<INvAudioSamples> leftover;
    int32_t leftoverCount = 0;
    int32_t leftoverOffset = 0;
    // Said once per bound clip: the row's effects kept taking input without giving any back.
    bool starvationLogged = false;
};

struct SNvAudioTimelineState
{
    int32_t timelineId = 0;
    int64_t lastPrefetchTime = -1;
    int64_t nextPrefetchTime = INT64_MIN; // none
    std::vector<std::unique_ptr<SNvAudioReaderSlot>> readerSlots;
};

class CNvStreamingAudioSource : public CNvObject, public INvStreamingAudioSource
{
public:
    explicit CNvStreamingAudioSource(INvStreamingEngineHost* engine);
    ~CNvStreamingAudioSource() override;

    // INvStreamingAudioSource
    CNvObject* Object() override { return this; }
    void SetStopping(bool stopping) override;
    void AddTimeline(int32_t timelineId) override;
    bool RemoveTimeline(int32_t timelineId) override;

    // The pool's capacity (64, or NV_MAX_STREAMING_AUDIO_READER when larger).
    int32_t GetReaderLimit() const { return m_readerLimit; }
    // Pool counts, for tests: pooled readers, and those handed out.
    int32_t GetPooledReaderCount();
    int32_t GetReadersInUse();

protected:
    void customEvent(CNvEvent* event) override;

private:
    struct SPoolEntry
    {
        CNvString path;
        int32_t streamIndex = -1;
        bool inUse = false;
        CNvComPtr<INvAudioFileReader> reader;
    };
    using PoolList = std::list<SPoolEntry>;

    // Component and block loop.
    void Start(int32_t timelineId, int64_t start, int64_t end);
    void ProduceNextBlock();
    void Reset();
    void ReportFailure();
    void PrepareReaderSlots();
    CNvComPtr<INvAudioSamples> ConvertToOutputFormat(INvAudioSamples* block);
    // Has the allocator keep as many output blocks as a stream holds in flight at most.
    void KeepOutputBlocks();
    CNvComPtr<INvAudioSamples> GetSilenceBlock();
    CNvComPtr<INvAudioSamples> MakeSilence(int32_t format, int32_t rate, int32_t channels, int32_t count);
    SNvAudioTimelineState* FindState(int32_t id);

    // Reader pool.
    CNvComPtr<INvAudioFileReader> AcquireAudioReader(const CNvString& path, const SNvAVFileInfo* info,
                                                     int32_t streamIndex);
    void ReleaseAudioReader(INvAudioFileReader* reader);
    void FreeIdleAudioReaders();
    void PrefetchWebMedia(SNvAudioTimelineState* state, CNvEngineTimeline* timeline, int64_t time,
                          const std::vector<CNvEngineClip*>& active);

    // Mixing.
    CNvComPtr<INvAudioSamples> MixTimeline(CNvEngineTimeline* timeline, int64_t time, int64_t blockEnd,
                                           double speedFactor);
    CNvComPtr<INvAudioSamples> ProduceRowBlock(int32_t row, int64_t time, int64_t blockEnd,
                                               std::vector<std::unique_ptr<SNvAudioReaderSlot>>& readerSlots,
                                               double speedFactor);
    CNvComPtr<INvAudioEffect> GetCachedAudioEffect(const CNvString& name);
    // `tuningTime` is the time the first effect (the clip's speed tuning, when it has one) is read at.
    bool ApplyClipEffects(CNvComPtr<INvAudioSamples>* chunk, CNvEngineClip* clip, int64_t time,
                          int64_t tuningTime);
    bool ApplyClipEffect(CNvComPtr<INvAudioSamples>* chunk, CNvEngineClip* clip, int64_t time, int64_t id);
    CNvComPtr<INvAudioSamples> ApplyClipGain(INvAudioSamples* chunk, CNvEngineClip* clip, int64_t time);
    CNvComPtr<INvAudioSamples> ApplyTransition(INvAudioSamples* outgoing, INvAudioSamples* incoming,
                                               int64_t time, CNvEngineTransition* transition);
    // The chunk in the slot's format and channel count (unchanged when no copier can be had).
    CNvComPtr<INvAudioSamples> ConformChunk(INvAudioSamples* chunk, const SNvAudioReaderSlot& slot, bool* failed);

    // Clip reading.
    void BindReaderSlot(SNvAudioReaderSlot* slot, CNvEngineClip* clip, int64_t time, double speedFactor);
    bool OpenClipReader(SNvAudioReaderSlot* slot, int64_t time);
    void SeekClipReader(SNvAudioReaderSlot* slot, int64_t time);
    CNvComPtr<INvAudioSamples> ReadClipSamples(SNvAudioReaderSlot* slot, NvResult* code);
    CNvComPtr<INvAudioSamples> ReadResampledClipSamples(SNvAudioReaderSlot* slot);
    void ResetReaderSlot(SNvAudioReaderSlot* slot);
    CNvComPtr<INvAudioSamples> SlotSilence(const SNvAudioReaderSlot& slot);

    bool Stopping() const { return m_stopping.load(std::memory_order_acquire) != 0; }

    INvStreamingEngineHost* const m_engine;
    CNvComPtr<INvAudioSamplesAllocator> m_allocator;
    CNvComPtr<INvAudioEffectResourceManager> m_resources;
    std::atomic<uint32_t> m_stopping{0};

    std::recursive_mutex m_lock; // the source's state, see the file comment
    bool m_idle = true;
    int32_t m_timelineId = 0;
    CNvEngineTimeline* m_timeline = nullptr; // one reference while producing
    int32_t m_outputRate = 44100;
    int32_t m_outputFormat = 1;
    int32_t m_outputChannels = 2;
    int64_t m_endTime = 0;
    int64_t m_position = 0;
    int64_t m_sampleCounter = 0;
    SwrContext* m_outputResampler = nullptr;
    int32_t m_outputResamplerKey[5] = {};
    std::map<int32_t, SNvAudioTimelineState> m_states;
    CNvComPtr<INvAudioSamples> m_silence;

    CNvComPtr<INvAudioFileReaderFactory> m_ffmpegFactory;
    CNvComPtr<INvAudioFileReaderFactory> m_webFactory;
    int32_t m_readerLimit = 64;
    int32_t m_readersInUse = 0;
    PoolList m_pool; // oldest acquisition first
    std::map<INvAudioFileReader*, PoolList::iterator> m_poolByReader;
    std::multimap<std::pair<CNvString, int32_t>, PoolList::iterator> m_idleReaders;

    std::map<CNvString, CNvComPtr<INvAudioEffect>> m_effects;
};

// Chunks a row may gather for one block before it counts as starved: far above what the fastest
// tempo change needs, so only effects that keep taking input without output reach it.
constexpr int32_t NV_AUDIO_SOURCE_MAX_CHUNKS_PER_BLOCK = 4096;
