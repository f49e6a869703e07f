// The pictures of an exported dissolve: two generated clips with the catalogue's "Fade" at their cut,
// exported through a streaming context's compile operation with the engine's real components and
// decoded back, are the linear blend of the two sources' decoded 4:2:0 planes at the transition's
// progress, computed here in double precision: 45 dB or more on each plane over the dissolve's
// pictures. The encoder is asked for near-lossless pictures, so what is measured is the engine's
// own path (blend, conversions, read-back), not x264's quantiser.

#include "engine/pipeline/nv_streaming_video_processor.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_transition.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/engine/streaming/context_fixture.h"
#include "tests/engine/streaming/decoded_planes.h"
#include "tests/support/indexed_clips.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantrel::test {
namespace export_dissolve {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;
constexpr int64_t kSecond = 1000000;
// A's first 2.5 s, then B from 0.5 s to its end at 3 s; the dissolve spans 2 s to 3 s (pictures 60
// to 89), where A goes on past its out point and B shows from its start.
constexpr int kClipFrames = 90;
constexpr int64_t kCut = 2500000;
constexpr int64_t kFade = 1000000;
constexpr int kPictures = 150;
constexpr int kFadeFirst = 60;
constexpr int kFadeLength = 30;

// The two clips with the fade at their cut, exported near-lossless from start to end: the path, or
// empty.
QString ExportDissolve(const QString& a, const QString& b, const QString& name, int64_t start = 0,
                       int64_t end = int64_t(kPictures) * kSecond / kFps)
{
    CallLog log;
    RecordingAppCallback app(&log);
    NvSetStreamingComponentFactory(nullptr);
    CNvStreamingContext* context = CNvStreamingContext::Init(nullptr, 0);
    if (!context)
        return {};
    context->SetCallback(&app);
    QString path;
    CNvProjTimeline* timeline = nullptr;
    if (context->CreateTimeline(SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, 0}, SNvRational{kFps, 1},
                                SNvAudioResolution{48000, 0, 2}, &timeline, 0) &&
        timeline) {
        app.names[timeline] = "t";
        CNvProjVideoTrack* track = nullptr;
        timeline->AppendVideoTrack(&track);
        CNvProjVideoTransition* fade = nullptr;
        if (track && track->AppendClipTrimmed(a, 0, kCut, nullptr) == 0 &&
            track->AppendClipTrimmed(b, 3 * kSecond - kCut, 3 * kSecond, nullptr) == 1 &&
            track->SetBuiltinTransition(0, "Fade", &fade) && fade) {
            fade->SetDuration(kFade, 0);
            fade->Release();
            CNvMap<CNvString, CNvVariant> nearLossless;
            nearLossless.insert(QStringLiteral("software-encoder-crf"), CNvVariant(int32_t(1)));
            const QString out = MakeTempDir("export-dissolve") + "/" + name;
            if (context->CompileTimeline(timeline, start, end, out, 0, 0, 1.0f, nearLossless, 0) &&
                PumpEventsUntil([&] { return log.Count("app OnCompileFinished") > 0; }) &&
                log.With("app OnCompileFinished") ==
                    std::vector<std::string>{"app OnCompileFinished t 0 0 0 0"})
                path = out;
        }
        if (track)
            track->Release();
        context->RemoveTimeline(timeline);
        timeline->Release();
    }
    CNvStreamingContext::Close();
    return path;
}

double Psnr(double sse, double count)
{
    return sse > 0 ? 10.0 * std::log10(255.0 * 255.0 * count / sse) : 99.0;
}

