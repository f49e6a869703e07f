// The video graph on a render thread: the strength and mask stages of effect nodes, extra pins filled
// without a frame, the transition's progress and match flag, the final precision rule and the
// effect-input cache. Effects the nodes name that belong to other subsystems are stood in by small
// test effects put into the processor's cache.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_panorama_view.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/pipeline/nv_streaming_operation.h"
#include "engine/pipeline/nv_streaming_video_graph.h"
#include "engine/pipeline/nv_streaming_video_processor.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/pipeline/pipeline_test_support.h"
#include "tests/engine/project/engine_desc_fakes.h"
#include "tests/engine/project/test_app_fx_desc.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace vantrel::test {
namespace {

// Drives CNvStreamingVideoGraph by hand and checks which effects rendered, with what settings, and
// what red or RGBA values came out. SRig owns the allocators, manager, processor and timeline;
// Build turns clip records into a graph, FeedSourceFrame gives a source its picture, and the graph
// is run to its output once its sources have arrived. Effects are looked up by name, so a
// CStandInEffect is put in the processor's cache before the graph is built; it writes what it saw
// to an SStandInLog that the test reads afterwards. The test bodies run inside OnRenderThread.
constexpr int kSize = 16;

// What a stand-in effect saw.
struct SStandInLog
{
    // Counts renders over the life of the log, failed ones included; the other members are
    // overwritten by a later render that succeeds.
    int renders = 0;
    std::vector<bool> inputPresent;
    // Stays at -1, outside the parameter's range of 0 to 1, until a render reads a progress
    // parameter.
    double progress = -1;
    bool match = false;
    std::map<int32_t, double> floats; // the watched float parameters at the last render
    // The effect's time range as the settings gave it; -1 means that no settings have been read.
    int64_t rangeStart = -1, rangeEnd = -1;
    SNvImagePosition output{}; // of the last render
};

class CStandInDesc : public CNvBaseEffectDescriptor
{
public:
    CStandInDesc(const CNvByteArray& name, uint32_t flags, int32_t maxInputs, int32_t progressId,
                 std::vector<int32_t> floatIds = {}, std::vector<int32_t> boolIds = {})
        : CNvBaseEffectDescriptor(name), m_flags(flags), m_maxInputs(maxInputs), m_progressId(progressId),
          m_floatIds(std::move(floatIds)), m_boolIds(std::move(boolIds))
    {
    }


protected:
    uint32_t GetEffectFlags() override { return m_flags; }
    int32_t GetMinInputCount() override { return 0; }
    int32_t GetMaxInputCount() override { return m_maxInputs; }
    int32_t GetProgressParamId() override { return m_progressId; }
    void DefineParams() override
    {
        // An id of 0 stands for an effect without progress; the transitions here pass 400.
        if (m_progressId)
            DefineFloatParam(m_progressId, 0, 0, 1);
        DefineBoolParam(500, false);
        // The bounds are wide, so that sizes in pixels and angles in degrees both fit within them.
        for (int32_t id : m_floatIds)
            DefineFloatParam(id, 0, -1e9, 1e9);
        for (int32_t id : m_boolIds)
            DefineBoolParam(id, false);
    }

private:
    uint32_t m_flags;
    int32_t m_maxInputs;
    int32_t m_progressId;

public:
    std::vector<int32_t> m_floatIds;
    std::vector<int32_t> m_boolIds;
};

// Paints its output one opaque colour and records its inputs and progress.
class CStandInEffect : public CNvBaseGPUVideoEffect
{
public:
    // Neither pointer is owned or checked for null. StandIn sets both right after the effect is
    // made, before a render can use them.
    SStandInLog* log = nullptr;
    CNvBaseEffectDescriptor* watched = nullptr;
    float colour[4] = {1, 1, 1, 1};
    bool fails = false; // counts the render, draws nothing and answers a failure
    // In place of the one colour: transparent, with the middle half drawn as a red top-left quarter,
    // a blue top-right quarter and a green bottom half (image rows from the top).
    bool pattern = false;

protected:
    bool SkipDisplayRotationCheck() override { return true; }
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output, INvEffectSettings* settings,
                          INvEffectContext*, int32_t) override
    {
        // Counted before the failure exit, so a test can see that a failing effect was asked to
        // draw; a failed render leaves the rest of the log as it was.
        ++log->renders;
        if (fails)
            return NV_E_FAIL;
        log->inputPresent.clear();
        for (uint32_t i = 0; i < count; ++i)
            log->inputPresent.push_back(inputs[i] != nullptr);
        if (settings && Info().progressParamId)
            log->progress = settings->GetFloatParam(Info().progressParamId);
        if (settings)
            log->match = settings->GetBoolParam(500);
        if (settings)
            settings->GetTimes(nullptr, &log->rangeStart, &log->rangeEnd);
        if (settings) {
            auto* desc = static_cast<CStandInDesc*>(watched);
            for (int32_t id : desc->m_floatIds)
                log->floats[id] = settings->GetFloatParam(id);
        }
        SZebClearValue value;
        std::copy(colour, colour + 4, value.color);
        SNvImagePosition position{};
        output->GetImagePosition(&position);
        log->output = position;
        CZebContext* context = CZebContext::GetCurrent();
        if (!pattern) {
            context->ClearTexture(output->GetTexture(), value, 0, 0, position.width, position.height, 0, 0);
            return NV_NOERROR;
        }
        const int32_t w = position.width, h = position.height;
        // Takes corners and passes width and height on, as ClearTexture expects an origin and a
        // size. For a 200 by 100 output the red block goes from (50, 25) to (100, 50), which is a
        // clear of 50 by 25 at (50, 25).
        auto fill = [&](float r, float g, float b, float a, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
            SZebClearValue v;
            v.color[0] = r, v.color[1] = g, v.color[2] = b, v.color[3] = a;
            context->ClearTexture(output->GetTexture(), v, x0, y0, x1 - x0, y1 - y0, 0, 0);
        };
        // Clears the whole output to transparent first; the three blocks then overwrite the middle
        // and the border lets the picture below show.
        fill(0, 0, 0, 0, 0, 0, w, h);
        fill(1, 0, 0, 1, w / 4, h / 4, w / 2, h / 2);
        fill(0, 0, 1, 1, w / 2, h / 4, w * 3 / 4, h / 2);
        fill(0, 1, 0, 1, w / 4, h / 2, w * 3 / 4, h * 3 / 4);
        return NV_NOERROR;
    }
};

