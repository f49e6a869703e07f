// The frame-sequence caches: least-recently-used order under a frame limit for the synchronous
// cache (decoding on a miss) and the asynchronous one (decoding on a pool, lookups waiting for
// pending decodes), preloading, clearing while decodes run, and the limit kept by requests and
// preloading alike. The asynchronous cases also run under ThreadSanitizer.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_thread_pool.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/media/caf/nv_caf_cache_manager.h"
#include "tests/support/caf_file_writer.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <thread>

using vantrel::test::CafFileSpec;
using vantrel::test::CapturedStderr;

namespace {

constexpr int kWidth = 8;
constexpr int kHeight = 4;

// A PNG sequence whose frame i has the first byte (i * 10) % 256 and the second 255 - i.
QString PngSequence(int frames, uint32_t loopMode = 0, uint32_t parNum = 1, uint32_t parDen = 1)
{
    CafFileSpec spec;
    spec.tag = "PNG ";
    spec.width = kWidth;
    spec.height = kHeight;
    spec.loopMode = loopMode;
    spec.parNum = parNum;
    spec.parDen = parDen;
    for (int i = 0; i < frames; ++i)
        spec.items << vantrel::test::EncodeImage(vantrel::test::IndexedFrameImage(i, kWidth, kHeight), "PNG");
    const QString path =
        vantrel::test::MakeTempDir(QStringLiteral("cafcache")) + QStringLiteral("/frames.caf");
    EXPECT_TRUE(vantrel::test::WriteCafFile(path, spec));
    return path;
}

// The frame index a frame of PngSequence shows, from its pixels.
int IndexOf(INvVideoFrame* frame)
{
    if (!frame)
        return -1;
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    // RGBA or BGRA: the green byte (255 - i) is at offset 1 in both.
    return 255 - planes.planes[0][1];
}

int64_t TimeOf(int index)
{
    return int64_t(index) * 40000; // 25 fps
}

// ---------------------------------------------------------------------------------------------------

TEST(CafCacheSync, LeastRecentlyUsedUnderTheLimit)
{
    const QString path = PngSequence(10);
    CNvCafCacheManager cache(3);
    SNvCafFrameResult result;
    for (int i = 0; i < 4; ++i) {
        cache.GetFrameAtTime(path, TimeOf(i), 0, &result);
        EXPECT_EQ(IndexOf(result.colour.Get()), i);
    }
    EXPECT_EQ(cache.CachedFrameCount(), 3u);
    EXPECT_FALSE(cache.IsFrameCached(path, 0));
    for (uint32_t i : {1u, 2u, 3u})
        EXPECT_TRUE(cache.IsFrameCached(path, i));

    cache.GetCachedFrame(path, 1, &result);
    EXPECT_EQ(IndexOf(result.colour.Get()), 1);
    // 1 is now the most recent: the next frame pushes out 2.
    cache.GetFrameAtTime(path, TimeOf(4), 0, &result);
    EXPECT_TRUE(cache.IsFrameCached(path, 1));
    EXPECT_FALSE(cache.IsFrameCached(path, 2));
    EXPECT_EQ(cache.CachedFrameCount(), 3u);

    // A hit hands out the cached frame itself.
    SNvCafFrameResult again;
    cache.GetFrameAtTime(path, TimeOf(4), 0, &again);
    EXPECT_EQ(again.colour.Get(), result.colour.Get());
    cache.GetCachedFrame(path, 0, &result);
    EXPECT_FALSE(result.colour);
}

TEST(CafCacheSync, LoopModesAndRatio)
{
    const QString path = PngSequence(5, NV_CAF_LOOP_REPEAT, 4, 2);
    CNvCafCacheManager cache(16);
    SNvCafFrameResult result;
    // -1 takes the file's default mode (loop): frame 7 is frame 2.
    cache.GetFrameAtTime(path, TimeOf(7), -1, &result);
    EXPECT_EQ(IndexOf(result.colour.Get()), 2);
    EXPECT_EQ(result.pixelAspectRatio.num, 2);
    EXPECT_EQ(result.pixelAspectRatio.den, 1);
    cache.GetFrameAtTime(path, TimeOf(7), NV_CAF_LOOP_ONCE, &result);
    EXPECT_FALSE(result.colour);
    EXPECT_EQ(result.pixelAspectRatio.num, 1);
    // The cached lookup takes the mode as given: -1 past the end gives nothing.
    cache.GetCachedFrameAtTime(path, TimeOf(7), -1, &result);
    EXPECT_FALSE(result.colour);
    cache.GetCachedFrameAtTime(path, TimeOf(7), NV_CAF_LOOP_REPEAT, &result);
    EXPECT_EQ(IndexOf(result.colour.Get()), 2);
}

TEST(CafCacheSync, PreloadFrames)
{
    const QString path = PngSequence(5);
    struct Case
    {
        uint32_t limit;
        int32_t count;
        uint32_t cached;
    };
    for (const Case& c : {Case{16, 10, 5}, Case{16, -1, 5}, Case{16, 2, 2}, Case{3, -1, 3}}) {
        CNvCafCacheManager cache(c.limit);
        EXPECT_TRUE(cache.PreloadFrames(path, c.count));
        EXPECT_EQ(cache.CachedFrameCount(), c.cached) << c.limit << " " << c.count;
    }
    CNvCafCacheManager cache(16);
    EXPECT_TRUE(cache.PreloadFrames(path, -1));
    SNvCafFrameResult result;
    cache.GetCachedFrame(path, 4, &result);
    EXPECT_EQ(IndexOf(result.colour.Get()), 4);
    cache.Clear();
    EXPECT_EQ(cache.CachedFrameCount(), 0u);
    cache.GetCachedFrame(path, 4, &result);
    EXPECT_FALSE(result.colour);
    EXPECT_FALSE(cache.PreloadFrames(QString(), -1));
}

TEST(CafCacheSync, RecordComesBackFromTheOpenReader)
{
    const QString a = PngSequence(4);
    const QString b = PngSequence(4);
    CNvCafCacheManager cache(1);
    SNvCafFrameResult result;
    cache.GetFrameAtTime(a, TimeOf(0), 0, &result);
    ASSERT_TRUE(result.colour);
    // The file goes away; the reader opened for it stays.
    ASSERT_TRUE(QFile::remove(a));
    cache.GetFrameAtTime(b, TimeOf(0), 0, &result); // trims a's only frame, and a's record with it
    EXPECT_FALSE(cache.IsFrameCached(a, 0));
    cache.GetFrameAtTime(a, TimeOf(3), 0, &result);
    EXPECT_EQ(IndexOf(result.colour.Get()), 3);
}

TEST(CafCacheSync, FailuresAndEmptyPaths)
{
    CNvCafCacheManager cache(4);
    SNvCafFrameResult result;
    CapturedStderr err;
    cache.GetFrameAtTime(QString(), 0, 0, &result);
    cache.GetCachedFrame(QString(), 0, &result);
    cache.GetCachedFrameAtTime(QString(), 0, 0, &result);
    EXPECT_FALSE(result.colour);
    EXPECT_TRUE(err.Take().isEmpty());

    const QString missing = vantrel::test::MakeTempDir() + QStringLiteral("/missing.caf");
    cache.GetFrameAtTime(missing, 0, 0, &result);
    EXPECT_FALSE(result.colour);
    EXPECT_TRUE(err.Take().contains(("Failed to get CAF reader for " + missing).toUtf8()));
}

TEST(CafCacheSync, VideoWithAlpha)
{
    CafFileSpec spec;
    spec.tag = "MP4 ";
    spec.width = 64;
    spec.height = 48;
    spec.items = {vantrel::test::ColourVideoPayload(64, 48, 10, 5),
                  vantrel::test::AlphaVideoPayload(64, 48, 10, 5)};
    const QString path =
        vantrel::test::MakeTempDir(QStringLiteral("cafcache")) + QStringLiteral("/alpha.caf");
    ASSERT_TRUE(vantrel::test::WriteCafFile(path, spec));
    CNvCafCacheManager cache(8);
    SNvCafFrameResult result;
    // Played by time: one premultiplied picture.
    cache.GetFrameAtTime(path, TimeOf(3), 0, &result);
    ASSERT_TRUE(result.colour);
    EXPECT_EQ(result.colour->GetPixelFormat(), NV_PIXFMT_RGBA);
    EXPECT_FALSE(result.alpha);
    // Preloaded: colour and alpha frames.
    EXPECT_TRUE(cache.PreloadFrames(path, 5));
    cache.GetCachedFrame(path, 1, &result);
    ASSERT_TRUE(result.colour);
    ASSERT_TRUE(result.alpha);
    EXPECT_EQ(result.alpha->GetPixelFormat(), NV_PIXFMT_GRAY8);
}

// ---------------------------------------------------------------------------------------------------

class CafCacheAsync : public ::testing::Test
{
protected:
    CNvThreadPool m_pool{QStringLiteral("CafDecodePool"), 2};
};

TEST_F(CafCacheAsync, PreloadsAWholeFileOnTwoThreads)
{
    const QString path = PngSequence(300);
    CNvCafAsyncCacheManager cache(&m_pool, 2048);
    cache.PreloadFile(path);
    EXPECT_EQ(cache.CachedFrameCount(), 300u);
    SNvCafFrameResult result;
    for (uint32_t i = 0; i < 300; ++i) {
        cache.GetCachedFrame(path, i, &result);
        ASSERT_TRUE(result.colour) << i;
        ASSERT_EQ(IndexOf(result.colour.Get()), int(i) % 256) << i;
    }
    EXPECT_EQ(cache.CachedFrameCount(), 300u);
    // Each worker had a reader of its own, given back afterwards.
    EXPECT_GE(cache.PooledReaderCount(), 1u);
    EXPECT_LE(cache.PooledReaderCount(), 3u);
    cache.GetCachedFrameAtTime(path, TimeOf(310), NV_CAF_LOOP_REPEAT, &result);
    EXPECT_EQ(IndexOf(result.colour.Get()), 10);
    cache.GetCachedFrameAtTime(path, TimeOf(310), -1, &result);
    EXPECT_FALSE(result.colour);
    // Decoding happens on the pool only: a lookup by time that would decode leaves the record alone.
    SNvCafFrameResult untouched;
    untouched.pixelAspectRatio = {7, 3};
    cache.GetFrameAtTime(path, TimeOf(1), 0, &untouched);
    EXPECT_EQ(untouched.pixelAspectRatio.num, 7);
}

TEST_F(CafCacheAsync, LookupWaitsForAPendingDecode)
{
    const QString path = PngSequence(8);
    CNvThreadPool pool(QStringLiteral("OneWorker"), 1);
    CNvCafAsyncCacheManager cache(&pool, 16);
    // Hold the only worker so that the request stays pending.
    CNvWaitObject gate(true, false);
    CNvComPtr<CNvSimpleRunnable> blocker = CNvComPtr<CNvSimpleRunnable>::Adopt(new CNvSimpleRunnable(
        [&gate](void*) {
            gate.Wait(NV_WAIT_INFINITE);
            return 0;
        },
        nullptr));
    pool.Start(blocker.Get());
    cache.RequestFrame(path, 5);
    EXPECT_TRUE(cache.IsFrameCached(path, 5));
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.Set();
    });
    SNvCafFrameResult result;
    cache.GetCachedFrame(path, 5, &result); // returns once the decode has run
    opener.join();
    EXPECT_EQ(IndexOf(result.colour.Get()), 5);
}

