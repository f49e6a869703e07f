#pragma once
// The part the web video and audio readers share: which slice of a web AV playlist is current, making
// a slice current (waiting for its download, asking for the next one ahead of time), opening the
// local slice file with FFmpeg (files only: a slice is downloaded bytes), checking it against the
// asset's announced format, picking the stream and opening its decoder. A plain member of one reader,
// used on that reader's thread only. A reader that reads on sequentially may have the next slice
// opened ahead of time on a helper (nv_web_slice_read_ahead.h); moving on takes it over.
//
// One video decoder across slices: slices of one clip usually carry the same stream (same codec,
// size, pixel format, codec set-up and time base). Then the next slice opened ahead gets no decoder
// of its own: when the current slice's packets run out, the packets of the next slice (the
// "following" slice) go on into the same decoder, as a plain read of the whole clip feeds them, so
// the decoder's frame threads never drain and refill at a slice boundary and its pictures' memory is
// reused. Each packet is tagged with its slice (the decoder carries the tag to the picture made from
// it), so the pictures of the following slice that come out before the reader moves on are kept for
// it. Where the streams differ the next slice has a decoder of its own, as before.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_result.h"
#include "engine/foundation/nv_types.h"
#include "engine/media/readers/nv_av_file_info.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVFormatContext;
struct AVStream;
class CNvSliceFilesWebReader;
class CNvWebReaderManager;
class CNvWebSliceReadAhead;

class CNvWebSliceDemuxer
{
public:
    explicit CNvWebSliceDemuxer(bool video);
    ~CNvWebSliceDemuxer();
    CNvWebSliceDemuxer(const CNvWebSliceDemuxer&) = delete;
    CNvWebSliceDemuxer& operator=(const CNvWebSliceDemuxer&) = delete;

    void Init(bool video);
    void Bind(CNvWebReaderManager* manager, CNvSliceFilesWebReader* reader, const SNvAVFileInfo& expected,
              bool singleThreaded, int32_t streamSelector);

    // 0; 0x86666006 no slice reader; 0x86666013 past the last slice; 0x86666015 the wait was broken;
    // 0x86666017 the slice is unusable (it is current, in the invalid state); 0x86666FFF otherwise
    // (also when its download kept failing).
    NvResult OpenSlice(int32_t index, bool interruptible, bool prefetchNext);
    NvResult OpenSliceAtTime(int64_t time, bool interruptible, bool prefetchNext);
    void CloseSlice();
    int64_t GetStreamDuration(int32_t streamIndex) const;
    bool IsLive() const;

    bool IsVideo() const { return m_video; }
    CNvWebReaderManager* Manager() const { return m_manager; }
    CNvSliceFilesWebReader* Reader() const { return m_reader.Get(); }
    const SNvAVFileInfo& Expected() const { return m_expected; }
    int32_t StreamSelector() const { return m_streamSelector; }
    bool IsInvalidSlice() const { return m_invalidSlice; }
    int32_t CurrentIndex() const { return m_currentIndex; }
    int64_t SliceStart() const { return m_sliceStart; }
    int64_t SliceDuration() const { return m_sliceDuration; }
    const CNvString& SlicePath() const { return m_slicePath; }
    AVFormatContext* Input() const { return m_input; }
    AVStream* Stream() const { return m_stream; }
    int64_t StreamStart() const { return m_streamStart; }
    AVCodecContext* Decoder() const { return m_decoder; }
    bool IsDraining() const { return m_draining; }
    void SetDraining(bool draining) { m_draining = draining; }
    // Name of the open container format ("" when none).
    CNvString DemuxerName() const;

    // Opening the slice after the current one ahead of time (see nv_web_slice_read_ahead.h). Starts
    // a helper when a slice is open, half of its bytes have been read, the next slice exists, is
    // local already and is not being read ahead; true when one was started. The warm-up decodes
    // pictures ahead into the helper's demuxer (PushReadyPicture); they come out of it, in order, once
    // the slice is taken over. Nothing else changes: the requests for downloads stay those of
    // OpenSlice.
    bool StartReadAhead(const std::function<void(CNvWebSliceDemuxer&, const std::atomic<bool>&)>& warmUp);
    // Stops a helper and forgets what it prepared (a seek elsewhere, a close).
    void AbandonReadAhead();
    // The slice being read ahead; -1 none.
    int32_t ReadAheadIndex() const;
    // Whether the slice being read ahead is ready to be taken over (false without one).
    bool IsReadAheadSettled() const;
    // Slices taken over from a read-ahead since the demuxer was made.
    int32_t ReadAheadTakeovers() const { return m_readAheadTakeovers; }
    // Pictures decoded ahead from the open slice, oldest first; owned by the demuxer until taken.
    void PushReadyPicture(AVFrame* frame);
    AVFrame* TakeReadyPicture();
    size_t ReadyPictureCount() const { return m_readyPictures.size(); }
    void DropReadyPictures();
    // Helper side: makes the slice current only when it is local already (no request, no wait, no
    // prefetch); 0x86666006 when it is not, else as OpenSlice.
    NvResult OpenReadySlice(int32_t index);

