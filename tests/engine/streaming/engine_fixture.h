/*
 * Runs a real streaming engine on fake components, so that tests can check which requests reach
 * the components and which notices come back. A test calls Make first; it builds the engine from
 * the factory, attaches the recording callback and empties the log of start-up calls. Timelines
 * are then added and driven through the short request helpers. The engine's notices are queued, so
 * a test has to call Deliver or PumpUntil before it looks for them in the log.
 */
#pragma once
// An engine over recording fakes, with its notices recorded in the same log as the fakes' calls.

#include "engine/foundation/nv_platform_event_handler.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/streaming/nv_streaming_engine_state_manager.h"
#include "tests/engine/streaming/streaming_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace vantrel::test {

class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        NvCreateQtEventBridge();
    }
    // Ends the engine while the factory, the log and the callback it was given still exist.
    void TearDown() override { engine.reset(); }

    void Make(uint32_t flags = 0)
    {
        engine.reset(NvCreateStreamingEngine(flags, &factory));
        ASSERT_TRUE(engine);
        engine->SetCallback(&callback);
        // The components' start-up requests have to be handled before the log is cleared, or their
        // late entries would turn up among the test's own.
        FlushComponents();
        log.Clear();
    }
    void FlushComponents()
    {
        Flush(factory.source);
        Flush(factory.processor);
        Flush(factory.audio);
        // The writer stays null until the engine prepares it for an export.
        if (factory.writer)
            Flush(factory.writer);
    }
    int32_t AddTimeline(int32_t width = 1280, int32_t height = 720, int32_t sampleRate = 44100)
    {
        auto description = TenSecondDescription(width, height, sampleRate);
        const int32_t id = engine->AllocateTimelineId();
        // A refused timeline is recorded as a failure, but the id is still returned, so the
        // calling test goes on.
        EXPECT_TRUE(engine->AddEngineTimeline(description.get(), id));
        return id;
    }
    // Handles the engine's queued notices now (the GUI thread's work).
    void Deliver() { engine->sendPostedEvents(0); }
    // Lets the GUI thread's event loop run until the condition holds (the Stopper's completion
    // arrives through it); bounded so a broken sequence fails instead of hanging.
    template <typename Condition> bool PumpUntil(Condition condition)
    {
        for (int i = 0; i < 20000 && !condition(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            NvSleepMilliseconds(1);
        }
        return condition();
    }
    bool Play(int32_t id, int64_t start = 0, int64_t end = -1, int32_t lw = 7, bool preload = false,
              uint32_t flags = 0)
    {
        return engine->PlaybackTimeline(id, start, end, lw, SNvVideoResolution{1280, 720, 1, 1, 1, 1, 0},
                                        preload, nullptr, flags);
    }
    bool Seek(int32_t id, int64_t t, int32_t lw = 7)
    {
        return engine->SeekTimeline(id, t, lw, SNvVideoResolution{1280, 720, 1, 1, 1, 1, 0}, 0);
    }
    bool Compile(int32_t id, int64_t start, int64_t end, const char* path = "/tmp/out.mp4",
                 uint32_t flags = 0)
    {
        return engine->CompileTimeline(id, start, end, QString::fromLatin1(path),
                                       SNvVideoResolution{1280, 720, 1, 1, 1, 1, 0}, SNvRational{25, 1}, {},
                                       flags);
    }

    FakeFactory factory;
    // Refers to the log inside factory, so it must be declared after factory. The callback writes
    // to the same log, which lets a test compare the order of requests and notices.
    CallLog& log = factory.log;
    RecordingEngineCallback callback{&factory.log};
    std::unique_ptr<CNvStreamingEngine> engine;
};

} // namespace vantrel::test
