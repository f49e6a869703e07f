// The audio output devices: the silent device's timing driven by a test clock, the ALSA device
// writing through "default" (a WAV file over the "null" device in this executable's ALSA
// configuration), and the choice of the silent device where "default" does not open.

#include "engine/audio/alsa_audio_device.h"
#include "engine/audio/silent_audio_device.h"
#include "engine/foundation/nv_com_ptr.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/scoped_global.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

using namespace vantrel::test;

namespace {

SNvAudioOutputFormat Format(int channels, int bits, int rate, int type = NV_AUDIO_SAMPLE_TYPE_SIGNED)
{
    SNvAudioOutputFormat format;
    format.channelCount = channels;
    format.bitsPerSample = bits;
    format.sampleRate = rate;
    format.sampleType = type;
    return format;
}

// A clock the test moves by hand.
struct STestClock
{
    // In nanoseconds, starting at one second so that a device which took zero as its starting time
    // would be noticed.
    int64_t now = 1000000000;
    NvAudioDeviceClock Function()
    {
        // The function reads `now` through `this` at each call, so a device sees the clock move at
        // once; the clock must outlive the device that holds it.
        return [this] { return now; };
    }
    void AdvanceMs(double ms) { now += int64_t(ms * 1e6); }
};

CNvComPtr<INvAudioOutput> Silent(const SNvAudioOutputFormat& format, STestClock* clock)
{
    // Adopt takes over the reference the new object starts with, without adding one. A null clock
    // passes an empty function, with which the device runs on real time.
    return CNvComPtr<INvAudioOutput>::Adopt(
        new CNvSilentAudioOutput(format, clock ? clock->Function() : NvAudioDeviceClock()));
}

std::vector<char> Bytes(size_t n)
{
    std::vector<char> bytes(n);
    // 131 is odd, so the pattern (7, 138, 13, ...) repeats only after 256 bytes. Lost or shifted
    // bytes therefore show up in a comparison, unless the shift is a multiple of 256.
    for (size_t i = 0; i < n; ++i)
        bytes[i] = char((i * 131 + 7) & 0xff);
    return bytes;
}

} // namespace

TEST(SilentAudioOutput, PeriodIsFortyMillisecondsOfAnEvenFrameCount)
{
    struct SCase
    {
        SNvAudioOutputFormat format;
        int32_t periodBytes;
    };
    // 48 kHz gives 1920 frames of 4 bytes, or 7680. At 11025 Hz 40 ms are 441 frames, rounded down
    // to the even 440. Mono 8-bit at 22050 Hz has one byte per frame, so 882 frames are 882 bytes.
    const SCase cases[] = {
        {Format(2, 16, 48000), 7680},
        {Format(2, 16, 44100), 7056},
        {Format(2, 16, 11025), 440 * 4},
        {Format(2, 32, 48000, NV_AUDIO_SAMPLE_TYPE_FLOAT), 15360},
        {Format(1, 8, 22050, NV_AUDIO_SAMPLE_TYPE_UNSIGNED), 882},
    };
    for (const SCase& c : cases) {
        CNvComPtr<INvAudioOutput> device = Silent(c.format, nullptr);
        // The period is known only once the device is open; before that it reads as zero.
        EXPECT_EQ(device->GetPeriodBytes(), 0);
        ASSERT_TRUE(device->Open());
        EXPECT_EQ(device->GetPeriodBytes(), c.periodBytes);
        EXPECT_EQ(device->GetFormat(), c.format);
    }
}

