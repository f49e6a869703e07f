#include "engine/foundation/nv_worker_thread_holder.h"

#include "engine/foundation/nv_wait_object.h"

void CNvWorkerThreadHolderBase::StartWorker(CNvObject* worker, const CNvString& name, int priority,
                                            bool hostEventLoop)
{
    Stop();
    m_thread = new CNvThread();
    m_thread->setObjectName(name);
    if (hostEventLoop)
        m_thread->setHostEventLoopEnabled(true);
    m_worker = worker;
    // Moved before the thread runs: nothing posted to the worker can be delivered on the wrong thread.
    if (m_worker)
        m_worker->moveToThread(m_thread);
    m_thread->start(priority);
}

void CNvWorkerThreadHolderBase::Stop()
{
    if (!m_thread)
        return;
    if (m_worker)
        m_worker->deleteLater();
    m_thread->quit();
    if (m_waitFinished)
        m_waitFinished(m_thread);
    else
        m_thread->wait(NV_WAIT_INFINITE);
    // Both stay readable until the thread has gone, as code of the ending worker may look at them.
    delete m_thread;
    m_thread = nullptr;
    m_worker = nullptr;
}
