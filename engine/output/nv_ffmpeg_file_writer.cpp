/*
 * Encodes host pictures and sample blocks with FFmpeg and muxes the packets into one media file.
 * The factory opens a container for a path; streams are added, StartWriting creates a temporary
 * file and writes the header, the write calls push data through EncodeAndWrite, and after the two
 * flush calls FlushWriter drains the encoders, writes the trailer and renames the file over the
 * output. The stages share m_output, which is null once the writer is closed, and m_started, which
 * is set when the header is written.
 */
#include "engine/output/nv_ffmpeg_file_writer.h"

#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_host_image.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"
#include "engine/media/readers/nv_ffmpeg_utils.h"
#include "engine/output/nv_encoder_packet_pump.h"
#include "engine/output/nv_export_bitrate.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <atomic>
#include <cstdio>

namespace {

// Process-wide override of the encoder lookup; null means FFmpeg's own registry. It is atomic so
// that it can be set on one thread while a writer on another resolves its encoder. A writer asks
// once and keeps the answer, so a change reaches only writers that have not resolved theirs yet.
std::atomic<NvFileWriterEncoderLookup> g_encoderLookup{nullptr};

const AVCodec* FindEncoder(AVCodecID id)
{
    if (NvFileWriterEncoderLookup lookup = g_encoderLookup.load())
        return lookup(id);
    return avcodec_find_encoder(id);
}

// Paths reach FFmpeg through its file protocol, so that a name holding a colon is never taken for
// another protocol.
QByteArray FileUrl(const CNvString& path)
{
    return QByteArray("file:") + QFile::encodeName(path);
}

const char* RotationText(int32_t rotation)
{
    switch (rotation) {
    case 1:
        return "90";
    case 2:
        return "180";
    case 3:
        return "270";
    default:
        return "0";
    }
}

// The muxer's refusals and FFmpeg's I/O errors as logged text.
CNvString ErrorText(int error)
{
    return NvFFMpegErrorText(error);
}

// Holds the engine frame whose planes an FFmpeg buffer wraps until the encoder lets go of them.
void ReleaseWrappedFrame(void* opaque, uint8_t*)
{
    // Gives back the one reference WriteVideoFrame took for this plane. A three-plane picture gets
    // three calls, and they can come after WriteVideoFrame has returned, since an encoder may hold
    // pictures back.
    static_cast<INvVideoFrame*>(opaque)->Release();
}

// Milliseconds of a low-latency picture whose frame rate is not known.
constexpr int64_t kLowLatencyPacketDuration = 40;

// Encoders write what they chose and what they measured at info level (libx264's option string as
// it opens, the AAC encoder's average quantiser as it closes): nothing a user or a bug report
// gains from, once per export. Their messages are lowered one step for this context only, so those
// fall below the log's level while warnings and errors still show; the process-wide level stays.
void QuietEncoderInfo(AVCodecContext* context)
{
    context->log_level_offset = AV_LOG_INFO - AV_LOG_WARNING;
}

} // namespace

void NvSetFileWriterEncoderLookup(NvFileWriterEncoderLookup lookup)
{
    g_encoderLookup.store(lookup);
}

// Packs one pixel as BBGGGRRR by dropping low bits; alpha is ignored. For red 255, green 128, blue
// 64: blue gives 0x40, green 128 >> 5 = 4 shifted to 0x20, red 255 >> 5 = 7, together 0x67.
// WriteVideoFrame relies on this being FFmpeg's BGR8 layout.
uint8_t NvQuantizeRgbaToBgr8(const uint8_t* rgba)
{
    return uint8_t((rgba[2] & 0xC0) | ((rgba[1] >> 5) << 3) | (rgba[0] >> 5));
}

void NvQuantizeRgbaImageToBgr8(const uint8_t* source, int32_t sourcePitch, uint8_t* target,
                               int32_t targetPitch, int32_t width, int32_t height)
{
    for (int32_t y = 0; y < height; ++y) {
        // Rows are found by pitch, not width, as either image may have padding at the end of a
        // row. Widening y first keeps the offset from being computed in 32 bits.
        const uint8_t* in = source + ptrdiff_t(y) * sourcePitch;
        uint8_t* out = target + ptrdiff_t(y) * targetPitch;
        for (int32_t x = 0; x < width; ++x)
            out[x] = NvQuantizeRgbaToBgr8(in + 4 * x);
    }
}

// ---------------------------------------------------------------------------------------------
// Factory

NvResult CreateFFmpegFileWriterFactory(INvAVFileWriterFactory** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = new CNvFFMpegFileWriterFactory();
    return NV_NOERROR;
}

