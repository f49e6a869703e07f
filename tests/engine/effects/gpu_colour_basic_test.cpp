// "basicimageadjust", "tint" and "basic cc" on real GL against their double-precision host
// computations (colour_basic_reference.h): every adjustment alone, the picture mean of odd and large
// sizes, half floats, semi-transparent pixels, the black-body table and the adaptation matrix, the
// tone weights and groups, hostile settings, and each failure the passes can meet (a mean level, a
// mapping, a command buffer, a shader, the render context).

#include "engine/effects/nv_basic_cc.h"
#include "engine/effects/nv_basic_image_adjust.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_tint.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/colour_basic_reference.h"
#include "tests/engine/effects/detail_effects_test_doubles.h"
#include "tests/engine/effects/detail_effects_test_support.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using namespace vantrel::test;

namespace {

constexpr double kQNaN = std::numeric_limits<double>::quiet_NaN();

SettingsFill Adjust(const SAdjustment& a)
{
    return [a](INvEffectSettings* s) {
        s->SetFloatParam(NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, a.exposure);
        s->SetFloatParam(NV_BASIC_IMAGE_ADJUST_PARAM_HIGHLIGHT, a.highlight);
        s->SetFloatParam(NV_BASIC_IMAGE_ADJUST_PARAM_SHADOW, a.shadow);
        s->SetFloatParam(NV_BASIC_IMAGE_ADJUST_PARAM_BRIGHTNESS, a.brightness);
        s->SetFloatParam(NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST, a.contrast);
        s->SetFloatParam(NV_BASIC_IMAGE_ADJUST_PARAM_BLACKPOINT, a.blackpoint);
        s->SetFloatParam(NV_BASIC_IMAGE_ADJUST_PARAM_SATURATION, a.saturation);
        s->SetFloatParam(NV_BASIC_IMAGE_ADJUST_PARAM_VIBRANCE, a.vibrance);
        s->SetBoolParam(NV_BASIC_IMAGE_ADJUST_PARAM_VIDEO_MODE, a.videoMode);
    };
}

// One adjustment set by its id.
SAdjustment Only(int32_t id, double v)
{
    SAdjustment a;
    double* fields[8] = {&a.exposure, &a.highlight,  &a.shadow,     &a.brightness,
                         &a.contrast, &a.blackpoint, &a.saturation, &a.vibrance};
    *fields[id / 100 - 1] = v;
    return a;
}

SettingsFill Tint(double temperature, double tint)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_TINT_PARAM_TEMPERATURE, temperature);
        s->SetFloatParam(NV_TINT_PARAM_TINT, tint);
    };
}

std::array<double, 2> TableRow(int row)
{
    double x = 0, y = 0;
    EXPECT_TRUE(CNvTint::BlackBodyChromaticity(row, &x, &y)) << row;
    return {x, y};
}

SMat3 HostTint(double t, double g)
{
    return TintMatrix(t, g, [](int row) { return TableRow(row); });
}

// Settings of "basic cc" from groups in the order master, shadows, midtones, highlights.
SettingsFill CC(const SCCGroup groups[4], bool tones)
{
    std::vector<SCCGroup> g(groups, groups + 4);
    return [g, tones](INvEffectSettings* s) {
        for (int k = 0; k < 4; ++k) {
            const auto group = ENvBasicCCGroup(k);
            auto set = [&](ENvBasicCCControl c, double v) { s->SetFloatParam(NvBasicCCParamId(group, c), v); };
            set(NV_BASIC_CC_SATURATION, g[k].saturation);
            set(NV_BASIC_CC_CONTRAST, g[k].contrast);
            set(NV_BASIC_CC_BALANCE_HUE, g[k].hue);
            set(NV_BASIC_CC_BALANCE_STRENGTH, g[k].strength);
            set(NV_BASIC_CC_GAIN_MASTER, g[k].gain);
            set(NV_BASIC_CC_OFFSET_MASTER, g[k].offset);
            for (int i = 0; i < 3; ++i) {
                set(ENvBasicCCControl(NV_BASIC_CC_GAIN_RED + i), g[k].gainRgb[i]);
                set(ENvBasicCCControl(NV_BASIC_CC_OFFSET_RED + i), g[k].offsetRgb[i]);
            }
        }
        s->SetBoolParam(NV_BASIC_CC_PARAM_PROCESS_TONES, tones);
    };
}

SettingsFill MasterCC(const SCCGroup& master)
{
    const SCCGroup groups[4] = {master, {}, {}, {}};
    return CC(groups, false);
}

// The groups of the host's tone pass (shadows, midtones, highlights, master) from the settings' order.
SRgba TonePixel(const SRgba& p, const SCCGroup settingsOrder[4], double gain = 1)
{
    const SCCGroup host[4] = {settingsOrder[1], settingsOrder[2], settingsOrder[3], settingsOrder[0]};
    return BasicToneCCPixel(p, host, gain);
}

// A smooth premultiplied picture with opaque and semi-transparent parts and every hue.
SPicture Colourful(int w, int h)
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = (x + 0.5) / w, v = (y + 0.5) / h;
            const SVec3 hue = HueColour(360 * u);
            const double a = x % 5 == 0 ? 0.5 : 1.0;
            SRgba c;
            for (int ch = 0; ch < 3; ++ch)
                c[ch] = (0.15 + 0.7 * v) * (0.35 + 0.65 * hue[size_t(ch)]) * a;
            c.a = a;
            p.at(x, y) = c;
        }
    return Quantised(p);
}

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

// A half-float frame holding the picture's values as they are (beyond 1 too); bottomUp stores it the
// other way round, as rendered frames are.
CNvComPtr<INvVideoFrame> HalfFrame(SDetailRig& rig, const SPicture& p, bool bottomUp)
{
    CNvComPtr<INvVideoFrame> top = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA16F, Geo(p.width, p.height));
    EXPECT_TRUE(WritePicture(rig.context, top.Get(), p));
    if (!bottomUp)
        return top;
    CNvComPtr<INvVideoFrame> f = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA16F, Geo(p.width, p.height));
    NvCopyGpuVideoFrame(top.Get(), f.Get(), rig.manager.Get());
    EXPECT_TRUE(f->GetTexture()->IsBottomUp());
    return f;
}

// Renders into a frame pre-filled with the sentinel and reads it back.
NvResult RenderInto(SDetailRig& rig, INvVideoFrame* in, INvVideoFrame* out, const SettingsFill& fill,
                    SPicture* got)
{
    rig.Sentinel(out);
    CNvComPtr<INvEffectSettings> s = rig.Settings(fill);
    INvVideoFrame* inputs[1] = {in};
    const NvResult r = rig.effect->Render(inputs, 1, out, s.Get(), nullptr, 0);
    if (got)
        *got = ReadBack(rig.context, out);
    return r;
}

// The failures every one of the three effects meets the same way: each is logged, the input is copied
// where the context allows and the render fails with 0x86666FFF.
void ExpectFailuresCopyTheInput(CZebContext* c, SDetailRig& rig, const SettingsFill& fill,
                                const char* fragmentShader, int width = 12, int height = 8)
{
    const SPicture picture = Colourful(width, height);
    CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
    CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(width, height));
    SPicture got;

    // A uniform buffer that cannot be mapped: no draw with stale values.
    {
        CapturedStderr err;
        NvFailGpuBufferWritesForTests(1);
        EXPECT_EQ(RenderInto(rig, in.Get(), out.Get(), fill, &got), NV_E_FAIL);
        NvFailGpuBufferWritesForTests(0);
        EXPECT_TRUE(err.Take().contains("Failed to map the uniform buffer")) << fragmentShader;
        EXPECT_EQ(Compare(got, picture, 0.5 / 255, "copied on a failed mapping"), 0) << fragmentShader;
    }
    // No command buffer: the output cannot be drawn (nor copied) and the render says so.
    {
        CNvComPtr<INvVideoFrame> real = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(width, height));
        auto thief = CNvComPtr<CCommandThiefFrame>::Adopt(new CCommandThiefFrame(real.Get(), c));
        CNvComPtr<INvEffectSettings> s = rig.Settings(fill);
        INvVideoFrame* inputs[1] = {in.Get()};
        CapturedStderr err;
        const NvResult r = rig.effect->Render(inputs, 1, thief.Get(), s.Get(), nullptr, 0);
        ASSERT_TRUE(thief->Stolen());
        c->EndCommandEncoding();
        EXPECT_EQ(r, NV_E_FAIL) << fragmentShader;
        EXPECT_TRUE(err.Take().contains("No command buffer")) << fragmentShader;
    }
    // A shader container that is not there: the program cannot be built for the other format.
    {
        rig.effect->CleanupRenderer();
        CapturedStderr err;
        NvHideShaderForTests(QString::fromLatin1(fragmentShader));
        EXPECT_EQ(RenderInto(rig, in.Get(), out.Get(), fill, &got), NV_E_FAIL);
        NvHideShaderForTests(QString());
        EXPECT_TRUE(err.Take().contains(fragmentShader));
        EXPECT_EQ(Compare(got, picture, 0.5 / 255, "copied without a program"), 0) << fragmentShader;
        rig.effect->CleanupRenderer();
    }
    // Afterwards the effect renders as before.
    EXPECT_EQ(RenderInto(rig, in.Get(), out.Get(), fill, nullptr), NV_NOERROR);
    EXPECT_EQ(GlErrors(), 0);
}

