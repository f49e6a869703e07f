/*
 * Gives the pictures of a sliced web video, by time or one after another, with times in
 * microseconds. SeekToTime has the demuxer open the slice for a time, positions its decoder and
 * decodes until the held picture is close enough; GetNextFrame decodes on and steps to the next
 * slice when one runs out. Both get pictures through DecodeNextFrame and leave the latest in
 * m_heldFrame, from which MakeFrame builds the answer. DecodeAhead runs the same decode loop on
 * the read-ahead helper, with that helper's demuxer.
 */
#include "engine/media/web/nv_web_video_reader.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_picture_grid.h"
#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_rounding.h"
#include "engine/media/frames/nv_ffmpeg_frames.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"
#include "engine/media/readers/nv_ffmpeg_utils.h"
#include "engine/media/web/nv_web_reader_manager.h"
#include "engine/media/web/nv_web_readers.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr AVRational kMicroseconds = {1, 1000000};
// Counted afresh in each call of DecodeFrom or FeedKeyPacket, and not reset by a good packet: the
// 80th rejected packet ends the call.
constexpr int kMaxSendErrors = 80;
// Pictures of the next slice decoded ahead before its helper rests (its decoder keeps working on the
// packets it was given); bounded because each one holds a whole picture.
constexpr size_t kReadAheadPictures = 4;

