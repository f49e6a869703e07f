// Evaluating "wiggle(2,10)+sin(TIME/100)*5" through the expression tree, against the same formula
// written in C++ over the same generator. The tree's variants and virtual calls should keep it
// within ten times the hand-written formula (target: at least 0.1 of its speed).

#include "engine/storyboard/nv_storyboard_expression.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

void BM_ExpressionTree(benchmark::State& state)
{
    std::unique_ptr<CNvStoryboardExpression> e(
        CNvStoryboardExpression::Parse("wiggle(2,10)+sin(TIME/100)*5", 0));
    if (!e) {
        state.SkipWithError("expression did not parse");
        return;
    }
    NvStoryboardBuiltinVariables builtins;
    const NvExpressionVariables variables{&builtins, nullptr};
    double time = 0;
    double sum = 0;
    for (auto _ : state) {
        CNvStoryboardExpression::SetBuiltinVariable(&builtins, NV_STORYBOARD_VAR_TIME, time);
        sum += e->Evaluate(&variables).ToDouble();
        time += 16.6;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExpressionTree);

// The same wiggle, by hand: two draws per evaluation, a new target each period.
struct SHandWiggle
{
    int32_t state = 5;
    double from = 0, to = 0;
    int64_t period = -1;

    double At(double t, double frequency, double amplitude)
    {
        const double r1 = NextParkMillerRandom(&state);
        const double r2 = NextParkMillerRandom(&state);
        const double p = 1000.0 / frequency;
        const int64_t g = int64_t(t / p);
        if (g == period + 1) {
            from = to;
            to = (2 * r1 - 1) * amplitude;
        } else if (g != period) {
            from = (2 * r1 - 1) * amplitude;
            to = (2 * r2 - 1) * amplitude;
        }
        period = g;
        return float((t - double(g) * p) / p * (to - from) + from);
    }
};

void BM_SameFormulaInCpp(benchmark::State& state)
{
    SHandWiggle wiggle;
    double time = 0;
    double sum = 0;
    for (auto _ : state) {
        sum += wiggle.At(time, 2, 10) + std::sin(time / 100) * 5;
        time += 16.6;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SameFormulaInCpp);

} // namespace
