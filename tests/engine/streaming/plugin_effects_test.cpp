// Effect plug-ins through the streaming context: bundles of the plug-in folder appear in the
// catalogue as "plugin:<identifier>", render as clip filters in grabbed frames and in an export
// read back through the engine, and as transitions driven by their progress; a plug-in that skips
// itself passes its input through, and a frame loan it does not give back is reported.

#include "engine/plugins/plux_host.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_transition.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/engine/streaming/context_fixture.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace vantrel::test;

namespace {

// The 64x48 test clips have the same 4:3 shape as this frame, a fifth of its size each way, so a
// scaled clip leaves no bars and even pixel (1, 1) shows clip colour.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// canonicalPath resolves symbolic links and gives an empty string for a folder that does not
// exist.
QString BundleDir(const char* group)
{
    return QDir(QStringLiteral(VANTREL_TEST_BUNDLE_DIR "/") + QLatin1String(group)).canonicalPath();
}

// Asks a plug-in that is already in the process how often it was called with an action. The result
// is -1 when the library is not loaded or does not export the counter, so callers should compare
// two readings instead of trusting one.
int32_t ActionCount(const QString& bundle, int32_t action)
{
    // RTLD_NOLOAD only finds a library that is already loaded. Without it a bundle the host never
    // opened would be loaded here, and its fresh counters would look like a real answer.
    void* library = dlopen(QFile::encodeName(bundle).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!library)
        return -1;
    auto count = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(library, "pluxTestActionCount"));
    const int32_t result = count ? count(action) : -1;
    // Even with RTLD_NOLOAD a successful dlopen adds a reference; this gives it back so that the
    // host's own unload still works.
    dlclose(library);
    return result;
}

// Runs the event loop on the calling thread until the condition holds. The sleep alone makes
// 120000 rounds last at least two minutes before it gives up. The condition is evaluated once more
// for the result, so it must bear being asked repeatedly.
template <typename Condition> bool PumpUntil(Condition condition)
{
    for (int i = 0; i < 120000 && !condition(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        NvSleepMilliseconds(1);
    }
    return condition();
}

// Three seconds of one colour. Full chroma resolution and a quantiser of 0 keep the encode from
// shifting the colour, which lets the tests use narrow tolerances.
QString ColourClip(const char* colour, const char* name)
{
    return RequiredMediaFixture({"-f", "lavfi", "-i", QStringLiteral("color=c=%1:size=64x48:rate=25").arg(colour),
                                 "-t", "3", "-c:v", "libx264", "-pix_fmt", "yuv444p", "-qp", "0"},
                                QString::fromLatin1(name));
}

// Compares channel by channel, limits included, and ignores alpha. With 207 expected and a
// tolerance of 3, values from 204 to 210 pass.
bool Near(QRgb a, int r, int g, int b, int tolerance)
{
    return std::abs(qRed(a) - r) <= tolerance && std::abs(qGreen(a) - g) <= tolerance &&
           std::abs(qBlue(a) - b) <= tolerance;
}

// A streaming context whose plug-in host loads one test folder.
class PluginEffectsTest : public ::testing::Test
{
protected:
    void Open(const char* group)
    {
        // The folder list and the factory are process-wide settings, so both are set before Init
        // for this test's group and do not depend on what an earlier test left.
        NvSetPluginFolders({BundleDir(group)});
        NvSetStreamingComponentFactory(nullptr);
        context = CNvStreamingContext::Init(nullptr, 0);
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(context->CreateTimeline(SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, 0}, SNvRational{25, 1},
                                            SNvAudioResolution{48000, 0, 2}, &timeline, 0));
        timeline->AppendVideoTrack(&track);
        ASSERT_NE(track, nullptr);
    }
    // Runs after a failed assertion too, hence the null checks. The timeline leaves the context
    // before its last reference here is dropped, and the context closes after both. Emptying the
    // folder list keeps this group out of the next test.
    void TearDown() override
    {
        if (track)
            track->Release();
        if (context && timeline) {
            context->RemoveTimeline(timeline);
            timeline->Release();
        }
        if (context)
            CNvStreamingContext::Close();
        NvSetPluginFolders({});
    }
    // Returns a borrowed pointer that is good only while the track holds the clip. It is null when
    // the append failed or the clip is not a video clip.
    CNvProjVideoClip* Append(const QString& path)
    {
        CNvProjClip* added = nullptr;
        EXPECT_GE(track->AppendClip(path, &added), 0);
        auto* video = dynamic_cast<CNvProjVideoClip*>(added);
        if (added)
            added->Release(); // the track keeps it
        return video;
    }

    CNvStreamingContext* context = nullptr;
    // The timeline and the track each carry a reference that TearDown releases; the context is
    // ended through the static Close instead.
    CNvProjTimeline* timeline = nullptr;
    CNvProjVideoTrack* track = nullptr;
};

