/*
 * Runs the project context against fake services, from creating and removing timelines to looking
 * up effects, fonts, caption texts and media information. The fixture builds the context on the
 * first Context() call, and the effect registries are filled at that moment, so a test that alters
 * a catalogue, the plugins or a factory does it before that call. Timelines are shared between the
 * context's set and whoever asked for them, and much of the checking concerns who still holds a
 * reference. Expected messages are compared with the captured error output, which each Take()
 * empties.
 */
#include "tests/engine/project/test_project_fakes.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QResource>

using namespace vantrel::test;

namespace {

// One row of the table: the arguments for CreateTimeline and the outcome. The error is compared
// with the complete output, so a row also fails if a second check logs something after the first.
struct SCreateCase
{
    // Also becomes the last part of the test's name, so it must be unique within the table and use
    // only letters, digits and underscores.
    const char* name;
    SNvVideoResolution video;
    SNvRational fps;
    SNvAudioResolution audio;
    int32_t contextFlags;
    const char* error; // null: accepted
};

// GoogleTest finds this through the argument's type, so it has to stay in the same namespace as
// the struct. Without it, failures would show a dump of the struct's bytes.
void PrintTo(const SCreateCase& c, std::ostream* os)
{
    *os << c.name;
}

class CreateTimelineTable : public ProjectTest, public ::testing::WithParamInterface<SCreateCase>
{
};

} // namespace

TEST_P(CreateTimelineTable, ValidatesInOrder)
{
    const SCreateCase& c = GetParam();
    streaming.creationFlags = c.contextFlags;
    // A pointer value that cannot be real. A refused call must overwrite it with null, so that
    // callers never pick up a stale pointer.
    CNvProjTimeline* made = reinterpret_cast<CNvProjTimeline*>(0x1);
    CapturedStderr captured;
    const bool ok = Context()->CreateTimeline(c.video, c.fps, c.audio, streaming.Get(), &made, 0);
    const QByteArray log = captured.Take();
    // On refusal nothing may be left behind: no pointer, no entry in the set, and exactly one line
    // of output.
    if (c.error) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(log, QByteArray(c.error) + "\n");
        EXPECT_EQ(Context()->GetTimelineCount(), 0);
    } else {
        ASSERT_TRUE(ok) << log.constData();
        ASSERT_NE(made, nullptr);
        EXPECT_TRUE(log.isEmpty()) << log.constData();
        EXPECT_EQ(Context()->GetTimelineCount(), 1);
        EXPECT_EQ(made->GetStreamingContext(), streaming.Get());
        // Two references exist after a successful call. RemoveTimeline drops the one held by the
        // set and Release drops ours; a timeline left in the set would be reported when the
        // context is torn down.
        EXPECT_TRUE(Context()->RemoveTimeline(made));
        made->Release();
    }
}

// The limit depends on the creation flags. The rows accept 1920 × 1080 without flags and 3840 ×
// 2160 with 0x01. With 0x04 they accept 7680 × 4320 but refuse a width just 4 pixels greater.
constexpr const char* kTooLarge = "Video size is too large!";
// Meant for a numerator or denominator that is not positive, judged separately: -25 over -1 would
// make a valid 25, yet it is refused. Rates that are well formed but outside 1 to 60 have messages
// of their own.
constexpr const char* kBadFps = "Invalid video fps!";

