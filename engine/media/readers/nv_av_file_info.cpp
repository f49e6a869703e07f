/*
 * Answers what a media path holds: its kind, stream counts, durations, picture format and sound
 * format. NvGetAVFileInfo takes one of three routes: a web playlist whose fields are copied, a
 * still picture whose size and rotation are detected, or FFmpeg for the rest. The FFmpeg route
 * opens a demuxer, judges whether its header suffices or packets must be examined too, and passes
 * it to NvGetAVFileInfoFFMpeg, which fills the result and corrects durations that contradict each
 * other. Stream times are in the stream's time base and become microseconds before they are
 * stored. The one piece of changeable state shared between calls is the flag that turns ".gif"
 * into video.
 */
#include "engine/media/readers/nv_av_file_info.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_result.h"
#include "engine/media/images/nv_image_decoding.h"
#include "engine/media/readers/nv_custom_ffmpeg_io.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"
#include "engine/media/readers/nv_ffmpeg_utils.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"
#include "engine/media/readers/nv_hevc_parameter_sets.h"
#include "engine/media/readers/nv_timestamp_segments.h"
#include "engine/media/web/nv_web_av_file_info.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <QUrl>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// Atomic because one thread may set it while another classifies a path. No other data is published
// along with it, so relaxed loads and stores are enough.
std::atomic<bool> g_gifIsVideo{false};

// Maps an extension, in lower case and without its dot, to a media kind. The language guards the
// first initialisation of a local static against concurrent callers, and the table is const
// afterwards, so lookups need no lock.
const std::unordered_map<std::string, int32_t>& ExtensionTable()
{
    // Built once; ".gif" is not in it because its kind follows the streaming context's flag.
    static const std::unordered_map<std::string, int32_t> table = [] {
        std::unordered_map<std::string, int32_t> t;
        for (const char* e :
             {"mp4", "mov", "flv", "3gp", "avi", "wmv", "mpg", "m2v", "ogg", "ogv", "webm", "rmvb", "rm"})
            t.emplace(e, NV_MEDIA_KIND_VIDEO);
        for (const char* e : {"m4a", "mp3", "aac", "wav", "wma", "flac", "oga"})
            t.emplace(e, NV_MEDIA_KIND_AUDIO);
        // "qoi": a still picture that only FFmpeg's image decoders read; as video it would be
        // probed as a one-frame stream and get no picture thumbnail.
        for (const char* e : {"ico", "jpg", "jpe", "jpeg", "png", "tif", "tiff", "tga", "bmp", "webp", "wbmp",
                              "heif", "heic", "dng", "qoi"})
            t.emplace(e, NV_MEDIA_KIND_IMAGE);
        return t;
    }();
    return table;
}

// errorText is optional throughout: null means that the caller wants no text. An empty text clears
// what an earlier step wrote.
void SetError(CNvString* errorText, const CNvString& text)
{
    if (errorText)
        *errorText = text;
}

// AV_NOPTS_VALUE is the smallest int64_t, so an unknown time would pass for a very early one. It
// has to be ruled out before a value is compared, added or rescaled.
bool IsUnknown(int64_t v)
{
    return v == AV_NOPTS_VALUE;
}
// A rational with a zero term is unset: a zero denominator cannot be divided by, and a zero
// numerator gives no usable rate or time base. Negative terms pass this test.
bool HasZeroTerm(AVRational r)
{
    return r.num == 0 || r.den == 0;
}

// FFmpeg names this demuxer with a comma-separated list, "matroska,webm", hence the substring
// search; WebM files therefore count as Matroska too.
bool IsMatroska(const AVFormatContext* demuxer)
{
    return demuxer->iformat && demuxer->iformat->name && std::strstr(demuxer->iformat->name, "matroska");
}

// Several ids can share one answer: 12, 14, 15 and 16 all give MPEG4. An id that is not listed
// gives UNKNOWN, which does not fail the probe.
int32_t CodecOfId(AVCodecID id)
{
    switch (int(id)) {
    case 27:
        return NV_VIDEO_CODEC_H264;
    case 173:
        return NV_VIDEO_CODEC_HEVC;
    case 12:
    case 14:
    case 15:
    case 16:
        return NV_VIDEO_CODEC_MPEG4;
    case 139:
        return NV_VIDEO_CODEC_VP8;
    case 167:
        return NV_VIDEO_CODEC_VP9;
    case 17:
    case 18:
    case 71:
        return NV_VIDEO_CODEC_WMV;
    case 1:
        return NV_VIDEO_CODEC_MPEG1;
    case 2:
        return NV_VIDEO_CODEC_MPEG2;
    case 7:
    case 8:
        return NV_VIDEO_CODEC_MJPEG;
    default:
        return NV_VIDEO_CODEC_UNKNOWN;
    }
}

// The answer is 8, 9 or 10. Big-endian and little-endian variants and those with alpha share a
// case, since neither byte order nor alpha changes the depth; a format outside both lists reads as
// 8.
int32_t BitDepthOfPixelFormat(int format)
{
    switch (format) {
    case AV_PIX_FMT_YUV420P9BE:
    case AV_PIX_FMT_YUV420P9LE:
    case AV_PIX_FMT_YUV422P9BE:
    case AV_PIX_FMT_YUV422P9LE:
    case AV_PIX_FMT_YUV444P9BE:
    case AV_PIX_FMT_YUV444P9LE:
    case AV_PIX_FMT_GBRP9BE:
    case AV_PIX_FMT_GBRP9LE:
    case AV_PIX_FMT_YUVA420P9BE:
    case AV_PIX_FMT_YUVA420P9LE:
    case AV_PIX_FMT_YUVA422P9BE:
    case AV_PIX_FMT_YUVA422P9LE:
    case AV_PIX_FMT_YUVA444P9BE:
    case AV_PIX_FMT_YUVA444P9LE:
        return 9;
    case AV_PIX_FMT_YUV420P10BE:
    case AV_PIX_FMT_YUV420P10LE:
    case AV_PIX_FMT_YUV422P10BE:
    case AV_PIX_FMT_YUV422P10LE:
    case AV_PIX_FMT_YUV444P10BE:
    case AV_PIX_FMT_YUV444P10LE:
    case AV_PIX_FMT_GBRP10BE:
    case AV_PIX_FMT_GBRP10LE:
    case AV_PIX_FMT_YUVA420P10BE:
    case AV_PIX_FMT_YUVA420P10LE:
    case AV_PIX_FMT_YUVA422P10BE:
    case AV_PIX_FMT_YUVA422P10LE:
    case AV_PIX_FMT_YUVA444P10BE:
    case AV_PIX_FMT_YUVA444P10LE:
    case AV_PIX_FMT_YUV440P10BE:
    case AV_PIX_FMT_YUV440P10LE:
        return 10;
    default:
        return 8;
    }
}

