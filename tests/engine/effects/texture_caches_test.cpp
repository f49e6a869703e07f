// Texture caches of effects: still-image textures by path or caller's key under a fixed number of
// entries, and frame-sequence textures by play time under a frame count or a memory size, least
// recently used first, with sequence information that outlives eviction.

#include "engine/effects/nv_caf_texture_cache.h"
#include "engine/effects/nv_image_texture_cache.h"
#include "engine/effects/nv_image_textures.h"
#include "engine/media/caf/nv_caf_reader.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/effects/texture_test_support.h"
#include "tests/support/caf_file_writer.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

using namespace vantrel::test;

namespace {

using CTexturePtr = CNvComPtr<CZebTexture>;

// A failed save is recorded with EXPECT, since the ASSERT macros return without a value and cannot
// be used in a function that returns a string. The path comes back either way.
QString SavePng(const QString& dir, const QString& name, int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir + "/" + name;
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// A PNG sequence whose frame i shows (i * 10 % 256, 255 - i, x, 255) in every pixel.
QString PngSequence(int frames, int w, int h, uint32_t loopMode = 0, uint32_t parNum = 1)
{
    CafFileSpec spec;
    spec.tag = "PNG ";
    spec.width = uint32_t(w);
    spec.height = uint32_t(h);
    spec.loopMode = loopMode;
    spec.parNum = parNum;
    for (int i = 0; i < frames; ++i)
        spec.items << EncodeImage(IndexedFrameImage(i, w, h), "PNG");
    const QString path = MakeTempDir(QStringLiteral("caftex")) + "/frames.caf";
    EXPECT_TRUE(WriteCafFile(path, spec));
    return path;
}

// Start of a frame in microseconds: frame 7 starts at 280000. PngSequence sets no frame rate, so
// this relies on the default of CafFileSpec being 25 fps, which the first sequence test checks.
int64_t TimeOf(int index)
{
    return int64_t(index) * 40000; // 25 fps
}

// The frame index a texture of PngSequence shows.
int IndexOf(STextureRig& rig, CZebTexture* texture)
{
    // One pixel is enough because the whole frame has one colour. Green holds 255 - i, so a
    // reading of 253/255 rounds to 253 and gives frame 2. Green is used rather than red because
    // red repeats within 256 frames. An empty read gives -1, which matches no frame.
    const auto rgba = rig.ReadRgba(texture);
    return rgba.empty() ? -1 : 255 - int(rgba[1] * 255 + 0.5);
}

} // namespace

// Follows the order of use through a cache of two: p1 falls out when p3 arrives, a lookup then
// makes p2 newer than p3, and so p4 pushes out p3 instead of p2.
TEST(ImageTextureCache, LeastRecentlyUsedAtCapacityTwo)
{
    VANTREL_REQUIRE_GL();
    const QString dir = MakeTempDir(QStringLiteral("imgcache"));
    const QString p1 = SavePng(dir, "p1.png", 8, 4, qRgb(255, 0, 0)),
                  p2 = SavePng(dir, "p2.png", 8, 4, qRgb(0, 255, 0)),
                  p3 = SavePng(dir, "p3.png", 8, 4, qRgb(0, 0, 255)),
                  p4 = SavePng(dir, "p4.png", 8, 4, qRgb(9, 9, 9));
    // A failed ASSERT in this body returns from the lambda only, so OnRenderThread still releases
    // and deletes its context. The rig and the cache are locals of the body, so they are destroyed
    // while the context is still current.
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        CNvImageTextureCache cache(rig.manager.Get(), 2);
        CTexturePtr texture;
        for (const QString& p : {p1, p2, p3})
            ASSERT_TRUE(cache.GetOrLoad(p, &texture, nullptr));
        EXPECT_EQ(cache.Count(), 2u);
        // All the outs of Find may be null when only the presence of an entry matters.
        EXPECT_FALSE(cache.Find(p1, nullptr, nullptr, nullptr));
        CTexturePtr second;
        // A successful Find counts as a use. Without it p2 would be the older of the two entries
        // and would be the one lost to p4.
        ASSERT_TRUE(cache.Find(p2, &second, nullptr, nullptr));
        ASSERT_TRUE(cache.GetOrLoad(p4, &texture, nullptr));
        EXPECT_FALSE(cache.Find(p3, nullptr, nullptr, nullptr));
        CTexturePtr again;
        EXPECT_TRUE(cache.Find(p2, &again, nullptr, nullptr));
        // Equal pointers show that the entry was kept and not loaded again: second still holds a
        // reference, so a new texture could not have taken the same address.
        EXPECT_EQ(again, second);
        EXPECT_TRUE(cache.Find(p4, nullptr, nullptr, nullptr));

        // The key is the path alone: a later request of another size gets the full-size texture.
        CTexturePtr scaled;
        ASSERT_TRUE(cache.GetOrLoadScaled(p2, 100, 100, &scaled, nullptr));
        EXPECT_EQ(scaled, second);
        EXPECT_EQ(scaled->Size().width, 8);

        // Failures leave the outs cleared.
        int32_t rotation = 7;
        // The rotation starts at 7 and the texture pointer still holds p4, so the cleared values
        // below must have been written by the failing call.
        EXPECT_FALSE(cache.GetOrLoad(QString(), &texture, &rotation));
        EXPECT_FALSE(texture);
        EXPECT_EQ(rotation, 0);
        CapturedStderr err;
        EXPECT_FALSE(cache.GetOrLoad(dir + "/missing.png", &texture, &rotation));
        EXPECT_TRUE(err.Take().contains("Failed to load image file "));
        // Neither failed request added an entry or cost one, even though the cache was full.
        EXPECT_EQ(cache.Count(), 2u);
        cache.Clear();
        EXPECT_EQ(cache.Count(), 0u);
        EXPECT_FALSE(cache.Find(p2, nullptr, nullptr, nullptr));
    });
}

