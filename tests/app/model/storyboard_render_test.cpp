// The storyboard effect as a user meets it, end to end through the engine manager: the clip
// positioner's image background (a picture whose file name holds XML's special characters and
// non-ASCII letters) beside a narrower clip, an animation slot given a generated description, a
// clip carrying the catalogue's "Storyboard" exported and decoded back by FFmpeg, a text track in
// an export (inside its rectangle while it lasts, gone after) and a mask generator's text mask, and
// the catalogue's built-in wipes between two clips and looks on one, a portrait timeline taking the
// portrait wipe.
// Every frame is compared with the same picture computed here.

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "engine/captions/nv_caption.h"
#include "engine/captions/nv_caption_text_style.h"
#include "engine/project/nv_proj_caption.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_timeline_filter.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "engine/project/nv_proj_transition.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_text_cache.h"
#include "engine/storyboard/nv_storyboard_text_style.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_context_callback.h"
#include "tests/app/model/model_test_support.h"
#include "tests/support/asset_package_maker.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/compile_recorder.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_environment.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QPolygonF>
#include <QRegularExpression>
#include <QThread>
#include <QTransform>
#include <QWindow>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace vantrel::test;

namespace {

[[maybe_unused]] const bool kEnvironment = (RegisterManagerEnvironment(), true);

constexpr int64_t kSecond = 1000000;
constexpr int kWidth = 640;
constexpr int kHeight = 360;

template <typename Condition> bool PumpUntil(Condition condition, int timeoutMs = 60000)
{
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + timeoutMs;
    while (!condition()) {
        if (QDateTime::currentMSecsSinceEpoch() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Four solid quadrants (clockwise from the top left), lossless so that every grab reads them back.
const QRgb kQuadrants[4] = {qRgb(0xE6, 0x28, 0x28), qRgb(0x28, 0xC8, 0x3C), qRgb(0xD2, 0xB4, 0x28),
                            qRgb(0x32, 0x3C, 0xDC)};

QString QuadrantVideo(int width, int height)
{
    const int w = width / 2, h = height / 2;
    const QString filter = QStringLiteral("color=c=0xE62828:s=%1x%2:r=25"
                                          ",drawbox=x=%3:y=0:w=%3:h=%4:color=0x28C83C:t=fill"
                                          ",drawbox=x=%3:y=%4:w=%3:h=%4:color=0xD2B428:t=fill"
                                          ",drawbox=x=0:y=%4:w=%3:h=%4:color=0x323CDC:t=fill")
                               .arg(width)
                               .arg(height)
                               .arg(w)
                               .arg(h);
    return RequiredMediaFixture({"-f", "lavfi", "-i", filter, "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv444p",
                                 "-qp", "0"},
                                QStringLiteral("storyboard_quadrants_%1x%2.mp4").arg(width).arg(height));
}

QString SolidVideo(int width, int height, const char* colour, int seconds = 2)
{
    const QString name = seconds == 2
                             ? QStringLiteral("storyboard_solid_%1_%2x%3.mp4").arg(colour).arg(width).arg(height)
                             : QStringLiteral("storyboard_solid_%1_%2x%3_%4s.mp4")
                                   .arg(colour)
                                   .arg(width)
                                   .arg(height)
                                   .arg(seconds);
    return RequiredMediaFixture({"-f", "lavfi", "-i",
                                 QStringLiteral("color=c=%1:s=%2x%3:r=25").arg(colour).arg(width).arg(height), "-t",
                                 QString::number(seconds), "-c:v", "libx264", "-pix_fmt", "yuv444p", "-qp", "0"},
                                name);
}

// The pixel rectangle {left, top, right, bottom} (y down) of a description's first text track with
// its outline and shadow reach, for a scene of the output's size, as the storyboard lays it out.
QRectF TextPixelBounds(const QString& xml)
{
    CNvStoryboardParseContext parse;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd() && !(reader.isStartElement() && reader.name() == QLatin1String("storyboard")))
        reader.readNext();
    std::unique_ptr<CNvStoryboardDescription> d(ParseStoryboardDescription(&parse, &reader, 0));
    QRectF bounds;
    if (d && !d->textTracks.empty()) {
        CNvStoryboardTextCache cache;
        cache.Refresh(d.get(), nullptr, SNvStoryboardTextScale(), ":/", nullptr, nullptr);
        const SNvStoryboardTrack* track = d->textTracks.front();
        CNvStoryboardTextEntry* entry = cache.Find(track->source, *track->textStyle, SNvStoryboardTextScale(), ":/");
        if (entry) {
            CNvStoryboardTextTransform t;
            t.Init(*track->textStyle, 256, entry->layoutRect);
            const CNvRectF r = t.MapRectCorners(entry->boundingRect);
            const float px = entry->Render()->maxPaddingX, py = entry->Render()->maxPaddingY;
            bounds = QRectF(QPointF(r.left - px + kWidth / 2.0, kHeight / 2.0 - r.top - py),
                            QPointF(r.right + px + kWidth / 2.0, kHeight / 2.0 - r.bottom + py));
        }
    }
    if (d)
        d->Destroy();
    return bounds;
}

// The quadrant picture as a PNG of the given size under a file name of its own.
QString QuadrantPng(const QString& folder, const QString& name, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, kQuadrants[y < height / 2 ? (x < width / 2 ? 0 : 1) : (x < width / 2 ? 3 : 2)]);
    const QString path = QDir(folder).filePath(name);
    EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
    return path;
}

int ChannelDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

CNvComPtr<CNvProjTimeline> EngineOf(const CJNTimeline* timeline)
{
    CNvComPtr<CNvProjTimeline> engine;
    if (timeline) {
        CNvProjTimeline* raw = nullptr;
        timeline->getEngineObject(&raw);
        engine.Attach(raw);
    }
    return engine;
}

using vantrel::test::CompileRecorder;

class StoryboardRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        manager = CJNEngineManager::getInstance();
        ASSERT_NE(manager->streamingContext(), nullptr);
        SNvVideoResolution resolution = JNDefaultVideoResolution();
        resolution.width = kWidth;
        resolution.height = kHeight;
        timeline.reset(manager->createTimeline(resolution, JNDefaultFrameRate(), JNDefaultAudioResolution(), 0));
        ASSERT_TRUE(timeline);
        engine = EngineOf(timeline.get());
        ASSERT_TRUE(engine);
    }

    void TearDown() override
    {
        clip.Reset();
        if (manager && manager->streamingContext()) {
            manager->stop(0);
            PumpUntil([this] { return manager->getStreamingEngineState() == 0; }, 10000);
        }
        if (timeline)
            manager->removeTimeline(timeline.get());
    }

    // One video track holding the file; the clip is kept in `clip`.
    void PutClip(const QString& path)
    {
        CNvComPtr<CNvProjVideoTrack> track;
        engine->AppendVideoTrack(track.ReleaseAndGetAddressOf());
        ASSERT_TRUE(track);
        CNvProjClip* added = nullptr;
        ASSERT_EQ(track->AppendClip(path, &added), 0);
        clip = CNvComPtr<CNvProjVideoClip>::Adopt(static_cast<CNvProjVideoClip*>(added));
        ASSERT_TRUE(clip);
    }

    // One video track holding the files one after another.
    CNvComPtr<CNvProjVideoTrack> PutClips(CNvProjTimeline* on, const QStringList& paths)
    {
        CNvComPtr<CNvProjVideoTrack> track;
        on->AppendVideoTrack(track.ReleaseAndGetAddressOf());
        EXPECT_TRUE(track);
        for (const QString& path : paths) {
            if (track) {
                EXPECT_GE(track->AppendClip(path, nullptr), 0) << path.toStdString(); // the clip's index
            }
        }
        return track;
    }

    CNvAppFxInstance* Positioner()
    {
        clip->EnablePositioner(true);
        CNvProjVideoFx* fx = clip->GetPositionerFx();
        return fx ? fx->GetInstance() : nullptr;
    }

    QImage Grab(int64_t time)
    {
        return manager->grabImageFromTimeline(timeline.get(), time, 1, 1, 0).convertToFormat(QImage::Format_RGB32);
    }

    CJNEngineManager* manager = nullptr;
    std::unique_ptr<CJNTimeline> timeline;
    CNvComPtr<CNvProjTimeline> engine;
    CNvComPtr<CNvProjVideoClip> clip;
};

// A 4:3 clip fitted into the 16:9 frame leaves bands on both sides; the positioner fills them with
// its background image, which covers the whole frame (same aspect, scaled ten times).
TEST_F(StoryboardRender, PositionerBackgroundImageFillsTheBandsBesideANarrowClip)
{
    const QString folder = MakeTempDir(QStringLiteral("storyboard-background"));
    // Every character the description's XML must escape, and letters outside ASCII.
    const QString name = QString::fromUtf8("back & <ground> \"Grüße\" 雪.png");
    QuadrantPng(folder, name, 64, 36);
    PutClip(SolidVideo(240, 180, "0x3070C0"));
    CNvAppFxInstance* positioner = Positioner();
    ASSERT_NE(positioner, nullptr);
    ASSERT_TRUE(positioner->SetParamMenuIndex("Fill Mode", 1));
    const QImage plain = Grab(kSecond / 2);
    ASSERT_EQ(plain.size(), QSize(kWidth, kHeight));
    ASSERT_LE(ChannelDifference(plain.pixel(20, 20), qRgb(0, 0, 0)), 3) << "black bands before";
    ASSERT_TRUE(positioner->SetParamMenuIndex("Background Mode", 2));
    ASSERT_TRUE(positioner->SetParamString("Background Image", QDir(folder).filePath(name)));

    const QImage frame = Grab(kSecond / 2 + 40000);
    ASSERT_EQ(frame.size(), QSize(kWidth, kHeight));
    // The clip in the middle, as before.
    EXPECT_LE(ChannelDifference(frame.pixel(kWidth / 2, kHeight / 2), plain.pixel(kWidth / 2, kHeight / 2)), 3);
    // The bands: the background picture scaled by 10 about the frame's centre, read away from its
    // quadrant edges (where linear sampling blends neighbours).
    int compared = 0, bad = 0;
    for (int py = 2; py < kHeight - 2; py += 3)
        for (int px : {2, 20, 40, 60, 77, 562, 580, 600, 620, 637}) {
            if (std::abs(py + 0.5 - kHeight / 2.0) < 12)
                continue;
            const double ix = (px + 0.5) / 10, iy = (py + 0.5) / 10;
            const QRgb want = kQuadrants[iy < 18 ? (ix < 32 ? 0 : 1) : (ix < 32 ? 3 : 2)];
            ++compared;
            if (ChannelDifference(frame.pixel(px, py), want) > 3 && ++bad <= 5)
                ADD_FAILURE() << px << "," << py << " got " << std::hex << frame.pixel(px, py) << " want " << want;
        }
    EXPECT_GT(compared, 900);
    EXPECT_EQ(bad, 0);
}

