// "freckle" on real GL with its real sub-effects handed in as named objects: the working-copy
// sizes, spot removal on a generated skin-tone frame in both formats and orientations, pass-through,
// and the failures (no allocator, missing sub-effects) that used to report success.

#include "engine/effects/nv_freckle.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "tests/engine/effects/neighbourhood_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel::test;

namespace {

// A freckle rig: the effect with its three sub-effects set as the processor's effect cache sets
// them, and a manager that can move frames to the host and back.
struct SFreckleRig : SGpuEffectRig
{
    explicit SFreckleRig(CZebContext* c, bool withSubEffects = true, bool withAllocator = true)
        : SGpuEffectRig(c)
    {
        EXPECT_EQ(NvCreateHostVideoFrameAllocator(1, manager->hostAllocator.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(NvCreateVideoEffect("host_gpu_copier", manager.Get(), true,
                                      manager->hostGpuCopier.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        Create(NvCreateFreckle, "freckle");
        if (withSubEffects)
            for (const char* name : {"surface blur", "inflation", "blend with mask"}) {
                CNvComPtr<INvVideoEffect> sub;
                EXPECT_EQ(NvCreateVideoEffect(name, manager.Get(), true, sub.ReleaseAndGetAddressOf()),
                          NV_NOERROR);
                effect->SetNamedObject(name, sub.Get());
            }
        if (!withAllocator)
            savedAllocator = std::move(manager->gpuAllocator);
    }
    ~SFreckleRig()
    {
        effect.Reset();
        if (savedAllocator)
            manager->gpuAllocator = savedAllocator;
        manager->hostGpuCopier.Reset();
    }
    CNvComPtr<INvVideoFrameAllocator> savedAllocator;
};

// Hands out frames from the inner allocator until the failAt-th request (counting from 0).
class CFailingAllocator : public CNvLightUnknown, public INvVideoFrameAllocator
{
public:
    NV_DECLARE_IUNKNOWN
    explicit CFailingAllocator(INvVideoFrameAllocator* inner) : m_inner(inner) {}
    NvResult AllocateVideoFrame(int32_t format, const SNvImagePosition* position, const SNvRational* par,
                                const SNvRational* proxy, int32_t rotation, INvVideoFrame** out) override
    {
        if (requests++ == failAt)
            return NV_E_FAIL;
        return m_inner->AllocateVideoFrame(format, position, par, proxy, rotation, out);
    }
    NvResult Cleanup() override { return m_inner->Cleanup(); }
    NvResult Shutdown() override { return m_inner->Shutdown(); }
    void PrintDebugInfo() override {}

    int requests = 0;
    int failAt = -1;

protected:
    ~CFailingAllocator() override = default;

private:
    CNvComPtr<INvVideoFrameAllocator> m_inner;
};

SettingsFill Level(int level)
{
    return [=](INvEffectSettings* s) { s->SetIntParam(NV_FRECKLE_PARAM_LEVEL, level); };
}

// Skin tone with a gentle shading, and n × n dark spots at the given centres.
SPicture SkinWithSpots(int w, int h, int spot, const std::vector<std::pair<int, int>>& centres)
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double shade = 0.03 * std::sin(x * 0.05) * std::cos(y * 0.04);
            p.at(x, y) = {0.86 + shade, 0.64 + shade, 0.52 + shade, 1};
        }
    for (const auto& [cx, cy] : centres)
        for (int dy = -spot / 2; dy < spot - spot / 2; ++dy)
            for (int dx = -spot / 2; dx < spot - spot / 2; ++dx)
                p.at(cx + dx, cy + dy) = {0.72, 0.52, 0.42, 1};
    return Quantised(p);
}

} // namespace

TEST(Freckle, WorkingCopySizes)
{
    using Sizes = std::vector<std::pair<int32_t, int32_t>>;
    EXPECT_EQ(CNvFreckleEffect::WorkingSizes(1920, 1080), (Sizes{{960, 540}}));
    EXPECT_EQ(CNvFreckleEffect::WorkingSizes(3840, 2160), (Sizes{{1920, 1080}, {960, 540}}));
    EXPECT_EQ(CNvFreckleEffect::WorkingSizes(4096, 2160), (Sizes{{2048, 1080}, {1024, 540}}));
    EXPECT_EQ(CNvFreckleEffect::WorkingSizes(1280, 720), (Sizes{{960, 540}}));
    EXPECT_EQ(CNvFreckleEffect::WorkingSizes(1080, 1920), (Sizes{{540, 960}}));
    EXPECT_TRUE(CNvFreckleEffect::WorkingSizes(960, 540).empty());
    EXPECT_TRUE(CNvFreckleEffect::WorkingSizes(540, 960).empty());
    EXPECT_TRUE(CNvFreckleEffect::WorkingSizes(1, 1).empty());
    EXPECT_EQ(CNvFreckleEffect::LargestSpot(1), 9);
    EXPECT_EQ(CNvFreckleEffect::LargestSpot(2), 12);
}

TEST(Freckle, DescriptorDeclaresItsSubEffectsInOrder)
{
    CNvComPtr<INvEffectDescriptor> d;
    ASSERT_EQ(NvCreateFreckleDescriptor("freckle", d.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_TRUE(d->HasSubEffects());
    CNvList<CNvByteArray> names;
    d->GetSubEffectNames(&names);
    EXPECT_EQ(names, (CNvList<CNvByteArray>{"surface blur", "inflation", "blend with mask"}));
    SNvEffectInfo info;
    ASSERT_EQ(d->GetEffectInfo(&info), NV_NOERROR);
    EXPECT_EQ(info.flags, 0xE3u);
}

namespace {

struct SRemoval
{
    double before = 0, after = 0; // mean |difference| from the clean skin inside the spots
    double away = 0;              // largest change more than 10 pixels from every spot
};

SRemoval Measure(const SPicture& picture, const SPicture& clean, const SPicture& got,
                 const std::vector<std::pair<int, int>>& centres, int spot)
{
    SRemoval m;
    int n = 0;
    for (const auto& [cx, cy] : centres)
        for (int dy = -spot / 2; dy < spot - spot / 2; ++dy)
            for (int dx = -spot / 2; dx < spot - spot / 2; ++dx)
                for (int ch = 0; ch < 3; ++ch) {
                    m.before += std::abs(picture.at(cx + dx, cy + dy)[ch] - clean.at(cx + dx, cy + dy)[ch]);
                    m.after += std::abs(got.at(cx + dx, cy + dy)[ch] - clean.at(cx + dx, cy + dy)[ch]);
                    ++n;
                }
    m.before /= n;
    m.after /= n;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
            bool near = false;
            for (const auto& [cx, cy] : centres)
                near = near || (std::abs(x - cx) <= 10 && std::abs(y - cy) <= 10);
            if (!near)
                for (int ch = 0; ch < 4; ++ch)
                    m.away = std::max(m.away, std::abs(got.at(x, y)[ch] - picture.at(x, y)[ch]));
        }
    return m;
}

std::vector<std::pair<int, int>> SpotCentres(int w, int h)
{
    std::vector<std::pair<int, int>> c;
    for (int y = 30; y + 30 <= h; y += 45)
        for (int x = 30; x + 30 <= w; x += 50)
            c.push_back({x, y});
    return c;
}

} // namespace

TEST(Freckle, SpotsAreRemovedAndTheRestKeptInBothFormatsAndOrientations)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SFreckleRig rig(c);
        const auto centres = SpotCentres(240, 160);
        const SPicture clean = SkinWithSpots(240, 160, 3, {});
        const SPicture picture = SkinWithSpots(240, 160, 3, centres);
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F})
            for (bool bottomUp : {false, true})
                for (int level : {1, 2}) {
                    SCOPED_TRACE(testing::Message()
                                 << "format " << format << " bottom-up " << bottomUp << " level " << level);
                    CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, format, bottomUp);
                    SPicture got;
                    ASSERT_EQ(RenderInto(rig, in.Get(), Level(level), format, 240, 160, &got), NV_NOERROR);
                    const SRemoval m = Measure(picture, clean, got, centres, 3);
                    EXPECT_GT(m.before, 0.1);
                    // Most of the spot is gone: at least 60 % of its difference from the skin.
                    EXPECT_LT(m.after, 0.4 * m.before) << m.before << " -> " << m.after;
                    // Away from the spots the mask is 0 and the input comes through.
                    EXPECT_LE(m.away, 1.0 / 255);
                }
    });
}

