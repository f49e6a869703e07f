/*
 * Checks how an effect instance answers for a parameter at a given time once key frames are set on
 * it. Numbers, colours and positions are blended between the surrounding keys, while booleans,
 * menus and strings hold the earlier key until the next one is reached. Keys skip the range that
 * untimed values are clamped to, but wrong types, non-finite numbers and unknown names are refused
 * with a line on stderr. The last two tests call the interpolation function directly, without an
 * instance.
 */
#include "tests/engine/project/test_app_fx_desc.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantrel::test;

using AppFxKeyFrames = AppFxInstanceTest;

// Between keys the value is linear: at 25 the exact result is 0 + 10 * 25 / 100 = 2.5, which
// becomes 3. Times before the first key or after the last take that key's value, so -1 gives 0 and
// 200 gives 10.
TEST_F(AppFxKeyFrames, IntKeysInterpolateRoundingHalfAwayFromZero)
{
    ASSERT_TRUE(inst->SetKeyFrame("Amount", 0, SNvFxParamVal::Int(0)));
    ASSERT_TRUE(inst->SetKeyFrame("Amount", 100, SNvFxParamVal::Int(10)));
    const std::pair<int64_t, int32_t> rows[] = {{50, 5}, {25, 3}, {-1, 0}, {200, 10}, {100, 10}, {0, 0}};
    for (const auto& row : rows)
        EXPECT_EQ(inst->GetParamIntAtTime("Amount", row.first), row.second) << "t=" << row.first;

    // Setting a key at a time that already has one replaces it. The negative slope tells this
    // rounding apart from half-up, which would turn -2.5 into -2.
    ASSERT_TRUE(inst->SetKeyFrame("Amount", 100, SNvFxParamVal::Int(-10)));
    EXPECT_EQ(inst->GetParamIntAtTime("Amount", 25), -3) << "-2.5 rounds to -3";
}

TEST_F(AppFxKeyFrames, IntDifferenceDoesNotOverflow)
{
    // The range is wide, but keys are stored unclamped.
    ASSERT_TRUE(inst->SetKeyFrame("Amount", 0, SNvFxParamVal::Int(std::numeric_limits<int32_t>::min())));
    ASSERT_TRUE(inst->SetKeyFrame("Amount", 100, SNvFxParamVal::Int(std::numeric_limits<int32_t>::max())));
    // The keys differ by 4294967295, more than an int32_t holds, so the difference has to be taken
    // in a wider type. Three quarters of the way is -2147483648 + 3221225471.25 = 1073741823.25.
    EXPECT_EQ(inst->GetParamIntAtTime("Amount", 75), 1073741823);
    EXPECT_EQ(inst->GetParamIntAtTime("Amount", 50), -1) << "-0.5 rounds to -1";
}

TEST_F(AppFxKeyFrames, KeysAreStoredUnclampedWhileValuesAreClamped)
{
    ASSERT_TRUE(inst->SetParamInt("Amount", 150));
    EXPECT_EQ(inst->GetParamInt("Amount"), 20);
    ASSERT_TRUE(inst->SetKeyFrame("Amount", 0, SNvFxParamVal::Int(150)));
    EXPECT_EQ(inst->GetParamIntAtTime("Amount", 0), 150);
    EXPECT_EQ(inst->GetParamInt("Amount"), 20) << "the static value is untouched";
}

