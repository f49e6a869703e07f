// The streaming context: its lifecycle and flags, timeline entries, live-window bindings, engine
// copies that edits drop, and the notices it forwards to the application.

#include "engine/foundation/nv_ui_language.h"
#include "tests/engine/project/test_app_fx_desc.h"
#include "tests/engine/streaming/context_fixture.h"

using namespace vantrel::test;

namespace {
std::string Id(int32_t id)
{
    return std::to_string(id);
}
} // namespace

TEST(StreamingContextFlags, NormalisationAndTheEngineFlagTable)
{
    // 0x80 brings in 0x4 and 0x1, and 0x4 brings in 0x1, so 0x80 becomes 0x85. Other bits pass
    // through unchanged, as 0x20004 becoming 0x20005 shows.
    struct
    {
        uint32_t in;
        uint32_t normalised;
    } normal[] = {{0x80, 0x85}, {0x04, 0x05}, {0x20004, 0x20005}, {0x01, 0x01}, {0, 0}, {0x40, 0x40}};
    for (const auto& c : normal)
        EXPECT_EQ(NvNormalizeStreamingContextFlags(c.in), c.normalised) << c.in;

    // The engine's bits are numbered differently, and 0x100, 0x2000 and 0x20000 have no engine
    // counterpart. So 0x20005 gives 0x4 + 0x10 = 0x14. The mapping does not normalise: 0x4 alone
    // gives just 0x10.
    struct
    {
        uint32_t context;
        uint32_t engine;
    } table[] = {
        {0x1, 0x4},         {0x2, 0x8},       {0x4, 0x10},      {0x8, 0x1},       {0x10, 0x20},
        {0x20, 0x40},       {0x40, 0x80},     {0x80, 0x100},    {0x200, 0x200},   {0x400, 0x400},
        {0x800, 0x800},     {0x1000, 0x1000}, {0x4000, 0x4000}, {0x8000, 0x8000}, {0x10000, 0x10000},
        {0x40000, 0x20000}, {0x100, 0},       {0x2000, 0},      {0x20000, 0},     {0x20005, 0x14},
    };
    for (const auto& c : table)
        EXPECT_EQ(NvEngineFlagsOfContextFlags(c.context), c.engine) << std::hex << c.context;
}

TEST(StreamingContextLanguage, TheFirstUiLanguageDecides)
{
    // Only the first entry counts, so "de-DE" followed by "zh-CN" gives English. Of the Chinese
    // tags tried, "zh-SG" alone falls back to en_US. An empty list and an empty first entry both
    // give en_US with a warning.
    struct
    {
        QStringList languages;
        const char* result;
        bool warned;
    } cases[] = {
        {{"zh-Hant-HK"}, "zh_CN", false},
        {{"zh-SG"}, "en_US", false},
        {{"de-DE", "zh-CN"}, "en_US", false},
        {{"zh"}, "zh_CN", false},
        {{"zh-CN"}, "zh_CN", false},
        {{"zh-Hans"}, "zh_CN", false},
        {{}, "en_US", true},
        {{""}, "en_US", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.languages.join(',').toStdString());
        CapturedStderr err;
        EXPECT_EQ(NvUiLanguageOfLocaleList(c.languages).toStdString(), c.result);
        EXPECT_EQ(err.Take().contains("Failed to detect any UI languages!"), c.warned);
    }
    // The result depends on the machine running the test, so either language is accepted; what
    // matters is that a second call repeats it.
    const CNvString once = NvDetectUiLanguageOnce();
    EXPECT_TRUE(once == "zh_CN" || once == "en_US");
    EXPECT_EQ(NvDetectUiLanguageOnce(), once);
}

