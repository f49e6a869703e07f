// What the thread core costs on the engine's paths:
//  - post-to-delivery latency: one event posted to an object on an idle worker (its loop asleep),
//    timed from the post to the start of the handler (counter "deliver_us"), with the reply back to
//    the poster included in the iteration time;
//  - single-producer throughput: events per second through one worker's queue;
//  - synchronous round trip: a reply event posted and waited for, against a plain mutex/condition
//    hand-off between two std::threads (the baseline for the ratio);
//  - parallel-runner fork-join overhead: an empty job on every worker, against starting and joining
//    the same number of std::threads per job.
// Every benchmark checks that the work really happened (events delivered, jobs called).

#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_parallel_runner.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class PingEvent : public CNvEvent
{
public:
    PingEvent(CNvWaitObject* done, Clock::time_point posted) : CNvEvent(1000), done(done), posted(posted) {}
    CNvWaitObject* done;
    Clock::time_point posted;
};

class CountEvent : public CNvEvent
{
public:
    CountEvent() : CNvEvent(1001) {}
};

class Receiver : public CNvObject
{
public:
    std::atomic<int64_t> delivered{0};
    std::atomic<int64_t> deliverNs{0};
    CNvWaitObject* countDone = nullptr;
    int64_t countTarget = 0;

protected:
    void customEvent(CNvEvent* event) override
    {
        if (event->type() == 1000) {
            auto* ping = static_cast<PingEvent*>(event);
            deliverNs +=
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - ping->posted).count();
            ++delivered;
            ping->done->Set();
        } else if (event->type() == 1001) {
            if (++delivered == countTarget)
                countDone->Set();
        }
    }
};

class WorkerFixture
{
public:
    WorkerFixture()
    {
        thread.setObjectName(QStringLiteral("bench worker"));
        thread.start();
        receiver = new Receiver;
        receiver->moveToThread(&thread);
    }
    ~WorkerFixture()
    {
        receiver->deleteLater();
        thread.quit();
        thread.wait();
    }
    CNvThread thread;
    Receiver* receiver;
};

void BM_PostToDeliveryLatencyIdleWorker(benchmark::State& state)
{
    WorkerFixture worker;
    CNvWaitObject done(false, false);
    for (auto _ : state) {
        CNvObject::postEvent(worker.receiver, new PingEvent(&done, Clock::now()));
        done.Wait(NV_WAIT_INFINITE);
        // Let the worker's loop go back to sleep so the next post meets an idle worker.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.ResumeTiming();
    }
    const int64_t delivered = worker.receiver->delivered.load();
    if (delivered != int64_t(state.iterations()))
        state.SkipWithError("events lost");
    state.counters["deliver_us"] =
        delivered ? double(worker.receiver->deliverNs.load()) / delivered / 1000.0 : 0.0;
}
BENCHMARK(BM_PostToDeliveryLatencyIdleWorker)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SingleProducerThroughput(benchmark::State& state)
{
    const int64_t batch = state.range(0);
    WorkerFixture worker;
    CNvWaitObject done(false, false);
    worker.receiver->countDone = &done;
    int64_t total = 0;
    for (auto _ : state) {
        worker.receiver->delivered = 0;
        worker.receiver->countTarget = batch;
        // countTarget is read on the worker only after the first post below, which orders it.
        for (int64_t i = 0; i < batch; ++i)
            CNvObject::postEvent(worker.receiver, new CountEvent);
        done.Wait(NV_WAIT_INFINITE);
        total += batch;
    }
    state.SetItemsProcessed(total);
}
BENCHMARK(BM_SingleProducerThroughput)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SynchronousRoundTrip(benchmark::State& state)
{
    WorkerFixture worker;
    int64_t count = 0;
    for (auto _ : state) {
        CNvWaitObject wait(false, false);
        CNvObject::postEvent(worker.receiver, new CNvReplyEvent(1002, &wait));
        wait.Wait(NV_WAIT_INFINITE);
        ++count;
    }
    state.SetItemsProcessed(count);
}
BENCHMARK(BM_SynchronousRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Baseline: the least a cross-thread request and answer can cost with a mutex and two conditions.
void BM_BaselineMutexConditionRoundTrip(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable request;
    std::condition_variable answer;
    bool pending = false;
    bool answered = false;
    bool stop = false;
    std::thread server([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            request.wait(lock, [&] { return pending || stop; });
            if (stop)
                return;
            pending = false;
            answered = true;
            answer.notify_one();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        pending = true;
        request.notify_one();
        answer.wait(lock, [&] { return answered; });
        answered = false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        request.notify_one();
    }
    server.join();
}
BENCHMARK(BM_BaselineMutexConditionRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

std::atomic<int64_t> g_jobCalls{0};

void EmptyJob(void*, int, int)
{
    g_jobCalls.fetch_add(1, std::memory_order_relaxed);
}

void BM_ParallelRunnerForkJoin(benchmark::State& state)
{
    const int workers = int(state.range(0));
    CNvParallelRunner runner;
    if (!runner.Startup(workers, 0x20000, NV_THREAD_PRIORITY_INHERIT)) {
        state.SkipWithError("Failed to startup parallel runner!");
        return;
    }
    g_jobCalls = 0;
    for (auto _ : state)
        runner.Run(EmptyJob, nullptr);
    if (g_jobCalls.load() != int64_t(state.iterations()) * workers)
        state.SkipWithError("job calls missing");
}
BENCHMARK(BM_ParallelRunnerForkJoin)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Baseline: starting and joining the workers for every job.
void BM_BaselineThreadSpawnJoin(benchmark::State& state)
{
    const int workers = int(state.range(0));
    g_jobCalls = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        threads.reserve(size_t(workers));
        for (int i = 0; i < workers; ++i)
            threads.emplace_back(EmptyJob, nullptr, i, workers);
        for (std::thread& t : threads)
            t.join();
    }
    if (g_jobCalls.load() != int64_t(state.iterations()) * workers)
        state.SkipWithError("job calls missing");
}
BENCHMARK(BM_BaselineThreadSpawnJoin)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