// Rows that break two rules fix the order of the checks. A width of 0 with an odd height reports
// the zero, and 1922 × 2000 reports alignment, not size. Range limits are tested on both sides: 1
// and 60 fps pass while 1/2 and 61 fail, 16000 and 128000 Hz pass while 15999 and 128001 fail, and
// format 9 passes while 10 fails. 60000/1001 is about 59.94, so it stays below the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateTimelineTable,
    ::testing::Values(
        SCreateCase{"hd", Resolution(1920, 1080), {25, 1}, Audio(44100, 0, 2), 0, nullptr},
        SCreateCase{"above_hd_no_flags", Resolution(1920, 1084), {25, 1}, Audio(), 0, kTooLarge},
        SCreateCase{"above_hd_flag_1", Resolution(1920, 1084), {25, 1}, Audio(), 0x01, nullptr},
        SCreateCase{"uhd_flag_1", Resolution(3840, 2160), {25, 1}, Audio(), 0x01, nullptr},
        SCreateCase{"above_uhd_flag_4", Resolution(7680, 4320), {25, 1}, Audio(), 0x04, nullptr},
        SCreateCase{"above_flag_4", Resolution(7684, 4320), {25, 1}, Audio(), 0x04, kTooLarge},
        SCreateCase{"flag_80", Resolution(15360, 8640), {25, 1}, Audio(), 0x80, nullptr},
        // 65536 × 65536 is 0 in 32 bits.
        SCreateCase{"wrapping_product", Resolution(65536, 65536), {25, 1}, Audio(), 0x80, kTooLarge},
        SCreateCase{"wrapping_product_no_flags", Resolution(65536, 65536), {25, 1}, Audio(), 0, kTooLarge},
        SCreateCase{"negative_width", Resolution(-1920, 1080), {25, 1}, Audio(), 0x80, kTooLarge},
        SCreateCase{"alignment_before_size", Resolution(1922, 2000), {25, 1}, Audio(), 0,
                    "Video width must be aligned to 4 and height must be aligned to 2!"},
        SCreateCase{"odd_height", Resolution(1920, 1079), {25, 1}, Audio(), 0,
                    "Video width must be aligned to 4 and height must be aligned to 2!"},
        SCreateCase{"zero_width_odd_height", Resolution(0, 1079), {25, 1}, Audio(), 0,
                    "Video width and height can't be zero!"},
        SCreateCase{"zero_par_num", Resolution(1920, 1080, 0, 1), {25, 1}, Audio(), 0, "Invalid pixel aspect ratio!"},
        SCreateCase{"negative_par_den", Resolution(1920, 1080, 1, -1), {25, 1}, Audio(), 0,
                    "Invalid pixel aspect ratio!"},
        SCreateCase{"ntsc_60", Resolution(1920, 1080), {60000, 1001}, Audio(), 0, nullptr},
        SCreateCase{"exactly_60", Resolution(1920, 1080), {60, 1}, Audio(), 0, nullptr},
        SCreateCase{"exactly_1", Resolution(1920, 1080), {1, 1}, Audio(), 0, nullptr},
        SCreateCase{"fps_61", Resolution(1920, 1080), {61, 1}, Audio(), 0, "Video fps is too large!"},
        SCreateCase{"fps_half", Resolution(1920, 1080), {1, 2}, Audio(), 0, "Video fps is too small!"},
        SCreateCase{"fps_den_0", Resolution(1920, 1080), {25, 0}, Audio(), 0, kBadFps},
        SCreateCase{"fps_both_negative", Resolution(1920, 1080), {-25, -1}, Audio(), 0, kBadFps},
        SCreateCase{"fps_negative_den", Resolution(1920, 1080), {25, -1}, Audio(), 0, kBadFps},
        SCreateCase{"rate_16000", Resolution(1920, 1080), {25, 1}, Audio(16000), 0, nullptr},
        SCreateCase{"rate_128000", Resolution(1920, 1080), {25, 1}, Audio(128000), 0, nullptr},
        SCreateCase{"rate_15999", Resolution(1920, 1080), {25, 1}, Audio(15999), 0,
                    "Unsupported audio sampe rate! Must be in range {16000, 128000}"},
        SCreateCase{"rate_128001", Resolution(1920, 1080), {25, 1}, Audio(128001), 0,
                    "Unsupported audio sampe rate! Must be in range {16000, 128000}"},
        SCreateCase{"channels_0", Resolution(1920, 1080), {25, 1}, Audio(44100, 0, 0), 0,
                    "Unsupported audio channel count!"},
        SCreateCase{"channels_3", Resolution(1920, 1080), {25, 1}, Audio(44100, 0, 3), 0,
                    "Unsupported audio channel count!"},
        SCreateCase{"format_9", Resolution(1920, 1080), {25, 1}, Audio(44100, 9, 2), 0, nullptr},
        SCreateCase{"format_10", Resolution(1920, 1080), {25, 1}, Audio(44100, 10, 2), 0,
                    "Invalid audio sample format!"},
        SCreateCase{"format_negative", Resolution(1920, 1080), {25, 1}, Audio(44100, -1, 2), 0,
                    "Invalid audio sample format!"}),
    [](const ::testing::TestParamInfo<SCreateCase>& info) { return std::string(info.param.name); });

