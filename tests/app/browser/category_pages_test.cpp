// The category pages against the local server playing the material service: one button and one
// list per category, the first category opened at once, the strip's arrows by the room the
// buttons need, replies for other pages ignored, names hidden on the sticker page only, and a
// failed category list asked again when the page is shown again.

#include "tests/app/model/model_test_support.h"
#include "tests/support/http_test_server.h"
#include "tests/support/service_replies.h"
#include "tests/support/test_environment.h"

#include "app/browser/jn_category_lists.h"
#include "app/browser/jn_online_unavailable_line.h"
#include "app/browser/jn_page_audio_library.h"
#include "app/browser/jn_page_caption.h"
#include "app/browser/jn_page_effect.h"
#include "app/model/jn_app_settings.h"
#include "app/web/jn_http_get_effect_manager.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "app/widgets/dialogs/loading_form.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"

#include <QApplication>
#include <QButtonGroup>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using vantrel::test::HttpTestServer;
using vantrel::test::SHttpReply;
using vantrel::test::SHttpRequest;
using vantrel::test::SHttpRoute;

namespace {

using vantrel::test::ServiceEnvelope;

[[maybe_unused]] const bool kEnvironment = (vantrel::test::RegisterManagerEnvironment(), true);

const char* const kEffectCategories = "/svc/montage/effect/appCategory/pageable";
// The transition page's categories.
const char* const kSceneCategories = "/svc/montage/scene/category";
const char* const kEffects = "/svc/montage/effect/appEffect/pageable";
const char* const kStickerCategories = "/svc/montage/sticker/category/pageable";
const char* const kMusicCategories = "/svc/montage/musicLibrary/category/pageable";
const char* const kMusic = "/svc/montage/musicLibrary/music/list/pageable";

QByteArray Categories(int count)
{
    QJsonArray categories;
    for (int i = 0; i < count; ++i)
        categories.append(QJsonObject{{"categoryId", QStringLiteral("c%1").arg(i)},
                                      {"categoryName", QStringLiteral("Cat %1").arg(i)}});
    return ServiceEnvelope(categories);
}

class CategoryPagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These tests are about the service's own answers: the built-in catalogue stands aside.
        qputenv("VANTREL_BUILTIN_CATALOGUE", "off");
        ensureShellResources();
        ASSERT_TRUE(server.Start());
        setSettingsValue("Web/ServiceUrl", server.Url("/svc/"));
        CJNHttpGetEffectManager::destroyInstance();
        // Each category's list: two effects named after the category.
        SHttpRoute effects;
        effects.mode = SHttpRoute::Mode::Compute;
        effects.compute = [](const SHttpRequest& request) {
            const QString category = request.QueryItem("categoryId");
            QJsonArray records;
            for (int i = 0; i < 2; ++i)
                records.append(QJsonObject{{"rcode", QStringLiteral("%1-fx%2").arg(category).arg(i)},
                                           {"effectName", QStringLiteral("Effect %1").arg(i)}});
            return SHttpReply{200, ServiceEnvelope(QJsonObject{{"records", records}, {"total", 2}}), {}};
        };
        server.SetRoute(kEffects, effects);
    }
    void TearDown() override
    {
        pages.clear();
        CJNHttpGetEffectManager::destroyInstance();
        vantrel::test::PointWebServicesAtNothing();
        qunsetenv("VANTREL_BUILTIN_CATALOGUE");
    }
    CJNPageEffect* MakeEffectPage(int kind, int width)
    {
        pages.push_back(std::make_unique<CJNPageEffect>(QList<int>{}, width - 44, kind));
        auto* page = static_cast<CJNPageEffect*>(pages.back().get());
        page->resize(width, 400);
        page->show();
        return page;
    }
    HttpTestServer server;
    std::vector<std::unique_ptr<QWidget>> pages;
};

TEST(CategoryPageQuery, QueryByPageKind)
{
    const struct
    {
        int kind;
        int type, category;
    } cases[] = {{2, 2, 1}, {4, 4, -1}, {5, 5, -1}, {100, 2, 2}};
    for (const auto& c : cases) {
        const SJNMaterialQuery q = CJNPageEffect::queryForPageKind(c.kind);
        EXPECT_EQ(q.type, c.type) << c.kind;
        EXPECT_EQ(q.category, c.category) << c.kind;
        EXPECT_EQ(q.kind, -1) << c.kind;
    }
}

