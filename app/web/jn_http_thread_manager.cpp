#include "app/web/jn_http_thread_manager.h"

#include "app/web/jn_http_synchronization.h"
#include "app/web/jn_http_task_parameter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>

#include <utility>

namespace {

CJNHttpThreadManager* g_manager = nullptr;

// Two tasks that one reply answers: same address, kind, destination and body.
bool sameRequest(const CJNHttpTaskParameter* a, const CJNHttpTaskParameter* b)
{
    return a->url() == b->url() && a->requestType() == b->requestType() && a->downloadPath() == b->downloadPath() &&
           a->postData() == b->postData() && !a->multiPart() && !b->multiPart();
}

// Answers a task in its own thread, after the caller has returned; the task goes after its signal
// (a handler that also deletes it is harmless: pending deletions die with the object).
void answerRefused(CJNHttpTaskParameter* task, const QString& errorText)
{
    CJNHttpTaskResponse* response = task->response();
    response->success = false;
    response->taskName = task->taskName();
    response->requestType = task->requestType();
    response->errorText = errorText;
    QMetaObject::invokeMethod(
        task,
        [task] {
            emit task->signalTaskResponse();
            task->deleteLater();
        },
        Qt::QueuedConnection);
}

} // namespace

CJNHttpTaskWork::~CJNHttpTaskWork()
{
    stop();
    wait();
}

void CJNHttpTaskWork::setTask(CJNHttpTaskParameter* task, const QList<CJNHttpTaskParameter*>& followers)
{
    if (!task)
        return;
    {
        std::lock_guard<std::mutex> lock(m_taskMutex);
        m_task = task;
        m_followers = followers;
        m_busy = true;
    }
    m_taskSet.notify_one();
}

bool CJNHttpTaskWork::isBusy() const
{
    std::lock_guard<std::mutex> lock(m_taskMutex);
    return m_busy;
}

void CJNHttpTaskWork::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_taskMutex);
        m_stopping = true;
    }
    m_taskSet.notify_one();
}

void CJNHttpTaskWork::cancel()
{
    {
        std::lock_guard<std::mutex> lock(m_taskMutex);
        m_stopping = true;
        m_cancelled = true;
        // The exchange waits in its own thread's event loop: the call is carried there.
        if (CJNHTTPSynchronization* exchange = m_exchange)
            QMetaObject::invokeMethod(
                exchange, [exchange] { exchange->cancel(); }, Qt::QueuedConnection);
    }
    m_taskSet.notify_one();
}

void CJNHttpTaskWork::run()
{
    std::unique_lock<std::mutex> lock(m_taskMutex);
    for (;;) {
        // A task handed over before the stop is still answered.
        m_taskSet.wait(lock, [this] { return m_task || m_stopping; });
        if (!m_task)
            return;
        CJNHttpTaskParameter* const task = std::exchange(m_task, nullptr);
        QList<CJNHttpTaskParameter*> followers;
        followers.swap(m_followers);
        lock.unlock();
        runTask(task, followers);
        // What the exchange and its reply left for deferred deletion goes now, outside any event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        lock.lock();
        m_busy = false;
    }
}

void CJNHttpTaskWork::runTask(CJNHttpTaskParameter* task, const QList<CJNHttpTaskParameter*>& followers)
{
    qDebug() << "task thread id:" << QThread::currentThreadId();
    {
        CJNHTTPSynchronization exchange;
        exchange.setTask(task);
        bool cancelled = false;
        {
            std::lock_guard<std::mutex> lock(m_taskMutex);
            cancelled = m_cancelled;
            if (!cancelled)
                m_exchange = &exchange;
        }
        if (cancelled) {
            CJNHttpTaskResponse* response = task->response();
            response->success = false;
            response->taskName = task->taskName();
            response->requestType = task->requestType();
            response->errorText = QStringLiteral("The request was cancelled");
        } else {
            exchange.execute();
            // A cancel that comes after this finds no exchange; one queued before it goes with it.
            std::lock_guard<std::mutex> lock(m_taskMutex);
            m_exchange = nullptr;
        }
    }
    // The followers' responses are filled before any signal goes: a handler may delete its task
    // as soon as it is answered.
    const CJNHttpTaskResponse answer = *task->response();
    for (CJNHttpTaskParameter* follower : followers) {
        CJNHttpTaskResponse* response = follower->response();
        *response = answer;
        response->taskName = follower->taskName();
        response->requestType = follower->requestType();
    }
    emit task->signalTaskResponse();
    for (CJNHttpTaskParameter* follower : followers)
        emit follower->signalTaskResponse();
}

