/*
 * Wraps the device description's getters so that callers need no null checks, and replaces one
 * counted reference to a description by another.
 */
#include "engine/audio/nv_audio_output.h"

SNvAudioOutputFormat GetAudioOutputPreferredFormat(CNvAbstractAudioOutputDeviceInfo* info)
{
    return info ? info->GetPreferredFormat() : SNvAudioOutputFormat();
}

void GetAudioOutputSupportedSampleRates(CNvAbstractAudioOutputDeviceInfo* info, std::vector<int32_t>* rates)
{
    if (info && rates)
        info->GetSupportedSampleRates(rates);
}

void GetAudioOutputSupportedSampleSizes(CNvAbstractAudioOutputDeviceInfo* info, std::vector<int32_t>* sizes)
{
    if (info && sizes)
        info->GetSupportedSampleSizes(sizes);
}

void AssignAudioOutputDeviceInfoRef(CNvAbstractAudioOutputDeviceInfo** destination,
                                    CNvAbstractAudioOutputDeviceInfo* source)
{
    // Storing the same pointer again changes no count. Otherwise the new reference is taken before
    // the old one is released, in case the old object keeps the source alive.
    if (!destination || *destination == source)
        return;
    if (source)
        source->AddRef();
    if (*destination)
        (*destination)->Release();
    *destination = source;
}