// Makes an effect through NvMakeVideoEffect, links it to the log and returns it as an owning
// pointer. The defaults describe a one-input filter without progress; a transition passes 2 inputs
// and a progress id. The caller still has to put the effect in the processor's cache under the
// name that the clip or timeline uses.
CNvComPtr<INvVideoEffect> StandIn(const char* name, SStandInLog* log, INvVideoEffectResourceManager* manager,
                                  uint32_t flags = 0x13, int32_t maxInputs = 1, int32_t progressId = 0,
                                  std::vector<int32_t> floatIds = {}, std::vector<int32_t> boolIds = {})
{
    INvVideoEffect* face = nullptr;
    auto* desc = new CStandInDesc(name, flags, maxInputs, progressId, std::move(floatIds), std::move(boolIds));
    // The lambda captures nothing, so log and descriptor are assigned after creation. The check is
    // EXPECT_EQ because a gtest ASSERT needs a function that returns void.
    EXPECT_EQ(NvMakeVideoEffect(desc, []() -> CNvBaseVideoEffect* { return new CStandInEffect(); }, manager, 1,
                                &face),
              NV_NOERROR);
    static_cast<CStandInEffect*>(static_cast<CNvBaseVideoEffect*>(face))->log = log;
    static_cast<CStandInEffect*>(static_cast<CNvBaseVideoEffect*>(face))->watched = desc;
    return CNvComPtr<INvVideoEffect>::Adopt(face);
}

// The same stand-in, failing every render.
CNvComPtr<INvVideoEffect> Failing(CNvComPtr<INvVideoEffect> effect)
{
    static_cast<CStandInEffect*>(static_cast<CNvBaseVideoEffect*>(effect.Get()))->fails = true;
    return effect;
}

// A clip callback that gives its effects a strength, an invert switch and a mask.
class StrengthClipCallback : public FakeClipCallback
{
public:
    // Gives the same strength, switch and mask to whichever effect id asks. An unset mask and an
    // empty description leave the region settings untouched.
    bool FillFxSettings(int64_t, INvEffectSettings* settings, bool) override
    {
        settings->SetFilterIntensity(strength);
        settings->SetIntensityFlag(invert ? 1 : 0);
        if (mask) {
            settings->SetRegionEnabled(1);
            settings->SetRegionData(mask.Get());
        }
        if (!maskDescription.isEmpty()) {
            settings->SetRegionEnabled(1);
            settings->SetRegionStoryboardDescription(maskDescription);
        }
        return true;
    }
    // A positioner effect, listed apart from the clip's own effects, when positionerId is set.
    bool GetPositionerFxId(int64_t* id) override
    {
        *id = positionerId;
        // A negative id means that the clip has no positioner.
        return positionerId >= 0;
    }
    bool GetFxDescription(int64_t id, SNvClipFxDescription* description, bool videoSide) override
    {
        // The positioner has no entry in the base class's effect list, so its description is
        // answered here, and for the video side only; other ids go to FakeClipCallback.
        if (positionerId >= 0 && id == positionerId && videoSide) {
            *description = positioner;
            return true;
        }
        return FakeClipCallback::GetFxDescription(id, description, videoSide);
    }
    float strength = 1.0f;
    bool invert = false;
    CNvComPtr<CNvFxArbitraryData> mask;
    CNvString maskDescription;
    int64_t positionerId = -1;
    SNvClipFxDescription positioner;
};

class CachingTimelineCallback : public FakeOwnerCallback<SNvTimelineCallback>
{
public:
    // Names timeline effect 1 at time 1000000 as the one whose input is cached, and 21 as the id
    // of the cached frame. The answer is the same before anything is stored, with a null frame:
    // that is how the first graph learns where to grab. The frame gets its own reference because
    // the caller receives it through an out pointer.
    int64_t GetCachedFrame(int64_t* effectId, int64_t* time, INvVideoFrame** frame) override
    {
        *effectId = 1;
        *time = 1000000;
        *frame = cached.Get();
        if (*frame)
            (*frame)->AddRef();
        return 21;
    }
    void SetCachedFrame(int64_t id, INvVideoFrame* frame) override
    {
        // Takes the frame only under the id that GetCachedFrame gave out, while writes counts the
        // call whatever its id.
        if (id == 21)
            cached = CNvComPtr<INvVideoFrame>(frame);
        ++writes;
    }
    CNvComPtr<INvVideoFrame> cached;
    int writes = 0;
};

