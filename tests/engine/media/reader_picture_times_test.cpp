// The video reader on files whose pictures do not sit on a frame grid starting at 0 (muxer start
// delays, a late start, variable frame rates), on MPEG-4 in AVI whose packets carry no presentation
// times, on two MPEG-TS recordings joined into one file and on slide shows of a picture or two a
// second: every answer is compared, by the hash
// of its planes, with the picture an independent decode shows at the time (the last one starting at
// or before it).

#include "engine/media/readers/nv_av_file_info.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"
#include "engine/media/readers/nv_picture_times.h"
#include "engine/media/readers/nv_timestamp_segments.h"
#include "tests/engine/media/video_reader_fixture.h"
#include "tests/support/shown_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <vector>

using namespace vantrel::test;

namespace {

struct SAnswer
{
    NvResult result = NV_E_FAIL;
    uint64_t hash = 0;
    int64_t time = INT64_MIN;
};

SAnswer Ask(INvVideoFileReader* reader, int64_t time, int32_t flags, int64_t tolerance = 0)
{
    SNvVideoReaderRequestOptions options;
    options.flags = flags;
    INvVideoFrame* frame = nullptr;
    SAnswer answer;
    answer.result = reader->GetFrameAtTime(time, tolerance, nullptr, 0, &options, &frame);
    if (frame) {
        answer.hash = VideoFramePlaneHash(frame);
        answer.time = frame->GetStreamTime();
        frame->Release();
    }
    return answer;
}

class ReaderPictureTimes : public VideoReaderFixture, public ::testing::WithParamInterface<EShownClip>
{
protected:
    void SetUp() override
    {
        VideoReaderFixture::SetUp();
        path = ShownClip(GetParam());
        ASSERT_FALSE(path.isEmpty());
        pictures = ShownPicturesOf(GetParam());
        ASSERT_GE(pictures.size(), size_t(30));
        for (const SShownPicture& picture : pictures)
            ASSERT_NE(picture.hash, 0u) << "an 8-bit YUV 4:2:0 picture";
        reader = Open(path);
        ASSERT_TRUE(reader);
        // The reference must tell the pictures apart and run forward.
        for (size_t i = 1; i < pictures.size(); ++i) {
            ASSERT_NE(pictures[i].hash, pictures[i - 1].hash) << i;
            ASSERT_GT(pictures[i].time, pictures[i - 1].time) << i;
        }
    }
    void TearDown() override
    {
        if (reader)
            reader->Release();
        VideoReaderFixture::TearDown();
    }

