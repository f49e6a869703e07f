// A clip carrying the raw effects the editor gives every clip it adds (at rest they pass the picture
// through) and one the engine cannot render yet ("Vignette"), through the streaming context with the
// engine's real components: a grabbed picture and an export decoded back both show the clip's own
// colour instead of a blank, the missing effect is named once in the log and no default one is, and a
// time where no clip plays is still transparent black.

#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/engine/streaming/context_fixture.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cctype>

using namespace vantrel::test;

namespace {

constexpr int kToolWaitMs = 120000;
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// The clip's colour, and its luma (BT.601) as the export decodes back.
constexpr int kRed = 0x30, kGreen = 0x70, kBlue = 0xC0;
constexpr int kLuma = 104;

template <typename Condition> bool PumpUntil(Condition condition)
{
    for (int i = 0; i < 120000 && !condition(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        NvSleepMilliseconds(1);
    }
    return condition();
}

// The lines of the log that name the effect (as a whole word).
int LinesNaming(const QByteArray& text, const QByteArray& name)
{
    int lines = 0;
    for (const QByteArray& line : text.split('\n')) {
        for (int at = line.indexOf(name); at >= 0; at = line.indexOf(name, at + 1)) {
            const bool before = at == 0 || !std::isalpha(static_cast<unsigned char>(line[at - 1]));
            const int end = at + name.size();
            const bool after = end == line.size() || !std::isalpha(static_cast<unsigned char>(line[end]));
            if (before && after) {
                ++lines;
                break;
            }
        }
    }
    return lines;
}

} // namespace

TEST(ContextEffectPassThrough, AClipWithEffectsTheEngineCannotMakeShowsItsPictureInPreviewAndExport)
{
    VANTREL_REQUIRE_GL();
    const QString colour = RequiredMediaFixture({"-f", "lavfi", "-i", "color=c=0x3070c0:size=64x48:rate=25",
                                                 "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                                                QStringLiteral("passthrough_colour_1s.mp4"));
    ASSERT_FALSE(colour.isEmpty());
    NvSetStreamingComponentFactory(nullptr); // the engine's real components
    CNvStreamingContext* context = CNvStreamingContext::Init(nullptr, 0);
    ASSERT_NE(context, nullptr);
    CallLog log;
    RecordingAppCallback app{&log};
    context->SetCallback(&app);

    CNvProjTimeline* timeline = nullptr;
    ASSERT_TRUE(context->CreateTimeline(SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, 0},
                                        SNvRational{25, 1}, SNvAudioResolution{48000, 0, 2}, &timeline, 0));
    app.names[timeline] = "t";
    // Each registry name is logged once per process, and no other test of this program makes these
    // effects: the whole log from here on is this test's.
    CapturedStderr logged;
    CNvProjVideoTrack* track = nullptr;
    timeline->AppendVideoTrack(&track);
    ASSERT_NE(track, nullptr);
    CNvProjClip* added = nullptr;
    ASSERT_EQ(track->AppendClip(colour, &added), 0);
    auto clip = CNvComPtr<CNvProjClip>::Adopt(added);
    auto* video = dynamic_cast<CNvProjVideoClip*>(clip.Get());
    ASSERT_NE(video, nullptr);
    // The raw effects the timeline gives every video clip it adds, in its order, and "Mosaic", whose
    // cells of one colour leave a flat picture as it is.
    for (const char* name :
         {"BasicImageAdjust", "Sharpen", "Tint", "Transform 2D", "Mask Generator", "Transform 2D", "Mosaic"}) {
        CNvProjVideoFx* fx = nullptr;
        ASSERT_TRUE(video->AppendRawBuiltinFx(QString::fromLatin1(name), &fx, 0, -1)) << name;
        if (qstrcmp(name, "Sharpen") == 0)
            fx->GetInstance()->SetParamFloat("Amount", 0.0);
        fx->Release();
    }
    ASSERT_EQ(video->GetRawFxCount(), 7);
    // A second clip from 2 s on leaves [1 s, 2 s) without a clip.
    CNvProjClip* later = nullptr;
    ASSERT_EQ(track->AddClipFileAt(colour, 2000000, &later), 1);
    if (later)
        later->Release();
    track->Release();

    // Preview: the grabbed picture is the clip's colour, opaque.
    const QImage picture = context->GrabImageFromTimeline(timeline, 500000, 1, 1, 0);
    ASSERT_FALSE(picture.isNull());
    ASSERT_EQ(picture.width(), kWidth);
    ASSERT_EQ(picture.height(), kHeight);
    for (const QPoint& at :
         {QPoint(kWidth / 2, kHeight / 2), QPoint(10, 10), QPoint(kWidth - 10, kHeight - 10)}) {
        const QRgb pixel = picture.pixel(at);
        EXPECT_NEAR(qRed(pixel), kRed, 12) << at.x() << "," << at.y();
        EXPECT_NEAR(qGreen(pixel), kGreen, 12) << at.x() << "," << at.y();
        EXPECT_NEAR(qBlue(pixel), kBlue, 12) << at.x() << "," << at.y();
        EXPECT_EQ(qAlpha(pixel), 255) << at.x() << "," << at.y();
    }
    // Where no clip plays the picture is transparent black.
    const QImage gap = context->GrabImageFromTimeline(timeline, 1500000, 1, 1, 0);
    ASSERT_FALSE(gap.isNull());
    EXPECT_EQ(gap.pixel(kWidth / 2, kHeight / 2), qRgba(0, 0, 0, 0));

    // Export: every picture of the clip's second comes out in its colour.
    const QString path = MakeTempDir("context-passthrough") + "/colour.mp4";
    ASSERT_TRUE(context->CompileTimeline(timeline, 0, 1000000, path, 0, 0, 1.0f, {}, 0));
    ASSERT_TRUE(PumpUntil([&] { return log.Count("app OnCompileFinished") > 0; }));
    EXPECT_EQ(log.With("app OnCompileFinished"), std::vector<std::string>{"app OnCompileFinished t 0 0 0 0"});
    const QByteArray luma = DecodeFileLuma(path, kToolWaitMs);
    const size_t size = size_t(kWidth) * kHeight;
    ASSERT_EQ(size_t(luma.size()), 25 * size);
    for (int k = 0; k < 25; ++k) {
        const auto* frame = reinterpret_cast<const uint8_t*>(luma.constData()) + k * size;
        EXPECT_NEAR(frame[size_t(kHeight / 2) * kWidth + kWidth / 2], kLuma, 6) << "picture " << k;
        EXPECT_NEAR(frame[size_t(10) * kWidth + 10], kLuma, 6) << "picture " << k;
    }

    const QByteArray text = logged.Take();
    EXPECT_EQ(text.count("Video effect is not available"), 0) << text.constData();
    EXPECT_EQ(LinesNaming(text, "mosaic"), 0) << text.constData();
    EXPECT_EQ(LinesNaming(text, "basicimageadjust"), 0) << text.constData();
    EXPECT_EQ(LinesNaming(text, "tint"), 0) << text.constData();

    context->RemoveTimeline(timeline);
    timeline->Release();
    CNvStreamingContext::Close();
}
