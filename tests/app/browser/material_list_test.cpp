// The paged material list against the local server playing the material service: pages of 31,
// the next page at the bottom of the grid and when the list widens by more than 140 pixels, no
// material twice, preset lists that never ask, library music details that reach one tile, covers
// from the image cache, toasts on failures, and a click that downloads, unpacks and previews.

#include "tests/app/model/model_test_support.h"
#include "tests/support/asset_package_maker.h"
#include "tests/support/http_test_server.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/service_replies.h"
#include "tests/support/test_environment.h"

#include "app/browser/jn_effect_list_widget.h"
#include "app/model/jn_app_settings.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_transition.h"
#include "app/web/jn_local_catalogue.h"
#include "app/web/jn_http_get_effect_manager.h"
#include "app/widgets/common/jn_reminder_widget.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "app/widgets/dialogs/loading_form.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <set>

using vantrel::test::HttpTestServer;
using vantrel::test::SHttpReply;
using vantrel::test::SHttpRequest;
using vantrel::test::SHttpRoute;

namespace {

using vantrel::test::PngBytes;
using vantrel::test::ServiceEnvelope;

[[maybe_unused]] const bool kEnvironment = (vantrel::test::RegisterManagerEnvironment(), true);

const char* const kEffectPath = "/svc/montage/effect/appEffect/pageable";
const char* const kMusicPath = "/svc/montage/musicLibrary/music/list/pageable";
const char* const kMusicInfoPath = "/svc/musicLibrary";

class MaterialListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureShellResources();
        ASSERT_TRUE(server.Start());
        setSettingsValue("Web/ServiceUrl", server.Url("/svc/"));
        CJNHttpGetEffectManager::destroyInstance();
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir(data + "/Catch").removeRecursively();
        server.ServeBytes("/files/cover.png", PngBytes(Qt::green));
    }
    void TearDown() override
    {
        lists.clear();
        CJNHttpGetEffectManager::destroyInstance();
        vantrel::test::PointWebServicesAtNothing();
    }

    // Effects: `total` materials, pages cut from them by the request's index; page `overlapFrom`
    // and later start `overlap` materials early, repeating ids already sent.
    void ServeEffects(int total, int overlap = 0)
    {
        SHttpRoute route;
        route.mode = SHttpRoute::Mode::Compute;
        route.compute = [total, overlap](const SHttpRequest& request) {
            const int index = request.QueryItem("pageIndex").toInt();
            const int size = request.QueryItem("pageSize").toInt();
            int first = (index - 1) * size - (index > 1 ? overlap : 0);
            QJsonArray records;
            const QString host = QStringLiteral("http://") + QString::fromLatin1(request.Header("host"));
            for (int i = std::max(first, 0); i < std::min(first + size, total); ++i) {
                records.append(QJsonObject{{"rcode", QStringLiteral("fx%1").arg(i)},
                                           {"effectName", QStringLiteral("Effect %1").arg(i)},
                                           {"thumbnailUrl", host + QStringLiteral("/files/cover.png")},
                                           {"packageUrl", host + QStringLiteral("/files/fx%1.zip").arg(i)}});
            }
            return SHttpReply{200, ServiceEnvelope(QJsonObject{{"records", records}, {"total", total}}), {}};
        };
        server.SetRoute(kEffectPath, route);
    }

    CJNEffectListWidget* MakeList(const SJNMaterialQuery& query, bool panelMode = false, int width = 400)
    {
        lists.push_back(std::make_unique<CJNEffectListWidget>(query, nullptr, true, panelMode, true));
        CJNEffectListWidget* list = lists.back().get();
        list->resize(width, 300);
        list->show();
        QApplication::processEvents();
        return list;
    }

    static bool WaitForTiles(CJNEffectListWidget* list, int count)
    {
        return QTest::qWaitFor([&] { return list->tiles().size() == count; }, 10000);
    }

    static bool ToastShown(QWidget* list, const QString& text)
    {
        for (CJNReminderWidget* toast : list->findChildren<CJNReminderWidget*>()) {
            for (QLabel* label : toast->findChildren<QLabel*>())
                if (label->text() == text)
                    return true;
        }
        return false;
    }

    HttpTestServer server;
    std::vector<std::unique_ptr<CJNEffectListWidget>> lists;
};

