// The preview's audio thread and clock on the silent device, its time driven by the test: pacing
// before and after late correction is enabled, late audio, credits on every path, the remapped
// preview's speed and gain, and a device that cannot be opened.

#include "engine/audio/nv_streaming_audio_output.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_host_audio_samples.h"
#include "engine/project/descriptions/nv_engine_sizing.h"
#include "tests/engine/audio/recording_audio_device.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace vantrel::test;

namespace {

// Runs the real output thread against a recorded silent device whose time moves only when a test
// advances it. SRig gives one clock to both the device factory and the output, starts the thread,
// and joins it again before the owner dies. A test starts playback, pushes constant-level blocks,
// steps the clock with RunUntil and then reads the recorded writes and the owner's counters. Those
// counters are atomic because callbacks can come from the audio thread, and delay and raisedTo
// start at -1 so that a reported 0 still shows.
struct SOwner : INvStreamingAudioOutputOwner
{
    void ReturnAudioCredit() override { ++credits; }
    void WakeUp() override { ++wakeUps; }
    void NotifyAudioDelay(int64_t ms) override { delay = ms; }
    void RaiseOffset(int64_t ms) override { raisedTo = ms; }
    std::atomic<int> credits{0};
    std::atomic<int> wakeUps{0};
    std::atomic<int64_t> delay{-1};
    std::atomic<int64_t> raisedTo{-1};
};

// Waits (in real time, only as a guard against a hang) until `done` holds, moving the test clock
// by `stepMs` between looks so the device keeps playing.
bool RunUntil(STestClock* clock, int64_t stepMs, const std::function<bool()>& done, int maxSteps = 4000)
{
    // The condition is looked at before the clock moves, so one that already holds costs no
    // playback time. The default of 4000 steps at 1 ms covers 4 s of device time and at least 6 s
    // of real time.
    for (int i = 0; i < maxSteps; ++i) {
        if (done())
            return true;
        clock->AdvanceMs(stepMs);
        // The audio thread needs real time to react to each step; without the pause the clock
        // would run far ahead of it and on-time audio would look late.
        std::this_thread::sleep_for(std::chrono::microseconds(1500));
    }
    return done();
}

CNvComPtr<INvAudioSamples> Block(int32_t rate, int16_t value, int32_t frames = 1024)
{
    static CNvComPtr<INvAudioSamplesAllocator> allocator = [] {
        CNvComPtr<INvAudioSamplesAllocator> a;
        NvCreateHostAudioSamplesAllocator(a.ReleaseAndGetAddressOf());
        return a;
    }();
    CNvComPtr<INvAudioSamples> block;
    allocator->AllocateAudioSamples(NV_SAMPLEFMT_S16, rate, frames, 2, block.ReleaseAndGetAddressOf());
    SNvAudioSamplesPlanes planes{};
    block->GetPlanes(&planes);
    auto* s = reinterpret_cast<int16_t*>(planes.planes[0]);
    for (int32_t i = 0; i < frames * 2; ++i)
        s[i] = value;
    block->SetActualSampleCount(frames);
    return block;
}

// Length of a 1024-frame block in microseconds, rounded to the nearest: 44100 Hz gives 23220 and
// 48000 Hz gives 21333. Multiplying it by an index adds up the rounding, which at 48000 Hz is a
// third of a microsecond a block.
int64_t BlockUs(int32_t rate)
{
    return (1024LL * 1000000 + rate / 2) / rate;
}

struct SRig
{
    explicit SRig(bool failOpen = false)
    {
        factory = CNvComPtr<CRecordingFactory>::Adopt(new CRecordingFactory(clock.Function(), failOpen));
        SNvStreamingAudioOutputDevice device;
        device.info = CNvComPtr<CNvAbstractAudioOutputDeviceInfo>::Adopt(new CNvSilentAudioOutputDeviceInfo);
        device.factory = CNvComPtr<INvAudioOutputFactory>(static_cast<INvAudioOutputFactory*>(factory.Get()));
        device.clock = clock.Function();
        output = std::make_unique<CNvStreamingAudioOutput>(&owner, std::move(device));
        output->setObjectName("audio output");
        output->start(6);
    }
    ~SRig()
    {
        // The thread may still call the owner and read the clock until it ends, so it is joined
        // before any member goes away.
        output->RequestQuit();
        output->wait();
    }
    void Start(int64_t streamTime, int32_t rate, CNvTimeRemapSegments* remap = nullptr)
    {
        // Both readings are of the same instant, because the clock moves only in the test's own
        // steps, so startMs can serve as the stream's start when writes are timed.
        const int64_t reference = clock.now.load();
        startMs = clock.Ms();
        output->StartPlayback(streamTime, rate, &reference, remap);
    }
    std::vector<SWrite> DataWrites()
    {
        std::vector<SWrite> data;
        for (const SWrite& w : factory->Writes())
            if (!w.silent)
                data.push_back(w);
        return data;
    }

