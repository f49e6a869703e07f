#pragma once
// CNvFloatArray and CNvColorArray: object-valued parameters holding a growable list of floats, or of
// straight RGBA colours. They keep the base's stepping interpolation and refuse copies as it does.

#include "engine/effects/nv_fx_arbitrary_data.h"

#include <vector>

class CNvFloatArray : public CNvFxArbitraryData
{
public:
    CNvFloatArray() = default;

    std::vector<float>& Values() { return m_values; }
    const std::vector<float>& Values() const { return m_values; }

protected:
    ~CNvFloatArray() override = default;

private:
    std::vector<float> m_values;
};

struct SNvColorValue
{
    float r = 0, g = 0, b = 0, a = 0;
};

class CNvColorArray : public CNvFxArbitraryData
{
public:
    CNvColorArray() = default;

    std::vector<SNvColorValue>& Values() { return m_values; }
    const std::vector<SNvColorValue>& Values() const { return m_values; }

protected:
    ~CNvColorArray() override = default;

private:
    std::vector<SNvColorValue> m_values;
};
