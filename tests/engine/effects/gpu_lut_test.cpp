// "lut" on real GL against double-precision host lookups: evenly and unevenly spaced binary tables
// written by the test, 512- and 64-wide lookup images, the table cache and its eviction, scaled
// input, the intensity, half floats beyond 1, and the tables it must refuse.

#include "engine/effects/nv_lut.h"
#include "engine/effects/nv_lut_data.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "tests/engine/effects/stylise_effects_test_support.h"
#include "tests/support/test_environment.h"

#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

using namespace vantrel::test;

namespace {

// The closure holds its own copies of the path and the intensity, so a temporary string passed in
// here may be gone by the time the settings are filled.
SettingsFill Lut(const QString& path, double intensity = 1)
{
    return [=](INvEffectSettings* s) {
        s->SetStringParam(NV_LUT_PARAM_PATH, path);
        s->SetFloatParam(NV_LUT_PARAM_INTENSITY, intensity);
    };
}

using TableFunction = std::function<SRgba(double, double, double)>;

// TableTexture overwrites the alpha of a table function with 1, so only the three colours count in
// the reference.
SRgba IdentityColour(double r, double g, double b)
{
    return {r, g, b, 1};
}

// The three channels bend differently, so a swap of channels shows. The curves hold only at the
// levels, with straight lines between them: over the two levels 0 and 1 the root and the square
// vanish, and red 0.25 looks up as 0.25, not as 0.5.
SRgba Warm(double r, double g, double b)
{
    return {std::sqrt(r), g * g, 0.2 + 0.6 * b, 1};
}

// An affine table: its extension beyond the cube is exact, so every overflow case has one answer.
SRgba Affine(double r, double g, double b)
{
    // Over the cube red runs from 0.1 to 0.9, green from 0.2 to 0.7 and blue from 0.9 down to 0.3,
    // so no entry is clipped when it is stored in 8 bits. The constant terms matter too: they make
    // T(c) differ from 2 × T(c / 2), which is how the tests tell the two lookup ranges apart.
    return {0.1 + 0.8 * r, 0.2 + 0.5 * g, 0.9 - 0.6 * b, 1};
}

// The table as the effect uploads it: n² × n texels, (green × n + blue, red), 8-bit.
SPicture TableTexture(const std::vector<float>& levels, const TableFunction& f)
{
    const int n = int(levels.size());
    SPicture t = Solid(n * n, n, {});
    for (int r = 0; r < n; ++r)
        for (int g = 0; g < n; ++g)
            for (int b = 0; b < n; ++b) {
                SRgba c = f(levels[size_t(r)], levels[size_t(g)], levels[size_t(b)]);
                c.a = 1;
                // Red picks the row, green a block of n columns, and blue the column inside that
                // block. With 17 levels the entry of red 2, green 3 and blue 5 lands in column 3 ×
                // 17 + 5 = 56 of row 2.
                t.at(g * n + b, r) = c;
            }
    // Rounding the entries here gives the reference the same error as the real table, which lets
    // the comparisons use small tolerances.
    return Quantised(t);
}

// The level mapping as the level texture holds it.
double LevelCoordinate(const std::vector<float>& v, double x)
{
    const int n = int(v.size());
    auto centre = [n](int i) { return (i + 0.5) / n; };
    // The input is first reduced to one of 256 steps. An x of 1 would give step 256, hence the cap
    // at 255.
    const int j = std::min(int(std::floor(x * 256)), 255);
    const double xj = j / 255.0;
    int i = 0;
    // Finds the first level that is not below the input. This relies on rising levels; i ends at n
    // when the input lies above the last one.
    while (i < n && xj > v[size_t(i)])
        ++i;
    // An input between two levels lands the same fraction of the way between their texel centres.
    // For levels 0, 0.3, 0.35, 0.7, 1 and x = 0.5 the step is 128, or 0.502. That is 0.434 of the
    // way from 0.35 to 0.7, so l lies 0.434 of the way from centre 0.5 to centre 0.7, at 0.587.
    double l;
    if (i >= n)
        l = centre(n - 1);
    else if (i == 0 || std::abs(xj - v[size_t(i)]) <= 0.00001)
        l = centre(i);
    else
        l = centre(i - 1) +
            (centre(i) - centre(i - 1)) * (xj - v[size_t(i - 1)]) / (v[size_t(i)] - v[size_t(i - 1)]);
    // The coordinate is cut down, not rounded, to a multiple of 1 / 255: 0.587 × 255 = 149.6
    // becomes 149, or 0.584.
    return std::floor(255.0 * l) / 255.0;
}

// A trilinear lookup in a flat texture. A linear sample blends red and blue inside one green
// slice; green has to be blended by hand from two samples, because neighbouring green levels lie n
// texels apart.
SRgba TableLookup(const SPicture& tex, int n, double tr, double tg, double tb)
{
    // s is the width of a slice, g0 the left edge of the lower slice and f the weight of the upper
    // one. With 17 even levels a green of 0.53125 is 8.5 levels up, so tg = 9 / 17, gt = 8.5 / 17,
    // g0 = 8 / 17 and f = 0.5: slices 8 and 9 count equally.
    const double s = 1.0 / n, h = s / 2, gt = tg - h, g0 = std::floor(gt / s) * s, f = (gt - g0) / s;
    // Blue is scaled to the width of one slice. For an even table it then stays between the first
    // and last texel centres of the slice, so the linear filter does not mix in the next green
    // level.
    const double u0 = g0 + tb * s;
    // At the topmost green level the second sample falls beyond the texture's right edge, but f is
    // about 0 there, so it has practically no weight.
    const SRgba c0 = Sample(tex, u0, tr, true), c1 = Sample(tex, u0 + s, tr, true);
    SRgba r;
    for (int ch = 0; ch < 3; ++ch)
        r[ch] = c0[ch] + f * (c1[ch] - c0[ch]);
    return r;
}

// Computes on the host what the effect should draw: each channel becomes a table coordinate, the
// looked-up colour is mixed with the input, and the alpha is left as it was.
SPicture LutReference(const SPicture& in, const std::vector<float>& levels, const TableFunction& f, bool even,
                      double intensity)
{
    const int n = int(levels.size());
    const SPicture tex = TableTexture(levels, f);
    SPicture out = in;
    for (SRgba& c : out.px) {
        double t[3];
        for (int ch = 0; ch < 3; ++ch) {
            const double x = std::clamp(c[ch], 0.0, 1.0);
            // The even mapping sends 0 and 1 to the centres of the first and last texel, not to
            // the texture's edges. With 33 levels that is 0.5 / 33 = 0.015 and 32.5 / 33 = 0.985.
            t[ch] = even ? x * (n - 1.0) / n + 0.5 / n : LevelCoordinate(levels, x);
        }
        const SRgba l = TableLookup(tex, n, t[0], t[1], t[2]);
        // The alpha scales the effect, so a fully transparent texel keeps its colour whatever the
        // table says.
        const double k = intensity * c.a;
        // An intensity above 1 goes past the looked-up colour, so the clamp is part of the result.
        // At intensity 4 an opaque 0.6 in the inverting table gives 0.6 + 4 × (0.4 - 0.6) = -0.2,
        // which becomes 0.
        for (int ch = 0; ch < 3; ++ch)
            c[ch] = std::clamp(c[ch] + k * (l[ch] - c[ch]), 0.0, 1.0);
    }
    return out;
}

// An identity lookup image of q × q tiles of side w / q: red across a tile, green down, blue by tile.
QString WriteLookupImage(const QString& path, int width, int q)
{
    // The 512-wide image with q = 8 has 64 tiles of side 64, and the 64-wide one with q = 4 has 16
    // tiles of side 16. In both the side is also the number of steps in red and green.
    const int side = width / q;
    QImage image(width, width, QImage::Format_RGBA8888);
    for (int y = 0; y < width; ++y)
        for (int x = 0; x < width; ++x) {
            const int tile = (y / side) * q + x / side;
            // In the 512-wide image pixel (70, 3) is column 6, row 3 of tile 1. It gets red 6 ×
            // 255 / 63 = 24, green 3 × 255 / 63 = 12 and blue 1 × 255 / 63 = 4.
            image.setPixelColor(x, y,
                                QColor(int(std::lround((x % side) * 255.0 / (side - 1))),
                                       int(std::lround((y % side) * 255.0 / (side - 1))),
                                       int(std::lround(tile * 255.0 / (q * q - 1))), 255));
        }
    // The format is named outright, so writing does not depend on the extension, which one caller
    // spells in capitals.
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

struct SLutRig : SDetailRig
{
    QString dir = MakeTempDir("lut-effect");
    // Lookup images go up through the host-to-GPU copier, as they do in the engine.
    explicit SLutRig(CZebContext* c) : SDetailRig(c, NvCreateLutEffect, "lut")
    {
        EXPECT_EQ(NvCreateHostVideoFrameAllocator(1, manager->hostAllocator.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(NvCreateVideoEffect("host_gpu_copier", manager.Get(), true,
                                      manager->hostGpuCopier.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
    }
    // This body runs before the base class and the members are torn down, so the effect goes first
    // and the copier next, while the manager is still there. The tests keep the rig local to the
    // render-thread function, so this happens before that function returns.
    ~SLutRig()
    {
        effect.Reset();
        manager->hostGpuCopier.Reset();
    }
    // Inside this struct the name hides the free function Lut that fills settings; the tests reach
    // that one without a prefix and this one through the rig.
    CNvLut* Lut() { return As<CNvLut>(); }
    // A second call with the same name replaces the file under the same path. The cache test
    // depends on that.
    QString Table(const char* name, const std::vector<float>& levels, const TableFunction& f)
    {
        const QString path = dir + "/" + name;
        EXPECT_TRUE(WriteKvLut(path, levels, f));
        return path;
    }
    // The affine table over even levels and over uneven ones.
    std::array<QString, 2> AffineTables()
    {
        // Linear interpolation of an affine function gives the same value wherever the levels sit,
        // so both tables can be held to one expected result although they are looked up in
        // different ways.
        return {Table("affine.kvlut", EvenLevels(17), Affine),
                Table("affine-uneven.kvlut", {0, 0.3f, 0.35f, 0.7f, 1}, Affine)};
    }
};

} // namespace

TEST(Lut, IsRegisteredAndAnEmptyPathOrATinyIntensityPassesThrough)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLutRig rig(c);
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("lut", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(8, 6));
        // No test writes /x.kvlut, yet two of its rows must not pass through: the answer comes
        // from the settings, not from whether the table can be loaded. The limit lies between
        // 0.0009 and 0.001, and 0.001 itself already draws.
        const struct
        {
            const char* path;
            double intensity;
            bool identity;
        } rows[] = {{"", 1, true},
                    {"/x.kvlut", 0.0009, true},
                    {"/x.kvlut", 0, true},
                    {"/x.kvlut", 0.001, false},
                    {"/x.kvlut", 4, false}};
        for (const auto& row : rows) {
            int32_t index = -1;
            EXPECT_EQ(rig.PassThrough(Lut(row.path, row.intensity), in.Get(), &index), row.identity)
                << row.intensity;
        }
    });
}

TEST(Lut, BinaryTablesLookUpAgainstTheHostWithTheProgramOfTheirLevels)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLutRig rig(c);
        const SPicture picture = Varied(16, 12, 7);
        std::vector<float> moved = EvenLevels(33);
        // Moves the middle level from 0.5 to 0.51. One level out of place is enough to require the
        // program for uneven tables.
        moved[16] += 0.01f;
        std::vector<float> uneven = {0, 0.05f, 0.2f, 0.45f, 0.5f, 0.8f, 1};
        std::vector<float> short17 = EvenLevels(17);
        for (float& v : short17)
            v *= 0.8f; // the top level below 1: values above it take the last level
        // The flag even says which program must run. The short table is evenly spaced but ends at
        // 0.8, so it still counts as uneven: the even mapping takes the last level to be 1.
        const struct
        {
            const char* name;
            std::vector<float> levels;
            TableFunction f;
            bool even;
            double intensity;
        } rows[] = {
            {"identity33.kvlut", EvenLevels(33), IdentityColour, true, 1},
            {"warm33.kvlut", EvenLevels(33), Warm, true, 1},
            {"warm2.kvlut", EvenLevels(2), Warm, true, 0.5},
            {"moved.kvlut", moved, Warm, false, 1},
            {"uneven.kvlut", uneven, Warm, false, 1},
            {"short.kvlut", short17, IdentityColour, false, 1},
            {"strong.kvlut", EvenLevels(9),
             [](double r, double g, double b) {
                 return SRgba{1 - r, 1 - g, 1 - b, 1};
             },
             true, 4},
        };
        for (const auto& row : rows) {
            const QString path = rig.Table(row.name, row.levels, row.f);
            for (bool bottomUp : {false, true}) {
                CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Lut(path, row.intensity), NV_PIXFMT_GPU_RGBA8, &got),
                          NV_NOERROR);
                // The kind is 0 for even tables and 1 for uneven ones; the next test expects 2 for
                // lookup images and -1 when no lookup was drawn.
                EXPECT_EQ(rig.Lut()->LastProgramKind(), row.even ? 0 : 1) << row.name;
                EXPECT_EQ(Compare(got, LutReference(picture, row.levels, row.f, row.even, row.intensity),
                                  3.0 / 255, row.name),
                          0)
                    << row.name << " bottom-up " << bottomUp;
            }
        }
        // The 33-level identity table gives the input back, the transparent texels included.
        SPicture got;
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        // Uses the file that the first row of the loop wrote, so that row has to stay in the list
        // under this name.
        ASSERT_EQ(rig.Render(in.Get(), Lut(rig.dir + "/identity33.kvlut"), NV_PIXFMT_GPU_RGBA8, &got),
                  NV_NOERROR);
        EXPECT_EQ(Compare(got, picture, 1.0 / 255 + 1e-9, "identity"), 0);
    });
}

