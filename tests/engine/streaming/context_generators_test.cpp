// The generator effects on a clip through the engine: "Particle System" puts its particles where
// their motion says whatever order the frames are grabbed in, and an export of the clip decodes back
// to the same pictures; "Line Stroking" draws its line in the point colour over the background.

#include "engine/generators/nv_particle_description.h"
#include "engine/generators/nv_particle_emitter.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/engine/streaming/context_fixture.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>
#include <QImage>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel::test;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kToolWaitMs = 120000;

// One point emitter 40 units above the centre moving right at 100 units/s, no variation, no entry
// effect, 1 s life, white 8 × 8 sprites; the scene is the picture, one unit per pixel, y up.
const char* const kSystem =
    "<particleSystem sceneWidth=\"320\" sceneHeight=\"240\"><emitter name=\"m\" source=\"dot.png\" offsetY=\"40\" "
    "emitRate=\"5\" lifeSpan=\"1000\" size=\"8\" entryEffect=\"none\">"
    "<velocity type=\"angle\" angle=\"0\" magnitude=\"100\"/></emitter></particleSystem>";

template <typename Condition> bool PumpUntil(Condition condition)
{
    for (int i = 0; i < 120000 && !condition(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        NvSleepMilliseconds(1);
    }
    return condition();
}

// Where the particles alive at t ms are centred, in pixels of the picture (x only; y is the centre row).
std::vector<double> ParticleCentres(int64_t ms)
{
    QXmlStreamReader reader{QString::fromLatin1(kSystem)};
    std::unique_ptr<CNvParticleSystemDescription> d(NvParseParticleDocument(nullptr, &reader));
    CNvParticleSimulation sim;
    std::vector<std::unique_ptr<CNvParticleEmitter>> emitters;
    emitters.push_back(std::make_unique<CNvParticleEmitter>(nullptr, d->emitters[0].get(), 17));
    sim.SetEmitters(std::move(emitters));
    sim.AdvanceTo(ms, QString());
    std::vector<double> centres;
    for (const SNvParticle& p : sim.Emitters()[0]->Particles()) {
        const double age = double(ms) / 1000.0 - double(p.birthTime);
        if (age >= 0 && age <= double(p.life))
            centres.push_back(kWidth / 2.0 + double(p.x + p.vx * float(age)));
    }
    return centres;
}

struct SClipRig
{
    SClipRig()
    {
        const QString black = RequiredMediaFixture({"-f", "lavfi", "-i", "color=c=black:size=64x48:rate=25", "-t",
                                                    "2", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                                                   QStringLiteral("generators_black_2s.mp4"));
        EXPECT_FALSE(black.isEmpty());
        NvSetStreamingComponentFactory(nullptr);
        context = CNvStreamingContext::Init(nullptr, 0);
        EXPECT_NE(context, nullptr);
        EXPECT_TRUE(context->CreateTimeline(SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, 0}, SNvRational{25, 1},
                                            SNvAudioResolution{48000, 0, 2}, &timeline, 0));
        timeline->AppendVideoTrack(&track);
        CNvProjClip* added = nullptr;
        EXPECT_EQ(track->AppendClip(black, &added), 0);
        clip = CNvComPtr<CNvProjClip>::Adopt(added);
        video = dynamic_cast<CNvProjVideoClip*>(clip.Get());
    }
    ~SClipRig()
    {
        clip.Reset();
        if (track)
            track->Release();
        context->RemoveTimeline(timeline);
        timeline->Release();
        CNvStreamingContext::Close();
    }
    QImage Grab(int64_t us) { return context->GrabImageFromTimeline(timeline, us, 1, 1, 0).convertToFormat(QImage::Format_RGB32); }

    CNvStreamingContext* context = nullptr;
    CNvProjTimeline* timeline = nullptr;
    CNvProjVideoTrack* track = nullptr;
    CNvComPtr<CNvProjClip> clip;
    CNvProjVideoClip* video = nullptr;
};

} // namespace