NvResult CNvFFMpegFileWriterFactory::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvAVFileWriterFactory)
        return GetInterface(static_cast<INvAVFileWriterFactory*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

NvResult CNvFFMpegFileWriterFactory::CreateWriter(const CNvString& path, const CNvFileWriterOptions& options,
                                                  int32_t flags, INvAVFileWriter** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    // The writer takes the callback the factory holds now; setting another one on the factory
    // later does not change writers already made.
    auto* writer = new CNvFFMpegFileWriter(options, flags, m_callback);
    if (!writer->OpenOutput(path)) {
        static_cast<INvAVFileWriter*>(writer)->Release();
        return NV_E_FAIL;
    }
    *out = writer;
    return NV_NOERROR;
}

// ---------------------------------------------------------------------------------------------
// Writer: configuration

CNvFFMpegFileWriter::CNvFFMpegFileWriter(const CNvFileWriterOptions& options, int32_t flags,
                                         INvAVFileWriterCallback* callback)
    : m_options(options), m_flags(flags), m_callback(callback)
{
}

CNvFFMpegFileWriter::~CNvFFMpegFileWriter()
{
    // A writer dropped before FlushWriter succeeded leaves no partial file, as Close deletes the
    // temporary one. Close does not touch the GIF work image, so it is released separately.
    Close();
    if (m_gifImage)
        NvReleaseHostImageBuffer(m_gifImage);
}

NvResult CNvFFMpegFileWriter::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvAVFileWriter)
        return GetInterface(static_cast<INvAVFileWriter*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

CNvVariant CNvFFMpegFileWriter::Option(const char* key) const
{
    // A missing key gives a default-constructed variant, which is why several numeric options
    // treat zero or less as not set. Where zero is a real choice, such as "video-bitrate-grade",
    // the caller checks HasOption first.
    return m_options.value(QString::fromLatin1(key));
}

bool CNvFFMpegFileWriter::HasOption(const char* key) const
{
    return m_options.contains(QString::fromLatin1(key));
}

// What was asked for, not what will be used: an unknown or missing name means H.264, and
// VideoEncoder may still fall back to another codec. Code that sets up the encoder therefore tests
// codec->id and not this choice.
CNvFFMpegFileWriter::EVideoChoice CNvFFMpegFileWriter::VideoChoice() const
{
    const CNvString name = Option("video-encoder-name").ToString();
    if (name.compare(QLatin1String("gif"), Qt::CaseInsensitive) == 0)
        return VIDEO_GIF;
    if (name.compare(QLatin1String("hevc"), Qt::CaseInsensitive) == 0)
        return VIDEO_HEVC;
    return VIDEO_H264;
}

AVCodecID CNvFFMpegFileWriter::ConfiguredAudioCodec() const
{
    const CNvString name = Option("audio-encoder-name").ToString();
    if (name == QLatin1String("amr-wb"))
        return AV_CODEC_ID_AMR_WB;
    if (name == QLatin1String("mp3"))
        return AV_CODEC_ID_MP3;
    return AV_CODEC_ID_AAC;
}

// Resolves the encoder once and remembers the answer, null included, so the format list the caller
// sees and the encoder AddVideoStream opens belong together. HEVC and GIF fall back to H.264, and
// H.264 to MPEG-4: "hevc" in an FFmpeg build with no HEVC encoder gives an H.264 stream.
const AVCodec* CNvFFMpegFileWriter::VideoEncoder()
{
    if (m_videoEncoderResolved)
        return m_resolvedVideoEncoder;
    m_videoEncoderResolved = true;
    const EVideoChoice choice = VideoChoice();
    const AVCodec* codec = nullptr;
    if (choice == VIDEO_HEVC)
        codec = FindEncoder(AV_CODEC_ID_HEVC);
    else if (choice == VIDEO_GIF)
        codec = FindEncoder(AV_CODEC_ID_GIF);
    if (!codec) {
        codec = FindEncoder(AV_CODEC_ID_H264);
        if (!codec) {
            NvErrorF("Couldn't find video encoder for codec id=%d, Now switch to MPEG4",
                     int(AV_CODEC_ID_H264));
            codec = FindEncoder(AV_CODEC_ID_MPEG4);
            if (!codec)
                NvErrorF("Couldn't find video encoder for codec id=%d", int(AV_CODEC_ID_MPEG4));
        }
    }
    m_resolvedVideoEncoder = codec;
    return codec;
}

// Resolved once, like the video encoder. The only fallback is AAC, so "mp3" without an MP3 encoder
// ends up as AAC; if AAC is missing too, the answer is null and AddAudioStream fails.
const AVCodec* CNvFFMpegFileWriter::AudioEncoder()
{
    if (m_audioEncoderResolved)
        return m_resolvedAudioEncoder;
    m_audioEncoderResolved = true;
    const AVCodecID configured = ConfiguredAudioCodec();
    const AVCodec* codec = FindEncoder(configured);
    if (!codec && configured != AV_CODEC_ID_AAC)
        codec = FindEncoder(AV_CODEC_ID_AAC);
    if (!codec)
        NvErrorF("Couldn't find audio encoder for codec id=%d", int(configured));
    m_resolvedAudioEncoder = codec;
    return codec;
}

// Lists engine formats in the encoder's own order. AddVideoStream checks its pixel format against
// this same list, so a format left out here cannot be used for a stream.
void CNvFFMpegFileWriter::GetSupportedVideoPixelFormats(CNvVector<int32_t>* formats)
{
    if (!formats)
        return;
    const AVCodec* codec = VideoEncoder();
    if (!codec)
        return;
    if (codec->id == AV_CODEC_ID_GIF) {
        // The GIF encoder itself is fed BGR8; RGBA is offered because WriteVideoFrame does the
        // reduction to 8 bits.
        formats->append(NV_PIXFMT_RGBA);
        return;
    }
    if (!codec->pix_fmts)
        return;
    for (const AVPixelFormat* format = codec->pix_fmts; *format != AV_PIX_FMT_NONE; ++format) {
        const int32_t kit = NvPixelFormatFromAVPixelFormat(*format);
        if (kit >= 0)
            formats->append(kit);
    }
}

void CNvFFMpegFileWriter::GetSupportedAudioSampleFormats(CNvVector<int32_t>* formats)
{
    if (!formats)
        return;
    const AVCodec* codec = AudioEncoder();
    if (!codec || !codec->sample_fmts)
        return;
    for (const AVSampleFormat* format = codec->sample_fmts; *format != AV_SAMPLE_FMT_NONE; ++format) {
        // Sample format numbers go out unconverted, as FFmpeg's own values, and the range is the
        // one AddAudioStream accepts.
        if (*format >= 0 && *format <= 9)
            formats->append(int32_t(*format));
    }
}

void CNvFFMpegFileWriter::GetSupportedAudioChannelCounts(CNvVector<int32_t>* counts)
{
    if (!counts)
        return;
    const AVCodec* codec = AudioEncoder();
    if (codec && codec->ch_layouts && codec->ch_layouts[0].nb_channels > 0) {
        // The list ends with an entry of zero channels. Several layouts can have the same count
        // (5.1 with back or with side speakers both have 6), so a count already present is not
        // added again.
        for (const AVChannelLayout* layout = codec->ch_layouts; layout->nb_channels > 0; ++layout) {
            if (!counts->contains(layout->nb_channels))
                counts->append(layout->nb_channels);
        }
        return;
    }
    const AVCodecID configured = ConfiguredAudioCodec();
    if (configured == AV_CODEC_ID_AAC) {
        counts->append(1);
        counts->append(2);
    } else if (configured == AV_CODEC_ID_AMR_WB) {
        counts->append(1);
    } else {
        counts->append(2);
    }
}

int32_t CNvFFMpegFileWriter::GetAudioFrameSize(int32_t streamIndex)
{
    if (streamIndex < 0 || size_t(streamIndex) >= m_audioEncoders.size()) {
        NvError() << "Index out of bound!";
        return 1024;
    }
    // The size is 0 when an encoder takes blocks of varying length; 1024 is then just a block size
    // for the caller to use, and WriteAudioSamples does not check the length for such an encoder.
    const int frameSize = m_audioEncoders[size_t(streamIndex)]->frame_size;
    return frameSize > 0 ? frameSize : 1024;
}

// ---------------------------------------------------------------------------------------------
// Writer: opening and streams

bool CNvFFMpegFileWriter::OpenOutput(const CNvString& path)
{
    const QByteArray name = QFile::encodeName(path);
    AVFormatContext* output = nullptr;
    int result = 0;
    if (path.startsWith(QLatin1String(":/"))) {
        // Resource paths only pick the container: the resources cannot be written to, which
        // StartWriting reports.
        NvAVOutputFormat* format = av_guess_format(nullptr, name.constData(), nullptr);
        if (!format) {
            NvError() << "Failed to guess output format for: " << path;
            return false;
        }
        result = avformat_alloc_output_context2(&output, format, nullptr, nullptr);
    } else {
        // The container follows the file extension. When FFmpeg cannot place the extension, or
        // there is none, the second attempt makes an MP4 under the same name.
        result = avformat_alloc_output_context2(&output, nullptr, nullptr, name.constData());
        if (!output)
            result = avformat_alloc_output_context2(&output, nullptr, "mp4", name.constData());
    }
    if (!output) {
        NvError() << "avformat_alloc_output_context2() failed for " << path
                  << ", error string=" << ErrorText(result);
        return false;
    }
    m_output = output;
    m_path = path;
    // One packet is reused for all writing and draining, so it has to be unreferenced before the
    // next receive.
    m_packet = av_packet_alloc();
    if (!m_packet) {
        Close();
        return false;
    }
    return true;
}

// Must run before the codec is opened. An encoder that runs its own threads gets 0, which lets it
// pick the number itself; others get the ideal count for the machine. Frame threading is preferred
// where the codec has both kinds.
void CNvFFMpegFileWriter::ApplyThreads(AVCodecContext* context, const AVCodec* codec) const
{
    if (codec->capabilities & AV_CODEC_CAP_OTHER_THREADS)
        context->thread_count = 0;
    else
        context->thread_count = QThread::idealThreadCount();
    if (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS)
        context->thread_type = FF_THREAD_FRAME;
    else if (codec->capabilities & AV_CODEC_CAP_SLICE_THREADS)
        context->thread_type = FF_THREAD_SLICE;
    else
        context->thread_type = FF_THREAD_FRAME;
}

// Reads the size from the context, so width and height must be set first. The peak equals the
// average and the buffer holds one second of it: 1280×720 with default options gives 6,000,000 for
// bit_rate, rc_max_rate and rc_buffer_size alike. A minimum of 0 lets simple pictures use less.
void CNvFFMpegFileWriter::ApplyAverageBitRate(AVCodecContext* context) const
{
    const uint32_t rate =
        uint32_t(NvComputeExportVideoBitrate(uint32_t(context->width), uint32_t(context->height), m_options));
    context->bit_rate = rate;
    context->rc_max_rate = rate;
    context->rc_min_rate = 0;
    context->rc_buffer_size = int(NvExportVideoBufferBits(rate));
}

// Fills in what the encoder reads at open. OpenVideoEncoder uses it for its first attempt and for
// the retry, which forces averageBitRate whatever the option says. When that is false, H.264 and
// HEVC get no average rate here and run on the CRF that OpenVideoEncoder passes.
void CNvFFMpegFileWriter::ConfigureVideoContext(AVCodecContext* context, const AVCodec* codec,
                                                const SNvVideoResolution& resolution,
                                                const SNvRational& frameRate, int32_t pixelFormat,
                                                bool averageBitRate) const
{
    QuietEncoderInfo(context);
    const bool h264 = codec->id == AV_CODEC_ID_H264;
    const bool hevc = codec->id == AV_CODEC_ID_HEVC;
    context->codec_id = codec->id;
    context->time_base = AVRational{1, 1000};
    // Rate control of some encoders (x265) counts in frames: without the frame rate they take the
    // millisecond time base for 1000 frames a second and spend a fraction of the bit rate.
    if (frameRate.num > 0 && frameRate.den > 0)
        context->framerate = AVRational{frameRate.num, frameRate.den};
    context->width = resolution.width;
    context->height = resolution.height;

    if (h264 || hevc) {
        if (averageBitRate)
            ApplyAverageBitRate(context);
    } else {
        const uint32_t rate = uint32_t(
            NvComputeExportVideoBitrate(uint32_t(resolution.width), uint32_t(resolution.height), m_options));
        context->bit_rate = rate;
        context->rc_min_rate = rate;
        context->rc_max_rate = rate;
        context->rc_buffer_size = int(rate);
    }
    if (!averageBitRate && (h264 || hevc)) {
        // An optional ceiling for CRF mode, where quality decides the size. The buffer is 1.1
        // seconds of it: a maximum of 8,000,000 gives 8,800,000 bits. Zero or a missing option
        // sets no ceiling.
        const int32_t maxRate = Option("software-encoder-crf-bitrate-max").ToInt();
        if (maxRate > 0) {
            context->rc_max_rate = maxRate;
            context->rc_buffer_size = int(double(maxRate) * 1.1);
        }
    }

    if (h264) {
        if (IsLowLatency()) {
            context->profile = FF_PROFILE_H264_BASELINE;
        } else {
            context->profile = FF_PROFILE_H264_HIGH;
            context->level = 42;
        }
    }
    context->sample_aspect_ratio = AVRational{resolution.pixelAspectNum, resolution.pixelAspectDen};
    context->pix_fmt =
        codec->id == AV_CODEC_ID_GIF ? AV_PIX_FMT_BGR8 : NvPixelFormatToAVPixelFormat(pixelFormat);

    if (Option("video-intra-frame-only").ToBool()) {
        context->gop_size = 1;
        context->keyint_min = 1;
    } else {
        // A value below 1 gives 30 like a missing one, so 0 does not switch on intra-only coding;
        // "video-intra-frame-only" does that.
        const int32_t gop = HasOption("video-gop-size") ? Option("video-gop-size").ToInt() : 30;
        context->gop_size = gop < 1 ? 30 : gop;
    }

    // B-frames are left out from 3840×2160 = 8,294,400 pixels upwards; 1920×1080 has 2,073,600 and
    // may use two in a row. Low latency goes without them because a B-frame waits for a later
    // picture.
    const uint32_t pixels = uint32_t(resolution.width) * uint32_t(resolution.height);
    if (IsLowLatency() || codec->id == AV_CODEC_ID_MPEG4 || pixels >= 8294400u)
        context->max_b_frames = 0;
    else
        context->max_b_frames = 2;

    context->flags |= AV_CODEC_FLAG_CLOSED_GOP;
    // Containers such as MP4 keep the codec headers once in the file header, not in the packets,
    // and the encoder has to know this before it opens.
    if (m_output->oformat->flags & AVFMT_GLOBALHEADER)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ApplyThreads(context, codec);

    DescribeVideoColour(context, codec, resolution);
}

// Takes the resolved codec, so an HDR request that fell back to H.264 is treated as SDR. The
// colour tags, the x265 parameters and the mastering metadata depend on this one test and so agree
// with each other.
bool CNvFFMpegFileWriter::IsHdrVideo(const AVCodec* codec, const SNvVideoResolution& resolution) const
{
    return codec->id == AV_CODEC_ID_HEVC && resolution.hdrMode != 0 && HasOption("video-color-transfer");
}

// Translates an option through one of FFmpeg's name lookups, which answer a negative number for an
// unknown name. A missing option gives the fallback silently and an unknown name gives it with a
// warning, so a misspelt colour name does not stop the export.
int CNvFFMpegFileWriter::ColourOption(const char* key, int (*fromName)(const char*), int fallback) const
{
    if (!HasOption(key))
        return fallback;
    const CNvString name = Option(key).ToString();
    const int value = fromName(name.toUtf8().constData());
    if (value >= 0)
        return value;
    NvWarning() << "Unknown " << key << " \"" << name << "\" for " << m_path << ", using the default";
    return fallback;
}

void CNvFFMpegFileWriter::DescribeVideoColour(AVCodecContext* context, const AVCodec* codec,
                                              const SNvVideoResolution& resolution) const
{
    // Palette pictures are RGB: there is no matrix or range to state.
    if (codec->id == AV_CODEC_ID_GIF)
        return;
    // For HDR the primaries, matrix and range are fixed; the options for them are not looked at.
    if (IsHdrVideo(codec, resolution)) {
        const CNvString transfer = Option("video-color-transfer").ToString();
        context->color_primaries = AVCOL_PRI_BT2020;
        context->colorspace = AVCOL_SPC_BT2020_NCL;
        context->color_range = AVCOL_RANGE_MPEG;
        // The export converts "hlg dolby vision" pictures with the HLG curve too.
        if (transfer == QLatin1String("st2084"))
            context->color_trc = AVCOL_TRC_SMPTE2084;
        else if (transfer == QLatin1String("hlg") || transfer == QLatin1String("hlg dolby vision"))
            context->color_trc = AVCOL_TRC_ARIB_STD_B67;
        return;
    }
    // Unless the caller says otherwise (a conversion that keeps its source's samples states the
    // source's description, by FFmpeg's names), pictures reach the encoder as the export's
    // conversion writes them: limited-range BT.709. Saying so keeps players from guessing;
    // FFmpeg-based ones take an untagged stream for BT.601, which shifts every saturated colour (the
    // red of BT.709 magenta by 20 levels). Primaries and transfer left unsaid are BT.709's only
    // beside the BT.709 matrix: a picture of another matrix is not claimed to have them.
    const auto matrix =
        AVColorSpace(ColourOption("video-color-matrix", av_color_space_from_name, AVCOL_SPC_BT709));
    const bool bt709 = matrix == AVCOL_SPC_BT709;
    context->colorspace = matrix;
    context->color_range =
        AVColorRange(ColourOption("video-color-range", av_color_range_from_name, AVCOL_RANGE_MPEG));
    context->color_primaries =
        AVColorPrimaries(ColourOption("video-color-primaries", av_color_primaries_from_name,
                                      bt709 ? AVCOL_PRI_BT709 : AVCOL_PRI_UNSPECIFIED));
    const int transfer = bt709 ? AVCOL_TRC_BT709 : AVCOL_TRC_UNSPECIFIED;
    // The HDR set-up's own words ("st2084", "hlg") ask for HEVC; without it the pictures are SDR.
    const CNvString hdrWord = Option("video-color-transfer").ToString();
    const bool hdrAsked = hdrWord == QLatin1String("st2084") || hdrWord.startsWith(QLatin1String("hlg"));
    context->color_trc = AVColorTransferCharacteristic(
        hdrAsked ? transfer : ColourOption("video-color-transfer", av_color_transfer_from_name, transfer));
}

// Opens m_videoEncoder in up to two attempts: first with the chosen rate control and encoder
// options, then with average bit rate and no options dictionary, which can succeed where an
// encoder rejects CRF or a preset. The retry replaces the context, so a pointer taken before this
// call may be dangling afterwards. On failure m_videoEncoder may be null or unopened, and the
// caller closes the writer.
bool CNvFFMpegFileWriter::OpenVideoEncoder(const AVCodec* codec, const SNvVideoResolution& resolution,
                                           const SNvRational& frameRate, int32_t pixelFormat)
{
    const bool h264 = codec->id == AV_CODEC_ID_H264;
    const bool hevc = codec->id == AV_CODEC_ID_HEVC;
    const bool averageBitRate =
        (h264 || hevc) && Option("software-encoder-mode").ToString() == QLatin1String("abr");

    ConfigureVideoContext(m_videoEncoder, codec, resolution, frameRate, pixelFormat, averageBitRate);

    AVDictionary* options = nullptr;
    if (h264 || hevc) {
        CNvString preset = Option("software-encoder-preset").ToString();
        if (preset.isEmpty())
            preset = QStringLiteral("faster");
        if (h264 && IsLowLatency())
            preset = QStringLiteral("veryfast");
        av_dict_set(&options, "preset", preset.toUtf8().constData(), 0);
        if (!averageBitRate) {
            // CRF is a quality target where lower means better and larger. Without a positive
            // value the bit rate grade chooses it: 0 gives 27, 1 gives 25, anything else 23.
            int32_t crf = Option("software-encoder-crf").ToInt();
            if (crf <= 0) {
                const int32_t grade =
                    HasOption("video-bitrate-grade") ? Option("video-bitrate-grade").ToInt() : 2;
                crf = grade == 0 ? 27 : grade == 1 ? 25 : 23;
            }
            av_dict_set_int(&options, "crf", crf, 0);
        }
    }
    // x264 and x265 write their settings and statistics to the log themselves at every open and
    // close; only their warnings and errors belong there.
    if (h264)
        av_dict_set(&options, "x264-params", "log=1", 0);
    if (!h264)
        av_dict_set(&options, "sc_threshold", "1000000000", 0);
    if (hevc) {
        QByteArray x265 = "log-level=warning";
        if (IsHdrVideo(codec, resolution))
            x265 += ":colorprim=bt2020:colormatrix=bt2020nc:master-display=G(8500,39850)B(6500,2300)"
                    "R(35400,14600)WP(15635,16450)L(10000000,100)";
        av_dict_set(&options, "x265-params", x265.constData(), 0);
    }

    // Options the encoder does not know stay in the dictionary and do not make the open fail; it
    // has to be freed either way.
    int result = avcodec_open2(m_videoEncoder, codec, &options);
    av_dict_free(&options);
    if (result >= 0)
        return true;

    NvError() << "avcodec_open2() failed! error string=" << ErrorText(result);
    NvDebug() << "Now try using abr rate control.";
    // A fresh context for the retry: a context whose open failed is not reused.
    avcodec_free_context(&m_videoEncoder);
    m_videoEncoder = avcodec_alloc_context3(codec);
    if (!m_videoEncoder) {
        NvError() << "Failed to allocate encoder context for " << codec->name;
        return false;
    }
    ConfigureVideoContext(m_videoEncoder, codec, resolution, frameRate, pixelFormat, true);
    // ConfigureVideoContext has done this for H.264 and HEVC already. For other codecs it replaces
    // the constant-rate settings, lowering the minimum rate to 0.
    ApplyAverageBitRate(m_videoEncoder);
    result = avcodec_open2(m_videoEncoder, codec, nullptr);
    if (result >= 0)
        return true;
    NvError() << "avcodec_open2() failed again in ABR mode! error string=" << ErrorText(result);
    return false;
}

// Allowed once, before StartWriting. After the stream is in the container, a failure closes the
// whole writer, because the half-made stream would otherwise stay in the output; further add,
// start and write calls then answer NV_E_NOT_READY.
NvResult CNvFFMpegFileWriter::AddVideoStream(const SNvVideoResolution& resolution,
                                             const SNvRational& frameRate, int32_t pixelFormat,
                                             int32_t rotation)
{
    if (!m_output)
        return NV_E_NOT_READY;
    if (m_started || m_videoStream)
        return NV_E_FAIL;

    CNvVector<int32_t> supported;
    GetSupportedVideoPixelFormats(&supported);
    if (!supported.contains(pixelFormat)) {
        NvError() << "Invalid input image pixel format!";
        return NV_E_INVALID_ARGUMENT;
    }
    const AVCodec* codec = VideoEncoder();
    if (!codec)
        return NV_E_FAIL;

    AVStream* stream = avformat_new_stream(m_output, nullptr);
    if (!stream) {
        NvError() << "Failed to add video stream!";
        return NV_E_FAIL;
    }
    stream->id = int(m_output->nb_streams) - 1;
    m_videoStream = stream;
    if (rotation != 0) {
        av_dict_set(&stream->metadata, "rotate", RotationText(rotation), 0);
        // Muxers of FFmpeg 5 take the rotation from the display matrix only.
        const int degrees = rotation >= 1 && rotation <= 3 ? 90 * rotation : 0;
        if (degrees != 0) {
            auto* matrix = reinterpret_cast<int32_t*>(
                av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
            if (matrix) // read back by the engine's readers as the same clockwise rotation
                av_display_rotation_set(matrix, double(degrees));
        }
    }

    if (resolution.pixelAspectNum == 0 || resolution.pixelAspectDen == 0) {
        NvError() << "Invalid pixel aspect ratio!";
        Close();
        return NV_E_INVALID_ARGUMENT;
    }
    stream->sample_aspect_ratio = AVRational{resolution.pixelAspectNum, resolution.pixelAspectDen};

    m_videoEncoder = avcodec_alloc_context3(codec);
    if (!m_videoEncoder) {
        NvError() << "Failed to allocate encoder context for " << codec->name;
        Close();
        return NV_E_FAIL;
    }
    if (!OpenVideoEncoder(codec, resolution, frameRate, pixelFormat)) {
        Close();
        return NV_E_FAIL;
    }
    // Has to follow the open: that is when the encoder produces its header data and settles values
    // it may have adjusted, and the muxer reads them from codecpar.
    const int copied = avcodec_parameters_from_context(stream->codecpar, m_videoEncoder);
    if (copied < 0) {
        NvError() << "avcodec_parameters_from_context() failed due to " << ErrorText(copied);
        Close();
        return NV_E_FAIL;
    }
    // Only a proposal: avformat_write_header may choose another time base, so WritePacket converts
    // to the stream's current value.
    stream->time_base = m_videoEncoder->time_base;

    // Mastering metadata goes with the PQ curve; HLG streams get none. The stream owns the side
    // data, and the two flags mark its groups of fields as valid for readers.
    if (IsHdrVideo(codec, resolution) && m_videoEncoder->color_trc == AVCOL_TRC_SMPTE2084) {
        auto* metadata = reinterpret_cast<AVMasteringDisplayMetadata*>(av_stream_new_side_data(
            stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, sizeof(AVMasteringDisplayMetadata)));
        if (metadata) {
            const float maxLuminance = 1000.0f;
            NvMakeMasteringDisplayMetadata(&maxLuminance, metadata);
            metadata->has_primaries = 1;
            metadata->has_luminance = 1;
        }
    }

    if (codec->id == AV_CODEC_ID_GIF) {
        if (m_gifImage)
            NvReleaseHostImageBuffer(m_gifImage);
        m_gifImage = nullptr;
        // GRAY8 serves as plain storage with one byte per pixel, the same shape as the BGR8
        // picture NvQuantizeRgbaImageToBgr8 writes into it.
        NvAllocateHostImage(&m_gifImage, resolution.width, resolution.height, NV_PIXFMT_GRAY8);
        if (!m_gifImage || !m_gifImage->buffer) {
            Close();
            return NV_E_OUT_OF_MEMORY;
        }
    }
    return NV_NOERROR;
}

// May be called several times before StartWriting. The order of calls fixes the stream order
// WriteAudioSamples expects, and entry i of m_audioStreams belongs to entry i of m_audioEncoders.
// As with video, a failure in setting up the encoder closes the writer.
NvResult CNvFFMpegFileWriter::AddAudioStream(const SNvAudioResolution& resolution)
{
    if (!m_output)
        return NV_E_NOT_READY;
    if (m_started)
        return NV_E_FAIL;
    const AVCodec* codec = AudioEncoder();
    if (!codec)
        return NV_E_FAIL;
    if (resolution.sampleRate <= 0 || resolution.channelCount <= 0 || resolution.sampleFormat < 0 ||
        resolution.sampleFormat > 9)
        return NV_E_INVALID_ARGUMENT;

    AVStream* stream = avformat_new_stream(m_output, nullptr);
    if (!stream) {
        NvError() << "Failed to add audio stream!";
        return NV_E_FAIL;
    }
    stream->id = int(m_output->nb_streams) - 1;
    m_audioStreams.push_back(stream);

    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) {
        NvError() << "Failed to allocate encoder context for " << codec->name;
        Close();
        return NV_E_FAIL;
    }
    m_audioEncoders.push_back(context);
    QuietEncoderInfo(context);
    context->codec_id = codec->id;
    context->sample_fmt = AVSampleFormat(resolution.sampleFormat);
    const int32_t bitRate = Option("audio-bitrate").ToInt();
    context->bit_rate = bitRate > 0 ? bitRate : 128000;
    context->sample_rate = resolution.sampleRate;
    context->time_base = AVRational{1, resolution.sampleRate};

    bool layoutSet = false;
    if (codec->ch_layouts) {
        // The encoder's own layout of this channel count is preferred, because an encoder can
        // refuse a layout outside its list. Otherwise FFmpeg's default for the count is used,
        // stereo for 2.
        for (const AVChannelLayout* layout = codec->ch_layouts; layout->nb_channels > 0; ++layout) {
            if (layout->nb_channels == resolution.channelCount) {
                layoutSet = av_channel_layout_copy(&context->ch_layout, layout) >= 0;
                break;
            }
        }
    }
    if (!layoutSet) {
        av_channel_layout_uninit(&context->ch_layout);
        av_channel_layout_default(&context->ch_layout, resolution.channelCount);
    }
    if (m_output->oformat->flags & AVFMT_GLOBALHEADER)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ApplyThreads(context, codec);

    int result = avcodec_open2(context, codec, nullptr);
    if (result < 0) {
        NvError() << "avcodec_open2() failed! error string=" << ErrorText(result);
        Close();
        return NV_E_FAIL;
    }
    result = avcodec_parameters_from_context(stream->codecpar, context);
    if (result < 0) {
        NvError() << "avcodec_parameters_from_context() failed due to " << ErrorText(result);
        Close();
        return NV_E_FAIL;
    }
    stream->time_base = context->time_base;
    return NV_NOERROR;
}

// ---------------------------------------------------------------------------------------------
// Writer: writing

NvResult CNvFFMpegFileWriter::StartWriting()
{
    // The streams must have been added by now, as the header describes them and later additions
    // are refused. When the output file cannot be opened, the caller learns it from the result and
    // OnWriterError is not called.
    if (!m_output)
        return NV_E_NOT_READY;
    if (m_started)
        return NV_E_FAIL;

    if (m_path.startsWith(QLatin1String(":/"))) {
        NvError() << "avio_open() failed for " << m_path << ", error string=" << ErrorText(AVERROR(EROFS));
        Close();
        return NV_E_OUTPUT_FILE_START_REFUSED;
    }

    // The file is made under a temporary name beside the output, keeping the output's extension.
    const QFileInfo target(m_path);
    const CNvString suffix = target.suffix();
    CNvString temporary;
    // For /out/clip.mp4 and the random number 0x1a2b the name is /out/.clip.1a2b.part.mp4. Staying
    // in the same directory keeps the final rename within one file system, which it needs in order
    // to replace the target in one step.
    do {
        const CNvString tag = QString::number(QRandomGenerator::global()->generate(), 16);
        temporary = target.absolutePath() + QLatin1Char('/') + QLatin1Char('.') + target.completeBaseName() +
                    QLatin1Char('.') + tag + QLatin1String(".part");
        if (!suffix.isEmpty())
            temporary += QLatin1Char('.') + suffix;
    } while (QFileInfo::exists(temporary));

    const QByteArray url = FileUrl(temporary);
    // Muxers that read their file back (the MP4 muxer moving its index to the front) open it by URL.
    av_freep(&m_output->url);
    m_output->url = av_strdup(url.constData());
    const int opened = avio_open(&m_output->pb, url.constData(), AVIO_FLAG_WRITE);
    if (opened < 0) {
        NvError() << "avio_open() failed for " << m_path << ", error string=" << ErrorText(opened);
        Close();
        return NV_E_OUTPUT_FILE_START_REFUSED;
    }
    // Recorded only after the open succeeded, since Close deletes the file these two members
    // describe.
    m_temporaryPath = temporary;
    m_opened = true;

    AVDictionary* muxerOptions = nullptr;
    if (Option("optimize-for-network-use").ToBool())
        av_dict_set(&muxerOptions, "movflags", "faststart", 0);
    CNvString creationTime = Option("creation-time").ToString();
    if (creationTime.isEmpty()) {
        char text[64] = {};
        const time_t now = time(nullptr);
        struct tm local = {};
        localtime_r(&now, &local);
        strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
        creationTime = QString::fromLatin1(text);
    }
    if (av_dict_set(&m_output->metadata, "creation_time", creationTime.toUtf8().constData(), 0) < 0)
        NvWarningF("av_dict_set() set creation_time failed  set time = : %s",
                   creationTime.toUtf8().constData());

    const int header = avformat_write_header(m_output, muxerOptions ? &muxerOptions : nullptr);
    av_dict_free(&muxerOptions);
    if (header < 0) {
        NvError() << "avformat_write_header() failed for " << m_path
                  << ", error string=" << ErrorText(header);
        // Reported before Close, which drops the context the error is read from and the path that
        // is reported.
        if (OutputHasIOError())
            ReportWriteError();
        Close();
        return NV_E_FAIL;
    }
    m_started = true;
    return NV_NOERROR;
}

bool CNvFFMpegFileWriter::OutputHasIOError() const
{
    // A failed write leaves its error in the I/O context. That tells a full disk apart from a
    // muxer refusing a packet for its contents, such as bad timestamps.
    return m_output && m_output->pb && m_output->pb->error < 0;
}

void CNvFFMpegFileWriter::ReportWriteError()
{
    // After a disk error several packets may fail in turn; the callback hears of it once per
    // writer.
    if (m_writeErrorReported)
        return;
    m_writeErrorReported = true;
    if (m_callback)
        m_callback->OnWriterError(m_path);
}

// Addresses, times and writes one packet, for both EncodeAndWrite and DrainEncoder. The duration
// is set in the encoder's time base and so must come before the rescale, which converts timestamps
// and duration together. At 25 frames a second it is 1000 / 25 = 40; if the muxer chose 1/16000,
// that becomes 640 ticks.
int CNvFFMpegFileWriter::WritePacket(AVPacket* packet, AVCodecContext* encoder, AVStream* stream, bool video)
{
    packet->stream_index = stream->index;
    if (video) {
        // Each picture lasts one frame: a container that takes the last sample's length from its
        // packet (MP4) would otherwise cut the last picture off.
        if (encoder->framerate.num > 0 && encoder->framerate.den > 0)
            packet->duration = av_rescale_q(1, av_inv_q(encoder->framerate), encoder->time_base);
        else
            packet->duration = IsLowLatency() ? kLowLatencyPacketDuration : 0;
    }
    av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
    int result = 0;
    // av_write_frame does not hold the packet for interleaving and leaves unreferencing to the
    // caller. The interleaved call buffers packets to order them across streams and takes over the
    // reference. Either way the packet is blank on return, so the caller's own unref does nothing
    // more.
    if (IsLowLatency()) {
        result = av_write_frame(m_output, packet);
        av_packet_unref(packet);
        if (result < 0)
            NvError() << "av_write_frame() failed for " << m_path << ", error string=" << ErrorText(result);
    } else {
        result = av_interleaved_write_frame(m_output, packet);
        if (result < 0) {
            NvError() << "av_interleaved_write_frame() failed for " << m_path
                      << ", error string=" << ErrorText(result);
        }
    }
    if (result < 0 && OutputHasIOError())
        ReportWriteError();
    return result;
}

NvResult CNvFFMpegFileWriter::EncodeAndWrite(AVCodecContext* encoder, AVStream* stream, const AVFrame* frame,
                                             bool video)
{
    // The lambdas run before this function returns. Packets written here can belong to earlier
    // inputs, as an encoder with B-frames answers late, and an input that yields no packet yet is
    // a success too. DrainEncoder fetches what is still held back at the end.
    SNvEncoderPump pump;
    pump.send = [encoder, frame] { return avcodec_send_frame(encoder, frame); };
    pump.receive = [encoder](AVPacket* packet) { return avcodec_receive_packet(encoder, packet); };
    pump.write = [this, encoder, stream, video](AVPacket* packet) {
        return WritePacket(packet, encoder, stream, video);
    };
    const SNvPumpOutcome outcome = NvSendAndWritePackets(pump, m_packet);
    switch (outcome.stage) {
    case NV_PUMP_OK:
        return NV_NOERROR;
    case NV_PUMP_ENDED:
        // The stream was already flushed: the input cannot be written any more.
        NvError() << "Encounter AVERROR(AVERROR_EOF) for " << m_path;
        return NV_E_FAIL;
    case NV_PUMP_SEND_FAILED:
        NvError() << "avcodec_send_frame() failed for " << m_path << " due to " << ErrorText(outcome.error);
        return NV_E_FAIL;
    case NV_PUMP_RECEIVE_FAILED:
        NvError() << "avcodec_receive_packet() failed for " << m_path << " due to "
                  << ErrorText(outcome.error);
        return NV_E_FAIL;
    // No message here, because WritePacket has already logged the failure with its cause.
    case NV_PUMP_WRITE_FAILED:
        return NV_E_FAIL;
    }
    return NV_E_FAIL;
}

// Checks the frame against the opened encoder, wraps or converts it into an AVFrame and encodes
// it. Nothing is scaled, and GIF's RGBA to BGR8 is the one conversion, so size and format must
// match what AddVideoStream was given.
NvResult CNvFFMpegFileWriter::WriteVideoFrame(INvVideoFrame* frame, int64_t time)
{
    if (!m_output)
        return NV_E_NOT_READY;
    if (!m_started)
        return NV_E_FAIL;
    if (!m_videoStream)
        return NV_E_INVALID_ARGUMENT;
    if (!frame)
        return NV_E_NULL_POINTER;

    const bool gif = m_videoEncoder->codec_id == AV_CODEC_ID_GIF;
    const int32_t kitFormat = frame->GetPixelFormat();
    if (gif ? kitFormat != NV_PIXFMT_RGBA
            : NvPixelFormatToAVPixelFormat(kitFormat) != m_videoEncoder->pix_fmt) {
        NvError() << "Invalid pixel format of input image!";
        return NV_E_INVALID_ARGUMENT;
    }
    SNvImagePosition position = {};
    frame->GetImagePosition(&position);
    if (position.width != m_videoEncoder->width || position.height != m_videoEncoder->height) {
        NvError() << "Invalid input image size!";
        return NV_E_INVALID_ARGUMENT;
    }
    SNvVideoFramePlanes planes = {};
    if (frame->GetPlanes(&planes) < 0 || !planes.planes[0])
        return NV_E_INVALID_ARGUMENT;

    AVFrame* encoderFrame = av_frame_alloc();
    if (!encoderFrame)
        return NV_E_OUT_OF_MEMORY;
    encoderFrame->width = m_videoEncoder->width;
    encoderFrame->height = m_videoEncoder->height;
    encoderFrame->format = m_videoEncoder->pix_fmt;

    if (gif && m_gifImage) {
        // The work image is reused for the next frame, so the encoder gets a copy of it (FFmpeg
        // copies data it holds no reference on).
        NvQuantizeRgbaImageToBgr8(planes.planes[0], planes.pitches[0], m_gifImage->planes.planes[0],
                                  m_gifImage->planes.pitches[0], position.width, position.height);
        encoderFrame->data[0] = m_gifImage->planes.planes[0];
        encoderFrame->linesize[0] = m_gifImage->planes.pitches[0];
    } else {
        // The encoder takes the frame's own planes without a copy: each buffer holds a reference
        // on the engine frame until the encoder lets go of it.
        const int planeCount = av_pix_fmt_count_planes(m_videoEncoder->pix_fmt);
        // Plane sizes follow from pitches and height. For 4:2:0 at 1280×720 with pitches 1280, 640
        // and 640 they are 921,600, 230,400 and 230,400 bytes, as the chroma planes have 360 rows.
        ptrdiff_t linesizes[4] = {};
        size_t sizes[4] = {};
        for (int i = 0; i < planeCount && i < 4; ++i)
            linesizes[i] = planes.pitches[i];
        if (av_image_fill_plane_sizes(sizes, m_videoEncoder->pix_fmt, m_videoEncoder->height, linesizes) <
            0) {
            av_frame_free(&encoderFrame);
            return NV_E_INVALID_ARGUMENT;
        }
        for (int i = 0; i < planeCount && i < 4; ++i) {
            if (!planes.planes[i]) {
                av_frame_free(&encoderFrame);
                return NV_E_INVALID_ARGUMENT;
            }
            // One reference per plane, since each buffer is released on its own. If the buffer
            // cannot be made, its reference is given back here, and av_frame_free returns those of
            // the planes already wrapped. The read-only flag makes FFmpeg code that wants a
            // writable picture copy it first.
            frame->AddRef();
            encoderFrame->buf[i] = av_buffer_create(planes.planes[i], sizes[i], ReleaseWrappedFrame, frame,
                                                    AV_BUFFER_FLAG_READONLY);
            if (!encoderFrame->buf[i]) {
                frame->Release();
                av_frame_free(&encoderFrame);
                return NV_E_OUT_OF_MEMORY;
            }
            encoderFrame->data[i] = planes.planes[i];
            encoderFrame->linesize[i] = planes.pitches[i];
        }
    }

    const int32_t matrix = frame->GetProperty(NV_FRAME_PROPERTY_YUV_COLOR_MATRIX).ToInt();
    encoderFrame->colorspace = matrix == 1   ? AVCOL_SPC_SMPTE170M
                               : matrix == 2 ? AVCOL_SPC_BT2020_NCL
                                             : AVCOL_SPC_BT709;
    encoderFrame->color_range =
        frame->GetProperty(NV_FRAME_PROPERTY_FULL_RANGE_YUV).ToBool() ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    // Rounded to the nearest millisecond: 33,333 µs becomes 33 and 66,667 µs becomes 67.
    encoderFrame->pts = av_rescale_q(time, AVRational{1, 1000000}, m_videoEncoder->time_base);

    const NvResult result = EncodeAndWrite(m_videoEncoder, m_videoStream, encoderFrame, true);
    // Drops only this function's hold. An encoder still working on the picture has its own
    // references, so the engine frame can be in use after this call.
    av_frame_free(&encoderFrame);
    return result;
}

NvResult CNvFFMpegFileWriter::WriteAudioSamples(INvAudioSamples* const* blocks, const int64_t* times)
{
    if (!m_output)
        return NV_E_NOT_READY;
    if (!m_started || m_audioEncoders.empty())
        return NV_E_FAIL;
    if (!blocks || !times)
        return NV_E_NULL_POINTER;

    // The blocks are checked in a pass of their own, so a wrong format, length or channel count in
    // a later stream is refused before an earlier stream has advanced.
    for (size_t i = 0; i < m_audioEncoders.size(); ++i) {
        INvAudioSamples* block = blocks[i];
        const AVCodecContext* encoder = m_audioEncoders[i];
        if (!block)
            return NV_E_NULL_POINTER;
        if (block->GetSampleFormat() != int32_t(encoder->sample_fmt)) {
            NvError() << "Invalid input audio sample format!";
            return NV_E_INVALID_ARGUMENT;
        }
        // With a fixed frame size a shorter block is refused too, so the caller has to fill up the
        // last one to GetAudioFrameSize.
        if (encoder->frame_size > 0 && block->GetActualSampleCount() != encoder->frame_size) {
            NvError() << "Invalid input audio sample frame size!";
            return NV_E_INVALID_ARGUMENT;
        }
        if (block->GetChannelCount() != encoder->ch_layout.nb_channels) {
            NvError() << "Invalid input audio channel count!";
            return NV_E_INVALID_ARGUMENT;
        }
    }

    for (size_t i = 0; i < m_audioEncoders.size(); ++i) {
        INvAudioSamples* block = blocks[i];
        AVCodecContext* encoder = m_audioEncoders[i];
        SNvAudioSamplesPlanes planes = {};
        if (block->GetPlanes(&planes) < 0 || !planes.planes[0])
            return NV_E_INVALID_ARGUMENT;
        AVFrame* frame = av_frame_alloc();
        if (!frame)
            return NV_E_OUT_OF_MEMORY;
        frame->format = encoder->sample_fmt;
        frame->nb_samples = block->GetActualSampleCount();
        frame->sample_rate = encoder->sample_rate;
        if (av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout) < 0) {
            av_frame_free(&frame);
            return NV_E_OUT_OF_MEMORY;
        }
        const int channels = encoder->ch_layout.nb_channels;
        if (av_sample_fmt_is_planar(encoder->sample_fmt)) {
            for (int c = 0; c < channels && c < NV_MAX_AUDIO_CHANNELS; ++c)
                frame->data[c] = planes.planes[c];
        } else {
            frame->data[0] = planes.planes[0];
        }
        // The frame has no buffers of its own, so avcodec_send_frame copies the samples and the
        // encoder does not need the block after the call.
        frame->extended_data = frame->data;
        frame->linesize[0] = planes.planeSize;
        // The unit is one sample: at 48,000 Hz a time of 21,333 µs is 1023.98, rounded to 1024.
        frame->pts = av_rescale_q(times[i], AVRational{1, 1000000}, encoder->time_base);

        const NvResult result = EncodeAndWrite(encoder, m_audioStreams[i], frame, false);
        av_frame_free(&frame);
        if (result < 0)
            return result;
    }
    return NV_NOERROR;
}

