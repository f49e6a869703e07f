/*
 * Exercises a project timeline through the fake host: aspect-ratio classes, track numbering,
 * duration, frame rate, picture size and theme lookup. The timeline tests start from MakeTimeline,
 * change the timeline and read its state back. Several also read the host's invalidation count,
 * which must rise by one for a real change and stay put for a refused or empty one. Messages
 * captured from stderr are compared byte for byte, so their wording is part of the contract. Track
 * pointers received through out-parameters are references that the test itself releases.
 */
#include "engine/project/nv_aspect_ratio.h"
#include "tests/engine/project/test_project_fakes.h"
#include "tests/support/capture_stderr.h"

using namespace vantrel::test;

namespace {

// Every track's stored index equals its position, and each knows this timeline.
void ExpectTrackIndices(CNvProjTimeline* t)
{
    for (int32_t i = 0; i < t->GetVideoTrackCount(); ++i) {
        // Length changes reach the timeline as a track type and an index, so a stored index that
        // lagged behind an insertion or removal would name the wrong track.
        EXPECT_EQ(t->GetVideoTrackByIndex(i)->GetTrackIndex(), i);
        EXPECT_EQ(t->GetVideoTrackByIndex(i)->GetTimeline(), t);
        EXPECT_EQ(t->GetVideoTrackByIndex(i)->GetTrackType(), NV_TRACK_TYPE_VIDEO);
        EXPECT_EQ(t->GetVideoTrackByIndex(i)->GetKind(), NV_PROJ_OBJECT_VIDEO_TRACK);
    }
    // Audio tracks are numbered from 0 in their own list, so an audio and a video track may share
    // an index.
    for (int32_t i = 0; i < t->GetAudioTrackCount(); ++i) {
        EXPECT_EQ(t->GetAudioTrackByIndex(i)->GetTrackIndex(), i);
        EXPECT_EQ(t->GetAudioTrackByIndex(i)->GetTrackType(), NV_TRACK_TYPE_AUDIO);
        EXPECT_EQ(t->GetAudioTrackByIndex(i)->GetKind(), NV_PROJ_OBJECT_AUDIO_TRACK);
    }
}

} // namespace

// The class is the one whose ratio has the smallest absolute difference, with no cut-off: 100
// still lands on 2.55 (flag 256) and 0 on 9:21 (flag 1024).
TEST(AspectRatio, ClassesOfRatios)
{
    struct
    {
        float ratio;
        int32_t flag;
    } cases[] = {
        {16.0f / 9.0f, 1}, {1.0f, 2},   {9.0f / 16.0f, 4}, {4.0f / 3.0f, 8}, {0.75f, 16},  {2.0f, 32},
        {0.5f, 64},        {2.39f, 128}, {2.55f, 256},      {21.0f / 9.0f, 512},
        {9.0f / 21.0f, 1024},
        // As far from 2.39 as from 2.55: the earlier class wins.
        {2.47f, 128},
        // As far from 1:1 as from 3:4.
        {0.875f, 2},
        // 9:21 is closer than 1:2.
        {0.46f, 1024},
        {100.0f, 256}, {0.0f, 1024},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NvAspectRatioFlagOfRatio(c.ratio), c.flag) << c.ratio;
}

// Index n corresponds to bit n. Index 0 and flag 1, the 16:9 class, are also the answers for input
// that matches no class.
TEST(AspectRatio, IndexAndFlagPair)
{
    for (int32_t index = 1; index <= 10; ++index) {
        EXPECT_EQ(NvAspectRatioIndexToFlag(index), 1 << index);
        EXPECT_EQ(NvAspectRatioFlagToIndex(1 << index), index);
    }
    EXPECT_EQ(NvAspectRatioIndexToFlag(0), 1);
    EXPECT_EQ(NvAspectRatioIndexToFlag(11), 1);
    EXPECT_EQ(NvAspectRatioIndexToFlag(-1), 1);
    // A flag must be exactly one known bit: 3 has two bits set and 2048 is bit 11, one past the
    // last class, so both fall back to index 0.
    EXPECT_EQ(NvAspectRatioFlagToIndex(3), 0);
    EXPECT_EQ(NvAspectRatioFlagToIndex(1), 0);
    EXPECT_EQ(NvAspectRatioFlagToIndex(2048), 0);
}