TEST(ImageTextureCache, ASoleImageEmptiesTheCacheOnAMissOnly)
{
    VANTREL_REQUIRE_GL();
    const QString dir = MakeTempDir(QStringLiteral("imgsole"));
    const QString p1 = SavePng(dir, "s1.png", 8, 4, qRgb(255, 0, 0)), p2 = SavePng(dir, "s2.png", 8, 4, qRgb(0, 255, 0));
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        // Room for 16 entries rules out eviction by capacity, so a drop in the count can only come
        // from the sole-image call.
        CNvImageTextureCache cache(rig.manager.Get(), 16);
        CTexturePtr first, hit, second;
        // Puts an unrelated entry in the cache, so that the miss on p1 has something to remove.
        ASSERT_TRUE(cache.GetOrLoad(p2, &second, nullptr));
        ASSERT_TRUE(cache.GetOrLoadSole(p1, &first));
        EXPECT_EQ(cache.Count(), 1u) << "a miss empties the cache before loading";
        ASSERT_TRUE(cache.GetOrLoadSole(p1, &hit));
        EXPECT_EQ(hit, first) << "a hit keeps the texture";
        // The first sole request removed p2, so this is a miss again and p1 goes in turn.
        ASSERT_TRUE(cache.GetOrLoadSole(p2, &second));
        EXPECT_EQ(cache.Count(), 1u);
        EXPECT_FALSE(cache.Find(p1, nullptr, nullptr, nullptr));
        CapturedStderr err;
        EXPECT_FALSE(cache.GetOrLoadSole(dir + "/missing.png", &second));
        EXPECT_FALSE(second);
        // The cache is emptied before the load is tried, so a load that fails leaves nothing
        // behind, not even the image that was there before.
        EXPECT_EQ(cache.Count(), 0u);
    });
}