// The positioner's first animation slot given a description made here: the clip drawn at half its
// size, turned by 30° anticlockwise about the scene's centre, over nothing (the timeline's black).
TEST_F(StoryboardRender, AnimationSlotDrawsAGeneratedDescription)
{
    PutClip(QuadrantVideo(kWidth, kHeight));
    const QImage plain = Grab(kSecond / 2);
    ASSERT_EQ(plain.size(), QSize(kWidth, kHeight));
    // The clip is shown (its colours pass through the video's colour conversion).
    ASSERT_LE(ChannelDifference(plain.pixel(100, 60), kQuadrants[0]), 24);
    ASSERT_LE(ChannelDifference(plain.pixel(540, 300), kQuadrants[2]), 24);

    const QString description =
        QStringLiteral("<storyboard sceneWidth=\"%1\" sceneHeight=\"%2\">"
                       "<track source=\":1\" width=\"%3\" height=\"%4\" clipStart=\"0\" clipDuration=\"1000\" "
                       "repeat=\"true\"><effect name=\"transform\"><param name=\"rotationZ\" value=\"30\"/>"
                       "</effect></track></storyboard>")
            .arg(kWidth)
            .arg(kHeight)
            .arg(kWidth / 2)
            .arg(kHeight / 2);
    CNvAppFxInstance* positioner = Positioner();
    ASSERT_NE(positioner, nullptr);
    ASSERT_TRUE(positioner->SetParamString("Description String", description));
    const QImage frame = Grab(kSecond / 2 + 40000);
    ASSERT_EQ(frame.size(), QSize(kWidth, kHeight));

    // Scene units are output pixels here, y up about the centre; the layer is (-160, 90)…(160, -90).
    const QTransform turn = QTransform().rotate(30);
    const QTransform back = turn.inverted();
    int inside = 0, outside = 0, bad = 0;
    for (int py = 1; py < kHeight; py += 4)
        for (int px = 1; px < kWidth; px += 4) {
            const QPointF local = back.map(QPointF(px + 0.5 - kWidth / 2.0, kHeight / 2.0 - (py + 0.5)));
            const double u = (local.x() + kWidth / 4.0) * 2, v = (kHeight / 4.0 - local.y()) * 2; // clip pixels
            const bool in = u > 6 && u < kWidth - 6 && v > 6 && v < kHeight - 6 &&
                            std::abs(u - kWidth / 2.0) > 6 && std::abs(v - kHeight / 2.0) > 6;
            const bool out = u < -6 || u > kWidth + 6 || v < -6 || v > kHeight + 6;
            if (!in && !out)
                continue;
            const QRgb want = in ? plain.pixel(int(u), int(v)) : qRgb(0, 0, 0);
            in ? ++inside : ++outside;
            if (ChannelDifference(frame.pixel(px, py), want) > 3 && ++bad <= 5)
                ADD_FAILURE() << px << "," << py << " got " << std::hex << frame.pixel(px, py) << " want " << want;
        }
    EXPECT_GT(inside, 2000);
    EXPECT_GT(outside, 5000);
    EXPECT_EQ(bad, 0);
}

// Still black and white squares of 16 pixels, lossless: edges whose softness tells how far a blur
// reached.
QString BarsVideo(int width, int height)
{
    return RequiredMediaFixture({"-f", "lavfi", "-i",
                                 QStringLiteral("color=c=white:s=%1x%2:r=25,drawgrid=w=32:h=32:t=16:c=black")
                                     .arg(width)
                                     .arg(height),
                                 "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv444p", "-qp", "0"},
                                QStringLiteral("storyboard_bars_%1x%2.mp4").arg(width).arg(height));
}

// The mean absolute channel difference of two pictures of one size (-1 when the sizes differ).
double MeanDifference(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size())
        return -1;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * a.width() * a.height());
}

// Gaussian Blur's radius is a length on the timeline's picture: a preview or an export made smaller
// than the timeline blurs the same part of the picture. A half-size grab and an export at 4/5 of
// the size look like the full-size picture brought to their size, and differ from the clip without
// the blur. (A radius counted in the output's pixels blurred a small preview or export more than
// the timeline's picture, and a large export less.)
TEST_F(StoryboardRender, GaussianBlurLooksTheSameAtAnySize)
{
    PutClip(BarsVideo(kWidth, kHeight));
    const auto scaled = [](const QImage& image, const QSize& size) {
        return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    };
    const QImage sharp = Grab(kSecond / 2);
    CNvProjVideoFx* added = nullptr;
    ASSERT_TRUE(clip->AppendBuiltinFx("Gaussian Blur", &added, 0, -1));
    auto fx = CNvComPtr<CNvProjVideoFx>::Adopt(added);
    const QImage blurred = Grab(kSecond / 2 + 40000);
    const QSize half(kWidth / 2, kHeight / 2);
    const double blur = MeanDifference(scaled(blurred, half), scaled(sharp, half));
    ASSERT_GT(blur, 8) << "the blur shows";
    const QImage halfGrab =
        manager->grabImageFromTimeline(timeline.get(), kSecond / 2 + 80000, 1, 2, 0).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(halfGrab.size(), half);
    EXPECT_LT(MeanDifference(halfGrab, scaled(blurred, half)), blur / 4) << "a half-size preview blurs as much";

    // 512 x 288: a size the encoder takes as it is.
    const QSize smaller(kWidth * 4 / 5, kHeight * 4 / 5);
    static CompileRecorder recorder;
    recorder.results.clear();
    INvStreamingContextCallback* previous = manager->streamingContext()->GetCallback();
    ASSERT_EQ(manager->setStreamingContextCallback(&recorder), 0u);
    const QString output = QDir(MakeTempDir(QStringLiteral("blur-out"))).filePath("out.mp4");
    const bool started = manager->compileTimeline(timeline.get(), 0, kSecond, output, smaller.height(), {}, 0);
    const bool finished = started && PumpUntil([] { return !recorder.results.empty(); }, 120000);
    PumpUntil([this] { return manager->getStreamingEngineState() == 0; }, 10000);
    if (previous)
        manager->setStreamingContextCallback(previous);
    ASSERT_TRUE(finished);
    ASSERT_EQ(recorder.results.front(), 0);
    const QImage exported = DecodeFrameRgb(output, 0.48, 120000).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(exported.size(), smaller);
    const double exportBlur = MeanDifference(scaled(blurred, smaller), scaled(sharp, smaller));
    EXPECT_GT(MeanDifference(exported, scaled(sharp, smaller)), exportBlur / 2) << "the export is blurred";
    // Encoded as 4:2:0, so a little more room than the grab.
    EXPECT_LT(MeanDifference(exported, scaled(blurred, smaller)), exportBlur / 4 + 2)
        << "the export looks like the preview";
}

