// The video reader on the kinds of files beyond short-GOP H.264 in MP4: codecs whose decoders hold
// pictures in their frame threads (VP8, VP9), MPEG-TS with long groups of pictures, and 24 fps
// clips whose picture times are not whole microseconds. Every check is frame-exact: each picture
// shows its own index.

#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"
#include "engine/media/readers/nv_interruption_ref_object.h"
#include "tests/support/indexed_clips.h"
#include "tests/engine/media/video_reader_fixture.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include <libavutil/mathematics.h>
}

using namespace vantrel::test;

namespace {

class ReaderVideoFormats : public VideoReaderFixture
{
protected:
    // Every picture by time in order, then by Seek(0) and next frames to the end, then backwards one
    // picture at a time: each answers its own index at its own time. first: the clip time of
    // picture 0; frame: the picture duration.
    void ExpectEveryPictureEveryWay(INvVideoFileReader* reader, int frames, int64_t first, int64_t frame)
    {
        for (int i = 0; i < frames; ++i) {
            const SFrameAnswer answer = At(reader, first + i * frame);
            ASSERT_EQ(answer.result, NV_NOERROR) << "forward " << i;
            EXPECT_EQ(answer.index, i) << "forward " << i;
            EXPECT_EQ(answer.time, first + i * frame) << "forward " << i;
        }
        ASSERT_EQ(reader->Seek(0, 0), NV_NOERROR);
        std::vector<int> pulled;
        for (int i = 0; i < frames + 5; ++i) {
            const SFrameAnswer answer = Next(reader);
            if (answer.result != NV_NOERROR) {
                EXPECT_EQ(answer.result, NV_E_END_OF_STREAM);
                break;
            }
            pulled.push_back(answer.index);
        }
        std::vector<int> ascending, descending;
        for (int i = 0; i < frames; ++i) {
            ascending.push_back(i);
            descending.push_back(frames - 1 - i);
        }
        EXPECT_EQ(pulled, ascending);
        std::vector<int> reversed;
        for (int i = frames - 1; i >= 0; --i) {
            const SFrameAnswer answer = At(reader, first + i * frame, NV_VIDEO_READER_REQUEST_REVERSE);
            EXPECT_EQ(answer.result, NV_NOERROR) << "reverse " << i;
            reversed.push_back(answer.index);
        }
        EXPECT_EQ(reversed, descending);
    }
};

// A long-GOP MPEG-TS: libx264's default key-frame distance (250) leaves one key frame in 4 s.
QString LongGopTransportStream()
{
    QString error;
    const QString path =
        MediaFixture(IndexedClipArguments() + QStringList{"-g", "250", "-keyint_min", "250", "-f", "mpegts"},
                     "reader_index_longgop.ts", &error);
    if (path.isEmpty())
        qWarning("fixture failed: %s", qPrintable(error));
    return path;
}

} // namespace

TEST_F(ReaderVideoFormats, FrameThreadedDecodersGiveUpTheirLastPictures)
{
    // The decoders keep up to one picture per extra frame thread until the end of the stream is
    // signalled, whatever their codec says about delay.
    const struct
    {
        const char* codec;
        int frames;
        const char* name;
    } clips[] = {{"libvpx-vp9", 75, "reader_index_vp9.webm"},
                 {"libvpx-vp9", 5, "reader_index_vp9_5.webm"},
                 {"libvpx", 12, "reader_index_vp8.webm"}};
    for (const auto& clip : clips) {
        SCOPED_TRACE(clip.name);
        const QString path = IndexedVpxClip(clip.codec, clip.frames, clip.name);
        ASSERT_FALSE(path.isEmpty());
        INvVideoFileReader* reader = Open(path);
        ASSERT_TRUE(reader);
        ExpectEveryPictureEveryWay(reader, clip.frames, 0, kFrameUs);
        // Past the end the last picture answers.
        const SFrameAnswer late = At(reader, clip.frames * kFrameUs + 500000);
        EXPECT_EQ(late.result, NV_NOERROR);
        EXPECT_EQ(late.index, clip.frames - 1);
        reader->Release();
    }
}

TEST_F(ReaderVideoFormats, LongGopTransportStreamsAnswerEveryRequest)
{
    // Without an index, a seek lands where the time stamps say, after the only key frame: no picture
    // comes before the end, and the reader must look further back.
    const QString path = LongGopTransportStream();
    ASSERT_FALSE(path.isEmpty());
    INvVideoFileReader* reader = Open(path);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->Seek(0, 0), NV_NOERROR);
    const SFrameAnswer zero = Next(reader);
    ASSERT_EQ(zero.index, 0);
    const int64_t first = zero.time; // the muxer starts the stream a little after zero
    const int order[] = {50, 10, 99, 0, 98, 31, 75, 60, 3, 44, 97, 20, 80, 1};
    for (int i : order) {
        const SFrameAnswer answer = At(reader, first + i * kFrameUs);
        ASSERT_EQ(answer.result, NV_NOERROR) << i;
        EXPECT_EQ(answer.index, i);
        EXPECT_EQ(answer.time, first + i * kFrameUs);
    }
    for (int i : {70, 96, 15}) {
        ASSERT_EQ(reader->Seek(first + i * kFrameUs, 0), NV_NOERROR) << i;
        EXPECT_EQ(Next(reader).index, i);
        EXPECT_EQ(Next(reader).index, i + 1);
    }
    // Past the end the last picture answers; a key-picture request answers the only key frame.
    EXPECT_EQ(At(reader, first + 6000000).index, kIndexedFrames - 1);
    EXPECT_EQ(At(reader, first + 77 * kFrameUs, NV_VIDEO_READER_REQUEST_KEY_PICTURE).index, 0);
    ExpectEveryPictureEveryWay(reader, kIndexedFrames, first, kFrameUs);
    reader->Release();
}

