/*
 * Checks the settings objects that a descriptor creates: parameter values, the common fields,
 * counted objects and arrays. A set looks up the id in the descriptor's definitions, converts the
 * value to the defined type and stores it; a read of an id that was not set falls back to the
 * definition's default. Ids without a definition are logged to stderr, and the record of what was
 * already logged lives in the descriptor, shared by its settings objects. Tests that check the log
 * therefore capture stderr before the call and depend on a fresh descriptor.
 */
#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_result.h"
#include "tests/engine/effects/test_effect_descriptor.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantrel::test;

namespace {

// Each test gets its own descriptor and settings, so no stored value and no record of reported ids
// carries over from another test.
class EffectSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        desc = MakeTestEffectDesc();
        // A fatal failure in SetUp makes the framework skip the test body, so the tests can use
        // settings without a null check.
        ASSERT_EQ(desc->CreateEffectSettings(settings.ReleaseAndGetAddressOf()), NV_NOERROR);
    }

    CNvComPtr<CTestEffectDesc> desc;
    CNvComPtr<INvEffectSettings> settings;
};

// Counted object that records its destruction.
class CTracked : public CNvFxArbitraryData
{
public:
    explicit CTracked(bool* destroyed) : m_destroyed(destroyed) {}

protected:
    // Protected, so the object can't be deleted directly or placed on the stack and has to go
    // through Release. The flag it writes to must outlive the last reference.
    ~CTracked() override { *m_destroyed = true; }

private:
    bool* m_destroyed;
};

} // namespace

