#include "engine/foundation/nv_thread.h"

#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_thread_private.h"
#include "engine/foundation/nv_thread_storage.h"
#include "engine/foundation/nv_wait_object.h"

#include <QEventLoop>
#include <chrono>
#include <memory>

namespace {
thread_local CNvThreadData* t_currentThreadData = nullptr;
constexpr int64_t kMaxSingleWaitMs = 864000000;

// The part of finishing that needs only the thread's data.
void WindDown(CNvThreadData* data)
{
    // Objects whose deleteLater is still queued are destroyed here, on their own thread.
    CNvObject::sendPostedEvents(nullptr, NV_EVENT_DEFERRED_DELETE, data);
    if (!data->storage.empty())
        CNvThreadStorage::finish(data->storage);
}
} // namespace

// ---------------------------------------------------------------------------------------------------

CNvThreadData* CNvThreadData::current(bool create)
{
    CNvThreadData* data = t_currentThreadData;
    if (data || !create)
        return data;

    // A thread the engine did not start touches it for the first time: give it data and an adopted
    // thread object. The adopted object's own reference keeps the data; the creation reference is
    // dropped once the object holds its own.
    data = new CNvThreadData;
    data->adopted = true;
    data->threadId.store(NvCurrentThreadId(), std::memory_order_relaxed);
    t_currentThreadData = data;
    CNvAdoptedThread* thread = new CNvAdoptedThread(data);
    data->threadObject.store(thread, std::memory_order_release);
    data->deref();
    NvPosixWatchAdoptedThread(data);
    return data;
}

// ---------------------------------------------------------------------------------------------------

CNvThreadPrivate::CNvThreadPrivate() : data(new CNvThreadData), adopted(false) {}

CNvThreadPrivate::CNvThreadPrivate(CNvThreadData* adoptedData) : data(adoptedData), adopted(true)
{
    running = true;
}

CNvThreadPrivate::~CNvThreadPrivate() = default;

bool CNvThreadPrivate::finish()
{
    CNvThreadData* const threadData = data; // this part may be destroyed while the thread winds down
    {
        std::lock_guard<std::mutex> lock(threadData->loopMutex);
        inFinish = true;
        priority = NV_THREAD_PRIORITY_INHERIT;
    }
    WindDown(threadData);
    std::lock_guard<std::mutex> lock(threadData->loopMutex);
    if (!threadData->threadObject.load(std::memory_order_relaxed))
        return false; // a deferred delete above destroyed the thread object
    running = false;
    finished = true;
    inFinish = false;
    // Read before waiters are woken: once they are, an owner may destroy the object.
    const bool deleteSelf = deleteWhenFinished;
    deleteWhenFinished = false;
    doneCond.notify_all();
    return deleteSelf;
}

void NvThreadEntry(SNvThreadStart* startInfo)
{
    std::unique_ptr<SNvThreadStart> start(startInfo);
    CNvThread* thread = start->thread;
    CNvThreadPrivate* d = CNvThreadPrivate::get(thread);
    // The running thread holds its data itself: the thread object may be destroyed on this thread
    // while its loop runs, and the thread must still wind down on the data.
    CNvThreadData* data = d->data;
    data->ref();
    t_currentThreadData = data;
    data->threadId.store(NvCurrentThreadId(), std::memory_order_relaxed);
    if (!start->name.isEmpty())
        NvPosixSetCurrentThreadName(start->name);
    NvPosixApplyCurrentThreadPriority(start->priority);

    thread->run();
    if (!data->threadObject.load(std::memory_order_acquire)) {
        WindDown(data); // the object was destroyed on this thread while it ran
    } else if (d->finish()) {
        {
            // Nobody else may delete it now; those still leaving wait() go first.
            std::unique_lock<std::mutex> lock(data->loopMutex);
            d->doneCond.wait(lock, [d] { return d->waiters == 0; });
        }
        delete thread;
    }
    t_currentThreadData = nullptr;
    data->deref();
}

void NvFinishAdoptedThread(CNvThreadData* data)
{
    t_currentThreadData = data;
    CNvThread* thread = data->threadObject.load(std::memory_order_acquire);
    if (!thread) {
        t_currentThreadData = nullptr;
        return;
    }
    CNvThreadPrivate* d = CNvThreadPrivate::get(thread);
    d->finish();
    {
        std::unique_lock<std::mutex> lock(data->loopMutex);
        d->doneCond.wait(lock, [d] { return d->waiters == 0; });
    }
    // The adopted thread object goes with its thread; objects still living in the data keep it.
    t_currentThreadData = nullptr;
    delete thread;
}

