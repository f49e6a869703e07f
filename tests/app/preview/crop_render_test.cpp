// The crop and rotate dialog end to end: a smooth generated picture cropped to its centre half and
// rotated by 30° renders through the clip's "Transform 2D", "Mask Generator" and positioner as a host
// computation of the same picture predicts, and undo brings the uncropped picture back; an off-centre
// crop of a picture smaller than the frame fills the frame in preview and export.

#include "tests/app/preview/crop_harness.h"

#include "app/widgets/jn_slider_pair.h"
#include "engine/streaming/nv_streaming_context_callback.h"
#include "tests/support/compile_recorder.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_environment.h"

#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace croptest {
namespace {

// The picture's value at a point of its pixel grid (x right, y down, pixel centres at +0.5),
// interpolated linearly and clamped at the borders, as a GPU's linear sampler reads it.
QColor SampleBilinear(const QImage& image, double x, double y)
{
    x -= 0.5;
    y -= 0.5;
    const int x0 = int(std::floor(x));
    const int y0 = int(std::floor(y));
    const double fx = x - x0;
    const double fy = y - y0;
    auto at = [&](int px, int py) {
        return image.pixel(std::clamp(px, 0, image.width() - 1), std::clamp(py, 0, image.height() - 1));
    };
    double c[3] = {0, 0, 0};
    const QRgb p00 = at(x0, y0), p10 = at(x0 + 1, y0), p01 = at(x0, y0 + 1), p11 = at(x0 + 1, y0 + 1);
    const int shifts[3] = {16, 8, 0};
    for (int k = 0; k < 3; ++k) {
        const auto ch = [&](QRgb p) { return double((p >> shifts[k]) & 0xff); };
        c[k] = (1 - fy) * ((1 - fx) * ch(p00) + fx * ch(p10)) + fy * ((1 - fx) * ch(p01) + fx * ch(p11));
    }
    QColor color;
    color.setRgbF(c[0] / 255, c[1] / 255, c[2] / 255);
    return color;
}

// The frame the main timeline should show for the picture fitted into the frame (same aspect), its
// region about `centre` (in halves of the picture, y up) scaled by `fill` to the frame, the picture
// turned by `angle` degrees (counter-clockwise, y up) and scaled by `cover` about its centre.
QImage HostFrame(const QImage& source, QSize frame, double fill, double angle, double cover,
                 QPointF centre = QPointF())
{
    QImage out(frame, QImage::Format_RGB32);
    const double pi = 3.14159265358979323846;
    const double c = std::cos(angle * pi / 180), s = std::sin(angle * pi / 180);
    const double halfW = source.width() / 2.0, halfH = source.height() / 2.0;
    for (int py = 0; py < frame.height(); ++py) {
        for (int px = 0; px < frame.width(); ++px) {
            const double u = (px + 0.5 - frame.width() / 2.0) / (frame.width() / 2.0);
            const double v = (frame.height() / 2.0 - (py + 0.5)) / (frame.height() / 2.0);
            // In source pixels about the picture's centre, y up; undo the fill, then the rotation and
            // the covering scale.
            const double X = (u / fill + centre.x()) * halfW, Y = (v / fill + centre.y()) * halfH;
            const double qx = (c * X + s * Y) / cover;
            const double qy = (-s * X + c * Y) / cover;
            out.setPixel(px, py, SampleBilinear(source, halfW + qx, halfH - qy).rgb());
        }
    }
    return out;
}

// The largest channel difference between two frames, leaving out a band of `margin` pixels along the
// frame's edges (where the mask's and the picture's anti-aliased edges lie).
int MaxDifference(const QImage& a, const QImage& b, int margin, QPoint* where = nullptr)
{
    int worst = 0;
    for (int y = margin; y < a.height() - margin; ++y) {
        for (int x = margin; x < a.width() - margin; ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            if (d > worst) {
                worst = d;
                if (where)
                    *where = QPoint(x, y);
            }
        }
    }
    return worst;
}

using vantrel::test::CompileRecorder;

class CropRender : public CropTest
{
public:
    QImage Grab()
    {
        QImage image = Manager()->grabImageFromTimeline(timeline, kSecond, 1, 2);
        return image.convertToFormat(QImage::Format_RGB32);
    }
};

TEST_F(CropRender, CentreHalfRotatedThirtyDegreesMatchesTheHostComputation)
{
    const QImage source = PatternImage();
    // The clip carries every default raw effect.
    auto* clip = qobject_cast<CJNVideoClip*>(main->appendClipWithTrim(PatternImagePath(), 0, 4 * kSecond));
    ASSERT_NE(clip, nullptr);
    AddDefaultRawEffects(clip);
    Manager()->saveCurrentOperation("createClip");

    const QImage before = Grab();
    ASSERT_FALSE(before.isNull());
    ASSERT_EQ(before.size(), QSize(640, 360));
    const QImage plain = HostFrame(source, before.size(), 1, 0, 1);
    QPoint at;
    EXPECT_LE(MaxDifference(before, plain, 4, &at), 2) << "uncropped at " << at.x() << "," << at.y();

    OpenDialog(clip);
    const QRectF r = dialog->displayRect();
    dialog->cropLabel()->setCropRect(QRectF(r.x() + r.width() / 4, r.y() + r.height() / 4, r.width() / 2,
                                            r.height() / 2));
    dialog->angleSlider()->setValue(30);
    const double cover = dialog->coverScale();
    dialog->findChild<QPushButton*>("btn_cropOk")->click();
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    CloseDialog();
    Manager()->saveCurrentOperation("clip crop operator");

    const QImage after = Grab();
    const QImage expected = HostFrame(source, after.size(), 2, 30, cover);
    EXPECT_LE(MaxDifference(after, expected, 4, &at), 2) << "cropped at " << at.x() << "," << at.y();
    // The comparison tells the turn's direction and the crop apart.
    EXPECT_GT(MaxDifference(after, HostFrame(source, after.size(), 2, -30, cover), 4), 20);
    EXPECT_GT(MaxDifference(after, HostFrame(source, after.size(), 1, 30, cover), 4), 20);
    if (HasFailure()) {
        after.save(QDir(vantrel::test::MediaFixtureCacheDir()).filePath("crop_render_actual.png"));
        expected.save(QDir(vantrel::test::MediaFixtureCacheDir()).filePath("crop_render_expected.png"));
    }

    // Undo gives back the uncropped clip and picture.
    Manager()->undo();
    CJNVideoClip* restored = MainClip();
    ASSERT_NE(restored, nullptr);
    EXPECT_TRUE(RegionVertices(CJNCropWidget::defaultRawFx(restored, "Mask Generator")).isEmpty());
    EXPECT_DOUBLE_EQ(CJNCropWidget::defaultRawFx(restored, "Transform 2D")->getFloatParam("Rotation"), 0);
    EXPECT_FLOAT_EQ(restored->getCropScale(), 1.0f);
    EXPECT_LE(MaxDifference(Grab(), plain, 4, &at), 2) << "after undo at " << at.x() << "," << at.y();
}

TEST_F(CropRender, AnOffCentreCropOfASmallerPictureFillsTheFrameInPreviewAndExport)
{
    // The pattern at a quarter of the frame's area: media pixels are not the frame's pixels.
    const QImage source = PatternImage().scaled(320, 180, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QString path = QDir(vantrel::test::MediaFixtureCacheDir()).filePath("crop_pattern_small.png");
    if (!QFileInfo::exists(path)) {
        // The fixture folder exists only once some fixture was made: this test may run first.
        ASSERT_TRUE(QDir().mkpath(vantrel::test::MediaFixtureCacheDir()));
        ASSERT_TRUE(source.save(path + ".tmp.png"));
        ASSERT_TRUE(QFile::rename(path + ".tmp.png", path));
    }
    auto* clip = qobject_cast<CJNVideoClip*>(main->appendClipWithTrim(path, 0, 4 * kSecond));
    ASSERT_NE(clip, nullptr);
    AddDefaultRawEffects(clip);
    ASSERT_GT(timeline->getVideoResolution().width, source.width());

    // The bottom-right quarter of the picture.
    OpenDialog(clip);
    const QRectF r = dialog->displayRect();
    dialog->cropLabel()->setCropRect(
        QRectF(r.x() + r.width() / 2, r.y() + r.height() / 2, r.width() / 2, r.height() / 2));
    dialog->findChild<QPushButton*>("btn_cropOk")->click();
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    CloseDialog();

    const QImage after = Grab();
    ASSERT_FALSE(after.isNull());
    const QImage expected = HostFrame(source, after.size(), 2, 0, 1, QPointF(0.5, -0.5));
    QPoint at;
    EXPECT_LE(MaxDifference(after, expected, 4, &at), 3) << "preview at " << at.x() << "," << at.y();
    if (HasFailure()) {
        after.save(QDir(vantrel::test::MediaFixtureCacheDir()).filePath("crop_offcentre_actual.png"));
        expected.save(QDir(vantrel::test::MediaFixtureCacheDir()).filePath("crop_offcentre_expected.png"));
    }

    // The export shows the same picture (encoded as 4:2:0: a few levels either way).
    static CompileRecorder recorder;
    recorder.results.clear();
    INvStreamingContextCallback* previous = Manager()->streamingContext()->GetCallback();
    ASSERT_EQ(Manager()->setStreamingContextCallback(&recorder), 0u);
    const QString output = QDir(vantrel::test::MakeTempDir(QStringLiteral("crop-export"))).filePath("out.mp4");
    const bool started =
        Manager()->compileTimeline(timeline, 0, kSecond, output, after.height(), {}, 0);
    const bool finished = started && PumpUntil([] { return !recorder.results.empty(); }, 120000);
    PumpUntil([] { return Manager()->getStreamingEngineState() == 0; }, 10000);
    if (previous)
        Manager()->setStreamingContextCallback(previous);
    ASSERT_TRUE(finished);
    ASSERT_EQ(recorder.results.front(), 0);
    const QImage exported = vantrel::test::DecodeFrameRgb(output, 0.5, 120000).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(exported.size(), after.size());
    EXPECT_LE(MaxDifference(exported, expected, 4, &at), 10) << "export at " << at.x() << "," << at.y();
}

} // namespace
} // namespace croptest
