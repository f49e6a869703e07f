// The storyboard filters that draw with programs of their own, on GL against host computations:
// hue colour correction (one pass, and the smoothed darkening path with its four passes) and
// wrapping (move, scale and rotate with clamped, repeated or mirrored fill), on 8-bit frames stored
// top row first and half-float frames stored bottom up.

#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_effect_catalog.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_filter.h"
#include "engine/storyboard/nv_storyboard_filters.h"
#include "engine/storyboard/nv_storyboard_hue_color_correction.h"
#include "engine/storyboard/nv_storyboard_instance_context.h"
#include "engine/storyboard/nv_storyboard_wrapping.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/support/gl_test_environment.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QXmlStreamReader>

#include <cmath>

using namespace vantrel::test;

namespace {

// --- host model of the hue colour correction ------------------------------------------------------

struct SHueParams
{
    // The defaults change nothing: zero gains, unit RGB gain, zero offset, and regions open over
    // the whole wheel and the full saturation range. Each region holds four bounds in the order
    // soft left, hard left, hard right, soft right. Hue is in degrees, saturation in percent.
    double hueGain = 0, saturationGain = 0, valueGain = 0;
    double rgbGain[3] = {1, 1, 1}, rgbOffset[3] = {0, 0, 0};
    double hue[4] = {-180, -180, 180, 180};
    double sat[4] = {0, 0, 100, 100};
};

// A trapezoid over the four bounds: 0 at r[0], rising to 1 at r[1], flat to r[2], back to 0 at
// r[3]. With {0, 30, 90, 120}, s = 15 gives 0.5 and s = 105 gives 0.5 again.
double RegionWeight(double s, const double r[4])
{
    // The 0.001 floor keeps a hard edge, where both bounds coincide, from dividing by zero.
    const double left = std::clamp((s - r[0]) / std::max(r[1] - r[0], 0.001), 0.0, 1.0);
    const double right = 1 - std::clamp((s - r[2]) / std::max(r[3] - r[2], 0.001), 0.0, 1.0);
    // On a hard left edge the ramp above yields 0 at the bound itself, so a value exactly there is
    // lifted to 1. Without this, grey (s = 0) would fall out of the default saturation region {0,
    // 0, 1, 1}.
    const double sharp = ((s == r[0] && s == r[1]) || (s == r[2] && s == r[3])) ? 1 : 0;
    return std::max(std::min(left, right), sharp);
}

double Mod360(double x)
{
    // Flooring, unlike fmod, brings negative angles into 0 to 360 as well: -30 becomes -30 + 360 =
    // 330.
    return x - 360 * std::floor(x / 360);
}

// The weight of a straight colour; `weightImage` follows the weight program (grey gets 0.5, the
// saturation through smoothstep).
double HueWeight(const SHueParams& p, double R, double G, double B, bool weightImage)
{
    // Chroma is built from channel differences, so grey gives exactly U = V = 0 and therefore zero
    // saturation.
    const double U = -0.09991 * (R - B) - 0.33609 * (G - B);
    const double V = 0.615 * (R - G) + 0.05639 * (G - B);
    // This is chroma length, not HSV saturation, and the percent bounds are measured against it:
    // pure red has length 0.623, which divided by 0.75387 is about 0.83.
    double s = std::sqrt(U * U + V * V);
    if (weightImage) {
        // The smoothed curve moves values between the ends: the 0.83 of pure red becomes about
        // 0.92. A saturation bound therefore cuts at a different colour here than in the one-pass
        // formula.
        const double t = std::clamp(s / 0.75387, 0.0, 1.0);
        s = t * t * (3 - 2 * t);
    } else {
        s /= 0.75387;
    }
    const double satRegion[4] = {p.sat[0] / 100, p.sat[1] / 100, p.sat[2] / 100, p.sat[3] / 100};
    const double satWeight = RegionWeight(s, satRegion);
    // Grey has to leave before the hue is computed, because atan2(0, 0) gives 0 and grey would be
    // weighed as if it were red.
    if (weightImage && R == G && G == B)
        return satWeight * 0.5;
    // Projects the colour on the hue plane, with red at 0 degrees, green (-0.5, 0.866) at 120 and
    // blue (-0.5, -0.866) at -120.
    const double a = 0.5 * (2 * R - G - B), b = 0.866 * (G - B);
    // Angles are measured from the soft left bound so that a region across 0 degrees stays in
    // ascending order. For -30 to 30 the bounds become {0, 0, 60, 60}; red lands on 30, inside,
    // and blue on 270, outside.
    const double hue = Mod360(std::atan2(b, a) * 180 / M_PI - p.hue[0]);
    double region[4];
    for (int i = 0; i < 4; ++i)
        region[i] = Mod360(p.hue[i] - p.hue[0]);
    // A full turn wraps to 0, so -180 to 180 would shrink to a single point; it is opened to 360
    // again. Four equal bounds take the same branch, and so select the whole wheel rather than one
    // hue.
    if (region[2] == 0 && region[3] == 0)
        region[2] = region[3] = 360;
    // In the one-pass formula a colour without hue is weighed by saturation alone, so RGB gains
    // and offsets still reach grey even when the hue region excludes 0 degrees.
    const double undefinedHue = (a == 0 && b == 0 && !weightImage) ? 1 : 0;
    return satWeight * std::max(RegionWeight(hue, region), undefinedHue);
}

// Applies the settings in a fixed order: hue turn and saturation on the chroma, then the value
// pull, then RGB gain and offset. Changing the order changes the result. The weight scales every
// step on its own instead of mixing the final colour with the input.
SRgba Correct(const SHueParams& p, const SRgba& in, double weight)
{
    // The colour is divided by alpha for the arithmetic and multiplied by it again at the end. The
    // 0.001 floor avoids a division by zero, and a fully transparent pixel ends with zero colour.
    const double alpha = in.a;
    const double R = in.r / std::max(alpha, 0.001), G = in.g / std::max(alpha, 0.001), B = in.b / std::max(alpha, 0.001);
    const double Y = 0.2126 * R + 0.7152 * G + 0.0722 * B;
    double U = -0.09991 * (R - B) - 0.33609 * (G - B);
    double V = 0.615 * (R - G) + 0.05639 * (G - B);
    // A partial weight turns by a partial angle: weight 0.5 with a gain of 90 degrees turns by 45.
    const double theta = weight * p.hueGain * M_PI / 180;
    const double u2 = std::cos(theta) * U - std::sin(theta) * V, v2 = std::sin(theta) * U + std::cos(theta) * V;
    U = u2 * (1 + weight * p.saturationGain / 100);
    V = v2 * (1 + weight * p.saturationGain / 100);
    double rgb[3] = {Y + 1.28033 * V, Y - 0.21482 * U - 0.38059 * V, Y + 2.12798 * U};
    // A positive gain pulls each channel towards 1, a negative one towards 0. At 30 percent a
    // channel of 0.2 becomes 0.2 + 0.8 * 0.3 = 0.44; at -50 percent it is halved.
    const double g = weight * p.valueGain / 100;
    for (double& c : rgb)
        c += ((g >= 0 ? 1.0 : 0.0) - c) * std::fabs(g);
    // Mixes in gain and offset by the weight: a channel of 0.8 with gain 0.5, no offset and weight
    // 0.5 becomes 0.8 - 0.4 * 0.5 = 0.6. The result is not clamped here, since half-float frames
    // can hold values outside 0 to 1.
    for (int i = 0; i < 3; ++i)
        rgb[i] += ((p.rgbGain[i] * rgb[i] + p.rgbOffset[i]) - rgb[i]) * weight;
    return SRgba{rgb[0] * alpha, rgb[1] * alpha, rgb[2] * alpha, alpha};
}

// What an 8-bit target stores of a value.
SPicture Clamped(SPicture p)
{
    for (SRgba& px : p.px)
        for (int i = 0; i < 4; ++i)
            px[i] = std::clamp(px[i], 0.0, 1.0);
    return p;
}

SRgba FromHsv(double hueDegrees, double s, double v)
{
    const QColor c = QColor::fromHsvF(Mod360(hueDegrees) / 360, s, v);
    return SRgba{c.redF(), c.greenF(), c.blueF(), 1};
}

// A hue wheel: column x at hue 10x + 5 degrees (no column on a region bound of the tests), rows at saturation 1, 0.6, 0.3 and one grey row.
SPicture HueWheel()
{
    SPicture p = Solid(36, 4, {});
    for (int x = 0; x < 36; ++x) {
        p.at(x, 0) = FromHsv(10 * x + 5, 1, 1);
        p.at(x, 1) = FromHsv(10 * x + 5, 0.6, 0.9);
        p.at(x, 2) = FromHsv(10 * x + 5, 0.3, 0.8);
        // The grey ramp from black to white exercises the path for colours without a hue.
        p.at(x, 3) = SRgba{x / 35.0, x / 35.0, x / 35.0, 1};
    }
    return Quantised(p);
}

class FilterProgramsGlTest : public ::testing::Test
{
protected:
    void SetUp() override { m_variables = new CNvExpressionVarCtx; }
    void TearDown() override
    {
        // The contexts were built on raw pointers to the elements and the variables, so they go
        // first, then the elements, and the variables last.
        m_contexts.clear();
        m_elements.clear();
        m_variables->Release();
        // The hidden feature outlives a single test object, so it is restored here even if a test
        // left early on a failed assertion.
        NvHideContextFeatureForTests(14, false);
    }

