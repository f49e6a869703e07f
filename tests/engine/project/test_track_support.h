#pragma once
// The fixture of the track, clip and transition tests: every fake of ProjectTest, plus the
// synthetic media table of track_edit_driver.h as the streaming host (so durations are exact), a
// timeline with one video and one audio track, and the model check after each step.

#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_transition.h"
#include "engine/project/nv_timeline_consistency.h"
#include "tests/engine/project/test_project_fakes.h"
#include "tests/engine/project/track_edit_driver.h"

#include <gtest/gtest.h>

namespace vantrel::test {

constexpr int64_t S = kSecond;

// A theme with a 3 s title ("v3.mp4") and a 1 s trailer ("v1.mp4"), captions on both, a clip filter
// for every clip and transitions by cut: cut 0 a "Test Fx", cuts named in `noneCuts` "NONE" (in any
// letter case: no transition), every other cut "Fade".
class CTestTheme : public CNvThemeDesc
{
public:
    bool title = true;
    bool trailer = true;
    std::vector<int32_t> noneCuts;
    mutable int32_t transitionsAsked = 0;

    bool HasTitle() const override { return title; }
    bool HasTrailer() const override { return trailer; }
    CNvString GetTitleFilePath() const override { return "v3.mp4"; }
    CNvString GetTrailerFilePath() const override { return "v1.mp4"; }
    CNvString GetTitleCaptionText() const override { return "Title"; }
    CNvString GetTrailerCaptionText() const override { return "The End"; }
    CNvString GetThemeDirectory() const override { return "/packages/theme"; }
    CNvString GetTransition(CNvProjContext* context, int32_t, int32_t cut,
                            CNvAppFxInstance** instance) const override
    {
        ++transitionsAsked;
        *instance = nullptr;
        if (std::find(noneCuts.begin(), noneCuts.end(), cut) != noneCuts.end())
            return "NoNe";
        const char* name = cut == 0 ? "Test Fx" : "Fade";
        *instance = context->CreateVideoAppFxInstance(name);
        return name;
    }
    void GetTitleFilters(CNvProjContext* context, InstanceList* instances) const override
    {
        instances->append(
            CNvComPtr<CNvAppFxInstance>::Adopt(context->CreateVideoAppFxInstance("Storyboard")));
    }
    void GetTrailerFilters(CNvProjContext* context, InstanceList* instances) const override
    {
        instances->append(
            CNvComPtr<CNvAppFxInstance>::Adopt(context->CreateVideoAppFxInstance("Storyboard")));
    }
    void GetClipFilters(CNvProjContext* context, int32_t, int32_t, InstanceList* instances) const override
    {
        instances->append(CNvComPtr<CNvAppFxInstance>::Adopt(context->CreateVideoAppFxInstance("Test Fx")));
    }
};

class TrackTest : public ProjectTest
{
protected:
    void SetUp() override
    {
        ProjectTest::SetUp();
        media.creationFlags = 0;
        NvSetProjStreamingHost(&media);
    }

    // A timeline with `videoTracks` video tracks and `audioTracks` audio tracks.
    void MakeTracks(int32_t videoTracks = 1, int32_t audioTracks = 1, int32_t timelineFlags = 0)
    {
        CNvProjTimeline* t = MakeTimeline(timelineFlags);
        for (int32_t i = 0; i < videoTracks; ++i)
            t->AppendVideoTrack(nullptr);
        for (int32_t i = 0; i < audioTracks; ++i)
            t->AppendAudioTrack(nullptr);
    }
    CNvProjVideoTrack* V(int32_t i = 0) { return timeline->GetVideoTrackByIndex(i); }
    CNvProjAudioTrack* A(int32_t i = 0) { return timeline->GetAudioTrackByIndex(i); }

    // Appends trimmed clips of the 10 s video: each length in seconds, a gap before it when given.
    void Lay(CNvProjTrack* track, std::initializer_list<std::pair<double, double>> gapsAndLengths)
    {
        for (const auto& g : gapsAndLengths) {
            const int64_t at = track->GetTrackLength() + int64_t(g.first * S);
            const char* path = track->GetTrackType() == NV_TRACK_TYPE_VIDEO ? "v10.mp4" : "a5.m4a";
            ASSERT_GE(track->AddClipAt(path, at, 0, int64_t(g.second * S), nullptr), 0);
        }
    }

    static std::vector<std::pair<int64_t, int64_t>> Intervals(CNvProjTrack* track)
    {
        return TrackIntervals(track);
    }

    void ExpectConsistent()
    {
        CNvString error;
        EXPECT_TRUE(NvCheckTimelineConsistency(timeline.Get(), &error)) << error.toStdString();
    }

    std::vector<int32_t> Cuts(CNvProjTrack* track)
    {
        std::vector<int32_t> cuts;
        for (const auto& entry : track->Transitions())
            cuts.push_back(int32_t(entry.first));
        return cuts;
    }

    CSyntheticMediaHost media;
};

} // namespace vantrel::test
