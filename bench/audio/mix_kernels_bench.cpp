// The stereo gain-matrix mix kernels that sum every row of an audio block, against the plain
// scalar loop doing the same arithmetic in the same program: 1024-frame blocks (the audio
// source's unit), 16-bit and float, accumulating as the mixer does for every input after the
// first. Compare the items-per-second of each kernel with its scalar line.
#include "engine/effects/nv_audio_mix_kernels.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int kFrames = 1024;
const float kGains[4] = {0.7f, 0.2f, 0.9f, 0.1f};

// The obvious per-frame loop: clamp the gains, multiply, add, truncate and saturate.
void ScalarMixS16(int frames, const float gains[4], const int16_t* in, int16_t* out, bool accumulate)
{
    float g[4];
    for (int k = 0; k < 4; ++k)
        g[k] = gains[k] > 0.0f ? std::min(gains[k], NV_MAX_AUDIO_MIX_GAIN) : 0.0f;
    for (int f = 0; f < frames; ++f) {
        const float l = in[2 * f], r = in[2 * f + 1];
        float left = l * g[0] + r * g[3];
        float right = l * g[1] + r * g[2];
        if (accumulate) {
            left += out[2 * f];
            right += out[2 * f + 1];
        }
        out[2 * f] = int16_t(std::max(-32768.0f, std::min(32767.0f, std::trunc(left))));
        out[2 * f + 1] = int16_t(std::max(-32768.0f, std::min(32767.0f, std::trunc(right))));
    }
}

void ScalarMixFloat(int frames, const float gains[4], const float* in, float* out, bool accumulate)
{
    float g[4];
    for (int k = 0; k < 4; ++k)
        g[k] = gains[k] > 0.0f ? std::min(gains[k], NV_MAX_AUDIO_MIX_GAIN) : 0.0f;
    for (int f = 0; f < frames; ++f) {
        const float l = in[2 * f], r = in[2 * f + 1];
        const float left = l * g[0] + r * g[3];
        const float right = l * g[1] + r * g[2];
        out[2 * f] = accumulate ? out[2 * f] + left : left;
        out[2 * f + 1] = accumulate ? out[2 * f + 1] + right : right;
    }
}

std::vector<int16_t> S16Block()
{
    std::vector<int16_t> block(2 * kFrames);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = int16_t(12000.0 * std::sin(0.01 * double(i)));
    return block;
}

std::vector<float> FloatBlock()
{
    std::vector<float> block(2 * kFrames);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = float(0.4 * std::sin(0.01 * double(i)));
    return block;
}

template <typename T, typename Kernel>
void Run(benchmark::State& state, const std::vector<T>& in, Kernel kernel)
{
    std::vector<T> out(in.size());
    for (auto _ : state) {
        kernel(kFrames, kGains, in.data(), out.data(), false);
        kernel(kFrames, kGains, in.data(), out.data(), true);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // The work really happened: a non-silent input leaves a non-silent sum.
    if (std::all_of(out.begin(), out.end(), [](T v) { return v == T(0); }))
        state.SkipWithError("the mix produced silence");
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * kFrames);
}

void BM_MixStereoS16Kernel(benchmark::State& state)
{
    Run(state, S16Block(), NvMixStereoS16);
}
void BM_MixStereoS16Scalar(benchmark::State& state)
{
    Run(state, S16Block(), ScalarMixS16);
}
void BM_MixStereoFloatKernel(benchmark::State& state)
{
    Run(state, FloatBlock(), NvMixStereoFloat);
}
void BM_MixStereoFloatScalar(benchmark::State& state)
{
    Run(state, FloatBlock(), ScalarMixFloat);
}

} // namespace

BENCHMARK(BM_MixStereoS16Kernel);
BENCHMARK(BM_MixStereoS16Scalar);
BENCHMARK(BM_MixStereoFloatKernel);
BENCHMARK(BM_MixStereoFloatScalar);