TEST(MaterialQuery, ItemTypeByQuery)
{
    const struct
    {
        SJNMaterialQuery query;
        JNItemType type;
    } cases[] = {{{2, 1, -1}, JNItemType_Filter},   {{2, 2, -1}, JNItemType_Effect},
                 {{2, 3, 1}, JNItemType_Effect},    {{2, 4, -1}, JNItemType_None},
                 {{3, 2, 1}, JNItemType_CaptionStyle}, {{3, 2, 2}, JNItemType_CaptionStyle},
                 {{3, 2, kCompoundCaptionQueryKind}, JNItemType_CompoundCaption}, {{4, -1, -1}, JNItemType_Sticker},
                 {{5, -1, -1}, JNItemType_Transition}, {{200, 2, -1}, JNItemType_Audio},
                 {{7, -1, -1}, JNItemType_None}};
    for (const auto& c : cases)
        EXPECT_EQ(itemTypeForQuery(c.query), c.type) << c.query.type << " " << c.query.category;
}

// The first page is page 1 of 31; covers are fetched into the image cache and shown; the next
// page comes when the grid is scrolled to its bottom, and nothing once every material is shown.
TEST_F(MaterialListTest, PagesOf31AndTheNextAtTheBottom)
{
    ServeEffects(40);
    CJNEffectListWidget* list = MakeList({2, 2, -1});
    EXPECT_TRUE(list->loadIfNeeded());
    EXPECT_TRUE(list->loadingForm()->isVisible()) << "the overlay covers the list while the first page comes";
    ASSERT_TRUE(WaitForTiles(list, 31));
    EXPECT_FALSE(list->loadingForm()->isVisible());
    auto requests = server.Requests(kEffectPath);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].QueryItem("pageIndex"), "1");
    EXPECT_EQ(requests[0].QueryItem("pageSize"), "31");
    EXPECT_EQ(list->total(), 40);
    EXPECT_EQ(list->pageIndex(), 2);
    EXPECT_TRUE(list->loadIfNeeded()) << "a loaded list asks nothing more";
    EXPECT_EQ(server.Requests(kEffectPath).size(), 1);
    CJNIconItem* tile = list->tileById("fx3");
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->nameText().isEmpty(), false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tile->coverPixmap().isNull(); }, 10000)) << "the cover arrives";
    EXPECT_TRUE(QFileInfo::exists(tile->material().coverPath));

    QScrollBar* bar = list->listWidget()->verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }, 5000));
    bar->setValue(bar->maximum() / 2);
    QTest::qWait(100);
    EXPECT_EQ(server.Requests(kEffectPath).size(), 1) << "half way down asks nothing";
    bar->setValue(bar->maximum());
    ASSERT_TRUE(WaitForTiles(list, 40));
    requests = server.Requests(kEffectPath);
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].QueryItem("pageIndex"), "2");
    // Every material shown: the bottom asks nothing more.
    bar->setValue(0);
    bar->setValue(bar->maximum());
    QTest::qWait(100);
    EXPECT_EQ(server.Requests(kEffectPath).size(), 2);
}

// Widening the list by 140 pixels since the last load by width loads nothing; by 141 it loads the
// next page (only once a first page was asked for).
TEST_F(MaterialListTest, WideningByMoreThan140LoadsTheNextPage)
{
    ServeEffects(100);
    CJNEffectListWidget* list = MakeList({2, 2, -1}, false, 200);
    list->resize(600, 300);
    QTest::qWait(100);
    EXPECT_EQ(server.Requests(kEffectPath).size(), 0) << "an unloaded list does not load on a resize";
    list->loadIfNeeded();
    ASSERT_TRUE(WaitForTiles(list, 31));
    // The first resize after the first page is measured from nothing: it loads page 2.
    list->resize(610, 300);
    ASSERT_TRUE(WaitForTiles(list, 62));
    list->resize(750, 300);
    QTest::qWait(100);
    EXPECT_EQ(server.Requests(kEffectPath).size(), 2) << "140 pixels wider is not enough";
    list->resize(751, 300);
    ASSERT_TRUE(WaitForTiles(list, 93));
    EXPECT_EQ(server.Requests(kEffectPath).last().QueryItem("pageIndex"), "3");
}

// Pages that repeat materials, and a second request sent before the first answer, never put a
// material into the grid twice.
TEST_F(MaterialListTest, NoMaterialTwice)
{
    ServeEffects(60, 5);
    CJNEffectListWidget* list = MakeList({2, 2, -1});
    list->loadPage(31, {});
    list->loadPage(31, {});
    ASSERT_TRUE(WaitForTiles(list, 31));
    QTest::qWait(300);
    for (const SHttpRequest& request : server.Requests(kEffectPath))
        EXPECT_EQ(request.QueryItem("pageIndex"), "1") << "both ask for the page not yet answered";
    EXPECT_EQ(list->tiles().size(), 31);
    EXPECT_EQ(list->pageIndex(), 2) << "two answers for page 1 make page 2 the next, not page 3";
    // Page 2 starts five materials early.
    list->loadPage(31, {});
    ASSERT_TRUE(WaitForTiles(list, 57));
    EXPECT_EQ(server.Requests(kEffectPath).last().QueryItem("pageIndex"), "2");
    list->loadPage(31, {});
    ASSERT_TRUE(WaitForTiles(list, 60));
    std::set<QString> ids;
    for (CJNIconItem* tile : list->tiles())
        ids.insert(tile->material().id);
    EXPECT_EQ(ids.size(), 60u);
}

