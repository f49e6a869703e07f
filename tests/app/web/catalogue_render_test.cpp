// Every material of the built-in catalogue, as a table: its embedded cover is there and small, the
// engine makes it through the model's packaged road, and it changes the sample picture (a
// transition at its middle, against the plain cut; an effect or filter on the first scene; a
// sticker over it; a clip animation part-way, quietly, moving across its span; a sticker animation
// part-way on a sticker, quietly, moving across its span; a caption style, word art, bubble or
// caption animation as a caption on the grey backdrop). Packaged materials are installed from the
// embedded packages as the pages install them.

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_transition.h"
#include "app/web/jn_catalogue_render.h"
#include "app/web/jn_local_catalogue.h"
#include "app/web/jn_plugin_covers.h"
#include "engine/foundation/nv_log.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/app/model/model_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/compile_recorder.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QImageReader>
#include <QPainter>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

[[maybe_unused]] const bool kEnvironment = (vantrel::test::RegisterManagerEnvironment(), true);

// The share of pixels (in thousandths) whose largest channel difference passes 12.
int ChangedPerMille(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 0;
    int changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            changed += d > 12 ? 1 : 0;
        }
    }
    return int(int64_t(changed) * 1000 / (int64_t(a.width()) * a.height()));
}

TEST(CatalogueTable, EveryMaterialHasItsCoverAndChangesTheSamplePicture)
{
    VANTREL_REQUIRE_GL();
    const QList<SJNCatalogueEntry>& entries = CJNLocalCatalogue::instance().entries();
    ASSERT_FALSE(entries.isEmpty());
    const QString work = vantrel::test::MakeTempDir(QStringLiteral("catalogue-render"));
    int clipAnimations = 0;
    int stickerAnimations = 0;
    for (const SJNCatalogueEntry& entry : entries) {
        SCOPED_TRACE(entry.id.toStdString());
        if (CJNLocalCatalogue::isAudioKind(entry.kind))
            continue; // heard, not seen: the sounds' own test plays them
        const QString cover = CJNLocalCatalogue::coverPathOf(entry.id);
        QFile coverFile(cover);
        ASSERT_TRUE(coverFile.open(QIODevice::ReadOnly)) << cover.toStdString();
        EXPECT_LT(coverFile.size(), 20 * 1024);
        EXPECT_EQ(QImageReader(cover).size(), QSize(160, 90));

        const bool clipAnimation = entry.kind.startsWith(QLatin1String("clip-"));
        const bool stickerAnimation = entry.kind.startsWith(QLatin1String("sticker-")) &&
                                      entry.kind.endsWith(QLatin1String("-animation"));
        const bool animation = clipAnimation || stickerAnimation;
        // A clip or sticker animation is rendered with only the engine's error lines let through:
        // none may come.
        const int32_t level = NvLogLevel();
        if (animation)
            NvSetLogLevel(1);
        std::unique_ptr<vantrel::test::CapturedStderr> err(animation ? new vantrel::test::CapturedStderr
                                                                     : nullptr);
        const SJNCatalogueRender render = JNRenderCatalogueEntry(entry, QSize(320, 180), work);
        const QByteArray errors = err ? err->Take() : QByteArray();
        err.reset();
        NvSetLogLevel(level);
        ASSERT_TRUE(render.error.isEmpty()) << render.error.toStdString();
        EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
        if (animation) {
            ++(clipAnimation ? clipAnimations : stickerAnimations);
            // Three frames across its span: the clip or the sticker moves (or fades) between the first
            // and the last (a sticker covers part of the frame).
            ASSERT_EQ(render.along.size(), 3);
            for (const QImage& frame : render.along)
                ASSERT_EQ(frame.size(), QSize(320, 180));
            EXPECT_GE(ChangedPerMille(render.along[0], render.along[2]), clipAnimation ? 15 : 5)
                << "the animation does not move";
        }
        ASSERT_EQ(render.withMaterial.size(), QSize(320, 180));
        // A caption covers little of the frame; a ripple or a wave moves only parts of the picture.
        // A sticker covers part of the frame too.
        const bool small = entry.kind == QLatin1String("caption-style") || entry.kind == QLatin1String("word-art") ||
                           entry.kind == QLatin1String("bubble") || entry.kind.startsWith(QLatin1String("caption-")) ||
                           entry.kind == QLatin1String("sticker") || stickerAnimation ||
                           entry.kind == QLatin1String("compound-caption");
        // A particle field (snow, sparks, fireflies) is specks: a thousandth of the frame at least.
        const int least = entry.category == QLatin1String("Particles") ? 1 : small ? 5 : 15;
        EXPECT_GE(ChangedPerMille(render.withMaterial, render.plain), least) << entry.source.toStdString();
    }
    EXPECT_EQ(clipAnimations, 12);
    EXPECT_EQ(stickerAnimations, 10);
}

