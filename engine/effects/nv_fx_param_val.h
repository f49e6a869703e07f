#pragma once
// SNvFxParamVal: the one value type of every effect parameter, shared by the effect framework's
// settings objects and the project model's descriptors, instances and keyframes.

#include "engine/effects/nv_fx_arbitrary_data.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_types.h"

#include <cstring>

// Parameter type codes; a value of type NV_FX_PARAM_TYPE_NONE holds nothing.
enum ENvFxParamType : int32_t
{
    NV_FX_PARAM_TYPE_NONE = -1,
    NV_FX_PARAM_TYPE_ARBITRARY_DATA = 0, // `data`
    NV_FX_PARAM_TYPE_INT = 1,            // payload.intValue
    NV_FX_PARAM_TYPE_FLOAT = 2,          // payload.floatValue (every float parameter is a double)
    NV_FX_PARAM_TYPE_BOOL = 3,           // payload.boolValue
    NV_FX_PARAM_TYPE_MENU = 4,           // payload.menuIndex
    NV_FX_PARAM_TYPE_STRING = 5,         // `text`
    NV_FX_PARAM_TYPE_COLOR = 6,          // payload.color: R, G, B, A
    NV_FX_PARAM_TYPE_POSITION2D = 7,     // payload.position[0..1]
    NV_FX_PARAM_TYPE_POSITION3D = 8,     // payload.position[0..2]
};

struct SNvFxParamVal
{
    union UPayload {
        uint8_t bytes[16];
        int32_t intValue;
        double floatValue;
        bool boolValue;
        int32_t menuIndex;
        float color[4];
        float position[3];
    };

    // Copies share the text (copy-on-write) and the data object (counted); data objects are
    // immutable once stored, so sharing them between copies is safe.
    UPayload payload;
    CNvString text;
    CNvComPtr<CNvFxArbitraryData> data;
    int32_t type = NV_FX_PARAM_TYPE_NONE;

    SNvFxParamVal() { std::memset(&payload, 0, sizeof(payload)); }
    explicit SNvFxParamVal(int32_t valueType) : SNvFxParamVal() { type = valueType; }

    bool IsValid() const { return type != NV_FX_PARAM_TYPE_NONE; }

    static SNvFxParamVal Int(int32_t value)
    {
        SNvFxParamVal v(NV_FX_PARAM_TYPE_INT);
        v.payload.intValue = value;
        return v;
    }
    static SNvFxParamVal Float(double value)
    {
        SNvFxParamVal v(NV_FX_PARAM_TYPE_FLOAT);
        v.payload.floatValue = value;
        return v;
    }
    static SNvFxParamVal Bool(bool value)
    {
        SNvFxParamVal v(NV_FX_PARAM_TYPE_BOOL);
        v.payload.boolValue = value;
        return v;
    }
    static SNvFxParamVal Menu(int32_t index)
    {
        SNvFxParamVal v(NV_FX_PARAM_TYPE_MENU);
        v.payload.menuIndex = index;
        return v;
    }
    static SNvFxParamVal String(const CNvString& value)
    {
        SNvFxParamVal v(NV_FX_PARAM_TYPE_STRING);
        v.text = value;
        return v;
    }
    static SNvFxParamVal Color(float r, float g, float b, float a)
    {
        SNvFxParamVal v(NV_FX_PARAM_TYPE_COLOR);
        v.payload.color[0] = r;
        v.payload.color[1] = g;
        v.payload.color[2] = b;
        v.payload.color[3] = a;
        return v;
    }
    static SNvFxParamVal Position2D(float x, float y)
    {
        SNvFxParamVal v(NV_FX_PARAM_TYPE_POSITION2D);
        v.payload.position[0] = x;
        v.payload.position[1] = y;
        return v;
    }
    static SNvFxParamVal Position3D(float x, float y, float z)
    {
        SNvFxParamVal v(NV_FX_PARAM_TYPE_POSITION3D);
        v.payload.position[0] = x;
        v.payload.position[1] = y;
        v.payload.position[2] = z;
        return v;
    }
    // Takes a reference on `object` (which may be null).
    static SNvFxParamVal ArbitraryData(CNvFxArbitraryData* object)
    {
        SNvFxParamVal v(NV_FX_PARAM_TYPE_ARBITRARY_DATA);
        v.data = CNvComPtr<CNvFxArbitraryData>(object);
        return v;
    }

    // Values of different types are unequal; floats compare numerically (NaN equals nothing),
    // colours and positions bit for bit; object values never compare equal.
    bool operator==(const SNvFxParamVal& other) const;
    bool operator!=(const SNvFxParamVal& other) const { return !(*this == other); }
};
