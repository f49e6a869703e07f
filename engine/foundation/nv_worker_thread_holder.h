#pragma once
// CNvWorkerThreadHolder: owns one engine thread and the worker object that lives in it.
//
// Start makes the thread, names it, moves the worker into it (the worker must live in the calling
// thread) and starts it. Stop, and the destructor, end them the one way every part of the engine
// ends a worker: deleteLater on the worker, quit, wait without limit, delete the thread. The worker is
// thereby destroyed on its own thread while that thread finishes, after whatever it was doing.
// Start and Stop belong to the thread that owns the holder; a Stop called on the worker's own thread
// cannot wait for itself and leaves the thread to wind down as it is deleted.

#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_types.h"

#include <cstdint>

// How a holder waits for its thread to finish once it has been asked to quit; must not return
// before the thread has finished. The default is CNvThread::wait without limit. A worker that may
// ask the stopping thread for something while it ends (an offscreen surface of the GUI thread)
// needs a wait that serves such requests.
using NvWorkerThreadWaitFunc = void (*)(CNvThread* thread);

class CNvWorkerThreadHolderBase
{
public:
    CNvWorkerThreadHolderBase(const CNvWorkerThreadHolderBase&) = delete;
    CNvWorkerThreadHolderBase& operator=(const CNvWorkerThreadHolderBase&) = delete;

    // Ends the worker and the thread (see above); nothing when none is held.
    void Stop();

    // The running thread, or null before Start and after Stop.
    CNvThread* Thread() const { return m_thread; }
    explicit operator bool() const { return m_thread != nullptr; }

protected:
    explicit CNvWorkerThreadHolderBase(NvWorkerThreadWaitFunc waitFinished) : m_waitFinished(waitFinished) {}
    ~CNvWorkerThreadHolderBase() { Stop(); }

    // `worker` may be null: the thread then runs for objects moved into it later, and Stop only ends
    // the thread. A holder that holds a thread already stops it first.
    void StartWorker(CNvObject* worker, const CNvString& name, int priority, bool hostEventLoop);
    CNvObject* WorkerObject() const { return m_worker; }

private:
    NvWorkerThreadWaitFunc m_waitFinished;
    CNvThread* m_thread = nullptr;
    CNvObject* m_worker = nullptr;
};

// The holder of a worker of type TWorker (a CNvObject); TWorker need only be declared where the
// holder is declared.
template <typename TWorker = CNvObject> class CNvWorkerThreadHolder final : public CNvWorkerThreadHolderBase
{
public:
    explicit CNvWorkerThreadHolder(NvWorkerThreadWaitFunc waitFinished = nullptr)
        : CNvWorkerThreadHolderBase(waitFinished)
    {
    }

    // Takes ownership of `worker`. `hostEventLoop`: see CNvThread::setHostEventLoopEnabled.
    void Start(TWorker* worker, const CNvString& name, int priority = NV_THREAD_PRIORITY_INHERIT,
               bool hostEventLoop = false)
    {
        StartWorker(worker, name, priority, hostEventLoop);
    }

    // The worker while the thread runs, otherwise null.
    TWorker* Worker() const { return static_cast<TWorker*>(WorkerObject()); }
};
