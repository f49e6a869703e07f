/*
 * Finds the places in a file where the decoding times of one stream jump back, and joins the
 * stretches between them into one continuous timeline. Scan reads the file, whole or by sampling
 * and bisection, and turns each jump into a segment with a byte position and an accumulated tick
 * offset. Shift then adds the offset to packets as they are read, and SeekBefore takes it off
 * again to find a byte position for a time. Scan has to succeed before either has an effect, and
 * m_current carries the active segment between them.
 */
#include "engine/media/readers/nv_timestamp_segments.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>

namespace {

constexpr AVRational kMicroseconds = {1, AV_TIME_BASE};
// A packet whose time lies this far before the latest one seen starts a new stretch (FFmpeg's own
// tools take the same 0.1 s: decoding times within a stretch never go back).
constexpr int64_t kBackwardJumpUs = 100000;
// Time stamps read at these many places along a file too long to read whole.
constexpr int kProbeCount = 16;
// Packets read after a jump to a byte position before giving up on finding one of the stream.
constexpr int kProbePacketLimit = 2000;
// The end of the file is always read packet by packet: where the last stretch ends.
constexpr int64_t kTailBytes = 256 * 1024;

// Decoding time comes first because presentation times go back and forth when pictures are
// reordered, which would look like jumps. The result is AV_NOPTS_VALUE when the packet has
// neither.
int64_t TimestampOf(const AVPacket* packet)
{
    return packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
}

bool SeekToByte(AVFormatContext* demuxer, int streamIndex, int64_t position)
{
    return av_seek_frame(demuxer, streamIndex, std::max<int64_t>(position, 0), AVSEEK_FLAG_BYTE) >= 0;
}

} // namespace

// Falls back from the packet's own duration to the average and then the base frame rate: 25 fps in
// a 1/90000 time base gives 3600 ticks. With no usable rate the result is 0, and a stretch is then
// taken to go on at its latest time stamp.
int64_t CNvTimestampSegments::FrameTicks(AVFormatContext* demuxer, int streamIndex,
                                         const AVPacket* packet) const
{
    if (packet->duration > 0)
        return packet->duration;
    const AVStream* stream = demuxer->streams[streamIndex];
    const AVRational rate = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0
                                ? stream->avg_frame_rate
                                : stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        return 0;
    return av_rescale_q(1, av_inv_q(rate), stream->time_base);
}

// Reports where the packet found really lies, which can be well past the position asked for, since
// packets of other streams are skipped. On failure the probe keeps its defaults, so callers check
// its position before they trust its time.
CNvTimestampSegments::SProbe CNvTimestampSegments::ProbeAt(AVFormatContext* demuxer, int streamIndex,
                                                           int64_t position) const
{
    SProbe probe;
    if (!SeekToByte(demuxer, streamIndex, position))
        return probe;
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return probe;
    for (int read = 0; read < kProbePacketLimit && av_read_frame(demuxer, packet) >= 0; ++read) {
        const bool found =
            packet->stream_index == streamIndex && TimestampOf(packet) != AV_NOPTS_VALUE && packet->pos >= 0;
        if (found) {
            probe.position = packet->pos;
            probe.dts = TimestampOf(packet);
        }
        av_packet_unref(packet);
        if (found)
            break;
    }
    av_packet_free(&packet);
    return probe;
}