TEST_F(PluginEffectsTest, TheInvertFilterInvertsPreviewAndExport)
{
    VANTREL_REQUIRE_GL();
    const QString colour = ColourClip("0x3070c0", "plugin_colour_3s.mp4");
    ASSERT_FALSE(colour.isEmpty());
    Open("good");
    CNvProjContext* project = context->GetProjectContext();
    ASSERT_NE(project, nullptr);
    EXPECT_NE(project->GetVideoAppFxDesc("plugin:test.invert"), nullptr);
    EXPECT_NE(project->GetVideoAppFxDesc("plugin:test.mix"), nullptr);
    EXPECT_NE(project->GetVideoAppFxDesc("plugin:test.pass"), nullptr);
    ASSERT_TRUE(project->GetVideoAppFxDesc("plugin:test.mix")->IsTransition());

    CNvProjVideoClip* video = Append(colour);
    ASSERT_NE(video, nullptr);
    const QPoint centre(kWidth / 2, kHeight / 2);
    // Times are in microseconds, so this is the frame at 0.5 s. The expected values come from this
    // unfiltered grab and not from the nominal colour, which takes the engine's own colour
    // conversion out of the comparison.
    const QImage plain = context->GrabImageFromTimeline(timeline, 500000, 1, 1, 0);
    ASSERT_FALSE(plain.isNull());
    const QRgb source = plain.pixel(centre);

    CNvProjVideoFx* fx = nullptr;
    ASSERT_TRUE(video->AppendBuiltinFx(QStringLiteral("plugin:test.invert"), &fx, 0, -1));
    fx->Release();
    const QImage inverted = context->GrabImageFromTimeline(timeline, 500000, 1, 1, 0);
    ASSERT_FALSE(inverted.isNull());
    // For the nominal 0x3070c0, which is 48, 112, 192, the inverse is 207, 143, 63.
    EXPECT_TRUE(Near(inverted.pixel(centre), 255 - qRed(source), 255 - qGreen(source), 255 - qBlue(source), 3))
        << std::hex << inverted.pixel(centre) << " source " << source;
    // A corner as well as the centre, to show that the filter covers the whole picture.
    EXPECT_TRUE(Near(inverted.pixel(1, 1), 255 - qRed(source), 255 - qGreen(source), 255 - qBlue(source), 3));

    // The export, read back through the engine.
    CallLog log;
    RecordingAppCallback app{&log};
    context->SetCallback(&app);
    app.names[timeline] = "t";
    const QString path = MakeTempDir("plugin-export") + "/inverted.mp4";
    // Only the first second is exported; the read-back at 0.5 s falls in the middle of it.
    ASSERT_TRUE(context->CompileTimeline(timeline, 0, 1000000, path, 0, 0, 1.0f, {}, 0));
    ASSERT_TRUE(PumpUntil([&] { return log.Count("app OnCompileFinished") > 0; }));
    // The callback object is a local of this test while the context lives on until TearDown, so it
    // must be unhooked first.
    context->SetCallback(nullptr);

    CNvProjTimeline* readBack = nullptr;
    // The second timeline has no filter. An inverted colour in its grab can therefore only come
    // from the exported file.
    ASSERT_TRUE(context->CreateTimeline(SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, 0}, SNvRational{25, 1},
                                        SNvAudioResolution{48000, 0, 2}, &readBack, 0));
    CNvProjVideoTrack* readTrack = nullptr;
    readBack->AppendVideoTrack(&readTrack);
    ASSERT_NE(readTrack, nullptr);
    ASSERT_EQ(readTrack->AppendClip(path, nullptr), 0);
    const QImage exported = context->GrabImageFromTimeline(readBack, 500000, 1, 1, 0);
    ASSERT_FALSE(exported.isNull());
    // The tolerance is wider than for the preview because the picture has also been through the
    // exported file.
    EXPECT_TRUE(Near(exported.pixel(centre), 255 - qRed(source), 255 - qGreen(source), 255 - qBlue(source), 8))
        << std::hex << exported.pixel(centre) << " source " << source;
    readTrack->Release();
    context->RemoveTimeline(readBack);
    readBack->Release();
}

