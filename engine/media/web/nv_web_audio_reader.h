#pragma once
// The audio file reader of web AV playlists: positioned with Seek, it hands out decoded audio in
// order, one downloaded slice after another, with continuous times: after a seek the first decoded
// frame fixes a base time and every block is stamped base time + samples handed out / sample rate.

#include "engine/media/readers/nv_audio_file_reader.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/media/web/nv_web_slice_demuxer.h"

#include <cstdint>
#include <deque>
#include <vector>

struct AVFrame;
struct AVPacket;
class CNvWebReaderManager;

class CNvWebAudioReaderFactory : public CNvLightUnknown, public INvAudioFileReaderFactory
{
public:
    NV_DECLARE_IUNKNOWN
    explicit CNvWebAudioReaderFactory(CNvWebReaderManager* manager) : m_manager(manager) {}

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;
    NvResult CreateReader(const CNvString& path, const SNvAVFileInfo* fileInfo, int32_t streamIndex,
                          INvAudioFileReader** out) override;
    CNvWebReaderManager* Manager() const { return m_manager; }

private:
    CNvWebReaderManager* m_manager;
};

void NvCreateWebAudioReaderFactory(CNvWebReaderManager* manager, INvAudioFileReaderFactory** out);

class CNvWebAudioReader : public CNvLightUnknown, public INvAudioFileReader
{
public:
    NV_DECLARE_IUNKNOWN
    explicit CNvWebAudioReader(CNvWebAudioReaderFactory* factory);

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    bool IsOpened() override;
    NvResult GetStreamInfo(SNvAudioStreamInfo* out) override;
    // flags 1: do not ask for the next slice ahead of time.
    NvResult Seek(int64_t time, int32_t flags) override;
    NvResult ReadSamples(INvAudioSamples** out, int32_t flags) override;
    void SetEndTime(int64_t time) override { m_endTime = time; }
    int64_t GetEndTime() override { return m_endTime; }

    bool Open(const CNvString& path, const SNvAVFileInfo* fileInfo, int32_t streamSelector);
    const CNvWebSliceDemuxer& Demuxer() const { return m_demuxer; }

protected:
    ~CNvWebAudioReader() override;

private:
    void Close();
    void ClearQueue();
    bool SendAndReceive(AVPacket* packet, std::vector<AVFrame*>* frames);
    std::vector<AVFrame*> DecodePacketBatch();
    bool SeekStream(int32_t streamIndex, int64_t t);

    CNvWebAudioReaderFactory* m_factory;
    CNvString m_path;
    int64_t m_endTime = 0;
    CNvComPtr<CNvSliceFilesWebReader> m_reader;
    SNvAVFileInfo m_format = {};
    CNvWebSliceDemuxer m_demuxer{false};
    std::deque<AVFrame*> m_queue;
    int64_t m_baseTime = INT64_MIN;
    int64_t m_samplesOut = 0;
    bool m_firstCallDone = false;
};
