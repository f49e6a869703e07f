// Instance contexts of filter elements: one per element, the internal effect's own context only when
// its descriptor asks for one, and plug-in elements answering the plug-in's parameter requests
// through a fake plug-in host.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_plugin_video_effect_context.h"
#include "engine/foundation/nv_result.h"
#include "engine/project/nv_app_fx_catalogue.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_effect_catalog.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_instance_context.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include <memory>

namespace {

// A descriptor whose context requirement the test chooses; it counts the contexts it makes.
class FakeDescriptor : public CNvBaseEffectDescriptor
{
public:
    FakeDescriptor(bool needsContext, bool contextFails)
        : CNvBaseEffectDescriptor("fake"), m_needsContext(needsContext), m_contextFails(contextFails)
    {
    }
    // Goes up only when a context is really handed out, not on a refused attempt.
    int contextsMade = 0;

protected:
    // The two values differ only in bit 0x04, so that bit alone decides whether the cache asks for
    // a context.
    uint32_t GetEffectFlags() override { return m_needsContext ? 0x07 : 0x03; }
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override;

private:
    bool m_needsContext;
    bool m_contextFails;
};

// The plug-in effect context face, storing the instance.
class FakePluginContext : public CNvBaseEffectContext, public INvPluginVideoEffectContext
{
public:
    NV_DECLARE_IUNKNOWN
    explicit FakePluginContext(INvEffectDescriptor* owner) : CNvBaseEffectContext(owner) {}
    // Answers for the plug-in interface and leaves every other id to the base class. The cast
    // matters because the class has two bases and the caller needs the pointer to the plug-in one.
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override
    {
        if (out && iid == IID_INvPluginVideoEffectContext)
            return GetInterface(static_cast<INvPluginVideoEffectContext*>(this), out);
        return CNvBaseEffectContext::NonDelegatingQueryInterface(iid, out);
    }
    void SetPluginInstance(INvPluginEffectInstance* instance) override
    {
        // The new instance is referenced before the old one is released. Setting the same instance
        // again with one reference left then goes 1, 2, 1 instead of reaching 0 and deleting it.
        // Null just clears the slot.
        if (instance)
            instance->AddRef();
        if (m_instance)
            m_instance->Release();
        m_instance = instance;
    }
    INvPluginEffectInstance* GetPluginInstance() override
    {
        // The caller receives a reference of its own and has to release it.
        if (m_instance)
            m_instance->AddRef();
        return m_instance;
    }

protected:
    ~FakePluginContext() override
    {
        if (m_instance)
            m_instance->Release();
    }

private:
    // Owned reference, or null until an instance is set.
    INvPluginEffectInstance* m_instance = nullptr;
};

NvResult FakeDescriptor::MakeEffectContext(CNvBaseEffectContext** context)
{
    // Fails before the count goes up and leaves the output pointer untouched.
    if (m_contextFails)
        return NV_E_FAIL;
    ++contextsMade;
    *context = new FakePluginContext(this);
    return NV_NOERROR;
}

struct SFakeParam
{
    const char* name;
    int32_t type;
};
// Shared by FakeInstance and FakePluginHost, so the types an instance reports always agree with
// the parameters the host lists.
const SFakeParam kFakeParams[] = {{"amount", NV_PLUGIN_PARAM_DOUBLE},
                                  {"on", NV_PLUGIN_PARAM_BOOL},
                                  {"tint", NV_PLUGIN_PARAM_RGBA},
                                  {"label", NV_PLUGIN_PARAM_STRING},
                                  {"count", NV_PLUGIN_PARAM_INT}};

class FakeInstance : public INvPluginEffectInstance
{
public:
    // The reference taken here is given back in the destructor, so the callback lives at least as
    // long as the instance. The last part of the cache test depends on that.
    explicit FakeInstance(INvPluginInstanceCallback* callback) : callback(callback) { callback->AddRef(); }
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override
    {
        // The count is copied first because the members are gone after delete this.
        const int32_t after = --refs;
        if (after == 0)
            delete this;
        return after;
    }
    CNvByteArray PluginIdentifier() override { return "fake"; }
    int32_t FindParameterType(const CNvByteArray& name) override
    {
        for (const SFakeParam& p : kFakeParams)
            if (name == p.name)
                return p.type;
        // No parameter has this name.
        return -1;
    }
    INvPluginInstanceCallback* callback;
    // Starts at 1, the reference that belongs to whoever created the instance.
    int32_t refs = 1;

private:
    // Private, so an instance can end only through Release and can't be put on the stack.
    ~FakeInstance() override { callback->Release(); }
};

// One loaded filter plug-in, "fake"; the host keeps the last instance it made, as a host may keep an
// instance longer than the storyboard that asked for it.
class FakePluginHost : public INvPluginHost
{
public:
    ~FakePluginHost()
    {
        // The fixture holds the host as a member, so this runs after TearDown, when the test's
        // caches are already gone.
        if (kept)
            kept->Release();
    }
    int32_t GetPluginCount() override { return loaded ? 1 : 0; }
    CNvAppFxDesc* CreatePluginAppFxDesc(int32_t) override { return nullptr; }
    bool RegisterPluginParameters(CNvAppFxDesc*, INvEffectDescriptor*) override { return false; }
    CNvByteArray GetPluginIdentifier(int32_t index) override { return index == 0 ? "fake" : CNvByteArray(); }
    int32_t GetPluginEffectKind(int32_t index) override { return index == 0 ? 0 : -1; }
    int32_t GetPluginParameterCount(int32_t) override { return int32_t(std::size(kFakeParams)); }
    // Only the parameter index is checked. The property handle is the host's own address, used
    // just as a non-null token: the property getters below ignore it.
    bool GetPluginParameter(int32_t, int32_t parameter, CNvByteArray* name, int32_t* type,
                            SNvPluginPropertySet** properties) override
    {
        if (parameter < 0 || parameter >= int32_t(std::size(kFakeParams)))
            return false;
        *name = kFakeParams[parameter].name;
        *type = kFakeParams[parameter].type;
        *properties = reinterpret_cast<SNvPluginPropertySet*>(this);
        return true;
    }
    int32_t propGetInt(SNvPluginPropertySet*, int32_t, int32_t, int32_t* value) override
    {
        *value = 0;
        return 0;
    }
    // The maximum is 10 and every other property 0, so the 2.5 used for "amount" lies below the
    // maximum.
    int32_t propGetDouble(SNvPluginPropertySet*, int32_t id, int32_t, double* value) override
    {
        *value = id == NV_PLUGIN_PROP_MAX ? 10 : 0;
        return 0;
    }
    int32_t propGetDoubleN(SNvPluginPropertySet*, int32_t, int32_t count, double* values) override
    {
        for (int32_t i = 0; i < count; ++i)
            values[i] = 0;
        return 0;
    }
    int32_t propGetString(SNvPluginPropertySet*, int32_t, int32_t, const char** value) override
    {
        *value = "";
        return 0;
    }
    // Follows the loaded switch, so a test can make the plug-in vanish and return while its
    // elements stay alive.
    int32_t FindPlugin(const CNvByteArray& identifier) override { return loaded && identifier == "fake" ? 0 : -1; }
    INvPluginEffectInstance* CreateVideoEffectInstance(int32_t plugin, int32_t kind,
                                                       INvPluginInstanceCallback* callback) override
    {
        if (plugin != 0 || kind != 1 || !callback)
            return nullptr;
        auto* instance = new FakeInstance(callback);
        if (kept)
            kept->Release();
        // The new instance starts with the caller's reference and this adds the host's, two in
        // all. When the storyboard side lets go of its own, the instance and its callback still
        // live through kept.
        instance->AddRef();
        kept = instance;
        return instance;
    }
    bool loaded = true;
    // Owned reference to the newest instance; tests reach the callback through it.
    FakeInstance* kept = nullptr;
};

class InstanceContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The host is registered before the parse context is built and removed after it is
        // destroyed, so the context never exists without it.
        NvSetPluginHost(&m_host);
        m_context = std::make_unique<CNvStoryboardParseContext>();
        m_variables = new CNvExpressionVarCtx;
    }
    void TearDown() override
    {
        // The caches are locals of the test bodies and are destroyed before this runs.
        m_variables->Release();
        m_context.reset();
        // The host is a member of the fixture, so the global pointer must be cleared before the
        // fixture dies.
        NvSetPluginHost(nullptr);
    }

    std::unique_ptr<CNvStoryboardEffectElement> Read(const QString& xml)
    {
        QXmlStreamReader reader(xml);
        // The element parser is called with the reader standing on the effect's start tag. The
        // atEnd test stops the loop when the text holds no such tag.
        while (!reader.atEnd() && !(reader.isStartElement() && reader.name() == QLatin1String("effect")))
            reader.readNext();
        auto element = std::make_unique<CNvStoryboardEffectElement>(m_context->Catalog());
        element->ParseStoryboardEffectElement(&reader, 0);
        return element;
    }

    // The cache's lookup captures the descriptor as a raw pointer, so tests declare the owning
    // pointer before the cache and thereby destroy it after. The 7 is the creation flag that the
    // first test reads back from the made context.
    std::unique_ptr<CNvStoryboardInstanceContextCache> MakeCache(FakeDescriptor* descriptor)
    {
        return std::make_unique<CNvStoryboardInstanceContextCache>(
            7,
            [descriptor](const CNvByteArray& name, INvEffectDescriptor** out) {
                *out = nullptr;
                // With no descriptor the output stays null and nothing is recorded in lookups.
                if (descriptor) {
                    lookups.append(name);
                    // The receiver gets a reference of its own, apart from the one the test holds.
                    descriptor->AddRef();
                    *out = descriptor;
                }
            },
            m_variables);
    }

    // Static, so the lookup can append to it without capturing the fixture. It therefore carries
    // entries from one test to the next, and tests clear it before counting.
    static CNvList<CNvByteArray> lookups;
    FakePluginHost m_host;
    std::unique_ptr<CNvStoryboardParseContext> m_context;
    CNvExpressionVarCtx* m_variables = nullptr;
};
CNvList<CNvByteArray> InstanceContextTest::lookups;

