// The video processor's services: one cached effect per name, transparent black frames, seek
// results handed to the frame grabber in a host format, source-frame preparation at a proxy scale,
// the caption list, and the frame-sequence budget of effect preloading.

#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/pipeline/nv_streaming_video_processor.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/pipeline/pipeline_test_support.h"
#include "tests/support/capture_stderr.h"

namespace vantrel::test {
namespace {

class ScopedCafVariable
{
public:
    explicit ScopedCafVariable(const char* value)
    {
        if (value)
            qputenv("NV_MAX_CAF_CACHE_MEMORY_SIZE", value);
        else
            qunsetenv("NV_MAX_CAF_CACHE_MEMORY_SIZE");
    }
    ~ScopedCafVariable() { qunsetenv("NV_MAX_CAF_CACHE_MEMORY_SIZE"); }
};

TEST(ProcessorPreload, TheFrameSequenceBudgetComesFromTheVariableOnlyAboveOneMebibyte)
{
    struct SCase
    {
        const char* value;
        uint32_t flags;
        int64_t budget;
    };
    const SCase cases[] = {
        {nullptr, 0x80, 734003200},    {"1048576", 0x80, 734003200}, {"1048577", 0x80, 1048577},
        {"abc", 0x80, 734003200},      {"2000000x", 0x80, 2000000},  {"1048577", 0, 0},
        {"-5000000", 0x80, 734003200},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        ScopedCafVariable variable(c.value);
        EXPECT_EQ(NvCafPreloadBudget(c.flags), c.budget);
    }
    EXPECT_EQ(NvFullyPreloadedRecordCount(9), 10);
    EXPECT_EQ(NvFullyPreloadedRecordCount(10), 10);
    EXPECT_EQ(NvFullyPreloadedRecordCount(11), 3);
    EXPECT_EQ(NvFullyPreloadedRecordCount(30), 10);
}

TEST(ProcessorCaptions, TheCaptionListEvictsItsOldestAt102OnlyWithACallback)
{
    RecordingEngine engine;
    CNvStreamingVideoProcessor processor(&engine, nullptr, nullptr, nullptr);
    EXPECT_FALSE(processor.TouchCaptionCache(-1, nullptr));
    EXPECT_TRUE(processor.TouchCaptionCache(5, nullptr)) << "without the limit nothing is recorded";
    EXPECT_TRUE(processor.CaptionIds().empty());
    processor.SetCaptionLimit(true);
    for (int64_t id = 1; id <= 101; ++id)
        ASSERT_TRUE(processor.TouchCaptionCache(id, nullptr)) << id;
    EXPECT_TRUE(processor.TouchCaptionCache(50, nullptr)) << "an id already held";
    EXPECT_FALSE(processor.TouchCaptionCache(102, nullptr)) << "full, and nothing can clear the oldest";
    EXPECT_EQ(processor.CaptionIds().size(), 101u);

    FakeTimelineCallback callback;
    auto oldest = CNvComPtr<RecordingContext>::Adopt(new RecordingContext("caption 1"));
    SNvFxDescription description;
    description.effect = CNvComPtr<INvEffectContext>(oldest.Get());
    callback.fx[1] = description;
    EXPECT_TRUE(processor.TouchCaptionCache(102, &callback));
    EXPECT_EQ(oldest->cleared, 1);
    EXPECT_EQ(processor.CaptionIds().front(), 2);
    EXPECT_EQ(processor.CaptionIds().back(), 102);
    EXPECT_EQ(processor.CaptionIds().size(), 101u);
}

// A clip drawn in its original size (its raw effects run there) for a target at a smaller proxy
// scale: reduced to that scale, keeping its shape, when it covers the timeline's canvas; kept as it
// is when the timeline enlarges it, so that it is resampled once, where it is placed, and not
// reduced first and blurred.
TEST(ProcessorServices, AnOriginalSizeClipIsReducedToTheProxyScaleOnlyWhenTheTimelineDoesNotEnlargeIt)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext*) {
        SRenderThreadServices services;
        ASSERT_NO_FATAL_FAILURE(services.Create());
        {
            RecordingEngine engine;
            CNvStreamingVideoProcessor processor(&engine, services.manager.Get(), services.hostAllocator.Get(),
                                                 services.gpuAllocator.Get());
            struct
            {
                int width, height;
                SNvRational aspect;
                int wantWidth, wantHeight;
                SNvRational wantProxy;
            } cases[] = {
                {320, 180, {1, 1}, 320, 180, {1, 1}},   // a quarter of the canvas: enlarged
                {1280, 640, {1, 1}, 1280, 640, {1, 1}}, // lower than the canvas: enlarged to cover it
                {1500, 846, {1, 1}, 750, 423, {1, 2}},  // larger: halved, not aligned to 752 × 424
                {1280, 720, {1, 1}, 640, 360, {1, 2}},  // the canvas itself
                {960, 720, {4, 3}, 480, 360, {1, 2}},   // as wide once its pixels are widened
            };
            // 640 × 360 at proxy scale 1/2: a canvas of 1280 × 720.
            const SNvVideoResolution half{640, 360, 1, 1, 1, 2, 0};
            auto original = CNvComPtr<CNvSourceVideoFrameDesc>::Adopt(
                new CNvSourceVideoFrameDesc(false, false, false, 0, 0, nullptr));
            original->originalRender = true;
            const SNvRational one{1, 1};
            for (const auto& k : cases) {
                const SNvImagePosition position{k.width, k.height, 0, 0};
                CNvComPtr<INvVideoFrame> frame;
                ASSERT_EQ(services.hostAllocator->AllocateVideoFrame(10, &position, &k.aspect, &one, 0,
                                                                     frame.ReleaseAndGetAddressOf()),
                          NV_NOERROR);
                CNvComPtr<INvVideoFrame> prepared =
                    processor.PrepareSourceFrame(frame.Get(), nullptr, false, half, *original, 0);
                ASSERT_TRUE(prepared) << k.width << "x" << k.height;
                SNvImagePosition out{};
                SNvRational proxy{0, 0};
                prepared->GetImagePosition(&out);
                prepared->GetProxyScale(&proxy);
                EXPECT_EQ(out.width, k.wantWidth) << k.width << "x" << k.height;
                EXPECT_EQ(out.height, k.wantHeight) << k.width << "x" << k.height;
                EXPECT_EQ(proxy.num * k.wantProxy.den, k.wantProxy.num * proxy.den) << k.width << "x" << k.height;
            }
        }
        services.Shutdown();
    });
}