// Large dark features (a mole, a contour) close into blobs far above the largest spot: untouched.
// A flat frame has no edges at all and a 1 × 1 frame no pixel inside the outer ring.
TEST(Freckle, LargeFeaturesFlatAndTinyFramesAreLeftAsTheyAre)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SFreckleRig rig(c);
        const SPicture picture = SkinWithSpots(120, 90, 12, {{60, 45}});
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA8, false);
        SPicture got;
        ASSERT_EQ(RenderInto(rig, in.Get(), Level(2), NV_PIXFMT_GPU_RGBA8, 120, 90, &got), NV_NOERROR);
        EXPECT_EQ(ComparePictures(got, picture, 1.0 / 255, "mole"), 0);

        const SPicture flat = Quantised(Solid(40, 30, {0.8, 0.6, 0.5, 1}));
        in = UploadedFrame(rig, flat, NV_PIXFMT_GPU_RGBA16F, true);
        ASSERT_EQ(RenderInto(rig, in.Get(), Level(1), NV_PIXFMT_GPU_RGBA16F, 40, 30, &got), NV_NOERROR);
        EXPECT_EQ(ComparePictures(got, flat, 1.0 / 255, "flat"), 0);

        const SPicture one = Quantised(Solid(1, 1, {0.8, 0.6, 0.5, 1}));
        in = UploadedFrame(rig, one, NV_PIXFMT_GPU_RGBA8, false);
        ASSERT_EQ(RenderInto(rig, in.Get(), Level(2), NV_PIXFMT_GPU_RGBA8, 1, 1, &got), NV_NOERROR);
        EXPECT_EQ(ComparePictures(got, one, 1.0 / 255, "1x1"), 0);
    });
}

