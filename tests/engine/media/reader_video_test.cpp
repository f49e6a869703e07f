#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/media/readers/nv_decode_frame_worker.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"
#include "engine/media/readers/nv_interruption_ref_object.h"
#include "tests/engine/media/video_reader_fixture.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/indexed_clips.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <vector>

using namespace vantrel::test;

namespace {

class ReaderVideo : public VideoReaderFixture
{
};

} // namespace

TEST_F(ReaderVideo, ForwardReadsAnswerEveryPictureExactly)
{
    const QString path = IndexedClip();
    ASSERT_FALSE(path.isEmpty());
    INvVideoFileReader* reader = Open(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->GetStreamCount(), 1);
    EXPECT_EQ(reader->GetReaderType(), 6);
    SNvVideoStreamInfo info = {};
    ASSERT_EQ(reader->GetStreamInfo(0, &info), NV_NOERROR);
    EXPECT_EQ(info.codec, NV_VIDEO_CODEC_H264);
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    EXPECT_EQ(info.frameRate.num / info.frameRate.den, kIndexedFps);
    EXPECT_EQ(reader->GetStreamInfo(1, &info), NV_E_INVALID_ARGUMENT);
    EXPECT_EQ(reader->GetStreamInfo(0, nullptr), NV_E_NULL_POINTER);
    for (int i = 0; i < kIndexedFrames; ++i) {
        const SFrameAnswer answer = At(reader, i * kFrameUs);
        ASSERT_EQ(answer.result, NV_NOERROR) << i;
        EXPECT_EQ(answer.index, i);
        EXPECT_EQ(answer.time, i * kFrameUs);
    }
    reader->Release();
}

TEST_F(ReaderVideo, NearAndFarSeeksAcrossGopsAreExact)
{
    INvVideoFileReader* reader = Open(IndexedClip());
    ASSERT_TRUE(reader);
    // Backward jumps, jumps over several key frames, single steps across a key frame and requests
    // a little ahead (decoded forward without a seek).
    const int order[] = {50, 10, 99, 0, 31, 29, 30, 75, 60, 59, 61, 90, 3, 44, 45, 46, 20, 80};
    for (int i : order) {
        const SFrameAnswer answer = At(reader, i * kFrameUs);
        ASSERT_EQ(answer.result, NV_NOERROR) << i;
        EXPECT_EQ(answer.index, i);
        EXPECT_EQ(answer.time, i * kFrameUs);
    }
    // A time between two pictures with a tolerance of half a picture answers the nearer earlier one.
    const SFrameAnswer between = At(reader, 33 * kFrameUs + 10000, 0, kFrameUs / 2);
    EXPECT_EQ(between.index, 33);
    reader->Release();
}

TEST_F(ReaderVideo, RequestsPastTheEndAnswerTheLastPicture)
{
    INvVideoFileReader* reader = Open(IndexedClip());
    ASSERT_TRUE(reader);
    for (int64_t time : {int64_t(4000000), int64_t(10000000), int64_t(3990000)}) {
        const SFrameAnswer answer = At(reader, time);
        ASSERT_EQ(answer.result, NV_NOERROR) << time;
        EXPECT_EQ(answer.index, kIndexedFrames - 1) << time;
    }
    reader->Release();
}

TEST_F(ReaderVideo, StreamsStartingLateAreReadFromClipTimeZero)
{
    // Beyond ten seconds the start is an offset: clip time 0 is the first picture.
    INvVideoFileReader* late = Open(IndexedClip({"-output_ts_offset", "12"}, "reader_index_at12.mp4"));
    ASSERT_TRUE(late);
    EXPECT_EQ(static_cast<CNvFFmpegVideoReader*>(late)->StartOffset(), 12000000);
    for (int i : {0, 1, 40, 39, 99, 5}) {
        const SFrameAnswer answer = At(late, i * kFrameUs);
        ASSERT_EQ(answer.result, NV_NOERROR) << i;
        EXPECT_EQ(answer.index, i);
        EXPECT_EQ(answer.time, i * kFrameUs);
    }
    late->Release();

    // Within the first ten seconds the file's own times are kept.
    INvVideoFileReader* early = Open(IndexedClip({"-output_ts_offset", "3"}, "reader_index_at3.mp4"));
    ASSERT_TRUE(early);
    SFrameAnswer answer = At(early, 0);
    EXPECT_EQ(answer.index, 0);
    EXPECT_EQ(answer.time, 3000000);
    answer = At(early, 3000000 + 7 * kFrameUs);
    EXPECT_EQ(answer.index, 7);
    early->Release();
}