TEST(ImageTextureCache, RotationIsReadWhenFirstAskedFor)
{
    VANTREL_REQUIRE_GL();
    const QString dir = MakeTempDir(QStringLiteral("imgcache"));
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 30));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "JPEG"));
    const QString turned = dir + "/turned.jpg", other = dir + "/other.jpg";
    // Exif orientation 6 means that the stored picture needs a quarter turn clockwise for display,
    // so the 8 × 4 pixels become 4 × 8 when upright.
    ASSERT_TRUE(WriteFileBytes(turned, JpegWithExifOrientation(jpeg, 6)));
    // The same bytes go under a second name because the path is the key: each file gets an entry
    // of its own, one loaded with a request for the rotation and one without.
    ASSERT_TRUE(WriteFileBytes(other, JpegWithExifOrientation(jpeg, 6)));
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        CNvImageTextureCache cache(rig.manager.Get(), 4);
        CTexturePtr texture;
        int32_t rotation = -5;
        // Asked at once: upright texture, rotation 1.
        ASSERT_TRUE(cache.GetOrLoad(turned, &texture, &rotation));
        EXPECT_EQ(rotation, 1);
        EXPECT_EQ(texture->Size().width, 4);
        EXPECT_EQ(texture->Size().height, 8);
        // Not asked at load: read on the first Find that asks.
        ASSERT_TRUE(cache.GetOrLoad(other, &texture, nullptr));
        rotation = -5;
        // Starts as true so that the false expected below has to come from Find.
        bool subimage = true;
        ASSERT_TRUE(cache.Find(other, nullptr, &rotation, &subimage));
        EXPECT_EQ(rotation, 1);
        EXPECT_FALSE(subimage);
    });
}

TEST(ImageTextureCache, FramesUnderTheCallersKey)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* context) {
        STextureRig rig(context);
        CNvImageTextureCache cache(rig.manager.Get(), 4);
        // A cropped picture meant to be shown turned a quarter.
        auto frame = rig.HostFrame(
            NV_PIXFMT_RGBA, 6, 4, 4, [](int, int, int c) { return c == 3 ? 255 : 90; }, 1);
        // The mark travels with the frame and is stored with the entry: Find reports it below from
        // the key alone, without seeing the frame.
        frame->SetProperty(NV_FRAME_PROPERTY_SUBIMAGE, CNvVariant(true));
        CTexturePtr texture, again;
        int32_t rotation = -1;
        ASSERT_TRUE(cache.GetOrLoadFrame("layer-1", frame.Get(), &texture, &rotation));
        EXPECT_EQ(rotation, 1);
        // The width is still 6: a frame's rotation is reported to the caller but not applied to
        // the texture, whereas the Exif image above came out already turned.
        EXPECT_EQ(texture->Size().width, 6);
        bool subimage = false;
        ASSERT_TRUE(cache.Find("layer-1", &again, &rotation, &subimage));
        EXPECT_EQ(again, texture);
        EXPECT_EQ(rotation, 1);
        EXPECT_TRUE(subimage);
        // A hit does not upload the new frame.
        auto other = rig.HostFrame(NV_PIXFMT_RGBA, 2, 2, 4, [](int, int, int) { return 255; });
        // The frame under the known key is 2 × 2, so an upload would have produced a different
        // texture.
        ASSERT_TRUE(cache.GetOrLoadFrame("layer-1", other.Get(), &again, &rotation));
        EXPECT_EQ(again, texture);
        // An empty key and a null frame are both refused. The pointer held the texture of layer-1
        // before these calls and is empty after them.
        EXPECT_FALSE(cache.GetOrLoadFrame("", frame.Get(), &again, &rotation));
        EXPECT_FALSE(cache.GetOrLoadFrame("layer-2", nullptr, &again, &rotation));
        EXPECT_FALSE(again);
    });
}

