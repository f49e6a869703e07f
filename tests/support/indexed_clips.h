#pragma once
// Index-marked clips shared by the reader and pipeline tests: every picture shows its own index as
// eight big luma blocks (bit i of the index in the block i from the left), so a test can tell
// exactly which picture a reader or the video source answered.

#include "engine/foundation/nv_result.h"
#include "engine/media/frames/nv_video_frame.h"
#include "tests/support/media_fixtures.h"

#include <QImage>
#include <QString>
#include <QStringList>

namespace vantrel::test {

constexpr int kIndexedFps = 25;
constexpr int kIndexedFrames = 100; // 4 s
constexpr int64_t kFrameUs = 40000;

// The lavfi source of the indexed pictures: black frames whose index bits show as bright blocks.
inline QString IndexedSource(int frames = kIndexedFrames, const QString& size = "320x240",
                             int fps = kIndexedFps)
{
    const QString width = size.section('x', 0, 0);
    const QString block = QString::number(width.toInt() / 8);
    return QString("color=c=black:s=%1:r=%2:d=%3,format=yuv420p,"
                   "geq=lum='if(bitand(floor(N/pow(2\\,floor(X/%4)))\\,1)\\,235\\,16)':cb=128:cr=128")
        .arg(size)
        .arg(fps)
        .arg(double(frames) / fps)
        .arg(block);
}

// H.264 with B-frames, key frames every 30 pictures, 320x240.
inline QStringList IndexedClipArguments(int frames = kIndexedFrames, const QString& size = "320x240",
                                        int fps = kIndexedFps)
{
    const QStringList input = {"-f", "lavfi", "-i", IndexedSource(frames, size, fps)};
    return input + QStringList{"-c:v",        "libx264",  "-bf",           "3",         "-g",   "30",
                               "-keyint_min", "30",       "-sc_threshold", "0",         "-crf", "18",
                               "-preset",     "veryfast", "-movflags",     "+faststart"};
}

// The indexed pictures at 25 fps through one of libvpx's encoders (fast settings; quality high
// enough for the blocks to stay clearly dark or bright), in WebM.
inline QString IndexedVpxClip(const QString& codec, int frames, const QString& name)
{
    QString error;
    const QString path = MediaFixture({"-f", "lavfi", "-i", IndexedSource(frames), "-c:v", codec, "-deadline",
                                       "realtime", "-cpu-used", "8", "-b:v", "1M", "-crf", "10"},
                                      name, &error);
    if (path.isEmpty())
        qWarning("fixture failed: %s", qPrintable(error));
    return path;
}

inline QString IndexedClip(const QStringList& extra = {}, const QString& name = "reader_index.mp4")
{
    QString error;
    const QString path = MediaFixture(IndexedClipArguments() + extra, name, &error);
    if (path.isEmpty())
        qWarning("fixture failed: %s", qPrintable(error));
    return path;
}

// The index a picture shows, or -1 when a block is neither dark nor bright.
inline int FrameIndexOf(INvVideoFrame* frame)
{
    if (!frame)
        return -1;
    SNvVideoFramePlanes planes = {};
    if (NV_FAILED(frame->GetPlanes(&planes)) || !planes.planes[0])
        return -1;
    SNvImagePosition position = {};
    frame->GetImagePosition(&position);
    const int width = position.width > 0 ? position.width : 320;
    const int height = position.height > 0 ? position.height : 240;
    const int block = width / 8;
    const uint8_t* row = planes.planes[0] + int64_t(planes.pitches[0]) * (height / 2);
    int index = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const int value = row[bit * block + block / 2];
        if (value > 160)
            index |= 1 << bit;
        else if (value > 90)
            return -1;
    }
    return index;
}

// The index shown by the marks of a decoded picture of an indexed clip (a thumbnail, say): bit i in
// the block i along the picture's first axis (left to right, or top to bottom for a picture turned a
// quarter clockwise). -1 when a block is unclear.
inline int ImageIndexOf(const QImage& image, bool turned = false)
{
    if (image.isNull())
        return -1;
    // Pixels are read one by one: a whole-image conversion would run on Qt's own thread pool.
    const int length = turned ? image.height() : image.width();
    int index = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const int along = int((bit + 0.5) * length / 8.0);
        const QRgb pixel =
            turned ? image.pixel(image.width() / 2, along) : image.pixel(along, image.height() / 2);
        const int value = qGreen(pixel);
        if (value > 160)
            index |= 1 << bit;
        else if (value > 90)
            return -1;
    }
    return index;
}

} // namespace vantrel::test

