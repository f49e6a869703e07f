// The caption page's word-art, bubble and animation lists against the local server playing the
// material service: each list asks its own catalogue when its tab or slot is first opened and shows
// the page it gets; a bubble or an animation tile clicked is downloaded, unpacked, installed and
// put on the shown caption in one step; a word-art style tile reaches the caption at once.

#include "tests/app/panels/captions/caption_page_fixture.h"
#include "tests/support/asset_package_maker.h"
#include "tests/support/http_test_server.h"
#include "tests/support/service_replies.h"
#include "tests/support/test_environment.h"

#include "app/browser/jn_effect_list_widget.h"
#include "app/model/jn_app_settings.h"
#include "app/web/jn_http_get_effect_manager.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStackedWidget>

using namespace captiontest;
using vantrel::test::HttpTestServer;
using vantrel::test::SHttpRequest;

namespace {

using vantrel::test::ServiceEnvelope;

// The three paths begin with /svc/ because SetUp makes that folder of the local server the service
// address; the server counts requests under the same strings, so a list that asked elsewhere would
// leave these counts at zero.
const QString kStylePath = QStringLiteral("/svc/word/sticker/flourish");
const QString kBubblePath = QStringLiteral("/svc/word/sticker/allBubble");
const QString kAnimationPath = QStringLiteral("/svc/word/sticker/allAnimation");

// The picture is encoded in memory, so the tests need no image file; every served record names
// this one cover as its thumbnail.
QByteArray CoverBytes()
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// SetUp puts the whole material service on a local server before the caption is shown. The id
// lists keep the order in which the records are served, so a test can compare them directly with
// the tiles and pick a package by index.
class CaptionMaterialListsTest : public CaptionPageTest
{
public:
    void SetUp() override
    {
        // The lists as the service fills them: the built-in catalogue stands aside.
        qputenv("VANTREL_BUILTIN_CATALOGUE", "off");
        // The base fixture is set up with the variable already in place, so whatever it creates
        // sees the built-in catalogue switched off.
        CaptionPageTest::SetUp();
        // A fatal failure or a skip in the base SetUp only returns from that function, so it has
        // to be checked here before the fixture is used further.
        if (HasFatalFailure() || IsSkipped())
            return;
        // The server must be running before the addresses below are built, as they go into the
        // setting and into the served records.
        ASSERT_TRUE(server.Start());
        setSettingsValue(QStringLiteral("Web/ServiceUrl"), server.Url(QStringLiteral("/svc/")));
        files = vantrel::test::MakeTempDir(QStringLiteral("captionlists"));
        server.ServeBytes(QStringLiteral("/files/cover.png"), CoverBytes());

        // Two plain styles: their look travels in the record, no package.
        QJsonArray styles;
        // The id leaves out the first three characters of the colour, the # and the two alpha
        // digits: "#FFFF0000" gives "style-FF0000" and "#FF0000FF" gives "style-0000FF". The tests
        // look the tiles up by these ids.
        for (const char* colour : {"#FFFF0000", "#FF0000FF"}) {
            styles.append(QJsonObject{{"uuid", QStringLiteral("style-%1").arg(QLatin1String(colour + 3))},
                                      {"stickerName", QLatin1String(colour)},
                                      {"thumbnailUrl", server.Url(QStringLiteral("/files/cover.png"))},
                                      {"stickerConfig", QJsonObject{{"color", QLatin1String(colour)}, {"opacity", 100}}}});
        }
        server.ServeBytes(kStylePath, ServiceEnvelope(styles));

        // Three bubbles, each with its own package; Material adds their ids to bubbleIds in the
        // order they are served.
        QJsonArray bubbles;
        for (int i = 0; i < 3; ++i)
            bubbles.append(Material(8, ".captioncontext", QStringLiteral("Bubble %1").arg(i), &bubbleIds));
        server.ServeBytes(kBubblePath, ServiceEnvelope(bubbles));

        // One catalogue for the three animation slots, each list taking its own group.
        QJsonObject animations;
        // Each row ties a group's key in the answer to its package type, its file suffix and the
        // fixture list that collects its ids. The loop slot's group is called "cycle" and ends up
        // in loopIds.
        const struct
        {
            const char* group;
            int type;
            const char* suffix;
            QStringList* ids;
        } groups[] = {{"in", 11, ".captioninanimation", &inIds},
                      {"out", 12, ".captionoutanimation", &outIds},
                      {"cycle", 10, ".captionanimation", &loopIds}};
        for (const auto& g : groups) {
            QJsonArray group;
            for (int i = 0; i < 2; ++i) {
                QJsonObject record = Material(g.type, g.suffix, QStringLiteral("%1 %2").arg(QLatin1String(g.group)).arg(i), g.ids);
                // Material has just appended this record's id, so last() is that id; the line has
                // to stay after the call.
                record.insert("rcode", g.ids->last());
                group.append(record);
            }
            animations.insert(QLatin1String(g.group), group);
        }
        // All three slots get this same answer from one path, so the animation path's request
        // count is the sum over the slots that have been opened.
        server.ServeBytes(kAnimationPath, ServiceEnvelope(animations));
        // The caption is shown last, when every route has its answer, so a request made from here
        // on finds its catalogue.
        Select();
    }
    void TearDown() override
    {
        // The address goes back to the closed port first, so nothing asked during the base
        // teardown reaches this test's server. The variable is removed only after that teardown,
        // which keeps the built-in catalogue off for as long as the base fixture lives.
        setSettingsValue(QStringLiteral("Web/ServiceUrl"), QStringLiteral("http://127.0.0.1:9/"));
        CaptionPageTest::TearDown();
        qunsetenv("VANTREL_BUILTIN_CATALOGUE");
    }