TEST_F(ReaderVideo, KeyPictureRequestsAnswerTheKeyFrameBefore)
{
    INvVideoFileReader* reader = Open(IndexedClip());
    ASSERT_TRUE(reader);
    const struct
    {
        int request, key;
    } rows[] = {{45, 30}, {59, 30}, {60, 60}, {10, 0}, {85, 60}};
    for (const auto& row : rows) {
        const SFrameAnswer answer = At(reader, row.request * kFrameUs, NV_VIDEO_READER_REQUEST_KEY_PICTURE);
        ASSERT_EQ(answer.result, NV_NOERROR) << row.request;
        EXPECT_EQ(answer.index, row.key) << row.request;
    }
    reader->Release();
}

// A key picture may come out of the decoder on its own, leaving the decoder at an end of its own:
// the pictures after it in order, and an exact request later in its group, must still be the right
// ones.
TEST_F(ReaderVideo, AfterAKeyPictureNextAndNearRequestsStayExact)
{
    INvVideoFileReader* reader = Open(IndexedClip());
    ASSERT_TRUE(reader);
    ASSERT_EQ(At(reader, 45 * kFrameUs, NV_VIDEO_READER_REQUEST_KEY_PICTURE).index, 30);
    for (int i = 31; i < 37; ++i) {
        const SFrameAnswer answer = Next(reader);
        ASSERT_EQ(answer.result, NV_NOERROR) << i;
        EXPECT_EQ(answer.index, i);
        EXPECT_EQ(answer.time, i * kFrameUs);
    }
    ASSERT_EQ(At(reader, 50 * kFrameUs, NV_VIDEO_READER_REQUEST_KEY_PICTURE).index, 30);
    for (int i : {40, 41, 58}) {
        const SFrameAnswer answer = At(reader, i * kFrameUs);
        ASSERT_EQ(answer.result, NV_NOERROR) << i;
        EXPECT_EQ(answer.index, i);
    }
    ASSERT_EQ(At(reader, 75 * kFrameUs, NV_VIDEO_READER_REQUEST_KEY_PICTURE).index, 60);
    ASSERT_EQ(reader->Seek(62 * kFrameUs, 0), NV_NOERROR);
    EXPECT_EQ(Next(reader).index, 62);
    EXPECT_EQ(Next(reader).index, 63);
    reader->Release();
}

TEST_F(ReaderVideo, SeekThenNextFramesRunInOrderToTheEnd)
{
    INvVideoFileReader* reader = Open(IndexedClip());
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->Seek(70 * kFrameUs, 0), NV_NOERROR);
    for (int i = 70; i < kIndexedFrames; ++i) {
        const SFrameAnswer answer = Next(reader);
        ASSERT_EQ(answer.result, NV_NOERROR) << i;
        EXPECT_EQ(answer.index, i);
        EXPECT_EQ(answer.time, i * kFrameUs);
    }
    EXPECT_EQ(Next(reader).result, NV_E_END_OF_STREAM);
    EXPECT_EQ(Next(reader).result, NV_E_END_OF_STREAM);
    // A seek after the end positions again.
    ASSERT_EQ(reader->Seek(0, 0), NV_NOERROR);
    EXPECT_EQ(Next(reader).index, 0);
    EXPECT_EQ(Next(reader).index, 1);
    reader->Release();
}

TEST_F(ReaderVideo, InterruptionStopsTheRequestAndKeepsNoPosition)
{
    INvVideoFileReader* reader = Open(IndexedClip());
    ASSERT_TRUE(reader);
    m_interruption->SetInterrupted(true);
    EXPECT_EQ(At(reader, 50 * kFrameUs).result, NV_E_INTERRUPTED);
    EXPECT_EQ(reader->Seek(20 * kFrameUs, 0), NV_E_INTERRUPTED);
    m_interruption->SetInterrupted(false);
    const SFrameAnswer answer = At(reader, 50 * kFrameUs);
    EXPECT_EQ(answer.result, NV_NOERROR);
    EXPECT_EQ(answer.index, 50);
    reader->Release();
}

