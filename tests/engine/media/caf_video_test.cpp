// "MP4 " frame sequences on written fixtures: colour videos, and colour with an alpha video whose
// luma is the alpha, read back as frames and as premultiplied pictures; the payload decoder's
// forward decoding and seeking (counted through its custom I/O), its refusal of nested opens, and
// the repeat pattern cut to the video's duration.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/caf/nv_caf_reader.h"
#include "engine/media/caf/nv_caf_video_decoder.h"
#include "engine/media/frames/nv_video_frame.h"
#include "tests/support/caf_file_writer.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

using vantrel::test::AlphaVideoPayload;
using vantrel::test::CafFileSpec;
using vantrel::test::CapturedStderr;
using vantrel::test::ColourVideoPayload;

namespace {

// The order of the items matters: the first is the colour video, and a second one, if given, is
// the alpha video. Each item is a whole embedded movie, not a single frame.
QString WriteMp4Caf(const QList<QByteArray>& items, int width, int height, const QByteArray& companion = {})
{
    CafFileSpec spec;
    spec.tag = "MP4 ";
    spec.width = uint32_t(width);
    spec.height = uint32_t(height);
    spec.items = items;
    spec.companionJson = companion;
    // An empty item means that its payload could not be made. Reporting it here keeps that apart
    // from a fault in the reader.
    for (const QByteArray& item : items)
        EXPECT_FALSE(item.isEmpty());
    const QString path = vantrel::test::MakeTempDir(QStringLiteral("cafmp4")) + QStringLiteral("/video.caf");
    EXPECT_TRUE(vantrel::test::WriteCafFile(path, spec));
    return path;
}

// Brings both sides of a comparison to one format, because QImage equality takes the format into
// account as well as the pixels.
QImage Rgba(const QImage& image)
{
    return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

TEST(CafVideo, ColourVideoReadsBack)
{
    const QString path = WriteMp4Caf({ColourVideoPayload(64, 48, 30, 12)}, 64, 48);
    CNvCafReader reader(path);
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.GetPayloadKind(), NV_CAF_PAYLOAD_MP4);
    // For "MP4 " files the entries count embedded movies, so this number and the frame count are
    // independent of each other.
    EXPECT_EQ(reader.GetEntryCount(), 1u);
    EXPECT_EQ(reader.GetFrameCount(), 30u); // the video's frames, not the one embedded file

    for (uint32_t i = 0; i < 30; ++i) {
        CNvComPtr<INvVideoFrame> colour;
        CNvComPtr<INvVideoFrame> alpha;
        reader.ReadFrame(i, colour.ReleaseAndGetAddressOf(), alpha.ReleaseAndGetAddressOf());
        ASSERT_TRUE(colour) << i;
        EXPECT_FALSE(alpha);
        EXPECT_EQ(colour->GetPixelFormat(), NV_PIXFMT_YUV420P);
        // Without an alpha frame the composed picture must be fully opaque, though its format
        // stays the premultiplied one.
        const QImage composed = CNvCafReader::ComposeFrameImage(colour.Get(), nullptr);
        ASSERT_EQ(composed.size(), QSize(64, 48));
        EXPECT_EQ(composed.format(), QImage::Format_RGBA8888_Premultiplied);
        EXPECT_EQ(qAlpha(composed.pixel(10, 10)), 255);
    }
    EXPECT_TRUE(reader.ReadFrameImage(30).isNull());

    // The same frame, reached by decoding forward and by seeking, is the same picture; neighbours differ.
    CNvCafReader direct(path);
    // This reader starts with frame 17, whereas the first one has already read up to 29 and has to
    // go back for it. Equal pictures show that the way to a frame does not affect its content.
    const QImage frame17 = direct.ReadFrameImage(17);
    ASSERT_FALSE(frame17.isNull());
    EXPECT_EQ(Rgba(reader.ReadFrameImage(17)), Rgba(frame17));
    // Guards the comparison above: if all frames looked alike, equality would prove nothing.
    EXPECT_NE(Rgba(reader.ReadFrameImage(18)), Rgba(frame17));
}

TEST(CafVideo, AlphaVideoGivesPremultipliedPictures)
{
    const QString path =
        WriteMp4Caf({ColourVideoPayload(64, 48, 20, 10), AlphaVideoPayload(64, 48, 20, 10)}, 64, 48);
    CNvCafReader reader(path);
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.GetFrameCount(), 20u);
    // The first frame and its neighbour, one from the middle and the last one, so both ends of the
    // two videos are covered.
    for (uint32_t i : {0u, 1u, 7u, 19u}) {
        CNvComPtr<INvVideoFrame> colour;
        CNvComPtr<INvVideoFrame> alpha;
        reader.ReadFrame(i, colour.ReleaseAndGetAddressOf(), alpha.ReleaseAndGetAddressOf());
        ASSERT_TRUE(colour);
        ASSERT_TRUE(alpha);
        EXPECT_EQ(alpha->GetPixelFormat(), NV_PIXFMT_GRAY8);
        SNvImagePosition position{};
        alpha->GetImagePosition(&position);
        EXPECT_EQ(position.width, 64);
        EXPECT_EQ(position.height, 48);
        SNvVideoFramePlanes mask{};
        // The plane pointers are read further down, so the alpha frame must stay referenced until
        // the pixel loops are done.
        ASSERT_EQ(alpha->GetPlanes(&mask), NV_NOERROR);

        // Composing the same colour frame without alpha gives the colours before multiplication,
        // the reference for the check on each pixel.
        const QImage opaque = CNvCafReader::ComposeFrameImage(colour.Get(), nullptr);
        const QImage picture = reader.ReadFrameImage(i);
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.format(), QImage::Format_RGBA8888_Premultiplied);
        int transparentish = 0;
        for (int y = 0; y < 48; y += 5) {
            const uchar* out = picture.constScanLine(y);
            const uchar* in = opaque.constScanLine(y);
            for (int x = 0; x < 64; ++x) {
                // Rows are found by the pitch and not by the width, since a plane may have padding
                // at the end of each row.
                const int a = mask.planes[0][y * mask.pitches[0] + x];
                EXPECT_NEAR(out[4 * x + 3], a, 1);
                for (int c = 0; c < 3; ++c) {
                    // The rule of premultiplied pixels: no colour component may be larger than the
                    // alpha.
                    EXPECT_LE(out[4 * x + c], out[4 * x + 3]);
                    // A colour of 200 under alpha 128 should be 100.4, so 99 to 101 pass. The
                    // margin leaves room for rounding.
                    EXPECT_NEAR(out[4 * x + c], in[4 * x + c] * a / 255.0, 1.5);
                }
                transparentish += a < 128;
            }
        }
        // Ten rows of 64 pixels are sampled. Without this check a mask that came out fully opaque
        // would pass all the comparisons above.
        EXPECT_GT(transparentish, 50); // the ramp's dark half
    }
}

