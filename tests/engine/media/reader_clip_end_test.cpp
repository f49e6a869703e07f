#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"
#include "engine/media/readers/nv_interruption_ref_object.h"
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

using namespace vantrel::test;

namespace {

class CTestContext : public CNvRefCountedObjBase
{
};

} // namespace

// The timeline places a clip by the duration in its file record; every picture the reader hands out
// must lie inside it, and the last one must end at it. Streams starting within ten seconds keep their
// file times, so their pictures run to start + duration.
TEST(ReaderClipEnd, PicturesLieWithinTheReportedDuration)
{
    const struct
    {
        const char* name;
        int fps;
        QStringList extra;
        int64_t firstAtLeast; // µs
    } rows[] = {
        {"clip_end.mp4", 25, {}, 0},
        // FFmpeg's MPEG-TS muxer starts streams at about 1.4 s.
        {"clip_end.ts", 25, {}, 1000000},
        {"clip_end_60.ts", 60, {}, 1000000},
        {"clip_end_at2.mkv", 25, {"-output_ts_offset", "2"}, 2000000},
        // A start after ten seconds is subtracted: the clip begins at 0.
        {"clip_end_at12.ts", 25, {"-output_ts_offset", "12"}, 0},
    };
    CTestContext* context = new CTestContext();
    CNvInterruptionRefObject* interruption = new CNvInterruptionRefObject();
    INvVideoFileReaderFactory* factory = nullptr;
    ASSERT_EQ(NvCreateFFmpegVideoReaderFactory(context, 0, interruption, nullptr, &factory), NV_NOERROR);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QString error;
        const QStringList picture = {"-f",   "lavfi",   "-i", QString("testsrc2=size=96x64:rate=%1:duration=4").arg(row.fps),
                                     "-c:v", "libx264", "-preset", "ultrafast", "-g", QString::number(row.fps)};
        const QString path = MediaFixture(picture + row.extra, row.name, &error);
        ASSERT_FALSE(path.isEmpty()) << error.toStdString();
        SNvAVFileInfo info = {};
        ASSERT_TRUE(NvGetAVFileInfo(path, &info, 0, 0, nullptr));
        ASSERT_EQ(info.videoStreamCount, 1);
        EXPECT_EQ(info.duration, info.videoStream.duration);

        INvVideoFileReader* reader = nullptr;
        ASSERT_EQ(factory->CreateReader(path, {}, nullptr, &info, &reader), NV_NOERROR);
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
    factory->Release();
    interruption->Release();
    context->Release();
}
