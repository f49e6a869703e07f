// The colour and lens looks on a clip through the engine: each catalogue effect added to a clip
// changes (or, at its identity settings, keeps) the grabbed picture as it should.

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

#include <functional>

using namespace vantrel::test;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

} // namespace

TEST(ContextLooksEffects, EachLookOnAClipChangesTheGrabbedPictureAsItShould)
{
    VANTREL_REQUIRE_GL();
    const QString colour = RequiredMediaFixture({"-f", "lavfi", "-i", "color=c=0x3070c0:size=64x48:rate=25",
                                                 "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                                                QStringLiteral("passthrough_colour_1s.mp4"));
    ASSERT_FALSE(colour.isEmpty());
    NvSetStreamingComponentFactory(nullptr);
    CNvStreamingContext* context = CNvStreamingContext::Init(nullptr, 0);
    ASSERT_NE(context, nullptr);
    CNvProjTimeline* timeline = nullptr;
    ASSERT_TRUE(context->CreateTimeline(SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, 0}, SNvRational{25, 1},
                                        SNvAudioResolution{48000, 0, 2}, &timeline, 0));
    CNvProjVideoTrack* track = nullptr;
    timeline->AppendVideoTrack(&track);
    ASSERT_NE(track, nullptr);
    CNvProjClip* added = nullptr;
    ASSERT_EQ(track->AppendClip(colour, &added), 0);
    auto clip = CNvComPtr<CNvProjClip>::Adopt(added);
    auto* video = dynamic_cast<CNvProjVideoClip*>(clip.Get());
    ASSERT_NE(video, nullptr);

    const QImage plain = context->GrabImageFromTimeline(timeline, 500000, 1, 1, 0);
    ASSERT_FALSE(plain.isNull());
    const QPoint centre(kWidth / 2, kHeight / 2), corner(1, 1);
    auto same = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3 &&
               std::abs(qBlue(a) - qBlue(b)) <= 3;
    };
    const struct
    {
        const char* name;
        std::function<void(CNvAppFxInstance*)> set;
        std::function<bool(const QImage&)> expect;
    } rows[] = {
        {"Fill Color", [](CNvAppFxInstance* i) { i->SetParamColor("Color", 0.5f, 0.5f, 0.5f, 1); },
         [&](const QImage& g) {
             const QRgb p = g.pixel(centre);
             return std::abs(qRed(p) - qGreen(p)) <= 3 && std::abs(qBlue(p) - qGreen(p)) <= 3 &&
                    !same(p, plain.pixel(centre));
         }},
        {"Vignette", [](CNvAppFxInstance* i) { i->SetParamFloat("Degree", 1); },
         [&](const QImage& g) {
             return same(g.pixel(centre), plain.pixel(centre)) && qBlue(g.pixel(corner)) < qBlue(plain.pixel(corner)) / 4;
         }},
        {"Camera Distortion", [](CNvAppFxInstance* i) { i->SetParamFloat("Intensity", 0); },
         [&](const QImage& g) { return same(g.pixel(centre), plain.pixel(centre)) && same(g.pixel(corner), plain.pixel(corner)); }},
        {"Optical Compensation", [](CNvAppFxInstance* i) { i->SetParamFloat("FOV", 0); },
         [&](const QImage& g) { return same(g.pixel(centre), plain.pixel(centre)) && same(g.pixel(corner), plain.pixel(corner)); }},
        {"Color Offset", [](CNvAppFxInstance* i) { i->SetParamColor("Color", 1, 1, 1, 1); },
         [&](const QImage& g) { return same(g.pixel(centre), plain.pixel(centre)); }},
    };
    for (const auto& row : rows) {
        CNvProjVideoFx* fx = nullptr;
        ASSERT_TRUE(video->AppendBuiltinFx(QString::fromLatin1(row.name), &fx, 0, -1)) << row.name;
        row.set(fx->GetInstance());
        fx->Release();
        const QImage grabbed = context->GrabImageFromTimeline(timeline, 500000, 1, 1, 0);
        ASSERT_FALSE(grabbed.isNull()) << row.name;
        EXPECT_TRUE(row.expect(grabbed)) << row.name << " centre " << std::hex << grabbed.pixel(centre) << " corner "
                                         << grabbed.pixel(corner) << " plain " << plain.pixel(centre);
        ASSERT_TRUE(video->RemoveFx(video->GetFxCount() - 1)) << row.name;
    }
    track->Release();
    context->RemoveTimeline(timeline);
    timeline->Release();
    CNvStreamingContext::Close();
}
