/*
 * Turns a raw 16-bit sample file into timed audio blocks and back. A writer opens the file in
 * StartWriting, appends one block per WriteAudioSamples call and reports late errors in
 * FlushWriter. A reader takes rate and channel count from its options, because the file itself
 * doesn't record them, and then moves m_position through the file in whole frames. In reverse,
 * m_position marks the start of the loaded part while m_bufferOffset walks through a
 * frame-reversed copy of it. A reverse reader needs a Seek before its first read, since the
 * initial position of 0 already means the end there.
 */
#include "engine/output/nv_pcm_file.h"

#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_audio_sample_utils.h"
#include "engine/media/readers/nv_av_file_info.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kBlockFrames = 1024;

// Converts a frame count to stream time by changing the time base from 1/rate to 1/1000000 second:
// 480 frames at 48000 Hz become 10000. The rate must be above zero, so callers check it first or
// run only after Open has accepted it.
int64_t FramesToMicroseconds(int64_t frames, int32_t rate)
{
    return NvRescaleQ(frames, SNvRational{1, rate}, SNvRational{1, 1000000});
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Blocks

CNvByteArrayAudioSamples::CNvByteArrayAudioSamples(int32_t sampleFormat, int32_t sampleRate,
                                                   int32_t channelCount, int32_t count,
                                                   const CNvByteArray& bytes, int32_t offset)
    : m_bytes(bytes), m_offset(offset)
{
    m_sampleFormat = sampleFormat;
    m_sampleRate = sampleRate;
    m_channelCount = channelCount;
    // The capacity fixes how many bytes GetPlanes later cuts out of the shared array, while the
    // actual count decides the plane size it reports. Both start out equal.
    m_capacity = count;
    m_actualSampleCount = count;
}

NvResult CNvByteArrayAudioSamples::GetPlanes(SNvAudioSamplesPlanes* out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    // Cleared before the format check, so a caller that ignores the error finds a null plane
    // instead of an old pointer.
    std::memset(out, 0, sizeof(*out));
    if (NvIsPlanarAudioSampleFormat(m_sampleFormat)) {
        NvError() << "Can not support planar audio sample format for bytearray!";
        return NV_E_NULL_POINTER;
    }
    const int32_t count = GetActualSampleCount();
    const int32_t bytes = NvBytesPerAudioSample(m_sampleFormat) * count * m_channelCount;
    // m_owned is tested and set under the exclusive lock, so two consumers asking at the same time
    // can't both cut the window. A second cut would use the offset already reset to 0.
    std::unique_lock<std::shared_mutex> lock(m_lock);
    if (!m_owned) {
        // Only this block's window is copied out of the shared part, so the block keeps its
        // samples whatever the reader loads next and a consumer may write into them.
        const int32_t capacityBytes = NvBytesPerAudioSample(m_sampleFormat) * m_capacity * m_channelCount;
        m_bytes = m_bytes.mid(m_offset, capacityBytes);
        // When the window covers the whole array, as it does for blocks from ReadForwards, mid may
        // return data that is still shared. The detach forces a private copy in that case too.
        m_bytes.detach();
        m_offset = 0;
        m_owned = true;
    }
    out->planes[0] = reinterpret_cast<uint8_t*>(m_bytes.data()) + m_offset;
    out->planeSize = bytes;
    return NV_NOERROR;
}

// ---------------------------------------------------------------------------------------------
// Writer

CNvPCMFileWriter::CNvPCMFileWriter(const CNvString& path, const CNvFileWriterOptions& options)
    : m_options(options), m_path(path)
{
}

CNvPCMFileWriter::~CNvPCMFileWriter()
{
    // Covers a writer released without FlushWriter. Nothing can be returned from here, so only
    // FlushWriter tells the caller about an error at closing.
    if (m_file.isOpen())
        m_file.close();
}

NvResult CNvPCMFileWriter::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvAVFileWriter)
        return GetInterface(static_cast<INvAVFileWriter*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

// The format is appended to whatever the list already holds. It has to match the two bytes per
// sample that the reader's FrameBytes assumes.
void CNvPCMFileWriter::GetSupportedAudioSampleFormats(CNvVector<int32_t>* formats)
{
    if (formats)
        formats->append(NV_SAMPLEFMT_S16);
}

void CNvPCMFileWriter::GetSupportedAudioChannelCounts(CNvVector<int32_t>* counts)
{
    if (counts) {
        counts->append(1);
        counts->append(2);
    }
}

// A repeated call while the file is open keeps what has been written. After FlushWriter has closed
// the file, a new call truncates it and starts from nothing.
NvResult CNvPCMFileWriter::StartWriting()
{
    if (m_file.isOpen())
        return NV_NOERROR;
    m_file.setFileName(m_path);
    // Unbuffered, so a failing write shows at the write itself.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        NvError() << "open file error :" << m_path;
        return NV_E_FILE_OPEN_FAILED;
    }
    return NV_NOERROR;
}