// The render thread's objects, a processor over them and engine records built by hand.
struct SRig
{
    // Builds the objects in the order in which they depend on each other: allocators, then the
    // manager over them, then the processor. The clip covers 0 to 4000000, holds pointers to the
    // rig's own track and callback, and keeps them when a test copies it.
    explicit SRig(bool withTimelineCallback = false, int32_t w = kSize, int32_t h = kSize) : width(w), height(h)
    {
        NvCreateHostVideoFrameAllocator(0, host.ReleaseAndGetAddressOf());
        NvCreateGpuVideoFrameAllocator(64 << 20, false, true, gpu.ReleaseAndGetAddressOf());
        NvCreateVideoEffectResourceManager(host.Get(), gpu.Get(), true, manager.ReleaseAndGetAddressOf());
        processor = std::make_unique<CNvStreamingVideoProcessor>(&engine, manager.Get(), host.Get(), gpu.Get());
        CNvEngineTimelineDesc description(Resolution(width, height), {25, 1}, 1, 44100, 2,
                                          withTimelineCallback ? &timelineCallback : nullptr);
        timeline = CNvEngineTimeline::Create(&description);
        track.index = 0;
        clip.track = &track;
        clip.sequenceIn = clip.effectiveIn = 0;
        clip.sequenceOut = clip.effectiveOut = 4000000;
        clip.callback = &clipCallback;
    }
    ~SRig()
    {
        // Graphs go first, since they were created over the processor and timeline; the processor
        // goes before the manager it uses, and the GPU allocator is shut down last.
        for (CNvStreamingVideoGraph* graph : graphs)
            DeleteStreamingVideoGraph(graph);
        timeline->Release();
        processor.reset();
        manager->Shutdown();
        gpu->Shutdown();
    }
    CNvStreamingVideoGraph* Build(const std::vector<CNvEngineClip*>& clips, int64_t time, int32_t hdrMode = 0,
                                  float hdrGain = 1.0f)
    {
        // The graph stays the rig's, to be deleted in the destructor, and a test may build
        // several; the returned pointer is for use while the rig lives. A null graph is not
        // recorded but is still returned for the test to check.
        SNvStreamingOperation operation;
        operation.SetTimeline(timeline);
        operation.root = true;
        operation.time = time;
        operation.resolution = Resolution(width, height);
        operation.resolution.hdrMode = hdrMode;
        operation.hdrGain = hdrGain;
        CNvStreamingVideoGraph* graph = CreateStreamingVideoGraph(processor.get(), operation, clips, false);
        if (graph)
            graphs.push_back(graph);
        return graph;
    }
    // An opaque GPU frame of one grey level.
    CNvComPtr<INvVideoFrame> Frame(uint8_t level, int32_t format = 12)
    {
        const SNvImagePosition position{width, height, 0, 0};
        const SNvRational one{1, 1};
        CNvComPtr<INvVideoFrame> frame;
        gpu->AllocateVideoFrame(format, &position, &one, &one, 0, frame.ReleaseAndGetAddressOf());
        SZebClearValue value;
        // Maps an 8-bit level to the clear colour's 0 to 1 range: 77 becomes 77 / 255 = 0.302,
        // which reads back as 77 from an 8-bit frame.
        value.color[0] = value.color[1] = value.color[2] = level / 255.0f;
        value.color[3] = 1;
        CZebContext::GetCurrent()->ClearTexture(frame->GetTexture(), value, 0, 0, width, height, 0, 0);
        return frame;
    }
    int RedOf(INvVideoFrame* frame)
    {
        CNvComPtr<INvVideoFrame> hostFrame;
        if (NV_FAILED(NvDownloadVideoFrameToHostSimple(frame, manager.Get(), 10, hostFrame.ReleaseAndGetAddressOf())))
            return -1;
        SNvVideoFramePlanes planes{};
        hostFrame->GetPlanes(&planes);
        // Reads the first byte of the pixel at row 8, column 8: eight pitches down and 4 * 8 = 32
        // bytes in. That is at the middle of a default frame. One pixel is enough where the
        // picture is a single colour.
        return planes.planes[0][int64_t(planes.pitches[0]) * (kSize / 2) + 4 * (kSize / 2)];
    }

    // The frame's 8-bit RGBA bytes, rows from the top; empty when it cannot be read.
    std::vector<uint8_t> Pixels(INvVideoFrame* frame)
    {
        CNvComPtr<INvVideoFrame> hostFrame;
        if (NV_FAILED(NvDownloadVideoFrameToHostSimple(frame, manager.Get(), 10, hostFrame.ReleaseAndGetAddressOf())))
            return {};
        SNvVideoFramePlanes planes{};
        hostFrame->GetPlanes(&planes);
        std::vector<uint8_t> rgba(size_t(width) * height * 4);
        // Copies row by row because the pitch may be larger than width * 4; the result has no
        // padding, so pixel (x, y) starts at (y * width + x) * 4.
        for (int32_t y = 0; y < height; ++y)
            std::copy_n(planes.planes[0] + int64_t(planes.pitches[0]) * y, width * 4, rgba.data() + size_t(y) * width * 4);
        return rgba;
    }

    int32_t width, height;
    RecordingEngine engine;
    CNvComPtr<INvVideoFrameAllocator> host, gpu;
    CNvComPtr<INvVideoEffectResourceManager> manager;
    std::unique_ptr<CNvStreamingVideoProcessor> processor;
    CachingTimelineCallback timelineCallback;
    CNvEngineTimeline* timeline = nullptr;
    CNvEngineTrack track;
    CNvEngineClip clip;
    StrengthClipCallback clipCallback;
    std::vector<CNvStreamingVideoGraph*> graphs;
};

SNvClipFxDescription Fx(const char* name, int extraInputs = 0)
{
    // One file in auxiliaryFiles stands for one more input pin: Fx("two", 1) gives the graph
    // two(src0, -).
    SNvClipFxDescription fx;
    fx.effectName = QString::fromLatin1(name);
    for (int i = 0; i < extraInputs; ++i)
        fx.auxiliaryFiles.push_back(QStringLiteral("extra.mp4"));
    return fx;
}

TEST(GraphRendering, EffectStrengthFadesTheResultAgainstTheInput)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext*) {
        struct SCase
        {
            float strength;
            bool invert;
            const char* expect; // "result", "input" or "faded"
            int red;            // of the output, -1 when not checked
        };
        // A white effect over a black input: the red of the output is the effect's share.
        // Inverted, the strength is the input's share, so the effect shows at 1 - strength.
        const SCase cases[] = {
            {0.9995f, false, "result", 255}, {0.5f, false, "faded", 128}, {0.25f, false, "faded", 64},
            {0.0005f, false, "input", 0},    {0.25f, true, "faded", 191}, {0.0005f, true, "faded", 255},
            {1.0f, true, "faded", 0},
        };
        // With white over black, the effect's share times 255 is the red: 0.25 gives 63.75, read
        // as 64, and 0.25 inverted gives 0.75 * 255 = 191.25, read as 191. A strength of 0.0005
        // counts as nothing and passes the input frame itself on; inverted, it still goes to a new
        // frame, with 0.9995 * 255 = 254.9.
        for (const SCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.strength << (c.invert ? " inverted" : ""));
            SRig rig;
            SStandInLog log;
            rig.processor->CacheEffect("white", StandIn("white", &log, rig.manager.Get()).Get());
            rig.clipCallback.videoFx = {{1, Fx("white")}};
            rig.clipCallback.strength = c.strength;
            rig.clipCallback.invert = c.invert;
            CNvStreamingVideoGraph* graph = rig.Build({&rig.clip}, 1000000);
            ASSERT_EQ(NvDescribeGraph(graph), QStringLiteral("white(src0)"));
            CNvComPtr<INvVideoFrame> input = rig.Frame(0);
            FeedSourceFrame(graph, input.Get(), 0, false, nullptr);
            ASSERT_TRUE(graph->done);
            ASSERT_TRUE(graph->output);
            EXPECT_EQ(log.renders, 1);
            const std::string expect = c.expect;
            if (expect == "input") {
                EXPECT_EQ(graph->output.Get(), input.Get()) << "a faded-out effect leaves its input";
            } else {
                EXPECT_NE(graph->output.Get(), input.Get());
            }
            if (c.red >= 0) {
                EXPECT_NEAR(rig.RedOf(graph->output.Get()), c.red, 2);
            }
        }
    });
}