TEST_F(InstanceContextTest, OneContextPerElementWithTheInternalEffectsContextOnlyWhenRequired)
{
    auto needs = CNvComPtr<FakeDescriptor>::Adopt(new FakeDescriptor(true, false));
    auto cache = MakeCache(needs.Get());
    auto blur = Read("<effect name=\"fastBlur\"/>");
    auto blur2 = Read("<effect name=\"fastBlur\"/>");
    lookups.clear();
    CNvStoryboardEffectInstanceContext* a = cache->GetInstanceContext(blur.get());
    ASSERT_NE(a, nullptr);
    // The same element returns the same context, without a second lookup.
    EXPECT_EQ(cache->GetInstanceContext(blur.get()), a);
    CNvStoryboardEffectInstanceContext* b = cache->GetInstanceContext(blur2.get());
    // The key is the element and not the effect name, as both are "fastBlur".
    EXPECT_NE(b, a);
    EXPECT_EQ(cache->Count(), 2);
    EXPECT_EQ(needs->contextsMade, 2);
    // Three requests gave two lookups, since the repeated one was served from the cache. The
    // element's name "fastBlur" is looked up as "fast blur".
    EXPECT_EQ(lookups, CNvList<CNvByteArray>({"fast blur", "fast blur"}));
    INvEffectContext* user = a->GetUserObject();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->GetCreationFlag(), 7);
    // GetUserObject returned a counted reference, which is given back here.
    user->Release();

    // Filters drawing on their own have no internal effect to ask for.
    auto wrapping = Read("<effect name=\"wrapping\"/>");
    CNvStoryboardEffectInstanceContext* w = cache->GetInstanceContext(wrapping.get());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->EffectContext(), nullptr);
    // Still the two from the blurs: the wrapping filter caused no lookup.
    EXPECT_EQ(lookups.size(), 2);

    auto plain = CNvComPtr<FakeDescriptor>::Adopt(new FakeDescriptor(false, false));
    auto plainCache = MakeCache(plain.Get());
    // An element already known to one cache gets a separate context from another. Here the
    // descriptor lacks bit 0x04, so the context exists but carries no user object.
    CNvStoryboardEffectInstanceContext* p = plainCache->GetInstanceContext(blur.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetUserObject(), nullptr);
    EXPECT_EQ(plain->contextsMade, 0);
}

