#pragma once
// What a written media file holds, read back with the system's ffprobe and ffmpeg tools: the
// streams and format, every picture's luma, the first audio channel. Each waits for the tool at most
// `waitMs` and gives an empty result when the tool fails or takes longer.

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <vector>

namespace vantrel::test {

// ffprobe's JSON of the file's streams (frames counted) and format.
QJsonObject ProbeStreamsAndFormat(const QString& path, int waitMs);
// The first stream of a codec type ("video", "audio") in such a probe; empty when there is none.
QJsonObject ProbedStreamOf(const QJsonObject& probe, const char* type);

// The time and duration (µs) of every picture FFmpeg decodes from the file's first video stream, in
// the order it shows them; the duration is 0 where FFmpeg knows none.
struct SDecodedPictureTime
{
    int64_t time = 0;
    int64_t duration = 0;
};
std::vector<SDecodedPictureTime> DecodedPictureTimes(const QString& path, int waitMs);

// The picture at `seconds` of the file's first video stream in RGB, as FFmpeg decodes it (following
// the file's colour tags, with accurate rounding); null when it cannot be decoded.
QImage DecodeFrameRgb(const QString& path, double seconds, int waitMs);
// Every picture's 8-bit luma, one picture after another.
QByteArray DecodeFileLuma(const QString& path, int waitMs);
// Every picture as packed 8-bit RGB (accurate rounding), one picture after another.
QByteArray DecodeFileRgb24(const QString& path, int waitMs);
// The first audio channel as 32-bit floats.
std::vector<float> DecodeFileFirstAudioChannel(const QString& path, int waitMs);
// The first audio stream as interleaved 32-bit floats in `channels` channels (each kept apart when
// the stream has as many).
std::vector<float> DecodeFileAudio(const QString& path, int channels, int waitMs);

} // namespace vantrel::test