TEST_F(ReaderVideo, ReverseSteppingDeliversEveryPictureOnceDescending)
{
    INvVideoFileReader* reader = Open(IndexedClip());
    ASSERT_TRUE(reader);
    std::vector<int> seen;
    for (int i = kIndexedFrames - 1; i >= 0; --i) {
        const SFrameAnswer answer = At(reader, i * kFrameUs, NV_VIDEO_READER_REQUEST_REVERSE);
        ASSERT_EQ(answer.result, NV_NOERROR) << i;
        EXPECT_EQ(answer.time, i * kFrameUs);
        seen.push_back(answer.index);
    }
    std::vector<int> expected;
    for (int i = kIndexedFrames - 1; i >= 0; --i)
        expected.push_back(i);
    EXPECT_EQ(seen, expected);

    // Past the end the last picture stretches without limit; a jump there starts afresh.
    SFrameAnswer answer = At(reader, 6000000, NV_VIDEO_READER_REQUEST_REVERSE);
    EXPECT_EQ(answer.result, NV_NOERROR);
    EXPECT_EQ(answer.index, kIndexedFrames - 1);

    // A forward request afterwards resets the worker and seeks.
    answer = At(reader, 42 * kFrameUs);
    EXPECT_EQ(answer.index, 42);
    // Reverse again from the middle, then pull frames after a seek.
    answer = At(reader, 65 * kFrameUs, NV_VIDEO_READER_REQUEST_REVERSE);
    EXPECT_EQ(answer.index, 65);
    answer = At(reader, 64 * kFrameUs, NV_VIDEO_READER_REQUEST_REVERSE);
    EXPECT_EQ(answer.index, 64);
    ASSERT_EQ(reader->Seek(10 * kFrameUs, 0), NV_NOERROR);
    EXPECT_EQ(Next(reader).index, 10);
    EXPECT_EQ(Next(reader).index, 11);
    reader->Release();
}

TEST_F(ReaderVideo, ReverseJumpsPastTheQueuedPicturesAnswerThePictureAtTheTime)
{
    INvVideoFileReader* reader = Open(IndexedClip());
    ASSERT_TRUE(reader);
    // Steps of five pictures leave the queue of ten empty every other request: the stretch decoded
    // then must reach the requested picture itself, which starts exactly at the requested time.
    for (int i = kIndexedFrames - 1; i >= 0; i -= 5) {
        const SFrameAnswer answer = At(reader, i * kFrameUs, NV_VIDEO_READER_REQUEST_REVERSE);
        ASSERT_EQ(answer.result, NV_NOERROR) << i;
        EXPECT_EQ(answer.index, i);
        EXPECT_EQ(answer.time, i * kFrameUs);
    }
    // A jump back of less than a second to a picture within the first 100 ms.
    SFrameAnswer answer = At(reader, 24 * kFrameUs, NV_VIDEO_READER_REQUEST_REVERSE);
    ASSERT_EQ(answer.result, NV_NOERROR);
    EXPECT_EQ(answer.index, 24);
    answer = At(reader, 2 * kFrameUs, NV_VIDEO_READER_REQUEST_REVERSE);
    ASSERT_EQ(answer.result, NV_NOERROR);
    EXPECT_EQ(answer.index, 2);
    EXPECT_EQ(answer.time, 2 * kFrameUs);
    reader->Release();
}

TEST_F(ReaderVideo, ReverseRequestsWithAToleranceOfSeveralPicturesAreAnswered)
{
    INvVideoFileReader* reader = Open(IndexedClip());
    ASSERT_TRUE(reader);
    // A picture up to the tolerance before the requested time is an acceptable answer, as it is for
    // forward requests.
    const int64_t tolerance = 100000;
    for (int i = kIndexedFrames - 1; i >= 0; --i) {
        const int64_t t = i * kFrameUs;
        const SFrameAnswer answer = At(reader, t, NV_VIDEO_READER_REQUEST_REVERSE, tolerance);
        ASSERT_EQ(answer.result, NV_NOERROR) << i;
        EXPECT_LE(answer.time, t) << i;
        EXPECT_GE(answer.time, t - tolerance) << i;
        EXPECT_EQ(answer.index * kFrameUs, answer.time) << i;
    }
    reader->Release();
}

