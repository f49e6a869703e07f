/*
 * Covers the untimed values of effect parameters: defaults, typed setters and getters, clamping,
 * refusals and logging. A write is checked against the parameter's type and then clamped into its
 * range or refused, in which case the earlier value stays. A read falls back from the set value to
 * the descriptor's first default and then to the definition. CapturedStderr is emptied by Take, so
 * a comparison sees just the lines written since the previous one.
 */
#include "engine/effects/nv_mask_generator_region_info.h"
#include "tests/engine/project/test_app_fx_desc.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantrel::test;

using AppFxValues = AppFxInstanceTest;

TEST_F(AppFxValues, UnsetValueFallsBackToFirstDefaultThenDefinition)
{
    EXPECT_EQ(inst->GetParamFloat("Strength"), 1.0) << "definition default";
    // Defaults are added by id, and this one shows up under the name Strength. Both calls succeed,
    // but the first stored default wins: 4, not 6.
    ASSERT_TRUE(fx.desc->SetParamDefault(kAmountId, SNvFxParamVal::Float(4), false));
    ASSERT_TRUE(fx.desc->SetParamDefault(kAmountId, SNvFxParamVal::Float(6), false));
    EXPECT_EQ(inst->GetParamFloat("Strength"), 4.0) << "first descriptor default";
    ASSERT_TRUE(inst->SetParamFloat("Strength", 8));
    EXPECT_EQ(inst->GetParamFloat("Strength"), 8.0) << "set value";

    EXPECT_EQ(inst->GetFilterIntensity(), 1.0f);
    EXPECT_EQ(inst->GetRegionFeatherWidth(), 5.0f);
    EXPECT_EQ(inst->GetParamString("Mask File"), CNvString("a.png"));
    float color[4];
    inst->GetParamColor("Tint", color);
    EXPECT_EQ(color[0], 1.0f);
    EXPECT_EQ(color[3], 1.0f);
    EXPECT_EQ(inst->GetRegionCoordinateSystemType(), 0);
}

TEST_F(AppFxValues, UnknownNamesAndTypeMismatchesAreLoggedAndRefused)
{
    CapturedStderr captured;
    SNvFxParamVal value;
    EXPECT_FALSE(inst->GetParamValue("Nope", &value));
    EXPECT_FALSE(inst->SetParamInt("Nope", 1));
    EXPECT_EQ(captured.Take(), QByteArray("Invalid parameter id Nope for Test Fx\n")) << "once per name";
    EXPECT_FALSE(inst->SetParamBool("Amount", true));
    EXPECT_EQ(captured.Take(), QByteArray("Parameter type mismatch for Test Fx\n"));
    // The refused bool write left the default of 10 in place, and the bool getter below doesn't
    // convert that non-zero int to true.
    EXPECT_EQ(inst->GetParamInt("Amount"), 10);
    EXPECT_EQ(inst->GetParamBool("Amount"), false) << "a getter of another type answers its zero value";
}

// A draft or a script may hand a string parameter any length: past the ceiling it is refused,
// with a line that names neither the text nor a whole hostile name.
TEST_F(AppFxValues, StringsLongerThanTheCeilingAreRefused)
{
    CapturedStderr captured;
    // The limit is inclusive: exactly kNvFxParamMaxStringLength characters pass and one more
    // fails, for the static value and for a key alike.
    const CNvString longest(kNvFxParamMaxStringLength, QLatin1Char('a'));
    ASSERT_TRUE(inst->SetParamString("Mask File", longest));
    EXPECT_EQ(inst->GetParamString("Mask File").size(), kNvFxParamMaxStringLength);
    EXPECT_FALSE(inst->SetParamString("Mask File", longest + QLatin1Char('a')));
    EXPECT_FALSE(inst->SetKeyFrame("Mask File", 0, SNvFxParamVal::String(longest + QLatin1Char('a'))));
    EXPECT_EQ(inst->GetParamString("Mask File").size(), kNvFxParamMaxStringLength)
        << "the value before stays";
    const QByteArray lines = captured.Take();
    EXPECT_EQ(lines.count('\n'), 2);
    EXPECT_LT(lines.size(), 400);
    EXPECT_TRUE(lines.contains("characters is longer than")) << lines.constData();
}

// One SetParamValue call and what must hold after it. Refused rows list the parameter's default in
// stored, since each row runs on a fresh fixture with nothing set before.
struct SSetRow
{
    const char* what;
    const char* name;
    SNvFxParamVal value;
    bool accepted;
    double stored; // read back as int, double or menu index by type
    const char* log;
};

class AppFxSetValue : public AppFxValues, public ::testing::WithParamInterface<SSetRow>
{
};

TEST_P(AppFxSetValue, SetterAppliesTheRangeAndRefusesNonFiniteNumbers)
{
    const SSetRow& row = GetParam();
    CapturedStderr captured;
    EXPECT_EQ(inst->SetParamValue(row.name, row.value, true), row.accepted) << row.what;
    EXPECT_EQ(captured.Take(), QByteArray(row.log)) << row.what;
    SNvFxParamVal read;
    ASSERT_TRUE(inst->GetParamValue(row.name, &read));
    // Menu rows are read through intValue as well, which relies on the menu index sharing its
    // storage in the payload.
    const double got = read.type == NV_FX_PARAM_TYPE_FLOAT ? read.payload.floatValue : read.payload.intValue;
    EXPECT_EQ(got, row.stored) << row.what;
}

