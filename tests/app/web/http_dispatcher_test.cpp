// The dispatcher of queued tasks: admission (duplicates, bound, priority), and that every task
// handed to it is answered once and can be deleted by its handler.

#include "app/model/jn_app_settings.h"
#include "app/web/jn_http_task_parameter.h"
#include "app/web/jn_http_thread_manager.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_environment.h"

#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

using vantrel::test::HttpTestServer;

namespace {

// Counts the answers of the tasks it makes and deletes each task in its handler, as requesters do.
struct SRequester
{
    int answered = 0;
    int destroyed = 0;
    QStringList answers; // "name:success:body"
    QStringList errors;  // each answer's error text

    CJNHttpTaskParameter* Make(const QString& name, const QString& url, int priority = 4)
    {
        auto* task = new CJNHttpTaskParameter();
        task->setTaskName(name);
        task->setRequestType(CJNHttpTaskParameter::Get);
        task->setUrl(url);
        task->setPriority(priority);
        QObject::connect(task, &QObject::destroyed, [this] { ++destroyed; });
        QObject::connect(task, &CJNHttpTaskParameter::signalTaskResponse, task, [this, task] {
            ++answered;
            const CJNHttpTaskResponse* r = task->response();
            answers.append(QStringLiteral("%1:%2:%3").arg(r->taskName).arg(r->success).arg(r->body));
            errors.append(r->errorText);
            task->deleteLater();
        });
        return task;
    }
};

TEST(HttpDispatcherTest, AdmissionOrdersByPriorityThenArrival)
{
    CJNHttpThreadManager manager; // not started: the queue stays as admitted
    SRequester requester;
    EXPECT_FALSE(manager.addTask(nullptr));
    EXPECT_TRUE(manager.addTask(requester.Make("a", "http://127.0.0.1:1/a")));
    EXPECT_TRUE(manager.addTask(requester.Make("b", "http://127.0.0.1:1/b")));
    EXPECT_TRUE(manager.addTask(requester.Make("c", "http://127.0.0.1:1/c")));
    EXPECT_TRUE(manager.addTask(requester.Make("hi", "http://127.0.0.1:1/hi", 5)));
    EXPECT_TRUE(manager.addTask(requester.Make("lo", "http://127.0.0.1:1/lo", 3)));
    EXPECT_TRUE(manager.addTask(requester.Make("d", "http://127.0.0.1:1/d")));
    EXPECT_EQ(manager.queuedUrls(),
              QStringList({"http://127.0.0.1:1/hi", "http://127.0.0.1:1/a", "http://127.0.0.1:1/b",
                           "http://127.0.0.1:1/c", "http://127.0.0.1:1/d", "http://127.0.0.1:1/lo"}));
    // A duplicate joins the waiting task instead of taking a place.
    EXPECT_TRUE(manager.addTask(requester.Make("a2", "http://127.0.0.1:1/a")));
    EXPECT_EQ(manager.queuedCount(), 6);
}

TEST(HttpDispatcherTest, QueueIsBoundedAndARefusedTaskIsAnsweredAndDeleted)
{
    auto manager = std::make_unique<CJNHttpThreadManager>();
    QList<QPointer<CJNHttpTaskParameter>> queued;
    for (int i = 0; i < CJNHttpThreadManager::kMaxQueued - 1; ++i) {
        auto* task = new CJNHttpTaskParameter();
        task->setUrl(QStringLiteral("http://127.0.0.1:1/%1").arg(i));
        ASSERT_TRUE(manager->addTask(task));
        queued.append(task);
    }
    SRequester requester;
    EXPECT_TRUE(manager->addTask(requester.Make("last", "http://127.0.0.1:1/last")));
    EXPECT_EQ(manager->queuedCount(), CJNHttpThreadManager::kMaxQueued);
    EXPECT_FALSE(manager->addTask(requester.Make("refused", "http://127.0.0.1:1/refused")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return requester.destroyed == 1; }, 5000));
    EXPECT_EQ(requester.answers, QStringList({"refused:0:"}));
    // A duplicate of a waiting task still gets in when the queue is full.
    EXPECT_TRUE(manager->addTask(requester.Make("dup", "http://127.0.0.1:1/last")));
    manager.reset();
    qDeleteAll(queued);
}

TEST(HttpDispatcherTest, EveryTaskIsAnsweredOnceAndNoneIsLeftAlive)
{
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.ServeBytes("/one", "1");
    server.ServeBytes("/two", "2");
    vantrel::test::SHttpRoute held;
    held.body = "late";
    held.held = true;
    server.SetRoute("/held", held);
    CJNHttpThreadManager manager;
    SRequester requester;
    // The first task is held by the server, so the duplicates below find it still waiting or
    // running; they are answered either way.
    ASSERT_TRUE(manager.addTask(requester.Make("h", server.Url("/held"))));
    ASSERT_TRUE(manager.addTask(requester.Make("one", server.Url("/one"))));
    ASSERT_TRUE(manager.addTask(requester.Make("one-again", server.Url("/one"))));
    ASSERT_TRUE(manager.addTask(requester.Make("two", server.Url("/two"))));
    ASSERT_TRUE(manager.addTask(requester.Make("", server.Url("/two-unnamed"))));
    manager.startWorkers();
    manager.startWorkers();
    manager.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return requester.answered == 4; }, 10000));
    server.Release("/held");
    EXPECT_TRUE(QTest::qWaitFor([&] { return requester.destroyed == 5; }, 10000));
    QStringList answers = requester.answers;
    answers.sort();
    EXPECT_EQ(answers, QStringList({":0:", "h:1:late", "one-again:1:1", "one:1:1", "two:1:2"}));
    EXPECT_EQ(server.Requests("/one").size(), 1);
    EXPECT_EQ(server.Requests("/two-unnamed").size(), 0);
}

