/*
 * Checks how an effect descriptor registers parameters and menus, and what it refuses. A fixture
 * supplies a descriptor already initialised against a test engine, and the tests add definitions
 * or defaults and read them back through the look-up and listing calls. Definitions, menus and
 * stored defaults live in that one descriptor, so a refusal is checked both by its return value
 * and by looking for leftovers. Many tests also compare the text on stderr exactly, where an empty
 * string means that a refusal has to be silent.
 */
#include "tests/engine/project/test_app_fx_desc.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantrel::test;

namespace {

struct SBuiltinRow
{
    const char* name;
    int32_t id;
    int32_t type;
};

} // namespace

// The fixture has already run Init, so the builtins can be looked up at once. Each one uses its
// name as its label too.
TEST(AppFxDescBuiltins, InitDefinesTheNineBuiltinParameters)
{
    STestFx fx;
    const SBuiltinRow rows[] = {
        {"Filter Intensity", -100000, NV_FX_PARAM_TYPE_FLOAT},
        {"Region Data", -100100, NV_FX_PARAM_TYPE_ARBITRARY_DATA},
        {"Enable Region", -100200, NV_FX_PARAM_TYPE_BOOL},
        {"Reverse Region", -100500, NV_FX_PARAM_TYPE_BOOL},
        {"Ignore Region Background", -100400, NV_FX_PARAM_TYPE_BOOL},
        {"Region Feather Width", -100300, NV_FX_PARAM_TYPE_FLOAT},
        {"Region Coordinate System Type", -100600, NV_FX_PARAM_TYPE_INT},
        {"Region Storyboard Description String", -100700, NV_FX_PARAM_TYPE_STRING},
        {"Region Storyboard Resource Dir Path", -100800, NV_FX_PARAM_TYPE_STRING},
    };
    for (const SBuiltinRow& row : rows) {
        SNvAppFxParamInfo info;
        ASSERT_TRUE(fx.desc->GetParamDesc(row.name, &info)) << row.name;
        EXPECT_STREQ(info.name, row.name);
        EXPECT_EQ(info.label, CNvString(row.name));
        EXPECT_EQ(info.def.id, row.id) << row.name;
        EXPECT_EQ(info.def.type, row.type) << row.name;
    }
    SNvAppFxParamInfo feather;
    ASSERT_TRUE(fx.desc->GetParamDesc("Region Feather Width", &feather));
    EXPECT_EQ(feather.def.value.floatValue.defaultValue, 5.0);
    EXPECT_EQ(feather.def.value.floatValue.minValue, 0.0);
    EXPECT_EQ(feather.def.value.floatValue.maxValue, 1000.0);
    SNvAppFxParamInfo intensity;
    ASSERT_TRUE(fx.desc->GetParamDesc("Filter Intensity", &intensity));
    EXPECT_EQ(intensity.def.value.floatValue.defaultValue, 1.0);
    EXPECT_EQ(intensity.def.value.floatValue.maxValue, 1.0);
    SNvAppFxParamInfo description;
    ASSERT_TRUE(fx.desc->GetParamDesc("Region Storyboard Description String", &description));
    EXPECT_EQ(description.def.value.stringKind, 1);
    SNvAppFxParamInfo folder;
    ASSERT_TRUE(fx.desc->GetParamDesc("Region Storyboard Resource Dir Path", &folder));
    EXPECT_EQ(folder.def.value.stringKind, 3);

    SNvAppFxParamInfo coordinates;
    ASSERT_TRUE(fx.desc->GetParamDesc("Region Coordinate System Type", &coordinates));
    EXPECT_EQ(coordinates.def.value.intValue.defaultValue, 0);
    EXPECT_EQ(coordinates.def.value.intValue.maxValue, 1);
}