// Every engine effect with a length on the picture (a blur's radius or reach, an outline's width,
// a glow's spread, a tile's size) draws it as a length on the timeline's picture: a frame made at a
// quarter of the timeline's size (a small preview, a small export) looks like the full-size frame
// brought to that size. A length counted in the output's pixels blurred a small preview four times
// as far as the timeline's picture, and a large export hardly at all.
TEST_F(StoryboardRender, EffectLengthsFollowTheFramesScale)
{
    // A timeline four times the size of the small frame, with squares large enough to stay squares
    // at a quarter of the size.
    manager->removeTimeline(timeline.get());
    SNvVideoResolution resolution = JNDefaultVideoResolution();
    resolution.width = 1280;
    resolution.height = 720;
    timeline.reset(manager->createTimeline(resolution, JNDefaultFrameRate(), JNDefaultAudioResolution(), 0));
    ASSERT_TRUE(timeline);
    engine = EngineOf(timeline.get());
    ASSERT_TRUE(engine);
    PutClip(RequiredMediaFixture({"-f", "lavfi", "-i",
                                  "color=c=white:s=1280x720:r=25,drawgrid=w=128:h=128:t=64:c=0x2040C0,"
                                  "drawbox=x=300:y=200:w=400:h=260:color=0xE03020:t=fill",
                                  "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv444p", "-qp", "0"},
                                 QStringLiteral("storyboard_scale_squares_1280x720.mp4")));
    const QSize small(320, 180);
    const auto scaled = [](const QImage& image, const QSize& size) {
        return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    };
    using Setter = std::function<void(CNvAppFxInstance*)>;
    const struct
    {
        const char* name;
        Setter set;
        // Particle Blur scatters each frame anew: it is compared as its average over 8x8 pixels.
        int average = 1;
        // The share of what the effect shows that the two sizes may differ by. Fast Blur draws from
        // halvings of the frame it is given, and a smaller frame's halvings start further down.
        double share = 0.25;
    } cases[] = {
        {"Gaussian Blur", [](CNvAppFxInstance* i) { i->SetParamFloat("Radius", 24); }},
        {"Fast Blur", [](CNvAppFxInstance* i) { i->SetParamFloat("Radius", 24); }, 1, 0.4},
        {"Dir Blur", [](CNvAppFxInstance* i) { i->SetParamFloat("Length", 40); }},
        {"Zoom Blur", [](CNvAppFxInstance* i) { i->SetParamFloat("Length", 50); }},
        {"Spiral Blur", [](CNvAppFxInstance*) {}},
        {"Particle Blur", [](CNvAppFxInstance*) {}, 8},
        {"Surface Blur", [](CNvAppFxInstance* i) { i->SetParamFloat("Radius", 12); i->SetParamFloat("Thresh", 0.6); }},
        {"Highpass", [](CNvAppFxInstance*) {}},
        {"Emptiness", [](CNvAppFxInstance*) {}},
        {"Inflation", [](CNvAppFxInstance* i) { i->SetParamFloat("Radius", 12); }},
        {"Edge",
         [](CNvAppFxInstance* i) {
             i->SetParamString("Type", "sobel");
             i->SetParamFloat("Strength", 1);
             i->SetParamFloat("Width", 6);
         }},
        {"Segmentation Edge", [](CNvAppFxInstance*) {}},
        // Cartoon draws its lines on a frame of half the size: a quarter frame's half has few
        // pixels for a line to fall on.
        {"Cartoon", [](CNvAppFxInstance*) {}, 1, 0.4},
        {"Chromatic Aberration",
         [](CNvAppFxInstance* i) {
             i->SetParamValueByName("R Shift Vector", SNvFxParamVal::Position2D(0.01f, 0));
             i->SetParamFloat("Blur Radius", 20);
         }},
    };
    const QImage plainFull = Grab(kSecond / 2);
    ASSERT_EQ(plainFull.size(), QSize(1280, 720));
    int64_t at = kSecond / 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CNvProjVideoFx* added = nullptr;
        ASSERT_TRUE(clip->AppendBuiltinFx(c.name, &added, 0, -1));
        auto fx = CNvComPtr<CNvProjVideoFx>::Adopt(added);
        c.set(fx->GetInstance());
        // A new time for every grab, so that no frame of an earlier case is reused.
        at += 40000;
        const QImage full = Grab(at);
        at += 40000;
        const QImage quarter =
            manager->grabImageFromTimeline(timeline.get(), at, 1, 4, 0).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(quarter.size(), small);
        const QSize compared = small / c.average;
        const double shows = MeanDifference(scaled(full, compared), scaled(plainFull, compared));
        const double mismatch = MeanDifference(scaled(quarter, compared), scaled(full, compared));
        EXPECT_GT(shows, 1.5) << "the effect shows";
        // A filter run on fewer pixels differs a little at the edges it meets.
        EXPECT_LT(mismatch, std::max(shows * c.share, 2.0)) << "the quarter-size frame looks like the full one";
        ASSERT_TRUE(clip->RemoveFx(fx->GetIndex()));
    }
}