TEST_F(PluginEffectsTest, TheMixTransitionFollowsItsProgress)
{
    VANTREL_REQUIRE_GL();
    const QString red = ColourClip("0xc02010", "plugin_red_3s.mp4");
    const QString blue = ColourClip("0x1040e0", "plugin_blue_3s.mp4");
    ASSERT_FALSE(red.isEmpty());
    ASSERT_FALSE(blue.isEmpty());
    Open("good");
    ASSERT_NE(Append(red), nullptr);
    ASSERT_NE(Append(blue), nullptr);
    const QPoint centre(kWidth / 2, kHeight / 2);
    // Both reference colours are taken before the transition exists, at times outside its later
    // span: 0.5 s in the first clip and 5.5 s, which is 2.5 s into the second.
    const QRgb a = context->GrabImageFromTimeline(timeline, 500000, 1, 1, 0).pixel(centre);
    const QRgb b = context->GrabImageFromTimeline(timeline, 5500000, 1, 1, 0).pixel(centre);
    CNvProjVideoTransition* transition = nullptr;
    ASSERT_TRUE(track->SetBuiltinTransition(0, "plugin:test.mix", &transition));
    ASSERT_NE(transition, nullptr);
    // 0.8 s around the cut at 3 s: 2.6 s to 3.4 s; frames at 2.8 s and 3.2 s are a quarter and three
    // quarters through.
    transition->SetDuration(800000, 0);
    transition->Release();
    for (const auto& row : {std::make_pair(2800000, 0.25), std::make_pair(3200000, 0.75)}) {
        const QImage grabbed = context->GrabImageFromTimeline(timeline, row.first, 1, 1, 0);
        ASSERT_FALSE(grabbed.isNull());
        const double p = row.second;
        // Linear blend, rounded to the nearest value. For nominal reds of 192 and 16, a quarter
        // through gives 144 + 4 = 148 and three quarters gives 48 + 12 = 60, so a progress running
        // backwards would fail both rows.
        auto mix = [p](int from, int to) { return int(from * (1 - p) + to * p + 0.5); };
        EXPECT_TRUE(Near(grabbed.pixel(centre), mix(qRed(a), qRed(b)), mix(qGreen(a), qGreen(b)),
                         mix(qBlue(a), qBlue(b)), 4))
            << "at " << row.first << ": " << std::hex << grabbed.pixel(centre) << " from " << a << " to " << b;
    }
}

TEST_F(PluginEffectsTest, AnIdentityPassesTheInputThroughWithoutARender)
{
    VANTREL_REQUIRE_GL();
    const QString colour = ColourClip("0x3070c0", "plugin_colour_3s.mp4");
    ASSERT_FALSE(colour.isEmpty());
    Open("good");
    CNvProjVideoClip* video = Append(colour);
    ASSERT_NE(video, nullptr);
    const QPoint centre(kWidth / 2, kHeight / 2);
    const QRgb plain = context->GrabImageFromTimeline(timeline, 500000, 1, 1, 0).pixel(centre);
    const QString bundle = BundleDir("good") + QStringLiteral("/plux_pass.so");
    // Both counts are read after the plain grab and before the filter is added, so that only the
    // filtered grab can change them.
    const int32_t renders = ActionCount(bundle, PluxActionRender);
    const int32_t identities = ActionCount(bundle, PluxActionIsIdentity);
    CNvProjVideoFx* fx = nullptr;
    ASSERT_TRUE(video->AppendBuiltinFx(QStringLiteral("plugin:test.pass"), &fx, 0, -1));
    fx->Release();
    const QImage grabbed = context->GrabImageFromTimeline(timeline, 500000, 1, 1, 0);
    ASSERT_FALSE(grabbed.isNull());
    EXPECT_TRUE(Near(grabbed.pixel(centre), qRed(plain), qGreen(plain), qBlue(plain), 1));
    // This check must stay beside the next one: if the bundle were not loaded, every count would
    // be -1 and the equality of the render counts would hold for nothing.
    EXPECT_GT(ActionCount(bundle, PluxActionIsIdentity), identities);
    EXPECT_EQ(ActionCount(bundle, PluxActionRender), renders);
}

