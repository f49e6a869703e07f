// "edge" against its double-precision host computation on real GL: Sobel and Roberts (any letter
// case) on steps and ramps, width 0, Keep RGB, hard and soft thresholds, both storage orders, half
// floats, and edge shining through the bilateral filter and a "gaussian blur" double with an exact
// Gaussian; hostile settings, missing sub-effects and a cleanup in between.

#include "engine/effects/nv_bilateral_filter.h"
#include "engine/effects/nv_edge.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/detail_effects_test_doubles.h"
#include "tests/engine/effects/detail_effects_test_support.h"

#include <gtest/gtest.h>

#include <string>

using namespace vantrel::test;

namespace {

// One set of edge parameters for both EdgeSettings() and EdgeReference(). A test changes only the
// fields it is about; the untouched ones mean a white Sobel edge with a hard threshold at 0.
struct SEdgeCase
{
    const char* type = "sobel";
    double strength = 0.5, threshold = 0, width = 1;
    float colour[3] = {1, 1, 1};
    bool keep = false, smooth = false, shining = false;
};

// Sets every parameter, so the renders don't depend on the effect's own defaults. The lambda owns
// a copy of the case, though the type text is copied only as a pointer.
SettingsFill EdgeSettings(const SEdgeCase& k)
{
    return [k](INvEffectSettings* s) {
        s->SetStringParam(NV_EDGE_PARAM_TYPE, QString::fromLatin1(k.type));
        s->SetFloatParam(NV_EDGE_PARAM_STRENGTH, k.strength);
        s->SetFloatParam(NV_EDGE_PARAM_THRESHOLD, k.threshold);
        s->SetFloatParam(NV_EDGE_PARAM_WIDTH, k.width);
        s->SetColorParam(NV_EDGE_PARAM_COLOR, k.colour[0], k.colour[1], k.colour[2], 1);
        s->SetBoolParam(NV_EDGE_PARAM_KEEP_RGB, k.keep);
        s->SetBoolParam(NV_EDGE_PARAM_SMOOTH_EDGE, k.smooth);
        s->SetBoolParam(NV_EDGE_PARAM_SHINING, k.shining);
    };
}

double SmoothStep(double e0, double e1, double x)
{
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// The edge colour of the detection picture drawn onto the base: mode 0 (Keep RGB off) replaces the
// base's colour weighted by its alpha, mode 1 lays it over; the base's alpha stays.
SPicture EdgeDraw(const SPicture& base, const SPicture& detection, bool roberts, const float colour[3],
                  double strength, double width, double threshold, bool smooth, bool keep)
{
    // Starting from the base keeps its alpha, since only the three colour channels are written
    // below.
    SPicture out = base;
    const int w = base.width, h = base.height;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = (x + 0.5) / w, v = (y + 0.5) / h;
            // dy grows upwards on the picture.
            auto t = [&](int dx, int dy) {
                // Only red is read, so a jump in green or blue alone gives no edge. The offset is
                // subtracted from v because v runs down while dy runs up.
                return Sample(detection, u + width * dx / w, v - width * dy / h, true).r;
            };
            double g;
            if (roberts) {
                // Compares the two diagonals of the 2×2 block that reaches right and up from the
                // pixel, so the result is not centred on it.
                g = std::abs(t(0, 0) - t(1, 1)) + std::abs(t(0, 1) - t(1, 0));
            } else {
                // The differences across and up, with the middle tap counted twice. A red step of
                // 0.7 from left to right gives hz = 4 * 0.7 = 2.8 and g = 2.8 * 0.1768, about
                // 0.495.
                const double hz = 2 * t(1, 0) + t(1, 1) + t(1, -1) - 2 * t(-1, 0) - t(-1, 1) - t(-1, -1);
                const double vt = 2 * t(0, 1) + t(-1, 1) + t(1, 1) - 2 * t(0, -1) - t(-1, -1) - t(1, -1);
                g = std::sqrt(hz * hz + vt * vt) * 0.1768;
            }
            // Both thresholds scale g rather than replace it. At threshold 0 the hard one lets
            // everything through, while the soft one halves g = 0.2 to 0.1.
            const double soft = SmoothStep(threshold, threshold + 0.4, g), hard = g >= threshold ? 1 : 0;
            g = g * (smooth ? soft : hard);
            // With strength 0.5 the gain is 5, so any g from 0.2 upwards draws the full colour.
            g = std::min(g * 10 * strength, 1.0);
            // The alpha comes from the detection picture, not from the base; they differ for
            // shining, where the detection picture is the smoothed one.
            const double a = Sample(detection, u, v, false).a * g;
            SRgba& d = out.at(x, y);
            for (int ch = 0; ch < 3; ++ch) {
                const double src = colour[ch] * a;
                // Without an edge, a is 0: Keep RGB then leaves the base colour as it was, while
                // the other mode turns it black.
                d[ch] = keep ? src + d[ch] * (1 - a) : src * d.a;
            }
        }
    return out;
}

SPicture EdgeReference(const SPicture& in, const SEdgeCase& k, bool eightBit)
{
    // Only these three spellings are taken as Roberts and everything else as Sobel. A new case
    // with another mix of letters needs adding here, or it is compared with the wrong operator.
    const std::string type = k.type;
    const bool roberts = type == "roberts" || type == "Roberts" || type == "ROBERTS";
    if (!k.shining)
        return EdgeDraw(in, in, roberts, k.colour, k.strength, k.width, k.threshold, k.smooth, k.keep);
    const float white[3] = {1, 1, 1};
    // Each intermediate picture passes through Stored(), so the host loses precision at the same
    // stages as a chain of 8-bit or half-float targets.
    const SPicture smoothed = Stored(BilateralReference(in, 1, 8, 5, eightBit), eightBit);
    // The operator, colour, strength, width, threshold and softness are fixed for shining. Of the
    // case's edge parameters only Keep RGB is passed on.
    const SPicture edges = Stored(EdgeDraw(in, smoothed, true, white, 1, 10, 0.1, true, k.keep), eightBit);
    // The glow is a blur of the input itself, the mask a wider blur of its edges; the effect has
    // to ask for them in this order, which the shining test checks in the log.
    const SPicture glow = Stored(ExactGaussian(in, 100), eightBit);
    const SPicture mask = Stored(ExactGaussian(edges, 120), eightBit);
    SPicture out = in;
    for (size_t i = 0; i < out.px.size(); ++i) {
        const SRgba& b = in.px[i];
        const SRgba& f = glow.px[i];
        SRgba r;
        for (int ch = 0; ch < 3; ++ch) {
            // A screen blend, which can only brighten: 0.5 over 0.5 gives 0.75.
            const double s = 1 - (1 - b[ch]) * (1 - f[ch]);
            // Moves from the base towards the screen by three times the mask. With b = 0.5, s =
            // 0.75 and a mask of 0.2 the result is 0.5 + 0.25 * 0.6 = 0.65; a mask above 1/3 goes
            // past the screen value.
            r[ch] = b[ch] + (s - b[ch]) * 3 * mask.px[i][ch];
        }
        // For an opaque pixel both forms give r, so Keep RGB shows at this step only in the
        // half-transparent band.
        for (int ch = 0; ch < 3; ++ch)
            out.px[i][ch] = k.keep ? r[ch] + b[ch] * (1 - b.a) : r[ch] * b.a;
    }
    return Stored(out, eightBit);
}

// A step in red across and down (non-square), opaque but for a half-transparent band.
SPicture Steps(int w, int h)
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double a = y >= h - 2 ? 0.5 : 1.0;
            // Red flips at each of the two borders, so the four fields alternate. For 22×13 the
            // borders are at x = 11 and y = 4.
            const double red = (x >= w / 2) != (y >= h / 3) ? 0.85 : 0.15;
            // Colours are stored already multiplied by alpha, and blue runs against red.
            p.at(x, y) = {red * a, 0.3 * a, (1 - red) * a, a};
        }
    return Quantised(p);
}

