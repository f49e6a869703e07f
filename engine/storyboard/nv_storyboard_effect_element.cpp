/*
 * Reads one effect element into animations, expressions and static values, each keyed by parameter
 * name, and answers typed queries from them. The effect type is settled before the children are
 * read, because a param is accepted only if the type defines it. Real and string queries try the
 * animation, then the expression, then the static value, then the type's default; boolean and
 * colour queries use only the last two. Real and string queries may write the time into the
 * element's built-in variables before evaluating, so one element must not be queried from two
 * threads at once.
 */
#include "engine/storyboard/nv_storyboard_effect_element.h"

#include "engine/foundation/nv_log.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/storyboard/nv_storyboard_effect_catalog.h"
#include "engine/storyboard/nv_storyboard_xml_children.h"
#include "engine/storyboard/nv_storyboard_xml_values.h"

#include <cmath>

namespace {

const QLatin1String kExprPrefix("expr:");

// The types must match before values are compared, so a string "1" never equals the number 1.
// Numbers are compared exactly, without a tolerance, and a NaN makes the result false.
bool VariantsEqual(const CNvVariant& a, const CNvVariant& b)
{
    if (a.Type() != b.Type())
        return false;
    switch (a.Type()) {
    case NV_VARIANT_BOOL:
        return a.ToBool() == b.ToBool();
    case NV_VARIANT_STRING:
        return a.ToString() == b.ToString();
    case NV_VARIANT_FLOAT4: {
        float x[4], y[4];
        a.ToRectF(x);
        b.ToRectF(y);
        return x[0] == y[0] && x[1] == y[1] && x[2] == y[2] && x[3] == y[3];
    }
    default:
        return a.ToDouble() == b.ToDouble();
    }
}

// Undoes the packing in ReadParam, where a colour is stored as a four-float variant in the order
// r, g, b, a.
SNvColor ColorFromVariant(const CNvVariant& v)
{
    float c[4] = {0, 0, 0, 0};
    v.ToRectF(c);
    return SNvColor{c[0], c[1], c[2], c[3]};
}

} // namespace

// Without a type the element answers queries with zero, false or empty values until a successful
// parse sets one.
CNvStoryboardEffectElement::CNvStoryboardEffectElement(CNvStoryboardEffectCatalog* catalog)
    : m_catalog(catalog)
{
}

// An element made with a type can be queried without any parsing; it then gives the type's
// defaults.
CNvStoryboardEffectElement::CNvStoryboardEffectElement(CNvStoryboardEffectCatalog* catalog,
                                                       const CNvStoryboardEffectType* type)
    : m_catalog(catalog), m_type(type)
{
}

CNvStoryboardEffectElement::~CNvStoryboardEffectElement()
{
    Destroy();
}

void CNvStoryboardEffectElement::Destroy()
{
    // The animations were constructed with a pointer to this element, so they go before the data
    // they could refer to. The type and the catalogue are borrowed and are left alone.
    m_animations.clear();
    m_expressions.clear();
    m_staticValues.clear();
    m_attributes.clear();
    m_builtins.clear();
    m_evaluationCache = SEvaluationCache();
}