TEST(CafVideo, Gray8AlphaStreamGivesNoPicture)
{
    const QString path =
        WriteMp4Caf({ColourVideoPayload(64, 48, 6, 3), AlphaVideoPayload(64, 48, 6, 3, true)}, 64, 48);
    CNvCafReader reader(path);
    ASSERT_TRUE(reader.IsOpen());
    // The picture must be null and not an opaque one: when the alpha cannot be used,
    // ReadFrameImage does not fall back to colour alone.
    EXPECT_TRUE(reader.ReadFrameImage(0).isNull());
    CNvComPtr<INvVideoFrame> colour;
    CNvComPtr<INvVideoFrame> alpha;
    reader.ReadFrame(1, colour.ReleaseAndGetAddressOf(), alpha.ReleaseAndGetAddressOf());
    // ReadFrame is less strict: it still hands out the colour frame and leaves the alpha null, so
    // its callers have to tell this case apart themselves.
    EXPECT_TRUE(colour);
    EXPECT_FALSE(alpha);
}

struct AlphaRatioCase
{
    int width;
    int height;
    SNvRational expected;
};

class CafVideoAlphaRatio : public ::testing::TestWithParam<AlphaRatioCase>
{
};

// The ratio is read from the alpha frame, and the picture size is what changes between the rows.
TEST_P(CafVideoAlphaRatio, AlphaPixelAspectRatio)
{
    const AlphaRatioCase& c = GetParam();
    const QString path =
        WriteMp4Caf({ColourVideoPayload(c.width, c.height, 2, 2), AlphaVideoPayload(c.width, c.height, 2, 2)},
                    c.width, c.height);
    CNvCafReader reader(path);
    CNvComPtr<INvVideoFrame> colour;
    CNvComPtr<INvVideoFrame> alpha;
    reader.ReadFrame(0, colour.ReleaseAndGetAddressOf(), alpha.ReleaseAndGetAddressOf());
    // Stops here if no alpha frame came back, also when the file did not open, because the next
    // lines use the pointer.
    ASSERT_TRUE(alpha);
    SNvRational ratio{};
    alpha->GetPixelAspectRatio(&ratio);
    EXPECT_EQ(ratio.num, c.expected.num);
    EXPECT_EQ(ratio.den, c.expected.den);
}

