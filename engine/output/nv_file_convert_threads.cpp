#include "engine/output/nv_file_convert_threads.h"

#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/foundation/nv_worker_thread_holder.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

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

using CKeptThread = CNvWorkerThreadHolder<CThreadKeeper>;

std::mutex g_lock;
CNvThread* g_kept[NV_CONVERT_THREAD_KIND_COUNT] = {};
// Every thread made here, kept or in use, with its keeper; ending a holder ends its thread. Never
// destroyed: threads still kept when the program exits are not ended during static destruction.
std::map<CNvThread*, std::unique_ptr<CKeptThread>>& g_threads =
    *new std::map<CNvThread*, std::unique_ptr<CKeptThread>>;

// Takes the thread's holder out of the registry; null for a thread not made here.
std::unique_ptr<CKeptThread> Unregister(CNvThread* thread)
{
    std::lock_guard<std::mutex> lock(g_lock);
    auto found = g_threads.find(thread);
    if (found == g_threads.end())
        return nullptr;
    std::unique_ptr<CKeptThread> holder = std::move(found->second);
    g_threads.erase(found);
    return holder;
}

} // namespace

CNvThread* NvTakeConvertThread(ENvConvertThreadKind kind, CNvObject* object, const CNvString& name,
                               int priority)
{
    CNvThread* thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (kind >= 0 && kind < NV_CONVERT_THREAD_KIND_COUNT)
            thread = std::exchange(g_kept[kind], nullptr);
    }
    if (!thread) {
        auto holder = std::make_unique<CKeptThread>();
        holder->Start(new CThreadKeeper(), name, priority);
        thread = holder->Thread();
        std::lock_guard<std::mutex> lock(g_lock);
        g_threads[thread] = std::move(holder);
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
        auto found = g_threads.find(thread);
        if (found != g_threads.end())
            keeper = found->second->Worker();
    }
    if (!keeper) {
        NvError() << "File convert: a thread that was not taken from the kept threads was returned";
        return;
    }
    if (CNvThread::currentThread() == thread) {
        // Nothing here can wait for this thread: the object goes as the thread ends.
        if (object)
            object->deleteLater();
        Unregister(thread).reset();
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
        if (kind >= 0 && kind < NV_CONVERT_THREAD_KIND_COUNT && !g_kept[kind]) {
            g_kept[kind] = thread;
            return;
        }
    }
    Unregister(thread).reset();
}

int32_t NvKeptConvertThreadCount()
{
    std::lock_guard<std::mutex> lock(g_lock);
    int32_t count = 0;
    for (CNvThread* kept : g_kept)
        count += kept ? 1 : 0;
    return count;
}

void NvEndKeptConvertThreads()
{
    std::vector<std::unique_ptr<CKeptThread>> ending;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        for (CNvThread*& kept : g_kept) {
            if (!kept)
                continue;
            auto found = g_threads.find(kept);
            if (found != g_threads.end()) {
                ending.push_back(std::move(found->second));
                g_threads.erase(found);
            }
            kept = nullptr;
        }
    }
    // Ended outside the lock, in the order of their kinds.
    for (std::unique_ptr<CKeptThread>& holder : ending)
        holder.reset();
}
