// The editor's own music and sounds with no material service: the audio page's music and sound
// libraries list them by category, each with its name, cover and length, at hand without a
// download; a click hands a readable file to the preview, which plays it; and a bed put on an audio
// track is heard in the exported file.

#include "tests/app/browser/browser_test_support.h"
#include "tests/support/compile_recorder.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_environment.h"

#include "app/browser/jn_category_lists.h"
#include "app/browser/jn_music_preview_panel.h"
#include "app/browser/jn_page_audio_library.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/web/jn_http_get_effect_manager.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/streaming/nv_streaming_context_callback.h"

#include <QFileInfo>
#include <QTest>

#include <cmath>

namespace {

using namespace browsertest;

[[maybe_unused]] const bool kSoundsEnvironment = (vantrel::test::RegisterManagerEnvironment(), true);

class BuiltinSoundsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureShellResources();
        // The service's address answers nothing: the libraries have only what the program ships.
        vantrel::test::PointWebServicesAtNothing();
        CJNHttpGetEffectManager::destroyInstance();
    }
    void TearDown() override
    {
        pages.clear();
        CJNHttpGetEffectManager::destroyInstance();
    }
    // The library page of a query, shown, once its categories and first list are in.
    CJNPageAudioLibrary* Library(int category)
    {
        pages.push_back(std::make_unique<CJNPageAudioLibrary>(SJNMaterialQuery{200, category, -1}));
        auto* page = pages.back().get();
        page->resize(700, 400);
        page->show();
        return page;
    }
    static QList<CJNIconItem*> TilesOf(CJNEffectListWidget* list, int count)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return list->tiles().size() == count; }, 20000))
            << list->tiles().size();
        return list->tiles();
    }
    std::vector<std::unique_ptr<CJNPageAudioLibrary>> pages;
};

// Both libraries list every built-in track by category, each tile named, with its own cover (not
// the placeholder note), its length and a file on disk that the engine reads.
TEST_F(BuiltinSoundsTest, LibrariesListTheProgramsOwnTracksOffline)
{
    const struct
    {
        int category;
        QStringList categories;
        QList<QStringList> names;
    } libraries[] = {
        {2, {"Moods"}, {{"Calm Pads", "Upbeat Pop", "Cinematic Build", "Lo-fi Beat"}}},
        {1,
         {"Motion", "Interface", "Accents"},
         {{"Whoosh", "Swipe", "Rise", "Fall"},
          {"Click", "Pop", "Typing", "Camera Shutter"},
          {"Chime", "Ding", "Success", "Impact"}}},
    };
    const QImage placeholder = QPixmap(QStringLiteral(":/res/images/common/item_music.png")).toImage();
    for (const auto& library : libraries) {
        SCOPED_TRACE(library.category);
        CJNPageAudioLibrary* page = Library(library.category);
        CJNCategoryLists* c = page->categories();
        ASSERT_TRUE(QTest::qWaitFor([&] { return c->lists().size() == library.categories.size(); }, 20000));
        EXPECT_EQ(c->categoryNames(), library.categories);
        for (int i = 0; i < c->lists().size(); ++i) {
            c->categoryButtons().at(i)->click();
            CJNEffectListWidget* list = c->lists().at(i);
            const QList<CJNIconItem*> tiles = TilesOf(list, library.names.at(i).size());
            QStringList names;
            for (CJNIconItem* tile : tiles) {
                const SJNAssetItemInfo& item = tile->item();
                SCOPED_TRACE(item.name.toStdString());
                names << item.name;
                EXPECT_EQ(item.type, JNItemType_Audio);
                EXPECT_TRUE(tile->isDownloaded()) << "the program's own track needs no download";
                EXPECT_FALSE(tile->isDownloadButtonShown());
                EXPECT_FALSE(item.filePath.startsWith(QLatin1Char(':'))) << "the engine reads no resources";
                EXPECT_TRUE(QFileInfo(item.filePath).isFile()) << item.filePath.toStdString();
                SNvAVFileInfo info{};
                ASSERT_TRUE(CJNEngineManager::getInstance()->streamingContext()->GetAVFileInfo(
                    item.filePath, &info, 0, nullptr));
                EXPECT_EQ(info.audioStreamCount, 1);
                EXPECT_GT(info.duration, 0);
                // The listed length is the file's, in whole seconds (the encoder may pad a few ms).
                EXPECT_LT(std::abs(item.duration - info.duration), 1000000) << info.duration;
                EXPECT_NE(tile->durationText(), QStringLiteral("00:00:00"));
                const QImage cover = tile->coverPixmap().toImage();
                ASSERT_FALSE(cover.isNull());
                EXPECT_NE(cover, placeholder);
                EXPECT_GE(cover.width(), 60) << "a cover fills the tile's picture";
            }
            EXPECT_EQ(names, library.names.at(i));
        }
    }
}

