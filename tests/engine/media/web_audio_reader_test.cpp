/*
 * Runs the web audio reader against short AAC tones that a local HTTP server hands out as playlist
 * slices. The usual path is Tone or MediaFixture to make a file, MediaSliceFixtures to cut it,
 * Publish to serve the pieces and write the playlist, and Open to get a reader from the factory.
 * Seeks and reads then run through RunOnWorker with the manager that owns the downloads, and the
 * results come back as SBlock values for the test thread to check. The tests cover timing across
 * slices, requests made ahead, short last packets, undecodable data and refused input.
 */
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/media/web/nv_web_audio_reader.h"
#include "engine/media/web/nv_web_reader_manager.h"
#include "tests/engine/media/web_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

using namespace vantrel::test;

namespace {

// Plain copy of one ReadSamples outcome, so the samples object can be released at once and results
// can leave the worker. Times are in microseconds.
struct SBlock
{
    NvResult result = NV_E_FAIL;
    int32_t samples = 0;
    int64_t time = 0;
};

// Reads one block and releases it here, so callers own nothing. When no samples come back, only
// the result is meaningful and the count and time stay 0.
SBlock Read(INvAudioFileReader* reader, int32_t flags = 0)
{
    INvAudioSamples* samples = nullptr;
    SBlock block;
    block.result = reader->ReadSamples(&samples, flags);
    // Tests the pointer and not the result, so a success without samples would show up as a count
    // of 0.
    if (samples) {
        block.samples = samples->GetActualSampleCount();
        block.time = samples->GetStreamTime();
        samples->Release();
    }
    return block;
}

// Makes a stereo AAC sine tone. The default 1.95 seconds, cut at 1.0, gives one full slice and one
// slightly shorter one, hence the checks for two slices.
QString Tone(const QString& name, int sampleRate = 44100, double seconds = 1.95, const QStringList& extra = {})
{
    QString error;
    const QString path = MediaFixture(QStringList{"-f", "lavfi", "-i",
                                                  QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2")
                                                      .arg(sampleRate)
                                                      .arg(seconds),
                                                  "-ac", "2", "-c:a", "aac"} +
                                          extra,
                                      name, &error);
    // ASSERT macros need a void function, so a failure is only recorded here and the empty path
    // goes back to the caller.
    if (path.isEmpty())
        ADD_FAILURE() << error.toStdString();
    return path;
}

// Gives each test its own server, manager and factory, so request counts start from zero.
class WebAudio : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Start());
        m_manager = std::make_unique<CNvWebReaderManager>(FastWebSettings());
        NvCreateWebAudioReaderFactory(m_manager.get(), &m_factory);
        ASSERT_TRUE(m_factory);
    }
    void TearDown() override
    {
        // The factory was created with a raw pointer to the manager, so it goes first.
        m_factory->Release();
        m_manager.reset();
    }

    // Serves the slices as prefix/seg-0, seg-1 and so on, and returns the path of a playlist that
    // lists them with equal lengths. The sample rate is only what the header claims; it is not
    // taken from the files.
    QString Publish(const QStringList& slices, const QString& prefix, double seconds = 1.0, int sampleRate = 44100)
    {
        QList<SWebSliceLine> lines;
        for (int i = 0; i < slices.size(); ++i) {
            // The real suffix is kept, so a playlist may mix .ts and .mkv slices.
            const QString name = QStringLiteral("seg-%1.%2").arg(i).arg(QFileInfo(slices[i]).suffix());
            m_server.ServeBytes(prefix + "/" + name, ReadFileBytes(slices[i]));
            lines.append({name, seconds});
        }
        // The header duration is in milliseconds and nominal: two slices of 1.0 give 2000, even
        // when the tone lasts 1950.
        const QStringList header = {"#EXT-X-KORVEL-MEDIA-TYPE:audio",
                                    "#EXT-X-KORVEL-DURATION:" + QString::number(int(slices.size() * seconds * 1000)),
                                    "#EXT-X-KORVEL-SAMPLERATE:" + QString::number(sampleRate),
                                    "#EXT-X-KORVEL-CHANNELCOUNT:2"};
        return WriteWebPlaylist(header, m_server.Url(prefix), "audio1", lines);
    }

    // Returns a reader the caller must release, or null after a recorded failure, so callers check
    // it before use.
    INvAudioFileReader* Open(const QString& playlist, int32_t selector = -1)
    {
        INvAudioFileReader* reader = nullptr;
        EXPECT_EQ(m_factory->CreateReader(playlist, nullptr, selector, &reader), NV_NOERROR);
        return reader;
    }

    HttpTestServer m_server;
    std::unique_ptr<CNvWebReaderManager> m_manager;
    INvAudioFileReaderFactory* m_factory = nullptr;
};

} // namespace

