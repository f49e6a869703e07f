// The colour of an export: colour-bar clips exported through a streaming context's compile
// operation with the engine's real components come back, decoded with FFmpeg as the exported
// stream's own tags say, within 2/255 per channel of the source decoded as the engine reads it, and
// the stream states the matrix, range, primaries and transfer its pictures were written with. A
// stream without tags is read by every FFmpeg-based player as BT.601: BT.709 pictures then shift
// (a 253 in the red of magenta comes back as 233).

#include "engine/effects/nv_gpu_positioner.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/pipeline/nv_streaming_video_processor.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/engine/streaming/context_fixture.h"
#include "tests/engine/streaming/decoded_planes.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/hdr_reference.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace vantrel::test;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 30;
constexpr int kBars = 8;                // pal75bars and pal100bars: eight bars of equal width
constexpr int kSampled[] = {0, 14, 29}; // the pictures compared: first, middle and last

// The colour description of a stream as its codec parameters give it.
struct SColourTags
{
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
};

struct SDecoded
{
    SColourTags tags;
    // One entry per picture: packed RGB24 of kWidth x kHeight for the sampled ones, empty for others.
    std::vector<std::vector<uint8_t>> pictures;
};

// Luma weights of a matrix; an unspecified one is BT.601, as FFmpeg-based players take it.
void LumaWeights(AVColorSpace matrix, double* kr, double* kb)
{
    switch (matrix) {
    case AVCOL_SPC_BT709:
        *kr = 0.2126, *kb = 0.0722;
        break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        *kr = 0.2627, *kb = 0.0593;
        break;
    default:
        *kr = 0.299, *kb = 0.114;
        break;
    }
}

// One 8-bit 4:2:0 picture as packed 8-bit RGB, each pixel from its own luma and its chroma sample,
// in exact arithmetic (swscale's fixed-point paths are off by up to two levels themselves).
std::vector<uint8_t> ToRgb(const AVFrame* frame, AVColorSpace matrix, bool fullRange)
{
    double kr = 0, kb = 0;
    LumaWeights(matrix, &kr, &kb);
    const double kg = 1.0 - kr - kb;
    const double lumaScale = fullRange ? 1.0 : 255.0 / 219.0, lumaZero = fullRange ? 0.0 : 16.0;
    const double chromaScale = fullRange ? 1.0 : 255.0 / 224.0;
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const double luma = (frame->data[0][y * frame->linesize[0] + x] - lumaZero) * lumaScale;
            const double u = (frame->data[1][(y / 2) * frame->linesize[1] + x / 2] - 128.0) * chromaScale;
            const double v = (frame->data[2][(y / 2) * frame->linesize[2] + x / 2] - 128.0) * chromaScale;
            const double r = luma + 2.0 * (1.0 - kr) * v;
            const double b = luma + 2.0 * (1.0 - kb) * u;
            const double g = (luma - kr * r - kb * b) / kg;
            uint8_t* out = &rgb[(size_t(y) * kWidth + size_t(x)) * 3];
            const double values[3] = {r, g, b};
            for (int c = 0; c < 3; ++c)
                out[c] = uint8_t(std::lround(std::clamp(values[c], 0.0, 255.0)));
        }
    }
    return rgb;
}

// Every picture of the file's video stream, decoded by FFmpeg, as 8-bit RGB converted with the
// given matrix and range, or with the stream's own tags when none is given (no tags: limited-range
// BT.601, as FFmpeg-based players read an untagged stream).
SDecoded DecodeRgb(const QString& path, AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED,
                   AVColorRange range = AVCOL_RANGE_UNSPECIFIED)
{
    SDecoded decoded;
    DecodeVideoPictures(
        path,
        [&](const AVFrame* frame) {
            const AVColorSpace useMatrix = matrix != AVCOL_SPC_UNSPECIFIED ? matrix : decoded.tags.matrix;
            const AVColorRange useRange = range != AVCOL_RANGE_UNSPECIFIED ? range : decoded.tags.range;
            const bool planar420 = frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
            if (!planar420 || frame->width != kWidth || frame->height != kHeight)
                return;
            const bool wanted = std::find(std::begin(kSampled), std::end(kSampled), int(decoded.pictures.size())) !=
                                std::end(kSampled);
            decoded.pictures.push_back(wanted ? ToRgb(frame, useMatrix, useRange == AVCOL_RANGE_JPEG)
                                              : std::vector<uint8_t>());
        },
        [&](const AVCodecParameters* parameters) {
            decoded.tags = {parameters->color_range, parameters->color_space, parameters->color_primaries,
                            parameters->color_trc};
        });
    return decoded;
}

// The bars in lavfi's own RGB, converted to YUV by the fixture's encode as the case says.
QString BarClip(const char* bars, const QStringList& colour, const QString& name)
{
    const QString source = QStringLiteral("%1=size=%2x%3:rate=%4:duration=1")
                               .arg(QLatin1String(bars))
                               .arg(kWidth)
                               .arg(kHeight)
                               .arg(kFps);
    return RequiredMediaFixture(QStringList{"-f", "lavfi", "-i", source} + colour +
                                    QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-crf", "18", "-g",
                                                "30", "-pix_fmt", "yuv420p"},
                                name);
}

// One streaming context with the engine's real components, exporting timelines of one clip each.
class ClipExporter
{
public:
    ClipExporter()
    {
        NvSetStreamingComponentFactory(nullptr);
        m_context = CNvStreamingContext::Init(nullptr, 0);
        if (m_context)
            m_context->SetCallback(&m_app);
    }
    ~ClipExporter()
    {
        if (m_context)
            CNvStreamingContext::Close();
    }
    ClipExporter(const ClipExporter&) = delete;
    ClipExporter& operator=(const ClipExporter&) = delete;

    // The clip at its own size, exported whole to H.264 MP4 with the given settings (the
    // defaults without): the path of the file, or empty when the export did not complete. With
    // `preview`, the timeline's picture at 0.5 s as the player shows it, grabbed before the export.
    QString Export(const QString& clip, const QString& name,
                   const CNvMap<CNvString, CNvVariant>& settings = CNvMap<CNvString, CNvVariant>(),
                   const std::function<bool(CNvProjVideoClip*)>& decorate = nullptr, QImage* preview = nullptr,
                   const QString& under = QString())
    {
        if (!m_context)
            return {};
        m_log.Clear();
        QString path;
        CNvProjTimeline* timeline = nullptr;
        if (!m_context->CreateTimeline(SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, m_hdrMode},
                                       SNvRational{kFps, 1}, SNvAudioResolution{48000, 0, 2}, &timeline, 0) ||
            !timeline)
            return {};
        m_app.names[timeline] = "t";
        // A clip under it fills a track of its own below.
        CNvProjVideoTrack* lower = nullptr;
        CNvComPtr<CNvProjClip> underHeld;
        if (!under.isEmpty()) {
            timeline->AppendVideoTrack(&lower);
            CNvProjClip* added = nullptr;
            if (!lower || lower->AppendClip(under, &added) != 0)
                return {};
            underHeld = CNvComPtr<CNvProjClip>::Adopt(added);
        }
        CNvProjVideoTrack* track = nullptr;
        timeline->AppendVideoTrack(&track);
        CNvProjClip* added = nullptr;
        const bool appended = track && track->AppendClip(clip, &added) == 0;
        const auto held = CNvComPtr<CNvProjClip>::Adopt(added);
        if (appended && (!decorate || decorate(dynamic_cast<CNvProjVideoClip*>(held.Get())))) {
            if (preview)
                *preview = m_context->GrabImageFromTimeline(timeline, 500000, 1, 1, 0).convertToFormat(QImage::Format_ARGB32);
            const QString out = MakeTempDir("export-colour") + "/" + name;
            if (m_context->CompileTimeline(timeline, 0, 1000000, out, 0, 0, 1.0f, settings, 0) &&
                PumpEventsUntil([&] { return m_log.Count("app OnCompileFinished") > 0; }) &&
                m_log.With("app OnCompileFinished") ==
                    std::vector<std::string>{"app OnCompileFinished t 0 0 0 0"})
                path = out;
        }
        if (track)
            track->Release();
        if (lower)
            lower->Release();
        m_context->RemoveTimeline(timeline);
        m_app.names.erase(timeline);
        timeline->Release();
        return path;
    }

    // The HDR mode of the timelines made from now on (0 none, as the defaults).
    void SetTimelineHdrMode(int32_t mode) { m_hdrMode = mode; }

