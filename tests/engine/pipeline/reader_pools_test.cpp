// The source's video reader pools and image reader cache: reuse by path, limits from the
// environment, eviction order and the pools' invariants after every step.

#include "tests/engine/pipeline/pipeline_test_support.h"
#include "tests/support/capture_stderr.h"

#include <QByteArray>

namespace vantrel::test {
namespace {

// Sets or clears one environment variable for the life of the object and puts the earlier state
// back on destruction. A null value means the variable is unset for the scope, which differs from
// setting it to an empty string. The name is kept as a bare pointer, so it has to outlive the
// object; the callers pass string literals.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // Whether the variable existed is stored apart from its text, because qgetenv gives an
        // empty array both for an unset variable and for one set to nothing, and the destructor
        // has to tell these apart.
        m_had = qEnvironmentVariableIsSet(name);
        m_old = qgetenv(name);
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

TEST(ReaderLimits, EnvironmentVariablesOnlyRaiseTheSoftwareLimitAndFloorTheImageLimit)
{
    struct SCase
    {
        const char* readers;
        const char* images;
        int32_t software;
        int32_t image;
    };
    // Each row is readers text, images text, then the expected limits. Readers "50" stays at 128
    // while "300" gives 300; images "2" is lifted to 4 while "10" stays 10. Numbers are read from
    // the front of the text: "12abc" gives 12, " 200x" gives 200, "abc" counts as no number, and a
    // value too large for 32 bits is clamped to INT32_MAX.
    const SCase cases[] = {
        {nullptr, nullptr, 128, 4}, {"0", "2", 128, 4},    {"50", "10", 128, 10},
        {"300", "4", 300, 4},       {"abc", "x7", 128, 4}, {"99999999999999", "12abc", INT32_MAX, 12},
        {"-5", "-3", 128, 4},       {" 200x", "", 200, 4},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.readers ? c.readers : "unset") + " / " + (c.images ? c.images : "unset"));
        // Both guards end with the loop body, so no row sees the values of the row before it.
        ScopedEnv readers("NV_MAX_STREAMING_READER", c.readers);
        ScopedEnv images("NV_STREAMING_IMAGE_READER_COUNT", c.images);
        const SNvStreamingReaderLimits limits = NvReadStreamingReaderLimits();
        EXPECT_EQ(limits.software, c.software);
        EXPECT_EQ(limits.hardware, 0);
        EXPECT_EQ(limits.image, c.image);
        // The source is built while both variables are still set, so its pools and its image cache
        // have to show the same limits as the direct read above.
        RecordingEngine engine;
        CNvStreamingVideoSource source(&engine);
        EXPECT_EQ(source.ReaderPools().Software().maxReaders, c.software);
        EXPECT_EQ(source.ImageReaderCache().Limit(), c.image);
    }
}

class ReaderPools : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The lambda reads readerType and failWith when a file is opened, not when the factory is
        // made, so a test can change either between two takes.
        factory = CNvComPtr<CountingFactory>::Adopt(new CountingFactory(
            [this](const CNvString& path, const CNvVideoReaderOptions&, INvVideoFileReader** out) {
                // A path with "missing" in it stands for a file that cannot be opened; other paths
                // get a scripted reader.
                if (path.contains("missing"))
                    return failWith;
                *out = new ScriptedReader(readerType, 4000000);
                return NV_NOERROR;
            }));
        pools = std::make_unique<CNvVideoReaderPools>(24, SNvStreamingReaderLimits{});
        // The software pool gets the counting factory in place of its own, so no real file is
        // opened. The fixture keeps its own pointer to read the number of opens from calls.
        pools->Software().factory = CNvComPtr<INvVideoFileReaderFactory>(factory.Get());
    }
    // Uses pools without a null check, so a test that destroys the pools has to put new ones in
    // place before it ends.
    void TearDown() override
    {
        std::string why;
        EXPECT_TRUE(pools->CheckConsistency(&why)) << why;
    }

    // Takes from the software pool and checks the pool's invariants after each take, whether it
    // succeeded or not. Failures passed to the callback are collected in failures. With flags at 1
    // the caller asks for a reader that can fill host buffers.
    CNvComPtr<INvVideoFileReader> Take(const QString& path, int32_t flags = 0)
    {
        CNvComPtr<INvVideoFileReader> reader =
            pools->Take(pools->Software(), path, nullptr, flags, {}, [this](const CNvString& p, NvResult r) {
                failures.push_back({p, r});
            });
        std::string why;
        EXPECT_TRUE(pools->CheckConsistency(&why)) << why;
        return reader;
    }

    CNvComPtr<CountingFactory> factory;
    std::unique_ptr<CNvVideoReaderPools> pools;
    int32_t readerType = 6;
    NvResult failWith = NV_E_FAIL;
    std::vector<std::pair<CNvString, NvResult>> failures;
};