TEST_F(EffectSettings, FreshObjectHasTheDocumentedDefaults)
{
    // Started at 0 so that the smallest int64_t, which marks a time that was not set, can't be
    // mistaken for a value left alone.
    int64_t current = 0, start = 0, end = 0;
    settings->GetTimes(&current, &start, &end);
    EXPECT_EQ(current, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(start, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(end, std::numeric_limits<int64_t>::min());
    // Each output is optional, and passing none is still a success.
    EXPECT_EQ(settings->GetTimes(nullptr, nullptr, nullptr), NV_NOERROR);
    EXPECT_EQ(settings->GetFilterIntensity(), 1.0f);
    EXPECT_EQ(settings->GetHdrGain(), 1.0f);
    EXPECT_EQ(settings->GetAspectCode(), 0);
    EXPECT_EQ(settings->GetIntensityFlag(), 0);
    EXPECT_EQ(settings->GetRegionEnabled(), 0);
    EXPECT_EQ(settings->GetRegionFeatherWidth(), 0.0f);
    EXPECT_EQ(settings->GetExpressionVariables(), nullptr);
    CNvFxArbitraryData* region = reinterpret_cast<CNvFxArbitraryData*>(0x1);
    settings->GetRegionData(&region);
    EXPECT_EQ(region, nullptr);
}

TEST_F(EffectSettings, UnsetIdsReadTheirDefinitionDefaults)
{
    EXPECT_EQ(settings->GetFloatParam(kRadiusId), 64.0);
    // The definition is a float with default 64.0; the default is converted to the type of the
    // getter just like a stored value.
    EXPECT_EQ(settings->GetIntParam(kRadiusId), 64);
    EXPECT_EQ(settings->GetIntParam(kIntId), 10);
    EXPECT_TRUE(settings->GetBoolParam(kBoolId));
    EXPECT_EQ(settings->GetMenuParam(kMenuId), 1u);
    EXPECT_EQ(settings->GetStringParam(kStringId), CNvString("a.png"));
    float c[4];
    settings->GetColorParam(kColorId, c);
    EXPECT_EQ(c[0], 1.0f);
    EXPECT_EQ(c[3], 1.0f);
    float p[3];
    settings->GetPosition3DParam(kPos3DId, p);
    // 0.3 has no exact binary form, so this comparison allows rounding, unlike the exact ones
    // above.
    EXPECT_FLOAT_EQ(p[2], 0.3f);
}

// One call of a typed setter and the number expected afterwards. Reading through GetFloatParam
// lets float, int, bool and menu parameters share one expected column.
struct SConversionRow
{
    const char* what;
    int32_t id;
    char setter; // 'i' int, 'f' float, 'b' bool, 'm' menu
    // Holds the argument for all four setters: it must fit int32_t for 'i' and must not be
    // negative for 'm', since the cast to uint32_t would be undefined; for 'b' nonzero means true.
    double argument;
    double expectedFloat; // read back with GetFloatParam
};

// Adds row parameters to the fixture above, so each row runs SetUp again and starts from the
// defaults. The rows for ignored sets depend on that.
class EffectSettingsConversion : public EffectSettings, public ::testing::WithParamInterface<SConversionRow>
{
};

TEST_P(EffectSettingsConversion, SetterConvertsToTheDefinitionTypeAndEnforcesTheMaximum)
{
    const SConversionRow& row = GetParam();
    switch (row.setter) {
    case 'i':
        settings->SetIntParam(row.id, int32_t(row.argument));
        break;
    case 'f':
        settings->SetFloatParam(row.id, row.argument);
        break;
    case 'b':
        settings->SetBoolParam(row.id, row.argument != 0);
        break;
    case 'm':
        settings->SetMenuParam(row.id, uint32_t(row.argument));
        break;
    }
    EXPECT_EQ(settings->GetFloatParam(row.id), row.expectedFloat) << row.what;
}

// The maximum is enforced but the minimum is not: in the range 0 to 64, 80 becomes 64 while -5
// stays. Halves round up here, 2.5 to 3, not to the even neighbour. 1e12 does not fit an int and
// must be limited before the cast. In the menu of four items, 7 and 9 end at the last index 3, and
// negative indexes at 0. An ignored set leaves the default: index 1 for the menu, true (1.0) for
// the bool. A string reads as 0.0.
INSTANTIATE_TEST_SUITE_P(
    Rows, EffectSettingsConversion,
    ::testing::Values(SConversionRow{"double above maximum", kRadiusId, 'f', 80.0, 64.0},
                      SConversionRow{"double below minimum kept", kRadiusId, 'f', -5.0, -5.0},
                      SConversionRow{"int into double", kAmountId, 'i', 3, 3.0},
                      SConversionRow{"double rounds into int", kIntId, 'f', 2.5, 3.0},
                      SConversionRow{"double above int maximum", kIntId, 'f', 1e12, 20.0},
                      SConversionRow{"NaN into int is zero", kIntId, 'f', std::nan(""), 0.0},
                      SConversionRow{"float rounds to menu index", kMenuId, 'f', 2.6, 3.0},
                      SConversionRow{"float past menu count", kMenuId, 'f', 7.0, 3.0},
                      SConversionRow{"negative float menu index", kMenuId, 'f', -2.0, 0.0},
                      SConversionRow{"negative int menu index", kMenuId, 'i', -2, 0.0},
                      SConversionRow{"menu past count", kMenuId, 'm', 9, 3.0},
                      SConversionRow{"bool into menu ignored", kMenuId, 'b', 1, 1.0},
                      SConversionRow{"bool into double", kAmountId, 'b', 1, 1.0},
                      SConversionRow{"menu into bool ignored", kBoolId, 'm', 0, 1.0},
                      SConversionRow{"int into string ignored", kStringId, 'i', 5, 0.0}));

TEST_F(EffectSettings, BoolReadsOfNumbers)
{
    settings->SetIntParam(kAmountId, 3);
    EXPECT_TRUE(settings->GetBoolParam(kAmountId));
    // NaN compares unequal to zero, so a test against zero yields true. The same holds further
    // down, where the NaN is converted on its way into a bool parameter.
    settings->SetFloatParam(kAmountId, std::nan(""));
    EXPECT_TRUE(settings->GetBoolParam(kAmountId)) << "NaN counts as true";
    settings->SetFloatParam(kAmountId, 0.0);
    EXPECT_FALSE(settings->GetBoolParam(kAmountId));
    settings->SetFloatParam(kBoolId, std::nan(""));
    EXPECT_TRUE(settings->GetBoolParam(kBoolId));
    // The menu is at its default index 1 here, so the result comes from the type and not from a
    // zero value.
    EXPECT_FALSE(settings->GetBoolParam(kMenuId)) << "a menu never reads as true";
}

TEST_F(EffectSettings, PositionsConvertBetweenTwoAndThreeComponents)
{
    // The missing third component becomes 0 and does not keep the default 0.3.
    settings->SetPosition2DParam(kPos3DId, 0.25f, 0.5f);
    float p3[3];
    settings->GetPosition3DParam(kPos3DId, p3);
    EXPECT_EQ(p3[0], 0.25f);
    EXPECT_EQ(p3[1], 0.5f);
    EXPECT_EQ(p3[2], 0.0f);

    // A 2D parameter drops the 3 on storing, and reading it as 3D fills in 0.
    settings->SetPosition3DParam(kPos2DId, 1, 2, 3);
    settings->GetPosition3DParam(kPos2DId, p3);
    EXPECT_EQ(p3[0], 1.0f);
    EXPECT_EQ(p3[1], 2.0f);
    EXPECT_EQ(p3[2], 0.0f);

    // The nines show that a getter for a type that does not match writes zeros instead of leaving
    // the caller's array as it was.
    float p2[2] = {9, 9};
    settings->GetPosition2DParam(kColorId, p2);
    EXPECT_EQ(p2[0], 0.0f);
    float c[4] = {9, 9, 9, 9};
    settings->GetColorParam(kPos2DId, c);
    EXPECT_EQ(c[3], 0.0f);
}

TEST_F(EffectSettings, GenericValueFollowsTheDefinitionType)
{
    // The payload is filled as a float and then labelled int. Because kRadiusId is defined as a
    // float, the float payload is used, and 100 is cut to the maximum of 64. The value read back
    // is labelled float, from the definition.
    SNvFxParamVal value = SNvFxParamVal::Float(100.0);
    value.type = NV_FX_PARAM_TYPE_INT; // the record's own type is not consulted
    settings->SetParamValue(kRadiusId, value);
    SNvFxParamVal read;
    ASSERT_TRUE(settings->GetParamValue(kRadiusId, &read));
    EXPECT_EQ(read.type, NV_FX_PARAM_TYPE_FLOAT);
    EXPECT_EQ(read.payload.floatValue, 64.0);

    settings->SetParamValue(kStringId, SNvFxParamVal::String("b.png"));
    ASSERT_TRUE(settings->GetParamValue(kStringId, &read));
    EXPECT_EQ(read.type, NV_FX_PARAM_TYPE_STRING);
    EXPECT_EQ(read.text, CNvString("b.png"));
}

TEST_F(EffectSettings, UnknownIdIsLoggedAndStoresNothing)
{
    CapturedStderr captured;
    settings->SetParamValue(4242, SNvFxParamVal::Int(1));
    EXPECT_EQ(captured.Take(), QByteArray("Invalid parameter id(4242) for 'test effect\n"));
    // Starts as a valid int so that the check for NONE proves a failed read resets the record.
    SNvFxParamVal read = SNvFxParamVal::Int(3);
    EXPECT_FALSE(settings->GetParamValue(4242, &read));
    EXPECT_EQ(read.type, NV_FX_PARAM_TYPE_NONE);
    // Typed getters have no failure result: an unknown id reads as zero or as an empty string.
    EXPECT_EQ(settings->GetIntParam(4242), 0);
    EXPECT_EQ(settings->GetStringParam(4242), CNvString());
}

// Every typed setter reports an id the effect does not define, once per effect and id: a caller
// that sets it for every picture does not flood the log, and the known ids keep working.
TEST_F(EffectSettings, UnknownIdSetIsLoggedOncePerEffectAndId)
{
    // Pairs a name for the trace with one setter. The lambdas capture nothing, which is what lets
    // them convert to plain function pointers.
    struct SCase
    {
        const char* what;
        void (*set)(INvEffectSettings* s, int32_t id);
    };
    const SCase cases[] = {
        {"int", [](INvEffectSettings* s, int32_t id) { s->SetIntParam(id, 1); }},
        {"float", [](INvEffectSettings* s, int32_t id) { s->SetFloatParam(id, 1.0); }},
        {"bool", [](INvEffectSettings* s, int32_t id) { s->SetBoolParam(id, true); }},
        {"menu", [](INvEffectSettings* s, int32_t id) { s->SetMenuParam(id, 1); }},
        {"string", [](INvEffectSettings* s, int32_t id) { s->SetStringParam(id, CNvString("x")); }},
        {"colour", [](INvEffectSettings* s, int32_t id) { s->SetColorParam(id, 1, 1, 1, 1); }},
        {"2D", [](INvEffectSettings* s, int32_t id) { s->SetPosition2DParam(id, 1, 1); }},
        {"3D", [](INvEffectSettings* s, int32_t id) { s->SetPosition3DParam(id, 1, 1, 1); }},
        {"object", [](INvEffectSettings* s, int32_t id) { s->SetObjectParam(id, nullptr); }},
        {"value", [](INvEffectSettings* s, int32_t id) { s->SetParamValue(id, SNvFxParamVal::Int(1)); }},
    };
    // The record is kept per id and not per setter, so each case needs a new id; the ten cases use
    // 5001 to 5010. With a shared id, the second case would find it already reported and log
    // nothing.
    int32_t id = 5001;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CapturedStderr captured;
        c.set(settings.Get(), id);
        EXPECT_EQ(captured.Take(), QByteArray("Invalid parameter id(") + QByteArray::number(id) +
                                       QByteArray(") for 'test effect\n"));
        // Take also empties the capture, so the next check sees just the output of this second
        // call.
        c.set(settings.Get(), id);
        EXPECT_EQ(captured.Take(), QByteArray());
        // Another settings object of the same effect does not log the id again.
        CNvComPtr<INvEffectSettings> other;
        ASSERT_EQ(desc->CreateEffectSettings(other.ReleaseAndGetAddressOf()), NV_NOERROR);
        c.set(other.Get(), id);
        EXPECT_EQ(captured.Take(), QByteArray());
        ++id;
    }
    // A known id set with a type it does not hold is no unknown id: nothing is logged.
    CapturedStderr captured;
    // A string does not convert to an int parameter, so this set is ignored without a message.
    settings->SetStringParam(kIntId, CNvString("x"));
    settings->SetIntParam(kIntId, 12);
    settings->SetFloatParam(kRadiusId, 3.5);
    settings->SetStringParam(kStringId, CNvString("b.png"));
    EXPECT_EQ(captured.Take(), QByteArray());
    EXPECT_EQ(settings->GetIntParam(kIntId), 12);
    EXPECT_EQ(settings->GetFloatParam(kRadiusId), 3.5);
    EXPECT_EQ(settings->GetStringParam(kStringId), CNvString("b.png"));
}

// The record of reported ids belongs to the effect: another effect reports the same id afresh.
TEST_F(EffectSettings, UnknownIdIsReportedAgainForAnotherEffect)
{
    CapturedStderr captured;
    settings->SetIntParam(6001, 1);
    EXPECT_FALSE(captured.Take().isEmpty());
    // Has the same name as the first effect, so the second message shows that the record belongs
    // to the descriptor object and not to the name.
    CNvComPtr<CTestEffectDesc> second = MakeTestEffectDesc();
    CNvComPtr<INvEffectSettings> other;
    ASSERT_EQ(second->CreateEffectSettings(other.ReleaseAndGetAddressOf()), NV_NOERROR);
    other->SetIntParam(6001, 1);
    EXPECT_EQ(captured.Take(), QByteArray("Invalid parameter id(6001) for 'test effect\n"));
}

TEST_F(EffectSettings, ObjectsAreCountedAndReleased)
{
    bool destroyed = false;
    // Starts with one reference, owned by the test. The three setters below each add one, so the
    // object survives the test's own Release.
    CNvFxArbitraryData* object = new CTracked(&destroyed);
    settings->SetObjectParam(kObjectId, object);
    settings->SetRegionData(object);
    settings->SetExpressionVariables(object);
    object->Release(); // the settings hold it now
    EXPECT_FALSE(destroyed);
    CNvFxArbitraryData* read = nullptr;
    // The getter hands out a reference of its own, which has to be released or the object would
    // outlive the settings.
    settings->GetObjectParam(kObjectId, &read);
    EXPECT_EQ(read, object);
    read->Release();
    // Null drops the region and expression references. The one under kObjectId is left, and it
    // goes when the settings are destroyed.
    settings->SetRegionData(nullptr);
    settings->SetExpressionVariables(nullptr);
    settings.Reset();
    EXPECT_TRUE(destroyed);
}

TEST_F(EffectSettings, CloneCopiesValuesButNotCommonFields)
{
    settings->SetFilterIntensity(0.25f);
    settings->SetFloatParam(kAmountId, 7.0);
    settings->SetTimes(1, 2, 3);
    const float floats[] = {1, 2};
    settings->SetFloatArray(kFloatArrayId, floats, 2);

    CNvComPtr<INvEffectSettings> clone;
    ASSERT_EQ(desc->CloneEffectSettings(settings.Get(), clone.ReleaseAndGetAddressOf()), NV_NOERROR);
    // The source has 0.25 here, but the clone starts with the default for common fields. Times and
    // arrays are not carried over either; just the parameter value 7.0 is.
    EXPECT_EQ(clone->GetFilterIntensity(), 1.0f);
    EXPECT_EQ(clone->GetFloatParam(kAmountId), 7.0);
    EXPECT_EQ(clone->GetFloatArrayCount(kFloatArrayId), 0);
    int64_t current = 0;
    clone->GetTimes(&current, nullptr, nullptr);
    EXPECT_EQ(current, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(desc->CloneEffectSettings(nullptr, clone.ReleaseAndGetAddressOf()), NV_E_NULL_POINTER);
}

TEST_F(EffectSettings, ArraysActOnlyUnderTheirArrayType)
{
    const int32_t ints[] = {1, 2, 3, 4, 5};
    // The id is defined as a float array, so the int setter stores nothing under it.
    settings->SetIntArray(kFloatArrayId, ints, 5);
    EXPECT_EQ(settings->GetIntArrayCount(kFloatArrayId), 0);
    settings->SetIntArray(kIntArrayId, ints, 5);
    EXPECT_EQ(settings->GetIntArrayCount(kIntArrayId), 5);
    EXPECT_EQ(settings->GetIntArrayElement(kIntArrayId, 4), 5);
    // The call is refused as a whole, so the five old elements stay. Null with count 0 is the way
    // to clear an array.
    settings->SetIntArray(kIntArrayId, nullptr, 3); // a null pointer only with count 0
    EXPECT_EQ(settings->GetIntArrayCount(kIntArrayId), 5);

    CapturedStderr captured;
    // Five elements have indexes 0 to 4, so 5 is the first one outside. The read gives 0 and logs.
    EXPECT_EQ(settings->GetIntArrayElement(kIntArrayId, 5), 0);
    EXPECT_EQ(captured.Take(), QByteArray("Index 5 out of bound!\n"));
}

TEST_F(EffectSettings, FloatArrayRanges)
{
    const float floats[] = {0, 1, 2, 3, 4};
    settings->SetFloatArray(kFloatArrayId, floats, 5);
    float out[3] = {};
    // Start 2 and count 3 cover the indexes 2 to 4, which ends exactly at the last element.
    EXPECT_TRUE(settings->GetFloatArrayRange(kFloatArrayId, 2, 3, out));
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[2], 4.0f);

    CapturedStderr captured;
    // Start 3 and count 3 would need six elements, and the next call starts below zero. Each logs
    // its own line.
    EXPECT_FALSE(settings->GetFloatArrayRange(kFloatArrayId, 3, 3, out));
    EXPECT_FALSE(settings->GetFloatArrayRange(kFloatArrayId, -1, 2, out));
    EXPECT_EQ(captured.Take(),
              QByteArray("Float array range out of bound!\nFloat array range out of bound!\n"));
    // An empty range or a null output also fails, but without a message: these are bad arguments
    // and not ranges outside the array.
    EXPECT_FALSE(settings->GetFloatArrayRange(kFloatArrayId, 0, 0, out));
    EXPECT_FALSE(settings->GetFloatArrayRange(kFloatArrayId, 0, 1, nullptr));
    EXPECT_EQ(captured.Take(), QByteArray());

    EXPECT_EQ(settings->GetFloatArrayElement(kFloatArrayId, 9), 0.0f);
    EXPECT_EQ(captured.Take(), QByteArray("Index 9 out of bound!\n"));
    settings->SetFloatArray(kFloatArrayId, nullptr, 0);
    EXPECT_EQ(settings->GetFloatArrayCount(kFloatArrayId), 0);
}

// The streaming hint and the user object are kept for sub-effects; the object is counted.
TEST_F(EffectSettings, StreamingHintAndUserObjectAreKept)
{
    EXPECT_EQ(settings->GetStreamingHint(), 0);
    // A made-up address that shows the getter writes null when no user object is set.
    INvUnknown* user = reinterpret_cast<INvUnknown*>(0x1);
    settings->GetUserObject(&user);
    EXPECT_EQ(user, nullptr);
    settings->SetStreamingHint(-5);
    EXPECT_EQ(settings->GetStreamingHint(), -5);

    // Serves just as a counted object that is at hand; its role as settings does not matter here.
    CNvComPtr<INvEffectSettings> object;
    ASSERT_EQ(desc->CreateEffectSettings(object.ReleaseAndGetAddressOf()), NV_NOERROR);
    INvEffectSettings* raw = object.Get();
    settings->SetUserObject(raw);
    settings->GetUserObject(&user);
    EXPECT_EQ(user, static_cast<INvUnknown*>(raw));
    user->Release();
    // The settings hold their own reference: the object outlives the caller's.
    raw->AddRef();
    // Three references exist at this point: the smart pointer's, the settings' and the one just
    // added through raw. This drops the first, the Release below drops the third and returns 1,
    // which is the settings' own. The added one keeps raw valid for that call even if the settings
    // had not counted theirs.
    object.Reset();
    EXPECT_EQ(raw->Release(), 1);
    // Gives up the last reference, so raw must not be used after this.
    settings->SetUserObject(nullptr);
    settings->GetUserObject(&user);
    EXPECT_EQ(user, nullptr);
}
