// "point net" on real GL against a host computation of its pattern: an 8 × 8 dot image tiled at
// texScale 0.5 on a full-HD frame (two tiles across), the brightness threshold (intensity 0 shows
// only pure white), a ".CAF" path read as an image, a frame sequence that loops, the tile without
// repeat addressing, transparent input pixels, either storage order of the input, half-float
// output, a missing resource that passes the input through and fails, and the empty path.

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_point_net.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "tests/engine/effects/stylise_effects_test_support.h"
#include "tests/support/caf_file_writer.h"
#include "tests/support/test_environment.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::test {
namespace point_net_tests {

SettingsFill PointNet(const QString& path, double scale, double intensity, int64_t time = 0)
{
    return [=](INvEffectSettings* s) {
        s->SetStringParam(NV_POINT_NET_PARAM_TEX_FILE_PATH, path);
        s->SetFloatParam(NV_POINT_NET_PARAM_TEX_SCALE, scale);
        s->SetFloatParam(NV_POINT_NET_PARAM_INTENSITY, intensity);
        s->SetTimes(time, 0, 10000000);
    };
}

// The 8 × 8 dot: a pure white 4 × 4 centre, a ring of light grey around it, a dark red rest and one
// transparent corner texel.
SPicture Dot()
{
    SPicture p = Solid(8, 8, {0.5, 0.1, 0.1, 1});
    for (int y = 1; y < 7; ++y)
        for (int x = 1; x < 7; ++x)
            p.at(x, y) = {0.9, 0.9, 0.9, 1};
    for (int y = 2; y < 6; ++y)
        for (int x = 2; x < 6; ++x)
            p.at(x, y) = {1, 1, 1, 1};
    p.at(0, 0) = {0, 0, 0, 0};
    return Quantised(p);
}

QString SavePicture(const SPicture& p, const QString& name)
{
    QImage image(p.width, p.height, QImage::Format_RGBA8888_Premultiplied);
    const std::vector<uint8_t> bytes = ToBytes(p);
    for (int y = 0; y < p.height; ++y)
        std::memcpy(image.scanLine(y), bytes.data() + size_t(y * p.width * 4), size_t(p.width * 4));
    const QString path = MakeTempDir(QStringLiteral("pointnet")) + "/" + name;
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// Bilinear sampling of the tile at (u, v), wrapping in both directions or clamping.
SRgba SampleTile(const SPicture& p, double u, double v, bool repeat)
{
    if (!repeat)
        return Sample(p, u, v, true);
    const double fx = u * p.width - 0.5, fy = v * p.height - 0.5;
    auto at = [&p](int x, int y) {
        return p.at(((x % p.width) + p.width) % p.width, ((y % p.height) + p.height) % p.height);
    };
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const double tx = fx - x0, ty = fy - y0;
    SRgba r;
    for (int ch = 0; ch < 4; ++ch)
        r[ch] = (at(x0, y0)[ch] * (1 - tx) + at(x0 + 1, y0)[ch] * tx) * (1 - ty) +
                (at(x0, y0 + 1)[ch] * (1 - tx) + at(x0 + 1, y0 + 1)[ch] * tx) * ty;
    return r;
}

// The pattern: the tile's unpremultiplied colour where its luma reaches 1 − the input's luma ×
// intensity, black elsewhere, under the input's alpha. Tiles are laid from the top-left corner.
SPicture PointNetReference(const SPicture& in, const SPicture& tile, double scale, double intensity,
                           bool repeat)
{
    SPicture out = in;
    const double unitU = scale,
                 unitV = scale * (double(in.width) / in.height) / (double(tile.width) / tile.height);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const SRgba c = in.at(x, y);
            const SRgba r =
                SampleTile(tile, (x + 0.5) / in.width / unitU, (y + 0.5) / in.height / unitV, repeat);
            const double luma = (0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) * intensity;
            const double resLuma = 0.2126 * r.r + 0.7152 * r.g + 0.0722 * r.b;
            SRgba o{0, 0, 0, c.a};
            if (resLuma >= 1 - luma - 1e-6 && r.a > 0)
                for (int ch = 0; ch < 3; ++ch)
                    o[ch] = std::min(r[ch] / r.a, 1.0) * c.a;
            out.at(x, y) = o;
        }
    return out;
}

// Resource images go up through the host-to-GPU copier, as they do in the engine.
struct SPointNetRig : SDetailRig
{
    explicit SPointNetRig(CZebContext* c) : SDetailRig(c, NvCreatePointNetEffect, "point net")
    {
        EXPECT_EQ(NvCreateHostVideoFrameAllocator(1, manager->hostAllocator.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(NvCreateVideoEffect("host_gpu_copier", manager.Get(), true,
                                      manager->hostGpuCopier.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
    }
    ~SPointNetRig()
    {
        effect.Reset();
        manager->hostGpuCopier.Reset();
    }
};

// The input: a horizontal brightness ramp, opaque but for a transparent and a half-transparent band.
SPicture Ramp(int w, int h)
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double a = y < h / 8 ? 0.0 : y < h / 4 ? 0.5 : 1.0;
            const double v = double(x) / (w - 1);
            p.at(x, y) = {v * a, v * a, v * a, a};
        }
    return Quantised(p);
}

TEST(PointNet, ThePatternAgainstTheHostInEitherStorageOrderAndOutput)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SPointNetRig rig(c);
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(
            NvCreateVideoEffect("point net", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        const SPicture dot = Dot();
        const QString png = SavePicture(dot, QStringLiteral("dot.png"));
        // A PNG under an upper-case ".CAF" name is an image, not a frame sequence.
        const QString upper = SavePicture(dot, QStringLiteral("dot.CAF"));
        const SPicture picture = Ramp(64, 36);
        const struct
        {
            QString path;
            double scale, intensity;
            int32_t format;
            bool bottomUp;
        } rows[] = {
            {png, 0.25, 1, NV_PIXFMT_GPU_RGBA8, false},    {png, 0.25, 1, NV_PIXFMT_GPU_RGBA8, true},
            {png, 0.1, 0.6, NV_PIXFMT_GPU_RGBA8, true},    {png, 0.5, 0.3, NV_PIXFMT_GPU_RGBA8, false},
            {upper, 0.25, 0.8, NV_PIXFMT_GPU_RGBA8, true}, {png, 0.25, 0.8, NV_PIXFMT_GPU_RGBA16F, false},
            {png, 0.25, 0.8, NV_PIXFMT_GPU_RGBA16F, true}};
        for (const auto& row : rows) {
            CNvComPtr<INvVideoFrame> in = row.format == NV_PIXFMT_GPU_RGBA16F
                                              ? HalfPictureFrame(rig, picture, row.bottomUp)
                                              : rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, row.bottomUp);
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), PointNet(row.path, row.scale, row.intensity), row.format, &got),
                      NV_NOERROR)
                << row.path.toStdString();
            // A texel whose luma lies on the threshold may go either way: a few values only.
            EXPECT_EQ(CompareMostly(got, PointNetReference(picture, dot, row.scale, row.intensity, true),
                                    2.0 / 255, 1.0, 0.02, "point net"),
                      0)
                << row.scale << " " << row.intensity << " bottom-up " << row.bottomUp;
            EXPECT_TRUE(AllFinite(got));
            // Transparent input, transparent output.
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(got.at(x, 0).a, 0.0);
        }
        // Intensity 0: only the tile's pure white centre shows, wherever the input is.
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), PointNet(png, 0.5, 0), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        int shown = 0;
        for (int y = 9; y < 36; ++y)
            for (int x = 0; x < 64; ++x) {
                const SRgba px = got.at(x, y);
                ASSERT_TRUE(px.r == 0 || px.r == 1.0) << x << "," << y;
                shown += px.r == 1.0;
            }
        EXPECT_GT(shown, 0);
        // The centre of a tile (four texels of pure white around it) shows; the dark rim does not.
        EXPECT_EQ(got.at(16, 18).r, 1.0);
        EXPECT_EQ(got.at(1, 18).r, 0.0);
    });
}