// An export comes out at the height asked for, the width following the timeline's shape, both only
// made even: the picture reaches every edge (its four quadrants are where the clip has them). Rounded
// up to 16, a 180-line export of the 640x360 timeline came out 320x192, fitted by height and cut.
TEST_F(StoryboardRender, ExportComesOutAtTheAskedSizeWithThePictureToItsEdges)
{
    PutClip(QuadrantVideo(kWidth, kHeight));
    static CompileRecorder recorder;
    INvStreamingContextCallback* previous = manager->streamingContext()->GetCallback();
    ASSERT_EQ(manager->setStreamingContextCallback(&recorder), 0u);
    const std::shared_ptr<void> restore(nullptr, [this, previous](void*) {
        if (previous)
            manager->setStreamingContextCallback(previous);
    });
    const struct
    {
        int height;
        QSize expected;
    } cases[] = {{180, {320, 180}}, {270, {480, 270}}, {200, {356, 200}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        recorder.results.clear();
        const QString output =
            QDir(MakeTempDir(QStringLiteral("export-size"))).filePath(QStringLiteral("out%1.mp4").arg(c.height));
        const bool started = manager->compileTimeline(timeline.get(), 0, kSecond, output, c.height, {}, 0);
        const bool finished = started && PumpUntil([] { return !recorder.results.empty(); }, 120000);
        PumpUntil([this] { return manager->getStreamingEngineState() == 0; }, 10000);
        ASSERT_TRUE(finished);
        ASSERT_EQ(recorder.results.front(), 0);
        const QImage exported = DecodeFrameRgb(output, 0.48, 120000).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(exported.size(), c.expected);
        const int w = exported.width(), h = exported.height();
        // Two pixels in from each corner, clear of the encoder's softening at the quadrant borders.
        const struct
        {
            int x, y, quadrant;
        } corners[] = {{2, 2, 0}, {w - 3, 2, 1}, {w - 3, h - 3, 2}, {2, h - 3, 3}};
        for (const auto& corner : corners) {
            EXPECT_LE(ChannelDifference(exported.pixel(corner.x, corner.y), kQuadrants[corner.quadrant]), 24)
                << "at " << corner.x << "," << corner.y;
        }
    }
}

// The catalogue's "Storyboard" on a clip: a picture at half opacity over the left half of the clip,
// in an export FFmpeg decodes back.
TEST_F(StoryboardRender, CatalogueStoryboardOnAClipIsExported)
{
    const QString folder = MakeTempDir(QStringLiteral("storyboard-export"));
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(qRgb(0xF0, 0x20, 0x20));
    ASSERT_TRUE(red.save(QDir(folder).filePath("red.png"), "PNG"));
    PutClip(SolidVideo(kWidth, kHeight, "0x2060A0"));
    // The clip's colour as the engine decodes it; the picture lies half over it on the left.
    const QRgb clipColour = Grab(kSecond / 2).pixel(kWidth / 2, kHeight / 2);
    const QRgb mixed = qRgb((0xF0 + qRed(clipColour) + 1) / 2, (0x20 + qGreen(clipColour) + 1) / 2,
                            (0x20 + qBlue(clipColour) + 1) / 2);
    CNvProjVideoFx* added = nullptr;
    ASSERT_TRUE(clip->AppendBuiltinFx("Storyboard", &added, 0, -1));
    auto fx = CNvComPtr<CNvProjVideoFx>::Adopt(added);
    ASSERT_TRUE(fx->GetInstance()->SetParamString("Resource Dir", folder));
    ASSERT_TRUE(fx->GetInstance()->SetParamString(
        "Description String",
        QStringLiteral("<storyboard sceneWidth=\"640\" sceneHeight=\"360\"><track source=\"red.png\" width=\"320\" "
                       "height=\"360\" clipStart=\"0\" clipDuration=\"1000\" repeat=\"true\"><effect "
                       "name=\"transform\"><param name=\"transX\" value=\"-160\"/><param name=\"opacity\" "
                       "value=\"0.5\"/></effect></track></storyboard>")));
    // The preview first.
    const QImage grabbed = Grab(kSecond / 2 + 40000);
    for (int y : {20, 180, 340}) {
        EXPECT_LE(ChannelDifference(grabbed.pixel(40, y), mixed), 2) << std::hex << grabbed.pixel(40, y);
        EXPECT_LE(ChannelDifference(grabbed.pixel(600, y), clipColour), 2) << std::hex << grabbed.pixel(600, y);
    }

    // The gateway keeps a callback for good (a null one is refused): this one lives as long, and the
    // one before it is put back.
    static CompileRecorder recorder;
    recorder.results.clear();
    INvStreamingContextCallback* previous = manager->streamingContext()->GetCallback();
    ASSERT_EQ(manager->setStreamingContextCallback(&recorder), 0u);
    const QString output = QDir(MakeTempDir(QStringLiteral("storyboard-out"))).filePath("out.mp4");
    const bool started = manager->compileTimeline(timeline.get(), 0, kSecond, output, kHeight, {}, 0);
    const bool finished = started && PumpUntil([] { return !recorder.results.empty(); }, 120000);
    PumpUntil([this] { return manager->getStreamingEngineState() == 0; }, 10000);
    if (previous)
        manager->setStreamingContextCallback(previous);
    ASSERT_TRUE(finished);
    ASSERT_EQ(recorder.results.front(), 0);
    const QByteArray rgb = DecodeFileRgb24(output, 120000);
    const int frameBytes = kWidth * kHeight * 3;
    ASSERT_GE(rgb.size(), frameBytes * 20);
    ASSERT_EQ(rgb.size() % frameBytes, 0);
    for (int index : {0, int(rgb.size() / frameBytes) / 2, int(rgb.size() / frameBytes) - 1}) {
        SCOPED_TRACE(index);
        const auto* p = reinterpret_cast<const uchar*>(rgb.constData()) + size_t(index) * frameBytes;
        auto at = [&](int x, int y) {
            const uchar* q = p + (y * kWidth + x) * 3;
            return qRgb(q[0], q[1], q[2]);
        };
        // Encoded as 4:2:0: a few levels of rounding either way.
        for (int y : {20, 180, 340}) {
            EXPECT_LE(ChannelDifference(at(40, y), mixed), 6) << std::hex << at(40, y);
            EXPECT_LE(ChannelDifference(at(280, y), mixed), 6) << std::hex << at(280, y);
            EXPECT_LE(ChannelDifference(at(360, y), clipColour), 6) << std::hex << at(360, y);
            EXPECT_LE(ChannelDifference(at(600, y), clipColour), 6) << std::hex << at(600, y);
        }
    }
}

// --- the built-in wipes and looks ------------------------------------------------------------------

QString RedClip(int width, int height)
{
    return SolidVideo(width, height, "0xC02020");
}
QString BlueClip(int width, int height)
{
    return SolidVideo(width, height, "0x2040C0");
}

QRgb Scaled(QRgb c, double f)
{
    return qRgb(int(qRed(c) * f + 0.5), int(qGreen(c) * f + 0.5), int(qBlue(c) * f + 0.5));
}

// "Dip To Black" over one second around the cut at 2 s (1.5 s to 2.5 s): the first clip at its start,
// black at its middle, the second clip at its end, and the card half-way up on the way down.
TEST_F(StoryboardRender, DipToBlackBetweenTwoClips)
{
    CNvComPtr<CNvProjVideoTrack> track = PutClips(engine.Get(), {RedClip(kWidth, kHeight), BlueClip(kWidth, kHeight)});
    ASSERT_TRUE(track);
    const QPoint centre(kWidth / 2, kHeight / 2);
    const QRgb a = Grab(kSecond).pixel(centre);
    const QRgb b = Grab(3 * kSecond).pixel(centre);
    ASSERT_GT(ChannelDifference(a, b), 100);
    CNvProjVideoTransition* transition = nullptr;
    ASSERT_TRUE(track->SetBuiltinTransition(0, "Dip To Black", &transition));
    ASSERT_NE(transition, nullptr);
    transition->SetDuration(kSecond, 0);
    transition->Release();

    const QImage start = Grab(1500000);
    const QImage middle = Grab(2 * kSecond);
    const QImage end = Grab(2480000); // the last frame: 98 % through, the card at 4 %
    const QImage darkening = Grab(1730000); // 23 %: the card at half strength
    for (const QPoint& p : {centre, QPoint(3, 3), QPoint(kWidth - 3, kHeight - 3)}) {
        EXPECT_LE(ChannelDifference(start.pixel(p), a), 3) << std::hex << start.pixel(p);
        EXPECT_LE(ChannelDifference(middle.pixel(p), qRgb(0, 0, 0)), 4) << std::hex << middle.pixel(p);
        EXPECT_LE(ChannelDifference(end.pixel(p), Scaled(b, 1 - 20.0 / 460)), 4) << std::hex << end.pixel(p);
        EXPECT_LE(ChannelDifference(darkening.pixel(p), Scaled(a, 0.5)), 5) << std::hex << darkening.pixel(p);
    }
}

// Every wipe of the catalogue between the same two clips: at the start the first clip, at the middle
// the mix its name promises.
TEST_F(StoryboardRender, EveryWipeMixesTheClipsOnATimeline)
{
    CNvComPtr<CNvProjVideoTrack> track = PutClips(engine.Get(), {RedClip(kWidth, kHeight), BlueClip(kWidth, kHeight)});
    ASSERT_TRUE(track);
    const QPoint centre(kWidth / 2, kHeight / 2);
    const QRgb a = Grab(kSecond).pixel(centre);
    const QRgb b = Grab(3 * kSecond).pixel(centre);
    const auto near = [](QRgb got, QRgb want) { return ChannelDifference(got, want) <= 6; };
    struct SCase
    {
        const char* name;
        std::function<bool(const QImage&)> middle;
    };
    const SCase cases[] = {
        {"Dip To Black", [&](const QImage& m) { return near(m.pixel(centre), qRgb(0, 0, 0)); }},
        {"Dip To White", [&](const QImage& m) { return near(m.pixel(centre), qRgb(255, 255, 255)); }},
        {"Lens Flare",
         [&](const QImage& m) {
             // The first clip still, lit by the flare somewhere and never darkened.
             int lit = 0;
             for (int y = 4; y < kHeight; y += 16)
                 for (int x = 4; x < kWidth; x += 16) {
                     if (qRed(m.pixel(x, y)) + 4 < qRed(a))
                         return false;
                     lit += qGreen(m.pixel(x, y)) > qGreen(a) + 40 ? 1 : 0;
                 }
             return lit > 10;
         }},
        {"Star", [&](const QImage& m) { return near(m.pixel(centre), b) && near(m.pixel(2, 2), a); }},
        {"Push To Right",
         [&](const QImage& m) { return near(m.pixel(4, kHeight / 2), b) && near(m.pixel(kWidth - 4, kHeight / 2), a); }},
        {"Push To Top",
         [&](const QImage& m) { return near(m.pixel(kWidth / 2, kHeight - 4), b) && near(m.pixel(kWidth / 2, 4), a); }},
        // The incoming picture stretches out from a line down the middle: halfway it fills the
        // middle half of the frame, the outgoing one still beside it, no double exposure.
        {"Stretch In",
         [&](const QImage& m) { return near(m.pixel(centre), b) && near(m.pixel(4, kHeight / 2), a); }},
    };
    for (const SCase& k : cases) {
        SCOPED_TRACE(k.name);
        CNvProjVideoTransition* transition = nullptr;
        ASSERT_TRUE(track->SetBuiltinTransition(0, k.name, &transition));
        ASSERT_NE(transition, nullptr);
        transition->SetDuration(kSecond, 0);
        transition->Release();
        EXPECT_LE(ChannelDifference(Grab(1500000).pixel(centre), a), 3);
        const QImage middle = Grab(2 * kSecond);
        EXPECT_TRUE(k.middle(middle)) << "centre " << std::hex << middle.pixel(centre) << " corner "
                                      << middle.pixel(2, 2);
    }
}

// Every look of the catalogue on a dark grey clip changes it (a mid grey is the one tone a pure
// contrast curve keeps).
TEST_F(StoryboardRender, EveryLookChangesAClip)
{
    PutClip(SolidVideo(kWidth, kHeight, "0x606060"));
    const QPoint centre(kWidth / 2, kHeight / 2);
    const QRgb plain = Grab(kSecond / 2).pixel(centre);
    for (const char* look : {"Sage", "Maid", "Mace", "Lace", "Mall", "Sap", "Sara", "Pinky", "Sweet", "Fresh"}) {
        SCOPED_TRACE(look);
        CNvProjVideoFx* added = nullptr;
        ASSERT_TRUE(clip->AppendBuiltinFx(look, &added, 0, -1));
        auto fx = CNvComPtr<CNvProjVideoFx>::Adopt(added);
        const QRgb got = Grab(kSecond / 2).pixel(centre);
        EXPECT_GE(ChannelDifference(got, plain), 8) << std::hex << got << " plain " << plain;
        ASSERT_TRUE(clip->RemoveFx(clip->GetFxCount() - 1));
        EXPECT_LE(ChannelDifference(Grab(kSecond / 2).pixel(centre), plain), 1);
    }
}

// A look is a storyboard preset without the caption flag: playing a clip that carries one prepares
// its effects without asking the preset for a parameter it does not define (an error line each time).
TEST_F(StoryboardRender, PlayingALookLogsNoUnknownCaptionFlag)
{
    PutClip(SolidVideo(kWidth, kHeight, "0x606060"));
    CNvProjVideoFx* added = nullptr;
    ASSERT_TRUE(clip->AppendBuiltinFx("Maid", &added, 0, -1));
    auto fx = CNvComPtr<CNvProjVideoFx>::Adopt(added);
    CNvLiveWindowWidget window;
    window.resize(160, 90);
    window.show();
    ASSERT_TRUE(
        PumpUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10000));
    ASSERT_TRUE(manager->connectTimelineWithLiveWindow(timeline.get(), &window));
    CapturedStderr captured;
    ASSERT_TRUE(manager->playbackTimeline(timeline.get(), 0, -1, 0, true, 0));
    // The effects are prepared before the playback starts to move.
    const bool moved = PumpUntil([this] { return manager->getTimelineCurrentPosition(timeline.get()) > 0; });
    manager->stop(0);
    PumpUntil([this] { return manager->getStreamingEngineState() == 0; }, 10000);
    const QByteArray text = captured.Take();
    window.ReleaseRenderTarget();
    manager->disconnectLiveWindow(&window);
    ASSERT_TRUE(moved);
    EXPECT_FALSE(text.contains("Invalid parameter id Is Caption")) << text.constData();
}

// A 9:16 timeline takes the portrait form of a wipe: "Push To Right" keeps its edge at 68 % of the
// width 30 % through, where the landscape form fitted into the portrait frame would not.
TEST_F(StoryboardRender, APortraitTimelineTakesThePortraitWipe)
{
    constexpr int w = 360, h = 640;
    SNvVideoResolution resolution = JNDefaultVideoResolution();
    resolution.width = w;
    resolution.height = h;
    std::unique_ptr<CJNTimeline> portrait(
        manager->createTimeline(resolution, JNDefaultFrameRate(), JNDefaultAudioResolution(), 0));
    ASSERT_TRUE(portrait);
    CNvComPtr<CNvProjTimeline> portraitEngine = EngineOf(portrait.get());
    ASSERT_TRUE(portraitEngine);
    {
        CNvComPtr<CNvProjVideoTrack> track = PutClips(portraitEngine.Get(), {RedClip(w, h), BlueClip(w, h)});
        ASSERT_TRUE(track);
        const auto grab = [&](int64_t time) {
            return manager->grabImageFromTimeline(portrait.get(), time, 1, 1, 0).convertToFormat(QImage::Format_RGB32);
        };
        const QRgb a = grab(kSecond).pixel(w / 2, h / 2);
        const QRgb b = grab(3 * kSecond).pixel(w / 2, h / 2);
        CNvProjVideoTransition* transition = nullptr;
        ASSERT_TRUE(track->SetBuiltinTransition(0, "Push To Right", &transition));
        ASSERT_NE(transition, nullptr);
        transition->SetDuration(kSecond, 0);
        transition->Release();
        const QImage p = grab(1800000);
        ASSERT_EQ(p.size(), QSize(w, h));
        for (int y : {4, h / 2, h - 4}) {
            EXPECT_LE(ChannelDifference(p.pixel(int(w * 0.6), y), b), 6) << std::hex << p.pixel(int(w * 0.6), y);
            EXPECT_LE(ChannelDifference(p.pixel(int(w * 0.76), y), a), 6) << std::hex << p.pixel(int(w * 0.76), y);
        }
    }
    portraitEngine.Reset();
    manager->removeTimeline(portrait.get());
}

// Other tests of this program stand a recording caption part in for the caption layer: the caption
// tests draw the real one while this is in scope.
struct SRealCaptions
{
    NvProjCaptionFactory previous = NvGetProjCaptionFactory();
    SRealCaptions() { NvSetProjCaptionFactory(&CNvCaption::Make); }
    ~SRealCaptions() { NvSetProjCaptionFactory(previous); }
};

