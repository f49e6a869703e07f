// A timeline's theme: where it goes, its captions and the user's edits of them, its music in the
// engine description and its ending.

#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/project/nv_fx_description.h"
#include "engine/project/nv_proj_caption.h"
#include "tests/engine/project/test_track_support.h"
#include "tests/support/capture_stderr.h"

using namespace vantrel::test;

namespace {

// Theme stub whose getters hand back its public fields, so a package sets the music list and the
// repeat rule by plain assignment before the theme is returned.
class CMusicTheme : public CTestTheme
{
public:
    CNvStringList GetMusicFiles() const override { return music; }
    bool IsMusicRepeatLast() const override { return repeatLast; }
    void GetTimelineFilters(CNvProjContext* context, InstanceList* instances) const override
    {
        // Each call creates a separate effect instance from the context it is given and appends
        // it, leaving entries already in the list alone.
        instances->append(CNvComPtr<CNvAppFxInstance>::Adopt(context->CreateVideoAppFxInstance("Test Fx")));
    }
    CNvStringList music;
    bool repeatLast = false;
};

class CMusicThemePackage : public CNvThemeAssetPackage
{
public:
    int32_t GetStatus() const override { return 2; }
    // Ignores its argument and builds a new theme on each call from the package's current fields.
    // The package keeps no pointer to the result, so releasing it falls to the caller.
    CNvThemeDesc* GetThemeDesc(int32_t) const override
    {
        auto* made = new CMusicTheme();
        made->title = title;
        made->trailer = trailer;
        made->music = music;
        made->repeatLast = repeatLast;
        return made;
    }
    // With these defaults a package supplies a title and a trailer but no music.
    bool title = true, trailer = true, repeatLast = false;
    CNvStringList music;
};

// Serves three packages by id: "dressed" keeps the defaults, while "music" and "repeat" drop title
// and trailer so that the main video keeps its length and only the soundtrack differs.
class CThemeManager : public CFakePackageManager
{
public:
    CThemeManager()
    {
        packages["dressed"] = std::make_unique<CMusicThemePackage>();
        auto music = std::make_unique<CMusicThemePackage>();
        music->title = music->trailer = false;
        // SetUp registers media info for the first and last file but not for broken.mp3, and the
        // expected music clips skip that file.
        music->music = CNvStringList{"m30.mp3", "broken.mp3", "m20.mp3"};
        packages["music"] = std::move(music);
        auto last = std::make_unique<CMusicThemePackage>();
        last->title = last->trailer = false;
        last->music = CNvStringList{"m30.mp3", "m20.mp3"};
        // Once the list has run out, only m20.mp3 plays again instead of the whole list starting
        // over.
        last->repeatLast = true;
        packages["repeat"] = std::move(last);
    }
    CNvThemeAssetPackage* GetThemeAssetPackage(const CNvString& id) const override
    {
        return Find(packages, id);
    }
    std::map<CNvString, std::unique_ptr<CMusicThemePackage>> packages;
};

CNvAssetPackageManager* MakeThemeManager(CNvProjContext*, bool)
{
    return new CThemeManager();
}

class TimelineThemeTest : public TrackTest
{
protected:
    void SetUp() override
    {
        TrackTest::SetUp();
        media.creationFlags = NV_CONTEXT_FLAG_NO_DEFAULT_TRANSITIONS;
        // These durations decide where one music clip ends and the next begins in the expected
        // layouts.
        media.table["m30.mp3"] = SyntheticMediaInfo(NV_MEDIA_KIND_AUDIO, 30 * S);
        media.table["m20.mp3"] = SyntheticMediaInfo(NV_MEDIA_KIND_AUDIO, 20 * S);
        // The factory has to be in place before a test applies a theme, as the ids used below
        // exist only in CThemeManager.
        NvSetAssetPackageManagerFactory(&MakeThemeManager);
    }
    // Collects the captions in the order the timeline walks them; the tests rely on the title
    // being at index 0 and the trailer at index 1. The pointers are borrowed, so collect them
    // again after a change to the theme or the tracks.
    std::vector<CNvProjTimelineCaption*> Captions()
    {
        std::vector<CNvProjTimelineCaption*> out;
        for (CNvProjTimelineCaption* c = timeline->GetFirstTimelineCaption(); c;
             c = timeline->GetNextTimelineCaption(c))
            out.push_back(c);
        return out;
    }
    // Reads the roles in clip order. The cast is unchecked, so the track passed in must hold video
    // clips; an empty track gives an empty list.
    std::vector<int32_t> Roles(CNvProjTrack* track)
    {
        std::vector<int32_t> roles;
        for (int32_t i = 0; i < track->GetClipCount(); ++i)
            roles.push_back(static_cast<CNvProjVideoClip*>(track->GetClipByIndex(i))->GetThemeRole());
        return roles;
    }
    // Builds the engine's view of the timeline. Theme music is checked through this description,
    // not through the project's own tracks.
    std::unique_ptr<CNvEngineTimelineDesc> Describe()
    {
        auto d = std::make_unique<CNvEngineTimelineDesc>(timeline->GetVideoResolution(), timeline->GetFps(),
                                                         1, 44100, 2, timeline.Get());
        timeline->BuildEngineTimelineDesc(d.get());
        return d;
    }
};

TEST_F(TimelineThemeTest, RefusedWithoutVideoTracks)
{
    MakeTracks(0, 1);
    // Capturing has to start before the call whose message is checked.
    CapturedStderr captured;
    EXPECT_FALSE(timeline->ApplyTheme("dressed", false));
    EXPECT_TRUE(captured.Take().contains("To apply theme the timeline must have exactly one video track!"));
    EXPECT_TRUE(timeline->GetThemePackageId().isEmpty());
}

TEST_F(TimelineThemeTest, TitleAndTrailerGoToTheTracksHoldingTheFirstAndLastClips)
{
    MakeTracks(3, 0);
    // Each pair is a gap and a length in seconds, so this clip runs from 2 s to 6 s.
    Lay(V(1), {{2, 4}});
    Lay(V(2), {{1, 2}, {5, 1}}); // starts first; V(1) ends at 6 s, V(2) at 9 s
    ASSERT_TRUE(timeline->ApplyTheme("dressed", false));
    EXPECT_EQ(timeline->GetThemePackageId(), "dressed");
    EXPECT_EQ(Roles(V(0)), std::vector<int32_t>{});
    EXPECT_EQ(Roles(V(1)), (std::vector<int32_t>{NV_THEME_ROLE_NONE}));
    // The title goes in before the first clip and the trailer after the last, so two laid clips
    // become four.
    EXPECT_EQ(Roles(V(2)), (std::vector<int32_t>{NV_THEME_ROLE_TITLE, NV_THEME_ROLE_NONE, NV_THEME_ROLE_NONE,
                                                 NV_THEME_ROLE_TRAILER}));
    const auto captions = Captions();
    ASSERT_EQ(captions.size(), 2u);
    EXPECT_EQ(captions[0]->GetCaption()->GetText(), "Title");
    EXPECT_EQ(captions[0]->GetThemeRole(), NV_THEME_ROLE_TITLE);
    EXPECT_EQ(captions[1]->GetCaption()->GetText(), "The End");
    EXPECT_EQ(captions[1]->GetThemeRole(), NV_THEME_ROLE_TRAILER);
    // The trailer's caption starts together with the trailer clip, which is last at index 3.
    EXPECT_EQ(captions[1]->GetInPoint(), V(2)->GetClipByIndex(3)->GetInPoint());
    ExpectConsistent();

    // The only clip on track 1 of two: track 1 holds both ends.
    ASSERT_TRUE(timeline->ApplyTheme("", false));
    EXPECT_TRUE(timeline->GetThemePackageId().isEmpty());
    EXPECT_TRUE(Captions().empty());
    ASSERT_TRUE(timeline->RemoveVideoTrack(2));
    ASSERT_TRUE(timeline->ApplyTheme("dressed", false));
    EXPECT_EQ(Roles(V(0)), std::vector<int32_t>{});
    EXPECT_EQ(Roles(V(1)),
              (std::vector<int32_t>{NV_THEME_ROLE_TITLE, NV_THEME_ROLE_NONE, NV_THEME_ROLE_TRAILER}));
    ExpectConsistent();
}

TEST_F(TimelineThemeTest, CaptionEditsSurviveTrackRemovalAndSizeChange)
{
    MakeTracks(2, 0);
    Lay(V(0), {{0, 10}});
    Lay(V(1), {{0, 5}});
    ASSERT_TRUE(timeline->ApplyTheme("dressed", false));
    const float red[4] = {1, 0, 0, 1};
    // The edits are split between the two captions, so a mix-up between title and trailer would
    // show.
    Captions()[0]->GetCaption()->SetText("My holiday");
    Captions()[0]->GetCaption()->SetFontSize(61);
    Captions()[0]->GetCaption()->SetTextColor(red);
    Captions()[1]->GetCaption()->SetFontFamily("Serif");

    ASSERT_TRUE(timeline->RemoveVideoTrack(1));
    // Collected afresh, since pointers taken before the removal may no longer be valid.
    auto captions = Captions();
    ASSERT_EQ(captions.size(), 2u);
    EXPECT_EQ(captions[0]->GetCaption()->GetText(), "My holiday");
    EXPECT_EQ(captions[0]->GetCaption()->GetFontSize(), 61);
    float color[4];
    captions[0]->GetCaption()->GetTextColor(color);
    EXPECT_EQ(color[0], 1);
    EXPECT_EQ(color[1], 0);
    EXPECT_EQ(captions[1]->GetCaption()->GetFontFamily(), "Serif");
    EXPECT_EQ(captions[1]->GetCaption()->GetText(), "The End");

    // With true as the last argument the edited text survives the new size; the later call with
    // false brings back the default "Title".
    ASSERT_TRUE(timeline->ChangeVideoSize(1280, 720, true));
    captions = Captions();
    ASSERT_EQ(captions.size(), 2u);
    EXPECT_EQ(captions[0]->GetCaption()->GetText(), "My holiday");
    ASSERT_TRUE(timeline->ChangeVideoSize(1920, 1080, false));
    EXPECT_EQ(Captions()[0]->GetCaption()->GetText(), "Title");
    ExpectConsistent();
}

TEST_F(TimelineThemeTest, MissingPackageLeavesTheThemeUnchanged)
{
    MakeTracks(1, 0);
    Lay(V(), {{0, 10}});
    ASSERT_TRUE(timeline->ApplyTheme("dressed", false));
    // Counted after the theme is applied, so it includes the title and trailer clips; a failed
    // switch that stripped them would change it.
    const int32_t clips = V()->GetClipCount();
    CapturedStderr captured;
    EXPECT_FALSE(timeline->ApplyTheme("gone", false));
    EXPECT_TRUE(captured.Take().contains("Couldn't find theme package gone"));
    EXPECT_EQ(timeline->GetThemePackageId(), "dressed");
    EXPECT_EQ(V()->GetClipCount(), clips);
    EXPECT_EQ(Captions().size(), 2u);
}

// One theme id with the music clips expected for it, in playing order.
struct MusicCase
{
    const char* theme;
    std::vector<std::pair<const char*, int64_t>> clips; // file and length in seconds
};

TEST_F(TimelineThemeTest, MusicLaidUnderTheMainVideo)
{
    // Both rows fill 90 s. "music" loops its usable files, 30 + 20 + 30, and cuts the last to 10;
    // "repeat" plays 30 + 20 and then m20.mp3 twice more.
    const MusicCase cases[] = {
        {"music", {{"m30.mp3", 30}, {"m20.mp3", 20}, {"m30.mp3", 30}, {"m20.mp3", 10}}},
        {"repeat", {{"m30.mp3", 30}, {"m20.mp3", 20}, {"m20.mp3", 20}, {"m20.mp3", 20}}},
    };
    for (const MusicCase& c : cases) {
        SCOPED_TRACE(c.theme);
        MakeTracks(1, 0);
        // Nine clips of 10 s laid end to end give the 90 s main video.
        for (int i = 0; i < 9; ++i)
            Lay(V(), {{0, 10}});
        ASSERT_TRUE(timeline->ApplyTheme(c.theme, false));
        ASSERT_EQ(timeline->GetMainVideoLength(), 90 * S);
        auto d = Describe();
        ASSERT_EQ(d->AudioTracks().size(), 2u); // the video's audio, then the music
        const auto& music = d->AudioTracks()[1]->clips;
        ASSERT_EQ(music.size(), c.clips.size());
        // Running start time: each music clip must begin exactly where the previous one ended, for
        // example at 0, 30, 50 and 80 s for "music".
        int64_t at = 0;
        auto it = music.begin();
        for (const auto& expected : c.clips) {
            const SNvEngineClipDesc& clip = *it->second;
            EXPECT_EQ(clip.path, expected.first);
            EXPECT_EQ(clip.sequenceIn, at);
            EXPECT_EQ(clip.sequenceOut - clip.sequenceIn, expected.second * S);
            EXPECT_EQ(clip.trimIn, 0);
            // Every clip plays from the start of its file, so a shortened one loses its tail: the
            // last clip of "music" is trimmed to 0 to 10 s.
            EXPECT_EQ(clip.trimOut, expected.second * S);
            EXPECT_NE(clip.callback, nullptr);
            at += expected.second * S;
            ++it;
        }
        // Four clips draw on two playable files, so there is one callback per file, not per clip.
        EXPECT_EQ(timeline->ThemeMusicCallbacks().size(), 2u);
        SNvAVFileInfo info{};
        EXPECT_TRUE(music.begin()->second->callback->GetAVFileInfo(&info));
        // The callback reports the length of the whole file, here m30.mp3.
        EXPECT_EQ(info.duration, 30 * S);
        // The timeline leaves the context before the test drops its own reference, and the next
        // pass starts with a new one.
        context->RemoveTimeline(timeline.Get());
        timeline.Reset();
    }
}

// Without a trailer the theme ends with a storyboard over the main video's last second.
TEST_F(TimelineThemeTest, EndingOverTheLastSecond)
{
    // At 10 s the ending covers 9 s to 10 s. At 0.5 s the start would be -0.5 s, so it is held at
    // 0 and the ending spans the whole video.
    for (const double seconds : {10.0, 0.5}) {
        SCOPED_TRACE(seconds);
        MakeTracks(1, 0);
        Lay(V(), {{0, seconds}});
        ASSERT_TRUE(timeline->ApplyTheme("music", false));
        Describe();
        CNvVector<int64_t> ids;
        timeline->GetFxIds(&ids);
        bool found = false;
        for (int64_t id : ids) {
            SNvFxDescription description;
            // Ids without a description and effects of other kinds are passed over.
            if (!timeline->GetFxDescription(id, &description) || description.name != "Storyboard")
                continue;
            const int64_t length = int64_t(seconds * S);
            EXPECT_EQ(description.inPoint, std::max<int64_t>(length - S, 0));
            EXPECT_EQ(description.outPoint, length);
            EXPECT_EQ(description.instance->GetParamString("Description String"),
                      context->GetThemeEndingDescription());
            found = true;
        }
        // Without this check the test would pass when no storyboard exists, because the
        // expectations inside the loop would not run.
        EXPECT_TRUE(found);
        context->RemoveTimeline(timeline.Get());
        timeline.Reset();
    }
}

} // namespace
