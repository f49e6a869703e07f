// Requests through the state manager: validation, the values the components are started with, the
// state notices the callback sees, preloading, stops parked behind the Stopper, and the credits
// after every stop.

#include "tests/engine/streaming/engine_fixture.h"

#include <thread>

using namespace vantrel::test;

namespace {
std::string Id(int32_t id)
{
    return std::to_string(id);
}
} // namespace

// Each refusal must leave its reason on stderr, return false and keep the engine stopped. The log
// is checked once at the end for the whole table.
TEST_F(EngineTest, RefusedRequestsSayWhyAndChangeNothing)
{
    Make();
    const int32_t id = AddTimeline();
    auto emptyDescription = std::make_unique<CNvEngineTimelineDesc>(
        SNvVideoResolution{1280, 720, 1, 1, 1, 1, 0}, SNvRational{25, 1}, 1, 44100, 2, nullptr);
    const int32_t empty = engine->AllocateTimelineId();
    // The engine gets a bare pointer; the description stays owned by this test until it ends.
    ASSERT_TRUE(engine->AddEngineTimeline(emptyDescription.get(), empty));
    // The timeline lasts 10000000 microseconds. A playback must start before that point, whereas a
    // seek may land exactly on it, so the seek row goes one past. The ids at id + 50 were never
    // allocated here.
    struct
    {
        const char* what;
        std::function<bool()> request;
        const char* text;
    } cases[] = {
        {"unknown playback", [&] { return Play(id + 50); }, "Invalid timeline id="},
        {"empty", [&] { return Play(empty); }, "Timeline is empty!"},
        {"negative start", [&] { return Play(id, -1); }, "start time out of bound!"},
        {"start at duration", [&] { return Play(id, 10000000); }, "start time out of bound!"},
        {"end equals start", [&] { return Play(id, 5000, 5000); },
         "end time is less than or equal to start time!"},
        {"unknown seek", [&] { return Seek(id + 50, 0); }, "Invalid timeline id="},
        {"seek before 0", [&] { return Seek(id, -1); }, "timestamp out of bound!"},
        {"seek past the end", [&] { return Seek(id, 10000001); }, "timestamp out of bound!"},
        {"empty path", [&] { return Compile(id, 0, 1000, ""); }, "Empty AV file path!"},
        {"unknown compile", [&] { return Compile(id + 50, 0, 1000); }, "Invalid timeline id="},
        {"compile start past the end", [&] { return Compile(id, 10100000, 20000000); },
         "start time out of bound!"},
        {"compile negative end", [&] { return Compile(id, 0, -1); },
         "end time is less than or equal to start time!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each row, so that a message from an earlier row cannot satisfy a later
        // one.
        CapturedStderr err;
        EXPECT_FALSE(c.request());
        EXPECT_TRUE(err.Take().contains(c.text));
        EXPECT_EQ(engine->GetState(), NV_STREAMING_STATE_STOPPED);
    }
    // The components do their work on their own threads. Without the flush a wrongly posted start
    // could still be waiting, and the empty log would prove nothing.
    FlushComponents();
    EXPECT_TRUE(log.With("source 1011").empty());
    EXPECT_TRUE(log.With("cb ").empty());
    // A seek at exactly the duration is accepted.
    EXPECT_TRUE(Seek(id, 10000000));
}

TEST_F(EngineTest, ACompileIsRefusedWithoutAFileWriter)
{
    factory.makeWriter = false;
    Make();
    const int32_t id = AddTimeline();
    CapturedStderr err;
    // The same timeline and a range that is in bounds, so the writer that could not be made is
    // what refuses the request.
    EXPECT_FALSE(Compile(id, 0, 1000));
    EXPECT_TRUE(err.Take().contains("PrepareFileWriter() failed!"));
}

TEST_F(EngineTest, RequestsDuringAStopAreRefused)
{
    Make();
    const int32_t id = AddTimeline();
    ASSERT_TRUE(Play(id));
    // Both begin as true: the checks for false then also fail if the notice never came and the
    // requests were never tried.
    bool played = true;
    bool sought = true;
    // The notice for state 0 is sent from inside Stop, which lets the test make its requests while
    // the stop is still under way.
    callback.onStateChanged = [&](int32_t state) {
        if (state == 0) {
            played = Play(id);
            sought = Seek(id, 0);
        }
    };
    CapturedStderr err;
    engine->Stop(0);
    // The lambda refers to locals of this test and must not outlive them.
    callback.onStateChanged = nullptr;
    const QByteArray text = err.Take();
    EXPECT_FALSE(played);
    EXPECT_FALSE(sought);
    EXPECT_TRUE(text.contains("You can't playback timeline while streaming engine is being stopped!"));
    EXPECT_TRUE(text.contains("You can't seek timeline while streaming engine is being stopped!"));
    EXPECT_EQ(engine->GetState(), NV_STREAMING_STATE_STOPPED);
}

TEST_F(EngineTest, PlaybackEndIsClampedToTheDuration)
{
    Make();
    const int32_t id = AddTimeline();
    // A negative end means play to the end, an end past the duration is cut to it, and one inside
    // it is kept.
    struct
    {
        int64_t end;
        int64_t started;
    } cases[] = {{-1, 10000000}, {20000000, 10000000}, {5000000, 5000000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        // Clearing here and stopping at the end of the round make the exact comparisons below
        // apply to a single playback.
        log.Clear();
        ASSERT_TRUE(Play(id, 1000, c.end));
        // The source and the audio source log from their own threads, so both are flushed before
        // the log is read.
        Flush(factory.source);
        Flush(factory.audio);
        EXPECT_EQ(log.With("source 1011"),
                  std::vector<std::string>{"source 1011 id " + Id(id) + " start 1000 end " +
                                           std::to_string(c.started) + " flags 0"});
        EXPECT_EQ(log.With("audio 1002"),
                  std::vector<std::string>{"audio 1002 id " + Id(id) + " start 1000 end " +
                                           std::to_string(c.started)});
        EXPECT_EQ(log.Count("output start 1000"), 1);
        engine->Stop(0);
    }
    // Bit 0: neither the output nor the audio source.
    log.Clear();
    ASSERT_TRUE(Play(id, 0, -1, 7, false, NV_PLAYBACK_FLAG_NO_OUTPUT));
    Flush(factory.source);
    Flush(factory.audio);
    EXPECT_EQ(log.Count("source 1011"), 1);
    EXPECT_EQ(log.Count("audio 1002"), 0);
    EXPECT_EQ(log.Count("output start"), 0);
}

// The requested start is moved back to a block boundary. At 44100 Hz, 1000000 microseconds is
// sample 44100; the last multiple of 1024 not above it is 44032, which is 998458 microseconds
// after rounding down. The end stays as requested.
TEST_F(EngineTest, ACompileStartsOnAWholeAudioBlock)
{
    Make();
    const int32_t id = AddTimeline(1280, 720, 44100);
    struct
    {
        uint32_t flags;
        // The source gets 64 for a plain compile, and each mode adds one bit to it: 96 is 64 + 32
        // and 2112 is 64 + 2048.
        int32_t startFlags;
    } cases[] = {{0, 64}, {NV_COMPILE_FLAG_SOURCE_MODE_A, 96}, {NV_COMPILE_FLAG_SOURCE_MODE_B, 2112}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        log.Clear();
        ASSERT_TRUE(Compile(id, 1000000, 5000000, "/tmp/out.mp4", c.flags));
        EXPECT_EQ(engine->GetState(), NV_STREAMING_STATE_COMPILING);
        EXPECT_EQ(engine->GetVideoBudget(), 3);
        FlushComponents();
        EXPECT_EQ(log.With("source 1011"),
                  std::vector<std::string>{"source 1011 id " + Id(id) + " start 998458 end 5000000 flags " +
                                           std::to_string(c.startFlags)});
        EXPECT_EQ(log.Count("writer start /tmp/out.mp4 998458 5000000"), 1);
        EXPECT_EQ(log.Count("audio 1002 id " + Id(id) + " start 998458"), 1);
        ASSERT_NE(engine->StateManager()->RetainedCompileRequest(), nullptr);
        // The retained request holds the moved start, the same value that the source, the writer
        // and the audio source were given.
        EXPECT_EQ(engine->StateManager()->RetainedCompileRequest()->start, 998458);
        engine->Stop(0);
    }
}

TEST_F(EngineTest, TheCallbackSeesLegalStateSequences)
{
    Make();
    const int32_t id = AddTimeline();
    ASSERT_TRUE(Play(id));
    engine->Stop(0);
    engine->Stop(0); // nothing to stop: no notice
    ASSERT_TRUE(Seek(id, 100));
    ASSERT_TRUE(Seek(id, 200)); // a seek during a seek is only queued
    ASSERT_TRUE(Play(id));      // stops the seek without a notice, then plays
    ASSERT_TRUE(Seek(id, 300)); // stops the playback: it was playing
    engine->Stop(0);
    Deliver();
    // State 3 is playing, 4 is seeking and 0 is stopped. Going straight from one activity to
    // another sends no 0 in between: the second Play gives only a 3, and the last Seek gives the
    // playback's stop followed by a 4. Only the explicit stops give a 0.
    const std::vector<std::string> expected = {
        "cb OnStreamingEngineStateChanged 3", "cb OnStreamingEngineStateChanged 0",
        "cb OnPlaybackStopped " + Id(id),     "cb OnStreamingEngineStateChanged 4",
        "cb OnStreamingEngineStateChanged 3", "cb OnPlaybackStopped " + Id(id),
        "cb OnStreamingEngineStateChanged 4", "cb OnStreamingEngineStateChanged 0",
    };
    EXPECT_EQ(log.With("cb "), expected);
    Flush(factory.source);
    // All three seeks reach the source although the callback saw only two changes to seeking.
    EXPECT_EQ(log.Count("source seek id " + Id(id)), 3);
}

TEST_F(EngineTest, PreloadingStartsTheComponentsWhenItCompletes)
{
    Make();
    const int32_t id = AddTimeline();
    // The last argument asks for preloading. The 9 travels with the request and shows up as lw 9
    // at the processor.
    ASSERT_TRUE(Play(id, 0, -1, 9, true));
    Flush(factory.processor);
    FlushComponents();
    EXPECT_EQ(log.Count("processor 1001 id " + Id(id) + " lw 9"), 1);
    // The processor has its preload request, but its completion has not been delivered to the
    // engine yet, so no source may have been started.
    EXPECT_EQ(log.Count("source 1011"), 0);
    Deliver();
    // Delivering the completion is what posts the start requests, so the components need a second
    // flush before the log is read.
    FlushComponents();
    EXPECT_EQ(log.Count("source 1011 id " + Id(id)), 1);
    EXPECT_EQ(log.Count("audio 1002 id " + Id(id)), 1);
    EXPECT_EQ(log.Count("output start 0"), 1);
    EXPECT_EQ(log.Count("cb OnPlaybackPreloadCompleted " + Id(id)), 1);
}

TEST_F(EngineTest, AMismatchedPreloadCompletionStartsNothing)
{
    Make();
    // The fake processor will answer the preload with details that do not match the playback.
    factory.processor->preload.store(FakeVideoProcessor::Preload::AnswerMismatched);
    const int32_t id = AddTimeline();
    ASSERT_TRUE(Play(id, 0, -1, 9, true));
    Flush(factory.processor);
    CapturedStderr err;
    Deliver();
    FlushComponents();
    EXPECT_TRUE(err.Take().contains("Playback information mismatch for preload completion notification!"));
    EXPECT_EQ(log.Count("source 1011"), 0);
    EXPECT_EQ(log.Count("output start"), 0);
    EXPECT_EQ(log.Count("cb OnPlaybackPreloadCompleted"), 0);
    // The mismatched answer is dropped without ending the playback: the engine stays in the
    // playing state with no component started.
    EXPECT_EQ(engine->GetState(), NV_STREAMING_STATE_PLAYING);
}

// The end of a playback that is handed over by a stop's reset (the stop came first) still reaches
// the application, but must not start a second stop from inside the first one.
TEST_F(EngineTest, APlaybackEndHandledDuringAStopIsToldWithoutASecondStop)
{
    Make();
    const int32_t id = AddTimeline();
    ASSERT_TRUE(Play(id));
    // Draining the start notice before clearing leaves only what the end and the stop cause in the
    // log.
    Deliver();
    log.Clear();
    engine->NotifyPlaybackEnd(); // queued, not handled yet
    engine->Stop(0);
    Deliver();
    const std::vector<std::string> expected = {
        "cb OnPlaybackReachedEnd " + Id(id),
        "cb OnStreamingEngineStateChanged 0",
        "cb OnPlaybackStopped " + Id(id),
    };
    EXPECT_EQ(log.With("cb "), expected);
    EXPECT_EQ(engine->GetState(), NV_STREAMING_STATE_STOPPED);
}

TEST_F(EngineTest, WithAsyncStopsRequestsParkBehindTheStopper)
{
    Make(NV_ENGINE_FLAG_ASYNC_STOP);
    const int32_t id = AddTimeline();
    ASSERT_TRUE(Play(id, 1000));
    // While the source holds its requests the Stopper cannot finish, which keeps the stop open
    // long enough to park requests behind it.
    factory.source->HoldRequests(true);
    ASSERT_TRUE(Play(id, 2000)); // parked; the Stopper stops the first
    ASSERT_NE(engine->StateManager()->ParkedRequest(), nullptr);
    EXPECT_TRUE(engine->StateManager()->IsAsyncStopping());
    ASSERT_TRUE(Play(id, 3000)); // replaces the parked one
    // There is one parking place and it is typed as the base request. The cast is valid because
    // the last request parked was a playback.
    EXPECT_EQ(static_cast<const CNvStreamingEngineStateManager::PlaybackTimelineRequest*>(
                  engine->StateManager()->ParkedRequest())
                  ->start,
              3000);
    // The first playback has not finished stopping, so its state is still the one reported.
    EXPECT_EQ(engine->GetState(), NV_STREAMING_STATE_PLAYING);
    // Holding is switched off before the held requests are let go, so that later ones pass
    // straight through.
    factory.source->HoldRequests(false);
    factory.source->ReleaseHeldRequests();
    ASSERT_TRUE(PumpUntil([&] { return !engine->StateManager()->IsAsyncStopping(); }));
    FlushComponents();
    EXPECT_EQ(engine->GetState(), NV_STREAMING_STATE_PLAYING);
    EXPECT_EQ(log.Count("source 1011 id " + Id(id) + " start 1000"), 1);
    // The request for 2000 was replaced while parked and must never reach the source.
    EXPECT_EQ(log.Count("source 1011 id " + Id(id) + " start 2000"), 0);
    EXPECT_EQ(log.Count("source 1011 id " + Id(id) + " start 3000"), 1);
    EXPECT_EQ(engine->StateManager()->ParkedRequest(), nullptr);
    engine->Stop(0);
}

TEST_F(EngineTest, AParkedSeekRunsThenTheEngineStopsAgain)
{
    Make(NV_ENGINE_FLAG_ASYNC_STOP);
    const int32_t id = AddTimeline();
    ASSERT_TRUE(Play(id));
    factory.source->HoldRequests(true);
    ASSERT_TRUE(Seek(id, 500)); // parked behind the Stopper
    // A stop asked for while another is running does not discard the parked seek. It marks it with
    // stopAfter, so the seek runs first and the engine stops after it.
    engine->Stop(NV_STOP_FLAG_ASYNC);
    ASSERT_NE(engine->StateManager()->ParkedRequest(), nullptr);
    EXPECT_TRUE(engine->StateManager()->ParkedRequest()->stopAfter);
    factory.source->HoldRequests(false);
    factory.source->ReleaseHeldRequests();
    // Both conditions count: a finished Stopper alone does not show that the parked seek has been
    // run and stopped again.
    ASSERT_TRUE(PumpUntil([&] {
        return !engine->StateManager()->IsAsyncStopping() && engine->GetState() == NV_STREAMING_STATE_STOPPED;
    }));
    Flush(factory.source);
    EXPECT_EQ(log.Count("source seek id " + Id(id) + " t 500"), 1);
    // The playback's end is told before the seek begins, and the single 0 comes from the stop
    // after the seek.
    const std::vector<std::string> expected = {
        "cb OnStreamingEngineStateChanged 3", "cb OnPlaybackStopped " + Id(id),
        "cb OnStreamingEngineStateChanged 4", "cb OnStreamingEngineStateChanged 0"};
    EXPECT_EQ(log.With("cb "), expected);
}

TEST_F(EngineTest, ASynchronousStopJoinsTheStopper)
{
    Make(NV_ENGINE_FLAG_ASYNC_STOP);
    const int32_t id = AddTimeline();
    ASSERT_TRUE(Play(id));
    factory.source->HoldRequests(true);
    ASSERT_TRUE(Seek(id, 700));
    ASSERT_TRUE(engine->StateManager()->IsAsyncStopping());
    // The stop below blocks this thread, so another one has to let the source go. The 50 ms give
    // the stop time to begin waiting on the Stopper first.
    std::thread releaser([&] {
        NvSleepMilliseconds(50);
        factory.source->HoldRequests(false);
        factory.source->ReleaseHeldRequests();
    });
    engine->Stop(0); // blocks until the Stopper is done, runs the parked seek, then stops it
    releaser.join();
    EXPECT_FALSE(engine->StateManager()->IsAsyncStopping());
    EXPECT_EQ(engine->GetState(), NV_STREAMING_STATE_STOPPED);
    Flush(factory.source);
    EXPECT_EQ(log.Count("source seek id " + Id(id) + " t 700"), 1);
    // Two stops reach the source, one for the playback and one for the parked seek.
    EXPECT_EQ(log.Count("source 2000 kind 0"), 2);
}

TEST_F(EngineTest, ALateSeekResultDuringAStopIsDroppedWithItsCredit)
{
    Make();
    const int32_t id = AddTimeline();
    ASSERT_TRUE(Seek(id, 1000, 5));
    CNvComPtr<INvVideoFrame> frame = SmallFrame();
    bool took = false;
    // Takes a credit from the source's thread, as for a picture still being processed when the
    // stop begins.
    RunOn(factory.source, [&] { took = engine->TryTakeVideoCredit(); });
    ASSERT_TRUE(took);
    CNvEngineTimeline* timeline = engine->GetEngineTimeline(id);
    // The hook runs when the processor receives a request during the stop, so the seek's result
    // arrives in the middle of it.
    factory.processor->onRequest = [&] {
        engine->OnProcessedVideoFrame(frame.Get(), 1000, timeline, 5, nullptr, 0);
    };
    int creditsAtStop = -1;
    int budgetAtStop = -1;
    // The values are read inside the notice because the reset that follows sets the credits afresh
    // and would hide a lost one.
    callback.onStateChanged = [&](int32_t state) {
        if (state == 0) {
            creditsAtStop = engine->GetVideoCredits();
            budgetAtStop = engine->GetVideoBudget();
        }
    };
    engine->Stop(0);
    factory.processor->onRequest = nullptr;
    callback.onStateChanged = nullptr;
    Deliver();
    EXPECT_EQ(log.Count("cb OnVideoFrameReady"), 0);
    EXPECT_EQ(log.Count("cb OnSeekCompleted"), 0);
    // The dropped picture must hand back its credit even though it is neither shown nor reported.
    EXPECT_EQ(creditsAtStop, budgetAtStop);
    EXPECT_EQ(engine->GetVideoCredits(), 6);
}

TEST_F(EngineTest, ASeekResultIsShownAndReported)
{
    Make();
    const int32_t id = AddTimeline();
    ASSERT_TRUE(Seek(id, 1000, 5));
    CNvComPtr<INvVideoFrame> frame = SmallFrame();
    CNvEngineTimeline* timeline = engine->GetEngineTimeline(id);
    // The engine expects a credit to have been taken for each picture it is handed. The 1000 and
    // the 5 repeat the seek's own values, which ties the result to that request.
    RunOn(factory.processor, [&] {
        ASSERT_TRUE(engine->TryTakeVideoCredit());
        engine->OnProcessedVideoFrame(frame.Get(), 1000, timeline, 5, nullptr, 0);
    });
    Deliver();
    EXPECT_EQ(log.Count("cb OnVideoFrameReady 1000 5"), 1);
    EXPECT_EQ(log.Count("cb OnSeekCompleted " + Id(id) + " 1000"), 1);
    // Once the picture has been shown its credit is back.
    EXPECT_EQ(engine->GetVideoCredits(), engine->GetVideoBudget());
}

// A late picture during playback sends the video source ahead to the clock's time, whatever the
// engine's flags; outside playback the source hears nothing.
TEST_F(EngineTest, LatePicturesDuringPlaybackSendTheVideoSourceAhead)
{
    Make();
    const int32_t id = AddTimeline();
    engine->NotifyVideoOutputDelay(240, 80000); // stopped
    Flush(factory.source);
    Deliver();
    EXPECT_EQ(log.Count("source 1022"), 0);
    log.Clear();

    ASSERT_TRUE(Play(id));
    FlushComponents();
    engine->NotifyVideoOutputDelay(240, 80000);
    Flush(factory.source);
    Deliver();
    // The delay is given in milliseconds and reaches the source in microseconds, 240 becoming
    // 240000, while the clock's time passes unchanged. The callback gets the 240 as it was given.
    EXPECT_EQ(log.Count("source 1022 delay 240000 t 80000"), 1);
    EXPECT_EQ(log.Count("cb OnOutputDelay " + Id(id) + " 240 1"), 1);
    engine->Stop(0);
}

TEST_F(EngineTest, CreditsAreBackAtTheBudgetBeforeEveryResetSetsThem)
{
    Make();
    const int32_t id = AddTimeline(1920, 1088);
    std::vector<std::pair<int, int>> seen;
    // Credits and budget are recorded at the stopped notice. After Stop returns they would already
    // have been reset, and a missing credit could not be seen.
    callback.onStateChanged = [&](int32_t state) {
        if (state == 0)
            seen.emplace_back(engine->GetVideoCredits(), engine->GetVideoBudget());
    };
    CNvComPtr<INvVideoFrame> frame = SmallFrame();
    CNvEngineTimeline* timeline = engine->GetEngineTimeline(id);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(Play(id));
        // Frames go to the output, which holds them until it stops.
        RunOn(factory.processor, [&] {
            // Takes credits until none is left, handing one picture over for each.
            while (engine->TryTakeVideoCredit())
                engine->OnProcessedVideoFrame(frame.Get(), 0, timeline, 7, nullptr, 0);
        });
        // Four pictures held and no credit left: the whole budget sits in the output, and every
        // round starts from the same four.
        EXPECT_EQ(factory.output->QueuedFrames(), 4);
        EXPECT_EQ(engine->GetVideoCredits(), 0);
        engine->Stop(0);
    }
    callback.onStateChanged = nullptr;
    // One record per round. Without this check the loop below would pass on an empty list.
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& s : seen)
        EXPECT_EQ(s.first, s.second);
}
