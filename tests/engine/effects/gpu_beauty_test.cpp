// "beauty" on real GL with recording stand-ins attached by name for "basic neat", "basic cc" and "lut"
// (each copies its input and keeps what it was given) and the real "sharpen": the stages and their
// targets, the settings each sub-effect gets, the built-in LUT assets, a failing stage, a missing
// sub-effect, hostile settings and a cleanup in between.

#include "engine/effects/nv_basic_cc.h"
#include "engine/effects/nv_beauty.h"
#include "engine/effects/nv_lut_data.h"
#include "engine/effects/nv_sharpen.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/colour_basic_reference.h"
#include "tests/engine/effects/detail_effects_test_doubles.h"
#include "tests/engine/effects/detail_effects_test_support.h"

#include <gtest/gtest.h>

#include <set>

using namespace vantrel::test;

namespace {

struct SBeautyRig : SDetailRig
{
    std::vector<SRecordedRender> log;
    CNvComPtr<CRecordingEffect> neat, cc, lut, recordingSharpen;
    CNvComPtr<INvVideoEffect> sharpen;

    // realSharpen: the built sharpen effect as the last stage; otherwise a recording stand-in.
    explicit SBeautyRig(CZebContext* c, bool realSharpen = true, const char* leaveOut = nullptr)
        : SDetailRig(c, NvCreateBeauty, "beauty")
    {
        neat = MakeRecordingEffect("basic neat", manager.Get(), &log);
        cc = MakeRecordingEffect("basic cc", manager.Get(), &log);
        lut = MakeRecordingEffect("lut", manager.Get(), &log);
        if (realSharpen) {
            EXPECT_EQ(NvCreateSharpen("sharpen", manager.Get(), 1, sharpen.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
        } else {
            recordingSharpen = MakeRecordingEffect("sharpen", manager.Get(), &log);
            sharpen = CNvComPtr<INvVideoEffect>(static_cast<INvVideoEffect*>(recordingSharpen.Get()));
        }
        const std::pair<const char*, INvUnknown*> attached[] = {
            {"basic neat", static_cast<INvVideoEffect*>(neat.Get())},
            {"basic cc", static_cast<INvVideoEffect*>(cc.Get())},
            {"lut", static_cast<INvVideoEffect*>(lut.Get())},
            {"sharpen", sharpen.Get()}};
        // The sub-effect named by leaveOut is created but not attached. A test can leave the slot
        // empty to provoke the failure or fill it with a real effect afterwards.
        for (const auto& a : attached)
            if (!leaveOut || std::string(leaveOut) != a.first)
                effect->SetNamedObject(a.first, a.second);
    }
};

// The defaults give a two-stage chain, smoothing at 0.5 and the default look at full intensity.
// Tests switch the other stages on or off from there.
struct SBeautyCase
{
    double strength = 0.5, whitening = 0, reddening = 0, intensity = 1;
    bool look = true, sharpen = false, whitenLut = false, fast = false;
    const char* whitenFile = "";
};

// Copies the case into the lambda, so it can be changed and reused after the call. whitenFile is
// copied as a pointer, which is fine for the string literals used here.
SettingsFill Beauty(const SBeautyCase& k)
{
    return [k](INvEffectSettings* s) {
        s->SetFloatParam(NV_BEAUTY_PARAM_STRENGTH, k.strength);
        s->SetFloatParam(NV_BEAUTY_PARAM_WHITENING, k.whitening);
        s->SetFloatParam(NV_BEAUTY_PARAM_REDDENING, k.reddening);
        s->SetFloatParam(NV_BEAUTY_PARAM_DEFAULT_INTENSITY, k.intensity);
        s->SetBoolParam(NV_BEAUTY_PARAM_DEFAULT_ENABLED, k.look);
        s->SetBoolParam(NV_BEAUTY_PARAM_SHARPEN_ENABLED, k.sharpen);
        s->SetBoolParam(NV_BEAUTY_PARAM_WHITENING_LUT_ENABLED, k.whitenLut);
        s->SetBoolParam(NV_BEAUTY_PARAM_FAST_MODE, k.fast);
        s->SetStringParam(NV_BEAUTY_PARAM_WHITENING_LUT_FILE, QString::fromLatin1(k.whitenFile));
    };
}

// Lists the recorded stages in the order they were rendered. Real effects write no record, so
// their stages are missing from the result.
std::vector<std::string> Names(const std::vector<SRecordedRender>& log)
{
    std::vector<std::string> names;
    for (const SRecordedRender& r : log)
        names.push_back(r.name);
    return names;
}

} // namespace

TEST(BeautyLuts, AreGeneratedFromTheirFormulas)
{
    struct SRow
    {
        const char* path;
        double (*look)(int channel, const double rgb[3]);
    };
    // Each row pairs an asset with the formula for one output channel. An input of 0.5 becomes
    // 0.5^0.9 ≈ 0.536 in the first table and 1 - 0.5^1.3 ≈ 0.594 in the second. The third raises
    // red to about 0.580, keeps green and scales blue to 0.485.
    const SRow rows[] = {
        {CNvBeauty::kPreprocessLut, [](int c, const double* v) { return std::pow(v[c], 0.9); }},
        {CNvBeauty::kWhitenLut, [](int c, const double* v) { return 1 - std::pow(1 - v[c], 1.3); }},
        {CNvBeauty::kReddenLut, [](int c, const double* v) {
             return c == 0 ? 1 - std::pow(1 - v[0], 1.25) : c == 1 ? v[1] : 0.97 * v[2];
         }}};
    for (const SRow& row : rows) {
        CNvLutData lut(QString::fromLatin1(row.path));
        ASSERT_TRUE(lut.HasLevelValues()) << row.path;
        // Asserted and not merely expected, because the loop below reads level values 0 to 16.
        ASSERT_EQ(lut.LevelCount(), 17);
        EXPECT_TRUE(lut.Is3D());
        for (int k = 0; k < 17; ++k)
            EXPECT_FLOAT_EQ(lut.LevelValues()[k], float(k) / 16);
        // A sample that includes both corners: 0 is black and 4912 = 17³ - 1 is white.
        for (const int idx : {0, 5, 100, 2000, 4912}) {
            // Blue fastest, then green, then red, as the LUT effect reads them.
            const int b = idx % 17, g = idx / 17 % 17, r = idx / 289;
            const double rgb[3] = {r / 16.0, g / 16.0, b / 16.0};
            // Three bytes per entry in the order red, green, blue. Half an 8-bit step of tolerance
            // means the stored byte must be the correctly rounded formula value.
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(lut.Data()[idx * 3 + c] / 255.0, row.look(c, rgb), 0.5 / 255)
                    << row.path << " " << idx;
        }
    }
}

TEST(Beauty, NamesItsChainAndIsNeverTheIdentity)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SBeautyRig rig(c);
        CNvComPtr<INvEffectDescriptor> descriptor;
        ASSERT_EQ(rig.effect->GetEffectDescriptor(descriptor.ReleaseAndGetAddressOf()), NV_NOERROR);
        CNvList<CNvByteArray> names;
        descriptor->GetSubEffectNames(&names);
        // The names are expected in alphabetical order, which is neither the order of attachment
        // nor that of the stages.
        EXPECT_EQ(names, (CNvList<CNvByteArray>{"basic cc", "basic neat", "lut", "sharpen"}));
        CNvComPtr<INvVideoFrame> in = rig.Frame(Varied(6, 4, 1));
        int32_t index = -1;
        EXPECT_FALSE(rig.PassThrough(Beauty(SBeautyCase()), in.Get(), &index));
        SBeautyCase none;
        // With whitening and reddening already 0 by default, this leaves no active strength or
        // look, and the effect must still not report its input as pass-through.
        none.strength = 0;
        none.look = false;
        EXPECT_FALSE(rig.PassThrough(Beauty(none), in.Get(), &index));
    });
}

