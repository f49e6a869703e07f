/*
 * Ties cleanup to destruction: a queued event leaves its queue, and a reply event releases its
 * sender.
 */
#include "engine/foundation/nv_event.h"

#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_wait_object.h"

CNvEvent::~CNvEvent()
{
    if (m_queue.load(std::memory_order_acquire))
        CNvObject::removePostedEvent(this);
}

CNvReplyEvent::~CNvReplyEvent()
{
    Reply();
}

void CNvReplyEvent::Reply()
{
    CNvWaitObject* waitObject = m_waitObject;
    // Cleared before signalling, so a later Reply or the destructor does not signal again.
    m_waitObject = nullptr;
    if (waitObject)
        waitObject->Set();
}
