// The stylising looks (chromatic aberration, static frame, texture style, noise, signal generator,
// glitter, texture warp) on real GL against double-precision host computations, in both storage
// orders of their inputs and textures, with the hostile settings and the failures they can meet.

#include "engine/effects/nv_chromatic_aberration.h"
#include "engine/effects/nv_glitter.h"
#include "engine/effects/nv_noise.h"
#include "engine/effects/nv_signal_generator.h"
#include "engine/effects/nv_static_frame.h"
#include "engine/effects/nv_texture_style.h"
#include "engine/render/opengl/zeb_ogl_context.h"
#include "tests/engine/effects/looks_test_support.h"
#include "tests/support/caf_file_writer.h"
#include "tests/support/test_environment.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <limits>

using namespace vantrel::test;

namespace {

// Converting this to double keeps it a NaN, so the same constant serves the float and the double
// settings.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The rig with the registry's sub-effect lookup in place (the blur and the bilateral filter are
// made by name) and a manager that uploads image files and downloads maps; the copier goes with
// the rig so that no GL resource outlives the test.
struct SLookRig : SDetailRig
{
    template <class Factory>
    SLookRig(CZebContext* c, Factory create, const char* name, const char* subEffect = nullptr)
        : SDetailRig(Registered(c), create, name)
    {
        // Gives the manager what it needs to download maps; the glitter needs this to read its
        // highlight map on the host.
        EquipForDownload(*this);
        // The video processor attaches the sub-effects a descriptor names; here the rig does.
        if (subEffect) {
            // Created through the registry under the name the effect looks it up by. Tests that
            // want the failure without a sub-effect leave the last argument out.
            CNvComPtr<INvVideoEffect> sub;
            EXPECT_EQ(NvCreateVideoEffect(subEffect, manager.Get(), true, sub.ReleaseAndGetAddressOf()), NV_NOERROR);
            effect->SetNamedObject(subEffect, sub.Get());
        }
    }
    ~SLookRig()
    {
        // This runs before the base class lets go of its members, so the effect and then the
        // copier are released while the rig's manager still exists. Reversing the order would
        // leave the effect alive without its copier.
        effect.Reset();
        manager->hostGpuCopier.Reset();
    }
    static CZebContext* Registered(CZebContext* c)
    {
        // Returns the context unchanged. The call sits in the base class's argument list so that
        // the registry is filled before the base constructor runs.
        NvRegisterBuiltinVideoEffects();
        return c;
    }
};

// ---------------------------------------------------------------------------------------------------
// Chromatic aberration

struct SAberration
{
    // Rows are red, green and blue; each holds an x and a y shift as fractions of the picture's
    // width and height, so 0.05 in a 40-pixel picture is 2 pixels.
    float shift[3][2] = {{0, 0}, {0, 0}, {0, 0}};
    const char* blending = "";
    const char* variation = "";
    const char* wrap = "clamp";
    double blur = 0;
    bool grey = false;
};

SettingsFill Aberration(const SAberration& a)
{
    // Captures by value, because the rig applies the filler to the settings after the caller's
    // temporary may be gone.
    return [=](INvEffectSettings* s) {
        // The shift parameters of the three channels are 100 apart, which lets the loop derive
        // green and blue from red.
        for (int ch = 0; ch < 3; ++ch)
            s->SetPosition2DParam(NV_CHROMATIC_ABERRATION_PARAM_R_SHIFT + 100 * ch, a.shift[ch][0], a.shift[ch][1]);
        s->SetStringParam(NV_CHROMATIC_ABERRATION_PARAM_BLENDING_MODE, QString::fromLatin1(a.blending));
        s->SetStringParam(NV_CHROMATIC_ABERRATION_PARAM_VARIATION_MODE, QString::fromLatin1(a.variation));
        s->SetStringParam(NV_CHROMATIC_ABERRATION_PARAM_WRAP_MODE, QString::fromLatin1(a.wrap));
        s->SetFloatParam(NV_CHROMATIC_ABERRATION_PARAM_BLUR_RADIUS, a.blur);
        s->SetBoolParam(NV_CHROMATIC_ABERRATION_PARAM_GRAYSCALE, a.grey);
    };
}

int Keyword(const char* text, std::initializer_list<const char*> words)
{
    // The position counts from 1 and the case of letters is ignored: "MIRROR" among clamp, repeat
    // and mirror gives 3, while "anything" gives 0, which callers treat as the default.
    int i = 1;
    for (const char* w : words) {
        if (QString::fromLatin1(text).compare(QLatin1String(w), Qt::CaseInsensitive) == 0)
            return i;
        ++i;
    }
    return 0;
}

// The shift's weight at a clip-space point: 1 evenly; the diffuse fan's max(|x|, |y|); the
// increment ramp from 0 at the corner against the shift to 2 at the corner along it.
double ShiftWeight(int mode, const float shift[2], double x, double y)
{
    if (mode == 3)
        return std::max(std::abs(x), std::abs(y));
    if (mode != 1 && mode != 2)
        return 1;
    // Decrement is the increment ramp with the shift turned round, so both modes share the code
    // below.
    double s[2] = {shift[0], shift[1]};
    if (mode == 2)
        s[0] = -s[0], s[1] = -s[1];
    // A shift too short to have a direction falls back to (1, 0); dividing by its length would
    // give infinities or NaN. The choice hardly matters, as the weight is later multiplied by that
    // same tiny shift.
    const double l = std::hypot(s[0], s[1]);
    const double d[2] = {l > 1e-5 ? s[0] / l : 1, l > 1e-5 ? s[1] / l : 0};
    // hi is the reach of the picture's corner along the shift, so the ramp runs from 0 to 2
    // whatever the direction. For a shift of (0.03, −0.04) the direction is (0.6, −0.8) and hi is
    // 1.4: corner (1, −1) gets 2, corner (−1, 1) gets 0 and the centre 1.
    const double hi = std::abs(d[0]) + std::abs(d[1]);
    return (x * d[0] + y * d[1] + hi) / hi;
}

// A shift's y points up the picture, whatever order the picture's rows are stored in.
SPicture AberrationReference(const SPicture& in, const SAberration& a, bool eightBit)
{
    const int mode = Keyword(a.variation, {"increment", "decrement", "diffuse"});
    const int wrap = Keyword(a.wrap, {"clamp", "repeat", "mirror"});
    // Keyword's numbers are turned into WrapSample's: 0 clamps, 1 repeats, 2 mirrors. An unknown
    // word yields 0 from Keyword and therefore clamps.
    const int address = wrap == 2 ? 1 : wrap == 3 ? 2 : 0;
    SPicture fringes = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const double u = (x + 0.5) / in.width, pv = (y + 0.5) / in.height;
            SRgba s[3];
            for (int ch = 0; ch < 3; ++ch) {
                const double w = ShiftWeight(mode, a.shift[ch], 2 * u - 1, 1 - 2 * pv);
                // Looking up to the left moves the channel to the right; adding to pv, which grows
                // downward, moves it up. The weight is taken at the pixel being written, in clip
                // coordinates with y up.
                s[ch] = WrapSample(in, u - a.shift[ch][0] * w, pv + a.shift[ch][1] * w, address);
            }
            // Each sample keeps its own colour channel and its alpha. The combination below then
            // passes every colour through unchanged, since the other two layers are 0 there, and
            // only the three alphas really merge; if one of them is 1, the result is 1.
            const SRgba r = {s[0].r, 0, 0, s[0].a}, g = {0, s[1].g, 0, s[1].a}, b = {0, 0, s[2].b, s[2].a};
            SRgba out;
            for (int ch = 0; ch < 4; ++ch) {
                const double bg = b[ch] + (1 - b[ch]) * g[ch];
                const double rbg = r[ch] + (1 - r[ch]) * bg;
                // The signed difference to the picture is moved into 0…1 so that an 8-bit frame
                // can hold it: −0.2 is stored as 0.4, and no difference as 0.5.
                out[ch] = (rbg - in.at(x, y)[ch] + 1) / 2;
            }
            fringes.at(x, y) = out;
        }
    // Rounds the fringes as the intermediate frame does. Doubling them again below doubles that
    // rounding too, so leaving it out would make the reference finer than the effect can be.
    fringes = Stored(fringes, eightBit);
    // These two words are compared exactly, capitals included, unlike the variation and wrap modes
    // that go through Keyword. "Lighten" therefore selects no blending.
    const bool lighten = std::string(a.blending) == "lighten", darken = std::string(a.blending) == "darken";
    SPicture out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            SRgba o = in.at(x, y);
            // Only the picture the fringes are added to turns grey; the fringes were computed from
            // the coloured input and keep their colour.
            if (a.grey) {
                const double l = 0.2126 * o.r + 0.7152 * o.g + 0.0722 * o.b;
                o = {l, l, l, o.a};
            }
            SRgba f;
            for (int ch = 0; ch < 4; ++ch) {
                // Undoes the offset and adds the difference back: a stored 0.4 over 0.5 gives −0.2
                // + 0.5 = 0.3. "lighten" then keeps the smaller of picture and sum, "darken" the
                // larger, so here they give 0.3 and 0.5.
                const double v = fringes.at(x, y)[ch] * 2 - 1 + o[ch];
                f[ch] = lighten ? std::min(o[ch], v) : darken ? std::max(o[ch], v) : v;
                // Only 8-bit output cuts the sum to 0…1; half floats keep values beyond it.
                if (eightBit)
                    f[ch] = std::clamp(f[ch], 0.0, 1.0);
            }
            out.at(x, y) = f;
        }
    return out;
}

SAberration Shifted(std::initializer_list<float> r, std::initializer_list<float> g = {0, 0},
                    std::initializer_list<float> b = {0, 0})
{
    SAberration a;
    // Each list must hold exactly an x and a y: one more value would write past the channel's row.
    std::copy(r.begin(), r.end(), a.shift[0]);
    std::copy(g.begin(), g.end(), a.shift[1]);
    std::copy(b.begin(), b.end(), a.shift[2]);
    return a;
}

} // namespace

TEST(ChromaticAberration, IsRegisteredAndOnlyTheShiftsDecideThePassThrough)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLookRig rig(c, NvCreateChromaticAberration, "chromatic aberration", "gaussian blur");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("chromatic aberration", rig.manager.Get(), true,
                                      fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(6, 4));
        // Blur and grey are set but no shift is, so the effect still has nothing to draw and must
        // pass the input through.
        SAberration blurredGrey;
        blurredGrey.blur = 5;
        blurredGrey.grey = true;
        const struct
        {
            SAberration set;
            bool identity;
        } rows[] = {{SAberration(), true},
                    {blurredGrey, true},
                    {Shifted({0.000009f, -0.000009f}, {0, 0.000009f}), true},
                    {Shifted({kNaN, kNaN}), true},
                    {Shifted({std::numeric_limits<float>::infinity(), 0}), true},
                    {Shifted({0, 0}, {0, 0}, {0, 0.0001f}), false},
                    {Shifted({-0.01f, 0}), false}};
        // The rows fix the limits: 0.000009 counts as no shift while 0.0001 does not, one shifted
        // channel is enough to draw, and a NaN or infinite shift is treated as none.
        for (const auto& row : rows) {
            int32_t index = -1;
            EXPECT_EQ(rig.PassThrough(Aberration(row.set), in.Get(), &index), row.identity)
                << row.set.shift[0][0] << " " << row.set.shift[2][1];
            if (row.identity) {
                EXPECT_EQ(index, 0);
            }
        }
    });
}

