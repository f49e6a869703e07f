/*
 * Decodes the audio of a web resource that is split into slices and answers it as timed blocks of
 * samples. Open binds the demuxer to the slice reader; Seek opens the slice holding a time,
 * positions it and decodes one batch to learn where the sound really starts. ReadSamples then
 * takes frames from m_queue, refills it through DecodePacketBatch and goes on to the next slice
 * when the current one gives nothing more. Times come from m_baseTime plus the samples handed out
 * since the seek, not from each frame's own stamp.
 */
#include "engine/media/web/nv_web_audio_reader.h"

#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_ffmpeg_frames.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"
#include "engine/media/readers/nv_ffmpeg_utils.h"
#include "engine/media/web/nv_web_reader_manager.h"
#include "engine/media/web/nv_web_readers.h"

#include <algorithm>

namespace {

constexpr AVRational kMicroseconds = {1, 1000000};
// Counted within one DecodePacketBatch call, and not necessarily in a row; the 31st failed packet
// ends the batch.
constexpr int kMaxFailedPackets = 30;

} // namespace

NvResult CNvWebAudioReaderFactory::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvAudioFileReaderFactory)
        return GetInterface(static_cast<INvAudioFileReaderFactory*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

NvResult CNvWebAudioReaderFactory::CreateReader(const CNvString& path, const SNvAVFileInfo* fileInfo,
                                                int32_t streamIndex, INvAudioFileReader** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    // The reference the reader is created with passes to the caller without another AddRef; after
    // a failed Open it is released instead.
    auto* reader = new CNvWebAudioReader(this);
    if (!reader->Open(path, fileInfo, streamIndex)) {
        reader->Release();
        return NV_E_FAIL;
    }
    *out = reader;
    return NV_NOERROR;
}

void NvCreateWebAudioReaderFactory(CNvWebReaderManager* manager, INvAudioFileReaderFactory** out)
{
    if (!out)
        return;
    *out = nullptr;
    if (manager)
        *out = new CNvWebAudioReaderFactory(manager);
}

CNvWebAudioReader::CNvWebAudioReader(CNvWebAudioReaderFactory* factory) : m_factory(factory)
{
    // The reader reaches the manager through its factory, so it keeps the factory alive until its
    // destructor has closed everything.
    m_factory->NonDelegatingAddRef();
}

CNvWebAudioReader::~CNvWebAudioReader()
{
    Close();
    m_factory->NonDelegatingRelease();
}

NvResult CNvWebAudioReader::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvAudioFileReader)
        return GetInterface(static_cast<INvAudioFileReader*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

bool CNvWebAudioReader::Open(const CNvString& path, const SNvAVFileInfo* fileInfo, int32_t streamSelector)
{
    // Information supplied by the caller spares probing the file. A failed probe clears m_format,
    // as IsOpened judges by its audio stream count alone.
    if (fileInfo) {
        m_format = *fileInfo;
    } else if (!NvGetAVFileInfo(path, &m_format, 0, 0, nullptr)) {
        m_format = {};
        return false;
    }
    if (m_format.audioStreamCount < 1) {
        NvError() << path << " doesn't contain an audio stream!";
        Close();
        return false;
    }
    m_reader = m_factory->Manager()->GetSliceFilesReader(path);
    if (!m_reader) {
        NvError() << "Failed to get web reader for: " << path;
        return false;
    }
    m_demuxer.Bind(m_factory->Manager(), m_reader.Get(), m_format, false, streamSelector);
    m_path = path;
    return true;
}

void CNvWebAudioReader::ClearQueue()
{
    // The queue owns its frames. av_frame_free clears only the loop's copy of the pointer, so the
    // queue must be emptied straight afterwards.
    for (AVFrame* frame : m_queue)
        av_frame_free(&frame);
    m_queue.clear();
}

void CNvWebAudioReader::Close()
{
    ClearQueue();
    m_samplesOut = 0;
    m_baseTime = INT64_MIN;
    // The demuxer was bound to the raw pointer held by m_reader, so its slice is closed and it is
    // initialised again before that reference is dropped.
    m_demuxer.CloseSlice();
    m_format = {};
    m_demuxer.Init(false);
    m_reader.Reset();
    m_path.clear();
}

bool CNvWebAudioReader::IsOpened()
{
    return m_format.audioStreamCount > 0;
}

NvResult CNvWebAudioReader::GetStreamInfo(SNvAudioStreamInfo* out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    const int32_t selector = m_demuxer.StreamSelector();
    // A selector outside the range means the first stream: with two streams, both -1 and 5 select
    // index 0.
    const int32_t index = selector < 0 || selector >= m_format.audioStreamCount ? 0 : selector;
    *out = m_format.audioStreams[index];
    return NV_NOERROR;
}

// Sends one packet and collects every frame the decoder has ready; a null packet only collects,
// which is how a draining decoder is emptied. The frames added belong to the caller, and those
// received before an error stay in the list even when the answer is false.
bool CNvWebAudioReader::SendAndReceive(AVPacket* packet, std::vector<AVFrame*>* frames)
{
    AVCodecContext* decoder = m_demuxer.Decoder();
    AVStream* stream = m_demuxer.Stream();
    const CNvString& path = m_demuxer.SlicePath();
    if (packet) {
        const int sent = avcodec_send_packet(decoder, packet);
        if (sent == AVERROR(EAGAIN)) {
            NvError() << "Encounter AVERROR(EAGAIN) for " << path;
        } else if (sent == AVERROR_EOF) {
            NvError() << "Encounter AVERROR_EOF for " << path;
        } else if (sent < 0) {
            NvError() << "avcodec_send_packet() failed for " << path << " due to " << NvFFMpegErrorText(sent);
            return false;
        }
    }
    for (;;) {
        AVFrame* frame = av_frame_alloc();
        const int received = avcodec_receive_frame(decoder, frame);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            av_frame_free(&frame);
            return true;
        }
        if (received < 0) {
            av_frame_free(&frame);
            NvError() << "avcodec_receive_frame() failed for " << path << " due to " << NvFFMpegErrorText(received);
            return false;
        }
        // AAC decodes whole frames of 1024 samples; the packet's duration tells how many are real.
        if (decoder->codec_id == AV_CODEC_ID_AAC && frame->pkt_duration > 0 && frame->sample_rate > 0) {
            // A duration of 960 in a 1/90000 time base at 48000 Hz is 512 samples, so a frame of
            // 1024 is cut to 512. A longer duration never lengthens the frame.
            const int64_t real = NvRescaleAV(frame->pkt_duration, stream->time_base, AVRational{1, frame->sample_rate});
            if (real < frame->nb_samples)
                frame->nb_samples = int(std::max<int64_t>(real, 0));
        }
        // Nothing real is left in such a frame, but the decoder may hold more, so receiving goes
        // on.
        if (frame->nb_samples <= 0) {
            av_frame_free(&frame);
            continue;
        }
        frames->push_back(frame);
    }
}

