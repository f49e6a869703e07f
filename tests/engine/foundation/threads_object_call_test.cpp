// Work run on an object's own thread for a caller that waits.

#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_object_call.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"
#include "tests/engine/foundation/threads_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace threads_test;

namespace {

// Hands its events to NvRunObjectCall first, as the engine's components do, and records the
// others in order.
class CallTarget : public CNvObject
{
public:
    std::vector<int> handled; // touched on the target's thread only, until a test reads it
    std::atomic<int> others{0};

protected:
    void customEvent(CNvEvent* event) override
    {
        if (NvRunObjectCall(event))
            return;
        if (auto* call = dynamic_cast<CallEvent*>(event)) {
            call->call();
            return;
        }
        handled.push_back(int(event->type()));
        others.fetch_add(1);
    }
};

TEST(ThreadsObjectCall, RunsOnTheObjectsThreadAfterWhatWasPostedBeforeAndReturnsOnceItRan)
{
    Worker worker;
    auto* target = new CallTarget;
    target->moveToThread(&worker.thread);
    // Queued ahead of the call: they are handled first, on the same thread, in order.
    for (uint16_t type = 1100; type < 1103; ++type)
        CNvObject::postEvent(target, new CNvEvent(type));
    std::atomic<uint32_t> ranOn{0};
    std::vector<int> seenByCall;
    NvCallOnObjectThread(target, [&] {
        ranOn.store(NvCurrentThreadId());
        seenByCall = target->handled;
    });
    EXPECT_NE(ranOn.load(), 0u) << "the call returned before its work ran";
    EXPECT_NE(ranOn.load(), NvCurrentThreadId());
    EXPECT_EQ(seenByCall, (std::vector<int>{1100, 1101, 1102}));
    target->deleteLater();
}

TEST(ThreadsObjectCall, RunsAtOnceOnTheObjectsOwnThreadAndWhenThatThreadDoesNotRun)
{
    // From inside the object's own event: no wait on itself.
    {
        Worker worker;
        auto* target = new CallTarget;
        target->moveToThread(&worker.thread);
        bool ranInline = false;
        ASSERT_TRUE(RunOn(target, [&] {
            const uint32_t here = NvCurrentThreadId();
            NvCallOnObjectThread(target, [&] { ranInline = NvCurrentThreadId() == here; });
        }));
        EXPECT_TRUE(ranInline);
        target->deleteLater();
    }
    // An object in a thread that was never started, and one whose thread has finished.
    for (const bool started : {false, true}) {
        SCOPED_TRACE(started ? "finished thread" : "never started");
        CNvThread thread;
        auto* target = new CallTarget;
        target->moveToThread(&thread);
        if (started) {
            thread.start();
            thread.quit();
            ASSERT_TRUE(thread.wait());
        }
        uint32_t ranOn = 0;
        NvCallOnObjectThread(target, [&] { ranOn = NvCurrentThreadId(); });
        EXPECT_EQ(ranOn, NvCurrentThreadId());
        delete target; // its thread runs no loop: nothing can be delivered to it any more
    }
}

TEST(ThreadsObjectCall, OtherEventsAreNotTakenForACall)
{
    CNvEvent plain(1100);
    EXPECT_FALSE(NvRunObjectCall(&plain));
    EXPECT_FALSE(NvRunObjectCall(nullptr));
}

} // namespace
