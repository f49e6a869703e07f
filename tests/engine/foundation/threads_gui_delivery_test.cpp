// Delivery of engine events to platform event handlers on the GUI thread.

#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_platform_event_handler.h"
#include "engine/foundation/nv_qt_event_handler.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"
#include "tests/engine/foundation/threads_test_util.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace threads_test;

namespace {

class NumberEvent : public CNvEvent
{
public:
    NumberEvent(int number, uint16_t type = 2002) : CNvEvent(type), number(number) {}
    int number;
};

// Records what it gets and on which thread; an optional hook runs inside event.
class RecordingHandler : public CNvPlatformEventHandler
{
public:
    std::vector<int> numbers;
    std::vector<uint32_t> threads;
    std::function<void(CNvEvent*)> hook;

    void event(CNvEvent* event) override
    {
        if (auto* number = dynamic_cast<NumberEvent*>(event)) {
            numbers.push_back(number->number);
            threads.push_back(NvCurrentThreadId());
        }
        if (hook)
            hook(event);
    }
};

// Counts the Qt notifiers that reach the bridge from the moment it is made.
class NotifierCounter
{
public:
    void Reset() { m_start = CNvQtEventHandler::NotifiersReceived(); }
    int Count() const { return int(CNvQtEventHandler::NotifiersReceived() - m_start); }

private:
    uint64_t m_start = 0;
};

QObject* Bridge()
{
    return QCoreApplication::instance()->findChild<QObject*>(
        QLatin1String(CNvQtEventHandler::BridgeObjectName()), Qt::FindDirectChildrenOnly);
}

class ThreadsGuiDelivery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(NvCreateQtEventBridge());
        ASSERT_NE(Bridge(), nullptr);
        QCoreApplication::processEvents(); // nothing of earlier tests left behind
        counter.Reset();
    }

    NotifierCounter counter;
};

TEST_F(ThreadsGuiDelivery, WorkerEventsAreDeliveredInOrderOnTheGuiThread)
{
    RecordingHandler handler;
    constexpr int kCount = 2000;
    std::thread worker([&] {
        for (int i = 0; i < kCount; ++i)
            handler.postEvent(new NumberEvent(i));
    });
    worker.join();
    ASSERT_TRUE(WaitForWithQtEvents([&] { return handler.numbers.size() == size_t(kCount); }));
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(handler.numbers[size_t(i)], i);
        ASSERT_EQ(handler.threads[size_t(i)], NvCurrentThreadId());
    }
}

TEST_F(ThreadsGuiDelivery, ThreeQuickPostsMakeOneNotifierAndOneBatch)
{
    RecordingHandler handler;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            handler.postEvent(new NumberEvent(i));
    });
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(handler.numbers, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(counter.Count(), 1);
}

TEST_F(ThreadsGuiDelivery, EventPostedFromInsideEventComesAfterTheBatchThroughANewNotifier)
{
    RecordingHandler handler;
    handler.hook = [&](CNvEvent* event) {
        if (static_cast<NumberEvent*>(event)->number == 1)
            handler.postEvent(new NumberEvent(99));
    };
    handler.postEvent(new NumberEvent(1));
    handler.postEvent(new NumberEvent(2));
    ASSERT_TRUE(WaitForWithQtEvents([&] { return handler.numbers.size() == 3; }));
    EXPECT_EQ(handler.numbers, (std::vector<int>{1, 2, 99}));
    EXPECT_EQ(counter.Count(), 2);
}

TEST_F(ThreadsGuiDelivery, HandlerDestroyedWithItsNotifierQueuedGetsNothing)
{
    std::atomic<int> delivered{0};
    {
        RecordingHandler handler;
        handler.hook = [&](CNvEvent*) { ++delivered; };
        handler.postEvent(new NumberEvent(1));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered.load(), 0);
    EXPECT_EQ(counter.Count(), 1) << "the notifier arrived and was ignored";
}

TEST_F(ThreadsGuiDelivery, SendPostedEventsWithATypeLeavesTheOthersQueuedInOrder)
{
    RecordingHandler handler;
    handler.postEvent(new NumberEvent(1, 2002));
    handler.postEvent(new NumberEvent(2, 2003));
    handler.postEvent(new NumberEvent(3, 2002));
    handler.postEvent(new NumberEvent(4, 2003));
    handler.postEvent(nullptr); // ignored
    handler.sendPostedEvents(2003);
    EXPECT_EQ(handler.numbers, (std::vector<int>{2, 4}));
    QCoreApplication::processEvents();
    EXPECT_EQ(handler.numbers, (std::vector<int>{2, 4, 1, 3}));
}