TEST(GraphRendering, AnEmptyMaskLeavesTheEffectOutputAndAnUnclaimedExtraPinIsEmpty)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext*) {
        {
            SRig rig;
            SStandInLog log;
            rig.processor->CacheEffect("white", StandIn("white", &log, rig.manager.Get()).Get());
            rig.clipCallback.videoFx = {{1, Fx("white")}};
            // A region info with no regions added. If it were taken as a mask that covers nothing,
            // the black input would show and the red would be 0 instead of 255.
            rig.clipCallback.mask = CNvComPtr<CNvFxArbitraryData>::Adopt(new CNvMaskGeneratorRegionInfo());
            CNvStreamingVideoGraph* graph = rig.Build({&rig.clip}, 1000000);
            CNvComPtr<INvVideoFrame> input = rig.Frame(0);
            FeedSourceFrame(graph, input.Get(), 0, false, nullptr);
            ASSERT_TRUE(graph->output);
            EXPECT_EQ(rig.RedOf(graph->output.Get()), 255) << "the effect's own output, unmasked";
        }
        {
            SRig rig;
            SStandInLog log;
            // Null inputs allowed (flag bit 3), two inputs.
            rig.processor->CacheEffect("two", StandIn("two", &log, rig.manager.Get(), 0x1B, 2).Get());
            rig.clipCallback.videoFx = {{1, Fx("two", 1)}};
            CNvStreamingVideoGraph* graph = rig.Build({&rig.clip}, 1000000);
            // The dash is the second pin: the extra file asks for it, but no source supplies it.
            // One feed must still finish the graph, and the effect gets a null in that place
            // instead of waiting.
            ASSERT_EQ(NvDescribeGraph(graph), QStringLiteral("two(src0, -)"));
            CNvComPtr<INvVideoFrame> input = rig.Frame(0);
            FeedSourceFrame(graph, input.Get(), 0, false, nullptr);
            EXPECT_TRUE(graph->done);
            EXPECT_EQ(log.inputPresent, (std::vector<bool>{true, false}));
        }
    });
}

TEST(GraphRendering, AStoryboardMaskRunsOverTheWholeTimeline)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext*) {
        SRig rig;
        SStandInLog white, storyboard;
        rig.processor->CacheEffect("white", StandIn("white", &white, rig.manager.Get()).Get());
        rig.processor->CacheEffect("storyboard", StandIn("storyboard", &storyboard, rig.manager.Get()).Get());
        STestFx owner(0xE7);
        SNvClipFxDescription fx = Fx("white");
        fx.instance = owner.NewInstance();
        rig.clipCallback.videoFx = {{1, fx}};
        rig.clipCallback.maskDescription = QStringLiteral("<storyboard/>");
        CNvStreamingVideoGraph* graph = rig.Build({&rig.clip}, 1000000);
        CNvComPtr<INvVideoFrame> input = rig.Frame(0);
        FeedSourceFrame(graph, input.Get(), 0, false, nullptr);
        ASSERT_TRUE(graph->done);
        EXPECT_EQ(storyboard.renders, 1) << "the mask was drawn by the storyboard";
        // The clip ends at 4000000, so this range shows that the mask is given an open-ended time
        // span instead of the clip's own.
        EXPECT_EQ(storyboard.rangeStart, 0);
        EXPECT_EQ(storyboard.rangeEnd, std::numeric_limits<int64_t>::max());
        fx.instance->Close();
    });
}

TEST(GraphRendering, ATransitionRendersWithItsWindowedProgressAndMatchFlag)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext*) {
        struct SCase
        {
            float ratio;
            int64_t time;
            double progress; // -1: no render
            int red;
        };
        const SCase cases[] = {
            {0.5f, 500000, 0.5, 255}, {0.5f, 200000, -1, 10}, {0.5f, 800000, -1, 90},
            {std::numeric_limits<float>::quiet_NaN(), 250000, 0.25, 255},
        };
        // At ratio 0.5 the transition is confined to the middle half of 0 to 1000000, that is
        // 250000 to 750000: time 500000 gives (500000 - 250000) / 500000 = 0.5, 200000 is before
        // it and shows grey 10, 800000 is after it and shows grey 90. NaN means no window, so
        // 250000 gives 250000 / 1000000 = 0.25.
        for (const SCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.ratio << " at " << c.time);
            SRig rig;
            SStandInLog log;
            rig.processor->CacheEffect("storyboard wipe",
                                       StandIn("storyboard wipe", &log, rig.manager.Get(), 0x13, 2, 400).Get());
            CNvEngineTrack otherTrack;
            otherTrack.index = 1;
            // A copy of the rig's clip on a track of its own, without a callback, so that the
            // second source brings no effects.
            CNvEngineClip to = rig.clip;
            to.track = &otherTrack;
            to.callback = nullptr;
            CNvEngineTransition transition;
            struct RatioCallback : FakeTransitionCallback
            {
                float ratio = 1;
                float GetEffectRatio() override { return ratio; }
            } callback;
            callback.ratio = c.ratio;
            transition.effectIn = 0;
            transition.effectOut = 1000000;
            transition.effectName = QStringLiteral("storyboard wipe");
            transition.callback = &callback;
            // Both clips point to the one transition, as its outgoing and its incoming side; that
            // joins sources 0 and 1 in one node.
            rig.clip.outgoingTransition = &transition;
            to.incomingTransition = &transition;
            CNvStreamingVideoGraph* graph = rig.Build({&rig.clip, &to}, c.time);
            ASSERT_EQ(NvDescribeGraph(graph), QStringLiteral("trans:storyboard wipe(src0, src1)"));
            CNvComPtr<INvVideoFrame> from = rig.Frame(10);
            CNvComPtr<INvVideoFrame> into = rig.Frame(90);
            FeedSourceFrame(graph, from.Get(), 0, false, nullptr);
            FeedSourceFrame(graph, into.Get(), 1, false, nullptr);
            ASSERT_TRUE(graph->output);
            if (c.progress < 0) {
                EXPECT_EQ(log.renders, 0);
            } else {
                EXPECT_EQ(log.renders, 1);
                EXPECT_NEAR(log.progress, c.progress, 1e-9);
                EXPECT_EQ(log.match, c.ratio == 0.5f) << "a windowed transition stretches its time";
            }
            EXPECT_NEAR(rig.RedOf(graph->output.Get()), c.red, 2);
        }
    });
}