private:
    CallLog m_log;
    RecordingAppCallback m_app{&m_log};
    CNvStreamingContext* m_context = nullptr;
    int32_t m_hdrMode = 0;
};

struct SBarCase
{
    const char* name;
    const char* bars;
    QStringList colour;     // the fixture's conversion from the bars' RGB and its tags
    AVColorSpace readAs;    // how the engine reads the source: its tags, or its default without
    AVColorRange readRange; // (unspecified: the tags)
};

} // namespace

TEST(ExportColour, BarsComeBackWithinTwoLevelsAndTheStreamSaysHowToReadThem)
{
    VANTREL_REQUIRE_GL();
    auto words = [](const char* text) { return QString::fromLatin1(text).split(' '); };
    const QStringList bt709Tv = words("-vf scale=out_color_matrix=bt709:out_range=tv -color_range tv "
                                      "-colorspace bt709 -color_primaries bt709 -color_trc bt709");
    const SBarCase cases[] = {
        {"75% bars, BT.709 limited", "pal75bars", bt709Tv, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED},
        {"100% bars, BT.709 limited", "pal100bars", bt709Tv, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED},
        {"100% bars, BT.601 limited", "pal100bars",
         words("-vf scale=out_color_matrix=bt601:out_range=tv -color_range tv -colorspace smpte170m "
               "-color_primaries smpte170m -color_trc smpte170m"),
         AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED},
        {"100% bars, BT.709 full range", "pal100bars",
         words("-vf scale=out_color_matrix=bt709:out_range=pc -color_range pc -colorspace bt709 "
               "-color_primaries bt709 -color_trc bt709"),
         AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED},
        // Without tags the engine takes a picture for limited-range BT.709, whatever its size.
        {"75% bars without tags", "pal75bars", words("-vf scale=out_color_matrix=bt709:out_range=tv"),
         AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
    };
    // Near-lossless pictures: the two levels are the engine's conversion, not x264's quantiser (at
    // its default quality a saturated bar comes back up to four levels off in one channel, and by
    // how much depends on what else the pictures hold).
    CNvMap<CNvString, CNvVariant> nearLossless;
    nearLossless.insert(QStringLiteral("software-encoder-crf"), CNvVariant(int32_t(1)));
    ClipExporter exporter;
    int n = 0;
    for (const SBarCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString clip = BarClip(c.bars, c.colour, QStringLiteral("export_colour_%1.mp4").arg(n));
        ASSERT_FALSE(clip.isEmpty());
        const QString exported = exporter.Export(clip, QStringLiteral("bars%1.mp4").arg(n++), nearLossless);
        ASSERT_FALSE(exported.isEmpty()) << "the export did not complete";

        const SDecoded source = DecodeRgb(clip, c.readAs, c.readRange);
        if (c.readAs != AVCOL_SPC_UNSPECIFIED) {
            ASSERT_EQ(source.tags.matrix, AVCOL_SPC_UNSPECIFIED) << "the fixture has no tags";
        }
        const SDecoded out = DecodeRgb(exported);
        // What the export's conversion writes: limited-range BT.709 throughout.
        EXPECT_EQ(out.tags.matrix, AVCOL_SPC_BT709);
        EXPECT_EQ(out.tags.range, AVCOL_RANGE_MPEG);
        EXPECT_EQ(out.tags.primaries, AVCOL_PRI_BT709);
        EXPECT_EQ(out.tags.transfer, AVCOL_TRC_BT709);

        ASSERT_EQ(source.pictures.size(), size_t(kFps));
        ASSERT_EQ(out.pictures.size(), size_t(kFps));
        // Inside each bar, away from its edges (4:2:0 chroma and the encoders blur those), on a few
        // rows of a few pictures.
        int worst = 0, misses = 0;
        for (int k : kSampled) {
            for (int bar = 0; bar < kBars; ++bar) {
                const int barWidth = kWidth / kBars;
                for (int x = bar * barWidth + 8; x < (bar + 1) * barWidth - 8; x += 6) {
                    for (int y : {20, kHeight / 2, kHeight - 20}) {
                        const size_t at = (size_t(y) * kWidth + size_t(x)) * 3;
                        for (int ch = 0; ch < 3; ++ch) {
                            const int a = source.pictures[size_t(k)][at + size_t(ch)];
                            const int b = out.pictures[size_t(k)][at + size_t(ch)];
                            const int d = std::abs(a - b);
                            worst = std::max(worst, d);
                            if (d > 2 && ++misses <= 5)
                                ADD_FAILURE() << "picture " << k << " bar " << bar << " (" << x << ", " << y
                                              << ") channel " << ch << ": source " << a << ", export " << b;
                        }
                    }
                }
            }
        }
        EXPECT_EQ(misses, 0) << "largest difference " << worst;
    }
}

// The export of a clip with no effects, of the timeline's own size and 4:2:0 like its source, holds
// each plane to the source: PSNR of 45 dB or more, less than one level off on average and, inside
// the bars (away from the edges 4:2:0 and the encoder blur), two levels at the most. The encoder is
// asked for near-lossless pictures so that what is measured is the engine's colour path (upload,
// composite, download), not x264's quantiser. Three ways are measured: the decoded pictures as they
// are, the decoded planes converted on the GPU straight into the stream's planes (what a picture of
// another colour description or opacity takes), and a picture drawn in RGB and read back (what
// effects draw). The chroma sweep lies mostly outside the RGB cube: only the first two keep it (an
// 8-bit RGB texture clips it).
TEST(ExportColour, PlanesComeBackAsTheSourceHasThem)
{
    VANTREL_REQUIRE_GL();
    auto words = [](const char* text) { return QString::fromLatin1(text).split(' '); };
    const QStringList bt709Tv = words("-vf scale=out_color_matrix=bt709:out_range=tv -color_range tv "
                                      "-colorspace bt709 -color_primaries bt709 -color_trc bt709");
    struct SPlaneCase
    {
        const char* name;
        QStringList input; // lavfi source of the pictures, in RGB
        bool bars;
        bool inRgbCube; // every 4:2:0 sample of the fixture is a colour of the RGB cube
        bool yuv;       // made in YUV: tagged as limited-range BT.709, not converted
    };
    const QString size = QStringLiteral("%1x%2").arg(kWidth).arg(kHeight);
    const QString gradient = QStringLiteral("color=c=black:s=%1:r=%2:d=1,format=rgb24,"
                                            "geq=r='16+X*224/W':g='16+Y*224/H':b='240-X*224/W'")
                                 .arg(size)
                                 .arg(kFps);
    // Luma from black to white down the picture, blue difference across it, red difference four
    // times across it: most of its samples (saturated colours at the luma extremes) lie outside the
    // RGB cube, as saturated lights and their noise do in camera pictures.
    const QString sweep = QStringLiteral("color=c=black:s=%1:r=%2:d=1,format=yuv420p,"
                                         "geq=lum='16+219*Y/H':cb='16+224*X/W':cr='16+224*mod(4*X/W\\,1)'")
                              .arg(size)
                              .arg(kFps);
    const SPlaneCase cases[] = {
        {"75% bars",
         {"-f", "lavfi", "-i", QStringLiteral("pal75bars=size=%1:rate=%2:duration=1").arg(size).arg(kFps)},
         true, true, false},
        {"100% bars",
         {"-f", "lavfi", "-i", QStringLiteral("pal100bars=size=%1:rate=%2:duration=1").arg(size).arg(kFps)},
         true, true, false},
        {"gradient", {"-f", "lavfi", "-i", gradient}, false, true, false},
        {"chroma sweep", {"-f", "lavfi", "-i", sweep}, false, false, true},
    };
    const QStringList tagsOnly =
        words("-color_range tv -colorspace bt709 -color_primaries bt709 -color_trc bt709");
    CNvMap<CNvString, CNvVariant> nearLossless;
    nearLossless.insert(QStringLiteral("software-encoder-crf"), CNvVariant(int32_t(1)));
    ClipExporter exporter;
    int n = 0;
    enum ERoute
    {
        DECODED,
        PLANES_ON_GPU,
        RGB_ON_GPU,
    };
    const char* routeNames[] = {", decoded pictures", ", planes converted on the GPU", ", drawn in RGB"};
    const int caseCount = int(sizeof(cases) / sizeof(cases[0]));
    for (const ERoute route : {DECODED, PLANES_ON_GPU, RGB_ON_GPU})
    for (const SPlaneCase& c : cases) {
        if (route == RGB_ON_GPU && !c.inRgbCube)
            continue;
        SCOPED_TRACE(std::string(c.name) + routeNames[route]);
        const QString clip = RequiredMediaFixture(
            c.input + (c.yuv ? tagsOnly : bt709Tv) +
                words("-c:v libx264 -preset ultrafast -crf 18 -g 30 -pix_fmt yuv420p"),
            QStringLiteral("export_planes_%1.mp4").arg(n % caseCount));
        ASSERT_FALSE(clip.isEmpty());
        NvSetDirectExportPicturesAllowed(route == DECODED);
        NvSetPlaneExportPicturesAllowed(route != RGB_ON_GPU);
        const uint64_t directBefore = NvDirectExportPictureCount();
        const uint64_t planesBefore = NvPlaneExportPictureCount();
        const QString exported = exporter.Export(clip, QStringLiteral("planes%1.mp4").arg(n++), nearLossless);
        NvSetDirectExportPicturesAllowed(true);
        NvSetPlaneExportPicturesAllowed(true);
        ASSERT_FALSE(exported.isEmpty()) << "the export did not complete";
        const uint64_t decoded = NvDirectExportPictureCount() - directBefore;
        const uint64_t planes = NvPlaneExportPictureCount() - planesBefore;
        switch (route) {
        case DECODED:
            EXPECT_EQ(decoded, uint64_t(kFps));
            EXPECT_EQ(planes, 0u);
            break;
        case PLANES_ON_GPU:
            EXPECT_EQ(decoded, 0u);
            EXPECT_EQ(planes, uint64_t(kFps));
            break;
        case RGB_ON_GPU:
            EXPECT_EQ(decoded + planes, 0u);
            break;
        }
        const auto source = DecodePlanes420(clip, kWidth, kHeight);
        const auto out = DecodePlanes420(exported, kWidth, kHeight);
        ASSERT_EQ(source.size(), size_t(kFps));
        ASSERT_EQ(out.size(), size_t(kFps));

        const char* names[3] = {"Y", "U", "V"};
        for (int p = 0; p < 3; ++p) {
            const size_t w = p ? kWidth / 2 : kWidth, h = p ? kHeight / 2 : kHeight;
            const size_t start = p == 0 ? 0 : p == 1 ? size_t(kWidth) * kHeight : size_t(kWidth) * kHeight * 5 / 4;
            double sse = 0, absolute = 0, count = 0;
            int worstInBars = 0;
            for (int k = 0; k < kFps; ++k) {
                ASSERT_EQ(source[size_t(k)].size(), size_t(kWidth) * kHeight * 3 / 2);
                ASSERT_EQ(out[size_t(k)].size(), source[size_t(k)].size());
                for (size_t y = 0; y < h; ++y) {
                    for (size_t x = 0; x < w; ++x) {
                        const size_t at = start + y * w + x;
                        const int d = int(out[size_t(k)][at]) - int(source[size_t(k)][at]);
                        sse += double(d * d);
                        absolute += std::abs(d);
                        count += 1;
                        // Inside a bar: 8 image pixels from either edge.
                        const size_t bar = w / kBars, margin = p ? 4 : 8;
                        if (c.bars && x % bar >= margin && x % bar < bar - margin)
                            worstInBars = std::max(worstInBars, std::abs(d));
                    }
                }
            }
            const double psnr = sse > 0 ? 10.0 * std::log10(255.0 * 255.0 * count / sse) : 99.0;
            EXPECT_GE(psnr, 45.0) << names[p] << " plane";
            EXPECT_LE(absolute / count, 1.0) << names[p] << " plane: mean difference in levels";
            if (c.bars) {
                EXPECT_LE(worstInBars, 2) << names[p] << " plane: largest difference inside a bar";
            }
        }
    }
}

// A clip with an effect that changes it is drawn: none of its pictures go to the encoder as decoded.
TEST(ExportColour, AClipWithAnEffectIsDrawnNotPassedOn)
{
    VANTREL_REQUIRE_GL();
    const QString size = QStringLiteral("%1x%2").arg(kWidth).arg(kHeight);
    const QString clip = RequiredMediaFixture(
        {"-f", "lavfi", "-i", QStringLiteral("color=c=gray:s=%1:r=%2:d=1").arg(size).arg(kFps), "-c:v", "libx264",
         "-preset", "ultrafast", "-crf", "18", "-pix_fmt", "yuv420p"},
        QStringLiteral("export_grey.mp4"));
    ASSERT_FALSE(clip.isEmpty());
    CNvMap<CNvString, CNvVariant> nearLossless;
    nearLossless.insert(QStringLiteral("software-encoder-crf"), CNvVariant(int32_t(1)));
    ClipExporter exporter;
    const uint64_t before = NvDirectExportPictureCount();
    CapturedStderr log;
    const QString warmed = exporter.Export(clip, QStringLiteral("warm.mp4"), nearLossless, [](CNvProjVideoClip* c) {
        CNvProjVideoFx* fx = nullptr;
        if (!c || !c->AppendBuiltinFx(QStringLiteral("Tint"), &fx, 0, -1) || !fx)
            return false;
        const bool set = fx->GetInstance()->SetParamFloat("Temperature", 1.0);
        fx->Release();
        return set;
    });
    ASSERT_FALSE(warmed.isEmpty()) << "the export did not complete";
    EXPECT_EQ(NvDirectExportPictureCount(), before);
    const QByteArray text = log.Take();
    EXPECT_FALSE(text.contains("sync object")) << text.toStdString();
    // Warmer: the red-difference plane rises over the grey source's, the blue-difference one falls.
    const auto source = DecodePlanes420(clip, kWidth, kHeight);
    const auto out = DecodePlanes420(warmed, kWidth, kHeight);
    ASSERT_FALSE(source.empty());
    ASSERT_EQ(out.size(), source.size());
    const size_t luma = size_t(kWidth) * kHeight, chroma = luma / 4;
    auto mean = [&](const std::vector<uint8_t>& frame, size_t start) {
        double sum = 0;
        for (size_t i = 0; i < chroma; ++i)
            sum += frame[start + i];
        return sum / double(chroma);
    };
    const size_t middle = source.size() / 2;
    EXPECT_LT(mean(out[middle], luma), mean(source[middle], luma) - 2) << "U";
    EXPECT_GT(mean(out[middle], luma + chroma), mean(source[middle], luma + chroma) + 2) << "V";
}

// A clip with a colour look (a warm colour offset) is exported without a drawn RGB picture: the
// look travels with the undrawn decoded picture, and the writer converts the picture's planes
// through the look's colour transform. What comes back is what drawing the look and reading it back
// gives (within a level: the drawn way rounds its RGB to 8 bits on the way), and warmer than the
// source.
TEST(ExportColour, AColourLookGoesToTheWriterWithTheUndrawnPicture)
{
    VANTREL_REQUIRE_GL();
    const QString clip = BarClip("pal75bars",
                                 QString::fromLatin1("-vf scale=out_color_matrix=bt709:out_range=tv -color_range tv "
                                                     "-colorspace bt709 -color_primaries bt709 -color_trc bt709")
                                     .split(' '),
                                 QStringLiteral("export_colour_look.mp4"));
    ASSERT_FALSE(clip.isEmpty());
    CNvMap<CNvString, CNvVariant> nearLossless;
    nearLossless.insert(QStringLiteral("software-encoder-crf"), CNvVariant(int32_t(1)));
    const auto warm = [](CNvProjVideoClip* c) {
        CNvProjVideoFx* fx = nullptr;
        if (!c || !c->AppendBuiltinFx(QStringLiteral("Color Offset"), &fx, 0, -1) || !fx)
            return false;
        const bool set = fx->GetInstance()->SetParamColor("Color", 1.0f, 0.9f, 0.8f, 1.0f);
        fx->Release();
        return set;
    };
    ClipExporter exporter;
    const uint64_t before = NvPlaneExportPictureCount();
    const QString fromPlanes = exporter.Export(clip, QStringLiteral("look_planes.mp4"), nearLossless, warm);
    ASSERT_FALSE(fromPlanes.isEmpty()) << "the export did not complete";
    EXPECT_EQ(NvPlaneExportPictureCount() - before, uint64_t(kFps)) << "every picture made from its planes";
    NvSetPlaneExportPicturesAllowed(false);
    const QString drawn = exporter.Export(clip, QStringLiteral("look_drawn.mp4"), nearLossless, warm);
    NvSetPlaneExportPicturesAllowed(true);
    ASSERT_FALSE(drawn.isEmpty()) << "the export did not complete";

    const auto source = DecodePlanes420(clip, kWidth, kHeight);
    const auto got = DecodePlanes420(fromPlanes, kWidth, kHeight);
    const auto want = DecodePlanes420(drawn, kWidth, kHeight);
    ASSERT_EQ(got.size(), size_t(kFps));
    ASSERT_EQ(want.size(), size_t(kFps));
    ASSERT_EQ(source.size(), size_t(kFps));
    const size_t luma = size_t(kWidth) * kHeight, chroma = luma / 4;
    const char* names[3] = {"Y", "U", "V"};
    for (int p = 0; p < 3; ++p) {
        const size_t start = p == 0 ? 0 : p == 1 ? luma : luma + chroma, count = p == 0 ? luma : chroma;
        double sse = 0, absolute = 0, shift = 0;
        for (int k = 0; k < kFps; ++k) {
            ASSERT_EQ(got[size_t(k)].size(), luma * 3 / 2);
            ASSERT_EQ(want[size_t(k)].size(), luma * 3 / 2);
            for (size_t i = start; i < start + count; ++i) {
                const int d = int(got[size_t(k)][i]) - int(want[size_t(k)][i]);
                sse += double(d * d);
                absolute += std::abs(d);
                shift += int(got[size_t(k)][i]) - int(source[size_t(k)][i]);
            }
        }
        const double n = double(count) * kFps;
        const double psnr = sse > 0 ? 10.0 * std::log10(255.0 * 255.0 * n / sse) : 99.0;
        EXPECT_GE(psnr, 45.0) << names[p] << " plane against the drawn look";
        EXPECT_LE(absolute / n, 0.75) << names[p] << " plane: mean difference in levels";
        // Warmer: less blue difference, more red difference.
        if (p == 1)
            EXPECT_LT(shift / n, -2.0) << "U";
        if (p == 2)
            EXPECT_GT(shift / n, 2.0) << "V";
    }
}

// A clip placed at half size over nothing (a picture-in-picture) is drawn by its positioner straight
// from its decoded planes, without an upload of its own: every picture is placed that way, and what
// comes back is the inset as the double-precision drawing of the decoded source gives it (colours
// outside the RGB cube kept, the half size a 2 × 2 mean, each chroma sample from the top-left pixel
// it serves) within 60 dB on every plane (the drawn upload's route came to 60.6-61.5 dB), black
// around it.
namespace {

// The inset export of the test below, over black or over a clip on a track under it (`under`,
// empty for none): what comes back is checked against the double-precision drawing of both.
void ExpectInsetPlacedFromPlanes(const QString& under)
{
    const QString clip = RequiredMediaFixture(
        QStringList{"-f", "lavfi", "-i",
                    QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=1").arg(kWidth).arg(kHeight).arg(kFps)} +
            QString::fromLatin1("-vf scale=out_color_matrix=bt709:out_range=tv -color_range tv -colorspace bt709 "
                                "-color_primaries bt709 -color_trc bt709 -c:v libx264 -preset ultrafast -crf 18 "
                                "-g 30 -pix_fmt yuv420p")
                .split(' '),
        QStringLiteral("export_colour_inset.mp4"));
    ASSERT_FALSE(clip.isEmpty());
    CNvMap<CNvString, CNvVariant> nearLossless;
    nearLossless.insert(QStringLiteral("software-encoder-crf"), CNvVariant(int32_t(1)));
    ClipExporter exporter;
    const uint64_t before = NvPlanePlacedPictureCount();
    const uint64_t drawnOverBefore = NvPlacedPicturesDrawnOver();
    const uint64_t contentBefore = NvHostGpuCopierContentDownloadCount();
    QImage preview;
    const QString inset = exporter.Export(
        clip, QStringLiteral("inset.mp4"), nearLossless,
        [](CNvProjVideoClip* c) {
            if (!c)
                return false;
            c->EnablePositioner(true);
            CNvProjVideoFx* positioner = c->GetPositionerFx();
            return positioner && positioner->GetInstance()->SetParamFloat("Scale X", 0.5) &&
                   positioner->GetInstance()->SetParamFloat("Scale Y", 0.5);
        },
        &preview, under);
    ASSERT_FALSE(inset.isEmpty()) << "the export did not complete";
    EXPECT_GE(NvPlanePlacedPictureCount() - before, uint64_t(kFps + 1)) << "the previewed and every exported picture placed from its planes";
    if (!under.isEmpty())
        EXPECT_GE(NvPlacedPicturesDrawnOver() - drawnOverBefore, uint64_t(kFps))
            << "every exported picture placed straight into the composite, without a pass of its own";
    if (under.isEmpty())
        EXPECT_GE(NvHostGpuCopierContentDownloadCount() - contentBefore, uint64_t(kFps))
            << "every exported picture converted over the inset's rectangle only, black around it";
    else
        EXPECT_EQ(NvHostGpuCopierContentDownloadCount(), contentBefore) << "a clip around it: the whole picture";
    const auto lower = under.isEmpty() ? std::vector<std::vector<uint8_t>>() : DecodePlanes420(under, kWidth, kHeight);
    ASSERT_EQ(lower.size(), under.isEmpty() ? size_t(0) : size_t(kFps));

    const auto source = DecodePlanes420(clip, kWidth, kHeight);
    const auto got = DecodePlanes420(inset, kWidth, kHeight);
    ASSERT_EQ(source.size(), size_t(kFps));
    ASSERT_EQ(got.size(), size_t(kFps));
    const int luma = kWidth * kHeight, chroma = luma / 4, cw = kWidth / 2;
    // BT.709 limited range both ways.
    const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    // With limit, each pixel's colour held in 0 … 1 as an 8-bit RGB texture holds it.
    auto rgbAt = [&](const std::vector<uint8_t>& f, int x, int y, double rgb[3], bool limit = true) {
        const double Y = (f[size_t(y * kWidth + x)] - 16.0) / 219.0;
        const double U = (f[size_t(luma + (y / 2) * cw + x / 2)] - 128.0) / 224.0;
        const double V = (f[size_t(luma + chroma + (y / 2) * cw + x / 2)] - 128.0) / 224.0;
        const double r = Y + 2 * (1 - kr) * V, b = Y + 2 * (1 - kb) * U, g = (Y - kr * r - kb * b) / kg;
        rgb[0] = limit ? std::clamp(r, 0.0, 1.0) : r;
        rgb[1] = limit ? std::clamp(g, 0.0, 1.0) : g;
        rgb[2] = limit ? std::clamp(b, 0.0, 1.0) : b;
    };
    // The inset covers the middle half; its smoothed edge (two pixels) is left out.
    const int left = kWidth / 4, top = kHeight / 4, right = left + kWidth / 2, bottom = top + kHeight / 2;
    double sse[3] = {0, 0, 0}, n[3] = {0, 0, 0};
    int lit = 0;
    for (int k = 0; k < kFps; ++k) {
        const std::vector<uint8_t>& s = source[size_t(k)];
        const std::vector<uint8_t>& o = got[size_t(k)];
        ASSERT_EQ(o.size(), size_t(luma) * 3 / 2);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const bool inside = x >= left && x < right && y >= top && y < bottom;
                const bool edge = x >= left - 2 && x < right + 2 && y >= top - 2 && y < bottom + 2 &&
                                  !(x >= left + 2 && x < right - 2 && y >= top + 2 && y < bottom - 2);
                if (edge)
                    continue;
                double rgb[3] = {0, 0, 0};
                if (!inside && !lower.empty())
                    rgbAt(lower[size_t(k)], x, y, rgb);
                if (inside) {
                    // Placed from its planes, the inset keeps colours outside the RGB cube.
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx) {
                            double c[3];
                            rgbAt(s, 2 * (x - left) + dx, 2 * (y - top) + dy, c, false);
                            for (int i = 0; i < 3; ++i)
                                rgb[i] += c[i] / 4;
                        }
                }
                const double yWant = 16 + 219 * (kr * rgb[0] + kg * rgb[1] + kb * rgb[2]);
                const double dY = o[size_t(y * kWidth + x)] - yWant;
                sse[0] += dY * dY;
                n[0] += 1;
                lit += inside && o[size_t(y * kWidth + x)] > 40 ? 1 : 0;
                if (x % 2 != 0 || y % 2 != 0)
                    continue;
                const double uWant = 128 + 224 * (rgb[2] - (kr * rgb[0] + kg * rgb[1] + kb * rgb[2])) / (2 * (1 - kb));
                const double vWant = 128 + 224 * (rgb[0] - (kr * rgb[0] + kg * rgb[1] + kb * rgb[2])) / (2 * (1 - kr));
                const double dU = o[size_t(luma + (y / 2) * cw + x / 2)] - uWant;
                const double dV = o[size_t(luma + chroma + (y / 2) * cw + x / 2)] - vWant;
                sse[1] += dU * dU;
                sse[2] += dV * dV;
                n[1] += 1;
                n[2] += 1;
            }
    }
    EXPECT_GT(lit, kFps * luma / 16) << "the inset shows the picture";

    // The player's picture at 0.5 s (picture 15): the inset in RGB within the output's rounding.
    ASSERT_EQ(preview.size(), QSize(kWidth, kHeight));
    int worst = 0, shown = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool inside = x >= left && x < right && y >= top && y < bottom;
            const bool interior = x >= left + 2 && x < right - 2 && y >= top + 2 && y < bottom - 2;
            const bool outside = x < left - 2 || x >= right + 2 || y < top - 2 || y >= bottom + 2;
            if (!interior && !outside)
                continue;
            double rgb[3] = {0, 0, 0};
            if (!inside && !lower.empty())
                rgbAt(lower[15], x, y, rgb);
            if (inside) {
                // The kept colours, limited to the cube only as the 8-bit image is made.
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        double c[3];
                        rgbAt(source[15], 2 * (x - left) + dx, 2 * (y - top) + dy, c, false);
                        for (int i = 0; i < 3; ++i)
                            rgb[i] += c[i] / 4;
                    }
                for (double& c : rgb)
                    c = std::clamp(c, 0.0, 1.0);
            }
            const QRgb p = preview.pixel(x, y);
            const int got3[3] = {qRed(p), qGreen(p), qBlue(p)};
            for (int i = 0; i < 3; ++i)
                worst = std::max(worst, int(std::lround(std::abs(got3[i] - rgb[i] * 255) * 100)));
            shown += inside && got3[1] > 40 ? 1 : 0;
        }
    EXPECT_GT(shown, luma / 16) << "the preview shows the inset";
    // The output's rounding, and a half-float composite's own precision where the inset's colours
    // leave the cube (2^-11 near 1: an eighth of a level).
    EXPECT_LE(worst, 64) << "the preview's worst difference, in hundredths of a level";
    const char* names[3] = {"Y", "U", "V"};
    for (int p = 0; p < 3; ++p) {
        const double psnr = sse[p] > 0 ? 10.0 * std::log10(255.0 * 255.0 * n[p] / sse[p]) : 99.0;
        EXPECT_GE(psnr, 60.0) << names[p] << " plane against the double-precision inset";
        std::printf("inset%s %s: %.2f dB\n", under.isEmpty() ? "" : " over a clip", names[p], psnr);
    }
}

} // namespace