// Without a current render context the render fails with 0x8666600E, before and after the renderer
// was set up. Ends the test's use of the context for copies (a context made current again here no
// longer draws the common copy pass).
void ExpectNoContextFailures(CZebContext* c, SDetailRig& rig, const SettingsFill& fill)
{
    CNvComPtr<INvVideoFrame> in = rig.Frame(Colourful(12, 8));
    CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(12, 8));
    CNvComPtr<INvEffectSettings> s = rig.Settings(fill);
    INvVideoFrame* inputs[1] = {in.Get()};
    rig.effect->CleanupRenderer();
    c->DoneCurrent();
    const NvResult fresh = rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0);
    ASSERT_TRUE(c->MakeCurrent());
    EXPECT_EQ(fresh, NV_E_NO_RENDER_CONTEXT);
    ASSERT_EQ(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_NOERROR);
    c->DoneCurrent();
    const NvResult ready = rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0);
    ASSERT_TRUE(c->MakeCurrent());
    EXPECT_EQ(ready, NV_E_NO_RENDER_CONTEXT);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Basic image adjustment

TEST(BasicImageAdjust, IsRegisteredAndPassesThroughAtRest)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBasicImageAdjust, "basicimageadjust");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("basicimageadjust", rig.manager.Get(), true,
                                      fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        CNvComPtr<INvVideoFrame> in = rig.Frame(Varied(6, 4, 3));
        SAdjustment video;
        video.videoMode = true;
        const struct
        {
            SAdjustment a;
            bool identity;
        } rows[] = {{SAdjustment(), true},
                    {video, true},
                    {Only(NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, 0.000009), true},
                    {Only(NV_BASIC_IMAGE_ADJUST_PARAM_BLACKPOINT, -0.000009), true},
                    {Only(NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST, 0.00002), false},
                    {Only(NV_BASIC_IMAGE_ADJUST_PARAM_VIBRANCE, -0.0005), false},
                    {Only(NV_BASIC_IMAGE_ADJUST_PARAM_BLACKPOINT, kQNaN), true}};
        for (const auto& row : rows) {
            int32_t index = -1;
            EXPECT_EQ(rig.PassThrough(Adjust(row.a), in.Get(), &index), row.identity);
            if (row.identity) {
                EXPECT_EQ(index, 0);
            }
        }
        // Below the shaders' step threshold the picture goes through the curve and back unchanged.
        const SPicture picture = Colourful(10, 6);
        CNvComPtr<INvVideoFrame> frame = rig.Frame(picture);
        SPicture got;
        ASSERT_EQ(rig.Render(frame.Get(), Adjust(Only(NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST, 0.0005)),
                             NV_PIXFMT_GPU_RGBA8, &got),
                  NV_NOERROR);
        EXPECT_EQ(Compare(got, picture, 1.0 / 255, "below the step threshold"), 0);
    });
}

TEST(BasicImageAdjust, EveryAdjustmentAloneMatchesTheHostInBothStorageOrders)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBasicImageAdjust, "basicimageadjust");
        const SPicture picture = Colourful(24, 14);
        struct SRow
        {
            int32_t id;
            double values[4];
        };
        const SRow rows[] = {{NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, {-1, -0.5, 0.5, 1}},
                             {NV_BASIC_IMAGE_ADJUST_PARAM_HIGHLIGHT, {-1, -0.5, 0.5, 1}},
                             {NV_BASIC_IMAGE_ADJUST_PARAM_SHADOW, {-1, -0.5, 0.5, 1}},
                             {NV_BASIC_IMAGE_ADJUST_PARAM_BRIGHTNESS, {-1, -0.5, 0.5, 1}},
                             {NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST, {-1, -0.5, 0.5, 1}},
                             {NV_BASIC_IMAGE_ADJUST_PARAM_BLACKPOINT, {-10, -0.5, 0.5, 10}},
                             {NV_BASIC_IMAGE_ADJUST_PARAM_SATURATION, {-1, -0.5, 0.5, 1}},
                             {NV_BASIC_IMAGE_ADJUST_PARAM_VIBRANCE, {-1, -0.5, 0.5, 1}}};
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (const SRow& row : rows)
                for (double v : row.values) {
                    SPicture got;
                    ASSERT_EQ(rig.Render(in.Get(), Adjust(Only(row.id, v)), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                    const SPicture want = BasicImageAdjustReference(picture, Only(row.id, v), true);
                    EXPECT_EQ(Compare(got, want, 2.0 / 255, "8-bit"), 0)
                        << "id " << row.id << " value " << v << " bottom-up " << bottomUp;
                }
        }
    });
}

TEST(BasicImageAdjust, VideoModePinsTheContrastCentre)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBasicImageAdjust, "basicimageadjust");
        // A dark picture: its own mean lies far from the fixed centre.
        SPicture picture = Colourful(16, 10);
        for (SRgba& p : picture.px)
            for (int ch = 0; ch < 3; ++ch)
                p[ch] *= 0.3;
        picture = Quantised(picture);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        for (double k : {-0.6, 0.4}) {
            SAdjustment a = Only(NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST, k);
            SPicture mean, pinned;
            ASSERT_EQ(rig.Render(in.Get(), Adjust(a), NV_PIXFMT_GPU_RGBA8, &mean), NV_NOERROR);
            a.videoMode = true;
            ASSERT_EQ(rig.Render(in.Get(), Adjust(a), NV_PIXFMT_GPU_RGBA8, &pinned), NV_NOERROR);
            EXPECT_EQ(Compare(pinned, BasicImageAdjustReference(picture, a, true), 2.0 / 255, "video mode"), 0) << k;
            int differing = 0;
            for (size_t i = 0; i < mean.px.size(); ++i)
                differing += std::abs(mean.px[i].g - pinned.px[i].g) > 3.0 / 255;
            EXPECT_GT(differing, int(mean.px.size() / 4)) << "the centre moved nothing at " << k;
        }
    });
}

TEST(BasicImageAdjust, TheMeanOfOddAndLargePicturesIsTheHostMean)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBasicImageAdjust, "basicimageadjust");
        auto* effect = rig.As<CNvBasicImageAdjust>();
        using Sizes = std::vector<std::pair<int32_t, int32_t>>;
        EXPECT_EQ(CNvBasicImageAdjust::MeanLevelSizes(1, 1), Sizes{});
        EXPECT_EQ(CNvBasicImageAdjust::MeanLevelSizes(3, 1), (Sizes{{1, 1}}));
        EXPECT_EQ(CNvBasicImageAdjust::MeanLevelSizes(8, 2), (Sizes{{1, 1}}));
        EXPECT_EQ(CNvBasicImageAdjust::MeanLevelSizes(9, 1), (Sizes{{2, 1}, {1, 1}}));
        // Each level at most an eighth of the one before along each axis, rounded up: four levels
        // for a picture a little larger than 1080p.
        EXPECT_EQ(CNvBasicImageAdjust::MeanLevelSizes(1921, 1081),
                  (Sizes{{241, 136}, {31, 17}, {4, 3}, {1, 1}}));

        // An uneven 3 × 1 row tells a true mean from the middle texel a plain halving would keep.
        SPicture row = Solid(3, 1, {});
        row.at(0, 0) = {0.9, 0.1, 0.5, 1};
        row.at(1, 0) = {0.2, 0.3, 0.1, 1};
        row.at(2, 0) = {0.7, 0.95, 0.0, 1};
        // 1921 × 1081 and 71 × 17 make levels of uneven spans (1921 / 241, 17 / 3) that touch nine
        // source texels along an axis.
        // 1920 × 1080 and 64 × 24 divide into whole 8 × 8 blocks, read by the first level without
        // weights.
        const SPicture pictures[] = {Solid(1, 1, {0.3, 0.6, 0.9, 1}), Quantised(row), Varied(1921, 1081, 8),
                                     Colourful(7, 5), Varied(71, 17, 5), Varied(1920, 1080, 8),
                                     Varied(64, 24, 5)};
        for (const SPicture& picture : pictures)
            for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                CNvComPtr<INvVideoFrame> in = rig.Frame(picture, format);
                CNvComPtr<INvVideoFrame> mean;
                ASSERT_EQ(effect->MeanFrame(in.Get(), mean.ReleaseAndGetAddressOf()), NV_NOERROR);
                const SPicture got = ReadBack(c, mean.Get());
                ASSERT_EQ(got.width, 1);
                ASSERT_EQ(got.height, 1);
                // The levels are half floats whatever the format: the mean of an 8-bit picture as
                // stored is met within a few half-float steps, far inside an 8-bit step (8-bit
                // levels rounded it to an 8-bit step at each level).
                const bool eightBit = format == NV_PIXFMT_GPU_RGBA8;
                const SRgba want = PictureMean(eightBit ? StoredPicture(picture, true) : picture);
                for (int ch = 0; ch < 4; ++ch)
                    EXPECT_NEAR(got.at(0, 0)[ch], want[ch], eightBit ? 0.3 / 255 : 1.0 / 255)
                        << picture.width << "x" << picture.height << " format " << format << " channel " << ch;
            }
    });
}

