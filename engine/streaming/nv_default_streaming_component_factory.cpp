// The factory used unless another is registered: the engine's real components (video source,
// audio source, streaming output with its audio output), the platform's default audio
// output description, the web reader manager, the live-window containers of CNvLiveWindowWidget
// and the frame synchronizer, the video processor and the file-writer feed.

#include "engine/audio/nv_audio_output.h"
#include "engine/audio/nv_streaming_audio_source.h"
#include "engine/foundation/nv_rect.h"
#include "engine/media/web/nv_web_reader_manager.h"
#include "engine/pipeline/capture/nv_emulated_capture_device.h"
#include "engine/pipeline/nv_streaming_video_processor.h"
#include "engine/pipeline/nv_streaming_video_source.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/streaming/nv_live_window_container.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_file_writer.h"
#include "engine/streaming/nv_streaming_output.h"

#include <atomic>

namespace {

class CNvDefaultStreamingComponentFactory : public INvStreamingComponentFactory
{
public:
    INvStreamingVideoSource* CreateVideoSource(INvStreamingEngineHost* engine,
                                               SZebOglContextInitParams* params) override
    {
        // The source decodes to host frames; it sets up a render context of its own with these
        // parameters only when a capture device is opened.
        return new CNvStreamingVideoSource(engine, params);
    }
    INvStreamingVideoProcessor* CreateVideoProcessor(INvStreamingEngineHost* engine,
                                                     SZebOglContextInitParams* params) override
    {
        return new CNvStreamingVideoProcessor(engine, params);
    }
    INvStreamingAudioSource* CreateAudioSource(INvStreamingEngineHost* engine) override
    {
        return new CNvStreamingAudioSource(engine);
    }
    INvStreamingOutputComponent* CreateStreamingOutput(INvStreamingEngineHost* engine) override
    {
        return new CNvStreamingOutput(engine);
    }
    INvStreamingFileWriterFeed* CreateFileWriterFeed(INvStreamingEngineHost* engine,
                                                     SZebOglContextInitParams* params) override
    {
        return new CNvStreamingFileWriter(engine, params);
    }
    INvCaptureDeviceEnumerator* CreateCaptureDeviceEnumerator() override
    {
        return NvCreateEmulatedCaptureDeviceListing();
    }
    CNvAbstractAudioOutputDeviceInfo* CreateDefaultAudioOutputDeviceInfo() override
    {
        CNvAbstractAudioOutputDeviceInfo* info = nullptr;
        GetDefaultAudioOutputDeviceInfo(&info);
        return info;
    }
    CNvWebReaderManager* CreateWebReaderManager() override { return new CNvWebReaderManager; }
    INvLiveWindowContainer* CreateLiveWindowContainer(CNvStreamingContext* context, int32_t mode,
                                                      QWidget* widget) override
    {
        return NvCreateQtLiveWindowContainer(context, mode, widget);
    }
    CNvObject* CreateFrameSynchronizer(CNvStreamingContext* context, SZebOglContextInitParams* params) override
    {
        return NvCreateVideoFrameSynchronizer(context, params);
    }
    void NotifyLiveWindowsContextClosing(CNvStreamingContext* context) override
    {
        NvNotifyLiveWindowsContextClosing(context);
    }
};

CNvDefaultStreamingComponentFactory g_defaultFactory;
std::atomic<INvStreamingComponentFactory*> g_factory{nullptr};

} // namespace

void NvSetStreamingComponentFactory(INvStreamingComponentFactory* factory)
{
    g_factory.store(factory, std::memory_order_release);
}

INvStreamingComponentFactory* NvGetStreamingComponentFactory()
{
    INvStreamingComponentFactory* factory = g_factory.load(std::memory_order_acquire);
    return factory ? factory : &g_defaultFactory;
}