TEST_F(CafCacheAsync, ClearWhileDecoding)
{
    const QString path = PngSequence(300);
    CNvCafAsyncCacheManager cache(&m_pool, 2048);
    for (int round = 0; round < 3; ++round) {
        cache.PreloadFile(path);
        cache.Clear();
        EXPECT_EQ(cache.CachedFrameCount(), 0u);
        EXPECT_EQ(cache.PooledReaderCount(), 0u);
    }
    // Usable afterwards.
    cache.RequestFrame(path, 42);
    SNvCafFrameResult result;
    cache.GetCachedFrame(path, 42, &result);
    EXPECT_EQ(IndexOf(result.colour.Get()), 42);
    cache.PreloadFile(path); // destroyed with decodes queued
}

TEST_F(CafCacheAsync, RequestsKeepTheLimit)
{
    const QString path = PngSequence(300);
    constexpr uint32_t kLimit = 20;
    CNvCafAsyncCacheManager cache(&m_pool, kLimit);
    // Preloading stops once the cache is full.
    cache.PreloadFile(path);
    EXPECT_EQ(cache.CachedFrameCount(), kLimit);
    SNvCafFrameResult result;
    for (uint32_t i = 0; i < kLimit; ++i) {
        cache.GetCachedFrame(path, i, &result);
        ASSERT_EQ(IndexOf(result.colour.Get()), int(i));
    }
    // Every further request drops the least recently used decoded frame (pending ones cannot go:
    // each round asks for no more frames than the decoded ones it can replace).
    for (uint32_t round = 1; round < 3; ++round) {
        for (uint32_t i = round * kLimit; i < (round + 1) * kLimit; ++i) {
            cache.RequestFrame(path, i);
            EXPECT_EQ(cache.CachedFrameCount(), kLimit) << i;
        }
        for (uint32_t i = round * kLimit; i < (round + 1) * kLimit; ++i) {
            cache.GetCachedFrame(path, i, &result);
            ASSERT_EQ(IndexOf(result.colour.Get()), int(i));
        }
    }
    EXPECT_FALSE(cache.IsFrameCached(path, 0));
    cache.GetCachedFrame(path, 3 * kLimit - 1, &result);
    EXPECT_EQ(IndexOf(result.colour.Get()), int(3 * kLimit - 1));
    // A file preloaded into a full cache adds nothing.
    const QString other = PngSequence(50);
    cache.PreloadFile(other);
    EXPECT_LE(cache.CachedFrameCount(), kLimit);
}

TEST_F(CafCacheAsync, FailuresAndEmptyPaths)
{
    CNvCafAsyncCacheManager cache(&m_pool, 16);
    SNvCafFrameResult result;
    CapturedStderr err;
    cache.RequestFrame(QString(), 0);
    cache.PreloadFile(QString());
    cache.GetCachedFrame(QString(), 0, &result);
    cache.GetCachedFrameAtTime(QString(), 0, 0, &result);
    EXPECT_TRUE(err.Take().isEmpty());
    const QString missing = vantrel::test::MakeTempDir() + QStringLiteral("/missing.caf");
    cache.RequestFrame(missing, 0);
    EXPECT_TRUE(err.Take().contains(("Failed to get CAF reader for " + missing).toUtf8()));
    cache.PreloadFile(missing);
    EXPECT_TRUE(err.Take().contains(("Failed to get CAF reader for " + missing).toUtf8()));

    const QString path = PngSequence(3);
    CNvCafAsyncCacheManager poolless(nullptr, 16);
    poolless.RequestFrame(path, 0);
    EXPECT_TRUE(err.Take().contains("The thread pool is invalid!"));
    EXPECT_FALSE(poolless.IsFrameCached(path, 0));
}

} // namespace