// An edge effect with its two sub-effects: the real bilateral filter and a Gaussian double that
// notes the settings it is rendered with. Both are created in any case; the flags only decide
// whether they are attached.
struct SEdgeRig : SDetailRig
{
    // Filled by the Gaussian double through the pointer passed in the constructor, and it grows
    // from render to render, so a test that counts entries must clear it first.
    std::vector<SRecordedRender> log;
    CNvComPtr<INvVideoEffect> bilateral;
    CNvComPtr<CRecordingEffect> gaussian;

    // Sub-effects are attached once, by name, as the processor does; a rig may leave either out.
    explicit SEdgeRig(CZebContext* c, bool withBilateral = true, bool withGaussian = true)
        : SDetailRig(c, NvCreateEdge, "edge")
    {
        EXPECT_EQ(
            NvCreateBilateralFilter("bilateral filter", manager.Get(), 1, bilateral.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        gaussian = MakeRecordingEffect("gaussian blur", manager.Get(), &log);
        if (withBilateral)
            effect->SetNamedObject("bilateral filter", bilateral.Get());
        if (withGaussian)
            effect->SetNamedObject("gaussian blur", static_cast<INvVideoEffect*>(gaussian.Get()));
    }
};

} // namespace

TEST(Edge, IsRegisteredAndIdentityWithoutAnOperatorOrStrength)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        // Plain edge detection needs no sub-effects, so this rig attaches none.
        SEdgeRig rig(c, false, false);
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("edge", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        CNvComPtr<INvEffectDescriptor> descriptor;
        ASSERT_EQ(rig.effect->GetEffectDescriptor(descriptor.ReleaseAndGetAddressOf()), NV_NOERROR);
        CNvList<CNvByteArray> names;
        descriptor->GetSubEffectNames(&names);
        // These are the names under which the rig attaches the sub-effects, so a renamed one has
        // to change in both places.
        EXPECT_EQ(names, (CNvList<CNvByteArray>{"bilateral filter", "gaussian blur"}));
        CNvComPtr<INvVideoFrame> in = rig.Frame(Steps(8, 6));
        // Operator names match in any letter case but must match completely, so "sobelx" passes
        // through. So does a known operator whose strength is practically zero.
        const struct
        {
            const char* type;
            double strength;
            bool identity;
        } rows[] = {{"", 0.5, true},       {"sobelx", 0.5, true},      {"sobel", 0.5, false},
                    {"SoBeL", 0.5, false}, {"roberts", 1, false},      {"ROBERTS", 0.2, false},
                    {"sobel", 0, true},    {"roberts", 0.000005, true}};
        for (const auto& row : rows) {
            SEdgeCase k;
            k.type = row.type;
            k.strength = row.strength;
            int32_t index = -1;
            EXPECT_EQ(rig.PassThrough(EdgeSettings(k), in.Get(), &index), row.identity)
                << row.type << row.strength;
        }
    });
}