    // Builds an effect element from XML and a context on top of it. The fixture owns both, so the
    // returned pointer stays valid until TearDown, also when more contexts are added. Names and
    // values enter the XML unescaped and must not contain markup characters or quotes.
    CNvStoryboardEffectInstanceContext* Context(const QString& name,
                                                const std::vector<std::pair<QString, QString>>& params)
    {
        QString xml = QString("<effect name=\"%1\">").arg(name);
        for (const auto& p : params)
            xml += QString("<param name=\"%1\" value=\"%2\"/>").arg(p.first, p.second);
        xml += "</effect>";
        QXmlStreamReader reader(xml);
        // The parser is handed a reader standing on the effect's start tag. atEnd() also turns
        // true on an XML error, so malformed input ends the loop.
        while (!reader.atEnd() && !(reader.isStartElement() && reader.name() == QLatin1String("effect")))
            reader.readNext();
        auto* element = new CNvStoryboardEffectElement(m_parse.Catalog());
        element->ParseStoryboardEffectElement(&reader, 0);
        m_elements.emplace_back(element);
        m_contexts.emplace_back(new CNvStoryboardEffectInstanceContext(element, nullptr, m_variables));
        return m_contexts.back().get();
    }

    // Renders the filter from a frame of the picture into a new frame of the same geometry.
    SPicture Run(CZebContext* c, CFakeResourceManager* m, CNvStoryboardBaseFilter* filter,
                 CNvStoryboardEffectInstanceContext* context, const SPicture& picture, int32_t format, bool bottomUp,
                 bool* rendered = nullptr)
    {
        auto input = UploadedGpuFrame(m, c, picture, format, bottomUp);
        auto output = GpuFrame(m, format, SizedGeometry(picture.width, picture.height));
        // The output is filled beforehand so that pixels the filter leaves untouched do not pass
        // for drawn ones.
        FillSentinel(c, output.Get());
        // Without a `rendered` pointer a failed render fails the test; with one, the caller
        // decides. The output is read back in both cases.
        const bool ok = filter->RenderChecked(context, 0, 1, input.Get(), output.Get());
        if (rendered)
            *rendered = ok;
        else
            EXPECT_TRUE(ok);
        return ReadBack(c, output.Get());
    }

