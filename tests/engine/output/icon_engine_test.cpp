// The icon engine driven through its own operations on the GUI thread: thumbnails of index-marked
// clips at asked times (exact and key-frame), their sizes for wide, tall, anamorphic and rotated
// pictures, the cache and its time window, merged, joined, urgent and cancelled requests, thumbnails
// at a shown size, eviction by bytes, and files that give no thumbnail.

#include "engine/media/convert/nv_image_convert_context.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/output/nv_icon_engine.h"
#include "tests/support/indexed_clips.h"
#include "tests/engine/output/media_engine_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

using namespace vantrel::test;
using namespace vantrel::test::engines;

namespace {

struct SDelivery
{
    int64_t id = 0;
    int64_t timestamp = 0;
    QImage image;
};

class CRecordingGetter : public CNvIconGetter
{
public:
    std::vector<SDelivery> deliveries;
    void OnIconReady(SNvIconResult* thumbnail, int64_t requestId) override
    {
        deliveries.push_back({requestId, thumbnail->timestamp, thumbnail->image});
    }
    const SDelivery* Find(int64_t id) const
    {
        for (const SDelivery& d : deliveries)
            if (d.id == id)
                return &d;
        return nullptr;
    }
    int CountOf(int64_t id) const
    {
        int n = 0;
        for (const SDelivery& d : deliveries)
            n += d.id == id;
        return n;
    }
};

struct SGetterRelease
{
    void operator()(CRecordingGetter* g) const { g->Release(); }
};
using CGetterPtr = std::unique_ptr<CRecordingGetter, SGetterRelease>;
CGetterPtr MakeGetter()
{
    return CGetterPtr(new CRecordingGetter);
}

// Pictures marked like the indexed clips' but showing index + 129, so the first picture lights the
// first and the last block: a thumbnail that loses either side of the picture shows another number.
constexpr int kStillIndex = 129;
QString StillSource(const QString& size)
{
    const QString block = QString::number(size.section('x', 0, 0).toInt() / 8);
    return QString("color=c=black:s=%1:r=25:d=0.12,format=yuv420p,"
                   "geq=lum='if(bitand(floor((N+129)/pow(2\\,floor(X/%2)))\\,1)\\,235\\,16)':cb=128:cr=128")
        .arg(size)
        .arg(block);
}

// Those pictures of a given size as a short H.264 clip, with extra output options.
QString MarkedStill(const QString& size, const QString& name, const QStringList& extra = {})
{
    return RequiredMediaFixture(QStringList{"-f", "lavfi", "-i", StillSource(size)} + extra +
                                    QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-crf", "18"},
                                name);
}

// A copy of an MP4 whose track header says: show the picture turned a quarter clockwise (as phones
// write portrait clips).
QString TurnedCopy(const QString& path)
{
    QByteArray bytes = ReadFileBytes(path);
    const int tkhd = bytes.indexOf("tkhd");
    if (tkhd <= 0 || bytes.at(tkhd + 4) != 0)
        return QString();
    const int matrix = tkhd + 4 + 40;
    auto put = [&](int index, int32_t value) {
        const uint32_t v = uint32_t(value) << 16;
        for (int i = 0; i < 4; ++i)
            bytes[matrix + 4 * index + i] = char(v >> (24 - 8 * i));
    };
    put(0, 0);
    put(1, 1);
    put(3, -1);
    put(4, 0);
    const QString turned = MakeTempDir() + "/turned.mp4";
    return WriteFileBytes(turned, bytes) ? turned : QString();
}

class IconEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        unsetenv("NV_MAX_ICON_READER");
        m_clip = IndexedClip();
        ASSERT_FALSE(m_clip.isEmpty());
    }

    // Requests and waits until the getter has heard of the id.
    SDelivery Thumbnail(CNvIconEngine& engine, CRecordingGetter* getter, const QString& path, int64_t time,
                        int32_t flags)
    {
        const int64_t id = engine.RequestIcon(getter, path, time, flags);
        EXPECT_GT(id, 0);
        EXPECT_TRUE(WaitWithEvents([&] { return getter->Find(id) != nullptr; }))
            << "no thumbnail for " << path.toStdString() << " at " << time;
        const SDelivery* d = getter->Find(id);
        return d ? *d : SDelivery();
    }

    // Waits until everything queued before it has been through the worker: a request of its own,
    // delivered in order behind them.
    void Drain(CNvIconEngine& engine)
    {
        CGetterPtr sentinel = MakeGetter();
        static int64_t time = 0;
        time += 100000; // never within the cache window of an earlier sentinel
        Thumbnail(engine, sentinel.get(), MarkedStill("320x240", "icon_sentinel.mp4"), time, 0);
    }

    QString m_clip;
};