// Clamped writes count as accepted and log nothing. Mode has four items, so index 4 becomes 3 and
// -3 becomes 0. Radius has 64 both as maximum and as default, so the accepted flag and the log are
// what tell a refusal from a clamp there.
INSTANTIATE_TEST_SUITE_P(
    Rows, AppFxSetValue,
    ::testing::Values(SSetRow{"int above maximum", "Amount", SNvFxParamVal::Int(150), true, 20, ""},
                      SSetRow{"int below minimum", "Amount", SNvFxParamVal::Int(-150), true, 0, ""},
                      SSetRow{"double above maximum", "Radius", SNvFxParamVal::Float(80), true, 64, ""},
                      SSetRow{"double below minimum", "Radius", SNvFxParamVal::Float(-1), true, 0, ""},
                      SSetRow{"negative menu index", "Mode", SNvFxParamVal::Menu(-3), true, 0, ""},
                      SSetRow{"menu index at count", "Mode", SNvFxParamVal::Menu(4), true, 3, ""},
                      SSetRow{"NaN", "Radius", SNvFxParamVal::Float(std::nan("")), false, 64,
                              "Non-finite parameter value for Test Fx\n"},
                      SSetRow{"infinity", "Radius",
                              SNvFxParamVal::Float(std::numeric_limits<double>::infinity()), false, 64,
                              "Non-finite parameter value for Test Fx\n"},
                      SSetRow{"minus infinity", "Filter Intensity",
                              SNvFxParamVal::Float(-std::numeric_limits<double>::infinity()), false, 1,
                              "Non-finite parameter value for Test Fx\n"}));

TEST_F(AppFxValues, MenusAreSelectedByIndexAndByItemId)
{
    EXPECT_EQ(inst->GetParamMenu("Mode"), CNvString("fast"));
    ASSERT_TRUE(inst->SetParamMenuIndex("Mode", 3));
    EXPECT_EQ(inst->GetParamMenu("Mode"), CNvString("best"));
    ASSERT_TRUE(inst->SetParamMenu("Mode", "slow"));
    EXPECT_EQ(inst->GetParamMenu("Mode"), CNvString("slow"));

    CapturedStderr captured;
    // Item ids are matched whole, so a known id with extra letters is not taken as fast, and the
    // selection stays at slow.
    EXPECT_FALSE(inst->SetParamMenu("Mode", "faster"));
    EXPECT_EQ(captured.Take(), QByteArray("Invalid menu item id faster\n"));
    EXPECT_EQ(inst->GetParamMenu("Mode"), CNvString("slow"));
    EXPECT_FALSE(inst->SetParamMenu("Amount", "fast"));
    EXPECT_EQ(inst->GetParamMenu("Amount"), CNvString());
    EXPECT_EQ(captured.Take(), QByteArray("Invalid menu id Amount for Test Fx\n"));
}

// A draft may name thousands of parameters an effect does not have, each written and read back
// several times, and a name may be a megabyte long: each unknown name is logged once per effect,
// and a log line shows the start of it.
TEST_F(AppFxValues, EachUnknownNameIsLoggedOncePerEffectAndCutToALineLength)
{
    CapturedStderr captured;
    // Each name is tried through three entry points, so 6000 failing calls must produce 2000
    // lines: setter, getter and key frames share one record of names already logged.
    for (int i = 0; i < 2000; ++i) {
        const QByteArray name = "Unknown " + QByteArray::number(i);
        EXPECT_FALSE(inst->SetParamFloat(name, 1.0));
        SNvFxParamVal value;
        EXPECT_FALSE(inst->GetParamValue(name, &value));
        EXPECT_FALSE(inst->SetKeyFrame(name, 0, SNvFxParamVal::Float(1)));
    }
    EXPECT_EQ(captured.Take().count('\n'), 2000);

    // The log line stays under 300 characters for a name of 1048576, and the second write is
    // silent, so a long name is also recognised when it comes back.
    const QByteArray huge(1 << 20, 'x');
    EXPECT_FALSE(inst->SetParamString(huge, QStringLiteral("a")));
    EXPECT_FALSE(inst->SetParamString(huge, QStringLiteral("b")));
    const QByteArray line = captured.Take();
    EXPECT_EQ(line.count('\n'), 1);
    EXPECT_LT(line.size(), 300);
    EXPECT_TRUE(line.startsWith("Invalid parameter id xxxxx")) << line.left(80).constData();

    // Another effect logs the same unknown name again: the line says which effect lacks it.
    CNvComPtr<CNvAppFxInstance> other = fx.NewInstance();
    // Both instances come from one descriptor and inst already logged this name, so the record
    // belongs to the instance and not to the descriptor.
    EXPECT_FALSE(other->SetParamFloat("Unknown 0", 1.0));
    EXPECT_EQ(captured.Take(), QByteArray("Invalid parameter id Unknown 0 for Test Fx\n"));
    other->Close(nullptr);
}

