// The editor's picture-in-picture exported end to end: a clip on the main track of the engine
// manager's main timeline (the timeline editor's raw effects, its positioner at half size as the
// adjust panel's zoom sets it), over the timeline's black background, exported near-lossless through
// the engine manager as the export dialog asks and decoded back. The composite is a placed picture
// over a one-colour clear, so the writer converts and reads back only the inset's rectangle and fills
// the rest with black; what comes back must still be the whole picture: black of the output's range
// around the inset and the source at half size inside it, compared in YUV, also for an untagged
// clip whose colours the RGB cube does not hold.

#include "tests/app/preview/crop_harness.h"

#include "app/model/jn_transition.h"
#include "engine/effects/nv_gpu_positioner.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/streaming/nv_streaming_context_callback.h"
#include "tests/engine/streaming/decoded_planes.h"
#include "tests/support/kv_lut_file.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <algorithm>
#include <array>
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
    CJNVideoClip* PlaceHalfSizeClip(const QString& conversion, const QString& fixture, QString* sourcePath,
                                    int frames = kFrames)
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
        CJNVideoClip* clip = AddClip(*sourcePath, 0, int64_t(frames) * kSecond / kFps);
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

    // The same pattern untagged, its planes made with the BT.601 matrix (which the editor reads as
    // BT.709, as it reads any untagged clip), placed as PlaceHalfSizeClip places it.
    CJNVideoClip* PlaceUntaggedHalfSizeClip(QString* sourcePath, int frames = kFrames)
    {
        return PlaceHalfSizeClip(
            QString::fromLatin1("-vf scale=out_color_matrix=bt601:out_range=tv -c:v libx264 "
                                "-preset ultrafast -crf 18 -g 30 -pix_fmt yuv420p"),
            QStringLiteral("inset_export_untagged_source.mp4"), sourcePath, frames);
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

    // The timeline exported near-lossless into a new folder as `name`: every picture exported, read
    // back over the inset's rectangle only, and the source halved inside with black around it.
    void ExpectExportIsSourceHalved(const QString& name, const std::vector<std::vector<uint8_t>>& source)
    {
        const QString output = QDir(MakeTempDir(QStringLiteral("inset-export"))).filePath(name);
        uint64_t contentDownloads = 0;
        ASSERT_NO_FATAL_FAILURE(ExportNearLossless(output, &contentDownloads));
        const auto exported = DecodePlanes420(output, kWidth, kHeight);
        ASSERT_EQ(exported.size(), size_t(kFrames)) << "every picture exported";
        EXPECT_GE(contentDownloads, uint64_t(kFrames)) << "every picture converted and read back over the "
                                                          "inset's rectangle only, black filled around it";
        ExpectInsetIsSourceHalved(exported, source, 45.0);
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

    ExpectExportIsSourceHalved(QStringLiteral("inset.mp4"), source);
}

TEST_F(InsetExportRender, AnUntaggedClipWhoseColoursLeaveTheRgbCubeKeepsThemInTheInset)
{
    // Untagged, its planes made with the BT.601 matrix that the editor reads as BT.709 (as an
    // untagged clip is read): the pattern's red (Y 81, U 90, V 240) is R 276 in BT.709, and other
    // saturated colours leave the cube too. Placed at half size and exported, the inset must hold
    // the source's own samples (halved), not the colours an 8-bit RGB picture can hold.
    QString sourcePath;
    ASSERT_NE(PlaceUntaggedHalfSizeClip(&sourcePath), nullptr);
    const auto source = DecodePlanes420(sourcePath, kWidth, kHeight);
    ASSERT_EQ(source.size(), size_t(kFrames));

    // The fixture is what the test needs: a good share of the inset the RGB cube does not hold.
    ASSERT_GT(ShareOutsideRgbCube(source.front()), 0.05);

    ExpectExportIsSourceHalved(QStringLiteral("untagged.mp4"), source);
}

// The preview's grab of the same picture: an 8-bit image holds only the RGB cube, so the grab is
// the source halved with each colour limited to it (the half-float composite read back as SDR, not
// tone-mapped as HDR would be).
TEST_F(InsetExportRender, AGrabOfAnUntaggedClipWhoseColoursLeaveTheRgbCubeIsTheInsetLimitedToTheCube)
{
    QString sourcePath;
    ASSERT_NE(PlaceUntaggedHalfSizeClip(&sourcePath), nullptr);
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

// A colour look as a ".kvlut" table of 17 even levels, blue fastest: each channel scaled into a
// narrower range, blue the most, so that a lookup off the table's side shows in every channel.
QString WriteLookTable(const QString& path)
{
    const bool written = WriteKvLut(path, EvenLevels(17), [](double r, double g, double b) {
        return std::array<double, 3>{0.1 + 0.8 * r, 0.05 + 0.9 * g, 0.25 + 0.5 * b};
    });
    return written ? path : QString();
}

// The untagged inset (colours below 0 and above 1 kept in a half-float composite) followed by what
// runs after a composite: a dissolve into a second clip, a colour look over the whole timeline and
// a caption over both. Against the same timeline exported with the 8-bit placement (colours limited
// to the RGB cube before anything runs), every picture agrees within the encoder's few codes, except
// inside the inset where a colour goes above 1 (kept there) and inside it during the dissolve: a
// colour below 0 is looked up as 0, not off the table's side.
TEST_F(InsetExportRender, EffectsAfterAnInsetWhoseColoursLeaveTheRgbCubeReadThemSafely)
{
    constexpr int kFirst = 20, kFade = 10, kSecondFrom = 5;
    constexpr int kPictures = kFirst + kFrames - kSecondFrom;
    constexpr int kAloneUntil = kFirst - kFade / 2; // the inset alone before the dissolve
    constexpr int kSecondAloneFrom = kFirst + kFade / 2;
    QString sourcePath;
    ASSERT_NE(PlaceUntaggedHalfSizeClip(&sourcePath, kFirst), nullptr);
    const QString secondPath = RequiredMediaFixture(
        QStringList{
            "-f",
            "lavfi",
            "-i",
            QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=1").arg(kWidth).arg(kHeight).arg(kFps),
            "-vf",
            "scale=out_color_matrix=bt709:out_range=tv",
            "-color_range",
            "tv",
            "-colorspace",
            "bt709",
            "-color_primaries",
            "bt709",
            "-color_trc",
            "bt709",
            "-c:v",
            "libx264",
            "-preset",
            "ultrafast",
            "-crf",
            "18",
            "-g",
            "30",
            "-pix_fmt",
            "yuv420p"},
        QStringLiteral("inset_export_source.mp4"));
    ASSERT_FALSE(secondPath.isEmpty());
    ASSERT_NE(AddClip(secondPath, int64_t(kSecondFrom) * kSecond / kFps, int64_t(kFrames) * kSecond / kFps),
              nullptr);
    CJNVideoTransition* fade = main->setBuiltinTransition(0, QStringLiteral("Fade"));
    ASSERT_NE(fade, nullptr);
    fade->setDuration(int64_t(kFade) * kSecond / kFps, 0);
    const int64_t duration = timeline->getDuration();
    ASSERT_EQ(duration, int64_t(kPictures) * kSecond / kFps);
    const QString table = WriteLookTable(
        QDir(MakeTempDir(QStringLiteral("inset-look"))).filePath(QStringLiteral("look.kvlut")));
    ASSERT_FALSE(table.isEmpty());
    CJNTimelineFilter* look = timeline->addBuiltinTimelineVideoFx(0, duration, QStringLiteral("Lut"));
    ASSERT_NE(look, nullptr);
    ASSERT_TRUE(look->setStringParam("Data File Path", table));
    ASSERT_NE(main->addCaption(QStringLiteral("Vantrel"), 0, duration, QString(), false), nullptr);

    const auto source = DecodePlanes420(sourcePath, kWidth, kHeight);
    ASSERT_EQ(source.size(), size_t(kFrames));
    const QString dir = MakeTempDir(QStringLiteral("inset-export"));
    uint64_t contentDownloads = 0;
    const uint64_t halfBefore = NvHalfFloatPlacementCount();
    ASSERT_NO_FATAL_FAILURE(ExportNearLossless(QDir(dir).filePath("kept.mp4"), &contentDownloads));
    EXPECT_GE(NvHalfFloatPlacementCount() - halfBefore, uint64_t(kAloneUntil))
        << "the inset was placed into half floats";
    NvSetHalfFloatPlacementAllowed(false);
    ExportNearLossless(QDir(dir).filePath("limited.mp4"), &contentDownloads);
    NvSetHalfFloatPlacementAllowed(true);
    ASSERT_FALSE(HasFatalFailure());
    const auto kept = DecodePlanes420(QDir(dir).filePath("kept.mp4"), kWidth, kHeight);
    const auto limited = DecodePlanes420(QDir(dir).filePath("limited.mp4"), kWidth, kHeight);
    ASSERT_EQ(kept.size(), size_t(kPictures));
    ASSERT_EQ(limited.size(), size_t(kPictures));

    // Inside the inset, a pixel of the output is compared where no colour of the four source pixels
    // it is drawn from goes above 1 and each channel keeps one side of 0 across them (limited to 0
    // one by one or together, the mean is the same): there the two placements must agree.
    const int left = kWidth / 4, top = kHeight / 4, width = kWidth / 2, height = kHeight / 2;
    auto comparableInside = [&](const std::vector<uint8_t>& planes, int x, int y, bool* anyBelow = nullptr) {
        if (x < left + 2 || x >= left + width - 2 || y < top + 2 || y >= top + height - 2)
            return false;
        const SPlane u = PlaneOf(1), v = PlaneOf(2);
        int below[3] = {0, 0, 0};
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
                const int sx = 2 * (x - left) + dx, sy = 2 * (y - top) + dy;
                const double l = (planes[size_t(sy) * kWidth + sx] - 16.0) / 219.0;
                const size_t c = size_t(sy / 2) * u.width + size_t(sx / 2);
                const double pb = (planes[u.offset + c] - 128.0) / 224.0,
                             pr = (planes[v.offset + c] - 128.0) / 224.0;
                const double rgb[3] = {l + 1.5748 * pr, l - 0.187324 * pb - 0.468124 * pr, l + 1.8556 * pb};
                for (int ch = 0; ch < 3; ++ch) {
                    if (rgb[ch] > 1.0 - 3.0 / 255.0)
                        return false;
                    below[ch] += rgb[ch] < 0.0 ? 1 : 0;
                }
            }
        for (int n : below)
            if (n != 0 && n != 4)
                return false;
        if (anyBelow)
            *anyBelow = below[0] + below[1] + below[2] > 0;
        return true;
    };
    const char* names[3] = {"Y", "U", "V"};
    double compared[3] = {0, 0, 0}, far[3] = {0, 0, 0}, belowZero = 0;
    int worstOutside[3] = {0, 0, 0};
    for (int k = 0; k < kPictures; ++k) {
        const bool insetAlone = k < kAloneUntil, secondAlone = k >= kSecondAloneFrom;
        for (int p = 0; p < 3; ++p) {
            const SPlane plane = PlaneOf(p);
            const int s = p ? 2 : 1;
            for (int y = 0; y < plane.height; ++y)
                for (int x = 0; x < plane.width; ++x) {
                    const int x0 = x * s, y0 = y * s;
                    const bool outside = x0 + s <= left - 2 || x0 >= left + width + 2 || y0 + s <= top - 2 ||
                                         y0 >= top + height + 2;
                    bool comparable = outside || secondAlone;
                    if (!comparable && insetAlone) {
                        comparable = true;
                        for (int dy = 0; dy < s && comparable; ++dy)
                            for (int dx = 0; dx < s && comparable; ++dx)
                                comparable = comparableInside(source[size_t(k)], x0 + dx, y0 + dy);
                    }
                    if (!comparable)
                        continue;
                    const size_t i = plane.offset + size_t(y) * plane.width + x;
                    const int d = std::abs(int(kept[size_t(k)][i]) - int(limited[size_t(k)][i]));
                    if (outside)
                        worstOutside[p] = std::max(worstOutside[p], d);
                    compared[p] += 1;
                    far[p] += d > 6 ? 1 : 0;
                }
        }
        if (insetAlone)
            for (int y = top + 2; y < top + height - 2; ++y)
                for (int x = left + 2; x < left + width - 2; ++x) {
                    bool anyBelow = false;
                    belowZero += comparableInside(source[size_t(k)], x, y, &anyBelow) && anyBelow ? 1 : 0;
                }
    }
    // The fixture is what the test needs: pixels below 0 among those compared inside the inset.
    EXPECT_GT(belowZero, 1000.0);
    for (int p = 0; p < 3; ++p) {
        ASSERT_GT(compared[p], 0);
        EXPECT_LE(worstOutside[p], 8) << names[p] << " plane: around the inset, pictures differ";
        EXPECT_LT(far[p] / compared[p], 0.002) << names[p] << " plane: " << far[p] << " of " << compared[p]
                                               << " compared samples differ by more than 6 codes";
    }
}

} // namespace
} // namespace croptest
