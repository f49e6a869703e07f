/*
 * Renders an audio effect after bringing its inputs to one common sample format and channel count
 * that the effect supports. It first asks whether an input can be handed on unchanged, then picks
 * the format from the first input, converts the inputs that differ through the manager's copier,
 * and calls the effect. The output holds null until a pass-through or the effect fills it.
 */
#include "engine/effects/nv_audio_effect.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_result.h"
#include "engine/media/frames/nv_audio_samples.h"

#include <vector>

namespace {

// Copier parameters: target sample format (menu) and target channel count.
constexpr int32_t kCopierFormatParam = 100;
constexpr int32_t kCopierChannelsParam = 200;

// Runs the manager's copier with the wanted format and channel count as its settings. The caller
// also has to check for a null result, since success of the copier alone does not prove that
// samples came back.
NvResult Convert(INvAudioEffectResourceManager* manager, INvAudioSamples* input, int32_t format,
                 int32_t channels, CNvComPtr<INvAudioSamples>* converted)
{
    CNvComPtr<INvAudioEffect> copier;
    NvResult result = manager->GetAudioCopier(copier.ReleaseAndGetAddressOf());
    if (NV_FAILED(result))
        return result;
    if (!copier)
        return NV_E_FAIL;
    CNvComPtr<INvEffectSettings> settings;
    result = copier->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    if (NV_FAILED(result))
        return result;
    settings->SetMenuParam(kCopierFormatParam, uint32_t(format));
    settings->SetIntParam(kCopierChannelsParam, channels);
    INvAudioSamples* inputs[1] = {input};
    return copier->Render(inputs, 1, settings.Get(), nullptr, 0, converted->ReleaseAndGetAddressOf());
}

} // namespace

NvResult NvRenderAudioEffect(INvAudioEffect* effect, INvAudioEffectResourceManager* manager,
                             INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                             INvEffectContext* context, int32_t renderFlags, INvAudioSamples** output)
{
    if (!effect || !manager || !output)
        return NV_E_NULL_POINTER;
    *output = nullptr;
    if (count > NV_MAX_AUDIO_EFFECT_INPUTS)
        return NV_E_INVALID_ARGUMENT;
    // The conversion loop below reads the array, so a missing one is refused here.
    if (count > 0 && !inputs)
        return NV_E_NULL_POINTER;

    int32_t index = 0;
    if (effect->QueryPassThroughInput(inputs, count, settings, context, &index)) {
        // An index out of range or one naming a null input is not an error: the effect is then
        // rendered normally. A valid one gets its own reference for the caller.
        if (index >= 0 && index < count && inputs[index]) {
            inputs[index]->AddRef();
            *output = inputs[index];
            return NV_NOERROR;
        }
    }

    CNvVector<int32_t> formats;
    CNvVector<int32_t> channelCounts;
    effect->GetSupportedSampleFormats(&formats);
    effect->GetSupportedChannelCounts(&channelCounts);
    if (count > 0 && (formats.isEmpty() || channelCounts.isEmpty()))
        return NV_E_FAIL;

    // The first array owns the converted samples until the effect has rendered; the second holds
    // plain pointers to them or to the caller's inputs.
    std::vector<CNvComPtr<INvAudioSamples>> converted;
    std::vector<INvAudioSamples*> prepared;
    if (count > 0) {
        if (!inputs[0])
            return NV_E_INVALID_ARGUMENT;
        const int32_t firstFormat = inputs[0]->GetSampleFormat();
        const int32_t firstChannels = inputs[0]->GetChannelCount();
        // The first input's values are kept where the effect supports them. Otherwise the first
        // listed format and the last listed channel count are taken: with counts {1, 2} and a
        // six-channel input, all inputs become two-channel.
        const int32_t format = formats.contains(firstFormat) ? firstFormat : formats.first();
        const int32_t channels = channelCounts.contains(firstChannels) ? firstChannels : channelCounts.last();
        converted.resize(size_t(count));
        prepared.resize(size_t(count));
        for (int32_t i = 0; i < count; ++i) {
            INvAudioSamples* input = inputs[i];
            if (!input)
                return NV_E_INVALID_ARGUMENT;
            if (input->GetSampleFormat() == format && input->GetChannelCount() == channels) {
                prepared[size_t(i)] = input;
                continue;
            }
            const NvResult result = Convert(manager, input, format, channels, &converted[size_t(i)]);
            if (NV_FAILED(result))
                return result;
            if (!converted[size_t(i)])
                return NV_E_FAIL;
            prepared[size_t(i)] = converted[size_t(i)].Get();
        }
    }
    // With no inputs nothing was prepared, and the caller's array pointer goes through as it is.
    return effect->Render(prepared.empty() ? inputs : prepared.data(), count, settings, context, renderFlags,
                          output);
}