TEST(Beauty, RunsItsStagesInOrderIntoIntermediatesAndTheOutput)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        // The recording sharpen is used so that all five stages show up in the log.
        SBeautyRig rig(c, false);
        const SPicture picture = Varied(14, 9, 4);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(14, 9));
        auto render = [&](const SBeautyCase& k) {
            rig.log.clear();
            rig.Sentinel(out.Get());
            CNvComPtr<INvEffectSettings> s = rig.Settings(Beauty(k));
            INvVideoFrame* inputs[1] = {in.Get()};
            EXPECT_EQ(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_NOERROR);
            // Every stage reads what the one before drew, and only the last draws the output.
            for (size_t i = 0; i < rig.log.size(); ++i) {
                EXPECT_EQ(rig.log[i].input, i == 0 ? in.Get() : rig.log[i - 1].output) << i;
                EXPECT_EQ(rig.log[i].output == out.Get(), i + 1 == rig.log.size()) << i;
            }
            EXPECT_EQ(Compare(ReadBack(c, out.Get()), picture, 0.5 / 255, "copies through"), 0);
        };

        // Defaults: smoothing into an intermediate, then the default look into the output.
        render(SBeautyCase());
        EXPECT_EQ(Names(rig.log), (std::vector<std::string>{"basic neat", "lut"}));
        // The recorded settings are keyed by the sub-effect's own parameter ids. For the smoothing
        // stage 100 receives the strength and 200 the fast mode; for the lut stage 100 receives
        // the file and 200 the intensity.
        EXPECT_EQ(rig.log[0].floats[100], 0.5);
        EXPECT_FALSE(rig.log[0].bools[200]);
        EXPECT_EQ(rig.log[1].strings[100], CNvBeauty::kPreprocessLut);
        EXPECT_EQ(rig.log[1].floats[200], 1.0);

        // Nothing but smoothing: one render straight into the output.
        SBeautyCase plain;
        plain.look = false;
        plain.strength = 0.8;
        plain.fast = true;
        render(plain);
        ASSERT_EQ(Names(rig.log), (std::vector<std::string>{"basic neat"}));
        EXPECT_EQ(rig.log[0].floats[100], 0.8);
        EXPECT_TRUE(rig.log[0].bools[200]);

        // Whitening through the colour corrector (master offset 0.075) or the whitening look.
        SBeautyCase white;
        white.look = false;
        white.whitening = 0.5;
        render(white);
        ASSERT_EQ(Names(rig.log), (std::vector<std::string>{"basic neat", "basic cc"}));
        // The master offset is 0.15 times the whitening, so 0.5 gives 0.075.
        EXPECT_NEAR(rig.log[1].floats[900], 0.075, 1e-12);
        // The switch moves whitening from the colour corrector to the lut stage, where the
        // strength of 0.5 is passed unscaled as the intensity.
        white.whitenLut = true;
        render(white);
        ASSERT_EQ(Names(rig.log), (std::vector<std::string>{"basic neat", "lut"}));
        EXPECT_EQ(rig.log[1].strings[100], CNvBeauty::kWhitenLut);
        EXPECT_EQ(rig.log[1].floats[200], 0.5);
        white.whitenFile = "/looks/mine.kvlut";
        render(white);
        EXPECT_EQ(rig.log[1].strings[100], "/looks/mine.kvlut");

        // All five stages: four intermediates, sharpen at radius 2 and amount 3 into the output.
        SBeautyCase all;
        // The lut effect runs twice in this chain, for the default look at index 1 and for
        // reddening at index 3, with whitening between them. The same instance must therefore get
        // fresh settings for each of its stages.
        all.whitening = 0.4;
        all.reddening = 0.3;
        all.sharpen = true;
        all.intensity = 0.7;
        render(all);
        ASSERT_EQ(Names(rig.log),
                  (std::vector<std::string>{"basic neat", "lut", "basic cc", "lut", "sharpen"}));
        EXPECT_EQ(rig.log[1].floats[200], 0.7);
        EXPECT_EQ(rig.log[3].strings[100], CNvBeauty::kReddenLut);
        EXPECT_EQ(rig.log[3].floats[200], 0.3);
        EXPECT_EQ(rig.log[4].floats[100], 2.0);
        EXPECT_EQ(rig.log[4].floats[200], 3.0);

        // Strengths of 1e-5 or less remove their stages.
        SBeautyCase faint = all;
        // Exactly the limit, which shows that the comparison includes 1e-5 itself; the reddening
        // below lies under it.
        faint.whitening = 0.00001;
        faint.reddening = 0.000001;
        render(faint);
        EXPECT_EQ(Names(rig.log), (std::vector<std::string>{"basic neat", "lut", "sharpen"}));
    });
}

