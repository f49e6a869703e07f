#pragma once
// The video file reader of web AV playlists: it reads a web clip as the FFmpeg reader reads a local
// file (by time, or positioned and then picture after picture), decoding one downloaded slice at a
// time, moving on when a slice runs out, waiting for slices still downloading and stepping over
// slices that cannot be decoded. Media times run continuously across slices.

#include "engine/media/readers/nv_av_file_info.h"
#include "engine/media/readers/nv_video_file_reader.h"
#include "engine/media/web/nv_web_slice_demuxer.h"

#include <cstdint>

struct AVFrame;
class CNvRefCountedObjBase;
class CNvWebReaderManager;

class CNvWebVideoReaderFactory : public CNvLightUnknown, public INvVideoFileReaderFactory
{
public:
    NV_DECLARE_IUNKNOWN
    CNvWebVideoReaderFactory(CNvWebReaderManager* manager, CNvRefCountedObjBase* owner, bool singleThreaded);

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;
    NvResult CreateReader(const CNvString& path, const CNvVideoReaderOptions& options, void* unused,
                          const SNvAVFileInfo* fileInfo, INvVideoFileReader** out) override;

    CNvWebReaderManager* Manager() const { return m_manager; }
    bool IsSingleThreaded() const { return m_singleThreaded; }

protected:
    ~CNvWebVideoReaderFactory() override;

private:
    CNvWebReaderManager* m_manager;
    CNvRefCountedObjBase* m_owner;
    bool m_singleThreaded;
};

void NvCreateWebVideoReaderFactory(CNvWebReaderManager* manager, CNvRefCountedObjBase* owner, bool singleThreaded,
                                   INvVideoFileReaderFactory** out);

class CNvWebVideoReader : public CNvLightUnknown, public INvVideoFileReader
{
public:
    NV_DECLARE_IUNKNOWN
    CNvWebVideoReader(CNvWebVideoReaderFactory* factory, const CNvVideoReaderOptions& options);

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    int32_t GetStreamCount() override;
    NvResult GetStreamInfo(int32_t index, SNvVideoStreamInfo* out) override;
    NvResult GetFrameAtTime(int64_t time, int64_t tolerance, const void* descriptor, int32_t rotationOffset,
                            const SNvVideoReaderRequestOptions* options, INvVideoFrame** out) override;
    NvResult Seek(int64_t time, int64_t tolerance) override;
    NvResult GetNextFrame(const void* descriptor, int32_t rotationOffset, void* unused, INvVideoFrame** out) override;
    NvResult QueueCueTime(int64_t, int32_t) override { return NV_NOERROR; }
    int32_t GetReaderType() override { return 2; }

    bool Open(const CNvString& path, const SNvAVFileInfo* fileInfo);

    int64_t HalfKeyInterval() const { return m_halfKeyInterval; }
    // Pictures decoded since the reader was made.
    int64_t DecodedFrameCount() const { return m_decodedFrames; }
    const CNvWebSliceDemuxer& Demuxer() const { return m_demuxer; }

protected:
    ~CNvWebVideoReader() override;

private:
    void Close();
    NvResult SeekToTime(int64_t t, int64_t tolerance, bool interruptible, bool prefetch, int32_t flags);
    bool SeekStreamBackward(int64_t target);
    bool FeedKeyPacket(int64_t target);
    void ResetDecoder();
    // The next picture of the current slice: one decoded ahead, else one from the decoder.
    AVFrame* DecodeNextFrame();
    // The decoding loop over one demuxer's open slice (the reader's own or a read-ahead's).
    static AVFrame* DecodeFrom(CNvWebSliceDemuxer& demuxer);
    // Read-ahead warm-up: the first pictures of the next slice.
    static void DecodeAhead(CNvWebSliceDemuxer& next, const std::atomic<bool>& stop);
    int64_t MediaTime(const AVFrame* frame, int64_t fallback) const;
    void ReplaceHeldFrame(AVFrame* frame, int64_t time);
    NvResult MakeFrame(AVFrame* frame, int64_t time, int32_t rotationOffset, INvVideoFrame** out);

    CNvWebVideoReaderFactory* m_factory;
    CNvVideoReaderOptions m_options;
    CNvString m_path;
    CNvComPtr<CNvSliceFilesWebReader> m_reader;
    SNvAVFileInfo m_format = {};
    CNvWebSliceDemuxer m_demuxer{true};
    int64_t m_halfKeyInterval = 1000000;
    int64_t m_pendingPreload = INT64_MIN;
    int64_t m_lastRequested = INT64_MIN;
    int64_t m_lastAnswered = INT64_MIN;
    AVFrame* m_heldFrame = nullptr;
    int32_t m_heldSlice = -1;
    int64_t m_heldTime = INT64_MIN;
    bool m_framePrepared = false;
    bool m_firstCallDone = false;
    int64_t m_skipClock = 0; // on the frame grid: time stepped over in an invalid slice
    int64_t m_decodedFrames = 0;
};
