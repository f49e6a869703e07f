#pragma once
// What the file convert tests share: a writer that keeps what it is given in memory, a WAV file of
// known samples, and a scoped limit on the size of files this process writes (a full disk).

#include "engine/foundation/nv_light_unknown.h"
#include "engine/output/nv_av_file_writer.h"

#include <QString>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace vantrel::test::convert {

// An in-memory INvAVFileWriter: YUV 4:2:0 pictures (their luma index and times) and S16 audio.
class CRecordingWriter : public CNvLightUnknown, public INvAVFileWriter
{
public:
    NV_DECLARE_IUNKNOWN
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    bool IsPipelinedWriter() override { return false; }
    bool AcceptsGpuFrames() override { return false; }
    void GetSupportedVideoPixelFormats(CNvVector<int32_t>* formats) override;
    void GetSupportedAudioSampleFormats(CNvVector<int32_t>* formats) override;
    void GetSupportedAudioChannelCounts(CNvVector<int32_t>* counts) override;
    NvResult AddVideoStream(const SNvVideoResolution& resolution, const SNvRational& frameRate, int32_t pixelFormat,
                            int32_t rotation) override;
    bool HasVideoStream() override { return m_hasVideo; }
    NvResult AddAudioStream(const SNvAudioResolution& resolution) override;
    int32_t GetAudioStreamCount() override { return m_hasAudio ? 1 : 0; }
    int32_t GetAudioFrameSize(int32_t) override { return 1024; }
    NvResult StartWriting() override;
    NvResult WriteVideoFrame(INvVideoFrame* frame, int64_t time) override;
    NvResult WriteAudioSamples(INvAudioSamples* const* blocks, const int64_t* times) override;
    void FlushVideoStream() override {}
    void FlushAudioStreams() override {}
    NvResult FlushWriter() override;

    struct SFrame
    {
        int index;
        int64_t time;
        int width;
        int height;
    };
    std::vector<SFrame> Frames();
    // With the gate closed, the first picture written waits until the gate opens.
    void CloseGate();
    void OpenGate();
    // Waits until a picture is held at the closed gate.
    bool WaitAtGate();
    std::vector<int16_t> Samples();
    int32_t Channels();
    int32_t Starts();
    bool Flushed();
    // The system id of the thread that wrote the last picture (0 before any).
    int64_t PictureThreadId();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_gateClosed = false;
    bool m_atGate = false;
    bool m_hasVideo = false;
    bool m_hasAudio = false;
    int32_t m_channels = 0;
    int32_t m_starts = 0;
    bool m_flushed = false;
    int64_t m_pictureThread = 0;
    std::vector<SFrame> m_frames;
    std::vector<int16_t> m_samples;
};

// The value of sample i of channel c in the ramp WAV.
inline int16_t RampSample(int64_t i, int c)
{
    const int v = int(i % 20000) - 10000;
    return int16_t(c == 0 ? v : -v - 1 + 3 * c);
}
// A 16-bit WAV of `frames` sample frames at `rate` with `channels` channels of RampSample.
// Frames from silentFrom up to silentTo (when given) are silent.
QString WriteRampWav(const QString& path, int rate, int channels, int64_t frames, int64_t silentFrom = -1,
                     int64_t silentTo = -1);

// Files bigger than `bytes` cannot be written while the object lives (SIGXFSZ is ignored so the
// writes fail with EFBIG, as on a full disk).
class CScopedFileSizeLimit
{
public:
    explicit CScopedFileSizeLimit(int64_t bytes);
    ~CScopedFileSizeLimit();

private:
    long long m_previousCurrent;
    long long m_previousMax;
    void (*m_previousHandler)(int);
};

} // namespace vantrel::test::convert
