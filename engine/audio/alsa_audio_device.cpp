/*
 * Plays PCM audio on ALSA's default device and hands out silent objects where that device will not
 * open. The factory and the device description each open the device briefly to find out which kind
 * to create, then close it. An output only stores its format when constructed; its Open call opens
 * a second handle and configures it, which makes the output idle. The first Write that queues
 * frames makes it playing, and Close returns it to closed from either state. The set of already
 * reported device names is shared by the whole process and guarded by a mutex.
 */
#include "engine/audio/alsa_audio_device.h"

#include "engine/audio/silent_audio_device.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_result.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace {

constexpr const char* kDeviceName = "default";

// alsa-lib reports every step of a failed open on stderr itself (several lines for a missing
// card); the engine logs the outcome in one line of its own instead.
void QuietAlsaErrorHandler(const char*, int, const char*, int, const char*, ...) {}

// The error handler is one setting for the whole process, so it is installed once, however many
// threads open the device.
void InstallQuietErrorHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&QuietAlsaErrorHandler); });
}

int OpenDefault(snd_pcm_t** pcm)
{
    InstallQuietErrorHandler();
    // Non-blocking mode makes the open fail at once when the device is busy instead of waiting for
    // it. It also makes a write to a full buffer return -EAGAIN, which Write turns into 0 bytes.
    return snd_pcm_open(pcm, kDeviceName, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
}

// The device names whose fallback has been reported; the engine opens the device for every
// playback and every description, and a machine without a sound card needs to hear it once.
std::mutex g_reportedLock;
std::set<std::string> g_reported;

// Insertion into the set doubles as the test: a name already present is not inserted and nothing
// is logged. Only the error of the first failure is therefore reported.
void LogSilentFallback(int error)
{
    {
        // The lock covers the set alone and is released before the message is written.
        std::lock_guard<std::mutex> lock(g_reportedLock);
        if (!g_reported.insert(kDeviceName).second)
            return;
    }
    NvWarning() << "Audio device \"" << kDeviceName << "\" cannot be opened due to " << snd_strerror(error)
                << "; audio plays on the silent device";
}

// Maps the engine's sample type and width to an ALSA format, little-endian where the sample has
// more than one byte. Other pairs, such as signed 24-bit, give SND_PCM_FORMAT_UNKNOWN, which Open
// checks before it touches the device.
snd_pcm_format_t AlsaFormat(const SNvAudioOutputFormat& format)
{
    switch (format.sampleType) {
    case NV_AUDIO_SAMPLE_TYPE_FLOAT:
        return format.bitsPerSample == 32 ? SND_PCM_FORMAT_FLOAT_LE : SND_PCM_FORMAT_UNKNOWN;
    case NV_AUDIO_SAMPLE_TYPE_SIGNED:
        if (format.bitsPerSample == 16)
            return SND_PCM_FORMAT_S16_LE;
        return format.bitsPerSample == 32 ? SND_PCM_FORMAT_S32_LE : SND_PCM_FORMAT_UNKNOWN;
    case NV_AUDIO_SAMPLE_TYPE_UNSIGNED:
        return format.bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_UNKNOWN;
    default:
        return SND_PCM_FORMAT_UNKNOWN;
    }
}

} // namespace

std::set<std::string> NvAlsaReportedFallbacks()
{
    // The copy is made while the lock is held, so the caller gets a set that later reports do not
    // change.
    std::lock_guard<std::mutex> lock(g_reportedLock);
    return g_reported;
}

void NvSetAlsaReportedFallbacks(std::set<std::string> names)
{
    std::lock_guard<std::mutex> lock(g_reportedLock);
    g_reported = std::move(names);
}

// Probes by really opening the device and closes it straight away, so the handle is free again for
// CNvAlsaAudioOutput::Open. The answer holds only for the moment of the call.
bool NvIsDefaultAlsaDeviceAvailable()
{
    snd_pcm_t* pcm = nullptr;
    const int result = OpenDefault(&pcm);
    if (result < 0) {
        LogSilentFallback(result);
        return false;
    }
    snd_pcm_close(pcm);
    return true;
}

CNvAlsaAudioOutput::CNvAlsaAudioOutput(const SNvAudioOutputFormat& format) : m_requestedFormat(format) {}

CNvAlsaAudioOutput::~CNvAlsaAudioOutput()
{
    Close();
}

