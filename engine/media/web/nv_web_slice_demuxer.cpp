/*
 * Opens the slices of a web playlist one after another for a video or an audio stream, each from
 * its local file, and sets up the decoder that reads it. OpenSlice is the hub: it keeps the
 * current slice, moves on to one that was prepared, or requests the download and waits.
 * StartReadAhead has the next slice prepared in a second demuxer, whose state SwapSlice later
 * exchanges with this one's. When both slices carry the same video stream, BeginFollowing lets the
 * present decoder go on into the next. Each acquired slice holds one use in the shared reader,
 * which CloseSlice or a failed open gives back.
 */
#include "engine/media/web/nv_web_slice_demuxer.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_thread.h"
#include "engine/media/readers/nv_custom_ffmpeg_io.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"
#include "engine/media/readers/nv_ffmpeg_utils.h"
#include "engine/media/web/nv_web_reader_manager.h"
#include "engine/media/web/nv_web_readers.h"
#include "engine/media/web/nv_web_slice_read_ahead.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <pthread.h>
#include <system_error>

namespace {

// A substring is enough, because FFmpeg may give a demuxer several names in one comma-separated
// string, such as "mov,mp4,m4a,3gp,3g2,mj2".
bool IsNamed(const AVFormatContext* input, const char* name)
{
    return input && input->iformat && input->iformat->name && std::strstr(input->iformat->name, name);
}

} // namespace

CNvWebSliceDemuxer::CNvWebSliceDemuxer(bool video)
{
    Init(video);
}

// The reader goes last, since CloseSlice gives the slice's use back through it. The closing thread
// must be joined before its std::thread member is destroyed, or the program terminates.
CNvWebSliceDemuxer::~CNvWebSliceDemuxer()
{
    AbandonReadAhead();
    JoinClosing();
    CloseSlice();
    avcodec_parameters_free(&m_shareParameters);
    m_slicePath.clear();
    m_reader.Reset();
}

// Returns the object to its unbound state. The slice is closed while m_reader is still set,
// otherwise its use would never be given back. Bind must follow before a slice can be opened.
void CNvWebSliceDemuxer::Init(bool video)
{
    AbandonReadAhead();
    JoinClosing();
    CloseSlice();
    m_video = video;
    m_manager = nullptr;
    m_reader.Reset();
    m_expected = {};
    m_streamSelector = -1;
    m_singleThreaded = false;
}

// Call this with no slice open: CloseSlice gives the use back to whatever reader is held at that
// time. A read-ahead made for the earlier binding is dropped first. The stream selector only
// matters for audio, so video stores -1.
void CNvWebSliceDemuxer::Bind(CNvWebReaderManager* manager, CNvSliceFilesWebReader* reader,
                              const SNvAVFileInfo& expected, bool singleThreaded, int32_t streamSelector)
{
    AbandonReadAhead();
    m_manager = manager;
    m_reader = CNvComPtr<CNvSliceFilesWebReader>(reader);
    m_expected = expected;
    m_singleThreaded = singleThreaded;
    m_streamSelector = m_video ? -1 : streamSelector;
}

bool CNvWebSliceDemuxer::IsLive() const
{
    return m_reader && m_reader->Playlist().live;
}

CNvString CNvWebSliceDemuxer::DemuxerName() const
{
    return m_input && m_input->iformat && m_input->iformat->name ? CNvString::fromUtf8(m_input->iformat->name)
                                                                 : CNvString();
}

// The next slice is asked for as a prefetch and nobody waits for it here, hence no generation and
// no look at the result.
void CNvWebSliceDemuxer::PrefetchNext(int32_t index, bool prefetchNext)
{
    if (prefetchNext && !m_reader->IsSliceReady(index + 1))
        m_reader->RequestSlice(index + 1, true, nullptr);
}

NvResult CNvWebSliceDemuxer::OpenSliceAtTime(int64_t time, bool interruptible, bool prefetchNext)
{
    if (!m_reader)
        return NV_E_NOT_READY;
    // Times before the start count as 0, so -500 opens the same slice as 0. A time for which no
    // slice is found is reported as the end of the stream.
    const int32_t index = m_reader->Playlist().FindSliceIndex(std::max<int64_t>(time, 0));
    if (index < 0)
        return NV_E_END_OF_STREAM;
    return OpenSlice(index, interruptible, prefetchNext);
}

