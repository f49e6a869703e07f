#pragma once
// The export writer over FFmpeg: one video stream and any number of audio streams, each with its
// own encoder, muxed into the container the output name picks (MP4 when it picks none). The file
// is written under a temporary name beside the output, with the output's extension, and takes the
// output's name only when FlushWriter finishes it; any other end removes it, so a failed or stopped
// export never leaves a truncated file nor harms a file that was there before.

#include "engine/output/nv_av_file_writer.h"

#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVStream;
struct AVPacket;
struct SNvHostImage;

// Encoder lookup by codec id. Tests hide encoders through it; null restores FFmpeg's own lookup
// (avcodec_find_encoder).
using NvFileWriterEncoderLookup = const AVCodec* (*)(AVCodecID id);
void NvSetFileWriterEncoderLookup(NvFileWriterEncoderLookup lookup);

// The GIF encoder's 8-bit colour of an RGBA pixel: blue's top two bits, green's top three, red's
// top three (FFmpeg's BGR8 layout). Rows of width pixels, each row advancing by its pitch.
uint8_t NvQuantizeRgbaToBgr8(const uint8_t* rgba);
void NvQuantizeRgbaImageToBgr8(const uint8_t* source, int32_t sourcePitch, uint8_t* target,
                               int32_t targetPitch, int32_t width, int32_t height);

NvResult CreateFFmpegFileWriterFactory(INvAVFileWriterFactory** out);

class CNvFFMpegFileWriterFactory : public CNvLightUnknown, public INvAVFileWriterFactory
{
public:
    CNvFFMpegFileWriterFactory() = default;

    NV_DECLARE_IUNKNOWN
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    NvResult CreateWriter(const CNvString& path, const CNvFileWriterOptions& options, int32_t flags,
                          INvAVFileWriter** out) override;
    void SetCallback(INvAVFileWriterCallback* callback) override { m_callback = callback; }

protected:
    ~CNvFFMpegFileWriterFactory() override = default;

private:
    INvAVFileWriterCallback* m_callback = nullptr;
};

class CNvFFMpegFileWriter : public CNvLightUnknown, public INvAVFileWriter
{
public:
    CNvFFMpegFileWriter(const CNvFileWriterOptions& options, int32_t flags,
                        INvAVFileWriterCallback* callback);

    NV_DECLARE_IUNKNOWN
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    // Prepares the output context for the path; false (logged) when FFmpeg cannot make one.
    bool OpenOutput(const CNvString& path);

    bool IsPipelinedWriter() override { return false; }
    bool AcceptsGpuFrames() override { return false; }
    void GetSupportedVideoPixelFormats(CNvVector<int32_t>* formats) override;
    void GetSupportedAudioSampleFormats(CNvVector<int32_t>* formats) override;
    void GetSupportedAudioChannelCounts(CNvVector<int32_t>* counts) override;
    NvResult AddVideoStream(const SNvVideoResolution& resolution, const SNvRational& frameRate,
                            int32_t pixelFormat, int32_t rotation) override;
    bool HasVideoStream() override { return m_videoStream != nullptr; }
    NvResult AddAudioStream(const SNvAudioResolution& resolution) override;
    int32_t GetAudioStreamCount() override { return int32_t(m_audioStreams.size()); }
    int32_t GetAudioFrameSize(int32_t streamIndex) override;
    NvResult StartWriting() override;
    NvResult WriteVideoFrame(INvVideoFrame* frame, int64_t time) override;
    NvResult WriteAudioSamples(INvAudioSamples* const* blocks, const int64_t* times) override;
    void FlushVideoStream() override;
    void FlushAudioStreams() override;
    NvResult FlushWriter() override;

protected:
    ~CNvFFMpegFileWriter() override;

private:
    enum EVideoChoice
    {
        VIDEO_H264,
        VIDEO_HEVC,
        VIDEO_GIF
    };

    bool IsLowLatency() const { return (m_flags & NV_FILE_WRITER_FLAG_LOW_LATENCY) != 0; }
    CNvVariant Option(const char* key) const;
    bool HasOption(const char* key) const;

    EVideoChoice VideoChoice() const;
    AVCodecID ConfiguredAudioCodec() const;
    const AVCodec* VideoEncoder();
    const AVCodec* AudioEncoder();

    bool OpenVideoEncoder(const AVCodec* codec, const SNvVideoResolution& resolution,
                          const SNvRational& frameRate, int32_t pixelFormat);
    void ConfigureVideoContext(AVCodecContext* context, const AVCodec* codec,
                               const SNvVideoResolution& resolution, const SNvRational& frameRate,
                               int32_t pixelFormat, bool averageBitRate) const;
    // The colour description the stream states: the matrix, range, primaries and transfer of the
    // pictures the caller sends.
    bool IsHdrVideo(const AVCodec* codec, const SNvVideoResolution& resolution) const;
    // The FFmpeg value an option names (one of FFmpeg's colour names, read by `fromName`); the
    // fallback when the option is absent or names nothing FFmpeg knows (logged).
    int ColourOption(const char* key, int (*fromName)(const char*), int fallback) const;
    void DescribeVideoColour(AVCodecContext* context, const AVCodec* codec,
                             const SNvVideoResolution& resolution) const;
    void ApplyAverageBitRate(AVCodecContext* context) const;
    void ApplyThreads(AVCodecContext* context, const AVCodec* codec) const;

    // Writes one packet of a stream by the container's rules; the packet is left blank.
    int WritePacket(AVPacket* packet, AVCodecContext* encoder, AVStream* stream, bool video);
    // Sends a frame (null: end of input) and writes what the encoder has ready.
    NvResult EncodeAndWrite(AVCodecContext* encoder, AVStream* stream, const struct AVFrame* frame,
                            bool video);
    bool DrainEncoder(AVCodecContext* encoder, AVStream* stream, bool video);

    // Tells the callback once that writing the output failed.
    void ReportWriteError();
    bool OutputHasIOError() const;
    // Frees everything; the temporary file is removed unless the output was completed.
    void Close();

    CNvFileWriterOptions m_options;
    int32_t m_flags;
    INvAVFileWriterCallback* m_callback;
    CNvString m_path;
    CNvString m_temporaryPath;
    bool m_started = false;
    bool m_opened = false; // the temporary file exists
    bool m_completed = false;
    bool m_writeErrorReported = false;
    AVFormatContext* m_output = nullptr;
    AVStream* m_videoStream = nullptr;
    AVCodecContext* m_videoEncoder = nullptr;
    std::vector<AVStream*> m_audioStreams;
    std::vector<AVCodecContext*> m_audioEncoders;
    SNvHostImage* m_gifImage = nullptr;
    AVPacket* m_packet = nullptr;

    bool m_videoEncoderResolved = false;
    const AVCodec* m_resolvedVideoEncoder = nullptr;
    bool m_audioEncoderResolved = false;
    const AVCodec* m_resolvedAudioEncoder = nullptr;
};