TEST(BasicImageAdjust, HalfFloatsWorkInTenthsAndAnEightBitRenderAfterResetsTheFlag)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBasicImageAdjust, "basicimageadjust");
        auto* effect = rig.As<CNvBasicImageAdjust>();
        // Brighter than white in places: half floats carry up to ten times the 8-bit range.
        SPicture picture = Colourful(18, 10);
        for (int x = 0; x < picture.width; x += 3)
            for (int ch = 0; ch < 3; ++ch)
                picture.at(x, 4)[ch] *= 4.0;
        picture = StoredPicture(picture, false);
        // Both sides of the highlight and shadow: their curves see half floats' highlight scaled
        // differently by sign, which the uniforms worked out on the host must follow.
        const SAdjustment cases[] = {Only(NV_BASIC_IMAGE_ADJUST_PARAM_HIGHLIGHT, 0.6),
                                     Only(NV_BASIC_IMAGE_ADJUST_PARAM_HIGHLIGHT, -0.4),
                                     Only(NV_BASIC_IMAGE_ADJUST_PARAM_SHADOW, -0.5),
                                     Only(NV_BASIC_IMAGE_ADJUST_PARAM_SHADOW, 0.5),
                                     Only(NV_BASIC_IMAGE_ADJUST_PARAM_BRIGHTNESS, 0.4),
                                     Only(NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, 0.5),
                                     Only(NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST, 0.4)};
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = HalfFrame(rig, picture, bottomUp);
            EXPECT_EQ(Compare(ReadBack(c, in.Get()), picture, 0, "uploaded"), 0);
            for (const SAdjustment& a : cases) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Adjust(a), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
                EXPECT_EQ(effect->HdrFlag(), 1.0f);
                EXPECT_EQ(CompareMostly(got, BasicImageAdjustReference(picture, a, false), 1e-3, 1e-2, 0.01, "half"), 0)
                    << bottomUp;
            }
        }
        // Brightness below 0 sees colours brighter than white as they are (up to ten times 1 in its
        // curve's terms): the polynomial of its power must span them.
        SPicture bright = Colourful(18, 10);
        for (int x = 0; x < bright.width; x += 2)
            for (int ch = 0; ch < 3; ++ch)
                bright.at(x, 6)[ch] = bright.at(x, 6).a * (9.5 - 0.25 * x - ch);
        bright = StoredPicture(bright, false);
        for (double b : {-0.2, -0.6}) {
            CNvComPtr<INvVideoFrame> in = HalfFrame(rig, bright, false);
            SPicture got;
            const SAdjustment a = Only(NV_BASIC_IMAGE_ADJUST_PARAM_BRIGHTNESS, b);
            ASSERT_EQ(rig.Render(in.Get(), Adjust(a), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            EXPECT_EQ(
                CompareMostly(got, BasicImageAdjustReference(bright, a, false), 1e-3, 1e-2, 0.01, "bright"), 0)
                << b;
        }
        // The highlight's and shadow's curves see a half-float colour up to white (their ten times 1)
        // at stored values up to about 3.5: there the highlight below 0 mixes in its powers of the
        // channels and of the grey, and its fall-off, all polynomials (exponents 1.3 and 1.9 at -0.2
        // and -1), which must hold over the whole range, as must the shadow's growth.
        SPicture tones = Colourful(18, 10);
        for (SRgba& p : tones.px)
            for (int ch = 0; ch < 3; ++ch)
                p[ch] *= 4.0;
        tones = StoredPicture(tones, false);
        const SAdjustment toneCases[] = {Only(NV_BASIC_IMAGE_ADJUST_PARAM_HIGHLIGHT, -1.0),
                                         Only(NV_BASIC_IMAGE_ADJUST_PARAM_HIGHLIGHT, -0.2),
                                         Only(NV_BASIC_IMAGE_ADJUST_PARAM_SHADOW, 0.5)};
        for (const SAdjustment& a : toneCases) {
            CNvComPtr<INvVideoFrame> in = HalfFrame(rig, tones, false);
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Adjust(a), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            EXPECT_EQ(CompareMostly(got, BasicImageAdjustReference(tones, a, false), 1e-3, 1e-2, 0.01, "tones"), 0)
                << (&a - toneCases);
        }
        const SPicture bytes = Colourful(18, 10);
        CNvComPtr<INvVideoFrame> in = rig.Frame(bytes);
        SPicture got;
        const SAdjustment a = Only(NV_BASIC_IMAGE_ADJUST_PARAM_HIGHLIGHT, 0.6);
        ASSERT_EQ(rig.Render(in.Get(), Adjust(a), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(effect->HdrFlag(), 0.0f);
        EXPECT_EQ(Compare(got, BasicImageAdjustReference(bytes, a, true), 2.0 / 255, "8-bit after half"), 0);
    });
}

// A half-float picture of SDR colour (white at 1) takes the 8-bit scaling: no tenths, the 8-bit
// highlight and shadow curves, its result kept in half floats and still SDR colour. The same values
// in a half-float picture of HDR colour keep the tenths.
TEST(BasicImageAdjust, HalfFloatsOfSdrColourTakeTheEightBitScaling)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBasicImageAdjust, "basicimageadjust");
        auto* effect = rig.As<CNvBasicImageAdjust>();
        const SPicture picture = StoredPicture(Colourful(18, 10), false);
        const SAdjustment cases[] = {Only(NV_BASIC_IMAGE_ADJUST_PARAM_HIGHLIGHT, 0.6),
                                     Only(NV_BASIC_IMAGE_ADJUST_PARAM_SHADOW, 0.5),
                                     Only(NV_BASIC_IMAGE_ADJUST_PARAM_BRIGHTNESS, -0.4),
                                     Only(NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST, 0.4),
                                     Only(NV_BASIC_IMAGE_ADJUST_PARAM_SATURATION, 0.5)};
        for (bool sdr : {true, false})
            for (const SAdjustment& a : cases) {
                CNvComPtr<INvVideoFrame> in = HalfFrame(rig, picture, false);
                NvMarkSdrHalfFloat(in.Get(), sdr);
                CNvComPtr<INvVideoFrame> out =
                    GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA16F, Geo(picture.width, picture.height));
                NvMarkSdrHalfFloat(out.Get(), !sdr);
                CNvComPtr<INvEffectSettings> s = rig.Settings(Adjust(a));
                INvVideoFrame* inputs[1] = {in.Get()};
                ASSERT_EQ(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_NOERROR);
                EXPECT_EQ(IsSdrHalfFloatGpuFrame(out.Get()), sdr);
                EXPECT_EQ(effect->HdrFlag(), sdr ? 0.0f : 1.0f);
                // The SDR scaling with half-float storage between the passes.
                SPicture want = picture;
                if (sdr) {
                    SPicture first = picture;
                    for (SRgba& p : first.px)
                        p = AdjustFirstPixel(p, a, false);
                    first = StoredPicture(first, false);
                    const double centre = AdjustmentCentre(PictureMean(first), false, a.videoMode);
                    want = first;
                    for (SRgba& p : want.px)
                        p = AdjustSecondPixel(p, a, false, centre);
                } else {
                    want = BasicImageAdjustReference(picture, a, false);
                }
                EXPECT_EQ(CompareMostly(ReadBack(c, out.Get()), want, 1.01 / 255, 2.01 / 255, 0.01,
                                        sdr ? "SDR" : "HDR"),
                          0)
                    << (&a - cases);
            }
    });
}

