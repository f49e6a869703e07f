/*
 * Builds FFmpeg frames by hand, or decodes one from a generated clip, and checks what the engine
 * makes of them. Video goes through Wrap or straight to NvCreateFFMpegVideoFrame, which shares the
 * planes of formats the engine can hold and converts the others; the tests then read back planes,
 * format and properties. Audio frames take the same path through NvCreateFFMpegAudioSamples.
 * Expected pixels come from small flat or patterned pictures whose results can be worked out by
 * hand, and refused input must leave the output pointer null.
 */
#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_audio_sample_utils.h"
#include "engine/media/frames/nv_ffmpeg_frames.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"
#include "engine/media/readers/nv_ffmpeg_utils.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mastering_display_metadata.h>
}

#include <cstring>
#include <memory>

namespace {

// av_frame_free wants the address of the pointer so that it can null it; here that is the by-value
// parameter. Freeing also drops the frame's references to its buffers.
struct FrameDeleter
{
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Format and size must be set before av_frame_get_buffer, which derives the planes and pitches
// from them. The default aspect of 0/1 is FFmpeg's way of saying unknown. The pixels are left
// unset, so tests that compare values fill them first.
FramePtr MakeVideoFrame(AVPixelFormat format, int w, int h, AVRational sar = {0, 1})
{
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = w;
    frame->height = h;
    frame->sample_aspect_ratio = sar;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    return frame;
}

// av_frame_get_buffer needs the format, sample count and channel layout in place, so it comes
// last.
FramePtr MakeAudioFrame(AVSampleFormat format, int channels, int samples, int rate = 48000)
{
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->nb_samples = samples;
    frame->sample_rate = rate;
    av_channel_layout_default(&frame->ch_layout, channels);
    // FFmpeg cannot size a buffer for zero channels, so such a frame is returned without one for
    // the refusal test.
    if (channels > 0) {
        EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    }
    return frame;
}

// Passes rotation 0 and no straight-alpha flag; tests that need either call the factory
// themselves. A refused frame shows up as a null pointer, which callers check before using it.
CNvComPtr<INvVideoFrame> Wrap(const AVFrame* frame, bool convert = false, NvResult* result = nullptr)
{
    CNvComPtr<INvVideoFrame> out;
    const NvResult r = NvCreateFFMpegVideoFrame(frame, 0, false, convert, out.ReleaseAndGetAddressOf());
    if (result)
        *result = r;
    return out;
}

SNvRational ParOf(INvVideoFrame* frame)
{
    SNvRational par{};
    frame->GetPixelAspectRatio(&par);
    return par;
}

} // namespace

TEST(FramesFFMpegVideo, WrapsTheDecoderPlanesWithoutCopying)
{
    FramePtr source = MakeVideoFrame(AV_PIX_FMT_YUV420P, 64, 48);
    CNvComPtr<INvVideoFrame> frame = Wrap(source.get());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetPixelFormat(), NV_PIXFMT_YUV420P);
    EXPECT_EQ(frame->GetMemoryLocation(), NV_MEMORY_LOCATION_HOST);
    SNvVideoFramePlanes planes{};
    ASSERT_EQ(frame->GetPlanes(&planes), NV_NOERROR);
    // Goes through all four entries, so the plane that YUV420P lacks must be passed on as null
    // with pitch 0 too.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(planes.planes[i], source->data[i]) << i;
        EXPECT_EQ(planes.pitches[i], source->linesize[i]) << i;
    }
    // The clone shares the decoder's buffer: one more reference, no new buffer.
    EXPECT_EQ(av_buffer_get_ref_count(source->buf[0]), 2);
    // Dropping the source leaves the engine frame with the last reference, so the write below is
    // valid only if the wrapper really holds one.
    source.reset();
    ASSERT_EQ(frame->GetPlanes(&planes), NV_NOERROR);
    planes.planes[0][0] = 1; // still owned by the engine frame
    EXPECT_EQ(frame->GetTexture(), nullptr);
    EXPECT_EQ(frame->GetPlanes(nullptr), NV_E_NULL_POINTER);
}