    // A material whose zip holds a package of the type, its id the package's, as the service lists it.
    QJsonObject Material(int type, const char* suffix, const QString& name, QStringList* ids)
    {
        // One id serves as the package's own id, the record's uuid, the zip's name and the entry
        // in the caller's list. That is why a test can compare a caption's bubble or animation id
        // with the list and find the download's path from it.
        const QString id = vantrel::test::NewPackageId();
        const QString package = vantrel::test::WritePackageFile(
            files, id, type, vantrel::test::MakeMinimalPackageFiles(type, id), 2, QLatin1String(suffix));
        const QString zipPath = QStringLiteral("/files/%1.zip").arg(id);
        // The archive's only entry carries the bare file name, without the temporary folder's
        // path.
        server.ServeBytes(zipPath, vantrel::test::MakeZipArchive(
                                       {{QFileInfo(package).fileName(), vantrel::test::ReadFileBytes(package)}}));
        ids->append(id);
        return QJsonObject{{"uuid", id},
                           {"stickerName", name},
                           {"thumbnailUrl", server.Url(QStringLiteral("/files/cover.png"))},
                           {"packageUrl", server.Url(zipPath)}};
    }

    // The ids come in tile order, so comparing them with a fixture list checks the order as well
    // as the content.
    static QStringList TileIds(CJNEffectListWidget* list)
    {
        QStringList ids;
        for (CJNIconItem* tile : list->tiles())
            ids << tile->assetItemInfo().id;
        return ids;
    }
    // The count must match exactly: a list that stays at fewer tiles or goes past the count gives
    // false after 20 seconds.
    static bool WaitForTiles(CJNEffectListWidget* list, int count)
    {
        return PumpUntil([&] { return list->tiles().size() == count; }, 20000);
    }
    // Clicks a tile and waits until the page has made its step.
    bool ClickTile(CJNEffectListWidget* list, const QString& id)
    {
        CJNIconItem* tile = list->tileById(id);
        // An unknown id gives false at once, before anything is emitted or waited for.
        if (!tile)
            return false;
        // The count is taken before the click because a plain style makes its step while the
        // signal is still being handled; taken afterwards, the wait would miss that step and time
        // out. A package's step comes later, after its download.
        const int steps = snapshots.names.size();
        emit tile->itemClicked();
        return PumpUntil([&] { return snapshots.names.size() > steps; }, 20000);
    }