// Every 8-bit value of each channel, as grey and beside two fixed channels, at three alphas, through
// each pass's transfer curves and a step: the passes meet the double-precision host within the
// picture's own rounding (half an 8-bit step; a handful of values one step off, where the first
// pass's result lies at a rounding boundary), in 8 bits and in half floats. Holds the curves' and
// the steps' constants to their values: a constant a thousandth off moves the top values by a
// quarter step. The highlight at -0.2 too (its grey's power, a polynomial, near exponent 1). The
// vibrance at 0.5 and -0.5 (its power as the host's polynomial, of x^v times x and
// of x^(1 + v)) and at -0.9 (pow(): the polynomial would not be close).
TEST(BasicImageAdjust, EveryEightBitValueMeetsTheHostWithinRounding)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBasicImageAdjust, "basicimageadjust");
        SPicture picture = Solid(256, 12, {});
        const double alphas[3] = {1.0, 128.0 / 255, 51.0 / 255};
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 256; ++x) {
                const double a = alphas[y % 3];
                const int varied = y / 3 - 1; // -1: grey
                double rgb[3] = {x / 255.0, x / 255.0, x / 255.0};
                if (varied >= 0) {
                    rgb[0] = 0.3;
                    rgb[1] = 0.6;
                    rgb[2] = 0.15;
                    rgb[varied] = x / 255.0;
                }
                picture.at(x, y) = {rgb[0] * a, rgb[1] * a, rgb[2] * a, a};
            }
        picture = Quantised(picture);
        SAdjustment video = Only(NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST, 0.5);
        video.videoMode = true;
        const SAdjustment rows[] = {Only(NV_BASIC_IMAGE_ADJUST_PARAM_HIGHLIGHT, -0.5),
                                    Only(NV_BASIC_IMAGE_ADJUST_PARAM_HIGHLIGHT, -0.2),
                                    Only(NV_BASIC_IMAGE_ADJUST_PARAM_HIGHLIGHT, 0.5),
                                    Only(NV_BASIC_IMAGE_ADJUST_PARAM_SHADOW, -0.5),
                                    Only(NV_BASIC_IMAGE_ADJUST_PARAM_SHADOW, 0.5),
                                    Only(NV_BASIC_IMAGE_ADJUST_PARAM_BRIGHTNESS, -0.5),
                                    Only(NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST, -0.5),
                                    video,
                                    Only(NV_BASIC_IMAGE_ADJUST_PARAM_SATURATION, 0.5),
                                    Only(NV_BASIC_IMAGE_ADJUST_PARAM_VIBRANCE, -0.45),
                                    Only(NV_BASIC_IMAGE_ADJUST_PARAM_VIBRANCE, 0.5),
                                    Only(NV_BASIC_IMAGE_ADJUST_PARAM_VIBRANCE, -0.9)};
        for (bool half : {false, true}) {
            CNvComPtr<INvVideoFrame> in = half ? HalfFrame(rig, picture, false) : rig.Frame(picture);
            for (const SAdjustment& a : rows) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Adjust(a), half ? NV_PIXFMT_GPU_RGBA16F : NV_PIXFMT_GPU_RGBA8, &got),
                          NV_NOERROR);
                EXPECT_EQ(CompareMostly(got, BasicImageAdjustReference(picture, a, !half), 0.51 / 255, 1.01 / 255,
                                        0.001, half ? "half" : "8-bit"),
                          0)
                    << (&a - rows);
            }
        }
    });
}

// The channel curve's table is read at the point below each value and the step to the next (the
// curve's pass, and the second pass that reads the input through it): every 8-bit grey through
// curves of each channel step, drawn, is the host's reading of the same table rounded to 8 bits. A
// read of the neighbouring point moves a value by up to a fifth of a level and rounds 4 to 7 % of the
// values the other way.
TEST(BasicImageAdjust, TheChannelCurveIsReadAtEachValuesOwnPoints)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBasicImageAdjust, "basicimageadjust");
        auto* effect = rig.As<CNvBasicImageAdjust>();
        SPicture picture = Solid(256, 2, {});
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 256; ++x)
                picture.at(x, y) = {x / 255.0, x / 255.0, x / 255.0, 1.0};
        SAdjustment channels = Only(NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, -0.3);
        channels.brightness = 0.4;
        channels.blackpoint = 1.5;
        const SAdjustment curves[] = {Only(NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, 0.5),
                                      Only(NV_BASIC_IMAGE_ADJUST_PARAM_BRIGHTNESS, 0.6),
                                      Only(NV_BASIC_IMAGE_ADJUST_PARAM_BLACKPOINT, 3), channels};
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (const SAdjustment& curve : curves)
                // A saturation just above the threshold draws the second pass reading the input
                // through the curve; it leaves a grey as it is.
                for (double saturation : {0.0, 0.0015}) {
                    SAdjustment a = curve;
                    a.saturation = saturation;
                    SPicture got;
                    ASSERT_EQ(rig.Render(in.Get(), Adjust(a), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                    ASSERT_TRUE(effect->CurveDrawn());
                    EXPECT_EQ(effect->PassesDrawn(), 1);
                    const std::vector<float> points =
                        CNvBasicImageAdjust::ChannelCurve(float(a.exposure), float(a.brightness), float(a.blackpoint));
                    ASSERT_EQ(points.size(), size_t(CNvBasicImageAdjust::kCurvePoints));
                    const double last = CNvBasicImageAdjust::kCurvePoints - 1;
                    int off = 0;
                    for (int y = 0; y < 2; ++y)
                        for (int x = 0; x < 256; ++x) {
                            const double p = x / 255.0 * last;
                            const double i = std::min(std::floor(p), last - 1);
                            const double v = points[size_t(i)] + (points[size_t(i) + 1] - points[size_t(i)]) * (p - i);
                            const double want = std::round(std::clamp(v, 0.0, 1.0) * 255);
                            for (int ch = 0; ch < 3; ++ch)
                                off += std::fabs(got.at(x, y)[ch] * 255 - want) > 0.5 ? 1 : 0;
                        }
                    // A single value may round the other way (the shader's floats against doubles).
                    EXPECT_LE(off, 3) << (&curve - curves) << " saturation " << saturation << " bottom-up "
                                      << bottomUp;
                }
        }
    });
}

// The second pass works out the vibrance's power (1 - S)^(1 + v) as the block's polynomial of degree 8
// in the fourth root of 1 - S (two square roots where pow() is a logarithm and an exponential); the
// host's coefficients must stand for the power over all of 0 … 1 for every vibrance that uses them.
TEST(BasicImageAdjust, TheVibrancePowerIsThePolynomialInFourthRoots)
{
    for (int step = 0; step <= 30; ++step) {
        const double v = CNvBasicImageAdjust::kVibrancePolynomialLow +
                         (1.0 - CNvBasicImageAdjust::kVibrancePolynomialLow) * step / 30.0;
        float adjust[8] = {};
        adjust[7] = float(v);
        float block[CNvBasicImageAdjust::kSecondPassBlockFloats];
        CNvBasicImageAdjust::SecondPassBlock(adjust, false, 0.0f, block);
        double worst = 0.0;
        for (int i = 0; i <= 2000; ++i) {
            const double x = std::pow(i / 2000.0, 3.0); // dense near 0, where the power is steepest
            const double y = std::sqrt(std::sqrt(x));
            double p = 0.0;
            for (int k = 8; k >= 0; --k)
                p = p * y + double(block[8 + k]);
            worst = std::max(worst, std::fabs(p - std::pow(x, 1.0 + double(float(v)))));
        }
        EXPECT_LT(worst, 3e-5) << "vibrance " << v;
    }
}

// Both passes used to scale a premultiplied texel's colour by its alpha once more, darkening every
// semi-transparent pixel by its alpha per pass; the colour now keeps its value under a small change.
TEST(BasicImageAdjust, SemiTransparentPixelsKeepTheirColour)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBasicImageAdjust, "basicimageadjust");
        SPicture picture = Solid(8, 6, {});
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                picture.at(x, y) = {0.8 * 0.5, (0.2 + 0.08 * x) * 0.5, (0.6 - 0.05 * y) * 0.5, 0.5};
        picture = Quantised(picture);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        SPicture got;
        const SAdjustment a = Only(NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, 0.01);
        ASSERT_EQ(rig.Render(in.Get(), Adjust(a), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(Compare(got, BasicImageAdjustReference(picture, a, true), 2.0 / 255, "half alpha"), 0);
        EXPECT_EQ(Compare(got, picture, 3.0 / 255, "keeps its colour"), 0);
    });
}

