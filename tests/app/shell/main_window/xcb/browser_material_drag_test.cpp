// Materials of the service reach the main edit window's timeline by a hand's drag on a real X
// server: the local HTTP server plays the material service (one category, one effect whose package
// comes as a zip, one library track). The Effect tab lists the effect, a click downloads the zip
// into the effect cache, unpacks it, installs the package and previews it on the main timeline for
// three seconds; dragged from its tile onto a track row it becomes one effect block in one undo
// step. A library track clicked on the Audio tab downloads and previews, and dragged onto the audio
// row becomes one clip of its own length, in one undo step.

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/browser/jn_browser_pages.h"
#include "app/browser/jn_browser_panel.h"
#include "app/browser/jn_category_lists.h"
#include "app/browser/jn_effect_list_widget.h"
#include "app/browser/jn_music_preview_panel.h"
#include "app/browser/jn_page_audio_library.h"
#include "app/browser/jn_page_effect.h"
#include "app/model/jn_app_settings.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "app/web/jn_http_get_effect_manager.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"
#include "tests/app/widgets/pointer_drags.h"
#include "tests/support/asset_package_maker.h"
#include "tests/support/http_test_server.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/service_replies.h"
#include "tests/support/test_environment.h"
#include "tests/support/xtest_input.h"

#include <QAbstractButton>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPointer>
#include <QSlider>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using mainwindowtest::Pump;
using mainwindowtest::PumpUntil;
using vantrel::test::HttpTestServer;
using vantrel::test::SHttpReply;
using vantrel::test::SHttpRequest;
using vantrel::test::SHttpRoute;
using vantrel::test::XTestInput;

