// What the streaming engine adds to its two busiest round trips, each measured against the plain
// mechanism underneath:
// - a status notice posted on a component thread until it reaches the application's callback on the
//   GUI thread (engine event, engine callback, timeline lookup, application callback), against a
//   plain QCoreApplication::postEvent of one QEvent to a QObject on the GUI thread;
// - a synchronous stop of idle components (three stop requests answered in turn, the reset and its
//   notices), against as many plain request/reply round trips to idle threads.
// Each benchmark checks that the work happened (every notice arrived, every stop ended stopped).

#include "bench/bench_support.h"
#include "engine/components/nv_streaming_components.h"
#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_engine.h"
#include "tests/support/forwarding_component_factory.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// A batch spreads the cost of waking the worker and the GUI loop over 100 notices.
// SetItemsProcessed multiplies by the same number, so the reported rate is per notice and not per
// batch.
constexpr int kBatch = 100;
constexpr uint16_t kRun = 1999;

// Carries a closure to a worker's thread. The closures used here capture by reference, so whoever
// posts one has to stay in scope until its work has come back.
class RunEvent : public CNvEvent
{
public:
    explicit RunEvent(std::function<void()> f) : CNvEvent(kRun), fn(std::move(f)) {}
    std::function<void()> fn;
};

// An idle component: runs what it is handed; every other event, the engine's stop requests among
// them, is dropped, which answers a request at once.
class IdleWorker : public CNvObject
{
protected:
    void customEvent(CNvEvent* event) override
    {
        // The cast relies on kRun being used for RunEvent alone; the round-trip benchmark posts
        // type 2000, which fails this test and is therefore ignored.
        if (event->type() == kRun)
            static_cast<RunEvent*>(event)->fn();
    }
};

class IdleVideoSource : public IdleWorker, public INvStreamingVideoSource
{
public:
    // The object handed out is the worker itself, so events posted to it end in
    // IdleWorker::customEvent. The direct calls below do nothing, which leaves the event handling
    // as the only work of this component.
    CNvObject* Object() override { return this; }
    void QueueSeekRequest(int32_t, int64_t, int32_t, const SNvVideoResolution&, uint32_t) override {}
    void SetStopping(bool) override {}
    void AddTimeline(int32_t) override {}
    bool RemoveTimeline(int32_t) override { return true; }
};

class IdleVideoProcessor : public IdleWorker, public INvStreamingVideoProcessor
{
public:
    CNvObject* Object() override { return this; }
    void PostNotifyFrame(INvVideoFrame*, int32_t, int64_t, int64_t, CNvSourceVideoFrameDesc*) override {}
    void PostNotifyTimeline(int32_t, int32_t, int32_t, void*) override {}
    void PostStreamingOperation(SNvStreamingOperation*) override {}
    void PostCleanupEffectContextEvent(INvEffectContext*) override {}
    void PostReleaseEffectContextCaches(INvEffectContext*) override {}
    void SetStoppingFlag(bool) override {}
    void PostSourceEndEvent() override {}
};

class IdleAudioSource : public IdleWorker, public INvStreamingAudioSource
{
public:
    CNvObject* Object() override { return this; }
    void SetStopping(bool) override {}
    void AddTimeline(int32_t) override {}
    bool RemoveTimeline(int32_t) override { return true; }
};

// The built-in factory for everything else, idle components for the three stopped in turn.
class IdleFactory : public vantrel::test::ForwardingComponentFactory
{
public:
    // The wrapped factory is fetched while this object is built, which SetUp does before it
    // installs this one.
    IdleFactory() : ForwardingComponentFactory(NvGetStreamingComponentFactory()) {}
    INvStreamingVideoSource* CreateVideoSource(INvStreamingEngineHost*, SZebOglContextInitParams* p) override
    {
        // The built-in creation still runs for the sake of p, which the idle component ignores;
        // its return value is not used.
        Real()->CreateVideoSource(nullptr, p);
        return new IdleVideoSource;
    }
    INvStreamingVideoProcessor* CreateVideoProcessor(INvStreamingEngineHost*,
                                                     SZebOglContextInitParams* p) override
    {
        Real()->CreateVideoProcessor(nullptr, p);
        return new IdleVideoProcessor;
    }
    INvStreamingAudioSource* CreateAudioSource(INvStreamingEngineHost*) override
    {
        return new IdleAudioSource;
    }
};