// One button and one list per category; the first is opened (and loads) at once, the others when
// their button is clicked; every list's grid is announced once.
TEST_F(CategoryPagesTest, OneListPerCategoryAndTheFirstOpens)
{
    server.ServeBytes(kEffectCategories, Categories(3));
    CJNPageEffect* page = MakeEffectPage(100, 600);
    QSignalSpy announced(page, &CJNPageEffect::signalListWidgetAddConect);
    CJNCategoryLists* categories = page->categories();
    EXPECT_TRUE(categories->loadingForm()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return categories->lists().size() == 3; }, 10000));
    EXPECT_FALSE(categories->loadingForm()->isVisible());
    EXPECT_EQ(announced.count(), 3);
    EXPECT_EQ(categories->categoryNames(), QStringList({"Cat 0", "Cat 1", "Cat 2"}));
    EXPECT_EQ(categories->categoryButtons()[0]->objectName(), "btn_checkable");
    EXPECT_EQ(categories->categoryButtons()[0]->size(), QSize(80, 40));
    EXPECT_TRUE(categories->categoryButtons()[0]->isChecked());
    EXPECT_EQ(categories->lists()[0]->categoryId, "c0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return categories->lists()[0]->tiles().size() == 2; }, 10000));
    EXPECT_EQ(server.Requests(kEffects).size(), 1);
    EXPECT_EQ(server.Requests(kEffects)[0].QueryItem("categoryId"), "c0");
    EXPECT_TRUE(categories->lists()[0]->tiles()[0]->isNameShown());

    categories->categoryButtons()[2]->click();
    EXPECT_EQ(categories->listStack()->currentIndex(), 2);
    EXPECT_EQ(page->currentListWidget(), categories->lists()[2]->listWidget());
    ASSERT_TRUE(QTest::qWaitFor([&] { return categories->lists()[2]->tiles().size() == 2; }, 10000));
    categories->categoryButtons()[2]->click();
    QTest::qWait(100);
    EXPECT_EQ(server.Requests(kEffects).size(), 2) << "an open list loads once";

    // The preview progress reaches the current list's current tile.
    CJNListWidget* grid = page->currentListWidget();
    grid->setCurrentRow(0);
    auto* tile = qobject_cast<CJNIconItem*>(grid->tileOf(grid->item(0)));
    page->updatePreviewProgress(500000, 1000000);
    EXPECT_TRUE(tile->isPreviewProgressShown());
}

// The next button appears only when the buttons need more room than there is, and the arrows
// follow the current category.
TEST_F(CategoryPagesTest, StripArrowsByTheRoomTheButtonsNeed)
{
    server.ServeBytes(kEffectCategories, Categories(4));
    CJNPageEffect* fits = MakeEffectPage(100, 4 * 80 + 44);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fits->categories()->lists().size() == 4; }, 10000));
    EXPECT_EQ(fits->categories()->availableWidth(), 320);
    EXPECT_EQ(fits->categories()->nextButton(), nullptr) << "exactly enough room";
    EXPECT_FALSE(fits->categories()->prevButton()->isEnabled());
    EXPECT_TRUE(fits->categories()->prevButton()->icon().isNull());
    EXPECT_FALSE(fits->categories()->prevButton()->isVisible()) << "no empty tab left of the first category";
    // Every tab shown in the strip says what it is.
    for (QPushButton* button : fits->categories()->categoryButtons())
        EXPECT_FALSE(button->text().trimmed().isEmpty() && button->icon().isNull());

    CJNPageEffect* page = MakeEffectPage(100, 4 * 80 + 43);
    CJNCategoryLists* c = page->categories();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->lists().size() == 4; }, 10000));
    ASSERT_NE(c->nextButton(), nullptr);
    EXPECT_TRUE(c->prevButton()->isVisible()) << "the arrows show while the buttons do not fit";
    EXPECT_TRUE(c->nextButton()->isVisible());
    EXPECT_TRUE(c->nextButton()->isEnabled());
    EXPECT_FALSE(c->nextButton()->icon().isNull());
    EXPECT_FALSE(c->prevButton()->isEnabled());
    c->nextButton()->click();
    EXPECT_EQ(c->categoryBar()->currentRow(), 1);
    EXPECT_TRUE(c->prevButton()->isEnabled());
    c->nextButton()->click();
    EXPECT_EQ(c->categoryBar()->currentRow(), 2);
    c->nextButton()->click(); // from the second-to-last: to the last, next goes off
    EXPECT_EQ(c->categoryBar()->currentRow(), 3);
    EXPECT_EQ(c->listStack()->currentIndex(), 3);
    EXPECT_FALSE(c->nextButton()->isEnabled());
    EXPECT_TRUE(c->prevButton()->isEnabled());
    c->categoryButtons()[1]->click();
    c->prevButton()->click(); // from category 1: to 0, previous goes off
    EXPECT_EQ(c->categoryBar()->currentRow(), 0);
    EXPECT_FALSE(c->prevButton()->isEnabled());
    EXPECT_TRUE(c->nextButton()->isEnabled());
}

