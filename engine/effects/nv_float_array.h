#pragma once
// CNvFloatArray and CNvColorArray: object-valued parameters holding a list of floats, or of straight
// RGBA colours. An effect that takes a list of values per frame (the echo effect's opacities and tints)
// reads them from these. Their maker fills them in order before setting them; a stored array is never
// changed. They keep the base's stepping interpolation and refuse copies as it does.

#include "engine/effects/nv_fx_arbitrary_data.h"
#include "engine/foundation/nv_color.h"

#include <cstdint>
#include <vector>

class CNvFloatArray : public CNvFxArbitraryData
{
public:
    CNvFloatArray() = default;

    void Append(float value) { m_values.push_back(value); }
    int32_t Count() const { return int32_t(m_values.size()); }
    float At(int32_t index) const { return m_values.at(size_t(index)); }
    const std::vector<float>& Values() const { return m_values; }

protected:
    ~CNvFloatArray() override = default;

private:
    std::vector<float> m_values;
};

class CNvColorArray : public CNvFxArbitraryData
{
public:
    CNvColorArray() = default;

    void Append(const SNvColor& color) { m_values.push_back(color); }
    int32_t Count() const { return int32_t(m_values.size()); }
    const SNvColor& At(int32_t index) const { return m_values.at(size_t(index)); }
    const std::vector<SNvColor>& Values() const { return m_values; }

protected:
    ~CNvColorArray() override = default;

private:
    std::vector<SNvColor> m_values;
};