// The plug-in tells the host the order of its output rows (frame property 6009): rows written as
// they came but told to be in the other order must come out upside down.
TEST_F(PluginEffectsTest, TheOutputOrientationIsThePluginsWord)
{
    VANTREL_REQUIRE_GL();
    // The box covers rows 0 to 23 of 48, giving a blue upper half over a red lower one.
    const QString halves = RequiredMediaFixture(
        {"-f", "lavfi", "-i",
         "color=c=0xc03020:size=64x48:rate=25,drawbox=x=0:y=0:w=64:h=24:color=0x2050d0:t=fill", "-t", "3",
         "-c:v", "libx264", "-pix_fmt", "yuv444p", "-qp", "0"},
        QStringLiteral("plugin_halves_3s.mp4"));
    ASSERT_FALSE(halves.isEmpty());
    Open("orientation");
    CNvProjVideoClip* video = Append(halves);
    ASSERT_NE(video, nullptr);
    // Rows 60 and 180 lie in the middle of each half, well away from the edge at row 120 where
    // scaling blends the colours.
    const QPoint top(kWidth / 2, kHeight / 4), bottom(kWidth / 2, kHeight * 3 / 4);
    const QImage plain = context->GrabImageFromTimeline(timeline, 500000, 1, 1, 0);
    ASSERT_FALSE(plain.isNull());
    // If the halves looked alike, a flip could not be seen; at least one channel has to differ by
    // more than 40.
    ASSERT_FALSE(Near(plain.pixel(top), qRed(plain.pixel(bottom)), qGreen(plain.pixel(bottom)),
                      qBlue(plain.pixel(bottom)), 40));

    CNvProjVideoFx* fx = nullptr;
    ASSERT_TRUE(video->AppendBuiltinFx(QStringLiteral("plugin:test.flipclaim"), &fx, 0, -1));
    fx->Release();
    const QImage flipped = context->GrabImageFromTimeline(timeline, 500000, 1, 1, 0);
    ASSERT_FALSE(flipped.isNull());
    // Inverted as well: the bundle's render is its invert.
    for (const auto& [at, from] : {std::make_pair(top, bottom), std::make_pair(bottom, top)}) {
        const QRgb source = plain.pixel(from);
        EXPECT_TRUE(Near(flipped.pixel(at), 255 - qRed(source), 255 - qGreen(source), 255 - qBlue(source), 3))
            << std::hex << flipped.pixel(at) << " at y " << std::dec << at.y();
    }
}

TEST_F(PluginEffectsTest, ALoanNotGivenBackIsReportedAndTheRenderStands)
{
    VANTREL_REQUIRE_GL();
    const QString colour = ColourClip("0x3070c0", "plugin_colour_3s.mp4");
    ASSERT_FALSE(colour.isEmpty());
    Open("render_bad");
    CNvProjVideoClip* video = Append(colour);
    ASSERT_NE(video, nullptr);
    const QPoint centre(kWidth / 2, kHeight / 2);
    const QRgb plain = context->GrabImageFromTimeline(timeline, 500000, 1, 1, 0).pixel(centre);

    // Capturing starts after the plain grab, so the message has to come from adding or rendering
    // the leaking filter.
    CapturedStderr err;
    CNvProjVideoFx* fx = nullptr;
    ASSERT_TRUE(video->AppendBuiltinFx(QStringLiteral("plugin:test.leak"), &fx, 0, -1));
    fx->Release();
    const QImage leaked = context->GrabImageFromTimeline(timeline, 500000, 1, 1, 0);
    ASSERT_FALSE(leaked.isNull());
    EXPECT_TRUE(err.Take().contains("Pin video frame leaked!"));
    // The report does not cost the picture: the plug-in's inverted output is still what the grab
    // returns.
    EXPECT_TRUE(Near(leaked.pixel(centre), 255 - qRed(plain), 255 - qGreen(plain), 255 - qBlue(plain), 3));
}

} // namespace
