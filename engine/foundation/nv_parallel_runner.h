#pragma once
// Fork-join runner: Run calls one job on every worker at once, each with its own index, and returns
// when all have finished it. Host-side effect work is split into bands this way, so a Run is on the
// per-frame path and costs one wake-up and one join.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

using NvParallelJob = void (*)(void* userData, int workerIndex, int workerCount);

class CNvParallelRunnerTaskThread;

class CNvParallelRunner
{
public:
    CNvParallelRunner();
    ~CNvParallelRunner();

    CNvParallelRunner(const CNvParallelRunner&) = delete;
    CNvParallelRunner& operator=(const CNvParallelRunner&) = delete;

    // Starts max(workerCount, 1) workers with the stack size (bytes, 0 = system default) and
    // priority. false when already started, or when a worker cannot be created (none is then left
    // running). A stopped runner can be started again.
    bool Startup(int workerCount, uint32_t stackSize, int priority);
    // Runs the job on every worker and returns after the last one has finished it. false (and the
    // job is not called) when the runner is not started.
    bool Run(NvParallelJob job, void* userData);
    int WorkerCount() const;
    // Ends and joins the workers; Startup may be called again afterwards.
    void Stop();
    void Shutdown();

private:
    // Wakes the workers to leave, joins and deletes them; called with the run mutex held.
    void EndWorkers();
    friend class CNvParallelRunnerTaskThread;

    struct SNvWorker
    {
        CNvParallelRunnerTaskThread* thread;
        bool go;
    };

    std::mutex m_runMutex; // one Run (and Startup/Stop) at a time
    mutable std::mutex m_mutex;
    std::condition_variable m_goCond;
    std::condition_variable m_doneCond;
    bool m_started = false;
    bool m_stop = false;
    std::vector<SNvWorker> m_workers;
    int32_t m_pending = 0;
    NvParallelJob m_job = nullptr;
    void* m_userData = nullptr;
};
