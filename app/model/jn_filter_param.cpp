#include "app/model/jn_filter_param.h"

bool JNMaskRegionsEqual(const JNMaskRegions&, const JNMaskRegions&)
{
    return false;
}

bool JNVariantsEqual(const CNvVariant&, const CNvVariant&)
{
    return false;
}

bool JNExpressionVariablesEqual(const JNExpressionVariables&, const JNExpressionVariables&)
{
    return false;
}
