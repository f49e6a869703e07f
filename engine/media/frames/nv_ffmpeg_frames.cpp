/*
 * Turns a decoded AVFrame into an engine video frame or sample block. NvCreateFFMpegVideoFrame
 * checks the picture, then either wraps a clone of it or sends it through MakeConvertedFrame,
 * which picks a 10-bit converter, the 4:1:1 routine or swscale. On both roads SetColourProperties
 * then records matrix, range and transfer on the new frame. An SConvertedColour carries that
 * description from the choice of conversion to the properties, so the values written and the
 * values announced must stay in step. Audio is never converted: its format, channels and sample
 * count are checked and a clone is wrapped.
 */
#include "engine/media/frames/nv_ffmpeg_frames.h"

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_aligned_memory.h"
#include "engine/media/frames/nv_audio_sample_utils.h"
#include "engine/media/frames/nv_frame_host_conversions.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"
#include "engine/media/readers/nv_ffmpeg_utils.h"

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <new>

CNvFFMpegVideoFrame::CNvFFMpegVideoFrame(AVFrame* frame, int32_t pixelFormat,
                                         const SNvImagePosition& imagePosition,
                                         const SNvRational& pixelAspectRatio, int32_t displayRotation)
    : m_frame(frame)
{
    // The base's fields are written without the lock because nobody else can hold the frame yet.
    // The stream time is not taken from the AVFrame: it stays INT64_MIN until a producer calls
    // SetStreamTime.
    m_pixelFormat = pixelFormat;
    m_memoryLocation = NV_MEMORY_LOCATION_HOST;
    m_imagePosition = imagePosition;
    m_pixelAspectRatio = pixelAspectRatio;
    m_proxyScale = {1, 1};
    m_displayRotation = displayRotation;
}

CNvFFMpegVideoFrame::~CNvFFMpegVideoFrame()
{
    // Drops only this frame's reference on the buffers; the pixels live on while the decoder or
    // another clone still refers to them.
    av_frame_free(&m_frame);
}

NvResult CNvFFMpegVideoFrame::GetPlanes(SNvVideoFramePlanes* out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    std::memset(out, 0, sizeof(*out));
    // The pointers lead straight into the AVFrame's buffers, so they are valid only while this
    // frame is alive. Pitches are FFmpeg's own: they may exceed the row's bytes and can be
    // negative for a bottom-up picture.
    for (int i = 0; i < 4; ++i) {
        out->planes[i] = m_frame->data[i];
        out->pitches[i] = m_frame->linesize[i];
    }
    return NV_NOERROR;
}

CNvFFMpegAudioSamples::CNvFFMpegAudioSamples(AVFrame* frame, int32_t sampleFormat, int32_t sampleRate,
                                             int32_t channelCount, int32_t sampleCount, int64_t streamTime)
    : m_frame(frame)
{
    m_sampleFormat = sampleFormat;
    m_sampleRate = sampleRate;
    m_channelCount = channelCount;
    // Capacity and actual count start equal, since the block wraps samples already decoded and has
    // no spare room to fill.
    m_capacity = sampleCount;
    m_actualSampleCount = sampleCount;
    m_streamTime = streamTime;
}

CNvFFMpegAudioSamples::~CNvFFMpegAudioSamples()
{
    av_frame_free(&m_frame);
}

NvResult CNvFFMpegAudioSamples::GetPlanes(SNvAudioSamplesPlanes* out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    std::memset(out, 0, sizeof(*out));
    // Packed formats interleave all channels in one plane; planar formats have one plane per
    // channel, so stereo fills planes[0] and planes[1] and the rest stay null from the memset.
    if (!NvIsPlanarAudioSampleFormat(m_sampleFormat)) {
        out->planes[0] = m_frame->data[0];
    } else {
        // Channels are at most 8 here, all within data[] (AV_NUM_DATA_POINTERS is 8).
        const int32_t planes = std::min(m_channelCount, NV_MAX_AUDIO_CHANNELS);
        for (int32_t i = 0; i < planes; ++i)
            out->planes[i] = m_frame->extended_data[i];
    }
    // FFmpeg sets only linesize[0] for audio, and planar channels all share that size. It may
    // include padding, so the sample count, not planeSize, says how much is valid.
    out->planeSize = m_frame->linesize[0];
    return NV_NOERROR;
}