TEST_F(ProjectTest, TimelineKeepsFormatsAndAspectClass)
{
    SNvVideoResolution video = Resolution(1080, 1920);
    video.hdrMode = 7;
    CNvProjTimeline* t = MakeTimeline(0, video);
    EXPECT_EQ(t->GetVideoResolution().hdrMode, 0) << "an unknown HDR mode is stored as none";
    // 1080 / 1920 is 0.5625, exactly 9:16, hence flag 4.
    EXPECT_EQ(t->GetAspectClass(), 4);
    EXPECT_EQ(t->GetKind(), NV_PROJ_OBJECT_TIMELINE);
    EXPECT_EQ(t->GetDuration(), 0);
    // Pixel aspect 2:1 doubles the width: 1920×1080 becomes 3.55, nearest 2.55.
    CNvProjTimeline* wide = nullptr;
    ASSERT_TRUE(Context()->CreateTimeline(Resolution(1920, 1080, 2, 1), {25, 1}, Audio(), nullptr, &wide, 0));
    EXPECT_EQ(wide->GetAspectClass(), 256);
    // The test's reference is separate from the context's, so the timeline still has to be
    // released after its removal.
    Context()->RemoveTimeline(wide);
    wide->Release();
}

TEST_F(ProjectTest, TrackInsertAndRemoveKeepIndices)
{
    CNvProjTimeline* t = MakeTimeline();
    CNvProjVideoTrack* first = nullptr;
    EXPECT_EQ(t->AppendVideoTrack(&first), 0);
    EXPECT_EQ(host.Invalidations(t), 1);
    // The out-parameter is optional: without it the track is still added and its index returned.
    EXPECT_EQ(t->AppendVideoTrack(nullptr), 1);
    // Index 100 into two tracks appends.
    CNvProjVideoTrack* appended = nullptr;
    EXPECT_EQ(t->InsertVideoTrack(100, &appended), 2);
    EXPECT_EQ(appended, t->GetVideoTrackByIndex(2));
    // A negative index is huge unsigned: appended too.
    EXPECT_EQ(t->InsertVideoTrack(-1, nullptr), 3);
    CNvProjVideoTrack* front = nullptr;
    EXPECT_EQ(t->InsertVideoTrack(0, &front), 0);
    EXPECT_EQ(t->GetVideoTrackByIndex(0), front);
    // Inserting at 0 moves the tracks behind it up by one, and their stored indices must move with
    // them.
    EXPECT_EQ(first->GetTrackIndex(), 1);
    // Five insertions, one invalidation each, wherever the track landed.
    EXPECT_EQ(host.Invalidations(t), 5);
    ExpectTrackIndices(t);

    EXPECT_TRUE(t->RemoveVideoTrack(0));
    // The reference held by the test keeps the removed track alive, so its detached state can
    // still be read.
    EXPECT_TRUE(front->IsDetached());
    EXPECT_EQ(first->GetTrackIndex(), 0);
    EXPECT_EQ(host.Invalidations(t), 6);
    ExpectTrackIndices(t);
    // Four of the five tracks remain, at 0 to 3, so 4 is the first index past the end. Lookup
    // answers null there, while insertion at such an index appends.
    EXPECT_EQ(t->GetVideoTrackByIndex(4), nullptr);
    EXPECT_EQ(t->GetVideoTrackByIndex(-1), nullptr);

    EXPECT_EQ(t->AppendAudioTrack(nullptr), 0);
    EXPECT_EQ(t->InsertAudioTrack(0, nullptr), 0);
    ExpectTrackIndices(t);
    CapturedStderr captured;
    EXPECT_FALSE(t->RemoveAudioTrack(5));
    EXPECT_FALSE(t->RemoveVideoTrack(-1));
    EXPECT_EQ(captured.Take(), QByteArray("Track index 5 out of range!\nTrack index -1 out of range!\n"));
    EXPECT_EQ(t->GetAudioTrackCount(), 2);
    // Six from the video tracks plus two audio insertions; the two failed removals add none.
    EXPECT_EQ(host.Invalidations(t), 8) << "a refused removal changes nothing";
    for (CNvProjVideoTrack* track : {first, appended, front})
        track->Release();
}

