/*
 * Runs ffprobe or ffmpeg as a child process for each question and turns what it writes to standard
 * output into JSON objects, images or sample arrays. Raw output carries no sizes, so a single
 * picture is decoded only after a probe has supplied its width and height. QProcess buffers the
 * output while it waits, so a whole decoded file sits in memory. A tool still running at the time
 * limit is killed when its local QProcess is destroyed.
 */
#include "tests/support/media_probe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QProcess>
#include <QStringList>
#include <QtGlobal>

#include <cstring>

namespace vantrel::test {

QJsonObject ProbeStreamsAndFormat(const QString& path, int waitMs)
{
    QProcess probe;
    // -count_frames makes ffprobe decode the streams to the end, so waitMs has to grow with the
    // length of the file.
    probe.start("ffprobe",
                {"-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", path});
    if (!probe.waitForFinished(waitMs) || probe.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
}

QJsonObject ProbedStreamOf(const QJsonObject& probe, const char* type)
{
    // A failed probe is an empty object, which reads here as an empty array, so it gives the same
    // result as a missing stream.
    for (const QJsonValue& stream : probe.value("streams").toArray())
        if (stream.toObject().value("codec_type").toString() == QLatin1String(type))
            return stream.toObject();
    return {};
}

std::vector<SDecodedPictureTime> DecodedPictureTimes(const QString& path, int waitMs)
{
    QProcess probe;
    probe.start("ffprobe", {"-v", "quiet", "-select_streams", "v:0", "-show_entries",
                            "frame=best_effort_timestamp_time,pkt_duration_time", "-of", "json", path});
    if (!probe.waitForFinished(waitMs))
        return {};
    std::vector<SDecodedPictureTime> pictures;
    const QJsonObject frames = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
    for (const QJsonValue& value : frames.value("frames").toArray()) {
        const QJsonObject frame = value.toObject();
        SDecodedPictureTime picture;
        // ffprobe writes times as strings of seconds: "0.040000" becomes 40000. Rounding keeps a
        // product just under a whole microsecond from being cut down by one.
        picture.time = qRound64(frame.value("best_effort_timestamp_time").toString().toDouble() * 1e6);
        picture.duration = qRound64(frame.value("pkt_duration_time").toString().toDouble() * 1e6);
        pictures.push_back(picture);
    }
    return pictures;
}

QImage DecodeFrameRgb(const QString& path, double seconds, int waitMs)
{
    const QJsonObject video = ProbedStreamOf(ProbeStreamsAndFormat(path, waitMs), "video");
    const int width = video.value("width").toInt();
    const int height = video.value("height").toInt();
    if (width <= 0 || height <= 0)
        return QImage();
    QProcess decode;
    // The time is passed in whole milliseconds, so 1/30 s goes out as "0.033".
    decode.start("ffmpeg",
                 {"-v", "error", "-ss", QString::number(seconds, 'f', 3), "-i", path, "-frames:v", "1", "-vf",
                  "scale=flags=accurate_rnd+full_chroma_int", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (!decode.waitForFinished(waitMs) || decode.exitCode() != 0)
        return QImage();
    const QByteArray rgb = decode.readAllStandardOutput();
    // A time past the end can leave the output empty without an error code; a 64x32 picture needs
    // 6144 bytes.
    if (rgb.size() < width * height * 3)
        return QImage();
    // The rows are packed, so the stride is given: at width 50 it is 150 bytes, where QImage would
    // otherwise assume 152. QImage only borrows the buffer, and copy() detaches the picture before
    // rgb is destroyed.
    return QImage(reinterpret_cast<const uchar*>(rgb.constData()), width, height, width * 3,
                  QImage::Format_RGB888)
        .copy();
}

QByteArray DecodeFileLuma(const QString& path, int waitMs)
{
    QProcess decode;
    decode.start("ffmpeg",
                 {"-v", "error", "-i", path, "-map", "0:v:0", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    if (!decode.waitForFinished(waitMs))
        return {};
    return decode.readAllStandardOutput();
}

QByteArray DecodeFileRgb24(const QString& path, int waitMs)
{
    QProcess decode;
    decode.start("ffmpeg",
                 {"-v", "error", "-i", path, "-map", "0:v:0", "-vf", "scale=flags=accurate_rnd+full_chroma_int", "-f",
                  "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (!decode.waitForFinished(waitMs))
        return {};
    return decode.readAllStandardOutput();
}

std::vector<float> DecodeFileFirstAudioChannel(const QString& path, int waitMs)
{
    return DecodeFileAudio(path, 1, waitMs);
}

std::vector<float> DecodeFileAudio(const QString& path, int channels, int waitMs)
{
    QProcess decode;
    decode.start("ffmpeg", {"-v", "error", "-i", path, "-map", "0:a:0", "-ac", QString::number(channels),
                            "-f", "f32le", "-"});
    if (!decode.waitForFinished(waitMs))
        return {};
    const QByteArray bytes = decode.readAllStandardOutput();
    // The division drops an incomplete last sample: 10 bytes give 2 floats.
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

} // namespace vantrel::test