// Every page shares the one client: a page builds from its own reply only. Sticker tiles are
// named, as every other material's are.
TEST_F(CategoryPagesTest, RepliesForOtherPagesAreIgnoredAndStickersAreNamed)
{
    QJsonArray stickerCategories;
    QJsonArray stickers;
    for (int i = 0; i < 2; ++i)
        stickers.append(QJsonObject{{"uuid", QStringLiteral("st%1").arg(i)},
                                    {"stickerName", QStringLiteral("Sticker %1").arg(i)},
                                    {"packageUrl", QStringLiteral("http://127.0.0.1:1/st%1.zip").arg(i)}});
    stickerCategories.append(QJsonObject{{"categoryId", "s0"}, {"categoryName", "Stickers"}, {"stickerList", stickers}});
    server.ServeBytes(kStickerCategories, ServiceEnvelope(stickerCategories));
    server.ServeBytes(kEffectCategories, Categories(2));
    CJNPageEffect* stickerPage = MakeEffectPage(4, 600);
    CJNPageEffect* effectPage = MakeEffectPage(100, 600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stickerPage->categories()->lists().size() == 1; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return effectPage->categories()->lists().size() == 2; }, 10000));
    CJNEffectListWidget* stickerList = stickerPage->categories()->lists()[0];
    ASSERT_EQ(stickerList->tiles().size(), 2) << "the category brought its stickers along";
    EXPECT_TRUE(stickerList->tiles()[0]->isNameShown());
    EXPECT_EQ(stickerList->tiles()[0]->nameText(), QStringLiteral("Sticker 0"));
    EXPECT_EQ(stickerList->tileSize(), QSize(80, 100));

    emit CJNHttpGetEffectManager::instance()->signalGetEffectCategoryListFinish({SJNEffectCategoryInfo{}},
                                                                                "{someone-else}", true);
    EXPECT_EQ(effectPage->categories()->lists().size(), 2);
    EXPECT_EQ(stickerPage->categories()->lists().size(), 1);
}

// A failed category list hides the overlay and is asked again the next time the page is shown.
TEST_F(CategoryPagesTest, FailedCategoryListIsAskedAgainWhenShown)
{
    SHttpRoute failing;
    failing.mode = SHttpRoute::Mode::Status;
    failing.status = 503;
    server.SetRoute(kMusicCategories, failing);
    pages.push_back(std::make_unique<CJNPageAudioLibrary>(SJNMaterialQuery{200, 2, -1}));
    auto* page = static_cast<CJNPageAudioLibrary*>(pages.back().get());
    page->resize(500, 400);
    page->show();
    CJNCategoryLists* c = page->categories();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->categoriesFailed(); }, 10000));
    EXPECT_FALSE(c->loadingForm()->isVisible()) << "no overlay over an empty page for good";
    EXPECT_TRUE(c->lists().isEmpty());
    EXPECT_EQ(server.Requests(kMusicCategories).size(), 1);

    server.ServeBytes(kMusicCategories, ServiceEnvelope(QJsonObject{{"records", QJsonArray{QJsonObject{
                                                                             {"categoryId", "m0"},
                                                                             {"categoryName", "Pop"}}}}}));
    server.ServeBytes(kMusic, ServiceEnvelope(QJsonObject{{"resultList", QJsonArray{}}, {"total", 0}}));
    page->hide();
    page->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->lists().size() == 1; }, 10000));
    EXPECT_EQ(server.Requests(kMusicCategories).size(), 2);
    EXPECT_EQ(c->categoryButtons()[0]->objectName(), "btn_checkable1");
    EXPECT_EQ(c->categoryButtons()[0]->size(), QSize(64, 25));
    EXPECT_FALSE(c->categoriesFailed());
    page->hide();
    page->show();
    QTest::qWait(100);
    EXPECT_EQ(server.Requests(kMusicCategories).size(), 2) << "built pages ask no more";
}