TEST(ExportColour, AnInsetClipIsPlacedFromItsPlanes)
{
    VANTREL_REQUIRE_GL();
    ExpectInsetPlacedFromPlanes(QString());
}

// The same inset over a clip on the track below: the compositor draws the placed picture straight
// into the composite (the positioner draws nothing of its own and nothing is blended), and the
// pictures are as true as over black.
TEST(ExportColour, AnInsetOverAClipIsPlacedStraightIntoTheComposite)
{
    VANTREL_REQUIRE_GL();
    const QString under = RequiredMediaFixture(
        QStringList{"-f", "lavfi", "-i",
                    QStringLiteral("color=c=0x3a7bb4:size=%1x%2:rate=%3:duration=1").arg(kWidth).arg(kHeight).arg(kFps)} +
            QString::fromLatin1("-vf scale=out_color_matrix=bt709:out_range=tv -color_range tv -colorspace bt709 "
                                "-color_primaries bt709 -color_trc bt709 -c:v libx264 -preset ultrafast -crf 18 "
                                "-g 30 -pix_fmt yuv420p")
                .split(' '),
        QStringLiteral("export_colour_under.mp4"));
    ASSERT_FALSE(under.isEmpty());
    ExpectInsetPlacedFromPlanes(under);
}

// A clip of another colour description exported as a GIF: its pictures go to the writer undrawn,
// and a stream that takes RGB pictures draws them on the writer's own thread (nothing else could
// draw them there), as the processor would have drawn them: every picture is written, the same as
// with the pictures drawn before they are handed on.
TEST(ExportColour, UndrawnPicturesOfAStreamOfOtherPicturesAreDrawnByTheWriter)
{
    VANTREL_REQUIRE_GL();
    const QString clip = BarClip("pal75bars",
                                 QString::fromLatin1("-vf scale=out_color_matrix=bt601:out_range=tv -color_range tv "
                                                     "-colorspace smpte170m")
                                     .split(' '),
                                 QStringLiteral("export_colour_gif.mp4"));
    ASSERT_FALSE(clip.isEmpty());
    CNvMap<CNvString, CNvVariant> gif;
    gif.insert(QStringLiteral("video-encoder-name"), CNvVariant(QStringLiteral("GIF")));
    // Every picture of a GIF as BGRA.
    auto decode = [](const QString& path) {
        std::vector<std::vector<uint8_t>> pictures;
        DecodeVideoPictures(path, [&](const AVFrame* frame) {
            // The decoder gives palette indices or the colours themselves.
            const bool palette = frame->format == AV_PIX_FMT_PAL8;
            std::vector<uint8_t> bgra;
            if ((palette || frame->format == AV_PIX_FMT_BGRA) && frame->width == kWidth && frame->height == kHeight) {
                bgra.resize(size_t(kWidth) * kHeight * 4);
                for (int y = 0; y < kHeight; ++y) {
                    const uint8_t* row = frame->data[0] + ptrdiff_t(y) * frame->linesize[0];
                    for (int x = 0; x < kWidth; ++x)
                        std::memcpy(&bgra[(size_t(y) * kWidth + size_t(x)) * 4],
                                    palette ? frame->data[1] + 4 * row[x] : row + 4 * x, 4);
                }
            }
            pictures.push_back(std::move(bgra));
        });
        return pictures;
    };
    ClipExporter exporter;
    const uint64_t before = NvPlaneExportPictureCount();
    const QString undrawn = exporter.Export(clip, QStringLiteral("undrawn.gif"), gif);
    ASSERT_FALSE(undrawn.isEmpty()) << "the export did not complete";
    EXPECT_EQ(NvPlaneExportPictureCount() - before, uint64_t(kFps));
    NvSetPlaneExportPicturesAllowed(false);
    const QString drawn = exporter.Export(clip, QStringLiteral("drawn.gif"), gif);
    NvSetPlaneExportPicturesAllowed(true);
    ASSERT_FALSE(drawn.isEmpty()) << "the export did not complete";
    const auto got = decode(undrawn);
    const auto want = decode(drawn);
    ASSERT_EQ(got.size(), size_t(kFps));
    ASSERT_EQ(want.size(), size_t(kFps));
    for (int k = 0; k < kFps; ++k) {
        ASSERT_EQ(got[size_t(k)].size(), size_t(kWidth) * kHeight * 4) << "picture " << k;
        EXPECT_TRUE(got[size_t(k)] == want[size_t(k)]) << "picture " << k;
    }
}