// With no streaming context passed, the flags of the context's owner set the size limit, and the
// timeline is created with a null streaming context.
TEST_F(ProjectTest, PixelLimitComesFromOwnerWhenNoContextIsPassed)
{
    streaming.creationFlags = 0x01;
    CNvProjTimeline* made = nullptr;
    ASSERT_TRUE(Context()->CreateTimeline(Resolution(3840, 2160), {25, 1}, Audio(), nullptr, &made, 0));
    EXPECT_EQ(made->GetStreamingContext(), nullptr);
    EXPECT_TRUE(Context()->RemoveTimeline(made));
    made->Release();
    // This context has no flag that raises the limit. It is passed explicitly, so it decides, and
    // the same size that the owner allowed is refused. The null out pointer plays no part in that.
    SFakeStreamingContext small;
    CapturedStderr captured;
    EXPECT_FALSE(Context()->CreateTimeline(Resolution(3840, 2160), {25, 1}, Audio(), small.Get(), nullptr, 0));
    EXPECT_EQ(captured.Take(), QByteArray("Video size is too large!\n"));
}

// Follows the references of two timelines: one held only by the context's set, the other by the
// set and by the test.
TEST_F(ProjectTest, TimelineWithoutOutPointerIsHeldBySetAndRemovable)
{
    ASSERT_TRUE(Context()->CreateTimeline(Resolution(1280, 720), {30, 1}, Audio(), streaming.Get(), nullptr, 0));
    EXPECT_EQ(Context()->GetTimelineCount(), 1);
    CNvProjTimeline* t = MakeTimeline();
    EXPECT_EQ(t->RefCount(), 2) << "the set's reference and ours";
    EXPECT_TRUE(Context()->RemoveTimeline(t));
    // Removal tells the host once to invalidate the timeline. The second removal below finds
    // nothing in the set and must not notify again.
    EXPECT_EQ(host.Invalidations(t), 1);
    EXPECT_TRUE(t->IsDetached());
    EXPECT_EQ(t->RefCount(), 1);
    EXPECT_FALSE(Context()->RemoveTimeline(t)) << "no longer in the set";
    EXPECT_EQ(host.Invalidations(t), 1);
    EXPECT_FALSE(Context()->RemoveTimeline(nullptr));
    EXPECT_EQ(Context()->GetTimelineCount(), 1);
    // Drops the last reference to t, so t must not be used after this. It happens before the
    // context goes away, which then has only the first timeline left to free.
    timeline.Reset();
    context.reset(); // the set held the only reference of the first timeline
}

TEST_F(ProjectTest, TeardownReportsAndDetachesLiveTimelines)
{
    // Both t and the track are held by the test beyond the context's life, which is what makes the
    // teardown report and detach them instead of freeing them.
    CNvProjTimeline* t = MakeTimeline();
    CNvProjVideoTrack* track = nullptr;
    t->AppendVideoTrack(&track);
    CapturedStderr captured;
    context.reset();
    EXPECT_EQ(captured.Take(), QByteArray("There are still 1 timeline object(s) undestroyed!\n"));
    // Detaching reaches down to the tracks. The track no longer names a timeline, so code holding
    // on to one has to expect null there.
    EXPECT_TRUE(t->IsDetached());
    EXPECT_TRUE(track->IsDetached());
    EXPECT_EQ(track->GetTimeline(), nullptr);
    track->Release();
    // Detached objects refuse quietly.
    captured.Take();
    // Teardown may already have notified the host, so the test remembers the count and only checks
    // that the calls below add nothing to it.
    const int invalidations = host.Invalidations(t);
    // Each call on a detached timeline answers with its own failure value: -1 for an index, false,
    // null, or a count of 0. None of them logs or reaches the host.
    EXPECT_EQ(t->AppendVideoTrack(nullptr), -1);
    EXPECT_FALSE(t->RemoveVideoTrack(0));
    EXPECT_FALSE(t->ChangeVideoSize(1280, 720, false));
    EXPECT_FALSE(t->AddBuiltinTimelineVideoFx(0, 10, "Test Fx", nullptr));
    EXPECT_EQ(t->CreateVideoAppFxInstance("Test Fx"), nullptr);
    EXPECT_EQ(t->CreateDefaultVideoTransitionInstance(), nullptr);
    EXPECT_EQ(t->GetFirstTimelineVideoFx(), nullptr);
    EXPECT_EQ(t->GetVideoTrackCount(), 0);
    t->NotifyTimelineChanged(t);
    EXPECT_EQ(captured.Take(), QByteArray());
    EXPECT_EQ(host.Invalidations(t), invalidations);
}

