#pragma once
// A streaming component factory that hands every request to another factory (the built-in one,
// usually), for tests and benchmarks that replace one or two components and keep the rest real.
// Subclasses override only what they replace. No capture devices: none of them wants the machine's
// cameras enumerated.

#include "engine/components/nv_streaming_components.h"

namespace vantrel::test {

class ForwardingComponentFactory : public INvStreamingComponentFactory
{
public:
    explicit ForwardingComponentFactory(INvStreamingComponentFactory* real) : m_real(real) {}
    INvStreamingVideoSource* CreateVideoSource(INvStreamingEngineHost* e, SZebOglContextInitParams* p) override
    {
        return m_real->CreateVideoSource(e, p);
    }
    INvStreamingVideoProcessor* CreateVideoProcessor(INvStreamingEngineHost* e, SZebOglContextInitParams* p) override
    {
        return m_real->CreateVideoProcessor(e, p);
    }
    INvStreamingAudioSource* CreateAudioSource(INvStreamingEngineHost* e) override
    {
        return m_real->CreateAudioSource(e);
    }
    INvStreamingOutputComponent* CreateStreamingOutput(INvStreamingEngineHost* e) override
    {
        return m_real->CreateStreamingOutput(e);
    }
    INvStreamingFileWriterFeed* CreateFileWriterFeed(INvStreamingEngineHost* e, SZebOglContextInitParams* p) override
    {
        return m_real->CreateFileWriterFeed(e, p);
    }
    INvCaptureDeviceEnumerator* CreateCaptureDeviceEnumerator() override { return nullptr; }
    CNvAbstractAudioOutputDeviceInfo* CreateDefaultAudioOutputDeviceInfo() override
    {
        return m_real->CreateDefaultAudioOutputDeviceInfo();
    }
    CNvWebReaderManager* CreateWebReaderManager() override { return m_real->CreateWebReaderManager(); }
    INvLiveWindowContainer* CreateLiveWindowContainer(CNvStreamingContext* c, int32_t m, QWidget* w) override
    {
        return m_real->CreateLiveWindowContainer(c, m, w);
    }
    CNvObject* CreateFrameSynchronizer(CNvStreamingContext* c, SZebOglContextInitParams* p) override
    {
        return m_real->CreateFrameSynchronizer(c, p);
    }
    void NotifyLiveWindowsContextClosing(CNvStreamingContext* c) override { m_real->NotifyLiveWindowsContextClosing(c); }

protected:
    INvStreamingComponentFactory* Real() const { return m_real; }

private:
    INvStreamingComponentFactory* m_real;
};

} // namespace vantrel::test
