// Plug-ins in the public catalogue: "plugin:<identifier>" descriptors publish the plug-in's
// parameters with ids −1000000 − i, their types, defaults, ranges and menus; an unusable menu keeps
// the plug-in out; public instances answer the plug-in's value requests at the plug-in's time, and
// give their plug-in instance back to the host when no engine context took it over.

#include "engine/effects/nv_video_effect_registry.h"
#include "engine/plugins/nv_plugin_video_app_fx_desc.h"
#include "engine/plugins/nv_plugin_video_effect.h"
#include "engine/plugins/plux_host.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <dlfcn.h>

namespace {

// Loads real bundles into a host made for each test, turns a plug-in into a public effect
// descriptor and checks what registration publishes and what instances answer. The steps keep one
// order: load a group of bundles, build the descriptor with the fixture's Describe, register its
// parameters against the engine descriptor, then query it or create an instance. The expected
// values mirror what the test bundles declare, so the two must change together. Folders are made
// canonical because the host refuses bundle paths that are not.
CNvString BundleDir(const char* group)
{
    return QDir(QStringLiteral(VANTREL_TEST_BUNDLE_DIR "/") + QLatin1String(group)).canonicalPath();
}

// Asks the bundle's own exported counter. RTLD_NOLOAD finds only a library that is already loaded,
// so asking never loads one; −1 means not loaded or no such counter. A successful dlopen adds a
// reference even so, which dlclose gives back.
int32_t ActionCount(const CNvString& path, int32_t action)
{
    void* library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!library)
        return -1;
    auto count = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(library, "pluxTestActionCount"));
    const int32_t result = count ? count(action) : -1;
    dlclose(library);
    return result;
}

class PluginCatalogueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first so that the descriptor can be created by its name on the next line.
        NvRegisterPluginVideoEffect();
        ASSERT_EQ(NvCreateVideoEffectDescriptor("plugin video fx", engine.ReleaseAndGetAddressOf()), NV_NOERROR);
    }
    // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value; a
    // missing plug-in is therefore reported and the test runs on.
    CNvComPtr<CNvAppFxDesc> Describe(CPluxHost* host, const char* identifier)
    {
        const int32_t index = host->FindPlugin(identifier);
        EXPECT_GE(index, 0) << identifier;
        CNvComPtr<CNvAppFxDesc> desc = CNvComPtr<CNvAppFxDesc>::Adopt(host->CreatePluginAppFxDesc(index));
        EXPECT_TRUE(desc);
        return desc;
    }
    CNvComPtr<INvEffectDescriptor> engine;
};

TEST_F(PluginCatalogueTest, ParametersAreMappedInDefinitionOrder)
{
    CNvComPtr<CPluxHost> host = CNvComPtr<CPluxHost>::Adopt(new CPluxHost);
    host->LoadPluginBundles(NvPluginBundlePaths({BundleDir("good")}));
    CNvComPtr<CNvAppFxDesc> desc = Describe(host.Get(), "test.pass");
    ASSERT_TRUE(host->RegisterPluginParameters(desc.Get(), engine.Get()));
    EXPECT_EQ(desc->GetName(), QStringLiteral("plugin:test.pass"));
    EXPECT_FALSE(desc->IsTransition());
    EXPECT_TRUE(Describe(host.Get(), "test.mix")->IsTransition());

    struct Row
    {
        const char* name;
        int32_t id;
        int32_t type;
    };
    // Ids count down in the order PassEntry defines the parameters. The types are the public
    // numbering, which differs from the plug-in interface: Amount is 2 here and 1 when the host is
    // asked.
    const Row rows[] = {{"Amount", -1000000, 2}, {"Count", -1000001, 1}, {"Mode", -1000002, 4}};
    for (const Row& row : rows) {
        SNvAppFxParamInfo info;
        ASSERT_TRUE(desc->GetParamDesc(row.name, &info)) << row.name;
        EXPECT_EQ(info.def.id, row.id) << row.name;
        EXPECT_EQ(info.def.type, row.type) << row.name;
    }
    SNvAppFxParamInfo amount;
    desc->GetParamDesc("Amount", &amount);
    EXPECT_EQ(amount.def.value.floatValue.defaultValue, 0.5);
    EXPECT_EQ(amount.def.value.floatValue.maxValue, 1.0);
    SNvAppFxParamInfo count;
    desc->GetParamDesc("Count", &count);
    EXPECT_EQ(count.def.value.intValue.defaultValue, 3);
    // The plug-in gives Count no minimum, so the smallest int is published.
    EXPECT_EQ(count.def.value.intValue.minValue, INT32_MIN);
    SNvAppFxMenuInfo menu;
    ASSERT_TRUE(desc->GetMenuDesc("Mode", &menu));
    ASSERT_EQ(menu.items.size(), 2);
    EXPECT_EQ(menu.items[0].id, CNvByteArray("A"));
    EXPECT_EQ(menu.items[1].text, QStringLiteral("B"));
    // The plug-in's default is the index 1; the catalogue publishes the id of that item instead.
    EXPECT_EQ(menu.defaultItemId, CNvByteArray("B"));
}

