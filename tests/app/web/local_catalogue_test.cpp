// The built-in catalogue: the shipped manifest parses and lists what each page offers; a broken
// manifest is refused whole; categories and pages of 31 answer the material client's queries; and
// the client answers from the catalogue before (and without) the service, the service's failure
// still said under the request's name.

#include "app/model/jn_app_settings.h"
#include "app/web/jn_http_get_effect_manager.h"
#include "app/web/jn_local_catalogue.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_environment.h"

#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using vantrel::test::HttpTestServer;

namespace {

SJNEffectRequest CatalogueRequest(int type, int category, int kind, int resultKind,
                                  const QString& categoryId = QString())
{
    SJNEffectRequest request;
    request.type = type;
    request.category = category;
    request.kind = kind;
    request.resultKind = resultKind;
    request.categoryId = categoryId;
    request.pageIndex = 1;
    request.pageSize = 31;
    request.taskName = QStringLiteral("task-%1-%2").arg(type).arg(categoryId);
    return request;
}

QStringList CategoryNames(const QList<SJNEffectCategoryInfo>& categories)
{
    QStringList names;
    for (const SJNEffectCategoryInfo& c : categories)
        names << c.categoryName;
    return names;
}

TEST(LocalCatalogue, TheShippedManifestListsEachPagesCategories)
{
    const CJNLocalCatalogue& catalogue = CJNLocalCatalogue::instance();
    ASSERT_GE(catalogue.entries().size(), 45);
    EXPECT_EQ(CategoryNames(catalogue.categories(CatalogueRequest(5, -1, -1, 1))),
              (QStringList{"Dissolves", "Wipes", "Slides", "3D"}));
    EXPECT_EQ(CategoryNames(catalogue.categories(CatalogueRequest(2, 1, -1, 1))), (QStringList{"Looks"}));
    EXPECT_EQ(CategoryNames(catalogue.categories(CatalogueRequest(2, 2, -1, 1))),
              (QStringList{"Blur", "Stylise", "Distort"}));
    // The first transition of the first category is the cross-fade.
    const QString dissolves = catalogue.categories(CatalogueRequest(5, -1, -1, 1)).first().categoryId;
    int total = 0;
    const QList<SJNEffectInfo> page = catalogue.page(CatalogueRequest(5, -1, -1, 2, dissolves), &total);
    ASSERT_FALSE(page.isEmpty());
    EXPECT_EQ(page.first().displayNameZhCn, "Cross Fade");
    EXPECT_EQ(page.first().bagPath, "builtin:Fade");
    EXPECT_TRUE(QFile::exists(page.first().coverPath)) << page.first().coverPath.toStdString();
    // Caption styles come as one list without categories, each with its look.
    const QList<SJNEffectInfo> styles = catalogue.page(CatalogueRequest(3, 2, 1, 2), &total);
    EXPECT_GE(styles.size(), 6);
    for (const SJNEffectInfo& style : styles) {
        EXPECT_FALSE(style.captionStyle.color.isEmpty()) << style.id.toStdString();
        EXPECT_TRUE(style.bagPath.isEmpty());
    }
    EXPECT_TRUE(catalogue.categories(CatalogueRequest(4, -1, -1, 1)).isEmpty()) << "no stickers ship yet";
}

TEST(LocalCatalogue, ABrokenManifestIsRefusedWhole)
{
    const char* good =
        R"({"kind":"effect","id":"blur","name":"Blur","category":"Blur","source":"builtin:Fast Blur"})";
    struct SCase
    {
        const char* what;
        QByteArray json;
    };
    const SCase cases[] = {
        {"not JSON", "{"},
        {"no list", R"({"materials":{}})"},
        {"unknown kind",
         R"({"materials":[{"kind":"spell","id":"a","name":"A","category":"C","source":"builtin:Fade"}]})"},
        {"repeated id", QByteArray(R"({"materials":[)") + good + "," + good + "]}"},
        {"id that leaves the folder",
         R"({"materials":[{"kind":"effect","id":"../x","name":"A","category":"C","source":"builtin:Fade"}]})"},
        {"no name",
         R"({"materials":[{"kind":"effect","id":"a","name":" ","category":"C","source":"builtin:Fade"}]})"},
        {"unknown source",
         R"({"materials":[{"kind":"effect","id":"a","name":"A","category":"C","source":"http://x"}]})"},
        {"package path",
         R"({"materials":[{"kind":"sticker","id":"a","name":"A","category":"C","source":"package:../a.zip"}]})"},
        {"style without colour",
         R"({"materials":[{"kind":"caption-style","id":"a","name":"A","category":"C","source":"style","style":{}}]})"},
        {"effect with a style source",
         R"({"materials":[{"kind":"effect","id":"a","name":"A","category":"C","source":"style"}]})"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        QList<SJNCatalogueEntry> entries{SJNCatalogueEntry()};
        QString error;
        EXPECT_FALSE(CJNLocalCatalogue::parse(c.json, &entries, &error));
        EXPECT_TRUE(entries.isEmpty());
        EXPECT_FALSE(error.isEmpty());
    }
    QList<SJNCatalogueEntry> entries;
    QString error;
    ASSERT_TRUE(CJNLocalCatalogue::parse(QByteArray(R"({"materials":[)") + good + "]}", &entries, &error))
        << error.toStdString();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].source, "builtin:Fast Blur");
}

TEST(LocalCatalogue, PagesOf31CoverACategoryOnce)
{
    QList<SJNCatalogueEntry> entries;
    for (int i = 0; i < 70; ++i) {
        SJNCatalogueEntry entry;
        entry.kind = QStringLiteral("effect");
        entry.id = QStringLiteral("e%1").arg(i);
        entry.name = entry.id;
        entry.category = i < 65 ? QStringLiteral("Many") : QStringLiteral("Few");
        entry.source = QStringLiteral("builtin:Fast Blur");
        entries << entry;
    }
    const CJNLocalCatalogue catalogue(entries);
    const QString many = CJNLocalCatalogue::categoryIdOf("effect", "Many");
    QSet<QString> seen;
    const int sizes[] = {31, 31, 3, 0};
    for (int index = 1; index <= 4; ++index) {
        SJNEffectRequest request = CatalogueRequest(2, 2, -1, 2, many);
        request.pageIndex = index;
        int total = 0;
        const QList<SJNEffectInfo> page = catalogue.page(request, &total);
        EXPECT_EQ(total, 65);
        EXPECT_EQ(page.size(), sizes[index - 1]) << "page " << index;
        for (const SJNEffectInfo& info : page) {
            EXPECT_FALSE(seen.contains(info.id));
            seen.insert(info.id);
            EXPECT_EQ(info.type, 2);
            EXPECT_EQ(info.category, 2);
        }
    }
    EXPECT_EQ(seen.size(), 65);
    EXPECT_TRUE(catalogue.answersList(CatalogueRequest(2, 2, -1, 2, many)));
    EXPECT_FALSE(catalogue.answersList(CatalogueRequest(2, 2, -1, 2, QStringLiteral("serviceCategory"))));
    EXPECT_FALSE(catalogue.answersList(CatalogueRequest(5, -1, -1, 2)));
    EXPECT_FALSE(catalogue.answersList(CatalogueRequest(2, 2, -1, 2))) << "effect lists come by category";
    EXPECT_TRUE(CJNLocalCatalogue::instance().answersList(CatalogueRequest(3, 2, 1, 2)));
}

class CatalogueClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Start());
        // No route: every query is answered 404, as a service that is not there.
        setSettingsValue("Web/ServiceUrl", m_server.Url("/svc/"));
        CJNHttpGetEffectManager::destroyInstance();
    }
    void TearDown() override
    {
        CJNHttpGetEffectManager::destroyInstance();
        vantrel::test::PointWebServicesAtNothing();
    }
    HttpTestServer m_server;
};

