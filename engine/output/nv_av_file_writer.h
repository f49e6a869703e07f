#pragma once
// The engine's file writer interfaces: a writer turns finished host video frames and audio sample
// blocks into a media file; a factory makes writers for an output path and a configuration map and
// hands them the callback they report to. The export feed and the file-convert engine drive them.

#include "engine/foundation/nv_light_unknown.h"
#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_result.h"
#include "engine/foundation/nv_variant.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/project/nv_audio_resolution.h"

#include <cstdint>

// The writer's configuration: option names to values, read through the variant conversions.
using CNvFileWriterOptions = CNvMap<CNvString, CNvVariant>;

// Writer flags: bit 0 low-latency mode (packets written at once, no B-frames).
constexpr int32_t NV_FILE_WRITER_FLAG_LOW_LATENCY = 0x1;

// {6af8e2dd-40d8-49d4-b977-81099ccc2067}
constexpr SNvGuid IID_INvAVFileWriter = {
    0x6af8e2dd, 0x40d8, 0x49d4, {0xb9, 0x77, 0x81, 0x09, 0x9c, 0xcc, 0x20, 0x67}};
// {557fd8ea-d52b-4fe6-b80e-ffc1f0c8a1d5}
constexpr SNvGuid IID_INvAVFileWriterFactory = {
    0x557fd8ea, 0xd52b, 0x4fe6, {0xb8, 0x0e, 0xff, 0xc1, 0xf0, 0xc8, 0xa1, 0xd5}};

// What a writer reports to, on the thread that drives it. Not reference counted: the owner of the
// factory keeps the callback alive for as long as the factory's writers live.
class INvAVFileWriterCallback
{
public:
    // A pipelined writer is done with a frame or block it was given: one credit goes back.
    virtual void OnVideoFrameReleased() = 0;
    virtual void OnAudioSamplesReleased() = 0;
    // Writing the output failed (a refused write, a full disk, a trailer or the final file that
    // could not be made). The path is the output path the writer was created for.
    virtual void OnWriterError(const CNvString& path) = 0;

protected:
    virtual ~INvAVFileWriterCallback() = default;
};

class INvAVFileWriter : public INvUnknown
{
public:
    // True when the writer keeps frames and blocks after the write call returns (it then gives
    // each credit back through the callback).
    virtual bool IsPipelinedWriter() = 0;
    virtual bool AcceptsGpuFrames() = 0;
    // The lists are appended to.
    virtual void GetSupportedVideoPixelFormats(CNvVector<int32_t>* formats) = 0;
    virtual void GetSupportedAudioSampleFormats(CNvVector<int32_t>* formats) = 0;
    virtual void GetSupportedAudioChannelCounts(CNvVector<int32_t>* counts) = 0;
    // Rotation 0 none, 1 90°, 2 180°, 3 270°.
    virtual NvResult AddVideoStream(const SNvVideoResolution& resolution, const SNvRational& frameRate,
                                    int32_t pixelFormat, int32_t rotation) = 0;
    virtual bool HasVideoStream() = 0;
    virtual NvResult AddAudioStream(const SNvAudioResolution& resolution) = 0;
    virtual int32_t GetAudioStreamCount() = 0;
    // Samples per block the stream's encoder takes.
    virtual int32_t GetAudioFrameSize(int32_t streamIndex) = 0;
    // 0x86667007 when the output file cannot be made.
    virtual NvResult StartWriting() = 0;
    // Time in microseconds from the start of the output.
    virtual NvResult WriteVideoFrame(INvVideoFrame* frame, int64_t time) = 0;
    // One block and one time per audio stream, in stream order.
    virtual NvResult WriteAudioSamples(INvAudioSamples* const* blocks, const int64_t* times) = 0;
    // End of input for the video encoder, then for every audio encoder; both before FlushWriter.
    virtual void FlushVideoStream() = 0;
    virtual void FlushAudioStreams() = 0;
    // Drains the encoders and finishes the file; success means the output file is complete.
    virtual NvResult FlushWriter() = 0;
};

class INvAVFileWriterFactory : public INvUnknown
{
public:
    virtual NvResult CreateWriter(const CNvString& path, const CNvFileWriterOptions& options, int32_t flags,
                                  INvAVFileWriter** out) = 0;
    virtual void SetCallback(INvAVFileWriterCallback* callback) = 0;
};
