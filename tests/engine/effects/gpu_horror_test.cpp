// "horror" on real GL: black and white pictures as they are, dark areas and edges inked as a host
// computation predicts, the hatching of a mid-grey picture in every other cell with one of the six
// threshold images per cell, cells sized by each output (not by the first frame ever drawn), the
// same picture for either storage order and in half float, and the draws that cannot happen.

#include "engine/effects/nv_horror.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/stylise_effects_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel::test;

namespace {

double Luma(const SRgba& c)
{
    return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

// Horror reads no parameters.
const SettingsFill kNoParams = [](INvEffectSettings*) {};

bool IsInk(const SRgba& c)
{
    return c.r < 1e-3 && c.g < 1e-3 && c.b < 1e-3 && c.a > 1 - 1e-3;
}

// Bright, gently varying colours (luma 0.6 and above) around a black rectangle: every hatched cell
// whose centre is black is inked whole whatever its threshold image, and no other cell hatches.
SPicture BrightWithBlackBox(int w, int h)
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / (w - 1), v = double(y) / (h - 1);
            p.at(x, y) = {0.85 + 0.1 * u, 0.8 + 0.15 * v, 0.7, 1.0};
            if (x >= w / 4 + 1 && x < w / 2 && y >= h / 3 && y < 2 * h / 3)
                p.at(x, y) = {0, 0, 0, 1};
        }
    return Quantised(p);
}

// The ink of such a picture: dark pixels, hatched cells centred on black, and edges.
SPicture InkReference(const SPicture& in)
{
    const int w = in.width, h = in.height;
    const double cell = NvHorrorCellSize(w, h);
    auto luma = [&](int x, int y) { return Luma(in.at(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1))); };
    SPicture out = in;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool ink = luma(x, y) < 0.05;
            const int cx = int(std::floor((x + 0.5) / cell)), cy = int(std::floor((y + 0.5) / cell));
            if (!ink && (cx % 2) + (cy % 2) != 1) {
                const int mx = int(std::floor((cx + 0.5) * cell)), my = int(std::floor((cy + 0.5) * cell));
                ink = luma(mx, my) < 0.05;
            }
            if (!ink) {
                const double gx = (luma(x + 1, y - 1) - luma(x - 1, y - 1)) +
                                  2 * (luma(x + 1, y) - luma(x - 1, y)) +
                                  (luma(x + 1, y + 1) - luma(x - 1, y + 1));
                const double gy = (luma(x - 1, y - 1) - luma(x - 1, y + 1)) +
                                  2 * (luma(x, y - 1) - luma(x, y + 1)) +
                                  (luma(x + 1, y - 1) - luma(x + 1, y + 1));
                ink = std::abs(gx) + std::abs(gy) >= 0.5;
            }
            if (ink)
                out.at(x, y) = {0, 0, 0, 1};
        }
    return out;
}

// Checks the hatching of a uniform grey picture with integer cells of `cell` pixels: no ink in the
// cells the checkerboard leaves out; in every other cell the ink is exactly where one of the six
// threshold images lies at or below the darkness. Returns the number of cells that fit no image.
int HatchingMisfits(const SPicture& got, double grey, int cell)
{
    const double intensity = 1.0 - grey / 0.55;
    int misfits = 0;
    for (int cy = 0; cy * cell < got.height; ++cy)
        for (int cx = 0; cx * cell < got.width; ++cx) {
            bool fits[6] = {true, true, true, true, true, true};
            bool anyInk = false;
            for (int y = cy * cell; y < (cy + 1) * cell && y < got.height; ++y)
                for (int x = cx * cell; x < (cx + 1) * cell && x < got.width; ++x) {
                    const bool ink = IsInk(got.at(x, y));
                    anyInk = anyInk || ink;
                    const int col = int(std::floor(6.0 * (x + 0.5 - cx * cell) / cell));
                    const int row = int(std::floor(6.0 * (y + 0.5 - cy * cell) / cell));
                    for (int k = 0; k < 6; ++k)
                        fits[k] = fits[k] && ink == (intensity >= kNvHorrorPattern[row][6 * k + col] / 255.0);
                    if (!ink && std::abs(got.at(x, y).r - grey) > 2.0 / 255)
                        ++misfits;
                }
            if ((cx % 2) + (cy % 2) == 1) {
                misfits += anyInk;
                continue;
            }
            misfits += !(fits[0] || fits[1] || fits[2] || fits[3] || fits[4] || fits[5]);
        }
    return misfits;
}

} // namespace