TEST(ChromaticAberration, ShiftsEachChannelAlongItsRampAndAddsTheFringesBack)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLookRig rig(c, NvCreateChromaticAberration, "chromatic aberration", "gaussian blur");
        const SPicture picture = Smooth(40, 24);
        // Takes the shifts by value, so each row gets its own copy with the modes filled in.
        auto with = [](SAberration a, const char* variation, const char* wrap, const char* blending = "",
                       bool grey = false) {
            a.variation = variation;
            a.wrap = wrap;
            a.blending = blending;
            a.grey = grey;
            return a;
        };
        const SAberration rows[] = {
            with(Shifted({0.05f, 0}), "", "clamp"),
            with(Shifted({0.05f, 0}), "increment", "repeat"),
            with(Shifted({0.05f, 0}), "Decrement", "MIRROR"),
            with(Shifted({0.04f, 0.03f}, {-0.02f, 0.05f}), "DIFFUSE", "anything"),
            with(Shifted({0.03f, -0.04f}, {0, 0}, {-0.05f, 0.02f}), "increment", "repeat"),
            with(Shifted({0.06f, 0}, {0, 0.04f}), "", "clamp", "lighten"),
            with(Shifted({0.06f, 0}, {0, 0.04f}), "", "clamp", "Lighten"), // no blending mode
            with(Shifted({0.06f, 0}, {0, 0.04f}), "", "repeat", "darken", true),
        };
        // The same picture is stored in both row orders and compared with one reference, which has
        // no notion of storage order; an effect that shifted along stored rows would fail one of
        // the two passes.
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (const auto& row : rows) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Aberration(row), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                EXPECT_EQ(CompareMostly(got, AberrationReference(picture, row, true), 3.5 / 255, 8.0 / 255,
                                        0.02, "aberration"),
                          0)
                    << "'" << row.variation << "' '" << row.wrap << "' '" << row.blending << "' bottom-up "
                    << bottomUp;
            }
        }
        // "increment" with a red shift (0.01, 0) shifts red by 0 at the left edge and 0.02 at the right.
        const float corners[4][2] = {{-1, 1}, {-1, -1}, {1, 1}, {1, -1}};
        const float red[2] = {0.01f, 0};
        // The corners come in the order top left, bottom left, top right, bottom right. Modes are
        // numbered as in ShiftWeight, 1 for increment and 2 for decrement.
        float w[4];
        CNvChromaticAberration::CornerIntensities(1, red, corners, w);
        EXPECT_FLOAT_EQ(w[0] * red[0], 0);
        EXPECT_FLOAT_EQ(w[2] * red[0], 0.02f);
        // Decrement turns the ramp round: the left corners weigh 2, so red moves there by 2 · 0.01
        // = 0.02, and the right corners weigh 0.
        CNvChromaticAberration::CornerIntensities(2, red, corners, w);
        EXPECT_FLOAT_EQ(w[0] * red[0], 0.02f);
        EXPECT_FLOAT_EQ(w[3] * red[0], 0);
        // Half floats keep the signed difference in more than 8 bits.
        const SPicture half = Stored(picture, false);
        CNvComPtr<INvVideoFrame> in = rig.Frame(half, NV_PIXFMT_GPU_RGBA16F, true);
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), Aberration(rows[1]), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
        EXPECT_EQ(CompareMostly(got, AberrationReference(half, rows[1], false), 1e-3, 8e-3, 0.02, "half"), 0);
        EXPECT_EQ(GlErrors(), 0);
    });
}

TEST(ChromaticAberration, BlursTheFringesOnlyWhenARadiusIsSet)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLookRig rig(c, NvCreateChromaticAberration, "chromatic aberration", "gaussian blur");
        const SPicture picture = Smooth(40, 24);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        SAberration a = Shifted({0.08f, 0});
        SPicture sharp, blurred;
        // A radius of zero, NaN or below zero must all mean no blur, so each result has to match
        // the unblurred reference. The last one is kept in sharp for the comparison with a real
        // blur.
        for (double radius : {0.0, double(kNaN), -4.0}) {
            a.blur = radius;
            ASSERT_EQ(rig.Render(in.Get(), Aberration(a), NV_PIXFMT_GPU_RGBA8, &sharp), NV_NOERROR);
            EXPECT_EQ(CompareMostly(sharp, AberrationReference(picture, a, true), 3.5 / 255, 8.0 / 255, 0.02,
                                    "no blur"),
                      0)
                << radius;
        }
        a.blur = 6;
        ASSERT_EQ(rig.Render(in.Get(), Aberration(a), NV_PIXFMT_GPU_RGBA8, &blurred), NV_NOERROR);
        // The largest change of red over the whole picture; one clearly altered pixel is enough to
        // show that the blur took part.
        double change = 0;
        for (size_t i = 0; i < sharp.px.size(); ++i)
            change = std::max(change, std::abs(sharp.px[i].r - blurred.px[i].r));
        EXPECT_GT(change, 4.0 / 255) << "the blur reached the fringes";
        // Without its blur a blurred look cannot be drawn: the input, a failure, a log line.
        SLookRig bare(c, NvCreateChromaticAberration, "chromatic aberration");
        CNvComPtr<INvVideoFrame> bareIn = bare.Frame(picture);
        CapturedStderr err;
        SPicture got;
        EXPECT_EQ(bare.Render(bareIn.Get(), Aberration(a), NV_PIXFMT_GPU_RGBA8, &got), NV_E_FAIL);
        EXPECT_TRUE(err.Take().contains("No blur for the fringes"));
        EXPECT_EQ(Compare(got, picture, 0.5 / 255, "copied"), 0);
    });
}

TEST(ChromaticAberration, FailuresCopyTheInputAndFail)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLookRig rig(c, NvCreateChromaticAberration, "chromatic aberration", "gaussian blur");
        const SAberration a = Shifted({0.05f, 0});
        // The look draws in two passes with a program each, so either one may be missing; both
        // cases must leave the input in the output.
        ExpectFailuresCopyTheInput(rig, Aberration(a), ":/shaders/ChromaticAberrationBlend.frag.kvc");
        ExpectFailuresCopyTheInput(rig, Aberration(a), ":/shaders/ChromaticAberration.frag.kvc");
        // No difference frame: formerly a success with nothing drawn.
        const SPicture picture = Looks(12, 8);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        CNvComPtr<INvVideoFrameAllocator> allocator = rig.manager->gpuAllocator;
        auto failing = CNvComPtr<CFailingAllocator>::Adopt(new CFailingAllocator(allocator.Get()));
        // Allocated while the real allocator is in place, so that request 0 of the failing one is
        // the effect's own difference frame.
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(12, 8));
        rig.Sentinel(out.Get());
        failing->failAt = 0;
        rig.manager->gpuAllocator = CNvComPtr<INvVideoFrameAllocator>(failing.Get());
        CNvComPtr<INvEffectSettings> s = rig.Settings(Aberration(a));
        INvVideoFrame* inputs[1] = {in.Get()};
        CapturedStderr err;
        EXPECT_EQ(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_E_FAIL);
        // The real allocator goes back before anything else is asked of the rig.
        rig.manager->gpuAllocator = allocator;
        EXPECT_TRUE(err.Take().contains("Failed to allocate the difference frame"));
        EXPECT_EQ(Compare(ReadBack(c, out.Get()), picture, 0.5 / 255, "copied"), 0);
    });
}

// ---------------------------------------------------------------------------------------------------
// Static frame

namespace {

SettingsFill Frozen(int32_t startMs, int32_t intervalMs, int64_t nowMs)
{
    return [=](INvEffectSettings* s) {
        s->SetIntParam(NV_STATIC_FRAME_PARAM_START_TIME, startMs);
        s->SetIntParam(NV_STATIC_FRAME_PARAM_INTERVAL, intervalMs);
        // Settings take microseconds, so the milliseconds are multiplied by 1000; 3600000000 is
        // one hour in that unit.
        s->SetTimes(nowMs * 1000, 0, 3600000000LL);
    };
}

// Renders with an effect context into a fresh output of w × h (the input's when 0).
NvResult RenderWith(SDetailRig& rig, INvEffectContext* context, INvVideoFrame* in, const SettingsFill& fill,
                    SPicture* got, int w = 0, int h = 0, int32_t format = NV_PIXFMT_GPU_RGBA8)
{
    const SZebSize size = in->GetTexture()->Size();
    // The output is requested from the manager's current allocator, so with a failing allocator in
    // place it is request 0 and the effect's own frames start at 1. The sentinel filled in next
    // makes an output the effect never wrote stand out.
    CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), format, Geo(w ? w : size.width, h ? h : size.height));
    rig.Sentinel(out.Get());
    CNvComPtr<INvEffectSettings> s = rig.Settings(fill);
    INvVideoFrame* inputs[1] = {in};
    const NvResult r = rig.effect->Render(inputs, 1, out.Get(), s.Get(), context, 0);
    // The picture is read back whatever the result, because the failure tests check what a failed
    // render leaves behind.
    if (got)
        *got = ReadBack(rig.context, out.Get());
    return r;
}

} // namespace

TEST(StaticFrame, HoldsTheLastPictureOfTheFirst80MsAndRenewsItAfterTheInterval)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLookRig rig(c, NvCreateStaticFrame, "static frame");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("static frame", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        std::vector<SPicture> pictures;
        // Six pictures that differ only in green, 20 steps of 255 apart, so a comparison at half a
        // step tells which one is held. Green is multiplied by alpha to stay premultiplied.
        for (int i = 0; i < 6; ++i) {
            SPicture p = Looks(12, 8);
            for (SRgba& px : p.px)
                px.g = std::round(20.0 * i) / 255.0 * px.a;
            pictures.push_back(p);
        }
        for (bool bottomUp : {false, true}) {
            // A new context for each row order; otherwise the second pass would start with the
            // picture held at the end of the first.
            CNvComPtr<INvEffectContext> context;
            ASSERT_EQ(rig.effect->CreateEffectContext(0, context.ReleaseAndGetAddressOf()), NV_NOERROR);
            ASSERT_NE(dynamic_cast<CNvStaticFrameContext*>(context.Get()), nullptr);
            // (time, input shown, picture expected, interval); a changed interval keeps the last
            // capture time, so it renews the picture only by the interval rule.
            const struct
            {
                int64_t ms;
                int input, shown;
                int32_t interval;
            } steps[] = {{0, 0, 0, 1000},    {40, 1, 1, 1000},   {79, 2, 2, 1000},   {200, 3, 2, 1000},
                         {1079, 4, 2, 1000}, {1080, 5, 5, 1000}, {1500, 0, 5, 1000}, {50, 1, 1, 1000},
                         {300, 2, 1, 1000},  {400, 3, 1, 2000},  {600, 4, 4, 200},   {700, 5, 4, 200}};
            // Up to 79 ms each picture is captured. At 1079 ms, exactly 1000 ms after that
            // capture, picture 2 still holds; at 1080 ms it is renewed. Going back to 50 ms
            // captures again. Then an interval of 2000 keeps picture 1 at 400 ms, while an
            // interval of 200 renews it at 600 ms, as 550 ms have passed, and 700 ms is too early
            // for the next.
            for (const auto& step : steps) {
                CNvComPtr<INvVideoFrame> in = rig.Frame(pictures[size_t(step.input)], NV_PIXFMT_GPU_RGBA8, bottomUp);
                SPicture got;
                ASSERT_EQ(RenderWith(rig, context.Get(), in.Get(), Frozen(0, step.interval, step.ms), &got),
                          NV_NOERROR);
                EXPECT_EQ(Compare(got, pictures[size_t(step.shown)], 0.5 / 255, "held"), 0)
                    << step.ms << " ms, bottom-up " << bottomUp;
            }
            // Before the start time the live picture; a reset empties the context.
            CNvComPtr<INvVideoFrame> live = rig.Frame(pictures[3], NV_PIXFMT_GPU_RGBA8, bottomUp);
            SPicture got;
            // Now is 4000 ms and the start 5000 ms, so the input is shown although the context
            // still holds another picture.
            ASSERT_EQ(RenderWith(rig, context.Get(), live.Get(), Frozen(5000, 1000, 4000), &got), NV_NOERROR);
            EXPECT_EQ(Compare(got, pictures[3], 0.5 / 255, "before the start"), 0);
            context->Reset();
            auto* state = dynamic_cast<CNvStaticFrameContext*>(context.Get());
            // −1 stands for no capture so far; together with the missing frame it makes the next
            // render behave like the first.
            EXPECT_EQ(state->lastCapture, -1);
            EXPECT_FALSE(state->heldFrame);
        }
    });
}