TEST(SilentAudioOutput, StatesAndFormatFollowOpenWriteAndClose)
{
    STestClock clock;
    CNvComPtr<INvAudioOutput> device = Silent(Format(2, 16, 48000), &clock);
    const std::vector<char> bytes = Bytes(4000);
    EXPECT_EQ(device->GetState(), NV_AUDIO_OUTPUT_STATE_CLOSED);
    // A closed device takes nothing and reports zero bytes rather than an error.
    EXPECT_EQ(device->Write(bytes.data(), 4000), 0);
    ASSERT_TRUE(device->Open());
    EXPECT_EQ(device->GetState(), NV_AUDIO_OUTPUT_STATE_IDLE);
    EXPECT_EQ(device->Write(bytes.data(), 0), 0);
    EXPECT_EQ(device->Write(bytes.data(), 4000), 4000);
    EXPECT_EQ(device->GetState(), NV_AUDIO_OUTPUT_STATE_PLAYING);
    EXPECT_EQ(device->Write(bytes.data(), 7), 4); // whole frames only
    device->Close();
    EXPECT_EQ(device->GetState(), NV_AUDIO_OUTPUT_STATE_CLOSED);
    // Closing also forgets the format: the device reports a default one and not the one it was
    // made with.
    EXPECT_EQ(device->GetFormat(), SNvAudioOutputFormat());
    EXPECT_EQ(device->GetQueuedBytes(), 0);

    // One fault each: an unsupported sample size, no channels, no rate, and float samples of 16
    // bits. All are refused at Open, with an error code and a line in the log.
    for (const SNvAudioOutputFormat& bad : {Format(2, 24, 48000), Format(0, 16, 48000), Format(2, 16, 0),
                                            Format(2, 16, 48000, NV_AUDIO_SAMPLE_TYPE_FLOAT)}) {
        CapturedStderr captured;
        CNvComPtr<INvAudioOutput> refused = Silent(bad, &clock);
        EXPECT_FALSE(refused->Open());
        EXPECT_EQ(refused->GetLastError(), NV_AUDIO_OUTPUT_ERROR_OPEN);
        EXPECT_EQ(refused->GetState(), NV_AUDIO_OUTPUT_STATE_CLOSED);
        EXPECT_FALSE(captured.Take().isEmpty());
    }
}

TEST(SilentAudioOutput, QueuesFivePeriodsAndPlaysOneAtATimeByTheClock)
{
    STestClock clock;
    CNvComPtr<INvAudioOutput> device = Silent(Format(2, 16, 48000), &clock);
    ASSERT_TRUE(device->Open());
    const std::vector<char> bytes = Bytes(100000);

    // 20000 bytes take three periods: 7680, 7680 and 4640.
    EXPECT_EQ(device->Write(bytes.data(), 20000), 20000);
    EXPECT_EQ(device->GetQueuedBytes(), 20000);
    clock.AdvanceMs(39.99);
    EXPECT_EQ(device->GetQueuedBytes(), 20000); // the period being played counts in full
    clock.AdvanceMs(0.01);
    // The first period has ended after exactly 40 ms, leaving 20000 - 7680 = 12320 bytes.
    EXPECT_EQ(device->GetQueuedBytes(), 12320);

    // Three more periods fill the five; then nothing fits.
    EXPECT_EQ(device->Write(bytes.data(), 100000), 3 * 7680);
    // The limit counts periods and not bytes: the 4640-byte remainder occupies one of the five
    // places just as a full period does.
    EXPECT_EQ(device->Write(bytes.data(), 100000), 0);
    EXPECT_EQ(device->GetQueuedBytes(), 12320 + 3 * 7680);

    // When the second period ends, one period fits again.
    clock.AdvanceMs(40);
    EXPECT_EQ(device->Write(bytes.data(), 100000), 7680);
    EXPECT_EQ(device->Write(bytes.data(), 100000), 0);

    // The 4640-byte period plays for its own length (1160 frames, 24.17 ms).
    clock.AdvanceMs(24.1);
    // The short period began at 80 ms and ends at 104.17 ms. The clock stands at 104.1 ms here and
    // at 104.2 ms after the next step, just on either side of that end.
    EXPECT_EQ(device->GetQueuedBytes(), 4640 + 4 * 7680);
    clock.AdvanceMs(0.1);
    EXPECT_EQ(device->GetQueuedBytes(), 4 * 7680);

    // Everything played: an empty device starts what arrives at the time it arrives.
    clock.AdvanceMs(1000);
    EXPECT_EQ(device->GetQueuedBytes(), 0);
    EXPECT_EQ(device->Write(bytes.data(), 7680), 7680);
    clock.AdvanceMs(39);
    EXPECT_EQ(device->GetQueuedBytes(), 7680);
    clock.AdvanceMs(1);
    EXPECT_EQ(device->GetQueuedBytes(), 0);

    // Reset drops what is queued.
    EXPECT_EQ(device->Write(bytes.data(), 30000), 30000);
    // 30000 bytes are four periods, the last one partly filled. They go at once, without the clock
    // moving.
    device->Reset();
    EXPECT_EQ(device->GetQueuedBytes(), 0);
}