// Tries the cheapest way first: the slice already current, the one the decoder has gone on into,
// the one opened ahead, and last a fresh open that may wait for the download. An index past the
// last slice is the end of the stream, a negative one an error.
NvResult CNvWebSliceDemuxer::OpenSlice(int32_t index, bool interruptible, bool prefetchNext)
{
    if (!m_reader || !m_manager)
        return NV_E_NOT_READY;
    if (index >= m_reader->SliceCount())
        return NV_E_END_OF_STREAM;
    if (index < 0)
        return NV_E_FAIL;
    if (index == m_currentIndex) {
        PrefetchNext(index, prefetchNext);
        return NV_NOERROR;
    }
    if (m_following && m_following->m_currentIndex == index) {
        // The decoder already went on into this slice: move on with it.
        TakeOverFollowing();
        PrefetchNext(index, prefetchNext);
        return NV_NOERROR;
    }
    // Any other target makes the packets already fed from the following slice useless, so the
    // decoder is flushed before the slice is changed.
    DropFollowing();
    if (m_readAhead && m_readAhead->Index() == index) {
        // Moving on to the slice opened ahead: take it over as it is (open, invalid or failed: the
        // helper did what the steps below would do, messages included).
        std::unique_ptr<CNvWebSliceDemuxer> next;
        const NvResult prepared = m_readAhead->Finish(&next);
        m_readAhead.reset();
        // NV_E_NOT_READY means nothing was prepared, so the normal path below acquires the slice,
        // waiting if need be. Any other result, failures included, is final and is not tried again
        // here.
        if (prepared != NV_E_NOT_READY) {
            // After the swap, next holds the slice just left, with its decoder and its use, and
            // takes them along to the closing thread.
            SwapSlice(*next);
            ++m_readAheadTakeovers;
            PrefetchNext(index, prefetchNext);
            CloseInBackground(std::move(next));
            // Opened to share a decoder that did not go on into it (the reader moved on before the
            // packets ran out): it gets one of its own, as opening it here would have given it.
            if (prepared == NV_NOERROR && !m_decoder)
                return OpenDecoder();
            return prepared;
        }
    }
    AbandonReadAhead();
    const int32_t kind = m_video ? NV_WEB_WAIT_VIDEO : NV_WEB_WAIT_AUDIO;
    // The reader's failure counts are never reset here, so only failures since this call are held
    // against the limit. With 2 earlier failures and maxRetries 3, the wait ends when the count
    // reaches 6, as 6 - 2 = 4 is the first value above 3.
    const int32_t failuresBefore = m_reader->FailureCount(index);
    bool waiting = false;
    // Each round tries to acquire, then checks the failures, then requests again and waits. Every
    // way out after BeginWaiting must call EndWaiting once with the same kind; the waiting flag
    // keeps the pair balanced when the slice was there at once.
    for (;;) {
        int64_t start = 0;
        int64_t duration = 0;
        CNvString path;
        if (m_reader->AcquireSlice(index, &start, &duration, &path)) {
            if (waiting)
                m_manager->EndWaiting(kind);
            PrefetchNext(index, prefetchNext);
            return OpenAcquiredSlice(index, start, duration, path);
        }
        // A download that keeps failing ends the wait instead of retrying for ever.
        if (m_reader->FailureCount(index) - failuresBefore > m_manager->Settings().maxRetries) {
            NvError() << "Failed to download web slice " << index << " of " << m_reader->Playlist().slices[size_t(index)].url;
            m_reader->CancelSliceRequest(index);
            if (waiting)
                m_manager->EndWaiting(kind);
            return NV_E_FAIL;
        }
        uint32_t generation = 0;
        if (!m_reader->RequestSlice(index, false, &generation)) {
            if (waiting)
                m_manager->EndWaiting(kind);
            return NV_E_FAIL;
        }
        PrefetchNext(index, prefetchNext);
        if (!waiting) {
            m_manager->BeginWaiting(kind);
            waiting = true;
        }
        if (!m_manager->WaitForWebData(generation, interruptible)) {
            m_reader->CancelSliceRequest(index);
            m_manager->EndWaiting(kind);
            return NV_E_CANCELLED;
        }
    }
}

