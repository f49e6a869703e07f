// What the pixel helpers cost on a 1920×1080 frame: connected-component marking of an RGBA frame
// with freckle-like spots (as the skin-spot effect runs it) against a baseline pass that only
// thresholds the same pixels into the same mask; and a vertical flip of a 4:2:0 frame against a
// plain copy of the same bytes. Each checks its output so a no-op cannot look fast.

#include "engine/foundation/nv_pixel_helpers.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

std::vector<uint8_t> MakeSpottyFrame()
{
    std::vector<uint8_t> frame(size_t(kWidth) * kHeight * 4, 40);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> px(2, kWidth - 6), py(2, kHeight - 6), size(1, 4);
    for (int spot = 0; spot < 20000; ++spot) {
        const int x = px(rng), y = py(rng), s = size(rng);
        for (int dy = 0; dy < s; ++dy)
            for (int dx = 0; dx < s; ++dx)
                frame[(size_t(y + dy) * kWidth + size_t(x + dx)) * 4] = 200;
    }
    return frame;
}

void BM_MarkConnectedComponents1080p(benchmark::State& state)
{
    std::vector<uint8_t> in = MakeSpottyFrame();
    std::vector<uint8_t> out(in.size());
    const SNvImagePlanes input{{in.data(), nullptr, nullptr, nullptr}, {kWidth * 4, 0, 0, 0}};
    const SNvImagePlanes output{{out.data(), nullptr, nullptr, nullptr}, {kWidth * 4, 0, 0, 0}};
    for (auto _ : state) {
        NvMarkConnectedComponents(&input, &output, 10, kWidth, kHeight, 128, 255, 1, 9);
        benchmark::ClobberMemory();
    }
    int64_t marked = 0;
    for (size_t i = 0; i < out.size(); i += 4)
        marked += out[i] == 255;
    if (marked == 0)
        state.SkipWithError("nothing was marked");
    state.counters["marked_pixels"] = double(marked);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_MarkConnectedComponents1080p)->Unit(benchmark::kMillisecond);

void BM_BaselineThreshold1080p(benchmark::State& state)
{
    std::vector<uint8_t> in = MakeSpottyFrame();
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); i += 4) {
            const uint32_t v = (in[i] >= 128) ? 0xFFFFFFFFu : 0u;
            std::memcpy(&out[i], &v, 4);
        }
        benchmark::ClobberMemory();
    }
    if (out[0] != 0)
        state.SkipWithError("threshold wrong");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_BaselineThreshold1080p)->Unit(benchmark::kMillisecond);

void BM_FlipYuv420p1080p(benchmark::State& state)
{
    std::vector<uint8_t> buffer(NvImageBufferSizeOfPixFmt(0, kWidth, kHeight, 64));
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = uint8_t(i / kWidth);
    SNvImagePlanes planes;
    NvFillImagePlanesOfPixFmt(&planes, buffer.data(), 0, kWidth, kHeight, 64);
    const uint8_t firstRow = buffer[0];
    for (auto _ : state) {
        NvFlipImageVertically(&planes, 0, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    // An even number of flips restores the first row.
    if ((state.iterations() % 2 == 0) != (buffer[0] == firstRow))
        state.SkipWithError("flip did not move rows");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}
BENCHMARK(BM_FlipYuv420p1080p)->Unit(benchmark::kMicrosecond);

void BM_BaselineCopyYuv420p1080p(benchmark::State& state)
{
    std::vector<uint8_t> a(NvImageBufferSizeOfPixFmt(0, kWidth, kHeight, 64), 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
BENCHMARK(BM_BaselineCopyYuv420p1080p)->Unit(benchmark::kMicrosecond);

} // namespace