TEST_F(ProjectTest, DetachReportsToTheStreamingContextOnce)
{
    CNvProjTimeline* t = MakeTimeline();
    CNvProjVideoTrack* track = nullptr;
    t->AppendVideoTrack(&track);
    // Removing the track detaches it and tells the host. The reference from AppendVideoTrack keeps
    // the object alive, so it can be detached a second time below.
    EXPECT_TRUE(t->RemoveVideoTrack(0));
    ASSERT_EQ(host.detached.size(), 1);
    // The host's list holds base class pointers, so the track is converted before the addresses
    // are compared.
    EXPECT_EQ(host.detached.at(0), static_cast<CNvProjObject*>(track));
    track->Detach(streaming.Get());
    EXPECT_EQ(host.detached.size(), 1) << "detaching is one-way";
    track->Release();
}

TEST_F(ProjectTest, RegistriesCreateInstancesByName)
{
    // Adopt is used because the create call already returns a reference for the caller. Taking
    // another one here would leak the instance.
    CNvComPtr<CNvAppFxInstance> video = CNvComPtr<CNvAppFxInstance>::Adopt(Context()->CreateVideoAppFxInstance("Fade"));
    ASSERT_TRUE(video);
    EXPECT_EQ(video->GetDesc()->GetName(), CNvString("Fade"));
    EXPECT_EQ(video->GetAssetPackageManager(), Context()->GetAssetPackageManager());
    video->Close();
    CNvComPtr<CNvAppFxInstance> audio =
        CNvComPtr<CNvAppFxInstance>::Adopt(Context()->CreateAudioAppFxInstance("Audio Fading"));
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->GetAssetPackageManager(), nullptr) << "audio instances carry no package manager";
    // Video and audio effects live in separate registries. A name known to one is unknown to the
    // other, in both directions, as the failed creation of "Fade" as audio shows below.
    EXPECT_NE(Context()->GetVideoAppFxDesc("Storyboard"), nullptr);
    EXPECT_EQ(Context()->GetVideoAppFxDesc("Audio Fading"), nullptr);

    CapturedStderr captured;
    // Creating by an unknown name logs a message, while merely looking up a descriptor does not. A
    // caller can therefore probe for an effect without filling the log.
    EXPECT_EQ(Context()->CreateVideoAppFxInstance("No Such Fx"), nullptr);
    EXPECT_EQ(captured.Take(), QByteArray("Unknown video AppFx name No Such Fx\n"));
    EXPECT_EQ(Context()->CreateAudioAppFxInstance("Fade"), nullptr);
    EXPECT_EQ(captured.Take(), QByteArray("Unknown audio AppFx name Fade\n"));
    EXPECT_EQ(Context()->CreateVideoAppFxInstance(nullptr), nullptr);
    EXPECT_EQ(Context()->CreateAudioAppFxInstance(nullptr), nullptr);
    EXPECT_EQ(Context()->GetVideoAppFxDesc("nothing"), nullptr);
    EXPECT_EQ(captured.Take(), QByteArray()) << "null names and descriptor look-ups are silent";

    CNvProjTimeline* t = MakeTimeline();
    CNvComPtr<CNvAppFxInstance> transition =
        CNvComPtr<CNvAppFxInstance>::Adopt(t->CreateDefaultVideoTransitionInstance());
    ASSERT_TRUE(transition);
    EXPECT_EQ(transition->GetDesc()->GetName(), CNvString("Fade"));
    transition->Close();
    CNvComPtr<CNvAppFxInstance> fade = CNvComPtr<CNvAppFxInstance>::Adopt(t->CreateDefaultAudioTransitionInstance());
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->GetDesc()->GetName(), CNvString("Audio Fading"));
}

