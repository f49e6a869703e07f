/*
 * Passes video frames from an engine thread to a live-window widget through one-frame slots
 * guarded by a mutex. PresentFrame fills the incoming slot and posts an event that carries only
 * the window's id; the synchronizer takes the frame, waits for the GPU, fills the display slot and
 * posts a second event, whose handler gives the frame to the widget and reports the picture to the
 * streaming context. Because an id travels instead of a pointer, the synchronizer looks the
 * container up before and after its wait and copes with one that has gone in between.
 */
#include "engine/streaming/nv_live_window_container.h"

#include "engine/components/nv_streaming_video_frame_info.h"
#include "engine/effects/nv_image_textures.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/opengl/nv_opengl_context.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QWidget>

#include <atomic>
#include <cmath>

namespace {

// Process-wide: ids start at 1 and are never reused, so 0 names no live window.
std::atomic<int32_t> g_nextLiveWindowId{1};

constexpr uint16_t kDisplayFrameEvent = 1001;

} // namespace

// ---------------------------------------------------------------------------------------------------
// Container

CNvLiveWindowContainerQt* CNvLiveWindowContainerQt::Create(CNvStreamingContext* context, int32_t mode,
                                                           QWidget* widget)
{
    if (!widget)
        return nullptr;
    return new CNvLiveWindowContainerQt(context, mode, widget);
}

// The cast leaves m_liveWindow null for a widget of another class; such a container still runs the
// frame path but shows nothing and maps points unchanged.
CNvLiveWindowContainerQt::CNvLiveWindowContainerQt(CNvStreamingContext* context, int32_t mode,
                                                   QWidget* widget)
    : m_context(context), m_mode(mode), m_id(g_nextLiveWindowId.fetch_add(1, std::memory_order_relaxed)),
      m_widget(widget), m_liveWindow(qobject_cast<CNvLiveWindowWidget*>(widget))
{
    if (m_liveWindow)
        m_liveWindow->SetOwningContext(context);
}

CNvLiveWindowContainerQt::~CNvLiveWindowContainerQt()
{
    StopDelivery();
    // The widget may meanwhile have been given another owning context, which must stay; only an
    // owner that is still this container's context is cleared.
    if (m_liveWindow && m_liveWindow->OwningContext() == m_context)
        m_liveWindow->SetOwningContext(nullptr);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_incoming = SNvLiveWindowFrameSlot();
    m_display = SNvLiveWindowFrameSlot();
}

void CNvLiveWindowContainerQt::SetCanvasRect(const CNvRectF& rect)
{
    m_canvasRect = rect;
    if (m_liveWindow)
        m_liveWindow->SetCanvasRect(rect);
}

void CNvLiveWindowContainerQt::PresentFrame(INvVideoFrame* frame, int64_t streamTime,
                                            const CNvStreamingVideoFrameInfo* frameInfo)
{
    if (!frame)
        return;
    {
        SNvLiveWindowFrameSlot slot;
        slot.frame = CNvComPtr<INvVideoFrame>(frame);
        slot.streamTime = streamTime;
        slot.info = CNvComPtr<CNvStreamingVideoFrameInfo>(const_cast<CNvStreamingVideoFrameInfo*>(frameInfo));
        // The new slot is complete before the lock is taken, so the mutex is held for the swap
        // alone.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::swap(m_incoming, slot);
        // The replaced frame (in slot) is released after the lock.
    }
    // With a synchronizer, each call posts an event although the slot holds one frame. If frames A
    // and B arrive before the synchronizer runs, the first event takes B and the second finds the
    // slot empty and does nothing.
    if (CNvObject* synchronizer = m_context ? m_context->FrameSynchronizer() : nullptr)
        CNvObject::postEvent(synchronizer, new CNvVideoFrameSynchronizerVideoFrameEvent(m_id));
}

void CNvLiveWindowContainerQt::TakeIncoming(SNvLiveWindowFrameSlot* out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    *out = std::move(m_incoming);
    // Moving leaves the plain stream time behind, so the slot is set back to its defaults as a
    // whole.
    m_incoming = SNvLiveWindowFrameSlot();
}

void CNvLiveWindowContainerQt::PutDisplay(SNvLiveWindowFrameSlot&& slot)
{
    // Declared ahead of the lock and therefore destroyed after it: the old display frame is
    // released with the mutex free.
    SNvLiveWindowFrameSlot replaced;
    std::lock_guard<std::mutex> lock(m_mutex);
    replaced = std::move(m_display);
    m_display = std::move(slot);
}

void CNvLiveWindowContainerQt::event(CNvEvent* event)
{
    if (!event || event->type() != kDisplayFrameEvent)
        return;
    SNvLiveWindowFrameSlot slot;
    {
        // Taking the frame out under the lock and showing it afterwards lets PutDisplay store the
        // next one while the widget is busy. When one frame has replaced another, two events are
        // pending for one frame; the later event finds no frame and returns below.
        std::lock_guard<std::mutex> lock(m_mutex);
        slot = std::move(m_display);
        m_display = SNvLiveWindowFrameSlot();
    }
    slot.info.Reset();
    if (!slot.frame)
        return;
    if (m_liveWindow)
        m_liveWindow->DisplayFrame(slot.frame.Get(), slot.streamTime);
    if (m_context)
        m_context->OnLiveWindowPictureShown(m_id, slot.streamTime);
}

