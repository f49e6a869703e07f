// Effect parameters through the filter wrappers, on real engine effects: what attaching reads into
// the cache, typed getters and setters (instance first, cache without one), the shared settings,
// masks of each shape, expression variables of every kind keeping their kind, and bad input refused
// with a log line and nothing changed.

#include "app/model/jn_filter.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "tests/app/model/engine_project_fixture.h"
#include "tests/support/capture_stderr.h"

#include <array>
#include <cmath>
#include <functional>
#include <limits>

using namespace vantrel::test;

namespace {

// Two constants because the setters differ: parameter values are passed as double, while colours,
// intensity and feather width are float.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const float kNaNf = std::numeric_limits<float>::quiet_NaN();

// Builds a region in one expression. The std::array arguments have a fixed size, so a short or
// empty list is filled with zeros and the copies write each number of the region. In the
// transform, index 3 is the y scale and index 6 the y translation, so {0, 0, 1, 1, 0, 0, 0}
// neither scales nor moves anything.
SNvMaskRegion Region(int32_t shape, CNvVector<float> vertices, std::array<float, 5> ellipse,
                     std::array<float, 7> transform)
{
    SNvMaskRegion r;
    r.shapeType = shape;
    r.vertices = vertices;
    std::copy(ellipse.begin(), ellipse.end(), r.ellipse);
    std::copy(transform.begin(), transform.end(), r.transform);
    return r;
}

// Adopt takes over the reference the new object starts with, so the returned pointer is its sole
// owner until something else takes a reference. Callers keep it in a local while they pass the raw
// pointer on.
CNvComPtr<CNvMaskGeneratorRegionInfo> MakeRegionInfo(const JNMaskRegions& regions)
{
    return CNvComPtr<CNvMaskGeneratorRegionInfo>::Adopt(new CNvMaskGeneratorRegionInfo(regions));
}

// The regions an instance holds under an arbitrary-data parameter; empty when there are none.
JNMaskRegions EngineRegions(CNvAppFxInstance* instance, const char* name)
{
    // Stays null when the parameter holds no data, which is tested apart from the return value
    // because a successful read can still give nothing.
    CNvFxArbitraryData* data = nullptr;
    if (!instance->GetParamArbitraryData(name, &data) || !data)
        return {};
    // The read handed out a reference, and adopting it gives it back on every way out of the
    // function. The regions are copied into the result before that happens.
    auto held = CNvComPtr<CNvFxArbitraryData>::Adopt(data);
    // Gives null for data of another kind, so such a parameter reads as having no regions instead
    // of being cast to the wrong type.
    const CNvMaskGeneratorRegionInfo* info = NvAsMaskRegionInfo(held.Get());
    return info ? info->Regions() : JNMaskRegions();
}

// Every value the instance and the wrapper's cache hold, as text, to show that a refused edit
// changed nothing on either side.
QStringList ModelDump(CJNFilter& wrapper, CNvAppFxInstance* instance)
{
    QStringList dump;
    CNvList<SNvAppFxParamInfo> list;
    instance->GetDesc()->GetParamList(&list);
    for (const SNvAppFxParamInfo& p : list) {
        // Made anew for each parameter, so a value left over from the previous one cannot appear
        // under this name.
        SNvFxParamVal v;
        instance->GetParamValue(p.name, &v);
        // The fields are written without looking at the type, which lets one format serve all
        // parameters. Arbitrary data is written as its address: replacing the object shows up even
        // when the new one has equal contents.
        dump << QString("engine %1 %2 %3 %4 %5 %6 %7 %8")
                    .arg(p.name)
                    .arg(v.type)
                    .arg(v.payload.intValue)
                    .arg(v.payload.floatValue)
                    .arg(v.payload.color[0])
                    .arg(v.payload.color[3])
                    .arg(v.text)
                    .arg(quintptr(v.data.Get()));
    }
    // Kept in a local so that both iterators below come from the same map.
    const auto vars = wrapper.getExpressionVariables();
    for (auto it = vars.constBegin(); it != vars.constEnd(); ++it)
        dump << QString("var %1 %2 %3").arg(QString(it.key())).arg(it->Type()).arg(it->ToString());
    for (const SJNFilterParam& e : wrapper.getParamCache())
        dump << QString("cache %1 %2 %3 %4 %5 %6 %7 %8")
                    .arg(e.name)
                    .arg(e.kind)
                    .arg(e.type)
                    .arg(e.value.intValue)
                    .arg(e.value.color[1])
                    .arg(e.stringValue)
                    .arg(e.regions.size())
                    .arg(e.expressionVariables.size());
    dump << QString("shared %1 %2 %3 %4 %5 %6")
                .arg(wrapper.getFilterIntensity())
                .arg(wrapper.isRegional())
                .arg(wrapper.isInverseRegion())
                .arg(wrapper.isIgnoreRegionBackground())
                .arg(wrapper.getRegionalFeatherWidth())
                .arg(wrapper.getRegionCoordinateSystemType());
    return dump;
}

class EffectParamsTest : public EngineProjectTest
{
protected:
    // Looks an entry up without adding it; null means the name is not cached. The pointer leads
    // into the wrapper's own cache, so use it at once and look it up again after attaching or
    // setting something.
    const SJNFilterParam* Cached(const CJNFilter& wrapper, const char* name)
    {
        const auto& cache = wrapper.getParamCache();
        const auto it = cache.constFind(QString::fromLatin1(name));
        return it == cache.constEnd() ? nullptr : &it.value();
    }
};

// ---------------------------------------------------------------------------------------------------
// Reading at attachment

TEST_F(EffectParamsTest, AttachingCachesEveryListedParameterByItsType)
{
    // The values are set on the instance before a wrapper exists, since attaching is the moment
    // they are read. The numbers (1.5, 0.25, 0.75, 3.5) are exact in single precision, so the
    // cached floats can be compared for equality.
    CNvComPtr<CNvProjVideoFx> fx = Positioner();
    CNvAppFxInstance* inst = fx->GetInstance();
    ASSERT_TRUE(inst->SetParamFloat("Scale X", 1.5));
    ASSERT_TRUE(inst->SetParamBool("Enable MultiSample", true));
    ASSERT_TRUE(inst->SetParamString("Background Image", "/images/bg.png"));
    ASSERT_TRUE(inst->SetParamColor("Background Color", 0.25f, 0.5f, 0.75f, 1.0f));
    ASSERT_TRUE(inst->SetParamMenuIndex("Background Mode", 2));
    ASSERT_TRUE(inst->SetFilterIntensity(0.25f));
    ASSERT_TRUE(inst->SetEnableRegion(true));
    ASSERT_TRUE(inst->SetReverseRegion(true));
    ASSERT_TRUE(inst->SetIgnoreRegionBackground(true));
    ASSERT_TRUE(inst->SetRegionFeatherWidth(3.5f));
    ASSERT_TRUE(inst->SetRegionCoordinateSystemType(1));

    CJNVideoClipFilter wrapper("Positioner");
    wrapper.setEngineObject(fx.Get());

    CNvList<SNvAppFxParamInfo> list;
    inst->GetDesc()->GetParamList(&list);
    ASSERT_FALSE(list.isEmpty());
    // The sizes have to match as well as the names: the loop below finds missing entries, while
    // this line finds extra ones.
    EXPECT_EQ(wrapper.getParamCache().size(), list.size()) << "one entry per listed parameter, no \"expr\"";
    for (const SNvAppFxParamInfo& p : list) {
        const SJNFilterParam* e = Cached(wrapper, p.name);
        ASSERT_NE(e, nullptr) << p.name;
        EXPECT_EQ(e->kind, JN_FILTER_PARAM_PLAIN) << p.name << ": the positioner is no mask effect";
        EXPECT_EQ(e->type, p.def.type) << p.name;
        EXPECT_EQ(e->name, QString(p.name));
    }
    EXPECT_EQ(Cached(wrapper, "Scale X")->value.floatValue, 1.5f);
    EXPECT_TRUE(Cached(wrapper, "Enable MultiSample")->value.boolValue);
    EXPECT_EQ(Cached(wrapper, "Background Image")->stringValue, QString("/images/bg.png"));
    EXPECT_EQ(Cached(wrapper, "Background Color")->value.color[2], 0.75f);
    // The instance holds menu index 2 at this point. Menu entries are cached with index 0, so
    // after attaching the index has to be asked from the instance.
    EXPECT_EQ(Cached(wrapper, "Background Mode")->value.intValue, 0) << "menus are not read";
    // This setting appears in the parameter list too, so the value set through its own setter
    // above is found both here and through getRegionCoordinateSystemType.
    EXPECT_EQ(Cached(wrapper, "Region Coordinate System Type")->value.intValue, 1);

    // Detached, the getters answer from what was read.
    wrapper.setEngineObject(nullptr);
    // From here on the instance is out of reach, so a right answer proves that the value was
    // copied and not looked up.
    EXPECT_EQ(wrapper.getFloatParam("Scale X"), 1.5);
    EXPECT_EQ(wrapper.getStringParam("Background Image"), QString("/images/bg.png"));
    EXPECT_EQ(wrapper.getIntParam("Region Coordinate System Type"), 1);
    float rgba[4];
    wrapper.getColorParam("Background Color", rgba);
    EXPECT_EQ(rgba[0], 0.25f);
    EXPECT_EQ(rgba[3], 1.0f);
    EXPECT_EQ(wrapper.getFilterIntensity(), 0.25f);
    EXPECT_TRUE(wrapper.isRegional());
    EXPECT_TRUE(wrapper.isInverseRegion());
    EXPECT_TRUE(wrapper.isIgnoreRegionBackground());
    EXPECT_EQ(wrapper.getRegionalFeatherWidth(), 3.5f);
    EXPECT_EQ(wrapper.getRegionCoordinateSystemType(), 1);
}

// Whether regions are copied depends on the effect and not just on the parameter: "Region Data" is
// a mask on Mask Generator but a plain entry on Gaussian Blur. The plain entry still has the
// arbitrary-data type, with an empty region list.
TEST_F(EffectParamsTest, MaskEffectsCacheTheirRegionsOtherEffectsDoNot)
{
    const JNMaskRegions regions = {Region(NV_MASK_REGION_POLYGON, {0.5f, 0.25f, 1.0f, 0.0f, -1.0f, 0.5f}, {},
                                          {0, 0, 1, 1, 0, 0, 0})};
    struct SCase
    {
        const char* effect;
        const char* param;
        int32_t kind;
        bool regionsCopied;
    };
    const SCase cases[] = {
        {"Mask Generator", "Region Info", JN_FILTER_PARAM_MASK_REGION, true},
        {"Shape Mask", "Region Info", JN_FILTER_PARAM_MASK_REGION, true},
        {"Mask Generator", "Region Data", JN_FILTER_PARAM_MASK_REGION, true},
        {"Gaussian Blur", "Region Data", JN_FILTER_PARAM_PLAIN, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.effect) + " / " + c.param);
        CNvComPtr<CNvProjVideoFx> fx = AddClipFx(c.effect, true);
        const auto info = MakeRegionInfo(regions);
        ASSERT_TRUE(fx->GetInstance()->SetParamArbitraryData(c.param, info.Get()));
        CJNVideoClipFilter wrapper(c.effect);
        wrapper.setEngineObject(fx.Get());
        const SJNFilterParam* e = Cached(wrapper, c.param);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, c.kind);
        EXPECT_EQ(e->type, int32_t(NV_FX_PARAM_TYPE_ARBITRARY_DATA));
        // With the copied flag false the lists must differ, and the next line makes sure the
        // difference is an empty list, not a damaged copy.
        EXPECT_EQ(JNMaskRegionsEqual(e->regions, regions), c.regionsCopied);
        EXPECT_EQ(e->regions.isEmpty(), !c.regionsCopied);
    }
}

