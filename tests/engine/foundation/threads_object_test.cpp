// Objects, posting, delivery order, deferred deletion and moving objects between threads.

#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"
#include "tests/engine/foundation/threads_test_util.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace threads_test;
using vantrel::test::CapturedStderr;

namespace {

// Checks how events posted to an object reach it: delivery order, filtered passes, discarded and
// deleted events, deferred deletion, and moves between threads. Producers post StampEvents, a
// Collector turns each one into a Stamp that adds the delivering thread's id, and the tests
// compare the stamps with what was sent. The stamp list has no lock, so a test first polls the
// atomic count and then copies the list on the collector's own thread. Tests without a worker
// drive delivery themselves through sendPostedEvents, which makes the order of each pass exact.
struct Stamp
{
    int producer;
    int sequence;
    uint32_t deliveredOn;
};

class StampEvent : public CNvEvent
{
public:
    StampEvent(int producer, int sequence) : CNvEvent(1001), producer(producer), sequence(sequence) {}
    int producer;
    int sequence;
};

class Collector : public CallObject
{
public:
    std::vector<Stamp> stamps; // touched only on the collector's thread until the test reads it
    // Atomic because the test thread polls it while the collector's thread is still appending
    // stamps.
    std::atomic<int> count{0};

protected:
    void customEvent(CNvEvent* event) override
    {
        auto* stamp = dynamic_cast<StampEvent*>(event);
        // Events that are not stamps go to the base class, so a collector can still run the calls
        // a test sends to its thread.
        if (!stamp) {
            CallObject::customEvent(event);
            return;
        }
        stamps.push_back(Stamp{stamp->producer, stamp->sequence, NvCurrentThreadId()});
        // Raised only after the stamp is stored, so a test that sees the count reach N knows that
        // N stamps are in the list.
        ++count;
    }
};

TEST(ThreadsPosting, EventsFromFourProducersArriveOnceEachInProducerOrderOnTheWorker)
{
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 5000;
    Worker worker;
    Collector* collector = new Collector;
    collector->moveToThread(&worker.thread);

    // The worker's id is taken by running code there, which gives the later check a value that
    // does not depend on the stamps.
    uint32_t workerId = 0;
    ASSERT_TRUE(RunOn(collector, [&] { workerId = NvCurrentThreadId(); }));

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([collector, p] {
            for (int i = 0; i < kPerProducer; ++i)
                CNvObject::postEvent(collector, new StampEvent(p, i));
        });
    }
    for (std::thread& t : producers)
        t.join();
    // Joining the producers proves only that all 20000 events were posted. The worker may still be
    // delivering them, so the count is polled as well.
    ASSERT_TRUE(WaitFor([&] { return collector->count.load() == kProducers * kPerProducer; }));

    std::vector<Stamp> stamps;
    ASSERT_TRUE(RunOn(collector, [&] { stamps = collector->stamps; }));
    ASSERT_EQ(stamps.size(), size_t(kProducers * kPerProducer));
    // next[p] is the sequence number expected from producer p. Producers may interleave freely:
    // 0:0, 1:0, 0:1 passes, while 0:0, 0:2 fails because next[0] is 1. A repeated 0:0 fails in the
    // same way.
    std::vector<int> next(kProducers, 0);
    for (const Stamp& stamp : stamps) {
        ASSERT_EQ(stamp.sequence, next[size_t(stamp.producer)]) << "producer " << stamp.producer;
        ++next[size_t(stamp.producer)];
        ASSERT_EQ(stamp.deliveredOn, workerId);
    }
    for (int n : next)
        EXPECT_EQ(n, kPerProducer);
    collector->deleteLater();
}

TEST(ThreadsPosting, EventPostedDuringAPassWaitsForTheNextPass)
{
    // Objects of this (adopted) thread get their events only when it sends them itself.
    std::vector<int> order;
    CallObject object;
    CNvObject::postEvent(&object, new CallEvent([&] {
        order.push_back(1);
        // Posted while the pass is already running, so it queues behind the event that pushes 2
        // and must be left for the second call to sendPostedEvents.
        CNvObject::postEvent(&object, new CallEvent([&] { order.push_back(3); }));
    }));
    CNvObject::postEvent(&object, new CallEvent([&] { order.push_back(2); }));

    CNvObject::sendPostedEvents();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    CNvObject::sendPostedEvents();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ThreadsPosting, FilteredPassesDeliverOnlyTheirReceiverAndType)
{
    std::vector<int> order;
    CallObject a;
    CallObject b;
    CNvObject::postEvent(&a, new CallEvent([&] { order.push_back(1); }, 1000));
    CNvObject::postEvent(&b, new CallEvent([&] { order.push_back(2); }, 1000));
    CNvObject::postEvent(&a, new CallEvent([&] { order.push_back(3); }, 1001));
    CNvObject::postEvent(&a, new CallEvent([&] { order.push_back(4); }, 1000));

    // Both filters apply: 2 has the right type but the wrong receiver, and 3 the right receiver
    // but the wrong type. Both stay queued while 1 and 4 are delivered in posting order.
    CNvObject::sendPostedEvents(&a, 1000);
    EXPECT_EQ(order, (std::vector<int>{1, 4}));
    // Type 0 matches any type here: the event for b has type 1000 and is still delivered.
    CNvObject::sendPostedEvents(&b, 0);
    EXPECT_EQ(order, (std::vector<int>{1, 4, 2}));
    // Takes out 3, the last event left, so the unfiltered pass that follows has nothing to add.
    CNvObject::removePostedEvents(&a, 1001);
    CNvObject::sendPostedEvents();
    EXPECT_EQ(order, (std::vector<int>{1, 4, 2}));
}