// Tasks still waiting when a dispatcher goes were handed to it for good: they go with it.
TEST(HttpDispatcherTest, WaitingTasksAreDeletedWithTheDispatcher)
{
    SRequester requester;
    {
        CJNHttpThreadManager manager; // never started: everything stays waiting
        ASSERT_TRUE(manager.addTask(requester.Make("a", "http://127.0.0.1:1/a")));
        ASSERT_TRUE(manager.addTask(requester.Make("b", "http://127.0.0.1:1/b")));
        ASSERT_TRUE(manager.addTask(requester.Make("a-again", "http://127.0.0.1:1/a")));
    }
    EXPECT_EQ(requester.destroyed, 3);
    EXPECT_EQ(requester.answered, 0);
}

// Ten downloads the server holds (a trickle that never ends) take six workers; a page query
// queued behind them is answered while they still wait.
TEST(HttpDispatcherTest, PageQueriesPassDownloadsThatHoldTheirWorkers)
{
    struct SRestore
    {
        ~SRestore() { setSettingsValue("Web/RequestTimeoutMs", QVariant()); }
    } restore;
    // No download gives up on its own while the test runs.
    setSettingsValue("Web/RequestTimeoutMs", 600000);
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    vantrel::test::SHttpRoute held;
    held.body = "package";
    held.held = true;
    server.ServeBytes("/page", "records");
    const QString dir = vantrel::test::MakeTempDir("dispatch");
    CJNHttpThreadManager manager;
    SRequester requester;
    for (int i = 0; i < 10; ++i) {
        const QString path = QStringLiteral("/dl/%1").arg(i);
        server.SetRoute(path, held);
        CJNHttpTaskParameter* task = requester.Make(QStringLiteral("dl%1").arg(i), server.Url(path));
        task->setRequestType(CJNHttpTaskParameter::Download);
        task->setDownloadPath(dir + QStringLiteral("/%1.zip").arg(i));
        ASSERT_TRUE(manager.addTask(task));
    }
    ASSERT_TRUE(manager.addTask(requester.Make("page", server.Url("/page"))));
    manager.startWorkers();
    manager.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return requester.answered >= 1; }, 120000));
    EXPECT_EQ(requester.answers, QStringList({"page:1:records"}));
    int downloadsAsked = 0;
    for (int i = 0; i < 10; ++i)
        downloadsAsked += server.Requests(QStringLiteral("/dl/%1").arg(i)).size();
    EXPECT_LE(downloadsAsked, CJNHttpThreadManager::kMaxTransferWorkers);
    for (int i = 0; i < 10; ++i)
        server.Release(QStringLiteral("/dl/%1").arg(i));
    EXPECT_TRUE(QTest::qWaitFor([&] { return requester.destroyed == 11; }, 120000));
    EXPECT_EQ(requester.answers.filter(":1:").size(), 11);
}

} // namespace

namespace {

// The process's dispatcher ended before the application object goes, with a request the server
// never answers: the request is answered at once as cancelled (not after the exchange's time-out),
// and nothing of the dispatcher runs on.
TEST(HttpDispatcherTest, ShutDownCancelsTheRequestsUnderWayAndJoinsEveryThread)
{
    struct SRestore
    {
        ~SRestore() { setSettingsValue("Web/RequestTimeoutMs", QVariant()); }
    } restore;
    // Long enough that an exchange left to itself would end by time-out, not by the shut-down.
    setSettingsValue("Web/RequestTimeoutMs", 20000);
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    vantrel::test::SHttpRoute held;
    held.body = "never";
    held.held = true;
    server.SetRoute("/held", held);
    CJNHttpThreadManager* manager = CJNHttpThreadManager::instance();
    manager->startWorkers();
    manager->start();
    SRequester requester;
    ASSERT_TRUE(manager->addTask(requester.Make("held", server.Url("/held"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.Requests("/held").size() == 1; }, 10000));
    QPointer<CJNHttpThreadManager> ended(manager);
    CJNHttpThreadManager::shutDown();
    EXPECT_TRUE(ended.isNull());
    // The answer was emitted before the threads were joined; its handler runs here.
    EXPECT_TRUE(QTest::qWaitFor([&] { return requester.answered == 1; }, 10000));
    EXPECT_EQ(requester.answers, QStringList({"held:0:"}));
    EXPECT_EQ(requester.errors, QStringList({"The request was cancelled"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return requester.destroyed == 1; }, 10000));
    CJNHttpThreadManager::shutDown(); // none left: nothing to do
    server.Release("/held");
}

} // namespace
