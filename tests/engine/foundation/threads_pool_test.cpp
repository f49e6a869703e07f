// Thread storage, thread pools and the parallel runner.

#include "engine/foundation/nv_parallel_runner.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_thread_pool.h"
#include "engine/foundation/nv_thread_storage.h"
#include "engine/foundation/nv_wait_object.h"
#include "tests/engine/foundation/threads_test_util.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <atomic>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace threads_test;
using vantrel::test::CapturedStderr;

namespace {

// ---------------------------------------------------------------------------------------------------
// Thread storage

std::mutex g_destroyedMutex;
// Shared by the storage tests, so each of them has to empty it through TakeDestroyed before it
// ends, or the next one would count its leftovers.
std::vector<std::pair<int, uint32_t>> g_destroyed; // value, thread

// Passed to the storages as their destructor. It owns the value, which must come from new int, and
// notes the number and the calling thread before freeing it.
void RecordDestroyed(void* value)
{
    std::lock_guard<std::mutex> lock(g_destroyedMutex);
    g_destroyed.emplace_back(*static_cast<int*>(value), NvCurrentThreadId());
    delete static_cast<int*>(value);
}

// Empties the list as it reads it, so each call returns only what was destroyed since the last
// one.
std::vector<std::pair<int, uint32_t>> TakeDestroyed()
{
    std::lock_guard<std::mutex> lock(g_destroyedMutex);
    std::vector<std::pair<int, uint32_t>> out;
    out.swap(g_destroyed);
    return out;
}

TEST(ThreadsStorage, SlotIsNullUntilSetAndHoldsTheValueAfter)
{
    CNvThreadStorage storage(RecordDestroyed);
    std::thread t([&] {
        EXPECT_EQ(storage.get(), nullptr);
        int* value = new int(5);
        // set returns the address of the slot, not the value. get returns that same address, so
        // the stored pointer is one dereference away.
        void** slot = storage.set(value);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(*slot, value);
        EXPECT_EQ(storage.get(), slot);
    });
    t.join();
    EXPECT_EQ(storage.get(), nullptr) << "each thread has its own value";
    // The value 5 was never replaced or cleared, so the one entry comes from the end of the
    // thread.
    EXPECT_EQ(TakeDestroyed().size(), 1u);
}

TEST(ThreadsStorage, SetReplacesAndDestroysTheOldValue)
{
    CNvThreadStorage storage(RecordDestroyed);
    std::thread t([&] {
        storage.set(new int(1));
        storage.set(new int(2));
        const auto destroyed = TakeDestroyed();
        ASSERT_EQ(destroyed.size(), 1u);
        EXPECT_EQ(destroyed[0].first, 1);
        // get yields the slot's address as void**, so the first dereference gives the int pointer
        // and the second the number.
        EXPECT_EQ(**reinterpret_cast<int**>(storage.get()), 2);
        // Setting null destroys the 2 and makes get return null again, as if nothing had been set
        // in this thread.
        storage.set(nullptr);
        EXPECT_EQ(TakeDestroyed().size(), 1u);
        EXPECT_EQ(storage.get(), nullptr);
    });
    t.join();
    // The slot was cleared before the thread ended, so its end must not destroy anything a second
    // time.
    EXPECT_TRUE(TakeDestroyed().empty());
}

TEST(ThreadsStorage, EndingThreadDestroysItsValuesOnItselfHighestIdFirst)
{
    CNvThreadStorage low(RecordDestroyed);
    CNvThreadStorage high(RecordDestroyed);
    ASSERT_LT(low.id(), high.id());
    // The first round uses a plain std::thread and the second an engine worker, since both kinds
    // must clean up their values in the same way.
    for (int engineThread = 0; engineThread < 2; ++engineThread) {
        uint32_t threadId = 0;
        auto body = [&] {
            threadId = NvCurrentThreadId();
            low.set(new int(10));
            high.set(new int(20));
        };
        // The worker is declared inside this branch, so its thread has ended before the destroyed
        // values are read below.
        if (engineThread) {
            Worker worker;
            CallObject* object = new CallObject;
            object->moveToThread(&worker.thread);
            ASSERT_TRUE(RunOn(object, body));
            object->deleteLater();
        } else {
            std::thread foreign(body);
            foreign.join();
        }
        const auto destroyed = TakeDestroyed();
        ASSERT_EQ(destroyed.size(), 2u) << engineThread;
        // 20 was set last but comes first because of its higher id; setting order would not tell
        // the two rules apart from creation order, so the ids are checked above.
        EXPECT_EQ(destroyed[0], std::make_pair(20, threadId));
        EXPECT_EQ(destroyed[1], std::make_pair(10, threadId));
    }
}

TEST(ThreadsStorage, IdIsNotReusedWhileAThreadStillHoldsAValueUnderIt)
{
    CNvWaitObject valueSet(true, false);
    CNvWaitObject mayEnd(true, false);
    auto* first = new CNvThreadStorage(RecordDestroyed);
    const int32_t firstId = first->id();
    int* held = new int(1);
    std::thread holder([&] {
        first->set(held);
        valueSet.Set();
        mayEnd.Wait(kLongWaitMs);
    });
    // The storage may be deleted only once the holder has really set its value, otherwise there
    // would be no held id to protect.
    ASSERT_TRUE(valueSet.Wait(kLongWaitMs));
    delete first;

    CNvThreadStorage second(RecordDestroyed);
    EXPECT_NE(second.id(), firstId) << "the holder would read its stale value through the new storage";

    // Capturing starts before the holder is let go, because the warning is printed while that
    // thread ends.
    CapturedStderr captured;
    mayEnd.Set();
    holder.join();
    EXPECT_EQ(
        captured.Take(),
        QString::asprintf("CNvThreadStorage: Thread exited after CNvThreadStorage %d destroyed\n", firstId)
            .toUtf8());
    // The ending thread could not destroy the value, as the warning says, so the test frees it.
    // RecordDestroyed was never called for it, hence the empty list.
    delete held; // its destructor was gone with the storage object
    EXPECT_TRUE(TakeDestroyed().empty());

    CNvThreadStorage third(RecordDestroyed);
    EXPECT_EQ(third.id(), firstId) << "free again once no thread holds a value";
}

// ---------------------------------------------------------------------------------------------------
// Tasks and pools

// Starts `count` tasks that all run `body`; the caller holds one reference to each.
std::vector<CNvRunnable*> StartTasks(CNvThreadPool& pool, int count, const CNvSimpleRunnable::Function& body)
{
    // Each task starts with the caller's reference, and the pool holds one of its own while it
    // needs the task. The returned pointers therefore stay valid until the caller releases them.
    std::vector<CNvRunnable*> tasks;
    for (int i = 0; i < count; ++i) {
        CNvRunnable* task = new CNvSimpleRunnable(body, nullptr);
        pool.Start(task);
        tasks.push_back(task);
    }
    return tasks;
}

// Waits for every task to finish, then drops the caller's reference to it.
void WaitAndRelease(const std::vector<CNvRunnable*>& tasks)
{
    for (CNvRunnable* task : tasks) {
        EXPECT_TRUE(task->WaitForDone(kLongWaitMs));
        // Gives up the caller's reference, so the pointers in the list must not be used after this
        // function.
        task->Release();
    }
}

TEST(ThreadsRunnable, WaitForDoneReportsTheResultOnceRunAsOftenAsAsked)
{
    CNvThreadPool pool(1, QStringLiteral("Waiter"));
    CNvWaitObject gate(true, false);
    int answer = 42;
    CNvSimpleRunnable* task = new CNvSimpleRunnable(
        [&gate](void* data) {
            gate.Wait(kLongWaitMs);
            return *static_cast<int*>(data);
        },
        &answer);
    pool.Start(task);
    int32_t result = 0;
    // The gate is still closed, so the task cannot have finished, and a wait of 0 ms must report
    // that at once.
    EXPECT_FALSE(task->WaitForDone(0, &result));
    gate.Set();
    EXPECT_TRUE(task->WaitForDone(NV_WAIT_INFINITE, &result));
    EXPECT_EQ(result, 42);
    for (uint32_t ms : {0u, 10u, NV_WAIT_INFINITE}) {
        // Reset before each wait, so a 42 afterwards proves that this call wrote the result again.
        result = 0;
        EXPECT_TRUE(task->WaitForDone(ms, &result));
        EXPECT_EQ(result, 42);
    }
    EXPECT_TRUE(task->WaitForDone(0));
    task->Release();
}

TEST(ThreadsRunnable, TaskWithoutFunctionReturnsMinusOneWithAWarning)
{
    CapturedStderr captured;
    CNvSimpleRunnable* task = new CNvSimpleRunnable(nullptr, nullptr);
    // Run is called directly, without a pool, so the warning is printed on this thread while the
    // capture is active.
    EXPECT_EQ(task->Run(), -1);
    EXPECT_EQ(captured.Take(), QByteArray("Runnable: function is missing!\n"));
    task->Release();
}

struct PoolNameCase
{
    const char* label;
    const char* name;
    int count;
    // The expected names, whose number is also the expected worker count. It can differ from the
    // requested count: 0 and -3 both lead to a single worker with index 0.
    std::vector<std::string> workers;
};

class ThreadsPoolNames : public ::testing::TestWithParam<PoolNameCase>
{
};

TEST_P(ThreadsPoolNames, WorkersAreNamedAfterThePoolWithTheirIndex)
{
    const PoolNameCase& c = GetParam();
    CNvThreadPool pool(c.count, QString::fromUtf8(c.name));
    ASSERT_EQ(pool.WorkerCount(), int(c.workers.size()));

    // Tasks that wait for each other occupy every worker at once.
    const int workers = pool.WorkerCount();
    std::atomic<int> arrived{0};
    std::mutex mutex;
    std::set<std::string> objectNames;
    std::set<std::string> osNames;
    WaitAndRelease(StartTasks(pool, workers, [&](void*) {
        ++arrived;
        // Each task stays here until all have arrived, so no worker can take two of them and leave
        // another without a recorded name.
        WaitFor([&] { return arrived.load() == workers; });
        // Linux limits a thread name to 16 bytes with its terminator, so the buffer is large
        // enough, and the expected names, at most 12 characters long, are not cut.
        char os[32] = {};
        pthread_getname_np(pthread_self(), os, sizeof os);
        std::lock_guard<std::mutex> lock(mutex);
        objectNames.insert(CNvThread::currentThread()->objectName().toStdString());
        osNames.insert(os);
        return 0;
    }));
    const std::set<std::string> expected(c.workers.begin(), c.workers.end());
    EXPECT_EQ(objectNames, expected);
    EXPECT_EQ(osNames, expected);
}

// The label becomes the last part of the test's name, which is why it holds only letters.
INSTANTIATE_TEST_SUITE_P(Cases, ThreadsPoolNames,
                         ::testing::Values(PoolNameCase{"unnamed", "", 2, {"PoolThread-0", "PoolThread-1"}},
                                           PoolNameCase{
                                               "decode", "DecodePool", 2, {"DecodePool-0", "DecodePool-1"}},
                                           PoolNameCase{"zeroCount", "Glyph", 0, {"Glyph-0"}},
                                           PoolNameCase{"negativeCount", "Glyph", -3, {"Glyph-0"}}),
                         [](const ::testing::TestParamInfo<PoolNameCase>& info) { return info.param.label; });

TEST(ThreadsPool, DestructorRunsEveryQueuedTaskBeforeReturning)
{
    std::atomic<int> ran{0};
    std::vector<CNvRunnable*> tasks;
    {
        // With two workers, 200 tasks that sleep at least 200 microseconds each need about 20 ms
        // or more, so many are still queued when the pool goes out of scope.
        CNvThreadPool pool(QStringLiteral("DrainPool"), 2);
        tasks = StartTasks(pool, 200, [&ran](void*) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ++ran;
            return 0;
        });
        pool.Start(nullptr); // ignored
    }
    EXPECT_EQ(ran.load(), 200);
    for (CNvRunnable* task : tasks) {
        // The pool is gone, so a wait of 0 ms must succeed: each task has already finished.
        EXPECT_TRUE(task->WaitForDone(0));
        EXPECT_EQ(task->RefCount(), 1) << "the pool let go of its reference";
        task->Release();
    }
}