CJNHttpThreadManager* CJNHttpThreadManager::instance()
{
    if (!g_manager)
        g_manager = new CJNHttpThreadManager();
    return g_manager;
}

CJNHttpThreadManager::CJNHttpThreadManager() = default;

CJNHttpThreadManager::~CJNHttpThreadManager()
{
    requestInterruption();
    wait();
    // Each worker answers the task it holds, then its thread ends.
    for (CJNHttpTaskWork* worker : m_workers)
        worker->stop();
    for (CJNHttpTaskWork* worker : m_workers)
        worker->wait();
    // Waiting tasks were handed over for good; nobody else holds them now.
    QList<SQueued> left;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        left.swap(m_queue);
    }
    for (const SQueued& queued : left) {
        delete queued.task;
        qDeleteAll(queued.followers);
    }
    if (g_manager == this)
        g_manager = nullptr;
}

void CJNHttpThreadManager::shutDown()
{
    CJNHttpThreadManager* manager = g_manager;
    if (!manager)
        return;
    manager->requestInterruption();
    manager->wait();
    for (CJNHttpTaskWork* worker : manager->m_workers)
        worker->cancel();
    delete manager;
}

bool CJNHttpThreadManager::isTransfer(const CJNHttpTaskParameter* task)
{
    return task->requestType() == CJNHttpTaskParameter::Download ||
           task->requestType() == CJNHttpTaskParameter::PutFile;
}

void CJNHttpThreadManager::startWorkers()
{
    if (m_workersCreated)
        return;
    m_workersCreated = true;
    for (int i = 0; i < m_workerCount; ++i)
        m_workers.append(new CJNHttpTaskWork(this));
    m_workerTransfers.fill(false, m_workerCount);
}

bool CJNHttpThreadManager::addTask(CJNHttpTaskParameter* task)
{
    if (!task)
        return false;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (SQueued& queued : m_queue) {
        if (sameRequest(queued.task, task)) {
            queued.followers.append(task);
            return true;
        }
    }
    if (m_queue.size() >= kMaxQueued) {
        lock.unlock();
        qDebug() << "web: the request queue is full; request refused";
        answerRefused(task, QStringLiteral("The request queue is full"));
        return false;
    }
    int at = 0;
    while (at < m_queue.size() && m_queue[at].task->priority() >= task->priority())
        ++at;
    m_queue.insert(at, SQueued{task, {}});
    return true;
}

QStringList CJNHttpThreadManager::queuedUrls() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    QStringList urls;
    for (const SQueued& queued : m_queue)
        urls.append(queued.task->url());
    return urls;
}

int CJNHttpThreadManager::queuedCount() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_queue.size();
}

void CJNHttpThreadManager::run()
{
    while (!isInterruptionRequested()) {
        int idle = -1;
        int transfers = 0;
        for (int i = 0; i < m_workers.size(); ++i) {
            if (m_workers[i]->isBusy())
                transfers += m_workerTransfers.value(i) ? 1 : 0;
            else if (idle < 0)
                idle = i;
        }
        if (idle >= 0) {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The first waiting task, or, with every transfer slot taken, the first page query.
            int at = 0;
            if (transfers >= kMaxTransferWorkers) {
                while (at < m_queue.size() && isTransfer(m_queue[at].task))
                    ++at;
            }
            if (at < m_queue.size()) {
                const SQueued next = m_queue.takeAt(at);
                lock.unlock();
                m_workerTransfers[idle] = isTransfer(next.task);
                m_workers[idle]->setTask(next.task, next.followers);
                // Its thread starts with its first task and waits for the next ones from then on.
                if (!m_workers[idle]->isRunning())
                    m_workers[idle]->start(QThread::InheritPriority);
            }
        }
        QThread::msleep(20);
    }
}