// Counts file errors alone, so notices of other kinds, such as those of a seek or a stop, cannot
// disturb the totals the benchmark compares.
class CountingCallback : public CNvDummyStreamingContextCallback
{
public:
    void OnFileError(int32_t, const CNvString&) override { ++received; }
    int64_t received = 0;
};

class CountingObject : public QObject
{
public:
    bool event(QEvent* e) override
    {
        // The number has to match the type posted in BM_PlainPostEventToGuiObject; everything else
        // takes QObject's normal route and is not counted.
        if (e->type() != QEvent::Type(QEvent::User + 5))
            return QObject::event(e);
        ++received;
        return true;
    }
    int64_t received = 0;
};

// State shared by the benchmarks through g. The workers are raw pointers because each is deleted
// through deleteLater, while the threads are owned here and must be stopped before they are
// destroyed.
struct SBench
{
    IdleFactory factory;
    CNvStreamingContext* context = nullptr;
    CNvStreamingEngine* engine = nullptr;
    CountingCallback callback;
    std::unique_ptr<CNvThread> workerThread;
    IdleWorker* worker = nullptr;
    std::unique_ptr<CNvThread> idleThreads[3];
    IdleWorker* idleWorkers[3] = {};
    int32_t timelineId = 0;
};
SBench* g = nullptr;

