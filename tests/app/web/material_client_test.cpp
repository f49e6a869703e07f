// The material client against the local server playing the material service and the material
// centre: signatures the server recomputes, the login and its token, queued and synchronous
// queries, the latest-version query, and logs free of passwords, secrets and signatures.

#include "app/model/jn_app_settings.h"
#include "app/model/jn_engine_manager.h"
#include "app/web/jn_http_get_effect_manager.h"
#include "app/web/jn_password_cipher.h"
#include "app/web/jn_signed_request.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_environment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

using vantrel::test::HttpTestServer;
using vantrel::test::SHttpReply;
using vantrel::test::SHttpRequest;
using vantrel::test::SHttpRoute;

namespace {

// Distinctive values that are easy to find again: the log test searches for both literally, and
// SignatureHolds() uses the same secret as the client's setting.
const char* const kSecret = "TESTSECRET0123456789";
const char* const kPassword = "PwTest0123456789";

// The service's own check: every item but "sign", decoded, in name order, then the secret.
bool SignatureHolds(const QByteArray& query)
{
    // The map sorts by name, so the order in which the items were sent plays no part. Items b=2
    // and a=1 give the text "a=1&b=2", to which the secret is added without a separator.
    QMap<QString, QString> items;
    QString sign;
    // The query is split first and decoded afterwards, so an encoded & within a value stays part
    // of it. The signature is made over the decoded values.
    for (const auto& item : QUrlQuery(QString::fromLatin1(query)).queryItems(QUrl::FullyDecoded)) {
        if (item.first == "sign")
            sign = item.second;
        else
            items.insert(item.first, item.second);
    }
    QString text;
    for (auto it = items.cbegin(); it != items.cend(); ++it)
        text += (text.isEmpty() ? "" : "&") + it.key() + "=" + it.value();
    // The digest is compared as lower-case hexadecimal, and the comparison is case-sensitive.
    const QByteArray digest = QCryptographicHash::hash((text + kSecret).toLatin1(), QCryptographicHash::Md5).toHex();
    // A query without a signature does not hold, whatever else it contains.
    return !sign.isEmpty() && sign == QString::fromLatin1(digest);
}

// One server plays both services under separate prefixes, /svc/ for the material service and /api/
// for the material centre. Secret, password and key are set for each test and emptied after it.
class MaterialClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Start());
        setSettingsValue("Web/ServiceUrl", m_server.Url("/svc/"));
        setSettingsValue("Web/MaterialCenterUrl", m_server.Url("/api/"));
        setSettingsValue("Web/SigningSecret", kSecret);
        setSettingsValue("Web/MaterialPassword", kPassword);
        // The login test encrypts the password with this same key to get the value it expects, so
        // the two have to stay equal.
        setSettingsValue("Web/MaterialPasswordKey", "11223344");
        // Comes after all the settings, so the client that the test then creates starts with them.
        CJNHttpGetEffectManager::destroyInstance();
    }
    void TearDown() override
    {
        CJNHttpGetEffectManager::destroyInstance();
        for (const char* key : {"Web/SigningSecret", "Web/MaterialPassword", "Web/MaterialPasswordKey"})
            setSettingsValue(key, QString());
        vantrel::test::PointWebServicesAtNothing();
        // Removes the version file that the version test writes, so its version does not carry
        // over to another test.
        QFile::remove(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/version.ini");
    }
    void ServeLogin(const QByteArray& reply)
    {
        SHttpRoute route;
        route.mode = SHttpRoute::Mode::Compute;
        // The reply is captured by value, because the route is used long after this function and
        // its argument are gone.
        route.compute = [reply](const SHttpRequest&) { return SHttpReply{200, reply, {}}; };
        m_server.SetRoute("/api/materialcenter/pradova/user/login", route);
    }
    HttpTestServer m_server;
};