// With copying stand-ins and the real sharpen, the chain is the unsharp mask at radius 2, amount 3.
TEST(Beauty, WithTheRealSharpenMatchesTheHostInBothStorageOrders)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SBeautyRig rig(c);
        const SPicture picture = Pattern(26, 15);
        SBeautyCase k;
        k.whitening = 0.2;
        k.sharpen = true;
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Beauty(k), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
            EXPECT_EQ(Compare(got, SharpenReference(picture, 2, 3, true), 3.0 / 255, "chain"), 0) << bottomUp;
        }
        // The half-float picture is rounded through Stored first, so the upload and the reference
        // start from the same values. The tolerance below adds up to about 0.0024, far tighter
        // than the 3/255 ≈ 0.012 allowed for 8 bits.
        const SPicture half = Stored(Pattern(26, 15), false);
        CNvComPtr<INvVideoFrame> in = rig.Frame(half, NV_PIXFMT_GPU_RGBA16F);
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), Beauty(k), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
        // Amount 3 carries the stored blur's half-float step three times.
        EXPECT_EQ(Compare(got, SharpenReference(half, 2, 3, false), 3.0 / 2048 + 1.0 / 1024, "half chain"),
                  0);
    });
}

// A stage that fails leaves the current image as it was; when it was to draw the output, the output
// shows the current image instead of staying undrawn.
TEST(Beauty, AFailingStageKeepsTheCurrentImage)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SBeautyRig rig(c);
        const SPicture picture = Pattern(20, 12);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        rig.lut->fail = true;
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), Beauty(SBeautyCase()), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(Compare(got, picture, 0.5 / 255, "failed last stage"), 0);

        // The smoothing fails: the later stages read the input, not its undrawn target.
        rig.lut->fail = false;
        rig.neat->fail = true;
        SBeautyCase k;
        // With the look and the sharpen still working, the result must be the sharpened input. Had
        // the look read the smoothing's undrawn target, the picture would differ.
        k.sharpen = true;
        ASSERT_EQ(rig.Render(in.Get(), Beauty(k), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(Compare(got, SharpenReference(picture, 2, 3, true), 3.0 / 255, "failed first stage"), 0);
    });
}