// ---------------------------------------------------------------------------------------------------

CNvThread::CNvThread() : CNvObject(*new CNvThreadPrivate)
{
    CNvThreadPrivate::get(this)->data->threadObject.store(this, std::memory_order_release);
}

CNvThread::CNvThread(CNvThreadPrivate& dd) : CNvObject(dd) {}

CNvThread::~CNvThread()
{
    CNvThreadPrivate* d = CNvThreadPrivate::get(this);
    CNvThreadData* data = d->data;
    const bool self = CNvThreadData::current(false) == data;

    std::unique_lock<std::mutex> lock(data->loopMutex);
    if (d->inFinish && !self) {
        lock.unlock();
        wait();
        lock.lock();
    }
    if (d->running && !d->finished && !d->adopted) {
        NvError() << "CNvThread: Destroyed while thread is still running";
        if (self) {
            // Destroyed from inside its own loop: the loop returns at its next check and the thread
            // winds down on its data, which it holds itself.
            data->exited = true;
        } else {
            // Ending it is the only way not to leave the thread running on freed memory.
            data->exited = true;
            data->loopCond.notify_all();
            lock.unlock();
            wait();
            lock.lock();
        }
    }
    const bool hadHandle = d->hasHandle;
    const pthread_t handle = d->handle;
    d->hasHandle = false;
    data->threadObject.store(nullptr, std::memory_order_release);
    lock.unlock();

    if (hadHandle) {
        if (self)
            pthread_detach(handle);
        else
            pthread_join(handle, nullptr);
    }
    if (!d->adopted)
        data->deref();
}

bool CNvThread::event(CNvEvent* event)
{
    if (event->type() == NV_EVENT_DEFERRED_DELETE) {
        CNvThreadPrivate* d = CNvThreadPrivate::get(this);
        if (!d->adopted && CNvThreadData::current(false) == d->data) {
            // Deleting now would leave the loop that delivers this event, and the thread's finishing,
            // running on a destroyed object: quit, and delete once the thread has finished.
            std::lock_guard<std::mutex> lock(d->data->loopMutex);
            if (d->running && !d->finished) {
                d->deleteWhenFinished = true;
                d->data->exited = true;
                d->returnCode = 0;
                return true;
            }
        }
    }
    return CNvObject::event(event);
}

void CNvThread::start(int priority)
{
    CNvThreadPrivate* d = CNvThreadPrivate::get(this);
    if (d->adopted)
        return;
    std::unique_lock<std::mutex> lock(d->data->loopMutex);
    if (d->inFinish) {
        lock.unlock();
        wait();
        lock.lock();
    }
    if (d->running)
        return;
    if (d->hasHandle) {
        // The previous run has finished; collect its operating-system thread.
        pthread_join(d->handle, nullptr);
        d->hasHandle = false;
    }
    d->running = true;
    d->finished = false;
    d->data->exited = false;
    d->returnCode = 0;
    d->priority = (priority >= NV_THREAD_PRIORITY_IDLE && priority < NV_THREAD_PRIORITY_INHERIT)
                      ? priority
                      : NV_THREAD_PRIORITY_INHERIT;

    SNvThreadStart* startInfo = new SNvThreadStart{this, d->priority, objectName().toUtf8()};
    if (!NvPosixCreateThread(startInfo, d->stackSize, &d->handle)) {
        delete startInfo;
        NvError() << "CNvThread::start: Failed to create thread";
        d->running = false;
        d->finished = true;
        d->priority = NV_THREAD_PRIORITY_INHERIT;
        return;
    }
    d->hasHandle = true;
}