// Each pass draws with the program of the steps its settings use, and the passes and the mean that
// cannot change the picture are left out; the picture must come out as the general drawing makes it
// (every step in both programs, both passes and the mean every time), in both formats and storage
// orders, on an odd-sized picture with semi-transparent texels and texels brighter than their alpha.
TEST(BasicImageAdjust, TheChosenProgramsDrawWhatTheGeneralDrawingDraws)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBasicImageAdjust, "basicimageadjust");
        auto* effect = rig.As<CNvBasicImageAdjust>();
        // A band whose colour exceeds its alpha: the first pass limits it, and the mean must see it
        // limited when that pass is left out. 40 × 24 divides into whole 8 × 8 blocks, whose mean
        // level has a program of its own.
        const auto banded = [](int width, int height) {
            SPicture picture = Colourful(width, height);
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < picture.width; ++x) {
                    SRgba& p = picture.at(x, y);
                    for (int ch = 0; ch < 3; ++ch)
                        p[ch] = std::min(1.0, p[ch] / p.a);
                    p.a = 0.25;
                }
            return Quantised(picture);
        };
        SAdjustment mix = Only(NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, 0.3);
        mix.contrast = 0.4;
        mix.vibrance = 0.2;
        SAdjustment video = Only(NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST, -0.6);
        video.videoMode = true;
        SAdjustment tones = Only(NV_BASIC_IMAGE_ADJUST_PARAM_SHADOW, 0.5);
        tones.blackpoint = -3;
        tones.brightness = -0.5;
        SAdjustment all = {0.2, -0.3, 0.4, 0.1, -0.5, 2, 0.3, -0.4, false};
        // The other side of each signed tone step than the rows above hold.
        SAdjustment sides = Only(NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, -0.4);
        sides.highlight = 0.5;
        sides.shadow = -0.6;
        sides.brightness = 0.3;
        // Steps that each map a channel by itself: one curve on an 8-bit picture.
        SAdjustment channels = Only(NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, -0.3);
        channels.brightness = 0.4;
        channels.blackpoint = 1.5;
        // That curve with a second pass that needs no mean: one drawing reads the input through it.
        SAdjustment fusedColour = channels;
        fusedColour.saturation = 0.4;
        SAdjustment fusedVideo = Only(NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, 0.3);
        fusedVideo.contrast = 0.5;
        fusedVideo.vibrance = -0.3;
        fusedVideo.videoMode = true;
        const struct
        {
            SAdjustment a;
            int passes;      // drawn on an 8-bit picture
            bool mean;       // reduced on an 8-bit picture
            int halfPasses;  // drawn on a half-float picture
            bool curve;      // the first pass drawn as one channel curve on an 8-bit picture
            // drawn on an 8-bit picture of whole 8 x 8 blocks, when not `passes` (the channel curve's
            // pass left out: the mean's first level reads the input through the linear table)
            int wholeBlockPasses = 0;
        } rows[] = {{Only(NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, 0.3), 1, false, 1, true},
                    {Only(NV_BASIC_IMAGE_ADJUST_PARAM_HIGHLIGHT, -0.4), 1, false, 1, false},
                    {tones, 1, false, 1, false},
                    {sides, 1, false, 1, false},
                    {channels, 1, false, 1, true},
                    {Only(NV_BASIC_IMAGE_ADJUST_PARAM_BRIGHTNESS, -0.4), 1, false, 1, false},
                    {Only(NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST, 0.4), 1, true, 2, false},
                    {Only(NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST, -0.8), 1, true, 2, false},
                    {video, 1, false, 2, false},
                    {Only(NV_BASIC_IMAGE_ADJUST_PARAM_SATURATION, 0.5), 1, false, 2, false},
                    {Only(NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST, 0.0005), 1, false, 1, true},
                    {mix, 2, true, 2, true, 1},
                    {fusedColour, 1, false, 2, true},
                    {fusedVideo, 1, false, 2, true},
                    {all, 2, true, 2, false}};
        for (const SPicture& picture : {banded(37, 23), banded(40, 24)}) {
            const bool wholeBlocks = picture.width % 8 == 0 && picture.height % 8 == 0;
            for (bool half : {false, true})
                for (bool bottomUp : {false, true}) {
                    const int32_t format = half ? NV_PIXFMT_GPU_RGBA16F : NV_PIXFMT_GPU_RGBA8;
                    CNvComPtr<INvVideoFrame> in =
                        half ? HalfFrame(rig, picture, bottomUp) : rig.Frame(picture, format, bottomUp);
                    for (const auto& row : rows) {
                        SPicture general, chosen;
                        effect->SetGeneralDrawing(true);
                        ASSERT_EQ(rig.Render(in.Get(), Adjust(row.a), format, &general), NV_NOERROR);
                        EXPECT_EQ(effect->PassesDrawn(), 2);
                        effect->SetGeneralDrawing(false);
                        ASSERT_EQ(rig.Render(in.Get(), Adjust(row.a), format, &chosen), NV_NOERROR);
                        EXPECT_EQ(effect->PassesDrawn(), half ? row.halfPasses
                                                         : wholeBlocks && row.wholeBlockPasses
                                                             ? row.wholeBlockPasses
                                                             : row.passes)
                            << half;
                        EXPECT_EQ(effect->CurveDrawn(), !half && row.curve) << (&row - rows);
                        if (!half) {
                            EXPECT_EQ(effect->MeanReduced(), row.mean);
                        }
                        // The same arithmetic in other programs: a value may round the other way. Half
                        // writes may truncate, so the general drawing's second pass, storing a value
                        // again, can drop it by one half-float step (4e-3 below 8).
                        const int differing = half ? Compare(chosen, general, 4e-3, "half")
                                                   : Compare(chosen, general, 1.0 / 255 + 1e-9, "8-bit");
                        EXPECT_EQ(differing, 0) << "half " << half << " bottom-up " << bottomUp << " passes "
                                                << row.passes << " row " << (&row - rows);
                    }
                }
        }
    });
}

// The channel curve and a second pass are one drawing on an 8-bit picture: the second pass reads the
// input, each channel's linear colour from a table of every (value, alpha) pair drawn by the curve's
// pass and the decoding, and a mean's first level (on a picture of whole 8 x 8 blocks) reads each
// channel as that pass stores it from the same table. Every value must come out as the curve's pass,
// its 8-bit intermediate, the mean of it and the decoding second pass draw: on every pair (values
// above their alpha too), each channel differing, every second-pass step, in both storage orders. A
// half-float input into an 8-bit output is not read through the table.
TEST(BasicImageAdjust, TheLinearTableDrawsWhatTheCurvesPassAndTheSecondPassDraw)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBasicImageAdjust, "basicimageadjust");
        auto* effect = rig.As<CNvBasicImageAdjust>();
        SPicture picture = Solid(256, 256, {});
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                picture.at(x, y) = {x / 255.0, ((x * 7 + y * 3) % 256) / 255.0, (255 - x) / 255.0, y / 255.0};
        SAdjustment saturation = Only(NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, 0.3);
        saturation.saturation = 0.5;
        SAdjustment vibrance = Only(NV_BASIC_IMAGE_ADJUST_PARAM_BRIGHTNESS, 0.4);
        vibrance.vibrance = 0.4;
        SAdjustment vibrancePow = Only(NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, -0.3);
        vibrancePow.brightness = 0.4;
        vibrancePow.blackpoint = 1.5;
        vibrancePow.vibrance = -0.7;
        SAdjustment video = Only(NV_BASIC_IMAGE_ADJUST_PARAM_BLACKPOINT, 2);
        video.contrast = 0.5;
        video.saturation = -0.4;
        video.vibrance = 0.3;
        video.videoMode = true;
        SAdjustment contrast = Only(NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, 0.3);
        contrast.contrast = 0.4;
        contrast.vibrance = 0.2;
        SAdjustment darker = Only(NV_BASIC_IMAGE_ADJUST_PARAM_BLACKPOINT, 3);
        darker.exposure = -0.5;
        darker.contrast = -0.7;
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (const SAdjustment& a : {saturation, vibrance, vibrancePow, video, contrast, darker}) {
                SPicture twoPasses, oneDrawing;
                effect->SetLinearTables(false);
                ASSERT_EQ(rig.Render(in.Get(), Adjust(a), NV_PIXFMT_GPU_RGBA8, &twoPasses), NV_NOERROR);
                EXPECT_EQ(effect->PassesDrawn(), 2);
                effect->SetLinearTables(true);
                ASSERT_EQ(rig.Render(in.Get(), Adjust(a), NV_PIXFMT_GPU_RGBA8, &oneDrawing), NV_NOERROR);
                EXPECT_EQ(effect->PassesDrawn(), 1);
                EXPECT_TRUE(effect->CurveDrawn());
                EXPECT_EQ(effect->MeanReduced(), a.contrast != 0 && !a.videoMode);
                EXPECT_EQ(Compare(oneDrawing, twoPasses, 0, "one drawing"), 0)
                    << "exposure " << a.exposure << " bottom-up " << bottomUp;
            }
        }
        // The curve's pass alone, and before a second pass whose mean the pairs cannot feed (a picture
        // of no whole 8 x 8 blocks): it reads each channel from the curve's pairs, and must store what
        // the curve's own pass stores, value for value.
        SPicture cut = Solid(252, 250, {});
        for (int y = 0; y < cut.height; ++y)
            for (int x = 0; x < cut.width; ++x)
                cut.at(x, y) = picture.at(x + 3, y + 5);
        SAdjustment brighter = Only(NV_BASIC_IMAGE_ADJUST_PARAM_BRIGHTNESS, 0.4);
        brighter.blackpoint = 1.5;
        const struct
        {
            SAdjustment adjustment;
            int passes;
        } curveRows[] = {{Only(NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, 0.3), 1}, {brighter, 1}, {darker, 2}, {contrast, 2}};
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(cut, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (const auto& row : curveRows) {
                const SAdjustment& a = row.adjustment;
                SPicture curvesPass, fromPairs;
                effect->SetLinearTables(false);
                ASSERT_EQ(rig.Render(in.Get(), Adjust(a), NV_PIXFMT_GPU_RGBA8, &curvesPass), NV_NOERROR);
                effect->SetLinearTables(true);
                ASSERT_EQ(rig.Render(in.Get(), Adjust(a), NV_PIXFMT_GPU_RGBA8, &fromPairs), NV_NOERROR);
                EXPECT_EQ(effect->PassesDrawn(), row.passes);
                EXPECT_TRUE(effect->CurveDrawn());
                EXPECT_EQ(Compare(fromPairs, curvesPass, 0, "from the pairs"), 0)
                    << "exposure " << a.exposure << " brightness " << a.brightness << " bottom-up " << bottomUp;
            }
        }
        // Half floats into an 8-bit output (values between the 8-bit steps and above 1): the table
        // holds 8-bit inputs only, so the curve's pass is drawn.
        SPicture finer = Colourful(64, 32);
        for (int y = 0; y < finer.height; ++y)
            for (int x = 0; x < finer.width; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    finer.at(x, y)[ch] = finer.at(x, y)[ch] * (0.9 + 0.4 * (x % 5) / 4.0) + 0.0013 * (y % 3);
        CNvComPtr<INvVideoFrame> half = HalfFrame(rig, finer, false);
        for (const SAdjustment& a : {saturation, contrast}) {
            SPicture twoPasses, chosen;
            effect->SetLinearTables(false);
            ASSERT_EQ(rig.Render(half.Get(), Adjust(a), NV_PIXFMT_GPU_RGBA8, &twoPasses), NV_NOERROR);
            effect->SetLinearTables(true);
            ASSERT_EQ(rig.Render(half.Get(), Adjust(a), NV_PIXFMT_GPU_RGBA8, &chosen), NV_NOERROR);
            EXPECT_EQ(effect->PassesDrawn(), 2);
            EXPECT_EQ(Compare(chosen, twoPasses, 0, "half floats in"), 0) << "contrast " << a.contrast;
        }
    });
}