// Pixels of the frame that differ clearly from the clip's colour under them.
int ChangedPixels(const QImage& image, QRgb clipColour)
{
    int changed = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            changed += ChannelDifference(image.pixel(x, y), clipColour) > 40 ? 1 : 0;
    return changed;
}

// A caption added as the caption page adds one (a transparent carrier clip on a track of its own and
// the caption over it, no style) draws its text over the clip while it lasts, from the default
// description, and nothing after it.
TEST_F(StoryboardRender, ACaptionDrawsItsTextWhileItLasts)
{
    SRealCaptions realCaptions;
    PutClip(SolidVideo(kWidth, kHeight, "0x2060A0", 4));
    const QRgb clipColour = Grab(kSecond / 2).pixel(kWidth / 2, kHeight / 2);
    CJNVideoTrack* track = timeline->appendVideoTrack();
    ASSERT_NE(track, nullptr);
    auto* carrier = qobject_cast<CJNVideoClip*>(track->addClip(manager->transparentImagePath(), 0, 0, 2 * kSecond));
    ASSERT_NE(carrier, nullptr);
    carrier->setClipType(2);
    CJNTrackCaption* caption = track->addCaption(QString::fromUtf8("Hello 世界"), 0, 2 * kSecond, QString(), false);
    ASSERT_NE(caption, nullptr);
    const QImage during = Grab(kSecond);
    if (qEnvironmentVariableIsSet("VANTREL_SCREENSHOTS"))
        during.save(QDir(qEnvironmentVariable("VANTREL_SCREENSHOTS")).filePath("caption.png"));
    const int drawn = ChangedPixels(during, clipColour);
    EXPECT_GT(drawn, 300) << "the caption's letters";
    EXPECT_LT(drawn, kWidth * kHeight / 4) << "and not a picture over the clip";
    EXPECT_EQ(ChangedPixels(Grab(3 * kSecond), clipColour), 0);
    // The application's captions start from the description without a fade: the letters are there
    // from the in point on.
    EXPECT_GT(ChangedPixels(Grab(0), clipColour), 300);
}

// The caption's corners as they lie on the grabbed frame (y down, origin at the top left); the
// wrapper reports them in canvas pixels (y up, origin at the centre).
QPolygonF QuadOnFrame(const CJNTrackCaption* caption)
{
    QVector<QPointF> vertices;
    caption->getBoundingVertices(vertices);
    QPolygonF quad;
    for (const QPointF& v : vertices)
        quad << QPointF(v.x() + kWidth / 2.0, kHeight / 2.0 - v.y());
    return quad;
}

// Whether the pixel's centre lies within `margin` pixels of the quad (tested at its corners'
// offsets, enough for margins below the quad's size).
bool NearQuad(const QPolygonF& quad, int x, int y, double margin)
{
    for (double dy : {-margin, 0.0, margin})
        for (double dx : {-margin, 0.0, margin})
            if (quad.containsPoint(QPointF(x + 0.5 + dx, y + 0.5 + dy), Qt::OddEvenFill))
                return true;
    return false;
}

// A caption added over the clip as the caption page adds one: a transparent carrier clip on a
// track of its own and the caption, without a style, over [0, length).
CJNTrackCaption* AddPageCaption(CJNEngineManager* manager, CJNTimeline* timeline, int64_t length)
{
    CJNVideoTrack* track = timeline->appendVideoTrack();
    if (!track)
        return nullptr;
    auto* carrier = qobject_cast<CJNVideoClip*>(track->addClip(manager->transparentImagePath(), 0, 0, length));
    if (!carrier)
        return nullptr;
    carrier->setClipType(2);
    return track->addCaption(QString::fromUtf8("Hello 世界"), 0, length, QString(), false);
}

// The caption's letters lie inside the quad its wrapper reports, as added and turned about its
// centre, and the clip shows untouched around the quad.
TEST_F(StoryboardRender, ACaptionsLettersLieInsideTheQuadItsWrapperReports)
{
    SRealCaptions realCaptions;
    PutClip(SolidVideo(kWidth, kHeight, "0x2060A0", 4));
    const QRgb clipColour = Grab(kSecond / 2).pixel(kWidth / 2, kHeight / 2);
    CJNTrackCaption* caption = AddPageCaption(manager, timeline.get(), 2 * kSecond);
    ASSERT_NE(caption, nullptr);
    struct SCase
    {
        const char* name;
        float turn;
        int64_t time;
    };
    for (const SCase& c : {SCase{"as added", 0, kSecond}, SCase{"turned", 30, kSecond + 40000}}) {
        SCOPED_TRACE(c.name);
        if (c.turn != 0) {
            QVector<QPointF> vertices;
            caption->getBoundingVertices(vertices);
            ASSERT_EQ(vertices.size(), 4);
            caption->rotate(c.turn, (vertices[0] + vertices[2]) / 2);
        }
        const QPolygonF quad = QuadOnFrame(caption);
        ASSERT_EQ(quad.size(), 4);
        const QRectF box = quad.boundingRect();
        EXPECT_GT(box.width(), 40);
        EXPECT_LT(box.width() * box.height(), kWidth * kHeight / 4.0) << "a quad about the text";
        const QImage frame = Grab(c.time);
        int inside = 0, outside = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                if (ChannelDifference(frame.pixel(x, y), clipColour) <= 40)
                    continue;
                if (quad.containsPoint(QPointF(x + 0.5, y + 0.5), Qt::OddEvenFill))
                    ++inside;
                else if (!NearQuad(quad, x, y, 2) && ++outside <= 5)
                    ADD_FAILURE() << "ink at " << x << "," << y << " outside " << box.left() << "," << box.top()
                                  << " " << box.width() << "x" << box.height();
            }
        EXPECT_GT(inside, 300) << "the letters";
        EXPECT_EQ(outside, 0);
    }
}

// A caption without a style whose text is wider than the frame breaks into lines at the frame's
// width, less a margin: on a portrait 360 x 640 timeline and on the 640 x 360 one every letter lies
// inside the frame and inside the quad the wrapper reports, and the text spans several lines. A text
// that fits is drawn exactly as without any line width.
TEST_F(StoryboardRender, ACaptionWiderThanTheFrameBreaksIntoLinesInsideIt)
{
    SRealCaptions realCaptions;
    const QString longText = QStringLiteral("A long caption that runs far wider than the frame it is shown in");
    struct SCase
    {
        const char* name;
        int width, height;
        QString text;
    };
    for (const SCase& c : {SCase{"portrait", 360, 640, QStringLiteral("Captions wrap at the frame's width")},
                           SCase{"landscape", kWidth, kHeight, longText},
                           SCase{"a word too long for a line", 360, 640, QStringLiteral("Supercalifragilistic")}}) {
        SCOPED_TRACE(c.name);
        SNvVideoResolution resolution = JNDefaultVideoResolution();
        resolution.width = c.width;
        resolution.height = c.height;
        std::unique_ptr<CJNTimeline> on(
            manager->createTimeline(resolution, JNDefaultFrameRate(), JNDefaultAudioResolution(), 0));
        ASSERT_TRUE(on);
        CNvComPtr<CNvProjTimeline> onEngine = EngineOf(on.get());
        ASSERT_TRUE(onEngine);
        ASSERT_TRUE(PutClips(onEngine.Get(), {SolidVideo(c.width, c.height, "0x2060A0", 4)}));
        const auto grab = [&](int64_t time) {
            return manager->grabImageFromTimeline(on.get(), time, 1, 1, 0).convertToFormat(QImage::Format_RGB32);
        };
        const QRgb clipColour = grab(kSecond / 2).pixel(c.width / 2, c.height / 2);
        // The rows and the columns with ink, and whether it lies inside the caption's quad.
        struct SInk
        {
            int top = -1, bottom = -1, left = -1, right = -1, count = 0, outsideQuad = 0;
        };
        const auto inkOf = [&](const QImage& frame, const CJNTrackCaption* caption) {
            QVector<QPointF> vertices;
            caption->getBoundingVertices(vertices);
            QPolygonF quad;
            for (const QPointF& v : vertices)
                quad << QPointF(v.x() + c.width / 2.0, c.height / 2.0 - v.y());
            SInk ink;
            for (int y = 0; y < frame.height(); ++y)
                for (int x = 0; x < frame.width(); ++x) {
                    if (ChannelDifference(frame.pixel(x, y), clipColour) <= 40)
                        continue;
                    ink.top = ink.top < 0 ? y : ink.top;
                    ink.bottom = y;
                    ink.left = ink.left < 0 ? x : std::min(ink.left, x);
                    ink.right = std::max(ink.right, x);
                    ++ink.count;
                    if (!NearQuad(quad, x, y, 2))
                        ++ink.outsideQuad;
                }
            return ink;
        };
        // One line of the same letters, for the height of a line.
        CJNVideoTrack* track = on->appendVideoTrack();
        ASSERT_NE(track, nullptr);
        auto* carrier = qobject_cast<CJNVideoClip*>(track->addClip(manager->transparentImagePath(), 0, 0, 4 * kSecond));
        ASSERT_NE(carrier, nullptr);
        carrier->setClipType(2);
        CJNTrackCaption* line = track->addCaption(QStringLiteral("Afg"), 0, 2 * kSecond, QString(), false);
        ASSERT_NE(line, nullptr);
        const SInk one = inkOf(grab(kSecond), line);
        ASSERT_GT(one.count, 100);
        CJNTrackCaption* caption = track->addCaption(c.text, 2 * kSecond, 2 * kSecond, QString(), false);
        ASSERT_NE(caption, nullptr);
        const QImage frame = grab(3 * kSecond);
        if (qEnvironmentVariableIsSet("VANTREL_SCREENSHOTS"))
            frame.save(QDir(qEnvironmentVariable("VANTREL_SCREENSHOTS"))
                           .filePath(QStringLiteral("wrapped-%1.png").arg(c.name)));
        const SInk ink = inkOf(frame, caption);
        ASSERT_GT(ink.count, 300);
        const int margin = c.width / 50;
        EXPECT_GE(ink.left, margin) << "the letters reach the frame's left edge";
        EXPECT_LE(ink.right, c.width - 1 - margin) << "the letters reach the frame's right edge";
        EXPECT_GT(ink.top, 0);
        EXPECT_LT(ink.bottom, c.height - 1);
        EXPECT_GT(ink.bottom - ink.top, (one.bottom - one.top) * 3 / 2) << "the text spans more than one line";
        EXPECT_EQ(ink.outsideQuad, 0) << "the quad follows the lines";
        manager->removeTimeline(on.get());
    }
}

