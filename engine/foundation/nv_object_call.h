#pragma once
// Work run on an object's own thread for a caller on another thread that waits for it: the one way
// the engine's components let other threads touch state that only their thread may touch.
// NvCallOnObjectThread posts the work to the object; the object's customEvent hands every event to
// NvRunObjectCall first, so the work runs wherever and under whatever the object's events run.

#include <cstdint>
#include <functional>

class CNvEvent;
class CNvObject;

// The event type the work travels in.
constexpr uint16_t NV_EVENT_OBJECT_CALL = 1990;

// Runs `work` on the object's thread and returns once it has run. Runs it at once when called on
// that thread, or when the object's thread does not run (nothing else can be touching the state then).
void NvCallOnObjectThread(CNvObject* object, const std::function<void()>& work);

// For the object's customEvent: runs the work an NV_EVENT_OBJECT_CALL event carries and answers its
// caller; false for any other event.
bool NvRunObjectCall(CNvEvent* event);