// ---------------------------------------------------------------------------------------------------
// Which picture a thumbnail shows

// Exact thumbnails accept a picture up to 100 ms before the time (the reader's tolerance): the first
// picture at or after time - 100 ms. Key-frame thumbnails show the key frame the seek lands on (key
// frames every 30 pictures at 25 fps).
struct SFrameCase
{
    int64_t time;
    int exactIndex;
    int keyIndex;
};

TEST_F(IconEngineTest, ExactAndKeyFrameThumbnailsShowTheExpectedPicture)
{
    const std::vector<SFrameCase> cases = {
        {0, 0, 0},         {400000, 8, 0},    {1000000, 23, 0},  {1520000, 36, 30},
        {2000000, 48, 30}, {3000000, 73, 60}, {3400000, 83, 60},
    };
    for (int32_t flags : {0, NV_ICON_FLAG_KEY_FRAME}) {
        // A fresh engine per mode: its pooled reader then starts from nothing for each table.
        CNvIconEngine engine(160);
        CGetterPtr getter = MakeGetter();
        for (const SFrameCase& c : cases) {
            const SDelivery d = Thumbnail(engine, getter.get(), m_clip, c.time, flags);
            EXPECT_EQ(ImageIndexOf(d.image), flags ? c.keyIndex : c.exactIndex)
                << "time " << c.time << " flags " << flags;
            EXPECT_EQ(d.timestamp, c.time);
            EXPECT_EQ(d.image.size(), QSize(214, 160)); // 4:3
        }
    }
}

TEST_F(IconEngineTest, TimesBeyondTheEndShowTheLastPictures)
{
    CNvIconEngine engine(160);
    CGetterPtr getter = MakeGetter();
    const SDelivery d = Thumbnail(engine, getter.get(), m_clip, 60000000, 0);
    EXPECT_GE(ImageIndexOf(d.image), 97);
    EXPECT_EQ(d.timestamp, 60000000);
}

// ---------------------------------------------------------------------------------------------------
// Sizes

struct SSizeCase
{
    const char* name;
    const char* size;
    QStringList extra;
    QSize expected;
    bool turned;
};

TEST_F(IconEngineTest, ThumbnailSizesFollowTheDisplayShape)
{
    const std::vector<SSizeCase> cases = {
        {"icon_wide.mp4", "1920x1080", {}, QSize(284, 160), false},
        {"icon_tall.mp4", "1080x1920", {}, QSize(160, 284), false},
        // Anamorphic: stored 1440 wide, shown 1920 wide; the whole width must be in the thumbnail.
        {"icon_anamorphic.mp4", "1440x1080", {"-vf", "setsar=4/3"}, QSize(284, 160), false},
        {"icon_wide.mp4", "1920x1080", {}, QSize(160, 284), true}, // shown turned
    };
    CNvIconEngine engine(160);
    CGetterPtr getter = MakeGetter();
    for (const SSizeCase& c : cases) {
        QString path = MarkedStill(c.size, c.name, c.extra);
        if (c.turned)
            path = TurnedCopy(path);
        ASSERT_FALSE(path.isEmpty());
        const SDelivery d = Thumbnail(engine, getter.get(), path, 0, 0);
        EXPECT_EQ(d.image.size(), c.expected) << c.name;
        EXPECT_EQ(ImageIndexOf(d.image, c.turned), kStillIndex) << c.name;
    }
}