TEST(PointNet, TwoTilesAcrossFullHdAndNoRepeatWithoutTheCapability)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        const SPicture dot = Dot();
        const QString png = SavePicture(dot, QStringLiteral("dot.png"));
        const SPicture white = Solid(1920, 1080, {1, 1, 1, 1});
        {
            SPointNetRig rig(c);
            CNvComPtr<INvVideoFrame> in = rig.Frame(white, NV_PIXFMT_GPU_RGBA8, true);
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), PointNet(png, 0.5, 1), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
            EXPECT_EQ(CompareMostly(got, PointNetReference(white, dot, 0.5, 1, true), 3.0 / 255, 1.0, 0.005,
                                    "full HD"),
                      0);
            // Two tiles across: the second repeats the first; about 1.1 tiles down.
            for (auto [x, y] : {std::pair{100, 100}, {500, 300}, {900, 1000}})
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_EQ(got.at(x, y)[ch], got.at(x + 960, y)[ch]) << x << "," << y;
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(got.at(100, 100)[ch], got.at(100, 100 + 960)[ch]);
        }
        NvHideContextFeatureForTests(14, true);
        {
            SPointNetRig rig(c);
            const SPicture small = Solid(64, 36, {1, 1, 1, 1});
            CNvComPtr<INvVideoFrame> in = rig.Frame(small);
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), PointNet(png, 0.5, 1), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
            EXPECT_EQ(CompareMostly(got, PointNetReference(small, dot, 0.5, 1, false), 2.0 / 255, 1.0, 0.02,
                                    "clamped"),
                      0);
        }
        NvHideContextFeatureForTests(14, false);
    });
}