// Settles who owns the use acquired by the caller. On success and for an invalid slice the index
// has become current and CloseSlice will give the use back; on any other failure it never became
// current, so it is given back here.
NvResult CNvWebSliceDemuxer::OpenAcquiredSlice(int32_t index, int64_t start, int64_t duration,
                                               const CNvString& path)
{
    const NvResult result = OpenSliceFile(index, start, duration, path);
    if (result == NV_NOERROR)
        return NV_NOERROR;
    if (result == NV_E_INVALID_MEDIA) {
        // Set only now, because OpenSliceFile runs CloseSlice on its way and that clears the flag.
        m_invalidSlice = true;
        return NV_E_INVALID_MEDIA;
    }
    m_reader->ReleaseSlice(index);
    return NV_E_FAIL;
}

// The counterpart of OpenSlice that neither requests nor waits: a slice that cannot be acquired at
// once gives NV_E_NOT_READY and leaves the current slice untouched.
NvResult CNvWebSliceDemuxer::OpenReadySlice(int32_t index)
{
    if (!m_reader || !m_manager || index < 0 || index >= m_reader->SliceCount())
        return NV_E_NOT_READY;
    int64_t start = 0;
    int64_t duration = 0;
    CNvString path;
    if (!m_reader->AcquireSlice(index, &start, &duration, &path))
        return NV_E_NOT_READY;
    return OpenAcquiredSlice(index, start, duration, path);
}

// Starts preparing slice m_currentIndex + 1 in a demuxer of its own. False means nothing was
// started: it is already prepared or followed, its file is not local yet, it is too early, or the
// helper did not start. warmUp is handed on to the helper.
bool CNvWebSliceDemuxer::StartReadAhead(
    const std::function<void(CNvWebSliceDemuxer&, const std::atomic<bool>&)>& warmUp)
{
    if (!m_reader || !m_manager || m_currentIndex < 0 || !m_input)
        return false;
    const int32_t next = m_currentIndex + 1;
    if ((m_readAhead && m_readAhead->Index() == next) || (m_following && m_following->m_currentIndex == next))
        return false;
    if (next >= m_reader->SliceCount() || !m_reader->IsSliceReady(next))
        return false;
    // The next slice need only be open (or warmed up) by the time this one's packets run out: not
    // before half of them are read, so that its probing does not compete with this slice's start
    // (a decoder filling its frame threads, the first picture awaited).
    if (m_sliceBytes > 0 && m_input->pb && avio_tell(m_input->pb) < m_sliceBytes / 2)
        return false;
    AbandonReadAhead();
    auto demuxer = std::make_unique<CNvWebSliceDemuxer>(m_video);
    demuxer->Bind(m_manager, m_reader.Get(), m_expected, m_singleThreaded, m_streamSelector);
    // The helper gets its own copy of the stream's parameters and time base, so it can compare
    // them without touching this demuxer's input, which may be closed meanwhile. If the copy fails
    // they are freed and left null, and the helper then opens a decoder of its own.
    if (m_video && m_decoder && m_stream && m_stream->codecpar) {
        demuxer->m_shareParameters = avcodec_parameters_alloc();
        if (demuxer->m_shareParameters &&
            avcodec_parameters_copy(demuxer->m_shareParameters, m_stream->codecpar) >= 0) {
            demuxer->m_shareTimeBaseNum = m_stream->time_base.num;
            demuxer->m_shareTimeBaseDen = m_stream->time_base.den;
        } else {
            avcodec_parameters_free(&demuxer->m_shareParameters);
        }
    }
    auto readAhead = std::make_unique<CNvWebSliceReadAhead>(std::move(demuxer), next, warmUp);
    if (!readAhead->Start())
        return false;
    m_readAhead = std::move(readAhead);
    return true;
}

void CNvWebSliceDemuxer::AbandonReadAhead()
{
    m_readAhead.reset();
}

int32_t CNvWebSliceDemuxer::ReadAheadIndex() const
{
    return m_readAhead ? m_readAhead->Index() : -1;
}

