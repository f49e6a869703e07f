// What one clip edit costs on a large project: 2,000 clips on 8 tracks (6 video, 2 audio, 250 clips
// each, touching, with default transitions), edited by moves by index and to a position, ripple and
// plain trims, splits (undone by a removal), ripple insertions and removals. Every edit is timed on
// its own; the p50 and p99 of each kind are reported as counters (goal: p99 at most 1 ms), beside a
// plain baseline that inserts and erases the same intervals in a std::map in the same program. The
// model check runs once at the end to show that the work really happened and left a sound model.

#include "bench/bench_support.h"
#include "engine/foundation/nv_log.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_timeline_consistency.h"
#include "tests/engine/project/track_edit_driver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <vector>

using namespace vantrel::test;

namespace {

constexpr int kVideoTracks = 6;
constexpr int kAudioTracks = 2;
constexpr int kClipsPerTrack = 250;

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
        for (int t = 0; t < kVideoTracks + kAudioTracks; ++t) {
            CNvProjTrack* track = Track(t);
            const char* path = t < kVideoTracks ? "v10.mp4" : "a5.m4a";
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
    CNvProjTrack* Track(int t) const
    {
        return t < kVideoTracks
                   ? static_cast<CNvProjTrack*>(timeline->GetVideoTrackByIndex(t))
                   : static_cast<CNvProjTrack*>(timeline->GetAudioTrackByIndex(t - kVideoTracks));
    }

    CSyntheticMediaHost host;
    CEditDriverCatalogue catalogue;
    int streamingContext = 0;
    std::unique_ptr<CNvProjContext> context;
    CNvComPtr<CNvProjTimeline> timeline;
};

double Percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

template <typename F> double TimeUs(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// One round: every kind of edit once on a random track and clip, each timed on its own, and the
// same intervals erased and inserted in a std::map per track.
void BM_TrackEdits(benchmark::State& state)
{
    NvSetLogLevel(0);
    SProject project;
    std::vector<std::map<int64_t, int64_t>> baseline(kVideoTracks + kAudioTracks);
    for (int t = 0; t < kVideoTracks + kAudioTracks; ++t) {
        CNvProjTrack* track = project.Track(t);
        for (int i = 0; i < track->GetClipCount(); ++i)
            baseline[size_t(t)][track->GetClipByIndex(i)->GetInPoint()] =
                track->GetClipByIndex(i)->GetOutPoint();
    }
    std::mt19937 random(7);
    std::vector<double> edits;
    std::vector<double> maps;
    int64_t applied = 0;
    for (auto _ : state) {
        const int t = int(random() % (kVideoTracks + kAudioTracks));
        CNvProjTrack* track = project.Track(t);
        auto& map = baseline[size_t(t)];
        const int32_t count = track->GetClipCount();
        const int32_t a = int32_t(random() % uint32_t(count - 1));
        const int32_t b = int32_t(random() % uint32_t(count - 1));
        CNvProjClip* clip = track->GetClipByIndex(a);
        const int64_t in = clip->GetInPoint();
        const int64_t out = clip->GetOutPoint();
        auto mapEdit = [&](int64_t erase, int64_t key, int64_t value) {
            maps.push_back(TimeUs([&] {
                map.erase(erase);
                map[key] = value;
                benchmark::DoNotOptimize(map.size());
            }));
        };
        // Move there and back.
        edits.push_back(TimeUs([&] { applied += track->MoveClip(a, b); }));
        mapEdit(in, in + 1, out);
        edits.push_back(TimeUs([&] { applied += track->MoveClip(b, a); }));
        mapEdit(in + 1, in, out);
        // Ripple trim and back.
        edits.push_back(TimeUs([&] { clip->ChangeTrimOutPoint(clip->GetTrimOut() - 1000, true); }));
        mapEdit(in, in, out - 1000);
        edits.push_back(TimeUs([&] { clip->ChangeTrimOutPoint(clip->GetTrimOut() + 1000, true); }));
        mapEdit(in, in, out);
        // Split, then remove the second half keeping its space and put the first half back whole.
        const int64_t middle = (in + out) / 2;
        edits.push_back(TimeUs([&] { applied += track->SplitClip(a, middle); }));
        mapEdit(out, middle, out);
        edits.push_back(TimeUs([&] { applied += track->RemoveClip(a + 1, true); }));
        mapEdit(middle, in, in);
        edits.push_back(
            TimeUs([&] { clip->ChangeTrimOutPoint(clip->GetTrimOut() + (out - middle), false); }));
        mapEdit(in, in, out);
        // Ripple insertion and removal.
        const char* path = t < kVideoTracks ? "v1.mp4" : "a2.m4a";
        edits.push_back(
            TimeUs([&] { applied += track->InsertClipTrimmed(path, 0, 500000, b, nullptr) >= 0; }));
        mapEdit(-1, in + 500000, out);
        edits.push_back(TimeUs([&] { applied += track->RemoveClip(b, false); }));
        mapEdit(in + 500000, in, out);
        // Move to a position in insert mode, closing the gap, and back by index.
        const int64_t target = track->GetClipByIndex(b)->GetInPoint();
        edits.push_back(TimeUs([&] { applied += track->MoveClipToPosition(a, target, true, false); }));
        mapEdit(in, target, target + (out - in));
        const int32_t now = track->GetClipByTimelinePosition(target)
                                ? track->GetClipByTimelinePosition(target)->GetIndex()
                                : a;
        edits.push_back(TimeUs([&] { applied += track->MoveClip(now, a); }));
        mapEdit(target, in, out);
    }
    CNvString error;
    if (!NvCheckTimelineConsistency(project.timeline.Get(), &error))
        state.SkipWithError(qPrintable("inconsistent model: " + error));
    if (applied == 0)
        state.SkipWithError("no edit applied");
    const double p50 = Percentile(edits, 0.5);
    const double p99 = Percentile(edits, 0.99);
    const double mapP50 = Percentile(maps, 0.5);
    const double mapP99 = Percentile(maps, 0.99);
    state.counters["edit_p50_us"] = p50;
    state.counters["edit_p99_us"] = p99;
    state.counters["map_p50_us"] = mapP50;
    state.counters["map_p99_us"] = mapP99;
    state.counters["p99_over_map_p99"] = mapP99 > 0 ? p99 / mapP99 : 0;
    int clips = 0;
    for (int t = 0; t < kVideoTracks + kAudioTracks; ++t)
        clips += project.Track(t)->GetClipCount();
    state.counters["clips"] = clips;
    state.counters["edits"] = double(edits.size());
}
BENCHMARK(BM_TrackEdits)->Iterations(300)->Unit(benchmark::kMicrosecond);

} // namespace