// A still picture smaller than the output is fitted to it on the GPU: an export draws it once and
// hands that picture on for all the pictures of its clip (the same pixels every time), where it drew
// it again for every picture before. The file is the same either way.
TEST(ExportColour, AStillPictureIsDrawnOnceForTheWholeExport)
{
    VANTREL_REQUIRE_GL();
    const QString still = RequiredMediaFixture(
        {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1x%2:rate=1").arg(kWidth / 2).arg(kHeight / 2),
         "-frames:v", "1"},
        QStringLiteral("export_still.png"));
    ASSERT_FALSE(still.isEmpty());
    CNvMap<CNvString, CNvVariant> nearLossless;
    nearLossless.insert(QStringLiteral("software-encoder-crf"), CNvVariant(int32_t(1)));
    ClipExporter exporter;
    uint64_t before = NvExportStillDrawCount();
    CapturedStderr log;
    const QString kept = exporter.Export(still, QStringLiteral("still_kept.mp4"), nearLossless);
    ASSERT_FALSE(kept.isEmpty()) << "the export did not complete";
    EXPECT_EQ(NvExportStillDrawCount() - before, 1u);
    // The kept picture is fenced at every hand-out, also while the writer has not yet waited on the
    // fence of the one before: the newer fence takes its place, with nothing to report.
    const QByteArray text = log.Take();
    EXPECT_FALSE(text.contains("sync object")) << text.toStdString();

    NvSetExportStillsKept(false);
    before = NvExportStillDrawCount();
    const QString redrawn = exporter.Export(still, QStringLiteral("still_redrawn.mp4"), nearLossless);
    NvSetExportStillsKept(true);
    ASSERT_FALSE(redrawn.isEmpty()) << "the export did not complete";
    EXPECT_EQ(NvExportStillDrawCount() - before, uint64_t(kFps));

    const auto got = DecodePlanes420(kept, kWidth, kHeight);
    const auto want = DecodePlanes420(redrawn, kWidth, kHeight);
    ASSERT_EQ(got.size(), size_t(kFps));
    ASSERT_EQ(want.size(), size_t(kFps));
    for (int k = 0; k < kFps; ++k)
        EXPECT_TRUE(got[size_t(k)] == want[size_t(k)]) << "picture " << k;
}

