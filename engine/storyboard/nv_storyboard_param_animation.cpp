/*
 * Reads the keys of one animated parameter from XML and answers the parameter's value at a given
 * time. Reading resolves the parameter's definition first, stores numeric or string keys in maps
 * ordered by time, and then fixes the first and last key times. Evaluation folds the requested
 * time back into that key range according to the wrap mode, finds the neighbouring keys, and
 * blends their numbers or picks one string. The end times are taken once, when reading finishes,
 * so a key added later does not move them.
 */
#include "engine/storyboard/nv_storyboard_param_animation.h"

#include "engine/foundation/nv_bezier.h"
#include "engine/foundation/nv_log.h"
#include "engine/storyboard/nv_storyboard_effect_catalog.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_xml_children.h"
#include "engine/storyboard/nv_storyboard_xml_values.h"

#include <cmath>
#include <limits>
#include <vector>

namespace {

const QLatin1String kExprPrefix("expr:");

double ReadRealOr(const QXmlStreamAttributes& attrs, const char* name, double fallback)
{
    return NvSbRealOr(attrs, name, fallback);
}

// floor(x) as an integer, held where a double still counts whole numbers exactly.
int64_t FloorToInt64(double x)
{
    const double f = std::floor(x);
    // The negated comparison also catches NaN, which therefore becomes the large negative bound
    // instead of reaching the integer cast, where it would be undefined.
    if (!(f > -9.0e15))
        return int64_t(-9.0e15);
    if (!(f < 9.0e15))
        return int64_t(9.0e15);
    return int64_t(f);
}

} // namespace

// Keeps both pointers without owning them, so the catalogue and the element have to outlive this
// object. Either may be null: the code then refuses the parameter name (no element) or falls back
// to linear curves (no catalogue).
CNvStoryboardParamAnimation::CNvStoryboardParamAnimation(CNvStoryboardEffectCatalog* catalog,
                                                         CNvStoryboardEffectElement* element,
                                                         double referenceDuration)
    : m_catalog(catalog), m_element(element), m_referenceDuration(referenceDuration)
{
}

CNvStoryboardParamAnimation::~CNvStoryboardParamAnimation() = default;

// Each refusal skips the whole element, so the reader ends at the same place as after a successful
// read. A refused animation has no definition or keys, and evaluating it gives 0 or an empty
// string.
void CNvStoryboardParamAnimation::ReadAnimation(CNvXmlStreamReader* reader)
{
    const QXmlStreamAttributes attrs = reader->attributes();
    m_paramName = NvSbAttr(attrs, "paramName").toString();
    if (m_paramName.isEmpty()) {
        NvError() << "paramName is empty!";
        reader->skipCurrentElement();
        return;
    }
    const CNvStoryboardEffectType* type = m_element ? m_element->EffectType() : nullptr;
    const SNvStoryboardParamDef* def = type ? type->GetParamDef(m_paramName) : nullptr;
    if (!def) {
        NvError() << "Invalid paramName " << m_paramName;
        reader->skipCurrentElement();
        return;
    }
    if (def->valueType != NV_SB_PARAM_REAL && def->valueType != NV_SB_PARAM_STRING) {
        NvError() << "paramName " << m_paramName << " is not of type float or string!";
        reader->skipCurrentElement();
        return;
    }
    // Has to be set before the children are read, because AddFloatKey refuses keys while there is
    // no definition.
    m_paramDef = def;

    const QStringRef wrap = NvSbAttr(attrs, "wrapMode");
    if (wrap == QLatin1String("repeat"))
        m_wrapMode = NV_SB_WRAP_REPEAT;
    else if (wrap == QLatin1String("mirroredRepeat"))
        m_wrapMode = NV_SB_WRAP_MIRRORED_REPEAT;
    else if (wrap == QLatin1String("intervalRepeat"))
        m_wrapMode = NV_SB_WRAP_INTERVAL_REPEAT;
    else if (wrap == QLatin1String("intervalMirroredRepeat"))
        m_wrapMode = NV_SB_WRAP_INTERVAL_MIRRORED_REPEAT;
    else
        m_wrapMode = NV_SB_WRAP_NONE;
    if (m_wrapMode == NV_SB_WRAP_INTERVAL_REPEAT || m_wrapMode == NV_SB_WRAP_INTERVAL_MIRRORED_REPEAT) {
        // The length is held at zero or above and the end offset at zero or below, so an offset of
        // 300 counts as 0. MapTime leaves time unwrapped when the length is 0, which is also the
        // result of a missing attribute.
        m_intervalLength = std::max(0, NvSbIntOr(attrs, "intervalLength", 0));
        m_intervalEndOffset = std::min(0, NvSbIntOr(attrs, "intervalEndOffset", 0));
    }

    const bool isReal = def->valueType == NV_SB_PARAM_REAL;
    NvSbReadChildrenNamed(reader, "key", [&] {
        if (isReal)
            ReadKey(reader);
        else
            ReadStringKey(reader);
    });
    // Runs after the last key, since both the Bezier neighbour test and the end times need the
    // complete set.
    FinishKeys();
}