// Per kind, what the material promises over its length, from eleven frames across it: a
// transition starts on the outgoing picture and ends on the incoming one; a wipe's boundary moves
// the way its name says (the incoming picture shows first on the side it comes from, and covers
// ever more of the frame); a clip in-animation ends on the plain clip and an out-animation starts on
// it; a clip's or a sticker's loop animation repeats with its period (every loop document spans one
// second): its picture a period later is the same, half a period later another.
TEST(CatalogueTable, EachKindKeepsWhatItPromisesOverItsLength)
{
    VANTREL_REQUIRE_GL();
    const QSize size(320, 180);
    const QString work = vantrel::test::MakeTempDir(QStringLiteral("catalogue-kinds"));
    const QImage outgoing = JNCatalogueSampleScene(0, size).convertToFormat(QImage::Format_RGB32);
    const QImage incoming = JNCatalogueSampleScene(1, size).convertToFormat(QImage::Format_RGB32);
    // The share (thousandths) of a region's pixels nearer the incoming picture than the outgoing one.
    auto incomingShare = [&](const QImage& frame, const QRect& region) {
        int64_t nearer = 0;
        for (int y = region.top(); y <= region.bottom(); ++y)
            for (int x = region.left(); x <= region.right(); ++x) {
                const QRgb p = frame.pixel(x, y), a = outgoing.pixel(x, y), b = incoming.pixel(x, y);
                auto d = [](QRgb u, QRgb v) {
                    return std::abs(qRed(u) - qRed(v)) + std::abs(qGreen(u) - qGreen(v)) + std::abs(qBlue(u) - qBlue(v));
                };
                nearer += d(p, b) < d(p, a);
            }
        return int(nearer * 1000 / (int64_t(region.width()) * region.height()));
    };
    const int w = size.width(), h = size.height();
    // The third of the frame the incoming picture comes in from, by the words of a wipe's id.
    struct SWipe
    {
        const char* id;
        QRect from;
        QRect opposite;
    };
    const QRect left(0, 0, w / 3, h), right(w - w / 3, 0, w / 3, h), top(0, 0, w, h / 3), bottom(0, h - h / 3, w, h / 3);
    const QRect topLeft(0, 0, w / 3, h / 3), topRight(w - w / 3, 0, w / 3, h / 3),
        bottomLeft(0, h - h / 3, w / 3, h / 3), bottomRight(w - w / 3, h - h / 3, w / 3, h / 3);
    const SWipe wipes[] = {{"wipe-right", left, right},           {"wipe-left", right, left},
                           {"wipe-up", bottom, top},              {"wipe-down", top, bottom},
                           {"wipe-up-right", bottomLeft, topRight}, {"wipe-up-left", bottomRight, topLeft},
                           {"wipe-down-right", topLeft, bottomRight}, {"wipe-down-left", topRight, bottomLeft}};
    // A loop is looked at three 25 fps frames in (where each of them moves), half a period and a
    // whole period later.
    constexpr int64_t kLoopPeriod = 1000000;
    constexpr int64_t kLoopLook = kLoopPeriod * 3 / 25;
    const QList<int64_t> loopTimes = {kLoopLook, kLoopLook + kLoopPeriod / 2, kLoopLook + kLoopPeriod,
                                      kLoopLook + 2 * kLoopPeriod};
    int transitions = 0, wipesSeen = 0, ins = 0, outs = 0, clipLoops = 0, stickerLoops = 0;
    for (const SJNCatalogueEntry& entry : CJNLocalCatalogue::instance().entries()) {
        const bool transition = entry.kind == QLatin1String("transition");
        const bool in = entry.kind == QLatin1String("clip-in-animation");
        const bool out = entry.kind == QLatin1String("clip-out-animation");
        const bool clipLoop = entry.kind == QLatin1String("clip-loop-animation");
        const bool stickerLoop = entry.kind == QLatin1String("sticker-loop-animation");
        if (!transition && !in && !out && !clipLoop && !stickerLoop)
            continue;
        SCOPED_TRACE(entry.id.toStdString());
        const bool loop = clipLoop || stickerLoop;
        const SJNCatalogueRender render =
            JNRenderCatalogueEntry(entry, size, work, loop ? 0 : 11, loop ? loopTimes : QList<int64_t>());
        ASSERT_TRUE(render.error.isEmpty()) << render.error.toStdString();
        if (loop) {
            ++(clipLoop ? clipLoops : stickerLoops);
            ASSERT_EQ(render.timed.size(), 4);
            // The clip and the sticker a loop is shown on are still pictures: only the loop moves,
            // and it is back where it was one and two periods on.
            EXPECT_LE(ChangedPerMille(render.timed[0], render.timed[2]), 2) << "another picture a period later";
            EXPECT_LE(ChangedPerMille(render.timed[0], render.timed[3]), 2) << "another picture two periods later";
            // The sticker covers a part of the frame, the clip all of it.
            EXPECT_GE(ChangedPerMille(render.timed[0], render.timed[1]), clipLoop ? 15 : 5)
                << "the same picture half a period later";
            continue;
        }
        ASSERT_EQ(render.span.size(), 11);
        if (transition) {
            ++transitions;
            EXPECT_LE(ChangedPerMille(render.span.first(), outgoing), 20) << "does not start on the outgoing clip";
            // A frame before its end a push or a spin has a little way still to go: the last
            // frame is the incoming picture nearly everywhere.
            EXPECT_GE(incomingShare(render.span.last(), QRect(0, 0, size.width(), size.height())), 850)
                << "does not end on the incoming clip";
            for (const SWipe& wipe : wipes) {
                if (entry.id != QLatin1String(wipe.id))
                    continue;
                ++wipesSeen;
                const QRect whole(0, 0, w, h);
                int last = -1;
                for (int i = 1; i < 10; ++i) {
                    const int share = incomingShare(render.span[i], whole);
                    EXPECT_GE(share, last - 10) << "the incoming picture covers less at frame " << i;
                    last = share;
                }
                for (int i : {3, 5}) {
                    EXPECT_GT(incomingShare(render.span[i], wipe.from), incomingShare(render.span[i], wipe.opposite) + 200)
                        << "at frame " << i << " the incoming picture is not on the side it comes from";
                }
            }
        } else {
            const QImage& rest = in ? render.span.last() : render.span.first();
            ++(in ? ins : outs);
            EXPECT_LE(ChangedPerMille(rest, outgoing), 10)
                << (in ? "the in-animation does not end on the plain clip" : "the out-animation does not start on the plain clip");
            EXPECT_GE(ChangedPerMille(render.span[5], outgoing), 15) << "the animation does not show in its middle";
        }
    }
    EXPECT_GE(transitions, 30);
    EXPECT_EQ(wipesSeen, 8);
    EXPECT_GE(ins, 5);
    EXPECT_GE(outs, 4);
    EXPECT_EQ(clipLoops, 3);
    EXPECT_EQ(stickerLoops, 3);
}