    HttpTestServer server;
    QString files;
    QStringList bubbleIds;
    QStringList inIds;
    QStringList outIds;
    QStringList loopIds;
};

TEST_F(CaptionMaterialListsTest, EachListShowsItsCatalogueWhenFirstOpened)
{
    // SetUp has already shown the caption, so this also proves that showing it asks for no
    // material.
    EXPECT_EQ(server.RequestCount(kStylePath) + server.RequestCount(kBubblePath) + server.RequestCount(kAnimationPath), 0)
        << "nothing is asked before a tab is opened";

    QTest::mouseClick(Child<QPushButton>("btn_Wordart"), Qt::LeftButton);
    ASSERT_TRUE(WaitForTiles(page->wordArtList(), 2));
    EXPECT_EQ(TileIds(page->wordArtList()), (QStringList{QStringLiteral("style-FF0000"), QStringLiteral("style-0000FF")}));
    // This has to be an ASSERT, since the next line reads the first request and must not run on an
    // empty list.
    ASSERT_EQ(server.Requests(kStylePath).size(), 1);
    EXPECT_EQ(server.Requests(kStylePath)[0].QueryItem(QStringLiteral("pageIndex")), QStringLiteral("1"));

    QTest::mouseClick(Child<QPushButton>("btn_Bubble"), Qt::LeftButton);
    ASSERT_TRUE(WaitForTiles(page->bubbleList(), 3));
    EXPECT_EQ(TileIds(page->bubbleList()), bubbleIds);
    ASSERT_EQ(server.Requests(kBubblePath).size(), 1);
    EXPECT_EQ(server.Requests(kBubblePath)[0].QueryItem(QStringLiteral("sdkVersion")), QStringLiteral("3.0.0"));

    // The Animation tab opens the In slot; the other slots load when opened.
    QTest::mouseClick(Child<QPushButton>("btn_Animation"), Qt::LeftButton);
    // Only the In slot has asked so far, hence the single request below, while the Out list still
    // reports that it is not loaded.
    ASSERT_TRUE(WaitForTiles(page->inAnimationList(), 2));
    EXPECT_EQ(TileIds(page->inAnimationList()), inIds);
    EXPECT_EQ(server.Requests(kAnimationPath).size(), 1);
    EXPECT_FALSE(page->outAnimationList()->isLoaded());
    QTest::mouseClick(Child<QPushButton>("btnAnimation_Out"), Qt::LeftButton);
    ASSERT_TRUE(WaitForTiles(page->outAnimationList(), 2));
    EXPECT_EQ(TileIds(page->outAnimationList()), outIds);
    QTest::mouseClick(Child<QPushButton>("btnAnimation_Loop"), Qt::LeftButton);
    ASSERT_TRUE(WaitForTiles(page->loopAnimationList(), 2));
    EXPECT_EQ(TileIds(page->loopAnimationList()), loopIds);
    // By now the path holds the requests of all three slots, and each of them must name the SDK
    // version.
    for (const SHttpRequest& request : server.Requests(kAnimationPath))
        EXPECT_EQ(request.QueryItem(QStringLiteral("sdkVersion")), QStringLiteral("3.0.0"));

    // Opening the tabs again asks no first page again and shows no material twice (a list that
    // widens may still ask its next page); none of it touched the caption.
    for (const char* tab : {"btn_Wordart", "btn_Bubble", "btn_Animation", "btnAnimation_Out", "btnAnimation_Loop"})
        QTest::mouseClick(Child<QPushButton>(tab), Qt::LeftButton);
    // There is no event to wait for when nothing should happen, so the pause gives an unwanted
    // request or a doubled tile time to show up.
    Pump(300);
    int firstPages = 0;
    for (const QString& path : {kStylePath, kBubblePath, kAnimationPath})
        for (const SHttpRequest& request : server.Requests(path))
            firstPages += request.QueryItem(QStringLiteral("pageIndex")) == QLatin1String("1");
    // Word art and bubbles make one each and the three animation slots one each on their shared
    // path: 1 + 1 + 3 = 5. Counting only pageIndex 1 leaves out requests for later pages.
    EXPECT_EQ(firstPages, 5) << "one first page per list";
    EXPECT_EQ(page->wordArtList()->tiles().size(), 2);
    EXPECT_EQ(page->bubbleList()->tiles().size(), 3);
    EXPECT_EQ(page->inAnimationList()->tiles().size(), 2);
    EXPECT_EQ(page->outAnimationList()->tiles().size(), 2);
    EXPECT_EQ(page->loopAnimationList()->tiles().size(), 2);
    EXPECT_TRUE(snapshots.names.isEmpty());
    EXPECT_TRUE(changes.empty());
}

// The clicks build on one another on the same caption: the loop needs the in animation before it
// to have something to remove, and the final part needs the bubble and the loop still in place.
TEST_F(CaptionMaterialListsTest, ClickedTilesDressTheCaptionOneStepEach)
{
    QTest::mouseClick(Child<QPushButton>("btn_Bubble"), Qt::LeftButton);
    ASSERT_TRUE(WaitForTiles(page->bubbleList(), 3));
    ASSERT_TRUE(ClickTile(page->bubbleList(), bubbleIds[1]));
    EXPECT_EQ(caption->getContextId(), bubbleIds[1]);
    // The zip's path contains the package id, so this shows that the clicked bubble's own archive
    // was fetched, and only once.
    EXPECT_EQ(server.RequestCount(QStringLiteral("/files/%1.zip").arg(bubbleIds[1])), 1);

    QTest::mouseClick(Child<QPushButton>("btn_Animation"), Qt::LeftButton);
    ASSERT_TRUE(WaitForTiles(page->inAnimationList(), 2));
    ASSERT_TRUE(ClickTile(page->inAnimationList(), inIds[0]));
    EXPECT_EQ(caption->getInAnimationId(), inIds[0]);
    EXPECT_EQ(animationChanges.last(), 1);
    QTest::mouseClick(Child<QPushButton>("btnAnimation_Loop"), Qt::LeftButton);
    ASSERT_TRUE(WaitForTiles(page->loopAnimationList(), 2));
    ASSERT_TRUE(ClickTile(page->loopAnimationList(), loopIds[1]));
    EXPECT_EQ(caption->getAnimationId(), loopIds[1]);
    EXPECT_TRUE(caption->getInAnimationId().isEmpty()) << "a loop removes the in animation";

    QTest::mouseClick(Child<QPushButton>("btn_Wordart"), Qt::LeftButton);
    ASSERT_TRUE(WaitForTiles(page->wordArtList(), 2));
    // This record has no package address, so its look can come only from the stickerConfig served
    // in SetUp.
    ASSERT_TRUE(ClickTile(page->wordArtList(), QStringLiteral("style-0000FF")));
    EXPECT_EQ(caption->getLastStyleInfo().color, QStringLiteral("#FF0000FF"));
    EXPECT_EQ(changes.back().operation, 7);
    // Four clicks, four steps: bubble, in animation, loop and word art. The loop's removal of the
    // in animation adds no step of its own.
    EXPECT_EQ(snapshots.names, Repeated(4, QStringLiteral("caption change")));

    // Shown again, the caption's bubble and loop tiles are the marked ones.
    page->clearCaption();
    // The records still hold the four clicks above; they are emptied before the caption is shown
    // again.
    changes.clear();
    animationChanges.clear();
    snapshots.names.clear();
    Select();
    EXPECT_EQ(page->bubbleList()->listWidget()->selectedItemWidget(), page->bubbleList()->tileById(bubbleIds[1]));
    // The Animation tab opens on the In slot, so the Loop slot has to be opened as well before its
    // marked tile is read.
    QTest::mouseClick(Child<QPushButton>("btn_Animation"), Qt::LeftButton);
    QTest::mouseClick(Child<QPushButton>("btnAnimation_Loop"), Qt::LeftButton);
    EXPECT_EQ(page->loopAnimationList()->listWidget()->selectedItemWidget(),
              page->loopAnimationList()->tileById(loopIds[1]));
}

} // namespace