// Reads packets until one of them yields frames and returns those, owned by the caller. An empty
// result means that nothing is open, the slice has ended or too many packets failed; ReadSamples
// takes it as the sign to open the next slice.
std::vector<AVFrame*> CNvWebAudioReader::DecodePacketBatch()
{
    std::vector<AVFrame*> frames;
    AVFormatContext* input = m_demuxer.Input();
    AVStream* stream = m_demuxer.Stream();
    if (!input || !stream || !m_demuxer.Decoder())
        return frames;
    if (!m_demuxer.IsDraining()) {
        AVPacket* packet = av_packet_alloc();
        int failed = 0;
        for (;;) {
            const int result = av_read_frame(input, packet);
            if (result < 0) {
                if (result != AVERROR_EOF)
                    NvError() << "Failed to read packet of media file " << m_demuxer.SlicePath() << ":"
                              << NvFFMpegErrorText(result);
                // Decoders with this capability hold frames back. The null packet makes them give
                // these up, and the draining flag stops later calls from reading the demuxer
                // again. A read error ends the slice in the same way as its real end.
                if (m_demuxer.Decoder()->codec->capabilities & AV_CODEC_CAP_DELAY) {
                    avcodec_send_packet(m_demuxer.Decoder(), nullptr);
                    m_demuxer.SetDraining(true);
                }
                break;
            }
            if (packet->stream_index != stream->index) {
                av_packet_unref(packet);
                continue;
            }
            const bool ok = SendAndReceive(packet, &frames);
            av_packet_unref(packet);
            if (!ok && ++failed > kMaxFailedPackets)
                break;
            if (!frames.empty())
                break;
        }
        av_packet_free(&packet);
    }
    // Also runs in the call that has just met the end, so the held-back frames come out without an
    // empty batch in between. The next call then finds none, which ends the slice.
    if (m_demuxer.IsDraining() && frames.empty())
        SendAndReceive(nullptr, &frames);
    return frames;
}