constexpr int64_t kSecond = 1000000;

// The frame as it is shown and exported: what is left transparent shows black.
QImage OverBlack(const QImage& grabbed)
{
    if (grabbed.isNull())
        return grabbed;
    QImage shown(grabbed.size(), QImage::Format_RGB32);
    shown.fill(Qt::black);
    QPainter painter(&shown);
    painter.drawImage(0, 0, grabbed);
    return shown;
}

const SJNCatalogueEntry* EntryOf(const char* id)
{
    for (const SJNCatalogueEntry& entry : CJNLocalCatalogue::instance().entries())
        if (entry.id == QLatin1String(id))
            return &entry;
    return nullptr;
}

// The mean over the pixels of the largest channel difference.
double MeanChange(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 0;
    int64_t sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    return double(sum) / (double(a.width()) * a.height());
}

// The last clip of the main track as a user builds it: it follows a cross-fade from the clip
// before, carries a Gaussian Blur from the Effect page, and gets an out-animation from the clip
// panel over its last half second (the panel's default span). The animation must show over
// whatever else the clip carries, in the preview's grab and in the export alike.
class CatalogueAnimationOnADressedClip : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager = CJNEngineManager::getInstance();
        ASSERT_NE(manager, nullptr);
        work = vantrel::test::MakeTempDir(QStringLiteral("catalogue-dressed-clip"));
        for (int which : {1, 0}) {
            scenes.append(QDir(work).filePath(QStringLiteral("scene%1.png").arg(which)));
            ASSERT_TRUE(JNCatalogueSampleScene(which, QSize(320, 180)).save(scenes.last(), "PNG"));
        }
    }

    // The timeline with or without the out-animation; the last clip's length comes back.
    bool Build(const char* animationId, int64_t* length)
    {
        SNvVideoResolution resolution = JNDefaultVideoResolution();
        resolution.width = 320;
        resolution.height = 180;
        timeline.reset(manager->createTimeline(resolution, JNDefaultFrameRate(), JNDefaultAudioResolution(), 0));
        CJNVideoTrack* track = timeline ? timeline->appendVideoTrack() : nullptr;
        if (!track)
            return false;
        CJNClip* first = track->appendClip(scenes[0]);
        auto* last = qobject_cast<CJNVideoClip*>(track->appendClip(scenes[1]));
        const SJNCatalogueEntry* fade = EntryOf("cross-fade");
        const SJNCatalogueEntry* blur = EntryOf("gaussian-blur");
        if (!first || !last || !fade || !blur)
            return false;
        CJNVideoTransition* transition = track->setPackagedTransition(0, CJNLocalCatalogue::materialPathOf(*fade));
        if (!transition)
            return false;
        transition->setDuration(kSecond, 1);
        if (!last->appendPackagedFx(CJNLocalCatalogue::materialPathOf(*blur)))
            return false;
        *length = last->getOutPoint() - last->getInPoint();
        end = last->getOutPoint();
        if (!animationId)
            return true;
        const SJNCatalogueEntry* animation = EntryOf(animationId);
        if (!animation)
            return false;
        const QString packageId = manager->installAssetPackage(CJNLocalCatalogue::materialPathOf(*animation),
                                                               CJNLocalCatalogue::assetTypeOf(animation->kind));
        last->setPositionerEnabled(true);
        CJNFilter* placement = last->getPositioner();
        return !packageId.isEmpty() && placement && placement->setStringParam("Package2 Id", packageId) &&
               placement->setFloatParam("Package2 Effect In", double(*length - kSecond / 2)) &&
               placement->setFloatParam("Package2 Effect Out", double(*length));
    }

    void TearDown() override
    {
        if (timeline)
            manager->removeTimeline(timeline.get());
    }

    // The timeline exported at its own size; the picture at `at` decoded back.
    QImage Export(const QString& name, int64_t at)
    {
        // The gateway keeps a callback for good: this one lives as long.
        static vantrel::test::CompileRecorder recorder;
        recorder.results.clear();
        INvStreamingContextCallback* previous = manager->streamingContext()->GetCallback();
        manager->setStreamingContextCallback(&recorder);
        const QString output = QDir(work).filePath(name);
        const bool started = manager->compileTimeline(timeline.get(), 0, end, output, 180, {}, 0);
        const bool finished = started && QTest::qWaitFor([&] { return !recorder.results.empty(); }, 120000);
        const bool idle = QTest::qWaitFor([&] { return manager->getStreamingEngineState() == 0; }, 10000);
        EXPECT_TRUE(idle);
        if (previous)
            manager->setStreamingContextCallback(previous);
        EXPECT_TRUE(finished);
        if (!finished || recorder.results.front() != 0)
            return {};
        return vantrel::test::DecodeFrameRgb(output, double(at) / double(kSecond), 120000)
            .convertToFormat(QImage::Format_RGB32);
    }

    CJNEngineManager* manager = nullptr;
    QString work;
    QStringList scenes;
    std::unique_ptr<CJNTimeline> timeline;
    int64_t end = 0;
};