TEST_F(EffectParamsTest, ExpressionVariablesAreCachedWholeUnderExpr)
{
    CNvComPtr<CNvProjVideoFx> fx = AddClipFx("Gaussian Blur");
    CNvAppFxInstance* inst = fx->GetInstance();
    // The bool true and the text "true" are stored side by side: a cache that kept variables as
    // text, or turned them into numbers, would lose the difference between them.
    inst->SetExpressionVariable("flag", CNvVariant(true));
    inst->SetExpressionVariable("label", CNvVariant(QString("true")));
    inst->SetExpressionVariable("count", CNvVariant(int32_t(7)));

    CJNVideoClipFilter wrapper("Gaussian Blur");
    wrapper.setEngineObject(fx.Get());
    const SJNFilterParam* e = Cached(wrapper, kJNExpressionVariablesEntryName);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, JN_FILTER_PARAM_EXPRESSION_VARIABLES);
    // The entry gathers the variables and stands for no engine parameter, hence type 0. Its name
    // is reserved for this use, so a lookup for it cannot be answered by the parameter list.
    EXPECT_EQ(e->type, 0);
    EXPECT_EQ(e->name, QString("expr"));
    ASSERT_EQ(e->expressionVariables.size(), 3);
    EXPECT_TRUE(JNVariantsEqual(e->expressionVariables.value("flag"), CNvVariant(true)));
    EXPECT_TRUE(JNVariantsEqual(e->expressionVariables.value("label"), CNvVariant(QString("true"))));
    EXPECT_TRUE(JNVariantsEqual(e->expressionVariables.value("count"), CNvVariant(int32_t(7))));

    // Without variables there is no entry.
    CNvComPtr<CNvProjVideoFx> plain = AddClipFx("Gaussian Blur");
    CJNVideoClipFilter plainWrapper("Gaussian Blur");
    plainWrapper.setEngineObject(plain.Get());
    // The missing entry matters for later edits: a wrapper attached to an effect without variables
    // does not start caching them when one is set.
    EXPECT_EQ(Cached(plainWrapper, "expr"), nullptr);
}

