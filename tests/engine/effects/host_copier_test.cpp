/*
 * Renders one host frame into another through the copier effect and checks the bytes that come
 * out. The frame helper fills its planes with a pattern that depends only on seed, column, row and
 * plane, so two runs give equal inputs, and the byte helper drops row padding so that frames can
 * be compared whatever their pitches. The tests hold the copier against itself under two fake
 * managers and against the direct converter, then look at its colour space warning and at what it
 * refuses. Frames must have their colour spaces set before the copy, since both warning and
 * conversion depend on them.
 */
#include "engine/effects/nv_host_copier.h"
#include "engine/media/convert/nv_image_convert.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "tests/engine/effects/test_video_effect_support.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vantrel::test;

namespace {

CNvComPtr<INvVideoFrame> HostFrame(int32_t format, int32_t width, int32_t height, uint8_t seed)
{
    CNvComPtr<INvVideoFrameAllocator> allocator;
    EXPECT_EQ(NvCreateHostVideoFrameAllocator(0, allocator.ReleaseAndGetAddressOf()), NV_NOERROR);
    const SNvImagePosition pos = {width, height, 0, 0};
    const SNvRational one = {1, 1};
    CNvComPtr<INvVideoFrame> frame;
    EXPECT_EQ(allocator->AllocateVideoFrame(format, &pos, &one, &one, 0, frame.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    SNvImagePlanes planes{};
    frame->GetPlanes(&planes);
    for (uint32_t p = 0; p < NvcPlaneCountOfPixFmt(format); ++p) {
        const uint32_t line = NvcGetLineInfoForImagePlane(format, uint32_t(width), p);
        const uint32_t rows = NvcGetActualHeightForImagePlane(format, uint32_t(height), p);
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < line; ++x) {
                // The sum is cut to one byte, so it wraps at 256. With seed 3, x = 2, y = 1 and
                // plane 1 it is 3 + 14 + 13 + 50 = 80; the plane term keeps equal positions of two
                // planes apart, so exchanged chroma planes would show.
                uint8_t v = uint8_t(seed + x * 7 + y * 13 + p * 50);
                // 16-bit formats: keep samples within 10 bits (low bits for planar, high for P010).
                if (format == NV_PIXFMT_YUV420P10 || format == NV_PIXFMT_YUV422P10)
                    v = (x & 1) ? uint8_t(v & 3) : v;
                // Even x is the low byte of a little-endian sample and keeps bits 6 and 7 only, so
                // the ten code bits sit at the top: bytes 0xFF and 0x12 become 0x12C0, which is
                // code 75 after a shift by 6.
                if (format == NV_PIXFMT_P010)
                    v = (x & 1) ? v : uint8_t(v & 0xC0);
                planes.planes[p][int64_t(y) * planes.pitches[p] + x] = v;
            }
    }
    return frame;
}

// Walks the visible rows plane by plane and appends only their line bytes. Padding past the line
// is skipped because its content is not part of the picture and would make equal pictures compare
// unequal.
std::vector<uint8_t> Bytes(INvVideoFrame* frame)
{
    SNvImagePlanes planes{};
    SNvImagePosition pos{};
    frame->GetPlanes(&planes);
    frame->GetImagePosition(&pos);
    const int32_t format = frame->GetPixelFormat();
    std::vector<uint8_t> out;
    for (uint32_t p = 0; p < NvcPlaneCountOfPixFmt(format); ++p) {
        const uint32_t line = NvcGetLineInfoForImagePlane(format, uint32_t(pos.width), p);
        const uint32_t rows = NvcGetActualHeightForImagePlane(format, uint32_t(pos.height), p);
        for (uint32_t y = 0; y < rows; ++y) {
            const uint8_t* r = planes.planes[p] + int64_t(y) * planes.pitches[p];
            out.insert(out.end(), r, r + line);
        }
    }
    return out;
}

CNvComPtr<INvVideoEffect> Copier(INvVideoEffectResourceManager* manager)
{
    CNvComPtr<INvVideoEffect> copier;
    EXPECT_EQ(NvCreateHostCopier("host_copier", manager, 1, copier.ReleaseAndGetAddressOf()), NV_NOERROR);
    return copier;
}

NvResult Copy(INvVideoEffect* copier, INvVideoFrame* in, INvVideoFrame* out)
{
    INvVideoFrame* inputs[1] = {in};
    return copier->Render(inputs, 1, out, nullptr, nullptr, 0);
}

} // namespace

TEST(HostCopier, SlicedCopiesAreByteIdenticalToOneSliceAndToTheConverter)
{
    // Odd widths and heights, such as 33 x 37 and 17 x 9, leave a last chroma column or row that
    // serves a single pixel, where a slice border or a rounded-down size would show first.
    struct
    {
        int32_t from, to, width, height;
    } cases[] = {
        {NV_PIXFMT_NV12, NV_PIXFMT_YUV420P, 64, 1082}, {NV_PIXFMT_YUV420P, NV_PIXFMT_RGBA, 33, 37},
        {NV_PIXFMT_YUYV422, NV_PIXFMT_NV21, 18, 41},   {NV_PIXFMT_BGRA, NV_PIXFMT_NV12, 30, 22},
        {NV_PIXFMT_RGBA, NV_PIXFMT_YUV420P, 17, 9},    {NV_PIXFMT_YUYV422, NV_PIXFMT_RGBA, 20, 15},
    };
    auto one = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(1));
    auto four = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(4));
    auto copier1 = Copier(one.Get()), copier4 = Copier(four.Get());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        auto in = HostFrame(c.from, c.width, c.height, 3);
        NvSetYuvColorSpace(in.Get(), 1, 0);
        auto a = HostFrame(c.to, c.width, c.height, 0), b = HostFrame(c.to, c.width, c.height, 0),
             reference = HostFrame(c.to, c.width, c.height, 0);
        // Both outputs get the input's colour space, and the same pair 1, 0 goes to the converter
        // below; with another pair the three results could differ without any slicing error.
        NvSetYuvColorSpace(a.Get(), 1, 0);
        NvSetYuvColorSpace(b.Get(), 1, 0);
        ASSERT_EQ(Copy(copier1.Get(), in.Get(), a.Get()), NV_NOERROR);
        ASSERT_EQ(Copy(copier4.Get(), in.Get(), b.Get()), NV_NOERROR);
        EXPECT_EQ(Bytes(a.Get()), Bytes(b.Get()));

        SNvImageConvertBuffers buffers{{nullptr, nullptr}, {0, 0}};
        SNvImagePlanes src{}, dst{};
        in->GetPlanes(&src);
        reference->GetPlanes(&dst);
        ASSERT_TRUE(NvcDirectConvertImage(&buffers, &src, c.from, uint32_t(c.width), uint32_t(c.height), &dst,
                                          c.to, 1, 0));
        NvcReleaseConvertBuffers(&buffers);
        EXPECT_EQ(Bytes(b.Get()), Bytes(reference.Get()));
    }
}