// Looks for a part of the name because FFmpeg may list several names for one format, separated by
// commas. A match makes SeekToTime hunt for a key packet itself.
bool IsTsOrFlv(const CNvString& name)
{
    return name.contains(QLatin1String("mpegts")) || name.contains(QLatin1String("flv"));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Factory

CNvWebVideoReaderFactory::CNvWebVideoReaderFactory(CNvWebReaderManager* manager, CNvRefCountedObjBase* owner,
                                                   bool singleThreaded)
    : m_manager(manager), m_owner(owner), m_singleThreaded(singleThreaded)
{
    if (m_owner)
        m_owner->AddRef();
}

CNvWebVideoReaderFactory::~CNvWebVideoReaderFactory()
{
    if (m_owner)
        m_owner->Release();
}

NvResult CNvWebVideoReaderFactory::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvVideoFileReaderFactory)
        return GetInterface(static_cast<INvVideoFileReaderFactory*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

NvResult CNvWebVideoReaderFactory::CreateReader(const CNvString& path, const CNvVideoReaderOptions& options, void*,
                                                const SNvAVFileInfo* fileInfo, INvVideoFileReader** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    auto* reader = new CNvWebVideoReader(this, options);
    if (!reader->Open(path, fileInfo)) {
        reader->Release();
        return NV_E_FAIL;
    }
    *out = reader;
    return NV_NOERROR;
}

void NvCreateWebVideoReaderFactory(CNvWebReaderManager* manager, CNvRefCountedObjBase* owner, bool singleThreaded,
                                   INvVideoFileReaderFactory** out)
{
    // Nothing is returned, so a null *out is how the caller learns that the manager or the owner
    // was missing.
    if (!out)
        return;
    *out = nullptr;
    if (!manager || !owner)
        return;
    *out = new CNvWebVideoReaderFactory(manager, owner, singleThreaded);
}

// ---------------------------------------------------------------------------------------------
// Reader

CNvWebVideoReader::CNvWebVideoReader(CNvWebVideoReaderFactory* factory, const CNvVideoReaderOptions& options)
    : m_factory(factory), m_options(options)
{
    // Open asks the factory for the manager and the threading choice, so the reader holds a
    // reference, given back only after Close in the destructor.
    m_factory->NonDelegatingAddRef();
}

CNvWebVideoReader::~CNvWebVideoReader()
{
    Close();
    m_factory->NonDelegatingRelease();
}

NvResult CNvWebVideoReader::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvVideoFileReader)
        return GetInterface(static_cast<INvVideoFileReader*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

bool CNvWebVideoReader::Open(const CNvString& path, const SNvAVFileInfo* fileInfo)
{
    if (fileInfo) {
        m_format = *fileInfo;
    } else if (!NvGetAVFileInfo(path, &m_format, 0, 0, nullptr)) {
        m_format = {};
        return false;
    }
    if (m_format.videoStreamCount < 1) {
        NvError() << path << " doesn't contain a video stream!";
        Close();
        return false;
    }
    const SNvRational rate = m_format.videoStream.frameRate;
    const auto keyInterval = m_options.constFind(QStringLiteral("key-interval"));
    if (keyInterval != m_options.constEnd()) {
        const int32_t n = keyInterval->ToInt();
        // Half the distance between key frames in microseconds: at 30/1 fps and an interval of 30
        // pictures, 1/30 × 1000000 × 30 × 0.5 = 500000. SeekToTime decodes forward instead of
        // seeking when the target is nearer than this.
        if (n > 0 && rate.num > 0 && rate.den > 0)
            m_halfKeyInterval =
                NvRoundSaturating<int64_t>(double(rate.den) / double(rate.num) * 1000000.0 * double(n) * 0.5);
    }
    m_reader = m_factory->Manager()->GetSliceFilesReader(path);
    if (!m_reader) {
        NvError() << "Failed to get web reader for: " << path;
        return false;
    }
    // Has to come before the preload below, which already opens a slice through the demuxer.
    m_demuxer.Bind(m_factory->Manager(), m_reader.Get(), m_format, m_factory->IsSingleThreaded(), -1);
    m_path = path;

    const auto preload = m_options.constFind(QStringLiteral("preload-time"));
    if (preload != m_options.constEnd() && preload->ToInt64() >= 0) {
        // Kept within 0 and duration - 1: with a duration of 10000000, a preload time of 12000000
        // becomes 9999999. A preload that fails does not fail Open; it only leaves
        // m_pendingPreload unset.
        const int64_t target = std::max<int64_t>(0, std::min(m_format.duration - 1, preload->ToInt64()));
        if (SeekToTime(target, 0, false, false, 0) == NV_NOERROR && m_heldTime != INT64_MIN)
            m_pendingPreload = target;
    }
    return true;
}

void CNvWebVideoReader::Close()
{
    m_pendingPreload = m_lastRequested = m_lastAnswered = INT64_MIN;
    av_frame_free(&m_heldFrame);
    m_heldSlice = -1;
    m_heldTime = INT64_MIN;
    m_framePrepared = false;
    // The slice is closed first, while this reader still holds its reference to the slice reader.
    m_demuxer.CloseSlice();
    m_format = {};
    m_demuxer.Init(true);
    m_reader.Reset();
    m_path.clear();
}

int32_t CNvWebVideoReader::GetStreamCount()
{
    return m_format.videoStreamCount;
}

NvResult CNvWebVideoReader::GetStreamInfo(int32_t index, SNvVideoStreamInfo* out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = {};
    // Each valid index gets the same answer, as one video stream's format is kept.
    if (index < 0 || index >= m_format.videoStreamCount)
        return NV_E_INVALID_ARGUMENT;
    *out = m_format.videoStream;
    return NV_NOERROR;
}

// Turns a picture's stamp into time on the whole clip's line. With a slice starting at 10000000, a
// time base of 1/90000, a stamp of 180000 and a stream start of 1400000, the result is 10000000 +
// 2000000 - 1400000 = 10600000. The slice must still be the one the picture came from; a picture
// without any stamp gets the fallback.
int64_t CNvWebVideoReader::MediaTime(const AVFrame* frame, int64_t fallback) const
{
    int64_t ts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->pkt_dts;
    if (ts == AV_NOPTS_VALUE || !m_demuxer.Stream())
        return fallback;
    return m_demuxer.SliceStart() + NvRescaleAV(ts, m_demuxer.Stream()->time_base, kMicroseconds) -
           m_demuxer.StreamStart();
}

// Takes ownership of the frame and frees the one held before. The slice index is noted with it, so
// that SeekToTime can tell whether the decoder still stands just behind this picture.
void CNvWebVideoReader::ReplaceHeldFrame(AVFrame* frame, int64_t time)
{
    av_frame_free(&m_heldFrame);
    m_heldFrame = frame;
    m_heldSlice = m_demuxer.CurrentIndex();
    m_heldTime = time;
}

// Called before a seek within the slice. The flush also ends the drained state, in which the
// decoder would take no more packets, and the draining flag has to follow it. Pictures decoded
// ahead and the held one belong to the old position; without a held picture, SeekToTime decodes at
// least one new one.
void CNvWebVideoReader::ResetDecoder()
{
    m_demuxer.DropFollowing();
    if (m_demuxer.Decoder())
        avcodec_flush_buffers(m_demuxer.Decoder());
    m_demuxer.SetDraining(false);
    m_demuxer.DropReadyPictures();
    av_frame_free(&m_heldFrame);
    m_heldSlice = -1;
    m_heldTime = INT64_MIN;
}

AVFrame* CNvWebVideoReader::DecodeNextFrame()
{
    // Pictures decoded ahead come before whatever the decoder gives next, so they have to be used
    // up first to keep the order. The caller owns the frame it gets.
    AVFrame* frame = m_demuxer.TakeReadyPicture();
    if (!frame)
        frame = DecodeFrom(m_demuxer);
    if (frame)
        ++m_decodedFrames;
    return frame;
}

// Runs on the helper's thread and therefore touches only the given demuxer, no member of a reader.
// The stop flag is looked at between pictures, so stopping can take as long as one DecodeFrom
// call. A short slice ends it with fewer pictures.
void CNvWebVideoReader::DecodeAhead(CNvWebSliceDemuxer& next, const std::atomic<bool>& stop)
{
    while (!stop.load(std::memory_order_acquire) && next.ReadyPictureCount() < kReadAheadPictures) {
        AVFrame* frame = DecodeFrom(next);
        if (!frame)
            return;
        next.PushReadyPicture(frame);
    }
}

// Asks the decoder for a picture first and feeds it a packet only when it wants one. Null means
// that this slice gives no more pictures or that decoding was given up. The position and the
// draining state live in the demuxer, so the next call goes on where this one ended.
AVFrame* CNvWebVideoReader::DecodeFrom(CNvWebSliceDemuxer& demuxer)
{
    AVCodecContext* decoder = demuxer.Decoder();
    if (!demuxer.Input() || !decoder || !demuxer.Stream())
        return nullptr;
    const CNvString& path = demuxer.SlicePath();
    int sendErrors = 0;
    int drainFailures = 0;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVFrame* answer = nullptr;
    for (;;) {
        int result = avcodec_receive_frame(decoder, frame);
        if (result == 0) {
            if (demuxer.FollowingIndex() >= 0 && frame->reordered_opaque == demuxer.FollowingIndex()) {
                // The first picture of the following slice: the current one has given all of its own.
                demuxer.ParkFollowingPicture(frame);
                // The demuxer has the picture now; null keeps the free at the end from touching
                // it. The null answer sends GetNextFrame on to the next slice. With slice 4
                // current and 5 following, a picture tagged 5 ends slice 4 here.
                frame = nullptr;
                break;
            }
            answer = frame;
            frame = nullptr;
            break;
        }
        // The regular end once draining; the decoder has given out all it held.
        if (result == AVERROR_EOF) {
            if (!demuxer.IsDraining())
                NvError() << "Encounter AVERROR_EOF for " << path;
            break;
        }
        if (result != AVERROR(EAGAIN)) {
            if (demuxer.IsDraining()) {
                NvError() << "avcodec_receive_frame() when draining failed for " << path << " due to "
                          << NvFFMpegErrorText(result);
                // One broken picture among the last packets of a slice does not take the good
                // pictures the decoder still holds behind it with it.
                if (++drainFailures < kNvMaxDrainFailures)
                    continue;
                break;
            }
            if (!NvReadOnAfterReceiveError(decoder, result, path))
                break;
        } else if (demuxer.IsDraining()) {
            // After the null packet no more input may be sent, so a decoder that still asks for
            // some would keep this loop going for good.
            break;
        }
        // The decoder wants input: the next packet of the stream (of the following slice once the
        // current one's have run out and the next slice can go on in the same decoder).
        result = av_read_frame(demuxer.FeedInput(), packet);
        if (result < 0) {
            // Tried only at a clean end of file and only while nothing follows yet. When it
            // succeeds, FeedInput points at the following slice and the loop goes on without
            // draining; the end of that slice then drains the decoder.
            if (result == AVERROR_EOF && demuxer.FollowingIndex() < 0 && demuxer.BeginFollowing())
                continue;
            if (result != AVERROR_EOF)
                NvError() << "av_read_frame() failed for " << path << " due to " << NvFFMpegErrorText(result);
            // A read error ends the slice the same way as its end of file: the null packet makes
            // the decoder give out the pictures it still holds, which the next rounds collect.
            avcodec_send_packet(decoder, nullptr);
            demuxer.SetDraining(true);
            continue;
        }
        // Compared with the stream being fed, not the current slice's, since the packets may come
        // from the following slice's file.
        if (packet->stream_index != demuxer.FeedStream()->index) {
            av_packet_unref(packet);
            continue;
        }
        // The decoder hands the tag on to the picture made from this packet.
        decoder->reordered_opaque = demuxer.FeedTag();
        result = avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        if (result < 0 && result != AVERROR(EAGAIN) && result != AVERROR_EOF) {
            NvError() << "avcodec_send_packet() failed for " << path << " due to " << NvFFMpegErrorText(result);
            if (++sendErrors >= kMaxSendErrors)
                break;
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    return answer;
}

// Takes the target in ticks of the stream's time base. The first try lands at or before the
// target, as decoding must start on an earlier key frame; the second may land after it, which is
// still better than no picture. The decoder is not flushed here, so callers run ResetDecoder
// first.
bool CNvWebVideoReader::SeekStreamBackward(int64_t target)
{
    AVStream* stream = m_demuxer.Stream();
    int result = av_seek_frame(m_demuxer.Input(), stream->index, target, AVSEEK_FLAG_BACKWARD);
    if (result >= 0)
        return true;
    NvError() << "av_seek_frame() failed for " << m_demuxer.SlicePath() << " due to " << NvFFMpegErrorText(result);
    result = av_seek_frame(m_demuxer.Input(), stream->index, target, 0);
    if (result >= 0)
        return true;
    NvError() << "av_seek_frame() failed again without AVSEEK_FLAG_BACKWARD flag for " << m_demuxer.SlicePath()
              << " due to " << NvFFMpegErrorText(result);
    return false;
}

// Starts the decoder on the first key packet from the file's position on, dropping what comes
// before it. False when that packet lies past the target or none is left: with a target of 900000
// ticks and a first key packet at 945000, the seek landed too late and the caller goes further
// back. After true, DecodeFrom reads on behind the packet.
bool CNvWebVideoReader::FeedKeyPacket(int64_t target)
{
    AVStream* stream = m_demuxer.Stream();
    AVPacket* packet = av_packet_alloc();
    int sendErrors = 0;
    bool fed = false;
    for (;;) {
        const int result = av_read_frame(m_demuxer.Input(), packet);
        if (result < 0) {
            if (result != AVERROR_EOF)
                NvError() << "av_read_frame() failed for " << m_demuxer.SlicePath() << " due to "
                          << NvFFMpegErrorText(result);
            break;
        }
        if (packet->stream_index != stream->index || !(packet->flags & AV_PKT_FLAG_KEY)) {
            av_packet_unref(packet);
            continue;
        }
        const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (ts != AV_NOPTS_VALUE && ts > target) {
            av_packet_unref(packet);
            break;
        }
        m_demuxer.Decoder()->reordered_opaque = m_demuxer.FeedTag();
        const int sent = avcodec_send_packet(m_demuxer.Decoder(), packet);
        av_packet_unref(packet);
        if (sent >= 0 || sent == AVERROR(EAGAIN) || sent == AVERROR_EOF) {
            fed = true;
            break;
        }
        NvError() << "avcodec_send_packet() failed for " << m_demuxer.SlicePath() << " due to "
                  << NvFFMpegErrorText(sent);
        if (++sendErrors >= kMaxSendErrors)
            break;
    }
    av_packet_free(&packet);
    return fed;
}

// Leaves in m_heldFrame the first decoded picture that is no more than the tolerance before t. If
// the slice ends earlier, its last picture is the answer and the call still succeeds.
NvResult CNvWebVideoReader::SeekToTime(int64_t t, int64_t tolerance, bool interruptible, bool prefetch,
                                       int32_t flags)
{
    const NvResult opened = m_demuxer.OpenSliceAtTime(t, interruptible, prefetch);
    if (opened < 0)
        return opened;
    AVStream* stream = m_demuxer.Stream();
    if (!stream)
        return NV_E_INVALID_MEDIA;
    const bool tsOrFlv = IsTsOrFlv(m_demuxer.DemuxerName());
    // With a held time of 2000000 and half a key interval of 500000, a t of 2400000 is reached by
    // decoding on, while 2500000 or 1900000 needs a seek. A picture held from another slice does
    // not count, as the decoder no longer stands behind it.
    const bool nearAhead = m_heldFrame && m_heldSlice == m_demuxer.CurrentIndex() && m_heldTime <= t &&
                           t < m_heldTime + m_halfKeyInterval;
    bool sought = false;
    int64_t seekPoint = 0;
    const int64_t oneSecond = NvRescaleAV(1000000, kMicroseconds, stream->time_base);
    const int64_t streamStartTicks = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    if (!nearAhead) {
        const int64_t unclamped = NvRescaleAV(t - m_demuxer.SliceStart(), kMicroseconds, stream->time_base) +
                                  streamStartTicks;
        int64_t target = unclamped;
        const int64_t duration = m_demuxer.GetStreamDuration(stream->index);
        // The seek point stays half a second before the stream's end. With start ticks of 126000,
        // a duration of 180000 and a time base of 1/90000, the limit is 261000, so a wish for
        // 297000 seeks to 261000 and decodes the rest. An unknown duration sets no limit.
        if (duration != INT64_MIN)
            target = std::min(target, streamStartTicks + duration -
                                          NvRescaleAV(500000, kMicroseconds, stream->time_base));
        target = std::max<int64_t>(target, 0);
        if (!tsOrFlv) {
            ResetDecoder();
            if (!SeekStreamBackward(target))
                return NV_E_FAIL;
        } else {
            // Demuxers without an index land anywhere: go back until a key frame before the target.
            seekPoint = target;
            do {
                ResetDecoder();
                // The first try is already a second early, each further one a second more. From a
                // target of 306000 with 90000 ticks a second and a stream start of 126000, it
                // tries 216000, 126000 and 36000, then stops even without a key packet.
                seekPoint -= oneSecond;
                if (!SeekStreamBackward(std::max<int64_t>(seekPoint, 0)))
                    return NV_E_FAIL;
            } while (!FeedKeyPacket(unclamped) && seekPoint >= streamStartTicks);
        }
        sought = true;
    }
    while (!m_heldFrame || m_heldTime + tolerance < t) {
        AVFrame* frame = DecodeNextFrame();
        if (!frame) {
            // A held picture is the slice's last and answers the request. With none, a TS or FLV
            // file just sought in is tried again from a second earlier; that ends at 0 at the
            // latest, since seekPoint shrinks each time.
            if (m_heldFrame || !sought || !tsOrFlv || seekPoint <= 0)
                return m_heldTime != INT64_MIN ? NV_NOERROR : NV_E_FAIL;
            seekPoint = std::max<int64_t>(0, seekPoint - oneSecond);
            ResetDecoder();
            if (!SeekStreamBackward(seekPoint))
                return NV_E_FAIL;
            continue;
        }
        ReplaceHeldFrame(frame, MediaTime(frame, t));
        // The caller takes any key picture, so the first one ends the search, even if it lies well
        // before t.
        if ((flags & NV_VIDEO_READER_REQUEST_KEY_PICTURE) && (frame->key_frame || frame->pict_type == AV_PICTURE_TYPE_I))
            return NV_NOERROR;
    }
    return NV_NOERROR;
}

NvResult CNvWebVideoReader::MakeFrame(AVFrame* frame, int64_t time, int32_t rotationOffset, INvVideoFrame** out)
{
    // The second step brings negative sums into 0 to 3: an offset of -1 with no display rotation
    // gives 3.
    const int32_t rotation = (((rotationOffset + m_format.videoStream.displayRotation) % 4) + 4) % 4;
    if (frame->sample_aspect_ratio.num == 0 || frame->sample_aspect_ratio.den == 0)
        frame->sample_aspect_ratio =
            AVRational{m_format.videoStream.pixelAspectRatio.num, m_format.videoStream.pixelAspectRatio.den};
    const NvResult result = NvCreateFFMpegVideoFrame(frame, rotation, false, true, out);
    if (NV_FAILED(result))
        return result;
    (*out)->SetStreamTime(time);
    return NV_NOERROR;
}

NvResult CNvWebVideoReader::GetFrameAtTime(int64_t time, int64_t tolerance, const void*, int32_t rotationOffset,
                                           const SNvVideoReaderRequestOptions* options, INvVideoFrame** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    if (!m_reader)
        return NV_E_NOT_READY;
    const int64_t t = std::max<int64_t>(time, 0);
    // The held picture may lie on either side of t; the answer carries its own time, not the one
    // asked for.
    if (m_heldFrame && std::llabs(t - m_heldTime) <= tolerance)
        return MakeFrame(m_heldFrame, m_heldTime, rotationOffset, out);
    const int32_t flags = options ? options->flags : 0;
    // The wait for a download may be broken off here, unlike in Seek and in the preload.
    const NvResult result = SeekToTime(t, tolerance, true, (flags & 4) != 0, flags);
    if (result < 0) {
        m_lastRequested = m_lastAnswered = INT64_MIN;
        return result;
    }
    // Remembered so that a Seek to the same time starts from the picture given here.
    m_lastRequested = t;
    m_lastAnswered = m_heldTime;
    if (!m_heldFrame || NV_FAILED(MakeFrame(m_heldFrame, m_heldTime, rotationOffset, out)))
        return NV_E_FAIL;
    return NV_NOERROR;
}

NvResult CNvWebVideoReader::Seek(int64_t time, int64_t tolerance)
{
    if (!m_reader)
        return NV_E_NOT_READY;
    int64_t t = std::max<int64_t>(time, 0);
    if (m_pendingPreload != INT64_MIN) {
        // A preload for 1000000 may hold the picture at 1033333. A Seek to 1000000 then aims at
        // 1033333, since any time before the held picture would force a seek back.
        if (t >= m_pendingPreload)
            t = std::max(t, m_heldTime);
        m_pendingPreload = INT64_MIN;
    } else if (t == m_lastRequested && m_lastAnswered != INT64_MIN) {
        t = m_lastAnswered;
    }
    const NvResult result = SeekToTime(t, tolerance, false, true, 0);
    m_lastRequested = m_lastAnswered = INT64_MIN;
    if (result < 0)
        return result;
    // Makes the next GetNextFrame hand out the held picture instead of decoding past it.
    m_framePrepared = true;
    return NV_NOERROR;
}

NvResult CNvWebVideoReader::GetNextFrame(const void*, int32_t rotationOffset, void*, INvVideoFrame** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    if (!m_reader)
        return NV_E_NOT_READY;
    const bool first = !m_firstCallDone;
    m_firstCallDone = true;
    if (m_demuxer.CurrentIndex() < 0)
        return NV_E_CANCELLED;
    if (m_demuxer.IsInvalidSlice()) {
        // The invalid slice costs its duration in empty answers, one picture at a time; without a
        // usable frame rate it is stepped over at once. The clock steps along the frame grid: adding
        // up a picture's duration cut to whole microseconds falls behind (30 fps: 60 × 33333 µs
        // is short of 2 s) and would cost one empty answer more than the slice lasts.
        const SNvRational rate = m_format.videoStream.frameRate;
        if (rate.num > 0 && rate.den > 0 && m_skipClock < m_demuxer.SliceDuration()) {
            // At 25 fps the clock runs 0, 40000, 80000 and so on, so a slice of 2000000 gives 50
            // empty answers; the call after them resets the clock and goes on below.
            m_skipClock = NvTimeOfPicture(NvNearestPicture(m_skipClock, rate) + 1, rate);
            return NV_E_CANCELLED;
        }
        m_skipClock = 0;
    }
    if (m_framePrepared && m_heldFrame) {
        m_framePrepared = false;
    } else {
        m_framePrepared = false;
        AVFrame* frame = DecodeNextFrame();
        // The position has moved on, so a later Seek must not be steered to the old answer.
        m_lastRequested = m_lastAnswered = INT64_MIN;
        if (!frame) {
            // Waits for the download without being interruptible. Past the last slice, the
            // demuxer's own code goes back to the caller.
            const NvResult opened = m_demuxer.OpenSlice(m_demuxer.CurrentIndex() + 1, false, true);
            if (opened < 0)
                return opened;
            frame = DecodeNextFrame();
            if (!frame)
                return NV_E_END_OF_STREAM;
        }
        if (first && m_demuxer.IsLive())
            m_demuxer.OpenSlice(m_demuxer.CurrentIndex(), false, true);
        // Worked out after any step to the next slice, so that slice's start and time base apply.
        // A picture without a stamp takes the time of the one before it.
        ReplaceHeldFrame(frame, MediaTime(frame, m_heldTime));
    }
    // Reading on picture after picture: have the next slice opened while this one is read.
    m_demuxer.StartReadAhead(&CNvWebVideoReader::DecodeAhead);
    if (NV_FAILED(MakeFrame(m_heldFrame, m_heldTime, rotationOffset, out)))
        return NV_E_FAIL;
    return NV_NOERROR;
}
