/*
 * Exact equality for mask regions and expression variables, built up from a bitwise comparison of
 * single numbers. Lists compare their sizes first and then element by element; variants compare
 * their kinds first and then the value of that kind. The functions keep no state and change
 * neither argument.
 */
#include "app/model/jn_filter_param.h"

#include <cstring>

namespace {

// Bit for bit: a copy must keep the sign of a zero and the payload of a NaN as well.
template <typename T> bool SameBits(T a, T b)
{
    // With == a NaN would differ from its own copy, and -0.0 would pass for 0.0.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool SameFloats(const float* a, const float* b, int count)
{
    for (int i = 0; i < count; ++i)
        if (!SameBits(a[i], b[i]))
            return false;
    return true;
}

bool SameRegion(const SNvMaskRegion& a, const SNvMaskRegion& b)
{
    if (a.shapeType != b.shapeType || a.vertices.size() != b.vertices.size())
        return false;
    // The vertex counts were found equal above, so a's size bounds both arrays; without that check
    // the loop could read past the shorter one.
    return SameFloats(a.vertices.constData(), b.vertices.constData(), a.vertices.size()) &&
           SameFloats(a.ellipse, b.ellipse, 5) && SameFloats(a.transform, b.transform, 7);
}

} // namespace

bool JNMaskRegionsEqual(const JNMaskRegions& a, const JNMaskRegions& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (!SameRegion(a.at(i), b.at(i)))
            return false;
    return true;
}

bool JNVariantsEqual(const CNvVariant& a, const CNvVariant& b)
{
    // Past this point both sides share a kind, so the switch on a's kind also picks the right
    // accessor for b.
    if (a.Type() != b.Type())
        return false;
    switch (a.Type()) {
    case NV_VARIANT_INVALID: return true;
    case NV_VARIANT_BOOL: return a.ToBool() == b.ToBool();
    case NV_VARIANT_INT: return a.ToInt() == b.ToInt();
    case NV_VARIANT_UINT: return a.ToUInt() == b.ToUInt();
    case NV_VARIANT_INT64: return a.ToInt64() == b.ToInt64();
    case NV_VARIANT_UINT64: return a.ToUInt64() == b.ToUInt64();
    case NV_VARIANT_FLOAT: return SameBits(a.ToFloat(), b.ToFloat());
    case NV_VARIANT_DOUBLE: return SameBits(a.ToDouble(), b.ToDouble());
    case NV_VARIANT_POINTER: return a.ToPointer() == b.ToPointer();
    case NV_VARIANT_STRING: return a.ToString() == b.ToString();
    case NV_VARIANT_BYTE_ARRAY: return a.ToByteArray() == b.ToByteArray();
    case NV_VARIANT_MATRIX4X4: {
        const SNvMatrix4x4 ma = a.ToMatrix4x4();
        const SNvMatrix4x4 mb = b.ToMatrix4x4();
        return SameFloats(ma.values, mb.values, 16) && ma.flags == mb.flags;
    }
    case NV_VARIANT_INT4:   // the variant shows its quadruples only as floats: integers of
    case NV_VARIANT_FLOAT4: // up to 2^24 in magnitude compare exactly
    {
        float fa[4];
        float fb[4];
        a.ToRectF(fa);
        b.ToRectF(fb);
        return SameFloats(fa, fb, 4);
    }
    // A kind not listed compares unequal even to itself, so a value is not reported as unchanged
    // without having been compared.
    default: return false;
    }
}

bool JNExpressionVariablesEqual(const JNExpressionVariables& a, const JNExpressionVariables& b)
{
    if (a.size() != b.size())
        return false;
    // With equal sizes, looking up a's keys in b is enough: {x, y} against {x, z} fails at y.
    for (auto it = a.constBegin(); it != a.constEnd(); ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.constEnd() || !JNVariantsEqual(it.value(), other.value()))
            return false;
    }
    return true;
}