    QString path;
    std::vector<SShownPicture> pictures;
    INvVideoFileReader* reader = nullptr;
};

TEST_P(ReaderPictureTimes, EveryPictureIsAnsweredAtItsOwnTime)
{
    // In order, then in a shuffled order that seeks back and forth.
    std::vector<size_t> order(pictures.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::vector<size_t> shuffled = order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    order.insert(order.end(), shuffled.begin(), shuffled.end());
    for (size_t i : order) {
        const SShownPicture& picture = pictures[i];
        for (int32_t flags : {NV_VIDEO_READER_REQUEST_SHOWN_AT, 0}) {
            const SAnswer answer = Ask(reader, picture.time, flags);
            ASSERT_EQ(answer.result, NV_NOERROR) << "picture " << i << " flags " << flags;
            EXPECT_EQ(answer.hash, picture.hash) << "picture " << i << " flags " << flags;
            EXPECT_EQ(answer.time, picture.time) << "picture " << i << " flags " << flags;
        }
    }
}

TEST_P(ReaderPictureTimes, TimesInsidePicturesAnswerThePictureShownThere)
{
    std::vector<int64_t> times = {0, pictures.front().time / 2, pictures.back().time + 15000,
                                  pictures.back().time + 3000000};
    for (size_t i = 0; i + 1 < pictures.size(); ++i) {
        const int64_t start = pictures[i].time, next = pictures[i + 1].time;
        times.push_back(start + (next - start) / 2);
        times.push_back(next - 1000);
    }
    std::shuffle(times.begin() + 4, times.end(), std::mt19937(11));
    for (int64_t t : times) {
        const SShownPicture* shown = PictureShownAt(pictures, t);
        const SAnswer answer = Ask(reader, t, NV_VIDEO_READER_REQUEST_SHOWN_AT);
        ASSERT_EQ(answer.result, NV_NOERROR) << "t " << t;
        EXPECT_EQ(answer.hash, shown->hash) << "t " << t << " shows the picture of " << shown->time;
        EXPECT_EQ(answer.time, shown->time) << "t " << t;
    }
    // Stepping forward through a picture in small steps holds it, then moves on to the next.
    const size_t middle = pictures.size() / 2;
    for (int64_t t = pictures[middle].time - 5000; t < pictures[middle + 2].time; t += 5000)
        EXPECT_EQ(Ask(reader, t, NV_VIDEO_READER_REQUEST_SHOWN_AT).hash, PictureShownAt(pictures, t)->hash)
            << "t " << t;
}

TEST_P(ReaderPictureTimes, PlayingInOrderGivesEveryPictureOnceWithItsTime)
{
    // Looked at a picture inside the clip first: the next pictures pulled after a seek still come
    // in order.
    EXPECT_EQ(Ask(reader, pictures[10].time + 1000, NV_VIDEO_READER_REQUEST_SHOWN_AT).hash,
              pictures[10].hash);
    ASSERT_EQ(reader->Seek(0, 0), NV_NOERROR);
    std::vector<uint64_t> hashes;
    std::vector<int64_t> times;
    for (size_t i = 0; i < pictures.size() + 5; ++i) {
        INvVideoFrame* frame = nullptr;
        const NvResult result = reader->GetNextFrame(nullptr, 0, nullptr, &frame);
        if (result != NV_NOERROR) {
            EXPECT_EQ(result, NV_E_END_OF_STREAM);
            break;
        }
        hashes.push_back(VideoFramePlaneHash(frame));
        times.push_back(frame->GetStreamTime());
        frame->Release();
    }
    std::vector<uint64_t> expectedHashes;
    std::vector<int64_t> expectedTimes;
    for (const SShownPicture& picture : pictures) {
        expectedHashes.push_back(picture.hash);
        expectedTimes.push_back(picture.time);
    }
    EXPECT_EQ(hashes, expectedHashes);
    EXPECT_EQ(times, expectedTimes);
}

TEST_P(ReaderPictureTimes, ReverseStepsGiveEveryPictureDescending)
{
    for (size_t i = pictures.size(); i-- > 0;) {
        const SAnswer answer =
            Ask(reader, pictures[i].time, NV_VIDEO_READER_REQUEST_REVERSE | NV_VIDEO_READER_REQUEST_SHOWN_AT);
        ASSERT_EQ(answer.result, NV_NOERROR) << "picture " << i;
        EXPECT_EQ(answer.hash, pictures[i].hash) << "picture " << i;
    }
}

TEST_P(ReaderPictureTimes, TheProbedDurationEndsWithTheLastPicture)
{
    SNvAVFileInfo info{};
    CNvString error;
    ASSERT_TRUE(NvGetAVFileInfo(path, &info, 0, 0, &error)) << error.toStdString();
    const int64_t last = pictures.back().time;
    for (int64_t duration : {info.duration, info.videoStream.duration}) {
        EXPECT_GT(duration, last);
        EXPECT_LE(duration, last + 3 * kShownFrameUs);
    }
    EXPECT_EQ(Ask(reader, info.duration - 1, NV_VIDEO_READER_REQUEST_SHOWN_AT).hash, pictures.back().hash);
}

INSTANTIATE_TEST_SUITE_P(Clips, ReaderPictureTimes, ::testing::ValuesIn(AllShownClips()),
                         [](const ::testing::TestParamInfo<EShownClip>& info) {
                             std::string name = ShownClipName(info.param);
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !std::isalnum(uint8_t(c)); },
                                 '_');
                             return name;
                         });

// Matroska stamps 30 fps pictures in whole milliseconds (picture 2 at 67 ms stands for 66.667 ms):
// the picture shown at each grid time is that grid's own picture, and just before it the one before.
class ReaderMillisecondStamps : public VideoReaderFixture
{
};

TEST_F(ReaderMillisecondStamps, StampsStandForTheGridTimesTheyWereRoundedFrom)
{
    const QString path = ShownMkv30Clip();
    ASSERT_FALSE(path.isEmpty());
    const std::vector<SShownPicture> pictures = DecodeShownPictures(path);
    ASSERT_EQ(pictures.size(), 60u);
    EXPECT_EQ(pictures[2].time, 67000) << "the stamp is rounded";
    INvVideoFileReader* reader = Open(path);
    ASSERT_TRUE(reader);
    for (int n = 0; n < 60; ++n) {
        const int64_t grid = (int64_t(n) * 1000000 + 15) / 30;
        const SAnswer answer = Ask(reader, grid, NV_VIDEO_READER_REQUEST_SHOWN_AT);
        EXPECT_EQ(answer.hash, pictures[n].hash) << n;
        EXPECT_EQ(answer.time, grid) << n;
        EXPECT_EQ(Ask(reader, grid + 20000, NV_VIDEO_READER_REQUEST_SHOWN_AT).hash, pictures[n].hash) << n;
        if (n > 0) {
            EXPECT_EQ(Ask(reader, grid - 1, NV_VIDEO_READER_REQUEST_SHOWN_AT).hash, pictures[n - 1].hash)
                << n;
        }
    }
    reader->Release();
}

