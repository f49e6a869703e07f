// The waveform engine driven through its own operations on the GUI thread: peaks of WAV files of
// known samples against a direct computation (stereo, mono, 5.1 mixed to stereo, a partial range),
// whole groups only, the whole-file cache with its ±10 tolerance and eviction, merged and cancelled
// requests, and files that give nothing.

#include "engine/audio/nv_audio_effect_members.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/readers/nv_ffmpeg_audio_reader.h"
#include "engine/output/nv_waveform_engine.h"
#include "tests/engine/output/media_engine_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace vantrel::test;
using namespace vantrel::test::engines;

namespace {

using SPeaks = SRecordedPeaks;
using CRecordingGetter = CRecordingWaveformGetter;

struct SGetterRelease
{
    void operator()(CRecordingGetter* g) const { g->Release(); }
};
using CGetterPtr = std::unique_ptr<CRecordingGetter, SGetterRelease>;
CGetterPtr MakeGetter()
{
    return CGetterPtr(new CRecordingGetter);
}

// The two channels the peaks are taken of, from 16-bit interleaved samples: more than two channels
// are mixed as the copier mixes 5.1 (front, centre and sides at √½, no LFE), scaled so that full
// scale on every channel stays full scale.
std::vector<std::vector<float>> PeakChannels(const std::vector<int16_t>& samples, int channels)
{
    const size_t frames = samples.size() / size_t(channels);
    auto at = [&](size_t i, int c) { return float(samples[i * size_t(channels) + size_t(c)]) / 32768.0f; };
    std::vector<std::vector<float>> out(channels > 1 ? 2 : 1, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        if (channels == 1) {
            out[0][i] = at(i, 0);
        } else if (channels == 2) {
            out[0][i] = at(i, 0);
            out[1][i] = at(i, 1);
        } else {
            const double scale = 1.0 / (1.0 + 2.0 * M_SQRT1_2);
            const double centre = M_SQRT1_2 * at(i, 2);
            out[0][i] = float(scale * (at(i, 0) + centre + M_SQRT1_2 * at(i, 4)));
            out[1][i] = float(scale * (at(i, 1) + centre + M_SQRT1_2 * at(i, 5)));
        }
    }
    return out;
}

// Per whole group: min(0, smallest), max(0, largest), from group `start` on, `count` groups (all when <= 0).
std::vector<float> DirectPeaks(const std::vector<float>& channel, int64_t group, int64_t start, int64_t count)
{
    std::vector<float> peaks;
    const int64_t groups = int64_t(channel.size()) / group;
    for (int64_t g = start; g < groups && (count <= 0 || g < start + count); ++g) {
        float low = 0, high = 0;
        for (int64_t i = g * group; i < (g + 1) * group; ++i) {
            low = std::min(low, channel[size_t(i)]);
            high = std::max(high, channel[size_t(i)]);
        }
        peaks.push_back(low);
        peaks.push_back(high);
    }
    return peaks;
}

void ExpectNear(const std::vector<float>& actual, const std::vector<float>& expected, const char* what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], 2e-4) << what << " at " << i;
}

class WaveformEngineTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { NvRegisterBuiltinAudioEffects(); }
    void SetUp() override { m_folder = MakeTempDir(); }

    QString Wav(const QString& name, int rate, int channels, const std::vector<int16_t>& samples)
    {
        const QString path = m_folder + "/" + name;
        EXPECT_TRUE(WriteWav(path, rate, channels, samples));
        return path;
    }

    SPeaks Await(CRecordingGetter* getter, int64_t id)
    {
        EXPECT_GT(id, 0);
        EXPECT_TRUE(WaitWithEvents([&] { return getter->Find(id) != nullptr; })) << "request " << id;
        const SPeaks* p = getter->Find(id);
        return p ? *p : SPeaks();
    }

    // Waits until everything queued before has been through the worker (a request of its own,
    // delivered in order behind them).
    void Drain(CNvWaveformEngine& engine)
    {
        CGetterPtr sentinel = MakeGetter();
        static int64_t group = 50;
        group += 25; // never within the cache tolerance of an earlier sentinel
        if (m_sentinel.isEmpty())
            m_sentinel = Wav("sentinel.wav", 8000, 1, KnownSamples(4000, 1));
        Await(sentinel.get(), engine.RequestWaveform(sentinel.get(), m_sentinel, group, 0, 0));
    }

    QString m_folder;
    QString m_sentinel;
};

