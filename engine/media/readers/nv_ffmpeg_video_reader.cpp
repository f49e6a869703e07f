#include "engine/media/readers/nv_ffmpeg_video_reader.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_wait_progress.h"
#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_stage_clock.h"
#include "engine/foundation/nv_thread.h"
#include "engine/media/frames/nv_ffmpeg_frames.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/readers/nv_custom_ffmpeg_io.h"
#include "engine/media/readers/nv_decoded_picture_buffers.h"
#include "engine/media/readers/nv_decode_frame_worker.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"
#include "engine/media/readers/nv_ffmpeg_utils.h"
#include "engine/media/readers/nv_interruption_ref_object.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/pixdesc.h>
}

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr AVRational kMicroseconds = {1, AV_TIME_BASE};
// Pictures shown at a time may start up to this long before it (a slow stretch of a variable
// frame rate): packets that recent are never dropped unread on the way to it.
constexpr int64_t kShownAtKeepUs = 250000;
// On streams of few pictures a second (slide shows, screen recordings) one picture lasts longer than
// that margin: the window then spans this many of the stream's picture durations.
constexpr int64_t kShownAtKeptPictures = 3;

// How long before a requested time a packet must start to be dropped unread on the way to the
// picture shown there: the fixed margin, or a few picture durations of the slower of the stream's
// two rates (the average one and the one of its finest spacing) when that is longer.
int64_t ShownAtKeepWindow(const AVStream* stream)
{
    int64_t keep = kShownAtKeepUs;
    for (const AVRational rate : {stream->avg_frame_rate, stream->r_frame_rate}) {
        if (rate.num <= 0 || rate.den <= 0)
            continue;
        keep = std::max(keep, av_rescale(kShownAtKeptPictures * rate.den, AV_TIME_BASE, rate.num));
    }
    return keep;
}

bool IsDemuxerNeedingStreamInfo(const AVFormatContext* demuxer)
{
    const char* name = demuxer && demuxer->iformat ? demuxer->iformat->name : nullptr;
    if (!name)
        return false;
    return std::strcmp(name, "mpegts") == 0 || std::strcmp(name, "flv") == 0 || std::strstr(name, "matroska");
}

CNvString CodecName(const AVStream* stream)
{
    return CNvString::fromUtf8(avcodec_get_name(stream->codecpar->codec_id));
}

// VP8 and VP9 carry alpha in a side stream of each packet, which only the libvpx decoders read
// (the built-in ones drop it): streams the container tags with alpha_mode open with libvpx when it
// is there, and are read opaque, with a warning, when it is not.
const AVCodec* AlphaKeepingDecoder(const AVStream* stream, const CNvString& path)
{
    const AVCodecID id = stream->codecpar->codec_id;
    if (id != AV_CODEC_ID_VP8 && id != AV_CODEC_ID_VP9)
        return nullptr;
    const AVDictionaryEntry* alpha = av_dict_get(stream->metadata, "alpha_mode", nullptr, 0);
    if (!alpha || !alpha->value || std::strcmp(alpha->value, "1") != 0)
        return nullptr;
    const char* name = id == AV_CODEC_ID_VP9 ? "libvpx-vp9" : "libvpx";
    const AVCodec* codec = avcodec_find_decoder_by_name(name);
    if (!codec)
        NvWarning() << "The " << name << " decoder is missing: the transparency of " << path
                    << " is not read, its pictures are opaque";
    return codec;
}

int32_t LogicalProcessorCount()
{
    const unsigned count = std::thread::hardware_concurrency();
    return count ? int32_t(count) : 1;
}

} // namespace

int64_t NvGetStreamStartOffset(const AVStream* stream)
{
    if (!stream || stream->start_time == AV_NOPTS_VALUE || stream->time_base.num <= 0 ||
        stream->time_base.den <= 0)
        return 0;
    const int64_t tenSeconds = int64_t(10) * stream->time_base.den / stream->time_base.num;
    if (stream->start_time <= tenSeconds)
        return 0;
    return av_rescale_q(stream->start_time, stream->time_base, kMicroseconds);
}

// ---------------------------------------------------------------------------------------------
// Factory

CNvFFmpegVideoReaderFactory::CNvFFmpegVideoReaderFactory(CNvRefCountedObjBase* context,
                                                         CNvInterruptionRefObject* interruption,
                                                         CNvWebReaderManager* manager)
    : m_context(context), m_interruption(interruption), m_manager(manager)
{
    if (m_context)
        m_context->AddRef();
    if (m_interruption)
        m_interruption->AddRef();
}

CNvFFmpegVideoReaderFactory::~CNvFFmpegVideoReaderFactory()
{
    if (m_interruption)
        m_interruption->Release();
    if (m_context)
        m_context->Release();
}