TEST_F(ThreadsGuiDelivery, HandlerMayCreateAndDestroyHandlersWhileHandlingAnEvent)
{
    RecordingHandler outer;
    bool done = false;
    outer.hook = [&](CNvEvent*) {
        // A callback opening a dialog whose model owns a handler: creation and destruction here.
        RecordingHandler inner;
        inner.postEvent(new NumberEvent(7));
        inner.sendPostedEvents();
        EXPECT_EQ(inner.numbers, (std::vector<int>{7}));
        done = true;
    };
    std::thread worker([&] { outer.postEvent(new NumberEvent(1)); });
    worker.join();
    ASSERT_TRUE(WaitForWithQtEvents([&] { return done; }, 5000)) << "deadlocked or never delivered";
}

TEST_F(ThreadsGuiDelivery, HandlerDestroyingItselfInItsEventStopsTheBatch)
{
    std::atomic<int> destroyedEvents{0};
    class CountedEvent : public NumberEvent
    {
    public:
        CountedEvent(int n, std::atomic<int>* counter) : NumberEvent(n), m_counter(counter) {}
        ~CountedEvent() override { ++*m_counter; }

    private:
        std::atomic<int>* m_counter;
    };
    RecordingHandler* handler = new RecordingHandler;
    int seen = 0;
    handler->hook = [&](CNvEvent*) {
        ++seen;
        delete handler;
    };
    for (int i = 0; i < 3; ++i)
        handler->postEvent(new CountedEvent(i, &destroyedEvents));
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(destroyedEvents.load(), 3) << "the rest of the batch is deleted, not leaked";
}

TEST_F(ThreadsGuiDelivery, SynchronousRequestToTheGuiThreadReturnsAnswer)
{
    class Asker : public CNvPlatformEventHandler
    {
    public:
        void event(CNvEvent* event) override { static_cast<Request*>(event)->Answer(); }
        class Request : public CNvReplyEvent
        {
        public:
            Request(CNvWaitObject* wait, uint32_t* answeredOn)
                : CNvReplyEvent(2004, wait), m_answeredOn(answeredOn)
            {
            }
            void Answer() { *m_answeredOn = NvCurrentThreadId(); }

        private:
            uint32_t* m_answeredOn;
        };
    } handler;
    std::atomic<bool> answered{false};
    uint32_t answeredOn = 0;
    std::thread worker([&] {
        CNvWaitObject wait(false, false);
        handler.postEvent(new Asker::Request(&wait, &answeredOn));
        answered = wait.Wait(kLongWaitMs);
    });
    ASSERT_TRUE(WaitForWithQtEvents([&] { return answered.load(); }));
    worker.join();
    EXPECT_EQ(answeredOn, NvCurrentThreadId());
}

// A handler with members of its own that is destroyed on a worker thread: its destructor stops the
// delivery first, while those members still exist.
class MemberHandler : public CNvPlatformEventHandler
{
public:
    explicit MemberHandler(std::atomic<bool>* runningAtStop) : m_runningAtStop(runningAtStop) {}
    ~MemberHandler() override
    {
        StopDelivery();
        *m_runningAtStop = inEvent.load();
    }
    void event(CNvEvent*) override
    {
        inEvent = true;
        // The delivery lasts until the worker has seen it and is about to destroy the handler (so
        // a loaded machine cannot let it finish unseen), then long enough for the destruction to
        // start meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!workerSawDelivery.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        for (int i = 0; i < 50; ++i) {
            log.push_back(i);
            name += 'x';
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        inEvent = false;
    }

    std::atomic<bool> inEvent{false};
    std::atomic<bool> workerSawDelivery{false};
    std::vector<int> log;
    std::string name;

private:
    std::atomic<bool>* m_runningAtStop;
};

TEST_F(ThreadsGuiDelivery, HandlerDestroyedOnAWorkerDuringADeliveryWaitsForItBeforeItsMembersGo)
{
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> runningAtStop{true};
        std::atomic<bool> destroyed{false};
        MemberHandler* handler = new MemberHandler(&runningAtStop);
        handler->postEvent(new NumberEvent(round));
        std::thread worker([&] {
            if (!WaitFor([&] { return handler->inEvent.load(); }))
                return;
            handler->workerSawDelivery = true;
            delete handler; // while the GUI thread is inside its event
            destroyed = true;
        });
        const bool done = WaitForWithQtEvents([&] { return destroyed.load(); });
        worker.join();
        ASSERT_TRUE(done) << round;
        EXPECT_FALSE(runningAtStop.load()) << "a delivery still ran after StopDelivery, round " << round;
    }
}

