/*
 * Checks what an effect instance writes into a settings object, and in which order, when asked to
 * fill it for a given time. A recording settings class logs the writes as text and keeps the
 * values, so tests can look at the sequence or at the final result. Defaults from the descriptor
 * go in first, then values set on the instance, then keyframed values, and a later write replaces
 * an earlier one. Times have to be set on the settings before the fill, because keys are evaluated
 * relative to the effect's start. The table at the end covers the file name tag used for
 * aspect-specific strings.
 */
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "tests/engine/project/test_app_fx_desc.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace vantrel::test;

namespace {

class AppFxFill : public AppFxInstanceTest
{
protected:
    // The settings use the engine descriptor that the instance was made from, so the parameter ids
    // agree.
    void SetUp() override
    {
        settings = CNvComPtr<CRecordingSettings>::Adopt(new CRecordingSettings(fx.engine.Get()));
    }

    CNvComPtr<CRecordingSettings> settings;
};

} // namespace

TEST_F(AppFxFill, WritesContextFlagDefaultsValuesThenKeysInThatOrder)
{
    // Strength gets a default of 2, a set value of 5 and keys, so all three sources compete for
    // one id. Int has only a default, which therefore survives as 4.
    ASSERT_TRUE(fx.desc->SetParamDefault(kAmountId, SNvFxParamVal::Float(2), false));
    ASSERT_TRUE(fx.desc->SetParamDefault(kIntId, SNvFxParamVal::Int(4), false));
    inst->SetExpressionVariable("speed", CNvVariant(int32_t(3)));
    inst->SetSettingsFlag(true);
    ASSERT_TRUE(inst->SetParamFloat("Strength", 5));
    ASSERT_TRUE(inst->SetFilterIntensity(0.5f));
    ASSERT_TRUE(inst->SetKeyFrame("Strength", 0, SNvFxParamVal::Float(6)));
    ASSERT_TRUE(inst->SetKeyFrame("Strength", 100, SNvFxParamVal::Float(8)));
    ASSERT_TRUE(inst->SetParamFloatAtTime("Filter Intensity", 0, 0.75));
    settings->SetTimes(1050, 1000, 2000); // 50 µs into the effect

    inst->FillEffectSettings(settings.Get());

    const QStringList& e = settings->events;
    // Eight events: the context, the flag, then two defaults, two set values and two keyframed
    // values. The size is asserted because the lines below index into the list.
    ASSERT_EQ(e.size(), 8) << e.join(" | ").toStdString();
    EXPECT_EQ(e[0], "vars");
    EXPECT_EQ(e[1], "flag 1");
    EXPECT_EQ(e[2], "set 300 2");
    EXPECT_EQ(e[3], "set 100 4");
    // Set values in the map's order, then keyframed values in theirs.
    EXPECT_EQ(QSet<QString>(e.begin() + 4, e.begin() + 6), (QSet<QString>{"set 300 5", "intensity 0.5"}));
    // Halfway between the keys at 0 and 100, Strength is 6 + (8 - 6) * 50 / 100 = 7. Filter
    // Intensity has a single key, whose value holds at 50 too.
    EXPECT_EQ(QSet<QString>(e.begin() + 6, e.end()), (QSet<QString>{"set 300 7", "intensity 0.75"}));

    // Later writes of an id win: the keyframed value is what the effect reads.
    EXPECT_EQ(settings->GetFloatParam(kAmountId), 7.0);
    EXPECT_EQ(settings->GetFilterIntensity(), 0.75f);
    EXPECT_EQ(settings->GetIntParam(kIntId), 4);
    EXPECT_EQ(settings->GetIntensityFlag(), 1);
    auto* vars = dynamic_cast<CNvExpressionVarCtx*>(settings->GetExpressionVariables());
    ASSERT_NE(vars, nullptr);
    EXPECT_EQ(vars->GetVariable("speed").ToInt(), 3);
    EXPECT_EQ(settings->GetHdrGain(), 2.0f) << "the descriptor's extra settings ran last";
}