TEST(FramesFFMpegVideo, WrapsEveryMappedFormatDirectly)
{
    // Each FFmpeg format is paired with the engine's number for it. The J formats share a number
    // with their plain counterparts, since their full range travels as a property instead.
    const std::pair<AVPixelFormat, int32_t> rows[] = {
        {AV_PIX_FMT_YUV420P, 0},      {AV_PIX_FMT_YUVJ420P, 0}, {AV_PIX_FMT_YUYV422, 1},
        {AV_PIX_FMT_YUV422P, 2},      {AV_PIX_FMT_YUVJ422P, 2}, {AV_PIX_FMT_UYVY422, 3},
        {AV_PIX_FMT_NV12, 4},         {AV_PIX_FMT_NV21, 5},     {AV_PIX_FMT_GRAY8, 6},
        {AV_PIX_FMT_RGB24, 7},        {AV_PIX_FMT_BGR24, 8},    {AV_PIX_FMT_ARGB, 9},
        {AV_PIX_FMT_RGBA, 10},        {AV_PIX_FMT_BGRA, 11},    {AV_PIX_FMT_YUV420P10LE, 14},
        {AV_PIX_FMT_YUV422P10LE, 15}, {AV_PIX_FMT_P010LE, 16},
    };
    for (auto [av, nv] : rows) {
        EXPECT_EQ(NvPixelFormatFromAVPixelFormat(av), nv) << av_get_pix_fmt_name(av);
        // Two FFmpeg formats lead to one number here, and the way back can yield only the plain
        // one.
        if (av != AV_PIX_FMT_YUVJ420P && av != AV_PIX_FMT_YUVJ422P) {
            EXPECT_EQ(NvPixelFormatToAVPixelFormat(nv), av) << nv;
        }
        FramePtr source = MakeVideoFrame(av, 6, 4);
        CNvComPtr<INvVideoFrame> frame = Wrap(source.get());
        ASSERT_TRUE(frame) << av_get_pix_fmt_name(av);
        // An unchanged format number shows that the picture was not sent through the conversion to
        // YUV420P or RGBA.
        EXPECT_EQ(frame->GetPixelFormat(), nv);
    }
    // Unmapped formats give -1 in one direction and AV_PIX_FMT_NONE in the other.
    EXPECT_EQ(NvPixelFormatFromAVPixelFormat(AV_PIX_FMT_YUV444P), -1);
    EXPECT_EQ(NvPixelFormatToAVPixelFormat(12), AV_PIX_FMT_NONE);
    EXPECT_EQ(NvPixelFormatToAVPixelFormat(13), AV_PIX_FMT_NONE);
    EXPECT_EQ(NvPixelFormatToAVPixelFormat(17), AV_PIX_FMT_NONE);
}

TEST(FramesFFMpegVideo, PixelAspectRatioDefaults)
{
    struct Row
    {
        int w, h;
        AVRational sar;
        SNvRational expected;
    };
    // An unknown aspect is filled in from the size: 720x576 gives 16/15, 720x486 gives 9/10, and
    // 1920x1080 gives square pixels. A stated aspect is reduced, 8/6 to 4/3, and beats the size,
    // as 64/45 does at 720x576. A negative one counts as unknown.
    const Row rows[] = {
        {720, 576, {0, 1}, {16, 15}}, {720, 486, {0, 1}, {9, 10}},    {1920, 1080, {0, 1}, {1, 1}},
        {1440, 1080, {8, 6}, {4, 3}}, {720, 576, {64, 45}, {64, 45}}, {640, 480, {-1, 1}, {1, 1}},
    };
    for (const Row& r : rows) {
        FramePtr source = MakeVideoFrame(AV_PIX_FMT_YUV420P, r.w, r.h, r.sar);
        CNvComPtr<INvVideoFrame> frame = Wrap(source.get());
        ASSERT_TRUE(frame);
        const SNvRational par = ParOf(frame.Get());
        EXPECT_EQ(par.num, r.expected.num) << r.w << "x" << r.h;
        EXPECT_EQ(par.den, r.expected.den) << r.w << "x" << r.h;
        SNvImagePosition position{};
        frame->GetImagePosition(&position);
        EXPECT_EQ(position, (SNvImagePosition{r.w, r.h, 0, 0}));
    }
}

