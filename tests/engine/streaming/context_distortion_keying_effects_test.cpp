// The distortion, ink, line, keying and shape effects on clips through the engine: each catalogue
// effect added by its display name to a generated clip of a timeline, its parameters set through
// the wrapper, gives the grabbed picture a host computation predicts; green-screen footage keys
// out; every catalogue row of these effects makes its effect.

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_horror.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/engine/streaming/context_fixture.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace vantrel::test;

namespace {

// Both dimensions are five times those of the 64 × 48 fixtures, so a clip fills the frame without
// borders and a fixture pixel covers a 5 × 5 block.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// A constructor cannot use ASSERT, which returns from its function with a value, so failures here
// are only EXPECTs. A test must assert that video is not null before it goes on, since that
// pointer is set last.
struct STimelineRig
{
    explicit STimelineRig(const QString& media)
    {
        // Set before Init, so that the context is made over the engine's real components.
        NvSetStreamingComponentFactory(nullptr);
        context = CNvStreamingContext::Init(nullptr, 0);
        EXPECT_NE(context, nullptr);
        if (!context)
            return;
        EXPECT_TRUE(context->CreateTimeline(SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, 0},
                                            SNvRational{25, 1}, SNvAudioResolution{48000, 0, 2}, &timeline,
                                            0));
        timeline->AppendVideoTrack(&track);
        CNvProjClip* added = nullptr;
        EXPECT_EQ(track->AppendClip(media, &added), 0);
        // AppendClip hands out a reference that the caller must give back; the smart pointer takes
        // it over here.
        clip = CNvComPtr<CNvProjClip>::Adopt(added);
        // A borrowed view of the same clip, valid while clip holds its reference, and null if the
        // media did not become a video clip.
        video = dynamic_cast<CNvProjVideoClip*>(clip.Get());
    }
    // Gives things back from the inside out: clip, track, timeline, then the context they were
    // made in. The null checks cover a constructor that returned early.
    ~STimelineRig()
    {
        clip.Reset();
        if (track)
            track->Release();
        if (context && timeline) {
            context->RemoveTimeline(timeline);
            timeline->Release();
        }
        if (context)
            CNvStreamingContext::Close();
    }
    // The time is in microseconds, so 3500000 is 3.5 s into the timeline.
    QImage Grab(int64_t at) { return context->GrabImageFromTimeline(timeline, at, 1, 1, 0); }

    CNvStreamingContext* context = nullptr;
    CNvProjTimeline* timeline = nullptr;
    CNvProjVideoTrack* track = nullptr;
    CNvComPtr<CNvProjClip> clip;
    CNvProjVideoClip* video = nullptr;
};

// Counts near-black as black, to allow for conversion error. The flat clip's 0x3070c0 is 48, 112,
// 192, above the limit in each channel, so an untouched pixel is not taken for ink.
bool IsBlack(QRgb c)
{
    return qRed(c) < 24 && qGreen(c) < 24 && qBlue(c) < 24;
}

// Compares channel by channel, limits included, and ignores alpha: with a wanted 192 and a
// tolerance of 4, 188 to 196 pass.
bool Near(QRgb c, const QRgb want, int tolerance)
{
    return std::abs(qRed(c) - qRed(want)) <= tolerance && std::abs(qGreen(c) - qGreen(want)) <= tolerance &&
           std::abs(qBlue(c) - qBlue(want)) <= tolerance;
}

} // namespace

TEST(ContextDistortionKeyingEffects, EveryCatalogueRowMakesItsEffect)
{
    // These are lower-case registry names, not the display names the clip tests use: "line" here
    // is "Line Effect" there. Making the descriptor and being reported as rendering are checked
    // apart, and EXPECT lets the loop go on to the remaining names after a failure.
    for (const char* name : {"noise wave", "water ripple", "horror", "line", "master keyer", "shape"}) {
        CNvComPtr<INvEffectDescriptor> descriptor;
        EXPECT_EQ(NvCreateVideoEffectDescriptor(name, descriptor.ReleaseAndGetAddressOf()), NV_NOERROR)
            << name;
        EXPECT_TRUE(NvBuiltinVideoEffectRenders(name)) << name;
    }
}