TEST(SilentAudioOutput, MonotonicClockPacesPlayback)
{
    CNvComPtr<INvAudioOutput> device = Silent(Format(2, 16, 48000), nullptr);
    ASSERT_TRUE(device->Open());
    const std::vector<char> bytes = Bytes(5 * 7680);
    // Read before the write, so the measured span includes the whole playback and the lower bound
    // of 200 ms holds however the threads are scheduled.
    const int64_t start = NvMonotonicNanoseconds();
    ASSERT_EQ(device->Write(bytes.data(), int64_t(bytes.size())), int64_t(bytes.size()));
    // Gives up after ten seconds, so a device that does not drain fails the check below instead of
    // hanging the run.
    while (device->GetQueuedBytes() > 0 && NvMonotonicNanoseconds() - start < 10000000000LL)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(device->GetQueuedBytes(), 0);
    // Five periods of 40 ms cannot have played in less time than they last.
    EXPECT_GE(NvMonotonicNanoseconds() - start, 200000000LL);
}

TEST(AudioOutputDeviceInfo, NullDescriptionsAndReferenceAssignment)
{
    EXPECT_EQ(GetAudioOutputPreferredFormat(nullptr), SNvAudioOutputFormat());
    std::vector<int32_t> rates = {1};
    GetAudioOutputSupportedSampleRates(nullptr, &rates);
    // Without a description the list is left as it was, so the 1 survives; with a real one, below,
    // it is replaced and not appended to.
    EXPECT_EQ(rates, std::vector<int32_t>{1});

    CNvAbstractAudioOutputDeviceInfo* silent = new CNvSilentAudioOutputDeviceInfo();
    EXPECT_EQ(GetAudioOutputPreferredFormat(silent), Format(2, 16, 44100));
    GetAudioOutputSupportedSampleRates(silent, &rates);
    EXPECT_EQ(rates, std::vector<int32_t>{44100});
    CNvAbstractAudioOutputDeviceInfo* held = nullptr;
    // The assignment takes a reference of its own, on top of the one from creation, and gives it
    // back when null is assigned. The final Release then drops the creation reference.
    AssignAudioOutputDeviceInfoRef(&held, silent);
    EXPECT_EQ(held, silent);
    EXPECT_EQ(silent->RefCount(), 2);
    AssignAudioOutputDeviceInfoRef(&held, nullptr);
    EXPECT_EQ(silent->RefCount(), 1);
    silent->Release();
}

namespace {

// The data chunk of a WAV file the ALSA file device wrote.
QByteArray WavData(const QByteArray& wav)
{
    const int at = wav.indexOf("data");
    // Skips the four-byte tag and the four-byte size after it. The rest of the file is taken as
    // samples, so the data chunk must come last; without one the result is empty.
    return at < 0 ? QByteArray() : wav.mid(at + 8);
}

} // namespace

