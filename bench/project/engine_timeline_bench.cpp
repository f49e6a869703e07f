// What building the engine's copy of a large project costs: 2,000 clips on 8 tracks (6 video with
// default transitions between their touching clips, 2 audio, 250 clips each). Filling the engine
// description is measured beside a plain baseline that copies the same clip records into per-track
// std::maps keyed by sequence in (goal: within 3x); building the engine timeline from it is
// reported too. Looking up the clips at 10^6 random times is measured beside a plain std::map
// look-up of the same segment lists (goal: within 2x). Each run checks that the work happened.

#include "bench/bench_support.h"
#include "engine/foundation/nv_log.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_context.h"
#include "tests/engine/project/track_edit_driver.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <random>
#include <vector>

using namespace vantrel::test;

namespace {

// These counts also size the baseline's map array and the expected clip total, so changing them
// here keeps the checks in step.
constexpr int kVideoTracks = 6;
constexpr int kAudioTracks = 2;
constexpr int kClipsPerTrack = 250;

// A complete project for one benchmark. The host and catalogue are installed before the context is
// created, and the destructor uninstalls them while both objects still exist, so neither pointer
// is left dangling.
struct SProject
{
    SProject()
    {
        NvSetProjStreamingHost(&host);
        NvSetAppFxCatalogue(&catalogue);
        context = std::make_unique<CNvProjContext>(reinterpret_cast<CNvStreamingContext*>(&streamingContext));
        CNvProjTimeline* raw = nullptr;
        context->CreateTimeline({1920, 1080, 1, 1, 1, 1, 0}, {25, 1}, {44100, 3, 2}, nullptr, &raw, 0);
        timeline = CNvComPtr<CNvProjTimeline>::Adopt(raw);
        for (int i = 0; i < kVideoTracks; ++i)
            timeline->AppendVideoTrack(nullptr);
        for (int i = 0; i < kAudioTracks; ++i)
            timeline->AppendAudioTrack(nullptr);
        // Tracks are numbered with video first: 0 to 5 are video, 6 and 7 are audio.
        for (int t = 0; t < kVideoTracks + kAudioTracks; ++t) {
            CNvProjTrack* track = Track(t);
            const char* path = t < kVideoTracks ? "v10.mp4" : "a5.m4a";
            // Clip lengths cycle through seven values, from kSecond to kSecond + 600000, so the
            // cuts are not evenly spaced. Each track gets the same sequence of lengths.
            for (int i = 0; i < kClipsPerTrack; ++i)
                track->AppendClipTrimmed(path, 0, kSecond + (i % 7) * 100000, nullptr);
        }
    }
    ~SProject()
    {
        context->RemoveTimeline(timeline.Get());
        NvSetProjStreamingHost(nullptr);
        NvSetAppFxCatalogue(nullptr);
    }
    // Maps the shared numbering to the two kinds of track, so 7 becomes audio track 1. The casts
    // give both branches of the conditional the same base pointer type.
    CNvProjTrack* Track(int t) const
    {
        return t < kVideoTracks
                   ? static_cast<CNvProjTrack*>(timeline->GetVideoTrackByIndex(t))
                   : static_cast<CNvProjTrack*>(timeline->GetAudioTrackByIndex(t - kVideoTracks));
    }
    // Makes a new description on each call and gives it to the caller. It is constructed with a
    // raw pointer to the timeline, so the benchmarks declare the project first and it is destroyed
    // last.
    std::unique_ptr<CNvEngineTimelineDesc> Describe() const
    {
        auto d = std::make_unique<CNvEngineTimelineDesc>(timeline->GetVideoResolution(), timeline->GetFps(),
                                                         1, 44100, 2, timeline.Get());
        timeline->BuildEngineTimelineDesc(d.get());
        return d;
    }

