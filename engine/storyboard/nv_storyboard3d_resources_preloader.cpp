#include "engine/storyboard/nv_storyboard3d_resources_preloader.h"

#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/storyboard/nv_storyboard3d_effect_context.h"

namespace {

constexpr uint16_t kPreloadEvent = 1001;

} // namespace

// Lives in the preloader thread; a posted 1001 makes it drain the queue.
class CNvStoryboard3DPreloaderWorker : public CNvObject
{
public:
    explicit CNvStoryboard3DPreloaderWorker(CNvStoryboard3DResourcesPreloader* owner) : m_owner(owner) {}

protected:
    void customEvent(CNvEvent* event) override
    {
        if (event->type() == kPreloadEvent)
            m_owner->Drain();
    }

private:
    CNvStoryboard3DResourcesPreloader* m_owner;
};

CNvStoryboard3DResourcesPreloader::CNvStoryboard3DResourcesPreloader() = default;

CNvStoryboard3DResourcesPreloader::~CNvStoryboard3DResourcesPreloader()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_worker.Stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    // A context still queued would keep a link to this preloader: unlink it and let it queue itself
    // again elsewhere.
    for (SEntry& entry : m_queue) {
        entry.context->m_preloader.store(nullptr);
        entry.context->m_preloadState.store(NV_SB3D_PRELOAD_NONE);
    }
    m_queue.clear();
    if (m_current) {
        m_current->m_preloader.store(nullptr);
        m_current.Reset();
    }
}

void CNvStoryboard3DResourcesPreloader::Enqueue(CNvStoryboard3DEffectContext* context)
{
    if (!context)
        return;
    if (!m_worker)
        m_worker.Start(new CNvStoryboard3DPreloaderWorker(this), QStringLiteral("sb3d preloader"));
    if (context->m_preloadState.load() != NV_SB3D_PRELOAD_NONE)
        return;
    // Always the preloader the context is queued in now: a link to one that queued it before (and
    // may be gone) must not serve a later cancel.
    context->m_preloader.store(this);
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        wasEmpty = m_queue.empty();
        m_queue.push_back(SEntry{CNvComPtr<CNvStoryboard3DEffectContext>(context), context->ResourcePrefix()});
        context->m_preloadState.exchange(NV_SB3D_PRELOAD_QUEUED);
    }
    if (wasEmpty)
        CNvObject::postEvent(m_worker.Worker(), new CNvEvent(kPreloadEvent));
}

bool CNvStoryboard3DResourcesPreloader::IsCurrent(const CNvStoryboard3DEffectContext* context)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current.Get() == context;
}

bool CNvStoryboard3DResourcesPreloader::RemoveQueued(CNvStoryboard3DEffectContext* context, bool* running)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    *running = m_current.Get() == context;
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->context.Get() == context) {
            context->m_preloadState.store(NV_SB3D_PRELOAD_NONE);
            m_queue.erase(it);
            return true;
        }
    }
    return false;
}

void CNvStoryboard3DResourcesPreloader::Drain()
{
    for (;;) {
        SEntry entry;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_queue.empty() || m_stopping)
                return;
            entry = std::move(m_queue.front());
            m_queue.pop_front();
            m_current = entry.context;
            entry.context->m_preloadDone->Reset();
        }
        if (m_hook)
            m_hook(entry.context.Get());
        entry.context->Preload(entry.prefix);
        entry.context->m_preloadState.exchange(NV_SB3D_PRELOAD_DONE);
        {
            // The done event is set under the mutex, after the context stopped being current, so a
            // cancel that saw it running and waits is released only once the worker let go of it.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_current.Reset();
            entry.context->m_preloadDone->Set();
        }
    }
}
