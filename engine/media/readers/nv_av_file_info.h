#pragma once
// What a media file holds, learned from its header where the header tells enough (else through
// FFmpeg's stream-information pass, which decodes) plus one audio frame: kind, video size, frame
// rate, rotation, bit depth and HDR transfer, the audio streams, duration and bit rate.
// Media files are probed with FFmpeg, still images with the image reader and web AV playlists from
// their header. The kind of a file is decided by its extension.

#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_types.h"

struct AVFormatContext;
struct AVStream;
struct AVFrame;

enum ENvMediaKind : int32_t
{
    NV_MEDIA_KIND_VIDEO = 0,
    NV_MEDIA_KIND_AUDIO = 1,
    NV_MEDIA_KIND_IMAGE = 2,
};

// Codec ids of SNvVideoStreamInfo.
enum ENvVideoCodec : int32_t
{
    NV_VIDEO_CODEC_UNKNOWN = 0,
    NV_VIDEO_CODEC_H264 = 1,
    NV_VIDEO_CODEC_HEVC = 2,
    NV_VIDEO_CODEC_MPEG4 = 3,
    NV_VIDEO_CODEC_VP8 = 4,
    NV_VIDEO_CODEC_VP9 = 5,
    NV_VIDEO_CODEC_WMV = 6,
    NV_VIDEO_CODEC_MPEG1 = 7,
    NV_VIDEO_CODEC_MPEG2 = 8,
    NV_VIDEO_CODEC_MJPEG = 9,
};

// HDR transfers.
enum ENvHdrTransfer : int32_t
{
    NV_HDR_TRANSFER_SDR = 0,
    NV_HDR_TRANSFER_PQ = 1,
    NV_HDR_TRANSFER_HLG = 2,
};

constexpr int32_t NV_MAX_AUDIO_STREAM_INFOS = 8;
// Durations reported for live web playlists: 24 hours.
constexpr int64_t NV_LIVE_MEDIA_DURATION = 86400000000LL;

struct SNvVideoStreamInfo
{
    int64_t duration; // µs
    int32_t width;
    int32_t height;
    int32_t codec; // ENvVideoCodec
    SNvRational pixelAspectRatio;
    SNvRational frameRate;
    int32_t displayRotation; // quarter turns 0..3
    int32_t bitDepth;        // 8, 9 or 10
    int32_t hdrTransfer;     // ENvHdrTransfer
    // The colour description the stream states, in the codes of ITU-T H.273 (FFmpeg's AVColor*
    // values): primaries, transfer and YUV matrix are 0 or 2 when not stated; the range is 1 limited,
    // 2 full, 0 not stated. Matrix and range describe YUV samples: an RGB stream states neither.
    int32_t colourPrimaries;
    int32_t colourTransfer;
    int32_t colourMatrix;
    int32_t colourRange;
};

struct SNvAudioStreamInfo
{
    int64_t duration; // µs
    int32_t sampleRate;
    int32_t channelCount;
    bool decoderAvailable;
};

struct SNvAVFileInfo
{
    int32_t mediaKind;
    int32_t videoStreamCount; // 0 or 1
    SNvVideoStreamInfo videoStream;
    int32_t audioStreamCount; // entries used below
    SNvAudioStreamInfo audioStreams[NV_MAX_AUDIO_STREAM_INFOS];
    int32_t audioStreamsInFile; // at most 8
    int64_t duration;           // µs
    int64_t bitRate;            // bits per second
};

// Probe flag bits of NvGetAVFileInfo.
constexpr int32_t NV_PROBE_ALWAYS_FIND_STREAM_INFO = 1;
constexpr int32_t NV_PROBE_FIND_STREAM_INFO_FOR_UNKNOWN_CODEC = 2;

// False with *errorText (when given) set on any failure; the record must then not be used.
bool NvGetAVFileInfo(const CNvString& path, SNvAVFileInfo* info, uint8_t unused, int32_t probeFlags,
                     CNvString* errorText);
int32_t NvMediaKindFromExtension(const CNvString& path);
bool NvValidateAVStreams(AVFormatContext* demuxer, int32_t kind, bool checkVideo, bool checkAudio,
                         CNvString* errorText);
NvResult NvGetAVFileInfoFFMpeg(AVFormatContext* demuxer, bool streamInfoGathered, const CNvString& path,
                               int32_t kind, bool wantVideo, bool wantAudio, SNvAVFileInfo* info,
                               CNvString* errorText);
bool NvFillVideoStreamInfo(AVFormatContext* demuxer, AVStream* stream, SNvVideoStreamInfo* out);
bool NvDetectImageInfoWithQImageReader(const CNvString& path, SNvAVFileInfo* info);
// The first decoded frame of the stream with at least one sample, or null; the caller frees it.
AVFrame* NvDecodeFirstAudioFrame(AVFormatContext* demuxer, AVStream* stream);

// Whether the streaming context was created with the flag that makes ".gif" files video rather than
// images. The streaming context sets it; probing only reads it.
bool NvStreamingContextHasFlag2000();
void NvSetStreamingContextFlag2000(bool set);
