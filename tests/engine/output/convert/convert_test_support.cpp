#include "tests/engine/output/convert/convert_test_support.h"

#include "tests/support/indexed_clips.h"

#include <QFile>

#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace vantrel::test::convert {

NvResult CRecordingWriter::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvAVFileWriter)
        return GetInterface(static_cast<INvAVFileWriter*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

void CRecordingWriter::GetSupportedVideoPixelFormats(CNvVector<int32_t>* formats)
{
    formats->append(NV_PIXFMT_YUV420P);
}

void CRecordingWriter::GetSupportedAudioSampleFormats(CNvVector<int32_t>* formats)
{
    formats->append(NV_SAMPLEFMT_S16);
}

void CRecordingWriter::GetSupportedAudioChannelCounts(CNvVector<int32_t>* counts)
{
    counts->append(1);
    counts->append(2);
}

NvResult CRecordingWriter::AddVideoStream(const SNvVideoResolution&, const SNvRational&, int32_t, int32_t)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hasVideo = true;
    return NV_NOERROR;
}

NvResult CRecordingWriter::AddAudioStream(const SNvAudioResolution& resolution)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hasAudio = true;
    m_channels = resolution.channelCount;
    return NV_NOERROR;
}

NvResult CRecordingWriter::StartWriting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The start count survives a restart while the recorded output is cleared, so Frames and
    // Samples describe only the latest run.
    ++m_starts;
    m_frames.clear();
    m_samples.clear();
    m_flushed = false;
    return NV_NOERROR;
}

NvResult CRecordingWriter::WriteVideoFrame(INvVideoFrame* frame, int64_t time)
{
    SNvImagePosition position = {};
    frame->GetImagePosition(&position);
    // Position and index are read before locking, so the mutex covers only the recorder's own
    // state.
    const int index = FrameIndexOf(frame);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_gateClosed) {
        m_atGate = true;
        m_cond.notify_all();
        // Waiting releases the mutex, so the test can still call the getters and OpenGate. The
        // held frame is not in Frames until the gate opens.
        m_cond.wait(lock, [&] { return !m_gateClosed; });
    }
    m_frames.push_back({index, time, position.width, position.height});
    m_pictureThread = int64_t(gettid());
    return NV_NOERROR;
}

NvResult CRecordingWriter::WriteAudioSamples(INvAudioSamples* const* blocks, const int64_t*)
{
    SNvAudioSamplesPlanes planes = {};
    blocks[0]->GetPlanes(&planes);
    // Counts values across channels, since plane 0 is read as interleaved 16-bit data: 1024
    // samples in 2 channels give 2048 values.
    const int64_t count = int64_t(blocks[0]->GetActualSampleCount()) * blocks[0]->GetChannelCount();
    const auto* samples = reinterpret_cast<const int16_t*>(planes.planes[0]);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_samples.insert(m_samples.end(), samples, samples + count);
    return NV_NOERROR;
}

NvResult CRecordingWriter::FlushWriter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_flushed = true;
    return NV_NOERROR;
}

std::vector<CRecordingWriter::SFrame> CRecordingWriter::Frames()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

void CRecordingWriter::CloseGate()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gateClosed = true;
}

void CRecordingWriter::OpenGate()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gateClosed = false;
    // The condition variable also serves WaitAtGate, so each waiter rechecks its own flag after
    // waking.
    m_cond.notify_all();
}

bool CRecordingWriter::WaitAtGate()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::seconds(60), [&] { return m_atGate; });
}

std::vector<int16_t> CRecordingWriter::Samples()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples;
}

int32_t CRecordingWriter::Channels()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_channels;
}

int32_t CRecordingWriter::Starts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_starts;
}

int64_t CRecordingWriter::PictureThreadId()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pictureThread;
}

bool CRecordingWriter::Flushed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flushed;
}

// Writes 16-bit PCM in which frames from silentFrom up to but not including silentTo are zero;
// equal bounds give no silence. Returns the path, or an empty string if opening or writing fails.
QString WriteRampWav(const QString& path, int rate, int channels, int64_t frames, int64_t silentFrom,
                     int64_t silentTo)
{
    QByteArray data;
    data.resize(int(frames * channels * 2));
    auto* samples = reinterpret_cast<int16_t*>(data.data());
    for (int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c)
            samples[i * channels + c] = (i >= silentFrom && i < silentTo) ? 0 : RampSample(i, c);
    }
    // Both helpers append the value's bytes in host order, which matches RIFF only on a
    // little-endian machine.
    auto put32 = [](QByteArray* b, uint32_t v) { b->append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [](QByteArray* b, uint16_t v) { b->append(reinterpret_cast<const char*>(&v), 2); };
    QByteArray wav("RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36. With 48000 stereo frames the data is 192000 bytes, so the field
    // holds 192036.
    put32(&wav, uint32_t(36 + data.size()));
    wav.append("WAVEfmt ");
    put32(&wav, 16);
    put16(&wav, 1);
    put16(&wav, uint16_t(channels));
    put32(&wav, uint32_t(rate));
    put32(&wav, uint32_t(rate * channels * 2));
    put16(&wav, uint16_t(channels * 2));
    put16(&wav, 16);
    wav.append("data");
    put32(&wav, uint32_t(data.size()));
    wav.append(data);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size())
        return QString();
    return path;
}

CScopedFileSizeLimit::CScopedFileSizeLimit(int64_t bytes)
{
    rlimit previous = {};
    getrlimit(RLIMIT_FSIZE, &previous);
    m_previousCurrent = (long long)previous.rlim_cur;
    m_previousMax = (long long)previous.rlim_max;
    // By default, writing past the limit raises SIGXFSZ and ends the process; ignored, the write
    // fails with an error the code under test can handle. This comes before the limit is lowered,
    // so no write can meet the limit with the default action.
    m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous;
    // Only the soft limit changes. Lowering the hard one would keep an unprivileged process from
    // raising it again in the destructor. The limit applies to the whole process, including files
    // written by other threads.
    limit.rlim_cur = rlim_t(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

CScopedFileSizeLimit::~CScopedFileSizeLimit()
{
    rlimit limit = {};
    limit.rlim_cur = rlim_t(m_previousCurrent);
    limit.rlim_max = rlim_t(m_previousMax);
    // The limit is lifted before the old handler returns, the reverse of the constructor's order.
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, m_previousHandler);
}

} // namespace vantrel::test::convert