TEST_F(CatalogueAnimationOnADressedClip, SpinOutShowsOverABlurAfterATransitionInPreviewAndExport)
{
    VANTREL_REQUIRE_GL();
    // Part-way through the out-animation's half second, and in the export its frame there.
    const int64_t before = kSecond * 3 / 10;
    int64_t length = 0;
    ASSERT_TRUE(Build(nullptr, &length));
    const int64_t at = end - before;
    const QImage plain = OverBlack(manager->grabImageFromTimeline(timeline.get(), at, 1, 1, 0));
    const QImage exportedPlain = Export(QStringLiteral("plain.mp4"), at);
    manager->removeTimeline(timeline.get());
    timeline.reset();

    ASSERT_TRUE(Build("anim-spin-out", &length));
    const QImage spun = OverBlack(manager->grabImageFromTimeline(timeline.get(), at, 1, 1, 0));
    const QImage exportedSpun = Export(QStringLiteral("spun.mp4"), at);
    ASSERT_FALSE(plain.isNull());
    ASSERT_FALSE(spun.isNull());
    ASSERT_FALSE(exportedPlain.isNull());
    ASSERT_FALSE(exportedSpun.isNull());
    // The clip turns and shrinks: much of the frame differs from the plain clip, and the frame is
    // not black (the picture is still there, smaller and turned).
    EXPECT_GE(ChangedPerMille(spun, plain), 150) << "preview";
    EXPECT_GE(ChangedPerMille(exportedSpun, exportedPlain), 150) << "export";
    QImage blackFrame(spun.size(), QImage::Format_RGB32);
    blackFrame.fill(Qt::black);
    EXPECT_GE(ChangedPerMille(spun, blackFrame), 100) << "the preview shows the clip, not black";
}