TEST_F(ReaderPools, AReaderGivenBackIsReusedForItsPathWithoutOpeningTheFileAgain)
{
    CNvComPtr<INvVideoFileReader> a = Take("/clips/a.mp4");
    ASSERT_TRUE(a);
    EXPECT_EQ(factory->calls, 1);
    // A second clip of the same file while the first holds its reader gets a reader of its own.
    CNvComPtr<INvVideoFileReader> a2 = Take("/clips/a.mp4");
    EXPECT_NE(a2.Get(), a.Get());
    EXPECT_EQ(factory->calls, 2);
    EXPECT_TRUE(pools->Release(a.Get()));
    EXPECT_FALSE(pools->Release(a.Get())) << "a reader already idle is not given back twice";
    // The second reader is still in use, so the idle first one is the sole match for this path,
    // and the open count stays at 2.
    CNvComPtr<INvVideoFileReader> again = Take("/clips/a.mp4");
    EXPECT_EQ(again.Get(), a.Get());
    EXPECT_EQ(factory->calls, 2);
    EXPECT_EQ(pools->Software().inUseCount, 2);
    pools->Release(again.Get());
    pools->Release(a2.Get());
    EXPECT_EQ(pools->Software().IdleCount(), 2);
    // Both readers are idle here, so the purge empties the pool, even though the local pointers
    // still refer to the readers.
    pools->PurgeAll();
    EXPECT_EQ(pools->Software().IdleCount(), 0);
    EXPECT_TRUE(pools->PooledReaders().empty());
}

TEST_F(ReaderPools, AFullPoolEvictsTheIdleReaderHandedOutLongestAgoAndNeverOneInUse)
{
    pools->Software().maxReaders = 3;
    CNvComPtr<INvVideoFileReader> a = Take("/a.mp4");
    CNvComPtr<INvVideoFileReader> b = Take("/b.mp4");
    CNvComPtr<INvVideoFileReader> c = Take("/c.mp4");
    // Given back in the order c, a: the list order (handed out a, b, c) decides, not the release order.
    pools->Release(c.Get());
    pools->Release(a.Get());
    // The pool is at its limit of 3 with a and c idle and b in use. Taking d evicts a, which
    // leaves b, c and d.
    CNvComPtr<INvVideoFileReader> d = Take("/d.mp4");
    ASSERT_TRUE(d);
    // The local pointer keeps the evicted reader alive, so its address cannot be taken over by the
    // reader made for d and the lookup by address is reliable.
    EXPECT_EQ(pools->PooledReaders().count(a.Get()), 0u) << "a was handed out first";
    EXPECT_EQ(pools->PooledReaders().count(c.Get()), 1u);
    // All three in use now (b, c taken again, d): a new file gets nothing and nothing is evicted.
    CNvComPtr<INvVideoFileReader> c2 = Take("/c.mp4");
    EXPECT_EQ(c2.Get(), c.Get());
    // Four files have been opened by now. The refused take must leave this count alone, which
    // shows that the limit is checked before the factory is called.
    const int calls = factory->calls;
    EXPECT_FALSE(Take("/e.mp4"));
    EXPECT_EQ(factory->calls, calls);
    EXPECT_EQ(pools->Software().Total(), 3);
}

TEST_F(ReaderPools, TheSoftwareLimitOf128HoldsWhenEveryReaderIsInUse)
{
    std::vector<CNvComPtr<INvVideoFileReader>> held;
    for (int i = 0; i < 128; ++i)
        held.push_back(Take(QString("/clip%1.mp4").arg(i)));
    EXPECT_EQ(pools->Software().inUseCount, 128);
    EXPECT_FALSE(Take("/one-more.mp4"));
    EXPECT_EQ(factory->calls, 128);
    // One given back: the new file evicts that idle reader and opens.
    pools->Release(held[7].Get());
    EXPECT_TRUE(Take("/one-more.mp4"));
    // The evicted reader is still held by the vector, so its address cannot belong to the new
    // reader.
    EXPECT_EQ(pools->PooledReaders().count(held[7].Get()), 0u);
    // This also releases number 7, which the pool has already dropped, so the results are not
    // checked.
    for (auto& reader : held)
        pools->Release(reader.Get());
}