TEST_F(EffectParamsTest, APackagedEffectCachesOnlyItsVariablesAndOnlyWithAMask)
{
    // A packaged effect contributes no parameter list: read as such, an effect without region data
    // caches nothing at all, not even its expression variables.
    CNvComPtr<CNvProjVideoFx> fx = AddClipFx("Gaussian Blur");
    CNvAppFxInstance* inst = fx->GetInstance();
    inst->SetExpressionVariable("flag", CNvVariant(true));
    ASSERT_TRUE(inst->SetFilterIntensity(0.5f));

    CJNVideoClipFilter wrapper("package-id");
    // Calls the reader directly with true, which makes it treat this builtin effect as a packaged
    // one, so no installed package is needed. The wrapper is not attached, so its getters below
    // answer from what was read.
    wrapper.readFxParameters(inst, true);
    EXPECT_TRUE(wrapper.getParamCache().isEmpty());
    EXPECT_EQ(wrapper.getFilterIntensity(), 0.5f) << "the shared settings are read all the same";

    const auto info = MakeRegionInfo({Region(NV_MASK_REGION_ELLIPSE, {}, {0, 0, 0.5f, 0.5f, 0}, {0, 0, 1, 1, 0, 0, 0})});
    ASSERT_TRUE(inst->SetParamArbitraryData(NV_FX_PARAM_REGION_DATA, info.Get()));
    // The same call on the same instance now caches the variables, because the instance holds
    // region data. The size of 1 also shows that the region data itself gets no entry.
    wrapper.readFxParameters(inst, true);
    ASSERT_EQ(wrapper.getParamCache().size(), 1);
    EXPECT_NE(Cached(wrapper, "expr"), nullptr);

    wrapper.readFxParameters(nullptr, false);
    EXPECT_EQ(wrapper.getParamCache().size(), 1) << "no instance: nothing read";
}

// The two kinds of state follow different rules when a wrapper moves to another effect. Parameters
// whose names are already cached are skipped, so they keep the first effect's values, while the
// shared settings are overwritten by each attachment. The two effects therefore get different
// values for both.
TEST_F(EffectParamsTest, AttachingAgainKeepsCachedNamesAndRereadsTheSharedSettings)
{
    CNvComPtr<CNvProjVideoFx> first = AddClipFx("Transform 2D", true);
    CNvComPtr<CNvProjVideoFx> second = AddClipFx("Transform 2D", true);
    ASSERT_TRUE(first->GetInstance()->SetParamFloat("Scale X", 1.5));
    ASSERT_TRUE(first->GetInstance()->SetFilterIntensity(0.2f));
    ASSERT_TRUE(second->GetInstance()->SetParamFloat("Scale X", 3.0));
    ASSERT_TRUE(second->GetInstance()->SetFilterIntensity(0.8f));

    CJNVideoClipFilter wrapper("Transform 2D");
    wrapper.setEngineObject(first.Get());
    wrapper.setEngineObject(second.Get());
    EXPECT_EQ(wrapper.getFloatParam("Scale X"), 3.0) << "attached: the instance answers";
    wrapper.setEngineObject(nullptr);
    EXPECT_EQ(wrapper.getFloatParam("Scale X"), 1.5) << "the entry of the first attachment stays";
    EXPECT_EQ(wrapper.getFilterIntensity(), 0.8f);
}

// ---------------------------------------------------------------------------------------------------
// Getters

TEST_F(EffectParamsTest, GettersAskTheInstanceAndWithoutOneTheCache)
{
    CNvComPtr<CNvProjVideoFx> fx = Positioner();
    CNvAppFxInstance* inst = fx->GetInstance();
    // 0.1 has no exact form in single or double precision. That lets the check after detaching
    // tell a cached float from a cached double.
    ASSERT_TRUE(inst->SetParamFloat("Scale X", 0.1));
    ASSERT_TRUE(inst->SetParamString("Background Image", "/a.png"));
    ASSERT_TRUE(inst->SetParamColor("Background Color", 0.1f, 0.2f, 0.3f, 0.4f));
    ASSERT_TRUE(inst->SetParamMenuIndex("Background Mode", 1));
    CJNVideoClipFilter wrapper("Positioner");
    wrapper.setEngineObject(fx.Get());

    // Changed behind the wrapper's back: the instance answers, the cache keeps what was read.
    ASSERT_TRUE(inst->SetParamFloat("Scale X", 2.0));
    ASSERT_TRUE(inst->SetParamString("Background Image", "/b.png"));
    ASSERT_TRUE(inst->SetParamColor("Background Color", 0.5f, 0.6f, 0.7f, 0.8f));
    EXPECT_EQ(wrapper.getFloatParam("Scale X"), 2.0);
    EXPECT_EQ(wrapper.getStringParam("Background Image"), QString("/b.png"));
    float rgba[4];
    wrapper.getColorParam("Background Color", rgba);
    EXPECT_EQ(rgba[0], 0.5f);
    EXPECT_EQ(wrapper.getIntParam("Background Mode"), 1) << "a menu reads back as its index";
    EXPECT_EQ(Cached(wrapper, "Scale X")->value.floatValue, 0.1f);

    wrapper.setEngineObject(nullptr);
    // A float is cached in single precision: 0.1 comes back as the double nearest to 0.1f.
    EXPECT_EQ(wrapper.getFloatParam("Scale X"), 0.10000000149011612);
    EXPECT_EQ(wrapper.getStringParam("Background Image"), QString("/a.png"));
    wrapper.getColorParam("Background Color", rgba);
    EXPECT_EQ(rgba[1], 0.2f);

    // Names that are not cached, or cached with another type, answer the fixed defaults.
    for (const char* name : {"No Such Param", "Background Image", "Scale X", "Enable MultiSample"}) {
        SCOPED_TRACE(name);
        if (qstrcmp(name, "Scale X") != 0) {
            EXPECT_EQ(wrapper.getFloatParam(name), 0.0);
        }
        if (qstrcmp(name, "Background Image") != 0) {
            EXPECT_EQ(wrapper.getStringParam(name), QString());
        }
        EXPECT_EQ(wrapper.getIntParam(name), 0);
        // The array still holds the colour read above on the first pass, so the zeros show that
        // the getter writes its default and does not just leave the array alone.
        wrapper.getColorParam(name, rgba);
        EXPECT_EQ(rgba[0], 0.0f);
        EXPECT_EQ(rgba[3], 0.0f);
    }
}

// ---------------------------------------------------------------------------------------------------
// Setters