// Failures while the registries are being built are logged and skipped; they do not stop the
// remaining effects or plugins from being registered.
TEST_F(ProjectTest, RegistryBuildLogsFailedDescriptorsAndKeepsFirstPlugin)
{
    // One bad entry for each registry, added before the first Context() call. Later changes to the
    // catalogue would come too late for the build.
    catalogue.video.append({"Broken Fx", 0xE3, 0, true});
    catalogue.audio.append({"Broken Audio", 0x01, 0, true});
    plugins.plugins = {{"blur", true}, {"broken", false}, {"blur", true}, {"glow", true}};
    CapturedStderr captured;
    // Called only for its effect: this builds the context and both registries, and the output is
    // checked next. Video entries are handled before audio ones.
    Context();
    EXPECT_EQ(captured.Take(), QByteArray("Unrecognized AppFx: Broken Fx\n"
                                          "Failed to create video AppFx descriptor of Broken Fx\n"
                                          "Unrecognized AppFx: Broken Audio\n"
                                          "Failed to create audio AppFx descriptor of Broken Audio\n"));
    // Four plugins are offered but the descriptor they register against is created only once and
    // shared. All four are tried, including the one that fails and the duplicate.
    EXPECT_EQ(catalogue.pluginEffectDescriptors, 1);
    EXPECT_EQ(plugins.registeredAgainst,
              (CNvList<CNvByteArray>{"plugin video fx", "plugin video fx", "plugin video fx", "plugin video fx"}));
    CNvAppFxDesc* blur = Context()->GetVideoAppFxDesc("plugin:blur");
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(Context()->GetVideoAppFxDesc("plugin:broken"), nullptr);
    EXPECT_NE(Context()->GetVideoAppFxDesc("plugin:glow"), nullptr);
    // The single reference is the registry's own, so looking a descriptor up does not add one.
    // Callers get a borrowed pointer and must not release it.
    EXPECT_EQ(blur->RefCount(), 1) << "the second \"blur\" was dropped, the first kept";
}

TEST_F(ProjectTest, NothingRegisteredMeansEmptyRegistriesAndNoPackages)
{
    // These have to be cleared before the context exists, since it is built from whatever is
    // registered at that point.
    NvSetAppFxCatalogue(nullptr);
    NvSetPluginHost(nullptr);
    NvSetAssetPackageManagerFactory(nullptr);
    CapturedStderr captured;
    CNvProjTimeline* t = MakeTimelineOfDuration(10000000);
    EXPECT_EQ(Context()->CreateVideoAppFxInstance("Storyboard"), nullptr);
    EXPECT_EQ(captured.Take(), QByteArray("Unknown video AppFx name Storyboard\n"));
    // Even without a factory there is a package manager object, so callers need no null check. It
    // knows no packages, and the id below is refused with a message.
    ASSERT_NE(Context()->GetAssetPackageManager(), nullptr);
    EXPECT_FALSE(t->AddPackagedTimelineVideoFx(0, 1000, "sb2", nullptr));
    EXPECT_EQ(captured.Take(), QByteArray("Invalid asset package id sb2\n"));
}

TEST_F(ProjectTest, FontFileRegisteredOnceAndFailuresRetried)
{
    const QString font = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    ASSERT_TRUE(QFile::exists(font)) << "fonts-noto-cjk is a test dependency";
    const CNvString family = Context()->RegisterFontFile(font);
    EXPECT_FALSE(family.isEmpty());
    // Counts the attempts that reached the font host. The second registration of the same path
    // returns the same family name without raising it.
    EXPECT_EQ(fonts.added, 1);
    EXPECT_EQ(Context()->RegisterFontFile(font), family);
    EXPECT_EQ(fonts.added, 1) << "the second registration is served from the cache";

    const QString missing = TestHome() + "/no-font.ttf";
    CapturedStderr captured;
    EXPECT_EQ(Context()->RegisterFontFile(missing), CNvString());
    EXPECT_EQ(Context()->RegisterFontFile(missing), CNvString());
    // One attempt for the good font and two for the missing one. Failures are not remembered, so a
    // font file that appears later can still be registered.
    EXPECT_EQ(fonts.added, 3) << "a failing file is tried again";
    EXPECT_EQ(captured.Take(), ("Failed to open font file: " + missing + "\nFailed to open font file: " + missing + "\n").toUtf8());
    EXPECT_EQ(Context()->RegisterFontFile(CNvString()), CNvString());
    EXPECT_EQ(fonts.added, 3);
}