TEST_F(IconEngineTest, EngineSizeSetsTheShorterSide)
{
    const QString path = MarkedStill("1920x1080", "icon_wide.mp4");
    for (const auto& c : std::vector<std::pair<int32_t, QSize>>{
             {33, QSize(114, 64)}, {96, QSize(172, 96)}, {161, QSize(288, 162)}, {1000, QSize(910, 512)}}) {
        CNvIconEngine engine(c.first);
        EXPECT_EQ(engine.IconSize(), c.second.height());
        CGetterPtr getter = MakeGetter();
        const SDelivery d = Thumbnail(engine, getter.get(), path, 0, 0);
        EXPECT_EQ(d.image.size(), c.second) << "size " << c.first;
        EXPECT_EQ(ImageIndexOf(d.image), kStillIndex);
    }
}

TEST(IconSizes, EnvironmentAndEngineSize)
{
    struct SCase
    {
        const char* value; // null: unset
        int32_t size;
        int32_t engineSize;
    };
    const std::vector<SCase> cases = {
        {nullptr, 160, 160}, {"0", 160, 160},   {"96", 96, 96},   {"33", 33, 64},      {"161", 161, 162},
        {"1000", 1000, 512}, {"abc", 160, 160}, {"-4", 160, 160}, {"200px", 200, 200},
    };
    for (const SCase& c : cases) {
        if (c.value)
            setenv("NV_ICON_SIZE", c.value, 1);
        else
            unsetenv("NV_ICON_SIZE");
        EXPECT_EQ(NvIconSizeFromEnvironment(), c.size) << (c.value ? c.value : "unset");
        EXPECT_EQ(NvIconEngineSize(NvIconSizeFromEnvironment()), c.engineSize)
            << (c.value ? c.value : "unset");
    }
    unsetenv("NV_ICON_SIZE");
}

TEST(IconSizes, ReaderLimitFromEnvironment)
{
    struct SCase
    {
        const char* value;
        int32_t limit;
    };
    const std::vector<SCase> cases = {{nullptr, 64}, {"0", 64},   {"1", 1},    {"127", 127},
                                      {"128", 64},   {"abc", 64}, {"12x", 12}, {"-3", 64}};
    for (const SCase& c : cases) {
        if (c.value)
            setenv("NV_MAX_ICON_READER", c.value, 1);
        else
            unsetenv("NV_MAX_ICON_READER");
        EXPECT_EQ(NvMaxIconReaderFromEnvironment(), c.limit) << (c.value ? c.value : "unset");
    }
    setenv("NV_MAX_ICON_READER", "127", 1);
    CapturedStderr log;
    {
        CNvIconEngine engine(160);
        EXPECT_EQ(engine.ReaderLimit(), 127);
    }
    EXPECT_TRUE(log.Take().contains("max file reader in icon Engine:127"));
    unsetenv("NV_MAX_ICON_READER");
}

// With one pooled reader, alternating between two files reopens them; thumbnails stay right.
TEST_F(IconEngineTest, SmallReaderPoolStillAnswersEveryFile)
{
    setenv("NV_MAX_ICON_READER", "1", 1);
    const QString other = MarkedStill("640x360", "icon_small_wide.mp4");
    CNvIconEngine engine(160);
    unsetenv("NV_MAX_ICON_READER");
    EXPECT_EQ(engine.ReaderLimit(), 1);
    CGetterPtr getter = MakeGetter();
    // Reopened each time, the reader starts from the key frame before the time: 30, 60, 60.
    const int expected[3] = {48, 60, 68};
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(ImageIndexOf(Thumbnail(engine, getter.get(), m_clip, 2000000 + round * 400000, 0).image),
                  expected[round]);
        EXPECT_EQ(ImageIndexOf(Thumbnail(engine, getter.get(), other, round * 40000, 0).image), kStillIndex);
    }
}

// ---------------------------------------------------------------------------------------------------
// The cache