// Containers that round grid times into their ticks: every road a request takes (the plain request,
// the picture shown at a time, Seek then next, the reverse worker with and without "shown at")
// answers picture n at grid time n, and hands it out with that time.
struct SGridClip
{
    const char* name;
    SNvRational rate;
    QStringList codec;
    const char* file;
};

const SGridClip kGridClips[] = {
    {"Mkv30",
     {30, 1},
     {"-c:v", "libx264", "-bf", "2", "-g", "30", "-crf", "18", "-preset", "veryfast"},
     "grid_30fps.mkv"},
    {"Mkv2997",
     {30000, 1001},
     {"-c:v", "libx264", "-bf", "2", "-g", "30", "-crf", "18", "-preset", "veryfast"},
     "grid_2997fps.mkv"},
    {"Vp9WebM30",
     {30, 1},
     {"-c:v", "libvpx-vp9", "-g", "30", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "400k"},
     "grid_30fps_vp9.webm"},
};

void PrintTo(const SGridClip& clip, std::ostream* out)
{
    *out << clip.name;
}

class ReaderGridStamps : public VideoReaderFixture, public ::testing::WithParamInterface<SGridClip>
{
protected:
    void SetUp() override
    {
        VideoReaderFixture::SetUp();
        const SGridClip& clip = GetParam();
        const QString rate = QString("%1/%2").arg(clip.rate.num).arg(clip.rate.den);
        QString source = ShownIndexSource("160x120", 60, 0, 30);
        source.replace(":r=30:", ":r=" + rate + ":");
        const QString path =
            RequiredMediaFixture(QStringList{"-f", "lavfi", "-i", source} + clip.codec, clip.file);
        ASSERT_FALSE(path.isEmpty());
        pictures = DecodeShownPictures(path);
        ASSERT_GE(pictures.size(), size_t(55));
        for (size_t n = 1; n < pictures.size(); ++n)
            ASSERT_NE(pictures[n].hash, pictures[n - 1].hash) << n;
        // The container really rounds: some stamp lies off its grid time.
        bool rounded = false;
        for (size_t n = 0; n < pictures.size(); ++n)
            rounded = rounded || pictures[n].time != Grid(n);
        ASSERT_TRUE(rounded);
        reader = Open(path);
        ASSERT_TRUE(reader);
    }
    void TearDown() override
    {
        if (reader)
            reader->Release();
        VideoReaderFixture::TearDown();
    }
    int64_t Grid(size_t n) const { return CNvPictureTimes::TimeOfPicture(int64_t(n), GetParam().rate); }

    std::vector<SShownPicture> pictures;
    INvVideoFileReader* reader = nullptr;
};

TEST_P(ReaderGridStamps, ThePlainAndShownAtRequestsAnswerEachPictureAtItsGridTime)
{
    std::vector<size_t> order(pictures.size());
    for (size_t n = 0; n < order.size(); ++n)
        order[n] = n;
    std::vector<size_t> shuffled = order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
    order.insert(order.end(), shuffled.begin(), shuffled.end());
    for (int32_t flags : {0, NV_VIDEO_READER_REQUEST_SHOWN_AT})
        for (size_t n : order) {
            const SAnswer answer = Ask(reader, Grid(n), flags);
            ASSERT_EQ(answer.result, NV_NOERROR) << "picture " << n << " flags " << flags;
            EXPECT_EQ(answer.hash, pictures[n].hash) << "picture " << n << " flags " << flags;
            EXPECT_EQ(answer.time, Grid(n)) << "picture " << n << " flags " << flags;
        }
}

