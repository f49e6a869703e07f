/*
 * Feeds queued audio blocks to an output device in step with a clock. PushAudioSamples queues a
 * block as it is or, under a time remap, re-chunks it first through ConvertRemapped and
 * QueueConverted. The thread in run() gathers blocks into device periods and, after a start or
 * clock change, has WaitForPlayTime hold a period back until it is due. Control calls mostly set
 * flags under m_mutex and notify m_cond. m_convertMutex guards the conversion state, and the two
 * mutexes are never held together. Credits travel with the audio, so a path that drops a block
 * must hand its credit back.
 */
#include "engine/audio/nv_streaming_audio_output.h"

#include "engine/audio/nv_audio_sample_time.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_audio_sample_utils.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_host_audio_samples.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"
#include "engine/media/readers/nv_ffmpeg_utils.h"
#include "engine/project/descriptions/nv_engine_sizing.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

// Both the length of a re-chunked block and the capacity of the leftover buffer: from one pushed
// block FillPeriod can use what still fits in the period plus 1024 frames more.
constexpr int32_t kBlockFrames = 1024;
constexpr int64_t kStopWaitMs = 5000;

// The device format the output plays in: the preferred format with a sample size the device takes.
SNvAudioOutputFormat ChooseDeviceFormat(CNvAbstractAudioOutputDeviceInfo* info)
{
    if (!info)
        return {};
    const SNvAudioOutputFormat preferred = info->GetPreferredFormat();
    SNvAudioDeviceCapabilities caps;
    caps.preferred.channelCount = preferred.channelCount;
    caps.preferred.sampleSize = preferred.bitsPerSample;
    caps.preferred.sampleRate = preferred.sampleRate;
    caps.preferred.sampleType = preferred.sampleType;
    info->GetSupportedSampleSizes(&caps.sampleSizes);
    info->GetSupportedSampleRates(&caps.sampleRates);
    // The helper picks from the preferred format and the supported lists together; its whole
    // answer is copied, so channel count, rate and type come from the choice too, not straight
    // from the preferred format.
    const SNvAudioDeviceFormat chosen = NvChooseDeviceSampleSize(caps);
    SNvAudioOutputFormat format;
    format.channelCount = chosen.channelCount;
    format.bitsPerSample = chosen.sampleSize;
    format.sampleRate = chosen.sampleRate;
    format.sampleType = chosen.sampleType;
    return format;
}

} // namespace

CNvStreamingAudioOutput::CNvStreamingAudioOutput(INvStreamingAudioOutputOwner* owner)
    : CNvStreamingAudioOutput(owner, [] {
          SNvStreamingAudioOutputDevice device;
          GetDefaultAudioOutputDeviceInfo(device.info.ReleaseAndGetAddressOf());
          return device;
      }())
{
}

CNvStreamingAudioOutput::CNvStreamingAudioOutput(INvStreamingAudioOutputOwner* owner,
                                                 SNvStreamingAudioOutputDevice device)
    : m_owner(owner), m_info(std::move(device.info)), m_clock(std::move(device.clock)),
      m_factory(std::move(device.factory))
{
    // A null clock given explicitly would override the struct's default, and ElapsedMsLocked calls
    // the clock without a check.
    if (!m_clock)
        m_clock = &NvMonotonicNanoseconds;
    m_deviceFormat = ChooseDeviceFormat(m_info.Get());
    // For 16-bit stereo this gives 16 / 8 * 2 = 4 bytes. PushAudioSamples compares incoming blocks
    // with this value, and the period, leftover and silence buffers are sized by it.
    m_bytesPerFrame = m_info ? m_deviceFormat.bitsPerSample / 8 * m_deviceFormat.channelCount : 0;
    // Dropping m_info puts the object in the same inert state as having no device: StartPlayback,
    // StopPlayback, RequestQuit and run() return at once, and pushed blocks only give their credit
    // back.
    if (m_info && m_bytesPerFrame <= 0) {
        NvError() << "Audio output device reports an unusable format, audio output disabled!";
        m_info.Reset();
        m_bytesPerFrame = 0;
    }
}

CNvStreamingAudioOutput::~CNvStreamingAudioOutput()
{
    // The thread uses members of this class, so it must have ended before they are destroyed.
    // After wait() the rest runs without locks, which requires that no other thread still calls
    // in.
    if (isRunning()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_cond.notify_all();
        wait();
    }
    // Blocks still queued (the thread never ran) carry credits the owner is owed.
    int32_t credits = 0;
    for (const SEntry& entry : m_queue)
        credits += entry.credits;
    m_queue.clear();
    FreeConverter();
    // A partly filled remapped block is not in the queue yet, so the credit it holds is counted
    // separately.
    if (m_fillingCredit)
        ++credits;
    m_filling.Reset();
    ReturnCredits(credits);
    m_allocator.Reset();
    m_remap.Reset();
    m_device.Reset();
    m_factory.Reset();
    m_info.Reset();
}

