#pragma once
// The sound of clips read through FFmpeg: one audio stream of a file is decoded packet by packet and
// handed out in blocks stamped with their clip time. The caller seeks once and then pulls blocks in
// order; block times count the samples handed out since the seek, so they add up exactly.

#include "engine/media/readers/nv_audio_file_reader.h"
#include "engine/media/readers/nv_av_file_info.h"

#include <cstdint>
#include <deque>
#include <memory>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
class CNvBaseCustomFFMpegIO;
class CNvWebReaderManager;

class CNvFFmpegAudioReaderFactory : public CNvLightUnknown, public INvAudioFileReaderFactory
{
public:
    NV_DECLARE_IUNKNOWN
    explicit CNvFFmpegAudioReaderFactory(CNvWebReaderManager* manager) : m_manager(manager) {}

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;
    NvResult CreateReader(const CNvString& path, const SNvAVFileInfo* fileInfo, int32_t streamIndex,
                          INvAudioFileReader** out) override;

protected:
    ~CNvFFmpegAudioReaderFactory() override = default;

private:
    CNvWebReaderManager* m_manager;
};

NvResult NvCreateFFmpegAudioReaderFactory(CNvWebReaderManager* manager, INvAudioFileReaderFactory** out);

class CNvFFmpegAudioReader : public CNvLightUnknown, public INvAudioFileReader
{
public:
    NV_DECLARE_IUNKNOWN
    CNvFFmpegAudioReader() = default;

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    bool IsOpened() override;
    NvResult GetStreamInfo(SNvAudioStreamInfo* out) override;
    NvResult Seek(int64_t time, int32_t flags) override;
    NvResult ReadSamples(INvAudioSamples** out, int32_t flags) override;
    void SetEndTime(int64_t time) override { m_endTime = time; }
    int64_t GetEndTime() override { return m_endTime; }

    bool Open(const CNvString& path, const SNvAVFileInfo* fileInfo, int32_t streamIndex,
              CNvWebReaderManager* manager);

    // The selected stream's index among the demuxer's streams (-1 when closed), for tests.
    int32_t SelectedStreamIndex() const;
    int64_t StartOffset() const { return m_startOffset; }

protected:
    ~CNvFFmpegAudioReader() override;

private:
    void Close();
    // Closes the file and opens it again as it was opened: the demuxer starts afresh at its first
    // packet. False (logged) when it cannot be opened again; the reader is then closed.
    bool Reopen();
    // Opens a new decoder for the selected stream in place of the current one; false (logged) leaves
    // the current one.
    bool OpenDecoder();
    void FreeQueue();
    std::deque<AVFrame*> SendAndReceive(const AVPacket* packet, bool* error);
    // The time (µs) of the stream's first packet, priming included.
    int64_t FirstPacketTime() const;
    // The latest time (µs) a seek answers: half a second before the end.
    int64_t LatestSeekTime() const;
    // How far before a target (µs) a seek lands for the decoder to rebuild the target's samples.
    int64_t DecoderLead() const;
    // Where a decoded block ends (µs); INT64_MAX when it has no time.
    int64_t FrameEnd(const AVFrame* frame) const;
    std::deque<AVFrame*> DecodeBatch();
    bool SeekStream(int32_t streamIndex, int64_t t);
    // The frame's time stamp in µs, or the fallback when it has none.
    int64_t FrameTime(const AVFrame* frame, int64_t fallback) const;

    bool m_opened = false;
    CNvString m_path;
    int64_t m_endTime = 0;
    std::unique_ptr<CNvBaseCustomFFMpegIO> m_io;
    AVFormatContext* m_demuxer = nullptr;
    AVStream* m_stream = nullptr;
    int64_t m_startOffset = 0;
    // What the reader was opened with, to open it again.
    int32_t m_openStreamIndex = -1;
    CNvWebReaderManager* m_manager = nullptr;
    AVCodecContext* m_decoder = nullptr;
    bool m_decoderFed = false; // a packet reached the decoder since it was opened
    SNvAVFileInfo m_info = {};
    std::deque<AVFrame*> m_queue;
    int64_t m_position = INT64_MIN;
    int64_t m_samplesOut = 0;
    bool m_draining = false;
};
