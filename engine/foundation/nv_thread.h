#pragma once
// Engine threads. A CNvThread owns one operating-system thread whose default body runs the event
// loop: objects moved into the thread get their timers fired and their posted events delivered there.
// Threads the engine did not start (the GUI thread, threads of outside libraries) get a
// CNvAdoptedThread the first time they touch the engine; it is finished when that thread exits.
//
// Ending a component: deleteLater on its worker object, quit on the thread, wait without limit; the
// worker is destroyed on its own thread while the thread finishes.

#include "engine/foundation/nv_object.h"

#include <cstdint>

class CNvThreadPrivate;

// Priorities of CNvThread::start.
enum ENvThreadPriority : int
{
    NV_THREAD_PRIORITY_IDLE = 0,
    NV_THREAD_PRIORITY_LOWEST = 1,
    NV_THREAD_PRIORITY_BELOW_NORMAL = 2,
    NV_THREAD_PRIORITY_NORMAL = 3,
    NV_THREAD_PRIORITY_ABOVE_NORMAL = 4,
    NV_THREAD_PRIORITY_HIGHEST = 5,
    NV_THREAD_PRIORITY_TIME_CRITICAL = 6,
    NV_THREAD_PRIORITY_INHERIT = 7, // also any other value: the priority of the thread calling start
};

class CNvThread : public CNvObject
{
public:
    CNvThread();
    // Owners quit and wait for the thread first. A thread object living in its own thread may be
    // destroyed there through deleteLater: its loop is quit and the object deleted on that thread
    // once it has finished.
    ~CNvThread() override;

    bool event(CNvEvent* event) override;

    // Starts the thread (named after objectName(), cut to the system's 15 bytes). Does nothing while
    // it runs; a finished thread starts again with the same thread data and objects.
    void start(int priority = NV_THREAD_PRIORITY_INHERIT);
    // Makes the event loop return at its next check; a quit before the loop starts makes it return at once.
    void quit();
    // true when the thread has finished (or never started); false on time-out or when a thread
    // waits on itself. NV_WAIT_INFINITE (0xFFFFFFFF) waits without limit.
    bool wait(uint32_t ms = 0xFFFFFFFFu);
    // Used by the next start; refused with an error while the thread runs, but stored anyway.
    void setStackSize(uint32_t bytes);
    uint32_t stackSize() const;
    // Keeps a Qt event loop object alive in the thread while it runs, for code that needs Qt's
    // per-thread machinery there (the video processor's GL context).
    void setHostEventLoopEnabled(bool enabled);

    bool isRunning() const;
    bool isFinished() const;
    // The priority given to the running thread's start (7 when not running).
    int priority() const;

    // The calling thread's thread object; an adopted one for threads the engine did not start.
    static CNvThread* currentThread();

protected:
    explicit CNvThread(CNvThreadPrivate& dd);
    // The default body runs the event loop until quit.
    virtual void run();

private:
    friend class CNvThreadPrivate;
    friend class CNvAdoptedThread;
    friend void NvThreadEntry(struct SNvThreadStart* start);
};

// The thread object of a thread the engine did not start; it is running from the outset.
class CNvAdoptedThread : public CNvThread
{
public:
    explicit CNvAdoptedThread(CNvThreadData* data);
    ~CNvAdoptedThread() override;

protected:
    void run() override;
};

// Number of logical processors this process may run on (respects the CPU affinity mask), at least 1.
int NvCpuCount();
// The operating-system id of the calling thread.
uint32_t NvCurrentThreadId();
// Blocks until the monotonic clock has advanced by ms milliseconds.
void NvSleepMilliseconds(int64_t ms);