TEST_F(IconEngineTest, CacheAnswersWithinOneFrameAtThirtyFramesPerSecond)
{
    CNvIconEngine engine(160);
    SNvIconResult* none = reinterpret_cast<SNvIconResult*>(1);
    EXPECT_FALSE(engine.GetIconFromCache(m_clip, 0, &none, 0));
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(engine.GetIconFromCache(m_clip, 0, nullptr, 0));

    CGetterPtr getter = MakeGetter();
    const SDelivery first = Thumbnail(engine, getter.get(), m_clip, 1000000, 0);

    // Answered before RequestIcon returns, stamped with the asked time.
    const size_t before = getter->deliveries.size();
    const int64_t hit = engine.RequestIcon(getter.get(), m_clip, 1030000, 0);
    ASSERT_EQ(getter->deliveries.size(), before + 1);
    EXPECT_EQ(getter->deliveries.back().id, hit);
    EXPECT_EQ(getter->deliveries.back().timestamp, 1030000);
    EXPECT_EQ(getter->deliveries.back().image, first.image);

    for (const auto& c : std::vector<std::pair<int64_t, bool>>{
             {1000000 - 33333, true}, {1000000 + 33333, true}, {1000000 - 33334, false}, {1040000, false}}) {
        SNvIconResult* cached = nullptr;
        EXPECT_EQ(engine.GetIconFromCache(m_clip, c.first, &cached, 0), c.second) << c.first;
        if (cached) {
            EXPECT_EQ(cached->timestamp, c.first);
            EXPECT_EQ(cached->refCount.load(), 1);
            ReleaseIconResult(cached);
        }
    }
    // Key-frame thumbnails are kept apart from exact ones, both ways.
    SNvIconResult* cached = nullptr;
    EXPECT_FALSE(engine.GetIconFromCache(m_clip, 1000000, &cached, NV_ICON_FLAG_KEY_FRAME));
    Thumbnail(engine, getter.get(), m_clip, 2000000, NV_ICON_FLAG_KEY_FRAME);
    EXPECT_FALSE(engine.GetIconFromCache(m_clip, 2000000, &cached, 0));
    EXPECT_TRUE(engine.GetIconFromCache(m_clip, 2000000, &cached, NV_ICON_FLAG_KEY_FRAME));
    ReleaseIconResult(cached);

    // Outside the window the request goes to the worker.
    const size_t queuedBefore = getter->deliveries.size();
    const int64_t miss = engine.RequestIcon(getter.get(), m_clip, 1040000, 0);
    EXPECT_EQ(getter->deliveries.size(), queuedBefore);
    ASSERT_TRUE(WaitWithEvents([&] { return getter->Find(miss) != nullptr; }));
}

// The cache is bounded by the bytes of its pictures: past the bound the least recently used go.
TEST_F(IconEngineTest, CacheKeepsItsBytesBoundEvictingTheLeastRecentlyUsed)
{
    CNvIconEngine engine(64);
    CGetterPtr getter = MakeGetter();
    const SDelivery first = Thumbnail(engine, getter.get(), m_clip, 0, NV_ICON_FLAG_KEY_FRAME);
    const int64_t one = engine.CacheBytes();
    ASSERT_GE(one, int64_t(first.image.sizeInBytes()));
    EXPECT_EQ(engine.CacheCount(), 1);
    // Room for three pictures: the fourth evicts the first.
    engine.SetCacheByteLimit(3 * one + one / 2);
    for (int i = 1; i <= 3; ++i)
        Thumbnail(engine, getter.get(), m_clip, int64_t(i) * 1000000, NV_ICON_FLAG_KEY_FRAME);
    EXPECT_EQ(engine.CacheCount(), 3);
    EXPECT_LE(engine.CacheBytes(), 3 * one + one / 2);
    SNvIconResult* cached = nullptr;
    EXPECT_FALSE(engine.GetIconFromCache(m_clip, 0, &cached, NV_ICON_FLAG_KEY_FRAME));
    for (int i : {1, 2, 3}) {
        EXPECT_TRUE(engine.GetIconFromCache(m_clip, int64_t(i) * 1000000, &cached, NV_ICON_FLAG_KEY_FRAME)) << i;
        ReleaseIconResult(cached);
    }
    // A lower bound evicts at once.
    engine.SetCacheByteLimit(one);
    EXPECT_EQ(engine.CacheCount(), 1);
    EXPECT_TRUE(engine.GetIconFromCache(m_clip, 3000000, &cached, NV_ICON_FLAG_KEY_FRAME));
    ReleaseIconResult(cached);
}

