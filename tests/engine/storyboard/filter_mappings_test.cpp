// The storyboard filter classes over their internal effects, through a settings spy registered as
// the owner's sub-effect under every internal name: which ids each element writes, in which order
// and form, the identity and render forms (missing effects, effect contexts, plug-ins, failing
// renders) and the confinement of package file names.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_float_array.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_effect_catalog.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_filter.h"
#include "engine/storyboard/nv_storyboard_filters.h"
#include "engine/storyboard/nv_storyboard_instance_context.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace vantrel::test;

namespace {

// One setter call on a settings object. The kind tells the setters apart, which the id alone
// cannot: times and HDR gain have no parameter id and are both logged under 0. Single-precision
// values are widened without change, so tests can compare them exactly.
struct SWrite
{
    int32_t id;
    std::string kind;
    std::vector<double> values;
    QString text;
    // Holds a reference, so a region or array can still be inspected after the settings object is
    // gone.
    CNvComPtr<CNvFxArbitraryData> object;
};

// What one internal effect saw: the writes into every settings object it made, and its calls.
struct SSpyLog
{
    // Kept in call order and added to across settings objects until a test clears it.
    std::vector<SWrite> writes;
    int settingsMade = 0;
    int identityCalls = 0;
    int renders = 0;
    // The next three switches are set by a test to steer the effect's answers; the counters and
    // last-seen fields are only written by the spy.
    bool identityAnswer = false;
    bool refuseSettings = false;
    NvResult renderResult = NV_NOERROR;
    // Kept for comparing addresses only; no reference is taken.
    INvEffectContext* lastContext = nullptr;
    bool lastRenderHadSettings = false;
};

// Turns the setters below into log entries and stores no values itself. The log is a plain pointer
// and has to outlive the settings object.
class CSpySettings : public CNvEffectSettings
{
public:
    explicit CSpySettings(SSpyLog* log) : CNvEffectSettings(nullptr), m_log(log) {}

    NvResult SetTimes(int64_t current, int64_t start, int64_t end) override
    {
        // Large 64-bit times lose precision as doubles, so expected limits must go through the
        // same conversion: the largest int64 becomes 2 to the power 63.
        Add(0, "times", {double(current), double(start), double(end)});
        return NV_NOERROR;
    }
    void SetHdrGain(float gain) override { Add(0, "hdr", {gain}); }
    void SetObjectParam(int32_t id, CNvFxArbitraryData* object) override
    {
        SWrite w{id, "obj", {}, {}, CNvComPtr<CNvFxArbitraryData>(object)};
        m_log->writes.push_back(w);
    }
    void SetIntParam(int32_t id, int32_t v) override { Add(id, "int", {double(v)}); }
    void SetFloatParam(int32_t id, double v) override { Add(id, "f", {v}); }
    void SetBoolParam(int32_t id, bool v) override { Add(id, "b", {v ? 1.0 : 0.0}); }
    void SetMenuParam(int32_t id, uint32_t v) override { Add(id, "m", {double(v)}); }
    void SetStringParam(int32_t id, const CNvString& text) override
    {
        m_log->writes.push_back(SWrite{id, "s", {}, text, {}});
    }
    void SetColorParam(int32_t id, float r, float g, float b, float a) override { Add(id, "c", {r, g, b, a}); }
    void SetPosition2DParam(int32_t id, float x, float y) override { Add(id, "xy", {x, y}); }
    void SetFloatArray(int32_t id, const float* values, int32_t count) override
    {
        // Copies the numbers, since the caller's array may be gone by the time the test looks.
        Add(id, "farr", std::vector<double>(values, values + count));
    }

private:
    void Add(int32_t id, const char* kind, std::vector<double> values)
    {
        m_log->writes.push_back(SWrite{id, kind, std::move(values), {}, {}});
    }
    SSpyLog* m_log;
};

class CSpyDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CSpyDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // The last flag lets the effect be made without a resource manager, which is how MakeSpy
    // creates it.
    uint32_t GetEffectFlags() override { return 0xC3 | NV_VIDEO_EFFECT_FLAG_NO_RESOURCE_MANAGER; }
    void DefineParams() override {}
};

// Stands in for an internal effect. It overrides the public entry points themselves, so null
// frames and missing settings reach the log without being examined, and the tests can render with
// no pictures at all.
class CSpyEffect : public CNvBaseVideoEffect
{
public:
    // Null until MakeSpy fills it in; the calls below use it unchecked.
    SSpyLog* log = nullptr;

    NvResult CreateEffectSettings(INvEffectSettings** settings) override
    {
        *settings = nullptr;
        // Leaves the output pointer null on refusal, and the count then covers only objects really
        // made.
        if (log->refuseSettings)
            return NV_E_FAIL;
        ++log->settingsMade;
        *settings = new CSpySettings(log);
        return NV_NOERROR;
    }
    bool QueryPassThroughInput(INvVideoFrame**, uint32_t, INvEffectSettings*, INvEffectContext* context, int32_t,
                               int32_t*) override
    {
        ++log->identityCalls;
        log->lastContext = context;
        return log->identityAnswer;
    }
    NvResult Render(INvVideoFrame**, uint32_t, INvVideoFrame*, INvEffectSettings* settings,
                    INvEffectContext* context, int32_t) override
    {
        ++log->renders;
        log->lastContext = context;
        log->lastRenderHadSettings = settings != nullptr;
        return log->renderResult;
    }

protected:
    void GetSupportedPixelFormats(uint32_t, std::vector<int32_t>*) override {}
    // Not reached through Render, which the spy answers itself.
    NvResult RenderEffect(INvVideoFrame**, uint32_t, INvVideoFrame*, INvEffectSettings*, INvEffectContext*,
                          int32_t) override
    {
        return NV_NOERROR;
    }
};

