// The encoder settings the export writer derives from its options, read back from the files: the
// option text x264 and x265 store in their streams, ffprobe's view of streams and packets.

#include "engine/output/nv_export_bitrate.h"
#include "tests/engine/output/output_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>

#include <cstring>

using namespace vantrel::test;
using namespace vantrel::test::output;

namespace {

// Each test builds a writer from a set of options, lets WriteFile push a short clip through it,
// then opens the finished file again and compares what the encoder or ffprobe reports with the
// expected values. Most tests walk a table of cases, with the case traced so that a failure names
// its row. EXPECT lets the remaining checks run, while a failed ASSERT leaves the whole test,
// including the rows still to come. The GIF test drives the writer by hand, and the last test
// measures the bit rate from packet sizes.
struct SettingsCase
{
    const char* name;
    CNvFileWriterOptions options;
    // Handed to MakeWriter beside the options, because low latency is a writer flag and not an
    // option.
    int32_t flags;
    int width;
    int height;
    // Only the keys listed here are compared, so a row pins the settings it is about and leaves
    // the others open.
    std::vector<std::pair<const char*, const char*>> expected; // encoder settings
    // With null, the profile check and its ffprobe run are skipped for the row.
    const char* profile;                                       // ffprobe's profile, or null
};

TEST(WriterSettings, H264OptionsReachTheEncoder)
{
    const QString folder = MakeTempDir("h264");
    // Explicit crf 0 counts as unset: at grade 1 it yields 25.0, not 0. The rate options are in
    // bits per second and x264's text in kilobits, so a cap of 10000000 reads back as 10000, with
    // a buffer 1.1 times as large. A gop of 0 or below falls back to the default 30. In abr
    // without a rate, 64x48 gets 20 kbit/s, a 25th of the 500000 that 320x240 gets, as it has a
    // 25th of the pixels. Ultrafast alone gives subme 0, so subme 2 in the low-latency row comes
    // from the flag.
    const SettingsCase cases[] = {
        {"defaults",
         {},
         0,
         64,
         48,
         {{"rc", "crf"},
          {"crf", "23.0"},
          {"bframes", "2"},
          {"keyint", "30"},
          {"subme", "4"},
          {"open_gop", "0"}},
         "High"},
        {"crf 0 at grade 1",
         Options({{"software-encoder-crf", CNvVariant(0)}, {"video-bitrate-grade", CNvVariant(1)}}),
         0,
         64,
         48,
         {{"crf", "25.0"}},
         nullptr},
        {"grade 0", Options({{"video-bitrate-grade", CNvVariant(0)}}), 0, 64, 48, {{"crf", "27.0"}}, nullptr},
        {"explicit crf",
         Options({{"software-encoder-crf", CNvVariant(18)}}),
         0,
         64,
         48,
         {{"crf", "18.0"}},
         nullptr},
        {"crf with a rate cap",
         Options({{"software-encoder-crf-bitrate-max", CNvVariant(10000000)}}),
         0,
         64,
         48,
         {{"rc", "crf"}, {"vbv_maxrate", "10000"}, {"vbv_bufsize", "11000"}},
         nullptr},
        {"gop 0", Options({{"video-gop-size", CNvVariant(0)}}), 0, 64, 48, {{"keyint", "30"}}, nullptr},
        {"gop -5", Options({{"video-gop-size", CNvVariant(-5)}}), 0, 64, 48, {{"keyint", "30"}}, nullptr},
        {"gop 12", Options({{"video-gop-size", CNvVariant(12)}}), 0, 64, 48, {{"keyint", "12"}}, nullptr},
        {"intra only beats the gop",
         Options({{"video-gop-size", CNvVariant(12)}, {"video-intra-frame-only", CNvVariant(true)}}),
         0,
         64,
         48,
         {{"keyint", "1"}, {"keyint_min", "1"}},
         nullptr},
        {"abr in capitals is crf",
         Options({{"software-encoder-mode", Text("ABR")}}),
         0,
         64,
         48,
         {{"rc", "crf"}},
         nullptr},
        {"abr",
         Options({{"software-encoder-mode", Text("abr")}}),
         0,
         64,
         48,
         {{"rc", "cbr"}, {"bitrate", "20"}, {"vbv_maxrate", "20"}, {"vbv_bufsize", "20"}},
         nullptr},
        {"abr at an explicit rate",
         Options({{"software-encoder-mode", Text("abr")}, {"video-bitrate", CNvVariant(300000)}}),
         0,
         64,
         48,
         {{"rc", "cbr"}, {"bitrate", "300"}},
         nullptr},
        {"preset",
         Options({{"software-encoder-preset", Text("ultrafast")}}),
         0,
         64,
         48,
         {{"subme", "0"}},
         nullptr},
        {"empty preset is faster",
         Options({{"software-encoder-preset", Text("")}}),
         0,
         64,
         48,
         {{"subme", "4"}},
         nullptr},
        {"low latency",
         Options({{"software-encoder-preset", Text("ultrafast")}}),
         NV_FILE_WRITER_FLAG_LOW_LATENCY,
         64,
         48,
         {{"bframes", "0"}, {"subme", "2"}},
         "Constrained Baseline"},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's name becomes its file name, so names must stay unique or a later row would
        // overwrite an earlier file.
        const QString path = folder + "/" + QString::fromUtf8(c.name).replace(' ', '_') + ".mp4";
        CNvComPtr<INvAVFileWriter> writer = MakeWriter(path, c.options, c.flags);
        ASSERT_TRUE(writer);
        SWriteJob job;
        job.width = c.width;
        job.height = c.height;
        // A few frames are enough, because x264 writes its option text once, near the start of the
        // stream.
        job.frames = 3;
        ASSERT_EQ(WriteFile(writer.Get(), job), NV_NOERROR);
        const QString settings = EncoderSettingsText(path);
        for (const auto& [key, value] : c.expected) {
            // The whole option text is printed on failure, which shows whether the key is absent
            // or has another value.
            EXPECT_EQ(EncoderSetting(settings, key), value) << key << " in " << settings.toStdString();
        }
        if (c.profile) {
            EXPECT_EQ(FirstStream(Probe(path), "video").value("profile").toString(), c.profile);
        }
    }
}

TEST(WriterSettings, UltraHdGetsNoBFramesWhileTwoLinesLessDoes)
{
    // With the preset's own B-frame count kept, only the size rule can turn them off.
    const QString folder = MakeTempDir("uhd");
    const struct
    {
        // The width is 3840 in both rows, so the height alone decides. 2158 is the next even
        // height below 2160, which places the limit as closely as even sizes allow.
        int height;
        const char* bframes;
    } cases[] = {{2160, "0"}, {2158, "2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        const QString path = folder + QString("/uhd%1.mp4").arg(c.height);
        CNvComPtr<INvAVFileWriter> writer =
            MakeWriter(path, Options({{"software-encoder-preset", Text("superfast")}}));
        SWriteJob job;
        job.width = 3840;
        job.height = c.height;
        // One picture will do even for a B-frame check, since the value comes from the stored
        // option text and not from the pictures that were coded.
        job.frames = 1;
        ASSERT_EQ(WriteFile(writer.Get(), job), NV_NOERROR);
        EXPECT_EQ(EncoderSetting(EncoderSettingsText(path), "bframes"), c.bframes);
    }
}

TEST(WriterSettings, ARejectedPresetIsRetriedInAverageBitRateWithoutOptions)
{
    const QString folder = MakeTempDir("retry");
    const QString path = folder + "/retry.mp4";
    // Capture starts before the writer exists, so the messages are caught at whichever stage the
    // encoder is opened.
    CapturedStderr log;
    CNvComPtr<INvAVFileWriter> writer =
        MakeWriter(path, Options({{"software-encoder-preset", Text("no-such-preset")}}));
    SWriteJob job;
    job.frames = 3;
    // The write as a whole must still succeed: the failed open is logged, but it must not surface
    // as an error from the export.
    ASSERT_EQ(WriteFile(writer.Get(), job), NV_NOERROR);
    const QByteArray text = log.Take();
    EXPECT_TRUE(text.contains("avcodec_open2() failed! error string=")) << text.toStdString();
    EXPECT_TRUE(text.contains("Now try using abr rate control."));
    const QString settings = EncoderSettingsText(path);
    // x264 names a rate whose cap equals it "cbr".
    EXPECT_EQ(EncoderSetting(settings, "rc"), "cbr") << settings.toStdString();
    // The same 20 kbit/s as the plain abr row of the option table, so the second attempt uses the
    // computed rate and not a crf value.
    EXPECT_EQ(EncoderSetting(settings, "bitrate"), "20");
    // Without the preset option x264 uses its own default preset (medium: subme 7).
    EXPECT_EQ(EncoderSetting(settings, "subme"), "7");
}

TEST(WriterSettings, IntraOnlyMakesEveryFrameAKeyFrame)
{
    const QString folder = MakeTempDir("intra");
    const struct
    {
        const char* name;
        CNvFileWriterOptions options;
        bool allKeys;
    } cases[] = {
        {"intra only", Options({{"video-intra-frame-only", CNvVariant(true)}}), true},
        {"intra only without the final drain",
         Options({{"video-intra-frame-only", CNvVariant(true)},
                  {"video-intra-frame-only-no-flush", CNvVariant(true)}}),
         true},
        {"default gop", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + "/" + QString::fromUtf8(c.name).replace(' ', '_') + ".mp4";
        // The row is const, so the lambda copies its options and adds the preset to the copy. All
        // three rows therefore differ only in their intra options.
        CNvComPtr<INvAVFileWriter> writer = MakeWriter(path, [&] {
            CNvFileWriterOptions o = c.options;
            o.insert("software-encoder-preset", Text("ultrafast"));
            return o;
        }());
        SWriteJob job;
        // Twelve frames stay below the default key interval of 30, and ultrafast turns x264's
        // scene-cut detection off, so the default row has one key frame, the first.
        job.frames = 12;
        ASSERT_EQ(WriteFile(writer.Get(), job), NV_NOERROR);
        int keys = 0, packets = 0;
        for (const QJsonValue& packet : Probe(path, true).value("packets").toArray()) {
            ++packets;
            // ffprobe starts a packet's flags with K when it is a key frame.
            keys += packet.toObject().value("flags").toString().startsWith('K') ? 1 : 0;
        }
        // Without this check a file with no packets would pass the intra rows, as 0 keys equal 0
        // packets.
        EXPECT_GT(packets, 0);
        // Keys are compared with the packets found and not with 12, so the row without the final
        // drain is not tied to a packet count.
        EXPECT_EQ(keys, c.allKeys ? packets : 1);
    }
}

TEST(WriterSettings, FastStartPutsTheIndexBeforeTheMedia)
{
    const QString folder = MakeTempDir("faststart");
    // The order matters to the file count at the end of the loop: the fast-start file has to be
    // written first, into an empty folder.
    for (bool fastStart : {true, false}) {
        SCOPED_TRACE(fastStart);
        const QString path = folder + (fastStart ? "/fast.mp4" : "/plain.mp4");
        CNvComPtr<INvAVFileWriter> writer =
            MakeWriter(path, Options({{"optimize-for-network-use", CNvVariant(fastStart)}}));
        SWriteJob job;
        job.frames = 3;
        job.audio = true;
        ASSERT_EQ(WriteFile(writer.Get(), job), NV_NOERROR);
        const QByteArray bytes = ReadFileBytes(path);
        // An MP4 box stores a four-byte size before its type, so a type found in the file lies
        // past offset 0, and -1 means that it is absent. Both are asserted below, as a missing box
        // would otherwise compare as coming first.
        const int moov = bytes.indexOf("moov");
        const int mdat = bytes.indexOf("mdat");
        ASSERT_GT(moov, 0);
        ASSERT_GT(mdat, 0);
        EXPECT_EQ(moov < mdat, fastStart);
        // One file after the first pass and two after the second, so moving the index leaves no
        // temporary file behind.
        EXPECT_EQ(FilesIn(folder).size(), fastStart ? 1 : 2);
    }
}

TEST(WriterSettings, CreationTimeIsTheOptionOrNow)
{
    const QString folder = MakeTempDir("ctime");
    const struct
    {
        // Used as the file name as it stands, so it must hold no spaces or separators.
        const char* name;
        CNvFileWriterOptions options;
        const char* expected; // null: the current time
    } cases[] = {
        {"given", Options({{"creation-time", Text("2021-03-04T05:06:07Z")}}), "2021-03-04T05:06:07.000000Z"},
        {"empty", Options({{"creation-time", Text("")}}), nullptr},
        {"absent", {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + "/" + c.name + ".mp4";
        CNvComPtr<INvAVFileWriter> writer = MakeWriter(path, c.options);
        SWriteJob job;
        job.frames = 2;
        ASSERT_EQ(WriteFile(writer.Get(), job), NV_NOERROR);
        const QString stamp =
            Probe(path).value("format").toObject().value("tags").toObject().value("creation_time").toString();
        if (c.expected) {
            EXPECT_EQ(stamp, c.expected);
        } else {
            // An absent or malformed tag gives an invalid date, which the assertion stops before
            // any time difference is taken from it.
            const QDateTime written = QDateTime::fromString(stamp, Qt::ISODateWithMs);
            ASSERT_TRUE(written.isValid()) << stamp.toStdString();
            // The difference may have either sign, so its absolute value is used. Two minutes
            // leave room for a slow encode and probe.
            EXPECT_LT(std::llabs(written.secsTo(QDateTime::currentDateTimeUtc())), 120);
        }
    }
}

TEST(WriterSettings, GifQuantisationKeepsTheTopBitsOfEachChannel)
{
    // The byte holds blue in its top two bits, green in the middle three and red in the low three.
    // In the last row red 0x9F >> 5 is 4, green 0x5F >> 5 is 2 and blue 0x7F >> 6 is 1, giving
    // 0x40 | 0x10 | 4 = 0x54. Its alpha is 0, yet the colour is kept, so alpha plays no part.
    const struct
    {
        uint8_t rgba[4];
        uint8_t expected;
    } cases[] = {
        {{255, 255, 255, 255}, 0xFF}, {{255, 0, 0, 255}, 0x07},
        {{0, 255, 0, 255}, 0x38},     {{0, 0, 255, 255}, 0xC0},
        {{0, 0, 0, 0}, 0x00},         {{0x9F, 0x5F, 0x7F, 0x00}, 0x40 | (2 << 3) | 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NvQuantizeRgbaToBgr8(c.rgba), c.expected);

    // Rows advance by their own pitches.
    const uint8_t source[2 * 12] = {255, 0, 0,   255, 0,   255, 0,   255, 0, 0, 0, 0,
                                    0,   0, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0};
    // Each target row has two pixels and three spare bytes, each source row two pixels and four
    // spare bytes. The second row must start at index 5; if the width were taken for the pitch,
    // 0xC0 would land at index 2. The spare bytes start as zero and must remain so.
    uint8_t target[2 * 5] = {};
    NvQuantizeRgbaImageToBgr8(source, 12, target, 5, 2, 2);
    const uint8_t expected[2 * 5] = {0x07, 0x38, 0, 0, 0, 0xC0, 0xFF, 0, 0, 0};
    EXPECT_EQ(std::memcmp(target, expected, sizeof target), 0);

    // And the file: a GIF whose frames decode to the quantised colours.
    const QString folder = MakeTempDir("gif");
    const QString path = folder + "/colours.gif";
    CNvComPtr<INvAVFileWriter> writer = MakeWriter(path, Options({{"video-encoder-name", Text("Gif")}}));
    // The streams are added before StartWriting and the frames come after it. WriteFile is not
    // used, because every frame here needs a colour of its own.
    ASSERT_EQ(writer->AddVideoStream(Resolution(16, 8), {10, 1}, NV_PIXFMT_RGBA, 0), NV_NOERROR);
    ASSERT_EQ(writer->StartWriting(), NV_NOERROR);
    const uint8_t colours[][3] = {{255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // Times are in microseconds: at 10 frames per second each picture is 100000 after the one
    // before.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(writer->WriteVideoFrame(
                      MakeRgbaFrame(16, 8, colours[i][0], colours[i][1], colours[i][2]).Get(), i * 100000),
                  NV_NOERROR);
    // The video stream is flushed before the writer, so that pending pictures are in the file
    // before it is finished and probed.
    writer->FlushVideoStream();
    ASSERT_EQ(writer->FlushWriter(), NV_NOERROR);
    EXPECT_EQ(FirstStream(Probe(path), "video").value("codec_name").toString(), "gif");
    const SDecodedVideo decoded = DecodeVideo(path);
    // This guards the indexing below and shows that no picture was dropped or merged. Only the
    // order of the grey levels is compared afterwards, as their exact values depend on the
    // conversion in the decoder.
    ASSERT_EQ(decoded.luma.size(), 4u);
    // Grey levels of white, red, green and blue keep their order (green brightest after white).
    const uint8_t white = decoded.luma[0][0], red = decoded.luma[1][0], green = decoded.luma[2][0],
                  blue = decoded.luma[3][0];
    EXPECT_GT(white, green);
    EXPECT_GT(green, red);
    EXPECT_GT(red, blue);
}

// The stream states the colour of the pictures it is given: BT.2020 with the transfer for HDR
// exports, limited-range BT.709 (what the export's conversion writes) for every other picture.
TEST(WriterSettings, ColourTagsFollowTheTransferAndTheBitDepth)
{
    const QString folder = MakeTempDir("hdr");
    // Pixel format and bit depth field go together: 1 with the 10-bit format, 0 with the 8-bit
    // one. Transfer names are matched by case: "HLG" still brings the BT.2020 primaries and matrix
    // but no transfer tag, and the missing JSON value reads as an empty string. Mastering display
    // metadata is expected for st2084 only.
    const struct
    {
        const char* name;
        const char* encoder;
        const char* transfer; // null: option absent
        int32_t pixelFormat;
        int32_t bitDepthField;
        const char* primaries;
        const char* trc;
        const char* space;
        bool masteringDisplay;
    } cases[] = {
        {"st2084 10-bit", "hevc", "st2084", NV_PIXFMT_YUV420P10, 1, "bt2020", "smpte2084", "bt2020nc", true},
        {"hlg 10-bit", "hevc", "hlg", NV_PIXFMT_YUV420P10, 1, "bt2020", "arib-std-b67", "bt2020nc", false},
        {"hlg dolby vision 10-bit", "hevc", "hlg dolby vision", NV_PIXFMT_YUV420P10, 1, "bt2020",
         "arib-std-b67", "bt2020nc", false},
        {"HLG in capitals", "hevc", "HLG", NV_PIXFMT_YUV420P10, 1, "bt2020", "", "bt2020nc", false},
        {"8-bit output ignores the transfer", "hevc", "st2084", NV_PIXFMT_YUV420P, 0, "bt709", "bt709",
         "bt709", false},
        {"no transfer", "hevc", nullptr, NV_PIXFMT_YUV420P10, 1, "bt709", "bt709", "bt709", false},
        {"H.264 SDR", "h264", nullptr, NV_PIXFMT_YUV420P, 0, "bt709", "bt709", "bt709", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + "/" + QString::fromUtf8(c.name).replace(' ', '_') + ".mp4";
        CNvFileWriterOptions options = Options(
            {{"video-encoder-name", Text(c.encoder)}, {"software-encoder-preset", Text("ultrafast")}});
        // A null transfer leaves the option out altogether, which is not the same as setting it to
        // an empty text.
        if (c.transfer)
            options.insert("video-color-transfer", Text(c.transfer));
        CNvComPtr<INvAVFileWriter> writer = MakeWriter(path, options);
        SWriteJob job;
        job.frames = 8; // x265 needs its B-frame delay's worth of frames to give sound decode times
        job.pixelFormat = c.pixelFormat;
        job.bitDepthField = c.bitDepthField;
        ASSERT_EQ(WriteFile(writer.Get(), job), NV_NOERROR);
        const QJsonObject video = FirstStream(Probe(path), "video");
        EXPECT_EQ(video.value("codec_name").toString(), c.encoder);
        EXPECT_EQ(video.value("pix_fmt").toString(),
                  c.pixelFormat == NV_PIXFMT_YUV420P10 ? "yuv420p10le" : "yuv420p");
        EXPECT_EQ(video.value("color_range").toString(), "tv");
        EXPECT_EQ(video.value("color_primaries").toString(), c.primaries);
        EXPECT_EQ(video.value("color_transfer").toString(), c.trc);
        EXPECT_EQ(video.value("color_space").toString(), c.space);
        bool mastering = false;
        for (const QJsonValue& side : video.value("side_data_list").toArray())
            mastering |= side.toObject().value("side_data_type").toString() == "Mastering display metadata";
        // Compared in both directions, so metadata that turns up on an HLG or SDR stream fails as
        // well.
        EXPECT_EQ(mastering, c.masteringDisplay);
        if (QString::fromLatin1(c.encoder) == "hevc") {
            const QString settings = EncoderSettingsText(path);
            // Taken from the primaries and not from masteringDisplay: x265's option text names
            // master-display for the HLG rows too, although ffprobe reports no such metadata on
            // those streams.
            const bool hdr = QString::fromLatin1(c.primaries) == "bt2020";
            EXPECT_EQ(settings.contains("master-display"), hdr) << settings.toStdString();
        }
    }
}

// Average bit rate of the video stream as ffprobe sums its packets.
double VideoBitRate(const QString& path)
{
    // The packets are summed without looking at their stream, so this suits files that hold video
    // only.
    const QJsonObject probe = Probe(path, true);
    double bytes = 0.0;
    for (const QJsonValue& packet : probe.value("packets").toArray())
        bytes += packet.toObject().value("size").toString().toDouble();
    // ffprobe gives sizes and durations as JSON strings, hence the detour through toString. A
    // missing duration becomes 0 and the result 0.0, which fails the caller's comparison instead
    // of dividing by zero. For example, 125000 bytes over 2 seconds give 500000 bits per second.
    const double duration = probe.value("format").toObject().value("duration").toString().toDouble();
    return duration > 0 ? bytes * 8.0 / duration : 0.0;
}

TEST(WriterSettings, AverageBitRateExportsComeNearTheRulesRate)
{
    const QString folder = MakeTempDir("abr");
    const int64_t rule = NvComputeExportVideoBitrate(320, 240, {});
    // Pins the computed rate itself, so a change to the rule shows here and not as a puzzling miss
    // in the measured rate.
    ASSERT_EQ(rule, 500000);
    for (const char* encoder : {"h264", "hevc"}) {
        SCOPED_TRACE(encoder);
        const QString path = folder + "/" + encoder + ".mp4";
        CNvComPtr<INvAVFileWriter> writer =
            MakeWriter(path, Options({{"video-encoder-name", Text(encoder)},
                                      {"software-encoder-mode", Text("abr")},
                                      {"software-encoder-preset", Text("ultrafast")}}));
        SWriteJob job;
        job.width = 320;
        job.height = 240;
        job.frames = 60;
        // Noise makes the pictures costly to code. Plain ones could need far fewer bits than the
        // target, and the measured rate would then say little about rate control.
        job.noise = 24;
        ASSERT_EQ(WriteFile(writer.Get(), job), NV_NOERROR);
        EXPECT_EQ(FirstStream(Probe(path), "video").value("codec_name").toString(), encoder);
        // A quarter either way, 375000 to 625000, because rate control has only 60 frames in which
        // to settle.
        EXPECT_NEAR(VideoBitRate(path), double(rule), 0.25 * double(rule));
    }
}

} // namespace