TEST(BasicImageAdjust, HostileValuesAreClampedAndNaNIsTheDefault)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBasicImageAdjust, "basicimageadjust");
        const SPicture picture = Colourful(14, 9);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        GlErrors();
        const struct
        {
            int32_t id;
            double given, read;
        } rows[] = {{NV_BASIC_IMAGE_ADJUST_PARAM_BLACKPOINT, -50, -10}, {NV_BASIC_IMAGE_ADJUST_PARAM_BLACKPOINT, 1e9, 10},
                    {NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, -3, -1},      {NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST, 7, 1},
                    {NV_BASIC_IMAGE_ADJUST_PARAM_VIBRANCE, -1e9, -1},    {NV_BASIC_IMAGE_ADJUST_PARAM_HIGHLIGHT, 2, 1}};
        for (const auto& row : rows) {
            SPicture hostile, clamped;
            ASSERT_EQ(rig.Render(in.Get(), Adjust(Only(row.id, row.given)), NV_PIXFMT_GPU_RGBA8, &hostile),
                      NV_NOERROR);
            ASSERT_EQ(rig.Render(in.Get(), Adjust(Only(row.id, row.read)), NV_PIXFMT_GPU_RGBA8, &clamped),
                      NV_NOERROR);
            EXPECT_EQ(Compare(hostile, clamped, 0, "clamped"), 0) << row.id << " " << row.given;
        }
        // NaN everywhere reads as the defaults: the effect passes its input through.
        SAdjustment nan;
        for (double* f : {&nan.exposure, &nan.highlight, &nan.shadow, &nan.brightness, &nan.contrast, &nan.blackpoint,
                          &nan.saturation, &nan.vibrance})
            *f = kQNaN;
        int32_t index = -1;
        EXPECT_TRUE(rig.PassThrough(Adjust(nan), in.Get(), &index));
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), Adjust(nan), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_TRUE(AllFinite(got));
        EXPECT_EQ(Compare(got, picture, 1.0 / 255, "NaN as the defaults"), 0);
        EXPECT_EQ(GlErrors(), 0);
    });
}

TEST(BasicImageAdjust, FailuresAreLoggedAndTheInputIsCopied)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBasicImageAdjust, "basicimageadjust");
        // Both passes draw: a level of the mean that cannot be allocated (the intermediate is request 0;
        // the mean of 12 × 8 has two levels, 2 × 1 and 1 × 1).
        SAdjustment a = Only(NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST, 0.5);
        a.exposure = 0.2;
        const SPicture picture = Colourful(12, 8);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(12, 8));
        CNvComPtr<INvVideoFrameAllocator> allocator = rig.manager->gpuAllocator;
        for (int failAt : {1, 2}) {
            auto failing = CNvComPtr<CFailingAllocator>::Adopt(new CFailingAllocator(allocator.Get()));
            failing->failAt = failAt;
            rig.manager->gpuAllocator = CNvComPtr<INvVideoFrameAllocator>(failing.Get());
            CapturedStderr err;
            SPicture got;
            EXPECT_EQ(RenderInto(rig, in.Get(), out.Get(), Adjust(a), &got), NV_E_FAIL) << failAt;
            EXPECT_TRUE(err.Take().contains("Failed to allocate a level of the picture's mean")) << failAt;
            EXPECT_EQ(Compare(got, picture, 0.5 / 255, "copied without a mean"), 0) << failAt;
        }
        rig.manager->gpuAllocator = allocator;
        ExpectFailuresCopyTheInput(c, rig, Adjust(a), ":/shaders/BasicImageAdjust2ndPass1.frag.kvc");
        ExpectFailuresCopyTheInput(c, rig, Adjust(a), ":/shaders/BasicImageAdjustCurve.frag.kvc");
        // The curve's pass reading the curve's pairs (12 × 8 has no whole blocks for the pairs' mean).
        ExpectFailuresCopyTheInput(c, rig, Adjust(a), ":/shaders/BasicImageAdjustCurvePairs.frag.kvc");
        SAdjustment fused = Only(NV_BASIC_IMAGE_ADJUST_PARAM_SATURATION, 0.5);
        fused.exposure = 0.2;
        ExpectFailuresCopyTheInput(c, rig, Adjust(fused), ":/shaders/BasicImageAdjust2ndPass2Table.frag.kvc");
        ExpectFailuresCopyTheInput(c, rig, Adjust(fused), ":/shaders/BasicImageAdjustCurve.frag.kvc");
        ExpectFailuresCopyTheInput(c, rig, Adjust(fused), ":/shaders/BasicImageAdjustLinearTable.frag.kvc");
        // With a mean on whole blocks, its first level reads the input through that table.
        ExpectFailuresCopyTheInput(c, rig, Adjust(a), ":/shaders/BasicImageAdjustMeanBlocksTable.frag.kvc",
                                   16, 8);
        SAdjustment highlight = a;
        highlight.highlight = 0.3;
        ExpectFailuresCopyTheInput(c, rig, Adjust(highlight), ":/shaders/BasicImageAdjust1stPass9.frag.kvc");
        ExpectFailuresCopyTheInput(c, rig, Adjust(a), ":/shaders/BasicImageAdjustMean.frag.kvc");
        // 16 × 8 is two whole 8 × 8 blocks: its first mean level has a program of its own (after a first
        // pass other than the channel curve).
        ExpectFailuresCopyTheInput(c, rig, Adjust(highlight), ":/shaders/BasicImageAdjustMeanBlocks.frag.kvc",
                                   16, 8);
        // Without a first pass the blocks' colours are limited by a program of their own.
        ExpectFailuresCopyTheInput(c, rig, Adjust(Only(NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST, 0.5)),
                                   ":/shaders/BasicImageAdjustMeanBlocksLimited.frag.kvc", 16, 8);
        ExpectNoContextFailures(c, rig, Adjust(a));
    });
}

// ---------------------------------------------------------------------------------------------------
// Temperature and tint

