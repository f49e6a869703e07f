#pragma once
// Which picture a file shows at a time, worked out apart from the engine: every picture decoded in
// order with plain libavformat/libavcodec and kept as (time, hash of its planes, index mark). The
// picture shown at t is the last one whose time is at or before t. Plus the small clips whose
// pictures do not sit on a frame grid starting at 0 (muxer start delays, late starts, variable
// frame rates), an AVI without presentation times and two MPEG-TS recordings joined into one file.
// Header only: it needs FFmpeg, which the test programs of the media layers and above link.

#include "engine/media/frames/nv_video_frame.h"
#include "tests/support/media_fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace vantrel::test {

struct SShownPicture
{
    int64_t time = 0; // µs of file time
    uint64_t hash = 0;
    int mark = -1;
    int width = 0;
    int height = 0;
};

// FNV-1a over the visible bytes of every plane of an 8-bit planar YUV picture.
inline uint64_t PlaneHash(const uint8_t* const* planes, const int* pitches, int width, int height,
                          int chromaShiftX, int chromaShiftY, int planeCount)
{
    uint64_t hash = 1469598103934665603ull;
    for (int p = 0; p < planeCount; ++p) {
        if (!planes[p])
            return 0;
        const int w = p == 0 ? width : -((-width) >> chromaShiftX);
        const int h = p == 0 ? height : -((-height) >> chromaShiftY);
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = planes[p] + int64_t(pitches[p]) * y;
            for (int x = 0; x < w; ++x) {
                hash ^= row[x];
                hash *= 1099511628211ull;
            }
        }
    }
    return hash;
}

// The index a luma plane shows as eight blocks across (bit i bright in block i), -1 when unclear.
inline int LumaMark(const uint8_t* luma, int pitch, int width, int height)
{
    const int block = width / 8;
    const uint8_t* row = luma + int64_t(pitch) * (height / 2);
    int mark = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const int value = row[bit * block + block / 2];
        if (value > 160)
            mark |= 1 << bit;
        else if (value > 90)
            return -1;
    }
    return mark;
}

inline uint64_t AVFramePlaneHash(const AVFrame* frame)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_RGB) || desc->comp[0].depth != 8)
        return 0;
    const uint8_t* planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
    return PlaneHash(planes, frame->linesize, frame->width, frame->height, desc->log2_chroma_w,
                     desc->log2_chroma_h, 3);
}

// The plane hash of an engine picture in 8-bit YUV 4:2:0 (what the FFmpeg reader hands out for these
// clips), 0 for any other picture.
inline uint64_t VideoFramePlaneHash(INvVideoFrame* frame)
{
    SNvVideoFramePlanes planes = {};
    SNvImagePosition position = {};
    if (!frame || frame->GetPixelFormat() != NV_PIXFMT_YUV420P || NV_FAILED(frame->GetPlanes(&planes)) ||
        NV_FAILED(frame->GetImagePosition(&position)))
        return 0;
    const uint8_t* data[3] = {planes.planes[0], planes.planes[1], planes.planes[2]};
    const int pitches[3] = {planes.pitches[0], planes.pitches[1], planes.pitches[2]};
    return PlaneHash(data, pitches, position.width, position.height, 1, 1, 3);
}

