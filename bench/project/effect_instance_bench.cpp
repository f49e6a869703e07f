// What an engine thread pays per frame to read an effect instance: FillEffectSettings for an effect
// with 20 set parameters and 10 keyframed ones, against the floor of writing the same 30 values
// straight into the settings object; and evaluating a parameter with 1,000 keys at a time, against
// the bare ordered-map look-up of the two neighbouring keys.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_app_fx_instance.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr int kParamCount = 30;
constexpr int kSetCount = 20;

// Both descriptors below take their ids from here, which is what ties a parameter name to its
// engine parameter: index 0 gives 100, index 29 gives 3000.
int32_t ParamId(int i)
{
    return 100 * (i + 1);
}
CNvByteArray ParamName(int i)
{
    return "Param " + CNvByteArray::number(i);
}

class CBenchEffectDesc : public CNvBaseEffectDescriptor
{
public:
    CBenchEffectDesc() : CNvBaseEffectDescriptor("bench effect") {}

protected:
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        // The range of 0 to 1000 holds every value the benchmarks write; the largest is the last
        // key of parameter 29, which is 29 + 10 = 39.
        for (int i = 0; i < kParamCount; ++i)
            DefineFloatParam(ParamId(i), 0.5, 0.0, 1000.0);
    }
};

class CBenchAppFxDesc : public CNvAppFxDesc
{
public:
    CNvString GetName() const override { return "Bench Fx"; }
    bool IsVideoFx() const override { return true; }

protected:
    void DefineParams() override
    {
        // Ties "Param i" to the id the engine descriptor declares for the same i, so both loops
        // must run over the same count.
        for (int i = 0; i < kParamCount; ++i)
            DefineParam(ParamName(i), "", ParamId(i));
    }
};

// Builds the chain in dependency order: the engine descriptor is initialised, then handed to desc,
// which then creates the instance. The members are destroyed in reverse, so inst goes before the
// descriptors it came from.
struct SBenchFx
{
    CNvComPtr<CBenchEffectDesc> engine = CNvComPtr<CBenchEffectDesc>::Adopt(new CBenchEffectDesc());
    CNvComPtr<CBenchAppFxDesc> desc = CNvComPtr<CBenchAppFxDesc>::Adopt(new CBenchAppFxDesc());
    CNvComPtr<CNvAppFxInstance> inst;

    SBenchFx()
    {
        engine->Initialize(true);
        desc->Init(engine.Get());
        inst = CNvComPtr<CNvAppFxInstance>::Adopt(desc->CreateInstance());
    }
    // Closes the instance while both descriptors are still held, as members are released only
    // after this body ends.
    ~SBenchFx() { inst->Close(nullptr); }

    CNvComPtr<INvEffectSettings> NewSettings() const
    {
        // Starts as null, so a call that writes nothing yields a null pointer and not an
        // uninitialised one.
        INvEffectSettings* raw = nullptr;
        engine->CreateEffectSettings(&raw);
        return CNvComPtr<INvEffectSettings>::Adopt(raw);
    }
};

void BM_FillEffectSettings(benchmark::State& state)
{
    SBenchFx fx;
    for (int i = 0; i < kSetCount; ++i)
        fx.inst->SetParamFloat(ParamName(i), i);
    for (int i = kSetCount; i < kParamCount; ++i) {
        // The inclusive bound gives 11 keys, at 0 to 1000000 in steps of 100000, with values i to
        // i + 10. Each time used below therefore lies between two keys, and the value there is i +
        // t / 100000.
        for (int k = 0; k <= 10; ++k)
            fx.inst->SetParamFloatAtTime(ParamName(i), k * 100000, i + k);
    }
    auto settings = fx.NewSettings();
    int64_t t = 0;
    for (auto _ : state) {
        // FillEffectSettings takes no time of its own, so the time has to be put into the settings
        // before each fill.
        settings->SetTimes(t, 0, 1000000);
        fx.inst->FillEffectSettings(settings.Get());
        benchmark::DoNotOptimize(settings.Get());
        // Thirty steps reach 999990 and the next wraps to 33323, so later rounds read slightly
        // different times.
        t = (t + 33333) % 1000000;
    }
    // The last keyframed parameter must carry its interpolated value.
    const int64_t last = (t + 1000000 - 33333) % 1000000;
    // The loop has already moved t on, so last steps back to the time of the final fill; adding
    // 1000000 first keeps it from going negative. With last = 250000 the expected value is 29 +
    // 2.5 = 31.5.
    const double expected = (kParamCount - 1) + last / 100000.0;
    // The interpolated value gets a tolerance, while the constant set on parameter 3 is compared
    // exactly, since 3.0 has an exact binary form.
    if (std::fabs(settings->GetFloatParam(ParamId(kParamCount - 1)) - expected) > 1e-4 ||
        settings->GetFloatParam(ParamId(3)) != 3.0)
        state.SkipWithError("the settings did not receive the instance's values");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FillEffectSettings);