// A list with a preset list shows it whole and never asks the service; a reply to a request the
// list never sent changes nothing.
TEST_F(MaterialListTest, PresetListNeverAsks)
{
    ServeEffects(40);
    CJNEffectListWidget* list = MakeList({4, -1, -1});
    for (int i = 0; i < 3; ++i) {
        SJNEffectInfo material;
        material.id = QStringLiteral("st%1").arg(i);
        material.displayNameZhCn = QStringLiteral("Sticker %1").arg(i);
        list->presetList.append(material);
    }
    EXPECT_TRUE(list->loadIfNeeded());
    EXPECT_EQ(list->tiles().size(), 3);
    EXPECT_EQ(list->total(), 3);
    EXPECT_EQ(list->tiles()[0]->item().type, JNItemType_Sticker);
    QScrollBar* bar = list->listWidget()->verticalScrollBar();
    bar->setValue(bar->maximum());
    list->resize(900, 300);
    QTest::qWait(100);
    EXPECT_EQ(server.TotalRequestCount(), 0);

    SJNEffectInfo stranger;
    stranger.id = "strange";
    emit CJNHttpGetEffectManager::instance()->signalGetEffectListFinish({stranger}, 99, "{not-ours}", true);
    EXPECT_EQ(list->tiles().size(), 3);
    EXPECT_EQ(list->total(), 3);
}

// Covers fitted once are kept for the next list of that tile size; a cover file written again (a
// new download under the same name) shows its new picture, not the kept one.
TEST_F(MaterialListTest, AKeptCoverGivesWayToItsFileWrittenAgain)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("cover.png"));
    const auto coverColour = [](CJNIconItem* tile) {
        const QImage cover = tile->coverPixmap().toImage();
        return cover.isNull() ? QColor() : cover.pixelColor(cover.rect().center());
    };
    const auto listWithCover = [&] {
        CJNEffectListWidget* list = MakeList({2, 2, -1});
        SJNEffectInfo material;
        material.id = QStringLiteral("kept");
        material.displayNameZhCn = QStringLiteral("Kept");
        material.coverPath = path;
        list->presetList = {material};
        EXPECT_TRUE(list->loadIfNeeded());
        return list;
    };
    QImage red(64, 36, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(path));
    for (int i = 0; i < 2; ++i) {
        CJNEffectListWidget* list = listWithCover();
        ASSERT_EQ(list->tiles().size(), 1);
        EXPECT_EQ(coverColour(list->tiles().first()), QColor(Qt::red)) << i;
    }
    QImage blue(64, 32, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(blue.save(path));
    CJNEffectListWidget* list = listWithCover();
    ASSERT_EQ(list->tiles().size(), 1);
    EXPECT_EQ(coverColour(list->tiles().first()), QColor(Qt::blue));
}

