// The streaming context's capture operations: binding the capture preview to a live window, starting
// the preview of an enumerated device or of the buffer device, recording, and the application's
// hand-over of host frames to the buffer device.

#include "engine/foundation/nv_log.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_engine.h"

namespace {

// True means the call must be refused. The log entry is already written by then, so a caller only
// has to return its own failure value.
bool RefuseOffGui(const char* operation)
{
    if (NvIsOnGuiThread())
        return false;
    NvErrorF("CNvStreamingContext::%s must be called on the GUI thread!", operation);
    return true;
}

constexpr int32_t kCaptureContainerMode = 2;

} // namespace

// Null disconnects the preview and counts as success, and the widget already in use is left alone.
// For a new widget the old bindings are undone before the container is created, so a failed
// creation returns false without bringing the earlier preview back.
bool CNvStreamingContext::ConnectCapturePreviewWithLiveWindow(QWidget* widget)
{
    if (RefuseOffGui("ConnectCapturePreviewWithLiveWindow"))
        return false;
    if (!widget) {
        UnbindLiveWindow(m_captureWidget);
        return true;
    }
    if (widget == m_captureWidget)
        return true;
    UnbindLiveWindow(m_captureWidget);
    // m_widgets keeps one container per widget, so a binding this widget already has must go
    // before the new container takes its slot.
    UnbindLiveWindow(widget);
    std::unique_ptr<INvLiveWindowContainer> container(
        NvGetStreamingComponentFactory()->CreateLiveWindowContainer(this, kCaptureContainerMode, widget));
    if (!container) {
        NvError() << "Failed to create live window container!";
        return false;
    }
    // Taken before the move, which empties the unique_ptr. m_widgets owns the container;
    // m_liveWindows keeps this plain pointer, so its entry must not outlive the one in m_widgets.
    INvLiveWindowContainer* raw = container.get();
    m_widgets[widget] = std::move(container);
    m_captureWidget = widget;
    // Only the id map is changed under this lock. The widget map and the capture widget are set
    // before it, on the GUI thread that the check at the top enforces.
    std::unique_lock<std::shared_mutex> lock(m_liveWindowLock);
    m_liveWindows[raw->GetLiveWindowId()] = raw;
    return true;
}

int32_t CNvStreamingContext::GetCaptureDeviceCount()
{
    if (RefuseOffGui("GetCaptureDeviceCount") || !EnsureStreamingEngine())
        return 0;
    // A negative count from the engine is reported as no devices, so -1 becomes 0 and callers can
    // use the result as a loop bound.
    return std::max(0, m_engine->CaptureDeviceCount());
}

bool CNvStreamingContext::StartCapturePreview(int32_t deviceIndex, int32_t resolutionGrade, int32_t flags,
                                              CNvStreamingCaptureFxDesc* fxDesc)
{
    if (RefuseOffGui("StartCapturePreview"))
        return false;
    // Refused before the engine is touched, like a playback without its live window.
    const int32_t liveWindowId = GetLiveWindowId(m_captureWidget);
    // Id 0 stands for no connected window, so ConnectCapturePreviewWithLiveWindow has to succeed
    // before either kind of preview can start.
    if (liveWindowId == 0) {
        NvError() << "Capture preview has not been connected with a live window!";
        return false;
    }
    if (!EnsureStreamingEngine())
        return false;
    // The release store pairs with the acquire load in SendBufferCaptureFrame, so a thread that
    // sees the pointer also sees the engine set up before it.
    m_captureEngine.store(m_engine.get(), std::memory_order_release);
    return m_engine->StartCapturePreview(deviceIndex, liveWindowId, resolutionGrade, flags, fxDesc, 0, 0);
}

bool CNvStreamingContext::StartBufferCapturePreview(int32_t width, int32_t height, const SNvRational& frameRate,
                                                    int32_t rotation, bool mirror, int32_t flags)
{
    if (RefuseOffGui("StartBufferCapturePreview"))
        return false;
    // Refused before the engine is touched, like a playback without its live window.
    const int32_t liveWindowId = GetLiveWindowId(m_captureWidget);
    if (liveWindowId == 0) {
        NvError() << "Capture preview has not been connected with a live window!";
        return false;
    }
    if (!EnsureStreamingEngine())
        return false;
    // Published before the start call, so a sending thread can already reach the engine when the
    // preview begins to take frames.
    m_captureEngine.store(m_engine.get(), std::memory_order_release);
    return m_engine->StartBufferCapturePreview(liveWindowId, width, height, frameRate, rotation, mirror, flags);
}

// Recording never creates the engine: without one there is no preview to record, and the answer is
// false.
bool CNvStreamingContext::StartRecording(const CNvString& outputPath, float bitrateMultiplier,
                                         const CNvMap<CNvString, CNvVariant>& options, int32_t flags)
{
    if (RefuseOffGui("StartRecording") || !m_engine)
        return false;
    return m_engine->StartCaptureRecording(outputPath, bitrateMultiplier, options, flags);
}

void CNvStreamingContext::StopRecording()
{
    if (RefuseOffGui("StopRecording") || !m_engine)
        return;
    m_engine->StopCaptureRecording(true);
}

// Has no GUI thread check, so a producer thread may call it. For that reason it reads the atomic
// m_captureEngine and not m_engine. Before a first preview start the pointer is null, and the
// frame is refused with an error code and not passed on.
NvResult CNvStreamingContext::SendBufferCaptureFrame(INvVideoFrame* hostFrame, int64_t timestamp)
{
    CNvStreamingEngine* engine = m_captureEngine.load(std::memory_order_acquire);
    if (!engine) {
        NvError() << "No buffer capture is running to take the frame!";
        return NvResult(0x86666006);
    }
    return engine->SendBufferCaptureFrame(hostFrame, timestamp);
}
