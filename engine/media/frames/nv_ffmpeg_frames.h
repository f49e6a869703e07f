#pragma once
// Engine frames and sample blocks over decoded AVFrames. A picture whose format the engine knows
// keeps a reference-counted clone of the AVFrame and exposes the decoder's own planes (no pixel is
// copied); other pictures, and 10-bit pictures when the caller asks for 8 bits, are converted into
// a new 8-bit host frame: 4:2:0 YUV, or straight RGBA for pictures with alpha. The colour
// description of what the frame holds travels as frame properties.

#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_base_audio_samples.h"
#include "engine/media/frames/nv_base_video_frame.h"

struct AVFrame;

class CNvFFMpegVideoFrame : public CNvBaseVideoFrame
{
public:
    // Takes ownership of the AVFrame.
    CNvFFMpegVideoFrame(AVFrame* frame, int32_t pixelFormat, const SNvImagePosition& imagePosition,
                        const SNvRational& pixelAspectRatio, int32_t displayRotation);

    NvResult GetPlanes(SNvVideoFramePlanes* out) override;
    CZebTexture* GetTexture() override { return nullptr; }

    const AVFrame* Frame() const { return m_frame; }

protected:
    ~CNvFFMpegVideoFrame() override;

private:
    AVFrame* m_frame;
};

class CNvFFMpegAudioSamples : public CNvBaseAudioSamples
{
public:
    // Takes ownership of the AVFrame.
    CNvFFMpegAudioSamples(AVFrame* frame, int32_t sampleFormat, int32_t sampleRate, int32_t channelCount,
                          int32_t sampleCount, int64_t streamTime);

    NvResult GetPlanes(SNvAudioSamplesPlanes* out) override;

protected:
    ~CNvFFMpegAudioSamples() override;

private:
    AVFrame* m_frame;
};

// displayRotation: the stream's rotation in quarter turns; nonPremultiplied: the picture has
// straight alpha; convertHighBitDepth: 10-bit pictures become 8-bit YUV420P frames.
NvResult NvCreateFFMpegVideoFrame(const AVFrame* frame, int32_t displayRotation, bool nonPremultiplied,
                                  bool convertHighBitDepth, INvVideoFrame** out);
// sampleCount is both the capacity and the actual count; it must not exceed the frame's samples.
NvResult NvCreateFFMpegAudioSamples(const AVFrame* frame, int32_t sampleCount, int64_t streamTime,
                                    INvAudioSamples** out);