TEST_F(AppFxFill, WithoutVariablesTheContextIsLeftAlone)
{
    inst->FillEffectSettings(settings.Get());
    // The flag is written even when it was never set, but no "vars" event appears, so a context
    // already in the settings would stay.
    EXPECT_EQ(settings->events, QStringList{"flag 0"});
    inst->FillEffectSettings(nullptr); // nothing happens
}

TEST_F(AppFxFill, BuiltinParametersGoToTheirOwnFields)
{
    ASSERT_TRUE(inst->SetEnableRegion(true));
    ASSERT_TRUE(inst->SetRegionFeatherWidth(12.5f));
    ASSERT_TRUE(inst->SetReverseRegion(true));
    ASSERT_TRUE(inst->SetIgnoreRegionBackground(true));
    ASSERT_TRUE(inst->SetRegionCoordinateSystemType(1));
    ASSERT_TRUE(inst->SetParamString("Region Storyboard Description String", "<storyboard/>"));
    ASSERT_TRUE(inst->SetParamString("Region Storyboard Resource Dir Path", "/res"));
    auto* region = new CNvMaskGeneratorRegionInfo();
    ASSERT_TRUE(inst->SetParamArbitraryData("Region Data", region));
    // Drops the test's own reference. The instance holds another, so the pointer stays valid for
    // the comparison below.
    region->Release();

    inst->FillEffectSettings(settings.Get());
    EXPECT_EQ(settings->GetRegionEnabled(), 1);
    EXPECT_EQ(settings->GetRegionFeatherWidth(), 12.5f);
    EXPECT_EQ(settings->GetReverseRegion(), 1);
    EXPECT_EQ(settings->GetIgnoreRegionBackground(), 1);
    EXPECT_EQ(settings->GetRegionStoryboardDescription(), CNvString("<storyboard/>"));
    EXPECT_EQ(settings->GetRegionStoryboardResourceDir(), CNvString("/res"));
    CNvFxArbitraryData* data = nullptr;
    settings->GetRegionData(&data);
    EXPECT_EQ(data, region);
    // GetRegionData hands out a reference that the caller has to give back.
    data->Release();
    // Builtin ids are negative, so a builtin stored as an ordinary parameter would show up as an
    // event starting with "set -".
    for (const QString& event : settings->events)
        EXPECT_FALSE(event.startsWith("set -"))
            << "builtins never reach the value map: " << event.toStdString();
    EXPECT_EQ(settings->GetRegionCoordinateSystemType(), 1);
    // The static helper returns false for an id that is not a builtin.
    EXPECT_FALSE(CNvAppFxInstance::ApplyBuiltinParam(settings.Get(), kIntId, SNvFxParamVal::Int(1)));
}

TEST_F(AppFxFill, AspectSpecificDefaultsGetTheAspectTag)
{
    ASSERT_TRUE(fx.desc->SetParamDefault(kStringId, SNvFxParamVal::String("dir/frame.png"), true));
    // Code 5 selects the tag 18v9, which goes in before the extension while the fill runs. The
    // stored default keeps its plain name.
    settings->SetAspectCode(5);
    inst->FillEffectSettings(settings.Get());
    EXPECT_EQ(settings->GetStringParam(kStringId), CNvString("dir/frame18v9.png"));

    // A second fixture has a descriptor whose only default is the name without a dot. With no
    // place for the tag, the text is passed on unchanged and a message is logged.
    auto plain = STestFx();
    ASSERT_TRUE(plain.desc->SetParamDefault(kStringId, SNvFxParamVal::String("nodot"), true));
    auto other = plain.NewInstance();
    auto otherSettings = CNvComPtr<CRecordingSettings>::Adopt(new CRecordingSettings(plain.engine.Get()));
    otherSettings->SetAspectCode(2);
    CapturedStderr captured;
    other->FillEffectSettings(otherSettings.Get());
    EXPECT_EQ(captured.Take(), QByteArray("Failed to find dot character!\n"));
    EXPECT_EQ(otherSettings->GetStringParam(kStringId), CNvString("nodot"));
    other->Close(nullptr);
}