// A photo in motion moves in an export as in the preview: it is placed anew for every picture
// (none is kept from the first), and a zoom over the exported second enlarges it.
TEST(ExportColour, APhotoInMotionMovesThroughAnExport)
{
    VANTREL_REQUIRE_GL();
    const QString still = RequiredMediaFixture(
        {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1x%2:rate=1").arg(kWidth / 2).arg(kHeight / 2),
         "-frames:v", "1"},
        QStringLiteral("export_still.png"));
    ASSERT_FALSE(still.isEmpty());
    CNvMap<CNvString, CNvVariant> nearLossless;
    nearLossless.insert(QStringLiteral("software-encoder-crf"), CNvVariant(int32_t(1)));
    const auto zooming = [](CNvProjVideoClip* photo) {
        if (!photo)
            return false;
        photo->SetImageMotionAnimationEnabled(true);
        photo->SetImageMotionMode(NV_IMAGE_MOTION_ZOOM_IN);
        return true;
    };
    ClipExporter exporter;
    const uint64_t before = NvExportStillDrawCount();
    const QString moving = exporter.Export(still, QStringLiteral("still_moving.mp4"), nearLossless, zooming);
    ASSERT_FALSE(moving.isEmpty()) << "the export did not complete";
    EXPECT_EQ(NvExportStillDrawCount() - before, 0u) << "no picture is kept for the clip";
    const auto pictures = DecodePlanes420(moving, kWidth, kHeight);
    ASSERT_EQ(pictures.size(), size_t(kFps));
    // By the last picture the zoom has grown the photo by a fortieth: its edges have moved by
    // pixels, not by the encoder's rounding.
    const std::vector<uint8_t>& first = pictures.front();
    const std::vector<uint8_t>& last = pictures.back();
    ASSERT_EQ(first.size(), last.size());
    size_t moved = 0;
    for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
        moved += std::abs(int(first[i]) - int(last[i])) > 16;
    EXPECT_GT(moved, size_t(kWidth) * kHeight / 20);
}

