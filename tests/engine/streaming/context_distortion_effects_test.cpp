// Point net, grid, VR rotation, liquefaction, mosaic, pixel gap fill and the page curl transition
// through the engine: each catalogue effect added by its display name to a generated clip of a
// timeline, its parameters set through the wrapper, gives the grabbed picture that a host
// computation predicts from the plain picture; "Page Curl" at the cut of two clips shows the first
// clip at progress 0 and, half way, the second wherever no part of the curling page nor its shadow
// lies. None of them answers "not available".

#include "engine/effects/nv_page_curl.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_transition.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/engine/streaming/context_fixture.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <QImage>
#include <QMatrix4x4>
#include <QVector3D>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace vantrel::test {
namespace distortion_effects_e2e {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

using Rgb = std::array<double, 3>;

Rgb At(const QImage& image, int x, int y)
{
    const QRgb p = image.pixel(std::clamp(x, 0, kWidth - 1), std::clamp(y, 0, kHeight - 1));
    return {double(qRed(p)), double(qGreen(p)), double(qBlue(p))};
}

// A smooth diagonal gradient clip of the timeline's size, so that effects run on the picture the
// grab shows, without scaling.
QString GradientClip(const char* from, const char* to, const QString& name)
{
    return RequiredMediaFixture(
        // The end point must lie inside the frame and the seed be fixed: the source draws any point
        // outside the frame at random, which made the picture (and each prediction's slack) differ
        // from run to run.
        {"-f", "lavfi", "-i",
         QStringLiteral("gradients=s=%1x%2:c0=%3:c1=%4:x0=0:y0=0:x1=%5:y1=%6:nb_colors=2:seed=1:"
                        "speed=0.00001:rate=25:duration=3")
             .arg(kWidth)
             .arg(kHeight)
             .arg(QString::fromLatin1(from), QString::fromLatin1(to))
             .arg(kWidth - 1)
             .arg(kHeight - 1),
         "-c:v", "libx264", "-pix_fmt", "yuv420p", "-qp", "0"},
        name);
}

// The 8 × 8 tile: its left half pure white, its right half black.
QString HalfWhiteTile(const QString& dir)
{
    QImage tile(8, 8, QImage::Format_RGB32);
    tile.fill(Qt::black);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x)
            tile.setPixel(x, y, qRgb(255, 255, 255));
    const QString path = dir + "/half.png";
    EXPECT_TRUE(tile.save(path, "PNG"));
    return path;
}

// Pixels that no triangle of the curled page, nor of its shadow, covers (within 1.5 pixels).
std::vector<bool> Uncovered(const SNvPageCurlShape& shape, bool shadow)
{
    const CNvRectF page(-kWidth / 2.0f, kHeight / 2.0f, kWidth / 2.0f, -kHeight / 2.0f);
    std::vector<uint16_t> indices;
    std::vector<SNvPageCurlVertex> vertices;
    CNvPageCurl::BuildCurledMesh(shape, false, page, &indices, &vertices);
    QMatrix4x4 view, projection;
    view.lookAt(QVector3D(0, 0, 3000), QVector3D(0, 0, 0), QVector3D(0, 1, 0));
    projection.perspective(float(2.0 * std::atan(kHeight * 0.5 / 3000.0) * 57.29578), float(kWidth) / kHeight,
                           0.1f, 10000.0f);
    std::vector<bool> uncovered(size_t(kWidth * kHeight), true);
    auto cover = [&](const std::vector<SNvPageCurlVertex>& mesh) {
        std::vector<QPointF> screen;
        for (const SNvPageCurlVertex& v : mesh) {
            const QVector3D ndc = projection.map(view.map(QVector3D(v.x, v.y, v.z)));
            screen.emplace_back((ndc.x() + 1) / 2 * kWidth, (1 - ndc.y()) / 2 * kHeight);
        }
        auto side = [](QPointF u, QPointF v, QPointF q) {
            const double length = std::max(std::hypot(v.x() - u.x(), v.y() - u.y()), 1e-9);
            return ((v.x() - u.x()) * (q.y() - u.y()) - (v.y() - u.y()) * (q.x() - u.x())) / length;
        };
        for (size_t k = 0; k + 2 < indices.size(); k += 3) {
            const QPointF a = screen[indices[k]], b = screen[indices[k + 1]], c = screen[indices[k + 2]];
            const int x0 = std::max(0, int(std::floor(std::min({a.x(), b.x(), c.x()}) - 2)));
            const int x1 = std::min(kWidth - 1, int(std::ceil(std::max({a.x(), b.x(), c.x()}) + 2)));
            const int y0 = std::max(0, int(std::floor(std::min({a.y(), b.y(), c.y()}) - 2)));
            const int y1 = std::min(kHeight - 1, int(std::ceil(std::max({a.y(), b.y(), c.y()}) + 2)));
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    const QPointF p(x + 0.5, y + 0.5);
                    const double s1 = side(a, b, p), s2 = side(b, c, p), s3 = side(c, a, p);
                    if ((s1 >= -1.5 && s2 >= -1.5 && s3 >= -1.5) || (s1 <= 1.5 && s2 <= 1.5 && s3 <= 1.5))
                        uncovered[size_t(y * kWidth + x)] = false;
                }
        }
    };
    cover(vertices);
    if (shadow && CNvPageCurl::ShadowCast(shape, page)) {
        std::vector<SNvPageCurlVertex> cast;
        for (const SNvPageCurlVertex& v : vertices)
            cast.push_back(CNvPageCurl::ShadowOf(v));
        cover(cast);
    }
    return uncovered;
}