NvResult CNvFFmpegVideoReaderFactory::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvVideoFileReaderFactory)
        return GetInterface(static_cast<INvVideoFileReaderFactory*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

NvResult CNvFFmpegVideoReaderFactory::CreateReader(const CNvString& path,
                                                   const CNvVideoReaderOptions& options, void*,
                                                   const SNvAVFileInfo* fileInfo, INvVideoFileReader** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    CNvFFmpegVideoReader* reader = new CNvFFmpegVideoReader(this, options);
    if (!reader->Open(path, fileInfo, m_manager)) {
        reader->Release();
        return NV_E_FAIL;
    }
    reader->Preload();
    *out = reader;
    return NV_NOERROR;
}

NvResult NvCreateFFmpegVideoReaderFactory(CNvRefCountedObjBase* context, int32_t,
                                          CNvInterruptionRefObject* interruption,
                                          CNvWebReaderManager* manager, INvVideoFileReaderFactory** out)
{
    if (!context || !out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    *out = new CNvFFmpegVideoReaderFactory(context, interruption, manager);
    return NV_NOERROR;
}

// ---------------------------------------------------------------------------------------------
// Reader

CNvFFmpegVideoReader::CNvFFmpegVideoReader(CNvFFmpegVideoReaderFactory* factory,
                                           const CNvVideoReaderOptions& options)
    : m_interruption(factory ? factory->Interruption() : nullptr), m_options(options)
{
    // Callers may let the factory go while they keep the reader: the stop request it hands out is
    // held here.
    if (m_interruption)
        m_interruption->AddRef();
}

CNvFFmpegVideoReader::~CNvFFmpegVideoReader()
{
    Close();
    m_cues.clear();
    m_options.clear();
    if (m_interruption)
        m_interruption->Release();
}

NvResult CNvFFmpegVideoReader::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvVideoFileReader)
        return GetInterface(static_cast<INvVideoFileReader*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

bool CNvFFmpegVideoReader::Open(const CNvString& path, const SNvAVFileInfo* fileInfo,
                                CNvWebReaderManager* manager)
{
    if (!NvOpenReaderDemuxer(path, manager, &m_io, &m_demuxer))
        return false;
    m_path = path;
    // Once the header is read the demuxer stands at its first packet: where a damaged file whose
    // seeks all fail is read again from.
    m_firstPacketPos = m_demuxer->pb ? avio_tell(m_demuxer->pb) : -1;

    int best = -1;
    bool gathered = false;
    if (!fileInfo || m_demuxer->nb_streams == 0) {
        gathered = true;
        const int32_t kind = NvMediaKindFromExtension(path);
        const int found = avformat_find_stream_info(m_demuxer, nullptr);
        if (found < 0) {
            NvError() << "avformat_find_stream_info() failed for " << path << " due to "
                      << NvFFMpegErrorText(found);
            Close();
            return false;
        }
        if (!NvValidateAVStreams(m_demuxer, kind, true, false, nullptr)) {
            NvError() << path << " is not a valid media file!";
            Close();
            return false;
        }
        if (NvGetAVFileInfoFFMpeg(m_demuxer, true, path, kind, true, false, &m_info, nullptr) != NV_NOERROR) {
            Close();
            return false;
        }
        best = av_find_best_stream(m_demuxer, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    } else {
        m_info = *fileInfo;
        best = av_find_best_stream(m_demuxer, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (IsDemuxerNeedingStreamInfo(m_demuxer)) {
            avformat_find_stream_info(m_demuxer, nullptr);
            gathered = true;
        }
    }
    if (best < 0 && IsDemuxerNeedingStreamInfo(m_demuxer))
        best = av_find_best_stream(m_demuxer, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (best < 0) {
        NvError() << "Failed to find best video stream for " << path;
        Close();
        return false;
    }
    if (m_info.videoStreamCount == 0) {
        NvError() << path << " doesn't contain a video stream!";
        Close();
        return false;
    }
    m_stream = m_demuxer->streams[best];
    const AVCodecParameters* par = m_stream->codecpar;
    if (!par) {
        NvError() << "Codec parameters are not available for " << path;
        Close();
        return false;
    }
    // Very large pictures get a stream-information pass of their own, but only when none ran yet:
    // FFmpeg does not survive a second pass over the same demuxer.
    if ((par->width > 15360 || par->height > 15360) && !gathered)
        avformat_find_stream_info(m_demuxer, nullptr);
    m_startOffset = NvGetStreamStartOffset(m_stream);

    const AVCodec* codec = AlphaKeepingDecoder(m_stream, path);
    if (!codec)
        codec = avcodec_find_decoder(par->codec_id);
    if (!codec) {
        NvError() << "Failed to find decoder for " << CodecName(m_stream);
        Close();
        return false;
    }
    if (!avcodec_descriptor_get(par->codec_id)) {
        NvError() << "Failed to get codec descriptor for " << CodecName(m_stream);
        Close();
        return false;
    }
    m_decoder = avcodec_alloc_context3(codec);
    if (!m_decoder) {
        NvError() << "Failed to allocate decoder context for " << CodecName(m_stream);
        Close();
        return false;
    }
    int result = avcodec_parameters_to_context(m_decoder, par);
    if (result < 0) {
        NvError() << "avcodec_parameters_to_context() failed due to " << NvFFMpegErrorText(result);
        Close();
        return false;
    }
    m_decoder->pkt_timebase = m_stream->time_base; // the time base of the packets' time stamps

    // Intra-only streams are recognised from the index alone: every inspected entry is a key frame.
    const int entryCount = avformat_index_get_entries_count(m_stream);
    if (m_stream->nb_frames != 0 && entryCount > 0 && avformat_index_get_entry(m_stream, 0)) {
        m_intraOnly = true;
        for (int i = 0; i < std::min(entryCount, 30); ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(m_stream, i);
            if (!entry || !(entry->flags & AVINDEX_KEYFRAME)) {
                m_intraOnly = false;
                break;
            }
        }
    }

    const int caps = codec->capabilities;
    m_decoder->thread_count = (caps & AV_CODEC_CAP_OTHER_THREADS) ? 0 : LogicalProcessorCount();
    if (m_intraOnly) {
        m_decoder->thread_type = (caps & AV_CODEC_CAP_SLICE_THREADS)   ? FF_THREAD_SLICE
                                 : (caps & AV_CODEC_CAP_FRAME_THREADS) ? FF_THREAD_FRAME
                                                                       : FF_THREAD_SLICE;
    } else {
        m_decoder->thread_type = (caps & AV_CODEC_CAP_FRAME_THREADS)   ? FF_THREAD_FRAME
                                 : (caps & AV_CODEC_CAP_SLICE_THREADS) ? FF_THREAD_SLICE
                                                                       : FF_THREAD_FRAME;
    }
    if (NvDecodedPictureBuffersShared()) {
        m_decoder->get_buffer2 = NvGetDecodedPictureBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
        // The shared pool takes calls from any decoder thread at once.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        m_decoder->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
    }
    result = avcodec_open2(m_decoder, codec, nullptr);
    if (result < 0) {
        NvError() << "avcodec_open2() failed due to " << NvFFMpegErrorText(result);
        Close();
        return false;
    }

    // Disposable slices are recognised by a four-byte length prefix: only H.264 in its length-prefixed
    // (avcC) form has one; Annex B streams start with a start code and other codecs have other headers.
    m_lengthPrefixedH264 = par->codec_id == AV_CODEC_ID_H264 && par->extradata && par->extradata_size >= 7 &&
                           par->extradata[0] == 1 && (par->extradata[4] & 3) == 3;

    const auto keyInterval = m_options.constFind(QStringLiteral("key-interval"));
    if (keyInterval != m_options.constEnd()) {
        const int32_t n = keyInterval->ToInt();
        if (n > 0 && m_info.videoStream.frameRate.num > 0 && m_info.videoStream.frameRate.den > 0)
            m_halfKeyInterval =
                int64_t(double(m_info.videoStream.frameRate.den) / double(m_info.videoStream.frameRate.num) *
                            1000000.0 * double(n) * 0.5 +
                        0.5);
    }
    m_convertHighBitDepth = !m_options.contains(QStringLiteral("reader-enable-hdr-origin-video-frame"));

    // A picture duration that is not a whole number of ticks (30 fps in Matroska's milliseconds)
    // was rounded into them: such a picture stands for the grid time within half a tick of it.
    const AVRational tb = m_stream->time_base;
    const AVRational rate = m_stream->avg_frame_rate.num > 0 && m_stream->avg_frame_rate.den > 0
                                ? m_stream->avg_frame_rate
                                : m_stream->r_frame_rate;
    m_times = CNvPictureTimes({tb.num, tb.den}, {rate.num, rate.den});
    m_shownAtKeep = ShownAtKeepWindow(m_stream);

    // Looking for restarts reads the file at a few places: not worth it over the network.
    if (!NvIsWebMediaPath(path) && m_segments.Scan(m_demuxer, m_stream->index))
        NvWarning() << "Time stamps of " << path << " start again at "
                    << int(m_segments.Segments().size() - 1)
                    << " place(s); its pictures are read in one continuous time";
    m_opened = true;
    // An opened file is work towards a first picture, as much as a packet decoded.
    NvNoteMediaProgress();
    return true;
}

bool CNvFFmpegVideoReader::ParseCueList(const CNvString& text, std::vector<SCue>* cues)
{
    // Pairs of a time in microseconds and its key-frame mark, everything joined by "|".
    const QStringList parts = text.split(QLatin1Char('|'));
    if (parts.size() % 2 != 0)
        return false;
    for (int i = 0; i < parts.size(); i += 2) {
        bool timeOk = false;
        bool markOk = false;
        const qlonglong time = parts[i].trimmed().toLongLong(&timeOk);
        const int mark = parts[i + 1].trimmed().toInt(&markOk);
        if (!timeOk || !markOk)
            return false;
        cues->push_back({int64_t(time), (mark & 1) != 0});
    }
    return true;
}

void CNvFFmpegVideoReader::Preload()
{
    const auto cueList = m_options.constFind(QStringLiteral("preload-cue-frame-array"));
    if (cueList != m_options.constEnd()) {
        const CNvString text = cueList->ToString();
        if (!text.isEmpty() && !ParseCueList(text, &m_preloadCues)) {
            m_preloadCues.clear();
            NvWarning() << "Ignoring malformed preload cue list for " << m_path;
        }
    }
    const auto it = m_options.constFind(QStringLiteral("preload-time"));
    if (it != m_options.constEnd()) {
        const int64_t value = it->ToInt64();
        if (value >= 0) {
            const int64_t target = std::max<int64_t>(0, std::min(value, m_info.duration - 1));
            bool interrupted = false;
            if (SeekAndDecode(target, 0, 0, &interrupted) && m_heldFrame)
                m_preloadTime = target;
        }
    }
    // Without a positioned picture waiting for its first seek the planned cues apply at once; with
    // one they are queued when that seek takes the picture (any positioning drops queued cues).
    if (m_preloadTime == INT64_MIN)
        QueuePreloadCues();
}

void CNvFFmpegVideoReader::QueuePreloadCues()
{
    for (const SCue& cue : m_preloadCues)
        m_cues.push_back(cue);
    m_preloadCues.clear();
}

void CNvFFmpegVideoReader::Close()
{
    m_lastRequested = m_lastAnswered = INT64_MIN;
    DropLookAhead();
    if (m_worker) {
        m_worker.Worker()->Reset();
        m_worker.Stop();
    }
    av_frame_free(&m_heldFrame);
    m_heldTime = INT64_MIN;
    m_framePrepared = false;
    m_draining = false;
    m_keyDrained = false;
    m_times = CNvPictureTimes();
    m_info = SNvAVFileInfo();
    av_packet_free(&m_pendingPacket);
    if (m_decoder)
        avcodec_free_context(&m_decoder);
    m_stream = nullptr;
    if (m_demuxer)
        avformat_close_input(&m_demuxer);
    m_io.reset();
    m_path.clear();
    m_opened = false;
}

int64_t CNvFFmpegVideoReader::StreamTimeToMicroseconds(int64_t value) const
{
    return av_rescale_q(value, m_stream->time_base, kMicroseconds);
}

int64_t CNvFFmpegVideoReader::FrameTime(const AVFrame* frame, int64_t fallback) const
{
    if (frame->pts != AV_NOPTS_VALUE)
        return m_times.ShownTime(StreamTimeToMicroseconds(frame->pts));
    if (frame->pkt_dts != AV_NOPTS_VALUE)
        return m_times.ShownTime(StreamTimeToMicroseconds(frame->pkt_dts));
    return fallback;
}

namespace {
int64_t PacketDurationOf(const AVFrame* frame)
{
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    return frame->duration;
#else
    return frame->pkt_duration;
#endif
}
} // namespace

int64_t CNvFFmpegVideoReader::FrameDuration(const AVFrame* frame) const
{
    // Where pictures have been seen that do not start where the one before them ended (a variable
    // frame rate, dropped pictures), the stated durations are nominal: unknown.
    const int64_t ticks = m_irregularTimes ? 0 : PacketDurationOf(frame);
    if (ticks <= 0)
        return 0;
    // Start and end are each rounded to microseconds the way picture times are, so a picture ends
    // exactly where the next one starts even when the frame rate does not divide a second (24 fps
    // in 1/12288: 41666.67 µs, rounded separately the end would lie 1 µs after the next start);
    // on a rounded grid the end is the grid time the picture's span reaches.
    const int64_t start = frame->pts != AV_NOPTS_VALUE       ? frame->pts
                          : frame->pkt_dts != AV_NOPTS_VALUE ? frame->pkt_dts
                                                             : 0;
    if (start > INT64_MAX - ticks)
        return StreamTimeToMicroseconds(ticks);
    return m_times.ShownEnd(start, ticks) - m_times.ShownTimeOfStamp(start);
}

int64_t CNvFFmpegVideoReader::GetStreamDuration(int32_t streamIndex) const
{
    if (!m_demuxer || streamIndex >= int32_t(m_demuxer->nb_streams))
        return INT64_MIN;
    if (streamIndex >= 0) {
        const AVStream* stream = m_demuxer->streams[streamIndex];
        if (stream->duration != AV_NOPTS_VALUE)
            return stream->duration;
        if (m_demuxer->duration == AV_NOPTS_VALUE)
            return INT64_MIN;
        return av_rescale_q(m_demuxer->duration, kMicroseconds, stream->time_base);
    }
    return m_demuxer->duration == AV_NOPTS_VALUE ? INT64_MIN : m_demuxer->duration;
}

int32_t CNvFFmpegVideoReader::GetStreamCount()
{
    return m_opened ? m_info.videoStreamCount : 0;
}

NvResult CNvFFmpegVideoReader::GetStreamInfo(int32_t index, SNvVideoStreamInfo* out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = SNvVideoStreamInfo();
    if (!m_opened)
        return NV_E_NOT_READY;
    if (index < 0 || index >= m_info.videoStreamCount)
        return NV_E_INVALID_ARGUMENT;
    *out = m_info.videoStream;
    return NV_NOERROR;
}

void CNvFFmpegVideoReader::NotePacketTime(int64_t time)
{
    constexpr size_t kCount = sizeof(m_recentPacketTimes) / sizeof(m_recentPacketTimes[0]);
    m_recentPacketTimes[m_recentPacketNext] = time;
    m_recentPacketNext = (m_recentPacketNext + 1) % kCount;
    m_recentPacketCount = std::min(m_recentPacketCount + 1, kCount);
}

bool CNvFFmpegVideoReader::LaterPacketStartsBy(int64_t time, int64_t bound) const
{
    for (size_t k = 0; k < m_recentPacketCount; ++k) {
        if (m_recentPacketTimes[k] > time && m_recentPacketTimes[k] <= bound)
            return true;
    }
    return false;
}

bool CNvFFmpegVideoReader::IsDisposableSlice(const uint8_t* data, int size) const
{
    if (!m_lengthPrefixedH264 || !data || size < 5)
        return false;
    const uint32_t length =
        (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3];
    if (length < 2 || length > uint32_t(size))
        return false;
    const uint8_t header = data[4];
    return (header & 0x1F) == 1 && (header & 0x60) == 0;
}

AVFrame* CNvFFmpegVideoReader::DecodeNextFrame(int64_t target, bool skipNonReference, bool useCues,
                                               const std::atomic<bool>* stop, bool* atEnd)
{
    CNvStageTimer busy(NV_STAGE_DECODE);
    if (atEnd)
        *atEnd = false;
    if (!m_decoder)
        return nullptr;
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return nullptr;
    int sendFailures = 0;
    int refusals = 0;
    int drainFailures = 0;
    bool refused = false; // a packet was refused as invalid: the end came through damage
    AVFrame* answer = nullptr;
    for (;;) {
        if (stop && stop->load(std::memory_order_acquire))
            break;
        if (!m_draining) {
            // A packet the decoder refused while it still had a picture to hand out is sent again
            // before anything new is read, so no packet is lost.
            const bool pending = m_pendingPacket && m_pendingPacket->size > 0;
            if (pending)
                av_packet_move_ref(packet, m_pendingPacket);
            const int read = pending ? 0 : av_read_frame(m_demuxer, packet);
            if (read < 0) {
                if (read != AVERROR_EOF)
                    NvError() << "av_read_frame() failed for " << m_path << " due to "
                              << NvFFMpegErrorText(read);
                if (atEnd)
                    *atEnd = !refused;
                // Decoders with a delay hold pictures back, and so does frame threading, for any
                // codec (up to one picture per extra thread): only the end-of-stream signal gets
                // them out.
                if (!(m_decoder->codec->capabilities & AV_CODEC_CAP_DELAY) &&
                    !(m_decoder->active_thread_type & FF_THREAD_FRAME))
                    break;
                avcodec_send_packet(m_decoder, nullptr);
                m_draining = true;
            } else {
                if (packet->stream_index != m_stream->index) {
                    av_packet_unref(packet);
                    continue;
                }
                if (!pending) {
                    m_segments.Shift(packet);
                    // A packet decoded after the limit is shown after it too (a picture is never
                    // shown before it is decoded): nothing it or later packets hold is wanted, and the
                    // frame threads are drained of what is wanted instead of being kept busy. Only
                    // where packets carry both stamps: pictures numbered from decoding stamps alone
                    // (AVI) are shown at times those stamps do not bound.
                    if (m_sendLimit != INT64_MIN && !m_numberedPictures && packet->pts != AV_NOPTS_VALUE &&
                        packet->dts != AV_NOPTS_VALUE &&
                        StreamTimeToMicroseconds(packet->dts) > m_sendLimit) {
                        av_packet_unref(packet);
                        avcodec_send_packet(m_decoder, nullptr);
                        m_draining = true;
                        m_keyDrained = true; // the decoder stands at an end that is not the stream's
                        m_sendLimitReached = true;
                        continue;
                    }
                    // After a seek by bytes nothing before the next key frame can be decoded.
                    if (m_awaitKey) {
                        if (!(packet->flags & AV_PKT_FLAG_KEY)) {
                            av_packet_unref(packet);
                            continue;
                        }
                        m_awaitKey = false;
                    }
                }
                // Targets and cues are shown times: a packet's stamp is read as one before it is
                // compared (a rounded stamp lies before the grid time it stands for).
                const int64_t f = packet->pts != AV_NOPTS_VALUE
                                      ? m_times.ShownTime(StreamTimeToMicroseconds(packet->pts))
                                      : target;
                const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
                // A stream's stated rates say nothing of its still stretches (a screen recording
                // at 30 fps that stands still for seconds): a disposable picture before the bound
                // is dropped only when a picture read lately starts after it and before the bound,
                // which ends it there.
                const bool endsBeforeTarget = f < target && LaterPacketStartsBy(f, target);
                if (packet->pts != AV_NOPTS_VALUE)
                    NotePacketTime(f);
                if (!pending && skipNonReference && endsBeforeTarget && !key && packet->buf &&
                    IsDisposableSlice(packet->data, packet->size)) {
                    av_packet_unref(packet);
                    continue;
                }
                if (!pending && useCues && !m_cues.empty()) {
                    const SCue& front = m_cues.front();
                    if (front.skip && f < front.time) {
                        if (f + 50000 < front.time || !key) {
                            av_packet_unref(packet);
                            continue;
                        }
                    } else {
                        while (!m_cues.empty() && m_cues.front().time <= f)
                            m_cues.pop_front();
                    }
                }
                const int sent = avcodec_send_packet(m_decoder, packet);
                NotePacketSent();
                if (sent == AVERROR(EAGAIN)) {
                    NvError() << "Encounter AVERROR(EAGAIN) for " << m_path;
                    // A decoder that neither takes the packet nor hands out a picture would keep
                    // this loop going forever.
                    if (++refusals >= 80) {
                        av_packet_unref(packet);
                        break;
                    }
                    if (!m_pendingPacket)
                        m_pendingPacket = av_packet_alloc();
                    if (m_pendingPacket)
                        av_packet_move_ref(m_pendingPacket, packet);
                }
                av_packet_unref(packet);
                if (sent == AVERROR_EOF) {
                    NvError() << "Encounter AVERROR(AVERROR_EOF) for " << m_path;
                } else if (sent < 0 && sent != AVERROR(EAGAIN)) {
                    NvError() << "avcodec_send_packet() failed for " << m_path << " due to "
                              << NvFFMpegErrorText(sent);
                    refused = true;
                    if (++sendFailures >= 80)
                        break;
                    continue;
                }
                sendFailures = 0;
                AVFrame* frame = av_frame_alloc();
                if (!frame)
                    break;
                const int received = avcodec_receive_frame(m_decoder, frame);
                if (received == 0) {
                    answer = frame;
                    break;
                }
                av_frame_free(&frame);
                if (received == AVERROR(EAGAIN))
                    continue;
                if (received == AVERROR_EOF) {
                    NvError() << "Encounter AVERROR(AVERROR_EOF) for " << m_path;
                    continue;
                }
                if (NvReadOnAfterReceiveError(m_decoder, received, m_path))
                    continue;
                break;
            }
        }
        // Draining: the decoder hands out the pictures it still holds.
        AVFrame* frame = av_frame_alloc();
        if (!frame)
            break;
        const int received = avcodec_receive_frame(m_decoder, frame);
        if (received == 0) {
            answer = frame;
            break;
        }
        av_frame_free(&frame);
        if (received == AVERROR_EOF) {
            if (atEnd)
                *atEnd = !refused;
        } else {
            NvError() << "avcodec_receive_frame() when draining failed for " << m_path << " due to "
                      << NvFFMpegErrorText(received);
            // One broken picture (the half-written last one of a cut file) does not take the whole
            // pictures the decoder still holds behind it with it; a decoder that keeps failing
            // ends the drain.
            refused = true;
            if (++drainFailures < kNvMaxDrainFailures)
                continue;
        }
        break;
    }
    av_packet_free(&packet);
    if (answer)
        StampPicture(answer);
    return answer;
}

void CNvFFmpegVideoReader::StampPicture(AVFrame* frame)
{
    NumberPicture(frame);
    // VP8 is always BT.601. The built-in decoder says so; libvpx, which reads VP8's alpha, leaves
    // the matrix unspecified, which would be taken as BT.709.
    if (frame->colorspace == AVCOL_SPC_UNSPECIFIED && m_stream->codecpar->codec_id == AV_CODEC_ID_VP8)
        frame->colorspace = AVCOL_SPC_BT470BG;
    const int64_t duration = PacketDurationOf(frame);
    if (frame->pts != AV_NOPTS_VALUE && m_previousPts != AV_NOPTS_VALUE && m_previousDuration > 0 &&
        !m_times.Follows(m_previousPts, m_previousDuration, frame->pts))
        m_irregularTimes = true;
    m_previousPts = frame->pts;
    m_previousDuration = duration;
}

void CNvFFmpegVideoReader::NumberPicture(AVFrame* frame)
{
    if (!m_numberedPictures) {
        if (frame->pts != AV_NOPTS_VALUE || m_decoder->has_b_frames <= 0)
            return;
        // Packets without presentation times (AVI) leave a reordering decoder only the decoding
        // time of the packet that pushed the picture out, which belongs to a later picture.
        m_numberedPictures = true;
    }
    int64_t step = PacketDurationOf(frame);
    if (step <= 0) {
        const AVRational rate = m_stream->avg_frame_rate.num > 0 && m_stream->avg_frame_rate.den > 0
                                    ? m_stream->avg_frame_rate
                                    : m_stream->r_frame_rate;
        step = rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), m_stream->time_base) : 0;
        step = std::max<int64_t>(step, 1);
    }
    // The decoder hands out a picture as many packets late as it holds pictures back; where no
    // packet pushed it out (the end) or that would not move on, it follows the one before.
    int64_t stamp = AV_NOPTS_VALUE;
    if (frame->pkt_dts != AV_NOPTS_VALUE)
        stamp = frame->pkt_dts - int64_t(m_decoder->has_b_frames) * step;
    if (m_lastStamp != AV_NOPTS_VALUE && (stamp == AV_NOPTS_VALUE || stamp <= m_lastStamp))
        stamp = m_lastStamp + step;
    if (stamp == AV_NOPTS_VALUE)
        return;
    frame->pts = stamp;
    m_lastStamp = stamp;
}

bool CNvFFmpegVideoReader::SeekDemuxer(int64_t time, int64_t endMargin, int64_t* sought)
{
    const AVRational tb = m_stream->time_base;
    int64_t ts = av_rescale_q(time, kMicroseconds, tb);
    m_lastStamp = m_previousPts = AV_NOPTS_VALUE;
    m_awaitKey = false;
    if (m_segments.HasRestarts()) {
        // One continuous time over every recording: the demuxer's own search by time stamps would
        // land in whichever recording it meets first.
        if (endMargin >= 0 && m_segments.End() != AV_NOPTS_VALUE)
            ts = std::min(ts, m_segments.End() - endMargin);
        ts = std::max<int64_t>(ts, 0);
        if (sought)
            *sought = StreamTimeToMicroseconds(ts);
        avcodec_flush_buffers(m_decoder);
        m_draining = false;
        m_keyDrained = false;
        m_sendLimitReached = false;
        if (m_pendingPacket)
            av_packet_unref(m_pendingPacket);
        if (!m_segments.SeekBefore(m_demuxer, m_stream->index, ts)) {
            NvError() << "Seeking by bytes failed for " << m_path;
            return false;
        }
        m_awaitKey = true;
        return true;
    }
    if (endMargin >= 0) {
        const int64_t duration = GetStreamDuration(m_stream->index);
        if (duration != INT64_MIN) {
            // The duration counts from the stream's first time stamp, which streams starting within
            // the first ten seconds keep (an MPEG-TS starts at about 1.4 s): the end lies that much
            // further on.
            const int64_t start = m_stream->start_time != AV_NOPTS_VALUE
                                      ? m_stream->start_time
                                      : av_rescale_q(m_startOffset, kMicroseconds, tb);
            ts = std::min(ts, start + duration - endMargin);
        }
    }
    ts = std::max<int64_t>(ts, 0);
    if (sought)
        *sought = StreamTimeToMicroseconds(ts);
    avcodec_flush_buffers(m_decoder);
    m_draining = false;
    m_keyDrained = false;
    m_sendLimitReached = false;
    if (m_pendingPacket)
        av_packet_unref(m_pendingPacket);
    int result = av_seek_frame(m_demuxer, m_stream->index, ts, AVSEEK_FLAG_BACKWARD);
    if (result < 0) {
        NvError() << "av_seek_frame() failed for " << m_path << " due to " << NvFFMpegErrorText(result);
        result = av_seek_frame(m_demuxer, m_stream->index, ts, 0);
        if (result < 0) {
            NvError() << "av_seek_frame() failed again without AVSEEK_FLAG_BACKWARD flag for " << m_path
                      << " due to " << NvFFMpegErrorText(result);
            // A file cut short (no index, no footer) may still hold pictures: reading again from
            // its first packet reaches every one of them, the target being decoded up to.
            if (m_firstPacketPos < 0 ||
                av_seek_frame(m_demuxer, m_stream->index, m_firstPacketPos, AVSEEK_FLAG_BYTE) < 0)
                return false;
            NvWarning() << "Seeking by time failed for " << m_path << ", reading again from its first packet";
        }
    }
    return true;
}

namespace {
std::atomic<int32_t> g_packetDelayMs{0};
} // namespace

void CNvFFmpegVideoReader::SetPacketDelayForTesting(int32_t milliseconds)
{
    g_packetDelayMs.store(std::max(0, milliseconds), std::memory_order_release);
}

void CNvFFmpegVideoReader::NotePacketSent()
{
    m_packetsSent.fetch_add(1, std::memory_order_relaxed);
    NvNoteMediaProgress();
    if (const int32_t delay = g_packetDelayMs.load(std::memory_order_acquire); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}

bool CNvFFmpegVideoReader::SeekForWorker(int64_t time, int64_t* sought)
{
    if (!m_opened)
        return false;
    const AVRational tb = m_stream->time_base;
    return SeekDemuxer(time, av_rescale_q(100000, kMicroseconds, tb), sought);
}

void CNvFFmpegVideoReader::ReplaceHeldFrame(AVFrame* frame, int64_t time)
{
    av_frame_free(&m_heldFrame);
    m_heldFrame = frame;
    m_heldTime = frame ? time : INT64_MIN;
}

bool CNvFFmpegVideoReader::StepSeekRetryBack(SSeekRetry* retry)
{
    // 18 doubling steps from 1 s reach back further than any clip is long.
    constexpr int kMaxSeekRetries = 18;
    if (retry->target == INT64_MIN || retry->target <= 0 || retry->count >= kMaxSeekRetries)
        return false;
    retry->target = retry->target > retry->step ? retry->target - retry->step : 0;
    retry->step *= 2;
    ++retry->count;
    return true;
}

bool CNvFFmpegVideoReader::HeldPictureCovers(int64_t t) const
{
    // Held and look-ahead times are shown times already.
    if (!m_heldFrame || m_heldTime > t)
        return false;
    return m_heldTime == t || (m_lookAhead && m_lookAheadTime > t);
}

AVFrame* CNvFFmpegVideoReader::TakeNextPicture(int64_t target, bool skipNonReference, bool* atEnd)
{
    if (atEnd)
        *atEnd = false;
    if (m_lookAhead) {
        AVFrame* next = m_lookAhead;
        m_lookAhead = nullptr;
        m_lookAheadTime = INT64_MIN;
        return next;
    }
    return DecodeNextFrame(target, skipNonReference, true, nullptr, atEnd);
}

AVFrame* CNvFFmpegVideoReader::DecodeKeyPictureAlone()
{
    // A decoder with frame threads or reordering holds the key picture back until several more
    // packets are in, each decoded for nothing when only the key picture is wanted: the end-of-stream
    // signal gets it out at once. Field pictures come in two packets, so only progressive streams.
    if (!m_decoder || m_draining || m_stream->codecpar->field_order != AV_FIELD_PROGRESSIVE ||
        (m_pendingPacket && m_pendingPacket->size > 0))
        return nullptr;
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return nullptr;
    AVFrame* answer = nullptr;
    for (;;) {
        if (av_read_frame(m_demuxer, packet) < 0)
            break; // the usual way meets the end again and says so
        if (packet->stream_index != m_stream->index) {
            av_packet_unref(packet);
            continue;
        }
        m_segments.Shift(packet);
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        if (m_awaitKey) {
            if (!key) {
                av_packet_unref(packet);
                continue;
            }
            m_awaitKey = false;
        }
        if (!key) {
            // Not a key picture: the usual way sends this packet first.
            if (!m_pendingPacket)
                m_pendingPacket = av_packet_alloc();
            if (m_pendingPacket)
                av_packet_move_ref(m_pendingPacket, packet);
            break;
        }
        const int sent = avcodec_send_packet(m_decoder, packet);
        NotePacketSent();
        av_packet_unref(packet);
        // From here the decoder's position is lost whatever comes out: the caller seeks again.
        m_keyDrained = true;
        if (sent < 0)
            break;
        avcodec_send_packet(m_decoder, nullptr);
        m_draining = true;
        AVFrame* frame = av_frame_alloc();
        if (frame && avcodec_receive_frame(m_decoder, frame) == 0)
            answer = frame;
        else
            av_frame_free(&frame);
        break;
    }
    av_packet_free(&packet);
    if (answer)
        StampPicture(answer);
    return answer;
}

bool CNvFFmpegVideoReader::ResumeAfterDrainedKey()
{
    const int64_t held = m_heldTime;
    if (held == INT64_MIN || !SeekDemuxer(held, -1))
        return false;
    for (;;) {
        AVFrame* frame = TakeNextPicture(held, false, nullptr);
        if (!frame)
            return false;
        const int64_t time = FrameTime(frame, held);
        if (time > held) {
            m_lookAhead = frame;
            m_lookAheadTime = time;
            return true;
        }
        av_frame_free(&frame);
    }
}

void CNvFFmpegVideoReader::DropLookAhead()
{
    av_frame_free(&m_lookAhead);
    m_lookAheadTime = INT64_MIN;
}

bool CNvFFmpegVideoReader::SeekAndDecode(int64_t t, int64_t tolerance, int32_t flags, bool* interrupted)
{
    const bool keyPicture = (flags & NV_VIDEO_READER_REQUEST_KEY_PICTURE) != 0;
    const bool shownAt = (flags & NV_VIDEO_READER_REQUEST_SHOWN_AT) != 0 && !keyPicture;
    const bool forward = !m_intraOnly && !m_keyDrained && m_heldFrame && m_heldTime <= t &&
                         t < m_heldTime + m_halfKeyInterval && !keyPicture;
    m_cues.clear();
    const AVRational tb = m_stream->time_base;
    const int64_t endMargin = m_intraOnly ? -1 : tb.den / (2 * int64_t(tb.num));
    SSeekRetry retry; // pending while the first picture after a seek is still to come
    if (!forward) {
        DropLookAhead();
        ReplaceHeldFrame(nullptr, INT64_MIN);
        if (!SeekDemuxer(t, endMargin, &retry.target))
            return false;
        if (keyPicture) {
            if (AVFrame* key = DecodeKeyPictureAlone()) {
                const int64_t keyTime = FrameTime(key, t);
                if (keyTime <= t || retry.target == INT64_MIN) {
                    ReplaceHeldFrame(key, keyTime);
                    return true;
                }
                // The seek landed after the time: the usual way looks further back.
                av_frame_free(&key);
                if (!SeekDemuxer(t, endMargin, &retry.target))
                    return false;
            } else if (m_keyDrained) {
                if (!SeekDemuxer(t, endMargin, &retry.target))
                    return false;
            }
        }
    }
    CNvInterruptionRefObject* interruption = m_interruption;
    for (;;) {
        if (interruption && interruption->IsInterrupted()) {
            *interrupted = true;
            return false;
        }
        if (shownAt) {
            while (m_lookAhead && m_lookAheadTime <= t) {
                AVFrame* next = m_lookAhead;
                const int64_t nextTime = m_lookAheadTime;
                m_lookAhead = nullptr;
                m_lookAheadTime = INT64_MIN;
                ReplaceHeldFrame(next, nextTime);
            }
            if (HeldPictureCovers(t))
                return true;
        } else if (!keyPicture && m_heldFrame && m_heldTime + tolerance >= t) {
            return true;
        }
        // Pictures within the tolerance before t are acceptable answers, so only packets before that
        // window may be dropped unread; the picture shown at t may have started a while before it.
        const int64_t keep = shownAt ? m_shownAtKeep : std::max<int64_t>(tolerance, 0);
        const int64_t skipBefore = t > INT64_MIN + keep ? t - keep : t;
        bool atEnd = false;
        AVFrame* frame = TakeNextPicture(skipBefore, true, &atEnd);
        if (!frame) {
            // The seek landed after the last key frame before the end (no index, long groups of
            // pictures): nothing decodable followed, so look further back.
            if (atEnd && retry.target != INT64_MIN && StepSeekRetryBack(&retry)) {
                if (!SeekDemuxer(retry.target, endMargin))
                    return false;
                continue;
            }
            return m_heldFrame != nullptr;
        }
        const int64_t frameTime = FrameTime(frame, t);
        if (retry.target != INT64_MIN) {
            // The seek landed after the target: look further back rather than answer a later picture.
            if (frameTime > t && StepSeekRetryBack(&retry)) {
                av_frame_free(&frame);
                if (!SeekDemuxer(retry.target, endMargin))
                    return false;
                continue;
            }
            retry.target = INT64_MIN;
        }
        if (shownAt && frameTime > t) {
            if (m_heldFrame) {
                // The held picture is shown at t; this one, the next in order, is kept for later.
                m_lookAhead = frame;
                m_lookAheadTime = frameTime;
                return true;
            }
            // Nothing before it: a time before the first picture shows the first picture.
            ReplaceHeldFrame(frame, frameTime);
            return true;
        }
        ReplaceHeldFrame(frame, frameTime);
        if (keyPicture && (frame->pict_type == AV_PICTURE_TYPE_I || frame->key_frame == 1))
            return true;
    }
}

void CNvFFmpegVideoReader::ResetWorker()
{
    if (m_worker)
        m_worker.Worker()->Reset();
}

bool CNvFFmpegVideoReader::ReadFrameAt(int64_t t, int64_t tolerance, int32_t flags, bool* interrupted)
{
    if (!(flags & NV_VIDEO_READER_REQUEST_REVERSE) || m_intraOnly) {
        ResetWorker();
        return SeekAndDecode(t, tolerance, flags, interrupted);
    }
    // The worker moves the decoder: the picture decoded after the held one is no longer next.
    DropLookAhead();
    if (!m_worker)
        m_worker.Start(new CNvDecodeFrameWorker(this), QStringLiteral("NvDecodeAhead"),
                       NV_THREAD_PRIORITY_TIME_CRITICAL);
    const CNvDecodeFrameWorker::SEntry entry =
        m_worker.Worker()->GetFrame(t, tolerance, m_interruption, interrupted);
    if (!entry.frame)
        return false;
    ReplaceHeldFrame(entry.frame, entry.time);
    return true;
}

NvResult CNvFFmpegVideoReader::MakeOutputFrame(AVFrame* frame, int64_t time, int32_t rotationOffset,
                                               INvVideoFrame** out)
{
    const int32_t rotation = (((rotationOffset + m_info.videoStream.displayRotation) % 4) + 4) % 4;
    if (frame->sample_aspect_ratio.num == 0 || frame->sample_aspect_ratio.den == 0)
        frame->sample_aspect_ratio =
            AVRational{m_info.videoStream.pixelAspectRatio.num, m_info.videoStream.pixelAspectRatio.den};
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    const bool nonPremultiplied = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
    const NvResult result =
        NvCreateFFMpegVideoFrame(frame, rotation, nonPremultiplied, m_convertHighBitDepth, out);
    if (NV_FAILED(result))
        return result;
    // Pictures carry the time they stand for, so that a caller stepping on the frame grid meets
    // each of them at its own grid time.
    (*out)->SetStreamTime(std::max<int64_t>(0, time - m_startOffset));
    return NV_NOERROR;
}

NvResult CNvFFmpegVideoReader::GetFrameAtTime(int64_t time, int64_t tolerance, const void*,
                                              int32_t rotationOffset,
                                              const SNvVideoReaderRequestOptions* options,
                                              INvVideoFrame** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    if (!m_opened)
        return NV_E_NOT_READY;
    const int64_t t = std::max<int64_t>(0, time + m_startOffset);
    const int32_t flags = options ? options->flags : 0;
    const bool shownAt =
        (flags & NV_VIDEO_READER_REQUEST_SHOWN_AT) != 0 && !(flags & NV_VIDEO_READER_REQUEST_KEY_PICTURE);
    if (shownAt ? HeldPictureCovers(t) : m_heldFrame && std::llabs(t - m_heldTime) <= tolerance)
        return MakeOutputFrame(m_heldFrame, m_heldTime, rotationOffset, out);

    bool interrupted = false;
    if (!ReadFrameAt(t, tolerance, flags, &interrupted)) {
        m_lastRequested = m_lastAnswered = INT64_MIN;
        if (interrupted)
            return NV_E_INTERRUPTED;
        NvWarning() << "No picture found at " << (long long)time << " us in " << m_path;
        return NV_E_FAIL;
    }
    m_lastAnswered = m_heldTime;
    m_lastRequested = t;
    if (NV_FAILED(MakeOutputFrame(m_heldFrame, m_heldTime, rotationOffset, out)))
        return NV_E_FAIL;
    if ((flags & NV_VIDEO_READER_REQUEST_REVERSE) && !m_intraOnly) {
        m_lastRequested = m_lastAnswered = INT64_MIN;
        ReplaceHeldFrame(nullptr, INT64_MIN);
    }
    return NV_NOERROR;
}

NvResult CNvFFmpegVideoReader::Seek(int64_t time, int64_t tolerance)
{
    if (!m_opened)
        return NV_E_NOT_READY;
    int64_t t = std::max<int64_t>(0, time + m_startOffset);
    const bool takesPreload = m_preloadTime != INT64_MIN;
    if (takesPreload) {
        if (t >= m_preloadTime && m_heldTime > t)
            t = m_heldTime;
        m_preloadTime = INT64_MIN;
    } else if (t == m_lastRequested && m_lastAnswered != INT64_MIN) {
        t = m_lastAnswered;
    }
    bool interrupted = false;
    const bool read = ReadFrameAt(t, tolerance, 0, &interrupted);
    m_lastRequested = m_lastAnswered = INT64_MIN;
    if (!read) {
        if (interrupted)
            return NV_E_INTERRUPTED;
        NvWarning() << "No picture found at " << (long long)time << " us in " << m_path;
        return NV_E_FAIL;
    }
    m_framePrepared = true;
    if (takesPreload)
        QueuePreloadCues();
    return NV_NOERROR;
}

NvResult CNvFFmpegVideoReader::GetNextFrame(const void*, int32_t rotationOffset, void*, INvVideoFrame** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    if (!m_opened)
        return NV_E_NOT_READY;
    // A reverse segment may still be decoding on the worker's thread; pulling frames here would use
    // the same decoder at the same time.
    ResetWorker();
    if (m_framePrepared) {
        m_framePrepared = false;
    } else {
        const int64_t remembered = m_heldTime;
        if (m_keyDrained && !ResumeAfterDrainedKey()) {
            ReplaceHeldFrame(nullptr, INT64_MIN);
            return NV_E_END_OF_STREAM;
        }
        ReplaceHeldFrame(nullptr, INT64_MIN);
        AVFrame* frame = TakeNextPicture(INT64_MIN, false, nullptr);
        m_lastRequested = m_lastAnswered = INT64_MIN;
        if (!frame)
            return NV_E_END_OF_STREAM;
        ReplaceHeldFrame(frame, FrameTime(frame, remembered == INT64_MIN ? 0 : remembered));
    }
    if (!m_heldFrame)
        return NV_E_END_OF_STREAM;
    if (NV_FAILED(MakeOutputFrame(m_heldFrame, m_heldTime, rotationOffset, out)))
        return NV_E_FAIL;
    return NV_NOERROR;
}

NvResult CNvFFmpegVideoReader::QueueCueTime(int64_t time, int32_t skip)
{
    if (!m_opened)
        return NV_E_NOT_READY;
    m_cues.push_back({time, (skip & 1) != 0});
    return NV_NOERROR;
}