// Turns one key element into an AddFloatKey call. A key without a time, or with an expression that
// does not parse, is dropped, and the others still load.
void CNvStoryboardParamAnimation::ReadKey(CNvXmlStreamReader* reader)
{
    const QXmlStreamAttributes attrs = reader->attributes();
    if (!NvSbHasAttr(attrs, "time")) {
        NvError() << "time attribute is missing!";
        reader->skipCurrentElement();
        return;
    }
    // Times are read as integers, so keys from XML lie on whole units; the double only matches the
    // map's key type.
    const double time = NvSbIntOr(attrs, "time", 0);
    int32_t curveMode = NV_SB_CURVE_LINEAR;
    if (NvSbHasAttr(attrs, "curveMode") && m_catalog)
        curveMode = m_catalog->CurveModeFromName(NvSbAttr(attrs, "curveMode").toString());
    double backwardTime = 0, backwardValue = 0, forwardTime = 0, forwardValue = 0;
    double period = 0.5, amplitude = 1, overshoot = 1.7;
    // Handles are read only for Bezier keys and easing settings only for the rest; the group not
    // read keeps the defaults set above.
    if (curveMode == NV_SB_CURVE_BEZIER) {
        backwardTime = ReadRealOr(attrs, "backwardTime", 0);
        backwardValue = ReadRealOr(attrs, "backwardValue", 0);
        forwardTime = ReadRealOr(attrs, "forwardTime", 0);
        forwardValue = ReadRealOr(attrs, "forwardValue", 0);
    } else {
        period = ReadRealOr(attrs, "curvePeriod", 0.5);
        amplitude = ReadRealOr(attrs, "curveAmplitude", 1);
        overshoot = ReadRealOr(attrs, "curveOvershoot", 1.7);
    }
    const QStringRef value = NvSbAttr(attrs, "value");
    if (value.startsWith(kExprPrefix)) {
        const QString text = value.mid(kExprPrefix.size()).toString();
        CNvStoryboardExpression* expression =
            CNvStoryboardExpression::Parse(text.toLatin1(), CNvStoryboardExpression::kKeepRandomValues);
        if (!expression) {
            NvWarning() << "Invalid expression: " << text;
        } else {
            // Ownership of the expression passes to AddFloatKey here, so it must not be touched
            // afterwards.
            AddFloatKey(time, 0, expression, curveMode, backwardTime, backwardValue, forwardTime,
                        forwardValue, period, amplitude, overshoot);
            if (m_element)
                m_element->SetHasExpressions();
        }
    } else {
        double number = 0;
        // A key spelled as a non-finite number is kept as NaN: its element then answers the default.
        if (!value.isEmpty() && NvSbIsNonFiniteNumber(value))
            number = std::numeric_limits<double>::quiet_NaN();
        else
            NvSbParseReal(value, &number);
        AddFloatKey(time, number, nullptr, curveMode, backwardTime, backwardValue, forwardTime, forwardValue,
                    period, amplitude, overshoot);
    }
    reader->skipCurrentElement();
}

// The string counterpart of ReadKey. The first key at a given time wins, as in AddFloatKey, and
// later ones at that time are ignored.
void CNvStoryboardParamAnimation::ReadStringKey(CNvXmlStreamReader* reader)
{
    const QXmlStreamAttributes attrs = reader->attributes();
    if (!NvSbHasAttr(attrs, "time")) {
        NvError() << "time attribute is missing!";
        reader->skipCurrentElement();
        return;
    }
    const double time = NvSbIntOr(attrs, "time", 0);
    if (m_stringKeys.find(time) == m_stringKeys.end())
        m_stringKeys.emplace(time, NvSbAttr(attrs, "value").toString());
    reader->skipCurrentElement();
}

void CNvStoryboardParamAnimation::AddFloatKey(double time, double value, CNvStoryboardExpression* expression,
                                              int32_t curveMode, double backwardTime, double backwardValue,
                                              double forwardTime, double forwardValue, double period,
                                              double amplitude, double overshoot)
{
    // Wrapped before any test, so the early returns below free the expression instead of leaking
    // it.
    std::unique_ptr<CNvStoryboardExpression> owned(expression);
    if (!m_paramDef || m_paramDef->valueType != NV_SB_PARAM_REAL)
        return;
    if (m_floatKeys.find(time) != m_floatKeys.end())
        return;
    // Holds the stored number within the parameter's range: with a range of 0 to 1, 1.5 is kept as
    // 1. NaN fails both comparisons and stays NaN. What an expression yields later is not limited
    // here.
    if (value < m_paramDef->minReal)
        value = m_paramDef->minReal;
    else if (value > m_paramDef->maxReal)
        value = m_paramDef->maxReal;
    SNvStoryboardFloatKey& key = m_floatKeys[time];
    key.value = value;
    key.expression = std::move(owned);
    key.curveMode = curveMode;
    key.backwardTime = backwardTime;
    key.backwardValue = backwardValue;
    key.forwardTime = forwardTime;
    key.forwardValue = forwardValue;
    key.period = period;
    key.amplitude = amplitude;
    key.overshoot = overshoot;
}