// A compositor pin that received no picture drops out of the stack, and every other layer keeps the
// blend mode of its own pin: the modes are not shifted down onto the layers that follow the gap.
TEST(GraphRendering, ACompositorLayerWithoutAPictureLeavesTheOthersTheirOwnBlendModes)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext*) {
        constexpr int32_t kNormal = 0, kMultiply = 1, kAdd = 4;
        struct SCase
        {
            const char* name;
            std::vector<int32_t> modes; // per pin; pin 1 never gets a picture
            int red;                    // grey 128 over grey 128
        };
        const SCase cases[] = {
            {"multiply on the top pin", {kNormal, kAdd, kMultiply}, 64},
            {"add on the top pin", {kNormal, kMultiply, kAdd}, 255},
        };
        // Grey 128 over 128 is 128 * 128 / 255 = 64 when multiplied, and 256 cut to 255 when
        // added. Pin 1 carries the other mode, so modes shifted down by one would swap the two
        // results, 255 for 64 and 64 for 255.
        for (const SCase& c : cases) {
            SCOPED_TRACE(c.name);
            SRig rig;
            CNvStreamingVideoGraph* graph = rig.Build({&rig.clip}, 1000000);
            ASSERT_TRUE(graph);
            // Made by hand over a graph that serves as its context, and declared after the rig so
            // that it is destroyed before the graph is.
            CNvStreamingCompositorNode compositor(graph, 3, c.modes);
            compositor.pins[0].frame = rig.Frame(128);
            compositor.pins[0].filled = true;
            compositor.pins[1].filled = true; // filled without a picture
            compositor.pins[2].frame = rig.Frame(128);
            compositor.pins[2].filled = true;
            CNvComPtr<INvVideoFrame> out;
            compositor.Process(&out);
            ASSERT_TRUE(out);
            EXPECT_NEAR(rig.RedOf(out.Get()), c.red, 2);
        }
    });
}

TEST(GraphRendering, TheFinishedFrameTakesTheWantedPrecisionOnlyWhenTheGainMatters)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext*) {
        struct SCase
        {
            int32_t hdrMode;
            float gain;
            int32_t format;
            bool same;
        };
        const SCase cases[] = {
            {0, 2.0f, 12, true},
            {1, 1.005f, 12, true},
            {1, 2.0f, 13, false},
        };
        // The clip has no effects, so an untouched picture arrives as the very frame that was fed.
        // Mode 0 ignores the gain, a gain of 1.005 counts as 1, and mode 1 with gain 2.0 asks for
        // a new frame in format 13.
        for (const SCase& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << c.hdrMode << " gain " << c.gain);
            SRig rig;
            CNvStreamingVideoGraph* graph = rig.Build({&rig.clip}, 1000000, c.hdrMode, c.gain);
            CNvComPtr<INvVideoFrame> input = rig.Frame(100);
            FeedSourceFrame(graph, input.Get(), 0, false, nullptr);
            ASSERT_TRUE(graph->output);
            EXPECT_EQ(graph->output->GetPixelFormat(), c.format);
            EXPECT_EQ(graph->output.Get() == input.Get(), c.same);
        }
    });
}

TEST(GraphRendering, TheEffectInputCacheSkipsEverythingAboveTheGrabPoint)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext*) {
        SRig rig(true);
        SStandInLog below, cached;
        rig.processor->CacheEffect("below", StandIn("below", &below, rig.manager.Get()).Get());
        rig.processor->CacheEffect("cached", StandIn("cached", &cached, rig.manager.Get()).Get());
        static_cast<CStandInEffect*>(static_cast<CNvBaseVideoEffect*>(rig.processor->GetEffect("below").Get()))
            ->colour[0] = 0.4f;
        rig.clipCallback.videoFx = {{5, Fx("below")}};
        SNvFxDescription fx;
        fx.name = QStringLiteral("cached");
        fx.inPoint = 0;
        fx.outPoint = 4000000;
        // The key 1 and the build time of 1000000 have to match what GetCachedFrame names, or no
        // grab point is set.
        rig.timelineCallback.fx = {{1, fx}};

        CNvStreamingVideoGraph* first = rig.Build({&rig.clip}, 1000000);
        ASSERT_EQ(NvDescribeGraph(first), QStringLiteral("tl:cached(below@grab(src0))"));
        EXPECT_FALSE(HasGrabbedFrameDownstream(first, 0)) << "nothing cached yet";
        CNvComPtr<INvVideoFrame> input = rig.Frame(0);
        FeedSourceFrame(first, input.Get(), 0, false, nullptr);
        ASSERT_TRUE(first->done);
        EXPECT_EQ(below.renders, 1);
        ASSERT_TRUE(rig.timelineCallback.cached) << "the grab point's output went to the timeline";
        // 0.4 * 255 = 102: the cached frame is the output of "below", not the black source or the
        // white of "cached".
        EXPECT_NEAR(rig.RedOf(rig.timelineCallback.cached.Get()), 102, 2);

        CNvStreamingVideoGraph* second = rig.Build({&rig.clip}, 1000000);
        ASSERT_TRUE(HasGrabbedFrameDownstream(second, 0));
        // The same input is fed again, but the node with "below" has nothing to do: the frame
        // stored by the first graph takes the place of its output.
        FeedSourceFrame(second, input.Get(), 0, true, nullptr);
        ASSERT_TRUE(second->done);
        EXPECT_EQ(below.renders, 1) << "the node above the grab point was skipped";
        EXPECT_EQ(cached.renders, 2);
        EXPECT_EQ(cached.inputPresent, std::vector<bool>{true}) << "the cached effect got the cached frame";
        EXPECT_TRUE(second->gpuWorkDone);
        // Members are destroyed after the body of ~SRig has shut the GPU allocator down, so the
        // cached GPU frame is released here, while the allocator still runs.
        rig.timelineCallback.cached.Reset();
    });
}