    STestClock clock;
    SOwner owner;
    CNvComPtr<CRecordingFactory> factory;
    std::unique_ptr<CNvStreamingAudioOutput> output;
    int64_t startMs = 0;
};

} // namespace

TEST(StreamingAudioOutput, WithoutDeviceItIsInertAndGivesCreditsBack)
{
    SOwner owner;
    SNvStreamingAudioOutputDevice none; // no description: no output device on this system
    CNvStreamingAudioOutput output(&owner, std::move(none));
    output.start(6);
    EXPECT_FALSE(output.HasDevice());
    const int64_t reference = NvMonotonicNanoseconds();
    output.StartPlayback(0, 44100, &reference, nullptr);
    output.PushAudioSamples(Block(44100, 100).Get(), 0);
    output.PushAudioSamples(Block(44100, 100).Get(), BlockUs(44100));
    // The count is read straight after the pushes with no waiting, so each credit has to be back
    // before PushAudioSamples returns.
    EXPECT_EQ(owner.credits, 2);
    output.StopPlayback(false);
    output.RequestQuit();
    EXPECT_TRUE(output.wait(10000));
}

TEST(StreamingAudioOutput, BlocksPushedWhileStoppedComeBackAtOnce)
{
    SRig rig;
    rig.output->PushAudioSamples(Block(44100, 100).Get(), 0);
    EXPECT_EQ(rig.owner.credits, 1);
    // A block the device format cannot hold (mono into a stereo device) is refused the same way.
    CapturedStderr err;
    rig.Start(0, 44100);
    CNvComPtr<INvAudioSamplesAllocator> allocator;
    NvCreateHostAudioSamplesAllocator(allocator.ReleaseAndGetAddressOf());
    CNvComPtr<INvAudioSamples> mono;
    allocator->AllocateAudioSamples(NV_SAMPLEFMT_S16, 44100, 1024, 1, mono.ReleaseAndGetAddressOf());
    mono->SetActualSampleCount(1024);
    rig.output->PushAudioSamples(mono.Get(), 0);
    EXPECT_EQ(rig.owner.credits, 2);
    const QByteArray errText = err.Take();
    EXPECT_TRUE(errText.contains("do not match the audio output format"));
    rig.output->StopPlayback(false);
}

TEST(StreamingAudioOutput, PlaysSilenceUntilCorrectionIsEnabledThenReleasesAudioOnTime)
{
    SRig rig;
    rig.Start(0, 44100);
    // Twelve blocks are about 279 ms of audio, each with its own level, so the first sample played
    // tells which block it came from.
    for (int i = 0; i < 12; ++i)
        rig.output->PushAudioSamples(Block(44100, int16_t(1000 + i)).Get(), i * BlockUs(44100));

    // The device is kept fed, with silence only, while nobody has enabled the correction.
    ASSERT_TRUE(RunUntil(&rig.clock, 1, [&] { return rig.clock.Ms() - rig.startMs >= 150; }));
    EXPECT_FALSE(rig.factory->Writes().empty());
    EXPECT_TRUE(rig.DataWrites().empty());
    EXPECT_EQ(rig.owner.wakeUps, 1) << "the first period is gathered and the owner told so";

    // An argument of 0 keeps the offset of 300 ms and only switches the correction on. About 150
    // ms have passed by now, so the first block is still to come and is not late.
    rig.output->SyncClockOffset(0);
    EXPECT_EQ(rig.output->GetClockOffset(), 300);
    ASSERT_TRUE(RunUntil(&rig.clock, 1, [&] { return !rig.DataWrites().empty(); }));
    const SWrite first = rig.DataWrites().front();
    EXPECT_EQ(first.firstSample, 1000) << "the audio starts with the first block";
    // Stream time 0 must be heard at 0 + 300 ms: when handed over, plus what the device still held.
    const int64_t heardMs = first.clockMs - rig.startMs + first.queuedBytes * 1000 / (44100 * 4);
    // The queued bytes are turned into time at 4 bytes a frame: 7056 × 1000 / 176400 is 40 ms. The
    // tolerance is one such 40 ms period and 6 ms more.
    EXPECT_NEAR(double(heardMs), 300.0, 40.0 + 6.0);

    rig.output->StopPlayback(false);
    EXPECT_EQ(rig.owner.credits, 12) << "played blocks and flushed ones all give their credit back";
}