// Calls out to the owner, so neither mutex may be held here. Callers add up the credits under the
// lock and hand them back after releasing it.
void CNvStreamingAudioOutput::ReturnCredits(int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        if (m_owner)
            m_owner->ReturnAudioCredit();
}

int64_t CNvStreamingAudioOutput::GetClockOffset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clockOffset;
}

void CNvStreamingAudioOutput::StartPlayback(int64_t startStreamTime, int32_t sampleRate,
                                            const int64_t* referenceClockNs, CNvTimeRemapSegments* remap)
{
    if (!m_info)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A start during a running playback is ignored; StopPlayback has to come first for a new
        // start time, rate or remap to take hold.
        if (!m_stopped)
            return;
        m_sampleRate = sampleRate;
        m_remap = CNvComPtr<CNvTimeRemapSegments>(remap);
        m_clockReference = m_clock();
        // d is how many ms after the owner's reference this one was taken. From 0 to 10 it becomes
        // a negative base, which ElapsedMsLocked subtracts: with d = 4 the base is -4 and elapsed
        // time starts at 4, in line with the owner's count. Without a reference d is -1, which
        // leaves the base at 0 like a gap above 10 ms.
        const int64_t d = referenceClockNs ? (m_clockReference - *referenceClockNs) / 1000000 : -1;
        m_clockBase = d >= 0 && d <= 10 ? -d : 0;
        // The sample at the start time has pts 0, so it is due 300 ms after the reference unless
        // the offset changes first.
        m_clockOffset = 300;
        m_startStreamTime = startStreamTime;
        // Sends the first period through WaitForPlayTime instead of straight to the device.
        m_clockChanged = true;
        m_stopped = false;
        m_firstPeriodWritten = false;
        m_lateCorrectionEnabled = false;
        m_lateCorrectionPending = false;
    }
    m_cond.notify_all();
}

void CNvStreamingAudioOutput::StopPlayback(bool releaseDevice)
{
    if (!m_info)
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    // An output that is already stopped still goes through the reset when the device has to be
    // released.
    if (!m_stopped || releaseDevice) {
        if (isRunning()) {
            // Cleared before the request is made, so that a signal left from an earlier stop
            // cannot end this wait early. The thread signals only after ResetLocked has finished.
            m_stopHandshake.Reset();
            m_resetRequested = true;
            m_releaseOnReset = releaseDevice;
            lock.unlock();
            m_cond.notify_all();
            if (!m_stopHandshake.Wait(uint32_t(kStopWaitMs))) {
                NvError() << "Unable to stop streaming audio output within " << 5
                          << " seconds. System may freeze!";
                m_stopHandshake.Wait(0xFFFFFFFFu);
            }
        } else {
            // No thread to hand the reset to (never started, or quit): nothing else touches the
            // device, so the reset runs here.
            ResetLocked(lock, releaseDevice);
            lock.unlock();
        }
    } else {
        lock.unlock();
    }

    int32_t credits = 0;
    {
        // Conversion leftovers go only after the reset. A push that is converting meanwhile holds
        // this mutex, so the state is not freed under it, and it checks the flags again before it
        // queues its result.
        std::lock_guard<std::mutex> convert(m_convertMutex);
        FreeConverter();
        m_convertBuffer.clear();
        m_convertBuffer.shrink_to_fit();
        m_filling.Reset();
        m_fillingFrames = 0;
        // -1 makes the next ConvertRemapped take its start time from the remap again instead of
        // continuing the old playback's count.
        m_fillingTime = -1;
        if (m_fillingCredit)
            ++credits;
        m_fillingCredit = false;
    }
    ReturnCredits(credits);
}

// Only asks: the thread leaves its loop, resets and closes the device in its own time. The
// destructor waits for that.
void CNvStreamingAudioOutput::RequestQuit()
{
    if (!m_info)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_cond.notify_all();
}

// May lower the offset as well as raise it. The changed flag makes WritePeriod pace the next
// period anew, and the notification makes a period already waiting in PacingPause give up its old
// target and compute a new one.
void CNvStreamingAudioOutput::SetClockOffset(int64_t ms)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped)
            return;
        m_clockOffset = ms;
        m_clockChanged = true;
    }
    m_cond.notify_all();
}

void CNvStreamingAudioOutput::RaiseClockOffset(int64_t ms)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An equal value is ignored too, so audio that already runs at this offset is not paced
        // again.
        if (m_stopped || ms <= m_clockOffset)
            return;
        m_clockOffset = ms;
        m_clockChanged = true;
    }
    m_cond.notify_all();
}