// A caption whose text fits the frame is drawn as it was before lines were ever broken: the frame
// with the caption's line width taken out of its description is the same, pixel for pixel.
TEST_F(StoryboardRender, ACaptionThatFitsTheFrameIsDrawnAsWithoutALineWidth)
{
    SRealCaptions realCaptions;
    PutClip(SolidVideo(kWidth, kHeight, "0x2060A0", 4));
    CJNTrackCaption* caption = AddPageCaption(manager, timeline.get(), 2 * kSecond);
    ASSERT_NE(caption, nullptr);
    CNvProjTrackCaption* raw = nullptr;
    caption->getEngineObject(&raw);
    const auto engineCaption = CNvComPtr<CNvProjTrackCaption>::Adopt(raw);
    ASSERT_TRUE(engineCaption);
    CNvAppFxInstance* fx = engineCaption->GetInstance();
    ASSERT_NE(fx, nullptr);
    const CNvString description = fx->GetParamString("Description String");
    ASSERT_TRUE(description.contains(QLatin1String("wrapWidth=\""))) << description.toStdString();
    const QImage withWidth = Grab(kSecond);
    CNvString without = description;
    without.remove(QRegularExpression(QStringLiteral(" wrapWidth=\"[^\"]*\"")));
    ASSERT_NE(without, description);
    fx->SetParamString("Description String", without);
    const QImage withoutWidth = Grab(kSecond + 40000);
    ASSERT_EQ(withWidth.size(), withoutWidth.size());
    int differing = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            differing += withWidth.pixel(x, y) != withoutWidth.pixel(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0);
    EXPECT_GT(ChangedPixels(withWidth, Grab(kSecond / 2 + 3 * kSecond).pixel(kWidth / 2, kHeight / 2)), 300)
        << "the caption is drawn";
}

// Exported through the engine manager and decoded by FFmpeg, a caption over [0, 1.6 s) of a 2 s
// export shows its letters inside its quad during its range and nothing after it. Made while the
// project context's default caption is the one with a fade, it fades in from nothing at its in
// point.
TEST_F(StoryboardRender, ACaptionIsExportedWhileItLasts)
{
    SRealCaptions realCaptions;
    struct SFadingDefault
    {
        CNvStreamingContext* context;
        explicit SFadingDefault(CNvStreamingContext* c) : context(c) { context->SetProjectContextOption(1); }
        ~SFadingDefault() { context->SetProjectContextOption(0); } // the application's choice
    } fadingDefault(manager->streamingContext());
    PutClip(SolidVideo(kWidth, kHeight, "0x2060A0", 4));
    const QRgb clipColour = Grab(kSecond / 2).pixel(kWidth / 2, kHeight / 2);
    CJNTrackCaption* caption = AddPageCaption(manager, timeline.get(), kSecond * 8 / 5);
    ASSERT_NE(caption, nullptr);
    const QPolygonF quad = QuadOnFrame(caption);
    ASSERT_EQ(quad.size(), 4);

    static CompileRecorder recorder;
    recorder.results.clear();
    INvStreamingContextCallback* previous = manager->streamingContext()->GetCallback();
    ASSERT_EQ(manager->setStreamingContextCallback(&recorder), 0u);
    const QString output = QDir(MakeTempDir(QStringLiteral("caption-export"))).filePath("out.mp4");
    const bool started = manager->compileTimeline(timeline.get(), 0, 2 * kSecond, output, kHeight, {}, 0);
    const bool finished = started && PumpUntil([] { return !recorder.results.empty(); }, 180000);
    PumpUntil([this] { return manager->getStreamingEngineState() == 0; }, 10000);
    if (previous)
        manager->setStreamingContextCallback(previous);
    ASSERT_TRUE(finished);
    ASSERT_EQ(recorder.results.front(), 0);
    const QByteArray rgb = DecodeFileRgb24(output, 180000);
    const int frameBytes = kWidth * kHeight * 3;
    ASSERT_EQ(rgb.size() % frameBytes, 0);
    ASSERT_GE(rgb.size() / frameBytes, 48);
    const auto frameAt = [&](int index) {
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        const auto* p = reinterpret_cast<const uchar*>(rgb.constData()) + size_t(index) * frameBytes;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uchar* q = p + (y * kWidth + x) * 3;
                image.setPixel(x, y, qRgb(q[0], q[1], q[2]));
            }
        return image;
    };
    // How strongly the letters stand out, over the quad, above the encoder's noise.
    const auto letterInk = [&](const QImage& frame) {
        int64_t ink = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const int difference = ChannelDifference(frame.pixel(x, y), clipColour);
                if (difference > 12 && NearQuad(quad, x, y, 8))
                    ink += difference;
            }
        return ink;
    };
    // The fade: nothing at the in point, about a quarter of the ink 0.12 s later (the opacity rises
    // over the first half second).
    const int64_t full = letterInk(frameAt(22));
    EXPECT_LT(letterInk(frameAt(0)), full / 50) << "at the in point";
    const int64_t fadingIn = letterInk(frameAt(3));
    EXPECT_GT(fadingIn, full / 10) << "fading in";
    EXPECT_LT(fadingIn, full / 2) << "fading in";
    for (int index : {22, 45}) { // 0.88 s, within the caption; 1.8 s, after it
        SCOPED_TRACE(index);
        const QImage frame = frameAt(index);
        int inside = 0, outside = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const int difference = ChannelDifference(frame.pixel(x, y), clipColour);
                // Chroma is subsampled and the encoder works in 8 × 8 blocks: ringing of the
                // letters' edges may reach a block's width beyond the quad.
                if (difference > 40 && quad.containsPoint(QPointF(x + 0.5, y + 0.5), Qt::OddEvenFill))
                    ++inside;
                else if (difference > 16 && (index == 45 || !NearQuad(quad, x, y, 8)))
                    ++outside;
            }
        if (index == 22)
            EXPECT_GT(inside, 300) << "the letters";
        else
            EXPECT_EQ(inside, 0);
        EXPECT_EQ(outside, 0);
    }
}

// A theme's title caption (a timeline caption, made without a style) draws its text over the clip
// while it lasts, and still does after a rebuild that keeps its look (the timeline's size changed).
TEST_F(StoryboardRender, ATimelineCaptionDrawsItsTextWhileItLasts)
{
    SRealCaptions realCaptions;
    PutClip(SolidVideo(kWidth, kHeight, "0x2060A0", 4));
    const QRgb clipColour = Grab(kSecond / 2).pixel(kWidth / 2, kHeight / 2);
    CNvProjTimelineCaption* made = nullptr;
    ASSERT_TRUE(engine->AddTimelineCaption(QString::fromUtf8("Hello 世界"), 0, 2 * kSecond, NV_THEME_ROLE_TITLE,
                                           &made));
    const auto caption = CNvComPtr<CNvProjTimelineCaption>::Adopt(made);
    ASSERT_TRUE(caption);
    const int drawn = ChangedPixels(Grab(kSecond), clipColour);
    EXPECT_GT(drawn, 300) << "the caption's letters";
    EXPECT_LT(drawn, kWidth * kHeight / 4) << "and not a picture over the clip";
    EXPECT_EQ(ChangedPixels(Grab(3 * kSecond), clipColour), 0);

    caption->UpdateAspectRatio(engine->GetAspectClass());
    const int redrawn = ChangedPixels(Grab(kSecond + 40000), clipColour);
    EXPECT_GT(redrawn, 300) << "the rebuilt caption's letters";
    EXPECT_LT(std::abs(redrawn - drawn), drawn / 10 + 20) << "the same text";
}

// A theme whose title caption style draws red 80-pixel letters: the title caption the theme puts
// over its title clip takes that style (not the default white look), in its style record and stored
// description, and draws red letters over the title picture.
TEST_F(StoryboardRender, ThemeTitleCaptionTakesTheThemesTitleStyle)
{
    SRealCaptions realCaptions;
    PutClip(SolidVideo(kWidth, kHeight, "0x2060A0", 4));
    QImage title(64, 36, QImage::Format_RGB32);
    title.fill(QColor(0x30, 0x30, 0x30));
    QByteArray png;
    {
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(title.save(&buffer, "PNG"));
    }
    const QString id = NewPackageId();
    ArchiveEntries files;
    files.insert(QStringLiteral("theme.xml"),
                 QStringLiteral("<theme uuid=\"%1\" version=\"1\" minSdkVersion=\"1.0.0\" "
                                "supportedAspectRatio=\"16v9\"><title file=\"title.png\"/></theme>")
                     .arg(id)
                     .toUtf8());
    files.insert(QStringLiteral("title.png"), png);
    files.insert(QStringLiteral("head-caption-style.xml"),
                 QByteArray("<storyboard sceneWidth=\"640\" sceneHeight=\"360\"><textTrack source=\"OPENING\" "
                            "height=\"80\" fontFamily=\"DejaVu Sans\" color=\"1,0,0,1\" clipStart=\"0\" "
                            "clipDuration=\"3000\"/></storyboard>"));
    const QString path =
        WritePackageFile(MakeTempDir(QStringLiteral("theme-pkg")), id, 4, files, 2, QStringLiteral(".theme"));
    ASSERT_EQ(manager->installAssetPackage(path, 4), id);
    ASSERT_TRUE(engine->ApplyTheme(id, false));

    CNvProjTimelineCaption* themeCaption = engine->GetFirstTimelineCaption();
    ASSERT_NE(themeCaption, nullptr);
    EXPECT_EQ(themeCaption->GetThemeRole(), NV_THEME_ROLE_TITLE);
    auto* caption = dynamic_cast<CNvCaption*>(themeCaption->GetCaption());
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->GetText(), QStringLiteral("OPENING"));
    const SNvColor colour = caption->GetTextColorValue();
    EXPECT_FLOAT_EQ(colour.r, 1.0f);
    EXPECT_FLOAT_EQ(colour.g, 0.0f);
    EXPECT_FLOAT_EQ(colour.b, 0.0f);
    const QString description = caption->GetDescription();
    const SNvColor stored = NvParseCaptionTextColor(description);
    EXPECT_FLOAT_EQ(stored.r, 1.0f);
    EXPECT_FLOAT_EQ(stored.g, 0.0f);
    EXPECT_EQ(caption->GetStyle().fontFamily, QStringLiteral("DejaVu Sans"));
    EXPECT_FLOAT_EQ(caption->GetStyle().fontSize, 80.0f);
    SNvCaptionTextStyle reread;
    NvParseCaptionStyleDescription(description, &reread);
    EXPECT_TRUE(reread.SameParsedFields(caption->GetStyle())) << "the style record is the stored description's";

    const int64_t middle = (themeCaption->GetInPoint() + themeCaption->GetOutPoint()) / 2;
    const QImage frame = Grab(middle);
    ASSERT_EQ(frame.size(), QSize(kWidth, kHeight));
    int red = 0, white = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const QRgb c = frame.pixel(x, y);
            red += qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60 ? 1 : 0;
            white += qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200 ? 1 : 0;
        }
    EXPECT_GT(red, 300) << "the theme's red letters";
    EXPECT_EQ(white, 0) << "no letters in the default white";
}