// Demuxers that read only the container (MP4 and MOV without stream information) leave the pixel
// format unknown. What the header says still settles the depth for the common codecs: an HEVC decoder
// configuration record carries the luma depth, H.264 profiles up to High allow 8 bits only and the
// four ProRes 422 kinds are 10-bit. -1 when only decoding can tell.
int32_t BitDepthFromHeader(const AVCodecParameters* parameters)
{
    // Without extradata the size counts as 0, so the length checks below fail before a byte is
    // read.
    const uint8_t* extradata = parameters->extradata;
    const int size = extradata ? parameters->extradata_size : 0;
    switch (parameters->codec_id) {
    case AV_CODEC_ID_HEVC:
        // The fixed part of the record is 23 bytes long and starts with version 1; a raw
        // start-code stream begins with 0 and is turned away here. The low three bits of byte 17
        // hold the luma depth minus 8: 0xFA gives 2, so 10 bits. A depth other than 9 or 10 is
        // reported as 8.
        if (size >= 23 && extradata[0] == 1) {
            const int32_t depth = 8 + (extradata[17] & 0x07);
            return depth == 9 || depth == 10 ? depth : 8;
        }
        // No record, or parameter sets in another layout: the depth stays open.
        return -1;
    case AV_CODEC_ID_H264:
        // AVC decoder configuration record: version 1, then profile_idc.
        if (size >= 4 && extradata[0] == 1) {
            switch (extradata[1]) {
            case 66:  // Baseline
            case 77:  // Main
            case 88:  // Extended
            case 100: // High
                return 8;
            // Further profiles, such as High 10, may carry more than 8 bits, so the profile number
            // alone does not settle the depth.
            default:
                return -1;
            }
        }
        return -1;
    case AV_CODEC_ID_PRORES:
        // The codec id is the same for the whole ProRes family; the four-character tag tells its
        // members apart. The 4444 kinds have other tags and fall to the default.
        switch (parameters->codec_tag) {
        case MKTAG('a', 'p', 'c', 'o'):
        case MKTAG('a', 'p', 'c', 's'):
        case MKTAG('a', 'p', 'c', 'n'):
        case MKTAG('a', 'p', 'c', 'h'):
            return 10;
        default:
            return -1;
        }
    // These are taken as 8-bit from the codec id alone, without a look at the header bytes.
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_VP8:
    case AV_CODEC_ID_MJPEG:
        return 8;
    default:
        return -1;
    }
}

// A known pixel format outranks the header, and 8 is the last resort. The -1 of BitDepthFromHeader
// is absorbed here, so callers get a usable depth in each case.
int32_t BitDepthOfStream(const AVCodecParameters* parameters)
{
    if (parameters->format != AV_PIX_FMT_NONE)
        return BitDepthOfPixelFormat(parameters->format);
    const int32_t depth = BitDepthFromHeader(parameters);
    return depth > 0 ? depth : 8;
}