    // Supplies the catalogue that the elements and filters take their types from. Being declared
    // first, it is destroyed after the other members.
    CNvStoryboardParseContext m_parse;
    CNvExpressionVarCtx* m_variables = nullptr;
    std::vector<std::unique_ptr<CNvStoryboardEffectElement>> m_elements;
    std::vector<std::unique_ptr<CNvStoryboardEffectInstanceContext>> m_contexts;
};

// A frame format, its row order and the largest accepted error per value. The tests also read
// bottomUp as "half float", so the two must stay paired in the table below.
struct SFormatCase
{
    int32_t format;
    bool bottomUp;
    double tolerance;
};
const SFormatCase kFormats[] = {{NV_PIXFMT_GPU_RGBA8, false, 2.5 / 255}, {NV_PIXFMT_GPU_RGBA16F, true, 0.004}};

// Compares the one-pass path with the host model over the whole wheel, then checks directly that
// colours outside the region stay put.
TEST_F(FilterProgramsGlTest, HueCorrectionTurnsOnlyTheRegionsHues)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        {
            CNvStoryboardHueColorCorrection filter(m_parse.Catalog()->FindType("hueColorCorrection"), manager.Get());
            ASSERT_TRUE(filter.InitRenderer(nullptr));
            const SPicture wheel = HueWheel();
            struct SCase
            {
                const char* what;
                std::vector<std::pair<QString, QString>> params;
                SHueParams host;
            };
            // Soft and hard bounds coincide, which gives the region hard edges at -30 and 30
            // degrees.
            SHueParams reds;
            reds.hueGain = 90;
            reds.hue[0] = reds.hue[1] = -30;
            reds.hue[2] = reds.hue[3] = 30;
            // Keeps the 90 degree turn and the hard bounds but adds 30 degree ramps. The column at
            // hue 45 gets weight (60 - 45) / 30 = 0.5, so it turns by 45 degrees and its chroma is
            // scaled by 0.8.
            SHueParams soft = reds;
            soft.hue[0] = -60;
            soft.hue[3] = 60;
            soft.saturationGain = -40;
            soft.valueGain = 30;
            soft.rgbGain[0] = 0.5;
            soft.rgbOffset[2] = 0.1;
            // Four equal bounds collapse to zero width, which HueWeight widens to the whole wheel,
            // so every column is expected to gain saturation.
            SHueParams point;
            point.hue[0] = point.hue[1] = point.hue[2] = point.hue[3] = 40;
            point.saturationGain = 50;
            // Every case states its settings twice, as filter parameters and as host values, and
            // the two must be kept in step. Parameters left out, such as the saturation bounds,
            // rely on the filter's defaults agreeing with those of SHueParams.
            const std::vector<SCase> cases = {
                {"reds by 90", {{"hueGain", "90"}, {"softLeft", "-30"}, {"hardLeft", "-30"}, {"hardRight", "30"},
                                {"softRight", "30"}}, reds},
                {"soft edges and gains",
                 {{"hueGain", "90"}, {"softLeft", "-60"}, {"hardLeft", "-30"}, {"hardRight", "30"},
                  {"softRight", "60"}, {"saturationGain", "-40"}, {"valueGain", "30"}, {"rGain", "0.5"},
                  {"bOffset", "0.1"}},
                 soft},
                {"one hue covers all", {{"softLeft", "40"}, {"hardLeft", "40"}, {"hardRight", "40"},
                                        {"softRight", "40"}, {"saturationGain", "50"}}, point},
            };
            for (const SFormatCase& f : kFormats)
                for (const SCase& k : cases) {
                    SCOPED_TRACE(std::string(k.what) + (f.bottomUp ? " half float" : " 8-bit"));
                    CNvStoryboardEffectInstanceContext* context = Context("hueColorCorrection", k.params);
                    EXPECT_FALSE(filter.IsIdentity(context, SNvStoryboardFilterRenderInfo(), nullptr));
                    // One filter serves all the cases and its counter runs on, so only the
                    // difference across a render counts.
                    const int before = filter.PassesDrawn();
                    const SPicture got = Run(c, manager.Get(), &filter, context, wheel, f.format, f.bottomUp);
                    EXPECT_EQ(filter.PassesDrawn() - before, 1);
                    SPicture want = wheel;
                    for (int y = 0; y < wheel.height; ++y)
                        for (int x = 0; x < wheel.width; ++x) {
                            const SRgba& in = wheel.at(x, y);
                            want.at(x, y) = Correct(k.host, in, HueWeight(k.host, in.r, in.g, in.b, false));
                        }
                    // Only the 8-bit target cuts values to 0 to 1; the half-float comparison keeps
                    // the overshoot that turned or more saturated colours produce.
                    if (!f.bottomUp)
                        want = Clamped(want);
                    EXPECT_EQ(ComparePictureValues(got, want, f.tolerance, k.what), 0);
                }
            // Reds turn (towards yellow-green), the rest of the wheel stays.
            CNvStoryboardEffectInstanceContext* context = Context("hueColorCorrection", cases[0].params);
            const SPicture got = Run(c, manager.Get(), &filter, context, wheel, NV_PIXFMT_GPU_RGBA8, false);
            // Column 0 has hue 5. Turned by 90 degrees, its colour of about (1, 0.08, 0) comes out
            // near red 0.11 and green 0.44, well past both limits.
            EXPECT_LT(got.at(0, 0).r, 0.8);
            EXPECT_GT(got.at(0, 0).g, wheel.at(0, 0).g + 0.25);
            // Columns 5 to 31 are hues 55 to 315, clear of the region's edges at 30 and 330. The
            // limit is on the sum over three channels, about one 8-bit step each.
            for (int x = 5; x <= 31; ++x)
                EXPECT_LT(std::fabs(got.at(x, 0).r - wheel.at(x, 0).r) + std::fabs(got.at(x, 0).g - wheel.at(x, 0).g) +
                              std::fabs(got.at(x, 0).b - wheel.at(x, 0).b),
                          3.0 / 255)
                    << x;
            filter.CleanupRenderer();
        }
        // The inner block has ended by now, so the filter and its frames are gone before the
        // allocator shuts down.
        manager->gpuAllocator->Shutdown();
    });
}