TEST(ExportDissolve, TheDissolveIsTheBlendOfItsTwoPicturesInEveryPlane)
{
    VANTREL_REQUIRE_GL();
    SMarkedClip marked;
    marked.width = kWidth;
    marked.height = kHeight;
    marked.fps = kFps;
    marked.frames = kClipFrames;
    marked.clip = 0;
    const QString a = MarkedClip(marked);
    marked.clip = 1;
    const QString b = MarkedClip(marked);
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    const auto sourceA = DecodePlanes420(a, kWidth, kHeight);
    const auto sourceB = DecodePlanes420(b, kWidth, kHeight);
    ASSERT_EQ(sourceA.size(), size_t(kClipFrames));
    ASSERT_EQ(sourceB.size(), size_t(kClipFrames));

    const QString exported = ExportDissolve(a, b, "dissolve.mp4");
    ASSERT_FALSE(exported.isEmpty()) << "the export did not complete";
    const auto out = DecodePlanes420(exported, kWidth, kHeight);
    ASSERT_EQ(out.size(), size_t(kPictures));

    const size_t luma = size_t(kWidth) * kHeight, chroma = luma / 4;
    const size_t starts[3] = {0, luma, luma + chroma}, sizes[3] = {luma, chroma, chroma};
    double sse[3] = {0, 0, 0}, count[3] = {0, 0, 0};
    for (int k = kFadeFirst; k < kFadeFirst + kFadeLength; ++k) {
        const auto& picture = out[size_t(k)];
        const auto& from = sourceA[size_t(k)];
        const auto& to = sourceB[size_t(k - kFadeFirst)];
        ASSERT_EQ(picture.size(), luma * 3 / 2) << "picture " << k;
        ASSERT_EQ(from.size(), picture.size());
        ASSERT_EQ(to.size(), picture.size());
        // The transition's progress at the picture's time.
        const double progress = double(k - kFadeFirst) / double(kFadeLength);
        for (int p = 0; p < 3; ++p) {
            for (size_t i = starts[p]; i < starts[p] + sizes[p]; ++i) {
                const double want = double(from[i]) + (double(to[i]) - double(from[i])) * progress;
                const double d = double(picture[i]) - want;
                sse[p] += d * d;
            }
            count[p] += double(sizes[p]);
        }
    }
    const char* names[3] = {"Y", "U", "V"};
    for (int p = 0; p < 3; ++p)
        EXPECT_GE(Psnr(sse[p], count[p]), 45.0) << names[p] << " plane over the dissolve";
}

// Every picture of an export of pictures in the stream's own colour, alone or blended in the dissolve,
// goes to the encoder as its decoded planes, however the writer's start (on its own thread) and the
// first pictures interleave: each of 20 exports of the same stretch counts all its pictures as direct.
TEST(ExportDissolve, EveryPictureOfEveryRunGoesToTheEncoderAsItsPlanes)
{
    VANTREL_REQUIRE_GL();
    SMarkedClip marked;
    marked.width = kWidth;
    marked.height = kHeight;
    marked.fps = kFps;
    marked.frames = kClipFrames;
    marked.clip = 0;
    const QString a = MarkedClip(marked);
    marked.clip = 1;
    const QString b = MarkedClip(marked);
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    // Half a second of A alone, then the first half of the dissolve.
    constexpr int kFirst = kFadeFirst - 15, kCount = 30;
    constexpr int kRuns = 20;
    int allDirect = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const uint64_t directBefore = NvDirectExportPictureCount();
        const uint64_t planesBefore = NvPlaneExportPictureCount();
        const QString exported =
            ExportDissolve(a, b, QStringLiteral("direct%1.mp4").arg(run), int64_t(kFirst) * kSecond / kFps,
                           int64_t(kFirst + kCount) * kSecond / kFps);
        ASSERT_FALSE(exported.isEmpty()) << "the export did not complete";
        const uint64_t direct = NvDirectExportPictureCount() - directBefore;
        const size_t pictures = DecodePlanes420(exported, kWidth, kHeight).size();
        ASSERT_GE(pictures, size_t(kCount));
        EXPECT_EQ(direct, pictures);
        EXPECT_EQ(NvPlaneExportPictureCount() - planesBefore, 0u);
        allDirect += direct == pictures ? 1 : 0;
    }
    EXPECT_EQ(allDirect, kRuns);
}