// A first reverse request whose stretch takes longer to decode than any fixed wait (4K or long
// groups of pictures on a busy machine) still gets its picture; the caller's stop request ends such
// a wait at once.
TEST_F(ReaderVideo, SlowReverseStretchesAreWaitedForWhileTheyProgress)
{
    struct SDelay
    {
        explicit SDelay(int32_t ms) { CNvDecodeFrameWorker::SetFrameDelayForTesting(ms); }
        ~SDelay() { CNvDecodeFrameWorker::SetFrameDelayForTesting(0); }
    };
    INvVideoFileReader* reader = Open(IndexedClip());
    ASSERT_TRUE(reader);
    // Picture 19 lies 20 decoded pictures after the key frame at 0: 6 s of decoding at this delay.
    const SDelay delay(300);
    m_interruption->SetInterrupted(true);
    EXPECT_EQ(At(reader, 19 * kFrameUs, NV_VIDEO_READER_REQUEST_REVERSE).result, NV_E_INTERRUPTED);
    m_interruption->SetInterrupted(false);

    const SFrameAnswer answer = At(reader, 19 * kFrameUs, NV_VIDEO_READER_REQUEST_REVERSE);
    ASSERT_EQ(answer.result, NV_NOERROR);
    EXPECT_EQ(answer.index, 19);
    EXPECT_EQ(answer.time, 19 * kFrameUs);
    reader->Release();
}


TEST_F(ReaderVideo, KeyIntervalOptionSetsTheForwardDecodeDistance)
{
    CNvVideoReaderOptions options;
    options.insert("key-interval", CNvVariant(int32_t(48)));
    INvVideoFileReader* reader = Open(IndexedClip(), options);
    ASSERT_TRUE(reader);
    // 48 pictures at 25 fps: half of 1.92 s.
    EXPECT_EQ(static_cast<CNvFFmpegVideoReader*>(reader)->HalfKeyInterval(), 960000);
    reader->Release();
}

TEST_F(ReaderVideo, PreloadedPictureServesTheFirstSeek)
{
    CNvVideoReaderOptions options;
    options.insert("preload-time", CNvVariant(int64_t(33 * kFrameUs)));
    INvVideoFileReader* reader = Open(IndexedClip(), options);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->Seek(33 * kFrameUs, 0), NV_NOERROR);
    EXPECT_EQ(Next(reader).index, 33);
    EXPECT_EQ(Next(reader).index, 34);
    reader->Release();
}

