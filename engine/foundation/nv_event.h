#pragma once
// Events: the unit of work handed to an engine object. An event is a small heap object with a 16-bit
// type; posted to an object (CNvObject::postEvent) it waits in the queue of the object's thread and is
// delivered there, then deleted. Types 1-3 belong to the object core; every receiving class numbers
// its own requests and notifications from 1000 up.
//
// A synchronous request is a CNvReplyEvent carrying a CNvWaitObject of the sender: the sender posts
// it and waits; the receiver fills in the results and either calls Reply or simply returns, because
// the reply event's destructor signals the sender too. An undelivered reply event that is discarded
// (receiver destroyed, queue cleared) therefore never leaves its sender waiting.

#include <atomic>
#include <cstdint>

class CNvThreadData;
class CNvWaitObject;

enum : uint16_t
{
    NV_EVENT_TIMER = 1,
    NV_EVENT_THREAD_CHANGE = 2,
    NV_EVENT_DEFERRED_DELETE = 3,
    NV_EVENT_USER = 1000,
};

class CNvEvent
{
public:
    explicit CNvEvent(uint16_t type) : m_type(type), m_flags(0) {}
    // Deleting an event that still sits in a queue takes it out of that queue first, whichever
    // thread the queue belongs to.
    virtual ~CNvEvent();

    CNvEvent(const CNvEvent&) = delete;
    CNvEvent& operator=(const CNvEvent&) = delete;

    uint16_t type() const { return m_type; }
    bool isPosted() const { return m_queue.load(std::memory_order_acquire) != nullptr; }

private:
    friend class CNvObject;
    friend class CNvThreadData;

    uint16_t m_type;
    uint16_t m_flags; // bit 0: posted; changed only under the mutex of the queue that holds the event
    // The thread data whose queue holds the event, null when it is in no queue. Written under that
    // data's mutex; read without it only by the event's destructor.
    std::atomic<CNvThreadData*> m_queue{nullptr};
};

// Type 1: a timer of the receiver expired.
class CNvTimerEvent : public CNvEvent
{
public:
    explicit CNvTimerEvent(int32_t timerId) : CNvEvent(NV_EVENT_TIMER), m_timerId(timerId) {}
    int32_t timerId() const { return m_timerId; }

private:
    int32_t m_timerId;
};

// Type 3: delete the receiver. The level is the scope level of the receiver's thread when the event
// was posted from that thread (0 otherwise); it keeps a deletion requested inside an event handler
// from running before that handler has returned.
class CNvDeferredDeleteEvent : public CNvEvent
{
public:
    CNvDeferredDeleteEvent() : CNvEvent(NV_EVENT_DEFERRED_DELETE), m_level(0) {}
    int32_t level() const { return m_level; }

private:
    friend class CNvObject;
    int32_t m_level;
};

class CNvReplyEvent : public CNvEvent
{
public:
    // The wait object belongs to the sender (may be null) and must outlive this event.
    CNvReplyEvent(uint16_t type, CNvWaitObject* waitObject) : CNvEvent(type), m_waitObject(waitObject) {}
    // Signals a wait object still carried, so the sender never waits for an event that is gone.
    ~CNvReplyEvent() override;

    // Releases the sender now, before the event is destroyed; the wait object is not touched again.
    // For a receiver that has filled in the results but still has work to do with the event.
    void Reply();
    // Whether the sender waits for the reply.
    bool HasWaitObject() const { return m_waitObject != nullptr; }

private:
    CNvWaitObject* m_waitObject;
};