TEST(TintTable, HoldsTheTellingRowsAndNothingBeyond)
{
    const struct
    {
        int row;
        double x, y;
    } rows[] = {{0, 0.6499, 0.3474},  {10, 0.5267, 0.4173}, {30, 0.3827, 0.3820},
                {55, 0.3155, 0.3270}, {90, 0.2824, 0.2898}, {390, 0.2487, 0.2438}};
    for (const auto& r : rows) {
        const auto xy = TableRow(r.row);
        EXPECT_NEAR(xy[0], r.x, 1e-6) << r.row;
        EXPECT_NEAR(xy[1], r.y, 1e-6) << r.row;
    }
    for (int row = 1; row < CNvTint::kBlackBodyRows; ++row)
        EXPECT_LE(TableRow(row)[0], TableRow(row - 1)[0]) << row;
    EXPECT_FALSE(CNvTint::BlackBodyChromaticity(-1, nullptr, nullptr));
    EXPECT_FALSE(CNvTint::BlackBodyChromaticity(391, nullptr, nullptr));

    // Positions 0, 1 and −1 are rows 55, 390 and 30; between rows the chromaticity is interpolated.
    const struct
    {
        double s;
        int row;
    } points[] = {{0, 55}, {1, 390}, {-1, 30}};
    for (const auto& p : points) {
        double xyz[3];
        CNvTint::WhitePoint(p.s, xyz);
        const auto xy = TableRow(p.row);
        EXPECT_NEAR(xyz[0], xy[0] / xy[1], 1e-9) << p.s;
        EXPECT_EQ(xyz[1], 1.0);
        EXPECT_NEAR(xyz[2], (1 - xy[0] - xy[1]) / xy[1], 1e-9) << p.s;
    }
    double xyz[3];
    CNvTint::WhitePoint(0.5, xyz); // p = 222.5
    const auto a = TableRow(222), b = TableRow(223);
    const double x = (a[0] + b[0]) / 2, y = (a[1] + b[1]) / 2;
    EXPECT_NEAR(xyz[0], x / y, 1e-9);
    // A NaN or far temperature stays inside the table.
    CNvTint::WhitePoint(kQNaN, xyz);
    EXPECT_NEAR(xyz[0], TableRow(55)[0] / TableRow(55)[1], 1e-9);
    CNvTint::WhitePoint(-7, xyz);
    EXPECT_NEAR(xyz[0], TableRow(30)[0] / TableRow(30)[1], 1e-9);
}

TEST(TintMatrix, IsTheBradfordAdaptationOfTheWhitePoints)
{
    const double cases[][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {0.5, -0.3}, {-0.4, 0.7}, {0.25, 0.25}};
    for (const auto& k : cases) {
        const CNvMatrix4x4 m = CNvTint::TransformMatrix(k[0], k[1]);
        const SMat3 want = HostTint(k[0], k[1]);
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col)
                EXPECT_NEAR(m(r, col), want[size_t(r)][size_t(col)], 2e-5) << k[0] << " " << k[1] << " " << r << col;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(m(3, i), 0.0f);
            EXPECT_EQ(m(i, 3), 0.0f);
        }
    }
    // At rest the matrix is the identity; tint 1 scales the medium cone response by 0.7.
    const CNvMatrix4x4 rest = CNvTint::TransformMatrix(0, 0);
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            EXPECT_NEAR(rest(r, col), r == col ? 1.0 : 0.0, 1e-5);
    SMat3 d{};
    d[0][0] = 1;
    d[1][1] = 0.7;
    d[2][2] = 1;
    const SMat3 magenta = MatMul(InverseBradfordMatrix(), MatMul(d, BradfordMatrix()));
    const CNvMatrix4x4 tint = CNvTint::TransformMatrix(0, 1);
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            EXPECT_NEAR(tint(r, col), magenta[size_t(r)][size_t(col)], 2e-5);
    // Out of range or NaN reads as the nearest end or 0.
    EXPECT_EQ(CNvTint::TransformMatrix(5, -9), CNvTint::TransformMatrix(1, -1));
    EXPECT_EQ(CNvTint::TransformMatrix(kQNaN, kQNaN), CNvTint::TransformMatrix(0, 0));
}

TEST(Tint, RendersAsTheHostComputation)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateTint, "tint");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("tint", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        const SPicture picture = Colourful(22, 12);
        int32_t index = -1;
        CNvComPtr<INvVideoFrame> probe = rig.Frame(picture);
        EXPECT_TRUE(rig.PassThrough(Tint(0.000009, -0.000009), probe.Get(), &index));
        EXPECT_EQ(index, 0);
        EXPECT_FALSE(rig.PassThrough(Tint(0.00002, 0), probe.Get(), &index));
        EXPECT_FALSE(rig.PassThrough(Tint(0, -0.00002), probe.Get(), &index));
        const double cases[][2] = {{1, 0}, {-1, 0}, {0.5, 0}, {0, 1}, {0, -1}, {0.5, -0.3}, {-0.6, 0.4}};
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (const auto& k : cases) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Tint(k[0], k[1]), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                const SMat3 m = HostTint(k[0], k[1]);
                const SPicture want = StoredPicture(MapPixels(picture, [&](const SRgba& p) { return TintPixel(p, m); }), true);
                EXPECT_EQ(Compare(got, want, 2.0 / 255, "8-bit"), 0) << k[0] << " " << k[1] << " " << bottomUp;
            }
        }
        // Half floats keep what leaves 0 … 1 (nothing is clamped).
        const SPicture half = StoredPicture(picture, false);
        CNvComPtr<INvVideoFrame> in = rig.Frame(half, NV_PIXFMT_GPU_RGBA16F, true);
        for (const auto& k : cases) {
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Tint(k[0], k[1]), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            const SMat3 m = HostTint(k[0], k[1]);
            const SPicture want = MapPixels(half, [&](const SRgba& p) { return TintPixel(p, m); });
            // Beyond 2 a half float's step is 1/512.
            EXPECT_EQ(Compare(got, want, 2.5e-3, "half"), 0) << k[0] << " " << k[1];
        }
    });
}

TEST(Tint, HostileValuesAndFailures)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateTint, "tint");
        const SPicture picture = Colourful(12, 8);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        SPicture hostile, clamped;
        ASSERT_EQ(rig.Render(in.Get(), Tint(-1e9, 4), NV_PIXFMT_GPU_RGBA8, &hostile), NV_NOERROR);
        ASSERT_EQ(rig.Render(in.Get(), Tint(-1, 1), NV_PIXFMT_GPU_RGBA8, &clamped), NV_NOERROR);
        EXPECT_EQ(Compare(hostile, clamped, 0, "clamped"), 0);
        int32_t index = -1;
        EXPECT_TRUE(rig.PassThrough(Tint(kQNaN, kQNaN), in.Get(), &index));
        SPicture nan;
        ASSERT_EQ(rig.Render(in.Get(), Tint(kQNaN, 0.3), NV_PIXFMT_GPU_RGBA8, &nan), NV_NOERROR);
        SPicture tintOnly;
        ASSERT_EQ(rig.Render(in.Get(), Tint(0, 0.3), NV_PIXFMT_GPU_RGBA8, &tintOnly), NV_NOERROR);
        EXPECT_EQ(Compare(nan, tintOnly, 0, "NaN temperature as 0"), 0);
        ExpectFailuresCopyTheInput(c, rig, Tint(0.5, 0.2), ":/shaders/Tint.frag.kvc");
        ExpectNoContextFailures(c, rig, Tint(0.5, 0.2));
    });
}

// ---------------------------------------------------------------------------------------------------
// Basic colour correction

TEST(BasicCCToneWeights, HoldTheTellingEntriesAndReachTheTexture)
{
    const std::vector<uint8_t> bytes = NvBasicCCToneWeightBytes(128, 0.2, 0.2);
    ASSERT_EQ(bytes.size(), 512u);
    const struct
    {
        int entry;
        uint8_t w[4];
    } rows[] = {{0, {255, 0, 0, 255}}, {64, {11, 233, 12, 255}}, {127, {0, 0, 255, 255}}};
    for (const auto& r : rows)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(bytes[size_t(r.entry * 4 + k)], r.w[k]) << r.entry << " " << k;
    for (int i = 0; i < 128; ++i) {
        const auto w = ToneWeights(i, 128, 0.2, 0.2);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(bytes[size_t(i * 4 + k)], uint8_t(std::trunc(w[size_t(k)] * 255 + 0.5))) << i;
    }
    EXPECT_TRUE(NvBasicCCToneWeightBytes(1, 0.2, 0.2).empty());
    EXPECT_EQ(CNvBasicCC::CreateToneWeightTexture(128, 0.2, 0.2), nullptr) << "no render context";
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* c) {
        CZebTexture* texture = CNvBasicCC::CreateToneWeightTexture(128, 0.2, 0.2);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->Size().width, 128);
        EXPECT_EQ(texture->Size().height, 1);
        std::vector<uint8_t> read(512);
        EXPECT_TRUE(c->DownloadTextureImage(texture, read.data(), 512, 0, 0, 128, 1, 0, 0));
        EXPECT_EQ(read, bytes);
        texture->Release();
    });
}