TEST_F(ReaderPools, AnIdleReaderThatCannotFillHostBuffersIsReplacedWhenTheCallerNeedsThem)
{
    readerType = 5; // converts itself, not an FFmpeg reader
    CNvComPtr<INvVideoFileReader> web = Take("/w.mp4");
    pools->Release(web.Get());
    CapturedStderr log;
    // readerType is still 5, so the new reader is of the same kind as the old one. What changes is
    // that an idle reader of this kind is not reused for a host buffer request but dropped and
    // opened afresh.
    CNvComPtr<INvVideoFileReader> host = Take("/w.mp4", 1);
    EXPECT_NE(host.Get(), web.Get());
    EXPECT_EQ(pools->PooledReaders().count(web.Get()), 0u);
    EXPECT_TRUE(log.Take().contains("Delete surfacetexture reader for reader host buffer"));
    // An FFmpeg reader serves either wish.
    readerType = 6;
    pools->Release(host.Get());
    CNvComPtr<INvVideoFileReader> ffmpeg = Take("/f.mp4");
    pools->Release(ffmpeg.Get());
    EXPECT_EQ(Take("/f.mp4", 1).Get(), ffmpeg.Get());
}

TEST_F(ReaderPools, ACreationFailureIsReportedLoggedAndLeavesThePoolUnchanged)
{
    CapturedStderr log;
    failWith = NV_E_MEDIA_OPEN_REFUSED;
    EXPECT_FALSE(Take("/missing.mp4"));
    // An assertion that ends the test, because the next line reads the first element.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].second, NV_E_MEDIA_OPEN_REFUSED);
    EXPECT_TRUE(log.Take().contains("Failed to create software video file reader for /missing.mp4"));
    EXPECT_EQ(pools->Software().Total(), 0);
}

TEST_F(ReaderPools, DestroyingThePoolsLogsTheReadersStillInUse)
{
    CNvComPtr<INvVideoFileReader> a = Take("/a.mp4");
    CNvComPtr<INvVideoFileReader> b = Take("/b.mp4");
    pools->Release(b.Get());
    // Capturing starts just before the pools are destroyed, so the text holds what the destructor
    // logs. Of the two readers b is idle and a is in use, hence the count of 1.
    CapturedStderr log;
    pools.reset();
    const QByteArray text = log.Take();
    EXPECT_TRUE(text.contains("There are still 1 software video file readers used by user!"))
        << text.constData();
    EXPECT_FALSE(text.contains("web video file readers"));
    // TearDown checks the pools once more and needs an object to check.
    pools = std::make_unique<CNvVideoReaderPools>(24, SNvStreamingReaderLimits{});
}

TEST(SourceReaderPools, TheSourceReportsAFailedOpenAndPicksThePoolByPath)
{
    RecordingEngine engine;
    // No scripted factory is set here: the source tries to open the path through its own pools.
    CNvStreamingVideoSource source(&engine);
    CNvEngineTimelineDesc description(Resolution(), {25, 1}, 1, 44100, 2, nullptr);
    const int32_t track = description.AddTrack(nullptr);
    ASSERT_TRUE(
        description.AddClipToTrack(track, "/nowhere/missing.mp4", 0, 1000000, 0, 1000000, false, nullptr, 0));
    CNvEngineTimeline* timeline = engine.AddTimeline(description);
    std::vector<CNvEngineClip*> clips;
    timeline->GetVideoClipsAt(0, &clips);
    ASSERT_EQ(clips.size(), 1u);
    CapturedStderr log;
    EXPECT_FALSE(source.AcquireVideoReader(clips[0], 0));
    EXPECT_EQ(engine.CountStatus(NV_STREAMING_STATUS_TIMELINE_FILE_ERROR), 1);
    // The word "software" in the message shows which pool was picked for this path.
    EXPECT_TRUE(log.Take().contains("Failed to create software video file reader for /nowhere/missing.mp4"));
    std::string why;
    EXPECT_TRUE(source.ReaderPools().CheckConsistency(&why)) << why;
}

} // namespace
} // namespace vantrel::test