TEST(StaticFrame, IntervalZeroPassesThroughAndMissingPiecesAreHandled)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLookRig rig(c, NvCreateStaticFrame, "static frame");
        CNvComPtr<INvVideoFrame> in = rig.Frame(Looks(12, 8));
        const struct
        {
            int32_t interval;
            bool identity;
        } rows[] = {{0, true}, {-5, true}, {1, false}, {1000, false}};
        // An interval of zero or less means there is nothing to hold; a single millisecond already
        // makes the effect work.
        for (const auto& row : rows) {
            int32_t index = -1;
            EXPECT_EQ(rig.PassThrough(Frozen(0, row.interval, 0), in.Get(), &index), row.identity) << row.interval;
        }
        const SPicture picture = Looks(12, 8);
        SPicture got;
        {
            // The descriptor asks for a context: the framework refuses a render without one.
            CapturedStderr err;
            EXPECT_TRUE(NV_FAILED(RenderWith(rig, nullptr, in.Get(), Frozen(0, 1000, 500), &got)));
            EXPECT_TRUE(err.Take().contains("Effect context object is missing"));
        }
        // No held frame can be had: the live picture, a failure and a log line (not an unwritten output).
        CNvComPtr<INvEffectContext> context;
        ASSERT_EQ(rig.effect->CreateEffectContext(0, context.ReleaseAndGetAddressOf()), NV_NOERROR);
        CNvComPtr<INvVideoFrameAllocator> allocator = rig.manager->gpuAllocator;
        {
            auto failing = CNvComPtr<CFailingAllocator>::Adopt(new CFailingAllocator(allocator.Get()));
            failing->failAt = 1; // the output comes first
            rig.manager->gpuAllocator = CNvComPtr<INvVideoFrameAllocator>(failing.Get());
            CapturedStderr err;
            // At 500 ms the first 80 ms are over, but the context is empty, so a frame to hold is
            // requested all the same and its failure must be reported.
            EXPECT_EQ(RenderWith(rig, context.Get(), in.Get(), Frozen(0, 1000, 500), &got), NV_E_FAIL);
            rig.manager->gpuAllocator = allocator;
            EXPECT_TRUE(err.Take().contains("Failed to allocate the held frame"));
            EXPECT_EQ(Compare(got, picture, 0.5 / 255, "no held frame"), 0);
        }
        // A held frame keeps its first size: a larger output shows it scaled.
        const SPicture flat = Solid(8, 4, {0.2, 0.6, 0.4, 1});
        CNvComPtr<INvVideoFrame> small = rig.Frame(flat);
        context->Reset();
        // Captures the 8 × 4 picture at time 0. The next render is at 500 ms with a red 16 × 8
        // input, so any red in its output would mean that the held frame was replaced.
        ASSERT_EQ(RenderWith(rig, context.Get(), small.Get(), Frozen(0, 1000, 0), &got), NV_NOERROR);
        CNvComPtr<INvVideoFrame> other = rig.Frame(Solid(16, 8, {1, 0, 0, 1}));
        ASSERT_EQ(RenderWith(rig, context.Get(), other.Get(), Frozen(0, 1000, 500), &got, 16, 8), NV_NOERROR);
        // A single colour looks the same under any scaling filter, so this checks which picture is
        // shown and not how it is interpolated.
        EXPECT_EQ(Compare(got, Solid(16, 8, {0.2, 0.6, 0.4, 1}), 1.0 / 255, "scaled"), 0);
    });
}

// ---------------------------------------------------------------------------------------------------
// Texture style and texture warp

namespace {

QString SaveImage(const QImage& image, const QString& name)
{
    // One directory serves the whole run, so the tests use different file names; a repeated name
    // would overwrite an earlier image that a test may still read.
    static const QString dir = MakeTempDir(QStringLiteral("looks"));
    const QString path = dir + "/" + name;
    // The format is fixed to PNG whatever the name ends in, which the texture warp test uses to
    // give a PNG the suffix CAF.
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

QImage ToImage(const SPicture& p)
{
    QImage image(p.width, p.height, QImage::Format_RGBA8888);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const SRgba& c = p.at(x, y);
            // Clamps first and rounds to the nearest of 256 steps: 0.5 becomes 128, and values
            // beyond 0…1 end at the limits instead of wrapping.
            auto b = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
            image.setPixelColor(x, y, QColor(b(c.r), b(c.g), b(c.b), b(c.a)));
        }
    return image;
}

// A style texture with a mid-grey band, white and black corners and ramps in between.
SPicture StyleTexture(int w, int h)
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = (x + 0.5) / w, v = (y + 0.5) / h;
            // The top quarter, by whole rows, is the grey band: 3 rows of 12. Below it red rises
            // to the right, green rises downward and blue falls to the right, so a mirrored or
            // shifted lookup changes the colours.
            p.at(x, y) = y < h / 4 ? SRgba{128 / 255.0, 128 / 255.0, 128 / 255.0, 1}
                                   : SRgba{u, v, 1 - u, 1};
        }
    // The bottom corners replace the ramp with the extremes, which give the strongest change in
    // either direction.
    p.at(0, h - 1) = {1, 1, 1, 1};
    p.at(w - 1, h - 1) = {0, 0, 0, 1};
    return Quantised(p);
}

SettingsFill Style(double intensity, const QString& path, double scale)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_TEXTURE_STYLE_PARAM_INTENSITY, intensity);
        s->SetStringParam(NV_TEXTURE_STYLE_PARAM_TEX_FILE_PATH, path);
        s->SetFloatParam(NV_TEXTURE_STYLE_PARAM_TEX_SCALE, scale);
    };
}

SPicture StyleReference(const SPicture& in, const SPicture& texture, double intensity, double scale)
{
    SPicture out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const SRgba o = in.at(x, y);
            // Coordinates start at the top left and are multiplied by the scale: at 2 the lookup
            // runs to 2 across the picture, and at 0 every pixel reads the same corner.
            const SRgba t = Sample(texture, (x + 0.5) / in.width * scale, (y + 0.5) / in.height * scale, false);
            SRgba r = o;
            for (int ch = 0; ch < 3; ++ch) {
                // The texture's 0…1 becomes an offset of −0.8…0.8, with no change at 0.5. A white
                // texel at intensity 0.5 adds 0.4. The offset is then weighted by the picture's
                // alpha, so a transparent pixel stays as it was; alpha itself is never changed.
                const double cc = o[ch] + (1.6 * t[ch] - 0.8) * intensity;
                r[ch] = std::clamp(o[ch] + (cc - o[ch]) * o.a, 0.0, 1.0);
            }
            out.at(x, y) = r;
        }
    return out;
}

SettingsFill Warp(const QString& path, float sx, float sy, int64_t nowMs = 0)
{
    return [=](INvEffectSettings* s) {
        s->SetStringParam(NV_TEXTURE_WARP_PARAM_TEX_FILE_PATH, path);
        s->SetPosition2DParam(NV_TEXTURE_WARP_PARAM_SHIFT_BY_LUMA, sx, sy);
        // The time matters only for a texture that is a frame sequence, where it selects the
        // frame; still images use the default of 0.
        s->SetTimes(nowMs * 1000, 0, 3600000000LL);
    };
}

SPicture WarpReference(const SPicture& in, const SPicture& texture, double sx, double sy, bool eightBit)
{
    SPicture out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const SRgba o = in.at(x, y);
            const double l = 0.2126 * o.r + 0.7152 * o.g + 0.0722 * o.b;
            // Brighter pixels look further away in the texture: with sx = 0.05 a luma of 0.5 moves
            // the lookup by 0.025 of the width, and black does not move at all.
            const SRgba t = Sample(texture, (x + 0.5) / in.width - sx * l, (y + 0.5) / in.height - sy * l, true);
            SRgba r = o;
            for (int ch = 0; ch < 3; ++ch) {
                // For t up to 0.999 this equals o / (1 − t), a colour dodge: 0.2 under a texel of
                // 0.5 becomes 0.4. The floor under the denominator limits a white texel to 1001
                // times the picture.
                const double cc = o[ch] + t[ch] * o[ch] / std::max(1 - t[ch], 1e-3);
                r[ch] = o[ch] + (cc - o[ch]) * o.a;
                if (eightBit)
                    r[ch] = std::clamp(r[ch], 0.0, 1.0);
            }
            out.at(x, y) = r;
        }
    return out;
}

} // namespace