TEST(DistortionEffectsOnTheTimeline, EachEffectOnAGradientClipGivesThePredictedPicture)
{
    VANTREL_REQUIRE_GL();
    const QString clipPath =
        GradientClip("0x2040f0", "0xf0c020", QStringLiteral("distortion_gradient_3s.mp4"));
    ASSERT_FALSE(clipPath.isEmpty());
    const QString tile = HalfWhiteTile(MakeTempDir("distortion-e2e"));
    SEngineTimelineRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Open(clipPath, kWidth, kHeight));
    CNvStreamingContext* context = rig.context;
    CNvProjTimeline* timeline = rig.timeline;
    CNvProjVideoClip* video = rig.video;
    const QImage plain =
        context->GrabImageFromTimeline(timeline, 500000, 1, 1, 0).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(plain.isNull());
    ASSERT_EQ(plain.width(), kWidth);

    // Where each effect takes the colour of an output pixel from, or what it shows there.
    using Predict = std::function<Rgb(int x, int y, bool* known)>;
    auto mean = [](Rgb a, Rgb b) { return Rgb{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}; };
    const struct
    {
        const char* name;
        std::function<void(CNvAppFxInstance*)> set;
        Predict want;
        double tolerance;
    } rows[] = {
        {"Mosaic", [](CNvAppFxInstance* i) { i->SetParamFloat("Unit Size", 0.1); },
         [&](int x, int y, bool*) {
             // 32-pixel cells: the mean of the cell's top-left corner and the next cell's.
             const int lx = x / 32 * 32, ly = y / 32 * 32;
             return mean(At(plain, lx, ly), At(plain, lx + 32, ly + 32));
         },
         4},
        {"Pixel Gap Fill", [](CNvAppFxInstance*) {},
         [&](int x, int y, bool*) {
             return (x + y) % 2 == 0 ? Rgb{0, 0, 0} : At(plain, x, y);
         },
         3},
        {"VR Rotation", [](CNvAppFxInstance* i) { i->SetParamFloat("Angle X", 180); },
         [&](int x, int y, bool*) { return At(plain, (x + kWidth / 2) % kWidth, y); }, 4},
        {"Liquefaction",
         [](CNvAppFxInstance* i) {
             i->SetParamString("Type", QStringLiteral("In"));
             i->SetParamFloat("Radius", 0.25);
         },
         [&](int x, int y, bool*) {
             const double hw = double(kHeight) / kWidth, radius = 0.25, a = (1 - radius) * 2;
             const double tx = ((x + 0.5) / kWidth - 0.5) / hw, ty = (y + 0.5) / kHeight - 0.5;
             const double len = std::hypot(tx, ty);
             const double f = len > 0 ? (len + 2 * radius) / (a + 2 * radius) * a / len : 1;
             const double u = tx * f * hw + 0.5, v = ty * f + 0.5;
             return At(plain, int(std::floor(u * kWidth)), int(std::floor(v * kHeight)));
         },
         5},
        {"Point Net",
         [&](CNvAppFxInstance* i) {
             i->SetParamString("Tex File Path", tile);
             i->SetParamFloat("Tex Scale", 0.1);
             i->SetParamFloat("Intensity", 0);
         },
         [&](int x, int y, bool* known) {
             // 32-pixel tiles: pure white in the left half's middle, black in the right half's.
             const int across = x % 32;
             *known = (across >= 4 && across <= 11) || (across >= 20 && across <= 27);
             (void)y;
             return across < 16 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
         },
         3},
    };
    CapturedStderr log;
    const int points[][2] = {{160, 120}, {40, 30}, {250, 200}, {100, 180}, {301, 17}, {77, 133}, {208, 64}};
    for (const auto& row : rows) {
        CNvProjVideoFx* fx = nullptr;
        ASSERT_TRUE(video->AppendBuiltinFx(QString::fromLatin1(row.name), &fx, 0, -1)) << row.name;
        row.set(fx->GetInstance());
        fx->Release();
        const QImage grabbed = context->GrabImageFromTimeline(timeline, 500000, 1, 1, 0);
        ASSERT_FALSE(grabbed.isNull()) << row.name;
        int checked = 0;
        for (const auto& point : points)
            for (int dx = 0; dx < 2; ++dx) {
                const int x = point[0] + dx, y = point[1];
                bool known = true;
                const Rgb want = row.want(x, y, &known);
                if (!known)
                    continue;
                ++checked;
                const Rgb got = At(grabbed, x, y);
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_NEAR(got[size_t(ch)], want[size_t(ch)], row.tolerance)
                        << row.name << " at " << x << "," << y << " channel " << ch;
            }
        EXPECT_GT(checked, 4) << row.name;
        ASSERT_TRUE(video->RemoveFx(video->GetFxCount() - 1)) << row.name;
    }

    // The grid: lines of the picture's colours (taken a little inwards, the flat mesh reaching just
    // beyond the frame) on transparent black.
    CNvProjVideoFx* fx = nullptr;
    ASSERT_TRUE(video->AppendBuiltinFx(QStringLiteral("Grid"), &fx, 0, -1));
    fx->GetInstance()->SetParamFloat("Amplitude", 0);
    fx->Release();
    const QImage grid =
        context->GrabImageFromTimeline(timeline, 500000, 1, 1, 0).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(grid.isNull());
    int lit = 0, dark = 0;
    const double seen = std::tan(22.5 * M_PI / 180.0) * 2.4;
    for (int y = 20; y < kHeight - 20; y += 3)
        for (int x = 20; x < kWidth - 20; x += 3) {
            const Rgb got = At(grid, x, y);
            if (got[0] + got[1] + got[2] < 3) {
                ++dark;
                continue;
            }
            ++lit;
            const int sx = int(std::floor(kWidth / 2.0 + (x + 0.5 - kWidth / 2.0) * seen));
            const int sy = int(std::floor(kHeight / 2.0 + (y + 0.5 - kHeight / 2.0) * seen));
            const Rgb want = At(plain, sx, sy);
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_NEAR(got[size_t(ch)], want[size_t(ch)], 6) << "grid at " << x << "," << y;
        }
    EXPECT_GT(lit, 200);
    EXPECT_GT(dark, 200);
    ASSERT_TRUE(video->RemoveFx(video->GetFxCount() - 1));
    EXPECT_FALSE(log.Take().contains("Video effect is not available"));
}

