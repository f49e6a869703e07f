#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/media/readers/nv_ffmpeg_audio_reader.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace vantrel::test;

namespace {

// Two FLAC streams told apart by their format: mono 44.1 kHz first, stereo 48 kHz second.
QStringList TwoStreamArguments(double seconds)
{
    const QString d = QString::number(seconds);
    return {"-f",    "lavfi", "-i",   "sine=frequency=440:sample_rate=44100:duration=" + d,
            "-f",    "lavfi", "-i",   "sine=frequency=1000:sample_rate=48000:duration=" + d,
            "-map",  "0:a",   "-map", "1:a",
            "-ac:1", "2",     "-c:a", "flac"};
}

struct SBlock
{
    NvResult result = NV_E_FAIL;
    int64_t time = -1;
    int32_t samples = 0;
    int32_t rate = 0;
    int32_t channels = 0;
};

SBlock Read(INvAudioFileReader* reader)
{
    SBlock block;
    INvAudioSamples* samples = nullptr;
    block.result = reader->ReadSamples(&samples, 0);
    if (samples) {
        block.time = samples->GetStreamTime();
        block.samples = samples->GetActualSampleCount();
        block.rate = samples->GetSampleRate();
        block.channels = samples->GetChannelCount();
        samples->Release();
    }
    return block;
}

class ReaderAudio : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(NvCreateFFmpegAudioReaderFactory(nullptr, &m_factory), NV_NOERROR); }
    void TearDown() override
    {
        if (m_factory)
            m_factory->Release();
    }
    INvAudioFileReader* Open(const QString& path, int32_t index = -1)
    {
        INvAudioFileReader* reader = nullptr;
        EXPECT_EQ(m_factory->CreateReader(path, nullptr, index, &reader), NV_NOERROR) << path.toStdString();
        return reader;
    }
    INvAudioFileReaderFactory* m_factory = nullptr;
};

} // namespace

TEST_F(ReaderAudio, ChosenStreamIsRead)
{
    const QString path = MediaFixture(TwoStreamArguments(1.0), "reader_two_streams.mkv");
    ASSERT_FALSE(path.isEmpty());
    const struct
    {
        int32_t index;
        int32_t rate;
        int32_t channels;
        bool fallback;
    } rows[] = {{0, 44100, 1, false}, {1, 48000, 2, false}, {-1, 44100, 1, false}, {5, 44100, 1, true}};
    for (const auto& row : rows) {
        CapturedStderr captured;
        INvAudioFileReader* reader = Open(path, row.index);
        ASSERT_TRUE(reader) << row.index;
        EXPECT_EQ(
            captured.Take().contains("Select audio stream index(5) in invalid, fallback to default stream!"),
            row.fallback);
        EXPECT_TRUE(reader->IsOpened());
        SNvAudioStreamInfo info = {};
        ASSERT_EQ(reader->GetStreamInfo(&info), NV_NOERROR);
        EXPECT_EQ(info.sampleRate, row.rate);
        EXPECT_EQ(info.channelCount, row.channels);
        EXPECT_NEAR(double(info.duration), 1000000.0, 30000.0);
        const SBlock block = Read(reader);
        ASSERT_EQ(block.result, NV_NOERROR);
        EXPECT_EQ(block.rate, row.rate);
        EXPECT_EQ(block.channels, row.channels);
        reader->SetEndTime(123);
        EXPECT_EQ(reader->GetEndTime(), 123);
        reader->Release();
    }
}

TEST_F(ReaderAudio, BlockTimesAddUpAndTheEndIsHeld)
{
    const QString path = MediaFixture(
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:a", "pcm_s16le"},
        "reader_2s.wav");
    INvAudioFileReader* reader = Open(path);
    ASSERT_TRUE(reader);
    int64_t total = 0;
    int blocks = 0;
    for (;;) {
        const SBlock block = Read(reader);
        if (block.result != NV_NOERROR) {
            EXPECT_EQ(block.result, NV_E_END_OF_STREAM);
            break;
        }
        // Every block starts where the samples before it end.
        EXPECT_EQ(block.time, (total * 1000000 + 24000) / 48000) << blocks; // rounded to nearest
        total += block.samples;
        ++blocks;
        ASSERT_LT(blocks, 10000);
    }
    EXPECT_EQ(total, 96000);
    EXPECT_GT(blocks, 1);
    EXPECT_EQ(Read(reader).result, NV_E_END_OF_STREAM);
    EXPECT_EQ(Read(reader).result, NV_E_END_OF_STREAM);

    // A seek leaves the end; one past the end lands half a second before it.
    ASSERT_EQ(reader->Seek(500000, 0), NV_NOERROR);
    SBlock block = Read(reader);
    EXPECT_EQ(block.time, 500000);
    ASSERT_EQ(reader->Seek(9000000, 0), NV_NOERROR);
    block = Read(reader);
    EXPECT_EQ(block.time, 1500000);
    reader->Release();
}

