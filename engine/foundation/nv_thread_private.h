#pragma once
// Private part of CNvThread; shared by the object core, the thread code and its POSIX layer.

#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_thread_data.h"

#include <condition_variable>
#include <pthread.h>

class CNvThreadPrivate : public CNvObjectPrivate
{
public:
    // A started thread creates its own data; an adopted one is given the data of its thread.
    CNvThreadPrivate();
    explicit CNvThreadPrivate(CNvThreadData* adoptedData);
    ~CNvThreadPrivate() override;

    static CNvThreadPrivate* get(CNvThread* thread) { return static_cast<CNvThreadPrivate*>(thread->d_ptr); }

    // Runs on the finished thread itself: deferred deletes, thread-storage values, then the state.
    // true when the thread object asked to be deleted once its thread has finished.
    bool finish();

    CNvThreadData* data;
    bool adopted;

    // Guarded by data->loopMutex.
    bool running = false;
    bool finished = false;
    bool inFinish = false;
    int32_t returnCode = -1;
    uint32_t stackSize = 0;
    int priority = NV_THREAD_PRIORITY_INHERIT;
    pthread_t handle{};
    bool hasHandle = false;
    int waiters = 0;
    bool hostEventLoop = false;
    // Set when the object's deferred delete reached it on its own thread while it ran.
    bool deleteWhenFinished = false;
    std::condition_variable doneCond;
};

// The POSIX layer (thread_posix.cpp).
struct SNvThreadStart
{
    CNvThread* thread;
    int priority;
    QByteArray name;
};
bool NvPosixCreateThread(SNvThreadStart* start, uint32_t stackSize, pthread_t* handle);
void NvPosixSetCurrentThreadName(const QByteArray& name);
void NvPosixApplyCurrentThreadPriority(int priority);
// Registers the calling adopted thread so its data is finished when the thread exits.
void NvPosixWatchAdoptedThread(CNvThreadData* data);
void NvThreadEntry(SNvThreadStart* start);
void NvFinishAdoptedThread(CNvThreadData* data);