TEST(FramesFFMpegVideo, ColourProperties)
{
    // No range is set on this frame, so the full-range property has to come from the J pixel
    // format itself.
    FramePtr jpeg = MakeVideoFrame(AV_PIX_FMT_YUVJ420P, 8, 8);
    CNvComPtr<INvVideoFrame> frame = Wrap(jpeg.get());
    EXPECT_EQ(frame->GetPixelFormat(), 0);
    EXPECT_TRUE(frame->GetProperty("full-range-yuv").ToBool());
    EXPECT_EQ(frame->GetProperty("yuv-color-matrix").ToInt(), 0);
    // Properties that do not apply are absent, not zero, hence the test of IsValid.
    EXPECT_FALSE(frame->GetProperty("color-transfer-characteristic").IsValid());
    EXPECT_FALSE(frame->GetProperty("hdr-info").IsValid());
    EXPECT_FALSE(frame->GetProperty("non-premul").IsValid());

    FramePtr sdr = MakeVideoFrame(AV_PIX_FMT_YUV420P, 8, 8);
    // SMPTE 170M uses the BT.601 matrix, which the engine numbers 1. Limited range is expressed by
    // leaving the range property out.
    sdr->colorspace = AVCOL_SPC_SMPTE170M;
    sdr->color_range = AVCOL_RANGE_MPEG;
    frame = Wrap(sdr.get());
    EXPECT_EQ(frame->GetProperty("yuv-color-matrix").ToInt(), 1);
    EXPECT_FALSE(frame->GetProperty("full-range-yuv").IsValid());
    EXPECT_FALSE(frame->GetProperty("hdr-info").IsValid());

    FramePtr rgba = MakeVideoFrame(AV_PIX_FMT_RGBA, 8, 8);
    rgba->color_range = AVCOL_RANGE_JPEG;
    // The 2 is the display rotation and the true marks the alpha as straight; both are read back
    // below.
    ASSERT_EQ(NvCreateFFMpegVideoFrame(rgba.get(), 2, true, false, frame.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    EXPECT_TRUE(frame->GetProperty("non-premul").ToBool());
    EXPECT_TRUE(frame->GetProperty("full-range-yuv").ToBool());
    EXPECT_EQ(frame->GetDisplayRotation(), 2);

    // HLG without side data: the default luminances.
    FramePtr hlg = MakeVideoFrame(AV_PIX_FMT_YUV420P10LE, 8, 8);
    hlg->color_trc = AVCOL_TRC_ARIB_STD_B67;
    hlg->colorspace = AVCOL_SPC_BT2020_NCL;
    frame = Wrap(hlg.get());
    // The transfer is 2 for HLG here and 1 for PQ further down.
    EXPECT_EQ(frame->GetProperty("color-transfer-characteristic").ToInt(), 2);
    EXPECT_EQ(frame->GetProperty("yuv-color-matrix").ToInt(), 2);
    // The property holds two raw 4-byte floats, hence the size of 8. They are copied out with
    // memcpy because a byte array need not be aligned for float access.
    QByteArray info = frame->GetProperty("hdr-info").ToByteArray();
    ASSERT_EQ(info.size(), 8);
    float values[2];
    std::memcpy(values, info.constData(), 8);
    EXPECT_FLOAT_EQ(values[0], 1000.0f);
    EXPECT_FLOAT_EQ(values[1], 1000.0f);

    // PQ with mastering display and content light side data (the later entry wins).
    FramePtr pq = MakeVideoFrame(AV_PIX_FMT_YUV420P10LE, 8, 8);
    pq->color_trc = AVCOL_TRC_SMPTE2084;
    AVMasteringDisplayMetadata* mastering = av_mastering_display_metadata_create_side_data(pq.get());
    // FFmpeg treats the luminance fields as meaningful only when this flag is set.
    mastering->has_luminance = 1;
    mastering->max_luminance = AVRational{40005, 10}; // 4000.5 → 4000
    AVContentLightMetadata* light = av_content_light_metadata_create_side_data(pq.get());
    light->MaxCLL = 812;
    frame = Wrap(pq.get());
    EXPECT_EQ(frame->GetProperty("color-transfer-characteristic").ToInt(), 1);
    info = frame->GetProperty("hdr-info").ToByteArray();
    ASSERT_EQ(info.size(), 8);
    std::memcpy(values, info.constData(), 8);
    // The first float comes from the mastering display's peak, the second from MaxCLL.
    EXPECT_FLOAT_EQ(values[0], 4000.0f);
    EXPECT_FLOAT_EQ(values[1], 812.0f);
}

TEST(FramesFFMpegVideo, RefusesUnusableFramesWithTheirMessages)
{
    vantrel::test::CapturedStderr captured;
    INvVideoFrame* out = nullptr;
    EXPECT_EQ(NvCreateFFMpegVideoFrame(nullptr, 0, false, false, &out), NV_E_NULL_POINTER);
    // The size is valid, so the format alone can cause the refusal. AV_PIX_FMT_NONE is the -1 seen
    // in the message.
    FramePtr none(av_frame_alloc());
    none->format = AV_PIX_FMT_NONE;
    none->width = 4;
    none->height = 4;
    EXPECT_EQ(NvCreateFFMpegVideoFrame(none.get(), 0, false, false, &out), NV_E_INVALID_ARGUMENT);
    EXPECT_TRUE(captured.Take().contains("Pixel format(-1) of AVFrame is not supported!"));
    // The reverse case: a good format with the zero size that av_frame_alloc leaves.
    FramePtr empty(av_frame_alloc());
    empty->format = AV_PIX_FMT_YUV420P;
    EXPECT_EQ(NvCreateFFMpegVideoFrame(empty.get(), 0, false, false, &out), NV_E_INVALID_ARGUMENT);
    EXPECT_TRUE(captured.Take().contains("Invalid AVFrame size!"));
    EXPECT_EQ(out, nullptr);
}

TEST(FramesFFMpegVideo, UnmappedFormatsAreConvertedToYuv420P)
{
    // YUV444P goes through swscale with point sampling: a flat picture stays flat.
    FramePtr source = MakeVideoFrame(AV_PIX_FMT_YUV444P, 10, 6, AVRational{2, 1});
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 6; ++y)
            std::memset(source->data[p] + y * source->linesize[p], 50 + 40 * p, 10);
    CNvComPtr<INvVideoFrame> frame = Wrap(source.get());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetPixelFormat(), NV_PIXFMT_YUV420P);
    EXPECT_EQ(ParOf(frame.Get()).num, 2);
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    // Pitches are rounded up to a multiple of 4: 10 luma bytes take 12, and the 5 chroma bytes
    // take 8.
    EXPECT_EQ(planes.pitches[0], 12);
    EXPECT_EQ(planes.pitches[1], 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(planes.planes[0]) % 64, 0u);
    // Reads the last luma sample, row 5 and column 9, then the last of the 5x3 chroma samples. The
    // fill was 50 + 40 × plane, so 50, 90 and 130 are expected.
    EXPECT_EQ(planes.planes[0][5 * 12 + 9], 50);
    EXPECT_EQ(planes.planes[1][2 * 8 + 4], 90);
    EXPECT_EQ(planes.planes[2][0], 130);
}