TEST_F(WebAudio, BlocksRunContinuouslyAcrossSlices)
{
    for (const QString& extension : {QStringLiteral("ts"), QStringLiteral("mkv")}) {
        QString error;
        const QStringList slices = MediaSliceFixtures(Tone("web_tone.mp4"), 1.0, extension, false, &error);
        ASSERT_EQ(slices.size(), 2) << error.toStdString();
        INvAudioFileReader* reader = Open(Publish(slices, "/a-" + extension));
        ASSERT_TRUE(reader);
        EXPECT_TRUE(reader->IsOpened());
        const std::vector<SBlock> blocks = RunOnWorker<std::vector<SBlock>>(m_manager.get(), [&] {
            std::vector<SBlock> out;
            // A failed seek leaves the list empty, which the size check below reports.
            if (reader->Seek(0, 0) != NV_NOERROR)
                return out;
            for (;;) {
                out.push_back(Read(reader));
                // Stops at the first result other than success, which stays in the list as its
                // last entry. The cap keeps a reader that never ends from hanging the test.
                if (out.back().result != NV_NOERROR || out.size() > 400)
                    break;
            }
            return out;
        });
        // 1.95 s is 85995 samples, or about 84 AAC frames of 1024.
        ASSERT_GT(blocks.size(), 80u) << extension.toStdString();
        EXPECT_EQ(blocks.back().result, NV_E_END_OF_STREAM);
        int64_t samples = 0;
        const int64_t base = blocks.front().time;
        // 30 ms leaves room for one AAC frame of encoder delay, about 23.2 ms.
        EXPECT_LT(std::llabs(base), 30000);
        for (size_t i = 0; i + 1 < blocks.size(); ++i) {
            ASSERT_EQ(blocks[i].result, NV_NOERROR);
            // The expected time comes from the running sample total, so rounding does not add up:
            // 1024 samples give 23220 µs and 2048 give 46440. A gap or overlap where the slices
            // meet would shift every later block.
            EXPECT_EQ(blocks[i].time, base + av_rescale_q(samples, {1, 44100}, {1, 1000000})) << i;
            samples += blocks[i].samples;
        }
        // Two AAC frames of tolerance cover encoder delay and padding.
        EXPECT_NEAR(double(samples), 1.95 * 44100, 2048.0) << extension.toStdString();
        reader->Release();
    }
}

TEST_F(WebAudio, SeeksLandInTheRightSliceAndMatroskaSeeksByTime)
{
    QString error;
    const QStringList slices = MediaSliceFixtures(Tone("web_tone.mp4"), 1.0, "mkv", false, &error);
    ASSERT_EQ(slices.size(), 2);
    INvAudioFileReader* reader = Open(Publish(slices, "/m"));
    ASSERT_TRUE(reader);
    const SBlock block = RunOnWorker<SBlock>(m_manager.get(), [&] {
        // 1.5 s lies half a second into the second slice; the returned time must be on the
        // playlist's timeline, not the slice's own.
        reader->Seek(1500000, 0);
        return Read(reader);
    });
    EXPECT_EQ(block.result, NV_NOERROR);
    EXPECT_GE(block.time, 1400000);
    EXPECT_LE(block.time, 1510000);
    SNvAudioStreamInfo info = {};
    EXPECT_EQ(reader->GetStreamInfo(nullptr), NV_E_NULL_POINTER);
    reader->SetEndTime(123);
    EXPECT_EQ(reader->GetEndTime(), 123);
    reader->Release();

    // A selector beyond the streams answers the first stream's record.
    reader = Open(Publish(slices, "/m3"), 3);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->GetStreamInfo(&info), NV_NOERROR);
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.channelCount, 2);
    reader->Release();
}