TEST(Lut, LookupImagesOfBothLayoutsAndRefusedTablesPassTheInputThrough)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLutRig rig(c);
        const SPicture picture = Varied(16, 12, 3);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        // The capital extension of the second file checks that the type is recognised in either
        // case. It also selects the tolerance below, since endsWith tells capitals from small
        // letters.
        for (const QString& path : {WriteLookupImage(rig.dir + "/big.png", 512, 8),
                                    WriteLookupImage(rig.dir + "/small.PNG", 64, 4)}) {
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Lut(path), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
            EXPECT_EQ(rig.Lut()->LastProgramKind(), 2) << path.toStdString();
            // An identity image: the tile and texel grid of the small one rounds each value.
            const double tolerance = path.endsWith("PNG") ? 10.0 / 255 : 3.0 / 255;
            // The small image has 16 values per channel, 17 steps of 255 apart, so the nearest one
            // can be 8.5 off, within the 10 allowed. The large one has 64 values about 4 apart, so
            // 2 off, within 3.
            EXPECT_EQ(Compare(got, picture, tolerance, "identity image"), 0) << path.toStdString();
        }
        // Tables the effect cannot look up: the picture goes through unchanged, logged, result 0.
        QFile(rig.dir + "/broken.kvlut").open(QIODevice::WriteOnly);
        // In order: a level that occurs twice, levels that fall, an image of a width that is
        // neither 512 nor 64, a file with nothing in it and a path with no file.
        const QString refused[] = {
            rig.Table("flat.kvlut", {0, 0.5f, 0.5f, 1}, IdentityColour),
            rig.Table("falling.kvlut", {0, 0.7f, 0.3f, 1}, IdentityColour),
            WriteLookupImage(rig.dir + "/odd.png", 100, 4),
            rig.dir + "/broken.kvlut",
            rig.dir + "/missing.kvlut",
        };
        for (const QString& path : refused) {
            SPicture got;
            // The capture has to start before the render, because the message is written during
            // it.
            CapturedStderr err;
            ASSERT_EQ(rig.Render(in.Get(), Lut(path), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR)
                << path.toStdString();
            EXPECT_TRUE(err.Take().contains("Failed to get 3d lut file")) << path.toStdString();
            EXPECT_EQ(rig.Lut()->LastProgramKind(), -1);
            // Half an 8-bit step is less than the smallest possible difference, so this asks for
            // an exact copy.
            EXPECT_EQ(Compare(got, picture, 0.5 / 255, "passed through"), 0) << path.toStdString();
            EXPECT_TRUE(AllFinite(got));
        }
    });
}