// Library music: one details request per track, whose answer sets that track's package file and
// no other; a track without a length is unknown rather than negative.
TEST_F(MaterialListTest, MusicDetailsUpdateOneTile)
{
    SHttpRoute listRoute;
    listRoute.mode = SHttpRoute::Mode::Compute;
    listRoute.compute = [](const SHttpRequest&) {
        QJsonArray records;
        for (int i = 0; i < 3; ++i) {
            QJsonObject track{{"rcode", QStringLiteral("r%1").arg(i)},
                              {"musicId", QStringLiteral("mu%1").arg(i)},
                              {"musicName", QStringLiteral("Track %1").arg(i)},
                              {"artistName", QStringLiteral("Artist %1").arg(i)}};
            if (i != 2)
                track.insert("duration", 65 + i);
            records.append(track);
        }
        return SHttpReply{200, ServiceEnvelope(QJsonObject{{"resultList", records}, {"total", 3}}), {}};
    };
    server.SetRoute(kMusicPath, listRoute);
    SHttpRoute infoRoute;
    infoRoute.mode = SHttpRoute::Mode::Compute;
    infoRoute.compute = [](const SHttpRequest& request) {
        const QString url = QStringLiteral("http://%1/files/%2.mp3")
                                .arg(QString::fromLatin1(request.Header("host")), request.QueryItem("musicId"));
        return SHttpReply{200, ServiceEnvelope(QJsonObject{{"musicUrl", url}}), {}};
    };
    server.SetRoute(kMusicInfoPath, infoRoute);
    // The first track is in the cache already.
    const QString cache = CJNHttpGetEffectManager::instance()->effectCacheDirectory();
    QDir().mkpath(cache);
    ASSERT_TRUE(vantrel::test::WriteFileBytes(cache + "r0.mp3", QByteArray("ID3")));

    CJNEffectListWidget* list = MakeList({200, 2, -1});
    list->loadIfNeeded();
    ASSERT_TRUE(WaitForTiles(list, 3));
    EXPECT_EQ(list->tileSize(), QSize(200, 80));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.Requests(kMusicInfoPath).size() == 3; }, 10000));
    QStringList asked;
    for (const SHttpRequest& request : server.Requests(kMusicInfoPath))
        asked << request.QueryItem("musicId");
    asked.sort();
    EXPECT_EQ(asked, QStringList({"mu0", "mu1", "mu2"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->tileById("r2")->material().bagPath.isEmpty(); }, 10000));
    QTest::qWait(100);
    CJNIconItem* first = list->tileById("r0");
    CJNIconItem* second = list->tileById("r1");
    CJNIconItem* third = list->tileById("r2");
    EXPECT_EQ(first->item().id, "mu0");
    EXPECT_EQ(first->item().durationText, "00:01:05");
    EXPECT_EQ(first->item().duration, 65 * vantrel::test::kSecond);
    EXPECT_EQ(third->item().duration, 0) << "no length given: unknown, not negative";
    EXPECT_EQ(first->material().bagPath, cache + "r0.mp3");
    EXPECT_TRUE(first->isDownloaded());
    EXPECT_EQ(second->material().bagPath, cache + "r1.mp3");
    EXPECT_FALSE(second->isDownloaded());

    // An answer for one track changes that tile only.
    SJNEffectInfo details;
    details.packageUrl = "http://127.0.0.1:1/x/other.wav";
    emit CJNHttpGetEffectManager::instance()->signalGetEffectInfoFinish(details, "r1", true);
    EXPECT_EQ(second->material().bagPath, cache + "r1.wav");
    EXPECT_EQ(first->material().bagPath, cache + "r0.mp3");
    EXPECT_EQ(third->material().bagPath, cache + "r2.mp3");
    QFile::remove(cache + "r0.mp3");
}

// A failed page, a package that cannot be fetched and an add without a package each say so in a
// toast; the list can be asked again after a failed page.
TEST_F(MaterialListTest, FailuresShowToasts)
{
    SHttpRoute failing;
    failing.mode = SHttpRoute::Mode::Status;
    failing.status = 500;
    server.SetRoute(kEffectPath, failing);
    CJNEffectListWidget* list = MakeList({2, 2, -1});
    EXPECT_TRUE(list->loadIfNeeded());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isLoaded(); }, 10000));
    EXPECT_TRUE(ToastShown(list, " Network exception please try again "));
    EXPECT_FALSE(list->loadingForm()->isVisible());

    ServeEffects(2);
    list->loadIfNeeded();
    ASSERT_TRUE(WaitForTiles(list, 2));
    EXPECT_EQ(server.Requests(kEffectPath).size(), 2);

    CJNIconItem* tile = list->tileById("fx1");
    ASSERT_NE(tile, nullptr);
    EXPECT_FALSE(tile->isDownloaded());
    emit tile->signalbtnAddClicked();
    EXPECT_TRUE(ToastShown(list, "effect bag is empty!"));
    // No package at that address: the download fails and the tile offers a reload.
    emit tile->itemClicked();
    EXPECT_TRUE(tile->isLoadingShown());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->isReloadOffered(); }, 10000));
    EXPECT_TRUE(ToastShown(list, "load failed!"));
    EXPECT_FALSE(tile->isLoadingShown());
    EXPECT_TRUE(tile->isDownloadButtonShown());
}