TEST(Edge, SobelAndRobertsMatchTheHostInBothStorageOrders)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SEdgeRig rig(c, false, false);
        // Case 0 stays at the defaults; the others vary operator, colour, threshold, width and
        // both switches.
        std::vector<SEdgeCase> cases(7);
        cases[1].type = "Roberts";
        cases[1].strength = 0.8;
        cases[1].threshold = 0.05;
        cases[1].width = 2;
        cases[1].colour[1] = cases[1].colour[2] = 0;
        cases[1].keep = true;
        cases[2].type = "ROBERTS";
        cases[2].strength = 0.3;
        cases[2].threshold = 0.3;
        cases[2].colour[0] = 0;
        cases[2].colour[2] = 0.5;
        cases[2].smooth = true;
        cases[3].strength = 1;
        cases[3].threshold = 0.2;
        cases[3].width = 2;
        cases[3].keep = true;
        cases[3].smooth = true;
        cases[4].threshold = 0; // soft at threshold 0: damped by smoothstep(0, 0.4, g)
        cases[4].smooth = true;
        cases[5].width = 0; // all taps on the centre: no gradient
        cases[6].width = 0;
        cases[6].keep = true;
        const SPicture pictures[2] = {Steps(22, 13), Pattern(25, 14)};
        for (const SPicture& picture : pictures)
            for (bool bottomUp : {false, true}) {
                CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
                for (size_t i = 0; i < cases.size(); ++i) {
                    SPicture got;
                    ASSERT_EQ(rig.Render(in.Get(), EdgeSettings(cases[i]), NV_PIXFMT_GPU_RGBA8, &got),
                              NV_NOERROR);
                    EXPECT_EQ(Compare(got, EdgeReference(picture, cases[i], true), 2.0 / 255, "edge"), 0)
                        << "case " << i << " bottom-up " << bottomUp;
                }
            }
        // Width 0: black where opaque without Keep RGB, the input with it.
        const SPicture steps = Steps(22, 13);
        CNvComPtr<INvVideoFrame> in = rig.Frame(steps);
        SPicture black, same;
        ASSERT_EQ(rig.Render(in.Get(), EdgeSettings(cases[5]), NV_PIXFMT_GPU_RGBA8, &black), NV_NOERROR);
        ASSERT_EQ(rig.Render(in.Get(), EdgeSettings(cases[6]), NV_PIXFMT_GPU_RGBA8, &same), NV_NOERROR);
        // With width 0 all taps read the same point, so g and a are 0 and nothing of the colour is
        // left. Row 3 lies above the half-transparent band, hence the full alpha.
        EXPECT_EQ(black.at(3, 3).r + black.at(3, 3).g + black.at(3, 3).b, 0.0);
        EXPECT_EQ(black.at(3, 3).a, 1.0);
        EXPECT_EQ(Compare(same, steps, 0.5 / 255, "width 0 keeps the input"), 0);
        // Any other operator name renders as Sobel.
        SEdgeCase other;
        // The pass-through query reports unknown names as identity, but Render() itself still
        // draws when it is called with one.
        other.type = "laplace";
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), EdgeSettings(other), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(Compare(got, EdgeReference(steps, SEdgeCase(), true), 2.0 / 255, "other operator"), 0);
        // The step's edge is found: a bright line where the red jumps, none far from it.
        EXPECT_GT(got.at(10, 2).r, 0.3);
        EXPECT_EQ(got.at(3, 8).r, 0.0);
    });
}

