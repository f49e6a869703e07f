// The video graph without a GPU: the node chains built for an output time (compared as text, pins in
// order), link refusals, the transition ratio window, and push evaluation over host frames (pins,
// readiness, waiting sources, external-effect walks).

#include "engine/foundation/nv_light_unknown.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/pipeline/nv_streaming_operation.h"
#include "engine/pipeline/nv_streaming_video_graph.h"
#include "engine/pipeline/nv_streaming_video_processor.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "tests/engine/pipeline/pipeline_test_support.h"
#include "tests/engine/project/engine_desc_fakes.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace vantrel::test {
namespace {

// A timeline callback whose effect-input cache request is scripted and whose cache writes are kept.
class CachingTimelineCallback : public FakeOwnerCallback<SNvTimelineCallback>
{
public:
    // Each out parameter may be null and is then skipped. A frame handed out carries a reference
    // of its own, which the caller has to release; without the AddRef that release would take away
    // the reference held by cached.
    int64_t GetCachedFrame(int64_t* effectId, int64_t* time, INvVideoFrame** frame) override
    {
        if (effectId)
            *effectId = requestFxId;
        if (time)
            *time = requestTime;
        if (frame) {
            *frame = cached.Get();
            if (*frame)
                (*frame)->AddRef();
        }
        return requestId;
    }
    // Each write is recorded as its id and whether a frame came with it, so a test can tell a
    // stored frame from a cleared one. The cached frame changes only when the id matches the
    // scripted request; a null frame then empties it.
    void SetCachedFrame(int64_t id, INvVideoFrame* frame) override
    {
        writes.push_back({id, frame != nullptr});
        if (id == requestId)
            cached = CNvComPtr<INvVideoFrame>(frame);
    }
    // With these defaults nothing is marked for grabbing: the chains in the layout test carry no
    // @grab.
    int64_t requestId = -1;
    int64_t requestFxId = -1;
    int64_t requestTime = std::numeric_limits<int64_t>::min();
    CNvComPtr<INvVideoFrame> cached;
    std::vector<std::pair<int64_t, bool>> writes;
};

// Each extra input adds a file name, "extra0.mp4", "extra1.mp4" and so on, and with it a further
// pin on the effect's node after pin 0: two extras give a node with three pins.
SNvClipFxDescription ClipFx(const char* name, bool raw = false, int extraInputs = 0)
{
    SNvClipFxDescription fx;
    fx.effectName = QString::fromLatin1(name);
    fx.raw = raw;
    for (int i = 0; i < extraInputs; ++i)
        fx.auxiliaryFiles.push_back(QStringLiteral("extra%1.mp4").arg(i));
    return fx;
}

// The default range of 0 to 10 s covers the output times used in these tests. postComposite goes
// into reservedFlag, which makes a track effect run on the composite of its own track and those
// below it instead of on its own track alone.
SNvFxDescription RangedFx(const char* name, int64_t in = 0, int64_t out = 10000000, bool caption = false,
                          bool postComposite = false)
{
    SNvFxDescription fx;
    fx.name = QString::fromLatin1(name);
    fx.inPoint = in;
    fx.outPoint = out;
    fx.captionFlag = caption ? 1 : 0;
    fx.reservedFlag = postComposite ? 1 : 0;
    return fx;
}

// Engine records built by hand: tracks with one clip each at [0, 4 s), plus transitions.
class GraphScene
{
public:
    GraphScene()
    {
        CNvEngineTimelineDesc description(SNvVideoResolution{320, 240, 1, 1, 1, 1, 0}, {25, 1}, 1, 44100, 2,
                                          &timelineCallback);
        timeline = CNvEngineTimeline::Create(&description);
    }
    // Graphs go first, while the processor, clips, tracks and callbacks they were built from still
    // exist; the members are destroyed after this body.
    ~GraphScene()
    {
        for (CNvStreamingVideoGraph* graph : graphs)
            DeleteStreamingVideoGraph(graph);
        timeline->Release();
    }
    // Makes a new track on each call, even for an index already used, and the scene owns it
    // together with its callback. extra marks a track that carries the input of an effect and not
    // a picture of its own.
    CNvEngineTrack* Track(int32_t index, bool extra = false)
    {
        tracks.push_back(std::make_unique<CNvEngineTrack>());
        CNvEngineTrack* track = tracks.back().get();
        track->index = index;
        track->effectMedia = extra;
        trackCallbacks.push_back(std::make_unique<FakeTrackCallback>());
        track->callback = trackCallbacks.back().get();
        return track;
    }
    // Puts the clip on a new track of its own. Sequence and effective ranges are set alike, so the
    // clip is untrimmed; times are in microseconds.
    CNvEngineClip* Clip(int32_t trackIndex, int64_t in = 0, int64_t out = 4000000, bool extraTrack = false)
    {
        clips.push_back(std::make_unique<CNvEngineClip>());
        CNvEngineClip* clip = clips.back().get();
        clip->track = Track(trackIndex, extraTrack);
        clip->sequenceIn = clip->effectiveIn = in;
        clip->sequenceOut = clip->effectiveOut = out;
        clipCallbacks.push_back(std::make_unique<FakeClipCallback>());
        clip->callback = clipCallbacks.back().get();
        return clip;
    }
    // The casts hold for clips and tracks made by this scene, since Clip and Track install exactly
    // these callback types.
    FakeClipCallback* CallbackOf(CNvEngineClip* clip) { return static_cast<FakeClipCallback*>(clip->callback); }
    FakeTrackCallback* CallbackOf(CNvEngineTrack* track) { return static_cast<FakeTrackCallback*>(track->callback); }
    // Links the transition from both clips, as outgoing on the first and incoming on the second.
    // Either clip may be null, which gives a transition whose partner is absent.
    CNvEngineTransition* Transition(CNvEngineClip* from, CNvEngineClip* to, int64_t in, int64_t out,
                                    const char* name = "video fade")
    {
        transitions.push_back(std::make_unique<CNvEngineTransition>());
        CNvEngineTransition* transition = transitions.back().get();
        transition->fromClip = from;
        transition->toClip = to;
        transition->effectIn = in;
        transition->effectOut = out;
        transition->effectName = QString::fromLatin1(name);
        transition->callback = &transitionCallback;
        if (from)
            from->outgoingTransition = transition;
        if (to)
            to->incomingTransition = transition;
        return transition;
    }
    // Builds a graph for a root operation on the scene's timeline at the given time. The scene
    // keeps the graph and deletes it in its destructor, so callers must not. The result is null
    // when the clips give nothing to show.
    CNvStreamingVideoGraph* Build(const std::vector<CNvEngineClip*>& active, int64_t time, bool pairs = false)
    {
        SNvStreamingOperation operation;
        operation.SetTimeline(timeline);
        operation.root = true;
        operation.operationNumber = 7;
        operation.time = time;
        operation.resolution = SNvVideoResolution{320, 240, 1, 1, 1, 1, 0};
        CNvStreamingVideoGraph* graph = CreateStreamingVideoGraph(&processor, operation, active, pairs);
        if (graph)
            graphs.push_back(graph);
        return graph;
    }
    // A null graph is passed on as it is and described as "none".
    CNvString Describe(const std::vector<CNvEngineClip*>& active, int64_t time, bool pairs = false)
    {
        return NvDescribeGraph(Build(active, time, pairs));
    }