TEST(ContextGenerators, ParticlesMoveAsDescribedWhateverTheOrderOfFramesAndExportAlike)
{
    VANTREL_REQUIRE_GL();
    const QString dir = MakeTempDir(QStringLiteral("particles"));
    QImage sprite(8, 8, QImage::Format_ARGB32);
    sprite.fill(Qt::white);
    ASSERT_TRUE(sprite.save(dir + "/dot.png"));
    SClipRig rig;
    ASSERT_NE(rig.video, nullptr);
    CNvProjVideoFx* fx = nullptr;
    ASSERT_TRUE(rig.video->AppendBuiltinFx(QStringLiteral("Particle System"), &fx, 0, -1));
    ASSERT_TRUE(fx->GetInstance()->SetParamString("Description String", QString::fromLatin1(kSystem)));
    ASSERT_TRUE(fx->GetInstance()->SetParamString("Resource Dir", dir));
    fx->Release();

    // Particles at p + v·age within a pixel, in frames grabbed in sequence.
    const int64_t times[] = {1000, 1040, 1080, 1120, 1160};
    std::vector<QImage> sequence;
    for (int64_t ms : times) {
        const QImage g = rig.Grab(ms * 1000);
        ASSERT_FALSE(g.isNull());
        sequence.push_back(g);
        const std::vector<double> centres = ParticleCentres(ms);
        ASSERT_GE(centres.size(), 3u) << ms;
        const int row = kHeight / 2 - 40;
        for (double cx : centres) {
            EXPECT_LT(qGreen(g.pixel(int(cx), kHeight / 2 + 40)), 50) << "drawn upside down";
            if (cx < 10 || cx > kWidth - 10)
                continue;
            EXPECT_GT(qGreen(g.pixel(int(std::floor(cx - 3)), row)), 200) << ms << " " << cx;
            EXPECT_GT(qGreen(g.pixel(int(std::floor(cx + 2)), row)), 200) << ms << " " << cx;
            EXPECT_LT(qGreen(g.pixel(int(std::floor(cx - 5)), row)), 50) << ms << " " << cx;
            EXPECT_LT(qGreen(g.pixel(int(std::floor(cx + 5)), row)), 50) << ms << " " << cx;
        }
    }
    // After a backward seek and after a far forward seek: the same pictures.
    const QImage back = rig.Grab(1080000);
    EXPECT_TRUE(back == sequence[2]) << "after a backward seek";
    rig.Grab(1900000);
    const QImage ahead = rig.Grab(1120000);
    EXPECT_TRUE(ahead == sequence[3]) << "after a far forward seek";

    // The export decoded back matches the grabbed pictures within the codec's tolerance.
    const QString path = MakeTempDir(QStringLiteral("particles-export")) + "/particles.mp4";
    CallLog log;
    RecordingAppCallback app{&log};
    rig.context->SetCallback(&app);
    ASSERT_TRUE(rig.context->CompileTimeline(rig.timeline, 1000000, 1200000, path, 0, 0, 1.0f, {}, 0));
    ASSERT_TRUE(PumpUntil([&] { return log.Count("app OnCompileFinished") > 0; }));
    rig.context->SetCallback(nullptr);
    const QByteArray rgb = DecodeFileRgb24(path, kToolWaitMs);
    const int picture = kWidth * kHeight * 3;
    ASSERT_GE(rgb.size(), 5 * picture);
    // Export pictures are sampled within half a frame of their nominal time (the export samples at
    // its own frame grid): each must equal the grab of one of those times within the codec's loss.
    for (int k = 0; k < 5; ++k) {
        const auto* px = reinterpret_cast<const uint8_t*>(rgb.constData()) + k * picture;
        int best = kWidth * kHeight;
        double bestMean = 255;
        for (int64_t ms : {times[k] - 20, times[k], times[k] + 20}) {
            const QImage g = rig.Grab(ms * 1000);
            double difference = 0;
            int far = 0;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const int d = std::abs(int(px[(y * kWidth + x) * 3 + 1]) - qGreen(g.pixel(x, y)));
                    difference += d;
                    far += d > 96 ? 1 : 0;
                }
            if (far < best) {
                best = far;
                bestMean = difference / (kWidth * kHeight);
            }
        }
        EXPECT_LT(best, 16) << "picture " << k;
        EXPECT_LT(bestMean, 4.0) << "picture " << k;
    }
}

TEST(ContextGenerators, LineStrokingDrawsTheLineInItsPointColourOverTheBackground)
{
    VANTREL_REQUIRE_GL();
    SClipRig rig;
    ASSERT_NE(rig.video, nullptr);
    CNvProjVideoFx* fx = nullptr;
    ASSERT_TRUE(rig.video->AppendBuiltinFx(QStringLiteral("Line Stroking"), &fx, 0, -1));
    // Half-width 10 around y = 80 (from the top) from x = 40 to 280, in red, over the white background.
    ASSERT_TRUE(fx->GetInstance()->SetParamString(
        "Desc String", "{\"sceneWidth\": 320, \"sceneHeight\": 240, \"lines\": [{\"id\": 1, \"points\": ["
                       "{\"position\": {\"x\": 40, \"y\": 80}, \"width\": 10, \"color\": {\"r\": 1, \"g\": 0, \"b\": 0, \"a\": 1}},"
                       "{\"position\": {\"x\": 280, \"y\": 80}, \"width\": 10, \"color\": {\"r\": 1, \"g\": 0, \"b\": 0, \"a\": 1}}]}]}"));
    fx->Release();
    const QImage g = rig.Grab(500000);
    ASSERT_FALSE(g.isNull());
    int fringeRows = 0;
    for (int y = 0; y < kHeight; ++y) {
        const QRgb p = g.pixel(kWidth / 2, y);
        const bool inside = y >= 70 && y < 90;
        const bool background = y < 69 || y > 90;
        if (inside) {
            EXPECT_GT(qRed(p), 250) << y;
            EXPECT_LT(qGreen(p), 5) << y;
        } else if (background) {
            EXPECT_GT(qGreen(p), 250) << y;
            EXPECT_GT(qBlue(p), 250) << y;
        } else {
            ++fringeRows;
        }
    }
    EXPECT_LE(fringeRows, 2); // at most one pixel on each side
    // Away from the line (left of its round cap) the background.
    EXPECT_GT(qGreen(g.pixel(20, 80)), 250);
}
