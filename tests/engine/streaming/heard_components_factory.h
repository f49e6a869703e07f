#pragma once
// The engine's default components, with the streaming output playing on a recording silent device
// (2 channels, 16 bits, 44100 Hz), so a test hears what preview plays.

#include "engine/audio/silent_audio_device.h"
#include "engine/streaming/nv_streaming_output.h"
#include "tests/engine/audio/recording_audio_device.h"
#include "tests/support/forwarding_component_factory.h"

namespace vantrel::test {

class HeardComponentsFactory : public ForwardingComponentFactory
{
public:
    using ForwardingComponentFactory::ForwardingComponentFactory;
    INvStreamingOutputComponent* CreateStreamingOutput(INvStreamingEngineHost* e) override
    {
        SNvStreamingAudioOutputDevice device;
        device.info = CNvComPtr<CNvAbstractAudioOutputDeviceInfo>::Adopt(new CNvSilentAudioOutputDeviceInfo);
        device.factory = CNvComPtr<INvAudioOutputFactory>(static_cast<INvAudioOutputFactory*>(devices.Get()));
        return new CNvStreamingOutput(e, std::move(device));
    }
    CNvAbstractAudioOutputDeviceInfo* CreateDefaultAudioOutputDeviceInfo() override
    {
        return new CNvSilentAudioOutputDeviceInfo;
    }

    CNvComPtr<CRecordingFactory> devices = CNvComPtr<CRecordingFactory>::Adopt(new CRecordingFactory);
};

} // namespace vantrel::test