TEST(ThreadsPool, TasksRunConcurrentlyOnSeveralWorkers)
{
    CNvThreadPool pool(3, QStringLiteral("Concurrent"));
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    WaitAndRelease(StartTasks(pool, 3, [&](void*) {
        const int now = ++inside;
        int seen = maxInside.load();
        // Raises the maximum without a lock. When another task changed it first, the failed
        // exchange reloads seen: with now 2 and seen 1, a stored 3 makes seen 3 and the loop ends
        // without lowering it.
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
        // Keeps each task inside until three have met. The time limit lets a pool that runs fewer
        // at once fail the check below and not hang.
        WaitFor([&] { return maxInside.load() == 3; }, 5000);
        --inside;
        return 0;
    }));
    EXPECT_EQ(maxInside.load(), 3);
}

// ---------------------------------------------------------------------------------------------------
// Parallel runner

struct RunRecord
{
    std::mutex mutex;
    std::vector<std::pair<int, int>> calls; // index, count
    // Raised as the last step of each call, so a Run that returns too early leaves it below the
    // worker count.
    std::atomic<int> finished{0};
};

void RecordingJob(void* user, int index, int count)
{
    auto* record = static_cast<RunRecord*>(user);
    // Delaying the highest index makes an early return visible: with four workers, finished would
    // most likely still be 3.
    if (index == count - 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the last one is slow
    {
        std::lock_guard<std::mutex> lock(record->mutex);
        record->calls.emplace_back(index, count);
    }
    ++record->finished;
}

void ExpectOneCallPerWorker(RunRecord& record, int workers)
{
    std::vector<std::pair<int, int>> calls;
    {
        std::lock_guard<std::mutex> lock(record.mutex);
        calls = record.calls;
    }
    // An assertion and not an expectation, because the loop below indexes the list up to the
    // worker count.
    ASSERT_EQ(int(calls.size()), workers);
    // Workers take the lock in no fixed order, so two workers may record (1, 2) before (0, 2).
    // After sorting, position i must hold index i, which rules out a repeated or skipped index.
    std::sort(calls.begin(), calls.end());
    for (int i = 0; i < workers; ++i)
        EXPECT_EQ(calls[size_t(i)], std::make_pair(i, workers));
}

TEST(ThreadsParallelRunner, RunCallsTheJobOncePerWorkerAndReturnsAfterTheLast)
{
    CNvParallelRunner runner;
    ASSERT_TRUE(runner.Startup(4, 0x20000, NV_THREAD_PRIORITY_INHERIT));
    EXPECT_EQ(runner.WorkerCount(), 4);
    for (int round = 0; round < 50; ++round) {
        // A new record each round: calls left over from an earlier round cannot be hidden in its
        // totals. It lives on the stack, so Run must not return while a job still uses it.
        RunRecord record;
        ASSERT_TRUE(runner.Run(RecordingJob, &record));
        EXPECT_EQ(record.finished.load(), 4) << "Run returned before the last call ended";
        ExpectOneCallPerWorker(record, 4);
        if (HasFailure())
            break;
    }
}

TEST(ThreadsParallelRunner, SecondStartupIsRefusedAndChangesNothing)
{
    CNvParallelRunner runner;
    ASSERT_TRUE(runner.Startup(2, 0, NV_THREAD_PRIORITY_INHERIT));
    EXPECT_FALSE(runner.Startup(5, 0, NV_THREAD_PRIORITY_INHERIT));
    // Still 2 and not 5, and the run below shows that the first two workers go on working after
    // the refusal.
    EXPECT_EQ(runner.WorkerCount(), 2);
    RunRecord record;
    ASSERT_TRUE(runner.Run(RecordingJob, &record));
    ExpectOneCallPerWorker(record, 2);
}

TEST(ThreadsParallelRunner, StartupAfterStopWorksAgain)
{
    CNvParallelRunner runner;
    ASSERT_TRUE(runner.Startup(3, 0, NV_THREAD_PRIORITY_INHERIT));
    runner.Stop();
    // Stop leaves no workers behind, which is the state in which Startup accepts a new count.
    EXPECT_EQ(runner.WorkerCount(), 0);
    ASSERT_TRUE(runner.Startup(2, 0, NV_THREAD_PRIORITY_INHERIT));
    RunRecord record;
    // Would wait forever if the new workers had inherited the stop request.
    ASSERT_TRUE(runner.Run(RecordingJob, &record));
    ExpectOneCallPerWorker(record, 2);
}

// The process's virtual size in bytes, 0 when unknown.
rlim_t VirtualSize()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The value is given in kB: for "VmSize:   1234 kB" the text after the seven-character
        // prefix is trimmed and split, 1234 is read, and 1263616 is returned.
        if (line.startsWith("VmSize:"))
            return rlim_t(line.mid(7).trimmed().split(' ').first().toULongLong()) * 1024;
    }
    return 0;
}

