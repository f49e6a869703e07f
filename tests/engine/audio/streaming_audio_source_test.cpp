// The audio source on its own thread against a recording engine: block alignment, credits, the end
// of the range, mixing of rows with gains and a transition, resampling, silence for missing files and
// file ends, repeat clips, nested timelines at speed, the reader pool and refused timelines. Every
// expected sample comes from the fixtures' known values (constant levels and sines made by ffmpeg).

#include "engine/audio/nv_audio_effect_members.h"
#include "engine/audio/nv_streaming_audio_source.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/project/nv_custom_audio_effect_context.h"
#include "engine/components/nv_streaming_component_events.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "tests/engine/audio/audio_test_support.h"
#include "tests/engine/audio/recording_engine_host.h"
#include "tests/engine/project/engine_desc_fakes.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace vantrel::test;

namespace {

// Times are in microseconds, and S is one second of them. The fixture runs a real source on its
// own thread against a recording engine: a test describes a timeline, registers it with the engine
// and the source, posts a start event and waits for the end notice. Each delivered block costs a
// credit, and a returned credit posts an event that wakes the source, so the consume flag decides
// whether production runs through or stops after 14 blocks. Constant inputs let the mean of one
// block check mixing, gains and effects.
constexpr int64_t S = 1000000;

// A clip whose gains are set by the test.
class CGainClip : public FakeClipCallback
{
public:
    CGainClip(float left, float right) : m_left(left), m_right(right) {}
    void GetVolume(float* left, float* right, int64_t) override
    {
        *left = m_left;
        *right = m_right;
    }

private:
    float m_left, m_right;
};

bool WaitFor(const std::function<bool()>& done, int ms = 20000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is tried before the time limit, so one that already holds succeeds at once. A
    // false result means that it was not met within the limit, 20 s by default.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class StreamingAudioSource : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NvRegisterBuiltinAudioEffects();
        source = new CNvStreamingAudioSource(&engine);
        // ReturnAudioCredit posts nothing while this pointer is null; it is set before the thread
        // starts, so no credit comes back without waking the source.
        engine.source = source;
        thread = new CNvThread;
        thread->setObjectName("Audio Source Thread");
        source->moveToThread(thread);
        thread->start();
    }
    void TearDown() override
    {
        // The order matters: production is stopped, the source is deleted on its own thread while
        // that can still handle events, and the thread is joined. The timelines are released last,
        // when the source can no longer be reading them.
        Stop();
        source->deleteLater();
        thread->quit();
        thread->wait();
        delete thread;
        for (auto& entry : engine.timelines)
            entry.second->Release();
    }

    // Registers a timeline built from the description under `id`, with the source too.
    CNvEngineTimeline* Register(int32_t id, const CNvEngineTimelineDesc& description)
    {
        // The reference from Create stays in engine.timelines until TearDown releases it, so
        // callers must not release the returned pointer.
        CNvEngineTimeline* timeline = CNvEngineTimeline::Create(&description);
        timeline->SetEngineTimelineId(id);
        {
            std::lock_guard<std::mutex> lock(engine.mutex);
            engine.timelines[id] = timeline;
        }
        // The lock is given up first: std::mutex is not recursive, so a lookup through
        // GetEngineTimeline from inside AddTimeline would deadlock.
        source->AddTimeline(id);
        return timeline;
    }
    static std::unique_ptr<CNvEngineTimelineDesc> Desc(int rate = 48000)
    {
        return std::make_unique<CNvEngineTimelineDesc>(SNvVideoResolution{640, 360, 1, 1, 1, 1, 0},
                                                       SNvRational{25, 1}, 1, rate, 2, nullptr);
    }
    void Start(int32_t id, int64_t start, int64_t end)
    {
        CNvObject::postEvent(source, new CNvAudioSourceStartPlaybackEvent(id, start, end));
    }
    // The stop the engine sends: synchronous, with the stopping flag around it.
    void Stop()
    {
        source->SetStopping(true);
        CNvWaitObject wait(false, false);
        CNvObject::postEvent(source, new CNvStreamingSyncRequestEvent(&wait, NV_SYNC_REQUEST_STOP, 0));
        // The event holds the address of the local wait object, so returning before the request is
        // answered would leave it pointing at dead memory.
        wait.Wait(0xFFFFFFFFu);
        source->SetStopping(false);
    }
    // Plays [start, end) to its end notice and returns the blocks.
    std::vector<SDelivered> Produce(int32_t id, int64_t start, int64_t end)
    {
        const int32_t endsBefore = engine.ends;
        Start(id, start, end);
        EXPECT_TRUE(WaitFor([&] { return engine.ends > endsBefore; }));
        // These are all blocks recorded since the vector was last cleared, not just this range's;
        // a second production has to clear engine.delivered first to get its own blocks alone.
        return engine.Delivered();
    }
    static double Mean(const SDelivered& d, int from = 0, int to = 1024)
    {
        double sum = 0;
        for (int i = from; i < to; ++i)
            sum += d.left[size_t(i)];
        return sum / (to - from);
    }
    static const SDelivered* At(const std::vector<SDelivered>& blocks, int64_t time)
    {
        // The pointer goes into the caller's vector, which must outlive it. Starts are rounded but
        // the length is truncated, so 42666 finds nothing at 48 kHz: one block covers 21333 to
        // 42665 and the next starts at 42667.
        for (const SDelivered& d : blocks)
            if (d.time <= time && time < d.time + 1024 * S / d.rate)
                return &d;
        return nullptr;
    }

