/*
 * Splits the signal into 30 narrow bands with second-order recursive filters and adds them up
 * again, each with its own gain. The filter coefficients are computed once, on first use, and
 * shared, while a stream's filter history sits in its context, which rendering reads and advances.
 * Blocks of one stream therefore have to be rendered in order with the same context. Settings
 * whose gains are all practically 0 dB are reported as pass-through.
 */
#include "engine/audio/nv_audio_eq.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/media/frames/nv_audio_samples.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// The 21st band sits at 3200 Hz; the last lies above half the design rate.
constexpr double kCentres[NV_AUDIO_EQ_BAND_COUNT] = {
    31,   40,   50,   63,   80,   100,  125,  160,  200,  250,  315,   400,   500,   630,   800,
    1000, 1250, 1600, 2000, 2500, 3200, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000, 25000};
constexpr double kBandwidthOctaves = 1.0 / 3.0;
constexpr float kGainDbLimit = 0.001f;

// Solves q2·x² + q1·x + q0 = 0 for each band, from its centre and its lower edge, where half the
// centre's power is to remain. The edge lies a sixth of an octave down: about 891 Hz for 1000 Hz.
std::array<SNvAudioEqBand, NV_AUDIO_EQ_BAND_COUNT> Design()
{
    std::array<SNvAudioEqBand, NV_AUDIO_EQ_BAND_COUNT> bands{};
    for (int32_t b = 0; b < NV_AUDIO_EQ_BAND_COUNT; ++b) {
        const double f0 = kCentres[b];
        const double theta0 = 2 * kPi * f0 / NV_AUDIO_EQ_DESIGN_RATE;
        const double f1 = f0 / std::pow(2.0, kBandwidthOctaves / 2);
        const double theta1 = 2 * kPi * f1 / NV_AUDIO_EQ_DESIGN_RATE;
        const double g0 = 1.0, g1sq = 0.5; // edge gain G0/√2
        const double c0 = std::cos(theta0), c1 = std::cos(theta1), s1sq = std::pow(std::sin(theta1), 2);
        const double q2 = g1sq * c0 * c0 - 2 * g1sq * c0 * c1 + g1sq - g0 * g0 * s1sq;
        const double q1 = 2 * g1sq * c1 * c1 + g1sq * c0 * c0 - 2 * g1sq * c0 * c1 - g1sq + g0 * g0 * s1sq;
        const double q0 = 0.25 * g1sq * c0 * c0 - 0.5 * g1sq * c0 * c1 + 0.25 * g1sq - 0.25 * g0 * g0 * s1sq;
        const double delta = -(q0 - q1 * q1 / (4 * q2)) / q2;
        // The negated test also catches a NaN, for which delta < 0 would be false.
        if (!(delta >= 0))
            continue; // a band that cannot be designed stays silent
        const double h = -q1 / (2 * q2);
        // As q0 is q2 / 4, the two roots multiply to 1/4 and the betas they give are reciprocals.
        // Of two positive roots the smaller gives the beta below 1, with which the filter's
        // ringing dies away.
        const double x = std::min(h + std::sqrt(delta), h - std::sqrt(delta));
        bands[size_t(b)].beta = float(2 * x);
        bands[size_t(b)].alpha = float(0.5 - x);
        bands[size_t(b)].gamma = float(2 * (0.5 + x) * c0);
    }
    return bands;
}

} // namespace

const SNvAudioEqBand* NvAudioEqBands()
{
    static const std::array<SNvAudioEqBand, NV_AUDIO_EQ_BAND_COUNT> bands = Design();
    return bands.data();
}

double NvAudioEqBandCentre(int32_t band)
{
    return band >= 0 && band < NV_AUDIO_EQ_BAND_COUNT ? kCentres[band] : 0.0;
}

void CNvAudioEqContext::ResetState()
{
    std::fill(&x[0][0][0], &x[0][0][0] + sizeof(x) / sizeof(float), 0.0f);
    std::fill(&y[0][0][0], &y[0][0][0] + sizeof(y) / sizeof(float), 0.0f);
    i = 2;
    j = 1;
    k = 0;
}