TEST_F(EffectParamsTest, SettersWriteTheInstanceAndRefreshTheCachedEntry)
{
    // A case holds one setter call with its two checks, so the same steps run for each value type:
    // attach, set, look at the engine, look at the cache, then repeat the call on a detached
    // wrapper.
    struct SCase
    {
        const char* label;
        std::function<bool(CJNFilter&)> set;
        std::function<void(CNvAppFxInstance*)> checkEngine;
        std::function<void(const SJNFilterParam&)> checkCache;
        const char* name;
    };
    // The menu case compares two forms of one choice: the engine reports index 2 as the text
    // "Image File", while the cache keeps the number. Attaching does not read menus, but setting
    // one does update its cached entry.
    const SCase cases[] = {
        {"float", [](CJNFilter& w) { return w.setFloatParam("Scale X", 1.5); },
         [](CNvAppFxInstance* i) { EXPECT_EQ(i->GetParamFloat("Scale X"), 1.5); },
         [](const SJNFilterParam& e) { EXPECT_EQ(e.value.floatValue, 1.5f); }, "Scale X"},
        {"int", [](CJNFilter& w) { return w.setIntParam("Region Coordinate System Type", 1); },
         [](CNvAppFxInstance* i) { EXPECT_EQ(i->GetParamInt("Region Coordinate System Type"), 1); },
         [](const SJNFilterParam& e) { EXPECT_EQ(e.value.intValue, 1); }, "Region Coordinate System Type"},
        {"bool", [](CJNFilter& w) { return w.setBooleanParam("Enable MultiSample", true); },
         [](CNvAppFxInstance* i) { EXPECT_TRUE(i->GetParamBool("Enable MultiSample")); },
         [](const SJNFilterParam& e) { EXPECT_TRUE(e.value.boolValue); }, "Enable MultiSample"},
        {"menu", [](CJNFilter& w) { return w.setMenuParam("Background Mode", 2); },
         [](CNvAppFxInstance* i) { EXPECT_EQ(i->GetParamMenu("Background Mode"), QString("Image File")); },
         [](const SJNFilterParam& e) { EXPECT_EQ(e.value.intValue, 2); }, "Background Mode"},
        {"string", [](CJNFilter& w) { return w.setStringParam("Background Image", "/img/ä.png"); },
         [](CNvAppFxInstance* i) { EXPECT_EQ(i->GetParamString("Background Image"), QString("/img/ä.png")); },
         [](const SJNFilterParam& e) { EXPECT_EQ(e.stringValue, QString("/img/ä.png")); }, "Background Image"},
        {"colour", [](CJNFilter& w) { return w.setColorParam("Background Color", 0.1f, 0.2f, 0.3f, 0.4f); },
         [](CNvAppFxInstance* i) {
             float c[4];
             i->GetParamColor("Background Color", c);
             EXPECT_EQ(c[0], 0.1f);
             EXPECT_EQ(c[3], 0.4f);
         },
         [](const SJNFilterParam& e) {
             EXPECT_EQ(e.value.color[1], 0.2f);
             EXPECT_EQ(e.value.color[2], 0.3f);
         },
         "Background Color"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.label);
        CNvComPtr<CNvProjVideoFx> positioner = Positioner();
        CJNVideoClipFilter wrapper("Positioner");
        wrapper.setEngineObject(positioner.Get());
        // Counted after attaching, when the listed parameters are already cached. An equal count
        // afterwards shows that the setter changed the existing entry.
        const int entries = wrapper.getParamCache().size();

        EXPECT_TRUE(c.set(wrapper));
        c.checkEngine(positioner->GetInstance());
        c.checkCache(*Cached(wrapper, c.name));
        EXPECT_EQ(wrapper.getParamCache().size(), entries) << "setters never add entries";

        // Detached: nothing at all happens.
        CJNVideoClipFilter detached("Positioner");
        EXPECT_FALSE(c.set(detached));
        EXPECT_TRUE(detached.getParamCache().isEmpty());
    }
}

TEST_F(EffectParamsTest, TheCacheTakesTheValueTheEngineKept)
{
    // The engine keeps a value within the parameter's range; the cache must agree with it.
    CNvComPtr<CNvProjVideoFx> positioner = Positioner();
    CJNVideoClipFilter wrapper("Positioner");
    wrapper.setEngineObject(positioner.Get());
    EXPECT_TRUE(wrapper.setFloatParam("Opacity", 5.0));
    // The kept value is read back and not written out here, so the test does not depend on the
    // parameter's limits. It holds whether the engine cut 5.0 down or took it as it was; what
    // counts is that the cache agrees.
    const double held = positioner->GetInstance()->GetParamFloat("Opacity");
    EXPECT_EQ(Cached(wrapper, "Opacity")->value.floatValue, float(held));
    EXPECT_TRUE(wrapper.setFilterIntensity(7.0f));
    const float intensity = positioner->GetInstance()->GetFilterIntensity();
    wrapper.setEngineObject(nullptr);
    // The cached value went through single precision, so the expected double has to take the same
    // path. Comparing with `held` directly could fail in the last digits.
    EXPECT_EQ(wrapper.getFloatParam("Opacity"), double(float(held)));
    EXPECT_EQ(wrapper.getFilterIntensity(), intensity);
}

TEST_F(EffectParamsTest, SharedSettingsReachTheInstanceAndAlwaysTheCache)
{
    // A case pairs one setter with a check of the engine and a check of the wrapper. All six
    // setters return true with or without an instance, because these settings have members of
    // their own in the wrapper and need no cached entry.
    struct SCase
    {
        const char* label;
        std::function<bool(CJNFilter&)> set;
        std::function<bool(CNvAppFxInstance*)> engineHas;
        std::function<bool(CJNFilter&)> wrapperHas;
    };
    const SCase cases[] = {
        {"intensity", [](CJNFilter& w) { return w.setFilterIntensity(0.25f); },
         [](CNvAppFxInstance* i) { return i->GetFilterIntensity() == 0.25f; },
         [](CJNFilter& w) { return w.getFilterIntensity() == 0.25f; }},
        {"regional", [](CJNFilter& w) { return w.setRegional(true); },
         [](CNvAppFxInstance* i) { return i->GetEnableRegion(); }, [](CJNFilter& w) { return w.isRegional(); }},
        {"inverse", [](CJNFilter& w) { return w.setInverseRegion(true); },
         [](CNvAppFxInstance* i) { return i->GetReverseRegion(); },
         [](CJNFilter& w) { return w.isInverseRegion(); }},
        {"ignore background", [](CJNFilter& w) { return w.setIgnoreRegionBackground(true); },
         [](CNvAppFxInstance* i) { return i->GetIgnoreRegionBackground(); },
         [](CJNFilter& w) { return w.isIgnoreRegionBackground(); }},
        {"feather", [](CJNFilter& w) { return w.setRegionalFeatherWidth(12.5f); },
         [](CNvAppFxInstance* i) { return i->GetRegionFeatherWidth() == 12.5f; },
         [](CJNFilter& w) { return w.getRegionalFeatherWidth() == 12.5f; }},
        {"coordinates", [](CJNFilter& w) { return w.setRegionCoordinateSystemType(1); },
         [](CNvAppFxInstance* i) { return i->GetRegionCoordinateSystemType() == 1; },
         [](CJNFilter& w) { return w.getRegionCoordinateSystemType() == 1; }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.label);
        CNvComPtr<CNvProjVideoFx> fx = AddClipFx("Gaussian Blur");
        CJNVideoClipFilter wrapper("Gaussian Blur");
        wrapper.setEngineObject(fx.Get());
        // A new effect must not have the value yet, or the checks after the setter would pass
        // without it having done anything. A value picked for a new case has to differ from the
        // effect's default.
        ASSERT_FALSE(c.engineHas(fx->GetInstance()));
        EXPECT_TRUE(c.set(wrapper));
        EXPECT_TRUE(c.engineHas(fx->GetInstance()));
        EXPECT_TRUE(c.wrapperHas(wrapper));
        wrapper.setEngineObject(nullptr);
        EXPECT_TRUE(c.wrapperHas(wrapper)) << "cached";

        // Detached: cached only.
        CNvComPtr<CNvProjVideoFx> other = AddClipFx("Gaussian Blur");
        CJNVideoClipFilter detached("Gaussian Blur");
        EXPECT_TRUE(c.set(detached));
        EXPECT_TRUE(c.wrapperHas(detached));
        // Attaching reads from the engine and writes nothing to it: the value set while detached
        // does not reach the new effect.
        detached.setEngineObject(other.Get());
        EXPECT_FALSE(c.engineHas(other->GetInstance())) << "nothing reached an engine";
    }
}