    // Declared before the context and timeline, so the host and catalogue are destroyed after
    // them.
    CSyntheticMediaHost host;
    CEditDriverCatalogue catalogue;
    int streamingContext = 0;
    std::unique_ptr<CNvProjContext> context;
    CNvComPtr<CNvProjTimeline> timeline;
};

// The baseline's clip record: what the description stores per clip.
struct SPlainClip
{
    CNvString path;
    int64_t sequenceIn, sequenceOut, trimIn, trimOut;
    int32_t audioStream;
    bool keepPitch;
    // Points at the project's own clip and does not own it, so a record must not be used after its
    // clip is gone.
    SNvClipCallback* callback;
};

// Times one call on a clock that never runs backwards. The benchmarks run two workloads in the
// same iteration, so the framework's own time covers both; the separate times come from these
// sums.
template <typename F> double Seconds(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BuildDescription(benchmark::State& state)
{
    NvSetLogLevel(0);
    SProject project;
    double ours = 0, plain = 0;
    size_t clips = 0, plainClips = 0;
    for (auto _ : state) {
        // The description is destroyed inside the lambda, so its teardown is timed, as the
        // teardown of the baseline's maps is below.
        ours += Seconds([&] {
            auto d = project.Describe();
            // Reset on each pass, so the check after the loop sees the count of the last pass
            // alone.
            clips = 0;
            for (const auto& track : d->VideoTracks())
                clips += track->clips.size();
            benchmark::DoNotOptimize(d.get());
        });
        plain += Seconds([&] {
            // The same records (video clips, their audio, the audio tracks) into per-track maps.
            std::vector<std::map<int64_t, std::unique_ptr<SPlainClip>>> tracks(kVideoTracks * 2 +
                                                                               kAudioTracks);
            // The 14 maps are laid out as two per video track followed by one per audio track:
            // video track t fills 2t and 2t + 1, and audio tracks 6 and 7 land in 12 and 13.
            for (int t = 0; t < kVideoTracks + kAudioTracks; ++t) {
                CNvProjTrack* track = project.Track(t);
                for (int32_t i = 0; i < track->GetClipCount(); ++i) {
                    CNvProjClip* c = track->GetClipByIndex(i);
                    // Each call allocates a separate record, so a video clip costs two
                    // allocations, one for its picture map and one for its sound map.
                    auto record = [&] {
                        return std::make_unique<SPlainClip>(
                            SPlainClip{c->GetFilePath(), c->GetInPoint(), c->GetOutPoint(), c->GetTrimIn(),
                                       c->GetTrimOut(), -1, c->IsKeepAudioPitch(), c});
                    };
                    if (t < kVideoTracks) {
                        tracks[size_t(2 * t)].emplace(c->GetInPoint(), record());
                        tracks[size_t(2 * t + 1)].emplace(c->GetInPoint(), record());
                    } else {
                        tracks[size_t(kVideoTracks * 2 + t - kVideoTracks)].emplace(c->GetInPoint(),
                                                                                    record());
                    }
                }
            }
            plainClips = 0;
            // Counts the even slots alone, the picture maps, to match the video tracks counted in
            // the description. A clip with an in point already in its map would not be inserted
            // and would show up here as missing.
            for (int t = 0; t < kVideoTracks; ++t)
                plainClips += tracks[size_t(2 * t)].size();
            benchmark::DoNotOptimize(tracks.data());
        });
    }
    // Both sides must hold 6 * 250 = 1500 video clips; clips on the audio tracks are not part of
    // this check.
    if (clips != size_t(kVideoTracks * kClipsPerTrack) || plainClips != clips)
        state.SkipWithError("the description lost clips");
    state.counters["description_ms"] = 1000 * ours / double(state.iterations());
    state.counters["baseline_ms"] = 1000 * plain / double(state.iterations());
    // Both sums cover the same passes, so the iteration count cancels out.
    state.counters["ratio"] = ours / plain; // goal: at most 3
}
BENCHMARK(BM_BuildDescription)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_BuildEngineTimeline(benchmark::State& state)
{
    NvSetLogLevel(0);
    SProject project;
    // Made once before the loop, so building the description is left out of the time reported
    // here.
    auto d = project.Describe();
    size_t segments = 0;
    for (auto _ : state) {
        CNvEngineTimeline* t = CNvEngineTimeline::Create(d.get());
        // Read before Release, since the timeline may no longer exist afterwards.
        segments = t->VideoSegments().size();
        t->Release();
    }
    if (segments == 0)
        state.SkipWithError("no segments were built");
    state.counters["segments"] = double(segments);
}
BENCHMARK(BM_BuildEngineTimeline)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ClipsAtRandomTimes(benchmark::State& state)
{
    NvSetLogLevel(0);
    SProject project;
    auto d = project.Describe();
    CNvEngineTimeline* t = CNvEngineTimeline::Create(d.get());
    // Maps a segment's start to its end and clip list, copied from the engine's own segments so
    // that both sides search the same data. The clip pointers are borrowed, so t is kept until the
    // measuring is done.
    std::map<int64_t, std::pair<int64_t, std::vector<CNvEngineClip*>>> plainMap;
    for (const auto& entry : t->VideoSegments())
        plainMap.emplace(entry.first, std::make_pair(entry.second.end, entry.second.clips));
    // The fixed seed gives the same sequence of times on every run.
    std::mt19937_64 random(11);
    std::vector<int64_t> times(1000000);
    // The range goes kSecond past the end of the timeline, so look-ups that find nothing can occur
    // as well.
    for (int64_t& time : times)
        time = int64_t(random() % uint64_t(t->Duration() + kSecond));

    double ours = 0, plain = 0;
    size_t found = 0, plainFound = 0;
    std::vector<CNvEngineClip*> clips, plainClips;
    for (auto _ : state) {
        found = plainFound = 0;
        ours += Seconds([&] {
            for (int64_t time : times) {
                // The same vector is passed each time, and adding its size is right only if the
                // call replaces the earlier contents; leftovers would make the totals differ.
                t->GetVideoClipsAt(time, &clips);
                found += clips.size();
            }
        });
        plain += Seconds([&] {
            for (int64_t time : times) {
                // Needed because the list is assigned only on a hit; without it, a miss would
                // count the previous clips again.
                plainClips.clear();
                // upper_bound gives the first segment that starts after the time, so the one
                // before it is the last that starts at or before it. With starts 0 and 100, time
                // 100 picks the segment at 100. If the result is begin(), the time precedes every
                // segment.
                auto it = plainMap.upper_bound(time);
                if (it != plainMap.begin()) {
                    --it;
                    // The end is exclusive: a time equal to it belongs to the next segment, or to
                    // none if there is a gap.
                    if (time < it->second.first)
                        plainClips = it->second.second;
                }
                plainFound += plainClips.size();
            }
        });
    }
    // Compares the total clips found in the last pass, not the individual results.
    if (found == 0 || found != plainFound)
        state.SkipWithError("the look-ups disagree");
    state.counters["engine_ms"] = 1000 * ours / double(state.iterations());
    state.counters["map_ms"] = 1000 * plain / double(state.iterations());
    state.counters["ratio"] = ours / plain; // goal: at most 2
    t->Release();
}
BENCHMARK(BM_ClipsAtRandomTimes)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