// A 1280 × 720 output is analysed on a 960 × 540 working copy; the blend still runs at full size,
// so pixels away from the spots are exactly the input's.
TEST(Freckle, AWorkingCopyAnalysesLargerOutputs)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SFreckleRig rig(c);
        const auto centres = SpotCentres(1280, 720);
        const SPicture clean = SkinWithSpots(1280, 720, 4, {});
        const SPicture picture = SkinWithSpots(1280, 720, 4, centres);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA8, false);
        SPicture got;
        ASSERT_EQ(RenderInto(rig, in.Get(), Level(2), NV_PIXFMT_GPU_RGBA8, 1280, 720, &got), NV_NOERROR);
        const SRemoval m = Measure(picture, clean, got, centres, 4);
        EXPECT_LT(m.after, 0.5 * m.before) << m.before << " -> " << m.after;
        EXPECT_LE(m.away, 1.0 / 255);
    });
}

TEST(Freckle, LevelZeroPassesThroughAndLevelsAreClamped)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SFreckleRig rig(c);
        const auto centres = SpotCentres(160, 120);
        const SPicture picture = SkinWithSpots(160, 120, 3, centres);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA8, false);
        INvVideoFrame* inputs[1] = {in.Get()};
        CNvComPtr<INvEffectSettings> s;
        ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        s->SetIntParam(NV_FRECKLE_PARAM_LEVEL, 0);
        const SNvVideoResolution res = {160, 120, 1, 1, 1, 1, 0};
        CNvComPtr<INvVideoFrame> out;
        ASSERT_EQ(NvRenderVideoEffect(rig.effect.Get(), inputs, 1, s.Get(), nullptr, 0, &res,
                                      out.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(out.Get(), in.Get());
        // Below the range reads as off (the input copied), above it as strong.
        SPicture got, strong;
        ASSERT_EQ(RenderInto(rig, in.Get(), Level(-3), NV_PIXFMT_GPU_RGBA8, 160, 120, &got), NV_NOERROR);
        EXPECT_EQ(ComparePictures(got, picture, 0.5 / 255, "level -3"), 0);
        ASSERT_EQ(RenderInto(rig, in.Get(), Level(7), NV_PIXFMT_GPU_RGBA8, 160, 120, &got), NV_NOERROR);
        ASSERT_EQ(RenderInto(rig, in.Get(), Level(2), NV_PIXFMT_GPU_RGBA8, 160, 120, &strong), NV_NOERROR);
        EXPECT_EQ(ComparePictures(got, strong, 0.5 / 255, "level 7"), 0);
    });
}