void CNvStoryboardEffectElement::ParseStoryboardEffectElement(CNvXmlStreamReader* reader,
                                                              double referenceDuration,
                                                              const CNvString& effectName,
                                                              const CNvString& /*closingTag*/)
{
    const QXmlStreamAttributes attrs = reader->attributes();
    // A name passed by the caller wins over the element's own attribute.
    const CNvString name = effectName.isEmpty() ? NvSbAttr(attrs, "name").toString() : effectName;
    if (name.isEmpty()) {
        NvError() << "name is empty!";
        // Even a rejected element is consumed up to its end tag, so the caller can carry on with
        // the next sibling.
        reader->skipCurrentElement();
        return;
    }
    const CNvStoryboardEffectType* type = m_catalog ? m_catalog->FindType(name) : nullptr;
    if (!type) {
        NvError() << "Invalid effect name " << name;
        reader->skipCurrentElement();
        return;
    }
    // Set before the children are read, since ReadParam looks up its definitions through m_type.
    m_type = type;
    const QStringRef role = NvSbAttr(attrs, "captionRole");
    // A missing attribute or any other text gives no role; the comparison is case-sensitive, so
    // "In" does not count as "in".
    m_captionRole = role == QLatin1String("in")    ? NV_SB_CAPTION_ROLE_IN
                    : role == QLatin1String("out") ? NV_SB_CAPTION_ROLE_OUT
                                                   : NV_SB_CAPTION_ROLE_NONE;
    // Every child is read or skipped up to its own end, so the next end element is the element's own
    // (whatever closing tag the caller named).
    while (NvSbNextChildElement(reader)) {
        if (reader->name() == QLatin1String("param")) {
            ReadParam(reader);
        } else if (reader->name() == QLatin1String("animation")) {
            auto animation =
                std::make_unique<CNvStoryboardParamAnimation>(m_catalog, this, referenceDuration);
            animation->ReadAnimation(reader);
            // An animation with an unknown parameter or without keys is discarded here, as a
            // stored one would hide the parameter's expression and static value from queries. A
            // later animation of the same parameter replaces the earlier one, whereas for
            // expressions and static values the first one stays.
            if (animation->ParamDef() && (animation->FloatKeyCount() > 0 || animation->StringKeyCount() > 0))
                m_animations[animation->ParamName()] = std::move(animation);
        } else {
            reader->skipCurrentElement();
        }
    }
}

void CNvStoryboardEffectElement::ReadParam(CNvXmlStreamReader* reader)
{
    const QXmlStreamAttributes attrs = reader->attributes();
    const CNvString name = NvSbAttr(attrs, "name").toString();
    if (name.isEmpty()) {
        NvError() << "name attribute is missing!";
        reader->skipCurrentElement();
        return;
    }
    const QStringRef value = NvSbAttr(attrs, "value");
    if (value.isEmpty()) {
        NvError() << "value attribute is missing!";
        reader->skipCurrentElement();
        return;
    }
    const SNvStoryboardParamDef* def = m_type ? m_type->GetParamDef(name) : nullptr;
    if (!def) {
        NvError() << "Invalid param name " << name;
        reader->skipCurrentElement();
        return;
    }
    // The text after the five characters of the prefix is parsed once, here, and only evaluated
    // later. If parsing fails nothing is stored, so another param element of the same name can
    // still supply the value.
    if (value.startsWith(kExprPrefix)) {
        const QString text = value.mid(kExprPrefix.size()).toString();
        std::unique_ptr<CNvStoryboardExpression> expression(
            CNvStoryboardExpression::Parse(text.toLatin1(), 0));
        if (!expression) {
            NvWarning() << "Invalid expression: " << text;
        } else {
            // An expression and a static value can both be stored for one name, as each store
            // checks only itself for duplicates. Real and string queries then take the expression,
            // whichever came first in the document.
            if (m_expressions.count(name) == 0)
                m_expressions[name] = std::move(expression);
            m_hasExpressions = true;
        }
    } else if (!m_staticValues.contains(name)) {
        switch (def->valueType) {
        case NV_SB_PARAM_REAL: {
            double number = 0;
            // A non-finite number is no value at all: the default stands.
            if (NvSbParseReal(value, &number))
                m_staticValues.insert(name, CNvVariant(number));
            break;
        }
        case NV_SB_PARAM_STRING:
            m_staticValues.insert(name, CNvVariant(value.toString()));
            break;
        case NV_SB_PARAM_BOOL:
            // The definition's type decides how the text is read, so the variant stored under a
            // name has the form that the matching getter converts back.
            m_staticValues.insert(name, CNvVariant(NvStringRefToBool(value)));
            break;
        case NV_SB_PARAM_COLOR: {
            const SNvColor c = NvStringRefToColor(value);
            m_staticValues.insert(name, CNvVariant(c.r, c.g, c.b, c.a));
            break;
        }
        default:
            break;
        }
    }
    reader->skipCurrentElement();
}