TEST_F(ReaderVideoFormats, FirstReverseRequestAtAPictureTimeAnswersThatPicture)
{
    // At 24 fps picture times and durations are not whole microseconds: rounded separately, a
    // picture's end lands a microsecond after the next picture's start.
    constexpr int kFrames = 48;
    QString error;
    const QString path =
        MediaFixture(IndexedClipArguments(kFrames, "320x240", 24), "reader_index_24.mp4", &error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    INvVideoFileReader* reader = Open(path);
    ASSERT_TRUE(reader);
    for (int i = kFrames - 1; i >= 0; --i) {
        const int64_t t = av_rescale(i, 1000000, 24);
        // A forward request in between resets the decode-ahead worker: each reverse request is a
        // first one.
        At(reader, (i * 7 % kFrames) * 1000000 / 24);
        const SFrameAnswer answer = At(reader, t, NV_VIDEO_READER_REQUEST_REVERSE);
        ASSERT_EQ(answer.result, NV_NOERROR) << i;
        EXPECT_EQ(answer.index, i) << i;
        EXPECT_EQ(answer.time, t) << i;
    }
    // Stepping back from the end through the queue, too.
    for (int i = kFrames - 1; i >= 0; --i) {
        const SFrameAnswer answer = At(reader, av_rescale(i, 1000000, 24), NV_VIDEO_READER_REQUEST_REVERSE);
        ASSERT_EQ(answer.result, NV_NOERROR) << i;
        EXPECT_EQ(answer.index, i) << i;
    }
    reader->Release();
}

TEST_F(ReaderVideoFormats, RequestsWithoutAPictureLogOneWarningWithPathAndTime)
{
    // Header intact, every packet noise: no request finds a picture.
    QByteArray bytes = ReadFileBytes(IndexedClip());
    const int mdat = bytes.indexOf("mdat");
    ASSERT_GT(mdat, 0);
    uint32_t seed = 777;
    for (int i = mdat + 4; i < bytes.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 24);
    }
    const QString path = MakeTempDir("reader_formats_noise") + "/noise.mp4";
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    CapturedStderr captured;
    INvVideoFileReader* reader = Open(path);
    ASSERT_TRUE(reader);
    captured.Take();
    const struct
    {
        int64_t time;
        int32_t flags;
        bool seek;
    } requests[] = {
        {1234567, 0, false}, {2345678, NV_VIDEO_READER_REQUEST_REVERSE, false}, {345678, 0, true}};
    for (const auto& request : requests) {
        const NvResult result =
            request.seek ? reader->Seek(request.time, 0) : At(reader, request.time, request.flags).result;
        EXPECT_EQ(result, NV_E_FAIL) << request.time;
        const QByteArray log = captured.Take();
        const QByteArray time = QByteArray::number(qlonglong(request.time));
        int lines = 0;
        for (const QByteArray& line : log.split('\n'))
            lines += line.contains(path.toUtf8()) && line.contains(time) && line.contains("No picture");
        EXPECT_EQ(lines, 1) << request.time << "\n" << log.toStdString();
    }
    reader->Release();
}

TEST_F(ReaderVideoFormats, KeyPictureRequestsNearTheEndOfATransportStream)
{
    // The stream starts at about 1.4 s and keeps its times: seeks are held back from the end of the
    // stream, which lies that much after its duration.
    const QString path = IndexedClip({"-f", "mpegts"}, "reader_index.ts");
    ASSERT_FALSE(path.isEmpty());
    INvVideoFileReader* reader = Open(path);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->Seek(0, 0), NV_NOERROR);
    const int64_t first = Next(reader).time;
    const struct
    {
        int request, key;
    } rows[] = {{99, 90}, {95, 90}, {91, 90}, {70, 60}, {30, 30}, {12, 0}};
    for (const auto& row : rows) {
        const SFrameAnswer answer =
            At(reader, first + row.request * kFrameUs, NV_VIDEO_READER_REQUEST_KEY_PICTURE);
        ASSERT_EQ(answer.result, NV_NOERROR) << row.request;
        EXPECT_EQ(answer.index, row.key) << row.request;
    }
    reader->Release();
}