TEST(ContextDistortionKeyingEffects, EachEffectOnAFlatClipGivesThePredictedPicture)
{
    VANTREL_REQUIRE_GL();
    // Four seconds long, so that a grab at 3.5 s still falls on the clip.
    const QString colour = RequiredMediaFixture({"-f", "lavfi", "-i", "color=c=0x3070c0:size=64x48:rate=25",
                                                 "-t", "4", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                                                QStringLiteral("flat_colour_4s.mp4"));
    ASSERT_FALSE(colour.isEmpty());
    STimelineRig rig(colour);
    ASSERT_NE(rig.video, nullptr);
    const QImage plain = rig.Grab(3500000);
    ASSERT_FALSE(plain.isNull());
    // The reference is the colour as grabbed, not 0x3070c0 itself, because the trip through YUV
    // and H.264 can move it by a few steps.
    const QRgb p = plain.pixel(kWidth / 2, kHeight / 2);
    // For 48, 112, 192 this is about 104.2 / 255 = 0.41, under the 0.55 at which the darkness
    // computed below would reach zero and no ink could be predicted.
    const double luma = (0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p)) / 255.0;
    ASSERT_LT(luma, 0.55) << "dark enough to hatch";

    // A flat picture shifted, rippled after its waves died out, or cut into shifted lines stays flat.
    const struct
    {
        const char* name;
        std::function<void(CNvAppFxInstance*)> set;
    } flat[] = {
        {"Noise Wave",
         [](CNvAppFxInstance* i) {
             i->SetParamFloat("Wave Amplify", 0.05);
             i->SetParamFloat("Noise Magnitude", 0.1);
         }},
        {"Water Ripple", [](CNvAppFxInstance*) {}},
        {"Line Effect",
         [](CNvAppFxInstance* i) {
             i->SetParamString("Style", "swipe");
             i->SetParamFloat("Angle", 0);
             i->SetParamFloat("Progress", 0.4);
         }},
    };
    for (const auto& row : flat) {
        // Releasing fx gives back only the caller's reference. The effect stays on the clip, which
        // is why the grab after the release still goes through it.
        CNvProjVideoFx* fx = nullptr;
        ASSERT_TRUE(rig.video->AppendBuiltinFx(QString::fromLatin1(row.name), &fx, 0, -1)) << row.name;
        row.set(fx->GetInstance());
        fx->Release();
        const QImage grabbed = rig.Grab(3500000);
        ASSERT_FALSE(grabbed.isNull()) << row.name;
        // The point near the corner is the telling one: a shift that reads beyond the picture's
        // edge would show there first.
        for (const QPoint at :
             {QPoint(kWidth / 2, kHeight / 2), QPoint(kWidth / 4, kHeight / 3), QPoint(3, 3)})
            EXPECT_TRUE(Near(grabbed.pixel(at), p, 4))
                << row.name << " " << std::hex << grabbed.pixel(at) << " " << p;
        // The effect just appended has the last index. Removing it keeps the rows independent, and
        // a failure ends the test because a leftover effect would spoil the later pictures.
        ASSERT_TRUE(rig.video->RemoveFx(rig.video->GetFxCount() - 1)) << row.name;
    }

    // Horror: only ink or the colour; the hatched half of the cells inks the pattern pixels at or
    // below the darkness, as the host counts them over the six threshold images.
    {
        CNvProjVideoFx* fx = nullptr;
        ASSERT_TRUE(rig.video->AppendBuiltinFx("Horror", &fx, 0, -1));
        fx->Release();
        const QImage grabbed = rig.Grab(3500000);
        ASSERT_FALSE(grabbed.isNull());
        // Each pixel is ink, the clip's colour, or other; a blend between the two counts as other,
        // and none is allowed.
        int ink = 0, other = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const QRgb c = grabbed.pixel(x, y);
                ink += IsBlack(c);
                other += !IsBlack(c) && !Near(c, p, 6);
            }
        // Falls linearly from 1 at black to 0 at luma 0.55. With luma 0.41 it is about 0.26, so
        // pattern values up to about 65 of 255 take ink.
        const double darkness = 1 - luma / 0.55;
        int low = 0;
        for (int r = 0; r < 6; ++r)
            for (int x = 0; x < 36; ++x)
                low += kNvHorrorPattern[r][x] <= darkness * 255;
        // The pattern holds 6 × 36 = 216 values, and half of the 76800 pixels lie in hatched
        // cells. If 54 values were low, the prediction would be 0.5 × 54 / 216 × 76800 = 9600
        // pixels.
        const double expected = 0.5 * low / 216.0 * kWidth * kHeight;
        EXPECT_EQ(other, 0);
        // The wide band allows for cells and pattern repeats cut off by the frame. With an
        // expected count of 0 the two bounds could not both hold, so a pattern that predicts no
        // ink fails too.
        EXPECT_GT(ink, expected * 0.5);
        EXPECT_LT(ink, expected * 1.5);
        ASSERT_TRUE(rig.video->RemoveFx(rig.video->GetFxCount() - 1));
    }

    // Shape: a white 100 × 50 rectangle in the middle of the frame over the clip.
    {
        CNvProjVideoFx* fx = nullptr;
        ASSERT_TRUE(rig.video->AppendBuiltinFx("Shape", &fx, 0, -1));
        CNvAppFxInstance* i = fx->GetInstance();
        i->SetParamFloat("Width", 100);
        i->SetParamFloat("Height", 50);
        // Zero offsets put the centre of the shape at the centre of the frame, so it spans about x
        // 110 to 210 and y 95 to 145.
        i->SetParamFloat("CenterX", 0);
        i->SetParamFloat("CenterY", 0);
        fx->Release();
        const QImage grabbed = rig.Grab(3500000);
        ASSERT_FALSE(grabbed.isNull());
        int white = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                white += Near(grabbed.pixel(x, y), qRgb(255, 255, 255), 6);
        // 100 × 50 is 5000 pixels. The perimeter is 300, so a slack of 150 is worth half a pixel
        // along the whole edge.
        EXPECT_NEAR(white, 5000, 150);
        EXPECT_TRUE(Near(grabbed.pixel(kWidth / 2, kHeight / 2), qRgb(255, 255, 255), 4));
        EXPECT_TRUE(Near(grabbed.pixel(10, 10), p, 4));
        ASSERT_TRUE(rig.video->RemoveFx(rig.video->GetFxCount() - 1));
    }
}