// The best video stream's depth is known only once frames are decoded.
bool VideoDepthNeedsStreamInfo(AVFormatContext* demuxer)
{
    const int best = av_find_best_stream(demuxer, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // Without a video stream there is no depth to find out, so no extra pass is asked for.
    if (best < 0)
        return false;
    const AVCodecParameters* parameters = demuxer->streams[best]->codecpar;
    return parameters && parameters->format == AV_PIX_FMT_NONE && BitDepthFromHeader(parameters) < 0;
}

// Gives the rotation in quarter turns, 0 to 3. A "rotate" metadata entry outranks the display
// matrix, even when its text does not parse as a number and so reads as 0. The suffix flag lets
// keys that merely begin with "rotate" match too.
int32_t RotationOfStream(const AVStream* stream)
{
    int degrees = -1;
    if (const AVDictionaryEntry* entry =
            av_dict_get(stream->metadata, "rotate", nullptr, AV_DICT_IGNORE_SUFFIX))
        degrees = entry->value ? atoi(entry->value) : 0;
    else
        degrees = NvStreamDisplayMatrixRotation(stream);
    // Exact quarter turns count and nothing is rounded: 270 gives 3, while 45 or -90 gives 0, as
    // does the initial -1.
    switch (degrees) {
    case 90:
        return 1;
    case 180:
        return 2;
    case 270:
        return 3;
    default:
        return 0;
    }
}

// The value must be known and the time base free of zero terms, which callers check first. The
// product is formed without 64-bit overflow and rounded to the nearest: 45000 in units of 1/90000
// s becomes 500000.
int64_t ToMicroseconds(int64_t value, AVRational timeBase)
{
    return av_rescale_q(value, timeBase, AV_TIME_BASE_Q);
}

// Header values are outside input: sums of them saturate instead of overflowing.
int64_t SaturatingAdd(int64_t a, int64_t b)
{
    // A sum can overflow only when both terms have the same sign, so the sign of b alone tells
    // which end of the range to return.
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// Streams whose index runs past their duration by more than the start offset count the duration
// from time 0.
bool IndexCountsFromZero(AVStream* stream)
{
    if (IsUnknown(stream->duration) || IsUnknown(stream->start_time) || HasZeroTerm(stream->time_base))
        return false;
    const int64_t lastIndexed = NvStreamLastIndexTimestamp(stream);
    // The margin is 30 ms in the stream's own units: 30 for a time base of 1/1000, 2700 for
    // 1/90000. It keeps rounding and small start offsets from counting as evidence. With 1/1000, a
    // start of 5000, a duration of 10000 and a last index time of 14900, the answer is true, as
    // 14900 > 10030 and 5000 > 30.
    const int64_t margin = av_rescale_q(30000, AV_TIME_BASE_Q, stream->time_base);
    return !IsUnknown(lastIndexed) && lastIndexed > SaturatingAdd(stream->duration, margin) &&
           stream->start_time > margin;
}

// A start time in µs, 0 when unknown or negative.
int64_t KnownStart(int64_t start)
{
    return IsUnknown(start) || start < 0 ? 0 : start;
}

// Where the length NvFillVideoStreamInfo gives counts from, in µs of file time (0 for negative
// starts): the stream's start for its own duration (0 when its index shows that the duration
// already counts from 0), else the demuxer's start.
int64_t LengthStart(AVFormatContext* demuxer, AVStream* stream)
{
    // These branches mirror the way NvFillVideoStreamInfo chooses its duration. A change to one
    // has to be made in the other, or the length and the point it counts from would no longer
    // belong together.
    if (IsUnknown(stream->duration))
        return KnownStart(demuxer->start_time);
    if (IsUnknown(stream->start_time) || IndexCountsFromZero(stream))
        return 0;
    return KnownStart(ToMicroseconds(stream->start_time, stream->time_base));
}

// A file whose tail was cut (a copy or a recording that stopped early) keeps an index that promises
// its whole length: MP4's sample table names samples beyond the end of the file. Such a stream's
// index is cut when an entry's data does not lie within the file.
bool IndexReachesPastTheFile(AVStream* stream, int64_t fileSize)
{
    // The search starts at the back, where a cut shows first, but goes on through the whole index
    // because entries are ordered by time and not by file position. Data that ends exactly at the
    // file size is whole: position 900 and size 100 fit a file of 1000 bytes. An empty index gives
    // false.
    const int count = NvStreamIndexEntryCount(stream);
    for (int i = count - 1; i >= 0; --i) {
        const AVIndexEntry* entry = NvStreamIndexEntry(stream, i);
        if (entry && entry->pos >= 0 && SaturatingAdd(entry->pos, entry->size) > fileSize)
            return true;
    }
    return false;
}

// The end, in µs of file time, of what each stream of a cut file still holds: the latest end of its
// packets that lie whole within the file; INT64_MIN for streams whose index is not cut or whose
// packets were not seen. Only the stretch from the last whole key frame of a cut stream to the end
// is read (packets only, nothing is decoded); files whose index lies within them are not read at all.
// The demuxer is left at the start of the file.
std::vector<int64_t> PresentStreamEnds(AVFormatContext* demuxer)
{
    std::vector<int64_t> ends(demuxer->nb_streams, INT64_MIN);
    const int64_t fileSize = demuxer->pb ? avio_size(demuxer->pb) : -1;
    // Without an I/O context, or when the size cannot be told, no stream can be judged as cut, so
    // each keeps INT64_MIN and its promised duration.
    if (fileSize <= 0)
        return ends;
    std::vector<bool> cut(demuxer->nb_streams, false);
    AVStream* anchor = nullptr; // the stream whose last whole key frame the reading starts from
    for (unsigned i = 0; i < demuxer->nb_streams; ++i) {
        AVStream* stream = demuxer->streams[i];
        const AVCodecParameters* parameters = stream->codecpar;
        if (!parameters ||
            (parameters->codec_type != AVMEDIA_TYPE_VIDEO && parameters->codec_type != AVMEDIA_TYPE_AUDIO))
            continue;
        cut[i] = IndexReachesPastTheFile(stream, fileSize);
        // The first cut stream becomes the anchor, and a cut video stream replaces an audio one
        // but not another video stream. For cut streams in the order audio, video, video, the
        // anchor ends up as the second.
        if (cut[i] && (!anchor || (parameters->codec_type == AVMEDIA_TYPE_VIDEO &&
                                   anchor->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)))
            anchor = stream;
    }
    if (!anchor)
        return ends;

    int64_t from = AV_NOPTS_VALUE;
    // Walks back to the latest key frame whose bytes lie whole within the file. The loop also ends
    // once a time is found, so an entry without a known timestamp is passed over.
    for (int i = NvStreamIndexEntryCount(anchor) - 1; i >= 0 && IsUnknown(from); --i) {
        const AVIndexEntry* entry = NvStreamIndexEntry(anchor, i);
        if (entry && (entry->flags & AVINDEX_KEYFRAME) && entry->pos >= 0 &&
            SaturatingAdd(entry->pos, entry->size) <= fileSize)
            from = entry->timestamp;
    }
    const AVIndexEntry* first = NvStreamIndexEntry(anchor, 0);
    if (IsUnknown(from) || !first)
        return ends; // not one whole key frame: nothing to measure from
    // The time is in the anchor's own units because its stream index is given with it. With the
    // backward flag the demuxer lands at or before the key frame. When the seek fails nothing is
    // measured, and the promised durations stand.
    if (av_seek_frame(demuxer, anchor->index, from, AVSEEK_FLAG_BACKWARD) >= 0) {
        AVPacket* packet = av_packet_alloc();
        // A read error (the next sample lies beyond the end) ends the stretch as the end of the
        // file does.
        while (packet && av_read_frame(demuxer, packet) >= 0) {
            // Some demuxers add streams while reading, so a packet's index may lie beyond the
            // vector sized earlier. The unsigned cast makes a negative index fail the same range
            // check.
            const unsigned index = unsigned(packet->stream_index);
            // FFmpeg marks a packet that it could read only in part as corrupt; counting one would
            // stretch the end past the last whole sample.
            if (index < ends.size() && cut[index] && !(packet->flags & AV_PKT_FLAG_CORRUPT)) {
                const AVStream* stream = demuxer->streams[index];
                // Presentation time is preferred because the end wanted is that of what is shown
                // or heard; decoding time stands in when it is missing.
                const int64_t start = !IsUnknown(packet->pts) ? packet->pts : packet->dts;
                int64_t length = packet->duration;
                // A video packet without a duration is given one frame at the average rate: at 25
                // fps with a time base of 1/1000 that is 40 units. Sound without a duration adds
                // nothing.
                if (length <= 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                    !HasZeroTerm(stream->avg_frame_rate))
                    length = av_rescale_q(1, av_inv_q(stream->avg_frame_rate), stream->time_base);
                // Packets come in decoding order, so with reordered pictures the last packet read
                // need not be the last one shown. The maximum keeps the latest end whatever the
                // order.
                if (!IsUnknown(start) && !HasZeroTerm(stream->time_base))
                    ends[index] = std::max(ends[index],
                                           ToMicroseconds(SaturatingAdd(start, std::max<int64_t>(length, 0)),
                                                          stream->time_base));
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    // Back to the start, for readers that go on reading from where the probe left the demuxer.
    av_seek_frame(demuxer, anchor->index, first->timestamp, AVSEEK_FLAG_BACKWARD);
    return ends;
}

// Closes the demuxer (if any) before the custom I/O it reads through goes.
struct SProbeResources
{
    std::unique_ptr<CNvBaseCustomFFMpegIO> io;
    AVFormatContext* demuxer = nullptr;
    // A destructor's body runs before the members are destroyed, so the demuxer is closed while io
    // still exists. Each early return in ProbeWithFFMpeg relies on this for its cleanup.
    ~SProbeResources()
    {
        if (demuxer)
            avformat_close_input(&demuxer);
    }
};

// Opens the path, decides whether the costlier stream-information pass is needed, validates and
// then fills info. The result is zeroed first, so a failure before the filling step leaves zeros
// and no remains of an earlier probe.
bool ProbeWithFFMpeg(const CNvString& path, int32_t kind, SNvAVFileInfo* info, int32_t probeFlags,
                     CNvString* errorText)
{
    std::memset(info, 0, sizeof(*info));
    SProbeResources resources;
    resources.io = NvCreateCustomFFMpegIO(path, false, false, nullptr);
    QByteArray url;
    const bool web = NvIsWebMediaPath(path);
    // With custom I/O the context is allocated before opening, so that the I/O can be attached to
    // it, and url is left unset. Without it, FFmpeg allocates the context itself and opens by url.
    if (resources.io) {
        resources.demuxer = avformat_alloc_context();
        if (!resources.demuxer) {
            SetError(errorText, QStringLiteral("avformat_alloc_context failed!"));
            return false;
        }
        if (!resources.io->AttachToFormatContext(resources.demuxer)) {
            // The context was not opened yet, so it is freed rather than closed, and the pointer
            // is cleared so that the destructor does not close it a second time.
            avformat_free_context(resources.demuxer);
            resources.demuxer = nullptr;
            SetError(errorText, QStringLiteral("InitAVFormatContext failed!"));
            return false;
        }
    } else if (web) {
        // Web addresses are percent-encoded in full, so spaces and non-ASCII characters survive.
        // Local names go as plain UTF-8, where percent signs would be taken literally.
        url = QUrl(path).toEncoded(QUrl::FullyEncoded);
    } else {
        url = path.toUtf8();
    }

    // Local media may be read through the file protocol only, and only the file itself; web media
    // through the web protocols.
    NvAVInputFormat* format = resources.demuxer ? resources.demuxer->iformat : nullptr;
    // An input format already present in the context after attaching is passed on; otherwise null
    // goes in and leaves the choice open.
    const int opened = NvOpenMediaDemuxer(&resources.demuxer, path, url.constData(), format);
    if (opened < 0) {
        resources.demuxer = nullptr; // freed by FFmpeg
        const CNvString sentence = QStringLiteral("avformat_open_input() for ") + path +
                                   QStringLiteral(" failed due to ") + NvFFMpegErrorText(opened);
        NvError() << sentence;
        SetError(errorText, sentence);
        return false;
    }
    AVFormatContext* demuxer = resources.demuxer;

    // FFmpeg's stream-information pass must run at most once per demuxer: a second pass over
    // some Matroska files reads freed parser state. Its first result is kept for later use.
    bool gathered = false;
    int gatherResult = 0;
    if (IsMatroska(demuxer)) {
        // Matroska gets its single pass here, ahead of the checks. The two places below that may
        // want the pass read gatherResult instead of running it again.
        gatherResult = avformat_find_stream_info(demuxer, nullptr);
        gathered = true;
    }

    // Sound files often carry a cover picture as a video stream; for the audio kind it is not
    // allowed to fail the checks.
    const bool checkVideo = kind != NV_MEDIA_KIND_AUDIO;
    // The pass is needed when the header shows no streams, when the demuxer finds streams only
    // while reading, or when a header value fails validation. The order matters: validation runs
    // last, and the text it may leave in errorText is not final, since the pass can still supply
    // the missing value.
    bool need = demuxer->nb_streams == 0 || NvDemuxerAddsStreamsWhileReading(demuxer) ||
                !NvValidateAVStreams(demuxer, kind, checkVideo, true, errorText);
    if (probeFlags & NV_PROBE_ALWAYS_FIND_STREAM_INFO) {
        need = true;
    } else if (!need && (probeFlags & NV_PROBE_FIND_STREAM_INFO_FOR_UNKNOWN_CODEC)) {
        // This flag matters only for a header that passed the checks so far: they look at
        // duration, rate and size, so a video stream with an unknown codec gets through them.
        const int best = av_find_best_stream(demuxer, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (best >= 0 && demuxer->streams[best]->codecpar->codec_id == AV_CODEC_ID_NONE)
            need = true;
    }
    if (need) {
        const int found = gathered ? gatherResult : avformat_find_stream_info(demuxer, nullptr);
        if (found < 0) {
            const CNvString sentence = QStringLiteral("avformat_find_stream_info() for ") + path +
                                       QStringLiteral(" failed due to ") + NvFFMpegErrorText(found);
            NvError() << sentence;
            SetError(errorText, sentence);
            return false;
        }
        // After the pass there is nothing further to try, so the same checks now decide. The
        // general sentence is used only where validation left no more precise reason.
        if (demuxer->nb_streams == 0 || !NvValidateAVStreams(demuxer, kind, checkVideo, true, errorText)) {
            const CNvString sentence = path + QStringLiteral(" is not a valid media file!");
            NvError() << sentence;
            if (errorText && errorText->isEmpty())
                *errorText = sentence;
            return false;
        }
    }

    // A video stream whose depth the header does not tell gets the pass too; when it fails the probe
    // still answers from the header (the depth then reads 8).
    bool gatheredForDepth = false;
    // When need is set the pass has already run, so this is skipped and the pass stays at one per
    // demuxer.
    if (!need && checkVideo && VideoDepthNeedsStreamInfo(demuxer)) {
        const int found = gathered ? gatherResult : avformat_find_stream_info(demuxer, nullptr);
        if (found >= 0)
            gatheredForDepth = true;
        else
            NvWarning() << "avformat_find_stream_info() for " << path << " failed due to "
                        << NvFFMpegErrorText(found);
    }

    // The second argument says whether the pass was called for. When it was not, the sound format
    // rests on the header alone, and NvGetAVFileInfoFFMpeg checks it by decoding one frame.
    if (NvGetAVFileInfoFFMpeg(demuxer, need || gatheredForDepth, path, kind, true, true, info, errorText) !=
        NV_NOERROR)
        return false;
    // The first validation may have left a complaint that the pass then settled; success must not
    // return with that text still set.
    SetError(errorText, CNvString());
    return true;
}

// Fills the result from the playlist's own fields, without opening a stream. One duration serves
// the file, its video and each of its audio streams; a live playlist gets the live constant in its
// place. Fields that are not assigned here stay 0.
bool FillFromWebPlaylist(const CNvString& path, SNvAVFileInfo* info)
{
    std::memset(info, 0, sizeof(*info));
    std::unique_ptr<CNvWebAVFileInfo> playlist = CNvWebAVFileInfo::Load(path, true);
    // Here info is already zeroed, and the error text is left to the caller.
    if (!playlist)
        return false;
    const int64_t duration = playlist->live ? NV_LIVE_MEDIA_DURATION : playlist->duration;
    info->mediaKind = playlist->mediaType;
    info->videoStreamCount = playlist->videoStreamCount;
    if (info->videoStreamCount != 0) {
        SNvVideoStreamInfo& video = info->videoStream;
        video.duration = duration;
        video.width = playlist->width;
        video.height = playlist->height;
        video.codec = NV_VIDEO_CODEC_UNKNOWN;
        video.pixelAspectRatio = {playlist->pixelAspectRatio.num, playlist->pixelAspectRatio.den};
        video.frameRate = {playlist->frameRate.num, playlist->frameRate.den};
        video.displayRotation = playlist->displayRotation;
        video.bitDepth = 8;
        video.hdrTransfer = NV_HDR_TRANSFER_SDR;
    }
    // The count comes from outside and drives the loop over a fixed array; the clamp keeps it from
    // being negative or beyond the array's end.
    info->audioStreamCount = std::clamp(playlist->audioStreamCount, 0, NV_MAX_AUDIO_STREAM_INFOS);
    for (int32_t i = 0; i < info->audioStreamCount; ++i) {
        info->audioStreams[i].duration = duration;
        info->audioStreams[i].sampleRate = playlist->sampleRate;
        info->audioStreams[i].channelCount = playlist->channelCount;
    }
    info->duration = duration;
    return true;
}

} // namespace

bool NvStreamingContextHasFlag2000()
{
    return g_gifIsVideo.load(std::memory_order_relaxed);
}
// Affects later classifications of ".gif" paths. Results already handed out keep the kind they
// were given.
void NvSetStreamingContextFlag2000(bool set)
{
    g_gifIsVideo.store(set, std::memory_order_relaxed);
}

// Judges by the name alone and does not open the path. A missing or unlisted extension gives
// video, which leaves the decision to the FFmpeg probe. "Photo.JPG" is lowered to "jpg" and gives
// image; for "my.clips/take1" the text after the last dot is "clips/take1", which is not listed,
// so video.
int32_t NvMediaKindFromExtension(const CNvString& path)
{
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return NV_MEDIA_KIND_VIDEO;
    const std::string extension = path.mid(dot + 1).toLower().toStdString();
    if (extension == "gif")
        return NvStreamingContextHasFlag2000() ? NV_MEDIA_KIND_VIDEO : NV_MEDIA_KIND_IMAGE;
    const auto& table = ExtensionTable();
    auto it = table.find(extension);
    return it == table.end() ? NV_MEDIA_KIND_VIDEO : it->second;
}

// Checks that the streams have the values the filling step needs, and puts the first fault found
// in errorText. A missing stream is no fault: a file without video passes the video part, and one
// without sound passes the audio part.
bool NvValidateAVStreams(AVFormatContext* demuxer, int32_t kind, bool checkVideo, bool checkAudio,
                         CNvString* errorText)
{
    if (!demuxer)
        return false;
    if (checkVideo && kind != NV_MEDIA_KIND_AUDIO) {
        const int best = av_find_best_stream(demuxer, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (best >= 0) {
            const AVStream* stream = demuxer->streams[best];
            const AVCodecParameters* parameters = stream->codecpar;
            if (!parameters) {
                SetError(errorText, QStringLiteral("Codec is invalid!"));
                return false;
            }
            // One known duration is enough, since NvFillVideoStreamInfo falls back from the
            // stream's to the demuxer's. The frame rate check below likewise accepts either of the
            // two rates.
            if (IsUnknown(stream->duration) && IsUnknown(demuxer->duration)) {
                SetError(errorText, QStringLiteral("Video stream and context duraion is invalid!"));
                return false;
            }
            if (HasZeroTerm(stream->avg_frame_rate) && HasZeroTerm(stream->r_frame_rate)) {
                SetError(errorText, QStringLiteral("Video stream frame rate is invalid!"));
                return false;
            }
            if (parameters->width <= 0 || parameters->height <= 0) {
                SetError(errorText, QStringLiteral("Video stream resolution is invalid!"));
                return false;
            }
        }
    }
    if (checkAudio) {
        for (unsigned i = 0; i < demuxer->nb_streams; ++i) {
            const AVStream* stream = demuxer->streams[i];
            const AVCodecParameters* parameters = stream->codecpar;
            // This comes before the type test because the type is itself read from the parameters.
            if (!parameters) {
                SetError(errorText, QStringLiteral("Audio stream codec is invalid!"));
                return false;
            }
            if (parameters->codec_type != AVMEDIA_TYPE_AUDIO)
                continue;
            if (IsUnknown(stream->duration) && IsUnknown(demuxer->duration)) {
                SetError(errorText, QStringLiteral("Audio stream and context duraion is invalid!"));
                return false;
            }
            if (NvCodecParametersChannelCount(parameters) <= 0 || parameters->sample_rate <= 0) {
                SetError(errorText, QStringLiteral("Audio stream channel or sample rate is invalid!"));
                return false;
            }
            // The first audio stream decides; a later one with bad values does not make the file
            // invalid.
            break;
        }
    }
    return true;
}

namespace {

// The stream's own colour description. The YUVJ formats are full range whatever the range field
// says (decoders give them for JPEG-coded pictures, which leave the field unset).
void DescribeStreamColour(const AVCodecParameters* parameters, int transfer, SNvVideoStreamInfo* out)
{
    out->colourPrimaries = parameters->color_primaries;
    // The transfer comes from the caller and not from the parameters, because for HEVC it may have
    // been found in the parameter sets.
    out->colourTransfer = transfer;
    out->colourMatrix = AVCOL_SPC_UNSPECIFIED;
    out->colourRange = AVCOL_RANGE_UNSPECIFIED;
    const auto format = AVPixelFormat(parameters->format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    // RGB and palette pictures are not stored as YUV, so matrix and range stay unspecified for
    // them. An unknown pixel format has no descriptor and goes on to the declared values.
    if (descriptor && (descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)))
        return;
    // An RGB matrix declared on a format that is not RGB contradicts it, so the matrix stays
    // unspecified.
    if (parameters->color_space != AVCOL_SPC_RGB)
        out->colourMatrix = parameters->color_space;
    out->colourRange = parameters->color_range;
    if (format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
        format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P)
        out->colourRange = AVCOL_RANGE_JPEG;
}

} // namespace

// Fills the description from header values alone, without reading packets. It can return false
// after some fields were written, so the result counts only on true; NvGetAVFileInfoFFMpeg fills a
// local copy for this reason.
bool NvFillVideoStreamInfo(AVFormatContext* demuxer, AVStream* stream, SNvVideoStreamInfo* out)
{
    if (!demuxer || !stream || !out || !stream->codecpar)
        return false;
    const AVRational timeBase = stream->time_base;
    if (HasZeroTerm(timeBase))
        return false;
    const AVCodecParameters* parameters = stream->codecpar;
    out->codec = CodecOfId(parameters->codec_id);

    int64_t duration;
    if (!IsUnknown(stream->duration)) {
        duration = ToMicroseconds(stream->duration, timeBase);
        // The length is stretched to count from time 0, which is also the origin LengthStart then
        // reports: a start of 5 s and a duration of 10 s give 15 s.
        if (IndexCountsFromZero(stream))
            duration = ToMicroseconds(SaturatingAdd(stream->start_time, stream->duration), timeBase);
    } else {
        if (IsUnknown(demuxer->duration))
            return false;
        duration = demuxer->duration;
        // Matroska's container duration counts from time 0, so the start is taken off: 60 s with a
        // start of 2 s leaves 58 s. The lower bound keeps the negation within range.
        if (IsMatroska(demuxer) && !IsUnknown(demuxer->start_time))
            duration = SaturatingAdd(duration, -std::max(demuxer->start_time, -INT64_MAX));
    }
    out->duration = duration;

    // The average rate is preferred and r_frame_rate stands in for it. Without either the stream
    // is refused, as no frame rate could be stored.
    if (!HasZeroTerm(stream->avg_frame_rate))
        out->frameRate = {stream->avg_frame_rate.num, stream->avg_frame_rate.den};
    else if (!HasZeroTerm(stream->r_frame_rate))
        out->frameRate = {stream->r_frame_rate.num, stream->r_frame_rate.den};
    else
        return false;

    out->width = parameters->width;
    out->height = parameters->height;
    // Negative sizes come only from damaged headers; no reader could allocate for them.
    if (out->width <= 0 || out->height <= 0)
        return false;

    // The coded stream's ratio outranks the container's. When both are unset, two
    // standard-definition sizes get the ratio that makes them 4:3: 720 × 16/15 = 768 by 576, and
    // 720 × 9/10 = 648 by 486. Other sizes get square pixels.
    if (parameters->sample_aspect_ratio.num >= 1 && parameters->sample_aspect_ratio.den >= 1)
        out->pixelAspectRatio = {parameters->sample_aspect_ratio.num, parameters->sample_aspect_ratio.den};
    else if (stream->sample_aspect_ratio.num >= 1 && stream->sample_aspect_ratio.den >= 1)
        out->pixelAspectRatio = {stream->sample_aspect_ratio.num, stream->sample_aspect_ratio.den};
    else if (out->width == 720 && out->height == 576)
        out->pixelAspectRatio = {16, 15};
    else if (out->width == 720 && out->height == 486)
        out->pixelAspectRatio = {9, 10};
    else
        out->pixelAspectRatio = {1, 1};
    NvReduceRational(&out->pixelAspectRatio);

    out->displayRotation = RotationOfStream(stream);
    out->bitDepth = BitDepthOfStream(parameters);

    // Containers often leave out the transfer of HEVC streams although the parameter sets in the
    // extradata state it. Without this lookup such HDR video would be reported as SDR. A failed
    // lookup leaves the value unspecified.
    int transfer = parameters->color_trc;
    if (parameters->codec_id == AV_CODEC_ID_HEVC && transfer == AVCOL_TRC_UNSPECIFIED &&
        parameters->extradata && parameters->extradata_size > 0) {
        int32_t fromParameterSets = 0;
        if (NvHevcGetTransferCharacteristics(parameters->extradata, size_t(parameters->extradata_size),
                                             &fromParameterSets) >= 0)
            transfer = fromParameterSets;
    }
    // Anything but PQ and HLG counts as SDR, an unspecified transfer included.
    out->hdrTransfer = transfer == AVCOL_TRC_SMPTE2084      ? NV_HDR_TRANSFER_PQ
                       : transfer == AVCOL_TRC_ARIB_STD_B67 ? NV_HDR_TRANSFER_HLG
                                                            : NV_HDR_TRANSFER_SDR;
    DescribeStreamColour(parameters, transfer, out);
    return true;
}

// Reads on from the demuxer's present position until the stream yields a frame with samples, and
// does not seek back afterwards. The caller owns the returned frame and releases it with
// av_frame_free. Null means no decoder, a failed step or no frame before the end.
AVFrame* NvDecodeFirstAudioFrame(AVFormatContext* demuxer, AVStream* stream)
{
    if (!demuxer || !stream || !stream->codecpar)
        return nullptr;
    const char* codecName = avcodec_get_name(stream->codecpar->codec_id);
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) {
        NvError() << "Failed to find decoder for " << codecName;
        return nullptr;
    }
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    if (!context) {
        NvError() << "Failed to allocate decoder context for " << codecName;
        return nullptr;
    }
    AVFrame* result = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int err = avcodec_parameters_to_context(context, stream->codecpar);
    context->pkt_timebase = stream->time_base; // lets the decoder drop priming samples quietly
    context->thread_count = 1;
    if (err >= 0)
        err = avcodec_open2(context, decoder, nullptr);
    if (err < 0) {
        NvError() << "avcodec_open2() failed due to " << NvFFMpegErrorText(err);
    } else if (packet && frame) {
        bool done = false;
        while (!done) {
            err = av_read_frame(demuxer, packet);
            if (err < 0) {
                if (err != AVERROR_EOF)
                    NvError() << "Failed to read packet due to: " << NvFFMpegErrorText(err);
                break;
            }
            // Packets of other streams are consumed and dropped, which is why the demuxer may have
            // moved far by the time a frame appears.
            if (packet->stream_index != stream->index) {
                av_packet_unref(packet);
                continue;
            }
            err = avcodec_send_packet(context, packet);
            // The decoder holds its own reference to the data, so the packet can be released at
            // once, whether or not it was accepted.
            av_packet_unref(packet);
            // The inner loop drains the decoder after each packet, so it normally has room for the
            // next. Both codes are merely logged, and the draining still follows.
            if (err == AVERROR(EAGAIN)) {
                NvDebug() << "Encounter AVERROR(EAGAIN)";
            } else if (err == AVERROR_EOF) {
                NvDebug() << "Encounter AVERROR(AVERROR_EOF)";
            } else if (err < 0) {
                NvError() << "avcodec_send_packet() failed due to: " << NvFFMpegErrorText(err);
                break;
            }
            while (true) {
                err = avcodec_receive_frame(context, frame);
                // The decoder has no frame ready and wants more input: leave the inner loop and
                // read the next packet.
                if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
                    break;
                if (err < 0) {
                    NvError() << "avcodec_receive_frame() failed due to: " << NvFFMpegErrorText(err);
                    // The break leaves the inner loop only; done is what stops the reading.
                    done = true;
                    break;
                }
                if (frame->nb_samples > 0) {
                    // Ownership moves to result. With frame set to null, the av_frame_free at the
                    // end has nothing to release.
                    result = frame;
                    frame = nullptr;
                    done = true;
                    break;
                }
                // A frame without samples tells nothing about the sound; it is emptied so that the
                // next receive can reuse it.
                av_frame_unref(frame);
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return result;
}

// Fills info from an open demuxer, which stays the caller's but is moved by reading. Video comes
// first and audio second, and the file's duration is derived from both at the end. An unusable
// stream is left out without an error; the call fails for a null argument or when no positive
// duration is found.
NvResult NvGetAVFileInfoFFMpeg(AVFormatContext* demuxer, bool streamInfoGathered, const CNvString& path,
                               int32_t kind, bool wantVideo, bool wantAudio, SNvAVFileInfo* info,
                               CNvString* errorText)
{
    if (!info)
        return NV_E_FAIL;
    std::memset(info, 0, sizeof(*info));
    if (!demuxer)
        return NV_E_FAIL;
    info->mediaKind = kind;
    // A length guessed from the bit rate is measured (local files only: web media would be fetched
    // whole).
    if (!NvIsWebMediaPath(path))
        NvMeasureGuessedDurations(demuxer);
    // From here on 0 stands for an unknown file duration, so the corrections below test for it
    // before they use the value.
    const int64_t fileDuration = IsUnknown(demuxer->duration) ? 0 : demuxer->duration;
    int64_t bitRateSum = 0;
    // One reading serves both the video and the audio part, and it has to come before the audio
    // decoding, which does not put the demuxer back.
    const std::vector<int64_t> presentEnds = PresentStreamEnds(demuxer);

    if (wantVideo && kind != NV_MEDIA_KIND_AUDIO) {
        const int best = av_find_best_stream(demuxer, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (best >= 0) {
            AVStream* stream = demuxer->streams[best];
            bitRateSum = stream->codecpar->bit_rate;
            SNvVideoStreamInfo video{};
            // When the video stream cannot be described it is dropped, and the audio streams may
            // still carry the file.
            if (NvFillVideoStreamInfo(demuxer, stream, &video)) {
                int64_t d = video.duration;
                // Where d counts from in file time: the stream's own length from its start, the
                // demuxer's from the demuxer's start (Matroska's container duration from 0).
                int64_t from = LengthStart(demuxer, stream);
                // The length and its origin are switched together; changing d alone would make the
                // start correction further down add the wrong offset.
                auto useFileDuration = [&] {
                    d = fileDuration;
                    from = IsMatroska(demuxer) ? 0 : KnownStart(demuxer->start_time);
                };
                const AVRational fps = stream->avg_frame_rate;
                // At 50 fps and above, a file duration shorter than the stream's is believed
                // instead: 60 fps with 20 s for the stream and 10 s for the file gives 10 s.
                if (fps.num > 0 && fps.den > 0 && float(fps.num) / float(fps.den) >= 50.0f &&
                    fileDuration != 0 && fileDuration < d)
                    useFileDuration();
                const int64_t n = NvStreamIndexEntryCount(stream);
                const int64_t m = stream->nb_frames;
                // The stream claims to outlast the file while its index holds over one and a half
                // times the declared frames, so its own figures disagree. With 400 entries for 200
                // frames, 400 > 300 holds and the file's duration is taken.
                if (n > 0 && m > 0 && fileDuration != 0 && d > fileDuration && double(n) > 1.5 * double(m))
                    useFileDuration();
                // The opposite case: the stream claims less than half the file's duration and its
                // index covers less than half the declared frames. With 4 s of 10 s and 40 entries
                // for 100 frames, 8 < 10 and 80 < 100 both hold. The 128-bit products keep the
                // doubling of header values from overflowing.
                if (n > 0 && m > 0 && fileDuration != 0 && __int128(2) * d < fileDuration &&
                    __int128(2) * n < m)
                    useFileDuration();
                // A length beyond the live constant is not believed when the file offers another.
                if (d > NV_LIVE_MEDIA_DURATION && fileDuration != 0)
                    useFileDuration();
                // Recordings joined into one file, each starting its time stamps again: the readers
                // play them one after another, so the length is all of them together.
                CNvTimestampSegments segments;
                if (!NvIsWebMediaPath(path) && segments.Scan(demuxer, best) &&
                    segments.End() != AV_NOPTS_VALUE) {
                    // The joined length replaces the corrections above. With a time base of
                    // 1/1000, an end of 25000 and a first time of 5000, it is 20 s counting from 5
                    // s.
                    const int64_t first =
                        IsUnknown(stream->start_time) ? segments.FirstTimestamp() : stream->start_time;
                    d = ToMicroseconds(segments.End() - first, stream->time_base);
                    from = KnownStart(ToMicroseconds(first, stream->time_base));
                }
                // The readers subtract a stream's start only beyond ten seconds; an earlier start is
                // kept, so the pictures run to where the length ends in file time. The clip's
                // duration, which the timeline uses, must reach the last of them.
                if (NvGetStreamStartOffset(stream) == 0 && from > 0)
                    d = SaturatingAdd(d, from);
                // A cut file: the clip lasts as long as its pictures do, not as long as its index
                // promises, or the timeline would hold the last picture over the missing stretch.
                const int64_t presentEnd = presentEnds[size_t(best)];
                if (presentEnd != INT64_MIN) {
                    // The measured end is in file time; taking off the offset the readers subtract
                    // puts it on the same scale as d. An end of 42 s with an offset of 12 s leaves
                    // 30 s; with an offset of 0 it stays 42 s, and d then includes the start as
                    // well.
                    const int64_t present = std::max<int64_t>(0, presentEnd - NvGetStreamStartOffset(stream));
                    if (present < d) {
                        NvWarning() << path << " is cut short: its index promises " << (long long)d
                                    << " us of video but its pictures end at " << (long long)present
                                    << " us; the clip lasts as long as its pictures";
                        d = present;
                    }
                }
                video.duration = d;
                // One video stream is reported, the best one, however many the file has.
                info->videoStreamCount = 1;
                info->videoStream = video;
            }
        }
    }

    int32_t audioCounted = 0;
    if (wantAudio) {
        for (unsigned i = 0; i < demuxer->nb_streams; ++i) {
            AVStream* stream = demuxer->streams[i];
            const AVCodecParameters* parameters = stream->codecpar;
            if (!parameters || parameters->codec_type != AVMEDIA_TYPE_AUDIO)
                continue;
            ++audioCounted;
            bitRateSum += parameters->bit_rate;
            // The stream was counted before this test, so one that finds the array full, or has no
            // usable time base, still shows in audioStreamsInFile.
            if (info->audioStreamCount >= NV_MAX_AUDIO_STREAM_INFOS || HasZeroTerm(stream->time_base))
                break;
            SNvAudioStreamInfo entry{};
            // Merely recorded: a stream that no decoder can handle is still listed with its header
            // values.
            entry.decoderAvailable = avcodec_find_decoder(parameters->codec_id) != nullptr;
            if (!IsUnknown(stream->duration))
                entry.duration = ToMicroseconds(stream->duration, stream->time_base);
            else if (!IsUnknown(demuxer->duration))
                entry.duration = demuxer->duration;
            else
                break;
            if (presentEnds[i] != INT64_MIN) {
                // The sound of a cut file lasts as long as its whole packets.
                const int64_t start =
                    IsUnknown(stream->start_time) ? 0 : ToMicroseconds(stream->start_time, stream->time_base);
                // Sound is measured from its own start, unlike video: whole packets that end at 12
                // s in a stream starting at 2 s leave 10 s.
                const int64_t present = std::max<int64_t>(0, presentEnds[i] - start);
                if (present < entry.duration) {
                    NvWarning() << path << " is cut short: its index promises " << (long long)entry.duration
                                << " us of sound but its samples end at " << (long long)present << " us";
                    entry.duration = present;
                }
            }
            entry.channelCount = NvCodecParametersChannelCount(parameters);
            entry.sampleRate = parameters->sample_rate;
            if (entry.channelCount <= 0 || entry.sampleRate <= 0)
                break;
            // A header may state another rate than the decoder delivers: AAC with spectral band
            // replication can declare 22050 and decode at 44100. Only the first listed stream is
            // checked, so this reading happens at most once. Without a frame the header values
            // stand.
            if (!streamInfoGathered && info->audioStreamCount == 0) {
                if (AVFrame* first = NvDecodeFirstAudioFrame(demuxer, stream)) {
                    if (first->sample_rate > 0)
                        entry.sampleRate = first->sample_rate;
                    if (NvAVFrameChannelCount(first) > 0)
                        entry.channelCount = NvAVFrameChannelCount(first);
                    av_frame_free(&first);
                }
            }
            info->audioStreams[info->audioStreamCount++] = entry;
        }
    }
    // Counted streams can outnumber listed ones, because a bad stream ends the loop after it was
    // counted. Two audio streams of which the second has no sample rate give 2 here and 1 in
    // audioStreamCount.
    info->audioStreamsInFile =
        std::min(std::max(info->audioStreamCount, audioCounted), NV_MAX_AUDIO_STREAM_INFOS);
    // The sum of the stream rates is the fallback for a container that states none; audio streams
    // after the point where the loop stopped are not in it.
    info->bitRate = demuxer->bit_rate != 0 ? demuxer->bit_rate : bitRateSum;

    // A video length decides for the whole file, even when the sound is longer or shorter.
    if (info->videoStreamCount == 1 && info->videoStream.duration > 0) {
        info->duration = info->videoStream.duration;
    } else {
        // Without one, the shortest positive audio length counts, so that each listed stream with
        // a known length reaches the end. Lengths of 0, 12 s and 10 s give 10 s.
        int64_t shortest = 0;
        for (int32_t i = 0; i < info->audioStreamCount; ++i) {
            const int64_t d = info->audioStreams[i].duration;
            if (d > 0 && (shortest == 0 || d < shortest))
                shortest = d;
        }
        if (shortest <= 0) {
            const CNvString tail = QStringLiteral(" Failed to determine media duration for ") + path;
            NvError() << "Failed to determine media duration for " << path;
            // Each stream's text replaces the one before, so the caller ends up with the
            // description of the last stream that has parameters.
            for (unsigned i = 0; i < demuxer->nb_streams; ++i) {
                const AVCodecParameters* parameters = demuxer->streams[i]->codecpar;
                if (!parameters) {
                    NvError() << QStringLiteral("Stream %1").arg(i) << " is invalid!";
                    continue;
                }
                CNvString text = QStringLiteral("Stream %1").arg(i);
                if (parameters->codec_type == AVMEDIA_TYPE_VIDEO)
                    text += QStringLiteral(" video stream codec id:%1 w:%2 h:%3")
                                .arg(int(parameters->codec_id))
                                .arg(parameters->width)
                                .arg(parameters->height);
                else if (parameters->codec_type == AVMEDIA_TYPE_AUDIO)
                    text += QStringLiteral(" audio stream codec id:%1 sr:%2 ch:%3")
                                .arg(int(parameters->codec_id))
                                .arg(parameters->sample_rate)
                                .arg(NvCodecParametersChannelCount(parameters));
                SetError(errorText, text + tail);
            }
            return NV_E_INVALID_MEDIA;
        }
        info->duration = shortest;
    }
    return NV_NOERROR;
}

// Presents a still picture as one video stream, so callers find its size and rotation in the usual
// place. Duration and frame rate are 0, as a picture has no time of its own.
bool NvDetectImageInfoWithQImageReader(const CNvString& path, SNvAVFileInfo* info)
{
    if (!info)
        return false;
    std::memset(info, 0, sizeof(*info));
    CNvString localPath = path;
    if (localPath.startsWith(QLatin1String("file://")))
        localPath = localPath.mid(7);
    SNvImageFileInfo image;
    if (!NvDetectImageInfo(localPath, &image)) {
        NvError() << "NvDetectImageInfoWithQImageReader() failed for image file " << path;
        return false;
    }
    info->mediaKind = NV_MEDIA_KIND_IMAGE;
    info->videoStreamCount = 1;
    info->videoStream.width = image.width;
    info->videoStream.height = image.height;
    info->videoStream.pixelAspectRatio = {1, 1};
    info->videoStream.frameRate = {0, 0};
    // Keeps the value within the quarter turns 0 to 3 that displayRotation holds for video streams
    // too; 5 would become 1.
    info->videoStream.displayRotation = image.rotation & 3;
    return true;
}

// The entry point for callers that have just a path. The unnamed third argument is ignored, and
// probeFlags matter on the FFmpeg route alone. Go by the return value and not by errorText: the
// playlist and picture routes leave the text untouched when they succeed.
bool NvGetAVFileInfo(const CNvString& path, SNvAVFileInfo* info, uint8_t, int32_t probeFlags,
                     CNvString* errorText)
{
    if (!info) {
        SetError(errorText, QStringLiteral("avFileInfo is null!"));
        return false;
    }
    if (path.isEmpty()) {
        std::memset(info, 0, sizeof(*info));
        SetError(errorText, QStringLiteral("Input file path is empty!"));
        return false;
    }
    // Tested before the extension is looked at, so a web AV path is not classified by its name.
    // When the playlist does not load, no other route is tried.
    if (NvIsWebAVFilePath(path)) {
        if (FillFromWebPlaylist(path, info))
            return true;
        SetError(errorText, QStringLiteral("Failed to load web AV file ") + path);
        return false;
    }
    const int32_t kind = NvMediaKindFromExtension(path);
    if (kind == NV_MEDIA_KIND_IMAGE) {
        if (NvDetectImageInfoWithQImageReader(path, info))
            return true;
        SetError(errorText,
                 QStringLiteral("NvDetectImageInfoWithQImageReader() failed for image file ") + path);
        return false;
    }
    // Audio and video share this route; the kind passed along decides whether video streams are
    // looked at.
    return ProbeWithFFMpeg(path, kind, info, probeFlags, errorText);
}
