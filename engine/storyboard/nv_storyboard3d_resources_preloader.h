#pragma once
// The background decoder of one "storyboard3d" effect object: real-time contexts queue themselves
// and the "sb3d preloader" thread decodes their scene images one context after another. Each queue
// entry holds a reference on its context and a copy of the resource prefix taken when it was queued,
// so the thread never reads what the render thread goes on writing.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_types.h"
#include "engine/foundation/nv_worker_thread_holder.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class CNvStoryboard3DEffectContext;
class CNvStoryboard3DPreloaderWorker;

class CNvStoryboard3DResourcesPreloader
{
public:
    CNvStoryboard3DResourcesPreloader();
    // Stops and joins the thread; contexts still queued are unlinked and back at state 0.
    ~CNvStoryboard3DResourcesPreloader();
    CNvStoryboard3DResourcesPreloader(const CNvStoryboard3DResourcesPreloader&) = delete;
    CNvStoryboard3DResourcesPreloader& operator=(const CNvStoryboard3DResourcesPreloader&) = delete;

    void Enqueue(CNvStoryboard3DEffectContext* context);

    // For the context's cancel: true when it was taken out of the queue; *running tells whether it is
    // the context being preloaded.
    bool RemoveQueued(CNvStoryboard3DEffectContext* context, bool* running);

    // For the tests: whether the context is the one being preloaded now.
    bool IsCurrent(const CNvStoryboard3DEffectContext* context);
    bool HasThread() const { return bool(m_worker); }
    // Runs on the preloader thread before each context's preload, so that a test can hold a preload
    // while it queues, cancels and shuts down around it. Set before the first Enqueue.
    void SetPreloadHookForTests(std::function<void(CNvStoryboard3DEffectContext*)> hook) { m_hook = std::move(hook); }
    CNvThread* Thread() const { return m_worker.Thread(); }

private:
    friend class CNvStoryboard3DPreloaderWorker;
    struct SEntry
    {
        CNvComPtr<CNvStoryboard3DEffectContext> context;
        CNvString prefix;
    };
    // Worker thread: preloads queued contexts until the queue is empty.
    void Drain();

    CNvWorkerThreadHolder<CNvStoryboard3DPreloaderWorker> m_worker; // the "sb3d preloader" thread
    std::mutex m_mutex;
    std::deque<SEntry> m_queue;
    CNvComPtr<CNvStoryboard3DEffectContext> m_current;
    std::function<void(CNvStoryboard3DEffectContext*)> m_hook;
    // Set at shutdown: the worker starts no further preload.
    bool m_stopping = false;
};