// A null frame tells the encoder that the input has ended. Packets it still holds are fetched in
// FlushWriter, and a frame written afterwards fails with NV_PUMP_ENDED.
void CNvFFMpegFileWriter::FlushVideoStream()
{
    if (m_videoEncoder && m_started)
        avcodec_send_frame(m_videoEncoder, nullptr);
}

void CNvFFMpegFileWriter::FlushAudioStreams()
{
    if (!m_started)
        return;
    for (AVCodecContext* encoder : m_audioEncoders)
        avcodec_send_frame(encoder, nullptr);
}

// Writes what the encoder still holds, until it reports the end. It relies on the null frame
// having been sent: without it the encoder would answer EAGAIN for want of input, which counts as
// a failure here.
bool CNvFFMpegFileWriter::DrainEncoder(AVCodecContext* encoder, AVStream* stream, bool video)
{
    for (;;) {
        const int received = avcodec_receive_packet(encoder, m_packet);
        if (received == AVERROR_EOF)
            return true;
        if (received < 0) {
            NvError() << "avcodec_receive_packet() failed for " << m_path << " due to "
                      << ErrorText(received);
            return false;
        }
        if (m_packet->size <= 0) {
            if (!video)
                NvWarning() << "Encounter a zero size audio packet!";
            av_packet_unref(m_packet);
            continue;
        }
        const int written = WritePacket(m_packet, encoder, stream, video);
        av_packet_unref(m_packet);
        if (written < 0)
            return false;
    }
}

