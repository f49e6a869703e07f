#include "engine/foundation/nv_platform_event_handler.h"

#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_qt_event_handler.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <unordered_map>
#include <vector>

// Lets a delivery outlive the handler it delivers to: the GUI thread pins the handler for the time
// of a delivery; StopDelivery on another thread waits for the pins to go, on the GUI thread (inside
// the handler's own delivery) it marks the handler gone so the delivery stops at once.
struct SNvHandlerLife
{
    std::mutex mutex;
    std::condition_variable unpinned;
    int pins = 0;
    std::thread::id pinThread;
    std::atomic<bool> alive{true};
};

namespace {

std::atomic<int64_t> g_nextHandlerId{0};
// Engine threads may still post while the application destroys the bridge (at exit): notifiers are
// posted under this mutex, and the bridge's destructor takes it before the bridge goes.
std::mutex g_bridgeMutex;
CNvQtEventHandler* g_bridge = nullptr; // guarded by g_bridgeMutex

struct SNvHandlerRegistry
{
    std::mutex mutex;
    std::unordered_map<int64_t, CNvPlatformEventHandler*> handlers;
};

SNvHandlerRegistry& Registry()
{
    static SNvHandlerRegistry* registry = new SNvHandlerRegistry;
    return *registry;
}

void Pin(SNvHandlerLife* life)
{
    std::lock_guard<std::mutex> lock(life->mutex);
    if (life->pins++ == 0)
        life->pinThread = std::this_thread::get_id();
}

void Unpin(SNvHandlerLife* life)
{
    std::lock_guard<std::mutex> lock(life->mutex);
    if (--life->pins == 0) {
        life->pinThread = std::thread::id();
        life->unpinned.notify_all();
    }
}

// Qt's event queue orders the notifier's hand-over with a lock of its own that race detectors do not
// see; this release/acquire pair states that order in the program itself.
std::atomic<uint64_t> g_notifierHandOff{0};
std::atomic<uint64_t> g_notifiersReceived{0};

// Without a bridge nothing is posted: the events wait until NvCreateQtEventBridge wakes their handler.
void PostNotifier(int64_t id)
{
    std::lock_guard<std::mutex> lock(g_bridgeMutex);
    if (!g_bridge)
        return;
    CNvQtEventNotifier* notifier = new CNvQtEventNotifier(id);
    g_notifierHandOff.fetch_add(1, std::memory_order_release);
    QCoreApplication::postEvent(g_bridge, notifier, Qt::NormalEventPriority);
}

} // namespace

// ---------------------------------------------------------------------------------------------------

CNvPlatformEventHandler::CNvPlatformEventHandler()
    : m_id(g_nextHandlerId.fetch_add(1, std::memory_order_relaxed)),
      m_life(std::make_shared<SNvHandlerLife>())
{
    SNvHandlerRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.handlers[m_id] = this;
}

CNvPlatformEventHandler::~CNvPlatformEventHandler()
{
    {
        SNvHandlerRegistry& registry = Registry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.handlers.erase(m_id);
    }
    StopDelivery();
    std::deque<CNvEvent*> queued;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        queued.swap(m_queue);
    }
    for (CNvEvent* event : queued)
        delete event;
}

void CNvPlatformEventHandler::StopDelivery()
{
    std::unique_lock<std::mutex> lock(m_life->mutex);
    m_life->alive.store(false, std::memory_order_release);
    if (m_life->pins > 0 && m_life->pinThread != std::this_thread::get_id())
        m_life->unpinned.wait(lock, [this] { return m_life->pins == 0; });
}

void CNvPlatformEventHandler::event(CNvEvent*) {}

void CNvPlatformEventHandler::postEvent(CNvEvent* event)
{
    if (!event)
        return;
    // Once the mutex is released the GUI thread may deliver the event, and the handler may be
    // destroyed by it: nothing of the handler is read after the unlock.
    const int64_t id = m_id;
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        wasEmpty = m_queue.empty();
        m_queue.push_back(event);
    }
    // The first event of an empty queue sends the notifier; later ones ride on it.
    if (wasEmpty)
        PostNotifier(id);
}

void CNvPlatformEventHandler::sendPostedEvents(int eventType)
{
    std::shared_ptr<SNvHandlerLife> life = m_life;
    Pin(life.get());
    Deliver(this, life, eventType);
    Unpin(life.get());
}

