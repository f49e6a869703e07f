// The worker-thread holder: start, the order in which a worker and its thread end, the wait option.

#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/foundation/nv_worker_thread_holder.h"
#include "tests/engine/foundation/threads_test_util.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <atomic>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

using namespace threads_test;

namespace {

// What happened to a worker, in order, and on which thread.
struct Journal
{
    std::mutex lock;
    std::vector<std::string> entries;
    std::atomic<uint32_t> destroyedOn{0};
    std::atomic<bool> threadRunningAtDestruction{false};

    void Add(const std::string& entry)
    {
        std::lock_guard<std::mutex> guard(lock);
        entries.push_back(entry);
    }
    std::vector<std::string> Entries()
    {
        std::lock_guard<std::mutex> guard(lock);
        return entries;
    }
};

CallObject* MakeWorker(Journal* journal)
{
    return new CallObject([journal] {
        journal->destroyedOn.store(NvCurrentThreadId());
        journal->threadRunningAtDestruction.store(CNvThread::currentThread()->isRunning());
        journal->Add("destroyed");
    });
}

std::string OsThreadName()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(ThreadsWorkerHolder, StartRunsTheWorkerOnANewNamedThreadWithThePriorityAsked)
{
    Journal journal;
    CNvWorkerThreadHolder<CallObject> holder;
    EXPECT_FALSE(holder);
    EXPECT_EQ(holder.Thread(), nullptr);
    EXPECT_EQ(holder.Worker(), nullptr);

    CallObject* worker = MakeWorker(&journal);
    holder.Start(worker, QStringLiteral("holder test"), NV_THREAD_PRIORITY_BELOW_NORMAL);
    ASSERT_TRUE(holder);
    ASSERT_NE(holder.Thread(), nullptr);
    EXPECT_EQ(holder.Worker(), worker);
    EXPECT_TRUE(holder.Thread()->isRunning());
    EXPECT_EQ(holder.Thread()->priority(), NV_THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(worker->thread(), holder.Thread());

    CNvThread* ranOn = nullptr;
    std::string osName;
    uint32_t workerThreadId = 0;
    ASSERT_TRUE(RunOn(worker, [&] {
        ranOn = CNvThread::currentThread();
        osName = OsThreadName();
        workerThreadId = NvCurrentThreadId();
    }));
    EXPECT_EQ(ranOn, holder.Thread());
    EXPECT_EQ(osName, "holder test");
    EXPECT_NE(workerThreadId, NvCurrentThreadId());
}

// A call the worker is running when the stop comes is finished first; the worker is then destroyed
// on its own thread while that thread still runs, and only then is the holder empty. Stop and the
// destructor end it alike.
TEST(ThreadsWorkerHolder, StopAndDestructionEndTheWorkerOnItsThreadAfterTheCallItIsRunning)
{
    for (const bool byDestructor : {false, true}) {
        SCOPED_TRACE(byDestructor ? "destructor" : "Stop");
        Journal journal;
        std::atomic<uint32_t> workerThreadId{0};
        {
            CNvWorkerThreadHolder<CallObject> holder;
            CallObject* worker = MakeWorker(&journal);
            holder.Start(worker, QStringLiteral("holder stop"));
            CNvWaitObject started(true, false);
            CNvWaitObject gate(true, false);
            CNvObject::postEvent(worker, new CallEvent([&] {
                                     workerThreadId.store(NvCurrentThreadId());
                                     started.Set();
                                     gate.Wait(kLongWaitMs);
                                     // Still here while the owner is in Stop, or about to be.
                                     NvSleepMilliseconds(5);
                                     journal.Add("call");
                                 }));
            ASSERT_TRUE(started.Wait(kLongWaitMs));
            gate.Set();
            if (!byDestructor) {
                holder.Stop();
                EXPECT_FALSE(holder);
                EXPECT_EQ(holder.Thread(), nullptr);
                EXPECT_EQ(holder.Worker(), nullptr);
                holder.Stop(); // a second stop does nothing
            }
        }
        EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"call", "destroyed"}));
        EXPECT_EQ(journal.destroyedOn.load(), workerThreadId.load());
        EXPECT_TRUE(journal.threadRunningAtDestruction.load());
    }
}