TEST_F(FilterProgramsGlTest, HueCorrectionDarkensThroughASmoothedWeightInFourPasses)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        {
            CNvStoryboardHueColorCorrection filter(m_parse.Catalog()->FindType("hueColorCorrection"), manager.Get());
            ASSERT_TRUE(filter.InitRenderer(nullptr));
            // Red on the left, blue on the right, grey at the bottom rows.
            SPicture halves = Solid(48, 24, {});
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 48; ++x)
                    halves.at(x, y) = y >= 20 ? SRgba{0.5, 0.5, 0.5, 1} : x < 24 ? SRgba{1, 0, 0, 1} : SRgba{0, 0, 1, 1};
            halves = Quantised(halves);
            SHueParams host;
            // The negative value gain is what leads to the four passes; the cases with a positive
            // or zero value gain are expected to draw one.
            host.valueGain = -50;
            host.hue[0] = host.hue[1] = -30;
            host.hue[2] = host.hue[3] = 30;
            const std::vector<std::pair<QString, QString>> params = {
                {"valueGain", "-50"}, {"softLeft", "-30"}, {"hardLeft", "-30"}, {"hardRight", "30"}, {"softRight", "30"}};
            for (const SFormatCase& f : kFormats) {
                SCOPED_TRACE(f.bottomUp ? "half float" : "8-bit");
                CNvStoryboardEffectInstanceContext* context = Context("hueColorCorrection", params);
                const int before = filter.PassesDrawn();
                const SPicture got = Run(c, manager.Get(), &filter, context, halves, f.format, f.bottomUp);
                // The host repeats the four steps below: weight image, horizontal mean, vertical
                // mean, and the correction with the smoothed weight.
                EXPECT_EQ(filter.PassesDrawn() - before, 4);
                // The weight image smoothed by two sparse five-tap means (nearest, clamped, 4 texels apart).
                std::vector<double> w(size_t(48 * 24)), h(w.size()), s(w.size());
                // Clamping the coordinates repeats the border texel: at x = 1 the tap at -7 reads
                // column 0.
                const auto at = [](std::vector<double>& v, int x, int y) -> double& {
                    return v[size_t(std::clamp(y, 0, 23) * 48 + std::clamp(x, 0, 47))];
                };
                // With 8-bit frames each intermediate image is rounded to steps of 1/255 before
                // the next step reads it, so rounding only at the end would give other numbers.
                const auto q = [&](double v) { return f.bottomUp ? v : std::round(v * 255) / 255; };
                for (int y = 0; y < 24; ++y)
                    for (int x = 0; x < 48; ++x) {
                        const SRgba& px = halves.at(x, y);
                        at(w, x, y) = q(HueWeight(host, px.r, px.g, px.b, true));
                    }
                for (int y = 0; y < 24; ++y)
                    for (int x = 0; x < 48; ++x) {
                        double sum = 0;
                        for (int k = -2; k <= 2; ++k)
                            sum += at(w, x + 4 * k, y);
                        at(h, x, y) = q(sum / 5);
                    }
                // The vertical mean reads up to 8 rows below its own, so it needs the horizontal
                // image complete and cannot share the loop above.
                for (int y = 0; y < 24; ++y)
                    for (int x = 0; x < 48; ++x) {
                        double sum = 0;
                        for (int k = -2; k <= 2; ++k)
                            sum += at(h, x, y + 4 * k);
                        at(s, x, y) = q(sum / 5);
                    }
                SPicture want = halves;
                // Only the weight is smoothed; the colour still comes from the sharp source pixel.
                for (int y = 0; y < 24; ++y)
                    for (int x = 0; x < 48; ++x)
                        want.at(x, y) = Correct(host, halves.at(x, y), at(s, x, y));
                if (!f.bottomUp)
                    want = Clamped(want);
                EXPECT_EQ(ComparePictureValues(got, want, f.tolerance + 1.0 / 255, "darkened"), 0);
                // Deep inside the red the pull to black is full; at the border it fades out.
                EXPECT_NEAR(got.at(4, 4).r, 0.5, 0.01);
                // At column 23 the taps are 15, 19, 23, 27 and 31, three red and two blue, so the
                // weight is 0.6 and red falls to 1 - 0.6 * 0.5 = 0.7. At column 4 all taps are
                // red, which gives 0.5; at column 40 all are blue and nothing changes.
                EXPECT_GT(got.at(23, 4).r, got.at(4, 4).r + 0.1);
                EXPECT_NEAR(got.at(40, 4).b, 1.0, 0.01);
            }
            // A value gain of zero with a hue change takes the one pass.
            const int before = filter.PassesDrawn();
            Run(c, manager.Get(), &filter, Context("hueColorCorrection", {{"valueGain", "0"}, {"hueGain", "10"}}), halves,
                NV_PIXFMT_GPU_RGBA8, false);
            EXPECT_EQ(filter.PassesDrawn() - before, 1);
            // A pass that cannot draw fails the render instead of handing on an undrawn frame.
            filter.CleanupRenderer();
            // The shader is hidden between cleanup and a new initialisation. InitRenderer is still
            // expected to succeed, so the missing program shows only in the result of the render.
            NvHideShaderForTests(":/shaders/HueColorCorrection.frag.kvc");
            ASSERT_TRUE(filter.InitRenderer(nullptr));
            bool rendered = true;
            Run(c, manager.Get(), &filter, Context("hueColorCorrection", {{"hueGain", "10"}}), halves,
                NV_PIXFMT_GPU_RGBA8, false, &rendered);
            EXPECT_FALSE(rendered);
            NvHideShaderForTests(QString());
            filter.CleanupRenderer();
        }
        manager->gpuAllocator->Shutdown();
    });
}