// ---------------------------------------------------------------------------------------------------
// Bad input

TEST_F(EffectParamsTest, BadInputIsLoggedAndChangesNothing)
{
    // `logged` is a part of the expected message, not the whole line, and for unknown names it
    // mostly includes the name that was passed.
    struct SCase
    {
        const char* label;
        std::function<bool(CJNFilter&)> call;
        const char* logged;
    };
    // Names are matched exactly: "scale x" in lower case and "Background Imag" without its last
    // letter are both unknown. The menu cases sit on either side of the valid range: index 2 is
    // accepted elsewhere in these tests, 3 and -1 are not.
    const SCase cases[] = {
        {"unknown float name", [](CJNFilter& w) { return w.setFloatParam("Scale Z", 1.0); },
         "Invalid parameter id Scale Z"},
        {"unknown int name", [](CJNFilter& w) { return w.setIntParam("scale x", 1); }, "Invalid parameter id scale x"},
        {"unknown bool name", [](CJNFilter& w) { return w.setBooleanParam("", true); }, "Invalid parameter id"},
        {"unknown string name", [](CJNFilter& w) { return w.setStringParam("Background Imag", "x"); },
         "Invalid parameter id Background Imag"},
        {"unknown colour name", [](CJNFilter& w) { return w.setColorParam("Colour", 1, 1, 1, 1); },
         "Invalid parameter id Colour"},
        {"unknown menu name", [](CJNFilter& w) { return w.setMenuParam("Fill", 0); }, "Invalid parameter id Fill"},
        {"int on a float", [](CJNFilter& w) { return w.setIntParam("Scale X", 3); }, "Parameter type mismatch"},
        {"string on a float", [](CJNFilter& w) { return w.setStringParam("Scale X", "3"); },
         "Parameter type mismatch"},
        {"float on a colour", [](CJNFilter& w) { return w.setFloatParam("Background Color", 1.0); },
         "Parameter type mismatch"},
        {"not a number", [](CJNFilter& w) { return w.setFloatParam("Scale X", kNaN); }, "Non-finite"},
        {"infinite", [](CJNFilter& w) { return w.setFloatParam("Rotation", -HUGE_VAL); }, "Non-finite"},
        {"colour not a number", [](CJNFilter& w) { return w.setColorParam("Background Color", kNaNf, 0, 0, 1); },
         "Non-finite"},
        {"intensity not a number", [](CJNFilter& w) { return w.setFilterIntensity(kNaNf); }, "Non-finite"},
        {"feather not a number", [](CJNFilter& w) { return w.setRegionalFeatherWidth(kNaNf); }, "Non-finite"},
        {"menu index past the end", [](CJNFilter& w) { return w.setMenuParam("Background Mode", 3); },
         "is outside the menu Background Mode"},
        {"negative menu index", [](CJNFilter& w) { return w.setMenuParam("Background Mode", -1); },
         "is outside the menu"},
        {"null name", [](CJNFilter& w) { return w.setFloatParam(nullptr, 1.0); }, "parameter name is null"},
        {"null name on a mask", [](CJNFilter& w) { return w.setRegionInfo(nullptr, nullptr); },
         "parameter name is null"},
        {"empty variable name", [](CJNFilter& w) { return w.setExpressionVariables("", CNvVariant(1.0f)); },
         "variable name is empty"},
        {"invalid variable value", [](CJNFilter& w) { return w.setExpressionVariables("speed", CNvVariant()); },
         "value of speed is invalid"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.label);
        CNvComPtr<CNvProjVideoFx> fx = Positioner();
        // The variable exists beforehand, so in the case with an invalid value the name is known
        // and the value alone is at fault. If the setter did overwrite it, the dump would show
        // that too.
        fx->GetInstance()->SetExpressionVariable("speed", CNvVariant(2.0));
        CJNVideoClipFilter wrapper("Positioner");
        wrapper.setEngineObject(fx.Get());
        // Taken after attaching, because attaching fills the cache and would itself count as a
        // change.
        const QStringList before = ModelDump(wrapper, fx->GetInstance());

        // Capturing starts right before the call and ends right after it, so the log holds what
        // this one setter wrote and nothing from attaching.
        CapturedStderr captured;
        EXPECT_FALSE(c.call(wrapper));
        const QByteArray log = captured.Take();
        EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
        EXPECT_EQ(ModelDump(wrapper, fx->GetInstance()), before);
    }

    // Detached, a number that is not finite is refused before it reaches the cache.
    CJNVideoClipFilter detached("Gaussian Blur");
    CapturedStderr captured;
    EXPECT_FALSE(detached.setFilterIntensity(kNaNf));
    EXPECT_FALSE(detached.setRegionalFeatherWidth(kNaNf));
    EXPECT_TRUE(captured.Take().contains("is not finite"));
    // A new wrapper starts at 0, so this is the untouched default.
    EXPECT_EQ(detached.getFilterIntensity(), 0.0f);
    EXPECT_EQ(detached.getRegionalFeatherWidth(), 0.0f);
}

// ---------------------------------------------------------------------------------------------------
// Masks