// One material laid on a clip of a generated scene, grabbed at chosen times with and without it.
class CatalogueMaterialFrames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager = CJNEngineManager::getInstance();
        ASSERT_NE(manager, nullptr);
        work = vantrel::test::MakeTempDir(QStringLiteral("catalogue-material-frames"));
    }

    void TearDown() override { Drop(); }

    void Drop()
    {
        if (timeline)
            manager->removeTimeline(timeline.get());
        timeline.reset();
    }

    // A timeline of `size` holding one clip of `scene`, `length` long; its track comes back.
    CJNVideoTrack* Timeline(const QSize& size, int scene, int64_t length)
    {
        Drop();
        const QString file = QDir(work).filePath(QStringLiteral("scene%1_%2.png").arg(scene).arg(size.height()));
        if (!QFileInfo::exists(file) && !JNCatalogueSampleScene(scene, size).save(file, "PNG"))
            return nullptr;
        SNvVideoResolution resolution = JNDefaultVideoResolution();
        resolution.width = size.width();
        resolution.height = size.height();
        timeline.reset(manager->createTimeline(resolution, JNDefaultFrameRate(), JNDefaultAudioResolution(), 0));
        CJNVideoTrack* track = timeline ? timeline->appendVideoTrack() : nullptr;
        return track && track->addClip(file, 0, 0, length) ? track : nullptr;
    }

    QImage Grab(int64_t at) { return OverBlack(manager->grabImageFromTimeline(timeline.get(), at, 1, 1, 0)); }

    // The effect or filter entry on the clip: its frames at `times`, and the plain clip's.
    bool EffectFrames(const SJNCatalogueEntry& entry, const QSize& size, const QList<int64_t>& times,
                      QList<QImage>* with, QList<QImage>* plain)
    {
        CJNVideoTrack* track = Timeline(size, 0, 4 * kSecond);
        auto* clip = track ? qobject_cast<CJNVideoClip*>(track->getClipByIndex(0)) : nullptr;
        if (!clip)
            return false;
        for (int64_t t : times)
            plain->append(Grab(t));
        QString id = CJNLocalCatalogue::materialPathOf(entry);
        if (entry.source.startsWith(QLatin1String("package:")))
            id = manager->installAssetPackage(id, CJNLocalCatalogue::assetTypeOf(entry.kind));
        if (id.isEmpty() || !clip->appendPackagedFx(id))
            return false;
        for (int64_t t : times)
            with->append(Grab(t));
        return true;
    }

    CJNEngineManager* manager = nullptr;
    QString work;
    std::unique_ptr<CJNTimeline> timeline;
};