TEST(TextureStyle, ModulatesAroundMidGreyWithTheScaleAsGiven)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLookRig rig(c, NvCreateTextureStyle, "texture style");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("texture style", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        const SPicture texture = StyleTexture(20, 12);
        const QString path = SaveImage(ToImage(texture), "style.png");
        const SPicture picture = Looks(40, 24);
        CNvComPtr<INvVideoFrame> probe = rig.Frame(picture);
        const struct
        {
            double intensity;
            QString path;
            bool identity;
        } identities[] = {{0, path, true}, {0.000009, path, true}, {0.5, QString(), true},
                          {double(kNaN), path, false}, {0.3, path, false}};
        // An intensity of 0.000009 or a path that is not set leaves nothing to draw. A NaN
        // intensity is no identity, so it must not slip through as zero.
        for (const auto& row : identities) {
            // Starts at a value the effect would not choose, which shows whether the call writes
            // the index.
            int32_t index = 7;
            EXPECT_EQ(rig.PassThrough(Style(row.intensity, row.path, 1), probe.Get(), &index), row.identity)
                << row.intensity;
            EXPECT_EQ(index, 7) << "the caller's preset input stands";
        }
        const struct
        {
            double intensity, scale;    // as set
            double readIntensity, readScale;
        } rows[] = {{0.5, 1, 0.5, 1}, {1, 2, 1, 2}, {0.7, 0.5, 0.7, 0.5}, {3, double(kNaN), 1, 1}, {0.4, -2, 0.4, 0}};
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            // The reference gets the values as the effect should read them: intensity 3 is cut to
            // 1, a NaN scale becomes 1 and a scale of −2 becomes 0.
            for (const auto& row : rows) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Style(row.intensity, path, row.scale), NV_PIXFMT_GPU_RGBA8, &got),
                          NV_NOERROR);
                EXPECT_EQ(Compare(got, StyleReference(picture, texture, row.readIntensity, row.readScale), 2.0 / 255,
                                  "style"),
                          0)
                    << row.intensity << " " << row.scale << " bottom-up " << bottomUp;
            }
        }
        // A mid-grey texture is the identity; a transparent pixel stays transparent.
        const QString grey = SaveImage(ToImage(Solid(4, 4, {128 / 255.0, 128 / 255.0, 128 / 255.0, 1})), "grey.png");
        SPicture got;
        ASSERT_EQ(rig.Render(probe.Get(), Style(1, grey, 1), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        // 128 / 255 is not quite one half: the offset left over is 1.6 · 0.50196 − 0.8 ≈ 0.003,
        // under one 8-bit step and within the tolerance.
        EXPECT_EQ(Compare(got, picture, 2.0 / 255, "mid grey"), 0);
        // Trimming empties the cache; the next frame loads the texture again.
        rig.effect->TrimCachedResources();
        ASSERT_EQ(rig.Render(probe.Get(), Style(1, grey, 1), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(Compare(got, picture, 2.0 / 255, "after a trim"), 0);
    });
}

TEST(TextureStyle, FailuresCopyTheInputAndFail)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLookRig rig(c, NvCreateTextureStyle, "texture style");
        const QString path = SaveImage(ToImage(StyleTexture(8, 8)), "style-fail.png");
        ExpectFailuresCopyTheInput(rig, Style(0.5, path, 1), ":/shaders/TextureStyle.frag.kvc");
        const SPicture picture = Looks(12, 8);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        const QString broken = SaveImage(ToImage(picture), "broken.png");
        // Twenty bytes end inside the PNG's header chunk, so the file exists and starts like an
        // image but cannot be decoded. Together with the path that does not exist, this covers
        // both ways of failing to load.
        QFile(broken).resize(20);
        for (const QString& bad : {QStringLiteral("/nonexistent/style.png"), broken}) {
            CapturedStderr err;
            SPicture got;
            EXPECT_EQ(rig.Render(in.Get(), Style(0.5, bad, 1), NV_PIXFMT_GPU_RGBA8, &got), NV_E_FAIL);
            EXPECT_TRUE(err.Take().contains("Failed to load the style texture")) << bad.toStdString();
            EXPECT_EQ(Compare(got, picture, 0.5 / 255, "unloadable"), 0);
        }
    });
}

TEST(TextureWarp, DodgesThroughTheTextureDisplacedByLuma)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLookRig rig(c, NvCreateTextureWarp, "texture warp");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("texture warp", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        SPicture texture = StyleTexture(40, 24);
        // Keeps the denominator of the dodge at 0.2 or more, so pixels are multiplied by at most 5
        // and the floor at 1e-3 plays no part; white is tested separately below.
        for (SRgba& t : texture.px)
            for (int ch = 0; ch < 3; ++ch)
                t[ch] *= 0.8; // a dodge below white
        const QString path = SaveImage(ToImage(texture), "warp.png");
        // A PNG under a name ending in capitals, which must still load as an ordinary image.
        const QString capitals = SaveImage(ToImage(texture), "warp-image.CAF");
        const SPicture picture = Smooth(40, 24);
        CNvComPtr<INvVideoFrame> probe = rig.Frame(picture);
        int32_t index = -1;
        EXPECT_TRUE(rig.PassThrough(Warp(QString(), 0.05f, 0), probe.Get(), &index));
        EXPECT_EQ(index, 0);
        EXPECT_FALSE(rig.PassThrough(Warp(path, 0.05f, 0), probe.Get(), &index));
        const struct
        {
            QString path;
            float sx, sy;     // as set
            // In the last row a NaN in x makes the effect drop the valid y as well and use its
            // default of (0.05, 0) for the pair.
            double rx, ry;    // as read
        } rows[] = {{path, 0, 0, 0, 0}, {path, 0.05f, 0, 0.05, 0}, {capitals, -0.1f, 0.2f, -0.1, 0.2},
                    {path, kNaN, 0.3f, 0.05, 0}};
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (const auto& row : rows) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Warp(row.path, row.sx, row.sy), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR)
                    << row.path.toStdString();
                EXPECT_EQ(CompareMostly(got, WarpReference(picture, texture, row.rx, row.ry, true), 2.0 / 255,
                                        12.0 / 255, 0.02, "warp"),
                          0)
                    << row.sx << " " << row.sy << " bottom-up " << bottomUp;
            }
        }
        // A white texel would divide by zero: the denominator stays at 1e-3, the result finite.
        const QString white = SaveImage(ToImage(Solid(4, 4, {1, 1, 1, 1})), "white.png");
        // Very dark colours, because the dodge multiplies them by 1001: 2 / 255 becomes about
        // 7.85, which a half-float output can hold while an 8-bit one would cut it to 1.
        const SPicture dim = Solid(6, 4, {2 / 255.0, 1 / 255.0, 0, 1});
        CNvComPtr<INvVideoFrame> half = rig.Frame(Stored(dim, false), NV_PIXFMT_GPU_RGBA16F);
        SPicture got;
        ASSERT_EQ(rig.Render(half.Get(), Warp(white, 0, 0), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
        ASSERT_TRUE(AllFinite(got));
        // The input was rounded to half floats before it was drawn, and the factor of 1001 would
        // magnify that rounding, so the expected value starts from the rounded number too.
        EXPECT_NEAR(got.at(2, 2).r, ToHalf(2 / 255.0) * 1001, 0.02);
        EXPECT_NEAR(got.at(2, 2).g, ToHalf(1 / 255.0) * 1001, 0.02);
    });
}

TEST(TextureWarp, FollowsAFrameSequenceThroughTheTimeInAnyOrder)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLookRig rig(c, NvCreateTextureWarp, "texture warp");
        CafFileSpec spec;
        spec.width = 20;
        spec.height = 12;
        spec.loopMode = 1;
        std::vector<SPicture> frames;
        for (int i = 0; i < 5; ++i) {
            QImage image(20, 12, QImage::Format_RGBA8888);
            // Each frame has a single colour of its own, within range for i up to 4. Where the
            // texture is read then does not matter, and a mismatch means the wrong frame.
            image.fill(QColor(40 * i, 150 - 30 * i, 20 + 10 * i));
            spec.items << EncodeImage(image, "PNG");
            frames.push_back(Solid(20, 12, {40 * i / 255.0, (150 - 30 * i) / 255.0, (20 + 10 * i) / 255.0, 1}));
        }
        const QString path = MakeTempDir(QStringLiteral("warpcaf")) + "/frames.caf";
        ASSERT_TRUE(WriteCafFile(path, spec));
        const SPicture picture = Smooth(20, 12);
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            // 25 frames a second, looping: backwards and past the end.
            for (int64_t ms : {0, 40, 160, 80, 200, 360, 40}) {
                // Each frame lasts 40 ms and the five repeat after 200 ms: 200 ms shows frame 0
                // again and 360 ms shows 360 / 40 % 5 = 4. The list also jumps back, so the reader
                // must not depend on going forward.
                const int i = int(ms / 40 % 5);
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Warp(path, 0.05f, 0, ms), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                EXPECT_EQ(Compare(got, WarpReference(picture, frames[size_t(i)], 0.05, 0, true), 2.0 / 255, "caf"), 0)
                    << ms << " ms, bottom-up " << bottomUp;
            }
        }
    });
}

TEST(TextureWarp, FailuresCopyTheInputAndFail)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLookRig rig(c, NvCreateTextureWarp, "texture warp");
        const SPicture picture = Looks(12, 8);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        const QString path = SaveImage(ToImage(StyleTexture(8, 8)), "warp-fail.png");
        SPicture got;
        {
            CapturedStderr err;
            // The failure is switched on just before the render and off right after it, so that
            // the cases below meet only their own fault.
            NvFailGpuBufferWritesForTests(1);
            EXPECT_EQ(rig.Render(in.Get(), Warp(path, 0.05f, 0), NV_PIXFMT_GPU_RGBA8, &got), NV_E_FAIL);
            NvFailGpuBufferWritesForTests(0);
            EXPECT_TRUE(err.Take().contains("Can't map ubo buffer for render texture warp effect."));
            EXPECT_EQ(Compare(got, picture, 0.5 / 255, "unmapped"), 0);
        }
        // One path is opened as a still image and the other as a frame sequence; both must fail in
        // the same way.
        for (const QString& bad : {QStringLiteral("/nonexistent/warp.png"), QStringLiteral("/nonexistent/warp.caf")}) {
            CapturedStderr err;
            EXPECT_EQ(rig.Render(in.Get(), Warp(bad, 0.05f, 0), NV_PIXFMT_GPU_RGBA8, &got), NV_E_FAIL);
            EXPECT_TRUE(err.Take().contains("Failed to get the warp texture")) << bad.toStdString();
            EXPECT_EQ(Compare(got, picture, 0.5 / 255, "no texture"), 0);
        }
        {
            // The program was built by an earlier render and would be used again; dropping it
            // forces the effect to look for the shader, which is hidden only during this render.
            rig.effect->CleanupRenderer();
            CapturedStderr err;
            NvHideShaderForTests(QStringLiteral(":/shaders/TextureWarp.frag.kvc"));
            EXPECT_EQ(rig.Render(in.Get(), Warp(path, 0.05f, 0), NV_PIXFMT_GPU_RGBA8, &got), NV_E_FAIL);
            NvHideShaderForTests(QString());
            EXPECT_TRUE(err.Take().contains("TextureWarp.frag.kvc"));
            EXPECT_EQ(Compare(got, picture, 0.5 / 255, "no program"), 0);
        }
        auto bare = CNvComPtr<CNoPipelinesManager>::Adopt(new CNoPipelinesManager());
        // This manager gets the working allocator, so the common pipelines are what the effect
        // finds missing.
        bare->gpuAllocator = rig.manager->gpuAllocator;
        CNvComPtr<INvVideoEffect> effect;
        ASSERT_EQ(NvCreateTextureWarp("texture warp", bare.Get(), 1, effect.ReleaseAndGetAddressOf()), NV_NOERROR);
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(12, 8));
        CNvComPtr<INvEffectSettings> s;
        ASSERT_EQ(effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        // The filler is applied by hand because this effect does not belong to the rig.
        Warp(path, 0.05f, 0)(s.Get());
        INvVideoFrame* inputs[1] = {in.Get()};
        CapturedStderr err;
        EXPECT_EQ(effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_E_FAIL);
        EXPECT_TRUE(err.Take().contains("No common pipelines"));
        effect.Reset();
    });
}

// ---------------------------------------------------------------------------------------------------
// Noise

