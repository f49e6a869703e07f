#pragma once
// Checks an engine timeline against a brute-force scan of its tracks' effective ranges: the clips at
// every boundary and at random times, the next segment by the documented rules over an independent
// segment list, and constant-speed source positions against exact integer arithmetic.

#include "engine/project/descriptions/nv_engine_timeline.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace vantrel::test {

// Random timelines: clips at a time and the next segment equal a brute-force scan of the engine
// tracks' effective ranges; the engine clips match the description's; positions match an exact
// computation.
inline int64_t ExactConstantSpeed(const CNvEngineClip& c, int64_t t)
{
    // floor((t − in) × trimLength / sequenceLength + 0.5) in exact integer arithmetic.
    const __int128 num =
        __int128(t - c.sequenceIn) * (c.trimOut - c.trimIn) * 2 + (c.sequenceOut - c.sequenceIn);
    const __int128 den = __int128(c.sequenceOut - c.sequenceIn) * 2;
    __int128 q = num / den;
    if (num % den != 0 && ((num < 0) != (den < 0)))
        --q;
    const int64_t b = int64_t(q);
    return c.reversed ? c.trimOut - b - 1 : c.trimIn + b;
}

inline bool IsExactTie(const CNvEngineClip& c, int64_t t)
{
    const __int128 num =
        __int128(t - c.sequenceIn) * (c.trimOut - c.trimIn) * 2 + (c.sequenceOut - c.sequenceIn);
    const __int128 den = __int128(c.sequenceOut - c.sequenceIn) * 2;
    return num % den == 0;
}

inline std::vector<CNvEngineClip*> BruteClipsAt(const CNvEngineTimeline& t, int64_t time, bool video)
{
    std::vector<CNvEngineClip*> out;
    for (const auto& track : video ? t.VideoTracks() : t.AudioTracks())
        for (const auto& entry : track->clips)
            if (entry.second->effectiveIn <= time && time < entry.second->effectiveOut)
                out.push_back(entry.second.get());
    return out;
}

// `boundaries` holds every effective in and out of the kind's clips.
inline void CheckSegmentsAgainstScan(const CNvEngineTimeline& timeline, bool video,
                                     const std::set<int64_t>& boundaries, std::mt19937& rng)
{
    if (boundaries.empty())
        return;
    const CNvEngineTimeline* t = &timeline;
    std::vector<int64_t> times(boundaries.begin(), boundaries.end());
    std::uniform_int_distribution<int64_t> anyTime(-1000000, *boundaries.rbegin() + 1000000);
    for (int i = 0; i < 300; ++i)
        times.push_back(anyTime(rng));
    std::vector<int64_t> bounds(boundaries.begin(), boundaries.end());
    std::vector<std::pair<int64_t, int64_t>> segments;
    for (size_t i = 0; i + 1 < bounds.size(); ++i)
        if (!BruteClipsAt(*t, bounds[i], video).empty())
            segments.emplace_back(bounds[i], bounds[i + 1]);

    std::vector<CNvEngineClip*> clips;
    for (int64_t time : times) {
        if (video)
            t->GetVideoClipsAt(time, &clips);
        else
            t->GetAudioClipsAt(time, &clips);
        ASSERT_EQ(clips, BruteClipsAt(*t, time, video)) << "at " << time;
        for (CNvEngineClip* c : clips) {
            if (c->clipType == 1 || c->linearRamp || c->curveSpeed || c->IsFreezeFrame() ||
                IsExactTie(*c, time))
                continue;
            EXPECT_EQ(c->GetSourcePosition(time), ExactConstantSpeed(*c, time)) << c->path.toStdString();
        }

        int64_t expected = -1;
        bool withClips = true;
        size_t k = 0;
        while (k < segments.size() && segments[k].first <= time)
            ++k;
        if (k < segments.size()) {
            expected = segments[k].first;
            if (k > 0 && time < segments[k - 1].second && segments[k].first != segments[k - 1].second) {
                if (segments[k - 1].first == time)
                    expected = -1;
                withClips = false;
            }
        }
        const int64_t next =
            video ? t->GetNextVideoSegment(time, &clips) : t->GetNextAudioSegment(time, &clips);
        ASSERT_EQ(next, expected) << "after " << time;
        if (next >= 0 && withClips)
            EXPECT_EQ(clips, BruteClipsAt(*t, next, video));
        else
            EXPECT_TRUE(clips.empty());
    }
}

// No engine track holds overlapping clips; returns every effective in and out of the kind.
inline std::set<int64_t> CheckTracksAndCollectBoundaries(const CNvEngineTimeline& t, bool video)
{
    std::set<int64_t> boundaries;
    for (const auto& track : video ? t.VideoTracks() : t.AudioTracks()) {
        int64_t previousOut = INT64_MIN;
        for (const auto& entry : track->clips) {
            EXPECT_GE(entry.second->effectiveIn, previousOut) << "overlap on engine track " << track->index;
            previousOut = entry.second->effectiveOut;
            boundaries.insert(entry.second->effectiveIn);
            boundaries.insert(entry.second->effectiveOut);
        }
    }
    return boundaries;
}

} // namespace vantrel::test
