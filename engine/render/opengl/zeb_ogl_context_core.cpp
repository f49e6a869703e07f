#include "engine/render/opengl/zeb_ogl_context_core.h"

#include "engine/render/opengl/zeb_ogl_context.h"

CZebOglContextCore::CZebOglContextCore() : m_programs(ZebOglNewProgramRegistry())
{
}

CZebOglContextCore::~CZebOglContextCore()
{
    ZebOglDeleteProgramRegistry(m_programs);
    if (m_shareGroup)
        m_shareGroup->Release();
}

void CZebOglContextCore::JoinShareGroup(QOpenGLContext* context)
{
    CZebOglShareGroup* group = CZebOglShareGroup::Acquire(context);
    if (m_shareGroup)
        m_shareGroup->Release();
    m_shareGroup = group;
}

bool CZebOglContextCore::SharesObjectsWith(const CZebContextCore* other) const
{
    if (other == this)
        return true;
    auto* ogl = dynamic_cast<const CZebOglContextCore*>(other);
    return ogl && m_shareGroup && ogl->m_shareGroup == m_shareGroup && m_shareGroup->IsAlive();
}

SZebOglReleaseSite CZebOglContextCore::ReleaseSite() const
{
    SZebOglReleaseSite site;
    CZebContext* context = Context();
    if (!context)
        return site; // gone: the share group takes the names, and nobody is to blame
    if (!IsOwnerThread()) {
        site.wrongThread = true;
        return site;
    }
    // The owner thread: the context cannot be destroyed while this thread is here.
    site.owner = static_cast<CZebOglContext*>(context);
    site.deleteNow = site.owner->IsGLContextCurrent();
    return site;
}

void CZebOglContextCore::DeferDeletion(EZebOglDeferredKind kind, uintptr_t name)
{
    if (!name)
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_context.load(std::memory_order_relaxed)) {
            m_deferred.emplace_back(kind, name);
            return;
        }
    }
    // Checked and queued under the lock the detach takes: a name is either in the owner's queue
    // when it detaches (and handed over) or goes to the share group here. None is lost.
    if (m_shareGroup)
        m_shareGroup->Defer(kind, name);
}

void CZebOglContextCore::TakeDeferred(std::vector<SZebOglDeferredName>& names)
{
    std::lock_guard<std::mutex> lock(m_lock);
    names.insert(names.end(), m_deferred.begin(), m_deferred.end());
    m_deferred.clear();
}

size_t CZebOglContextCore::DeferredCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_deferred.size();
}

void CZebOglContextCore::Detach()
{
    CZebContextCore::Detach();
    // From now on names go straight to the share group; what the owner had queued follows them.
    std::vector<SZebOglDeferredName> pending;
    TakeDeferred(pending);
    if (m_shareGroup)
        m_shareGroup->DeferAll(std::move(pending));
}