CNvString CNvStoryboardEffectElement::GetEffectName() const
{
    return m_type ? m_type->Name() : CNvString();
}

// Returns pointers, not copies: the result refers to m_builtins and to the table inside the
// variables object, so it must be used before either goes away. Without expressions in the element
// nothing is written and the returned context stays as constructed.
NvExpressionVariables CNvStoryboardEffectElement::PrepareEvaluation(double time,
                                                                    CNvExpressionVarCtx* variables)
{
    NvExpressionVariables context;
    if (m_hasExpressions) {
        CNvStoryboardExpression::SetBuiltinVariable(&m_builtins, NV_STORYBOARD_VAR_TIME, time);
        context.builtins = &m_builtins;
        context.named = variables ? &variables->GetVariables() : nullptr;
    }
    return context;
}

double CNvStoryboardEffectElement::GetFloatParam(const CNvString& name, double time,
                                                 CNvExpressionVarCtx* variables)
{
    if (!m_type)
        return 0;
    const NvExpressionVariables context = PrepareEvaluation(time, variables);
    auto animation = m_animations.find(name);
    // Looked up before the definition because a stored animation already has one; parsing drops
    // those without.
    if (animation != m_animations.end()) {
        const double v = animation->second->Evaluate(time, &context);
        // A result that is NaN or infinite falls back to the type's default, not to a static value
        // or expression of the same name. The expression and static branches below treat such
        // results alike, so stored data never sends a non-finite number to the caller.
        if (std::isfinite(v))
            return v;
        const SNvStoryboardParamDef* def = animation->second->ParamDef();
        return def ? def->defaultReal : 0;
    }
    const SNvStoryboardParamDef* def = m_type->GetParamDef(name);
    if (!def) {
        NvError() << "Invalid parameter name " << name;
        return 0;
    }
    // The type check covers parameters without an animation; the value sources after it can rely
    // on the definition being a real.
    if (def->valueType != NV_SB_PARAM_REAL) {
        NvError() << "Parameter " << name << " type is not float!";
        return 0;
    }
    auto expression = m_expressions.find(name);
    if (expression != m_expressions.end()) {
        const double v = expression->second->EvaluateNumber(&context);
        return std::isfinite(v) ? v : def->defaultReal;
    }
    auto value = m_staticValues.constFind(name);
    if (value != m_staticValues.constEnd()) {
        const double v = value.value().ToDouble();
        return std::isfinite(v) ? v : def->defaultReal;
    }
    return def->defaultReal;
}

CNvString CNvStoryboardEffectElement::GetStringParam(const CNvString& name, double time,
                                                     CNvExpressionVarCtx* variables)
{
    if (!m_type)
        return CNvString();
    const NvExpressionVariables context = PrepareEvaluation(time, variables);
    auto animation = m_animations.find(name);
    // String animations are evaluated from the time alone and get no variables.
    if (animation != m_animations.end())
        return animation->second->EvaluateString(time);
    const SNvStoryboardParamDef* def = m_type->GetParamDef(name);
    if (!def) {
        NvError() << "Invalid parameter name " << name;
        return CNvString();
    }
    if (def->valueType != NV_SB_PARAM_STRING) {
        NvError() << "Parameter " << name << " type is not string!";
        return CNvString();
    }
    auto expression = m_expressions.find(name);
    if (expression != m_expressions.end()) {
        const CNvVariant v = expression->second->Evaluate(&context);
        if (v.Type() == NV_VARIANT_STRING)
            return v.ToString();
        // A numeric result becomes text with up to six significant digits: 0.5 gives "0.5" and
        // 1234567 gives "1.23457e+06".
        return QString::number(v.ToDouble(), 'g', 6);
    }
    auto value = m_staticValues.constFind(name);
    if (value != m_staticValues.constEnd())
        return value.value().ToString();
    return def->defaultString;
}

