/*
 * Checks the storyboard effect types, the two catalogues built from them and the curve mode
 * lookup. The built-in types are created one by one and compared with a table of names, indices
 * and parameter counts, and then looked up by name through a catalogue built with false (flat) or
 * true (deep). Definition rules are tried on a bare type with stderr captured, because a refused
 * parameter shows up only as a missing definition or a logged message. Plug-in types come from a
 * fake host, which has to be filled and installed before a catalogue is constructed, since the
 * test expects its types in that catalogue even after the host is removed.
 */
#include "engine/project/nv_app_fx_catalogue.h"
#include "engine/storyboard/nv_storyboard_effect_catalog.h"

#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

using vantrel::test::CapturedStderr;

// The fake host's property set: one parameter's properties by id.
struct SNvPluginPropertySet
{
    // The tests brace-initialise this struct by position, so the order ints, doubles, doubleN,
    // strings must stay. The struct sits outside the unnamed namespace because the host's
    // overrides need the same type that INvPluginHost names in its signatures.
    std::map<int32_t, int32_t> ints;
    std::map<int32_t, double> doubles;
    std::map<int32_t, std::vector<double>> doubleN;
    std::map<int32_t, std::string> strings;
};

namespace {

// One expected built-in type: the index it is created by, its exact name and the number of
// parameters it defines.
struct SBuiltinCount
{
    int32_t index;
    const char* name;
    int32_t params;
};

// Indices 53 to 55 and 62 are absent, which leaves 65 rows whose parameter counts add up to 441. A
// new row changes both totals in the test below, and the catalogue sizes 54 or 63 as well,
// depending on its category.
const SBuiltinCount kBuiltins[] = {
    {0, "alphaPattern", 17},
    {1, "transform", 10},
    {2, "camera", 10},
    {3, "layer", 26},
    {4, "pointLight", 9},
    {5, "directionalLight", 10},
    {6, "axis", 12},
    {7, "plane", 0},
    {8, "cube", 4},
    {9, "sphere", 1},
    {10, "bilinearSurface", 13},
    {11, "bicubicSurface", 36},
    {12, "geometryLoader", 3},
    {13, "wrapping", 8},
    {14, "basicCC", 49},
    {15, "fastBlur", 1},
    {16, "gaussianBlur", 1},
    {17, "dirBlur", 3},
    {18, "zoomBlur", 4},
    {19, "spiralBlur", 7},
    {20, "horror", 0},
    {21, "colorRemap", 21},
    {22, "distortion", 4},
    {23, "hueColorCorrection", 17},
    {24, "edge", 9},
    {25, "edgeGlow", 2},
    {26, "outerGlow", 2},
    {27, "alphaGlow", 5},
    {28, "liquefaction", 4},
    {29, "pixelGapFill", 0},
    {30, "vortex", 2},
    {31, "hdr", 2},
    {32, "lineRefiner", 5},
    {33, "lineColor", 5},
    {34, "pageCurl", 12},
    {35, "lut", 2},
    {36, "sharpen", 2},
    {37, "shape", 18},
    {38, "line", 4},
    {39, "vignette", 4},
    {40, "cameraDistortion", 10},
    {41, "opticalCompensation", 9},
    {42, "signalGenerator", 6},
    {43, "textureStyle", 3},
    {44, "textureWarp", 3},
    {45, "emptiness", 1},
    {46, "noise", 11},
    {47, "staticFrame", 2},
    {48, "fillColor", 2},
    {49, "colorOffset", 1},
    {50, "grid", 2},
    {51, "waterRipple", 1},
    {52, "broken", 1},
    {56, "glitter", 3},
    {57, "maskGenerator", 6},
    {58, "chromaticAberration", 11},
    {59, "mosaic", 2},
    {60, "flyingDot", 2},
    {61, "pointNet", 3},
    {63, "segmentationEdge", 2},
    {64, "particleBlur", 2},
    {65, "videoEcho", 4},
    {66, "multiShots", 2},
    {67, "noiseWave", 4},
    {68, "midtones", 4},
};

TEST(StoryboardEffectCatalog, BuiltinTypesHaveTheirParameterCountsAndDefaultsInRange)
{
    int32_t types = 0;
    int32_t definitions = 0;
    for (const SBuiltinCount& c : kBuiltins) {
        SCOPED_TRACE(c.name);
        // The factory returns a raw pointer that the caller owns, so it goes straight into a
        // unique_ptr.
        std::unique_ptr<CNvStoryboardEffectType> type(CreateBuiltinStoryboardEffectType(c.index));
        // A null type ends the whole test here, so the later rows go unchecked and the totals are
        // not compared.
        ASSERT_TRUE(type);
        EXPECT_EQ(type->Name(), c.name);
        EXPECT_EQ(type->Index(), c.index);
        // The category follows from the index range: 0 and 1 give 0, 2 to 6 give 1, 7 to 12 give
        // 2, and the rest give 3. For example, camera (2) is in category 1, cube (8) in 2 and
        // basicCC (14) in 3.
        EXPECT_EQ(type->Category(), c.index <= 1 ? 0 : c.index <= 6 ? 1 : c.index <= 12 ? 2 : 3);
        EXPECT_EQ(type->ParamCount(), c.params);
        ++types;
        definitions += type->ParamCount();
    }
    // The totals catch a row dropped from the table, which the loop alone would not notice.
    EXPECT_EQ(types, 65);
    EXPECT_EQ(definitions, 441);
    // These are the gaps in the numbering, the first index past the end, and a negative one. All
    // must give null rather than a neighbouring type.
    for (int32_t missing : {53, 54, 55, 62, 69, -1})
        EXPECT_EQ(CreateBuiltinStoryboardEffectType(missing), nullptr) << missing;
}

// One expected parameter definition. Which fields count depends on valueType: a real uses def, lo
// and hi, a bool uses def alone, a string uses stringKind alone, and for a colour only the value
// type is compared.
struct SParamCase
{
    const char* type;
    const char* param;
    int32_t valueType;
    // For a bool, def is read as def != 0, so the 1 of spiralBlur's "full screen" means true.
    double def, lo, hi; // reals
    int32_t stringKind;
};

// Samples parameters across the value types, including ones whose default lies on a limit, such as
// softLeft with -180 in -180 to 180.
TEST(StoryboardEffectCatalog, SelectedDefinitionsAreAsDocumented)
{
    const SParamCase cases[] = {
        {"camera", "fovY", NV_SB_PARAM_REAL, 20.4079, 1, 175, 0},
        {"alphaPattern", "border", NV_SB_PARAM_REAL, 0, 0, 0.5, 0},
        {"alphaPattern", "anchorX", NV_SB_PARAM_REAL, 0.5, -1000000, 1000000, 0},
        {"transform", "anchorX", NV_SB_PARAM_REAL, 0, -1000000, 1000000, 0},
        {"pointLight", "halfDecayDistance", NV_SB_PARAM_REAL, 1000, 0.1, 100000, 0},
        {"fastBlur", "radius", NV_SB_PARAM_REAL, 32, 0, 64, 0},
        {"gaussianBlur", "radius", NV_SB_PARAM_REAL, 5, 0, 1000, 0},
        {"videoEcho", "frameCount", NV_SB_PARAM_REAL, 15, 2, 22, 0},
        {"basicCC", "shadowBalanceHue", NV_SB_PARAM_REAL, 0, 0, 3600000, 0},
        {"basicCC", "highlightBlueOffset", NV_SB_PARAM_REAL, 0, -10, 10, 0},
        {"hueColorCorrection", "softLeft", NV_SB_PARAM_REAL, -180, -180, 180, 0},
        {"cameraDistortion", "k3Y", NV_SB_PARAM_REAL, 1, -1, 1, 0},
        {"bicubicSurface", "upperRightFwdTgX", NV_SB_PARAM_REAL, -425, -1000000, 1000000, 0},
        {"bilinearSurface", "lowerRightY", NV_SB_PARAM_REAL, -360, -1000000, 1000000, 0},
        {"spiralBlur", "rotation angle", NV_SB_PARAM_REAL, 0, -3600000, 3600000, 0},
        {"spiralBlur", "full screen", NV_SB_PARAM_BOOL, 1, 0, 0, 0},
        {"spiralBlur", "mipmap", NV_SB_PARAM_BOOL, 0, 0, 0, 0},
        {"basicCC", "processTones", NV_SB_PARAM_BOOL, 0, 0, 0, 0},
        {"wrapping", "wrapMode", NV_SB_PARAM_STRING, 0, 0, 0, 4},
        {"lineColor", "postprocessType", NV_SB_PARAM_STRING, 0, 0, 0, 4},
        {"grid", "mode", NV_SB_PARAM_STRING, 0, 0, 0, 4},
        {"lut", "dataFileName", NV_SB_PARAM_STRING, 0, 0, 0, 2},
        {"broken", "cgeFile", NV_SB_PARAM_STRING, 0, 0, 0, 2},
        {"alphaPattern", "alphaChannelSource", NV_SB_PARAM_STRING, 0, 0, 0, 2},
        {"chromaticAberration", "blendingmode", NV_SB_PARAM_STRING, 0, 0, 0, 0},
        {"edge", "color", NV_SB_PARAM_COLOR, 0, 0, 0, 0},
    };
    CNvStoryboardEffectCatalog flat(false);
    CNvStoryboardEffectCatalog deep(true);
    for (const SParamCase& c : cases) {
        SCOPED_TRACE(std::string(c.type) + "." + c.param);
        // Types that both catalogues hold are taken from the flat one. The fallback serves those
        // found only in the deep one, such as camera and bicubicSurface.
        const CNvStoryboardEffectType* type = flat.FindType(c.type);
        if (!type)
            type = deep.FindType(c.type);
        ASSERT_TRUE(type);
        const SNvStoryboardParamDef* def = type->GetParamDef(c.param);
        ASSERT_TRUE(def);
        EXPECT_EQ(def->valueType, c.valueType);
        if (c.valueType == NV_SB_PARAM_REAL) {
            // DOUBLE_EQ allows a few units in the last place, so a default such as 20.4079 need
            // not match bit for bit.
            EXPECT_DOUBLE_EQ(def->defaultReal, c.def);
            EXPECT_DOUBLE_EQ(def->minReal, c.lo);
            EXPECT_DOUBLE_EQ(def->maxReal, c.hi);
        } else if (c.valueType == NV_SB_PARAM_BOOL) {
            EXPECT_EQ(def->defaultBool, c.def != 0);
        } else if (c.valueType == NV_SB_PARAM_STRING) {
            EXPECT_EQ(def->stringKind, c.stringKind);
        }
    }
    // The geometry types do not share one parameter list: cube has fillMode and bicubicSurface
    // does not.
    EXPECT_EQ(deep.FindType("bicubicSurface")->GetParamDef("fillMode"), nullptr);
    EXPECT_NE(deep.FindType("cube")->GetParamDef("fillMode"), nullptr);
    EXPECT_EQ(flat.FindType("distortion")->GetParamDef("curve")->defaultString,
              "(0,0),(0,0),(0.118,0.118),(0.5,0),(0.382,0.118),(0.618,-0.118)(1,0),(0.882,-0.118),(1,0)");
    EXPECT_EQ(flat.FindType("edge")->GetParamDef("color")->defaultColor, (SNvColor{1, 1, 1, 1}));
}

TEST(StoryboardEffectCatalog, TwoAndThreeDimensionalCataloguesHoldTheirTypes)
{
    CNvStoryboardEffectCatalog flat(false);
    CNvStoryboardEffectCatalog deep(true);
    // The sizes follow from the categories: 2 types in category 0, 5 in 1, 6 in 2 and 52 in 3.
    // Flat holds 0 and 3, so 2 + 52 = 54; deep holds 1, 2 and 3, so 5 + 6 + 52 = 63. No plug-in
    // host is installed here, as one could add to these numbers.
    EXPECT_EQ(flat.TypeCount(), 54);
    EXPECT_EQ(deep.TypeCount(), 63);
    EXPECT_TRUE(flat.FindType("alphaPattern"));
    EXPECT_TRUE(flat.FindType("transform"));
    EXPECT_FALSE(flat.FindType("camera"));
    EXPECT_TRUE(deep.FindType("camera"));
    EXPECT_TRUE(deep.FindType("bicubicSurface"));
    EXPECT_FALSE(deep.FindType("alphaPattern"));
    // Category 3 types are in both catalogues. Lookup is exact: a different case or a leading
    // space finds nothing.
    for (const CNvStoryboardEffectCatalog* c : {&flat, &deep}) {
        EXPECT_TRUE(c->FindType("basicCC"));
        EXPECT_TRUE(c->FindType("midtones"));
        EXPECT_FALSE(c->FindType("BasicCC"));
        EXPECT_FALSE(c->FindType(" basicCC"));
    }
    EXPECT_EQ(flat.FindType("basicCC")->Index(), 14);
    EXPECT_EQ(flat.FindType("basicCC")->ParamCount(), 49);
    // Parameter names are case-sensitive too; the defined name is "radius".
    EXPECT_FALSE(flat.FindType("fastBlur")->GetParamDef("Radius"));
}

TEST(StoryboardEffectCatalog, CurveModeNames)
{
    CNvStoryboardEffectCatalog catalog(false);
    // The order of both arrays is part of the expectation, because a mode number is computed from
    // the positions in them.
    const char* families[] = {"Quad", "Cubic", "Quart",   "Quint", "Sine",
                              "Expo", "Circ",  "Elastic", "Back",  "Bounce"};
    const char* variants[] = {"in", "out", "inOut", "outIn"};
    CapturedStderr err;
    int32_t names = 0;
    for (int k = 0; k < 10; ++k) {
        for (int v = 0; v < 4; ++v) {
            // Modes run from 1, four to a family: inQuad is 1 + 4 * 0 + 0 = 1, outQuad is 2, and
            // outInBounce is 1 + 4 * 9 + 3 = 40. That leaves 0 for linear and 41 for Bezier.
            EXPECT_EQ(catalog.CurveModeFromName(QString(variants[v]) + families[k]), 1 + 4 * k + v);
            ++names;
        }
    }
    EXPECT_EQ(catalog.CurveModeFromName("linear"), 0);
    EXPECT_EQ(catalog.CurveModeFromName("Bezier"), 41);
    names += 2;
    EXPECT_EQ(names, 42);
    EXPECT_EQ(catalog.CurveModeFromName("outInBounce"), 40);
    // None of the 42 valid names may log anything.
    EXPECT_TRUE(err.Take().isEmpty());
    // An unknown name gives 0, the same as linear, so the logged message is the only way to tell
    // them apart. The lower-case b is enough to miss Bezier.
    EXPECT_EQ(catalog.CurveModeFromName("bezier"), 0);
    EXPECT_TRUE(err.Take().contains("Invalid curve mode bezier"));
    // One easing curve per mode, of the mode's type.
    CNvEasingCurve* curve = catalog.EasingCurveForMode(2);
    ASSERT_TRUE(curve);
    EXPECT_EQ(curve->type(), QEasingCurve::OutQuad);
    // A second request must return the same object, not an equal new one; the catalogue keeps it.
    EXPECT_EQ(catalog.EasingCurveForMode(2), curve);
    EXPECT_EQ(catalog.EasingCurveForMode(40)->type(), QEasingCurve::OutInBounce);
    // Three requests for two distinct modes, 2 and 40, leave two cached curves.
    EXPECT_EQ(catalog.CachedEasingCurveCount(), 2);
    // Linear and Bezier have no easing curve, so callers must handle null for 0 and 41.
    EXPECT_EQ(catalog.EasingCurveForMode(0), nullptr);
    EXPECT_EQ(catalog.EasingCurveForMode(41), nullptr);
}

// Shows which definitions a type refuses, and which of the refusals are logged.
TEST(StoryboardEffectCatalog, DefinitionRules)
{
    CNvStoryboardEffectType type(13, 3, "probe");
    CapturedStderr err;
    // A default outside its range, a reversed range, a NaN default and an empty name are all
    // dropped without a message. NaN needs its own case because comparisons with it are false, so
    // a test for "below min or above max" would let it through.
    type.DefineFloatParam("outside", 2, 0, 1);
    type.DefineFloatParam("reversed", 0.5, 1, 0);
    type.DefineFloatParam("nan", std::nan(""), 0, 1);
    type.DefineFloatParam("", 0.5, 0, 1);
    EXPECT_EQ(type.ParamCount(), 0);
    EXPECT_TRUE(err.Take().isEmpty());
    type.DefineFloatParam("x", 0.5, 0, 1);
    // The first definition wins even when the second has another value type: x stays a real.
    type.DefineBoolParam("x", true);
    EXPECT_TRUE(err.Take().contains("Effect x already existed!"));
    ASSERT_TRUE(type.GetParamDef("x"));
    EXPECT_EQ(type.GetParamDef("x")->valueType, NV_SB_PARAM_REAL);
    // A duplicate is logged even when its range is wrong as well.
    type.DefineFloatParam("x", 5, 0, 1);
    EXPECT_TRUE(err.Take().contains("Effect x already existed!"));
    // Both limits are inclusive, so a default equal to min or max is accepted. With x that makes
    // three parameters.
    type.DefineFloatParam("atMin", 0, 0, 1);
    type.DefineFloatParam("atMax", 1, 0, 1);
    EXPECT_EQ(type.ParamCount(), 3);
}

// A plug-in host with one filter and one transition.
class CFakeStoryboardPluginHost : public INvPluginHost
{
public:
    struct SParam
    {
        // May be null, which GetPluginParameter turns into an empty name.
        const char* name;
        int32_t type;
        SNvPluginPropertySet props;
        bool failRead = false;
    };
    struct SPlugin
    {
        const char* identifier;
        // 0 marks the filter and 1 the transition; only the filter is expected to become a
        // storyboard type.
        int32_t kind;
        std::vector<SParam> params;
    };
    std::vector<SPlugin> plugins;