TEST(Lut, TheCacheKeepsSixteenTablesAndReloadsAnEvictedOne)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLutRig rig(c);
        const SPicture picture = Smooth(8, 6);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        auto invert = [](double r, double g, double b) { return SRgba{1 - r, 1 - g, 1 - b, 1}; };
        // Both versions of t0 have the same five levels and differ only in their colours, so the
        // picture alone shows which one was used.
        const QString first = rig.Table("t0.kvlut", EvenLevels(5), IdentityColour);
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), Lut(first), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        // A changed file under a cached path is not read again ...
        rig.Table("t0.kvlut", EvenLevels(5), invert);
        // Fifteen more tables fill the cache to exactly sixteen without pushing anything out.
        // Passing no picture leaves the result unread.
        for (int i = 1; i < 16; ++i)
            ASSERT_EQ(rig.Render(in.Get(),
                                 Lut(rig.Table(qPrintable(QString("t%1.kvlut").arg(i)), EvenLevels(3),
                                               IdentityColour)),
                                 NV_PIXFMT_GPU_RGBA8, nullptr),
                      NV_NOERROR);
        EXPECT_EQ(rig.Lut()->CachedTableCount(), 16);
        // The file now holds the inverting table, so getting the picture back unchanged proves
        // that the cached identity table was used.
        ASSERT_EQ(rig.Render(in.Get(), Lut(first), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(Compare(got, picture, 1.0 / 255 + 1e-9, "still cached"), 0);
        // ... until sixteen others have pushed it out.
        for (int i = 16; i < 32; ++i)
            ASSERT_EQ(rig.Render(in.Get(),
                                 Lut(rig.Table(qPrintable(QString("t%1.kvlut").arg(i)), EvenLevels(3),
                                               IdentityColour)),
                                 NV_PIXFMT_GPU_RGBA8, nullptr),
                      NV_NOERROR);
        EXPECT_EQ(rig.Lut()->CachedTableCount(), 16);
        ASSERT_EQ(rig.Render(in.Get(), Lut(first), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        // An inverted picture can only come from reading the file again, since the cached copy was
        // the identity.
        EXPECT_EQ(Compare(got, LutReference(picture, EvenLevels(5), invert, true, 1), 3.0 / 255, "reloaded"),
                  0);
        // Trimming alone must empty the cache; the clean-up after it then has to cope with a cache
        // that is already empty.
        rig.effect->TrimCachedResources();
        EXPECT_EQ(rig.Lut()->CachedTableCount(), 0);
        rig.effect->CleanupRenderer();
        EXPECT_EQ(rig.Lut()->CachedTableCount(), 0);
    });
}

TEST(Lut, ScaledInputIsSampledLinearly)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLutRig rig(c);
        const SPicture picture = Smooth(8, 6);
        // The identity table leaves the colours alone, so what differs from the input comes from
        // the scaling.
        const QString path = rig.Table("identity.kvlut", EvenLevels(33), IdentityColour);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), Lut(path), NV_PIXFMT_GPU_RGBA8, &got, 16, 12), NV_NOERROR);
        SPicture want = Solid(16, 12, {});
        // Output pixel centres are mapped back to the input. Column 1 of 16 lies at 1.5 / 16 × 8 =
        // 0.75 input texels, so it takes three quarters of texel 0 and one quarter of texel 1.
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x)
                want.at(x, y) = Sample(picture, (x + 0.5) / 16, (y + 0.5) / 12, true);
        EXPECT_EQ(Compare(got, want, 3.0 / 255, "scaled"), 0);
    });
}

