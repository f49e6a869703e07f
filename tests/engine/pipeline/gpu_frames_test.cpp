// GPU steps of source frames, on the thread that owns the render context: a picture handed out
// once and handed out again goes out as a copy of its pixels, marked "posted", with its transfer
// property and attached host frame carried over.

#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/pipeline/pipeline_test_support.h"
#include "tests/support/capture_stderr.h"

#include "engine/effects/nv_video_effect_resource_manager.h"

namespace vantrel::test {
namespace {

// Checks how CNvStreamingVideoSource hands GPU pictures on, inside OnRenderThread because uploads
// and read-backs need the render context. One test calls FinishClipFrame directly; the other two
// install a factory that makes a scripted reader, add one clip to a timeline and go through
// DecodeTimelineStep. Known pixels are uploaded first and read back at the end, while pointer
// comparison tells an original picture from a copy. The frames and the source live in an inner
// scope that ends before the allocator or services shut down. The function here builds a gradient
// with a blue checkerboard, so shifted or flipped pixels differ.
SPicture Pattern(int width, int height)
{
    SPicture p;
    p.width = width;
    p.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.px.push_back(SRgba{x / double(width), y / double(height), (x + y) % 2 ? 1.0 : 0.0, 1.0});
    return p;
}

TEST(SourceGpuFrames, APictureHandedOutTwiceIsCopiedWithItsPixels)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        // Declared outside the inner block: the source, the engine and the pictures are released
        // when that block ends, and the allocator is shut down after them.
        CNvComPtr<CFakeResourceManager> manager = GpuEffectManager();
        {
            RecordingEngine engine;
            CNvStreamingVideoSource source(&engine);
            source.SetResourceManager(manager.Get());
            SFrameGeometry geometry;
            geometry.width = 8;
            geometry.height = 6;
            CNvComPtr<INvVideoFrame> picture = GpuFrame(manager.Get(), 12, geometry);
            // The size must match the geometry above, because the later comparison goes pixel by
            // pixel through both lists by index.
            const SPicture pattern = Quantised(Pattern(8, 6));
            Upload(c, picture.Get(), pattern);
            // The transfer value, the stream time and the attached host frame are set before the
            // first hand-out, with values that differ from zero, so that a copy which lost one of
            // them would be noticed.
            picture->SetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER, CNvVariant(int32_t(16)));
            picture->SetStreamTime(120000);
            CNvComPtr<INvVideoFrame> host;
            ScriptedReader::MakeFrame(0, host.ReleaseAndGetAddressOf());
            picture->SetObject(NV_FRAME_OBJECT_SOURCE_HOST_FRAME, host.Get());

            SNvClipSourceState state;
            auto descriptor = CNvComPtr<CNvSourceVideoFrameDesc>::Adopt(
                new CNvSourceVideoFrameDesc(false, false, false, 0, 0, nullptr));
            // This call leaves the picture marked "posted" and gives it back by pointer; the
            // second call gets the same arguments and must answer another frame.
            CNvComPtr<INvVideoFrame> first = source.FinishClipFrame(state, picture.Get(), descriptor.Get());
            ASSERT_EQ(first.Get(), picture.Get()) << "the first hand-out is the picture itself";
            EXPECT_TRUE(first->GetProperty("posted").ToBool());

            CNvComPtr<INvVideoFrame> again = source.FinishClipFrame(state, picture.Get(), descriptor.Get());
            ASSERT_TRUE(again);
            EXPECT_NE(again.Get(), picture.Get());
            EXPECT_TRUE(again->GetProperty("posted").ToBool());
            EXPECT_EQ(again->GetStreamTime(), 120000);
            EXPECT_EQ(again->GetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER).ToInt(), 16);
            CNvComPtr<INvUnknown> attached;
            EXPECT_EQ(again->GetObject(NV_FRAME_OBJECT_SOURCE_HOST_FRAME, attached.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            EXPECT_TRUE(attached);
            const SPicture copied = ReadBack(c, again.Get());
            // The sizes are compared with ASSERT because the loop indexes pattern by the length of
            // copied; the tolerance of 1/255 allows one 8-bit step per channel.
            ASSERT_EQ(copied.px.size(), pattern.px.size());
            for (size_t i = 0; i < copied.px.size(); ++i)
                for (int ch = 0; ch < 4; ++ch)
                    ASSERT_NEAR(copied.px[i][ch], pattern.px[i][ch], 1.0 / 255) << i;

            // Host pictures need no GPU step.
            CNvComPtr<INvVideoFrame> hostAgain = source.FinishClipFrame(state, host.Get(), descriptor.Get());
            EXPECT_EQ(hostAgain.Get(), host.Get());
        }
        manager->gpuAllocator->Shutdown();
    });
}

