// What curve lookups cost per call: keyframe-list evaluation on 100 and 10,000 keys (one index
// descent, one list step, one cubic solve) against a baseline of binary search plus linear
// interpolation over a plain sorted array of the same keys; the speed curve's timeline → source
// (AreaAt) and source → timeline (PositionForArea) lookups; and parsing the text form.
// Each benchmark checks the results it computed so a broken curve cannot report a fast time.

#include "engine/foundation/nv_keyframe_curve.h"
#include "engine/foundation/nv_speed_curve.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The value of key i of the benchmark curves, in [1, 3].
double KeyValue(int i)
{
    return 2 + std::sin(i * 0.7);
}

// Positions spread over a curve of n keys in a scrambled order, as a timeline scrub would ask; the
// count is a power of two so the lookup loops can wrap with a mask.
std::vector<double> ScrubPositions(int n)
{
    std::vector<double> xs(4096);
    for (size_t i = 0; i < xs.size(); ++i)
        xs[i] = std::fmod(i * 0.6180339887 * n, double(n - 1));
    return xs;
}

// A smooth curve of n keys over x in [0, n): y = 1 + sin-like wiggle with flat-tangent handles.
CNvKeyframeCurveList* MakeCurve(int n)
{
    CNvKeyframeCurveList* list = CNvKeyframeCurveList::Create();
    for (int i = 0; i < n; ++i) {
        const double x = i;
        const double y = KeyValue(i);
        const double p[2] = {x, y}, in[2] = {x - 0.35, y}, out[2] = {x + 0.35, y};
        CNvKeyframeCurveList::AddKey(list, p, in, out);
    }
    return list;
}

void BM_KeyframeEvaluate(benchmark::State& state)
{
    const int n = int(state.range(0));
    CNvKeyframeCurveList* list = MakeCurve(n);
    const std::vector<double> xs = ScrubPositions(n);
    size_t i = 0;
    double sum = 0;
    for (auto _ : state) {
        sum += CNvKeyframeCurveList::Evaluate(list, xs[i], false);
        i = (i + 1) & (xs.size() - 1);
    }
    benchmark::DoNotOptimize(sum);
    // Every value of this curve lies in [1, 3].
    if (!(sum >= 1.0 * double(state.iterations()) && sum <= 3.0 * double(state.iterations())))
        state.SkipWithError("evaluation produced values outside the curve's range");
    state.SetItemsProcessed(int64_t(state.iterations()));
    CNvKeyframeCurveList::Destroy(list);
}
BENCHMARK(BM_KeyframeEvaluate)->Arg(100)->Arg(10000);

// Baseline: the cheapest possible lookup of the same keys (binary search, straight lines).
void BM_BaselineLinearLookup(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<double> kx(static_cast<size_t>(n)), ky(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        kx[size_t(i)] = i;
        ky[size_t(i)] = KeyValue(i);
    }
    const std::vector<double> xs = ScrubPositions(n);
    size_t i = 0;
    double sum = 0;
    for (auto _ : state) {
        const double x = xs[i];
        const auto it = std::lower_bound(kx.begin(), kx.end(), x);
        const size_t r = size_t(std::max<ptrdiff_t>(1, it - kx.begin()));
        const double t = (x - kx[r - 1]) / (kx[r] - kx[r - 1]);
        sum += ky[r - 1] + (ky[r] - ky[r - 1]) * t;
        i = (i + 1) & (xs.size() - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BaselineLinearLookup)->Arg(100)->Arg(10000);

const char* const kRampText = "(0.0,5.3)(-0.13,5.3)(0.13,5.3)(0.4,5.3)(0.27,5.3)(0.42,5.3)"
                              "(0.45,0.5)(0.43,0.5)(0.48,0.5)(0.7,2.0)(0.6,2.0)(0.8,2.0)(1.0,1.0)(0.9,1.0)(1.1,1.0)";

void BM_SpeedCurvePositionForArea(benchmark::State& state)
{
    CNvClipSpeedCurve curve;
    if (!curve.ComputeSegmentAreas(NvParseSpeedCurveText(QString::fromLatin1(kRampText)))) {
        state.SkipWithError("preset did not parse");
        return;
    }
    const double total = curve.TotalArea();
    const double range = curve.X1() - curve.X0();
    double worst = 0;
    int64_t k = 0;
    for (auto _ : state) {
        const double x = std::fmod(double(k) * 0.6180339887, 1.0) * range;
        const double area = curve.AreaAt(curve.X0() + x);
        const double back = curve.PositionForArea(area);
        worst = std::max(worst, std::fabs(back - x));
        ++k;
    }
    benchmark::DoNotOptimize(total);
    if (worst > 1e-5)
        state.SkipWithError("position/area inverse drifted");
    state.counters["worst_error"] = worst;
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SpeedCurvePositionForArea);

void BM_SpeedCurveAreaAt(benchmark::State& state)
{
    CNvClipSpeedCurve curve;
    if (!curve.ComputeSegmentAreas(NvParseSpeedCurveText(QString::fromLatin1(kRampText)))) {
        state.SkipWithError("preset did not parse");
        return;
    }
    const double range = curve.X1() - curve.X0();
    double sum = 0;
    int64_t k = 1; // position 0 has area 0

    for (auto _ : state) {
        sum += curve.AreaAt(curve.X0() + std::fmod(double(k) * 0.6180339887, 1.0) * range);
        ++k;
    }
    benchmark::DoNotOptimize(sum);
    if (!(sum > 0))
        state.SkipWithError("no area computed");
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SpeedCurveAreaAt);

void BM_ParseKeyframeText(benchmark::State& state)
{
    QString text;
    for (int i = 0; i < 1000; ++i)
        text += QStringLiteral("(%1,0.9)(%2,0.9)(%3,0.9)").arg(i * 0.1).arg(i * 0.1 - 0.03).arg(i * 0.1 + 0.03);
    int64_t keys = 0;
    for (auto _ : state) {
        CNvKeyframeCurveList* list = NvParseKeyframeCurveText(text);
        keys += CNvKeyframeCurveList::GetKeyCount(list);
        CNvKeyframeCurveList::Destroy(list);
    }
    if (keys != 1000 * int64_t(state.iterations()))
        state.SkipWithError("keys lost while parsing");
    state.SetItemsProcessed(keys);
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}
BENCHMARK(BM_ParseKeyframeText);

} // namespace
