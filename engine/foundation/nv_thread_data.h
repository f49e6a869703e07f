#pragma once
// The record every thread that touches the engine owns: its posted-event queue, its timers, its
// thread-storage values and the condition its event loop sleeps on. Internal to the object core;
// components use CNvObject, CNvThread and CNvThreadStorage.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

class CNvEvent;
class CNvObject;
class CNvThread;
class CNvThreadData;

struct SNvPostedEvent
{
    CNvObject* receiver;
    CNvEvent* event; // null: an emptied slot, skipped and later removed
};

struct SNvTimerInfo
{
    int32_t id;
    int32_t interval;
    int64_t timeout;
    CNvObject* object;
    SNvTimerInfo** activateRef; // non-null while the timer's event is being delivered
};

// The timers of one thread, sorted by time-out; touched only by that thread.
class CNvTimerList
{
public:
    CNvTimerList() = default;
    ~CNvTimerList();
    CNvTimerList(const CNvTimerList&) = delete;
    CNvTimerList& operator=(const CNvTimerList&) = delete;

    int64_t updateCurrentTime();
    // The time to the next timer that is not being delivered; false when there is none.
    bool timerWait(int64_t& waitMs);
    void registerTimer(int32_t id, int32_t intervalMs, CNvObject* object);
    bool unregisterTimer(int32_t id);
    void activateTimers(CNvThreadData* data);
    bool isEmpty() const { return m_timers.empty(); }

private:
    void timerInsert(SNvTimerInfo* timer);

    std::deque<SNvTimerInfo*> m_timers;
    SNvTimerInfo* m_firstTimerInfo = nullptr;
    int64_t m_currentTime = 0;
};

class CNvThreadData
{
public:
    CNvThreadData();
    ~CNvThreadData();
    CNvThreadData(const CNvThreadData&) = delete;
    CNvThreadData& operator=(const CNvThreadData&) = delete;

    // The calling thread's data; with create, a thread the engine did not start gets its data and an
    // adopted thread object now, and is finished when it exits.
    static CNvThreadData* current(bool create = true);

    void ref() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
    void deref();

    // Wakes the thread's event loop (a post to the calling thread's own data only marks it).
    void wakeUp();
    // The event loop: fires timers and delivers posted events until the thread is told to quit.
    void exec();

    // Stops timers whose object was destroyed on another thread; runs on this data's own thread.
    void stopOrphanTimers();

    std::atomic<int32_t> m_refCount{1};
    // Synchronous deliveries in progress on this thread, plus one while the event loop runs.
    std::atomic<int32_t> scopeLevel{0};

    std::mutex mutex; // guards the queue, the events' posted flags and receivers' posted counts
    std::deque<SNvPostedEvent> postedEvents;
    int32_t deliveryRecursion = 0;
    std::vector<int32_t> orphanTimerIds; // guarded by mutex
    std::atomic<bool> hasOrphanTimers{false};

    // Guards the thread object's state, the wake-up flag and the quit request; the loop sleeps on it.
    std::mutex loopMutex;
    std::condition_variable loopCond;
    bool wakeUpPending = false;
    bool exited = false;
    std::atomic<CNvThread*> threadObject{nullptr};

    std::atomic<uint32_t> threadId{0};
    std::vector<void*> storage; // thread-storage values, touched only by the own thread
    bool adopted = false;
    bool inLoop = false;
    CNvTimerList timers;
};

int64_t NvMonotonicMilliseconds();