// A timeline whose sticker asks to be drawn on a 360-degree picture with content sizes of zero.
class PanoramicStickerCallback : public FakeOwnerCallback<SNvTimelineCallback>
{
public:
    // Reports no cached frame: -1 with a null pointer, and the effect id and time are left as they
    // were.
    int64_t GetCachedFrame(int64_t*, int64_t*, INvVideoFrame** frame) override
    {
        *frame = nullptr;
        return -1;
    }
    void SetCachedFrame(int64_t, INvVideoFrame*) override {}
    bool FillFxSettings(int64_t, INvEffectSettings* settings) override
    {
        // Id 1910 asks for the panoramic path. 1920 and 1930 are the direction in degrees, 1940 is
        // the angle of 60 degrees that the direction test repeats for its view, and 1950 and 1960
        // are the content size.
        settings->SetBoolParam(1910, true);
        settings->SetFloatParam(1920, polar);
        settings->SetFloatParam(1930, azimuth);
        settings->SetFloatParam(1940, 60);
        settings->SetFloatParam(1950, width);
        settings->SetFloatParam(1960, height);
        settings->SetFloatParam(1970, 1);
        return true;
    }
    float width = 0, height = 0;
    float polar = 90, azimuth = 0;
};

TEST(GraphRendering, APanoramicStickerWithoutContentSizeStillMapsWithFiniteSizes)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext*) {
        // Zero is the case at risk, because a size or an aspect ratio divided by it would be
        // infinite or NaN; 100 is the ordinary case beside it.
        for (float size : {0.0f, 100.0f}) {
            SCOPED_TRACE(size);
            SRig rig;
            PanoramicStickerCallback callback;
            callback.width = callback.height = size;
            CNvEngineTimelineDesc description(Resolution(kSize, kSize), {25, 1}, 1, 44100, 2, &callback);
            CNvEngineTimeline* timeline = CNvEngineTimeline::Create(&description);
            // Puts the timeline with this callback in the rig and releases the one that the rig
            // made; ~SRig then releases the new one.
            std::swap(timeline, rig.timeline);
            timeline->Release();
            SNvFxDescription fx;
            fx.name = QStringLiteral("sticker");
            fx.inPoint = 0;
            fx.outPoint = 4000000;
            fx.stickerFlag = 1;
            callback.fx = {{1, fx}};
            SStandInLog sticker, mapping;
            rig.processor->CacheEffect(
                "sticker", StandIn("sticker", &sticker, rig.manager.Get(), 0x13, 1, 0,
                                   {130, 140, 1920, 1930, 1940, 1950, 1960, 1970, 1980}, {300, 1100, 1910})
                               .Get());
            rig.processor->CacheEffect("panoramic mapping",
                                       StandIn("panoramic mapping", &mapping, rig.manager.Get(), 0x13, 2, 0,
                                               {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100})
                                           .Get());
            CNvStreamingVideoGraph* graph = rig.Build({&rig.clip}, 1000000);
            ASSERT_EQ(NvDescribeGraph(graph), QStringLiteral("tl:sticker(src0)"));
            CNvComPtr<INvVideoFrame> input = rig.Frame(0);
            FeedSourceFrame(graph, input.Get(), 0, false, nullptr);
            ASSERT_TRUE(graph->done);
            ASSERT_TRUE(graph->output) << "the sticker was mapped onto the panorama";
            EXPECT_EQ(sticker.renders, 1);
            EXPECT_EQ(mapping.renders, 1);
            EXPECT_EQ(mapping.inputPresent, (std::vector<bool>{true, true}));
            for (int32_t id : {130, 140})
                EXPECT_TRUE(std::isfinite(sticker.floats[id])) << id;
            for (auto& entry : mapping.floats)
                EXPECT_TRUE(std::isfinite(entry.second)) << entry.first;
            EXPECT_GE(sticker.floats[140], 1.0) << "content sizes count at least one pixel";
        }
    });
}