TEST(AppFxDescBuiltins, OwnDefinitionOfABuiltinNameStays)
{
    STestFx fx;
    // Built with these arguments, the descriptor defines one builtin name itself, with id -7 and
    // default 2. Init has to keep that entry when it adds the builtins.
    auto desc = CNvComPtr<CTestAppFxDesc>::Adopt(new CTestAppFxDesc(true, nullptr, true));
    ASSERT_TRUE(desc->Init(fx.engine.Get()));
    SNvAppFxParamInfo coordinates;
    ASSERT_TRUE(desc->GetParamDesc("Region Coordinate System Type", &coordinates));
    EXPECT_EQ(coordinates.def.id, -7);
    EXPECT_EQ(coordinates.def.value.intValue.defaultValue, 2);
    EXPECT_EQ(desc->FindParamDesc("Region Coordinate System Type")->def.id, -7);

    // The listing holds the name once, as the descriptor defined it, beside the other builtins.
    CNvList<SNvAppFxParamInfo> list;
    desc->GetParamList(&list);
    int named = 0, builtins = 0;
    for (const SNvAppFxParamInfo& info : qAsConst(list)) {
        if (qstrcmp(info.name, "Region Coordinate System Type") == 0) {
            ++named;
            EXPECT_EQ(info.def.id, -7);
        }
        // The builtin ids start at -100000 and go down, so -7 is not counted. That leaves eight of
        // the nine.
        if (info.def.id <= -100000)
            ++builtins;
    }
    EXPECT_EQ(named, 1);
    EXPECT_EQ(builtins, 8);
}

TEST(AppFxDescDefine, RefusedDefaultDefinesNothing)
{
    STestFx fx;
    // The id belongs to an integer parameter, and a bool is not converted to fit it.
    const SNvFxParamVal wrong = SNvFxParamVal::Bool(true);
    CapturedStderr captured;
    EXPECT_FALSE(fx.desc->DefineParam("Late", "", kIntId, &wrong));
    EXPECT_EQ(captured.Take(), QByteArray("Parameter type mismatch for Test Fx\n"));
    EXPECT_EQ(fx.desc->FindParamDesc("Late"), nullptr);
    // The same name works now, which shows that the refused call left no half-made entry behind.
    // The default of 30 is above the parameter's maximum, so it is stored as 20.
    const SNvFxParamVal right = SNvFxParamVal::Int(30);
    ASSERT_TRUE(fx.desc->DefineParam("Late", "Late label", kIntId, &right));
    EXPECT_EQ(fx.desc->FindParamDesc("Late")->label, CNvString("Late label"));
    EXPECT_EQ(fx.desc->Defaults().last().value.payload.intValue, 20);
}

// Init gives up before it adds builtins when it has no engine descriptor, so even Filter Intensity
// is unknown afterwards.
TEST(AppFxDescBuiltins, InitRefusesANullEngineDescriptor)
{
    auto desc = CNvComPtr<CTestAppFxDesc>::Adopt(new CTestAppFxDesc());
    EXPECT_FALSE(desc->Init(nullptr));
    EXPECT_EQ(desc->FindParamDesc("Filter Intensity"), nullptr);
}