bool CNvWebSliceDemuxer::IsReadAheadSettled() const
{
    return m_readAhead && m_readAhead->IsSettled();
}

// Takes ownership of the frame; a null frame is ignored. Frames still queued when the slice is
// closed are freed with it.
void CNvWebSliceDemuxer::PushReadyPicture(AVFrame* frame)
{
    if (frame)
        m_readyPictures.push_back(frame);
}

// Hands pictures out in the order they were pushed. The caller owns the frame from here and must
// free it; null means the queue is empty.
AVFrame* CNvWebSliceDemuxer::TakeReadyPicture()
{
    if (m_readyPictures.empty())
        return nullptr;
    AVFrame* frame = m_readyPictures.front();
    m_readyPictures.pop_front();
    return frame;
}

void CNvWebSliceDemuxer::DropReadyPictures()
{
    // av_frame_free only clears the loop's copy of the pointer, so the queue must be emptied
    // afterwards or it would keep dangling pointers.
    for (AVFrame* frame : m_readyPictures)
        av_frame_free(&frame);
    m_readyPictures.clear();
}

// Lets m_decoder go on into the next slice while the current one stays current. It needs a
// read-ahead for exactly the next index that found it can share the decoder. Afterwards FeedInput,
// FeedStream and FeedTag point to the following slice, until TakeOverFollowing or DropFollowing
// ends this.
bool CNvWebSliceDemuxer::BeginFollowing()
{
    if (!m_video || !m_decoder || !m_input || m_following || m_currentIndex < 0 || !m_readAhead ||
        m_readAhead->Index() != m_currentIndex + 1)
        return false;
    if (m_readAhead->WaitOpened() != NV_NOERROR || !m_readAhead->Prepared()->SharesDecoder())
        return false; // taken over as it is when the reader moves on
    std::unique_ptr<CNvWebSliceDemuxer> next;
    m_readAhead->Finish(&next);
    m_readAhead.reset();
    m_following = std::move(next);
    return true;
}

int32_t CNvWebSliceDemuxer::FollowingIndex() const
{
    return m_following ? m_following->m_currentIndex : -1;
}

// The decoder may hold packets of the slice being dropped, so it is flushed, which also ends a
// drain. Pictures of the current slice still inside it are lost too. Without a following slice
// nothing is flushed.
void CNvWebSliceDemuxer::DropFollowing()
{
    if (!m_following)
        return;
    m_following.reset(); // closes its file and gives its use back
    if (m_decoder)
        avcodec_flush_buffers(m_decoder);
    m_draining = false;
}

AVFormatContext* CNvWebSliceDemuxer::FeedInput() const
{
    return m_following ? m_following->m_input : m_input;
}

AVStream* CNvWebSliceDemuxer::FeedStream() const
{
    return m_following ? m_following->m_stream : m_stream;
}

// The index of the slice that packets are now taken from: with slice 4 current and 5 followed,
// this is 5 while the current index is still 4.
int64_t CNvWebSliceDemuxer::FeedTag() const
{
    return m_following ? m_following->m_currentIndex : m_currentIndex;
}

// Takes ownership either way: the picture waits in the following slice's queue, which SwapSlice
// brings along on takeover, or is freed when there is no following slice. The caller must not use
// its pointer afterwards.
void CNvWebSliceDemuxer::ParkFollowingPicture(AVFrame* frame)
{
    if (m_following)
        m_following->PushReadyPicture(frame);
    else
        av_frame_free(&frame);
}

// Makes the following slice current and keeps the running decoder. The decoder is set aside first,
// so that the slice being left does not carry it off and free it. With slice 4 and decoder D here
// and slice 5 without one in next, the swap leaves 5 here and 4 in next, then D is put back.
void CNvWebSliceDemuxer::TakeOverFollowing()
{
    std::unique_ptr<CNvWebSliceDemuxer> next = std::move(m_following);
    AVCodecContext* decoder = m_decoder;
    const bool draining = m_draining;
    m_decoder = nullptr;
    SwapSlice(*next);
    // The decoder stays, in whatever state the packets fed into it left it.
    m_decoder = decoder;
    m_draining = draining;
    m_sharesDecoder = false;
    ++m_readAheadTakeovers;
    ++m_sharedDecoderSlices;
    next.reset(); // the slice left: its file closed, its use given back (no decoder to stop)
}