// The expected ratios bring both 720-wide sizes to 4:3: 720 * 16/15 is 768 against 576 lines, and
// 720 * 9/10 is 648 against 486. At 64x48 the pixels are square.
INSTANTIATE_TEST_SUITE_P(Sizes, CafVideoAlphaRatio,
                         ::testing::Values(AlphaRatioCase{720, 576, {16, 15}},
                                           AlphaRatioCase{720, 486, {9, 10}},
                                           AlphaRatioCase{64, 48, {1, 1}}));

TEST(CafVideo, SequentialReadsNeverSeek)
{
    // Large enough pictures that the embedded files exceed the I/O buffer: every jump shows.
    const QString path =
        WriteMp4Caf({ColourVideoPayload(320, 240, 60, 12), AlphaVideoPayload(320, 240, 60, 12)}, 320, 240);
    CNvCafReader reader(path);
    // This read comes first so that the decoders exist and their seeks for opening are done before
    // the counts are taken.
    ASSERT_FALSE(reader.ReadFrameImage(0).isNull());
    // Plain pointers to decoders that the reader keeps; they are used only while the reader lives
    // and are not deleted here.
    CNvCafVideoDecoder* colour = reader.ColourDecoder();
    CNvCafVideoDecoder* alpha = reader.AlphaDecoder();
    ASSERT_TRUE(colour && alpha);
    EXPECT_EQ(colour->GopSize(), 12);
    // Two different counts: IOSeekCount follows jumps in the file access, SeekCount the seeks
    // asked of the decoder. Reading in order must raise neither.
    const int64_t colourSeeks = colour->IOSeekCount();
    const int64_t alphaSeeks = alpha->IOSeekCount();
    const int64_t requestedSeeks = colour->SeekCount();
    // The run crosses several groups of 12, so starting a new group must not cause a seek either.
    for (uint32_t i = 1; i < 60; ++i)
        ASSERT_FALSE(reader.ReadFrameImage(i).isNull()) << i;
    EXPECT_EQ(colour->IOSeekCount(), colourSeeks);
    EXPECT_EQ(alpha->IOSeekCount(), alphaSeeks);
    EXPECT_EQ(colour->SeekCount(), requestedSeeks);
    // After the end every later request repeats the last frame... until a request seeks back.
    EXPECT_TRUE(reader.ReadFrameImage(60).isNull());
    // Going back from the end takes exactly one seek, and it must appear in the file access too,
    // which proves that the counters used above do count.
    ASSERT_FALSE(reader.ReadFrameImage(3).isNull());
    EXPECT_EQ(colour->SeekCount(), requestedSeeks + 1);
    EXPECT_GT(colour->IOSeekCount(), colourSeeks);
}