// Runs on the GUI thread. The counters that done reads change inside processEvents on this same
// thread, so they need no atomics. There is no sleep between rounds, which would otherwise show up
// in the measured time.
void SpinUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void BM_StatusNoticeToApplicationCallback(benchmark::State& state)
{
    const QString path = QStringLiteral("/media/missing.mp4");
    const int64_t before = g->callback.received;
    for (auto _ : state) {
        // The target is relative to the current count: with 200 received so far, this batch is
        // finished at 300.
        const int64_t target = g->callback.received + kBatch;
        // Posting from the worker makes every notice cross threads. Waiting for the whole batch
        // before the next one keeps at most 100 notices outstanding.
        CNvObject::postEvent(g->worker, new RunEvent([&] {
                                 for (int i = 0; i < kBatch; ++i)
                                     g->engine->NotifyFileError(3, path);
                             }));
        SpinUntil([&] { return g->callback.received >= target; });
    }
    // The callback outlives a single run of this function, and the library may run it several
    // times, so only the difference counts: 50 iterations must add exactly 5000. The wait accepts
    // a surplus, but this check does not.
    if (g->callback.received - before != int64_t(state.iterations()) * kBatch)
        state.SkipWithError("not every notice reached the callback");
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_PlainPostEventToGuiObject(benchmark::State& state)
{
    // A new receiver for each run starts at zero, so no earlier count has to be subtracted.
    CountingObject receiver;
    for (auto _ : state) {
        const int64_t target = receiver.received + kBatch;
        CNvObject::postEvent(g->worker, new RunEvent([&] {
                                 for (int i = 0; i < kBatch; ++i)
                                     QCoreApplication::postEvent(&receiver,
                                                                 new QEvent(QEvent::Type(QEvent::User + 5)));
                             }));
        SpinUntil([&] { return receiver.received >= target; });
    }
    if (receiver.received != int64_t(state.iterations()) * kBatch)
        state.SkipWithError("not every event arrived");
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_SynchronousStopOfIdleComponents(benchmark::State& state)
{
    const SNvVideoResolution size{1280, 720, 1, 1, 1, 1, 0};
    for (auto _ : state) {
        // The seek gives the following stop something to end. Both calls are inside the timed
        // loop, so the figure includes making the seek request.
        g->engine->SeekTimeline(g->timelineId, 0, 0, size, 0);
        g->engine->Stop(0);
    }
    if (g->engine->GetState() != NV_STREAMING_STATE_STOPPED)
        state.SkipWithError("the engine did not stop");
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainRequestReplyRoundTrips(benchmark::State& state)
{
    for (auto _ : state) {
        // One trip after the other, each to a worker on its own thread, mirrors three components
        // being stopped in turn.
        for (IdleWorker* worker : g->idleWorkers) {
            CNvWaitObject done(true, false);
            CNvObject::postEvent(worker, new CNvReplyEvent(2000, &done));
            // Blocking without pumping events works because the reply comes from the worker's
            // thread. It also keeps done, a local the event points to, alive until it has been
            // answered.
            done.Wait(NV_WAIT_INFINITE);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Much of the work happens on other threads, so wall-clock time is used; the main thread's CPU
// time would leave out what it spends waiting.
BENCHMARK(BM_StatusNoticeToApplicationCallback)->UseRealTime();
BENCHMARK(BM_PlainPostEventToGuiObject)->UseRealTime();
BENCHMARK(BM_SynchronousStopOfIdleComponents)->UseRealTime();
BENCHMARK(BM_PlainRequestReplyRoundTrips)->UseRealTime();

bool SetUp()
{
    // Static, so that g stays valid after this function returns, up to and including TearDown.
    static SBench bench;
    g = &bench;
    // Must come before EnsureStreamingEngine, so that the engine is built with the idle
    // components.
    NvSetStreamingComponentFactory(&bench.factory);
    bench.context = CNvStreamingContext::Init(nullptr, 0);
    if (!bench.context || !bench.context->EnsureStreamingEngine())
        return false;
    bench.engine = bench.context->GetStreamingEngine();
    bench.context->SetCallback(&bench.callback);
    // A 25 fps timeline with one 10 s clip, times being in microseconds, gives the stop benchmark
    // something to seek in. The idle source ignores seek requests, so they decode nothing from
    // v.mp4.
    auto description = std::make_unique<CNvEngineTimelineDesc>(SNvVideoResolution{1280, 720, 1, 1, 1, 1, 0},
                                                               SNvRational{25, 1}, 1, 44100, 2, nullptr);
    const int32_t track = description->AddTrack(nullptr);
    description->AddClipToTrack(track, "v.mp4", 0, 10000000, 0, 10000000, false, nullptr, 0);
    bench.timelineId = bench.engine->AllocateTimelineId();
    if (!bench.engine->AddEngineTimeline(description.get(), bench.timelineId))
        return false;

    bench.workerThread = std::make_unique<CNvThread>();
    bench.workerThread->setObjectName(QStringLiteral("Bench Worker"));
    bench.worker = new IdleWorker;
    // Moved before the thread starts, so the closures posted later run on that thread and not on
    // the GUI thread.
    bench.worker->moveToThread(bench.workerThread.get());
    bench.workerThread->start();
    for (int i = 0; i < 3; ++i) {
        bench.idleThreads[i] = std::make_unique<CNvThread>();
        bench.idleWorkers[i] = new IdleWorker;
        bench.idleWorkers[i]->moveToThread(bench.idleThreads[i].get());
        bench.idleThreads[i]->start();
    }
    return true;
}

void TearDown()
{
    // Deletion is requested before quit, while the worker's thread can still take the event.
    // Waiting for the threads first means none of them can call the engine once the context
    // closes.
    g->worker->deleteLater();
    g->workerThread->quit();
    g->workerThread->wait();
    for (int i = 0; i < 3; ++i) {
        g->idleWorkers[i]->deleteLater();
        g->idleThreads[i]->quit();
        g->idleThreads[i]->wait();
    }
    CNvStreamingContext::Close();
    // Uninstalled only after the context has closed, and before the static bench that holds the
    // factory is destroyed.
    NvSetStreamingComponentFactory(nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    // Qt requires this attribute to be set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    bool ready = false;
    {
        // The scope ends before the check below, so stderr is back when the failure message is
        // printed.
        QuietStderr quiet;
        ready = SetUp();
    }
    if (!ready) {
        std::fprintf(stderr, "notices_bench: no streaming engine (no OpenGL context? run under xvfb-run)\n");
        return 1;
    }
    {
        QuietStderr quiet;
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    // Runs while app still exists, since the context and its engine were created under it.
    TearDown();
    return 0;
}