TEST(AppFxDescListing, ListAppendsAndGettersRefuseBadNames)
{
    STestFx fx;
    CNvList<SNvAppFxParamInfo> list;
    // A blank entry goes in first to show that GetParamList appends and does not clear the
    // caller's list: 1 + 12 + 9 gives 22 entries, with the blank one still in front.
    list.append(SNvAppFxParamInfo{});
    fx.desc->GetParamList(&list);
    EXPECT_EQ(list.size(), 1 + 12 + 9) << "twelve own parameters and nine builtins";
    EXPECT_EQ(list.first().name, nullptr);

    SNvAppFxParamInfo info;
    EXPECT_FALSE(fx.desc->GetParamDesc("", &info));
    EXPECT_FALSE(fx.desc->GetParamDesc("Radius", nullptr));
    EXPECT_FALSE(fx.desc->GetParamDesc("No Such", &info));

    SNvAppFxMenuInfo menu;
    ASSERT_TRUE(fx.desc->GetMenuDesc("Mode", &menu));
    ASSERT_EQ(menu.items.size(), 4);
    EXPECT_EQ(menu.items.at(1).id, CNvByteArray("fast"));
    EXPECT_EQ(menu.items.at(1).text, CNvString("Fast"));
    EXPECT_EQ(menu.items.at(2).text, CNvString()) << "a null display text is empty";
    EXPECT_EQ(menu.defaultItemId, CNvByteArray("fast")) << "index −1 takes the engine default (1)";
    // Radius exists but is no menu, so the menu look-up fails where GetParamDesc would succeed.
    EXPECT_FALSE(fx.desc->GetMenuDesc("Radius", &menu));

    CNvByteArray effectName;
    EXPECT_TRUE(fx.desc->GetEffectName(&effectName));
    EXPECT_EQ(effectName, CNvByteArray("test effect"));
}

TEST(AppFxDescDefine, UnknownEngineIdsAndRepeatedMenusAreLogged)
{
    STestFx fx;
    CapturedStderr captured;
    EXPECT_FALSE(fx.desc->DefineParam("Ghost", "", 4242));
    EXPECT_EQ(captured.Take(), QByteArray("Invalid effect parameter id 4242 for Test Fx\n"));
    EXPECT_EQ(fx.desc->FindParamDesc("Ghost"), nullptr);

    // The fixture's descriptor already has a menu called Mode. The name is what must be unique:
    // other tests here define further menus on the same engine id.
    EXPECT_FALSE(fx.desc->DefineMenu("Mode", "", kMenuId, kModeItems, 0));
    EXPECT_EQ(captured.Take(), QByteArray("Menu id Mode has already been defined for Test Fx\n"));

    // Four items have indices 0 to 3, so 4 is the first index out of range.
    EXPECT_FALSE(fx.desc->DefineMenu("Mode 2", "", kMenuId, kModeItems, 4));
    EXPECT_EQ(captured.Take(), QByteArray("Default menu item index of 500for Test Fxout of range!\n"));
    EXPECT_EQ(fx.desc->FindParamDesc("Mode 2"), nullptr);

    // The next three calls fail without logging: a wrong parameter type, a null item array and an
    // empty name. Each Take above drained the capture, so the empty result at the end covers just
    // these three.
    EXPECT_FALSE(fx.desc->DefineMenu("Mode 3", "", kIntId, kModeItems, 0)) << "not a menu definition";
    EXPECT_FALSE(fx.desc->DefineMenu("Mode 4", "", kMenuId, nullptr, 4, 0));
    EXPECT_FALSE(fx.desc->DefineParam("", "", kIntId));
    EXPECT_EQ(captured.Take(), QByteArray());
}

TEST(AppFxDescDefine, MenuItemArrayShorterThanTheEngineCountIsRefused)
{
    STestFx fx;
    // The engine menu counts four items; an array of three pairs would be read past its end.
    const char* const threePairs[] = {"normal", "Normal", "fast", "Fast", "slow", "Slow"};
    CapturedStderr captured;
    // The array form works out the number of pairs from the array type: six pointers make three
    // items. The check against the engine's count has to come before the items are read, or the
    // fourth pair would lie outside the array.
    EXPECT_FALSE(fx.desc->DefineMenu("Short", "", kMenuId, threePairs, -1));
    EXPECT_EQ(captured.Take(), QByteArray("Menu Short for Test Fx lists 3 items of 4!\n"));
    EXPECT_EQ(fx.desc->FindParamDesc("Short"), nullptr);
    EXPECT_EQ(fx.desc->FindMenuDesc("Short"), nullptr);

    // With an explicit count, -1 is treated as no items and reported as 0.
    EXPECT_FALSE(fx.desc->DefineMenu("Counted", "", kMenuId, kModeItems, 0, -1));
    EXPECT_EQ(captured.Take(), QByteArray("Menu Counted for Test Fx lists 0 items of 4!\n"));

    // Extra pairs are fine: the engine count decides how many are kept.
    const char* const fivePairs[] = {"a", "A", "b", "B", "c", "C", "d", "D", "e", "E"};
    ASSERT_TRUE(fx.desc->DefineMenu("Long", "", kMenuId, fivePairs, -1));
    EXPECT_EQ(fx.desc->FindMenuDesc("Long")->items.size(), 4);
}