// Uses only blocks[0], as there is one audio stream, and ignores the times. Samples land in call
// order, so blocks must arrive in stream order without gaps; the reader derives its times from
// byte positions alone.
NvResult CNvPCMFileWriter::WriteAudioSamples(INvAudioSamples* const* blocks, const int64_t*)
{
    if (!blocks)
        return NV_E_FAIL;
    if (!m_file.isOpen()) {
        NvError() << " file is not open!!";
        return NV_E_FAIL;
    }
    INvAudioSamples* block = blocks[0];
    if (!block)
        return NV_E_NULL_POINTER;
    SNvAudioSamplesPlanes planes = {};
    if (NV_FAILED(block->GetPlanes(&planes)) || !planes.planes[0])
        return NV_E_FAIL;
    // The block's samples, not its whole allocation: a host block's plane is rounded up.
    const int64_t bytes = int64_t(NvBytesPerAudioSample(block->GetSampleFormat())) *
                          block->GetActualSampleCount() * block->GetChannelCount();
    const int64_t written = m_file.write(reinterpret_cast<const char*>(planes.planes[0]), bytes);
    if (written != bytes) {
        // A full disk must not pass as a complete cache: the reversed audio would be cut or shifted.
        NvError() << "Failed to write pcm cache " << m_path << ", written " << written << " of " << bytes;
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

NvResult CNvPCMFileWriter::FlushWriter()
{
    if (m_file.isOpen()) {
        const bool flushed = m_file.flush();
        m_file.close();
        // The error is read after close, so a failure while closing counts as well as a failed
        // flush. A second call finds the file closed and succeeds.
        if (!flushed || m_file.error() != QFileDevice::NoError) {
            NvError() << "Failed to write pcm cache " << m_path;
            return NV_E_FAIL;
        }
    }
    return NV_NOERROR;
}

bool NvCreatePCMFileWriter(const CNvString& path, const CNvFileWriterOptions& options, int32_t,
                           INvAVFileWriter** out)
{
    if (!out)
        return false;
    *out = new CNvPCMFileWriter(path, options);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Reader

CNvPCMFileReader::CNvPCMFileReader(const CNvString& path) : m_path(path) {}

NvResult CNvPCMFileReader::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvAudioFileReader)
        return GetInterface(static_cast<INvAudioFileReader*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

// Validates the options before touching the file, because FrameBytes is a divisor below and a
// channel count of 0 would divide by zero. m_opened is set last, so Seek and ReadSamples refuse to
// work until everything they need is known.
bool CNvPCMFileReader::Open(const CNvFileWriterOptions& options)
{
    m_sampleRate = options.value(QString::fromLatin1(NV_CONVERT_OPTION_AUDIO_SAMPLERATE)).ToInt();
    m_channelCount = options.value(QString::fromLatin1(NV_CONVERT_OPTION_AUDIO_CHANNEL)).ToInt();
    if (m_sampleRate <= 0 || m_channelCount <= 0 || m_channelCount > NV_MAX_AUDIO_CHANNELS) {
        NvError() << "Pcm file sample rate or channel count is invalid!";
        return false;
    }
    m_reverse = options.value(QString::fromLatin1(NV_CONVERT_OPTION_REVERSE_CACHE_AUDIO)).ToBool();
    if (!m_file.isOpen()) {
        m_file.setFileName(m_path);
        if (!m_file.open(QIODevice::ReadOnly)) {
            NvError() << "open file error :" << m_path;
            return false;
        }
    }
    m_sampleFormat = NV_SAMPLEFMT_S16;
    // The division drops a trailing part frame: a stereo file of 4098 bytes has 4098 / 4 = 1024
    // frames, and the last 2 bytes are left out.
    m_frameCount = m_file.size() / FrameBytes();
    m_opened = true;
    return true;
}

NvResult CNvPCMFileReader::GetStreamInfo(SNvAudioStreamInfo* out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    // This may be called on a reader that failed to open, where the rate can still be 0. The
    // duration is then 0, and decoderAvailable tells the caller that nothing can be read.
    out->duration = m_sampleRate > 0 ? FramesToMicroseconds(m_frameCount, m_sampleRate) : 0;
    out->sampleRate = m_sampleRate;
    out->channelCount = m_channelCount;
    out->decoderAvailable = m_opened;
    return NV_NOERROR;
}

// Times outside the file are clamped to its start or end. In reverse, time counts back from the
// end: with 384000 usable bytes of 48000 Hz stereo, 500000 microseconds are 24000 frames or 96000
// bytes, so m_position becomes 288000.
NvResult CNvPCMFileReader::Seek(int64_t time, int32_t)
{
    if (!m_opened)
        return NV_E_FAIL;
    const int64_t frames = std::clamp<int64_t>(
        NvRescaleQ(std::max<int64_t>(time, 0), SNvRational{1, 1000000}, SNvRational{1, m_sampleRate}), 0,
        m_frameCount);
    const int64_t bytes = frames * FrameBytes();
    m_position = m_reverse ? UsableBytes() - bytes : bytes;
    // Emptying the buffer forces the next backward read to load from the new position. Without
    // this it would go on serving frames from the old one.
    m_bufferOffset = 0;
    m_bufferFill = 0;
    return NV_NOERROR;
}

NvResult CNvPCMFileReader::ReadSamples(INvAudioSamples** out, int32_t)
{
    if (!out)
        return NV_E_FAIL;
    *out = nullptr;
    if (!m_opened)
        return NV_E_FAIL;
    return m_reverse ? ReadBackwards(out) : ReadForwards(out);
}

// Serves blocks from a reversed part of the file and loads the next lower part once the buffer is
// used up. Only the order of frames is reversed; the channels inside a frame keep their order, so
// left and right don't swap.
NvResult CNvPCMFileReader::ReadBackwards(INvAudioSamples** out)
{
    const int32_t frameBytes = FrameBytes();
    if (m_bufferFill - m_bufferOffset <= 0) {
        if (m_position <= 0)
            return NV_E_END_OF_STREAM;
        // Parts start on frame boundaries counted from the file's start, so every part holds whole
        // frames whatever the file's length.
        int64_t start = std::max<int64_t>(0, m_position - NV_PCM_READER_BUFFER_BYTES);
        // With 6 channels a frame has 12 bytes. From position 1200000 the start is first 675712,
        // which is 4 bytes past a frame boundary, so it moves down to 675708 and the part grows to
        // 524292 bytes, slightly over the buffer constant.
        start -= start % frameBytes;
        const int64_t length = m_position - start;
        CNvByteArray part(int(length), Qt::Uninitialized);
        if (!m_file.seek(start) || m_file.read(part.data(), length) != length) {
            NvError() << "Failed to read pcm cache " << m_path;
            // After a failed read, further calls report the end of the stream until a Seek sets a
            // new position.
            m_position = 0;
            return NV_E_FAIL;
        }
        m_position = start;
        // A fresh array: blocks handed out before keep the previous one.
        m_buffer = CNvByteArray(int(length), Qt::Uninitialized);
        const int64_t frames = length / frameBytes;
        const char* source = part.constData();
        char* target = m_buffer.data();
        for (int64_t i = 0; i < frames; ++i)
            std::memcpy(target + i * frameBytes, source + (frames - 1 - i) * frameBytes, size_t(frameBytes));
        m_bufferOffset = 0;
        m_bufferFill = int32_t(frames * frameBytes);
    }
    // The last block of a part can be short, because a block never spans two parts: 43691 frames
    // give 42 full blocks and one of 683.
    const int32_t count = std::min<int32_t>(kBlockFrames, (m_bufferFill - m_bufferOffset) / frameBytes);
    // Counts the bytes already delivered from the file's end. After the seek described at Seek,
    // the load covers bytes 0 to 288000, so 384000 - 0 - 288000 + 0 = 96000 bytes, which is again
    // 500000 microseconds.
    const int64_t consumed = std::max<int64_t>(0, UsableBytes() - m_position - m_bufferFill + m_bufferOffset);
    const int64_t time = FramesToMicroseconds(consumed / frameBytes, m_sampleRate);
    auto* block = new CNvByteArrayAudioSamples(m_sampleFormat, m_sampleRate, m_channelCount, count, m_buffer,
                                               m_bufferOffset);
    block->SetStreamTime(time);
    m_bufferOffset += count * frameBytes;
    *out = block;
    return NV_NOERROR;
}

// Reads one block straight from the file without m_buffer. A file of 2500 frames yields blocks of
// 1024, 1024 and 452 frames.
NvResult CNvPCMFileReader::ReadForwards(INvAudioSamples** out)
{
    const int32_t frameBytes = FrameBytes();
    const int64_t remaining = UsableBytes() - m_position;
    if (remaining <= 0)
        return NV_E_END_OF_STREAM;
    const int64_t length = std::min<int64_t>(remaining, int64_t(kBlockFrames) * frameBytes);
    CNvByteArray bytes(int(length), Qt::Uninitialized);
    if (!m_file.seek(m_position) || m_file.read(bytes.data(), length) != length) {
        NvError() << "Failed to read pcm cache " << m_path;
        return NV_E_FAIL;
    }
    const int64_t time = FramesToMicroseconds(m_position / frameBytes, m_sampleRate);
    // The position advances only after a complete read and after the time was taken from it, so a
    // failed call leaves it unchanged, unlike ReadBackwards.
    m_position += length;
    auto* block = new CNvByteArrayAudioSamples(m_sampleFormat, m_sampleRate, m_channelCount,
                                               int32_t(length / frameBytes), bytes, 0);
    block->SetStreamTime(time);
    *out = block;
    return NV_NOERROR;
}

bool NvCreatePCMFileReader(const CNvString& path, const CNvFileWriterOptions& options, INvAudioFileReader** out)
{
    if (!out)
        return false;
    auto* reader = new CNvPCMFileReader(path);
    reader->Open(options);
    *out = reader;
    return true;
}