// Flag 1 on both Seek and ReadSamples keeps the reader to the slice it needs.
TEST_F(WebAudio, FlagOneNeverAsksForTheNextSliceAhead)
{
    QString error;
    const QStringList slices = MediaSliceFixtures(Tone("web_tone.mp4"), 1.0, "ts", false, &error);
    ASSERT_EQ(slices.size(), 2);
    INvAudioFileReader* reader = Open(Publish(slices, "/f"));
    ASSERT_TRUE(reader);
    RunOnWorker<int>(m_manager.get(), [&] {
        reader->Seek(0, 1);
        // Ten blocks of 1024 samples are about 232 ms, well inside slice 0, so reading itself
        // never needs slice 1.
        for (int i = 0; i < 10; ++i)
            Read(reader, 1);
        return 0;
    });
    // Gives an unwanted request time to reach the server before the zero count is checked.
    SpinFor(50);
    EXPECT_EQ(m_server.RequestCount("/f/seg-0.ts"), 1);
    EXPECT_EQ(m_server.RequestCount("/f/seg-1.ts"), 0);
    // The same position without the flag is enough to fetch slice 1; no read follows.
    RunOnWorker<int>(m_manager.get(), [&] { return reader->Seek(0, 0); });
    EXPECT_TRUE(SpinUntil([&] { return m_server.RequestCount("/f/seg-1.ts") == 1; }));
    reader->Release();
}

// 44343 samples are 43 full AAC frames of 1024 and 311 over, so the last packet is short and its
// padding must not be handed out.
TEST_F(WebAudio, AacTailsKeepOnlyTheRealSamples)
{
    QString error;
    const QString tail = MediaFixture({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-af",
                                       "atrim=end_sample=44343", "-ac", "2", "-c:a", "aac"},
                                      "web_tail.mp4", &error);
    ASSERT_FALSE(tail.isEmpty()) << error.toStdString();
    // The last packet's real length, as the container says.
    AVFormatContext* input = nullptr;
    ASSERT_EQ(avformat_open_input(&input, tail.toUtf8().constData(), nullptr, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    int64_t lastDuration = 0;
    while (av_read_frame(input, packet) >= 0) {
        // The file has a single stream, so the value left after the loop belongs to its last
        // packet, converted to samples.
        lastDuration = av_rescale_q(packet->duration, input->streams[packet->stream_index]->time_base, {1, 44100});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    ASSERT_GT(lastDuration, 0);
    // A full last packet would make the comparison below prove nothing.
    ASSERT_LT(lastDuration, 1024);

    INvAudioFileReader* reader = Open(Publish({tail}, "/t", 1.005));
    ASSERT_TRUE(reader);
    const std::vector<SBlock> blocks = RunOnWorker<std::vector<SBlock>>(m_manager.get(), [&] {
        std::vector<SBlock> out;
        reader->Seek(0, 0);
        for (int i = 0; i < 100; ++i) {
            out.push_back(Read(reader));
            if (out.back().result != NV_NOERROR)
                break;
        }
        return out;
    });
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks.back().result, NV_E_END_OF_STREAM);
    // The last entry is the end of stream, so the final real block is the one before it.
    EXPECT_EQ(blocks[blocks.size() - 2].samples, lastDuration);
    reader->Release();
}

TEST_F(WebAudio, ASeekThatFoundNothingStillLetsReadsGoOn)
{
    // Slice 0's frames after its first few cannot be decoded: in its MPEG-TS packets every later
    // ADTS frame keeps its header but gets a payload the decoder refuses (the first frames stay for
    // probing).
    QString error;
    const QString good = MediaFixture({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-ac",
                                       "2", "-c:a", "aac"},
                                      "web_tone_2s.ts", &error);
    ASSERT_FALSE(good.isEmpty()) << error.toStdString();
    QByteArray bytes = ReadFileBytes(good);
    int frameOffset = 0;
    int frameLength = 7;
    int frames = 0;
    // Frame state lives outside the packet loop because an ADTS frame, even its header, can span
    // several TS packets.
    uint8_t header[7] = {};
    for (int packet = 0; packet + 188 <= bytes.size(); packet += 188) {
        auto* p = reinterpret_cast<uint8_t*>(bytes.data() + packet);
        // The PID is 13 bits: the low five of byte 1, then byte 2.
        const int pid = ((p[1] & 0x1f) << 8) | p[2];
        if (p[0] != 0x47 || pid != 0x100 || !(p[3] & 0x10))
            continue;
        int at = 4;
        // Skips the adaptation field and its length byte: a length of 7 puts the payload at 4 + 1
        // + 7 = 12.
        if (p[3] & 0x20)
            at += 1 + p[4];
        if ((p[1] & 0x40) && at + 9 <= 188)
            at += 9 + p[at + 8]; // the PES header
        for (; at < 188; ++at) {
            if (frameOffset < 7) {
                header[frameOffset] = p[at];
                // The 13-bit frame length is spread over bytes 3 to 5: 0x80, 0x2e, 0x7f give 0 +
                // 368 + 3 = 371, header included.
                if (frameOffset == 6)
                    frameLength = std::max(7, ((header[3] & 3) << 11) | (header[4] << 3) | (header[5] >> 5));
            } else if (frames >= 2) {
                // A single channel element with a tag the stereo layout does not have: refused.
                p[at] = frameOffset == 7 ? 0x0a : 0x00;
            }
            // The next header may start in this same packet, so parsing continues with the
            // following byte.
            if (++frameOffset >= frameLength && frameOffset >= 7) {
                frameOffset = 0;
                frameLength = 7;
                ++frames;
            }
        }
    }
    const QString brokenTs = MakeTempDir("ts") + "/broken.ts";
    ASSERT_TRUE(WriteFileBytes(brokenTs, bytes));
    // In Matroska with short clusters, so a seek lands close to its time, past the good frames.
    const QString broken =
        MediaFixture({"-i", brokenTs, "-c", "copy", "-cluster_time_limit", "100"}, "web_broken.mkv", &error);
    ASSERT_FALSE(broken.isEmpty()) << error.toStdString();
    // Two seconds each, so a seek to 1.5 s falls in the broken slice and the good one follows it.
    INvAudioFileReader* reader = Open(Publish({broken, good}, "/b", 2.0));
    ASSERT_TRUE(reader);
    const std::vector<SBlock> blocks = RunOnWorker<std::vector<SBlock>>(m_manager.get(), [&] {
        std::vector<SBlock> out;
        // The seek's own result takes entry 0; the reads start at entry 1.
        out.push_back({reader->Seek(1500000, 0), 0, 0});
        for (int i = 0; i < 3; ++i)
            out.push_back(Read(reader));
        return out;
    });
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].result, NV_E_END_OF_STREAM); // the seek found no frame after it in slice 0
    EXPECT_EQ(blocks[1].result, NV_NOERROR);
    EXPECT_GT(blocks[1].samples, 0); // never success without samples
    EXPECT_GT(blocks[2].samples, 0);
    reader->Release();
}