TEST(AlsaAudioOutput, WritesExactBytesThroughTheDefaultDevice)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const SNvAudioOutputFormat& format :
         {Format(2, 16, 48000), Format(2, 32, 44100, NV_AUDIO_SAMPLE_TYPE_FLOAT), Format(1, 16, 22050)}) {
        SCOPED_TRACE(testing::Message() << format.bitsPerSample << " bits, type " << format.sampleType);
        const QString capture =
            dir.filePath(QString("capture_%1_%2.wav").arg(format.sampleType).arg(format.sampleRate));
        // The device writes into the folder only while this case runs: the folder goes with the test.
        const vantrel::test::CScopedEnvironmentVariable captureFile("VANTREL_ALSA_CAPTURE_FILE",
                                                                    QFile::encodeName(capture).constData());

        CNvComPtr<INvAudioOutputFactory> factory;
        NvCreateAudioOutputFactory(factory.ReleaseAndGetAddressOf());
        ASSERT_TRUE(factory);
        CNvComPtr<INvAudioOutput> device;
        ASSERT_EQ(factory->CreateAudioOutput(format, device.ReleaseAndGetAddressOf()), 0);
        // The factory falls back to the silent device when "default" does not open, and that would
        // leave no file to compare.
        ASSERT_NE(dynamic_cast<CNvAlsaAudioOutput*>(device.Get()), nullptr);
        ASSERT_TRUE(device->Open());
        EXPECT_EQ(device->GetState(), NV_AUDIO_OUTPUT_STATE_IDLE);
        const int32_t frameBytes = format.channelCount * format.bitsPerSample / 8;
        EXPECT_EQ(device->GetPeriodBytes(), NvAudioOutputPeriodFrames(format.sampleRate) * frameBytes);

        // 12345 frames are not a whole number of periods at any of the three rates (6.43 periods
        // of 1920 frames at 48 kHz), so the last, partly filled period must reach the file too.
        const std::vector<char> bytes = Bytes(size_t(frameBytes) * 12345);
        size_t written = 0;
        // A write may take fewer bytes than offered, or none while the device is full, so the loop
        // resumes after what was accepted; the attempt limit keeps a stalled device from blocking
        // the run.
        for (int attempt = 0; attempt < 10000 && written < bytes.size(); ++attempt) {
            const int64_t n = device->Write(bytes.data() + written, int64_t(bytes.size() - written));
            ASSERT_GE(n, 0);
            written += size_t(n);
        }
        ASSERT_EQ(written, bytes.size());
        EXPECT_EQ(device->GetState(), NV_AUDIO_OUTPUT_STATE_PLAYING);
        EXPECT_GE(device->GetQueuedBytes(), 0);
        device->Close();
        EXPECT_EQ(device->GetFormat(), SNvAudioOutputFormat());

        // Read only after Close, when the device has finished with the file; the size check then
        // also covers the tail of the stream.
        const QByteArray data = WavData(ReadFileBytes(capture));
        ASSERT_EQ(data.size(), int(bytes.size()));
        EXPECT_EQ(std::memcmp(data.constData(), bytes.data(), bytes.size()), 0);
    }
}

TEST(AlsaAudioOutput, UnplayableFormatFailsToOpen)
{
    CNvComPtr<INvAudioOutput> device =
        CNvComPtr<INvAudioOutput>::Adopt(new CNvAlsaAudioOutput(Format(2, 24, 48000)));
    CapturedStderr captured;
    EXPECT_FALSE(device->Open());
    EXPECT_EQ(device->GetLastError(), NV_AUDIO_OUTPUT_ERROR_OPEN);
    EXPECT_EQ(device->GetState(), NV_AUDIO_OUTPUT_STATE_CLOSED);
    // After a failed Open the device behaves like a closed one and accepts nothing.
    EXPECT_EQ(device->Write("abcd", 4), 0);
    EXPECT_TRUE(captured.Take().contains("snd_pcm_open() failed"));
}