// Which endpoint each material query goes to: category list, queued page and synchronous list by
// type, category and kind; an empty path sends the query to the bare service address.
TEST(MaterialEndpoints, PathsByTypeCategoryAndKind)
{
    const struct
    {
        // A value of -1 stands for a part the page leaves open, as with transitions, which have
        // neither category nor kind.
        int type, category, kind;
        const char* categories;
        const char* queued;
        // Kept apart from the queued path because they can differ: stickers and transitions have a
        // queued path but an empty synchronous one.
        const char* synchronous;
        // True for the clip animation rows with kinds 1 and 3. Kind 4 of the same category has
        // neither a path nor a POST.
        bool post; // clip animations go as a form POST
    } cases[] = {
        {2, 1, -1, "filter/all", "", "", false},
        {2, 2, -1, "montage/effect/appCategory/pageable", "montage/effect/appEffect/pageable",
         "montage/effect/appEffect/pageable", false},
        {2, 3, 1, "", "animation/app/appCategory", "animation/app/appCategory", true},
        {2, 3, 3, "", "animation/app/appCategory", "animation/app/appCategory", true},
        {2, 3, 4, "", "", "", false},
        {3, 2, 1, "", "word/sticker/flourish", "word/sticker/flourish", false},
        {3, 2, 2, "", "word/sticker/allBubble", "word/sticker/allBubble", false},
        {3, 2, 3, "", "word/sticker/allAnimation", "word/sticker/allAnimation", false},
        {3, 2, 5, "", "word/sticker/allAnimation", "word/sticker/allAnimation", false},
        {3, 2, 6, "", "word/sticker/font", "word/sticker/font", false},
        {4, 20000, 2, "montage/sticker/category/pageable", "montage/sticker/detail/pageable", "", false},
        {5, -1, -1, "montage/scene/category", "montage/scene/detail", "", false},
        {200, 1, -1, "montage/sound/appCategory/pageable", "montage/sound/appSoundLibrary/pageable",
         "montage/sound/appSoundLibrary/pageable", false},
        {200, 2, -1, "montage/musicLibrary/category/pageable", "montage/musicLibrary/music/list/pageable",
         "montage/musicLibrary/music/list/pageable", false},
        {15, -1, -1, "", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.category << "/" << c.kind);
        SJNEffectRequest request;
        request.type = c.type;
        request.category = c.category;
        request.kind = c.kind;
        EXPECT_EQ(categoryListPath(request), c.categories);
        // The second argument chooses the way: false for a queued page, true for the synchronous
        // list.
        EXPECT_EQ(materialListPath(request, false), c.queued);
        EXPECT_EQ(materialListPath(request, true), c.synchronous);
        EXPECT_EQ(isClipAnimationRequest(request), c.post);
    }
}