TEST(Beauty, AMissingSubEffectShowsTheInputAndFails)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        const SPicture picture = Varied(12, 7, 9);
        // The default settings use just the smoothing and the look, yet a missing colour corrector
        // or sharpen fails as well: all four must be attached whatever the settings ask for.
        for (const char* missing : {"basic neat", "basic cc", "lut", "sharpen"}) {
            SBeautyRig rig(c, true, missing);
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
            SPicture got;
            EXPECT_EQ(rig.Render(in.Get(), Beauty(SBeautyCase()), NV_PIXFMT_GPU_RGBA8, &got), NV_E_FAIL)
                << missing;
            EXPECT_EQ(Compare(got, picture, 0.5 / 255, missing), 0);
            // An empty log shows that the check comes before the first stage, so no part of the
            // chain has run when the input is shown.
            EXPECT_TRUE(rig.log.empty());
        }
    });
}

TEST(Beauty, HostileSettingsReachTheChainInRangeAndCleanupKeepsThePicture)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SBeautyRig rig(c);
        const SPicture picture = Stored(Pattern(17, 11), false);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA16F);
        // Drains errors left from the setup, so those counted in the loop belong to the renders
        // there.
        GlErrors();
        for (double v : HostileValues()) {
            rig.log.clear();
            SPicture got;
            ASSERT_EQ(rig.Render(
                          in.Get(),
                          [&](INvEffectSettings* s) {
                              // The same value goes into all four strengths at once, and
                              // sharpening is switched on so that the real effect handles the
                              // result too.
                              for (int32_t id :
                                   {NV_BEAUTY_PARAM_STRENGTH, NV_BEAUTY_PARAM_WHITENING,
                                    NV_BEAUTY_PARAM_REDDENING, NV_BEAUTY_PARAM_DEFAULT_INTENSITY})
                                  s->SetFloatParam(id, v);
                              s->SetBoolParam(NV_BEAUTY_PARAM_SHARPEN_ENABLED, true);
                          },
                          NV_PIXFMT_GPU_RGBA16F, &got),
                      NV_NOERROR);
            EXPECT_TRUE(AllFinite(got)) << v;
            EXPECT_EQ(GlErrors(), 0) << v;
            for (const SRecordedRender& r : rig.log)
                for (const auto& f : r.floats) {
                    EXPECT_TRUE(std::isfinite(f.second)) << r.name << " " << f.first << " " << v;
                    if (r.name != "basic cc") {
                        EXPECT_GE(f.second, 0.0) << r.name << " " << f.first << " " << v;
                    }
                }
        }
        SBeautyCase k;
        k.sharpen = true;
        SPicture before, after;
        ASSERT_EQ(rig.Render(in.Get(), Beauty(k), NV_PIXFMT_GPU_RGBA16F, &before), NV_NOERROR);
        rig.effect->CleanupRenderer();
        // The real sharpen is cleaned up by its own call. The next render must rebuild both and
        // match the earlier picture exactly.
        rig.sharpen->CleanupRenderer();
        ASSERT_EQ(rig.Render(in.Get(), Beauty(k), NV_PIXFMT_GPU_RGBA16F, &after), NV_NOERROR);
        EXPECT_EQ(Compare(after, before, 0, "after cleanup"), 0);
    });
}