bool CNvPlatformEventHandler::HasQueuedEvents()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_queue.empty();
}

void CNvPlatformEventHandler::Deliver(CNvPlatformEventHandler* handler,
                                      const std::shared_ptr<SNvHandlerLife>& life, int eventType)
{
    std::deque<CNvEvent*> batch;
    {
        std::lock_guard<std::mutex> lock(handler->m_mutex);
        if (eventType == 0) {
            batch.swap(handler->m_queue);
        } else {
            std::deque<CNvEvent*> kept;
            for (CNvEvent* event : handler->m_queue)
                (event->type() == eventType ? batch : kept).push_back(event);
            handler->m_queue.swap(kept);
        }
    }
    // Whatever happens to the handler during a delivery, the batch is deleted to the last event.
    struct BatchGuard
    {
        std::deque<CNvEvent*>& batch;
        size_t next = 0;
        ~BatchGuard()
        {
            for (; next < batch.size(); ++next)
                delete batch[next];
        }
    } guard{batch};
    while (guard.next < batch.size()) {
        CNvEvent* event = batch[guard.next++];
        std::unique_ptr<CNvEvent> owned(event);
        if (life->alive.load(std::memory_order_acquire))
            handler->event(event);
    }
}

// ---------------------------------------------------------------------------------------------------

CNvQtEventHandler::CNvQtEventHandler(QObject* parent) : QObject(parent)
{
    setObjectName(QLatin1String(BridgeObjectName()));
}

CNvQtEventHandler::~CNvQtEventHandler()
{
    // Waits for a post in progress; the QObject destructor then discards the notifiers it queued.
    std::lock_guard<std::mutex> lock(g_bridgeMutex);
    if (g_bridge == this)
        g_bridge = nullptr;
}

uint64_t CNvQtEventHandler::NotifiersReceived()
{
    return g_notifiersReceived.load(std::memory_order_relaxed);
}

void CNvQtEventHandler::customEvent(QEvent* event)
{
    g_notifierHandOff.load(std::memory_order_acquire);
    if (event->type() != static_cast<QEvent::Type>(NV_QT_EVENT_NOTIFIER_TYPE)) {
        QObject::customEvent(event);
        return;
    }
    g_notifiersReceived.fetch_add(1, std::memory_order_relaxed);
    const int64_t id = static_cast<CNvQtEventNotifier*>(event)->handlerId();
    CNvPlatformEventHandler* handler = nullptr;
    std::shared_ptr<SNvHandlerLife> life;
    {
        // Look up and pin under the registry mutex, deliver without it: a handler's event may create
        // or destroy handlers, which takes this mutex.
        SNvHandlerRegistry& registry = Registry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto it = registry.handlers.find(id);
        if (it == registry.handlers.end())
            return; // the handler is gone: its events went with it
        handler = it->second;
        life = handler->m_life;
        Pin(life.get());
    }
    CNvPlatformEventHandler::Deliver(handler, life, 0);
    Unpin(life.get());
}

bool NvCreateQtEventBridge()
{
    static std::mutex createMutex;
    std::lock_guard<std::mutex> createLock(createMutex);
    {
        std::lock_guard<std::mutex> lock(g_bridgeMutex);
        if (g_bridge)
            return true;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        NvError() << "QCoreApplication object is not ready!";
        return false;
    }
    CNvQtEventHandler* bridge;
    if (QThread::currentThread() == app->thread()) {
        bridge = new CNvQtEventHandler(app);
    } else {
        // Created elsewhere: hand it to the GUI thread, which makes it the application's child (the
        // application's list of children belongs to the GUI thread). It works from this moment on.
        bridge = new CNvQtEventHandler(nullptr);
        bridge->moveToThread(app->thread());
        QMetaObject::invokeMethod(
            app, [bridge, app] { bridge->setParent(app); }, Qt::QueuedConnection);
    }
    {
        std::lock_guard<std::mutex> lock(g_bridgeMutex);
        g_bridge = bridge;
    }

    // Events posted before the bridge existed sent no notifier: send one for each such handler now.
    SNvHandlerRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const auto& entry : registry.handlers) {
        if (entry.second->HasQueuedEvents())
            PostNotifier(entry.first);
    }
    return true;
}