// Takes no time or variables because it reads only the static value and the default; an animation
// or expression under the name has no influence.
bool CNvStoryboardEffectElement::GetBoolParam(const CNvString& name) const
{
    if (!m_type)
        return false;
    const SNvStoryboardParamDef* def = m_type->GetParamDef(name);
    if (!def) {
        NvError() << "Invalid parameter name " << name;
        return false;
    }
    if (def->valueType != NV_SB_PARAM_BOOL) {
        NvError() << "Parameter " << name << " type is not boolean!";
        return false;
    }
    auto value = m_staticValues.constFind(name);
    return value != m_staticValues.constEnd() ? value.value().ToBool() : def->defaultBool;
}

// Like GetBoolParam, independent of time. An unknown name or a parameter of another type is logged
// and gives a value-initialised colour instead of the default.
SNvColor CNvStoryboardEffectElement::GetColorParam(const CNvString& name) const
{
    if (!m_type)
        return SNvColor{};
    const SNvStoryboardParamDef* def = m_type->GetParamDef(name);
    if (!def) {
        NvError() << "Invalid parameter name " << name;
        return SNvColor{};
    }
    if (def->valueType != NV_SB_PARAM_COLOR) {
        NvError() << "Parameter " << name << " type is not SNvColor!";
        return SNvColor{};
    }
    auto value = m_staticValues.constFind(name);
    return value != m_staticValues.constEnd() ? ColorFromVariant(value.value()) : def->defaultColor;
}

void CNvStoryboardEffectElement::SetBuiltinVariable(int32_t id, const CNvVariant& value)
{
    if (id == -1) {
        NvWarning() << "can't set an unknown type build-in var.";
        return;
    }
    // The value is stored as a double whatever the variant's type. A time set this way lasts only
    // until the next real or string query if the element has expressions, as PrepareEvaluation
    // then writes its own.
    CNvStoryboardExpression::SetBuiltinVariable(&m_builtins, id, value.ToDouble());
}

// The animation stays owned by this element, and the pointer ends with Destroy or with a later
// parse that replaces that animation.
const CNvStoryboardParamAnimation* CNvStoryboardEffectElement::Animation(const CNvString& name) const
{
    auto it = m_animations.find(name);
    return it == m_animations.end() ? nullptr : it->second.get();
}

// Each element is evaluated at its own time but with the same variables, so two elements whose
// animations are offset against each other can still match. The method is not const because these
// evaluations may update the built-in time on both sides.
bool CNvStoryboardEffectElement::EqualsAt(double time, CNvStoryboardEffectElement* other, double otherTime,
                                          CNvExpressionVarCtx* variables)
{
    if (!other || other->GetEffectName() != GetEffectName())
        return false;
    // Each static value of this element must exist in the other one with the same variant type and
    // value.
    for (auto it = m_staticValues.constBegin(); it != m_staticValues.constEnd(); ++it) {
        auto found = other->m_staticValues.constFind(it.key());
        if (found == other->m_staticValues.constEnd() || !VariantsEqual(it.value(), found.value()))
            return false;
    }
    for (const auto& entry : m_animations) {
        if (other->m_animations.count(entry.first) == 0)
            return false;
        // Compared exactly, so even a rounding difference between the two evaluations counts as
        // unequal.
        if (GetFloatParam(entry.first, time, variables) !=
            other->GetFloatParam(entry.first, otherTime, variables))
            return false;
    }
    return true;
}

bool CNvStoryboardEffectElement::EffectListsEqualAtTimes(const CNvList<CNvStoryboardEffectElement*>& list,
                                                         double time,
                                                         const CNvList<CNvStoryboardEffectElement*>& other,
                                                         double otherTime, CNvExpressionVarCtx* variables)
{
    // Equal sizes make other.at(i) valid in the loop. Two empty lists are equal.
    if (list.size() != other.size())
        return false;
    for (int i = 0; i < list.size(); ++i) {
        // Elements are paired by position, so the same effects in another order do not match. A
        // null entry in either list makes the result false: the first list is checked here, the
        // other inside EqualsAt.
        if (!list.at(i) || !list.at(i)->EqualsAt(time, other.at(i), otherTime, variables))
            return false;
    }
    return true;
}