TEST(Edge, HalfFloatsMatchTheHost)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SEdgeRig rig(c, false, false);
        // Rounded to half floats first, so that host and effect start from the same values and the
        // tolerance can be far tighter than for 8 bits.
        const SPicture picture = Stored(Pattern(23, 14), false);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA16F, true);
        SEdgeCase k;
        k.type = "roberts";
        k.strength = 0.4;
        k.keep = true;
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), EdgeSettings(k), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
        EXPECT_EQ(Compare(got, EdgeReference(picture, k, false), 1e-3, "half"), 0);
    });
}

// Edge shining: the bilateral filter at 1, 8, 5 taps, the Roberts edges of its result, the Gaussian
// double at radii 100 and 120, composited over a copy of the input; the edge parameters do not count.
TEST(Edge, ShiningMatchesTheHostChainAndIgnoresTheEdgeParameters)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SEdgeRig rig(c);
        const SPicture picture = Steps(20, 12);
        for (bool keep : {false, true})
            for (bool bottomUp : {false, true}) {
                CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
                SEdgeCase k;
                k.shining = true;
                k.keep = keep;
                // Each pass must count only its own two blurs.
                rig.log.clear();
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), EdgeSettings(k), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                EXPECT_EQ(Compare(got, EdgeReference(picture, k, true), 3.0 / 255, "shining"), 0)
                    << "keep " << keep << " bottom-up " << bottomUp;
                ASSERT_EQ(rig.log.size(), 2u);
                // The index 100 is the same for both entries and picks the parameter; the compared
                // 100 and 120 are the radii.
                EXPECT_EQ(rig.log[0].floats[100], 100);
                EXPECT_EQ(rig.log[1].floats[100], 120);

                // Keep RGB is taken over from k unchanged, because it does alter the shining
                // picture.
                SEdgeCase other = k;
                other.type = "sobel";
                other.strength = 0.1;
                other.threshold = 0.7;
                other.width = 3;
                other.colour[0] = 0;
                other.smooth = false;
                SPicture same;
                ASSERT_EQ(rig.Render(in.Get(), EdgeSettings(other), NV_PIXFMT_GPU_RGBA8, &same), NV_NOERROR);
                // No tolerance: parameters that don't count must not change a single value.
                EXPECT_EQ(Compare(same, got, 0, "other edge parameters"), 0);
            }
        const SPicture half = Stored(Steps(20, 12), false);
        CNvComPtr<INvVideoFrame> in = rig.Frame(half, NV_PIXFMT_GPU_RGBA16F);
        SEdgeCase k;
        k.shining = true;
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), EdgeSettings(k), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
        EXPECT_EQ(Compare(got, EdgeReference(half, k, false), 1e-3, "half shining"), 0);
    });
}

