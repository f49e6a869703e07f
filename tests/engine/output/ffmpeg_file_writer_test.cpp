// The export writer on its own: files written from generated frames and tone blocks, read back with
// ffprobe and libavcodec.

#include "engine/foundation/nv_log.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"
#include "tests/engine/output/output_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

using namespace vantrel::test;
using namespace vantrel::test::output;

namespace {

// The bit rates of an MP4 audio track's decoder configuration: {buffer size, max, average}.
struct EsdsRates
{
    uint32_t maxBitrate = 0;
    uint32_t avgBitrate = 0;
};

// Finds the track's esds box and walks to the two rates by hand. Both stay 0 when the tag is not
// found or the data ends too early, so a comparison with a real rate then fails.
EsdsRates ReadEsdsRates(const QString& path)
{
    const QByteArray esds = FindMp4Box(ReadFileBytes(path), "esds");
    EsdsRates rates;
    // After version/flags: descriptors; the decoder configuration (tag 4) holds object type,
    // stream type, 24-bit buffer size, then max and average bit rates.
    const int at = esds.indexOf(char(0x04), 4);
    if (at < 0)
        return rates;
    // The descriptor's length takes one or more bytes, seven bits in each, with the top bit set on
    // all but the last. The loop stops on that last byte and the step after it moves past, so a
    // length written in one byte or in four works alike.
    int p = at + 1;
    while (p < esds.size() && (uint8_t(esds[p]) & 0x80))
        ++p;
    ++p;
    p += 2 + 3;
    // MP4 numbers are big-endian: the bytes 00 01 F4 00 read as 128,000.
    auto u32 = [&](int o) {
        return uint32_t(uint8_t(esds[o])) << 24 | uint32_t(uint8_t(esds[o + 1])) << 16 |
               uint32_t(uint8_t(esds[o + 2])) << 8 | uint32_t(uint8_t(esds[o + 3]));
    };
    if (p + 8 <= esds.size()) {
        rates.maxBitrate = u32(p);
        rates.avgBitrate = u32(p + 4);
    }
    return rates;
}

// Takes the whole path with default options: sixty generated frames and a tone go in, and stream
// properties, encoder settings, durations and pixels are read back from the finished file.
TEST(WriterAlone, SixtyFramesOf720pWithAacGiveTheExpectedFile)
{
    const QString folder = MakeTempDir("writer");
    const QString path = folder + "/export.mp4";
    CountingCallback callback;
    CNvComPtr<INvAVFileWriter> writer = MakeWriter(path, {}, 0, &callback);
    ASSERT_TRUE(writer);
    EXPECT_FALSE(writer->IsPipelinedWriter());
    EXPECT_FALSE(writer->AcceptsGpuFrames());

    SWriteJob job;
    job.width = 1280;
    job.height = 720;
    job.frames = 60;
    job.audio = true;
    ASSERT_EQ(WriteFile(writer.Get(), job), NV_NOERROR);
    // The writer is let go before the folder is listed and the file read, so the checks see only
    // what it leaves behind.
    writer.Reset();

    // Exactly one name, so a working file left beside the export would fail here.
    EXPECT_EQ(FilesIn(folder), QStringList{"export.mp4"});
    const QJsonObject probe = Probe(path);
    const QJsonObject video = FirstStream(probe, "video");
    const QJsonObject audio = FirstStream(probe, "audio");
    EXPECT_EQ(video.value("codec_name").toString(), "h264");
    EXPECT_EQ(video.value("profile").toString(), "High");
    EXPECT_EQ(video.value("level").toInt(), 42);
    EXPECT_EQ(video.value("width").toInt(), 1280);
    const QString settings = EncoderSettingsText(path);
    EXPECT_EQ(EncoderSetting(settings, "bframes"), "2") << settings.toStdString();
    EXPECT_EQ(EncoderSetting(settings, "keyint"), "30");
    EXPECT_EQ(audio.value("codec_name").toString(), "aac");
    EXPECT_EQ(audio.value("sample_rate").toString(), "48000");
    EXPECT_EQ(audio.value("channels").toInt(), 2);
    EXPECT_EQ(ReadEsdsRates(path).maxBitrate, 128000u);
    // Audio and video cover the same time (the AAC priming is not part of the stream's duration).
    EXPECT_NEAR(audio.value("duration").toString().toDouble(), 2.0, 0.05);
    EXPECT_NEAR(video.value("duration").toString().toDouble(), 2.0, 0.05);
    EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(), 2.0, 0.05);
    EXPECT_FALSE(probe.value("format")
                     .toObject()
                     .value("tags")
                     .toObject()
                     .value("creation_time")
                     .toString()
                     .isEmpty());