// Thumbnail and convert workers have no GPU frame allocator: the renderer refuses to start
// instead of passing set-up and failing on every frame; missing sub-effects likewise.
TEST(Freckle, MissingAllocatorOrSubEffectsFailWithALogLine)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        for (bool withSubEffects : {true, false}) {
            SCOPED_TRACE(withSubEffects ? "no allocator" : "no sub-effects");
            SFreckleRig rig(c, withSubEffects, !withSubEffects);
            CNvComPtr<INvVideoFrameAllocator> allocator =
                withSubEffects ? rig.savedAllocator : rig.manager->gpuAllocator;
            const SNvImagePosition pos = {16, 12, 0, 0};
            const SNvRational one = {1, 1};
            CNvComPtr<INvVideoFrame> in, out;
            ASSERT_EQ(allocator->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &pos, &one, &one, 0,
                                                    in.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            ASSERT_EQ(allocator->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &pos, &one, &one, 0,
                                                    out.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            CNvComPtr<INvEffectSettings> s;
            ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
            INvVideoFrame* inputs[1] = {in.Get()};
            CapturedStderr err;
            EXPECT_EQ(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_E_FAIL);
            EXPECT_TRUE(err.Take().contains(withSubEffects ? "No GPU frame allocator for the blemish remover"
                                                           : "Missing sub-effects of the blemish remover"));
        }
    });
}

// Any step that fails (here each frame allocation in turn, the sub-effects' own included) used to
// leave the output unwritten while success was reported; now the input is shown and the render fails.
TEST(Freckle, AnyFailedStepShowsTheInputAndFails)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SFreckleRig rig(c);
        const SPicture picture = SkinWithSpots(120, 90, 3, {{40, 40}, {80, 50}});
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA8, false);
        CNvComPtr<INvVideoFrameAllocator> real = rig.manager->gpuAllocator;
        auto failing = CNvComPtr<CFailingAllocator>::Adopt(new CFailingAllocator(real.Get()));
        rig.manager->gpuAllocator = CNvComPtr<INvVideoFrameAllocator>(failing.Get());
        // A clean run first: how many frames one render asks for.
        SPicture got;
        ASSERT_EQ(RenderInto(rig, in.Get(), Level(1), NV_PIXFMT_GPU_RGBA8, 120, 90, &got), NV_NOERROR);
        const int requests = failing->requests - 1; // the output frame of RenderInto
        ASSERT_GE(requests, 8);
        for (int failAt = 0; failAt < requests; ++failAt) {
            SCOPED_TRACE(failAt);
            failing->requests = 0;
            // RenderInto's own output frame is request 0: count the effect's from 1.
            failing->failAt = failAt + 1;
            CapturedStderr err;
            EXPECT_EQ(RenderInto(rig, in.Get(), Level(1), NV_PIXFMT_GPU_RGBA8, 120, 90, &got), NV_E_FAIL);
            EXPECT_TRUE(err.Take().contains("Blemish removal failed"));
            EXPECT_EQ(ComparePictures(got, picture, 0.5 / 255, "input shown"), 0);
        }
        failing->failAt = -1;
        rig.manager->gpuAllocator = real;
    });
}