TEST(Edge, ShiningWithoutItsSubEffectsShowsTheInputAndFails)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        const SPicture picture = Steps(14, 9);
        SEdgeCase k;
        k.shining = true;
        // Each pass leaves out exactly one of the two, so both failure paths are reached.
        for (const char* missing : {"bilateral filter", "gaussian blur"}) {
            SEdgeRig rig(c, std::string(missing) != "bilateral filter",
                         std::string(missing) != "gaussian blur");
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
            SPicture got;
            // The error must not cost the picture: the output still has to hold the input.
            EXPECT_EQ(rig.Render(in.Get(), EdgeSettings(k), NV_PIXFMT_GPU_RGBA8, &got), NV_E_FAIL) << missing;
            EXPECT_EQ(Compare(got, picture, 0.5 / 255, missing), 0);
        }
        // Here both sub-effects are attached and the blur itself fails. Any failure code will do,
        // but the input must again be shown.
        SEdgeRig failing(c);
        failing.gaussian->fail = true;
        CNvComPtr<INvVideoFrame> in = failing.Frame(picture);
        SPicture got;
        EXPECT_TRUE(NV_FAILED(failing.Render(in.Get(), EdgeSettings(k), NV_PIXFMT_GPU_RGBA8, &got)));
        EXPECT_EQ(Compare(got, picture, 0.5 / 255, "failing blur"), 0);
    });
}

TEST(Edge, HostileSettingsAndCleanupKeepThePicture)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SEdgeRig rig(c);
        const SPicture picture = Stored(Steps(15, 10), false);
        // A float target can hold infinities and NaN, so a bad value stays visible to AllFinite().
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA16F);
        // Empties the error queue, so that what is counted below comes from these renders.
        GlErrors();
        for (double v : HostileValues())
            for (int32_t id : {NV_EDGE_PARAM_STRENGTH, NV_EDGE_PARAM_THRESHOLD, NV_EDGE_PARAM_WIDTH}) {
                SEdgeCase k;
                SPicture got;
                ASSERT_EQ(rig.Render(
                              in.Get(),
                              [&](INvEffectSettings* s) {
                                  // The ordinary settings go first, because the hostile value has
                                  // to overwrite one of them.
                                  EdgeSettings(k)(s);
                                  s->SetFloatParam(id, v);
                                  s->SetColorParam(NV_EDGE_PARAM_COLOR, float(v), float(v), 0.5f, float(v));
                              },
                              NV_PIXFMT_GPU_RGBA16F, &got),
                          NV_NOERROR);
                EXPECT_TRUE(AllFinite(got)) << id << " " << v;
                EXPECT_EQ(GlErrors(), 0) << id << " " << v;
            }
        // NaN reads as the default.
        SEdgeCase k;
        const double qnan = std::numeric_limits<double>::quiet_NaN();
        SPicture nan, fallback;
        ASSERT_EQ(rig.Render(
                      in.Get(),
                      [&](INvEffectSettings* s) {
                          EdgeSettings(k)(s);
                          s->SetFloatParam(NV_EDGE_PARAM_WIDTH, qnan);
                          s->SetFloatParam(NV_EDGE_PARAM_STRENGTH, qnan);
                      },
                      NV_PIXFMT_GPU_RGBA16F, &nan),
                  NV_NOERROR);
        // The fallback sets width 1 and strength 0.5 from SEdgeCase, so this comparison holds only
        // while those are also the effect's defaults.
        ASSERT_EQ(rig.Render(in.Get(), EdgeSettings(k), NV_PIXFMT_GPU_RGBA16F, &fallback), NV_NOERROR);
        EXPECT_EQ(Compare(nan, fallback, 0, "NaN as default"), 0);

        k.shining = true;
        SPicture before, after;
        ASSERT_EQ(rig.Render(in.Get(), EdgeSettings(k), NV_PIXFMT_GPU_RGBA16F, &before), NV_NOERROR);
        // The edge effect and its bilateral filter both lose their renderers, so the next shining
        // render has to rebuild the chain and give the same picture to the last bit.
        rig.effect->CleanupRenderer();
        rig.bilateral->CleanupRenderer();
        ASSERT_EQ(rig.Render(in.Get(), EdgeSettings(k), NV_PIXFMT_GPU_RGBA16F, &after), NV_NOERROR);
        EXPECT_EQ(Compare(after, before, 0, "after cleanup"), 0);
    });
}