CNvComPtr<INvVideoEffect> MakeSpy(const char* name, SSpyLog* log)
{
    CNvComPtr<INvVideoEffect> e;
    // The factory lambda captures nothing and so cannot carry the log; it is attached once the
    // effect exists.
    EXPECT_EQ(NvMakeVideoEffect(
                  new CSpyDesc(name), []() -> CNvBaseVideoEffect* { return new CSpyEffect(); }, nullptr, 1,
                  e.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    // The downcast holds because the factory above creates exactly this class.
    static_cast<CSpyEffect*>(static_cast<CNvBaseVideoEffect*>(e.Get()))->log = log;
    return e;
}

// Names under which filters look up their internal effect in the owner. SetUp and RemoveSpy both
// walk this list, so a filter that uses a new internal name needs it added here, or it will behave
// as if its effect were missing.
const char* const kInternalNames[] = {
    "basic cc",    "fast blur",  "gaussian blur", "dir blur",    "zoom blur",       "spiral blur",
    "horror",      "color remap", "distortion",   "edge",        "outer glow",      "alpha glow",
    "liquefaction", "pixel gap fill", "vortex",   "midtones",    "hdr",             "line refiner",
    "line color",  "page curl",  "lut",           "sharpen",     "shape",           "grid",
    "water ripple", "noise wave", "line",         "multi shots", "vignette",        "camera distortion",
    "optical compensation", "signal generator", "texture style", "texture warp", "emptiness", "noise",
    "static frame", "fill color", "color offset", "glitter",     "shape mask",      "chromatic aberration",
    "video echo",  "mosaic",     "point net",     "segmentation edge", "particle blur", "plugin video fx",
    "edge glow",   "broken",     "flying dot"};

// Holds one owner effect with a spy under each internal name, and one log per name. A test builds
// an element from XML, wraps it in a context, creates the filter and then reads the log of the
// internal effect behind it.
class FilterMappingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_owner = MakeSpy("storyboard", &m_ownerLog);
        for (const char* name : kInternalNames)
            AddSpy(name);
        m_variables = new CNvExpressionVarCtx;
    }
    void TearDown() override
    {
        // Contexts go first because they were built on the elements and the variables; the
        // fixture's own reference to the variables is given up last.
        m_contexts.clear();
        m_filters.clear();
        m_elements.clear();
        m_variables->Release();
    }

    void AddSpy(const char* name)
    {
        // The log lives in a std::map, whose entries do not move when others are added, so the
        // pointer given to the spy stays valid.
        auto effect = MakeSpy(name, &m_logs[name]);
        m_owner->SetNamedObject(name, effect.Get());
    }
    // Has to run before Filter, which hands each filter the owner of that moment. The logs are
    // kept, and a second call brings back the spy removed by the first.
    void RemoveSpy(const char* name)
    {
        // A fresh owner with every spy but this one.
        m_owner = MakeSpy("storyboard", &m_ownerLog);
        for (const char* other : kInternalNames)
            if (std::string(other) != name) {
                auto effect = MakeSpy(other, &m_logs[other]);
                m_owner->SetNamedObject(other, effect.Get());
            }
    }

    CNvStoryboardEffectElement* Element(const QString& xml)
    {
        QXmlStreamReader reader(xml);
        while (!reader.atEnd() && !(reader.isStartElement() && reader.name() == QLatin1String("effect")))
            reader.readNext();
        // Parsing starts from the effect's start tag, where the loop above has left the reader.
        // The fixture owns the result, and its address stays the same when the vector grows.
        auto* element = new CNvStoryboardEffectElement(m_parse.Catalog());
        element->ParseStoryboardEffectElement(&reader, 0);
        m_elements.emplace_back(element);
        return element;
    }
    // An element of the given name with its parameters as name/value pairs.
    CNvStoryboardEffectElement* Element(const QString& name, const std::vector<std::pair<QString, QString>>& params)
    {
        QString xml = QString("<effect name=\"%1\">").arg(name);
        // Values are escaped so that quotes and ampersands survive as attribute text; names are
        // inserted as they are.
        for (const auto& p : params)
            xml += QString("<param name=\"%1\" value=\"%2\"/>").arg(p.first, p.second.toHtmlEscaped());
        return Element(xml + "</effect>");
    }
    // The user object is the effect context an element may carry, and null means it has none. The
    // element must stay alive as long as the context, which the order in TearDown ensures.
    CNvStoryboardEffectInstanceContext* Context(CNvStoryboardEffectElement* element,
                                                INvEffectContext* userObject = nullptr)
    {
        m_contexts.emplace_back(new CNvStoryboardEffectInstanceContext(element, userObject, m_variables));
        return m_contexts.back().get();
    }
    CNvStoryboardBaseFilter* Filter(const QString& name)
    {
        const CNvStoryboardEffectType* type = m_parse.Catalog()->FindType(name);
        EXPECT_NE(type, nullptr) << name.toStdString();
        CNvStoryboardBaseFilter* filter = NvCreateStoryboardFilter(type, nullptr);
        EXPECT_NE(filter, nullptr) << name.toStdString();
        if (!filter)
            return nullptr;
        // The owner is where the filter finds its internal effect by name, so without this step
        // the spies would not be reached.
        filter->SetOwner(m_owner.Get());
        m_filters.emplace_back(filter);
        return filter;
    }
    // The writes of one identity test of the element at the time, the HDR gain left out.
    std::vector<SWrite> Writes(const char* internal, const QString& name,
                               const std::vector<std::pair<QString, QString>>& params, double time = 0,
                               const QString& folder = QString())
    {
        SSpyLog& log = m_logs[internal];
        // Clears the writes alone; counters and switches from earlier calls stay as they were.
        log.writes.clear();
        CNvStoryboardBaseFilter* filter = Filter(name);
        if (!filter)
            return {};
        filter->SetResourceFolder(folder);
        // The render fills the settings for every form (an identity test that answers without asking
        // the effect, as colour remap's, fills none); the spy's render touches no frame.
        SNvStoryboardFilterRenderInfo info;
        info.time = time;
        filter->Render(Context(Element(name, params)), nullptr, info, nullptr);
        std::vector<SWrite> out;
        // The HDR gain comes from the render info and not from the element, so it is left out and
        // the tables can list just the element's own writes.
        for (const SWrite& w : log.writes)
            if (w.kind != "hdr")
                out.push_back(w);
        return out;
    }
    static std::vector<int32_t> Ids(const std::vector<SWrite>& writes)
    {
        std::vector<int32_t> ids;
        for (const SWrite& w : writes)
            ids.push_back(w.id);
        return ids;
    }
    // Returns the first match as a pointer into the given vector, so the vector must outlive it
    // and must not be reassigned in between. Kind is needed besides id because id 0 is shared.
    static const SWrite* Find(const std::vector<SWrite>& writes, int32_t id, const char* kind)
    {
        for (const SWrite& w : writes)
            if (w.id == id && w.kind == kind)
                return &w;
        return nullptr;
    }

    CNvStoryboardParseContext m_parse;
    CNvComPtr<INvVideoEffect> m_owner;
    SSpyLog m_ownerLog;
    std::map<std::string, SSpyLog> m_logs;
    CNvExpressionVarCtx* m_variables = nullptr;
    std::vector<std::unique_ptr<CNvStoryboardEffectElement>> m_elements;
    std::vector<std::unique_ptr<CNvStoryboardEffectInstanceContext>> m_contexts;
    std::vector<std::unique_ptr<CNvStoryboardBaseFilter>> m_filters;
};

