#pragma once
// A named pool of worker threads running reference-counted tasks in the order they were queued
// ("DecodePool", "Glyph Mask Generator"). Workers are named "<name>-<index>"; the destructor runs
// every queued task before it stops the workers.

#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_types.h"
#include "engine/foundation/nv_wait_object.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class CNvRunnable : public CNvRefCountedObjBase
{
public:
    CNvRunnable();

    virtual int32_t Run() = 0;

    // Waits until the task has run (0 polls, NV_WAIT_INFINITE waits without limit); then gives its
    // result through result (when given) and returns true, as often as asked.
    bool WaitForDone(uint32_t ms, int32_t* result = nullptr);

protected:
    ~CNvRunnable() override;

private:
    friend class CNvThreadPoolWorker;
    friend class CNvThreadPool;
    void Finished(int32_t result);

    CNvWaitObject m_done; // manual reset: stays signalled once the task has run
    int32_t m_result = 0;
};

// A task made of a callable and the user data it is called with.
class CNvSimpleRunnable : public CNvRunnable
{
public:
    using Function = std::function<int32_t(void*)>;
    CNvSimpleRunnable(Function function, void* userData);

    // Calls the callable with the user data; -1 with a warning when there is none.
    int32_t Run() override;

private:
    Function m_function;
    void* m_userData;
};

class CNvThreadPoolWorker;

class CNvThreadPool
{
public:
    // At least one worker; an empty name gives "PoolThread".
    CNvThreadPool(int workerCount, const CNvString& name);
    CNvThreadPool(const CNvString& name, int workerCount);
    ~CNvThreadPool();

    CNvThreadPool(const CNvThreadPool&) = delete;
    CNvThreadPool& operator=(const CNvThreadPool&) = delete;

    // Queues the task with a reference of the pool's own; a null task is ignored. A pool none of
    // whose workers could be created runs the task on the calling thread instead.
    void Start(CNvRunnable* task);

    int WorkerCount() const { return static_cast<int>(m_workers.size()); }
    CNvString Name() const { return m_name; }

private:
    friend class CNvThreadPoolWorker;
    void Init(int workerCount, const CNvString& name);

    CNvString m_name;
    std::vector<CNvThreadPoolWorker*> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_workAvailable;
    std::condition_variable m_taskDone;
    std::deque<CNvRunnable*> m_queue;
};