// A thumbnail asked at the size it is shown at is made at that size, opaque, from the picture's centre,
// and cached apart from the engine's own size.
TEST_F(IconEngineTest, SizedThumbnailsAreMadeAtTheirSize)
{
    CNvIconEngine engine(160);
    CGetterPtr getter = MakeGetter();
    SNvIconRequestOptions options;
    options.size = QSize(60, 50);
    const int64_t id = engine.RequestIcon(getter.get(), m_clip, 1000000, 0, options);
    ASSERT_TRUE(WaitWithEvents([&] { return getter->Find(id) != nullptr; }));
    const QImage sized = getter->Find(id)->image;
    EXPECT_EQ(sized.size(), QSize(60, 50));
    EXPECT_EQ(sized.format(), QImage::Format_RGB32);
    SNvIconResult* cached = nullptr;
    EXPECT_FALSE(engine.GetIconFromCache(m_clip, 1000000, &cached, 0)) << "kept apart from the engine's size";
    ASSERT_TRUE(engine.GetIconFromCache(m_clip, 1000000, &cached, 0, QSize(60, 50)));
    EXPECT_EQ(cached->image, sized);
    ReleaseIconResult(cached);
    // The same picture as the engine's size gives, cropped about its centre to the shape: x 18 of 60
    // shows x 102 of the 320-pixel picture (its middle 288 pixels kept), which the whole picture at
    // 160 lines shows at x 68, inside the same index block.
    const SDelivery full = Thumbnail(engine, getter.get(), m_clip, 1000000, 0);
    const QImage reference = full.image.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(reference.width(), 214);
    const QColor a = sized.pixelColor(18, 25), b = reference.pixelColor(68, 80);
    EXPECT_LE(std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()), 60);
}

// Several getters asking for one picture (the blocks of clips cut from one file) share one decode,
// and each hears of it under its own id and time; cancelling one leaves the others served.
TEST_F(IconEngineTest, RequestsForOnePictureShareOneDecode)
{
    CBlockingPath block(MakeTempDir() + "/held.mp4");
    ASSERT_TRUE(block.IsMade());
    CNvIconEngine engine(160);
    CGetterPtr blocked = MakeGetter(), a = MakeGetter(), b = MakeGetter(), c = MakeGetter();
    ASSERT_GT(engine.RequestIcon(blocked.get(), block.Path(), 0, 0), 0);
    ASSERT_TRUE(block.WaitUntilHeld());
    const int64_t made = engine.MadeCount();
    const int64_t ia = engine.RequestIcon(a.get(), m_clip, 1000000, 0);
    const int64_t ib = engine.RequestIcon(b.get(), m_clip, 1010000, 0);
    const int64_t ic = engine.RequestIcon(c.get(), m_clip, 1000000, 0);
    EXPECT_TRUE(ia != ib && ib != ic && ia != ic);
    engine.CancelTask(ia); // the first requester goes: the others still get it
    block.Release();
    ASSERT_TRUE(WaitWithEvents([&] { return b->Find(ib) && c->Find(ic); }));
    Drain(engine);
    EXPECT_EQ(engine.MadeCount() - made, 1 + 1) << "one decode for the three, one for the drain";
    EXPECT_TRUE(a->deliveries.empty());
    EXPECT_EQ(b->Find(ib)->timestamp, 1010000);
    EXPECT_EQ(c->Find(ic)->timestamp, 1000000);
    EXPECT_EQ(ImageIndexOf(b->Find(ib)->image), ImageIndexOf(c->Find(ic)->image));
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(b->RefCount(), 1);
    EXPECT_EQ(c->RefCount(), 1);
}