// A look changes the colours visibly: a mean change of over twelve levels in 255 on the landscape,
// at 360p and at 1080p. Blurs and sharpening change the picture visibly at both sizes too.
TEST_F(CatalogueMaterialFrames, LooksBlursAndSharpeningAreVisibleAtTheirDefaults)
{
    VANTREL_REQUIRE_GL();
    int looks = 0;
    for (const SJNCatalogueEntry& entry : CJNLocalCatalogue::instance().entries()) {
        const bool look = entry.category == QLatin1String("Looks");
        const bool detail = entry.id == QLatin1String("gaussian-blur") ||
                            entry.id == QLatin1String("directional-blur") || entry.id == QLatin1String("sharpen");
        if (!look && !detail)
            continue;
        looks += look ? 1 : 0;
        SCOPED_TRACE(entry.id.toStdString());
        for (const QSize& size : {QSize(640, 360), QSize(1920, 1080)}) {
            QList<QImage> with, plain;
            ASSERT_TRUE(EffectFrames(entry, size, {kSecond}, &with, &plain));
            if (look) {
                EXPECT_GE(MeanChange(with[0], plain[0]), 12.0) << size.height() << "p";
            } else {
                // Blur and sharpening change edges, not flat areas: a share of the frame.
                EXPECT_GE(ChangedPerMille(with[0], plain[0]), 20) << size.height() << "p";
            }
        }
    }
    EXPECT_EQ(looks, 20);
}

// The particle effects are pre-rolled: the clip's first picture already shows particles.
TEST_F(CatalogueMaterialFrames, ParticlesShowInTheClipsFirstPicture)
{
    VANTREL_REQUIRE_GL();
    int particles = 0;
    for (const SJNCatalogueEntry& entry : CJNLocalCatalogue::instance().entries()) {
        if (entry.kind != QLatin1String("effect") || entry.category != QLatin1String("Particles"))
            continue;
        ++particles;
        SCOPED_TRACE(entry.id.toStdString());
        QList<QImage> with, plain;
        ASSERT_TRUE(EffectFrames(entry, QSize(640, 360), {0}, &with, &plain));
        EXPECT_GE(ChangedPerMille(with[0], plain[0]), 3);
    }
    EXPECT_EQ(particles, 4);
}

// Moving effects move for as long as the clip lasts: Line Shift and Water Ripple still change the
// picture, and differently, late in a four-second clip.
TEST_F(CatalogueMaterialFrames, MovingEffectsGoOnMovingOverTheClip)
{
    VANTREL_REQUIRE_GL();
    for (const char* id : {"line-shift", "water-ripple"}) {
        SCOPED_TRACE(id);
        const SJNCatalogueEntry* entry = EntryOf(id);
        ASSERT_NE(entry, nullptr);
        const QList<int64_t> times = {kSecond * 32 / 10, kSecond * 35 / 10};
        QList<QImage> with, plain;
        ASSERT_TRUE(EffectFrames(*entry, QSize(320, 180), times, &with, &plain));
        for (int i = 0; i < times.size(); ++i)
            EXPECT_GE(ChangedPerMille(with[i], plain[i]), 15) << "at " << times[i];
        EXPECT_GE(ChangedPerMille(with[0], with[1]), 15) << "it moves";
    }
}