    const SDecodedVideo decoded = DecodeVideo(path);
    ASSERT_EQ(decoded.luma.size(), 60u);
    // The lowest value of the sixty counts, as an average would hide one broken frame. Each
    // decoded picture is compared with the one generated for its own index, so a swapped frame
    // also pulls it down.
    double worst = 100.0;
    for (size_t i = 0; i < decoded.luma.size(); ++i)
        worst = std::min(worst, Psnr(decoded.luma[i], ExpectedLuma(1280, 720, int(i))));
    EXPECT_GT(worst, 35.0);
    EXPECT_TRUE(callback.errorPaths.isEmpty());
}

// What the encoders chose and measured (libx264's option string, x264's and x265's settings and
// statistics, the AAC encoder's average quantiser at its close) stays out of the log of every
// export; a warning of theirs still reaches it (an audio rate above what AAC can carry is clamped,
// and said).
TEST(WriterAlone, EncodersKeepTheirInfoLinesOutOfTheLogButNotTheirWarnings)
{
    const QString folder = MakeTempDir("quiet");
    const struct
    {
        const char* name;
        CNvFileWriterOptions options;
        bool warned;
    } cases[] = {
        {"defaults", {}, false},
        {"hevc", Options({{"video-encoder-name", Text("hevc")}}), false},
        {"audio rate above the encoder's limit", Options({{"audio-bitrate", CNvVariant(1000000)}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + "/" + QString::fromLatin1(c.name).replace(' ', '_') + ".mp4";
        // Capture starts before the encoders are opened and is taken after the writer is gone,
        // because they print at both ends: settings when opening, statistics when closing.
        CapturedStderr log;
        CNvComPtr<INvAVFileWriter> writer = MakeWriter(path, c.options);
        ASSERT_TRUE(writer);
        SWriteJob job;
        job.frames = 15;
        job.audio = true;
        ASSERT_EQ(WriteFile(writer.Get(), job), NV_NOERROR);
        writer.Reset();
        const QByteArray text = log.Take();
        for (const char* noise :
             {"Qavg", "264 - core", "Avg QP", "kb/s:", "using cpu capabilities", "x265 [info]", "frames in"})
            EXPECT_FALSE(text.contains(noise)) << noise << " in " << text.toStdString();
        // Checked both ways: the warning must come for 1,000,000 bit/s of audio and must be absent
        // in the other two cases.
        EXPECT_EQ(text.contains("Too many bits"), c.warned) << text.toStdString();
        EXPECT_TRUE(QFileInfo(path).size() > 0);
    }
}

TEST(WriterAlone, CapabilitiesFollowTheEncoders)
{
    const QString folder = MakeTempDir("caps");
    struct Case
    {
        const char* name;
        CNvFileWriterOptions options;
        // Only the head of this list is compared and the entries after it are left open, while the
        // other two lists must match in full.
        CNvVector<int32_t> pixelFormatsStart;
        CNvVector<int32_t> sampleFormats;
        CNvVector<int32_t> channelCounts;
    };
    // Audio names are matched by case, so MP3 is not mp3 and gets AAC. The AMR-WB row shows that
    // the fallback still depends on the request: the sample format is AAC's, but only one channel
    // is offered.
    const Case cases[] = {
        {"H.264 and AAC",
         {},
         {NV_PIXFMT_YUV420P, NV_PIXFMT_YUV420P, NV_PIXFMT_YUV422P},
         {NV_SAMPLEFMT_FLTP},
         {1, 2}},
        {"GIF and MP3",
         Options({{"video-encoder-name", Text("GIF")}, {"audio-encoder-name", Text("mp3")}}),
         {NV_PIXFMT_RGBA},
         {NV_SAMPLEFMT_S32P, NV_SAMPLEFMT_FLTP, NV_SAMPLEFMT_S16P},
         {1, 2}},
        {"AMR-WB falls back to AAC with one channel",
         Options({{"audio-encoder-name", Text("amr-wb")}}),
         {NV_PIXFMT_YUV420P},
         {NV_SAMPLEFMT_FLTP},
         {1}},
        {"MP3 in capitals is AAC",
         Options({{"audio-encoder-name", Text("MP3")}}),
         {NV_PIXFMT_YUV420P},
         {NV_SAMPLEFMT_FLTP},
         {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNvComPtr<INvAVFileWriter> writer = MakeWriter(folder + "/caps.mp4", c.options);
        ASSERT_TRUE(writer);
        CNvVector<int32_t> pixelFormats, sampleFormats, channelCounts;
        // No stream has been added yet: the lists are there as soon as the writer is made, so a
        // caller can ask first and convert its input to fit.
        writer->GetSupportedVideoPixelFormats(&pixelFormats);
        writer->GetSupportedAudioSampleFormats(&sampleFormats);
        writer->GetSupportedAudioChannelCounts(&channelCounts);
        EXPECT_EQ(pixelFormats.mid(0, c.pixelFormatsStart.size()), c.pixelFormatsStart);
        EXPECT_EQ(sampleFormats, c.sampleFormats);
        EXPECT_EQ(channelCounts, c.channelCounts);
    }
    // Making a writer and asking what it supports must not create a file.
    EXPECT_TRUE(FilesIn(folder).isEmpty());
}

// Takes one writer through its states and checks how each answers. A call made too early or too
// late gives NV_E_FAIL, bad input gives NV_E_INVALID_ARGUMENT or NV_E_NULL_POINTER, and a closed
// writer answers NV_E_NOT_READY. The statements build on each other, so their order matters.
TEST(WriterAlone, CallOrderAndInputErrorsGiveTheirResultsAndLogs)
{
    const QString folder = MakeTempDir("order");
    CNvComPtr<INvVideoFrame> frame = MakeYuvFrame(64, 48, 0);
    CNvComPtr<INvVideoFrame> wrongSize = MakeYuvFrame(32, 48, 0);
    CNvComPtr<INvVideoFrame> wrongFormat = MakeRgbaFrame(64, 48, 1, 2, 3);
    CNvComPtr<INvAudioSamples> block = MakeToneBlock(NV_SAMPLEFMT_FLTP, 48000, 2, 1024, 0);
    CNvComPtr<INvAudioSamples> shortBlock = MakeToneBlock(NV_SAMPLEFMT_FLTP, 48000, 2, 1000, 0);
    CNvComPtr<INvAudioSamples> monoBlock = MakeToneBlock(NV_SAMPLEFMT_FLTP, 48000, 1, 1024, 0);
    CNvComPtr<INvAudioSamples> s16Block = MakeToneBlock(NV_SAMPLEFMT_S16P, 48000, 2, 1024, 0);
    const int64_t times[] = {0, 0};
    const SNvVideoResolution size = Resolution(64, 48);
    CapturedStderr log;

    CNvComPtr<INvAVFileWriter> writer = MakeWriter(folder + "/order.mp4", {});
    ASSERT_TRUE(writer);
    INvAudioSamples* pair[] = {block.Get(), block.Get()};
    EXPECT_EQ(writer->WriteVideoFrame(frame.Get(), 0), NV_E_FAIL);
    EXPECT_EQ(writer->WriteAudioSamples(pair, times), NV_E_FAIL);
    EXPECT_EQ(writer->FlushWriter(), NV_E_FAIL);
    EXPECT_EQ(writer->AddVideoStream(size, {30, 1}, NV_PIXFMT_RGBA, 0), NV_E_INVALID_ARGUMENT);
    EXPECT_TRUE(log.Take().contains("Invalid input image pixel format!"));
    // The refused stream is not kept, and the writer can still take a valid one afterwards.
    EXPECT_FALSE(writer->HasVideoStream());
    EXPECT_EQ(writer->AddVideoStream(size, {30, 1}, NV_PIXFMT_YUV420P, 0), NV_NOERROR);
    EXPECT_TRUE(writer->HasVideoStream());
    // A second video stream is refused, while a second audio stream is accepted below.
    EXPECT_EQ(writer->AddVideoStream(size, {30, 1}, NV_PIXFMT_YUV420P, 0), NV_E_FAIL);
    EXPECT_EQ(writer->AddAudioStream(SNvAudioResolution{48000, NV_SAMPLEFMT_FLTP, 2}), NV_NOERROR);
    EXPECT_EQ(writer->AddAudioStream(SNvAudioResolution{48000, NV_SAMPLEFMT_FLTP, 2}), NV_NOERROR);
    EXPECT_EQ(writer->GetAudioStreamCount(), 2);
    EXPECT_EQ(writer->GetAudioFrameSize(1), 1024);
    // Empties the log, so the message checked next can only come from the call with index 2.
    log.Take();
    // Valid indexes are 0 and 1 here. A bad index is logged, but the answer is still 1024 and not
    // an error value.
    EXPECT_EQ(writer->GetAudioFrameSize(2), 1024);
    EXPECT_TRUE(log.Take().contains("Index out of bound!"));

    EXPECT_EQ(writer->StartWriting(), NV_NOERROR);
    // The first StartWriting fixes the set of streams: starting again or adding a stream now
    // fails.
    EXPECT_EQ(writer->StartWriting(), NV_E_FAIL);
    EXPECT_EQ(writer->AddVideoStream(size, {30, 1}, NV_PIXFMT_YUV420P, 0), NV_E_FAIL);
    EXPECT_EQ(writer->AddAudioStream(SNvAudioResolution{48000, NV_SAMPLEFMT_FLTP, 2}), NV_E_FAIL);
    EXPECT_EQ(writer->WriteVideoFrame(nullptr, 0), NV_E_NULL_POINTER);

    struct InputCase
    {
        const char* name;
        INvVideoFrame* frame;
        INvAudioSamples* first;
        INvAudioSamples* second;
        NvResult expected;
        const char* logLine;
    };
    // The faulty block is first in some rows and second in others, because each stream's block
    // must be checked and not just the first. These errors leave the writer open: the valid frame
    // written after the loop is still accepted.
    const InputCase inputs[] = {
        {"frame of another format", wrongFormat.Get(), nullptr, nullptr, NV_E_INVALID_ARGUMENT,
         "Invalid pixel format of input image!"},
        {"frame of another size", wrongSize.Get(), nullptr, nullptr, NV_E_INVALID_ARGUMENT,
         "Invalid input image size!"},
        {"1000-sample block", nullptr, shortBlock.Get(), block.Get(), NV_E_INVALID_ARGUMENT,
         "Invalid input audio sample frame size!"},
        {"mono block", nullptr, block.Get(), monoBlock.Get(), NV_E_INVALID_ARGUMENT,
         "Invalid input audio channel count!"},
        {"16-bit block", nullptr, s16Block.Get(), block.Get(), NV_E_INVALID_ARGUMENT,
         "Invalid input audio sample format!"},
        {"missing second block", nullptr, block.Get(), nullptr, NV_E_NULL_POINTER, nullptr},
    };
    for (const InputCase& c : inputs) {
        SCOPED_TRACE(c.name);
        log.Take();
        if (c.frame) {
            EXPECT_EQ(writer->WriteVideoFrame(c.frame, 0), c.expected);
        } else {
            // WriteAudioSamples gets no count, so the array needs one block for each audio stream
            // added, here two.
            INvAudioSamples* blocks[] = {c.first, c.second};
            EXPECT_EQ(writer->WriteAudioSamples(blocks, times), c.expected);
        }
        if (c.logLine) {
            EXPECT_TRUE(log.Take().contains(c.logLine));
        }
    }

    // The final flush without the end of the video input finds the encoder waiting for more: the
    // file is not finished and nothing is left behind.
    EXPECT_EQ(writer->WriteVideoFrame(frame.Get(), 0), NV_NOERROR);
    EXPECT_EQ(writer->FlushWriter(), NV_E_FAIL);
    EXPECT_TRUE(FilesIn(folder).isEmpty());

    INvAudioSamples* blocks[] = {block.Get(), block.Get()};
    // The failed flush closed the writer: the calls below answer NV_E_NOT_READY where an open
    // writer gave NV_E_FAIL for a wrong order, and the streams are gone.
    EXPECT_EQ(writer->AddVideoStream(size, {30, 1}, NV_PIXFMT_YUV420P, 0), NV_E_NOT_READY);
    EXPECT_EQ(writer->AddAudioStream(SNvAudioResolution{48000, NV_SAMPLEFMT_FLTP, 2}), NV_E_NOT_READY);
    EXPECT_EQ(writer->StartWriting(), NV_E_NOT_READY);
    EXPECT_EQ(writer->WriteVideoFrame(frame.Get(), 0), NV_E_NOT_READY);
    EXPECT_EQ(writer->WriteAudioSamples(blocks, times), NV_E_NOT_READY);
    EXPECT_EQ(writer->FlushWriter(), NV_E_NOT_READY);
    EXPECT_EQ(writer->GetAudioStreamCount(), 0);
    EXPECT_FALSE(writer->HasVideoStream());
    log.Take();
    // With no streams left even index 0 is out of bounds, and the answer is again 1024 with a log
    // line.
    EXPECT_EQ(writer->GetAudioFrameSize(0), 1024);
    EXPECT_TRUE(log.Take().contains("Index out of bound!"));

    // Audio only: video frames are refused as invalid.
    CNvComPtr<INvAVFileWriter> audioOnly = MakeWriter(folder + "/audio.mp4", {});
    ASSERT_EQ(audioOnly->AddAudioStream(SNvAudioResolution{48000, NV_SAMPLEFMT_FLTP, 2}), NV_NOERROR);
    ASSERT_EQ(audioOnly->StartWriting(), NV_NOERROR);
    // The writer is started, so the order is right; it is the frame that has no stream to go to.
    EXPECT_EQ(audioOnly->WriteVideoFrame(frame.Get(), 0), NV_E_INVALID_ARGUMENT);

    // A pixel aspect ratio with a zero part closes the writer.
    CNvComPtr<INvAVFileWriter> badAspect = MakeWriter(folder + "/aspect.mp4", {});
    SNvVideoResolution flat = size;
    flat.pixelAspectDen = 0;
    EXPECT_EQ(badAspect->AddVideoStream(flat, {30, 1}, NV_PIXFMT_YUV420P, 0), NV_E_INVALID_ARGUMENT);
    EXPECT_TRUE(log.Take().contains("Invalid pixel aspect ratio!"));
    // Unlike the refused pixel format above, which left the writer open, this error closes it, so
    // StartWriting answers NV_E_NOT_READY and not NV_E_FAIL.
    EXPECT_EQ(badAspect->StartWriting(), NV_E_NOT_READY);
}

// 1,234,567 microseconds are 1234.567 ms, which rounds to 1235 where cutting off would give 1234.
// The time of the only frame must also stay as given and not be moved to 0.
TEST(WriterAlone, TimesAreRoundedToTheMillisecondTimeBase)
{
    const QString folder = MakeTempDir("pts");
    const QString path = folder + "/pts.mkv";
    CNvComPtr<INvAVFileWriter> writer =
        MakeWriter(path, Options({{"video-intra-frame-only", CNvVariant(true)}}));
    ASSERT_EQ(writer->AddVideoStream(Resolution(64, 48), {30, 1}, NV_PIXFMT_YUV420P, 0), NV_NOERROR);
    ASSERT_EQ(writer->StartWriting(), NV_NOERROR);
    ASSERT_EQ(writer->WriteVideoFrame(MakeYuvFrame(64, 48, 0).Get(), 1234567), NV_NOERROR);
    // Must come before FlushWriter, which fails while the encoder still waits for more frames.
    writer->FlushVideoStream();
    ASSERT_EQ(writer->FlushWriter(), NV_NOERROR);
    const SDecodedVideo decoded = DecodeVideo(path);
    ASSERT_EQ(decoded.ptsMs.size(), 1u);
    EXPECT_EQ(decoded.ptsMs[0], 1235);
}

TEST(WriterAlone, PathsPickTheirContainerAndMayHoldAnyCharacters)
{
    const QString folder = MakeTempDir("paths");
    struct Case
    {
        const char* fileName;
        const char* formatName;
    };
    // An extension that names no container falls back to MP4. The second name is spelled as UTF-8
    // bytes, hence fromUtf8 below, and the third has a colon and a hash, which carry a meaning of
    // their own in URLs.
    const Case cases[] = {
        {"unknown.xyz", "mov,mp4,m4a,3gp,3g2,mj2"},
        {"Ausgabe-\xe6\x97\xa5\xe6\x9c\xac-\xc3\xbc.mp4", "mov,mp4,m4a,3gp,3g2,mj2"},
        {"clip:1 #2.mkv", "matroska,webm"},
    };
    for (const Case& c : cases) {
        const QString path = folder + "/" + QString::fromUtf8(c.fileName);
        SCOPED_TRACE(path.toStdString());
        CNvComPtr<INvAVFileWriter> writer = MakeWriter(path, {});
        ASSERT_TRUE(writer);
        SWriteJob job;
        job.frames = 3;
        ASSERT_EQ(WriteFile(writer.Get(), job), NV_NOERROR);
        ASSERT_TRUE(QFileInfo::exists(path));
        const QJsonObject probe = Probe(path);
        // ffprobe names the whole family its demuxer reads, so the long list is the plain answer
        // for an MP4 file.
        EXPECT_EQ(probe.value("format").toObject().value("format_name").toString(), c.formatName);
        EXPECT_EQ(DecodeVideo(path).luma.size(), 3u);
    }
    // Three cases, three files: nothing else was left beside them.
    EXPECT_EQ(FilesIn(folder).size(), 3);
}

TEST(WriterAlone, RotationIsWrittenAsTheStreamsDisplayRotation)
{
    const QString folder = MakeTempDir("rotate");
    // Read back the way the engine's readers read it: clockwise degrees, -1 without a matrix.
    const struct
    {
        // Counts clockwise quarter turns, so 3 is read back as 270. With 0 no matrix is found,
        // hence -1 instead of 0 degrees.
        int32_t rotation;
        int degrees;
    } cases[] = {{0, -1}, {1, 90}, {2, 180}, {3, 270}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotation);
        const QString path = folder + QString("/r%1.mp4").arg(c.rotation);
        CNvComPtr<INvAVFileWriter> writer = MakeWriter(path, {});
        SWriteJob job;
        job.frames = 2;
        job.rotation = c.rotation;
        ASSERT_EQ(WriteFile(writer.Get(), job), NV_NOERROR);
        AVFormatContext* demuxer = nullptr;
        ASSERT_GE(avformat_open_input(&demuxer, QFile::encodeName(path).constData(), nullptr, nullptr), 0);
        avformat_find_stream_info(demuxer, nullptr);
        EXPECT_EQ(NvStreamDisplayMatrixRotation(demuxer->streams[0]), c.degrees);
        avformat_close_input(&demuxer);
    }
}

TEST(WriterAlone, FramesLentToTheEncoderAreGivenBackByTheEnd)
{
    // The encoder reads the frames' own planes, holding a reference on each frame while it does.
    const QString folder = MakeTempDir("references");
    for (const char* encoder : {"h264", "hevc"}) {
        SCOPED_TRACE(encoder);
        CNvComPtr<INvAVFileWriter> writer = MakeWriter(
            folder + "/" + encoder + ".mp4",
            Options({{"video-encoder-name", Text(encoder)}, {"software-encoder-preset", Text("ultrafast")}}));
        ASSERT_EQ(writer->AddVideoStream(Resolution(64, 48), {30, 1}, NV_PIXFMT_YUV420P, 0), NV_NOERROR);
        ASSERT_EQ(writer->StartWriting(), NV_NOERROR);
        // Keeps one reference to each frame, so the frames outlive the writer and can be counted
        // afterwards.
        std::vector<CNvComPtr<INvVideoFrame>> frames;
        for (int i = 0; i < 8; ++i) {
            frames.push_back(MakeYuvFrame(64, 48, i));
            ASSERT_EQ(writer->WriteVideoFrame(frames.back().Get(), i * 33333), NV_NOERROR);
        }
        writer->FlushVideoStream();
        ASSERT_EQ(writer->FlushWriter(), NV_NOERROR);
        // The writer must be gone before the count, so that a reference still held by then shows
        // up below.
        writer.Reset();
        for (const CNvComPtr<INvVideoFrame>& frame : frames) {
            // AddRef returns the new count: the vector's reference plus this one make 2, and
            // anything higher means a reference was not given back. The Release after it undoes
            // the probe.
            EXPECT_EQ(frame->AddRef(), 2);
            frame->Release();
        }
    }
}

} // namespace
