// The raw effects the timeline editor gives every clip, end to end through the engine manager: at
// rest the full set leaves a generated test pattern exactly as the clip without them, in grabbed
// frames and in an export decoded back frame by frame, both for a clip of the timeline's size and for
// a small clip the timeline enlarges (the effects must not resample it on the way); and the adjust panel's
// exposure, contrast, temperature and tint set on them give the picture the host computation of both
// effects predicts.

#include "tests/app/preview/crop_harness.h"

#include "app/preview/jn_crop_widget.h"
#include "engine/effects/nv_tint.h"
#include "engine/streaming/nv_streaming_context_callback.h"
#include "tests/engine/effects/colour_basic_reference.h"
#include "tests/support/compile_recorder.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_environment.h"

#include <algorithm>
#include <vector>

namespace croptest {
namespace {

using namespace vantrel::test;

using vantrel::test::CompileRecorder;

// The largest channel difference of two frames of one size, leaving out a band of `margin` pixels
// along the edges; 256 for frames of different sizes.
int MaxChannelDifference(const QImage& a, const QImage& b, int margin = 0)
{
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (int y = margin; y < a.height() - margin; ++y)
        for (int x = margin; x < a.width() - margin; ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

// 2 s of test pattern of that size ("1280x720", the timeline's own, or smaller).
QString PatternPath(const char* size)
{
    return RequiredMediaFixture({"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1:rate=25").arg(size), "-t",
                                 "2", "-pix_fmt", "yuv420p"},
                                QStringLiteral("raw_effects_pattern_%1.mp4").arg(size));
}

class RawEffectsRender : public CropTest
{
public:
    // Half the timeline's 1280 × 720, as the crop dialog's tests grab, or the whole.
    QImage Grab(int64_t t, int scaleDen = 2)
    {
        return Manager()->grabImageFromTimeline(timeline, t, 1, scaleDen, 0).convertToFormat(QImage::Format_RGB32);
    }

    // The main track's only clip: the file's first two seconds, with or without the default set.
    CJNVideoClip* PutClip(const QString& path, bool rawEffects)
    {
        EmptyTimeline();
        main = timeline->appendVideoTrack();
        if (!main)
            return nullptr;
        return rawEffects ? AddClip(path, 0, 2 * kSecond)
                          : qobject_cast<CJNVideoClip*>(main->appendClipWithTrim(path, 0, 2 * kSecond));
    }

    // The timeline's first two seconds exported and decoded back as packed RGB pictures.
    QByteArray Export(const QString& name)
    {
        // The gateway keeps a callback for good (a null one is refused): this one lives as long.
        static CompileRecorder recorder;
        recorder.results.clear();
        INvStreamingContextCallback* previous = Manager()->streamingContext()->GetCallback();
        Manager()->setStreamingContextCallback(&recorder);
        const QString output = QDir(MakeTempDir(QStringLiteral("raw-effects"))).filePath(name);
        const bool started = Manager()->compileTimeline(timeline, 0, 2 * kSecond, output, 360, {}, 0);
        const bool finished = started && PumpUntil([&] { return !recorder.results.empty(); }, 120000);
        PumpUntil([] { return Manager()->getStreamingEngineState() == 0; }, 10000);
        if (previous)
            Manager()->setStreamingContextCallback(previous);
        EXPECT_TRUE(finished);
        if (!finished || recorder.results.front() != 0)
            return {};
        return DecodeFileRgb24(output, 120000);
    }
};

// The clip's size: the timeline's own (placed unscaled) or a quarter of it (enlarged four times).
class RawEffectsAtRest : public RawEffectsRender, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(RawEffectsAtRest, TheFullDefaultSetLeavesTheClipUnchangedInPreviewAndExport)
{
    const int64_t times[] = {0, 400000, 1000000, 1880000};
    const QString path = PatternPath(GetParam());
    ASSERT_NE(PutClip(path, true), nullptr);
    ASSERT_EQ(MainClip()->getRawFxCount(), 6);
    // Whole and half size: the half-size grab works at half the proxy scale, as the export does.
    std::vector<QImage> with;
    for (int64_t t : times)
        for (int scaleDen : {1, 2})
            with.push_back(Grab(t, scaleDen));
    const QByteArray exportedWith = Export(QStringLiteral("with.mp4"));

    ASSERT_NE(PutClip(path, false), nullptr);
    ASSERT_EQ(MainClip()->getRawFxCount(), 0);
    for (size_t i = 0; i < with.size(); ++i) {
        const int64_t t = times[i / 2];
        const int scaleDen = i % 2 ? 2 : 1;
        const QImage without = Grab(t, scaleDen);
        ASSERT_FALSE(without.isNull());
        // A black or blank frame would match nothing of the pattern.
        EXPECT_GT(MaxChannelDifference(without, QImage(without.size(), QImage::Format_RGB32)), 100);
        EXPECT_LE(MaxChannelDifference(with[i], without), 2) << "at " << t << " scale 1/" << scaleDen;
    }
    const QByteArray exportedWithout = Export(QStringLiteral("without.mp4"));
    const int frameBytes = 640 * 360 * 3;
    const int pictures = exportedWithout.size() / frameBytes;
    ASSERT_GE(pictures, 40) << "two seconds of pictures";
    ASSERT_EQ(exportedWithout.size(), pictures * frameBytes);
    ASSERT_EQ(exportedWith.size(), exportedWithout.size());
    for (int k = 0; k < pictures; ++k) {
        int worst = 0;
        for (int i = k * frameBytes; i < (k + 1) * frameBytes; ++i)
            worst = std::max(worst, std::abs(int(uint8_t(exportedWith[i])) - int(uint8_t(exportedWithout[i]))));
        EXPECT_LE(worst, 2) << "picture " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(ClipSizes, RawEffectsAtRest, ::testing::Values("1280x720", "320x180"));

TEST_F(RawEffectsRender, ExposureContrastTemperatureAndTintMatchTheHostComputation)
{
    CJNVideoClip* clip = PutClip(PatternImagePath(), false);
    ASSERT_NE(clip, nullptr);
    const QImage plain = Grab(kSecond);
    ASSERT_EQ(plain.size(), QSize(640, 360));

    clip = PutClip(PatternImagePath(), true);
    ASSERT_NE(clip, nullptr);
    CJNVideoClipFilter* adjust = CJNCropWidget::defaultRawFx(clip, QStringLiteral("BasicImageAdjust"));
    CJNVideoClipFilter* tint = CJNCropWidget::defaultRawFx(clip, QStringLiteral("Tint"));
    ASSERT_NE(adjust, nullptr);
    ASSERT_NE(tint, nullptr);
    adjust->setFloatParam("Exposure", 0.5);
    adjust->setFloatParam("Contrast", 0.4);
    tint->setFloatParam("Temperature", 0.5);
    tint->setFloatParam("Tint", -0.3);
    const QImage got = Grab(kSecond);

    // The host computation on the picture without effects: the adjustment, stored in 8 bits, then the
    // white balance.
    SPicture picture = Solid(plain.width(), plain.height(), {});
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            const QRgb p = plain.pixel(x, y);
            picture.at(x, y) = {qRed(p) / 255.0, qGreen(p) / 255.0, qBlue(p) / 255.0, 1};
        }
    SAdjustment a;
    a.exposure = 0.5;
    a.contrast = 0.4;
    const SPicture adjusted = StoredPicture(BasicImageAdjustReference(picture, a, true), true);
    const SMat3 m = TintMatrix(0.5, -0.3, [](int row) {
        double x = 0, y = 0;
        CNvTint::BlackBodyChromaticity(row, &x, &y);
        return std::array<double, 2>{x, y};
    });
    const SPicture tinted = StoredPicture(MapPixels(adjusted, [&](const SRgba& p) { return TintPixel(p, m); }), true);
    QImage expected(plain.size(), QImage::Format_RGB32);
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const SRgba& p = tinted.at(x, y);
            expected.setPixel(x, y, qRgb(int(std::lround(p.r * 255)), int(std::lround(p.g * 255)),
                                         int(std::lround(p.b * 255))));
        }
    EXPECT_LE(MaxChannelDifference(got, expected, 4), 2);
    // The effects show: the picture is not the plain one.
    EXPECT_GT(MaxChannelDifference(got, plain, 4), 20);
    if (HasFailure()) {
        got.save(QDir(MediaFixtureCacheDir()).filePath("raw_effects_actual.png"));
        expected.save(QDir(MediaFixtureCacheDir()).filePath("raw_effects_expected.png"));
    }
}

} // namespace
} // namespace croptest