TEST(ThreadsParallelRunner, StartupWhoseWorkersCannotBeCreatedFails)
{
    // A 4 GiB stack under an address-space limit far below that: every worker's creation fails.
    // A runner reporting success here would leave every later Run waiting for workers that do not exist.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    const rlim_t size = VirtualSize();
    ASSERT_GT(size, rlim_t(0));
    rlimit limited = saved;
    // Only the soft limit changes, so the process can put it back. 512 MiB above current use
    // leaves room for ordinary allocations but not for a stack of almost 4 GiB.
    limited.rlim_cur = size + (rlim_t(512) << 20);
    // A soft limit that is already lower would be raised by the call below, so the test is
    // skipped.
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < limited.rlim_cur)
        GTEST_SKIP() << "address space already limited";

    CNvParallelRunner runner;
    bool started;
    {
        CapturedStderr captured;
        ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
        started = runner.Startup(2, 0xFFFFFFFFu, NV_THREAD_PRIORITY_INHERIT);
        // Restored straight after Startup, before the checks allocate memory for their own work.
        setrlimit(RLIMIT_AS, &saved);
        EXPECT_TRUE(captured.Take().contains("CNvThread::start: Failed to create thread"));
    }
    EXPECT_FALSE(started) << "Startup reported success without workers";
    if (!started) {
        RunRecord record;
        CapturedStderr captured;
        EXPECT_FALSE(runner.Run(RecordingJob, &record)); // refused at once, not waiting forever
        EXPECT_TRUE(record.calls.empty());
    }
    // A later Startup with an ordinary stack works.
    ASSERT_TRUE(runner.Startup(2, 0, NV_THREAD_PRIORITY_INHERIT) || started);
}