NvResult CNvAlsaAudioOutput::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    // The cast selects the INvAudioOutput base, whose address can differ from that of the object
    // because the class has two bases.
    if (iid == IID_INvAudioOutput)
        return GetInterface(static_cast<INvAudioOutput*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

bool CNvAlsaAudioOutput::Open()
{
    // Reopening starts from a closed output, so the old handle is released before m_pcm is
    // overwritten.
    if (m_pcm)
        Close();
    m_frameBytes = NvAudioOutputFrameBytes(m_requestedFormat);
    const snd_pcm_format_t format = AlsaFormat(m_requestedFormat);
    // Stays in place when the format has no frame size or no ALSA equivalent. The device is then
    // not opened, and the warning below gives the text for an invalid argument.
    int result = -EINVAL;
    if (m_frameBytes > 0 && format != SND_PCM_FORMAT_UNKNOWN)
        result = OpenDefault(&m_pcm);
    // The order matters: Configure needs an open handle and is skipped when the open failed. A
    // non-negative result in the branch below therefore means that Configure refused the format.
    if (result < 0 || !Configure()) {
        NvWarning() << "snd_pcm_open() failed for \"" << kDeviceName << "\" due to "
                    << (result < 0 ? snd_strerror(result) : "an unsupported format");
        // The handle exists here only when Configure failed. Clearing it keeps the rule that a
        // non-null m_pcm is an open, configured device, on which the other methods rely.
        if (m_pcm) {
            snd_pcm_close(m_pcm);
            m_pcm = nullptr;
        }
        m_lastError = NV_AUDIO_OUTPUT_ERROR_OPEN;
        m_state = NV_AUDIO_OUTPUT_STATE_CLOSED;
        return false;
    }
    m_currentFormat = m_requestedFormat;
    m_lastError = NV_AUDIO_OUTPUT_ERROR_NONE;
    m_state = NV_AUDIO_OUTPUT_STATE_IDLE;
    return true;
}

// Narrows the full set of device configurations step by step and commits it with
// snd_pcm_hw_params. The access mode, format, channel count and rate must be met exactly, while
// the period and buffer sizes may be moved to the nearest ones the device has. Needs m_pcm open;
// on failure the caller closes it.
bool CNvAlsaAudioOutput::Configure()
{
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_uframes_t period = snd_pcm_uframes_t(NvAudioOutputPeriodFrames(m_requestedFormat.sampleRate));
    // With five periods, a period of 1764 frames asks for a buffer of 8820.
    snd_pcm_uframes_t buffer = period * NV_AUDIO_OUTPUT_PERIOD_COUNT;
    int dir = 0;
    if (snd_pcm_hw_params_any(m_pcm, hw) < 0 ||
        snd_pcm_hw_params_set_access(m_pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(m_pcm, hw, AlsaFormat(m_requestedFormat)) < 0 ||
        snd_pcm_hw_params_set_channels(m_pcm, hw, unsigned(m_requestedFormat.channelCount)) < 0 ||
        snd_pcm_hw_params_set_rate(m_pcm, hw, unsigned(m_requestedFormat.sampleRate), 0) < 0 ||
        snd_pcm_hw_params_set_period_size_near(m_pcm, hw, &period, &dir) < 0 ||
        snd_pcm_hw_params_set_buffer_size_near(m_pcm, hw, &buffer) < 0 || snd_pcm_hw_params(m_pcm, hw) < 0)
        return false;
    // The sizes are read back after the commit because the device may have chosen others.
    // GetPeriodBytes and the limit in GetQueuedBytes use these actual values.
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    m_periodFrames = int32_t(period);
    m_bufferFrames = int32_t(buffer);

    // Play as soon as anything is written, as a device with queued buffers does.
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(m_pcm, sw) < 0 || snd_pcm_sw_params_set_start_threshold(m_pcm, sw, 1) < 0 ||
        snd_pcm_sw_params(m_pcm, sw) < 0)
        return false;
    return snd_pcm_prepare(m_pcm) >= 0;
}

void CNvAlsaAudioOutput::Close()
{
    if (m_pcm) {
        // Dropping stops playback at once and discards the frames still queued. The destructor
        // takes this path too.
        snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    m_currentFormat = SNvAudioOutputFormat();
    m_lastError = NV_AUDIO_OUTPUT_ERROR_NONE;
    m_state = NV_AUDIO_OUTPUT_STATE_CLOSED;
}

// Discards what is queued but keeps the device open. Dropping leaves the stream stopped, so it has
// to be prepared again before the next Write can start it. The state, format and last error stay
// as they were.
void CNvAlsaAudioOutput::Reset()
{
    if (!m_pcm)
        return;
    snd_pcm_drop(m_pcm);
    snd_pcm_prepare(m_pcm);
}

// Queues as many whole frames as fit and returns their size in bytes, which can be less than
// length. A result of 0 means nothing was taken, for instance because the buffer is full or the
// output is closed; -1 means a write error, kept in m_lastError.
int64_t CNvAlsaAudioOutput::Write(const void* bytes, int64_t length)
{
    if (!m_pcm || !bytes || length <= 0 ||
        (m_state != NV_AUDIO_OUTPUT_STATE_IDLE && m_state != NV_AUDIO_OUTPUT_STATE_PLAYING))
        return 0;
    // Bytes after the last whole frame are left to the caller: with 4-byte frames, a length of 10
    // writes at most 2 frames and returns at most 8. The divisor is not 0 here, since Open opens
    // the device only for a positive frame size.
    const snd_pcm_uframes_t frames = snd_pcm_uframes_t(length / m_frameBytes);
    if (frames == 0)
        return 0;
    snd_pcm_sframes_t written = snd_pcm_writei(m_pcm, bytes, frames);
    if (written == -EPIPE) {
        // An underrun stops the stream; prepare it again and retry once.
        snd_pcm_prepare(m_pcm);
        written = snd_pcm_writei(m_pcm, bytes, frames);
    }
    // A full buffer is normal for a non-blocking device, so it changes neither the state nor the
    // last error.
    if (written == -EAGAIN)
        return 0;
    if (written < 0) {
        NvErrorF("snd_pcm_writei() failed! errno=%d", int(written));
        m_lastError = NV_AUDIO_OUTPUT_ERROR_WRITE;
        return -1;
    }
    if (written > 0) {
        m_state = NV_AUDIO_OUTPUT_STATE_PLAYING;
        m_lastError = NV_AUDIO_OUTPUT_ERROR_NONE;
    }
    return int64_t(written) * m_frameBytes;
}

int32_t CNvAlsaAudioOutput::GetQueuedBytes()
{
    if (!m_pcm)
        return 0;
    snd_pcm_sframes_t delay = 0;
    // A failed query, such as one after an underrun, counts as an empty queue.
    if (snd_pcm_delay(m_pcm, &delay) < 0 || delay <= 0)
        return 0;
    // The delay can include latency beyond the ring buffer. The limit keeps the result within what
    // the buffer can hold, for example 8820 frames × 4 bytes = 35280.
    if (delay > m_bufferFrames)
        delay = m_bufferFrames;
    return int32_t(delay) * m_frameBytes;
}

int32_t CNvAlsaAudioOutput::GetPeriodBytes()
{
    return m_pcm ? m_periodFrames * m_frameBytes : 0;
}

NvResult CNvAlsaAudioOutputFactory::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    if (iid == IID_INvAudioOutputFactory)
        return GetInterface(static_cast<INvAudioOutputFactory*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

// Chooses the class by probing the device, but does not open the new output; the caller does that
// with Open, which can still fail on its own.
NvResult CNvAlsaAudioOutputFactory::CreateAudioOutput(const SNvAudioOutputFormat& format,
                                                      INvAudioOutput** output)
{
    if (!output)
        return NV_E_NULL_POINTER;
    if (NvIsDefaultAlsaDeviceAvailable())
        *output = new CNvAlsaAudioOutput(format);
    else
        *output = new CNvSilentAudioOutput(format);
    return NV_NOERROR;
}

void NvCreateAudioOutputFactory(INvAudioOutputFactory** factory)
{
    if (factory)
        *factory = new CNvAlsaAudioOutputFactory();
}

CNvAlsaAudioOutputDeviceInfo::CNvAlsaAudioOutputDeviceInfo(std::vector<int32_t> rates,
                                                           std::vector<int32_t> sizes)
    : m_rates(std::move(rates)), m_sizes(std::move(sizes))
{
}

// These are fixed values, not derived from the rates and sizes found on the device.
SNvAudioOutputFormat CNvAlsaAudioOutputDeviceInfo::GetPreferredFormat()
{
    SNvAudioOutputFormat format;
    format.channelCount = 2;
    format.bitsPerSample = 16;
    format.sampleRate = 44100;
    format.sampleType = NV_AUDIO_SAMPLE_TYPE_SIGNED;
    return format;
}

void GetDefaultAudioOutputDeviceInfo(CNvAbstractAudioOutputDeviceInfo** info)
{
    if (!info)
        return;
    *info = nullptr;
    snd_pcm_t* pcm = nullptr;
    const int result = OpenDefault(&pcm);
    if (result < 0) {
        LogSilentFallback(result);
        *info = new CNvSilentAudioOutputDeviceInfo();
        return;
    }
    std::vector<int32_t> rates;
    std::vector<int32_t> sizes;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    // Each test asks about one property against the full configuration set and does not narrow it,
    // so the answers do not depend on their order. If the set cannot be read, both lists stay
    // empty but the ALSA description is still created.
    if (snd_pcm_hw_params_any(pcm, hw) >= 0) {
        for (unsigned rate : {11025u, 22050u, 44100u, 48000u, 96000u}) {
            if (snd_pcm_hw_params_test_rate(pcm, hw, rate, 0) == 0)
                rates.push_back(int32_t(rate));
        }
        if (snd_pcm_hw_params_test_format(pcm, hw, SND_PCM_FORMAT_U8) == 0)
            sizes.push_back(8);
        if (snd_pcm_hw_params_test_format(pcm, hw, SND_PCM_FORMAT_S16_LE) == 0)
            sizes.push_back(16);
    }
    snd_pcm_close(pcm);
    *info = new CNvAlsaAudioOutputDeviceInfo(std::move(rates), std::move(sizes));
}
