/*
 * Runs queued tasks on a fixed set of worker threads and lets holders of a task wait for its
 * result. Start queues a task with an added reference; a worker pops it, runs it outside the pool
 * mutex, publishes the result through Finished and drops the reference. The mutex guards the queue
 * and the workers' stop flags, while two conditions signal new work and completed tasks. The
 * destructor lets the queue drain, then stops and joins the workers one by one.
 */
#include "engine/foundation/nv_thread_pool.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_thread.h"

// ---------------------------------------------------------------------------------------------------

CNvRunnable::CNvRunnable() : m_done(true, false) {}

CNvRunnable::~CNvRunnable() = default;

bool CNvRunnable::WaitForDone(uint32_t ms, int32_t* result)
{
    // On a time-out *result is left untouched.
    if (!m_done.Wait(ms))
        return false;
    if (result)
        *result = m_result;
    return true;
}

void CNvRunnable::Finished(int32_t result)
{
    m_result = result; // published by the wait object's mutex before any waiter reads it
    m_done.Set();
}

CNvSimpleRunnable::CNvSimpleRunnable(Function function, void* userData)
    : m_function(std::move(function)), m_userData(userData)
{
}

int32_t CNvSimpleRunnable::Run()
{
    if (!m_function) {
        NvWarning() << "Runnable: function is missing!";
        return -1;
    }
    return m_function(m_userData);
}

// ---------------------------------------------------------------------------------------------------

class CNvThreadPoolWorker : public CNvThread
{
public:
    CNvThreadPoolWorker(CNvThreadPool* pool, int) : m_pool(pool) {}
    bool m_stop = false; // guarded by the pool mutex

protected:
    void run() override
    {
        // The lock is given up only while a task runs or is released and inside the wait itself,
        // so a Start between the queue check and the wait cannot be missed.
        std::unique_lock<std::mutex> lock(m_pool->m_mutex);
        while (!m_stop) {
            while (!m_pool->m_queue.empty() && !m_stop) {
                CNvRunnable* task = m_pool->m_queue.front(); // the queue's reference becomes ours
                m_pool->m_queue.pop_front();
                lock.unlock();
                task->Finished(task->Run());
                lock.lock();
                m_pool->m_taskDone.notify_all();
                lock.unlock();
                // This reference kept the task alive through Finished even if a woken waiter
                // dropped its own. Releasing may run the task's destructor, so the mutex is not
                // held.
                task->Release();
                lock.lock();
            }
            if (m_stop)
                break;
            m_pool->m_workAvailable.wait(lock);
        }
    }

private:
    CNvThreadPool* m_pool;
};

CNvThreadPool::CNvThreadPool(int workerCount, const CNvString& name)
{
    Init(workerCount, name);
}

CNvThreadPool::CNvThreadPool(const CNvString& name, int workerCount)
{
    Init(workerCount, name);
}

void CNvThreadPool::Init(int workerCount, const CNvString& name)
{
    m_name = name.isEmpty() ? CNvString("PoolThread") : name;
    const int count = std::max(workerCount, 1);
    m_workers.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        CNvThreadPoolWorker* worker = new CNvThreadPoolWorker(this, i);
        worker->setObjectName(m_name + QLatin1Char('-') + CNvString::number(i));
        worker->start(NV_THREAD_PRIORITY_INHERIT);
        // A worker whose thread could not be created (already logged) would never take a task.
        if (worker->isRunning())
            m_workers.push_back(worker);
        else
            delete worker;
    }
    if (m_workers.empty())
        NvError() << "Thread pool " << m_name << " has no worker: its tasks run on the calling thread";
}

CNvThreadPool::~CNvThreadPool()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // An empty queue means the last task was taken, not that it has finished; the wait on each
        // worker below covers a task still running.
        m_taskDone.wait(lock, [this] { return m_queue.empty(); });
    }
    for (CNvThreadPoolWorker* worker : m_workers) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            worker->m_stop = true;
            // All idle workers share this condition, so notify_one could wake one whose stop flag
            // is still false.
            m_workAvailable.notify_all();
        }
        worker->wait(NV_WAIT_INFINITE);
        delete worker;
    }
}

void CNvThreadPool::Start(CNvRunnable* task)
{
    if (!task)
        return;
    if (m_workers.empty()) {
        // No reference is added here: the caller's own must last until the task has run.
        task->Finished(task->Run());
        return;
    }
    task->AddRef();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(task);
    m_workAvailable.notify_all();
}