TEST(PointNet, AFrameSequenceLoopsAndAMissingResourcePassesTheInputThroughAndFails)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SPointNetRig rig(c);
        CafFileSpec spec;
        spec.width = 8;
        spec.height = 8;
        for (int i = 0; i < 3; ++i)
            spec.items << EncodeImage(IndexedFrameImage(i, 8, 8), "PNG");
        const QString caf = MakeTempDir(QStringLiteral("pointnet")) + "/frames.caf";
        ASSERT_TRUE(WriteCafFile(caf, spec));
        const SPicture white = Solid(16, 8, {1, 1, 1, 1});
        CNvComPtr<INvVideoFrame> in = rig.Frame(white);
        // Frame i shows red i·10/255 and green (255 − i)/255: at 25 frames a second, frame 4 of a
        // three-frame sequence is frame 1 again.
        const struct
        {
            int64_t time;
            int frame;
        } rows[] = {{0, 0}, {40000, 1}, {80000, 2}, {120000, 0}, {160000, 1}, {1000000, 1}};
        for (const auto& row : rows) {
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), PointNet(caf, 0.5, 1, row.time), NV_PIXFMT_GPU_RGBA8, &got),
                      NV_NOERROR);
            EXPECT_NEAR(got.at(4, 4).r * 255, row.frame * 10, 0.5) << row.time;
            EXPECT_NEAR(got.at(4, 4).g * 255, 255 - row.frame, 0.5) << row.time;
        }
        // A missing image or sequence: the input unchanged and a failure.
        const SPicture picture = Smooth(12, 8);
        CNvComPtr<INvVideoFrame> smooth = rig.Frame(picture);
        for (const QString& missing :
             {QStringLiteral("/nonexistent/dot.png"), QStringLiteral("/nonexistent/x.caf")}) {
            CapturedStderr err;
            SPicture got;
            EXPECT_EQ(rig.Render(smooth.Get(), PointNet(missing, 0.5, 1), NV_PIXFMT_GPU_RGBA8, &got),
                      NV_E_FAIL);
            EXPECT_EQ(Compare(got, picture, 0.5 / 255, "passed through"), 0) << missing.toStdString();
            EXPECT_TRUE(err.Take().contains(missing.toUtf8())) << missing.toStdString();
        }
        // The empty path is the identity.
        int32_t index = -1;
        EXPECT_TRUE(rig.PassThrough(PointNet(QString(), 0.5, 1), smooth.Get(), &index));
        EXPECT_EQ(index, 0);
        EXPECT_FALSE(rig.PassThrough(PointNet(caf, 0.5, 1), smooth.Get(), &index));
        // Trimming empties the caches, and the next frame loads again.
        rig.effect->TrimCachedResources();
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), PointNet(caf, 0.5, 1, 40000), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_NEAR(got.at(4, 4).r * 255, 10, 0.5);

        const QString png = SavePicture(Dot(), QStringLiteral("dot.png"));
        {
            CapturedStderr err;
            NvFailGpuBufferWritesForTests(1);
            EXPECT_EQ(rig.Render(smooth.Get(), PointNet(png, 0.25, 0.7), NV_PIXFMT_GPU_RGBA8, &got),
                      NV_E_FAIL);
            NvFailGpuBufferWritesForTests(0);
            EXPECT_TRUE(err.Take().contains("Failed to map the"));
            EXPECT_EQ(Compare(got, picture, 0.5 / 255, "copied on a failed mapping"), 0);
        }
        {
            CNvComPtr<INvVideoFrame> real = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(12, 8));
            auto thief = CNvComPtr<CCommandThiefFrame>::Adopt(new CCommandThiefFrame(real.Get(), c));
            CNvComPtr<INvEffectSettings> s = rig.Settings(PointNet(png, 0.25, 0.7));
            INvVideoFrame* inputs[1] = {smooth.Get()};
            CapturedStderr err;
            const NvResult r = rig.effect->Render(inputs, 1, thief.Get(), s.Get(), nullptr, 0);
            ASSERT_TRUE(thief->Stolen());
            c->EndCommandEncoding();
            EXPECT_EQ(r, NV_E_FAIL);
            EXPECT_FALSE(err.Take().isEmpty());
        }
        {
            rig.effect->CleanupRenderer();
            CapturedStderr err;
            NvHideShaderForTests(QStringLiteral(":/shaders/PointNet.frag.kvc"));
            EXPECT_EQ(rig.Render(smooth.Get(), PointNet(png, 0.25, 0.7), NV_PIXFMT_GPU_RGBA8, &got),
                      NV_E_FAIL);
            NvHideShaderForTests(QString());
            EXPECT_TRUE(err.Take().contains(":/shaders/PointNet.frag.kvc"));
            EXPECT_EQ(Compare(got, picture, 0.5 / 255, "copied without a program"), 0);
        }
        ExpectHalfFloatProgramBuiltOnceOnFirstUse(rig, PointNet(png, 0.25, 0.7),
                                                  ":/shaders/PointNet.frag.kvc");
        EXPECT_EQ(GlErrors(), 0);
        ExpectNoContextFails(c, rig, PointNet(png, 0.25, 0.7));
    });
}

} // namespace point_net_tests
} // namespace vantrel::test
