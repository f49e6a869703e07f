#pragma once
// A small catalogue-style descriptor for the tests, over the test engine descriptor, with a
// settings object that records what an instance writes into it.

#include "engine/effects/nv_effect_settings.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_app_fx_instance.h"
#include "tests/engine/effects/test_effect_descriptor.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace vantrel::test {

enum : int32_t
{
    kMultiSampleId = 1000, // bool false
    kScaleXId = 1100,      // double 1 in [0, 4]
};

class CProjectTestEffectDesc : public CTestEffectDesc
{
public:
    explicit CProjectTestEffectDesc(uint32_t flags) : CTestEffectDesc("test effect", flags) {}

protected:
    void DefineExtra() override
    {
        DefineBoolParam(kMultiSampleId, false);
        DefineFloatParam(kScaleXId, 1, 0, 4);
    }
};

inline const char* const kModeItems[] = {"normal", "Normal", "fast", "Fast", "slow", nullptr, "best", "Best"};

class CTestAppFxDesc : public CNvAppFxDesc
{
public:
    explicit CTestAppFxDesc(bool video = true, bool* destroyed = nullptr, bool ownCoordinateType = false)
        : m_video(video), m_destroyed(destroyed), m_ownCoordinateType(ownCoordinateType)
    {
    }

    CNvString GetName() const override { return "Test Fx"; }
    bool IsVideoFx() const override { return m_video; }
    void ApplyExtraSettings(CNvAppFxInstance* /*instance*/, INvEffectSettings* settings) const override
    {
        settings->SetHdrGain(2.0f); // marks that the extra step ran
    }

    // Give the test access to the protected define operations.
    using CNvAppFxDesc::DefineCustomParam;
    using CNvAppFxDesc::DefineMenu;
    using CNvAppFxDesc::DefineMenuParam;
    using CNvAppFxDesc::DefineParam;

protected:
    ~CTestAppFxDesc() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }

    void DefineParams() override
    {
        DefineParam("Amount", "", kIntId);
        DefineParam("Radius", "", kRadiusId);
        DefineParam("Strength", "", kAmountId);
        DefineParam("Enabled", "", kBoolId);
        DefineMenu("Mode", "", kMenuId, kModeItems, -1);
        DefineParam("Mask File", "", kStringId);
        DefineParam("Tint", "", kColorId);
        DefineParam("Center", "", kPos2DId);
        DefineParam("Point", "", kPos3DId);
        DefineParam("Object", "", kObjectId);
        DefineParam("Enable MultiSample", "", kMultiSampleId);
        DefineParam("Caption ScaleX", "", kScaleXId);
        if (!m_ownCoordinateType)
            return;
        // Own definition of a builtin name: the builtin one must not replace it.
        SNvEffectParamDef own;
        own.id = -7;
        own.type = NV_FX_PARAM_TYPE_INT;
        own.value.intValue = {2, 0, 9};
        DefineCustomParam("Region Coordinate System Type", own);
    }

private:
    bool m_video;
    bool* m_destroyed;
    bool m_ownCoordinateType;
};

// Engine descriptor plus catalogue descriptor, initialised; each holds the reference it was made with.
struct STestFx
{
    CNvComPtr<CProjectTestEffectDesc> engine;
    CNvComPtr<CTestAppFxDesc> desc;

    explicit STestFx(uint32_t flags = 0xE3, bool video = true, bool* destroyed = nullptr)
    {
        engine = CNvComPtr<CProjectTestEffectDesc>::Adopt(new CProjectTestEffectDesc(flags));
        engine->Initialize(video);
        desc = CNvComPtr<CTestAppFxDesc>::Adopt(new CTestAppFxDesc(video, destroyed));
        desc->Init(engine.Get());
    }

    CNvComPtr<CNvAppFxInstance> NewInstance() const
    {
        return CNvComPtr<CNvAppFxInstance>::Adopt(desc->CreateInstance());
    }
};

// A test with one descriptor pair and one instance of it, closed at the end as its owner would.
class AppFxInstanceTest : public ::testing::Test
{
protected:
    void TearDown() override { inst->Close(nullptr); }

    STestFx fx;
    CNvComPtr<CNvAppFxInstance> inst = fx.NewInstance();
};

// Closes the instance before dropping it, as the owning project object does.
struct SInstanceCloser
{
    void operator()(CNvAppFxInstance* instance) const
    {
        instance->Close(nullptr);
        instance->Release();
    }
};

// Records, in order, every write an instance makes, then stores it like any settings object.
class CRecordingSettings : public CNvEffectSettings
{
public:
    using CNvEffectSettings::CNvEffectSettings;

    QStringList events;

    void SetExpressionVariables(CNvFxArbitraryData* variables) override
    {
        events << "vars";
        CNvEffectSettings::SetExpressionVariables(variables);
    }
    void SetIntensityFlag(int32_t flag) override
    {
        events << QString("flag %1").arg(flag);
        CNvEffectSettings::SetIntensityFlag(flag);
    }
    void SetFilterIntensity(float value) override
    {
        events << QString("intensity %1").arg(value);
        CNvEffectSettings::SetFilterIntensity(value);
    }
    void SetRegionEnabled(int32_t value) override
    {
        events << QString("region enabled %1").arg(value);
        CNvEffectSettings::SetRegionEnabled(value);
    }
    void SetRegionFeatherWidth(float value) override
    {
        events << QString("feather %1").arg(value);
        CNvEffectSettings::SetRegionFeatherWidth(value);
    }
    void SetRegionData(CNvFxArbitraryData* data) override
    {
        events << "region data";
        CNvEffectSettings::SetRegionData(data);
    }
    void SetParamValue(int32_t id, const SNvFxParamVal& value) override
    {
        QString text;
        switch (value.type) {
        case NV_FX_PARAM_TYPE_INT:
        case NV_FX_PARAM_TYPE_MENU:
            text = QString::number(value.payload.intValue);
            break;
        case NV_FX_PARAM_TYPE_FLOAT:
            text = QString::number(value.payload.floatValue);
            break;
        case NV_FX_PARAM_TYPE_BOOL:
            text = value.payload.boolValue ? "true" : "false";
            break;
        case NV_FX_PARAM_TYPE_STRING:
            text = value.text;
            break;
        default:
            text = "?";
        }
        events << QString("set %1 %2").arg(id).arg(text);
        CNvEffectSettings::SetParamValue(id, value);
    }
};

} // namespace vantrel::test