// The list parameters besides the common ones: queued pages carry their index and size, the
// synchronous list only what its endpoint reads, and bubbles and caption animations the SDK version.
TEST(MaterialEndpoints, ListParametersByQueryAndWay)
{
    using Map = QMap<QString, QString>;
    const struct
    {
        int type, category, kind;
        const char* categoryId;
        bool synchronous;
        // The whole map is compared, so a parameter too many fails just like a missing one. The
        // music library shows why this matters: its synchronous list names the page pageNum, while
        // queued pages use pageIndex.
        Map expected;
    } cases[] = {
        {2, 2, -1, "c7", false, Map{{"categoryId", "c7"}, {"pageIndex", "3"}, {"pageSize", "31"}}},
        {2, 2, -1, "", false, Map{{"pageIndex", "3"}, {"pageSize", "31"}}},
        {3, 2, 1, "", false, Map{{"pageIndex", "3"}, {"pageSize", "31"}}},
        {3, 2, 2, "", false, Map{{"pageIndex", "3"}, {"pageSize", "31"}, {"sdkVersion", "3.0.0"}}},
        {3, 2, 5, "", false, Map{{"pageIndex", "3"}, {"pageSize", "31"}, {"sdkVersion", "3.0.0"}}},
        {3, 2, 6, "", false, Map{{"pageIndex", "3"}, {"pageSize", "31"}}},
        {2, 2, -1, "c7", true, Map{{"categoryId", "c7"}}},
        {200, 1, -1, "", true, Map{}},
        {200, 2, -1, "m1", true, Map{{"categoryId", "m1"}, {"pageNum", "3"}, {"pageSize", "31"}}},
        {3, 2, 4, "", true, Map{{"sdkVersion", "3.0.0"}}},
        {3, 2, 1, "x", true, Map{}},
        {4, -1, -1, "s1", true, Map{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.type << "/" << c.category << "/" << c.kind << " sync " << c.synchronous);
        SJNEffectRequest request;
        request.type = c.type;
        request.category = c.category;
        request.kind = c.kind;
        request.categoryId = QString::fromLatin1(c.categoryId);
        // Page 3 is not the first page, so a fixed index of 1 in the parameters would be noticed.
        request.pageIndex = 3;
        request.pageSize = 31;
        // The category id is passed on only where the endpoint takes it: "c7" appears in the
        // effect list, while "x" for caption styles and "s1" for stickers are dropped from the
        // synchronous query.
        EXPECT_EQ(materialListParameters(request, c.synchronous), c.expected);
    }
}

TEST_F(MaterialClientTest, SignedQueryKeepsItsMeaningAndItsSignature)
{
    // Signing an empty map leaves just what signQuery() itself adds, which makes the set of common
    // items visible.
    QMap<QString, QString> empty;
    signQuery(empty);
    // The keys are in the map's order, in which upper case comes before lower case; that is why
    // appVersion stands before appkey.
    EXPECT_EQ(empty.keys(), QStringList({"appSource", "appVersion", "appkey", "clientType", "deviceId", "mobileType",
                                         "mobileTypeCode", "osType", "osVersion", "sign", "timestamp"}));
    EXPECT_EQ(empty.value("appkey"), "zrtn-win");
    // The version the service is told is the one Settings shows.
    EXPECT_EQ(empty.value("appVersion"), appVersionString());

    SHttpRoute check;
    check.mode = SHttpRoute::Mode::Compute;
    // The server makes its answer depend on the signature: a proper empty list if it holds,
    // otherwise an object without code or data. The success of the call thus rests on the server's
    // own calculation.
    check.compute = [](const SHttpRequest& request) {
        return SHttpReply{200, SignatureHolds(request.query) ? R"({"code":1,"data":{"result":[]}})" : "{}", {}};
    };
    m_server.SetRoute("/svc/montage/effect/appEffect/pageable", check);
    SJNEffectRequest request;
    request.type = 2;
    request.category = 2;
    // Unencoded, this value would break the address apart: & would begin a new item and # would
    // end the query. It must reach the server whole and be signed in its decoded form.
    request.categoryId = "a&b=c#d e";
    QList<SJNEffectInfo> list;
    // Starts at -1 so that the 0 expected at the end proves the call has written it.
    int total = -1;
    auto* client = CJNHttpGetEffectManager::instance();
    EXPECT_TRUE(client->getEffectListSync(request, list, total)) << client->getLastError().toStdString();
    const auto requests = m_server.Requests("/svc/montage/effect/appEffect/pageable");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].QueryItem("categoryId"), "a&b=c#d e");
    EXPECT_EQ(requests[0].QueryItem("appkey"), "zrtn-win");
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(total, 0);
}

// The synchronous list: clip animations go as a form POST whose body is the signed query too, and
// only the group of the asked kind is taken; a failed or unreadable answer empties the list and says
// why in the last error.
TEST_F(MaterialClientTest, SynchronousListsPostClipAnimationsAndFailWithAnEmptyList)
{
    // The answer holds two groups, type 2 with a1 and a2 and type 1 with b1. Asked for kind 2, the
    // client has to return two entries and a total of 2, not 3.
    m_server.ServeBytes(
        "/svc/animation/app/appCategory",
        R"({"code":1,"data":{"result":[{"categoryType":2,"animation":[{"uuid":"a1"},{"uuid":"a2"}]},)"
        R"({"categoryType":1,"animation":[{"uuid":"b1"}]}]}})");
    auto* client = CJNHttpGetEffectManager::instance();
    SJNEffectRequest request;
    request.type = 2;
    request.category = 3;
    request.kind = 2;
    // An entry from an earlier query, put into the list beforehand. It must be gone after a
    // success as well as after a failure.
    SJNEffectInfo stale;
    stale.id = QStringLiteral("stale");
    QList<SJNEffectInfo> list{stale};
    int total = -1;
    ASSERT_TRUE(client->getEffectListSync(request, list, total)) << client->getLastError().toStdString();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].id, "a1");
    EXPECT_EQ(list[1].id, "a2");
    EXPECT_EQ(total, 2);
    const auto posts = m_server.Requests("/svc/animation/app/appCategory");
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].Header("content-type"), "application/x-www-form-urlencoded");
    // The body of the POST has the form of a query, so the same check can recompute its signature.
    EXPECT_TRUE(SignatureHolds(posts[0].body)) << posts[0].body.toStdString();

    const struct
    {
        int status;
        QByteArray body;
        // Only the start is compared, as the text after it may vary, such as the parser's own
        // message for an answer that is not JSON.
        const char* errorStart;
    } failures[] = {
        {503, "{}", "getEffectList failed！"},
        {200, "not json", "getEffectList JSON parsing failed："},
        {200, R"({"code":0,"enMsg":"no such list"})", "getEffectList JSON parsing failed：no such list"}};
    for (const auto& f : failures) {
        SCOPED_TRACE(f.errorStart);
        SHttpRoute route;
        route.mode = SHttpRoute::Mode::Compute;
        // Copies the row into the route, so the answer does not depend on the loop variable.
        route.compute = [f](const SHttpRequest&) { return SHttpReply{f.status, f.body, {}}; };
        m_server.SetRoute("/svc/montage/effect/appEffect/pageable", route);
        SJNEffectRequest effects;
        effects.type = 2;
        effects.category = 2;
        // Filled again for every row, because the failure before has emptied it and an empty list
        // would prove nothing.
        list = {stale};
        EXPECT_FALSE(client->getEffectListSync(effects, list, total));
        EXPECT_TRUE(list.isEmpty());
        // The expected texts contain full-width punctuation, so they have to be read as UTF-8.
        EXPECT_TRUE(client->getLastError().startsWith(QString::fromUtf8(f.errorStart)))
            << client->getLastError().toStdString();
    }
}