TEST(Lut, HalfFloatValuesBeyondOneAreExtendedNotClipped)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLutRig rig(c);
        const std::array<QString, 2> paths = rig.AffineTables();
        SPicture picture = Solid(6, 1, {});
        // The lookup halves each value, so a channel leaves the table above 2, not above 1. The
        // pixels take no channel out, then red, red and green, all three, green and blue, and red
        // and blue.
        picture.at(0, 0) = {0.4, 0.6, 0.2, 1};
        picture.at(1, 0) = {3.0, 0.6, 0.2, 1};
        picture.at(2, 0) = {3.0, 2.5, 0.8, 1};
        picture.at(3, 0) = {3.0, 2.2, 4.0, 1};
        picture.at(4, 0) = {0.5, 3.0, 2.6, 1};
        picture.at(5, 0) = {2.4, 1.0, 3.5, 1};
        const SPicture stored = Stored(picture, false);
        for (const QString& path : paths)
            for (bool bottomUp : {false, true}) {
                CNvComPtr<INvVideoFrame> in = HalfPictureFrame(rig, picture, bottomUp);
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Lut(path), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
                for (int x = 0; x < 6; ++x) {
                    // The stored values are compared, because a half float holds 0.4, for one,
                    // only approximately.
                    const SRgba& s = stored.at(x, 0);
                    // 2 × T(c / 2) of the affine table T.
                    const SRgba t = Affine(s.r / 2, s.g / 2, s.b / 2);
                    // Red 3.0 is looked up at 1.5, giving 0.1 + 0.8 × 1.5 = 1.3, doubled to 2.6.
                    // Blue 4.0 gives 0.9 - 0.6 × 2 = -0.3, doubled to -0.6, so the result must not
                    // be clamped at 0 either.
                    for (int ch = 0; ch < 3; ++ch)
                        // One 8-bit step of a corner, extended twice over and more.
                        EXPECT_NEAR(got.at(x, 0)[ch], 2 * t[ch], 0.05)
                            << path.toStdString() << " pixel " << x << " channel " << ch;
                    EXPECT_NEAR(got.at(x, 0).a, 1.0, 1e-3);
                }
                EXPECT_GT(got.at(1, 0).r, 2.0) << "3.0 extended past the table's top";
            }
        ExpectHalfFloatProgramBuiltOnceOnFirstUse(rig, Lut(paths[0]), ":/shaders/3Dlut16F.frag.kvc");
    });
}

