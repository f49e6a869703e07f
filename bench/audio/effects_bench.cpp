// The echo, reverb, wah-wah, equaliser and tempo-and-pitch members, each rendering 1024-frame
// blocks of 48 kHz float stereo through its own render operation, against a plain loop of the same
// recurrence in the same program (the tempo member against SoundTouch called directly). Compare
// the items-per-second of each effect with its plain line.
#include "engine/audio/nv_audio_echo.h"
#include "engine/audio/nv_audio_effect_members.h"
#include "engine/audio/nv_audio_eq.h"
#include "engine/audio/nv_audio_soundtouch.h"
#include "engine/effects/nv_audio_effect.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/media/frames/nv_host_audio_samples.h"

#include <SoundTouch.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kFrames = 1024;
constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

// 2,048 interleaved values, the sum of two sines with amplitudes 0.4 and 0.1, so no sample exceeds
// 0.5. The effects and the plain loops all get this same block.
std::vector<float> Block()
{
    std::vector<float> block(2 * kFrames);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = float(0.4 * std::sin(0.031 * double(i)) + 0.1 * std::sin(0.0071 * double(i)));
    return block;
}

// One effect, its settings and its stream's context, rendering the same input block.
struct SEffectRun
{
    CNvComPtr<INvAudioSamplesAllocator> allocator;
    CNvComPtr<INvAudioEffect> effect;
    CNvComPtr<INvEffectSettings> settings;
    CNvComPtr<INvEffectContext> context;
    CNvComPtr<INvAudioSamples> input;

    explicit SEffectRun(const char* name)
    {
        // The built-in effects have to be registered before one can be created by name.
        NvRegisterBuiltinAudioEffects();
        NvCreateHostAudioSamplesAllocator(allocator.ReleaseAndGetAddressOf());
        NvCreateAudioEffect(name, allocator.Get(), effect.ReleaseAndGetAddressOf());
        effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
        effect->CreateEffectContext(context.ReleaseAndGetAddressOf());
        allocator->AllocateAudioSamples(NV_SAMPLEFMT_FLT, kRate, kFrames, 2, input.ReleaseAndGetAddressOf());
        SNvAudioSamplesPlanes p{};
        input->GetPlanes(&p);
        const std::vector<float> block = Block();
        // The format is interleaved float, so the whole stereo block goes into the first plane.
        std::copy(block.begin(), block.end(), reinterpret_cast<float*>(p.planes[0]));
        // The number of frames allocated and the number that hold sound are separate; this states
        // the latter.
        input->SetActualSampleCount(kFrames);
    }

    // Renders the same input again and again with one context, so the effect's state runs on from
    // block to block as in a continuous stream.
    void Measure(benchmark::State& state)
    {
        INvAudioSamples* inputs[1] = {input.Get()};
        int64_t frames = 0;
        for (auto _ : state) {
            CNvComPtr<INvAudioSamples> out;
            if (NV_FAILED(effect->Render(inputs, 1, settings.Get(), context.Get(), 0,
                                         out.ReleaseAndGetAddressOf()))) {
                state.SkipWithError("render failed");
                return;
            }
            // A successful render may leave no output, which then counts as zero frames.
            if (out)
                frames += out->GetActualSampleCount();
            benchmark::DoNotOptimize(out.Get());
        }
        // Counts input frames, so an effect that changes the length still compares with its plain
        // loop; the counter below shows how many frames came out.
        state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
        state.counters["out_frames_per_block"] =
            double(frames) / double(std::max<int64_t>(1, state.iterations()));
    }
};