TEST_F(AppFxKeyFrames, DoubleColourAndSteppedTypes)
{
    ASSERT_TRUE(inst->SetParamFloatAtTime("Radius", 0, 10.0));
    ASSERT_TRUE(inst->SetParamFloatAtTime("Radius", 40, 20.0));
    EXPECT_DOUBLE_EQ(inst->GetParamFloatAtTime("Radius", 10), 12.5);

    ASSERT_TRUE(inst->SetKeyFrame("Tint", 0, SNvFxParamVal::Color(0, 0, 0, 1)));
    ASSERT_TRUE(inst->SetKeyFrame("Tint", 10, SNvFxParamVal::Color(1, 0.5f, 0, 1)));
    float c[4];
    inst->GetParamColorAtTime("Tint", 5, c);
    EXPECT_FLOAT_EQ(c[0], 0.5f);
    EXPECT_FLOAT_EQ(c[1], 0.25f);
    EXPECT_FLOAT_EQ(c[2], 0.0f);
    EXPECT_FLOAT_EQ(c[3], 1.0f);

    ASSERT_TRUE(inst->SetKeyFrame("Enabled", 0, SNvFxParamVal::Bool(false)));
    ASSERT_TRUE(inst->SetKeyFrame("Enabled", 10, SNvFxParamVal::Bool(true)));
    ASSERT_TRUE(inst->SetKeyFrame("Mode", 0, SNvFxParamVal::Menu(0)));
    ASSERT_TRUE(inst->SetKeyFrame("Mode", 10, SNvFxParamVal::Menu(2)));
    ASSERT_TRUE(inst->SetKeyFrame("Mask File", 0, SNvFxParamVal::String("a.png")));
    ASSERT_TRUE(inst->SetKeyFrame("Mask File", 10, SNvFxParamVal::String("b.png")));
    // Time 9 is closer to the second key yet still reads the first, so these types step at the key
    // and not at the midpoint.
    for (int64_t t : {1, 5, 9}) {
        EXPECT_FALSE(inst->GetParamBoolAtTime("Enabled", t)) << t;
        SNvFxParamVal mode;
        ASSERT_TRUE(inst->GetParamValueAtTime("Mode", t, &mode));
        EXPECT_EQ(mode.payload.menuIndex, 0) << t;
        EXPECT_EQ(inst->GetParamStringAtTime("Mask File", t), CNvString("a.png")) << t;
    }
    EXPECT_TRUE(inst->GetParamBoolAtTime("Enabled", 10));
    EXPECT_EQ(inst->GetParamStringAtTime("Mask File", 10), CNvString("b.png"));
}

TEST_F(AppFxKeyFrames, WithoutKeysTheStaticValueAnswers)
{
    ASSERT_TRUE(inst->SetParamInt("Amount", 7));
    EXPECT_EQ(inst->GetParamIntAtTime("Amount", 123), 7);
    ASSERT_TRUE(inst->SetKeyFrame("Amount", 5, SNvFxParamVal::Int(3)));
    EXPECT_EQ(inst->GetParamIntAtTime("Amount", 123), 3) << "one key answers at every time";
    ASSERT_TRUE(inst->RemoveAllKeyFrames("Amount"));
    EXPECT_FALSE(inst->RemoveAllKeyFrames("Amount"));
    EXPECT_FALSE(inst->HasKeyFrames("Amount"));
    EXPECT_EQ(inst->GetParamIntAtTime("Amount", 123), 7);

    // An entry emptied by a curve answers no value at all.
    ASSERT_TRUE(inst->SetKeyFrameCurve("Amount", {}));
    // The value starts as Int(1) so that the reset to NONE on failure is visible. Unlike
    // RemoveAllKeyFrames, an empty curve does not bring the static 7 back, and HasKeyFrames is
    // false in both states, so it can't tell them apart.
    SNvFxParamVal value = SNvFxParamVal::Int(1);
    EXPECT_FALSE(inst->GetParamValueAtTime("Amount", 0, &value));
    EXPECT_EQ(value.type, NV_FX_PARAM_TYPE_NONE);
    EXPECT_FALSE(inst->HasKeyFrames("Amount"));
}

// One lookup against keys at 10 and 20. As the rows show, mode 0 wants a key exactly at the time,
// 1 the closest earlier key and 2 the closest later one; -1 means no key fits.
struct SFindRow
{
    int64_t time;
    int32_t mode;
    int64_t expected;
};

class AppFxFindKeyFrame : public AppFxKeyFrames, public ::testing::WithParamInterface<SFindRow>
{
};

TEST_P(AppFxFindKeyFrame, FindsNeighbouringKeys)
{
    ASSERT_TRUE(inst->SetKeyFrame("Amount", 10, SNvFxParamVal::Int(1)));
    ASSERT_TRUE(inst->SetKeyFrame("Amount", 20, SNvFxParamVal::Int(2)));
    const SFindRow& row = GetParam();
    EXPECT_EQ(inst->FindKeyFrameTime("Amount", row.time, row.mode), row.expected);
    EXPECT_EQ(inst->FindKeyFrameTime("Radius", row.time, row.mode), -1) << "no keys";
}

// Modes 1 and 2 are strict: a key at the asked time doesn't count, so 10 with mode 1 and 20 with
// mode 2 both find nothing. Mode 3 is tried at 15, equally far from both keys, and answers the
// earlier one.
INSTANTIATE_TEST_SUITE_P(Rows, AppFxFindKeyFrame,
                         ::testing::Values(SFindRow{15, 1, 10}, SFindRow{10, 1, -1}, SFindRow{25, 1, 20},
                                           SFindRow{15, 3, 10}, SFindRow{15, 2, 20}, SFindRow{20, 2, -1},
                                           SFindRow{5, 2, 10}, SFindRow{20, 0, 20}, SFindRow{15, 0, -1}));