TEST(AppFxDescDefine, MenuDefaultIndexAddsADefaultOnlyWhenItDiffersFromTheEngine)
{
    STestFx fx;
    // The engine's own default index for this menu is 1. Repeating it needs no stored default, so
    // the size stays at this value for the first menu and grows by one for index 3.
    const int before = fx.desc->Defaults().size();
    EXPECT_TRUE(fx.desc->DefineMenu("Same", "", kMenuId, kModeItems, 1));
    EXPECT_EQ(fx.desc->Defaults().size(), before);
    EXPECT_TRUE(fx.desc->DefineMenu("Other", "", kMenuId, kModeItems, 3));
    ASSERT_EQ(fx.desc->Defaults().size(), before + 1);
    EXPECT_EQ(fx.desc->Defaults().last().value.payload.menuIndex, 3);
    EXPECT_EQ(fx.desc->FindMenuDesc("Other")->defaultItemId, CNvByteArray("best"));
}

// Here the caller supplies the whole definition, so there is no engine count to compare with. The
// default index is checked against the count in the definition itself.
TEST(AppFxDescDefine, PluginMenuWithDefaultPastItsItemsIsRefused)
{
    STestFx fx;
    const char* const items[] = {"a", "A", "b", "B"};
    SNvEffectParamDef def;
    def.id = 77;
    def.type = NV_FX_PARAM_TYPE_MENU;

    CapturedStderr captured;
    // The pair holds the default index, then the item count. {2, 2} points one past the last item,
    // and {0, 0} has no item for index 0 to name. {1, 2} further down picks the second item, "b".
    def.value.menuValue = {2, 2};
    EXPECT_FALSE(fx.desc->DefineMenuParam("Past", &def, items));
    def.value.menuValue = {0, 0};
    EXPECT_FALSE(fx.desc->DefineMenuParam("Empty", &def, items));
    EXPECT_EQ(captured.Take(), QByteArray("Default menu item index of 77for Test Fxout of range!\n"
                                          "Default menu item index of 77for Test Fxout of range!\n"));
    EXPECT_EQ(fx.desc->FindParamDesc("Past"), nullptr) << "nothing defined on refusal";
    EXPECT_EQ(fx.desc->FindParamDesc("Empty"), nullptr);

    def.value.menuValue = {1, 2};
    ASSERT_TRUE(fx.desc->DefineMenuParam("Fine", &def, items));
    EXPECT_EQ(fx.desc->FindMenuDesc("Fine")->defaultItemId, CNvByteArray("b"));
    // DefineMenuParam takes no label, so the name serves as one.
    EXPECT_EQ(fx.desc->FindParamDesc("Fine")->label, CNvString("Fine"));
    EXPECT_FALSE(fx.desc->DefineMenuParam("Null", nullptr, items));
}

// One default to try, with the expected outcome. The log text is compared in full, and an empty
// one means that nothing may be printed.
struct SDefaultRow
{
    const char* what;
    int32_t id;
    SNvFxParamVal value;
    bool accepted;
    const char* log;
};

class AppFxDescDefault : public ::testing::TestWithParam<SDefaultRow>
{
};

