/*
 * Probes media files and checks the record NvGetAVFileInfo() fills, with times in microseconds.
 * Most tests make a clip with ffmpeg through Fixture(), change its bytes if a damaged or unusual
 * file is needed, and pass the path to Probe(). Some hand NvGetAVFileInfoFFMpeg() a demuxer built
 * in memory, to reach cases no encoder would write. Others open readers on the same path and
 * expect them to agree with the probe. Messages on stderr are part of what is tested, so a capture
 * has to be in place before the call that logs.
 */
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_result.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/readers/nv_av_file_extra_info.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/media/readers/nv_ffmpeg_audio_reader.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"
#include "engine/media/web/nv_web_av_file_info.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/indexed_clips.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QResource>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using vantrel::test::FindMp4Box;
using vantrel::test::MakeTempDir;
using vantrel::test::MediaFixture;
using vantrel::test::ReadFileBytes;
using vantrel::test::WriteFileBytes;

namespace {

// A failure is recorded without ending the test, and the path returned is then empty.
QString Fixture(const QStringList& args, const QString& name)
{
    QString error;
    const QString path = MediaFixture(args, name, &error);
    EXPECT_FALSE(path.isEmpty()) << name.toStdString() << ": " << error.toStdString();
    return path;
}

// 2 s of 320×240 H.264 at 25 fps with 2 s of stereo AAC at 44.1 kHz.
QString H264Mp4()
{
    // The sine source is mono, so "-ac 2" is what gives the two channels the tests expect. The 50
    // pictures last exactly 2000000 us, while AAC packs sound in blocks of 1024 samples, so the
    // audio length is compared with a tolerance.
    return Fixture({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2", "-c:v", "libx264",
                    "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
                   QStringLiteral("probe_h264.mp4"));
}

// 1 s of 10-bit 4:2:0 HEVC tagged HLG / BT.2020.
QString HevcHlgMp4()
{
    // FFmpeg calls the HLG transfer arib-std-b67. The colour options tag the stream and its
    // container; the pixel format is what makes it 10-bit.
    return Fixture({"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=10:duration=1", "-c:v", "libx265",
                    "-x265-params", "log-level=none", "-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020",
                    "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"},
                   QStringLiteral("probe_hevc_hlg.mp4"));
}

// The same file with the container's colour box renamed to a free box: only the SPS says HLG.
QString HevcHlgWithoutColourBox()
{
    const QString path = MakeTempDir(QStringLiteral("probehlg")) + QStringLiteral("/hlg_sps_only.mp4");
    QByteArray bytes = ReadFileBytes(HevcHlgMp4());
    // The new name has the same four bytes, so no box size or file offset changes and the rest of
    // the file stays valid. A reader skips a free box. If no colour box is found, the expectation
    // fails and the bytes are written unchanged.
    const int at = bytes.indexOf("colr");
    EXPECT_GT(at, 0);
    if (at > 0)
        bytes.replace(at, 4, "free");
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return path;
}

// Runs one probe and checks that its result is the expected one and that a success leaves no error
// text. The record is returned after a failure too, so callers can check what a failed probe
// leaves in it.
SNvAVFileInfo Probe(const QString& path, bool expectSuccess = true, CNvString* errorText = nullptr,
                    int flags = 0)
{
    SNvAVFileInfo info;
    // The record starts as 0xCD bytes instead of zeros, so a field the probe forgets to write
    // appears as nonsense and not as a plausible 0.
    std::memset(&info, 0xCD, sizeof(info));
    CNvString error;
    const bool ok = NvGetAVFileInfo(path, &info, 0, flags, &error);
    EXPECT_EQ(ok, expectSuccess) << path.toStdString() << ": " << error.toStdString();
    if (ok) {
        EXPECT_TRUE(error.isEmpty());
    }
    if (errorText)
        *errorText = error;
    return info;
}

// A demuxer holding one H.264 video stream described only by its parameters, to probe what the
// stream says without a file behind it. The caller frees it with avformat_free_context.
AVFormatContext* VideoOnlyDemuxer(int width, int height, AVRational timeBase, AVRational frameRate,
                                  int64_t duration)
{
    // The context is allocated and not opened, so it has no input to close. The stream belongs to
    // it and is freed with it.
    AVFormatContext* demuxer = avformat_alloc_context();
    AVStream* stream = avformat_new_stream(demuxer, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_H264;
    stream->codecpar->width = width;
    stream->codecpar->height = height;
    stream->time_base = timeBase;
    stream->avg_frame_rate = frameRate;
    // Counted in ticks of timeBase, not in microseconds: 5000 ticks of 1/1000 are 5 s.
    stream->duration = duration;
    return demuxer;
}

} // namespace

TEST(ProbeMediaKind, ByLowerCasedExtension)
{
    // The kinds are 0 for video, 1 for audio and 2 for still images. An unknown or absent
    // extension counts as 0, and the dot in "/a.b/file" belongs to the folder, so that path has no
    // extension.
    const std::pair<const char*, int32_t> rows[] = {
        {"/a/clip.mp4", 0},   {"/a/CLIP.MP4", 0},   {"/a/song.mp3", 1},    {"/a/Song.FLAC", 1},
        {"/a/photo.HEIC", 2}, {"/a/photo.jpeg", 2}, {"/a/noextension", 0}, {"/a/file.xyz", 0},
        {"/a.b/file", 0},     {"/a/x.webm", 0},     {"/a/x.oga", 1},       {"/a/x.dng", 2},
        {"/a/x.qoi", 2},      {"/a/X.QOI", 2},      {"/a/x.tga", 2},
    };
    for (auto [path, kind] : rows)
        EXPECT_EQ(NvMediaKindFromExtension(QString::fromUtf8(path)), kind) << path;
    EXPECT_EQ(NvMediaKindFromExtension(QStringLiteral("/a/anim.gif")), 2);
    // With the flag set a GIF counts as 0 instead of 2. The flag is not tied to an object here, so
    // it has to be cleared again or it would change the kinds seen by later tests in the process.
    NvSetStreamingContextFlag2000(true);
    EXPECT_EQ(NvMediaKindFromExtension(QStringLiteral("/a/anim.GIF")), 0);
    NvSetStreamingContextFlag2000(false);
    EXPECT_EQ(NvMediaKindFromExtension(QStringLiteral("/a/anim.gif")), 2);
}

TEST(ProbeAVFileInfo, H264Mp4WithAudio)
{
    const SNvAVFileInfo info = Probe(H264Mp4());
    EXPECT_EQ(info.mediaKind, 0);
    ASSERT_EQ(info.videoStreamCount, 1);
    const SNvVideoStreamInfo& v = info.videoStream;
    EXPECT_EQ(v.codec, NV_VIDEO_CODEC_H264);
    EXPECT_EQ(v.width, 320);
    EXPECT_EQ(v.height, 240);
    EXPECT_EQ(v.frameRate.num, 25);
    EXPECT_EQ(v.frameRate.den, 1);
    EXPECT_EQ(v.pixelAspectRatio.num, 1);
    EXPECT_EQ(v.pixelAspectRatio.den, 1);
    EXPECT_EQ(v.bitDepth, 8);
    EXPECT_EQ(v.hdrTransfer, 0);
    EXPECT_EQ(v.displayRotation, 0);
    EXPECT_EQ(v.duration, 2000000);
    EXPECT_EQ(info.duration, 2000000);
    ASSERT_EQ(info.audioStreamCount, 1);
    EXPECT_EQ(info.audioStreamsInFile, 1);
    EXPECT_EQ(info.audioStreams[0].sampleRate, 44100);
    EXPECT_EQ(info.audioStreams[0].channelCount, 2);
    EXPECT_TRUE(info.audioStreams[0].decoderAvailable);
    // One AAC block at 44.1 kHz lasts about 23 ms, so the margin of 50 ms allows for roughly two
    // blocks of padding.
    EXPECT_NEAR(double(info.audioStreams[0].duration), 2000000.0, 50000.0);
    EXPECT_GT(info.bitRate, 0);

    // Asking for the stream information changes nothing of what the header already said.
    const SNvAVFileInfo gathered = Probe(H264Mp4(), true, nullptr, NV_PROBE_ALWAYS_FIND_STREAM_INFO);
    EXPECT_EQ(gathered.videoStream.width, 320);
    EXPECT_EQ(gathered.audioStreams[0].channelCount, 2);
    // The expected value is the first probe's own answer, so this compares the two ways of probing
    // and not just each with a constant.
    EXPECT_EQ(gathered.duration, info.duration);
}

TEST(ProbeAVFileInfo, HevcHlgFromTheContainerAndFromTheParameterSets)
{
    // The second file's container says nothing about the transfer.
    AVFormatContext* demuxer = nullptr;
    // Opening reads the header only. avformat_find_stream_info() is left out on purpose, since
    // decoding pictures could fill in the transfer that must be unknown at this point.
    ASSERT_EQ(avformat_open_input(&demuxer, HevcHlgWithoutColourBox().toUtf8().constData(), nullptr, nullptr),
              0);
    EXPECT_EQ(demuxer->streams[0]->codecpar->color_trc, AVCOL_TRC_UNSPECIFIED);
    avformat_close_input(&demuxer);

    // Both files must give the same record. For the second, the transfer can come only from the
    // video parameter sets.
    for (const QString& path : {HevcHlgMp4(), HevcHlgWithoutColourBox()}) {
        const SNvAVFileInfo info = Probe(path);
        ASSERT_EQ(info.videoStreamCount, 1) << path.toStdString();
        EXPECT_EQ(info.videoStream.codec, NV_VIDEO_CODEC_HEVC);
        EXPECT_EQ(info.videoStream.bitDepth, 10);
        EXPECT_EQ(info.videoStream.hdrTransfer, NV_HDR_TRANSFER_HLG) << path.toStdString();
        EXPECT_EQ(info.audioStreamCount, 0);
        // Ten pictures at 10 fps.
        EXPECT_EQ(info.duration, 1000000);
    }
}

TEST(ProbeAVFileInfo, PixelAspectRatios)
{
    // No aspect information anywhere (lavfi sources are square-pixel unless told otherwise).
    const QString pal =
        Fixture({"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25:duration=0.2", "-vf", "setsar=0", "-c:v",
                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                QStringLiteral("probe_pal.mp4"));
    // With no aspect stored, a 720 x 576 picture is taken as 4:3 PAL: 720 * 16 / 15 = 768, and
    // 768:576 is 4:3.
    EXPECT_EQ(Probe(pal).videoStream.pixelAspectRatio.num, 16);
    EXPECT_EQ(Probe(pal).videoStream.pixelAspectRatio.den, 15);

    const QString anamorphic =
        Fixture({"-f", "lavfi", "-i", "testsrc2=size=1440x1080:rate=25:duration=0.2", "-vf", "setsar=8/6",
                 "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                QStringLiteral("probe_anamorphic.mp4"));
    const SNvAVFileInfo info = Probe(anamorphic);
    // The stored 8/6 is reported in lowest terms. The width below stays the coded 1440; applying
    // 4/3 to reach 1920 is left to whoever shows the picture.
    EXPECT_EQ(info.videoStream.pixelAspectRatio.num, 4);
    EXPECT_EQ(info.videoStream.pixelAspectRatio.den, 3);
    EXPECT_EQ(info.videoStream.width, 1440);
}

TEST(ProbeAVFileInfo, DisplayRotation)
{
    // The track header's matrix of a clip shown turned clockwise by a quarter turn (as phones write
    // portrait clips), and by half a turn.
    const QString plain = Fixture({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=0.5", "-c:v",
                                   "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                  QStringLiteral("probe_unrotated.mp4"));
    EXPECT_EQ(Probe(plain).videoStream.displayRotation, 0);
    const QString folder = MakeTempDir(QStringLiteral("proberotate"));
    struct Row
    {
        // The four matrix entries that turn the picture, as whole numbers; put() brings them into
        // the file's fixed-point form.
        int32_t a, b, c, d;
        int32_t quarterTurns;
    };
    for (const Row& row : {Row{0, 1, -1, 0, 1}, Row{-1, 0, 0, -1, 2}, Row{0, -1, 1, 0, 3}}) {
        QByteArray bytes = ReadFileBytes(plain);
        // The four-letter type is found, not the start of the box, so the version byte lies 4
        // bytes further on.
        const int tkhd = bytes.indexOf("tkhd");
        ASSERT_GT(tkhd, 0);
        ASSERT_EQ(bytes.at(tkhd + 4), 0) << "version 0 track header expected";
        // In a version 0 header 40 bytes lie between the type and the matrix: version and flags,
        // two times, track id, reserved, duration and the layer and volume fields. Version 1 has
        // 64-bit times, which would move the matrix by 12 bytes; hence the check above.
        const int matrix = tkhd + 4 + 40;
        // Writes one entry as big-endian 16.16 fixed point: 1 becomes 00 01 00 00 and -1 becomes
        // FF FF 00 00. The cast to unsigned comes first so that a negative value is not shifted.
        auto put = [&](int index, int32_t value) {
            const uint32_t v = uint32_t(value) << 16;
            for (int i = 0; i < 4; ++i)
                bytes[matrix + 4 * index + i] = char(v >> (24 - 8 * i));
        };
        put(0, row.a);
        put(1, row.b);
        // The matrix has three entries a row, so c and d are entries 3 and 4. Entry 2 keeps its
        // value, as it takes no part in the rotation.
        put(3, row.c);
        put(4, row.d);
        const QString path = folder + QStringLiteral("/rotated%1.mp4").arg(row.quarterTurns);
        ASSERT_TRUE(WriteFileBytes(path, bytes));
        EXPECT_EQ(Probe(path).videoStream.displayRotation, row.quarterTurns);
    }
}

TEST(ProbeAVFileInfo, AudioOnlyFiles)
{
    const QString m4a =
        Fixture({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=1", "-c:a", "aac"},
                QStringLiteral("probe_audio.m4a"));
    const SNvAVFileInfo info = Probe(m4a);
    EXPECT_EQ(info.mediaKind, 1);
    EXPECT_EQ(info.videoStreamCount, 0);
    ASSERT_EQ(info.audioStreamCount, 1);
    EXPECT_EQ(info.audioStreams[0].sampleRate, 48000);
    EXPECT_EQ(info.audioStreams[0].channelCount, 1);
    // Without a video stream the file lasts as long as its sound.
    EXPECT_EQ(info.duration, info.audioStreams[0].duration);
    EXPECT_NEAR(double(info.duration), 1000000.0, 50000.0);

    const QString wav = Fixture({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=22050:duration=0.5",
                                 "-ac", "2", "-c:a", "pcm_s16le"},
                                QStringLiteral("probe_audio.wav"));
    const SNvAVFileInfo pcm = Probe(wav);
    EXPECT_EQ(pcm.mediaKind, 1);
    EXPECT_EQ(pcm.audioStreams[0].sampleRate, 22050);
    EXPECT_EQ(pcm.audioStreams[0].channelCount, 2);
    // PCM has no encoder blocks to pad: 11025 samples at 22050 Hz are exactly half a second, so
    // the comparison can be exact.
    EXPECT_EQ(pcm.duration, 500000);
}

TEST(ProbeAVFileInfo, TenAudioStreamsReportEight)
{
    QStringList args;
    // Ten separate inputs from 200 to 650 Hz. The fourth is half as long as the others, so the
    // streams do not all end together.
    for (int i = 0; i < 10; ++i)
        args << "-f"
             << "lavfi"
             << "-i"
             << QStringLiteral("sine=frequency=%1:sample_rate=8000:duration=%2")
                    .arg(200 + 50 * i)
                    .arg(i == 3 ? "0.4" : "0.8");
    // Without explicit maps ffmpeg would choose a single audio stream out of the ten inputs.
    for (int i = 0; i < 10; ++i)
        args << "-map" << QString::number(i);
    args << "-c:a"
         << "pcm_s16le";
    const SNvAVFileInfo info = Probe(Fixture(args, QStringLiteral("probe_many_audio.mkv")));
    EXPECT_EQ(info.videoStreamCount, 0);
    EXPECT_EQ(info.audioStreamCount, 8);
    // This count stops at eight as well, so it does not reveal that two more streams exist.
    EXPECT_EQ(info.audioStreamsInFile, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(info.audioStreams[i].sampleRate, 8000) << i;
    EXPECT_GT(info.duration, 0);
}

TEST(ProbeAVFileInfo, BrokenFilesFailWithTheirMessages)
{
    const QString folder = MakeTempDir(QStringLiteral("probebroken"));
    const QString empty = folder + QStringLiteral("/empty.mp4");
    ASSERT_TRUE(WriteFileBytes(empty, QByteArray()));
    const QString truncated = folder + QStringLiteral("/truncated.mp4");
    // ffmpeg writes an MP4's index at the end unless told otherwise, so the first third of the
    // file has media data but no index to read it by. The file therefore fails outright, unlike
    // one that is cut behind a leading index.
    const QByteArray whole = ReadFileBytes(H264Mp4());
    ASSERT_TRUE(WriteFileBytes(truncated, whole.left(whole.size() / 3)));
    const QString random = folder + QStringLiteral("/random.mp4");
    QByteArray noise(20000, 0);
    // A fixed seed gives the same noise on each run. The unsigned arithmetic wraps by definition,
    // and the top byte is used because the low bits of such a generator repeat after a short
    // period.
    uint32_t state = 12345;
    for (char& c : noise) {
        state = state * 1664525u + 1013904223u;
        c = char(state >> 24);
    }
    ASSERT_TRUE(WriteFileBytes(random, noise));
    const QString missing = folder + QStringLiteral("/missing.mp4");

    for (const QString& path : {empty, truncated, random, missing}) {
        // A new capture for each path, so the log that is checked belongs to this file alone.
        vantrel::test::CapturedStderr captured;
        CNvString error;
        const SNvAVFileInfo info = Probe(path, false, &error);
        const QByteArray log = captured.Take();
        EXPECT_FALSE(error.isEmpty()) << path.toStdString();
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_TRUE(log.contains(path.toUtf8())) << log.toStdString();
        // Probe() filled the record with 0xCD, so a zero here was written by the failing call.
        EXPECT_EQ(info.videoStreamCount, 0) << "a failed probe leaves no stale record";
    }
    CNvString error;
    // For a file that is not there the whole sentence is compared, including the system's reason.
    Probe(missing, false, &error);
    EXPECT_EQ(error, QStringLiteral("avformat_open_input() for ") + missing +
                         QStringLiteral(" failed due to No such file or directory"));

    // A null record and an empty path are refused with messages of their own.
    EXPECT_FALSE(NvGetAVFileInfo(empty, nullptr, 0, 0, &error));
    EXPECT_EQ(error, QStringLiteral("avFileInfo is null!"));
    SNvAVFileInfo info;
    EXPECT_FALSE(NvGetAVFileInfo(QString(), &info, 0, 0, &error));
    EXPECT_EQ(error, QStringLiteral("Input file path is empty!"));
}

// A file whose tail is cut keeps an index that promises its whole length. The clip lasts as long as
// the pictures still in the file, as FFmpeg's own decode finds them, and the sound as long as its
// samples; the shortening is logged. A whole file is not touched.
TEST(ProbeAVFileInfo, CutFilesLastAsLongAsTheirPictures)
{
    // 3 s of indexed pictures (B-frames, key frames every 30) and sound, the index at the front.
    const QString whole =
        Fixture(QStringList{"-f", "lavfi", "-i", vantrel::test::IndexedSource(75), "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=44100:duration=3"} +
                    vantrel::test::IndexedClipArguments(75).mid(4) + QStringList{"-c:a", "aac"},
                QStringLiteral("probe_cut_source.mp4"));
    // The index comes first in this file, so cutting the tail removes media data and leaves the
    // index whole, still describing all 75 pictures.
    const QByteArray bytes = ReadFileBytes(whole);
    const QString cut = MakeTempDir(QStringLiteral("probecut")) + QStringLiteral("/cut.mp4");
    ASSERT_TRUE(WriteFileBytes(cut, bytes.left(bytes.size() * 6 / 10)));

    // The expected times come from decoding the cut file with the test helper, independently of
    // the probe.
    const std::vector<vantrel::test::SDecodedPictureTime> pictures =
        vantrel::test::DecodedPictureTimes(cut, 30000);
    ASSERT_GT(pictures.size(), 10u);
    // The clip ends where the latest picture ends, so the largest sum of time and duration is
    // taken.
    int64_t picturesEnd = 0;
    for (const auto& picture : pictures)
        picturesEnd = std::max(picturesEnd, picture.time + picture.duration);
    // Guards the test itself: with nearly all of the 3 s left, the measured and the promised
    // length would hardly differ.
    ASSERT_LT(picturesEnd, 2500000) << "the cut must leave out a good part of the pictures";
    const std::vector<float> samples = vantrel::test::DecodeFileFirstAudioChannel(cut, 30000);
    ASSERT_FALSE(samples.empty());

    {
        vantrel::test::CapturedStderr captured;
        const SNvAVFileInfo info = Probe(cut);
        const QByteArray log = captured.Take();
        ASSERT_EQ(info.videoStreamCount, 1);
        EXPECT_EQ(info.videoStream.duration, picturesEnd);
        EXPECT_EQ(info.duration, picturesEnd);
        ASSERT_EQ(info.audioStreamCount, 1);
        // Decoded samples of one channel divided by the rate give seconds; 1e6 turns them into
        // microseconds.
        EXPECT_NEAR(double(info.audioStreams[0].duration), samples.size() * 1e6 / 44100.0, 50000.0);
        EXPECT_TRUE(log.contains((cut +
                                  " is cut short: its index promises 3000000 us of video but its pictures "
                                  "end at " +
                                  QString::number(picturesEnd) + " us")
                                     .toUtf8()))
            << log.toStdString();
    }
    {
        // The control case: the uncut clip keeps the 3000000 us of its index and nothing about a
        // cut is logged.
        vantrel::test::CapturedStderr captured;
        const SNvAVFileInfo info = Probe(whole);
        EXPECT_EQ(info.videoStream.duration, 3000000);
        EXPECT_FALSE(captured.Take().contains("cut short"));
    }

    // A reader that probes the cut file itself still starts at the first picture, and the last one
    // is where the clip ends.
    struct SContext : CNvRefCountedObjBase
    {
    };
    // The video reader factory is given a context that does nothing but count references.
    const auto context = CNvComPtr<SContext>::Adopt(new SContext);
    CNvComPtr<INvVideoFileReaderFactory> factory;
    ASSERT_EQ(NvCreateFFmpegVideoReaderFactory(context.Get(), 0, nullptr, nullptr,
                                               factory.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    // The reader and the frames are held as raw pointers here, so each one obtained is released by
    // hand.
    INvVideoFileReader* reader = nullptr;
    ASSERT_EQ(factory->CreateReader(cut, {}, nullptr, nullptr, &reader), NV_NOERROR);
    INvVideoFrame* frame = nullptr;
    ASSERT_EQ(reader->GetNextFrame(nullptr, 0, nullptr, &frame), NV_NOERROR);
    // The reader gets no probe result and has to measure the file itself. Having looked for the
    // end, it must be back at the beginning for the first read.
    EXPECT_EQ(frame->GetStreamTime(), 0);
    EXPECT_EQ(vantrel::test::FrameIndexOf(frame), 0);
    frame->Release();
    // The last microsecond inside the clip, which must still show the last picture that can be
    // decoded. Asking for picturesEnd itself would be a time past that picture.
    ASSERT_EQ(reader->GetFrameAtTime(picturesEnd - 1, 0, nullptr, 0, nullptr, &frame), NV_NOERROR);
    EXPECT_EQ(frame->GetStreamTime(), pictures.back().time);
    // The number drawn into the picture is checked as well as its time stamp, so a wrong picture
    // with the right time would not pass.
    EXPECT_EQ(vantrel::test::FrameIndexOf(frame), int(pictures.back().time / vantrel::test::kFrameUs));
    frame->Release();
    reader->Release();
}

TEST(ProbeAVFileInfo, AVideoWithoutDurationIsRefusedWithAStreamDescription)
{
    // The stream's duration is 0 and the new context has none either, so nothing is left to take a
    // length from.
    AVFormatContext* demuxer = VideoOnlyDemuxer(1920, 1080, AVRational{1, 25}, AVRational{25, 1}, 0);
    SNvAVFileInfo info;
    CNvString error;
    vantrel::test::CapturedStderr captured;
    EXPECT_EQ(
        NvGetAVFileInfoFFMpeg(demuxer, true, QStringLiteral("/x/zero.mp4"), 0, true, true, &info, &error),
        NV_E_INVALID_MEDIA);
    // FFmpeg's number for H.264 is 27. The text describes the stream first and then gives the
    // reason and the path.
    EXPECT_EQ(error,
              QStringLiteral("Stream 0 video stream codec id:27 w:1920 h:1080 Failed to determine media "
                             "duration for /x/zero.mp4"));
    EXPECT_TRUE(captured.Take().contains("Failed to determine media duration for /x/zero.mp4"));
    avformat_free_context(demuxer);
    // Without a demuxer the call fails with the general code and accepts that no error text is
    // wanted.
    EXPECT_EQ(NvGetAVFileInfoFFMpeg(nullptr, true, QString(), 0, true, true, &info, nullptr), NV_E_FAIL);
}

TEST(ProbeAVFileInfo, HighFrameRateVideoKeepsTheContainerDuration)
{
    // The stream claims 5 s.
    AVFormatContext* demuxer = VideoOnlyDemuxer(64, 64, AVRational{1, 1000}, AVRational{60, 1}, 5000);
    AVStream* stream = demuxer->streams[0];
    // FFmpeg keeps a container's duration in microseconds, unlike the stream's, which is in ticks
    // of its time base.
    demuxer->duration = 4000000; // the container 4 s
    SNvAVFileInfo info;
    EXPECT_EQ(
        NvGetAVFileInfoFFMpeg(demuxer, true, QStringLiteral("/x/60.mp4"), 0, true, true, &info, nullptr),
        NV_NOERROR);
    // At 60 fps the container's 4 s win over the stream's 5 s, for the stream and for the whole
    // file.
    EXPECT_EQ(info.videoStream.duration, 4000000);
    EXPECT_EQ(info.duration, 4000000);
    // The same demuxer at 30 fps now gives the stream's own length, 5000 ticks of 1 ms. Only the
    // frame rate has changed, so it alone decides which duration is used.
    stream->avg_frame_rate = AVRational{30, 1};
    EXPECT_EQ(
        NvGetAVFileInfoFFMpeg(demuxer, true, QStringLiteral("/x/30.mp4"), 0, true, true, &info, nullptr),
        NV_NOERROR);
    EXPECT_EQ(info.videoStream.duration, 5000000);
    avformat_free_context(demuxer);
}

TEST(ProbeAVFileInfo, ImagesThroughTheImageReader)
{
    const QString jpeg = Fixture({"-f", "lavfi", "-i", "testsrc2=size=96x64", "-frames:v", "1"},
                                 QStringLiteral("probe_still.jpg"));
    const QString folder = MakeTempDir(QStringLiteral("probeimage"));
    const QString rotated = folder + QStringLiteral("/rotated.jpg");
    // Orientation 6 asks for a quarter turn clockwise, so the probe must report rotation 1 and
    // leave the stored size at 96 x 64.
    ASSERT_TRUE(WriteFileBytes(rotated, vantrel::test::JpegWithExifOrientation(ReadFileBytes(jpeg), 6)));
    // The path is passed as a file URL, which the probe has to accept for images.
    SNvAVFileInfo info = Probe(QStringLiteral("file://") + rotated);
    EXPECT_EQ(info.mediaKind, 2);
    EXPECT_EQ(info.videoStreamCount, 1);
    EXPECT_EQ(info.videoStream.width, 96);
    EXPECT_EQ(info.videoStream.height, 64);
    EXPECT_EQ(info.videoStream.displayRotation, 1);
    // A still picture has no frame rate. The denominator is 0, so code that uses the rate must
    // test it before dividing.
    EXPECT_EQ(info.videoStream.frameRate.den, 0);
    EXPECT_EQ(info.duration, 0);

    const QString notAnImage = folder + QStringLiteral("/fake.png");
    ASSERT_TRUE(WriteFileBytes(notAnImage, "not a picture"));
    vantrel::test::CapturedStderr captured;
    // The returned record is not needed: Probe() itself checks that the call fails.
    Probe(notAnImage, false);
    EXPECT_TRUE(captured.Take().contains("NvDetectImageInfoWithQImageReader() failed for image file "));
}

TEST(ProbeAVFileInfo, WebPlaylistsFromTheirHeader)
{
    // The header the three playlists share. Each adds its own asset id and one segment, and the
    // live one an extra tag, so different results can come only from those lines.
    const QByteArray header = "#EXTM3U\n"
                              "#EXT-X-KORVEL-MEDIA-TYPE:video\n"
                              "#EXT-X-KORVEL-DURATION:6000\n"
                              "#EXT-X-KORVEL-WIDTH:1920\n"
                              "#EXT-X-KORVEL-HEIGHT:1080\n"
                              "#EXT-X-KORVEL-FRAMERATE:30000/1001\n"
                              "#EXT-X-KORVEL-VIDEO-STREAM-COUNT:1\n"
                              "#EXT-X-KORVEL-AUDIO-STREAM-COUNT:1\n"
                              "#EXT-X-KORVEL-SAMPLERATE:48000\n"
                              "#EXT-X-KORVEL-CHANNELCOUNT:2\n"
                              "#EXT-X-KORVEL-HOST:https://cdn.example.com/assets/u1\n";
    const QString folder = MakeTempDir(QStringLiteral("probeweb"));
    const QString vod = folder + QStringLiteral("/asset.m3u8");
    ASSERT_TRUE(WriteFileBytes(vod, header + "#EXT-X-KORVEL-ASSETUUID:u1\n#EXTINF:2.0,\nseg-0.ts\n"));
    // Loaded directly as a reference: the probe must give the stream counts and the duration that
    // the playlist parser finds.
    const auto playlist = CNvWebAVFileInfo::Load(vod, true);
    ASSERT_TRUE(playlist);
    SNvAVFileInfo info = Probe(vod);
    EXPECT_EQ(info.mediaKind, 0);
    ASSERT_EQ(info.videoStreamCount, playlist->videoStreamCount);
    EXPECT_EQ(info.duration, playlist->duration);
    EXPECT_EQ(info.videoStream.width, 1920);
    EXPECT_EQ(info.videoStream.frameRate.num, 30000);
    EXPECT_EQ(info.videoStream.bitDepth, 8);
    EXPECT_EQ(info.audioStreamCount, playlist->audioStreamCount);
    // No audio stream of a media file has been counted, so this stays 0 although the header
    // announces one stream.
    EXPECT_EQ(info.audioStreamsInFile, 0);
    EXPECT_EQ(info.bitRate, 0);

    const QString live = folder + QStringLiteral("/live.m3u8");
    ASSERT_TRUE(WriteFileBytes(
        live, header + "#EXT-X-KORVEL-ASSETUUID:u2\n#EXT-X-KORVEL-LIVE:1\n#EXTINF:2.0,\nseg-0.ts\n"));
    info = Probe(live);
    // A live playlist has no end, so it gets a fixed length of 24 hours: 86400 s in microseconds.
    EXPECT_EQ(info.duration, 86400000000LL);
    // The stream counts of a live playlist are not asserted; the length is checked for the streams
    // that are reported.
    if (info.videoStreamCount) {
        EXPECT_EQ(info.videoStream.duration, 86400000000LL);
    }
    for (int i = 0; i < info.audioStreamCount; ++i)
        EXPECT_EQ(info.audioStreams[i].duration, 86400000000LL);

    // An asset id made of path steps has to make the probe fail, although the rest of the header
    // is the same as in the accepted playlist.
    const QString hostile = folder + QStringLiteral("/hostile.m3u8");
    ASSERT_TRUE(
        WriteFileBytes(hostile, header + "#EXT-X-KORVEL-ASSETUUID:../../etc\n#EXTINF:2.0,\nseg-0.ts\n"));
    Probe(hostile, false);
}

TEST(ProbeAVFileInfo, PlaylistsCannotReachOtherProtocols)
{
    // A listening socket on the loopback: a probe that followed the playlist would connect to it.
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still zero, so the system picks a free one and the test cannot
    // collide with a service already running.
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(server, 4), 0);
    socklen_t length = sizeof(address);
    // Reads back the port the system chose; it goes into the segment's URL below.
    getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);

    // An HLS playlist disguised by its extension as an MP4, as a plain file and as a resource (read
    // through the engine's own I/O, where FFmpeg has no protocol of its own to inherit limits from).
    const QString folder = MakeTempDir(QStringLiteral("probehls"));
    const QString disguised = folder + QStringLiteral("/clip.mp4");
    const QByteArray playlist =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
        "#EXTINF:2.0,\nhttp://127.0.0.1:" +
        QByteArray::number(port) + "/segment.ts\n#EXT-X-ENDLIST\n";
    ASSERT_TRUE(WriteFileBytes(disguised, playlist));
    QString bundleError;
    // Packs the same file into a Qt resource bundle, so it can also be opened as
    // ":/probehls/clip.mp4".
    const QString bundle = vantrel::test::RegisterResourceBundle(
        QStringLiteral(VANTREL_RCC_PATH), folder, QStringLiteral("hls"), QStringLiteral("/probehls"),
        {QStringLiteral("clip.mp4")}, &bundleError);
    ASSERT_FALSE(bundle.isEmpty()) << bundleError.toStdString();

    // Every way the engine opens media: the probe, both readers and the key-frame index.
    struct SContext : CNvRefCountedObjBase
    {
    };
    const auto context = CNvComPtr<SContext>::Adopt(new SContext);
    CNvComPtr<INvVideoFileReaderFactory> videoFactory;
    ASSERT_EQ(NvCreateFFmpegVideoReaderFactory(context.Get(), 0, nullptr, nullptr,
                                               videoFactory.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    CNvComPtr<INvAudioFileReaderFactory> audioFactory;
    ASSERT_EQ(NvCreateFFmpegAudioReaderFactory(nullptr, audioFactory.ReleaseAndGetAddressOf()), NV_NOERROR);
    // Each entry opens a path in one way and returns whether that succeeded, which lets a single
    // loop apply the same checks to all of them.
    const struct
    {
        const char* name;
        std::function<bool(const QString&)> open;
    } openers[] = {
        {"probe",
         [](const QString& path) {
             SNvAVFileInfo info;
             CNvString error;
             // Asking for stream information keeps the probe from being content with the header.
             return NvGetAVFileInfo(path, &info, 0, NV_PROBE_ALWAYS_FIND_STREAM_INFO, &error);
         }},
        {"video reader",
         [&](const QString& path) {
             CNvComPtr<INvVideoFileReader> reader;
             return videoFactory->CreateReader(path, {}, nullptr, nullptr, reader.ReleaseAndGetAddressOf()) ==
                    NV_NOERROR;
         }},
        {"audio reader",
         [&](const QString& path) {
             CNvComPtr<INvAudioFileReader> reader;
             return audioFactory->CreateReader(path, nullptr, 0, reader.ReleaseAndGetAddressOf()) ==
                    NV_NOERROR;
         }},
        {"key-frame index",
         [](const QString& path) {
             CNvComPtr<INvAVFileExtraInfo> extra;
             // The index may open the file and find nothing usable; it must still not follow the list.
             NvGetAVFileExtraInfo(path, false, extra.ReleaseAndGetAddressOf());
             // The result of the index says nothing here, so false is returned to satisfy the
             // common check. What counts for this entry is that no connection arrives.
             return false;
         }},
    };

    // In non-blocking mode accept() returns -1 at once when nobody has connected; otherwise a
    // passing test would wait forever.
    fcntl(server, F_SETFL, O_NONBLOCK);
    for (const auto& opener : openers) {
        for (const QString& path : {disguised, QStringLiteral(":/probehls/clip.mp4")}) {
            vantrel::test::CapturedStderr captured;
            EXPECT_FALSE(opener.open(path)) << opener.name << " " << path.toStdString();
            const QByteArray log = captured.Take();
            // The engine's own refusal stopped the segment, not FFmpeg's default for nested opens.
            if (path == disguised && std::string(opener.name) != "key-frame index") {
                // The message names the plain file's path, so the resource is left out. The index
                // is left out too, as it may give up without this message.
                EXPECT_TRUE(
                    log.contains("Media file " + disguised.toUtf8() + " may not open http://127.0.0.1:"))
                    << opener.name << ": " << log.toStdString();
            }
            // The system completes a connection while it waits in the listen queue, so one made
            // during open() is still found here afterwards.
            const int accepted = accept(server, nullptr, nullptr);
            EXPECT_LT(accepted, 0) << "the " << opener.name << " of " << path.toStdString()
                                   << " connected to the playlist's host";
            // Closing an unexpected connection leaves the queue empty for the next opener, so a
            // failure is charged to the right one.
            if (accepted >= 0)
                close(accepted);
        }
    }
    close(server);
    // The registration is global to the process, so the resource path would otherwise stay visible
    // to later tests.
    QResource::unregisterResource(bundle);
}

TEST(ProbeAVFileInfo, MatroskaNeedingStreamInformationIsGatheredOnce)
{
    // A fuzzed Matroska file (MJPEG and PCM) whose header fails the checks: a second
    // stream-information pass over it used to crash inside libavformat.
    const QByteArray fuzzed = QByteArray::fromBase64(
        "GkXfo6NChoEBQveBAULygQRC84EIQoKIbWF0cm9za2FCh4EEQoWBAhhTgGcBAAAAAAAEhhFNm3TAv4RCsj68TbuLU6uEFUmpZlOs"
        "gaFNu4tTq4QWVK5rU6yB8U27jFOrhBJUw2dTrIIBkE27jFOrhBxTu2tTrIIEauwBAAAAAAAAUwAAAAAAAAAAAAAAAAAAAAAAAAAA"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAjIFZvYlMAAAAAAAAAAAAAFUmpZsu/"
        "hHlQMTsq17GDD0JATYCNTGF2ZjU5LjI3LjEwMFdBjUxhdmY1OS4xMy4xMDBzpJB+pypgL0p25FhGgTR3QC19RImIQGkAAAAAAAAW"
        "VK5rQJm/hBQ46HSuAQAAAAAAAEHXgQFzxYhcd/djy/TqdJyBACK1nIN1bmSIgQCGh1ZfTUpQRUeDgQEj44OEC+vCAOCQsFeBELqB"
        "EJqBAlWwhFW5gQKuAQAAAAAAAEDXgQJzxYgZIiWd30m3GpyBACK1nIN1bmSIgQCGjUFfUENNL0lOVC9MSVSDgQLhkZ+BAbWIQL9A"
        "AAAAAABiZIEQElTDZ0Dfv4Rg0NBHc3OgY8CAZ8iaRaOHRU5DT0RFUkSHjUxhdmY1OS4yNy4xMDBzc9ZjwItjxYhcd/djy/TqdGfI"
        "oEWjh0VOQ09ERVJEh5NMYXZjNTkuMzcuMTAwIG1qcGVnZ8iiRaOIRFVSQVRJT05Eh5QwMDowMDowMC4yMDAwMDAwMDAAAHNz2mPA"
        "i2PFiBkiJZ3fSbcaZ8ikRaOHRU5DT0RFUkSHl0xhdmM1OS4zNy4xMDAgcGNtX3MxNmxlZ8iiRaOIRFVSQVRJT05EhzA6MDA6MDAu"
        "MjAwMDAwMJQwMDowMDowMC4wMDAwMDAwMDAAAB9DtnVB77+EfvfeXOeBAKNB43dlaWdodHA9MCBrZXlpbnQ9MjUwIGtleWludF9t"
        "aW49NSBzY2VuZWN1dD0wIGludHJhX3JlZnJlc2g9MCByYz1jcmYgbWJ0cmVlPTAgY3JmPTIzLjAgcWNvbXA9MC42MCBxcG1pbj0w"
        "IHFwbWF4PTY5IHFwc3RlcD00IGlwX3JhdGlvPTEuNDAgYXE9MACAAAACcGWIhDoMYADsQxR4UmWO1/oqCYGeAFabBmMbahAQIZEB"
        "AjAAcjLwpqiDMJQEov/w4ABMAAhkcAA2AAIDRnRhaCkIaVbUjeP/2kL04/KdS+PW//DgICMU4JcKN4h0p6vDgICMAqAaDuei3gRL"
        "H/fUoNMKM4j0r6vU4XxwdTljvV6QAAnxmMRTQb2/fJAAHHMducAZV++BAACAcAAgBQqEEAcYOAAbsZRolSi+GOLdjDm/QBSeLGJH"
        "/jAsSj//SAAx8Yapg3SADMArmhJlnLSIM5XIgWBLOCH0zKoBEVIV/exgOc1cLJu1/9wXwAcPilllgeqVZBbnkpag1HAALAACAeZA"
        "doAmFAaubauDMmCnFknaSs4shAAAQAYDOTkEACACmR4BmSAABABBnSwAlC9FJPYRTeOS2iLzfq8tGFSu1XhF6P6jjlWPhw2PGOlq"
        "ybXZL446gjqhop5aS6KNz0u7HS/Wp37ln7cVfXK/LH2Y0k7METIYggfLG/12qoQKw7aJ3/eGWMM34mnGcvf5Wx+u6DnfrwzL5QW5"
        "VSFGHMDtdVmq2rDbBWPFdZ0RDq8LVNOevXg0nr3/AP/ZHFO7a5e/hI2B0SO7j7OBALeK94EB8YICdfCBCQ==");
    // Confirms that the embedded text was decoded whole; a few lost characters would give another
    // file and a test that proves nothing.
    ASSERT_EQ(fuzzed.size(), 1336);
    const QString path = MakeTempDir(QStringLiteral("probefuzzed")) + QStringLiteral("/fuzzed.mkv");
    ASSERT_TRUE(WriteFileBytes(path, fuzzed));
    vantrel::test::CapturedStderr captured;
    // Runs once with stream information gathered as the probe sees fit and once with it demanded,
    // since the two take different routes to that pass.
    for (int flags : {0, NV_PROBE_ALWAYS_FIND_STREAM_INFO}) {
        SNvAVFileInfo info;
        CNvString error;
        // Both outcomes are accepted, provided they are consistent: a success has a positive
        // duration and a failure has a message. The main point is that the call returns.
        if (NvGetAVFileInfo(path, &info, 0, flags, &error)) {
            EXPECT_GT(info.duration, 0);
        } else {
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

TEST(ProbeAVFileInfo, DamagedSizesAreNotReported)
{
    // The duration of 50 ticks of 1/25 s is a valid 2 s, so the negative width is the only cause
    // for refusal.
    AVFormatContext* demuxer = VideoOnlyDemuxer(-64, 48, AVRational{1, 25}, AVRational{25, 1}, 50);
    AVStream* stream = demuxer->streams[0];
    SNvVideoStreamInfo video{};
    // The check is made at three levels: filling one stream's record, validating the demuxer's
    // streams and the whole probe. The first two can be called on their own, so each has to refuse
    // the size itself.
    EXPECT_FALSE(NvFillVideoStreamInfo(demuxer, stream, &video));
    CNvString error;
    EXPECT_FALSE(NvValidateAVStreams(demuxer, 0, true, true, &error));
    EXPECT_EQ(error, QStringLiteral("Video stream resolution is invalid!"));
    SNvAVFileInfo info;
    EXPECT_EQ(
        NvGetAVFileInfoFFMpeg(demuxer, true, QStringLiteral("/x/bad.mp4"), 0, true, true, &info, nullptr),
        NV_E_INVALID_MEDIA);
    // The width must not leak out through a record that is half filled: a failed probe counts no
    // video stream.
    EXPECT_EQ(info.videoStreamCount, 0);
    avformat_free_context(demuxer);
}

// MP4 and MOV headers leave the pixel format unknown until frames are decoded: the depth comes from
// what the header does say (the H.264 profile, the HEVC configuration, the ProRes kind), or from the
// stream-information pass where the header cannot tell.
TEST(ProbeAVFileInfo, BitDepthOfStreamsDescribedOnlyByTheirHeader)
{
    const QStringList picture = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=0.5"};
    // H.264's High 4:2:2 profile covers both 8 and 10 bits, so for the two 4:2:2 rows the profile
    // alone does not settle the depth. The ProRes rows report an unknown codec and still need 10
    // bits, so the depth must not depend on the engine knowing the codec.
    const struct
    {
        const char* name;
        QStringList codec;
        int32_t depth;
        int32_t codecId;
    } rows[] = {
        {"depth_h264_8.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, 8, NV_VIDEO_CODEC_H264},
        {"depth_h264_10.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p10le"}, 10, NV_VIDEO_CODEC_H264},
        {"depth_h264_422_8.mov", {"-c:v", "libx264", "-pix_fmt", "yuv422p"}, 8, NV_VIDEO_CODEC_H264},
        {"depth_h264_422_10.mov", {"-c:v", "libx264", "-pix_fmt", "yuv422p10le"}, 10, NV_VIDEO_CODEC_H264},
        {"depth_prores_422.mov", {"-c:v", "prores_ks", "-profile:v", "2"}, 10, NV_VIDEO_CODEC_UNKNOWN},
        {"depth_prores_lt.mov", {"-c:v", "prores_ks", "-profile:v", "1"}, 10, NV_VIDEO_CODEC_UNKNOWN},
        {"depth_vp9_10.mp4",
         {"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p10le", "-deadline", "realtime"},
         10,
         NV_VIDEO_CODEC_VP9},
        {"depth_mjpeg.mov", {"-c:v", "mjpeg"}, 8, NV_VIDEO_CODEC_MJPEG},
    };
    for (const auto& row : rows) {
        // Adds the row's name to each failure message inside the loop.
        SCOPED_TRACE(row.name);
        const SNvAVFileInfo info = Probe(Fixture(picture + row.codec, QString::fromUtf8(row.name)));
        ASSERT_EQ(info.videoStreamCount, 1);
        EXPECT_EQ(info.videoStream.codec, row.codecId);
        EXPECT_EQ(info.videoStream.bitDepth, row.depth);
        EXPECT_EQ(info.videoStream.width, 64);
        EXPECT_NEAR(double(info.duration), 500000.0, 1000.0);
    }
}

namespace {

// The sum of the lengths of a file's audio packets, read with plain libavformat: how long its sound
// really lasts, whatever its headers say.
int64_t PacketLengthSum(const QString& path)
{
    // Packets of all streams are added together, so the result is the sound's length only for
    // files with a single audio stream, like the MP3s below. A file that cannot be opened gives
    // -1.
    AVFormatContext* demuxer = nullptr;
    if (avformat_open_input(&demuxer, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return -1;
    int64_t sum = 0;
    AVPacket* packet = av_packet_alloc();
    // The end of the file and a read error both end the loop, so a damaged file gives the sum up
    // to the damage.
    while (av_read_frame(demuxer, packet) >= 0) {
        const AVStream* stream = demuxer->streams[packet->stream_index];
        // Packet durations are in ticks of their stream's time base and are converted one by one,
        // before they are added.
        sum += av_rescale_q(packet->duration, stream->time_base, AVRational{1, 1000000});
        // av_read_frame() hands over a reference to the data, which has to be dropped before the
        // packet is used again.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&demuxer);
    return sum;
}

} // namespace

// Files whose length FFmpeg guesses from the bit rate of their first packets: a variable bit rate
// MP3 without a Xing header (quiet at first, then noise, so the guess is far off), the same with
// its Xing header and a constant bit rate one. The probe and the audio reader both give
// the length the packets really last.
TEST(ProbeAVFileInfo, LengthsGuessedFromTheBitRateAreMeasured)
{
    // Three seconds of a 440 Hz tone, then three of white noise. The tone needs few bits and the
    // noise many, so the first packets say little about the average rate. The commas are escaped
    // because a bare one would end the filter.
    const QString source = "aevalsrc='if(lt(t\\,3)\\,0.5*sin(2*PI*440*t)\\,0.5*(random(0)*2-1))':s=44100:d=6";
    const struct
    {
        const char* file;
        QStringList codec;
    } cases[] = {
        {"probe_vbr_no_xing.mp3", {"-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0"}},
        {"probe_vbr_xing.mp3", {"-c:a", "libmp3lame", "-q:a", "2"}},
        {"probe_cbr_no_xing.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = Fixture(QStringList{"-f", "lavfi", "-i", source} + c.codec, c.file);
        ASSERT_FALSE(path.isEmpty());
        const int64_t expected = PacketLengthSum(path);
        // Checks the reference before it is used: the source lasts 6 s, and the -1 of a failed
        // open would stop the test here too.
        ASSERT_GT(expected, 5000000);
        const SNvAVFileInfo info = Probe(path);
        ASSERT_EQ(info.audioStreamCount, 1);
        // One MP3 frame of 1152 samples at 44.1 kHz lasts about 26 ms, so the margin is a little
        // more than one frame.
        EXPECT_NEAR(double(info.duration), double(expected), 30000.0);
        EXPECT_NEAR(double(info.audioStreams[0].duration), double(expected), 30000.0);

        // The reader opened without the probe's answer measures the same length, and still reads
        // its sound from the start.
        CNvComPtr<INvAudioFileReaderFactory> factory;
        ASSERT_EQ(NvCreateFFmpegAudioReaderFactory(nullptr, factory.ReleaseAndGetAddressOf()), NV_NOERROR);
        CNvComPtr<INvAudioFileReader> reader;
        // The null stands where a finished probe record could be passed; without one the reader
        // has to find the length by itself.
        ASSERT_EQ(factory->CreateReader(path, nullptr, -1, reader.ReleaseAndGetAddressOf()), NV_NOERROR);
        SNvAudioStreamInfo stream{};
        ASSERT_EQ(reader->GetStreamInfo(&stream), NV_NOERROR);
        EXPECT_NEAR(double(stream.duration), double(expected), 30000.0);
        INvAudioSamples* samples = nullptr;
        ASSERT_EQ(reader->ReadSamples(&samples, 1), NV_NOERROR);
        ASSERT_NE(samples, nullptr);
        // Measuring means reading through the file, so the reader must have gone back before the
        // first read. A block that starts within 30 ms is at most about one frame late.
        EXPECT_LE(samples->GetStreamTime(), 30000);
        // ReadSamples() handed out a raw pointer, so the reference is given back by hand.
        samples->Release();
    }
}