TEST(BasicCC, BalancePushAndIdentity)
{
    const double hues[] = {0, 30, 77, 180, 250, 333};
    for (double h : hues) {
        double u = 0, v = 0;
        NvBasicCCBalanceOffset(h, 0.7, &u, &v);
        const auto want = BalancePush(h, 0.7);
        EXPECT_NEAR(u, want[0], 1e-4) << h;
        EXPECT_NEAR(v, want[1], 1e-4) << h;
    }
    double u0, v0, u360, v360, uNeg, vNeg;
    NvBasicCCBalanceOffset(0, 2, &u0, &v0);
    NvBasicCCBalanceOffset(360, 2, &u360, &v360);
    NvBasicCCBalanceOffset(-90, 2, &uNeg, &vNeg);
    EXPECT_DOUBLE_EQ(u0, u360);
    EXPECT_DOUBLE_EQ(v0, v360);
    double u270, v270;
    NvBasicCCBalanceOffset(270, 2, &u270, &v270);
    EXPECT_NEAR(uNeg, u270, 1e-12);
    EXPECT_NEAR(vNeg, v270, 1e-12);

    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBasicCC, "basic cc");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("basic cc", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        CNvComPtr<INvVideoFrame> in = rig.Frame(Varied(5, 4, 2));
        SCCGroup hueOnly;
        hueOnly.hue = 120;
        SCCGroup faint;
        faint.offsetRgb[1] = 0.000009;
        SCCGroup gain;
        gain.gainRgb[2] = 1.00002;
        const SCCGroup rest[4] = {};
        int32_t index = -1;
        EXPECT_TRUE(rig.PassThrough(MasterCC(SCCGroup()), in.Get(), &index));
        EXPECT_TRUE(rig.PassThrough(MasterCC(hueOnly), in.Get(), &index));
        EXPECT_TRUE(rig.PassThrough(MasterCC(faint), in.Get(), &index));
        EXPECT_FALSE(rig.PassThrough(MasterCC(gain), in.Get(), &index));
        EXPECT_FALSE(rig.PassThrough(CC(rest, true), in.Get(), &index));
    });
}

TEST(BasicCC, TheMasterPassMatchesTheHost)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBasicCC, "basic cc");
        const SPicture picture = Colourful(20, 12);
        std::vector<SCCGroup> cases(8);
        cases[0].saturation = 0; // "Master Saturation" 0: grey
        cases[1].saturation = 1.8;
        cases[1].contrast = 1.4;
        cases[2].hue = 200;
        cases[2].strength = 0.3;
        cases[3].gain = 2; // "Color Property" "Brightness" 2
        cases[4].gainRgb[0] = 0.5;
        cases[4].gainRgb[2] = 1.3;
        cases[4].offset = 0.05;
        cases[4].offsetRgb[1] = -0.1;
        cases[5].contrast = 0.3;
        cases[5].offset = 0.075; // beauty's whitening at 0.5
        cases[6].hue = 360;
        cases[6].strength = 0.2;
        cases[7].hue = 0;
        cases[7].strength = 0.2;
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (size_t i = 0; i < cases.size(); ++i) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), MasterCC(cases[i]), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                const SPicture want =
                    StoredPicture(MapPixels(picture, [&](const SRgba& p) { return BasicCCPixel(p, cases[i]); }), true);
                EXPECT_EQ(Compare(got, want, 2.0 / 255, "8-bit"), 0) << "case " << i << " bottom-up " << bottomUp;
                if (i == 0) {
                    for (const SRgba& p : got.px) {
                        EXPECT_NEAR(p.r, p.g, 1.0 / 255);
                        EXPECT_NEAR(p.g, p.b, 1.0 / 255);
                    }
                }
                if (i == 3) {
                    for (size_t k = 0; k < got.px.size(); ++k)
                        for (int ch = 0; ch < 3; ++ch) {
                            EXPECT_NEAR(got.px[k][ch], std::min(1.0, 2 * picture.px[k][ch]), 1.0 / 255);
                        }
                }
            }
        }
        // Half floats: nothing is clamped, and the injected colour follows a gain above 1.
        const SPicture half = StoredPicture(picture, false);
        CNvComPtr<INvVideoFrame> in = rig.Frame(half, NV_PIXFMT_GPU_RGBA16F, true);
        for (double gain : {1.0, 2.5}) {
            for (size_t i : {size_t(1), size_t(2), size_t(4)}) {
                SPicture got;
                ASSERT_EQ(rig.Render(
                              in.Get(),
                              [&](INvEffectSettings* s) {
                                  MasterCC(cases[i])(s);
                                  s->SetHdrGain(float(gain));
                              },
                              NV_PIXFMT_GPU_RGBA16F, &got),
                          NV_NOERROR);
                const SPicture want = MapPixels(half, [&](const SRgba& p) { return BasicCCPixel(p, cases[i], gain); });
                EXPECT_EQ(Compare(got, want, 2e-3, "half"), 0) << "case " << i << " gain " << gain;
            }
        }
    });
}

TEST(BasicCC, TheToneGroupsMatchTheHost)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBasicCC, "basic cc");
        // Luma from black to white across, so every tone weight is met.
        SPicture picture = Solid(32, 6, {});
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 32; ++x) {
                const double l = x / 31.0;
                const double a = y == 5 ? 0.5 : 1.0;
                picture.at(x, y) = {l * (0.8 + 0.04 * y) * a, l * a, l * (1.0 - 0.05 * y) * a, a};
            }
        picture = Quantised(picture);
        std::vector<std::array<SCCGroup, 4>> cases(4);
        // Defaults with the tone groups on: the colour survives the division by alpha and back.
        cases[1][1].gain = 1.5;
        cases[1][1].offsetRgb[2] = 0.1;
        cases[1][3].contrast = 0.6;
        cases[2][2].saturation = 2;
        cases[2][2].hue = 60;
        cases[2][2].strength = 0.5;
        cases[2][0].offset = 0.05;
        cases[3][3].gainRgb[0] = 0.7;
        cases[3][1].saturation = 0.2;
        cases[3][0].contrast = 1.2;
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (size_t i = 0; i < cases.size(); ++i) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), CC(cases[i].data(), true), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                const SPicture want =
                    StoredPicture(MapPixels(picture, [&](const SRgba& p) { return TonePixel(p, cases[i].data()); }),
                                  true);
                EXPECT_EQ(Compare(got, want, 2.0 / 255, "tones"), 0) << "case " << i << " bottom-up " << bottomUp;
                if (i == 0) {
                    EXPECT_EQ(Compare(got, picture, 1.0 / 255, "tone defaults"), 0);
                }
            }
        }
    });
}

TEST(BasicCC, HostileValuesAndFailures)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBasicCC, "basic cc");
        const SPicture picture = Colourful(12, 8);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        GlErrors();
        SCCGroup hostile, clamped;
        hostile.saturation = -5;
        clamped.saturation = 0;
        hostile.gain = 1e9;
        clamped.gain = 10;
        hostile.offsetRgb[0] = -50;
        clamped.offsetRgb[0] = -10;
        hostile.strength = 40;
        clamped.strength = 10;
        hostile.hue = 1000;
        clamped.hue = 360;
        for (bool tones : {false, true}) {
            const SCCGroup h[4] = {hostile, hostile, hostile, hostile};
            const SCCGroup k[4] = {clamped, clamped, clamped, clamped};
            SPicture a, b;
            ASSERT_EQ(rig.Render(in.Get(), CC(h, tones), NV_PIXFMT_GPU_RGBA16F, &a), NV_NOERROR);
            ASSERT_EQ(rig.Render(in.Get(), CC(k, tones), NV_PIXFMT_GPU_RGBA16F, &b), NV_NOERROR);
            EXPECT_EQ(Compare(a, b, 0, "clamped"), 0) << tones;
        }
        SCCGroup nan;
        nan.saturation = nan.contrast = nan.gain = nan.offset = nan.strength = kQNaN;
        int32_t index = -1;
        EXPECT_TRUE(rig.PassThrough(MasterCC(nan), in.Get(), &index));
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), MasterCC(nan), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(Compare(got, picture, 1.0 / 255, "NaN as the defaults"), 0);
        EXPECT_EQ(GlErrors(), 0);
        SCCGroup push;
        push.offset = 0.1;
        ExpectFailuresCopyTheInput(c, rig, MasterCC(push), ":/shaders/BasicCC.frag.kvc");
        const SCCGroup tones[4] = {push, {}, {}, {}};
        ExpectFailuresCopyTheInput(c, rig, CC(tones, true), ":/shaders/BasicToneCC.frag.kvc");
        ExpectNoContextFailures(c, rig, CC(tones, true));
    });
}