void CNvStreamingAudioOutput::SyncClockOffset(int64_t ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped)
        return;
    // This also opens the gate for audio: until it is set WaitForPlayTime cannot succeed, and the
    // device gets silence only. StartPlayback clears it, so each playback needs this call.
    m_lateCorrectionEnabled = true;
    if (ms > 0) {
        m_clockOffset = std::max(m_clockOffset, ms);
        // No notification is sent here; the pacing loop finds this flag on its next pass and
        // returns, so that WritePeriod computes the target again with the raised offset.
        m_lateCorrectionPending = true;
    }
}

void CNvStreamingAudioOutput::PushAudioSamples(INvAudioSamples* samples, int64_t streamTime)
{
    if (!samples)
        return;
    if (!m_info) {
        ReturnCredits(1);
        return;
    }
    // The period buffer copies packed device frames: anything else would be read out of bounds.
    const int32_t format = samples->GetSampleFormat();
    if (NvIsPlanarAudioSampleFormat(format) ||
        NvBytesPerAudioSample(format) * samples->GetChannelCount() != m_bytesPerFrame ||
        samples->GetActualSampleCount() < 0) {
        NvError() << "Audio samples do not match the audio output format, block dropped!";
        ReturnCredits(1);
        return;
    }

    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopped) {
        lock.unlock();
        ReturnCredits(1);
        return;
    }
    if (!m_remap) {
        m_queue.push_back({CNvComPtr<INvAudioSamples>(samples), streamTime, 1});
    } else {
        // The thread may drop m_remap in a reset once the lock is released, so the conversion
        // works on its own reference. Converting outside m_mutex lets the audio thread go on
        // meanwhile.
        CNvComPtr<CNvTimeRemapSegments> remap = m_remap;
        lock.unlock();
        std::vector<SEntry> converted;
        int32_t creditsBack = 0;
        {
            std::lock_guard<std::mutex> convert(m_convertMutex);
            ConvertRemapped(samples, streamTime, remap.Get(), &converted, &creditsBack);
        }
        lock.lock();
        // The playback may have been stopped while the lock was released. Its converted blocks
        // must not enter the queue then, but their credits still go back.
        if (m_stopped || m_resetRequested) {
            for (const SEntry& entry : converted)
                creditsBack += entry.credits;
            converted.clear();
        }
        for (SEntry& entry : converted)
            m_queue.push_back(std::move(entry));
        if (creditsBack > 0) {
            lock.unlock();
            ReturnCredits(creditsBack);
            lock.lock();
        }
    }
    // While the thread is in PacingPause a notification means that its target may be outdated. A
    // new block does not change the target, so it must not interrupt the pacing.
    const bool wake = m_queue.size() == 1 && !m_waitingInPacing;
    lock.unlock();
    if (wake)
        m_cond.notify_all();
}

// ---- remapped preview ------------------------------------------------------------------------

void CNvStreamingAudioOutput::FreeConverter()
{
    if (m_converter)
        swr_free(&m_converter);
    m_converter = nullptr;
    m_converterSegment = -1;
}