TEST_F(MaterialClientTest, LoginSendsTheAccountAndTheTokenFollowsOnQueries)
{
    // The service's own answers: the built-in stickers are set aside.
    qputenv("VANTREL_BUILTIN_CATALOGUE", "off");
    // The destructor runs on every way out of the test, also when an assertion ends it early, so
    // the switch does not reach the tests that follow.
    struct SRestore
    {
        ~SRestore() { qunsetenv("VANTREL_BUILTIN_CATALOGUE"); }
    } restore;
    ServeLogin(R"({"code":1,"data":{"token":"TOKEN42"}})");
    m_server.ServeBytes("/svc/montage/sticker/category/pageable", R"({"code":1,"data":{"result":[]}})");
    auto* client = CJNHttpGetEffectManager::instance();
    SJNEffectRequest request;
    request.type = 4;
    request.resultKind = 1;
    // Unusual paging values, chosen to be ignored: the checks below expect a category query to ask
    // for page 1 with 200 entries all the same.
    request.pageIndex = 7;
    request.pageSize = 9;
    // One spy records both queries, so answer 0 is the one before the login and answer 1 the one
    // after it.
    QSignalSpy answers(client, &CJNHttpGetEffectManager::signalGetEffectCategoryListFinish);
    // Before login: no token header.
    client->getEffectCategoryList(request);
    ASSERT_TRUE(answers.wait(10000));
    // The login has finished when the call returns, so its token can be read on the next line
    // without waiting.
    ASSERT_TRUE(client->login());
    EXPECT_EQ(client->getToken(), "TOKEN42");
    const auto logins = m_server.Requests("/api/materialcenter/pradova/user/login");
    ASSERT_EQ(logins.size(), 1);
    EXPECT_EQ(logins[0].method, "POST");
    // The password travels encrypted. The test repeats the encryption with the key from SetUp()
    // and compares the results.
    EXPECT_EQ(logins[0].QueryItem("password"), encryptPassword(kPassword, "11223344"));
    EXPECT_TRUE(logins[0].query.endsWith("isSubAccount=false"));
    // The very same request again; the only thing that changed in between is the login, so the new
    // header comes from it.
    client->getEffectCategoryList(request);
    ASSERT_TRUE(answers.wait(10000));
    const auto queries = m_server.Requests("/svc/montage/sticker/category/pageable");
    ASSERT_EQ(queries.size(), 2);
    EXPECT_TRUE(queries[0].Header("token").isEmpty());
    EXPECT_EQ(queries[1].Header("token"), "TOKEN42");
    EXPECT_EQ(queries[1].QueryItem("pageIndex"), "1");
    EXPECT_EQ(queries[1].QueryItem("pageSize"), "200");
    // The token is sent as a header beside the signed query, whose signature still holds.
    EXPECT_TRUE(SignatureHolds(queries[1].query));
    // Answered under the request address when the request has no name; a success.
    EXPECT_TRUE(answers.at(1).at(1).toString().startsWith(m_server.Url("/svc/")));
    EXPECT_TRUE(answers.at(1).at(2).toBool());
}