namespace {

// One 10-bit 4:2:0 picture's three planes one after the other, as 10-bit codes.
using SPlanes10 = std::vector<uint16_t>;

// Every picture of the file's video stream as its 10-bit planes (an empty entry for one of another
// format or size), with the stream's colour tags and pixel format.
std::vector<SPlanes10> DecodePlanes10(const QString& path, SColourTags* tags, AVPixelFormat* format)
{
    std::vector<SPlanes10> pictures;
    DecodeVideoPictures(
        path,
        [&](const AVFrame* frame) {
            SPlanes10 planes;
            if (frame->format == AV_PIX_FMT_YUV420P10LE && frame->width == kWidth &&
                frame->height == kHeight) {
                for (int p = 0; p < 3; ++p) {
                    const int w = p ? kWidth / 2 : kWidth, h = p ? kHeight / 2 : kHeight;
                    for (int y = 0; y < h; ++y) {
                        const auto* row =
                            reinterpret_cast<const uint16_t*>(frame->data[p] + y * frame->linesize[p]);
                        planes.insert(planes.end(), row, row + w);
                    }
                }
            }
            pictures.push_back(std::move(planes));
        },
        [&](const AVCodecParameters* parameters) {
            *tags = {parameters->color_range, parameters->color_space, parameters->color_primaries,
                     parameters->color_trc};
            *format = AVPixelFormat(parameters->format);
        });
    return pictures;
}

// PSNR of each plane (Y, U, V) over every picture, `peak` the largest code.
template <typename Sample>
std::array<double, 3> PlanePsnr(const std::vector<std::vector<Sample>>& a,
                                const std::vector<std::vector<Sample>>& b, double peak)
{
    std::array<double, 3> psnr{};
    const size_t luma = size_t(kWidth) * kHeight, chroma = luma / 4;
    for (int p = 0; p < 3; ++p) {
        const size_t start = p == 0 ? 0 : luma + size_t(p - 1) * chroma, count = p == 0 ? luma : chroma;
        double sse = 0, n = 0;
        for (size_t k = 0; k < a.size() && k < b.size(); ++k) {
            if (a[k].size() != luma + 2 * chroma || b[k].size() != a[k].size())
                return {0, 0, 0};
            for (size_t i = start; i < start + count; ++i) {
                const double d = double(a[k][i]) - double(b[k][i]);
                sse += d * d;
                n += 1;
            }
        }
        psnr[size_t(p)] = n == 0 ? 0.0 : sse > 0 ? 10.0 * std::log10(peak * peak * n / sse) : 99.0;
    }
    return psnr;
}

// The BT.709 limited-range 8-bit luma of each pixel of a 10-bit BT.2020 HDR picture taken into the
// working space (tone-mapped or not) as the host reference does it, each pixel with the chroma
// sample over it.
std::vector<double> SdrLumaOfHdrPicture(const SPlanes10& planes, int transfer, bool toneMap)
{
    const double kr = 0.2627, kb = 0.0593, kg = 1.0 - kr - kb;
    const size_t luma = size_t(kWidth) * kHeight, chroma = luma / 4;
    std::vector<double> out(luma);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const size_t c = size_t(y / 2) * (kWidth / 2) + size_t(x / 2);
            const double yy = (planes[size_t(y) * kWidth + size_t(x)] - 64.0) / 876.0;
            const double u = (planes[luma + c] - 512.0) / 896.0,
                         v = (planes[luma + chroma + c] - 512.0) / 896.0;
            const double r = yy + 2.0 * (1.0 - kr) * v, b = yy + 2.0 * (1.0 - kb) * u;
            const double signal[3] = {r, (yy - kr * r - kb * b) / kg, b};
            double working[3];
            HdrSignalToWorking(signal, transfer, toneMap, 1000.0, working);
            const double value = 0.2126 * std::min(working[0], 1.0) + 0.7152 * std::min(working[1], 1.0) +
                                 0.0722 * std::min(working[2], 1.0);
            out[size_t(y) * kWidth + size_t(x)] = 16.0 + 219.0 * value;
        }
    }
    return out;
}