TEST_F(FilterProgramsGlTest, HueCorrectionIdentityOnlyForSettingsThatChangeNothing)
{
    struct SCase
    {
        std::vector<std::pair<QString, QString>> params;
        bool identity;
    };
    // Region bounds alone leave the picture as it is, because the weight only scales gains and
    // offsets that are neutral. The small gains show that a tolerance applies: 0.0005 counts as no
    // hue change, 0.01 does not.
    const SCase cases[] = {
        {{}, true},
        {{{"softLeft", "10"}, {"hardRight", "20"}}, true},
        {{{"hueGain", "0.0005"}}, true},
        {{{"hueGain", "0.01"}}, false},
        {{{"valueGain", "-0.0001"}}, true},
        {{{"valueGain", "-0.01"}}, false},
        {{{"gGain", "1.5"}}, false},
        {{{"rOffset", "0.2"}}, false},
    };
    // IsIdentity looks at settings only, so the filter works here without an effect manager or a
    // render thread.
    CNvStoryboardHueColorCorrection filter(m_parse.Catalog()->FindType("hueColorCorrection"), nullptr);
    for (const SCase& k : cases)
        EXPECT_EQ(filter.IsIdentity(Context("hueColorCorrection", k.params), SNvStoryboardFilterRenderInfo(), nullptr),
                  k.identity);
}