// VP8 and VP9 WebM tagged with alpha: pictures come out with their transparency (straight RGBA),
// here a ramp from clear at the left edge to opaque at the right, on every picture asked for.
TEST_F(ReaderVideoFormats, AlphaWebMKeepsItsTransparency)
{
    const QString source = "testsrc2=size=160x120:rate=25:duration=0.4,format=rgba,"
                           "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X*255/W'";
    const struct
    {
        const char* codec;
        const char* file;
    } clips[] = {{"libvpx-vp9", "reader_alpha_vp9.webm"}, {"libvpx", "reader_alpha_vp8.webm"}};
    for (const auto& clip : clips) {
        const QString path = RequiredMediaFixture(
            {"-f", "lavfi", "-i", source, "-c:v", clip.codec, "-pix_fmt", "yuva420p", "-auto-alt-ref", "0"},
            clip.file);
        ASSERT_FALSE(path.isEmpty());
        INvVideoFileReader* reader = Open(path);
        ASSERT_TRUE(reader) << clip.codec;
        for (int64_t time : {int64_t(0), int64_t(200000), int64_t(120000)}) {
            INvVideoFrame* frame = nullptr;
            ASSERT_EQ(reader->GetFrameAtTime(time, 0, nullptr, 0, nullptr, &frame), NV_NOERROR) << clip.codec;
            ASSERT_EQ(frame->GetPixelFormat(), NV_PIXFMT_RGBA) << clip.codec << " at " << time;
            EXPECT_TRUE(frame->GetProperty(NV_FRAME_PROPERTY_NON_PREMUL).ToBool()) << clip.codec;
            SNvVideoFramePlanes planes{};
            ASSERT_EQ(frame->GetPlanes(&planes), NV_NOERROR);
            for (int y : {10, 60, 110}) {
                const uint8_t* row = planes.planes[0] + int64_t(y) * planes.pitches[0];
                for (int x : {2, 40, 80, 120, 157}) {
                    const int expected = x * 255 / 160;
                    EXPECT_NEAR(row[x * 4 + 3], expected, 12)
                        << clip.codec << " at " << time << " pixel " << x << "," << y;
                }
            }
            frame->Release();
        }
        reader->Release();
    }
}

// VP8 is BT.601 whichever decoder reads it: the built-in one (opaque clips) and libvpx (clips with
// alpha). Four flat saturated colours, written by FFmpeg with BT.601, come back as themselves, where
// reading them as BT.709 moves them by more than ten levels.
TEST_F(ReaderVideoFormats, Vp8ColoursAreReadAsBt601)
{
    const QString source = "color=c=black:s=160x120:r=25:d=0.2,format=rgba,"
                           "geq=r='if(lt(X\\,80)\\,if(lt(Y\\,60)\\,200\\,40)\\,if(lt(Y\\,60)\\,40\\,220))':"
                           "g='if(lt(X\\,80)\\,if(lt(Y\\,60)\\,40\\,180)\\,if(lt(Y\\,60)\\,40\\,200))':"
                           "b='if(lt(X\\,80)\\,if(lt(Y\\,60)\\,40\\,60)\\,if(lt(Y\\,60)\\,200\\,40))':a=255";
    const struct
    {
        int x, y, r, g, b;
    } patches[] = {
        {40, 30, 200, 40, 40}, {120, 30, 40, 40, 200}, {40, 90, 40, 180, 60}, {120, 90, 220, 200, 40}};
    const struct
    {
        const char* pixelFormat;
        const char* file;
    } clips[] = {{"yuva420p", "reader_vp8_colours_alpha.webm"}, {"yuv420p", "reader_vp8_colours.webm"}};
    for (const auto& clip : clips) {
        SCOPED_TRACE(clip.file);
        const QString path = RequiredMediaFixture({"-f", "lavfi", "-i", source, "-c:v", "libvpx", "-pix_fmt",
                                                   clip.pixelFormat, "-auto-alt-ref", "0", "-b:v", "2M"},
                                                  clip.file);
        ASSERT_FALSE(path.isEmpty());
        INvVideoFileReader* reader = Open(path);
        ASSERT_TRUE(reader);
        INvVideoFrame* frame = nullptr;
        ASSERT_EQ(reader->GetFrameAtTime(80000, 0, nullptr, 0, nullptr, &frame), NV_NOERROR);
        if (frame->GetPixelFormat() == NV_PIXFMT_RGBA) {
            SNvVideoFramePlanes planes{};
            ASSERT_EQ(frame->GetPlanes(&planes), NV_NOERROR);
            for (const auto& patch : patches) {
                const uint8_t* pixel = planes.planes[0] + int64_t(patch.y) * planes.pitches[0] + patch.x * 4;
                EXPECT_NEAR(pixel[0], patch.r, 6) << "at " << patch.x << "," << patch.y;
                EXPECT_NEAR(pixel[1], patch.g, 6) << "at " << patch.x << "," << patch.y;
                EXPECT_NEAR(pixel[2], patch.b, 6) << "at " << patch.x << "," << patch.y;
            }
        } else {
            // YUV pictures carry their matrix along: 1 is BT.601.
            EXPECT_EQ(frame->GetProperty(NV_FRAME_PROPERTY_YUV_COLOR_MATRIX).ToInt(), 1);
        }
        frame->Release();
        reader->Release();
    }
}