// A timeline sticker on a 360-degree picture goes through the graph's panoramic path: drawn flat by
// its own effect (a stand-in drawing three coloured blocks), then laid onto the panorama by the
// registry's "panoramic mapping". Every panorama pixel is predicted here from the sphere: the block
// of the flat picture its direction falls in, or the grey panorama where it falls on none.
TEST(GraphRendering, APanoramicStickerIsLaidOntoThePanoramaWhereItsDirectionsFall)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext*) {
        // Twice as wide as high, so a pixel covers the same angle both ways: 360 / 512 = 180 / 256
        // = 0.703 degrees.
        constexpr int32_t kPanoWidth = 512, kPanoHeight = 256;
        SRig rig(false, kPanoWidth, kPanoHeight);
        PanoramicStickerCallback callback;
        callback.polar = 70;
        callback.azimuth = 30;
        callback.width = 200;
        callback.height = 100;
        CNvEngineTimelineDesc description(Resolution(kPanoWidth, kPanoHeight), {25, 1}, 1, 44100, 2, &callback);
        CNvEngineTimeline* timeline = CNvEngineTimeline::Create(&description);
        std::swap(timeline, rig.timeline);
        timeline->Release();
        SNvFxDescription fx;
        fx.name = QStringLiteral("sticker");
        fx.inPoint = 0;
        fx.outPoint = 4000000;
        fx.stickerFlag = 1;
        callback.fx = {{1, fx}};
        SStandInLog sticker;
        CNvComPtr<INvVideoEffect> layer =
            StandIn("sticker", &sticker, rig.manager.Get(), 0x13, 1, 0, {1920, 1930, 1940, 1950, 1960, 1970, 1980},
                    {300, 1910});
        // Three colours in different places let the test notice a mirrored, turned or shifted
        // sticker, which one flat colour would hide.
        static_cast<CStandInEffect*>(static_cast<CNvBaseVideoEffect*>(layer.Get()))->pattern = true;
        rig.processor->CacheEffect("sticker", layer.Get());
        CNvStreamingVideoGraph* graph = rig.Build({&rig.clip}, 1000000);
        ASSERT_EQ(NvDescribeGraph(graph), QStringLiteral("tl:sticker(src0)"));
        CNvComPtr<INvVideoFrame> input = rig.Frame(60);
        FeedSourceFrame(graph, input.Get(), 0, false, nullptr);
        ASSERT_TRUE(graph->done);
        ASSERT_TRUE(graph->output);
        ASSERT_EQ(sticker.renders, 1);
        const std::vector<uint8_t> got = rig.Pixels(graph->output.Get());
        ASSERT_EQ(got.size(), size_t(kPanoWidth) * kPanoHeight * 4);

        // The view the graph takes for the sticker, and the mapping's parameters from it.
        const SNvPanoramaView view = NvPanoramaSetupView(float(70 * M_PI / 180), float(30 * M_PI / 180),
                                                         float(60 * M_PI / 180), 2.0f);
        const CNvRectF rect = NvPanoramaVisibleRect(view, 1, 1, false);
        const double polarSpan = view.verticalSpan, orthoSpan = view.horizontalSpan;
        // QMatrix4x4::rotate multiplies from the right, so a vector is turned about y first and
        // about x second. The sticker's centre at polar 70 and azimuth 30 is thereby brought to
        // azimuth 180 on the equator.
        QMatrix4x4 n;
        n.rotate(70 - 90.0f, 1, 0, 0);
        n.rotate(180 - 30.0f, 0, 1, 0);
        // The graph chooses the flat picture's size, so it is read from the log; the lower limits
        // keep the blocks wider than the blurred margins left out below.
        const double fw = sticker.output.width, fh = sticker.output.height;
        ASSERT_GT(fw, 20);
        ASSERT_GT(fh, 10);
        // The first four values index the rows of colours and have to keep their order; kUnsure
        // has no row, so it must be skipped before the lookup.
        enum EKind { kGrey, kRed, kBlue, kGreen, kUnsure };
        const uint8_t colours[4][3] = {{60, 60, 60}, {255, 0, 0}, {0, 0, 255}, {0, 255, 0}};
        // Which block of the flat picture a position (pixels, rows from the top) lies in, away from
        // every edge the linear sampling blurs.
        auto kindAt = [&](double px, double py) {
            // The same quarter lines as in RenderEffect, where integer division rounds down too: a
            // width of 201 gives 50, 100 and 150 in both.
            const double xs[] = {std::floor(fw / 4), std::floor(fw / 2), std::floor(fw * 3 / 4)};
            const double ys[] = {std::floor(fh / 4), std::floor(fh / 2), std::floor(fh * 3 / 4)};
            for (double e : xs)
                if (std::abs(px - e) < 1.5)
                    return kUnsure;
            for (double e : ys)
                if (std::abs(py - e) < 1.5)
                    return kUnsure;
            // Outside the middle half the sticker is transparent, and positions beyond the flat
            // picture end up here as well, so the panorama's grey is expected.
            if (px < xs[0] || px > xs[2] || py < ys[0] || py > ys[2])
                return kGrey;
            if (py > ys[1])
                return kGreen;
            return px < xs[1] ? kRed : kBlue;
        };
        int counts[5] = {}, bad = 0;
        for (int y = 0; y < kPanoHeight; ++y)
            for (int x = 0; x < kPanoWidth; ++x) {
                // Pixel centres, with v counted from the bottom while rows count from the top: x
                // 469 and y 99 give u = 0.917 and v = 0.611.
                const double u = (x + 0.5) / kPanoWidth, v = 1 - (y + 0.5) / kPanoHeight;
                EKind kind = kGrey;
                if (u >= rect.left && u <= rect.right && v >= rect.bottom && v <= rect.top) {
                    // u runs against the azimuth. For x 469 and y 99, phi = 0.083 * 360 = 29.9
                    // degrees and theta = 0.389 * 180 = 70.0 degrees, which is the sticker's
                    // centre.
                    const double phi = (1 - u) * 2 * M_PI, theta = (1 - v) * M_PI;
                    const QVector4D s = n * QVector4D(float(std::sin(theta) * std::sin(phi)), float(std::cos(theta)),
                                                      float(std::sin(theta) * std::cos(phi)), 1);
                    // Rounding in float can put y slightly beyond 1, where asin gives NaN; the
                    // clamp prevents that.
                    const double thetaP = std::asin(std::clamp(double(s.y()), -1.0, 1.0));
                    const double my = (thetaP + polarSpan / 2) / polarSpan;
                    // atan2 answers from -pi to pi; adding a full turn and taking the remainder
                    // puts the sticker's centre at pi, far from the jump at 0. There mx = 1 -
                    // (span / 2) / span = 0.5.
                    double phiP = std::fmod(std::atan2(double(s.x()), double(s.z())) + 2 * M_PI, 2 * M_PI);
                    double mx = 1 - (phiP - (M_PI - orthoSpan / 2)) / orthoSpan;
                    // Scales the distance from the middle by the cosine of the latitude: at 30
                    // degrees a position at the right edge, mx = 1, moves to 0.5 + 0.5 * 0.866 =
                    // 0.933.
                    mx = 0.5 + (mx - 0.5) * std::cos(thetaP);
                    kind = kindAt(mx * fw, (1 - my) * fh);
                }
                ++counts[kind];
                if (kind == kUnsure)
                    continue;
                const uint8_t* p = got.data() + (size_t(y) * kPanoWidth + x) * 4;
                // Counts each channel that is off by more than 3 but reports the first five, so a
                // shifted sticker does not flood the output.
                for (int ch = 0; ch < 3; ++ch)
                    if (std::abs(int(p[ch]) - colours[kind][ch]) > 3 && ++bad <= 5)
                        ADD_FAILURE() << x << "," << y << " channel " << ch << " got " << int(p[ch]) << " want "
                                      << int(colours[kind][ch]);
            }
        EXPECT_EQ(bad, 0);
        // Guards against an empty proof: a prediction of grey everywhere, or one that skipped the
        // blocks as unsure, would otherwise compare nothing of the sticker.
        for (EKind kind : {kRed, kBlue, kGreen})
            EXPECT_GT(counts[kind], 40) << kind;
        EXPECT_GT(counts[kGrey], kPanoWidth * kPanoHeight / 2);
    });
}