// Two clips in full-range BT.601 (as screen recordings, webcams and older cameras make them), with
// the same fade: every picture of the export, alone or in the dissolve, is the blend of the sources'
// planes converted into the stream's limited-range BT.709, worked out here in double precision
// (each output luma from its own pixel, each chroma sample from its own samples and the luma of the
// top-left pixel it serves). The blend of two such pictures is made in their own planes, and the
// writer converts it (as every picture of such clips) straight from its planes on the GPU.
TEST(ExportDissolve, PicturesOfAnotherColourComeBackConvertedInEveryPlane)
{
    VANTREL_REQUIRE_GL();
    const QStringList bt601Full = {"-vf",          "scale=out_color_matrix=bt601:out_range=pc",
                                   "-color_range", "pc",
                                   "-colorspace",  "smpte170m",
                                   "-c:v",         "libx264",
                                   "-preset",      "ultrafast",
                                   "-crf",         "18",
                                   "-g",           "30",
                                   "-pix_fmt",     "yuv420p"};
    auto source = [&](const char* pattern) {
        return QStringList{
            "-f", "lavfi", "-i",
            QStringLiteral("%1=s=%2x%3:r=%4:d=3").arg(pattern).arg(kWidth).arg(kHeight).arg(kFps)};
    };
    const QString a = RequiredMediaFixture(source("testsrc2") + bt601Full, "dissolve_full_a.mp4");
    const QString b = RequiredMediaFixture(source("testsrc") + bt601Full, "dissolve_full_b.mp4");
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    const auto sourceA = DecodePlanes420(a, kWidth, kHeight);
    const auto sourceB = DecodePlanes420(b, kWidth, kHeight);
    ASSERT_EQ(sourceA.size(), size_t(kClipFrames));
    ASSERT_EQ(sourceB.size(), size_t(kClipFrames));

    const uint64_t planesBefore = NvPlaneExportPictureCount();
    const QString exported = ExportDissolve(a, b, "dissolve_full.mp4");
    ASSERT_FALSE(exported.isEmpty()) << "the export did not complete";
    const auto out = DecodePlanes420(exported, kWidth, kHeight);
    ASSERT_EQ(out.size(), size_t(kPictures));
    EXPECT_EQ(NvPlaneExportPictureCount() - planesBefore, uint64_t(kPictures));

    // Full-range BT.601 (Y', Cb, Cr in 0..255, chroma around 128) into limited-range BT.709.
    struct SYuv
    {
        double y, u, v;
    };
    auto convert = [](double y, double cb, double cr) {
        const double luma = y / 255.0, pb = (cb - 128.0) / 255.0, pr = (cr - 128.0) / 255.0;
        const double r = luma + 2.0 * (1.0 - 0.299) * pr, b = luma + 2.0 * (1.0 - 0.114) * pb;
        const double g = (luma - 0.299 * r - 0.114 * b) / (1.0 - 0.299 - 0.114);
        const double y709 = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        return SYuv{16.0 + 219.0 * y709, 128.0 + 224.0 * (b - y709) / (2.0 * (1.0 - 0.0722)),
                    128.0 + 224.0 * (r - y709) / (2.0 * (1.0 - 0.2126))};
    };
    const size_t luma = size_t(kWidth) * kHeight, chroma = luma / 4;
    const size_t cw = kWidth / 2;
    double sse[3] = {0, 0, 0}, count[3] = {0, 0, 0};
    for (int k = 0; k < kPictures; ++k) {
        const auto& picture = out[size_t(k)];
        ASSERT_EQ(picture.size(), luma * 3 / 2) << "picture " << k;
        const bool fromA = k < kFadeFirst + kFadeLength, fromB = k >= kFadeFirst;
        const std::vector<uint8_t>* first = fromA ? &sourceA[size_t(k)] : &sourceB[size_t(k - kFadeFirst)];
        const std::vector<uint8_t>* second = fromB ? &sourceB[size_t(k - kFadeFirst)] : first;
        const double progress = fromA && fromB ? double(k - kFadeFirst) / double(kFadeLength) : 0.0;
        auto blend = [&](size_t i) {
            return double((*first)[i]) + (double((*second)[i]) - double((*first)[i])) * progress;
        };
        for (size_t y = 0; y < size_t(kHeight); ++y) {
            for (size_t x = 0; x < size_t(kWidth); ++x) {
                const size_t c = (y / 2) * cw + x / 2;
                const SYuv want = convert(blend(y * kWidth + x), blend(luma + c), blend(luma + chroma + c));
                const double d = double(picture[y * kWidth + x]) - std::min(255.0, std::max(0.0, want.y));
                sse[0] += d * d;
                if (x % 2 == 0 && y % 2 == 0) {
                    const double du = double(picture[luma + c]) - std::min(255.0, std::max(0.0, want.u));
                    const double dv =
                        double(picture[luma + chroma + c]) - std::min(255.0, std::max(0.0, want.v));
                    sse[1] += du * du;
                    sse[2] += dv * dv;
                }
            }
        }
        count[0] += double(luma);
        count[1] += double(chroma);
        count[2] += double(chroma);
    }
    const char* names[3] = {"Y", "U", "V"};
    for (int p = 0; p < 3; ++p)
        EXPECT_GE(Psnr(sse[p], count[p]), 45.0) << names[p] << " plane";
}

} // namespace export_dissolve
} // namespace vantrel::test