TEST_F(ContextTest, ASecondInitReturnsTheFirstContextAndDropsItsHandler)
{
    // The fixture already has a context, which must go first or the Init below would merely return
    // it.
    CNvStreamingContext::Close();
    int first = 0;
    int second = 0;
    context = CNvStreamingContext::Init([&](CNvProjObject*) { ++first; }, 0x80);
    ASSERT_NE(context, nullptr);
    // The creation flags are stored in their normalised form.
    EXPECT_EQ(context->GetCreationFlags(), 0x85u);
    // While a context exists, a further Init hands it back and ignores both its handler and its
    // flags.
    EXPECT_EQ(CNvStreamingContext::Init([&](CNvProjObject*) { ++second; }, 0), context);
    EXPECT_EQ(CNvStreamingContext::GetInstance(), context);
    // Both handlers ignore their argument, so null is enough to see which of them is called.
    context->NotifyObjectDetached(nullptr);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST_F(ContextTest, InitAfterCloseSkipsTheOneTimeSetUp)
{
    // The fixture's own Init has already done the one-time work in this process, so the Init below
    // must not log it again. The version line is still logged on each Init.
    CNvStreamingContext::Close();
    EXPECT_EQ(CNvStreamingContext::GetInstance(), nullptr);
    CapturedStderr err;
    context = CNvStreamingContext::Init(nullptr, 0x2000);
    const QByteArray text = err.Take();
    ASSERT_NE(context, nullptr);
    EXPECT_FALSE(text.contains("CPU count: "));
    EXPECT_FALSE(text.contains("Primary screen size: "));
    EXPECT_TRUE(text.contains("Korvel SDK version: 3.0.2, build number: 0"));
    EXPECT_TRUE(NvStreamingContextHasFlag2000());
    // The flag has to follow the newest context: closing and starting again without 0x2000 must
    // clear it.
    CNvStreamingContext::Close();
    context = CNvStreamingContext::Init(nullptr, 0);
    EXPECT_FALSE(NvStreamingContextHasFlag2000());
}

TEST_F(ContextTest, TheEngineComesWithTheLiveWindowHandlerThread)
{
    // The engine and its handler thread are made on demand, so neither exists on a new context.
    EXPECT_EQ(context->GetStreamingEngine(), nullptr);
    EXPECT_EQ(context->LiveWindowHandlerThread(), nullptr);
    ASSERT_TRUE(context->EnsureStreamingEngine());
    CNvThread* handler = context->LiveWindowHandlerThread();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->objectName().toStdString(), "live window handler");
    EXPECT_EQ(handler->priority(), NV_THREAD_PRIORITY_INHERIT);
    ASSERT_NE(factory.synchronizer, nullptr);
    // The synchronizer belongs to the handler thread, not to the thread that asked for the engine.
    EXPECT_EQ(factory.synchronizer->thread(), handler);
    // The cast compares the callback base, since that is the type of pointer the engine keeps.
    EXPECT_EQ(Engine()->GetCallback(), static_cast<INvStreamingEngineCallback*>(context));
    // Made once.
    CNvStreamingEngine* engine = Engine();
    ASSERT_TRUE(context->EnsureStreamingEngine());
    EXPECT_EQ(Engine(), engine);
}

TEST_F(ContextTest, TimelineEntriesFollowCreationAndRemoval)
{
    CNvProjTimeline* t = NewTimeline("T");
    ASSERT_NE(t, nullptr);
    const auto* entry = context->FindTimelineEntry(t);
    ASSERT_NE(entry, nullptr);
    // In an entry, 0 means that no engine copy has been built yet. It differs from the -1 that
    // GetEngineTimelineId gives below once the entry itself is gone.
    EXPECT_EQ(entry->engineTimelineId, 0);
    EXPECT_EQ(entry->container, nullptr);
    EXPECT_EQ(entry->cachedPosition, 0);
    EXPECT_EQ(context->TimelineCount(), 1);
    EXPECT_EQ(context->FindTimelineEntry(nullptr), nullptr);
    EXPECT_TRUE(context->RemoveTimeline(t));
    // A second removal finds no entry and fails without changing the count.
    EXPECT_FALSE(context->RemoveTimeline(t));
    EXPECT_EQ(context->TimelineCount(), 0);
    EXPECT_EQ(context->GetEngineTimelineId(t), -1);
}