TEST(FramesFFMpegVideo, Yuv411RowsAreAveragedAndSamplesDoubled)
{
    // The odd height leaves a last chroma row without a partner, and width 8 gives 4:1:1 just 2
    // chroma samples a row where 4:2:0 needs 4.
    const int w = 8, h = 5;
    FramePtr source = MakeVideoFrame(AV_PIX_FMT_YUV411P, w, h);
    // Each sample encodes its plane, row and column, so a misplaced one shows. The largest, 200 +
    // 40 + 1 = 241, still fits in a byte.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            source->data[0][y * source->linesize[0] + x] = uint8_t(y * 10 + x);
        for (int p = 1; p < 3; ++p)
            for (int x = 0; x < 2; ++x)
                source->data[p][y * source->linesize[p] + x] = uint8_t(p * 100 + y * 10 + x);
    }
    CNvComPtr<INvVideoFrame> frame = Wrap(source.get());
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->GetPixelFormat(), NV_PIXFMT_YUV420P);
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(planes.planes[0][y * planes.pitches[0] + x], y * 10 + x);
    for (int p = 1; p < 3; ++p) {
        const uint8_t* c = planes.planes[p];
        const int pitch = planes.pitches[p];
        // Row 0 from source rows 0–1, row 1 from rows 2–3, row 2 is row 4 alone.
        const int rows[3] = {(p * 100 + 0 + p * 100 + 10) / 2, (p * 100 + 20 + p * 100 + 30) / 2,
                             p * 100 + 40};
        for (int r = 0; r < 3; ++r) {
            // For plane 1, row 0 averages 100 and 110 to 105, which fills columns 0 and 1. The
            // next source sample is one higher, so columns 2 and 3 hold 106.
            EXPECT_EQ(c[r * pitch + 0], rows[r]) << "plane " << p << " row " << r;
            EXPECT_EQ(c[r * pitch + 1], rows[r]);
            EXPECT_EQ(c[r * pitch + 2], rows[r] + 1);
            EXPECT_EQ(c[r * pitch + 3], rows[r] + 1);
        }
    }
}

