/*
 * Drives a host effect through Render with a small colour inverter and a fake resource manager
 * whose constructor argument sets how many slices a render gets. A successful render passes
 * through one PrepareRender, one RenderEffectInThread per slice and one FinishRender; the inverter
 * counts these calls, and the tests read the counters once Render has returned. Slices write
 * separate row ranges of one output frame, so they share only the counters and the list of seen
 * indices. The row split and the aligned buffer are checked on their own, without an effect.
 */
#include "engine/effects/nv_base_host_video_effect.h"
#include "engine/foundation/nv_result.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "tests/engine/effects/test_effect_descriptor.h"
#include "tests/engine/effects/test_video_effect_support.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

using namespace vantrel::test;

namespace {

// Inverts the colour of host RGBA rows, slice by slice; a chosen slice may fail.
class CInvertEffect : public CNvBaseHostVideoEffect
{
public:
    // Atomic because slices may run at the same time; prepared and finished can be plain ints,
    // since those hooks are expected once per render and not from the slices.
    std::atomic<int> slices{0};
    int prepared = 0;
    int preparedSliceCount = 0;
    int finished = 0;
    // -1 equals no slice index, so every slice succeeds until a test sets another value.
    int failingSlice = -1;
    // Guards seen: push_back may reallocate, so two slices must not append at once.
    std::mutex seenLock;
    std::vector<int> seen;

protected:
    // RGBA is the only format offered, which is why the slice code can work on plane 0 alone with
    // four bytes per pixel.
    void GetSupportedPixelFormats(uint32_t, std::vector<int32_t>* formats) override
    {
        *formats = {NV_PIXFMT_RGBA};
    }
    NvResult PrepareRender(INvVideoFrame**, uint32_t, INvVideoFrame*, INvEffectSettings*, INvEffectContext*,
                           int32_t, int32_t sliceCount) override
    {
        ++prepared;
        preparedSliceCount = sliceCount;
        return NV_NOERROR;
    }
    NvResult RenderEffectInThread(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output, INvEffectSettings*,
                                  INvEffectContext*, int32_t, int32_t index, int32_t count) override
    {
        // Counted before the failure check below, so a slice that fails still shows up in the
        // total and in seen.
        ++slices;
        {
            std::lock_guard<std::mutex> lock(seenLock);
            seen.push_back(index);
        }
        if (index == failingSlice)
            return NV_E_INVALID_ARGUMENT;
        SNvVideoFramePlanes in{}, out{};
        inputs[0]->GetPlanes(&in);
        output->GetPlanes(&out);
        SNvImagePosition pos{};
        output->GetImagePosition(&pos);
        uint32_t first = 0, end = 0;
        // The rows form a half-open range [first, end). Slices that overlapped here would write
        // the same output bytes from two threads.
        NvGetSliceRows(uint32_t(pos.height), uint32_t(index), uint32_t(count), &first, &end);
        for (uint32_t y = first; y < end; ++y) {
            const uint8_t* s = in.planes[0] + size_t(y) * in.pitches[0];
            uint8_t* d = out.planes[0] + size_t(y) * out.pitches[0];
            // x counts bytes, not pixels: every fourth byte is alpha and is copied, the other
            // three are inverted. Stopping at width * 4 leaves any padding up to the pitch alone.
            for (int32_t x = 0; x < pos.width * 4; ++x)
                d[x] = (x % 4 == 3) ? s[x] : uint8_t(255 - s[x]);
        }
        return NV_NOERROR;
    }
    void FinishRender(INvVideoFrame**, uint32_t, INvVideoFrame*, INvEffectSettings*, INvEffectContext*,
                      int32_t) override
    {
        ++finished;
    }
};

CNvComPtr<CInvertEffect> MakeInvert(INvVideoEffectResourceManager* manager)
{
    // The downcast at the end is valid only because the factory lambda creates a CInvertEffect. It
    // goes through CNvBaseVideoEffect, the type the lambda returns, and gives the tests access to
    // the counters.
    INvVideoEffect* face = nullptr;
    EXPECT_EQ(NvMakeVideoEffect(
                  new CTestEffectDesc("invert", 0x00),
                  []() -> CNvBaseVideoEffect* { return new CInvertEffect(); }, manager, 1, &face),
              NV_NOERROR);
    return CNvComPtr<CInvertEffect>::Adopt(
        static_cast<CInvertEffect*>(static_cast<CNvBaseVideoEffect*>(face)));
}

// Fills every byte from its position, wrapping at 256, so neighbouring rows and bytes differ. With
// seed 5, byte 2 of row 1 is 5 + 31 + 14 = 50.
CNvComPtr<INvVideoFrame> HostFrame(int32_t width, int32_t height, uint8_t seed)
{
    CNvComPtr<INvVideoFrameAllocator> allocator;
    EXPECT_EQ(NvCreateHostVideoFrameAllocator(0, allocator.ReleaseAndGetAddressOf()), NV_NOERROR);
    const SNvImagePosition pos = {width, height, 0, 0};
    const SNvRational one = {1, 1};
    CNvComPtr<INvVideoFrame> frame;
    EXPECT_EQ(
        allocator->AllocateVideoFrame(NV_PIXFMT_RGBA, &pos, &one, &one, 0, frame.ReleaseAndGetAddressOf()),
        NV_NOERROR);
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width * 4; ++x)
            planes.planes[0][size_t(y) * planes.pitches[0] + x] = uint8_t(seed + y * 31 + x * 7);
    return frame;
}

