// The frame cache of reversed conversions: newest frame first, a memory budget with the rest
// spilled to a file, and spill writes and read-backs that fail rather than tear a picture.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/output/nv_video_frame_cache_file.h"
#include "tests/engine/output/convert/convert_test_support.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace vantrel::test;
using namespace vantrel::test::convert;

namespace {

// The alignment sets the row pitch: rows of 37 bytes take 40 at alignment 4 and 64 at alignment
// 64. A spilled frame pushed with one and popped with the other must therefore be copied row by
// row, not as one block.
CNvComPtr<INvVideoFrameAllocator> Allocator(int alignment)
{
    CNvComPtr<INvVideoFrameAllocator> allocator;
    NvCreateHostVideoFrameAllocator(alignment, allocator.ReleaseAndGetAddressOf());
    return allocator;
}

// A 4:2:0 frame of odd width whose every byte tells its frame, plane, row and column.
CNvComPtr<INvVideoFrame> MakeFrame(INvVideoFrameAllocator* allocator, int index, int width = 37, int height = 22)
{
    const SNvImagePosition position = {width, height, 0, 0};
    const SNvRational one = {1, 1};
    INvVideoFrame* frame = nullptr;
    allocator->AllocateVideoFrame(NV_PIXFMT_YUV420P, &position, &one, &one, 0, &frame);
    SNvVideoFramePlanes planes = {};
    frame->GetPlanes(&planes);
    for (int p = 0; p < 3; ++p) {
        // An odd size rounds up, so the chroma planes of a 37×22 frame are 19×11 and its visible
        // bytes add up to 814 + 2 × 209 = 1232.
        const int w = p == 0 ? width : (width + 1) / 2;
        const int h = p == 0 ? height : (height + 1) / 2;
        // The sum wraps at 256. Because 31 is odd, the twelve frames of a segment start with
        // twelve different bytes, so a picture returned in another's place cannot pass.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                planes.planes[p][y * planes.pitches[p] + x] = uint8_t(index * 31 + p * 7 + y * 3 + x);
    }
    frame->SetProperty(NV_FRAME_PROPERTY_YUV_COLOR_MATRIX, CNvVariant(int32_t(1)));
    frame->SetProperty(NV_FRAME_PROPERTY_FULL_RANGE_YUV, CNvVariant(true));
    return CNvComPtr<INvVideoFrame>::Adopt(frame);
}

// Repeats the formula of MakeFrame over the visible bytes and steps by the frame's own pitch, so
// padding is ignored and frames of different pitch can match. It stops at the first difference and
// does not check the frame's size.
bool SameContent(INvVideoFrame* frame, int index, int width = 37, int height = 22)
{
    SNvVideoFramePlanes planes = {};
    frame->GetPlanes(&planes);
    for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? width : (width + 1) / 2;
        const int h = p == 0 ? height : (height + 1) / 2;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (planes.planes[p][y * planes.pitches[p] + x] != uint8_t(index * 31 + p * 7 + y * 3 + x))
                    return false;
    }
    return true;
}

// Holds the reference that comes with new and gives it back with Release, also when an ASSERT
// leaves the test early.
struct CacheFile
{
    CacheFile() : file(new CNvVideoFrameCacheFile()) {}
    ~CacheFile() { file->Release(); }
    CNvVideoFrameCacheFile* file;
};

} // namespace