// ---------------------------------------------------------------------------------------------------
// Peaks

struct SPeakCase
{
    const char* name;
    int channels;
    int64_t start;
    int64_t count;
};

TEST_F(WaveformEngineTest, PeaksEqualADirectComputation)
{
    const std::vector<SPeakCase> cases = {
        {"stereo", 2, 0, 0}, {"mono", 1, 0, 0}, {"surround", 6, 0, 0}, {"stereo_part", 2, 5, 3}};
    CNvWaveformEngine engine;
    CGetterPtr getter = MakeGetter();
    for (const SPeakCase& c : cases) {
        const std::vector<int16_t> samples = KnownSamples(48000 + 123, c.channels, 7u + uint32_t(c.channels));
        const QString path = Wav(QString(c.name) + ".wav", 48000, c.channels, samples);
        const SPeaks peaks =
            Await(getter.get(), engine.RequestWaveform(getter.get(), path, 1000, c.start, c.count));
        const std::vector<std::vector<float>> mixed = PeakChannels(samples, c.channels);
        EXPECT_FALSE(peaks.empty) << c.name;
        EXPECT_EQ(peaks.samplesPerGroup, 1000) << c.name;
        EXPECT_EQ(peaks.startGroup, c.start) << c.name;
        ExpectNear(peaks.left, DirectPeaks(mixed[0], 1000, c.start, c.count), c.name);
        if (c.channels == 1)
            EXPECT_TRUE(peaks.right.empty());
        else
            ExpectNear(peaks.right, DirectPeaks(mixed[1], 1000, c.start, c.count), c.name);
        EXPECT_EQ(peaks.left.size(), c.count > 0 ? size_t(2 * c.count) : size_t(2 * 48)) << c.name;
    }
}