TEST_F(PluginCatalogueTest, AMenuDefaultPastItsItemsKeepsThePluginOut)
{
    CNvComPtr<CPluxHost> host = CNvComPtr<CPluxHost>::Adopt(new CPluxHost);
    host->LoadPluginBundles(NvPluginBundlePaths({BundleDir("badmenu")}));
    // Describing still succeeds; the default of 2 for a menu of two items is caught only when the
    // parameters are registered.
    CNvComPtr<CNvAppFxDesc> desc = Describe(host.Get(), "test.badmenu");
    vantrel::test::CapturedStderr err;
    EXPECT_FALSE(host->RegisterPluginParameters(desc.Get(), engine.Get()));
    EXPECT_TRUE(err.Take().contains("Plugin menu paramter 'Mode' has invalid default menu item!"));
}

TEST_F(PluginCatalogueTest, InstancesAnswerValueRequestsAndGiveTheirPluginInstanceBack)
{
    const CNvString pass = BundleDir("good") + QStringLiteral("/plux_pass.so");
    CNvComPtr<CPluxHost> host = CNvComPtr<CPluxHost>::Adopt(new CPluxHost);
    host->LoadPluginBundles(NvPluginBundlePaths({BundleDir("good")}));
    CNvComPtr<CNvAppFxDesc> desc = Describe(host.Get(), "test.pass");
    ASSERT_TRUE(host->RegisterPluginParameters(desc.Get(), engine.Get()));
    // Taken beforehand because the counter lives in the bundle and need not start at zero; only
    // the difference is checked.
    const int32_t destroyed = ActionCount(pass, PluxActionDestroyInstance);
    {
        CNvComPtr<CNvAppFxInstance> instance = CNvComPtr<CNvAppFxInstance>::Adopt(desc->CreateInstance());
        ASSERT_TRUE(instance);
        auto* plugin = static_cast<CNvPluginVideoAppFxInstance*>(instance.Get())->PluginInstance();
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(host->LiveInstanceCount(), 1);
        // A keyframe at public time 12500 is what plug-in time 12.5 reads.
        ASSERT_TRUE(instance->SetKeyFrame("Amount", 0, SNvFxParamVal::Float(0.0)));
        ASSERT_TRUE(instance->SetKeyFrame("Amount", 25000, SNvFxParamVal::Float(1.0)));
        // Plug-in time 12.5 is public time 12500, halfway between the keyframes at 0 and 25000, so
        // a value rising from 0 to 1 reads 0.5.
        plugin->SetCurrentTime(12.5);
        double amount = -1;
        // A request passes four output slots, and a parameter with a single value fills the first.
        void* outputs[4] = {&amount, nullptr, nullptr, nullptr};
        ASSERT_TRUE(plugin->GetParameterValue("Amount", outputs));
        EXPECT_NEAR(amount, 0.5, 1e-9);
        int32_t mode = -1;
        void* modeOut[4] = {&mode, nullptr, nullptr, nullptr};
        ASSERT_TRUE(plugin->GetParameterValue("Mode", modeOut));
        // The plug-in gets the menu item's index, although the public default is the id B.
        EXPECT_EQ(mode, 1);
        // With no slot to write to, the request must fail even though the parameter exists.
        void* none[4] = {nullptr, nullptr, nullptr, nullptr};
        EXPECT_FALSE(plugin->GetParameterValue("Amount", none));
        vantrel::test::CapturedStderr err;
        EXPECT_FALSE(plugin->GetParameterValue("Missing", outputs));
        EXPECT_TRUE(err.Take().contains("Unknown parameter 'Missing' in plugin 'test.pass'"));
        // The host's count is checked only after this block, once the instance has been closed and
        // its last reference here is gone.
        instance->Close(nullptr);
    }
    EXPECT_EQ(host->LiveInstanceCount(), 0);
    // Exactly one more: the plug-in instance must be destroyed, and not twice.
    EXPECT_EQ(ActionCount(pass, PluxActionDestroyInstance), destroyed + 1);
}

TEST_F(PluginCatalogueTest, ProgressIsTheTransitionsNotThePublicValue)
{
    CNvComPtr<CPluxHost> host = CNvComPtr<CPluxHost>::Adopt(new CPluxHost);
    host->LoadPluginBundles(NvPluginBundlePaths({BundleDir("good")}));
    CNvComPtr<CNvAppFxDesc> desc = Describe(host.Get(), "test.mix");
    ASSERT_TRUE(host->RegisterPluginParameters(desc.Get(), engine.Get()));
    CNvComPtr<CNvAppFxInstance> instance = CNvComPtr<CNvAppFxInstance>::Adopt(desc->CreateInstance());
    ASSERT_TRUE(instance);
    // The public value and the transition's progress are set to different numbers, so the answer
    // shows which of them the plug-in receives.
    instance->SetParamFloat("Progress", 0.9);
    auto* plugin = static_cast<CNvPluginVideoAppFxInstance*>(instance.Get())->PluginInstance();
    plugin->SetTransitionProgress(0.25);
    double progress = -1;
    void* outputs[4] = {&progress, nullptr, nullptr, nullptr};
    ASSERT_TRUE(plugin->GetParameterValue("Progress", outputs));
    // 0.25 has an exact binary form, so it can be compared without a tolerance.
    EXPECT_EQ(progress, 0.25);
    instance->Close(nullptr);
}

} // namespace