TEST_F(EffectParamsTest, MasksOfEachShapeAreSetAndReadBackExactly)
{
    const SNvMaskRegion polygon = Region(NV_MASK_REGION_POLYGON, {0.5f, 0.25f, 1.0f, 0.0f, -0.75f, 0.125f}, {},
                                         {0.1f, -0.2f, 1.5f, 0.5f, 30.0f, -0.25f, 0.75f});
    const SNvMaskRegion curve = Region(NV_MASK_REGION_CUBIC_CURVE,
                                       {0, 0, 0.1f, 0.3f, 0.2f, 0.9f, 0.5f, 1.0f, 0.8f, 0.7f, 1.0f, 0.0f}, {},
                                       {0, 0, 1, 1, -45.5f, 0.01f, -0.02f});
    const SNvMaskRegion ellipse = Region(NV_MASK_REGION_ELLIPSE, {}, {0.25f, -0.5f, 0.3f, 0.2f, 45.0f},
                                         {0.5f, 0.5f, 2.0f, 2.0f, 0, 0, 0});
    // One entry may hold several regions of mixed shapes, or none. The last shape shows that an
    // empty list is a value in its own right: it is stored and read back as a region info without
    // regions, not as null.
    struct SShape
    {
        const char* label;
        JNMaskRegions regions;
    };
    const SShape shapes[] = {
        {"polygon", {polygon}},
        {"cubic curve", {curve}},
        {"ellipse", {ellipse}},
        {"three regions", {ellipse, polygon, curve}},
        {"no region", {}},
    };
    struct SEffect
    {
        const char* effect;
        const char* param;
        bool cachedDetached; // a detached wrapper answers from its cache
    };
    // The first four parameters are cached as masks, so a detached wrapper can build a region info
    // from its entry. "Region Data" on Gaussian Blur is cached as plain data and is answered by
    // the instance alone.
    const SEffect effects[] = {
        {"Mask Generator", "Region Info", true},
        {"Shape Mask", "Region Info", true},
        {"Mask Generator", "Region Data", true},
        {"Positioner", "Mask Region Info", true},
        {"Gaussian Blur", "Region Data", false}, // every effect's shared mask
    };
    // Runs each of the five parameters with each of the five shapes, 25 pairs, on a new wrapper
    // each time, so no mask is left over in the cache from the pair before.
    for (const SEffect& e : effects) {
        for (const SShape& s : shapes) {
            SCOPED_TRACE(std::string(e.effect) + " / " + e.param + " / " + s.label);
            CNvComPtr<CNvProjVideoFx> fx =
                qstrcmp(e.effect, "Positioner") == 0 ? Positioner() : AddClipFx(e.effect, true);
            CJNVideoClipFilter wrapper(e.effect);
            wrapper.setEngineObject(fx.Get());

            const auto info = MakeRegionInfo(s.regions);
            EXPECT_TRUE(wrapper.setRegionInfo(e.param, info.Get()));
            EXPECT_TRUE(JNMaskRegionsEqual(EngineRegions(fx->GetInstance(), e.param), s.regions));
            // The getter hands out a reference that the caller has to release. It is first read
            // here while attached, straight after the setter.
            CNvMaskGeneratorRegionInfo* out = nullptr;
            wrapper.getRegionInfo(e.param, &out);
            ASSERT_NE(out, nullptr);
            EXPECT_TRUE(JNMaskRegionsEqual(out->Regions(), s.regions));
            out->Release();
            ASSERT_NE(Cached(wrapper, e.param), nullptr);
            // Holds for Gaussian Blur as well: the setter stores the regions in the entry,
            // although the detached getter below does not hand them out for that effect.
            EXPECT_TRUE(JNMaskRegionsEqual(Cached(wrapper, e.param)->regions, s.regions));

            wrapper.setEngineObject(nullptr);
            // The pointer still has the address released above. A getter that finds nothing leaves
            // it untouched, so without this reset the null check below would see the old address.
            out = nullptr;
            wrapper.getRegionInfo(e.param, &out);
            if (e.cachedDetached) {
                ASSERT_NE(out, nullptr);
                EXPECT_NE(out, info.Get()) << "a new region info";
                EXPECT_TRUE(JNMaskRegionsEqual(out->Regions(), s.regions));
                // The caller is the sole owner of the object built from the cache, so the release
                // below frees it. Changing it would not touch the mask set on the engine.
                EXPECT_EQ(out->RefCount(), 1);
                out->Release();
            } else {
                EXPECT_EQ(out, nullptr);
            }
        }
    }
}

TEST_F(EffectParamsTest, RegionsGoOnlyWhereAnEffectTakesThem)
{
    // A well-formed triangle, so the refusals below come from the effect, the missing instance or
    // the missing regions, not from the data.
    const auto info = MakeRegionInfo({Region(NV_MASK_REGION_POLYGON, {0, 0, 1, 0, 1, 1}, {}, {0, 0, 1, 1, 0, 0, 0})});

    // An arbitrary-data parameter of an effect that is no mask effect takes no regions, quietly.
    CNvComPtr<CNvProjVideoFx> echo = AddClipFx("Video Echo", true);
    CJNVideoClipFilter echoWrapper("Video Echo");
    echoWrapper.setEngineObject(echo.Get());
    EXPECT_FALSE(echoWrapper.setRegionInfo("Opacity Array", info.Get()));
    EXPECT_TRUE(EngineRegions(echo->GetInstance(), "Opacity Array").isEmpty());

    // Detached, or without regions: nothing.
    CJNVideoClipFilter detached("Mask Generator");
    EXPECT_FALSE(detached.setRegionInfo("Region Info", info.Get()));
    CNvComPtr<CNvProjVideoFx> mask = AddClipFx("Mask Generator", true);
    CJNVideoClipFilter maskWrapper("Mask Generator");
    maskWrapper.setEngineObject(mask.Get());
    // Attached to a real mask effect and with a valid name, so the null region info is the sole
    // reason for the refusal.
    EXPECT_FALSE(maskWrapper.setRegionInfo("Region Info", nullptr));

    // A detached wrapper of another effect, or a name it did not cache, leaves out untouched.
    CNvMaskGeneratorRegionInfo* out = nullptr;
    detached.getRegionInfo("Region Info", &out);
    EXPECT_EQ(out, nullptr);
    maskWrapper.setEngineObject(nullptr);
    // This wrapper has been attached and has a filled cache, unlike `detached` above, so here the
    // lookup fails by name.
    maskWrapper.getRegionInfo("Not Cached", &out);
    EXPECT_EQ(out, nullptr);
}