TEST(DistortionEffectsOnTheTimeline, PageCurlAtTheCutShowsTheFirstClipThenRevealsTheSecond)
{
    VANTREL_REQUIRE_GL();
    const QString first = GradientClip("0xe03010", "0x30e0a0", QStringLiteral("distortion_first_3s.mp4"));
    const QString second = GradientClip("0x1020c0", "0xf0f0f0", QStringLiteral("distortion_second_3s.mp4"));
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    SEngineTimelineRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Open(first, kWidth, kHeight));
    CNvStreamingContext* context = rig.context;
    CNvProjTimeline* timeline = rig.timeline;
    CNvProjVideoTrack* track = rig.track;
    ASSERT_EQ(track->AppendClip(second, nullptr), 1);
    const QImage a =
        context->GrabImageFromTimeline(timeline, 2000000, 1, 1, 0).convertToFormat(QImage::Format_ARGB32);
    const QImage b =
        context->GrabImageFromTimeline(timeline, 4000000, 1, 1, 0).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(a.isNull());
    ASSERT_FALSE(b.isNull());
    CapturedStderr log;
    CNvProjVideoTransition* transition = nullptr;
    ASSERT_TRUE(track->SetBuiltinTransition(0, "Page Curl", &transition));
    ASSERT_NE(transition, nullptr);
    // 0.8 s around the cut at 3 s: progress 0 at 2.6 s, one half at 3 s.
    transition->SetDuration(800000, 0);
    transition->Release();

    const QImage start =
        context->GrabImageFromTimeline(timeline, 2600000, 1, 1, 0).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(start.isNull());
    for (int y = 0; y < kHeight; y += 7)
        for (int x = 0; x < kWidth; x += 7) {
            const Rgb got = At(start, x, y), want = At(a, x, y);
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_NEAR(got[size_t(ch)], want[size_t(ch)], 4) << "progress 0 at " << x << "," << y;
        }

    const QImage half =
        context->GrabImageFromTimeline(timeline, 3000000, 1, 1, 0).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(half.isNull());
    // The catalogue's transition rolls the page (mode 1) with the descriptor's other defaults.
    SNvPageCurlShape shape;
    shape.angle = 70;
    shape.mode = 1;
    shape.radius = 0.5;
    shape.progress = 0.5;
    const std::vector<bool> uncovered = Uncovered(shape, true);
    int revealed = 0, changed = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Rgb got = At(half, x, y);
            if (uncovered[size_t(y * kWidth + x)]) {
                ++revealed;
                const Rgb want = At(b, x, y);
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_NEAR(got[size_t(ch)], want[size_t(ch)], 4) << "revealed at " << x << "," << y;
            }
            const Rgb before = At(a, x, y);
            changed +=
                std::abs(got[0] - before[0]) + std::abs(got[1] - before[1]) + std::abs(got[2] - before[2]) >
                12;
        }
    EXPECT_GT(revealed, kWidth * kHeight / 20);
    EXPECT_GT(changed, revealed);
    EXPECT_FALSE(log.Take().contains("Video effect is not available"));
}

} // namespace distortion_effects_e2e
} // namespace vantrel::test