TEST(CafTextureCache, TimesLoopAndRepeatedFramesAreNotUploadedAgain)
{
    VANTREL_REQUIRE_GL();
    const QString path = PngSequence(5, 8, 4, 1, 2); // default loop mode 1, pixel aspect 2:1
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        CNvCafTextureCache cache(rig.manager.Get(), 192);
        SNvCafTextureResult result;
        // Mode -1 takes the file's default mode (repeat): the time of frame 7 shows frame 2.
        ASSERT_TRUE(cache.GetTextureAtTime(path, TimeOf(7), -1, &result));
        EXPECT_EQ(IndexOf(rig, result.texture.Get()), 2);
        EXPECT_TRUE(NvIsRationalEqual(result.pixelAspectRatio, {2, 1}));
        EXPECT_EQ(cache.UploadCount(), 1u);
        // Textures are kept by frame and not by the requested time, so frame 2 reached directly in
        // mode 0 is the one uploaded through the wrapped time, and the upload count stays at 1.
        ASSERT_TRUE(cache.GetTextureAtTime(path, TimeOf(2), 0, &result));
        EXPECT_EQ(cache.UploadCount(), 1u);
        // Mode 0 past the end: nothing.
        EXPECT_FALSE(cache.GetTextureAtTime(path, TimeOf(9), 0, &result));
        EXPECT_FALSE(result.texture);

        // These getters answer from the record that the lookups above created. They do not open a
        // file themselves, which is why an unknown path gives 0 frames, a rate of 0/1 and a size
        // of -1.
        EXPECT_EQ(cache.GetFrameCount(path), 5u);
        EXPECT_TRUE(NvIsRationalEqual(cache.GetFrameRate(path), {25, 1}));
        int32_t w = 0, h = 0;
        cache.GetImageSize(path, &w, &h);
        EXPECT_EQ(w, 8);
        EXPECT_EQ(h, 4);
        cache.GetImageSize("elsewhere.caf", &w, &h);
        EXPECT_EQ(w, -1);
        EXPECT_EQ(cache.GetFrameCount("elsewhere.caf"), 0u);
        EXPECT_TRUE(NvIsRationalEqual(cache.GetFrameRate("elsewhere.caf"), {0, 1}));

        CapturedStderr err;
        EXPECT_FALSE(cache.GetTextureAtTime("/nonexistent/x.caf", 0, 0, &result));
        EXPECT_TRUE(err.Take().contains("Failed to get CAF reader for /nonexistent/x.caf"));
    });
}

TEST(CafTextureCache, IsCachedOnlyOnceEveryFrameHasATexture)
{
    VANTREL_REQUIRE_GL();
    const QString path = PngSequence(4, 8, 4);
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        CNvCafTextureCache cache(rig.manager.Get(), 192);
        SNvCafTextureResult result;
        EXPECT_FALSE(cache.IsCached(path));
        for (int i = 0; i < 4; ++i) {
            // At this point i of the 4 frames have a texture, so even the last pass, with three of
            // them cached, must answer false.
            EXPECT_FALSE(cache.IsCached(path)) << i;
            ASSERT_TRUE(cache.GetTextureAtTime(path, TimeOf(i), 0, &result));
        }
        EXPECT_TRUE(cache.IsCached(path));
        EXPECT_FALSE(cache.IsCached(QString()));
        cache.Clear();
        EXPECT_FALSE(cache.IsCached(path));
        EXPECT_EQ(cache.CachedTextureCount(), 0u);
    });
}