// Ids and forms in the order of the tables, for members whose every write is one parameter.
TEST_F(FilterMappingsTest, MembersWriteTheirIdsInTableOrder)
{
    struct SCase
    {
        const char* element;
        const char* internal;
        std::vector<std::pair<int32_t, std::string>> writes;
    };
    // The whole sequence is compared, so order counts as well as content. It is not always
    // ascending: edge writes 800 before 700 and hdr writes 200 before 100. An entry with id 0 is
    // the call that sets the times, and the empty list means that no parameter is written.
    const std::vector<SCase> cases = {
        {"fastBlur", "fast blur", {{100, "f"}}},
        {"gaussianBlur", "gaussian blur", {{100, "f"}}},
        {"dirBlur", "dir blur", {{100, "f"}, {200, "f"}, {300, "b"}}},
        {"zoomBlur", "zoom blur", {{100, "f"}, {200, "f"}, {300, "f"}, {400, "b"}}},
        {"spiralBlur", "spiral blur",
         {{100, "f"}, {200, "f"}, {300, "f"}, {400, "f"}, {500, "f"}, {600, "b"}, {700, "b"}}},
        {"distortion", "distortion", {{100, "s"}, {200, "b"}, {300, "f"}, {400, "s"}}},
        {"edge", "edge",
         {{100, "s"}, {200, "f"}, {300, "f"}, {400, "f"}, {500, "c"}, {600, "b"}, {800, "b"}, {700, "f"}, {900, "b"}}},
        {"outerGlow", "outer glow", {{100, "f"}, {200, "f"}}},
        {"alphaGlow", "alpha glow", {{100, "f"}, {200, "f"}, {300, "f"}, {400, "c"}, {500, "f"}}},
        {"liquefaction", "liquefaction", {{300, "f"}, {100, "f"}, {200, "f"}, {400, "s"}}},
        {"vortex", "vortex", {{100, "f"}, {200, "f"}}},
        {"particleBlur", "particle blur", {{100, "f"}, {200, "f"}}},
        {"midtones", "midtones", {{100, "f"}, {200, "f"}, {300, "f"}, {400, "b"}}},
        {"hdr", "hdr", {{200, "f"}, {100, "s"}}},
        {"lineRefiner", "line refiner", {{100, "f"}, {200, "c"}, {300, "b"}, {400, "m"}, {500, "s"}}},
        {"lineColor", "line color", {{100, "m"}, {500, "m"}, {200, "c"}, {300, "s"}, {400, "b"}}},
        {"pageCurl", "page curl",
         {{100, "m"}, {1400, "f"}, {300, "f"}, {400, "f"}, {1200, "b"}, {500, "f"}, {600, "f"}, {700, "f"},
          {800, "f"}, {900, "f"}, {1000, "f"}, {1100, "f"}}},
        {"lut", "lut", {{100, "s"}, {200, "f"}}},
        {"sharpen", "sharpen", {{100, "f"}, {200, "f"}}},
        {"grid", "grid", {{100, "f"}, {200, "m"}}},
        {"noiseWave", "noise wave", {{100, "f"}, {200, "f"}, {300, "f"}, {400, "f"}, {0, "times"}}},
        {"line", "line", {{300, "s"}, {100, "f"}, {200, "f"}, {400, "f"}}},
        {"multiShots", "multi shots", {{100, "int"}, {200, "int"}}},
        {"vignette", "vignette", {{100, "f"}, {110, "c"}, {120, "f"}, {130, "f"}}},
        {"cameraDistortion", "camera distortion",
         {{100, "f"}, {300, "f"}, {400, "f"}, {500, "f"}, {600, "f"}, {700, "f"}, {800, "f"}, {900, "f"},
          {1000, "f"}, {200, "s"}}},
        {"opticalCompensation", "optical compensation",
         {{100, "f"}, {200, "b"}, {300, "s"}, {400, "s"}, {500, "b"}, {600, "b"}, {700, "f"}, {800, "f"}, {900, "s"}}},
        {"signalGenerator", "signal generator",
         {{100, "f"}, {200, "f"}, {300, "f"}, {400, "f"}, {500, "b"}, {600, "f"}, {0, "times"}}},
        {"textureStyle", "texture style", {{100, "f"}, {200, "s"}, {300, "f"}}},
        {"textureWarp", "texture warp", {{100, "s"}, {200, "xy"}, {0, "times"}}},
        {"emptiness", "emptiness", {{100, "f"}}},
        {"noise", "noise",
         {{100, "f"}, {200, "f"}, {300, "b"}, {400, "s"}, {500, "f"}, {600, "f"}, {700, "f"}, {800, "f"}, {900, "f"},
          {1000, "f"}, {1100, "f"}, {0, "times"}}},
        {"staticFrame", "static frame", {{100, "int"}, {200, "int"}, {0, "times"}}},
        {"fillColor", "fill color", {{100, "c"}, {200, "b"}}},
        {"colorOffset", "color offset", {{100, "c"}}},
        {"glitter", "glitter", {{100, "s"}, {200, "f"}, {400, "f"}}},
        {"maskGenerator", "shape mask", {{200, "obj"}, {100, "f"}, {300, "b"}, {400, "b"}, {500, "s"}, {600, "b"}}},
        {"chromaticAberration", "chromatic aberration",
         {{100, "xy"}, {200, "xy"}, {300, "xy"}, {400, "s"}, {500, "s"}, {550, "s"}, {600, "f"}, {700, "b"}}},
        {"videoEcho", "video echo", {{100, "int"}, {200, "int"}, {300, "obj"}, {400, "obj"}}},
        {"mosaic", "mosaic", {{100, "f"}, {200, "b"}}},
        {"pointNet", "point net", {{100, "s"}, {200, "f"}, {300, "f"}, {0, "times"}}},
        {"segmentationEdge", "segmentation edge", {{100, "f"}, {200, "c"}}},
        {"edgeGlow", "edge glow", {{100, "f"}, {200, "f"}}},
        {"broken", "broken", {{100, "s"}, {0, "times"}}},
        {"flyingDot", "flying dot", {{100, "f"}, {200, "f"}}},
        {"pixelGapFill", "pixel gap fill", {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.element);
        CapturedStderr quiet; // the catalogue reports parameters it does not know
        // No parameters are given, so this also shows that defaults are written and not left out.
        // The folder gives file parameters something to resolve against.
        const std::vector<SWrite> writes = Writes(c.internal, c.element, {}, 0, "/pkg/");
        std::vector<std::pair<int32_t, std::string>> got;
        for (const SWrite& w : writes)
            got.emplace_back(w.id, w.kind);
        EXPECT_EQ(got, c.writes);
        EXPECT_FALSE(quiet.Take().contains("Invalid"));
    }
}

TEST_F(FilterMappingsTest, BasicColourCorrectionWritesItsToneGroupsWithTheShadowGap)
{
    // Builds the expected order: 100 to 1200, then 6000, then 1300 to 1900, a jump to 2200, and on
    // to 5000 in steps of 100. That makes 49 ids, with 2000 and 2100 left out.
    std::vector<int32_t> want;
    for (int32_t id = 100; id <= 1200; id += 100)
        want.push_back(id);
    want.push_back(6000);
    for (int32_t id : {1300, 1400, 1500, 1600, 1700, 1800, 1900, 2200, 2300, 2400, 2500, 2600})
        want.push_back(id);
    for (int32_t id = 2700; id <= 5000; id += 100)
        want.push_back(id);
    // Two parameters are set, yet the full id list is expected. They sit on either side of the
    // gap's effect: shadowBlueGain lands on 2200 right after the jump, highlightBlueOffset on the
    // last id, 5000.
    const auto writes = Writes("basic cc", "basicCC", {{"shadowBlueGain", "1.5"}, {"highlightBlueOffset", "0.25"}});
    EXPECT_EQ(Ids(writes), want);
    ASSERT_NE(Find(writes, 2200, "f"), nullptr);
    EXPECT_DOUBLE_EQ(Find(writes, 2200, "f")->values[0], 1.5);
    EXPECT_DOUBLE_EQ(Find(writes, 5000, "f")->values[0], 0.25);
    EXPECT_EQ(Find(writes, 2000, "f"), nullptr);
}

TEST_F(FilterMappingsTest, ConversionsRoundSaturateAndCompareAsTheTablesSay)
{
    // Single precision for colour remap levels.
    auto w = Writes("color remap", "colorRemap", {{"minInputRGB", "0.1"}, {"saturation", "0.3"}});
    ASSERT_NE(Find(w, 500, "f"), nullptr);
    // As a double, 0.1f is about 0.10000000149 and differs from 0.1, so the pair of checks proves
    // that the level really passed through single precision.
    EXPECT_EQ(Find(w, 500, "f")->values[0], double(0.1f));
    EXPECT_NE(Find(w, 500, "f")->values[0], 0.1);
    EXPECT_EQ(Find(w, 2100, "f")->values[0], double(0.3f));

    // Truncation toward zero, saturated.
    struct SIntCase
    {
        const char* value;
        double want;
    };
    // Fractions are cut toward zero, so 2.9 gives 2 and -3.7 gives -3, not -4. Values beyond 32
    // bits stop at the nearest limit; a plain cast of 1e12 would be undefined.
    for (const SIntCase& c : {SIntCase{"2.9", 2}, SIntCase{"-0.5", 0}, SIntCase{"-3.7", -3},
                              SIntCase{"1e12", 2147483647.0}, SIntCase{"-1e12", -2147483648.0}}) {
        SCOPED_TRACE(c.value);
        w = Writes("multi shots", "multiShots", {{"horizontalShotCount", c.value}});
        ASSERT_NE(Find(w, 100, "int"), nullptr);
        EXPECT_EQ(Find(w, 100, "int")->values[0], c.want);
    }
    // NaN compares false with both limits, so clamping alone would let it through to the cast; it
    // needs its own answer, 0.
    EXPECT_EQ(NvStoryboardSaturatedInt(std::numeric_limits<double>::quiet_NaN()), 0);

    // Menus: exact unless the table says otherwise.
    struct SMenuCase
    {
        const char* internal;
        const char* element;
        const char* param;
        const char* value;
        int32_t id;
        double want;
    };
    // The rules differ between menus. For curlMode just the exact text turning gives 0 here, so
    // Turning already gives 1. GLOW is accepted in capitals for lineColor, whereas Gradient gives
    // 0 for the shape but 1 for lineRefiner.
    const SMenuCase menus[] = {
        {"page curl", "pageCurl", "curlMode", "curling", 100, 1},
        {"page curl", "pageCurl", "curlMode", "Turning", 100, 1},
        {"page curl", "pageCurl", "curlMode", "turning", 100, 0},
        {"line refiner", "lineRefiner", "fillMode", "Gradient", 400, 1},
        {"line refiner", "lineRefiner", "fillMode", "solid", 400, 0},
        {"line color", "lineColor", "postprocessType", "GLOW", 500, 1},
        {"shape", "shape", "fillMode", "Gradient", 1500, 0},
        {"shape", "shape", "fillMode", "gradient", 1500, 1},
        {"shape", "shape", "type", "ellipse", 100, 1},
        {"shape", "shape", "type", "path", 100, 2},
        {"shape", "shape", "type", "rectangle", 100, 0},
        {"grid", "grid", "mode", "", 200, 0},
        {"grid", "grid", "mode", "point", 200, 2},
        {"grid", "grid", "mode", "line", 200, 1},
        {"grid", "grid", "mode", "Point", 200, 0},
    };
    for (const SMenuCase& c : menus) {
        SCOPED_TRACE(std::string(c.element) + " " + c.value);
        CapturedStderr quiet;
        w = Writes(c.internal, c.element, {{c.param, c.value}});
        ASSERT_NE(Find(w, c.id, "m"), nullptr);
        EXPECT_EQ(Find(w, c.id, "m")->values[0], c.want);
    }
}

TEST_F(FilterMappingsTest, TextListsBecomeRegionsAndArrays)
{
    // The empty third item becomes 0 and keeps its place. Dropping it would shift 0.4 from a y to
    // an x position and leave an odd number of coordinates.
    auto w = Writes("shape mask", "maskGenerator", {{"region", "0.1,0.2,,0.4"}});
    ASSERT_NE(Find(w, 200, "obj"), nullptr);
    const CNvMaskGeneratorRegionInfo* regions = NvAsMaskRegionInfo(Find(w, 200, "obj")->object.Get());
    ASSERT_NE(regions, nullptr);
    ASSERT_EQ(regions->Regions().size(), 1);
    const SNvMaskRegion& region = regions->Regions().front();
    EXPECT_EQ(region.shapeType, NV_MASK_REGION_POLYGON);
    EXPECT_EQ(std::vector<float>(region.vertices.begin(), region.vertices.end()),
              (std::vector<float>{0.1f, 0.2f, 0.0f, 0.4f}));
    EXPECT_EQ(region.transform[2], 1);
    EXPECT_EQ(region.transform[3], 1);

    CapturedStderr quiet; // an empty value is an absent one
    // The three lists follow different rules. The empty opacity list falls back to a default of a
    // single 0, the middle colour is dropped because it has three components instead of four, and
    // the count 3.9 is cut to 3.
    w = Writes("video echo", "videoEcho",
               {{"opacityArray", ""}, {"colorArray", "1,0,0,1|0.5,0.5,0.5|0,0,1,0.25"}, {"frameCount", "3.9"}});
    const auto* opacities = dynamic_cast<CNvFloatArray*>(Find(w, 300, "obj")->object.Get());
    // The object is passed through a general base type; a null result here would mean the filter
    // wrote another kind of object.
    ASSERT_NE(opacities, nullptr);
    EXPECT_EQ(opacities->Values(), std::vector<float>{0.0f});
    const auto* colours = dynamic_cast<CNvColorArray*>(Find(w, 400, "obj")->object.Get());
    ASSERT_NE(colours, nullptr);
    ASSERT_EQ(colours->Count(), 2);
    EXPECT_EQ(colours->At(0), (SNvColor{1, 0, 0, 1}));
    EXPECT_EQ(colours->At(1), (SNvColor{0, 0, 1, 0.25f}));
    EXPECT_EQ(Find(w, 100, "int")->values[0], 3);

    // Text that is no number, NaN, infinities and 1e40, which is above the float range, all become
    // 0. Unlike a malformed colour they keep their slot, so later opacities stay with their own
    // entries.
    w = Writes("video echo", "videoEcho", {{"opacityArray", "0.5|x|1|nan|-inf|1e40"}});
    EXPECT_EQ(dynamic_cast<CNvFloatArray*>(Find(w, 300, "obj")->object.Get())->Values(),
              (std::vector<float>{0.5f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f}));
    w = Writes("shape mask", "maskGenerator", {{"region", "inf,NaN,3"}});
    // Points into the object held by w, so w must not be reassigned while it is in use. The three
    // values also show that an odd number of coordinates is passed on unchanged.
    const CNvMaskGeneratorRegionInfo* odd = NvAsMaskRegionInfo(Find(w, 200, "obj")->object.Get());
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(std::vector<float>(odd->Regions().front().vertices.begin(), odd->Regions().front().vertices.end()),
              (std::vector<float>{0.0f, 0.0f, 3.0f}));
}

TEST_F(FilterMappingsTest, TimesFollowTheMembersRounding)
{
    // Times go from seconds to milliseconds, but the cut comes at different points. Noise wave
    // multiplies first, so 12.7 gives 12700; noise drops the fraction of the second first, so 12.7
    // gives 12000. Sharing one conversion would change one of them.
    auto w = Writes("noise wave", "noiseWave", {}, 12.7);
    ASSERT_NE(Find(w, 0, "times"), nullptr);
    EXPECT_EQ(Find(w, 0, "times")->values, (std::vector<double>{12700, 0, 0}));
    w = Writes("noise", "noise", {}, 12.7);
    EXPECT_EQ(Find(w, 0, "times")->values, (std::vector<double>{12000, 0, 0}));
    w = Writes("water ripple", "waterRipple", {}, 0.25);
    EXPECT_EQ(Find(w, 0, "times")->values, (std::vector<double>{250, 0, 0}));
    // A time no integer holds saturates instead of overflowing.
    w = Writes("noise wave", "noiseWave", {}, 1e300);
    // The limit is converted to double just as the spy does it, so both sides are 2 to the power
    // 63.
    EXPECT_EQ(Find(w, 0, "times")->values[0], double(std::numeric_limits<int64_t>::max()));
}

TEST_F(FilterMappingsTest, PackageFileNamesStayInsideTheResourceFolder)
{
    struct SCase
    {
        const char* internal;
        const char* element;
        const char* param;
        const char* value;
        const char* folder;
        int32_t id;
        // False means that no string is written for the id at all. That differs from a written
        // empty string, which the table shows as true with an empty want.
        bool written;
        const char* want;
    };
    // An empty name has three outcomes: lut writes the folder itself, textureStyle writes an empty
    // string and waterRipple writes nothing. Names that climb out of the folder, absolute paths
    // and file URLs are refused, while a subfolder is fine. The folder :/ is the root of Qt's
    // built-in resources.
    const SCase cases[] = {
        {"lut", "lut", "dataFileName", "", "/pkg/look/", 100, true, "/pkg/look/"},
        {"lut", "lut", "dataFileName", "a.cube", "/pkg/look/", 100, true, "/pkg/look/a.cube"},
        {"lut", "lut", "dataFileName", "sub/a.cube", "/pkg/look/", 100, true, "/pkg/look/sub/a.cube"},
        {"lut", "lut", "dataFileName", "../../etc/passwd", "/pkg/look/", 100, true, ""},
        {"lut", "lut", "dataFileName", "/etc/passwd", "/pkg/look/", 100, true, ""},
        {"glitter", "glitter", "sourceFile", "file:///etc/passwd", "/pkg/look/", 100, true, ""},
        {"texture style", "textureStyle", "texFilePath", "", "/pkg/look/", 200, true, ""},
        {"texture style", "textureStyle", "texFilePath", "t.png", "/pkg/look/", 200, true, "/pkg/look/t.png"},
        {"texture warp", "textureWarp", "texFilePath", "../t.png", "/pkg/look/", 100, true, ""},
        {"water ripple", "waterRipple", "patternPath", "", "", 100, false, ""},
        // No pattern named: the effect draws its own ripple (the folder is no picture).
        {"water ripple", "waterRipple", "patternPath", "", "/pkg/", 100, false, ""},
        {"water ripple", "waterRipple", "patternPath", "../x.png", "/pkg/", 100, false, ""},
        {"water ripple", "waterRipple", "patternPath", "w.png", ":/", 100, true, ":/w.png"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.element) + " " + c.value + " in " + c.folder);
        CapturedStderr err;
        const auto w = Writes(c.internal, c.element, {{c.param, c.value}}, 0, c.folder);
        const SWrite* s = Find(w, c.id, "s");
        ASSERT_EQ(s != nullptr, c.written);
        if (s) {
            EXPECT_EQ(s->text, QString(c.want));
        }
        // A refusal is a given name that led to no path, and just those rows must print the
        // message. For example ../t.png counts as refused, while an empty name with an empty
        // result does not.
        const bool refused = QString(c.value).size() > 0 && QString(c.want).isEmpty();
        EXPECT_EQ(err.Take().contains("Refused storyboard filter file"), refused);
    }
}

