// Engine timelines built from project timelines of every kind made by random edit sequences (cuts,
// transitions, constant speeds, speed curves, images, themes, sticker sounds): the engine clips are
// the project clips, and clips at a time, the next segment and constant-speed source positions
// equal a brute-force scan.

#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "tests/engine/project/engine_timeline_checks.h"
#include "tests/engine/project/test_track_support.h"

#include <random>

using namespace vantrel::test;

namespace {

class EngineTimelineProjectTest : public TrackTest, public ::testing::WithParamInterface<uint64_t>
{
};

TEST_P(EngineTimelineProjectTest, RandomProjectTimelinesMatchABruteForceScan)
{
    const uint64_t seed = GetParam();
    media.creationFlags = seed % 2 ? NV_CONTEXT_FLAG_NO_DEFAULT_TRANSITIONS : 0;
    MakeTracks(3, 2, seed % 3 == 0 ? NV_TIMELINE_FLAG_CROSSFADE : 0);
    std::mt19937_64 random(seed);
    const std::function<uint64_t()> next = [&] { return random(); };
    for (int step = 0; step < 160; ++step)
        ApplyRandomEdit(timeline.Get(), next);

    CNvEngineTimelineDesc d(timeline->GetVideoResolution(), timeline->GetFps(), 1, 44100, 2, timeline.Get());
    timeline->BuildEngineTimelineDesc(&d);
    CNvEngineTimeline* t = CNvEngineTimeline::Create(&d);
    ASSERT_TRUE(t);

    // Every project clip of a video track is an engine clip with its ranges and speed.
    size_t projectClips = 0;
    for (int32_t v = 0; v < timeline->GetVideoTrackCount(); ++v) {
        CNvProjVideoTrack* track = timeline->GetVideoTrackByIndex(v);
        for (int32_t i = 0; i < track->GetClipCount(); ++i) {
            CNvProjClip* clip = track->GetClipByIndex(i);
            ++projectClips;
            CNvEngineClip* found = nullptr;
            for (int32_t k : {2 * v, 2 * v + 1})
                for (const auto& entry : t->GetVideoTrack(k)->clips)
                    if (entry.second->callback == static_cast<SNvClipCallback*>(clip))
                        found = entry.second.get();
            ASSERT_NE(found, nullptr) << "seed " << seed << " track " << v << " clip " << i;
            EXPECT_EQ(found->sequenceIn, clip->GetInPoint());
            EXPECT_EQ(found->sequenceOut, clip->GetOutPoint());
            EXPECT_EQ(found->IsCurveSpeed(), clip->IsCurvesVariableSpeed());
            if (static_cast<CNvProjVideoClip*>(clip)->IsImage())
                continue;
            EXPECT_EQ(found->trimIn, clip->GetTrimIn());
            EXPECT_EQ(found->trimOut, clip->GetTrimOut());
            // Inside the clip every mapping agrees with the project's own within rounding.
            for (int64_t at : {clip->GetInPoint(), (clip->GetInPoint() + clip->GetOutPoint()) / 2}) {
                const int64_t engine = found->GetSourcePosition(at);
                if (found->IsCurveSpeed())
                    EXPECT_EQ(engine, clip->GetClipPosByTimelinePosCurvesVariableSpeed(at));
                else
                    EXPECT_NEAR(double(engine), double(clip->GetClipPosBySpeed(at)), 1.0) << "seed " << seed;
            }
        }
    }
    size_t engineClips = 0;
    for (int32_t k = 0; k < 2 * timeline->GetVideoTrackCount(); ++k)
        engineClips += t->GetVideoTrack(k)->clips.size();
    EXPECT_EQ(engineClips, projectClips);

    std::mt19937 rng{uint32_t(seed)};
    for (bool video : {true, false})
        CheckSegmentsAgainstScan(*t, video, CheckTracksAndCollectBoundaries(*t, video), rng);
    EXPECT_EQ(t->VideoEnd(), timeline->GetMainVideoLength());
    t->Release();
}

INSTANTIATE_TEST_SUITE_P(Seeds, EngineTimelineProjectTest, ::testing::Values(1, 2, 3, 4, 5, 6));

} // namespace