// 1920 × 1080 RGBA8 textures hold 8 294 400 bytes each: under 10 000 000 bytes only one stays.
TEST(CafTextureCache, MemoryModeEvictsBeforeTheLookupReturns)
{
    VANTREL_REQUIRE_GL();
    const QString path = PngSequence(3, 1920, 1080);
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        CNvCafTextureCache cache(rig.manager.Get(), 192);
        // The limit holds one texture of 8294400 bytes but not two, which would need 16588800.
        cache.SetMaxMemory(10000000);
        EXPECT_EQ(cache.LimitMode(), CNvCafTextureCache::LIMIT_MEMORY);
        SNvCafTextureResult result;
        ASSERT_TRUE(cache.GetTextureAtTime(path, TimeOf(0), 0, &result));
        EXPECT_EQ(cache.CachedBytes(), 8294400u);
        // Adding frame 1 exceeds the limit, so frame 0, the least recently used, is gone by the
        // time the call returns, and the byte count is back to that of a single texture.
        ASSERT_TRUE(cache.GetTextureAtTime(path, TimeOf(1), 0, &result));
        EXPECT_EQ(cache.CachedTextureCount(), 1u);
        EXPECT_EQ(cache.CachedBytes(), 8294400u);
        EXPECT_FALSE(cache.IsFrameCached(path, 0));
        EXPECT_TRUE(cache.IsFrameCached(path, 1));
        EXPECT_EQ(IndexOf(rig, result.texture.Get()), 1);
        // The sequence's information survived the eviction of its first frame.
        EXPECT_EQ(cache.GetFrameCount(path), 3u);

        // Back to counting frames, then a lower memory limit trims at once.
        cache.SetMaxFrameCount(3);
        // Frames 1 and 2 now stay together at 16588800 bytes: in frame-count mode the earlier
        // limit of 10000000 bytes no longer applies.
        ASSERT_TRUE(cache.GetTextureAtTime(path, TimeOf(2), 0, &result));
        EXPECT_EQ(cache.CachedTextureCount(), 2u);
        // Only one texture fits in 9000000 bytes. The setter itself trims, without waiting for a
        // lookup, and frame 1 goes because frame 2 was used last.
        cache.SetMaxMemory(9000000);
        EXPECT_EQ(cache.CachedTextureCount(), 1u);
        EXPECT_TRUE(cache.IsFrameCached(path, 2));
        cache.SetMaxMemory(0);
        EXPECT_EQ(cache.CachedTextureCount(), 0u);
        // Records go with their last texture but the reader stays: the next lookup works again.
        EXPECT_EQ(cache.GetFrameCount(path), 0u);
        // The memory limit is still zero here, yet the lookup must deliver a readable texture: the
        // result is filled whatever the limit then does to the cached entry.
        ASSERT_TRUE(cache.GetTextureAtTime(path, TimeOf(0), 0, &result));
        EXPECT_EQ(IndexOf(rig, result.texture.Get()), 0);
    });
}

TEST(CafTextureCache, PreloadingStopsAfterTheTextureThatPassesTheLimit)
{
    VANTREL_REQUIRE_GL();
    const QString path = PngSequence(300, 8, 4);
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        CNvCafTextureCache cache(rig.manager.Get(), 192);
        // With a null frame cache the texture cache decodes the frames itself. The limit is
        // checked after each upload, so frames 0 to 192 get in, one more than the 192 allowed, and
        // the remaining 107 are left out.
        cache.PreloadAllFrames(nullptr, path);
        EXPECT_EQ(cache.CachedTextureCount(), 193u);
        EXPECT_TRUE(cache.IsFrameCached(path, 192));
        EXPECT_FALSE(cache.IsFrameCached(path, 193));
        EXPECT_FALSE(cache.IsCached(path));
        // The next lookup trims back to the limit, least recent first.
        SNvCafTextureResult result;
        // Frame 250 was not preloaded, so it becomes the 194th texture, and two must go to return
        // to 192. Those are frames 0 and 1, the first ones uploaded.
        ASSERT_TRUE(cache.GetTextureAtTime(path, TimeOf(250), 0, &result));
        EXPECT_EQ(cache.CachedTextureCount(), 192u);
        EXPECT_FALSE(cache.IsFrameCached(path, 0));
        EXPECT_FALSE(cache.IsFrameCached(path, 1));
        EXPECT_TRUE(cache.IsFrameCached(path, 250));
    });
}

// The asynchronous frame cache decodes on its pool; the texture cache uploads what it decoded.
TEST(CafTextureCache, FramesComeFromTheAsynchronousFrameCache)
{
    VANTREL_REQUIRE_GL();
    const QString path = PngSequence(12, 8, 4);
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        CNvCafAsyncCacheManager* frames = rig.manager->GetCafCacheManager(true);
        ASSERT_NE(frames, nullptr);
        frames->PreloadFile(path);
        CNvCafTextureCache cache(rig.manager.Get(), 192);
        // Twelve frames stay well under the limit of 192, so preloading covers the whole sequence
        // and IsCached can be true.
        cache.PreloadAllFrames(frames, path);
        EXPECT_TRUE(cache.IsCached(path));
        SNvCafTextureResult result;
        for (int i : {0, 5, 11}) {
            ASSERT_TRUE(cache.GetTextureAtTimeEx(frames, path, TimeOf(i), 0, &result));
            EXPECT_EQ(IndexOf(rig, result.texture.Get()), i);
        }
        // One upload per frame: the three lookups above found their textures already in place and
        // added none.
        EXPECT_EQ(cache.UploadCount(), 12u);
        frames->Clear();
    });
}