namespace {

struct SGrain
{
    // The defaults draw plain grain: no overlay file, no channel gains, no smoothing, and an HDR
    // gain of 1, which multiplies nothing. Each test changes the fields it is about.
    double intensity = 0.5, density = 0.5;
    bool grey = false;
    QString texture;
    double texIntensity = 1, texScale = 1;
    double gains[3] = {0, 0, 0};
    double blur = 0, size = 1;
    int64_t nowMs = 5000;
    double hdrGain = 1;
};

SettingsFill Grain(const SGrain& g)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_NOISE_PARAM_INTENSITY, g.intensity);
        s->SetFloatParam(NV_NOISE_PARAM_DENSITY, g.density);
        s->SetBoolParam(NV_NOISE_PARAM_GRAYSCALE, g.grey);
        s->SetStringParam(NV_NOISE_PARAM_TEX_FILE_PATH, g.texture);
        s->SetFloatParam(NV_NOISE_PARAM_TEX_INTENSITY, g.texIntensity);
        s->SetFloatParam(NV_NOISE_PARAM_TEX_SCALE, g.texScale);
        // As with the aberration's shifts, the ids for red, green and blue are 100 apart.
        for (int ch = 0; ch < 3; ++ch)
            s->SetFloatParam(NV_NOISE_PARAM_R_GAIN + 100 * ch, g.gains[ch]);
        s->SetFloatParam(NV_NOISE_PARAM_BLUR_RADIUS, g.blur);
        s->SetFloatParam(NV_NOISE_PARAM_NOISE_SIZE, g.size);
        s->SetTimes(g.nowMs * 1000, 0, 3600000000LL);
        s->SetHdrGain(float(g.hdrGain));
    };
}

// Records the sizes of the frames asked for.
class CRecordingAllocator : public CNvLightUnknown, public INvVideoFrameAllocator
{
public:
    NV_DECLARE_IUNKNOWN
    explicit CRecordingAllocator(INvVideoFrameAllocator* inner) : m_inner(inner) {}
    NvResult AllocateVideoFrame(int32_t format, const SNvImagePosition* position, const SNvRational* par,
                                const SNvRational* proxy, int32_t rotation, INvVideoFrame** out) override
    {
        // Noted before the request is passed on, so the list shows what was asked for, in order,
        // even if the inner allocator fails.
        sizes.emplace_back(position->width, position->height);
        return m_inner->AllocateVideoFrame(format, position, par, proxy, rotation, out);
    }
    NvResult Cleanup() override { return m_inner->Cleanup(); }
    NvResult Shutdown() override { return m_inner->Shutdown(); }
    void PrintDebugInfo() override {}

    std::vector<std::pair<int, int>> sizes;

protected:
    ~CRecordingAllocator() override = default;

private:
    // Holds its own reference, so the inner allocator stays alive while this one takes its place
    // in the manager.
    CNvComPtr<INvVideoFrameAllocator> m_inner;
};

// The overlay blend per channel, mixed in with the texture's intensity.
SPicture OverlayReference(const SPicture& in, const SPicture& overlay, double texIntensity, double gain)
{
    SPicture out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const SRgba t = Sample(overlay, (x + 0.5) / in.width, (y + 0.5) / in.height, false);
            SRgba o = in.at(x, y);
            for (int ch = 0; ch < 3; ++ch) {
                // The HDR gain brightens the overlay before the blend, not the result after it.
                const double tc = t[ch] * gain;
                // Dark parts are multiplied and bright parts screened: with tc = 0.6 a picture
                // value of 0.25 gives 0.3 and one of 0.75 gives 1 − 2 · 0.25 · 0.4 = 0.8. At 0.5
                // both formulas give tc, so there is no jump.
                const double m = o[ch] < 0.5 ? 2 * o[ch] * tc : 1 - 2 * (1 - o[ch]) * (1 - tc);
                o[ch] = o[ch] + (m - o[ch]) * texIntensity;
            }
            out.at(x, y) = o;
        }
    return out;
}

} // namespace

TEST(Noise, IdentityByIntensityDensityAndOnTheGrainlessGpu)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLookRig rig(c, NvCreateNoise, "noise", "bilateral filter");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("noise", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        CNvComPtr<INvVideoFrame> in = rig.Frame(Looks(12, 8));
        const struct
        {
            double intensity, density;
            bool identity;
        } rows[] = {{0, 0.5, true},   {0.5, 0, true},   {0.000009, 1, true}, {-1, 1, true},
                    {double(kNaN), 0.5, false}, {0.5, double(kNaN), false}, {1, 1, false}};
        // Either intensity or density at zero, near zero or below removes the grain. A NaN does
        // not count as zero, so those rows must still draw.
        for (const auto& row : rows) {
            SGrain g;
            g.intensity = row.intensity;
            g.density = row.density;
            int32_t index = -1;
            EXPECT_EQ(rig.PassThrough(Grain(g), in.Get(), &index), row.identity) << row.intensity << " " << row.density;
        }
        // The renderer string of the driver decides, whatever the parameters.
        const SZebDeviceInfo saved = c->DeviceInfo();
        auto& info = const_cast<SZebDeviceInfo&>(c->DeviceInfo());
        const struct
        {
            const char* renderer;
            bool grainless;
        } gpus[] = {{"Mali-450 MP", true}, {"Mali-400 MP", false}, {"Mali-450", false}, {"Mali-T450", false}};
        for (const auto& gpu : gpus) {
            // The identity is taken from the renderer string and placed in the first four slots.
            // Only the string with both the model 450 and "MP" marks the GPU without grain; each
            // of the other three differs from it in one part.
            const SZebGpuIdentity id = CZebOglContext::IdentifyGpu("ARM", gpu.renderer);
            info.value32[0] = id.vendor;
            info.value32[1] = id.family;
            info.value32[2] = id.series;
            info.value32[3] = id.model;
            SGrain g;
            g.intensity = g.density = 1;
            int32_t index = -1;
            EXPECT_EQ(rig.PassThrough(Grain(g), in.Get(), &index), gpu.grainless) << gpu.renderer;
        }
        info = saved;
    });
}

TEST(Noise, GrainFollowsTheTimeTheDensityAndTheGrid)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLookRig rig(c, NvCreateNoise, "noise", "bilateral filter");
        // The side is divided by the grain size and rounded down, but never to nothing: 5 / 10
        // would be 0 and becomes 1.
        EXPECT_EQ(CNvNoise::GridSide(1920, 10), 192);
        EXPECT_EQ(CNvNoise::GridSide(1080, 10), 108);
        EXPECT_EQ(CNvNoise::GridSide(5, 10), 1);
        const SPicture picture = Smooth(40, 24);
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            SGrain g;
            SPicture first, again, later;
            ASSERT_EQ(rig.Render(in.Get(), Grain(g), NV_PIXFMT_GPU_RGBA8, &first), NV_NOERROR);
            g.nowMs = 6000;
            ASSERT_EQ(rig.Render(in.Get(), Grain(g), NV_PIXFMT_GPU_RGBA8, &later), NV_NOERROR);
            g.nowMs = 5000;
            ASSERT_EQ(rig.Render(in.Get(), Grain(g), NV_PIXFMT_GPU_RGBA8, &again), NV_NOERROR);
            // Another time was rendered in between, so an exact match shows that the grain depends
            // on the time alone and not on how many frames came before.
            EXPECT_EQ(Compare(again, first, 0, "same time, same grain"), 0) << bottomUp;
            int changed = 0, grained = 0;
            for (size_t i = 0; i < first.px.size(); ++i) {
                // Two counts: pixels whose red differs between the two times, and pixels whose red
                // left the original picture by more than half a step. Each must exceed a tenth of
                // the 960 pixels.
                changed += first.px[i].r != later.px[i].r;
                grained += std::abs(first.px[i].r - picture.px[i].r) > 0.5 / 255;
            }
            EXPECT_GT(changed, int(first.px.size()) / 10) << "another time, other grain";
            EXPECT_GT(grained, int(first.px.size()) / 10);
            // Density 1: every texel carries grain; gains of ±1 push red to 1 and green to 0.
            g.intensity = g.density = 1;
            // With full intensity these gains drive red to the top and green to the bottom
            // everywhere, so any pixel without grain would show.
            g.gains[0] = 1;
            g.gains[1] = -1;
            SPicture full;
            ASSERT_EQ(rig.Render(in.Get(), Grain(g), NV_PIXFMT_GPU_RGBA8, &full), NV_NOERROR);
            for (const SRgba& p : full.px) {
                EXPECT_EQ(p.r, 1.0);
                EXPECT_EQ(p.g, 0.0);
            }
        }
        // A black picture seeds 0: no grain below density 1.
        CNvComPtr<INvVideoFrame> black = rig.Frame(Solid(16, 8, {0, 0, 0, 1}));
        SGrain dense;
        dense.intensity = 1;
        dense.density = 0.99;
        SPicture got;
        ASSERT_EQ(rig.Render(black.Get(), Grain(dense), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(Compare(got, Solid(16, 8, {0, 0, 0, 1}), 0, "black"), 0);
        // Noise Size 10 makes a grain frame of a tenth of the output.
        CNvComPtr<INvVideoFrameAllocator> allocator = rig.manager->gpuAllocator;
        auto recording = CNvComPtr<CRecordingAllocator>::Adopt(new CRecordingAllocator(allocator.Get()));
        rig.manager->gpuAllocator = CNvComPtr<INvVideoFrameAllocator>(recording.Get());
        CNvComPtr<INvVideoFrame> wide = rig.Frame(Smooth(192, 108));
        SGrain sized;
        sized.size = 10;
        ASSERT_EQ(rig.Render(wide.Get(), Grain(sized), NV_PIXFMT_GPU_RGBA8, nullptr), NV_NOERROR);
        rig.manager->gpuAllocator = allocator;
        // 192 / 10 and 108 / 10 round down to 19 and 10. The list may hold other requests, so the
        // size is searched for instead of expected at a fixed place.
        EXPECT_NE(std::find(recording->sizes.begin(), recording->sizes.end(), std::make_pair(19, 10)),
                  recording->sizes.end());
    });
}

TEST(Noise, OverlayBlendsFirstAndHalfFloatGainDoublesTheInjectedColours)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLookRig rig(c, NvCreateNoise, "noise", "bilateral filter");
        const SPicture picture = Smooth(20, 12);
        SPicture overlay = StyleTexture(20, 12);
        // Halving the overlay leaves room for the gain of 2 below, which brings its brightest
        // texels back to about 1.
        for (SRgba& t : overlay.px)
            for (int ch = 0; ch < 3; ++ch)
                t[ch] *= 0.5;
        overlay = Quantised(overlay);
        const QString path = SaveImage(ToImage(overlay), "overlay.png");
        // A grain of 2e-5 is invisible: what remains is the overlay.
        SGrain g;
        g.intensity = 2e-5;
        g.density = 1;
        g.texture = path;
        g.texIntensity = 0.7;
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Grain(g), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
            EXPECT_EQ(Compare(got, OverlayReference(picture, overlay, 0.7, 1), 2.5 / 255, "overlay"), 0) << bottomUp;
        }
        const SPicture half = Stored(picture, false);
        for (double gain : {0.5, 2.0}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(half, NV_PIXFMT_GPU_RGBA16F, true);
            SGrain h = g;
            // The reference uses the larger of the gain and 1, so a gain of 0.5 has to give the
            // same picture as no gain at all.
            h.hdrGain = gain;
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Grain(h), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            EXPECT_EQ(Compare(got, OverlayReference(half, overlay, 0.7, std::max(gain, 1.0)), 2e-3, "gained overlay"),
                      0)
                << gain;
        }
        // The grain offsets double too: with a gain of 2 red rises by the intensity everywhere.
        CNvComPtr<INvVideoFrame> in = rig.Frame(half, NV_PIXFMT_GPU_RGBA16F, false);
        SGrain offsets;
        offsets.intensity = 0.25;
        offsets.density = 1;
        offsets.gains[0] = 0.5;
        SPicture one, two;
        ASSERT_EQ(rig.Render(in.Get(), Grain(offsets), NV_PIXFMT_GPU_RGBA16F, &one), NV_NOERROR);
        offsets.hdrGain = 2;
        ASSERT_EQ(rig.Render(in.Get(), Grain(offsets), NV_PIXFMT_GPU_RGBA16F, &two), NV_NOERROR);
        // Both renders use the same time and therefore the same grain, so subtracting them leaves
        // just the effect of the HDR gain. Green has a channel gain of 0 and must not move.
        for (size_t i = 0; i < one.px.size(); ++i) {
            EXPECT_NEAR(two.px[i].r - one.px[i].r, 0.25, 4e-3) << i;
            EXPECT_NEAR(two.px[i].g, one.px[i].g, 1e-3) << i;
        }
    });
}