// Tells whether a decoder set up for p can go on with this demuxer's stream without being
// reopened. A single difference, such as 1280x720 after 1920x1080, is enough to refuse. The time
// base counts because OpenDecoder fixes pkt_timebase once. Empty extradata on both sides matches
// without looking at the pointers.
bool CNvWebSliceDemuxer::CanShareDecoderOf(const AVCodecParameters* p, int32_t timeBaseNum,
                                           int32_t timeBaseDen) const
{
    const AVCodecParameters* q = m_stream ? m_stream->codecpar : nullptr;
    if (!p || !q)
        return false;
    const bool sameExtradata =
        p->extradata_size == q->extradata_size &&
        (p->extradata_size == 0 || (p->extradata && q->extradata &&
                                    std::memcmp(p->extradata, q->extradata, size_t(p->extradata_size)) == 0));
    return q->codec_type == AVMEDIA_TYPE_VIDEO && p->codec_id == q->codec_id && p->codec_tag == q->codec_tag &&
           p->width == q->width && p->height == q->height && p->format == q->format && p->profile == q->profile &&
           p->level == q->level && p->bits_per_raw_sample == q->bits_per_raw_sample &&
           p->field_order == q->field_order && p->color_range == q->color_range &&
           p->color_primaries == q->color_primaries && p->color_trc == q->color_trc &&
           p->color_space == q->color_space && p->chroma_location == q->chroma_location &&
           p->sample_aspect_ratio.num == q->sample_aspect_ratio.num &&
           p->sample_aspect_ratio.den == q->sample_aspect_ratio.den && timeBaseNum == m_stream->time_base.num &&
           timeBaseDen == m_stream->time_base.den && sameExtradata;
}

// Exchanges everything that belongs to the open slice, and nothing of the binding, the read-ahead
// or the counters. Both demuxers must be bound to the same reader, as each will give back the use
// of the slice it receives. A new field that describes the slice must be added here and reset in
// CloseSlice.
void CNvWebSliceDemuxer::SwapSlice(CNvWebSliceDemuxer& other)
{
    std::swap(m_sharesDecoder, other.m_sharesDecoder);
    std::swap(m_sliceBytes, other.m_sliceBytes);
    std::swap(m_invalidSlice, other.m_invalidSlice);
    std::swap(m_currentIndex, other.m_currentIndex);
    std::swap(m_sliceStart, other.m_sliceStart);
    std::swap(m_sliceDuration, other.m_sliceDuration);
    std::swap(m_slicePath, other.m_slicePath);
    std::swap(m_input, other.m_input);
    std::swap(m_stream, other.m_stream);
    std::swap(m_streamStart, other.m_streamStart);
    std::swap(m_decoder, other.m_decoder);
    std::swap(m_draining, other.m_draining);
    m_readyPictures.swap(other.m_readyPictures);
}

void CNvWebSliceDemuxer::CloseInBackground(std::unique_ptr<CNvWebSliceDemuxer> old)
{
    // Only one closing thread exists at a time. Assigning to a std::thread that is still joinable
    // would terminate the program, so the previous one is waited for.
    JoinClosing();
    if (!old)
        return;
    // An empty demuxer is not worth a thread; it is destroyed on return.
    if (!old->m_input && !old->m_decoder && old->m_currentIndex < 0 && old->m_readyPictures.empty())
        return;
    // Closing a decoder stops its frame threads and unmaps its pictures: milliseconds the reader
    // need not wait for. The slice's use is given back when it is done.
    try {
        m_closing = std::thread([old = std::move(old)]() mutable {
            pthread_setname_np(pthread_self(), "NvWebSliceClose");
            old.reset();
        });
    } catch (const std::system_error&) {
        // No thread to spare: the slice was closed here, as the thread's work went with it.
    }
}

void CNvWebSliceDemuxer::JoinClosing()
{
    if (m_closing.joinable())
        m_closing.join();
}

// From here on the slice's use belongs to this demuxer and CloseSlice gives it back. Call it only
// for an acquired index and after the previous slice was closed.
void CNvWebSliceDemuxer::MakeCurrent(int32_t index, int64_t start, int64_t duration, const CNvString& path)
{
    m_sliceStart = start;
    m_sliceDuration = duration;
    m_slicePath = path;
    m_currentIndex = index;
}