    int32_t GetPluginCount() override { return int32_t(plugins.size()); }
    CNvAppFxDesc* CreatePluginAppFxDesc(int32_t) override { return nullptr; }
    bool RegisterPluginParameters(CNvAppFxDesc*, INvEffectDescriptor*) override { return false; }
    CNvByteArray GetPluginIdentifier(int32_t index) override { return plugins.at(size_t(index)).identifier; }
    int32_t GetPluginEffectKind(int32_t index) override { return plugins.at(size_t(index)).kind; }
    int32_t GetPluginParameterCount(int32_t index) override
    {
        return int32_t(plugins.at(size_t(index)).params.size());
    }
    bool GetPluginParameter(int32_t index, int32_t parameter, CNvByteArray* name, int32_t* type,
                            SNvPluginPropertySet** properties) override
    {
        // The properties pointer handed out points into the plugins vector, so it goes stale if
        // plugins or params are added afterwards. A bad index throws from at().
        SParam& p = plugins.at(size_t(index)).params.at(size_t(parameter));
        *name = p.name ? CNvByteArray(p.name) : CNvByteArray();
        *type = p.type;
        *properties = &p.props;
        return true;
    }
    // The getters return 0 on success, 11 for a null set or value, and 4 when the id is absent,
    // and leave the output untouched on failure. The index argument is ignored.
    int32_t propGetInt(SNvPluginPropertySet* set, int32_t id, int32_t, int32_t* value) override
    {
        if (!set || !value)
            return 11;
        auto it = set->ints.find(id);
        if (it == set->ints.end())
            return 4;
        *value = it->second;
        return 0;
    }
    int32_t propGetDouble(SNvPluginPropertySet* set, int32_t id, int32_t, double* value) override
    {
        if (!set || !value)
            return 11;
        auto it = set->doubles.find(id);
        if (it == set->doubles.end())
            return 4;
        *value = it->second;
        return 0;
    }
    int32_t propGetDoubleN(SNvPluginPropertySet* set, int32_t id, int32_t count, double* values) override
    {
        if (!set || !values)
            return 11;
        auto it = set->doubleN.find(id);
        // The stored length must equal count exactly, so the copy below cannot overrun the
        // caller's array.
        if (it == set->doubleN.end() || int32_t(it->second.size()) != count)
            return 4;
        std::copy(it->second.begin(), it->second.end(), values);
        return 0;
    }
    // The returned text belongs to the string in the property set and stays valid only while that
    // entry is unchanged.
    int32_t propGetString(SNvPluginPropertySet* set, int32_t id, int32_t, const char** value) override
    {
        if (!set || !value)
            return 11;
        auto it = set->strings.find(id);
        if (it == set->strings.end())
            return 4;
        *value = it->second.c_str();
        return 0;
    }
};

// Covers how host parameters map to definitions: of the eleven added, six are kept and five
// dropped.
TEST(StoryboardEffectCatalog, FilterPluginsBecomeTypes)
{
    CFakeStoryboardPluginHost host;
    CFakeStoryboardPluginHost::SPlugin filter{"acme.glow", 0, {}};
    auto add = [&filter](const char* name, int32_t type, SNvPluginPropertySet props) {
        filter.params.push_back({name, type, props});
    };
    // The expectations below tie the ids to their roles: 5001 holds the default, 5003 the minimum,
    // 5004 the maximum and 5005 the string kind. So amount becomes a real with default 3 in 0 to
    // 10.
    add("amount", NV_PLUGIN_PARAM_INT, {{{5001, 3}, {5003, 0}, {5004, 10}}, {}, {}, {}});
    add("gain", NV_PLUGIN_PARAM_DOUBLE, {{}, {{5001, 0.5}, {5003, 0}, {5004, 2}}, {}, {}});
    add("tooBig", NV_PLUGIN_PARAM_DOUBLE, {{}, {{5001, 5}, {5003, 0}, {5004, 2}}, {}, {}});
    add("noMax", NV_PLUGIN_PARAM_DOUBLE, {{}, {{5001, 0.5}, {5003, 0}}, {}, {}});
    add("enabled", NV_PLUGIN_PARAM_BOOL, {{{5001, 1}}, {}, {}, {}});
    add("mode", NV_PLUGIN_PARAM_CHOICE, {{{5001, 1}}, {}, {}, {}});
    add("tint", NV_PLUGIN_PARAM_RGBA, {{}, {}, {{5001, {0.25, 0.5, 0.75, 1}}}, {}});
    add("texture", NV_PLUGIN_PARAM_STRING, {{{5005, 7}}, {}, {}, {{5001, "grain.png"}}});
    add("mask", NV_PLUGIN_PARAM_STRING, {{{5005, 2}}, {}, {}, {{5001, "m.png"}}});
    add("noKind", NV_PLUGIN_PARAM_STRING, {{}, {}, {}, {{5001, "x"}}});
    add(nullptr, NV_PLUGIN_PARAM_DOUBLE, {{}, {{5001, 0.5}, {5003, 0}, {5004, 1}}, {}, {}});
    // The filter is copied into the host, so its parameters must all be added before this line.
    host.plugins.push_back(filter);
    host.plugins.push_back({"acme.wipe", 1, {}});

    // The host is a local object, so the global pointer is set only around the constructor and
    // cleared at once; otherwise later catalogues would reach a destroyed host.
    NvSetPluginHost(&host);
    CNvStoryboardEffectCatalog catalog(false);
    NvSetPluginHost(nullptr);

    // The 54 flat built-ins plus the one filter.
    EXPECT_EQ(catalog.TypeCount(), 55);
    EXPECT_FALSE(catalog.FindType("plugin:acme.wipe"));
    const CNvStoryboardEffectType* type = catalog.FindType("plugin:acme.glow");
    ASSERT_TRUE(type);
    EXPECT_EQ(type->Index(), 10000);
    EXPECT_EQ(type->Category(), 3);
    const SNvStoryboardParamDef* amount = type->GetParamDef("amount");
    ASSERT_TRUE(amount);
    EXPECT_EQ(amount->valueType, NV_SB_PARAM_REAL);
    EXPECT_EQ(amount->defaultReal, 3);
    EXPECT_EQ(amount->minReal, 0);
    EXPECT_EQ(amount->maxReal, 10);
    EXPECT_EQ(type->GetParamDef("gain")->maxReal, 2);
    // The default 5 lies above the maximum 2, so the usual range rule refuses it.
    EXPECT_FALSE(type->GetParamDef("tooBig"));
    EXPECT_FALSE(type->GetParamDef("noMax")); // a failing property read drops the parameter
    EXPECT_TRUE(type->GetParamDef("enabled")->defaultBool);
    // A choice parameter is dropped even though its default can be read.
    EXPECT_FALSE(type->GetParamDef("mode"));
    EXPECT_EQ(type->GetParamDef("tint")->defaultColor, (SNvColor{0.25f, 0.5f, 0.75f, 1}));
    // The host's 7 becomes string kind 0, while the 2 of mask is kept as 2.
    EXPECT_EQ(type->GetParamDef("texture")->stringKind, 0);
    EXPECT_EQ(type->GetParamDef("texture")->defaultString, "grain.png");
    EXPECT_EQ(type->GetParamDef("mask")->stringKind, 2);
    // The default string is there, but 5005 is missing, and that alone drops the parameter.
    EXPECT_FALSE(type->GetParamDef("noKind"));
    EXPECT_EQ(type->ParamCount(), 6); // a nameless parameter is refused like any empty name

    // Without a host there are no plug-in types.
    CNvStoryboardEffectCatalog plain(false);
    EXPECT_FALSE(plain.FindType("plugin:acme.glow"));
}

} // namespace