TEST_F(FilterMappingsTest, ShapeWritesTheSceneToImageScaleOnlyForRenderedImages)
{
    CNvStoryboardBaseFilter* filter = Filter("shape");
    CNvStoryboardEffectInstanceContext* context = Context(Element("shape", {{"width", "200"}}));
    SSpyLog& log = m_logs["shape"];
    // An identity test has no picture and therefore no scene bounding, so the scale cannot be
    // worked out and must not be written, while the ordinary parameters still are.
    filter->IsIdentityAt(context, 0, nullptr);
    EXPECT_EQ(Find(log.writes, -100, "farr"), nullptr);
    EXPECT_EQ(Find(log.writes, 0, "hdr"), nullptr); // the shape fill stores no HDR gain
    EXPECT_DOUBLE_EQ(Find(log.writes, 1100, "f")->values[0], 200);

    CNvComPtr<INvVideoFrameAllocator> allocator;
    ASSERT_EQ(NvCreateHostVideoFrameAllocator(0, allocator.ReleaseAndGetAddressOf()), NV_NOERROR);
    // The picture is 64 by 32, the numerator of the scales expected below.
    const SNvImagePosition position{64, 32, 0, 0};
    const SNvRational one{1, 1};
    CNvComPtr<INvVideoFrame> image;
    ASSERT_EQ(allocator->AllocateVideoFrame(NV_PIXFMT_RGBA, &position, &one, &one, 0, image.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    SNvStoryboardFilterRenderInfo info;
    info.imagePosition = position;
    info.pixelAspectRatio = one;

    struct SCase
    {
        float bounding[4];
        bool written;
        float sx, sy;
    };
    // The scale is picture size over scene size on each axis: 64/640 = 0.1 and 32/320 = 0.1 for
    // the first box, 64/128 and 32/64 = 0.5 for the second. Top minus bottom is the height, as y
    // points up. A box without width or height would mean a division by zero, so no matrix is
    // written.
    const SCase cases[] = {
        {{-320, 160, 320, -160}, true, 0.1f, 0.1f},
        {{0, 100, 128, 36}, true, 0.5f, 0.5f},
        {{5, 10, 5, -10}, false, 0, 0}, // no width
        {{-5, 3, 5, 3}, false, 0, 0},   // no height
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.bounding[0]);
        image->SetProperty(NV_FRAME_PROPERTY_SCENE_BOUNDING,
                           CNvVariant(c.bounding[0], c.bounding[1], c.bounding[2], c.bounding[3]));
        log.writes.clear();
        CapturedStderr err;
        // A box without extent costs the matrix and a message, but the render itself still
        // succeeds. One frame can serve as input and output because the spy touches neither.
        EXPECT_TRUE(filter->Render(context, image.Get(), info, image.Get()));
        const SWrite* matrix = Find(log.writes, -100, "farr");
        ASSERT_EQ(matrix != nullptr, c.written);
        if (matrix) {
            // Two rows of three: scales on the diagonal and no translation, even for the second
            // box, which is not centred on the origin.
            EXPECT_EQ(matrix->values, (std::vector<double>{c.sx, 0, 0, 0, c.sy, 0}));
        } else {
            EXPECT_TRUE(err.Take().contains("no extent"));
        }
    }
}

TEST_F(FilterMappingsTest, FormsDecideIdentityAndRenderOverTheInternalEffect)
{
    SNvStoryboardFilterRenderInfo info;
    info.time = 40;
    info.hdrGain = 2.5f;

    // Standard: the identity is the effect's, the render answers the effect's result.
    CNvStoryboardBaseFilter* emptiness = Filter("emptiness");
    CNvStoryboardEffectInstanceContext* context = Context(Element("emptiness", {{"length", "12"}}));
    SSpyLog& log = m_logs["emptiness"];
    log.identityAnswer = true;
    EXPECT_TRUE(emptiness->IsIdentity(context, info, nullptr));
    log.identityAnswer = false;
    EXPECT_FALSE(emptiness->IsIdentity(context, info, nullptr));
    EXPECT_EQ(log.identityCalls, 2);
    EXPECT_TRUE(emptiness->Render(context, nullptr, info, nullptr));
    EXPECT_EQ(log.renders, 1);
    EXPECT_TRUE(log.lastRenderHadSettings);
    // Two identity tests and one render make three. Settings are not reused between calls, so
    // values of an earlier time cannot linger.
    EXPECT_EQ(log.settingsMade, 3); // a fresh settings object per call
    EXPECT_FLOAT_EQ(float(Find(log.writes, 0, "hdr")->values[0]), 2.5f);
    log.renderResult = NV_E_FAIL;
    EXPECT_FALSE(emptiness->Render(context, nullptr, info, nullptr)); // undefined pixels are not passed on
    log.refuseSettings = true;
    // If settings cannot be made, the identity test answers true and the chain passes over the
    // element; a direct render in that state reports failure.
    EXPECT_TRUE(emptiness->IsIdentity(context, info, nullptr));
    EXPECT_FALSE(emptiness->Render(context, nullptr, info, nullptr));

    // Never identity, even when the effect says so.
    m_logs["color remap"].identityAnswer = true;
    EXPECT_FALSE(Filter("colorRemap")->IsIdentity(Context(Element("colorRemap", {})), info, nullptr));
    // The count proves that the effect was not even asked, so its true answer was not merely
    // overruled.
    EXPECT_EQ(m_logs["color remap"].identityCalls, 0);

    // Without settings.
    CNvStoryboardBaseFilter* horror = Filter("horror");
    CNvStoryboardEffectInstanceContext* horrorContext = Context(Element("horror", {}));
    EXPECT_FALSE(horror->IsIdentity(horrorContext, info, nullptr));
    EXPECT_TRUE(horror->Render(horrorContext, nullptr, info, nullptr));
    EXPECT_EQ(m_logs["horror"].renders, 1);
    EXPECT_FALSE(m_logs["horror"].lastRenderHadSettings);
    // This form passes null settings to the effect and creates none, so a refused settings object
    // cannot stop it.
    EXPECT_EQ(m_logs["horror"].settingsMade, 0);

    // With the element's own effect context.
    CNvComPtr<CNvBaseEffectContext> userObject = CNvComPtr<CNvBaseEffectContext>::Adopt(new CNvBaseEffectContext(nullptr));
    CNvStoryboardBaseFilter* refiner = Filter("lineRefiner");
    CNvStoryboardEffectInstanceContext* withContext = Context(Element("lineRefiner", {}), userObject.Get());
    refiner->IsIdentity(withContext, info, nullptr);
    EXPECT_EQ(m_logs["line refiner"].lastContext, static_cast<INvEffectContext*>(userObject.Get()));
    // Reset so that the check after the render cannot pass on the pointer left by the identity
    // test.
    m_logs["line refiner"].lastContext = nullptr;
    refiner->Render(withContext, nullptr, info, nullptr);
    EXPECT_EQ(m_logs["line refiner"].lastContext, static_cast<INvEffectContext*>(userObject.Get()));
    // One reference is the test's own and one belongs to the element's context. A third would mean
    // that the filter had kept the one it took for a call.
    EXPECT_EQ(userObject->RefCount(), 2); // the filter gave its reference back

    // Plug-in elements without an instance are skipped and draw nothing; with one, the instance is
    // the effect's context and a failed render ends the chain.
    const SNvStoryboardFilterMember* member = NvFindStoryboardFilterMember("plugin:com.example.fx");
    ASSERT_NE(member, nullptr);
    // Built directly from the table's factory, with the type of fastBlur supplied because the
    // factory needs one. The form under test comes from the member and not from that type.
    std::unique_ptr<CNvStoryboardBaseFilter> plugin(
        member->make(member, m_parse.Catalog()->FindType("fastBlur"), nullptr));
    plugin->SetOwner(m_owner.Get());
    SSpyLog& pluginLog = m_logs["plugin video fx"];
    pluginLog.identityAnswer = false;
    CNvStoryboardEffectInstanceContext* bare = Context(Element("fastBlur", {}));
    EXPECT_TRUE(plugin->IsIdentity(bare, info, nullptr));
    // Without an instance the render reports success although the effect is not called, so the
    // missing plug-in does not end the chain.
    EXPECT_TRUE(plugin->Render(bare, nullptr, info, nullptr));
    EXPECT_EQ(pluginLog.renders, 0);
    CNvStoryboardEffectInstanceContext* withInstance = Context(Element("fastBlur", {}), userObject.Get());
    EXPECT_FALSE(plugin->IsIdentity(withInstance, info, nullptr));
    EXPECT_TRUE(plugin->Render(withInstance, nullptr, info, nullptr));
    EXPECT_EQ(pluginLog.lastContext, static_cast<INvEffectContext*>(userObject.Get()));
    pluginLog.renderResult = NV_E_FAIL;
    EXPECT_FALSE(plugin->Render(withInstance, nullptr, info, nullptr));
}

TEST_F(FilterMappingsTest, PluginFiltersWriteOnlyTheirTimes)
{
    CNvComPtr<CNvBaseEffectContext> instance = CNvComPtr<CNvBaseEffectContext>::Adopt(new CNvBaseEffectContext(nullptr));
    // Another id after the prefix leads to the same internal effect, so the lookup goes by the
    // prefix and not by a list of known plug-ins.
    const SNvStoryboardFilterMember* member = NvFindStoryboardFilterMember("plugin:any.id");
    ASSERT_NE(member, nullptr);
    EXPECT_STREQ(member->internalName, "plugin video fx");
    EXPECT_EQ(member->form, NV_SB_FORM_PLUGIN);
    SSpyLog& log = m_logs["plugin video fx"];
    // The plug-in types exist only with a plug-in host; the member's parameter write is direct.
    CNvStoryboardEffectElement* element = Element("fastBlur", {});
    CNvStoryboardEffectInstanceContext* context = Context(element, instance.Get());
    auto* spySettings = new CSpySettings(&log);
    // Called without a filter, so the member's function has to manage with the context, the time
    // and the settings alone.
    member->applyParams(nullptr, context, 2.5, spySettings);
    spySettings->Release();
    ASSERT_EQ(log.writes.size(), 1u);
    // 2.5 seconds become 2500 milliseconds, the start is 0, and the end is the smallest int64. The
    // other members checked for times leave the end at 0, so the two must not be merged.
    EXPECT_EQ(log.writes[0].values, (std::vector<double>{2500, 0, double(std::numeric_limits<int64_t>::min())}));
}

TEST_F(FilterMappingsTest, MissingEffectsSkipOrEndTheChainByMember)
{
    RemoveSpy("gaussian blur");
    SNvStoryboardFilterRenderInfo info;
    CNvStoryboardBaseFilter* gaussian = Filter("gaussianBlur");
    CNvStoryboardEffectInstanceContext* context = Context(Element("gaussianBlur", {{"radius", "4"}}));
    // With its effect missing, gaussianBlur still denies being an identity, so the chain goes on
    // to render it, fails and ends there.
    EXPECT_FALSE(gaussian->IsIdentity(context, info, nullptr));
    EXPECT_FALSE(gaussian->Render(context, nullptr, info, nullptr));

    // Rebuilds the owner, so gaussian blur is back and fast blur is now the missing one.
    RemoveSpy("fast blur");
    CNvStoryboardBaseFilter* fast = Filter("fastBlur");
    CNvStoryboardEffectInstanceContext* fastContext = Context(Element("fastBlur", {{"radius", "4"}}));
    CapturedStderr err;
    for (int frame = 0; frame < 3; ++frame) {
        // Here the missing effect makes the filter an identity, so the chain skips it and carries
        // on. The render still fails if it is called directly.
        EXPECT_TRUE(fast->IsIdentity(fastContext, info, nullptr));
        EXPECT_FALSE(fast->Render(fastContext, nullptr, info, nullptr));
    }
    // A filter that passes its input for want of its effect says so, once.
    const QByteArray log = err.Take();
    // Three frames with two calls each produce one message, so the filter has to remember that it
    // has already reported the loss.
    EXPECT_EQ(
        log.count("Storyboard filter fastBlur: its effect fast blur is missing; the filter passes its input "
                  "unchanged"),
        1)
        << log.constData();

    // The manager creates one filter per row of the name table: the three catalogue-only members
    // are not among them.
    std::unique_ptr<CNvStoryboardFilterManager> manager;
    {
        CapturedStderr quiet; // the programs' filters need a render context and are dropped here
        manager.reset(CNvStoryboardFilterManager::Create(m_owner.Get(), m_parse.Catalog(), nullptr));
    }
    EXPECT_NE(manager->FindFilter("emptiness"), nullptr);
    EXPECT_NE(manager->FindFilter("maskGenerator"), nullptr);
    for (const char* name : {"edgeGlow", "broken", "flyingDot"})
        EXPECT_EQ(manager->FindFilter(name), nullptr) << name;
    // The member table still knows edgeGlow although the manager made no filter for it, so finding
    // a member does not prove that a filter exists.
    EXPECT_NE(NvFindStoryboardFilterMember("edgeGlow"), nullptr);
}

} // namespace
