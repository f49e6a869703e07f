#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"
#include "engine/media/readers/nv_interruption_ref_object.h"
#include "tests/engine/media/video_reader_fixture.h"
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

using namespace vantrel::test;

namespace {

// A video reader factory for the tests of this file.
class ReaderStreamKinds : public VideoReaderFixture
{
};

} // namespace

// The timeline places a clip by the duration in its file record; every picture the reader hands out
// must lie inside it, and the last one must end at it. Streams starting within ten seconds keep their
// file times, so their pictures run to start + duration.
TEST_F(ReaderStreamKinds, PicturesLieWithinTheReportedDuration)
{
    // Sound that starts at 0 while the pictures start half a second later: the container's start
    // and length then differ from the video stream's.
    const QStringList lateVideo = {"-itsoffset", "0.5"};
    const QStringList sound = {"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=4.5"};
    const struct
    {
        const char* name;
        int fps;
        QStringList beforeVideo; // input options of the pictures
        QStringList inputs;      // further inputs
        QStringList extra;       // output options
        int64_t firstAtLeast;    // µs
    } rows[] = {
        {"clip_end.mp4", 25, {}, {}, {}, 0},
        // FFmpeg's MPEG-TS muxer starts streams at about 1.4 s.
        {"clip_end.ts", 25, {}, {}, {}, 1000000},
        {"clip_end_60.ts", 60, {}, {}, {}, 1000000},
        {"clip_end_at2.mkv", 25, {}, {}, {"-output_ts_offset", "2"}, 2000000},
        {"clip_end_late_video.mkv", 25, lateVideo, sound, {"-c:a", "flac"}, 500000},
        {"clip_end_late_video.ts", 25, lateVideo, sound, {"-c:a", "aac"}, 1500000},
        // A start after ten seconds is subtracted: the clip begins at 0.
        {"clip_end_at12.ts", 25, {}, {}, {"-output_ts_offset", "12"}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QString error;
        const QStringList picture =
            QStringList{"-f", "lavfi", "-i", QString("testsrc2=size=96x64:rate=%1:duration=4").arg(row.fps)};
        const QStringList video = {"-c:v", "libx264", "-preset", "ultrafast", "-g", QString::number(row.fps)};
        const QString path =
            MediaFixture(row.beforeVideo + picture + row.inputs + video + row.extra, row.name, &error);
        ASSERT_FALSE(path.isEmpty()) << error.toStdString();
        SNvAVFileInfo info = {};
        ASSERT_TRUE(NvGetAVFileInfo(path, &info, 0, 0, nullptr));
        ASSERT_EQ(info.videoStreamCount, 1);
        EXPECT_EQ(info.duration, info.videoStream.duration);

        INvVideoFileReader* reader = nullptr;
        ASSERT_EQ(m_factory->CreateReader(path, {}, nullptr, &info, &reader), NV_NOERROR);
        int64_t first = -1;
        int64_t last = -1;
        int pictures = 0;
        for (; pictures < 1000; ++pictures) {
            INvVideoFrame* frame = nullptr;
            if (reader->GetNextFrame(nullptr, 0, nullptr, &frame) != NV_NOERROR)
                break;
            const int64_t time = frame->GetStreamTime();
            frame->Release();
            if (first < 0)
                first = time;
            EXPECT_GT(time, last);
            last = time;
        }
        reader->Release();
        const int fps = row.fps;
        EXPECT_EQ(info.videoStream.frameRate.num, fps * info.videoStream.frameRate.den);
        const int64_t frameUs = (1000000 + fps / 2) / fps;
        EXPECT_EQ(pictures, 4 * fps);
        EXPECT_GE(first, row.firstAtLeast);
        EXPECT_NEAR(double(last - first), double(pictures - 1) * 1e6 / fps, 1.0);
        // The duration covers the last picture and ends with it (within rounding to microseconds).
        EXPECT_NEAR(double(info.duration), double(last + frameUs), 2.0);
    }
}

// Decoders whose pictures the engine does not hold as they are (full-range 4:4:4 Motion JPEG, RGB
// H.264, YUV with alpha) give converted frames whose values agree with their colour properties.
TEST_F(ReaderStreamKinds, ConvertedPicturesCarryTheirOwnColourDescription)
{
    const struct
    {
        const char* name;
        QStringList arguments;
        int32_t format;
        int32_t matrix;
        bool fullRange;
        int want[4]; // Y, Cb, Cr, or R, G, B, A
    } rows[] = {
        {"white444.mov",
         {"-f", "lavfi", "-i", "color=c=white:s=64x48:r=10:d=0.3,format=yuvj444p", "-c:v", "mjpeg", "-q:v",
          "2"},
         NV_PIXFMT_YUV420P,
         1, // the JPEG decoder says BT.601
         true,
         {255, 128, 128, 0}},
        // R'G'B' (200, 100, 50) stored losslessly; full-range BT.709 is Y' 117.6, Cb 91.5, Cr 180.3.
        {"rgb.mp4",
         {"-f", "lavfi", "-i", "color=c=0xC86432:s=64x48:r=10:d=0.3,format=gbrp", "-c:v", "libx264rgb", "-qp",
          "0", "-preset", "ultrafast"},
         NV_PIXFMT_YUV420P,
         0,
         true,
         {118, 92, 180, 0}},
        // Grey 128 at a quarter opacity, stored as limited-range YUV with alpha.
        {"alpha.mkv",
         {"-f", "lavfi", "-i", "color=c=0x808080@0.25:s=64x48:r=10:d=0.3,format=yuva420p", "-c:v", "ffv1"},
         NV_PIXFMT_RGBA,
         0,
         true,
         {128, 128, 128, 64}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QString error;
        const QString path = MediaFixture(row.arguments, row.name, &error);
        ASSERT_FALSE(path.isEmpty()) << error.toStdString();
        INvVideoFileReader* reader = nullptr;
        ASSERT_EQ(m_factory->CreateReader(path, {}, nullptr, nullptr, &reader), NV_NOERROR);
        INvVideoFrame* frame = nullptr;
        ASSERT_EQ(reader->GetNextFrame(nullptr, 0, nullptr, &frame), NV_NOERROR);
        reader->Release();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->GetPixelFormat(), row.format);
        EXPECT_EQ(frame->GetProperty("yuv-color-matrix").ToInt(), row.matrix);
        EXPECT_EQ(frame->GetProperty("full-range-yuv").ToBool(), row.fullRange);
        EXPECT_EQ(frame->GetProperty("non-premul").ToBool(), row.format == NV_PIXFMT_RGBA);
        SNvVideoFramePlanes planes = {};
        ASSERT_EQ(frame->GetPlanes(&planes), NV_NOERROR);
        if (row.format == NV_PIXFMT_RGBA) {
            const uint8_t* pixel = planes.planes[0] + 20 * planes.pitches[0] + 4 * 30;
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(pixel[c], row.want[c], 2) << "component " << c;
        } else {
            EXPECT_NEAR(planes.planes[0][20 * planes.pitches[0] + 30], row.want[0], 2) << "Y";
            EXPECT_NEAR(planes.planes[1][10 * planes.pitches[1] + 15], row.want[1], 2) << "Cb";
            EXPECT_NEAR(planes.planes[2][10 * planes.pitches[2] + 15], row.want[2], 2) << "Cr";
        }
        frame->Release();
    }
}
