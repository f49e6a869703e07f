#pragma once
// CNvStoryboardParamAnimation: the keyframes of one parameter of a storyboard effect element, read
// from an "animation" element with its "key" children. Real parameters interpolate linearly, along
// one of forty easing curves or along Bezier segments; string parameters step. Wrap modes repeat or
// mirror the keys, or repeat an interval at their end.
//
// Evaluation writes the catalogue's shared easing curves: one thread evaluates the animations of one
// catalogue at a time.

#include "engine/foundation/nv_types.h"
#include "engine/storyboard/nv_storyboard_expression.h"

#include <QXmlStreamReader>

#include <map>
#include <memory>

using CNvXmlStreamReader = QXmlStreamReader;

class CNvStoryboardEffectCatalog;
class CNvStoryboardEffectElement;
struct SNvStoryboardParamDef;

struct SNvStoryboardFloatKey
{
    double value = 0;
    std::unique_ptr<CNvStoryboardExpression> expression;
    int32_t curveMode = 0;
    double forwardTime = 0, forwardValue = 0;
    double backwardTime = 0, backwardValue = 0;
    double period = 0.5;
    double amplitude = 1;
    double overshoot = 1.7;
};

enum ENvStoryboardWrapMode : int32_t
{
    NV_SB_WRAP_NONE = 0,
    NV_SB_WRAP_REPEAT = 1,
    NV_SB_WRAP_MIRRORED_REPEAT = 2,
    NV_SB_WRAP_INTERVAL_REPEAT = 3,
    NV_SB_WRAP_INTERVAL_MIRRORED_REPEAT = 4,
};

class CNvStoryboardParamAnimation
{
public:
    CNvStoryboardParamAnimation(CNvStoryboardEffectCatalog* catalog, CNvStoryboardEffectElement* element,
                                double referenceDuration);
    ~CNvStoryboardParamAnimation();
    CNvStoryboardParamAnimation(const CNvStoryboardParamAnimation&) = delete;
    CNvStoryboardParamAnimation& operator=(const CNvStoryboardParamAnimation&) = delete;

    // Reads an "animation" element (the reader stands on its start) up to its end element.
    void ReadAnimation(CNvXmlStreamReader* reader);
    void ReadKey(CNvXmlStreamReader* reader);
    void ReadStringKey(CNvXmlStreamReader* reader);
    // Takes the expression in every case; a key at an existing time is refused.
    void AddFloatKey(double time, double value, CNvStoryboardExpression* expression, int32_t curveMode,
                     double backwardTime, double backwardValue, double forwardTime, double forwardValue,
                     double period, double amplitude, double overshoot);

    double MapTime(double time) const;
    double KeyValue(const SNvStoryboardFloatKey& key, const NvExpressionVariables* variables) const;
    double Evaluate(double time, const NvExpressionVariables* variables);
    CNvString EvaluateString(double time) const;

    const CNvString& ParamName() const { return m_paramName; }
    const SNvStoryboardParamDef* ParamDef() const { return m_paramDef; }
    int32_t WrapMode() const { return m_wrapMode; }
    int32_t FloatKeyCount() const { return int32_t(m_floatKeys.size()); }
    int32_t StringKeyCount() const { return int32_t(m_stringKeys.size()); }
    const std::map<double, SNvStoryboardFloatKey>& FloatKeys() const { return m_floatKeys; }

private:
    void FinishKeys();

    CNvStoryboardEffectCatalog* m_catalog;
    CNvStoryboardEffectElement* m_element;
    double m_referenceDuration;
    CNvString m_paramName;
    const SNvStoryboardParamDef* m_paramDef = nullptr;
    int32_t m_wrapMode = NV_SB_WRAP_NONE;
    double m_intervalLength = 0;
    double m_intervalEndOffset = 0;
    std::map<double, SNvStoryboardFloatKey> m_floatKeys;
    std::map<double, CNvString> m_stringKeys;
    double m_firstKeyTime = 0;
    double m_lastKeyTime = 0;
};