namespace {

using vantrel::test::PngBytes;
using vantrel::test::ServiceEnvelope;

constexpr int64_t kSecond = 1000000;

const char* const kEffectCategories = "/svc/montage/effect/appCategory/pageable";
const char* const kEffects = "/svc/montage/effect/appEffect/pageable";
const char* const kMusicCategories = "/svc/montage/musicLibrary/category/pageable";
const char* const kMusic = "/svc/montage/musicLibrary/music/list/pageable";
const char* const kMusicInfo = "/svc/musicLibrary";

QString Host(const SHttpRequest& request)
{
    return QStringLiteral("http://") + QString::fromLatin1(request.Header("host"));
}

QPoint CentreOf(const QWidget* widget)
{
    return widget->mapToGlobal(widget->rect().center());
}

// The timeline row of a model track; null when none shows it.
CJNTrackWidget* RowOf(CJNMainEditWindow* window, const CJNTrack* track)
{
    CJNTrackListWidget* rows = window->timelineWidget()->trackListWidget();
    for (int i = 0; i < rows->count(); ++i)
        if (CJNTrackWidget* row = rows->trackRowAt(i); row && track && row->track() == track)
            return row;
    return nullptr;
}

int64_t PreviewFilterCount(const CJNTimeline* timeline, bool preview)
{
    QVector<CJNTimelineFilter*> filters;
    timeline->getTimelineFilters(filters);
    int64_t n = 0;
    for (const CJNTimelineFilter* filter : filters)
        n += filter->isPreview == preview;
    return n;
}

class BrowserMaterialDragTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        JNRegisterProjectXml();
        JNRegisterDraftStore();
    }

    void SetUp() override
    {
        // A material of the service's own, its first tile: the built-in catalogue stands aside.
        qputenv("VANTREL_BUILTIN_CATALOGUE", "off");
        if (!input.isAvailable())
            GTEST_SKIP() << "no XTEST on this display";
        pointerWas = QCursor::pos();
        setSettingsValue(QStringLiteral("autoSaveInterval"), 600000);
        ASSERT_TRUE(server.Start());
        setSettingsValue(QStringLiteral("Web/ServiceUrl"), server.Url("/svc/"));
        CJNHttpGetEffectManager::destroyInstance();
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/Catch"))
            .removeRecursively();
        ServeService();

        video = vantrel::test::RequiredMediaFixture({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2",
                                                     "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                                    QStringLiteral("browser_drag_clip.mp4"));
        const QString tone = vantrel::test::RequiredMediaFixture(
            {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", "pcm_s16le"},
            QStringLiteral("browser_drag_tone.wav"));
        ASSERT_FALSE(video.isEmpty() || tone.isEmpty());

        window = new CJNMainEditWindow();
        Pump(250);
        manager = CJNEngineManager::getInstance();
        main = manager->getMainTimeline(true);
        ASSERT_NE(main, nullptr);
        CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
        ASSERT_NE(track, nullptr);
        track->uiIndex = 1;
        ASSERT_NE(track->addClip(video, 0, 0, 2 * kSecond), nullptr);
        sound = main->appendAudioTrack();
        ASSERT_NE(sound, nullptr);
        sound->uiIndex = 2;
        ASSERT_NE(sound->addClip(tone, 0, 0, kSecond), nullptr);
        window->attachTimeline(main);
        window->move(0, 0);
        window->resize(1600, 1000);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        manager->saveCurrentOperation(QStringLiteral("start"));
        Pump(300);
        // The editor opens on an hour's view; zoomed in with its slider, as a user does, until six
        // seconds take most of the rows' width.
        QSlider* zoom = window->timelineWidget()->zoomSlider();
        ASSERT_NE(zoom, nullptr);
        const int width = window->timelineWidget()->trackListWidget()->mainTrackRow()->width();
        const int step = std::max(1, (zoom->maximum() - zoom->minimum()) / 200);
        for (int v = zoom->minimum(); v <= zoom->maximum(); v += step) {
            zoom->setValue(v);
            Pump(5);
            if (CJNTimelineWidgetManager::instance()->timeToRowX(6000) > width / 2)
                break;
        }
        Pump(100);
        ASSERT_GT(CJNTimelineWidgetManager::instance()->timeToRowX(6000), width / 2);
        ASSERT_LT(CJNTimelineWidgetManager::instance()->timeToRowX(6000), width - 20);
    }

    void TearDown() override
    {
        qunsetenv("VANTREL_BUILTIN_CATALOGUE");
        input.release(1);
        // The pointer goes back where it was: left over a timeline row, it would hover the rows of
        // the next window that opens there, whose preview line then seeks to the hovered time.
        if (input.isAvailable())
            input.moveTo(pointerWas);
        XTestInput::settle(30);
        if (manager)
            manager->stop(0);
        if (window)
            delete window.data();
        Pump(50);
        CJNHttpGetEffectManager::destroyInstance();
        vantrel::test::PointWebServicesAtNothing();
        setSettingsValue(QStringLiteral("autoSaveInterval"), 15000);
    }

    // One effect category with one effect (its package zipped), one music category with one track
    // whose file the details request names.
    void ServeService()
    {
        packageId = vantrel::test::NewPackageId();
        const QString package = vantrel::test::WritePackageFile(
            work.path(), packageId, 0, vantrel::test::MakeMinimalPackageFiles(0, packageId), 2, QStringLiteral(".videofx"));
        packageName = QFileInfo(package).fileName();
        server.ServeBytes("/files/glow.zip",
                          vantrel::test::MakeZipArchive({{packageName, vantrel::test::ReadFileBytes(package)}}));
        server.ServeBytes("/files/cover.png", PngBytes(Qt::green));
        server.ServeBytes(kEffectCategories,
                          ServiceEnvelope(QJsonArray{QJsonObject{{"categoryId", "c0"}, {"categoryName", "Looks"}}}));
        SHttpRoute effects;
        effects.mode = SHttpRoute::Mode::Compute;
        effects.compute = [](const SHttpRequest& request) {
            const QJsonArray records{QJsonObject{{"rcode", "glow"},
                                                 {"effectName", "Glow"},
                                                 {"thumbnailUrl", Host(request) + "/files/cover.png"},
                                                 {"packageUrl", Host(request) + "/files/glow.zip"}}};
            return SHttpReply{200, ServiceEnvelope(QJsonObject{{"records", records}, {"total", 1}}), {}};
        };
        server.SetRoute(kEffects, effects);

        const QString music = vantrel::test::RequiredMediaFixture(
            {"-f", "lavfi", "-i", "sine=frequency=660:sample_rate=44100:duration=2", "-ac", "2", "-c:a", "pcm_s16le"},
            QStringLiteral("browser_drag_music.wav"));
        server.ServeBytes("/files/song.wav", vantrel::test::ReadFileBytes(music));
        server.ServeBytes(kMusicCategories,
                          ServiceEnvelope(QJsonObject{{"records", QJsonArray{QJsonObject{{"categoryId", "m0"},
                                                                                  {"categoryName", "Pop"}}}}}));
        server.ServeBytes(kMusic, ServiceEnvelope(QJsonObject{{"resultList", QJsonArray{QJsonObject{{"rcode", "song"},
                                                                                             {"musicId", "mu0"},
                                                                                             {"musicName", "Song"},
                                                                                             {"artistName", "Band"},
                                                                                             {"duration", 2}}}},
                                                       {"total", 1}}));
        SHttpRoute details;
        details.mode = SHttpRoute::Mode::Compute;
        details.compute = [](const SHttpRequest& request) {
            return SHttpReply{200, ServiceEnvelope(QJsonObject{{"musicUrl", Host(request) + "/files/song.wav"}}), {}};
        };
        server.SetRoute(kMusicInfo, details);
    }

    void click(const QPoint& global)
    {
        input.moveTo(global);
        input.press();
        input.release();
        XTestInput::settle(150);
    }

    // A drag with the left button in small steps: the toolkit's drag loop starts on the way, and
    // the gesture's steps come from a timer, which runs inside that loop as well as outside.
    void drag(const QPoint& from, const QPoint& to) { input.dragInSteps(from, to, 14); }

    // A point of a row at a time (ms), clear of the needle.
    QPoint RowPoint(CJNTrackWidget* row, int64_t ms) const
    {
        return row->mapToGlobal(QPoint(CJNTimelineWidgetManager::instance()->timeToRowX(ms), row->height() / 2));
    }

    // The first category list of a category page, once its tiles came.
    static CJNEffectListWidget* LoadedList(CJNCategoryLists* categories, int tiles)
    {
        if (!PumpUntil([&] { return !categories->lists().isEmpty(); }))
            return nullptr;
        CJNEffectListWidget* list = categories->lists().first();
        return PumpUntil([&] { return list->tiles().size() == tiles; }) ? list : nullptr;
    }

    HttpTestServer server;
    XTestInput input;
    // Only the pointer's drag gestures run the toolkit's drag loop.
    widgets_test::CPointerDragsOnly pointerDrags{input};
    QPoint pointerWas;
    QTemporaryDir work;
    QString packageId;
    QString packageName;
    QString video;
    QPointer<CJNMainEditWindow> window;
    CJNEngineManager* manager = nullptr;
    CJNTimeline* main = nullptr;
    CJNAudioTrack* sound = nullptr;
};

TEST_F(BrowserMaterialDragTest, EffectFromTheServiceIsPreviewedThenDraggedOntoARow)
{
    CJNBrowserPanel* browser = window->browserPanel();
    click(CentreOf(browser->tabButton(CJNBrowserPanel::TabEffect)));
    CJNPageEffect* page = browser->pageEffect(CJNBrowserPanel::TabEffect);
    ASSERT_NE(page, nullptr) << "the tab's first click builds its page";
    EXPECT_EQ(browser->pageStack()->currentWidget(), page);
    CJNEffectListWidget* list = LoadedList(page->categories(), 1);
    ASSERT_NE(list, nullptr);
    const auto asked = server.Requests(kEffects);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].QueryItem("pageIndex"), "1");
    EXPECT_EQ(asked[0].QueryItem("pageSize"), "31");
    EXPECT_EQ(asked[0].QueryItem("categoryId"), "c0");
    CJNIconItem* tile = list->tileById("glow");
    ASSERT_NE(tile, nullptr);
    Pump(200);

    // A click: the zip comes into the effect cache, is unpacked beside itself, and the package in it
    // is installed and previewed on the main timeline for three seconds.
    const int32_t steps = manager->undoCount();
    click(CentreOf(tile));
    ASSERT_TRUE(PumpUntil([&] { return tile->isDownloaded(); }));
    const QString zip = tile->material().bagPath;
    EXPECT_TRUE(zip.startsWith(CJNHttpGetEffectManager::instance()->effectCacheDirectory()));
    EXPECT_TRUE(zip.contains(QStringLiteral("/Catch/effect/")));
    EXPECT_TRUE(QFileInfo::exists(zip));
    EXPECT_EQ(tile->item().filePath, QFileInfo(zip).absolutePath() + QStringLiteral("/glow/") + packageName);
    EXPECT_TRUE(QFileInfo::exists(tile->item().filePath));
    ASSERT_TRUE(PumpUntil([&] { return main->isPreviewMode(); }, 30000)) << "the click previews the effect";
    EXPECT_EQ(main->getPreviewEnd() - main->getPreviewStart(), 3 * kSecond);
    EXPECT_EQ(PreviewFilterCount(main, true), 1) << "the installed effect is on the timeline while it previews";
    bool previewTrack = false;
    for (uint32_t i = 0; i < uint32_t(main->videoTrackCount()); ++i)
        previewTrack = previewTrack || main->getVideoTrackByIndex(i)->isPreview();
    EXPECT_TRUE(previewTrack);
    EXPECT_EQ(manager->undoCount(), steps) << "a preview is no edit";

    // The preview ends by itself (on a machine busy with other tests, long after its three
    // seconds); the next press in the window (the editor's application object reports every press
    // to the window; this test's does not) leaves the preview.
    ASSERT_TRUE(PumpUntil([&] { return PreviewFilterCount(main, true) == 0; }, 60000));
    Pump(1200);
    const QPoint press = CentreOf(tile);
    QMouseEvent pressed(QEvent::MouseButtonPress, QPointF(tile->mapFromGlobal(press)), QPointF(press), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
    window->on_globalMousePressed(&pressed);
    EXPECT_FALSE(main->isPreviewMode());
    ASSERT_EQ(PreviewFilterCount(main, false), 0);

    // Dragged from its tile onto the main row past the clip: one effect block in one undo step.
    CJNTrackListWidget* rows = window->timelineWidget()->trackListWidget();
    CJNTrackWidget* mainRow = rows->mainTrackRow();
    ASSERT_NE(mainRow, nullptr);
    const int effectRows = rows->effectRowCount();
    // Past the clip's end.
    drag(CentreOf(tile), RowPoint(mainRow, 3500));
    ASSERT_TRUE(PumpUntil([&] { return manager->undoCount() == steps + 1; }, 30000)) << "one step";
    Pump(300);
    EXPECT_EQ(manager->undoCount(), steps + 1);
    EXPECT_EQ(PreviewFilterCount(main, false), 1);
    EXPECT_EQ(rows->effectRowCount(), effectRows + 1);
    int blocks = 0;
    for (int i = 0; i < rows->effectRowCount(); ++i)
        if (CJNTrackWidget* row = rows->trackRowAt(1 + i))
            blocks += row->clipWidgetCount();
    EXPECT_EQ(blocks, 1) << "one effect block";
    EXPECT_EQ(mainRow->clipWidgetCount(), 1) << "the clip stays alone on the main row";
}

TEST_F(BrowserMaterialDragTest, LibraryTrackIsDownloadedPreviewedThenDraggedOntoTheAudioRow)
{
    CJNBrowserPanel* browser = window->browserPanel();
    click(CentreOf(browser->tabButton(CJNBrowserPanel::TabAudio)));
    CJNPageAudio* audio = browser->pageAudio();
    ASSERT_NE(audio, nullptr);
    click(CentreOf(audio->viewButton(0)));
    ASSERT_NE(audio->musicLibrary(), nullptr);
    CJNEffectListWidget* list = LoadedList(audio->musicLibrary()->categories(), 1);
    ASSERT_NE(list, nullptr);
    CJNIconItem* tile = list->tileById("song");
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !tile->material().bagPath.isEmpty(); })) << "the track's details came";
    Pump(200);

    const int32_t steps = manager->undoCount();
    click(CentreOf(tile));
    ASSERT_TRUE(PumpUntil([&] { return tile->isDownloaded(); }));
    EXPECT_TRUE(QFileInfo::exists(tile->item().filePath));
    EXPECT_EQ(tile->item().duration, 2 * kSecond);
    ASSERT_NE(audio->musicPreviewPanel(), nullptr);
    EXPECT_TRUE(PumpUntil([&] { return audio->musicPreviewPanel()->height() == 72; }, 30000))
        << "the downloaded track plays in the preview strip";
    manager->stop(0);
    Pump(300);

    CJNTrackWidget* row = RowOf(window, sound);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(sound->clipCount(), 1);
    drag(CentreOf(tile), RowPoint(row, 3000));
    ASSERT_TRUE(PumpUntil([&] { return manager->undoCount() == steps + 1; }, 30000)) << "one step";
    Pump(300);
    EXPECT_EQ(manager->undoCount(), steps + 1);
    CJNAudioTrack* track = main->getAudioTrackByIndex(0);
    ASSERT_NE(track, nullptr);
    int found = 0;
    for (uint32_t t = 0; t < uint32_t(main->audioTrackCount()); ++t)
        for (int i = 0; i < main->getAudioTrackByIndex(t)->clipCount(); ++i)
            if (CJNClip* clip = main->getAudioTrackByIndex(t)->getClipByIndex(i);
                clip && clip->getPath() == tile->item().filePath) {
                ++found;
                EXPECT_EQ(clip->getOutPoint() - clip->getInPoint(), 2 * kSecond);
            }
    EXPECT_EQ(found, 1) << "one clip of the track";
    EXPECT_EQ(sound->clipCount(), 2) << "on the audio row it was dropped on";
}

} // namespace