class BuiltinPagesTest : public CategoryPagesTest
{
protected:
    void SetUp() override
    {
        CategoryPagesTest::SetUp();
        qunsetenv("VANTREL_BUILTIN_CATALOGUE");
    }
};

// With the service failing, the Transition page lists the built-in categories with Cross Fade first
// and says once, under them, that online materials are unavailable. Retry asks the service again;
// its categories then join after the built-in ones and the line goes.
TEST_F(BuiltinPagesTest, BuiltinTransitionsWithTheServiceDownAndRetry)
{
    SHttpRoute failing;
    failing.mode = SHttpRoute::Mode::Status;
    failing.status = 503;
    server.SetRoute(kSceneCategories, failing);
    CJNPageEffect* page = MakeEffectPage(5, 600);
    CJNCategoryLists* c = page->categories();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->categoriesFailed(); }, 20000));
    EXPECT_EQ(c->categoryNames(), (QStringList{"Dissolves", "Wipes", "Slides", "3D", "Zooms"}));
    EXPECT_TRUE(c->unavailableLine()->isVisible());
    CJNEffectListWidget* first = c->currentList();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first->tiles().isEmpty(); }, 10000));
    CJNIconItem* crossFade = first->tiles().first();
    EXPECT_EQ(crossFade->item().name, "Cross Fade");
    EXPECT_EQ(crossFade->item().type, JNItemType_Transition);
    EXPECT_EQ(crossFade->item().filePath, "builtin:Fade");
    EXPECT_TRUE(crossFade->isDownloaded()) << "a built-in material is at hand";
    EXPECT_EQ(server.TotalRequestCount(), 1) << "built-in lists ask no service";

    server.ServeBytes(kSceneCategories, Categories(1));
    QTest::mouseClick(c->unavailableLine()->retryButton(), Qt::LeftButton);
    EXPECT_FALSE(c->unavailableLine()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->lists().size() == 6; }, 20000));
    EXPECT_EQ(c->categoryNames(), (QStringList{"Dissolves", "Wipes", "Slides", "3D", "Zooms", "Cat 0"}));
    EXPECT_FALSE(c->categoriesFailed());
    EXPECT_FALSE(c->unavailableLine()->isVisible());
    EXPECT_EQ(server.Requests(kSceneCategories).size(), 2);
}