    CRecordingEngine engine;
    CNvStreamingAudioSource* source = nullptr;
    CNvThread* thread = nullptr;
};

} // namespace

TEST_F(StreamingAudioSource, FirstBlockStartsOnAWholeBlockAtOrBeforeTheStart)
{
    const QString wav = ExpressionWavFixture("src_dc025_48k.wav", "0.25|0.25", 48000, 3);
    auto d = Desc();
    ASSERT_TRUE(d->AddClipToAudioTrack(d->AddAudioTrack(), wav, 0, 3 * S, 0, 3 * S, -1, false, false, nullptr));
    Register(1, *d);

    struct SCase
    {
        int64_t start, firstTime;
    };
    // 1500 µs is sample 72, in block 0. 1000000 µs is sample 48000, or 46.875 blocks, so it goes
    // back to block 46: sample 47104, at 981333 µs.
    for (const SCase& c : {SCase{1500, 0}, SCase{1000000, 981333}}) {
        {
            std::lock_guard<std::mutex> lock(engine.mutex);
            engine.delivered.clear();
        }
        const auto blocks = Produce(1, c.start, c.start + 100000);
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks.front().time, c.firstTime) << c.start;
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].count, 1024);
            EXPECT_EQ(blocks[i].rate, 48000);
            // Block n starts at sample (first + n) × 1024, rounded to the microsecond.
            const int64_t sample = (c.firstTime * 48000 + 500000) / 1000000 + int64_t(i) * 1024;
            // Working from the sample number keeps the rounding from adding up: in the second case
            // block 1 is sample 48128, at 1002667 µs, not 981333 + 21333.
            EXPECT_EQ(blocks[i].time, (sample * 1000000 + 24000) / 48000);
        }
        EXPECT_NEAR(Mean(blocks.back()), 0.25, 1e-3);
    }
}