TEST(StreamingAudioOutput, LateAudioRaisesTheOffsetAndIsReported)
{
    SRig rig;
    rig.Start(0, 44100);
    // Forty blocks hold about 929 ms, so audio is still waiting after the 600 ms jump below.
    for (int i = 0; i < 40; ++i)
        rig.output->PushAudioSamples(Block(44100, 500).Get(), i * BlockUs(44100));
    rig.output->SyncClockOffset(0);
    ASSERT_TRUE(RunUntil(&rig.clock, 1, [&] { return rig.DataWrites().size() >= 2; }));

    CapturedStderr err;
    // One big jump gives the audio thread no chance to keep up, which small steps would.
    rig.clock.AdvanceMs(600); // the machine stalled: the audio clock is now well behind
    ASSERT_TRUE(RunUntil(&rig.clock, 1, [&] { return rig.owner.raisedTo >= 0; }));
    // The delay is read once raisedTo has changed, so the output must report the delay before it
    // raises the offset. A delay of 200 would ask for 300 + 200 + 50 = 550.
    const int64_t delay = rig.owner.delay;
    EXPECT_GT(delay, 0);
    EXPECT_EQ(rig.owner.raisedTo, 300 + delay + 50) << "due 50 ms from now";
    EXPECT_EQ(rig.output->GetClockOffset(), 300 + delay + 50);
    const QByteArray errText = err.Take();
    EXPECT_TRUE(errText.contains("Audio delay! pts="));
    EXPECT_TRUE(errText.contains(" clock="));

    rig.output->StopPlayback(false);
    EXPECT_EQ(rig.owner.credits, 40);
}

// No blocks are pushed, so no late audio can move the offset between the checks. The value goes 0,
// 300, 300, 420, 420, 500, 250, 0: a raise takes the larger value, a sync with 500 replaces the
// old one, and a set can also lower it.
TEST(StreamingAudioOutput, ClockOffsetOperations)
{
    SRig rig;
    // Not playing: offsets are left alone.
    rig.output->SetClockOffset(900);
    EXPECT_EQ(rig.output->GetClockOffset(), 0);

    rig.Start(0, 44100);
    EXPECT_EQ(rig.output->GetClockOffset(), 300);
    rig.output->RaiseClockOffset(200);
    EXPECT_EQ(rig.output->GetClockOffset(), 300) << "a raise never lowers";
    rig.output->RaiseClockOffset(420);
    EXPECT_EQ(rig.output->GetClockOffset(), 420);
    rig.output->SyncClockOffset(0);
    EXPECT_EQ(rig.output->GetClockOffset(), 420) << "0 only enables correction";
    rig.output->SyncClockOffset(500);
    EXPECT_EQ(rig.output->GetClockOffset(), 500);
    rig.output->SetClockOffset(250);
    EXPECT_EQ(rig.output->GetClockOffset(), 250);
    rig.output->StopPlayback(false);
    EXPECT_EQ(rig.output->GetClockOffset(), 0);

    // Stopping again when stopped returns at once and says nothing.
    CapturedStderr err;
    rig.output->StopPlayback(false);
    EXPECT_FALSE(err.Take().contains("Unable to stop"));
}