TEST_F(ReaderVideo, FailuresToOpenAreReportedAndLogged)
{
    INvVideoFileReader* reader = reinterpret_cast<INvVideoFileReader*>(1);
    EXPECT_EQ(m_factory->CreateReader("", {}, nullptr, nullptr, nullptr), NV_E_NULL_POINTER);
    {
        CapturedStderr captured;
        EXPECT_EQ(
            m_factory->CreateReader(QDir::temp().filePath("no_such_clip.mp4"), {}, nullptr, nullptr, &reader),
            NV_E_FAIL);
        EXPECT_EQ(reader, nullptr);
        EXPECT_TRUE(captured.Take().contains("avformat_open_input() failed for "));
    }
    const QString tone = MediaFixture(
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-c:a", "libmp3lame"}, "reader_tone.mp3");
    ASSERT_FALSE(tone.isEmpty());
    {
        // Sound only: nothing to read as video.
        CapturedStderr captured;
        EXPECT_EQ(m_factory->CreateReader(tone, {}, nullptr, nullptr, &reader), NV_E_FAIL);
        EXPECT_EQ(reader, nullptr);
    }
}

TEST_F(ReaderVideo, CallersRecordSavesTheProbe)
{
    const QString path = IndexedClip();
    SNvAVFileInfo info = {};
    ASSERT_TRUE(NvGetAVFileInfo(path, &info, 0, 0, nullptr));
    INvVideoFileReader* reader = nullptr;
    ASSERT_EQ(m_factory->CreateReader(path, {}, nullptr, &info, &reader), NV_NOERROR);
    SNvVideoStreamInfo stream = {};
    ASSERT_EQ(reader->GetStreamInfo(0, &stream), NV_NOERROR);
    EXPECT_EQ(stream.width, info.videoStream.width);
    EXPECT_EQ(stream.duration, info.videoStream.duration);
    EXPECT_EQ(At(reader, 37 * kFrameUs).index, 37);
    reader->Release();

    // A record without a video stream is believed.
    SNvAVFileInfo soundOnly = info;
    soundOnly.videoStreamCount = 0;
    CapturedStderr captured;
    EXPECT_EQ(m_factory->CreateReader(path, {}, nullptr, &soundOnly, &reader), NV_E_FAIL);
    EXPECT_TRUE(captured.Take().contains("doesn't contain a video stream!"));
}

TEST_F(ReaderVideo, DamagedFilesDecodeAsFarAsTheyGo)
{
    const QString path = IndexedClip();
    const QByteArray original = ReadFileBytes(path);
    ASSERT_GT(original.size(), 4096);
    const QString dir = MakeTempDir("reader_damaged");

    // Bytes flipped all through the media data (the header at the front stays readable).
    const QString flippedPath = dir + "/flipped.mp4";
    ASSERT_TRUE(WriteFileBytes(flippedPath, WithFlippedBytes(original, 2048, 97)));

    const QString truncatedPath = dir + "/truncated.mp4";
    ASSERT_TRUE(WriteFileBytes(truncatedPath, original.left(original.size() * 6 / 10)));

    for (const QString& damaged : {flippedPath, truncatedPath}) {
        CapturedStderr captured; // the decoder's complaints are expected
        INvVideoFileReader* reader = nullptr;
        if (m_factory->CreateReader(damaged, {}, nullptr, nullptr, &reader) != NV_NOERROR)
            continue;
        int frames = 0;
        NvResult result = reader->Seek(0, 0);
        while (frames < 1000) {
            const SFrameAnswer answer = Next(reader);
            if (answer.result != NV_NOERROR) {
                result = answer.result;
                break;
            }
            ++frames;
        }
        EXPECT_EQ(result, NV_E_END_OF_STREAM) << damaged.toStdString();
        EXPECT_LE(frames, kIndexedFrames);
        // Random access into the damaged area answers or fails, never crashes.
        for (int i : {90, 10, 70, 0})
            At(reader, i * kFrameUs);
        reader->Release();
    }

    // The truncated file still answers its leading pictures exactly.
    INvVideoFileReader* reader = Open(truncatedPath);
    ASSERT_TRUE(reader);
    const SFrameAnswer answer = At(reader, 5 * kFrameUs);
    EXPECT_EQ(answer.index, 5);
    reader->Release();
}

TEST_F(ReaderVideo, SkipCuesDropEverythingBeforeTheCueButItsKeyFrame)
{
    INvVideoFileReader* reader = Open(IndexedClip());
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->Seek(0, 0), NV_NOERROR);
    EXPECT_EQ(Next(reader).index, 0);
    // A skip cue at the key frame of picture 60: nothing between is sent to the decoder.
    ASSERT_EQ(reader->QueueCueTime(60 * kFrameUs, 1), NV_NOERROR);
    std::vector<int> seen;
    for (int i = 0; i < 20; ++i) {
        const SFrameAnswer answer = Next(reader);
        ASSERT_EQ(answer.result, NV_NOERROR);
        seen.push_back(answer.index);
        if (answer.index >= 65)
            break;
    }
    // Pictures the decoder held already (its frame threads and B-frame delay) come out in order;
    // the whole group of pictures from 30 is never decoded.
    int afterCue = 0;
    int expectedHeld = 1;
    for (int index : seen) {
        EXPECT_FALSE(index >= 30 && index < 60) << index;
        if (index < 30) {
            EXPECT_EQ(index, expectedHeld++);
        }
        afterCue += index >= 60;
    }
    EXPECT_EQ(seen.back(), 65);
    EXPECT_EQ(afterCue, 6); // 60..65, each once and in order

    // A time request discards queued cues.
    ASSERT_EQ(reader->QueueCueTime(90 * kFrameUs, 1), NV_NOERROR);
    EXPECT_EQ(At(reader, 70 * kFrameUs).index, 70);
    EXPECT_EQ(At(reader, 75 * kFrameUs).index, 75);
    reader->Release();

    INvVideoFileReader* closed = nullptr;
    EXPECT_EQ(m_factory->CreateReader("", {}, nullptr, nullptr, &closed), NV_E_FAIL);
}

