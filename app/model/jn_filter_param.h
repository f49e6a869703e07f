#pragma once
// SJNFilterParam: one cached value of an effect's parameter, kept by the filter wrappers so that
// reads still answer once the engine effect is gone. Besides plain typed values the cache holds mask
// regions (the region list of a mask parameter) and, under one entry named "expr", the effect
// instance's expression variables, each a tagged value that keeps its own kind (a bool stays a bool,
// a text stays a text).

#include "engine/foundation/nv_types.h"
#include "engine/foundation/nv_variant.h"
#include "engine/effects/nv_mask_generator_region_info.h"

#include <QString>

// What a cache entry holds.
enum EJNFilterParamKind : int32_t
{
    JN_FILTER_PARAM_PLAIN = 0,                // a typed value
    JN_FILTER_PARAM_MASK_REGION = 1,          // the regions of a mask parameter
    JN_FILTER_PARAM_EXPRESSION_VARIABLES = 3, // the instance's expression variables
};

// The name of the expression-variable entry.
inline constexpr char kJNExpressionVariablesEntryName[] = "expr";

// Expression variables by UTF-8 name, as the effect instance keeps them.
using JNExpressionVariables = CNvHash<CNvByteArray, CNvVariant>;
// The regions of a mask, as a region info keeps them.
using JNMaskRegions = CNvList<SNvMaskRegion>;

struct SJNFilterParam
{
    int32_t kind = JN_FILTER_PARAM_PLAIN;
    // The engine's parameter type (0 arbitrary data, 1 int, 2 float, 3 bool, 4 menu, 5 string,
    // 6 colour, 7 and 8 positions); 0 for the expression-variable entry.
    int32_t type = 0;
    QString name;
    // By type; all zero when the value was not read. Floats are kept in single precision.
    union UValue {
        int32_t intValue;
        float floatValue;
        bool boolValue;
        float color[4]; // red, green, blue, alpha
    } value{};
    QString stringValue;
    JNMaskRegions regions;
    JNExpressionVariables expressionVariables;
};

// Exact comparisons, for the places that must tell whether a value survived a copy unchanged.
// Two regions are equal when shape, points, ellipse and transform are equal number for number.
bool JNMaskRegionsEqual(const JNMaskRegions& a, const JNMaskRegions& b);
// Two tagged values are equal when they have the same kind and the same value of that kind; a
// floating 1 is not the integer 1, and the text "true" is not the bool true.
bool JNVariantsEqual(const CNvVariant& a, const CNvVariant& b);
bool JNExpressionVariablesEqual(const JNExpressionVariables& a, const JNExpressionVariables& b);