// An "MP4 " sequence with an alpha video: one premultiplied texture per frame, alike whether the
// frame cache or the texture cache decoded it, and alike the reader's own premultiplied picture.
TEST(CafTextureCache, ColourAndAlphaVideosGivePremultipliedTextures)
{
    VANTREL_REQUIRE_GL();
    const int w = 64, h = 48;
    CafFileSpec spec;
    spec.tag = "MP4 ";
    spec.width = w;
    spec.height = h;
    spec.items << ColourVideoPayload(w, h, 10, 5) << AlphaVideoPayload(w, h, 10, 5);
    // Stops the test here if either video could not be encoded, instead of letting it fail later
    // on a sequence without usable pictures.
    for (const QByteArray& item : spec.items)
        ASSERT_FALSE(item.isEmpty());
    const QString path = MakeTempDir(QStringLiteral("caftex")) + "/video.caf";
    ASSERT_TRUE(WriteCafFile(path, spec));
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        CNvCafAsyncCacheManager* frames = rig.manager->GetCafCacheManager(true);
        ASSERT_NE(frames, nullptr);
        // Only frame 6 is requested from the frame cache in advance. Frames 0 and 9 are not, so
        // the loop below covers both ways a frame can be decoded.
        frames->RequestFrame(path, 6);
        CNvCafTextureCache cache(rig.manager.Get(), 192);
        // A reader of its own, apart from both caches, supplies the expected pixels.
        CNvCafReader reference(path);
        for (int i : {0, 6, 9}) {
            SCOPED_TRACE(i);
            SNvCafTextureResult result;
            ASSERT_TRUE(cache.GetTextureAtTimeEx(frames, path, TimeOf(i), 0, &result));
            EXPECT_EQ(result.texture->Format(), ZEB_FORMAT_RGBA8);
            const QImage picture = reference.ReadFrameImage(uint32_t(i));
            ASSERT_EQ(picture.size(), QSize(w, h));
            const auto rgba = rig.ReadRgba(result.texture.Get());
            ASSERT_EQ(rgba.size(), size_t(w * h * 4));
            int transparentish = 0;
            for (int y = 0; y < h; ++y) {
                // The rows are read as bytes in the order red, green, blue, alpha, the same order
                // as the texture's channels, so index c means the same channel on both sides.
                const uchar* expected = picture.constScanLine(y);
                for (int x = 0; x < w; ++x) {
                    const double* got = &rgba[size_t((y * w + x) * 4)];
                    // Texture values run from 0 to 1 and are scaled to bytes before the
                    // comparison. The tolerance allows for small rounding differences, and colour
                    // gets a wider one than alpha.
                    ASSERT_NEAR(got[3] * 255, expected[4 * x + 3], 2.5) << x << "," << y;
                    for (int c = 0; c < 3; ++c) {
                        // In a premultiplied pixel no colour channel exceeds alpha. One byte step
                        // of slack covers rounding: with alpha at 128/255 a colour may reach
                        // 129/255.
                        ASSERT_LE(got[c], got[3] + 1.0 / 255) << x << "," << y;
                        ASSERT_NEAR(got[c] * 255, expected[4 * x + c], 6) << x << "," << y << " " << c;
                    }
                    transparentish += got[3] < 0.5;
                }
            }
            // At least 769 of the 3072 pixels must be less than half opaque. A texture that lost
            // its alpha and came out opaque would fail here, so the checks above are known to have
            // met real transparency.
            EXPECT_GT(transparentish, w * h / 4); // the ramp's dark half
        }
        frames->Clear();
    });
}
