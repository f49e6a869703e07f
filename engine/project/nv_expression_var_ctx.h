#pragma once
// CNvExpressionVarCtx: the expression variables of an effect instance as one counted value, handed
// to storyboard effects through their settings.

#include "engine/effects/nv_fx_arbitrary_data.h"
#include "engine/foundation/nv_variant.h"

class CNvExpressionVarCtx : public CNvFxArbitraryData
{
public:
    CNvExpressionVarCtx() = default;
    explicit CNvExpressionVarCtx(const CNvHash<CNvByteArray, CNvVariant>& variables) : m_variables(variables)
    {
    }

    void ClearVariables() { m_variables.clear(); }
    void SetVariable(const CNvByteArray& name, const CNvVariant& value) { m_variables.insert(name, value); }
    // The invalid variant when the name is not set.
    CNvVariant GetVariable(const CNvByteArray& name) const { return m_variables.value(name); }
    const CNvHash<CNvByteArray, CNvVariant>& GetVariables() const { return m_variables; }

    // Makes the target's variables a copy of ours; false when the target is null or not a context.
    bool CopyTo(CNvFxArbitraryData* target) override;

protected:
    ~CNvExpressionVarCtx() override = default;

private:
    CNvHash<CNvByteArray, CNvVariant> m_variables;
};