// With budget 3, twelve pushes leave 4 frames in memory and 8 in the file, and the pops must give
// 11 down to 0 with no seam where memory ends and the file begins.
TEST(FrameCacheFile, BudgetKeepsNewestFramesAndPopsInReverseWithExactBytes)
{
    struct SCase
    {
        int budget;
        int popAlignment; // pitch of the frames read back (differs from the pushed frames' at 64)
        int expectedInMemory;
    };
    // 12 frames: budget 0 keeps one in memory, budget k keeps k + 1, a budget of at least the
    // segment spills nothing.
    const SCase cases[] = {{0, 4, 1}, {3, 64, 4}, {30, 4, 12}};
    auto pushAllocator = Allocator(4);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.budget);
        auto popAllocator = Allocator(c.popAlignment);
        CacheFile cache;
        const QString folder = MakeTempDir("cache");
        ASSERT_TRUE(cache.file->Open(folder, c.budget));
        EXPECT_TRUE(cache.file->Path().contains("reverseconvert_"));
        // The temporary frame drops its reference when the statement ends, so what the cache keeps
        // must be its own.
        for (int i = 0; i < 12; ++i)
            ASSERT_TRUE(cache.file->PushFrame(MakeFrame(pushAllocator.Get(), i).Get(), i * 40000));
        EXPECT_EQ(cache.file->FramesInMemory(), c.expectedInMemory);
        EXPECT_EQ(cache.file->FramesSpilled(), 12 - c.expectedInMemory);
        for (int i = 11; i >= 0; --i) {
            INvVideoFrame* frame = nullptr;
            int64_t time = -1;
            ASSERT_EQ(cache.file->PopVideoFrameFromCache(popAllocator.Get(), &frame, &time),
                      CNvVideoFrameCacheFile::POPPED);
            EXPECT_EQ(time, i * 40000);
            EXPECT_TRUE(SameContent(frame, i)) << i;
            EXPECT_EQ(frame->GetProperty(NV_FRAME_PROPERTY_YUV_COLOR_MATRIX).ToInt(), 1);
            EXPECT_TRUE(frame->GetProperty(NV_FRAME_PROPERTY_FULL_RANGE_YUV).ToBool());
            frame->Release();
        }
        INvVideoFrame* frame = nullptr;
        EXPECT_EQ(cache.file->PopVideoFrameFromCache(popAllocator.Get(), &frame, nullptr),
                  CNvVideoFrameCacheFile::EMPTY);
        // Taken before Close, so the check does not lean on what Path returns afterwards.
        const QString path = cache.file->Path();
        cache.file->Close();
        EXPECT_FALSE(QFile::exists(path));
    }
}

TEST(FrameCacheFile, SpillFileCutShortFailsTheReadBack)
{
    auto allocator = Allocator(4);
    CacheFile cache;
    ASSERT_TRUE(cache.file->Open(MakeTempDir("cut"), 0));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(cache.file->PushFrame(MakeFrame(allocator.Get(), i).Get(), i));
    // Frames 0..2 are spilled; cut the file inside frame 1.
    QFile(cache.file->Path()).resize(37 * 22 * 3 / 2 + 100);
    INvVideoFrame* frame = nullptr;
    // With budget 0 the newest frame, 3, is still in memory, so this pop succeeds although the
    // file is already cut. The next one needs frame 2, which lay wholly past the cut.
    ASSERT_EQ(cache.file->PopVideoFrameFromCache(allocator.Get(), &frame, nullptr), CNvVideoFrameCacheFile::POPPED);
    frame->Release();
    EXPECT_EQ(cache.file->PopVideoFrameFromCache(allocator.Get(), &frame, nullptr), CNvVideoFrameCacheFile::FAILED);
    // The pointer still held the released frame of the first pop, so this shows that a failed pop
    // clears it.
    EXPECT_EQ(frame, nullptr);
}

TEST(FrameCacheFile, SpillWriteOnAFullDiskFailsThePush)
{
    auto allocator = Allocator(4);
    CacheFile cache;
    ASSERT_TRUE(cache.file->Open(MakeTempDir("full"), 0));
    bool pushed = true;
    int count = 0;
    {
        CScopedFileSizeLimit limit(3000); // two frames of 37×22 4:2:0 (about 1.3 KB each) fit
        // Which push fails is left open: three spilled frames need about 3,700 bytes, so one of
        // the eight must report it. The braces lift the limit, which holds for the whole process,
        // before the checks run.
        for (; count < 8 && pushed; ++count)
            pushed = cache.file->PushFrame(MakeFrame(allocator.Get(), count).Get(), count);
    }
    EXPECT_FALSE(pushed);
    EXPECT_LT(count, 8);
}

TEST(FrameCacheFile, NumbersCountUpAcrossFiles)
{
    CacheFile a, b;
    const QString folder = MakeTempDir("numbers");
    ASSERT_TRUE(a.file->Open(folder, 0));
    ASSERT_TRUE(b.file->Open(folder, 0));
    // Turns a path ending in reverseconvert_7.tmp into 7; text that is no number gives 0 and fails
    // the check for at least 1.
    const auto number = [](const QString& path) {
        return path.section("reverseconvert_", 1).section(".tmp", 0, 0).toLongLong();
    };
    EXPECT_GE(number(a.file->Path()), 1);
    // The cache objects share one count, and earlier tests may have raised it, so only the step
    // between the two is fixed.
    EXPECT_EQ(number(b.file->Path()), number(a.file->Path()) + 1);
    EXPECT_FALSE(b.file->Open(QString(), 0)); // no folder, no file at the root
}