// With the service failing, a category query is answered twice under its name: the built-in
// categories, then the service's failure (which the page says); a built-in list never asks the
// service at all.
TEST_F(CatalogueClientTest, BuiltinAnswersComeFirstAndTheServicesFailureAfter)
{
    auto* client = CJNHttpGetEffectManager::instance();
    QSignalSpy categories(client, &CJNHttpGetEffectManager::signalGetEffectCategoryListFinish);
    const SJNEffectRequest request = CatalogueRequest(5, -1, -1, 1);
    ASSERT_TRUE(client->getEffectCategoryList(request));
    ASSERT_TRUE(QTest::qWaitFor([&] { return categories.size() == 2; }, 20000));
    EXPECT_EQ(categories.at(0).at(1).toString(), request.taskName);
    EXPECT_TRUE(categories.at(0).at(2).toBool());
    EXPECT_EQ(CategoryNames(categories.at(0).at(0).value<QList<SJNEffectCategoryInfo>>()).first(),
              "Dissolves");
    EXPECT_EQ(categories.at(1).at(1).toString(), request.taskName);
    EXPECT_FALSE(categories.at(1).at(2).toBool());

    const int asked = m_server.TotalRequestCount();
    QSignalSpy lists(client, &CJNHttpGetEffectManager::signalGetEffectListFinish);
    const SJNEffectRequest page = CatalogueRequest(
        5, -1, -1, 2, CJNLocalCatalogue::categoryIdOf(QStringLiteral("transition"), QStringLiteral("3D")));
    ASSERT_TRUE(client->getEffectList(page));
    ASSERT_TRUE(lists.wait(10000));
    EXPECT_TRUE(lists.at(0).at(3).toBool());
    EXPECT_EQ(lists.at(0).at(1).toInt(), 4);
    QTest::qWait(200);
    EXPECT_EQ(lists.size(), 1);
    EXPECT_EQ(m_server.TotalRequestCount(), asked) << "a built-in list asks no service";
}

TEST_F(CatalogueClientTest, SetAsideTheClientAsksOnlyTheService)
{
    qputenv("VANTREL_BUILTIN_CATALOGUE", "off");
    auto* client = CJNHttpGetEffectManager::instance();
    QSignalSpy categories(client, &CJNHttpGetEffectManager::signalGetEffectCategoryListFinish);
    ASSERT_TRUE(client->getEffectCategoryList(CatalogueRequest(5, -1, -1, 1)));
    ASSERT_TRUE(categories.wait(20000));
    QTest::qWait(200);
    qunsetenv("VANTREL_BUILTIN_CATALOGUE");
    ASSERT_EQ(categories.size(), 1);
    EXPECT_FALSE(categories.at(0).at(2).toBool());
}

} // namespace