TEST_P(ReaderGridStamps, SeekThenNextStartsAtThePictureOfTheGridTime)
{
    std::vector<size_t> order(pictures.size() - 1);
    for (size_t n = 0; n < order.size(); ++n)
        order[n] = n;
    std::shuffle(order.begin(), order.end(), std::mt19937(9));
    for (size_t n : order) {
        ASSERT_EQ(reader->Seek(Grid(n), 0), NV_NOERROR) << n;
        for (size_t k = n; k < n + 2; ++k) {
            INvVideoFrame* frame = nullptr;
            ASSERT_EQ(reader->GetNextFrame(nullptr, 0, nullptr, &frame), NV_NOERROR)
                << "seek " << n << " picture " << k;
            EXPECT_EQ(VideoFramePlaneHash(frame), pictures[k].hash) << "seek " << n << " picture " << k;
            EXPECT_EQ(frame->GetStreamTime(), Grid(k)) << "seek " << n << " picture " << k;
            frame->Release();
        }
    }
}

TEST_P(ReaderGridStamps, TheReverseWorkerAnswersEachPictureAtItsGridTime)
{
    for (int32_t flags : {NV_VIDEO_READER_REQUEST_REVERSE | NV_VIDEO_READER_REQUEST_SHOWN_AT,
                          NV_VIDEO_READER_REQUEST_REVERSE})
        for (size_t n = pictures.size(); n-- > 0;) {
            const SAnswer answer = Ask(reader, Grid(n), flags);
            ASSERT_EQ(answer.result, NV_NOERROR) << "picture " << n << " flags " << flags;
            EXPECT_EQ(answer.hash, pictures[n].hash) << "picture " << n << " flags " << flags;
            EXPECT_EQ(answer.time, Grid(n)) << "picture " << n << " flags " << flags;
        }
}

INSTANTIATE_TEST_SUITE_P(Clips, ReaderGridStamps, ::testing::ValuesIn(kGridClips),
                         [](const ::testing::TestParamInfo<SGridClip>& info) {
                             return std::string(info.param.name);
                         });

// Slide shows and screen recordings: one or two pictures a second with B pictures that no other
// picture refers to. A time well inside such a picture, reached by a seek from anywhere, shows that
// picture, not the one before it. A screen recording may state 30 fps and average several pictures
// a second, yet stand still for seconds in places: its slow pictures are as long as a slide's.
struct SSlowClip
{
    const char* name;
    int fps; // the rate of the pictures' grid
    int frames;
    const char* file;
    const char* setpts; // the pictures' times, when not on the grid
};

const SSlowClip kSlowClips[] = {
    {"OneFpsMp4", 1, 12, "slow_1fps_bframes.mp4", nullptr},
    {"OneFpsMkv", 1, 12, "slow_1fps_bframes.mkv", nullptr},
    {"TwoFpsMp4", 2, 12, "slow_2fps_bframes.mp4", nullptr},
    // Two seconds at 30 fps, ten pictures 2 s apart, one second at 30 fps: 4.7 fps on average.
    {"StillStretchesAt30FpsMp4", 30, 99, "vfr_30fps_still_stretches_bframes.mp4",
     "(N+59*clip(N-59\\,0\\,9))/30/TB"},
};

void PrintTo(const SSlowClip& clip, std::ostream* out)
{
    *out << clip.name;
}