// Whitening through the real colour corrector: the master offset of 0.15 × whitening on the straight
// colour, after the copying smoothing stand-in.
TEST(Beauty, WhitensThroughTheRealColourCorrector)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SBeautyRig rig(c, false, "basic cc");
        CNvComPtr<INvVideoEffect> cc;
        ASSERT_EQ(NvCreateBasicCC("basic cc", rig.manager.Get(), 1, cc.ReleaseAndGetAddressOf()), NV_NOERROR);
        rig.effect->SetNamedObject("basic cc", cc.Get());
        const SPicture picture = Pattern(20, 12);
        SBeautyCase k;
        k.look = false;
        for (double whitening : {0.5, 1.0}) {
            k.whitening = whitening;
            for (bool bottomUp : {false, true}) {
                CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
                // The log keeps growing across renders, so it is cleared before each one to make
                // the exact list below meaningful.
                rig.log.clear();
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Beauty(k), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                // The real corrector does not record itself, so smoothing is the one entry even
                // though two stages run.
                ASSERT_EQ(Names(rig.log), (std::vector<std::string>{"basic neat"}));
                SCCGroup master;
                // Gives 0.075 for whitening 0.5 and 0.15 for 1.0. The rest of the group keeps its
                // defaults, so the reference applies the offset alone.
                master.offset = 0.15 * whitening;
                const SPicture want = StoredPicture(
                    MapPixels(picture, [&](const SRgba& p) { return BasicCCPixel(p, master); }), true);
                EXPECT_EQ(Compare(got, want, 2.0 / 255, "whitened"), 0) << whitening << " " << bottomUp;
            }
        }
    });
}