TEST_F(StreamingAudioSource, ProductionFollowsTheCreditsAndEndsOnce)
{
    const QString wav = ExpressionWavFixture("src_dc025_48k.wav", "0.25|0.25", 48000, 3);
    auto d = Desc();
    ASSERT_TRUE(d->AddClipToAudioTrack(d->AddAudioTrack(), wav, 0, 3 * S, 0, 3 * S, -1, false, false, nullptr));
    Register(1, *d);

    engine.consume = false; // the consumer keeps every block for now
    Start(1, 0, 2 * S);
    // Held blocks keep their credits, so the 14 the engine starts with run out and production has
    // to wait, though the range needs 94 blocks.
    ASSERT_TRUE(WaitFor([&] { return engine.held == 14; }));
    // A block beyond the credits would show up during this pause; without it the check could pass
    // too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(engine.Delivered().size(), 14u) << "nothing beyond the credits";
    EXPECT_EQ(engine.credits, 0);

    engine.ReturnAudioCredit();
    ASSERT_TRUE(WaitFor([&] { return engine.Delivered().size() == 15; }));
    engine.consume = true;
    // Fifteen blocks were taken and one credit went back, so 14 are still owed.
    for (int i = 0; i < 14; ++i)
        engine.ReturnAudioCredit();
    ASSERT_TRUE(WaitFor([&] { return engine.ends == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(engine.ends, 1);
    EXPECT_EQ(engine.credits, 14) << "every credit back once production stopped";
    // 2 s at 48 kHz: 94 blocks, the last one reaching past the end.
    EXPECT_EQ(engine.Delivered().size(), size_t((2 * 48000 + 1023) / 1024));

    // An end at or before the aligned start gives no block, only the end notice.
    const size_t before = engine.Delivered().size();
    // The start of 1 s goes back to 981333, which is also the end, so the range is empty.
    Start(1, S, 981333);
    ASSERT_TRUE(WaitFor([&] { return engine.ends == 2; }));
    EXPECT_EQ(engine.Delivered().size(), before);
}

TEST_F(StreamingAudioSource, RowsAreSummedAndGainsApplied)
{
    const QString a = ExpressionWavFixture("src_dc025_48k.wav", "0.25|0.25", 48000, 3);
    const QString b = ExpressionWavFixture("src_dc0125_48k.wav", "0.125|0.125", 48000, 3);
    // If 1.005 were applied, 0.25 would become 0.25125, about 41 sample steps off where the check
    // allows one.
    CGainClip unity(1.005f, 1.0f); // within 0.01 of 1: no gain pass
    CGainClip half(0.5f, 0.5f);
    auto d = Desc();
    const int32_t t0 = d->AddAudioTrack(), t1 = d->AddAudioTrack(), t2 = d->AddAudioTrack();
    ASSERT_TRUE(d->AddClipToAudioTrack(t0, a, 0, 2 * S, 0, 2 * S, -1, false, false, &unity));
    ASSERT_TRUE(d->AddClipToAudioTrack(t1, b, S, 2 * S, 0, S, -1, false, false, nullptr));
    ASSERT_TRUE(d->AddClipToAudioTrack(t2, a, 2 * S, 3 * S, 0, S, -1, false, false, &half));
    Register(1, *d);

    // The clips make three sections of one second: one row, two rows, then the halved row. Each is
    // probed in its middle, away from blocks that span a join.
    const auto blocks = Produce(1, 0, 3 * S);
    ASSERT_NE(At(blocks, S / 2), nullptr);
    EXPECT_NEAR(Mean(*At(blocks, S / 2)), 0.25, 1.0 / 32768) << "gain 1.005 leaves the row unchanged";
    EXPECT_NEAR(Mean(*At(blocks, 3 * S / 2)), 0.375, 2.0 / 32768) << "two rows summed";
    EXPECT_NEAR(Mean(*At(blocks, 5 * S / 2)), 0.125, 2.0 / 32768) << "gain 0.5";
}

TEST_F(StreamingAudioSource, TransitionFadesAtTheBlockProgress)
{
    const QString a = ExpressionWavFixture("src_dc05_48k.wav", "0.5|0.5", 48000, 3);
    const QString b = ExpressionWavFixture("src_dcm025_48k.wav", "-0.25|-0.25", 48000, 3);
    FakeTransitionCallback fade;
    auto d = Desc();
    const int32_t t = d->AddAudioTrack();
    ASSERT_TRUE(d->AddClipToAudioTrack(t, a, 0, 2 * S, 0, 2 * S, -1, false, false, nullptr));
    // The incoming clip is trimmed by 1 s, so it has material under the whole transition.
    ASSERT_TRUE(d->AddClipToAudioTrack(t, b, 2 * S, 4 * S, S, 3 * S, -1, false, false, nullptr));
    // Both files have material for the whole second: the outgoing 3 s file runs on past its trim
    // at 2 s, and the incoming one is read from 0.5 s, half a second before its trim.
    ASSERT_TRUE(d->AddTransitionToAudioTrack(t, 0, 3 * S / 2, 5 * S / 2, "audio_fading", &fade));
    Register(1, *d);

    const auto blocks = Produce(1, 0, 4 * S);
    int checked = 0;
    for (const SDelivered& block : blocks) {
        if (block.time + 1024 * S / 48000 > 4 * S)
            break; // the last block runs past the incoming file's end
        // The case is chosen by the block's start alone: the block at 1493333 µs reaches into the
        // transition and is still expected at a full 0.5.
        double expected;
        if (block.time < 3 * S / 2)
            expected = 0.5;
        else if (block.time >= 5 * S / 2)
            expected = -0.25;
        else {
            // Progress at the block's start, the outgoing clip first.
            const double p = float(double(block.time - 3 * S / 2) / double(S));
            // At 2005333 µs p is 0.505333 and the level 0.5 × 0.494667 − 0.25 × 0.505333 = 0.121.
            // One p holds for the whole block; a fade moving within it would shift the mean by
            // about 262 sample steps, and 3 are allowed.
            expected = 0.5 * (1 - p) - 0.25 * p;
        }
        EXPECT_NEAR(Mean(block), expected, 3.0 / 32768) << block.time;
        ++checked;
    }
    EXPECT_GT(checked, 150);
}

TEST_F(StreamingAudioSource, ResamplesSilencesAndLoops)
{
    const QString dc441 = ExpressionWavFixture("src_dc025_441.wav", "0.25|0.25", 44100, 2);
    const QString shortFile = ExpressionWavFixture("src_dc05_48k_half.wav", "0.5|0.5", 48000, 0.5);
    const QString ramp = ExpressionWavFixture("src_ramp_48k.wav", "mod(n\\,4800)/9600|0", 48000, 0.5);
    auto d = Desc();
    const int32_t t0 = d->AddAudioTrack(), t1 = d->AddAudioTrack(), t2 = d->AddAudioTrack(),
                  t3 = d->AddAudioTrack();
    // 44.1 kHz into 48 kHz; a file that ends before its clip; a looped 0.5 s ramp; a missing file.
    ASSERT_TRUE(d->AddClipToAudioTrack(t0, dc441, 0, 2 * S, 0, 2 * S, -1, false, false, nullptr));
    // The file gives sound from 3 to 3.5 s and the remaining 1.5 s of the clip have none, so the
    // probes at 3.25 s and 4.5 s lie on either side.
    ASSERT_TRUE(d->AddClipToAudioTrack(t1, shortFile, 3 * S, 5 * S, 0, 2 * S, -1, false, false, nullptr));
    // The second flag makes the clip repeat its file: 0.5 s fills 2 s in four passes, and the
    // probe at 7.25 s falls in the third.
    ASSERT_TRUE(d->AddClipToAudioTrack(t2, ramp, 6 * S, 8 * S, 0, 2 * S, -1, false, true, nullptr));
    ASSERT_TRUE(d->AddClipToAudioTrack(t3, "/no/such/file.wav", 0, S, 0, S, -1, false, false, nullptr));
    Register(1, *d);

    CapturedStderr err;
    const auto blocks = Produce(1, 0, 8 * S);
    EXPECT_TRUE(err.Take().contains("Failed to create audio file reader for /no/such/file.wav"));
    EXPECT_NEAR(Mean(*At(blocks, S / 2)), 0.25, 4.0 / 32768) << "resampled, beside a missing file";
    EXPECT_NEAR(Mean(*At(blocks, 3 * S + S / 4)), 0.5, 2.0 / 32768);
    EXPECT_NEAR(Mean(*At(blocks, 4 * S + S / 2)), 0.0, 1e-9) << "past the file's end: silence";
    // The 0.5 s ramp file loops: its clip still sounds 1.25 s after its start.
    const SDelivered* looped = At(blocks, 7 * S + S / 4);
    ASSERT_NE(looped, nullptr);
    // A ramp's mean depends on where the block falls, so the peak is used: 1024 samples climb by
    // about 0.107, which puts the peak of a sounding block above 0.05, while silence gives 0.
    double peak = 0;
    for (double v : looped->left)
        peak = std::max(peak, v);
    EXPECT_GT(peak, 0.05);
    EXPECT_EQ(engine.Statuses().size(), 0u);
    EXPECT_EQ(source->GetReadersInUse(), 0) << "readers go back to the pool when their clips end";
}

TEST_F(StreamingAudioSource, NestedTimelineAtSpeedTwoPlaysTwiceAsFast)
{
    // A 100 Hz sine in the nested timeline, heard through a clip that plays it at double speed.
    const QString sine = ExpressionWavFixture("src_sine100_48k.wav", "0.5*sin(2*PI*100*t)|0", 48000, 4);
    auto inner = Desc();
    ASSERT_TRUE(inner->AddClipToAudioTrack(inner->AddAudioTrack(), sine, 0, 4 * S, 0, 4 * S, -1, false, false,
                                           nullptr));
    Register(7, *inner);
    auto outer = Desc();
    // One second of outer time takes two of inner time, so the 100 Hz tone comes out at 200 Hz.
    ASSERT_TRUE(outer->AddTimelineClipToAudioTrack(outer->AddAudioTrack(), 7, 0, S, 0, 2 * S, -1, false, false,
                                                   nullptr));
    Register(1, *outer);

    const auto blocks = Produce(1, 0, S);
    // Count rising zero crossings over the middle half second: 200 Hz gives 100.
    std::vector<double> all;
    for (const SDelivered& block : blocks)
        if (block.time >= S / 4 && block.time < 3 * S / 4)
            all.insert(all.end(), block.left.begin(), block.left.end());
    int crossings = 0;
    for (size_t i = 1; i < all.size(); ++i)
        if (all[i - 1] < 0 && all[i] >= 0)
            ++crossings;
    // Whole blocks are taken, 24 of them or 0.512 s, so the count is divided by the true length.
    // One crossing more or less changes the result by about 2 Hz, within the tolerance of 4.
    const double seconds = double(all.size()) / 48000.0;
    EXPECT_NEAR(crossings / seconds, 200.0, 4.0);
}

TEST_F(StreamingAudioSource, ReaderPoolReusesByPathAndHonoursItsLimit)
{
    const QString a = ExpressionWavFixture("src_dc025_48k.wav", "0.25|0.25", 48000, 3);
    auto d = Desc();
    const int32_t t = d->AddAudioTrack();
    // Three clips of one file in a row share one pooled reader.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(d->AddClipToAudioTrack(t, a, i * S / 2, (i + 1) * S / 2, 0, S / 2, -1, false, false, nullptr));
    Register(1, *d);
    // The clips touch but do not overlap, so the reader given back by one can serve the next.
    Produce(1, 0, 3 * S / 2);
    EXPECT_EQ(source->GetPooledReaderCount(), 1);
    EXPECT_EQ(source->GetReadersInUse(), 0);

    struct SCase
    {
        const char* value;
        int32_t limit;
    };
    // 64 is the least limit: 16 is raised to it, and text or a number too big for 32 bits falls
    // back to it.
    for (const SCase& c : {SCase{"16", 64}, SCase{"200", 200}, SCase{"abc", 64}, SCase{"99999999999", 64}}) {
        setenv("NV_MAX_STREAMING_AUDIO_READER", c.value, 1);
        CRecordingEngine other;
        CNvStreamingAudioSource probe(&other);
        EXPECT_EQ(probe.GetReaderLimit(), c.limit) << c.value;
    }
    // Left set, the variable would reach every later test in this process.
    unsetenv("NV_MAX_STREAMING_AUDIO_READER");
}

TEST_F(StreamingAudioSource, UnknownTimelineIsRefusedWithAStatus)
{
    CapturedStderr err;
    Start(42, 0, S);
    // The wait is for the status, not for an end notice as in Produce. The message is read soon
    // afterwards without another wait, so it has to be written before the status is posted.
    ASSERT_TRUE(WaitFor([&] { return !engine.Statuses().empty(); }));
    EXPECT_EQ(engine.Statuses().front(), NV_STREAMING_STATUS_SOURCE_FAILED);
    EXPECT_TRUE(err.Take().contains("Invalid timeline id=42"));
    EXPECT_TRUE(engine.Delivered().empty());
    EXPECT_FALSE(source->RemoveTimeline(42));
}

TEST_F(StreamingAudioSource, StopMidPlaybackReturnsEveryReaderAndRemovalResetsSlots)
{
    const QString a = ExpressionWavFixture("src_dc025_48k.wav", "0.25|0.25", 48000, 3);
    auto d = Desc();
    ASSERT_TRUE(d->AddClipToAudioTrack(d->AddAudioTrack(), a, 0, 3 * S, 0, 3 * S, -1, false, false, nullptr));
    ASSERT_TRUE(d->AddClipToAudioTrack(d->AddAudioTrack(), a, 0, 3 * S, 0, 3 * S, -1, false, false, nullptr));
    Register(1, *d);

    // Holding the blocks stops production after 14 of them, about 0.3 s into the 3 s, with both
    // clips still open.
    engine.consume = false;
    Start(1, 0, 3 * S);
    ASSERT_TRUE(WaitFor([&] { return engine.held == 14; }));
    EXPECT_EQ(source->GetReadersInUse(), 2);
    Stop();
    EXPECT_EQ(source->GetReadersInUse(), 0);
    EXPECT_EQ(source->GetPooledReaderCount(), 2);

    // A production waiting for credits (no stop) keeps bound slots; removing its timeline frees them.
    engine.held = 0;
    // The first run's blocks were never given back, so the credits are restored by hand before the
    // next start.
    engine.credits = 14;
    Start(1, 0, 3 * S);
    ASSERT_TRUE(WaitFor([&] { return engine.held == 14; }));
    EXPECT_EQ(source->GetReadersInUse(), 2);
    EXPECT_TRUE(source->RemoveTimeline(1));
    // Checked without waiting: RemoveTimeline must have freed the slots by the time it returns.
    EXPECT_EQ(source->GetReadersInUse(), 0);
}

namespace {

// A host renderer that halves every sample (16-bit packed blocks) and records the times it saw.
class CHalvingRenderer : public CNvLightUnknown, public INvCustomAudioEffectRenderer
{
public:
    NV_DECLARE_IUNKNOWN
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override
    {
        return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
    }
    void GetSupportedSampleFormats(CNvVector<int32_t>* formats) override { formats->append(NV_SAMPLEFMT_S16); }
    NvResult Render(INvAudioSamples** inputs, int32_t, uint32_t, INvAudioSamples** output,
                    INvAudioSamplesAllocator* allocator, int64_t current, int64_t start, int64_t end) override
    {
        INvAudioSamples* in = inputs[0];
        const int32_t count = in->GetActualSampleCount();
        NvResult r = allocator->AllocateAudioSamples(in->GetSampleFormat(), in->GetSampleRate(), count,
                                                     in->GetChannelCount(), output);
        if (NV_FAILED(r))
            return r;
        SNvAudioSamplesPlanes from{}, to{};
        in->GetPlanes(&from);
        (*output)->GetPlanes(&to);
        const auto* src = reinterpret_cast<const int16_t*>(from.planes[0]);
        auto* dst = reinterpret_cast<int16_t*>(to.planes[0]);
        // Packed samples hold both channels in plane 0, hence count × channels. The division drops
        // any remainder: 8192 (0.25) becomes 4096 (0.125).
        for (int32_t i = 0; i < count * in->GetChannelCount(); ++i)
            dst[i] = int16_t(src[i] / 2);
        (*output)->SetActualSampleCount(count);
        // Written without a lock while the source produces; the test reads it only after the end
        // notice.
        lastTimes = {current, start, end};
        return NV_NOERROR;
    }
    NvResult Flush(INvAudioSamplesAllocator*, int32_t, INvAudioSamples** output) override
    {
        *output = nullptr;
        return NV_NOERROR;
    }
    void Cleanup() override {}
    std::array<int64_t, 3> lastTimes{};
};

// A custom-effect context that runs `renderer`.
CNvComPtr<INvEffectContext> CustomContext(INvCustomAudioEffectRenderer* renderer)
{
    CNvComPtr<INvAudioEffect> custom;
    EXPECT_TRUE(NV_SUCCEEDED(
        NvCreateAudioEffect("custom_audio_effect", HostAllocator().Get(), custom.ReleaseAndGetAddressOf())));
    CNvComPtr<INvEffectContext> context;
    EXPECT_TRUE(NV_SUCCEEDED(custom->CreateEffectContext(context.ReleaseAndGetAddressOf())));
    CNvComPtr<INvCustomAudioEffectContext> customContext;
    EXPECT_TRUE(NV_SUCCEEDED(context->QueryInterface(IID_INvCustomAudioEffectContext,
                                                     reinterpret_cast<void**>(customContext.ReleaseAndGetAddressOf()))));
    // The renderer is set through a second interface of the same context, so the one returned
    // below already runs it.
    customContext->SetRenderer(renderer);
    return context;
}

// A host renderer that takes every block and never gives one back.
class CSwallowingRenderer : public CNvLightUnknown, public INvCustomAudioEffectRenderer
{
public:
    NV_DECLARE_IUNKNOWN
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override
    {
        return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
    }
    void GetSupportedSampleFormats(CNvVector<int32_t>*) override {}
    NvResult Render(INvAudioSamples**, int32_t, uint32_t, INvAudioSamples** output, INvAudioSamplesAllocator*,
                    int64_t, int64_t, int64_t) override
    {
        ++calls;
        *output = nullptr;
        // Success with a null output means no samples yet and not an error, so the caller feeds
        // more.
        return NV_NOERROR;
    }
    NvResult Flush(INvAudioSamplesAllocator*, int32_t, INvAudioSamples** output) override
    {
        *output = nullptr;
        return NV_NOERROR;
    }
    void Cleanup() override {}
    std::atomic<int64_t> calls{0};
};

} // namespace

TEST_F(StreamingAudioSource, ClipEffectsRunOnTheClipsSamples)
{
    const QString a = ExpressionWavFixture("src_dc025_48k.wav", "0.25|0.25", 48000, 3);
    CNvComPtr<CHalvingRenderer> renderer = CNvComPtr<CHalvingRenderer>::Adopt(new CHalvingRenderer);
    FakeClipCallback clip;
    SNvClipFxDescription effect;
    effect.effectName = QStringLiteral("custom_audio_effect");
    effect.effect = CustomContext(renderer.Get());
    clip.audioFx[1] = effect;
    auto d = Desc();
    ASSERT_TRUE(d->AddClipToAudioTrack(d->AddAudioTrack(), a, S / 2, 3 * S / 2, 0, S, -1, false, false, &clip));
    Register(1, *d);
    const auto blocks = Produce(1, S / 2, 3 * S / 2);
    EXPECT_NEAR(Mean(*At(blocks, S)), 0.125, 2.0 / 32768) << "the clip's effect halved its samples";
    // The effect is evaluated at the block's start within the clip's range.
    EXPECT_EQ(renderer->lastTimes[1], S / 2);
    EXPECT_EQ(renderer->lastTimes[2], 3 * S / 2);
    // The stored times are those of the last call, so its block starts in the second half of the
    // clip, at 1 s or later.
    EXPECT_GE(renderer->lastTimes[0], S);
}

TEST_F(StreamingAudioSource, EffectsThatNeverGiveOutputSilenceTheirRowOnly)
{
    const QString a = ExpressionWavFixture("src_dc025_48k.wav", "0.25|0.25", 48000, 3);
    const QString b = ExpressionWavFixture("src_dc0125_48k.wav", "0.125|0.125", 48000, 3);
    CNvComPtr<CSwallowingRenderer> renderer = CNvComPtr<CSwallowingRenderer>::Adopt(new CSwallowingRenderer);
    CNvComPtr<INvEffectContext> context = CustomContext(renderer.Get());

    FakeClipCallback swallowed;
    SNvClipFxDescription effect;
    effect.effectName = QStringLiteral("custom_audio_effect");
    effect.effect = context;
    swallowed.audioFx[1] = effect;
    auto d = Desc();
    ASSERT_TRUE(d->AddClipToAudioTrack(d->AddAudioTrack(), a, 0, S / 2, 0, S / 2, -1, false, false, &swallowed));
    ASSERT_TRUE(d->AddClipToAudioTrack(d->AddAudioTrack(), b, 0, S / 2, 0, S / 2, -1, false, false, nullptr));
    Register(1, *d);

    CapturedStderr err;
    const auto blocks = Produce(1, 0, S / 2);
    ASSERT_FALSE(blocks.empty());
    EXPECT_NEAR(Mean(*At(blocks, S / 4)), 0.125, 2.0 / 32768) << "the other row keeps playing";
    const QByteArray text = err.Take();
    EXPECT_EQ(text.count("give no output, row silenced!"), 1) << "said once for the clip";
    // The bound keeps a block from waiting for ever on an effect that only takes samples.
    EXPECT_GE(renderer->calls, NV_AUDIO_SOURCE_MAX_CHUNKS_PER_BLOCK) << "the row kept feeding until the bound";
}