TEST(ThreadsPosting, DestroyingAnObjectDiscardsItsQueuedEventsUndelivered)
{
    int delivered = 0;
    CallObject keeper;
    {
        CallObject doomed;
        for (int i = 0; i < 3; ++i)
            CNvObject::postEvent(&doomed, new CallEvent([&] { ++delivered; }));
        // Worth 100 so the sum tells the two receivers apart: one event delivered for the
        // destroyed object would make it 101, and a lost event for the keeper would leave it below
        // 100.
        CNvObject::postEvent(&keeper, new CallEvent([&] { delivered += 100; }));
    }
    CNvObject::sendPostedEvents();
    EXPECT_EQ(delivered, 100);
}

TEST(ThreadsPosting, DeletingAPostedEventFromAnotherThreadTakesItOutOfTheReceiversQueue)
{
    // The receiver's queue belongs to this thread; the event is deleted by another thread.
    int delivered = 0;
    CallObject receiver;
    // The raw pointer may be used after posting only because no pass runs on this thread before
    // the other thread deletes the event.
    CallEvent* doomed = new CallEvent([&] { delivered += 1; });
    CNvObject::postEvent(&receiver, doomed);
    CNvObject::postEvent(&receiver, new CallEvent([&] { delivered += 10; }));
    EXPECT_TRUE(doomed->isPosted());

    std::thread deleter([doomed] { delete doomed; });
    // The join orders the deletion before the pass below, so the pass meets a queue that has
    // already been changed.
    deleter.join();

    CNvObject::sendPostedEvents(&receiver, 0); // must not reach the deleted event
    // 10 means only the surviving event ran; 11 would mean the deleted one was delivered too.
    EXPECT_EQ(delivered, 10);
    // The receiver's count was lowered: a further filtered pass has nothing left to walk.
    CNvObject::postEvent(&receiver, new CallEvent([&] { delivered += 100; }));
    CNvObject::sendPostedEvents(&receiver, 0);
    EXPECT_EQ(delivered, 110);
}

TEST(ThreadsPosting, MisuseIsReportedWithItsWarning)
{
    CapturedStderr captured;
    CNvObject::postEvent(nullptr, new CNvEvent(1000));
    // A null receiver is reported, yet notify still returns true.
    EXPECT_TRUE(CNvObject::notify(nullptr, nullptr));
    {
        Worker worker;
        CallObject* remote = new CallObject;
        remote->moveToThread(&worker.thread);
        // The object now lives in the worker's thread, so a pass requested from this thread is
        // refused with a warning.
        CNvObject::sendPostedEvents(remote, 0);
        remote->deleteLater();
    }
    // The whole text is compared, so the three warnings must appear once each, in the order of the
    // calls, with nothing else printed between them.
    EXPECT_EQ(captured.Take(),
              QByteArray("CNvObject::postEvent: Unexpected null receiver\n"
                         "CNvObject::notify: Unexpected null receiver\n"
                         "CNvObject::sendPostedEvents: Cannot send posted events for objects in "
                         "another thread\n"));
}

TEST(ThreadsPosting, UnknownCoreTypesAreNotHandled)
{
    CallObject object;
    // 999 and 1000 sit on either side of the boundary: an unknown type below 1000 comes back as
    // not handled, while 1000 reaches the object's custom handler and counts as handled.
    for (uint16_t type : {uint16_t(4), uint16_t(500), uint16_t(999)}) {
        CNvEvent event(type);
        EXPECT_FALSE(CNvObject::notify(&object, &event)) << type;
    }
    CNvEvent user(1000);
    EXPECT_TRUE(CNvObject::notify(&object, &user));
}