// The fisheye bends the picture inside the frame on every shape: on portrait and square frames the
// corners lie beyond the lens's reach, and they continue the picture's edge (the sky) instead of
// showing a reflected piece of it (the sun, mirrored into the top corner).
TEST_F(CatalogueMaterialFrames, FisheyeCornersContinueThePicturesEdgeOnEveryShape)
{
    VANTREL_REQUIRE_GL();
    const SJNCatalogueEntry* entry = EntryOf("fisheye");
    ASSERT_NE(entry, nullptr);
    for (const QSize& size : {QSize(360, 640), QSize(480, 480), QSize(640, 360)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        QList<QImage> with, plain;
        ASSERT_TRUE(EffectFrames(*entry, size, {kSecond}, &with, &plain));
        EXPECT_GE(ChangedPerMille(with[0], plain[0]), 100) << "the lens bends the picture";
        // The sample scene's sky is blue at the top; the sun is the only warm colour up there.
        const QImage& bent = with[0];
        const int cornerWidth = size.width() * 15 / 100;
        const int cornerHeight = size.height() * 15 / 100;
        int warm = 0;
        for (int y = 0; y < cornerHeight; ++y) {
            for (int x = size.width() - cornerWidth; x < size.width(); ++x) {
                const QColor c = bent.pixelColor(x, y);
                warm += c.red() > c.blue() ? 1 : 0;
            }
        }
        EXPECT_EQ(warm, 0) << "warm pixels in the top right corner";
    }
}

// Countdown counts 3, 2, 1 once over the sticker's length (here six seconds), each digit centred in
// its disc.
TEST_F(CatalogueMaterialFrames, CountdownCountsOnceOverItsLengthCentredInItsDisc)
{
    VANTREL_REQUIRE_GL();
    const SJNCatalogueEntry* entry = EntryOf("countdown");
    ASSERT_NE(entry, nullptr);
    CJNVideoTrack* track = Timeline(QSize(640, 360), 2, 6 * kSecond);
    ASSERT_NE(track, nullptr);
    const QString id = manager->installAssetPackage(CJNLocalCatalogue::materialPathOf(*entry),
                                                    CJNLocalCatalogue::assetTypeOf(entry->kind));
    ASSERT_FALSE(id.isEmpty());
    ASSERT_NE(track->addAnimatedSticker(0, 6 * kSecond, id, false, QString(), false), nullptr);
    // The middle of each third: three different digits.
    QList<QImage> digits;
    for (int64_t t : {kSecond, 3 * kSecond, 5 * kSecond})
        digits.append(Grab(t));
    EXPECT_GE(ChangedPerMille(digits[0], digits[1]), 2);
    EXPECT_GE(ChangedPerMille(digits[1], digits[2]), 2);
    EXPECT_GE(ChangedPerMille(digits[0], digits[2]), 2);
    for (const QImage& frame : digits) {
        // The digit (white) sits in the middle of the disc (near black).
        double wx = 0, wy = 0, dx = 0, dy = 0;
        int white = 0, dark = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) {
                const QRgb p = frame.pixel(x, y);
                if (qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200) {
                    wx += x;
                    wy += y;
                    ++white;
                } else if (qRed(p) < 50 && qGreen(p) < 50 && qBlue(p) < 50) {
                    dx += x;
                    dy += y;
                    ++dark;
                }
            }
        ASSERT_GT(white, 50);
        ASSERT_GT(dark, 500);
        const double radius = std::sqrt((dark + white) / 3.14159);
        EXPECT_LT(std::abs(wx / white - dx / dark), 0.25 * radius);
        EXPECT_LT(std::abs(wy / white - dy / dark), 0.25 * radius) << "digit centre " << wy / white
                                                                   << ", disc centre " << dy / dark;
    }
}