// Finishes the file in an order that matters: drain, trailer, flush, close, rename. The output
// name is touched only after the earlier steps succeeded, so an export that fails before then
// leaves an existing file of that name as it was, and Close removes the temporary one.
NvResult CNvFFMpegFileWriter::FlushWriter()
{
    if (!m_output)
        return NV_E_NOT_READY;
    if (!m_started)
        return NV_E_FAIL;

    // Both options are needed to skip the drain; packets still held in the encoders, audio
    // included, are then not written.
    const bool skipDrain =
        Option("video-intra-frame-only").ToBool() && Option("video-intra-frame-only-no-flush").ToBool();
    if (!skipDrain) {
        bool drained = !m_videoEncoder || DrainEncoder(m_videoEncoder, m_videoStream, true);
        for (size_t i = 0; drained && i < m_audioEncoders.size(); ++i) {
            // An encoder without the delay capability returns its output with each input and has
            // nothing left to fetch.
            if (m_audioEncoders[i]->codec->capabilities & AV_CODEC_CAP_DELAY)
                drained = DrainEncoder(m_audioEncoders[i], m_audioStreams[i], false);
        }
        if (!drained) {
            Close();
            return NV_E_FAIL;
        }
    }

    // For MP4 the trailer step writes the index that players need, so a failure here is reported
    // even when it is not an I/O error.
    const int trailer = av_write_trailer(m_output);
    if (trailer < 0) {
        NvError() << "av_write_trailer() failed for " << m_path << ", error string=" << ErrorText(trailer);
        ReportWriteError();
        Close();
        return NV_E_FAIL;
    }
    // avio_close drops the error of its last flush: flush first and look.
    avio_flush(m_output->pb);
    if (OutputHasIOError()) {
        NvError() << "av_write_trailer() failed for " << m_path
                  << ", error string=" << ErrorText(m_output->pb->error);
        ReportWriteError();
        Close();
        return NV_E_FAIL;
    }
    // Closed before the rename, so the output name does not refer to a file still being written.
    // The pointer becomes null, and Close then skips it.
    const int closed = avio_closep(&m_output->pb);
    if (closed < 0) {
        NvError() << "av_write_trailer() failed for " << m_path << ", error string=" << ErrorText(closed);
        ReportWriteError();
        Close();
        return NV_E_FAIL;
    }
    // The complete file takes the output's name, replacing what was there in one step.
    if (::rename(QFile::encodeName(m_temporaryPath).constData(), QFile::encodeName(m_path).constData()) !=
        0) {
        NvError() << "Failed to move the finished file over " << m_path
                  << ", error string=" << ErrorText(AVERROR(errno));
        ReportWriteError();
        Close();
        return NV_E_FAIL;
    }
    m_completed = true;
    Close();
    return NV_NOERROR;
}

