// The editor's picture-in-picture exported end to end: a clip on the main track of the engine
// manager's main timeline (the timeline editor's raw effects, its positioner at half size as the
// adjust panel's zoom sets it), over the timeline's black background, exported near-lossless through
// the engine manager as the export dialog asks and decoded back. The composite is a placed picture
// over a one-colour clear, so the writer converts and reads back only the inset's rectangle and fills
// the rest with black; what comes back must still be the whole picture: black of the output's range
// around the inset and the source at half size inside it, compared in YUV, also for an untagged
// clip whose colours the RGB cube does not hold.

#include "tests/app/preview/crop_harness.h"

#include "engine/effects/nv_gpu_positioner.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/streaming/nv_streaming_context_callback.h"
#include "tests/engine/streaming/decoded_planes.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace croptest {
namespace {

using namespace vantrel::test;

constexpr int kWidth = 640, kHeight = 360, kFps = 30, kFrames = 30;
constexpr int32_t kDialogCompileFlags = 2048; // what the export dialog asks for

class InsetCompileRecorder : public CNvDummyStreamingContextCallback
{
public:
    void OnCompileFinished(CNvProjTimeline*, bool, int32_t result, const CNvString&, int32_t) override
    {
        results.push_back(result);
    }
    std::vector<int32_t> results;
};

// One plane of a decoded 4:2:0 picture: its offset and size in the planes one after the other.
struct SPlane
{
    size_t offset;
    int width, height;
};
SPlane PlaneOf(int p)
{
    const size_t luma = size_t(kWidth) * kHeight;
    return p == 0 ? SPlane{0, kWidth, kHeight}
                  : SPlane{luma + size_t(p - 1) * luma / 4, kWidth / 2, kHeight / 2};
}

// What one exported picture gets wrong, plane by plane.
struct SPictureErrors
{
    int outsideWorst[3] = {0, 0, 0}; // largest distance from black outside the inset (and its rim)
    double insideSse[3] = {0, 0, 0}; // against the source at half size, inside the inset's rim
    double insideAbs[3] = {0, 0, 0};
    double insideSamples[3] = {0, 0, 0};
};

// `got` against limited-range black around the inset (at `left`, `top`, `width` x `height` luma
// pixels) and, inside it, against `source` at half size: the positioner draws each pixel as the mean
// of the four it covers, so its luma is their 2x2 mean; the four share one chroma sample of the
// source, and each chroma sample of the output is that of the top-left pixel it serves.
// `outsideMargin` and `insideMargin` (luma pixels) leave out the inset's smoothed rim.
SPictureErrors CompareInset(const std::vector<uint8_t>& got, const std::vector<uint8_t>& source, int left,
                            int top, int width, int height, int outsideMargin, int insideMargin)
{
    SPictureErrors e;
    const int black[3] = {16, 128, 128};
    for (int p = 0; p < 3; ++p) {
        const SPlane plane = PlaneOf(p);
        const int s = p ? 2 : 1; // luma pixels per sample
        for (int y = 0; y < plane.height; ++y)
            for (int x = 0; x < plane.width; ++x) {
                // The luma pixels this sample covers.
                const int x0 = x * s, x1 = x0 + s, y0 = y * s, y1 = y0 + s;
                const int value = got[plane.offset + size_t(y) * plane.width + x];
                const bool outside = x1 <= left - outsideMargin || x0 >= left + width + outsideMargin ||
                                     y1 <= top - outsideMargin || y0 >= top + height + outsideMargin;
                if (outside) {
                    e.outsideWorst[p] = std::max(e.outsideWorst[p], std::abs(value - black[p]));
                    continue;
                }
                const bool inside = x0 >= left + insideMargin && x1 <= left + width - insideMargin &&
                                    y0 >= top + insideMargin && y1 <= top + height - insideMargin;
                if (!inside)
                    continue;
                // The source's samples under this one: twice as many each way.
                const int sx = 2 * (x - left / s), sy = 2 * (y - top / s);
                const uint8_t* row0 = source.data() + plane.offset + size_t(sy) * plane.width + sx;
                const uint8_t* row1 = row0 + plane.width;
                const double expected = p ? row0[0] : (double(row0[0]) + row0[1] + row1[0] + row1[1]) / 4.0;
                const double d = value - expected;
                e.insideSse[p] += d * d;
                e.insideAbs[p] += std::abs(d);
                e.insideSamples[p] += 1;
            }
    }
    return e;
}

// The share of a 4:2:0 picture's pixels whose colour, read as limited-range BT.709, lies outside
// the RGB cube by more than two code values.
double ShareOutsideRgbCube(const std::vector<uint8_t>& picture)
{
    const SPlane u = PlaneOf(1), v = PlaneOf(2);
    int outside = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double l = (picture[size_t(y) * kWidth + x] - 16.0) / 219.0;
            const size_t c = size_t(y / 2) * u.width + size_t(x / 2);
            const double pb = (picture[u.offset + c] - 128.0) / 224.0,
                         pr = (picture[v.offset + c] - 128.0) / 224.0;
            const double rgb[3] = {l + 1.5748 * pr, l - 0.187324 * pb - 0.468124 * pr, l + 1.8556 * pb};
            const double margin = 2.0 / 255.0;
            bool out = false;
            for (double component : rgb)
                out = out || component < -margin || component > 1.0 + margin;
            outside += out ? 1 : 0;
        }
    return double(outside) / (double(kWidth) * kHeight);
}