// A reader (an FFmpeg-kind reader, so decoded on "DecodePool") that answers one GPU picture made
// beforehand on the render thread.
class GpuPictureReader : public ScriptedReader
{
public:
    explicit GpuPictureReader(INvVideoFrame* picture) : ScriptedReader(6, 4000000), picture(picture) {}
    // Ignores the time and the options: each request gets the same picture, which makes the second
    // decode of one time a second hand-out. The local pointer takes a reference of its own and
    // Detach passes it to the caller, so the reader's member stays valid after the caller
    // releases.
    NvResult GetFrameAtTime(int64_t, int64_t, const void*, int32_t, const SNvVideoReaderRequestOptions*,
                            INvVideoFrame** out) override
    {
        CNvComPtr<INvVideoFrame> copy = picture;
        *out = copy.Detach();
        return NV_NOERROR;
    }
    CNvComPtr<INvVideoFrame> picture;
};

TEST(SourceGpuFrames, GpuStepsOfPooledDecodesRunOnTheSourceThreadAfterTheJoin)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRenderThreadServices services;
        // Thread-checked, as the source thread's manager is: a call from a decode thread is refused.
        ASSERT_NO_FATAL_FAILURE(services.Create());
        {
            const SNvImagePosition position{8, 6, 0, 0};
            const SNvRational one{1, 1};
            CNvComPtr<INvVideoFrame> picture;
            ASSERT_EQ(services.gpuAllocator->AllocateVideoFrame(12, &position, &one, &one, 0,
                                                                picture.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            const SPicture pattern = Quantised(Pattern(8, 6));
            Upload(c, picture.Get(), pattern);
            picture->SetStreamTime(0);

            RecordingEngine engine;
            CNvStreamingVideoSource source(&engine);
            source.SetResourceManager(services.manager.Get());
            // The lambda holds picture by reference and the reader then keeps a counted pointer,
            // so picture is declared ahead of the source that will call the factory.
            auto factory = CNvComPtr<CountingFactory>::Adopt(new CountingFactory(
                [&picture](const CNvString&, const CNvVideoReaderOptions&, INvVideoFileReader** out) {
                    *out = new GpuPictureReader(picture.Get());
                    return NV_NOERROR;
                }));
            source.EnsureVideoReaderFactories();
            // Set after EnsureVideoReaderFactories, so that this factory is the one the software
            // pool is left with and the clip's path need not exist on disk.
            source.SetVideoReaderFactory(source.ReaderPools().Software(), factory.Get());
            CNvEngineTimelineDesc description(Resolution(8, 6), {25, 1}, 1, 44100, 2, nullptr);
            const int32_t track = description.AddTrack(nullptr);
            ASSERT_TRUE(
                description.AddClipToTrack(track, "/gpu.mp4", 0, 1000000, 0, 1000000, false, nullptr, 0));
            CNvEngineTimeline* timeline = engine.AddTimeline(description);
            source.SetStreamingFormat(Resolution(8, 6), {25, 1}, NV_SOURCE_MODE_SEEK, 0);

            // Capturing starts before the first decode and the text is taken after the second, so
            // a complaint about the thread or a sync object from either step is found.
            CapturedStderr log;
            std::vector<SNvDecodedClipFrame> first, second;
            ASSERT_TRUE(source.DecodeTimelineStep(timeline, 0, 0, 0, &first));
            // Asks for time 0 again while first still holds the picture from the earlier step. The
            // reader answers the same pointer, so the result has to be a copy.
            ASSERT_TRUE(source.DecodeTimelineStep(timeline, 0, 0, 0, &second));
            const QByteArray text = log.Take();
            EXPECT_FALSE(text.contains("wrong thread")) << text.constData();
            EXPECT_FALSE(text.contains("Can't attach a sync object")) << text.constData();
            ASSERT_EQ(first.size(), 1u);
            ASSERT_EQ(second.size(), 1u);
            EXPECT_EQ(first[0].frame.Get(), picture.Get());
            ASSERT_TRUE(second[0].frame);
            EXPECT_NE(second[0].frame.Get(), picture.Get()) << "handed out again: a copy";
            const SPicture copied = ReadBack(c, second[0].frame.Get());
            for (size_t i = 0; i < copied.px.size(); ++i)
                for (int ch = 0; ch < 4; ++ch)
                    ASSERT_NEAR(copied.px[i][ch], pattern.px[i][ch], 1.0 / 255) << i;
            // The frames and the clip states are let go here, while the services that allocated
            // the pictures are still running.
            first.clear();
            second.clear();
            source.ReleaseAllClipSourceStates();
        }
        services.Shutdown();
    });
}