// The pictures read one after another from a reader positioned at 0, up to `last`.
static std::vector<int> ReadOnUntil(INvVideoFileReader* reader, int last)
{
    std::vector<int> seen;
    for (int i = 0; i < 120; ++i) {
        const SFrameAnswer answer = ReadNextFrame(reader);
        if (answer.result != NV_NOERROR)
            break;
        seen.push_back(answer.index);
        if (answer.index >= last)
            break;
    }
    return seen;
}

TEST_F(ReaderVideo, PreloadCueListFromTheCreationOptionsSkipsToItsKeyFrame)
{
    struct SCase
    {
        const char* name;
        CNvVideoReaderOptions options;
        bool skipsGroup; // the group of pictures 30..59 is never decoded
        bool logged;
    };
    const SCase cases[] = {
        // Positioned first: the cues wait for the seek that takes the positioned picture.
        {"with preload time",
         {{"preload-time", CNvVariant(int64_t(0))}, {"preload-cue-frame-array", CNvVariant(QString("2400000|1"))}},
         true, false},
        {"alone", {{"preload-cue-frame-array", CNvVariant(QString("2400000|1"))}}, true, false},
        {"two pairs", {{"preload-cue-frame-array", CNvVariant(QString("2400000|1|2440000|0"))}}, true, false},
        {"odd count", {{"preload-cue-frame-array", CNvVariant(QString("2400000|1|5"))}}, false, true},
        {"not a number", {{"preload-cue-frame-array", CNvVariant(QString("24x|1"))}}, false, true},
        {"empty", {{"preload-cue-frame-array", CNvVariant(QString())}}, false, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedStderr log;
        INvVideoFileReader* reader = Open(IndexedClip(), c.options);
        ASSERT_TRUE(reader);
        // A positioned reader keeps its cues for the seek that takes the positioned picture; an
        // unpositioned one applies them from its first picture on.
        const bool positioned = c.options.contains("preload-time");
        if (positioned) {
            ASSERT_EQ(reader->Seek(0, 0), NV_NOERROR);
        }
        EXPECT_EQ(ReadNextFrame(reader).index, c.skipsGroup && !positioned ? 60 : 0);
        const std::vector<int> seen = ReadOnUntil(reader, 62);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 62);
        int inGroup = 0;
        for (int index : seen)
            inGroup += index >= 30 && index < 60;
        if (c.skipsGroup)
            EXPECT_EQ(inGroup, 0);
        else
            EXPECT_EQ(inGroup, 30);
        EXPECT_EQ(log.Take().contains("Ignoring malformed preload cue list for "), c.logged);
        reader->Release();
    }
}

TEST_F(ReaderVideo, ForwardRequestsWhileTheWorkerDecodesAheadStayExact)
{
    INvVideoFileReader* reader = Open(IndexedClip());
    ASSERT_TRUE(reader);
    // Each round steps back far enough for the worker to start decoding the previous stretch on its
    // own thread, then asks forward at once: the reset must stop that decode before the owner uses
    // the decoder again.
    for (int round = 0; round < 6; ++round) {
        const int top = 99 - round * 7;
        for (int i = top; i > top - 7; --i) {
            const SFrameAnswer answer = At(reader, i * kFrameUs, NV_VIDEO_READER_REQUEST_REVERSE);
            ASSERT_EQ(answer.result, NV_NOERROR);
            ASSERT_EQ(answer.index, i);
        }
        const int forward = (round * 37) % kIndexedFrames;
        EXPECT_EQ(At(reader, forward * kFrameUs).index, forward);
        // Pulling pictures after reverse requests waits for the worker as well.
        At(reader, top * kFrameUs, NV_VIDEO_READER_REQUEST_REVERSE);
        At(reader, (top - 6) * kFrameUs, NV_VIDEO_READER_REQUEST_REVERSE);
        const NvResult pulled = Next(reader).result;
        EXPECT_TRUE(pulled == NV_NOERROR || pulled == NV_E_END_OF_STREAM);
        ASSERT_EQ(reader->Seek(forward * kFrameUs, 0), NV_NOERROR);
        EXPECT_EQ(Next(reader).index, forward);
        EXPECT_EQ(Next(reader).index, forward + 1);
    }
    reader->Release();
}

