// Wait objects, reply events and synchronous requests.

#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"
#include "tests/engine/foundation/threads_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace threads_test;

namespace {

// Start state and expected results of two polls in a row. The second poll is what tells the modes
// apart: a successful wait uses up an auto-reset signal but leaves a manual-reset one standing.
struct PollCase
{
    const char* name;
    bool manualReset;
    bool signalled;
    bool expectedFirst;
    bool expectedAfter; // what a second poll sees
};

class WaitObjectPoll : public ::testing::TestWithParam<PollCase>
{
};

TEST_P(WaitObjectPoll, PollReportsAndKeepsStateByResetMode)
{
    const PollCase& c = GetParam();
    CNvWaitObject object(c.manualReset, c.signalled);
    // A timeout of 0 does not block, but it still counts as a wait and consumes an auto-reset
    // signal.
    EXPECT_EQ(object.Wait(0), c.expectedFirst);
    EXPECT_EQ(object.Wait(0), c.expectedAfter);
}

// The lambda puts the case name into the test name, so names may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, WaitObjectPoll,
                         ::testing::Values(PollCase{"unsignalled", false, false, false, false},
                                           PollCase{"signalledAutoReset", false, true, true, false},
                                           PollCase{"signalledManualReset", true, true, true, true}),
                         [](const ::testing::TestParamInfo<PollCase>& info) { return info.param.name; });

TEST(ThreadsWaitObject, SetAndResetChangeTheFlag)
{
    CNvWaitObject object(true, false);
    object.Set();
    object.Set(); // setting twice is one signal
    EXPECT_TRUE(object.Wait(0));
    // One Reset clears the flag however often it was set; signals are not counted.
    object.Reset();
    EXPECT_FALSE(object.Wait(0));
}

TEST(ThreadsWaitObject, TimedWaitNeverReturnsEarly)
{
    CNvWaitObject object(false, false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(object.Wait(100));
    // Only the lower bound is checked, since a busy machine may wake the thread late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

// The waiter that gets no signal waits out its full 1500 ms, so this test takes at least about
// that long.
TEST(ThreadsWaitObject, OneSetOfAnAutoResetObjectReleasesOneOfTwoWaiters)
{
    CNvWaitObject object(false, false);
    std::atomic<int> released{0};
    std::atomic<int> timedOut{0};
    std::atomic<int> waiting{0};
    auto waiter = [&] {
        ++waiting;
        (object.Wait(1500) ? released : timedOut)++;
    };
    std::thread a(waiter);
    std::thread b(waiter);
    // A thread counts itself just before it calls Wait, so it may not be blocked yet when Set
    // runs. The result is the same: the signal stays until one waiter takes it, and no second one
    // follows.
    ASSERT_TRUE(WaitFor([&] { return waiting.load() == 2; }));
    object.Set();
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 1);
    EXPECT_EQ(timedOut.load(), 1);
}

TEST(ThreadsWaitObject, SetWakesAllWaitersOfAManualResetObject)
{
    CNvWaitObject object(true, false);
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] { released += object.Wait(kLongWaitMs) ? 1 : 0; });
    // There is no need to wait for the threads to start: the object stays signalled, so a thread
    // that arrives late passes straight through.
    object.Set();
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(released.load(), 3);
}

// A request of the kind components answer: arguments in, results written to the sender's storage
// (the event itself is deleted by the receiver's loop once it has been handled).
class SquareRequest : public CNvReplyEvent
{
public:
    // The pointers refer to variables of the sender, which must stay alive until the wait object
    // is signalled.
    SquareRequest(CNvWaitObject* wait, int value, int* result, uint32_t* answeredOn)
        : CNvReplyEvent(1000, wait), value(value), result(result), answeredOn(answeredOn)
    {
    }
    int value;
    int* result;
    uint32_t* answeredOn;
};

class Squarer : public CNvObject
{
protected:
    void customEvent(CNvEvent* event) override
    {
        // The cast is unchecked, so nothing but a SquareRequest may be posted to this object. Both
        // results are written before the handler returns; the sender is released only when the
        // event is destroyed afterwards, and therefore never reads them half done.
        auto* request = static_cast<SquareRequest*>(event);
        *request->result = request->value * request->value;
        *request->answeredOn = NvCurrentThreadId();
    }
};

TEST(ThreadsReplyEvent, SynchronousRequestRoundTripsThroughTheReceiversThread)
{
    Worker worker;
    Squarer* squarer = new Squarer;
    squarer->moveToThread(&worker.thread);

    // Each round has its own wait object and result, so a late or doubled signal cannot pass for
    // the next answer. The start value -1 is no square.
    for (int value = 1; value <= 20; ++value) {
        CNvWaitObject wait(false, false);
        int result = -1;
        uint32_t answeredOn = 0;
        CNvObject::postEvent(squarer, new SquareRequest(&wait, value, &result, &answeredOn));
        ASSERT_TRUE(wait.Wait(kLongWaitMs));
        EXPECT_EQ(result, value * value);
        EXPECT_NE(answeredOn, NvCurrentThreadId());
    }
    // Deletion is left to the receiver's own thread, which may still be working on its events.
    squarer->deleteLater();
}

TEST(ThreadsReplyEvent, ReplyReleasesTheSenderBeforeTheEventIsDestroyed)
{
    CNvWaitObject wait(false, false);
    {
        CNvReplyEvent event(1000, &wait);
        event.Reply();
        // This wait uses up the auto-reset signal, so the wait after the block can succeed only if
        // the destructor signalled a second time.
        EXPECT_TRUE(wait.Wait(0));
        // destruction after Reply must not signal again
    }
    EXPECT_FALSE(wait.Wait(0));
}

TEST(ThreadsReplyEvent, DestroyingAReceiverWithQueuedRequestsReleasesEverySender)
{
    // The receiver lives in a thread that never runs, so its requests are never delivered.
    CNvThread idle;
    // Declared after the thread it is moved to, and deleted before the test ends, so the thread
    // object outlives it.
    CallObject* receiver = new CallObject;
    receiver->moveToThread(&idle);

    CNvWaitObject waits[3] = {{false, false}, {false, false}, {false, false}};
    for (CNvWaitObject& wait : waits)
        CNvObject::postEvent(receiver, new CNvReplyEvent(1000, &wait));
    // Queuing alone must not signal; otherwise the waits below would prove nothing.
    for (CNvWaitObject& wait : waits)
        EXPECT_FALSE(wait.Wait(0));

    // Deleting on another thread lets this one wait with a time limit. Each wait object is
    // released by the destruction of its own queued event, not by a handler.
    std::thread destroyer([&] { delete receiver; });
    for (CNvWaitObject& wait : waits)
        EXPECT_TRUE(wait.Wait(kLongWaitMs));
    destroyer.join();
}

TEST(ThreadsReplyEvent, RemovedUndeliveredRequestReleasesItsSender)
{
    CallObject receiver; // lives in this thread, which runs no loop
    CNvWaitObject wait(false, false);
    CNvObject::postEvent(&receiver, new CNvReplyEvent(1000, &wait));
    // The type must match the one the event was made with. Removal destroys the event before it
    // returns, which is why a poll without a timeout is enough.
    CNvObject::removePostedEvents(&receiver, 1000);
    EXPECT_TRUE(wait.Wait(0));
}

} // namespace