// A click on an effect not yet downloaded fetches the zip into the effect cache, unpacks it beside
// itself, takes the package inside as the item's file and previews it on the main timeline for
// three seconds; in panel mode the item goes to the panel instead.
TEST_F(MaterialListTest, ClickDownloadsUnpacksAndPreviews)
{
    QTemporaryDir work;
    const QString id = vantrel::test::NewPackageId();
    const QString package = vantrel::test::WritePackageFile(work.path(), id, 0,
                                                            vantrel::test::MakeMinimalPackageFiles(0, id), 2,
                                                            QStringLiteral(".videofx"));
    const QByteArray zip = vantrel::test::MakeZipArchive(
        {{QFileInfo(package).fileName(), vantrel::test::ReadFileBytes(package)}});
    ServeEffects(2);
    server.ServeBytes("/files/fx0.zip", zip);
    server.ServeBytes("/files/fx1.zip", zip);

    CJNTimeline* timeline = CJNEngineManager::getInstance()->getMainTimeline(true);
    ASSERT_NE(timeline, nullptr);
    const int64_t tracksBefore = timeline->videoTrackCount();
    CJNEffectListWidget* list = MakeList({2, 2, -1});
    list->loadIfNeeded();
    ASSERT_TRUE(WaitForTiles(list, 2));
    CJNIconItem* tile = list->tileById("fx0");
    QSignalSpy previews(list, &CJNEffectListWidget::signalPreview);
    list->listWidget()->setCurrentItem(tile->listItem());
    emit tile->itemClicked();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->isDownloaded(); }, 10000));
    const QString bag = tile->material().bagPath;
    EXPECT_TRUE(bag.startsWith(CJNHttpGetEffectManager::instance()->effectCacheDirectory()));
    EXPECT_TRUE(QFileInfo::exists(bag));
    EXPECT_EQ(tile->item().filePath, QFileInfo(bag).absolutePath() + "/fx0/" + QFileInfo(package).fileName());
    EXPECT_TRUE(QFileInfo::exists(tile->item().filePath));
    ASSERT_EQ(previews.count(), 1);
    EXPECT_TRUE(timeline->isPreviewMode());
    EXPECT_EQ(timeline->getPreviewEnd() - timeline->getPreviewStart(), 3 * vantrel::test::kSecond);
    ASSERT_EQ(timeline->videoTrackCount(), tracksBefore + 1);
    EXPECT_TRUE(timeline->getVideoTrackByIndex(uint32_t(tracksBefore))->isPreview());
    bool previewFilter = false;
    QVector<CJNTimelineFilter*> filters;
    timeline->getTimelineFilters(filters);
    for (CJNTimelineFilter* filter : filters)
        previewFilter = previewFilter || filter->isPreview;
    EXPECT_TRUE(previewFilter) << "the effect is on the timeline while it previews";
    CJNEngineManager::getInstance()->stop();
    timeline->setPreviewMode(false);
    EXPECT_EQ(timeline->videoTrackCount(), tracksBefore);

    // Panel mode: the downloaded material goes to the panel and nothing to the timeline.
    CJNEffectListWidget* panelList = MakeList({2, 2, -1}, true);
    QSignalSpy chosen(panelList, &CJNEffectListWidget::signalAddCancelEffect);
    panelList->loadIfNeeded();
    ASSERT_TRUE(WaitForTiles(panelList, 2));
    emit panelList->tileById("fx1")->itemClicked();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.count() == 1; }, 10000));
    EXPECT_EQ(chosen[0][0].value<SJNAssetItemInfo>().id, "fx1");
    EXPECT_FALSE(timeline->isPreviewMode());
    // The panel's own tiles offer no add button.
    CJNIconItem* panelTile = panelList->tileById("fx1");
    EXPECT_FALSE(panelTile->isAddButtonShown());
}