TEST_F(ProjectTest, CaptionModeSelectsResourceAndMissingTextIsRetried)
{
    // Without the resources every text is empty, and is looked for again on each call.
    EXPECT_EQ(Context()->GetDefaultCaptionDescription(), CNvString());
    EXPECT_EQ(Context()->GetDefaultCaptionContextDescription(), CNvString());
    EXPECT_EQ(Context()->GetThemeEndingDescription(), CNvString());

    const QString folder = MakeTempDir("storyboards");
    const QStringList files{"default-caption.xml", "no-fade-caption.xml", "default-caption-context.xml",
                            "theme-ending.xml"};
    // Each file contains its own name, so the text that comes back shows which resource was read.
    for (const QString& f : files)
        ASSERT_TRUE(WriteFileBytes(folder + "/" + f, ("<storyboard name=\"" + f + "\"/>").toUtf8()));
    QString error;
    // Compiles the files into a Qt resource bundle and registers it while the test runs. The
    // context already exists by now, which is needed to show that texts are read on demand.
    const QString bundle =
        RegisterResourceBundle(VANTREL_RCC_PATH, folder, "storyboards", "/appfx/storyboard", files, &error);
    ASSERT_FALSE(bundle.isEmpty()) << error.toStdString();

    // The same call returned an empty text above. Getting the content now proves that the earlier
    // miss was not cached.
    EXPECT_EQ(Context()->GetDefaultCaptionDescription(), CNvString("<storyboard name=\"default-caption.xml\"/>"));
    EXPECT_EQ(Context()->GetDefaultCaptionContextDescription(),
              CNvString("<storyboard name=\"default-caption-context.xml\"/>"));
    EXPECT_EQ(Context()->GetThemeEndingDescription(), CNvString("<storyboard name=\"theme-ending.xml\"/>"));
    Context()->SetDefaultCaptionMode(256); // low byte 0: no fade
    EXPECT_EQ(Context()->GetDefaultCaptionDescription(), CNvString("<storyboard name=\"no-fade-caption.xml\"/>"));
    // 257 has a low byte of 1, so the fading caption is back. Switching there and back also shows
    // that the text of one mode is not served for the other.
    Context()->SetDefaultCaptionMode(257);
    EXPECT_EQ(Context()->GetDefaultCaptionDescription(), CNvString("<storyboard name=\"default-caption.xml\"/>"));
    // Resources are registered for the whole process, so leaving the bundle in place would let
    // other tests find texts they expect to be missing.
    QResource::unregisterResource(bundle);
}

TEST_F(ProjectTest, MediaInformationComesThroughTheHost)
{
    QString error;
    // Generates one second of 64 × 48 video. The small, known width is then compared with what the
    // probe reports.
    const QString clip = MediaFixture({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1", "-c:v", "mpeg4"},
                                      "project-probe.mp4", &error);
    ASSERT_FALSE(clip.isEmpty()) << error.toStdString();
    SNvAVFileInfo info{};
    EXPECT_TRUE(Context()->GetAVFileInfo(clip, &info));
    EXPECT_EQ(info.mediaKind, NV_MEDIA_KIND_VIDEO);
    EXPECT_EQ(info.videoStream.width, 64);
    EXPECT_EQ(host.probes, 1);
    INvAVFileExtraInfo* extra = nullptr;
    // The extra information comes back with a reference that belongs to the caller, hence the
    // Release below.
    EXPECT_TRUE(Context()->DetectVideoFileKeyframeInterval(clip, false, &extra));
    ASSERT_NE(extra, nullptr);
    extra->Release();
    EXPECT_FALSE(Context()->GetAVFileInfo(TestHome() + "/missing.mp4", &info));
    // The context was created while a host was registered, and the same file was readable a moment
    // ago. The call now fails, so the host is looked up on each request and not remembered.
    NvSetProjStreamingHost(nullptr);
    EXPECT_FALSE(Context()->GetAVFileInfo(clip, &info)) << "no host, no information";
}
