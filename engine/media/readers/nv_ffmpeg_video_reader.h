#pragma once
// Video clips read from local files, ":/" resources or (when allowed) web addresses through FFmpeg.
// Seeking is expensive, so requests a little ahead of the held picture decode forward; reverse
// requests go to a decode-ahead worker on its own thread; packets nobody will see on the way to a
// target are dropped before decoding.

#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_worker_thread_holder.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/media/readers/nv_picture_times.h"
#include "engine/media/readers/nv_timestamp_segments.h"
#include "engine/media/readers/nv_video_file_reader.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
class CNvBaseCustomFFMpegIO;
class CNvDecodeFrameWorker;
class CNvInterruptionRefObject;
class CNvRefCountedObjBase;
class CNvWebReaderManager;

// Start offset of a stream in microseconds: its start time when that lies beyond the first ten
// seconds, else 0 (streams starting early are read as if they started at 0).
int64_t NvGetStreamStartOffset(const AVStream* stream);

class CNvFFmpegVideoReaderFactory : public CNvLightUnknown, public INvVideoFileReaderFactory
{
public:
    NV_DECLARE_IUNKNOWN
    CNvFFmpegVideoReaderFactory(CNvRefCountedObjBase* context, CNvInterruptionRefObject* interruption,
                                CNvWebReaderManager* manager);

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;
    NvResult CreateReader(const CNvString& path, const CNvVideoReaderOptions& options, void* unused,
                          const SNvAVFileInfo* fileInfo, INvVideoFileReader** out) override;

    CNvInterruptionRefObject* Interruption() const { return m_interruption; }
    CNvWebReaderManager* WebReaderManager() const { return m_manager; }

protected:
    ~CNvFFmpegVideoReaderFactory() override;

private:
    CNvRefCountedObjBase* m_context;
    CNvInterruptionRefObject* m_interruption;
    CNvWebReaderManager* m_manager;
};

NvResult NvCreateFFmpegVideoReaderFactory(CNvRefCountedObjBase* context, int32_t unused,
                                          CNvInterruptionRefObject* interruption,
                                          CNvWebReaderManager* manager, INvVideoFileReaderFactory** out);

class CNvFFmpegVideoReader : public CNvLightUnknown, public INvVideoFileReader
{
public:
    NV_DECLARE_IUNKNOWN
    CNvFFmpegVideoReader(CNvFFmpegVideoReaderFactory* factory, const CNvVideoReaderOptions& options);

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    int32_t GetStreamCount() override;
    NvResult GetStreamInfo(int32_t index, SNvVideoStreamInfo* out) override;
    NvResult GetFrameAtTime(int64_t time, int64_t tolerance, const void* descriptor, int32_t rotationOffset,
                            const SNvVideoReaderRequestOptions* options, INvVideoFrame** out) override;
    NvResult Seek(int64_t time, int64_t tolerance) override;
    NvResult GetNextFrame(const void* descriptor, int32_t rotationOffset, void* unused,
                          INvVideoFrame** out) override;
    NvResult QueueCueTime(int64_t time, int32_t skip) override;
    int32_t GetReaderType() override { return 6; }

    bool Open(const CNvString& path, const SNvAVFileInfo* fileInfo, CNvWebReaderManager* manager);
    void Preload();

    // The clip's format record (valid once opened).
    const SNvAVFileInfo& FileInfo() const { return m_info; }
    int64_t StartOffset() const { return m_startOffset; }
    int64_t HalfKeyInterval() const { return m_halfKeyInterval; }

    // Demuxers without an index (MPEG-TS and the like) may land a backward seek after the key frame
    // before the target. A seek whose first picture comes out after its target is then repeated
    // further back, the step doubling from 1 s, a bounded number of times.
    struct SSeekRetry
    {
        int64_t target = INT64_MIN; // what the last seek aimed at; INT64_MIN: no retry pending
        int64_t step = 1000000;
        int count = 0;
    };
    // Moves the retry's target further back; false when nothing further back is left to try.
    static bool StepSeekRetryBack(SSeekRetry* retry);