TEST(ContextDistortionKeyingEffects, GreenScreenFootageKeysOut)
{
    VANTREL_REQUIRE_GL();
    // The red square covers x 24 to 40 and y 16 to 32 of the fixture, which is x 120 to 200 and y
    // 80 to 160 in the frame, around its centre.
    const QString footage = RequiredMediaFixture(
        {"-f", "lavfi", "-i", "color=c=0x00ff00:size=64x48:rate=25", "-t", "1", "-vf",
         "drawbox=x=24:y=16:w=16:h=16:color=0xff0000:t=fill", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
        QStringLiteral("green_screen_red_square_1s.mp4"));
    ASSERT_FALSE(footage.isEmpty());
    STimelineRig rig(footage);
    ASSERT_NE(rig.video, nullptr);
    const QImage plain = rig.Grab(500000);
    ASSERT_FALSE(plain.isNull());
    // The key is picked from this pixel, so it must really be green before the keyed pictures mean
    // anything.
    ASSERT_GT(qGreen(plain.pixel(10, 10)), 200);
    for (int mode = 0; mode < 3; ++mode) {
        CNvProjVideoFx* fx = nullptr;
        ASSERT_TRUE(rig.video->AppendBuiltinFx("Master Keyer", &fx, 0, -1));
        CNvAppFxInstance* i = fx->GetInstance();
        // The key colour picked from the footage, as an eyedropper does.
        const QRgb key = plain.pixel(10, 10);
        // The parameter takes channels from 0 to 1, so the 8-bit values are divided by 255.
        i->SetParamColor("Key Color", qRed(key) / 255.0f, qGreen(key) / 255.0f, qBlue(key) / 255.0f, 1);
        i->SetParamMenuIndex("Keyer Mode", mode);
        fx->Release();
        const QImage grabbed = rig.Grab(500000);
        ASSERT_FALSE(grabbed.isNull());
        // The green is gone (transparent over the black background), the red square stays.
        for (const QPoint at : {QPoint(10, 10), QPoint(kWidth - 10, kHeight - 10), QPoint(kWidth / 2, 20)}) {
            // The three points lie outside the red square; the last is above it, at y 20 against a
            // top edge at 80. Green was over 200 there before keying.
            EXPECT_LT(qGreen(grabbed.pixel(at)), 40) << mode << " " << std::hex << grabbed.pixel(at);
        }
        const QRgb centre = grabbed.pixel(kWidth / 2, kHeight / 2);
        EXPECT_GT(qRed(centre), 200) << mode << " " << std::hex << centre;
        // Red must survive without picking up green, so a keyer that removes or tints the
        // foreground fails as well.
        EXPECT_LT(qGreen(centre), 60) << mode << " " << std::hex << centre;
        ASSERT_TRUE(rig.video->RemoveFx(rig.video->GetFxCount() - 1));
    }
}