TEST_F(ThreadsGuiDelivery, DeliveryAfterStopDeliveryDeletesTheEventsUndelivered)
{
    std::atomic<int> destroyedEvents{0};
    class CountedEvent : public NumberEvent
    {
    public:
        CountedEvent(int n, std::atomic<int>* counter) : NumberEvent(n), m_counter(counter) {}
        ~CountedEvent() override { ++*m_counter; }

    private:
        std::atomic<int>* m_counter;
    };
    class StoppingHandler : public RecordingHandler
    {
    public:
        using CNvPlatformEventHandler::StopDelivery;
    } handler;
    handler.postEvent(new CountedEvent(1, &destroyedEvents));
    handler.StopDelivery();
    handler.postEvent(new CountedEvent(2, &destroyedEvents));
    QCoreApplication::processEvents();
    handler.sendPostedEvents();
    EXPECT_TRUE(handler.numbers.empty());
    EXPECT_EQ(destroyedEvents.load(), 2);
}

// The poster's last event makes the GUI thread destroy the handler while postEvent is still on its
// way out: postEvent must not touch the handler after handing the event over.
TEST_F(ThreadsGuiDelivery, HandlerDestroyedByTheEventJustPostedIsNotTouchedByThePoster)
{
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> gone{false};
        RecordingHandler* handler = new RecordingHandler;
        handler->hook = [&](CNvEvent*) {
            gone = true; // the hook goes with the handler
            delete handler;
        };
        std::atomic<bool> posterReady{false};
        std::thread poster([&] {
            posterReady = true;
            handler->postEvent(new NumberEvent(round));
        });
        while (!posterReady.load())
            std::this_thread::yield();
        // The GUI thread flushes the handler's events synchronously, as a component waiting for a
        // worker's last report does.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!gone.load() && std::chrono::steady_clock::now() < deadline)
            handler->sendPostedEvents();
        poster.join();
        ASSERT_TRUE(gone.load()) << round;
    }
    QCoreApplication::processEvents(); // the notifiers of the destroyed handlers are ignored
}

// Engine threads may still post while the application destroys the bridge (at exit): no notifier may
// reach the destroyed bridge.
class StrayNotifierFilter : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == static_cast<QEvent::Type>(NV_QT_EVENT_NOTIFIER_TYPE) && !Bridge())
            ++stray;
        return false;
    }
    int stray = 0;
};

TEST_F(ThreadsGuiDelivery, NotifiersPostedWhileTheBridgeIsDestroyedNeverReachIt)
{
    StrayNotifierFilter filter;
    QCoreApplication::instance()->installEventFilter(&filter);
    for (int round = 0; round < 40; ++round) {
        std::atomic<bool> stop{false};
        std::atomic<int> posted{0};
        std::vector<std::thread> posters;
        for (int t = 0; t < 4; ++t) {
            posters.emplace_back([&] {
                while (!stop.load()) {
                    // Every post to a fresh handler finds an empty queue and sends a notifier.
                    CNvPlatformEventHandler handler;
                    handler.postEvent(new NumberEvent(1));
                    ++posted;
                }
            });
        }
        ASSERT_TRUE(WaitFor([&] { return posted.load() > 200; }));
        delete Bridge();
        stop = true;
        for (std::thread& poster : posters)
            poster.join();
        QCoreApplication::processEvents(); // a notifier that reached the destroyed bridge shows here
        ASSERT_EQ(filter.stray, 0) << round;
        ASSERT_TRUE(NvCreateQtEventBridge());
    }
    QCoreApplication::instance()->removeEventFilter(&filter);
}

TEST_F(ThreadsGuiDelivery, HandlersWithEventsQueuedBeforeTheBridgeExistsAreWokenWhenItIsCreated)
{
    delete Bridge(); // back to the state before the streaming context made the bridge
    ASSERT_EQ(Bridge(), nullptr);

    RecordingHandler handler;
    std::thread worker([&] {
        handler.postEvent(new NumberEvent(1));
        handler.postEvent(new NumberEvent(2));
    });
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(handler.numbers.empty()) << "without a bridge nothing is delivered";

    ASSERT_TRUE(NvCreateQtEventBridge());
    ASSERT_TRUE(WaitForWithQtEvents([&] { return handler.numbers.size() == 2; }, 5000));
    EXPECT_EQ(handler.numbers, (std::vector<int>{1, 2}));
}

TEST_F(ThreadsGuiDelivery, BridgeCreatedFromAWorkerThreadLivesOnTheGuiThread)
{
    delete Bridge();
    bool created = false;
    std::thread worker([&] { created = NvCreateQtEventBridge(); });
    worker.join();
    ASSERT_TRUE(created);
    QCoreApplication::processEvents(); // the GUI thread adopts it as the application's child
    QObject* bridge = Bridge();
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridge->thread(), QCoreApplication::instance()->thread());

    RecordingHandler handler;
    handler.postEvent(new NumberEvent(5));
    ASSERT_TRUE(WaitForWithQtEvents([&] { return handler.numbers.size() == 1; }, 5000));
}

} // namespace