// Compressed audio decodes to planar float, read without a conversion pass: the peaks equal those
// taken directly of what the file's reader decodes.
TEST_F(WaveformEngineTest, PeaksOfCompressedAudioEqualTheDecodedSamples)
{
    QString error;
    const QString path = MediaFixture(
        {"-f", "lavfi", "-i", "sine=f=300:r=44100:d=3", "-f", "lavfi", "-i", "anoisesrc=r=44100:a=0.4:d=3:seed=7",
         "-filter_complex", "[0][1]amerge=inputs=2[a]", "-map", "[a]", "-c:a", "aac", "-b:a", "128k"},
        "waveform_stereo.m4a", &error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    CNvComPtr<INvAudioFileReaderFactory> factory;
    ASSERT_EQ(NvCreateFFmpegAudioReaderFactory(nullptr, factory.ReleaseAndGetAddressOf()), NV_NOERROR);
    CNvComPtr<INvAudioFileReader> reader;
    ASSERT_EQ(factory->CreateReader(path, nullptr, -1, reader.ReleaseAndGetAddressOf()), NV_NOERROR);
    ASSERT_GE(reader->Seek(0, 0), 0);
    std::vector<std::vector<float>> decoded(2);
    for (;;) {
        CNvComPtr<INvAudioSamples> block;
        if (NV_FAILED(reader->ReadSamples(block.ReleaseAndGetAddressOf(), 0)) || !block)
            break;
        ASSERT_EQ(block->GetSampleFormat(), NV_SAMPLEFMT_FLTP);
        SNvAudioSamplesPlanes planes = {};
        block->GetPlanes(&planes);
        for (int c = 0; c < 2; ++c) {
            const float* p = reinterpret_cast<const float*>(planes.planes[c]);
            decoded[size_t(c)].insert(decoded[size_t(c)].end(), p, p + block->GetActualSampleCount());
        }
    }
    ASSERT_GT(decoded[0].size(), 100000u);

    CNvWaveformEngine engine;
    CGetterPtr getter = MakeGetter();
    // Whole files only: after a seek an AAC decoder lacks the overlap of the packet before, so the
    // first samples of a range differ from those of a decode from the start.
    const SPeaks peaks = Await(getter.get(), engine.RequestWaveform(getter.get(), path, 1000, 0, 0));
    ExpectNear(peaks.left, DirectPeaks(decoded[0], 1000, 0, 0), "left");
    ExpectNear(peaks.right, DirectPeaks(decoded[1], 1000, 0, 0), "right");
}

TEST_F(WaveformEngineTest, OnlyWholeGroupsAreReported)
{
    CNvWaveformEngine engine;
    CGetterPtr getter = MakeGetter();
    const QString path = Wav("short_tail.wav", 44100, 2, KnownSamples(10500, 2));
    const SPeaks peaks = Await(getter.get(), engine.RequestWaveform(getter.get(), path, 1000, 0, 0));
    EXPECT_EQ(peaks.left.size(), 20u);
    EXPECT_EQ(peaks.right.size(), 20u);

    const QString tiny = Wav("tiny.wav", 44100, 2, KnownSamples(999, 2));
    const SPeaks empty = Await(getter.get(), engine.RequestWaveform(getter.get(), tiny, 1000, 0, 0));
    EXPECT_TRUE(empty.empty);
    EXPECT_EQ(empty.samplesPerGroup, 1000);
    // A partial range past the end gives nothing at all.
    const int64_t beyond = engine.RequestWaveform(getter.get(), path, 1000, 50, 2);
    Drain(engine);
    EXPECT_EQ(getter->Find(beyond), nullptr);
}

// ---------------------------------------------------------------------------------------------------
// The whole-file cache

TEST_F(WaveformEngineTest, CachedResultsAnswerWithinTenSamplesPerGroup)
{
    CNvWaveformEngine engine;
    CGetterPtr getter = MakeGetter();
    const QString path = Wav("cached.wav", 44100, 2, KnownSamples(30000, 2));
    const SPeaks computed = Await(getter.get(), engine.RequestWaveform(getter.get(), path, 1008, 0, 0));

    struct SCase
    {
        int64_t samplesPerGroup;
        bool hit;
    };
    for (const SCase& c :
         std::vector<SCase>{{1000, true}, {998, true}, {1018, true}, {997, false}, {1019, false}}) {
        const size_t before = getter->calls.size();
        const int64_t id = engine.RequestWaveform(getter.get(), path, c.samplesPerGroup, 0, 0);
        EXPECT_EQ(getter->calls.size(), before + (c.hit ? 1 : 0)) << c.samplesPerGroup;
        if (c.hit) {
            const SPeaks& answer = getter->calls.back();
            EXPECT_EQ(answer.id, id);
            EXPECT_EQ(answer.samplesPerGroup, c.samplesPerGroup);
            EXPECT_EQ(answer.left, computed.left); // made for 1008
        } else {
            engine.CancelTask(id);
        }
    }
    // Partial requests are neither answered from nor added to the cache.
    const size_t before = getter->calls.size();
    const int64_t partial = engine.RequestWaveform(getter.get(), path, 1008, 0, 5);
    EXPECT_EQ(getter->calls.size(), before);
    EXPECT_EQ(Await(getter.get(), partial).left.size(), 10u);
}

// Entries of one file at neighbouring group sizes: a request within ±10 of an entry finds it even
// when its value lies between two entries.
TEST_F(WaveformEngineTest, NeighbouringGroupSizesAreFoundOneByOne)
{
    CNvWaveformEngine engine;
    CGetterPtr getter = MakeGetter();
    const QString a = Wav("a.wav", 8000, 1, KnownSamples(20000, 1, 1));
    const QString b = Wav("b.wav", 8000, 1, KnownSamples(20000, 1, 2));
    for (int64_t g : {1000, 1015, 1030, 1045})
        for (const QString& path : {a, b})
            Await(getter.get(), engine.RequestWaveform(getter.get(), path, g, 0, 0));
    for (int64_t g = 990; g <= 1055; ++g) {
        for (const QString& path : {a, b}) {
            const size_t before = getter->calls.size();
            const int64_t id = engine.RequestWaveform(getter.get(), path, g, 0, 0);
            ASSERT_EQ(getter->calls.size(), before + 1) << path.toStdString() << " " << g;
            const int64_t groups = int64_t(getter->calls.back().left.size() / 2);
            EXPECT_TRUE(groups == 20000 / 1000 || groups == 20000 / 1015 || groups == 20000 / 1030 ||
                        groups == 20000 / 1045);
            (void)id;
        }
    }
}

TEST_F(WaveformEngineTest, TheSeventeenthResultEvictsTheLeastRecentlyUsed)
{
    CNvWaveformEngine engine;
    CGetterPtr getter = MakeGetter();
    const QString path = Wav("evict.wav", 8000, 1, KnownSamples(8000, 1));
    for (int i = 0; i < 17; ++i)
        Await(getter.get(), engine.RequestWaveform(getter.get(), path, 100 + 30 * i, 0, 0));
    size_t before = getter->calls.size();
    const int64_t first = engine.RequestWaveform(getter.get(), path, 100, 0, 0);
    EXPECT_EQ(getter->calls.size(), before); // gone: queued again
    engine.CancelTask(first);
    before = getter->calls.size();
    engine.RequestWaveform(getter.get(), path, 130, 0, 0);
    engine.RequestWaveform(getter.get(), path, 100 + 30 * 16, 0, 0);
    EXPECT_EQ(getter->calls.size(), before + 2);
}

// ---------------------------------------------------------------------------------------------------
// Merging and cancelling (requests queue behind one that holds the worker in a file open)

// A getter asking again keeps its id; another getter's request for the same whole-file peaks joins
// the waiting one: one computation, each told under its own id, with the very same data.
TEST_F(WaveformEngineTest, EqualQueuedWholeFileRequestsMergeAndOtherGettersJoin)
{
    CBlockingPath block(m_folder + "/held.wav");
    ASSERT_TRUE(block.IsMade());
    CNvWaveformEngine engine;
    CGetterPtr blocked = MakeGetter(), a = MakeGetter(), b = MakeGetter();
    ASSERT_GT(engine.RequestWaveform(blocked.get(), block.Path(), 1000, 0, 0), 0);
    ASSERT_TRUE(block.WaitUntilHeld());
    const QString path = Wav("merge.wav", 44100, 2, KnownSamples(20000, 2));

    const int64_t first = engine.RequestWaveform(a.get(), path, 1000, 0, 0);
    EXPECT_EQ(engine.RequestWaveform(a.get(), path, 1000, 0, 0), first);
    EXPECT_NE(engine.RequestWaveform(a.get(), path, 1005, 0, 0), first); // equal sizes only
    const int64_t joined = engine.RequestWaveform(b.get(), path, 1000, 0, 0);
    EXPECT_NE(joined, first);
    EXPECT_NE(engine.RequestWaveform(a.get(), path, 1000, 2, 3), first); // partial requests never merge
    EXPECT_EQ(engine.PendingRequestCount(), 3) << "b joined a's request";
    block.Release();
    Drain(engine);
    EXPECT_EQ(a->calls.size(), 3u);
    ASSERT_EQ(b->calls.size(), 1u);
    EXPECT_TRUE(blocked->calls.empty());
    ASSERT_NE(a->Find(first), nullptr);
    EXPECT_EQ(b->calls[0].id, joined);
    EXPECT_EQ(b->calls[0].left, a->Find(first)->left);
    // Asked again, both are answered from the cache with one shared copy.
    engine.RequestWaveform(a.get(), path, 1000, 0, 0);
    engine.RequestWaveform(b.get(), path, 1000, 0, 0);
    EXPECT_EQ(a->lastLeftData, b->lastLeftData);
    EXPECT_EQ(b->RefCount(), 1);
}

TEST_F(WaveformEngineTest, CancelMidFileIsSilent)
{
    // About two minutes of stereo sound: long enough that the cancel lands while it is being read.
    const QString path = Wav("long.wav", 48000, 2, KnownSamples(48000 * 120, 2));
    CNvWaveformEngine engine;
    CGetterPtr getter = MakeGetter();
    const int64_t id = engine.RequestWaveform(getter.get(), path, 1000, 0, 0);
    ASSERT_TRUE(WaitWithEvents([&] { return engine.PendingRequestCount() == 0; }));
    engine.CancelTask(0);
    Drain(engine);
    EXPECT_EQ(getter->Find(id), nullptr);
    EXPECT_EQ(getter->RefCount(), 1);

    // Cancelling another id leaves a running request alone.
    const int64_t kept = engine.RequestWaveform(getter.get(), path, 2000, 0, 0);
    ASSERT_TRUE(WaitWithEvents([&] { return engine.PendingRequestCount() == 0; }));
    engine.CancelTask(kept + 1000);
    EXPECT_EQ(Await(getter.get(), kept).left.size(), size_t(2 * 48000 * 120 / 2000));
}

TEST_F(WaveformEngineTest, CancelOfQueuedRequests)
{
    CBlockingPath block(m_folder + "/held.wav");
    ASSERT_TRUE(block.IsMade());
    CNvWaveformEngine engine;
    CGetterPtr getter = MakeGetter();
    ASSERT_GT(engine.RequestWaveform(getter.get(), block.Path(), 1000, 0, 0), 0);
    ASSERT_TRUE(block.WaitUntilHeld());
    const QString path = Wav("queued.wav", 8000, 1, KnownSamples(8000, 1));
    const int64_t dropped = engine.RequestWaveform(getter.get(), path, 100, 0, 0);
    const int64_t kept = engine.RequestWaveform(getter.get(), path, 200, 0, 0);
    engine.CancelTask(dropped);
    EXPECT_EQ(engine.PendingRequestCount(), 1);
    block.Release();
    Await(getter.get(), kept);
    Drain(engine);
    EXPECT_EQ(getter->Find(dropped), nullptr);
    EXPECT_EQ(getter->calls.size(), 1u);
}

// ---------------------------------------------------------------------------------------------------
// Refusals and files that give nothing

TEST_F(WaveformEngineTest, RefusedRequestsAndBadFiles)
{
    CNvWaveformEngine engine;
    CGetterPtr getter = MakeGetter();
    const QString path = Wav("fine.wav", 8000, 1, KnownSamples(8000, 1));
    EXPECT_EQ(engine.RequestWaveform(nullptr, path, 100, 0, 0), 0);
    EXPECT_EQ(engine.RequestWaveform(getter.get(), QString(), 100, 0, 0), 0);
    EXPECT_EQ(engine.RequestWaveform(getter.get(), path, 0, 0, 0), 0);
    EXPECT_EQ(engine.RequestWaveform(getter.get(), path, 100, -1, 0), 0);
    EXPECT_EQ(getter->RefCount(), 1);

    const QString missing = m_folder + "/missing.wav";
    const QString garbage = m_folder + "/garbage.m4a";
    ASSERT_TRUE(WriteFileBytes(garbage, QByteArray(8192, '\x33')));
    CapturedStderr log;
    const int64_t first = engine.RequestWaveform(getter.get(), missing, 100, 0, 0);
    EXPECT_EQ(first, 1); // ids start at 1; refusals use none
    engine.RequestWaveform(getter.get(), garbage, 100, 0, 0);
    Drain(engine);
    EXPECT_TRUE(getter->calls.empty());
    EXPECT_TRUE(
        log.Take().contains(QByteArray("Failed to create audio file reader for ") + missing.toUtf8()));
}

TEST_F(WaveformEngineTest, DestructionWithWorkInFlight)
{
    const QString path = Wav("inflight.wav", 48000, 2, KnownSamples(48000 * 30, 2));
    CGetterPtr getter = MakeGetter();
    {
        CNvWaveformEngine engine;
        for (int i = 0; i < 4; ++i)
            engine.RequestWaveform(getter.get(), path, 500 + 100 * i, 0, 0);
        WaitWithEvents([&] { return engine.PendingRequestCount() < 4; });
    }
    EXPECT_EQ(getter->RefCount(), 1);
}

} // namespace