// Seeks inside the open slice to clip time t, given in microseconds. A stream index of -1 seeks by
// the file as a whole, which FFmpeg counts in microseconds, so only a real stream needs its time
// converted.
bool CNvWebAudioReader::SeekStream(int32_t streamIndex, int64_t t)
{
    AVFormatContext* input = m_demuxer.Input();
    if (!input || streamIndex >= int32_t(input->nb_streams))
        return false;
    // For t = 12300000 in a slice starting at 10000000, p is 2300000, which is 110400 in a 1/48000
    // time base if the start times below cancel out.
    int64_t p = t - m_demuxer.SliceStart();
    int64_t halfSecond = 500000;
    if (streamIndex >= 0) {
        const AVStream* stream = input->streams[streamIndex];
        if (stream->start_time != AV_NOPTS_VALUE)
            p = p + m_demuxer.StreamStart() - NvRescaleAV(stream->start_time, stream->time_base, kMicroseconds);
        p = NvRescaleAV(p, kMicroseconds, stream->time_base);
        // Half a second in the stream's own units: 24000 for a 1/48000 time base.
        halfSecond = stream->time_base.num > 0 ? stream->time_base.den / (2 * int64_t(stream->time_base.num)) : 0;
    }
    const int64_t duration = m_demuxer.GetStreamDuration(streamIndex);
    // Keeps the target half a second away from the end, so that something is left to decode: a
    // duration of 192000 in 1/48000 units limits it to 168000. A stream shorter than that gives a
    // negative limit, which the next step raises to 0.
    if (duration != INT64_MIN)
        p = std::min(p, duration - halfSecond);
    p = std::max<int64_t>(p, 0);
    int result = av_seek_frame(input, streamIndex, p, AVSEEK_FLAG_BACKWARD);
    if (result >= 0)
        return true;
    NvError() << "av_seek_frame() failed for " << m_demuxer.SlicePath() << " due to " << NvFFMpegErrorText(result);
    // The first try wants a point at or before the target; the second lets FFmpeg choose without
    // that condition.
    result = av_seek_frame(input, streamIndex, p, 0);
    if (result >= 0)
        return true;
    NvError() << "av_seek_frame() failed again without AVSEEK_FLAG_BACKWARD flag for " << m_demuxer.SlicePath()
              << " due to " << NvFFMpegErrorText(result);
    return false;
}