// Frees whatever a partly done open has left, so that a failing step can simply return this.
NvResult CNvWebSliceDemuxer::FailSlice()
{
    CloseSlice();
    return NV_E_FAIL;
}

// Opens the file, checks it against the expected format, picks the stream and gets a decoder. The
// index becomes current on success and for an invalid slice, and on no other failure;
// OpenAcquiredSlice relies on that to give the use back exactly once.
NvResult CNvWebSliceDemuxer::OpenSliceFile(int32_t index, int64_t start, int64_t duration, const CNvString& path)
{
    CloseSlice();
    // A slice is downloaded bytes: it is opened as the readers open a local file, through the file
    // protocol only and without any further file a demuxer would open on its own.
    const CNvByteArray utf8 = path.toUtf8();
    int result = NvOpenMediaDemuxer(&m_input, path, utf8.constData(), nullptr);
    if (result < 0) {
        NvError() << "avformat_open_input() failed for " << path << " due to " << NvFFMpegErrorText(result);
        m_input = nullptr;
        return NV_E_FAIL;
    }
    m_sliceBytes = m_input->pb ? std::max<int64_t>(avio_size(m_input->pb), 0) : 0;

    if (m_video) {
        // Probing reads packets and takes time, so a container that lists its streams on opening
        // skips it, except MPEG-TS and FLV. With no stream listed the probe is required and its
        // failure ends the open.
        if (m_input->nb_streams > 0) {
            if (IsNamed(m_input, "mpegts") || IsNamed(m_input, "flv"))
                avformat_find_stream_info(m_input, nullptr);
        } else if ((result = avformat_find_stream_info(m_input, nullptr)) < 0) {
            NvError() << "avformat_find_stream_info() failed for " << path << " due to " << NvFFMpegErrorText(result);
            return FailSlice();
        }
        SNvAVFileInfo probe = {};
        const NvResult probed =
            NvGetAVFileInfoFFMpeg(m_input, true, path, NV_MEDIA_KIND_VIDEO, true, false, &probe, nullptr);
        if (probed == NV_E_INVALID_MEDIA) {
            NvError() << "NvGetAVFileInfoFFMpeg invalid slice: " << path;
            // The file is closed, yet the slice becomes current with its start and duration. The
            // caller thus still has its place in the playlist, though there is nothing to read
            // from it.
            CloseSlice();
            MakeCurrent(index, start, duration, path);
            return NV_E_INVALID_MEDIA;
        }
        if (probed < 0)
            return FailSlice();
        const bool sizeMatches = probe.videoStreamCount > 0 && probe.videoStream.width == m_expected.videoStream.width &&
                                 probe.videoStream.height == m_expected.videoStream.height;
        if (!sizeMatches) {
            // No video stream or a zero size marks the slice as invalid media, which still becomes
            // current. A real but different size is a plain failure: with 1280x720 expected, 0x0
            // is invalid and 640x360 fails.
            if (probe.videoStreamCount == 0 || probe.videoStream.width == 0 || probe.videoStream.height == 0) {
                NvError() << "Image width or height invalid slice: " << path;
                CloseSlice();
                MakeCurrent(index, start, duration, path);
                return NV_E_INVALID_MEDIA;
            }
            NvError() << "Slice file video format mismatch: " << path;
            return FailSlice();
        }
        const int best = av_find_best_stream(m_input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (best < 0) {
            NvError() << "Failed to find best video stream for " << path;
            return FailSlice();
        }
        m_stream = m_input->streams[best];
    } else {
        // Audio is probed only when the container lists no stream, or an audio stream lacks its
        // sample rate or channel count. Otherwise the parameters read on opening are enough.
        bool complete = m_input->nb_streams > 0;
        for (unsigned i = 0; i < m_input->nb_streams && complete; ++i) {
            const AVCodecParameters* p = m_input->streams[i]->codecpar;
            if (p && p->codec_type == AVMEDIA_TYPE_AUDIO &&
                (p->sample_rate <= 0 || NvCodecParametersChannelCount(p) <= 0))
                complete = false;
        }
        if (!complete && (result = avformat_find_stream_info(m_input, nullptr)) < 0) {
            NvError() << "avformat_find_stream_info() failed for " << path << " due to " << NvFFMpegErrorText(result);
            return FailSlice();
        }
        SNvAVFileInfo probe = {};
        if (NvGetAVFileInfoFFMpeg(m_input, true, path, NV_MEDIA_KIND_AUDIO, false, true, &probe, nullptr) < 0)
            return FailSlice();
        if (probe.audioStreamCount < 1 || m_expected.audioStreamCount < 1 ||
            probe.audioStreams[0].sampleRate != m_expected.audioStreams[0].sampleRate ||
            probe.audioStreams[0].channelCount != m_expected.audioStreams[0].channelCount) {
            NvError() << "Slice file audio format mismatch: " << path;
            return FailSlice();
        }
        // The selector counts audio streams only: in a file with video, audio, audio, selector 1
        // takes the third stream. A negative selector takes the first audio stream and fails if no
        // decoder exists for it. A selector past the last one leaves m_stream null, as CloseSlice
        // set it.
        int32_t ordinal = 0;
        for (unsigned i = 0; i < m_input->nb_streams; ++i) {
            AVStream* stream = m_input->streams[i];
            if (!stream->codecpar || stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
                continue;
            if (m_streamSelector < 0) {
                if (!avcodec_find_decoder(stream->codecpar->codec_id)) {
                    NvError() << "Failed to find audio decoder for audio file: " << path;
                    return FailSlice();
                }
                m_stream = stream;
                break;
            }
            if (ordinal++ == m_streamSelector) {
                m_stream = stream;
                break;
            }
        }
        if (!m_stream) {
            NvError() << "Failed to find a valid audio stream from " << path;
            return FailSlice();
        }
        // The target lies ten seconds before zero, -900000 in a 1/90000 time base, so that a first
        // packet with a slightly negative timestamp is not skipped. A failed seek is only logged
        // and the slice still opens.
        const int64_t beginning = NvRescaleAV(-10 * int64_t(AV_TIME_BASE), AV_TIME_BASE_Q, m_stream->time_base);
        if ((result = av_seek_frame(m_input, m_stream->index, beginning, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY)) < 0)
            NvError() << "Failed to seek the beginning of audio stream for " << path << " due to "
                      << NvFFMpegErrorText(result);
    }

    if (!m_stream->codecpar) {
        NvError() << "Codec parameters are not available for " << path;
        return FailSlice();
    }
    // Audio takes its start from the file's video stream when there is one, so that the audio and
    // the video demuxer of one slice measure from the same stream. A video start of 126000 in a
    // 1/90000 time base gives 1400000 microseconds for both.
    AVStream* timing = m_stream;
    if (!m_video) {
        const int best = av_find_best_stream(m_input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (best >= 0)
            timing = m_input->streams[best];
    }
    // An unknown start time gets one more probe. If it is still unknown afterwards, the stream is
    // taken to start at 0.
    if (timing->start_time == AV_NOPTS_VALUE && (result = avformat_find_stream_info(m_input, nullptr)) < 0)
        NvWarningF("avformat_find_stream_info() failed due to: %s", NvFFMpegErrorText(result).toUtf8().constData());
    m_streamStart = timing->start_time == AV_NOPTS_VALUE ? 0
                                                         : NvRescaleAV(timing->start_time, timing->time_base, AV_TIME_BASE_Q);

    // These parameters are set by StartReadAhead alone. A slice opened this way has no decoder:
    // TakeOverFollowing supplies the running one, or OpenSlice opens a new one after the swap.
    if (m_shareParameters && CanShareDecoderOf(m_shareParameters, m_shareTimeBaseNum, m_shareTimeBaseDen)) {
        // The same stream as the slice being read: its decoder goes on into this one.
        m_sharesDecoder = true;
        MakeCurrent(index, start, duration, path);
        return NV_NOERROR;
    }
    if (OpenDecoder() != NV_NOERROR)
        return NV_E_FAIL;
    MakeCurrent(index, start, duration, path);
    return NV_NOERROR;
}

// Opens a decoder for m_stream, either during OpenSliceFile or after a takeover. Any failure
// closes the whole slice; in the takeover case the slice is already current, so its use is given
// back as well.
NvResult CNvWebSliceDemuxer::OpenDecoder()
{
    int result = 0;
    const AVCodec* codec = avcodec_find_decoder(m_stream->codecpar->codec_id);
    const char* codecName = avcodec_get_name(m_stream->codecpar->codec_id);
    if (!codec) {
        NvError() << "Failed to find decoder for " << codecName;
        return FailSlice();
    }
    m_decoder = avcodec_alloc_context3(codec);
    if (!m_decoder) {
        NvError() << "Failed to allocate decoder context for " << codecName;
        return FailSlice();
    }
    if ((result = avcodec_parameters_to_context(m_decoder, m_stream->codecpar)) < 0) {
        NvError() << "avcodec_parameters_to_context() failed due to " << NvFFMpegErrorText(result);
        return FailSlice();
    }
    m_decoder->pkt_timebase = m_stream->time_base;
    // Audio, and video when asked for, decodes on a single thread with threading switched off.
    if (!m_video || m_singleThreaded) {
        m_decoder->thread_count = 1;
        m_decoder->thread_type = 0;
    } else {
        // A codec that manages its own threads gets 0, which lets it choose the number; others get
        // one per CPU. Frame threading is preferred over slice threading. It delays the output:
        // with 8 threads up to 7 pictures stay inside until more packets or a drain push them out.
        m_decoder->thread_count = (codec->capabilities & AV_CODEC_CAP_OTHER_THREADS) ? 0 : NvCpuCount();
        if (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS)
            m_decoder->thread_type = FF_THREAD_FRAME;
        else if (codec->capabilities & AV_CODEC_CAP_SLICE_THREADS)
            m_decoder->thread_type = FF_THREAD_SLICE;
        else
            m_decoder->thread_type = FF_THREAD_FRAME;
    }
    if ((result = avcodec_open2(m_decoder, codec, nullptr)) < 0) {
        NvError() << "avcodec_open2() failed due to " << NvFFMpegErrorText(result);
        return FailSlice();
    }
    m_sharesDecoder = false;
    return NV_NOERROR;
}

// Brings every field of the slice back to its empty state and may be called when nothing is open.
// The index guards the release, so a second call cannot give the use back twice. A read-ahead
// under way and the closing thread are left alone.
void CNvWebSliceDemuxer::CloseSlice()
{
    m_following.reset();
    m_sharesDecoder = false;
    m_sliceBytes = 0;
    // The stream belongs to m_input and is freed with it, so the pointer must not outlive the
    // input.
    m_stream = nullptr;
    m_streamStart = 0;
    if (m_input)
        avformat_close_input(&m_input);
    m_invalidSlice = false;
    if (m_currentIndex >= 0) {
        if (m_reader)
            m_reader->ReleaseSlice(m_currentIndex);
        m_sliceStart = 0;
        m_sliceDuration = 0;
        m_slicePath.clear();
        m_currentIndex = -1;
    }
    DropReadyPictures();
    if (m_decoder)
        avcodec_free_context(&m_decoder);
    m_draining = false;
}

// The unit depends on the argument: -1 gives the container's duration in microseconds, a stream
// index gives that stream's own time base. INT64_MIN stands for no open input, a bad index or an
// unknown duration.
int64_t CNvWebSliceDemuxer::GetStreamDuration(int32_t streamIndex) const
{
    if (!m_input || (streamIndex >= 0 && unsigned(streamIndex) >= m_input->nb_streams) || streamIndex < -1)
        return INT64_MIN;
    if (streamIndex == -1)
        return m_input->duration == AV_NOPTS_VALUE ? INT64_MIN : m_input->duration;
    const AVStream* stream = m_input->streams[streamIndex];
    if (stream->duration != AV_NOPTS_VALUE)
        return stream->duration;
    if (m_input->duration == AV_NOPTS_VALUE)
        return INT64_MIN;
    // The stream gives no duration, so the container's is converted: 6000000 microseconds become
    // 540000 in a 1/90000 time base.
    return NvRescaleAV(m_input->duration, AV_TIME_BASE_Q, stream->time_base);
}