double LumaPsnr(const std::vector<double>& expected, const std::vector<uint8_t>& planes)
{
    double sse = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const double d = expected[i] - double(planes[i]);
        sse += d * d;
    }
    return sse > 0 ? 10.0 * std::log10(255.0 * 255.0 * double(expected.size()) / sse) : 99.0;
}

} // namespace

// A 10-bit HLG or PQ clip on an HDR timeline exported as HDR (HEVC, the transfer asked for) keeps
// its signal: the exported 10-bit planes are the source's within the encoder's loss (PSNR of 40 dB
// or more in each plane), and the stream says BT.2020 with the transfer. The same clip exported as
// SDR, on that timeline and on an SDR one, is tone-mapped as the copier's reference does it. An
// HDR picture taken through an 8-bit working picture comes back tone-mapped and dim under the HDR
// curve (luma at 17.5 dB for HLG, 22 dB for PQ).
TEST(ExportColour, AnHdrClipExportedAsHdrKeepsItsSignal)
{
    VANTREL_REQUIRE_GL();
    const QString size = QStringLiteral("%1x%2").arg(kWidth).arg(kHeight);
    // Pictures of the BT.709 gamut, which the working space holds (it keeps no colour outside it),
    // put into BT.2020 with the transfer by FFmpeg's own conversion.
    const struct
    {
        const char* name;
        const char* trcName; // FFmpeg's name of the transfer
        const char* transfer;
        int32_t kind;
        AVColorTransferCharacteristic trc;
    } clips[] = {
        {"HLG", "arib-std-b67", "hlg", 2, AVCOL_TRC_ARIB_STD_B67},
        {"PQ", "smpte2084", "st2084", 1, AVCOL_TRC_SMPTE2084},
    };
    ClipExporter exporter;
    int n = 0;
    for (const auto& c : clips) {
        SCOPED_TRACE(c.name);
        const QString trc = QString::fromLatin1(c.trcName);
        const QString clip = RequiredMediaFixture(
            {"-f", "lavfi", "-i",
             QStringLiteral(
                 "testsrc2=size=%1:rate=%2:duration=1,format=rgb24,zscale=tin=709:pin=709:rin=full:"
                 "t=%3:p=2020:m=2020_ncl:r=limited,format=yuv420p10le")
                 .arg(size)
                 .arg(kFps)
                 .arg(trc),
             "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
             QStringLiteral("transfer=%1:colorprim=bt2020:colormatrix=bt2020nc:crf=4:log-level=error")
                 .arg(trc)},
            QStringLiteral("export_hdr_%1.mp4").arg(QString::fromLatin1(c.name)));
        ASSERT_FALSE(clip.isEmpty());
        SColourTags sourceTags;
        AVPixelFormat sourceFormat = AV_PIX_FMT_NONE;
        const std::vector<SPlanes10> source = DecodePlanes10(clip, &sourceTags, &sourceFormat);
        ASSERT_EQ(source.size(), size_t(kFps));
        ASSERT_EQ(sourceTags.transfer, c.trc);

        CNvMap<CNvString, CNvVariant> hdr;
        hdr.insert(QStringLiteral("video-encoder-name"), CNvVariant(QStringLiteral("hevc")));
        hdr.insert(QStringLiteral("software-encoder-preset"), CNvVariant(QStringLiteral("ultrafast")));
        hdr.insert(QStringLiteral("software-encoder-crf"), CNvVariant(int32_t(4)));
        hdr.insert(QStringLiteral("video-color-transfer"), CNvVariant(QString::fromLatin1(c.transfer)));
        exporter.SetTimelineHdrMode(2);
        const QString exported = exporter.Export(clip, QStringLiteral("hdr%1.mp4").arg(n++), hdr);
        exporter.SetTimelineHdrMode(0);
        ASSERT_FALSE(exported.isEmpty()) << "the export did not complete";
        SColourTags tags;
        AVPixelFormat format = AV_PIX_FMT_NONE;
        const std::vector<SPlanes10> out = DecodePlanes10(exported, &tags, &format);
        EXPECT_EQ(format, AV_PIX_FMT_YUV420P10LE);
        EXPECT_EQ(tags.transfer, c.trc);
        EXPECT_EQ(tags.primaries, AVCOL_PRI_BT2020);
        EXPECT_EQ(tags.matrix, AVCOL_SPC_BT2020_NCL);
        EXPECT_EQ(tags.range, AVCOL_RANGE_MPEG);
        ASSERT_EQ(out.size(), size_t(kFps));
        const std::array<double, 3> psnr = PlanePsnr(source, out, 1023.0);
        const char* names[3] = {"Y", "U", "V"};
        for (int p = 0; p < 3; ++p)
            EXPECT_GE(psnr[size_t(p)], 40.0) << names[p] << " plane";

        // Exported as SDR: tone-mapped, from an HDR timeline as from an SDR one. H.264 takes no HDR
        // set-up: asked for the HDR transfer, it gets the same SDR pictures, as its stream says.
        const struct
        {
            const char* name;
            int32_t mode;
            bool h264WithTransfer;
        } sdrCases[] = {
            {"SDR export from an HDR timeline", 2, false},
            {"SDR export from an SDR timeline", 0, false},
            {"H.264 export with the HDR transfer from an HDR timeline", 2, true},
        };
        for (const auto& s : sdrCases) {
            SCOPED_TRACE(s.name);
            CNvMap<CNvString, CNvVariant> sdr;
            sdr.insert(QStringLiteral("software-encoder-crf"), CNvVariant(int32_t(1)));
            if (s.h264WithTransfer) {
                sdr.insert(QStringLiteral("video-encoder-name"), CNvVariant(QStringLiteral("h264")));
                sdr.insert(QStringLiteral("video-color-transfer"),
                           CNvVariant(QString::fromLatin1(c.transfer)));
            }
            exporter.SetTimelineHdrMode(s.mode);
            const QString written = exporter.Export(clip, QStringLiteral("sdr%1.mp4").arg(n++), sdr);
            exporter.SetTimelineHdrMode(0);
            ASSERT_FALSE(written.isEmpty()) << "the export did not complete";
            SColourTags writtenTags;
            AVPixelFormat writtenFormat = AV_PIX_FMT_NONE;
            DecodePlanes10(written, &writtenTags, &writtenFormat);
            EXPECT_EQ(writtenFormat, AV_PIX_FMT_YUV420P);
            EXPECT_EQ(writtenTags.matrix, AVCOL_SPC_BT709);
            EXPECT_EQ(writtenTags.primaries, AVCOL_PRI_BT709);
            const SDecoded decoded = DecodeRgb(written);
            EXPECT_EQ(decoded.tags.transfer, AVCOL_TRC_BT709);
            const auto planes = DecodePlanes420(written, kWidth, kHeight);
            ASSERT_EQ(planes.size(), size_t(kFps));
            double mapped = 99.0, plain = 0.0;
            for (int k : kSampled) {
                mapped = std::min(mapped, LumaPsnr(SdrLumaOfHdrPicture(source[size_t(k)], c.kind, true),
                                                   planes[size_t(k)]));
                plain = std::max(plain, LumaPsnr(SdrLumaOfHdrPicture(source[size_t(k)], c.kind, false),
                                                 planes[size_t(k)]));
            }
            EXPECT_GE(mapped, 30.0) << "luma against the tone-mapped reference";
            EXPECT_LT(plain, mapped - 6.0) << "luma against the reference without tone mapping";
        }
    }
}