TEST_F(InstanceContextTest, AContextThatCannotBeMadeLeavesNoEntryAndIsTriedAgain)
{
    auto failing = CNvComPtr<FakeDescriptor>::Adopt(new FakeDescriptor(true, true));
    auto cache = MakeCache(failing.Get());
    auto blur = Read("<effect name=\"fastBlur\"/>");
    lookups.clear();
    EXPECT_EQ(cache->GetInstanceContext(blur.get()), nullptr);
    EXPECT_EQ(cache->GetInstanceContext(blur.get()), nullptr);
    EXPECT_EQ(cache->Count(), 0);
    // Two lookups for two requests show that a failure isn't remembered.
    EXPECT_EQ(lookups.size(), 2);

    // A plug-in that is not loaded: no context, and asked again next time.
    auto needs = CNvComPtr<FakeDescriptor>::Adopt(new FakeDescriptor(true, false));
    auto pluginCache = MakeCache(needs.Get());
    auto plugin = Read("<effect name=\"plugin:fake\"/>");
    ASSERT_FALSE(plugin->IsUntyped());
    // Switched off only after the element was parsed, so it is still a typed plug-in element and
    // just the making of the instance fails.
    m_host.loaded = false;
    EXPECT_EQ(pluginCache->GetInstanceContext(plugin.get()), nullptr);
    EXPECT_EQ(pluginCache->Count(), 0);
    m_host.loaded = true;
    // Same cache and same element as the failed request; it succeeds because that request left no
    // entry behind.
    EXPECT_NE(pluginCache->GetInstanceContext(plugin.get()), nullptr);
    // Without the internal effect's descriptor a plug-in element gets nothing.
    auto bare = MakeCache(nullptr);
    // The plug-in is loaded again by now, so the absent descriptor is the only reason for the
    // null.
    EXPECT_EQ(bare->GetInstanceContext(plugin.get()), nullptr);
}