namespace {

// Fills in a missing pixel aspect for two SD sizes so that both show as 4:3: 720 x 16/15 = 768
// against 576 rows, and 720 x 9/10 = 648 against 486 rows. A ratio given by the stream wins over
// these. Other sizes without one count as square pixels.
SNvRational PixelAspectRatioOfFrame(const AVFrame* frame)
{
    const AVRational sar = frame->sample_aspect_ratio;
    const bool given = sar.num > 0 && sar.den > 0;
    if (frame->width == 720 && frame->height == 576)
        return given ? SNvRational{sar.num, sar.den} : SNvRational{16, 15};
    if (frame->width == 720 && frame->height == 486)
        return given ? SNvRational{sar.num, sar.den} : SNvRational{9, 10};
    if (!given)
        return {1, 1};
    SNvRational ratio = {sar.num, sar.den};
    NvReduceRational(&ratio);
    return ratio;
}

// 4:1:1 to 4:2:0: chroma rows averaged in pairs (the last one alone for an odd height), each
// chroma sample written twice side by side.
void ConvertYuv411ToYuv420(const AVFrame* frame, const SNvVideoFramePlanes& out)
{
    const int32_t width = frame->width;
    const int32_t height = frame->height;
    // Rows are copied one by one because the source and target pitches may differ.
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(out.planes[0] + int64_t(y) * out.pitches[0],
                    frame->data[0] + int64_t(y) * frame->linesize[0], size_t(width));
    // 4:1:1 has one chroma sample for four pixels, 4:2:0 one for two, both rounded up. A width of
    // 10 gives 3 source and 5 output samples: the third source sample fills d[4], and the check
    // below keeps it from writing d[5].
    const int32_t sourceSamples = (width + 3) / 4;
    const int32_t outSamples = (width + 1) / 2;
    const int32_t chromaRows = (height + 1) / 2;
    for (int plane = 1; plane < 3; ++plane) {
        for (int32_t row = 0; row < chromaRows; ++row) {
            const uint8_t* a = frame->data[plane] + int64_t(2 * row) * frame->linesize[plane];
            // With a height of 5 there are 3 output rows; the last reads source row 4, which has
            // no partner, so it is averaged with itself instead of reading past the plane.
            const bool pair = 2 * row + 1 < height;
            const uint8_t* b = pair ? a + frame->linesize[plane] : a;
            uint8_t* d = out.planes[plane] + int64_t(row) * out.pitches[plane];
            for (int32_t i = 0; i < sourceSamples; ++i) {
                // The sum is done in int, so it cannot wrap at 255; the average rounds down, as
                // 100 and 103 give 101.
                const uint8_t v = uint8_t((a[i] + b[i]) >> 1);
                if (2 * i < outSamples)
                    d[2 * i] = v;
                if (2 * i + 1 < outSamples)
                    d[2 * i + 1] = v;
            }
        }
    }
}

// The engine's matrix code (0 BT.709, 1 BT.601, 2 BT.2020) of a decoded picture.
int32_t MatrixOfFrame(const AVFrame* frame)
{
    switch (frame->colorspace) {
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return 1;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return 2;
    // Pictures that do not state a matrix land here too, whatever their size.
    default:
        return 0;
    }
}

bool IsFullRangeFrame(const AVFrame* frame)
{
    // The YUVJ formats mean full range by themselves, so they count even when color_range is left
    // unspecified.
    return frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P ||
           frame->format == AV_PIX_FMT_YUVJ422P || frame->format == AV_PIX_FMT_YUVJ444P ||
           frame->format == AV_PIX_FMT_YUVJ440P || frame->format == AV_PIX_FMT_YUVJ411P;
}

int SwscaleColorspaceOfMatrix(int32_t matrix)
{
    return matrix == 1 ? SWS_CS_ITU601 : matrix == 2 ? SWS_CS_BT2020 : SWS_CS_ITU709;
}

// What a converted picture holds: its pixel format and, for YUV, the matrix and range its values
// were written with (which its properties must then say).
struct SConvertedColour
{
    // The defaults describe limited-range BT.709 4:2:0; the functions below change only what
    // differs.
    int32_t pixelFormat = NV_PIXFMT_YUV420P;
    int32_t matrix = 0;
    bool fullRange = false;
};

// The source's own colour description, for pictures whose values are kept.
SConvertedColour SourceColourOf(const AVFrame* frame)
{
    SConvertedColour colour;
    colour.matrix = MatrixOfFrame(frame);
    colour.fullRange = IsFullRangeFrame(frame);
    return colour;
}

// Pictures with alpha become straight RGBA, so the alpha survives. Others become YUV 4:2:0: YUV and
// grey sources keep their matrix and range (only the chroma is subsampled); RGB and palette sources
// are written as full-range BT.709, the engine's default matrix, without losing levels.
SConvertedColour ConvertedColourOf(const AVFrame* frame)
{
    SConvertedColour colour;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    // Alpha is tested before RGB because a format such as RGBA carries both flags and would
    // otherwise become YUV and lose its transparency. The matrix stays 0 here; a YUV source with
    // alpha is still decoded with its own matrix in ConvertWithSwscale.
    if (desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA)) {
        colour.pixelFormat = NV_PIXFMT_RGBA;
        colour.fullRange = true;
        return colour;
    }
    if (desc && (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL))) {
        colour.fullRange = true;
        return colour;
    }
    return SourceColourOf(frame);
}