// A plug-in effect that cannot be rendered (here: none is loaded under its name) gets a card with
// its name, written where its cover is kept, and the failure is logged. The card is kept for this
// run; a card an earlier run left is removed so that the cover is drawn again; a drawn cover stays.
TEST(PluginCovers, AnEffectThatCannotBeMadeGetsACardWithItsName)
{
    VANTREL_REQUIRE_GL();
    const QString work = vantrel::test::MakeTempDir(QStringLiteral("plugin-covers"));
    const QString file = work + QStringLiteral("/plugin-covers/test.missing-1-2-3.png");
    CJNPluginCovers* covers = CJNPluginCovers::instance();
    QSignalSpy finished(covers, &CJNPluginCovers::finished);
    vantrel::test::CapturedStderr err;
    ASSERT_TRUE(covers->request(QStringLiteral("catalogue.plugin.test.missing"), QStringLiteral("test.missing"),
                                QStringLiteral("Missing Glow"), file));
    EXPECT_EQ(finished.count(), 0) << "drawn from the event loop, not inside the request";
    ASSERT_TRUE(finished.wait(20000));
    const QByteArray log = err.Take();
    EXPECT_EQ(finished.first().at(0).toString(), "catalogue.plugin.test.missing");
    EXPECT_TRUE(finished.first().at(1).toBool()) << "a card was written";
    EXPECT_TRUE(log.contains("plug-in cover not drawn for test.missing")) << log.constData();
    const QImage card(file);
    ASSERT_EQ(card.size(), CJNPluginCovers::coverSize());
    EXPECT_TRUE(CJNPluginCovers::isPlaceholder(file));
    // The name is written on it: the card is not one flat colour.
    const QImage blank = CJNPluginCovers::placeholder(QString(), card.size()).convertToFormat(QImage::Format_RGB32);
    EXPECT_GE(ChangedPerMille(card.convertToFormat(QImage::Format_RGB32), blank), 5);

    covers->forgetEarlierPlaceholder(file);
    EXPECT_TRUE(QFileInfo::exists(file)) << "this run's card is kept";
    const QString earlier = work + QStringLiteral("/plugin-covers/test.earlier-1-2-3.png");
    ASSERT_TRUE(CJNPluginCovers::placeholder(QStringLiteral("Earlier"), card.size()).save(earlier, "PNG"));
    covers->forgetEarlierPlaceholder(earlier);
    EXPECT_FALSE(QFileInfo::exists(earlier)) << "an earlier run's card goes";
    const QString drawn = work + QStringLiteral("/plugin-covers/test.drawn-1-2-3.png");
    ASSERT_TRUE(JNCatalogueSampleScene(0, card.size()).save(drawn, "PNG"));
    EXPECT_FALSE(CJNPluginCovers::isPlaceholder(drawn));
    covers->forgetEarlierPlaceholder(drawn);
    EXPECT_TRUE(QFileInfo::exists(drawn)) << "a drawn cover stays";
}

// A grab stops the streaming engine: while a timeline plays, no cover is drawn; the request is
// answered once the playback stops.
TEST(PluginCovers, NothingIsDrawnWhileTheEnginePlays)
{
    VANTREL_REQUIRE_GL();
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    ASSERT_NE(manager, nullptr);
    const QString work = vantrel::test::MakeTempDir(QStringLiteral("plugin-covers-busy"));
    const QString scene = work + QStringLiteral("/scene.png");
    ASSERT_TRUE(JNCatalogueSampleScene(0, QSize(320, 180)).save(scene, "PNG"));
    SNvVideoResolution resolution = JNDefaultVideoResolution();
    resolution.width = 320;
    resolution.height = 180;
    std::unique_ptr<CJNTimeline> timeline(
        manager->createTimeline(resolution, JNDefaultFrameRate(), JNDefaultAudioResolution(), 0));
    ASSERT_TRUE(timeline);
    CJNVideoTrack* track = timeline->appendVideoTrack();
    ASSERT_NE(track, nullptr);
    // Long enough to be still playing however busy the machine is.
    ASSERT_NE(track->addClip(scene, 0, 0, int64_t(600) * 1000000), nullptr);
    CNvLiveWindowWidget window;
    window.resize(160, 90);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10000));
    ASSERT_TRUE(manager->connectTimelineWithLiveWindow(timeline.get(), &window));
    ASSERT_TRUE(manager->playbackTimeline(timeline.get(), 0, -1, 0, true, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->getStreamingEngineState() == 3; }, 20000));

    QSignalSpy finished(CJNPluginCovers::instance(), &CJNPluginCovers::finished);
    const QString file = work + QStringLiteral("/plugin-covers/test.busy-1-2-3.png");
    ASSERT_TRUE(CJNPluginCovers::instance()->request(QStringLiteral("catalogue.plugin.test.busy"),
                                                     QStringLiteral("test.busy"), QStringLiteral("Busy"), file));
    QTest::qWait(1200);
    EXPECT_EQ(manager->getStreamingEngineState(), 3) << "the playback was left alone";
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(file));

    manager->stop();
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_TRUE(QFileInfo::exists(file));
    window.ReleaseRenderTarget();
    manager->disconnectLiveWindow(&window);
    manager->removeTimeline(timeline.get());
}

} // namespace