// Left half red, right half blue.
SPicture RedBlue(int w, int h)
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.at(x, y) = x < w / 2 ? SRgba{1, 0, 0, 1} : SRgba{0, 0, 1, 1};
    return Quantised(p);
}

// The colour of each quarter of row `y`, sampled in the quarter's middle.
std::string Quarters(const SPicture& p, int y)
{
    // For a width of 64 the samples are columns 8, 24, 40 and 56. A blended or wrong colour gives
    // '?', which matches no expected string.
    std::string out;
    for (int q = 0; q < 4; ++q) {
        const SRgba& px = p.at(p.width * q / 4 + p.width / 8, y);
        out += px.r > 0.9 && px.b < 0.1 ? 'R' : px.b > 0.9 && px.r < 0.1 ? 'B' : '?';
    }
    return out;
}

TEST_F(FilterProgramsGlTest, WrappingFillsByRepeatMirrorOrClamp)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        {
            const SPicture picture = RedBlue(64, 16);
            struct SCase
            {
                std::vector<std::pair<QString, QString>> params;
                bool hideCapability;
                const char* want;
            };
            // Scaling by 0.5 about the centre puts the four samples near -0.23, 0.27, 0.77 and
            // 1.27 of the picture. Repeating wraps them to B, R, B, R; mirroring and clamping both
            // give RRBB here. The hidden capability and the capitalised "Repeat" are likewise
            // expected not to repeat, and a zero scale leaves the picture as it was.
            const SCase cases[] = {
                {{{"scaleX", "0.5"}, {"wrapMode", "repeat"}}, false, "BRBR"},
                {{{"scaleX", "0.5"}, {"wrapMode", "repeat"}}, true, "RRBB"},
                {{{"scaleX", "0.5"}, {"wrapMode", "mirroredRepeat"}}, false, "RRBB"},
                {{{"scaleX", "0.5"}, {"wrapMode", "Repeat"}}, false, "RRBB"},
                {{{"transX", "0.25"}, {"wrapMode", "repeat"}}, false, "BRRB"},
                {{{"transX", "1"}, {"wrapMode", "repeat"}}, false, "RRBB"},
                {{{"transX", "0.25"}}, false, "RRRB"},
                {{{"rotationZ", "180"}}, false, "BBRR"},
                {{{"scaleX", "-1"}}, false, "BBRR"},
                {{{"scaleX", "0"}}, false, "RRBB"},
                {{{"scaleX", "0.5"}, {"anchorX", "0"}, {"wrapMode", "repeat"}}, false, "RBRB"},
            };
            for (const SFormatCase& f : kFormats)
                for (const SCase& k : cases) {
                    SCOPED_TRACE(std::string(k.want) + (k.hideCapability ? " without capability" : "") +
                                 (f.bottomUp ? " half float" : " 8-bit") + " " + k.params[0].first.toStdString());
                    // Set before the filter is created and initialised, so that either step
                    // already meets the changed capability. Each case uses a fresh filter for the
                    // same reason.
                    NvHideContextFeatureForTests(14, k.hideCapability);
                    CNvStoryboardWrapping filter(m_parse.Catalog()->FindType("wrapping"), manager.Get());
                    ASSERT_TRUE(filter.InitRenderer(nullptr));
                    const SPicture got =
                        Run(c, manager.Get(), &filter, Context("wrapping", k.params), picture, f.format, f.bottomUp);
                    EXPECT_EQ(Quarters(got, 8), k.want);
                    filter.CleanupRenderer();
                }
            NvHideContextFeatureForTests(14, false);

            // Rotation turns a top/bottom split a quarter turn counter-clockwise: top red, bottom blue
            // become left blue... checked against the host mapping of each pixel centre.
            SPicture split = Solid(32, 32, {});
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                    split.at(x, y) = y < 16 ? SRgba{1, 0, 0, 1} : SRgba{0, 0, 1, 1};
            CNvStoryboardWrapping filter(m_parse.Catalog()->FindType("wrapping"), manager.Get());
            ASSERT_TRUE(filter.InitRenderer(nullptr));
            // Running both row orders matters for rotation: a turn computed without regard to a
            // bottom-up frame would go clockwise and swap the two colours.
            for (const SFormatCase& f : kFormats) {
                const SPicture got = Run(c, manager.Get(), &filter, Context("wrapping", {{"rotationZ", "90"}}),
                                         Quantised(split), f.format, f.bottomUp);
                // The top (red) half turned counter-clockwise lies on the left.
                EXPECT_GT(got.at(4, 16).r, 0.9);
                EXPECT_GT(got.at(27, 16).b, 0.9);
            }
            filter.CleanupRenderer();
        }
        manager->gpuAllocator->Shutdown();
    });
}