TEST_F(ReaderAudio, LateStreamsAreStampedInClipTime)
{
    QStringList late = TwoStreamArguments(1.0);
    late << "-output_ts_offset"
         << "12";
    INvAudioFileReader* reader = Open(MediaFixture(late, "reader_audio_at12.mkv"), 0);
    ASSERT_TRUE(reader);
    EXPECT_EQ(static_cast<CNvFFmpegAudioReader*>(reader)->StartOffset(), 12000000);
    // Without a seek the first block is the start of the clip, and the second follows it.
    SBlock first = Read(reader);
    ASSERT_EQ(first.result, NV_NOERROR);
    EXPECT_EQ(first.time, 0);
    SBlock second = Read(reader);
    EXPECT_EQ(second.time, (int64_t(first.samples) * 1000000 + 22050) / 44100);
    ASSERT_EQ(reader->Seek(0, 0), NV_NOERROR);
    EXPECT_EQ(Read(reader).time, 0);
    reader->Release();

    // A start within ten seconds is kept as it is, with and without a seek.
    QStringList early = TwoStreamArguments(1.0);
    early << "-output_ts_offset"
          << "2";
    reader = Open(MediaFixture(early, "reader_audio_at2.mkv"), 0);
    ASSERT_TRUE(reader);
    EXPECT_EQ(Read(reader).time, 2000000);
    ASSERT_EQ(reader->Seek(0, 0), NV_NOERROR);
    EXPECT_EQ(Read(reader).time, 2000000);
    reader->Release();
}

TEST_F(ReaderAudio, OpenFailures)
{
    INvAudioFileReader* reader = reinterpret_cast<INvAudioFileReader*>(1);
    EXPECT_EQ(m_factory->CreateReader("x.wav", nullptr, 0, nullptr), NV_E_NULL_POINTER);
    {
        // A record without sound fails before the file is touched.
        SNvAVFileInfo silent = {};
        CapturedStderr captured;
        EXPECT_EQ(m_factory->CreateReader(QDir::temp().filePath("missing.wav"), &silent, 0, &reader),
                  NV_E_FAIL);
        EXPECT_EQ(reader, nullptr);
        const QByteArray log = captured.Take();
        EXPECT_TRUE(log.contains("missing.wav doesn't contain an audio stream!"));
        EXPECT_FALSE(log.contains("avformat_open_input"));
    }
    {
        CapturedStderr captured;
        const QString video = MediaFixture({"-f", "lavfi", "-i", "testsrc2=s=64x48:d=0.5", "-c:v", "libx264"},
                                           "reader_silent.mp4");
        EXPECT_EQ(m_factory->CreateReader(video, nullptr, -1, &reader), NV_E_FAIL);
        EXPECT_EQ(reader, nullptr);
    }
}

TEST_F(ReaderAudio, DamagedFilesDecodeAsFarAsTheyGo)
{
    const QString path = MediaFixture(
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "libmp3lame", "-b:a", "64k"},
        "reader_2s.mp3");
    const QByteArray original = ReadFileBytes(path);
    ASSERT_GT(original.size(), 4096);
    const QString dir = MakeTempDir("reader_audio_damaged");
    ASSERT_TRUE(WriteFileBytes(dir + "/flipped.mp3", WithFlippedBytes(original, 1024, 61)));
    ASSERT_TRUE(WriteFileBytes(dir + "/truncated.mp3", original.left(original.size() / 2)));
    for (const QString& damaged : {dir + "/flipped.mp3", dir + "/truncated.mp3"}) {
        CapturedStderr captured;
        INvAudioFileReader* reader = nullptr;
        if (m_factory->CreateReader(damaged, nullptr, -1, &reader) != NV_NOERROR)
            continue;
        int blocks = 0;
        NvResult result = NV_NOERROR;
        while (blocks < 100000 && result == NV_NOERROR) {
            result = Read(reader).result;
            ++blocks;
        }
        EXPECT_EQ(result, NV_E_END_OF_STREAM) << damaged.toStdString();
        reader->Seek(1000000, 0);
        reader->Release();
    }
}