TEST(FramesFFMpegVideo, HighBitDepthStaysUnlessConversionIsAsked)
{
    // Uses the largest 10-bit value: 1023 / 4 is 255.75, and rounding that up to 256 would wrap to
    // 0 in a byte. The chroma planes are 3x2 for this 6x4 picture.
    FramePtr source = MakeVideoFrame(AV_PIX_FMT_YUV420P10LE, 6, 4);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p ? 2 : 4); ++y)
            for (int x = 0; x < (p ? 3 : 6); ++x)
                reinterpret_cast<uint16_t*>(source->data[p] + y * source->linesize[p])[x] = 1023;
    CNvComPtr<INvVideoFrame> frame = Wrap(source.get(), false);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetPixelFormat(), NV_PIXFMT_YUV420P10);
    // The same source is wrapped again, so the convert argument alone accounts for the new format.
    frame = Wrap(source.get(), true);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetPixelFormat(), NV_PIXFMT_YUV420P);
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    EXPECT_EQ(planes.planes[0][0], 255);
    EXPECT_EQ(planes.planes[1][2], 255);
}

TEST(FramesFFMpegAudio, WrapsPlanesAndCounts)
{
    // Planar audio keeps one plane for each channel, so three entries are filled and the fourth
    // must be null.
    FramePtr planar = MakeAudioFrame(AV_SAMPLE_FMT_FLTP, 3, 100);
    CNvComPtr<INvAudioSamples> samples;
    ASSERT_EQ(NvCreateFFMpegAudioSamples(planar.get(), 100, 5000, samples.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    EXPECT_EQ(samples->GetSampleFormat(), NV_SAMPLEFMT_FLTP);
    EXPECT_EQ(samples->GetSampleRate(), 48000);
    EXPECT_EQ(samples->GetChannelCount(), 3);
    EXPECT_EQ(samples->GetMaxSampleCount(), 100);
    EXPECT_EQ(samples->GetActualSampleCount(), 100);
    EXPECT_EQ(samples->GetStreamTime(), 5000);
    SNvAudioSamplesPlanes planes{};
    ASSERT_EQ(samples->GetPlanes(&planes), NV_NOERROR);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(planes.planes[i], planar->data[i]);
    EXPECT_EQ(planes.planes[3], nullptr);
    // FFmpeg sets only linesize[0] for audio, and it holds the size of every plane.
    EXPECT_EQ(planes.planeSize, planar->linesize[0]);

    FramePtr packed = MakeAudioFrame(AV_SAMPLE_FMT_S16, 2, 64);
    ASSERT_EQ(NvCreateFFMpegAudioSamples(packed.get(), 64, 0, samples.ReleaseAndGetAddressOf()), NV_NOERROR);
    ASSERT_EQ(samples->GetPlanes(&planes), NV_NOERROR);
    EXPECT_EQ(planes.planes[0], packed->data[0]);
    // Packed stereo interleaves both channels in one plane. The description still held the planar
    // pointers, so the null shows that GetPlanes overwrites unused entries.
    EXPECT_EQ(planes.planes[1], nullptr);
}

TEST(FramesFFMpegAudio, RefusesUnusableFrames)
{
    vantrel::test::CapturedStderr captured;
    INvAudioSamples* out = nullptr;
    FramePtr noChannels = MakeAudioFrame(AV_SAMPLE_FMT_S16, 0, 16);
    EXPECT_EQ(NvCreateFFMpegAudioSamples(noChannels.get(), 16, 0, &out), NV_E_INVALID_ARGUMENT);
    EXPECT_TRUE(captured.Take().contains("Invalid AVFrame!"));

    // FFmpeg can allocate 64-bit integer samples, but the engine has no number for them, so the
    // format check is what refuses this frame.
    FramePtr unknown = MakeAudioFrame(AV_SAMPLE_FMT_S64, 2, 16);
    EXPECT_EQ(NvCreateFFMpegAudioSamples(unknown.get(), 16, 0, &out), NV_E_INVALID_ARGUMENT);
    EXPECT_TRUE(captured.Take().contains("Sample format(" + QByteArray::number(AV_SAMPLE_FMT_S64) +
                                         ") of AVFrame is not supported!"));

    // Nine planar channels would not fit the 8-entry plane description.
    FramePtr nine = MakeAudioFrame(AV_SAMPLE_FMT_FLTP, 9, 16);
    EXPECT_EQ(NvCreateFFMpegAudioSamples(nine.get(), 16, 0, &out), NV_E_INVALID_ARGUMENT);
    // Eight planar channels are the upper limit and must still be accepted.
    FramePtr eight = MakeAudioFrame(AV_SAMPLE_FMT_FLTP, 8, 16);
    CNvComPtr<INvAudioSamples> ok;
    EXPECT_EQ(NvCreateFFMpegAudioSamples(eight.get(), 16, 0, ok.ReleaseAndGetAddressOf()), NV_NOERROR);

    // A count beyond the decoded samples would let readers run past the buffers.
    EXPECT_EQ(NvCreateFFMpegAudioSamples(eight.get(), 17, 0, &out), NV_E_INVALID_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(NvCreateFFMpegAudioSamples(nullptr, 1, 0, &out), NV_E_NULL_POINTER);
}

TEST(FramesFFMpegAudio, SampleFormatMap)
{
    // The engine's numbers for sample formats 0 to 9 equal FFmpeg's. S64 follows directly after
    // them and must not slip through as 10.
    for (int f = 0; f < 10; ++f)
        EXPECT_EQ(NvSampleFormatFromAVSampleFormat(AVSampleFormat(f)), f);
    EXPECT_EQ(NvSampleFormatFromAVSampleFormat(AV_SAMPLE_FMT_S64), -1);
    EXPECT_EQ(NvSampleFormatFromAVSampleFormat(AV_SAMPLE_FMT_NONE), -1);
}

TEST(FramesFFMpegVideo, Yuv422P10BecomesYuv420PWithAveragedChroma)
{
    // Three rows make two chroma rows: the first averages source rows 0 and 1, the second has row
    // 2 alone. The luma of 400 becomes 400 / 4 = 100.
    FramePtr source = MakeVideoFrame(AV_PIX_FMT_YUV422P10LE, 4, 3);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < (p ? 2 : 4); ++x)
                reinterpret_cast<uint16_t*>(source->data[p] + y * source->linesize[p])[x] =
                    p == 0 ? 400
                           : (y == 0   ? 1023
                              : y == 1 ? 1021
                                       : 40);
    CNvComPtr<INvVideoFrame> frame = Wrap(source.get(), true);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetPixelFormat(), NV_PIXFMT_YUV420P);
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    EXPECT_EQ(planes.planes[0][2 * planes.pitches[0] + 3], 100);
    // Dividing the sum by 8 averages two samples and drops two bits in one step. 2044 / 8 is
    // 255.5, which must be cut to 255, as 256 would wrap to 0.
    EXPECT_EQ(planes.planes[1][0], 255);                    // (1023 + 1021) / 8
    EXPECT_EQ(planes.planes[2][planes.pitches[2] + 1], 10); // the odd last row alone: 40 / 4
}

TEST(FramesFFMpegVideo, DecodedHlgPicturesKeepTheirPlanesAndCarryTheTransfer)
{
    QString error;
    const QString path = vantrel::test::MediaFixture(
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-frames:v", "2", "-c:v", "libx265",
         "-x265-params", "log-level=none", "-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020",
         "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"},
        QStringLiteral("frames_hlg.mp4"), &error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    AVFormatContext* demuxer = nullptr;
    ASSERT_EQ(avformat_open_input(&demuxer, path.toUtf8().constData(), nullptr, nullptr), 0);
    const AVCodecParameters* parameters = demuxer->streams[0]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(context, parameters);
    ASSERT_EQ(avcodec_open2(context, decoder, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    FramePtr decoded(av_frame_alloc());
    bool got = false;
    // Packets are fed until the first picture comes out. A failed receive usually means that the
    // decoder wants more input, so the loop carries on.
    while (!got && av_read_frame(demuxer, packet) >= 0) {
        avcodec_send_packet(context, packet);
        // The reader's reference is released after each send, because av_read_frame fills the same
        // packet again.
        av_packet_unref(packet);
        got = avcodec_receive_frame(context, decoded.get()) == 0;
    }
    // With just two pictures in the clip the decoder may still be holding them when the file ends.
    // A null packet starts draining, which makes it give them up.
    if (!got) {
        avcodec_send_packet(context, nullptr);
        got = avcodec_receive_frame(context, decoded.get()) == 0;
    }
    // The decoder can be closed before the picture is used because the decoded frame holds its own
    // buffer references. Checking got only after this cleanup keeps a failure from leaking the
    // contexts.
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&demuxer);
    ASSERT_TRUE(got);

    CNvComPtr<INvVideoFrame> frame = Wrap(decoded.get());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetPixelFormat(), NV_PIXFMT_YUV420P10);
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    // Equal pointers show that the 10-bit picture was shared, not copied.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(planes.planes[i], decoded->data[i]);
    EXPECT_EQ(frame->GetProperty("color-transfer-characteristic").ToInt(), 2);
    EXPECT_EQ(frame->GetProperty("yuv-color-matrix").ToInt(), 2);
    EXPECT_EQ(frame->GetProperty("hdr-info").ToByteArray().size(), 8);
}

namespace {

// Y'CbCr of an 8-bit R'G'B' colour by the matrix (engine codes: 0 BT.709, 1 BT.601, 2 BT.2020) and
// range, computed from the standards' luma weights.
void ExpectedYuv(int r, int g, int b, int matrix, bool full, double out[3])
{
    // Only the red and blue weights are needed; green takes what is left of 1.
    const double kr = matrix == 1 ? 0.299 : matrix == 2 ? 0.2627 : 0.2126;
    const double kb = matrix == 1 ? 0.114 : matrix == 2 ? 0.0593 : 0.0722;
    const double y = (kr * r + (1.0 - kr - kb) * g + kb * b) / 255.0;
    // The divisor scales the difference to -0.5 to 0.5: pure blue has B' - Y' = 1 - kb, which
    // comes out as exactly 0.5.
    const double cb = (b / 255.0 - y) / (2.0 * (1.0 - kb));
    const double cr = (r / 255.0 - y) / (2.0 * (1.0 - kr));
    // Limited range puts luma on 16 to 235 and chroma on 16 to 240; full range stretches both over
    // 255 steps. Chroma is centred on 128 either way.
    out[0] = full ? 255.0 * y : 16.0 + 219.0 * y;
    out[1] = 128.0 + (full ? 255.0 : 224.0) * cb;
    out[2] = 128.0 + (full ? 255.0 : 224.0) * cr;
}

// Sets every visible sample of one plane to a value and leaves the row padding alone. It writes
// one byte for each column, so it fits 8-bit planar formats.
void FillPlane(AVFrame* frame, int plane, int value)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    // Planes 1 and 2 are subsampled only in YUV; in planar RGB they are full-size colours, and a
    // plane 3 with alpha is full size too.
    const bool chroma = (plane == 1 || plane == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
    // The shifts round up for odd sizes. A 16x8 picture in 4:4:0 has 4 chroma rows of 16 samples,
    // since only its height is halved.
    const int rows = chroma ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h) : frame->height;
    const int columns = chroma ? AV_CEIL_RSHIFT(frame->width, desc->log2_chroma_w) : frame->width;
    for (int y = 0; y < rows; ++y)
        std::memset(frame->data[plane] + y * frame->linesize[plane], value, size_t(columns));
}

} // namespace