TEST_F(MaterialClientTest, LoginWithoutTokenFailsAndLogsNoSecrets)
{
    // Begins before the client exists, so whatever it logs from its creation onwards is included
    // in the search.
    vantrel::test::CapturedStderr captured;
    // The code reports success but the data has no token. The login must then count as failed and
    // leave the client without one.
    ServeLogin(R"({"code":1,"data":{}})");
    auto* client = CJNHttpGetEffectManager::instance();
    EXPECT_FALSE(client->login());
    EXPECT_FALSE(client->isLoggedIn());
    EXPECT_TRUE(client->getToken().isEmpty());
    // A failing list query whose address carries the signature.
    SJNEffectRequest request;
    // There is no route for this query, so the server refuses it and the client has a failure to
    // log.
    request.type = 4;
    request.resultKind = 2;
    QSignalSpy answers(client, &CJNHttpGetEffectManager::signalGetEffectListFinish);
    client->getEffectList(request);
    ASSERT_TRUE(answers.wait(10000));
    EXPECT_FALSE(answers.at(0).at(3).toBool());
    const QByteArray log = captured.Take();
    // These two checks come first because they prove that both failures were logged; searching an
    // empty log for secrets would find nothing either.
    EXPECT_TRUE(log.contains("login analysis failed:")) << log.toStdString();
    EXPECT_TRUE(log.contains("GetOrlanEffect failed url:"));
    EXPECT_FALSE(log.contains("sign=")) << log.toStdString();
    EXPECT_FALSE(log.contains(kSecret));
    EXPECT_FALSE(log.contains(kPassword));
    EXPECT_FALSE(log.contains("password="));
    // The last error can be shown to the user, so it is held to the same rule as the log.
    EXPECT_FALSE(client->getLastError().contains("sign="));
}

TEST_F(MaterialClientTest, LatestVersionComparesNumbers)
{
    QFile version(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/version.ini");
    // Opening a file for writing does not create its folder, which may be missing on a fresh
    // machine.
    QDir().mkpath(QFileInfo(version).absolutePath());
    ASSERT_TRUE(version.open(QIODevice::WriteOnly));
    version.write("[Vantrel]\nversion_str=1.9.0\n");
    // Closing writes the buffered text to disk, so the version is there when the client reads the
    // file.
    version.close();
    struct SCase
    {
        const char* reply;
        // Whether the answer was usable at all, kept apart from whether it offers an update: 1.9.0
        // is a good answer without one.
        bool answered;
        bool update;
    };
    // The installed version is 1.9.0. As text, 1.10.0 would sort before it, but as numbers 10 is
    // greater than 9. For 1.8.12 the second part decides, 8 against 9, and the 12 no longer
    // counts. A version given as the number 2 is not accepted.
    const SCase cases[] = {
        {R"({"success":true,"result":"1.10.0"})", true, true},
        {R"({"success":true,"result":"1.9.0"})", true, false},
        {R"({"success":true,"result":"1.8.12"})", true, false},
        {R"({"success":false,"result":"2.0.0"})", false, false},
        {R"({"success":true,"result":2})", false, false},
        {"garbage", false, false},
    };
    auto* client = CJNHttpGetEffectManager::instance();
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.reply);
        m_server.ServeBytes("/svc/montage/pc/skip/latestVersion", c.reply);
        QString address, message;
        EXPECT_EQ(client->checkLatestVersion(address, message), c.answered);
        // The address is filled only when there is an update, so the caller can tell the two good
        // answers apart by it.
        EXPECT_EQ(!address.isEmpty(), c.update);
        // The message stays empty in one case only, a good answer without an update. Both a
        // failure and an update come with a text.
        EXPECT_EQ(message.isEmpty(), c.answered && !c.update);
        // The same answer through the dispatcher, as start-up asks without waiting.
        QSignalSpy background(client, &CJNHttpGetEffectManager::signalLatestVersionFinish);
        // The spy is new in every round, so its first entry belongs to this row. Flag, address and
        // message have to match what the direct call gave.
        client->checkLatestVersionInBackground();
        ASSERT_TRUE(background.wait(10000));
        EXPECT_EQ(background.at(0).at(0).toBool(), c.answered);
        EXPECT_EQ(!background.at(0).at(1).toString().isEmpty(), c.update);
        EXPECT_EQ(background.at(0).at(2).toString(), message);
    }
    // The result is 1 when the first version is the newer one. A missing part counts as zero, so
    // 1.9 and 1.9.0 are equal.
    EXPECT_EQ(JNCompareVersions("1.10.0", "1.9.0"), 1);
    EXPECT_EQ(JNCompareVersions("1.9", "1.9.0"), 0);
}

} // namespace