TEST_F(ReaderVideo, VeryWidePicturesOpenWithOneStreamInformationPass)
{
    // Wider than 15360: the probe that already ran is not repeated (a second pass over one demuxer
    // crashes FFmpeg).
    const QString path = MediaFixture({"-f", "lavfi", "-i", "color=c=gray:s=16000x16:r=10:d=0.3", "-c:v",
                                       "libx264", "-preset", "ultrafast"},
                                      "reader_wide.mp4");
    ASSERT_FALSE(path.isEmpty());
    INvVideoFileReader* reader = Open(path);
    ASSERT_TRUE(reader);
    INvVideoFrame* frame = nullptr;
    ASSERT_EQ(reader->GetFrameAtTime(0, 0, nullptr, 0, nullptr, &frame), NV_NOERROR);
    SNvImagePosition position = {};
    frame->GetImagePosition(&position);
    EXPECT_EQ(position.width, 16000);
    frame->Release();
    reader->Release();
}

TEST_F(ReaderVideo, ReverseSteppingOnAStreamStartingLate)
{
    INvVideoFileReader* reader = Open(IndexedClip({"-output_ts_offset", "12"}, "reader_index_at12.mp4"));
    ASSERT_TRUE(reader);
    for (int i = kIndexedFrames - 1; i >= 0; --i) {
        const SFrameAnswer answer = At(reader, i * kFrameUs, NV_VIDEO_READER_REQUEST_REVERSE);
        ASSERT_EQ(answer.result, NV_NOERROR) << i;
        ASSERT_EQ(answer.index, i);
        EXPECT_EQ(answer.time, i * kFrameUs);
    }
    reader->Release();
}

TEST_F(ReaderVideo, MediaDataOfNoiseFailsWithinTheErrorCap)
{
    // The header is intact, every packet is noise: each request gives up after a bounded run of
    // refused packets instead of reading on or crashing.
    QByteArray bytes = ReadFileBytes(IndexedClip());
    const int mdat = bytes.indexOf("mdat");
    ASSERT_GT(mdat, 0);
    uint32_t seed = 12345;
    for (int i = mdat + 4; i < bytes.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 24);
    }
    const QString path = MakeTempDir("reader_noise") + "/noise.mp4";
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    CapturedStderr captured;
    INvVideoFileReader* reader = Open(path);
    ASSERT_TRUE(reader);
    captured.Take();
    for (int64_t time : {int64_t(2000000), int64_t(0), int64_t(3900000)}) {
        EXPECT_EQ(At(reader, time).result, NV_E_FAIL) << time;
        const QByteArray log = captured.Take();
        EXPECT_LE(log.count("avcodec_send_packet() failed for "), 80) << time;
    }
    EXPECT_EQ(reader->Seek(0, 0), NV_E_FAIL);
    EXPECT_EQ(Next(reader).result, NV_E_END_OF_STREAM);
    reader->Release();
}