void CNvAudioEqDesc::DefineParams()
{
    // The inclusive bound adds a 31st parameter: b = 30 gives id 3100, the pre-amplification.
    for (int32_t b = 0; b <= NV_AUDIO_EQ_BAND_COUNT; ++b)
        DefineFloatParam(100 * (b + 1), 0.0, -20.0, 20.0);
}

bool CNvAudioEq::IsPassThrough(INvAudioSamples* const* /*inputs*/, int32_t /*count*/,
                               INvEffectSettings* settings, int32_t* /*index*/)
{
    for (int32_t b = 0; b <= NV_AUDIO_EQ_BAND_COUNT; ++b) {
        if (!(std::fabs(float(settings->GetFloatParam(100 * (b + 1)))) <= kGainDbLimit))
            return false;
    }
    return true;
}

NvResult CNvAudioEq::RenderEffect(INvAudioSamples* const* inputs, int32_t /*count*/,
                                  INvEffectSettings* settings, INvEffectContext* context,
                                  int32_t /*renderFlags*/, INvAudioSamples** output)
{
    INvAudioSamples* input = inputs[0];
    auto* eq = dynamic_cast<CNvAudioEqContext*>(context);
    const int32_t channels = input->GetChannelCount();
    if (!eq || channels <= 0 || channels > 2)
        return NV_E_FAIL;

    // The block's own copies of the gains, so the instance itself holds nothing between renders.
    float gains[NV_AUDIO_EQ_BAND_COUNT];
    // Decibels become factors, with 0.95 on top: 0 dB gives 0.95, +20 dB gives 9.5 and −20 dB
    // gives 0.095.
    for (int32_t b = 0; b < NV_AUDIO_EQ_BAND_COUNT; ++b)
        gains[b] = float(0.95 * std::pow(10.0, settings->GetFloatParam(100 * (b + 1)) / 20.0));
    const float pre = float(0.95 * std::pow(10.0, settings->GetFloatParam(NV_AUDIO_EQ_PREAMP) / 20.0));

    CNvComPtr<INvAudioSamples> out;
    const NvResult result = AllocateOutputLike(input, out.ReleaseAndGetAddressOf());
    if (NV_FAILED(result))
        return result;

    SNvAudioSamplesPlanes in{};
    SNvAudioSamplesPlanes dst{};
    input->GetPlanes(&in);
    out->GetPlanes(&dst);
    const float* src = reinterpret_cast<const float*>(in.planes[0]);
    float* y = reinterpret_cast<float*>(dst.planes[0]);
    const SNvAudioEqBand* bands = NvAudioEqBands();
    const int32_t frames = input->GetActualSampleCount();
    int32_t i = eq->i, j = eq->j, k = eq->k;
    for (int32_t t = 0; t < frames; ++t) {
        for (int32_t c = 0; c < channels; ++c) {
            const float x = pre * src[size_t(t) * channels + c];
            float(*hx)[3] = eq->x[c];
            float(*hy)[3] = eq->y[c];
            float sum = 0.0f;
            for (int32_t b = 0; b < NV_AUDIO_EQ_BAND_COUNT; ++b) {
                // Slot i still holds the sample from three steps ago, which no term needs, so it
                // can be overwritten before the recurrence reads slots j and k.
                hx[b][i] = x;
                hy[b][i] =
                    bands[b].alpha * (x - hx[b][k]) + bands[b].gamma * hy[b][j] - bands[b].beta * hy[b][k];
                sum += gains[b] * hy[b][i];
            }
            y[size_t(t) * channels + c] = std::clamp(0.25f * x + sum, -1.0f, 1.0f);
        }
        // The positions rotate instead of the data: (2, 1, 0) becomes (0, 2, 1), so the sample
        // just written turns into the previous one. All channels share them, hence one step per
        // frame, outside the channel loop.
        i = i == 2 ? 0 : i + 1;
        j = j == 2 ? 0 : j + 1;
        k = k == 2 ? 0 : k + 1;
    }
    // Lets the next block find its history: 100 frames, for instance, leave the positions one slot
    // further on.
    eq->i = i;
    eq->j = j;
    eq->k = k;

    out->SetActualSampleCount(frames);
    *output = out.Detach();
    return NV_NOERROR;
}