NvResult ConvertWithSwscale(const AVFrame* frame, const SConvertedColour& colour,
                            const SNvVideoFramePlanes& out)
{
    const AVPixelFormat target = NvPixelFormatToAVPixelFormat(colour.pixelFormat);
    // With a null first argument this makes a new context for each call, so it must be freed
    // below. Input and output have the same size, so luma is not resampled; the point filter
    // matters only where chroma resolution changes.
    SwsContext* context =
        sws_getCachedContext(nullptr, frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                             frame->height, target, SWS_POINT, nullptr, nullptr, nullptr);
    if (!context) {
        NvError() << "sws_getCachedContext() failed!";
        return NV_E_FAIL;
    }
    // Left to itself swscale writes limited-range BT.601 whatever the source is; the source's own
    // details are given and the target's chosen, so the values match the frame's properties. (The
    // call answers -1 between two YUV formats of one matrix, where only the ranges matter; those
    // are still taken.)
    sws_setColorspaceDetails(context, sws_getCoefficients(SwscaleColorspaceOfMatrix(MatrixOfFrame(frame))),
                             IsFullRangeFrame(frame) ? 1 : 0,
                             sws_getCoefficients(SwscaleColorspaceOfMatrix(colour.matrix)),
                             colour.fullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
    // Three planes are enough for both targets: YUV 4:2:0 uses all of them and RGBA only the
    // first.
    uint8_t* const dst[4] = {out.planes[0], out.planes[1], out.planes[2], nullptr};
    const int dstStride[4] = {out.pitches[0], out.pitches[1], out.pitches[2], 0};
    const int rows = sws_scale(context, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    sws_freeContext(context);
    if (rows != frame->height)
        NvError() << "sws_scale() return 0!";
    return NV_NOERROR;
}

// Allocates an 8-bit host frame of the same size and converts the picture into it. The colour must
// be settled first, because its pixel format decides the buffer size and plane layout. On success
// *out holds the new frame; on failure it is not written, though *colour may already have been.
NvResult MakeConvertedFrame(const AVFrame* frame, const SNvRational& pixelAspectRatio,
                            int32_t displayRotation, SConvertedColour* colour, INvVideoFrame** out)
{
    // Only the swscale road below changes the colour; the others keep the source's values.
    const bool bySwscale = frame->format != AV_PIX_FMT_YUV420P10LE &&
                           frame->format != AV_PIX_FMT_YUV422P10LE && frame->format != AV_PIX_FMT_YUV411P;
    *colour = bySwscale ? ConvertedColourOf(frame) : SourceColourOf(frame);
    // For the roads that bypass swscale this is YUV 4:2:0, the default that SourceColourOf leaves
    // in place; their converters write nothing else.
    const int32_t format = colour->pixelFormat;

    // The last argument must match the one given to NvFillImagePlanesOfPixFmt below, or the planes
    // might not fit the buffer. A size of 0 skips the allocation and is reported as out of memory.
    const uint32_t size = NvImageBufferSizeOfPixFmt(format, frame->width, frame->height, 4);
    uint8_t* buffer = size ? NvAlignedMalloc(size) : nullptr;
    if (!buffer)
        return NV_E_OUT_OF_MEMORY;
    SNvVideoFramePlanes planes{};
    NvFillImagePlanesOfPixFmt(&planes, buffer, format, frame->width, frame->height, 4);
    auto* wrapper = new (std::nothrow) CNvHostVideoFrameWrapper(
        buffer, &planes, format, frame->width, frame->height, &pixelAspectRatio, displayRotation);
    if (!wrapper) {
        // No wrapper exists to own the buffer yet, so it is freed by hand; past this point the
        // early returns leave the clean-up to holder.
        NvAlignedFree(buffer);
        return NV_E_OUT_OF_MEMORY;
    }
    CNvComPtr<INvVideoFrame> holder = CNvComPtr<INvVideoFrame>::Adopt(wrapper);

    SNvVideoFramePlanes source{};
    for (int i = 0; i < 4; ++i) {
        source.planes[i] = frame->data[i];
        source.pitches[i] = frame->linesize[i];
    }
    switch (frame->format) {
    case AV_PIX_FMT_YUV420P10LE:
        if (!NvFrameConvertYuv420P10ToYuv420P(&source, &planes, frame->width, frame->height))
            return NV_E_FAIL;
        break;
    case AV_PIX_FMT_YUV422P10LE:
        if (!NvFrameConvertYuv422P10ToYuv420P(&source, &planes, frame->width, frame->height))
            return NV_E_FAIL;
        break;
    case AV_PIX_FMT_YUV411P:
        ConvertYuv411ToYuv420(frame, planes);
        break;
    default:
        // A failure here drops holder, so a partly written frame never reaches the caller.
        if (NvResult r = ConvertWithSwscale(frame, *colour, planes); NV_FAILED(r))
            return r;
        break;
    }
    *out = holder.Detach();
    return NV_NOERROR;
}

void SetColourProperties(const AVFrame* frame, const SConvertedColour& colour, bool nonPremultiplied,
                         INvVideoFrame* target)
{
    // The alpha flag and full range are written only when true, while the matrix is written for
    // each frame, RGBA ones included.
    if (nonPremultiplied)
        target->SetProperty(NV_FRAME_PROPERTY_NON_PREMUL, CNvVariant(true));
    target->SetProperty(NV_FRAME_PROPERTY_YUV_COLOR_MATRIX, CNvVariant(colour.matrix));
    if (colour.fullRange)
        target->SetProperty(NV_FRAME_PROPERTY_FULL_RANGE_YUV, CNvVariant(true));

    // Transfer codes: 0 is anything else, 1 is PQ (SMPTE ST 2084), 2 is HLG (ARIB STD-B67). With 0
    // the function ends before the HDR data, so such a frame carries neither property.
    int32_t transfer = 0;
    if (frame->color_trc == AVCOL_TRC_SMPTE2084)
        transfer = 1;
    else if (frame->color_trc == AVCOL_TRC_ARIB_STD_B67)
        transfer = 2;
    if (transfer == 0)
        return;
    target->SetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER, CNvVariant(transfer));

    // First the mastering display's peak luminance, then MaxCLL. Each keeps 1000 when the frame
    // has no matching side data.
    float info[2] = {1000.0f, 1000.0f};
    for (int i = 0; i < frame->nb_side_data; ++i) {
        const AVFrameSideData* side = frame->side_data[i];
        // The size is checked before the cast so that a payload shorter than the struct is ignored
        // instead of read past its end.
        if (side->type == AV_FRAME_DATA_MASTERING_DISPLAY_METADATA &&
            side->size >= sizeof(AVMasteringDisplayMetadata)) {
            const auto* mastering = reinterpret_cast<const AVMasteringDisplayMetadata*>(side->data);
            // A zero denominator leaves the 1000 in place, as the integer division below would
            // otherwise divide by zero.
            if (mastering->has_luminance && mastering->max_luminance.den != 0)
                info[0] = float(mastering->max_luminance.num / mastering->max_luminance.den);
        } else if (side->type == AV_FRAME_DATA_CONTENT_LIGHT_LEVEL &&
                   side->size >= sizeof(AVContentLightMetadata)) {
            info[1] = float(reinterpret_cast<const AVContentLightMetadata*>(side->data)->MaxCLL);
        }
    }
    // Two little-endian float32 (the engine runs on little-endian machines only).
    target->SetProperty(NV_FRAME_PROPERTY_HDR_INFO,
                        CNvVariant(CNvByteArray(reinterpret_cast<const char*>(info), sizeof(info))));
}

} // namespace