TEST_F(EffectParamsTest, OtherArbitraryDataIsNeverHandedOutAsARegionInfo)
{
    // "Opacity Array" holds data of another kind: asking for it as a region info must not hand that
    // object out under the wrong type.
    CNvComPtr<CNvProjVideoFx> echo = AddClipFx("Video Echo", true);
    // An expression context serves as the foreign object because it too can be stored as arbitrary
    // data. Adopting it keeps one reference in the test, so its count can still be read at the
    // end.
    auto foreign = CNvComPtr<CNvExpressionVarCtx>::Adopt(new CNvExpressionVarCtx());
    foreign->SetVariable("a", CNvVariant(1.0f));
    ASSERT_TRUE(echo->GetInstance()->SetParamArbitraryData("Opacity Array", foreign.Get()));
    // Read after the instance has taken the object, so the count already includes what the effect
    // holds. From here on, attaching and asking must leave it as it is.
    const int32_t refs = foreign->RefCount();

    CJNVideoClipFilter wrapper("Video Echo");
    wrapper.setEngineObject(echo.Get());
    CNvMaskGeneratorRegionInfo* out = nullptr;
    wrapper.getRegionInfo("Opacity Array", &out);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(foreign->RefCount(), refs) << "the reference taken to look was given back";
}

// ---------------------------------------------------------------------------------------------------
// Expression variables

struct SVariableKind
{
    // Also used as the variable's name in the tests, so labels must be unique: two equal ones
    // would share one entry and the size checks would fail.
    const char* label;
    CNvVariant value;
};

// The values are picked so that a detour through another type shows. 4000000000 does not fit a
// signed 32-bit integer, minus 2 to the power 40 needs more than 32 bits, and 2 to the power 63
// plus 5 fits neither a signed 64-bit integer nor exactly a double. 0.1 appears as float and as
// double because the two are different numbers.
std::vector<SVariableKind> EveryVariableKind()
{
    // Filled with sixteen different values from -2.0 (index 0) to 5.5 (index 15) in steps of 0.5,
    // all exact in single precision, so swapped or dropped elements cannot go unnoticed.
    SNvMatrix4x4 matrix{};
    for (int i = 0; i < 16; ++i)
        matrix.values[i] = 0.5f * float(i) - 2.0f;
    matrix.flags = 0;
    return {
        {"bool true", CNvVariant(true)},
        {"bool false", CNvVariant(false)},
        {"int", CNvVariant(int32_t(-7))},
        {"unsigned int", CNvVariant(uint32_t(4000000000u))},
        {"int64", CNvVariant(int64_t(-(int64_t(1) << 40)))},
        {"unsigned int64", CNvVariant(uint64_t((uint64_t(1) << 63) + 5))},
        {"float", CNvVariant(0.1f)},
        {"double", CNvVariant(0.1)},
        {"negative zero", CNvVariant(-0.0)},
        {"text", CNvVariant(QString("slow motion"))},
        {"text true", CNvVariant(QString("true"))},
        {"empty text", CNvVariant(QString(""))},
        {"unicode text", CNvVariant(QString::fromUtf8("f\xc3\xbc\x6e\x66 \xe2\x82\xac"))},
        {"bytes", CNvVariant(QByteArray("raw\x01\x02", 5))},
        {"int quadruple", CNvVariant(int32_t(1), int32_t(-2), int32_t(3), int32_t(-4))},
        {"float quadruple", CNvVariant(0.5f, -1.25f, 3.0f, 1e-3f)},
        {"matrix", CNvVariant(matrix)},
    };
}

TEST_F(EffectParamsTest, ExpressionVariablesOfEveryKindKeepTheirKind)
{
    const std::vector<SVariableKind> kinds = EveryVariableKind();
    CNvComPtr<CNvProjVideoFx> fx = AddClipFx("Gaussian Blur");
    CNvAppFxInstance* inst = fx->GetInstance();
    // Every name starts as a float, as a reader that knew no kinds would have left it.
    for (const SVariableKind& k : kinds)
        inst->SetExpressionVariable(k.label, CNvVariant(0.0f));
    // Attaching has to come after the loop above. It gives the cache its "expr" entry with all the
    // names in it, and later sets update names that are already there without adding new ones.
    CJNVideoClipFilter wrapper("Gaussian Blur");
    wrapper.setEngineObject(fx.Get());

    for (const SVariableKind& k : kinds) {
        SCOPED_TRACE(k.label);
        EXPECT_TRUE(wrapper.setExpressionVariables(k.label, k.value));
        // The variable is read back from the instance, from the wrapper and from the cached entry,
        // since a kind could be lost in one place and kept in the others. The type is compared
        // first so that a failure names the two kinds.
        const CNvVariant engine = inst->GetExpressionVariable(k.label);
        EXPECT_EQ(engine.Type(), k.value.Type());
        EXPECT_TRUE(JNVariantsEqual(engine, k.value));
        EXPECT_TRUE(JNVariantsEqual(wrapper.getExpressionVariable(k.label), k.value));
        EXPECT_TRUE(JNVariantsEqual(wrapper.getExpressionVariables().value(k.label), k.value));
        const SJNFilterParam* cached = Cached(wrapper, "expr");
        ASSERT_NE(cached, nullptr);
        EXPECT_TRUE(JNVariantsEqual(cached->expressionVariables.value(k.label), k.value));
    }

    // Detached, the cache answers with the same kinds.
    wrapper.setEngineObject(nullptr);
    for (const SVariableKind& k : kinds) {
        SCOPED_TRACE(k.label);
        const CNvVariant cached = wrapper.getExpressionVariable(k.label);
        EXPECT_EQ(cached.Type(), k.value.Type());
        EXPECT_TRUE(JNVariantsEqual(cached, k.value));
    }
    // The updates replaced the float entries under the same names, so there is one entry for each
    // kind and none besides.
    EXPECT_EQ(wrapper.getExpressionVariables().size(), int(kinds.size()));

    // A detached set updates a cached name, keeping the new value's kind, and adds no name.
    EXPECT_TRUE(wrapper.setExpressionVariables("bool true", CNvVariant(QString("now text"))));
    EXPECT_EQ(wrapper.getExpressionVariable("bool true").Type(), int32_t(NV_VARIANT_STRING));
    // Attached, a new name would be accepted because the instance takes it. Detached there is just
    // the cache, which does not grow, so the call reports failure.
    EXPECT_FALSE(wrapper.setExpressionVariables("new name", CNvVariant(true)));
    EXPECT_FALSE(wrapper.getExpressionVariable("new name").IsValid());
    EXPECT_TRUE(JNVariantsEqual(inst->GetExpressionVariable("bool true"), CNvVariant(true)))
        << "the detached wrapper reached no engine";
}