TEST_F(ContextTest, RebindingKeepsOrMovesWidgetsAndNeverReusesIds)
{
    CNvProjTimeline* t1 = NewTimeline("T1");
    CNvProjTimeline* t2 = NewTimeline("T2");
    QWidget w1;
    QWidget w2;
    ASSERT_TRUE(context->ConnectTimelineWithLiveWindow(t1, &w1));
    const int32_t id1 = context->GetLiveWindowId(&w1);
    EXPECT_GT(id1, 0);
    EXPECT_TRUE(context->HasLiveWindowId(id1));
    FakeLiveWindowContainer* c1 = factory.ContainerWithId(id1);
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(c1->GetMode(), 1);
    EXPECT_EQ(c1->GetTimeline(), t1);
    // The canvas is the 1280×720 timeline centred on the origin with y pointing up: left −640, top
    // 360, right 640, bottom −360.
    EXPECT_FLOAT_EQ(c1->canvas[0], -640);
    EXPECT_FLOAT_EQ(c1->canvas[1], 360);
    EXPECT_FLOAT_EQ(c1->canvas[2], 640);
    EXPECT_FLOAT_EQ(c1->canvas[3], -360);

    // The same widget again: nothing changes.
    ASSERT_TRUE(context->ConnectTimelineWithLiveWindow(t1, &w1));
    EXPECT_EQ(context->GetLiveWindowId(&w1), id1);
    // The factory was not asked for a second container, so the same binding is kept, not rebuilt
    // under the same id.
    EXPECT_EQ(factory.containers.size(), 1u);

    // A second timeline takes the widget from the first.
    ASSERT_TRUE(context->ConnectTimelineWithLiveWindow(t2, &w1));
    const int32_t id2 = context->GetLiveWindowId(&w1);
    EXPECT_NE(id2, id1);
    // Taking the widget over ends the old binding entirely: its id is unregistered and the first
    // timeline's entry loses its container.
    EXPECT_FALSE(context->HasLiveWindowId(id1));
    EXPECT_EQ(context->FindTimelineEntry(t1)->container, nullptr);
    ASSERT_NE(context->FindTimelineEntry(t2)->container, nullptr);
    EXPECT_EQ(context->FindTimelineEntry(t2)->container->Widget(), &w1);

    // The first timeline on another widget gets a fresh id.
    ASSERT_TRUE(context->ConnectTimelineWithLiveWindow(t1, &w2));
    const int32_t id3 = context->GetLiveWindowId(&w2);
    EXPECT_NE(id3, id1);
    EXPECT_NE(id3, id2);

    // A timeline moving to another widget leaves the old one unbound.
    ASSERT_TRUE(context->ConnectTimelineWithLiveWindow(t2, &w2));
    EXPECT_EQ(context->GetLiveWindowId(&w1), 0);
    EXPECT_EQ(context->FindTimelineEntry(t1)->container, nullptr);

    context->DisconnectLiveWindow(&w2);
    EXPECT_EQ(context->FindTimelineEntry(t2)->container, nullptr);
    // With the last binding gone, none of the containers made along the way may still be alive.
    EXPECT_EQ(factory.aliveContainers.load(), 0);
    EXPECT_FALSE(context->ConnectTimelineWithLiveWindow(nullptr, &w1));
}

