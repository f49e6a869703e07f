// The factory used unless another is registered: the pipeline components built so far (video
// source, audio source, streaming output with its audio output), the platform's default audio
// output description, the web reader manager and plain live-window containers that keep the
// bindings and drop frames. The video processor is not made yet.

#include "engine/audio/nv_audio_output.h"
#include "engine/audio/nv_streaming_audio_source.h"
#include "engine/foundation/nv_rect.h"
#include "engine/media/web/nv_web_reader_manager.h"
#include "engine/pipeline/capture/nv_emulated_capture_device.h"
#include "engine/pipeline/nv_streaming_video_source.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_file_writer.h"
#include "engine/streaming/nv_streaming_output.h"

#include <atomic>

namespace {

std::atomic<int32_t> g_nextLiveWindowId{1};

class CNvPlainLiveWindowContainer : public INvLiveWindowContainer
{
public:
    CNvPlainLiveWindowContainer(int32_t mode, QWidget* widget)
        : m_id(g_nextLiveWindowId.fetch_add(1, std::memory_order_relaxed)), m_mode(mode), m_widget(widget)
    {
    }
    int32_t GetLiveWindowId() override { return m_id; }
    QWidget* Widget() override { return m_widget; }
    int32_t GetMode() override { return m_mode; }
    void SetMode(int32_t mode) override { m_mode = mode; }
    CNvProjTimeline* GetTimeline() override { return m_timeline; }
    void AttachTimeline(CNvProjTimeline* timeline) override { m_timeline = timeline; }
    void DetachTimeline() override { m_timeline = nullptr; }
    void SetCanvasRect(const CNvRectF& rect) override { m_rect = rect; }
    void PresentFrame(INvVideoFrame*, int64_t, const CNvStreamingVideoFrameInfo*) override {}

private:
    const int32_t m_id;
    int32_t m_mode;
    QWidget* m_widget;
    CNvProjTimeline* m_timeline = nullptr;
    CNvRectF m_rect;
};

class CNvDefaultStreamingComponentFactory : public INvStreamingComponentFactory
{
public:
    INvStreamingVideoSource* CreateVideoSource(INvStreamingEngineHost* engine,
                                               SZebOglContextInitParams* params) override
    {
        // The source decodes to host frames until it sets up a render context of its own.
        delete params;
        return new CNvStreamingVideoSource(engine);
    }
    INvStreamingVideoProcessor* CreateVideoProcessor(INvStreamingEngineHost*,
                                                     SZebOglContextInitParams* params) override
    {
        delete params;
        return nullptr;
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
    INvLiveWindowContainer* CreateLiveWindowContainer(CNvStreamingContext*, int32_t mode,
                                                      QWidget* widget) override
    {
        return widget ? new CNvPlainLiveWindowContainer(mode, widget) : nullptr;
    }
    CNvObject* CreateFrameSynchronizer(CNvStreamingContext*, SZebOglContextInitParams* params) override
    {
        delete params;
        return nullptr;
    }
    void NotifyLiveWindowsContextClosing(CNvStreamingContext*) override {}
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