// A half-float composite of an SDR timeline keeps colours outside the RGB cube, below 0 as well as
// above 1: a channel below 0 is looked up at 0 (a coordinate off the table's near side would read
// another slice of it), whatever the other channels do.
TEST(Lut, HalfFloatValuesBelowZeroAreLookedUpAtZero)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLutRig rig(c);
        const std::array<QString, 2> paths = rig.AffineTables();
        // Below 0 alone, with one and two channels above 1, and all three below 0.
        SPicture picture = Solid(6, 1, {});
        picture.at(0, 0) = {-0.3, 0.6, 0.2, 1};
        picture.at(1, 0) = {0.5, -0.25, -0.6, 1};
        picture.at(2, 0) = {1.4, -0.2, 0.5, 1};
        picture.at(3, 0) = {2.5, 3.0, -0.4, 1};
        picture.at(4, 0) = {-0.5, -0.1, -0.2, 1};
        picture.at(5, 0) = {0.3, 0.75, 0.95, 1};
        const SPicture stored = Stored(picture, false);
        for (const QString& path : paths) {
            CNvComPtr<INvVideoFrame> in = HalfPictureFrame(rig, picture, false);
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Lut(path), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            for (int x = 0; x < 6; ++x) {
                const SRgba& s = stored.at(x, 0);
                // Red -0.3 is held at 0 and gives 2 × 0.1 = 0.2. Carrying the slope on below 0
                // would give 2 × (0.1 - 0.12) = -0.04, far outside the tolerance.
                const SRgba t =
                    Affine(std::max(s.r, 0.0) / 2, std::max(s.g, 0.0) / 2, std::max(s.b, 0.0) / 2);
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_NEAR(got.at(x, 0)[ch], 2 * t[ch], 0.05)
                        << path.toStdString() << " pixel " << x << " channel " << ch;
                EXPECT_NEAR(got.at(x, 0).a, 1.0, 1e-3);
            }
        }
    });
}