TEST(Noise, SmoothingAndFailures)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLookRig rig(c, NvCreateNoise, "noise", "bilateral filter");
        const struct
        {
            double radius;
            int samples;
        } radii[] = {{0, 0}, {0.5, 0}, {0.999, 0}, {1, 3}, {2.7, 3}, {4.2, 4}, {10, 10}, {double(kNaN), 0}};
        // Below 1 there is no smoothing. From 1 on the whole part of the radius counts, but at
        // least 3: 2.7 gives 3, 4.2 gives 4. NaN counts as no smoothing.
        for (const auto& row : radii)
            EXPECT_EQ(CNvNoise::SmoothingSamples(row.radius), row.samples) << row.radius;
        const SPicture picture = Smooth(24, 16);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        SGrain g;
        SPicture plain, tiny, smooth;
        ASSERT_EQ(rig.Render(in.Get(), Grain(g), NV_PIXFMT_GPU_RGBA8, &plain), NV_NOERROR);
        g.blur = 0.5;
        ASSERT_EQ(rig.Render(in.Get(), Grain(g), NV_PIXFMT_GPU_RGBA8, &tiny), NV_NOERROR);
        EXPECT_EQ(Compare(tiny, plain, 0, "a radius below 1 smooths nothing"), 0);
        g.blur = 3;
        ASSERT_EQ(rig.Render(in.Get(), Grain(g), NV_PIXFMT_GPU_RGBA8, &smooth), NV_NOERROR);
        int differ = 0;
        // Counts exact differences of red; the random grain makes it impossible to predict where
        // the filter changes something, so one changed pixel is enough.
        for (size_t i = 0; i < plain.px.size(); ++i)
            differ += plain.px[i].r != smooth.px[i].r;
        EXPECT_GT(differ, 0) << "the grain was smoothed";

        ExpectFailuresCopyTheInput(rig, Grain(SGrain()), ":/shaders/NoiseBlend.frag.kvc");
        ExpectFailuresCopyTheInput(rig, Grain(SGrain()), ":/shaders/Noise.frag.kvc");
        SPicture got;
        {
            // An overlay that cannot load: the grain alone, and the render says the look is incomplete.
            SGrain missing;
            // With so faint a grain the output should nearly equal the input, which shows that the
            // grain pass still ran cleanly although the render reports a failure.
            missing.intensity = 2e-5;
            missing.texture = QStringLiteral("/nonexistent/overlay.png");
            CapturedStderr err;
            EXPECT_EQ(rig.Render(in.Get(), Grain(missing), NV_PIXFMT_GPU_RGBA8, &got), NV_E_FAIL);
            EXPECT_TRUE(err.Take().contains("Failed to load the noise overlay"));
            EXPECT_EQ(Compare(got, picture, 1.5 / 255, "grain without the overlay"), 0);
        }
        {
            CNvComPtr<INvVideoFrameAllocator> allocator = rig.manager->gpuAllocator;
            auto failing = CNvComPtr<CFailingAllocator>::Adopt(new CFailingAllocator(allocator.Get()));
            failing->failAt = 1;
            // Requested before the failing allocator is installed, so the counting below covers
            // only the effect's own frames.
            CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(24, 16));
            rig.manager->gpuAllocator = CNvComPtr<INvVideoFrameAllocator>(failing.Get());
            SGrain blurred;
            blurred.blur = 3;
            CNvComPtr<INvEffectSettings> s = rig.Settings(Grain(blurred));
            INvVideoFrame* inputs[1] = {in.Get()};
            CapturedStderr err;
            // The first render loses request 0, the grain frame. For the second the counter goes
            // back to 0 and request 1 fails, which is the smoothed copy, so the log must contain
            // both messages.
            failing->failAt = 0;
            EXPECT_EQ(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_E_FAIL);
            failing->requests = 0;
            failing->failAt = 1;
            EXPECT_EQ(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_E_FAIL);
            rig.manager->gpuAllocator = allocator;
            const auto log = err.Take();
            EXPECT_TRUE(log.contains("Failed to allocate the grain frame"));
            EXPECT_TRUE(log.contains("Failed to allocate the smoothed grain frame"));
            EXPECT_EQ(Compare(ReadBack(c, out.Get()), picture, 0.5 / 255, "copied"), 0);
        }
        {
            // This rig has no bilateral filter attached, and a radius of 3 needs one.
            SLookRig bare(c, NvCreateNoise, "noise");
            CNvComPtr<INvVideoFrame> bareIn = bare.Frame(picture);
            SGrain blurred;
            blurred.blur = 3;
            CapturedStderr err;
            EXPECT_EQ(bare.Render(bareIn.Get(), Grain(blurred), NV_PIXFMT_GPU_RGBA8, &got), NV_E_FAIL);
            EXPECT_TRUE(err.Take().contains("No bilateral filter"));
            EXPECT_EQ(Compare(got, picture, 0.5 / 255, "copied"), 0);
        }
    });
}

// ---------------------------------------------------------------------------------------------------
// Signal generator

namespace {

struct SWave
{
    // Going by WaveReference, start is in milliseconds but period in seconds; amplitude and
    // threshold are fractions of the picture's side.
    double start = 0, period = 0.5, amplitude = 0.025, threshold = 0;
    bool repeat = true;
    double angle = 90;
    int64_t nowMs = 300;
};

SettingsFill Wave(const SWave& w)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_SIGNAL_GENERATOR_PARAM_START_TIME, w.start);
        s->SetFloatParam(NV_SIGNAL_GENERATOR_PARAM_PERIOD, w.period);
        s->SetFloatParam(NV_SIGNAL_GENERATOR_PARAM_AMPLITUDE, w.amplitude);
        s->SetFloatParam(NV_SIGNAL_GENERATOR_PARAM_AMPLITUDE_THRESH, w.threshold);
        s->SetBoolParam(NV_SIGNAL_GENERATOR_PARAM_REPEAT, w.repeat);
        s->SetFloatParam(NV_SIGNAL_GENERATOR_PARAM_ANGLE, w.angle);
        s->SetTimes(w.nowMs * 1000, 0, 3600000000LL);
    };
}

// Each pixel shows the picture moved across the wave by its displacement (repeat sampling); pixels
// the moved mesh leaves uncovered are transparent black.
SPicture WaveReference(const SPicture& in, const SWave& w)
{
    const int angle = int(w.angle);
    // At 0 and 180 degrees the wave runs along x and moves the picture up and down. Every other
    // angle, 45 included, is treated as a wave along y that moves it sideways.
    const bool horizontal = angle == 0 || angle == 180;
    double time = (double(w.nowMs) - w.start) / 1000.0;
    // Turning the time round makes the wave travel the other way.
    if (angle == 180 || angle == 270)
        time = -time;
    const double f = 1.0 / w.period;
    auto displacement = [&](double p) {
        // The position along the wave is brought from clip −1…1 to 0…1 and then moved by the time,
        // so at 0.3 s the left edge reads the sine at −0.3.
        const double x = (p + 1) / 2 - time;
        // 6.28 stands in place of 2π, and the phase error grows with distance and time, so a
        // change on one side only would slowly pull reference and effect apart. With a period of
        // 0.5, f is 2 and the crest lies at x = 0.125.
        double d = std::sin(6.28 * f * x) * w.amplitude;
        // The threshold is taken off the size of the displacement and the sign is kept, so the
        // wave shrinks without a jump. The factor 2 turns a fraction of the picture into clip
        // units: 0.05 with a threshold of 0.02 moves by 0.06.
        d = (d > 0 ? 1 : d < 0 ? -1 : 0) * std::max(std::abs(d) - w.threshold, 0.0) * 2;
        // Without repeat a single period is kept and everything before or after it lies still;
        // with f = 2 that is x from 0 to 0.5. The maximum keeps the division defined for a
        // frequency near 0.
        if (!w.repeat && (x < 0 || x > 1 / std::max(f, 0.0001)))
            d = 0;
        return d;
    };
    SPicture out = Solid(in.width, in.height, {0, 0, 0, 0});
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const double px = 2 * (x + 0.5) / in.width - 1, py = 1 - 2 * (y + 0.5) / in.height;
            double sx = px, sy = py;
            if (horizontal)
                sy = py - displacement(px);
            else
                sx = px - displacement(py);
            // The mesh was moved away from this pixel, so the transparent black put there at the
            // start remains.
            if (std::abs(sx) > 1 || std::abs(sy) > 1)
                continue;
            out.at(x, y) = WrapSample(in, (sx + 1) / 2, (1 - sy) / 2, 1);
        }
    return out;
}

} // namespace

TEST(SignalGenerator, IdentityRules)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLookRig rig(c, NvCreateSignalGenerator, "signal generator");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("signal generator", rig.manager.Get(), true,
                                      fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(8, 6));
        const struct
        {
            double period, amplitude, threshold;
            bool identity;
        } rows[] = {{0, 0.025, 0, true},     {0.000009, 0.025, 0, true}, {0.5, 0, 0, true},
                    {0.5, 0.025, 0.025, true}, {0.5, 0.025, 0.03, true}, {-1, 0.025, 0, true},
                    {0.5, 0.025, 0.02, false}, {double(kNaN), 0.025, 0, false}, {0.5, 0.025, -1, false}};
        // An amplitude no larger than the threshold leaves no wave: 0.025 against 0.025 is an
        // identity, against 0.02 it is not. A period near zero or below also passes through, while
        // a NaN period or a negative threshold still draws.
        for (const auto& row : rows) {
            SWave w;
            w.period = row.period;
            w.amplitude = row.amplitude;
            w.threshold = row.threshold;
            int32_t index = -1;
            EXPECT_EQ(rig.PassThrough(Wave(w), in.Get(), &index), row.identity)
                << row.period << " " << row.amplitude << " " << row.threshold;
        }
    });
}

