#pragma once
// Decoding of the video files embedded in "MP4 " frame sequences. Each embedded file is a byte
// region of the sequence file, read through the engine's custom FFmpeg I/O; the decoder answers
// "frame i" requests, mostly in playing order, so it keeps the last two decoded pictures and decodes
// forward while the wanted frame lies within one group of pictures ahead, seeking only otherwise.
// The colour decoder hands out ordinary FFmpeg frames, the alpha decoder GRAY8 frames over the
// luma plane. An embedded file may not make FFmpeg open anything else (no nested opens: a playlist
// or concat text inside a sequence file reaches no other file or host).
//
// A decoder belongs to its sequence reader and is used by one thread at a time.

#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_types.h"
#include "engine/media/frames/nv_base_video_frame.h"

#include <cstdint>
#include <memory>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVStream;
class CNvBaseCustomFFMpegIO;
class CNvCafPayloadIO;

// The luma plane of a decoded 4:2:0 picture presented as an 8-bit gray picture (the alpha of a
// sequence). Owns a clone of the AVFrame, which shares the decoder's reference-counted buffers.
class CNvAlphaAVFrameVideoFrameWrapper : public CNvBaseVideoFrame
{
public:
    CNvAlphaAVFrameVideoFrameWrapper(AVFrame* frame, const SNvRational& pixelAspectRatio);

    NvResult GetPlanes(SNvVideoFramePlanes* out) override;
    CZebTexture* GetTexture() override { return nullptr; }

protected:
    ~CNvAlphaAVFrameVideoFrameWrapper() override;

private:
    AVFrame* m_frame;
};

class CNvCafVideoDecoder
{
public:
    enum EStreamKind : uint8_t
    {
        NV_CAF_STREAM_COLOUR = 0,
        NV_CAF_STREAM_ALPHA = 1,
    };

    // A decoder over [regionStart, regionEnd) of the file, opened; null when it cannot be opened.
    static std::unique_ptr<CNvCafVideoDecoder> Create(const CNvString& path, EStreamKind kind,
                                                      const SNvRational& frameRate, int64_t regionStart,
                                                      int64_t regionEnd);
    ~CNvCafVideoDecoder();
    CNvCafVideoDecoder(const CNvCafVideoDecoder&) = delete;
    CNvCafVideoDecoder& operator=(const CNvCafVideoDecoder&) = delete;

    bool Open(const CNvString& path, int64_t regionStart, int64_t regionEnd);
    void Close();

    // The frame of that index (0 is the first), or nothing.
    void ReadFrame(int32_t index, INvVideoFrame** out);

    // For measurements: the group-of-pictures size found at opening, the demuxer seeks this decoder
    // asked for, and the seeks that reached the custom I/O (each is a jump in the file).
    int32_t GopSize() const { return m_gopSize; }
    int64_t SeekCount() const { return m_seekCount; }
    int64_t IOSeekCount() const;

private:
    CNvCafVideoDecoder(EStreamKind kind, const SNvRational& frameRate);

    AVFrame* NextDecodedFrame(bool* endOfStream);
    void PushFrame(AVFrame* frame, int64_t pts);
    void FreeWindow();
    void Wrap(const AVFrame* frame, INvVideoFrame** out) const;

    const EStreamKind m_kind;
    const SNvRational m_frameRate;
    CNvString m_path;
    std::unique_ptr<CNvCafPayloadIO> m_io;
    AVFormatContext* m_format = nullptr;
    AVStream* m_stream = nullptr;
    AVCodecContext* m_codec = nullptr;
    int32_t m_gopSize = 0;
    int64_t m_gopSpan = INT64_MIN;
    AVFrame* m_frameA = nullptr; // the older of the two last decoded pictures
    int64_t m_ptsA = INT64_MIN;
    AVFrame* m_frameB = nullptr;
    int64_t m_ptsB = INT64_MIN;
    bool m_draining = false;
    int64_t m_seekCount = 0;
};

// The frame count the region's best video stream declares; 0 on any failure.
uint32_t NvGetCafVideoFrameCount(const CNvString& path, int64_t regionStart, int64_t regionEnd);