void CNvStreamingAudioOutput::ConvertRemapped(INvAudioSamples* samples, int64_t streamTime,
                                              CNvTimeRemapSegments* remap, std::vector<SEntry>* out,
                                              int32_t* creditsBack)
{
    if (!m_allocator && NV_FAILED(NvCreateHostAudioSamplesAllocator(m_allocator.ReleaseAndGetAddressOf()))) {
        ++*creditsBack;
        return;
    }
    // Only the first block after a stop is placed by the remap. From then on QueueConverted
    // advances the time by the length of the blocks it completes, so output times follow on
    // without gaps.
    if (m_fillingTime < 0)
        m_fillingTime = remap->Remap(streamTime);

    const int32_t format = samples->GetSampleFormat();
    const int32_t rate = samples->GetSampleRate();
    const int32_t channels = samples->GetChannelCount();
    const int32_t frameBytes = NvBytesPerAudioSample(format) * channels;
    SNvAudioSamplesPlanes planes{};
    samples->GetPlanes(&planes);
    const int32_t count = samples->GetActualSampleCount();

    SNvTimeRemapSegment segment;
    // The block's start time alone picks the segment: a block that crosses a segment border is
    // converted whole at the speed of the segment it starts in. Written as a negated comparison,
    // the speed test below also rejects NaN.
    int32_t index = remap->Find(streamTime, &segment);
    // A segment without a usable speed cannot be converted: its audio plays unchanged.
    if (index >= 0 && (!(segment.Speed() > 0.0f) || rate <= 0))
        index = -1;

    auto ensureBuffer = [&](int32_t frames) {
        const size_t bytes = size_t(std::max(frames, 0)) * size_t(frameBytes);
        if (m_convertBuffer.size() < bytes)
            m_convertBuffer.resize(bytes);
    };

    // The resampler holds back some samples of the earlier blocks. They are drained at the old
    // segment's rates before the converter goes, or the end of that segment would be cut off. They
    // bring no credit, since their blocks' credits were already counted.
    if (m_converter && index != m_converterSegment) {
        const int64_t delay = swr_get_delay(m_converter, m_converterInRate);
        const int32_t want = int32_t(av_rescale_rnd(delay, m_converterOutRate, m_converterInRate, AV_ROUND_UP));
        if (want > 0) {
            ensureBuffer(want);
            uint8_t* dst[1] = {m_convertBuffer.data()};
            const int got = swr_convert(m_converter, dst, want, nullptr, 0);
            if (got > 0)
                QueueConverted(m_convertBuffer.data(), got, format, m_converterInRate, channels, false, out,
                               creditsBack);
        }
        FreeConverter();
    }

    if (index < 0) {
        // Outside a usable segment the samples are only re-chunked, so they share the block being
        // filled and its running time with converted audio.
        QueueConverted(planes.planes[0], count, format, rate, channels, true, out, creditsBack);
        return;
    }

    // The converter is kept from block to block within a segment; a new one for each block would
    // lose the samples held back at every block border.
    if (!m_converter) {
        // Speed comes from resampling to another rate and then playing the result at the original
        // one. At 48000 Hz and speed 2 the output rate is 24000, so 1024 frames become about 512
        // and last half as long; at speed 0.5 it is 96000 and they become about 2048. Pitch shifts
        // with the speed.
        const int32_t outRate = int32_t(float(rate) / segment.Speed() + 0.5f);
        SwrContext* swr = swr_alloc();
        if (!swr || outRate <= 0) {
            if (swr)
                swr_free(&swr);
            NvError() << "swr_alloc() failed!";
            ++*creditsBack;
            return;
        }
        NvSwrSetDefaultChannelLayout(swr, "in", channels);
        NvSwrSetDefaultChannelLayout(swr, "out", channels);
        av_opt_set_int(swr, "in_sample_rate", rate, 0);
        av_opt_set_int(swr, "out_sample_rate", outRate, 0);
        av_opt_set_sample_fmt(swr, "in_sample_fmt", AVSampleFormat(format), 0);
        av_opt_set_sample_fmt(swr, "out_sample_fmt", AVSampleFormat(format), 0);
        // The segment's gain is applied by the mixing matrix: values on the diagonal scale each
        // channel without mixing them. A gain that is not finite counts as 1. The matrix has to be
        // set before swr_init().
        const double gain = std::isfinite(segment.gain) ? segment.gain : 1.0;
        int result = 0;
        if (channels == 1) {
            const double matrix[1] = {gain};
            result = swr_set_matrix(swr, matrix, 1);
        } else if (channels == 2) {
            const double matrix[4] = {gain, 0, 0, gain};
            result = swr_set_matrix(swr, matrix, 2);
        } else {
            NvError() << "Unsupported channel count!";
        }
        if (result < 0)
            NvErrorF("swr_set_matrix() failed due to: %s ", NvFFMpegErrorText(result).toUtf8().constData());
        result = swr_init(swr);
        if (result < 0) {
            NvErrorF("swr_init() failed due to: %s ", NvFFMpegErrorText(result).toUtf8().constData());
            swr_free(&swr);
            ++*creditsBack;
            return;
        }
        m_converter = swr;
        m_converterSegment = index;
        m_converterInRate = rate;
        m_converterOutRate = outRate;
    }

    // Room for the new frames plus those held back, at the output rate and rounded up. With 1024
    // new frames, a delay of 16 and 48000 to 24000 Hz that is 1040 / 2 = 520 frames.
    const int64_t delay = swr_get_delay(m_converter, m_converterInRate);
    const int32_t capacity =
        int32_t(av_rescale_rnd(count + delay, m_converterOutRate, m_converterInRate, AV_ROUND_UP));
    ensureBuffer(capacity);
    uint8_t* dst[1] = {m_convertBuffer.data()};
    const uint8_t* src[1] = {planes.planes[0]};
    const int got = swr_convert(m_converter, dst, capacity, src, count);
    if (got < 0) {
        NvErrorF("swr_convert() failed due to: %s ", NvFFMpegErrorText(got).toUtf8().constData());
        ++*creditsBack;
        return;
    }
    // Tagged with the input rate, not the converter's output rate: playing the resampled frames at
    // this rate is what produces the speed change.
    QueueConverted(m_convertBuffer.data(), got, format, rate, channels, true, out, creditsBack);
}

