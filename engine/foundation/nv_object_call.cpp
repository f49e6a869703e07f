/*
 * Hands a function to the thread that owns an object, in an event that refers to a wait object on
 * the caller's stack, and keeps the caller blocked until NvRunObjectCall has run it and replied.
 */
#include "engine/foundation/nv_object_call.h"

#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"

#include <utility>

namespace {

class CObjectCallEvent final : public CNvReplyEvent
{
public:
    CObjectCallEvent(std::function<void()> work, CNvWaitObject* wait)
        : CNvReplyEvent(NV_EVENT_OBJECT_CALL, wait), work(std::move(work))
    {
    }
    std::function<void()> work;
};

} // namespace

void NvCallOnObjectThread(CNvObject* object, const std::function<void()>& work)
{
    CNvThread* own = object ? object->thread() : nullptr;
    // Without the own-thread test a thread would wait for an event that it has to deliver itself.
    if (!own || own == CNvThread::currentThread() || !own->isRunning()) {
        work();
        return;
    }
    CNvWaitObject done(true, false);
    CNvObject::postEvent(object, new CObjectCallEvent(work, &done));
    done.Wait(NV_WAIT_INFINITE);
}

bool NvRunObjectCall(CNvEvent* event)
{
    if (!event || event->type() != NV_EVENT_OBJECT_CALL)
        return false;
    auto* call = static_cast<CObjectCallEvent*>(event);
    call->work();
    call->Reply();
    return true;
}
