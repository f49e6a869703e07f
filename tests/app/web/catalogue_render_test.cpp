// Every material of the built-in catalogue, as a table: its embedded cover is there and small, the
// engine makes it through the model's packaged road, and it changes the sample picture (a
// transition at its middle, against the plain cut; an effect or filter on the first scene; a
// sticker over it; a clip animation part-way, quietly, moving across its span; a sticker animation
// part-way on a sticker, quietly, moving across its span; a caption style, word art, bubble or
// caption animation as a caption on the grey backdrop). Packaged materials are installed from the
// embedded packages as the pages install them.

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/web/jn_catalogue_render.h"
#include "app/web/jn_local_catalogue.h"
#include "app/web/jn_plugin_covers.h"
#include "engine/foundation/nv_log.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "tests/app/model/model_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/test_environment.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <QImageReader>

#include <gtest/gtest.h>

#include <algorithm>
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