    // Video only, on the reader's thread, when the current slice's packets have run out: makes the
    // slice read ahead the following one when it opened without a decoder of its own (same stream),
    // waiting for the helper to finish opening it. true when its packets are now to be fed into this
    // demuxer's decoder (FeedInput, FeedStream, FeedTag).
    bool BeginFollowing();
    // The slice fed after the current one; -1 none.
    int32_t FollowingIndex() const;
    // Forgets the following slice (a seek, a close); the decoder, which was fed from it, is flushed.
    void DropFollowing();
    // Where the decoder's next packet comes from, and the tag it carries (the slice's index).
    AVFormatContext* FeedInput() const;
    AVStream* FeedStream() const;
    int64_t FeedTag() const;
    // A picture of the following slice out of the decoder: kept for when the reader moves on.
    void ParkFollowingPicture(AVFrame* frame);
    // Whether the slice opened without a decoder, to share the current one (the helper's demuxer).
    bool SharesDecoder() const { return m_sharesDecoder; }
    // Slices decoded on by the decoder of the slice before them since the demuxer was made.
    int32_t SharedDecoderSlices() const { return m_sharedDecoderSlices; }

private:
    // Exchanges the current slices (input, decoder, pictures, use of the slice) of two demuxers.
    void SwapSlice(CNvWebSliceDemuxer& other);
    // Destroys a demuxer (closing its slice) on a thread of its own; waits for the previous one.
    void CloseInBackground(std::unique_ptr<CNvWebSliceDemuxer> old);
    void JoinClosing();
    NvResult OpenAcquiredSlice(int32_t index, int64_t start, int64_t duration, const CNvString& path);
    NvResult OpenSliceFile(int32_t index, int64_t start, int64_t duration, const CNvString& path);
    // Opens the decoder of the chosen stream; on failure the slice is closed (0x86666FFF).
    NvResult OpenDecoder();
    // Whether the chosen stream can go on in a decoder opened for the given stream parameters.
    bool CanShareDecoderOf(const AVCodecParameters* parameters, int32_t timeBaseNum, int32_t timeBaseDen) const;
    // Moves on to the following slice, keeping the decoder.
    void TakeOverFollowing();
    void MakeCurrent(int32_t index, int64_t start, int64_t duration, const CNvString& path);
    void PrefetchNext(int32_t index, bool prefetchNext);
    NvResult FailSlice();

    bool m_video = true;
    CNvWebReaderManager* m_manager = nullptr;
    CNvComPtr<CNvSliceFilesWebReader> m_reader;
    SNvAVFileInfo m_expected = {};
    int32_t m_streamSelector = -1;
    bool m_singleThreaded = false;
    bool m_invalidSlice = false;
    int32_t m_currentIndex = -1;
    int64_t m_sliceStart = 0;
    int64_t m_sliceDuration = 0;
    CNvString m_slicePath;
    AVFormatContext* m_input = nullptr;
    AVStream* m_stream = nullptr;
    int64_t m_streamStart = 0;
    AVCodecContext* m_decoder = nullptr;
    bool m_draining = false;
    std::deque<AVFrame*> m_readyPictures;
    std::unique_ptr<CNvWebSliceReadAhead> m_readAhead;
    int32_t m_readAheadTakeovers = 0;
    std::thread m_closing; // closes the slice left at a takeover
    std::unique_ptr<CNvWebSliceDemuxer> m_following; // opened without a decoder, fed into m_decoder
    int32_t m_sharedDecoderSlices = 0;
    // Helper's demuxer: the stream parameters of the decoder it may share (owned), and whether it did.
    AVCodecParameters* m_shareParameters = nullptr;
    int32_t m_shareTimeBaseNum = 0;
    int32_t m_shareTimeBaseDen = 1;
    bool m_sharesDecoder = false;
    int64_t m_sliceBytes = 0; // size of the open slice file (0 unknown)
};