// Copies the visible bytes without the row padding, so two frames compare equal whatever their
// pitches are. A 37 × 23 frame gives 148 * 23 = 3404 bytes.
std::vector<uint8_t> Rows(INvVideoFrame* frame)
{
    SNvVideoFramePlanes planes{};
    SNvImagePosition pos{};
    frame->GetPlanes(&planes);
    frame->GetImagePosition(&pos);
    std::vector<uint8_t> bytes;
    for (int32_t y = 0; y < pos.height; ++y)
        bytes.insert(bytes.end(), planes.planes[0] + size_t(y) * planes.pitches[0],
                     planes.planes[0] + size_t(y) * planes.pitches[0] + pos.width * 4);
    return bytes;
}

} // namespace

TEST(HostVideoEffect, OneAndManySlicesGiveTheSameBytesAndEachSliceRunsOnce)
{
    ASSERT_GT(NvHostEffectProcessorCount(), 1) << "the sliced path needs more than one processor";
    std::vector<uint8_t> results[2];
    const int workers[2] = {1, 8};
    for (int k = 0; k < 2; ++k) {
        // The same picture is rendered first in one slice and then in eight; the single-slice
        // result is the reference for the other.
        auto manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(workers[k]));
        auto fx = MakeInvert(manager.Get());
        auto in = HostFrame(37, 23, 5), out = HostFrame(37, 23, 0);
        INvVideoFrame* inputs[1] = {in.Get()};
        ASSERT_EQ(fx->Render(inputs, 1, out.Get(), nullptr, nullptr, 0), NV_NOERROR);
        EXPECT_EQ(fx->prepared, 1);
        EXPECT_EQ(fx->preparedSliceCount, workers[k]);
        EXPECT_EQ(fx->slices.load(), workers[k]);
        EXPECT_EQ(fx->finished, 1);
        // Slices may finish in any order, so the indices are sorted first. As the count already
        // equals the number of workers, a match with 0, 1, 2... means none was skipped or
        // repeated.
        std::sort(fx->seen.begin(), fx->seen.end());
        for (int i = 0; i < workers[k]; ++i)
            EXPECT_EQ(fx->seen[size_t(i)], i);
        results[k] = Rows(out.Get());
        const std::vector<uint8_t> source = Rows(in.Get());
        // With seed 5 the first byte turns from 5 into 250, while the alpha byte, 5 + 3 * 7 = 26,
        // stays.
        EXPECT_EQ(results[k][0], uint8_t(255 - source[0]));
        EXPECT_EQ(results[k][3], source[3]);
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST(HostVideoEffect, AFailingSliceFailsTheRender)
{
    auto manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(4));
    auto fx = MakeInvert(manager.Get());
    fx->failingSlice = 2;
    auto in = HostFrame(8, 8, 1), out = HostFrame(8, 8, 0);
    INvVideoFrame* inputs[1] = {in.Get()};
    // Must exist before Render, or the message would go out uncaptured.
    CapturedStderr err;
    EXPECT_EQ(fx->Render(inputs, 1, out.Get(), nullptr, nullptr, 0), NV_E_INVALID_ARGUMENT);
    EXPECT_EQ(fx->slices.load(), 4); // every slice ran to its end before the answer
    EXPECT_TRUE(err.Take().contains("RenderEffectInThread() failed for video effect invert"));
}