// A half-float picture of SDR colour (a placement that kept colours outside the RGB cube) is looked
// up as an 8-bit picture is, through the table over 0 … 1, and what comes out is still SDR colour;
// the same values in a half-float picture of HDR colour are looked up over 0 … 2, as before.
TEST(Lut, HalfFloatsOfSdrColourAreLookedUpOverTheTablesOwnRange)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLutRig rig(c);
        const std::array<QString, 2> paths = rig.AffineTables();
        SPicture picture = Solid(4, 1, {});
        picture.at(0, 0) = {0.4, 0.6, 0.2, 1};
        picture.at(1, 0) = {0.9, 0.1, 0.7, 1};
        picture.at(2, 0) = {-0.3, 0.5, 0.8, 1};
        picture.at(3, 0) = {0.05, 0.95, 0.45, 1};
        const SPicture stored = Stored(picture, false);
        for (const QString& path : paths)
            for (bool sdr : {true, false}) {
                CNvComPtr<INvVideoFrame> in = HalfPictureFrame(rig, picture, false);
                // Both runs use the same pixels and differ only in this mark, so the mark alone
                // decides the range.
                NvMarkSdrHalfFloat(in.Get(), sdr);
                CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA16F, Geo(4, 1));
                // A pooled frame that said the other colour before.
                NvMarkSdrHalfFloat(out.Get(), !sdr);
                CNvComPtr<INvEffectSettings> s = rig.Settings(Lut(path));
                INvVideoFrame* inputs[1] = {in.Get()};
                // The effect is called directly, not through the rig's Render, because the test
                // needs its own output frame carrying the opposite mark.
                ASSERT_EQ(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_NOERROR);
                EXPECT_EQ(IsSdrHalfFloatGpuFrame(out.Get()), sdr) << "the result holds its input's colour";
                const SPicture got = ReadBack(c, out.Get());
                for (int x = 0; x < 4; ++x) {
                    const SRgba& v = stored.at(x, 0);
                    // Red 0.4 gives 0.1 + 0.32 = 0.42 as SDR and 2 × (0.1 + 0.16) = 0.52 as HDR.
                    // The two results differ by the table's constant term, 0.1 in red, 0.2 in
                    // green and 0.9 in blue, well above the tolerance of 0.02.
                    const SRgba want =
                        sdr ? Affine(std::clamp(v.r, 0.0, 1.0), std::clamp(v.g, 0.0, 1.0),
                                     std::clamp(v.b, 0.0, 1.0))
                            : Affine(std::max(v.r, 0.0) / 2, std::max(v.g, 0.0) / 2, std::max(v.b, 0.0) / 2);
                    for (int ch = 0; ch < 3; ++ch)
                        EXPECT_NEAR(got.at(x, 0)[ch], sdr ? want[ch] : 2 * want[ch], 0.02)
                            << path.toStdString() << (sdr ? " SDR" : " HDR") << " pixel " << x << " channel "
                            << ch;
                }
            }
    });
}