// With no service, the caption page's Templates tab lists the editor's four compound caption
// templates, at hand, without asking the service; the line about the service's caption styles
// shows on the New caption tab only.
TEST_F(BuiltinPagesTest, CaptionTemplatesWithTheServiceDown)
{
    CJNPageCaption page;
    page.resize(600, 400);
    page.show();
    CJNEffectListWidget* styles = page.captionList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.unavailableLine()->isVisible(); }, 20000))
        << "the service's caption styles are said to be unavailable";
    // The default caption, the 12 caption styles and the 8 word art.
    ASSERT_TRUE(QTest::qWaitFor([&] { return styles->tiles().size() == 21; }, 10000)) << styles->tiles().size();
    const int asked = server.TotalRequestCount();

    ASSERT_EQ(page.tabButtons().size(), 3);
    QTest::mouseClick(page.tabButtons()[2], Qt::LeftButton);
    EXPECT_EQ(page.tabButtons()[2]->text(), "Templates");
    CJNEffectListWidget* templates = page.templateList();
    ASSERT_NE(templates, nullptr);
    EXPECT_EQ(page.stack()->currentWidget(), templates);
    ASSERT_TRUE(QTest::qWaitFor([&] { return templates->tiles().size() == 4; }, 10000));
    QStringList names;
    for (CJNIconItem* tile : templates->tiles()) {
        names << tile->item().name;
        EXPECT_EQ(tile->item().type, JNItemType_CompoundCaption);
        EXPECT_TRUE(tile->item().filePath.endsWith(QLatin1String(".compoundcaption")));
        EXPECT_TRUE(tile->isDownloaded());
    }
    EXPECT_EQ(names, (QStringList{"Title With Subtitle", "Lower Third", "Call-Out", "End Card"}));
    EXPECT_FALSE(page.unavailableLine()->isVisible()) << "the templates are not the service's";
    EXPECT_EQ(page.currentListWidget(), templates->listWidget());
    EXPECT_EQ(server.TotalRequestCount(), asked) << "the templates ask no service";
    QTest::mouseClick(page.tabButtons()[0], Qt::LeftButton);
    EXPECT_TRUE(page.unavailableLine()->isVisible());
}

// The built-in lists answer from the program: no loading overlay is made for them and a tile at hand
// has no download button. Opened again, the page shows the same covers, taken from the picture
// cache rather than read again.
TEST_F(BuiltinPagesTest, BuiltinListsOpenWithoutOverlayAndKeepTheirCovers)
{
    SHttpRoute failing;
    failing.mode = SHttpRoute::Mode::Status;
    failing.status = 503;
    server.SetRoute(kSceneCategories, failing);
    QList<QImage> covers[2];
    for (int round = 0; round < 2; ++round) {
        CJNPageEffect* page = MakeEffectPage(5, 600);
        CJNCategoryLists* c = page->categories();
        ASSERT_TRUE(QTest::qWaitFor([&] { return c->categoriesFailed(); }, 20000));
        for (int i = 0; i < c->lists().size(); ++i) {
            c->categoryButtons().at(i)->click();
            CJNEffectListWidget* list = c->lists().at(i);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !list->tiles().isEmpty(); }, 10000)) << i;
            EXPECT_EQ(list->loadingForm(), nullptr) << "no overlay for a built-in list: " << i;
            for (CJNIconItem* tile : list->tiles()) {
                EXPECT_FALSE(tile->isDownloadButtonShown()) << tile->item().name.toStdString();
                EXPECT_FALSE(tile->coverPixmap().isNull()) << tile->item().name.toStdString();
                covers[round].append(tile->coverPixmap().toImage());
            }
        }
        pages.clear();
    }
    ASSERT_EQ(covers[0].size(), covers[1].size());
    for (int i = 0; i < covers[0].size(); ++i)
        EXPECT_TRUE(covers[0][i] == covers[1][i]) << i;
}

// With no service, the Sticker page lists the editor's own animated stickers; each tile is at hand
// (its package is embedded) and hands on the embedded package.
TEST_F(BuiltinPagesTest, BuiltinStickersWithTheServiceDown)
{
    SHttpRoute failing;
    failing.mode = SHttpRoute::Mode::Status;
    failing.status = 503;
    server.SetRoute(kStickerCategories, failing);
    CJNPageEffect* page = MakeEffectPage(4, 600);
    CJNCategoryLists* c = page->categories();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->categoriesFailed(); }, 20000));
    EXPECT_EQ(c->categoryNames(), (QStringList{"Arrows", "Shapes", "Particles", "Text", "Strokes"}));
    CJNEffectListWidget* first = c->currentList();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->tiles().size() == 2; }, 10000));
    for (CJNIconItem* tile : first->tiles()) {
        EXPECT_EQ(tile->item().type, JNItemType_Sticker);
        EXPECT_TRUE(tile->item().filePath.startsWith(":/catalogue/packages/")) << tile->item().filePath.toStdString();
        EXPECT_TRUE(tile->item().filePath.endsWith(".animatedsticker"));
        EXPECT_TRUE(tile->isDownloaded()) << "an embedded package is at hand";
    }
}

} // namespace