void CNvThread::run()
{
    CNvThreadPrivate* d = CNvThreadPrivate::get(this);
    CNvThreadData* data = d->data;

    bool hostLoopWanted;
    {
        std::lock_guard<std::mutex> lock(data->loopMutex);
        hostLoopWanted = d->hostEventLoop;
    }
    std::unique_ptr<QEventLoop> hostLoop;
    if (hostLoopWanted)
        hostLoop.reset(new QEventLoop);

    if (data->inLoop) {
        NvWarningF("CNvThreadData::exec: instance %p has already called exec()", static_cast<void*>(data));
        return;
    }

    bool enter;
    {
        std::lock_guard<std::mutex> lock(data->loopMutex);
        enter = !data->exited;
        if (enter)
            data->inLoop = true;
    }
    if (enter) {
        try {
            data->exec();
        } catch (...) {
            NvWarning()
                << "We have caught an exception thrown from an event handler.\nThrowing exceptions from an "
                   "event handler is not supported.\nYou must not let any exception whatsoever propagate "
                   "through our code.\n";
            std::lock_guard<std::mutex> lock(data->loopMutex);
            data->inLoop = false;
            data->exited = false;
            throw;
        }
    }
    std::lock_guard<std::mutex> lock(data->loopMutex);
    data->inLoop = false;
    data->exited = false;
}

void CNvThread::quit()
{
    CNvThreadPrivate* d = CNvThreadPrivate::get(this);
    std::lock_guard<std::mutex> lock(d->data->loopMutex);
    d->data->exited = true;
    d->returnCode = 0;
    d->data->loopCond.notify_all();
}

bool CNvThread::wait(uint32_t ms)
{
    CNvThreadPrivate* d = CNvThreadPrivate::get(this);
    if (CNvThreadData::current(false) == d->data) {
        NvWarning() << "CNvThread::wait: Thread tried to wait on itself";
        return false;
    }
    std::unique_lock<std::mutex> lock(d->data->loopMutex);
    auto done = [d] { return d->finished || !d->running; };
    if (done())
        return true;
    if (ms == 0)
        return false;

    ++d->waiters;
    if (ms == NV_WAIT_INFINITE) {
        d->doneCond.wait(lock, done);
    } else {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            const Clock::time_point now = Clock::now();
            if (now >= deadline)
                break;
            d->doneCond.wait_until(lock,
                                   std::min(deadline, now + std::chrono::milliseconds(kMaxSingleWaitMs)));
        }
    }
    --d->waiters;
    if (d->waiters == 0)
        d->doneCond.notify_all();
    return done();
}

void CNvThread::setStackSize(uint32_t bytes)
{
    CNvThreadPrivate* d = CNvThreadPrivate::get(this);
    std::lock_guard<std::mutex> lock(d->data->loopMutex);
    if (d->running && !d->finished)
        NvError() << "CNvThread: cannot change stack size while the thread is running!";
    d->stackSize = bytes;
}

uint32_t CNvThread::stackSize() const
{
    CNvThreadPrivate* d = CNvThreadPrivate::get(const_cast<CNvThread*>(this));
    std::lock_guard<std::mutex> lock(d->data->loopMutex);
    return d->stackSize;
}

void CNvThread::setHostEventLoopEnabled(bool enabled)
{
    CNvThreadPrivate* d = CNvThreadPrivate::get(this);
    std::lock_guard<std::mutex> lock(d->data->loopMutex);
    d->hostEventLoop = enabled;
}

bool CNvThread::isRunning() const
{
    CNvThreadPrivate* d = CNvThreadPrivate::get(const_cast<CNvThread*>(this));
    std::lock_guard<std::mutex> lock(d->data->loopMutex);
    return d->running && !d->finished;
}

bool CNvThread::isFinished() const
{
    CNvThreadPrivate* d = CNvThreadPrivate::get(const_cast<CNvThread*>(this));
    std::lock_guard<std::mutex> lock(d->data->loopMutex);
    return d->finished;
}

int CNvThread::priority() const
{
    CNvThreadPrivate* d = CNvThreadPrivate::get(const_cast<CNvThread*>(this));
    std::lock_guard<std::mutex> lock(d->data->loopMutex);
    return d->running ? d->priority : NV_THREAD_PRIORITY_INHERIT;
}

CNvThread* CNvThread::currentThread()
{
    return CNvThreadData::current(true)->threadObject.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------------------------------

CNvAdoptedThread::CNvAdoptedThread(CNvThreadData* data) : CNvThread(*new CNvThreadPrivate(data))
{
    CNvThreadPrivate* d = CNvThreadPrivate::get(this);
    d->handle = pthread_self();
}

CNvAdoptedThread::~CNvAdoptedThread() = default;

void CNvAdoptedThread::run()
{
    NvError() << "CNvAdoptedThread::run(): Internal error, this implementation should never be called.";
}
