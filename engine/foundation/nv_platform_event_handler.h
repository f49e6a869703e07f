#pragma once
// Objects whose events are delivered on the GUI thread. Any thread posts; the handler queues the
// event and, when its queue was empty, wakes the GUI thread through one Qt event (type 1001) sent to
// the bridge object; the GUI thread's Qt event loop then delivers the queued events in posting order.
// The bridge is created once by NvCreateQtEventBridge, which needs the QCoreApplication.
//
// No lock is held while a handler's event runs, so a handler may open dialogs or create and destroy
// handlers (itself included) from inside event.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class CNvEvent;
struct SNvHandlerLife;

class CNvPlatformEventHandler
{
public:
    CNvPlatformEventHandler();
    // Deletes events still queued (reply events among them release their senders). A delivery running
    // on the GUI thread at that moment is waited for; a subclass that may be destroyed on another
    // thread calls StopDelivery first in its own destructor, since the wait here comes after the
    // subclass's members are gone.
    virtual ~CNvPlatformEventHandler();

    CNvPlatformEventHandler(const CNvPlatformEventHandler&) = delete;
    CNvPlatformEventHandler& operator=(const CNvPlatformEventHandler&) = delete;

    // Handles one delivered event on the GUI thread; the caller deletes the event afterwards.
    virtual void event(CNvEvent* event);

    // Any thread; the handler owns the event from now on. A null event is ignored.
    void postEvent(CNvEvent* event);
    // GUI thread: delivers now the queued events of one type (0: all), in order; others stay queued.
    void sendPostedEvents(int eventType = 0);

    int64_t id() const { return m_id; }

protected:
    // Ends delivery to this handler for good: waits for a delivery running on another thread (the
    // GUI thread) to return, and no later one calls event; events still queued or posted from now on
    // are deleted undelivered. Called inside the handler's own event, it stops the rest of the batch.
    void StopDelivery();

private:
    friend class CNvQtEventHandler;
    friend bool NvCreateQtEventBridge();
    static void Deliver(CNvPlatformEventHandler* handler, const std::shared_ptr<SNvHandlerLife>& life,
                        int eventType);
    bool HasQueuedEvents();

    const int64_t m_id;
    std::mutex m_mutex;
    std::deque<CNvEvent*> m_queue;
    std::shared_ptr<SNvHandlerLife> m_life;
};

// Creates the bridge object on the GUI thread (as a child of the application object). true when it
// exists; false with a logged error when there is no QCoreApplication yet. Handlers that already hold
// events are woken when the bridge appears.
bool NvCreateQtEventBridge();