// The times of the video packets that carry only pictures no other picture refers to (an H.264
// slice with a zero reference level, length-prefixed as MP4 and Matroska store it).
std::vector<int64_t> DisposablePacketTimes(const QString& path)
{
    std::vector<int64_t> times;
    AVFormatContext* demuxer = nullptr;
    if (avformat_open_input(&demuxer, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return times;
    const int index = av_find_best_stream(demuxer, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    while (index >= 0 && packet && av_read_frame(demuxer, packet) >= 0) {
        if (packet->stream_index == index && packet->size > 5 && packet->pts != AV_NOPTS_VALUE &&
            (packet->data[4] & 0x1F) == 1 && (packet->data[4] & 0x60) == 0)
            times.push_back(
                av_rescale_q(packet->pts, demuxer->streams[index]->time_base, AVRational{1, 1000000}));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&demuxer);
    return times;
}

class ReaderSlowPictures : public VideoReaderFixture, public ::testing::WithParamInterface<SSlowClip>
{
};

TEST_P(ReaderSlowPictures, TimesDeepInsideAPictureNoOtherRefersToShowThatPicture)
{
    const SSlowClip& clip = GetParam();
    QStringList timing;
    if (clip.setpts)
        timing = QStringList{"-vf", QStringLiteral("setpts='%1'").arg(QLatin1String(clip.setpts)), "-vsync",
                             "vfr"};
    const QString path = RequiredMediaFixture(
        ShownIndexInput("160x120", clip.frames, 0, clip.fps) + timing +
            QStringList{"-c:v", "libx264", "-bf", "2", "-g", "12", "-crf", "18", "-preset", "veryfast"},
        clip.file);
    ASSERT_FALSE(path.isEmpty());
    const std::vector<SShownPicture> pictures = DecodeShownPictures(path);
    ASSERT_EQ(pictures.size(), size_t(clip.frames));
    const std::vector<int64_t> disposable = DisposablePacketTimes(path);
    ASSERT_GE(disposable.size(), 2u) << "the clip has pictures no other one refers to";

    INvVideoFileReader* reader = Open(path);
    ASSERT_TRUE(reader);
    // Every picture at its start, a third and nine tenths of the way through, in a shuffled order
    // so each request seeks.
    std::vector<int64_t> times;
    for (size_t k = 0; k < pictures.size(); ++k) {
        const int64_t duration =
            k + 1 < pictures.size() ? pictures[k + 1].time - pictures[k].time : 1000000 / clip.fps;
        for (int64_t offset : {int64_t(0), duration / 3, duration * 9 / 10})
            times.push_back(pictures[k].time + offset);
    }
    std::shuffle(times.begin(), times.end(), std::mt19937(13));
    for (int64_t t : times) {
        const SShownPicture* shown = PictureShownAt(pictures, t);
        const bool wasDisposable =
            std::find(disposable.begin(), disposable.end(), shown->time) != disposable.end();
        const SAnswer answer = Ask(reader, t, NV_VIDEO_READER_REQUEST_SHOWN_AT);
        ASSERT_EQ(answer.result, NV_NOERROR) << "t " << t;
        EXPECT_EQ(answer.hash, shown->hash)
            << "t " << t << " shows the picture of " << shown->time << (wasDisposable ? " (disposable)" : "");
        EXPECT_EQ(answer.time, shown->time) << "t " << t;
    }
    reader->Release();
}

INSTANTIATE_TEST_SUITE_P(Clips, ReaderSlowPictures, ::testing::ValuesIn(kSlowClips),
                         [](const ::testing::TestParamInfo<SSlowClip>& info) {
                             return std::string(info.param.name);
                         });

// Stamps rounded from a grid read back to it; pictures whose stamps step by a tick more or less
// than their stated duration still follow one another; exact stamps stay as they are.
TEST(PictureTimes, RoundedStampsReadBackToTheirGrid)
{
    const CNvPictureTimes mkv30({1, 1000}, {30, 1});
    ASSERT_TRUE(mkv30.IsGridded());
    struct
    {
        int64_t stamp, shown;
    } stamps[] = {{0, 0}, {33, 33333}, {67, 66667}, {100, 100000}, {133, 133333}, {50, 50000}};
    for (const auto& row : stamps)
        EXPECT_EQ(mkv30.ShownTimeOfStamp(row.stamp), row.shown) << row.stamp;
    EXPECT_EQ(mkv30.ShownEnd(33, 33), 66667);
    EXPECT_TRUE(mkv30.Follows(33, 33, 67));
    EXPECT_TRUE(mkv30.Follows(67, 33, 100));
    EXPECT_TRUE(mkv30.Follows(0, 33, 33));
    EXPECT_FALSE(mkv30.Follows(33, 33, 100)) << "a picture left out";

    const CNvPictureTimes ntsc({1, 1000}, {30000, 1001});
    EXPECT_EQ(ntsc.ShownTimeOfStamp(33), 33367);
    EXPECT_EQ(ntsc.ShownTimeOfStamp(67), 66733);
    EXPECT_TRUE(ntsc.Follows(33, 33, 67));

    const CNvPictureTimes exact({1, 12800}, {25, 1});
    EXPECT_FALSE(exact.IsGridded());
    EXPECT_EQ(exact.ShownTimeOfStamp(512), 40000);
    EXPECT_TRUE(exact.Follows(512, 512, 1024));
    EXPECT_FALSE(exact.Follows(512, 512, 1025));
}

// ---------------------------------------------------------------------------------------------------
// Time stamps that start again

struct SDemuxer
{
    AVFormatContext* context = nullptr;
    int stream = -1;
    explicit SDemuxer(const QString& path)
    {
        if (avformat_open_input(&context, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
            return;
        avformat_find_stream_info(context, nullptr);
        stream = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    }
    ~SDemuxer()
    {
        if (context)
            avformat_close_input(&context);
    }
    // The decoding times and positions of the stream's packets from where the demuxer stands.
    std::vector<std::pair<int64_t, int64_t>> Packets(int limit = 1 << 20, bool keyOnly = false)
    {
        std::vector<std::pair<int64_t, int64_t>> packets;
        AVPacket* packet = av_packet_alloc();
        while (int(packets.size()) < limit && av_read_frame(context, packet) >= 0) {
            if (packet->stream_index == stream && (!keyOnly || (packet->flags & AV_PKT_FLAG_KEY)))
                packets.push_back({packet->dts, packet->pos});
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        return packets;
    }
};

TEST(TimestampSegments, JoinedRecordingsAreFoundWhetherReadWholeOrSampled)
{
    const QStringList parts = JoinedTransportStreamParts();
    const QString joined = ShownClip(EShownClip::JoinedTransportStreams);
    ASSERT_FALSE(joined.isEmpty());
    SDemuxer first(parts[0]), second(parts[1]);
    ASSERT_TRUE(first.context && second.context);
    const auto firstPackets = first.Packets();
    const auto secondPackets = second.Packets();
    ASSERT_FALSE(firstPackets.empty() || secondPackets.empty());
    const int64_t tick = 3600; // 25 fps in MPEG-TS's 90 kHz
    const int64_t offset = firstPackets.back().first + tick - secondPackets.front().first;
    const int64_t firstSize = ReadFileBytes(parts[0]).size();

    // Read whole (small file), then sampled and halved down to 4 KB stretches.
    for (int64_t linearBytes : {int64_t(CNvTimestampSegments::kDefaultLinearBytes), int64_t(4096)}) {
        SCOPED_TRACE(linearBytes);
        SDemuxer demuxer(joined);
        CNvTimestampSegments segments;
        ASSERT_TRUE(segments.Scan(demuxer.context, demuxer.stream, linearBytes));
        ASSERT_EQ(segments.Segments().size(), 2u);
        EXPECT_EQ(segments.Segments()[0].offset, 0);
        EXPECT_EQ(segments.Segments()[1].offset, offset);
        EXPECT_EQ(segments.Segments()[1].position, firstSize + secondPackets.front().second);
        EXPECT_EQ(segments.Segments()[1].start, firstPackets.back().first + tick);
        EXPECT_EQ(segments.FirstTimestamp(), firstPackets.front().first);
        // The end: the second recording's last picture (3 B-frames: its presentation time lies past
        // the last decoding time) plus one picture, shifted.
        const int64_t secondEnd = ShownPicturesOf(EShownClip::JoinedTransportStreams).back().time;
        EXPECT_EQ(av_rescale_q(segments.End(), AVRational{1, 90000}, AVRational{1, 1000000}),
                  secondEnd + kShownFrameUs);
        // The demuxer is left at the start.
        EXPECT_EQ(demuxer.Packets(1).front().first, firstPackets.front().first);

        // Seeking lands in the right recording, at a packet not after the time, close before it.
        for (int64_t ts : {int64_t(0), firstPackets[20].first, firstPackets.back().first,
                           secondPackets.front().first + offset, secondPackets[30].first + offset,
                           secondPackets.back().first + offset + 5 * tick}) {
            SCOPED_TRACE(ts);
            ASSERT_TRUE(segments.SeekBefore(demuxer.context, demuxer.stream, ts));
            const auto after = demuxer.Packets(1);
            ASSERT_EQ(after.size(), 1u);
            const bool inSecond = after.front().second >= firstSize;
            const int64_t continuous = after.front().first + (inSecond ? offset : 0);
            EXPECT_EQ(inSecond, ts >= secondPackets.front().first + offset);
            if (ts >= firstPackets.front().first) {
                EXPECT_LE(continuous, ts);
                if (linearBytes == 4096) {
                    EXPECT_GT(continuous, ts - 40 * tick) << "close before the time";
                }
            }
        }
    }
}

TEST(TimestampSegments, StreamsThatRunOnAreLeftAlone)
{
    const QStringList parts = JoinedTransportStreamParts();
    for (const QString& path : {parts[0], ShownClip(EShownClip::MkvLateStart)}) {
        SDemuxer demuxer(path);
        ASSERT_TRUE(demuxer.context) << path.toStdString();
        CNvTimestampSegments segments;
        EXPECT_FALSE(segments.Scan(demuxer.context, demuxer.stream, 4096)) << path.toStdString();
        EXPECT_FALSE(segments.HasRestarts());
    }
}

} // namespace
