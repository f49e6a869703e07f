#pragma once
// CNvStoryboardEffectElement: one "effect" element of a storyboard description. It names an effect
// type of the catalogue and gives some of its parameters a static value, an "expr:" expression or a
// keyframe animation; the typed getters evaluate a parameter at a time in the order animation,
// expression, static value, default. A non-finite result (an overflowing key, log(-1)) answers the
// definition's default, so that no NaN reaches a transform.
//
// Evaluation writes the element's TIME variable and the catalogue's easing curves: elements of one
// catalogue are evaluated by one thread at a time.

#include "engine/foundation/nv_color.h"
#include "engine/foundation/nv_transform.h"
#include "engine/foundation/nv_types.h"
#include "engine/foundation/nv_variant.h"
#include "engine/storyboard/nv_storyboard_expression.h"
#include "engine/storyboard/nv_storyboard_param_animation.h"

#include <map>
#include <memory>

class CNvExpressionVarCtx;
class CNvStoryboardEffectCatalog;
class CNvStoryboardEffectType;

enum ENvStoryboardCaptionRole : int32_t
{
    NV_SB_CAPTION_ROLE_NONE = 0,
    NV_SB_CAPTION_ROLE_IN = 1,
    NV_SB_CAPTION_ROLE_OUT = 2,
};

class CNvStoryboardEffectElement
{
public:
    explicit CNvStoryboardEffectElement(CNvStoryboardEffectCatalog* catalog);
    CNvStoryboardEffectElement(CNvStoryboardEffectCatalog* catalog, const CNvStoryboardEffectType* type);
    ~CNvStoryboardEffectElement();
    CNvStoryboardEffectElement(const CNvStoryboardEffectElement&) = delete;
    CNvStoryboardEffectElement& operator=(const CNvStoryboardEffectElement&) = delete;

    // Reads one effect element (the reader stands on its start) up to its end element. An empty
    // effect name is read from "name"; an empty closing tag means "effect". The element stays untyped
    // when the name is empty or unknown; its callers then discard it.
    void ParseStoryboardEffectElement(CNvXmlStreamReader* reader, double referenceDuration,
                                      const CNvString& effectName = CNvString(),
                                      const CNvString& closingTag = CNvString());
    void ReadParam(CNvXmlStreamReader* reader);

    CNvString GetEffectName() const;
    bool IsUntyped() const { return m_type == nullptr; }
    const CNvStoryboardEffectType* EffectType() const { return m_type; }
    CNvStoryboardEffectCatalog* Catalog() const { return m_catalog; }
    int32_t CaptionRole() const { return m_captionRole; }

    double GetFloatParam(const CNvString& name, double time, CNvExpressionVarCtx* variables);
    CNvString GetStringParam(const CNvString& name, double time, CNvExpressionVarCtx* variables);
    CNvString GetStringParam(const CNvString& name) { return GetStringParam(name, 0, nullptr); }
    bool GetBoolParam(const CNvString& name) const;
    SNvColor GetColorParam(const CNvString& name) const;

    CNvVariant GetAttribute(const CNvString& name) const { return m_attributes.value(name); }
    void SetAttribute(const CNvString& name, const CNvVariant& value) { m_attributes.insert(name, value); }
    void SetBuiltinVariable(int32_t id, const CNvVariant& value);
    void SetHasExpressions() { m_hasExpressions = true; }
    bool HasExpressions() const { return m_hasExpressions; }

    bool EqualsAt(double time, CNvStoryboardEffectElement* other, double otherTime,
                  CNvExpressionVarCtx* variables);
    static bool EffectListsEqualAtTimes(const CNvList<CNvStoryboardEffectElement*>& list, double time,
                                        const CNvList<CNvStoryboardEffectElement*>& other, double otherTime,
                                        CNvExpressionVarCtx* variables);

    const CNvStoryboardParamAnimation* Animation(const CNvString& name) const;
    bool HasStaticValue(const CNvString& name) const { return m_staticValues.contains(name); }
    bool HasExpression(const CNvString& name) const { return m_expressions.count(name) != 0; }

    // True when no parameter is animated or computed: every getter answers the same at any time.
    bool IsTimeInvariant() const { return m_animations.empty() && m_expressions.empty(); }
    // Where the layer evaluation keeps the transform and opacity of a time-invariant transform
    // element once computed: they are read for every track of every frame.
    struct SEvaluationCache
    {
        bool valid = false;
        CNvTransform transform;
        double opacity = 1;
    };
    SEvaluationCache& EvaluationCache() { return m_evaluationCache; }

    // Frees the animations, their keys and the expressions and empties every map.
    void Destroy();

private:
    NvExpressionVariables PrepareEvaluation(double time, CNvExpressionVarCtx* variables);

    CNvStoryboardEffectCatalog* m_catalog;
    const CNvStoryboardEffectType* m_type = nullptr;
    int32_t m_captionRole = NV_SB_CAPTION_ROLE_NONE;
    CNvHash<CNvString, CNvVariant> m_staticValues;
    std::map<CNvString, std::unique_ptr<CNvStoryboardExpression>> m_expressions;
    std::map<CNvString, std::unique_ptr<CNvStoryboardParamAnimation>> m_animations;
    CNvHash<CNvString, CNvVariant> m_attributes;
    bool m_hasExpressions = false;
    NvStoryboardBuiltinVariables m_builtins;
    SEvaluationCache m_evaluationCache;
};