TEST(AlsaAudioOutput, DefaultDeviceDescribesWhatItAccepts)
{
    CNvAbstractAudioOutputDeviceInfo* info = nullptr;
    // Hands out a reference that the caller owns, given back by the Release at the end.
    GetDefaultAudioOutputDeviceInfo(&info);
    ASSERT_NE(info, nullptr);
    EXPECT_NE(dynamic_cast<CNvAlsaAudioOutputDeviceInfo*>(info), nullptr);
    EXPECT_EQ(GetAudioOutputPreferredFormat(info), Format(2, 16, 44100));
    std::vector<int32_t> rates, sizes;
    GetAudioOutputSupportedSampleRates(info, &rates);
    GetAudioOutputSupportedSampleSizes(info, &sizes);
    EXPECT_EQ(rates, (std::vector<int32_t>{11025, 22050, 44100, 48000, 96000}));
    // The list is narrower than what can be opened: 32-bit float is played through the same device
    // above but is not described here.
    EXPECT_EQ(sizes, (std::vector<int32_t>{8, 16}));
    info->Release();
}

// Run under a configuration whose "default" names a card that does not exist.
TEST(AlsaMissingCard, FactoryAndDescriptionFallBackToTheSilentDevice)
{
    // As in a process that has not tried the device yet.
    CScopedGlobal<std::set<std::string>> fresh(NvAlsaReportedFallbacks, NvSetAlsaReportedFallbacks, {});
    // Must be in place before the device is first tried, since the single message is printed at
    // that moment.
    CapturedStderr captured;
    CNvComPtr<INvAudioOutputFactory> factory;
    NvCreateAudioOutputFactory(factory.ReleaseAndGetAddressOf());
    CNvComPtr<INvAudioOutput> device;
    // Falling back still counts as success, so callers have to look at the device type to notice
    // it.
    ASSERT_EQ(factory->CreateAudioOutput(Format(2, 16, 44100), device.ReleaseAndGetAddressOf()), 0);
    EXPECT_NE(dynamic_cast<CNvSilentAudioOutput*>(device.Get()), nullptr);
    QByteArray log = captured.Take();
    // alsa-lib's own messages are kept out; the engine says it in one line.
    EXPECT_EQ(log.count('\n'), 1) << log.constData();
    EXPECT_TRUE(log.contains("Audio device \"default\" cannot be opened due to ")) << log.constData();
    EXPECT_TRUE(log.contains("audio plays on the silent device")) << log.constData();

    // Said once per process: every later open falls back just as well, without a word.
    for (int i = 0; i < 2; ++i) {
        CNvComPtr<INvAudioOutput> again;
        ASSERT_EQ(factory->CreateAudioOutput(Format(2, 16, 44100), again.ReleaseAndGetAddressOf()), 0);
        EXPECT_NE(dynamic_cast<CNvSilentAudioOutput*>(again.Get()), nullptr);
    }
    EXPECT_FALSE(NvIsDefaultAlsaDeviceAvailable());
    // Take also empties the capture, so the line read above is not seen again and whatever appears
    // now was printed by the later attempts.
    log = captured.Take();
    EXPECT_TRUE(log.isEmpty()) << log.constData();

    ASSERT_TRUE(device->Open());
    const std::vector<char> bytes = Bytes(7056);
    // 7056 bytes are one period of 40 ms at 44.1 kHz (1764 frames of 4 bytes), so right after the
    // write they still count as queued in full.
    EXPECT_EQ(device->Write(bytes.data(), 7056), 7056);
    EXPECT_EQ(device->GetQueuedBytes(), 7056);

    CNvAbstractAudioOutputDeviceInfo* info = nullptr;
    GetDefaultAudioOutputDeviceInfo(&info);
    ASSERT_NE(info, nullptr);
    EXPECT_NE(dynamic_cast<CNvSilentAudioOutputDeviceInfo*>(info), nullptr);
    std::vector<int32_t> rates, sizes;
    info->GetSupportedSampleRates(&rates);
    info->GetSupportedSampleSizes(&sizes);
    // The silent description names one rate and one size, unlike the longer lists of the ALSA one.
    EXPECT_EQ(rates, std::vector<int32_t>{44100});
    EXPECT_EQ(sizes, std::vector<int32_t>{16});
    info->Release();
    log = captured.Take();
    EXPECT_TRUE(log.isEmpty()) << log.constData();
}
