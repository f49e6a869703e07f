// Image layers prepared by the storyboard filter manager on GL before their chain: a picture's
// display rotation baked in by quarter turns, and the zoom motions scaling it about its centre into
// the layer's size, in read-back pixels against the same mapping on the host.

#include "engine/effects/nv_gpu_resizer.h"
#include "engine/effects/nv_gpu_transform2d.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_filter.h"
#include "engine/storyboard/nv_storyboard_instance_context.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel::test;

namespace {

const SRgba kRed = {1, 0, 0, 1}, kGreen = {0, 1, 0, 1}, kBlue = {0, 0, 1, 1}, kOrange = {1, 0.5, 0, 1};

// Quadrants top left, top right, bottom left, bottom right.
SPicture Quadrants(int w, int h, const SRgba (&q)[4])
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.at(x, y) = q[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
    return Quantised(p);
}

// A 16 × 16 picture: a two-pixel red rim around blue.
SPicture Rim()
{
    SPicture p = Solid(16, 16, kBlue);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (x < 2 || x >= 14 || y < 2 || y >= 14)
                p.at(x, y) = kRed;
    return p;
}

struct SMotionRig
{
    CNvComPtr<CFakeResourceManager> manager;
    CNvComPtr<INvVideoEffect> owner;
    std::unique_ptr<CNvStoryboardFilterManager> filters;
    CNvStoryboardParseContext parse;
    std::unique_ptr<CNvStoryboardInstanceContextCache> cache;

    SMotionRig()
    {
        manager = GpuEffectManager();
        EXPECT_EQ(NvCreateGPUResizer("gpu_resizer", manager.Get(), 1, manager->resizer.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(NvCreateGpuTransform2D("gpu_transform2d", manager.Get(), 1,
                                         manager->transform2d.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        CapturedStderr quiet; // table names without a filter class are reported once
        filters.reset(CNvStoryboardFilterManager::Create(nullptr, parse.Catalog(), manager.Get()));
        auto* variables = new CNvExpressionVarCtx;
        cache = std::make_unique<CNvStoryboardInstanceContextCache>(0, nullptr, variables);
        variables->Release();
    }
    ~SMotionRig()
    {
        cache.reset();
        filters.reset();
        manager->gpuAllocator->Shutdown();
        manager->Shutdown();
    }

    CNvComPtr<INvVideoFrame> Prepare(INvVideoFrame* picture, const SNvStoryboardImageMotion& motion, double time)
    {
        INvVideoFrame* out = nullptr;
        const CNvRectF rect(-motion.width / 2, motion.height / 2, motion.width / 2, -motion.height / 2);
        filters->ApplyFiltersToLayerImage({}, cache.get(), time, 1, QString(), picture->GetTexture(), rect, &motion,
                                          &out);
        return CNvComPtr<INvVideoFrame>::Adopt(out);
    }
};

// Display rotation counts clockwise quarter turns the picture needs to be shown upright.
TEST(LayerImageMotionGl, DisplayRotationsTurnThePictureByQuarterTurns)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* c) {
        SMotionRig rig;
        const SRgba quadrants[4] = {kRed, kGreen, kBlue, kOrange};
        auto picture = UploadedGpuFrame(rig.manager.Get(), c, Quadrants(16, 8, quadrants), NV_PIXFMT_GPU_RGBA8, false);
        const struct
        {
            int32_t rotation;
            int w, h;
            SRgba turned[4];
        } rows[] = {
            {0, 16, 8, {kRed, kGreen, kBlue, kOrange}},
            {1, 8, 16, {kBlue, kRed, kOrange, kGreen}},
            {2, 16, 8, {kOrange, kBlue, kGreen, kRed}},
            {3, 8, 16, {kGreen, kOrange, kRed, kBlue}},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.rotation);
            SNvStoryboardImageMotion motion;
            motion.enabled = true;
            motion.mode = 2; // the whole picture from start to end: only the turn shows
            motion.width = float(row.w);
            motion.height = float(row.h);
            motion.duration = 1000;
            motion.displayRotation = row.rotation;
            auto prepared = rig.Prepare(picture.Get(), motion, 0);
            ASSERT_TRUE(prepared);
            const SPicture got = ReadBack(c, prepared.Get());
            ASSERT_EQ(got.width, row.w);
            ASSERT_EQ(got.height, row.h);
            SPicture want = Quadrants(row.w, row.h, row.turned);
            // The quadrant edges are resampled; compare away from them.
            for (int y = 0; y < row.h; ++y)
                for (int x = 0; x < row.w; ++x)
                    if (std::abs(2 * x + 1 - row.w) <= 2 || std::abs(2 * y + 1 - row.h) <= 2)
                        want.at(x, y) = got.at(x, y);
            EXPECT_EQ(ComparePictureValues(got, want, 2.0 / 255, "turned"), 0);
        }
    });
}

// A 16 × 16 picture on a 32 × 32 layer (one pixel per scene unit): filled at scale 2, and zoomed
// into 2.2 over the motion's duration (zoom in) or out of it (zoom out); the progress is not clamped.
TEST(LayerImageMotionGl, ZoomMotionsScaleThePictureAboutItsCentre)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* c) {
        SMotionRig rig;
        auto picture = UploadedGpuFrame(rig.manager.Get(), c, Rim(), NV_PIXFMT_GPU_RGBA8, false);
        const struct
        {
            int32_t mode;
            double time;
            double scale;
        } rows[] = {{0, 0, 2}, {0, 1000, 2.1}, {0, 2000, 2.2}, {1, 0, 2.2}, {1, 2000, 2}, {0, 4000, 2.4}};
        for (const auto& row : rows) {
            SCOPED_TRACE(row.mode);
            SCOPED_TRACE(row.time);
            SNvStoryboardImageMotion motion;
            motion.enabled = true;
            motion.mode = row.mode;
            motion.width = 32;
            motion.height = 32;
            motion.duration = 2000;
            auto prepared = rig.Prepare(picture.Get(), motion, row.time);
            ASSERT_TRUE(prepared);
            const SPicture got = ReadBack(c, prepared.Get());
            ASSERT_EQ(got.width, 32);
            ASSERT_EQ(got.height, 32);
            int compared = 0, bad = 0;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) {
                    // Where the pixel samples the picture; linear sampling mixes the two texels
                    // around it, so pixels within half a texel of the rim's edge are left out.
                    const double u = (x + 0.5 - 16) / row.scale + 8, v = (y + 0.5 - 16) / row.scale + 8;
                    const auto nearEdge = [](double t) { return std::abs(t - 2) < 0.55 || std::abs(t - 14) < 0.55; };
                    if (nearEdge(u) || nearEdge(v))
                        continue;
                    const bool rim = u < 2 || u > 14 || v < 2 || v > 14;
                    const SRgba want = rim ? kRed : kBlue;
                    ++compared;
                    for (int ch = 0; ch < 4; ++ch)
                        if (!(std::abs(got.at(x, y)[ch] - want[ch]) <= 2.0 / 255) && bad++ < 6)
                            ADD_FAILURE() << x << "," << y << " ch " << ch << " got " << got.at(x, y)[ch];
                }
            EXPECT_GT(compared, 600);
            EXPECT_EQ(bad, 0);
        }
    });
}

} // namespace
