#pragma once
// The PCM cache of a reversed conversion: raw interleaved signed 16-bit samples without a header,
// written forwards by CNvPCMFileWriter (a file writer that takes one audio stream) and read back by
// CNvPCMFileReader from the file's end towards its start, in blocks of at most 1024 sample frames.
// The blocks are CNvByteArrayAudioSamples: windows on the reader's loaded part, copied only when a
// consumer asks for their plane address.
//
// Every write and every read-back is checked: a short write fails the write call, a short read
// fails the read call, so a full disk or a truncated cache never passes as good audio.

#include "engine/foundation/nv_light_unknown.h"
#include "engine/media/frames/nv_base_audio_samples.h"
#include "engine/media/readers/nv_audio_file_reader.h"
#include "engine/output/nv_av_file_writer.h"

#include <QFile>

// Option keys the reader reads: the cache's rate and channel count, and the reading direction.
constexpr const char NV_CONVERT_OPTION_AUDIO_SAMPLERATE[] = "convert_custom_audio_samplerate";
constexpr const char NV_CONVERT_OPTION_AUDIO_CHANNEL[] = "convert_custom_audio_channel";
constexpr const char NV_CONVERT_OPTION_REVERSE_CACHE_AUDIO[] = "convert_reverse_cache_audio_stream";

// Bytes the reader loads at most at once.
constexpr int32_t NV_PCM_READER_BUFFER_BYTES = 524288;

class CNvByteArrayAudioSamples : public CNvBaseAudioSamples
{
public:
    CNvByteArrayAudioSamples(int32_t sampleFormat, int32_t sampleRate, int32_t channelCount, int32_t count,
                             const CNvByteArray& bytes, int32_t offset);

    // Plane 0 is this block's own bytes: a window still shared with the reader is copied first.
    NvResult GetPlanes(SNvAudioSamplesPlanes* out) override;

protected:
    ~CNvByteArrayAudioSamples() override = default;

private:
    CNvByteArray m_bytes;
    int32_t m_offset;
    bool m_owned = false; // m_bytes holds exactly this block's samples, unshared
};

class CNvPCMFileWriter : public CNvLightUnknown, public INvAVFileWriter
{
public:
    CNvPCMFileWriter(const CNvString& path, const CNvFileWriterOptions& options);

    NV_DECLARE_IUNKNOWN
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    bool IsPipelinedWriter() override { return false; }
    bool AcceptsGpuFrames() override { return false; }
    void GetSupportedVideoPixelFormats(CNvVector<int32_t>*) override {}
    void GetSupportedAudioSampleFormats(CNvVector<int32_t>* formats) override;
    void GetSupportedAudioChannelCounts(CNvVector<int32_t>* counts) override;
    NvResult AddVideoStream(const SNvVideoResolution&, const SNvRational&, int32_t, int32_t) override
    {
        return NV_E_FAIL;
    }
    bool HasVideoStream() override { return false; }
    NvResult AddAudioStream(const SNvAudioResolution&) override { return NV_NOERROR; }
    int32_t GetAudioStreamCount() override { return 1; }
    int32_t GetAudioFrameSize(int32_t) override { return 1024; }
    NvResult StartWriting() override;
    NvResult WriteVideoFrame(INvVideoFrame*, int64_t) override { return NV_E_FAIL; }
    NvResult WriteAudioSamples(INvAudioSamples* const* blocks, const int64_t* times) override;
    void FlushVideoStream() override {}
    void FlushAudioStreams() override {}
    NvResult FlushWriter() override;

protected:
    ~CNvPCMFileWriter() override;

private:
    CNvFileWriterOptions m_options;
    CNvString m_path;
    QFile m_file;
};

class CNvPCMFileReader : public CNvLightUnknown, public INvAudioFileReader
{
public:
    explicit CNvPCMFileReader(const CNvString& path);

    NV_DECLARE_IUNKNOWN
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    // Reads the rate and channel count from the options and opens the file; false (logged) when
    // either is missing or the file cannot be opened.
    bool Open(const CNvFileWriterOptions& options);

    bool IsOpened() override { return m_opened; }
    NvResult GetStreamInfo(SNvAudioStreamInfo* out) override;
    NvResult Seek(int64_t time, int32_t flags) override;
    NvResult ReadSamples(INvAudioSamples** out, int32_t flags) override;
    void SetEndTime(int64_t) override {}
    int64_t GetEndTime() override { return 0; }

protected:
    ~CNvPCMFileReader() override = default;

private:
    int32_t FrameBytes() const { return 2 * m_channelCount; }
    // Bytes of whole frames: a trailing part frame (a cut-short cache) is never read.
    int64_t UsableBytes() const { return m_frameCount * FrameBytes(); }
    NvResult ReadBackwards(INvAudioSamples** out);
    NvResult ReadForwards(INvAudioSamples** out);

    bool m_opened = false;
    CNvString m_path;
    int32_t m_sampleRate = 0;
    int32_t m_channelCount = 0;
    int32_t m_sampleFormat = NV_SAMPLEFMT_S16;
    int64_t m_frameCount = 0;
    bool m_reverse = false;
    QFile m_file;
    int64_t m_position = 0;
    CNvByteArray m_buffer;
    int32_t m_bufferOffset = 0;
    int32_t m_bufferFill = 0;
};

// False for a null out pointer; otherwise a writer with one reference (nothing is opened yet).
bool NvCreatePCMFileWriter(const CNvString& path, const CNvFileWriterOptions& options, int32_t flags,
                           INvAVFileWriter** out);
// False for a null out pointer; otherwise the reader with one reference, opened when it could be
// (IsOpened says which; Seek fails on a reader that is not open).
bool NvCreatePCMFileReader(const CNvString& path, const CNvFileWriterOptions& options, INvAudioFileReader** out);