void CNvLiveWindowContainerQt::GetPixelSize(int32_t* width, int32_t* height)
{
    // Widget sizes are logical pixels. At a ratio of 1.5 a width of 333 gives 499.5, which lround
    // takes to 500.
    const qreal ratio = m_widget->devicePixelRatioF();
    *width = int32_t(std::lround(m_widget->width() * ratio));
    *height = int32_t(std::lround(m_widget->height() * ratio));
}

QPointF CNvLiveWindowContainerQt::MapCanvasToView(const QPointF& point)
{
    return m_liveWindow ? m_liveWindow->MapCanvasToView(point) : point;
}

QPointF CNvLiveWindowContainerQt::MapViewToCanvas(const QPointF& point)
{
    return m_liveWindow ? m_liveWindow->MapViewToCanvas(point) : point;
}

QPointF CNvLiveWindowContainerQt::MapNormalizedToView(const QPointF& point)
{
    return m_liveWindow ? m_liveWindow->MapNormalizedToView(point) : point;
}

QPointF CNvLiveWindowContainerQt::MapViewToNormalized(const QPointF& point)
{
    return m_liveWindow ? m_liveWindow->MapViewToNormalized(point) : point;
}

// ---------------------------------------------------------------------------------------------------
// Synchronizer

void CNvVideoFrameSynchronizer::customEvent(CNvEvent* event)
{
    // The type number alone justifies the static cast, so 1000 must stay reserved for this event
    // class on this object.
    if (event && event->type() == 1000)
        OnVideoFrameEvent(static_cast<CNvVideoFrameSynchronizerVideoFrameEvent*>(event));
}

CNvVideoFrameSynchronizerZEBA::CNvVideoFrameSynchronizerZEBA(CNvStreamingContext* context,
                                                             SZebOglContextInitParams* params)
    : m_context(context), m_params(params)
{
    setObjectName(QStringLiteral("video frame synchronizer"));
}

CNvVideoFrameSynchronizerZEBA::~CNvVideoFrameSynchronizerZEBA()
{
    if (m_renderContext) {
        m_renderContext->DoneCurrent();
        delete m_renderContext;
        m_renderContext = nullptr;
    }
}

// Creates the render context on the first event that needs it, then delivers the frame. Without
// parameters no context is made and delivery goes ahead.
void CNvVideoFrameSynchronizerZEBA::OnVideoFrameEvent(CNvVideoFrameSynchronizerVideoFrameEvent* event)
{
    if (!m_renderContext && m_params) {
        // The context is made on this thread, which then owns it; a failure leaves the frame in its
        // slot and the next frame tries again.
        if (m_params->glContext && !m_params->glContext->IsValid() && !m_params->glContext->Create(0))
            return;
        m_renderContext = CZebContext::CreateOglContext(m_params.get(), 0);
        if (!m_renderContext)
            return;
        // Kept until creation has succeeded, because a retry after a failure above needs the
        // parameters again.
        m_params.reset();
        if (!m_renderContext->MakeCurrent())
            NvError() << "Synchronizer: MakeCurrent() failed!";
    }
    DeliverFrame(event->liveWindowId, true, nullptr);
}

// Works in three steps: take the frame inside one lookup, wait for the GPU outside any lookup,
// then store the frame inside a second lookup. The container pointer is valid for this code only
// within the lambda, so it must not be carried across the wait.
bool CNvVideoFrameSynchronizerZEBA::DeliverFrame(
    int32_t liveWindowId, bool notify, const std::function<void(CNvLiveWindowContainerQt*)>& callback)
{
    if (!m_context)
        return false;
    SNvLiveWindowFrameSlot slot;
    const bool found = m_context->WithLiveWindow(liveWindowId, [&](INvLiveWindowContainer* container) {
        if (auto* qt = dynamic_cast<CNvLiveWindowContainerQt*>(container))
            qt->TakeIncoming(&slot);
    });
    if (!found || !slot.frame)
        return false;

    // Never on the GUI thread: this is what keeps a slow GPU from stalling the interface.
    NvWaitVideoFrameSync(slot.frame.Get());

    bool delivered = false;
    m_context->WithLiveWindow(liveWindowId, [&](INvLiveWindowContainer* container) {
        auto* qt = dynamic_cast<CNvLiveWindowContainerQt*>(container);
        if (!qt)
            return;
        if (callback)
            callback(qt);
        qt->PutDisplay(std::move(slot));
        // Posted after PutDisplay, so the handler finds the frame in its slot. With notify false
        // the frame stays in the display slot until another such event is handled or a newer frame
        // replaces it.
        if (notify)
            qt->postEvent(new CNvEvent(kDisplayFrameEvent));
        delivered = true;
    });
    // A live window that went meanwhile: the frame is released unseen (slot's destructor).
    return delivered;
}

// ---------------------------------------------------------------------------------------------------
// Factory helpers

INvLiveWindowContainer* NvCreateQtLiveWindowContainer(CNvStreamingContext* context, int32_t mode,
                                                      QWidget* widget)
{
    return CNvLiveWindowContainerQt::Create(context, mode, widget);
}

CNvObject* NvCreateVideoFrameSynchronizer(CNvStreamingContext* context, SZebOglContextInitParams* params)
{
    return new CNvVideoFrameSynchronizerZEBA(context, params);
}

void NvNotifyLiveWindowsContextClosing(CNvStreamingContext* context)
{
    // Widgets() returns a list of its own, so the loop does not iterate over the live set. Each
    // widget compares the owner of its frames with the context, so frames of other contexts stay.
    for (CNvLiveWindowWidget* widget : CNvLiveWindowWidget::Widgets())
        widget->OnStreamingContextDestroyed(context);
}
