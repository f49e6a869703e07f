#pragma once
// What the export writer tests share: generated frames and sample blocks, a writer made with
// options, a callback that counts, and the written file read back through ffprobe and libavcodec.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_host_audio_samples.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/output/nv_av_file_writer.h"
#include "engine/output/nv_ffmpeg_file_writer.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace vantrel::test::output {

struct CountingCallback : INvAVFileWriterCallback
{
    void OnVideoFrameReleased() override { ++videoReleased; }
    void OnAudioSamplesReleased() override { ++audioReleased; }
    void OnWriterError(const CNvString& path) override { errorPaths.append(path); }
    int videoReleased = 0;
    int audioReleased = 0;
    QStringList errorPaths;
};

CNvFileWriterOptions Options(std::initializer_list<std::pair<const char*, CNvVariant>> entries);
CNvVariant Text(const char* utf8);

// A writer for the path, or null with the creation result in *result.
CNvComPtr<INvAVFileWriter> MakeWriter(const QString& path, const CNvFileWriterOptions& options,
                                      int32_t flags = 0, INvAVFileWriterCallback* callback = nullptr,
                                      NvResult* result = nullptr);

// A YUV 4:2:0 frame (8 or 10 bit) of smooth moving content that depends on the index, with
// pseudo-random luma noise of up to ±noise added (content that costs bits to encode).
CNvComPtr<INvVideoFrame> MakeYuvFrame(int width, int height, int index, int32_t format = NV_PIXFMT_YUV420P,
                                      int noise = 0);
// The 8-bit luma the frame of that index carries, for comparisons.
std::vector<uint8_t> ExpectedLuma(int width, int height, int index);
// An RGBA frame of one colour.
CNvComPtr<INvVideoFrame> MakeRgbaFrame(int width, int height, uint8_t r, uint8_t g, uint8_t b);
// A planar float block of a 440 Hz tone starting at sample `first`.
CNvComPtr<INvAudioSamples> MakeToneBlock(int32_t format, int rate, int channels, int count, int64_t first);

SNvVideoResolution Resolution(int width, int height, int32_t bitDepthField = 0);

// Adds a video stream (and an audio stream when audio is set), starts, writes `frames` frames at
// `fps` and matching audio blocks, flushes. The first failing step's result, 0 when all succeeded.
struct SWriteJob
{
    int width = 64;
    int height = 48;
    int frames = 10;
    int fps = 30;
    int32_t pixelFormat = NV_PIXFMT_YUV420P;
    int32_t bitDepthField = 0;
    bool audio = false;
    int32_t rotation = 0;
    int noise = 0;
};
NvResult WriteFile(INvAVFileWriter* writer, const SWriteJob& job);

// ffprobe's JSON view of a file (format, streams; packets when asked), empty on failure.
QJsonObject Probe(const QString& path, bool packets = false);
QJsonObject FirstStream(const QJsonObject& probe, const char* codecType);
// The option text x264 or x265 writes into its stream ("… crf=23.0 …"), empty when absent.
QString EncoderSettingsText(const QString& path);
// One option's value in that text ("bframes" → "2"); empty when absent.
QString EncoderSetting(const QString& settings, const QString& name);

struct SDecodedVideo
{
    std::vector<std::vector<uint8_t>> luma; // 8-bit luma of each frame in output order
    std::vector<int64_t> ptsMs;
    int width = 0;
    int height = 0;
};
// Decodes every video frame of the file with libavcodec.
SDecodedVideo DecodeVideo(const QString& path);
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

QStringList FilesIn(const QString& folder);

} // namespace vantrel::test::output