// Wraps the picture if the engine knows its format and no reduction to 8 bits applies, else
// converts it. The caller keeps its own AVFrame and receives the new frame in *out, which is null
// after any failure past the pointer check.
NvResult NvCreateFFMpegVideoFrame(const AVFrame* frame, int32_t displayRotation, bool nonPremultiplied,
                                  bool convertHighBitDepth, INvVideoFrame** out)
{
    if (!frame || !out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    const int32_t pixelFormat = NvPixelFormatFromAVPixelFormat(AVPixelFormat(frame->format));
    // A format unknown to the engine is not an error as long as FFmpeg can name it: it goes on to
    // the conversion below.
    if (pixelFormat == NV_PIXFMT_NONE && frame->format == AV_PIX_FMT_NONE) {
        NvError() << "Pixel format(" << frame->format << ") of AVFrame is not supported!";
        return NV_E_INVALID_ARGUMENT;
    }
    if (frame->width <= 0 || frame->height <= 0) {
        NvError() << "Invalid AVFrame size!";
        return NV_E_INVALID_ARGUMENT;
    }
    // A picture without pixels in memory (a hardware surface) cannot be wrapped or converted here.
    if (!frame->data[0]) {
        NvError() << "AVFrame has no pixel data!";
        return NV_E_INVALID_ARGUMENT;
    }
    const SNvImagePosition position = {frame->width, frame->height, 0, 0};
    const SNvRational pixelAspectRatio = PixelAspectRatioOfFrame(frame);

    CNvComPtr<INvVideoFrame> result;
    // This holds for a wrapped picture, whose values are untouched; MakeConvertedFrame overwrites
    // it with what it really writes.
    SConvertedColour colour = SourceColourOf(frame);
    // A known 10-bit YUV format is wrapped as it is when convertHighBitDepth is false and
    // converted when it is true; an unknown format is converted in both cases.
    if (pixelFormat != NV_PIXFMT_NONE && !(convertHighBitDepth && NvIsHighBitDepthYuvPixFmt(pixelFormat))) {
        // The clone has its own AVFrame struct over the same counted buffers, so the caller may
        // unref or reuse its frame straight away.
        AVFrame* clone = av_frame_clone(frame);
        if (!clone) {
            NvError() << "Failed to clone AVFrame!";
            return NV_E_OUT_OF_MEMORY;
        }
        auto* wrapped = new (std::nothrow)
            CNvFFMpegVideoFrame(clone, pixelFormat, position, pixelAspectRatio, displayRotation);
        if (!wrapped) {
            // The constructor never ran, so the clone still belongs to this function.
            av_frame_free(&clone);
            return NV_E_OUT_OF_MEMORY;
        }
        result.Attach(wrapped);
    } else {
        if (NvResult r = MakeConvertedFrame(frame, pixelAspectRatio, displayRotation, &colour,
                                            result.ReleaseAndGetAddressOf());
            NV_FAILED(r))
            return r;
    }
    // Done before the frame is handed out, so no consumer can see it without its colour
    // description.
    SetColourProperties(frame, colour, nonPremultiplied, result.Get());
    *out = result.Detach();
    return NV_NOERROR;
}

// Wraps a clone of the decoded block without converting samples; a format the engine cannot name
// is refused. The stream time is stored as given, and the AVFrame's own timestamps are not
// consulted.
NvResult NvCreateFFMpegAudioSamples(const AVFrame* frame, int32_t sampleCount, int64_t streamTime,
                                    INvAudioSamples** out)
{
    if (!frame || !out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    const int32_t sampleFormat = NvSampleFormatFromAVSampleFormat(AVSampleFormat(frame->format));
    if (sampleFormat == NV_SAMPLEFMT_NONE) {
        NvError() << "Sample format(" << frame->format << ") of AVFrame is not supported!";
        return NV_E_INVALID_ARGUMENT;
    }
    const int32_t channels = NvAVFrameChannelCount(frame);
    if (frame->sample_rate == 0 || channels == 0) {
        NvError() << "Invalid AVFrame!";
        return NV_E_INVALID_ARGUMENT;
    }
    // The plane description holds 8 channels: a block of more would hand out a truncated set of
    // planes that consumers index by the channel count.
    if (channels < 0 || channels > NV_MAX_AUDIO_CHANNELS || frame->sample_rate < 0) {
        NvError() << "Unsupported channel count(" << channels << ") of AVFrame!";
        return NV_E_INVALID_ARGUMENT;
    }
    // Capacity and count beyond the decoded samples would let consumers read past the buffers.
    if (sampleCount < 0 || sampleCount > frame->nb_samples) {
        NvError() << "Sample count(" << sampleCount << ") exceeds the samples of AVFrame!";
        return NV_E_INVALID_ARGUMENT;
    }
    AVFrame* clone = av_frame_clone(frame);
    if (!clone) {
        NvError() << "Failed to clone AVFrame!";
        return NV_E_OUT_OF_MEMORY;
    }
    auto* samples = new (std::nothrow)
        CNvFFMpegAudioSamples(clone, sampleFormat, frame->sample_rate, channels, sampleCount, streamTime);
    if (!samples) {
        // As with pictures, the clone has no owner until the object exists.
        av_frame_free(&clone);
        return NV_E_OUT_OF_MEMORY;
    }
    *out = samples;
    return NV_NOERROR;
}