TEST(ThreadsObject, ObjectNameIsEmptyUntilSet)
{
    CallObject object;
    EXPECT_TRUE(object.objectName().isEmpty());
    object.setObjectName(QStringLiteral("Video Source Thread"));
    EXPECT_EQ(object.objectName(), QStringLiteral("Video Source Thread"));
    // A new object belongs to the thread that created it, without any call to moveToThread.
    EXPECT_EQ(object.thread(), CNvThread::currentThread());
}

// ---------------------------------------------------------------------------------------------------
// Deferred deletion

class CountedDeferredDelete : public CNvDeferredDeleteEvent
{
public:
    // Counts its own destruction, which lets a test see the moment postEvent or a pass gets rid of
    // the request.
    explicit CountedDeferredDelete(std::atomic<int>* destroyed) : m_destroyed(destroyed) {}
    ~CountedDeferredDelete() override { ++*m_destroyed; }

private:
    std::atomic<int>* m_destroyed;
};

TEST(ThreadsDeferredDelete, OnlyTheFirstOfTwoRequestsIsQueued)
{
    std::atomic<int> eventsDestroyed{0};
    std::atomic<int> objectsDestroyed{0};
    // The function given to the constructor runs when the object is destroyed, so it serves as the
    // deletion counter.
    CallObject* object = new CallObject([&] { ++objectsDestroyed; });
    CNvObject::postEvent(object, new CountedDeferredDelete(&eventsDestroyed));
    CNvObject::postEvent(object, new CountedDeferredDelete(&eventsDestroyed));
    EXPECT_EQ(eventsDestroyed.load(), 1) << "the second request is deleted at once";

    // A null receiver covers the objects of the calling thread. The first request is delivered
    // here, which destroys the object and then brings the event count to 2.
    CNvObject::sendPostedEvents(nullptr, NV_EVENT_DEFERRED_DELETE);
    EXPECT_EQ(objectsDestroyed.load(), 1);
    EXPECT_EQ(eventsDestroyed.load(), 2);
}

TEST(ThreadsDeferredDelete, RequestFromAnotherThreadIsDeliveredByTheRunningLoop)
{
    Worker worker;
    // Zero stands for "not destroyed yet", which is what the wait below polls for.
    std::atomic<uint32_t> destroyedOn{0};
    CallObject* object = new CallObject([&] { destroyedOn = NvCurrentThreadId(); });
    object->moveToThread(&worker.thread);
    uint32_t workerId = 0;
    ASSERT_TRUE(RunOn(object, [&] { workerId = NvCurrentThreadId(); }));

    object->deleteLater(); // from this thread, while the worker keeps running
    ASSERT_TRUE(WaitFor([&] { return destroyedOn.load() != 0; }));
    EXPECT_EQ(destroyedOn.load(), workerId);
    // The thread still runs, so the deletion came from its loop and not from the clean-up at its
    // end.
    EXPECT_TRUE(worker.thread.isRunning());
}

TEST(ThreadsDeferredDelete, RequestFromInsideAHandlerWaitsUntilTheHandlerReturned)
{
    Worker worker;
    std::atomic<bool> destroyed{false};
    CallObject* object = new CallObject([&] { destroyed = true; });
    object->moveToThread(&worker.thread);

    bool aliveAtHandlerEnd = false;
    ASSERT_TRUE(RunOn(object, [&] {
        object->deleteLater();
        CNvObject::sendPostedEvents(); // a nested pass must not delete the object under its handler
        aliveAtHandlerEnd = !destroyed.load();
    }));
    EXPECT_TRUE(aliveAtHandlerEnd);
    // Once the handler has returned, the worker's loop delivers the same request without another
    // call to deleteLater.
    EXPECT_TRUE(WaitFor([&] { return destroyed.load(); }));
}

TEST(ThreadsDeferredDelete, WorkerIsDestroyedOnItsOwnThreadWhenTheThreadQuits)
{
    CNvThread thread;
    thread.start();
    std::atomic<uint32_t> destroyedOn{0};
    CallObject* object = new CallObject([&] { destroyedOn = NvCurrentThreadId(); });
    object->moveToThread(&thread);
    uint32_t workerId = 0;
    ASSERT_TRUE(RunOn(object, [&] { workerId = NvCurrentThreadId(); }));

    // Queued before quit, so the thread has to deliver the request on its way out. Once wait has
    // returned the thread is over, and the id can be read without polling.
    object->deleteLater();
    thread.quit();
    ASSERT_TRUE(thread.wait());
    EXPECT_EQ(destroyedOn.load(), workerId);
}

// ---------------------------------------------------------------------------------------------------
// Moving objects

