/*
 * Runs objects off per-thread event queues and timer lists. postEvent queues an event in the data
 * of the receiver's thread and wakes that thread; exec then loops there, sleeping until a wake-up
 * or the nearest timer, firing due timers and delivering the queue. Each object holds a reference
 * on its thread data, so the data outlives the objects in it. The data's mutex guards the queue,
 * the per-object event counts and the orphan timer ids, while the timer list has no lock and
 * belongs to its thread. Queue entries are nulled before they are erased, because nested
 * deliveries walk the queue by index.
 */
#include "engine/foundation/nv_object.h"

#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_thread_data.h"
#include "engine/foundation/nv_thread_private.h"
#include "engine/foundation/nv_thread_storage.h"

#include <algorithm>
#include <chrono>

// ---------------------------------------------------------------------------------------------------
// Timer ids: one process-wide lock-free free list. The head holds the next free id in its low 24 bits
// and a 7-bit serial in bits 24-30 that every release advances, so an allocation racing with a
// release and re-allocation of the same id cannot succeed with a stale successor. The head is
// unsigned: advancing the serial past its top value carries into bit 31, which the mask drops.

namespace {

constexpr uint32_t kTimerIdMask = 0x00ffffffu;
constexpr uint32_t kTimerSerialMask = 0x7f000000u;
constexpr uint32_t kTimerSerialIncrement = 0x01000000u;
constexpr int kTimerIdBlockCount = 6;
// The sizes add up to 16777215, every nonzero 24-bit id. The blocks start at ids 1, 65, 257, 4097,
// 65537 and 1048577, so a process with few timers allocates just the 64-slot block.
constexpr int32_t kTimerIdBlockSizes[kTimerIdBlockCount] = {64, 192, 3840, 61440, 983040, 15728639};

std::atomic<std::atomic<int32_t>*> g_timerIdBlocks[kTimerIdBlockCount];
std::atomic<uint32_t> g_nextFreeTimerId{1};

// The slot of an id (1-based) holds the id that is free after it.
std::atomic<int32_t>* TimerIdSlot(int32_t id)
{
    // Ids start at 1, and 0 must not be passed: it would pass the first range test and index
    // before the block. Id 70, for example, misses block 0 (1 to 64), moves base to 65 and uses
    // slot 5 of block 1.
    int32_t base = 1;
    for (int block = 0; block < kTimerIdBlockCount; ++block) {
        const int32_t size = kTimerIdBlockSizes[block];
        if (id < base + size) {
            std::atomic<int32_t>* blockSlots = g_timerIdBlocks[block].load(std::memory_order_acquire);
            if (!blockSlots) {
                std::atomic<int32_t>* fresh = new std::atomic<int32_t>[size];
                // A fresh block chains each id to the one after it. The last slot of the last
                // block gets 16777216, which the 24-bit mask turns into 0, the end of the list.
                for (int32_t i = 0; i < size; ++i)
                    fresh[i].store(base + i + 1, std::memory_order_relaxed);
                // Two threads may build the same block at once. The loser's exchange loads the
                // winner's pointer into blockSlots, so it frees its own copy and both go on with
                // the same slots.
                if (g_timerIdBlocks[block].compare_exchange_strong(blockSlots, fresh, std::memory_order_acq_rel))
                    blockSlots = fresh;
                else
                    delete[] fresh;
            }
            return &blockSlots[id - base];
        }
        base += size;
    }
    return nullptr;
}

int32_t NvAllocateTimerId()
{
    uint32_t head = g_nextFreeTimerId.load(std::memory_order_acquire);
    for (;;) {
        const int32_t id = static_cast<int32_t>(head & kTimerIdMask);
        if (id == 0)
            return 0; // all 16777215 ids are in use
        std::atomic<int32_t>* slot = TimerIdSlot(id);
        if (!slot)
            return 0;
        // Another thread may take this id and rewrite the slot before the exchange below. The
        // value read here is then stale, but the head has changed too, so the exchange fails and
        // the loop starts again from the new head.
        const uint32_t next = static_cast<uint32_t>(slot->load(std::memory_order_relaxed)) & kTimerIdMask;
        // Allocation keeps the serial as it is. From head 1 the first call returns id 1 and leaves
        // head 2; releasing 1 makes the head 0x01000001, and the next call returns 1 again and
        // leaves 0x01000002.
        const uint32_t newHead = (head & kTimerSerialMask) | next;
        if (g_nextFreeTimerId.compare_exchange_weak(head, newHead, std::memory_order_acq_rel,
                                                    std::memory_order_acquire))
            return id;
    }
}

void NvReleaseTimerId(int32_t id)
{
    // The id must be in use and its timer record already gone: from the exchange below on, a
    // thread anywhere in the process may be given the same id.
    std::atomic<int32_t>* slot = TimerIdSlot(id);
    if (!slot)
        return;
    uint32_t head = g_nextFreeTimerId.load(std::memory_order_acquire);
    for (;;) {
        // The slot is rewritten on every retry, since it must name the head that this exchange
        // replaces; otherwise the ids freed in between would drop off the list.
        slot->store(static_cast<int32_t>(head & kTimerIdMask), std::memory_order_relaxed);
        const uint32_t newHead =
            ((head + kTimerSerialIncrement) & kTimerSerialMask) | static_cast<uint32_t>(id);
        if (g_nextFreeTimerId.compare_exchange_weak(head, newHead, std::memory_order_acq_rel,
                                                    std::memory_order_acquire))
            return;
    }
}

// Raises a thread data's scope level for one synchronous delivery.
class CNvScopeLevelCounter
{
public:
    explicit CNvScopeLevelCounter(CNvThreadData* data) : m_data(data)
    {
        // Deferred deletes compare this level with the one at which they were posted, which is how
        // an object is kept alive until the handler that called deleteLater has returned. The
        // destructor lowers it again even when a handler throws. No reference is taken, so the
        // data must outlive the counter.
        m_data->scopeLevel.fetch_add(1, std::memory_order_relaxed);
    }
    ~CNvScopeLevelCounter() { m_data->scopeLevel.fetch_sub(1, std::memory_order_relaxed); }

private:
    CNvThreadData* m_data;
};

// Locks the mutex of the thread data the object lives in, following it if it moves meanwhile.
CNvThreadData* LockObjectThreadData(CNvObjectPrivate* d, std::unique_lock<std::mutex>& lock)
{
    // On success the mutex is held through the caller's lock. The pointer is read again under the
    // mutex because moveToThread changes it while holding the mutexes of both threads, so a match
    // means the object cannot move until the lock is released. Null means the object has already
    // left its thread data in its destructor.
    CNvThreadData* data = d->threadData.load(std::memory_order_acquire);
    while (data) {
        lock = std::unique_lock<std::mutex>(data->mutex);
        CNvThreadData* now = d->threadData.load(std::memory_order_acquire);
        if (now == data)
            return data;
        lock.unlock();
        data = now;
    }
    return nullptr;
}

void MarkUnposted(CNvEvent* event, uint16_t& flags, std::atomic<CNvThreadData*>& queue)
{
    (void)event;
    // Called with the queue's mutex held. Bit 0 is the mark postEvent sets, and the null queue
    // lets the removePostedEvent call from the event's destructor return without taking a lock.
    flags &= static_cast<uint16_t>(~1u);
    queue.store(nullptr, std::memory_order_release);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Timer list

CNvTimerList::~CNvTimerList()
{
    // A record being delivered points back at a local variable in activateTimers; nulling that
    // variable stops the delivery from touching the freed record. The ids are released here as
    // well, which unregisterTimer leaves to its callers.
    for (SNvTimerInfo* timer : m_timers) {
        if (timer->activateRef)
            *timer->activateRef = nullptr;
        NvReleaseTimerId(timer->id);
        delete timer;
    }
}

int64_t CNvTimerList::updateCurrentTime()
{
    m_currentTime = NvMonotonicMilliseconds();
    return m_currentTime;
}

bool CNvTimerList::timerWait(int64_t& waitMs)
{
    const int64_t now = updateCurrentTime();
    // The list is sorted by timeout, so the first record not being delivered is the nearest one.
    // Records in delivery are skipped because a nested loop would not fire them and would
    // otherwise spin on a wait of 0. Without a usable timer waitMs is left as it was.
    for (SNvTimerInfo* timer : m_timers) {
        if (!timer->activateRef) {
            waitMs = std::max<int64_t>(0, timer->timeout - now);
            return true;
        }
    }
    return false;
}

void CNvTimerList::timerInsert(SNvTimerInfo* timer)
{
    // Searching from the back puts equal timeouts behind the ones already there, so they fire in
    // insertion order: a new 20 put into 10, 20, 30 lands between 20 and 30.
    auto it = m_timers.end();
    while (it != m_timers.begin() && (*(it - 1))->timeout > timer->timeout)
        --it;
    m_timers.insert(it, timer);
}

void CNvTimerList::registerTimer(int32_t id, int32_t intervalMs, CNvObject* object)
{
    SNvTimerInfo* timer = new SNvTimerInfo{id, intervalMs, updateCurrentTime() + intervalMs, object, nullptr};
    timerInsert(timer);
}

bool CNvTimerList::unregisterTimer(int32_t id)
{
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        SNvTimerInfo* timer = *it;
        if (timer->id != id)
            continue;
        // A later record could be allocated at the same address and be taken for the one that
        // fired first, so the mark must not outlive the record.
        if (timer == m_firstTimerInfo)
            m_firstTimerInfo = nullptr;
        if (timer->activateRef)
            *timer->activateRef = nullptr; // tells the delivering code the record is gone
        m_timers.erase(it);
        delete timer;
        // The id is still reserved at this point; the caller releases it after the record is gone,
        // so no new timer can share an id with an old record.
        return true;
    }
    return false;
}

void CNvTimerList::activateTimers(CNvThreadData* data)
{
    if (data->hasOrphanTimers.load(std::memory_order_acquire))
        data->stopOrphanTimers();
    if (m_timers.empty())
        return;

    // The time is read once and the due records are counted up front, which bounds the pass even
    // when handlers start more timers.
    const int64_t now = updateCurrentTime();
    int maxCount = 0;
    for (SNvTimerInfo* timer : m_timers) {
        if (now < timer->timeout)
            break;
        ++maxCount;
    }

    m_firstTimerInfo = nullptr;
    while (maxCount--) {
        if (m_timers.empty())
            break;
        SNvTimerInfo* timer = m_timers.front();
        if (now < timer->timeout)
            break;
        // A timer whose interval is shorter than the handlers' run time must not fire twice in one
        // pass: stop when the record fired first comes round again.
        if (!m_firstTimerInfo)
            m_firstTimerInfo = timer;
        else if (m_firstTimerInfo == timer)
            break;
        else if (timer->interval <= m_firstTimerInfo->interval)
            m_firstTimerInfo = timer;

        m_timers.pop_front();
        // A late timer is rescheduled from now, so it fires once rather than in a burst.
        timer->timeout += timer->interval;
        // A timer slightly late keeps its rhythm: due at 100 with interval 10, at time 105 it
        // moves to 110. At time 135 the sum 110 is already past, so it moves to 145 instead.
        if (timer->timeout < now)
            timer->timeout = now + timer->interval;
        // The record goes back into the list before its handler runs, so that the handler can kill
        // the timer and a nested loop sees the list complete.
        timerInsert(timer);

        // Set when an outer pass is still inside this timer's handler. The nested pass has
        // rescheduled the record but does not enter the handler a second time.
        if (timer->activateRef)
            continue;
        // The record now points at this local variable. Killing the timer, or destroying its
        // object, inside the handler nulls it, and the test after the delivery then leaves the
        // freed record alone.
        timer->activateRef = &timer;
        // An object destroyed on another thread must not get another timer event.
        if (data->hasOrphanTimers.load(std::memory_order_acquire)) {
            data->stopOrphanTimers();
            if (!timer)
                continue;
        }
        CNvTimerEvent event(timer->id);
        CNvObject::notify(timer->object, &event);
        if (timer)
            timer->activateRef = nullptr;
    }
    m_firstTimerInfo = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Thread data

CNvThreadData::CNvThreadData() = default;

CNvThreadData::~CNvThreadData()
{
    stopOrphanTimers();
    // Discard what is still queued: reply events among them release their senders.
    std::vector<CNvEvent*> discarded;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The event count and queue mark are undone under the mutex, while the events are deleted
        // after it is released, so their destructors run without the lock.
        for (SNvPostedEvent& entry : postedEvents) {
            if (!entry.event)
                continue;
            entry.receiver->d_ptr->postedEvents--;
            MarkUnposted(entry.event, entry.event->m_flags, entry.event->m_queue);
            discarded.push_back(entry.event);
        }
        postedEvents.clear();
    }
    for (CNvEvent* event : discarded)
        delete event;
    if (!storage.empty())
        CNvThreadStorage::finish(storage);
}

void CNvThreadData::deref()
{
    // The last reference deletes the data, so a caller must not touch it after this call, nor hold
    // one of its mutexes during it.
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

void CNvThreadData::wakeUp()
{
    {
        std::lock_guard<std::mutex> lock(loopMutex);
        // Data without a thread object has no loop to wake; the events stay queued in it.
        if (!threadObject.load(std::memory_order_relaxed))
            return;
        // The flag keeps a wake-up that comes before the loop starts waiting, since exec tests it
        // under the same mutex. For a post from the loop's own thread the flag is enough: the
        // thread is running, and its next round will skip the wait.
        wakeUpPending = true;
    }
    // Signalled after the unlock so the woken loop does not block on the mutex at once; the caller
    // keeps this data alive for the call.
    if (this != current(false))
        loopCond.notify_one();
}

void CNvThreadData::stopOrphanTimers()
{
    std::vector<int32_t> ids;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The flag is lowered in the same locked step that takes the ids, so an id added
        // afterwards raises it again. The timer list itself has no lock, which is why the ids are
        // worked off by the thread that owns it.
        ids.swap(orphanTimerIds);
        hasOrphanTimers.store(false, std::memory_order_release);
    }
    for (int32_t id : ids) {
        timers.unregisterTimer(id);
        NvReleaseTimerId(id);
    }
}

void CNvThreadData::exec()
{
    // The running loop counts as one scope level: a deferred delete posted from another thread
    // (stored level 0) is then delivered by this loop instead of waiting for the thread to end,
    // while one posted inside a handler still waits for that handler to return.
    CNvScopeLevelCounter loopLevel(this);
    // Longer waits are cut to ten days (864000000 ms). Waking early does no harm: the round finds
    // nothing due and computes the wait again, and the same goes for a spurious wake-up.
    constexpr int64_t kMaxSingleWaitMs = 864000000;
    for (;;) {
        int64_t waitMs = 0;
        const bool hasTimer = timers.timerWait(waitMs);
        {
            std::unique_lock<std::mutex> lock(loopMutex);
            if (exited)
                return;
            if (!wakeUpPending) {
                if (!hasTimer)
                    loopCond.wait(lock);
                else if (waitMs > 0)
                    loopCond.wait_for(lock, std::chrono::milliseconds(std::min(waitMs, kMaxSingleWaitMs)));
            }
            // Lowered before the events are delivered, so a post made during delivery raises it
            // again and the next round does not sleep over it.
            wakeUpPending = false;
            if (exited)
                return;
        }
        timers.activateTimers(this);
        CNvObject::sendPostedEvents(nullptr, 0, this);
    }
}

// ---------------------------------------------------------------------------------------------------
// Object

CNvObjectPrivate::~CNvObjectPrivate() = default;

CNvObjectPrivate::ExtraData* CNvObjectPrivate::ensureExtraData()
{
    // Created on first use, so an object with neither a name nor timers has a null extra; readers
    // must test for that.
    if (!extra)
        extra.reset(new ExtraData);
    return extra.get();
}

CNvObject::CNvObject() : d_ptr(new CNvObjectPrivate)
{
    init();
}

CNvObject::CNvObject(CNvObjectPrivate& dd) : d_ptr(&dd)
{
    // The object takes ownership of dd and deletes it in its destructor, so it must have been
    // allocated with new.
    init();
}

void CNvObject::init()
{
    d_ptr->q = this;
    CNvThreadData* data = CNvThreadData::current(true);
    // This reference belongs to the object. The destructor gives it up, and moveToThread exchanges
    // it for one on the new data.
    data->ref();
    d_ptr->threadData.store(data, std::memory_order_release);
}

CNvObject::~CNvObject()
{
    CNvObjectPrivate* d = d_ptr;
    d->beingDeleted = true;
    CNvThreadData* data = d->threadData.load(std::memory_order_acquire);

    if (d->extra && !d->extra->timerIds.isEmpty()) {
        if (data == CNvThreadData::current(false)) {
            stopAllTimers();
        } else {
            NvWarning() << "CNvObject::~CNvObject: Timers cannot be stopped from another thread";
            // The timer list belongs to the object's thread: hand the ids over so that thread drops
            // the records before it fires any of them again.
            std::lock_guard<std::mutex> lock(data->mutex);
            for (int32_t id : d->extra->timerIds)
                data->orphanTimerIds.push_back(id);
            data->hasOrphanTimers.store(true, std::memory_order_release);
            d->extra->timerIds.clear();
        }
    }

    // This must come before threadData is cleared, because the queue's mutex is found through it.
    // Once it is done no queue entry points at this object.
    removePostedEvents(this, 0);

    d->threadData.store(nullptr, std::memory_order_release);
    if (data)
        data->deref();
    delete d;
    d_ptr = nullptr;
}

bool CNvObject::event(CNvEvent* event)
{
    switch (event->type()) {
    case NV_EVENT_TIMER:
        timerEvent(static_cast<CNvTimerEvent*>(event));
        return true;
    case NV_EVENT_THREAD_CHANGE:
        if (d_ptr->extra && !d_ptr->extra->timerIds.isEmpty()) {
            NvWarning() << "Stop all object's timers while moving object to another thread!";
            stopAllTimers();
        }
        return true;
    case NV_EVENT_DEFERRED_DELETE:
        // Nothing may touch the object after this. The event itself survives, as the sender owns
        // it.
        delete this;
        return true;
    default:
        if (event->type() >= NV_EVENT_USER) {
            customEvent(event);
            return true;
        }
        return false;
    }
}

void CNvObject::timerEvent(CNvTimerEvent*) {}

void CNvObject::customEvent(CNvEvent*) {}

void CNvObject::postEvent(CNvObject* receiver, CNvEvent* event)
{
    if (!event)
        return;
    if (!receiver) {
        NvWarning() << "CNvObject::postEvent: Unexpected null receiver";
        delete event;
        return;
    }
    CNvObjectPrivate* d = receiver->d_ptr;
    std::unique_lock<std::mutex> lock;
    CNvThreadData* data = LockObjectThreadData(d, lock);
    // The receiver is already past the end of its stay in a thread, so the event is deleted here,
    // as the caller has given it up.
    if (!data) {
        delete event;
        return;
    }

    if (event->type() == NV_EVENT_DEFERRED_DELETE) {
        // At most one deferred delete is queued per object; further deleteLater calls end here.
        if (d->deferredDeleteQueued) {
            lock.unlock();
            delete event;
            return;
        }
        d->deferredDeleteQueued = true;
        // The level counts handlers nested on the receiver's own thread, so it means something
        // only for a post from that thread.
        if (data == CNvThreadData::current(false))
            static_cast<CNvDeferredDeleteEvent*>(event)->m_level =
                data->scopeLevel.load(std::memory_order_relaxed);
    }

    data->postedEvents.push_back(SNvPostedEvent{receiver, event});
    event->m_flags |= 1;
    event->m_queue.store(data, std::memory_order_release);
    ++d->postedEvents;
    // Keeps the data alive for the wake-up even if the receiver is destroyed right after the unlock.
    data->ref();
    // From here on the loop may deliver and delete the event, and even the receiver, so just the
    // referenced data is used below.
    lock.unlock();
    data->wakeUp();
    data->deref();
}

bool CNvObject::notify(CNvObject* receiver, CNvEvent* event)
{
    if (!receiver) {
        NvWarning() << "CNvObject::notify: Unexpected null receiver";
        return true;
    }
    CNvScopeLevelCounter level(receiver->d_ptr->threadData.load(std::memory_order_acquire));
    return receiver->event(event);
}

void CNvObject::sendPostedEvents(CNvObject* receiver, int eventType)
{
    sendPostedEvents(receiver, eventType, CNvThreadData::current(true));
}

void CNvObject::sendPostedEvents(CNvObject* receiver, int eventType, CNvThreadData* data)
{
    if (!data)
        return;
    if (receiver && receiver->d_ptr->threadData.load(std::memory_order_acquire) != data) {
        NvWarning() << "CNvObject::sendPostedEvents: Cannot send posted events for objects in another thread";
        return;
    }

    std::unique_lock<std::mutex> lock(data->mutex);
    // While this is above zero entries are nulled but not erased, here and in removePostedEvents,
    // so the indices of running passes stay right.
    ++data->deliveryRecursion;
    const bool unfiltered = !receiver && eventType == 0;
    size_t index = 0;

    // Runs on every exit, also when a handler throws. The consumed prefix is removed once per pass
    // (not entry by entry), and only by the outermost pass so that nested passes keep their indices.
    struct CleanUp
    {
        std::unique_lock<std::mutex>& lock;
        CNvThreadData* data;
        const size_t& index;
        bool unfiltered;
        // Declared after the lock, so it runs while the lock object still exists; a handler that
        // throws leaves the mutex released, hence the test. A filtered pass erases nothing,
        // because the prefix it walked may hold events it skipped.
        ~CleanUp()
        {
            if (!lock.owns_lock())
                lock.lock();
            --data->deliveryRecursion;
            if (unfiltered && data->deliveryRecursion == 0 && index > 0) {
                const size_t count = std::min(index, data->postedEvents.size());
                data->postedEvents.erase(data->postedEvents.begin(),
                                         data->postedEvents.begin() + static_cast<std::ptrdiff_t>(count));
            }
        }
    } cleanUp{lock, data, index, unfiltered};

    if (data->postedEvents.empty() || (receiver && receiver->d_ptr->postedEvents == 0))
        return;

    // Events posted by handlers wait for the next pass, so a handler that keeps posting cannot
    // hold the loop here. With A, B, C queued and D posted by A's handler, the pass ends at index
    // 3, erases three entries and leaves D in front.
    const size_t passLimit = data->postedEvents.size();
    while (index < passLimit && index < data->postedEvents.size()) {
        SNvPostedEvent& entry = data->postedEvents[index];
        ++index;
        CNvEvent* event = entry.event;
        if (!event)
            continue;
        CNvObject* target = entry.receiver;
        if (receiver && target != receiver)
            continue;
        if (eventType != 0 && event->type() != eventType)
            continue;

        if (event->type() == NV_EVENT_DEFERRED_DELETE) {
            const int32_t stored = static_cast<CNvDeferredDeleteEvent*>(event)->level();
            const int32_t now = data->scopeLevel.load(std::memory_order_relaxed);
            // The loop runs at level 1 and its handlers at 2, so deleteLater in a handler stores 2
            // and is accepted back in the loop (1 < 2). A loop nested in that handler runs at 3
            // and refuses it. Level 0 is accepted inside any loop or handler, and a pass asking
            // for deferred deletes by type also accepts its own level.
            const bool allowed = now < stored || (stored == 0 && now > 0) ||
                                 (eventType == NV_EVENT_DEFERRED_DELETE && now == stored);
            if (!allowed) {
                // An unfiltered pass erases everything it walked over, so a refused delete moves
                // to the end of the queue to survive. It stays counted as posted and lies beyond
                // passLimit, so this pass does not meet it again.
                if (unfiltered) {
                    entry.event = nullptr;
                    data->postedEvents.push_back(SNvPostedEvent{target, event});
                }
                continue;
            }
        }

        // Nulled and uncounted before the unlock, so that a nested pass or a removal cannot take
        // the same event again.
        entry.event = nullptr;
        MarkUnposted(event, event->m_flags, event->m_queue);
        --target->d_ptr->postedEvents;
        lock.unlock();
        {
            // The level drops first and the event is deleted after it, both still outside the
            // lock. The target may have deleted itself in its handler and is not used again.
            std::unique_ptr<CNvEvent> owned(event);
            CNvScopeLevelCounter level(data);
            target->event(event);
        }
        lock.lock();
    }
}

void CNvObject::removePostedEvents(CNvObject* receiver, int eventType)
{
    std::unique_lock<std::mutex> lock;
    CNvThreadData* data = nullptr;
    if (receiver) {
        data = LockObjectThreadData(receiver->d_ptr, lock);
    } else {
        data = CNvThreadData::current(false);
        if (data)
            lock = std::unique_lock<std::mutex>(data->mutex);
    }
    if (!data)
        return;
    if (receiver && receiver->d_ptr->postedEvents == 0)
        return;

    std::vector<CNvEvent*> removed;
    for (SNvPostedEvent& entry : data->postedEvents) {
        CNvEvent* event = entry.event;
        if (!event)
            continue;
        if (receiver && entry.receiver != receiver)
            continue;
        if (eventType != 0 && event->type() != eventType)
            continue;
        CNvObjectPrivate* d = entry.receiver->d_ptr;
        --d->postedEvents;
        if (event->type() == NV_EVENT_DEFERRED_DELETE)
            d->deferredDeleteQueued = false;
        MarkUnposted(event, event->m_flags, event->m_queue);
        entry.event = nullptr;
        removed.push_back(event);
    }
    // During a delivery the nulled entries stay in place and are skipped, since erasing them would
    // shift the indices in use.
    if (data->deliveryRecursion == 0) {
        data->postedEvents.erase(std::remove_if(data->postedEvents.begin(), data->postedEvents.end(),
                                                [](const SNvPostedEvent& entry) { return !entry.event; }),
                                 data->postedEvents.end());
    }
    // The events are deleted after the unlock because their destructors run code of their own,
    // such as releasing a waiting sender.
    lock.unlock();
    for (CNvEvent* event : removed)
        delete event;
}

void CNvObject::removePostedEvent(CNvEvent* event)
{
    if (!event)
        return;
    // The queue that holds the event may belong to any thread: follow the event, not the caller.
    CNvThreadData* data = event->m_queue.load(std::memory_order_acquire);
    std::unique_lock<std::mutex> lock;
    while (data) {
        lock = std::unique_lock<std::mutex>(data->mutex);
        CNvThreadData* now = event->m_queue.load(std::memory_order_acquire);
        if (now == data)
            break;
        lock.unlock();
        data = now;
    }
    // The event is in no queue, as is usual for one already delivered or never posted.
    if (!data)
        return;
    for (SNvPostedEvent& entry : data->postedEvents) {
        if (entry.event != event)
            continue;
        CNvObjectPrivate* d = entry.receiver->d_ptr;
        --d->postedEvents;
        if (event->type() == NV_EVENT_DEFERRED_DELETE)
            d->deferredDeleteQueued = false;
        // The entry is nulled, not erased, since a delivery may be walking the queue. The event is
        // not deleted: it still belongs to the caller, often its own destructor.
        entry.event = nullptr;
        break;
    }
    MarkUnposted(event, event->m_flags, event->m_queue);
}

void CNvObject::deleteLater()
{
    postEvent(this, new CNvDeferredDeleteEvent);
}

int CNvObject::startTimer(int intervalMs)
{
    if (intervalMs <= 0) {
        NvWarning() << "CNvObject::startTimer: Timers cannot have negative or zero intervals";
        return 0;
    }
    CNvThreadData* data = d_ptr->threadData.load(std::memory_order_acquire);
    if (data->adopted) {
        NvWarning() << "CNvObject::startTimer: Timers can only be used with threads started with CNvThread";
        return 0;
    }
    if (data != CNvThreadData::current(false)) {
        NvWarning() << "CNvObject::startTimer: Timers cannot be started from another thread";
        return 0;
    }
    const int32_t id = NvAllocateTimerId();
    if (id == 0) {
        NvWarning() << "CNvObject::startTimer: No free timer id";
        return 0;
    }
    data->timers.registerTimer(id, intervalMs, this);
    // An active timer is known in two places, the thread's list and this vector; the destructor,
    // killTimer and stopAllTimers find the object's timers through the vector.
    d_ptr->ensureExtraData()->timerIds.append(id);
    return id;
}

void CNvObject::killTimer(int timerId)
{
    CNvThreadData* data = d_ptr->threadData.load(std::memory_order_acquire);
    if (data != CNvThreadData::current(false)) {
        NvWarning() << "CNvObject::killTimer: Timers cannot be stopped from another thread";
        return;
    }
    // Zero is what startTimer returns on refusal, so passing that result back is accepted
    // silently.
    if (timerId == 0)
        return;
    CNvObjectPrivate::ExtraData* extra = d_ptr->extra.get();
    // Ids are shared by the whole process, so checking the object's own ids keeps it from stopping
    // another object's timer.
    const int index = extra ? extra->timerIds.indexOf(timerId) : -1;
    if (index < 0) {
        const QByteArray name = objectName().toUtf8();
        NvWarningF(
            "CNvObject::killTimer(): Error: timer id %d is not valid for object %p (%s), timer has not "
            "been killed",
            timerId, static_cast<void*>(this), name.constData());
        return;
    }
    data->timers.unregisterTimer(timerId);
    extra->timerIds.remove(index);
    NvReleaseTimerId(timerId);
}

void CNvObject::stopAllTimers()
{
    if (!d_ptr->extra)
        return;
    // There is no thread check here: the caller must be entitled to change the timer list, which
    // is not locked.
    CNvThreadData* data = d_ptr->threadData.load(std::memory_order_acquire);
    for (int32_t id : d_ptr->extra->timerIds) {
        data->timers.unregisterTimer(id);
        NvReleaseTimerId(id);
    }
    d_ptr->extra->timerIds.clear();
}

void CNvObject::moveToThread(CNvThread* target)
{
    CNvThreadData* current = d_ptr->threadData.load(std::memory_order_acquire);
    CNvThreadData* targetData = target ? CNvThreadPrivate::get(target)->data : nullptr;
    if (current == targetData)
        return;

    CNvThreadData* caller = CNvThreadData::current(true);
    if (current != caller) {
        // An object left behind by a thread object that is gone may be taken over by the target.
        const bool takeOver =
            !current->threadObject.load(std::memory_order_acquire) && targetData && targetData == caller;
        if (!takeOver) {
            NvWarningF(
                "CNvObject::moveToThread: Current thread (%p) is not the object's thread (%p).\nCannot "
                "move to target thread (%p)\n",
                static_cast<void*>(caller->threadObject.load()),
                static_cast<void*>(current->threadObject.load()), static_cast<void*>(target));
            return;
        }
    }

    // Sent while the object still belongs to the old thread data, so that its timers can be
    // stopped there.
    CNvEvent threadChange(NV_EVENT_THREAD_CHANGE);
    notify(this, &threadChange);
    // A subclass that handles the thread change itself may leave timers behind; records in the old
    // thread's list must never outlive the move.
    if (d_ptr->extra && !d_ptr->extra->timerIds.isEmpty())
        stopAllTimers();

    const bool fresh = !targetData;
    if (fresh)
        targetData = new CNvThreadData; // belongs to no thread; its first reference is the object's

    int moved = 0;
    {
        // Locking in address order keeps two opposite moves between the same threads from
        // deadlocking.
        std::mutex& first = current < targetData ? current->mutex : targetData->mutex;
        std::mutex& second = current < targetData ? targetData->mutex : current->mutex;
        std::lock_guard<std::mutex> lockFirst(first);
        std::lock_guard<std::mutex> lockSecond(second);
        for (SNvPostedEvent& entry : current->postedEvents) {
            if (!entry.event || entry.receiver != this)
                continue;
            // The events keep their order behind those already in the target queue. The object's
            // event count stays the same, and the old entries are nulled because a delivery may be
            // walking that queue.
            targetData->postedEvents.push_back(entry);
            entry.event->m_queue.store(targetData, std::memory_order_release);
            entry.event = nullptr;
            ++moved;
        }
        if (!fresh)
            targetData->ref();
        // Stored with both mutexes held, so a poster waiting on the old one sees the change on its
        // second look and follows the object.
        d_ptr->threadData.store(targetData, std::memory_order_release);
    }
    if (moved)
        targetData->wakeUp();
    // This may delete the old data, so it comes after both of the locks are released.
    current->deref();
}

CNvThread* CNvObject::thread() const
{
    CNvThreadData* data = d_ptr->threadData.load(std::memory_order_acquire);
    return data ? data->threadObject.load(std::memory_order_acquire) : nullptr;
}

void CNvObject::setObjectName(const CNvString& name)
{
    CNvObjectPrivate::ExtraData* extra = d_ptr->ensureExtraData();
    if (extra->objectName != name)
        extra->objectName = name;
}

CNvString CNvObject::objectName() const
{
    return d_ptr->extra ? d_ptr->extra->objectName : CNvString();
}
