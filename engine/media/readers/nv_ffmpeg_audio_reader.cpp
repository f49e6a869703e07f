#include "engine/media/readers/nv_ffmpeg_audio_reader.h"

#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_ffmpeg_frames.h"
#include "engine/media/readers/nv_custom_ffmpeg_io.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"
#include "engine/media/readers/nv_ffmpeg_utils.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr AVRational kMicroseconds = {1, AV_TIME_BASE};
constexpr int kErrorBatchLimit = 31;

bool IsMatroska(const AVFormatContext* demuxer)
{
    return demuxer && demuxer->iformat && demuxer->iformat->name &&
           std::strstr(demuxer->iformat->name, "matroska");
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Factory

NvResult CNvFFmpegAudioReaderFactory::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvAudioFileReaderFactory)
        return GetInterface(static_cast<INvAudioFileReaderFactory*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

NvResult CNvFFmpegAudioReaderFactory::CreateReader(const CNvString& path, const SNvAVFileInfo* fileInfo,
                                                   int32_t streamIndex, INvAudioFileReader** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    CNvFFmpegAudioReader* reader = new CNvFFmpegAudioReader();
    if (!reader->Open(path, fileInfo, streamIndex, m_manager)) {
        reader->Release();
        return NV_E_FAIL;
    }
    *out = reader;
    return NV_NOERROR;
}

NvResult NvCreateFFmpegAudioReaderFactory(CNvWebReaderManager* manager, INvAudioFileReaderFactory** out)
{
    if (!out)
        return NV_E_INVALID_ARGUMENT;
    *out = nullptr;
    *out = new CNvFFmpegAudioReaderFactory(manager);
    return NV_NOERROR;
}

// ---------------------------------------------------------------------------------------------
// Reader

CNvFFmpegAudioReader::~CNvFFmpegAudioReader()
{
    Close();
}

NvResult CNvFFmpegAudioReader::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvAudioFileReader)
        return GetInterface(static_cast<INvAudioFileReader*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

int32_t CNvFFmpegAudioReader::SelectedStreamIndex() const
{
    return m_stream ? m_stream->index : -1;
}

bool CNvFFmpegAudioReader::Open(const CNvString& path, const SNvAVFileInfo* fileInfo, int32_t streamIndex,
                                CNvWebReaderManager* manager)
{
    if (fileInfo && fileInfo->audioStreamCount == 0) {
        NvError() << path << " doesn't contain an audio stream!";
        return false;
    }
    if (!NvOpenReaderDemuxer(path, manager, &m_io, &m_demuxer))
        return false;
    m_path = path;
    m_openStreamIndex = streamIndex;
    m_manager = manager;

    // The stream's own length serves the reader's seeks and its stream information: a length
    // guessed from the bit rate is measured first (the probe measures it the same way).
    if (!NvIsWebMediaPath(path))
        NvMeasureGuessedDurations(m_demuxer);
    const int32_t kind = NvMediaKindFromExtension(path);
    bool gathered = false;
    if (m_demuxer->nb_streams == 0 || IsMatroska(m_demuxer) || NvDemuxerAddsStreamsWhileReading(m_demuxer) ||
        !NvValidateAVStreams(m_demuxer, kind, false, true, nullptr)) {
        const int found = avformat_find_stream_info(m_demuxer, nullptr);
        if (found < 0) {
            NvError() << "avformat_find_stream_info() failed for " << path << " due to "
                      << NvFFMpegErrorText(found);
            Close();
            return false;
        }
        gathered = true;
        if (!NvValidateAVStreams(m_demuxer, kind, false, true, nullptr)) {
            NvError() << path << " is not a valid media file";
            Close();
            return false;
        }
    }
    if (fileInfo) {
        m_info = *fileInfo;
    } else {
        if (NvGetAVFileInfoFFMpeg(m_demuxer, gathered, path, kind, false, true, &m_info, nullptr) !=
            NV_NOERROR) {
            Close();
            return false;
        }
        // Without the stream-information pass the probe decodes the first audio frame straight from
        // the demuxer; rewind so that those packets are read again and no sound is lost.
        if (!gathered) {
            const int64_t start = m_demuxer->start_time != AV_NOPTS_VALUE ? m_demuxer->start_time : 0;
            av_seek_frame(m_demuxer, -1, start, AVSEEK_FLAG_BACKWARD);
        }
    }
    if (m_info.audioStreamCount == 0) {
        NvError() << path << " doesn't contain an audio stream!";
        Close();
        return false;
    }
    if (streamIndex >= m_info.audioStreamCount) {
        NvError() << "Select audio stream index(" << int(streamIndex)
                  << ") in invalid, fallback to default stream!";
        streamIndex = -1;
    }
    int32_t audioPosition = 0;
    for (unsigned i = 0; i < m_demuxer->nb_streams && !m_stream; ++i) {
        AVStream* stream = m_demuxer->streams[i];
        if (!stream->codecpar || stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        if (streamIndex < 0 ? avcodec_find_decoder(stream->codecpar->codec_id) != nullptr
                            : audioPosition == streamIndex)
            m_stream = stream;
        ++audioPosition;
    }
    if (!m_stream) {
        NvError() << path << " has no audio stream a decoder can read!";
        Close();
        return false;
    }
    m_startOffset = NvGetStreamStartOffset(m_stream);

    if (!OpenDecoder()) {
        Close();
        return false;
    }
    m_opened = true;
    return true;
}

bool CNvFFmpegAudioReader::OpenDecoder()
{
    const CNvString codecName = CNvString::fromUtf8(avcodec_get_name(m_stream->codecpar->codec_id));
    const AVCodec* codec = avcodec_find_decoder(m_stream->codecpar->codec_id);
    if (!codec) {
        NvError() << "Failed to find decoder for " << codecName;
        return false;
    }
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    if (!decoder) {
        NvError() << "Failed to allocate decoder context for " << codecName;
        return false;
    }
    int result = avcodec_parameters_to_context(decoder, m_stream->codecpar);
    if (result < 0) {
        NvError() << "avcodec_parameters_to_context() failed due to " << NvFFMpegErrorText(result);
        avcodec_free_context(&decoder);
        return false;
    }
    // With the stream's time base the decoder moves the time stamps of frames whose priming samples
    // it drops (MP3's encoder delay, Opus's pre-skip), so a frame's time is that of its first sample.
    decoder->pkt_timebase = m_stream->time_base;
    decoder->thread_count = 1;
    result = avcodec_open2(decoder, codec, nullptr);
    if (result < 0) {
        NvError() << "avcodec_open2() failed due to " << NvFFMpegErrorText(result);
        avcodec_free_context(&decoder);
        return false;
    }
    if (m_decoder)
        avcodec_free_context(&m_decoder);
    m_decoder = decoder;
    m_decoderFed = false;
    return true;
}

void CNvFFmpegAudioReader::FreeQueue()
{
    for (AVFrame*& frame : m_queue)
        av_frame_free(&frame);
    m_queue.clear();
}

void CNvFFmpegAudioReader::Close()
{
    FreeQueue();
    m_position = INT64_MIN;
    m_samplesOut = 0;
    m_draining = false;
    m_info = SNvAVFileInfo();
    if (m_decoder)
        avcodec_free_context(&m_decoder);
    m_stream = nullptr;
    if (m_demuxer)
        avformat_close_input(&m_demuxer);
    m_io.reset();
    m_path.clear();
    m_opened = false;
}

bool CNvFFmpegAudioReader::Reopen()
{
    const CNvString path = m_path;
    const SNvAVFileInfo info = m_info;
    const int32_t streamIndex = m_openStreamIndex;
    CNvWebReaderManager* manager = m_manager;
    const int64_t endTime = m_endTime;
    Close();
    const bool opened = Open(path, &info, streamIndex, manager);
    m_endTime = endTime;
    return opened;
}

bool CNvFFmpegAudioReader::IsOpened()
{
    return m_opened && m_info.audioStreamCount > 0;
}

NvResult CNvFFmpegAudioReader::GetStreamInfo(SNvAudioStreamInfo* out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = SNvAudioStreamInfo();
    if (!m_opened || !m_stream || !m_stream->codecpar)
        return NV_E_NOT_READY;
    if (m_stream->duration != AV_NOPTS_VALUE)
        out->duration = av_rescale_q(m_stream->duration, m_stream->time_base, kMicroseconds);
    else if (m_demuxer->duration != AV_NOPTS_VALUE)
        out->duration = m_demuxer->duration;
    out->sampleRate = m_stream->codecpar->sample_rate;
    out->channelCount = NvCodecParametersChannelCount(m_stream->codecpar);
    return NV_NOERROR;
}

std::deque<AVFrame*> CNvFFmpegAudioReader::SendAndReceive(const AVPacket* packet, bool* error)
{
    std::deque<AVFrame*> frames;
    *error = false;
    if (packet) {
        m_decoderFed = true;
        const int sent = avcodec_send_packet(m_decoder, packet);
        if (sent == AVERROR(EAGAIN)) {
            NvError() << "Encounter AVERROR(EAGAIN) for " << m_path;
        } else if (sent == AVERROR_EOF) {
            NvError() << "Encounter AVERROR(AVERROR_EOF) for " << m_path;
        } else if (sent < 0) {
            NvError() << "avcodec_send_packet() failed for " << m_path << " due to "
                      << NvFFMpegErrorText(sent);
            *error = true;
            return frames;
        }
    }
    for (;;) {
        AVFrame* frame = av_frame_alloc();
        if (!frame)
            break;
        const int received = avcodec_receive_frame(m_decoder, frame);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            av_frame_free(&frame);
            break;
        }
        if (received < 0) {
            NvError() << "avcodec_receive_frame() failed for " << m_path << " due to "
                      << NvFFMpegErrorText(received);
            av_frame_free(&frame);
            *error = true;
            break;
        }
        if (frame->nb_samples < 1)
            av_frame_free(&frame);
        else
            frames.push_back(frame);
    }
    return frames;
}

std::deque<AVFrame*> CNvFFmpegAudioReader::DecodeBatch()
{
    bool error = false;
    if (m_draining)
        return SendAndReceive(nullptr, &error);
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return {};
    int errors = 0;
    std::deque<AVFrame*> frames;
    for (;;) {
        const int read = av_read_frame(m_demuxer, packet);
        if (read < 0) {
            if (read != AVERROR_EOF)
                NvError() << "Failed to read packet of media file " << m_path << ":"
                          << NvFFMpegErrorText(read);
            if (m_decoder->codec->capabilities & AV_CODEC_CAP_DELAY) {
                avcodec_send_packet(m_decoder, nullptr);
                m_draining = true;
                frames = SendAndReceive(nullptr, &error);
            }
            break;
        }
        if (packet->stream_index != m_stream->index) {
            av_packet_unref(packet);
            continue;
        }
        frames = SendAndReceive(packet, &error);
        av_packet_unref(packet);
        if (!frames.empty())
            break;
        if (error && ++errors >= kErrorBatchLimit)
            break;
    }
    av_packet_free(&packet);
    return frames;
}

bool CNvFFmpegAudioReader::SeekStream(int32_t streamIndex, int64_t t)
{
    if (streamIndex >= int32_t(m_demuxer->nb_streams))
        return false;
    const AVStream* stream = streamIndex >= 0 ? m_demuxer->streams[streamIndex] : nullptr;
    const AVRational tb = stream ? stream->time_base : kMicroseconds;
    int64_t target = av_rescale_q(t, kMicroseconds, tb);
    int64_t duration = INT64_MIN;
    if (stream && stream->duration != AV_NOPTS_VALUE)
        duration = stream->duration;
    else if (m_demuxer->duration != AV_NOPTS_VALUE)
        duration = stream ? av_rescale_q(m_demuxer->duration, kMicroseconds, tb) : m_demuxer->duration;
    if (duration != INT64_MIN) {
        const int64_t halfSecond = stream ? tb.den / (int64_t(tb.num) * 2) : 500000;
        target = std::min(target, duration + av_rescale_q(m_startOffset, kMicroseconds, tb) - halfSecond);
    }
    // A stream may start before 0 (Opus in WebM starts at minus its pre-skip); a seek to its start must
    // reach its first packet rather than the first one at or after 0.
    int64_t start = stream ? stream->start_time : m_demuxer->start_time;
    if (start == AV_NOPTS_VALUE)
        start = 0;
    // The first packet may lie before the start too: the priming block of AAC in MP4 does.
    if (stream) {
        const AVIndexEntry* first = avformat_index_get_entry(const_cast<AVStream*>(stream), 0);
        if (first && first->timestamp != AV_NOPTS_VALUE)
            start = std::min(start, first->timestamp);
    }
    target = std::max<int64_t>(target, std::min<int64_t>(start, 0));
    int result = av_seek_frame(m_demuxer, streamIndex, target, AVSEEK_FLAG_BACKWARD);
    if (result < 0) {
        NvError() << "av_seek_frame() failed for " << m_path << " due to " << NvFFMpegErrorText(result);
        result = av_seek_frame(m_demuxer, streamIndex, target, 0);
        if (result < 0) {
            NvError() << "av_seek_frame() failed again without AVSEEK_FLAG_BACKWARD flag for " << m_path
                      << " due to " << NvFFMpegErrorText(result);
            return false;
        }
    }
    return true;
}

NvResult CNvFFmpegAudioReader::Seek(int64_t time, int32_t)
{
    if (!m_opened)
        return NV_E_NOT_READY;
    FreeQueue();
    m_position = INT64_MIN;
    m_samplesOut = 0;
    m_draining = false;
    const int64_t t = std::max<int64_t>(0, time + m_startOffset);
    // Some decoders drop the stream's priming samples once, when they are opened (Opus's pre-skip); a
    // flushed decoder would hand them out. A seek to the stream's start therefore begins with a fresh
    // decoder, so the start sounds as it does without a seek.
    const int64_t start = m_stream->start_time != AV_NOPTS_VALUE
                              ? av_rescale_q(m_stream->start_time, m_stream->time_base, kMicroseconds)
                              : 0;
    const bool toStart = t <= std::max<int64_t>(start, 0);
    const bool renewed = m_decoderFed && toStart && OpenDecoder();
    if (!renewed) // also when a new decoder could not be opened (logged): the old one goes on, flushed
        avcodec_flush_buffers(m_decoder);
    bool sought = false;
    // A seek to the start goes to the sound's own first packet (its priming block included: the
    // block after it is rebuilt from it). Matroska seeks on the default stream otherwise, which is
    // the video when there is one: its demuxer then drops every audio block before the video's
    // first picture, and Opus's first block (stamped before 0 for its pre-skip) would be lost.
    if (toStart)
        sought = SeekStream(m_stream->index, std::min<int64_t>(start, FirstPacketTime()));
    // Elsewhere the seek lands early by the decoder's lead, and the blocks that end before the
    // target are decoded and dropped, so the first block handed out sounds as it does in a reading
    // from the start.
    const int64_t wanted = std::min(t, LatestSeekTime());
    const int64_t early = toStart ? t : wanted - DecoderLead();
    if (!sought) {
        if (IsMatroska(m_demuxer))
            sought = SeekStream(-1, early);
        else
            sought = SeekStream(m_stream->index, early) || SeekStream(-1, early);
    }
    // A file cut short (no index, no footer: an MXF) refuses every seek by time, and its demuxer
    // counts time stamps itself, on from where the reading stands: it is opened again and read from
    // its start, the blocks before the target being decoded and dropped.
    if (!sought && !NvIsWebMediaPath(m_path)) {
        NvWarning() << "Seeking by time failed for " << m_path << ", reading it again from its start";
        sought = Reopen();
    }
    if (!sought)
        return NV_E_FAIL;
    m_queue = DecodeBatch();
    while (!toStart && !m_queue.empty()) {
        while (!m_queue.empty() && FrameEnd(m_queue.front()) <= wanted) {
            av_frame_free(&m_queue.front());
            m_queue.pop_front();
        }
        if (!m_queue.empty())
            break;
        m_queue = DecodeBatch();
    }
    if (m_queue.empty())
        return NV_E_END_OF_STREAM;
    m_position = FrameTime(m_queue.front(), t);
    return NV_NOERROR;
}

int64_t CNvFFmpegAudioReader::FirstPacketTime() const
{
    int64_t first = m_stream->start_time != AV_NOPTS_VALUE ? m_stream->start_time : 0;
    const AVIndexEntry* entry = avformat_index_get_entry(m_stream, 0);
    if (entry && entry->timestamp != AV_NOPTS_VALUE)
        first = std::min(first, entry->timestamp);
    return av_rescale_q(first, m_stream->time_base, kMicroseconds);
}

int64_t CNvFFmpegAudioReader::LatestSeekTime() const
{
    // As SeekStream clamps its target: half a second before the end.
    if (m_stream->duration != AV_NOPTS_VALUE)
        return av_rescale_q(m_stream->duration, m_stream->time_base, kMicroseconds) + m_startOffset - 500000;
    if (m_demuxer->duration != AV_NOPTS_VALUE)
        return m_demuxer->duration + m_startOffset - 500000;
    return INT64_MAX;
}

int64_t CNvFFmpegAudioReader::DecoderLead() const
{
    const AVCodecParameters* par = m_stream->codecpar;
    if (par->sample_rate <= 0)
        return 0;
    // One block (the overlap with the block before), or 2048 samples for a transform codec whose
    // blocks vary in length; none for plain samples. Then the codec's own pre-roll.
    int64_t samples = par->frame_size > 0 ? par->frame_size : 0;
    if (samples == 0 && av_get_exact_bits_per_sample(par->codec_id) == 0)
        samples = 2048;
    samples += std::max(0, par->seek_preroll);
    return av_rescale_q(samples, AVRational{1, par->sample_rate}, kMicroseconds);
}

int64_t CNvFFmpegAudioReader::FrameEnd(const AVFrame* frame) const
{
    const int64_t start = FrameTime(frame, INT64_MIN);
    if (start == INT64_MIN || m_decoder->sample_rate <= 0)
        return INT64_MAX;
    return start + av_rescale_q(frame->nb_samples, AVRational{1, m_decoder->sample_rate}, kMicroseconds);
}

int64_t CNvFFmpegAudioReader::FrameTime(const AVFrame* frame, int64_t fallback) const
{
    if (frame->pts != AV_NOPTS_VALUE)
        return av_rescale_q(frame->pts, m_stream->time_base, kMicroseconds);
    if (frame->pkt_dts != AV_NOPTS_VALUE)
        return av_rescale_q(frame->pkt_dts, m_stream->time_base, kMicroseconds);
    return fallback;
}

NvResult CNvFFmpegAudioReader::ReadSamples(INvAudioSamples** out, int32_t)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    if (!m_opened)
        return NV_E_NOT_READY;
    if (m_queue.empty()) {
        m_queue = DecodeBatch();
        if (m_queue.empty())
            return NV_E_END_OF_STREAM;
    }
    if (m_position == INT64_MIN) {
        // Without a seek the reader starts where the stream starts; the first frame's own time (as a
        // seek to 0 takes it) gives blocks the same times a seek to 0 would give them.
        int64_t start = m_startOffset;
        if (m_stream->start_time != AV_NOPTS_VALUE)
            start = std::max<int64_t>(start,
                                      av_rescale_q(m_stream->start_time, m_stream->time_base, kMicroseconds));
        m_position = FrameTime(m_queue.front(), start);
    }
    AVFrame* frame = m_queue.front();
    m_queue.pop_front();
    const int64_t elapsed =
        m_decoder->sample_rate > 0
            ? av_rescale_q(m_samplesOut, AVRational{1, m_decoder->sample_rate}, kMicroseconds)
            : 0;
    const int64_t time = std::max<int64_t>(0, m_position + elapsed - m_startOffset);
    m_samplesOut += frame->nb_samples;
    const NvResult result = NvCreateFFMpegAudioSamples(frame, frame->nb_samples, time, out);
    av_frame_free(&frame);
    return result < 0 ? result : NV_NOERROR;
}