// A grabber stand-in: the engine says which format the grabber wants and records what it got.
class GrabbingEngine : public RecordingEngine
{
public:
    int32_t GetGrabberPixelFormat() override { return wanted; }
    bool HandSeekResultToGrabber(INvVideoFrame* frame, int64_t) override
    {
        ++handed;
        received = CNvComPtr<INvVideoFrame>(frame);
        return true;
    }
    int32_t wanted = 10;
    int handed = 0;
    CNvComPtr<INvVideoFrame> received;
};

TEST(ProcessorServices, EffectsBlackFramesGrabberAndProxyPreparation)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRenderThreadServices services;
        ASSERT_NO_FATAL_FAILURE(services.Create());
        {
            GrabbingEngine engine;
            CNvStreamingVideoProcessor processor(&engine, services.manager.Get(),
                                                 services.hostAllocator.Get(), services.gpuAllocator.Get());
            // One cached object per name; a missing effect is logged once, by the registry that
            // knows why.
            CNvComPtr<INvVideoEffect> cachedFade = processor.GetEffect("video fade");
            ASSERT_TRUE(cachedFade);
            EXPECT_EQ(processor.GetEffect("video fade").Get(), cachedFade.Get());
            // The registry's once is per process: a repeated run asks for a name of its own.
            static int run = 0;
            const QByteArray unknown = "no such effect #" + QByteArray::number(++run);
            CapturedStderr log;
            EXPECT_FALSE(processor.GetEffect(unknown));
            EXPECT_FALSE(processor.GetEffect(unknown));
            const QByteArray missing = log.Take();
            EXPECT_EQ(missing.count(unknown), 1) << missing.constData();
            EXPECT_EQ(missing.count("Unknown video effect name: \"" + unknown + "\""), 1)
                << missing.constData();

            // Black frames.
            const SNvVideoResolution resolution = Resolution(8, 6);
            CNvComPtr<INvVideoFrame> gpuBlack = processor.GetBlackFrame(resolution, 12);
            ASSERT_TRUE(gpuBlack);
            for (const SRgba& px : ReadBack(c, gpuBlack.Get()).px)
                for (int ch = 0; ch < 4; ++ch)
                    ASSERT_EQ(px[ch], 0.0);
            CNvComPtr<INvVideoFrame> hostBlack = processor.GetBlackFrame(resolution, 10);
            ASSERT_TRUE(hostBlack);
            SNvVideoFramePlanes planes{};
            ASSERT_EQ(hostBlack->GetPlanes(&planes), NV_NOERROR);
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 32; ++x)
                    ASSERT_EQ(planes.planes[0][y * planes.pitches[0] + x], 0);
            EXPECT_FALSE(processor.GetBlackFrame(resolution, 0));
            EXPECT_TRUE(log.Take().contains("Only support RGBA8 black host video frame!"));

            // The grabber: a texture format is refused; a host frame in the wanted format goes as is.
            engine.wanted = 12;
            processor.DeliverToFrameGrabber(hostBlack.Get(), 0);
            EXPECT_EQ(engine.handed, 1);
            EXPECT_FALSE(engine.received);
            EXPECT_TRUE(log.Take().contains("The requested pixel format is invalid!"));
            engine.wanted = 10;
            processor.DeliverToFrameGrabber(hostBlack.Get(), 0);
            EXPECT_EQ(engine.received.Get(), hostBlack.Get());
            processor.DeliverToFrameGrabber(gpuBlack.Get(), 0);
            ASSERT_TRUE(engine.received);
            EXPECT_EQ(engine.received->GetMemoryLocation(), 0);
            EXPECT_EQ(engine.received->GetPixelFormat(), 10);
            processor.DeliverToFrameGrabber(nullptr, 0);
            EXPECT_FALSE(engine.received);
            // Another host format goes through the host copier.
            engine.wanted = 0;
            processor.DeliverToFrameGrabber(hostBlack.Get(), 0);
            ASSERT_TRUE(engine.received) << "converted by the host copier";
            EXPECT_EQ(engine.received->GetPixelFormat(), 0);
            EXPECT_FALSE(log.Take().contains("Failed to render host copier!"));
            engine.wanted = 10;

            // Preparation: a frame that needs no fitting is only uploaded (a GPU frame as is).
            auto plain = CNvComPtr<CNvSourceVideoFrameDesc>::Adopt(
                new CNvSourceVideoFrameDesc(false, false, false, 0, 0, nullptr));
            EXPECT_EQ(
                processor.PrepareSourceFrame(gpuBlack.Get(), nullptr, false, resolution, *plain, 0).Get(),
                gpuBlack.Get());
            // A host frame at proxy scale 1/2 drawn in its original size for a 1/1 target: back to its
            // full size, twice as wide and high.
            const SNvImagePosition position{64, 48, 0, 0};
            const SNvRational one{1, 1};
            const SNvRational half{1, 2};
            CNvComPtr<INvVideoFrame> proxyFrame;
            ASSERT_EQ(services.hostAllocator->AllocateVideoFrame(10, &position, &one, &half, 0,
                                                                 proxyFrame.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            auto original = CNvComPtr<CNvSourceVideoFrameDesc>::Adopt(
                new CNvSourceVideoFrameDesc(false, false, false, 0, 0, nullptr));
            original->originalRender = true;
            CNvComPtr<INvVideoFrame> prepared = processor.PrepareSourceFrame(
                proxyFrame.Get(), nullptr, false, Resolution(320, 240), *original, 0);
            ASSERT_TRUE(prepared);
            SNvImagePosition out{};
            prepared->GetImagePosition(&out);
            EXPECT_EQ(out.width, 128);
            EXPECT_EQ(out.height, 96);

            // Preloading a timeline's effects: an unknown timeline is logged; a known one prepares
            // the effects it names and, when asked, the storyboard effect (a placeholder that takes
            // its parameters until the storyboard engine exists).
            processor.PreloadTimelineEffects(4242, 0, resolution, 0x80);
            EXPECT_TRUE(log.Take().contains("Invalid timeline id=4242"));
            FakeTrackCallback trackCallback;
            SNvFxDescription fade;
            fade.name = QStringLiteral("video fade");
            trackCallback.fx[1] = fade;
            CNvEngineTimelineDesc description(resolution, {25, 1}, 1, 44100, 2, nullptr);
            description.AddTrack(&trackCallback);
            CNvEngineTimeline* timeline = engine.AddTimeline(description);
            processor.PreloadTimelineEffects(timeline->EngineTimelineId(), 0, resolution, 0x80);
            processor.PreloadTimelineEffects(timeline->EngineTimelineId(), 0, resolution, 0);
            const QByteArray text = log.Take();
            EXPECT_FALSE(text.contains("Failed to create video effect")) << text.constData();
            EXPECT_TRUE(processor.GetEffect("storyboard"));
            EXPECT_FALSE(text.contains("video fade")) << text.constData();
            EXPECT_EQ(processor.GetEffect("video fade").Get(), cachedFade.Get());
        }
        services.Shutdown();
    });
}

} // namespace
} // namespace vantrel::test
