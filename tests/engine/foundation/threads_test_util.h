#pragma once
// Small helpers shared by the thread-core tests: an object that runs what an event carries, a worker
// thread that is ended cleanly, and a polling wait with a generous limit.

#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace threads_test {

constexpr uint32_t kLongWaitMs = 20000; // never reached when the code is right

inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// Same, while the GUI thread's Qt events are processed.
inline bool WaitForWithQtEvents(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    QCoreApplication::processEvents();
    return condition();
}

// An event that carries the work its receiver does with it.
class CallEvent : public CNvEvent
{
public:
    explicit CallEvent(std::function<void()> call, uint16_t type = 1000)
        : CNvEvent(type), call(std::move(call))
    {
    }
    std::function<void()> call;
};

// An object that runs CallEvents and reports its destruction.
class CallObject : public CNvObject
{
public:
    explicit CallObject(std::function<void()> onDestroyed = nullptr) : m_onDestroyed(std::move(onDestroyed))
    {
    }
    ~CallObject() override
    {
        if (m_onDestroyed)
            m_onDestroyed();
    }

protected:
    void customEvent(CNvEvent* event) override
    {
        if (auto* call = dynamic_cast<CallEvent*>(event))
            call->call();
    }

private:
    std::function<void()> m_onDestroyed;
};

// Runs a call on the object's thread and waits for it.
inline bool RunOn(CNvObject* object, std::function<void()> call)
{
    CNvWaitObject done(true, false);
    CNvObject::postEvent(object, new CallEvent([&] {
                             call();
                             done.Set();
                         }));
    return done.Wait(kLongWaitMs);
}

// A started event-loop thread that is quit and joined when the test ends.
class Worker
{
public:
    explicit Worker(const char* name = "test worker")
    {
        thread.setObjectName(QString::fromUtf8(name));
        thread.start();
    }
    ~Worker()
    {
        thread.quit();
        thread.wait();
    }
    CNvThread thread;
};

} // namespace threads_test