TEST(SignalGenerator, MovesThePictureAcrossTheTravellingWaveWithClearMargins)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLookRig rig(c, NvCreateSignalGenerator, "signal generator");
        const SPicture picture = Smooth(64, 40);
        auto wave = [](double angle, double amplitude, bool repeat, int64_t ms, double threshold = 0) {
            SWave w;
            w.angle = angle;
            w.amplitude = amplitude;
            w.repeat = repeat;
            w.nowMs = ms;
            w.threshold = threshold;
            return w;
        };
        // The two rows with an amplitude of 0.15 open wide margins, which the check for leftover
        // contents needs; the others cover each direction, an angle of 45 degrees, the single
        // period and the threshold.
        const SWave rows[] = {wave(90, 0.15, true, 300),   wave(0, 0.15, false, 500),
                              wave(90, 0.025, true, 300),  wave(45, 0.05, true, 1250), wave(0, 0.05, true, 300),
                              wave(180, 0.05, true, 700),  wave(270, 0.04, true, 100), wave(90, 0.08, false, 200),
                              wave(90, 0.06, true, 300, 0.02)};
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (const SWave& w : rows) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Wave(w), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                const SPicture want = WaveReference(picture, w);
                EXPECT_EQ(CompareMostly(got, want, 3.0 / 255, 1.0, 0.05, "wave"), 0)
                    << "angle " << w.angle << " at " << w.nowMs << " ms, bottom-up " << bottomUp;
                // Inside the uncovered margins (two pixels from the mesh's edge) nothing of the
                // frame's earlier contents survives: transparent black.
                int margin = 0, kept = 0;
                // The loops stay two pixels away from the border so that the probe below never
                // reads outside the picture.
                for (int y = 2; y < want.height - 2; ++y)
                    for (int x = 2; x < want.width - 2; ++x) {
                        bool clear = true;
                        // A pixel is judged only if the reference is clear for two pixels in all
                        // four directions, because the drawn mesh's edge may fall a little
                        // differently from the computed one.
                        for (int d = -2; d <= 2; ++d)
                            clear = clear && want.at(x + d, y).a == 0 && want.at(x, y + d).a == 0;
                        if (!clear)
                            continue;
                        ++margin;
                        const SRgba& p = got.at(x, y);
                        // Compares with exactly 0: the output started with sentinel contents, and
                        // any trace of them counts as kept.
                        kept += p.r != 0 || p.g != 0 || p.b != 0 || p.a != 0;
                    }
                EXPECT_EQ(kept, 0) << "of " << margin << " margin pixels, angle " << w.angle;
            }
        }
        EXPECT_EQ(GlErrors(), 0);
    });
}

TEST(SignalGenerator, AFrameAtATimeIsTheSameWhateverWasRenderedBefore)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLookRig rig(c, NvCreateSignalGenerator, "signal generator");
        CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(48, 32));
        SWave w;
        w.amplitude = 0.06;
        w.nowMs = 1200;
        SPicture first, between, again;
        ASSERT_EQ(rig.Render(in.Get(), Wave(w), NV_PIXFMT_GPU_RGBA8, &first), NV_NOERROR);
        // An earlier time is rendered in between and the first time is then repeated. If the
        // effect kept a running phase, the last picture would differ from the first.
        w.nowMs = 100;
        ASSERT_EQ(rig.Render(in.Get(), Wave(w), NV_PIXFMT_GPU_RGBA8, &between), NV_NOERROR);
        w.nowMs = 1200;
        ASSERT_EQ(rig.Render(in.Get(), Wave(w), NV_PIXFMT_GPU_RGBA8, &again), NV_NOERROR);
        EXPECT_EQ(Compare(again, first, 0, "after a backward seek"), 0);
        int differ = 0;
        for (size_t i = 0; i < first.px.size(); ++i)
            differ += std::abs(first.px[i].r - between.px[i].r) > 0.5 / 255;
        // Guards the check above: if time had no influence, identical pictures would prove
        // nothing.
        EXPECT_GT(differ, int(first.px.size()) / 10) << "another time, another wave";
    });
}

TEST(SignalGenerator, FailuresCopyTheInputAndFail)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLookRig rig(c, NvCreateSignalGenerator, "signal generator");
        CNvComPtr<INvVideoFrame> in = rig.Frame(Looks(12, 8));
        // The mesh is built once; the failures below meet the render itself.
        ASSERT_EQ(rig.Render(in.Get(), Wave(SWave()), NV_PIXFMT_GPU_RGBA8, nullptr), NV_NOERROR);
        ExpectFailuresCopyTheInput(rig, Wave(SWave()), ":/shaders/SignalGenerator.vert.kvc");
    });
}

// ---------------------------------------------------------------------------------------------------
// Glitter

namespace {

SettingsFill Glitter(const QString& path, double quantity = 0.5, double minus = 0.15, double size = 0)
{
    return [=](INvEffectSettings* s) {
        s->SetStringParam(NV_GLITTER_PARAM_SOURCE_PATH, path);
        s->SetFloatParam(NV_GLITTER_PARAM_QUANTITY, quantity);
        s->SetFloatParam(NV_GLITTER_PARAM_MINUS_THRESH, minus);
        s->SetFloatParam(NV_GLITTER_PARAM_GLITTER_SIZE, size);
    };
}

// Black with white 4 × 4 dots on a grid 64 × 48 pixels apart, each on one texel of the quarter-size
// analysis grid.
SPicture Dots(int columns, int rows)
{
    SPicture p = Solid(columns * 64, rows * 48, {0, 0, 0, 1});
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < columns; ++k)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    p.at(k * 64 + 32 + x, r * 48 + 24 + y) = {1, 1, 1, 1};
    return p;
}

// Connected regions (4-neighbours) of pixels whose red exceeds a level.
int Clusters(const SPicture& p, double level)
{
    std::vector<int> seen(p.px.size(), 0);
    int count = 0;
    for (int y0 = 0; y0 < p.height; ++y0)
        for (int x0 = 0; x0 < p.width; ++x0) {
            if (seen[size_t(y0 * p.width + x0)] || p.at(x0, y0).r <= level)
                continue;
            ++count;
            // An explicit stack instead of recursion, so a large region cannot exhaust the call
            // stack.
            std::vector<std::pair<int, int>> stack = {{x0, y0}};
            // Pixels are marked when they are pushed, not when they are taken off, so none is
            // pushed twice.
            seen[size_t(y0 * p.width + x0)] = 1;
            while (!stack.empty()) {
                // A copy, since the element is removed on the next line and a reference to it
                // would dangle.
                const auto [x, y] = stack.back();
                stack.pop_back();
                for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= p.width || ny >= p.height)
                        continue;
                    const size_t i = size_t(ny * p.width + nx);
                    if (!seen[i] && p.at(nx, ny).r > level) {
                        seen[i] = 1;
                        stack.push_back({nx, ny});
                    }
                }
            }
        }
    return count;
}

CNvGlitterEffect* GlitterOf(SDetailRig& rig)
{
    return rig.As<CNvGlitterEffect>();
}

} // namespace

TEST(Glitter, SparklesOnIsolatedHighlightsOnly)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLookRig rig(c, NvCreateGlitter, "glitter", "bilateral filter");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("glitter", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        const QString sparkle = SaveImage(ToImage(Solid(8, 8, {0.9, 0.8, 0.3, 1})), "sparkle.png");
        CNvComPtr<INvVideoFrame> probe = rig.Frame(Dots(1, 1));
        // A quantity of zero, near zero or below draws no sparkles and passes the input through; a
        // NaN quantity, checked next, does not.
        for (double q : {0.0, 0.000009, -1.0}) {
            int32_t index = -1;
            EXPECT_TRUE(rig.PassThrough(Glitter(sparkle, q), probe.Get(), &index)) << q;
        }
        EXPECT_FALSE(rig.PassThrough(Glitter(sparkle, double(kNaN)), probe.Get(), nullptr));
        const SPicture dots = Dots(5, 4);
        for (bool bottomUp : {false, true})
            for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                CNvComPtr<INvVideoFrame> in = rig.Frame(dots, format, bottomUp);
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Glitter(sparkle), format, &got), NV_NOERROR);
                // Five by four dots give 20 separate regions: fewer would mean sparkles that run
                // together or are missing, more would mean sparkles without a dot.
                EXPECT_EQ(Clusters(got, 0.2), 20) << "bottom-up " << bottomUp << " format " << format;
                EXPECT_GT(GlitterOf(rig)->LastSparkleCount(), 0);
                // The dots' surroundings brightened: the sparkles are bigger than the dots.
                EXPECT_GT(got.at(32 + 10, 24 + 1).r, 0.2);
            }
        // A uniformly bright picture has no pixel brighter than its neighbours.
        const SPicture bright = Solid(128, 96, {0.95, 0.95, 0.95, 1});
        CNvComPtr<INvVideoFrame> flat = rig.Frame(bright);
        SPicture got;
        // Quantity 1 and threshold 0 are the most generous values used here, so the missing
        // sparkles come from the flat picture and not from strict settings.
        ASSERT_EQ(rig.Render(flat.Get(), Glitter(sparkle, 1, 0), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(GlitterOf(rig)->LastSparkleCount(), 0);
        EXPECT_EQ(Compare(got, bright, 0.5 / 255, "no sparkles"), 0);
        // Thresholds at 1 keep the step defined: no NaN reaches the map, no sparkle either.
        for (double minus : {1.0, 5.0, double(kNaN)}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(dots);
            // Rendered into half floats, because an 8-bit output cannot hold a NaN and would hide
            // it.
            ASSERT_EQ(rig.Render(in.Get(), Glitter(sparkle, 0.5, minus), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            EXPECT_TRUE(AllFinite(got)) << minus;
        }
        float e0 = 0, e1 = 0;
        // A smooth step is undefined unless its first edge lies below its second, so this must
        // hold even at the top of the range. At 0.15 the second edge is 0.2 higher.
        CNvGlitterEffect::StepEdges(1.0f, &e0, &e1);
        EXPECT_LT(e0, e1);
        CNvGlitterEffect::StepEdges(0.15f, &e0, &e1);
        EXPECT_FLOAT_EQ(e0, 0.15f);
        EXPECT_FLOAT_EQ(e1, 0.35f);
        // Tiny outputs analyse on a 1 × 1 grid.
        for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 1}, std::pair{3, 7}}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(Solid(w, h, {0.5, 0.5, 0.5, 1}));
            EXPECT_EQ(rig.Render(in.Get(), Glitter(sparkle), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR) << w << "x" << h;
        }
        EXPECT_EQ(GlErrors(), 0);
    });
}