// A transition previews on the first cut of the main track (track 1, over the background): it needs
// two clips, each longer than 0.4 s at that cut, and plays the transition's length centred on the
// cut — 1 s, or the length of the transition already there, which comes back when the preview ends.
TEST_F(MaterialListTest, TransitionPreviewNeedsTwoClipsAndCentresOnTheFirstCut)
{
    const QString video =
        vantrel::test::RequiredMediaFixture({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t", "3",
                                             "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                                            QStringLiteral("browser_list_video_3s.mp4"));
    ASSERT_FALSE(video.isEmpty());
    CJNTimeline* timeline = CJNEngineManager::getInstance()->getMainTimeline(true);
    ASSERT_NE(timeline, nullptr);
    ASSERT_EQ(timeline->videoTrackCount(), 1) << "only the background track";
    CJNVideoTrack* main = timeline->appendVideoTrack();
    ASSERT_NE(main, nullptr);
    SJNEffectInfo material;
    material.id = QStringLiteral("fade");
    material.displayNameZhCn = QStringLiteral("Fade");
    material.bagPath = QStringLiteral("builtin:Fade");

    const char* const kTwoClips = "You can only add transitions for more than two videos!";
    const char* const kTooShort = "The video is too short to add transition!";
    const struct
    {
        std::vector<int64_t> clips; // lengths on the main track, in order
        int64_t ownTransition;      // length of a transition already at cut 0, 0: none
        const char* toast;          // null: the preview plays
        int64_t previewEnd;
    } cases[] = {
        {{}, 0, kTwoClips, 0},
        {{2000000}, 0, kTwoClips, 0},
        {{400000, 2000000}, 0, kTooShort, 0},
        {{2000000, 400000}, 0, kTooShort, 0},
        {{500000, 500000}, 0, nullptr, 1000000},        // starts at 0.5 s − 0.5 s
        {{2000000, 2000000}, 0, nullptr, 2500000},      // 1.5 s to 2.5 s
        {{2000000, 2000000}, 600000, nullptr, 2300000}, // 1.7 s to 2.3 s
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.clips) + " own " + std::to_string(c.ownTransition));
        while (main->clipCount() > 0)
            ASSERT_TRUE(main->removeClip(0, false));
        for (int64_t length : c.clips)
            ASSERT_NE(main->appendClipWithTrim(video, 0, length), nullptr);
        if (c.ownTransition > 0) {
            CJNVideoTransition* own = main->setBuiltinTransition(0, QStringLiteral("Fade"));
            ASSERT_NE(own, nullptr);
            own->setDuration(c.ownTransition, 0);
        }
        CJNEffectListWidget* list = MakeList({5, -1, -1});
        list->presetList = {material};
        list->loadIfNeeded();
        ASSERT_TRUE(WaitForTiles(list, 1));
        CJNIconItem* tile = list->tiles().first();
        ASSERT_TRUE(tile->isDownloaded());
        QSignalSpy previews(list, &CJNEffectListWidget::signalPreview);
        list->listWidget()->setCurrentItem(tile->listItem());
        emit tile->itemClicked();
        if (c.toast) {
            EXPECT_TRUE(ToastShown(list, c.toast));
            EXPECT_EQ(previews.count(), 0);
            EXPECT_FALSE(timeline->isPreviewMode());
            continue;
        }
        ASSERT_EQ(previews.count(), 1);
        EXPECT_TRUE(timeline->isPreviewMode());
        EXPECT_EQ(timeline->getPreviewEnd(), c.previewEnd);
        CJNTransition* previewed = main->getTransitionByIndex(0);
        ASSERT_NE(previewed, nullptr) << "the transition sits on the first cut while it previews";
        EXPECT_EQ(previewed->getDuration(), c.ownTransition > 0 ? c.ownTransition : 1000000);
        EXPECT_EQ(timeline->videoTrackCount(), 2) << "a transition needs no preview track";
        CJNEngineManager::getInstance()->stop();
        timeline->setPreviewMode(false);
        CJNTransition* after = main->getTransitionByIndex(0);
        if (c.ownTransition > 0) {
            ASSERT_NE(after, nullptr);
            EXPECT_EQ(after->getDuration(), c.ownTransition);
        } else {
            EXPECT_EQ(after, nullptr) << "the previewed transition goes with the preview";
        }
    }
    EXPECT_TRUE(timeline->removeVideoTrack(1));
    EXPECT_EQ(timeline->videoTrackCount(), 1);
}