// A click on a track hands it to the preview, which plays it on its own timeline without a word of
// the service; its title is the track's.
TEST_F(BuiltinSoundsTest, AClickPreviewsTheTrack)
{
    CJNPageAudioLibrary* page = Library(1);
    CJNCategoryLists* c = page->categories();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c->lists().isEmpty(); }, 20000));
    const QList<CJNIconItem*> tiles = TilesOf(c->lists().first(), 4);
    QList<SJNAssetItemInfo> previews;
    QObject::connect(page, &CJNPageAudioLibrary::signalAudioPreview,
                     [&](const SJNAssetItemInfo* item) { previews.append(*item); });
    QTest::mouseClick(tiles.first(), Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_EQ(previews.size(), 1);
    const SJNAssetItemInfo item = previews.first();
    EXPECT_EQ(item.name, "Whoosh");

    CJNMusicPreviewPanel panel;
    panel.resize(461, 72);
    panel.show();
    panel.previewItem(&item);
    EXPECT_TRUE(panel.isPlaying());
    ASSERT_NE(panel.previewTimeline(), nullptr);
    EXPECT_NE(
        panel.findChild<QLabel*>(QStringLiteral("label_title"))->text().indexOf(QStringLiteral("Whoosh")),
        -1);
    CJNEngineManager::getInstance()->stop();
}

using vantrel::test::CompileRecorder;

double Rms(const std::vector<float>& samples, double from, double to, int rate = 48000)
{
    const size_t begin = size_t(from * rate);
    const size_t end = std::min(samples.size(), size_t(to * rate));
    if (end <= begin)
        return 0;
    double sum = 0;
    for (size_t i = begin; i < end; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(end - begin));
}

// A music bed from the library, put on an audio track under a silent clip, is heard throughout the
// exported file.
TEST_F(BuiltinSoundsTest, AnAddedBedIsHeardInTheExport)
{
    CJNPageAudioLibrary* music = Library(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !music->categories()->lists().isEmpty(); }, 20000));
    const SJNAssetItemInfo bed = TilesOf(music->categories()->lists().first(), 4).at(1)->item();
    ASSERT_EQ(bed.name, "Upbeat Pop");

    CJNEngineManager* manager = CJNEngineManager::getInstance();
    SNvVideoResolution resolution = JNDefaultVideoResolution();
    resolution.width = 320;
    resolution.height = 180;
    std::unique_ptr<CJNTimeline> timeline(
        manager->createTimeline(resolution, SNvRational{30, 1}, JNDefaultAudioResolution(), 0));
    ASSERT_TRUE(timeline);
    // The picture has no sound of its own: whatever is heard comes from the bed.
    ASSERT_TRUE(timeline->appendVideoTrack()->appendClip(
        Clip(QStringLiteral("320x180"), QStringLiteral("3"), QStringLiteral("browser_silent_3s.mp4"))));
    CJNAudioTrack* audio = timeline->appendAudioTrack();
    ASSERT_NE(audio, nullptr);
    ASSERT_TRUE(audio->appendClipWithTrim(bed.filePath, 0, 3 * kSecond));

    static CompileRecorder compiled; // the engine keeps the callback after the test
    compiled.results.clear();
    ASSERT_EQ(manager->setStreamingContextCallback(&compiled), 0u);
    const QString output =
        vantrel::test::MakeTempDir(QStringLiteral("sounds-export")) + QStringLiteral("/bed.mp4");
    ASSERT_TRUE(manager->compileTimeline(timeline.get(), 0, 3 * kSecond, output, 180,
                                         CNvMap<CNvString, CNvVariant>(), 0));
    ASSERT_TRUE(QTest::qWaitFor([] { return !compiled.results.empty(); }, 180000));
    ASSERT_EQ(compiled.results.front(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return manager->getStreamingEngineState() == 0; }, 10000));

    const std::vector<float> exported = vantrel::test::DecodeFileFirstAudioChannel(output, 60000);
    ASSERT_GT(exported.size(), size_t(2.5 * 48000));
    // Every half second carries the beat (a silent export, or one that stopped early, has none).
    for (double at = 0.0; at < 2.5; at += 0.5)
        EXPECT_GT(Rms(exported, at, at + 0.5), 0.02) << at;
    manager->removeTimeline(timeline.get());
}

} // namespace