namespace {

struct SRun
{
    std::vector<int64_t> times;
    int64_t samples = 0;
};

// Every block from where the reader stands to the end of the stream.
SRun ReadToEnd(INvAudioFileReader* reader)
{
    SRun run;
    for (int blocks = 0; blocks < 100000; ++blocks) {
        const SBlock block = Read(reader);
        if (block.result != NV_NOERROR) {
            EXPECT_EQ(block.result, NV_E_END_OF_STREAM);
            break;
        }
        run.times.push_back(block.time);
        run.samples += block.samples;
    }
    return run;
}

} // namespace

// Codecs with priming samples (MP3's encoder delay, Opus's pre-skip) drop them in the decoder; the
// blocks left must carry the same times and the same samples whether or not the caller seeks to 0
// first, and the first block starts where the stream says it starts. Beside a video stream, Opus in
// WebM starts before the first picture (at minus its pre-skip): a seek to 0 must still reach its
// first packet.
TEST_F(ReaderAudio, PrimingSamplesShiftTimesAlikeWithAndWithoutASeek)
{
    const QStringList video = {"-f",        "lavfi",  "-i",        "testsrc2=s=64x48:r=25:d=2",
                               "-c:v",      "libvpx", "-deadline", "realtime",
                               "-cpu-used", "8"};
    const struct
    {
        const char* name;
        QStringList codec;
        int rate;
        int64_t firstTime; // µs
        int64_t samples;   // all of them, or -1: two seconds' worth, give or take a codec frame
    } rows[] = {
        // The MP3 demuxer starts the stream after the encoder delay: 1105 samples at 44.1 kHz.
        {"priming.mp3", {"-c:a", "libmp3lame", "-b:a", "64k"}, 44100, 25057, -1},
        {"priming.webm", {"-c:a", "libopus", "-b:a", "48k"}, 48000, 0, -1},
        {"priming.m4a", {"-c:a", "aac"}, 44100, 0, -1},
        {"priming_with_video.webm", video + QStringList{"-c:a", "libopus", "-b:a", "48k"}, 48000, 0, 96000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QString error;
        const QString path =
            MediaFixture(QStringList{"-f", "lavfi", "-i",
                                     QString("sine=frequency=440:sample_rate=%1:duration=2").arg(row.rate)} +
                             row.codec,
                         row.name, &error);
        ASSERT_FALSE(path.isEmpty()) << error.toStdString();

        INvAudioFileReader* plain = Open(path);
        ASSERT_TRUE(plain);
        const SRun unsought = ReadToEnd(plain);
        plain->Release();

        INvAudioFileReader* sought = Open(path);
        ASSERT_TRUE(sought);
        ASSERT_EQ(sought->Seek(0, 0), NV_NOERROR);
        const SRun fromZero = ReadToEnd(sought);
        // A second seek to 0 after reading everything finds the same start again.
        ASSERT_EQ(sought->Seek(0, 0), NV_NOERROR);
        const SRun again = ReadToEnd(sought);
        sought->Release();

        ASSERT_FALSE(unsought.times.empty());
        EXPECT_NEAR(double(unsought.times.front()), double(row.firstTime), 1.0);
        // Two seconds of sound, give or take the codec's last partly filled frame.
        if (row.samples >= 0)
            EXPECT_EQ(unsought.samples, row.samples);
        else
            EXPECT_NEAR(double(unsought.samples), 2.0 * row.rate, 1152.0);
        EXPECT_EQ(fromZero.samples, unsought.samples);
        EXPECT_EQ(fromZero.times, unsought.times);
        EXPECT_EQ(again.samples, unsought.samples);
        EXPECT_EQ(again.times, unsought.times);
    }
}

namespace {

// The largest sample of a block's first channel, as a fraction of full scale.
double PeakOf(INvAudioSamples* samples)
{
    SNvAudioSamplesPlanes planes{};
    if (NV_FAILED(samples->GetPlanes(&planes)) || !planes.planes[0])
        return 0.0;
    const int32_t format = samples->GetSampleFormat();
    const int32_t stride =
        (format == NV_SAMPLEFMT_S16 || format == NV_SAMPLEFMT_FLT) ? samples->GetChannelCount() : 1;
    double peak = 0.0;
    for (int32_t i = 0; i < samples->GetActualSampleCount(); ++i) {
        double v = 0.0;
        if (format == NV_SAMPLEFMT_S16 || format == NV_SAMPLEFMT_S16P)
            v = reinterpret_cast<const int16_t*>(planes.planes[0])[i * stride] / 32768.0;
        else if (format == NV_SAMPLEFMT_FLT || format == NV_SAMPLEFMT_FLTP)
            v = reinterpret_cast<const float*>(planes.planes[0])[i * stride];
        peak = std::max(peak, std::fabs(v));
    }
    return peak;
}

// The first channel of the blocks the reader hands out from where it stands, placed by the blocks'
// times: `count` samples from sample `from` on (NaN where no block put one).
std::vector<float> FirstChannelFrom(INvAudioFileReader* reader, int64_t from, int count, int rate)
{
    std::vector<float> out(size_t(count), std::nanf(""));
    for (int blocks = 0; blocks < 100; ++blocks) {
        INvAudioSamples* samples = nullptr;
        if (reader->ReadSamples(&samples, 0) != NV_NOERROR || !samples)
            break;
        SNvAudioSamplesPlanes planes = {};
        const int64_t first = (samples->GetStreamTime() * rate + 500000) / 1000000;
        const int n = samples->GetActualSampleCount();
        const int32_t format = samples->GetSampleFormat();
        const int channels = samples->GetChannelCount();
        if (samples->GetPlanes(&planes) == NV_NOERROR && planes.planes[0]) {
            for (int i = 0; i < n; ++i) {
                const int64_t at = first + i - from;
                if (at < 0 || at >= count)
                    continue;
                float v = std::nanf("");
                if (format == NV_SAMPLEFMT_FLTP)
                    v = reinterpret_cast<const float*>(planes.planes[0])[i];
                else if (format == NV_SAMPLEFMT_FLT)
                    v = reinterpret_cast<const float*>(planes.planes[0])[size_t(i) * channels];
                else if (format == NV_SAMPLEFMT_S16P)
                    v = reinterpret_cast<const int16_t*>(planes.planes[0])[i] / 32768.0f;
                else if (format == NV_SAMPLEFMT_S16)
                    v = reinterpret_cast<const int16_t*>(planes.planes[0])[size_t(i) * channels] / 32768.0f;
                out[size_t(at)] = v;
            }
        }
        samples->Release();
        if (first + n - from >= count)
            break;
    }
    return out;
}

} // namespace

// DV makes its sound stream only once it reads the first picture's audio blocks: the probe and the
// reader (opened with and without the probe's record) still find it and read the tone.
TEST_F(ReaderAudio, DvSoundIsFoundAndRead)
{
    const QString path =
        RequiredMediaFixture({"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25:duration=2", "-f", "lavfi",
                              "-i", "sine=frequency=1000:duration=2", "-target", "pal-dv", "-shortest"},
                             "reader_sound.dv");
    ASSERT_FALSE(path.isEmpty());
    SNvAVFileInfo info{};
    CNvString error;
    ASSERT_TRUE(NvGetAVFileInfo(path, &info, 0, 0, &error)) << error.toStdString();
    ASSERT_EQ(info.audioStreamCount, 1);
    EXPECT_EQ(info.audioStreams[0].sampleRate, 48000);
    EXPECT_EQ(info.videoStreamCount, 1);
    const SNvAVFileInfo* probed = &info;
    for (const SNvAVFileInfo* given : {static_cast<const SNvAVFileInfo*>(nullptr), probed}) {
        INvAudioFileReader* reader = nullptr;
        ASSERT_EQ(m_factory->CreateReader(path, given, -1, &reader), NV_NOERROR)
            << (given ? "probed" : "alone");
        int64_t total = 0;
        double peak = 0.0;
        for (int i = 0; i < 1000; ++i) {
            INvAudioSamples* samples = nullptr;
            if (reader->ReadSamples(&samples, 0) != NV_NOERROR || !samples)
                break;
            total += samples->GetActualSampleCount();
            peak = std::max(peak, PeakOf(samples));
            samples->Release();
        }
        reader->Release();
        EXPECT_GT(total, 48000 * 19 / 10) << (given ? "probed" : "alone");
        EXPECT_GT(peak, 0.05) << "the tone, not silence";
    }
}

// A seek lands early enough for the decoder to rebuild the first samples as the whole file's decode
// has them: AAC's first block after its priming overlaps the priming block, so a seek that skipped
// the priming block handed out about 450 zeroed samples first.
TEST_F(ReaderAudio, SeeksAnswerTheSourcesOwnFirstSamples)
{
    const struct
    {
        const char* name;
        QStringList codec;
    } rows[] = {
        {"seek_samples.m4a", {"-c:a", "aac", "-b:a", "128k"}},
        {"seek_samples.mp4", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=2", "-c:v", "libx264", "-c:a", "aac"}},
        // Ogg keeps Opus's times in samples (WebM rounds them to milliseconds).
        {"seek_samples.opus", {"-c:a", "libopus", "-b:a", "64k"}},
    };
    constexpr int kRate = 48000;
    constexpr int kCount = 2048;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = RequiredMediaFixture(
            QStringList{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"} + row.codec,
            row.name);
        ASSERT_FALSE(path.isEmpty());
        const std::vector<float> whole = DecodeFileFirstAudioChannel(path, 60000);
        ASSERT_GT(whole.size(), size_t(kRate));
        INvAudioFileReader* reader = Open(path);
        ASSERT_TRUE(reader);
        // At the start, again at the start after reading on, and in the middle of a codec frame.
        for (int64_t seekTo : {int64_t(0), int64_t(0), int64_t(1010000)}) {
            SCOPED_TRACE(seekTo);
            ASSERT_EQ(reader->Seek(seekTo, 0), NV_NOERROR);
            const int64_t from = seekTo * kRate / 1000000;
            const std::vector<float> got = FirstChannelFrom(reader, from, kCount, kRate);
            double worst = 0;
            int worstAt = -1;
            for (int i = 0; i < kCount; ++i) {
                const double d = std::isnan(got[size_t(i)]) ? 1.0 : std::abs(got[size_t(i)] - whole[size_t(from + i)]);
                if (d > worst) {
                    worst = d;
                    worstAt = i;
                }
            }
            EXPECT_LT(worst, 1e-3) << "at sample " << worstAt;
        }
        reader->Release();
    }
}

// An MXF whole and cut short (its header and first second kept, its index and footer lost): a seek
// to the start, and one a little into the sound, answer sound from there on, as reading from the
// open does.
TEST_F(ReaderAudio, SeeksInAWholeAndACutMxfAnswerItsSound)
{
    const QString whole =
        MediaFixture({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=3", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "mpeg2video", "-b:v", "8M",
                      "-c:a", "pcm_s16le"},
                     "reader_audio_source.mxf");
    ASSERT_FALSE(whole.isEmpty());
    const QByteArray bytes = ReadFileBytes(whole);
    ASSERT_GT(bytes.size(), 1500000);
    const QString cut = MakeTempDir("reader_audio_cut_mxf") + "/cut.mxf";
    ASSERT_TRUE(WriteFileBytes(cut, bytes.left(bytes.size() / 2)));

    for (const QString& path : {whole, cut}) {
        SCOPED_TRACE(path.toStdString());
        CapturedStderr captured; // the cut file's damage and failed seeks are logged
        INvAudioFileReader* reader = Open(path);
        ASSERT_NE(reader, nullptr);
        for (int64_t time : {int64_t(0), int64_t(200000), int64_t(0)}) {
            SCOPED_TRACE(time);
            ASSERT_EQ(reader->Seek(time, 0), NV_NOERROR) << captured.Take().toStdString();
            int64_t heard = 0;
            SBlock block = Read(reader);
            ASSERT_EQ(block.result, NV_NOERROR);
            EXPECT_NEAR(double(block.time), double(time), 25000.0);
            for (int i = 0; i < 20 && block.result == NV_NOERROR; ++i) {
                heard += block.samples;
                block = Read(reader);
            }
            EXPECT_GE(heard, 4800) << "at least a tenth of a second of sound";
        }
        reader->Release();
    }
}