void CNvStoryboardParamAnimation::FinishKeys()
{
    if (!m_paramDef)
        return;
    if (m_paramDef->valueType == NV_SB_PARAM_REAL) {
        // A Bezier segment needs a Bezier key at both ends: a lone Bezier key becomes linear.
        std::vector<SNvStoryboardFloatKey*> keys;
        std::vector<bool> bezier;
        for (auto& entry : m_floatKeys) {
            keys.push_back(&entry.second);
            bezier.push_back(entry.second.curveMode == NV_SB_CURVE_BEZIER);
        }
        // For keys with modes Bezier, Bezier, linear, Bezier, the first two keep their mode and
        // the last becomes linear, because its only neighbour is not Bezier.
        for (size_t i = 0; i < keys.size(); ++i) {
            if (!bezier[i])
                continue;
            const bool previous = i > 0 && bezier[i - 1];
            const bool next = i + 1 < keys.size() && bezier[i + 1];
            if (!previous && !next)
                keys[i]->curveMode = NV_SB_CURVE_LINEAR;
        }
        if (!m_floatKeys.empty()) {
            m_firstKeyTime = m_floatKeys.begin()->first;
            m_lastKeyTime = m_floatKeys.rbegin()->first;
        }
    } else if (!m_stringKeys.empty()) {
        m_firstKeyTime = m_stringKeys.begin()->first;
        m_lastKeyTime = m_stringKeys.rbegin()->first;
    }
}

// Maps a requested time to the time at which the keys are looked up. Times at or before the first
// key, and cases where wrapping does not apply, come back unchanged; the callers then hold the
// first or last key.
double CNvStoryboardParamAnimation::MapTime(double t) const
{
    const size_t keyCount =
        m_paramDef && m_paramDef->valueType == NV_SB_PARAM_STRING ? m_stringKeys.size() : m_floatKeys.size();
    const double a = m_firstKeyTime;
    const double b = m_lastKeyTime;
    // Two keys in a map have different times, so the span below is never zero. NaN fails the
    // comparison with the first time and is returned as it is, for the callers to replace.
    if (keyCount < 2 || !(t > a) || m_wrapMode <= NV_SB_WRAP_NONE ||
        m_wrapMode > NV_SB_WRAP_INTERVAL_MIRRORED_REPEAT)
        return t;
    // fmod of infinity would give NaN and so the first key; returned unchanged, infinity holds the
    // last key.
    if (!std::isfinite(t))
        return t;
    const double span = b - a;
    // With keys from 100 to 1100, time 2400 gives 100 + fmod(2300, 1000) = 400. The last key's own
    // time maps to the first key.
    if (m_wrapMode == NV_SB_WRAP_REPEAT)
        return a + std::fmod(t - a, span);
    if (m_wrapMode == NV_SB_WRAP_MIRRORED_REPEAT) {
        const double c = t - a;
        // Odd passes run backwards: with keys from 0 to 1000, time 1300 is in pass 1 and gives
        // 700, while 2300 is in pass 2 and gives 300.
        const int64_t n = FloorToInt64(c / span);
        const double f = std::fmod(c, span);
        return a + ((n & 1) ? span - f : f);
    }
    const double e = m_intervalLength;
    const double g = -m_intervalEndOffset; // |end offset|
    double d = 0;
    if (g == 0) {
        if (e > span || e <= 0)
            return t;
        // Without an end offset, the interval is the last stretch before the final key and repeats
        // without end. Keys from 0 to 1000 and a length of 200 put its start at 800.
        d = b - e;
        if (t <= d)
            return t;
    } else {
        // With an end offset, the interval sits before a tail that plays once, at the end.
        // Interval and tail must fit between the keys, and the reference duration must extend past
        // the last key.
        if (e + g > span || b >= m_referenceDuration || e <= 0)
            return t;
        d = b - e - g;
        if (t <= d)
            return t;
        // Counts the whole intervals that fit before the tail. Keys 0 to 1000, length 200, offset
        // -100 and reference duration 2000 give a start of 700 and floor(1200 / 200) = 6 passes,
        // ending at 1900. A NaN duration yields a negative count and leaves time unwrapped.
        const int64_t n = FloorToInt64((m_referenceDuration - g - d) / e);
        if (n <= 0)
            return t;
        const double repeatedEnd = d + double(n) * e;
        // Past the last pass, the tail plays from the interval's end: in that example, 1950 maps
        // to 950.
        if (t >= repeatedEnd)
            return t - repeatedEnd + d + e;
    }
    // For an interval from 800 to 1000, time 1050 lies 250 past the start: plain repeat gives 850,
    // and the mirrored mode, in pass 1, gives 950.
    const double c = t - d;
    if (m_wrapMode == NV_SB_WRAP_INTERVAL_REPEAT)
        return d + std::fmod(c, e);
    const int64_t n = FloorToInt64(c / e);
    const double f = std::fmod(c, e);
    return d + ((n & 1) ? e - f : f);
}