TEST(StreamingAudioOutput, RemappedPreviewPlaysFasterAndQuieter)
{
    SRig rig;
    // Ten seconds of input played in five, at half the level.
    SNvTimeRemapSegment segment;
    // 10 s in and 5 s out make a speed of 2, and a level of 10000 becomes 5000.
    segment.inputIn = 0;
    segment.inputOut = 10000000;
    segment.outputIn = 0;
    segment.outputOut = 5000000;
    segment.gain = 0.5f;
    CNvComPtr<CNvTimeRemapSegments> remap =
        CNvComPtr<CNvTimeRemapSegments>::Adopt(new CNvTimeRemapSegments({segment}));
    rig.Start(0, 48000, remap.Get());
    const int blocks = 20;
    for (int i = 0; i < blocks; ++i)
        rig.output->PushAudioSamples(Block(48000, 10000).Get(), i * BlockUs(48000));
    rig.output->SyncClockOffset(0);

    // 20 × 1024 input frames make about 20 × 512 output frames, queued as whole 1024-frame blocks
    // and played in whole 40 ms periods (1920 frames): four of them, not the eight unconverted.
    const int64_t period = 1920;
    int64_t frames = 0;
    ASSERT_TRUE(RunUntil(&rig.clock, 2, [&] {
        frames = 0;
        for (const SWrite& w : rig.DataWrites())
            frames += w.bytes / 4;
        return frames >= 4 * period;
    }));
    // Let whatever else was queued play out.
    RunUntil(&rig.clock, 2, [] { return false; }, 200);
    // A condition that never holds makes the call above run all its 200 steps, 400 ms of device
    // time; its false result is expected. The total is then counted again, because the first loop
    // would also accept a fifth period, 9600 frames, which the check below does not.
    frames = 0;
    double sum = 0;
    int64_t counted = 0;
    for (const SWrite& w : rig.DataWrites()) {
        frames += w.bytes / 4;
        for (int16_t v : w.samples)
            if (v != 0) {
                sum += v;
                ++counted;
            }
    }
    EXPECT_EQ(frames, 4 * period);
    ASSERT_GT(counted, 0);
    EXPECT_NEAR(sum / double(counted), 5000.0, 5000.0 * 0.03);

    rig.output->StopPlayback(false);
    EXPECT_EQ(rig.owner.credits, blocks);
}

TEST(StreamingAudioOutput, TwoFailedOpensGiveTheAudioUpAndWakeTheOwner)
{
    CapturedStderr err;
    SRig rig(/*failOpen=*/true);
    rig.Start(0, 44100);
    for (int i = 0; i < 5; ++i)
        rig.output->PushAudioSamples(Block(44100, 7).Get(), i * BlockUs(44100));
    ASSERT_TRUE(RunUntil(&rig.clock, 1, [&] { return rig.owner.wakeUps >= 1 && rig.owner.credits >= 5; }));
    EXPECT_EQ(rig.owner.wakeUps, 1);
    const QByteArray errText = err.Take();
    EXPECT_TRUE(errText.contains("Failed to start audio output, errno="));
    // Given up until the next start: later blocks go straight back.
    rig.output->PushAudioSamples(Block(44100, 7).Get(), 5 * BlockUs(44100));
    ASSERT_TRUE(RunUntil(&rig.clock, 1, [&] { return rig.owner.credits == 6; }));
    EXPECT_TRUE(rig.DataWrites().empty());
    rig.output->StopPlayback(false);
    // Still 6 after the stop: no credit is given back twice.
    EXPECT_EQ(rig.owner.credits, 6);
}

TEST(StreamingAudioOutput, DestroyedWhilePlayingReturnsEveryCredit)
{
    // Owner and clock live outside the scope, since the output may still call them while it is
    // destroyed. There is no stop or quit request, so the destructor alone has to end the thread
    // and hand back the blocks.
    SOwner owner;
    STestClock clock;
    {
        CNvComPtr<CRecordingFactory> factory =
            CNvComPtr<CRecordingFactory>::Adopt(new CRecordingFactory(clock.Function(), false));
        SNvStreamingAudioOutputDevice device;
        device.info = CNvComPtr<CNvAbstractAudioOutputDeviceInfo>::Adopt(new CNvSilentAudioOutputDeviceInfo);
        device.factory = CNvComPtr<INvAudioOutputFactory>(static_cast<INvAudioOutputFactory*>(factory.Get()));
        device.clock = clock.Function();
        CNvStreamingAudioOutput output(&owner, std::move(device));
        output.start(6);
        const int64_t reference = clock.now.load();
        output.StartPlayback(0, 44100, &reference, nullptr);
        // The clock is never advanced, so all six blocks are still queued when the scope ends.
        for (int i = 0; i < 6; ++i)
            output.PushAudioSamples(Block(44100, 9).Get(), i * BlockUs(44100));
    }
    EXPECT_EQ(owner.credits, 6);
}