// An effect that cannot be made (a name nobody registers, an effect not rendered yet, an effect
// whose sub-effect is missing) or whose render fails hands its node's input on: the clip's picture
// shows instead of a blank, wherever the effect sits, and each name is logged once however many
// output times ask for it.
TEST(GraphRendering, AnEffectThatCannotBeMadeOrDrawnHandsItsInputOn)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext*) {
        enum class EWhere
        {
            Clip,
            Raw,
            Track,
            Timeline,
            Positioner,
            Transition,
            TransitionFilter
        };
        struct SCase
        {
            const char* effect;
            EWhere where;
            bool failingStandIn; // a stand-in of that name that fails its render, else the registry's
            const char* logged;  // the one line naming the effect
            int red;             // of the finished picture
        };
        // The source is grey 77; a transition goes from grey 10 to grey 90.
        const SCase cases[] = {
            {"clip effect nobody made", EWhere::Clip, false,
             "Unknown video effect name: \"clip effect nobody made\"", 77},
            {"raw effect nobody made", EWhere::Raw, false, "Unknown video effect name: \"raw effect nobody made\"",
             77},
            {"failing clip effect", EWhere::Clip, true,
             "Failed to render video effect failing clip effect, its input is shown unchanged", 77},
            {"track effect nobody made", EWhere::Track, false,
             "Unknown video effect name: \"track effect nobody made\"", 77},
            {"failing track effect", EWhere::Track, true,
             "Failed to render video effect failing track effect, its input is shown unchanged", 77},
            {"timeline effect nobody made", EWhere::Timeline, false,
             "Unknown video effect name: \"timeline effect nobody made\"", 77},
            {"failing timeline effect", EWhere::Timeline, true,
             "Failed to render video effect failing timeline effect, its input is shown unchanged", 77},
            {"positioner nobody made", EWhere::Positioner, false,
             "Unknown video effect name: \"positioner nobody made\"", 77},
            {"transition nobody made", EWhere::Transition, false,
             "Unknown video effect name: \"transition nobody made\"", 90},
            {"failing transition", EWhere::Transition, true,
             "Failed to render video effect failing transition, its input is shown unchanged", 90},
            {"transition filter nobody made", EWhere::TransitionFilter, false,
             "Unknown video effect name: \"transition filter nobody made\"", 255},
        };
        // The registry names an unknown effect once per process: each run of the test asks for names
        // of its own, so that it runs again (repeated or shuffled) with the same lines to read.
        static int run = 0;
        ++run;
        for (const SCase& c : cases) {
            SCOPED_TRACE(c.effect);
            const QByteArray name = c.failingStandIn ? QByteArray(c.effect)
                                                     : QByteArray(c.effect) + " #" + QByteArray::number(run);
            const QByteArray logged = QByteArray(c.logged).replace(c.effect, name);
            SRig rig(true);
            SStandInLog log, transitionLog;
            if (c.failingStandIn)
                rig.processor->CacheEffect(c.effect, Failing(StandIn(c.effect, &log, rig.manager.Get(), 0x13,
                                                                     c.where == EWhere::Transition ? 2 : 1,
                                                                     c.where == EWhere::Transition ? 400 : 0))
                                                         .Get());
            FakeTrackCallback trackCallback;
            SNvFxDescription ranged;
            ranged.name = QString::fromLatin1(name);
            ranged.inPoint = 0;
            ranged.outPoint = 4000000;
            CNvEngineTrack otherTrack;
            otherTrack.index = 1;
            CNvEngineClip to = rig.clip;
            to.track = &otherTrack;
            to.callback = nullptr;
            CNvEngineTransition transition;
            FakeTransitionCallback transitionCallback;
            std::vector<CNvEngineClip*> clips{&rig.clip};
            switch (c.where) {
            case EWhere::Clip:
                rig.clipCallback.videoFx = {{1, Fx(name.constData())}};
                break;
            case EWhere::Raw: {
                SNvClipFxDescription raw = Fx(name.constData());
                raw.raw = true;
                rig.clipCallback.videoFx = {{1, raw}};
                break;
            }
            case EWhere::Track:
                trackCallback.fx = {{3, ranged}};
                rig.track.callback = &trackCallback;
                break;
            case EWhere::Timeline:
                // Reached through the timeline callback that the rig was told to install; the id
                // is 7, not the 1 that GetCachedFrame names.
                rig.timelineCallback.fx = {{7, ranged}};
                break;
            case EWhere::Positioner:
                rig.clipCallback.properties[QStringLiteral("videoclip-original-render")] = true;
                rig.clipCallback.positionerId = 9;
                rig.clipCallback.positioner = Fx(name.constData());
                break;
            case EWhere::Transition:
            case EWhere::TransitionFilter:
                transition.effectIn = 0;
                transition.effectOut = 4000000;
                transition.effectName =
                    c.where == EWhere::Transition ? QString::fromLatin1(name) : QStringLiteral("wipe");
                if (c.where == EWhere::TransitionFilter) {
                    transition.subEffectNames = QStringList{QString::fromLatin1(name)};
                    rig.processor->CacheEffect(
                        "wipe", StandIn("wipe", &transitionLog, rig.manager.Get(), 0x13, 2, 400).Get());
                }
                transition.callback = &transitionCallback;
                rig.clip.outgoingTransition = &transition;
                to.incomingTransition = &transition;
                clips.push_back(&to);
                break;
            }
            // One capture covers both output times, building and rendering, so a line repeated at
            // the second time would make the count 2.
            CapturedStderr stderrLog;
            for (int64_t time : {1000000, 2000000}) {
                CNvStreamingVideoGraph* graph = rig.Build(clips, time);
                ASSERT_TRUE(graph) << "the graph is built whatever its effects";
                const bool twoSources = clips.size() > 1;
                CNvComPtr<INvVideoFrame> source = rig.Frame(twoSources ? 10 : 77);
                CNvComPtr<INvVideoFrame> into = rig.Frame(90);
                FeedSourceFrame(graph, source.Get(), 0, false, nullptr);
                if (twoSources)
                    FeedSourceFrame(graph, into.Get(), 1, false, nullptr);
                EXPECT_TRUE(graph->done);
                EXPECT_TRUE(graph->output) << "a blank instead of " << NvDescribeGraph(graph).toStdString();
                if (graph->output) {
                    EXPECT_NEAR(rig.RedOf(graph->output.Get()), c.red, 2);
                }
            }
            if (c.failingStandIn) {
                EXPECT_EQ(log.renders, 2) << "the failing effect was asked to draw at each time";
            }
            const QByteArray text = stderrLog.Take();
            EXPECT_EQ(text.count(logged), 1) << text.constData();
            // The name is counted apart from the full line, so a second message with other words
            // about the same effect is caught too.
            EXPECT_EQ(text.count(name), 1) << "one line names the effect: " << text.constData();
            // The track callback and the transition are locals declared after the rig and are
            // destroyed before it; its track and clip are left without pointers to them.
            rig.track.callback = nullptr;
            rig.clip.outgoingTransition = nullptr;
        }
    });
}

} // namespace
} // namespace vantrel::test
