#pragma once
// Streams whose time stamps start again part way through the file: two recordings joined into one
// MPEG-TS, a broadcast whose clock was reset. Read as they stand, the second recording's pictures
// carry the times of the first one's, so a time names two pictures and the file's length looks
// shorter than its pictures. The stretches between backward jumps are found once, and each is
// shifted to follow the one before it, as FFmpeg's own tools do while they read: one continuous
// clip time. Only formats that allow such jumps (AVFMT_TS_DISCONT) are looked at.

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVFormatContext;
struct AVPacket;

class CNvTimestampSegments
{
public:
    // One stretch of the stream: where its first packet lies in the file, and what is added to its
    // time stamps (stream time base) to make them continue the stretch before it.
    struct SSegment
    {
        int64_t position = 0;
        int64_t offset = 0;
        int64_t start = 0; // the stretch's first decoding time stamp after the shift
    };

    // Stretches up to this many bytes are read packet by packet; longer ones are first narrowed
    // down by reading the time stamps at a few places.
    static constexpr int64_t kDefaultLinearBytes = 1 << 20;

    // Looks for backward jumps of the time stamps of stream `streamIndex`, leaving the demuxer at
    // the start of the file. False when the format allows no jumps, the file's size is unknown or
    // no jump was found: then the stream is read as it stands.
    bool Scan(AVFormatContext* demuxer, int streamIndex, int64_t linearBytes = kDefaultLinearBytes);

    bool HasRestarts() const { return m_segments.size() > 1; }
    const std::vector<SSegment>& Segments() const { return m_segments; }
    // The continuous time (stream time base) where the last picture ends, and the first packet's
    // decoding time stamp; AV_NOPTS_VALUE when unknown.
    int64_t End() const { return m_end; }
    int64_t FirstTimestamp() const { return m_first; }

    // Shifts a packet of the stream by the offset of the stretch it lies in (by its file position;
    // a packet without one keeps the stretch of the packet before it).
    void Shift(AVPacket* packet);
    // Positions the demuxer in the stretch holding continuous time `ts` (stream time base) at a
    // packet of the stream whose time is not after it, as close before it as a few reads find. The
    // caller decodes from the next key frame on. False when the demuxer cannot be positioned.
    bool SeekBefore(AVFormatContext* demuxer, int streamIndex, int64_t ts);

private:
    struct SProbe
    {
        int64_t position = -1; // of the first packet of the stream read, -1: none
        int64_t dts = 0;
    };
    struct SRestart
    {
        int64_t position;
        int64_t firstDts;
        int64_t expectedDts; // where the stretch before would have gone on
    };

    SProbe ProbeAt(AVFormatContext* demuxer, int streamIndex, int64_t position) const;
    void FindRestarts(AVFormatContext* demuxer, int streamIndex, const SProbe& from, const SProbe& to,
                      int depth);
    // Reads packets from `from` until past `until`, noting every backward jump; with `tail` also the
    // end of the last stretch (largest presentation time plus duration).
    void ReadLinearly(AVFormatContext* demuxer, int streamIndex, int64_t from, int64_t until, bool tail);
    int64_t FrameTicks(AVFormatContext* demuxer, int streamIndex, const AVPacket* packet) const;
    size_t SegmentAt(int64_t position) const;

    std::vector<SRestart> m_restarts;
    std::vector<SSegment> m_segments;
    int64_t m_linearBytes = kDefaultLinearBytes;
    int64_t m_jumpTicks = 0;
    int64_t m_end = INT64_MIN;
    int64_t m_lastEnd = INT64_MIN; // end of the last stretch before its shift
    int64_t m_first = INT64_MIN;
    size_t m_current = 0;
};