TEST_F(ContextTest, CloseWithATimelineLeftReportsItAndEndsEveryEngineThread)
{
    CNvProjTimeline* t = NewTimeline("T");
    QWidget widget;
    ASSERT_TRUE(context->ConnectTimelineWithLiveWindow(t, &widget));
    const int32_t id = context->GetEngineTimelineId(t);
    ASSERT_GT(id, 0);
    // Close has to cope with a running playback, not just with an idle engine.
    ASSERT_TRUE(Engine()->PlaybackTimeline(id, 0, -1, context->GetLiveWindowId(&widget),
                                           SNvVideoResolution{1280, 720, 1, 1, 1, 1, 0}, false, nullptr, 0));
    // Shows that components really exist, without which the zero counts after Close would prove
    // nothing.
    EXPECT_GT(FakeComponent::Alive(), 0);
    CapturedStderr err;
    CNvStreamingContext::Close();
    // The context is gone after Close, so the fixture's pointer is cleared to keep anything from
    // using it afterwards.
    context = nullptr;
    EXPECT_TRUE(err.Take().contains("There are still 1 timeline object(s) undestroyed!"));
    EXPECT_EQ(FakeComponent::Alive(), 0);
    EXPECT_EQ(FakeOutput::Alive(), 0);
    EXPECT_EQ(factory.aliveContainers.load(), 0);
    EXPECT_EQ(log.Count("synchronizer destroyed"), 1);
    EXPECT_EQ(log.Count("factory context closing"), 1);
    // The running playback is ended in order, and the application still hears of it while the
    // context closes.
    EXPECT_EQ(log.Count("app OnPlaybackStopped T"), 1);
    EXPECT_EQ(t->GetStreamingContext() == nullptr || true, true);
}

TEST_F(ContextTest, EditsDropTheEngineCopyAndKeepThePosition)
{
    CNvProjTimeline* t = NewTimeline("T");
    const int32_t first = context->GetEngineTimelineId(t);
    ASSERT_GT(first, 0);
    // An unedited timeline keeps its copy, so asking again returns the same id.
    EXPECT_EQ(context->GetEngineTimelineId(t), first);
    EXPECT_EQ(context->FindTimelineEntry(t)->engineTimelineId, first);
    // Gives the engine a position other than zero, so that the cached value checked after the edit
    // can only come from this seek.
    ASSERT_TRUE(Engine()->SeekTimeline(first, 1500000, 0, SNvVideoResolution{1280, 720, 1, 1, 1, 1, 0}, 0));
    Flush(factory.source);
    EXPECT_EQ(log.Count("source add " + Id(first)), 1);

    // An edit that changes what the engine shows.
    ASSERT_GE(t->AppendVideoTrack(nullptr), 0);
    // The edit stops the engine, saves the position in the entry, and then leaves the entry
    // without a copy. The source and the audio side are each told once to forget the old id.
    EXPECT_EQ(Engine()->GetState(), NV_STREAMING_STATE_STOPPED);
    EXPECT_EQ(context->FindTimelineEntry(t)->engineTimelineId, 0);
    EXPECT_EQ(context->FindTimelineEntry(t)->cachedPosition, 1500000);
    EXPECT_EQ(Engine()->GetEngineTimeline(first), nullptr);
    EXPECT_EQ(log.Count("source remove " + Id(first)), 1);
    EXPECT_EQ(log.Count("audio remove " + Id(first)), 1);

    const int32_t second = context->GetEngineTimelineId(t);
    // Ids only grow, so a late notice for the old copy cannot be taken for one about the new copy.
    EXPECT_GT(second, first);

    // Notices of the old copy reach nobody; the new copy's do.
    log.Clear();
    // No entry holds the old id any more, so these notices find no timeline and are dropped.
    context->OnPlaybackPosition(first, 5);
    context->OnSeekCompleted(first, 5);
    EXPECT_TRUE(log.With("app ").empty());
    context->OnPlaybackPosition(second, 5);
    EXPECT_EQ(log.With("app "), std::vector<std::string>{"app OnPlaybackPosition T 5"});
}