// With no timeline flags, the duration is the longest video track as long as one has length, and
// otherwise the longest audio track. The main video length ignores audio throughout.
TEST_F(ProjectTest, DurationFollowsTrackLengths)
{
    CNvProjTimeline* t = MakeTimeline();
    CNvProjAudioTrack* audio = nullptr;
    t->AppendAudioTrack(&audio);
    audio->SetTrackLength(10000000);
    EXPECT_EQ(t->GetDuration(), 10000000) << "audio counts while no video track has length";
    CNvProjVideoTrack* video = nullptr;
    t->AppendVideoTrack(&video);
    // A new video track has length 0, so it does not yet take over from audio.
    EXPECT_EQ(t->GetDuration(), 10000000);
    video->SetTrackLength(4000000);
    EXPECT_EQ(t->GetDuration(), 4000000);
    EXPECT_EQ(t->GetMainVideoLength(), 4000000);
    // Growing past the duration sets it directly; shrinking recomputes from all tracks.
    video->SetTrackLength(12000000);
    EXPECT_EQ(t->GetDuration(), 12000000);
    CNvProjVideoTrack* second = nullptr;
    t->AppendVideoTrack(&second);
    second->SetTrackLength(3000000);
    EXPECT_EQ(t->GetDuration(), 12000000);
    EXPECT_EQ(t->GetMainVideoLength(), 12000000);
    video->SetTrackLength(2000000);
    // The longest track shrank from 12000000 to 2000000, so the maximum now comes from the other
    // one, at 3000000.
    EXPECT_EQ(t->GetDuration(), 3000000);
    EXPECT_EQ(t->GetMainVideoLength(), 3000000);
    // Removing the last video track with length lets audio count again.
    EXPECT_TRUE(t->RemoveVideoTrack(1));
    EXPECT_EQ(t->GetDuration(), 2000000);
    EXPECT_TRUE(t->RemoveVideoTrack(0));
    EXPECT_EQ(t->GetDuration(), 10000000);
    EXPECT_EQ(t->GetMainVideoLength(), 0);
    // The list type is spelled out because audio and video track pointers have no common type that
    // a plain braced list could deduce.
    for (CNvProjTrack* track : std::initializer_list<CNvProjTrack*>{audio, video, second})
        track->Release();
}

TEST_F(ProjectTest, AudioCountsTowardDurationWithFlagBit0)
{
    CNvProjTimeline* t = MakeTimeline(NV_TIMELINE_FLAG_AUDIO_COUNTS_TOWARD_DURATION);
    CNvProjAudioTrack* audio = nullptr;
    t->AppendAudioTrack(&audio);
    audio->SetTrackLength(10000000);
    CNvProjVideoTrack* video = nullptr;
    t->AppendVideoTrack(&video);
    video->SetTrackLength(4000000);
    // The flag makes the duration the longer of both kinds, 10000000 against 4000000, but leaves
    // the main video length to video alone.
    EXPECT_EQ(t->GetDuration(), 10000000);
    EXPECT_EQ(t->GetMainVideoLength(), 4000000);
    audio->Release();
    video->Release();
}

TEST_F(ProjectTest, LengthReportOfUnknownVideoTrackIsRefused)
{
    CNvProjTimeline* t = MakeTimeline();
    CapturedStderr captured;
    // Calls the callback directly with an index that no track has; the reported 5000000 must not
    // leak into the duration.
    t->OnTrackLengthChanged(NV_TRACK_TYPE_VIDEO, 3, 5000000);
    EXPECT_EQ(captured.Take(), QByteArray("Video track index is out of range, size: 0, index: 3\n"));
    EXPECT_EQ(t->GetDuration(), 0);
    EXPECT_EQ(t->GetMainVideoLength(), 0);
}