// Pictures of formats the engine does not hold go through swscale. The values written and the
// colour properties must agree: YUV keeps its matrix and range, RGB is written as full-range BT.709,
// pictures with alpha become straight RGBA with their alpha.
TEST(FramesFFMpegVideo, ConvertedPicturesAreLabelledWithWhatWasWritten)
{
    struct Row
    {
        const char* name;
        AVPixelFormat format;
        AVColorSpace colorspace;
        AVColorRange range;
        int planes[4]; // plane values in the format's own plane order
        int32_t outFormat;
        int32_t matrix; // expected "yuv-color-matrix"
        bool fullRange; // expected "full-range-yuv"
        double want[4]; // Y, Cb, Cr of the result, or R, G, B, A for RGBA
    };
    // For R'G'B' 200, 100, 50 this gives about 117.65, 91.54 and 180.29, which both rows without
    // alpha expect.
    double red709Full[3];
    ExpectedYuv(200, 100, 50, 0, true, red709Full);
    // The pictures are flat, so resampling chroma cannot change a value and the YUV rows without
    // alpha expect their input back. An unspecified matrix is labelled 0, and an unspecified range
    // follows the format: full for YUVJ444P, limited for plain YUV.
    const Row rows[] = {
        {"full-range 4:4:4 white (MJPEG)",
         AV_PIX_FMT_YUVJ444P,
         AVCOL_SPC_BT470BG,
         AVCOL_RANGE_UNSPECIFIED,
         {255, 128, 128, 0},
         NV_PIXFMT_YUV420P,
         1,
         true,
         {255, 128, 128, 0}},
        {"full-range BT.601 4:4:4",
         AV_PIX_FMT_YUV444P,
         AVCOL_SPC_SMPTE170M,
         AVCOL_RANGE_JPEG,
         {250, 60, 200, 0},
         NV_PIXFMT_YUV420P,
         1,
         true,
         {250, 60, 200, 0}},
        {"limited BT.2020 4:4:4",
         AV_PIX_FMT_YUV444P,
         AVCOL_SPC_BT2020_NCL,
         AVCOL_RANGE_MPEG,
         {50, 90, 130, 0},
         NV_PIXFMT_YUV420P,
         2,
         false,
         {50, 90, 130, 0}},
        {"limited 4:4:0",
         AV_PIX_FMT_YUV440P,
         AVCOL_SPC_UNSPECIFIED,
         AVCOL_RANGE_UNSPECIFIED,
         {235, 100, 150, 0},
         NV_PIXFMT_YUV420P,
         0,
         false,
         {235, 100, 150, 0}},
        // Planar RGB stores G, B, R.
        {"RGB",
         AV_PIX_FMT_GBRP,
         AVCOL_SPC_RGB,
         AVCOL_RANGE_UNSPECIFIED,
         {100, 50, 200, 0},
         NV_PIXFMT_YUV420P,
         0,
         true,
         {red709Full[0], red709Full[1], red709Full[2], 0}},
        {"RGB marked full range",
         AV_PIX_FMT_GBRP,
         AVCOL_SPC_RGB,
         AVCOL_RANGE_JPEG,
         {100, 50, 200, 0},
         NV_PIXFMT_YUV420P,
         0,
         true,
         {red709Full[0], red709Full[1], red709Full[2], 0}},
        {"RGB with alpha",
         AV_PIX_FMT_GBRAP,
         AVCOL_SPC_RGB,
         AVCOL_RANGE_UNSPECIFIED,
         {100, 50, 200, 128},
         NV_PIXFMT_RGBA,
         0,
         true,
         {200, 100, 50, 128}},
        // Limited-range grey 126 is R'G'B' (126 - 16) × 255 / 219 = 128.1.
        {"YUV with alpha",
         AV_PIX_FMT_YUVA444P,
         AVCOL_SPC_BT709,
         AVCOL_RANGE_MPEG,
         {126, 128, 128, 64},
         NV_PIXFMT_RGBA,
         0,
         true,
         {128.1, 128.1, 128.1, 64}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FramePtr source = MakeVideoFrame(row.format, 16, 8);
        source->colorspace = row.colorspace;
        source->color_range = row.range;
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(row.format);
        // These formats keep each component in a plane of its own, so the component count is also
        // the plane count. The fourth table value is ignored when there is no alpha.
        for (int p = 0; p < desc->nb_components; ++p)
            FillPlane(source.get(), p, row.planes[p]);
        // Alpha is declared straight exactly when the format has it, and the same flag is expected
        // back as the property.
        const bool alpha = (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
        CNvComPtr<INvVideoFrame> frame;
        ASSERT_EQ(NvCreateFFMpegVideoFrame(source.get(), 0, alpha, false, frame.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        ASSERT_EQ(frame->GetPixelFormat(), row.outFormat);
        EXPECT_EQ(frame->GetProperty("yuv-color-matrix").ToInt(), row.matrix);
        EXPECT_EQ(frame->GetProperty("full-range-yuv").ToBool(), row.fullRange);
        EXPECT_EQ(frame->GetProperty("non-premul").ToBool(), alpha);
        SNvVideoFramePlanes planes{};
        ASSERT_EQ(frame->GetPlanes(&planes), NV_NOERROR);
        if (row.outFormat == NV_PIXFMT_RGBA) {
            // Row 3, column 5, at 4 bytes a pixel. A point away from the edges also checks that
            // the pitch is right.
            const uint8_t* pixel = planes.planes[0] + 3 * planes.pitches[0] + 4 * 5;
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(pixel[c], row.want[c], 1.0) << "component " << c;
        } else {
            // The tolerance of 1 allows for rounding in the conversion. Chroma is read at row 1,
            // column 2, the sample that covers luma row 3, column 5 at half size.
            EXPECT_NEAR(planes.planes[0][3 * planes.pitches[0] + 5], row.want[0], 1.0) << "Y";
            EXPECT_NEAR(planes.planes[1][1 * planes.pitches[1] + 2], row.want[1], 1.0) << "Cb";
            EXPECT_NEAR(planes.planes[2][1 * planes.pitches[2] + 2], row.want[2], 1.0) << "Cr";
        }
    }
}