TEST(Lut, SkippedDrawsCopyTheInputAndFail)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLutRig rig(c);
        // Warm changes the colours, so a copy of the input cannot pass for a finished lookup.
        const QString path = rig.Table("warm.kvlut", EvenLevels(9), Warm);
        ExpectSkippedDrawsCopyTheInputAndFail(c, rig, NvCreateLutEffect, "lut", Lut(path),
                                              ":/shaders/3Dlut.frag.kvc");
        ExpectNoContextFails(c, rig, Lut(path));
    });
}

TEST(Lut, TheEmbeddedLooksRunBlueFastestAsTheReaderTakesThem)
{
    // The reddening look raises red and holds blue back: read in the reader's order, the entry of
    // pure red stays red and the entry of pure blue stays blue (not the other way round).
    CNvLutData redden(QStringLiteral(":/videoeffect/assets/beauty_redden.kvlut"));
    // Stops here if the table did not load, since the entries below are read through a bare
    // pointer.
    ASSERT_TRUE(redden.HasLevelValues());
    const int n = redden.LevelCount();
    auto entry = [&](int r, int g, int b) {
        // Blue moves fastest and red slowest, three bytes to an entry. If n were 33, pure red
        // would be entry 32 × 33 × 33 = 34848, at byte 104544. Taking the order the other way
        // round would swap pure red with pure blue.
        return redden.Data() + (size_t(r * n + g) * size_t(n) + size_t(b)) * 3;
    };
    EXPECT_EQ(entry(n - 1, 0, 0)[0], 255);
    EXPECT_EQ(entry(n - 1, 0, 0)[2], 0);
    EXPECT_EQ(entry(0, 0, n - 1)[0], 0);
    // 0.97 × 255 = 247.35, stored as 247.
    EXPECT_EQ(entry(0, 0, n - 1)[2], 247); // 0.97 of full blue
    CNvLutData cartoon(QStringLiteral(":/videoeffect/assets/cartoon.kvlut"));
    EXPECT_TRUE(cartoon.HasLevelValues());
    EXPECT_TRUE(cartoon.Is3D());
}