void BM_DirectSettingsWrites(benchmark::State& state)
{
    SBenchFx fx;
    auto settings = fx.NewSettings();
    // Built once outside the loop, so the floor pays for the 30 writes by id alone, with no names,
    // keys or interpolation.
    const SNvFxParamVal value = SNvFxParamVal::Float(3.0);
    for (auto _ : state) {
        for (int i = 0; i < kParamCount; ++i)
            settings->SetParamValue(ParamId(i), value);
        benchmark::DoNotOptimize(settings.Get());
    }
    if (settings->GetFloatParam(ParamId(0)) != 3.0)
        state.SkipWithError("values were not written");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectSettingsWrites);

void BM_KeyFrameEvaluation1000Keys(benchmark::State& state)
{
    SBenchFx fx;
    CNvMap<int64_t, SNvFxParamVal> keys;
    // Keys lie at 0, 1000, up to 999000 and alternate between 0 and 10, so neighbouring keys
    // always differ.
    for (int k = 0; k < 1000; ++k)
        keys.insert(int64_t(k) * 1000, SNvFxParamVal::Float(k % 2 ? 10.0 : 0.0));
    fx.inst->SetKeyFrameCurve(ParamName(0), keys);
    // Made before the loop so that building the string is not timed.
    const CNvByteArray name = ParamName(0);
    int64_t t = 500;
    double sum = 0;
    int64_t evaluated = 0;
    SNvFxParamVal value;
    for (auto _ : state) {
        if (fx.inst->GetParamValueAtTime(name, t, &value) && value.type == NV_FX_PARAM_TYPE_FLOAT)
            ++evaluated;
        sum += value.payload.floatValue;
        // Each step jumps about eight keys. As 7919 shares no factor with 1000000, the times
        // repeat only after a million steps; some fall beyond the last key at 999000, and
        // evaluation must succeed there too.
        t = (t + 7919) % 1000000;
    }
    benchmark::DoNotOptimize(sum);
    // A single failed evaluation makes the counts differ; the sum test also catches results that
    // are all zero or not a number.
    if (evaluated != int64_t(state.iterations()) || !(sum > 0))
        state.SkipWithError("keyframes were not evaluated");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyFrameEvaluation1000Keys);

void BM_BareKeyLookup1000Keys(benchmark::State& state)
{
    CNvMap<int64_t, SNvFxParamVal> keys;
    for (int k = 0; k < 1000; ++k)
        keys.insert(int64_t(k) * 1000, SNvFxParamVal::Float(k % 2 ? 10.0 : 0.0));
    // Looking up through a const reference uses the const overload, which does not detach the map.
    const CNvMap<int64_t, SNvFxParamVal>& constKeys = keys;
    int64_t t = 0;
    double sum = 0;
    for (auto _ : state) {
        // Finds the first key at or after t. For t = 7919 that is 8000, the one before is 7000,
        // and their values 0 and 10 add up to 10. At t = 0 there is no earlier key and beyond
        // 999000 no later one, so the sum is left alone.
        auto next = constKeys.lowerBound(t);
        if (next != constKeys.constBegin() && next != constKeys.constEnd())
            sum += (next - 1).value().payload.floatValue + next.value().payload.floatValue;
        t = (t + 7919) % 1000000;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareKeyLookup1000Keys);

} // namespace