// A text track "Hello 世界" over the first three seconds of a five-second clip, exported: at 2 s its
// red letters lie inside the text's rectangle and the clip is untouched around it; at 4 s it is gone.
TEST_F(StoryboardRender, TextTrackIsExportedWhileItLasts)
{
    PutClip(SolidVideo(kWidth, kHeight, "0x2060A0", 5));
    const QRgb clipColour = Grab(kSecond / 2).pixel(kWidth / 2, kHeight / 2);
    const QString description = QString::fromUtf8(
        "<storyboard sceneWidth=\"640\" sceneHeight=\"360\"><textTrack source=\"Hello 世界\" height=\"80\" "
        "fontFamily=\"Noto Sans CJK SC\" color=\"1,0,0,1\" clipStart=\"0\" clipDuration=\"3000\"/></storyboard>");
    const QRectF bounds = TextPixelBounds(description);
    ASSERT_FALSE(bounds.isEmpty());
    ASSERT_TRUE(QRectF(0, 0, kWidth, kHeight).contains(bounds));
    CNvProjVideoFx* added = nullptr;
    ASSERT_TRUE(clip->AppendBuiltinFx("Storyboard", &added, 0, -1));
    auto fx = CNvComPtr<CNvProjVideoFx>::Adopt(added);
    ASSERT_TRUE(fx->GetInstance()->SetParamString("Description String", description));

    static CompileRecorder recorder;
    recorder.results.clear();
    INvStreamingContextCallback* previous = manager->streamingContext()->GetCallback();
    ASSERT_EQ(manager->setStreamingContextCallback(&recorder), 0u);
    const QString output = QDir(MakeTempDir(QStringLiteral("storyboard-text-out"))).filePath("out.mp4");
    const bool started = manager->compileTimeline(timeline.get(), 0, 4 * kSecond + kSecond / 5, output, kHeight, {}, 0);
    const bool finished = started && PumpUntil([] { return !recorder.results.empty(); }, 180000);
    PumpUntil([this] { return manager->getStreamingEngineState() == 0; }, 10000);
    if (previous)
        manager->setStreamingContextCallback(previous);
    ASSERT_TRUE(finished);
    ASSERT_EQ(recorder.results.front(), 0);
    const QByteArray rgb = DecodeFileRgb24(output, 180000);
    const int frameBytes = kWidth * kHeight * 3;
    ASSERT_EQ(rgb.size() % frameBytes, 0);
    ASSERT_GT(rgb.size() / frameBytes, 100);
    for (int index : {50, 100}) {
        SCOPED_TRACE(index);
        const auto* p = reinterpret_cast<const uchar*>(rgb.constData()) + size_t(index) * frameBytes;
        int red = 0, changedOutside = 0, changedAt4 = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uchar* q = p + (y * kWidth + x) * 3;
                const QRgb c = qRgb(q[0], q[1], q[2]);
                const bool changed = ChannelDifference(c, clipColour) > 16;
                // Chroma is subsampled and the encoder works in 8 × 8 blocks: ringing of the red
                // edges may reach a block's width beyond the rectangle.
                const bool inside = bounds.adjusted(-8, -8, 8, 8).contains(QPointF(x + 0.5, y + 0.5));
                if (index == 50 && inside && q[0] > 200 && q[1] < 60 && q[2] < 60)
                    ++red;
                if (index == 50 && !inside && changed)
                    ++changedOutside;
                if (index == 100 && changed)
                    ++changedAt4;
            }
        if (index == 50) {
            EXPECT_GT(red, 1000);
            EXPECT_EQ(changedOutside, 0);
        } else {
            EXPECT_EQ(changedAt4, 0);
        }
    }
}

// A mask generator whose text mask is a description: the clip shows through the glyphs only.
TEST_F(StoryboardRender, MaskGeneratorTextMaskShowsTheClipInsideTheGlyphs)
{
    PutClip(SolidVideo(kWidth, kHeight, "0xE0C040"));
    const QRgb clipColour = Grab(kSecond / 2).pixel(kWidth / 2, kHeight / 2);
    ASSERT_GT(qRed(clipColour), 150);
    const QString description =
        "<storyboard sceneWidth=\"640\" sceneHeight=\"360\"><textTrack source=\"MASK\" height=\"160\" "
        "fontFamily=\"DejaVu Sans\" clipStart=\"0\" clipDuration=\"1000\" repeat=\"true\"/></storyboard>";
    const QRectF bounds = TextPixelBounds(description);
    ASSERT_FALSE(bounds.isEmpty());
    CNvProjVideoFx* added = nullptr;
    ASSERT_TRUE(clip->AppendBuiltinFx("Mask Generator", &added, 0, -1));
    auto fx = CNvComPtr<CNvProjVideoFx>::Adopt(added);
    ASSERT_TRUE(fx->GetInstance()->SetParamString("Text Mask Description String", description));
    const QImage frame = Grab(kSecond / 2 + 40000);
    ASSERT_EQ(frame.size(), QSize(kWidth, kHeight));
    int shown = 0, black = 0, wrongOutside = 0, other = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const QRgb c = frame.pixel(x, y);
            const bool inside = bounds.adjusted(-1, -1, 1, 1).contains(QPointF(x + 0.5, y + 0.5));
            const bool isClip = ChannelDifference(c, clipColour) <= 3;
            const bool isBlack = ChannelDifference(c, qRgb(0, 0, 0)) <= 3;
            if (!inside) {
                wrongOutside += !isBlack;
                continue;
            }
            shown += isClip;
            black += isBlack;
            other += !isClip && !isBlack;
        }
    EXPECT_EQ(wrongOutside, 0);
    EXPECT_GT(shown, 3000); // the glyphs
    EXPECT_GT(black, 3000); // between and around them
    EXPECT_LT(other, shown / 2); // only the glyphs' anti-aliased edges
}

// --- the built-in 3D transitions -------------------------------------------------------------------

// Pixels of two frames of one size (every fourth row and column) further apart than `tolerance` in
// some channel, as a share of those compared.
double ShareDiffering(const QImage& a, const QImage& b, int tolerance)
{
    int differing = 0, compared = 0;
    for (int y = 2; y < a.height(); y += 4)
        for (int x = 2; x < a.width(); x += 4) {
            ++compared;
            differing += ChannelDifference(a.pixel(x, y), b.pixel(x, y)) > tolerance ? 1 : 0;
        }
    return compared ? double(differing) / compared : 1.0;
}

QImage DecodedFrame(const QByteArray& rgb, int index)
{
    const int frameBytes = kWidth * kHeight * 3;
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    const auto* p = reinterpret_cast<const uchar*>(rgb.constData()) + size_t(index) * frameBytes;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uchar* q = p + (y * kWidth + x) * 3;
            image.setPixel(x, y, qRgb(q[0], q[1], q[2]));
        }
    return image;
}

