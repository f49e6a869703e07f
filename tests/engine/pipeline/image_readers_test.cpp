// The image reader cache of the video source and the reading of image clips' frames.

#include "tests/engine/pipeline/pipeline_test_support.h"
#include "tests/support/capture_stderr.h"

namespace vantrel::test {
namespace {

// Drives the image reader cache with a fake factory and fake readers, then the video source that
// reads image clips through such a cache. The path steers each outcome: one containing "broken"
// gets no reader, and one containing "pending" gets a reader whose reads return NV_E_CANCELLED.
// The factory counts its calls and the reader keeps the last size asked of it, so tests can see
// what the cache and the source requested. Each successful acquire adds a use that must be given
// back with Release, separately from the smart pointer's own reference.
class FakeImageReader : public CNvLightUnknown, public INvImageFileReader
{
public:
    NV_DECLARE_IUNKNOWN
    explicit FakeImageReader(const CNvString& path) : path(path) {}
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override
    {
        // The cast picks the base that implements the interface, since the class has two bases;
        // other ids fall through to the base class.
        if (iid == IID_INvImageFileReader)
            return GetInterface(static_cast<INvImageFileReader*>(this), out);
        return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
    }
    NvResult ReadImage(const SNvSize& size, int32_t rotation, INvVideoFrame** out) override
    {
        // Recorded before the result is checked, so a failing read also leaves its size and
        // rotation behind.
        lastSize = size;
        lastRotation = rotation;
        if (NV_FAILED(readResult)) {
            *out = nullptr;
            return readResult;
        }
        return ScriptedReader::MakeFrame(0, out);
    }
    CNvString GetPath() override { return path; }
    CNvString path;
    NvResult readResult = NV_NOERROR;
    SNvSize lastSize{0, 0};
    int32_t lastRotation = -1;

protected:
    // Protected, so outside code can neither delete a reader nor put one on the stack; its
    // lifetime runs through reference counting.
    ~FakeImageReader() override = default;
};

class FakeImageFactory : public CNvLightUnknown, public INvImageFileReaderFactory
{
public:
    NV_DECLARE_IUNKNOWN
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override
    {
        if (iid == IID_INvImageFileReaderFactory)
            return GetInterface(static_cast<INvImageFileReaderFactory*>(this), out);
        return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
    }
    NvResult CreateReader(const CNvString& path, int32_t, INvImageFileReader** out) override
    {
        // Counted before the path is checked, so failed creations count too.
        ++calls;
        if (path.contains("broken"))
            return NV_E_FAIL;
        auto* reader = new FakeImageReader(path);
        // Creation succeeds for a pending path; only the later ReadImage reports NV_E_CANCELLED.
        reader->readResult = path.contains("pending") ? NV_E_CANCELLED : NV_NOERROR;
        *out = reader;
        return NV_NOERROR;
    }
    int calls = 0;

protected:
    ~FakeImageFactory() override = default;
};

class ImageReaders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        factory = CNvComPtr<FakeImageFactory>::Adopt(new FakeImageFactory());
        cache.SetFactories(factory.Get(), nullptr);
    }
    // Adds a use that the caller must release, and collects the paths the cache reports as failed.
    CNvComPtr<INvImageFileReader> Take(const QString& path)
    {
        return cache.Acquire(path, [this](const CNvString& p) { reported.push_back(p); });
    }
    // Declared before the cache, so it is destroyed after it.
    CNvComPtr<FakeImageFactory> factory;
    CNvImageReaderCache cache{4};
    std::vector<CNvString> reported;
};

TEST_F(ImageReaders, TakingAPathTwiceSharesOneEntryAndCountsItsUses)
{
    CNvComPtr<INvImageFileReader> a = Take("/a.png");
    CNvComPtr<INvImageFileReader> again = Take("/a.png");
    EXPECT_EQ(a.Get(), again.Get());
    EXPECT_EQ(cache.UsageCount("/a.png"), 2);
    EXPECT_EQ(cache.Size(), 1);
    EXPECT_EQ(factory->calls, 1);
    cache.Release(a.Get());
    cache.Release(again.Get());
    EXPECT_EQ(cache.UsageCount("/a.png"), 0);
    CapturedStderr log;
    // One release too many: the count stays at 0 rather than going to -1, and the misuse is
    // logged.
    cache.Release(a.Get());
    EXPECT_EQ(cache.UsageCount("/a.png"), 0);
    EXPECT_TRUE(log.Take().contains("Abnormal usage counter!"));
    EXPECT_FALSE(Take(""));
}

TEST_F(ImageReaders, AFullCacheOfReadersInUseRefusesSilentlyUntilOneIsGivenBack)
{
    std::vector<CNvComPtr<INvImageFileReader>> held;
    for (const char* path : {"/1.png", "/2.png", "/3.png", "/4.png"})
        held.push_back(Take(path));
    CapturedStderr log;
    EXPECT_FALSE(Take("/5.png"));
    EXPECT_TRUE(log.Take().isEmpty());
    EXPECT_TRUE(reported.empty());
    // Index 2 is /3.png, now the only idle entry, so it is the one that makes room for /5.png.
    cache.Release(held[2].Get());
    EXPECT_TRUE(Take("/5.png"));
    EXPECT_FALSE(cache.Contains("/3.png"));
    EXPECT_EQ(cache.Size(), 4);
}

