/*
 * Copies one set of expression variables over another's, replacing what it held; copying onto
 * itself succeeds unchanged.
 */
#include "engine/project/nv_expression_var_ctx.h"

bool CNvExpressionVarCtx::CopyTo(CNvFxArbitraryData* target)
{
    if (!target)
        return false;
    if (target == this)
        return true;
    auto* context = dynamic_cast<CNvExpressionVarCtx*>(target);
    if (!context)
        return false;
    context->m_variables = m_variables;
    return true;
}