// The counterpart of SEffectRun::Measure(). The loop objects capture their delay lines and filter
// states by reference, so these carry on between blocks here too.
template <typename Loop> void MeasurePlain(benchmark::State& state, Loop loop)
{
    const std::vector<float> in = Block();
    for (auto _ : state) {
        std::vector<float> out(in.size()); // a new output per block, as the effect allocates one
        loop(in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// --- echo: y[t] = x[t] + g·y[t − D] per channel

void BM_EchoEffect(benchmark::State& state)
{
    SEffectRun run("audio_echo");
    // Half a second is 24,000 frames, the length of the plain loop's delay line.
    run.settings->SetFloatParam(NV_AUDIO_ECHO_DELAY, 0.5);
    run.Measure(state);
}

void BM_EchoPlainLoop(benchmark::State& state)
{
    const int delay = kRate / 2;
    std::vector<float> line(size_t(delay) * 2, 0.0f);
    int position = 0;
    MeasurePlain(state, [&](const float* in, float* out) {
        for (int t = 0; t < kFrames; ++t) {
            for (int c = 0; c < 2; ++c) {
                // The slot still holds the output of 24,000 frames ago. It is halved, the input is
                // added, and the result is both the output and the new content. A single sample of
                // 1 thus returns as 0.5 after half a second and 0.25 after a second.
                float& tap = line[size_t(position) * 2 + size_t(c)];
                tap = 0.5f * tap + in[2 * t + c];
                out[2 * t + c] = tap;
            }
            if (++position == delay)
                position = 0;
        }
    });
}

// --- reverb: eight damped combs into four all-passes, two networks per channel

struct SLine
{
    std::vector<float> buffer;
    int position = 0;
    float stored = 0;
};

void BM_ReverbEffect(benchmark::State& state)
{
    SEffectRun run("audio_reverb");
    run.Measure(state);
}

void BM_ReverbPlainLoop(benchmark::State& state)
{
    // The default room: scale 0.775, depth 100, 480 frames of pre-delay, at 48 kHz.
    const int combs[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    const int passes[4] = {225, 341, 441, 556};
    const double r = kRate / 44100.0, scale = 0.75 * 0.9 + 0.1;
    std::vector<SLine> lines(2 * 2 * 12);
    // Twelve lines per network, eight combs and then four all-passes. Odd networks have their
    // lengths shifted by 12 up and down in turn, so they sound different from the even ones. The
    // first comb is 1116 × 0.8435, rounded to 941 samples, in network 0 and 1128 × 0.8435, rounded
    // to 952, in network 1.
    for (int n = 0; n < 4; ++n)
        for (int k = 0; k < 12; ++k) {
            const double d = 12.0 * (n % 2) * (k % 2 == 0 ? 1 : -1);
            const double length = k < 8 ? r * scale * (combs[k] + d) : r * (passes[k - 8] + d);
            lines[size_t(n * 12 + k)].buffer.assign(size_t(std::floor(length + 0.5)), 0.0f);
        }
    const float feedback = 0.84f, damping = 0.35f, gain = 0.0134f;
    std::vector<float> delayed[2] = {std::vector<float>(480 + kFrames, 0.0f),
                                     std::vector<float>(480 + kFrames, 0.0f)};
    std::vector<float> wet[4] = {std::vector<float>(kFrames), std::vector<float>(kFrames),
                                 std::vector<float>(kFrames), std::vector<float>(kFrames)};
    MeasurePlain(state, [&](const float* in, float* out) {
        for (int c = 0; c < 2; ++c) {
            // Moves the last 480 frames of the previous block to the front, and the new 1,024 go
            // in behind them. Reading from index 0 therefore gives the input 480 frames late,
            // which is 10 ms. Source and target do not overlap, as 480 is less than 1,024.
            std::copy(delayed[c].begin() + kFrames, delayed[c].end(), delayed[c].begin());
            for (int t = 0; t < kFrames; ++t)
                delayed[c][size_t(480 + t)] = in[2 * t + c];
            for (int n = 0; n < 2; ++n) {
                SLine* l = &lines[size_t((c * 2 + n) * 12)];
                for (int t = 0; t < kFrames; ++t) {
                    const float x = delayed[c][size_t(t)];
                    float sum = 0;
                    // The combs run in parallel: each gets the same x and their outputs are
                    // summed. What is fed back is first smoothed to 0.65 of the new output and
                    // 0.35 of the stored value, so high tones die away sooner than low ones.
                    for (int k = 7; k >= 0; --k) {
                        SLine& f = l[k];
                        const float y = f.buffer[size_t(f.position)];
                        f.stored = y + (f.stored - y) * damping;
                        f.buffer[size_t(f.position)] = x + f.stored * feedback;
                        // The position walks downwards and wraps at 0, so a slot is read again
                        // exactly one buffer length after it was written.
                        f.position = f.position == 0 ? int(f.buffer.size()) - 1 : f.position - 1;
                        sum += y;
                    }
                    // The all-passes run in series: each takes the previous result in `sum` and
                    // replaces it with its own.
                    for (int k = 11; k >= 8; --k) {
                        SLine& f = l[k];
                        const float y = f.buffer[size_t(f.position)];
                        f.buffer[size_t(f.position)] = sum + y * 0.5f;
                        f.position = f.position == 0 ? int(f.buffer.size()) - 1 : f.position - 1;
                        sum = y - sum;
                    }
                    wet[c * 2 + n][size_t(t)] = sum * gain;
                }
            }
        }
        // Waits until both input channels are done, because each output mixes one network of each:
        // left takes networks 0 and 2, right 1 and 3. The dry sound stays at full level.
        for (int t = 0; t < kFrames; ++t)
            for (int w = 0; w < 2; ++w)
                out[2 * t + w] = in[2 * t + w] + 0.5f * (wet[w][size_t(t)] + wet[2 + w][size_t(t)]);
    });
}

// --- wah-wah: a biquad per channel redesigned every 30 samples

void BM_WahwahEffect(benchmark::State& state)
{
    SEffectRun run("audio_wahwah");
    run.Measure(state);
}

void BM_WahwahPlainLoop(benchmark::State& state)
{
    struct SState
    {
        double b0 = 0, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        uint32_t counter = 0;
        double phase = 0;
    } channels[2];
    // Half a turn apart, so one channel's filter sweeps up while the other's sweeps down.
    channels[1].phase = kPi;
    const double step = 1.5 * 2 * kPi / kRate, depth = 0.7, offset = 0.3, resonance = 2.5;
    MeasurePlain(state, [&](const float* in, float* out) {
        for (int c = 0; c < 2; ++c) {
            SState& s = channels[c];
            for (int t = 0; t < kFrames; ++t) {
                const double x = in[2 * t + c];
                // The filter is redesigned every 30 samples, 0.625 ms, which spares the sine,
                // cosine and exponential on the other 29. The counter runs on across blocks, so
                // the sweep has no jump at a block's start.
                if (s.counter++ % 30 == 0) {
                    // The cosine moves f between 0.3 and 0.79. The exponential turns that into a
                    // cutoff from about 360 Hz to about 6,800 Hz, so the sweep is even in pitch
                    // rather than in hertz.
                    const double f =
                        (1 + std::cos(s.counter * step + s.phase)) / 2 * depth * (1 - offset) + offset;
                    const double w = kPi * std::exp((f - 1) * 6), cw = std::cos(w),
                                 alpha = std::sin(w) / (2 * resonance);
                    // Low-pass coefficients: at zero frequency they give a gain of exactly 1
                    // whatever the cutoff, so the sweep leaves the lowest tones at their level.
                    s.b0 = s.b2 = (1 - cw) / 2;
                    s.b1 = 1 - cw;
                    s.a0 = 1 + alpha;
                    s.a1 = -2 * cw;
                    s.a2 = 1 - alpha;
                }
                // The history holds past inputs and outputs, not values that depend on the
                // coefficients, so it remains usable after a redesign.
                const double y = (s.b0 * x + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2) / s.a0;
                s.x2 = s.x1;
                s.x1 = x;
                s.y2 = s.y1;
                s.y1 = y;
                out[2 * t + c] = float(y);
            }
        }
    });
}

// --- equaliser: 30 band-pass biquads per channel

void BM_EqualizerEffect(benchmark::State& state)
{
    SEffectRun run("audio_equalizer");
    // Gains cycle through -3 to +3 dB over the bands, the same pattern as in the plain loop. Band
    // b is set through parameter 100 * (b + 1).
    for (int b = 0; b < NV_AUDIO_EQ_BAND_COUNT; ++b)
        run.settings->SetFloatParam(100 * (b + 1), double(b % 7) - 3.0);
    run.Measure(state);
}

void BM_EqualizerPlainLoop(benchmark::State& state)
{
    const SNvAudioEqBand* bands = NvAudioEqBands();
    float gains[30];
    // Decibels to a factor, with a further 0.95: band 0 at -3 dB gets 0.95 × 0.708, about 0.673.
    for (int b = 0; b < 30; ++b)
        gains[b] = float(0.95 * std::pow(10.0, (double(b % 7) - 3.0) / 20));
    float x[2][30][3] = {}, y[2][30][3] = {};
    // Slots of a three-sample ring: i is the current sample, j the one before and k the one before
    // that. Stepping all three together, from 2, 1, 0 to 0, 2, 1, ages the history without moving
    // data.
    int i = 2, j = 1, k = 0;
    MeasurePlain(state, [&](const float* in, float* out) {
        for (int t = 0; t < kFrames; ++t) {
            for (int c = 0; c < 2; ++c) {
                const float v = 0.95f * in[2 * t + c];
                float sum = 0;
                // Each band filters the same input and keeps its own history. The recurrence needs
                // the input two samples back but not the last one.
                for (int b = 0; b < 30; ++b) {
                    x[c][b][i] = v;
                    y[c][b][i] = bands[b].alpha * (v - x[c][b][k]) + bands[b].gamma * y[c][b][j] -
                                 bands[b].beta * y[c][b][k];
                    sum += gains[b] * y[c][b][i];
                }
                // A quarter of the scaled input is added to the bands, and the sum is clamped
                // because raised bands can pass full scale.
                out[2 * t + c] = std::min(1.0f, std::max(-1.0f, 0.25f * v + sum));
            }
            i = (i + 1) % 3;
            j = (j + 1) % 3;
            k = (k + 1) % 3;
        }
    });
}

// --- tempo +50 %

void BM_TempoEffect(benchmark::State& state)
{
    SEffectRun run("audio_soundtouch");
    // At 1.5 times the tempo, 1,024 input frames come out as about 683 on average over a long run.
    run.settings->SetFloatParam(NV_AUDIO_SOUNDTOUCH_TEMPO, 50.0);
    run.Measure(state);
}

void BM_TempoSoundTouchDirect(benchmark::State& state)
{
    soundtouch::SoundTouch processor;
    processor.setSampleRate(kRate);
    processor.setChannels(2);
    processor.setTempoChange(50.0);
    processor.setSetting(SETTING_USE_QUICKSEEK, 1);
    processor.setSetting(SETTING_USE_AA_FILTER, 0);
    const std::vector<float> in = Block();
    std::vector<float> out;
    for (auto _ : state) {
        // SoundTouch counts samples per channel, so a stereo block is passed as 1,024, not 2,048.
        processor.putSamples(in.data(), kFrames);
        // The output comes in uneven portions: early blocks may give none while the processor
        // gathers input. Taking all that is ready each time keeps its queue from growing.
        const uint32_t ready = processor.numSamples();
        out.assign(size_t(ready) * 2, 0.0f);
        processor.receiveSamples(out.data(), ready);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

} // namespace

// Each effect is registered next to its plain loop, so the two lines to compare stand together in
// the output.
BENCHMARK(BM_EchoEffect);
BENCHMARK(BM_EchoPlainLoop);
BENCHMARK(BM_ReverbEffect);
BENCHMARK(BM_ReverbPlainLoop);
BENCHMARK(BM_WahwahEffect);
BENCHMARK(BM_WahwahPlainLoop);
BENCHMARK(BM_EqualizerEffect);
BENCHMARK(BM_EqualizerPlainLoop);
BENCHMARK(BM_TempoEffect);
BENCHMARK(BM_TempoSoundTouchDirect);