void CNvStreamingAudioOutput::QueueConverted(const uint8_t* data, int32_t frames, int32_t format, int32_t rate,
                                             int32_t channels, bool credit, std::vector<SEntry>* out,
                                             int32_t* creditsBack)
{
    const int32_t frameBytes = NvBytesPerAudioSample(format) * channels;
    // At speed 2 two input blocks fill one output block: the first credit stays with it, the
    // second goes back at once. At speed 0.5 one input block fills two, and only the first carries
    // the credit, the other 0. Credits are thus neither lost nor doubled.
    if (credit) {
        // A block carries at most one credit: a second one that meets it while it fills goes back.
        if (m_fillingCredit)
            ++*creditsBack;
        else
            m_fillingCredit = true;
        credit = false;
    }
    int32_t done = 0;
    do {
        if (!m_filling) {
            if (NV_FAILED(m_allocator->AllocateAudioSamples(format, rate, kBlockFrames, channels,
                                                          m_filling.ReleaseAndGetAddressOf())) ||
                !m_filling) {
                // The remaining frames of this call are dropped, and with them the credit that was
                // waiting for the block.
                NvError() << "Failed to allocate audio samples for the remapped preview!";
                m_filling.Reset();
                if (m_fillingCredit)
                    ++*creditsBack;
                m_fillingCredit = false;
                return;
            }
            m_fillingFrames = 0;
        }
        SNvAudioSamplesPlanes planes{};
        m_filling->GetPlanes(&planes);
        // Frames that do not complete a block stay in m_filling for the next call. With 700 frames
        // already there and 512 new ones, 324 complete the block and 188 start the next.
        const int32_t take = std::min(frames - done, kBlockFrames - m_fillingFrames);
        if (take > 0)
            std::memcpy(planes.planes[0] + size_t(m_fillingFrames) * size_t(frameBytes),
                        data + size_t(done) * size_t(frameBytes), size_t(take) * size_t(frameBytes));
        m_fillingFrames += std::max(take, 0);
        done += std::max(take, 0);
        if (m_fillingFrames == kBlockFrames) {
            m_filling->SetActualSampleCount(kBlockFrames);
            m_filling->SetStreamTime(m_fillingTime);
            SEntry entry;
            entry.block = std::move(m_filling);
            entry.streamTime = m_fillingTime;
            entry.credits = m_fillingCredit ? 1 : 0;
            out->push_back(std::move(entry));
            // At 48000 Hz the next block starts about 21.3 ms later.
            m_fillingTime += NvAudioSamplesToUs(kBlockFrames, rate);
            m_fillingCredit = false;
            m_fillingFrames = 0;
        }
    } while (done < frames);
}

// ---- the audio thread ------------------------------------------------------------------------

int64_t CNvStreamingAudioOutput::ElapsedMsLocked() const
{
    // Nanoseconds to ms, counted from the reference taken at the start; subtracting a negative
    // base adds the owner's head start.
    return (m_clock() - m_clockReference) / 1000000 - m_clockBase;
}

int32_t CNvStreamingAudioOutput::DeviceRate() const
{
    const int32_t rate = m_device ? m_device->GetFormat().sampleRate : 0;
    return rate > 0 ? rate : m_sampleRate;
}

// Swaps the queue out so that blocks are released and the owner is called without the lock. The
// lock is held again on return, but flags and queue may have changed meanwhile, so callers must
// look at them again.
void CNvStreamingAudioOutput::FlushQueue(std::unique_lock<std::mutex>& lock)
{
    int32_t credits = 0;
    for (const SEntry& entry : m_queue)
        credits += entry.credits;
    std::deque<SEntry> dropped;
    dropped.swap(m_queue);
    lock.unlock();
    dropped.clear();
    ReturnCredits(credits);
    lock.lock();
}

// Touches the device, so it is called with m_mutex released. Without `release` the object stays
// and can be opened again at the same rate.
void CNvStreamingAudioOutput::CloseDevice(bool release)
{
    if (m_device && m_device->GetState() != NV_AUDIO_OUTPUT_STATE_CLOSED) {
        m_device->Close();
        NvDebug() << "Audio output stopped.";
    }
    if (release)
        m_device.Reset();
}

