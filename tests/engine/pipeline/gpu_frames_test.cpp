// GPU steps of source frames, on the thread that owns the render context: a picture handed out
// once and handed out again goes out as a copy of its pixels, marked "posted", with its transfer
// property and attached host frame carried over.

#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/pipeline/pipeline_test_support.h"

namespace vantrel::test {
namespace {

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
        CNvComPtr<CFakeResourceManager> manager = GpuEffectManager();
        {
            RecordingEngine engine;
            CNvStreamingVideoSource source(&engine);
            source.SetResourceManager(manager.Get());
            SFrameGeometry geometry;
            geometry.width = 8;
            geometry.height = 6;
            CNvComPtr<INvVideoFrame> picture = GpuFrame(manager.Get(), 12, geometry);
            const SPicture pattern = Quantised(Pattern(8, 6));
            Upload(c, picture.Get(), pattern);
            picture->SetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER, CNvVariant(int32_t(16)));
            picture->SetStreamTime(120000);
            CNvComPtr<INvVideoFrame> host;
            ScriptedReader::MakeFrame(0, host.ReleaseAndGetAddressOf());
            picture->SetObject(NV_FRAME_OBJECT_SOURCE_HOST_FRAME, host.Get());

            SNvClipSourceState state;
            auto descriptor = CNvComPtr<CNvSourceVideoFrameDesc>::Adopt(
                new CNvSourceVideoFrameDesc(false, false, false, 0, 0, nullptr));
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

} // namespace
} // namespace vantrel::test
