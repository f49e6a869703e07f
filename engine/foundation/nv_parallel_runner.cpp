/*
 * Runs one job at a time on a fixed set of worker threads and waits for all of them. Run publishes
 * the job and the go flags under m_mutex; each worker clears its flag, runs the job unlocked and
 * counts m_pending down, and the one that reaches 0 wakes Run. m_runMutex is taken before m_mutex
 * and held through a whole Startup, Run or Stop, so the worker list cannot change during a Run.
 */
#include "engine/foundation/nv_parallel_runner.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"

class CNvParallelRunnerTaskThread : public CNvThread
{
public:
    CNvParallelRunnerTaskThread(CNvParallelRunner* runner, int index, int count)
        : m_runner(runner), m_index(index), m_count(count)
    {
    }

protected:
    void run() override
    {
        CNvParallelRunner* r = m_runner;
        for (;;) {
            NvParallelJob job;
            void* userData;
            {
                std::unique_lock<std::mutex> lock(r->m_mutex);
                CNvParallelRunner::SNvWorker& self = r->m_workers[static_cast<size_t>(m_index)];
                // The flag is tested under the lock, so a worker that arrives after the notify
                // still sees its work, and a stray wake-up does nothing.
                r->m_goCond.wait(lock, [&] { return self.go || r->m_stop; });
                if (r->m_stop)
                    return;
                // Cleared before the job runs, so one Run gives each worker one call.
                self.go = false;
                job = r->m_job;
                userData = r->m_userData;
            }
            if (job)
                job(userData, m_index, m_count);
            bool last = false;
            {
                std::lock_guard<std::mutex> lock(r->m_mutex);
                if (r->m_pending > 0 && --r->m_pending == 0)
                    last = true;
            }
            if (last)
                r->m_doneCond.notify_all();
        }
    }

private:
    CNvParallelRunner* m_runner;
    int m_index;
    int m_count;
};

CNvParallelRunner::CNvParallelRunner() = default;

CNvParallelRunner::~CNvParallelRunner()
{
    // The workers hold a raw pointer to this runner, so they are joined before its members go.
    Shutdown();
}

bool CNvParallelRunner::Startup(int workerCount, uint32_t stackSize, int priority)
{
    std::lock_guard<std::mutex> runLock(m_runMutex);
    const int count = std::max(workerCount, 1);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_started)
            return false;
        m_stop = false;
        m_pending = 0;
        m_workers.clear();
        for (int i = 0; i < count; ++i) {
            CNvParallelRunnerTaskThread* thread = new CNvParallelRunnerTaskThread(this, i, count);
            thread->setObjectName(CNvString("ParallelRunner-") + CNvString::number(i));
            thread->setStackSize(stackSize);
            m_workers.push_back(SNvWorker{thread, false});
        }
    }
    bool allStarted = true;
    for (SNvWorker& worker : m_workers) {
        worker.thread->start(priority);
        allStarted = allStarted && worker.thread->isRunning();
    }
    if (!allStarted) {
        // Every Run waits for all workers: with one missing it would never return. End the ones
        // that did start and report the failure.
        EndWorkers();
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_started = true;
    return true;
}

bool CNvParallelRunner::Run(NvParallelJob job, void* userData)
{
    std::lock_guard<std::mutex> runLock(m_runMutex);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_started) {
        lock.unlock();
        NvWarning() << "CNvParallelRunner::Run: the runner is not started";
        return false;
    }
    m_job = job;
    m_userData = userData;
    // Set together with the flags under one lock; a worker finishing before the count was set
    // would not be counted, and Run would wait forever.
    m_pending = static_cast<int32_t>(m_workers.size());
    for (SNvWorker& worker : m_workers)
        worker.go = true;
    // Woken after the unlock, the workers do not run straight into the mutex held here.
    lock.unlock();
    m_goCond.notify_all();
    lock.lock();
    // A last worker that finishes before this wait is not missed, because the count is tested
    // first.
    m_doneCond.wait(lock, [this] { return m_pending == 0; });
    m_job = nullptr;
    m_userData = nullptr;
    return true;
}

int CNvParallelRunner::WorkerCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // 0 while stopped, because EndWorkers empties the list.
    return static_cast<int>(m_workers.size());
}

void CNvParallelRunner::Stop()
{
    std::lock_guard<std::mutex> runLock(m_runMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Makes a repeated Stop, or the destructor after one, do nothing.
        if (!m_started)
            return;
    }
    EndWorkers();
}

void CNvParallelRunner::EndWorkers()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_goCond.notify_all();
    }
    // Joined without m_mutex: a leaving worker needs it to see m_stop, so holding it here would
    // block both for good.
    for (SNvWorker& worker : m_workers) {
        worker.thread->wait(NV_WAIT_INFINITE);
        delete worker.thread;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_workers.clear();
    m_started = false;
    // Cleared only once every worker is gone, so a later Startup gets workers that wait for work
    // instead of leaving at once (which would leave Run waiting for them forever).
    m_stop = false;
}

void CNvParallelRunner::Shutdown()
{
    Stop();
}