    // Declared ahead of the processor, which holds its address, so that it is built before the
    // processor and destroyed after it.
    RecordingEngine engine;
    CNvStreamingVideoProcessor processor{&engine, nullptr, nullptr, nullptr};
    CachingTimelineCallback timelineCallback;
    FakeTransitionCallback transitionCallback;
    CNvEngineTimeline* timeline = nullptr;
    std::vector<std::unique_ptr<CNvEngineTrack>> tracks;
    std::vector<std::unique_ptr<FakeTrackCallback>> trackCallbacks;
    std::vector<std::unique_ptr<CNvEngineClip>> clips;
    std::vector<std::unique_ptr<FakeClipCallback>> clipCallbacks;
    std::vector<std::unique_ptr<CNvEngineTransition>> transitions;
    std::vector<CNvStreamingVideoGraph*> graphs;
};

TEST(VideoGraphBuilding, EachLayoutBuildsItsNodeChain)
{
    struct SCase
    {
        const char* name;
        // A function and not a finished text, so that each case builds in a scene of its own.
        std::function<CNvString(GraphScene&)> build;
        const char* chain;
    };
    // In the chain text a node's inputs stand in brackets in pin order, so the innermost name is
    // the source and the outermost the last node to run. The number after "src" or "tl" is the
    // track index, "comp[0,3]" lists the blend mode of each pin, and "-" is a pin without input.
    const std::vector<SCase> cases = {
        {"one clip without effects is its source alone",
         [](GraphScene& s) { return s.Describe({s.Clip(0)}, 1000000); }, "src0"},
        {"two tracks feed a compositor with their blend modes",
         [](GraphScene& s) {
             // The clip on track 0 has no blending property and shows as mode 0; the one on track
             // 2 is set to 3.
             CNvEngineClip* a = s.Clip(0);
             CNvEngineClip* b = s.Clip(2);
             s.CallbackOf(b)->properties[QStringLiteral("videoclip-blending-mode")] = CNvVariant(int32_t(3));
             return s.Describe({a, b}, 1000000);
         },
         "comp[0,3](src0, src2)"},
        {"raw effects, a positioner, then normal effects",
         [](GraphScene& s) {
             CNvEngineClip* c = s.Clip(0);
             // R1 and R2 are raw and run on the picture before it is placed, in list order; N1 is
             // not raw and runs after the positioner.
             s.CallbackOf(c)->videoFx = {{1, ClipFx("R1", true)}, {2, ClipFx("R2", true)}, {3, ClipFx("N1")}};
             return s.Describe({c}, 1000000);
         },
         "N1(pos(R2(R1(src0))))"},
        {"only raw effects end with a positioner",
         [](GraphScene& s) {
             CNvEngineClip* c = s.Clip(0);
             s.CallbackOf(c)->videoFx = {{1, ClipFx("R1", true)}, {2, ClipFx("R2", true)}};
             return s.Describe({c}, 1000000);
         },
         "pos(R2(R1(src0)))"},
        {"a nested timeline clip is placed before and after its effect",
         [](GraphScene& s) {
             CNvEngineClip* c = s.Clip(0);
             // Type 3 makes the clip's source a nested timeline, written "tl0" instead of "src0".
             c->clipType = 3;
             s.CallbackOf(c)->videoFx = {{1, ClipFx("E")}};
             return s.Describe({c}, 1000000);
         },
         "pos(E(pos(tl0)))"},
        {"an original-render clip in an ordinary track: effects, positioner, track effects",
         [](GraphScene& s) {
             CNvEngineClip* c = s.Clip(0);
             // The property moves the positioner behind the clip effect. Without it a normal
             // effect would follow the placing, as in the raw effects case above.
             s.CallbackOf(c)->properties[QStringLiteral("videoclip-original-render")] = CNvVariant(true);
             s.CallbackOf(c)->videoFx = {{1, ClipFx("E")}};
             s.CallbackOf(c->track)->fx = {{5, RangedFx("T")}};
             return s.Describe({c}, 1000000);
         },
         "track:T(pos(E(src0)))"},
        {"a post-composite track effect runs on everything below it",
         [](GraphScene& s) {
             CNvEngineClip* a = s.Clip(0);
             CNvEngineClip* b = s.Clip(2);
             CNvEngineClip* c = s.Clip(4);
             CNvEngineClip* d = s.Clip(6);
             // The effect sits on track 4, so tracks 0, 2 and 4 are composed first and the effect
             // runs on the result. Track 6 lies above it and joins in a second compositor,
             // untouched by the effect.
             s.CallbackOf(c->track)->fx = {{5, RangedFx("E", 0, 10000000, false, true)}};
             return s.Describe({a, b, c, d}, 1000000);
         },
         "comp[0,0](track:E(comp[0,0,0](src0, src2, src4)), src6)"},
        {"track effects outside their range are left out",
         [](GraphScene& s) {
             CNvEngineClip* c = s.Clip(0);
             // At 1 s the first effect, which runs from 2 s to 3 s, has not begun; the second
             // covers the time and stays.
             s.CallbackOf(c->track)->fx = {{5, RangedFx("Late", 2000000, 3000000)}, {6, RangedFx("Now")}};
             return s.Describe({c}, 1000000);
         },
         "track:Now(src0)"},
        {"two timeline captions in a row draw in place; a caption then an effect does not",
         [](GraphScene& s) {
             // "tl*" marks a caption that draws straight onto its input. cap2 may do so because
             // its input comes from another caption; cap1 follows the source and fx is no caption,
             // so neither gets the mark.
             s.timelineCallback.fx = {{1, RangedFx("cap1", 0, 10000000, true)},
                                      {2, RangedFx("cap2", 0, 10000000, true)},
                                      {3, RangedFx("fx")}};
             return s.Describe({s.Clip(0)}, 1000000);
         },
         "tl:fx(tl*:cap2(tl:cap1(src0)))"},
        {"a transition takes its outgoing clip on pin 0",
         [](GraphScene& s) {
             CNvEngineClip* a = s.Clip(0, 0, 3000000);
             CNvEngineClip* b = s.Clip(1, 2000000, 5000000);
             s.Transition(a, b, 2000000, 3000000);
             // The clips are handed over in reverse, so the pins have to follow the transition's
             // from and to clips and not the order of the list.
             return s.Describe({b, a}, 2500000);
         },
         "trans:video fade(src0, src1)"},
        {"pairs mode with two pairs: one compositor per side, the last pair's transition",
         [](GraphScene& s) {
             CNvEngineClip* a = s.Clip(0, 0, 3000000);
             CNvEngineClip* b = s.Clip(1, 2000000, 5000000);
             CNvEngineClip* c = s.Clip(2, 0, 3000000);
             CNvEngineClip* d = s.Clip(3, 2000000, 5000000);
             s.Transition(a, b, 2000000, 3000000, "first");
             s.Transition(c, d, 2000000, 3000000, "second");
             // At 2.5 s both pairs overlap. The outgoing clips of tracks 0 and 2 are composed for
             // pin 0, the incoming ones of tracks 1 and 3 for pin 1, and a single transition joins
             // them, named after the second pair.
             return s.Describe({a, b, c, d}, 2500000, true);
         },
         "trans:second(comp(src0, src2), comp(src1, src3))"},
        {"pairs mode with a single clip plays it plainly",
         [](GraphScene& s) { return s.Describe({s.Clip(0)}, 1000000, true); }, "src0"},
        {"an incoming transition without its partner plays the clip that is present",
         [](GraphScene& s) {
             CNvEngineClip* b = s.Clip(1, 2000000, 5000000);
             CNvEngineClip* other = s.Clip(4);
             s.Transition(nullptr, b, 2000000, 3000000);
             // The blend mode must not show up: the clip on track 4 is left out, so no compositor
             // is built that could carry it.
             s.CallbackOf(b)->properties[QStringLiteral("videoclip-blending-mode")] = CNvVariant(int32_t(2));
             return s.Describe({b, other}, 2500000);
         },
         "src1"},
        {"a clip effect takes its extra input, an unclaimed extra pin is filled empty",
         [](GraphScene& s) {
             CNvEngineClip* c = s.Clip(0);
             s.CallbackOf(c)->videoFx = {{9, ClipFx("Two", false, 2)}};
             CNvEngineClip* extra = s.Clip(5, 0, 4000000, true);
             // An extra clip finds its pin through its track: the owning clip, the effect's id and
             // the index of the media. Index 0 goes to pin 1, since pin 0 is the clip itself.
             // Index 1 has no clip here, so pin 2 stays empty.
             extra->track->ownerKind = 0;
             extra->track->owningClip = c;
             extra->track->effectId = 9;
             extra->track->mediaIndex = 0;
             return s.Describe({c, extra}, 1000000);
         },
         "Two(src0, src5, -)"},
        {"only extra-input clips build no graph",
         [](GraphScene& s) { return s.Describe({s.Clip(5, 0, 4000000, true)}, 1000000); }, "none"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        GraphScene scene;
        CapturedStderr capture;
        EXPECT_EQ(c.build(scene), QString::fromLatin1(c.chain));
    }
}

TEST(VideoGraphBuilding, TheEffectInputCacheMarksTheNodeFeedingTheRequestedEffectOrDropsAStaleFrame)
{
    {
        GraphScene scene;
        scene.timelineCallback.fx = {{1, RangedFx("A")}, {2, RangedFx("B")}};
        // The request asks for the input of effect 2 at 1 s, the very time being built. Effect 2
        // is B, so the mark goes on A, whose output feeds it.
        scene.timelineCallback.requestId = 11;
        scene.timelineCallback.requestFxId = 2;
        scene.timelineCallback.requestTime = 1000000;
        CNvStreamingVideoGraph* graph = scene.Build({scene.Clip(0)}, 1000000);
        EXPECT_EQ(NvDescribeGraph(graph), QStringLiteral("tl:B(tl:A@grab(src0))"));
        EXPECT_TRUE(graph->grabPointSet);
        EXPECT_TRUE(scene.timelineCallback.writes.empty());
    }
    {
        GraphScene scene;
        scene.timelineCallback.fx = {{1, RangedFx("A")}, {2, RangedFx("B")}};
        scene.timelineCallback.requestId = 11;
        scene.timelineCallback.requestFxId = 2;
        // The request is for 2 s but the graph is built for 1 s, so nothing is marked.
        scene.timelineCallback.requestTime = 2000000;
        CNvStreamingVideoGraph* graph = scene.Build({scene.Clip(0)}, 1000000);
        EXPECT_EQ(NvDescribeGraph(graph), QStringLiteral("tl:B(tl:A(src0))"));
        EXPECT_FALSE(graph->grabPointSet);
        ASSERT_EQ(scene.timelineCallback.writes.size(), 1u);
        // False means that a null frame was written under the request's id, which drops the stale
        // entry.
        EXPECT_EQ(scene.timelineCallback.writes[0], std::make_pair(int64_t(11), false));
    }
}

TEST(VideoGraphNodes, ConnectNodesRefusesBadLinksAndLeavesBothNodesAlone)
{
    GraphScene scene;
    // Graph and nodes live on the stack here and the nodes are not entered in the graph's list by
    // hand. The graph is declared first so that it outlives the nodes that point to it.
    CNvStreamingVideoGraph graph;
    graph.processor = &scene.processor;
    CNvStreamingSourceNode a(&graph, 0, false);
    CNvStreamingSourceNode b(&graph, 1, false);
    CNvStreamingCompositorNode compositor(&graph, 2, {});
    CNvStreamingCompositorNode other(&graph, 1, {});
    struct SCase
    {
        const char* name;
        CNvBaseStreamingGraphNode* up;
        CNvBaseStreamingGraphNode* down;
        uint32_t pin;
    };
    // The starting state for the table: a feeds pin 0 of the compositor, which has pins 0 and 1.
    // Each row then breaks one rule against this link.
    ASSERT_TRUE(ConnectNodes(&a, &compositor, 0));
    const SCase refused[] = {
        {"self link", &b, &b, 0},
        {"second downstream", &a, &other, 0},
        {"pin equal to the pin count", &b, &compositor, 2},
        {"occupied pin", &b, &compositor, 0},
    };
    for (const SCase& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ConnectNodes(c.up, c.down, c.pin));
        // Checked after each refusal, so a link that was half made, with one end set and the other
        // not, would show at the row that caused it.
        EXPECT_EQ(a.downstream, &compositor);
        EXPECT_EQ(b.downstream, nullptr);
        EXPECT_EQ(compositor.pins[0].upstream, &a);
        EXPECT_EQ(compositor.pins[1].upstream, nullptr);
        EXPECT_EQ(other.pins[0].upstream, nullptr);
    }
    // The refused attempts leave b free, so a valid link still succeeds.
    EXPECT_TRUE(ConnectNodes(&b, &compositor, 1));
}

TEST(VideoGraphNodes, TheTransitionRatioWindowsTheMiddleOfTheSpan)
{
    struct SCase
    {
        float ratio;
        int64_t time;
        // 1 is before the window, 0 inside it and 2 at or after its end.
        int32_t show;
        int64_t start, end;
        bool applied;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The window is centred in the span: ratio 0.5 over 1000000 gives 250000 to 750000, with the
    // start inside and the end outside. Ratio 0.01 gives 475000 to 525000, a width of 0.05, so
    // small ratios are raised to that. Ratio 1.0, NaN and the infinities leave the whole span in
    // place and are reported as not applied.
    const SCase cases[] = {
        {0.5f, 249999, 1, 250000, 1000000, true}, {0.5f, 250000, 0, 250000, 750000, true},
        {0.5f, 500000, 0, 250000, 750000, true},  {0.5f, 750000, 2, 250000, 750000, true},
        {0.01f, 474999, 1, 475000, 1000000, true}, {0.01f, 475000, 0, 475000, 525000, true},
        {0.01f, 525000, 2, 475000, 525000, true}, {1.0f, 10, 0, 0, 1000000, false},
        {nan, 10, 0, 0, 1000000, false},          {inf, 10, 0, 0, 1000000, false},
        {-inf, 10, 0, 0, 1000000, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ratio << " at " << c.time);
        const SNvTransitionWindow window = NvTransitionWindow(0, 1000000, c.ratio, c.time);
        EXPECT_EQ(window.show, c.show);
        EXPECT_EQ(window.start, c.start);
        // Before the window the end is not compared, so the end values in those rows carry no
        // meaning.
        if (c.show != 1) {
            EXPECT_EQ(window.end, c.end);
        }
        EXPECT_EQ(window.ratioApplied, c.applied);
    }
}

// Host frames as graph inputs: push evaluation needs no GPU for sources.
CNvComPtr<INvVideoFrame> HostFrame()
{
    CNvComPtr<INvVideoFrameAllocator> allocator;
    NvCreateHostVideoFrameAllocator(0, allocator.ReleaseAndGetAddressOf());
    const SNvImagePosition position{16, 16, 0, 0};
    const SNvRational one{1, 1};
    CNvComPtr<INvVideoFrame> frame;
    allocator->AllocateVideoFrame(10, &position, &one, &one, 0, frame.ReleaseAndGetAddressOf());
    return frame;
}

// Release returns the count that is left, so the pair reads the number of holders without changing
// it. 1 means that the caller's pointer is the last one.
int References(INvVideoFrame* frame)
{
    frame->AddRef();
    return frame->Release();
}

TEST(VideoGraphRunning, PinsFillOnceAndANodeRunsWhenAllAreFilled)
{
    GraphScene scene;
    CapturedStderr capture;
    CNvStreamingVideoGraph* single = scene.Build({scene.Clip(0)}, 1000000);
    CNvComPtr<INvVideoFrame> first = HostFrame();
    CNvComPtr<INvVideoFrame> second = HostFrame();
    CNvStreamingSourceNode* source = single->sources.at(0);
    source->pins[0].filled = true; // as if fed: the second feed is refused
    EXPECT_FALSE(FeedNodePin(single, source, 0, second.Get(), false, nullptr));
    // Taken back so that the real feed below finds the pin free.
    source->pins[0].filled = false;
    // The source has one pin, so this feed fills it and runs the node at once, and with it the
    // whole graph. The graph's nodes are gone afterwards, so the source pointer above must not be
    // used again.
    FeedSourceFrame(single, first.Get(), 0, false, nullptr);
    EXPECT_TRUE(single->done);
    EXPECT_EQ(single->output.Get(), first.Get()) << "a lone source hands its frame on";
    EXPECT_TRUE(single->nodes.empty());
    EXPECT_TRUE(single->sources.empty());
    FeedSourceFrame(single, second.Get(), 0, false, nullptr);
    EXPECT_EQ(single->output.Get(), first.Get()) << "a finished graph ignores frames";
    // The ignored frame was not kept: the test's own pointer is the sole reference.
    EXPECT_EQ(References(second.Get()), 1);

    CNvStreamingVideoGraph* two = scene.Build({scene.Clip(0), scene.Clip(2)}, 1000000);
    // Two sources and the compositor that joins them.
    EXPECT_EQ(two->nodes.size(), 3u);
    FeedSourceFrame(two, first.Get(), 0, false, nullptr);
    EXPECT_FALSE(two->done);
    EXPECT_EQ(two->nodes.size(), 2u) << "the source ran, the compositor waits";
    // The number is the track index, 2, and not the position among the sources.
    FeedSourceFrame(two, second.Get(), 2, false, nullptr);
    EXPECT_TRUE(two->done) << "the compositor ran (without a GPU it gives none) and was deleted";
    EXPECT_TRUE(two->nodes.empty());
    EXPECT_FALSE(two->output);
    // Checked on the second frame because the first is also held as the output of the single
    // graph.
    EXPECT_EQ(References(second.Get()), 1) << "nothing keeps the inputs once the node has run";
    // Track 9 has no source and the graph is finished; the call just has to return.
    FeedSourceFrame(two, second.Get(), 9, false, nullptr);
}

TEST(VideoGraphRunning, ReadySourcesRunInTrackOrderAndStopAtAWaitingOne)
{
    GraphScene scene;
    CapturedStderr capture;
    CNvEngineClip* plain = scene.Clip(0);
    CNvEngineClip* nested = scene.Clip(1);
    // The clip type makes track 1 a timeline source, which the cast below relies on.
    nested->clipType = 3;
    CNvStreamingVideoGraph* graph = scene.Build({plain, nested}, 1000000);
    auto* timelineSource = static_cast<CNvStreamingTimelineSourceNode*>(graph->sources.at(1));
    EXPECT_FALSE(AnySourceReady(graph));
    // The timeline source counts as ready once it is settled, without a frame having been fed to
    // it.
    timelineSource->SetTimelineSourceSettled(true);
    EXPECT_TRUE(AnySourceReady(graph));
    EXPECT_FALSE(RunReadySources(graph)) << "track 0 waits for its frame";
    EXPECT_EQ(graph->sources.size(), 2u) << "track 1 did not run";
    CNvComPtr<INvVideoFrame> frame = HostFrame();
    // Feeding runs the source of track 0 right away and leaves its frame waiting on the
    // compositor. Track 1 is then first in line, and running it fills the last pin and finishes
    // the graph.
    FeedSourceFrame(graph, frame.Get(), 0, false, nullptr);
    EXPECT_TRUE(RunReadySources(graph));
    EXPECT_TRUE(graph->done);
}

TEST(VideoGraphRunning, ExternalObjectsReachOnlyTheExternalEffectsOfTheTrackChain)
{
    GraphScene scene;
    CapturedStderr capture;
    CNvEngineClip* a = scene.Clip(0, 0, 3000000);
    CNvEngineClip* b = scene.Clip(1, 2000000, 5000000);
    scene.CallbackOf(a)->videoFx = {{1, ClipFx("face unity")}};
    scene.CallbackOf(b)->videoFx = {{1, ClipFx("face unity")}};
    scene.Transition(a, b, 2000000, 3000000);
    // Set before Build, which turns the sub-effect into a filter behind the transition.
    scene.transitions.back()->subEffectNames = QStringList{QStringLiteral("custom gpu")};
    CNvStreamingVideoGraph* graph = scene.Build({a, b}, 2500000);
    ASSERT_EQ(NvDescribeGraph(graph), QStringLiteral("custom gpu(trans:video fade(face unity(src0), face unity(src1)))"));
    auto object = CNvComPtr<INvVideoFrame>(HostFrame());
    AttachExternalEffectObject(graph, 1, object.Get());
    int holders = 0;
    for (CNvBaseStreamingGraphNode* node : graph->nodes)
        if (auto* effect = dynamic_cast<CNvStreamingEffectNode*>(node))
            if (effect->externalObject) {
                // The walk starts at the source of track 1, gives the object to the effect behind
                // it and ends where that chain enters the transition on pin 1. The filter after
                // the transition belongs to the chain of track 0 and stays without an object.
                ++holders;
                EXPECT_EQ(effect->effectName, CNvByteArray("face unity"));
                EXPECT_EQ(effect->downstreamPin, 1u);
            }
    EXPECT_EQ(holders, 1) << "the walk stops at the transition's second pin";
    EXPECT_TRUE(TrackHasExternalGpuEffect(graph, 0));
    AttachExternalEffectObject(graph, 0, object.Get());
    holders = 0;
    for (CNvBaseStreamingGraphNode* node : graph->nodes)
        if (auto* effect = dynamic_cast<CNvStreamingEffectNode*>(node))
            holders += effect->externalObject ? 1 : 0;
    // One holder is left from the call for track 1. The call for track 0 adds two, the effect on
    // its own clip and the filter after the transition.
    EXPECT_EQ(holders, 3) << "through the first pin the walk goes on to the custom GPU filter";
}

} // namespace
} // namespace vantrel::test
