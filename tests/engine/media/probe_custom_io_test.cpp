/*
 * Checks the FFmpeg I/O objects that read local files, slices of files and Qt resources, along
 * with a few packet, HDR metadata and channel layout helpers. The I/O tests call Seek and Read
 * directly against a file of known bytes, so a wrong offset shows up as a wrong value. The
 * resource test then goes the whole way: a small clip is packed into a bundle, attached to a
 * demuxer and read packet by packet. Rejected input is expected to give a null object, and some
 * tests also match the message written to stderr.
 */
#include "engine/media/readers/nv_custom_ffmpeg_io.h"
#include "engine/media/readers/nv_ffmpeg_utils.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
}

#include <QFile>
#include <QResource>

#include <vector>

using vantrel::test::MakeTempDir;
using vantrel::test::MediaFixture;
using vantrel::test::WriteFileBytes;

namespace {

// A 6000-byte file whose byte i is i modulo 251.
QString PatternFile()
{
    // Static, so the file is written on the first call and later tests in the same process share
    // it; they must not modify it.
    static QString path;
    if (path.isEmpty()) {
        QByteArray bytes(6000, 0);
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i % 251);
        path = MakeTempDir(QStringLiteral("customio")) + QStringLiteral("/pattern.bin");
        // EXPECT rather than ASSERT, because gtest's fatal assertions return void and cannot be
        // used in a function that returns a QString.
        EXPECT_TRUE(WriteFileBytes(path, bytes));
    }
    return path;
}

// The demux test relies on these encoder settings: one H.264 stream, 64 pixels wide, 5 frames.
QString SmallMp4()
{
    QString error;
    const QString path = MediaFixture({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-frames:v", "5",
                                       "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                                      QStringLiteral("probe_io_small.mp4"), &error);
    EXPECT_FALSE(path.isEmpty()) << error.toStdString();
    return path;
}

} // namespace

TEST(ProbeCustomIO, RegionSeeksAndReadsStayInsideTheRegion)
{
    // The region is half-open, [1000, 5000), so its size is 4000 and offset 0 is file byte 1000,
    // whose value is 1000 % 251 = 247.
    auto io = NvCreateFileRegionFFMpegIO(PatternFile(), 1000, 5000, 32768);
    ASSERT_TRUE(io);
    EXPECT_EQ(io->Seek(0, AVSEEK_SIZE), 4000);
    EXPECT_EQ(io->Seek(0, SEEK_SET), 0);
    uint8_t byte = 0;
    ASSERT_EQ(io->Read(&byte, 1), 1);
    EXPECT_EQ(byte, 1000 % 251);
    EXPECT_EQ(io->Seek(-100, SEEK_END), 3900);
    EXPECT_EQ(io->Seek(4001, SEEK_SET), -1);
    EXPECT_EQ(io->Seek(-1, SEEK_SET), -1);
    EXPECT_EQ(io->Seek(3990, SEEK_SET), 3990);
    std::vector<uint8_t> buffer(100);
    // Only 10 bytes remain after 3990, so the read comes back short. The last one is file byte
    // 4999; the file goes on to 6000, so the end-of-file that follows comes from the region's
    // limit.
    ASSERT_EQ(io->Read(buffer.data(), 100), 10);
    EXPECT_EQ(buffer[9], 4999 % 251);
    EXPECT_EQ(io->Read(buffer.data(), 100), AVERROR_EOF);
    EXPECT_EQ(io->Seek(5, SEEK_CUR), -1); // past the region's end
    // A refused seek leaves the position alone: it is still 4000 after the failed +5, so -10 lands
    // on 3990.
    EXPECT_EQ(io->Seek(-10, SEEK_CUR), 3990);
    EXPECT_EQ(io->Write(buffer.data(), 1), AVERROR_UNKNOWN);
}

TEST(ProbeCustomIO, WholeFileAndOpenOnlyRegions)
{
    auto whole = NvCreateFileFFMpegIO(PatternFile(), 1024);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->Seek(0, AVSEEK_SIZE), 6000);
    EXPECT_EQ(whole->Seek(-1, SEEK_END), 5999);
    EXPECT_EQ(whole->IOContext()->buffer_size, 1024);

    // An end of -1 means up to the end of the file: 6000 - 5000 = 1000 bytes.
    auto tail = NvCreateFileRegionFFMpegIO(PatternFile(), 5000, -1, 4096);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->Seek(0, AVSEEK_SIZE), 1000);

    EXPECT_FALSE(NvCreateFileRegionFFMpegIO(PatternFile(), -1, 10, 4096));
    // An empty region is refused, whether begin equals end or, as with 6000 and -1 below, nothing
    // is left after the start.
    EXPECT_FALSE(NvCreateFileRegionFFMpegIO(PatternFile(), 10, 10, 4096));
    EXPECT_FALSE(NvCreateFileRegionFFMpegIO(PatternFile(), 0, 6001, 4096)); // beyond the file
    EXPECT_FALSE(NvCreateFileRegionFFMpegIO(PatternFile(), 6000, -1, 4096));
    EXPECT_FALSE(NvCreateFileRegionFFMpegIO(QString(), 0, -1, 4096));

    vantrel::test::CapturedStderr captured;
    EXPECT_FALSE(NvCreateFileFFMpegIO(PatternFile() + QStringLiteral(".missing"), 4096));
    EXPECT_TRUE(captured.Take().contains("CNvFile::open() failed for "));
}