// The most urgent request is made first, whatever the order it came in.
TEST_F(IconEngineTest, UrgentRequestsAreMadeFirst)
{
    CBlockingPath block(MakeTempDir() + "/held.mp4");
    ASSERT_TRUE(block.IsMade());
    CNvIconEngine engine(160);
    CGetterPtr blocked = MakeGetter(), getter = MakeGetter();
    ASSERT_GT(engine.RequestIcon(blocked.get(), block.Path(), 0, 0), 0);
    ASSERT_TRUE(block.WaitUntilHeld());
    SNvIconRequestOptions later, now;
    later.priority = 1;
    const int64_t aside1 = engine.RequestIcon(getter.get(), m_clip, 400000, 0, later);
    const int64_t aside2 = engine.RequestIcon(getter.get(), m_clip, 800000, 0, later);
    const int64_t inView = engine.RequestIcon(getter.get(), m_clip, 2000000, 0, now);
    block.Release();
    ASSERT_TRUE(WaitWithEvents([&] { return getter->deliveries.size() == 3; }));
    EXPECT_EQ(getter->deliveries[0].id, inView);
    EXPECT_EQ(getter->deliveries[1].id, aside1);
    EXPECT_EQ(getter->deliveries[2].id, aside2);
}

// ---------------------------------------------------------------------------------------------------
// Merging and cancelling (requests queue behind one that holds the worker in a file open)

TEST_F(IconEngineTest, EqualPendingRequestsMergeButExactNeverJoinsKeyFrame)
{
    CBlockingPath block(MakeTempDir() + "/held.mp4");
    ASSERT_TRUE(block.IsMade());
    CNvIconEngine engine(160);
    CGetterPtr blocked = MakeGetter(), a = MakeGetter(), b = MakeGetter();
    ASSERT_GT(engine.RequestIcon(blocked.get(), block.Path(), 0, 0), 0);
    ASSERT_TRUE(block.WaitUntilHeld());

    // Served in this order by one pooled reader: the key frames first, then the exact picture.
    const int64_t key = engine.RequestIcon(a.get(), m_clip, 1000000, NV_ICON_FLAG_KEY_FRAME);
    const int64_t keyAgain = engine.RequestIcon(a.get(), m_clip, 1000000, NV_ICON_FLAG_KEY_FRAME);
    const int64_t otherGetter = engine.RequestIcon(b.get(), m_clip, 1000000, NV_ICON_FLAG_KEY_FRAME);
    const int64_t exact = engine.RequestIcon(a.get(), m_clip, 1000000, 0);
    EXPECT_EQ(keyAgain, key);
    EXPECT_NE(exact, key);
    EXPECT_NE(otherGetter, key);
    block.Release();

    ASSERT_TRUE(WaitWithEvents([&] { return a->Find(exact) && b->Find(otherGetter); }));
    Drain(engine);
    EXPECT_EQ(a->CountOf(key), 1);
    EXPECT_EQ(a->deliveries.size(), 2u);
    EXPECT_EQ(b->deliveries.size(), 1u);
    EXPECT_TRUE(blocked->deliveries.empty());
    EXPECT_EQ(ImageIndexOf(a->Find(key)->image), 0);
    EXPECT_EQ(ImageIndexOf(a->Find(exact)->image), 23);
    EXPECT_EQ(ImageIndexOf(b->Find(otherGetter)->image), 0);
}

