#pragma once
// What a written media file holds, read back with the system's ffprobe and ffmpeg tools: the
// streams and format, every picture's luma, the first audio channel. Each waits for the tool at most
// `waitMs` and gives an empty result when the tool fails or takes longer.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <vector>

namespace vantrel::test {

// ffprobe's JSON of the file's streams (frames counted) and format.
QJsonObject ProbeStreamsAndFormat(const QString& path, int waitMs);
// The first stream of a codec type ("video", "audio") in such a probe; empty when there is none.
QJsonObject ProbedStreamOf(const QJsonObject& probe, const char* type);

// Every picture's 8-bit luma, one picture after another.
QByteArray DecodeFileLuma(const QString& path, int waitMs);
// The first audio channel as 32-bit floats.
std::vector<float> DecodeFileFirstAudioChannel(const QString& path, int waitMs);
// The first audio stream as interleaved 32-bit floats in `channels` channels (each kept apart when
// the stream has as many).
std::vector<float> DecodeFileAudio(const QString& path, int channels, int waitMs);

} // namespace vantrel::test