double CNvStoryboardParamAnimation::KeyValue(const SNvStoryboardFloatKey& key,
                                             const NvExpressionVariables* variables) const
{
    if (key.expression)
        return key.expression->EvaluateNumber(variables);
    return key.value;
}

// Blends between the keys on either side of the mapped time, with the earlier key choosing the
// curve. No keys give 0, and a single key holds at every time.
double CNvStoryboardParamAnimation::Evaluate(double time, const NvExpressionVariables* variables)
{
    if (!m_paramDef || m_floatKeys.empty())
        return 0;
    if (m_floatKeys.size() == 1)
        return KeyValue(m_floatKeys.begin()->second, variables);
    double t = MapTime(time);
    if (std::isnan(t))
        t = m_firstKeyTime;
    if (t <= m_firstKeyTime)
        return KeyValue(m_floatKeys.begin()->second, variables);
    if (t >= m_lastKeyTime)
        return KeyValue(m_floatKeys.rbegin()->second, variables);
    // The two returns above leave the time strictly between the end keys, so this search finds a
    // key and that key has a predecessor.
    auto k1 = m_floatKeys.lower_bound(t);
    if (k1->first == t)
        return KeyValue(k1->second, variables);
    auto k0 = std::prev(k1);
    const double t0 = k0->first;
    const double t1 = k1->first;
    const SNvStoryboardFloatKey& key0 = k0->second;
    const SNvStoryboardFloatKey& key1 = k1->second;
    // Progress through the segment: time 1100 between keys at 1000 and 1400 gives 0.25.
    const double s = (t - t0) / (t1 - t0);
    int32_t mode = key0.curveMode;
    if (mode < NV_SB_CURVE_LINEAR || mode > NV_SB_CURVE_BEZIER) {
        NvError() << "Invalid curve mode!";
        mode = NV_SB_CURVE_LINEAR;
    }
    if (mode == NV_SB_CURVE_BEZIER) {
        // The segment is shaped by the handles facing into it: the forward one of the earlier key
        // and the backward one of the later key.
        SNvKeyframeCurveKeyData start{};
        SNvKeyframeCurveKeyData end{};
        start.x = t0;
        start.y = key0.value;
        start.effectiveOutX = key0.forwardTime;
        start.effectiveOutY = key0.forwardValue;
        end.x = t1;
        end.y = key1.value;
        end.effectiveInX = key1.backwardTime;
        end.effectiveInY = key1.backwardValue;
        return NvEvaluateKeyframeSegment(start, end, std::min(std::max(t, t0), t1));
    }
    const double y0 = KeyValue(key0, variables);
    const double y1 = KeyValue(key1, variables);
    if (mode == NV_SB_CURVE_LINEAR)
        return float(y0 + (y1 - y0) * s);
    CNvEasingCurve* curve = m_catalog ? m_catalog->EasingCurveForMode(mode) : nullptr;
    if (!curve)
        return float(y0 + (y1 - y0) * s);
    // The curve object is shared through the catalogue and may hold another key's settings, so all
    // three are written before each use.
    curve->setPeriod(key0.period);
    curve->setAmplitude(key0.amplitude);
    curve->setOvershoot(key0.overshoot);
    const double eased = curve->valueForProgress(float(s));
    // Progress is not limited after easing: from 0 to 10, an eased value of 1.1 gives 11, beyond
    // both keys.
    return float(y0 + (y1 - y0) * eased);
}

CNvString CNvStoryboardParamAnimation::EvaluateString(double time) const
{
    if (!m_paramDef || m_stringKeys.empty())
        return CNvString();
    if (m_stringKeys.size() == 1)
        return m_stringKeys.begin()->second;
    double t = MapTime(time);
    if (std::isnan(t))
        t = m_firstKeyTime;
    if (t <= m_firstKeyTime)
        return m_stringKeys.begin()->second;
    if (t >= m_lastKeyTime)
        return m_stringKeys.rbegin()->second;
    // Takes the first key at or after the time, with no blending. With keys a at 0, b at 100 and c
    // at 200, time 50 already answers b.
    return m_stringKeys.lower_bound(t)->second;
}
