// How the export writer ends when things go wrong: outputs that cannot be made, refused writes, a
// disk that fills, exports stopped half way, missing encoders. The output is either complete or
// absent, and a file that was at the output path before is kept.

#include "tests/engine/output/output_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <csignal>
#include <set>
#include <sys/resource.h>

using namespace vantrel::test;
using namespace vantrel::test::output;

namespace {

// Drives the export writer through failing and successful exports and judges each by its result
// code, the paths its callback collected, the captured log and what is left in the folder. Several
// tests put these bytes at the output path first, so that an overwritten or lost file shows in a
// plain comparison. A normal export adds streams, starts, writes, flushes the streams and then
// flushes the writer; the tests break off or disturb that order. The full-disk case runs in a
// child process, and the fallback cases swap the encoder lookup, which is state shared by the
// whole process.
const QByteArray kEarlierContent = "a file the user had here before";

TEST(WriterFailures, AnOutputThatCannotBeMadeIsRefusedWithTheOutputFileCode)
{
    const QString folder = MakeTempDir("unwritable");
    // A regular file where a folder should be: no user can create a file under it.
    ASSERT_TRUE(WriteFileBytes(folder + "/not-a-folder", "x"));
    // The parent of this path is a regular file, so opening fails even for a root user, whom
    // folder permissions would not stop.
    const QString path = folder + "/not-a-folder/export.mp4";
    CountingCallback callback;
    CapturedStderr log;
    CNvComPtr<INvAVFileWriter> writer = MakeWriter(path, {}, 0, &callback);
    ASSERT_TRUE(writer);
    ASSERT_EQ(writer->AddVideoStream(Resolution(64, 48), {30, 1}, NV_PIXFMT_YUV420P, 0), NV_NOERROR);
    // Adding a stream still succeeds for this path; the bad output first shows when writing
    // starts.
    EXPECT_EQ(writer->StartWriting(), NV_E_OUTPUT_FILE_START_REFUSED);
    EXPECT_TRUE(log.Take().contains("avio_open() failed for " + path.toUtf8()));
    // The start's result says it all; writes are no longer possible.
    EXPECT_TRUE(callback.errorPaths.isEmpty());
    // A failed start leaves the writer unable to take frames, and the refusal has a code of its
    // own rather than the start's code again.
    EXPECT_EQ(writer->WriteVideoFrame(MakeYuvFrame(64, 48, 0).Get(), 0), NV_E_NOT_READY);
    // The exact listing also proves that the refused start left no temporary file behind.
    EXPECT_EQ(FilesIn(folder), QStringList{"not-a-folder"});

    // A path beginning with ":/" names a Qt resource, which is read-only. The start gives the same
    // code here even though no stream was added.
    CNvComPtr<INvAVFileWriter> resource = MakeWriter(":/export.mp4", {}, 0, &callback);
    ASSERT_TRUE(resource);
    EXPECT_EQ(resource->StartWriting(), NV_E_OUTPUT_FILE_START_REFUSED);
}

TEST(WriterFailures, TheFileIsWrittenBesideTheOutputAndTakesItsNameOnlyWhenComplete)
{
    const QString folder = MakeTempDir("replace");
    const QString path = folder + "/export.mp4";
    ASSERT_TRUE(WriteFileBytes(path, kEarlierContent));
    CNvComPtr<INvAVFileWriter> writer = MakeWriter(path, {});
    ASSERT_EQ(writer->AddVideoStream(Resolution(64, 48), {30, 1}, NV_PIXFMT_YUV420P, 0), NV_NOERROR);
    ASSERT_EQ(writer->StartWriting(), NV_NOERROR);
    // Times are in microseconds, so steps of 33333 match the 30 frames per second of the stream.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(writer->WriteVideoFrame(MakeYuvFrame(64, 48, i).Get(), i * 33333), NV_NOERROR);

    // While writing: the earlier file is untouched and the new one is a hidden file with the
    // output's extension beside it.
    QStringList files = FilesIn(folder);
    // The listing has to include hidden files, or the temporary would not be counted here.
    ASSERT_EQ(files.size(), 2);
    EXPECT_TRUE(files.contains("export.mp4"));
    // With the earlier file taken out of the list, the temporary is the one entry left at index 0.
    files.removeAll("export.mp4");
    EXPECT_TRUE(files[0].startsWith(".export.")) << files[0].toStdString();
    EXPECT_TRUE(files[0].endsWith(".mp4")) << files[0].toStdString();
    EXPECT_EQ(ReadFileBytes(path), kEarlierContent);

    // Ends the video input. FlushWriter needs this first: without it the final flush fails and the
    // output is not replaced, as the next test shows.
    writer->FlushVideoStream();
    ASSERT_EQ(writer->FlushWriter(), NV_NOERROR);
    // One entry means that the temporary is gone; the five decoded frames below show that the name
    // now belongs to the new export and not to the earlier file.
    EXPECT_EQ(FilesIn(folder), QStringList{"export.mp4"});
    EXPECT_EQ(DecodeVideo(path).luma.size(), 5u);
}

// Runs four unfinished endings against one folder and one earlier file. A temporary left by one
// ending would also upset the listing of the endings after it.
TEST(WriterFailures, AnExportThatEndsAnyOtherWayLeavesTheEarlierFileAndNoTemporary)
{
    const QString folder = MakeTempDir("ends");
    const QString path = folder + "/export.mov";
    ASSERT_TRUE(WriteFileBytes(path, kEarlierContent));
    enum End
    {
        ReleasedWhileWriting,
        ReleasedBeforeTheFinalFlush,
        // FlushWriter is called while the video stream has not been told that its input is over,
        // and must report failure rather than complete a file.
        FinalFlushWithoutTheEndOfInput,
        ReleasedBeforeStarting,
    };
    for (End end : {ReleasedWhileWriting, ReleasedBeforeTheFinalFlush, FinalFlushWithoutTheEndOfInput,
                    ReleasedBeforeStarting}) {
        SCOPED_TRACE(int(end));
        CountingCallback callback;
        CNvComPtr<INvAVFileWriter> writer = MakeWriter(path, {}, 0, &callback);
        ASSERT_EQ(writer->AddVideoStream(Resolution(64, 48), {30, 1}, NV_PIXFMT_YUV420P, 0), NV_NOERROR);
        if (end != ReleasedBeforeStarting) {
            ASSERT_EQ(writer->StartWriting(), NV_NOERROR);
            for (int i = 0; i < 4; ++i)
                ASSERT_EQ(writer->WriteVideoFrame(MakeYuvFrame(64, 48, i).Get(), i * 33333), NV_NOERROR);
        }
        if (end == ReleasedBeforeTheFinalFlush)
            writer->FlushVideoStream();
        if (end == FinalFlushWithoutTheEndOfInput) {
            EXPECT_EQ(writer->FlushWriter(), NV_E_FAIL);
        }
        // Gives up the test's reference before the folder is read, because the checks are about
        // what remains once the writer has been let go.
        writer.Reset();
        EXPECT_EQ(FilesIn(folder), QStringList{"export.mov"});
        EXPECT_EQ(ReadFileBytes(path), kEarlierContent);
        // An abandoned export is not an output error, so the callback stays silent, even where
        // FlushWriter returned a failure.
        EXPECT_TRUE(callback.errorPaths.isEmpty());
    }
}

TEST(WriterFailures, ARefusedWriteInLowLatencyModeIsAFailure)
{
    // Times that go back make the container refuse the packets.
    const QString folder = MakeTempDir("lowlatency");
    const QString path = folder + "/live.mp4";
    CountingCallback callback;
    CNvComPtr<INvAVFileWriter> writer = MakeWriter(path, {}, NV_FILE_WRITER_FLAG_LOW_LATENCY, &callback);
    ASSERT_EQ(writer->AddVideoStream(Resolution(64, 48), {30, 1}, NV_PIXFMT_YUV420P, 0), NV_NOERROR);
    ASSERT_EQ(writer->AddAudioStream(SNvAudioResolution{48000, NV_SAMPLEFMT_FLTP, 2}), NV_NOERROR);
    ASSERT_EQ(writer->StartWriting(), NV_NOERROR);
    // Capturing begins after the start, so the message checked below comes from the writes.
    CapturedStderr log;

    NvResult video = NV_NOERROR;
    // The failure need not come with the first frame, since an encoder may hold frames back before
    // a packet reaches the container. Times run 2000000, 1960000 and so on down to 440000 for the
    // fortieth frame, so they go back without turning negative.
    for (int i = 0; i < 40 && video == NV_NOERROR; ++i)
        video = writer->WriteVideoFrame(MakeYuvFrame(64, 48, i).Get(), 2000000 - int64_t(i) * 40000);
    EXPECT_EQ(video, NV_E_FAIL);

    NvResult audio = NV_NOERROR;
    // Audio is checked apart from video, after the video failure. Each block lasts 1024 / 48000 s,
    // about 21333 microseconds, and each starts that much earlier than the one before.
    for (int i = 0; i < 40 && audio == NV_NOERROR; ++i) {
        CNvComPtr<INvAudioSamples> block = MakeToneBlock(NV_SAMPLEFMT_FLTP, 48000, 2, 1024, 0);
        INvAudioSamples* blocks[] = {block.Get()};
        const int64_t times[] = {2000000 - int64_t(i) * 21333};
        audio = writer->WriteAudioSamples(blocks, times);
    }
    EXPECT_EQ(audio, NV_E_FAIL);
    EXPECT_TRUE(log.Take().contains("av_write_frame() failed for " + path.toUtf8()));
    // The container refused the data; the file itself could still be written.
    EXPECT_TRUE(callback.errorPaths.isEmpty());
}

// The child's side of the full-disk test: the size limit makes every write past it fail with
// EFBIG (SIGXFSZ ignored), as on a disk that has filled.
TEST(WriterFailuresChild, DISABLED_WritingOntoAFullDisk)
{
    const QString folder = qEnvironmentVariable("VANTREL_FULL_DISK_FOLDER");
    ASSERT_FALSE(folder.isEmpty());
    const QString path = folder + "/export.mp4";
    const bool lowLatency = qEnvironmentVariableIntValue("VANTREL_FULL_DISK_LOW_LATENCY") != 0;
    // The default action of SIGXFSZ ends the process; when it is ignored, the write returns an
    // error that the writer can handle.
    signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both 256 KiB. An unprivileged process cannot raise its hard limit
    // again, one more reason to use a child.
    const rlimit limit{256 * 1024, 256 * 1024};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

    CountingCallback callback;
    CNvComPtr<INvAVFileWriter> writer =
        MakeWriter(path, Options({{"software-encoder-preset", Text("ultrafast")}}),
                   lowLatency ? NV_FILE_WRITER_FLAG_LOW_LATENCY : 0, &callback);
    ASSERT_TRUE(writer);
    ASSERT_EQ(writer->AddVideoStream(Resolution(320, 240), {30, 1}, NV_PIXFMT_YUV420P, 0), NV_NOERROR);
    ASSERT_EQ(writer->StartWriting(), NV_NOERROR);
    NvResult result = NV_NOERROR;
    int written = 0;
    // The counter also advances after the write that fails: a failure at index 100 leaves 101. The
    // check below thus wants the failure at index 298 or earlier, not in the last write or the
    // final flush.
    for (; written < 300 && result == NV_NOERROR; ++written)
        result = writer->WriteVideoFrame(MakeYuvFrame(320, 240, written, NV_PIXFMT_YUV420P, 60).Get(),
                                         int64_t(written) * 33333);
    if (result == NV_NOERROR) {
        writer->FlushVideoStream();
        result = writer->FlushWriter();
    }
    EXPECT_EQ(result, NV_E_FAIL);
    EXPECT_LT(written, 300) << "the limit was never reached by a write";
    // The callback names the output path the caller asked for, not the temporary, and gets it
    // once.
    EXPECT_EQ(callback.errorPaths, QStringList{path});
    writer.Reset();
    // Releasing the failed writer must not report the error a second time.
    EXPECT_EQ(callback.errorPaths, QStringList{path});
}

// Starts this test program again for each mode, so that the size limit dies with the child, then
// inspects the folder from outside after the child has ended.
TEST(WriterFailures, ADiskThatFillsEndsTheExportWithAnErrorAndNoFile)
{
    for (bool lowLatency : {false, true}) {
        SCOPED_TRACE(lowLatency);
        const QString folder = MakeTempDir("fulldisk");
        const QString path = folder + "/export.mp4";
        ASSERT_TRUE(WriteFileBytes(path, kEarlierContent));
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VANTREL_TEST_HOME", TestHome());
        environment.insert("VANTREL_FULL_DISK_FOLDER", folder);
        environment.insert("VANTREL_FULL_DISK_LOW_LATENCY", lowLatency ? "1" : "0");
        child.setProcessEnvironment(environment);
        // Standard error is merged in so that readAll also returns the messages logged there.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The filter must match the name of the child test exactly. If it selects nothing, gtest
        // still exits with 0 by default.
        child.start(SelfExecutablePath(),
                    {"--gtest_also_run_disabled_tests",
                     "--gtest_filter=WriterFailuresChild.DISABLED_WritingOntoAFullDisk"});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // This is the system's text for EFBIG. It proves that the limit was really hit, which the
        // exit code alone would not.
        EXPECT_TRUE(output.contains("File too large")) << output.toStdString();
        EXPECT_EQ(FilesIn(folder), QStringList{"export.mp4"});
        EXPECT_EQ(ReadFileBytes(path), kEarlierContent);
    }
}

// Encoder lookup that hides the encoders a test names.
std::set<AVCodecID> g_hidden;
// Receives only the codec id, so the set to hide has to be a global. A null result stands for a
// missing encoder, as with avcodec_find_encoder itself.
const AVCodec* LookupWithoutHidden(AVCodecID id)
{
    return g_hidden.count(id) ? nullptr : avcodec_find_encoder(id);
}

// Installs the lookup for the length of a scope, so an early return from a failed ASSERT also
// restores it. Use one at a time: the destructor sets the lookup to null and clears the set, which
// would undo an outer instance too.
struct HiddenEncoders
{
    explicit HiddenEncoders(std::set<AVCodecID> hidden)
    {
        g_hidden = std::move(hidden);
        NvSetFileWriterEncoderLookup(LookupWithoutHidden);
    }
    ~HiddenEncoders()
    {
        NvSetFileWriterEncoderLookup(nullptr);
        g_hidden.clear();
    }
};

// Each case asks for two encoders by name, hides some codecs and compares the streams in the
// finished file with the expected fallback. Where an encoder is expected to be missing, the case
// ends after the Add results and the log are checked.
TEST(WriterFailures, MissingEncodersFallBackInTheirOrder)
{
    const QString folder = MakeTempDir("fallback");
    const struct
    {
        const char* name;
        const char* video;
        const char* audio;
        std::set<AVCodecID> hidden;
        const char* videoCodec; // null: adding the stream fails
        const char* audioCodec;
        // Null means that the log is not checked for this case.
        const char* logLine;
    } cases[] = {
        {"H.264 to MPEG-4",
         "h264",
         "aac",
         {AV_CODEC_ID_H264},
         "mpeg4",
         "aac",
         "Couldn't find video encoder for codec id=27, Now switch to MPEG4"},
        {"HEVC to H.264", "hevc", "aac", {AV_CODEC_ID_HEVC}, "h264", "aac", nullptr},
        {"HEVC to MPEG-4",
         "hevc",
         "aac",
         {AV_CODEC_ID_HEVC, AV_CODEC_ID_H264},
         "mpeg4",
         "aac",
         "Couldn't find video encoder for codec id=27, Now switch to MPEG4"},
        {"no video encoder at all",
         "hevc",
         "aac",
         {AV_CODEC_ID_HEVC, AV_CODEC_ID_H264, AV_CODEC_ID_MPEG4},
         nullptr,
         "aac",
         "Couldn't find video encoder for codec id=12"},
        {"GIF to H.264", "gif", "aac", {AV_CODEC_ID_GIF}, "h264", "aac", nullptr},
        {"MP3 to AAC", "h264", "mp3", {AV_CODEC_ID_MP3}, "h264", "aac", nullptr},
        {"MP3 itself", "h264", "mp3", {}, "h264", "mp3", nullptr},
        {"AMR-WB to AAC (no AMR-WB encoder here)", "h264", "amr-wb", {}, "h264", "aac", nullptr},
        {"no audio encoder",
         "h264",
         "mp3",
         {AV_CODEC_ID_MP3, AV_CODEC_ID_AAC},
         "h264",
         nullptr,
         "Couldn't find audio encoder for codec id=86017"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the writer, so it is destroyed after it and the lookup stays in place
        // for the writer's whole life.
        HiddenEncoders hidden(c.hidden);
        CapturedStderr log;
        const QString path = folder + "/" + QString::fromUtf8(c.name).replace(' ', '_') + ".mp4";
        CNvComPtr<INvAVFileWriter> writer = MakeWriter(
            path, Options({{"video-encoder-name", Text(c.video)}, {"audio-encoder-name", Text(c.audio)}}));
        ASSERT_TRUE(writer);
        CNvVector<int32_t> pixelFormats, sampleFormats, channelCounts;
        writer->GetSupportedVideoPixelFormats(&pixelFormats);
        writer->GetSupportedAudioSampleFormats(&sampleFormats);
        writer->GetSupportedAudioChannelCounts(&channelCounts);
        // Takes a format the writer itself offers, since a fallback encoder may want another than
        // the one asked for. The default for an empty list lets AddVideoStream be called, and be
        // seen to fail, all the same.
        const int32_t pixelFormat = pixelFormats.isEmpty() ? NV_PIXFMT_YUV420P : pixelFormats.first();
        const NvResult video = writer->AddVideoStream(Resolution(64, 48), {30, 1}, pixelFormat, 0);
        const bool amr = QByteArray(c.audio) == "amr-wb";
        const int rate = amr ? 16000 : 48000;
        const int channels = channelCounts.isEmpty() ? 2 : channelCounts.first();
        const NvResult audio = writer->AddAudioStream(SNvAudioResolution{
            rate, sampleFormats.isEmpty() ? NV_SAMPLEFMT_FLTP : sampleFormats.first(), channels});
        const QByteArray text = log.Take();
        if (c.logLine) {
            EXPECT_TRUE(text.contains(c.logLine)) << text.toStdString();
        }
        EXPECT_EQ(video == NV_NOERROR, c.videoCodec != nullptr);
        EXPECT_EQ(audio == NV_NOERROR, c.audioCodec != nullptr);
        if (!c.videoCodec || !c.audioCodec)
            continue;
        if (amr) {
            // Only mono is offered for this request, although the expected encoder is AAC, and the
            // file must then have one channel too.
            EXPECT_EQ(channelCounts, CNvVector<int32_t>{1});
        }
        ASSERT_EQ(writer->StartWriting(), NV_NOERROR);
        // Blocks are made exactly one encoder frame long, a size that depends on the encoder
        // chosen.
        const int frameSize = writer->GetAudioFrameSize(0);
        for (int i = 0; i < 6; ++i) {
            CNvComPtr<INvVideoFrame> frame = pixelFormat == NV_PIXFMT_RGBA
                                                 ? MakeRgbaFrame(64, 48, 10, 20, 30)
                                                 : MakeYuvFrame(64, 48, i, pixelFormat);
            ASSERT_EQ(writer->WriteVideoFrame(frame.Get(), i * 33333), NV_NOERROR);
            CNvComPtr<INvAudioSamples> block =
                MakeToneBlock(sampleFormats.first(), rate, channels, frameSize, int64_t(i) * frameSize);
            INvAudioSamples* blocks[] = {block.Get()};
            // Start of the block in microseconds: block 1 of 1024 samples at 48000 Hz starts at
            // 21333. The cast comes first because 5 * 1024 * 1000000 does not fit in 32 bits.
            const int64_t times[] = {int64_t(i) * frameSize * 1000000 / rate};
            ASSERT_EQ(writer->WriteAudioSamples(blocks, times), NV_NOERROR);
        }
        writer->FlushVideoStream();
        writer->FlushAudioStreams();
        ASSERT_EQ(writer->FlushWriter(), NV_NOERROR);
        const QJsonObject probe = Probe(path);
        // Reads the codec from the file itself, so a fallback counts only if it really produced
        // the stream.
        EXPECT_EQ(FirstStream(probe, "video").value("codec_name").toString(), c.videoCodec);
        EXPECT_EQ(FirstStream(probe, "audio").value("codec_name").toString(), c.audioCodec);
        EXPECT_EQ(FirstStream(probe, "audio").value("channels").toInt(), channels);
        // Every frame written is in the file, whatever the encoder.
        EXPECT_EQ(DecodeVideo(path).luma.size(), 6u);
    }
}

} // namespace