// The caption page's built-in materials preview as what they are: a caption style package as a
// styled caption with that style, word art as a modular caption drawn by its renderer, a template
// as a compound caption with its texts.
TEST_F(MaterialListTest, CaptionMaterialsPreviewAsTheirKind)
{
    CJNTimeline* timeline = CJNEngineManager::getInstance()->getMainTimeline(true);
    ASSERT_NE(timeline, nullptr);
    const auto entry = [](const char* id) {
        for (const SJNCatalogueEntry& e : CJNLocalCatalogue::instance().entries())
            if (e.id == QLatin1String(id))
                return CJNLocalCatalogue::instance().record(e);
        return SJNEffectInfo();
    };
    const struct
    {
        SJNMaterialQuery query;
        const char* id;
    } cases[] = {{{3, 2, 1}, "style-bold-yellow"}, {{3, 2, 1}, "art-neon"},
                 {{3, 2, kCompoundCaptionQueryKind}, "compound-title-subtitle"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const SJNEffectInfo material = entry(c.id);
        ASSERT_FALSE(material.bagPath.isEmpty());
        const int64_t tracksBefore = timeline->videoTrackCount();
        CJNEffectListWidget* list = MakeList(c.query);
        list->presetList = {material};
        list->loadIfNeeded();
        ASSERT_TRUE(WaitForTiles(list, 1));
        CJNIconItem* tile = list->tiles().first();
        ASSERT_TRUE(tile->isDownloaded()) << "an embedded package is at hand";
        list->listWidget()->setCurrentItem(tile->listItem());
        emit tile->itemClicked();
        ASSERT_TRUE(QTest::qWaitFor([&] { return timeline->isPreviewMode(); }, 10000));
        ASSERT_EQ(timeline->videoTrackCount(), tracksBefore + 1);
        CJNVideoTrack* preview = timeline->getVideoTrackByIndex(uint32_t(tracksBefore));
        if (QLatin1String(c.id) == QLatin1String("compound-title-subtitle")) {
            ASSERT_NE(preview->firstCompoundCaption(), nullptr);
            EXPECT_EQ(preview->firstCompoundCaption()->getCaptionItemCount(), 2);
        } else {
            CJNTrackCaption* caption = preview->firstCaption();
            ASSERT_NE(caption, nullptr);
            const bool style = QLatin1String(c.id).startsWith(QLatin1String("style-"));
            EXPECT_EQ(caption->isModular(), !style);
            EXPECT_EQ(caption->getStyleId().isEmpty(), !style) << "a style package is the caption's style";
            EXPECT_EQ(caption->getRendererId().isEmpty(), style) << "word art is the caption's renderer";
        }
        CJNEngineManager::getInstance()->stop();
        timeline->setPreviewMode(false);
        EXPECT_EQ(timeline->videoTrackCount(), tracksBefore);
    }
}

// Names come from the service: "<b>" and "<img>" are shown as they stand, never as markup.
TEST_F(MaterialListTest, NamesAreShownAsPlainText)
{
    const QString hostile = QStringLiteral("<b>Bold</b><img src=\"/etc/hostile.png\">");
    SHttpRoute route;
    route.mode = SHttpRoute::Mode::Compute;
    route.compute = [hostile](const SHttpRequest&) {
        const QJsonArray records{QJsonObject{{"rcode", "fx0"}, {"effectName", hostile}}};
        return SHttpReply{200, ServiceEnvelope(QJsonObject{{"records", records}, {"total", 1}}), {}};
    };
    server.SetRoute(kEffectPath, route);
    CJNEffectListWidget* list = MakeList({2, 2, -1}, false, 1200);
    list->loadIfNeeded();
    ASSERT_TRUE(WaitForTiles(list, 1));
    CJNIconItem* tile = list->tileById("fx0");
    // The tile paints its name as text (never markup); its tip is a rich text of the escaped name.
    EXPECT_TRUE(tile->nameText().contains("<b>")) << "the name is shown with its brackets";
    for (QLabel* label : tile->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    const QString tip = tile->nameToolTip();
    EXPECT_TRUE(tip.contains("&lt;img")) << tip.toStdString();
    EXPECT_FALSE(tip.contains("<img")) << tip.toStdString();
}

// Covers are pictures of at most 4 MiB and 2048 pixels a side, told from the header; one that is
// not, or that came with a redirect, is not kept. Two materials' covers of one name never collide.
TEST_F(MaterialListTest, CoversAreBoundedAndCachedPerMaterial)
{
    QImage wide(3000, 8, QImage::Format_RGB32);
    wide.fill(Qt::red);
    QByteArray widePng;
    {
        QBuffer buffer(&widePng);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(wide.save(&buffer, "PNG"));
    }
    ASSERT_LT(widePng.size(), 20000);
    server.ServeBytes("/a/cover.png", PngBytes(Qt::green));
    server.ServeBytes("/b/cover.png", PngBytes(Qt::blue));
    server.ServeBytes("/wide/cover.png", widePng);
    server.ServeBytes("/heavy/cover.png", PngBytes(Qt::green) + QByteArray(5 << 20, 'x'));
    SHttpRoute moved;
    moved.mode = SHttpRoute::Mode::Raw;
    moved.status = 302;
    moved.extraHeaders = "Location: /a/cover.png\r\n";
    moved.body = "<html>moved</html>";
    server.SetRoute("/moved/cover.png", moved);
    SHttpRoute route;
    route.mode = SHttpRoute::Mode::Compute;
    route.compute = [](const SHttpRequest& request) {
        const QString host = QStringLiteral("http://") + QString::fromLatin1(request.Header("host"));
        QJsonArray records;
        for (const char* folder : {"a", "b", "wide", "heavy", "moved"})
            records.append(QJsonObject{{"rcode", QString::fromLatin1(folder)},
                                       {"effectName", QString::fromLatin1(folder)},
                                       {"thumbnailUrl", host + "/" + folder + "/cover.png"}});
        return SHttpReply{200, ServiceEnvelope(QJsonObject{{"records", records}, {"total", 5}}), {}};
    };
    server.SetRoute(kEffectPath, route);
    QSignalSpy finished(CJNHttpGetEffectManager::instance(), &CJNHttpGetEffectManager::signalLoadAssetFinish);
    CJNEffectListWidget* list = MakeList({2, 2, -1}, false, 1200);
    list->loadIfNeeded();
    ASSERT_TRUE(WaitForTiles(list, 5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 5; }, 30000));
    QMap<QString, bool> outcome;
    for (const QList<QVariant>& call : finished)
        outcome.insert(call[0].toString(), call[1].toBool());
    EXPECT_EQ(outcome, (QMap<QString, bool>{{"a", true}, {"b", true}, {"wide", false}, {"heavy", false}, {"moved", false}}));
    const QString a = list->tileById("a")->material().coverPath;
    const QString b = list->tileById("b")->material().coverPath;
    EXPECT_NE(a, b);
    EXPECT_EQ(QImage(a).pixelColor(1, 1), QColor(Qt::green));
    EXPECT_EQ(QImage(b).pixelColor(1, 1), QColor(Qt::blue));
    for (const char* refused : {"wide", "heavy", "moved"}) {
        EXPECT_FALSE(QFileInfo::exists(list->tileById(refused)->material().coverPath)) << refused;
        EXPECT_TRUE(list->tileById(refused)->coverPixmap().isNull()) << refused;
    }
}

// A package the browser's unzip refuses (a name climbing out of its folder) gives no add button
// and says why; the download is not kept, so the next click fetches it again, and a sound package
// served then is used.
TEST_F(MaterialListTest, RefusedPackagesSayWhyAndAreFetchedAgain)
{
    QTemporaryDir work;
    const QString id = vantrel::test::NewPackageId();
    const QString package = vantrel::test::WritePackageFile(work.path(), id, 0,
                                                            vantrel::test::MakeMinimalPackageFiles(0, id), 2,
                                                            QStringLiteral(".videofx"));
    const QByteArray packageBytes = vantrel::test::ReadFileBytes(package);
    const QByteArray slip =
        vantrel::test::MakeZipArchive({{QFileInfo(package).fileName(), packageBytes}, {"../escaped.txt", "x"}});
    const QByteArray good = vantrel::test::MakeZipArchive({{QFileInfo(package).fileName(), packageBytes}});
    ServeEffects(1);
    server.ServeBytes("/files/fx0.zip", slip);
    CJNEffectListWidget* list = MakeList({2, 2, -1});
    list->loadIfNeeded();
    ASSERT_TRUE(WaitForTiles(list, 1));
    CJNIconItem* tile = list->tileById("fx0");
    emit tile->itemClicked();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->isReloadOffered(); }, 20000));
    EXPECT_TRUE(ToastShown(list, "This material could not be used: its package is damaged or unsafe."));
    EXPECT_FALSE(tile->isDownloaded());
    EXPECT_FALSE(tile->isAddButtonShown());
    EXPECT_TRUE(tile->item().filePath.isEmpty());
    const QString bag = tile->material().bagPath;
    EXPECT_FALSE(QFileInfo::exists(bag)) << "a refused download is not kept";
    EXPECT_FALSE(CJNEffectListWidget::isCachedDownloadUsable(tile->material()));

    server.ServeBytes("/files/fx0.zip", good);
    emit tile->itemClicked();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->isDownloaded(); }, 20000));
    EXPECT_EQ(server.Requests("/files/fx0.zip").size(), 2);
    EXPECT_TRUE(QFileInfo::exists(tile->item().filePath));
    EXPECT_TRUE(CJNEffectListWidget::isCachedDownloadUsable(tile->material()));
    CJNEngineManager::getInstance()->stop();
    if (CJNTimeline* timeline = CJNEngineManager::getInstance()->getMainTimeline(true))
        timeline->setPreviewMode(false);
}