// A picture that must be fitted to the output of a timeline whose pictures are all high precision
// (HDR mode 1) keeps its light in an SDR export, as in an HDR one: fitting multiplies an 8-bit
// picture by the clip's HDR gain, which is 1 unless the clip is converted for HDR output.
TEST(ExportColour, AFittedPictureOfAnAllHdrTimelineKeepsItsLight)
{
    VANTREL_REQUIRE_GL();
    const QString clip = RequiredMediaFixture(
        {"-f", "lavfi", "-i", QStringLiteral("color=c=0x808080:size=160x120:rate=%1:duration=1").arg(kFps),
         "-c:v", "libx264", "-preset", "ultrafast", "-crf", "10", "-pix_fmt", "yuv420p"},
        QStringLiteral("export_fitted_grey.mp4"));
    ASSERT_FALSE(clip.isEmpty());
    ClipExporter exporter;
    exporter.SetTimelineHdrMode(1);
    int n = 0;
    for (const bool hdr : {false, true}) {
        SCOPED_TRACE(hdr ? "HDR export" : "SDR export");
        CNvMap<CNvString, CNvVariant> settings;
        if (hdr) {
            settings.insert(QStringLiteral("video-encoder-name"), CNvVariant(QStringLiteral("hevc")));
            settings.insert(QStringLiteral("software-encoder-preset"),
                            CNvVariant(QStringLiteral("ultrafast")));
            settings.insert(QStringLiteral("video-color-transfer"), CNvVariant(QStringLiteral("hlg")));
        }
        const QString exported = exporter.Export(clip, QStringLiteral("fitted%1.mp4").arg(n++), settings);
        ASSERT_FALSE(exported.isEmpty()) << "the export did not complete";
        // The mean luma of the middle of the last picture, in 8-bit levels.
        double mean = -1.0;
        DecodeVideoPictures(exported, [&](const AVFrame* frame) {
            const bool tenBit = frame->format == AV_PIX_FMT_YUV420P10LE;
            double sum = 0;
            int count = 0;
            for (int y = kHeight / 2 - 20; y < kHeight / 2 + 20; ++y)
                for (int x = kWidth / 2 - 20; x < kWidth / 2 + 20; ++x, ++count)
                    sum +=
                        tenBit
                            ? reinterpret_cast<const uint16_t*>(frame->data[0] + y * frame->linesize[0])[x] /
                                  4.0
                            : frame->data[0][y * frame->linesize[0] + x];
            mean = sum / count;
        });
        // Mid grey, tone-mapped for SDR or under the HLG curve, comes out near 90 levels (black: 16).
        EXPECT_NEAR(mean, 90.0, 6.0);
    }
}

// On an HDR timeline an SDR clip stays an 8-bit picture, but the composite of the tracks takes the
// precision of its finest layer: an HLG clip at its peak (1000 cd/m²), placed as an inset over an
// SDR white background and exported as HLG, keeps its highlights as bright as over black, well
// above the background's SDR white; an 8-bit composite would clip them at SDR white.
TEST(ExportColour, AnHdrLayerOverAnSdrLayerKeepsItsHighlights)
{
    VANTREL_REQUIRE_GL();
    const QString size = QStringLiteral("%1x%2").arg(kWidth).arg(kHeight);
    const QString peak = RequiredMediaFixture(
        {"-f", "lavfi", "-i",
         QStringLiteral("color=c=white:size=%1:rate=%2:duration=1,format=yuv420p10le").arg(size).arg(kFps),
         "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
         "transfer=arib-std-b67:colorprim=bt2020:colormatrix=bt2020nc:crf=4:log-level=error"},
        QStringLiteral("export_hdr_peak_hlg.mp4"));
    const QString white = RequiredMediaFixture(
        QStringList{"-f", "lavfi", "-i",
                    QStringLiteral("color=c=white:size=%1:rate=%2:duration=1").arg(size).arg(kFps)} +
            QString::fromLatin1("-color_range tv -colorspace bt709 -color_primaries bt709 -color_trc bt709 "
                                "-c:v libx264 -preset ultrafast -crf 10 -pix_fmt yuv420p")
                .split(' '),
        QStringLiteral("export_sdr_white.mp4"));
    ASSERT_FALSE(peak.isEmpty());
    ASSERT_FALSE(white.isEmpty());

    CNvMap<CNvString, CNvVariant> hlg;
    hlg.insert(QStringLiteral("video-encoder-name"), CNvVariant(QStringLiteral("hevc")));
    hlg.insert(QStringLiteral("software-encoder-preset"), CNvVariant(QStringLiteral("ultrafast")));
    hlg.insert(QStringLiteral("software-encoder-crf"), CNvVariant(int32_t(4)));
    hlg.insert(QStringLiteral("video-color-transfer"), CNvVariant(QStringLiteral("hlg")));
    const auto inset = [](CNvProjVideoClip* c) {
        if (!c)
            return false;
        c->EnablePositioner(true);
        CNvProjVideoFx* positioner = c->GetPositionerFx();
        return positioner && positioner->GetInstance()->SetParamFloat("Scale X", 0.5) &&
               positioner->GetInstance()->SetParamFloat("Scale Y", 0.5);
    };
    // The mean 10-bit luma of a 20 x 20 square of the last picture at (x, y), -1 when none.
    const auto meanLuma = [](const QString& path, int x0, int y0) {
        SColourTags tags;
        AVPixelFormat format = AV_PIX_FMT_NONE;
        const std::vector<SPlanes10> pictures = DecodePlanes10(path, &tags, &format);
        if (pictures.empty() || pictures.back().empty())
            return -1.0;
        double sum = 0;
        for (int y = y0; y < y0 + 20; ++y)
            for (int x = x0; x < x0 + 20; ++x)
                sum += pictures.back()[size_t(y) * kWidth + size_t(x)];
        return sum / 400.0;
    };

    ClipExporter exporter;
    exporter.SetTimelineHdrMode(2);
    const QString overBlack = exporter.Export(peak, QStringLiteral("peak_over_black.mp4"), hlg, inset);
    const QString overWhite =
        exporter.Export(peak, QStringLiteral("peak_over_white.mp4"), hlg, inset, nullptr, white);
    exporter.SetTimelineHdrMode(0);
    ASSERT_FALSE(overBlack.isEmpty()) << "the export over black did not complete";
    ASSERT_FALSE(overWhite.isEmpty()) << "the export over white did not complete";
    const int cx = kWidth / 2 - 10, cy = kHeight / 2 - 10;
    const double alone = meanLuma(overBlack, cx, cy);
    const double over = meanLuma(overWhite, cx, cy);
    const double background = meanLuma(overWhite, 10, 10);
    std::printf("HLG peak alone %.1f, over SDR white %.1f, SDR white %.1f (10-bit luma)\n", alone, over,
                background);
    ASSERT_GT(background, 300.0) << "the SDR background shows";
    EXPECT_GT(alone, background + 100.0) << "the HLG peak lies well above SDR white";
    EXPECT_NEAR(over, alone, 8.0) << "over an SDR layer the HLG peak keeps its light";
}