TEST(Glitter, MoreSparklesThanSixteenBitIndicesAddressKeepTheBrightest)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        // 20,000 highlights of rising strength in a 200 × 100 map.
        const int w4 = 200, h4 = 100;
        std::vector<uint8_t> map(size_t(w4 * h4 * 4), 0);
        // The strength cycles through 1 to 255, so no texel is empty and many share a value; the
        // rows are w4 × 4 bytes long, and only the first of the four channels is set.
        for (int j = 0; j < h4; ++j)
            for (int i = 0; i < w4; ++i)
                map[size_t(j * w4 * 4 + i * 4)] = uint8_t(1 + (i * h4 + j) % 255);
        // A limit of −1 means no limit, which gives the full list to compare the shortened one
        // with.
        const auto all = CNvGlitterEffect::FindSparkles(map.data(), w4 * 4, w4, h4, -1);
        EXPECT_EQ(all.size(), 20000u);
        const auto kept = CNvGlitterEffect::FindSparkles(map.data(), w4 * 4, w4, h4, CNvGlitterEffect::kMaxSparkles16);
        ASSERT_EQ(int(kept.size()), CNvGlitterEffect::kMaxSparkles16);
        // Starts at the highest possible strength and ends at the weakest sparkle that was kept.
        float weakestKept = 1;
        for (const auto& s : kept)
            weakestKept = std::min(weakestKept, s.strength);
        // If the brightest were kept, everything stronger than the weakest kept one is in the
        // list, so there can be no more of those than the limit. Equal strengths are left out of
        // the count, as any of them may be dropped.
        int stronger = 0;
        for (const auto& s : all)
            stronger += s.strength > weakestKept;
        EXPECT_LE(stronger, CNvGlitterEffect::kMaxSparkles16);
        // Choosing by strength must not leave the list in that order: it has to come back sorted
        // by column and then by row.
        EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
            return a.column != b.column ? a.column < b.column : a.row < b.row;
        }));

        // On the GPU: a picture with more highlights than 16-bit indices address draws cleanly
        // with 32-bit indices, or with the brightest when they are not available.
        SLookRig rig(c, NvCreateGlitter, "glitter", "bilateral filter");
        const QString sparkle = SaveImage(ToImage(Solid(4, 4, {1, 1, 1, 1})), "sparkle-many.png");
        // Every other texel of the 256 × 256 analysis grid is a highlight: 16,384 of them.
        SPicture many = Solid(1024, 1024, {0, 0, 0, 1});
        // Blocks of 4 × 4 pixels repeat every 8, so each white block fills one texel of the
        // analysis grid and has dark neighbours: 128 × 128 = 16,384 highlights.
        for (int y = 0; y < many.height; ++y)
            for (int x = 0; x < many.width; ++x)
                if (x % 8 < 4 && y % 8 < 4)
                    many.at(x, y) = {1, 1, 1, 1};
        CNvComPtr<INvVideoFrame> in = rig.Frame(many);
        for (bool hidden : {false, true}) {
            // The feature is hidden just for this render and restored at once, before anything is
            // checked.
            NvHideContextFeatureForTests(15, hidden);
            EXPECT_EQ(rig.Render(in.Get(), Glitter(sparkle, 1, 0, 0), NV_PIXFMT_GPU_RGBA8, nullptr), NV_NOERROR);
            NvHideContextFeatureForTests(15, false);
            // When hidden, the count must equal the limit exactly, since more highlights were
            // found than it allows; otherwise it must exceed the limit, which shows that the wider
            // indices were used.
            if (hidden) {
                EXPECT_EQ(GlitterOf(rig)->LastSparkleCount(), CNvGlitterEffect::kMaxSparkles16);
            } else {
                EXPECT_GT(GlitterOf(rig)->LastSparkleCount(), CNvGlitterEffect::kMaxSparkles16);
            }
            EXPECT_EQ(GlErrors(), 0) << hidden;
        }
    });
}

TEST(Glitter, FailuresShowTheInputAndSaySo)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLookRig rig(c, NvCreateGlitter, "glitter", "bilateral filter");
        const QString sparkle = SaveImage(ToImage(Solid(4, 4, {1, 1, 1, 1})), "sparkle-fail.png");
        const SPicture dots = Dots(2, 1);
        CNvComPtr<INvVideoFrame> in = rig.Frame(dots);
        SPicture got;
        // No sparkle image named: the picture as it is, a success.
        ASSERT_EQ(rig.Render(in.Get(), Glitter(QString()), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(Compare(got, dots, 0.5 / 255, "no sparkle image"), 0);
        {
            CapturedStderr err;
            EXPECT_EQ(rig.Render(in.Get(), Glitter(QStringLiteral("/nonexistent/sparkle.png")), NV_PIXFMT_GPU_RGBA8,
                                 &got),
                      NV_E_FAIL);
            EXPECT_TRUE(err.Take().contains("Failed to load the sparkle image"));
            EXPECT_EQ(Compare(got, dots, 0.5 / 255, "unloadable"), 0);
        }
        // The analysis frames H, B and L, one at a time.
        CNvComPtr<INvVideoFrameAllocator> allocator = rig.manager->gpuAllocator;
        for (int failAt : {1, 2, 3}) {
            auto failing = CNvComPtr<CFailingAllocator>::Adopt(new CFailingAllocator(allocator.Get()));
            // The output comes from the real allocator, so the failing one sees only the effect's
            // requests and failAt − 1 picks the first, second or third of them.
            CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(128, 48));
            rig.Sentinel(out.Get());
            failing->failAt = failAt - 1;
            rig.manager->gpuAllocator = CNvComPtr<INvVideoFrameAllocator>(failing.Get());
            CNvComPtr<INvEffectSettings> s = rig.Settings(Glitter(sparkle));
            INvVideoFrame* inputs[1] = {in.Get()};
            CapturedStderr err;
            EXPECT_EQ(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_E_FAIL) << failAt;
            rig.manager->gpuAllocator = allocator;
            EXPECT_TRUE(err.Take().contains("Failed to allocate the analysis frames")) << failAt;
            EXPECT_EQ(Compare(ReadBack(c, out.Get()), dots, 0.5 / 255, "copied"), 0) << failAt;
        }
        {
            // A half-float map cannot reach the host without the copier.
            CNvComPtr<INvVideoFrame> half = rig.Frame(dots, NV_PIXFMT_GPU_RGBA16F);
            rig.manager->hostGpuCopier.Reset();
            CapturedStderr err;
            EXPECT_EQ(rig.Render(half.Get(), Glitter(sparkle), NV_PIXFMT_GPU_RGBA16F, &got), NV_E_FAIL);
            EXPECT_TRUE(err.Take().contains("Failed to download the highlight map"));
            EXPECT_EQ(Compare(got, dots, 0.5 / 255, "no download"), 0);
            // Puts the copier back; the renders that follow need it again.
            EquipForDownload(rig);
        }
        {
            // Drops the programs built so far, or the hidden shader would not be missed.
            rig.effect->CleanupRenderer();
            CapturedStderr err;
            NvHideShaderForTests(QStringLiteral(":/shaders/GlitterApply.frag.kvc"));
            EXPECT_EQ(rig.Render(in.Get(), Glitter(sparkle), NV_PIXFMT_GPU_RGBA8, &got), NV_E_FAIL);
            NvHideShaderForTests(QString());
            EXPECT_TRUE(err.Take().contains("GlitterApply.frag.kvc"));
            EXPECT_EQ(Compare(got, dots, 0.5 / 255, "no program"), 0);
            // Clears what the failed attempt left, so the last render builds everything anew. Its
            // two regions, one for each dot, show that the effect recovers after all these
            // failures.
            rig.effect->CleanupRenderer();
        }
        ASSERT_EQ(rig.Render(in.Get(), Glitter(sparkle), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(Clusters(got, 0.2), 2);
    });
}

// ---------------------------------------------------------------------------------------------------
// All of them

TEST(StyliseLooks, TinyOutputsAndHostileValuesRenderFiniteAndClean)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        const QString texture = SaveImage(ToImage(StyleTexture(6, 4)), "hostile.png");
        // Static, so the lambdas below can use it without capturing it.
        static const double nan = std::numeric_limits<double>::quiet_NaN();
        using Factory = NvResult (*)(const CNvByteArray&, INvVideoEffectResourceManager*, uint8_t, INvVideoEffect**);
        const struct
        {
            const char* name;
            // One signature for all creation functions, so a single table can drive the same
            // checks for every look.
            Factory create;
            const char* sub;
            SettingsFill fill;
        } rows[] = {
            {"chromatic aberration", NvCreateChromaticAberration, "gaussian blur",
             [](INvEffectSettings* s) {
                 s->SetPosition2DParam(NV_CHROMATIC_ABERRATION_PARAM_R_SHIFT, kNaN, 1e9f);
                 // Red is unusable and counts as no shift; the valid green shift makes sure that
                 // the look is drawn and not passed through.
                 s->SetPosition2DParam(NV_CHROMATIC_ABERRATION_PARAM_G_SHIFT, -0.3f, 0.2f);
                 s->SetStringParam(NV_CHROMATIC_ABERRATION_PARAM_VARIATION_MODE, QStringLiteral("diffuse"));
                 s->SetFloatParam(NV_CHROMATIC_ABERRATION_PARAM_BLUR_RADIUS, 1e9);
             }},
            {"texture style", NvCreateTextureStyle, nullptr,
             [&](INvEffectSettings* s) {
                 // A real texture is needed here as well, or the huge intensity would never be
                 // used.
                 s->SetStringParam(NV_TEXTURE_STYLE_PARAM_TEX_FILE_PATH, texture);
                 s->SetFloatParam(NV_TEXTURE_STYLE_PARAM_INTENSITY, 1e9);
                 s->SetFloatParam(NV_TEXTURE_STYLE_PARAM_TEX_SCALE, nan);
             }},
            {"texture warp", NvCreateTextureWarp, nullptr,
             [&](INvEffectSettings* s) {
                 s->SetStringParam(NV_TEXTURE_WARP_PARAM_TEX_FILE_PATH, texture);
                 s->SetPosition2DParam(NV_TEXTURE_WARP_PARAM_SHIFT_BY_LUMA, -1e9f, kNaN);
             }},
            {"noise", NvCreateNoise, "bilateral filter",
             [](INvEffectSettings* s) {
                 s->SetFloatParam(NV_NOISE_PARAM_NOISE_SIZE, nan);
                 // Below 1, so the smoothing is off while the bad grain size, gain and density are
                 // drawn.
                 s->SetFloatParam(NV_NOISE_PARAM_BLUR_RADIUS, 0.5);
                 s->SetFloatParam(NV_NOISE_PARAM_R_GAIN, -7);
                 s->SetFloatParam(NV_NOISE_PARAM_DENSITY, 3);
             }},
            {"signal generator", NvCreateSignalGenerator, nullptr,
             [](INvEffectSettings* s) {
                 // Small, but above the limit of the identity rule, so the wave is really drawn
                 // with its enormous amplitude.
                 s->SetFloatParam(NV_SIGNAL_GENERATOR_PARAM_PERIOD, 1e-4);
                 s->SetFloatParam(NV_SIGNAL_GENERATOR_PARAM_AMPLITUDE, 1e9);
                 s->SetFloatParam(NV_SIGNAL_GENERATOR_PARAM_ANGLE, -90);
                 s->SetFloatParam(NV_SIGNAL_GENERATOR_PARAM_START_TIME, nan);
             }},
            {"glitter", NvCreateGlitter, "bilateral filter",
             [&](INvEffectSettings* s) {
                 s->SetStringParam(NV_GLITTER_PARAM_SOURCE_PATH, texture);
                 s->SetFloatParam(NV_GLITTER_PARAM_GLITTER_SIZE, nan);
                 s->SetFloatParam(NV_GLITTER_PARAM_MINUS_THRESH, -4);
             }},
        };
        for (const auto& row : rows) {
            // One rig for each look, reused for all sizes and formats, so a resource left over
            // from the previous size or format would show up here.
            SLookRig rig(c, row.create, row.name, row.sub);
            for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 1}, std::pair{1, 3}})
                for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                    // Only the 3 × 1 picture is stored bottom-up, which covers both row orders
                    // without doubling the number of renders.
                    CNvComPtr<INvVideoFrame> in = rig.Frame(Stored(Smooth(w, h), false), format, w == 3);
                    SPicture got;
                    EXPECT_EQ(rig.Render(in.Get(), row.fill, format, &got), NV_NOERROR)
                        << row.name << " " << w << "x" << h << " format " << format;
                    // Matters most for the half-float outputs, since 8-bit ones cannot hold a NaN
                    // or an infinity.
                    EXPECT_TRUE(AllFinite(got)) << row.name << " " << w << "x" << h;
                    EXPECT_EQ(GlErrors(), 0) << row.name;
                }
        }
    });
}