TEST_F(EffectParamsTest, ExpressionVariablesCopiedBetweenEffectsStayEqual)
{
    // What undo, split and paste do with an effect: read every variable of one effect and set it on
    // another. With the kinds kept the two tables are equal; a copy made through floats is not.
    const std::vector<SVariableKind> kinds = EveryVariableKind();
    CNvComPtr<CNvProjVideoFx> source = AddClipFx("Gaussian Blur");
    CNvComPtr<CNvProjVideoFx> target = AddClipFx("Gaussian Blur");
    // Goes straight to the source instance, before `from` is attached, so the names and kinds
    // copied below were not shaped by the wrapper's own setter.
    for (const SVariableKind& k : kinds)
        source->GetInstance()->SetExpressionVariable(k.label, k.value);
    CJNVideoClipFilter from("Gaussian Blur");
    CJNVideoClipFilter to("Gaussian Blur");
    from.setEngineObject(source.Get());
    to.setEngineObject(target.Get());

    // A copy of the table, taken once: its size, the loop and both comparisons below refer to the
    // same state.
    const JNExpressionVariables variables = from.getExpressionVariables();
    ASSERT_EQ(variables.size(), int(kinds.size()));
    // Keys are UTF-8 byte arrays while the setter takes a QString, so the name is converted back.
    // The target had no variables when it was attached; the copy works because the instance
    // accepts new names.
    for (auto it = variables.constBegin(); it != variables.constEnd(); ++it)
        EXPECT_TRUE(to.setExpressionVariables(QString::fromUtf8(it.key()), it.value()));
    EXPECT_TRUE(JNExpressionVariablesEqual(to.getExpressionVariables(), variables));

    // A counter-check for the comparison itself. Text, matrices and 64-bit numbers cannot survive
    // as one float, so if this table compared equal, the check above would prove nothing.
    JNExpressionVariables throughFloats;
    for (auto it = variables.constBegin(); it != variables.constEnd(); ++it)
        throughFloats.insert(it.key(), CNvVariant(it.value().ToFloat()));
    EXPECT_FALSE(JNExpressionVariablesEqual(throughFloats, variables));
}

TEST_F(EffectParamsTest, ExpressionVariablesReachLinkedInstancesAndNeverGrowTheCache)
{
    CNvComPtr<CNvProjVideoFx> fx = AddClipFx("Gaussian Blur");
    CNvComPtr<CNvProjVideoFx> linked = AddClipFx("Sharpen");
    // Linking comes before the set: a variable set on the first instance is then passed on to the
    // linked one, although that is a different effect with no wrapper of its own here.
    ASSERT_TRUE(fx->GetInstance()->AddLinkedInstance(linked->GetInstance()));
    CJNVideoClipFilter wrapper("Gaussian Blur");
    wrapper.setEngineObject(fx.Get());
    EXPECT_EQ(Cached(wrapper, "expr"), nullptr);

    // Returns true because the instance took the variable, even though the cache has no place for
    // it. To have it cached, the effect needs a variable when the wrapper is attached.
    EXPECT_TRUE(wrapper.setExpressionVariables("mode", CNvVariant(QString("fast"))));
    EXPECT_TRUE(JNVariantsEqual(fx->GetInstance()->GetExpressionVariable("mode"), CNvVariant(QString("fast"))));
    EXPECT_TRUE(JNVariantsEqual(linked->GetInstance()->GetExpressionVariable("mode"), CNvVariant(QString("fast"))));
    EXPECT_EQ(Cached(wrapper, "expr"), nullptr) << "a name the cache did not hold is not added";
}

// ---------------------------------------------------------------------------------------------------
// Exact comparisons

TEST(FilterParamComparisonTest, VariantsCompareByKindAndValue)
{
    struct SCase
    {
        const char* label;
        CNvVariant a;
        CNvVariant b;
        bool equal;
    };
    // The comparison is stricter than == in one way and looser in another: 0.0 and -0.0 differ,
    // while a NaN equals itself, so a copied table with a NaN in it still counts as equal. The
    // byte arrays differ after a zero byte, which a comparison as C strings would miss, and the
    // two int64 values would be the same number as floats.
    const SCase cases[] = {
        {"same bool", CNvVariant(true), CNvVariant(true), true},
        {"bool and float", CNvVariant(true), CNvVariant(1.0f), false},
        {"int and float", CNvVariant(int32_t(1)), CNvVariant(1.0f), false},
        {"float and double", CNvVariant(0.5f), CNvVariant(0.5), false},
        {"text true and bool", CNvVariant(QString("true")), CNvVariant(true), false},
        {"signed zeros", CNvVariant(0.0), CNvVariant(-0.0), false},
        {"same NaN", CNvVariant(kNaN), CNvVariant(kNaN), true},
        {"texts", CNvVariant(QString("a")), CNvVariant(QString("b")), false},
        {"same text", CNvVariant(QString("a")), CNvVariant(QString("a")), true},
        {"bytes", CNvVariant(QByteArray("a\0b", 3)), CNvVariant(QByteArray("a\0c", 3)), false},
        {"int64", CNvVariant(int64_t(1) << 40), CNvVariant((int64_t(1) << 40) + 1), false},
        {"quadruples", CNvVariant(1.0f, 2.0f, 3.0f, 4.0f), CNvVariant(1.0f, 2.0f, 3.0f, 4.5f), false},
        {"invalid", CNvVariant(), CNvVariant(), true},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(JNVariantsEqual(c.a, c.b), c.equal) << c.label;
}

TEST(FilterParamComparisonTest, RegionsCompareNumberForNumber)
{
    // The common starting point: a case changes one number or the vertex count and leaves the
    // rest, so a failing case names the field that the comparison overlooks.
    const SNvMaskRegion base = Region(NV_MASK_REGION_POLYGON, {0.5f, 0.25f}, {}, {0, 0, 1, 1, 0, 0, 0});
    struct SCase
    {
        const char* label;
        std::function<void(SNvMaskRegion&)> change;
    };
    // The vertex case moves 0.25 by about 1e-7, just a few steps of single precision, so a
    // comparison with a tolerance would fail it. The last case differs from the base by the sign
    // of a zero alone.
    const SCase cases[] = {
        {"shape", [](SNvMaskRegion& r) { r.shapeType = NV_MASK_REGION_CUBIC_CURVE; }},
        {"vertex", [](SNvMaskRegion& r) { r.vertices[1] = 0.2500001f; }},
        {"vertex count", [](SNvMaskRegion& r) { r.vertices.append(0.0f); }},
        {"ellipse angle", [](SNvMaskRegion& r) { r.ellipse[4] = 1.0f; }},
        {"scale y", [](SNvMaskRegion& r) { r.transform[3] = 1.5f; }},
        {"translation y", [](SNvMaskRegion& r) { r.transform[6] = -0.0f; }},
    };
    EXPECT_TRUE(JNMaskRegionsEqual({base}, {base}));
    // One list is the start of the other, so comparing elements without comparing the lengths
    // would call them equal.
    EXPECT_FALSE(JNMaskRegionsEqual({base}, {base, base}));
    for (const SCase& c : cases) {
        // Changes go to a copy, so each case starts again from the unchanged base and the cases
        // can stand in any order.
        SNvMaskRegion changed = base;
        c.change(changed);
        EXPECT_FALSE(JNMaskRegionsEqual({base}, {changed})) << c.label;
    }
}

} // namespace