TEST(HostCopier, ColourSpaceMismatchWarnsOncePerRenderAndStillConverts)
{
    auto manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(4));
    auto copier = Copier(manager.Get());
    auto in = HostFrame(NV_PIXFMT_NV12, 32, 16, 9), out = HostFrame(NV_PIXFMT_YUV420P, 32, 16, 0);
    NvSetYuvColorSpace(in.Get(), 1, 0);
    NvSetYuvColorSpace(out.Get(), 2, 0);
    CapturedStderr err;
    // One render must log the warning once even under the manager made with 4. The second capture,
    // taken after the output is given the input's space, holds only what the second render wrote.
    ASSERT_EQ(Copy(copier.Get(), in.Get(), out.Get()), NV_NOERROR);
    const QByteArray log = err.Take();
    EXPECT_EQ(log.count("Copy between two YUV video frame with different colorspace!"), 1) << log.constData();
    SNvImagePlanes planes{};
    out->GetPlanes(&planes);
    EXPECT_EQ(planes.planes[0][0], uint8_t(9)); // the luma is copied as it is

    NvSetYuvColorSpace(out.Get(), 1, 0);
    ASSERT_EQ(Copy(copier.Get(), in.Get(), out.Get()), NV_NOERROR);
    EXPECT_FALSE(err.Take().contains("different colorspace"));
}

TEST(HostCopier, RefusedPairsAndGpuInputs)
{
    auto manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(2));
    auto copier = Copier(manager.Get());
    // A value of -1 means no refused pair found yet. The loops keep the first one because later
    // hits fail the from < 0 test, and the assertion below stops the test before frames of format
    // -1 are asked for.
    int32_t from = -1, to = -1;
    for (int32_t a : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16})
        for (int32_t b : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16})
            if (from < 0 && a != b && !NvcHasConversionPath(a, b)) {
                from = a;
                to = b;
            }
    ASSERT_GE(from, 0) << "every pair converts: nothing to refuse";
    auto in = HostFrame(from, 16, 8, 1), out = HostFrame(to, 16, 8, 0);
    CapturedStderr err;
    EXPECT_EQ(Copy(copier.Get(), in.Get(), out.Get()), NV_E_FAIL);

    std::vector<int32_t> formats;
    copier->GetSupportedInputPixelFormats(0, &formats);
    EXPECT_EQ(formats, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16}));
    CFakeFrame* gpu = new CFakeFrame(NV_PIXFMT_GPU_RGBA8, NV_MEMORY_LOCATION_GPU, 16, 8);
    auto gpuFrame = CNvComPtr<CFakeFrame>::Adopt(gpu);
    INvVideoFrame* inputs[1] = {gpuFrame.Get()};
    // A GPU input is an invalid argument, while a host pair without a conversion path is a plain
    // failure; callers can tell the two apart.
    EXPECT_EQ(copier->Render(inputs, 1, out.Get(), nullptr, nullptr, 0), NV_E_INVALID_ARGUMENT);

    // Without a resource manager the copier is not made.
    CNvComPtr<INvVideoEffect> none;
    EXPECT_EQ(NvCreateHostCopier("host_copier", nullptr, 1, none.ReleaseAndGetAddressOf()),
              NV_E_NULL_POINTER);
    CNvComPtr<INvEffectDescriptor> descriptor;
    ASSERT_EQ(NvCreateHostCopierDescriptor("host_copier", descriptor.ReleaseAndGetAddressOf()), NV_NOERROR);
    SNvEffectInfo info;
    descriptor->GetEffectInfo(&info);
    EXPECT_EQ(info.flags, 0xE0u);
}