// Gives up the container, encoders and packet, and can be called repeatedly: the destructor calls
// it again after a failure or a finished FlushWriter. Freeing the encoders also returns the engine
// frames they still wrapped. m_completed and m_writeErrorReported keep their values.
void CNvFFMpegFileWriter::Close()
{
    if (m_output) {
        if (m_videoEncoder)
            avcodec_free_context(&m_videoEncoder);
        for (AVCodecContext*& encoder : m_audioEncoders)
            avcodec_free_context(&encoder);
        // avformat_free_context does not close the file, so this has to come before it.
        if (m_output->pb && !(m_output->oformat->flags & AVFMT_NOFILE))
            avio_closep(&m_output->pb);
        avformat_free_context(m_output);
        m_output = nullptr;
    }
    // Runs after the file is closed, and only for an output that was opened but not finished.
    if (m_opened && !m_completed && !m_temporaryPath.isEmpty())
        QFile::remove(m_temporaryPath);
    m_opened = false;
    m_temporaryPath.clear();
    m_videoStream = nullptr;
    m_videoEncoder = nullptr;
    m_audioStreams.clear();
    m_audioEncoders.clear();
    av_packet_free(&m_packet);
    // With the path gone, messages and error reports that name it have to be made before Close.
    m_path.clear();
    m_started = false;
}