// Both limits are inclusive: 1024 and 1048576 bytes are accepted, one byte less or more is not.
TEST(ProbeCustomIO, BufferSizeLimits)
{
    vantrel::test::CapturedStderr captured;
    EXPECT_FALSE(NvCreateFileFFMpegIO(PatternFile(), 1023));
    EXPECT_TRUE(captured.Take().contains("Improper buffer size!"));
    EXPECT_FALSE(NvCreateFileFFMpegIO(PatternFile(), 1048577));
    EXPECT_TRUE(captured.Take().contains("Improper buffer size!"));
    EXPECT_TRUE(NvCreateFileFFMpegIO(PatternFile(), 1024));
    EXPECT_TRUE(NvCreateFileFFMpegIO(PatternFile(), 1048576));
}

TEST(ProbeCustomIO, OnlyResourcePathsGetAFileIO)
{
    EXPECT_FALSE(NvCreateCustomFFMpegIO(PatternFile(), true, false, nullptr));
    EXPECT_FALSE(NvCreateCustomFFMpegIO(QStringLiteral("C:/media/clip.mp4"), true, false, nullptr));
    EXPECT_FALSE(NvCreateCustomFFMpegIO(QStringLiteral("file:/clip.mp4"), true, false, nullptr));
    // Web paths need both the permission and a manager.
    EXPECT_FALSE(NvCreateCustomFFMpegIO(QStringLiteral("http://127.0.0.1/clip.mp4"), false, false, nullptr));
    EXPECT_FALSE(NvCreateCustomFFMpegIO(QStringLiteral("https://127.0.0.1/clip.mp4"), true, false, nullptr));
}