TEST(Horror, IsRegisteredAndNeverAnIdentity)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateHorrorEffect, "horror");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(
            NvCreateVideoEffect("horror", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        CNvComPtr<INvVideoEffect> bare;
        EXPECT_EQ(NvCreateHorrorEffect("horror", nullptr, 1, bare.ReleaseAndGetAddressOf()),
                  NV_E_NULL_POINTER);
        CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(8, 6));
        int32_t index = -1;
        EXPECT_FALSE(rig.PassThrough(kNoParams, in.Get(), &index));
        EXPECT_FLOAT_EQ(NvHorrorCellSize(1920, 1080), 6.0f);
        EXPECT_FLOAT_EQ(NvHorrorCellSize(640, 360), 2.0f);
        EXPECT_FLOAT_EQ(NvHorrorCellSize(360, 720), 2.0f);
    });
}

TEST(Horror, InksDarkAreasAndEdgesAsTheHostInEitherStorageOrderAndFormat)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateHorrorEffect, "horror");
        const struct
        {
            const char* what;
            SPicture picture;
        } rows[] = {
            {"black", Solid(90, 54, {0, 0, 0, 1})},
            {"transparent black", Solid(90, 54, {0, 0, 0, 0})},
            {"white", Solid(90, 54, {1, 1, 1, 1})},
            {"bright with a black box", BrightWithBlackBox(540, 360)},
        };
        for (const auto& row : rows) {
            const SPicture want = InkReference(row.picture);
            for (bool bottomUp : {false, true}) {
                CNvComPtr<INvVideoFrame> in = rig.Frame(row.picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), kNoParams, NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                EXPECT_EQ(Compare(got, want, 0.5 / 255, row.what), 0)
                    << row.what << " bottom-up " << bottomUp;
                CNvComPtr<INvVideoFrame> half = HalfPictureFrame(rig, row.picture, bottomUp);
                ASSERT_EQ(rig.Render(half.Get(), kNoParams, NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
                EXPECT_EQ(Compare(got, want, 2e-3, row.what), 0)
                    << row.what << " half, bottom-up " << bottomUp;
            }
        }
    });
}

TEST(Horror, MidGreyHatchesEveryOtherCellSizedByEachOutput)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateHorrorEffect, "horror");
        const double grey = 77 / 255.0; // luma 0.302: darkness 0.45 of the hatching's range
        // A large frame first: the smaller one after it must still get cells of its own size.
        const struct
        {
            int w, h, cell;
        } rows[] = {{1080, 720, 4}, {540, 360, 2}, {720, 1080, 4}};
        for (const auto& row : rows) {
            const SPicture picture = Solid(row.w, row.h, {grey, grey, grey, 1});
            SPicture upright;
            for (bool bottomUp : {false, true}) {
                CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), kNoParams, NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                EXPECT_EQ(HatchingMisfits(got, grey, row.cell), 0)
                    << row.w << "x" << row.h << " " << bottomUp;
                int ink = 0;
                for (const SRgba& p : got.px)
                    ink += IsInk(p);
                EXPECT_GT(ink, int(got.px.size()) / 20) << "hatched at all";
                if (!bottomUp)
                    upright = got;
                else
                    EXPECT_EQ(Compare(got, upright, 0.5 / 255, "either storage order"), 0);
            }
        }
        const SPicture small = Solid(540, 360, {grey, grey, grey, 1});
        CNvComPtr<INvVideoFrame> half = HalfPictureFrame(rig, small, true);
        SPicture got;
        ASSERT_EQ(rig.Render(half.Get(), kNoParams, NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
        EXPECT_EQ(HatchingMisfits(got, grey, 2), 0) << "half float";
    });
}

TEST(Horror, SkippedDrawsCopyTheInputAndFailAndTheProgramsLiveUntilTheCleanUp)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateHorrorEffect, "horror");
        ExpectSkippedDrawsCopyTheInputAndFail(c, rig, NvCreateHorrorEffect, "horror", kNoParams,
                                              ":/shaders/Horror.frag.kvc");
        ExpectHalfFloatProgramBuiltOnceOnFirstUse(rig, kNoParams, ":/shaders/Horror.frag.kvc");
        ExpectNoContextFails(c, rig, kNoParams);
    });
}
