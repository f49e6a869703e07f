#pragma once
// Attribute reading shared by the storyboard readers. An empty attribute counts as absent. Numbers
// go through the description files' strict parsers; text that is no number reads 0, while a number
// that is not finite ("nan", "inf", "1e999") reads as absent, so that it can never reach a transform.

#include "engine/foundation/nv_value_parsers.h"

#include <QXmlStreamAttributes>

#include <cmath>
#include <cstdint>

inline QStringRef NvSbAttr(const QXmlStreamAttributes& attrs, const char* name)
{
    return attrs.value(QLatin1String(name));
}

inline bool NvSbHasAttr(const QXmlStreamAttributes& attrs, const char* name)
{
    return !attrs.value(QLatin1String(name)).isEmpty();
}

// True when `text` spells a number that is not finite.
inline bool NvSbIsNonFiniteNumber(const QStringRef& text)
{
    return !std::isfinite(text.toDouble());
}

// False when the attribute is absent or not finite (then *value is untouched); otherwise the number,
// 0 for text that is no number.
inline bool NvSbReadReal(const QXmlStreamAttributes& attrs, const char* name, double* value)
{
    const QStringRef text = NvSbAttr(attrs, name);
    if (text.isEmpty() || NvSbIsNonFiniteNumber(text))
        return false;
    float f = 0.0f;
    NvParseDescriptionFloat(QStringView(text.data(), text.size()), &f);
    *value = double(f);
    return true;
}

// The value, or `fallback` when absent or not finite.
inline double NvSbRealOr(const QXmlStreamAttributes& attrs, const char* name, double fallback)
{
    double v = fallback;
    NvSbReadReal(attrs, name, &v);
    return v;
}

// The same for a value text already taken from an attribute.
inline bool NvSbParseReal(const QStringRef& text, double* value)
{
    if (text.isEmpty() || NvSbIsNonFiniteNumber(text))
        return false;
    float f = 0.0f;
    NvParseDescriptionFloat(QStringView(text.data(), text.size()), &f);
    *value = double(f);
    return true;
}

// False when absent; otherwise the base-10 integer, 0 for text that is no int32.
inline bool NvSbReadInt(const QXmlStreamAttributes& attrs, const char* name, int32_t* value)
{
    const QStringRef text = NvSbAttr(attrs, name);
    if (text.isEmpty())
        return false;
    int v = 0;
    NvParseDescriptionInt(QStringView(text.data(), text.size()), &v);
    *value = v;
    return true;
}

inline int32_t NvSbIntOr(const QXmlStreamAttributes& attrs, const char* name, int32_t fallback)
{
    int32_t v = fallback;
    NvSbReadInt(attrs, name, &v);
    return v;
}

inline bool NvSbBool(const QXmlStreamAttributes& attrs, const char* name)
{
    return NvStringRefToBool(NvSbAttr(attrs, name));
}

// 64-bit sum held to the int32 range: times near 2^31 in a file must not wrap.
inline int32_t NvSbSaturatedSum(int64_t a, int64_t b)
{
    const int64_t s = a + b;
    return s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : int32_t(s);
}