    // Used by the decode-ahead worker, only while the owner waits for it or has not touched the
    // decoder since posting its request. sought: the time (µs) the seek aimed at after clamping.
    bool SeekForWorker(int64_t time, int64_t* sought = nullptr);
    // Decodes the next picture. target: packets before it may be dropped (INT64_MIN: none);
    // useCues: queued cues may drop packets; stop: when it reads true the decode ends early;
    // atEnd: set when no picture came because the stream ended and the decoder took every packet on
    // the way (not through damage, an error or a stop).
    AVFrame* DecodeNextFrame(int64_t target, bool skipNonReference, bool useCues,
                             const std::atomic<bool>* stop = nullptr, bool* atEnd = nullptr);
    // For the decode-ahead worker: packets decoded after this time (µs; INT64_MIN: no limit) are
    // not sent; the first one ends the stretch and the decoder is drained of the pictures before
    // it, which are all it can still show up to the limit. The worker sets it for one stretch.
    void SetSendLimit(int64_t time)
    {
        m_sendLimit = time;
        m_sendLimitReached = false;
    }
    // Whether the last pictures came from a drain at the send limit rather than at the stream's end.
    bool SendLimitReached() const { return m_sendLimitReached; }
    AVStream* Stream() const { return m_stream; }
    // Makes every packet sent to a decoder take this much longer, for tests of slow decoding (0: off).
    static void SetPacketDelayForTesting(int32_t milliseconds);
    // Packets sent to the decoder so far: progress while a big picture takes many of them.
    uint64_t PacketsSent() const { return m_packetsSent.load(std::memory_order_relaxed); }
    // The time (µs) a decoded picture stands for: its stamp read back to the frame grid where the
    // container rounded it (CNvPictureTimes); every comparison with a request uses this time.
    int64_t FrameTime(const AVFrame* frame, int64_t fallback) const;
    // The picture's duration in µs, 0 when unknown; FrameTime + FrameDuration is the next
    // picture's FrameTime when the stream's times are regular.
    int64_t FrameDuration(const AVFrame* frame) const;
    const CNvPictureTimes& PictureTimes() const { return m_times; }
    int64_t StreamTimeToMicroseconds(int64_t value) const;
    int64_t GetStreamDuration(int32_t streamIndex) const;

protected:
    ~CNvFFmpegVideoReader() override;

private:
    struct SCue
    {
        int64_t time;
        bool skip;
    };

    // Parses "preload-cue-frame-array"; false (and cues unspecified) for a malformed list.
    static bool ParseCueList(const CNvString& text, std::vector<SCue>* cues);
    void QueuePreloadCues();
    void Close();
    bool SeekDemuxer(int64_t time, int64_t endMargin, int64_t* sought = nullptr);
    bool SeekAndDecode(int64_t t, int64_t tolerance, int32_t flags, bool* interrupted);
    // The picture shown at t: the held one when it starts at t, or when the picture after it is
    // known to start after t.
    bool HeldPictureCovers(int64_t t) const;
    // The look-ahead picture when there is one, else the next one decoded.
    AVFrame* TakeNextPicture(int64_t target, bool skipNonReference, bool* atEnd);
    // Right after a seek: when the next packet of the stream is a key picture, that picture alone,
    // drained out of the decoder (null otherwise, the packet then kept to be sent first).
    AVFrame* DecodeKeyPictureAlone();
    // After a key picture drained out alone: the decoder positioned again on the picture after it.
    bool ResumeAfterDrainedKey();
    void DropLookAhead();
    // Gives a picture its time where the stream's own stamps cannot (NumberPicture), and notes
    // whether pictures start where the one before them ended.
    void StampPicture(AVFrame* frame);
    // Pictures of a reordering decoder over packets without presentation times.
    void NumberPicture(AVFrame* frame);
    bool ReadFrameAt(int64_t t, int64_t tolerance, int32_t flags, bool* interrupted);
    NvResult MakeOutputFrame(AVFrame* frame, int64_t time, int32_t rotationOffset, INvVideoFrame** out);
    bool IsDisposableSlice(const uint8_t* data, int size) const;
    void NotePacketTime(int64_t time);
    // Whether a packet read lately starts after `time` and no later than `bound`.
    bool LaterPacketStartsBy(int64_t time, int64_t bound) const;
    void ReplaceHeldFrame(AVFrame* frame, int64_t time);
    void NotePacketSent();
    void ResetWorker();