TEST(ThreadsParallelRunner, RunOnARunnerThatIsNotStartedIsRefused)
{
    CNvParallelRunner runner;
    RunRecord record;
    CapturedStderr captured;
    EXPECT_FALSE(runner.Run(RecordingJob, &record));
    EXPECT_EQ(captured.Take(), QByteArray("CNvParallelRunner::Run: the runner is not started\n"));
    EXPECT_TRUE(record.calls.empty());
    // A requested count of 0 still starts one worker, and the refused Run before it does not stand
    // in the way of Startup.
    ASSERT_TRUE(runner.Startup(0, 0, NV_THREAD_PRIORITY_INHERIT));
    EXPECT_EQ(runner.WorkerCount(), 1);
}

} // namespace

TEST(ThreadsPool, APoolWhoseWorkersCannotBeCreatedRunsTasksOnTheCallersThread)
{
    // Under an address-space limit of a couple of megabytes above current use no 8 MiB worker stack
    // can be mapped. Tasks queued to such a pool would never run, and WaitForDone and the pool's
    // destructor would wait forever.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    const rlim_t size = VirtualSize();
    ASSERT_GT(size, rlim_t(0));
    rlimit limited = saved;
    limited.rlim_cur = size + (rlim_t(2) << 20);
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < limited.rlim_cur)
        GTEST_SKIP() << "address space already limited";

    // Held by pointer so the pool can be created inside the limited block and used after the limit
    // is lifted.
    std::unique_ptr<CNvThreadPool> pool;
    {
        CapturedStderr captured;
        ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
        pool = std::make_unique<CNvThreadPool>(QStringLiteral("NoWorkers"), 2);
        // Lifted before anything else is done; the pool keeps the workers, or the lack of them,
        // that it got during construction.
        setrlimit(RLIMIT_AS, &saved);
        if (!captured.Take().contains("CNvThread::start: Failed to create thread"))
            GTEST_SKIP() << "worker threads could be created under the limit";
    }
    // The C library keeps the stacks of threads that have ended and hands them to new threads
    // without mapping anything: after other tests (in a shuffled order) a worker may still start.
    if (pool->WorkerCount() != 0)
        GTEST_SKIP() << "a kept thread stack let a worker start under the limit";
    std::thread::id ranOn;
    CNvSimpleRunnable* task = new CNvSimpleRunnable(
        [&ranOn](void*) {
            ranOn = std::this_thread::get_id();
            return 7;
        },
        nullptr);
    pool->Start(task);
    int32_t result = 0;
    // A wait of 0 ms succeeds only if Start had already run the task before it returned.
    EXPECT_TRUE(task->WaitForDone(0, &result)) << "the task was queued to workers that do not exist";
    EXPECT_EQ(result, 7);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    task->Release();
    // Destroying the pool is part of the test: without workers it must still return and not wait
    // for a queue to drain.
    pool.reset();
}