TEST(CafVideo, DecodesForwardWithinAGroupAndSeeksBeyond)
{
    const QString path = WriteMp4Caf({ColourVideoPayload(320, 240, 60, 12)}, 320, 240);
    CNvCafReader reader(path);
    // Sets the position to frame 10 before the counts are taken, so that only the moves below are
    // measured.
    ASSERT_FALSE(reader.ReadFrameImage(10).isNull());
    CNvCafVideoDecoder* decoder = reader.ColourDecoder();
    ASSERT_TRUE(decoder);
    const int64_t seeks = decoder->SeekCount();
    const int64_t ioSeeks = decoder->IOSeekCount();

    // 20 after 10: within one group ahead, decoded forward.
    const QImage frame20 = reader.ReadFrameImage(20);
    ASSERT_FALSE(frame20.isNull());
    EXPECT_EQ(decoder->SeekCount(), seeks);
    EXPECT_EQ(decoder->IOSeekCount(), ioSeeks);
    // The same frame again and the one before it come from the window.
    EXPECT_EQ(Rgba(reader.ReadFrameImage(20)), Rgba(frame20));
    // One step back is still answered without a seek, as the decoder keeps the previous frame as
    // well as the current one.
    EXPECT_FALSE(reader.ReadFrameImage(19).isNull());
    EXPECT_EQ(decoder->SeekCount(), seeks);

    // 40 after 10: more than a group ahead, so it seeks.
    ASSERT_FALSE(reader.ReadFrameImage(10).isNull());
    EXPECT_EQ(decoder->SeekCount(), seeks + 1); // backwards
    // Frame 40 is 30 ahead of 10, more than the 12 of a group, so decoding all the way would cost
    // more than a jump to a nearer key frame.
    ASSERT_FALSE(reader.ReadFrameImage(40).isNull());
    EXPECT_EQ(decoder->SeekCount(), seeks + 2);
    EXPECT_GT(decoder->IOSeekCount(), ioSeeks);

    CNvCafReader direct(path);
    // After forward decoding, a step back and two seeks the picture must equal that of a reader
    // which asks for 40 first.
    EXPECT_EQ(Rgba(reader.ReadFrameImage(40)), Rgba(direct.ReadFrameImage(40)));
}

TEST(CafVideo, SingleKeyFrameDecodesForwardAndSeeksBack)
{
    // A key frame distance of 1000 is longer than the 30 frames, so only the first frame is a key
    // frame.
    const QString path = WriteMp4Caf({ColourVideoPayload(64, 48, 30, 1000)}, 64, 48);
    CNvCafReader reader(path);
    ASSERT_FALSE(reader.ReadFrameImage(2).isNull());
    CNvCafVideoDecoder* decoder = reader.ColourDecoder();
    ASSERT_TRUE(decoder);
    // With no second key frame to measure to, the group size is the number of frames, 30, and not
    // the 1000 asked for. From 2 to 29 is 27 ahead, so it is decoded forward.
    EXPECT_EQ(decoder->GopSize(), 30);
    const int64_t seeks = decoder->SeekCount();
    ASSERT_FALSE(reader.ReadFrameImage(29).isNull());
    EXPECT_EQ(decoder->SeekCount(), seeks);
    // Backwards always needs a seek, even if the only place to land on is the start of the video.
    ASSERT_FALSE(reader.ReadFrameImage(5).isNull());
    EXPECT_EQ(decoder->SeekCount(), seeks + 1);
}

TEST(CafVideo, RepeatPatternUsesTheVideoDuration)
{
    // 50 frames at 25 fps are 2000 ms; the one embedded file must not make it 40 ms.
    const QString path =
        WriteMp4Caf({ColourVideoPayload(64, 48, 50, 25)}, 64, 48, "{\"repeatPattern\": \"100;1500;2\"}");
    CNvCafReader reader(path);
    ASSERT_TRUE(reader.IsOpen());
    const SNvCafRepeatPattern* pattern = reader.GetRepeatPattern();
    ASSERT_NE(pattern, nullptr);
    EXPECT_FLOAT_EQ(pattern->start, 100);
    // With a duration of 40 ms the start of 100 would lie past the end, and the pattern would
    // become 0 to 40 by the companion's rules.
    EXPECT_FLOAT_EQ(pattern->end, 1500);
    EXPECT_FLOAT_EQ(pattern->count, 2);
    EXPECT_FLOAT_EQ(reader.GetDuration(), 2000);

    const QString longer =
        WriteMp4Caf({ColourVideoPayload(64, 48, 50, 25)}, 64, 48, "{\"repeatPattern\": \"100;9000;2\"}");
    CNvCafReader cut(longer);
    ASSERT_NE(cut.GetRepeatPattern(), nullptr);
    // The end of 9000 is cut to 50 frames of 40 ms each, 2000 ms.
    EXPECT_FLOAT_EQ(cut.GetRepeatPattern()->end, 2000);
}