// Entered and left with the lock held, though it is released while blocks are dropped and the
// device is closed. With `releaseDevice` the device object goes as well, even if playback was
// already stopped.
void CNvStreamingAudioOutput::ResetLocked(std::unique_lock<std::mutex>& lock, bool releaseDevice)
{
    if (!m_stopped) {
        FlushQueue(lock);
        m_periodFill = 0;
        m_leftoverFill = 0;
        m_sampleRate = 44100;
        m_remap.Reset();
        m_clockBase = 0;
        m_clockOffset = 0;
        m_startStreamTime = 0;
        m_clockChanged = true;
        m_stopped = true;
        m_firstPeriodWritten = false;
        m_lateCorrectionEnabled = false;
        m_lateCorrectionPending = false;
        lock.unlock();
        if (m_device && m_device->GetState() != NV_AUDIO_OUTPUT_STATE_CLOSED)
            m_device->Close();
        lock.lock();
    }
    if (releaseDevice) {
        lock.unlock();
        CloseDevice(true);
        lock.lock();
    }
}

void CNvStreamingAudioOutput::run()
{
    if (!m_info)
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    int32_t attempts = 0;
    while (!m_quit) {
        // Tested before m_stopped, because StopPlayback may ask an already stopped thread to
        // release the device and waits for the answer.
        if (m_resetRequested) {
            ResetLocked(lock, m_releaseOnReset);
            m_resetRequested = false;
            m_releaseOnReset = false;
            attempts = 0;
            m_stopHandshake.Set();
            continue;
        }
        if (m_stopped) {
            m_cond.wait(lock);
            continue;
        }
        if (attempts >= 2) {
            // The device could not be opened twice: this playback's audio is given up.
            FlushQueue(lock);
            // FlushQueue released the lock, and a quit or stop notified in that gap would be
            // missed by the wait. Later blocks that wake the thread are flushed on the next pass,
            // so their credits keep flowing back.
            if (!m_quit && !m_resetRequested)
                m_cond.wait(lock);
            continue;
        }
        const int32_t rate = m_sampleRate;
        // Creating and opening a device can take long, so pushes and control calls are not blocked
        // meanwhile.
        lock.unlock();
        const bool ready = EnsureAudioOutput(rate);
        lock.lock();
        if (!ready) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            lock.lock();
            ++attempts;
            // After the second failure no first period will come, so the owner is woken here
            // instead of being left waiting for it.
            if (attempts >= 2 && !m_firstPeriodWritten) {
                lock.unlock();
                if (m_owner)
                    m_owner->WakeUp();
                lock.lock();
            }
            FlushQueue(lock);
            continue;
        }
        attempts = 0;
        if (m_queue.empty() && !m_clockChanged) {
            m_cond.wait(lock);
            continue;
        }
        // With a clock change pending, WritePeriod is still called: a full period may be waiting
        // for its play time. The short sleep keeps the loop from spinning when there is none.
        if (m_queue.empty()) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lock.lock();
        }
        WritePeriod(lock);
    }
    ResetLocked(lock, false);
    lock.unlock();
    CloseDevice(true);
    m_period.clear();
    m_period.shrink_to_fit();
    m_leftover.clear();
    m_leftover.shrink_to_fit();
    m_silence.clear();
    m_silence.shrink_to_fit();
    m_periodFill = m_leftoverFill = m_silenceFrames = 0;
}

bool CNvStreamingAudioOutput::EnsureAudioOutput(int32_t rate)
{
    // A device is tied to its sample rate: a playback at another rate gets a new one, while a
    // device closed by a stop is opened again. If Open() fails the object is kept, so the next
    // attempt only opens it again.
    if (!m_device || m_device->GetFormat().sampleRate != rate) {
        CloseDevice(true);
        if (!m_factory) {
            NvCreateAudioOutputFactory(m_factory.ReleaseAndGetAddressOf());
            if (!m_factory) {
                NvError() << "Failed to create audio output factory!";
                return false;
            }
        }
        SNvAudioOutputFormat format = m_deviceFormat;
        format.sampleRate = rate;
        if (NV_FAILED(m_factory->CreateAudioOutput(format, m_device.ReleaseAndGetAddressOf())) || !m_device) {
            m_device.Reset();
            NvError() << "CreateAudioOutput() failed!";
            return false;
        }
    } else if (m_device->GetState() != NV_AUDIO_OUTPUT_STATE_CLOSED) {
        return true;
    }
    if (!m_device->Open()) {
        NvError() << "Failed to start audio output, errno=" << m_device->GetLastError();
        return false;
    }
    NvDebugF("Audio output started. sample rate=%d, period size=%d", rate, m_device->GetPeriodBytes());
    m_device->SetVolume(1.0f);
    return true;
}