TEST_F(IconEngineTest, CancelledPendingRequestsAreNeverDelivered)
{
    CBlockingPath block(MakeTempDir() + "/held.mp4");
    ASSERT_TRUE(block.IsMade());
    CNvIconEngine engine(160);
    CGetterPtr blocked = MakeGetter(), a = MakeGetter(), b = MakeGetter();
    ASSERT_GT(engine.RequestIcon(blocked.get(), block.Path(), 0, 0), 0);
    ASSERT_TRUE(block.WaitUntilHeld());

    const int64_t byId = engine.RequestIcon(a.get(), m_clip, 400000, 0);
    const int64_t kept = engine.RequestIcon(a.get(), m_clip, 800000, 0);
    const int64_t ofGetter1 = engine.RequestIcon(b.get(), m_clip, 1200000, 0);
    const int64_t ofGetter2 = engine.RequestIcon(b.get(), m_clip, 1600000, 0);
    engine.CancelTask(byId);
    engine.CancelTasksOfGetter(b.get());
    engine.CancelTasksOfGetter(nullptr);
    EXPECT_EQ(b->RefCount(), 1); // the engine let go of the getter
    block.Release();
    ASSERT_TRUE(WaitWithEvents([&] { return a->Find(kept) != nullptr; }));
    Drain(engine);
    EXPECT_EQ(a->deliveries.size(), 1u);
    EXPECT_EQ(ImageIndexOf(a->Find(kept)->image), 18);
    EXPECT_TRUE(b->deliveries.empty());
    (void)ofGetter1;
    (void)ofGetter2;
}

TEST_F(IconEngineTest, CancelAllDropsEveryPendingRequest)
{
    CBlockingPath block(MakeTempDir() + "/held.mp4");
    ASSERT_TRUE(block.IsMade());
    CNvIconEngine engine(160);
    CGetterPtr a = MakeGetter();
    ASSERT_GT(engine.RequestIcon(a.get(), block.Path(), 0, 0), 0);
    ASSERT_TRUE(block.WaitUntilHeld());
    for (int i = 1; i <= 5; ++i)
        ASSERT_GT(engine.RequestIcon(a.get(), m_clip, i * 300000, 0), 0);
    engine.CancelTask(0);
    EXPECT_EQ(a->RefCount(), 2); // the held request's reference only
    block.Release();
    Drain(engine);
    EXPECT_TRUE(a->deliveries.empty());
}

TEST_F(IconEngineTest, RefusedRequests)
{
    CNvIconEngine engine(160);
    CGetterPtr getter = MakeGetter();
    EXPECT_EQ(engine.RequestIcon(nullptr, m_clip, 0, 0), 0);
    EXPECT_EQ(engine.RequestIcon(getter.get(), QString(), 0, 0), 0);
    EXPECT_EQ(engine.RequestIcon(getter.get(), m_clip, -1, 0), 0);
    EXPECT_EQ(getter->RefCount(), 1);
    // Ids count up from 1, refusals use none.
    EXPECT_EQ(engine.RequestIcon(getter.get(), m_clip, 0, 0), 1);
}

// Destroying the engine with requests queued, held and finished loses them quietly.
TEST_F(IconEngineTest, DestructionWithWorkInFlight)
{
    CGetterPtr getter = MakeGetter();
    {
        CNvIconEngine engine(160);
        for (int i = 0; i < 20; ++i)
            engine.RequestIcon(getter.get(), m_clip, i * 150000, i % 2);
        WaitWithEvents([&] { return !getter->deliveries.empty(); });
    }
    EXPECT_EQ(getter->RefCount(), 1);
}

// ---------------------------------------------------------------------------------------------------
// Files that give no thumbnail, and image files

TEST_F(IconEngineTest, MissingAndCorruptFilesGiveNothing)
{
    const QString folder = MakeTempDir();
    const QString corrupt = folder + "/corrupt.mp4";
    ASSERT_TRUE(WriteFileBytes(corrupt, WithFlippedBytes(ReadFileBytes(m_clip), 0, 1)));
    const QString garbage = folder + "/garbage.mov";
    ASSERT_TRUE(WriteFileBytes(garbage, QByteArray(4096, '\x5a')));
    const QString brokenImage = folder + "/broken.png";
    ASSERT_TRUE(WriteFileBytes(brokenImage, QByteArray("\x89PNG\r\n\x1a\n not really", 20)));
    const QString missing = folder + "/missing.mp4";

    CapturedStderr log;
    CNvIconEngine engine(160);
    CGetterPtr bad = MakeGetter();
    for (const QString& path : {missing, corrupt, garbage, brokenImage})
        ASSERT_GT(engine.RequestIcon(bad.get(), path, 0, 0), 0);
    Drain(engine);
    EXPECT_TRUE(bad->deliveries.empty());
    const QByteArray text = log.Take();
    EXPECT_TRUE(text.contains(QByteArray("Failed to create icon video file reader for ") + missing.toUtf8()));
    EXPECT_TRUE(text.contains(QByteArray("Failed to create icon video file reader for ") + garbage.toUtf8()));
}

