#pragma once
// Small FFmpeg helpers shared by the readers, the probe and the export writer: the pixel and
// sample format maps, packet initialisation, error texts, the options every local open uses and
// the mastering-display record of HDR exports.

#include "engine/foundation/nv_types.h"

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;
struct AVMasteringDisplayMetadata;
struct AVDictionary;

// Engine pixel format of an FFmpeg one, −1 when the engine has none.
int32_t NvPixelFormatFromAVPixelFormat(AVPixelFormat format);
// FFmpeg pixel format of an engine one, −1 (AV_PIX_FMT_NONE) for 12, 13 and unknown values.
AVPixelFormat NvPixelFormatToAVPixelFormat(int32_t format);
// AV_SAMPLE_FMT_U8 … AV_SAMPLE_FMT_DBLP map to 0 … 9; anything else to −1.
int32_t NvSampleFormatFromAVSampleFormat(AVSampleFormat format);
// FFmpeg's default channel mask for a channel count.
int64_t NvGetDefaultChannelLayout(int32_t channels);

// A time in FFmpeg's base `from` expressed in `to` by the engine's one rescale (NvRescaleQ:
// nearest, halves away from zero), so stamps and microseconds convert alike in every reader.
int64_t NvRescaleAV(int64_t a, AVRational from, AVRational to);

// A null packet is left alone; otherwise data null, size 0 and every other field its default.
void NvInitAVPacket(AVPacket* packet);

// BT.2020 primaries, D65 white point, minimum luminance 0.1 cd/m² and the given maximum. The
// presence flags are left to the caller.
void NvMakeMasteringDisplayMetadata(const float* maxLuminance, AVMasteringDisplayMetadata* out);

// av_strerror's text for an FFmpeg error code.
CNvString NvFFMpegErrorText(int error);

// What a video reader does when avcodec_receive_frame() fails with an error other than
// AVERROR(EAGAIN) and AVERROR_EOF while it is still sending packets: a decoder that reorders
// pictures (has_b_frames) can fail on one broken picture and still hold good ones behind it, so
// reading goes on (true); AVERROR(EINVAL) and the errors of other decoders are logged for the path
// and end the read (false).
bool NvReadOnAfterReceiveError(const AVCodecContext* decoder, int error, const CNvString& path);

// A draining decoder may answer this many failed pictures (one broken picture in the last packets
// of a stream) and still hand out the good ones it holds behind them; after that the drain ends.
constexpr int kNvMaxDrainFailures = 16;

// Options for avformat_open_input of media: web media may use the web protocols, everything else
// the file protocol only, so that a crafted file cannot make a playlist demuxer (HLS, concat, ...)
// reach other protocols or hosts. The caller frees the dictionary with av_dict_free.
AVDictionary* NvMakeMediaOpenOptions(const CNvString& path);
bool NvIsWebMediaPath(const CNvString& path);

// Demuxers that make some streams only once they read packets (DV makes its sound stream from the
// first picture's audio blocks): their header alone cannot say a file is silent, the
// stream-information pass must run first.
bool NvDemuxerAddsStreamsWhileReading(const AVFormatContext* demuxer);

// FFmpeg guesses the length of a file without an index or a length header from the bit rate of its
// first packets (MP3 without a Xing or VBRI header, ADTS AAC), which is wrong for a variable bit
// rate. Such lengths are measured instead, for audio-only files that can be read again from the
// start: every packet is read (nothing is decoded), each stream's length becomes the end of its last
// packet and the demuxer's length the longest of them; the demuxer is left at its start. Files past
// a size bound keep the guess (measuring them would cost a read of the whole file at every open).
// True when lengths were measured.
bool NvMeasureGuessedDurations(AVFormatContext* demuxer);
