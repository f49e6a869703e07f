#include "engine/output/nv_file_convert_threads.h"

#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"

#include <map>
#include <mutex>

namespace {

constexpr uint16_t kDeleteObjectEvent = 1900;

class CDeleteObjectEvent final : public CNvReplyEvent
{
public:
    CDeleteObjectEvent(CNvObject* object, CNvWaitObject* wait)
        : CNvReplyEvent(kDeleteObjectEvent, wait), object(object)
    {
    }
    CNvObject* const object;
};

// Lives in a thread of the engine for as long as the thread runs: deletes there the objects that
// leave it, so that the thread can serve the next engine.
class CThreadKeeper final : public CNvObject
{
protected:
    void customEvent(CNvEvent* event) override
    {
        if (event->type() == kDeleteObjectEvent)
            delete static_cast<CDeleteObjectEvent*>(event)->object;
    }
};

struct SKept
{
    CNvThread* thread = nullptr;
    CThreadKeeper* keeper = nullptr;
};

std::mutex g_lock;
SKept g_kept[NV_CONVERT_THREAD_KIND_COUNT];
std::map<CNvThread*, CThreadKeeper*> g_keepers; // every thread made here, kept or in use

void EndThread(CNvThread* thread, CThreadKeeper* keeper)
{
    if (keeper)
        keeper->deleteLater();
    thread->quit();
    thread->wait(NV_WAIT_INFINITE);
    delete thread;
}

} // namespace

CNvThread* NvTakeConvertThread(ENvConvertThreadKind kind, CNvObject* object, const CNvString& name,
                               int priority)
{
    CNvThread* thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (kind >= 0 && kind < NV_CONVERT_THREAD_KIND_COUNT) {
            thread = g_kept[kind].thread;
            g_kept[kind] = SKept{};
        }
    }
    if (!thread) {
        thread = new CNvThread();
        thread->setObjectName(name);
        auto* keeper = new CThreadKeeper();
        keeper->moveToThread(thread);
        {
            std::lock_guard<std::mutex> lock(g_lock);
            g_keepers[thread] = keeper;
        }
        thread->start(priority);
    }
    if (object)
        object->moveToThread(thread);
    return thread;
}

void NvReturnConvertThread(ENvConvertThreadKind kind, CNvThread* thread, CNvObject* object)
{
    if (!thread)
        return;
    CThreadKeeper* keeper = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        auto found = g_keepers.find(thread);
        if (found != g_keepers.end())
            keeper = found->second;
    }
    if (!keeper || CNvThread::currentThread() == thread) {
        // Nothing here can wait for this thread: the object goes as the thread ends.
        if (object)
            object->deleteLater();
        {
            std::lock_guard<std::mutex> lock(g_lock);
            g_keepers.erase(thread);
        }
        EndThread(thread, keeper);
        return;
    }
    if (object) {
        CNvWaitObject wait(true, false);
        CNvObject::postEvent(keeper, new CDeleteObjectEvent(object, &wait));
        if (!wait.Wait(5000)) {
            NvError() << "File convert: a thread of an ended engine is still busy after 5 seconds";
            wait.Wait(NV_WAIT_INFINITE);
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (kind >= 0 && kind < NV_CONVERT_THREAD_KIND_COUNT && !g_kept[kind].thread) {
            g_kept[kind] = SKept{thread, keeper};
            return;
        }
        g_keepers.erase(thread);
    }
    EndThread(thread, keeper);
}

int32_t NvKeptConvertThreadCount()
{
    std::lock_guard<std::mutex> lock(g_lock);
    int32_t count = 0;
    for (const SKept& kept : g_kept)
        count += kept.thread ? 1 : 0;
    return count;
}

void NvEndKeptConvertThreads()
{
    SKept kept[NV_CONVERT_THREAD_KIND_COUNT];
    {
        std::lock_guard<std::mutex> lock(g_lock);
        for (int i = 0; i < NV_CONVERT_THREAD_KIND_COUNT; ++i) {
            kept[i] = g_kept[i];
            g_kept[i] = SKept{};
            if (kept[i].thread)
                g_keepers.erase(kept[i].thread);
        }
    }
    for (const SKept& k : kept)
        if (k.thread)
            EndThread(k.thread, k.keeper);
}