TEST(ProbeCustomIO, DemuxesAResourceThroughTheCustomIO)
{
    const QString folder = MakeTempDir(QStringLiteral("probercc"));
    ASSERT_TRUE(QFile::copy(SmallMp4(), folder + QStringLiteral("/clip.mp4")));
    QString bundleError;
    const QString bundle = vantrel::test::RegisterResourceBundle(
        QStringLiteral(VANTREL_RCC_PATH), folder, QStringLiteral("probe"), QStringLiteral("/probeio"),
        {QStringLiteral("clip.mp4")}, &bundleError);
    ASSERT_FALSE(bundle.isEmpty()) << bundleError.toStdString();

    // A resource path works with both flags false and no manager, unlike the web paths above.
    auto io = NvCreateCustomFFMpegIO(QStringLiteral(":/probeio/clip.mp4"), false, false, nullptr);
    ASSERT_TRUE(io);
    AVFormatContext* demuxer = avformat_alloc_context();
    ASSERT_TRUE(io->AttachToFormatContext(demuxer));
    EXPECT_FALSE(io->AttachToFormatContext(demuxer)); // already has an I/O context
    EXPECT_FALSE(io->AttachToFormatContext(nullptr));
    // The demuxer already has its I/O context, so FFmpeg reads through that instead of opening the
    // URL itself.
    ASSERT_EQ(avformat_open_input(&demuxer, "", nullptr, nullptr), 0);
    ASSERT_EQ(demuxer->nb_streams, 1u);
    EXPECT_EQ(demuxer->streams[0]->codecpar->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(demuxer->streams[0]->codecpar->width, 64);
    AVPacket* packet = av_packet_alloc();
    int packets = 0;
    while (av_read_frame(demuxer, packet) >= 0) {
        ++packets;
        // av_read_frame hands over a new reference each time, so it must be dropped before the
        // packet is reused.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    EXPECT_EQ(packets, 5);
    // Teardown order matters: the demuxer goes first because it reads through io, and closing it
    // does not free a caller-supplied I/O context. The resource is unregistered last, once nothing
    // reads from it.
    avformat_close_input(&demuxer);
    io.reset();
    QResource::unregisterResource(bundle);
}

TEST(ProbeCustomIO, AttachFailsOnEmptyAndUnknownStreams)
{
    const QString folder = MakeTempDir(QStringLiteral("attach"));
    const QString empty = folder + QStringLiteral("/empty.bin");
    ASSERT_TRUE(WriteFileBytes(empty, QByteArray()));
    vantrel::test::CapturedStderr captured;
    auto io = NvCreateFileFFMpegIO(empty, 4096);
    // Creating an I/O over an empty file succeeds; the failure comes only on attaching, when the
    // header is read.
    ASSERT_TRUE(io);
    AVFormatContext* demuxer = avformat_alloc_context();
    EXPECT_FALSE(io->AttachToFormatContext(demuxer));
    EXPECT_TRUE(captured.Take().contains("Failed to read header from file " + empty.toUtf8()));
    // A failed attach leaves the context without an I/O pointer and still owned by the caller, who
    // frees it here.
    EXPECT_EQ(demuxer->pb, nullptr);
    avformat_free_context(demuxer);
}

TEST(ProbeFFMpegUtils, PacketsAndMasteringDisplay)
{
    AVPacket* packet = av_packet_alloc();
    uint8_t byte = 0;
    packet->data = &byte;
    packet->size = 1;
    packet->pts = 5;
    packet->stream_index = 3;
    // The fields are set to non-default values first, so that the checks below prove a reset. A
    // null packet is accepted too.
    NvInitAVPacket(packet);
    EXPECT_EQ(packet->data, nullptr);
    EXPECT_EQ(packet->size, 0);
    EXPECT_EQ(packet->pts, AV_NOPTS_VALUE);
    EXPECT_EQ(packet->stream_index, 0);
    EXPECT_EQ(packet->pos, -1);
    av_packet_free(&packet);
    NvInitAVPacket(nullptr);

    AVMasteringDisplayMetadata mastering = {};
    const float maxLuminance = 1000.0f;
    NvMakeMasteringDisplayMetadata(&maxLuminance, &mastering);
    // The first index picks red, green or blue, the second x or y. These are the BT.2020 primaries
    // with a D65 white point.
    EXPECT_NEAR(av_q2d(mastering.display_primaries[0][0]), 0.708, 1e-4);
    EXPECT_NEAR(av_q2d(mastering.display_primaries[1][1]), 0.797, 1e-4);
    EXPECT_NEAR(av_q2d(mastering.display_primaries[2][1]), 0.046, 1e-4);
    EXPECT_NEAR(av_q2d(mastering.white_point[0]), 0.3127, 1e-4);
    EXPECT_NEAR(av_q2d(mastering.min_luminance), 0.1, 1e-6);
    EXPECT_NEAR(av_q2d(mastering.max_luminance), 1000.0, 1e-6);
    EXPECT_EQ(mastering.has_luminance, 0); // left to the caller
    // The luminance pointer may be null; this only checks that the call returns.
    NvMakeMasteringDisplayMetadata(nullptr, &mastering);

    // The result is a speaker bit mask, not a count: stereo is front left 1 plus front right 2,
    // mono is front centre, 4.
    EXPECT_EQ(NvGetDefaultChannelLayout(2), int64_t(AV_CH_LAYOUT_STEREO));
    EXPECT_EQ(NvGetDefaultChannelLayout(1), int64_t(AV_CH_LAYOUT_MONO));
}