class InsetExportRender : public CropTest
{
protected:
    // A moving test pattern of the timeline's size encoded by `conversion` (ffmpeg arguments), on
    // the main track with the positioner at half size.
    CJNVideoClip* PlaceHalfSizeClip(const QString& conversion, const QString& fixture, QString* sourcePath)
    {
        *sourcePath = RequiredMediaFixture(
            QStringList{
                "-f", "lavfi", "-i",
                QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=1").arg(kWidth).arg(kHeight).arg(kFps)} +
                conversion.split(' '),
            fixture);
        if (sourcePath->isEmpty())
            return nullptr;
        // The timeline of the clip's size, as the editor makes it for a first clip; put back
        // afterwards for the other tests of this program.
        m_sizeBefore = timeline->getVideoResolution();
        if (!timeline->changeVideoSize(kWidth, kHeight, 0))
            return nullptr;
        m_restoreSize = true;
        CJNVideoClip* clip = AddClip(*sourcePath, 0, int64_t(kFrames) * kSecond / kFps);
        if (!clip)
            return nullptr;
        clip->setClipType(0);
        clip->setPositionerEnabled(true);
        CJNVideoClipFilter* positioner = clip->getPositioner();
        // The adjust panel's zoom at one half.
        if (!positioner || !positioner->setFloatParam("Scale X", 0.5) ||
            !positioner->setFloatParam("Scale Y", 0.5))
            return nullptr;
        return clip;
    }

    void TearDown() override
    {
        if (m_restoreSize)
            timeline->changeVideoSize(m_sizeBefore.width, m_sizeBefore.height, 0);
        CropTest::TearDown();
    }

    // The timeline exported near-lossless (so that the encoder hides nothing of the picture) through
    // the engine manager as the export dialog asks, into `output`; how many pictures the writer read
    // back over the inset's rectangle only in *contentDownloads.
    void ExportNearLossless(const QString& output, uint64_t* contentDownloads)
    {
        static InsetCompileRecorder recorder; // the gateway keeps its callback for good
        recorder.results.clear();
        INvStreamingContextCallback* previous = Manager()->streamingContext()->GetCallback();
        Manager()->setStreamingContextCallback(&recorder);
        CNvMap<CNvString, CNvVariant> settings;
        settings.insert(QStringLiteral("fps-num"), CNvVariant(int32_t(kFps)));
        settings.insert(QStringLiteral("fps-den"), CNvVariant(int32_t(1)));
        settings.insert(QStringLiteral("software-encoder-crf"), CNvVariant(int32_t(1)));
        const uint64_t contentBefore = NvHostGpuCopierContentDownloadCount();
        const bool started = Manager()->compileTimeline(timeline, 0, timeline->getDuration(), output, kHeight,
                                                        settings, kDialogCompileFlags);
        const bool finished = started && PumpUntil([] { return !recorder.results.empty(); }, 300000);
        PumpUntil([] { return Manager()->getStreamingEngineState() == 0; }, 10000);
        *contentDownloads = NvHostGpuCopierContentDownloadCount() - contentBefore;
        if (previous)
            Manager()->setStreamingContextCallback(previous);
        ASSERT_TRUE(finished) << "the export did not finish";
        ASSERT_EQ(recorder.results.front(), 0) << "the export failed";
    }

    // Every exported picture against the source at half size in the centre, black around it:
    // compared in YUV, so that a colour the RGB cube does not hold counts as lost when it is.
    void ExpectInsetIsSourceHalved(const std::vector<std::vector<uint8_t>>& exported,
                                   const std::vector<std::vector<uint8_t>>& source, double minimumPsnr)
    {
        const int left = kWidth / 4, top = kHeight / 4, width = kWidth / 2, height = kHeight / 2;
        const char* planes[3] = {"Y", "U", "V"};
        for (int k = 0; k < kFrames; ++k) {
            ASSERT_FALSE(exported[size_t(k)].empty())
                << "picture " << k << " is not 8-bit 4:2:0 of the timeline's size";
            ASSERT_FALSE(source[size_t(k)].empty()) << "source picture " << k;
            const SPictureErrors e =
                CompareInset(exported[size_t(k)], source[size_t(k)], left, top, width, height, 2, 1);
            for (int p = 0; p < 3; ++p) {
                EXPECT_LE(e.outsideWorst[p], 1)
                    << "picture " << k << " plane " << planes[p] << ": not black around the inset";
                ASSERT_GT(e.insideSamples[p], 0);
                const double mean = e.insideAbs[p] / e.insideSamples[p];
                const double psnr =
                    e.insideSse[p] > 0
                        ? 10.0 * std::log10(255.0 * 255.0 * e.insideSamples[p] / e.insideSse[p])
                        : 99.0;
                EXPECT_LT(mean, 2.0) << "picture " << k << " plane " << planes[p]
                                     << ": the inset is not the source halved";
                EXPECT_GE(psnr, minimumPsnr)
                    << "picture " << k << " plane " << planes[p] << ": the inset is not the source halved";
            }
        }
    }

private:
    SNvVideoResolution m_sizeBefore{};
    bool m_restoreSize = false;
};

TEST_F(InsetExportRender, AHalfSizeClipOverTheBlackBackgroundExportsBlackAroundItAndTheClipHalvedInside)
{
    // Said to be BT.709 limited range as the export is, so that its planes and the export's compare
    // directly.
    QString sourcePath;
    ASSERT_NE(
        PlaceHalfSizeClip(QString::fromLatin1(
                              "-vf scale=out_color_matrix=bt709:out_range=tv -color_range tv -colorspace "
                              "bt709 -color_primaries bt709 -color_trc bt709 -c:v libx264 -preset ultrafast "
                              "-crf 18 -g 30 -pix_fmt yuv420p"),
                          QStringLiteral("inset_export_source.mp4"), &sourcePath),
        nullptr);
    const auto source = DecodePlanes420(sourcePath, kWidth, kHeight);
    ASSERT_EQ(source.size(), size_t(kFrames));
    ASSERT_EQ(timeline->getDuration(), int64_t(kFrames) * kSecond / kFps);

    const QString output = QDir(MakeTempDir(QStringLiteral("inset-export"))).filePath("inset.mp4");
    uint64_t contentDownloads = 0;
    ASSERT_NO_FATAL_FAILURE(ExportNearLossless(output, &contentDownloads));
    const auto exported = DecodePlanes420(output, kWidth, kHeight);
    ASSERT_EQ(exported.size(), size_t(kFrames)) << "every picture exported";
    EXPECT_GE(contentDownloads, uint64_t(kFrames))
        << "every picture converted and read back over the inset's rectangle only, black filled around it";
    ExpectInsetIsSourceHalved(exported, source, 45.0);
}

TEST_F(InsetExportRender, AnUntaggedClipWhoseColoursLeaveTheRgbCubeKeepsThemInTheInset)
{
    // Untagged, its planes made with the BT.601 matrix that the editor reads as BT.709 (as an
    // untagged clip is read): the pattern's red (Y 81, U 90, V 240) is R 276 in BT.709, and other
    // saturated colours leave the cube too. Placed at half size and exported, the inset must hold
    // the source's own samples (halved), not the colours an 8-bit RGB picture can hold.
    QString sourcePath;
    ASSERT_NE(
        PlaceHalfSizeClip(QString::fromLatin1("-vf scale=out_color_matrix=bt601:out_range=tv -c:v libx264 "
                                              "-preset ultrafast -crf 18 -g 30 -pix_fmt yuv420p"),
                          QStringLiteral("inset_export_untagged_source.mp4"), &sourcePath),
        nullptr);
    const auto source = DecodePlanes420(sourcePath, kWidth, kHeight);
    ASSERT_EQ(source.size(), size_t(kFrames));

    // The fixture is what the test needs: a good share of the inset the RGB cube does not hold.
    ASSERT_GT(ShareOutsideRgbCube(source.front()), 0.05);

    const QString output = QDir(MakeTempDir(QStringLiteral("inset-export"))).filePath("untagged.mp4");
    uint64_t contentDownloads = 0;
    ASSERT_NO_FATAL_FAILURE(ExportNearLossless(output, &contentDownloads));
    const auto exported = DecodePlanes420(output, kWidth, kHeight);
    ASSERT_EQ(exported.size(), size_t(kFrames)) << "every picture exported";
    EXPECT_GE(contentDownloads, uint64_t(kFrames))
        << "every picture converted and read back over the inset's rectangle only, black filled around it";
    ExpectInsetIsSourceHalved(exported, source, 45.0);
}

// The preview's grab of the same picture: an 8-bit image holds only the RGB cube, so the grab is
// the source halved with each colour limited to it (the half-float composite read back as SDR, not
// tone-mapped as HDR would be).
TEST_F(InsetExportRender, AGrabOfAnUntaggedClipWhoseColoursLeaveTheRgbCubeIsTheInsetLimitedToTheCube)
{
    QString sourcePath;
    ASSERT_NE(
        PlaceHalfSizeClip(QString::fromLatin1("-vf scale=out_color_matrix=bt601:out_range=tv -c:v libx264 "
                                              "-preset ultrafast -crf 18 -g 30 -pix_fmt yuv420p"),
                          QStringLiteral("inset_export_untagged_source.mp4"), &sourcePath),
        nullptr);
    const auto source = DecodePlanes420(sourcePath, kWidth, kHeight);
    ASSERT_EQ(source.size(), size_t(kFrames));
    constexpr int kPicture = 15;
    const uint64_t halfBefore = NvHalfFloatPlacementCount();
    const QImage grabbed = Manager()
                               ->grabImageFromTimeline(timeline, int64_t(kPicture) * kSecond / kFps)
                               .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(grabbed.size(), QSize(kWidth, kHeight));
    EXPECT_GT(NvHalfFloatPlacementCount(), halfBefore) << "the grabbed picture was placed into half floats";

    const std::vector<uint8_t>& planes = source[size_t(kPicture)];
    const SPlane u = PlaneOf(1), v = PlaneOf(2);
    auto sourceRgb = [&](int x, int y, double rgb[3]) {
        const double l = (planes[size_t(y) * kWidth + x] - 16.0) / 219.0;
        const size_t c = size_t(y / 2) * u.width + size_t(x / 2);
        const double pb = (planes[u.offset + c] - 128.0) / 224.0, pr = (planes[v.offset + c] - 128.0) / 224.0;
        rgb[0] = l + 1.5748 * pr;
        rgb[1] = l - 0.187324 * pb - 0.468124 * pr;
        rgb[2] = l + 1.8556 * pb;
    };
    double sse = 0, samples = 0;
    for (int y = kHeight / 4 + 2; y < kHeight * 3 / 4 - 2; ++y)
        for (int x = kWidth / 4 + 2; x < kWidth * 3 / 4 - 2; ++x) {
            const int sx = 2 * (x - kWidth / 4), sy = 2 * (y - kHeight / 4);
            double mean[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    double rgb[3];
                    sourceRgb(sx + dx, sy + dy, rgb);
                    for (int c = 0; c < 3; ++c)
                        mean[c] += rgb[c] / 4.0;
                }
            const QRgb got = grabbed.pixel(x, y);
            const int channels[3] = {qRed(got), qGreen(got), qBlue(got)};
            for (int c = 0; c < 3; ++c) {
                const double d = channels[c] - 255.0 * std::clamp(mean[c], 0.0, 1.0);
                sse += d * d;
                samples += 1;
            }
        }
    ASSERT_GT(samples, 0);
    const double psnr = sse > 0 ? 10.0 * std::log10(255.0 * 255.0 * samples / sse) : 99.0;
    EXPECT_GE(psnr, 40.0) << "the grab is the inset limited to the RGB cube";
}

} // namespace
} // namespace croptest