// The rate a timeline takes from its first media: the engine's copy is dropped once per real change;
// rates of no frames, no time base or more than 240 frames a second are refused and change nothing.
TEST_F(ProjectTest, ChangeFrameRate)
{
    CNvProjTimeline* t = MakeTimeline();
    const SNvRational start = t->GetFps();
    // Rates are compared by value, not field by field, so doubling both parts succeeds without an
    // invalidation.
    EXPECT_TRUE(t->ChangeFrameRate({start.num * 2, start.den * 2})) << "the same rate, written otherwise";
    EXPECT_EQ(host.Invalidations(t), 0);
    for (const SNvRational bad : {SNvRational{0, 1}, SNvRational{-30, 1}, SNvRational{30, 0}, SNvRational{241, 1},
                                  SNvRational{INT32_MAX, 1}}) {
        EXPECT_FALSE(t->ChangeFrameRate(bad)) << bad.num << "/" << bad.den;
        EXPECT_EQ(t->GetFps().num, start.num);
        EXPECT_EQ(t->GetFps().den, start.den);
    }
    EXPECT_EQ(host.Invalidations(t), 0);
    EXPECT_TRUE(t->ChangeFrameRate({30000, 1001}));
    EXPECT_EQ(host.Invalidations(t), 1);
    EXPECT_EQ(t->GetFps().num, 30000);
    EXPECT_EQ(t->GetFps().den, 1001);
    // 240 is the highest rate accepted; 241 was refused above.
    EXPECT_TRUE(t->ChangeFrameRate({240, 1}));
    EXPECT_EQ(host.Invalidations(t), 2);
}

TEST_F(ProjectTest, ChangeVideoSize)
{
    CNvProjTimeline* t = MakeTimeline();
    EXPECT_TRUE(t->ChangeVideoSize(1920, 1080, false));
    EXPECT_EQ(host.Invalidations(t), 0) << "the same size changes nothing";
    CapturedStderr captured;
    EXPECT_FALSE(t->ChangeVideoSize(1921, 1080, false));
    EXPECT_EQ(captured.Take(), QByteArray("Video width must be aligned to 4 and height must be aligned to 2!\n"));
    // 1920 is a multiple of 4 and 1084 is even, so the alignment check passes and the size limit
    // alone refuses this one.
    EXPECT_FALSE(t->ChangeVideoSize(1920, 1084, false));
    EXPECT_EQ(captured.Take(), QByteArray("Video size is too large!\n"));
    EXPECT_EQ(host.Invalidations(t), 0);
    EXPECT_EQ(t->GetVideoResolution().width, 1920);
    EXPECT_TRUE(t->ChangeVideoSize(1080, 1080, false));
    EXPECT_EQ(host.Invalidations(t), 1);
    EXPECT_EQ(t->GetVideoResolution().width, 1080);
    EXPECT_EQ(t->GetAspectClass(), 2);
    // The streaming context's flags raise the limit.
    streaming.creationFlags = 0x01;
    // The flag was set after the timeline was made, so the limit has to be looked up at the time
    // of the call.
    EXPECT_TRUE(t->ChangeVideoSize(3840, 2160, false));
    EXPECT_EQ(t->GetAspectClass(), 1);
}

TEST_F(ProjectTest, LoadThemePackage)
{
    CNvProjTimeline* t = MakeTimeline(0, Resolution(1080, 1080));
    CapturedStderr captured;
    // A default-constructed id gives null without a message, whereas an unknown id is reported.
    EXPECT_EQ(t->LoadThemePackage(CNvString()), nullptr);
    EXPECT_EQ(captured.Take(), QByteArray());
    EXPECT_EQ(t->LoadThemePackage("gone"), nullptr);
    EXPECT_EQ(captured.Take(), QByteArray("Couldn't find theme package gone\n"));
    // The returned theme carries a reference for the caller; Adopt takes it over without adding
    // another.
    CNvComPtr<CNvThemeDesc> theme = CNvComPtr<CNvThemeDesc>::Adopt(t->LoadThemePackage("theme"));
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->GetThemeDirectory(), CNvString("/packages/theme"));
    EXPECT_EQ(Packages()->themes["theme"]->askedAspect, 2) << "asked for the timeline's aspect class";
}