TEST_F(ReaderVideo, RepeatedRequestsWrapTheHeldPictureAgain)
{
    INvVideoFileReader* reader = Open(IndexedClip());
    ASSERT_TRUE(reader);
    INvVideoFrame* first = nullptr;
    INvVideoFrame* second = nullptr;
    ASSERT_EQ(reader->GetFrameAtTime(12 * kFrameUs, 0, nullptr, 1, nullptr, &first), NV_NOERROR);
    ASSERT_EQ(reader->GetFrameAtTime(12 * kFrameUs, 0, nullptr, -1, nullptr, &second), NV_NOERROR);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(FrameIndexOf(first), 12);
    EXPECT_EQ(FrameIndexOf(second), 12);
    EXPECT_EQ(first->GetStreamTime(), second->GetStreamTime());
    // Rotation offsets are reduced to quarter turns 0..3.
    EXPECT_EQ(first->GetDisplayRotation(), 1);
    EXPECT_EQ(second->GetDisplayRotation(), 3);
    SNvVideoFramePlanes a = {}, b = {};
    first->GetPlanes(&a);
    second->GetPlanes(&b);
    EXPECT_EQ(a.planes[0], b.planes[0]); // the same decoded buffer, not a copy
    first->Release();
    second->Release();

    EXPECT_EQ(reader->GetFrameAtTime(0, 0, nullptr, 0, nullptr, nullptr), NV_E_NULL_POINTER);
    EXPECT_EQ(reader->GetNextFrame(nullptr, 0, nullptr, nullptr), NV_E_NULL_POINTER);
    reader->Release();
}

TEST_F(ReaderVideo, SeeksInStreamsWithoutAnIndexAreExact)
{
    // MPEG-TS has no index: a backward seek may land after the key frame before the target, and the
    // reader must then look further back rather than answer a later picture.
    const QString path = IndexedClip({"-f", "mpegts"}, "reader_index.ts");
    ASSERT_FALSE(path.isEmpty());
    INvVideoFileReader* reader = Open(path);
    ASSERT_TRUE(reader);
    // The muxer starts the stream a little after zero; within ten seconds the file's times are kept.
    const SFrameAnswer first = At(reader, 0);
    ASSERT_EQ(first.index, 0);
    ASSERT_GE(first.time, 0);
    const int order[] = {50, 10, 99, 0, 31, 29, 30, 75, 60, 59, 61, 90, 3, 44, 20, 80};
    for (int i : order) {
        const SFrameAnswer answer = At(reader, first.time + i * kFrameUs);
        ASSERT_EQ(answer.result, NV_NOERROR) << i;
        EXPECT_EQ(answer.index, i);
        EXPECT_EQ(answer.time, first.time + i * kFrameUs);
    }
    // Reverse stepping goes through the decode-ahead worker's own seeks.
    std::vector<int> seen, expected;
    for (int i = kIndexedFrames - 1; i >= 0; --i) {
        const SFrameAnswer answer = At(reader, first.time + i * kFrameUs, NV_VIDEO_READER_REQUEST_REVERSE);
        ASSERT_EQ(answer.result, NV_NOERROR) << i;
        seen.push_back(answer.index);
        expected.push_back(i);
    }
    EXPECT_EQ(seen, expected);
    reader->Release();
}

// An MXF cut short keeps its header and its first pictures but loses the index and the footer, so
// seeks by time go wrong: the reader reads it again from its first packet and answers the pictures
// that are there (three of 1920x1080 in its first 300 kB).
TEST_F(ReaderVideo, ACutMxfAnswersThePicturesItHolds)
{
    const QString path = RequiredMediaFixture(
        {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=2", "-c:v", "mpeg2video"}, "reader_cut_source.mxf");
    ASSERT_FALSE(path.isEmpty());
    const QByteArray whole = ReadFileBytes(path);
    ASSERT_GT(whole.size(), 300000);
    const QString cutPath = MakeTempDir("reader_cut_mxf") + "/cut.mxf";
    ASSERT_TRUE(WriteFileBytes(cutPath, whole.left(300000)));

    CapturedStderr captured; // the damage and the failed seeks are logged
    INvVideoFileReader* reader = Open(cutPath);
    ASSERT_TRUE(reader);
    INvVideoFrame* frame = nullptr;
    EXPECT_EQ(reader->GetFrameAtTime(0, 0, nullptr, 0, nullptr, &frame), NV_NOERROR);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetStreamTime(), 0);
    frame->Release();
    EXPECT_EQ(reader->Seek(0, 0), NV_NOERROR);
    int pictures = 0;
    while (pictures < 10 && Next(reader).result == NV_NOERROR)
        ++pictures;
    EXPECT_GE(pictures, 2);
    reader->Release();
}