TEST_F(AppFxFill, CurveParameterModeSkipsTheKeys)
{
    ASSERT_TRUE(inst->SetKeyFrame("Amount", 0, SNvFxParamVal::Int(3)));
    // With this mode on, the fill logs a message and leaves out the keyframe step. The key of 3
    // never reaches the settings, and reading the parameter gives 10.
    inst->SetCurveParamMode(1);
    settings->SetTimes(0, 0, 10);
    CapturedStderr captured;
    inst->FillEffectSettings(settings.Get());
    EXPECT_EQ(captured.Take(), QByteArray("CurveParamMode is not supported yet!\n"));
    EXPECT_EQ(settings->GetIntParam(kIntId), 10) << "the key was not written";
}

TEST_F(AppFxFill, RegionDataKeysInterpolateIntoTheSettings)
{
    auto makeRegion = [](float x) {
        SNvMaskRegion r;
        // The numbers are x and y in turn: the corners of a unit square whose left edge is at x.
        r.vertices = {x, 0, x, 1, x + 1, 1, x + 1, 0};
        r.transform[2] = r.transform[3] = 1;
        auto* info = new CNvMaskGeneratorRegionInfo();
        info->AddRegion(r);
        return info;
    };
    CNvMaskGeneratorRegionInfo* a = makeRegion(0);
    CNvMaskGeneratorRegionInfo* b = makeRegion(4);
    ASSERT_TRUE(inst->SetKeyFrame("Region Data", 0, SNvFxParamVal::ArbitraryData(a)));
    ASSERT_TRUE(inst->SetKeyFrame("Region Data", 100, SNvFxParamVal::ArbitraryData(b)));
    // The keys keep their own references, so the test can let go of both regions before the fill.
    a->Release();
    b->Release();
    // 525 is 25 into the effect, a quarter of the way from the first key to the second. The left
    // edge moves from 0 to 4 and so stands at 1, and the right edge, at index 4, moves from 1 to 5
    // and stands at 2.
    settings->SetTimes(525, 500, 1000);
    inst->FillEffectSettings(settings.Get());
    CNvFxArbitraryData* data = nullptr;
    settings->GetRegionData(&data);
    // The getter returns the base type. The cast also shows that interpolation produced region
    // data of the same kind as the keys.
    auto* mid = dynamic_cast<CNvMaskGeneratorRegionInfo*>(data);
    ASSERT_NE(mid, nullptr);
    ASSERT_EQ(mid->Regions().size(), 1);
    EXPECT_FLOAT_EQ(mid->Regions().first().vertices.at(0), 1.0f);
    EXPECT_FLOAT_EQ(mid->Regions().first().vertices.at(4), 2.0f);
    data->Release();
}

// A path, the aspect code and the path expected after tagging.
struct STagRow
{
    const char* text;
    int32_t type;
    const char* expected;
};

class AspectRatioTag : public ::testing::TestWithParam<STagRow>
{
};

TEST_P(AspectRatioTag, InsertsBeforeTheLastDot)
{
    const STagRow& row = GetParam();
    EXPECT_EQ(InsertAspectRatioTag(row.text, row.type), CNvString(row.expected));
}

// Codes 0 and 9 have no tag and return the path as it was. The search for the last dot covers the
// whole string, so in the last row the dot in the folder name is the one used.
INSTANTIATE_TEST_SUITE_P(Rows, AspectRatioTag,
                         ::testing::Values(STagRow{"a/b/mask.png", 2, "a/b/mask9v16.png"},
                                           STagRow{"a/b/mask.png", 0, "a/b/mask.png"},
                                           STagRow{"a/b/mask.png", 1, "a/b/mask1v1.png"},
                                           STagRow{"a/b/mask.png", 3, "a/b/mask4v3.png"},
                                           STagRow{"a/b/mask.png", 4, "a/b/mask3v4.png"},
                                           STagRow{"a/b/mask.png", 6, "a/b/mask9v18.png"},
                                           STagRow{"a/b/mask.png", 9, "a/b/mask.png"},
                                           STagRow{"a.d/mask", 1, "a1v1.d/mask"}));