    bool m_opened = false;
    CNvInterruptionRefObject* m_interruption; // the factory's, with a reference of its own
    CNvVideoReaderOptions m_options;
    CNvString m_path;
    bool m_convertHighBitDepth = true;
    std::unique_ptr<CNvBaseCustomFFMpegIO> m_io;
    AVFormatContext* m_demuxer = nullptr;
    AVStream* m_stream = nullptr;
    int64_t m_startOffset = 0;
    bool m_intraOnly = false;
    AVCodecContext* m_decoder = nullptr;
    SNvAVFileInfo m_info = {};
    int64_t m_halfKeyInterval = 1000000;
    // Packets this recent before a time asked for its shown picture are decoded even when disposable.
    int64_t m_shownAtKeep = 250000;
    // The times of the last packets read, as shown times: a disposable picture is dropped unread
    // only when one of them starts after it and before the bound, so it ends before the bound
    // whatever the stream's rates say. They describe the stream's pictures, so a seek keeps them.
    int64_t m_recentPacketTimes[16] = {};
    size_t m_recentPacketCount = 0;
    size_t m_recentPacketNext = 0;
    int64_t m_preloadTime = INT64_MIN;
    int64_t m_lastRequested = INT64_MIN;
    int64_t m_lastAnswered = INT64_MIN;
    AVFrame* m_heldFrame = nullptr;
    int64_t m_heldTime = INT64_MIN;
    bool m_framePrepared = false;
    bool m_draining = false;
    // The decoder was drained after one key picture: it stands at an end that is not the stream's.
    bool m_keyDrained = false;
    int64_t m_sendLimit = INT64_MIN; // see SetSendLimit
    bool m_sendLimitReached = false;
    bool m_lengthPrefixedH264 = false;
    AVPacket* m_pendingPacket = nullptr; // refused by the decoder, sent again first
    // A picture decoded past the held one to learn where the held one ends (requests for the
    // picture shown at a time); it is the next picture in order.
    AVFrame* m_lookAhead = nullptr;
    int64_t m_lookAheadTime = INT64_MIN;
    // Where the stream's stamps put its pictures in time.
    CNvPictureTimes m_times;
    // Set once a reordering decoder hands out a picture without a presentation time: from then on
    // pictures are numbered in output order (stream time base; AV_NOPTS_VALUE after a seek).
    bool m_numberedPictures = false;
    int64_t m_lastStamp = INT64_MIN;
    // The last picture handed out since the seek (time and stated duration, stream time base), and
    // whether any picture has started elsewhere than where the one before it ended.
    int64_t m_previousPts = INT64_MIN;
    int64_t m_previousDuration = 0;
    bool m_irregularTimes = false;
    // Time stamps that start again part way through the file, and, after a seek by bytes into
    // them, the wait for the next key frame.
    CNvTimestampSegments m_segments;
    bool m_awaitKey = false;
    // The byte position of the first packet (-1: unknown).
    int64_t m_firstPacketPos = -1;
    std::atomic<uint64_t> m_packetsSent{0};
    CNvWorkerThreadHolder<CNvDecodeFrameWorker> m_worker; // decodes ahead for reverse reading
    std::deque<SCue> m_cues;
    std::vector<SCue> m_preloadCues; // from the creation options, queued once positioned
};