// A cached download that is damaged, or that came from another address than the material's now
// (a new version), does not count as downloaded: the material is fetched again.
TEST_F(MaterialListTest, CachedDownloadsCountOnlyWhenSoundAndCurrent)
{
    const QString cache = CJNHttpGetEffectManager::instance()->effectCacheDirectory();
    SJNEffectInfo material;
    material.id = "fx0";
    material.packageUrl = "http://127.0.0.1:1/files/fx0-v2.zip";
    material.bagPath = cache + "fx0.zip";
    QDir().mkpath(cache);
    // A download that was never unpacked into a package (a redirect's page, say).
    ASSERT_TRUE(vantrel::test::WriteFileBytes(material.bagPath, "<html>moved</html>"));
    ASSERT_TRUE(JNRecordDownloadSource(material.bagPath, material.packageUrl));
    EXPECT_FALSE(CJNEffectListWidget::isCachedDownloadUsable(material));
    // A sound, unpacked download from the old address.
    ASSERT_TRUE(QDir().mkpath(cache + "fx0"));
    ASSERT_TRUE(vantrel::test::WriteFileBytes(cache + "fx0/A.videofx", "package"));
    ASSERT_TRUE(JNRecordDownloadSource(material.bagPath, "http://127.0.0.1:1/files/fx0-v1.zip"));
    EXPECT_FALSE(CJNEffectListWidget::isCachedDownloadUsable(material));
    ASSERT_TRUE(JNRecordDownloadSource(material.bagPath, material.packageUrl));
    EXPECT_TRUE(CJNEffectListWidget::isCachedDownloadUsable(material));
    JNForgetCachedDownload(material.bagPath);
    EXPECT_FALSE(QFileInfo::exists(material.bagPath));
    EXPECT_FALSE(QFileInfo::exists(material.bagPath + ".source"));
    EXPECT_FALSE(QFileInfo::exists(cache + "fx0"));
    EXPECT_TRUE(QFileInfo(cache).isDir()) << "the cache itself stays";
}

} // namespace
