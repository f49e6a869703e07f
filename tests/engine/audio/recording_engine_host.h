#pragma once
// A recording stand-in for the streaming engine as its audio components see it: audio credits
// (a returned one posts the audio source's 1004 like the real engine), registered timelines by id,
// a state, and a record of delivered blocks, end notices and statuses. The consumer either uses each
// block at once (its credit comes straight back) or holds it.

#include "engine/components/nv_streaming_component_events.h"
#include "engine/components/nv_streaming_engine_host.h"
#include "engine/foundation/nv_object.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "tests/engine/audio/audio_test_support.h"
#include "tests/support/inert_engine_host.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace vantrel::test {

struct SDelivered
{
    int64_t time;
    int32_t rate, format, channels, count;
    std::vector<double> left; // channel 0, full scale
};

// The engine as the audio source sees it: credits (returned ones post 1004 like the real engine),
// registered timelines by id, a state, and a record of blocks, ends and statuses.
class CRecordingEngine : public InertEngineHost
{
public:
    void ReturnVideoCredit() override { ++videoCreditsBack; }
    bool TryTakeAudioCredit() override
    {
        if (credits.fetch_sub(1) <= 0) {
            credits.fetch_add(1);
            return false;
        }
        return true;
    }
    void ReturnAudioCredit() override
    {
        credits.fetch_add(1);
        if (source)
            CNvObject::postEvent(source, new CNvEvent(NV_AUDIO_SOURCE_EVENT_AUDIO_CREDIT));
    }
    void DeliverAudioSamples(INvAudioSamples* samples, int64_t streamTime) override
    {
        if (record) {
            SDelivered d{streamTime, samples->GetSampleRate(), samples->GetSampleFormat(),
                         samples->GetChannelCount(), samples->GetActualSampleCount(), {}};
            for (int i = 0; i < d.count; ++i)
                d.left.push_back(SampleAt(samples, i, 0));
            std::lock_guard<std::mutex> lock(mutex);
            delivered.push_back(std::move(d));
        }
        ++blocks;
        if (consume)
            ReturnAudioCredit();
        else
            ++held;
    }
    void NotifyAudioSourceEnd() override { ++ends; }
    void PresentVideoFrame(INvVideoFrame*, int64_t streamTime, const CNvStreamingVideoFrameInfo*) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        presented.push_back({streamTime, clock ? clock() : 0});
    }
    void NotifyPlaybackEnd() override { ++playbackEnds; }
    void NotifyVideoOutputDelay(int64_t ms, int64_t) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        videoDelays.push_back(ms);
    }
    void PostStatus(int32_t code, int64_t, int64_t, const CNvString&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        statuses.push_back(code);
    }
    void RegisterSourceObject(INvUnknown*) override { ++registered; }
    CNvEngineTimeline* GetEngineTimeline(int32_t id) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = timelines.find(id);
        return it == timelines.end() ? nullptr : it->second;
    }
    int32_t GetState(int32_t* subState) override
    {
        if (subState)
            *subState = 0;
        return state;
    }
    uint32_t GetCreationFlags() override { return creationFlags; }

    std::vector<SDelivered> Delivered()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return delivered;
    }
    std::vector<std::pair<int64_t, int64_t>> Presented()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return presented;
    }
    std::vector<int64_t> VideoDelays()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return videoDelays;
    }
    std::vector<int32_t> Statuses()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return statuses;
    }

    std::mutex mutex;
    std::map<int32_t, CNvEngineTimeline*> timelines;
    std::vector<SDelivered> delivered;
    std::vector<int32_t> statuses;
    std::atomic<int32_t> credits{14};
    std::atomic<int32_t> held{0};
    std::atomic<int32_t> ends{0};
    std::atomic<int32_t> registered{0};
    std::atomic<int32_t> state{NV_STREAMING_STATE_COMPILING};
    std::atomic<bool> consume{true};
    std::atomic<bool> record{true}; // keep the samples of every block
    std::atomic<int64_t> blocks{0};
    CNvObject* source = nullptr;
    // Video side, for the streaming output: credits back, (stream time, clock) of every presented
    // frame, end notices and reported delays; `clock` stamps the presentations.
    std::atomic<int32_t> videoCreditsBack{0};
    std::vector<std::pair<int64_t, int64_t>> presented;
    std::vector<int64_t> videoDelays;
    std::atomic<int32_t> playbackEnds{0};
    std::atomic<uint32_t> creationFlags{0};
    std::function<int64_t()> clock;
};


} // namespace vantrel::test