void CNvStreamingAudioOutput::WritePeriod(std::unique_lock<std::mutex>& lock)
{
    lock.unlock();
    const int32_t periodBytes = m_device ? m_device->GetPeriodBytes() : 0;
    lock.lock();
    const int32_t periodFrames = m_bytesPerFrame > 0 ? periodBytes / m_bytesPerFrame : 0;
    if (periodFrames <= 0)
        return;
    const size_t bytes = size_t(periodFrames) * size_t(m_bytesPerFrame);
    // A new period size discards a partly filled period, since its fill was counted for the old
    // buffer.
    if (m_period.size() != bytes) {
        m_period.assign(bytes, 0);
        m_periodFill = 0;
    }
    if (m_leftover.size() < size_t(kBlockFrames) * size_t(m_bytesPerFrame))
        m_leftover.assign(size_t(kBlockFrames) * size_t(m_bytesPerFrame), 0);
    if (m_silenceFrames < periodFrames) {
        m_silence.assign(bytes, 0);
        m_silenceFrames = periodFrames;
    }

    // A partial period stays in the buffer with its fill count, and the next call goes on from
    // there. So does a full period when a return below comes before the write.
    if (!FillPeriod(lock, periodFrames))
        return;

    bool first = false;
    // The owner is woken as soon as the first period is full, before it is paced and written, and
    // without the lock.
    if (!m_firstPeriodWritten) {
        m_firstPeriodWritten = true;
        first = true;
        lock.unlock();
        if (m_owner)
            m_owner->WakeUp();
        lock.lock();
    }

    const int64_t elapsed = ElapsedMsLocked();
    // Under a remap the blocks carry remapped times, so the start has to be remapped too before
    // the two are subtracted.
    const int64_t start = m_remap ? m_remap->Remap(m_startStreamTime) : m_startStreamTime;
    const int64_t pts = int64_t(std::llround(double(m_periodTime - start) / 1000.0));
    const int64_t clock = pts + m_clockOffset;

    // Late means due before now. With offset 300, clock 1000 and elapsed 1030 the delay is 30 and
    // the offset becomes 380; the same period is then due at 1080, 50 ms ahead. It stays in the
    // buffer and is paced on the next call.
    if (clock < elapsed && m_lateCorrectionEnabled && !first) {
        NvError() << "Audio delay! pts=" << clock << " clock=" << elapsed;
        const int64_t delay = elapsed - clock;
        m_clockOffset += delay + 50;
        const int64_t offset = m_clockOffset;
        m_clockChanged = true;
        lock.unlock();
        if (m_owner) {
            m_owner->NotifyAudioDelay(delay);
            m_owner->RaiseOffset(offset);
        }
        lock.lock();
        return;
    }

    if (m_clockChanged && !WaitForPlayTime(lock, clock, periodFrames))
        return;

    int64_t written = 0;
    const int64_t total = int64_t(bytes);
    while (written < total) {
        lock.unlock();
        const int64_t n = m_device->Write(m_period.data() + written, total - written);
        lock.lock();
        // The period is given up, and the changed flag has the next one paced anew, since what the
        // device still plays is no longer known.
        if (n < 0) {
            NvError() << "Failed to write data to audio output!";
            m_periodFill = 0;
            m_clockChanged = true;
            return;
        }
        written += n;
        if (written >= total)
            break;
        // The device took only part, so it gets up to 5 ms to make room. A notification ends the
        // wait early, which lets a stop or quit drop the rest of the period.
        m_cond.wait_for(lock, std::chrono::milliseconds(5));
        if (m_resetRequested || m_quit) {
            m_periodFill = 0;
            return;
        }
    }
    m_periodFill = 0;
}

bool CNvStreamingAudioOutput::FillPeriod(std::unique_lock<std::mutex>& lock, int32_t frames)
{
    const size_t frameBytes = size_t(m_bytesPerFrame);
    const int32_t rate = DeviceRate();
    // The rest of an earlier block goes first to keep the samples in order. With periods of 480
    // frames and a block of 1024, the periods take 480, then 480, then the last 64 followed by 416
    // of the next block.
    if (m_periodFill == 0 && m_leftoverFill > 0) {
        const int32_t take = std::min(m_leftoverFill, frames);
        std::memcpy(m_period.data(), m_leftover.data(), size_t(take) * frameBytes);
        m_periodTime = m_leftoverTime;
        m_periodFill = take;
        m_leftoverFill -= take;
        if (m_leftoverFill > 0)
            std::memmove(m_leftover.data(), m_leftover.data() + size_t(take) * frameBytes,
                         size_t(m_leftoverFill) * frameBytes);
        m_leftoverTime += NvAudioSamplesToUs(take, rate);
    }
    while (m_periodFill < frames) {
        if (m_queue.empty())
            return false;
        SEntry entry = std::move(m_queue.front());
        m_queue.pop_front();
        // The copy runs without the lock: the entry has left the queue, and the period and
        // leftover buffers are used by this thread alone.
        lock.unlock();
        SNvAudioSamplesPlanes planes{};
        entry.block->GetPlanes(&planes);
        const int32_t available = std::max(entry.block->GetActualSampleCount(), 0);
        const int32_t take = std::min(frames - m_periodFill, available);
        if (take > 0) {
            // A period's time is that of its first sample; later blocks in the same period do not
            // change it.
            if (m_periodFill == 0)
                m_periodTime = entry.streamTime;
            std::memcpy(m_period.data() + size_t(m_periodFill) * frameBytes, planes.planes[0],
                        size_t(take) * frameBytes);
            m_periodFill += take;
        }
        // The rest waits in the leftover buffer (empty here: a period is only refilled from the
        // queue once the leftover has gone into it); anything beyond one block is not kept.
        const int32_t rest = std::min(available - std::max(take, 0), kBlockFrames);
        if (rest > 0) {
            std::memcpy(m_leftover.data(), planes.planes[0] + size_t(take) * frameBytes, size_t(rest) * frameBytes);
            m_leftoverFill = rest;
            m_leftoverTime = entry.streamTime + NvAudioSamplesToUs(take, rate);
        }
        // The credit goes back once the samples are copied, before they are heard and even if part
        // of them still waits in the leftover buffer.
        ReturnCredits(entry.credits);
        entry.block.Reset();
        lock.lock();
    }
    return true;
}

