/*
 * Equality of parameter values: the type tag selects the one member to compare, so bytes of the
 * payload outside that member have no effect.
 */
#include "engine/effects/nv_fx_param_val.h"

bool SNvFxParamVal::operator==(const SNvFxParamVal& other) const
{
    if (type != other.type)
        return false;
    switch (type) {
    case NV_FX_PARAM_TYPE_INT:
        return payload.intValue == other.payload.intValue;
    case NV_FX_PARAM_TYPE_MENU:
        return payload.menuIndex == other.payload.menuIndex;
    case NV_FX_PARAM_TYPE_FLOAT:
        return payload.floatValue == other.payload.floatValue;
    case NV_FX_PARAM_TYPE_BOOL:
        return payload.boolValue == other.payload.boolValue;
    case NV_FX_PARAM_TYPE_STRING:
        return text == other.text;
    case NV_FX_PARAM_TYPE_COLOR:
        // Byte comparison makes 0.0 and -0.0 differ, while identical NaN patterns match.
        return std::memcmp(payload.color, other.payload.color, sizeof(float) * 4) == 0;
    case NV_FX_PARAM_TYPE_POSITION2D:
        return std::memcmp(payload.position, other.payload.position, sizeof(float) * 2) == 0;
    case NV_FX_PARAM_TYPE_POSITION3D:
        return std::memcmp(payload.position, other.payload.position, sizeof(float) * 3) == 0;
    // Object values and NV_FX_PARAM_TYPE_NONE end here, so even comparing such a value with itself
    // gives false.
    default:
        return false;
    }
}