TEST(HostVideoEffect, NoRunnerFailsWithItsMessage)
{
    // Zero workers makes the fake manager provide no runner. The runner is needed before
    // PrepareRender, hence prepared stays 0 below.
    auto manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
    auto fx = MakeInvert(manager.Get());
    auto in = HostFrame(4, 4, 1), out = HostFrame(4, 4, 0);
    INvVideoFrame* inputs[1] = {in.Get()};
    CapturedStderr err;
    EXPECT_EQ(fx->Render(inputs, 1, out.Get(), nullptr, nullptr, 0), NV_E_OUT_OF_MEMORY);
    EXPECT_TRUE(err.Take().contains("Failed to get parallel runner object for video effect invert"));
    EXPECT_EQ(fx->prepared, 0);
}

// Inner boundaries are rounded down to even rows and the last slice ends at the full row count.
// For 1080 rows in 8 slices the first boundary is 135, lowered to 134; for 5 rows in 2 slices it
// is 2, and the last slice takes the odd row.
TEST(HostVideoEffect, SliceRowsCoverTheFrameWithEvenBoundaries)
{
    struct
    {
        uint32_t rows, count;
        std::vector<std::pair<uint32_t, uint32_t>> expected;
    } cases[] = {
        {1080,
         8,
         {{0, 134}, {134, 270}, {270, 404}, {404, 540}, {540, 674}, {674, 810}, {810, 944}, {944, 1080}}},
        {5, 2, {{0, 2}, {2, 5}}},
        {1080, 4, {{0, 270}, {270, 540}, {540, 810}, {810, 1080}}},
        {1082, 4, {{0, 270}, {270, 540}, {540, 810}, {810, 1082}}},
        {0, 3, {{0, 0}, {0, 0}, {0, 0}}},
        {1, 1, {{0, 1}}},
        // Tall frames in many slices: the products pass 32 bits.
        {3000000000u,
         4,
         {{0, 750000000}, {750000000, 1500000000}, {1500000000, 2250000000u}, {2250000000u, 3000000000u}}},
    };
    for (const auto& c : cases) {
        for (uint32_t i = 0; i < c.count; ++i) {
            // 7 is not an expected boundary in any case, so an output left unwritten fails the
            // comparison.
            uint32_t first = 7, end = 7;
            NvGetSliceRows(c.rows, i, c.count, &first, &end);
            EXPECT_EQ(first, c.expected[i].first) << c.rows << " rows, slice " << i;
            EXPECT_EQ(end, c.expected[i].second) << c.rows << " rows, slice " << i;
        }
    }
}

TEST(AlignedBuffer, GrowsRoundedAndKeepsLargeEnoughMemory)
{
    SNvAlignedBuffer buffer(64);
    // 100 bytes round up to the next multiple of 64, which is 128. The whole rounded size is
    // usable, as the memset below shows.
    ASSERT_TRUE(buffer.EnsureCapacity(100));
    EXPECT_EQ(buffer.capacity, 128u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.memory) % 64, 0u);
    std::memset(buffer.memory, 0x5A, 128);
    uint8_t* const first = buffer.memory;
    // 120 still fits in the 128 bytes held, so neither the address nor the contents may change.
    ASSERT_TRUE(buffer.EnsureCapacity(120));
    EXPECT_EQ(buffer.memory, first);
    EXPECT_EQ(buffer.memory[127], 0x5A);
    buffer.Free();
    EXPECT_EQ(buffer.memory, nullptr);
    EXPECT_EQ(buffer.capacity, 0u);
}

TEST(AlignedBuffer, SizesPast32BitsAreRefusedNotWrapped)
{
    struct
    {
        uint64_t size;
        bool logged;
    } cases[] = {
        {0xFFFFFFF0ull, true}, // rounds to 2^32: would wrap to 0 in 32 bits
        {0x100000000ull, true},
        {0x7FFFFFFFFFFFull, true},
    };
    for (const auto& c : cases) {
        SNvAlignedBuffer buffer(64);
        // Starts from a buffer that already holds memory, so the checks below show that a refused
        // size also gives up the old block instead of keeping it with its old capacity.
        ASSERT_TRUE(buffer.EnsureCapacity(64));
        CapturedStderr err;
        EXPECT_FALSE(buffer.EnsureCapacity(c.size)) << c.size;
        EXPECT_EQ(buffer.memory, nullptr);
        EXPECT_EQ(buffer.capacity, 0u);
        EXPECT_EQ(err.Take().contains("Failed to allocate "), c.logged);
    }
}
