#pragma once
// The engine's object model: a CNvObject lives in exactly one thread and is driven by events posted
// to it. The thread's event loop (CNvThread) fires the object's timers and delivers its posted events
// in posting order; no lock of this machinery is held while a handler runs.
//
// Posting is safe from any thread. Timers, moving an object and sending posted events are done only
// by the thread the object lives in; other callers are refused with a logged warning.

#include "engine/foundation/nv_types.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CNvEvent;
class CNvTimerEvent;
class CNvThread;
class CNvThreadData;

class CNvObjectData
{
public:
    virtual ~CNvObjectData() = default;
};

class CNvObject;

class CNvObjectPrivate : public CNvObjectData
{
public:
    struct ExtraData
    {
        CNvVector<int32_t> timerIds;
        CNvString objectName;
    };

    CNvObjectPrivate() = default;
    ~CNvObjectPrivate() override;

    ExtraData* ensureExtraData();

    CNvObject* q = nullptr;
    bool beingDeleted = false;
    bool deferredDeleteQueued = false; // guarded by the mutex of the object's thread data
    int32_t postedEvents = 0;          // guarded by the mutex of the object's thread data
    std::unique_ptr<ExtraData> extra;
    std::atomic<CNvThreadData*> threadData{nullptr};
};

class CNvObject
{
public:
    CNvObject();
    virtual ~CNvObject();

    CNvObject(const CNvObject&) = delete;
    CNvObject& operator=(const CNvObject&) = delete;

    // Types 1-3 are the core's; 1000 and above go to customEvent. Returns false for unknown types.
    virtual bool event(CNvEvent* event);

    // The queue owns the event from now on (a null receiver deletes it with a warning).
    static void postEvent(CNvObject* receiver, CNvEvent* event);
    // Delivers the event synchronously on the calling thread; the caller keeps it.
    static bool notify(CNvObject* receiver, CNvEvent* event);
    // Delivers events already queued in the given thread data (the calling thread's when omitted),
    // for one receiver or all (null), of one type or all (0).
    static void sendPostedEvents(CNvObject* receiver, int eventType, CNvThreadData* data);
    static void sendPostedEvents(CNvObject* receiver = nullptr, int eventType = 0);
    // Deletes queued events without delivering them (reply events among them release their senders).
    static void removePostedEvents(CNvObject* receiver, int eventType = 0);
    // Takes one event out of whatever queue holds it; the event destructor calls it.
    static void removePostedEvent(CNvEvent* event);

    void deleteLater();

    // Timers work for objects living in threads started by CNvThread, from that thread only.
    // Returns 0 on refusal.
    int startTimer(int intervalMs);
    void killTimer(int timerId);

    void moveToThread(CNvThread* target);
    CNvThread* thread() const;

    void setObjectName(const CNvString& name);
    CNvString objectName() const;

protected:
    explicit CNvObject(CNvObjectPrivate& dd);

    virtual void timerEvent(CNvTimerEvent* event);
    virtual void customEvent(CNvEvent* event);

    CNvObjectPrivate* d_ptr;

private:
    friend class CNvThreadData;
    friend class CNvTimerList;
    void stopAllTimers();
    void init();
};
