// Timers of objects living in engine threads.

#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_thread.h"
#include "tests/engine/foundation/threads_test_util.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace threads_test;
using vantrel::test::CapturedStderr;
using Clock = std::chrono::steady_clock;

namespace {

// Records every timer event it gets; optionally stalls in one of them or kills its timer.
class TimerProbe : public CallObject
{
public:
    struct Firing
    {
        int timerId;
        Clock::time_point at;
    };

    std::vector<Firing> Firings()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_firings;
    }
    int Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(m_firings.size());
    }

    Clock::time_point StallEnded()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stallEnded;
    }

    std::atomic<int> stallOnFiring{0}; // 1-based firing number to stall in
    std::atomic<int> stallMs{0};
    std::atomic<int> killAfter{0}; // kill the timer in this firing

protected:
    void timerEvent(CNvTimerEvent* event) override
    {
        int number;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_firings.push_back(Firing{event->timerId(), Clock::now()});
            number = int(m_firings.size());
        }
        if (number == stallOnFiring.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(stallMs.load()));
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stallEnded = Clock::now();
        }
        if (number == killAfter.load())
            killTimer(event->timerId());
    }

private:
    std::mutex m_mutex;
    std::vector<Firing> m_firings;
    Clock::time_point m_stallEnded;
};

class ThreadsTimer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        probe = new TimerProbe;
        probe->moveToThread(&worker.thread);
    }
    void TearDown() override
    {
        if (probe)
            probe->deleteLater();
    }
    int StartOnWorker(int intervalMs)
    {
        int id = 0;
        EXPECT_TRUE(RunOn(probe, [&] { id = probe->startTimer(intervalMs); }));
        return id;
    }

    Worker worker;
    TimerProbe* probe = nullptr;
};

TEST_F(ThreadsTimer, FiresRepeatedlyAndNeverBeforeItsInterval)
{
    constexpr int kInterval = 20;
    const Clock::time_point started = Clock::now();
    const int id = StartOnWorker(kInterval);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(WaitFor([&] { return probe->Count() >= 5; }));
    const auto firings = probe->Firings();
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(firings[i].timerId, id);
        // Millisecond clock granularity allows one millisecond of slack per firing.
        EXPECT_GE(firings[i].at - started, std::chrono::milliseconds(kInterval * int(i + 1) - int(i) - 1))
            << i;
    }
}

TEST_F(ThreadsTimer, LongHandlerCausesOneLateFiringNotABurst)
{
    constexpr int kInterval = 10;
    probe->stallOnFiring = 1;
    probe->stallMs = 12 * kInterval;
    StartOnWorker(kInterval);
    ASSERT_TRUE(WaitFor([&] { return probe->Count() >= 4; }));
    const auto firings = probe->Firings();
    const Clock::time_point stallEnded = probe->StallEnded();
    // The missed firings are not made up: within one interval after the stall the timer fires at
    // most once (a late firing may be followed by a shorter gap, as the timer keeps its grid). The
    // loop's millisecond clock may lag the stall's end by up to one millisecond.
    int soonAfterStall = 0;
    for (size_t i = 1; i < firings.size(); ++i) {
        if (firings[i].at - stallEnded < std::chrono::milliseconds(kInterval - 1))
            ++soonAfterStall;
    }
    EXPECT_LE(soonAfterStall, 1);
}

TEST_F(ThreadsTimer, ThousandsOfStartedAndKilledTimersKeepReusingTheirIds)
{
    // Every release advances the serial kept beside the free id; it wraps many times here.
    constexpr int kRounds = 5000;
    std::vector<int> ids;
    ASSERT_TRUE(RunOn(probe, [&] {
        for (int i = 0; i < kRounds; ++i) {
            const int a = probe->startTimer(1000);
            const int b = probe->startTimer(1000);
            probe->killTimer(a);
            probe->killTimer(b);
            ids.push_back(a);
            ids.push_back(b);
        }
    }));
    ASSERT_EQ(ids.size(), size_t(2 * kRounds));
    ASSERT_GT(ids[0], 0);
    ASSERT_GT(ids[1], 0);
    ASSERT_NE(ids[0], ids[1]);
    // Released ids are handed out again before fresh ones: every round gets the first round's two.
    for (size_t i = 2; i < ids.size(); i += 2) {
        ASSERT_TRUE((ids[i] == ids[0] && ids[i + 1] == ids[1]) || (ids[i] == ids[1] && ids[i + 1] == ids[0]))
            << "round " << i / 2 << ": " << ids[i] << ", " << ids[i + 1];
    }
}

