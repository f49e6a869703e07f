// Thread objects: start, run, quit, wait, names, priorities, adopted threads, utilities.

#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_thread_storage.h"
#include "engine/foundation/nv_wait_object.h"
#include "tests/engine/foundation/threads_test_util.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace threads_test;
using vantrel::test::CapturedStderr;

namespace {

// Reads the name of the calling thread, so a test has to call it through RunOn to learn the name
// of a worker.
std::string CurrentOsThreadName()
{
    // The zeroed buffer makes a failed lookup come back as an empty string instead of stray bytes.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

int CurrentNice()
{
    // On Linux the nice value belongs to each thread, and PRIO_PROCESS accepts a thread id, so
    // this gives the calling thread's own value and not the whole process's.
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

TEST(ThreadsThread, WaitOnANeverStartedThreadReturnsAtOnce)
{
    CNvThread thread;
    // A true result from wait() does not imply isFinished(): a thread that never ran has nothing
    // to wait for, yet isFinished() below stays false.
    EXPECT_TRUE(thread.wait(0));
    EXPECT_TRUE(thread.wait());
    EXPECT_FALSE(thread.isRunning());
    EXPECT_FALSE(thread.isFinished());
}

TEST(ThreadsThread, StartRunQuitWaitCycleCanBeRepeatedWithTheSameObjects)
{
    CNvThread thread;
    CallObject* object = new CallObject;
    // The object is moved once, before the first start. It stays tied to the thread object across
    // all three rounds, although each start makes a new run.
    object->moveToThread(&thread);
    for (int round = 0; round < 3; ++round) {
        thread.start();
        // A zero timeout turns wait() into a poll. The loop runs until quit() is called, so the
        // answer here must be false.
        EXPECT_FALSE(thread.wait(0)) << "a running thread does not finish by itself";
        CNvThread* seen = nullptr;
        // RunOn returns true only after the call has finished on the other thread, which is why a
        // plain local such as seen can be read right afterwards.
        ASSERT_TRUE(RunOn(object, [&] { seen = CNvThread::currentThread(); }));
        EXPECT_EQ(seen, &thread);
        thread.quit();
        ASSERT_TRUE(thread.wait());
        EXPECT_TRUE(thread.isFinished());
    }
    delete object; // no timers, no queued events: safe from here
}

TEST(ThreadsThread, StartOnARunningThreadDoesNothing)
{
    Worker worker;
    CallObject* object = new CallObject;
    object->moveToThread(&worker.thread);
    uint32_t before = 0;
    uint32_t after = 0;
    ASSERT_TRUE(RunOn(object, [&] { before = NvCurrentThreadId(); }));
    // Had this launched a second system thread, the object's next call could report a different
    // id; equal ids show that the first loop is still the one serving it.
    worker.thread.start();
    ASSERT_TRUE(RunOn(object, [&] { after = NvCurrentThreadId(); }));
    EXPECT_EQ(before, after);
    // The loop is still running, so the deletion is left to the object's own thread. Worker's
    // destructor quits and joins it when the test returns.
    object->deleteLater();
}

// A thread whose run waits for a go-ahead before it enters the loop.
class GatedThread : public CNvThread
{
public:
    // Set once by the test and not reset between runs. The second run relies on it staying set;
    // otherwise it would sit here for up to kLongWaitMs.
    CNvWaitObject gate{true, false};
    std::atomic<int> runs{0};

protected:
    void run() override
    {
        // The result is ignored on purpose of the flow: whether the gate opens or the limit
        // passes, run() carries on, so a missed Set() delays the thread but does not hang it.
        gate.Wait(kLongWaitMs);
        // Counted before the loop is entered, so the count proves that run() was called even when
        // the loop itself returns at once.
        ++runs;
        CNvThread::run();
    }
};

TEST(ThreadsThread, QuitBeforeTheLoopStartsMakesRunReturnAtOnce)
{
    GatedThread thread;
    thread.start();
    // The thread cannot get past the gate yet, so this request surely comes before
    // CNvThread::run(). It has to be remembered until the loop is reached, or the wait below would
    // time out.
    thread.quit();
    thread.gate.Set();
    ASSERT_TRUE(thread.wait(kLongWaitMs));
    EXPECT_EQ(thread.runs.load(), 1);

    // The next run works normally.
    thread.start();
    // The earlier quit() must not carry over into this run. If it did, the loop would end at once
    // and the event posted by RunOn would not be handled in time.
    CallObject* object = new CallObject;
    object->moveToThread(&thread);
    EXPECT_TRUE(RunOn(object, [] {}));
    thread.quit();
    ASSERT_TRUE(thread.wait());
    delete object;
}

TEST(ThreadsThread, ThreadWaitingOnItselfIsRefused)
{
    Worker worker;
    CallObject* object = new CallObject;
    object->moveToThread(&worker.thread);
    CapturedStderr captured;
    // Starts as true so that the expected false can only come from wait() itself.
    bool result = true;
    // Waiting here for real would never end, because the thread would be waiting for the very
    // handler it is running. The call must therefore return false without blocking.
    ASSERT_TRUE(RunOn(object, [&] { result = worker.thread.wait(); }));
    EXPECT_FALSE(result);
    EXPECT_EQ(captured.Take(), QByteArray("CNvThread::wait: Thread tried to wait on itself\n"));
    object->deleteLater();
}

// One naming example: label becomes the suffix of the generated test name, objectName is the UTF-8
// name given to the thread, and osName is what the system should report.
struct NameCase
{
    const char* label;
    const char* objectName;
    const char* osName;
};

class ThreadsThreadName : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(ThreadsThreadName, OsNameIsTheObjectNameCutTo15Bytes)
{
    const NameCase& c = GetParam();
    // Worker sets the object name before it starts the thread, so the name is already known when
    // the system thread comes up.
    Worker worker(c.objectName);
    CallObject* object = new CallObject;
    object->moveToThread(&worker.thread);
    std::string name;
    ASSERT_TRUE(RunOn(object, [&] { name = CurrentOsThreadName(); }));
    EXPECT_EQ(name, c.osName);
    EXPECT_EQ(worker.thread.objectName(), QString::fromUtf8(c.objectName))
        << "the object keeps the full name";
    object->deleteLater();
}

// The limit counts bytes, not characters. "Video Processor Thread" has 22 bytes and keeps its
// first 15, "Video Processor" (written as two adjacent literals). In the last case 14 + 3 = 17
// bytes exceed 15, and a plain cut would leave one stray byte of the character.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadsThreadName,
    ::testing::Values(NameCase{"short", "Stopper", "Stopper"},
                      NameCase{"long", "Video Processor Thread",
                               "Video Processo"
                               "r"},
                      // 14 ASCII bytes and a 3-byte character: the character does not fit and is left out.
                      NameCase{"multiByte", "abcdefghijklmn\xE4\xB8\xAD", "abcdefghijklmn"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.label; });

TEST(ThreadsThread, InheritedPriorityKeepsTheCreatorsNiceValue)
{
    // The values 9 and -1 are treated like the inherit setting: each start succeeds, and
    // priority() then reports NV_THREAD_PRIORITY_INHERIT instead of the number passed in.
    for (int priority : {int(NV_THREAD_PRIORITY_INHERIT), 9, -1}) {
        CNvThread thread;
        thread.start(priority);
        CallObject* object = new CallObject;
        object->moveToThread(&thread);
        // Nice values lie between -20 and 19, so 1000 cannot be mistaken for a real reading if the
        // call did not run.
        int nice = 1000;
        ASSERT_TRUE(RunOn(object, [&] { nice = CurrentNice(); }));
        // The right-hand side is evaluated on the test thread, which created the worker, so this
        // compares creator and created thread.
        EXPECT_EQ(nice, CurrentNice()) << priority;
        EXPECT_EQ(thread.priority(), NV_THREAD_PRIORITY_INHERIT);
        thread.quit();
        thread.wait();
        delete object;
    }
}

TEST(ThreadsThread, LowerPrioritiesRaiseTheNiceValueAndIdleUsesTheIdleClass)
{
    // On Linux the process id is also the main thread's id, so this reads the main thread's nice
    // value as the base for the offsets.
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    struct Row
    {
        int priority;
        int niceOffset;
        int policy;
    };
    // With a base of 0 the first two rows expect nice 10 and 5. With a base of 12 the lowest
    // priority would give 22, which the check caps at 19, the highest nice value.
    for (const Row& row : {Row{NV_THREAD_PRIORITY_LOWEST, 10, SCHED_OTHER},
                           Row{NV_THREAD_PRIORITY_BELOW_NORMAL, 5, SCHED_OTHER},
                           Row{NV_THREAD_PRIORITY_IDLE, 0, SCHED_IDLE}}) {
        CNvThread thread;
        thread.start(row.priority);
        CallObject* object = new CallObject;
        object->moveToThread(&thread);
        int nice = 1000;
        int policy = -1;
        ASSERT_TRUE(RunOn(object, [&] {
            nice = CurrentNice();
            sched_param param{};
            // Asked from inside the handler because pthread_self() must name the worker. Only
            // policy is used; param is there because the call requires it.
            pthread_getschedparam(pthread_self(), &policy, &param);
        }));
        EXPECT_EQ(policy, row.policy) << row.priority;
        // The idle row is told apart by its scheduling policy alone; its niceOffset is not
        // compared.
        if (row.policy == SCHED_OTHER) {
            EXPECT_EQ(nice, std::min(19, base + row.niceOffset)) << row.priority;
        }
        EXPECT_EQ(thread.priority(), row.priority);
        thread.quit();
        thread.wait();
        delete object;
    }
}

TEST(ThreadsThread, StackSizeChangeWhileRunningIsRefusedButKept)
{
    Worker worker;
    CapturedStderr captured;
    // Worker's constructor has already started the thread, so this call always meets a running
    // one.
    worker.thread.setStackSize(0x40000);
    EXPECT_EQ(captured.Take(),
              QByteArray("CNvThread: cannot change stack size while the thread is running!\n"));
    // The new size is stored despite the message, so stackSize() reports the requested value and
    // not the size the running thread was created with.
    EXPECT_EQ(worker.thread.stackSize(), 0x40000u);
}

TEST(ThreadsThread, StackSizeIsUsedByTheNextStart)
{
    CNvThread thread;
    // The size, 1 MiB, has to be set before start(), since a thread's stack is fixed when it is
    // created.
    thread.setStackSize(0x100000);
    thread.start();
    CallObject* object = new CallObject;
    object->moveToThread(&thread);
    size_t stack = 0;
    ASSERT_TRUE(RunOn(object, [&] {
        pthread_attr_t attr;
        // Fills attr with the attributes of the live thread, so the test sees the stack really in
        // use and not the stored setting. The attr must be destroyed afterwards to release what
        // the call allocated.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    }));
    EXPECT_EQ(stack, size_t(0x100000));
    thread.quit();
    thread.wait();
    delete object;
}

TEST(ThreadsThread, HostEventLoopOptionGivesTheThreadQtMachinery)
{
    CNvThread thread;
    thread.setHostEventLoopEnabled(true);
    thread.start();
    CallObject* object = new CallObject;
    object->moveToThread(&thread);
    bool hasDispatcher = false;
    // instance() without an argument looks up the dispatcher of the calling thread, so it has to
    // be asked on the worker; on the test thread it would say nothing about the option.
    ASSERT_TRUE(RunOn(object, [&] { hasDispatcher = QAbstractEventDispatcher::instance() != nullptr; }));
    EXPECT_TRUE(hasDispatcher);
    thread.quit();
    thread.wait();
    delete object;
}

// ---------------------------------------------------------------------------------------------------
// Adopted threads

struct ForeignThreadRecord
{
    // The ids start at 0, meaning that the step in question has not happened. They are written on
    // the foreign thread or during its exit.
    std::atomic<uint32_t> threadId{0};
    std::atomic<uint32_t> storageDestroyedOn{0};
    std::atomic<uint32_t> objectDestroyedOn{0};
    std::atomic<bool> hadThreadObject{false};
};

// The storage callback captures nothing and finds the test's record through this pointer. It is
// set before the foreign thread starts and cleared only after that thread has been joined.
ForeignThreadRecord* g_foreign = nullptr;

TEST(ThreadsAdopted, ForeignThreadThatTouchedTheEngineIsFinishedWhenItExits)
{
    ForeignThreadRecord record;
    g_foreign = &record;
    CNvThreadStorage storage([](void*) { g_foreign->storageDestroyedOn = NvCurrentThreadId(); });

    std::thread foreign([&] {
        record.threadId = NvCurrentThreadId();
        // The engine did not start this thread; asking for the current thread gives it a thread
        // object that already counts as running.
        CNvThread* self = CNvThread::currentThread();
        record.hadThreadObject = self != nullptr && self->isRunning();
        storage.set(&record);
        CallObject* object = new CallObject([&] { record.objectDestroyedOn = NvCurrentThreadId(); });
        object->deleteLater(); // this thread runs no loop: delivered when it is finished
    });
    // No further waiting follows, so the storage callback and the deferred delete must both be
    // complete before the thread has ended.
    foreign.join();

    EXPECT_TRUE(record.hadThreadObject.load());
    // Rules out a false match below, where two ids that were never written would both be 0 and
    // compare equal.
    EXPECT_NE(record.threadId.load(), 0u);
    EXPECT_EQ(record.storageDestroyedOn.load(), record.threadId.load());
    EXPECT_EQ(record.objectDestroyedOn.load(), record.threadId.load());
    g_foreign = nullptr;
}

TEST(ThreadsAdopted, GuiThreadIsAdoptedAndCannotBeStartedOrWaitedOn)
{
    CNvThread* gui = CNvThread::currentThread();
    ASSERT_NE(gui, nullptr);
    EXPECT_EQ(CNvThread::currentThread(), gui) << "one thread object per thread";
    EXPECT_TRUE(gui->isRunning());
    gui->start(); // nothing to start
    CapturedStderr captured;
    // The message checked next shows that false comes from the refused self-wait and not from the
    // zero timeout running out.
    EXPECT_FALSE(gui->wait(0));
    EXPECT_EQ(captured.Take(), QByteArray("CNvThread::wait: Thread tried to wait on itself\n"));
}

TEST(ThreadsAdopted, ObjectsOfAnEndedForeignThreadCanBeTakenOverByTheTarget)
{
    Worker worker;
    CallObject* orphan = nullptr;
    // The pointer is a plain local: join() orders this write before the reads that follow.
    std::thread foreign([&] { orphan = new CallObject; });
    foreign.join();
    EXPECT_EQ(orphan->thread(), nullptr) << "its thread object went with the thread";

    // The worker takes it over from its own thread.
    CallObject* helper = new CallObject;
    // The helper lives in the test thread and can be moved from here. Its only job is to give the
    // test a way to run code on the worker.
    helper->moveToThread(&worker.thread);
    ASSERT_TRUE(RunOn(helper, [&] { orphan->moveToThread(&worker.thread); }));
    EXPECT_EQ(orphan->thread(), &worker.thread);
    CNvThread* seen = nullptr;
    // Delivery on the worker proves that the move restored event handling for the orphan, not just
    // the value thread() returns.
    ASSERT_TRUE(RunOn(orphan, [&] { seen = CNvThread::currentThread(); }));
    EXPECT_EQ(seen, &worker.thread);
    orphan->deleteLater();
    helper->deleteLater();
}

// ---------------------------------------------------------------------------------------------------
// Utilities

TEST(ThreadsUtilities, CpuCountFollowsTheAffinityMask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    // The expected count comes from the calling thread's affinity mask, which can be smaller than
    // the number of processors in the machine.
    EXPECT_EQ(NvCpuCount(), CPU_COUNT(&set));

    // A thread restricted to one processor sees one.
    std::thread restricted([] {
        cpu_set_t one;
        CPU_ZERO(&one);
        cpu_set_t all;
        sched_getaffinity(0, sizeof all, &all);
        // Picks the first processor that is allowed, because processor 0 may lie outside the mask.
        // If the mask holds 2 and 3, the new one holds only 2.
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        // Affinity set with id 0 applies to the calling thread alone, so the test thread keeps its
        // mask. A failed ASSERT here leaves only the lambda, and the join still takes place.
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(NvCpuCount(), 1);
    });
    restricted.join();
}

TEST(ThreadsUtilities, SleepLastsAtLeastTheRequestedTime)
{
    const auto start = std::chrono::steady_clock::now();
    NvSleepMilliseconds(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    // Zero and negative times have no result to check; the test only needs both calls to return
    // promptly enough for it to finish.
    NvSleepMilliseconds(0);
    NvSleepMilliseconds(-5);
}

TEST(ThreadsUtilities, ThreadIdsDifferBetweenThreadsAndMatchTheSystem)
{
    uint32_t other = 0;
    std::thread t([&] { other = NvCurrentThreadId(); });
    t.join();
    // The system may reuse the id of the ended thread, but not for this comparison, as the calling
    // thread is alive and holds its own id.
    EXPECT_NE(other, NvCurrentThreadId());
    EXPECT_EQ(NvCurrentThreadId(), static_cast<uint32_t>(syscall(SYS_gettid)));
}

} // namespace

namespace {

// ---------------------------------------------------------------------------------------------------
// Exceptions from handlers and refused priorities

class CatchingThread : public CNvThread
{
public:
    // Counts the exceptions that got out of the base loop. It is atomic because the worker writes
    // it and the test reads it.
    std::atomic<int> caught{0};

protected:
    void run() override
    {
        try {
            // An exception from a handler comes out of this call. Catching it lets run() return
            // normally, which ends the thread without a quit().
            CNvThread::run();
        } catch (const std::runtime_error&) {
            ++caught;
        }
    }
};

TEST(ThreadsThread, ExceptionLeavingAHandlerIsReportedAndPassedOn)
{
    CatchingThread thread;
    thread.start();
    CallObject* object = new CallObject;
    object->moveToThread(&thread);
    CapturedStderr captured;
    // Posted directly and not through RunOn, whose closing Set() would be skipped by the throw,
    // leaving it to wait out its whole limit.
    CNvObject::postEvent(object, new CallEvent([] { throw std::runtime_error("handler failed"); }));
    ASSERT_TRUE(thread.wait(kLongWaitMs));
    EXPECT_EQ(thread.caught.load(), 1);
    EXPECT_EQ(captured.Take(),
              QByteArray("We have caught an exception thrown from an event handler.\nThrowing "
                         "exceptions from an event handler is not supported.\nYou must not let any "
                         "exception whatsoever propagate through our code.\n\n"));

    // The loop state was cleaned up: the thread runs again and delivers normally.
    thread.start();
    EXPECT_TRUE(RunOn(object, [] {}));
    thread.quit();
    ASSERT_TRUE(thread.wait());
    delete object;
}

TEST(ThreadsPosting, ExceptionFromAHandlerLeavesTheQueueUsable)
{
    std::vector<int> order;
    CallObject object;
    CNvObject::postEvent(&object, new CallEvent([&] { order.push_back(1); }));
    CNvObject::postEvent(&object, new CallEvent([] { throw std::runtime_error("bad"); }));
    CNvObject::postEvent(&object, new CallEvent([&] { order.push_back(3); }));
    // The first pass delivers event 1, and event 2 then throws, leaving event 3 queued. The next
    // pass delivers 3 and does not throw, so the failed event is not handed out again, and order
    // ends as 1, 3.
    EXPECT_THROW(CNvObject::sendPostedEvents(), std::runtime_error);
    CNvObject::sendPostedEvents();
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

// Tries the change on a short-lived thread. The nice value is per thread, so a successful attempt
// vanishes with the probe and leaves the test thread as it was.
bool CanRaisePriority()
{
    bool ok = false;
    std::thread probe([&] {
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        // Asks for a value 15 lower, limited to -20: from 0 it tries -15, and from -10 it tries
        // -20.
        ok = setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), std::max(-20, nice - 15)) == 0;
    });
    probe.join();
    return ok;
}

TEST(ThreadsThread, RefusedPriorityFallsBackSilentlyAfterOneReport)
{
    if (CanRaisePriority())
        GTEST_SKIP() << "this process may raise thread priorities, so none is refused";
    CapturedStderr captured;
    // Three refused starts give a repeated message the chance to show up, while each thread must
    // still run and handle events.
    for (int i = 0; i < 3; ++i) {
        CNvThread thread;
        thread.start(NV_THREAD_PRIORITY_TIME_CRITICAL);
        CallObject* object = new CallObject;
        object->moveToThread(&thread);
        int nice = 1000;
        ASSERT_TRUE(RunOn(object, [&] { nice = CurrentNice(); }));
        EXPECT_EQ(nice, CurrentNice()) << "keeps the inherited priority";
        thread.quit();
        thread.wait();
        delete object;
    }
    // Said at most once per process (an earlier test may have said it already).
    EXPECT_LE(captured.Take().count("CNvThread::start: Failed to set thread priority\n"), 1);
}

} // namespace

namespace {

TEST(ThreadsThread, TimedWaitOnARunningThreadGivesUpAfterItsTime)
{
    Worker worker;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(worker.thread.wait(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    // Running out of time leaves the thread untouched; it is Worker's destructor that ends it.
    EXPECT_TRUE(worker.thread.isRunning());
}

TEST(ThreadsThread, DestroyingARunningThreadIsReportedAndEndsItFirst)
{
    CapturedStderr captured;
    std::atomic<bool> destroyedOnWorker{false};
    uint32_t workerId = 0;
    {
        // Only the destructor at the end of this scope stops the thread. The flag, the id and the
        // capture are declared outside because they are used after it or by code on the worker.
        CNvThread thread;
        thread.start();
        CallObject* object = new CallObject([&] { destroyedOnWorker = NvCurrentThreadId() == workerId; });
        object->moveToThread(&thread);
        ASSERT_TRUE(RunOn(object, [&] { workerId = NvCurrentThreadId(); }));
        object->deleteLater();
        // The object must be gone before the scope closes, so that its deletion is the work of the
        // running loop and not of the thread's ending.
        ASSERT_TRUE(WaitFor([&] { return destroyedOnWorker.load(); }));
    } // no quit, no wait
    EXPECT_EQ(captured.Take(), QByteArray("CNvThread: Destroyed while thread is still running\n"));
}

// A thread object that lives in its own thread and is destroyed there: the thread ends its loop and
// winds down (deferred deletes, thread storage) without touching the destroyed object.
class ReportingThread : public CNvThread
{
public:
    explicit ReportingThread(std::function<void()> onDestroyed) : m_onDestroyed(std::move(onDestroyed)) {}
    // Runs before the CNvThread part is destroyed, so the callback signals that destruction has
    // begun, not that the thread has ended.
    ~ReportingThread() override { m_onDestroyed(); }

private:
    std::function<void()> m_onDestroyed;
};

// The name selects how the thread object is destroyed, and also names the generated test; log is
// the output expected from one round.
struct SelfDestructionCase
{
    const char* name;
    const char* log;
};

class ThreadsThreadSelfDestruction : public ::testing::TestWithParam<SelfDestructionCase>
{
};

TEST_P(ThreadsThreadSelfDestruction, ThreadObjectDestroyedOnItsOwnThreadEndsItsThreadSafely)
{
    const SelfDestructionCase& c = GetParam();
    const std::string name = c.name;
    CapturedStderr captured;
    for (int round = 0; round < 10; ++round) {
        CNvWaitObject woundDown(true, false);
        // The stored value is a pointer to a wait object, and the cleanup sets it. This tells the
        // test that the thread has reached the clearing of its storage.
        CNvThreadStorage storage([](void* value) { static_cast<CNvWaitObject*>(value)->Set(); });
        std::atomic<uint32_t> destroyedOn{0};
        CNvWaitObject destroyed(true, false);
        ReportingThread* thread = new ReportingThread([&] {
            destroyedOn = NvCurrentThreadId();
            destroyed.Set();
        });
        thread->start();
        // From here the thread object belongs to the thread it controls, so a deferred delete of
        // it is carried out by its own loop.
        thread->moveToThread(thread);
        CallObject* helper = new CallObject;
        helper->moveToThread(thread);
        uint32_t threadId = 0;
        ASSERT_TRUE(RunOn(helper, [&] {
            threadId = NvCurrentThreadId();
            storage.set(&woundDown); // destroyed when the thread winds down
        }));
        // On either path the thread object may vanish at any moment after this, so the test no
        // longer touches the pointer and follows progress through the wait objects.
        if (name == "deleteLater") {
            helper->deleteLater();
            thread->deleteLater();
        } else {
            CNvObject::postEvent(helper, new CallEvent([thread, helper] {
                                     // Left behind in the thread's data: delivered while it winds down.
                                     helper->deleteLater();
                                     delete thread;
                                 }));
        }
        ASSERT_TRUE(destroyed.Wait(kLongWaitMs)) << round;
        // Being destroyed comes before winding down, so both signals are needed. Leaving the round
        // earlier would end the locals that the callbacks still refer to.
        ASSERT_TRUE(woundDown.Wait(kLongWaitMs)) << round;
        EXPECT_EQ(destroyedOn.load(), threadId);
    }
    QByteArray expected;
    // Output is captured across all ten rounds, so the case that deletes in a handler expects its
    // message ten times in a row.
    for (int round = 0; round < 10; ++round)
        expected += c.log;
    EXPECT_EQ(captured.Take(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadsThreadSelfDestruction,
    ::testing::Values(SelfDestructionCase{"deleteLater", ""},
                      SelfDestructionCase{"deleteInAHandler",
                                          "CNvThread: Destroyed while thread is still running\n"}),
    [](const ::testing::TestParamInfo<SelfDestructionCase>& info) { return info.param.name; });

} // namespace
