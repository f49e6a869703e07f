/*
 * Measures how far apart a media file's key frames lie and, on request, when each is presented.
 * NvGetAVFileExtraInfo creates the object and Fill does the work: a web path takes its spacing
 * from the playlist, while any other path is opened with FFmpeg and its stream index is walked.
 * When times are wanted, Fill then seeks to the indexed key packets and stores their times in a
 * sorted map in microseconds. GetKeyframesAround answers from that map without touching the file,
 * so it has nothing to report until Fill has collected times.
 */
#include "engine/media/readers/nv_av_file_extra_info.h"

#include "engine/foundation/nv_log.h"
#include "engine/media/readers/nv_custom_ffmpeg_io.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"
#include "engine/media/readers/nv_ffmpeg_utils.h"
#include "engine/media/web/nv_web_av_file_info.h"

#include <vector>

namespace {

// Limits the spacing scan to the start of the index, so the interval is the largest among these
// first distances and not necessarily the largest in the file.
constexpr int kCountedDistances = 10;

// FFmpeg uses an nb_frames of 0 for an unknown count; such a stream is treated as having no index
// even if entries exist.
bool HasIndex(const AVStream* stream)
{
    return stream && stream->nb_frames != 0 && avformat_index_get_entries_count(stream) > 0;
}

// The presentation time of the key packet an index entry points at (stream time base), read from
// the packet itself: index times may be decoding times, and the distance to the presentation time
// differs between key frames (an open group of pictures shows pictures decoded after its key
// picture before it). AV_NOPTS_VALUE when the packet cannot be read.
int64_t KeyPacketPresentationTime(AVFormatContext* demuxer, AVStream* stream, int64_t timestamp,
                                  AVPacket* packet)
{
    // Seeks compare presentation times for some demuxers (MP4 with reordering) and index times for
    // others; a forward seek to the index time reaches the key packet or one shortly before it.
    if (av_seek_frame(demuxer, stream->index, timestamp, 0) < 0)
        return AV_NOPTS_VALUE;
    // Other streams are discarded while this runs, so a few reads reach the packet.
    constexpr int kMaxReads = 64;
    int64_t answer = AV_NOPTS_VALUE;
    for (int reads = 0; reads < kMaxReads && av_read_frame(demuxer, packet) >= 0; ++reads) {
        if (packet->stream_index != stream->index) {
            av_packet_unref(packet);
            continue;
        }
        const bool found = packet->dts == timestamp || packet->pts == timestamp;
        // Packets of a stream arrive in decoding order, so once a dts is beyond the wanted time
        // the packet will not come. For timestamp 1000, dts values 900 then 1100 end the search
        // with AV_NOPTS_VALUE.
        const bool passed = packet->dts != AV_NOPTS_VALUE && packet->dts > timestamp;
        if (found && (packet->flags & AV_PKT_FLAG_KEY) && packet->pts != AV_NOPTS_VALUE)
            answer = packet->pts;
        av_packet_unref(packet);
        if (found || passed)
            break;
    }
    return answer;
}

} // namespace