TEST_F(InstanceContextTest, PluginRequestsAreAnsweredFromTheElementAndFailSafelyOnceItsContextIsGone)
{
    auto needs = CNvComPtr<FakeDescriptor>::Adopt(new FakeDescriptor(true, false));
    auto cache = MakeCache(needs.Get());
    // Sets four of the five parameters the plug-in declares; "count" is left out for the check
    // further down.
    auto plugin = Read("<effect name=\"plugin:fake\"><param name=\"amount\" value=\"2.5\"/>"
                       "<param name=\"on\" value=\"true\"/><param name=\"tint\" value=\"1,0,0,0.5\"/>"
                       "<param name=\"label\" value=\"first\"/></effect>");
    ASSERT_NE(cache->GetInstanceContext(plugin.get()), nullptr);
    ASSERT_NE(m_host.kept, nullptr);
    // A plain pointer, kept valid by the reference that the kept instance holds.
    INvPluginInstanceCallback* callback = m_host.kept->callback;

    double amount = 0;
    void* one[4] = {&amount, nullptr, nullptr, nullptr};
    EXPECT_TRUE(callback->GetParameterValue("amount", 0, one));
    EXPECT_DOUBLE_EQ(amount, 2.5);
    // A boolean is written through the pointer as a 32-bit integer, 1 for true.
    int32_t on = 0;
    void* flag[1] = {&on};
    EXPECT_TRUE(callback->GetParameterValue("on", 0, flag));
    EXPECT_EQ(on, 1);

    // Three pointers for a colour: three values written, and the answer false.
    double rgba[4] = {-1, -1, -1, -1};
    void* three[4] = {&rgba[0], &rgba[1], &rgba[2], nullptr};
    EXPECT_FALSE(callback->GetParameterValue("tint", 0, three));
    EXPECT_DOUBLE_EQ(rgba[0], 1.0);
    EXPECT_DOUBLE_EQ(rgba[1], 0.0);
    EXPECT_DOUBLE_EQ(rgba[2], 0.0);
    // The component without a pointer keeps its starting value of -1.
    EXPECT_DOUBLE_EQ(rgba[3], -1);
    void* four[4] = {&rgba[0], &rgba[1], &rgba[2], &rgba[3]};
    EXPECT_TRUE(callback->GetParameterValue("tint", 0, four));
    EXPECT_DOUBLE_EQ(rgba[3], 0.5);

    const char* text = nullptr;
    void* str[1] = {&text};
    EXPECT_TRUE(callback->GetParameterValue("label", 0, str));
    EXPECT_STREQ(text, "first");
    // The text lives in a per-thread buffer until the next request.
    const char* again = nullptr;
    // A second pointer is used because the next request may overwrite the text behind the first,
    // which isn't read again.
    void* str2[1] = {&again};
    EXPECT_TRUE(callback->GetParameterValue("label", 0, str2));
    EXPECT_STREQ(again, "first");
    int32_t count = 0;
    void* integer[1] = {&count};
    // "count" is declared by the plug-in but has no value in the element, while "missing" is
    // unknown to both; each is answered with false.
    EXPECT_FALSE(callback->GetParameterValue("count", 0, integer));
    EXPECT_FALSE(callback->GetParameterValue("missing", 0, one));

    // The host keeps the instance (and its callback) after the storyboard's context is gone: a late
    // request must find no context rather than a dead one.
    cache->Clear();
    // Reset from the 2.5 read earlier, so a 0 afterwards shows that the refused request wrote
    // nothing.
    amount = 0;
    EXPECT_FALSE(callback->GetParameterValue("amount", 0, one));
    EXPECT_DOUBLE_EQ(amount, 0);
}

} // namespace