// Every picture of the file's best video stream in output order, stamped with FFmpeg's best-effort
// time. Empty when the file cannot be decoded.
inline std::vector<SShownPicture> DecodeShownPictures(const QString& path)
{
    std::vector<SShownPicture> pictures;
    AVFormatContext* demuxer = nullptr;
    if (avformat_open_input(&demuxer, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return pictures;
    avformat_find_stream_info(demuxer, nullptr);
    const int index = av_find_best_stream(demuxer, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVCodecContext* decoder = nullptr;
    if (index >= 0) {
        const AVStream* stream = demuxer->streams[index];
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (decoder && (avcodec_parameters_to_context(decoder, stream->codecpar) < 0 ||
                        avcodec_open2(decoder, codec, nullptr) < 0))
            avcodec_free_context(&decoder);
    }
    if (decoder) {
        const AVRational timeBase = demuxer->streams[index]->time_base;
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        bool ended = false;
        while (!ended) {
            if (av_read_frame(demuxer, packet) < 0) {
                avcodec_send_packet(decoder, nullptr);
                ended = true;
            } else {
                if (packet->stream_index == index)
                    avcodec_send_packet(decoder, packet);
                av_packet_unref(packet);
            }
            while (avcodec_receive_frame(decoder, frame) == 0) {
                SShownPicture picture;
                picture.time =
                    frame->best_effort_timestamp == AV_NOPTS_VALUE
                        ? INT64_MIN
                        : av_rescale_q(frame->best_effort_timestamp, timeBase, AVRational{1, 1000000});
                picture.hash = AVFramePlaneHash(frame);
                picture.mark = LumaMark(frame->data[0], frame->linesize[0], frame->width, frame->height);
                picture.width = frame->width;
                picture.height = frame->height;
                pictures.push_back(picture);
                av_frame_unref(frame);
            }
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
    }
    avformat_close_input(&demuxer);
    return pictures;
}

// The picture shown at t: the last one whose time is at or before t, the first one before it.
inline const SShownPicture* PictureShownAt(const std::vector<SShownPicture>& pictures, int64_t t)
{
    const SShownPicture* shown = pictures.empty() ? nullptr : &pictures.front();
    for (const SShownPicture& picture : pictures)
        if (picture.time <= t)
            shown = &picture;
    return shown;
}

// ---------------------------------------------------------------------------------------------------
// Clips

constexpr int kShownFps = 25;
constexpr int64_t kShownFrameUs = 40000;
constexpr int kShownFrames = 50; // 2 s

// Black 8-bit pictures whose index (from `first` on) shows as eight bright blocks across.
inline QString ShownIndexSource(const QString& size, int frames = kShownFrames, int first = 0,
                                int fps = kShownFps)
{
    const int width = size.section('x', 0, 0).toInt();
    return QString("color=c=black:s=%1:r=%2:d=%3,format=yuv420p,"
                   "geq=lum='if(bitand(floor((N+%4)/pow(2\\,floor(X/%5)))\\,1)\\,235\\,16)':cb=128:cr=128")
        .arg(size)
        .arg(fps)
        .arg(double(frames) / fps)
        .arg(first)
        .arg(width / 8);
}

inline QStringList ShownIndexInput(const QString& size = "160x120", int frames = kShownFrames, int first = 0,
                                   int fps = kShownFps)
{
    return {"-f", "lavfi", "-i", ShownIndexSource(size, frames, first, fps)};
}

// 60 pictures at 30 fps in Matroska, whose millisecond stamps round the pictures' times (33, 67,
// 100 ms ...): picture n stands for n / 30 s.
inline QString ShownMkv30Clip()
{
    return RequiredMediaFixture(
        ShownIndexInput("160x120", 60, 0, 30) +
            QStringList{"-c:v", "libx264", "-bf", "2", "-g", "30", "-crf", "18", "-preset", "veryfast"},
        "shown_30fps.mkv");
}

// The file cases: the muxer delays its pictures after the audio's (WMV 46 ms, FLV 25 ms), the
// video starts at 2.5 s, pictures are dropped (gaps on the 25 fps grid) or stamped irregularly off
// it, MPEG-4 part 2 with B-frames in AVI (no presentation times), two MPEG-TS recordings joined.
enum class EShownClip
{
    WmvStartDelay,
    FlvStartDelay,
    MkvLateStart,
    MkvDroppedPictures,
    MkvIrregularTimes,
    AviBFrames,
    JoinedTransportStreams,
};

inline const char* ShownClipName(EShownClip clip)
{
    switch (clip) {
    case EShownClip::WmvStartDelay:
        return "wmv start delay";
    case EShownClip::FlvStartDelay:
        return "flv start delay";
    case EShownClip::MkvLateStart:
        return "mkv starting at 2.5 s";
    case EShownClip::MkvDroppedPictures:
        return "vfr mkv with dropped pictures";
    case EShownClip::MkvIrregularTimes:
        return "vfr mkv with irregular times";
    case EShownClip::AviBFrames:
        return "mpeg-4 avi with b-frames";
    case EShownClip::JoinedTransportStreams:
        return "two mpeg-ts recordings joined";
    }
    return "";
}

// The two recordings joined into the one file: 160x120 pictures 0-49, then 176x144 pictures
// 50-99, each with its own time stamps from FFmpeg's MPEG-TS start (1.4 s).
inline QStringList JoinedTransportStreamParts()
{
    const QStringList codec = {"-c:v", "libx264", "-bf", "3",       "-g",
                               "25",   "-crf",    "18",  "-preset", "veryfast"};
    return {RequiredMediaFixture(ShownIndexInput("160x120") + codec, "shown_part1.ts"),
            RequiredMediaFixture(ShownIndexInput("176x144", kShownFrames, kShownFrames) + codec,
                                 "shown_part2.ts")};
}

inline QString ShownClip(EShownClip clip)
{
    const QStringList h264 = {"-c:v", "libx264", "-bf", "2", "-g", "25", "-crf", "18", "-preset", "veryfast"};
    switch (clip) {
    case EShownClip::WmvStartDelay:
        return RequiredMediaFixture(ShownIndexInput() + QStringList{"-f", "lavfi", "-i", "sine=d=2", "-c:v",
                                                                    "wmv2", "-q:v", "2", "-c:a", "wmav2"},
                                    "shown_delay.wmv");
    case EShownClip::FlvStartDelay:
        return RequiredMediaFixture(ShownIndexInput() + QStringList{"-f", "lavfi", "-i", "sine=d=2", "-c:v",
                                                                    "flv1", "-q:v", "2", "-c:a",
                                                                    "libmp3lame"},
                                    "shown_delay.flv");
    case EShownClip::MkvLateStart:
        return RequiredMediaFixture(ShownIndexInput() + h264 + QStringList{"-output_ts_offset", "2.5"},
                                    "shown_late.mkv");
    case EShownClip::MkvDroppedPictures:
        return RequiredMediaFixture(
            ShownIndexInput() + h264 +
                QStringList{"-vf", "select='not(between(mod(n\\,10)\\,3\\,5))'", "-fps_mode", "vfr"},
            "shown_dropped.mkv");
    case EShownClip::MkvIrregularTimes:
        return RequiredMediaFixture(ShownIndexInput() + h264 +
                                        QStringList{"-vf",
                                                    "settb=1/1000,setpts='(N*40+mod(N*N\\,7)*4)/1000/TB'",
                                                    "-fps_mode", "vfr", "-enc_time_base", "1:1000"},
                                    "shown_irregular.mkv");
    case EShownClip::AviBFrames:
        return RequiredMediaFixture(ShownIndexInput() + QStringList{"-c:v", "mpeg4", "-bf", "2", "-q:v", "2"},
                                    "shown_bframes.avi");
    case EShownClip::JoinedTransportStreams: {
        const QStringList parts = JoinedTransportStreamParts();
        if (parts.contains(QString()))
            return QString();
        const QString path = QDir(MediaFixtureCacheDir()).filePath("shown_joined.ts");
        if (!QFileInfo::exists(path) &&
            !WriteFileBytes(path, ReadFileBytes(parts[0]) + ReadFileBytes(parts[1])))
            return QString();
        return path;
    }
    }
    return QString();
}

// The pictures a clip shows and when, independently of the engine. FFmpeg's own times, except
// where FFmpeg's tools themselves get them wrong:
//   - the AVI carries no presentation times and FFmpeg stamps each picture with the decoding time
//     of the packet that pushed it out, one picture late; the clip was made at 25 fps from 0, so
//     picture n is shown from n × 40 ms;
//   - the joined recordings restart their times; FFmpeg's tools play them one after another, so
//     the second recording, decoded on its own, follows the last picture of the first.
inline std::vector<SShownPicture> ShownPicturesOf(EShownClip clip)
{
    if (clip == EShownClip::JoinedTransportStreams) {
        const QStringList parts = JoinedTransportStreamParts();
        std::vector<SShownPicture> first = DecodeShownPictures(parts[0]);
        const std::vector<SShownPicture> second = DecodeShownPictures(parts[1]);
        if (first.empty() || second.empty())
            return {};
        const int64_t shift = first.back().time + kShownFrameUs - second.front().time;
        for (SShownPicture picture : second) {
            picture.time += shift;
            first.push_back(picture);
        }
        return first;
    }
    std::vector<SShownPicture> pictures = DecodeShownPictures(ShownClip(clip));
    if (clip == EShownClip::AviBFrames)
        for (size_t i = 0; i < pictures.size(); ++i)
            pictures[i].time = int64_t(i) * kShownFrameUs;
    return pictures;
}

inline std::vector<EShownClip> AllShownClips()
{
    return {EShownClip::WmvStartDelay,         EShownClip::FlvStartDelay,     EShownClip::MkvLateStart,
            EShownClip::MkvDroppedPictures,    EShownClip::MkvIrregularTimes, EShownClip::AviBFrames,
            EShownClip::JoinedTransportStreams};
}

} // namespace vantrel::test