TEST_F(AppFxKeyFrames, KeysMustMatchTheParameterTypeAndBeFinite)
{
    CapturedStderr captured;
    EXPECT_FALSE(inst->SetKeyFrame("Amount", 0, SNvFxParamVal::Float(1)));
    EXPECT_EQ(captured.Take(), QByteArray("Set key frame: Parameter type mismatch!\n"));
    EXPECT_FALSE(inst->SetKeyFrame("Radius", 0, SNvFxParamVal::Float(std::nan(""))));
    // The typed setter applies the same finite check as SetKeyFrame, hence the identical line
    // twice.
    EXPECT_FALSE(inst->SetParamFloatAtTime("Radius", 0, std::numeric_limits<double>::infinity()));
    EXPECT_EQ(
        captured.Take(),
        QByteArray(
            "Set key frame: Non-finite parameter value!\nSet key frame: Non-finite parameter value!\n"));
    EXPECT_FALSE(inst->HasKeyFrames("Radius"));
    EXPECT_FALSE(inst->SetKeyFrame("Nope", 0, SNvFxParamVal::Int(1)));
    EXPECT_EQ(captured.Take(), QByteArray("Invalid parameter id Nope for Test Fx\n"));
}

TEST_F(AppFxKeyFrames, CurveReplacesKeysAndRefusesKeysOfAnotherType)
{
    ASSERT_TRUE(inst->SetKeyFrame("Amount", 5, SNvFxParamVal::Int(1)));
    CNvMap<int64_t, SNvFxParamVal> curve;
    curve.insert(0, SNvFxParamVal::Int(0));
    curve.insert(10, SNvFxParamVal::Int(100)); // unclamped
    ASSERT_TRUE(inst->SetKeyFrameCurve("Amount", curve));
    CNvMap<int64_t, SNvFxParamVal> read;
    // A stale entry at 99 goes in first, so the key list below also proves that GetKeyFrames
    // replaces the contents instead of merging into them.
    read.insert(99, SNvFxParamVal());
    ASSERT_TRUE(inst->GetKeyFrames("Amount", &read));
    ASSERT_EQ(read.keys(), (QList<int64_t>{0, 10}));
    EXPECT_EQ(read.value(10).payload.intValue, 100);

    CNvMap<int64_t, SNvFxParamVal> mixed = curve;
    // Only the last of the three keys has the wrong type, so storing them one by one would leave a
    // half-applied curve.
    mixed.insert(20, SNvFxParamVal::Float(3));
    CapturedStderr captured;
    EXPECT_FALSE(inst->SetKeyFrameCurve("Amount", mixed));
    EXPECT_EQ(captured.Take(), QByteArray("Set key frame: Parameter type mismatch!\n"));
    ASSERT_TRUE(inst->GetKeyFrames("Amount", &read));
    EXPECT_EQ(read.size(), 2) << "a refused curve changes nothing";
    EXPECT_FALSE(inst->GetKeyFrames("Radius", &read));
    EXPECT_TRUE(read.isEmpty()) << "the output is cleared first";
}

TEST(AppFxInterpolation, DifferentTypesAndUnknownTypesGiveNoValue)
{
    CapturedStderr captured;
    SNvFxParamVal r =
        CNvAppFxInstance::InterpolateParamValue(SNvFxParamVal::Int(0), 0, SNvFxParamVal::Float(1), 10, 5);
    EXPECT_EQ(r.type, NV_FX_PARAM_TYPE_NONE);
    EXPECT_EQ(captured.Take(), QByteArray("Can't interpolate fx param values with different types!\n"));
    r = CNvAppFxInstance::InterpolateParamValue(SNvFxParamVal(42), 0, SNvFxParamVal(42), 10, 5);
    EXPECT_EQ(r.type, NV_FX_PARAM_TYPE_NONE);
    EXPECT_EQ(captured.Take(), QByteArray("Interpolation: Invalid fx param type!\n"));
}

TEST(AppFxInterpolation, PositionsInterpolatePerComponent)
{
    // Time 1 of 4 is a fraction of 0.25, so the components become 0 + 0.25, 2 + 0.5 and 4 + 1.
    SNvFxParamVal r = CNvAppFxInstance::InterpolateParamValue(SNvFxParamVal::Position3D(0, 2, 4), 0,
                                                              SNvFxParamVal::Position3D(1, 4, 8), 4, 1);
    EXPECT_FLOAT_EQ(r.payload.position[0], 0.25f);
    EXPECT_FLOAT_EQ(r.payload.position[1], 2.5f);
    EXPECT_FLOAT_EQ(r.payload.position[2], 5.0f);
}
