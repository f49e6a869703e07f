// The streaming engine over recording components: its threads, pool sizes, video budgets, timeline
// ids, component stops and reclaims, and its event table.

#include "tests/engine/streaming/engine_fixture.h"

#include "engine/render/opengl/nv_opengl_context.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <thread>

using namespace vantrel::test;

TEST_F(EngineTest, ComponentsRunInNamedThreadsWithTheirPriorities)
{
    Make();
    EXPECT_EQ(factory.source->InitThreadName(), "Video Source Thread");
    EXPECT_EQ(factory.processor->InitThreadName(), "Video Processor Thread");
    EXPECT_EQ(factory.audio->InitThreadName(), "Audio Source Thread");
    // The casts give the three pointers one common type, which the braced list needs for its
    // element type to be deduced.
    for (FakeComponent* c :
         {static_cast<FakeComponent*>(factory.source), static_cast<FakeComponent*>(factory.processor),
          static_cast<FakeComponent*>(factory.audio)})
        EXPECT_EQ(c->InitThreadPriority(), NV_THREAD_PRIORITY_INHERIT);
    EXPECT_EQ(factory.source->objectName().toStdString(), "video source");
    EXPECT_EQ(factory.processor->objectName().toStdString(), "video processor");
    EXPECT_EQ(factory.audio->objectName().toStdString(), "audio source");
    EXPECT_EQ(factory.output->ThreadName(), "Output Thread");
    EXPECT_EQ(factory.output->ThreadPriority(), NV_THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_EQ(engine->CaptureDeviceCount(), 2);

    // The file writer appears at the first export, in its own thread, initialised with event 1000.
    EXPECT_EQ(factory.writer, nullptr);
    ASSERT_TRUE(engine->PrepareFileWriter());
    // The writer initialises on its own thread; the names and priority below can be read once that
    // request has been handled.
    Flush(factory.writer);
    EXPECT_EQ(factory.writer->InitThreadName(), "File Writer Thread");
    EXPECT_EQ(factory.writer->objectName().toStdString(), "file writer");
    EXPECT_EQ(factory.writer->InitThreadPriority(), NV_THREAD_PRIORITY_INHERIT);
}

TEST_F(EngineTest, TheStopperThreadAppearsWithTheFirstAsynchronousStop)
{
    Make(NV_ENGINE_FLAG_ASYNC_STOP | NV_ENGINE_FLAG_NO_CAPTURE_DEVICES);
    EXPECT_EQ(engine->CaptureDeviceCount(), 0);
    const int32_t id = AddTimeline();
    // The seek takes the engine out of the stopped state, so there is something for the stop to
    // end. The Stopper must still be absent after it.
    ASSERT_TRUE(Seek(id, 0));
    EXPECT_EQ(engine->StateManager()->StopperThread(), nullptr);
    engine->Stop(NV_STOP_FLAG_ASYNC);
    ASSERT_NE(engine->StateManager()->StopperThread(), nullptr);
    EXPECT_EQ(engine->StateManager()->StopperThread()->objectName().toStdString(), "Stopper");
    EXPECT_EQ(engine->StateManager()->StopperThread()->priority(), NV_THREAD_PRIORITY_INHERIT);
    // The asynchronous stop returns before it is complete. Reading the state without pumping could
    // still find the engine on its way to stopped.
    ASSERT_TRUE(PumpUntil([&] { return !engine->StateManager()->IsAsyncStopping(); }));
    EXPECT_EQ(engine->GetState(), NV_STREAMING_STATE_STOPPED);
}

TEST(EnginePoolSize, ComputedInSixtyFourBitsFromTheConfiguredSize)
{
    // One frame of each size at four bytes a pixel: 1920 * 1080 * 4 = 8294400 and 3840 * 2160 * 4
    // = 33177600. In the table 829440000 bytes make 100 frames, of which kind 1 gets 33, kind 4
    // gets 50, kind 8 the remaining 17 and kind 2 none. 4294967296000 bytes make 517815 whole
    // frames, a third of which is 172605. With the UHD flag 33177600000 bytes make 1000 frames,
    // giving 500 and 333.
    const uint64_t hd = 8294400;
    const uint64_t uhd = 33177600;
    struct
    {
        uint64_t pool;
        uint32_t flags;
        int32_t kind;
        uint64_t expected;
    } cases[] = {
        {829440000, 0, 1, 33 * hd},
        {829440000, 0, 4, 50 * hd},
        {829440000, 0, 8, 17 * hd},
        {829440000, 0, 2, 0},
        // Exactly ten frames or less: the default rule.
        {82944000, 0, 1, NvDefaultPoolSize(1, 0)},
        {829440000, NV_ENGINE_FLAG_LARGE_FRAMES, 4, NvDefaultPoolSize(4, NV_ENGINE_FLAG_LARGE_FRAMES)},
        {829440000, NV_ENGINE_FLAG_LARGER_FRAMES, 1, NvDefaultPoolSize(1, NV_ENGINE_FLAG_LARGER_FRAMES)},
        {0, 0, 4, NvDefaultPoolSize(4, 0)},
        // Beyond 32 bits, stored and multiplied without wrapping.
        {4294967296000ull, 0, 1, 172605 * hd},
        {33177600000ull, NV_ENGINE_FLAG_UHD_POOL_FRAMES, 4, 500 * uhd},
        {33177600000ull, NV_ENGINE_FLAG_UHD_POOL_FRAMES, 1, 333 * uhd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pool << " flags " << c.flags << " kind " << c.kind);
        EXPECT_EQ(NvEnginePoolSize(c.pool, c.flags, c.kind), c.expected);
    }
}

TEST(EnginePoolSize, OnlyAPositiveDecimalNumberIsTakenFromTheEnvironment)
{
    // The rules are stricter than strtoull, which would skip the leading space, take "-5" by
    // wrapping it and stop quietly at the letters of "12abc". The last number does not fit in 64
    // bits and must be refused, not clamped. Each refused text yields 0 together with a warning.
    struct
    {
        const char* text;
        uint64_t expected;
        bool warned;
    } cases[] = {
        {"829440000", 829440000, false},
        {"4294967296000", 4294967296000ull, false},
        {"", 0, false},
        {"0", 0, true},
        {"-5", 0, true},
        {"12abc", 0, true},
        {"0x100000", 0, true},
        {" 100", 0, true},
        {"99999999999999999999999", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        setenv("NV_ENGINE_POOL_SIZE_IN_BYTE", c.text, 1);
        // A new capture for each case keeps one case's warning from counting for the next.
        CapturedStderr err;
        EXPECT_EQ(NvReadEnginePoolSizeVariable(), c.expected);
        EXPECT_EQ(err.Take().contains("Ignoring NV_ENGINE_POOL_SIZE_IN_BYTE"), c.warned);
    }
    // The environment belongs to the whole process, so a value left behind would reach engines
    // made by later tests.
    unsetenv("NV_ENGINE_POOL_SIZE_IN_BYTE");
}

TEST_F(EngineTest, ThePoolSizeVariableIsReadWhenTheEngineIsMade)
{
    setenv("NV_ENGINE_POOL_SIZE_IN_BYTE", "4294967296000", 1);
    Make();
    // The variable is gone before the size is asked for, so the answer has to come from what the
    // engine stored while it was being made.
    unsetenv("NV_ENGINE_POOL_SIZE_IN_BYTE");
    EXPECT_EQ(engine->GetPoolSize(NV_POOL_KIND_VIDEO_SOURCE), 172605ull * 8294400);
}

TEST_F(EngineTest, VideoBudgetBySizeKindAndFlags)
{
    Make();
    // The table pins both sides of a size limit: 1920x1080 previews with 6 frames, while eight
    // more lines bring the budget down to 4. Exports get 3 at that size and 2 at 3840x2160, and
    // the reduced setting lowers the preview to 2 and the large export to 1.
    struct
    {
        int32_t width;
        int32_t height;
        bool compile;
        bool reduced;
        int32_t budget;
    } cases[] = {
        {1920, 1080, false, false, 6}, {1920, 1088, false, false, 4}, {1920, 1080, false, true, 2},
        {1920, 1080, true, false, 3},  {3840, 2160, true, false, 2},  {3840, 2160, true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " compile " << c.compile);
        ASSERT_TRUE(engine->SetupVideoPipeline(c.width, c.height, c.compile, c.reduced));
        EXPECT_EQ(engine->GetVideoBudget(), c.budget);
        // Setting up the pipeline refills the credits, so a full budget is free to take.
        EXPECT_EQ(engine->GetVideoCredits(), c.budget);
    }
    // Refused unless stopped.
    const int32_t id = AddTimeline();
    ASSERT_TRUE(Seek(id, 0));
    CapturedStderr err;
    EXPECT_FALSE(engine->SetupVideoPipeline(1920, 1080, false, false));
    EXPECT_TRUE(err.Take().contains("Setup video pipeline while not in stopped state!"));
    engine->Stop(0);
    // The last case of the table left a budget of 1, so the 6 shows that it was set again for the
    // 1280x720 timeline.
    EXPECT_EQ(engine->GetVideoBudget(), 6);
}

// The flag halves the preview budget from 6 to 3. The export budget at this size is 3 without the
// flag as well, and must not be lowered further.
TEST_F(EngineTest, LowPreviewBudgetFlagKeepsThreeFramesInFlight)
{
    Make(NV_ENGINE_FLAG_LOW_PREVIEW_BUDGET);
    ASSERT_TRUE(engine->SetupVideoPipeline(1920, 1080, false, false));
    EXPECT_EQ(engine->GetVideoBudget(), 3);
    ASSERT_TRUE(engine->SetupVideoPipeline(1920, 1080, true, false));
    EXPECT_EQ(engine->GetVideoBudget(), 3);
}

TEST_F(EngineTest, TimelineIdsWrapWithoutOverflowAndSkipIdsInUse)
{
    Make();
    // INT_MAX itself is still a valid id. The one after it must be 1: adding one would overflow a
    // signed int, and 0 is refused as an id.
    engine->SetNextTimelineId(INT_MAX);
    EXPECT_EQ(engine->AllocateTimelineId(), INT_MAX);
    EXPECT_EQ(engine->AllocateTimelineId(), 1);

    // With 1 registered, the wrap goes on to 2.
    engine->SetNextTimelineId(1);
    const int32_t first = AddTimeline();
    ASSERT_EQ(first, 1);
    engine->SetNextTimelineId(INT_MAX);
    EXPECT_EQ(engine->AllocateTimelineId(), INT_MAX);
    EXPECT_EQ(engine->AllocateTimelineId(), 2);
}

TEST_F(EngineTest, AddingUnderARegisteredIdFailsAndKeepsTheTimeline)
{
    Make();
    const int32_t id = AddTimeline();
    CNvEngineTimeline* kept = engine->GetEngineTimeline(id);
    ASSERT_NE(kept, nullptr);
    // A different size from the registered 1280x720 timeline, so a replacement would show in the
    // width checked below.
    auto other = TenSecondDescription(640, 360);
    CapturedStderr err;
    EXPECT_FALSE(engine->AddEngineTimeline(other.get(), id));
    EXPECT_TRUE(err.Take().contains("is already in use"));
    EXPECT_EQ(engine->GetEngineTimeline(id), kept);
    EXPECT_EQ(kept->VideoResolution().width, 1280);
    // A missing description and the id 0 are refused too, whether or not the id is taken.
    EXPECT_FALSE(engine->AddEngineTimeline(nullptr, 99));
    EXPECT_FALSE(engine->AddEngineTimeline(other.get(), 0));
}

TEST_F(EngineTest, DestroyingAnUnknownIdStopsFirstThenLogs)
{
    Make();
    const int32_t id = AddTimeline();
    ASSERT_TRUE(Seek(id, 0));
    CapturedStderr err;
    // No timeline has this id, yet the running seek must be stopped before the id is looked up.
    // The registered timeline stays in place and can still be destroyed afterwards.
    engine->DestroyEngineTimeline(id + 100);
    EXPECT_TRUE(err.Take().contains("Try to destory invalid timeline!"));
    EXPECT_EQ(engine->GetState(), NV_STREAMING_STATE_STOPPED);
    EXPECT_EQ(log.Count("source 2000 kind 0"), 1);
    EXPECT_NE(engine->GetEngineTimeline(id), nullptr);
    engine->DestroyEngineTimeline(id);
    EXPECT_EQ(engine->GetEngineTimeline(id), nullptr);
}

TEST_F(EngineTest, ReclaimReachesTheComponentsOfTheMask)
{
    Make();
    // The writer does not exist until it is prepared, and the mask value 8 needs it as a target.
    ASSERT_TRUE(engine->PrepareFileWriter());
    // Each component has one bit: 1 the source, 2 the audio source, 4 the processor and 8 the
    // writer. So 15 reaches the four of them and 0 none, and the single-bit cases show that no
    // component answers to another's bit.
    struct
    {
        uint32_t mask;
        bool source, audio, processor, writer;
    } cases[] = {
        {1, true, false, false, false}, {2, false, true, false, false}, {4, false, false, true, false},
        {8, false, false, false, true}, {15, true, true, true, true},   {0, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        log.Clear();
        engine->ReclaimResources(c.mask, 1, false);
        // The requests are handled on the components' threads, so counting before they are through
        // could miss an entry, or let it slip into the next case.
        FlushComponents();
        EXPECT_EQ(log.Count("source 2000 kind 1 flags 1"), c.source ? 1 : 0);
        EXPECT_EQ(log.Count("audio 2000 kind 1 flags 1"), c.audio ? 1 : 0);
        EXPECT_EQ(log.Count("processor 2000 kind 1 flags 1"), c.processor ? 1 : 0);
        EXPECT_EQ(log.Count("writer 2000 kind 1 flags 1"), c.writer ? 1 : 0);
    }
}

TEST_F(EngineTest, AComponentThatDoesNotAnswerIsReportedAndWaitedFor)
{
    Make();
    const int32_t id = AddTimeline();
    ASSERT_TRUE(Seek(id, 0));
    factory.source->HoldRequests(true);
    engine->SetComponentAnswerWait(20);
    // The source answers only once the engine has reported it (5 s in the editor, 20 ms here), so a
    // loaded machine cannot answer first, and the engine must go on waiting after its report.
    CapturedStderr err;
    // The wait of 20 ms set above appears in the message as 0.02 seconds.
    const QByteArray report =
        "Unable to stop streaming component video source within 0.02 seconds. System may freeze!";
    std::atomic<bool> reported{false};
    // Starts at -1, so a count that was not taken cannot pass for the expected 0.
    std::atomic<int> processorStopsBeforeTheAnswer{-1};
    // Stop blocks this thread until the source answers, so the answer has to be released from
    // another one.
    std::thread releaser([&] {
        // Bounded only so that an engine that never reports fails the test instead of hanging it.
        for (int waited = 0; waited < 60000 && !err.Peek().contains(report); waited += 2)
            NvSleepMilliseconds(2);
        reported = err.Peek().contains(report);
        // Gives an engine that wrongly goes on after its report the time to reach the processor.
        // The count is then taken before the source is released; after that, a stop of the
        // processor would be legitimate.
        NvSleepMilliseconds(50);
        processorStopsBeforeTheAnswer = log.Count("processor 2000 kind 0");
        factory.source->ReleaseHeldRequests();
    });
    engine->Stop(0);
    // The thread works on local variables of this test, so it must have ended before they are read
    // and before they go out of scope.
    releaser.join();
    EXPECT_TRUE(reported);
    EXPECT_EQ(engine->GetState(), NV_STREAMING_STATE_STOPPED);
    // The rest of the stop waited for the answer, and went on after it.
    EXPECT_EQ(processorStopsBeforeTheAnswer, 0);
    EXPECT_EQ(log.Count("processor 2000 kind 0"), 1);
}

namespace {

// A video source that makes a GL context as it ends, on its own thread: the context asks the GUI
// thread for its offscreen surface while the GUI thread is ending the engine.
class CContextMakingSource : public FakeVideoSource
{
public:
    CContextMakingSource(CallLog* log, INvStreamingEngineHost* engine, std::atomic<int>* made)
        : FakeVideoSource(log, engine), m_made(made)
    {
    }
    ~CContextMakingSource() override
    {
        CNvOpenGLContext context;
        // Stores 1 when the context was made and 0 when it was not. The test starts from -1, so a
        // destructor that did not run can be told apart from a failed context.
        m_made->store(context.Create() ? 1 : 0);
    }

private:
    std::atomic<int>* m_made;
};

} // namespace

TEST_F(EngineTest, EndingTheEngineServesTheSurfaceOfAComponentMakingItsContext)
{
    std::atomic<int> made{-1};
    // Has to be set before Make, because the engine asks the factory for its source while it is
    // being made.
    factory.makeSource = [&made](CallLog* l, INvStreamingEngineHost* host) {
        return new CContextMakingSource(l, host, &made);
    };
    Make();
    const int32_t id = AddTimeline();
    ASSERT_TRUE(Seek(id, 0));
    CapturedStderr err;
    // The engine is ended here and not in TearDown, so that the result and the error output can
    // still be checked. This is the GUI thread, and it must go on serving surface requests while
    // it waits for the source's thread to finish; otherwise the source's context could not be
    // made.
    engine.reset();
    EXPECT_EQ(made.load(), 1);
    EXPECT_FALSE(err.Take().contains("did not create the offscreen surface in time"));
}

TEST_F(EngineTest, StatusesReachTheirCallbackSlots)
{
    Make();
    const int32_t id = AddTimeline();
    // Several notices carry the id of the timeline being played, so one has to be playing before
    // they are posted.
    ASSERT_TRUE(Play(id));
    // Hands out the notices of the playback's own start, so they do not mix with those of the
    // first case.
    Deliver();
    // Which of the two values is passed on depends on the code: 11 tells the second, 15 the first.
    // For code 12 the second value chooses the slot, so 55 with 0 goes to the coarse progress and
    // 5523 with 1 to the fine one. Codes 17 and 18 share a slot and differ in the last argument, 1
    // or 0.
    struct
    {
        int32_t code;
        int64_t value;
        int64_t value2;
        std::string expected; // empty: nothing
    } cases[] = {
        {11, 0, 400, "cb OnPlaybackPosition " + std::to_string(id) + " 400"},
        {12, 55, 0, "cb OnCompileProgress " + std::to_string(id) + " 55"},
        {12, 5523, 1, "cb OnCompileProgressFine " + std::to_string(id) + " 5523"},
        {14, 0, 0, "cb OnFirstVideoFramePresented " + std::to_string(id)},
        {15, 3, 0, "cb OnTimelineFileError " + std::to_string(id) + " 3"},
        {16, 1, 0, "cb OnFileError 1"},
        {17, 0, 40, "cb OnOutputDelay " + std::to_string(id) + " 40 1"},
        {18, 0, 30, "cb OnOutputDelay " + std::to_string(id) + " 30 0"},
        {19, 5, 700, "cb OnSeekCompleted 5 700"},
        {8, 0, 0, ""},
        // Capture notices, each to its slot.
        {0, 2, 0, "cb OnCaptureDeviceStarted 2"},
        {1, 2, 0, "cb OnCaptureDeviceStopped 2"},
        {2, 2, -2040106990, "cb OnCaptureDeviceError 2 -2040106990"},
        {3, 1, 9, "cb OnCaptureDeviceNotice 1 9"},
        {4, 2, 0, "cb OnCaptureDeviceReserved 2"},
        {5, 2, 0, "cb OnCaptureRecordingFinished 2"},
        {6, 2, 0, "cb OnCaptureRecordingFailed 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        log.Clear();
        // The path is passed with each code, though no expected line contains it.
        engine->PostStatus(c.code, c.value, c.value2, QStringLiteral("/x.mp4"));
        Deliver();
        const auto lines = log.With("cb ");
        if (c.expected.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            // Fatal on purpose: the next line reads the first entry, which has to exist.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.expected);
        }
    }
    // Status 9: the playback stops, then its end is told.
    log.Clear();
    engine->NotifyPlaybackEnd();
    Deliver();
    const auto lines = log.With("cb ");
    // The order matters to a program that starts something new on reaching the end: by then it has
    // been told of the stopped state and the stopped playback.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "cb OnStreamingEngineStateChanged 0");
    EXPECT_EQ(lines[1], "cb OnPlaybackStopped " + std::to_string(id));
    EXPECT_EQ(lines[2], "cb OnPlaybackReachedEnd " + std::to_string(id));
}

TEST_F(EngineTest, UnknownEventTypesAreLoggedAndDropped)
{
    Make();
    CapturedStderr err;
    // An event type the engine has no handler for. It must leave a message in the error output and
    // reach no callback.
    engine->PostEngineEvent(new CNvEvent(2999));
    Deliver();
    EXPECT_TRUE(err.Take().contains("Invalid engine event type!"));
    EXPECT_TRUE(log.With("cb ").empty());
}

TEST_F(EngineTest, CreditsAreBoundedAndWakeTheirSources)
{
    Make();
    int taken = 0;
    // Credits are taken and returned on the threads of the components that do so in a running
    // engine. The loop ends at the first refusal, so the count is the number of credits that were
    // free.
    RunOn(factory.source, [&] {
        while (engine->TryTakeVideoCredit())
            ++taken;
    });
    // A new engine already has the 6 credits of a 1920x1080 preview, before any pipeline is set
    // up.
    EXPECT_EQ(taken, 6);
    EXPECT_EQ(engine->GetVideoCredits(), 0);
    RunOn(factory.processor, [&] { engine->ReturnVideoCredit(); });
    // The returned credit wakes the source through an event on its own thread, which must be
    // handled before the counter is read.
    Flush(factory.source);
    EXPECT_EQ(factory.source->creditEvents.load(), 1);
    int audioTaken = 0;
    RunOn(factory.audio, [&] {
        while (engine->TryTakeAudioCredit())
            ++audioTaken;
        // Returned after the loop has used up the credits, so exactly one is left at the end and
        // the audio source is woken once.
        engine->ReturnAudioCredit();
    });
    Flush(factory.audio);
    EXPECT_EQ(audioTaken, 14);
    EXPECT_EQ(factory.audio->creditEvents.load(), 1);
    EXPECT_EQ(engine->GetAudioCredits(), 1);
}

TEST_F(EngineTest, RequestsFromOtherThreadsAreRefused)
{
    Make();
    const int32_t id = AddTimeline();
    CapturedStderr err;
    // Starts as true, so the false checked below has to come from the refused request.
    bool played = true;
    RunOn(factory.source, [&] { played = Play(id); });
    EXPECT_FALSE(played);
    EXPECT_TRUE(err.Take().contains("must be called on the GUI thread!"));
    // The refusal must come before any change of state; a half-started playback would show here.
    EXPECT_EQ(engine->GetState(), NV_STREAMING_STATE_STOPPED);
}
