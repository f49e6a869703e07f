/*
 * Adds a repeating echo to float audio by mixing each sample with the output from one delay
 * earlier. The delay line is a ring buffer in the stream's context, so echoes carry over from one
 * block to the next, and blocks of a stream must be rendered in order with the same context.
 * RenderEffect builds the line on first use or when its shape changes, then walks the block in
 * stretches that end where the ring wraps.
 */
#include "engine/audio/nv_audio_echo.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_audio_samples.h"

#include <algorithm>
#include <new>

namespace {

// One contiguous stretch of the comb: the line, the input and the output never overlap, so the
// compiler makes vector steps of it.
void Comb(float* __restrict line, const float* __restrict x, float* __restrict y, size_t count,
          float feedback)
{
    // Each slot holds the output of one delay ago and is replaced by the new output, which is read
    // again one delay later. With a feedback of 0.5, a single sample of 1 comes back as 0.5, then
    // 0.25.
    for (size_t i = 0; i < count; ++i) {
        const float v = feedback * line[i] + x[i];
        line[i] = v;
        y[i] = v;
    }
}

} // namespace

void CNvAudioEchoContext::ResetState()
{
    // Swapping with an empty vector releases the memory, which clear() would keep. The empty
    // buffer also makes the next render build a new line.
    std::vector<float>().swap(buffer);
    delayFrames = 0;
    channels = 0;
    position = 0;
}

void CNvAudioEchoDesc::DefineParams()
{
    DefineFloatParam(NV_AUDIO_ECHO_DELAY, 1.0, 0.001, 5.0);
    DefineFloatParam(NV_AUDIO_ECHO_FEEDBACK, 0.5, 0.0, 10.0);
}

NvResult CNvAudioEcho::RenderEffect(INvAudioSamples* const* inputs, int32_t /*count*/,
                                    INvEffectSettings* settings, INvEffectContext* context,
                                    int32_t /*renderFlags*/, INvAudioSamples** output)
{
    INvAudioSamples* input = inputs[0];
    const int32_t format = input->GetSampleFormat();
    const int32_t rate = input->GetSampleRate();
    const int32_t frames = input->GetActualSampleCount();
    const int32_t channels = input->GetChannelCount();
    const double delay = settings->GetFloatParam(NV_AUDIO_ECHO_DELAY);
    const float feedback = float(settings->GetFloatParam(NV_AUDIO_ECHO_FEEDBACK));

    auto* echo = dynamic_cast<CNvAudioEchoContext*>(context);
    if (!echo)
        return NV_E_FAIL;

    CNvComPtr<INvAudioSamples> out;
    const NvResult result = AllocateOutputLike(input, out.ReleaseAndGetAddressOf());
    if (NV_FAILED(result))
        return result;

    const double product = double(rate) * delay;
    // The range is tested before the cast because converting an out-of-range double to an integer
    // is undefined. The fraction is cut off: 44100 × 0.001 = 44.1 gives 44 frames. A product
    // outside the range becomes 0, which fails the render.
    const int32_t delayFrames = product >= 1.0 && product < 2147483647.0 ? int32_t(product) : 0;
    if (delayFrames == 0 || channels <= 0)
        return NV_E_FAIL;

    // A new delay, rate or channel count changes the meaning of the stored positions, so the old
    // echoes are discarded and the line restarts from silence.
    if (!echo->buffer.empty() && (echo->delayFrames != delayFrames || echo->channels != channels)) {
        NvDebug() << "Incompatible echo context! Reinitialize";
        std::vector<float>().swap(echo->buffer);
    }
    if (echo->buffer.empty()) {
        try {
            echo->buffer.assign(size_t(delayFrames) * size_t(channels), 0.0f);
        } catch (const std::bad_alloc&) {
            // The buffer is still empty here, so the next render tries the allocation again.
            echo->delayFrames = 0;
            return NV_E_FAIL;
        }
        echo->delayFrames = delayFrames;
        echo->channels = channels;
        echo->position = 0;
    }

    SNvAudioSamplesPlanes in{};
    SNvAudioSamplesPlanes dst{};
    input->GetPlanes(&in);
    out->GetPlanes(&dst);
    const bool planar = format == NV_SAMPLEFMT_FLTP;
    float* line = echo->buffer.data();

    int32_t done = 0;
    while (done < frames) {
        // A stretch ends at the end of the block or of the ring. With a delay of 48000 frames,
        // position 47000 and a block of 2048, the runs are 1000 and 1048. A delay shorter than the
        // block also works, since later runs read what earlier ones stored.
        const int32_t run = std::min(frames - done, delayFrames - echo->position);
        float* tap = line + size_t(echo->position) * channels;
        if (!planar) {
            // The line has the input's interleaved layout: one contiguous stretch for every channel.
            const float* x = reinterpret_cast<const float*>(in.planes[0]) + size_t(done) * channels;
            float* y = reinterpret_cast<float*>(dst.planes[0]) + size_t(done) * channels;
            Comb(tap, x, y, size_t(run) * size_t(channels), feedback);
        } else if (channels == 1) {
            Comb(tap, reinterpret_cast<const float*>(in.planes[0]) + done,
                 reinterpret_cast<float*>(dst.planes[0]) + done, size_t(run), feedback);
        } else {
            // The line stays interleaved while the input has one plane per channel, so channel c
            // steps through the line by the channel count.
            for (int32_t c = 0; c < channels; ++c) {
                const float* x = reinterpret_cast<const float*>(in.planes[c]) + done;
                float* y = reinterpret_cast<float*>(dst.planes[c]) + done;
                for (int32_t t = 0; t < run; ++t) {
                    float& delayed = tap[size_t(t) * size_t(channels) + size_t(c)];
                    delayed = feedback * delayed + x[t];
                    y[t] = delayed;
                }
            }
        }
        done += run;
        echo->position += run;
        // Wrapping here keeps the position below delayFrames, so the next run is at least one
        // frame long.
        if (echo->position >= delayFrames)
            echo->position = 0;
    }

    out->SetActualSampleCount(frames);
    *output = out.Detach();
    return NV_NOERROR;
}