// A reader handing out GPU pictures one after another (times 0, 40000, ...).
class GpuSequenceReader : public ScriptedReader
{
public:
    explicit GpuSequenceReader(std::vector<CNvComPtr<INvVideoFrame>> pictures)
        : ScriptedReader(6, 4000000), pictures(std::move(pictures))
    {
    }
    // Hands out the pictures in order and then reports the end of the stream. The output is
    // cleared first, so at the end the caller holds null; otherwise a separate reference is
    // detached to the caller and the member list keeps its own.
    NvResult GetNextFrame(const void*, int32_t, void*, INvVideoFrame** out) override
    {
        *out = nullptr;
        if (next >= pictures.size())
            return NV_E_END_OF_STREAM;
        CNvComPtr<INvVideoFrame> copy = pictures[next++];
        *out = copy.Detach();
        return NV_NOERROR;
    }
    // Held by value: a reader gets its own list and its own position, though the pointers lead to
    // the same textures the test filled.
    std::vector<CNvComPtr<INvVideoFrame>> pictures;
    size_t next = 0;
};

TEST(SourceGpuFrames, ASlowedClipMixesItsTwoGpuPicturesWhenAskedElseShowsTheEarlierOne)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRenderThreadServices services;
        ASSERT_NO_FATAL_FAILURE(services.Create());
        // Both settings run the same timeline with a fresh source and reader, so the blend
        // property is the one difference between the rounds.
        for (const bool blend : {true, false}) {
            SCOPED_TRACE(blend);
            std::vector<CNvComPtr<INvVideoFrame>> pictures;
            for (int i = 0; i < 3; ++i) {
                const SNvImagePosition position{4, 4, 0, 0};
                const SNvRational one{1, 1};
                CNvComPtr<INvVideoFrame> picture;
                ASSERT_EQ(services.gpuAllocator->AllocateVideoFrame(12, &position, &one, &one, 0,
                                                                    picture.ReleaseAndGetAddressOf()),
                          NV_NOERROR);
                SPicture fill;
                fill.width = fill.height = 4;
                const double value = i == 1 ? 1.0 : 0.0; // dark, bright, dark
                fill.px.assign(16, SRgba{value, value, value, 1.0});
                Upload(c, picture.Get(), fill);
                picture->SetStreamTime(i * 40000);
                pictures.push_back(picture);
            }
            RecordingEngine engine;
            PipelineClipCallback callback;
            callback.properties[QStringLiteral("videoclip-enable-blend-slow-motion")] = CNvVariant(blend);
            CNvStreamingVideoSource source(&engine);
            source.SetResourceManager(services.manager.Get());
            auto factory = CNvComPtr<CountingFactory>::Adopt(new CountingFactory(
                [&pictures](const CNvString&, const CNvVideoReaderOptions&, INvVideoFileReader** out) {
                    *out = new GpuSequenceReader(pictures);
                    return NV_NOERROR;
                }));
            source.EnsureVideoReaderFactories();
            source.SetVideoReaderFactory(source.ReaderPools().Software(), factory.Get());
            CNvEngineTimelineDesc description(Resolution(4, 4), {25, 1}, 1, 44100, 2, nullptr);
            const int32_t track = description.AddTrack(nullptr);
            // Speed 0.5: output 40000 shows file time 20000, half-way between pictures 0 and 1.
            ASSERT_TRUE(
                description.AddClipToTrack(track, "/slow.mp4", 0, 2000000, 0, 1000000, false, &callback, 0));
            CNvEngineTimeline* timeline = engine.AddTimeline(description);
            source.SetStreamingFormat(Resolution(4, 4), {25, 1}, NV_SOURCE_MODE_PLAYBACK,
                                      NV_PLAYBACK_FLAG_NO_PRELOAD);
            std::vector<SNvDecodedClipFrame> first, second;
            ASSERT_TRUE(source.DecodeTimelineStep(timeline, 0, 40000, NV_PLAYBACK_FLAG_NO_PRELOAD, &first));
            ASSERT_TRUE(
                source.DecodeTimelineStep(timeline, 40000, 80000, NV_PLAYBACK_FLAG_NO_PRELOAD, &second));
            ASSERT_EQ(second.size(), 1u);
            ASSERT_TRUE(second[0].frame);
            const SPicture shown = ReadBack(c, second[0].frame.Get());
            // Half-way between dark 0.0 and bright 1.0 gives 0.5 * 0.0 + 0.5 * 1.0 = 0.5. Without
            // blending the earlier picture gives 0.0, and showing the later one by mistake would
            // give 1.0. The margin is two 8-bit steps.
            EXPECT_NEAR(shown.px[0].r, blend ? 0.5 : 0.0, 2.0 / 255);
            first.clear();
            second.clear();
            source.ReleaseAllClipSourceStates();
        }
        services.Shutdown();
    });
}

} // namespace
} // namespace vantrel::test