TEST_F(WebAudio, MismatchedSlicesAndNonAudioPlaylistsFail)
{
    QString error;
    const QStringList slices = MediaSliceFixtures(Tone("web_tone48.mp4", 48000), 1.0, "ts", false, &error);
    ASSERT_EQ(slices.size(), 2);
    // The files are 48000 Hz while Publish writes its default of 44100 into the header. Creation
    // still succeeds; the difference only shows once the seek opens a slice.
    INvAudioFileReader* reader = Open(Publish(slices, "/x"));
    ASSERT_TRUE(reader);
    CapturedStderr captured;
    const NvResult result = RunOnWorker<NvResult>(m_manager.get(), [&] { return reader->Seek(0, 0); });
    EXPECT_EQ(result, NV_E_FAIL);
    EXPECT_TRUE(captured.Take().contains("Slice file audio format mismatch: "));
    reader->Release();

    const QString video = WriteWebPlaylist({"#EXT-X-KORVEL-MEDIA-TYPE:video", "#EXT-X-KORVEL-DURATION:2000",
                                            "#EXT-X-KORVEL-WIDTH:320", "#EXT-X-KORVEL-HEIGHT:240",
                                            "#EXT-X-KORVEL-FRAMERATE:25/1", "#EXT-X-KORVEL-GOPSIZE:25"},
                                           m_server.Url("/v"), "v1", {{"seg-0.ts", 2.0}});
    INvAudioFileReader* none = nullptr;
    EXPECT_EQ(m_factory->CreateReader(video, nullptr, -1, &none), NV_E_FAIL);
    EXPECT_TRUE(captured.Take().contains(" doesn't contain an audio stream!"));
    // A null output pointer gets its own error, even for a playlist that would be refused anyway.
    EXPECT_EQ(m_factory->CreateReader(video, nullptr, -1, nullptr), NV_E_NULL_POINTER);
}