// "Swap", "Turning" and "Upper Left Into" in turn between a quadrant clip and a grey one, one second
// around the cut at 2 s: the preview starts on the first clip and ends on the second, and between
// them shows both (or, for the turn, one picture turned part way) over black; a two-second export
// decoded back agrees with the preview at the transition's first, middle and last frames.
TEST_F(StoryboardRender, EachBuiltin3DTransitionBetweenTwoClipsInPreviewAndExport)
{
    CNvComPtr<CNvProjVideoTrack> track =
        PutClips(engine.Get(), {QuadrantVideo(kWidth, kHeight), SolidVideo(kWidth, kHeight, "0x808080")});
    ASSERT_TRUE(track);
    const QImage a = Grab(kSecond);
    const QImage b = Grab(3 * kSecond);
    ASSERT_GT(ShareDiffering(a, b, 40), 0.9);
    const QString folder = MakeTempDir(QStringLiteral("storyboard3d-out"));
    static CompileRecorder recorder;
    for (const char* name : {"Swap", "Turning", "Upper Left Into"}) {
        SCOPED_TRACE(name);
        CNvProjVideoTransition* transition = nullptr;
        ASSERT_TRUE(track->SetBuiltinTransition(0, name, &transition));
        ASSERT_NE(transition, nullptr);
        transition->SetDuration(kSecond, 0);
        transition->Release();
        // The first frame inside the transition (1.52 s), the middle and the last (2.48 s).
        const int64_t times[3] = {1520000, 2 * kSecond, 2480000};
        QImage grabs[3];
        for (int i = 0; i < 3; ++i)
            grabs[i] = Grab(times[i]);
        EXPECT_LT(ShareDiffering(grabs[0], a, 6), 0.01) << "starts on the first clip";
        EXPECT_LT(ShareDiffering(grabs[2], b, 6), 0.01) << "ends on the second clip";
        EXPECT_GT(ShareDiffering(grabs[1], a, 40), 0.3) << "the middle is not the first clip";
        EXPECT_GT(ShareDiffering(grabs[1], b, 40), 0.3) << "the middle is not the second clip";
        // Something of a picture shows in the middle, and the background around it.
        int black = 0, drawn = 0;
        for (int y = 2; y < kHeight; y += 4)
            for (int x = 2; x < kWidth; x += 4)
                (ChannelDifference(grabs[1].pixel(x, y), qRgb(0, 0, 0)) <= 6 ? black : drawn) += 1;
        EXPECT_GT(black, 0);
        EXPECT_GT(drawn, black / 20);

        recorder.results.clear();
        INvStreamingContextCallback* previous = manager->streamingContext()->GetCallback();
        ASSERT_EQ(manager->setStreamingContextCallback(&recorder), 0u);
        const QString output = QDir(folder).filePath(QStringLiteral("%1.mp4").arg(QString(name).remove(' ')));
        const bool started = manager->compileTimeline(timeline.get(), kSecond, 3 * kSecond, output, kHeight, {}, 0);
        const bool finished = started && PumpUntil([] { return !recorder.results.empty(); }, 120000);
        PumpUntil([this] { return manager->getStreamingEngineState() == 0; }, 10000);
        if (previous)
            manager->setStreamingContextCallback(previous);
        ASSERT_TRUE(finished);
        ASSERT_EQ(recorder.results.front(), 0);
        const QByteArray rgb = DecodeFileRgb24(output, 120000);
        const int frameBytes = kWidth * kHeight * 3;
        ASSERT_EQ(rgb.size() % frameBytes, 0);
        ASSERT_GE(rgb.size() / frameBytes, 50);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(times[i]);
            // Frame k of the export shows timeline time 1 s + k × 40 ms give or take half a frame
            // (the export and the preview place a frame's time half a frame apart); encoded as
            // 4:2:0, so colour edges blur by a pixel or two.
            const QImage exported = DecodedFrame(rgb, int((times[i] - kSecond) / 40000));
            double best = 1.0;
            for (int64_t offset : {int64_t(-20000), int64_t(0), int64_t(20000)})
                best = std::min(best, ShareDiffering(exported, offset ? Grab(times[i] + offset) : grabs[i], 24));
            EXPECT_LT(best, 0.03);
        }
    }
}

// --- filters of a storyboard track -----------------------------------------------------------------

// A smooth picture of the frame's size: red climbs across, green down, blue stays.
QImage RampPicture()
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            image.setPixel(x, y, qRgb(x * 255 / (kWidth - 1), 40 + y * 200 / (kHeight - 1), 96));
    return image;
}

// One level of a colour-remap table: the levels x ↦ g + (c + (x − a)(d − c)/(b − a) − e)(h − g)/(f − e)
// applied to entry i, rounded as the table is built.
int RemapEntry(int i, double a, double b, double c, double d, double e, double f, double g, double h)
{
    const double r = (h - g) / (f - e);
    const double slope = (d - c) / (b - a) * r;
    const double intercept = r * c - slope * a - r * e + g;
    const double v = std::clamp(i * slope + 255 * intercept, 0.0, 255.0);
    return int(v + 0.5);
}

// A storyboard over the whole frame shows the ramp picture through one filter of its track; the
// grabbed frame is the picture the filter's own arithmetic predicts, computed here from the ramp.
TEST_F(StoryboardRender, ColourRemapAndDistortionFiltersOfATrackGiveThePredictedPicture)
{
    const QString folder = MakeTempDir(QStringLiteral("storyboard-filters"));
    const QImage ramp = RampPicture();
    ASSERT_TRUE(ramp.save(QDir(folder).filePath("ramp.png"), "PNG"));
    PutClip(SolidVideo(kWidth, kHeight, "0x2060A0"));
    CNvProjVideoFx* added = nullptr;
    ASSERT_TRUE(clip->AppendBuiltinFx("Storyboard", &added, 0, -1));
    auto fx = CNvComPtr<CNvProjVideoFx>::Adopt(added);
    ASSERT_TRUE(fx->GetInstance()->SetParamString("Resource Dir", folder));

    using Predict = std::function<QRgb(int x, int y, bool* known)>;
    auto luma = [](QRgb c) { return (0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c)) / 255.0; };
    auto index = [](double v) { return int(std::floor(std::clamp(v, 0.0, 1.0) * 255 + 0.5)); };
    // Bilinear red of the ramp at a position across the frame (0 … 1), repeated beyond either edge.
    auto rampRedAt = [&](double u, bool* known) {
        const double px = (u - std::floor(u)) * kWidth - 0.5;
        // Near the seam the sample mixes both ends of the ramp.
        *known = px > 1.5 && px < kWidth - 2.5;
        return std::clamp(px, 0.0, kWidth - 1.0) * 255.0 / (kWidth - 1);
    };
    const struct
    {
        const char* name;
        const char* effect;
        Predict want;
        int tolerance;
    } rows[] = {
        // The output levels start half way; blue's stop half way; saturation 0 makes every channel
        // the pixel's luma before the table.
        {"levels over grey",
         "<effect name=\"colorRemap\"><param name=\"minOutputRGB\" value=\"0.5\"/>"
         "<param name=\"maxOutputBlue\" value=\"0.5\"/><param name=\"saturation\" value=\"0\"/></effect>",
         [&](int x, int y, bool*) {
             const int i = index(luma(ramp.pixel(x, y)));
             const int rg = RemapEntry(i, 0, 1, 0.5, 1, 0, 1, 0, 1);
             return qRgb(rg, rg, RemapEntry(i, 0, 1, 0.5, 1, 0, 1, 0, 0.5));
         },
         3},
        // The input levels narrowed to 0.2 … 0.8 and the colours pushed apart twice as far from the
        // luma, each channel clamped to the table's ends.
        {"stretched and saturated",
         "<effect name=\"colorRemap\"><param name=\"minInputRGB\" value=\"0.2\"/>"
         "<param name=\"maxInputRGB\" value=\"0.8\"/><param name=\"saturation\" value=\"2\"/></effect>",
         [&](int x, int y, bool*) {
             const QRgb c = ramp.pixel(x, y);
             const double l = luma(c);
             int out[3];
             const int in[3] = {qRed(c), qGreen(c), qBlue(c)};
             for (int ch = 0; ch < 3; ++ch)
                 out[ch] = RemapEntry(index(l + (in[ch] / 255.0 - l) * 2), 0.2f, 0.8f, 0, 1, 0, 1, 0, 1);
             return qRgb(out[0], out[1], out[2]);
         },
         3},
        // A straight curve: each row moves right by half its own height's share of the width, the
        // picture wrapping round at the left.
        {"rows moved by a straight curve",
         "<effect name=\"distortion\"><param name=\"curve\" "
         "value=\"(0,0),(0,0),(0.333333,0.333333),(1,1),(0.666667,0.666667),(1,1)\"/>"
         "<param name=\"intensity\" value=\"0.5\"/></effect>",
         [&](int x, int y, bool* known) {
             const double s = (y + 0.5) / kHeight * 256.0 - 0.5;
             const double i0 = std::floor(s), f = s - i0;
             auto entry = [](double i) { return std::clamp(i, 0.0, 255.0) / 255.0; };
             const double d = entry(i0) * (1 - f) + entry(i0 + 1) * f;
             const double red = rampRedAt((x + 0.5) / kWidth - d * 0.5, known);
             const QRgb c = ramp.pixel(x, y);
             return qRgb(int(std::lround(red)), qGreen(c), qBlue(c));
         },
         3},
        // Columns move up by a fixed share of the height: with the picture clamped at its bottom edge,
        // the lowest rows repeat the last row.
        {"columns moved up, clamped",
         "<effect name=\"distortion\"><param name=\"curve\" value=\"(0,0.25),(0,0.25),(1,0.25)\"/>"
         "<param name=\"isVertical\" value=\"true\"/><param name=\"warpMode\" value=\"Clamp\"/>"
         "<param name=\"intensity\" value=\"1\"/></effect>",
         [&](int x, int y, bool* known) {
             const double py = std::clamp((y + 0.5) / kHeight + 0.25, 0.0, 1.0) * kHeight - 0.5;
             *known = std::abs(py - std::round(py)) < 0.05 || py >= kHeight - 1;
             return ramp.pixel(x, std::clamp(int(std::lround(py)), 0, kHeight - 1));
         },
         3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(fx->GetInstance()->SetParamString(
            "Description String",
            QStringLiteral("<storyboard sceneWidth=\"%1\" sceneHeight=\"%2\"><track source=\"ramp.png\" "
                           "width=\"%1\" height=\"%2\" clipStart=\"0\" clipDuration=\"1000\" repeat=\"true\">%3"
                           "</track></storyboard>")
                .arg(kWidth)
                .arg(kHeight)
                .arg(QString::fromLatin1(row.effect))));
        const QImage frame = Grab(kSecond / 2 + 40000);
        ASSERT_EQ(frame.size(), QSize(kWidth, kHeight));
        int checked = 0, bad = 0;
        for (int y = 3; y < kHeight; y += 7)
            for (int x = 2; x < kWidth; x += 9) {
                bool known = true;
                const QRgb want = row.want(x, y, &known);
                if (!known)
                    continue;
                ++checked;
                if (ChannelDifference(frame.pixel(x, y), want) > row.tolerance && ++bad <= 5)
                    ADD_FAILURE() << x << "," << y << " got " << std::hex << frame.pixel(x, y) << " want " << want;
            }
        EXPECT_GT(checked, 1500);
        EXPECT_EQ(bad, 0);
    }
}

} // namespace