TEST_F(ThreadsTimer, TimersDueTogetherFireInTheOrderTheyWereStarted)
{
    std::vector<int> ids;
    ASSERT_TRUE(RunOn(probe, [&] {
        for (int i = 0; i < 4; ++i)
            ids.push_back(probe->startTimer(30));
        // Hold the loop until all four are due at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }));
    ASSERT_TRUE(WaitFor([&] { return probe->Count() >= 4; }));
    const auto firings = probe->Firings();
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(firings[i].timerId, ids[i]);
}

TEST_F(ThreadsTimer, KillingATimerFromItsOwnEventStopsIt)
{
    probe->killAfter = 2;
    StartOnWorker(5);
    ASSERT_TRUE(WaitFor([&] { return probe->Count() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    int count = 0;
    ASSERT_TRUE(RunOn(probe, [&] { count = probe->Count(); }));
    EXPECT_EQ(count, 2);
}

TEST_F(ThreadsTimer, KilledIdsAreHandedOutAgain)
{
    int first = 0;
    int second = 0;
    ASSERT_TRUE(RunOn(probe, [&] {
        first = probe->startTimer(1000);
        probe->killTimer(first);
        second = probe->startTimer(1000);
        probe->killTimer(second);
    }));
    EXPECT_GT(first, 0);
    EXPECT_EQ(second, first);
}

// The object below is built in static storage; after its destruction a sentinel object takes its
// place, so a timer event that still reaches that address is seen instead of touching freed memory.
struct TimedVictim : CNvObject
{
    std::atomic<int> firings{0};
    void timerEvent(CNvTimerEvent*) override { ++firings; }
};

struct Sentinel : CNvObject
{
    std::atomic<int> events{0};
    bool event(CNvEvent* e) override
    {
        ++events;
        return CNvObject::event(e);
    }
};

TEST_F(ThreadsTimer, ObjectDestroyedOffItsThreadNeverGetsAnotherTimerEvent)
{
    alignas(16) static unsigned char
        storage[sizeof(TimedVictim) > sizeof(Sentinel) ? sizeof(TimedVictim) : sizeof(Sentinel)];
    TimedVictim* victim = new (storage) TimedVictim;
    victim->moveToThread(&worker.thread);
    ASSERT_TRUE(RunOn(probe, [&] { EXPECT_GT(victim->startTimer(2), 0); })); // same thread as the victim
    ASSERT_TRUE(WaitFor([&] { return victim->firings.load() >= 2; }));

    // Hold the worker's loop so the destruction happens while the timer is due.
    CNvWaitObject release(true, false);
    CNvWaitObject holding(true, false);
    CNvObject::postEvent(probe, new CallEvent([&] {
                             holding.Set();
                             release.Wait(kLongWaitMs);
                         }));
    ASSERT_TRUE(holding.Wait(kLongWaitMs));
    Sentinel* sentinel = nullptr;
    {
        CapturedStderr captured;
        victim->~TimedVictim(); // off its thread, with its timer live
        sentinel = new (storage) Sentinel;
        EXPECT_EQ(captured.Take(),
                  QByteArray("CNvObject::~CNvObject: Timers cannot be stopped from another thread\n"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    release.Set();
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // many timer periods
    ASSERT_TRUE(RunOn(probe, [] {}));
    EXPECT_EQ(sentinel->events.load(), 0);
    sentinel->~Sentinel();
}

TEST_F(ThreadsTimer, MovingAnObjectStopsItsTimersWithAWarning)
{
    Worker other("other");
    const int id = StartOnWorker(1000);
    CapturedStderr captured;
    ASSERT_TRUE(RunOn(probe, [&] { probe->moveToThread(&other.thread); }));
    EXPECT_EQ(captured.Take(),
              QByteArray("Stop all object's timers while moving object to another thread!\n"));
    // The timer is gone with the move: its id is no longer the object's.
    ASSERT_TRUE(RunOn(probe, [&] { probe->killTimer(id); }));
    EXPECT_TRUE(captured.Take().contains("is not valid for object"));
    probe->deleteLater(); // while its new thread still runs
    probe = nullptr;
}

struct RefusalCase
{
    const char* name;
    int interval;
    const char* warning;
};

class ThreadsTimerRefusal : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(ThreadsTimerRefusal, RefusedStartLogsItsWarningAndReturnsZero)
{
    const RefusalCase& c = GetParam();
    Worker worker;
    CallObject* object = new CallObject;
    const std::string name = c.name;
    CapturedStderr captured;
    int id = -1;
    if (name == "adoptedThread") {
        CallObject local; // lives in this thread, which the engine did not start
        id = local.startTimer(c.interval);
    } else if (name == "anotherThread") {
        object->moveToThread(&worker.thread);
        id = object->startTimer(c.interval);
    } else {
        object->moveToThread(&worker.thread);
        EXPECT_TRUE(RunOn(object, [&] { id = object->startTimer(c.interval); }));
    }
    EXPECT_EQ(id, 0);
    EXPECT_EQ(captured.Take(), QByteArray(c.warning) + "\n");
    delete object;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadsTimerRefusal,
    ::testing::Values(
        RefusalCase{"zeroInterval", 0,
                    "CNvObject::startTimer: Timers cannot have negative or zero intervals"},
        RefusalCase{"negativeInterval", -5,
                    "CNvObject::startTimer: Timers cannot have negative or zero intervals"},
        RefusalCase{"adoptedThread", 10,
                    "CNvObject::startTimer: Timers can only be used with threads started with CNvThread"},
        RefusalCase{"anotherThread", 10,
                    "CNvObject::startTimer: Timers cannot be started from another thread"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(ThreadsTimer, RefusedKillsLogTheirWarnings)
{
    const int id = StartOnWorker(1000);
    probe->setObjectName(QStringLiteral("probe"));
    CapturedStderr captured;
    probe->killTimer(id); // from the wrong thread
    ASSERT_TRUE(RunOn(probe, [&] {
        probe->killTimer(0);       // ignored silently
        probe->killTimer(id + 77); // not this object's
    }));
    const QByteArray expected =
        QByteArray("CNvObject::killTimer: Timers cannot be stopped from another thread\n") +
        QString::asprintf(
            "CNvObject::killTimer(): Error: timer id %d is not valid for object %p (probe), timer has "
            "not been killed\n",
            id + 77, static_cast<void*>(static_cast<CNvObject*>(probe)))
            .toUtf8();
    EXPECT_EQ(captured.Take(), expected);
}

} // namespace