int64_t CNvStreamingAudioOutput::WriteSilence(std::unique_lock<std::mutex>& lock, int32_t frames)
{
    frames = std::min(frames, m_silenceFrames);
    if (frames <= 0)
        return 0;
    lock.unlock();
    const int64_t n = m_device->Write(m_silence.data(), int64_t(frames) * m_bytesPerFrame);
    lock.lock();
    return n;
}

bool CNvStreamingAudioOutput::PacingPause(std::unique_lock<std::mutex>& lock)
{
    m_waitingInPacing = true;
    // A spurious wake-up also counts as woken. It costs only another pass through WritePeriod,
    // which computes the target again and keeps the period.
    const bool woken = m_cond.wait_for(lock, std::chrono::milliseconds(1)) == std::cv_status::no_timeout;
    m_waitingInPacing = false;
    return woken;
}

// Returns true when the period may be written now. False means stop, device error or an outdated
// target; m_clockChanged then stays set, so a period that is kept comes back here with a fresh
// target. Until SyncClockOffset enables late correction, the loop cannot return true.
bool CNvStreamingAudioOutput::WaitForPlayTime(std::unique_lock<std::mutex>& lock, int64_t targetMs,
                                              int32_t periodFrames)
{
    const int64_t rate = DeviceRate();
    // Length of a period in ms, rounded to nearest: 480 frames at 44100 Hz give (480000 + 22050) /
    // 44100 = 11.
    const int64_t p = periodFrames > 0 && rate > 0 ? (int64_t(periodFrames) * 1000 + rate / 2) / rate : 0;
    for (;;) {
        if (m_resetRequested || m_quit)
            return false;
        const int64_t elapsed = ElapsedMsLocked();
        lock.unlock();
        const int64_t queuedBytes = m_device->GetQueuedBytes();
        const int64_t deviceFrameBytes = NvAudioOutputFrameBytes(m_device->GetFormat());
        lock.lock();
        const int64_t q = queuedBytes > 0 && deviceFrameBytes > 0 && rate > 0
                              ? ((queuedBytes / deviceFrameBytes) * 1000 + rate / 2) / rate
                              : 0;
        if (m_lateCorrectionPending && m_lateCorrectionEnabled) {
            m_lateCorrectionPending = false;
            return false;
        }
        // Audio already in the device reaches past the target, so more silence would only add
        // delay: the period goes out at once. Clearing the flag lets the following periods be
        // written without pacing.
        if (targetMs < elapsed + q && m_lateCorrectionEnabled) {
            m_clockChanged = false;
            return true;
        }
        // Time between the end of what the device has queued and the target: target 1300, elapsed
        // 1200 and 20 ms queued leave 80.
        const int64_t r = targetMs - q - elapsed;
        if (r <= p && m_lateCorrectionEnabled) {
            const int64_t n = WriteSilence(lock, int32_t((rate * (p - r) + 500) / 1000));
            if (n > 0) {
                m_clockChanged = false;
                return true;
            }
            if (n < 0)
                return false;
            if (PacingPause(lock))
                return false;
            continue;
        }
        int64_t n = 0;
        // While the target is far off, a full period of silence is added whenever less than one is
        // queued, so that the device does not run dry. If the device took nothing, the loop pauses
        // instead of spinning.
        if (q < p) {
            n = WriteSilence(lock, periodFrames);
            if (n < 0)
                return false;
        }
        if (n == 0 && PacingPause(lock))
            return false;
    }
}
