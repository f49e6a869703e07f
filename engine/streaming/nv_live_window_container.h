#pragma once
// What stands between the engine and a live-window widget. CNvLiveWindowContainerQt, one per
// connected widget, holds the frames in transit in two one-frame slots (incoming and display);
// CNvVideoFrameSynchronizerZEBA, one per streaming context on its "live window handler" thread,
// waits until the GPU has finished an incoming frame and hands it to the GUI thread. Frames travel:
// engine thread → PresentFrame (incoming slot) → synchronizer (GPU wait, display slot) → GUI thread
// (event 1001) → the widget. Each slot keeps only the newest frame: a frame that arrives before the
// previous one moved on replaces it, so a late frame is dropped, never queued.

#include "engine/components/nv_streaming_components.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_platform_event_handler.h"
#include "engine/foundation/nv_rect.h"

#include <QPointF>
#include <QSize>

#include <functional>
#include <memory>
#include <mutex>

class CNvLiveWindowWidget;
class CNvStreamingContext;
class CNvStreamingVideoFrameInfo;
class CZebContext;

// A frame, its stream time and its info, as one slot holds them.
struct SNvLiveWindowFrameSlot
{
    CNvComPtr<INvVideoFrame> frame;
    int64_t streamTime = 0;
    CNvComPtr<CNvStreamingVideoFrameInfo> info;
};

class CNvLiveWindowContainerQt : public CNvPlatformEventHandler, public INvLiveWindowContainer
{
public:
    // Null for a null widget. A CNvLiveWindowWidget learns the context that now shows it.
    static CNvLiveWindowContainerQt* Create(CNvStreamingContext* context, int32_t mode, QWidget* widget);
    ~CNvLiveWindowContainerQt() override;

    // GUI thread: event 1001 moves the display slot's frame to the widget.
    void event(CNvEvent* event) override;

    // INvLiveWindowContainer.
    int32_t GetLiveWindowId() override { return m_id; }
    QWidget* Widget() override { return m_widget; }
    int32_t GetMode() override { return m_mode; }
    void SetMode(int32_t mode) override { m_mode = mode; }
    CNvProjTimeline* GetTimeline() override { return m_timeline; }
    void AttachTimeline(CNvProjTimeline* timeline) override { m_timeline = timeline; }
    void DetachTimeline() override { m_timeline = nullptr; }
    void SetCanvasRect(const CNvRectF& rect) override;
    // Any thread.
    void PresentFrame(INvVideoFrame* frame, int64_t streamTime,
                      const CNvStreamingVideoFrameInfo* frameInfo) override;

    void GetPixelSize(int32_t* width, int32_t* height) override;
    QPointF MapCanvasToView(const QPointF& point);
    QPointF MapViewToCanvas(const QPointF& point);
    QPointF MapNormalizedToView(const QPointF& point);
    QPointF MapViewToNormalized(const QPointF& point);

    // The synchronizer's side: empties the incoming slot into out; fills the display slot.
    void TakeIncoming(SNvLiveWindowFrameSlot* out);
    void PutDisplay(SNvLiveWindowFrameSlot&& slot);
    CNvLiveWindowWidget* LiveWindowWidget() const { return m_liveWindow; }

private:
    CNvLiveWindowContainerQt(CNvStreamingContext* context, int32_t mode, QWidget* widget);

    CNvStreamingContext* const m_context;
    int32_t m_mode;
    const int32_t m_id;
    CNvProjTimeline* m_timeline = nullptr;
    QWidget* const m_widget;
    CNvLiveWindowWidget* const m_liveWindow; // the widget when it is a live window, else null
    CNvRectF m_canvasRect;
    std::mutex m_mutex;
    SNvLiveWindowFrameSlot m_incoming;
    SNvLiveWindowFrameSlot m_display;
};

// Event 1000 of the synchronizer: a frame waits in the incoming slot of that live window.
class CNvVideoFrameSynchronizerVideoFrameEvent : public CNvEvent
{
public:
    explicit CNvVideoFrameSynchronizerVideoFrameEvent(int32_t liveWindowId)
        : CNvEvent(1000), liveWindowId(liveWindowId)
    {
    }
    const int32_t liveWindowId;
};

class CNvVideoFrameSynchronizer : public CNvObject
{
public:
    virtual void OnVideoFrameEvent(CNvVideoFrameSynchronizerVideoFrameEvent* event) = 0;

protected:
    void customEvent(CNvEvent* event) override;
};

class CNvVideoFrameSynchronizerZEBA : public CNvVideoFrameSynchronizer
{
public:
    // Takes the GL parameters over (may be null: frames are then passed on without a GPU wait
    // context, which only host frames need).
    CNvVideoFrameSynchronizerZEBA(CNvStreamingContext* context, SZebOglContextInitParams* params);
    ~CNvVideoFrameSynchronizerZEBA() override;

    void OnVideoFrameEvent(CNvVideoFrameSynchronizerVideoFrameEvent* event) override;
    // Moves the live window's incoming frame on once its GPU work is done; false when there was no
    // frame or the live window has gone. The callback runs with the container before the frame is
    // stored for display.
    bool DeliverFrame(int32_t liveWindowId, bool notify,
                      const std::function<void(CNvLiveWindowContainerQt*)>& callback);

private:
    CNvStreamingContext* const m_context;
    std::unique_ptr<SZebOglContextInitParams> m_params;
    CZebContext* m_renderContext = nullptr;
};

// What the default component factory makes for the streaming context.
INvLiveWindowContainer* NvCreateQtLiveWindowContainer(CNvStreamingContext* context, int32_t mode,
                                                      QWidget* widget);
CNvObject* NvCreateVideoFrameSynchronizer(CNvStreamingContext* context, SZebOglContextInitParams* params);
// Every live-window widget drops a frame it holds from the context.
void NvNotifyLiveWindowsContextClosing(CNvStreamingContext* context);