TEST_F(FilterProgramsGlTest, WrappingIdentityAndCoordinates)
{
    struct SCase
    {
        std::vector<std::pair<QString, QString>> params;
        bool identity;
    };
    // An anchor or wrap mode moves nothing by itself. A whole-frame shift with repeat and a zero
    // scale do reproduce the picture, yet both are expected to report a change, as the decision
    // rests on the settings and not on the drawn result.
    const SCase cases[] = {
        {{}, true},
        {{{"rotationZ", "0.0005"}}, true},
        {{{"anchorX", "0.2"}, {"wrapMode", "repeat"}}, true},
        {{{"transX", "1"}, {"wrapMode", "repeat"}}, false},
        {{{"scaleX", "0"}}, false},
        {{{"scaleY", "1.01"}}, false},
    };
    CNvStoryboardWrapping filter(m_parse.Catalog()->FindType("wrapping"), nullptr);
    for (const SCase& k : cases)
        EXPECT_EQ(filter.IsIdentity(Context("wrapping", k.params), SNvStoryboardFilterRenderInfo(), nullptr),
                  k.identity);
    EXPECT_FALSE(filter.InitRenderer(nullptr)); // no render context on this thread

    // Four corners as x, y pairs: the two left ones, then the two right ones. The boolean argument
    // swaps the y values within each pair of corners.
    float coords[8];
    NvWrappingTextureCoordinates(2, 0.5f, 0.5f, 1, 1, 0, 0, 0, true, coords);
    EXPECT_EQ(std::vector<float>(coords, coords + 8), (std::vector<float>{0, 1, 0, 0, 1, 1, 1, 0}));
    NvWrappingTextureCoordinates(2, 0.5f, 0.5f, 1, 1, 0, 0, 0, false, coords);
    EXPECT_EQ(std::vector<float>(coords, coords + 8), (std::vector<float>{0, 0, 0, 1, 1, 0, 1, 1}));
    // Half width about the centre: the corners reach half a frame beyond each side.
    NvWrappingTextureCoordinates(2, 0.5f, 0.5f, 0.5f, 1, 0, 0, 0, true, coords);
    // The mapping is the inverse of the scale: (0 - 0.5) / 0.5 + 0.5 = -0.5 on the left and (1 -
    // 0.5) / 0.5 + 0.5 = 1.5 on the right.
    EXPECT_FLOAT_EQ(coords[0], -0.5f);
    EXPECT_FLOAT_EQ(coords[4], 1.5f);
    EXPECT_FLOAT_EQ(coords[1], 1.0f);
    // A zero scale has no inverse: the identity.
    NvWrappingTextureCoordinates(2, 0.5f, 0.5f, 0, 1, 0, 0.3f, 0, true, coords);
    // The 0.3 passed along has no effect either: without an inverse the whole transform is
    // dropped, not just the scale.
    EXPECT_EQ(std::vector<float>(coords, coords + 8), (std::vector<float>{0, 1, 0, 0, 1, 1, 1, 0}));
}