NvResult CNvWebAudioReader::Seek(int64_t time, int32_t flags)
{
    if (!m_reader)
        return NV_E_NOT_READY;
    // Old frames, sample count and base time go before anything can fail, so a failed seek leaves
    // no sound from the former position in the queue.
    ClearQueue();
    m_samplesOut = 0;
    m_baseTime = INT64_MIN;
    const int64_t t = std::max<int64_t>(time, 0);
    const NvResult opened = m_demuxer.OpenSliceAtTime(t, false, flags != 1);
    if (opened < 0)
        return opened;
    if (!m_demuxer.Decoder() || !m_demuxer.Stream())
        return NV_E_FAIL;
    // A decoder that has been drained accepts no packets until it is flushed. The flag must be
    // cleared with it, or DecodePacketBatch would never read from the new position.
    avcodec_flush_buffers(m_demuxer.Decoder());
    m_demuxer.SetDraining(false);
    // Matroska goes straight to the seek by the whole file; other formats use it only when the
    // seek by stream has failed.
    if (m_demuxer.DemuxerName().contains(QLatin1String("matroska")) || !SeekStream(m_demuxer.Stream()->index, t)) {
        if (!SeekStream(-1, t))
            return NV_E_FAIL;
    }
    // The seek may land away from t, so the first decoded frame tells the time reached. These
    // frames stay queued for ReadSamples.
    const std::vector<AVFrame*> frames = DecodePacketBatch();
    m_queue.assign(frames.begin(), frames.end());
    if (m_queue.empty())
        return NV_E_END_OF_STREAM;
    const AVFrame* first = m_queue.front();
    const int64_t ts = first->pts != AV_NOPTS_VALUE ? first->pts : first->pkt_dts;
    const int64_t c = ts != AV_NOPTS_VALUE ? NvRescaleAV(ts, m_demuxer.Stream()->time_base, kMicroseconds) : t;
    // From the stream's clock to clip time: a first frame at 3400000 in a stream starting at
    // 1400000, within a slice starting at 10000000, gives 12000000.
    m_baseTime = m_demuxer.SliceStart() + c - m_demuxer.StreamStart();
    return NV_NOERROR;
}

NvResult CNvWebAudioReader::ReadSamples(INvAudioSamples** out, int32_t flags)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    if (!m_reader)
        return NV_E_NOT_READY;
    const bool first = !m_firstCallDone;
    m_firstCallDone = true;
    // No slice is open, so there is no current index to continue from; a Seek has to open one
    // first.
    if (m_demuxer.CurrentIndex() < 0)
        return NV_E_CANCELLED;
    // A slice is open but no frame fixed the base time (the seek that opened it failed later):
    // count from 0, as the audio file reader does, instead of answering nothing for ever.
    if (m_baseTime == INT64_MIN)
        m_baseTime = 0;
    if (m_queue.empty()) {
        std::vector<AVFrame*> frames = DecodePacketBatch();
        if (frames.empty()) {
            // Base time and sample count are left alone, so the times run on across the slice
            // boundary. Only one further slice is tried in a call; if it yields no frames either,
            // the answer is end of stream.
            const NvResult opened = m_demuxer.OpenSlice(m_demuxer.CurrentIndex() + 1, false, flags != 1);
            if (opened < 0)
                return opened;
            frames = DecodePacketBatch();
            if (frames.empty())
                return NV_E_END_OF_STREAM;
        }
        m_queue.assign(frames.begin(), frames.end());
    }
    // The result is ignored, as the frame to return is already in the queue.
    if (first && m_demuxer.IsLive() && flags != 1)
        m_demuxer.OpenSlice(m_demuxer.CurrentIndex(), false, true);
    AVFrame* frame = m_queue.front();
    m_queue.pop_front();
    // The frame's own rate stands in when the decoder has none, and at least 1 keeps the time base
    // below from having a zero denominator.
    const int32_t rate = m_demuxer.Decoder() && m_demuxer.Decoder()->sample_rate > 0 ? m_demuxer.Decoder()->sample_rate
                                                                                     : std::max(frame->sample_rate, 1);
    // After 48000 samples at 48000 Hz this is the base time plus 1000000. Converting the running
    // total, rather than adding up rounded frame lengths, keeps rounding errors from piling up.
    const int64_t time = m_baseTime + NvRescaleAV(m_samplesOut, AVRational{1, rate}, kMicroseconds);
    // Uses the length left after trimming, and advances before the samples object is made, so a
    // failure there doesn't shift the times of later frames.
    m_samplesOut += frame->nb_samples;
    const NvResult result = NvCreateFFMpegAudioSamples(frame, frame->nb_samples, time, out);
    av_frame_free(&frame);
    return result;
}