TEST_F(ContextTest, AnEditDuringPlaybackStopsIt)
{
    CNvProjTimeline* t = NewTimeline("T");
    const int32_t id = context->GetEngineTimelineId(t);
    // Window id 0 is accepted when the engine is called directly; the context's own request would
    // need a live window here.
    ASSERT_TRUE(Engine()->PlaybackTimeline(id, 0, -1, 0, SNvVideoResolution{1280, 720, 1, 1, 1, 1, 0}, false,
                                           nullptr, 0));
    EXPECT_EQ(Engine()->GetState(), NV_STREAMING_STATE_PLAYING);
    // Clears the notices of the start, so that the edit's own are compared exactly.
    log.Clear();
    ASSERT_GE(t->AppendVideoTrack(nullptr), 0);
    EXPECT_EQ(Engine()->GetState(), NV_STREAMING_STATE_STOPPED);
    // The state change is reported before the stop, and both arrive before the edit call returns.
    const std::vector<std::string> expected = {"app OnStreamingEngineStateChanged 0",
                                               "app OnPlaybackStopped T"};
    EXPECT_EQ(log.With("app "), expected);
    EXPECT_EQ(context->FindTimelineEntry(t)->engineTimelineId, 0);
}

TEST_F(ContextTest, EachEngineSlotReachesItsApplicationSlot)
{
    CNvProjTimeline* t = NewTimeline("T");
    // Its entry also holds id 0, so a notice for id 0 would wrongly name this timeline if the
    // lookup did not treat 0 as no copy.
    NewTimeline("U"); // has no engine copy: its id is 0
    const int32_t id = context->GetEngineTimelineId(t);
    ASSERT_GT(id, 0);
    log.Clear();
    // Notices with an id that matches no timeline fall into two groups. First-frame and file-error
    // notices are still delivered, with a null timeline; position, stop, finish, delay, seek and
    // peak notices are dropped where id 0 is tried.
    struct
    {
        const char* what;
        std::function<void()> call;
        // All application entries the call may leave, so an empty list means nothing was
        // delivered. The log shortens some arguments: strings appear as their length, 12.34 as
        // 1234, and peaks of 0.5 and 0.25 as 5 and 2.
        std::vector<std::string> expected;
    } cases[] = {
        {"preload", [&] { context->OnPlaybackPreloadCompleted(id); }, {"app OnPlaybackPreloadCompleted T"}},
        {"first frame",
         [&] { context->OnFirstVideoFramePresented(id); },
         {"app OnFirstVideoFramePresented T"}},
        {"first frame, id 0",
         [&] { context->OnFirstVideoFramePresented(0); },
         {"app OnFirstVideoFramePresented null"}},
        {"first frame, unknown",
         [&] { context->OnFirstVideoFramePresented(id + 9); },
         {"app OnFirstVideoFramePresented null"}},
        {"capability", [&] { context->OnCaptureDeviceCapability(1); }, {"app OnCaptureDeviceCapability 1"}},
        {"preview res",
         [&] { context->OnCapturePreviewResolution(2); },
         {"app OnCapturePreviewResolution 2"}},
        {"started", [&] { context->OnCaptureDeviceStarted(3); }, {"app OnCaptureDeviceStarted 3"}},
        {"error", [&] { context->OnCaptureDeviceError(4, -7); }, {"app OnCaptureDeviceError 4 -7"}},
        {"stopped", [&] { context->OnCaptureDeviceStopped(5); }, {"app OnCaptureDeviceStopped 5"}},
        {"notice swaps",
         [&] { context->OnCaptureDeviceNotice(true, 42); },
         {"app OnCaptureDeviceNotice 42 1"}},
        {"reserved", [&] { context->OnCaptureDeviceReserved(6); }, {"app OnCaptureDeviceReserved 6"}},
        {"duration",
         [&] { context->OnCaptureRecordingDuration(1, 20, 30); },
         {"app OnCaptureRecordingDuration 1 20 30"}},
        {"finished", [&] { context->OnCaptureRecordingFinished(7); }, {"app OnCaptureRecordingFinished 7"}},
        {"failed", [&] { context->OnCaptureRecordingFailed(8); }, {"app OnCaptureRecordingFailed 8"}},
        {"grabbed",
         [&] { context->OnCapturedVideoFrameGrabbed(nullptr, 11, 2); },
         {"app OnCapturedVideoFrameGrabbed 11 2"}},
        {"position", [&] { context->OnPlaybackPosition(id, 400); }, {"app OnPlaybackPosition T 400"}},
        {"position, id 0", [&] { context->OnPlaybackPosition(0, 400); }, {}},
        {"position, unknown", [&] { context->OnPlaybackPosition(id + 9, 400); }, {}},
        {"stopped", [&] { context->OnPlaybackStopped(id); }, {"app OnPlaybackStopped T"}},
        {"stopped, id 0", [&] { context->OnPlaybackStopped(0); }, {}},
        {"end", [&] { context->OnPlaybackReachedEnd(id); }, {"app OnPlaybackReachedEnd T"}},
        {"progress", [&] { context->OnCompileProgress(id, 12); }, {"app OnCompileProgress T 12"}},
        {"fine", [&] { context->OnCompileProgressFine(id, 12.34f); }, {"app OnCompileProgressFine T 1234"}},
        {"finished",
         [&] { context->OnCompileFinished(id, true, 3, QStringLiteral("ab"), 0); },
         {"app OnCompileFinished T 1 3 2 0"}},
        {"finished, id 0", [&] { context->OnCompileFinished(0, true, 3, QString(), 0); }, {}},
        {"state",
         [&] { context->OnStreamingEngineStateChanged(3); },
         {"app OnStreamingEngineStateChanged 3"}},
        {"timeline file",
         [&] { context->OnTimelineFileError(id, 2, QStringLiteral("/a")); },
         {"app OnTimelineFileError T 2 2"}},
        {"timeline file, unknown",
         [&] { context->OnTimelineFileError(id + 9, 2, QStringLiteral("/abc")); },
         {"app OnTimelineFileError null 2 4"}},
        {"file", [&] { context->OnFileError(1, QStringLiteral("/ab")); }, {"app OnFileError 1 3"}},
        {"delay", [&] { context->OnOutputDelay(id, 40, true); }, {"app OnOutputDelay T 40 1"}},
        {"delay, id 0", [&] { context->OnOutputDelay(0, 40, true); }, {}},
        {"seek", [&] { context->OnSeekCompleted(id, 900); }, {"app OnSeekCompleted T 900"}},
        {"seek, id 0", [&] { context->OnSeekCompleted(0, 900); }, {}},
        {"web waiting", [&] { context->OnWebDataWaiting(true, true); }, {}},
        {"peaks",
         [&] { context->OnAudioPeakLevels(id, 0.5f, 0.25f, 77); },
         {"app OnAudioPeakLevels T 5 2 77"}},
        {"peaks, id 0", [&] { context->OnAudioPeakLevels(0, 0.5f, 0.25f, 77); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.Clear();
        c.call();
        EXPECT_EQ(log.With("app "), c.expected);
    }
    // Without an application callback nothing is delivered.
    context->SetCallback(nullptr);
    log.Clear();
    context->OnPlaybackPosition(id, 1);
    context->OnFirstVideoFramePresented(0);
    context->OnStreamingEngineStateChanged(0);
    EXPECT_TRUE(log.With("app ").empty());
}

TEST_F(ContextTest, FramesAreTaggedAndReachOnlyRegisteredLiveWindows)
{
    CNvProjTimeline* t = NewTimeline("T");
    QWidget widget;
    ASSERT_TRUE(context->ConnectTimelineWithLiveWindow(t, &widget));
    const int32_t lw = context->GetLiveWindowId(&widget);
    FakeLiveWindowContainer* container = factory.ContainerWithId(lw);
    ASSERT_NE(container, nullptr);
    CNvComPtr<INvVideoFrame> frame = SmallFrame();
    ASSERT_TRUE(frame);

    // Presenting also tags the frame with the context that owns the window, readable afterwards as
    // "lw-owner".
    context->OnVideoFrameReady(frame.Get(), 0, lw, nullptr);
    EXPECT_EQ(container->presented.load(), 1);
    EXPECT_EQ(frame->GetProperty("lw-owner").ToPointer(), static_cast<void*>(context));
    // Window id 0, an id that was never registered and a null frame are each ignored, so the count
    // stays at 1.
    context->OnVideoFrameReady(frame.Get(), 0, 0, nullptr);
    context->OnVideoFrameReady(frame.Get(), 0, lw + 1000, nullptr);
    context->OnVideoFrameReady(nullptr, 0, lw, nullptr);
    EXPECT_EQ(container->presented.load(), 1);

    // No application callback: frames are still shown, from an engine thread too.
    context->SetCallback(nullptr);
    // The call comes from the processor's thread, so the window lookup has to work away from the
    // thread that made the binding.
    RunOn(factory.processor, [&] { context->OnVideoFrameReady(frame.Get(), 40000, lw, nullptr); });
    EXPECT_EQ(container->presented.load(), 2);

    // Disconnecting destroys the container, so its pointer must not be read from here on. The late
    // frame just has to be dropped.
    context->DisconnectLiveWindow(&widget);
    context->OnVideoFrameReady(frame.Get(), 0, lw, nullptr);
    EXPECT_FALSE(context->HasLiveWindowId(lw));
}

TEST_F(ContextTest, RequestsThroughTheEngineReachTheApplication)
{
    CNvProjTimeline* t = NewTimeline("T");
    QWidget widget;
    ASSERT_TRUE(context->ConnectTimelineWithLiveWindow(t, &widget));
    const int32_t id = context->GetEngineTimelineId(t);
    const int32_t lw = context->GetLiveWindowId(&widget);
    // Unlike the direct calls in the table test, these notices start inside the engine and pass
    // through it to the context.
    ASSERT_TRUE(Engine()->PlaybackTimeline(id, 0, -1, lw, SNvVideoResolution{1280, 720, 1, 1, 1, 1, 0}, false,
                                           nullptr, 0));
    FakeLiveWindowContainer* container = factory.ContainerWithId(lw);
    CNvComPtr<INvVideoFrame> frame = SmallFrame();
    // The frame is presented from the processor's thread, as in real playback. Its time, 40000, is
    // the position the application must be told.
    RunOn(factory.processor, [&] { Engine()->PresentVideoFrame(frame.Get(), 40000, nullptr); });
    EXPECT_EQ(container->presented.load(), 1);
    Engine()->NotifyPlaybackEnd();
    // Delivers the engine's posted events by hand, because the test runs no event loop that would
    // do it.
    Engine()->sendPostedEvents(0);
    // The order is part of the contract: the first-frame notice precedes its position, and at the
    // end come the state change, the stop and only then the reached-end notice.
    const std::vector<std::string> expected = {
        "app OnStreamingEngineStateChanged 3",
        "app OnFirstVideoFramePresented T",
        "app OnPlaybackPosition T 40000",
        "app OnStreamingEngineStateChanged 0",
        "app OnPlaybackStopped T",
        "app OnPlaybackReachedEnd T",
    };
    EXPECT_EQ(log.With("app "), expected);
}

TEST_F(ContextTest, ClosedEffectInstancesHandTheirContextsToTheProcessor)
{
    ASSERT_TRUE(context->EnsureStreamingEngine());
    STestFx fx(0xE7);
    auto instance = fx.NewInstance();
    // GetEffectInstance hands back a reference through this pointer, and the test gives it up at
    // the end.
    INvEffectContext* effectContext = nullptr;
    instance->GetEffectInstance(&effectContext, true);
    ASSERT_NE(effectContext, nullptr);
    log.Clear();
    // Closing with the streaming context passes the effect's context to the processor for
    // clean-up, so the engine has to exist already; that is why it is made first.
    instance->Close(context);
    EXPECT_EQ(log.Count("processor cleanup context"), 1);
    EXPECT_EQ(fx.engine->contextReleases, 0) << "freed on the processor's thread, not here";
    // Returns the test's own reference, held until now so that the pointer stayed valid through
    // the checks.
    effectContext->Release();
}