TEST_F(FilterProgramsGlTest, ChainsOfTableFiltersOverRealEffects)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        {
            // The owner has no sub-effects: "gaussianBlur" ends the chain before the wrapping runs;
            // "fastBlur" and the catalogue-only "edgeGlow" are skipped.
            CNvComPtr<INvVideoEffect> owner;
            ASSERT_EQ(NvCreateVideoEffect("emptiness", manager.Get(), 1, owner.ReleaseAndGetAddressOf()), NV_NOERROR);
            std::unique_ptr<CNvStoryboardFilterManager> filters(
                CNvStoryboardFilterManager::Create(owner.Get(), m_parse.Catalog(), manager.Get()));
            ASSERT_NE(filters->FindFilter("wrapping"), nullptr);
            ASSERT_NE(filters->FindFilter("hueColorCorrection"), nullptr);
            CNvStoryboardInstanceContextCache cache(0, nullptr, m_variables);
            // Parses an element as Context does but makes no context, since ApplyFilters is given
            // the cache for that. The fixture keeps the elements, so they outlive the cache.
            const auto element = [&](const QString& xml) {
                QXmlStreamReader reader(xml);
                while (!reader.atEnd() && !(reader.isStartElement() && reader.name() == QLatin1String("effect")))
                    reader.readNext();
                auto* e = new CNvStoryboardEffectElement(m_parse.Catalog());
                e->ParseStoryboardEffectElement(&reader, 0);
                m_elements.emplace_back(e);
                return e;
            };
            auto* wrap = element("<effect name=\"wrapping\"><param name=\"transX\" value=\"0.5\"/>"
                                 "<param name=\"wrapMode\" value=\"repeat\"/></effect>");
            auto* fast = element("<effect name=\"fastBlur\"><param name=\"radius\" value=\"9\"/></effect>");
            auto* glow = element("<effect name=\"edgeGlow\"/>");
            auto* gauss = element("<effect name=\"gaussianBlur\"><param name=\"radius\" value=\"9\"/></effect>");
            auto input = UploadedGpuFrame(manager.Get(), c, RedBlue(64, 16), NV_PIXFMT_GPU_RGBA8, false);
            // The rectangle is the 64 by 16 frame centred on the origin with y pointing up. Adopt
            // takes over the reference that ApplyFilters hands out through the pointer.
            const auto run = [&](const CNvList<CNvStoryboardEffectElement*>& list) {
                INvVideoFrame* out = nullptr;
                filters->ApplyFilters(list, &cache, 0, 1, QString(), input.Get(), CNvRectF(-32, 8, 32, -8), &out);
                return CNvComPtr<INvVideoFrame>::Adopt(out);
            };
            // Half a frame of shift with repeat turns RRBB into BBRR, so this result shows that
            // the wrapping ran after the two skipped filters.
            auto out = run({fast, glow, wrap});
            ASSERT_NE(out.Get(), input.Get());
            EXPECT_EQ(Quarters(ReadBack(c, out.Get()), 8), "BBRR");
            // A second wrap would shift by another half and bring back RRBB, so BBRR shows that
            // the chain stopped at the blur.
            auto ended = run({wrap, gauss, wrap});
            EXPECT_EQ(Quarters(ReadBack(c, ended.Get()), 8), "BBRR"); // the first wrap's frame stands
            // Cached contexts, filter manager and owner are released in this order, the owner
            // after the manager created on it, and all of them before the allocator shuts down.
            cache.Clear();
            filters.reset();
            owner.Reset();
        }
        manager->gpuAllocator->Shutdown();
    });
}

} // namespace