TEST_F(ImageReaders, EvictionRemovesTheLeastRecentlyTakenIdleEntriesFirst)
{
    // The temporary smart pointer lives to the end of the statement, so the reader is still valid
    // inside Release. All four end up idle, most recent first: 4, 3, 2, 1.
    for (const char* path : {"/1.png", "/2.png", "/3.png", "/4.png"})
        cache.Release(Take(path).Get());
    // Dropping the returned pointer does not end the use; only Release would.
    Take("/1.png"); // most recent, in use
    // Moves /3.png to the front even though it is idle again at once, giving 3, 1, 4, 2.
    cache.Release(cache.Acquire("/3.png", nullptr).Get());
    EXPECT_EQ(cache.RecencyOrder(), (CNvStringList{"/3.png", "/1.png", "/4.png", "/2.png"}));
    EXPECT_EQ(cache.EvictUnused(1), 1);
    EXPECT_FALSE(cache.Contains("/2.png"));
    // A negative count evicts every idle entry, here /4.png and /3.png.
    EXPECT_EQ(cache.EvictUnused(-1), 2);
    EXPECT_EQ(cache.RecencyOrder(), CNvStringList{"/1.png"}) << "an entry in use is never evicted";
}

TEST_F(ImageReaders, FailuresAreReportedAndLoggedAndLeaveTheCacheUnchanged)
{
    CapturedStderr log;
    EXPECT_FALSE(Take("/broken.png"));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(log.Take().contains("Failed to create image file reader for /broken.png"));
    EXPECT_EQ(cache.Size(), 0);
    CNvImageReaderCache bare(4);
    EXPECT_FALSE(bare.Acquire("/a.png", nullptr));
    // The web address needs the other factory, so each of the two calls logs its own missing one.
    EXPECT_FALSE(bare.Acquire("http://host/list.m3u8", nullptr));
    const QByteArray text = log.Take();
    EXPECT_TRUE(text.contains("Missing image reader factory!"));
    EXPECT_TRUE(text.contains("Missing web image reader factory!"));
}

TEST_F(ImageReaders, PreloadedReadersAreCachedIdleWithinAFixedFour)
{
    // The capacity of 10 shows that the refusal below comes from the four readers in use, not from
    // a full cache.
    CNvImageReaderCache large(10);
    large.SetFactories(factory.Get(), nullptr);
    std::vector<CNvComPtr<INvImageFileReader>> held;
    for (const char* path : {"/1.png", "/2.png", "/3.png", "/4.png"})
        held.push_back(large.Acquire(path, nullptr));
    CNvComPtr<FakeImageReader> preloaded = CNvComPtr<FakeImageReader>::Adopt(new FakeImageReader("/p.png"));
    CapturedStderr log;
    EXPECT_FALSE(large.InstallPreloaded("/p.png", preloaded.Get()));
    EXPECT_TRUE(log.Take().contains(
        "There is no enough room in image reader cache for the preloaded image file reader!"));
    large.Release(held[0].Get());
    EXPECT_TRUE(large.InstallPreloaded("/p.png", preloaded.Get()));
    EXPECT_EQ(large.UsageCount("/p.png"), 0);
    // Getting the same pointer back proves the preloaded reader was stored, not a newly created
    // one.
    EXPECT_EQ(large.Acquire("/p.png", nullptr).Get(), preloaded.Get());
    for (auto& reader : held)
        large.Release(reader.Get());
}

TEST_F(ImageReaders, ImageFramesAreReadAtTheFittedTimelineSizeAndPendingDataIsNoFailure)
{
    RecordingEngine engine;
    CNvStreamingVideoSource source(&engine);
    source.SetImageReaderFactories(factory.Get(), nullptr);
    CNvEngineTimelineDesc description(Resolution(640, 360), {25, 1}, 1, 44100, 2, nullptr);
    const int32_t track = description.AddTrack(nullptr);
    ASSERT_TRUE(description.AddImageClipToTrack(track, "/still.png", 0, 1000000, nullptr));
    ASSERT_TRUE(description.AddImageClipToTrack(track, "/pending.png", 1000000, 2000000, nullptr));
    CNvEngineTimeline* timeline = engine.AddTimeline(description);
    source.SetStreamingFormat(Resolution(640, 360), {25, 1}, NV_SOURCE_MODE_SEEK, 0);

    std::vector<SNvDecodedClipFrame> frames;
    ASSERT_TRUE(source.DecodeTimelineStep(timeline, 0, 0, 0, &frames));
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(frames[0].frame);
    EXPECT_EQ(frames[0].frame->GetMemoryLocation(), 0) << "without a render context the host frame goes on";
    EXPECT_TRUE(frames[0].descriptor->flags & NV_SOURCE_FRAME_IMAGE);
    // The raw pointer outlives the temporary smart pointer, so it relies on the cache entry until
    // the Release below.
    auto* reader =
        static_cast<FakeImageReader*>(source.ImageReaderCache().Acquire("/still.png", nullptr).Get());
    // The 640x360 timeline still asks the reader for 1920x1080, so the read size is not the
    // timeline's own.
    EXPECT_EQ(reader->lastSize.width, 1920);
    EXPECT_EQ(reader->lastSize.height, 1080);
    source.ImageReaderCache().Release(reader);

    frames.clear();
    // 1500000 lies inside the pending clip, which runs from 1000000 to 2000000. The step succeeds
    // and lists the clip with a null frame, without raising a file error.
    ASSERT_TRUE(source.DecodeTimelineStep(timeline, 1500000, 1500000, 0, &frames));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames[0].frame);
    EXPECT_EQ(engine.CountStatus(NV_STREAMING_STATUS_TIMELINE_FILE_ERROR), 0);
}

} // namespace
} // namespace vantrel::test