TEST(CafVideo, UnusablePayloadsMakeTheTableUnloadableOnce)
{
    QString error;
    // Matroska does not declare a frame count for the stream here, so the movie can be played but
    // offers no number to build the frame table from.
    const QString mkv = vantrel::test::MediaFixture(
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "5", "-c:v", "ffv1"},
        "caf-no-count.mkv", &error);
    ASSERT_FALSE(mkv.isEmpty()) << error.toStdString();
    const struct
    {
        const char* name;
        QByteArray payload;
    } cases[] = {
        {"garbage", QByteArray(5000, 'x')},
        {"no declared frame count", vantrel::test::ReadFileBytes(mkv)},
    };
    for (const auto& c : cases) {
        const QString path = WriteMp4Caf({c.payload}, 64, 48);
        CNvCafReader reader(path);
        // Opening checks the header of the sequence only; the embedded movie is not looked at
        // until the frame count is needed.
        ASSERT_TRUE(reader.IsOpen()) << c.name;
        // Starts after opening and before GetFrameCount, the first call that has to look into the
        // payload.
        CapturedStderr err;
        EXPECT_EQ(reader.GetFrameCount(), 0u) << c.name;
        EXPECT_TRUE(err.Take().contains(("Failed to read video frame count for " + path).toUtf8())) << c.name;
        // The failure is kept: later reads do not open the embedded movie again to find it out.
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(reader.ReadFrameImage(0).isNull());
            EXPECT_EQ(reader.GetFrameCount(), 0u);
        }
        // Holds what the three rounds logged. The general table message must be there, the message
        // about counting frames must not, because that would mean the movie was opened again.
        const QByteArray again = err.Take();
        EXPECT_TRUE(again.contains(("Failed to read frame index table of " + path).toUtf8())) << c.name;
        EXPECT_FALSE(again.contains("Failed to read video frame count")) << c.name << again.toStdString();
        EXPECT_FALSE(reader.OpenVideoDecoder());
    }
}

// A payload that is a playlist or a concat list naming another file: FFmpeg must not open it.
TEST(CafVideo, PayloadCannotOpenOtherFiles)
{
    QString error;
    // A movie that really exists and can be decoded, so that the refusal below cannot be explained
    // by a missing target.
    const QString movie = vantrel::test::MediaFixture(
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "25", "-c:v", "libx264"},
        "caf-target.mp4", &error);
    ASSERT_FALSE(movie.isEmpty()) << error.toStdString();
    // A concat list names files relative to the current folder (absolute names it refuses itself).
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QFileInfo(movie).absolutePath()));
    const QByteArray concat = "ffconcat version 1.0\nfile caf-target.mp4\nduration 1.0\n";
    const QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\n"
                                "caf-target.mp4\n#EXT-X-ENDLIST\n";
    for (const QByteArray& payload : {concat, playlist}) {
        const QString path = WriteMp4Caf({payload}, 64, 48);
        CapturedStderr err;
        // The single item lies behind the 64-byte header and one table entry of 16 bytes, so it
        // starts at 80. The concat list has 54 bytes and ends at 134.
        const int64_t end = 64 + 16 + payload.size();
        // Calls the decoder directly, then the frame count function, then the whole reader: each
        // of them opens the payload, so each has to refuse it.
        std::unique_ptr<CNvCafVideoDecoder> decoder =
            CNvCafVideoDecoder::Create(path, CNvCafVideoDecoder::NV_CAF_STREAM_COLOUR, {25, 1}, 80, end);
        EXPECT_FALSE(decoder) << payload.toStdString();
        EXPECT_EQ(NvGetCafVideoFrameCount(path, 80, end), 0u);
        CNvCafReader reader(path);
        EXPECT_TRUE(reader.ReadFrameImage(0).isNull());
        const QByteArray log = err.Take();
        // The wording is checked for the concat list only; for the playlist it is enough that
        // nothing opens.
        if (payload == concat) {
            // Either text will do: the refusal may come from FFmpeg's own protocol list or from
            // the CAF code when the nested name is opened.
            EXPECT_TRUE(log.contains("Protocol 'file' not on whitelist 'none'!") ||
                        log.contains("CAF: embedded video may not open caf-target.mp4"))
                << log.toStdString();
        }
    }
    QDir::setCurrent(previous);
}

} // namespace