NvResult CNvAVFileExtraInfo::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvAVFileExtraInfo)
        return GetInterface(static_cast<INvAVFileExtraInfo*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

// Times are in microseconds, and -1 marks a side without a key frame. A key frame exactly at t
// counts as the previous one: with keys at 0, 2000000 and 4000000, t = 2000000 gives 2000000 and
// 4000000. The result is true whenever any times are stored, even if one side is -1.
bool CNvAVFileExtraInfo::GetKeyframesAround(int64_t t, int64_t* previous, int64_t* next)
{
    if (previous)
        *previous = -1;
    if (next)
        *next = -1;
    if (m_keyframeTimes.empty())
        return false;
    const auto after = m_keyframeTimes.upper_bound(t);
    if (next && after != m_keyframeTimes.end())
        *next = after->first;
    if (previous && after != m_keyframeTimes.begin())
        *previous = std::prev(after)->first;
    return true;
}

// Estimates how far presentation times lie after index times, in the stream's time base, for an
// index that begins below zero. It moves the demuxer's read position, so a caller must seek again
// before relying on it.
int64_t NvGetKeyframePtsOffset(AVFormatContext* demuxer, AVStream* stream)
{
    if (!demuxer || !stream || !HasIndex(stream))
        return 0;
    const int count = avformat_index_get_entries_count(stream);
    const int64_t first = avformat_index_get_entry(stream, 0)->timestamp;
    if (first >= 0)
        return 0;
    // Without a known start time there is nothing to measure the shift against.
    if (stream->start_time == AV_NOPTS_VALUE)
        return 0;
    // Assumes the first index entry is presented at the stream's start: a first entry of -1024
    // with start time 0 gives 1024.
    const int64_t fallback = stream->start_time - first;

    std::vector<int64_t> keys;
    for (int i = 0; i < count && keys.size() < 4; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (entry && (entry->flags & AVINDEX_KEYFRAME))
            keys.push_back(entry->timestamp);
    }
    if (keys.empty())
        return fallback;
    const int64_t target = keys.size() > 1 ? keys[1] : keys[0];
    if (av_seek_frame(demuxer, stream->index, target, 0) < 0)
        return fallback;
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return fallback;
    int64_t answer = fallback;
    // Reads up to the first key packet of this stream and measures the shift there. With keys
    // -1024 and 11264, a packet with dts 11264 and pts 12288 gives 1024. If its dts is not among
    // the collected keys, or its pts is not later than its dts, the fallback stands.
    while (av_read_frame(demuxer, packet) >= 0) {
        const bool mine = packet->stream_index == stream->index && (packet->flags & AV_PKT_FLAG_KEY);
        if (mine) {
            for (int64_t key : keys) {
                if (key == packet->dts && packet->pts != AV_NOPTS_VALUE && packet->pts > packet->dts) {
                    answer = packet->pts - packet->dts;
                    break;
                }
            }
            av_packet_unref(packet);
            break;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return answer;
}

// The interval counts index entries between key frames: 0 means no distance could be measured, -1
// that a playlist gave no usable group size. A local file that opens but has no video stream or
// index still succeeds, with interval 0.
bool CNvAVFileExtraInfo::Fill(const CNvString& inputPath, bool collectTimes)
{
    if (inputPath.isEmpty())
        return false;
    if (NvIsWebAVFilePath(inputPath)) {
        const std::unique_ptr<CNvWebAVFileInfo> playlist = CNvWebAVFileInfo::Load(inputPath, true);
        if (!playlist)
            return false;
        m_interval = playlist->gopSize < 1 ? -1 : playlist->gopSize;
        return playlist->gopSize > 0;
    }

    CNvString path = inputPath;
    if (path.startsWith(QStringLiteral("file://")))
        path = path.mid(7);
    std::unique_ptr<CNvBaseCustomFFMpegIO> io = NvCreateCustomFFMpegIO(path, false, false, nullptr);
    AVFormatContext* demuxer = nullptr;
    if (io) {
        // Custom I/O has to be attached to a context before opening, so the context is allocated
        // here; otherwise it stays null and the file is opened by its path.
        demuxer = avformat_alloc_context();
        if (!demuxer)
            return false;
        if (!io->AttachToFormatContext(demuxer)) {
            avformat_free_context(demuxer);
            return false;
        }
    }
    const QByteArray utf8Path = path.toUtf8();
    const int opened = NvOpenMediaDemuxer(&demuxer, path, io ? "" : utf8Path.constData(), nullptr);
    if (opened < 0) {
        NvError() << "avformat_open_input() for " << path << " failed due to: " << NvFFMpegErrorText(opened);
        return false;
    }

    m_interval = 0;
    const int best = av_find_best_stream(demuxer, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVStream* stream = best >= 0 ? demuxer->streams[best] : nullptr;
    if (HasIndex(stream)) {
        const int count = avformat_index_get_entries_count(stream);
        int previousKey = -1;
        int distances = 0;
        for (int i = 0; i < count && distances < kCountedDistances; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
            if (!entry || !(entry->flags & AVINDEX_KEYFRAME))
                continue;
            if (previousKey >= 0) {
                // Key frames at entries 0, 12 and 30 give distances 12 and 18, so the interval
                // becomes 18.
                m_interval = std::max(m_interval, int32_t(i - previousKey));
                ++distances;
            }
            previousKey = i;
        }
    }

    // Reading every key packet is costly, so it is skipped when the examined key frames are
    // adjacent (interval 1) or no distance was found (0).
    if (collectTimes && m_interval >= 2 && HasIndex(stream)) {
        // One shift for every key frame, for packets that cannot be read.
        const int64_t offset = NvGetKeyframePtsOffset(demuxer, stream);
        const int count = avformat_index_get_entries_count(stream);
        // Copied out before the seeks below, since reading packets can make some demuxers add
        // index entries.
        std::vector<std::pair<int64_t, int32_t>> keys; // index time, entries since the previous key
        int previousKey = -1;
        for (int i = 0; i < count; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
            if (!entry || !(entry->flags & AVINDEX_KEYFRAME))
                continue;
            // The first key counts from -1, so a key at entry 0 stores 1 and a following key at
            // entry 12 stores 12.
            keys.emplace_back(entry->timestamp, int32_t(i - previousKey));
            previousKey = i;
        }
        for (unsigned i = 0; i < demuxer->nb_streams; ++i) {
            if (demuxer->streams[i] != stream)
                demuxer->streams[i]->discard = AVDISCARD_ALL;
        }
        AVPacket* packet = av_packet_alloc();
        for (const auto& key : keys) {
            int64_t pts =
                packet ? KeyPacketPresentationTime(demuxer, stream, key.first, packet) : AV_NOPTS_VALUE;
            if (pts == AV_NOPTS_VALUE)
                pts = key.first + offset;
            // With a time base of 1/90000, a pts of 180000 is stored as 2000000. If two keys land
            // on the same microsecond, emplace keeps the earlier entry.
            m_keyframeTimes.emplace(av_rescale_q(pts, stream->time_base, AVRational{1, AV_TIME_BASE}),
                                    key.second);
        }
        av_packet_free(&packet);
    }
    m_timesRequested = collectTimes;
    // The demuxer is closed before the custom I/O is destroyed because it reads through it.
    avformat_close_input(&demuxer);
    io.reset();
    return true;
}

// On success the caller owns one reference, to be given back through NvReleaseAVFileExtraInfo. On
// failure the out pointer is left as it was, so only the return value tells whether it is valid.
bool NvGetAVFileExtraInfo(const CNvString& path, bool collectTimes, INvAVFileExtraInfo** out)
{
    if (!out)
        return false;
    CNvAVFileExtraInfo* info = new CNvAVFileExtraInfo();
    if (!info->Fill(path, collectTimes)) {
        info->Release();
        return false;
    }
    *out = info;
    return true;
}

// Clearing the caller's pointer makes a second call on the same variable do nothing.
void NvReleaseAVFileExtraInfo(INvAVFileExtraInfo** info)
{
    if (info && *info) {
        (*info)->Release();
        *info = nullptr;
    }
}