TEST(ThreadsMove, QueuedEventsTravelWithTheObjectInOrder)
{
    Worker worker;
    Collector* collector = new Collector;
    // Nothing sends events on this thread before the move, so all three are still queued when the
    // collector changes threads.
    for (int i = 0; i < 3; ++i)
        CNvObject::postEvent(collector, new StampEvent(0, i));

    collector->moveToThread(&worker.thread);
    EXPECT_EQ(collector->thread(), &worker.thread);
    ASSERT_TRUE(WaitFor([&] { return collector->count.load() == 3; }));

    std::vector<Stamp> stamps;
    uint32_t workerId = 0;
    ASSERT_TRUE(RunOn(collector, [&] {
        stamps = collector->stamps;
        workerId = NvCurrentThreadId();
    }));
    ASSERT_EQ(stamps.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(stamps[size_t(i)].sequence, i);
        EXPECT_EQ(stamps[size_t(i)].deliveredOn, workerId);
    }
    // Nothing was left behind in this thread's queue.
    CNvObject::sendPostedEvents();
    collector->deleteLater();
}

TEST(ThreadsMove, OnlyTheOwningThreadMayMoveAnObject)
{
    Worker worker;
    CallObject object; // lives in this thread
    CNvThread* home = object.thread();
    CapturedStderr captured;
    CNvThread* foreign = nullptr;
    std::thread intruder([&] {
        // The warning prints this pointer, so it is noted while the thread still runs.
        foreign = CNvThread::currentThread();
        object.moveToThread(&worker.thread);
    });
    intruder.join();
    EXPECT_EQ(object.thread(), home);
    const QByteArray expected =
        QString::asprintf("CNvObject::moveToThread: Current thread (%p) is not the object's "
                          "thread (%p).\nCannot move to target thread (%p)\n\n",
                          static_cast<void*>(foreign), static_cast<void*>(home),
                          static_cast<void*>(&worker.thread))
            .toUtf8();
    // The adopted intruder thread has ended, so its thread object pointer is only compared as text.
    EXPECT_EQ(captured.Take(), expected);
}

// Moves itself to the other worker every few events while producers keep posting to it.
class Hopper : public Collector
{
public:
    // Filled in before the first move and only read afterwards, so the workers need no lock for
    // it.
    CNvThread* threads[2] = {nullptr, nullptr};
    int hops = 0;

protected:
    void customEvent(CNvEvent* event) override
    {
        Collector::customEvent(event);
        // The base class has already counted the event. With 9000 stamps this is true at 97, 194
        // and so on up to 8924, which makes 92 hops. At 9000 the remainder is 76, so the closing
        // call that copies the results does not move the object again.
        if (count.load() % 97 == 0) {
            ++hops;
            // Allowed from inside the handler because the handler runs on the thread that owns the
            // object at that moment.
            moveToThread(CNvThread::currentThread() == threads[0] ? threads[1] : threads[0]);
        }
    }
};

TEST(ThreadsMove, ObjectHoppingBetweenThreadsUnderLoadLosesAndReordersNothing)
{
    constexpr int kProducers = 3;
    constexpr int kPerProducer = 3000;
    Worker a("hop a");
    Worker b("hop b");
    Hopper* hopper = new Hopper;
    hopper->threads[0] = &a.thread;
    hopper->threads[1] = &b.thread;
    hopper->moveToThread(&a.thread);

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([hopper, p] {
            for (int i = 0; i < kPerProducer; ++i)
                CNvObject::postEvent(hopper, new StampEvent(p, i));
        });
    }
    for (std::thread& t : producers)
        t.join();
    ASSERT_TRUE(WaitFor([&] { return hopper->count.load() == kProducers * kPerProducer; }));

    std::vector<Stamp> stamps;
    int hops = 0;
    // Both fields are plain data, so they are copied on whichever worker owns the object by then.
    ASSERT_TRUE(RunOn(hopper, [&] {
        stamps = hopper->stamps;
        hops = hopper->hops;
    }));
    EXPECT_GT(hops, 10);
    std::vector<int> next(kProducers, 0);
    for (const Stamp& stamp : stamps) {
        ASSERT_EQ(stamp.sequence, next[size_t(stamp.producer)]) << "producer " << stamp.producer;
        ++next[size_t(stamp.producer)];
    }
    hopper->deleteLater();
}

TEST(ThreadsMove, ObjectMovedBackAndForthKeepsWorking)
{
    Worker first("first");
    Worker second("second");
    CallObject* object = new CallObject;
    object->moveToThread(&first.thread);
    CNvThread* seen = nullptr;
    ASSERT_TRUE(RunOn(object, [&] {
        seen = CNvThread::currentThread();
        // The object leaves the first thread while its own handler is still running there; the
        // next call must then run on the second thread.
        object->moveToThread(&second.thread);
    }));
    EXPECT_EQ(seen, &first.thread);
    ASSERT_TRUE(RunOn(object, [&] { seen = CNvThread::currentThread(); }));
    EXPECT_EQ(seen, &second.thread);
    object->deleteLater();
}

} // namespace