TEST_F(IconEngineTest, ImageFilesAreReadScaledAndUpright)
{
    const QString folder = MakeTempDir();
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::black);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 50; ++x)
            picture.setPixel(x, y, qRgb(255, 255, 255)); // a bright band along the left side
    const QString png = folder + "/wide.png";
    ASSERT_TRUE(picture.save(png));
    const QString jpeg = folder + "/plain.jpg";
    ASSERT_TRUE(picture.save(jpeg, "JPEG", 95));
    const QString turned = folder + "/turned.jpg";
    // Orientation 6: shown turned a quarter clockwise, the band then runs along the top.
    ASSERT_TRUE(WriteFileBytes(turned, JpegWithExifOrientation(ReadFileBytes(jpeg), 6)));

    CNvIconEngine engine(160);
    CGetterPtr getter = MakeGetter();
    const SDelivery wide = Thumbnail(engine, getter.get(), png, 5000000, 0);
    EXPECT_EQ(wide.image.size(), QSize(213, 160));
    EXPECT_GT(qGreen(wide.image.pixel(5, 80)), 200);
    EXPECT_LT(qGreen(wide.image.pixel(200, 80)), 40);
    const SDelivery upright = Thumbnail(engine, getter.get(), turned, 0, 0);
    EXPECT_EQ(upright.image.size(), QSize(160, 213));
    EXPECT_GT(qGreen(upright.image.pixel(80, 5)), 200);
    EXPECT_LT(qGreen(upright.image.pixel(80, 200)), 40);
}

// ---------------------------------------------------------------------------------------------------
// The conversion routine on its own

TEST(ConvertFrameToIcon, RefusesWhatItCannotMake)
{
    SNvImageConvertContext context;
    NvcInitImageConvertContext(&context);
    std::vector<uint8_t> source(64 * 48 * 4, 0x80), target(32 * 24 * 4, 0);
    uint8_t* sourcePlanes[4] = {source.data(), nullptr, nullptr, nullptr};
    const int32_t sourcePitches[4] = {64 * 4, 0, 0, 0};
    uint8_t* targetPlanes[4] = {target.data(), nullptr, nullptr, nullptr};
    const int32_t targetPitches[4] = {32 * 4, 0, 0, 0};
    struct SCase
    {
        int32_t format, width, height, num, den, targetWidth, targetHeight;
        bool ok;
    };
    const std::vector<SCase> cases = {
        {NV_PIXFMT_RGBA, 64, 48, 1, 1, 32, 24, true},
        {NV_PIXFMT_RGBA, 64, 48, 0, 1, 32, 24, true}, // unknown aspect: square pixels
        {NV_PIXFMT_RGBA, 64, 48, 1, 1, 31, 24, false},
        {NV_PIXFMT_RGBA, 64, 48, 1, 1, 32, 23, false},
        {NV_PIXFMT_GPU_RGBA8, 64, 48, 1, 1, 32, 24, false},
        {NV_PIXFMT_YUV420P10, 64, 48, 1, 1, 32, 24, false},
        {NV_PIXFMT_RGBA, 1, 48, 1, 1, 32, 24, false}, // a crop of one column
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(NvConvertFrameToIcon(&context, sourcePlanes, sourcePitches, c.format, c.width, c.height,
                                       c.num, c.den, targetPlanes, targetPitches, c.targetWidth,
                                       c.targetHeight, 0, 0),
                  c.ok)
            << c.format << " " << c.width << " " << c.targetWidth << "x" << c.targetHeight;
    }
    NvcReleaseImageConvertContext(&context);
}

} // namespace