namespace vantrel::test {

// Marked clips for exports: a moving test pattern (testsrc2 for clip 0, testsrc for clip 1, so the
// two differ everywhere) with a band along the bottom showing clip * 512 + picture index as ten
// blocks (bit i in block i from the left, 235 or 16 luma), one white flash picture and a beep of
// 1 kHz starting at the same time, over silence. 30 fps, 48 kHz stereo AAC.
struct SMarkedClip
{
    int clip = 0;
    int width = 320;
    int height = 180;
    int fps = 30;
    int frames = 300;
    int flashFrame = 90;
    int64_t FlashUs() const { return int64_t(flashFrame) * 1000000 / fps; }
    int BandHeight() const { return (height / 6) & ~1; }
};
constexpr int kMarkBits = 10;
constexpr int kMarkClipStride = 512;

inline QString MarkedClip(const SMarkedClip& c)
{
    const double seconds = double(c.frames) / c.fps;
    const double beep = double(c.flashFrame) / c.fps;
    const QString pattern = c.clip == 0 ? "testsrc2" : "testsrc";
    const QStringList arguments = {
        "-f",
        "lavfi",
        "-i",
        QString("%1=s=%2x%3:r=%4:d=%5").arg(pattern).arg(c.width).arg(c.height).arg(c.fps).arg(seconds),
        "-f",
        "lavfi",
        "-i",
        QString("color=c=black:s=%1x1:r=%2:d=%3,format=gray,"
                "geq=lum='if(bitand(floor((N+%4)/pow(2,X)),1),235,16)'")
            .arg(kMarkBits)
            .arg(c.fps)
            .arg(seconds)
            .arg(c.clip * kMarkClipStride),
        "-f",
        "lavfi",
        "-i",
        QString("aevalsrc=exprs='if(between(t,%1,%2),0.5*sin(2*PI*1000*(t-%1)),0)':c=stereo:s=48000:d=%3")
            .arg(beep)
            .arg(beep + 0.1)
            .arg(seconds),
        "-filter_complex",
        QString("[0:v]format=yuv420p,drawbox=c=white:t=fill:enable='eq(n,%1)'[bg];"
                "[1:v]scale=%2:%3:flags=neighbor,format=yuv420p[band];"
                "[bg][band]overlay=0:%4:format=yuv420,format=yuv420p[v]")
            .arg(c.flashFrame)
            .arg(c.width)
            .arg(c.BandHeight())
            .arg(c.height - c.BandHeight()),
        "-map",
        "[v]",
        "-map",
        "2:a",
        "-c:v",
        "libx264",
        "-preset",
        "veryfast",
        "-crf",
        "16",
        "-g",
        "30",
        "-bf",
        "2",
        "-c:a",
        "aac",
        "-b:a",
        "192k",
        "-movflags",
        "+faststart"};
    QString error;
    const QString path = MediaFixture(
        arguments, QString("marked_%1_%2x%3_%4.mp4").arg(c.clip).arg(c.width).arg(c.height).arg(c.frames),
        &error);
    if (path.isEmpty())
        qWarning("fixture failed: %s", qPrintable(error));
    return path;
}

// The mark of an 8-bit luma picture of a marked clip (or of an export of them), or -1 when a block
// is neither dark nor bright.
inline int MarkOf(const uint8_t* luma, int width, int height, int pitch)
{
    const int block = width / kMarkBits;
    const int band = (height / 6) & ~1;
    const uint8_t* row = luma + int64_t(pitch) * (height - band / 2);
    int mark = 0;
    for (int bit = 0; bit < kMarkBits; ++bit) {
        const int value = row[bit * block + block / 2];
        if (value > 160)
            mark |= 1 << bit;
        else if (value > 90)
            return -1;
    }
    return mark;
}

} // namespace vantrel::test
