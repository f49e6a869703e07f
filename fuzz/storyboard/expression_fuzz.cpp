// "expr:" values arrive in downloaded packages. Parses arbitrary text as an expression with both
// parse flags and evaluates it at a few times with variables set: no crash, hang or sanitizer
// report, and a refused text answers null.

#include "engine/foundation/nv_log.h"
#include "engine/storyboard/nv_storyboard_expression.h"

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        NvSetLogLevel(0);
        return true;
    }();
    (void)quiet;
    const CNvByteArray text(reinterpret_cast<const char*>(data), int(size));
    NvStoryboardBuiltinVariables builtins;
    NvStoryboardNamedVariables named;
    named.insert("x", CNvVariant(2.5));
    named.insert("s", CNvVariant(CNvString("ab")));
    const NvExpressionVariables variables{&builtins, &named};
    for (int32_t flags : {0, 1}) {
        std::unique_ptr<CNvStoryboardExpression> e(CNvStoryboardExpression::Parse(text, flags));
        if (!e)
            continue;
        for (double t : {-50.0, 0.0, 1000.0, 1e300}) {
            CNvStoryboardExpression::SetBuiltinVariable(&builtins, NV_STORYBOARD_VAR_TIME, t);
            e->Evaluate(&variables);
            e->Evaluate(nullptr);
        }
    }
    return 0;
}