// Appends to m_restarts each jump back between two byte positions. With tail set it ignores until,
// reads to the end of the file and also records where the last stretch ends.
void CNvTimestampSegments::ReadLinearly(AVFormatContext* demuxer, int streamIndex, int64_t from,
                                        int64_t until, bool tail)
{
    if (!SeekToByte(demuxer, streamIndex, from))
        return;
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return;
    int64_t latest = AV_NOPTS_VALUE;    // largest decoding time of the current stretch
    int64_t following = AV_NOPTS_VALUE; // where the current stretch would go on
    int64_t end = AV_NOPTS_VALUE;       // largest presentation time plus duration
    while (av_read_frame(demuxer, packet) >= 0) {
        // A packet exactly at until is still examined, so a stretch that begins with the upper
        // probe's own packet is not missed.
        if (!tail && packet->pos > until) {
            av_packet_unref(packet);
            break;
        }
        const int64_t dts = TimestampOf(packet);
        if (packet->stream_index != streamIndex || dts == AV_NOPTS_VALUE) {
            av_packet_unref(packet);
            continue;
        }
        // Smaller steps back are tolerated: at 90 kHz the limit is 9000 ticks, so after 900000 a
        // time of 891000 passes and 890999 is a restart. A packet without a position cannot become
        // one, because segments are looked up by byte position.
        if (latest != AV_NOPTS_VALUE && dts < latest - m_jumpTicks && packet->pos >= 0) {
            m_restarts.push_back({packet->pos, dts, following});
            latest = end = AV_NOPTS_VALUE;
        }
        const int64_t ticks = FrameTicks(demuxer, streamIndex, packet);
        latest = latest == AV_NOPTS_VALUE ? dts : std::max(latest, dts);
        following = latest + ticks;
        const int64_t shown = (packet->pts != AV_NOPTS_VALUE ? packet->pts : dts) + ticks;
        end = end == AV_NOPTS_VALUE ? shown : std::max(end, shown);
        if (m_first == AV_NOPTS_VALUE && from == 0)
            m_first = dts;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (tail)
        m_lastEnd = end;
}

// Narrows a range whose time falls from start to end until it is short enough to read packet by
// packet. With times 100 s and 20 s at the ends and 150 s in the middle, only the second half is
// searched further.
void CNvTimestampSegments::FindRestarts(AVFormatContext* demuxer, int streamIndex, const SProbe& from,
                                        const SProbe& to, int depth)
{
    if (to.position - from.position <= m_linearBytes || depth >= 48) {
        ReadLinearly(demuxer, streamIndex, from.position, to.position, false);
        return;
    }
    const SProbe middle = ProbeAt(demuxer, streamIndex, from.position + (to.position - from.position) / 2);
    // The probe did not land strictly inside the range, so halving would make no progress.
    if (middle.position <= from.position || middle.position >= to.position) {
        ReadLinearly(demuxer, streamIndex, from.position, to.position, false);
        return;
    }
    // Each half whose end lies before its start holds a jump back.
    if (middle.dts < from.dts - m_jumpTicks)
        FindRestarts(demuxer, streamIndex, from, middle, depth + 1);
    if (to.dts < middle.dts - m_jumpTicks)
        FindRestarts(demuxer, streamIndex, middle, to, depth + 1);
}

// Returns true only when at least two segments exist; on every false return m_segments is empty.
// It moves the demuxer's read position, so packets must not be read from it meanwhile.
bool CNvTimestampSegments::Scan(AVFormatContext* demuxer, int streamIndex, int64_t linearBytes)
{
    m_restarts.clear();
    m_segments.clear();
    m_end = m_lastEnd = m_first = AV_NOPTS_VALUE;
    m_current = 0;
    if (!demuxer || !demuxer->iformat || !(demuxer->iformat->flags & AVFMT_TS_DISCONT) || !demuxer->pb ||
        streamIndex < 0 || streamIndex >= int(demuxer->nb_streams))
        return false;
    const AVStream* stream = demuxer->streams[streamIndex];
    if (stream->time_base.num <= 0 || stream->time_base.den <= 0)
        return false;
    const int64_t size = avio_size(demuxer->pb);
    if (size <= 0)
        return false;
    m_linearBytes = std::max<int64_t>(linearBytes, 4096);
    // At least one tick, since a coarse time base would round 0.1 s down to 0.
    m_jumpTicks = std::max<int64_t>(1, av_rescale_q(kBackwardJumpUs, kMicroseconds, stream->time_base));

    if (size <= m_linearBytes) {
        ReadLinearly(demuxer, streamIndex, 0, size, true);
    } else {
        const int64_t tailStart = std::max<int64_t>(0, size - std::min(kTailBytes, m_linearBytes));
        std::vector<SProbe> probes;
        for (int i = 0; i <= kProbeCount; ++i) {
            const int64_t at = i < kProbeCount ? size / kProbeCount * i : tailStart;
            const SProbe probe = ProbeAt(demuxer, streamIndex, at);
            // Several probes can land on the same packet of a sparse stream; keeping only growing
            // positions leaves the pairs in file order and not empty.
            if (probe.position >= 0 && (probes.empty() || probe.position > probes.back().position))
                probes.push_back(probe);
        }
        if (!probes.empty())
            m_first = probes.front().dts;
        for (size_t i = 1; i < probes.size(); ++i)
            if (probes[i].dts < probes[i - 1].dts - m_jumpTicks)
                FindRestarts(demuxer, streamIndex, probes[i - 1], probes[i], 0);
        ReadLinearly(demuxer, streamIndex, tailStart, size, true);
    }
    // Leave the demuxer where a fresh one starts.
    SeekToByte(demuxer, streamIndex, 0);

    // The offsets below add up in file order, and the tail or neighbouring ranges can report the
    // same restart twice, which would count its step double.
    std::sort(m_restarts.begin(), m_restarts.end(),
              [](const SRestart& a, const SRestart& b) { return a.position < b.position; });
    m_restarts.erase(
        std::unique(m_restarts.begin(), m_restarts.end(),
                    [](const SRestart& a, const SRestart& b) { return a.position == b.position; }),
        m_restarts.end());
    if (m_restarts.empty() || m_first == AV_NOPTS_VALUE)
        return false;

    // If the first stretch would go on at 1800000 and the next begins at 0, the offset becomes
    // 1800000. If that one would go on at 900000 before another restart at 0, the offset grows to
    // 2700000.
    SSegment first;
    first.start = m_first;
    m_segments.push_back(first);
    int64_t offset = 0;
    for (const SRestart& restart : m_restarts) {
        if (restart.expectedDts == AV_NOPTS_VALUE)
            continue;
        // This stretch starts where the one before it would have gone on.
        offset += restart.expectedDts - restart.firstDts;
        SSegment segment;
        segment.position = restart.position;
        segment.offset = offset;
        segment.start = restart.firstDts + offset;
        m_segments.push_back(segment);
    }
    if (m_lastEnd != AV_NOPTS_VALUE)
        m_end = m_lastEnd + m_segments.back().offset;
    if (m_segments.size() < 2) {
        m_segments.clear();
        return false;
    }
    return true;
}

size_t CNvTimestampSegments::SegmentAt(int64_t position) const
{
    const auto after = std::upper_bound(m_segments.begin(), m_segments.end(), position,
                                        [](int64_t p, const SSegment& s) { return p < s.position; });
    return after == m_segments.begin() ? 0 : size_t(after - m_segments.begin()) - 1;
}

// Changes the packet in place, so it must be called once per packet; a second call would add the
// offset again.
void CNvTimestampSegments::Shift(AVPacket* packet)
{
    if (!HasRestarts() || !packet)
        return;
    // A packet without a position stays in the segment of the last one that had it, or of the last
    // seek.
    if (packet->pos >= 0)
        m_current = SegmentAt(packet->pos);
    const int64_t offset = m_segments[m_current].offset;
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts += offset;
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts += offset;
}

// Takes ts on the joined timeline. When there are no restarts it returns false without moving the
// demuxer.
bool CNvTimestampSegments::SeekBefore(AVFormatContext* demuxer, int streamIndex, int64_t ts)
{
    if (!HasRestarts())
        return false;
    size_t index = 0;
    while (index + 1 < m_segments.size() && m_segments[index + 1].start <= ts)
        ++index;
    const SSegment& segment = m_segments[index];
    // Probes show the file's own time stamps, so the target is converted back: 1890000 with an
    // offset of 1800000 is 90000 in the file.
    const int64_t fileTs = ts - segment.offset;
    int64_t low = segment.position;
    int64_t high = index + 1 < m_segments.size() ? m_segments[index + 1].position : avio_size(demuxer->pb);
    // Halve the stretch by bytes while a read shows its time stamps: the last place found whose
    // first packet is not after the time.
    const int64_t granule = std::max<int64_t>(4096, m_linearBytes / 16);
    while (high - low > granule) {
        const int64_t middle = low + (high - low) / 2;
        const SProbe probe = ProbeAt(demuxer, streamIndex, middle);
        // A packet at or beyond high may belong to the next stretch, whose times do not compare
        // with fileTs, so it counts as too late.
        if (probe.position < 0 || probe.position >= high || probe.dts > fileTs)
            high = middle;
        else
            low = probe.position;
    }
    m_current = index;
    return SeekToByte(demuxer, streamIndex, low);
}