std::atomic<int> g_waitCalls{0};
std::atomic<bool> g_finishedAfterWait{false};

void CountingWait(CNvThread* thread)
{
    g_waitCalls.fetch_add(1);
    // Asked to quit already: the thread finishes without anyone else's help.
    thread->wait(NV_WAIT_INFINITE);
    g_finishedAfterWait.store(thread->isFinished());
}

TEST(ThreadsWorkerHolder, AGivenWaitFunctionIsWhatWaitsForTheThreadToFinish)
{
    g_waitCalls.store(0);
    g_finishedAfterWait.store(false);
    Journal journal;
    {
        CNvWorkerThreadHolder<CallObject> holder(&CountingWait);
        holder.Start(MakeWorker(&journal), QStringLiteral("holder wait"));
        ASSERT_TRUE(RunOn(holder.Worker(), [] {}));
        EXPECT_EQ(g_waitCalls.load(), 0);
        holder.Stop();
        EXPECT_EQ(g_waitCalls.load(), 1);
        EXPECT_TRUE(g_finishedAfterWait.load());
    }
    EXPECT_EQ(g_waitCalls.load(), 1) << "the destructor of a stopped holder waits for nothing";
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"destroyed"}));
}

TEST(ThreadsWorkerHolder, AThreadWithoutAWorkerServesObjectsMovedInLaterAndHostLoopIsOptional)
{
    for (const bool hostLoop : {false, true}) {
        SCOPED_TRACE(hostLoop ? "host loop" : "no host loop");
        CNvWorkerThreadHolder<> holder;
        holder.Start(nullptr, QStringLiteral("holder empty"), NV_THREAD_PRIORITY_INHERIT, hostLoop);
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder.Worker(), nullptr);
        Journal journal;
        CallObject* later = MakeWorker(&journal);
        later->moveToThread(holder.Thread());
        bool hasDispatcher = !hostLoop;
        ASSERT_TRUE(RunOn(later, [&] { hasDispatcher = QAbstractEventDispatcher::instance() != nullptr; }));
        EXPECT_EQ(hasDispatcher, hostLoop);
        later->deleteLater();
        holder.Stop();
        EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"destroyed"}));
    }
}

TEST(ThreadsWorkerHolder, StartingAgainEndsTheThreadAndWorkerHeldBefore)
{
    Journal first;
    Journal second;
    CNvWorkerThreadHolder<CallObject> holder;
    holder.Start(MakeWorker(&first), QStringLiteral("holder first"));
    holder.Start(MakeWorker(&second), QStringLiteral("holder second"));
    EXPECT_EQ(first.Entries(), (std::vector<std::string>{"destroyed"}));
    EXPECT_TRUE(second.Entries().empty());
    std::string osName;
    ASSERT_TRUE(RunOn(holder.Worker(), [&] { osName = OsThreadName(); }));
    EXPECT_EQ(osName, "holder second");
    holder.Stop();
    EXPECT_EQ(second.Entries(), (std::vector<std::string>{"destroyed"}));
}

// A stop asked for on the worker's own thread cannot wait for itself: it returns, and the worker and
// the thread go as the thread winds down.
TEST(ThreadsWorkerHolder, StopOnTheWorkersOwnThreadReturnsAndTheWorkerGoesAsTheThreadEnds)
{
    Journal journal;
    CNvWorkerThreadHolder<CallObject> holder;
    // The thread object is gone by the time the worker is destroyed: the record asks nothing of it.
    holder.Start(new CallObject([&journal] { journal.Add("destroyed"); }), QStringLiteral("holder self"));
    CNvWaitObject stopped(true, false);
    CNvObject::postEvent(holder.Worker(), new CallEvent([&] {
                             holder.Stop();
                             stopped.Set();
                         }));
    ASSERT_TRUE(stopped.Wait(kLongWaitMs));
    EXPECT_FALSE(holder);
    EXPECT_TRUE(WaitFor([&] { return !journal.Entries().empty(); }));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"destroyed"}));
}

} // namespace