// A fixture is built for each row, so no default carries over between rows. An accepted value adds
// exactly one entry and a refused one adds none.
TEST_P(AppFxDescDefault, DefaultsAreCheckedAndClamped)
{
    const SDefaultRow& row = GetParam();
    STestFx fx;
    const int before = fx.desc->Defaults().size();
    CapturedStderr captured;
    EXPECT_EQ(fx.desc->SetParamDefault(row.id, row.value, false), row.accepted) << row.what;
    EXPECT_EQ(captured.Take(), QByteArray(row.log)) << row.what;
    EXPECT_EQ(fx.desc->Defaults().size(), before + (row.accepted ? 1 : 0));
}

// Non-finite numbers are refused outright, while finite ones out of range are clamped. Infinity is
// therefore not turned into the maximum of 10. NaN compares false with both bounds, so a plain
// range test could not place it. For a colour, one bad component is enough to refuse the value. An
// object value is the one refusal here without a message.
INSTANTIATE_TEST_SUITE_P(
    Rows, AppFxDescDefault,
    ::testing::Values(
        SDefaultRow{"in range", kAmountId, SNvFxParamVal::Float(2.5), true, ""},
        SDefaultRow{"unknown id", 4242, SNvFxParamVal::Int(1), false,
                    "Invalid effect parameter id(4242) for Test Fx\n"},
        SDefaultRow{"bool for int", kIntId, SNvFxParamVal::Bool(true), false,
                    "Parameter type mismatch for Test Fx\n"},
        SDefaultRow{"object value", kObjectId, SNvFxParamVal::ArbitraryData(nullptr), false, ""},
        SDefaultRow{"NaN", kAmountId, SNvFxParamVal::Float(std::nan("")), false,
                    "Non-finite parameter default for Test Fx\n"},
        SDefaultRow{"infinity", kAmountId, SNvFxParamVal::Float(std::numeric_limits<double>::infinity()),
                    false, "Non-finite parameter default for Test Fx\n"},
        SDefaultRow{"NaN colour", kColorId, SNvFxParamVal::Color(0, std::nanf(""), 0, 1), false,
                    "Non-finite parameter default for Test Fx\n"}));

// Setting a default twice for one id appends a second entry and leaves the first in place, so five
// calls give five entries. Amounts are held to 0 to 10, so 12.5 becomes 10 and -1 becomes 0. Menu
// indices are held to 0 to 3, so -3 becomes 0 and 4 becomes 3.
TEST(AppFxDescDefaultClamp, StoredDefaultsAreClampedAndKeepTheirOrder)
{
    STestFx fx;
    ASSERT_TRUE(fx.desc->SetParamDefault(kAmountId, SNvFxParamVal::Float(12.5), false));
    ASSERT_TRUE(fx.desc->SetParamDefault(kAmountId, SNvFxParamVal::Float(-1), false));
    ASSERT_TRUE(fx.desc->SetParamDefault(kMenuId, SNvFxParamVal::Menu(-3), false));
    ASSERT_TRUE(fx.desc->SetParamDefault(kMenuId, SNvFxParamVal::Menu(4), false));
    // The last argument asks for an aspect-specific default. For an integer the value is accepted
    // and the request is dropped.
    ASSERT_TRUE(fx.desc->SetParamDefault(kIntId, SNvFxParamVal::Int(-5), true));
    const auto& d = fx.desc->Defaults();
    ASSERT_EQ(d.size(), 5);
    EXPECT_EQ(d[0].value.payload.floatValue, 10.0);
    EXPECT_EQ(d[1].value.payload.floatValue, 0.0);
    EXPECT_EQ(d[2].value.payload.menuIndex, 0);
    EXPECT_EQ(d[3].value.payload.menuIndex, 3);
    EXPECT_EQ(d[4].value.payload.intValue, 0);
    EXPECT_FALSE(d[4].aspectSpecific) << "only strings are aspect-specific";
    // The addresses are compared because FindDefault returns a pointer into the stored list. With
    // 10 and 0 both stored for this id, a look-up gives 10.
    EXPECT_EQ(fx.desc->FindDefault(kAmountId), &d[0]) << "look-ups take the first entry";
}
