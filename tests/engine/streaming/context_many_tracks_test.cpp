// More video tracks than the compositor takes in one render, through the streaming context with the
// engine's real components: the tracks are stacked in turns, so the top tracks show, and the
// tracks below them show through where the top pictures are transparent.

#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/engine/streaming/context_fixture.h"
#include "tests/support/capture_stderr.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace vantrel::test;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

// An opaque clip of one colour.
QString ColourClip(const char* colour, int seconds)
{
    return RequiredMediaFixture({"-f", "lavfi", "-i",
                                 QStringLiteral("color=c=%1:size=64x48:rate=25").arg(QLatin1String(colour)), "-t",
                                 QString::number(seconds), "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                                QStringLiteral("many_tracks_%1_%2s.mp4").arg(QLatin1String(colour)).arg(seconds));
}

// A clip of one colour on its right half, transparent on its left half.
QString HalfClip(const char* colour, int seconds)
{
    return RequiredMediaFixture(
        {"-f", "lavfi", "-i", QStringLiteral("color=c=%1:size=64x48:rate=25").arg(QLatin1String(colour)), "-t",
         QString::number(seconds), "-vf",
         "format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='if(lt(X,W/2),0,255)'", "-c:v", "ffv1"},
        QStringLiteral("many_tracks_half_%1_%2s.mkv").arg(QLatin1String(colour)).arg(seconds));
}

struct SColour
{
    int r, g, b;
};

void ExpectColour(const QImage& image, QPoint at, SColour want, const char* what)
{
    const QRgb pixel = image.pixel(at);
    EXPECT_NEAR(qRed(pixel), want.r, 48) << what;
    EXPECT_NEAR(qGreen(pixel), want.g, 48) << what;
    EXPECT_NEAR(qBlue(pixel), want.b, 48) << what;
    EXPECT_EQ(qAlpha(pixel), 255) << what;
}

} // namespace

TEST(ContextManyTracks, EveryTrackShowsPastTheCompositorsInputLimit)
{
    VANTREL_REQUIRE_GL();
    // Track 0: blue for 3 s; tracks 1 .. n-3: grey for 1 s; track n-2: green right half for 2 s;
    // the top track: red right half for 1 s.
    const QString blue = ColourClip("blue", 3);
    const QString grey = ColourClip("gray", 1);
    const QString green = HalfClip("lime", 2);
    const QString red = HalfClip("red", 1);
    ASSERT_FALSE(blue.isEmpty() || grey.isEmpty() || green.isEmpty() || red.isEmpty());
    const SColour kBlue{0, 0, 255}, kGrey{128, 128, 128}, kGreen{0, 255, 0}, kRed{255, 0, 0};

    for (int trackCount : {33, 40}) {
        SCOPED_TRACE(trackCount);
        NvSetStreamingComponentFactory(nullptr); // the engine's real components
        CNvStreamingContext* context = CNvStreamingContext::Init(nullptr, 0);
        ASSERT_NE(context, nullptr);
        CNvProjTimeline* timeline = nullptr;
        ASSERT_TRUE(context->CreateTimeline(SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, 0}, SNvRational{25, 1},
                                            SNvAudioResolution{48000, 0, 2}, &timeline, 0));
        for (int i = 0; i < trackCount; ++i) {
            CNvProjVideoTrack* track = nullptr;
            timeline->AppendVideoTrack(&track);
            ASSERT_NE(track, nullptr);
            const QString& path = i == 0                ? blue
                                  : i == trackCount - 1 ? red
                                  : i == trackCount - 2 ? green
                                                        : grey;
            EXPECT_EQ(track->AppendClip(path, nullptr), 0) << i;
            track->Release();
        }

        CapturedStderr logged;
        const QPoint left(kWidth / 4, kHeight / 2), right(3 * kWidth / 4, kHeight / 2);
        const QImage first = context->GrabImageFromTimeline(timeline, 500000, 1, 1, 0);
        ASSERT_FALSE(first.isNull());
        ExpectColour(first, right, kRed, "top track at 0.5 s");
        ExpectColour(first, left, kGrey, "middle tracks under the transparent halves at 0.5 s");
        const QImage second = context->GrabImageFromTimeline(timeline, 1500000, 1, 1, 0);
        ASSERT_FALSE(second.isNull());
        ExpectColour(second, right, kGreen, "second track from the top at 1.5 s");
        ExpectColour(second, left, kBlue, "bottom track at 1.5 s");
        const QByteArray text = logged.Take();
        EXPECT_EQ(text.count("Exceed input frame count limit of compositor!"), 0) << text.constData();

        context->RemoveTimeline(timeline);
        timeline->Release();
        CNvStreamingContext::Close();
    }
}