TEST_F(AppFxValues, MisspeltNamesReachTheirParameters)
{
    ASSERT_TRUE(inst->SetParamBool("Enable MutliSample", true));
    EXPECT_TRUE(inst->GetParamBool("Enable MultiSample"));
    // Both spellings reach one stored value, so a write through the misspelt name is seen through
    // either.
    ASSERT_TRUE(inst->SetParamFloat("Caption SacleX", 2.5));
    EXPECT_EQ(inst->GetParamFloat("Caption ScaleX"), 2.5);
    EXPECT_EQ(inst->GetParamFloat("Caption SacleX"), 2.5);
    CapturedStderr captured;
    EXPECT_FALSE(inst->SetParamBool("enable mutlisample", true)) << "the alias is exact and case-sensitive";
    EXPECT_FALSE(captured.Take().isEmpty());
}

TEST_F(AppFxValues, BuiltinShortcutsUseTheirParameters)
{
    ASSERT_TRUE(inst->SetFilterIntensity(0.25f));
    // The shortcuts clamp like the ordinary setters: 2000 becomes 1000 and, further down, type 5
    // becomes 1, and both calls still return true.
    ASSERT_TRUE(inst->SetRegionFeatherWidth(2000.0f));
    ASSERT_TRUE(inst->SetEnableRegion(true));
    ASSERT_TRUE(inst->SetReverseRegion(true));
    ASSERT_TRUE(inst->SetIgnoreRegionBackground(true));
    ASSERT_TRUE(inst->SetRegionCoordinateSystemType(5));
    EXPECT_EQ(inst->GetRegionCoordinateSystemType(), 1) << "clamped to the builtin range";
    EXPECT_EQ(inst->GetFilterIntensity(), 0.25f);
    EXPECT_EQ(inst->GetRegionFeatherWidth(), 1000.0f) << "clamped to the builtin range";
    EXPECT_TRUE(inst->GetEnableRegion());
    EXPECT_TRUE(inst->GetReverseRegion());
    EXPECT_TRUE(inst->GetIgnoreRegionBackground());

    CNvMaskGeneratorRegionInfo* region = nullptr;
    inst->GetRegionData(&region);
    EXPECT_EQ(region, nullptr) << "nothing written without region data";
    auto* info = new CNvMaskGeneratorRegionInfo();
    ASSERT_TRUE(inst->SetParamArbitraryData("Region Data", info));
    // The instance took its own reference, so the test can give up the one from new. GetRegionData
    // adds another for the caller, which is released at the end.
    info->Release();
    inst->GetRegionData(&region);
    EXPECT_EQ(region, info);
    region->Release();
}

TEST_F(AppFxValues, FollowUpChangesFromTheDescriptorAreApplied)
{
    class CLinkedDesc : public CTestAppFxDesc
    {
    public:
        // The instance applies whatever is put into further along with the write that caused it.
        // Here Strength follows Amount at half its value, so 8 gives 4.0; dividing by 2.0 keeps
        // the half of an odd amount.
        void OnParamValueChanged(const CNvByteArray& name, const SNvFxParamVal& value,
                                 CNvMap<CNvByteArray, SNvFxParamVal>* further) const override
        {
            if (name == "Amount")
                further->insert("Strength", SNvFxParamVal::Float(value.payload.intValue / 2.0));
        }
    };
    auto desc = CNvComPtr<CLinkedDesc>::Adopt(new CLinkedDesc());
    desc->Init(fx.engine.Get());
    auto linked = CNvComPtr<CNvAppFxInstance>::Adopt(desc->CreateInstance());
    ASSERT_TRUE(linked->SetParamInt("Amount", 8));
    EXPECT_EQ(linked->GetParamFloat("Strength"), 4.0);
    // With the flag on, 6 would have moved Strength to 3.0.
    ASSERT_TRUE(linked->SetParamValue("Amount", SNvFxParamVal::Int(6), false));
    EXPECT_EQ(linked->GetParamFloat("Strength"), 4.0) << "no follow-up without the flag";
    linked->Close(nullptr);
}

TEST_F(AppFxValues, BoolsBuiltFromRawBytesAreStoredAsZeroOrOne)
{
    SNvFxParamVal raw(NV_FX_PARAM_TYPE_BOOL);
    // A byte other than 0 or 1 isn't a valid bool in C++ and reading it as one is undefined, so
    // both storing paths must normalise it. The checks look at the byte itself because a bool read
    // could hide the difference.
    raw.payload.bytes[0] = 0x7E;
    ASSERT_TRUE(inst->SetParamValue("Enabled", raw, true));
    ASSERT_TRUE(inst->SetKeyFrame("Enabled", 10, raw));
    SNvFxParamVal read;
    ASSERT_TRUE(inst->GetParamValue("Enabled", &read));
    EXPECT_EQ(read.payload.bytes[0], 1);
    ASSERT_TRUE(inst->GetParamValueAtTime("Enabled", 10, &read));
    EXPECT_EQ(read.payload.bytes[0], 1);
}
